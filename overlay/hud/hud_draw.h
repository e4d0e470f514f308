// The HUD's draw frame: once a frame on the engine thread it saves the draw context's
// render state, view and matrix, sets a 2D view over the 640 x 480 virtual screen, picks
// (and on wide targets widens) the layout table, draws the panels tied to no rider and
// hands the frame to the main draw. The save is always undone, also after a failure.
// The slot routines place text and images at a layout slot.
#pragma once

#include <stdint.h>

#include "overlay/hud/hud_layout.h"

struct DrawCommandList;
struct DrawContext;
struct FontEntry;
struct HudElement;
struct HudIconText;
struct HudViewportState;
struct Rider;
struct UiImageRecord;

// 0 or the first error: 22 missing or inconsistent links, 120 missing records, 5 a failed
// draw context without its own code, else the failing step's code.
int hud_draw_frame(HudElement* hud, DrawContext* draw, DrawCommandList* list);

// The draw context's own error after it failed (5 without one); 0 while it has not.
int hud_draw_status(const DrawContext* draw);
// The image's own size: its texture's size times its texture rectangle's span (0, 0
// without an image or texture).
void hud_image_size(const DrawContext* draw, const UiImageRecord* image, float out[2]);
// One textured quad from pos to pos + scale x size in colour (alpha, red, green, blue).
int hud_draw_image(DrawContext* draw, DrawCommandList* list, const UiImageRecord* image, const float pos[2],
                   const float size[2], const float scale[2], const float colour[4]);
// An alignment of 127 stands for the slot's own.
enum : int32_t { HUD_ALIGN_SLOT = 127 };
int hud_draw_slot_text(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout,
                       const FontEntry* font, uint32_t slot, const char* text, uint32_t mirror,
                       const float scale[2], const float offset[2], const float colour[4], float bounds[4],
                       int32_t halign, int32_t valign);
int hud_draw_slot_image(HudElement* hud, DrawContext* draw, DrawCommandList* list, uint32_t slot,
                        const UiImageRecord* image, const float scale[2], int scale_switch, const float colour[4],
                        int kind_fade_switch, const HudLayoutRef* layout);
// 0, 120 without the game options or game data, 132 when the value's digits do not fit.
int hud_format_money(HudElement* hud, int32_t value, char out[HUD_MONEY_CHARS]);
// The countdown digits: nothing for 0 ticks or fewer.
int hud_draw_countdown(HudElement* hud, int32_t ticks, DrawContext* draw, DrawCommandList* list,
                       const HudLayoutRef* layout);

// The text panels.
struct HudTextBounds {
  float left, top, widest, height;
};
int hud_draw_text_block(HudElement* hud, DrawContext* draw, DrawCommandList* list, const FontEntry* font,
                        const HudLayoutRef* layout, uint32_t slot, const uint16_t* text, uint32_t mirror,
                        HudTextBounds* bounds);
int hud_draw_text_backing(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout,
                          const HudTextBounds* bounds);
int hud_draw_radio_box(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutSlot* table,
                       int one_view);
int hud_draw_icon_text(const HudIconText* panel, DrawContext* draw, DrawCommandList* list, const float pos[2],
                       const float scale[2], const float colour[4], int32_t halign, int32_t valign, uint32_t layer);
int hud_draw_skip_prompt(HudElement* hud, DrawContext* draw, DrawCommandList* list);

// hud_draw_frame naming the step that failed ("links", "context", "text_a", ...).
int hud_draw_frame_step(HudElement* hud, DrawContext* draw, DrawCommandList* list, const char** step);

// An image of the HUD's table at a slot with the slot's scale and colour and the mirror
// rule; a missing image draws nothing.
int hud_draw_slot_icon(HudElement* hud, uint32_t mirror, uint32_t slot, uint32_t index, DrawContext* draw,
                       DrawCommandList* list, const HudLayoutRef* layout);
// The kind-message and notice panels.
int hud_draw_go(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout);
int hud_draw_mission_success(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout);
int hud_draw_mail_notice(HudElement* hud, DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout);
// "switch" at slot 79, dimmed while the rider rides its natural stance. 0, 22, 120
// without the rider's control record and body.
int hud_draw_switch_icon(HudElement* hud, uint32_t mirror, const Rider* rider, DrawContext* draw,
                         DrawCommandList* list, const HudLayoutRef* layout);
// "fini" at slot 66 with the race slot's result below it: a time for mode classes 0 and
// 5, else the score plus the viewport's standing. 0, 22, 34 a race slot above 9, 120,
// 132 a text of 64 characters or more.
int hud_draw_finish_result(HudElement* hud, uint32_t mirror, const Rider* rider, const HudViewportState* viewport,
                           DrawContext* draw, DrawCommandList* list, const HudLayoutRef* layout);
