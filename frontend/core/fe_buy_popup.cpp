/*
 * Runs a yes/no purchase popup as a child screen of a shop screen. buy_popup_open copies the
 * request into a heap object and links it to the manager, which then drives it through the handler
 * table: activation loads the page, element configuration fills its labels, and item events record
 * the answer. The opener polls the answer through the slot it passed in and frees the popup once
 * it is unlinked; freeing clears that slot. The player pad check shares the shell's
 * missing-controller index with the drawing code, which shows the connect prompt while the index
 * names a port.
 */
#include "frontend/core/fe_buy_popup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/core/fe_title.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_page.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// Always returns 0, so a handler can store its code and fail in one return statement.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The first error stays: a later one does not overwrite the cause already stored in the manager.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e;
}

// Valid because base is the first member of BuyPopup, so both share one address.
BuyPopup* popup_of(UiScreen* s) { return reinterpret_cast<BuyPopup*>(s); }

int32_t* missing_index(FrontEndProcess* p) { return p && p->ctx ? p->ctx->counter_links[1] : nullptr; }

// Detached, the owner's slot cleared while it still names the popup, freed.
void popup_free(BuyPopup* b) {
  // The screen is detached before its memory goes. The slot is cleared only while it still names
  // this popup, so a slot reused for another one is left alone.
  ui_screen_detach(&b->base);
  if (b->owner && *b->owner == b) *b->owner = nullptr;
  free(b);
}

// Refuses a screen that is still linked, or one that is not the object registered as destroy_data,
// and returns 0 without freeing.
int popup_destroy(void* data, UiScreen* s) {
  if (!s || s->linked || data != s) return 0;
  popup_free(popup_of(s));
  return 1;
}

// Resumable: activate_step remembers what is finished, so a repeated call does not load the page
// twice. A load failure is kept in the popup and returned by later calls, while a failed page
// request leaves the step at 1 and is tried again.
int buy_activate(UiScreen* s, uint32_t* err) {
  BuyPopup* b = popup_of(s);
  if (err) *err = 0;
  if (b->error) return fail(err, b->error);
  if (b->activate_step == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    const int rc = ui_page_load(s->manager, &b->page, s, name_hash("139buy_popup"), kOrigin);
    if (rc != UI_PAGE_OK) {
      b->error = s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 5u;
      return fail(err, b->error);
    }
    b->activate_step = 1;
  }
  if (b->activate_step == 1) {
    if (!b->page || ui_page_request_action(&b->page->requests, 0, 0) != 0) return fail(err, 12);
    b->activate_step = 2;
  }
  return 1;
}

int buy_not_done(UiScreen*, int, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

int buy_hide_step(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

// Finds the byte in the shell's menu memory where this screen keeps its cursor between openings;
// null when there is no shell context or no entry.
uint8_t* cursor_byte(BuyPopup* b) {
  uint8_t* cursor = nullptr;
  if (!b->process || !b->process->ctx ||
      !ui_menu_memory_get(&b->process->ctx->menu_memory, SCREEN_BUY_POPUP, &cursor))
    return nullptr;
  return cursor;
}

int buy_enter(UiScreen* s, uint32_t, uint32_t* err) {
  BuyPopup* b = popup_of(s);
  return fe_screen_enter(s, b->page, cursor_byte(b), err);
}

void buy_close(UiScreen* s, uint32_t) {
  BuyPopup* b = popup_of(s);
  uint8_t* cursor = cursor_byte(b);
  if (!cursor) {
    // Closing has no error output, so the failure goes to the manager and the cursor is not
    // stored.
    latch(s->manager, 22);
    return;
  }
  fe_screen_close_store(s, b->page, cursor);
}

int buy_release(UiScreen* s, uint32_t* err) {
  BuyPopup* b = popup_of(s);
  ui_screen_free_pages(s);
  // The page was freed with the screen's pages. Clearing the pointer and the step makes the next
  // activation load it afresh.
  b->page = nullptr;
  b->activate_step = 0;
  if (err) *err = 0;
  return 1;
}

int buy_input_update(UiInputContext* input, UiScreen* s) {
  BuyPopup* b = popup_of(s);
  return fe_player_input_update(input, s, b->process, b->player);
}

uint8_t buy_layout_event(UiScreen*, UiPage*, uint32_t) { return 0; }

void buy_draw(UiScreen* s, void* context, void* argument) {
  BuyPopup* b = popup_of(s);
  ui_default_draw(s, context, argument);
  const int32_t* missing = missing_index(b->process);
  // The index is -1 while no pad is missing. The upper bound keeps the shift below defined for a
  // 32-bit value; port 2, for example, gives the mask 4.
  if (!missing || *missing < 0 || *missing > 31) return;
  uint32_t e = 0;
  if (!fe_draw_connect_controller(b->process, static_cast<DrawContext*>(context),
                                  static_cast<DrawCommandList*>(argument), 1u << *missing, &e))
    latch(s->manager, e ? e : 5);
}

// Previous, option and misc give their feedback without a selection.
int buy_menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  // The two results differ only in bit 0, which is left out for kinds 7 to 9.
  if (flags) *flags = kind >= 7 && kind <= 9 ? 256u : 257u;
  if (err) *err = 0;
  return 1;
}

int buy_item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  if (event != 5) return 1;
  const UiElement* item = static_cast<const UiElement*>(element);
  // Written anew on each such event, so a later "no" withdraws an earlier "yes". A null element
  // counts as no.
  popup_of(s)->confirmed = item && item->identifier == name_hash("yes") ? 1 : 0;
  return 1;
}

