// The mountain room: the three peaks with a marker for every race and freestyle goal
// entry, the peak pass picture that changes as the upper peaks open, the rider level, and
// the way into each peak's room (locked peaks open all the same; only the help says so).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "files/gamedata/trick_slots.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/lodge/rooms_internal.h"
#include "game/loop/peak_event_table.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;

namespace {

// One family of map markers: the name prefix its elements share and how many of them the page is
// asked for. The markers array in the room has MOUNTAIN_MARKERS (5) columns, so a capacity must
// not exceed that.
struct MarkerGroup {
  const char* prefix;
  uint32_t capacity;
};
const MarkerGroup kGroups[MOUNTAIN_MARKER_GROUPS] = {{"mrk_race_", 5},         {"mrk_slopestyle_", 3},
                                                     {"mrk_racebackcountry_", 3}, {"mrk_freestylebackcountry_", 3},
                                                     {"mrk_superpipe_", 3},    {"mrk_bigair_", 3}};
// Event kind 0..5 to its marker group.
const uint32_t kKindGroup[6] = {0, 1, 4, 5, 2, 3};

// The identity is checked before the cast, so a null screen or another kind of screen gives null.
// The cast itself relies on base being the first member of MountainRoomScreen.
MountainRoomScreen* room_of(UiScreen* s) {
  return s && s->identity == SCREEN_MOUNTAINROOM ? reinterpret_cast<MountainRoomScreen*>(s) : nullptr;
}

GameDataService* data_of(MountainRoomScreen* r) { return lodgeu::data_of(r->process); }

// Maps a menu item to a small number by comparing name hashes: 0 for the pass text, 1 to 3 for
// "peak1" to "peak3", -1 for null or anything else. help_key and item_event both switch on this
// value.
int32_t item_value(const UiElement* e) {
  if (!e) return -1;
  if (e->identifier == name_hash("Peak pass text")) return 0;
  char name[16];
  for (uint32_t v = 1; v <= 3; ++v) {
    snprintf(name, sizeof name, "peak%u", v);
    if (e->identifier == name_hash(name)) return (int32_t)v;
  }
  return -1;
}

// Works in steps kept in r->activation, so a repeated call continues after the last finished step.
// A failure is latched in r->error and returned by every later call until release clears it.
int activate(UiScreen* s, uint32_t* err) {
  MountainRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r || !r->process) return fail(err, 22);
  if (r->error) return fail(err, r->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &r->page, &r->activation, 0, "125mountainroom", &e)) goto failed;
  if (r->activation == 2) {
    char name[16], digit[2] = {0, 0};
    for (uint32_t n = 1; n <= 3; ++n) {
      snprintf(name, sizeof name, "Numb %u", n);
      UiElement* label = lodgeu::find(r->page, name);
      // A digit label absent from the page is skipped, but an element with that name that is not a
      // label is error 22.
      if (!label) continue;
      if (!s->manager->text_style || !ui_is_label(label)) {
        e = 22;
        goto failed;
      }
      // The text is the peak's number as one character: n = 2 puts "2" into "Numb 2".
      digit[0] = (char)('0' + n);
      if (!lodgeu::set_label(r->page, name, digit, 2, &e)) goto failed;
    }
    r->activation = 3;
  }
  if (r->activation == 3) {
    if (!lodgeu::play_theme(r->process, 7, &e)) goto failed;
    r->activation = 4;
  }
  return 1;
failed:
  // A step that fails without giving a code is latched as 5, because a latched 0 would read as no
  // error.
  r->error = e ? e : 5u;
  return fail(err, r->error);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  MountainRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  // The phase advances only after the markers are placed. If fe_screen_enter then fails, the next
  // call retries just that part and leaves the markers alone.
  if (r->enter_phase == 0) {
    if (!mountainroom_place_markers(r, err)) return 0;
    r->enter_phase = 1;
  }
  // The remembered cursor on "Menu", then the page made active.
  if (!fe_screen_enter(s, r->page, lodgeu::cursor_of(r->process, SCREEN_MOUNTAINROOM), err)) return 0;
  // Back to 0 so that the next entry counts the goals again and shows medals won in between.
  r->enter_phase = 0;
  return 1;
}

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, room_of(s), SCREEN_MOUNTAINROOM); }

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (MountainRoomScreen* r = room_of(s)) {
    // The pass picture stays: it goes with the screen's destruction.
    r->page = nullptr;
    // These pointers lead into the pages just freed. element_config fills them again when the page
    // is next loaded, and until then poll_pass, input_pre and the event handlers rely on the null.
    r->pass_group = r->front = r->pass_image = r->help = nullptr;
    memset(r->markers, 0, sizeof r->markers);
    // From 0, the next activate opens the page again and runs the label and theme steps once more.
    r->activation = 0;
    r->enter_phase = 0;
    r->error = 0;
  }
  return 1;
}

