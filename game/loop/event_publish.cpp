/*
 * Turns a finished run or event into career progress: records, top-five tables, event scores and
 * places, points, unlocks and award notices. run_result_record takes a run's statistics and value,
 * calls career_records_publish before and after the top-five insertion, then stores the event
 * score. event_result_publish turns a place and score into an award number, queues the notices
 * that fit, and passes the number to rank_award_apply, which pays points, unlocks rewards and
 * stores the place. Both paths find the player by way of the profile's player order, whose tail
 * also holds the current selection. A step that fails ends the call with its code, and changes
 * made by earlier steps stay.
 */
#include "game/loop/event_publish.h"

#include <stdio.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// The profile's player order holds the selection after its result slots: the course word,
// then the four selection bytes in one word.
enum : uint32_t { SELECTION_COURSE_WORD = 17, SELECTION_BYTES_WORD = 18 };
static_assert((uint32_t)SELECTION_BYTES_WORD < (uint32_t)PROFILE_POSITIONS, "the selection ends inside the player order");

// The selection starts zeroed, so a null profile would give an all-zero selection; callers check
// the profile first.
EventSelection selection_of(const ProfileState* profile) {
  EventSelection s{};
  event_selection_save(&s, profile);
  return s;
}

bool numbered(uint32_t event) { return event >= EVENT_FIRST_NUMBERED && event <= EVENT_LAST_NUMBERED; }

// The career event records of the numbered events are kept by event alone, whatever their
// course.
uint32_t event_record_course(uint32_t course, uint32_t event) { return numbered(event) ? 0 : course; }

// The career's own rider of a course class: the character the course is built around.
int32_t course_rider(const EventTables* tables, uint32_t course) {
  // Null tables or a course outside the table count as class 0, which gives rider 3.
  uint32_t cls = tables && course < EVENT_COURSES ? tables->course_class[course] : 0;
  return cls == 2 ? 8 : cls == 1 ? 7 : 3;
}

// The player in slot: its kind (0..2), record and character.
struct SlotPlayer {
  int32_t kind;
  int32_t record;
  int32_t character;
};

// Follows slot to player_order to players[record]. The character is handed out unchecked, so
// callers must test its range before indexing careers with it. A failed kind lookup counts as kind
// 2.
int slot_player(const ProfileState* profile, uint32_t slot, SlotPlayer* out) {
  *out = SlotPlayer{2, -1, -1};
  if (slot >= PLAYER_SLOTS) {
    zarn_log("result refused: player slot %u", slot);
    return ZARN_EINVAL;
  }
  int32_t kind = 2;
  if (!profile_get_player_kind(profile, slot, &kind)) kind = 2;
  out->kind = kind;
  int32_t record = profile->player_order[slot];
  // The order entry is used as an index into players, so a negative or too large one must stop
  // here.
  if (record < 0 || record >= (int32_t)RESULT_SLOTS) {
    zarn_log("result refused: slot %u holds result slot %d", slot, record);
    return ZARN_EINVAL;
  }
  out->record = record;
  out->character = profile->players[record].character;
  return ZARN_OK;
}

// Medal categories of records 1..8 (-1: none) and where each reads the statistics.
struct RecordRule {
  // Byte offset into RunStats, read as a float when is_float is set and as a 32-bit integer
  // otherwise.
  uint32_t offset;
  int is_float;
  int32_t category;
};
// Entry i feeds record i + 1: the sixth entry reads the float at byte 148 into record 6 and raises
// category 1. Reordering the entries would move values between records.
const RecordRule kRecordRules[8] = {{40, 0, 3},  {24, 0, -1}, {28, 0, 5},  {32, 0, 4},
                                    {92, 0, 7},  {148, 1, 1}, {144, 1, 0}, {136, 1, 2}};

// A tie also takes over the course id, so the record names the latest course that reached it. Both
// accessor results are dereferenced unchecked, so record must be one that has a course word; the
// last record has none.
void record_raise(CareerBlock* block, uint32_t record, int32_t value, int32_t course_id) {
  if (value >= *career_record(block, record)) {
    *career_record(block, record) = value;
    *career_record_course(block, record) = course_id;
  }
}

