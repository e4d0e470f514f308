// The trophy room: one earned trophy with its picture and name and the list of its goal
// entries; the cursor on an entry shows that entry's medal picture and the player's
// figures for it. The pictures arrive from the reward archive while the room runs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/lodge/rooms_internal.h"
#include "game/loop/peak_event_table.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"
#include "ui/text/loc_text.h"

using lodgeu::fail;

namespace {

// Indexed by goal kind, so the order has to follow the ROOM_GOAL_ values: kind 0 takes the race
// title and kind 3 the earnings title.
const char* const kTitles[4] = {"kT_TITLERaceTrophy", "kT_TITLEFSTrophy", "kT_TITLEExploreTrophy",
                                "kT_TITLEEarningsTrophy"};

// The identity test is what permits the cast: any other screen, or null, gives null, and the
// callbacks below test for that. The cast also needs base to stay at the very start of
// TrophyRoomScreen.
TrophyRoomScreen* room_of(UiScreen* s) {
  return s && s->identity == SCREEN_TROPHYROOM ? reinterpret_cast<TrophyRoomScreen*>(s) : nullptr;
}

// Turns a menu element into the focus number that the picture and the figures are chosen by: 0 for
// the trophy, k + 1 for "event_k", -1 for anything else. The cursor on "event_2" therefore gives
// focus 3, and the rules code is later asked for entry 2.
int32_t item_value(const UiElement* e) {
  if (!e) return -1;
  if (e->identifier == name_hash("trophy")) return 0;
  char name[16];
  for (uint32_t k = 0; k < ROOM_ENTRIES; ++k) {
    snprintf(name, sizeof name, "event_%u", k);
    if (e->identifier == name_hash(name)) return (int32_t)k + 1;
  }
  return -1;
}

// Safe to repeat at any time, since it works out the picture afresh from peak, goal kind and
// focus. It runs when the bitmap is bound, when the cursor moves and when a texture arrives.
int show_bitmap(TrophyRoomScreen* r, uint32_t* err) {
  return trophy_bitmap_show(r->bitmap, &r->pictures, lodgeu::data_of(r->process), roomu::peaks_of(r->process),
                            r->base.player, r->peak, r->goal_kind, r->focus, err);
}

int show_stats(TrophyRoomScreen* r, uint32_t* err) {
  return trophy_stats_show(r->stats, r->base.manager, r->base.manager ? r->base.manager->text_style : nullptr,
                           lodgeu::data_of(r->process), roomu::peaks_of(r->process), r->base.player, r->peak,
                           r->goal_kind, r->focus, err);
}

// Opens the page once the screen has a process. A failure is kept in r->error and returned by
// later calls without another attempt, until release clears it.
int activate(UiScreen* s, uint32_t* err) {
  TrophyRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r || !r->process) return fail(err, 22);
  if (r->error) return fail(err, r->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &r->page, &r->activation, 0, "127trophyroom", &e)) goto failed;
  return 1;
failed:
  r->error = e ? e : 5u;
  return fail(err, r->error);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) { return lodgeu::enter_page(room_of(s), err); }

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, room_of(s), SCREEN_TROPHYROOM); }

// The element pointers go together with the pages they were found in; input_update and item_event
// test them for null before use. The pictures are not touched here, so they outlive the page and
// are given up only when the screen is destroyed. The focus is kept as well.
int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (TrophyRoomScreen* r = room_of(s)) {
    r->page = nullptr;
    r->bitmap = r->stats = nullptr;
    r->activation = 0;
    r->error = 0;
  }
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) {
  TrophyRoomScreen* r = room_of(s);
  // Polling stops once no picture is outstanding. When one has just become a texture the bitmap is
  // shown again, because show_bitmap hides it while the wanted picture has no selector. Errors are
  // latched on the manager, so input handling still goes on this frame.
  if (r && r->pictures.pending) {
    int32_t ready = 0;
    uint32_t e = 0;
    if (!room_textures_poll(&r->pictures, &ready, &e) || (ready && r->bitmap && !show_bitmap(r, &e)))
      lodgeu::latch(s->manager, e);
  }
  return fe_player_input_update(input, s, r ? r->process : nullptr, s ? s->player : 0);
}

void draw(UiScreen* s, void* context, void* argument) {
  TrophyRoomScreen* r = room_of(s);
  roomu::draw(s, r ? r->process : nullptr, context, argument);
}

int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags)
    *flags = kind == roomu::QUERY_PREVIOUS ? roomu::ANSWER_ANIMATION | roomu::ANSWER_CONFIRM : roomu::ANSWER_ANIMATION;
  return 1;
}

