/*
 * Turns career records, flag words and the peak event table into the lock, completion, goal and
 * percentage values that screens show, and builds the time and money texts. Callers often pass two
 * career blocks: the kind block supplies flags and collected counts, the base block event records
 * and challenge rows. peak_goal_totals serves both the goal check during a run and
 * peak_game_totals, whose sums peak_game_percent then reduces to one number. fe_format_time and
 * peak_event_detail write the same text buffer inside the event mode, so the later call replaces
 * the earlier text.
 */
#include "frontend/core/fe_peak.h"

#include <stdio.h>
#include <string.h>

#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Returns 0 whatever the code, so a function with the 1/0 convention can store its error and leave
// in one statement.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

uint32_t options_word(const GameOptions* options) { return options->words[0]; }

// n must stay below 32, as a wider shift is undefined; the highest bit asked for here is 19.
bool bit(uint32_t word, uint32_t n) { return (word >> n) & 1u; }

// A missing record reads as -1, the value the callers compare against for no medal, so they need
// no null check of their own.
int32_t medal_of(const EventResult* record) { return record ? (int32_t)record->best_place : -1; }

// The time text of whole seconds into the event mode's buffer.
int print_time(EventMode* mode, uint32_t flags, int32_t seconds) {
  // Signed truncating division: -75 s is -1 and -15.
  float minutes = x87_i32_to_f32(seconds / 60);
  // For 125 seconds the parts are 2 and 5, which print as 02:05.
  float rest = x87_i32_to_f32(seconds % 60);
  int n = (flags & FE_OPTIONS_BIT_QUOTES)
              ? snprintf(mode->time_text, sizeof mode->time_text, "%02.0f'%02.0f\"", (double)minutes, (double)rest)
              : snprintf(mode->time_text, sizeof mode->time_text, "%02.0f:%02.0f", (double)minutes, (double)rest);
  // snprintf returns the length the whole text wants, not what it wrote, so this test also catches
  // a cut text.
  if (n < 0 || n > 63) return ZARN_EOVERFLOW;
  return 0;
}

// The index is not checked; the callers loop below PEAK_CHALLENGES.
bool challenge_done(const CareerBlock* block, uint32_t challenge) {
  return (block->event_rows[challenge] & CAREER_EVENT_ROW_COMPLETED) != 0;
}

// Reaching any of the four descending thresholds means reaching the lowest.
bool any_reached(const int32_t thresholds[PEAK_THRESHOLDS], int32_t value) {
  for (uint32_t i = 0; i < PEAK_THRESHOLDS; ++i)
    if (value >= thresholds[i]) return true;
  return false;
}

float ratio(uint32_t done, uint32_t total) {
  // An empty share counts nothing rather than NaN.
  if (total == 0) return 0.0f;
  // A done count above total gives a share over 1, which is not capped here.
  return x87_store_f32(x87_div(x87_load_f32(x87_u32_to_f32(done)), x87_load_f32(x87_u32_to_f32(total))));
}

}  // namespace

// *out points into the mode's buffer and is no copy, so it holds only until the next time text. It
// stays null on failure, which keeps a cut text from being shown.
int fe_format_time(EventMode* mode, const GameOptions* options, int32_t seconds, const char** out) {
  if (out) *out = nullptr;
  if (!mode || !options || !out) return ZARN_EINVAL;
  uint32_t flags = options_word(options);
  // With the keep bit set, seconds is ignored and whatever the buffer already holds is handed out
  // as a success.
  if (!(flags & FE_OPTIONS_BIT_KEEP)) {
    int rc = print_time(mode, flags, seconds);
    if (rc != 0) return rc;
  }
  *out = mode->time_text;
  return 0;
}