int buy_toggle(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 257u;
  if (err) *err = 0;
  return 1;
}

int buy_choice(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 257u;
  if (err) *err = 0;
  return 1;
}

// Widens the text byte by byte without decoding it, so byte 0xE9 becomes the unit 0x00E9. Text
// beyond BUY_NAME_MAX units is cut off, which leaves room for the terminator. The text id is
// zeroed because the label now holds literal text.
int set_literal(UiScreen* s, UiLabel* l, const char* text, uint32_t* err) {
  const UiTextStyle* style = s->manager ? s->manager->text_style : nullptr;
  if (!style) return fail(err, 22);
  uint16_t wide[BUY_NAME_MAX + 1];
  uint32_t n = 0;
  for (; text[n] && n < BUY_NAME_MAX; ++n) wide[n] = (uint8_t)text[n];
  wide[n] = 0;
  l->text_id = 0;
  return ui_label_set_text(l, wide, n, style, err);
}

int set_money(UiScreen* s, UiLabel* l, int32_t amount, uint32_t* err) {
  BuyPopup* b = popup_of(s);
  GameDataService* data = b->process && b->process->ctx && b->process->ctx->services
                              ? b->process->ctx->services->game_data
                              : nullptr;
  char text[FE_MONEY_TEXT];
  if (!fe_format_money(data, amount, text, err)) return 0;
  return set_literal(s, l, text, err);
}

void show(UiElement* e, bool visible) {
  if (visible) {
    e->flags |= UI_ELEMENT_VISIBLE;
  } else {
    e->flags &= ~UI_ELEMENT_VISIBLE;
  }
}

// Called for one element at a time and recognises it by the hash of its name. Unknown elements
// succeed untouched, but a known name on something other than a label is an error. With credits at
// 3, the credit group is shown, the cash group hidden and "credits remain" reads 3; with 0, the
// cash group is shown and the cost and cash labels are filled instead.
int buy_element_config(UiScreen* s, void* element, uint32_t* err) {
  BuyPopup* b = popup_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!e) return fail(err, 22);
  static const char* const kNames[] = {"item type",    "item name",   "question",        "group credit",
                                       "group cash",   "cost_answer", "you have_answer", "credits remain"};
  int which = -1;
  for (int i = 0; i < 8; ++i)
    if (e->identifier == name_hash(kNames[i])) which = i;
  if (which < 0) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  const bool credits = b->credits != 0;
  switch (which) {
    case 0:
      l->text_id = b->type_text;
      e->flags &= ~UI_ELEMENT_TEXT_KEPT;
      return 1;
    case 1: return set_literal(s, l, b->name, err);
    case 2:
      if (b->question_empty) return set_literal(s, l, "", err);
      l->text_id = b->question_text;
      e->flags &= ~UI_ELEMENT_TEXT_KEPT;
      return 1;
    case 3: show(e, credits); return 1;
    case 4: show(e, !credits); return 1;
    case 5: return credits ? 1 : set_money(s, l, b->cost, err);
    case 6: return credits ? 1 : set_money(s, l, b->have, err);
    default: {
      if (!credits) return 1;
      // Sixteen bytes are enough: a 32-bit count has at most ten digits.
      char text[16];
      snprintf(text, sizeof text, "%u", b->credits);
      return set_literal(s, l, text, err);
    }
  }
}

// Starts from zeros, so a handler that is not assigned here stays null.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = buy_activate;
  t.show_step = buy_not_done;
  t.enter = buy_enter;
  t.hide_step = buy_hide_step;
  t.close = buy_close;
  t.release = buy_release;
  t.input_update = buy_input_update;
  t.layout_event = buy_layout_event;
  t.draw = buy_draw;
  t.menu_scroll = buy_menu_query;
  t.item_event = buy_item_event;
  t.toggle_changed = buy_toggle;
  t.choice_changed = buy_choice;
  t.element_config = buy_element_config;
  return t;
}
const ScreenHandlerTable kBuyPopup = make_table();

}  // namespace

const ScreenHandlerTable* buy_popup_handlers(void) { return &kBuyPopup; }

