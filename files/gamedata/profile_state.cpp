/*
 * Builds the profile from constant tables and two files, takes it down again, and applies the
 * rules by which career blocks are reset and record results. profile_init_defaults must come
 * first, because it fills the tables that loading and the career resets read. A load then reads
 * the rewards and the characters, derives the stat rows and builds and resets the 30 career
 * blocks; if a step fails, the earlier ones are undone. The remaining functions look up or change
 * single records, and check the indexes they are given before using them.
 */
#include "files/gamedata/profile_state.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

const char CHARACTER_PATH[] = "data/be/charDB.dbl";

// Character c has row c - 10, so 14 is "Elske". A row holds eight bytes with the NUL, which limits
// a name to seven letters.
const char STOCK_NAMES[PROFILE_STOCK_NAMES][PROFILE_STOCK_NAME_SIZE] = {
    "Annika", "Bram", "Celeste", "Dario", "Elske", "Fenna", "Goran", "Hedda", "Ilkka", "Jorun",
    "Kasimir", "Liv", "Matteo", "Nell", "Oskar", "Pirkko", "Quill", "Runa", "Sten", "Tilde",
};

// Event rows whose default is {first 1, second 0}; every other row is {0, 1}.
const uint8_t FIRST_EVENT_ROWS[] = {1,  2,  4,  5,  12, 13, 15, 16, 22, 23, 25, 26, 30, 31,
                                    33, 34, 38, 39, 41, 42, 47, 48, 50, 51, 53, 54, 58, 59,
                                    63, 64, 68, 69, 72, 73, 77, 78, 83, 84, 86, 87};

// One row for each rider. career_relations_init takes the first two numbers as the riders that get
// special relation values.
const RelationTriple RELATIONS[RIDER_COUNT] = {{3, 8, 2}, {3, 6, 3}, {1, 0, 0}, {4, 3, 4}, {0, 9, 5},
                                               {7, 3, 6}, {7, 2, 7}, {5, 9, 8}, {4, 1, 9}, {0, 5, 14}};

// The number of levels of each trick slot. A count of 0 gives the slot empty lock masks.
const uint16_t LEVEL_COUNTS[PROFILE_LEVEL_COUNTS] = {6, 6, 6, 6, 11, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0};

const int32_t PEAK_OF_SLOT[PROFILE_GOAL_SLOTS] = {0, 0, 1, 1, 2, 0, 1, 2, 0, 1, 2,
                                                  0, 1, 2, 0, 1, 2, 0, 0, 1, 1, 2};

const uint32_t PEAK_MASKS[PROFILE_PEAKS] = {0x64923, 0x18924C, 0x21A490};

// Trick slot pairs {a, b} of each rider for attribute slots 0, 1, 2, 3, 4 and 9.
const uint8_t TRICK_SLOTS[6] = {0, 1, 2, 3, 4, 9};
// The columns follow TRICK_SLOTS, not the slot number: the sixth pair belongs to slot 9. The
// second number of a pair is the level that starts unlocked in addition to levels 0 and 1.
const uint8_t TRICK_PAIRS[RIDER_COUNT][6][2] = {
    {{1, 3}, {0, 2}, {0, 2}, {1, 2}, {0, 7}, {1, 3}},  {{0, 2}, {0, 2}, {1, 3}, {0, 3}, {1, 2}, {0, 9}},
    {{1, 3}, {1, 3}, {0, 2}, {0, 2}, {0, 8}, {1, 3}},  {{1, 2}, {0, 3}, {0, 3}, {1, 2}, {0, 2}, {1, 6}},
    {{1, 3}, {1, 2}, {0, 2}, {1, 2}, {1, 10}, {1, 3}}, {{0, 2}, {0, 3}, {0, 2}, {0, 2}, {0, 3}, {1, 7}},
    {{0, 2}, {0, 2}, {1, 3}, {0, 3}, {1, 2}, {0, 8}},  {{1, 3}, {1, 2}, {0, 2}, {1, 3}, {0, 9}, {0, 2}},
    {{1, 3}, {1, 2}, {0, 3}, {1, 2}, {0, 3}, {0, 10}}, {{0, 2}, {1, 3}, {0, 3}, {1, 3}, {1, 6}, {1, 2}},
};

