// The peak room: one peak's four trophies, shown only once earned, and for the goal kind
// under the cursor its goal entries with the medal reached in each. An earned trophy opens
// its trophy room.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/lodge/rooms_internal.h"
#include "game/loop/peak_event_table.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;

namespace {

// The order here and in kItems is the goal kind order (race, freestyle, freeride, earnings),
// because the index found is passed straight on as the goal kind. "explore" therefore stands at 2.
const char* const kTrophies[4] = {"trph_race", "trph_freestyle", "trph_explore", "trph_earn"};
const char* const kItems[4] = {"race", "freestyle", "explore", "earnings"};
const char* const kTitles[3] = {"kT_Peak1name", "kT_Peak2name", "kT_Peak3name"};
// Entry part names by entry i; the two marks count from 1.
const char* const kParts[PEAKROOM_ENTRY_PARTS] = {"mdl_%u", "mdl_back%u", "txtmdl_%u", "%utext blocks", "%ucheck",
                                                  "%unocheck"};
// Indices into kParts and into each row of entries. The two marks must stay last, as
// element_config numbers every part from PART_CHECK on from 1.
enum { PART_MEDAL, PART_BACK, PART_NAME, PART_TEXT, PART_CHECK, PART_NOCHECK };

PeakRoomScreen* room_of(UiScreen* s) {
  return s && s->identity == SCREEN_PEAKROOM ? reinterpret_cast<PeakRoomScreen*>(s) : nullptr;
}

// The result doubles as the goal kind, 0 to 3; -1 means null or an item that is no goal kind.
int32_t item_value(const UiElement* e) {
  if (!e) return -1;
  for (int32_t k = 0; k < 4; ++k)
    if (e->identifier == name_hash(kItems[k])) return k;
  return -1;
}

// Asks the reward data afresh for this room's player and peak, so the callers see the current
// earned state rather than a stored one.
int lookup(PeakRoomScreen* r, uint32_t kind, int32_t* earned, const RewardRow** record, uint32_t* err) {
  return trophy_lookup(lodgeu::data_of(r->process), roomu::peaks_of(r->process), r->base.player, r->peak, kind, record,
                       earned, err);
}

// A failure is latched and returned by later calls until release clears it, so the page is not
// opened again after an error.
int activate(UiScreen* s, uint32_t* err) {
  PeakRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r || !r->process) return fail(err, 22);
  if (r->error) return fail(err, r->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &r->page, &r->activation, 0, "126peakroom", &e)) goto failed;
  return 1;
failed:
  r->error = e ? e : 5u;
  return fail(err, r->error);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) { return lodgeu::enter_page(room_of(s), err); }

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, room_of(s), SCREEN_PEAKROOM); }

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (PeakRoomScreen* r = room_of(s)) {
    // The option phase stays: a screen already opened is not opened twice.
    r->page = nullptr;
    // The pointers refer to the pages just freed. peakroom_show_entries treats a null entry as
    // error 22, so it cannot run until the page has been configured again.
    memset(r->trophies, 0, sizeof r->trophies);
    memset(r->entries, 0, sizeof r->entries);
    r->help = nullptr;
    r->activation = 0;
    r->error = 0;
  }
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) {
  PeakRoomScreen* r = room_of(s);
  return fe_player_input_update(input, s, r ? r->process : nullptr, s ? s->player : 0);
}

void draw(UiScreen* s, void* context, void* argument) {
  PeakRoomScreen* r = room_of(s);
  roomu::draw(s, r ? r->process : nullptr, context, argument);
}

// Going back may always be confirmed. Going on depends on the trophy: an earned one gives
// animation and confirm, an unearned one the refusal alone.
int menu_query(UiScreen* s, void* menu, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  PeakRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r || !flags) return fail(err, 22);
  *flags = roomu::ANSWER_ANIMATION;
  if (kind == roomu::QUERY_PREVIOUS) *flags |= roomu::ANSWER_CONFIRM;
  if (kind != roomu::QUERY_NEXT) return 1;
  UiMenu* m = static_cast<UiMenu*>(menu);
  if (!m || !m->current) return fail(err, 22);
  const int32_t v = item_value(m->current);
  int32_t earned = 0;
  const RewardRow* record = nullptr;
  // An unknown item needs its code set here, while a failed lookup has already stored its own in
  // err and only returns 0.
  if (v < 0 || !lookup(r, (uint32_t)v, &earned, &record, err)) return v < 0 ? fail(err, 22) : 0;
  *flags = earned ? roomu::ANSWER_ANIMATION | roomu::ANSWER_CONFIRM : roomu::ANSWER_REFUSE;
  return 1;
}

