// The option rules of the video settings page.
#include "ui/settings/settings_rules.h"

#include <stdio.h>
#include <string.h>

#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"

namespace {

// Indexed by the stored aspect value, in the order of kAspectNames. Entries ascend in size, which
// the stepping code relies on. The columns do not share heights: column 3 is 1200 lines at 4:3 but
// 1080 at 16:9, so an aspect change has to match by height and not by column.
const SettingsSize kRenderSizes[3][SETTINGS_SIZE_COUNT] = {
    {{640, 480}, {960, 720}, {1280, 960}, {1600, 1200}, {1920, 1440}, {2560, 1920}, {2880, 2160}},
    {{768, 480}, {1152, 720}, {1536, 960}, {1920, 1200}, {2304, 1440}, {3072, 1920}, {3456, 2160}},
    {{960, 540}, {1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3200, 1800}, {3840, 2160}},
};
const SettingsSize kWindowSizes[SETTINGS_SIZE_COUNT] = {{640, 480},   {1280, 720},  {1280, 960}, {1600, 900},
                                                        {1920, 1080}, {2560, 1440}, {3840, 2160}};
// A stored limit that is missing here is stepped as if it were 60: forward gives 90, back gives
// 240.
const uint32_t kFrameLimits[7] = {60, 90, 120, 144, 165, 180, 240};
// Stored values in the order the player walks them: Off, FXAA, SMAA, MSAA 2x, MSAA 4x, SSAA 2x.
// The name table below is indexed by the stored value instead, so the two orders must not be
// merged.
const uint32_t kAntialiasingOrder[6] = {0, 2, 3, 4, 5, 1};
const uint32_t kAnisotropyOrder[5] = {0, 2, 4, 8, 16};
// Walk order Low, Original, High, Maximum, although Original is stored as 0 and Low as 1.
const uint32_t kTerrainOrder[4] = {1, 0, 2, 3};

const char* const kPresentationNames[4] = {"On", "Off", "On (latest frame)", "Adaptive"};
const char* const kAspectNames[3] = {"4:3", "16:10", "16:9"};
const char* const kTerrainNames[4] = {"Original", "Low", "High", "Maximum"};
const char* const kAntialiasingNames[6] = {"Off", "SSAA 2x (4 samples)", "FXAA", "SMAA", "MSAA 2x", "MSAA 4x"};

// (index + step) mod count for a signed step.
uint32_t wrap(uint32_t index, int64_t step, uint32_t count) {
  // The remainder takes the sign of the dividend, so index 0 with step -1 and count 7 gives -1,
  // which the next line lifts to 6. The 64-bit type keeps the sum from wrapping as unsigned.
  int64_t v = ((int64_t)index + step) % (int64_t)count;
  if (v < 0) v += count;
  return (uint32_t)v;
}

bool has_list(const VideoSettingsPage* page) { return page->displays.count > 0 && page->displays.entries; }

// The result points into the page's own list, so it must not be held across a change of that list.
// Null covers both an absent list and a display that is not found.
const DisplayEntry* found_display(const VideoSettingsPage* page, const VideoPreferences* prefs) {
  uint64_t index = 0;
  if (!has_list(page) || display_list_find_display(&page->displays, prefs, &index) != 0) return nullptr;
  return &page->displays.entries[index];
}

uint32_t bit_count(uint32_t v) {
  uint32_t n = 0;
  // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit.
  for (; v; v &= v - 1) n++;
  return n;
}

// The range test comes first because shifting a 32-bit value by 32 or more is undefined.
bool mask_has(uint32_t mask, uint32_t value) { return value < 32 && (mask & (1u << value)) != 0; }

// Both dimensions must match exactly; -1 tells walk_start to enter the table from one end.
int size_index(const SettingsSize* table, uint32_t w, uint32_t h) {
  for (int i = 0; i < (int)SETTINGS_SIZE_COUNT; i++) {
    if (table[i].width == w && table[i].height == h) return i;
  }
  return -1;
}

// The first position of a walk over a 7-entry table: after the current entry in the
// direction, or for an entry not in the table its first (forward) or last (back) entry.
uint32_t walk_start(int index, int direction) {
  // With window size 1366 x 768, which is not in the table, forward starts at 640 x 480 and back
  // at 3840 x 2160.
  if (index < 0) return direction > 0 ? 0 : SETTINGS_SIZE_COUNT - 1;
  return wrap((uint32_t)index, direction, SETTINGS_SIZE_COUNT);
}

// The signed mode fields are cast to unsigned later; without this test a negative value would turn
// into a huge size or rate.
bool mode_usable(const DisplayMode& m) { return m.width > 0 && m.height > 0 && m.refresh_rate > 0; }

// Takes size, refresh and format together, so the record describes one real mode and not a mix of
// two.
void with_mode(VideoPreferences* c, const DisplayMode& m) {
  c->width = (uint32_t)m.width;
  c->height = (uint32_t)m.height;
  c->refresh = (uint32_t)m.refresh_rate;
  c->format = m.format;
}

// For sizes the width fills the high half, so keys order by width first and height second: 1280 x
// 720 < 1280 x 960 < 1600 x 900. The casts to uint32_t keep the height from sign-extending into
// the width.
uint64_t mode_key(const DisplayMode& m, uint32_t row) {
  if (row == 3) return (uint64_t)(uint32_t)m.refresh_rate;
  return ((uint64_t)(uint32_t)m.width << 32) | (uint32_t)m.height;
}

uint32_t refresh_distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Whether mode a is the better pick than b for the current preferences.
bool better_mode(const DisplayMode& a, const DisplayMode& b, const VideoPreferences* cur) {
  // The current pixel format wins first, then the closest refresh rate, then the higher rate, then
  // the lower format value. At 60 Hz, modes of 59 and 61 Hz are equally close and 61 is picked.
  // Equal modes return false, so the earlier one in the list stays.
  bool ka = a.format == cur->format, kb = b.format == cur->format;
  if (ka != kb) return ka;
  uint32_t da = refresh_distance((uint32_t)a.refresh_rate, cur->refresh);
  uint32_t db = refresh_distance((uint32_t)b.refresh_rate, cur->refresh);
  if (da != db) return da < db;
  if (a.refresh_rate != b.refresh_rate) return a.refresh_rate > b.refresh_rate;
  return a.format < b.format;
}

// Fullscreen search by size (row 2) or refresh (row 3).
int mode_search(VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, int direction) {
  const DisplayList* list = &page->displays;
  uint64_t index = 0;
  int rc = display_list_find_display(list, prefs, &index);
  if (rc != 0) return rc;
  const DisplayEntry& e = list->entries[index];
  if (e.mode_count && !e.modes) return ZARN_EINVAL;
  // Built the same way as mode_key, so the two can be compared directly.
  uint64_t current = row == 3 ? (uint64_t)prefs->refresh : ((uint64_t)prefs->width << 32) | prefs->height;
  // Both passes below use this one filter, so the second pass cannot pick a mode the first had
  // refused. The candidate goes through the full preference check and is copied out only on
  // success.
  auto takes_part = [&](const DisplayMode& m, VideoPreferences* out) {
    if (!mode_usable(m)) return false;
    // A refresh step must keep size and format; a size step leaves both free and lets better_mode
    // settle them.
    if (row == 3 && ((uint32_t)m.width != prefs->width || (uint32_t)m.height != prefs->height ||
                     m.format != prefs->format)) {
      return false;
    }
    VideoPreferences c = *prefs;
    with_mode(&c, m);
    if (display_list_check_preferences(list, &c) != 0) return false;
    if (out) *out = c;
    return true;
  };
  bool have_step = false, have_any = false;
  // step_key is the nearest key beyond the current one in the direction; wrap_key is the far end
  // to wrap to. With 1280 x 720, 1920 x 1080 and 2560 x 1440, forward from the last finds no
  // larger key and lands on 1280 x 720.
  uint64_t step_key = 0, wrap_key = 0;
  for (uint64_t k = 0; k < e.mode_count; k++) {
    const DisplayMode& m = e.modes[k];
    if (!takes_part(m, nullptr)) continue;
    uint64_t key = mode_key(m, row);
    // Modes with the current key differ just in the other fields; counting them would make a step
    // that changes nothing the player sees on this row.
    if (key == current) continue;
    if (direction > 0) {
      if (key > current && (!have_step || key < step_key)) step_key = key, have_step = true;
      if (!have_any || key < wrap_key) wrap_key = key, have_any = true;
    } else {
      if (key < current && (!have_step || key > step_key)) step_key = key, have_step = true;
      if (!have_any || key > wrap_key) wrap_key = key, have_any = true;
    }
  }
  // No alternative exists, which counts as success without a request, not as an error.
  if (!have_any) return 0;
  uint64_t target = have_step ? step_key : wrap_key;
  const DisplayMode* best = nullptr;
  VideoPreferences chosen = *prefs;
  // Several modes can share the target key, for example one size at 60 and 144 Hz, so a second
  // pass ranks them with better_mode.
  for (uint64_t k = 0; k < e.mode_count; k++) {
    const DisplayMode& m = e.modes[k];
    VideoPreferences c;
    if (mode_key(m, row) != target || !takes_part(m, &c)) continue;
    if (!best || better_mode(m, *best, prefs)) {
      best = &m;
      chosen = c;
    }
  }
  if (!best) return ZARN_ENOTSUP;
  return settings_request(page, &chosen);
}

int step_display(VideoSettingsPage* page, const VideoPreferences* prefs, int direction) {
  uint64_t index = 0;
  int rc = display_list_find_display(&page->displays, prefs, &index);
  if (rc != 0) return rc;
  // Tested after the lookup, so a lost display is still reported when just one display is left.
  if (page->displays.count < 2) return 0;
  uint64_t count = page->displays.count;
  // Going back adds count - 1 because index - 1 would wrap below zero in unsigned arithmetic: with
  // 3 displays, 0 becomes 2.
  uint64_t next = direction > 0 ? (index + 1) % count : (index + count - 1) % count;
  VideoPreferences c = *prefs;
  rc = display_list_select(&c, &page->displays, next);
  if (rc != 0) return rc;
  c.window_positioned = 0;
  // The other display may not offer the current mode. The fit can then pick another fullscreen
  // mode or fall back to windowed, so this must run before the request.
  rc = settings_prefs_fit_display(page, &c);
  if (rc != 0) return rc;
  return settings_request(page, &c);
}

int step_window_mode(VideoSettingsPage* page, const VideoPreferences* prefs, int direction) {
  // An out-of-range mode counts as fullscreen, matching how settings_value_text shows it.
  uint32_t mode = prefs->mode > 2 ? 2 : prefs->mode;
  // One step, two steps, then the current mode. Forward from windowed tries borderless, then
  // fullscreen, then windowed again, so an unusable mode is skipped.
  const uint32_t candidates[3] = {wrap(mode, direction, 3), wrap(mode, 2 * direction, 3), mode};
  for (uint32_t candidate : candidates) {
    VideoPreferences c = *prefs;
    c.mode = candidate;
    if (candidate != 2) {
      // Only fullscreen carries a refresh rate and a pixel format.
      c.refresh = 0;
      c.format = 0;
    }
    // width and height belong to the mode being left, so entering windowed takes the separately
    // kept window size.
    if (candidate == 0 && prefs->mode != 0) {
      c.width = prefs->window_width;
      c.height = prefs->window_height;
    }
    // For fullscreen the fit also fills in size, refresh and format from the display's modes,
    // replacing the zeros or old values in the copy.
    if (settings_prefs_fit_mode(&page->displays, &c) == 0) return settings_request(page, &c);
  }
  return ZARN_ENOTSUP;
}

int step_window_size(VideoSettingsPage* page, const VideoPreferences* prefs, int direction) {
  uint32_t at = walk_start(size_index(kWindowSizes, prefs->width, prefs->height), direction);
  int rc = ZARN_ENOTSUP;
  // Seven tries cover the whole table, so sizes the check refuses are skipped. If none passes, the
  // caller gets the status of the last try.
  for (uint32_t n = 0; n < SETTINGS_SIZE_COUNT; n++, at = wrap(at, direction, SETTINGS_SIZE_COUNT)) {
    VideoPreferences c = *prefs;
    c.width = kWindowSizes[at].width;
    c.height = kWindowSizes[at].height;
    rc = display_list_check_preferences(&page->displays, &c);
    if (rc == 0) return settings_request(page, &c);
  }
  return rc;
}

int step_presentation(VideoSettingsPage* page, const VideoPreferences* prefs, int direction) {
  uint32_t p = prefs->presentation;
  if (p > 3) return ZARN_EINVAL;
  uint32_t mask = page->displays.present_modes;
  // In a ring of four, p ^ 2 is two steps away and a step backwards equals three forwards, so this
  // tries one, two, three and then zero steps. From 0 with mask 0b0101, forward skips 1 and takes
  // 2.
  const uint32_t candidates[4] = {wrap(p, direction, 4), p ^ 2u, wrap(p, -direction, 4), p};
  for (uint32_t candidate : candidates) {
    if (!mask_has(mask, candidate)) continue;
    VideoPreferences c = *prefs;
    c.presentation = candidate;
    return settings_request(page, &c);
  }
  return ZARN_ENOTSUP;
}

int step_render_size(VideoSettingsPage* page, const VideoPreferences* prefs, int direction) {
  if (prefs->aspect > 2) return ZARN_EINVAL;
  const SettingsSize* table = kRenderSizes[prefs->aspect];
  uint32_t at = walk_start(size_index(table, prefs->render_width, prefs->render_height), direction);
  for (uint32_t n = 0; n < SETTINGS_SIZE_COUNT; n++, at = wrap(at, direction, SETTINGS_SIZE_COUNT)) {
    VideoPreferences c = *prefs;
    c.render_width = table[at].width;
    c.render_height = table[at].height;
    if (!settings_render_size_supported(page, &c)) continue;
    int rc = settings_request(page, &c);
    // Stored after the controller has accepted the size, so a refused request leaves the
    // remembered height alone. step_aspect reads it as its target.
    if (rc == 0) page->remembered_height = c.render_height;
    return rc;
  }
  return ZARN_ENOTSUP;
}

int step_aspect(VideoSettingsPage* page, const VideoPreferences* prefs, int direction) {
  uint32_t a = prefs->aspect;
  if (a > 2) return ZARN_EINVAL;
  // The height last chosen on the render size row, not the current one, so cycling aspects does
  // not drift. From 1600 x 1200, 16:9 gives 1920 x 1080; the next step to 4:3 still aims at 1200.
  // Aiming at 1080 would tie 960 with 1200 and end at 960.
  uint32_t target = page->remembered_height ? page->remembered_height : prefs->render_height;
  const uint32_t candidates[3] = {wrap(a, direction, 3), wrap(a, -direction, 3), a};
  for (uint32_t candidate : candidates) {
    const SettingsSize* table = kRenderSizes[candidate];
    int best = -1;
    uint32_t best_distance = 0;
    for (int i = 0; i < (int)SETTINGS_SIZE_COUNT; i++) {
      VideoPreferences c = *prefs;
      c.aspect = candidate;
      c.render_width = table[i].width;
      c.render_height = table[i].height;
      if (!settings_render_size_supported(page, &c)) continue;
      uint32_t d = refresh_distance(table[i].height, target);
      // The strict comparison keeps the earlier, smaller size on a tie.
      if (best < 0 || d < best_distance) best = i, best_distance = d;
    }
    // No size of this aspect is supported, so the next candidate aspect is tried.
    if (best < 0) continue;
    VideoPreferences c = *prefs;
    c.aspect = candidate;
    c.render_width = table[best].width;
    c.render_height = table[best].height;
    return settings_request(page, &c);
  }
  return ZARN_ENOTSUP;
}

// Truncates to the buffer and terminates it; the fixed format keeps a percent sign in the text
// from being read as a conversion.
void put(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }

const char* named(const char* const* names, uint32_t count, uint32_t value) {
  return value < count ? names[value] : "Unavailable";
}

}  // namespace

