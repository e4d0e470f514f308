// What the three trophy rooms ask of the career: a trophy's record and whether it is
// earned, each goal entry's medal, figures and name; and the picture set a room loads from
// the reward archive and turns into textures as the pictures arrive.
#include <stdio.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "files/scene_assets.h"
#include "frontend/core/fe_peak.h"
#include "frontend/lodge/lodge_rooms.h"
#include "game/loop/peak_event_table.h"
#include "gfx/image/shpx.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "ui/core/ui_label.h"
#include "ui/text/loc_text.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

const char* const kPeakShort[PEAK_COUNT] = {"Peak 1", "Peak 2", "Peak 3"};
// Indexed by pair kind minus 6, so the three race keys serve kinds 6 to 8 and the three jam keys
// kinds 9 to 11.
const char* const kSpecialKeys[6] = {"kT_EventPk1Race", "kT_EventPk2Race", "kT_EventAllPeakRace",
                                     "kT_EventPk1Jam",  "kT_EventPk2Jam",  "kT_EventAllPeakJam"};

// The profile, rider and gameplay context of a player slot.
struct Career {
  ProfileState* profile;
  uint32_t rider;
  void* gameplay;
  CareerBlock* block;
};

// The block points into the profile and is not a copy. The player is used as an array index
// without a check here, so callers run args_ok first.
int career_of(GameDataService* data, uint32_t player, Career* c, uint32_t* err) {
  *c = Career{};
  int32_t rider = -1;
  int e = 0;
  if (!game_data_get_local_rider(data, player, &c->profile, &rider, &c->gameplay, &e))
    return fail(err, e ? (uint32_t)e : 22u);
  if (!c->profile || rider < 0 || rider >= (int32_t)RIDER_COUNT) return fail(err, 22);
  c->rider = (uint32_t)rider;
  c->block = &c->profile->careers[player][rider];
  return 1;
}

// Guards the table lookups, which index by these numbers directly. Functions without an entry or a
// player pass 0 for it.
bool args_ok(uint32_t player, uint32_t peak, uint32_t kind, uint32_t entry) {
  return player <= 1 && peak < PEAK_COUNT && kind < PEAK_GOAL_KINDS && entry < ROOM_ENTRIES;
}

// One index serves both arrays: challenge i belongs to the peak in challenge_peak[i], and its
// completed flag is in event_rows[i]. The total counts the peak's challenges, finished or not, and
// may be null.
uint32_t done_challenges(const PeakEventTable* t, const CareerBlock* b, uint32_t peak, uint32_t* total) {
  uint32_t done = 0, n = 0;
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) {
    if (t->challenge_peak[i] != peak) continue;
    ++n;
    if (b->event_rows[i] & CAREER_EVENT_ROW_COMPLETED) ++done;
  }
  if (total) *total = n;
  return done;
}

// The first threshold reached wins, so the thresholds must run from highest to lowest. With 30,
// 20, 10 a count of 25 gives rank 1; below the last one there is no medal.
int32_t rank_by(const int32_t thresholds[PEAK_THRESHOLDS], int32_t count) {
  for (int32_t i = 0; i < (int32_t)PEAK_THRESHOLDS; ++i)
    if (count >= thresholds[i]) return i;
  return ROOM_MEDAL_NONE;
}

int set_wide(UiManager* m, UiLabel* l, const uint16_t* wide, uint32_t n, uint32_t* err) {
  if (!m->text_style) return fail(err, 22);
  l->text_id = 0;
  uint32_t le = 0;
  if (!ui_label_set_text(l, wide, n, m->text_style, &le)) return fail(err, le ? le : 5u);
  return 1;
}

int set_bytes(UiManager* m, UiLabel* l, const char* text, uint32_t* err) {
  const size_t n = strlen(text);
  if (n > ROOM_NAME_LIMIT) return fail(err, 132);
  uint16_t wide[ROOM_NAME_LIMIT + 1];
  // Going through uint8_t keeps bytes above 127 from being sign-extended: 0xE9 becomes 0x00E9 and
  // not 0xFFE9.
  for (size_t i = 0; i < n; ++i) wide[i] = (uint8_t)text[i];
  wide[n] = 0;
  return set_wide(m, l, wide, (uint32_t)n, err);
}

