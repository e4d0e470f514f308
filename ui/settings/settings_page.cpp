// The video settings page: its screen slots, the text build, the actions and the keyboard
// and mouse input from the host mailbox.
#include "ui/settings/settings_page.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "host/runtime/monotonic.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_shape.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "ui/settings/settings_rules.h"

namespace {

// One page of the menu as data. value_rows counts the leading rows that show a value at the right,
// and apply_row is the index of the Apply row. The last row has to be Back, because change() takes
// row + 1 == count as Back before it looks at anything else. Entries past count stay null, so
// readers check the row against count first.
struct PageRows {
  const char* subtitle;
  uint32_t count;
  uint32_t value_rows;
  uint32_t apply_row;
  const char* names[SETTINGS_ROWS_MAX];
  const char* help[SETTINGS_ROWS_MAX];
};

const char kPending[] = "Back to Settings. Changes stay pending.";
const char kTry[] = "Try these settings before saving them.";

// The order is part of the logic. Row r of page 0 opens page r + 1, and go_back() returns to row
// page_index - 1, so the first four rows of page 0 must list pages 1 to 4 in this order. The two
// "Restore defaults" rows are also matched by number in change(), as page 2 row 4 and page 3 row
// 1, so moving a row here means changing that code too.
const PageRows kPages[SETTINGS_PAGES] = {
    {"Video settings",
     6,
     4,
     4,
     {"Display", "Image quality", "World detail", "Performance", "Apply", "Back"},
     {"Display, resolution, aspect ratio and VSync settings.",
      "Texture filtering, mip bias, brightness and anti-aliasing settings.", "Choose terrain geometry detail.",
      "Set the physics rate and gameplay FPS limit.", kTry, "Return without applying changes."}},
    {"Display",
     9,
     7,
     7,
     {"Display", "Window mode", "Display resolution", "Refresh rate", "VSync", "Render resolution", "Aspect ratio",
      "Apply", "Back"},
     {"Choose the display used by the game.", "Choose windowed, borderless or fullscreen display.",
      "Choose the size of the game window or fullscreen display.", "Choose the refresh rate used in fullscreen mode.",
      "Synchronize presentation with the display.", "Choose the resolution used to render the game.",
      "Choose the shape of the game view.", kTry, kPending}},
    {"Image quality",
     7,
     5,
     5,
     {"Texture filtering", "Texture mip bias", "Brightness", "Anti-aliasing", "Restore defaults", "Apply", "Back"},
     {"Anisotropic filtering improves texture clarity at shallow angles.",
      "Negative is sharper but may shimmer. Positive is softer. Original keeps the game's bias.",
      "Adjust brightness while preserving the game's color curve. 100% is Original.",
      "Choose an available edge smoothing method.", "Restore Original image quality. Select Apply to use it.", kTry,
      kPending}},
    {"World detail",
     4,
     2,
     2,
     {"Terrain detail", "Restore defaults", "Apply", "Back"},
     {"Maximum keeps full detail on all visible terrain. High extends the detail range.",
      "Restore the original terrain detail policy. Select Apply to use it.", kTry, kPending}},
    {"Performance",
     4,
     2,
     2,
     {"Physics rate", "Frame limit", "Apply", "Back"},
     {"60 Hz is the original rate. Changes start on the next course.",
      "Choose up to 240 FPS. VSync can limit output to the display refresh rate.", kTry, kPending}},
};

const uint16_t kCaption[] = {'S', 'e', 't', 't', 'i', 'n', 'g', 's', 0};

// The cast relies on the UiScreen base sitting at the start of VideoSettingsPage. A null screen,
// or one with another handler table, gives null, which each caller checks.
VideoSettingsPage* as_page(UiScreen* screen) {
  return settings_page_is_kind(screen) ? reinterpret_cast<VideoSettingsPage*>(screen) : nullptr;
}

bool idle_state(uint32_t state) { return state == VIDEO_SETTINGS_IDLE || state == VIDEO_SETTINGS_STOPPED; }

// Dismissal is tied to one request number: once a later request is made, notice_key no longer
// matches and its notice can show again without a reset.
bool notice_showing(const VideoSettingsPage* page, const VideoSettingsSnapshot& s) {
  if (page->notice_dismissed && page->notice_key == s.request) return false;
  return s.first_error != 0 || s.save_result != 0 || s.fallback_used != 0;
}

void dismiss_notice(VideoSettingsPage* page, const VideoSettingsSnapshot& s) {
  page->notice_dismissed = 1;
  page->notice_key = s.request;
}

// The confirmation question replaces the rows of whatever page is open with two, keep and revert,
// so row counts must come from here and not straight from the page table.
uint32_t rows_in(const VideoSettingsPage* page, uint32_t state) {
  return state == VIDEO_SETTINGS_CONFIRMING ? 2 : settings_page_row_count(page->page_index);
}

void clear_mailbox(VideoSettingsPage* page) {
  if (page->route.mailbox) host_input_mailbox_clear(page->route.mailbox);
}

int snapshot(VideoSettingsPage* page, VideoSettingsSnapshot* s) {
  memset(s, 0, sizeof *s);
  if (!page->route.controller) return ZARN_EINVAL;
  return video_settings_snapshot(page->route.controller, s);
}

// Shrinks both scales so the measured text ends inside the box.
void fit_scale(VideoSettingsPage* page, UiLabel* label, float scale, float box) {
  // The scale is worked out on a copy of the font's style, so other text using that font is
  // unaffected. With no font, text or manager style there is nothing to measure and the scale
  // stays as the caller set it.
  UiManager* m = page->base.manager;
  GameFont* font = ui_label_font(label);
  if (!font || !label->text || !m || !m->text_style) return;
  TextStyle copy = font->style;
  ui_label_fill_style(label, &copy, font->style.reserved[0], font->style.reserved[1], m->text_style);
  float b[4] = {};
  font_measure_text(&copy, copy.scale[0], copy.scale[1], label->text, b, false);
  const float right = b[2];
  const float l = copy.shadow[0] < 0.0f ? x87_expr_neg(copy.shadow[0]) : copy.shadow[0];
  // Skips text that already fits, and the cases where the formula would give a zero or negative
  // scale or divide by zero. The comparisons are written negated so that a NaN measurement also
  // leaves here.
  if (!(right > box) || !(l < box) || !(l < right)) return;
  // The shadow's offset is taken out of both widths before the ratio is formed. With scale 0.6, a
  // box of 200, a right edge of 252 and a shadow offset of 2 the result is 0.6 * 198 / 250 =
  // 0.4752.
  const float s = x87_expr_mul_div(scale, x87_expr_sub(box, l), x87_expr_sub(right, l));
  label->base.scale[0] = label->base.scale[1] = s;
}

int settings_label_set(VideoSettingsPage* page, uint32_t slot, const char* text, size_t n, float width, bool wrapped);

// Places one label: position, both scales, box width, colour and, when it changed, text.
int settings_label_place(VideoSettingsPage* page, uint32_t slot, float x, float y, float scale, float width,
                         float shade, bool wrapped) {
  const char* text = page->wanted[slot];
  size_t n = strlen(text);
  // The cache and the widening buffer both hold SETTINGS_TEXT_BYTES, so the text and its
  // terminator must fit in that.
  if (n >= SETTINGS_TEXT_BYTES) return ZARN_EOVERFLOW;
  UiLabel* label = page->labels[slot];
  if (!label) {
    memcpy(page->cache[slot], text, n + 1);
    return 0;
  }
  UiElement* e = &label->base;
  e->position[0] = x;
  e->position[1] = y;
  // The full scale is written again on each placement, before fit_scale() may reduce it. Without
  // this a label once shrunk for a long text would stay small when a short one follows.
  e->scale[0] = e->scale[1] = scale;
  e->size[0] = width;
  // The first component stays 1 while shade fills the other three, so a shade of 1 marks the
  // selected row and 0 the others.
  const float colour[4] = {1.0f, shade, shade, shade};
  for (int i = 0; i < 4; i++) label->colour_a[i] = label->colour_b[i] = colour[i];
  // Setting text is skipped while the cached copy matches. Wrapped text is also set again when its
  // width changes, since the line breaks depend on it. The page keeps a single cached width, so
  // one label at most can be wrapped; that is the description.
  if (strcmp(page->cache[slot], text) != 0 || (wrapped && page->description_cache_width != width)) {
    int rc = settings_label_set(page, slot, text, n, width, wrapped);
    if (rc != 0) return rc;
  }
  if (!wrapped) fit_scale(page, label, scale, width);
  return 0;
}

int settings_label_set(VideoSettingsPage* page, uint32_t slot, const char* text, size_t n, float width, bool wrapped) {
  UiLabel* label = page->labels[slot];
  uint16_t wide[SETTINGS_TEXT_BYTES];
  // Each byte becomes one 16-bit unit. The cast through uint8_t prevents sign extension where char
  // is signed: byte 0xE9 becomes 0x00E9 and not 0xFFE9. No terminator is written, as the length is
  // passed along.
  for (size_t i = 0; i < n; i++) wide[i] = (uint8_t)text[i];
  uint32_t err = 0;
  UiManager* m = page->base.manager;
  const UiTextStyle* style = m ? m->text_style : nullptr;
  int ok = wrapped ? ui_label_set_text_wrapped(label, wide, n, style, &err)
                   : ui_label_set_text(label, wide, (uint32_t)n, style, &err);
  // A failure that left no code becomes ZARN_EIO, so a failed call can't be returned as 0 and
  // taken for success.
  if (!ok) return err ? (int)err : ZARN_EIO;
  // The cache is updated after the label accepted the text. If setting it fails, the old entry
  // still differs and the next placement tries again.
  memcpy(page->cache[slot], text, n + 1);
  if (wrapped) page->description_cache_width = width;
  return 0;
}

// Fills the wanted text and leaves the label alone; the change reaches the screen when
// settings_label_place() compares it with the cache. Text too long for the slot is cut, still
// terminated.
void set_wanted(VideoSettingsPage* page, uint32_t slot, const char* text) {
  snprintf(page->wanted[slot], sizeof page->wanted[slot], "%s", text);
}

// The description's choice of notices, in order.
void describe(VideoSettingsPage* page, const VideoSettingsSnapshot& s, const VideoPreferences& prefs, char* out,
              size_t size) {
  const bool idle = s.state == VIDEO_SETTINGS_IDLE;
  const char* row_help = settings_page_row_help(page->page_index, page->selected);
  const char* text = nullptr;
  // This comes before the dismissal test, so a failed restore stays visible whatever the player
  // does on the page.
  if (s.revert_error != 0) {
    text = "Could not restore the previous mode.";
  } else if (page->notice_dismissed && page->notice_key == s.request && idle) {
    if (s.displays_error) text = "Display mode unavailable.";
    else if (page->error) text = "Could not change video settings.";
    else text = row_help;
  } else if (s.fallback_used) {
    text = idle ? "A supported display mode was restored." : "Restoring a supported display mode...";
  } else if (s.first_error == VIDEO_SETTINGS_TIMED_OUT) {
    text = idle ? "Timed out. Previous settings restored." : "Timed out. Restoring previous settings...";
  } else if (s.first_error != 0) {
    text = idle ? "Could not apply. Previous mode restored." : "Could not apply. Restoring previous mode...";
  } else if (s.save_result != 0) {
    text = "Changes kept, but could not be saved.";
  } else if (s.displays_error) {
    text = "Display mode unavailable.";
  } else if (page->error) {
    text = "Could not change video settings.";
  } else if (!idle) {
    text = "Applying...";
  } else if (settings_special_help(page, &prefs, page->selected, out, size)) {
    // The helper has already written its text into out, so the copy at the end must be skipped.
    return;
  } else {
    text = row_help;
  }
  snprintf(out, size, "%s", text ? text : "");
}

// Each layout value is base + factor * e, where base is the value on a 4:3 picture and e is the
// extra half width worked out in place_values(), from 0 to 108.
float lin(float base, float factor, float e) { return x87_expr_mul_add(factor, e, base); }

void place_values(VideoSettingsPage* page, const VideoPreferences& active) {
  float e = 0.0f;
  uint32_t w = active.render_width, h = active.render_height;
  // Cross-multiplying in 64 bits compares with 4:3 exactly and can't overflow for 32-bit sides. An
  // exact 4:3 picture, or one with a zero side, keeps e at exactly 0.
  if (w != 0 && h != 0 && (uint64_t)3 * w != (uint64_t)4 * h) {
    float ratio = x87_expr_div((float)(3.0 * w), (float)(4.0 * h));
    // Turns the aspect ratio into units beyond each side of the 640-unit screen. 1920 x 1080 gives
    // 5760 / 4320 = 1.3333, so e is about 106.67, list_left about -21.7 and list_right about
    // 690.1. 2560 x 1080 gives about 248.9 and is held at 108; 1280 x 1024 gives -20 and is held
    // at 0.
    e = x87_expr_mul(x87_expr_sub(ratio, 1.0f), 320.0f);
    if (!(e > 0.0f)) e = 0.0f;
    if (e > 108.0f) e = 108.0f;
  }
  page->wide = e > 0.0f;
  page->list_left = lin(70.0f, -0.86f, e);
  page->list_right = lin(592.0f, 0.92f, e);
  page->value_x = lin(378.0f, 0.125f, e);
  page->title_x = lin(68.0f, -0.86f, e);
  page->description_width = lin(326.0f, 0.95f, e);
  page->hint_x = lin(432.0f, 0.92f, e);
  page->name_right = lin(345.0f, -0.08f, e);
  page->text_scale = lin(0.6f, 0.0005f, e);
  // Page 1 keeps the small height even on wide pictures because it has nine rows: at 28 they would
  // run from 148 to 400, past the select hint at 372, while at 24 they end at 364.
  page->row_height = page->wide && page->page_index != 1 ? 28.0f : 24.0f;
}

// Moves the prepared wanted texts into the labels. The first failure is carried in rc and stops
// the later placements, but the glyph loop still runs so that the glyphs match the last input
// device.
int place_labels(VideoSettingsPage* page, uint32_t state, const VideoPreferences& prefs) {
  const float sel = 1.0f, unsel = 0.0f;
  int rc = settings_label_place(page, SETTINGS_LABEL_TITLE, page->title_x, 43.0f, 0.85f, 500.0f, sel, false);
  // Centres the text in taller rows: (28 - 24) / 2 moves it down by 2, so row 3 stands at 148 + 84
  // + 2 = 234. Rows of 24 are not moved.
  const float half = x87_expr_div(x87_expr_sub(page->row_height, 24.0f), 2.0f);
  // Runs over all possible rows and not just those of the open page, so that rows left over from a
  // longer page get their empty text.
  for (uint32_t i = 0; rc == 0 && i < SETTINGS_ROWS_MAX; i++) {
    float y = x87_expr_add(x87_expr_mul_add((float)i, page->row_height, 148.0f), half);
    float shade = i == page->selected ? sel : unsel;
    // The box is what lies between the list's left edge and the name column less 5 units; on a 4:3
    // picture that is 345 - 70 - 5 = 270. The value column below gets 592 - 378 - 22 = 192.
    rc = settings_label_place(page, SETTINGS_LABEL_NAME0 + i, page->name_right, y, page->text_scale,
                              x87_expr_sub2(page->name_right, page->list_left, 5.0f), shade, false);
    // There are seven value labels; a larger index would run into the label slots of other texts.
    if (rc == 0 && i < 7) {
      rc = settings_label_place(page, SETTINGS_LABEL_VALUE0 + i, page->value_x, y, page->text_scale,
                                x87_expr_sub2(page->list_right, page->value_x, 22.0f), shade, false);
    }
  }
  if (rc == 0) {
    rc = settings_label_place(page, SETTINGS_LABEL_DESCRIPTION, page->title_x, page->wide ? 407.0f : 401.0f,
                              page->wide ? 0.54f : 0.5f, page->description_width, 1.0f, true);
  }
  if (rc == 0) {
    rc = settings_label_place(page, SETTINGS_LABEL_SUBTITLE, page->name_right, page->wide ? 103.0f : 106.0f,
                              page->wide ? 0.67f : 0.55f, 270.0f, unsel, false);
  }
  // The two hint texts are chosen here and not in settings_page_draw(), so they must be set before
  // the placements below. While the confirmation is open no row can be changed, so the wording is
  // the one for selecting.
  bool can_change = state != VIDEO_SETTINGS_CONFIRMING && settings_row_changeable(page, &prefs, page->selected);
  set_wanted(page, SETTINGS_LABEL_SELECT_HINT,
             page->pointer_input ? (can_change ? "Arrows / Click" : "Enter / Click") : (can_change ? "Change" : "Select"));
  set_wanted(page, SETTINGS_LABEL_BACK_HINT, page->pointer_input ? "Esc / Right click" : "Back");
  const float hint_text_x = x87_expr_add(page->hint_x, 28.0f);
  if (rc == 0) {
    rc = settings_label_place(page, SETTINGS_LABEL_SELECT_HINT, hint_text_x, 372.0f, 0.5f, 115.0f, unsel, false);
  }
  if (rc == 0) rc = settings_label_place(page, SETTINGS_LABEL_BACK_HINT, hint_text_x, 397.0f, 0.5f, 115.0f, unsel, false);
  for (uint32_t i = 0; i < page->glyph_count && i < 2; i++) {
    UiElement* g = reinterpret_cast<UiElement*>(page->glyphs[i]);
    if (!g) continue;
    g->position[0] = page->hint_x;
    // The glyph images give way to the key and mouse wording while the last input came from the
    // mailbox, and come back once a pad action clears pointer_input. A hidden glyph also stops
    // taking input.
    if (page->pointer_input) g->flags = (g->flags & ~UI_ELEMENT_VISIBLE) | UI_ELEMENT_NO_INPUT;
    else g->flags = (g->flags | UI_ELEMENT_VISIBLE) & ~UI_ELEMENT_NO_INPUT;
  }
  return rc;
}

int leave(VideoSettingsPage* page, const VideoSettingsSnapshot& s) {
  clear_mailbox(page);
  // Marks the page as leaving and no more; page_input_update() takes it off the screen stack once
  // the controller is idle. Until then actions are ignored.
  page->closing = 1;
  // A save in progress is left to finish, and a stopped controller has nothing to cancel.
  if (s.state == VIDEO_SETTINGS_SAVING || s.state == VIDEO_SETTINGS_STOPPED) return 0;
  return video_settings_cancel(page->route.controller, s.request);
}

int go_back(VideoSettingsPage* page, const VideoSettingsSnapshot& s) {
  // From a sub-page this returns to the main page with the row that opened it selected: page 3
  // goes back to row 2, "World detail". Nothing is cancelled, so the edits stay pending. From the
  // main page, or while a request runs, Back leaves the page.
  if (s.state == VIDEO_SETTINGS_IDLE && page->page_index >= 1 && page->page_index <= 4) {
    page->selected = page->page_index - 1;
    page->page_index = 0;
    return 0;
  }
  return leave(page, s);
}

int apply(VideoSettingsPage* page, const VideoSettingsSnapshot& s) {
  if (s.displays_error) return (int)s.displays_error;
  // The checks work on a copy, so a refused apply leaves the controller's edited preferences as
  // they were.
  VideoPreferences c = s.edited;
  int rc = display_list_check_preferences(&page->displays, &c);
  if (rc != 0) return rc;
  // The range test must come first, since shifting a 32-bit value by 32 or more is undefined. A
  // presentation of 2 then asks for bit 4 of the display's mask; anti-aliasing is tested the same
  // way.
  if (c.presentation >= 32 || (page->displays.present_modes & (1u << c.presentation)) == 0) return ZARN_ENOTSUP;
  if (c.antialiasing >= 32 || (page->displays.antialiasing_mask & (1u << c.antialiasing)) == 0) return ZARN_ENOTSUP;
  if (!settings_render_size_supported(page, &c)) return ZARN_ERANGE;
  // The request carries no preferences of its own, so they have to be stored as pending before it
  // is made. If storing fails, no request follows and apply_serial keeps its old value.
  rc = video_settings_set_pending(page->route.controller, &c);
  if (rc != 0) return rc;
  uint64_t serial = 0;
  rc = video_settings_request(page->route.controller, &serial);
  if (rc == 0) page->apply_serial = serial;
  return rc;
}

// Left, right or accept in state 0.
int change(VideoSettingsPage* page, const VideoSettingsSnapshot& s, int left, int right, int accept) {
  const uint32_t row = page->selected;
  const uint32_t count = settings_page_row_count(page->page_index);
  // Back and Apply are handled before the page-specific rows, so the code below deals with
  // neither. On both, left and right do nothing.
  if (row + 1 == count) return accept ? go_back(page, s) : 0;
  if (row == settings_page_apply_row(page->page_index)) return accept ? apply(page, s) : 0;
  if (page->page_index == 2 && row == 4) {
    if (!accept) return 0;
    VideoPreferences c = s.edited;
    c.anisotropy = 0;
    c.mip_bias_quarters = 0;
    c.brightness = 100;
    c.antialiasing = 0;
    // Changes the edited preferences and nothing else; the player still has to choose Apply. The
    // other preferences keep the values they had in the snapshot.
    return settings_request(page, &c);
  }
  if (page->page_index == 3 && row == 1) {
    if (!accept) return 0;
    VideoPreferences c = s.edited;
    c.terrain_detail = 0;
    return settings_request(page, &c);
  }
  if (page->page_index == 0) {
    if (accept && row <= 3) {
      // Rows 0 to 3 map to pages 1 to 4. The sub-page starts on its first row, since the old
      // selection may lie beyond its rows.
      page->page_index = row + 1;
      page->selected = 0;
    }
    return 0;
  }
  if (!settings_row_changeable(page, &s.edited, row)) return 0;
  // Accept steps forward like right, so a row can be cycled with one button. Left counts only when
  // neither right nor accept is down.
  int direction = (left && !right && !accept) ? -1 : 1;
  return settings_option_step(page, &s.edited, row, direction);
}

bool is_top(const VideoSettingsPage* page) {
  return page->base.manager && page->base.manager->stack_first == &page->base;
}

// Puts a window position into the coordinates of the labels, through the renderer when the route
// has one and otherwise from the event alone. A nonzero result means there is no usable point, and
// callers drop the event.
int map_point(const VideoSettingsPage* page, const HostInputEvent* ev, int32_t wx, int32_t wy, float* x, float* y) {
  if (page->route.render) return ui_window_to_ui_point(page->route.render, ev, wx, wy, x, y);
  return host_input_pointer_map(ev, wx, wy, x, y);
}

bool in_box(const UiLabel* label, float x, float y) {
  if (!label) return false;
  const UiElement& e = label->base;
  // The clickable area is larger than the text box by 12 units at the sides and 3 above and below.
  // On a 4:3 picture the select hint, at 460 and 115 wide, answers from 448 up to but not
  // including 587.
  float left = e.position[0] - 12.0f, right = e.position[0] + e.size[0] + 12.0f;
  float top = e.position[1] - 3.0f, bottom = e.position[1] + e.size[1] + 3.0f;
  return x >= left && x < right && y >= top && y < bottom;
}

// Moves the selection, dismissing a notice on a move in state 0.
void select_row(VideoSettingsPage* page, const VideoSettingsSnapshot& s, uint32_t row) {
  // Staying on the same row keeps the notice, so small pointer movements don't remove it before it
  // is read. Moving to another row clears the way for that row's help in describe().
  if (row != page->selected && s.state == VIDEO_SETTINGS_IDLE &&
      (s.first_error != 0 || s.save_result != 0 || s.fallback_used != 0)) {
    dismiss_notice(page, s);
  }
  page->selected = row;
}

int sound_of(VideoSettingsPage* page, int up, int down, int left, int right, int accept, int back) {
  UiManager* m = page->base.manager;
  if (!m || !m->sound || !m->sound->play) return 0;
  // One sound per call even when several inputs are active: a move outranks back, and back
  // outranks accept.
  uint32_t sound = (up || down || left || right) ? 1 : back ? 4 : accept ? 6 : 0;
  if (sound == 0) return 0;
  uint32_t err = 0;
  if (!m->sound->play(m->sound, sound, &err)) return err ? (int)err : ZARN_EIO;
  return 0;
}

// The layout's template labels: identifier by label slot.
uint32_t template_of(uint32_t slot) {
  if (slot == SETTINGS_LABEL_TITLE) return 156101203u;
  if (slot == SETTINGS_LABEL_DESCRIPTION) return 54620532u;
  if (slot == SETTINGS_LABEL_SELECT_HINT || slot == SETTINGS_LABEL_BACK_HINT) return 110808947u;
  return 196522436u;
}

const float kOrigin[3] = {0.0f, 0.0f, 0.0f};

// The layer is a 5-bit number in bits 8 to 12 of the flags, so layer 13 is stored as 0xD00. The
// setter masks its argument, since a larger number would spill into the neighbouring flags.
uint32_t layer_of(const UiElement* e) { return (e->flags >> 8) & 0x1Fu; }
void set_layer(UiElement* e, uint32_t layer) { e->flags = (e->flags & ~0x1F00u) | ((layer & 0x1Fu) << 8); }

// Frames 0 and 1 must exist and hold only plays and sets.
int check_sequences(const UiPage* page) {
  // The page starts sequence 0 right after this check, so a layout that lacks either sequence, or
  // holds another command kind, is refused before anything plays.
  for (uint16_t frame = 0; frame < 2; frame++) {
    const UiSequence* q = ui_sequence_find(&page->sequences, frame);
    if (!q) return ZARN_ENODATA;
    for (uint32_t i = 0; i < q->command_count; i++) {
      uint8_t kind = q->commands[i].kind;
      if (kind != UI_COMMAND_PLAY && kind != UI_COMMAND_SET) return ZARN_ENOTSUP;
    }
  }
  return 0;
}

// Builds a label in the look of a layout element: options and colours come from the template,
// while text, position and size follow in settings_label_place(). The new label goes into the
// page's group, so the group must exist first.
int make_label(VideoSettingsPage* page, uint32_t slot) {
  UiElement* t = ui_page_find_element(&page->page->table, template_of(slot));
  if (!t || !ui_is_label(t)) return ZARN_ENODATA;
  const UiLabel* from = reinterpret_cast<const UiLabel*>(t);
  UiLabel* l = static_cast<UiLabel*>(calloc(1, sizeof(UiLabel)));
  if (!l) return ZARN_ENOMEM;
  ui_label_init(l, page->page, kOrigin, from->colour_a);
  l->options = from->options;
  memcpy(l->shadow_colour, from->shadow_colour, sizeof l->shadow_colour);
  memcpy(l->colour_b, from->colour_b, sizeof l->colour_b);
  memcpy(l->base.color, t->color, sizeof l->base.color);
  uint32_t layer = layer_of(t);
  // One layer above the template. Layer 31 stays as it is, since 32 would be masked to 0 by
  // set_layer().
  set_layer(&l->base, layer == 31 ? 31 : layer + 1);
  ui_group_add_child(page->group, &l->base);
  page->labels[slot] = l;
  return 0;
}

int make_glyph(VideoSettingsPage* page, uint32_t i) {
  // The glyph's source is an image on the owner screen's first page, so that page must be loaded
  // when this one activates. The record and texture are taken over as they are; no picture data is
  // copied.
  UiPage* owner_page = page->owner ? page->owner->pages_first : nullptr;
  UiElement* t = owner_page ? ui_page_find_element(&owner_page->table, name_hash(i == 0 ? "xba" : "xbb")) : nullptr;
  if (!t || !ui_is_image(t)) return ZARN_ENODATA;
  const UiImage* from = reinterpret_cast<const UiImage*>(t);
  if (!from->record && from->texture < 1) return ZARN_ENODATA;
  UiImage* g = static_cast<UiImage*>(calloc(1, sizeof(UiImage)));
  if (!g) return ZARN_ENOMEM;
  ui_image_init(g, kOrigin);
  g->base.page = page->page;
  g->record = from->record;
  g->texture = from->texture;
  g->options = from->options;
  g->values[0] = from->values[0];
  g->values[1] = from->values[1];
  g->base.position[0] = page->hint_x;
  // The two glyphs stand at 370 and 396, beside the hint texts at 372 and 397. The horizontal
  // position is set again by place_labels() on each draw, as hint_x depends on the picture's
  // shape.
  g->base.position[1] = 370.0f + 26.0f * (float)i;
  g->base.size[0] = g->base.size[1] = 20.0f;
  set_layer(&g->base, 13);
  ui_group_add_child(page->group, &g->base);
  page->glyphs[i] = g;
  page->glyph_count = i + 1;
  return 0;
}

// Builds the page in steps, each recorded in the page once it has succeeded, so a second
// activation without a release repeats nothing. The order matters: the layout holds the templates,
// the group holds the labels and glyphs, and the closing draw needs them all to fill in their
// texts.
int activate_steps(VideoSettingsPage* page) {
  UiManager* m = page->base.manager;
  if (page->load_phase == 0) {
    if (ui_page_load(m, &page->page, &page->base, name_hash("19game_opt"), kOrigin) != UI_PAGE_OK) {
      return m && m->error ? (int)m->error : ZARN_EIO;
    }
    page->load_phase = 1;
  }
  if (page->load_phase == 1) {
    int rc = check_sequences(page->page);
    if (rc != 0) return rc;
    if (ui_page_request_action(&page->page->requests, 0, 0) != 0) return ZARN_ENOMEM;
    page->load_phase = 2;
  }
  if (!page->group) {
    UiElement* g = static_cast<UiElement*>(calloc(1, sizeof(UiElement)));
    if (!g) return ZARN_ENOMEM;
    ui_group_init(g, kOrigin);
    if (!ui_element_add(page->page, g)) {
      // The page did not take the element, so it still belongs to this function.
      free(g);
      return ZARN_ENOMEM;
    }
    page->group = g;
  }
  for (; page->labels_made < SETTINGS_LABELS; page->labels_made++) {
    int rc = make_label(page, page->labels_made);
    if (rc != 0) return rc;
  }
  for (uint32_t i = page->glyph_count; i < 2; i++) {
    int rc = make_glyph(page, i);
    if (rc != 0) return rc;
  }
  return settings_page_draw(page);
}

// The screen slots.
int page_activate(UiScreen* screen, uint32_t* err) {
  VideoSettingsPage* page = as_page(screen);
  // The screen slots share this form: they store the code in *err and return 0 for failure, while
  // 1 means success. That is the reverse of the functions here that return a status, where 0 is
  // success.
  if (!page) return *err = ZARN_EINVAL, 0;
  if (page->load_error) return *err = page->load_error, 0;
  int rc = activate_steps(page);
  if (rc != 0) {
    // The first failure is kept, and later activations return it without trying the steps again.
    page->load_error = (uint32_t)rc;
    return *err = (uint32_t)rc, 0;
  }
  return 1;
}

// There is no opening or closing animation, so both step functions report done on their first
// call.
int page_show_step(UiScreen*, int, int* done, uint32_t*) {
  *done = 1;
  return 1;
}

int page_hide_step(UiScreen*, int* done, uint32_t*) {
  *done = 1;
  return 1;
}

int page_enter(UiScreen* screen, uint32_t, uint32_t* err) {
  VideoSettingsPage* page = as_page(screen);
  if (!page) return *err = ZARN_EINVAL, 0;
  screen->flags |= UI_SCREEN_ACTIVE;
  if (page->group && !ui_element_set_active(page->group, 1, err)) return 0;
  return 1;
}

// Made to be called until *done is 1. A running request is cancelled and the page waits for the
// controller to become idle or stopped; a save is waited for without a cancel. Queued host input
// is dropped each time so that it can't act on a page that is going away.
int page_close_step(UiScreen* screen, uint32_t, int* done, uint32_t* err) {
  VideoSettingsPage* page = as_page(screen);
  if (!page) return *err = ZARN_EINVAL, 0;
  clear_mailbox(page);
  VideoSettingsSnapshot s;
  int rc = snapshot(page, &s);
  if (rc != 0) return *err = (uint32_t)rc, 0;
  *done = 0;
  if (idle_state(s.state)) {
    *done = 1;
    return 1;
  }
  if (!page->closing) {
    clear_mailbox(page);
    page->closing = 1;
  }
  if (s.state != VIDEO_SETTINGS_SAVING) video_settings_cancel(page->route.controller, s.request);
  return 1;
}

int page_release(UiScreen* screen, uint32_t* err) {
  VideoSettingsPage* page = as_page(screen);
  if (!page) return *err = ZARN_EINVAL, 0;
  clear_mailbox(page);
  ui_screen_free_pages(screen);
  // The cache has to go along with the labels. Labels built by a later activation start without
  // text, and a cache entry that still matched would keep settings_label_place() from setting it.
  memset(page->cache, 0, sizeof page->cache);
  memset(page->labels, 0, sizeof page->labels);
  // The group, labels and glyphs hang on the pages freed above, so these pointers are dropped and
  // not freed. Resetting the counters and the phase lets activate_steps() build everything again.
  page->group = nullptr;
  page->page = nullptr;
  page->glyph_count = 0;
  page->glyphs[0] = page->glyphs[1] = nullptr;
  page->load_phase = page->labels_made = 0;
  return 1;
}

int page_input_update(UiInputContext* input, UiScreen* screen) {
  VideoSettingsPage* page = as_page(screen);
  if (!page) return 0;
  // Drawing first brings row count, layout and selection up to date, so the input handled below
  // meets what the player sees.
  int rc = settings_page_draw(page);
  if (rc != 0) page->error = (uint32_t)rc;
  VideoSettingsSnapshot s;
  rc = snapshot(page, &s);
  if (rc != 0) {
    page->error = (uint32_t)rc;
    return 1;
  }
  if (page->closing) {
    if (s.state == VIDEO_SETTINGS_IDLE) {
      // The last part of leaving: with the controller idle the page removes itself from the stack,
      // provided it is on top. Otherwise closing stays set and the next update tries again.
      if (video_settings_cancel(page->route.controller, s.request) == 0 && is_top(page)) {
        page->closing = 0;
        // An error the manager already holds is kept; the general code is used when there is none.
        if (ui_screen_stack_hide(page->base.manager, 1) != 0 && page->base.manager->error == 0) {
          page->base.manager->error = ZARN_EIO;
        }
      }
      return 1;
    }
    if (s.state != VIDEO_SETTINGS_STOPPED && s.state != VIDEO_SETTINGS_SAVING) {
      video_settings_cancel(page->route.controller, s.request);
    }
  }
  if (!page->route.mailbox) return ui_default_input_update(input, screen);
  // Host input is accepted while the page is on top, not leaving, and its screen flags have
  // exactly the wanted pattern. In other cases the mailbox is emptied, so a click made earlier
  // can't act once the page takes input again.
  if (page->closing || !is_top(page) || (screen->flags & 0x3F08) != 0x508) {
    clear_mailbox(page);
    return ui_default_input_update(input, screen);
  }
  HostInputEvent ev;
  uint32_t got = 0;
  // Takes at most one event per update, so each event meets a freshly drawn page. With none
  // waiting, the default input handling runs instead.
  rc = host_input_mailbox_pop(page->route.mailbox, settings_page_reader_key(page, s.state), &ev, &got);
  if (rc != 0 || !got) return ui_default_input_update(input, screen);
  rc = settings_page_event(page, &ev);
  if (rc != 0) {
    UiManager* m = page->base.manager;
    if (m && m->error == 0) m->error = (uint32_t)rc;
  }
  return 1;
}

// Picks the layout elements this page doesn't use; page_draw_frame() hides them before each draw.
// An element without a node can match by identifier alone.
bool hidden_kind(const UiElement* e) {
  if (e->identifier == 164345491u) return true;
  if (!e->node) return false;
  uint32_t k = e->node->kind;
  return k == 2 || k == 3 || k == 5 || k == 6 || k == 7;
}

// The 13 dashes along the panel's top edge, when the layout has exactly those.
uint32_t find_dashes(UiPage* p, UiElement** out) {
  uint32_t n = 0, images = 0;
  for (uint64_t i = 0; i < p->table.count; i++) {
    UiElement* e = p->table.elements[i];
    if (!e || !ui_is_image(e)) continue;
    images++;
    // The bound on n protects the caller's array of 13. Since images counts every image in the
    // table, a fourteenth one of any size makes the result 0, and the draw then leaves the layout
    // unstretched.
    if (e->size[0] == 38.0f && e->size[1] == 3.0f && e->position[1] == 8.0f && e->position[0] >= 5.0f &&
        e->position[0] <= 485.0f && n < 13) {
      out[n++] = e;
    }
  }
  return images == 13 && n == 13 ? 13 : 0;
}

void page_draw_frame(UiScreen* screen, void* draw_context, void* argument) {
  VideoSettingsPage* page = as_page(screen);
  DrawContext* dc = static_cast<DrawContext*>(draw_context);
  if (!page || !page->page) {
    ui_default_draw(screen, draw_context, argument);
    return;
  }
  UiPage* p = page->page;
  for (uint64_t i = 0; i < p->table.count; i++) {
    UiElement* e = p->table.elements[i];
    if (e && hidden_kind(e)) e->flags = (e->flags & ~UI_ELEMENT_VISIBLE) | UI_ELEMENT_NO_INPUT;
  }
  UiElement* highlight = ui_page_find_element(&p->table, 207312628u);
  UiElement* panel = ui_page_find_element(&p->table, 1772u);
  UiShape* shape = panel && ui_is_shape(panel) ? reinterpret_cast<UiShape*>(panel) : nullptr;
  // The highlight and a four-cornered, coloured panel are required. If the layout lacks them the
  // draw context is marked as failed and nothing is drawn.
  if (!highlight || !shape || shape->vertex_count != 4 || !shape->colours) {
    if (dc) draw_context_fail(dc);
    return;
  }
  static const uint16_t kAlpha[4] = {26, 35, 44, 53};
  for (uint16_t id : kAlpha) {
    if (panel->properties && panel->properties->set) panel->properties->set(panel, id, 255.0f);
  }
  highlight->flags = (highlight->flags | UI_ELEMENT_VISIBLE) & ~UI_ELEMENT_NO_INPUT;
  panel->flags = (panel->flags | UI_ELEMENT_VISIBLE) & ~UI_ELEMENT_NO_INPUT;
  highlight->position[0] = page->list_left;
  // Uses the same origin and row height as the name labels: row 2 at a height of 28 stands at 204.
  // Changing 148 here means changing it in place_labels() and, less 2, in
  // settings_page_hit_test().
  highlight->position[1] = x87_expr_mul_add((float)page->selected, page->row_height, 148.0f);
  // 522 is the list's width on a 4:3 picture, 592 - 70, so the factor is 1 there and about 1.364
  // at 16:9. The height works alike against 20: rows of 24 give 1.2 and rows of 28 give 1.4.
  const float factor = x87_expr_div(x87_expr_sub(page->list_right, page->list_left), 522.0f);
  panel->scale[0] = factor;
  panel->scale[1] = x87_expr_div(page->row_height, 20.0f);
  UiElement* dashes[13];
  float kept[13][2];
  uint32_t n = factor > 1.0f ? find_dashes(p, dashes) : 0;
  for (uint32_t i = 0; i < n; i++) {
    kept[i][0] = dashes[i]->position[0];
    kept[i][1] = dashes[i]->size[0];
    // Stretches the row of dashes about its first one, at 5. With list_left at 70 and a factor of
    // 1 this gives back the original position: 70 - 65 + (x - 5) = x.
    dashes[i]->position[0] = x87_expr_add(x87_expr_sub(page->list_left, 65.0f),
                                          x87_expr_mul(x87_expr_sub(kept[i][0], 5.0f), factor));
    dashes[i]->size[0] = x87_expr_mul(kept[i][1], factor);
  }
  ui_default_draw(screen, draw_context, argument);
  // The stretched values are for this draw alone. Left in place, they would no longer pass the
  // size and position tests of find_dashes() on the next frame.
  for (uint32_t i = 0; i < n; i++) {
    dashes[i]->position[0] = kept[i][0];
    dashes[i]->size[0] = kept[i][1];
  }
}

int page_pad_input(UiInputContext* input, UiScreen* screen, int* handled, uint32_t* err) {
  VideoSettingsPage* page = as_page(screen);
  if (!page) return *err = ZARN_EINVAL, 0;
  if (handled) *handled = 1;
  uint32_t active[6] = {};
  // Directions 0 to 3 are passed on as up, down, left and right, and actions 122 and 123 as accept
  // and back. The array order must match the argument order of settings_page_action().
  for (uint32_t n = 0; n < 4; n++) {
    if (!ui_menu_direction_active(input, n, &active[n])) return *err = ZARN_EIO, 0;
  }
  if (!ui_input_action_active(input, 122, &active[4]) || !ui_input_action_active(input, 123, &active[5])) {
    return *err = ZARN_EIO, 0;
  }
  bool any = false;
  for (uint32_t v : active) any = any || v;
  // The hints change to the pad wording on a real press; an idle pad doesn't undo the choice made
  // by the mouse or keyboard.
  if (any) page->pointer_input = 0;
  int rc = settings_page_action(page, active[0], active[1], active[2], active[3], active[4], active[5]);
  if (rc != 0) return *err = (uint32_t)rc, 0;
  return 1;
}

// The table's address also serves as the page's type mark, see settings_page_is_kind(), so there
// must be one instance and each page must point to it.
const ScreenHandlerTable kHandlers = [] {
  ScreenHandlerTable t = {};
  t.activate = page_activate;
  t.show_step = page_show_step;
  t.enter = page_enter;
  t.hide_step = page_hide_step;
  t.close_step = page_close_step;
  t.release = page_release;
  t.input_update = page_input_update;
  t.draw = page_draw_frame;
  t.input_pre = page_pad_input;
  return t;
}();

}  // namespace