// Event parameter pairs: runs {first pair, last pair, first, second}; pairs not named stay 0.
struct ParamRun {
  // Both ends are included, and the last must stay below PROFILE_EVENT_PARAMS, because
  // fill_event_params does not check it.
  uint8_t from, to;
  uint32_t first, second;
};
const ParamRun PARAM_RUNS[] = {{3, 6, 200, 400},    {7, 9, 250, 400},    {10, 13, 300, 400},
                               {14, 14, 350, 400},  {15, 17, 300, 400},  {19, 33, 200, 500},
                               {71, 80, 3000, 4000}, {81, 84, 5000, 5000}};
const uint32_t PARAM_CYCLE_FROM = 35, PARAM_CYCLE_TO = 70;
const uint32_t PARAM_CYCLE[6] = {1000, 1000, 2000, 2000, 2500, 2500};

int popcount(uint64_t v) { return __builtin_popcountll(v); }

void fill_event_params(ProfileState* p) {
  memset(p->event_params, 0, sizeof p->event_params);
  for (const ParamRun& r : PARAM_RUNS) {
    for (uint32_t n = r.from; n <= r.to; ++n) p->event_params[n] = {r.first, r.second};
  }
  for (uint32_t n = PARAM_CYCLE_FROM; n <= PARAM_CYCLE_TO; ++n) {
    // The first value repeats every six pairs from pair 35 on. Pair 44 has index (44 - 35) % 6 = 3
    // and becomes {2000, 3000}.
    p->event_params[n] = {PARAM_CYCLE[(n - PARAM_CYCLE_FROM) % 6], 3000};
  }
}

void reset_players(ProfileState* p) {
  memset(p->players, 0, sizeof p->players);
  memset(p->player_order, 0, sizeof p->player_order);
  for (PlayerRecord& r : p->players) {
    r.flags = PLAYER_FLAG_SETTING;
    r.character = 4;
  }
  // Positions 1 to 5 and 7 to 11 map to records 1 to 5, so position 8 is record 2. The positions
  // not set here, 0, 6 and 12 to 18, stay on record 0, the lead.
  for (int32_t s = 1; s <= 5; ++s) {
    p->player_order[s] = s;
    p->player_order[6 + s] = s;
  }
}

void rebuild_stat_rows(ProfileState* p) {
  for (uint32_t i = 0; i < PROFILE_STAT_ROWS; ++i) {
    StatRow& row = p->stat_rows[i];
    row.index = (uint8_t)i;
    for (uint32_t s = 0; s < PROFILE_STATS; ++s) {
      // Levels are the base plus 5, so a base of 2 gives 7. career_block_reset copies these levels
      // into the blocks, so the rows must be rebuilt before the blocks are reset.
      row.levels[s] = (uint8_t)(p->base_stat_levels[i][s] + 5);
      row.limits[s] = 11;
    }
  }
}

// Reads the character database into the rider records.
int load_characters(ProfileState* p) {
  AssetFile* f = &p->character_file;
  bool ran = asset_file_load_lenient(f, p->service, CHARACTER_PATH, p->priority);
  if (!ran || f->status.kind != FILE_STATUS_OK) {
    // An out-of-memory code counts as such only in a system status; any other failure to load is a
    // read failure. The file record is left as it is for undo_load.
    return f->status.kind == FILE_STATUS_SYSTEM && f->status.code == ZARN_ENOMEM ? GAMEDATA_NO_MEMORY
                                                                                 : GAMEDATA_READ_FAILED;
  }
  if (!f->data || !character_database_parse(p, f->data, f->size)) return GAMEDATA_FAILED;
  free(f->data);
  // The records are parsed by now and the bytes are freed. Clearing the pointer keeps a later
  // release of the file from meeting freed memory.
  f->data = nullptr;
  f->size = 0;
  return GAMEDATA_OK;
}

