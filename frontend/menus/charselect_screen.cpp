/*
 * Lets one player choose a rider from a menu of ten, with attribute bars and a preview. Focusing a
 * row shows that rider's attributes and stores the choice in the game data; confirming it limits
 * the player's pad mask to one pad and opens the next screen. Activation loads the page and places
 * the camera, entering puts the cursor on the stored rider, and each input update poses the
 * preview with the yaw that camera input changes. A path that opens another screen ends in
 * hand_over, which hides the rider and stops the preview. Menu positions and rider numbers differ.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "files/gamedata/trick_slots.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/menus/fe_charselect.h"
#include "frontend/menus/fe_options_internal.h"
#include "frontend/menus/fe_rider_screens.h"
#include "frontend/scene/fe_rider_stage.h"
#include "frontend/saves/memcard_screens.h"
#include "game/rider/input/input_action.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_parts.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

CharSelectScreen* of(UiScreen* s);

GameDataService* data_of(FrontEndProcess* p) { return fe_rider_data(p); }

FeInputRouting* routing_of(FrontEndProcess* p) { return fe_rider_routing(p); }

UiElement* find(UiPage* page, const char* name) { return fe_rider_find(page, name); }

// The position of a rider item "0".."9", -1 for any other element.
int32_t item_position(const UiElement* e) {
  if (!e) return -1;
  // Row names are single digits compared by hash, and the digit is a menu position: row "7" gives
  // 7, which RIDER_MENU_ORDER maps to rider 3.
  for (uint32_t f = 0; f < CHARSELECT_RIDERS; ++f) {
    const char name[2] = {(char)('0' + f), 0};
    if (e->identifier == name_hash(name)) return (int32_t)f;
  }
  return -1;
}

// Used where a handler has no err argument. The first error stays, and a code of 0 becomes 5 so
// that the failure still shows.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5u;
}

int set_bar(UiElement* e, int32_t value, uint32_t* err) {
  if (!e || !ui_is_meter(e)) return fail(err, 22);
  UiMeter* m = reinterpret_cast<UiMeter*>(e);
  m->maximum = CHARSELECT_BAR_MAXIMUM;
  ui_meter_set_value(m, value);
  return 1;
}

// The rider and pad chosen so far go into the session's player record at once.
int store_choice(CharSelectScreen* cs, uint32_t rider, uint32_t pad, uint32_t* err) {
  GameDataService* data = data_of(cs->process);
  if (!data) return fail(err, 22);
  int ge = 0;
  // A focus with no pad behind it (the cursor placed on entry) keeps the player's port.
  int32_t port = (int32_t)pad;
  // Pads 0 to 3 are stored as the port directly; a higher number makes the call read the port
  // already recorded and write it back, so the port stays as it was.
  if (pad > 3 && !game_data_get_player_port(data, cs->player, &port, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  if (!game_data_set_player_selection(data, cs->player, port, (int32_t)rider, 0, &ge))
    return fail(err, ge ? (uint32_t)ge : 5u);
  return 1;
}

using festeps::open_next;

// The screen leaves its rider: the scene hidden, the preview no longer posed.
void hand_over(CharSelectScreen* cs) {
  fe_rider_show(cs->process, cs->player, 0);
  cs->preview_active = 0;
}

// The player's preview posed for this frame (nothing without the rider stage).
int preview_update(CharSelectScreen* cs, uint32_t* err) {
  if (err) *err = 0;
  FeRiderStage* stage = fe_rider_stage(cs->process);
  // No stage is a success, so the screen still updates without a rider scene.
  if (!stage) return 1;
  CharSelectPreview preview = {fe_rider_scene(cs->process, cs->player), cs->yaw, cs->preview_active, cs->pose_reset,
                               stage->animation_set, stage->animation_bank};
  const int ok = charselect_preview_update(&preview, stage->view, err);
  // Copied back whatever the outcome, so a reset that the update has carried out is not asked for
  // again next time.
  cs->pose_reset = preview.pose_reset_pending;
  return ok;
}

int cs_activate(UiScreen* s, uint32_t* err) {
  CharSelectScreen* cs = of(s);
  if (err) *err = 0;
  if (!cs) return fail(err, 22);
  // A failed page load is kept in cs->error and returned by each later call until cs_release
  // clears it, so the load is not tried again before then.
  if (cs->error) return fail(err, cs->error);
  if (!fe_rider_on_owner(cs->process)) return fail(err, 1);
  if (cs->activation < 3) {
    FeActivation a = {cs->activation < 2 ? cs->activation : FE_ACTIVATE_SETUP, 0};
    if (cs->activation < 2 && !fe_screen_activate_page(s, &a, &cs->page, name_hash("08sel_char"), err)) {
      cs->error = err && *err ? *err : 5u;
      return 0;
    }
    if (!fe_rider_place_camera(cs->process, err)) return 0;
    fe_rider_show(cs->process, cs->player, 0);
    cs->preview_active = 1;
    cs->yaw = 0.0f;
    cs->activation = 3;
  }
  return 1;
}

int zero_step(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

int cs_show(UiScreen* s, int first, int* done, uint32_t* err) {
  CharSelectScreen* cs = of(s);
  if (done) *done = 0;
  if (err) *err = 0;
  // Works on the first step only; later steps return at once with done still 0.
  if (!cs || !first) return 1;
  GameDataService* data = data_of(cs->process);
  int32_t rider = -1;
  int ge = 0;
  if (!data || !game_data_get_player_character(data, cs->player, &rider, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  // A player with no rider in 0 to 9 is no error; the attributes are just left unfilled.
  if (rider < 0 || rider > 9) return 1;
  return charselect_show_attributes(cs, (uint32_t)rider, err);
}

int cs_release(UiScreen* s, uint32_t* err) {
  CharSelectScreen* cs = of(s);
  if (err) *err = 0;
  if (cs) {
    GameDataService* data = data_of(cs->process);
    int ge = 0;
    // This failure returns before the pages are freed, so the page pointer and activation still
    // match and the release can be called again.
    if (data && !game_data_ensure_loaded(data, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    if (fe_rider_session_mode(cs->process) != 0) fe_rider_show(cs->process, cs->player, 0);
  }
  ui_screen_free_pages(s);
  if (cs) {
    // The pages are gone, so the pointer must not outlive them, and activation 0 makes the next
    // cs_activate load the page anew.
    cs->page = nullptr;
    cs->activation = 0;
    cs->error = 0;
  }
  return 1;
}

// Opens the options menu over this screen, queued, as the other menus do.
int open_options(UiScreen* s, FrontEndProcess* p, uint32_t* err) {
  if (!optionsmenu_create(&p->options, p, 1, err)) return 0;
  UiScreen* o = optionsmenu_as_screen(p->options);
  if (!o) return fail(err, 22);
  ui_screen_set_phase(o, SCREEN_PHASE_QUEUED);
  if (ui_screen_open(s->manager, o, 0, 0) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
  return 1;
}

int store_port(CharSelectScreen* cs, uint32_t pad, uint32_t* err) {
  GameDataService* data = data_of(cs->process);
  int ge = 0;
  if (!data || !game_data_set_player_port(data, cs->player, (int32_t)pad, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  return 1;
}

// Event 1 shows a row and event 2 hides it again, 5 confirms, 6 navigates, 7 opens the options and
// 8 opens profile loading; others succeed without effect. Where another screen is opened,
// hand_over comes last, so a failure on the way leaves the preview active.
int cs_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  CharSelectScreen* cs = of(s);
  if (err) *err = 0;
  if (!cs) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  const int32_t position = item_position(e);
  const uint32_t pad = s->current_pad;
  FrontEndProcess* p = cs->process;
  if (event == 1 || event == 5) {
    uint8_t rider = 0;
    if (position < 0 || !charselect_rider_at((uint32_t)position, &rider, err)) return fail(err, 22);
    // Confirming needs a pad from 0 to 3, because 1u << pad below becomes the player's mask: pad 2
    // gives 0x04. Event 1 accepts a higher number, which store_choice handles.
    if (event == 5 && pad >= 4) return fail(err, 22);
    if (event == 1) {
      ui_element_set_visible(e, 1);
      if (!charselect_show_attributes(cs, rider, err)) return 0;
    } else {
      fe_rider_cue_chosen(p, cs->player);
    }
    if (!store_choice(cs, rider, pad, err)) return 0;
    if (event == 1) return 1;
    if (!fe_routing_set_pad_mask(routing_of(p), cs->player, (uint8_t)(1u << pad), err)) return 0;
    UiScreen* next = nullptr;
    // The menu position goes to fe_create_screen here, not the rider number.
    if (!fe_create_screen(p, s, (uint32_t)position, &next, err)) return 0;
    if (!open_next(s, next, err)) return 0;
    hand_over(cs);
    return 1;
  }
  if (event == 2) {
    if (position >= 0) ui_element_set_visible(e, 0);
    return 1;
  }
  if (event == 6) {
    UiScreen* next = nullptr;
    if (!fe_navigate(p, s, position < 0 ? 0u : (uint32_t)position, &next, err)) return 0;
    // No next screen is a success, and then this screen keeps its rider with no hand_over.
    if (!next) return 1;
    if (!open_next(s, next, err)) return 0;
    hand_over(cs);
    return 1;
  }
  if (event == 7) {
    if (pad > 3) return fail(err, 22);
    // The port is stored first, so it is already in the game data when the options screen opens.
    if (!store_port(cs, pad, err) || !open_options(s, p, err)) return 0;
    hand_over(cs);
    return 1;
  }
  if (event == 8) {
    if (pad > 3) return fail(err, 22);
    if (!store_port(cs, pad, err)) return 0;
    UiScreen** slot = &p->screens[FE_SCREEN_PROFILELOAD];
    if (!profile_screen_create_load(slot, p, (uint8_t)(1u << pad), err)) return 0;
    if (!open_next(s, profile_screen_as_screen(slot), err)) return 0;
    // The save screens come back here; the switchboard reads the process's copy.
    FeInputRouting* routing = routing_of(p);
    // Routing may be absent, but the process's own copy is written regardless; where both exist
    // they hold the same values.
    if (routing) {
      routing->return_screen = SCREEN_CHARSELECT;
      routing->return_flag = 1;
    }
    p->return_marker = SCREEN_CHARSELECT;
    p->return_flag = 1;
    hand_over(cs);
    return 1;
  }
  return 1;
}

// Rider rows get the name of the rider at that position, so row "0" shows rider 4. In session mode
// 2 the multi title is used and the plain one hidden; in other modes it is the reverse. Elements
// with other names are left alone.
int cs_element_setup(UiScreen* s, void* element, uint32_t* err) {
  CharSelectScreen* cs = of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!cs || !e) return fail(err, 22);
  const int32_t f = item_position(e);
  if (f >= 0) {
    ProfileState* profile = fe_rider_profile(cs->process, err);
    if (!profile) return 0;
    const char* name = profile_get_rider_name(profile, RIDER_MENU_ORDER[f], 0);
    if (!ui_is_label(e) || !name) return fail(err, 22);
    if (!fe_label_set_text_bytes(e, name, err)) return 0;
    // The menu shows the focused rider only.
    ui_element_set_visible(e, 0);
    return 1;
  }
  const bool multi = fe_rider_session_mode(cs->process) == 2;
  if (e->identifier == name_hash("names menu")) {
    e->flags = (e->flags & ~(uint32_t)UI_ELEMENT_OPTION1) | UI_ELEMENT_OPTION2;
  } else if (e->identifier == name_hash("titlesel_character")) {
    if (multi) ui_element_set_visible(e, 0);
  } else if (e->identifier == name_hash("titlesel_character_multi")) {
    if (!multi) {
      ui_element_set_visible(e, 0);
      return 1;
    }
    if (!ui_is_label(e)) return fail(err, 22);
    return fe_label_set_text_key(
        e, cs->player == 0 ? "kT_TITLEPlayer1SelectCharacter" : "kT_TITLEPlayer2SelectCharacter", err);
  }
  return 1;
}

// The menu on the rider the player holds; the scene asked for the first rider of the menu.
int cs_enter(UiScreen* s, uint32_t, uint32_t* err) {
  CharSelectScreen* cs = of(s);
  if (err) *err = 0;
  if (!cs || !cs->page) return fail(err, 22);
  GameDataService* data = data_of(cs->process);
  int32_t rider = -1;
  int ge = 0;
  if (!data || !game_data_get_player_character(data, cs->player, &rider, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  uint8_t position = 0;
  // The err argument is null because a failure here only means that the cursor is not placed.
  const bool placed = rider >= 0 && rider <= 9 && charselect_position_of((uint32_t)rider, &position, nullptr);
  int other = 0;
  UiMenu* menu = fe_screen_menu(cs->page, &other);
  if (other) return fail(err, 22);
  if (placed && menu) {
    uint32_t e = 0;
    if (!ui_menu_set_cursor(menu, position, &e)) return fail(err, e ? e : 22u);
  }
  if (!fe_rider_select(cs->process, cs->player, RIDER_MENU_ORDER[0], err)) return 0;
  // The preview is posed after the rider is selected, and the page is made active last, so a
  // failure before that point never activates it.
  if (!preview_update(cs, err)) return 0;
  uint32_t e = 0;
  if (!ui_page_set_active(cs->page, 1, &e)) return fail(err, e ? e : 5u);
  return 1;
}

// There is no way to return an error from here, so missing menu memory is latched on the manager
// and the cursor is not stored.
void cs_close(UiScreen* s, uint32_t) {
  CharSelectScreen* cs = of(s);
  uint8_t* cursor = nullptr;
  FrontEndProcess* p = cs ? cs->process : nullptr;
  if (!cs || !p->ctx || !p->ctx->menu_memory.bytes ||
      !ui_menu_memory_get(&p->ctx->menu_memory, SCREEN_CHARSELECT, &cursor) || !cursor) {
    latch(s ? s->manager : nullptr, 22);
    return;
  }
  fe_screen_close_store(s, cs->page, cursor);
}

// The preview posed, then the player's pad: a disconnected one is published as missing, a
// port without its pad entry is 34.
int cs_input_update(UiInputContext* input, UiScreen* s) {
  CharSelectScreen* cs = of(s);
  UiManager* m = s ? s->manager : nullptr;
  if (!cs) {
    latch(m, 22);
    return 0;
  }
  uint32_t e = 0;
  if (!preview_update(cs, &e)) {
    latch(m, e);
    return 0;
  }
  FrontEndProcess* p = cs->process;
  int32_t* missing = fe_rider_missing_index(p);
  // Reset on each update before the port is looked at, so a pad that is connected again stops
  // being reported; with port 1 disconnected the value becomes 1.
  if (missing) *missing = -1;
  int32_t port = -1;
  int ge = 0;
  GameDataService* data = data_of(p);
  if (!data || !game_data_get_local_player_port(data, cs->player, &port, &ge)) {
    latch(m, ge ? (uint32_t)ge : 5u);
    return 0;
  }
  // A port of -1 skips the pad check, and the input update still runs.
  if (port != -1) {
    const bool recorded = port >= 0 && port <= 3 && p->ctx->pads && (!p->ctx->pad_count || (uint32_t)port < *p->ctx->pad_count);
    if (!recorded) {
      latch(m, 34);
      return 0;
    }
    const PadState* pad = static_cast<const PadState*>(p->ctx->pads[port].pad_state);
    if (!input_pad_connected(pad) && missing) *missing = port;
  }
  if (!ui_default_input_update(input, s)) {
    latch(m, 5);
    return 0;
  }
  return 1;
}

// The camera's turn, zoom and pan of the handled pad; an active one keeps the input from
// the pages.
int cs_camera_input(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  CharSelectScreen* cs = of(s);
  if (err) *err = 0;
  const UiPadRecord* pad = input ? input->current : nullptr;
  if (!cs || !handled || !pad || !pad->input_map || !pad->input_state) return fail(err, 22);
  const InputMapProgram* program = static_cast<const InputMapProgram*>(pad->input_map);
  const InputPortFrame* port = static_cast<const InputPortFrame*>(pad->input_state);
  // The order matters: charselect_camera_step turns the yaw by entry 0, while entries 1 and 2 only
  // mark the input as consumed.
  const uint32_t actions[3] = {CHARSELECT_ACTION_ROTATE, CHARSELECT_ACTION_ZOOM, CHARSELECT_ACTION_PAN};
  CharSelectCameraAction state[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t active = 0;
    if (!input_action_test(program, port, actions[i], &active)) return fail(err, 5);
    state[i].active = active != 0;
    // A failed evaluation is carried along in eval_status, and charselect_camera_step turns it
    // into error 5.
    if (active && !input_action_eval(program, port, actions[i], &state[i].value)) state[i].eval_status = 5;
  }
  int32_t consumed = 0;
  if (!charselect_camera_step(state, &cs->yaw, &consumed, err)) return 0;
  if (consumed) *handled = 1;
  return 1;
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = cs_activate;
  t.show_step = cs_show;
  t.hide_step = zero_step;
  t.enter = cs_enter;
  t.close = cs_close;
  t.release = cs_release;
  t.child_event = festeps::accept_child;
  t.input_update = cs_input_update;
  t.layout_event = festeps::page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = feopt::query_all;
  t.item_event = cs_element_event;
  t.toggle_changed = feopt::feedback_both;
  t.element_config = cs_element_setup;
  t.input_pre = cs_camera_input;
  return t;
}
const ScreenHandlerTable kTable = make_table();

// A screen is recognised by its identity and by the address of kTable, so screens must point at
// that object and not at a copy. The cast relies on the base being at the start of
// CharSelectScreen.
CharSelectScreen* of(UiScreen* s) {
  return s && s->identity == SCREEN_CHARSELECT && s->handlers == &kTable ? reinterpret_cast<CharSelectScreen*>(s)
                                                                         : nullptr;
}

// Confirms that data is this screen's own process field and that the managers match before
// destroying. The error code is dropped; the caller gets only 0 or 1.
int destroy_hook(void* data, UiScreen* s) {
  CharSelectScreen* cs = of(s);
  if (!cs || data != &cs->process || !cs->process || s->manager != cs->process->ui) return 0;
  UiScreen* slot = s;
  uint32_t e = 0;
  return charselect_destroy(&slot, &e);
}

}  // namespace

const ScreenHandlerTable* charselect_handlers(void) { return &kTable; }

// Fills texts and bars from the player's loadout for the rider and selects that rider last, so an
// earlier failure leaves the selection alone. Needs the page that cs_activate loads.
int charselect_show_attributes(CharSelectScreen* cs, uint32_t rider, uint32_t* err) {
  if (err) *err = 0;
  if (!cs || !cs->page || rider > 9) return fail(err, 22);
  GameDataService* data = data_of(cs->process);
  int8_t values[CHARSELECT_ATTRIBUTES] = {};
  int ge = 0;
  if (!data || !game_data_get_loadout(data, cs->player, rider, values, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  CharSelectAttributeView view;
  if (!charselect_attribute_view(values, &view, err)) return 0;
  for (uint32_t j = 0; j < CHARSELECT_ATTRIBUTES; ++j) {
    char label[16], bar[8];
    // Element names carry the index: attribute 2 uses "NumAttr2" and "2pb". If either is missing
    // the pair is skipped, while the overall pair further down is required.
    snprintf(label, sizeof label, "NumAttr%u", j);
    snprintf(bar, sizeof bar, "%upb", j);
    UiElement* l = find(cs->page, label);
    UiElement* b = find(cs->page, bar);
    if (!l || !b) continue;
    if (!ui_is_label(l) || !ui_is_meter(b)) return fail(err, 22);
    ui_element_set_visible(l, 1);
    if (!fe_label_set_text_bytes(l, view.text[j], err)) return 0;
    if (!set_bar(b, view.bar[j], err)) return 0;
  }
  UiElement* l = find(cs->page, "NumAttrOver");
  UiElement* b = find(cs->page, "overall");
  if (!l || !b || !ui_is_meter(b)) return fail(err, 22);
  if (!fe_label_set_text_bytes(l, view.overall_text, err)) return 0;
  if (!set_bar(b, view.overall_bar, err)) return 0;
  return fe_rider_select(cs->process, cs->player, (int32_t)rider, err);
}

// Player 1 takes its pads from what player 0 leaves: with player 0 on 0x01 the mask is 0xFE, while
// player 0 itself gets 0xFF.
int charselect_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t* err) {
  if (err) *err = 0;
  if (player >= 2) return fail(err, 22);
  if (!slot || !p || !p->ui || !p->ctx || !p->ctx->services || !fe_rider_missing_index(p)) return fail(err, 22);
  // A screen still retiring may be replaced; one that is on no list any more may not.
  if (*slot && !(*slot)->linked) return fail(err, 16);
  if (!fe_rider_on_owner(p)) return fail(err, 1);
  FeInputRouting* routing = routing_of(p);
  uint8_t mask0 = 0xFF, mask = 0xFF;
  if (!routing || !fe_routing_get_pad_mask(routing, 0, &mask0, err)) return fail(err, 22);
  if (!charselect_pad_mask(player, mask0, &mask, err)) return 0;
  CharSelectScreen* cs = static_cast<CharSelectScreen*>(calloc(1, sizeof *cs));
  if (!cs) return fail(err, 12);
  fe_screen_setup(&cs->base, p, SCREEN_CHARSELECT, &kTable, 0);
  cs->process = p;
  cs->player = (uint8_t)player;
  // Makes the first preview_update pass on a pending pose reset.
  cs->pose_reset = 1;
  cs->base.player = (uint8_t)player;
  cs->base.pad_mask = mask;
  cs->base.destroy_data = &cs->process;
  cs->base.destroy = destroy_hook;
  *slot = &cs->base;
  return 1;
}

UiScreen* charselect_as_screen(UiScreen* const* slot) {
  return slot && *slot && of(*slot) ? *slot : nullptr;
}

// An empty slot is a success, so a second call does nothing. A refusal by fe_screen_destroy gives
// 16 and leaves this slot uncleared here, and the caller sees 0.
int charselect_destroy(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot) return fail(err, 22);
  if (!*slot) return 1;
  CharSelectScreen* cs = of(*slot);
  if (!cs) return fail(err, 22);
  FrontEndProcess* p = cs->process;
  if (!fe_rider_on_owner(p)) return fail(err, 1);
  UiScreen** owner = p ? &p->screens[FE_SCREEN_CHARSELECT] : nullptr;
  UiScreen* s = *slot;
  if (!fe_screen_destroy(s, owner)) return fail(err, 16);
  *slot = nullptr;
  return 1;
}
