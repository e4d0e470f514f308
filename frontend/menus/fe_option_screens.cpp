// The HUD options ("21hud_opt"), the audio settings ("141advsettings") and the controller
// options ("22control"), with the factories and casts the shell's table takes.
#include <stdlib.h>

#include "audio/game/sound_system.h"
#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/menus/fe_options.h"
#include "frontend/menus/fe_options_internal.h"
#include "host/common/name_hash.h"
#include "host/float/x87_expr.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_parts.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/game_options.h"
#include "ui/shell/screen_switchboard.h"

using namespace feopt;

namespace {

// ---- shared by the three screens -------------------------------------------------------------

// The head every one of the three records begins with.
struct OptionsScreen {
  // Must stay first, because handlers receive a UiScreen pointer and cast it to the whole record.
  UiScreen base;
  UiScreen** slot;
  FrontEndProcess* process;
  UiPage* page;
  UiScreen* next;
  FeConfirmPopup* popup;
  FeActivation activation;
};
// The shared helpers reach the three records through this head. Only the offset of activation is
// compared, so the order and types of the fields before it have to be kept equal by hand.
static_assert(offsetof(FeHudOptions, activation) == offsetof(OptionsScreen, activation), "common head");
static_assert(offsetof(FeAdvSettings, activation) == offsetof(OptionsScreen, activation), "common head");
static_assert(offsetof(FeControllerOptions, activation) == offsetof(OptionsScreen, activation), "common head");

bool is_options_screen(const UiScreen* s) {
  // The game options screen is not one of them, so head_of gives null for it and
  // fe_options_screen_free refuses it with 22.
  return s && (s->identity == SCREEN_HUDOPTIONS || s->identity == SCREEN_ADVSETTINGS ||
               s->identity == SCREEN_CONTROLLER);
}
OptionsScreen* head_of(UiScreen* s) { return is_options_screen(s) ? reinterpret_cast<OptionsScreen*>(s) : nullptr; }
FeHudOptions* hud_of(UiScreen* s) {
  return s && s->identity == SCREEN_HUDOPTIONS ? reinterpret_cast<FeHudOptions*>(s) : nullptr;
}
FeAdvSettings* adv_of(UiScreen* s) {
  return s && s->identity == SCREEN_ADVSETTINGS ? reinterpret_cast<FeAdvSettings*>(s) : nullptr;
}
FeControllerOptions* ctl_of(UiScreen* s) {
  return s && s->identity == SCREEN_CONTROLLER ? reinterpret_cast<FeControllerOptions*>(s) : nullptr;
}

// Dereferences the head without a test, so it belongs only in tables of the three screens that
// head_of knows.
int enter_page(UiScreen* s, uint32_t, uint32_t* err) { return page_enter(s, head_of(s)->page, err); }

// Navigation back to the options menu, then its open: 1 once opened.
int go_back(OptionsScreen* h, int32_t* state, int32_t first, uint32_t* err) {
  // first is the state at which the caller's own leave steps end: 1 for the HUD and controller
  // screens, 6 for the audio screen. There, 6 navigates, 7 opens, and the state then returns to 0
  // for the next visit.
  if (*state == first) {
    h->next = nullptr;
    if (!fe_navigate(h->process, &h->base, 0, &h->next, err)) return 0;
    ++*state;
  }
  if (*state == first + 1) {
    // A return of 0 keeps the state at first + 1, so the next try opens the same target without
    // navigating again.
    if (!open_next(&h->base, h->next, err)) return 0;
    ++*state;
  }
  *state = 0;
  return 1;
}

int common_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = kind == 6 ? 0u : kind == 9 ? 0x100u : 0x101u;
  if (err) *err = 0;
  return 1;
}

// The closed child must be the screen's own popup; 1 with *yes its answer.
int own_popup_closed(OptionsScreen* h, UiScreen* child, uint32_t event, int* yes, uint32_t* err) {
  *yes = 0;
  // Events that do not concern the popup also give 1 with *yes at 0, so a caller that must tell
  // them from a "no" has to test the event itself, as adv_child does.
  if (event != UI_CHILD_CLOSED || !child) return 1;
  if (child->identity != name_hash("111resetopts") || !h->popup || &h->popup->base != child) return fail(err, 22);
  *yes = h->popup->answer != 0;
  return 1;
}

// ---- HUD options -----------------------------------------------------------------------------

const char* const kHudItems[3] = {"1", "2", "3"};

int hud_activate(UiScreen* s, uint32_t* err) {
  FeHudOptions* h = hud_of(s);
  if (!h || !activate_page(s, &h->activation, &h->page, "21hud_opt", err)) return 0;
  // Runs after each successful activate_page, as this screen keeps no setup state of its own;
  // hudoptions_show returns 1 without doing anything when there is no page.
  return hudoptions_show(h, err);
}

int hud_release(UiScreen* s, uint32_t* err) {
  FeHudOptions* h = hud_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  h->page = nullptr;
  h->activation.state = 0;
  return 1;
}