// Moves the loaded pass picture into its image element. It must wait for that element:
// room_textures_poll reports ready only in the call that makes the texture, so polling without a
// place to put it would lose the moment.
int poll_pass(MountainRoomScreen* r, uint32_t* err) {
  if (!r->pass.pending || !r->pass_image) return 1;
  int32_t ready = 0;
  if (!room_textures_poll(&r->pass, &ready, err)) return 0;
  if (!ready) return 1;
  if (!ui_is_image(r->pass_image)) return fail(err, 22);
  UiImage* image = reinterpret_cast<UiImage*>(r->pass_image);
  // The image is switched from its layout record to the texture of picture 0, the single picture
  // this room loads.
  image->record = nullptr;
  image->texture = r->pass.pictures[0].selector;
  // Covers a pass opened while its picture was still loading. item_event then showed the group
  // without "Front", and this shows the rest once the texture exists.
  if (r->pass_group && r->front && (r->pass_group->flags & UI_ELEMENT_VISIBLE) &&
      !(r->front->flags & UI_ELEMENT_VISIBLE)) {
    ui_element_set_visible(r->pass_group, 1);
    ui_element_set_visible(r->front, 1);
  }
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) {
  MountainRoomScreen* r = room_of(s);
  if (r) {
    uint32_t e = 0;
    // The handler's return value is the input result, so a picture error is latched in the manager
    // instead.
    if (!poll_pass(r, &e)) lodgeu::latch(s->manager, e);
  }
  return fe_player_input_update(input, s, r ? r->process : nullptr, s ? s->player : 0);
}

void draw(UiScreen* s, void* context, void* argument) {
  MountainRoomScreen* r = room_of(s);
  roomu::draw(s, r ? r->process : nullptr, context, argument);
}

// The answer does not depend on the item under the cursor, which is why a locked peak can be
// confirmed like an open one.
int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags)
    *flags = kind == roomu::QUERY_NEXT || kind == roomu::QUERY_PREVIOUS ? roomu::ANSWER_ANIMATION | roomu::ANSWER_CONFIRM
                                                                      : roomu::ANSWER_ANIMATION;
  return 1;
}

// Peak 1 has no locked text. With pass level 1, item 2 gets the trophies text and item 3 the
// locked text; with level 2 both get the trophies text. Other items give null.
const char* help_key(const MountainRoomScreen* r, int32_t v) {
  switch (v) {
    case 0: return "kT_HELPViewPass";
    case 1: return "kT_HELPViewTrophies";
    case 2: return r->pass_level >= 1 ? "kT_HELPViewTrophies" : "kT_MAPHELPLockedPeak2";
    case 3: return r->pass_level == 2 ? "kT_HELPViewTrophies" : "kT_MAPHELPLockedPeak3";
    default: return nullptr;
  }
}

// Event 1 refreshes the help text, event 5 shows the pass or starts the option for a peak, and
// event 6 runs the option with its last flag set. Other events succeed without doing anything.
int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  MountainRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  const int32_t v = item_value(static_cast<UiElement*>(element));
  if (event == 1) {
    if (!r->help || !ui_is_label(r->help)) return fail(err, 22);
    UiLabel* l = reinterpret_cast<UiLabel*>(r->help);
    const char* key = help_key(r, v);
    // An item without a help key gets text id 0, so the previous item's help does not stay behind.
    l->text_id = key ? name_hash(key) : 0;
    r->help->flags &= ~UI_ELEMENT_TEXT_KEPT;
    ui_element_set_visible(r->help, 1);
    return 1;
  }
  if (event == 5 && v == 0) {
    if (!r->pass_group) return fail(err, 22);
    ui_element_set_visible(r->pass_group, 1);
    // "Front" is shown only once the picture has a texture. If it is still loading, poll_pass
    // shows it later.
    if (r->pass.pictures[0].selector >= 0 && r->front) ui_element_set_visible(r->front, 1);
    return 1;
  }
  // The option value is the peak counted from 0, so "peak3" passes 2. option_phase and next live
  // in the room because run_option carries its progress across calls.
  if (event == 5 && v >= 1 && v <= 3)
    return roomu::run_option(s, r->process, &r->option_phase, &r->next, (uint32_t)(v - 1), false, err);
  if (event == 6) return roomu::run_option(s, r->process, &r->option_phase, &r->next, 0, true, err);
  return 1;
}

