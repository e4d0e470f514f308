// The audio menu (what the music plays in a run) and the radio song list (the player's own
// playlist and the songs bought for it): one screen type with two handler tables, opened
// in the front end on the front-end manager.
#pragma once

#include <stdint.h>

#include "frontend/lodge/shop_rules.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"

struct BuyPopup;
struct FrontEndProcess;
struct UiPage;

struct AudioScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  UiScreen* next;         // the screen opened from here
  UiScreen* radio_slot;   // the song list the audio menu made
  BuyPopup* popup;
  RadioList list;
  AudioModeApply apply;
  UiElement* boxes[RADIO_ROWS];
  UiElement* rows[RADIO_ROWS];
  UiElement* menu;
  const char* icons[RADIO_ROWS];  // the image each box or row icon was given
  uint32_t top;
  uint32_t pending_song;
  uint32_t mode;  // the play kind keying the career block
  int32_t activate_step;
  int32_t leave_step;
  int32_t back_step;
  int32_t purchase_step;
  uint32_t error;
  uint8_t radio;
  uint8_t custom_exists;
  uint8_t shown;
};

// Song-list refresh parts.
enum : uint32_t {
  RADIO_PART_ROWS = 0x01,
  RADIO_PART_ICONS = 0x02,
  RADIO_PART_ARROWS = 0x04,
  RADIO_PART_COUNT = 0x08,
  RADIO_PART_DETAILS = 0x10,
  RADIO_PART_PLAYING = 0x20,
  RADIO_PART_HELP = 0x40,
  RADIO_PART_BUTTONS = 0x80,
};

// The front-end opening: 1 with the screen in the slot; 0 with *err: 22 for a bad slot,
// process, player or missing music and game data, or a song count above 64 or past the
// song table; 129 while a run exists; 12 without memory.
int audio_screen_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t radio,
                        uint32_t purchases, uint32_t* err);
UiScreen* audiomenu_as_screen(UiScreen* const* slot);
AudioScreen* audio_screen_of(UiScreen* screen);
// An empty holder is done; 16 while linked or while the popup cannot close yet.
int audio_screen_destroy(UiScreen** holder, uint32_t* err);
int audio_apply_mode(AudioScreen* screen, int32_t mode, uint32_t* err);
int audio_open_radio(AudioScreen* screen, uint32_t* err);
int radio_refresh(AudioScreen* screen, uint32_t song, uint32_t parts, uint32_t* err);
const ScreenHandlerTable* audio_menu_handlers(void);
const ScreenHandlerTable* radio_list_handlers(void);
