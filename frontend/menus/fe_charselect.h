// The character select's rules that do not need a page: the riders' menu order, the
// attribute texts and bars of the focused rider, the preview's turn and the label text
// widened from bytes. The screen itself reads its page through these.
#pragma once

#include <stdint.h>

enum : uint32_t {
  CHARSELECT_RIDERS = 10,
  CHARSELECT_ATTRIBUTES = 7,
  CHARSELECT_BAR_MAXIMUM = 55,
  CHARSELECT_TEXT_BYTES = 510,  // longer texts leave the label as it is
  CHARSELECT_ACTION_ZOOM = 144,
  CHARSELECT_ACTION_ROTATE = 145,
  CHARSELECT_ACTION_PAN = 146,
};

// Menu position to rider index, and back.
extern const uint8_t RIDER_MENU_ORDER[CHARSELECT_RIDERS];
extern const uint8_t RIDER_MENU_POSITION[CHARSELECT_RIDERS];

// 1 with the rider at a menu position (or the position of a rider); 0 with 22 past 9.
int charselect_rider_at(uint32_t position, uint8_t* rider, uint32_t* err);
int charselect_position_of(uint32_t rider, uint8_t* position, uint32_t* err);

// What the attribute labels and bars show for seven loadout bytes in display order.
struct CharSelectAttributeView {
  char text[CHARSELECT_ATTRIBUTES][16];  // value / 5.0 as "%.1f"
  int32_t bar[CHARSELECT_ATTRIBUTES];    // the value, 0 below 1
  int32_t total;                         // the raw sum
  int32_t rounded;                       // (total / 5) * 5
  char overall_text[16];                 // rounded / 35.0 as "%.1f"
  int32_t overall_bar;                   // rounded / 7
};
// 1, or 0 with 22 for null records, 5 when a text does not format.
int charselect_attribute_view(const int8_t values[CHARSELECT_ATTRIBUTES], CharSelectAttributeView* view,
                              uint32_t* err);

// The preview's yaw after a rotate value: yaw + value * 3.0, brought into [0, 360).
float charselect_turn(float yaw, float value);

// One camera action's state as the input layer reports it.
struct CharSelectCameraAction {
  int32_t active;
  int32_t eval_status;  // 0 evaluated; anything else fails the evaluation
  float value;
};
// Rotate, zoom, pan in that order (indexes 0, 1, 2 hold actions 145, 144, 146). Any
// active action sets *consumed; only rotate turns the yaw. 1, or 0 with 22 for null
// records and 5 for a failed evaluation of an active action (the actions before it stand).
int charselect_camera_step(const CharSelectCameraAction actions[3], float* yaw, int32_t* consumed, uint32_t* err);

// Widens bytes as signed values to 16-bit characters. The length written, 0 for null
// text; -1 (nothing written) for a text of more than 510 bytes.
int32_t charselect_widen_text(const char* text, uint16_t* out, uint32_t capacity);

// The pad mask of a player's screen: every pad for player 0, the pads player 0 does not
// hold for player 1. 1, or 0 with 22 for a player of 2 or more.
int charselect_pad_mask(uint32_t player, uint8_t player0_mask, uint8_t* mask, uint32_t* err);

// ---- the screen ------------------------------------------------------------------------------

#include "ui/core/ui_manager.h"

struct FrontEndProcess;
struct UiPage;

struct CharSelectScreen {
  UiScreen base;
  FrontEndProcess* process;
  UiPage* page;  // "08sel_char"
  uint8_t player;
  uint8_t pose_reset;
  uint8_t preview_active;
  float yaw;
  int32_t activation;  // 0..3
  uint32_t error;      // the first activation failure
};

// Into the process's character select slot: 22 for a missing slot, process, manager,
// services, missing-controller index or routing record, or a player of 2 or more; 16 for
// a screen left in the slot that is no longer linked (a linked one is replaced); 1 off the
// owner thread; 12.
int charselect_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t* err);
UiScreen* charselect_as_screen(UiScreen* const* slot);
// 1 freed (or nothing to free); 0 with 22 for a null slot, 1 off the owner thread, 16
// while still linked.
int charselect_destroy(UiScreen** slot, uint32_t* err);
const ScreenHandlerTable* charselect_handlers(void);
// The attributes of a rider shown on the screen's page: 22 for a rider above 9, no page,
// bars or labels of the wrong class, no overall label or bar; 5 for a text that fails.
int charselect_show_attributes(CharSelectScreen* screen, uint32_t rider, uint32_t* err);
