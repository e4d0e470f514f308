/*
 * Runs the front end's options menu and the yes/no popup it uses to ask about unsaved changes, and
 * supplies small page, label and error helpers in the feopt namespace. The screens are driven
 * through handler tables: activation loads a page, element events act on the selected item, and
 * child events bring results back to the menu. When changes are pending, leaving opens the popup
 * first; its closing event copies the answer and replays the leave as a new element event. The
 * ASKED entry in the shell context's options_changed array stops that replay from asking again.
 * Handlers here return 1 on success and 0 on failure, with a code in err.
 */
#include "frontend/menus/fe_options.h"

#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/code_entry.h"
#include "files/gamedata/game_data.h"
#include "frontend/menus/fe_options_internal.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/game_options.h"
#include "ui/shell/screen_switchboard.h"

namespace feopt {

// Returns 0 so that a caller can store the code and fail in one return statement. A null err is
// accepted and the code is then dropped.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

UiElement* find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

void show(UiPage* page, const char* name, int on) {
  if (UiElement* e = find(page, name)) ui_element_set_visible(e, on);
}

// An absent element counts as success, since layouts may omit it; a caller that needs the element
// must look it up first, as menu_activate does for "3". An element that exists but is not a label
// fails with 22.
int set_label_key(UiPage* page, const char* name, const char* key, uint32_t* err) {
  UiElement* e = find(page, name);
  if (!e) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  l->text_id = name_hash(key);
  // Clearing the flag goes together with the new text_id; the two are changed as a pair.
  e->flags &= ~UI_ELEMENT_TEXT_KEPT;
  return 1;
}

// Returns null on failure with a nonzero code in err: 5 when no game data service is reachable,
// otherwise the service's own code. If the service reports success but hands back no options, e is
// still 0 and 5 is used instead.
GameOptions* options_of(FrontEndProcess* p, uint32_t* err) {
  GameDataService* data = p && p->ctx && p->ctx->services ? p->ctx->services->game_data : nullptr;
  if (!data) {
    fail(err, 5);
    return nullptr;
  }
  GameOptions* o = nullptr;
  int e = 0;
  if (!game_data_get_options(data, &o, &e) || !o) {
    fail(err, e ? (uint32_t)e : 5u);
    return nullptr;
  }
  return o;
}

GameDataService* data_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->services ? p->ctx->services->game_data : nullptr;
}

// A missing process or context is ignored, but which is used directly as an index, so the caller
// must pass a valid OPT_CHANGED_ value.
void set_changed(FrontEndProcess* p, uint32_t which, uint8_t value) {
  if (p && p->ctx) p->ctx->options_changed[which] = value;
}

int play_sound(UiScreen* s, uint32_t sound, uint32_t* err) {
  UiManager* m = s ? s->manager : nullptr;
  if (!m || !m->sound || !m->sound->play) return fail(err, 22);
  uint32_t e = 0;
  if (!m->sound->play(m->sound, sound, &e)) return fail(err, e ? e : 5);
  return 1;
}

// Loads the page and requests its first action in one call, with no state to resume from. The
// manager's own error wins; failing that, running out of memory gives 12 and any other load
// failure gives the caller's missing code.
int page_load(UiScreen* s, UiPage** page, const char* layout, uint32_t missing, uint32_t* err) {
  static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  int rc = ui_page_load(s->manager, page, s, name_hash(layout), kOrigin);
  if (rc != UI_PAGE_OK) return fail(err, s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : missing);
  if (!*page || ui_page_request_action(&(*page)->requests, 0, 0) != 0) return fail(err, 12);
  return 1;
}

