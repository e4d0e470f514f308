/*
 * Provides the common life cycle of the front-end screens. A factory checks its slot and sets up
 * the base; activation then loads the page and queues its opening action, enter restores the menu
 * cursor, and close stores it again. Leaving raises the retire flag and plays the page's closing
 * action, and destroy frees a screen once it is off the manager's lists. The festeps functions are
 * small building blocks for the handler tables.
 */
#include "frontend/core/fe_screen_base.h"

#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

}  // namespace

int fe_screen_slot_check(UiScreen* const* slot, const FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !p || !p->ui || !p->ctx) return fail(err, 22);
  // A linked screen can still be reached through the manager, but overwriting the slot of an
  // unlinked one could lose the last pointer to it.
  if (*slot && !(*slot)->linked) return fail(err, 22);
  return 1;
}

// Expects a process that fe_screen_slot_check has accepted, and a hook number inside the hooks
// table, since neither is tested here. The destroy data points into the process, so the process
// must outlive the screen.
void fe_screen_setup(UiScreen* s, FrontEndProcess* p, uint32_t identity, const ScreenHandlerTable* table,
                     uint32_t hook) {
  ui_screen_init(s, p->ui);
  s->identity = identity;
  s->handlers = table;
  s->player = 255;
  s->destroy_data = &p->screen_hooks;
  s->destroy = p->screen_hooks.hooks[hook];
  if (p->ctx && p->ctx->counter_links[1]) *p->ctx->counter_links[1] = -1;
}

// The states fall through, so a new record runs load and start in one call, while a record already
// at FE_ACTIVATE_START does not load the page again. A failure stays in the record and is returned
// without a retry until the caller resets it.
int fe_screen_activate_page(UiScreen* s, FeActivation* a, UiPage** page, uint32_t layout, uint32_t* err) {
  if (err) *err = 0;
  if (!s || !a || !page || !s->manager) return fail(err, 22);
  if (a->error) return fail(err, a->error);
  if (a->state == FE_ACTIVATE_LOAD) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    int rc = ui_page_load(s->manager, page, s, layout, kOrigin);
    if (rc != UI_PAGE_OK) {
      a->error = s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 129u;
      return fail(err, a->error);
    }
    a->state = FE_ACTIVATE_START;
  }
  if (a->state == FE_ACTIVATE_START) {
    if (!*page || ui_page_request_action(&(*page)->requests, 0, 0) != 0) {
      a->error = 12;
      return fail(err, 12);
    }
    a->state = FE_ACTIVATE_SETUP;
  }
  return 1;
}

UiMenu* fe_screen_menu(UiPage* page, int* other_class) {
  if (other_class) *other_class = 0;
  if (!page) return nullptr;
  UiElement* e = ui_page_find_element(&page->table, name_hash("Menu"));
  if (!e) return nullptr;
  // The type test must come before the cast; the flag lets callers tell a wrong element from a
  // page that has no menu.
  if (!ui_is_menu(e)) {
    if (other_class) *other_class = 1;
    return nullptr;
  }
  return (UiMenu*)e;
}

int fe_screen_enter(UiScreen* s, UiPage* page, const uint8_t* cursor, uint32_t* err) {
  if (err) *err = 0;
  if (!s || !page) return fail(err, 22);
  int other = 0;
  UiMenu* menu = fe_screen_menu(page, &other);
  if (other) return fail(err, 22);
  uint32_t e = 0;
  // The cursor is placed before the page becomes active. A page without a menu, or a null cursor,
  // skips this and is still activated.
  if (menu && cursor && !ui_menu_set_cursor(menu, *cursor, &e)) return fail(err, e ? e : 5);
  if (!ui_page_set_active(page, 1, &e)) return fail(err, e ? e : 5);
  return 1;
}

void fe_screen_close_store(UiScreen* s, UiPage* page, uint8_t* cursor) {
  int other = 0;
  UiMenu* menu = fe_screen_menu(page, &other);
  if (other) {
    // There is no error output here, so the code goes to the manager, where an earlier error is
    // kept.
    if (s && s->manager && !s->manager->error) s->manager->error = 22;
    return;
  }
  if (menu && cursor) *cursor = menu->cursor;
}

int fe_screen_leave(UiScreen* s, UiPage* page, uint32_t* err) {
  if (err) *err = 0;
  if (!s || !page) return fail(err, 22);
  // Raised before the action is looked up, so the flag stays set even when queueing fails with 12.
  s->flags |= UI_SCREEN_RETIRE;
  const UiSequence* out = ui_action_find(&page->sequences, name_hash("TransitionOut"));
  if (!out) return 1;
  if (ui_page_request_action(&page->requests, out->frame, 1) != 0) return fail(err, 12);
  return 1;
}

int fe_screen_destroy(UiScreen* s, UiScreen** slot) {
  if (!s || s->linked) return 0;
  ui_screen_detach(s);
  // The slot may already name a newer screen, which must not be cleared.
  if (slot && *slot == s) *slot = nullptr;
  free(s);
  return 1;
}

namespace festeps {

// Keeps no state, so each call loads the page again; the screen must have a manager.
int load_page(UiScreen* s, UiPage** page, const char* layout, uint32_t* err) {
  static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  const int rc = ui_page_load(s->manager, page, s, name_hash(layout), kOrigin);
  if (rc != UI_PAGE_OK) return fail(err, s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 5u);
  return 1;
}

int queue_opening(UiPage* page, uint32_t* err) {
  if (!page || ui_page_request_action(&page->requests, 0, 0) != 0) return fail(err, 12);
  return 1;
}

// A null next screen is a success that opens nothing.
int open_next(UiScreen* s, UiScreen* next, uint32_t* err) {
  if (next && ui_screen_open_next(s->manager, next) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
  return 1;
}

int done_zero(UiScreen*, int, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}
int done_one(UiScreen*, int, int* done, uint32_t* err) {
  if (done) *done = 1;
  if (err) *err = 0;
  return 1;
}
int hide_zero(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}
int hide_one(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 1;
  if (err) *err = 0;
  return 1;
}
void close_nothing(UiScreen*, uint32_t) {}
int accept_child(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}
uint8_t page_event_zero(UiScreen*, UiPage*, uint32_t) { return 0; }

UiElement* find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

void show(UiPage* page, const char* name, int on) {
  if (UiElement* e = find(page, name)) ui_element_set_visible(e, on);
}

GameDataService* data_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->services ? p->ctx->services->game_data : nullptr;
}

FeInputRouting* routing_of(FrontEndProcess* p) {
  // The sink is untyped, so this cast relies on ui_manager_set_routing having installed a routing
  // record there.
  return p && p->ui ? static_cast<FeInputRouting*>(p->ui->event_sink) : nullptr;
}

}  // namespace festeps