// Returns rc so that a caller can report and leave in one statement. The number is a constant
// chosen at each call, and 104 marks two different steps of event_result_publish.
int fail_line(const char* record, int line, int rc) {
  fprintf(stderr, "%s line=%d error=%d\n", record, line, rc);
  return rc;
}

// Folds two outcomes into one code: a failed query returns its own error, an absent section
// returns ZARN_ENODATA. Callers can then treat both as a stop.
int section(CareerContext* c, uint32_t n) {
  int32_t present = 0;
  int rc = c->ops->has_section(c, n, &present);
  if (rc) return rc;
  return present ? ZARN_OK : ZARN_ENODATA;
}

// A null game_type counts as not quiet. The notice choosers test this before taking a milestone,
// so a quiet game leaves the bits free for later.
bool game_type_quiet(const CareerContext* c) {
  return c->game_type && *c->game_type >= 1 && *c->game_type <= 9;
}

// The milestone bits of a career block: which notices were already queued.
uint32_t* milestones(CareerBlock* block) { return &block->progress_more[2]; }
// Tests and sets in one step, returning true only the first time a bit is taken. Bit 21, the
// highest used here, lies in word 0 under mask 1 << 21.
bool milestone_take(CareerBlock* block, uint32_t bit) {
  uint32_t* words = milestones(block);
  uint32_t mask = 1u << (bit % 32);
  if (words[bit / 32] & mask) return false;
  words[bit / 32] |= mask;
  return true;
}
// The ranges in use are 0..5, 8..13 and 16..21. A new milestone must stay clear of them, or one
// notice would silence another.
enum : uint32_t {
  MILESTONE_RECORDED = 0,  // 6 bits: (course 14..16, kind 4/5)
  MILESTONE_RANKING = 8,   // 6 bits: (row, place)
  MILESTONE_PROGRESS = 16,  // 6 bits: (row, level)
};

int notice(CareerContext* c, CareerBlock* block, uint32_t id) {
  return c->ops->award_notice_add(block, c->random, c->ui, id);
}

// Rows are group * 2 + reserved. Column j % 8 is the character that notice j of the row's sixteen
// belongs to, which lets award_notices_course leave out the player's own.
const uint8_t kCourseCharacters[6][8] = {
    {4, 9, 8, 7, 0, 1, 6, 2}, {2, 6, 1, 0, 7, 8, 9, 4}, {2, 6, 5, 1, 3, 0, 8, 9},
    {2, 6, 5, 1, 3, 0, 8, 9}, {2, 5, 1, 3, 0, 7, 9, 4}, {2, 5, 1, 3, 0, 7, 9, 4},
};

}  // namespace

// ---- statistics and selection ----

int32_t run_stats_i32(const RunStats* stats, uint32_t offset) {
  // A null block or an offset past the end reads as 0. memcpy avoids alignment and aliasing
  // trouble when reading a typed value at a byte offset.
  int32_t v = 0;
  if (stats && offset + 4 <= RUN_STATS_SIZE) memcpy(&v, (const uint8_t*)stats + offset, 4);
  return v;
}

float run_stats_f32(const RunStats* stats, uint32_t offset) {
  float v = 0.0f;
  if (stats && offset + 4 <= RUN_STATS_SIZE) memcpy(&v, (const uint8_t*)stats + offset, 4);
  return v;
}

int event_selection_save(EventSelection* selection, const ProfileState* profile) {
  if (!selection || !profile) return ZARN_EINVAL;
  memcpy(selection->slots, profile->player_order, sizeof selection->slots);
  selection->course = profile->player_order[SELECTION_COURSE_WORD];
  // The four bytes are packed lowest first: 0x05020104 gives mode 4, no_results 1, event_kind 2
  // and option 5.
  uint32_t word = (uint32_t)profile->player_order[SELECTION_BYTES_WORD];
  selection->mode = (uint8_t)word;
  selection->no_results = (uint8_t)(word >> 8);
  selection->event_kind = (uint8_t)(word >> 16);
  selection->option = (uint8_t)(word >> 24);
  return ZARN_OK;
}