// Resumable version of page_load. The state advances after each completed step, so a call that
// failed at START retries the action request without loading the page twice. Once the state is
// SETUP or later it returns 1 at once, leaving the caller to do its own setup.
int activate_page(UiScreen* s, FeActivation* a, UiPage** page, const char* layout, uint32_t* err) {
  if (err) *err = 0;
  if (a->state == FE_ACTIVATE_LOAD) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    int rc = ui_page_load(s->manager, page, s, name_hash(layout), kOrigin);
    if (rc != UI_PAGE_OK)
      return fail(err, s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 5u);
    a->state = FE_ACTIVATE_START;
  }
  if (a->state == FE_ACTIVATE_START) {
    if (!*page || ui_page_request_action(&(*page)->requests, 0, 0) != 0) return fail(err, 12);
    a->state = FE_ACTIVATE_SETUP;
  }
  return 1;
}

int page_enter(UiScreen*, UiPage* page, uint32_t* err) {
  if (err) *err = 0;
  if (!page) return fail(err, 22);
  uint32_t e = 0;
  if (!ui_page_set_active(page, 1, &e)) return fail(err, e ? e : 5);
  return 1;
}

int feedback_both(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}
int choice_feedback(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}
// Unlike its neighbours, this depends on the value: 1 gives 0x100, while 0, 2 or -1 give 0.
int toggle_by_value(UiScreen*, void*, int32_t value, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = value == 1 ? 0x100u : 0u;
  if (err) *err = 0;
  return 1;
}
int element_none(UiScreen*, void*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}
int query_all(UiScreen*, void*, uint32_t, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}

}  // namespace feopt

using namespace feopt;

// ---- the yes/no popup ------------------------------------------------------------------------

namespace {

// Checks the identity hash before casting, so a different screen yields null. The cast relies on
// the UiScreen base sitting at the start of FeConfirmPopup.
FeConfirmPopup* popup_of(UiScreen* s) {
  return s && s->identity == name_hash("111resetopts") ? reinterpret_cast<FeConfirmPopup*>(s) : nullptr;
}

int popup_activate(UiScreen* s, uint32_t* err) {
  FeConfirmPopup* c = popup_of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  int rc = ui_page_load(s->manager, &c->page, s, name_hash("111resetopts"), kOrigin);
  // Same order of preference as page_load, except that the last fallback depends on who opened the
  // popup: 129 in menu mode, 5 otherwise.
  if (rc != UI_PAGE_OK)
    return fail(err, s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : c->menu ? 129u : 5u);
  if (!c->page || ui_page_request_action(&c->page->requests, 0, 0) != 0) return fail(err, 12);
  return 1;
}

// Dereferences popup_of without a test, so this handler must be installed solely on screens
// carrying the popup identity, which fe_confirm_open sets alongside the table.
int popup_enter(UiScreen* s, uint32_t, uint32_t* err) { return page_enter(s, popup_of(s)->page, err); }

// The pages are freed through the screen, so the popup's own pointer has to be cleared as well or
// it would dangle. The answer is left untouched.
int popup_release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  popup_of(s)->page = nullptr;
  return 1;
}

// Kinds 7 to 9 get 0x100 and the rest 0x101, so 6 and 10 both fall outside the range.
int popup_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = kind >= 7 && kind <= 9 ? 0x100u : 0x101u;
  if (err) *err = 0;
  return 1;
}

// The table starts zeroed, so a handler not assigned here stays null. The two variants differ in
// choice_changed, which the menu variant leaves unset.
ScreenHandlerTable make_popup_table(bool menu) {
  ScreenHandlerTable t = {};
  t.activate = popup_activate;
  t.show_step = done_zero;
  t.enter = popup_enter;
  t.hide_step = hide_zero;
  t.close = close_nothing;
  t.release = popup_release;
  t.child_event = accept_child;
  t.input_update = ui_default_input_update;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = popup_query;
  t.item_event = confirm_popup_element_event;
  t.toggle_changed = feedback_both;
  if (!menu) t.choice_changed = choice_feedback;
  return t;
}
// Screens keep a pointer to their table, so the tables live at namespace scope and outlast any
// popup.
const ScreenHandlerTable kPopupMenu = make_popup_table(true);
const ScreenHandlerTable kPopupOther = make_popup_table(false);

