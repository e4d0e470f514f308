// The career rider details: the rewards and mountain rooms, the outfit screen, the trick
// shop, the career statistics, the name entry and the rider profile of the career rider.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge.h"
#include "frontend/lodge/lodge_internal.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;
using lodgeu::find;

namespace {

// These are results of riderdetails_item_value, which gives 8 plus the option number: "Option_3"
// is 11 and "Option_6" is 14. Both open as children over this screen, while the other options
// leave it through run_option.
const int32_t kOutfitValue = 11;
const int32_t kNameValue = 14;
// With its closing zero, a name of this length fills the 512-entry buffer in element_config.
const uint32_t kNameMax = 511;

// The default outfit operations all fail with ZARN_ENOTSUP, so choosing the outfit screen reports
// an error until lodge_outfit_ops_install puts in a working table.
int outfit_create_unbuilt(UiScreen**, FrontEndProcess*, UiScreen*, uint32_t, uint32_t, uint32_t* err) {
  return fail(err, ZARN_ENOTSUP);
}
int outfit_destroy_unbuilt(UiScreen**, uint32_t* err) { return fail(err, ZARN_ENOTSUP); }
int outfit_result_unbuilt(UiScreen*, int32_t*, int32_t*, uint32_t* err) { return fail(err, ZARN_ENOTSUP); }
const LodgeOutfitOps kOutfitUnbuilt = {outfit_create_unbuilt, outfit_destroy_unbuilt, outfit_result_unbuilt};
// Never null, since installing null brings back the default table; the handlers therefore call
// through it without a test.
const LodgeOutfitOps* g_outfit = &kOutfitUnbuilt;

RiderDetailsScreen* details_of(UiScreen* s) {
  return s && s->identity == SCREEN_CAREERDETAILS ? reinterpret_cast<RiderDetailsScreen*>(s) : nullptr;
}

int activate(UiScreen* s, uint32_t* err) {
  RiderDetailsScreen* d = details_of(s);
  if (err) *err = 0;
  if (!d || !d->process) return fail(err, 22);
  if (d->error) return fail(err, d->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &d->page, &d->activation, 0, "155rider_details_conquer", &e)) goto failed;
  // Reads the career rider of player 0 and whether that rider has unlocks, once the page has
  // reached activation 2. Both values are stored together with 3, so a failure leaves the rider at
  // its old value.
  if (d->activation == 2) {
    GameDataService* data = lodgeu::data_of(d->process);
    ProfileState* profile = nullptr;
    int32_t rider = -1;
    int ge = 0;
    if (!data || !game_data_get_profile(data, &profile, &ge) || !profile ||
        !game_data_get_player_character(data, 0, &rider, &ge)) {
      e = ge ? (uint32_t)ge : 22u;
      goto failed;
    }
    uint32_t unlocks = 0;
    if (rider < 0 || !career_count_unlocks(profile, 0, (uint32_t)rider, &unlocks)) {
      e = 22;
      goto failed;
    }
    d->rider = rider;
    d->has_unlocks = unlocks != 0;
    d->activation = 3;
  }
  return 1;
failed:
  // Error 12, the code riderdetails_create gives when memory runs out, is reported but not
  // latched, so a later call may try again. Any other error is kept, and each later activate
  // repeats it.
  if (e != 12) d->error = e ? e : 5u;
  return fail(err, e ? e : 5u);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  return lodgeu::enter_remembered(s, details_of(s), SCREEN_CAREERDETAILS, err);
}

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, details_of(s), SCREEN_CAREERDETAILS); }

int release(UiScreen* s, uint32_t* err) {
  return lodgeu::release_page(s, details_of, &RiderDetailsScreen::activation, err);
}

int input_update(UiInputContext* input, UiScreen* s) { return lodgeu::player_input(input, s, details_of(s)); }

void draw(UiScreen* s, void* context, void* argument) {
  RiderDetailsScreen* d = details_of(s);
  if (d && !d->has_unlocks) {
    // Without unlocks the outfit screen has nothing to offer.
    if (UiElement* e = find(d->page, "Option_3")) {
      lodgeu::set_no_input(e, 1);
      // A cap, not a factor: 1.0 becomes 0.5 on the first draw and stays 0.5 on the next ones,
      // where halving would darken it a little more each time.
      if (e->color[0] > 0.5f) e->color[0] = 0.5f;
    }
  }
  lodgeu::draw_with_notice(s, d ? d->process : nullptr, context, argument);
}

int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = kind == 8 || kind == 9 ? 0x100u : 0x101u;
  return 1;
}