// Recognises an element of the page by its name hash and keeps the pointers the other handlers
// need. Elements with no special role are accepted unchanged.
int element_config(UiScreen* s, void* element, uint32_t* err) {
  MountainRoomScreen* r = room_of(s);
  UiElement* e = static_cast<UiElement*>(element);
  if (err) *err = 0;
  if (!r || !e) return fail(err, 22);
  const uint32_t id = e->identifier;
  if (id == name_hash("screentitle")) return lodgeu::set_label_key(e, "kT_TITLETrophyRoom", err);
  UiElement** remembered[4] = {&r->pass_group, &r->front, &r->help, &r->pass_image};
  const char* names[4] = {"Group peak pass", "Front", "helptext", "peak pass"};
  for (uint32_t k = 0; k < 4; ++k) {
    if (id != name_hash(names[k])) continue;
    *remembered[k] = e;
    // The first three names start hidden and are shown by events. The pass picture is only
    // remembered, for poll_pass to give it a texture.
    if (k < 3) ui_element_set_visible(e, 0);
    return 1;
  }
  if (id == name_hash("level numb back") || id == name_hash("level numb front")) {
    // The image name is built around the level's digit, 48 being the character code of '0': level
    // 3 gives "nm3w".
    const char image[4] = {'n', 'm', (char)(48 + r->rider_level), 'w'};
    char name[5];
    memcpy(name, image, 4);
    name[4] = 0;
    return roomu::show_image(s->manager, e, name, err);
  }
  char name[48];
  // Marker names count from 0 up to the group's capacity, so "mrk_race_0" to "mrk_race_4" are
  // recognised but "mrk_bigair_" stops at 2. Every marker starts hidden, and
  // mountainroom_place_markers shows the ones it uses.
  for (uint32_t g = 0; g < MOUNTAIN_MARKER_GROUPS; ++g)
    for (uint32_t i = 0; i < kGroups[g].capacity; ++i) {
      snprintf(name, sizeof name, "%s%u", kGroups[g].prefix, i);
      if (id != name_hash(name)) continue;
      r->markers[g][i] = e;
      ui_element_set_visible(e, 0);
      return 1;
    }
  return 1;
}

// While the pass is up it takes the input; back closes it.
int input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  MountainRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (handled) *handled = 0;
  if (!r || !handled) return fail(err, 22);
  // The visible flag of the group is the only record that the pass is open. While it is hidden,
  // input is left to the normal handling.
  if (!r->pass_group || !(r->pass_group->flags & UI_ELEMENT_VISIBLE)) return 1;
  *handled = 1;
  // handled is already 1 here, so the menu below gets no input in any update while the pass is up,
  // even when nothing is pressed.
  uint32_t active = 0;
  if (!ui_input_action_active(input, roomu::ACTION_PREVIOUS, &active)) return fail(err, 5);
  if (!active) return 1;
  // The closing sound is optional: without a manager, sound service or play function the pass
  // closes silently. A play call that fails leaves the pass open.
  if (s->manager && s->manager->sound && s->manager->sound->play) {
    uint32_t e = 0;
    if (!s->manager->sound->play(s->manager->sound, 3, &e)) return fail(err, e ? e : 5u);
  }
  ui_element_set_visible(r->pass_group, 0);
  return 1;
}

// Starts from the common page table and replaces only the entries this room handles itself.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.element_config = element_config;
  t.input_pre = input_pre;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

const ScreenHandlerTable* mountainroom_handlers(void) { return &kTable; }

// Apart from *record, which is cleared early, the outputs are written only after every check has
// passed, so a failed call leaves the rider, pass level and rider level as they were.
int peak_pass_lookup(GameDataService* data, uint32_t player, uint32_t* rider, uint32_t* pass_level,
                     const RewardRow** record, int32_t* rider_level, uint32_t* err) {
  if (err) *err = 0;
  if (!data || player > 1 || !rider || !pass_level || !record || !rider_level) return fail(err, 22);
  *record = nullptr;
  ProfileState* profile = nullptr;
  int32_t r = -1;
  void* gameplay = nullptr;
  int e = 0;
  if (!game_data_get_local_rider(data, player, &profile, &r, &gameplay, &e)) return fail(err, e ? (uint32_t)e : 22u);
  if (!profile || r < 0 || r >= (int32_t)RIDER_COUNT) return fail(err, 22);
  int32_t locked2 = 0, locked3 = 0, level = 0;
  if (!game_data_get_career_bit(data, player, (uint32_t)r, 1, &locked2, &e) ||
      !game_data_get_career_bit(data, player, (uint32_t)r, 2, &locked3, &e) ||
      !game_data_get_local_level(data, player, &level, &e))
    return fail(err, e ? (uint32_t)e : 22u);
  // Peak 3 is tested first, so when it is open the level is 2 whatever the state of peak 2.
  const uint32_t pass = !locked3 ? 2u : !locked2 ? 1u : 0u;
  const RewardTableView& passes = profile->rewards.tables[2];
  // Table 2 holds three pass records per rider: rider 4 at pass level 2 reads row 14. The bound
  // check covers a shorter table.
  const uint32_t index = (uint32_t)r * 3 + pass;
  if (!passes.rows || index >= passes.count) return fail(err, 22);
  *rider = (uint32_t)r;
  *pass_level = pass;
  *record = &passes.rows[index];
  *rider_level = level < 1 ? 1 : level;
  return 1;
}

