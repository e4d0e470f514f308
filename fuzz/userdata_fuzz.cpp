// The three user-data files read at start-up, each given the fuzz bytes: the settings.toml
// parser (text without zero bytes, as the loader hands it over), "video.conf" and
// "media.path" read from the user-data folder of a private portable installation through
// the program's own paths (the video preferences load and the media search, with nothing
// beside the program to find first). Accepted settings stay within their ranges; an
// accepted video.conf is the canonical text of one known version of what it loaded; an
// accepted media path is the stored text itself.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_user_env.h"
#include "host/video/video_prefs.h"

namespace {

void settings_text(const uint8_t* data, size_t size) {
  if (memchr(data, 0, size)) return;
  UserSettings parsed;
  memset(&parsed, 0, sizeof parsed);
  uint32_t bad_line = 0;
  if (user_settings_parse(&parsed, (const char*)data, size, &bad_line) == 0) {
    if (bad_line || parsed.language > 3 || parsed.language_set > 1 || parsed.mono_output > 1 || parsed.rumble > 1 ||
        parsed.backup_count > 32 || parsed.interface_style > 2)
      abort();
  }
}

void video_conf(const uint8_t* data, size_t size) {
  fuzz_env::put(fuzz_env::user_data() + "/video.conf", data, size);
  VideoPreferences prefs;
  uint32_t loaded = 0;
  if (video_prefs_load(&prefs, &loaded) != 0 || !loaded) return;
  char text[VIDEO_CONF_TEXT_SIZE];
  for (uint32_t version = 2; version <= VIDEO_PREFS_VERSION; ++version) {
    size_t length = 0;
    if (video_prefs_format(&prefs, text, &length, version) == 0 && length == size && memcmp(text, data, size) == 0)
      return;
  }
  abort();
}

void media_path(const uint8_t* data, size_t size) {
  fuzz_env::put(fuzz_env::user_data() + "/media.path", data, size);
  UserSettings search;
  memset(&search, 0, sizeof search);
  search.program_folder = fuzz_env::settings().program_folder;
  search.user_data = fuzz_env::settings().user_data;
  if (media_search(&search, 0, &kNoReleaseIdentity) == 0) {
    if (!search.media_path || strlen(search.media_path) != size || memcmp(search.media_path, data, size) != 0)
      abort();
  } else if (search.media_path) {
    abort();
  }
  free(search.media_path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_env::open_once();
  settings_text(data, size);
  video_conf(data, size);
  media_path(data, size);
  return 0;
}