int hud_item(const UiElement* e) {
  for (int i = 0; i < 3; ++i)
    if (e->identifier == name_hash(kHudItems[i])) return i;
  return -1;
}

int hud_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  FeHudOptions* h = hud_of(s);
  if (err) *err = 0;
  GameOptions* o = h ? options_of(h->process, err) : nullptr;
  if (!o) return h ? 0 : fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  if (!e) return 1;
  switch (event) {
    case 1: {
      int item = hud_item(e);
      if (item < 0) return 1;
      ui_element_set_visible(e, 1);
      // A stored mode 3 has no item: the show's own move to "1" leaves the word as it is.
      const bool own_move = h->shown && item == 0 && (o->words[1] & OPT_HUD_MASK) == 3;
      // Cleared by the first highlighted item after a show. With mode 3 stored, the show's move to
      // "1" keeps the 3; going on to "2" stores 1, and coming back to "1" then stores 0.
      h->shown = 0;
      if (own_move) return 1;
      set_changed(h->process, OPT_CHANGED_HUD, 1);
      // The item is put in without a shift, so the mode occupies the lowest bits of the second
      // word; the other bits are kept.
      o->words[1] = (o->words[1] & ~OPT_HUD_MASK) | (uint32_t)item;
      return 1;
    }
    case 2:
      // Hides all three, while event 1 makes one visible. The event 2 of the item being left must
      // therefore come before the event 1 of the new one.
      for (const char* name : kHudItems) show(h->page, name, 0);
      return 1;
    case 6:
      // The backup is made once per leave: back_state is 1 from here on, and a navigation that has
      // to be repeated skips it.
      if (h->back_state == 0) {
        game_settings_backup(o);
        h->back_state = 1;
      }
      return go_back(reinterpret_cast<OptionsScreen*>(h), &h->back_state, 1, err);
    case 7:
      return fe_confirm_open(s, &h->popup, 0, err);
    default:
      return 1;
  }
}

int hud_child(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  FeHudOptions* h = hud_of(s);
  if (err) *err = 0;
  int yes = 0;
  if (!own_popup_closed(reinterpret_cast<OptionsScreen*>(h), child, event, &yes, err)) return 0;
  if (!yes) return 1;
  GameOptions* o = options_of(h->process, err);
  if (!o) return 0;
  // Mode 0 is the default. The word is changed and backed up before the page is redrawn, as
  // hudoptions_show reads the mode from it.
  o->words[1] &= ~OPT_HUD_MASK;
  game_settings_backup(o);
  if (!hudoptions_show(h, err)) return 0;
  set_changed(h->process, OPT_CHANGED_HUD, 1);
  return 1;
}

// ---- advanced (audio) settings ---------------------------------------------------------------

struct AudioElement {
  const char* name;
  bool slider;
  // For a switch this is the same bit advsettings_apply reads, so both places have to agree.
  uint32_t shift;  // of the 4-bit level, or of the switch bit
};
// The index is passed as the kind to advsettings_apply, so the entries must stay in the order of
// its cases: three levels, then the switches at bits 17 and 16.
const AudioElement kAudio[5] = {{"2sl", true, OPT_LEVEL_A_SHIFT},
                                {"3sl", true, OPT_LEVEL_B_SHIFT},
                                {"4sl", true, OPT_LEVEL_C_SHIFT},
                                {"5lb", false, 17},
                                {"6lb", false, 16}};

int adv_activate(UiScreen* s, uint32_t* err) {
  FeAdvSettings* a = adv_of(s);
  if (!a || !activate_page(s, &a->activation, &a->page, "141advsettings", err)) return 0;
  // States 2 to 5 each do one piece and move on only on success. A busy sound system in state 3
  // returns 0 and the next call goes straight back to advsettings_sync, which remembers its own
  // place.
  while (a->activation.state < 6) {
    switch (a->activation.state) {
      case 2:
        if (UiElement* e = find(a->page, "1lb")) {
          // Hidden and closed to input, so the cursor cannot land on an entry the player does not
          // see.
          e->flags |= UI_ELEMENT_NO_INPUT;
          ui_element_set_visible(e, 0);
        }
        show(a->page, "toggle_box1", 0);
        break;
      case 3:
        if (!advsettings_sync(a, err)) return 0;
        break;
      case 4:
        show(a->page, "ongroup", 0);
        break;
      case 5:
        show(a->page, "fegroup", 1);
        break;
    }
    ++a->activation.state;
  }
  return 1;
}

int adv_release(UiScreen* s, uint32_t* err) {
  FeAdvSettings* a = adv_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  a->page = nullptr;
  a->activation.state = 0;
  // A choice list that was half built went with the page, so its building has to begin again with
  // the clearing step.
  a->sync_sub = 0;
  return 1;
}

