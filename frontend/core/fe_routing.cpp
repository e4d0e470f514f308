/*
 * Connects the front end's input routing record to the UI manager and builds the transition screen
 * the record points at. The record doubles as the manager's event sink, so a "whitefade" event
 * that reaches the sink ends in fe_routing_page_event, which shows the white fade page and queues
 * its opening action. fe_transition_create allocates the screen and passes it to
 * fe_transition_init, which fills the record before it loads the two pages. The play functions
 * resume from a step counter that the caller keeps.
 */
#include "frontend/core/fe_routing.h"

#include <stdlib.h>

#include "host/common/name_hash.h"
#include "ui/core/ui_menu.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The cast holds because the sink pointer is the routing record itself, with the operations table
// as its first field; moving that field would break the dispatch.
int sink_event(UiEventSink* sink, UiPage* page, uint32_t value) {
  return fe_routing_page_event(reinterpret_cast<FeInputRouting*>(sink), page, value);
}
const UiEventSinkOps kFallback = {sink_event};

void show_page(UiPage* page, int on) {
  if (page) ui_element_set_visible(&page->root, on);
}

void transition_close(UiScreen*, uint32_t) {}
// Freeing the screen's pages leaves both pointers stale, so they are cleared; play and
// fe_routing_page_event test them for null.
int transition_release(UiScreen* s, uint32_t* err) {
  FeTransitionScreen* t = reinterpret_cast<FeTransitionScreen*>(s);
  ui_screen_free_pages(s);
  t->transition = t->whitefade = nullptr;
  if (err) *err = 0;
  return 1;
}
int transition_child(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}
// "start" shows the page that sent it and marks the screen shown, "end" the reverse; the
// event is never taken from the fallback.
uint8_t transition_page_event(UiScreen* s, UiPage* page, uint32_t event) {
  if (event == name_hash("end")) {
    s->flags &= (uint16_t)~UI_SCREEN_DRAWN;
    show_page(page, 0);
  } else if (event == name_hash("start")) {
    s->flags |= UI_SCREEN_DRAWN;
    show_page(page, 1);
  }
  return 0;
}

ScreenHandlerTable make_transition_table() {
  ScreenHandlerTable t = *ui_default_handlers();
  t.close = transition_close;
  t.release = transition_release;
  t.child_event = transition_child;
  t.layout_event = transition_page_event;
  return t;
}
// Built during static initialisation, so ui_default_handlers must not depend on anything set up in
// main.
const ScreenHandlerTable kTransition = make_transition_table();

bool open_refused(const UiScreen* s) { return !s || !s->manager || s->in_retire || s->released; }

// Steps 0 show, 1 queue action 0, then an optional sound step, to the last step.
int play(UiScreen* screen, UiPage* FeTransitionScreen::*which, UiSoundEvents* audio, bool sound, uint32_t last,
         uint32_t* step, uint32_t* err) {
  // The counter moves on after the work of a step has succeeded, so a failed call can be repeated
  // with it: if the sound fails at step 2, the retry neither shows the page nor queues the action
  // again. Playing once more needs the counter back at 0.
  if (err) *err = 0;
  if (!screen || !step || *step > last) return fail(err, 22);
  UiPage* page = reinterpret_cast<FeTransitionScreen*>(screen)->*which;
  // Without the page the play counts as done: the jump to the last step skips the sound as well.
  if (!page) *step = last;
  if (*step == 0) {
    show_page(page, 1);
    *step = 1;
  }
  if (*step == 1) {
    if (ui_page_request_action(&page->requests, 0, 0) != 0) return fail(err, 12);
    *step = 2;
  }
  if (sound && *step == 2) {
    uint32_t e = 0;
    if (audio && !ui_game_sound_ops()->play(audio, 15, &e)) return fail(err, e ? e : 5);
    *step = 3;
  }
  return 1;
}

}  // namespace

void fe_routing_init(FeInputRouting* r, UiScreen* transition) {
  if (!r) return;
  *r = FeInputRouting{};
  r->fallback = &kFallback;
  r->transition = transition;
}

int fe_routing_set_pad_mask(FeInputRouting* r, uint32_t player, uint8_t mask, uint32_t* err) {
  if (err) *err = 0;
  if (!r || player >= 4) return fail(err, 22);
  r->pad_masks[player] = mask;
  return 1;
}

