// The game options ("19game_opt"): speed units, the screen-position adjuster, the
// brightness test and the reset to defaults.
#include <stdlib.h>

#include "audio/game/sound_config.h"
#include "files/boot/boot_neighbours.h"
#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "frontend/menus/fe_options.h"
#include "frontend/menus/fe_options_internal.h"
#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "host/console/console_clock.h"
#include "host/userdata/user_settings.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/game_options.h"
#include "ui/shell/screen_switchboard.h"
#include "ui/text/loc_text.h"

using namespace feopt;

namespace {

// The sound system's own switch: it reads the language from the options word and answers
// 16 while it works, which the reset's retry flag carries to the next pass.
int speech_switch(FrontEndProcess* p, uint32_t) {
  // A missing process, context or sound becomes a null system in this chain. The language argument
  // stays unused and the pending value is dropped, so the return code is the whole answer;
  // game_reset goes on only when it is 0.
  SoundSystem* system = p && p->ctx && p->ctx->sound ? p->ctx->sound->system : nullptr;
  int32_t pending = 0;
  return sound_language_switch(system, &pending);
}
// Called by the last step of game_reset. fe_speech_language_install swaps it and puts
// speech_switch back for null, so it can be called without a null check.
FeSpeechLanguageSwitch g_speech = speech_switch;

// The order is part of the stored format: the index serves as list position and entry value, and
// index 1 is the one that goes with OPT_SPEED_KPH in select_speed and game_element_event.
const uint32_t kSpeedTexts[2] = {name_hash("kT_CMNMPH"), name_hash("kT_CMNKPH")};

// The identity is the type tag that makes the cast valid, so a record must get its identity before
// its handlers can run. The cast also needs base to stay the first member of the record.
FeGameOptions* game_of(UiScreen* s) {
  return s && s->identity == SCREEN_GAMEOPTIONS ? reinterpret_cast<FeGameOptions*>(s) : nullptr;
}
FeScreenPosition* position_of(UiScreen* s) {
  return s && s->identity == name_hash("24screen_position") ? reinterpret_cast<FeScreenPosition*>(s) : nullptr;
}
FeBrightness* brightness_of(UiScreen* s) {
  return s && s->identity == SCREEN_BRIGHTNESS ? reinterpret_cast<FeBrightness*>(s) : nullptr;
}

// The renderer call reports success as 0, while this function follows the handlers and gives 1; a
// nonzero result is handed on as the error code.
int set_offset(FrontEndProcess* p, int32_t x, int32_t y, uint32_t* err) {
  GameRenderer* r = p && p->ctx && p->ctx->services ? p->ctx->services->renderer : nullptr;
  if (!r) return fail(err, 22);
  const BootNeighbours* n = boot_neighbours();
  int rc = n->game_renderer_set_screen_offset(n->context, r, x, y);
  if (rc != 0) return fail(err, (uint32_t)rc);
  return 1;
}

// Reads one byte of an options word as a signed number. With word 0x0000FB00 and shift 8 the byte
// is 0xFB, which is 251 unsigned and comes back as -5.
int32_t signed_byte(uint32_t word, uint32_t shift) { return (int32_t)(int8_t)(uint8_t)(word >> shift); }

int apply_display(FrontEndProcess* p, uint32_t* err) {
  int32_t e = 0;
  ModuleServices* services = p->ctx ? p->ctx->services : nullptr;
  if (!services) return fail(err, 22);
  // A result other than 1 counts as a failure only if a code came with it; with e still 0 the
  // caller is told 1.
  if (game_options_apply_display(services, &e) != 1 && e) return fail(err, (uint32_t)e);
  return 1;
}

// ---- the screen position ---------------------------------------------------------------------

int position_activate(UiScreen* s, uint32_t* err) {
  // The page has to be loaded before anything else is read; while page_load gives 0 this returns 0
  // too and leaves the offsets untouched.
  FeScreenPosition* sp = position_of(s);
  if (!sp || !page_load(s, &sp->page, "24screen_position", 5, err)) return 0;
  FeGameOptions* g = game_of(sp->parent);
  GameOptions* o = g ? options_of(g->process, err) : nullptr;
  // With a parent present, options_of was already given err, so a plain 0 is enough. The code 22
  // is for a parent that is not the game options screen.
  if (!o) return g ? 0 : fail(err, 22);
  // The working copy starts from the stored offsets. The options word itself stays unchanged while
  // the player moves the picture, which lets game_child return to it when the change is not
  // accepted.
  sp->horizontal = signed_byte(o->words[1], OPT_HORIZONTAL_SHIFT);
  sp->vertical = signed_byte(o->words[1], OPT_VERTICAL_SHIFT);
  return 1;
}

int position_enter(UiScreen* s, uint32_t, uint32_t* err) { return page_enter(s, position_of(s)->page, err); }

int position_release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  // The pointer must go together with the pages, or it would point at a page given up by the line
  // above. screen_position_step tests it before looking for an action.
  position_of(s)->page = nullptr;
  return 1;
}