int adv_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  FeAdvSettings* a = adv_of(s);
  if (err) *err = 0;
  GameOptions* o = a ? options_of(a->process, err) : nullptr;
  if (!o) return a ? 0 : fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  if (!e) return 1;
  if (event == 6) {
    // Leaving makes the backup at index 0 and applies kinds 0 to 4 at indices 1 to 5. If the sound
    // system answers 16 at index 3, the next event 6 resumes with kind 2.
    while (a->back_index < 6) {
      if (a->back_index == 0)
        game_settings_backup(o);
      else if (!advsettings_apply(a, (uint32_t)a->back_index - 1, o->words[0], err))
        return 0;
      ++a->back_index;
    }
    return go_back(reinterpret_cast<OptionsScreen*>(a), &a->back_index, 6, err);
  }
  if (event == 7) return fe_confirm_open(s, &a->popup, 0, err);
  if (event != 9) return 1;
  for (uint32_t k = 0; k < 5; ++k) {
    if (e->identifier != name_hash(kAudio[k].name)) continue;
    if (kAudio[k].slider) {
      if (!ui_is_slider(e)) return fail(err, 22);
      // The mask keeps the level within its four bits, so it cannot reach the neighbouring level.
      const uint32_t level = (uint32_t)reinterpret_cast<UiSlider*>(e)->value & 15u;
      o->words[0] = (o->words[0] & ~(15u << kAudio[k].shift)) | (level << kAudio[k].shift);
    } else {
      if (!ui_is_choice(e)) return fail(err, 22);
      UiChoice* c = reinterpret_cast<UiChoice*>(e);
      // Also catches an empty list, where current 0 is not below count 0, before the entry is
      // read.
      if (c->current >= c->count) return fail(err, 22);
      const uint32_t bit = (uint32_t)c->entries[c->current].value & 1u;
      // The entry's value is stored, not its position. For "5lb" set to On, bit 1 at shift 17 puts
      // 0x20000 into the word.
      o->words[0] = (o->words[0] & ~(1u << kAudio[k].shift)) | (bit << kAudio[k].shift);
    }
    // The word already holds the new value when the mixer refuses; the leave steps apply it once
    // more.
    if (!advsettings_apply(a, k, o->words[0], err)) return 0;
    break;
  }
  // Reached for event 9 of an element outside the table as well, since the loop then ends without
  // a match.
  set_changed(a->process, OPT_CHANGED_ADVANCED, 1);
  return 1;
}

int adv_child(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  FeAdvSettings* a = adv_of(s);
  if (err) *err = 0;
  int yes = 0;
  if (!own_popup_closed(reinterpret_cast<OptionsScreen*>(a), child, event, &yes, err)) return 0;
  // Without this test, the opening of the popup would be flagged as a change, because
  // own_popup_closed answers 1 for it too.
  if (event != UI_CHILD_CLOSED || !child) return 1;
  if (yes) {
    GameOptions* o = options_of(a->process, err);
    if (!o) return 0;
    // Index 0 rewrites the words, 1 to 5 apply kinds 0 to 4, and 6 brings the page in line. A
    // refused step keeps its index, so the words are not written a second time.
    while (a->reset_index < 7) {
      if (a->reset_index == 0) {
        // Replaces bits 0 to 18. In 0x71AAA bits 16 and 17 are set, so both switches come up as
        // On, and each of the three lowest groups of four bits holds 10.
        o->words[0] = (o->words[0] & ~0x7FFFFu) | 0x71AAAu;
        // Bits 2 and 3 of the second word become 01; the rest, including the HUD mode and the
        // picture offsets, stays.
        o->words[1] = (o->words[1] & ~0xCu) | 4u;
        game_settings_backup(o);
      } else if (a->reset_index <= 5) {
        if (!advsettings_apply(a, (uint32_t)a->reset_index - 1, o->words[0], err)) return 0;
      } else if (!advsettings_sync(a, err)) {
        return 0;
      }
      ++a->reset_index;
    }
  }
  // Either answer counts as a visit that may want saving.
  set_changed(a->process, OPT_CHANGED_ADVANCED, 1);
  a->reset_index = 0;
  return 1;
}

// ---- controller options ----------------------------------------------------------------------

const char* const kCtlChoices[4] = {"1lb", "2lb", "3lb", "4lb"};
// The rows follow kCtlChoices, whose index is which * 2 + player: rows 0 and 1 are the vibration
// of players 0 and 1, rows 2 and 3 their control scheme. The column is the entry's value.
const char* const kCtlTexts[4][2] = {{"kT_CMNOff", "kT_CMNOn"},
                                     {"kT_CMNOff", "kT_CMNOn"},
                                     {"kT_20PresetDefault", "kT_OVRCMNPro"},
                                     {"kT_20PresetDefault", "kT_OVRCMNPro"}};

// Returns 0 or an error code, unlike the handlers' 1 for success. low drives motor 0 and high
// drives motor 1.
int pad_rumble(FrontEndProcess* p, uint32_t pad, float low, float high) {
  const EngineBridgeHost* host = p && p->ctx && p->ctx->services ? p->ctx->services->input : nullptr;
  EngineBridge* bridge = host ? host->bridge : nullptr;
  if (!bridge) return 19;
  // A port without a pad has no motor to drive: nothing to start or stop.
  PadState* cell = engine_bridge_port_rumble(bridge, pad);
  if (!cell) return 0;
  if (!pad_state_set_rumble(cell, 0, low) || !pad_state_set_rumble(cell, 1, high)) return 5;
  return 0;
}
// Every rumble of this screen goes through this pointer by way of controller_set_rumble; it is not
// null, because the install function replaces null with pad_rumble.
FeRumbleSink g_rumble = pad_rumble;

