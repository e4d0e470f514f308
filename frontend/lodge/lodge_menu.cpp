// The lodge menu: the career's hub between events. Resuming asks whether to save first,
// quitting asks twice (quit, then save before quitting); the answers lead to the profile
// screen, the career's next event or the title.
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/saves/memcard_screens.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/dialogs/popup.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"
#include "ui/text/loc_text.h"

using lodgeu::fail;
using lodgeu::find;

namespace {

// The value is the option number lodge_accept acts on. Values 1 to 5 also go to fe_create_screen
// unchanged, so renumbering an entry changes which screen it asks for.
struct ItemValue {
  const char* name;
  int32_t value;
};
// Value 7 has an entry, but element_config hides that item and lodge_accept ignores the number.
// Value 8 belongs to option_5b, which takes its own path to the profile screen.
const ItemValue kItems[] = {{"option_0", 0}, {"option_1", 1}, {"option_2", 2},  {"option_3", 3}, {"option_4", 4},
                            {"option_5", 5}, {"option_6", 6}, {"option_7", 7}, {"option_5b", 8}};

// The cast relies on base being the first member of LodgeScreen. A null screen or one of another
// identity gives null, which the handlers below test for or pass to helpers that accept it.
LodgeScreen* lodge_of(UiScreen* s) {
  return s && s->identity == SCREEN_LODGE ? reinterpret_cast<LodgeScreen*>(s) : nullptr;
}

// The profile screen in save mode for a pad mask, held by the lodge until it is opened. The
// process's profile slot is its owner slot, so the screen never points into the lodge.
int hold_save_screen(LodgeScreen* l, uint8_t mask, uint32_t* err) {
  // A screen still held from an attempt that failed later is reused, with the mask it was made
  // with; the new mask is then not applied.
  if (l->save_screen) return 1;
  UiScreen** slot = &l->process->screens[FE_SCREEN_PROFILELOAD];
  if (!profile_screen_create(slot, l->process, PROFILE_MODE_SAVE, mask, err)) return 0;
  l->save_screen = *slot;
  return 1;
}

int show_prompt(LodgeScreen* l, const char* key, uint32_t* err) {
  // The save-before-quit question is opened from the closing event of the quit prompt, so it has a
  // box of its own. The other two questions share one box, which is kept and given new content
  // each time.
  PopupBox** slot = l->prompt_kind == LODGE_PROMPT_SAVE_BEFORE_QUIT ? &l->quit_prompt : &l->prompt;
  if (!*slot && !popup_create(slot, l->process, &l->base, err)) return 0;
  const uint16_t* text = nullptr;
  int32_t le = 0;
  // The looked-up text is not used itself; the popup gets the key's id. The look-up makes a
  // missing text fail with 120 before anything is opened.
  if (!l->base.manager->texts || !loct_lookup(l->base.manager->texts, name_hash(key), &text, &le) || !text)
    return fail(err, 120);
  PopupContent c = {};
  c.body = ui_text_id(name_hash(key));
  c.options[0] = ui_text_id(name_hash("kT_CMNYes"));
  c.options[1] = ui_text_id(name_hash("kT_CMNNo"));
  c.option_count = 2;
  c.initial_cursor = 1;  // No: saving or leaving happens only on purpose
  // The lodge lives in the front end only, where the prompts take the shaped frame.
  c.frame_style = 1;
  c.user_value = 63;
  c.centred = 1;
  if (!popup_set_content(*slot, &c, err)) return 0;
  return popup_open(*slot, err);
}

// Resumes at the stored step: open_page takes activation from 0 to 2, the block below from 2 to 3,
// and a call at 3 just answers 1. A latched error is returned again without retrying the step.
int activate(UiScreen* s, uint32_t* err) {
  LodgeScreen* l = lodge_of(s);
  if (err) *err = 0;
  if (!l || !l->process) return fail(err, 22);
  if (l->error) return fail(err, l->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &l->page, &l->activation, 0, "28lodge", &e)) goto failed;
  if (l->activation == 2) {
    GameDataService* data = lodgeu::data_of(l->process);
    int32_t option = 0;
    int ge = 0;
    if (!data) {
      e = 22;
      goto failed;
    }
    if (!game_data_get_player_option(data, 0, &option, &ge)) {
      e = ge ? (uint32_t)ge : 5u;
      goto failed;
    }
    if (!lodgeu::play_theme(l->process, 1, &e)) goto failed;
    // Prompt state starts afresh with each completed activation, so a leaving flag from an earlier
    // visit cannot suppress the prompts.
    l->prompt_kind = LODGE_PROMPT_NONE;
    l->leaving = 0;
    l->activation = 3;
  }
  return 1;
failed:
  // A full action queue may clear; the other failures stay.
  if (e != 12) l->error = e ? e : 5u;
  return fail(err, e ? e : 5u);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) { return lodgeu::enter_remembered(s, lodge_of(s), SCREEN_LODGE, err); }

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, lodge_of(s), SCREEN_LODGE); }