int position_input_update(UiInputContext* input, UiScreen* s) {
  if (!input || !input->pads) return 1;
  // The position in this table gives the command, k + 1: 122 accepts (1), 123 leaves without
  // accepting (2), then 116, 117, 114 and 115 mean left, right, up and down (3 to 6). Reordering
  // it changes what screen_position_step does.
  static const uint32_t kActions[6] = {122, 123, 116, 117, 114, 115};
  uint32_t command = 0;
  bool any = false;
  // The first pad with any input decides the pass; pads after it are not looked at, so two players
  // cannot move the picture twice in one pass.
  for (uint32_t pad = 0; pad < 4 && !any; ++pad) {
    uint32_t active = 0;
    if (!ui_menu_input_any(input, pad, &active) || !active) continue;
    any = true;
    // ui_input_action_active takes no pad number, so the pad is made the current one for the
    // queries and the old one is put back afterwards. A return between the two would leave the
    // context on the wrong pad.
    UiPadRecord* saved = input->current;
    uint8_t saved_index = input->current_index;
    input->current = &input->pads[pad];
    input->current_index = (uint8_t)pad;
    // The earliest match wins: a pad holding both 122 and 116 gives command 1, not 3.
    for (uint32_t k = 0; k < 6 && !command; ++k) {
      uint32_t on = 0;
      if (ui_input_action_active(input, kActions[k], &on) && on) command = k + 1;
    }
    input->current = saved;
    input->current_index = saved_index;
  }
  // A pad that is active without one of the six actions still goes on with command 0, which moves
  // nothing but clamps the offsets and sends them to the renderer again.
  if (!any) return 1;
  uint32_t e = 0;
  if (!screen_position_step(position_of(s), command, &e)) {
    // The manager keeps the first error, so a later one does not overwrite it; 5 stands in when
    // the step failed without a code.
    if (s->manager && !s->manager->error) s->manager->error = e ? e : 5;
    return 0;
  }
  return 1;
}

ScreenHandlerTable make_position_table() {
  // Cleared first, so a handler that is not assigned below is null. This screen reads the pads
  // itself in position_input_update instead of using the default update.
  ScreenHandlerTable t = {};
  t.activate = position_activate;
  t.show_step = done_zero;
  t.enter = position_enter;
  t.hide_step = hide_one;
  t.close = close_nothing;
  t.release = position_release;
  t.child_event = accept_child;
  t.input_update = position_input_update;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = query_all;
  t.item_event = element_none;
  t.toggle_changed = feedback_both;
  t.choice_changed = choice_feedback;
  return t;
}
const ScreenHandlerTable kPosition = make_position_table();

// ---- the brightness test ---------------------------------------------------------------------

int bright_activate(UiScreen* s, uint32_t* err) {
  FeBrightness* b = brightness_of(s);
  if (!b || !page_load(s, &b->page, "156thx", 5, err)) return 0;
  show(b->page, "brightxbox", 1);
  if (!set_label_key(b->page, "Text0000", "kT_THXBrightness", err)) return 0;
  // A page opened again starts with the first picture, since brightness_step treats step 1 as the
  // request to close.
  b->step = 0;
  return 1;
}

int bright_enter(UiScreen* s, uint32_t, uint32_t* err) { return page_enter(s, brightness_of(s)->page, err); }

int bright_release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  brightness_of(s)->page = nullptr;
  return 1;
}

// Sets *handled to 1 on every path, also when action 122 is off or the step fails. Only that
// action does anything: it moves the test one step on.
int bright_input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  if (handled) *handled = 1;
  if (err) *err = 0;
  uint32_t on = 0;
  if (!ui_input_action_active(input, 122, &on)) return fail(err, 5);
  if (!on) return 1;
  return brightness_step(brightness_of(s), err);
}