int stop_both(FeControllerOptions* c, uint32_t* err) {
  for (uint32_t player = 0; player < 2; ++player)
    if (!controller_set_rumble(c, player, 0, 0, err)) return 0;
  return 1;
}

int ctl_activate(UiScreen* s, uint32_t* err) {
  FeControllerOptions* c = ctl_of(s);
  if (!c) return fail(err, 22);
  // Has to be read before activate_page, which can move the state on; the timers are then cleared
  // while the page is being loaded, not at a later activation.
  const bool fresh = c->activation.state < FE_ACTIVATE_SETUP;
  if (!activate_page(s, &c->activation, &c->page, "22control", err)) return 0;
  if (fresh) c->timer[0] = c->timer[1] = 0;
  while (c->activation.state < 5) {
    switch (c->activation.state) {
      case 2: {
        // One counter covers four choices of two entries, so a retry adds nothing twice. At 5 the
        // choice is 5 / 2 = 2, "3lb", and the value is 1, which gives "kT_OVRCMNPro". An absent
        // choice is counted as filled.
        while (c->entries < 8) {
          UiElement* e = find(c->page, kCtlChoices[c->entries / 2]);
          if (e) {
            if (!ui_is_choice(e)) return fail(err, 22);
            const uint32_t v = c->entries & 1u;
            if (!ui_choice_add(reinterpret_cast<UiChoice*>(e), name_hash(kCtlTexts[c->entries / 2][v]), (int32_t)v,
                               err))
              return 0;
          }
          ++c->entries;
        }
        GameOptions* o = options_of(c->process, err);
        if (!o) return 0;
        // Language 3 has its own set of help elements and labels on the page; the common ones are
        // hidden in exchange.
        if (((o->words[0] >> OPT_LANGUAGE_SHIFT) & 7u) == 3) {
          for (const char* n : {"help_vibrationSP", "help_controllerSP", "title configure controllerSP"})
            show(c->page, n, 1);
          for (const char* n : {"help_vibration", "help_controller", "title configure controller"})
            show(c->page, n, 0);
          if (!set_label_key(c->page, "controller1p", "kT_22Controller1PXBOX", err) ||
              !set_label_key(c->page, "controller2p", "kT_22Controller2PXBOX", err))
            return 0;
        }
        game_settings_restore(o);
        break;
      }
      // The two players are stopped in separate states, so a failure for player 1 does not repeat
      // the stop of player 0.
      case 3:
        if (!controller_set_rumble(c, 0, 0, 0, err)) return 0;
        break;
      case 4:
        if (!controller_set_rumble(c, 1, 0, 0, err)) return 0;
        break;
    }
    ++c->activation.state;
  }
  // Outside the loop, so the choices are read from the player data again at each activation, also
  // when the page is already set up.
  return controller_sync(c, err);
}

int ctl_release(UiScreen* s, uint32_t* err) {
  FeControllerOptions* c = ctl_of(s);
  if (err) *err = 0;
  // Comes first: if a motor cannot be stopped, the release gives 0 with the page still in place
  // and can be called again.
  if (!stop_both(c, err)) return 0;
  ui_screen_free_pages(s);
  c->page = nullptr;
  c->activation.state = 0;
  // The next page comes with unfilled choices; a count left at 8 would keep ctl_activate from
  // adding the entries.
  c->entries = 0;
  return 1;
}

int ctl_input_update(UiInputContext* input, UiScreen* s) {
  FeControllerOptions* c = ctl_of(s);
  if (!ui_default_input_update(input, s)) return 0;
  for (uint32_t player = 0; player < 2; ++player) {
    if (!(c->testing & (1u << player))) continue;
    // The timer counts passes of this handler. Set to 60 by a vibration test, it reaches 0 in the
    // 60th pass, and that pass stops the motors.
    if (c->timer[player] > 0) --c->timer[player];
    if (c->timer[player] > 0) continue;
    uint32_t e = 0;
    // A failed stop is latched in the manager unless an earlier error is there. The test ends all
    // the same, but the vibrating bit stays set, so fe_options_screen_free tries the stop again.
    if (!controller_set_rumble(c, player, 0, 0, &e) && s->manager && !s->manager->error) s->manager->error = e ? e : 5;
    c->testing &= (uint8_t)~(1u << player);
    c->timer[player] = 0;
  }
  return 1;
}

