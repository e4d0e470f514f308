/*
 * Picks the game media and leaves its path as a heap string in settings->media_path. Sources are
 * tried in a fixed order: known names in the program folder, a single verified disc image there,
 * the path stored in media.path, then the file picker. The first source that yields a path wins,
 * while a hard error ends the search. The folder scan carries its state to the callback in an
 * ImageScan.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "host/common/status.h"
#include "host/media/media_open.h"
#include "host/userdata/user_files.h"
#include "host/userdata/user_settings.h"

namespace {

struct ImageScan {
  const char* folder;
  const ReleaseIdentity* expected;
  char* first;      // the first counted image (owned)
  uint32_t count;
};

bool has_image_extension(const char* name) {
  // Only the last dot counts, so "game.xiso.iso" is judged by ".iso".
  const char* dot = strrchr(name, '.');
  return dot && (strcasecmp(dot, ".iso") == 0 || strcasecmp(dot, ".xiso") == 0);
}

// Opens the candidate without the full content check: 1 in *counts when it verified as a
// disc image (not a package) and closed cleanly. A failed close is returned.
int probe_disc_image(const char* path, const ReleaseIdentity* expected, uint32_t* counts) {
  *counts = 0;
  RetailMedia media;
  memset(&media, 0, sizeof media);
  // A file that does not open as media is left uncounted with status 0, so an unrelated .iso does
  // not end the scan.
  if (media_open(&media, path, 0, expected) != 0) return ZARN_OK;
  const uint32_t package = media.package;
  int rc = media_close(&media);
  if (rc != 0) return rc;
  *counts = package ? 0 : 1;
  return ZARN_OK;
}

// A return of 0 lets folder_scan go on to the next name; a failed join or close stops it and
// becomes the scan's result.
int media_find_images(void* user, const char* name) {
  ImageScan* scan = (ImageScan*)user;
  if (!has_image_extension(name)) return 0;
  char* path = nullptr;
  int rc = path_join(&path, scan->folder, name);
  if (rc != 0) return rc;
  uint32_t counts = 0;
  rc = probe_disc_image(path, scan->expected, &counts);
  if (rc != 0 || !counts) {
    free(path);
    return rc;
  }
  // The first hit keeps its path in the scan; later hits only raise the count, which is enough for
  // media_search to see the ambiguity.
  if (++scan->count == 1) {
    scan->first = path;
  } else {
    free(path);
  }
  return 0;
}

}  // namespace

int media_search(UserSettings* settings, uint32_t allow_picker, const ReleaseIdentity* expected) {
  if (!settings || !settings->program_folder) return ZARN_EINVAL;
  static const char* const kFixedNames[] = {"data/zarn.pak", "zarn.pak", "game.xiso.iso",
                                            "inputs/game.xiso.iso"};
  for (const char* name : kFixedNames) {
    char* path = nullptr;
    int rc = path_join(&path, settings->program_folder, name);
    if (rc != 0) return rc;
    int exists = 0;
    rc = path_exists(path, &exists);
    if (rc != 0 || exists) {
      if (rc == 0) settings->media_path = path;
      else free(path);
      return rc;
    }
    free(path);
  }

  ImageScan scan = {settings->program_folder, expected, nullptr, 0};
  int rc = folder_scan(settings->program_folder, media_find_images, &scan);
  // The scan may have stored a path before it failed, so that path is freed here.
  if (rc != 0) {
    free(scan.first);
    return rc;
  }
  if (scan.count > 1) {
    free(scan.first);
    fputs("Multiple disc images found. Pass the desired file path.\n", stderr);
    return ZARN_EEXIST;
  }
  if (scan.count == 1) {
    settings->media_path = scan.first;
    return ZARN_OK;
  }

  uint8_t* stored = nullptr;
  uint64_t length = 0;
  rc = file_read_whole(settings->user_data, "media.path", MEDIA_PATH_FILE_LIMIT, &stored, &length);
  if (rc == 0) {
    int exists = 0;
    // The zero byte that file_read_whole puts after the data makes this a C string; a zero inside
    // the data would cut the path short, so it is refused. An unusable stored path falls through
    // to the picker.
    if (length > 0 && !memchr(stored, 0, (size_t)length) && path_is_absolute((const char*)stored) &&
        path_exists((const char*)stored, &exists) == 0 && exists) {
      settings->media_path = (char*)stored;
      return ZARN_OK;
    }
    free(stored);
  } else if (rc != ZARN_ENOENT) {
    return rc;
  }

  if (!allow_picker) return ZARN_ENOENT;
  return media_file_pick(&settings->media_path);
}
