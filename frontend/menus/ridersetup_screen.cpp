/*
 * Drives two rider pages with one screen type: the set-up page, and the details page when the
 * details flag is set. Creation ties the screen to a slot and a handler table; activation then
 * loads the page and works through numbered steps, and release takes it back to the unactivated
 * state. Three preview flags decide how the rider is posed, and opening another screen resets them
 * so that the pose starts afresh on return. On the details page a name keyboard and an outfit
 * chooser run as children, and their results are written to the game data when they close.
 * Children are destroyed before the screen itself.
 */
#include <stdlib.h>
#include <string.h>

#include "audio/game/ui_audio.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/menus/fe_options_internal.h"
#include "frontend/menus/fe_outfits.h"
#include "frontend/menus/fe_rider_screens.h"
#include "frontend/menus/fe_ridersetup.h"
#include "frontend/scene/fe_rider_stage.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// Returns 0 so that a caller can record the code and report failure in one return statement; a
// null err drops the code.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

const char* const kSetupItems[4] = {"Option_Continue", "Option_Equip", "Option_Rider", "Option_Radio"};
const char* const kDetailsItems[5] = {"Option_1", "Option_2", "Option_3", "Option_4", "Option_5"};
// In the details page the values 6 and 8 are caught in rs_menu_event before the general path, so
// they never reach fe_create_screen from there.
enum : uint32_t { kDetailsFirstValue = 5, kOutfitItem = 6, kNameItem = 8 };

// Declared early because the definition compares against kTable, which can only be built once the
// handlers below exist.
RiderSetupScreen* of(UiScreen* s);

uint32_t layout_of(const RiderSetupScreen* r) {
  return name_hash(r->details ? "154rider_details" : "09set_char");
}

int item_value(const RiderSetupScreen* r, const UiElement* e, uint32_t* value) {
  return r->details ? fe_rider_item_value(e, kDetailsItems, 5, kDetailsFirstValue, value)
                    : fe_rider_item_value(e, kSetupItems, 4, 0, value);
}

// The lookup goes by screen identity, and the two pages have different identities, so each asks
// for a cursor of its own. Null means no menu memory or a failed lookup; rs_enter and rs_close
// both treat that as error 22.
uint8_t* memory_cursor(RiderSetupScreen* r) {
  FrontEndProcess* p = r->process;
  uint8_t* cursor = nullptr;
  if (!p->ctx || !p->ctx->menu_memory.bytes || !ui_menu_memory_get(&p->ctx->menu_memory, r->base.identity, &cursor))
    return nullptr;
  return cursor;
}