int ctl_query(UiScreen* s, void* menu, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  uint32_t r = 0x101;
  if (kind == 9) r = 0x100;
  if (kind == 6) r = 0;
  // Used for more than an answer: when the cursor is on 2 or 3, the scheme picture switches to
  // that of player 0 or 1. If the player data cannot be read, the picture stays as it is.
  if (kind == 5 && menu && ui_is_menu(static_cast<UiElement*>(menu))) {
    const uint32_t cursor = static_cast<UiMenu*>(menu)->cursor;
    if (cursor == 2 || cursor == 3) {
      FeControllerOptions* c = ctl_of(s);
      int32_t bit = 0, scheme = 0;
      int e = 0;
      if (c && game_data_get_local_player_options(data_of(c->process), cursor - 2, &bit, &scheme, &e))
        controller_show_scheme(c, scheme == 0);
    }
  }
  if (flags) *flags = r;
  return 1;
}

int ctl_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  FeControllerOptions* c = ctl_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!c || !e) return 1;
  if (event == 6) {
    // The players are stored once; from back_state 1 on, a repeated leave only goes on with the
    // navigation.
    if (c->back_state == 0) {
      int ge = 0;
      if (!game_data_store_players(data_of(c->process), &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
      c->back_state = 1;
    }
    return go_back(reinterpret_cast<OptionsScreen*>(c), &c->back_state, 1, err);
  }
  if (event == 7) return fe_confirm_open(s, &c->popup, 0, err);
  if (event != 9) return 1;
  for (uint32_t k = 0; k < 4; ++k) {
    if (e->identifier != name_hash(kCtlChoices[k])) continue;
    if (!ui_is_choice(e)) return fail(err, 22);
    UiChoice* ch = reinterpret_cast<UiChoice*>(e);
    if (ch->current >= ch->count) return fail(err, 22);
    // The low bit of k is the player and the rest is the option: k = 2, "3lb", is player 0 with
    // which 1, the control scheme.
    const uint32_t player = k & 1u;
    const uint32_t which = k / 2;  // 0 vibration, 1 control scheme
    const int32_t value = ch->entries[ch->current].value;
    int ge = 0;
    GameDataService* data = data_of(c->process);
    if (!game_data_set_local_player_option(data, player, which, value, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    if (which == 1) {
      controller_show_scheme(c, value == 0);
    } else {
      int32_t on = 0, scheme = 0;
      // The setting is read back from the player data, so the test follows what was really stored.
      if (!game_data_get_local_player_options(data, player, &on, &scheme, &ge))
        return fail(err, ge ? (uint32_t)ge : 5u);
      const int32_t level = on ? 10 : 0;
      // Turning vibration on gives a sample at level 10, turning it off sends 0. The timer and the
      // testing bit are set only after the pad accepted it, and ctl_input_update ends the sample.
      if (!controller_set_rumble(c, player, level, level, err)) return 0;
      if (on) {
        c->timer[player] = 60;
        c->testing |= (uint8_t)(1u << player);
      }
    }
    break;
  }
  set_changed(c->process, OPT_CHANGED_CONTROLLER, 1);
  return 1;
}

int ctl_child(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  FeControllerOptions* c = ctl_of(s);
  if (err) *err = 0;
  // A pad never keeps vibrating under a popup.
  if (event == UI_CHILD_ACTIVATED) return stop_both(c, err);
  int yes = 0;
  if (!own_popup_closed(reinterpret_cast<OptionsScreen*>(c), child, event, &yes, err)) return 0;
  if (!yes) return 1;
  int ge = 0;
  if (!game_data_reset_controller_options(data_of(c->process), &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  // The choices still show the old values after the reset; this selects the entries that match the
  // new ones.
  if (!controller_sync(c, err)) return 0;
  set_changed(c->process, OPT_CHANGED_CONTROLLER, 1);
  return 1;
}

// ---- tables ----------------------------------------------------------------------------------

ScreenHandlerTable make_table(int (*activate)(UiScreen*, uint32_t*), int (*release)(UiScreen*, uint32_t*),
                              int (*child)(UiScreen*, UiScreen*, uint32_t, uint32_t*),
                              int (*input)(UiInputContext*, UiScreen*),
                              int (*query)(UiScreen*, void*, uint32_t, int32_t, uint32_t*, uint32_t*),
                              int (*element)(UiScreen*, void*, uint32_t, uint32_t*),
                              int (*toggle)(UiScreen*, void*, int32_t, uint32_t*, uint32_t*)) {
  // Holds what the three screens have in common; the parameters are the handlers in which they
  // differ. A handler that is not assigned stays null.
  ScreenHandlerTable t = {};
  t.activate = activate;
  t.show_step = done_zero;
  t.enter = enter_page;
  t.hide_step = hide_zero;
  t.close = close_nothing;
  t.release = release;
  t.child_event = child;
  t.input_update = input;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = query;
  t.item_event = element;
  t.toggle_changed = toggle;
  t.choice_changed = choice_feedback;
  return t;
}
const ScreenHandlerTable kHud = make_table(hud_activate, hud_release, hud_child, ui_default_input_update,
                                           common_query, hud_element_event, feedback_both);
const ScreenHandlerTable kAdv = make_table(adv_activate, adv_release, adv_child, ui_default_input_update,
                                           common_query, adv_element_event, toggle_by_value);
const ScreenHandlerTable kCtl = make_table(ctl_activate, ctl_release, ctl_child, ctl_input_update, ctl_query,
                                           ctl_element_event, toggle_by_value);

int options_destroyed(void* hooks, UiScreen* s) {
  OptionsScreen* h = head_of(s);
  if (!h || !h->process || hooks != &h->process->screen_hooks) return 0;
  UiScreen* held = s;
  // The slot may already hold a newer screen, as create accepts a slot whose screen is still
  // linked. Then the local pointer is used, so the newer screen keeps its slot.
  UiScreen** slot = (h->slot && *h->slot == s) ? h->slot : &held;
  uint32_t err = 0;
  return fe_options_screen_free(slot, &err);
}

template <typename T>
int create(UiScreen** slot, FrontEndProcess* p, uint32_t identity, const ScreenHandlerTable* table, uint32_t changed,
           uint32_t busy_code, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !p || !p->ui || !p->ctx) return fail(err, 22);
  // Only an unlinked screen blocks the slot. A linked one is replaced in the slot and freed later
  // through its own destroy hook.
  if (*slot && !(*slot)->linked) return fail(err, busy_code);
  // Zeroed memory matters: the resumable indices, the activation state and the popup pointer all
  // start from 0 or null.
  T* t = static_cast<T*>(calloc(1, sizeof(T)));
  if (!t) return fail(err, 12);
  ui_screen_init(&t->base, p->ui);
  t->base.identity = identity;
  t->base.handlers = table;
  t->base.player = 255;
  t->base.destroy_data = &p->screen_hooks;
  t->base.destroy = options_destroyed;
  t->slot = slot;
  t->process = p;
  // The process is touched only from here on, when nothing can fail any more, so a refused create
  // leaves its counters and flags alone.
  if (p->ctx->counter_links[1]) *p->ctx->counter_links[1] = -1;
  // Only this screen's own flag starts again.
  p->ctx->options_changed[changed] = 0;
  *slot = &t->base;
  return 1;
}

}  // namespace

// ---- public ----------------------------------------------------------------------------------

int hudoptions_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  return create<FeHudOptions>(slot, p, SCREEN_HUDOPTIONS, &kHud, OPT_CHANGED_HUD, 22, err);
}
int advsettings_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  return create<FeAdvSettings>(slot, p, SCREEN_ADVSETTINGS, &kAdv, OPT_CHANGED_ADVANCED, 16, err);
}
int controller_options_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  return create<FeControllerOptions>(slot, p, SCREEN_CONTROLLER, &kCtl, OPT_CHANGED_CONTROLLER, 22, err);
}

