// The front-end peak map screen (ScreenId 19, pages "Map" and "femap_template"): where a
// player picks a peak, a goal kind and an event before a race. It hosts one peak map view
// and one hold on a map picture slot and hands nearly all of its work to the view's
// operations. Engine thread only; 1 done, 0 with the code in *err.
#pragma once

#include <stdint.h>

#include "frontend/map/peakmap_view.h"
#include "ui/core/ui_manager.h"

struct FrontEndProcess;
struct MapGraphics;
struct UiScreen;
struct UiSoundEvents;

struct PeakMapScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  PeakMapView view;  // its first two fields are the pages
  MapGfxView gfx_view;
  UiScreen* child;  // the next screen made by navigation
  uint32_t item_step;
  uint32_t fade_step;
  uint32_t picture_attached;
  uint32_t activate_step;
  uint32_t release_step;
  uint32_t enter_step;
  uint8_t player_slot;  // 0..3, or 255 for both players of a multiplayer session
};

// player_slot 0..3 or 255.
int peakmap_create(UiScreen** slot, FrontEndProcess* process, MapGraphics* gfx, uint8_t player_slot, uint32_t* err);
UiScreen* peakmap_as_screen(UiScreen* screen);
int peakmap_destroy_callback(void* user, UiScreen* screen);
// 16 while linked or while a made but unopened child cannot be released.
int peakmap_destroy(UiScreen** slot, uint32_t* err);
PeakMapScreen* peakmap_screen_of(UiScreen* screen);

// What the map asks of the front-end audio around it: the pending request dropped on enter
// (22 unlinked, 16 while the audio stops or is suspended), and an idle check at release
// (129 while a suspend or release has a requester).
int ui_sound_events_clear_request(UiSoundEvents* events, uint32_t* err);
int ui_sound_events_check_idle(UiSoundEvents* events, uint32_t* err);
