// The file side of the asset overrides, in a private portable installation: the fuzz bytes
// are the override file "mods/ui/fuzz.bin" (read whole), the PNG override "mods/ui/fuzz.png"
// loaded at 4 x 4 in exact, square and scale mode, and the remix picture
// "mods/remix/ui/fuzz-key.png" in the remix style. A whole read hands back exactly the
// file's bytes; a decoded picture obeys its size rule.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "fuzz/fuzz_user_env.h"
#include "host/assets/asset_override.h"

namespace {

void made_once() {
  static bool made = false;
  if (made) return;
  made = true;
  fuzz_env::open_once();
  const std::string program = fuzz_env::program();
  for (const char* d : {"/mods", "/mods/ui", "/mods/remix", "/mods/remix/ui"})
    if (mkdir((program + d).c_str(), 0755) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  made_once();
  const std::string ui = fuzz_env::program() + "/mods/ui/";
  fuzz_env::put(ui + "fuzz.bin", data, size);
  uint8_t* bytes = nullptr;
  uint64_t got = 0;
  if (asset_override_read("ui", "fuzz", "bin", &bytes, &got) == 0) {
    if (!bytes || got != size || memcmp(bytes, data, size) != 0) abort();
  } else if (size != 0) {
    abort();
  }
  free(bytes);

  fuzz_env::put(ui + "fuzz.png", data, size);
  uint8_t* pixels = nullptr;
  if (png_image_load_exact("ui", "fuzz", 4, 4, &pixels, nullptr, nullptr) == 0 && !pixels) abort();
  free(pixels);
  pixels = nullptr;
  uint32_t side = 0;
  if (png_image_load_exact("ui", "fuzz", 4, 4, &pixels, &side, nullptr) == 0 && (!pixels || !side || side % 4))
    abort();
  free(pixels);
  pixels = nullptr;
  uint32_t scale = 0;
  if (png_image_load_exact("ui", "fuzz", 4, 4, &pixels, nullptr, &scale) == 0 &&
      (!pixels || (scale != 4 && scale != 8 && scale != 16)))
    abort();
  free(pixels);
  pixels = nullptr;

  // The remix picture is looked for only in the remix style.
  fuzz_env::put(fuzz_env::program() + "/mods/remix/ui/fuzz-key.png", data, size);
  fuzz_env::settings().interface_style = 2;
  uint8_t* remix = remix_ui_image_load("remix/ui", "fuzz", "key", 4, 4, &scale);
  fuzz_env::settings().interface_style = 0;
  if (remix && scale != 4 && scale != 8 && scale != 16) abort();
  free(remix);
  return 0;
}
