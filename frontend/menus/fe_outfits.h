// The outfit list of a rider: the default look first, then each outfit the career owns
// among the reward records of the outfit category, in table order.
#pragma once

#include <stdint.h>

enum : uint32_t {
  OUTFIT_MAX_ENTRIES = 30,
  OUTFIT_FIRST_ID = 10,
  OUTFIT_LAST_ID = 29,
  OUTFIT_OWNED_BIT_BASE = 302,  // the owned bit of outfit c is c + 302 (312 for the first)
  OUTFIT_VISIBLE = 6,           // pictures on the screen at once
};

// The picture of each rider's default look and the riders' code names, by rider index.
extern const char* const kOutfitRiderFaces[10];
extern const char* const kOutfitRiderCodes[10];

struct OutfitRecord {
  uint32_t value;     // bits 24..31: the outfit id
  const char* text0;  // the entry's name
  const char* text1;  // the entry's picture name
};

struct OutfitList {
  uint32_t image_hash[OUTFIT_MAX_ENTRIES];
  const char* name[OUTFIT_MAX_ENTRIES];
  int32_t outfit[OUTFIT_MAX_ENTRIES];
  uint32_t count;
};

// 1 with the list; 0 with 22 for a rider above 9, a missing rider name or list, more than
// 30 entries or an owned record without its two texts; 129 for an outfit id outside
// 10..29 (checked for every record, owned or not). owned holds owned_bits bits, low bit
// first; a bit past the array counts as not owned.
int outfit_list_build(uint32_t rider, const char* rider_name, const OutfitRecord* records, uint32_t record_count,
                      const uint8_t* owned, uint32_t owned_bits, OutfitList* list, uint32_t* err);

// What the screen shows for a list: scrolling above 5 entries, arrows from 7, pictures
// past the count hidden and disabled.
struct OutfitLayout {
  int32_t scrolls;
  int32_t arrows;
  int32_t picture_shown[OUTFIT_VISIBLE];
};
void outfit_layout(uint32_t count, OutfitLayout* layout);

// The picture of entry k: 1, or 0 with 34 past the count (22 for null records).
int outfit_picture(const OutfitList* list, uint32_t entry, uint32_t* image_hash, uint32_t* err);

// ---- the screen ------------------------------------------------------------------------------

#include "frontend/core/fe_screen_base.h"

struct FrontEndProcess;

enum : uint32_t { OUTFIT_PICTURE_FOCUSED_W = 130, OUTFIT_PICTURE_FOCUSED_H = 166 };

// A child of the rider details: ScreenId 10 until its page is loaded, then the layout's
// hash. Its result is read by the parent when it closes.
struct CheatCharScreen {
  UiScreen base;
  UiScreen** owner;  // the parent's slot
  FrontEndProcess* process;
  UiPage* page;  // "131cheat_char"
  UiElement* list_menu;  // "6pics"
  UiElement* pictures[OUTFIT_VISIBLE];
  UiElement* name_label;
  UiElement* arrows[2];
  OutfitList list;
  int32_t player;
  FeActivation activation;
  int32_t chosen;
  int32_t chosen_outfit;
};

// 1 with the screen in the slot; 0 with 22 (missing or occupied slot, process, manager,
// routing record or missing-controller index, no parent, rider above 9, player 2 or more,
// a list of more than 30 entries, an owned record without texts, no rider name), 1 off the
// owner thread, 12, the game data's errors, 129 for an outfit id outside 10..29.
int cheatchar_create(UiScreen** slot, FrontEndProcess* process, UiScreen* parent, uint32_t player, uint32_t rider,
                     uint32_t* err);
UiScreen* cheatchar_as_screen(UiScreen* const* slot);
// The chosen flag and outfit: 1, 0 for missing arguments.
int cheatchar_result(const UiScreen* screen, int32_t* chosen, int32_t* outfit);
// 1 freed (or nothing to free); 0 with 22 for a null slot, 1 off the owner thread, 16
// while still linked.
int cheatchar_destroy(UiScreen** slot, uint32_t* err);
int cheatchar_destroy_callback(void* data, UiScreen* screen);
const ScreenHandlerTable* cheatchar_handlers(void);
// Picture slot k shows entry `entry`: 34 past the count, 22 for a picture that is no image
// or without the manager's image set; an empty slot shows nothing.
int cheatchar_show_picture(CheatCharScreen* screen, uint32_t k, uint32_t entry, uint32_t* err);
int cheatchar_menu_scroll(UiScreen* screen, void* menu, uint32_t kind, int32_t index, uint32_t* out, uint32_t* err);
int cheatchar_menu_event(UiScreen* screen, void* element, uint32_t kind, uint32_t* err);