// Putting activation back to 0 makes the next activate load the page again and repeat its last
// step, which also clears the prompt kind and the leaving flag.
int release(UiScreen* s, uint32_t* err) { return lodgeu::release_page(s, lodge_of, &LodgeScreen::activation, err); }

int input_update(UiInputContext* input, UiScreen* s) { return lodgeu::player_input(input, s, lodge_of(s)); }

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, lodge_of(s), context, argument); }

int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  // Back, option and misc presses animate without the confirm sound.
  if (flags) *flags = kind == 6 || kind == 8 || kind == 9 ? 0x100u : 0x101u;
  return 1;
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  LodgeScreen* l = lodge_of(s);
  if (err) *err = 0;
  if (!l) return fail(err, 22);
  // Other events, and elements that are not in kItems, count as handled and change nothing.
  if (event != 5) return 1;
  const int32_t value = lodge_item_value(static_cast<UiElement*>(element));
  if (value < 0) return 1;
  return lodge_accept(l, value, err);
}

int element_config(UiScreen* s, void* element, uint32_t* err) {
  LodgeScreen* l = lodge_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!l || !e) return fail(err, 22);
  // Hidden and closed to input together, so the cursor has no invisible item to act on.
  if (e->identifier == name_hash("option_7")) {
    ui_element_set_visible(e, 0);
    lodgeu::set_no_input(e, 1);
    return 1;
  }
  if (e->identifier != name_hash("title_lodge")) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  int32_t location = 0;
  int ge = 0;
  if (!game_data_get_player_career_word(lodgeu::data_of(l->process), 0, &location, &ge))
    return fail(err, ge ? (uint32_t)ge : 5u);
  return lodgeu::set_label_key(e, lodge_title_key(location), err);
}

// No on the save-before-quit prompt: straight to the title, in this screen's place.
int quit_without_saving(LodgeScreen* l, uint32_t* err) {
  // Set before leaving, so that from here on lodge_accept raises no further prompt.
  l->leaving = 1;
  if (!fe_screen_leave(&l->base, l->page, err)) return 0;
  UiScreen* next = nullptr;
  if (!fe_create_screen(l->process, &l->base, 6, &next, err)) return 0;
  if (next && ui_screen_open_replacing(l->base.manager, next) != 0) {
    const uint32_t e = l->base.manager->error;
    return fail(err, e ? e : 22);
  }
  l->option_phase = 3;
  return 1;
}