// Points at SETTINGS_SIZE_COUNT entries of static data, or is null for an aspect above 2.
const SettingsSize* settings_render_sizes(uint32_t aspect) { return aspect <= 2 ? kRenderSizes[aspect] : nullptr; }
const SettingsSize* settings_window_sizes(void) { return kWindowSizes; }

// Reduces a UTF-8 name to printable ASCII, one '?' per replaced character. Stops after
// SETTINGS_NAME_CHARS characters; the extra byte in the buffer is for the terminator. A null name
// gives an empty string.
void settings_display_name_ascii(char out[SETTINGS_NAME_CHARS + 1], const char* name) {
  uint32_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : "");
  while (*p && n < SETTINGS_NAME_CHARS) {
    unsigned c = *p++;
    if (c >= 32 && c <= 126) {
      out[n++] = (char)c;
      continue;
    }
    out[n++] = '?';
    // The lead byte tells how many continuation bytes follow, so the two bytes C3 A9 become one
    // '?' and not two. The loop stops at a byte outside 80..BF, including the terminator, so a
    // cut-off sequence cannot run past the end.
    int swallow = c >= 0xC0 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF7 ? 3 : 0;
    while (swallow-- > 0 && *p >= 0x80 && *p <= 0xBF) p++;
  }
  out[n] = 0;
}