// Event 1 moves the focus and refreshes whichever of the two elements are bound. Event 6 hides the
// picture and hands over to run_option, which gets the phase and next-screen fields to work with.
// Other events succeed without effect.
int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  TrophyRoomScreen* r = room_of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  if (event == 1) {
    // An element that item_value does not know makes the focus -1: the bitmap is hidden, and
    // trophy_stats_show then answers 22 if the stats label is bound.
    r->focus = item_value(static_cast<UiElement*>(element));
    if (r->bitmap && !show_bitmap(r, err)) return 0;
    if (r->stats && !show_stats(r, err)) return 0;
    return 1;
  }
  if (event == 6) {
    if (r->bitmap) ui_element_set_visible(r->bitmap, 0);
    return roomu::run_option(s, r->process, &r->option_phase, &r->next, r->peak, true, err);
  }
  return 1;
}

// Recognises each page element by the hash of its name, then either keeps a pointer to it or fills
// in its text. Elements with other names are accepted unchanged, so the page may hold decoration
// this code knows nothing about.
int element_config(UiScreen* s, void* element, uint32_t* err) {
  TrophyRoomScreen* r = room_of(s);
  UiElement* e = static_cast<UiElement*>(element);
  if (err) *err = 0;
  if (!r || !e) return fail(err, 22);
  const uint32_t id = e->identifier;
  const PeakEventTable* t = roomu::peaks_of(r->process);
  if (id == name_hash("bitmap")) {
    // Shown at once with the current focus. On a new screen that is -1, which hides the bitmap;
    // after a release and a new activation it is the focus left from before.
    r->bitmap = e;
    return show_bitmap(r, err);
  }
  if (id == name_hash("stats")) {
    r->stats = e;
    ui_element_set_visible(e, 0);
    return 1;
  }
  if (id == name_hash("screentitle")) {
    if (!ui_is_label(e)) return fail(err, 22);
    // The index is in range because trophyroom_create refuses a goal kind of PEAK_GOAL_KINDS or
    // more.
    return lodgeu::set_label_key(e, kTitles[r->goal_kind], err);
  }
  if (id == name_hash("trophy")) {
    const RewardRow* record = nullptr;
    int32_t earned = 0;
    if (!trophy_lookup(lodgeu::data_of(r->process), t, r->base.player, r->peak, r->goal_kind, &record, &earned, err))
      return 0;
    if (!record->strings[0] || !ui_is_label(e)) return fail(err, 22);
    return lodgeu::set_label_key(e, record->strings[0], err);
  }
  // The page has ROOM_ENTRIES fixed rows, while the goal list may be shorter. Rows past its end
  // are hidden and also closed to input, so the cursor cannot land on an entry the rules would
  // refuse.
  const uint32_t b = room_entry_count(t, r->peak, r->goal_kind);
  char name[24];
  for (uint32_t k = 0; k < ROOM_ENTRIES; ++k) {
    snprintf(name, sizeof name, "event_%u", k);
    if (id == name_hash(name)) {
      if (k + 1 > b) {
        ui_element_set_visible(e, 0);
        lodgeu::set_no_input(e, 1);
        return 1;
      }
      return trophy_entry_name(s->manager, e, t, r->peak, r->goal_kind, k, err);
    }
    // The two names of a row count differently: row k is "event_k" but "(k+1)text blocks". With
    // three goals, "event_3" and "4text blocks" are the first pair to be hidden.
    snprintf(name, sizeof name, "%utext blocks", k + 1);
    if (id == name_hash(name)) {
      if (k + 1 > b) {
        ui_element_set_visible(e, 0);
        lodgeu::set_no_input(e, 1);
      }
      return 1;
    }
  }
  return 1;
}

// Starts from the handlers the lodge pages share and adds the three menu callbacks. The table is
// built once at start-up and every trophy room points to it.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.element_config = element_config;
  return t;
}
const ScreenHandlerTable kTable = make_table();