// Leaves this screen, makes the next one and opens it, storing each phase only after it succeeds.
// If open_next fails, option_phase stays at 2, and the next call retries just the opening with the
// screen already made. value and back are read only in phase 1, so a different choice during such
// a retry has no effect.
int run_option(RiderDetailsScreen* d, int32_t value, bool back, uint32_t* err) {
  if (d->option_phase == 0) {
    if (!fe_screen_leave(&d->base, d->page, err)) return 0;
    d->option_phase = 1;
  }
  if (d->option_phase == 1) {
    const int ok = back ? fe_navigate(d->process, &d->base, (uint32_t)value, &d->next, err)
                        : fe_create_screen(d->process, &d->base, (uint32_t)value, &d->next, err);
    if (!ok) return 0;
    // Success without a screen means there is nowhere to go, so the phase returns to 0 and the
    // next choice starts afresh with fe_screen_leave.
    if (!d->next) {
      d->option_phase = 0;
      return 1;
    }
    d->option_phase = 2;
  }
  if (d->option_phase == 2) {
    if (!lodgeu::open_next(&d->base, d->next, err)) return 0;
    d->option_phase = 3;
  }
  return 1;
}

int open_keyboard(RiderDetailsScreen* d, uint32_t* err) {
  // The keyboard is made on first use and kept until this screen is destroyed; later calls reuse
  // it but load the current player name again before opening.
  if (!d->keyboard && !osk_create(&d->keyboard, d->process, &d->base, err)) return 0;
  if (!osk_configure_any_pad(d->keyboard, err)) return 0;
  GameDataService* data = lodgeu::data_of(d->process);
  const char* name = nullptr;
  int ge = 0;
  if (!data || !game_data_get_player_name(data, d->base.manager->texts, 0, &name, &ge))
    return fail(err, ge ? (uint32_t)ge : 22u);
  if (!osk_set_text(d->keyboard, name ? name : "", err)) return 0;
  return osk_open(d->keyboard, err);
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  RiderDetailsScreen* d = details_of(s);
  if (err) *err = 0;
  if (!d) return fail(err, 22);
  const int32_t value = riderdetails_item_value(static_cast<UiElement*>(element));
  // Going back works from any element: one that is no option gives -1, which is passed on as 0.
  if (event == 6) return run_option(d, value < 0 ? 0 : value, true, err);
  if (event != 5 || value < 0) return 1;
  if (value == kOutfitValue) {
    // The same flag dims the option in draw, so without unlocks a press is accepted but does
    // nothing.
    if (!d->has_unlocks) return 1;
    // The outfit screen is also made once and reopened afterwards. If opening fails it stays in
    // d->outfit, ready for the next press or for the destroy callback.
    if (!d->outfit && !g_outfit->create(&d->outfit, d->process, s, 0, (uint32_t)d->rider, err)) return 0;
    if (ui_screen_open_child(s->manager, d->outfit) != 0) {
      const uint32_t e = s->manager->error;
      return fail(err, e ? e : 22);
    }
    return 1;
  }
  if (value == kNameValue) return open_keyboard(d, err);
  return run_option(d, value, false, err);
}