// Decides whether a value is drawn between arrows. The step functions do not consult it and make
// their own checks, so a rule changed here has to be changed there as well.
bool settings_row_changeable(const VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row) {
  if (!page || !prefs || !has_list(page)) return false;
  const DisplayList& l = page->displays;
  switch (page->page_index) {
    case 1:
      switch (row) {
        case 0: return l.count >= 2;
        case 1: case 5: case 6: return true;
        case 2: return prefs->mode != 1;
        case 3: return prefs->mode == 2;
        case 4: return bit_count(l.present_modes) >= 2;
        default: return false;
      }
    case 2:
      switch (row) {
        case 0: return l.max_anisotropy > 1;
        case 1: return l.max_mip_bias != 0;
        case 2: case 3: return true;
        default: return false;
      }
    case 3: return row == 0;
    case 4: return row <= 1;
    default: return false;
  }
}

// Page and row form one case key: 0x13 is page 1, row 3, which works while rows stay below 16. An
// unknown pair leaves an empty string. Page 0 is a summary whose rows are not changeable, so its
// texts get no arrows.
void settings_value_text(const VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, char* out,
                         size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!page || !prefs) return;
  char text[SETTINGS_TEXT_BYTES] = "";
  const DisplayEntry* d = nullptr;
  const VideoPreferences& p = *prefs;
  switch (page->page_index * 16 + row) {
    case 0x00: snprintf(text, sizeof text, "%u x %u", p.render_width, p.render_height); break;
    case 0x01: put(text, sizeof text, p.antialiasing == 0 ? "AA off" : named(kAntialiasingNames, 6, p.antialiasing)); break;
    case 0x02: put(text, sizeof text, named(kTerrainNames, 4, p.terrain_detail)); break;
    case 0x03: snprintf(text, sizeof text, "%u Hz / %u FPS", p.physics_hz, p.frame_limit); break;
    case 0x10:
      d = found_display(page, prefs);
      if (d) settings_display_name_ascii(text, d->name);
      else put(text, sizeof text, "Unavailable");
      break;
    case 0x11: put(text, sizeof text, p.mode == 0 ? "Windowed" : p.mode == 1 ? "Borderless" : "Fullscreen"); break;
    case 0x12: snprintf(text, sizeof text, "%u x %u", p.width, p.height); break;
    case 0x13:
      if (p.mode == 2) {
        snprintf(text, sizeof text, "%u Hz", p.refresh);
      } else {
        // Outside fullscreen the stored refresh is not used; the text shows the display's desktop
        // rate, or just "Desktop" when that is unknown.
        d = found_display(page, prefs);
        if (d && d->desktop.refresh_rate >= 1) snprintf(text, sizeof text, "Desktop (%d Hz)", d->desktop.refresh_rate);
        else put(text, sizeof text, "Desktop");
      }
      break;
    case 0x14: put(text, sizeof text, named(kPresentationNames, 4, p.presentation)); break;
    case 0x15: snprintf(text, sizeof text, "%u x %u", p.render_width, p.render_height); break;
    case 0x16: put(text, sizeof text, named(kAspectNames, 3, p.aspect)); break;
    case 0x20:
      if (p.anisotropy == 0) put(text, sizeof text, "Original");
      else snprintf(text, sizeof text, "%u x", p.anisotropy);
      break;
    case 0x21:
      if (p.mip_bias_quarters == 0) {
        put(text, sizeof text, "Original");
      } else {
        // Widened before the negation, since negating the smallest 32-bit value would overflow.
        // The bias is in quarters: -5 gives 5 / 4 = 1 and 5 % 4 * 25 = 25, shown as "-1.25".
        uint32_t m = p.mip_bias_quarters < 0 ? (uint32_t)(-(int64_t)p.mip_bias_quarters) : (uint32_t)p.mip_bias_quarters;
        snprintf(text, sizeof text, "%s%u.%02u", p.mip_bias_quarters < 0 ? "-" : "+", m / 4, (m % 4) * 25);
      }
      break;
    case 0x22:
      if (p.brightness == 100) put(text, sizeof text, "Original (100%)");
      else snprintf(text, sizeof text, "%u%%", p.brightness);
      break;
    case 0x23: put(text, sizeof text, named(kAntialiasingNames, 6, p.antialiasing)); break;
    case 0x30: put(text, sizeof text, named(kTerrainNames, 4, p.terrain_detail)); break;
    case 0x40: snprintf(text, sizeof text, "%u Hz", p.physics_hz); break;
    case 0x41: snprintf(text, sizeof text, "%u FPS", p.frame_limit); break;
    default: return;
  }
  // The cap of 116 plus four characters of arrows and spaces keeps the result at 120, within
  // SETTINGS_TEXT_BYTES.
  if (settings_row_changeable(page, prefs, row)) snprintf(out, size, "< %.116s >", text);
  else snprintf(out, size, "%s", text);
}