ScreenHandlerTable make_bright_table() {
  ScreenHandlerTable t = {};
  t.activate = bright_activate;
  t.show_step = show_one;
  t.enter = bright_enter;
  t.hide_step = hide_one;
  t.close = close_nothing;
  t.release = bright_release;
  t.child_event = accept_child;
  t.input_update = ui_default_input_update;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = query_all;
  t.item_event = element_none;
  t.toggle_changed = feedback_both;
  t.choice_changed = choice_feedback;
  // Works beside the default input update assigned above; the test has no value to change, just a
  // step to take.
  t.input_pre = bright_input_pre;
  return t;
}
const ScreenHandlerTable kBright = make_bright_table();

// A child's destroy hook: once unlinked it is detached, freed and forgotten by its parent.
int child_destroyed(void*, UiScreen* s) {
  // A child still linked is left alone and 0 is returned, so nothing is freed while the screen
  // stack holds it.
  if (s->linked) return 0;
  FeGameOptions* g = nullptr;
  if (FeScreenPosition* sp = position_of(s)) {
    g = game_of(sp->parent);
    // The parent's field is cleared before the memory goes, and only if it names this very child.
    // open_child refuses with 16 while the field is set, so without this the page could not be
    // opened a second time.
    if (g && g->position == sp) g->position = nullptr;
  } else if (FeBrightness* b = brightness_of(s)) {
    g = game_of(b->parent);
    if (g && g->brightness == b) g->brightness = nullptr;
  } else {
    return 0;
  }
  ui_screen_detach(s);
  // Frees the whole child record, because base is its first member and was allocated with it by
  // open_child.
  free(s);
  return 1;
}

// ---- the game options screen -----------------------------------------------------------------

int select_speed(UiPage* page, const GameOptions* o, uint32_t* err) {
  UiElement* e = find(page, "4lb");
  // A page without the speed element is accepted; an element of that name which is not a choice is
  // an error, since the cast below would be wrong.
  if (!e) return 1;
  if (!ui_is_choice(e)) return fail(err, 22);
  ui_choice_select(reinterpret_cast<UiChoice*>(e), (o->words[0] & OPT_SPEED_KPH) ? 1 : 0);
  return 1;
}

int game_activate(UiScreen* s, uint32_t* err) {
  FeGameOptions* g = game_of(s);
  if (!g || !activate_page(s, &g->activation, &g->page, "19game_opt", err)) return 0;
  // Setup runs in this one state. The state becomes 3 only at the end, so a return before that
  // leaves it where it was and the next call goes through the setup again.
  if (g->activation.state != FE_ACTIVATE_SETUP) return 1;
  GameOptions* o = options_of(g->process, err);
  if (!o) return 0;
  if (!g->page) return fail(err, 22);
  UiElement* one = find(g->page, "1");
  UiElement* two = find(g->page, "2");
  if (!one || !two) return fail(err, 22);
  // Both items are hidden and closed to input, and the cursor is then put on index 2 instead of
  // the first entry.
  for (UiElement* e : {one, two}) {
    e->flags &= ~UI_ELEMENT_VISIBLE;
    e->flags |= UI_ELEMENT_NO_INPUT;
  }
  int other = 0;
  UiMenu* menu = fe_screen_menu(g->page, &other);
  // A page with no menu is accepted as long as other stays 0; a nonzero other is refused.
  if (other) return fail(err, 22);
  uint32_t e = 0;
  if (menu && !ui_menu_set_cursor(menu, 2, &e)) return fail(err, e ? e : 22);
  UiElement* speed = find(g->page, "4lb");
  if (speed) {
    if (!ui_is_choice(speed)) return fail(err, 22);
    UiChoice* c = reinterpret_cast<UiChoice*>(speed);
    // The count lives in the record, so a setup that failed on the second entry adds just that one
    // next time: with speed_entries at 1, the loop starts at index 1 and no text appears twice.
    while (g->speed_entries < 2) {
      if (!ui_choice_add(c, kSpeedTexts[g->speed_entries], (int32_t)g->speed_entries, err)) return 0;
      ++g->speed_entries;
    }
    // Has to follow the loop, because index 1 can be selected only once both entries are there.
    if (!select_speed(g->page, o, err)) return 0;
  }
  if (!set_label_key(g->page, "tLanguage", "kT_19SpeedUnits", err)) return 0;
  if (!set_label_key(g->page, "4 help text", "kT_19HELPSpeedunits", err)) return 0;
  g->activation.state = 3;
  return 1;
}