int map_reward_result(int rc) {
  switch (rc) {
    case REWARD_OK: return GAMEDATA_OK;
    case REWARD_READ_FAILED: return GAMEDATA_READ_FAILED;
    case REWARD_NO_MEMORY: return GAMEDATA_NO_MEMORY;
    default: return GAMEDATA_FAILED;
  }
}

// The steps of a load after its arguments were taken; built counts the blocks whose
// selections it built.
int load_steps(ProfileState* p, uint32_t* built) {
  int rc = map_reward_result(reward_table_load(&p->rewards, p->service, p->priority));
  if (rc != GAMEDATA_OK) return rc;
  reset_players(p);
  if ((rc = load_characters(p)) != GAMEDATA_OK) return rc;
  rebuild_stat_rows(p);
  memset(p->further_values, 0, sizeof p->further_values);
  for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
      CareerBlock* block = &p->careers[mode][rider];
      if ((rc = bolt_on_selection_build(&block->selection, p->catalogue, rider)) != GAMEDATA_OK) return rc;
      // Counted as soon as the selection exists and before the reset that can still fail, so that
      // undo_load releases this one too. If the reset fails for mode 1, rider 2, built is 13 while
      // 12 blocks are complete.
      ++*built;
      if (career_block_reset(block, p, p->stat_rows[rider].levels, rider, 0) != 0) return GAMEDATA_FAILED;
      p->blocks_built++;
    }
  }
  fill_event_params(p);
  return GAMEDATA_OK;
}

// Undoes a failed load: false when a file it opened could not be closed.
bool undo_load(ProfileState* p, uint32_t built) {
  // Selections are released in the reverse of their build order; with 13 built, i runs from 12
  // down to 0.
  for (uint32_t i = built; i-- > 0;) bolt_on_selection_release(&p->careers[i / RIDER_COUNT][i % RIDER_COUNT].selection);
  // A reward table that cannot be freed ends the undo here, with the character file not yet
  // released. profile_release takes up both later.
  if (!reward_table_free(&p->rewards)) return false;
  return asset_file_release(&p->character_file, p->service);
}

bool rider_ok(const ProfileState* p, uint32_t mode, uint32_t rider) {
  return p && mode < PROFILE_MODES && rider < RIDER_COUNT;
}

}  // namespace

void profile_init_defaults(ProfileState* profile) {
  if (!profile) return;
  ProfileState* p = profile;
  // Everything is overwritten, including the service, the catalogues and the selections. On a
  // loaded profile this would lose what they hold, so profile_release must come first.
  memset(p, 0, sizeof *p);
  memcpy(p->stock_names, STOCK_NAMES, sizeof p->stock_names);
  for (auto& mode : p->careers) {
    for (CareerBlock& block : mode) {
      // Zeroing would leave item id 0 in the empty slots, so they are set to -1 instead.
      for (SelectionSlot& slot : block.selection.slots) slot.item_id = -1;
    }
  }
  for (EventRowDefault& d : p->event_row_defaults) d = {0, 1};
  for (uint8_t row : FIRST_EVENT_ROWS) p->event_row_defaults[row] = {1, 0};
  memcpy(p->relations, RELATIONS, sizeof p->relations);
  memcpy(p->level_counts, LEVEL_COUNTS, sizeof p->level_counts);
  memcpy(p->peak_of_slot, PEAK_OF_SLOT, sizeof p->peak_of_slot);
}

int profile_load(ProfileState* profile, BoltOnCatalogue* catalogue, FileService* service, int32_t priority) {
  return profile_load_status(profile, catalogue, service, priority, nullptr);
}