// Returns 1 when a help text for the present situation was written. On 0 the buffer is untouched,
// so the caller must supply its own text.
int settings_special_help(const VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, char* out,
                          size_t size) {
  if (!page || !prefs || !out || size == 0) return 0;
  const DisplayList& l = page->displays;
  const char* text = nullptr;
  switch (page->page_index * 16 + row) {
    case 0x10: if (l.count == 1) text = "Only one display is connected."; break;
    case 0x12: if (prefs->mode == 1) text = "Borderless uses the display's desktop resolution."; break;
    case 0x13: if (prefs->mode != 2) text = "Windowed and borderless use the desktop refresh rate."; break;
    case 0x20: if (l.max_anisotropy < 2) text = "Anisotropic filtering is unavailable on this device."; break;
    case 0x21: if (l.max_mip_bias == 0) text = "Texture mip bias adjustment is unavailable on this device."; break;
    case 0x23: if (l.antialiasing_mask == 0) text = "Anti-aliasing choices are unavailable."; break;
    case 0x41: {
      if (prefs->presentation != 0) break;
      int32_t rate = 0;
      if (prefs->mode == 2) {
        rate = (int32_t)prefs->refresh;
      } else {
        const DisplayEntry* d = found_display(page, prefs);
        if (d) rate = d->desktop.refresh_rate;
      }
      // At 60 Hz with a limit of 120 the hint appears; at 144 Hz it does not, and an unknown rate
      // of 0 gives no hint.
      if (rate > 0 && (uint32_t)rate < prefs->frame_limit) {
        snprintf(out, size, "VSync limits output to %d Hz. Turn it off in Display for higher FPS.", rate);
        return 1;
      }
      break;
    }
    default: break;
  }
  if (!text) return 0;
  snprintf(out, size, "%s", text);
  return 1;
}