int event_selection_load(const EventSelection* selection, ProfileState* profile) {
  if (!selection || !profile) return ZARN_EINVAL;
  memcpy(profile->player_order, selection->slots, sizeof selection->slots);
  profile->player_order[SELECTION_COURSE_WORD] = selection->course;
  // no_results is not restored: the byte already in the profile survives. With 0x05020104 stored,
  // loading mode 6, kind 0 and option 0 gives 0x00000106.
  uint32_t kept = (uint32_t)profile->player_order[SELECTION_BYTES_WORD] & 0x0000FF00u;
  // The casts to unsigned matter for option: shifting a promoted int left by 24 would run into the
  // sign bit from 128 up.
  profile->player_order[SELECTION_BYTES_WORD] =
      (int32_t)(kept | selection->mode | (uint32_t)selection->event_kind << 16 | (uint32_t)selection->option << 24);
  return ZARN_OK;
}

// ---- career records ----

int32_t* career_record(CareerBlock* block, uint32_t record) {
  // Records are pairs of value and course id, so record 9 has its value at index 16 and its course
  // at 17. The last record is a lone value at index 20. A null block or a record outside
  // 1..CAREER_RECORDS gives null.
  if (!block || record < 1 || record > CAREER_RECORDS) return nullptr;
  if (record == CAREER_RECORDS) return (int32_t*)&block->progress_values[20];
  return (int32_t*)&block->progress_values[(record - 1) * 2];
}

// Stops one short of career_record, because the last record keeps no course.
int32_t* career_record_course(CareerBlock* block, uint32_t record) {
  if (!block || record < 1 || record >= CAREER_RECORDS) return nullptr;
  return (int32_t*)&block->progress_values[(record - 1) * 2 + 1];
}

// Levels start at word 0 of progress_more and the milestone bits at word 2, so the levels have to
// fit in the first two words.
uint32_t* career_award_levels(CareerBlock* block) { return block ? &block->progress_more[0] : nullptr; }

// Each input is optional: null stats, a score of 0 or a time of 0 skips its part. That lets
// run_result_record publish the statistics in one call and the score or time in another.
int career_records_publish(ProfileState* profile, const uint32_t course_ids[EVENT_COURSES], uint32_t slot,
                           const RunStats* stats, int32_t score, int32_t time) {
  if (!profile || !course_ids) return ZARN_EINVAL;
  SlotPlayer p;
  int rc = slot_player(profile, slot, &p);
  if (rc) return rc;
  EventSelection sel = selection_of(profile);
  // Tested before the character and course ranges, so a selection without results returns ZARN_OK
  // even when those are out of range.
  if (sel.no_results || p.kind < 0 || p.kind > 2) return ZARN_OK;
  if (p.character < 0 || p.character >= (int32_t)RIDER_COUNT || sel.course < 0 ||
      sel.course >= (int32_t)EVENT_COURSES) {
    zarn_log("career records refused: character=%d course=%d", p.character, sel.course);
    return ZARN_ERANGE;
  }
  int32_t course_id = (int32_t)course_ids[sel.course];
  if (course_id == 22) course_id = 0;
  CareerBlock* block = &profile->careers[p.kind][p.character];
  uint32_t* levels = career_award_levels(block);
  if (stats && sel.event_kind != 12) {
    for (uint32_t i = 0; i < 8; ++i) {
      const RecordRule& rule = kRecordRules[i];
      // Float statistics are brought to a 32-bit integer here, so both sorts share one comparison
      // and one record format.
      int32_t value = rule.is_float ? x87_low32(x87_to_int(x87_round_f32(run_stats_f32(stats, rule.offset))))
                                    : run_stats_i32(stats, rule.offset);
      record_raise(block, i + 1, value, course_id);
      if (rule.category >= 0) award_level_raise(levels, (uint32_t)rule.category, value);
    }
    // Record 11 follows the same statistic as record 5 (byte 92), but changes only on a strictly
    // higher value and stores no course.
    int32_t* best = career_record(block, 11);
    int32_t v = run_stats_i32(stats, 92);
    if (v > *best) *best = v;
  }
  if (time > 0 && sel.event_kind == 0) {
    int32_t* best = career_record(block, 9);
    // A stored 0 means no time yet, and without that test no first time could be entered, since 0
    // would beat it. Lower is better, and an equal time still updates the course.
    if (*best == 0 || time <= *best) {
      *best = time;
      *career_record_course(block, 9) = course_id;
    }
  }
  if (score > 0 && ((sel.event_kind >= 1 && sel.event_kind <= 3) || sel.mode == 6)) {
    record_raise(block, 10, score, course_id);
    // The level takes hundreds, rounded down: a score of 12345 raises category 6 with 123, while
    // record 10 keeps the full score.
    award_level_raise(levels, 6, score / 100);
  }
  return ZARN_OK;
}