int game_enter(UiScreen* s, uint32_t, uint32_t* err) { return page_enter(s, game_of(s)->page, err); }

int game_release(UiScreen* s, uint32_t* err) {
  FeGameOptions* g = game_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  g->page = nullptr;
  g->activation.state = 0;
  // The added entries went with the page. Without the reset, the next activation would find 2 here
  // and leave the new page's choice empty.
  g->speed_entries = 0;
  return 1;
}

}  // namespace

// Every element of the page shows its text again in the new language.
int gameoptions_refresh_texts(UiPage* page, uint32_t* err) {
  if (err) *err = 0;
  // A null page counts as done. Elements that are neither a choice nor a label are passed over,
  // and a failure stops midway with the earlier elements already refreshed.
  for (uint64_t i = 0; page && i < page->table.count; ++i) {
    UiElement* e = page->table.elements[i];
    if (!e) continue;
    if (ui_is_choice(e)) {
      if (!ui_choice_relocalize(reinterpret_cast<UiChoice*>(e), err)) return 0;
    } else if (ui_is_label(e)) {
      e->flags &= ~UI_ELEMENT_TEXT_KEPT;
    }
  }
  return 1;
}

namespace {

int game_leave_step(FeGameOptions* g, uint32_t* err) {
  FrontEndProcess* p = g->process;
  GameOptions* o = options_of(p, err);
  if (!o) return 0;
  // Leaving is resumable: leave_state moves on only after a step succeeded. If fe_navigate gives 0
  // in step 3, the next event 6 starts at step 3 again, without a second backup or language
  // change.
  while (g->leave_state < 5) {
    switch (g->leave_state) {
      case 0:
        game_settings_backup(o);
        break;
      case 1:
        if (!apply_display(p, err)) return 0;
        break;
      case 2: {
        ModuleServices* sv = p->ctx->services;
        LocTextSet* texts = g->base.manager->texts;
        if (!texts || !sv->file_service) return fail(err, 22);
        int32_t e = 0;
        if (!loct_set_language(texts, (o->words[0] >> OPT_LANGUAGE_SHIFT) & 7u, sv->file_service, sv->read_priority,
                               &e))
          return fail(err, e ? (uint32_t)e : 5u);
        // Comes after the language change, as the texts are taken from the set that was just
        // switched. If it fails, the whole step is repeated, including the switch.
        if (!gameoptions_refresh_texts(g->page, err)) return 0;
        break;
      }
      case 3:
        // Cleared at each try, so step 4 opens only what this navigation returned.
        g->next = nullptr;
        if (!fe_navigate(p, &g->base, 0, &g->next, err)) return 0;
        break;
      case 4:
        if (!open_next(&g->base, g->next, err)) return 0;
        break;
    }
    ++g->leave_state;
  }
  g->leave_state = 0;
  return 1;
}

int game_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  FeGameOptions* g = game_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!g || !e) return 1;
  GameOptions* o = options_of(g->process, err);
  if (!o) return 0;
  // Event 5 opens a child page by the item's identifier, 6 leaves, 7 opens the reset popup and 9
  // takes over a changed value; other events are accepted without effect.
  switch (event) {
    case 5:
      if (e->identifier == name_hash("6")) return screen_position_open(g, err);
      if (e->identifier == name_hash("7")) return brightness_open(g, err);
      return 1;
    case 6:
      return game_leave_step(g, err);
    case 7:
      return fe_confirm_open(s, &g->popup, 0, err);
    case 9:
      if (e->identifier == name_hash("4lb")) {
        if (!ui_is_choice(e)) return fail(err, 22);
        if (reinterpret_cast<UiChoice*>(e)->current != 0)
          o->words[0] |= OPT_SPEED_KPH;
        else
          o->words[0] &= ~OPT_SPEED_KPH;
      }
      // Runs for event 9 of any element on the page, not just the speed choice, and the changed
      // flag is set only after the display accepted the options.
      if (!apply_display(g->process, err)) return 0;
      set_changed(g->process, OPT_CHANGED_GAME, 1);
      return 1;
    default:
      return 1;
  }
}

