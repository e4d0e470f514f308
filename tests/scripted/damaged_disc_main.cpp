// The game program over the synthetic disc with one of its files removed or cut short:
//   ZARN_DAMAGED_DISC=OUT.iso ZARN_DAMAGED_FILE=data/... ZARN_DAMAGE=removed|truncated|stub
//   zarn_game_damaged [game options...]
// (truncated: half of it kept; stub: its first 16 bytes) writes that disc and runs the product's start-up, accepting the damaged disc as the
// release, so that each loader meets the damage itself instead of the media check.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/entry/host_entry.h"
#include "host/platform/interrupt.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/check_media.h"
#include "tests/support/media_identity.h"

int main(int argc, char** argv) {
  const char* disc = getenv("ZARN_DAMAGED_DISC");
  const char* path = getenv("ZARN_DAMAGED_FILE");
  const char* damage = getenv("ZARN_DAMAGE");
  if (!disc || !path || !damage || (strcmp(damage, "removed") != 0 && strcmp(damage, "truncated") != 0 && strcmp(damage, "stub") != 0)) {
    fprintf(stderr, "usage: ZARN_DAMAGED_DISC=OUT ZARN_DAMAGED_FILE=PATH ZARN_DAMAGE=removed|truncated|stub %s ...\n",
            argv[0]);
    return 2;
  }
  std::vector<XisoInputFile> files = check_media_files();
  bool found = false;
  for (size_t i = 0; i < files.size() && !found; ++i) {
    if (files[i].path != path) continue;
    found = true;
    if (strcmp(damage, "truncated") == 0) {
      files[i].data.resize(files[i].data.size() / 2);
    } else if (strcmp(damage, "stub") == 0) {
      files[i].data.resize(files[i].data.size() < 16 ? files[i].data.size() : 16);
    } else {
      files.erase(files.begin() + (long)i);
    }
  }
  if (!found) {
    fprintf(stderr, "no file %s on the synthetic disc\n", path);
    return 2;
  }
  if (!xiso_write(disc, files, XisoBuildOptions())) {
    fprintf(stderr, "cannot write %s\n", disc);
    return 2;
  }
  const ReleaseIdentity identity = synthetic_identity(files);
  // As the game does: an interrupt stops it in order.
  (void)platform_interrupt_catch();
  return host_main_with(argc, argv, &identity, product_title_engine());
}