// The common end of the step functions: they edit a copy and hand it over here, so the caller's
// record stays unchanged and the controller's status comes back as the result.
int settings_request(VideoSettingsPage* page, const VideoPreferences* prefs) {
  if (!page || !prefs || !page->route.controller) return ZARN_EINVAL;
  return video_settings_set_pending(page->route.controller, prefs);
}

int settings_display_option_step(VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, int direction) {
  if (!page || !prefs || (direction != 1 && direction != -1)) return ZARN_EINVAL;
  if (!has_list(page)) return ZARN_ENODATA;
  // The first four rows depend on the display, so a missing one fails here before a row is
  // handled, even where the row would do nothing.
  if (row <= 3) {
    uint64_t index = 0;
    int rc = display_list_find_display(&page->displays, prefs, &index);
    if (rc != 0) return rc;
  }
  switch (row) {
    case 0: return step_display(page, prefs, direction);
    case 1: return step_window_mode(page, prefs, direction);
    case 2:
      if (prefs->mode == 0) return step_window_size(page, prefs, direction);
      // Borderless has no size of its own to step, so this succeeds without a request.
      if (prefs->mode == 1) return 0;
      return mode_search(page, prefs, 2, direction);
    case 3: return prefs->mode == 2 ? mode_search(page, prefs, 3, direction) : 0;
    case 4: return step_presentation(page, prefs, direction);
    case 5: return step_render_size(page, prefs, direction);
    case 6: return step_aspect(page, prefs, direction);
    default: return ZARN_EINVAL;
  }
}