// The player's rider through the game data: 1, or 0 with its error (22 without data).
int player_rider(RiderSetupScreen* r, ProfileState** profile, int32_t* rider, uint32_t* err) {
  GameDataService* data = fe_rider_data(r->process);
  int ge = 0;
  *profile = fe_rider_profile(r->process, err);
  if (!*profile) return 0;
  // The game data's own code wins; 22 stands in when the call fails but leaves ge at 0, so a
  // failure is never reported as code 0.
  if (!game_data_get_player_character(data, r->player, rider, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  return 1;
}

// 1 with the count of the rider's unlocks in the player's career; 22 for a negative rider
// or a count that fails.
int count_unlocks(RiderSetupScreen* r, uint32_t* count, uint32_t* err) {
  ProfileState* profile = nullptr;
  int32_t rider = -1;
  if (!player_rider(r, &profile, &rider, err)) return 0;
  // The sign test has to come before the cast: a rider of -1 would otherwise reach the career
  // lookup as 4294967295.
  if (rider < 0 || !career_count_unlocks(profile, r->player, (uint32_t)rider, count)) return fail(err, 22);
  return 1;
}

// Called once another screen has taken over: the rider is switched off and the preview stopped,
// with pose_reset left at 1 so that the next active preview starts from a fresh pose.
void hand_over(RiderSetupScreen* r) {
  fe_rider_show(r->process, r->player, 0);
  r->pose_reset = 1;
  r->preview_active = 0;
  r->speech_pending = 0;
}

using festeps::open_next;

// The rider posed in front of the camera at the fixed turn of the rider screens, its idle
// animation restarted from the set-up group and its pending line spoken; nothing without the
// rider stage.
int preview_step(RiderSetupScreen* r, uint32_t* err) {
  // The order of the three bytes is the contract with fe_character_preview_step. Only the first
  // and last are copied back, even when the step fails, so the step cannot switch preview_active
  // by itself.
  uint8_t state[3] = {r->pose_reset, r->preview_active, r->speech_pending};
  const int ok = fe_character_preview_step(r->process, r->player, state, err);
  r->pose_reset = state[0];
  r->speech_pending = state[2];
  return ok;
}

// Runs the single step named by r->activation and leaves the counting to rs_activate. Returning 0
// keeps the number, so the same step runs again on the next activation call.
int activate_step(RiderSetupScreen* r, uint32_t* err) {
  FrontEndProcess* p = r->process;
  switch (r->activation) {
    case 2: {
      ProfileState* profile = nullptr;
      int32_t rider = -1;
      if (!player_rider(r, &profile, &rider, err)) return 0;
      UiElement* name = fe_rider_find(r->page, "rider name");
      if (name) {
        const char* text = rider >= 0 ? profile_get_rider_name(profile, (uint32_t)rider, 0) : nullptr;
        // A page without the name element is accepted, but an element that is no label, or a rider
        // without a name, fails with 22. A negative rider takes the same path because its text
        // stays null.
        if (!ui_is_label(name) || !text) return fail(err, 22);
        if (!fe_label_set_text_bytes(name, text, err)) return 0;
      }
      if (!fe_rider_place_camera(p, err)) return 0;
      // The flags change only after the camera is placed, so a failure there leaves the preview
      // state as it was.
      r->pose_reset = 1;
      r->preview_active = 1;
      r->speech_pending = 0;
      return 1;
    }
    case 3:
      return preview_step(r, err);
    case 4: {
      ProfileState* profile = nullptr;
      int32_t rider = -1;
      int ge = 0;
      if (!player_rider(r, &profile, &rider, err)) return 0;
      if (!game_data_load_players(fe_rider_data(p), &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
      fe_rider_show(p, r->player, 0);
      return fe_rider_select(p, r->player, rider, err);
    }
    case 5: {
      UiSoundEvents* audio = p->ctx && p->ctx->sound ? p->ctx->sound->ui_sound_events : nullptr;
      int32_t me = 0;
      // Missing sound events fail the activation with 22; the theme is not optional.
      if (!audio) return fail(err, 22);
      if (!ui_music_play_theme(audio, 1, &me)) return fail(err, me ? (uint32_t)me : 5u);
      return 1;
    }
    case 6: {
      if (r->details) {
        uint32_t count = 0;
        if (!count_unlocks(r, &count, err)) return 0;
        // Only the difference between none and some is kept: a count of 3 stores 1. rs_draw reads
        // it to decide whether Option_2 is greyed.
        r->has_unlocks = count != 0;
        return 1;
      }
      // Only session mode 2 names the player in the title, and only then must the title label
      // exist. Player 0 gets the Player1 text, player 1 the Player2 text.
      if (fe_rider_session_mode(p) == 2) {
        UiElement* title = fe_rider_find(r->page, "title");
        if (!title || !ui_is_label(title)) return fail(err, 22);
        if (!fe_label_set_text_key(title, r->player == 0 ? "kT_TITLEPlayer1SetupCharacter"
                                                         : "kT_TITLEPlayer2SetupCharacter", err))
          return 0;
      }
      for (const char* item : kSetupItems) {
        UiElement* e = fe_rider_find(r->page, item);
        if (e) ui_element_set_visible(e, 1);
      }
      UiElement* gba = fe_rider_find(r->page, "Option_GBA");
      if (gba) gba->flags = ridersetup_gba_flags(gba->flags);
      return 1;
    }
    default:
      return 1;
  }
}

// Works in two stages: the shared page activation up to FE_ACTIVATE_SETUP, then this screen's own
// steps, all within one call if none fails.
int rs_activate(UiScreen* s, uint32_t* err) {
  RiderSetupScreen* r = of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  // A page activation error is remembered and repeated on every later call until rs_release clears
  // it. Errors from the steps below are not stored, so those steps can be tried again.
  if (r->error) return fail(err, r->error);
  if (r->activation < FE_ACTIVATE_SETUP) {
    FeActivation a = {r->activation, 0};
    const int ok = fe_screen_activate_page(s, &a, &r->page, layout_of(r), err);
    r->activation = a.state;
    if (!ok) {
      // The stored error must not be 0, or the next call would take the page for healthy; 5 is
      // used when err is null or holds no code.
      r->error = err && *err ? *err : 5u;
      return 0;
    }
  }
  while (r->activation < (int32_t)RIDERSETUP_ACTIVATED) {
    if (!activate_step(r, err)) return 0;
    // Counted up only after success. If step 4 fails, the next call resumes at 4 without repeating
    // 2 and 3.
    ++r->activation;
  }
  return 1;
}

// Serves hide_step directly and show_step through rs_show, which only drops the extra int
// argument.
int zero_step(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

int rs_show(UiScreen* s, int, int* done, uint32_t* err) { return zero_step(s, done, err); }

int rs_enter(UiScreen* s, uint32_t, uint32_t* err) {
  RiderSetupScreen* r = of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  // The details items are made visible on each entry, while the set-up items are made visible in
  // activation step 6.
  if (r->details)
    for (const char* item : kDetailsItems) {
      UiElement* e = fe_rider_find(r->page, item);
      if (e) ui_element_set_visible(e, 1);
    }
  const uint8_t* cursor = memory_cursor(r);
  if (!cursor) return fail(err, 22);
  return fe_screen_enter(s, r->page, cursor, err);
}

void rs_close(UiScreen* s, uint32_t) {
  RiderSetupScreen* r = of(s);
  uint8_t* cursor = r ? memory_cursor(r) : nullptr;
  if (!cursor) {
    // A close handler has no way to return an error, so a foreign screen or a missing cursor is
    // latched on the screen as 22.
    fe_rider_latch(s, 22);
    return;
  }
  fe_screen_close_store(s, r->page, cursor);
}

// Stops at the first child that refuses, so the caller must not go on to free the screen. Children
// that were never created are skipped.
int destroy_children(RiderSetupScreen* r, uint32_t* err) {
  if (r->keyboard && !osk_destroy(&r->keyboard, err)) return 0;
  if (r->outfit && !cheatchar_destroy(&r->outfit, err)) return 0;
  return 1;
}

// Returns the screen to the state before activation while keeping player, details, owner and
// process, so that rs_activate can start over from 0. The children go first; if one refuses, the
// page and activation stay untouched.
int rs_release(UiScreen* s, uint32_t* err) {
  RiderSetupScreen* r = of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  if (!destroy_children(r, err)) return 0;
  r->keyboard_step = 0;
  fe_rider_show(r->process, r->player, 0);
  r->pose_reset = 1;
  r->preview_active = 0;
  ui_screen_free_pages(s);
  // The pages have just been freed, so the pointer must be cleared before any handler searches the
  // page again.
  r->page = nullptr;
  r->activation = 0;
  r->error = 0;
  return 1;
}

int rs_input_update(UiInputContext* input, UiScreen* s) {
  RiderSetupScreen* r = of(s);
  if (!r) {
    fe_rider_latch(s, 22);
    return 0;
  }
  // Player input runs before the preview step, and a 0 from it skips the preview for this update.
  if (!fe_player_input_update(input, s, r->process, r->player)) return 0;
  uint32_t e = 0;
  if (!preview_step(r, &e)) {
    fe_rider_latch(s, e);
    return 0;
  }
  return 1;
}

void rs_draw(UiScreen* s, void* draw, void* list) {
  RiderSetupScreen* r = of(s);
  if (!r) return;
  // The grey is applied again on each draw and must come before fe_rider_draw to be seen in the
  // same frame.
  if (r->details && !r->has_unlocks) {
    UiElement* outfit = fe_rider_find(r->page, "Option_2");
    if (outfit) ridersetup_grey_option(&outfit->flags, &outfit->color[3]);
  }
  fe_rider_draw(s, r->process, draw, list);
}

int rs_menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  // The two answers differ only in the lowest bit: kind 9 gets 256 and every other kind 257,
  // whatever state the screen is in.
  if (flags) *flags = kind == 9 ? 256u : 257u;
  if (err) *err = 0;
  return 1;
}

// The name keyboard's four steps over the real keyboard.
struct NameEntry {
  RiderSetupScreen* r;
  // Holds the code written by the keyboard calls, since the callbacks themselves can return only
  // an int.
  uint32_t err;
};
// These callbacks return 0 for success and a code for failure, the reverse of the 1 and 0 used by
// the handlers. A failing call that leaves err at 0 is turned into 5 here, or 22 in the others, so
// that it cannot pass for success.
int kb_create(void* c) {
  NameEntry* n = static_cast<NameEntry*>(c);
  return osk_create(&n->r->keyboard, n->r->process, &n->r->base, &n->err) ? 0 : (int)(n->err ? n->err : 5u);
}
int kb_configure(void* c, uint32_t max_chars) {
  NameEntry* n = static_cast<NameEntry*>(c);
  if (!osk_configure_any_pad(n->r->keyboard, &n->err)) return (int)(n->err ? n->err : 22u);
  n->r->keyboard->max_length = (int32_t)max_chars;
  return 0;
}
// Puts the player's current name into the keyboard, so that editing starts from it.
int kb_fill(void* c) {
  NameEntry* n = static_cast<NameEntry*>(c);
  const char* name = nullptr;
  int ge = 0;
  GameDataService* data = fe_rider_data(n->r->process);
  LocTextSet* texts = n->r->base.manager ? n->r->base.manager->texts : nullptr;
  if (!data || !game_data_get_player_name(data, texts, n->r->player, &name, &ge) || !name) return ge ? ge : 22;
  return osk_set_text(n->r->keyboard, name, &n->err) ? 0 : (int)(n->err ? n->err : 22u);
}
int kb_open(void* c) {
  NameEntry* n = static_cast<NameEntry*>(c);
  return osk_open(n->r->keyboard, &n->err) ? 0 : (int)(n->err ? n->err : 22u);
}

int open_outfits(RiderSetupScreen* r, uint32_t* err) {
  uint32_t count = 0;
  if (!count_unlocks(r, &count, err)) return 0;
  if (count) {
    ProfileState* profile = nullptr;
    int32_t rider = -1;
    if (!player_rider(r, &profile, &rider, err)) return 0;
    // The child is kept in r->outfit, which rs_child_event later compares with the closing screen
    // and destroy_children frees.
    if (!cheatchar_create(&r->outfit, r->process, &r->base, r->player, (uint32_t)rider, err)) return 0;
    // This call reports success as 0, unlike the create call above it; the reason for a failure is
    // read from the manager.
    if (ui_screen_open_child(r->base.manager, r->outfit) != 0)
      return fail(err, r->base.manager->error ? r->base.manager->error : 22);
  }
  hand_over(r);
  return 1;
}

// Kind 5 opens the chosen item, 6 navigates away and 7 opens the options; other kinds are accepted
// without effect. The rider is handed over only after the opening succeeded, so a failed one
// leaves the preview running.
int rs_menu_event(UiScreen* s, void* element, uint32_t kind, uint32_t* err) {
  RiderSetupScreen* r = of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  FrontEndProcess* p = r->process;
  uint32_t value = 0;
  const bool known = item_value(r, e, &value);
  if (kind == 5) {
    // Only kind 5 demands a known item. Kind 6 navigates with whatever value the lookup left.
    if (!known) return 1;
    if (r->details && value == kOutfitItem) return open_outfits(r, err);
    if (r->details && value == kNameItem) {
      // Both structs live on the stack and are valid only during this call; what must last between
      // events is r->keyboard_step.
      NameEntry n = {r, 0};
      const RiderNameKeyboardOps ops = {&n, kb_create, kb_configure, kb_fill, kb_open};
      const int rc = ridersetup_name_entry(&r->keyboard_step, &ops);
      if (rc != 0) return fail(err, (uint32_t)rc);
      hand_over(r);
      return 1;
    }
    UiScreen* next = nullptr;
    if (!fe_create_screen(p, s, value, &next, err)) return 0;
    if (!open_next(s, next, err)) return 0;
    hand_over(r);
    return 1;
  }
  if (kind == 6) {
    UiScreen* next = nullptr;
    if (!fe_navigate(p, s, value, &next, err)) return 0;
    // Navigation that yields no new screen counts as success, and the rider stays as it is.
    if (!next) return 1;
    if (!open_next(s, next, err)) return 0;
    hand_over(r);
    return 1;
  }
  if (kind == 7) {
    // The options open over the rider, which stays shown.
    if (!optionsmenu_create(&p->options, p, 1, err)) return 0;
    UiScreen* o = optionsmenu_as_screen(p->options);
    if (!o) return fail(err, 22);
    ui_screen_set_phase(o, SCREEN_PHASE_QUEUED);
    if (ui_screen_open(s->manager, o, 0, 0) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
    return 1;
  }
  return 1;
}

// What the closed children leave in the player record.
struct Store {
  RiderSetupScreen* r;
};
int store_name(void* c, const char* name) {
  RiderSetupScreen* r = static_cast<Store*>(c)->r;
  int ge = 0;
  GameDataService* data = fe_rider_data(r->process);
  if (!data || !game_data_set_player_name(data, r->player, name, &ge)) return ge ? ge : 22;
  return 0;
}
int store_option(void* c, int32_t outfit) {
  RiderSetupScreen* r = static_cast<Store*>(c)->r;
  int ge = 0;
  GameDataService* data = fe_rider_data(r->process);
  if (!data || !game_data_set_player_option(data, r->player, outfit, &ge)) return ge ? ge : 22;
  return 0;
}

// Here 22 is an event number and not the error code of the same value. The set-up page ignores
// child events altogether, and the details page ignores every other event.
int rs_child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  RiderSetupScreen* r = of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  if (!r->details || event != 22) return 1;
  GameDataService* data = fe_rider_data(r->process);
  int ge = 0;
  if (!data || !game_data_ensure_loaded(data, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  Store store = {r};
  const RiderSetupStore ops = {&store, store_name, store_option};
  // The keyboard is recognised by its address, the outfit chooser by identity first. A chooser
  // that is not the one held in r->outfit fails with 22 instead of storing its result.
  if (child && r->keyboard && child == osk_as_screen(r->keyboard)) {
    const int rc = ridersetup_keyboard_closed(&r->keyboard_step, osk_accepted(r->keyboard), osk_get_text(r->keyboard),
                                              &ops);
    if (rc != 0) return fail(err, (uint32_t)rc);
  } else if (child && child->identity == name_hash("131cheat_char")) {
    if (child != r->outfit) return fail(err, 22);
    int32_t chosen = 0, outfit = 0;
    if (!cheatchar_result(child, &chosen, &outfit)) return fail(err, 22);
    const int rc = ridersetup_outfit_closed(chosen, outfit, &ops);
    if (rc != 0) return fail(err, (uint32_t)rc);
  }
  // Undoes the pause made by hand_over, which also left pose_reset at 1, so the next input update
  // poses the rider anew.
  r->preview_active = 1;
  return 1;
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = rs_activate;
  t.show_step = rs_show;
  t.enter = rs_enter;
  t.hide_step = zero_step;
  t.close = rs_close;
  t.release = rs_release;
  t.child_event = rs_child_event;
  t.input_update = rs_input_update;
  t.layout_event = festeps::page_event_zero;
  t.draw = rs_draw;
  t.menu_scroll = rs_menu_query;
  t.item_event = rs_menu_event;
  t.toggle_changed = feopt::feedback_both;
  return t;
}
// The address of this table also marks the type: of() accepts a screen only if its handlers point
// here.
const ScreenHandlerTable kTable = make_table();

RiderSetupScreen* of(UiScreen* s) {
  // The cast relies on base being the first member of RiderSetupScreen.
  return s && s->handlers == &kTable ? reinterpret_cast<RiderSetupScreen*>(s) : nullptr;
}

int destroy_hook(void* data, UiScreen* s) {
  RiderSetupScreen* r = of(s);
  // The hook acts only for the slot it was registered with and for a screen on its own process's
  // manager; anything else is refused with 0.
  if (!r || data != r->owner || !r->process || s->manager != r->process->ui) return 0;
  // The destroy call clears the slot it is given. A local one is passed here, and the real slot is
  // cleared through r->owner.
  UiScreen* held = s;
  uint32_t e = 0;
  return ridersetup_destroy(&held, &e);
}

}  // namespace

const ScreenHandlerTable* ridersetup_handlers(void) { return &kTable; }

int ridersetup_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t details, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !p || !p->ctx || !p->ctx->services || !p->ui || player >= 2) return fail(err, 22);
  FeInputRouting* routing = fe_rider_routing(p);
  if (!routing || !fe_rider_missing_index(p)) return fail(err, 22);
  // A screen still retiring may be replaced; one that is on no list any more may not.
  if (*slot && !(*slot)->linked) return fail(err, 16);
  if (!fe_rider_on_owner(p)) return fail(err, 1);
  // The pad mask is fetched before the allocation, so a routing failure has nothing to free and
  // leaves the slot unchanged.
  uint8_t mask = 0xFF;
  if (!fe_routing_get_pad_mask(routing, player, &mask, err)) return 0;
  // Zeroed memory matters: activation must start at 0 and the page, keyboard and outfit pointers
  // at null.
  RiderSetupScreen* r = static_cast<RiderSetupScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  fe_screen_setup(&r->base, p, details ? SCREEN_RIDERDETAILS : SCREEN_RIDERSETUP, &kTable, 0);
  r->details = details != 0;
  r->player = (uint8_t)player;
  r->base.player = (uint8_t)player;
  r->base.pad_mask = mask;
  r->base.destroy_data = slot;
  r->base.destroy = destroy_hook;
  r->owner = slot;
  r->process = p;
  r->pose_reset = 1;
  *slot = &r->base;
  return 1;
}

UiScreen* ridersetup_as_screen(UiScreen* const* slot) { return slot && *slot && of(*slot) ? *slot : nullptr; }

// An empty slot is success, so destroying twice does no harm. A screen still on a manager list is
// refused with 16 and not freed.
int ridersetup_destroy(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot) return fail(err, 22);
  if (!*slot) return 1;
  RiderSetupScreen* r = of(*slot);
  if (!r) return fail(err, 22);
  if (!fe_rider_on_owner(r->process)) return fail(err, 1);
  if (!destroy_children(r, err)) return 0;
  if (r->base.linked) return fail(err, 16);
  // Only a screen whose activation has begun holds pages to release.
  if (r->activation > 0 && !rs_release(&r->base, err)) return 0;
  ui_screen_detach(&r->base);
  // The slot may already hold a replacement made while this screen was retiring, so it is cleared
  // only if it still points here.
  if (r->owner && *r->owner == &r->base) *r->owner = nullptr;
  *slot = nullptr;
  free(r);
  return 1;
}