int profile_load_status(ProfileState* profile, BoltOnCatalogue* catalogue, FileService* service, int32_t priority,
                        FileStatus* failed) {
  if (failed) *failed = FileStatus{};
  // A non-null service marks a loaded profile, so a second load is refused until profile_release
  // has cleared it.
  if (!profile || !catalogue || !service || !catalogue->content.loaded || profile->service) return GAMEDATA_FAILED;
  // A refused load leaves the profile as it found it.
  ProfileState* before = (ProfileState*)malloc(sizeof *before);
  if (!before) return GAMEDATA_NO_MEMORY;
  memcpy(before, profile, sizeof *before);
  // The service, catalogue and priority are stored before the steps, because the readers and the
  // selection builds take them from the profile.
  profile->service = service;
  profile->catalogue = catalogue;
  profile->priority = priority;
  uint32_t built = 0;
  int rc = load_steps(profile, &built);
  // The status of whichever reader failed, before the undo puts the profile back.
  if (rc == GAMEDATA_READ_FAILED && failed) {
    *failed = profile->rewards.status.kind != FILE_STATUS_OK ? profile->rewards.status : profile->character_file.status;
  }
  // The old bytes go back only after a complete undo. If a file could not be closed, copying them
  // would wipe the file state and the service that profile_release needs to try again.
  if (rc != GAMEDATA_OK && undo_load(profile, built)) memcpy(profile, before, sizeof *profile);
  free(before);
  return rc;
}

// Built to be called again after a 0: what is done is recorded, and the service stays set until
// both files are released. A 0 because a catalogue is still in use leaves status_out unwritten.
// The live catalogue is not freed here, only the stash, which the profile owns.
int profile_release(ProfileState* profile, FileStatus* status_out) {
  if (!profile) return 1;
  ProfileState* p = profile;
  if (p->catalogue && p->catalogue->busy) return 0;
  if (p->stashed_catalogue) {
    if (bolt_on_catalogue_release(p->stashed_catalogue) != GAMEDATA_OK) return 0;
    free(p->stashed_catalogue);
    p->stashed_catalogue = nullptr;
  }
  for (auto& mode : p->careers) {
    for (uint32_t rider = RIDER_COUNT; rider-- > 0;) bolt_on_selection_release(&mode[rider].selection);
  }
  if (p->service && !asset_file_release(&p->character_file, p->service)) {
    if (status_out) *status_out = p->character_file.close_job.status;
    return 0;
  }
  if (!reward_table_free(&p->rewards)) {
    if (status_out) *status_out = p->rewards.status;
    return 0;
  }
  p->blocks_built = 0;
  p->service = nullptr;
  p->catalogue = nullptr;
  return 1;
}

int profile_reset_mode(ProfileState* profile, uint32_t mode, int rebuild) {
  if (!profile || mode >= PROFILE_MODES) return 1;
  // Stops at the first rider that fails; the riders before it stay reset.
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    int rc = career_block_reset(&profile->careers[mode][rider], profile, profile->stat_rows[rider].levels, rider,
                                rebuild);
    if (rc != 0) return rc;
  }
  return 0;
}