int fe_routing_get_pad_mask(const FeInputRouting* r, uint32_t player, uint8_t* mask, uint32_t* err) {
  if (err) *err = 0;
  if (!r || !mask || player > 3) return fail(err, 22);
  *mask = r->pad_masks[player];
  return 1;
}

void ui_manager_set_routing(FeInputRouting* r, UiManager* m) {
  // The manager keeps the bare pointer, so the record must outlive its use there.
  if (m) m->event_sink = r;
}

int fe_routing_page_event(FeInputRouting* r, UiPage*, uint32_t event) {
  if (event != name_hash("whitefade")) return 1;
  FeTransitionScreen* t = r ? reinterpret_cast<FeTransitionScreen*>(r->transition) : nullptr;
  // A skipped transition or a page not loaded counts as handled, not as a failure.
  if (!t || !t->whitefade) return 1;
  show_page(t->whitefade, 1);
  return ui_page_request_action(&t->whitefade->requests, 0, 0) == 0 ? 1 : 0;
}

int fe_side_screen_load(UiScreen* s, const float resources[3], int append) {
  if (open_refused(s) || !resources) return 1;
  UiPage* page = nullptr;
  int rc = ui_page_load(s->manager, &page, s, FE_SIDE_LAYOUT, resources);
  if (rc != UI_PAGE_OK) return rc;
  if (ui_page_request_action(&page->requests, 0, 0) != 0) return 2;
  if (!append) return 0;
  s->flags |= UI_SCREEN_ACTIVE | UI_SCREEN_SIDE;
  return ui_side_append(s->manager, s);
}

int fe_side_screen_open(UiScreen* s, const float resources[3]) { return fe_side_screen_load(s, resources, 1); }

int fe_transition_init(FeInputRouting* r, FeTransitionScreen* t, UiManager* m, void* destroy_record, UiScreen** out,
                       const float resources[3]) {
  if (!r || !m || !destroy_record || !out || !resources) return 1;
  *out = nullptr;
  if (!t) {
    // Transitions are skipped from here on; the record still routes the pads.
    fe_routing_init(r, nullptr);
    return 0;
  }
  ui_screen_init(&t->base, m);
  t->base.handlers = &kTransition;
  t->base.player = 255;
  t->base.destroy_data = destroy_record;
  // The record's first field is read as the callback and its address is kept as the callback's
  // data, so it must stay valid as long as the screen.
  t->base.destroy = *static_cast<int (**)(void*, UiScreen*)>(destroy_record);
  *out = &t->base;
  // The screen is in *out and in the record before the pages load, so the caller can still reach
  // it when a load fails.
  fe_routing_init(r, &t->base);
  int rc = ui_page_load(m, &t->transition, &t->base, name_hash("transition"), resources);
  if (rc != UI_PAGE_OK) return rc;
  rc = ui_page_load(m, &t->whitefade, &t->base, name_hash("whitefade"), resources);
  if (rc != UI_PAGE_OK) return rc;
  t->base.flags |= UI_SCREEN_ACTIVE | UI_SCREEN_SIDE;
  return ui_side_append(m, &t->base);
}

int fe_transition_create(FeInputRouting* r, UiManager* m, void* destroy_record, UiScreen** out,
                         const float resources[3]) {
  if (!r || !m || !destroy_record || !out || !resources) return 1;
  FeTransitionScreen* t = static_cast<FeTransitionScreen*>(calloc(1, sizeof *t));
  // A failed calloc is passed on as null and comes back as 0 with *out null, so the return value
  // alone does not tell whether a screen exists.
  return fe_transition_init(r, t, m, destroy_record, out, resources);
}

int fe_transition_play_step(UiScreen* s, UiSoundEvents* audio, uint32_t* step, uint32_t* err) {
  return play(s, &FeTransitionScreen::transition, audio, true, 3, step, err);
}

int fe_whitefade_play_step(UiScreen* s, uint32_t* step, uint32_t* err) {
  return play(s, &FeTransitionScreen::whitefade, nullptr, false, 2, step, err);
}

const ScreenHandlerTable* fe_transition_handlers(void) { return &kTransition; }