const uint16_t* settings_menu_caption(void) { return kCaption; }
const ScreenHandlerTable* settings_page_handlers(void) { return &kHandlers; }

uint32_t settings_page_row_count(uint32_t page_index) {
  return page_index < SETTINGS_PAGES ? kPages[page_index].count : 0;
}

const char* settings_page_row_name(uint32_t page_index, uint32_t row) {
  if (page_index >= SETTINGS_PAGES || row >= kPages[page_index].count) return "";
  return kPages[page_index].names[row];
}

const char* settings_page_row_help(uint32_t page_index, uint32_t row) {
  if (page_index >= SETTINGS_PAGES || row >= kPages[page_index].count) return "";
  return kPages[page_index].help[row];
}

uint32_t settings_page_apply_row(uint32_t page_index) {
  return page_index < SETTINGS_PAGES ? kPages[page_index].apply_row : 0;
}

bool settings_page_is_kind(const UiScreen* screen) { return screen && screen->handlers == &kHandlers; }

int settings_page_create(UiScreen* owner, const SettingsPageRoute* route, VideoSettingsPage** out, uint32_t* err) {
  uint32_t scratch = 0;
  if (!err) err = &scratch;
  *err = 0;
  if (out) *out = nullptr;
  if (!owner || !route || !route->link || !owner->manager) return *err = ZARN_EINVAL, 0;
  // The owner's link doubles as the lock for one page at a time: while it points to a page, a
  // second create gets ZARN_EBUSY. A route without a controller gets the same code.
  if (!route->controller || *route->link) return *err = ZARN_EBUSY, 0;
  VideoSettingsPage* page = static_cast<VideoSettingsPage*>(calloc(1, sizeof(VideoSettingsPage)));
  if (!page) return *err = ZARN_ENOMEM, 0;
  ui_screen_init(&page->base, owner->manager);
  page->base.parent = owner;
  page->base.identity = SETTINGS_PAGE_IDENTITY;
  page->base.handlers = &kHandlers;
  page->base.destroy = settings_page_destroy;
  page->base.destroy_data = page;
  page->owner = owner;
  page->route = *route;
  *route->link = page;
  if (ui_screen_open_child(owner->manager, &page->base) != 0) {
    *route->link = nullptr;
    free(page);
    return *err = ZARN_EIO, 0;
  }
  if (out) *out = page;
  return 1;
}

