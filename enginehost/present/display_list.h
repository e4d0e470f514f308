// A snapshot of the displays the window system reports, with the renderer limits the
// presenter adds for its window; finding the display stored video preferences name, checking
// preferences against the displays and limits, and writing a chosen display into them.
// Host thread. Nothing here prints; every call leaves its outputs as they were on failure.
#pragma once

#include <stdint.h>

#include "enginehost/present/window_system.h"
#include "host/video/video_prefs.h"

struct DisplayMode {
  uint32_t format;
  int32_t width;
  int32_t height;
  int32_t refresh_rate;
};

struct DisplayEntry {
  char* name;  // owned
  WindowBounds bounds;
  WindowBounds usable;
  DisplayMode desktop;
  DisplayMode current;
  DisplayMode* modes;  // owned, in the window system's order
  uint64_t mode_count;
};

// Empty when every field is zero.
struct DisplayList {
  DisplayEntry* entries;  // owned; null when empty
  uint64_t count;
  uint32_t present_modes;     // bit n: presentation value n; 0 unless the presenter filled it
  uint32_t max_render_width;  // 0: no limit
  uint32_t max_render_height;
  uint32_t antialiasing_mask;  // bit n: antialiasing value n; 0: no limit
  uint32_t max_anisotropy;     // 0, 2, 4, 8 or 16
  uint32_t max_mip_bias;       // largest magnitude of mip_bias_quarters
};

// The display identity hash: 64-bit FNV-1a over the name's bytes.
uint64_t display_name_hash(const char* name);

// 0; 22 null; 16 not empty; 5 a query failed; 19 no displays; 12 out of memory.
int display_list_fill(DisplayList* list);
void display_list_clear(DisplayList* list);
// Deep copy into an empty list, limits included. 22 same or null lists or a source with a
// count but no entries, a nameless entry or modes missing; 16 not empty; 132 an allocation
// size that overflows; 12 out of memory.
int display_list_copy(DisplayList* out, const DisplayList* source);
// Writes entry index's identity into prefs. 22 null, no entries or index past the count;
// 132 index above 0xFFFFFFFF; 120 no name or no size; 34 a name hashing to 0.
int display_list_select(VideoPreferences* prefs, const DisplayList* list, uint64_t index);
// The display of prefs' identity: by name, then position, then size. 2 none, 17 ambiguous,
// 22 bad arguments.
int display_list_find_display(const DisplayList* list, const VideoPreferences* identity, uint64_t* out);
// Checks prefs against its display and the list's limits and completes them (sizes by mode,
// the display identity); prefs change only on 0.
int display_list_check_preferences(const DisplayList* list, VideoPreferences* prefs);