int settings_option_step(VideoSettingsPage* page, const VideoPreferences* prefs, uint32_t row, int direction) {
  if (!page || !prefs || (direction != 1 && direction != -1)) return ZARN_EINVAL;
  if (page->page_index == 1) return settings_display_option_step(page, prefs, row, direction);
  VideoPreferences c = *prefs;
  const DisplayList& l = page->displays;
  switch (page->page_index * 16 + row) {
    case 0x20: {
      uint32_t a = c.anisotropy;
      // A value outside the table takes position 0, as if it were Original.
      uint32_t at = a == 16 ? 4 : a == 8 ? 3 : a == 4 ? 2 : a == 2 ? 1 : 0;
      // Skips levels above the device maximum. With a maximum of 4, forward from 4 passes 8 and 16
      // and wraps to 0; 0 is accepted on every device, so the loop finds a value within one turn.
      for (uint32_t n = 1; n <= 5; n++) {
        uint32_t v = kAnisotropyOrder[wrap(at, (int64_t)n * direction, 5)];
        if (v <= l.max_anisotropy || v == 0) {
          c.anisotropy = v;
          break;
        }
      }
      break;
    }
    case 0x21: {
      // Counted in quarters, so 8 caps the bias at 2.00 either way. The value stops at the limit
      // instead of wrapping, and a device limit of 0 pulls it to 0.
      int32_t limit = l.max_mip_bias < 8 ? (int32_t)l.max_mip_bias : 8;
      int64_t v = (int64_t)c.mip_bias_quarters + direction;
      if (v > limit) v = limit;
      if (v < -limit) v = -limit;
      c.mip_bias_quarters = (int32_t)v;
      break;
    }
    case 0x22: {
      // Signed arithmetic lets a step go below the range before it is clamped: 52 stepped down
      // gives 47 and then 50.
      int64_t v = (int64_t)c.brightness + 5 * direction;
      if (v > 150) v = 150;
      if (v < 50) v = 50;
      c.brightness = (uint32_t)v;
      break;
    }
    case 0x23: {
      uint32_t at = 0;
      for (uint32_t i = 0; i < 6; i++) {
        if (kAntialiasingOrder[i] == c.antialiasing) at = i;
      }
      bool found = false;
      for (uint32_t n = 1; n <= 6 && !found; n++) {
        VideoPreferences t = c;
        t.antialiasing = kAntialiasingOrder[wrap(at, (int64_t)n * direction, 6)];
        // The mode must be offered by the device and must also fit at the current render size,
        // since the size check takes antialiasing into account. The sixth try is the starting
        // position itself.
        if (mask_has(l.antialiasing_mask, t.antialiasing) && settings_render_size_supported(page, &t)) {
          c.antialiasing = t.antialiasing;
          found = true;
        }
      }
      if (!found) return ZARN_ENOTSUP;
      break;
    }
    case 0x30: {
      uint32_t t = c.terrain_detail;
      // Translates the stored value to its place in kTerrainOrder; an unknown value is treated as
      // Low.
      uint32_t at = t == 2 ? 2 : t == 3 ? 3 : t == 0 ? 1 : 0;
      c.terrain_detail = kTerrainOrder[wrap(at, direction, 4)];
      break;
    }
    // With two choices the direction does not matter; a stored value other than 60 becomes 60.
    case 0x40: c.physics_hz = c.physics_hz == 60 ? 90 : 60; break;
    case 0x41: {
      uint32_t at = 0;
      for (uint32_t i = 0; i < 7; i++) {
        if (kFrameLimits[i] == c.frame_limit) at = i;
      }
      c.frame_limit = kFrameLimits[wrap(at, direction, 7)];
      break;
    }
    default: return ZARN_EINVAL;
  }
  return settings_request(page, &c);
}