// ---- run results ----

int run_result_record(GameDataService* data, ProfileState* profile, HighScoreTables* tables,
                      const uint8_t slot_table[EVENT_SLOT_ROWS][4], const uint32_t course_ids[EVENT_COURSES],
                      RunResultSession* session, const RunResultNames* names, LocTextSet* texts, uint32_t slot,
                      const RunStats* stats, int32_t value) {
  // names, texts and stats may be null. Only players of kind 0 or 1 are recorded; other kinds
  // return ZARN_OK with nothing changed.
  if (!profile || !tables || !slot_table || !course_ids || !session) return ZARN_EINVAL;
  if (slot >= PLAYER_SLOTS) return ZARN_EINVAL;
  int32_t kind = 2;
  if (!profile_get_player_kind(profile, slot, &kind) || (kind != 0 && kind != 1)) return ZARN_OK;
  int32_t record = profile->player_order[slot];
  if (record < 0 || record >= (int32_t)RESULT_SLOTS) {
    zarn_log("run result refused: slot %u holds result slot %d", slot, record);
    return ZARN_ERANGE;
  }
  const PlayerRecord& player = profile->players[record];
  // Check the name before anything is recorded, so that a refused run changes nothing.
  char name[HIGH_SCORE_NAME + 1] = {};
  // The name field may be full with no terminator; the extra zero byte of the buffer ends it.
  memcpy(name, player.name, HIGH_SCORE_NAME);
  if (!name[0] && names && names->name_get) {
    const char* fetched = nullptr;
    int rc = names->name_get(names->context, data, texts, (uint32_t)record, &fetched);
    if (rc) return rc;
    if (fetched) {
      // Looking one byte past the limit tells a name that just fits from one that is too long,
      // without reading an unbounded string.
      if (strnlen(fetched, HIGH_SCORE_NAME + 1) > HIGH_SCORE_NAME) {
        zarn_log("run result refused: name longer than %u bytes", (unsigned)HIGH_SCORE_NAME);
        return ZARN_ERANGE;
      }
      memcpy(name, fetched, strnlen(fetched, HIGH_SCORE_NAME));
    }
  }
  EventSelection sel = selection_of(profile);
  if (sel.course < 0 || sel.course >= (int32_t)EVENT_COURSES) return ZARN_ERANGE;
  if (stats) session->stats[kind] = *stats;
  // Cleared first, so a run that reaches no table leaves -1 and not the place of an earlier run.
  session->place[kind] = -1;
  // Statistics only: score and time are 0 here, and the later call passes null stats, so nothing
  // is published twice.
  int rc = career_records_publish(profile, course_ids, slot, stats, 0, 0);
  if (rc) return rc;
  int timed = sel.event_kind == 0 || sel.event_kind == 5;
  // Any of the low five option bits keeps the run out of the top-five tables; the career records
  // and event score are still handled.
  if ((sel.option & 0x1Fu) == 0) {
    int32_t table = -1;
    rc = high_score_table_index(slot_table, (uint32_t)sel.course, sel.event_kind, sel.event_kind, &table);
    if (rc == ZARN_ERANGE) rc = ZARN_OK;  // a course without top-five tables
    if (rc) return rc;
    if (table >= 0) {
      // The insertion works on a typed copy, and the saved table is overwritten only once it has
      // succeeded.
      TopFiveEntry entries[HIGH_SCORE_ENTRIES];
      static_assert(sizeof entries == sizeof tables[kind].tables[table], "top-five entries keep the saved layout");
      memcpy(entries, tables[kind].tables[table], sizeof entries);
      int32_t place = -1;
      rc = high_score_insert(entries, timed, timed ? high_score_time_value(value) : value, player.character, name,
                             &place);
      if (rc) return rc;
      memcpy(tables[kind].tables[table], entries, sizeof entries);
      session->place[kind] = place;
      if (place >= 0) session->place[1 - kind] = high_score_place_after(session->place[1 - kind], place);
    }
  }
  rc = career_records_publish(profile, course_ids, slot, nullptr, timed ? 0 : value, timed ? value : 0);
  if (rc) return rc;
  // The character is tested again because career_records_publish returns ZARN_OK before its own
  // range test when no_results is set. An unchecked value would index outside careers.
  if (sel.mode != 4 && player.character >= 0 && player.character < (int8_t)RIDER_COUNT)
    career_event_score_set(&profile->careers[kind][player.character],
                           event_record_course((uint32_t)sel.course, sel.event_kind), sel.event_kind, value);
  return ZARN_OK;
}

