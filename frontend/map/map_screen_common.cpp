/*
 * Small helpers for screens, built around looking things up by the hash of their name and around
 * the convention of returning 1, or 0 with a code in *err. Most accept null and give null or do
 * nothing, so look-ups can be chained without a check between them.
 */
#include "frontend/map/map_screen_common.h"

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_title.h"
#include "game/loop/event_setup.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/shell/fe_process.h"

namespace femap {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The first error stays and later ones are dropped, so the manager holds the original cause. An e
// of 0 is stored as 5, because 0 means no error.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5u;
}

UiElement* find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

UiElement* find_any(UiScreen* s, const char* name) {
  if (!s) return nullptr;
  const uint32_t id = name_hash(name);
  // Pages are searched in list order, so the first match wins when two pages use the same name.
  for (UiPage* p = s->pages_first; p; p = p->next)
    if (UiElement* e = ui_page_find_element(&p->table, id)) return e;
  return nullptr;
}

void show(UiPage* page, const char* name, int on) {
  if (UiElement* e = find(page, name)) ui_element_set_visible(e, on);
}

void set_no_input(UiElement* e, int on) {
  if (!e) return;
  if (on) {
    e->flags |= UI_ELEMENT_NO_INPUT;
  } else {
    e->flags &= ~UI_ELEMENT_NO_INPUT;
  }
}

int queue_action(UiPage* page, const char* name, int keep, int required, uint32_t* err) {
  if (!page) return fail(err, 22);
  const UiSequence* a = ui_action_find(&page->sequences, name_hash(name));
  // A null err is allowed, but then a required action that is missing shows only in the returned
  // 0.
  if (!a) return required ? fail(err, 22) : 1;
  if (ui_page_request_action(&page->requests, a->frame, keep) != 0) return fail(err, 12);
  return 1;
}

int32_t* missing_index(FrontEndProcess* p) { return p && p->ctx ? p->ctx->counter_links[1] : nullptr; }

GameDataService* data_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->services ? p->ctx->services->game_data : nullptr;
}

// With no session or no event set-up the call still succeeds and gives type 0; only a failed state
// look-up or a null argument is an error.
int session_type(FrontEndProcess* p, uint32_t* type, uint32_t* err) {
  GameDataService* data = data_of(p);
  if (!data || !type) return fail(err, 22);
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  const int rc = game_data_get_state_local(data, &profile, &session);
  if (rc) return fail(err, (uint32_t)rc);
  *type = session && session->event_setup ? session->event_setup->mode : 0;
  return 1;
}


}  // namespace femap