// Updates the help text by whether the trophy is earned, then rebuilds the entry list. An unknown
// item is error 22 when the page has a help label and is ignored when it has none.
int focus(PeakRoomScreen* r, int32_t v, uint32_t* err) {
  if (r->help) {
    int32_t earned = 0;
    const RewardRow* record = nullptr;
    if (v < 0 || !lookup(r, (uint32_t)v, &earned, &record, err)) return v < 0 ? fail(err, 22) : 0;
    if (!lodgeu::set_label_key(r->help, earned ? "kT_HELPSelectGoal" : "kT_HELP_LockedGoal", err)) return 0;
    ui_element_set_visible(r->help, 1);
  }
  return v < 0 ? 1 : peakroom_show_entries(r, (uint32_t)v, err);
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  PeakRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  const int32_t v = item_value(static_cast<UiElement*>(element));
  if (event == 1) return focus(r, v, err);
  if (event == 5 && v >= 0) {
    // The earned test is made only before the option starts. Once the phase has moved on, later
    // calls continue the running option without asking again.
    if (r->option_phase == 0) {
      int32_t earned = 0;
      const RewardRow* record = nullptr;
      if (!lookup(r, (uint32_t)v, &earned, &record, err)) return 0;
      // Selecting an unearned trophy is not an error; the event just has no effect.
      if (!earned) return 1;
    }
    // Goal kind and peak share one value, the kind in the low 16 bits and the peak above:
    // freestyle (1) of the third peak (2) gives 131073.
    return roomu::run_option(s, r->process, &r->option_phase, &r->next, (uint32_t)v + r->peak * 65536u, false, err);
  }
  if (event == 6) {
    // The trophies are hidden once, at the start of leaving. A trophy element the page lacks is
    // null and skipped.
    if (r->option_phase == 0)
      for (UiElement* t : r->trophies)
        if (t) ui_element_set_visible(t, 0);
    // An unknown item counts as kind 0. Adding -1 instead would borrow from the peak: for peak 1
    // it would give 65535, which reads as peak 0.
    return roomu::run_option(s, r->process, &r->option_phase, &r->next, (uint32_t)(v < 0 ? 0 : v) + r->peak * 65536u,
                             true, err);
  }
  return 1;
}

int element_config(UiScreen* s, void* element, uint32_t* err) {
  PeakRoomScreen* r = room_of(s);
  UiElement* e = static_cast<UiElement*>(element);
  if (err) *err = 0;
  if (!r || !e) return fail(err, 22);
  const uint32_t id = e->identifier;
  if (id == name_hash("screentitle")) {
    if (!ui_is_label(e)) return fail(err, 22);
    // The peak indexes the titles without a check here; peakroom_create has already refused a peak
    // out of range.
    return lodgeu::set_label_key(e, kTitles[r->peak], err);
  }
  if (id == name_hash("helptext")) {
    r->help = e;
    ui_element_set_visible(e, 0);
    return 1;
  }
  for (uint32_t k = 0; k < 4; ++k) {
    if (id != name_hash(kTrophies[k])) continue;
    UiLayoutLoader* images = s->manager ? s->manager->resources : nullptr;
    // The type and the manager's image set are checked even for a trophy that will be hidden, so a
    // faulty page fails whatever the player has earned.
    if (!ui_is_image(e) || !images || !images->images) return fail(err, 22);
    r->trophies[k] = e;
    int32_t earned = 0;
    const RewardRow* record = nullptr;
    if (!lookup(r, k, &earned, &record, err)) return 0;
    // An unearned trophy returns before its picture name is looked at, so a missing name is an
    // error (120) only for an earned one.
    if (!earned) {
      ui_element_set_visible(e, 0);
      return 1;
    }
    if (!record->strings[2]) return fail(err, 120);
    return roomu::show_image(s->manager, e, record->strings[2], err);
  }
  char name[32];
  for (uint32_t i = 0; i < ROOM_ENTRIES; ++i)
    for (uint32_t part = 0; part < PEAKROOM_ENTRY_PARTS; ++part) {
      // The two marks count from 1 and the other parts from 0: the first entry has "mdl_0" and
      // "txtmdl_0" but "1check" and "1unocheck" is never built, only "1nocheck".
      snprintf(name, sizeof name, kParts[part], part >= PART_CHECK ? i + 1 : i);
      if (id != name_hash(name)) continue;
      r->entries[i][part] = e;
      // Entry parts stay hidden until a goal kind gets the focus and peakroom_show_entries picks
      // the ones to show.
      ui_element_set_visible(e, 0);
      return 1;
    }
  return 1;
}

// input_pre is not replaced here, unlike in the mountain room, because this room has no overlay
// that takes the input.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.element_config = element_config;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

const ScreenHandlerTable* peakroom_handlers(void) { return &kTable; }