// Returns 0 and keeps the popup while it is still linked. Otherwise it detaches the screen before
// freeing it.
int popup_destroyed(void*, UiScreen* s) {
  FeConfirmPopup* c = popup_of(s);
  if (!c || s->linked) return 0;
  ui_screen_detach(s);
  // The owner's pointer is cleared just when it still refers to this popup, so a slot that has
  // since been reused keeps its new value.
  if (c->slot && *c->slot == c) *c->slot = nullptr;
  free(c);
  return 1;
}

}  // namespace

// Creates the popup and stores it in *slot, which must be null on entry; an occupied slot fails
// with 16. The slot address is kept and written again at destruction, so it must outlive the popup
// or be redirected, as optionsmenu_open_save_question does.
int fe_confirm_open(UiScreen* parent, FeConfirmPopup** slot, int menu, uint32_t* err) {
  if (err) *err = 0;
  if (!parent || !slot || !parent->manager) return fail(err, 22);
  if (*slot) return fail(err, 16);
  FeConfirmPopup* c = static_cast<FeConfirmPopup*>(calloc(1, sizeof *c));
  if (!c) return fail(err, 12);
  ui_screen_init(&c->base, parent->manager);
  c->base.identity = name_hash("111resetopts");
  c->base.handlers = menu ? &kPopupMenu : &kPopupOther;
  c->base.player = parent->player;
  c->base.destroy_data = parent->destroy_data;
  c->base.destroy = popup_destroyed;
  c->base.parent = parent;
  c->parent = parent;
  c->slot = slot;
  c->menu = menu ? 1 : 0;
  *slot = c;
  // If the screen cannot be opened, the popup is released here directly, and the slot is emptied
  // first so the caller is not left with a freed pointer.
  if (ui_screen_open_child(parent->manager, &c->base) != 0) {
    *slot = nullptr;
    free(c);
    return fail(err, 22);
  }
  return 1;
}

// Records the answer and starts closing the popup. Events other than 5, and elements other than
// "yes" and "no", are accepted without effect. The answer stays in the popup for the parent to
// read when the child closes.
int confirm_popup_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  FeConfirmPopup* c = popup_of(s);
  UiElement* e = static_cast<UiElement*>(element);
  if (!c || !e || event != 5) return 1;
  if (e->identifier == name_hash("yes"))
    c->answer = 1;
  else if (e->identifier == name_hash("no"))
    c->answer = 0;
  else
    return 1;
  if (c->menu) {
    // Menu mode marks the first screen on the stack for hiding and retirement itself, while the
    // other mode goes through ui_screen_stack_hide.
    UiScreen* top = s->manager->stack_first;
    if (top) {
      ui_screen_set_phase(top, SCREEN_PHASE_HIDING);
      top->flags |= UI_SCREEN_RETIRE;
    }
    return 1;
  }
  if (ui_screen_stack_hide(s->manager, 1) != 0) return fail(err, 22);
  return 1;
}

// ---- the options menu ------------------------------------------------------------------------