// ---- targets and points ----

int32_t event_target_get(const EventTables* tables, uint32_t course, uint32_t event_kind) {
  // Returns -1 where the event has no target. Courses 0..13 have one table value, used as it
  // stands for kind 0 and times 100 for other kinds.
  if (!tables || course > 16 || numbered(event_kind)) return -1;
  if (course >= 14) {
    // Courses 14..16 have two targets each, the second three entries further on: course 15 reads
    // entry 15 for kind 4 and entry 18 for kind 5.
    if (event_kind == 4) return (int32_t)tables->course_targets[course];
    if (event_kind == 5) return (int32_t)tables->course_targets[course + 3] * 100;
    return -1;
  }
  int32_t v = (int32_t)tables->course_targets[course];
  return event_kind == 0 ? v : v * 100;
}

int event_points_get(const EventTables* tables, uint32_t course, uint32_t event_kind, uint32_t d, int32_t* out) {
  // Cleared before the checks, so a refused lookup leaves 0 points.
  if (out) *out = 0;
  if (!tables || !out) return ZARN_EINVAL;
  // Numbered events keep their rows after the courses'.
  uint32_t row = numbered(event_kind) ? 17 + event_kind - EVENT_FIRST_NUMBERED : course;
  // The row test covers both origins: the first numbered event lands on row 17, and a plain course
  // uses its own number. The table holds hundreds, so an entry of 5 pays 500.
  if (row >= EVENT_COURSES || d > 3) return ZARN_ERANGE;
  *out = (int32_t)tables->points[row][d] * 100;
  return ZARN_OK;
}

// ---- notice choosers ----

int award_notices_milestone(CareerContext* c, CareerBlock* block, uint32_t event_kind, uint32_t course,
                            int reserved) {
  if (!c || !c->ops || !block) return ZARN_EINVAL;
  if (game_type_quiet(c) || (event_kind != 4 && event_kind != 5) || course < 14 || course > 16) return ZARN_OK;
  uint32_t p = course - 14;
  // The two groups of four of that course: kind 4 then kind 5.
  int rc = award_notice_withdraw(block, 22 + p);
  // Both groups are withdrawn whichever kind was played, before the new notice is queued.
  if (!rc) rc = award_notice_withdraw(block, 25 + p);
  if (rc) return rc;
  uint32_t first = milestone_take(block, MILESTONE_RECORDED + p * 2 + (event_kind - 4)) ? 1 : 0;
  // Each course and kind owns four consecutive ids, split by reserved and by first time. Course 15
  // with kind 4 gives 60 - 12 + 71 = 119, or 120 the first time, and 121 or 122 when reserved;
  // kind 5 gives 131 to 134. Altogether the ids run from 115 to 138.
  uint32_t id = course * 4 - (event_kind == 4 ? 12 : 0) + first + (reserved ? 73 : 71);
  return notice(c, block, id);
}

