// The option rules of the video settings page: what each row shows, when it can change, how
// one step forward or back changes it, how preferences are fitted to the connected displays
// and whether a render size fits the renderer's limits.
//
// Every rule works on a copy of the edited preferences and the page's copy of the display
// list; a new value is stored in the controller as a whole record, and a refusal leaves the
// edited preferences as they were.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ui/settings/settings_page.h"

enum : uint32_t {
  SETTINGS_NAME_CHARS = 32,
  SETTINGS_SIZE_COUNT = 7,
};

struct SettingsSize {
  uint32_t width, height;
};

// The render sizes of an aspect (0..2) and the window sizes; 7 entries each.
const SettingsSize* settings_render_sizes(uint32_t aspect);
const SettingsSize* settings_window_sizes(void);

// At most 32 printable ASCII characters of a UTF-8 name; out holds 33 bytes.
void settings_display_name_ascii(char out[SETTINGS_NAME_CHARS + 1], const char* name);

bool settings_row_changeable(const VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row);
// The value text of a row of the page's current page index ("" for rows without one),
// with arrows when it can change. Always under size bytes.
void settings_value_text(const VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, char* out,
                         size_t size);
// The special help of a row, or 0 (the row's own help then holds).
int settings_special_help(const VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, char* out,
                          size_t size);

// A step of a row of page 1 (direction +1 or -1); 0 or a status.
int settings_display_option_step(VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, int direction);
// A step of a row of pages 2 to 4; 0 or a status.
int settings_option_step(VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, int direction);
// Stores a new edited record in the controller.
int settings_request(VideoSettingsPage* page, const VideoPreferences* prefs);

int settings_prefs_fit_display(const VideoSettingsPage* page, VideoPreferences* prefs);
int settings_prefs_fit_mode(const DisplayList* list, VideoPreferences* prefs);
bool settings_render_size_supported(const VideoSettingsPage* page, const VideoPreferences* prefs);
