// The career lodge between events: the lodge menu (resume, shops, attributes, rider
// details, radio, save, quit) with its save and quit prompts, the career rider details, the
// attribute shop and the career statistics. Each is a front-end screen made into the
// process's slot for its kind; the switchboard leads from one to the next. Engine thread
// only; factories and handlers return 1, or 0 with the code in *err.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"

struct BuyPopup;
struct CareerBlock;
struct FrontEndProcess;
struct OnScreenKeyboard;
struct PopupBox;
struct UiElement;
struct UiPage;

// ---- what the lodge's screens share ----------------------------------------------------------

// The pad mask of local player 0's port (0 without a port): 1, or 0 with the error.
int lodge_player0_pad_mask(FrontEndProcess* process, uint8_t* mask, uint32_t* err);

// ---- the lodge menu ("28lodge", ScreenId 39) -------------------------------------------------

enum : int32_t {
  LODGE_PROMPT_NONE = 18,
  LODGE_PROMPT_SAVE = 16,
  LODGE_PROMPT_QUIT = 6,
  LODGE_PROMPT_SAVE_BEFORE_QUIT = 17,
};

struct LodgeScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  UiScreen* next;         // made for the chosen option until it is opened
  PopupBox* prompt;       // the save-progress and quit prompts
  PopupBox* quit_prompt;  // the save-before-quit prompt
  UiScreen* save_screen;  // the profile screen while the lodge holds it
  int32_t activation;     // 0 load, 1 intro action, 2 finish, 3 done
  int32_t option_phase;   // 0 idle, 1 transition, 2 next made, 3 opened
  int32_t prompt_kind;
  uint32_t continue_step;  // the career-continue sequence's stage
  uint8_t leaving;         // the player committed to leave: no more prompts
  int32_t answered_yes;
  uint32_t error;  // latched by the activation
};

int lodge_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* lodge_as_screen(UiScreen* const* slot);
int lodge_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* lodge_handlers(void);
// The value of a lodge element by its name, or -1.
int32_t lodge_item_value(const UiElement* element);
// The title key of a career location: 17..18 peak 1, 19..20 peak 2, else peak 3.
const char* lodge_title_key(int32_t location);
// Element event 5 on an item of value v.
int lodge_accept(LodgeScreen* lodge, int32_t value, uint32_t* err);

// ---- the career rider details ("155rider_details_conquer", ScreenId 40) --------------------

// The outfit screen the rider details open for the career rider. The outfit screen's kind
// sits beside the character select; until it is given here these answer 129.
struct LodgeOutfitOps {
  int (*create)(UiScreen** slot, FrontEndProcess* process, UiScreen* parent, uint32_t player, uint32_t rider,
                uint32_t* err);
  int (*destroy)(UiScreen** slot, uint32_t* err);
  // 1 with *chosen (0 none, 1 an outfit in *outfit); 0 with the error.
  int (*result)(UiScreen* screen, int32_t* chosen, int32_t* outfit, uint32_t* err);
};
const LodgeOutfitOps* lodge_outfit_ops_unbuilt(void);
const LodgeOutfitOps* lodge_outfit_ops(void);
// Null restores the unbuilt entries; returns the previous table.
const LodgeOutfitOps* lodge_outfit_ops_install(const LodgeOutfitOps* ops);

struct RiderDetailsScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  OnScreenKeyboard* keyboard;
  UiScreen* outfit;
  UiScreen* next;
  int32_t activation;
  int32_t has_unlocks;
  int32_t option_phase;
  int32_t rider;
  uint32_t error;
};

int riderdetails_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* riderdetails_as_screen(UiScreen* const* slot);
int riderdetails_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* riderdetails_handlers(void);
int32_t riderdetails_item_value(const UiElement* element);

// ---- buy attributes ("33buyattribs", ScreenId 41) --------------------------------------------

enum : uint32_t {
  ATTRIBUTE_COUNT = 7,
  ATTRIBUTE_LEVELS = 12,
  ATTRIBUTE_MAX = 55,
};

// The stored byte shown as display attribute i, and the price of one point at a level
// (0..11): the game data's own tables.
uint32_t attribute_order(uint32_t display);
int32_t attribute_cost(uint32_t level);

// The record is the game data's 23-word purchase record (STAT_PURCHASE_*).
int attribute_next_cost(const int32_t* record, uint32_t attribute, int32_t* cost, uint32_t* err);
// result: 1 changed, 0 not possible, -1 the next level is reached.
int attribute_purchase_adjust(int32_t* record, uint32_t attribute, int32_t direction, int32_t* result,
                              uint32_t* err);

struct BuyAttribsScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  UiElement* menu;  // "AttribMenu"
  int32_t record[23];
  BuyPopup* popup;
  UiScreen* next;
  uint32_t activate_step;
  uint32_t handover_step;
  uint32_t purchase_step;
  uint32_t error;
};

int buyattribs_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* buyattribs_as_screen(UiScreen* const* slot);
int buyattribs_destroy(UiScreen** slot, uint32_t* err);
int buyattribs_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* buyattribs_handlers(void);
// The labels and bars of every attribute, the total cost and the money.
int buyattribs_refresh(BuyAttribsScreen* screen, uint32_t* err);
// One add (+1) or remove (-1) on the attribute under the cursor, with its sound.
int buyattribs_adjust(BuyAttribsScreen* screen, int32_t direction, uint32_t* err);

// ---- career statistics ("35car_stat", ScreenId 42) --------------------------------------------

enum : uint32_t {
  CARSTATS_PAGES = 4,
  CARSTATS_HIGHLIGHTS = 24,
  CARSTATS_HIGHLIGHT_ROWS = 3,
  CARSTATS_EVENT_ROWS = 5,
  CARSTATS_TRICK_NAME_BYTES = 100,
  CARSTATS_COURSE_NAME_BYTES = 32,
};

struct CareerStats {
  int32_t page;
  int32_t highlight_offset;
  int32_t race_offset;
  int32_t freestyle_offset;
  int32_t race_rows;
  int32_t race_platinum;
  int32_t freestyle_rows;
  int32_t freestyle_platinum;
  int32_t race_mask;
  int32_t freestyle_mask;
};

// Rows by the flags block's peak flags and the platinum medals of the results block.
int carstats_compute(CareerStats* stats, const CareerBlock* flags_block, CareerBlock* results_block);
// The target of an event of a course 0..16 from the 20-entry target table: -1 for kinds
// 6..11 and for other kinds of courses 14..16 than 4 and 5; 22 for a course above 16.
int event_target_value(const int16_t* targets, uint32_t course, uint32_t kind, int32_t* out);

struct CareerStatsScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  UiScreen* next;
  CareerStats stats;
  CareerBlock* flags_block;
  CareerBlock* results_block;
  CareerBlock* stats_block;
  uint32_t activate_step;
  uint32_t handover_step;
  uint32_t error;
};

int carstats_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* carstats_as_screen(UiScreen* const* slot);
int carstats_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* carstats_handlers(void);
// The dummy menus, the page's content and the page groups of the current page.
int carstats_show_page(CareerStatsScreen* screen, uint32_t* err);
int carstats_fill_page(CareerStatsScreen* screen, uint32_t* err);
