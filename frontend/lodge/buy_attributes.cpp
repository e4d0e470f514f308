// The attribute shop of the career lodge: pending points per attribute, at most up to the
// next level per visit, bought with the career's money once the buy popup says yes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/trick_slots.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge.h"
#include "frontend/lodge/lodge_internal.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;
using lodgeu::find;

// Runs the attribute shop from one purchase record: saved values, pending points, bands, money and
// running cost all live in it, and the labels and bars are drawn from it. Left and right reach
// buyattribs_adjust, which moves only pending points and cost. Event 5 opens the buy popup; when
// that closes with a yes, purchase takes the money, hands the record to the game data and redraws.
// Purchase and leaving are counted in steps, so a repeated call goes on from the step that failed.
// Activation counts steps too, but keeps its first error and returns it from then on.
static_assert(STAT_PURCHASE_FIELDS == 23, "the purchase record is 23 words");
static_assert(sizeof(((BuyAttribsScreen*)nullptr)->record) == STAT_PURCHASE_FIELDS * sizeof(int32_t),
              "the screen holds the game data's record");

namespace {

const uint32_t kLabelLimit = 128;
const float kBarWidth = 185.0f;
const float kBarHeight = 12.0f;

// The cast holds only while the base screen is the first member of BuyAttribsScreen. Null or a
// screen of another identity gives null, which the handlers test for.
BuyAttribsScreen* buy_of(UiScreen* s) {
  return s && s->identity == SCREEN_BUYATTRIBUTES ? reinterpret_cast<BuyAttribsScreen*>(s) : nullptr;
}

int set_money(BuyAttribsScreen* b, const char* label, int32_t value, uint32_t* err) {
  char text[FE_MONEY_TEXT + 8];
  if (!fe_format_money(lodgeu::data_of(b->process), value, text, err)) return 0;
  return lodgeu::set_label(b->page, label, text, kLabelLimit, err);
}

// Two bars per attribute: "Vector" spans the saved value, "under" the saved value plus the pending
// points, so the part that sticks out is what the player is about to buy. An element the page
// lacks is skipped.
int refresh_bars(BuyAttribsScreen* b) {
  char name[24];
  for (uint32_t i = 0; i < ATTRIBUTE_COUNT; ++i) {
    const int32_t value = b->record[i];
    const int32_t after = value + b->record[STAT_PURCHASE_PENDING + i];
    snprintf(name, sizeof name, "Vector%u", i);
    if (UiElement* e = find(b->page, name)) {
      // The cast comes before the division, since whole-number division would give 0 for a value
      // below ATTRIBUTE_MAX. Half of ATTRIBUTE_MAX gives a bar 92.5 wide.
      ui_element_set_size(e, (float)value / (float)ATTRIBUTE_MAX * kBarWidth, kBarHeight, 0.0f);
      ui_element_set_visible(e, 1);
    }
    snprintf(name, sizeof name, "under%u", i);
    if (UiElement* e = find(b->page, name)) {
      ui_element_set_size(e, (float)after / (float)ATTRIBUTE_MAX * kBarWidth, kBarHeight, 0.0f);
      ui_element_set_visible(e, 1);
    }
  }
  return 1;
}

int activate(UiScreen* s, uint32_t* err) {
  BuyAttribsScreen* b = buy_of(s);
  if (err) *err = 0;
  if (!b || !b->process) return fail(err, 22);
  // A failed activation is final for this screen: the stored error comes back on each later call
  // and no step is tried again.
  if (b->error) return fail(err, b->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &b->page, &b->activate_step, 0, "33buyattribs", &e)) goto failed;
  // Step 2 is the point where the page is open. The menu pointer comes from config_element, so a
  // page without an "AttribMenu" element ends here with 120.
  if (b->activate_step == 2) {
    if (!b->menu) {
      e = 120;
      goto failed;
    }
    if (!buyattribs_refresh(b, &e)) goto failed;
    b->activate_step = 3;
  }
  if (b->activate_step == 3) {
    if (!lodgeu::play_theme(b->process, 3, &e)) goto failed;
    b->activate_step = 4;
  }
  return 1;
failed:
  b->error = e ? e : 5u;
  return fail(err, b->error);
}