int buy_popup_open(BuyPopup** slot, FrontEndProcess* p, UiScreen* parent, uint32_t player, const BuyRequest* r,
                   uint32_t* err) {
  if (err) *err = 0;
  if (!slot || *slot || !p || !p->ctx || !p->ui || !p->ui->event_sink || !parent || parent->manager != p->ui ||
      player >= 2 || !r || !r->name || !r->type_key || !r->question_key)
    return fail(err, 22);
  // Looks at no more than 128 bytes. A name of 127 characters passes and fits the array with its
  // terminator, which the strcpy below relies on.
  if (strnlen(r->name, BUY_NAME_MAX + 1) > BUY_NAME_MAX) return fail(err, 132);
  // Zeroed memory gives the starting state: activation step 0, no error, no page and no
  // confirmation.
  BuyPopup* b = static_cast<BuyPopup*>(calloc(1, sizeof *b));
  if (!b) return fail(err, 12);
  ui_screen_init(&b->base, p->ui);
  b->process = p;
  strcpy(b->name, r->name);
  // The keys are kept as hashes and the name as a copy, so the request and its strings may go away
  // after this call.
  b->type_text = name_hash(r->type_key);
  b->question_empty = r->question_key[0] == 0;
  b->question_text = b->question_empty ? 0 : name_hash(r->question_key);
  b->cost = r->cost;
  b->have = r->have;
  b->credits = r->credits;
  b->base.identity = SCREEN_BUY_POPUP;
  b->base.player = (uint8_t)player;
  b->player = (uint8_t)player;
  b->base.handlers = &kBuyPopup;
  b->base.destroy = popup_destroy;
  b->base.destroy_data = b;
  // The popup remembers the address of the slot, not just its value, so the slot must outlive the
  // popup.
  b->owner = slot;
  *slot = b;
  if (int32_t* missing = missing_index(p)) *missing = -1;
  // The routing result is not checked, so the mask stays 0 when the call does not write one.
  uint8_t mask = 0;
  fe_routing_get_pad_mask(static_cast<FeInputRouting*>(p->ui->event_sink), player, &mask, nullptr);
  b->base.pad_mask = mask;
  b->base.parent = parent;
  if (ui_screen_open_child(p->ui, &b->base) != 0) {
    // Never linked: nothing else holds it, so the opener may try again.
    const uint32_t e = p->ui->error ? p->ui->error : 22u;
    popup_free(b);
    return fail(err, e);
  }
  return 1;
}

int buy_popup_confirmed(const BuyPopup* b) { return b && b->confirmed ? 1 : 0; }

const UiScreen* buy_popup_identity(const BuyPopup* b) { return b ? &b->base : nullptr; }

int buy_popup_close(BuyPopup** holder, uint32_t* err) {
  if (err) *err = 0;
  if (!holder || !*holder) return 1;
  BuyPopup* b = *holder;
  // A linked popup is still in use by the manager, so freeing it here would leave the manager with
  // a dangling screen.
  if (b->base.linked) return fail(err, 16);
  popup_free(b);
  *holder = nullptr;
  return 1;
}

int fe_player_pad_check(UiScreen* s, FrontEndProcess* p, uint32_t player) {
  UiManager* m = s ? s->manager : nullptr;
  if (!s || !p || !p->ctx) {
    latch(m, 22);
    return 0;
  }
  int32_t* missing = missing_index(p);
  // Reset on each check, so the connect prompt disappears once the pad is back.
  if (missing) *missing = -1;
  int32_t port = -1;
  int e = 0;
  GameDataService* data = p->ctx->services ? p->ctx->services->game_data : nullptr;
  if (!game_data_get_local_player_port(data, player, &port, &e)) {
    latch(m, e ? (uint32_t)e : 5u);
    return 0;
  }
  // A player without a port has no pad to check, which counts as success.
  if (port == -1) return 1;
  // A null pad_count means no count to compare with. With a count of 2, ports 0 and 1 pass and
  // port 2 fails with 19.
  const bool recorded = port >= 0 && port <= 3 && p->ctx->pads &&
                        (!p->ctx->pad_count || (uint32_t)port < *p->ctx->pad_count);
  if (!recorded) {
    latch(m, 19);
    return 0;
  }
  const PadState* pad = static_cast<const PadState*>(p->ctx->pads[port].pad_state);
  // A disconnected pad is recorded but is not a failure: the check still returns 1 and input
  // handling goes on.
  if (!input_pad_connected(pad) && missing) *missing = port;
  return 1;
}

// The pad check comes first, and its failure skips the default update; the error is then already
// in the manager.
int fe_player_input_update(UiInputContext* input, UiScreen* s, FrontEndProcess* p, uint32_t player) {
  if (!fe_player_pad_check(s, p, player)) return 0;
  if (!ui_default_input_update(input, s)) {
    latch(s->manager, 5);
    return 0;
  }
  return 1;
}