// Collects the result when a child closes: a new name from the keyboard or a chosen outfit. The
// game data must be loaded before either can be stored, so that is checked first.
int child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  RiderDetailsScreen* d = details_of(s);
  if (err) *err = 0;
  if (!d) return fail(err, 22);
  if (event != UI_CHILD_CLOSED) return 1;
  GameDataService* data = lodgeu::data_of(d->process);
  int ge = 0;
  if (!data || !game_data_ensure_loaded(data, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  if (!child) return fail(err, 22);
  if (d->keyboard && child == osk_as_screen(d->keyboard)) {
    const char* text = osk_get_text(d->keyboard);
    // An empty text keeps the name the player had.
    if (osk_accepted(d->keyboard) && text && text[0] && !game_data_set_player_name(data, 0, text, &ge))
      return fail(err, ge ? (uint32_t)ge : 5u);
    return 1;
  }
  // Other closing children have no result to collect. One with the outfit screen's identity must
  // also be the very screen held in d->outfit, because its result is about to be read.
  if (child->identity != name_hash("131cheat_char")) return 1;
  if (child != d->outfit) return fail(err, 22);
  int32_t chosen = 0, outfit = 0;
  uint32_t e = 0;
  if (!g_outfit->result(child, &chosen, &outfit, &e)) return fail(err, 22);
  // When nothing was chosen, outfit is ignored and the player keeps the option set before.
  if (chosen && !game_data_set_player_option(data, 0, outfit, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  return 1;
}

int element_config(UiScreen* s, void* element, uint32_t* err) {
  RiderDetailsScreen* d = details_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!d || !e) return fail(err, 22);
  if (e->identifier != name_hash("rider name")) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  // Asks the game data for the rider instead of using d->rider, which is still -1 until activate
  // has finished its profile step.
  GameDataService* data = lodgeu::data_of(d->process);
  ProfileState* profile = nullptr;
  int32_t rider = -1;
  int ge = 0;
  if (!data || !game_data_get_profile(data, &profile, &ge) || !profile ||
      !game_data_get_player_character(data, 0, &rider, &ge) || rider < 0)
    return fail(err, 22);
  const char* name = profile_get_rider_name(profile, (uint32_t)rider, 0);
  if (!name) return fail(err, 22);
  // The length is checked before the copy, so the loop and the closing zero stay inside wide.
  if (strlen(name) > kNameMax) return fail(err, 132);
  uint16_t wide[kNameMax + 1];
  const size_t n = strlen(name);
  // The cast to uint8_t widens each byte without its sign, so 0xE9 becomes 0x00E9.
  for (size_t i = 0; i < n; ++i) wide[i] = (uint8_t)name[i];
  wide[n] = 0;
  if (!s->manager->text_style) return fail(err, 22);
  reinterpret_cast<UiLabel*>(e)->text_id = 0;
  return ui_label_set_text(reinterpret_cast<UiLabel*>(e), wide, (uint32_t)n, s->manager->text_style, err);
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

const LodgeOutfitOps* lodge_outfit_ops_unbuilt(void) { return &kOutfitUnbuilt; }

const LodgeOutfitOps* lodge_outfit_ops(void) { return g_outfit; }

// Returns the table it replaces so that the caller can put it back. Create, result and destroy all
// go through the table current at that moment, so swap it only while no details screen holds an
// outfit screen; otherwise one table would have to release what another made.
const LodgeOutfitOps* lodge_outfit_ops_install(const LodgeOutfitOps* ops) {
  const LodgeOutfitOps* before = g_outfit;
  g_outfit = ops ? ops : &kOutfitUnbuilt;
  return before;
}

const ScreenHandlerTable* riderdetails_handlers(void) { return &kTable; }

int32_t riderdetails_item_value(const UiElement* e) {
  if (!e) return -1;
  char name[16];
  // The numbers 1 to 7 map to 9 to 15, so "Option_1" gives 9. A null element or another name gives
  // -1, which item_event tells apart from a real option.
  for (int32_t i = 1; i <= 7; ++i) {
    snprintf(name, sizeof name, "Option_%d", i);
    if (e->identifier == name_hash(name)) return 8 + i;
  }
  return -1;
}

// The career belongs to player 0, so the player and pad mask are fixed here. The screen is stored
// in the slot but not opened, and the slot must outlive it because the destroy callback writes to
// it.
int riderdetails_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  if (!p->ctx->counter_links[1] || !routing || !lodgeu::data_of(p)) return fail(err, 22);
  RiderDetailsScreen* d = static_cast<RiderDetailsScreen*>(calloc(1, sizeof *d));
  if (!d) return fail(err, 12);
  fe_screen_setup(&d->base, p, SCREEN_CAREERDETAILS, &kTable, 0);
  d->base.player = 0;
  d->base.destroy = riderdetails_destroy_callback;
  d->base.pad_mask = routing->pad_masks[0];
  d->owner = slot;
  d->process = p;
  // Zero is a valid rider, so the zeroed memory can't stand for "not known yet"; -1 does until
  // activate fills it in.
  d->rider = -1;
  *slot = &d->base;
  return 1;
}

UiScreen* riderdetails_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_CAREERDETAILS ? *slot : nullptr;
}

// The keyboard, the outfit screen and an unopened next screen go before the details screen that
// holds them. If one refuses, 0 comes back and this screen stays alive in its slot.
int riderdetails_destroy_callback(void* anchor, UiScreen* s) {
  RiderDetailsScreen* d = details_of(s);
  if (!d || !d->process || anchor != &d->process->screen_hooks) return 0;
  if (s->linked || s->in_stack) return 0;
  uint32_t e = 0;
  if (d->keyboard && !osk_destroy(&d->keyboard, &e)) return 0;
  if (d->outfit && !g_outfit->destroy(&d->outfit, &e)) return 0;
  // In phases up to 2, next was made here but not yet opened, so it is released here. Once it is
  // linked or phase 3 is reached, it is left alone.
  if (d->next && d->option_phase <= 2 && !d->next->linked) {
    if (!ui_screen_release(d->next)) return 0;
    d->next = nullptr;
  }
  ui_screen_detach(s);
  if (d->owner && *d->owner == s) *d->owner = nullptr;
  free(d);
  return 1;
}