int award_notices_ranking(CareerContext* c, CareerBlock* block, uint32_t row, uint32_t place) {
  if (!c || !c->ops || !block || row > 1 || place > 2) return ZARN_EINVAL;
  if (game_type_quiet(c)) return ZARN_OK;
  // A place reached also reaches every worse one.
  for (uint32_t p = place; p < 3; ++p) {
    // Places announced earlier are passed over. Reaching place 0 in row 1 with only place 2 taken
    // queues 240 and 241 and skips 242.
    if (!milestone_take(block, MILESTONE_RANKING + row * 3 + p)) continue;
    int rc = notice(c, block, 237 + row * 3 + p);
    if (rc) return rc;
  }
  return ZARN_OK;
}

int award_notices_progress(CareerContext* c, CareerBlock* block, const EventTables* tables, CareerBlock* events,
                           uint32_t course, int reserved) {
  // block receives the notices and holds their milestones, while events is searched for the stored
  // results; the two may be different blocks.
  if (!c || !c->ops || !block || !tables || !events) return ZARN_EINVAL;
  if (game_type_quiet(c) || course >= EVENT_SLOT_ROWS) return ZARN_OK;
  for (uint32_t row = 0; row < 2; ++row) {
    const EventResult* r = career_find_event_record(events, course, tables->slot_table[course][row * 2]);
    if (!r || r->best_place == 0) continue;  // no such event, or already won
    // Queues at most one notice per row and call: the first level not yet taken, then break. Three
    // calls use up levels 0, 1 and 2, and later ones add nothing for that row.
    for (uint32_t level = 0; level < 3; ++level) {
      uint32_t bit = MILESTONE_PROGRESS + row * 3 + level;
      if (milestones(block)[bit / 32] & (1u << (bit % 32))) continue;
      milestone_take(block, bit);
      // Each level has six ids, three of them for reserved, and row 1 starts at 18. Row 1, level
      // 2, reserved, with a draw of 1 gives 12 + 3 + 1 + 18 = 34.
      uint32_t id = level * 6 + (reserved ? 3 : 0) + c->ops->random_next(c->random) % 3 + 18 * row;
      int rc = notice(c, block, id);
      if (rc) return rc;
      break;
    }
  }
  return ZARN_OK;
}

int award_notices_course(CareerContext* c, CareerBlock* block, uint32_t group, int reserved, int32_t character) {
  if (!c || !c->ops || !block || group > 2) return ZARN_EINVAL;
  if (game_type_quiet(c)) return ZARN_OK;
  // Each pair of group and reserved owns sixteen ids from 139 up: group 1 with reserved starts at
  // 3 * 16 + 139 = 187 and ends at 202.
  uint32_t base = (2 * group + (reserved ? 1 : 0)) * 16 + 0x8B;
  const uint8_t* chars = kCourseCharacters[group * 2 + (reserved ? 1 : 0)];
  uint32_t candidates[16];
  uint32_t n = 0;
  for (uint32_t j = 0; j < 16; ++j) {
    // The eight characters repeat, so a player's character in column 2 rules out notices 2 and 10.
    if (chars[j % 8] == character) continue;
    bool queued = false;
    // The second bound keeps the scan inside the array even if the stored count is larger.
    for (uint32_t q = 0; q < block->award_notice_count && q < CAREER_AWARD_NOTICES; ++q)
      queued = queued || block->award_notices[q].id == base + j;
    if (!queued) candidates[n++] = base + j;
  }
  // Every candidate queued or the player's own: nothing to add, and no value drawn.
  if (n == 0) return ZARN_OK;
  return notice(c, block, candidates[c->ops->random_next(c->random) % n]);
}

// ---- event result and rank award ----