// Writes the digits of the magnitude first, then copies them with sign, separators and currency
// mark. Nothing checks the space in out: -2147483648 becomes "$ -2,147,483,648", 16 characters
// plus the terminator, which is exactly FE_MONEY_TEXT.
int fe_format_money_with(const GameOptions* options, int32_t amount, char* out) {
  if (!options || !out) return ZARN_EINVAL;
  uint32_t flags = options_word(options);
  // Bits 22 to 24, the same word and bits the time functions test: language 1 has the quotes bit
  // set and language 4 the keep bit.
  uint32_t language = (flags >> 22) & 7u;
  // The mask covers the same three bits, so the first test means language 0. That gives a comma,
  // language 2 a period and the others a space.
  char separator = (flags & 0x1c00000u) == 0 ? ',' : language == 2 ? '.' : ' ';
  // Looks at bits 22 and 24 only. Bit 22 without bit 24 puts the mark last, which is languages 1
  // and 3: 1234 reads "1 234 $" there and "$ 1,234" in language 0.
  bool prefix = (flags & 0x1400000u) != 0x400000u;
  // The magnitude as unsigned, so that the lowest amount has digits of its own.
  uint32_t magnitude = amount < 0 ? 0u - (uint32_t)amount : (uint32_t)amount;
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%u", magnitude);
  if (n <= 0 || n >= (int)sizeof digits) return ZARN_EOVERFLOW;
  char* p = out;
  if (prefix) {
    *p++ = '$';
    *p++ = ' ';
  }
  // The sign follows the leading mark, so -5 reads "$ -5".
  if (amount < 0) *p++ = '-';
  for (int i = 0; i < n; ++i) {
    // n - i digits are still to come. For 1234 the separator falls at i = 1 with three left; i > 0
    // keeps 123 from starting with one.
    if (i > 0 && (n - i) % 3 == 0) *p++ = separator;
    *p++ = digits[i];
  }
  if (!prefix) {
    *p++ = ' ';
    *p++ = '$';
  }
  *p = 0;
  return 0;
}

int fe_format_money(GameDataService* data, int32_t amount, char* out, uint32_t* err) {
  if (err) *err = 0;
  if (!out) return fail(err, ZARN_EINVAL);
  // Emptied before the options are fetched, so a failed fetch leaves an empty string instead of
  // old text.
  out[0] = 0;
  GameOptions* options = nullptr;
  int e = 0;
  // A failure that brings no code is reported as ZARN_EINVAL, so *err is not 0 when the result is
  // 0.
  if (!game_data_get_options(data, &options, &e)) return fail(err, e ? (uint32_t)e : (uint32_t)ZARN_EINVAL);
  if (!options) return fail(err, ZARN_EINVAL);
  int rc = fe_format_money_with(options, amount, out);
  return rc == 0 ? 1 : fail(err, (uint32_t)rc);
}

uint32_t peak_event_default_kind(uint32_t course) {
  static const uint8_t kKinds[17] = {0, 0, 0, 0, 0, 1, 1, 1, 3, 3, 3, 2, 2, 2, 12, 12, 12};
  // Courses from 17 up have no table entry and must not index it.
  return course < 17 ? (uint32_t)kKinds[course] : (uint32_t)FE_KIND_FREE_RIDE;
}

// Career bits 1 and 2 are lock bits, inverted here into open[1] and open[2]. The results are
// written after every read has succeeded, so a failure leaves all three at 0, the first peak
// included.
int peak_unlock_flags(int32_t open[PEAK_COUNT], GameDataService* data, uint32_t session_type, uint32_t* err) {
  if (err) *err = 0;
  if (open) open[0] = open[1] = open[2] = 0;
  if (!open || !data) return fail(err, ZARN_EINVAL);
  int32_t locked[PEAK_COUNT] = {0, 0, 0};
  for (uint32_t which = 1; which <= 2; ++which) {
    int e = 0;
    int32_t value = 0;
    if (session_type == 2) {
      // Each local player reads the bit of their own career set (0, then 1).
      for (uint32_t player = 0; player < 2; ++player) {
        int32_t rider = 0;
        if (!game_data_get_player_character(data, player, &rider, &e)) return fail(err, (uint32_t)e);
        // Checked before the cast below, which would turn a negative rider into a huge index.
        if (rider < 0 || rider > 9) return fail(err, ZARN_EINVAL);
        if (!game_data_get_career_bit(data, player, (uint32_t)rider, which, &value, &e))
          return fail(err, (uint32_t)e);
        // value keeps the last bit read. Player 0 locked and player 1 open ends with 0, so the
        // peak opens; it stays 1 only when both bits are set.
        if (!value) break;
      }
    } else if (!game_data_get_local_career_bit(data, 0, which, &value, &e)) {
      return fail(err, (uint32_t)e);
    }
    locked[which] = value != 0;
  }
  open[0] = 1;
  open[1] = !locked[1];
  open[2] = !locked[2];
  return 1;
}

