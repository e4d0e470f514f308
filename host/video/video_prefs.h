// The PC video settings record and its text file "video.conf".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/platform/folder.h"

struct VideoPreferences {
  uint32_t version;            // always 11 in memory
  uint32_t width, height;      // output size
  uint32_t mode;               // 0..2; only mode 2 carries refresh and format
  uint32_t presentation;       // 0..3
  uint32_t aspect;             // 0 4:3, 1 16:10, 2 16:9: the exact ratio of the render size
  uint32_t refresh;
  uint32_t format;
  uint32_t render_width;       // 640..4096
  uint32_t render_height;      // 480..4096
  uint32_t physics_hz;         // 60 or 90
  uint32_t frame_limit;
  uint32_t anisotropy;         // 0, 2, 4, 8, 16
  int32_t mip_bias_quarters;   // -8..8
  uint32_t brightness;         // 50..150, 100 neutral
  uint32_t terrain_detail;     // 0..3
  uint32_t antialiasing;       // 0..5; 1 doubles the render size on each axis
  uint64_t hash;               // identity of the chosen display, 0 for none
  char name[256];              // the display's name; empty exactly when hash is 0
  int32_t x, y;
  uint32_t bounds_width, bounds_height;
  uint32_t ordinal;
  uint32_t reserved;           // not carried by video.conf
  int32_t window_x, window_y;
  uint32_t window_width, window_height;
  uint32_t window_positioned;  // 0 or 1
};
static_assert(sizeof(VideoPreferences) == 384, "VideoPreferences is a 384-byte record");

enum : uint32_t {
  VIDEO_PREFS_VERSION = 11,
  VIDEO_CONF_LIMIT = 2048,
  VIDEO_CONF_TEXT_SIZE = 2049,
};

void video_prefs_defaults(VideoPreferences* prefs, uint32_t width, uint32_t height);
int video_prefs_validate(const VideoPreferences* prefs);
int video_prefs_render_size(const VideoPreferences* prefs, uint32_t* width, uint32_t* height);
int video_frame_limit_valid(uint32_t value);
int video_prefs_equal(const VideoPreferences* a, const VideoPreferences* b);

// The canonical text of a version (2 to 11); ZARN_EOVERFLOW when it would not fit.
int video_prefs_format(const VideoPreferences* prefs, char* text, size_t* length, uint32_t version);

// Reads video.conf from the folder; a missing file is 0 with loaded 0. Anything but the
// canonical text of a known version is refused as a whole.
int video_prefs_read(PlatformHandle folder, VideoPreferences* prefs, uint32_t* loaded);
int video_prefs_load(VideoPreferences* prefs, uint32_t* loaded);
// Writes the record as version 11, never over a video.conf the program cannot accept.
int video_prefs_save(const VideoPreferences* prefs, uint32_t* written);
int video_conf_recheck(PlatformHandle folder);
// The first-run record for a desktop size: mode 1, and the desktop's own render size when
// it is exactly 4:3, 16:10 or 16:9 (else 1280 x 960 at 4:3). Written only when it validates.
int video_prefs_desktop_defaults(VideoPreferences* prefs, uint32_t width, uint32_t height);
// First-run defaults from the desktop size when nothing was loaded.
void video_prefs_first_run(VideoPreferences* prefs, uint32_t* loaded);