// Handles a prompt in two stages. The answer event records Yes or No and hides the popup; No is
// acted on at once, while Yes waits for the popup's closing event. Quitting with a save thus runs:
// Yes to quit, closed, second question, Yes, closed, profile screen with exit 2. No to the quit
// question leaves the lodge as it was.
int child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  LodgeScreen* l = lodge_of(s);
  if (err) *err = 0;
  if (!l) return fail(err, 22);
  if (event == POPUP_ANSWER_FIRST || event == POPUP_ANSWER_FIRST + 1) {
    l->answered_yes = event == POPUP_ANSWER_FIRST;
    // Copied before the hide call, so the choices below use the kind that was answered.
    const int32_t kind = l->prompt_kind;
    if (kind == LODGE_PROMPT_QUIT || kind == LODGE_PROMPT_SAVE || kind == LODGE_PROMPT_SAVE_BEFORE_QUIT) {
      if (ui_screen_stack_hide(s->manager, 1) != 0) {
        const uint32_t e = s->manager->error;
        return fail(err, e ? e : 22);
      }
    }
    if (event == POPUP_ANSWER_FIRST) return 1;
    if (kind == LODGE_PROMPT_SAVE) {
      // Without this flag lodge_accept would answer option 0 with the same save prompt again,
      // instead of starting the career event.
      l->leaving = 1;
      return lodge_accept(l, 0, err);
    }
    if (kind == LODGE_PROMPT_SAVE_BEFORE_QUIT) return quit_without_saving(l, err);
    return 1;
  }
  // Goes on only for a closed child of identity 0 after a Yes; the closing of any other screen is
  // ignored.
  if (event != UI_CHILD_CLOSED || !child || child->identity != 0 || !l->answered_yes) return 1;
  if (l->prompt_kind == LODGE_PROMPT_QUIT) {
    l->prompt_kind = LODGE_PROMPT_SAVE_BEFORE_QUIT;
    l->answered_yes = 0;
    return show_prompt(l, "kT_CMNSaveBeforeQuit", err);
  }
  if (l->prompt_kind != LODGE_PROMPT_SAVE && l->prompt_kind != LODGE_PROMPT_SAVE_BEFORE_QUIT) return 1;
  // Cleared before the next screen opens, so one Yes is used once and a later closing event cannot
  // repeat the step.
  l->answered_yes = 0;
  if (!hold_save_screen(l, s->pad_mask, err)) return 0;
  // Exit 1 continues the career after the save, 2 goes on to the title.
  if (!profile_screen_set_exit(l->save_screen, l->prompt_kind == LODGE_PROMPT_SAVE ? 1u : 2u, err)) return 0;
  // With the phase at 1, a later lodge_accept skips leaving the page and goes straight to the
  // option's own step.
  l->option_phase = 1;
  if (ui_screen_open(s->manager, l->save_screen, 1, 0) != 0) {
    const uint32_t e = s->manager->error;
    return fail(err, e ? e : 22);
  }
  // Once opened, the screen is no longer the lodge's to free; a pointer left here would make
  // lodge_destroy_callback free it.
  l->save_screen = nullptr;
  return 1;
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.child_event = child_event;
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.element_config = element_config;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

const ScreenHandlerTable* lodge_handlers(void) { return &kTable; }

int32_t lodge_item_value(const UiElement* e) {
  if (!e) return -1;
  for (const ItemValue& v : kItems)
    if (e->identifier == name_hash(v.name)) return v.value;
  return -1;
}

const char* lodge_title_key(int32_t location) {
  if (location == 17 || location == 18) return "kT_TITLELodgePeak1";
  if (location == 19 || location == 20) return "kT_TITLELodgePeak2";
  return "kT_TITLELodgePeak3";
}

// Carries out an option in phases kept in option_phase, so a call that fails can be repeated and
// resumes where it stopped: 0 leaves the page, 1 starts the event or makes the next screen, 2
// opens it, 3 does nothing more. Numbers outside 0 to 15, and 7, are accepted without effect.
int lodge_accept(LodgeScreen* l, int32_t v, uint32_t* err) {
  if (err) *err = 0;
  if (!l || !l->process) return fail(err, 22);
  if (v > 15 || v == 7 || v < 0) return 1;
  // Resume and quit stop here for their question. They get past this point only once leaving is
  // set, which a No to the save prompt does for resume.
  if (!l->leaving && (v == 0 || v == 6)) {
    l->prompt_kind = v == 0 ? LODGE_PROMPT_SAVE : LODGE_PROMPT_QUIT;
    l->answered_yes = 0;
    return show_prompt(l, v == 0 ? "kT_CMNSaveProgress" : "kT_OVRCMNQuitTitlePrompt", err);
  }
  FrontEndProcess* p = l->process;
  if (v == 8) {
    // The profile screen comes back here through the return screen.
    p->return_marker = SCREEN_LODGE;
    p->return_flag = 1;
    if (FeInputRouting* r = lodgeu::routing_of(p)) {
      r->return_screen = SCREEN_LODGE;
      r->return_flag = 1;
    }
    // The pad that pressed the item does the saving, not necessarily player 0's: pad 2 gives mask
    // 4, and a number of 8 or more gives 0.
    const uint8_t pad = l->base.current_pad;
    if (!hold_save_screen(l, pad < 8 ? (uint8_t)(1u << pad) : 0u, err)) return 0;
    if (ui_screen_open_next(l->base.manager, l->save_screen) != 0) {
      const uint32_t e = l->base.manager->error;
      return fail(err, e ? e : 22);
    }
    l->save_screen = nullptr;
    return 1;
  }
  if (l->option_phase == 0) {
    if (!fe_screen_leave(&l->base, l->page, err)) return 0;
    l->option_phase = 1;
  }
  if (l->option_phase == 1) {
    if (v == 0) {
      // continue_step lives in the screen, so a repeated call hands the sequence the stage it had
      // reached.
      if (!fe_start_career_event(p, &l->continue_step, err)) return 0;
      l->option_phase = 3;
      return 1;
    }
    if (!fe_create_screen(p, &l->base, (uint32_t)v, &l->next, err)) return 0;
    // The option made no screen. Phase 0 lets the player choose again, and the next choice leaves
    // the page anew.
    if (!l->next) {
      l->option_phase = 0;
      return 1;
    }
    l->option_phase = 2;
  }
  if (l->option_phase == 2) {
    if (!lodgeu::open_next(&l->base, l->next, err)) return 0;
    l->option_phase = 3;
  }
  return 1;
}