// Outside fullscreen this just checks the record. In fullscreen it takes the first listed mode
// that passes, not the closest to the old one. The caller's record is written on success alone.
int settings_prefs_fit_mode(const DisplayList* list, VideoPreferences* prefs) {
  if (!list || !prefs) return ZARN_EINVAL;
  uint64_t index = 0;
  int rc = display_list_find_display(list, prefs, &index);
  if (rc != 0) return rc;
  if (prefs->mode != 2) return display_list_check_preferences(list, prefs);
  const DisplayEntry& e = list->entries[index];
  if (e.mode_count && !e.modes) return ZARN_EINVAL;
  for (uint64_t k = 0; k < e.mode_count; k++) {
    if (!mode_usable(e.modes[k])) continue;
    VideoPreferences c = *prefs;
    with_mode(&c, e.modes[k]);
    if (display_list_check_preferences(list, &c) == 0) {
      *prefs = c;
      return 0;
    }
  }
  return ZARN_ENOTSUP;
}

// Repairs a record in stages: keep it if it already passes, replace a missing display with the
// first one, find a fullscreen mode, and last fall back to windowed. Work happens on a copy, so a
// failure leaves the caller's record as it was.
int settings_prefs_fit_display(const VideoSettingsPage* page, VideoPreferences* prefs) {
  if (!page || !prefs) return ZARN_EINVAL;
  const DisplayList* list = &page->displays;
  VideoPreferences c = *prefs;
  if (display_list_check_preferences(list, &c) == 0) {
    *prefs = c;
    return 0;
  }
  if (!has_list(page)) return ZARN_ENODATA;
  uint64_t index = 0;
  // Just the not-found status selects another display. Other lookup errors come up again in
  // settings_prefs_fit_mode and are returned from its second call.
  if (display_list_find_display(list, &c, &index) == ZARN_ENOENT) {
    int rc = display_list_select(&c, list, 0);
    if (rc != 0) return rc;
    c.window_positioned = 0;
  }
  if (settings_prefs_fit_mode(list, &c) != 0) {
    // The windowed fallback uses the saved window size and clears refresh and format, the same
    // rule step_window_mode follows.
    c.mode = 0;
    c.width = c.window_width;
    c.height = c.window_height;
    c.refresh = 0;
    c.format = 0;
    int rc = settings_prefs_fit_mode(list, &c);
    if (rc != 0) return rc;
  }
  *prefs = c;
  return 0;
}