// Hands out markers group by group in the order peak, goal kind, pair. It can be repeated after a
// failure because the use counts start from zero each time. The page must be configured first,
// since a missing marker is error 22.
int mountainroom_place_markers(MountainRoomScreen* r, uint32_t* err) {
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  const PeakEventTable* t = roomu::peaks_of(r->process);
  GameDataService* data = data_of(r);
  if (!t || !data) return fail(err, 22);
  memset(r->used, 0, sizeof r->used);
  for (uint32_t peak = 0; peak < PEAK_COUNT; ++peak)
    for (uint32_t kind = ROOM_GOAL_RACE; kind <= ROOM_GOAL_FREESTYLE; ++kind)
      for (uint32_t j = 0; j < PEAK_GOAL_PAIRS; ++j) {
        const PeakGoalPair& pair = t->requirements[peak][kind][j];
        if (pair.kind >= PEAK_GOAL_LIST_END) break;
        // A kind above 5 that does not end the list has no marker group, so it is passed over
        // without using up a marker.
        if (pair.kind > 5) continue;
        // Group order differs from kind order: kind 2 goes to group 4, the superpipe markers, and
        // kind 4 to group 2, the race backcountry markers.
        const uint32_t g = kKindGroup[pair.kind];
        if (r->used[g] >= kGroups[g].capacity) return fail(err, 22);
        // The count runs on across peaks. If peak 1 uses two race markers, the first race goal of
        // peak 2 takes "mrk_race_2".
        UiElement* marker = r->markers[g][r->used[g]++];
        if (!marker) return fail(err, 22);
        uint32_t count = 0;
        int32_t rank = ROOM_MEDAL_NONE;
        if (!trophy_entry_rank(data, t, r->base.player, peak, kind, j, &count, &rank, err)) return 0;
        // Ranks 0 to 3 are medals and select the visited arrow; ROOM_MEDAL_NONE is -1 and keeps
        // the plain one.
        const bool medal = rank >= ROOM_MEDAL_PLATINUM && rank <= ROOM_MEDAL_BRONZE;
        if (!roomu::show_image(r->base.manager, marker, medal ? "dot_visit arrow" : "dot_loc arrow", err)) return 0;
        ui_element_set_visible(marker, 1);
      }
  return 1;
}

int mountainroom_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t* err) {
  if (err) *err = 0;
  if (!roomu::check_process(slot, p, player, true, err)) return 0;
  ModuleServices* sv = p->ctx->services;
  uint32_t rider = 0, pass = 0;
  const RewardRow* record = nullptr;
  int32_t level = 1;
  // The lookup and the check of the picture path come before the allocation, so their failures
  // need no cleanup.
  if (!peak_pass_lookup(sv->game_data, player, &rider, &pass, &record, &level, err)) return 0;
  if (!record->strings[1]) return fail(err, 120);
  MountainRoomScreen* r = static_cast<MountainRoomScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  fe_screen_setup(&r->base, p, SCREEN_MOUNTAINROOM, &kTable, 0);
  r->base.player = (uint8_t)player;
  r->base.destroy = mountainroom_destroy_callback;
  r->base.pad_mask = lodgeu::routing_of(p)->pad_masks[player];
  r->owner = slot;
  r->process = p;
  r->rider = rider;
  r->pass_level = pass;
  r->rider_level = level;
  // Must run before loading: an empty picture is marked by -1, not by the zeros from calloc.
  room_textures_init(&r->pass);
  if (!room_textures_load_single(&r->pass, &p->assets, sv->file_service, sv->draw_context, rider, record->strings[1],
                                 sv->read_priority, err)) {
    // The release uses its own error variable so that the caller still receives the load error.
    // The slot has not been written yet and keeps its old content.
    uint32_t e = 0;
    room_textures_release(&r->pass, &e);
    free(r);
    return 0;
  }
  *slot = &r->base;
  return 1;
}

UiScreen* mountainroom_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_MOUNTAINROOM ? *slot : nullptr;
}

// When detach_room refuses, the room stays allocated and its owner slot unchanged, so the call can
// be repeated. The slot is cleared only if it still points to this screen, and before the memory
// goes.
int mountainroom_destroy_callback(void* anchor, UiScreen* s) {
  MountainRoomScreen* r = room_of(s);
  if (!r || !roomu::detach_room(anchor, s, r->process, &r->next, r->option_phase, &r->pass)) return 0;
  if (r->owner && *r->owner == s) *r->owner = nullptr;
  free(r);
  return 1;
}