int lodge_player0_pad_mask(FrontEndProcess* p, uint8_t* mask, uint32_t* err) {
  if (mask) *mask = 0;
  GameDataService* data = lodgeu::data_of(p);
  if (!data || !mask) return fail(err, 22);
  int32_t port = -1;
  int ge = 0;
  if (!game_data_get_player_port(data, 0, &port, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  // Port 2 gives mask 4. A port outside 0 to 7 is no error: the mask stays 0 and the call
  // succeeds.
  if (port >= 0 && port < 8) *mask = (uint8_t)(1u << port);
  return 1;
}

// Every check comes before the allocation, so a failure leaves nothing to free and the slot
// untouched. The slot is filled last, when the screen is complete.
int lodge_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  if (!p->ctx->counter_links[1] || !routing || !lodgeu::data_of(p)) return fail(err, 22);
  uint8_t mask = 0;
  if (!lodge_player0_pad_mask(p, &mask, err)) return 0;
  LodgeScreen* l = static_cast<LodgeScreen*>(calloc(1, sizeof *l));
  if (!l) return fail(err, 12);
  fe_screen_setup(&l->base, p, SCREEN_LODGE, &kTable, 0);
  l->base.player = 0;
  l->base.destroy = lodge_destroy_callback;
  l->base.pad_mask = mask;
  l->owner = slot;
  l->process = p;
  // The zeroed memory suits the other phases and pointers, but "no prompt" is 18 and must be set.
  l->prompt_kind = LODGE_PROMPT_NONE;
  // Input routing for player 0 gets the same mask as the screen, so both follow the same port.
  routing->pad_masks[0] = mask;
  *slot = &l->base;
  return 1;
}

UiScreen* lodge_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_LODGE ? *slot : nullptr;
}

// Answers 0 and keeps the lodge when it may not go yet: wrong anchor, still linked or in the
// stack, or a child that could not be freed. The children go first, since the lodge holds the
// pointers to them.
int lodge_destroy_callback(void* anchor, UiScreen* s) {
  LodgeScreen* l = lodge_of(s);
  if (!l || !l->process || anchor != &l->process->screen_hooks) return 0;
  if (s->linked || s->in_stack) return 0;
  uint32_t e = 0;
  for (PopupBox** popup : {&l->prompt, &l->quit_prompt})
    if (*popup && !popup_destroy(popup, &e)) return 0;
  if (l->save_screen && !profile_screen_free(&l->save_screen, &e)) return 0;
  // A next screen is released only if it was made but never opened; at phase 3, or once linked, it
  // is no longer the lodge's.
  if (l->next && l->option_phase <= 2 && !l->next->linked) {
    if (!ui_screen_release(l->next)) return 0;
    l->next = nullptr;
  }
  ui_screen_detach(s);
  // The slot may already hold another screen, so it is cleared only while it still points to this
  // one.
  if (l->owner && *l->owner == s) *l->owner = nullptr;
  free(l);
  return 1;
}
