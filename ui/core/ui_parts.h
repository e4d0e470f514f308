// The two-part widgets: two elements of the same page, named in the widget's node, taken
// out of the page and owned, drawn and destroyed by the widget. The pager switches a header
// and a body with UINext and UIPrevious, the slider steps a thumb along a track, the meter
// sizes a fill to a value within a frame, and the scroll bar shows a menu's scroll window
// within a track, with optional arrows.
#pragma once

#include <stdint.h>

#include "ui/core/ui_page.h"

struct UiPager {
  UiElement base;
  UiElement* part[2];  // header, body
};

struct UiSlider {
  UiElement base;
  UiElement* part[2];  // track, thumb
  int32_t value;
  int32_t steps;
  int32_t spare;  // 100 after the configuration; not read
};

struct UiMeter {
  UiElement base;
  UiElement* part[2];  // frame, fill
  int32_t value;
  int32_t maximum;
  int32_t spare;
  float default_size[3];
};

// What a scroll bar hides when the whole list fits.
enum : int32_t { UI_SCROLL_HIDE_ALL = 0, UI_SCROLL_HIDE_ARROWS_THUMB = 1, UI_SCROLL_HIDE_THUMB = 2 };

struct UiScrollBar {
  UiElement base;
  UiElement* part[2];  // track, thumb
  UiElement* arrow_up;
  UiElement* arrow_down;
  UiElement* extra;
  int32_t mode;
  char up_sequence[25];
  char down_sequence[27];
  int32_t top, visible, count;
};

void ui_pager_init(UiPager* pager, UiPage* page, const float base[3]);
void ui_slider_init(UiSlider* slider, UiPage* page, const float base[3]);
void ui_meter_init(UiMeter* meter, UiPage* page, const float base[3]);
void ui_scrollbar_init(UiScrollBar* bar, UiPage* page, const float base[3]);
void ui_slider_configure(UiSlider* slider);
void ui_meter_configure(UiMeter* meter);
// Attaching in place of an attached part destroys and frees the old one.
void ui_pager_attach(UiPager* pager, uint32_t index, UiElement* part);
void ui_slider_attach(UiSlider* slider, uint32_t index, UiElement* part);
void ui_meter_attach(UiMeter* meter, uint32_t index, UiElement* part);
void ui_scrollbar_attach(UiScrollBar* bar, uint32_t index, UiElement* part);

bool ui_is_pager(const UiElement* e);
bool ui_is_slider(const UiElement* e);
bool ui_is_meter(const UiElement* e);
bool ui_is_scrollbar(const UiElement* e);

// Direction 0 (UINext) or 1 (UIPrevious): 1, or 0 with *err.
int ui_pager_step(UiPager* pager, uint32_t direction, uint32_t* err);
void ui_meter_set_value(UiMeter* meter, int32_t value);
int ui_slider_step(UiSlider* slider, int32_t delta, int* changed, uint32_t* err);
int ui_scrollbar_update(UiScrollBar* bar, int32_t top, int32_t visible, int32_t count, uint32_t* err);