int event_result_publish(CareerContext* c, EventMode* mode, const EventSelection* sel, EventAwardResult* io,
                         uint32_t slot, int32_t place, int32_t score) {
  // Works out the award number and queues notices, then leaves points, unlocks and the stored
  // place to rank_award_apply. Players of kind 2 return ZARN_OK with io untouched.
  if (!c || !c->ops || !c->profile || !mode || !sel || !io) return ZARN_EINVAL;
  SlotPlayer p;
  int rc = slot_player(c->profile, slot, &p);
  if (rc) return rc;
  if (p.kind != 0 && p.kind != 1) return ZARN_OK;
  if (p.character < 0 || p.character >= (int32_t)RIDER_COUNT || sel->course < 0 ||
      sel->course >= (int32_t)EVENT_COURSES)
    return ZARN_ERANGE;
  io->place = place;
  rc = section(c, 0);
  if (rc) return fail_line("RESULT_PUBLISH_FAILURE", 97, rc);
  uint32_t kind = sel->event_kind, course = (uint32_t)sel->course;
  // The award number: -1 for none, 0 for a target met, 1 to 3 for first to third place. Kinds 4
  // and 5 reward first place only.
  int32_t d = -1;
  if (kind == 4 || kind == 5) {
    d = place == 0 ? 1 : -1;
  } else if (place >= 0 && place <= 2) {
    d = place + 1;
  }
  // Holds back the notices and the target award; a place award already in d still goes on to
  // rank_award_apply.
  bool blocked = sel->no_results != 0;
  if (!blocked) {
    CareerBlock* block = nullptr;
    rc = c->ops->current_block(c, &block);
    if (!rc) {
      // True when the player rides as the course's own rider, which picks a separate set of notice
      // ids.
      int reserved = p.character == course_rider(&mode->events, course);
      rc = award_notices_milestone(c, block, kind, course, reserved);
      if (rc) return fail_line("RESULT_PUBLISH_FAILURE", 104, rc);
      if (d != -1) {
        rc = award_notices_ranking(c, block, (uint32_t)p.kind, (uint32_t)(d - 1));
        if (rc) return fail_line("RESULT_PUBLISH_FAILURE", 107, rc);
        if (kind != 4 && kind != 5) {
          // Has to run before rank_award_apply stores the new place: events with best place 0 are
          // skipped, so a first win would otherwise lose its progress notice.
          rc = award_notices_progress(c, block, &mode->events, &c->profile->careers[p.kind][p.character], course,
                                      reserved);
          if (rc) return fail_line("RESULT_PUBLISH_FAILURE", 108, rc);
        }
      }
    } else {
      return fail_line("RESULT_PUBLISH_FAILURE", 104, rc);
    }
  }
  rc = section(c, 13);
  if (rc) return fail_line("RESULT_PUBLISH_FAILURE", 110, rc);
  if (!blocked && sel->mode != 4) {
    int32_t target = event_target_get(&mode->events, course, kind);
    if (target >= 0) {
      bool timed = kind == 0 || kind == 4;
      // A target met replaces the place award, even when there was none. For kind 0, a target of
      // 90 is met by a score of 5400 or less; the 64-bit product cannot overflow.
      if (timed ? (int64_t)score <= (int64_t)target * 60 : score >= target) d = 0;
    }
  }
  return rank_award_apply(c, mode, io, (uint32_t)p.kind, (uint32_t)p.character, course, kind, d);
}

