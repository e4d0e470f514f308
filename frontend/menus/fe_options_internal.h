// What the options screens share inside the library: the page and element helpers and the
// small handlers that several tables hold.
#pragma once

#include <stdint.h>

#include "frontend/menus/fe_options.h"

struct GameDataService;

namespace feopt {

int fail(uint32_t* err, uint32_t e);
UiElement* find(UiPage* page, const char* name);
void show(UiPage* page, const char* name, int on);
// The label's text key, shown again from the key; 1 when the label is absent, 22 for
// another class.
int set_label_key(UiPage* page, const char* name, const char* key, uint32_t* err);
GameOptions* options_of(FrontEndProcess* process, uint32_t* err);
GameDataService* data_of(FrontEndProcess* process);
void set_changed(FrontEndProcess* process, uint32_t which, uint8_t value);
int play_sound(UiScreen* screen, uint32_t sound, uint32_t* err);
using festeps::open_next;
// Load and the opening action: the manager's error, 12 without memory, else missing.
int page_load(UiScreen* screen, UiPage** page, const char* layout, uint32_t missing, uint32_t* err);
int activate_page(UiScreen* screen, FeActivation* activation, UiPage** page, const char* layout, uint32_t* err);
int page_enter(UiScreen* screen, UiPage* page, uint32_t* err);

using festeps::accept_child;
using festeps::close_nothing;
using festeps::done_zero;
using festeps::hide_one;
using festeps::hide_zero;
using festeps::page_event_zero;
inline constexpr auto& show_one = festeps::done_one;
int feedback_both(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err);
int choice_feedback(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t* err);
int toggle_by_value(UiScreen*, void*, int32_t value, uint32_t* flags, uint32_t* err);
int element_none(UiScreen*, void*, uint32_t, uint32_t* err);
int query_all(UiScreen*, void*, uint32_t, int32_t, uint32_t* flags, uint32_t* err);

}  // namespace feopt