// Only stores the hash of the key; nothing is looked up here, so an unknown key is not reported.
// The two setters above do the opposite: they clear the id and give the label its characters.
int set_key(UiLabel* l, const char* key) {
  l->text_id = name_hash(key);
  l->base.flags &= ~UI_ELEMENT_TEXT_KEPT;
  return 1;
}

}  // namespace

const char* room_peak_short_name(uint32_t peak) { return peak < PEAK_COUNT ? kPeakShort[peak] : nullptr; }

// A goal list ends at the first pair whose kind reaches PEAK_GOAL_LIST_END, or at the full
// PEAK_GOAL_PAIRS if there is no such mark. Bad arguments count as an empty list, not as an error.
uint32_t room_entry_count(const PeakEventTable* table, uint32_t peak, uint32_t kind) {
  if (!table || peak >= PEAK_COUNT || kind >= PEAK_GOAL_KINDS) return 0;
  uint32_t n = 0;
  while (n < PEAK_GOAL_PAIRS && table->requirements[peak][kind][n].kind < PEAK_GOAL_LIST_END) ++n;
  return n;
}

// Both results are cleared first and filled in only after the last check, so a failure leaves a
// null record and an unearned trophy.
int trophy_lookup(GameDataService* data, const PeakEventTable* table, uint32_t player, uint32_t peak,
                  uint32_t kind, const RewardRow** record, int32_t* earned, uint32_t* err) {
  if (err) *err = 0;
  if (record) *record = nullptr;
  if (earned) *earned = 0;
  if (!data || !table || !record || !earned || !args_ok(player, peak, kind, 0)) return fail(err, 22);
  Career c;
  if (!career_of(data, player, &c, err)) return 0;
  const RewardTableView& trophies = c.profile->rewards.tables[0];
  // Trophies are stored by goal kind, then by peak: with three peaks, kind 2 and peak 1 is row 7.
  // room_textures_load_trophy uses the same formula, which keeps the name and the picture on one
  // row.
  const uint32_t index = kind * PEAK_COUNT + peak;
  if (!trophies.rows || index >= trophies.count) return fail(err, 22);
  int32_t complete = 0;
  uint32_t e = 0;
  if (!peak_goal_status(table, c.profile, c.gameplay, player, c.rider, peak, kind, &complete, &e))
    return fail(err, e ? e : 22u);
  *record = &trophies.rows[index];
  *earned = complete != 0;
  return 1;
}

// Gives the medal as a rank where a lower number is better and ROOM_MEDAL_NONE means none. Race
// and freestyle take the stored best place, earnings has a single goal, and freeride compares a
// count with the peak's thresholds.
int trophy_entry_rank(GameDataService* data, const PeakEventTable* table, uint32_t player, uint32_t peak,
                      uint32_t kind, uint32_t entry, uint32_t* count, int32_t* rank, uint32_t* err) {
  if (err) *err = 0;
  if (rank) *rank = ROOM_MEDAL_NONE;
  if (!data || !table || !count || !rank || !args_ok(player, peak, kind, entry)) return fail(err, 22);
  // Counting goes on from the value the caller passes in, so count must be zero on entry for the
  // result to be the length of the list.
  uint32_t n = *count;
  while (n < PEAK_GOAL_PAIRS && table->requirements[peak][kind][n].kind < PEAK_GOAL_LIST_END) ++n;
  *count = n;
  if (entry >= n) return fail(err, 22);
  Career c;
  if (!career_of(data, player, &c, err)) return 0;
  const PeakGoalPair& pair = table->requirements[peak][kind][entry];
  if (kind <= ROOM_GOAL_FREESTYLE) {
    // The rank is the stored place as it is; trophy_bitmap_show checks its range before using it
    // as an index. An event without a record has no medal.
    const EventResult* r = career_find_event_record(c.block, (uint32_t)(int32_t)pair.course, pair.kind);
    *rank = r ? (int32_t)r->best_place : ROOM_MEDAL_NONE;
    return 1;
  }
  if (kind == ROOM_GOAL_EARNINGS) {
    // Compared unsigned: a negative balance is far above any goal only in the wrong sense.
    *rank = (uint32_t)c.block->points_earned >= table->earnings_goal[peak] ? 1 : ROOM_MEDAL_NONE;
    return 1;
  }
  // The live world holds the freeride counts during a run.
  if (c.gameplay) return fail(err, 129);
  // In freeride the first entry stands for the collectables, and any later one for the challenges.
  if (entry == 0) {
    uint32_t marks = 0;
    if (!career_count_marks(c.profile, player, c.rider, peak, &marks)) return fail(err, 22);
    *rank = rank_by(table->collectable_thresholds[peak], (int32_t)marks);
    return 1;
  }
  *rank = rank_by(table->challenge_thresholds[peak], (int32_t)done_challenges(table, c.block, peak, nullptr));
  return 1;
}