int career_block_reset(CareerBlock* block, ProfileState* profile, const uint8_t* stat_levels, uint32_t rider,
                       int rebuild) {
  if (!block || !profile || !stat_levels || rider >= RIDER_COUNT || !block->selection.built) return 1;
  if (rebuild) {
    // The rebuild can fail, so it comes before any career field changes. During a load it is
    // skipped, since the selection has just been built.
    int rc = bolt_on_selection_rebuild(&block->selection, rider);
    if (rc != GAMEDATA_OK) return rc;
  }
  uint32_t g = block->selection.group;
  if (g >= RIDER_COUNT) return 1;
  CareerBlock* b = block;
  b->started = 1;
  b->progress[0] = 1;
  b->progress[1] = 1;
  b->progress[2] = 0;
  b->progress[3] = 0;
  // The upper 12 bits are kept, bits 6 to 19 are set and bits 0 to 5 cleared. Both points notice
  // flags, bits 12 and 13, therefore start set.
  b->career_flags = (b->career_flags & 0xFFF00000u) | 0x000FFFC0u;
  b->mark_word = 0;
  b->career_value = 17;
  b->money = 0;
  b->points_earned = 0;
  // Place 0 is a real result and the best one, so "none" has to be -1. For the score, 0 means
  // none.
  for (EventResult& r : b->event_results) r = {0, -1, 0, 0};
  memset(b->goal_rows, 0, sizeof b->goal_rows);
  memset(b->first_results, 0, sizeof b->first_results);
  memset(b->further_counters, 0, sizeof b->further_counters);
  for (uint32_t i = 0; i < PROFILE_EVENT_ROWS; ++i) {
    const EventRowDefault& d = profile->event_row_defaults[i];
    // The low five bits are written anew and the higher ones kept, which also clears the completed
    // flag. The default {1, 0} gives 0x03 and {0, 1} gives 0x12.
    b->event_rows[i] = (b->event_rows[i] & ~0x1Fu) | (d.first & 1u) | CAREER_EVENT_ROW_OPEN |
                       ((d.second & 1u) ? (uint32_t)CAREER_EVENT_ROW_SECOND : 0u);
  }
  memcpy(b->attributes, stat_levels, PROFILE_STATS);
  career_relations_init(b, profile, g);
  career_attribute_slots_init(b->attribute_slots, profile->level_counts, g);
  memset(b->progress_values, 0, sizeof b->progress_values);
  for (AwardNotice& n : b->award_notices) n.id = 0;
  // Bits 0 to 24, one for each award notice, are cleared and the upper seven kept. The mask for
  // progress_c clears bits 20 and 21 too, so both points notices count as not sent.
  b->progress_a &= 0xFE000000u;
  b->progress_b = 0;
  b->progress_c &= 0xE0000000u;
  b->award_notice_count = 0;
  // Only the unlock sets are cleared at this point. unlock_bits, kept_word, progress_more and the
  // collected entries keep their values through a reset.
  memset(&b->unlocks, 0, sizeof b->unlocks);
  return 0;
}

void career_relations_init(CareerBlock* block, const ProfileState* profile, uint32_t rider) {
  if (!block || !profile || rider >= RIDER_COUNT) return;
  int32_t x = profile->relations[rider].first_rider;
  int32_t y = profile->relations[rider].second_rider;
  for (int32_t k = 0; k < (int32_t)RIDER_COUNT; ++k) {
    // Rider 0 has the pair 3 and 8: rider 3 gets {0, 0, 0}, rider 8 gets {3, 2, 0}, and the
    // others, rider 0 included, get {1, 0, 0}. The first rider is tested first and would win if
    // both were the same.
    block->relations[k] = k == x ? CareerRelation{{0, 0, 0}} : k == y ? CareerRelation{{3, 2, 0}} : CareerRelation{{1, 0, 0}};
  }
}

void career_attribute_slots_init(AttributeSlot* slots, const uint16_t* level_counts, uint32_t rider) {
  if (!slots || !level_counts) return;
  // TRICK_PAIRS has ten rows, so a larger rider number uses the last one.
  uint32_t g = rider > 9 ? 9 : rider;
  for (uint32_t i = 0; i < CAREER_TRICK_SLOTS; ++i) {
    if (i == 0) {
      slots[0] = {slots[0].a, slots[0].b, 0, 0};
    } else {
      slots[i] = {0, 0, 0, 0};
    }
  }
  for (uint32_t k = 0; k < 6; ++k) {
    slots[TRICK_SLOTS[k]].a = TRICK_PAIRS[g][k][0];
    slots[TRICK_SLOTS[k]].b = TRICK_PAIRS[g][k][1];
  }
  for (uint32_t i = 0; i < CAREER_TRICK_SLOTS; ++i) {
    uint32_t v = level_counts[i];
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for large counts; the
    // test on b below serves the same end.
    uint32_t m = v >= 32 ? 0xFFFFFFFFu : (1u << v) - 1;
    uint32_t full = m & ~3u;
    uint32_t b = slots[i].b;
    // Rider 0 has b = 7 in slot 4, which has 11 levels: all levels give 0x7FF, without levels 0
    // and 1 0x7FC, and without level 7 the mask is 0x77C. The result is stored in 16 bits.
    uint32_t mask = b < 32 ? full & ~(1u << b) : full;
    slots[i].full_mask = (uint16_t)full;
    slots[i].mask = (uint16_t)mask;
  }
}

