// The front end's input routing record (each player slot's pad mask, the return screen of
// the save screens, and the manager's page-event fallback), the always-on side screen and
// the transition screen with its "transition" and "whitefade" pages.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"

struct UiSoundEvents;

struct FeInputRouting {
  const UiEventSinkOps* fallback;  // first: the manager holds the record as its event sink
  UiScreen* transition;            // null when its allocation failed
  uint8_t pad_masks[4];
  int32_t return_screen;
  int32_t return_flag;
  uint32_t play_step;  // the transition's step counter between plays
};

struct FeTransitionScreen {
  UiScreen base;
  UiPage* transition;
  UiPage* whitefade;
};

// The layout of the side screen, known only by its hash.
enum : uint32_t { FE_SIDE_LAYOUT = 91065277u };

// 1, or 0 with 22 for a null record or a slot of 4 and more.
int fe_routing_set_pad_mask(FeInputRouting* routing, uint32_t player, uint8_t mask, uint32_t* err);
int fe_routing_get_pad_mask(const FeInputRouting* routing, uint32_t player, uint8_t* mask, uint32_t* err);
void ui_manager_set_routing(FeInputRouting* routing, UiManager* manager);
// 1 handled; 0 when the white fade's action cannot be queued. Only "whitefade" acts.
int fe_routing_page_event(FeInputRouting* routing, UiPage* page, uint32_t event);
// The record with its fallback table and no screen (what a failed allocation leaves).
void fe_routing_init(FeInputRouting* routing, UiScreen* transition);

// 0; 1 for a null screen or resources, a screen without manager, on a retire list or
// released; the page load's result; 2 when its first action cannot be queued. With append
// the screen joins the end of the side list (flags 0x20 and 0x40).
int fe_side_screen_open(UiScreen* screen, const float resources[3]);
int fe_side_screen_load(UiScreen* screen, const float resources[3], int append);

// The transition screen over an allocation that may have failed (screen null): the
// routing record then keeps no screen and transitions are skipped. destroy_record's first
// field is the destroy callback. 0, 1 on a null argument, or a page load's result.
int fe_transition_init(FeInputRouting* routing, FeTransitionScreen* screen, UiManager* manager,
                       void* destroy_record, UiScreen** out, const float resources[3]);
int fe_transition_create(FeInputRouting* routing, UiManager* manager, void* destroy_record, UiScreen** out,
                         const float resources[3]);
// Resumable from *step: 1 when done, 0 with *err (22 for a missing screen or step, or a
// step past the last). Without audio the transition's sound is left to the caller.
int fe_transition_play_step(UiScreen* screen, UiSoundEvents* audio, uint32_t* step, uint32_t* err);
int fe_whitefade_play_step(UiScreen* screen, uint32_t* step, uint32_t* err);
const ScreenHandlerTable* fe_transition_handlers(void);