// Returns 0 when the page may close. Otherwise it asks the controller to cancel and reports
// ZARN_EBUSY, so the caller has to ask again later; a save is reported busy without a cancel.
int settings_page_close_check(UiScreen* screen) {
  VideoSettingsPage* page = as_page(screen);
  if (!page) return ZARN_EINVAL;
  VideoSettingsSnapshot s;
  int rc = snapshot(page, &s);
  if (rc != 0) return rc;
  if (idle_state(s.state)) return 0;
  if (s.state == VIDEO_SETTINGS_SAVING) return ZARN_EBUSY;
  rc = video_settings_cancel(page->route.controller, s.request);
  return rc != 0 ? rc : ZARN_EBUSY;
}

// Returns 1 once the page is freed and 0 while it still exists. As long as a request runs, or the
// controller's state can't be read, it frees nothing and has to be called again.
int settings_page_destroy(void* data, UiScreen* screen) {
  VideoSettingsPage* page = as_page(screen ? screen : static_cast<UiScreen*>(data));
  if (!page) return 0;
  VideoSettingsSnapshot s;
  if (snapshot(page, &s) != 0) return 0;
  if (!idle_state(s.state)) {
    if (s.state != VIDEO_SETTINGS_SAVING) video_settings_cancel(page->route.controller, s.request);
    return 0;
  }
  ui_screen_detach(&page->base);
  display_list_clear(&page->displays);
  // The link is cleared only if it still names this page, so a link to a newer one survives.
  if (page->route.link && *page->route.link == page) *page->route.link = nullptr;
  free(page);
  return 1;
}