int fe_options_screen_free(UiScreen** slot, uint32_t* err) {
  OptionsScreen* h = slot ? head_of(*slot) : nullptr;
  if (!h) return fail(err, 22);
  // A linked screen or popup is refused before anything is freed, so after a 16 the call can be
  // repeated on an intact record.
  if (h->base.linked || (h->popup && h->popup->base.linked)) return fail(err, 16);
  if (h->popup && h->popup->base.destroy_data != h->base.destroy_data) return fail(err, 5);
  if (FeControllerOptions* c = ctl_of(&h->base)) {
    for (uint32_t player = 0; player < 2; ++player) {
      // Stops only the pads marked as vibrating. This needs the process and the record, so it
      // precedes the frees, and a failure leaves the screen allocated with the bit still set.
      if (!(c->vibrating & (1u << player))) continue;
      uint32_t e = 0;
      if (!controller_set_rumble(c, player, 0, 0, &e)) return fail(err, e);
    }
  }
  if (h->popup) {
    ui_screen_detach(&h->popup->base);
    free(h->popup);
    h->popup = nullptr;
  }
  ui_screen_detach(&h->base);
  free(h);
  *slot = nullptr;
  return 1;
}

int hudoptions_show(FeHudOptions* h, uint32_t* err) {
  if (err) *err = 0;
  GameOptions* o = h ? options_of(h->process, err) : nullptr;
  if (!o) return h ? 0 : fail(err, 22);
  int other = 0;
  UiMenu* menu = fe_screen_menu(h->page, &other);
  if (other) return fail(err, 22);
  // Without a page or a menu there is nothing to show; shown keeps its value, since no cursor was
  // moved.
  if (!h->page || !menu) return 1;
  // A stored mode without an item shows as mode 0; the word keeps it until a mode is picked.
  uint32_t mode = o->words[1] & OPT_HUD_MASK;
  if (mode > 2) mode = 0;
  for (uint32_t i = 0; i < 3; ++i) show(h->page, kHudItems[i], i == mode);
  uint32_t e = 0;
  if (!ui_menu_set_cursor(menu, mode, &e)) return fail(err, e ? e : 22);
  menu->options &= (uint8_t)~1u;
  // Tells hud_element_event that the next event 1 may come from this cursor move and not from the
  // player.
  h->shown = 1;
  return 1;
}