namespace {

struct ItemValue {
  const char* name;
  uint32_t value;
};
// Maps item names to the screen numbers passed to fe_create_screen. The order is not uniform: "3"
// gives 31 but "4" gives 30, so an entry cannot be computed from its name.
const ItemValue kMenuItems[] = {{"1", 28}, {"2", 29}, {"3", 31}, {"4", 30},
                                {"5", 32}, {"6", 36}, {"7", 36}, {"8", 34}};

// The element records keep no item value of their own: the menu's items are known by name.
int item_value(const UiElement* e, uint32_t* value) {
  // On a miss, or for a null element, value is left unwritten and 0 is returned.
  for (const ItemValue& v : kMenuItems)
    if (e && e->identifier == name_hash(v.name)) {
      *value = v.value;
      return 1;
    }
  return 0;
}

// Does not look at OPT_CHANGED_ASKED, which tracks the question and is no edit. The process and
// context must be non-null; menu_element_event checks both beforehand.
bool any_changed(const OptionsMenu* m) {
  const uint8_t* c = m->process->ctx->options_changed;
  return c[OPT_CHANGED_GAME] || c[OPT_CHANGED_ADVANCED] || c[OPT_CHANGED_HUD] || c[OPT_CHANGED_CONTROLLER];
}

// Works through states 0 to 3: load the page, request its action, apply options, done. Each step
// falls through to the next, so one call can finish all of them.
int menu_activate(UiScreen* s, uint32_t* err) {
  OptionsMenu* m = optionsmenu_of(s);
  if (err) *err = 0;
  if (!m || !m->process) return fail(err, 22);
  // An earlier failure is remembered and reported again, so a failed step is not retried.
  if (m->error) return fail(err, m->error);
  uint32_t e = 0;
  if (m->state == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    int rc = ui_page_load(s->manager, &m->page, s, name_hash("18options"), kOrigin);
    if (rc != UI_PAGE_OK) {
      m->error = s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 129u;
      return fail(err, m->error);
    }
    m->state = 1;
  }
  if (m->state == 1) {
    if (!m->page || ui_page_request_action(&m->page->requests, 0, 0) != 0) {
      m->error = 12;
      return fail(err, 12);
    }
    // Starting as answered with answer 0 means that leaving through item "8" without a question
    // closes the menu and opens no further screen.
    m->answer = 0;
    m->answered = 1;
    m->state = 2;
  }
  if (m->state == 2) {
    GameOptions* o = options_of(m->process, &e);
    if (!o) {
      m->error = e;
      return fail(err, e);
    }
    // Tests a three-bit field of the first options word; value 3 switches the controller texts.
    // Item "3" is checked explicitly because set_label_key would let its absence pass, as it does
    // for the help label.
    if (((o->words[0] >> OPT_LANGUAGE_SHIFT) & 7u) == 3) {
      UiElement* item = find(m->page, "3");
      if (!item || !ui_is_label(item) ||
          !set_label_key(m->page, "3", "kT_TITLEConfigureControllerXBOX", &e) ||
          !set_label_key(m->page, "3 help configure", "kT_18HELPControllerXBOX", &e)) {
        m->error = 22;
        return fail(err, 22);
      }
    }
    // Edits that were not committed are dropped each time the menu comes back.
    game_settings_restore(o);
    m->state = 3;
  }
  return 1;
}

int menu_enter(UiScreen* s, uint32_t, uint32_t* err) {
  OptionsMenu* m = optionsmenu_of(s);
  return fe_screen_enter(s, m->page, m->cursor, err);
}

void menu_close(UiScreen* s, uint32_t) {
  OptionsMenu* m = optionsmenu_of(s);
  fe_screen_close_store(s, m->page, m->cursor);
}

// Resetting the state to 0 makes the next activation load the page again. The cursor is kept, so
// menu_enter can still pass it on.
int menu_release(UiScreen* s, uint32_t* err) {
  OptionsMenu* m = optionsmenu_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  m->page = nullptr;
  m->state = 0;
  return 1;
}

int menu_input_update(UiInputContext* input, UiScreen* s) {
  OptionsMenu* m = optionsmenu_of(s);
  if (m && m->process && m->process->ctx && m->process->ctx->counter_links[1]) *m->process->ctx->counter_links[1] = -1;
  return ui_default_input_update(input, s);
}

// While the save question is open, answered is 0, and both kind 7 and row "8" under kind 6 drop
// from 0x101 to 0x001. A kind 6 query without a valid menu row fails with 22 and leaves flags
// unwritten.
int menu_query(UiScreen* s, void* menu, uint32_t kind, int32_t index, uint32_t* flags, uint32_t* err) {
  OptionsMenu* m = optionsmenu_of(s);
  if (err) *err = 0;
  uint32_t r = 0x101;
  if (kind == 8 || kind == 9) {
    r = 0x100;
  } else if (kind == 7) {
    r = m->answered ? 0x101 : 0x001;
  } else if (kind == 6) {
    UiElement* item = menu && ui_is_menu(static_cast<UiElement*>(menu))
                          ? ui_menu_row(static_cast<UiMenu*>(menu), (uint32_t)index)
                          : nullptr;
    if (!item) return fail(err, 22);
    if (item->identifier == name_hash("8")) r = m->answered ? 0x101 : 0x001;
  }
  if (flags) *flags = r;
  return 1;
}

int menu_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err);

