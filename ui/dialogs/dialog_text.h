// The text references that screens hand to popups and keyboards, and the label and
// measuring helpers both dialogs share.
#pragma once

#include <stdint.h>

struct ShellContext;
struct UiElement;
struct UiManager;

enum : uint32_t {
  UI_TEXT_NONE = 0,
  UI_TEXT_WIDE = 1,   // a zero-ended UTF-16 string
  UI_TEXT_BYTES = 2,  // a zero-ended 8-bit string
  UI_TEXT_ID = 3,     // a text identifier of the LOCT tables
  UI_TEXT_BYTES_MAX = 510,  // longer 8-bit texts are ignored
};

struct UiTextValue {
  uint32_t kind;
  union {
    const uint16_t* wide;
    const char* bytes;
    uint32_t id;
  };
};

inline UiTextValue ui_text_none(void) { UiTextValue v{}; return v; }
inline UiTextValue ui_text_wide(const uint16_t* s) { UiTextValue v{}; v.kind = UI_TEXT_WIDE; v.wide = s; return v; }
inline UiTextValue ui_text_bytes(const char* s) { UiTextValue v{}; v.kind = UI_TEXT_BYTES; v.bytes = s; return v; }
inline UiTextValue ui_text_id(uint32_t id) { UiTextValue v{}; v.kind = UI_TEXT_ID; v.id = id; return v; }

// Sets a label from a text reference: 1, or 0 with *err (22 for an element that is not a
// label or a manager without text style; the label's own errors).
int ui_label_set_text_value(UiManager* manager, UiElement* label, const UiTextValue* value, uint32_t* err);

// Width and height of a text in the label's font at the label's scale: 1, or 0 with *err
// (22 not a label, 2 the font is not loaded, 12 out of memory). A missing identifier
// measures "String %08x".
int popup_measure_text(UiManager* manager, UiElement* label, const UiTextValue* value, float* width, float* height,
                       uint32_t* err);

// The width of a UTF-16 text in the label's font and scale (0 without a font).
float dialog_text_width(UiElement* label, const uint16_t* text);
// The same for an 8-bit text of at most n bytes, each byte widened without sign.
float dialog_bytes_width(UiElement* label, const char* text, uint32_t n);

// "String %08x" of a missing identifier, into a 16-byte buffer.
void dialog_missing_text(uint32_t id, char out[16]);