int show_step(UiScreen* s, int first, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  BuyAttribsScreen* b = buy_of(s);
  if (b && first) refresh_bars(b);
  return 1;
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  BuyAttribsScreen* b = buy_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  if (!fe_screen_enter(s, b->page, lodgeu::cursor_of(b->process, SCREEN_BUYATTRIBUTES), err)) return 0;
  if (!b->menu) return fail(err, 120);
  uint32_t e = 0;
  if (!ui_element_set_active(b->menu, 1, &e)) return fail(err, e ? e : 5u);
  return 1;
}

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, buy_of(s), SCREEN_BUYATTRIBUTES); }

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  // The menu pointer was taken from the page's elements, so it is dropped together with the page.
  // Step 0 makes the next activation start over and config_element find the menu again.
  if (BuyAttribsScreen* b = buy_of(s)) {
    b->page = nullptr;
    b->menu = nullptr;
    b->activate_step = 0;
  }
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) { return lodgeu::player_input(input, s, buy_of(s)); }

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, buy_of(s), context, argument); }

int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = kind == 8 || kind == 9 ? 0x100u : 0x101u;
  return 1;
}

int menu_event(UiScreen* s, void*, uint32_t event, uint32_t* err) {
  BuyAttribsScreen* b = buy_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  if (event == 5) {
    const int32_t cost = b->record[STAT_PURCHASE_COST];
    const int32_t money = b->record[STAT_PURCHASE_MONEY];
    // Nothing pending or too little money: only a sound, no popup. A cost equal to the money is
    // still allowed.
    if (cost <= 0 || money < cost) return lodgeu::play_sound(s, 4, err);
    // Reset before the popup opens, or a second purchase in the same visit would find step 4 and
    // do nothing.
    b->purchase_step = 0;
    const BuyRequest request = {"", "kT_OVRCMNBuyAttributesColon", "", cost, money, 0};
    return buy_popup_open(&b->popup, b->process, s, 0, &request, err);
  }
  if (event != 6) return 1;
  // Event 6 leaves the shop. Each step is counted only after it succeeded, so a repeated event
  // neither navigates twice nor leaves the page twice. Without a next screen the step stays 0 and
  // the shop stays open.
  if (b->handover_step == 0) {
    if (!fe_navigate(b->process, s, 0, &b->next, err)) return 0;
    if (!b->next) return 1;
    b->handover_step = 1;
  }
  if (b->handover_step == 1) {
    if (!fe_screen_leave(s, b->page, err)) return 0;
    b->handover_step = 2;
  }
  if (b->handover_step == 2) {
    if (!lodgeu::open_next(s, b->next, err)) return 0;
    b->handover_step = 3;
  }
  return 1;
}

// Carries out a confirmed purchase in four steps. Money 500 and cost 120 become 380 and 0 in step
// 0; that step is counted at once, so a retry after a later failure cannot charge again.
int purchase(BuyAttribsScreen* b, uint32_t* err) {
  if (b->purchase_step == 0) {
    b->record[STAT_PURCHASE_MONEY] -= b->record[STAT_PURCHASE_COST];
    b->record[STAT_PURCHASE_COST] = 0;
    b->purchase_step = 1;
  }
  if (b->purchase_step == 1) {
    if (!set_money(b, "AttributeCost", 0, err)) return 0;
    lodgeu::show(b->page, "PopupGroup", 0);
    uint32_t e = 0;
    if (b->menu && !ui_element_set_active(b->menu, 1, &e)) return fail(err, e ? e : 5u);
    b->purchase_step = 2;
  }
  if (b->purchase_step == 2) {
    // The record goes to the game data with the money already reduced. The refresh has to wait for
    // this call to succeed, so that the labels show the record as it stands after the purchase.
    int ge = 0;
    if (!game_data_apply_stat_purchases(lodgeu::data_of(b->process), b->record, &ge))
      return fail(err, ge ? (uint32_t)ge : 5u);
    b->purchase_step = 3;
  }
  if (b->purchase_step == 3) {
    if (!buyattribs_refresh(b, err)) return 0;
    b->purchase_step = 4;
  }
  return 1;
}

int popup_closed(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  BuyAttribsScreen* b = buy_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  if (event != UI_CHILD_CLOSED) return 1;
  // Only the popup this screen opened may trigger a purchase; a close event from another child is
  // refused with 22.
  if (!b->popup || !child || child != buy_popup_identity(b->popup)) return fail(err, 22);
  // No keeps the pending points for another try.
  if (buy_popup_confirmed(b->popup) && !purchase(b, err)) return 0;
  return 1;
}

int config_element(UiScreen* s, void* element, uint32_t* err) {
  BuyAttribsScreen* b = buy_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!b || !e) return fail(err, 22);
  // Elements are recognized by the hash of their name. The menu is kept for activate, enter and
  // buyattribs_adjust; elements not named here pass through untouched.
  if (e->identifier == name_hash("AttribMenu")) {
    b->menu = e;
    return 1;
  }
  if (e->identifier == name_hash("BuyAttributesPrompt")) {
    if (!ui_is_label(e)) return fail(err, 22);
    return lodgeu::set_label_key(e, "kT_OVRCMNBuyAttributesColon", err);
  }
  return 1;
}

