/*
 * Holds the menu order of the riders and the arithmetic behind the character select screen:
 * attribute texts and bars, camera yaw, text widening and pad masks. The functions share no
 * changing state; those with an err argument clear it first and return 0 on failure.
 */
#include <stdio.h>
#include <string.h>

#include "frontend/menus/fe_charselect.h"
#include "host/float/x87.h"

// The two tables are inverses and must be changed together: position 0 holds rider 4, and rider 4
// maps back to position 0.
const uint8_t RIDER_MENU_ORDER[CHARSELECT_RIDERS] = {4, 0, 8, 5, 9, 6, 7, 3, 2, 1};
const uint8_t RIDER_MENU_POSITION[CHARSELECT_RIDERS] = {1, 9, 8, 7, 0, 3, 5, 6, 2, 4};

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// "%.1f" of a / b, false when it does not fit.
bool tenths(int32_t a, double b, char* out, uint32_t size) {
  double q = x87_div((double)a, b)  /* an int loads exactly */;
  int n = snprintf(out, size, "%.1f", q);
  return n > 0 && (uint32_t)n < size;
}

}  // namespace

int charselect_rider_at(uint32_t position, uint8_t* rider, uint32_t* err) {
  if (err) *err = 0;
  if (!rider || position >= CHARSELECT_RIDERS) return fail(err, 22);
  *rider = RIDER_MENU_ORDER[position];
  return 1;
}

int charselect_position_of(uint32_t rider, uint8_t* position, uint32_t* err) {
  if (err) *err = 0;
  if (!position || rider >= CHARSELECT_RIDERS) return fail(err, 22);
  *position = RIDER_MENU_POSITION[rider];
  return 1;
}

int charselect_attribute_view(const int8_t values[CHARSELECT_ATTRIBUTES], CharSelectAttributeView* view,
                              uint32_t* err) {
  if (err) *err = 0;
  if (!values || !view) return fail(err, 22);
  memset(view, 0, sizeof *view);
  for (uint32_t j = 0; j < CHARSELECT_ATTRIBUTES; ++j) {
    int32_t v = values[j];
    if (!tenths(v, 5.0, view->text[j], sizeof view->text[j])) return fail(err, 5);
    // A negative value gives an empty bar but still lowers the total.
    view->bar[j] = v < 1 ? 0 : v;
    view->total += v;
  }
  // Integer division drops the remainder: a total of 123 becomes 120, shown as "3.4" (120 / 35)
  // with a bar of 17 (120 / 7).
  view->rounded = (view->total / 5) * 5;
  if (!tenths(view->rounded, 35.0, view->overall_text, sizeof view->overall_text)) return fail(err, 5);
  view->overall_bar = view->rounded / 7;
  return 1;
}

// Adds 3 per unit of value and wraps into 0 up to, not including, 360: yaw 350 with value 5 gives
// 365, then 5.
float charselect_turn(float yaw, float value) {
  double y = x87_add(x87_load_f32(yaw), x87_mul_f32(x87_load_f32(value), 3.0f));
  float r = x87_store_f32(y);
  // The stored value is what stays in range; a tiny negative may round up to 360.
  while (r >= 360.0f) r = x87_store_f32(x87_sub_f32(x87_load_f32(r), 360.0f));
  while (r < 0.0f) r = x87_store_f32(x87_add_f32(x87_load_f32(r), 360.0f));
  if (r >= 360.0f) r = 0.0f;
  return r;
}

int charselect_camera_step(const CharSelectCameraAction actions[3], float* yaw, int32_t* consumed, uint32_t* err) {
  if (err) *err = 0;
  if (!actions || !yaw || !consumed) return fail(err, 22);
  for (uint32_t i = 0; i < 3; ++i) {
    const CharSelectCameraAction& a = actions[i];
    if (!a.active) continue;
    if (a.eval_status != 0) return fail(err, 5);
    // Only action 0 changes the yaw; the others merely count as consumed input.
    if (i == 0) *yaw = charselect_turn(*yaw, a.value);
    *consumed = 1;
  }
  return 1;
}

int32_t charselect_widen_text(const char* text, uint16_t* out, uint32_t capacity) {
  if (!text) return 0;
  size_t n = strlen(text);
  if (n > CHARSELECT_TEXT_BYTES || !out || n > capacity) return -1;
  // Bytes are sign-extended, so 0xE9 becomes 0xFFE9, and no terminator is written.
  for (size_t i = 0; i < n; ++i) out[i] = (uint16_t)(int16_t)(int8_t)text[i];
  return (int32_t)n;
}

// Player 1 gets every pad that player 0 does not hold: mask 0x04 gives 0xFB.
int charselect_pad_mask(uint32_t player, uint8_t player0_mask, uint8_t* mask, uint32_t* err) {
  if (err) *err = 0;
  if (!mask || player >= 2) return fail(err, 22);
  *mask = player == 0 ? (uint8_t)0xFF : (uint8_t)~player0_mask;
  return 1;
}