// "%S", "%d", "%i", "%s", "%u" take the next value text; "%%" is a percent sign.
int expand(const uint16_t* text, const char* const values[2], uint16_t* out, uint32_t* length, uint32_t* err) {
  uint32_t n = 0, next = 0;
  // Stops at TROPHYROOM_TEXT_LIMIT characters; the caller's buffer has one more, which is kept for
  // the terminator.
  auto put = [&](uint16_t c) {
    if (n >= TROPHYROOM_TEXT_LIMIT) return false;
    out[n++] = c;
    return true;
  };
  for (const uint16_t* p = text; *p; ++p) {
    if (*p != '%') {
      if (!put(*p)) return fail(err, 132);
      continue;
    }
    // A lone percent sign at the end of the text puts the terminator in c. That matches no
    // accepted letter, so 129 is returned before the loop can step past the end.
    const uint16_t c = *++p;
    if (c == '%') {
      if (!put('%')) return fail(err, 132);
      continue;
    }
    if (c != 'S' && c != 'd' && c != 'i' && c != 's' && c != 'u') return fail(err, 129);
    // Values are used in order whatever the letter says, so "%d of %d" with "3" and "12" gives "3
    // of 12". More placeholders than values is an error, while unused values are ignored.
    if (next >= 2 || !values[next]) return fail(err, 22);
    for (const char* v = values[next++]; *v; ++v)
      if (!put((uint8_t)*v)) return fail(err, 132);
  }
  out[n] = 0;
  *length = n;
  return 1;
}

}  // namespace

const ScreenHandlerTable* trophyroom_handlers(void) { return &kTable; }

// Picks a slot of the picture set: 0 for the trophy, 1 + rank for an entry's medal. Rank 1 gives
// slot 2, which room_textures_load_trophy filled from the second medal row of the goal kind. An
// unearned trophy, no medal or a negative focus leaves no picture, and the bitmap is hidden.
int trophy_bitmap_show(UiElement* bitmap, const RoomTextureSet* pictures, GameDataService* data,
                       const PeakEventTable* table, uint32_t player, uint32_t peak, uint32_t kind, int32_t focus,
                       uint32_t* err) {
  if (err) *err = 0;
  if (!bitmap || !pictures || !data || !table || !ui_is_image(bitmap)) return fail(err, 22);
  int32_t picture = -1;
  if (focus == 0) {
    const RewardRow* record = nullptr;
    int32_t earned = 0;
    if (!trophy_lookup(data, table, player, peak, kind, &record, &earned, err)) return 0;
    if (earned) picture = 0;
  } else if (focus > 0) {
    if (focus > (int32_t)ROOM_ENTRIES) return fail(err, 22);
    uint32_t count = 0;
    int32_t rank = ROOM_MEDAL_NONE;
    if (!trophy_entry_rank(data, table, player, peak, kind, (uint32_t)focus - 1, &count, &rank, err)) return 0;
    if (rank > ROOM_MEDAL_BRONZE || rank < ROOM_MEDAL_NONE) return fail(err, 22);
    if (rank >= ROOM_MEDAL_PLATINUM) picture = 1 + rank;
  }
  // The selector is still -1 while the picture is being read. That counts as success with the
  // bitmap hidden, and input_update shows it again later.
  const int32_t selector = picture >= 0 ? pictures->pictures[picture].selector : -1;
  UiImage* image = reinterpret_cast<UiImage*>(bitmap);
  if (selector >= 0) {
    image->record = nullptr;
    image->texture = selector;
  }
  ui_element_set_visible(bitmap, selector >= 0);
  return 1;
}

// The trophy itself has no figures, so focus 0 hides the label and returns. For an entry the
// figures are first made into plain strings, then put into a translated text chosen by goal kind.
int trophy_stats_show(UiElement* stats, UiManager* manager, UiTextStyle* style, GameDataService* data,
                      const PeakEventTable* table, uint32_t player, uint32_t peak, uint32_t kind, int32_t focus,
                      uint32_t* err) {
  if (err) *err = 0;
  if (!stats || !manager || !data || !table || focus < 0) return fail(err, 22);
  ui_element_set_visible(stats, focus != 0);
  if (focus == 0) return 1;
  if (focus > (int32_t)ROOM_ENTRIES) return fail(err, 22);
  const uint32_t entry = (uint32_t)focus - 1;
  int32_t count = 0, total = 0;
  if (!trophy_entry_counts(data, table, player, peak, kind, entry, &count, &total, err)) return 0;
  char first[48] = {}, second[24] = {};
  // The second value stays null except for freeride, so a text that asks for two values under
  // another goal kind fails in expand with 22.
  const char* values[2] = {first, nullptr};
  const char* key = nullptr;
  switch (kind) {
    case ROOM_GOAL_RACE: {
      // A best score of 125 is read as seconds and becomes 2 and 5, printed as "02:05".
      const uint32_t seconds = (uint32_t)count;
      const float minutes = x87_u32_to_f32(seconds / 60), rest = x87_u32_to_f32(seconds % 60);
      snprintf(first, sizeof first, "%02.0f:%02.0f", (double)minutes, (double)rest);
      key = "kT_OVRCMNYourBestTime";
      break;
    }
    case ROOM_GOAL_FREESTYLE:
      snprintf(first, sizeof first, "%d", count);
      key = "kT_OVRCMNYourBestScore";
      break;
    case ROOM_GOAL_FREERIDE:
      snprintf(first, sizeof first, "%d", count);
      snprintf(second, sizeof second, "%d", total);
      values[1] = second;
      key = focus == 1 ? "kT_CMNColllectNum" : "kT_CMNChalCompNum";
      break;
    case ROOM_GOAL_EARNINGS:
      if (!fe_format_money(data, count, first, err)) return 0;
      key = "kT_CMNYouEarnedNum";
      break;
    default:
      return fail(err, 22);
  }
  if (!ui_is_label(stats) || !manager->texts) return fail(err, 22);
  const uint16_t* text = nullptr;
  int32_t le = 0;
  // A text missing from the language table is no error: the label stays visible with the text it
  // had.
  if (!loct_lookup(manager->texts, name_hash(key), &text, &le) || !text) return 1;
  uint16_t wide[TROPHYROOM_TEXT_LIMIT + 1];
  uint32_t n = 0;
  if (!expand(text, values, wide, &n, err)) return 0;
  if (!style) return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(stats);
  l->text_id = 0;
  uint32_t e = 0;
  if (!ui_label_set_text(l, wide, n, style, &e)) return fail(err, e ? e : 5u);
  return 1;
}