int advsettings_apply(FeAdvSettings* a, uint32_t kind, uint32_t settings, uint32_t* err) {
  if (err) *err = 0;
  SoundSystem* sound = a && a->process && a->process->ctx && a->process->ctx->services
                           ? a->process->ctx->services->sound
                           : nullptr;
  // kind is an index into kAudio, 0 to 4, and settings is the whole first options word, from which
  // each case takes its own bits.
  if (!sound || kind > 4) return fail(err, 22);
  // A record being made, retired or torn down takes no mixer change; the handler's 16 is
  // not latched, so the player's next change or the next leave step tries again.
  if (!sound_system_usable(sound)) return fail(err, 16);
  const BootNeighbours* n = boot_neighbours();
  int32_t e = 0;
  int rc = 0;
  switch (kind) {
    case 0: rc = n->sound_mix_set_volume_a(n->context, sound, (settings >> OPT_LEVEL_A_SHIFT) & 15u, &e); break;
    case 1: rc = n->sound_mix_set_volume_b(n->context, sound, (settings >> OPT_LEVEL_B_SHIFT) & 15u, &e); break;
    case 2: rc = n->sound_mix_set_volume_c(n->context, sound, (settings >> OPT_LEVEL_C_SHIFT) & 15u, &e); break;
    case 3: rc = n->sound_mix_link_bus2(n->context, sound, (settings >> 17) & 1u, &e); break;
    case 4: rc = n->sound_mix_link_buses9_10(n->context, sound, (settings >> 16) & 1u, &e); break;
  }
  // These mixer calls report success as 1, unlike the renderer call in the game options, where it
  // is 0. A failure without a code becomes 5.
  if (rc != 1) return fail(err, e ? (uint32_t)e : 5u);
  return 1;
}

int advsettings_sync(FeAdvSettings* a, uint32_t* err) {
  if (err) *err = 0;
  GameOptions* o = a ? options_of(a->process, err) : nullptr;
  if (!o) return a ? 0 : fail(err, 22);
  // Both counters are in the record, so a failed call resumes at the same element. sync_sub
  // returns to 0 only when the loop moves on to the next one.
  for (; a->sync_index < 5; ++a->sync_index, a->sync_sub = 0) {
    const AudioElement& k = kAudio[a->sync_index];
    UiElement* e = find(a->page, k.name);
    if (e) {
      if (k.slider) {
        if (!ui_is_slider(e)) return fail(err, 22);
        UiSlider* sl = reinterpret_cast<UiSlider*>(e);
        sl->steps = 12;
        sl->value = (int32_t)((o->words[0] >> k.shift) & 15u);
      } else {
        if (!ui_is_choice(e)) return fail(err, 22);
        UiChoice* c = reinterpret_cast<UiChoice*>(e);
        // The list is cleared, filled and selected in four counted steps. If adding On fails at
        // step 2, the next call adds just On, without clearing the list or adding Off again.
        while (a->sync_sub < 4) {
          switch (a->sync_sub) {
            case 0:
              if (!a->base.manager->texts) return fail(err, 120);
              ui_choice_clear(c);
              break;
            case 1:
              if (!ui_choice_add(c, name_hash("kT_CMNOff"), 0, err)) return 0;
              break;
            case 2:
              if (!ui_choice_add(c, name_hash("kT_CMNOn"), 1, err)) return 0;
              break;
            case 3:
              // The bit serves directly as the list index, which works because Off was added first
              // and On second.
              ui_choice_select(c, (o->words[0] >> k.shift) & 1u);
              break;
          }
          ++a->sync_sub;
        }
      }
    }
    // Applied even when the page lacks the element, so the mixer follows the word in any case. If
    // it is busy, sync_sub is already 4 for a choice and the finished list is not rebuilt.
    if (!advsettings_apply(a, (uint32_t)a->sync_index, o->words[0], err)) return 0;
  }
  a->sync_index = 0;
  a->sync_sub = 0;
  return 1;
}