int character_database_parse(ProfileState* profile, const uint8_t* data, uint64_t size) {
  return profile ? character_records_parse(profile->riders, data, size) : 0;
}

const char* profile_get_rider_name(const ProfileState* profile, uint32_t rider, int32_t character) {
  if (!profile) return nullptr;
  // A stock character takes precedence over the rider, so 12 gives "Celeste" whatever the rider
  // is. The string belongs to the profile and must not outlive it.
  if (character >= (int32_t)PROFILE_STOCK_FIRST && character <= (int32_t)PROFILE_STOCK_LAST)
    return profile->stock_names[character - PROFILE_STOCK_FIRST];
  return rider < RIDER_COUNT ? profile->riders[rider].name : nullptr;
}

const char* profile_get_player_display_name(const ProfileState* profile, uint32_t position) {
  if (!profile || position >= PROFILE_POSITIONS) return nullptr;
  // The cast turns a negative order entry into a large number, which the next test rejects.
  uint32_t index = (uint32_t)profile->player_order[position];
  if (index >= PROFILE_PLAYERS) return nullptr;
  const PlayerRecord& r = profile->players[index];
  // The option decides when it names a stock character. After reset_players it is 0, so the name
  // comes from rider 4, the default character.
  if (r.option >= (int32_t)PROFILE_STOCK_FIRST && r.option <= (int32_t)PROFILE_STOCK_LAST)
    return profile->stock_names[r.option - PROFILE_STOCK_FIRST];
  if (r.character < 0 || r.character >= (int32_t)RIDER_COUNT) return nullptr;
  return profile->riders[r.character].name;
}

int profile_get_player_kind(const ProfileState* profile, uint32_t position, int32_t* out) {
  if (!profile || !out || position >= PROFILE_POSITIONS) return 0;
  uint32_t index = (uint32_t)profile->player_order[position];
  if (index >= PROFILE_PLAYERS) return 0;
  const PlayerRecord& r = profile->players[index];
  *out = r.port == -1 ? 2 : (int32_t)(r.flags & PLAYER_FLAG_LOCAL_INDEX);
  return 1;
}

int profile_find_player_by_kind(const ProfileState* profile, int32_t kind, int32_t* out) {
  if (!profile || !out) return 0;
  // Searches the first six positions and gives the lowest match. No match is still a success with
  // -1; 0 means bad arguments or an invalid order entry.
  for (int32_t p = 0; p < (int32_t)PROFILE_PLAYERS; ++p) {
    uint32_t index = (uint32_t)profile->player_order[p];
    if (index >= PROFILE_PLAYERS) return 0;
    if ((int32_t)(profile->players[index].flags & PLAYER_FLAG_LOCAL_INDEX) == kind) {
      *out = p;
      return 1;
    }
  }
  *out = -1;
  return 1;
}

EventParams* profile_event_params_get(ProfileState* profile, uint32_t n) {
  return profile && n < PROFILE_EVENT_PARAMS ? &profile->event_params[n] : nullptr;
}

// Maps course and kind onto 26 records without overlap. Kinds 6 to 11 use records 0 to 5 on any
// course. Courses 14 to 16 have two records each, for kinds 4 and 5, in 6 to 11; the other courses
// have one each, from 12 up. Course 15 with kind 5 gives 6 + 2 + 1 = 9, and course 12 with kind 2
// gives 24. A kind that does not fit its course gives null.
EventResult* career_find_event_record(CareerBlock* block, uint32_t course, uint32_t kind) {
  if (!block || course >= PROFILE_COURSES) return nullptr;
  int32_t n = -1;
  if (kind >= 6 && kind <= 11) {
    n = (int32_t)kind - 6;
  } else if (course <= 4) {
    n = kind == 0 ? 12 + (int32_t)course : -1;
  } else if (course <= 7) {
    n = kind == 1 ? 17 + (int32_t)course - 5 : -1;
  } else if (course <= 10) {
    n = kind == 3 ? 20 + (int32_t)course - 8 : -1;
  } else if (course <= 13) {
    n = kind == 2 ? 23 + (int32_t)course - 11 : -1;
  } else if (kind == 4 || kind == 5) {
    n = 6 + 2 * ((int32_t)course - 14) + ((int32_t)kind - 4);
  }
  return n < 0 ? nullptr : &block->event_results[n];
}