// The reset to defaults, resumable through the reset state.
int game_reset(FeGameOptions* g, GameOptions* o, uint32_t* err) {
  FrontEndProcess* p = g->process;
  // reset_state survives a return of 0, so a refused step is tried again without redoing the
  // earlier ones. Step 0 rewrites the words, step 1 updates the page, step 2 switches the speech.
  while (g->reset_state < 3) {
    switch (g->reset_state) {
      case 0: {
        const UserSettings* user = user_settings_get();
        ModuleServices* sv = p->ctx->services;
        const ConsoleSettings* console = sv && sv->module ? sv->module->clock_settings : nullptr;
        // Tested before the first write, so a reset without console settings leaves the stored
        // options as they were.
        if (!console) return fail(err, 22);
        // Bits 20 and 21 hold the aspect: video_aspect 1 sets bit 21, 2 sets bit 20, and any other
        // value leaves both clear.
        uint32_t a = o->words[0] & ~0x300000u;
        if (console->video_aspect == 1) a |= 0x200000u;
        if (console->video_aspect == 2) a |= 0x100000u;
        // Clears the speed flag and bits 22 to 29; of those bits, 25 and 28 are then set again as
        // defaults.
        a &= ~(OPT_SPEED_KPH | 0x3FC00000u);
        a |= (1u << 25) | (1u << 28);
        // Without user settings the language is 0; the mask keeps the value within three bits, so
        // it cannot spill into its neighbours.
        a |= ((user ? user->language : 0u) & 7u) << OPT_LANGUAGE_SHIFT;
        o->words[0] = a;
        // Clears bits 8 to 23, the same two bytes game_child fills with the accepted offsets, so
        // both become 0.
        o->words[1] &= ~0x00FFFF00u;
        game_settings_backup(o);
        set_changed(p, OPT_CHANGED_GAME, 1);
        break;
      }
      case 1:
        if (!select_speed(g->page, o, err)) return 0;
        break;
      case 2: {
        if (!p->ctx->sound || !p->ctx->sound->system) return fail(err, 22);
        const int rc = g_speech(p, (o->words[0] >> OPT_LANGUAGE_SHIFT) & 7u);
        // The mark tells game_child_step that this 16 came from the speech switch and not from
        // some other failure with the same code.
        if (rc == 16) g->retry = 1;
        if (rc != 0) return fail(err, (uint32_t)rc);
        break;
      }
    }
    ++g->reset_state;
  }
  game_settings_backup(o);
  g->reset_state = 0;
  return 1;
}

int game_child(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  FeGameOptions* g = game_of(s);
  if (err) *err = 0;
  if (event != UI_CHILD_CLOSED || !g) return 1;
  GameOptions* o = options_of(g->process, err);
  if (!o) return 0;
  if (child && child->identity == name_hash("24screen_position")) {
    FeScreenPosition* sp = position_of(child);
    // The closed page must be the one this screen opened; its accepted flag and offsets are
    // trusted for the options word.
    if (sp != g->position) return fail(err, 22);
    if (sp->accepted) {
      // The cast to uint8_t keeps a negative offset inside its byte: -5 becomes 0xFB, where a
      // plain cast to uint32_t would set all higher bits as well. signed_byte reads it back as -5.
      o->words[1] = (o->words[1] & ~0x00FFFF00u) | ((uint32_t)(uint8_t)sp->horizontal << OPT_HORIZONTAL_SHIFT) |
                    ((uint32_t)(uint8_t)sp->vertical << OPT_VERTICAL_SHIFT);
      set_changed(g->process, OPT_CHANGED_GAME, 1);
    } else if (!set_offset(g->process, signed_byte(o->words[1], OPT_HORIZONTAL_SHIFT),
                           signed_byte(o->words[1], OPT_VERTICAL_SHIFT), err)) {
      return 0;
    }
    game_settings_backup(o);
    return 1;
  }
  if (child && child->identity == name_hash("111resetopts")) {
    if (&g->popup->base != child) return fail(err, 22);
    if (g->popup->answer) return game_reset(g, o, err);
  }
  game_settings_backup(o);
  return 1;
}

int game_child_step(UiScreen* s, UiScreen* child, uint32_t event, int* done, uint32_t* err) {
  FeGameOptions* g = game_of(s);
  if (done) *done = 0;
  // Cleared before each pass, so an old mark cannot turn an unrelated 16 into a repeat.
  if (g) g->retry = 0;
  if (!game_child(s, child, event, err)) {
    // A busy sound system is asked again on the next pass, the reset resuming where it was.
    const bool again = g && err && *err == 16 && g->reset_state == 2 && g->popup && child == &g->popup->base &&
                       g->process->ctx->sound && g->retry;
    if (!again) return 0;
    *err = 0;
    // Returning 1 with *done still 0 means not finished; 0 is a real failure, and 1 with *done 1
    // ends the event.
    return 1;
  }
  if (done) *done = 1;
  return 1;
}