// Reads the lock bit for an event from the career flags. Map modes 0 and 1 lock nothing, and
// neither do kinds outside 4 to 11, which still succeed with *locked at 0.
int peak_event_locked(const CareerBlock* kind_block, uint32_t map_mode, uint32_t kind, uint32_t peak,
                      int32_t* locked) {
  if (locked) *locked = 0;
  if (!kind_block || !locked) return ZARN_EINVAL;
  if (map_mode <= 1) return 0;
  uint32_t status = kind_block->career_flags;
  // Kinds 4 and 5 have a bit for each peak, kinds 6 to 11 one bit each. Kind 5 on peak 1 reads bit
  // 6 + 1 + 3 = 10, kind 9 reads bit 17.
  if ((kind == 4 || kind == 5) && peak < PEAK_COUNT) *locked = bit(status, 6 + peak + (kind == 5 ? 3 : 0));
  else if (kind >= 6 && kind <= 11) *locked = bit(status, kind + 8);
  return 0;
}

// Kinds 4 and 5 are judged by career flags, other kinds by whether their event record holds a
// medal.
int peak_event_completed(const CareerBlock* kind_block, CareerBlock* base_block, const PeakEventRow* row,
                         uint32_t peak, int32_t* completed) {
  if (completed) *completed = 0;
  if (!kind_block || !base_block || !row || !completed) return ZARN_EINVAL;
  // An empty table slot is a success that is not completed; it must leave before its marker is
  // used as a course.
  if (row->course == PEAK_COURSE_EMPTY) return 0;
  if (row->kind == 4 || row->kind == 5) {
    // Only the flag path uses peak, so only it needs the range. Kind 5 on peak 2 reads bit 19, the
    // one peak_event_locked reads for kind 11.
    if (peak >= PEAK_COUNT) return ZARN_EINVAL;
    // The bits that lock the special events: the rival beaten opens them.
    *completed = !bit(kind_block->career_flags, 14 + peak + (row->kind == 5 ? 3 : 0));
    return 0;
  }
  *completed = medal_of(career_find_event_record(base_block, row->course, row->kind)) != -1;
  return 0;
}

// Sums one peak's collectables and challenges by scanning the whole table. Collected counts come
// from the kind block, challenge rows from the base block.
int peak_goal_totals(const PeakEventTable* table, const CareerBlock* kind_block, const CareerBlock* base_block,
                     uint32_t peak, int32_t* collected, int32_t* collectable_total, int32_t* challenges_done,
                     int32_t* challenge_count) {
  int32_t* outs[4] = {collected, collectable_total, challenges_done, challenge_count};
  for (int32_t* o : outs)
    if (o) *o = 0;
  if (!table || !kind_block || !base_block || !collected || !collectable_total || !challenges_done ||
      !challenge_count || peak >= PEAK_COUNT)
    return ZARN_EINVAL;
  // Each count is taken as a signed byte, so a low byte of 255 lowers the sum by one.
  for (uint32_t c = 0; c < PEAK_TABLE_COURSES; ++c) {
    if (table->course_peak[c] != peak) continue;
    *collected += (int8_t)kind_block->collected[c].count;
    *collectable_total += table->course_collectables[c];
  }
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) {
    if (table->challenge_peak[i] != peak) continue;
    ++*challenge_count;
    if (challenge_done(base_block, i)) ++*challenges_done;
  }
  return 0;
}

