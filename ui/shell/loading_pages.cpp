/*
 * Turns numbers, texts and load progress into label contents for the loading pages, and draws
 * those pages on wide output. Number and narrow text setters pass their result down to the wide
 * setter, which hands it to the label, and the plain calculations return codes that the setters
 * pass on through err. The hint counter belongs to the caller and carries the rotation from one
 * call to the next. The draw moves elements only while their page is drawn.
 */
#include "ui/shell/loading_pages.h"

#include <stdio.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"
#include "ui/text/loc_text.h"

// The three tables run in parallel: index 0 is 6946, 11155 and "ARA1" for one course. An entry
// added or moved in one table must be added or moved in all three.
const uint32_t kLoadingVerticalDrop[LOADING_COURSES] = {6946, 7755, 8316, 8910, 9438, 5115, 5610, 6105, 2805,
                                                        3465, 4224, 594,  825,  1023, 8910, 9405, 9966};
const uint32_t kLoadingCourseLength[LOADING_COURSES] = {11155, 11450, 11024, 12664, 11647, 8071,  8150, 6664, 1499,
                                                        1447,  1681,  885,   1264,  1049,  10198, 11833, 9906};
const char* const kLoadingCoursePicture[LOADING_COURSES] = {"ARA1", "BRA2", "CRA3", "DRA4", "ERA5", "ASS1",
                                                            "DSS2", "ESS3", "ABA1", "CBA2", "EBA3", "BHP1",
                                                            "CHP2", "EHP3", "ABC1", "DBC2", "EBC3"};

namespace {

bool fail(int* err, int code) {
  if (err) *err = code;
  return false;
}

// The six side elements that follow the wide-screen margin; the last one moves back by
// one instead, and only as the child of its own frame.
constexpr uint32_t kSideElements[6] = {LOADING_PERCENT_ELEMENT, 0x0EFD5AF4u, 0x08F97494u,
                                       0x08F9746Eu, 0x000076A1u, 0x07AC4687u};
constexpr uint32_t kNudgedElement = 0x07AC4687u;
constexpr uint32_t kNudgedParent = 0x00000687u;

}  // namespace

int loading_format_localized_number(const uint16_t* text, int32_t n, uint16_t* out, uint32_t* length) {
  if (!text || !out || !length) return 22;
  char digits[16];
  // The longest value, -2147483648, takes 11 characters, so digit_count stays within the array.
  int digit_count = snprintf(digits, sizeof digits, "%d", n);
  uint32_t used = 0;
  auto put = [&](uint16_t unit) {
    // Keeps the last unit free for the terminator. On 132 or 129 no terminator is written and
    // *length is untouched, so out may be read only after a 0.
    if (used >= LOADING_TEXT_UNITS - 1) return false;
    out[used++] = unit;
    return true;
  };
  for (const uint16_t* p = text; *p; ++p) {
    if (*p != '%') {
      if (!put(*p)) return 132;
      continue;
    }
    uint16_t next = p[1];
    if (next == 0) {
      if (!put('%')) return 132;
      continue;
    }
    if (next == '%') {
      if (!put('%')) return 132;
    } else if (next == 'd' || next == 'i') {
      for (int i = 0; i < digit_count; ++i) {
        if (!put((uint16_t)(uint8_t)digits[i])) return 132;
      }
    } else {
      return 129;
    }
    // Skips the character after the sign, and the loop then steps past it: "Lv %d" with 12 gives
    // "Lv 12", length 5. A lone sign at the end must not get here, as p would pass the terminator.
    ++p;
  }
  out[used] = 0;
  *length = used;
  return 0;
}

int loading_percent_text(float shown, char* out) {
  if (!out) return 22;
  int64_t value = x87_f32_to_int(shown);
  int written = snprintf(out, 32, "%3d%%", (int)value);
  // The text prints the value narrowed to int, so a value that narrowing would change is refused.
  // A shown 7.9 prints as 7 with two leading spaces.
  if (written < 0 || written > 31 || value != (int64_t)(int)value) {
    out[0] = '\0';
    return 132;
  }
  return 0;
}