bool settings_render_size_supported(const VideoSettingsPage* page, const VideoPreferences* prefs) {
  if (!page || !prefs) return false;
  const DisplayList& l = page->displays;
  int code = 0;
  bool answer = false;
  // A zero maximum means no limit is known, so the size is refused rather than accepted unchecked.
  if (l.max_render_width == 0 || l.max_render_height == 0) {
    code = ZARN_ENOTSUP;
  } else {
    uint32_t w = 0, h = 0;
    code = video_prefs_render_size(prefs, &w, &h);
    // Compares the computed extent, not the raw preference fields, with the device maximum; equal
    // to the maximum still fits.
    answer = code == 0 && w <= l.max_render_width && h <= l.max_render_height;
  }
  if (trace_switch_enabled()) {
    uint64_t ns = 0;
    // A failed clock read logs time 0 and does not affect the answer.
    if (monotonic_now_ns(&ns) != 0) ns = 0;
    trace_write_line(
        "NATIVE_VIDEO_CHOICE monotonic_ns=%llu aa=%u mask=%u width=%u height=%u scale=%u max_width=%u "
        "max_height=%u extent_error=%d supported=%d\n",
        (unsigned long long)ns, prefs->antialiasing, l.antialiasing_mask, prefs->render_width, prefs->render_height,
        prefs->antialiasing == 1 ? 2u : 1u, l.max_render_width, l.max_render_height, code, answer ? 1 : 0);
  }
  return answer;
}