bool career_event_score_set(CareerBlock* block, uint32_t course, uint32_t kind, int32_t score) {
  EventResult* r = career_find_event_record(block, course, kind);
  if (!r || score == 0) return false;
  // For kinds 0, 4, 6, 7 and 8 the lower score wins. With a best of 900 in kind 0, 850 is stored
  // and 950 refused; an equal score is refused in either direction.
  bool higher_wins = kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind > 8;
  if (r->best_score != 0 && (higher_wins ? score <= r->best_score : score >= r->best_score)) return false;
  r->best_score = score;
  return true;
}

int career_event_place_record(const ProfileState* profile, CareerBlock* block, uint32_t course, uint32_t kind,
                              int32_t place) {
  // Places are stored in a signed byte; -1 means none.
  if (!profile || !block || place < 0 || place > 127 || course >= PROFILE_COURSES) return 0;
  EventResult* r = career_find_event_record(block, course, kind);
  if (!r) return 0;
  // Playing and a place in the top two count even when the place is no improvement, so a result of
  // 0 does not mean that nothing changed. The counter stops at 65535 instead of wrapping.
  r->played = 1;
  if (place <= 1 && r->top_two != 0xFFFF) r->top_two++;
  if (r->best_place != -1 && r->best_place <= place) return 0;
  if (kind <= 3 && r->best_place == -1) {
    uint32_t peak = (uint32_t)profile->peak_of_slot[course];
    if (peak >= PROFILE_PEAKS) return 0;
    // Reached while best_place is still -1, so each record counts once in its peak; storing the
    // place earlier would break this. Course 9 lies on peak 1, and with kind 3 it raises
    // first_results[3].
    block->first_results[peak * 2 + (kind != 0)]++;
  }
  r->best_place = (int8_t)place;
  return 1;
}

void career_mark_set(CareerBlock* block, uint32_t n, int on) {
  if (!block) return;
  // The remainder keeps the shift below 32; slot 21 is bit 0x200000.
  uint32_t bit = 1u << (n % 32);
  block->mark_word = on ? block->mark_word | bit : block->mark_word & ~bit;
}

int career_peak_marks_any(const CareerBlock* block, uint32_t peak) {
  return block && peak < PROFILE_PEAKS && (block->mark_word & PEAK_MASKS[peak]) ? 1 : 0;
}

int career_count_marks(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t peak, uint32_t* out) {
  if (!rider_ok(profile, mode, rider) || !out) return 0;
  const CareerBlock& b = profile->careers[mode][rider];
  uint32_t sum = 0;
  for (uint32_t s = 0; s < PROFILE_GOAL_SLOTS; ++s) {
    if (profile->peak_of_slot[s] != (int32_t)peak) continue;
    // Counts the mask bits themselves, not the stored count. A peak that no slot has still
    // succeeds, with a sum of 0.
    sum += (uint32_t)popcount(((uint64_t)b.goal_rows[s].mask[1] << 32) | b.goal_rows[s].mask[0]);
  }
  *out = sum;
  return 1;
}

int career_count_unlocks(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t* out) {
  if (!rider_ok(profile, mode, rider) || !out) return 0;
  const uint8_t* c = profile->careers[mode][rider].unlocks.characters;
  *out = (uint32_t)popcount((c[0] | (c[1] << 8) | (c[2] << 16)) & 0xFFFFF);
  return 1;
}

int goal_row_set_bit(GoalRow* row, uint32_t bit) {
  if (!row || bit > 63) return 0;
  row->mask[bit / 32] |= 1u << (bit % 32);
  // The count is taken from the mask again instead of being raised, so setting the same bit twice
  // does not count twice. Bit 37 is bit 5 of the second word.
  row->count = (uint8_t)popcount(((uint64_t)row->mask[1] << 32) | row->mask[0]);
  return 1;
}
