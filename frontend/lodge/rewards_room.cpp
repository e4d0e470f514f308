// The rewards room: six categories, each with how many of its items the player owns, each
// leading to that category's gallery.
#include <stdio.h>
#include <stdlib.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/lodge/rewards.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;

namespace {

struct RoomItem {
  const char* name;
  int32_t category;
};
// Found by name hash in rewardsroom_item_category, so the order here is free; the names must match
// the page's element identifiers.
const RoomItem kItems[6] = {{"art", 5},   {"video", 6},         {"poster", 3},
                            {"toys", 7},  {"trading cards", 4}, {"cheat character", 8}};
// Here the position matters: it is the number in the label's name, so "txtmdl_1" counts category
// 3. The six categories are those of kItems in another order, and a change to one table usually
// needs the other changed too.
const int32_t kLabelCategory[REWARDSROOM_LABELS] = {5, 3, 7, 4, 8, 6};

// Valid because base is the first member of RewardsRoomScreen; a null or foreign screen gives
// null.
RewardsRoomScreen* room_of(UiScreen* s) {
  return s && s->identity == SCREEN_REWARDSROOM ? reinterpret_cast<RewardsRoomScreen*>(s) : nullptr;
}

int activate(UiScreen* s, uint32_t* err) {
  RewardsRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r || !r->process) return fail(err, 22);
  // A failure is latched in r->error, which item_event shares: once either has failed, both answer
  // with the stored code and do no more work.
  if (r->error) return fail(err, r->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &r->page, &r->activation, 0, "128rewardsroom", &e)) goto failed;
  // Storing 3 after the theme has started keeps a later call from starting it again.
  if (r->activation == 2) {
    if (!lodgeu::play_theme(r->process, 6, &e)) goto failed;
    r->activation = 3;
  }
  return 1;
failed:
  // A failure that brought no code is stored as 5, since a stored 0 would read as no error.
  r->error = e ? e : 5u;
  return fail(err, r->error);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  return lodgeu::enter_remembered(s, room_of(s), SCREEN_REWARDSROOM, err);
}

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, room_of(s), SCREEN_REWARDSROOM); }

int release(UiScreen* s, uint32_t* err) {
  return lodgeu::release_page(s, room_of, &RewardsRoomScreen::activation, err);
}

int child_nothing(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) {
  RewardsRoomScreen* r = room_of(s);
  return fe_player_input_update(input, s, r ? r->process : nullptr, s ? s->player : 0);
}

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, room_of(s), context, argument); }

int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  // Option and misc presses animate without the confirm sound.
  if (flags) *flags = kind == 8 || kind == 9 ? 0x100u : 0x101u;
  return 1;
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  RewardsRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  // Event 5 goes on to the chosen item's category through fe_create_screen, and event 6 goes
  // through fe_navigate. Other events are accepted without effect.
  if (event != 5 && event != 6) return 1;
  if (r->error) return fail(err, r->error);
  const int32_t value = rewardsroom_item_category(static_cast<UiElement*>(element));
  uint32_t e = 0;
  // option_phase keeps one choice from making two screens: next is made in phase 0 and opened in
  // phase 1, and from phase 2 on further events fall through and return 1. With event 6, an
  // element outside kItems counts as 0.
  if (r->option_phase == 0) {
    r->next = nullptr;
    const int ok = event == 5 ? fe_create_screen(r->process, s, (uint32_t)value, &r->next, &e)
                              : fe_navigate(r->process, s, (uint32_t)(value < 0 ? 0 : value), &r->next, &e);
    if (!ok) goto failed;
    r->option_phase = 1;
  }
  if (r->option_phase == 1) {
    if (!r->next) return 1;
    if (!lodgeu::open_next(s, r->next, &e)) goto failed;
    r->option_phase = 2;
  }
  return 1;
failed:
  r->error = e ? e : 5u;
  return fail(err, r->error);
}

