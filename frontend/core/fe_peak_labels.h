// The peak map's label operations: keyed and literal texts into a page's labels, a keyed
// text with its "%" arguments, the next medal threshold line with its check mark and the
// help text of a locked event. Engine thread only; 1 done / 0 failed with the code in *err.
#pragma once

#include <stdint.h>

struct LocTextSet;
struct UiElement;
struct UiPage;

enum : uint32_t {
  PEAKMAP_TEXT_UNITS = 512,   // a formatted text, terminator included
  PEAKMAP_ASCII_MAX = 127,
  PEAKMAP_HELP_UNITS = 1024,
  PEAKMAP_EVENT_NAME_MAX = 58,
};

// A null element is left alone (success); 22 for one that is not a label.
int peakmap_label_set_key(UiElement* element, const char* key, uint32_t* err);
int peakmap_label_set_ascii(UiPage* page, const char* element, const char* text, uint32_t* err);
// "%S", "%d", "%i", "%s" and "%u" take the first, then the second string; "%%" is "%".
int peakmap_label_format(UiPage* page, const LocTextSet* texts, const char* element, const char* key,
                         const char* first, const char* second, uint32_t* err);
// Appends without a terminator; the buffer holds PEAKMAP_TEXT_UNITS units.
int peakmap_text_append_key(uint16_t* buffer, uint32_t* length, const LocTextSet* texts, const char* key,
                            uint32_t* err);
// thresholds descending: platinum, gold, silver, bronze.
int peakmap_threshold_line(UiPage* page, UiPage* template_page, const LocTextSet* texts, const char* element,
                           const char* check, int32_t count, const int32_t thresholds[4], int32_t* done,
                           uint32_t* err);
int peakmap_locked_event_help(UiPage* page, const LocTextSet* texts, const char* event_name, int jam,
                              uint32_t* err);
UiElement* peakmap_find_template_element(UiPage* template_page, const char* name);
void peakmap_mark_element(UiElement* element, int flag);