// The meaning of count depends on the goal kind: best score, money earned, or things done. Total
// is set only for freeride and stays 0 otherwise.
int trophy_entry_counts(GameDataService* data, const PeakEventTable* table, uint32_t player, uint32_t peak,
                        uint32_t kind, uint32_t entry, int32_t* count, int32_t* total, uint32_t* err) {
  if (err) *err = 0;
  if (count) *count = 0;
  if (total) *total = 0;
  if (!data || !table || !count || !total || !args_ok(player, peak, kind, entry)) return fail(err, 22);
  if (entry >= room_entry_count(table, peak, kind)) return fail(err, 22);
  Career c;
  if (!career_of(data, player, &c, err)) return 0;
  const PeakGoalPair& pair = table->requirements[peak][kind][entry];
  if (kind <= ROOM_GOAL_FREESTYLE) {
    const EventResult* r = career_find_event_record(c.block, (uint32_t)(int32_t)pair.course, pair.kind);
    *count = r ? r->best_score : 0;
    return 1;
  }
  if (kind == ROOM_GOAL_EARNINGS) {
    *count = c.block->points_earned;
    return 1;
  }
  if (entry == 0) {
    int32_t sum = 0, all = 0;
    // Adds up found and available collectables over the courses of this peak. Two courses with 4
    // of 10 and 6 of 12 give 10 and 22.
    for (uint32_t course = 0; course < PEAK_TABLE_COURSES; ++course) {
      if (table->course_peak[course] != peak) continue;
      sum += c.block->collected[course].count;
      all += table->course_collectables[course];
    }
    *count = sum;
    *total = all;
    return 1;
  }
  if (c.gameplay) return fail(err, 129);
  uint32_t n = 0;
  *count = (int32_t)done_challenges(table, c.block, peak, &n);
  *total = (int32_t)n;
  return 1;
}

// Names an entry from its goal kind first, then from the kind of its pair. Fixed names go in as
// text keys; names that contain a peak or a course are put together here as characters.
int trophy_entry_name(UiManager* m, UiElement* label, const PeakEventTable* table, uint32_t peak, uint32_t kind,
                      uint32_t entry, uint32_t* err) {
  if (err) *err = 0;
  if (!m || !label || !table || !args_ok(0, peak, kind, entry)) return fail(err, 22);
  if (!ui_is_label(label)) return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(label);
  if (kind == ROOM_GOAL_FREERIDE) return set_key(l, entry == 0 ? "kT_OVRCMNCollectibles" : "kT_TITLEBigChallenges");
  if (kind == ROOM_GOAL_EARNINGS) return set_key(l, "kT_OVRCMNEarnings");
  const PeakGoalPair& pair = table->requirements[peak][kind][entry];
  if (pair.kind >= PEAK_GOAL_LIST_END) return fail(err, 22);
  // Kind 8, for example, takes kSpecialKeys[2], "kT_EventAllPeakRace".
  if (pair.kind >= 6 && pair.kind <= 11) return set_key(l, kSpecialKeys[pair.kind - 6]);
  if (pair.kind == 4) {
    if (!m->texts || !m->text_style) return fail(err, 120);
    const uint16_t* caps = nullptr;
    int32_t le = 0;
    if (!loct_lookup(m->texts, name_hash("kT_cmnRaceCaps"), &caps, &le) || !caps) return fail(err, 120);
    // Joins the peak's short name, a space and the translated word. The check in the loop leaves
    // the last element for the terminator; a translation that does not fit fails with 132 instead
    // of being cut.
    uint16_t wide[ROOM_NAME_LIMIT + 1];
    uint32_t n = 0;
    for (const char* s = kPeakShort[peak]; *s; ++s) wide[n++] = (uint8_t)*s;
    wide[n++] = ' ';
    for (const uint16_t* t = caps; *t; ++t) {
      if (n >= ROOM_NAME_LIMIT) return fail(err, 132);
      wide[n++] = *t;
    }
    wide[n] = 0;
    return set_wide(m, l, wide, n, err);
  }
  if (pair.kind == 5) {
    char text[32];
    snprintf(text, sizeof text, "%s Jam", kPeakShort[peak]);
    return set_bytes(m, l, text, err);
  }
  // For the remaining kinds the course number selects the name. It is signed, so negative values
  // need their own test before it is used as an index.
  if (pair.course < 0 || pair.course >= (int8_t)PEAK_COURSE_NAMES) return fail(err, 22);
  char name[PEAK_COURSE_NAME_SIZE + 1];
  // The name is copied at its full fixed width and ended here, so a name that fills the whole
  // field still ends properly.
  memcpy(name, table->course_names[pair.course], PEAK_COURSE_NAME_SIZE);
  name[PEAK_COURSE_NAME_SIZE] = 0;
  return set_bytes(m, l, name, err);
}