int adjust_input(UiInputContext* input, UiScreen* s, uint32_t* err) {
  BuyAttribsScreen* b = buy_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  uint32_t left = 0, right = 0;
  // Action 116 is asked first and wins when both directions are held; 117 is then not asked at
  // all.
  if (!ui_input_action_active(input, 116, &left)) return fail(err, 5);
  int32_t direction = left ? -1 : 0;
  if (!direction) {
    if (!ui_input_action_active(input, 117, &right)) return fail(err, 5);
    if (right) direction = 1;
  }
  if (!direction) return 1;
  return buyattribs_adjust(b, direction, err);
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.show_step = show_step;
  t.hide_step = lodgeu::hide_zero;
  t.child_event = popup_closed;
  t.menu_scroll = menu_query;
  t.item_event = menu_event;
  t.element_config = config_element;
  t.input_post = adjust_input;
  return t;
}
// Built once at start-up and shared by all shop screens, so it must hold no state of a single
// screen.
const ScreenHandlerTable kTable = make_table();

}  // namespace

uint32_t attribute_order(uint32_t display) { return stat_stored_index(display); }

// Prices go by level, not by single point: level 3 asks for the price at value 15, and each point
// bought within that level costs the same. A level outside the table gives -1.
int32_t attribute_cost(uint32_t level) { return level < ATTRIBUTE_LEVELS ? stat_upgrade_cost(level * 5) : -1; }

int attribute_next_cost(const int32_t* record, uint32_t attribute, int32_t* cost, uint32_t* err) {
  if (err) *err = 0;
  if (cost) *cost = 0;
  if (!record || !cost || attribute >= ATTRIBUTE_COUNT) return fail(err, 22);
  const int32_t level = record[STAT_PURCHASE_BANDS + attribute];
  // The band is used as a level index, so one outside the table is refused with 34 before a price
  // of -1 could reach the running cost.
  if (level < 0 || level >= (int32_t)ATTRIBUTE_LEVELS) return fail(err, 34);
  *cost = attribute_cost((uint32_t)level);
  return 1;
}

// Moves one point in or out of the pending purchase. The result is 1 for a change, 0 for a refusal
// and -1 at the visit's limit; all three return 1, since only bad arguments or a bad band are
// errors.
int attribute_purchase_adjust(int32_t* record, uint32_t attribute, int32_t direction, int32_t* result,
                              uint32_t* err) {
  if (err) *err = 0;
  if (result) *result = 0;
  if (!record || !result || attribute >= ATTRIBUTE_COUNT || (direction != 1 && direction != -1))
    return fail(err, 22);
  int32_t cost = 0;
  if (!attribute_next_cost(record, attribute, &cost, err)) return 0;
  const int32_t level = record[STAT_PURCHASE_BANDS + attribute];
  int32_t& pending = record[STAT_PURCHASE_PENDING + attribute];
  int32_t& total = record[STAT_PURCHASE_COST];
  if (direction < 0) {
    // Only points pending from this visit can be taken back, never saved ones. The band does not
    // move while points are pending, so the amount given back equals the amount charged.
    if (pending <= 0) return 1;
    --pending;
    total -= cost;
    *result = 1;
    return 1;
  }
  // The last level has nothing above it to buy. The money must cover the whole running cost plus
  // this point, and this test comes before the limit, so a player short of money gets 0 even at
  // the limit.
  if (level == (int32_t)ATTRIBUTE_LEVELS - 1 || record[STAT_PURCHASE_MONEY] < total + cost) return 1;
  // A visit buys at most up to the next level.
  if (record[attribute] + pending >= (level + 1) * 5) {
    *result = -1;
    return 1;
  }
  ++pending;
  total += cost;
  *result = 1;
  return 1;
}