// Everything that can be refused cheaply is checked before the allocation, and the slot is written
// only when the pictures have been requested. The caller therefore never sees a half-built screen.
int trophyroom_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t peak, uint32_t kind,
                      uint32_t* err) {
  if (err) *err = 0;
  if (peak >= PEAK_COUNT || kind >= PEAK_GOAL_KINDS) return fail(err, 22);
  if (!roomu::check_process(slot, p, player, true, err)) return 0;
  ModuleServices* sv = p->ctx->services;
  ProfileState* profile = nullptr;
  int32_t rider = -1;
  void* gameplay = nullptr;
  int ge = 0;
  if (!game_data_get_local_rider(sv->game_data, player, &profile, &rider, &gameplay, &ge))
    return fail(err, ge ? (uint32_t)ge : 22u);
  // Freeride counts cannot be read while a gameplay context exists; trophy_entry_rank refuses the
  // same case with the same code.
  if (kind == ROOM_GOAL_FREERIDE && gameplay) return fail(err, 129);
  TrophyRoomScreen* r = static_cast<TrophyRoomScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  fe_screen_setup(&r->base, p, SCREEN_TROPHYROOM, &kTable, 0);
  r->base.player = (uint8_t)player;
  r->base.destroy = trophyroom_destroy_callback;
  r->base.pad_mask = lodgeu::routing_of(p)->pad_masks[player];
  r->owner = slot;
  r->process = p;
  r->peak = peak;
  r->goal_kind = kind;
  r->focus = -1;
  room_textures_init(&r->pictures);
  uint32_t e = 0;
  // The rider is asked for again here and replaces the earlier value; this second one selects the
  // asset group the pictures are read into.
  if (!game_data_get_profile(sv->game_data, &profile, &ge) || !profile ||
      !game_data_get_player_character(sv->game_data, player, &rider, &ge) || !game_data_load_players(sv->game_data, &ge)) {
    e = ge ? (uint32_t)ge : 22u;
  } else if (rider < 0 || rider >= (int32_t)RIDER_COUNT) {
    e = 22;
  } else if (!room_textures_load_trophy(&r->pictures, &p->assets, sv->file_service, sv->draw_context, profile,
                                        (uint32_t)rider, peak, kind, sv->read_priority, &e)) {
    if (!e) e = 5;
  }
  if (e) {
    // Some pictures may have been requested before the failure, so the set has to give them back
    // before its memory is freed. The release error is dropped in favour of the first one.
    uint32_t ignored = 0;
    room_textures_release(&r->pictures, &ignored);
    free(r);
    return fail(err, e);
  }
  *slot = &r->base;
  return 1;
}

UiScreen* trophyroom_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_TROPHYROOM ? *slot : nullptr;
}

// If detach_room refuses, the screen stays allocated and the owner's slot still points to it. The
// slot is cleared only if it still holds this screen, so a newer one is left alone.
int trophyroom_destroy_callback(void* anchor, UiScreen* s) {
  TrophyRoomScreen* r = room_of(s);
  if (!r || !roomu::detach_room(anchor, s, r->process, &r->next, r->option_phase, &r->pictures)) return 0;
  if (r->owner && *r->owner == s) *r->owner = nullptr;
  free(r);
  return 1;
}