// The order of the divisions matters: six values of 14 and one of 9 give 6 * 2 + 1 = 13 and 13 / 7
// = 1, while the plain sum 93 over 35 would give 2.
int32_t loading_rider_level(const int8_t values[LOADING_LEVEL_VALUES], int forced) {
  int32_t sum = 0;
  for (uint32_t i = 0; i < LOADING_LEVEL_VALUES; ++i) sum += values[i] / 5;
  int32_t level = sum / 7;
  return forced || level < 2 ? 1 : level;
}

// The counter runs 0 to 11, then 13, 14 and back to 0. It never becomes 12 here, but a counter
// that arrives as 12 also shows 13.
int loading_hint_take(uint8_t* counter, uint32_t* hint) {
  if (!counter || !hint || *counter > LOADING_HINT_LAST_COUNTER) return 22;
  // Hint 12 is skipped: counter 11 shows 13.
  uint32_t shown = *counter == 11 ? 13u : (uint32_t)*counter + 1u;
  *hint = shown;
  *counter = shown >= 15 ? 0 : (uint8_t)shown;
  return 0;
}

int loading_result_slot_walk(const ProfileState* profile, const SessionState* session, uint32_t n,
                             uint32_t* position, uint32_t* slot) {
  if (!profile || !session || !position || !slot) return 22;
  uint32_t seen = 0;
  // Slots with a negative port do not use up n. With the order 3, 0, 5 and only slot 3 having a
  // negative port, n = 0 gives position 1 and slot 0, and n = 1 gives position 2 and slot 5. A
  // stored slot out of range is reported only if the walk reaches it before the wanted player.
  for (uint32_t p = 0; p < 6; ++p) {
    int32_t s = profile->player_order[p];
    if (s < 0 || s > 5) return 22;
    if (session->players[s].port < 0) continue;
    if (seen++ == n) {
      *position = p;
      *slot = (uint32_t)s;
      return 0;
    }
  }
  return 120;
}

uint32_t loading_rider_mode(const PlayerRecord* player) {
  if (player->port == -1) return 2;
  return player->flags & 1u;
}

int loading_session_level(const SessionState* session, uint32_t mode, int32_t character, int forced,
                          int32_t* level) {
  if (!session || !level || mode > 2 || character < 0 || character > 9) return 22;
  int8_t values[LOADING_LEVEL_VALUES];
  // The cast makes the values signed, so a stored 200 counts as -56 and lowers the sum.
  for (uint32_t i = 0; i < LOADING_LEVEL_VALUES; ++i) values[i] = (int8_t)session->loadout[mode][character][i];
  *level = loading_rider_level(values, forced);
  return 0;
}

float loading_wide_margin(const DrawContext* draw) { return ui_widescreen_margin_current(draw); }

bool loading_label_set_wide(UiElement* label, const UiTextStyle* style, const uint16_t* text, uint32_t length,
                            int* err) {
  if (!err) return false;
  *err = 0;
  if (!label || !ui_is_label(label) || !style || !text) return fail(err, 22);
  UiLabel* l = (UiLabel*)label;
  l->text_id = 0;
  uint32_t code = 0;
  if (!ui_label_set_text(l, text, length, style, &code)) return fail(err, code ? (int)code : 5);
  return true;
}

bool loading_label_set_narrow(UiElement* label, const UiTextStyle* style, const char* text, int* err) {
  if (!err) return false;
  *err = 0;
  if (!label || !ui_is_label(label) || !style || !text) return fail(err, 22);
  size_t length = strlen(text);
  if (length > LOADING_NARROW_MAX) return true;
  uint16_t wide[LOADING_NARROW_MAX + 1];
  // Byte 0xE9 becomes 0xFFE9, not 0x00E9; bytes below 0x80 keep their value.
  for (size_t i = 0; i < length; ++i) wide[i] = (uint16_t)(int16_t)(int8_t)text[i];
  wide[length] = 0;
  return loading_label_set_wide(label, style, wide, (uint32_t)length, err);
}