uint64_t settings_page_reader_key(const VideoSettingsPage* page, uint32_t state) {
  // The key changes with the page object, the controller state and the open sub-page. The state
  // sits from bit 52 and the page number plus one from bit 56, so the two stay apart while the
  // state is below 16.
  return (uint64_t)(uintptr_t)page ^ ((uint64_t)state << 52) ^ ((uint64_t)(page->page_index + 1) << 56);
}

int settings_page_draw(VideoSettingsPage* page) {
  if (!page) return ZARN_EINVAL;
  VideoSettingsSnapshot s;
  int rc = snapshot(page, &s);
  if (rc != 0) return rc;
  MonotonicTime now;
  if (monotonic_now(&now) != 0) {
    page->error = ZARN_EIO;
  } else {
    uint64_t second = (uint64_t)now.seconds;
    // Asks for a display refresh at most once per clock second, however often the page is drawn. A
    // busy controller is not an error here; the next second asks again.
    if (!page->refresh_known || second != page->refresh_second) {
      int r = video_settings_refresh_displays(page->route.controller);
      if (r != 0 && r != ZARN_EBUSY) page->error = (uint32_t)r;
      page->refresh_second = second;
      page->refresh_known = 1;
    }
    if (s.displays_generation != 0 && s.displays_generation != page->display_generation) {
      DisplayList fresh = {};
      uint64_t generation = 0;
      if (video_settings_displays(page->route.controller, &fresh, &generation) == 0) {
        // The old list is released only after the new one has arrived, so a failed fetch leaves
        // the page with usable displays. The struct copy hands the new list's contents to the
        // page, which is why fresh is not cleared on this path.
        display_list_clear(&page->displays);
        page->displays = fresh;
        page->display_generation = generation;
      } else {
        display_list_clear(&fresh);
      }
    }
  }
  // When the displays have changed, the edited preferences are fitted to them once, and only while
  // idle so that a running request isn't disturbed. The generation is recorded even if fitting
  // fails, which keeps a failure from repeating on each draw.
  if (s.state == VIDEO_SETTINGS_IDLE && page->display_generation != page->fitted_generation) {
    VideoPreferences c = s.edited;
    rc = settings_prefs_fit_display(page, &c);
    if (rc == 0 && !video_prefs_equal(&c, &s.edited)) {
      rc = settings_request(page, &c);
      // The snapshot was taken before the fit, so it is brought up to date for the texts built
      // below.
      if (rc == 0) s.edited = c;
    }
    page->error = (uint32_t)rc;
    page->fitted_generation = page->display_generation;
  }
  // The layout follows the observed picture and not the edited preferences, so choosing another
  // resolution doesn't move the page before it is applied.
  place_values(page, s.observed);
  if (page->remembered_height == 0 || (s.state == VIDEO_SETTINGS_IDLE && page->previous_state != VIDEO_SETTINGS_IDLE)) {
    page->remembered_height = s.edited.render_height;
  }
  // Entering the confirmation puts the selection on "Keep changes", and leaving it returns to the
  // first row. This and the test above compare with the previous state, so it may be overwritten
  // only after both.
  if ((s.state == VIDEO_SETTINGS_CONFIRMING) != (page->previous_state == VIDEO_SETTINGS_CONFIRMING)) page->selected = 0;
  page->previous_state = s.state;

  // Empties every slot first, so rows and values that the current page doesn't fill become blank
  // labels.
  for (uint32_t i = 0; i < SETTINGS_LABELS; i++) page->wanted[i][0] = 0;
  page->row_count = rows_in(page, s.state);
  if (page->selected >= page->row_count) page->selected = 0;
  if (s.state == VIDEO_SETTINGS_CONFIRMING) {
    set_wanted(page, SETTINGS_LABEL_NAME0, "Keep changes");
    set_wanted(page, SETTINGS_LABEL_NAME0 + 1, "Revert");
    set_wanted(page, SETTINGS_LABEL_TITLE, "Keep video settings?");
    // Rounds up, so the last second reads 1 and not 0: 14001 ms shows 15, 1 ms shows 1.
    snprintf(page->wanted[SETTINGS_LABEL_SUBTITLE], SETTINGS_TEXT_BYTES, "Reverting in %llu seconds",
             (unsigned long long)((s.ms_left + 999) / 1000));
    set_wanted(page, SETTINGS_LABEL_DESCRIPTION, "Keep these settings, or restore the previous settings.");
  } else {
    const PageRows& rows = kPages[page->page_index < SETTINGS_PAGES ? page->page_index : 0];
    set_wanted(page, SETTINGS_LABEL_TITLE, "Settings");
    set_wanted(page, SETTINGS_LABEL_SUBTITLE, rows.subtitle);
    for (uint32_t i = 0; i < rows.count; i++) {
      const char* name = rows.names[i];
      if (i == rows.apply_row && s.changed) name = "Apply changes";
      set_wanted(page, SETTINGS_LABEL_NAME0 + i, name);
    }
    for (uint32_t i = 0; i < rows.value_rows && i < 7; i++) {
      settings_value_text(page, &s.edited, i, page->wanted[SETTINGS_LABEL_VALUE0 + i], SETTINGS_TEXT_BYTES);
    }
    describe(page, s, s.edited, page->wanted[SETTINGS_LABEL_DESCRIPTION], SETTINGS_TEXT_BYTES);
  }
  return place_labels(page, s.state, s.edited);
}