// Goal kinds 0 and 1 need a medal in each listed event, kind 2 enough challenges and collectables,
// kind 3 enough earnings. A return of 1 means the question was answered; the answer itself is in
// *complete.
int peak_goal_status(const PeakEventTable* table, ProfileState* profile, const void* gameplay, uint32_t mode,
                     uint32_t rider, uint32_t peak, uint32_t goal_kind, int32_t* complete, uint32_t* err) {
  if (!complete || !err) return 0;
  *err = 0;
  *complete = 0;
  if (!table || !profile || mode > 2 || rider > 9 || peak >= PEAK_COUNT) return fail(err, ZARN_EINVAL);
  // An unknown goal kind is not an error; it simply stays incomplete.
  if (goal_kind > 3) return 1;
  CareerBlock* block = &profile->careers[mode][rider];
  if (goal_kind <= 1) {
    // The list ends at the marker or at the array's end. A list that starts with the marker asks
    // for nothing and counts as complete.
    for (const PeakGoalPair& pair : table->requirements[peak][goal_kind]) {
      if (pair.kind >= PEAK_GOAL_LIST_END) break;
      if (medal_of(career_find_event_record(block, (uint32_t)(int32_t)pair.course, pair.kind)) == -1) return 1;
    }
    *complete = 1;
    return 1;
  }
  if (goal_kind == 3) {
    // Mode 2 counts no earnings, so there the goal is met only if its target is 0.
    uint32_t earnings = mode == 2 ? 0u : (uint32_t)block->points_earned;
    *complete = earnings >= table->earnings_goal[peak];
    return 1;
  }
  // Both counts must reach the lowest of their thresholds; challenges alone do not complete the
  // goal.
  int32_t collected = 0, challenges = 0;
  if (gameplay) {
    // During a run only mode 0 is answered, because the challenge rows are then read from
    // careers[0].
    if (mode != 0) return fail(err, ZARN_ENOTSUP);
    int32_t kind = -1;
    // kind indexes the careers array below, so a value outside 0 to 2 must stop here.
    if (!profile_get_player_kind(profile, 0, &kind) || kind < 0 || kind > 2) return fail(err, ZARN_EINVAL);
    int32_t total = 0, count = 0;
    int rc = peak_goal_totals(table, &profile->careers[kind][rider], &profile->careers[0][rider], peak, &collected,
                              &total, &challenges, &count);
    if (rc != 0) return fail(err, (uint32_t)rc);
  } else {
    // Outside a run the collected number comes from the career's marks, and the challenges from
    // the block of the requested mode.
    uint32_t marks = 0;
    if (!career_count_marks(profile, mode, rider, peak, &marks)) return fail(err, ZARN_EINVAL);
    collected = (int32_t)marks;
    for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i)
      if (table->challenge_peak[i] == peak && challenge_done(block, i)) ++challenges;
  }
  *complete = any_reached(table->challenge_thresholds[peak], challenges) &&
              any_reached(table->collectable_thresholds[peak], collected);
  return 1;
}

int peak_game_totals(const PeakEventTable* table, const CareerBlock* kind_block, CareerBlock* base_block,
                     GameInfoTotals* out) {
  if (out) *out = GameInfoTotals{};
  if (!table || !kind_block || !base_block || !out) return ZARN_EINVAL;
  for (uint32_t p = 0; p < PEAK_COUNT; ++p) {
    // The third peak has three race rows, but its rows still start at 4 * 2 = 8, so they are 8 to
    // 10. The five freestyle rows of each peak follow from PEAK_FREESTYLE_FIRST.
    uint32_t races = p == 2 ? 3 : 4;
    for (uint32_t k = 0; k < races + 5; ++k) {
      const PeakEventRow& row = k < races ? table->rows[4 * p + k] : table->rows[PEAK_FREESTYLE_FIRST + 5 * p + k - races];
      // Which kinds are rivals depends on the half the row is in. They are left out of golds, and
      // the two medal loops below count kinds 4 to 11 instead.
      bool rival = k < races ? (row.kind == 4 || (row.kind >= 6 && row.kind <= 8))
                             : (row.kind == 5 || (row.kind >= 9 && row.kind <= 11));
      if (rival) continue;
      // The row kind as stored: a by-course row (12) has no record and never counts.
      const EventResult* record = career_find_event_record(base_block, row.course, row.kind);
      // The unsigned cast turns a place of -1 into 255, so a record without a place is not
      // counted; 0 and 1 are.
      if (record && (uint8_t)record->best_place < 2) ++out->golds;
    }
  }
  // Three courses by two kinds give six, and the loop after it six more: the 12 that
  // peak_game_percent divides by.
  for (uint32_t course = 14; course <= 16; ++course)
    for (uint32_t kind = 4; kind <= 5; ++kind)
      if (medal_of(career_find_event_record(base_block, course, kind)) != -1) ++out->medalled;
  for (uint32_t kind = 6; kind <= 11; ++kind)
    if (medal_of(career_find_event_record(base_block, 0, kind)) != -1) ++out->medalled;
  for (uint32_t p = 0; p < PEAK_COUNT; ++p) {
    int32_t v[4] = {0, 0, 0, 0};
    int rc = peak_goal_totals(table, kind_block, base_block, p, &v[0], &v[1], &v[2], &v[3]);
    if (rc != 0) return rc;
    out->collected += (uint32_t)v[0];
    out->collectable_total += (uint32_t)v[1];
    out->challenges_done += (uint32_t)v[2];
    out->challenge_total += (uint32_t)v[3];
  }
  // The career highs: the six first results and the two further counters, as signed bytes.
  int32_t highs = 0;
  for (int32_t value : base_block->first_results) highs += (int8_t)value;
  for (int32_t value : base_block->further_counters) highs += (int8_t)value;
  out->career_high_sum = (uint32_t)highs;
  return 0;
}

