// The rider profile: the chosen rider's biography in four sections picked from a list box
// (DNA, favourites, questions and answers as grids of localized lines, the full biography
// as a self-scrolling list). It only reads the profile.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"

struct FrontEndProcess;
struct ProfileState;
struct UiPage;

enum : uint32_t { RIDER_PROFILE_SECTIONS = 4, RIDER_PROFILE_LIST_ENTRIES = 4 };

struct RiderProfileScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  ProfileState* profile;
  UiScreen* next;
  int32_t rider;
  uint8_t player;
  uint8_t section;  // 0 DNA, 1 favourites, 2 questions, 3 biography
  uint32_t entries_added;
  uint32_t navigation_step;
  uint32_t error;  // latched
  uint32_t activate_step;
};

// Per rider: the code name naming its picture elements and the suffix of its text keys.
const char* rider_profile_code_name(uint32_t rider);
const char* rider_profile_text_suffix(uint32_t rider);

int rider_profile_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t* err);
UiScreen* rider_profile_as_screen(UiScreen* const* slot);
int rider_profile_destroy(void* anchor, UiScreen* screen);
const ScreenHandlerTable* rider_profile_handlers(void);
// 1, or 0 with *err: 22 bad rider, section or element, 120 a rider without a name, 132 a
// key past its buffer.
int rider_profile_show_section(RiderProfileScreen* screen, uint32_t* err);
