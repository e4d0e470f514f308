// The UI draw pass: the manager's draw of its screens over a 640 x 480 orthographic view,
// page drawing, the wide-screen margins and the fixed placement tables that move elements
// outward on wider output, element input and the mapping of a window point to a UI point.
//
// Layouts were made for a 4:3 screen. On wider output the UI stays a centred 640 x 480
// area and the side margin says how far the output reaches beyond it on each side.
// Engine thread only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct HostInputEvent;
struct MatrixStack;
struct RenderModule;
struct UiElement;
struct UiInputContext;
struct UiManager;
struct UiPage;

// The main output's size when it is current (both non-zero, the main colour view selected
// as the batcher's target): 1 with the size, else 0.
int ui_output_size(const DrawContext* context, uint32_t* width, uint32_t* height);
// M: (1 / r - 1) x 320 with r = 4h / 3w; 0 for a zero size or exactly 4:3; negative when
// narrower than 4:3.
float ui_widescreen_margin_uncapped(uint32_t width, uint32_t height);
// m: 0 unless the output size is current and M > 0; then M, at most 108.
float ui_widescreen_margin(const DrawContext* context);
// M of the current output, 0 when none is current.
float ui_widescreen_margin_current(const DrawContext* context);

// The shift of an element on a page for margin m (0 for pairs the table does not list).
float ui_widescreen_shift(uint32_t layout, uint32_t element, float margin);

// 1 drawn, 0 failed (missing arguments, a full stack, a screen without draw slot, or a
// draw context that failed). The pushed state is popped again in every case.
int ui_manager_draw(UiManager* manager, DrawContext* context, void* target, MatrixStack* matrices);
// The page's visible top-level elements in list order: 1, or 0 once the draw context has
// failed.
int ui_page_draw(UiPage* page, DrawContext* context, void* target, float ox, float oy);
// 22 without element or class table; 1 without an input slot; else the slot's result.
int ui_element_input(UiElement* element, UiInputContext* input, int* handled, uint32_t* err);
// The group class's draw: the visible children at the group's place, with the wide-screen
// rules of groups.
int ui_group_draw(UiElement* group, void* context, void* target, float x, float y);

// The bounds of a menu row's label as the default draw places it on wide output: the
// label's bounds with the row rule applied, its edges moved by its group's shift.
int ui_element_bounds_widescreen(UiElement* label, uint32_t row, DrawContext* context, float rect[4]);

// A window pixel of the event's geometry as a UI point: the presenter's letterboxing, then
// the renderer's calibration. 0; 22 for missing arguments or settings; 34 outside the
// letterboxed picture.
int ui_window_to_ui_point(const RenderModule* holder, const HostInputEvent* event, int32_t window_x,
                          int32_t window_y, float* x, float* y);