// ---- pictures --------------------------------------------------------------------------------

namespace {

// Keeps the first error and returns that one, even when called with a later one. Once it is set,
// room_textures_poll does no more work until the set is released.
int latch(RoomTextureSet* set, uint32_t* err, int32_t e) {
  if (!set->error) set->error = e;
  return fail(err, (uint32_t)set->error);
}

// Starts the read for picture slot k. The slot is filled in before the result is tested, so that
// an index handed out along with a failure is still given back by room_textures_release.
int request(RoomTextureSet* set, FileService* files, uint32_t k, const char* path, const int32_t* priority,
            uint32_t* err) {
  (void)priority;  // the read context only has to be there; the pictures read at their own priority
  const int32_t own = ROOM_PICTURE_PRIORITY;
  int32_t index = -1, e = 0;
  const bool ok = scene_asset_acquire(set->assets, files, set->group, path, 0, 0, &own, &index, &e);
  RoomPicture& pic = set->pictures[k];
  pic.asset = index;
  pic.requested = index >= 0;
  if (pic.requested) ++set->pending;
  if (!ok || index < 0) return latch(set, err, e ? e : (int32_t)ZARN_EIO);
  return 1;
}

}  // namespace

// Slots and selectors start at -1 because 0 is a usable index for both. The null assets pointer
// marks the set as free, and the load functions refuse a set that has one.
void room_textures_init(RoomTextureSet* set) {
  if (!set) return;
  memset(set, 0, sizeof *set);
  for (RoomPicture& p : set->pictures) {
    p.asset = -1;
    p.selector = -1;
  }
}

// Requests the trophy picture into slot 0 and up to four medals into slots 1 to 4. A failure part
// way leaves the earlier requests open, so the caller must release the set then too.
int room_textures_load_trophy(RoomTextureSet* set, SceneAssetTable* assets, FileService* files, DrawContext* draw,
                              ProfileState* profile, uint32_t rider, uint32_t peak, uint32_t kind,
                              const int32_t* priority, uint32_t* err) {
  if (err) *err = 0;
  if (!set || set->assets || !assets || !files || !draw || !profile || !priority || kind >= PEAK_GOAL_KINDS ||
      peak >= PEAK_COUNT || rider >= RIDER_COUNT)
    return fail(err, 22);
  const RewardTableView& trophies = profile->rewards.tables[0];
  const RewardTableView& medals = profile->rewards.tables[1];
  const uint32_t index = kind * PEAK_COUNT + peak;
  // Each goal kind has four medal rows: kind 2 uses rows 8 to 11, so the table needs at least 12.
  if (!trophies.rows || index >= trophies.count || !medals.rows || medals.count < kind * 4 + 4) return fail(err, 22);
  const char* trophy = trophies.rows[index].strings[1];
  if (!trophy) return fail(err, 120);
  set->assets = assets;
  set->draw = draw;
  set->group = rider;
  if (!request(set, files, 0, trophy, priority, err)) return 0;
  for (uint32_t r = 0; r < 4; ++r) {
    const char* path = medals.rows[kind * 4 + r].strings[1];
    // A medal without a path is skipped. Its selector stays -1, and the room then shows no picture
    // for that rank. The trophy's path, in contrast, is required.
    if (path && !request(set, files, 1 + r, path, priority, err)) return 0;
  }
  return 1;
}

