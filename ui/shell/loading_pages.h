// The loading pages' shared pieces: the label helpers that fill a page's texts, the
// percent label that follows the loop's load meter, the rider level, the rotating hint,
// the course facts in feet and the wide-screen draw that moves the pages' side elements.
// Engine thread only. Bool results clear *err first; a null err gives false.
#pragma once

#include <stdint.h>

struct DrawContext;
struct PlayerRecord;
struct ProfileState;
struct SessionState;
struct LocTextSet;
struct UiElement;
struct UiPage;
struct UiScreen;
struct UiTextStyle;

enum : uint32_t {
  LOADING_COURSES = 17,
  LOADING_PERCENT_ELEMENT = 37,  // "%"
  LOADING_TEXT_UNITS = 256,      // the localized number buffer, terminator included
  LOADING_NARROW_MAX = 510,      // longer narrow texts are ignored
  LOADING_HINT_LAST_COUNTER = 14,
  LOADING_LEVEL_VALUES = 7,
};

// The course facts by course index 0..16.
extern const uint32_t kLoadingVerticalDrop[LOADING_COURSES];
extern const uint32_t kLoadingCourseLength[LOADING_COURSES];
extern const char* const kLoadingCoursePicture[LOADING_COURSES];

// "%d" and "%i" become the digits of n, "%%" one "%", a "%" at the very end stays; any
// other character after "%" is 129 and more than 255 units 132. out holds 256 units and
// ends with a terminator; *length receives the units before it.
int loading_format_localized_number(const uint16_t* text, int32_t n, uint16_t* out, uint32_t* length);
// "%3d%%" of the shown value truncated toward zero; 132 when it needs more than 31
// characters. out holds 32 bytes.
int loading_percent_text(float shown, char* out);
// L = (sum of value / 5) / 7, each division truncating; shown as 1 below 2 or when forced.
int32_t loading_rider_level(const int8_t values[LOADING_LEVEL_VALUES], int forced);
// The hint shown for the counter and the counter's next value: 11 shows 13, 14 shows 15
// and wraps to 0. 22 above 14 (nothing changes).
int loading_hint_take(uint8_t* counter, uint32_t* hint);
// The n-th result position (n = 0 first) whose ordered slot holds a player in the
// session (a controller port that is not negative): 0 with the position and slot, 22 for a
// stored slot above 5, 120 when none.
int loading_result_slot_walk(const ProfileState* profile, const SessionState* session, uint32_t n,
                             uint32_t* position, uint32_t* slot);
// 2 for a computer rider (port -1), else bit 0 of the flags.
uint32_t loading_rider_mode(const PlayerRecord* player);
// The level of a mode and character from the session's loadout bytes: 0 with *level, 22
// for a character above 9 or a mode above 2.
int loading_session_level(const SessionState* session, uint32_t mode, int32_t character, int forced,
                          int32_t* level);
// The side elements' margin of the draw context's output (0 without one or at 4:3); no
// upper bound.
float loading_wide_margin(const DrawContext* draw);

// Label setters: 22 unless the element is a label and a style is given; the label's text
// identifier becomes 0.
bool loading_label_set_wide(UiElement* label, const UiTextStyle* style, const uint16_t* text, uint32_t length,
                            int* err);
// Each byte one unit, sign-extended; a text over 510 bytes is ignored (true).
bool loading_label_set_narrow(UiElement* label, const UiTextStyle* style, const char* text, int* err);
bool loading_label_set_number(UiElement* label, const UiTextStyle* style, int32_t n, int* err);
// The text of name_hash(name) in the set, through loading_format_localized_number.
bool loading_label_set_localized_number(UiElement* label, const UiTextStyle* style, const LocTextSet* texts,
                                        const char* name, int32_t n, int* err);

// The percent label of a page: when the page has the "%" element, its text becomes the
// percent of the shown value. A page without it is left alone (true).
bool loading_page_set_percent(UiPage* page, const UiTextStyle* style, float shown, int* err);
// Slot 14 of every loading page: the default draw at 4:3 or narrower; on wider output the
// six side elements of each visible page move right by the margin while the page draws.
void loading_page_draw_wide(UiScreen* screen, void* draw_context, void* target);