// One keyboard at a time: a second request while the field is set fails with 16. The entered text
// comes back later as event 13, handled by code_entered.
int open_keyboard(OptionsMenu* m, uint32_t* err) {
  if (m->keyboard) return fail(err, 16);
  // The menu's own field is the keyboard's slot: its destroy clears it.
  OnScreenKeyboard** slot = reinterpret_cast<OnScreenKeyboard**>(&m->keyboard);
  if (!osk_create(slot, m->process, &m->base, err)) return 0;
  OnScreenKeyboard* k = *slot;
  if (!osk_set_text(k, "", err) || !osk_set_caption_bytes(k, "", err)) return 0;
  if (!osk_set_key_enabled(k, 75, 1, 2)) return fail(err, 22);  // 2: both sets
  return osk_open(k, err);
}

int code_entered(OptionsMenu* m, uint32_t* err) {
  OnScreenKeyboard* k = static_cast<OnScreenKeyboard*>(m->keyboard);
  GameDataService* data = data_of(m->process);
  ShellSoundHolder* audio = m->process->ctx->sound;
  if (!k || !data || !audio || !audio->system) return fail(err, 22);
  const CodeItemList items = {0};
  int32_t accepted = 0;
  int e = 0;
  // The text belongs to the keyboard, so it is used before the menu drops its pointer below.
  const char* text = osk_get_text(k);
  if (!game_data_enter_code(data, &items, text ? text : "", &accepted, &e)) {
    // A code the game data cannot apply counts as refused; the player may try again.
    accepted = 0;
  }
  // Emptying the field lets open_keyboard accept another request, whether the code was accepted or
  // refused.
  m->keyboard = nullptr;
  return play_sound(&m->base, accepted ? 6 : 4, err);
}

int menu_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  OptionsMenu* m = optionsmenu_of(s);
  if (err) *err = 0;
  if (!m || !m->process || !m->process->ctx) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  ShellContext* ctx = m->process->ctx;
  if (event == 5) {
    if (!e) return 1;
    // Must come before the table lookup: "6" also has an entry there, and would otherwise create
    // screen 36 instead of opening the keyboard.
    if (e->identifier == name_hash("6")) return open_keyboard(m, err);
    uint32_t value = 0;
    if (!item_value(e, &value)) return 1;
    if (e->identifier == name_hash("8")) {
      // With unsaved edits the first pass stops here to ask. The popup's "yes" returns as event 5
      // on this item with ASKED set, so the second pass clears the mark, leaves the menu and, as
      // answer is 1, goes on to create screen 34.
      if (!ctx->options_changed[OPT_CHANGED_ASKED] && any_changed(m)) return optionsmenu_open_save_question(m, err);
      ctx->options_changed[OPT_CHANGED_ASKED] = 0;
      if (!optionsmenu_leave(m, err)) return 0;
      if (m->answer == 0) return 1;
    }
    UiScreen* next = nullptr;
    if (!fe_create_screen(m->process, s, value, &next, err)) return 0;
    return open_next(s, next, err);
  }
  // The cancel path asks the same question, but leaves without creating a screen. It is also where
  // a "no" arrives.
  if (event == 6) {
    if (!ctx->options_changed[OPT_CHANGED_ASKED] && any_changed(m)) return optionsmenu_open_save_question(m, err);
    ctx->options_changed[OPT_CHANGED_ASKED] = 0;
    return optionsmenu_leave(m, err);
  }
  if (event == 13) return code_entered(m, err);
  return 1;
}