int rank_award_apply(CareerContext* c, EventMode* mode, EventAwardResult* io, uint32_t kind, uint32_t character,
                     uint32_t course, uint32_t event, int32_t d) {
  // d must be in -1..3, as built by event_result_publish. With -1, no points, unlock or place are
  // given, but io and the marker record are still written.
  if (!c || !c->ops || !c->profile || !mode || !io) return ZARN_EINVAL;
  if (kind > 2 || character >= RIDER_COUNT || course >= EVENT_COURSES || d < -1 || d > 3) {
    zarn_log("rank award refused: kind=%u character=%u course=%u award=%d", kind, character, course, d);
    return ZARN_ERANGE;
  }
  const EventModeServices* s = mode->services ? mode->services : event_mode_services_default();
  const EventTables* t = &mode->events;
  int rc = section(c, 11);
  if (rc) return fail_line("RANK_AWARD_FAILURE", 35, rc);
  CareerBlock* block = &c->profile->careers[kind][character];
  uint32_t record_course = event_record_course(course, event);
  // A missing event record stops the call before io or the career changes.
  EventResult* record = career_find_event_record(block, record_course, event);
  if (!record) {
    fprintf(stderr, "RANK_AWARD_SCORE_MISSING profile=%u character=%u course=%u event=%u\n", kind, character, course,
            event);
    return ZARN_ENODATA;
  }
  // Read before the new place is stored, since points, unlocks and course notices all depend on
  // the event not having been won earlier.
  bool won_before = record->best_place == 0;
  // The event's place in the course-unlock table; numbered events match by event alone.
  int32_t unlock = -1;
  // The first match ends both loops. Row 2, column 1 becomes 9, which is split back into row and
  // column further down; -1 means the event unlocks nothing.
  for (uint32_t row = 0; row < 3 && unlock < 0; ++row)
    for (uint32_t col = 0; col < 4 && unlock < 0; ++col)
      if (t->unlocks[row][col][0] == event && (numbered(event) || t->unlocks[row][col][1] == course))
        unlock = (int32_t)(row * 4 + col);
  // Brings the event into the groups 0..2 that award_notices_course accepts: numbered event 8
  // gives 2 and 9 gives 0, while other events take their course's group modulo 3.
  uint32_t group = numbered(event) ? (event <= 8 ? event - 6 : event - 9) : t->course_group[course] % 3;
  io->award = d;
  io->points = 0;
  io->unlocked = 0;
  // Awards 0 and 1 are both stored as place 0, so meeting the target counts as a win from then on;
  // awards 2 and 3 store places 1 and 2.
  if (d >= 0) {
    int32_t points = 0;
    // Points are paid for each award until the event is won. A repeated second place pays again,
    // and a win closes it.
    if (!won_before) {
      rc = event_points_get(t, course, event, (uint32_t)d, &points);
      if (rc) return fail_line("RANK_AWARD_FAILURE", 43, rc);
      rc = career_add_points(c, kind, character, points);
      if (rc) return fail_line("RANK_AWARD_FAILURE", 46, rc);
      io->points = points;
    }
    if (d <= 1 && !won_before && unlock >= 0) {
      uint32_t row = (uint32_t)unlock / 4, col = (uint32_t)unlock % 4;
      if (numbered(event)) {
        // The numbered events' awards are random rewards of the character (award indices
        // 17 and on): none left, none given.
        static const uint32_t kRewardKinds[4] = {3, 4, 5, 7};
        rc = career_unlock_random(c, block, 17 + (uint32_t)unlock, kRewardKinds[col], 1);
        if (rc) return fail_line("RANK_AWARD_FAILURE", 47, rc);
      } else {
        rc = career_unlock_award(c, kind, character, row, col);
        if (rc) return fail_line("RANK_AWARD_FAILURE", 50, rc);
      }
      io->unlocked = 1;
    }
    if (d <= 1 && !won_before) {
      CareerBlock* notices = nullptr;
      // Notices go to the block this callback picks, which need not be the block being awarded.
      rc = c->ops->current_block(c, &notices);
      if (rc) return fail_line("RANK_AWARD_FAILURE", 51, rc);
      rc = award_notices_course(c, notices, group, (int32_t)character == course_rider(t, course), (int32_t)character);
      if (rc) return fail_line("RANK_AWARD_FAILURE", 53, rc);
    }
    // A place no better than the stored one is kept as it was.
    career_event_place_record(c->profile, block, record_course, event, d == 0 ? 0 : d - 1);
    // The goals and unlocks the new points and places open.
    rc = career_reevaluate(c, kind, character);
    if (rc) return fail_line("RANK_AWARD_FAILURE", 54, rc);
  }
  // Reached without an award too, then with 0 points and -1.
  rc = s->marker_record_set(s->context, c->service, io->points, d);
  if (rc) return fail_line("RANK_AWARD_FAILURE", 57, rc);
  return ZARN_OK;
}