int room_textures_load_single(RoomTextureSet* set, SceneAssetTable* assets, FileService* files, DrawContext* draw,
                              uint32_t group, const char* path, const int32_t* priority, uint32_t* err) {
  if (err) *err = 0;
  if (!set || set->assets || !assets || !files || !draw || !priority || group >= (uint32_t)SCENE_ASSET_GROUPS)
    return fail(err, 22);
  if (!path) return fail(err, 120);
  set->assets = assets;
  set->draw = draw;
  set->group = group;
  return request(set, files, 0, path, priority, err);
}

// Meant to be called repeatedly while pending is above zero. Each call turns the pictures that
// have arrived into textures and never waits for the others; ready is 1 if at least one was
// finished in this call.
int room_textures_poll(RoomTextureSet* set, int32_t* ready, uint32_t* err) {
  if (err) *err = 0;
  if (ready) *ready = 0;
  if (!set || !set->assets) return fail(err, 22);
  if (set->error) return fail(err, (uint32_t)set->error);
  for (RoomPicture& pic : set->pictures) {
    if (!pic.requested || pic.done) continue;
    if (pic.asset < 0 || pic.asset >= SCENE_ASSET_ENTRIES) return latch(set, err, ZARN_EINVAL);
    const SceneAsset& asset = set->assets->groups[set->group][pic.asset];
    if (asset.state == SCENE_ASSET_LOADING || asset.state == SCENE_ASSET_CLAIMED) continue;
    if (asset.state != SCENE_ASSET_IN_USE) return latch(set, err, ZARN_EIO);
    ShpxDirectory directory = {};
    // Missing data or a size of zero or less is passed as length 0; a negative size cast directly
    // would become a huge length.
    const int rc = shpx_parse(&directory, asset.data, asset.data && asset.size > 0 ? (uint64_t)asset.size : 0);
    if (rc != 0) return latch(set, err, rc == SHPX_PARSE_NO_MEMORY ? ZARN_ENOMEM : ZARN_EINVAL);
    if (directory.count == 0) {
      shpx_free(&directory);
      return latch(set, err, ZARN_EINVAL);
    }
    // This refers into the directory's own entries, so the directory may be freed only after the
    // texture has been made.
    const ShpxEntry& first = directory.entries[0];
    const bool made = texture_slot_create(set->draw, -1, 1, first.block, first.remaining, &pic.selector, &set->scratch);
    shpx_free(&directory);
    if (!made) return latch(set, err, ZARN_EIO);
    // Marked done before the asset is given back, so that room_textures_release does not give it
    // back a second time, even if the release below fails.
    pic.done = 1;
    --set->pending;
    if (ready) *ready = 1;
    if (scene_asset_release(set->assets, set->group, (uint32_t)pic.asset) == -1) return latch(set, err, ZARN_EIO);
  }
  return 1;
}

// Failure has two meanings. With ZARN_EBUSY the set is still in use and has to be kept and
// released again; with another error for a non-null set, the set has been cleared and the code is
// the first one it recorded, perhaps during loading.
int room_textures_release(RoomTextureSet* set, uint32_t* err) {
  if (err) *err = 0;
  if (!set) return fail(err, 22);
  // Textures first: one the renderer still holds leaves the whole set for the next try.
  for (RoomPicture& pic : set->pictures) {
    if (pic.selector < 0) continue;
    if (!texture_slot_release(set->draw, pic.selector)) return fail(err, ZARN_EBUSY);
    // Marks this texture as gone, so a repeated call after ZARN_EBUSY goes on with the ones that
    // are left.
    pic.selector = -1;
  }
  for (RoomPicture& pic : set->pictures) {
    // Finished pictures already gave their asset back in room_textures_poll, so only open requests
    // are released here. An error is recorded and the loop carries on, so that the other assets
    // are still given back.
    if (!pic.requested || pic.done || !set->assets || pic.asset < 0) continue;
    if (scene_asset_release(set->assets, set->group, (uint32_t)pic.asset) == -1 && !set->error)
      set->error = ZARN_EIO;
    pic.done = 1;
  }
  // Copied out first, because the reset below also wipes the error.
  const int32_t error = set->error;
  room_textures_init(set);
  if (error) return fail(err, (uint32_t)error);
  return 1;
}