int controller_sync(FeControllerOptions* c, uint32_t* err) {
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  GameDataService* data = data_of(c->process);
  for (uint32_t player = 0; player < 2; ++player) {
    int32_t on = 0, scheme = 0;
    int ge = 0;
    if (!game_data_get_local_player_options(data, player, &on, &scheme, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    // on is reduced to 0 or 1, as the entries carry just these values; any other nonzero number
    // would match none of them.
    const int32_t values[2] = {on ? 1 : 0, scheme};
    for (uint32_t which = 0; which < 2; ++which) {
      // Player 1 with which 1 gives 1 * 2 + 1 = 3, "4lb", the layout ctl_element_event takes apart
      // again.
      UiElement* e = find(c->page, kCtlChoices[which * 2 + player]);
      if (!e) continue;
      if (!ui_is_choice(e)) return fail(err, 22);
      UiChoice* ch = reinterpret_cast<UiChoice*>(e);
      // The entry is found by its value, not its position; without a match the choice keeps its
      // present selection.
      for (uint32_t i = 0; i < ch->count; ++i)
        if (ch->entries[i].value == values[which]) ui_choice_select(ch, i);
    }
  }
  return 1;
}

void controller_show_scheme(FeControllerOptions* c, int scheme_default) {
  if (!c) return;
  // The two schemes' pictures and texts are switched as pairs, so just one scheme is visible at a
  // time.
  show(c->page, "CtrlXBOX_default", scheme_default ? 1 : 0);
  show(c->page, "default text", scheme_default ? 1 : 0);
  show(c->page, "CtrlXBOX_pro", scheme_default ? 0 : 1);
  show(c->page, "pro text", scheme_default ? 0 : 1);
}

void controller_rumble_levels(int32_t a, int32_t b, float* low, float* high) {
  // The bit patterns fix the constants exactly; the decimals beside them are only for reading.
  const float k_a = x87_from_bits32(0x3F69D037u);      // 0.91333336
  const float k_a0 = x87_from_bits32(0x419425EDu);     // 18.518518
  const float k_b = x87_from_bits32(0x3F7DDDDEu);      // 0.99166667
  const float k_low = x87_from_bits32(0x44730E39u);    // 972.22223
  const float k_high = x87_from_bits32(0x45730E39u);   // 3888.8889
  const float k_tenth = x87_from_bits32(0x3DCCCCCDu);  // 0.1
  const float k_half = x87_from_bits32(0x3F000000u);   // 0.5
  const float k_span = x87_from_bits32(0x43480000u);   // 200
  const float k_eighty = x87_from_bits32(0x42A00000u); // 80
  // A maximum keeps its first value unless the second is greater.
  auto greater = [](float first, float second) { return second > first ? second : first; };
  // Zero for small levels: 20 * 0.91333336 is about 18.27, still below 18.518518, so a has an
  // effect on u from 21 upwards.
  const float u = greater(0.0f, x87_expr_mul_sub(x87_i32_to_f32(a), k_a, k_a0));
  const float v = x87_expr_mul(x87_i32_to_f32(b), k_b);
  const float low_u = x87_expr_sub(x87_expr_div(u, k_low), k_tenth);
  const float low_v = x87_expr_div(x87_expr_sub(v, k_half), k_span);
  const float high_u = x87_expr_sub(x87_expr_div(u, k_high), k_half);
  const float high_v = x87_expr_div(x87_expr_sub(v, k_eighty), k_span);
  // For a = b = 10, u is 0 and v about 9.917, so low is (9.917 - 0.5) / 200, about 0.047, and high
  // is 0 as both its terms are negative. For a = b = 0 all four terms are negative and both motors
  // get 0.
  if (low) *low = greater(0.0f, greater(low_u, low_v));
  if (high) *high = greater(0.0f, greater(high_u, high_v));
}

int controller_set_rumble(FeControllerOptions* c, uint32_t player, int32_t a, int32_t b, uint32_t* err) {
  if (err) *err = 0;
  if (!c || player > 1) return fail(err, 22);
  float low = 0.0f, high = 0.0f;
  controller_rumble_levels(a, b, &low, &high);
  int rc = g_rumble(c->process, player, low, high);
  if (rc != 0) return fail(err, (uint32_t)rc);
  // Updated only after the sink accepted the levels, so after a failed stop the bit still says
  // that the pad may be running.
  if (a != 0 || b != 0)
    c->vibrating |= (uint8_t)(1u << player);
  else
    c->vibrating &= (uint8_t)~(1u << player);
  return 1;
}

FeRumbleSink fe_rumble_sink_install(FeRumbleSink sink) {
  FeRumbleSink old = g_rumble;
  // Null brings back pad_rumble; the earlier sink is returned so that the caller can restore it.
  g_rumble = sink ? sink : pad_rumble;
  return old;
}

int fe_options_kind(uint32_t kind) {
  return kind == FE_SCREEN_GAMEOPTIONS || kind == FE_SCREEN_ADVSETTINGS || kind == FE_SCREEN_HUDOPTIONS ||
         kind == FE_SCREEN_CONTROLLER;
}

int fe_options_screen_create(uint32_t kind, UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  switch (kind) {
    case FE_SCREEN_GAMEOPTIONS: return gameoptions_create(slot, p, err);
    case FE_SCREEN_ADVSETTINGS: return advsettings_create(slot, p, err);
    case FE_SCREEN_HUDOPTIONS: return hudoptions_create(slot, p, err);
    case FE_SCREEN_CONTROLLER: return controller_options_create(slot, p, err);
  }
  // Reached for a kind outside the four; the slot has not been touched.
  return fail(err, 22);
}

UiScreen* fe_options_screen_cast(uint32_t kind, UiScreen* const* slot) {
  if (!slot || !*slot || !fe_options_kind(kind)) return nullptr;
  // Indexed by the distance from FE_SCREEN_GAMEOPTIONS, so the four kinds must be consecutive and
  // in this order: game, audio, HUD, controller. The check with fe_options_kind above keeps other
  // kinds out.
  static const uint32_t kIds[4] = {SCREEN_GAMEOPTIONS, SCREEN_ADVSETTINGS, SCREEN_HUDOPTIONS, SCREEN_CONTROLLER};
  // A slot holding a screen of another identity gives null instead of a wrongly typed screen.
  return (*slot)->identity == kIds[kind - FE_SCREEN_GAMEOPTIONS] ? *slot : nullptr;
}
