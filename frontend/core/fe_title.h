// The title screen ("06title": the start prompt after a shared wait, menu music, the
// intro movie asked for again after a long idle spell) and the connect-controller
// message drawn over screens while a needed pad is missing.
#pragma once

#include <stdint.h>

#include "frontend/core/fe_screen_base.h"

struct DrawCommandList;
struct DrawContext;
struct FrontEndProcess;
struct ModuleServices;
struct TextStyle;
struct UiMenuMemory;
struct UiSoundEvents;

enum : int32_t { FE_TITLE_IDLE_LIMIT = 1800 };

struct FeTitleScreen {
  UiScreen base;
  FrontEndProcess* process;
  UiPage* page;
  UiSoundEvents** audio;
  uint32_t* request;   // bit 4 asks for the intro movie
  int32_t* wait;       // shared between title screens
  int32_t* missing;    // the missing-controller index, -1 none
  UiMenuMemory* memory;
  int32_t cursor_index;
  int32_t idle;
};

const ScreenHandlerTable* fe_title_handlers(void);
// Into the process's title slot: 1, or 0 with *err (22 refusals as fe_screen_slot_check,
// and for missing shell links or cursor byte; 12 without memory).
int fe_title_screen_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);

// The pad number shown for a mask (1 for masks outside 2..14).
uint32_t connect_pad_number(uint32_t mask);
// "%d", "%i" and "%u" become the digit of pad, "%%" a "%": 0; 12 no memory, 129 for any
// other conversion, 132 for a format too long. The caller frees *out.
int connect_text_format_pad(const uint16_t* format, uint32_t pad, uint16_t** out);
// Centred on x = 320 with the style's own scales.
void ui_draw_text_centered(DrawContext* draw, DrawCommandList* list, const TextStyle* style, float y,
                           const uint16_t* text);
// The two-line notice with its black band: 1 drawn, 0 with *err (22 bad arguments or
// another renderer's context, 120 without "fefont", the text lookup's and formatter's
// errors, 16 full stacks, 5 when the wide output's pixel view cannot be set).
int ui_draw_connect_controller(const ModuleServices* game, UiManager* manager, DrawContext* draw,
                               DrawCommandList* list, uint32_t pad_mask, uint32_t* err);
int fe_draw_connect_controller(FrontEndProcess* process, DrawContext* draw, DrawCommandList* list, uint32_t pad_mask,
                               uint32_t* err);

namespace festeps {
// The default draw, then the connect-controller message while a pad is missing; a failed
// message is latched in the manager unless the draw context already failed.
void draw_with_notice(UiScreen* screen, FrontEndProcess* process, void* draw_context, void* argument);
}  // namespace festeps