int peakroom_show_entries(PeakRoomScreen* r, uint32_t kind, uint32_t* err) {
  if (err) *err = 0;
  if (!r || kind >= PEAK_GOAL_KINDS) return fail(err, 22);
  // All 30 parts are hidden first, since the previous goal kind may have had more entries or other
  // marks. One missing part fails the call, even if the new list would not use it.
  for (auto& entry : r->entries)
    for (UiElement* e : entry) {
      if (!e) return fail(err, 22);
      ui_element_set_visible(e, 0);
    }
  const PeakEventTable* t = roomu::peaks_of(r->process);
  GameDataService* data = lodgeu::data_of(r->process);
  ProfileState* profile = nullptr;
  int ge = 0;
  if (!t || !data || !game_data_get_profile(data, &profile, &ge) || !profile) return fail(err, ge ? (uint32_t)ge : 22u);
  // A list that ends at its first pair is valid: the call succeeds and all entries stay hidden.
  if (t->requirements[r->peak][kind][0].kind >= PEAK_GOAL_LIST_END) return 1;
  // The count is at most 5, the number of entry rows, so j stays inside r->entries.
  const uint32_t n = room_entry_count(t, r->peak, kind);
  const RewardTableView& medals = profile->rewards.tables[1];
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t count = 0;
    int32_t rank = ROOM_MEDAL_NONE;
    if (!trophy_entry_rank(data, t, r->base.player, r->peak, kind, j, &count, &rank, err)) return 0;
    UiElement** parts = r->entries[j];
    if (!trophy_entry_name(r->base.manager, parts[PART_NAME], t, r->peak, kind, j, err)) return 0;
    ui_element_set_visible(parts[PART_NAME], 1);
    ui_element_set_visible(parts[PART_TEXT], 1);
    ui_element_set_visible(parts[PART_BACK], 1);
    // Without a medal the entry shows its name, text block, background and the no-check mark; the
    // medal image stays hidden and the medal table is not read.
    if (rank == ROOM_MEDAL_NONE) {
      ui_element_set_visible(parts[PART_NOCHECK], 1);
      continue;
    }
    // The range is checked before the rank is turned into an unsigned index.
    if (rank < ROOM_MEDAL_PLATINUM || rank > ROOM_MEDAL_BRONZE) return fail(err, 22);
    // Table 1 holds four medal rows per goal kind, platinum first: bronze (3) in freestyle (1) is
    // row 7.
    const uint32_t index = kind * 4 + (uint32_t)rank;
    if (!medals.rows || index >= medals.count) return fail(err, 22);
    if (!medals.rows[index].strings[2]) return fail(err, 120);
    if (!roomu::show_image(r->base.manager, parts[PART_MEDAL], medals.rows[index].strings[2], err)) return 0;
    ui_element_set_visible(parts[PART_MEDAL], 1);
    ui_element_set_visible(parts[PART_CHECK], 1);
  }
  return 1;
}

// All checks come before the allocation and the slot is written last, so a failed call leaves
// nothing to free and the slot unchanged.
int peakroom_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t peak, uint32_t* err) {
  if (err) *err = 0;
  if (peak >= PEAK_COUNT) return fail(err, 22);
  if (!roomu::check_process(slot, p, player, false, err)) return 0;
  ProfileState* profile = nullptr;
  int32_t rider = -1;
  void* gameplay = nullptr;
  int ge = 0;
  if (!game_data_get_local_rider(p->ctx->services->game_data, player, &profile, &rider, &gameplay, &ge))
    return fail(err, ge ? (uint32_t)ge : 22u);
  // The rider lookup is made for this pointer: if it is set, the room is refused with 129. The
  // rider itself is not kept.
  if (gameplay) return fail(err, 129);
  // calloc leaves the activation, option phase, error and element pointers at zero, the state the
  // handlers expect before the page is opened.
  PeakRoomScreen* r = static_cast<PeakRoomScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  fe_screen_setup(&r->base, p, SCREEN_PEAKROOM, &kTable, 0);
  r->base.player = (uint8_t)player;
  r->base.destroy = peakroom_destroy_callback;
  r->base.pad_mask = lodgeu::routing_of(p)->pad_masks[player];
  r->owner = slot;
  r->process = p;
  r->peak = peak;
  *slot = &r->base;
  return 1;
}

UiScreen* peakroom_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_PEAKROOM ? *slot : nullptr;
}

// Passes no picture set to detach_room, because this room shows its images by name and loads none
// of its own. If the detach fails, the room and its slot stay as they are.
int peakroom_destroy_callback(void* anchor, UiScreen* s) {
  PeakRoomScreen* r = room_of(s);
  if (!r || !roomu::detach_room(anchor, s, r->process, &r->next, r->option_phase, nullptr)) return 0;
  if (r->owner && *r->owner == s) *r->owner = nullptr;
  free(r);
  return 1;
}
