// What the peak map, rules and stakes screens share inside the library: element look-ups
// by name, named page actions, the latch into the manager and the draw with the
// connect-controller message.
#pragma once

#include <stdint.h>

#include "frontend/core/fe_screen_base.h"
#include "frontend/core/fe_title.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"

struct FrontEndProcess;
struct GameDataService;

namespace femap {

int fail(uint32_t* err, uint32_t e);
void latch(UiManager* manager, uint32_t e);
UiElement* find(UiPage* page, const char* name);
// Over every page of the screen.
UiElement* find_any(UiScreen* screen, const char* name);
void show(UiPage* page, const char* name, int on);
void set_no_input(UiElement* element, int on);
// A named page action queued: 1; a missing action is skipped (1) unless required (22); 12
// when it cannot be queued.
int queue_action(UiPage* page, const char* name, int keep, int required, uint32_t* err);
int32_t* missing_index(FrontEndProcess* process);
GameDataService* data_of(FrontEndProcess* process);
// The event set-up's mode (2: a two-player session); 1, or 0 with the game data's error.
int session_type(FrontEndProcess* process, uint32_t* type, uint32_t* err);
using festeps::draw_with_notice;
using festeps::load_page;
using festeps::open_next;
using festeps::queue_opening;

using festeps::accept_child;
using festeps::close_nothing;
using festeps::done_zero;
using festeps::hide_zero;
using festeps::page_event_zero;

}  // namespace femap
