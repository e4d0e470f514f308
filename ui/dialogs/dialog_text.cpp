/*
 * Turns a text reference into UTF-16 and either stores it in a label or measures it in the label's
 * font. Setting and measuring treat identifiers differently: the setter only records the id, while
 * measuring looks the text up at once. Widened copies are temporary and are freed before
 * returning.
 */
#include "ui/dialogs/dialog_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/font/font.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_label.h"
#include "ui/text/loc_text.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Returns cap when no end is found within it, and 0 for null.
uint32_t wide_len(const uint16_t* s, uint32_t cap) {
  uint32_t n = 0;
  while (s && n < cap && s[n]) ++n;
  return n;
}

// Widens with sign extension, as the 8-bit texts of the save data and screens are shown.
uint16_t* widen(const char* s, uint32_t n) {
  uint16_t* w = (uint16_t*)malloc((size_t)(n + 1) * sizeof(uint16_t));
  if (!w) return nullptr;
  // Byte 0xE9 becomes 0xFFE9 here, whereas dialog_bytes_width makes it 0x00E9.
  for (uint32_t i = 0; i < n; ++i) w[i] = (uint16_t)(int16_t)(int8_t)s[i];
  w[n] = 0;
  return w;
}

float measure_wide(UiLabel* l, const uint16_t* text, float* height) {
  GameFont* f = ui_label_font(l);
  if (height) *height = 0.0f;
  if (!f || !text) return 0.0f;
  // The label's settings are filled into a copy, so measuring leaves the font's own style
  // unchanged for its other users.
  TextStyle copy = f->style;
  const UiManager* m = l->base.page && l->base.page->table.manager ? l->base.page->table.manager : nullptr;
  ui_label_fill_style(l, &copy, f->style.reserved[0], f->style.reserved[1], m ? m->text_style : nullptr);
  if (height) *height = x87_expr_mul_mul(x87_u32_to_f32(f->line_height), l->base.scale[1], f->style.reserved[1]);
  return font_measure_text(&copy, copy.scale[0], copy.scale[1], text, nullptr, true);
}

}  // namespace

// "String " and eight hex digits are 15 characters, which with the ending zero fill the buffer
// exactly.
void dialog_missing_text(uint32_t id, char out[16]) { snprintf(out, 16, "String %08x", id); }

int ui_label_set_text_value(UiManager* m, UiElement* e, const UiTextValue* v, uint32_t* err) {
  if (err) *err = 0;
  if (!e || !v || !ui_is_label(e) || !m || !m->text_style) return fail(err, 22);
  UiLabel* l = (UiLabel*)e;
  switch (v->kind) {
    case UI_TEXT_NONE: {
      static const uint16_t kEmpty[1] = {0};
      if (!ui_label_set_text(l, kEmpty, 0, m->text_style, err)) return 0;
      l->text_id = 0;
      return 1;
    }
    case UI_TEXT_WIDE:
      return ui_label_set_text(l, v->wide, wide_len(v->wide, UI_LABEL_MAX_TEXT + 1), m->text_style, err);
    case UI_TEXT_BYTES: {
      // Looking one byte past the limit tells a text of exactly 510 bytes from a longer one. The
      // longer one leaves the label as it was and still returns 1.
      uint32_t n = v->bytes ? (uint32_t)strnlen(v->bytes, UI_TEXT_BYTES_MAX + 1) : 0;
      if (n > UI_TEXT_BYTES_MAX) return 1;
      uint16_t* w = widen(v->bytes ? v->bytes : "", n);
      if (!w) return fail(err, 12);
      int ok = ui_label_set_text(l, w, n, m->text_style, err);
      free(w);
      if (ok) l->text_id = 0;
      return ok;
    }
    case UI_TEXT_ID:
      l->text_id = v->id;
      // No text is set here; only the identifier and the cleared flag change.
      l->base.flags &= ~UI_ELEMENT_TEXT_KEPT;
      return 1;
    default:
      return 1;
  }
}

float dialog_text_width(UiElement* e, const uint16_t* text) {
  if (!e || !ui_is_label(e)) return 0.0f;
  return measure_wide((UiLabel*)e, text, nullptr);
}

// Copies n bytes without stopping at a zero, so all n must be readable. Running out of memory also
// gives 0.
float dialog_bytes_width(UiElement* e, const char* text, uint32_t n) {
  if (!e || !ui_is_label(e) || !text) return 0.0f;
  uint16_t* w = (uint16_t*)malloc((size_t)(n + 1) * sizeof(uint16_t));
  if (!w) return 0.0f;
  for (uint32_t i = 0; i < n; ++i) w[i] = (uint8_t)text[i];
  w[n] = 0;
  float r = measure_wide((UiLabel*)e, w, nullptr);
  free(w);
  return r;
}

int popup_measure_text(UiManager* m, UiElement* e, const UiTextValue* v, float* width, float* height,
                       uint32_t* err) {
  if (err) *err = 0;
  if (width) *width = 0.0f;
  if (height) *height = 0.0f;
  if (!e || !v || !ui_is_label(e)) return fail(err, 22);
  UiLabel* l = (UiLabel*)e;
  if (!ui_label_font(l)) return fail(err, 2);
  const uint16_t* text = nullptr;
  uint16_t* owned = nullptr;
  char missing[16];
  switch (v->kind) {
    case UI_TEXT_WIDE:
      text = v->wide;
      break;
    case UI_TEXT_BYTES: {
      uint32_t n = v->bytes ? (uint32_t)strnlen(v->bytes, UI_TEXT_BYTES_MAX + 1) : 0;
      owned = widen(v->bytes ? v->bytes : "", n);
      if (!owned) return fail(err, 12);
      text = owned;
      break;
    }
    case UI_TEXT_ID: {
      int32_t e2 = 0;
      // A missing identifier gives the set's blank text.
      if (!m || !m->texts || !loct_lookup(m->texts, v->id, &text, &e2) || !text || text == m->texts->blank) {
        // The lookup may have left the blank text here, so it is replaced by the "String" form,
        // giving the missing text a visible width.
        text = nullptr;
        dialog_missing_text(v->id, missing);
        owned = widen(missing, (uint32_t)strlen(missing));
        if (!owned) return fail(err, 12);
        text = owned;
      }
      break;
    }
    // UI_TEXT_NONE also ends here, with width and height still 0.
    default:
      return 1;
  }
  float h = 0.0f;
  float w = measure_wide(l, text, &h);
  if (width) *width = w;
  if (height) *height = h;
  // Null when the text was borrowed from the caller or the text set, which must not be freed here.
  free(owned);
  return 1;
}