bool loading_label_set_number(UiElement* label, const UiTextStyle* style, int32_t n, int* err) {
  if (!err) return false;
  *err = 0;
  char text[32];
  int written = snprintf(text, sizeof text, "%d", n);
  if (written < 0 || written > 31) return fail(err, 132);
  return loading_label_set_narrow(label, style, text, err);
}

bool loading_label_set_localized_number(UiElement* label, const UiTextStyle* style, const LocTextSet* texts,
                                        const char* name, int32_t n, int* err) {
  if (!err) return false;
  *err = 0;
  if (!label || !ui_is_label(label) || !style || !texts || !name) return fail(err, 22);
  const uint16_t* text = nullptr;
  int32_t lookup_error = 0;
  if (!loct_lookup(texts, name_hash(name), &text, &lookup_error) || !text) {
    return fail(err, lookup_error ? lookup_error : 5);
  }
  uint16_t out[LOADING_TEXT_UNITS];
  uint32_t length = 0;
  int rc = loading_format_localized_number(text, n, out, &length);
  if (rc != 0) return fail(err, rc);
  return loading_label_set_wide(label, style, out, length, err);
}

bool loading_page_set_percent(UiPage* page, const UiTextStyle* style, float shown, int* err) {
  if (!err) return false;
  *err = 0;
  if (!page) return true;
  UiElement* element = ui_page_find_element(&page->table, LOADING_PERCENT_ELEMENT);
  if (!element) return true;
  char text[32];
  int rc = loading_percent_text(shown, text);
  if (rc != 0) return fail(err, rc);
  return loading_label_set_narrow(element, style, text, err);
}

void loading_page_draw_wide(UiScreen* screen, void* draw_context, void* target) {
  DrawContext* d = (DrawContext*)draw_context;
  if (!screen || !d) return;
  float m = loading_wide_margin(d);
  // Written as a negation so that a margin that is not a number also takes the default draw.
  if (!(m > 0.0f)) {
    ui_default_draw(screen, draw_context, target);
    return;
  }
  // A standard orthographic view other than 640 wide scales the margin with it.
  const ViewRecord* view = d->view;
  // An ortho[2] of 1280 doubles the margin.
  if (view && view->fov == 0.0f && view->ortho[2] > 0.0f) m = x87_expr_div(x87_expr_mul(m, view->ortho[2]), 640.0f);
  for (UiPage* page = screen->pages_first; page; page = page->next) {
    if (!(page->root.flags & UI_ELEMENT_VISIBLE)) continue;
    UiElement* moved[6] = {};
    float saved[6] = {};
    for (uint32_t i = 0; i < 6; ++i) {
      UiElement* e = ui_page_find_element(&page->table, kSideElements[i]);
      if (!e) continue;
      moved[i] = e;
      // The old value is stored because adding m and subtracting it again could round to a
      // different position.
      saved[i] = e->position[0];
      if (kSideElements[i] != kNudgedElement) {
        e->position[0] = x87_expr_add(e->position[0], m);
      } else if (e->position[0] == 1.0f && e->group && e->group->identifier == kNudgedParent) {
        e->position[0] = x87_expr_sub(e->position[0], 1.0f);
      }
    }
    ui_page_draw(page, d, target, 0.0f, 0.0f);
    // Positions go back before the failure check, so the early return leaves no element moved.
    // Without this the margin would add up with each draw.
    for (uint32_t i = 0; i < 6; ++i) {
      if (moved[i]) moved[i]->position[0] = saved[i];
    }
    if (draw_context_failed(d)) return;
  }
}