// Adds five shares and divides by 0.05, so each full share is worth 20 points: five full ones give
// 5 / 0.05 = 100, five halves 50.
int32_t peak_game_percent(const GameInfoTotals* t) {
  if (!t) return 0;
  float shares[5] = {ratio(t->challenges_done, t->challenge_total), ratio(t->collected, t->collectable_total),
                     ratio(t->career_high_sum, 24), ratio(t->medalled, 12), ratio(t->golds, 14)};
  float p = shares[0];
  // The sum is stored as a float at each step, and float addition depends on order, so reordering
  // the shares could shift a result near a whole percent.
  for (int i = 1; i < 5; ++i) p = x87_add_f32_store(x87_load_f32(p), shares[i]);
  p = x87_div_f32_store(x87_load_f32(p), 0.05f);
  int full = x87_compare_f32(p, 100.0f);
  if (full == 1) return 100;
  // Must come after the test for 100, since it answers 99 and would hide a full career.
  int near_full = x87_compare_f32(p, 99.0f);
  if (near_full == 1 || near_full == 2) return 99;
  if (near_full == 3) return 0;
  int64_t v = x87_f32_to_int(p);
  return v < 0 ? 0 : v > 100 ? 100 : (int32_t)v;
}

// Collects what one event's panel shows. Group 0 gets a best value and a time text, group 1 only
// the best value, group 2 neither. A failure part way leaves the fields filled so far, so check
// the result before using out.
int peak_event_detail(GameDataService* data, EventMode* mode, const PeakEventTable* table,
                      const CareerBlock* kind_block, CareerBlock* base_block, const PeakEventRow* row, uint32_t group,
                      EventDetail* out, uint32_t* err) {
  if (!out || !err) return 0;
  *err = 0;
  *out = EventDetail{};
  out->medal = -1;
  if (!data || !mode || !table || !kind_block || !base_block || !row || group > 2) return fail(err, ZARN_EINVAL);
  // The course indexes the collected counts and the collectables table below.
  if (row->course >= PEAK_TABLE_COURSES) return fail(err, ZARN_EINVAL);
  uint32_t course = row->course;
  // Only the reported kind is resolved; the record and score lookups below use the row's kind as
  // stored.
  out->kind = row->kind == FE_KIND_FREE_RIDE ? peak_event_default_kind(course) : row->kind;
  out->medal = medal_of(career_find_event_record(base_block, course, row->kind));
  int e = 0;
  if (group <= 1 && !game_data_get_event_high_score(data, base_block, course, row->kind, &out->best, &e))
    return fail(err, (uint32_t)e);
  out->collected = (int8_t)kind_block->collected[course].count;
  out->collectable_total = table->course_collectables[course];
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) {
    if (table->challenge_course[i] != course) continue;
    ++out->challenge_count;
    if (challenge_done(base_block, i)) ++out->challenges_done;
  }
  if (group == 0) {
    GameOptions* options = nullptr;
    if (!game_data_get_options(data, &options, &e) || !options) return fail(err, ZARN_EINVAL);
    uint32_t flags = options_word(options);
    // With the keep bit set, time_text still points at the buffer, which then shows its earlier
    // text and not this event's best.
    if (!(flags & FE_OPTIONS_BIT_KEEP)) {
      int rc = print_time(mode, flags, out->best);
      if (rc != 0) return fail(err, (uint32_t)rc);
    }
    out->time_text = mode->time_text;
  }
  return 1;
}
