// What every front-end screen shares: the factory's slot rule, the page activation with
// its latched error, the remembered menu cursor on enter and close, leaving through the
// page's "TransitionOut" action, and the destroy that clears the process slot only while
// it still names the screen. Engine thread only.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"

struct FeInputRouting;
struct FrontEndProcess;
struct GameDataService;
struct UiMenu;

// The resumable activation of a screen with one layout page.
enum : int32_t { FE_ACTIVATE_LOAD = 0, FE_ACTIVATE_START = 1, FE_ACTIVATE_SETUP = 2 };
struct FeActivation {
  int32_t state;
  uint32_t error;  // the first failure, returned by every later call
};

// The factory's refusals: 22 for a missing slot, process, manager or services, and for a
// slot still holding a screen that is on no list (a linked one may be replaced: it
// clears the slot on its destroy only while the slot still names it). 1 when the factory
// may go on.
int fe_screen_slot_check(UiScreen* const* slot, const FrontEndProcess* process, uint32_t* err);

// A zeroed screen's base for the process's manager: ui_screen_init, the identity, the
// kind's table, player slot 255 and the shell's destroy hook number hook. The missing-
// controller index of the shell goes back to -1.
void fe_screen_setup(UiScreen* screen, FrontEndProcess* process, uint32_t identity, const ScreenHandlerTable* table,
                     uint32_t hook);

// State 0 loads the layout, state 1 queues its opening action; the call returns 1 once
// the state has reached FE_ACTIVATE_SETUP (the screen's own set-up follows), else 0 with
// *err latched: the manager's error, or 12 when the load ran out of memory, else 129; 12
// when the action cannot be queued.
int fe_screen_activate_page(UiScreen* screen, FeActivation* activation, UiPage** page, uint32_t layout,
                            uint32_t* err);

// "Menu" on the page: its cursor from the remembered byte, then the page made active; 22
// for a "Menu" that is not a menu or a missing page.
int fe_screen_enter(UiScreen* screen, UiPage* page, const uint8_t* cursor, uint32_t* err);
// The cursor of "Menu" into the remembered byte; a "Menu" of another class latches 22 in
// the manager.
void fe_screen_close_store(UiScreen* screen, UiPage* page, uint8_t* cursor);
// The retire flag and the page's "TransitionOut" action (kept playing): 1; 12 when it
// cannot be queued; a page without it leaves the screen running (1).
int fe_screen_leave(UiScreen* screen, UiPage* page, uint32_t* err);
// The menu "Menu" of the page, or null (also for an element of another class).
UiMenu* fe_screen_menu(UiPage* page, int* other_class);

// The plain steps many screens' tables share: show and hide steps done at once (one) or
// still waiting (zero), a close that keeps nothing, a child event taken without more and
// layout events answered 0.
namespace festeps {
// The layout's page by name: the manager's latched error, 12 without memory, else 5.
int load_page(UiScreen* screen, UiPage** page, const char* layout, uint32_t* err);
// The page's opening action queued: 12 when it cannot be.
int queue_opening(UiPage* page, uint32_t* err);
// The next screen opened in this one's place: the manager's latched error, else 22.
int open_next(UiScreen* screen, UiScreen* next, uint32_t* err);
int done_zero(UiScreen*, int, int* done, uint32_t* err);
int done_one(UiScreen*, int, int* done, uint32_t* err);
int hide_zero(UiScreen*, int* done, uint32_t* err);
int hide_one(UiScreen*, int* done, uint32_t* err);
void close_nothing(UiScreen*, uint32_t);
int accept_child(UiScreen*, UiScreen*, uint32_t, uint32_t* err);
uint8_t page_event_zero(UiScreen*, UiPage*, uint32_t);
// A page's element by name (null without page or element), and its visibility set.
UiElement* find(UiPage* page, const char* name);
void show(UiPage* page, const char* name, int on);
// The process's game data and input routing, null while it has none.
GameDataService* data_of(FrontEndProcess* process);
FeInputRouting* routing_of(FrontEndProcess* process);
}  // namespace festeps

// Destroy callback body: 0 while the screen is still linked or retiring; else detached,
// the slot cleared when it still names the screen, freed, 1.
int fe_screen_destroy(UiScreen* screen, UiScreen** slot);

