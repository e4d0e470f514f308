// What the lodge's screens share inside the library: element look-ups by name, labels,
// page actions, sounds, the page load and the small handlers several tables hold.
#pragma once

#include <stdint.h>

#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/core/fe_title.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"

struct FeInputRouting;
struct FrontEndProcess;
struct GameDataService;
struct UiSoundEvents;

namespace lodgeu {

int fail(uint32_t* err, uint32_t e);
void latch(UiManager* manager, uint32_t e);
UiElement* find(UiPage* page, const char* name);
void show(UiPage* page, const char* name, int on);
void set_no_input(UiElement* element, int on);
// A named page action queued: 1; a missing one is skipped; 12 when it cannot be queued.
int queue_action(UiPage* page, const char* name, uint32_t* err);
GameDataService* data_of(FrontEndProcess* process);
FeInputRouting* routing_of(FrontEndProcess* process);
UiSoundEvents* audio_of(FrontEndProcess* process);
// The manager's UI sound callback: 129 without one, else its error (5 when none).
int play_sound(UiScreen* screen, uint32_t sound, uint32_t* err);
// The remembered cursor byte of a ScreenId, or null.
uint8_t* cursor_of(FrontEndProcess* process, uint32_t id);
using festeps::load_page;
using festeps::queue_opening;
// The first two activation steps every lodge screen takes: at step first the layout's page,
// at first + 1 its opening action. Each step done is passed; a failed one stays to be retried.
template <class Step>
int open_page(UiScreen* screen, UiPage** page, Step* step, int first, const char* layout, uint32_t* err) {
  if (*step == (Step)first) {
    if (!load_page(screen, page, layout, err)) return 0;
    *step = (Step)(first + 1);
  }
  if (*step == (Step)(first + 1)) {
    if (!queue_opening(*page, err)) return 0;
    *step = (Step)(first + 2);
  }
  return 1;
}
using festeps::open_next;
// Entry with the cursor the screen remembers under id: 22 without the screen's state.
template <class Screen>
int enter_remembered(UiScreen* screen, Screen* state, uint32_t id, uint32_t* err) {
  if (err) *err = 0;
  if (!state) return fail(err, 22);
  return fe_screen_enter(screen, state->page, cursor_of(state->process, id), err);
}
// Entry that only makes the loaded page active: 22 without the state or its page.
template <class Screen>
int enter_page(Screen* state, uint32_t* err) {
  if (err) *err = 0;
  if (!state || !state->page) return fail(err, 22);
  uint32_t e = 0;
  if (!ui_page_set_active(state->page, 1, &e)) return fail(err, e ? e : 5u);
  return 1;
}
// The pages freed, then the state back to a fresh load at step 0 (when it is the screen's).
template <class Screen, class Step>
int release_page(UiScreen* screen, Screen* (*state_of)(UiScreen*), Step Screen::*step, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(screen);
  if (Screen* state = state_of(screen)) {
    state->page = nullptr;
    state->*step = 0;
  }
  return 1;
}
// The player 0 input update, for a state that may be missing.
template <class Screen>
int player_input(UiInputContext* input, UiScreen* screen, Screen* state) {
  return fe_player_input_update(input, screen, state ? state->process : nullptr, 0);
}
// The cursor kept under id on close; nothing without the screen's state.
template <class Screen>
void close_store_remembered(UiScreen* screen, Screen* state, uint32_t id) {
  if (state) fe_screen_close_store(screen, state->page, cursor_of(state->process, id));
}
using festeps::draw_with_notice;
// The same for a screen state that may be missing.
template <class Screen>
void draw_page(UiScreen* screen, Screen* state, void* context, void* argument) {
  draw_with_notice(screen, state ? state->process : nullptr, context, argument);
}
// A plain text into a label: a missing element is skipped; 22 for another class or no
// text style; 132 for limit bytes and more; bytes widened without sign, the key cleared.
int set_label(UiPage* page, const char* name, const char* text, uint32_t limit, uint32_t* err);
// A text key into a label (22 for another class when required; a missing one skipped).
int set_label_key(UiElement* element, const char* key, uint32_t* err);
int play_theme(FrontEndProcess* process, int32_t theme, uint32_t* err);

using festeps::close_nothing;
using festeps::done_one;
using festeps::done_zero;
using festeps::hide_one;
using festeps::hide_zero;
using festeps::page_event_zero;

// A lodge screen's handler table with its own six steps; the show and hide steps finish at
// once and layout events answer 0 unless the screen sets its own.
ScreenHandlerTable page_table(int (*activate)(UiScreen*, uint32_t*), int (*enter)(UiScreen*, uint32_t, uint32_t*),
                              void (*close)(UiScreen*, uint32_t), int (*release)(UiScreen*, uint32_t*),
                              int (*input_update)(UiInputContext*, UiScreen*),
                              void (*draw)(UiScreen*, void*, void*));

}  // namespace lodgeu