// Returns a row from 0 up, -1 for nothing, -2 for the select hint and -3 for the back hint. The
// hints are tested first and need not lie within the list's sides.
int settings_page_hit_test(const VideoSettingsPage* page, float x, float y) {
  if (!page) return -1;
  if (in_box(page->labels[SETTINGS_LABEL_BACK_HINT], x, y)) return -3;
  if (in_box(page->labels[SETTINGS_LABEL_SELECT_HINT], x, y)) return -2;
  if (!(x >= page->list_left && x < page->list_right)) return -1;
  for (uint32_t i = 0; i < page->row_count; i++) {
    // Bands start at 146, 2 above the text origin, and include their top but not their bottom, so
    // neighbours don't overlap. With rows of 24, y = 175 is in row 1, which spans 170 to 194.
    float top = x87_expr_mul_add((float)i, page->row_height, 146.0f);
    float bottom = x87_expr_mul_add((float)(i + 1), page->row_height, 146.0f);
    if (y >= top && y < bottom) return (int)i;
  }
  return -1;
}

// The one path for pad, keyboard and mouse. A sound failure is returned to the caller, while
// trouble with the controller goes into page->error for the description to show, and the result
// stays 0.
int settings_page_action(VideoSettingsPage* page, int up, int down, int left, int right, int accept, int back) {
  if (!page) return ZARN_EINVAL;
  if (!(up || down || left || right || accept || back)) return 0;
  int rc = sound_of(page, up, down, left, right, accept, back);
  if (rc != 0) return rc;
  if (page->closing) return 0;
  VideoSettingsSnapshot s;
  rc = snapshot(page, &s);
  if (rc != 0) {
    page->error = (uint32_t)rc;
    return 0;
  }
  if (s.state == VIDEO_SETTINGS_IDLE && notice_showing(page, s)) dismiss_notice(page, s);
  const uint32_t count = rows_in(page, s.state);
  if (page->selected >= count) page->selected = 0;
  if (back) {
    // During the confirmation Back means revert, and the page stays open.
    if (s.state == VIDEO_SETTINGS_CONFIRMING) rc = video_settings_cancel(page->route.controller, s.request);
    else rc = go_back(page, s);
    if (rc != 0) page->error = (uint32_t)rc;
    return 0;
  }
  if (up || down) {
    // Wraps at both ends. Adding count - 1 instead of subtracting 1 keeps the unsigned value from
    // going below zero: row 0 of 6 goes to 5 % 6 = 5.
    page->selected = up ? (page->selected + count - 1) % count : (page->selected + 1) % count;
    return 0;
  }
  if (s.state == VIDEO_SETTINGS_CONFIRMING) {
    if (accept) {
      rc = page->selected == 0 ? video_settings_confirm(page->route.controller, s.request)
                               : video_settings_cancel(page->route.controller, s.request);
      if (rc != 0) page->error = (uint32_t)rc;
    }
    return 0;
  }
  // While a request is being applied, restored or saved, the selection can move but no setting can
  // change.
  if (s.state != VIDEO_SETTINGS_IDLE) return 0;
  rc = change(page, s, left, right, accept);
  // Stored on success too, so an accepted change clears the error left by an earlier one.
  page->error = (uint32_t)rc;
  return 0;
}