int game_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = kind == 9 ? 0x100u : 0x101u;
  if (err) *err = 0;
  return 1;
}

ScreenHandlerTable make_game_table() {
  ScreenHandlerTable t = {};
  t.activate = game_activate;
  t.show_step = done_zero;
  t.enter = game_enter;
  t.hide_step = hide_zero;
  t.close = close_nothing;
  t.release = game_release;
  t.child_event = game_child;
  t.child_event_step = game_child_step;
  t.input_update = ui_default_input_update;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = game_query;
  t.item_event = game_element_event;
  t.toggle_changed = toggle_by_value;
  t.choice_changed = choice_feedback;
  return t;
}
const ScreenHandlerTable kGame = make_game_table();

}  // namespace

int gameoptions_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  // Zeroed memory is needed: the activation, leave and reset states, the entry count and the child
  // pointers all start from 0 or null.
  FeGameOptions* g = static_cast<FeGameOptions*>(calloc(1, sizeof *g));
  if (!g) return fail(err, 12);
  ui_screen_init(&g->base, p->ui);
  g->base.identity = SCREEN_GAMEOPTIONS;
  g->base.handlers = &kGame;
  g->base.player = 255;
  // The address of the process's hooks works as an ownership mark: gameoptions_destroy compares it
  // with its argument, and gameoptions_free compares it with the children's parents.
  g->base.destroy_data = &p->screen_hooks;
  g->base.destroy = gameoptions_destroy;
  g->process = p;
  g->slot = slot;
  *slot = &g->base;
  return 1;
}

int gameoptions_destroy(void* hooks, UiScreen* s) {
  FeGameOptions* g = game_of(s);
  if (!g || !g->process || hooks != &g->process->screen_hooks) return 0;
  UiScreen* held = s;
  // If the remembered slot no longer names this screen, a local pointer takes its place, so that
  // freeing does not clear a slot that now holds another screen.
  UiScreen** slot = (g->slot && *g->slot == s) ? g->slot : &held;
  uint32_t err = 0;
  return gameoptions_free(slot, &err);
}

int gameoptions_free(UiScreen** slot, uint32_t* err) {
  FeGameOptions* g = slot ? game_of(*slot) : nullptr;
  if (!g) return fail(err, 22);
  UiScreen* children[3] = {g->popup ? &g->popup->base : nullptr, g->position ? &g->position->base : nullptr,
                           g->brightness ? &g->brightness->base : nullptr};
  // All refusals come before the first free. If the position page is still linked, the result is
  // 16 and the popup, the parent and its slot are untouched.
  if (g->base.linked) return fail(err, 16);
  for (UiScreen* c : children) {
    if (!c) continue;
    if (c->linked) return fail(err, 16);
    if (c->parent && c->parent->destroy_data != g->base.destroy_data) return fail(err, 5);
  }
  for (UiScreen* c : children) {
    if (!c) continue;
    ui_screen_detach(c);
    free(c);
  }
  g->popup = nullptr;
  g->position = nullptr;
  g->brightness = nullptr;
  ui_screen_detach(&g->base);
  free(g);
  *slot = nullptr;
  return 1;
}

namespace {

template <typename T>
int open_child(FeGameOptions* g, T** field, uint32_t identity, const ScreenHandlerTable* table, uint32_t* err) {
  if (err) *err = 0;
  if (!g) return fail(err, 22);
  // One child per field: as long as the earlier one has not been destroyed, a second open is
  // refused with 16 and creates nothing.
  if (*field) return fail(err, 16);
  T* c = static_cast<T*>(calloc(1, sizeof(T)));
  if (!c) return fail(err, 12);
  ui_screen_init(&c->base, g->base.manager);
  c->base.identity = identity;
  c->base.handlers = table;
  c->base.player = g->base.player;
  c->base.parent = &g->base;
  c->base.destroy_data = g->base.destroy_data;
  c->base.destroy = child_destroyed;
  // The record's own parent link is the one child_destroyed and the position page follow back to
  // the game options.
  c->parent = &g->base;
  *field = c;
  // Success is 0 here. The field is set before the call, so a refusal has to clear it again before
  // the memory is freed.
  if (ui_screen_open_child(g->base.manager, &c->base) != 0) {
    *field = nullptr;
    free(c);
    return fail(err, 22);
  }
  return 1;
}

}  // namespace

