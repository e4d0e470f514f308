// The save and load menu: each element leads to a save-device screen, and "4new game" asks
// before a fresh default player replaces the current one.
#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/saves/memcard_screens.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/popup.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

namespace {

const uint32_t kNewGame = 3;
// The pad's bit is added below this one: a new game confirmed from pad 2 asks for screen 0x104.
const uint32_t kNewProfileId = 0x100;

// Writes the code when the caller gave a place for it and returns 0, the failure result of the
// handlers, so a refusal is one statement.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

int scene_restart_unbuilt(FrontEndProcess*) { return ZARN_ENOTSUP; }
// Never null: installing null puts the default back, so child_event can call it without a check.
SaveloadSceneRestart g_restart = scene_restart_unbuilt;

// The cast needs `base` to stay at the start of SaveloadMenu. A null screen or one with another
// identity gives null, which callers must test.
SaveloadMenu* menu_of(UiScreen* s) {
  return s && s->identity == SCREEN_SAVELOAD ? reinterpret_cast<SaveloadMenu*>(s) : nullptr;
}

// Values 0 to 3 are complete request ids; 0x200 and 0x300 leave their low byte free for the pad
// bit that saveload_request_id adds.
struct ItemValue {
  const char* name;
  uint32_t value;
};
// The element records keep no value of their own: the menu knows its elements by name.
const ItemValue kItems[] = {{"1saveoptions", 0}, {"2loadoptions", 2}, {"3loadreplay", 1},
                            {"4new game", 3},    {"3", 0x300},        {"2", 0x200}};

// A refused push reports the manager's latched error first.
int push(SaveloadMenu* m, UiScreen* next, uint32_t* err) {
  // No screen to open counts as success, so callers need not test `next` themselves.
  if (!next) return 1;
  if (ui_screen_open_next(m->base.manager, next) != 0) {
    uint32_t e = m->base.manager->error;
    return fail(err, e ? e : 22);
  }
  return 1;
}

// Runs in two steps kept in page_step: 0 loads the page, 1 requests its action, 2 has nothing left
// to do. A failed action request leaves the step at 1, so the next call repeats only that part.
int activate(UiScreen* s, uint32_t* err) {
  SaveloadMenu* m = menu_of(s);
  if (err) *err = 0;
  if (!m || !m->process || !m->process->ctx) return fail(err, 22);
  // A failed page load is latched: later calls answer the same code without loading again, and
  // release leaves it set.
  if (m->page_error) return fail(err, m->page_error);
  if (m->page_step == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    int rc = ui_page_load(s->manager, &m->page, s, name_hash("25saveload"), kOrigin);
    if (rc != UI_PAGE_OK) {
      // The manager's own error wins; without one, a no-memory result becomes 12 and anything else
      // 22.
      m->page_error = s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 22u;
      return fail(err, m->page_error);
    }
    // Advanced only after the load succeeded, so a repeated activate does not load a second page.
    m->page_step = 1;
  }
  if (m->page_step == 1) {
    if (!m->page || ui_page_request_action(&m->page->requests, 0, 0) != 0) return fail(err, 12);
    m->page_step = 2;
  }
  return 1;
}

int show_step(UiScreen*, int, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

// Stops at the first page that refuses; the pages before it stay active.
int enter(UiScreen* s, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  for (UiPage* p = s->pages_first; p; p = p->next)
    if (!ui_page_set_active(p, 1, err)) return 0;
  return 1;
}

int hide_step(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

void close_nothing(UiScreen*, uint32_t) {}

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  SaveloadMenu* m = menu_of(s);
  ui_screen_free_pages(s);
  // The pages are gone by now, so the pointer is dropped and the step goes back to 0; the next
  // activate then loads the page afresh.
  if (m) {
    m->page = nullptr;
    m->page_step = 0;
  }
  return 1;
}

uint8_t page_event_zero(UiScreen*, UiPage*, uint32_t) { return 0; }

int query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  // The press action always plays; options and misc presses make no sound.
  if (flags) *flags = 0x100u | (kind == 8 || kind == 9 ? 0u : 1u);
  return 1;
}

int feedback(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  // 0x101, the same flags query gives for kinds other than 8 and 9.
  if (flags) *flags = 257;
  return 1;
}

int choice_feedback(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

int element_config(UiScreen*, void*, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

// Only asks the question; the work is done in child_event once the popup has closed. The pad is
// stored because the answer arrives in a later call.
int ask_new_game(SaveloadMenu* m, uint32_t pad, uint32_t* err) {
  m->pad = (uint8_t)pad;
  // The popup is made on the first use and kept for later questions; saveload_menu_destroy gives
  // it up.
  if (!m->popup && !popup_create(&m->popup, m->process, &m->base, err)) return 0;
  PopupContent c = {};
  c.body = ui_text_id(name_hash("kT_HELPCreateNewFilePrompt"));
  c.options[0] = ui_text_id(name_hash("kT_CMNYes"));
  c.options[1] = ui_text_id(name_hash("kT_CMNNo"));
  c.option_count = 2;
  c.initial_cursor = 1;  // No: a new profile replaces the player only on purpose
  c.user_value = 63;
  c.frame_style = 1;
  c.centred = 1;
  // Cleared before the popup opens, so closing it without an answer counts as No.
  m->confirmed = 0;
  if (!popup_set_content(m->popup, &c, err)) return 0;
  return popup_open(m->popup, err);
}

// Event 6 navigates with the element's plain value, event 5 opens the screen for its value and
// pad. Other events, a null element and an element without a known name succeed and do nothing.
int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  SaveloadMenu* m = menu_of(s);
  if (err) *err = 0;
  if (!m || !m->process) return fail(err, 22);
  if (!element) return 1;
  uint32_t value = 0;
  if (!saveload_item_value(element, &value)) return 1;
  uint32_t pad = s->current_pad;
  if (event == 6) {
    UiScreen* next = nullptr;
    if (!fe_navigate(m->process, s, value, &next, err)) return 0;
    m->next = next;
    return push(m, next, err);
  }
  if (event != 5) return 1;
  // The new game has no screen to open yet: it must be confirmed first, so it leaves before the
  // request id is built.
  if (value == kNewGame) return ask_new_game(m, pad, err);
  UiScreen* next = nullptr;
  if (!fe_create_screen(m->process, s, saveload_request_id(value, pad), &next, err)) return 0;
  m->next = next;
  return push(m, next, err);
}

// Takes two events: an answer records the choice and hides the popup, then the popup's close event
// carries out a Yes. The reset and the new screen therefore wait until the popup has closed.
int child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  SaveloadMenu* m = menu_of(s);
  if (err) *err = 0;
  if (event != POPUP_ANSWER_FIRST && event != POPUP_ANSWER_FIRST + 1 && event != UI_CHILD_CLOSED) return 1;
  if (!m || !child || child->parent != s || !m->popup) return fail(err, 22);
  if (event != UI_CHILD_CLOSED) {
    // The first answer is options[0], Yes; the one after it is No.
    m->confirmed = event == POPUP_ANSWER_FIRST;
    if (ui_screen_stack_hide(s->manager, 1) != 0) {
      uint32_t e = s->manager->error;
      return fail(err, e ? e : 22);
    }
    return 1;
  }
  if (!m->confirmed) return 1;
  // Taken once, so another close event without a new Yes does nothing.
  m->confirmed = 0;
  ShellContext* ctx = m->process->ctx;
  ModuleServices* services = ctx ? ctx->services : nullptr;
  if (!services || !services->game_data) return fail(err, 22);
  // Only players 0 and 1 are kept as they are; any other number, such as 3, becomes 0.
  uint32_t player = s->player > 1 ? 0u : s->player;
  int e = 0;
  // The order matters: the player is reset, then the scene restarted, then the new profile screen
  // opened, and this menu leaves last. A failure stops the chain there, and the steps before it
  // are not undone.
  if (!game_data_reset_player(services->game_data, services->texts, player, &e)) return fail(err, e ? e : 5);
  int rc = g_restart(m->process);
  if (rc != 0) return fail(err, (uint32_t)rc);
  UiScreen* next = nullptr;
  if (!fe_create_screen(m->process, s, kNewProfileId | (1u << m->pad), &next, err)) return 0;
  m->next = next;
  if (!push(m, next, err)) return 0;
  return fe_screen_leave(s, m->page ? m->page : s->pages_first, err);
}

ScreenHandlerTable make_table() {
  // Zeroed first, so a handler that is not set below stays null.
  ScreenHandlerTable t = {};
  t.activate = activate;
  t.show_step = show_step;
  t.enter = enter;
  t.hide_step = hide_step;
  t.close = close_nothing;
  t.release = release;
  t.child_event = child_event;
  t.input_update = ui_default_input_update;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = query;
  t.item_event = item_event;
  t.toggle_changed = feedback;
  t.choice_changed = choice_feedback;
  t.element_config = element_config;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

// Returns the hook it replaces, so a caller can put it back later.
SaveloadSceneRestart saveload_scene_restart_install(SaveloadSceneRestart restart) {
  SaveloadSceneRestart before = g_restart;
  g_restart = restart ? restart : scene_restart_unbuilt;
  return before;
}

// Matches by hashed name and writes `value` only on a match, so a caller's default survives a 0.
int saveload_item_value(const void* element, uint32_t* value) {
  const UiElement* e = static_cast<const UiElement*>(element);
  if (!e || !value) return 0;
  for (const ItemValue& v : kItems)
    if (e->identifier == name_hash(v.name)) {
      *value = v.value;
      return 1;
    }
  return 0;
}

// Value 0x200 from pad 1 gives 0x202, while value 2 stays 2 for every pad. A pad of 8 or more adds
// no bit, which keeps the addition inside the low byte.
uint32_t saveload_request_id(uint32_t value, uint32_t pad) {
  if (value < 4) return value;
  return pad < 8 ? value | (1u << pad) : value;
}

int saveload_menu_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !p || !p->ui || !p->ctx) return fail(err, 22);
  // A screen still linked may be replaced: its destroy clears the slot only while it names it.
  if (*slot && !(*slot)->linked) return fail(err, 22);
  // Zeroed memory is the start state: no page, step 0, no latched error, no popup.
  SaveloadMenu* m = static_cast<SaveloadMenu*>(calloc(1, sizeof *m));
  if (!m) return fail(err, 12);
  fe_screen_setup(&m->base, p, SCREEN_SAVELOAD, &kTable, 0);
  m->base.destroy = saveload_menu_destroy;
  m->process = p;
  // The slot must outlive the menu, because destroy reads it and may write it.
  m->slot = slot;
  *slot = &m->base;
  return 1;
}

UiScreen* saveload_menu_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_SAVELOAD ? *slot : nullptr;
}

// Refuses a hook anchor other than its own process's, and a screen that is still linked or
// stacked. On 0 the menu stays allocated and can be destroyed later.
int saveload_menu_destroy(void* anchor, UiScreen* s) {
  SaveloadMenu* m = menu_of(s);
  if (!m || !m->process || anchor != &m->process->screen_hooks) return 0;
  if (s->linked || s->in_stack) return 0;
  uint32_t e = 0;
  // The popup goes first, since it was created with this screen as its parent argument; if it
  // refuses, nothing else is touched.
  if (m->popup && !popup_destroy(&m->popup, &e)) return 0;
  ui_screen_detach(s);
  if (m->slot && *m->slot == s) *m->slot = nullptr;
  free(m);
  return 1;
}