// On activation, changes the popup's wording to the save question. On closing, collects the answer
// and resumes the interrupted leave; children other than the popup are ignored.
int menu_child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  OptionsMenu* m = optionsmenu_of(s);
  if (err) *err = 0;
  if (event == UI_CHILD_ACTIVATED) {
    if (!child) return 1;
    if (!child->pages_first) return fail(err, 22);
    UiElement* text = ui_page_find_element(&child->pages_first->table, name_hash("reset text"));
    if (text && !set_label_key(child->pages_first, "reset text", "kT_FESaveOptionsQuesXBOX", err)) return 0;
    return 1;
  }
  if (event != UI_CHILD_CLOSED) return 1;
  if (!child) return fail(err, 22);
  if (child->identity != name_hash("111resetopts")) return 1;
  // Relies on m->child still being set, so the closing event has to arrive before popup_destroyed
  // clears it and frees the popup.
  if (child != m->child) return fail(err, 22);
  UiElement* item = find(m->page, "8");
  if (!item) return 1;
  m->answer = reinterpret_cast<FeConfirmPopup*>(child)->answer ? 1 : 0;
  m->answered = 1;
  // "Yes" replays event 5 and "no" event 6, both on item "8" whichever way the player first tried
  // to leave.
  return menu_element_event(s, item, m->answer ? 5 : 6, err);
}

int menu_element_setup(UiScreen*, void*, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

// Notes which pad is acting on the menu, then reports the input as not handled.
int menu_input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  OptionsMenu* m = optionsmenu_of(s);
  if (m && m->process && m->process->ctx && input) m->process->ctx->last_options_pad = input->current_index;
  if (handled) *handled = 0;
  if (err) *err = 0;
  return 1;
}

ScreenHandlerTable make_menu_table() {
  ScreenHandlerTable t = {};
  t.activate = menu_activate;
  t.show_step = done_zero;
  t.enter = menu_enter;
  t.hide_step = hide_zero;
  t.close = menu_close;
  t.release = menu_release;
  t.child_event = menu_child_event;
  t.input_update = menu_input_update;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = menu_query;
  t.item_event = menu_element_event;
  t.toggle_changed = feedback_both;
  t.element_config = menu_element_setup;
  t.input_pre = menu_input_pre;
  return t;
}
const ScreenHandlerTable kMenu = make_menu_table();

}  // namespace

const ScreenHandlerTable* optionsmenu_handlers(void) { return &kMenu; }

// Fails with 16 if a question is already open. ASKED is set and answered cleared after the popup
// opens, so a failed open leaves both as they were.
int optionsmenu_open_save_question(OptionsMenu* m, uint32_t* err) {
  if (err) *err = 0;
  if (!m || !m->process || !m->process->ctx) return fail(err, 22);
  if (m->child) return fail(err, 16);
  FeConfirmPopup* c = nullptr;
  if (!fe_confirm_open(&m->base, &c, 1, err)) return 0;
  // The popup clears the menu's pointer through its slot when it is freed.
  m->child = &c->base;
  // The popup was created with the address of the local c as its slot; this must be redirected
  // before returning, or its destruction would write to a dead stack variable.
  c->slot = reinterpret_cast<FeConfirmPopup**>(&m->child);
  m->process->ctx->options_changed[OPT_CHANGED_ASKED] = 1;
  m->answered = 0;
  return 1;
}

int optionsmenu_leave(OptionsMenu* m, uint32_t* err) {
  if (!m) return fail(err, 22);
  return fe_screen_leave(&m->base, m->page, err);
}