int settings_page_event(VideoSettingsPage* page, const HostInputEvent* ev) {
  if (!page || !ev) return ZARN_EINVAL;
  VideoSettingsSnapshot s;
  int rc = snapshot(page, &s);
  if (rc != 0) return rc;
  // Any event from the mailbox, even a mere motion, changes the hints to the key and mouse
  // wording.
  page->pointer_input = 1;
  const uint32_t count = rows_in(page, s.state);
  // The hit test reads the stored row count, and the state may have changed since the last draw,
  // so it is refreshed before a target is looked up.
  page->row_count = count;
  switch (ev->kind) {
    case HOST_INPUT_UP: return settings_page_action(page, 1, 0, 0, 0, 0, 0);
    case HOST_INPUT_DOWN: return settings_page_action(page, 0, 1, 0, 0, 0, 0);
    case HOST_INPUT_LEFT: return settings_page_action(page, 0, 0, 1, 0, 0, 0);
    case HOST_INPUT_RIGHT: return settings_page_action(page, 0, 0, 0, 1, 0, 0);
    case HOST_INPUT_ACCEPT: return settings_page_action(page, 0, 0, 0, 0, 1, 0);
    case HOST_INPUT_BACK:
    case HOST_INPUT_RIGHT_CLICK: return settings_page_action(page, 0, 0, 0, 0, 0, 1);
    case HOST_INPUT_MOTION:
    case HOST_INPUT_LEFT_CLICK:
    case HOST_INPUT_WHEEL: break;
    default: return 0;
  }
  float x = 0, y = 0;
  if (map_point(page, ev, ev->x, ev->y, &x, &y) != 0) return 0;
  int target = settings_page_hit_test(page, x, y);
  if (ev->kind == HOST_INPUT_LEFT_CLICK) {
    float px = 0, py = 0;
    if (map_point(page, ev, ev->press_x, ev->press_y, &px, &py) != 0) return 0;
    // A click counts when press and release fall on the same target; dragging off a row before
    // letting go cancels it.
    if (settings_page_hit_test(page, px, py) != target) return 0;
    if (target == -3) return settings_page_action(page, 0, 0, 0, 0, 0, 1);
    if (target == -2) return settings_page_action(page, 0, 0, 0, 0, 1, 0);
    if (target < 0) return 0;
    select_row(page, s, (uint32_t)target);
    bool left_end = false;
    if (s.state != VIDEO_SETTINGS_CONFIRMING && (uint32_t)target < 7 &&
        settings_row_changeable(page, &s.edited, (uint32_t)target)) {
      // The left end of a value steps backwards and the rest of the row forwards. On a 4:3 picture
      // value_x is 378, so a click from 370 to 398 is taken as left.
      left_end = x >= page->value_x - 8.0f && x <= page->value_x + 20.0f;
    }
    return left_end ? settings_page_action(page, 0, 0, 1, 0, 0, 0) : settings_page_action(page, 0, 0, 0, 0, 1, 0);
  }
  if (target < 0) return 0;
  select_row(page, s, (uint32_t)target);
  // Hovering ends here with the row selected. For the wheel this means that the step below works
  // on the row under the pointer and not on the one selected before.
  if (ev->kind == HOST_INPUT_MOTION || ev->wheel_steps == 0) return 0;
  // Over a row that can be changed the wheel changes its value, with positive steps going right.
  // Elsewhere, or while not idle, it moves the selection, with positive steps going up. An event
  // counts as one step whatever its size.
  const bool value_row = s.state == VIDEO_SETTINGS_IDLE && settings_row_changeable(page, &s.edited, (uint32_t)target);
  if (value_row) {
    return ev->wheel_steps > 0 ? settings_page_action(page, 0, 0, 0, 1, 0, 0) : settings_page_action(page, 0, 0, 1, 0, 0, 0);
  }
  return ev->wheel_steps > 0 ? settings_page_action(page, 1, 0, 0, 0, 0, 0) : settings_page_action(page, 0, 1, 0, 0, 0, 0);
}