int buyattribs_refresh(BuyAttribsScreen* b, uint32_t* err) {
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  char name[24], text[32];
  for (uint32_t i = 0; i < ATTRIBUTE_COUNT; ++i) {
    const int32_t value = b->record[i];
    snprintf(name, sizeof name, "lvl%u", i);
    // Five points make a level, so one point shows as 0.2: value 13 reads "2.6". Pending points
    // are not in this figure, only in the under bar.
    snprintf(text, sizeof text, "%d.%d", value / 5, (value % 5) * 2);
    if (!lodgeu::set_label(b->page, name, text, kLabelLimit, err)) return 0;
    snprintf(name, sizeof name, "cost%u", i);
    // Bands above 10 have their price hidden and skip attribute_next_cost, so the rest of the
    // refresh goes on.
    if (b->record[STAT_PURCHASE_BANDS + i] > 10) {
      lodgeu::show(b->page, name, 0);
      continue;
    }
    int32_t cost = 0;
    if (!attribute_next_cost(b->record, i, &cost, err) || !set_money(b, name, cost, err)) return 0;
  }
  refresh_bars(b);
  if (!set_money(b, "AttributeCost", b->record[STAT_PURCHASE_COST], err)) return 0;
  return set_money(b, "CurrentMoney", b->record[STAT_PURCHASE_MONEY], err);
}

int buyattribs_adjust(BuyAttribsScreen* b, int32_t direction, uint32_t* err) {
  if (err) *err = 0;
  if (!b || !b->menu || !ui_is_menu(b->menu)) return fail(err, 22);
  // The menu's cursor row is the attribute's index in the record; a row past the last attribute is
  // refused by attribute_purchase_adjust.
  const uint32_t attribute = reinterpret_cast<UiMenu*>(b->menu)->cursor;
  int32_t result = 0;
  if (!attribute_purchase_adjust(b->record, attribute, direction, &result, err)) return 0;
  if (result == 1) {
    if (!set_money(b, "AttributeCost", b->record[STAT_PURCHASE_COST], err)) return 0;
    if (!lodgeu::queue_action(b->page, direction < 0 ? "hl left" : "hl right", err)) return 0;
  }
  // A change plays sound 1 and a refusal 4, while reaching the visit's limit stays silent.
  if (result != -1 && !lodgeu::play_sound(&b->base, result == 1 ? 1 : 4, err)) return 0;
  refresh_bars(b);
  return 1;
}

const ScreenHandlerTable* buyattribs_handlers(void) { return &kTable; }

int buyattribs_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  GameDataService* data = lodgeu::data_of(p);
  if (!p->ctx->counter_links[1] || !routing || !data) return fail(err, 22);
  // Zeroed memory puts all step counters at 0 and all pointers at null, which the handlers and the
  // destroy code rely on.
  BuyAttribsScreen* b = static_cast<BuyAttribsScreen*>(calloc(1, sizeof *b));
  if (!b) return fail(err, 12);
  int ge = 0;
  // The record is filled before the slot is written, so a failure frees the screen and leaves the
  // caller's slot as it was.
  if (!game_data_init_stat_purchase(data, b->record, &ge)) {
    free(b);
    return fail(err, ge ? (uint32_t)ge : 5u);
  }
  fe_screen_setup(&b->base, p, SCREEN_BUYATTRIBUTES, &kTable, 0);
  b->base.player = 0;
  b->base.destroy = buyattribs_destroy_callback;
  b->base.pad_mask = routing->pad_masks[0];
  b->owner = slot;
  b->process = p;
  *slot = &b->base;
  return 1;
}

UiScreen* buyattribs_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_BUYATTRIBUTES ? *slot : nullptr;
}

// Refuses with 16 while the screen is linked or in the stack. The popup goes first, and if it
// cannot close yet the screen survives for another try.
int buyattribs_destroy(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  BuyAttribsScreen* b = slot ? buy_of(*slot) : nullptr;
  if (!b) return fail(err, 22);
  if (b->base.linked || b->base.in_stack) return fail(err, 16);
  if (b->popup && !buy_popup_close(&b->popup, err)) return 0;
  // A next screen that was made but not yet opened still belongs to the shop and is released here.
  // From step 3 on, or once linked, it is left alone.
  if (b->next && b->handover_step <= 2 && !b->next->linked) {
    if (!ui_screen_release(b->next)) return fail(err, 16);
    b->next = nullptr;
  }
  UiScreen* self = &b->base;
  ui_screen_detach(self);
  // The owner's slot and the caller's may be the same or two different ones; both are cleared
  // before the memory goes, so neither is left dangling.
  if (b->owner && *b->owner == self) *b->owner = nullptr;
  if (*slot == self) *slot = nullptr;
  free(b);
  return 1;
}

int buyattribs_destroy_callback(void* anchor, UiScreen* s) {
  BuyAttribsScreen* b = buy_of(s);
  if (!b || !b->process || anchor != &b->process->screen_hooks) return 0;
  // The callback gets a screen and no slot, so a local holder stands in; the real slot is cleared
  // through the owner pointer.
  UiScreen* held = s;
  uint32_t e = 0;
  return buyattribs_destroy(&held, &e);
}