// Writes the owned and total counts of label i's category. For label 1, category 3 with 4 of 20
// owned gives "4 / 20".
int count_label(RewardsRoomScreen* r, UiElement* e, uint32_t i, uint32_t* err) {
  uint32_t owned = 0, count = 0;
  if (!reward_count_owned(r->profile, r->base.player, r->rider, (uint32_t)kLabelCategory[i], &owned, &count, err))
    return 0;
  char text[48];
  const int n = snprintf(text, sizeof text, "%u / %u", owned, count);
  // snprintf returns the full length even when it cuts, so this catches text that would not fit
  // the label's limit with its closing zero. Two ten-digit numbers need 23 characters, well below
  // 32.
  if (n < 0 || n >= (int)REWARDSROOM_LABEL_LIMIT) return fail(err, 132);
  if (!ui_is_label(e)) return fail(err, 22);
  char name[16];
  // set_label takes the label by name and not by pointer, so the name that element_config matched
  // is built again from i.
  snprintf(name, sizeof name, "txtmdl_%u", i);
  return lodgeu::set_label(e->page, name, text, REWARDSROOM_LABEL_LIMIT, err);
}

int element_config(UiScreen* s, void* element, uint32_t* err) {
  RewardsRoomScreen* r = room_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!r || !e) return fail(err, 22);
  char name[16];
  // Compares the identifier with the hashes of "txtmdl_0" to "txtmdl_5"; the first match is filled
  // and ends the search, and other elements pass unchanged.
  for (uint32_t i = 0; i < REWARDSROOM_LABELS; ++i) {
    snprintf(name, sizeof name, "txtmdl_%u", i);
    if (e->identifier == name_hash(name)) return count_label(r, e, i, err);
  }
  return 1;
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.child_event = child_nothing;
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.element_config = element_config;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

const ScreenHandlerTable* rewardsroom_handlers(void) { return &kTable; }

int32_t rewardsroom_item_category(const UiElement* e) {
  if (!e) return -1;
  // Compares hashes, not strings, because the element carries only its identifier. A null element
  // or an unknown name gives -1.
  for (const RoomItem& item : kItems)
    if (e->identifier == name_hash(item.name)) return item.category;
  return -1;
}

int32_t rewardsroom_label_category(uint32_t label) { return label < REWARDSROOM_LABELS ? kLabelCategory[label] : -1; }

// Makes the screen and stores it in the slot but doesn't open it. The slot address, process and
// profile are kept as plain pointers, so they must outlive the room.
int rewardsroom_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  GameDataService* data = lodgeu::data_of(p);
  if (!p->ctx->counter_links[1] || !routing || !data || player > 1) return fail(err, 22);
  ProfileState* profile = nullptr;
  int32_t rider = -1;
  int ge = 0;
  // The service's own code is passed on when it gave one; otherwise 22 stands for the failure, so
  // *err is not left at 0.
  if (!game_data_get_profile(data, &profile, &ge) || !profile) return fail(err, ge ? (uint32_t)ge : 22u);
  if (!game_data_get_player_character(data, player, &rider, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  // Checked while still signed: a rider of -1 would turn into a huge number in the cast to
  // uint32_t below.
  if (rider < 0 || rider > 9) return fail(err, 22);
  // Zeroed memory starts activation and option_phase at 0 with no latched error and no next
  // screen.
  RewardsRoomScreen* r = static_cast<RewardsRoomScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  fe_screen_setup(&r->base, p, SCREEN_REWARDSROOM, &kTable, 0);
  r->base.player = (uint8_t)player;
  r->base.destroy = rewardsroom_destroy_callback;
  r->base.pad_mask = routing->pad_masks[player];
  r->owner = slot;
  r->process = p;
  r->profile = profile;
  r->rider = (uint32_t)rider;
  *slot = &r->base;
  return 1;
}

UiScreen* rewardsroom_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_REWARDSROOM ? *slot : nullptr;
}

int rewardsroom_destroy_callback(void* anchor, UiScreen* s) {
  RewardsRoomScreen* r = room_of(s);
  if (!r || !r->process || anchor != &r->process->screen_hooks) return 0;
  // Returning 0 here changes nothing, so the room stays whole while the manager still holds it.
  if (s->linked || s->in_stack) return 0;
  // A next screen made but never opened is ours to release; a linked one is not yet free.
  if (r->next && r->option_phase <= 1) {
    if (r->next->linked || !ui_screen_release(r->next)) return 0;
    r->next = nullptr;
  }
  ui_screen_detach(s);
  // The slot is cleared only if it still holds this room, so a screen stored there since is not
  // lost.
  if (r->owner && *r->owner == s) *r->owner = nullptr;
  free(r);
  return 1;
}
