// "video.conf" given the fuzz bytes in the user-data folder of a private portable
// installation, read straight from that folder, then a save over it. An accepted file is the
// canonical text of one known version of a record that validates, and a save writes it back
// to the same record; a refused file is never replaced by a save.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_user_env.h"
#include "host/video/video_prefs.h"

namespace {

bool file_is(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char block[512];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  fclose(f);
  return bytes.size() == size && (size == 0 || memcmp(bytes.data(), data, size) == 0);
}

bool canonical(const VideoPreferences& prefs, const uint8_t* data, size_t size) {
  char text[VIDEO_CONF_TEXT_SIZE];
  for (uint32_t version = 2; version <= VIDEO_PREFS_VERSION; ++version) {
    size_t length = 0;
    if (video_prefs_format(&prefs, text, &length, version) == 0 && length == size && memcmp(text, data, size) == 0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_env::open_once();
  const std::string path = fuzz_env::user_data() + "/video.conf";
  fuzz_env::put(path, data, size);
  VideoPreferences prefs;
  video_prefs_defaults(&prefs, 1280, 960);
  uint32_t loaded = 0;
  const int rc = video_prefs_read(fuzz_env::settings().user_data, &prefs, &loaded);
  if (rc != 0 || !loaded) {
    if (loaded) abort();
    // A file the program cannot accept stays as it is.
    VideoPreferences defaults;
    video_prefs_defaults(&defaults, 1280, 960);
    uint32_t written = 1;
    if (video_prefs_save(&defaults, &written) == 0 || written || !file_is(path, data, size)) abort();
    return 0;
  }
  if (video_prefs_validate(&prefs) != 0 || !canonical(prefs, data, size)) abort();
  uint32_t written = 0;
  if (video_prefs_save(&prefs, &written) != 0 || !written) abort();
  VideoPreferences again;
  loaded = 0;
  if (video_prefs_read(fuzz_env::settings().user_data, &again, &loaded) != 0 || !loaded ||
      !video_prefs_equal(&prefs, &again))
    abort();
  return 0;
}