int brightness_open(FeGameOptions* g, uint32_t* err) {
  return open_child(g, &g->brightness, SCREEN_BRIGHTNESS, &kBright, err);
}

int screen_position_open(FeGameOptions* g, uint32_t* err) {
  return open_child(g, &g->position, name_hash("24screen_position"), &kPosition, err);
}

int brightness_step(FeBrightness* b, uint32_t* err) {
  if (err) *err = 0;
  if (!b || !brightness_of(&b->base)) return fail(err, 22);
  // Step 1 means the bars are already showing, so this press closes the page; the first press, at
  // step 0, swaps the picture for the bars.
  if (b->step == 1) {
    ui_screen_set_phase(&b->base, SCREEN_PHASE_CLOSING);
    b->base.flags |= UI_SCREEN_RETIRE;
  } else {
    show(b->page, "brightxbox", 0);
    show(b->page, "barsxbox", 1);
    show(b->page, "Text0001", 0);
    UiElement* t = find(b->page, "Text0000");
    if (!t || !ui_is_label(t)) return fail(err, 22);
    if (!set_label_key(b->page, "Text0000", "kT_THXBars", err)) return 0;
    // Set last, so a missing or refused label leaves the step at 0 and the next press repeats the
    // swap instead of closing.
    b->step = 1;
  }
  return play_sound(&b->base, 6, err);
}

int screen_position_step(FeScreenPosition* sp, uint32_t command, uint32_t* err) {
  if (err) *err = 0;
  // Accepts 0 for no move, 1 and 2 for leaving, and 3 to 6 for the directions. The upper bound
  // also keeps command - 3 inside the four action names below.
  if (!sp || !position_of(&sp->base) || command > 6) return fail(err, 22);
  FeGameOptions* g = game_of(sp->parent);
  if (command == 1 || command == 2) {
    // The sound comes first; if it fails, the page stays open and accepted keeps its value.
    if (!play_sound(&sp->base, command == 1 ? 6 : 3, err)) return 0;
    // Read by game_child once the page has closed: 1 stores the offsets, 0 puts the renderer back
    // to the stored ones.
    sp->accepted = command == 1 ? 1 : 0;
    sp->base.flags |= UI_SCREEN_RETIRE;
    if (ui_screen_stack_hide(sp->base.manager, 1) != 0) return fail(err, 22);
    return 1;
  }
  static const char* const kActions[4] = {"hl left", "hl right", "hl up", "hl down"};
  if (command >= 3) {
    if (command == 3) --sp->horizontal;
    if (command == 4) ++sp->horizontal;
    if (command == 5) ++sp->vertical;
    if (command == 6) --sp->vertical;
    // The arrow's highlight is optional: without a page or a matching sequence the move still
    // counts.
    const UiSequence* a = sp->page ? ui_action_find(&sp->page->sequences, name_hash(kActions[command - 3])) : nullptr;
    if (a && ui_page_request_action(&sp->page->requests, a->frame, 1) != 0) return fail(err, 12);
  }
  const int32_t lim = (int32_t)OPT_OFFSET_LIMIT;
  // Tested before the clamp, so a press against the edge can be heard: at the limit, command 4
  // gives one more than the limit, sound 4 plays, and the clamp takes the value back.
  if (sp->horizontal < -lim || sp->horizontal > lim || sp->vertical < -lim || sp->vertical > lim) {
    if (!play_sound(&sp->base, 4, err)) return 0;
  }
  sp->horizontal = sp->horizontal < -lim ? -lim : sp->horizontal > lim ? lim : sp->horizontal;
  sp->vertical = sp->vertical < -lim ? -lim : sp->vertical > lim ? lim : sp->vertical;
  // The picture moves at once, before anything is accepted. Without a proper parent the process is
  // null and set_offset answers 22.
  return set_offset(g ? g->process : nullptr, sp->horizontal, sp->vertical, err);
}

FeSpeechLanguageSwitch fe_speech_language_install(FeSpeechLanguageSwitch change) {
  // The previous function is returned so that the caller can install it again later.
  FeSpeechLanguageSwitch old = g_speech;
  g_speech = change ? change : speech_switch;
  return old;
}
