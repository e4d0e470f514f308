/*
 * Turns the raw numbers of a run into places, medal levels, top-five entries and queued notices.
 * Standings take two steps: standings_value_set stores a competitor's key, and order and rank stay
 * as they were until standings_sort rebuilds both. The two estimates give a time or a score for a
 * rider still on the course. The functions keep no state of their own and work on structures the
 * caller passes in. The notice calls share progress_a, whose low 25 bits run parallel to the
 * queue, so moving an entry means moving its bit.
 */
#include "game/loop/event_results.h"

#include <string.h>

#include "host/common/log.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// ---- standings sort --------------------------------------------------------------------------

// The sort works on an array of competitor numbers under one key table. Its exact steps
// matter: equal keys end where these steps put them, and results depend on it.
struct SortKeys {
  // Indexed by the number stored in the array, not by its position, so keys stay put while the
  // sort moves elements.
  const uint32_t* key;  // by element value
  int descending;
};

// Strict in both directions: equal keys never sort after each other. Keys compare as unsigned.
int sorts_after(const SortKeys& keys, int32_t a, int32_t b) {
  uint32_t ka = keys.key[a], kb = keys.key[b];
  return keys.descending ? ka < kb : ka > kb;
}

int sorts_equal(const SortKeys& keys, int32_t a, int32_t b) { return keys.key[a] == keys.key[b]; }

void swap_at(int32_t* v, int i, int j) {
  int32_t t = v[i];
  v[i] = v[j];
  v[j] = t;
}

// Sorts v[lo..hi], both ends included, in place. Ranges of up to eight elements use selection;
// longer ones are partitioned around a median of three and both parts sorted recursively. Neither
// path is stable, so changing a comparison, the cut-off or the order of swaps can change who wins
// a tie.
void sort_range(int32_t* v, int lo, int hi, const SortKeys& keys) {
  if (hi <= lo) return;
  if (hi - lo < 8) {
    // Selection from the top: the first of equal keys is kept as the candidate.
    while (hi > lo) {
      int last = lo;
      for (int p = lo + 1; p <= hi; ++p)
        if (sorts_after(keys, v[p], v[last])) last = p;
      // With three equal keys, 0 1 2 becomes 2 1 0 and then 1 2 0: the first candidate goes to the
      // back each round.
      swap_at(v, last, hi);
      --hi;
    }
    return;
  }
  int mid = lo + (hi - lo + 1) / 2;
  if (sorts_after(keys, v[lo], v[mid])) swap_at(v, lo, mid);
  if (sorts_after(keys, v[lo], v[hi])) swap_at(v, lo, hi);
  if (sorts_after(keys, v[mid], v[hi])) swap_at(v, mid, hi);
  int low = lo, high = hi;
  for (;;) {
    // The pivot stays inside the array, so the upward scan first stops at mid and then continues
    // beyond it. This way the pivot is never compared with itself.
    if (mid > low) {
      do ++low;
      while (low < mid && !sorts_after(keys, v[low], v[mid]));
    }
    if (mid <= low) {
      do ++low;
      while (low <= hi && !sorts_after(keys, v[low], v[mid]));
    }
    do --high;
    while (high > mid && sorts_after(keys, v[high], v[mid]));
    if (high < low) break;
    swap_at(v, low, high);
    // The swap has just moved the pivot from high to low, so mid must follow it or later compares
    // would use another key.
    if (mid == high) mid = low;
  }
  ++high;
  // Elements equal to the pivot next to the split are already in their final place; stepping high
  // back over them leaves them out of the recursion.
  if (mid < high) {
    do --high;
    while (high > mid && sorts_equal(keys, v[high], v[mid]));
  }
  if (mid >= high) {
    do --high;
    while (high > lo && sorts_equal(keys, v[high], v[mid]));
  }
  sort_range(v, lo, high, keys);
  sort_range(v, low, hi, keys);
}

// ---- award levels --------------------------------------------------------------------------------

const int32_t kAwardThresholds[AWARD_CATEGORIES][3] = {
    {2500, 12000, 30000}, {3, 5, 8}, {5, 8, 9}, {3, 6, 10}, {5, 8, 10}, {5, 8, 10}, {1500, 5000, 10000}, {10, 20, 100},
};

// ---- notices -----------------------------------------------------------------------------------

const uint32_t kHudHash = name_hash("hud");

}  // namespace

void standings_clear(EventStandings* standings) {
  if (!standings) return;
  for (uint32_t i = 0; i < STANDINGS_MAX; ++i) {
    standings->order[i] = (int32_t)i;
    standings->rank[i] = (int32_t)i;
    standings->value[i] = STANDINGS_EMPTY;
    standings->out[i] = 0;
  }
}

// Both arrays restart from the identity, so earlier sorts have no influence on ties, and entries
// from count upwards keep their own number.
int standings_sort(EventStandings* standings, uint32_t count, int descending) {
  if (!standings || count > STANDINGS_MAX) {
    zarn_log("standings sort refused: count=%u", count);
    return ZARN_EINVAL;
  }
  for (uint32_t i = 0; i < STANDINGS_MAX; ++i) {
    standings->order[i] = (int32_t)i;
    standings->rank[i] = (int32_t)i;
  }
  if (count <= 1) return ZARN_OK;
  sort_range(standings->order, 0, (int)count - 1, SortKeys{standings->value, descending});
  // Sorting the places by the competitor held there makes rank the inverse of order.
  uint32_t held[STANDINGS_MAX];
  for (uint32_t i = 0; i < STANDINGS_MAX; ++i) held[i] = (uint32_t)standings->order[i];
  // The held numbers are all different, so no tie can arise here. An order of 2 0 1 gives the rank
  // 1 2 0: competitor 0 is at place 1.
  sort_range(standings->rank, 0, (int)count - 1, SortKeys{held, 0});
  return ZARN_OK;
}

int standings_value_set(EventStandings* standings, uint32_t competitor, int32_t score, int disqualified) {
  if (!standings) return ZARN_EINVAL;
  if (competitor >= STANDINGS_MAX) {
    zarn_log("standings value refused: competitor=%u", competitor);
    return ZARN_ERANGE;
  }
  // In a descending sort zero falls behind any positive score; the out mark tells it from a
  // genuine score of zero.
  standings->value[competitor] = disqualified ? 0u : (uint32_t)score;
  standings->out[competitor] = disqualified ? 1 : 0;
  return ZARN_OK;
}

// ---- estimates -----------------------------------------------------------------------------------

int race_finish_counted(float finish_time) {
  // A NaN compares as neither greater nor equal and is rejected, while -0.0 equals zero and
  // counts.
  int c = x87_compare_f32(finish_time, 0.0f);
  return c == X87_GREATER || c == X87_EQUAL;
}

// Extends the average speed so far over the distance left. For rider_index 2 the minimum is 28 per
// tick; with a mark of 60000, 20000 remaining and clock 1000 the speed is 40, so the finish is
// 1000 + 20000 / 40 = 1500.
int race_estimate_finish(const RaceEstimateRider* rider, int32_t clock, int32_t* out) {
  if (out) *out = 0;
  if (!rider || !out || clock < 0) return ZARN_EINVAL;
  float minimum = x87_store_f32(x87_sub(30.0, x87_round24((double)rider->rider_index)));
  float speed = minimum;
  if (clock > 0) {
    double covered = x87_sub_f32_f32(rider->progress_mark, rider->remaining);
    speed = x87_store_f32(x87_div(covered, x87_round24((double)clock)));
  }
  // A NaN speed fails the compare and so rides at the minimum too.
  if (x87_compare_f32(speed, minimum) != X87_GREATER) speed = minimum;
  int64_t ticks = x87_to_int(x87_div_f32(x87_load_f32(rider->remaining), speed));
  *out = (int32_t)((uint32_t)clock + (uint32_t)x87_low32(ticks));
  return ZARN_OK;
}

// Extends the points per distance so far, leaving out the last 1000 of the course. A score of 999
// with a mark of 6000 and 2000 remaining gives a rate of 1000 / 4000 = 0.25, and 999 + 0.25 * 1000
// + 1 = 1250.
int race_estimate_score(const RaceEstimateRider* rider, int32_t* out) {
  if (out) *out = 0;
  if (!rider || !out) return ZARN_EINVAL;
  float covered = x87_store_f32(x87_sub_f32_f32(rider->progress_mark, rider->remaining));
  // Keeps the divisor at 1 or more for a rider who has barely moved or has gone backwards.
  if (x87_compare_f32(covered, 1.0f) == X87_LESS) covered = 1.0f;
  float rate = x87_store_f32(x87_div_f32(x87_round24((double)rider->score + 1.0), covered));
  float ahead = x87_store_f32(x87_sub_f32(x87_load_f32(rider->remaining), 1000.0f));
  if (x87_compare_f32(ahead, 0.0f) != X87_GREATER) ahead = 0.0f;
  int64_t extra = x87_to_int(x87_mul_f32(x87_load_f32(ahead), rate));
  *out = (int32_t)((uint32_t)rider->score + (uint32_t)x87_low32(extra) + 1u);
  return ZARN_OK;
}

// ---- result slots --------------------------------------------------------------------------------

int event_mode_human_slot(const ProfileState* profile, const PlayerRecord* players, uint32_t n, int32_t* out) {
  if (out) *out = -1;
  if (!profile || !players || !out || n > 1) return ZARN_EINVAL;
  uint32_t seen = 0;
  for (int32_t slot = 0; slot < (int32_t)PROFILE_PLAYERS; ++slot) {
    // The unsigned cast turns a negative record number into a huge one, so a single compare covers
    // both ends before players is indexed.
    uint32_t record = (uint32_t)profile->player_order[slot];
    if (record >= PROFILE_PLAYERS) {
      zarn_log("result slot %d holds player record %d", slot, profile->player_order[slot]);
      return ZARN_ERANGE;
    }
    if (players[record].port < 0) continue;
    if (seen++ == n) {
      *out = slot;
      return ZARN_OK;
    }
  }
  return ZARN_ENODATA;
}

int event_result_slot_find(const ProfileState* profile, const PlayerRecord* players, int32_t* out) {
  int status = event_mode_human_slot(profile, players, 0, out);
  // Having no local player is a normal result here: the caller gets success and must look for -1
  // in out.
  return status == ZARN_ENODATA ? ZARN_OK : status;
}

// ---- award levels --------------------------------------------------------------------------------

int award_level_for(uint32_t category, int32_t value) {
  if (category >= AWARD_CATEGORIES) return -1;
  const int32_t* t = kAwardThresholds[category];
  // Thresholds are inclusive and tested from gold down: in category 0 a value of 12000 gives 2 and
  // 11999 gives 1.
  return value >= t[2] ? 3 : value >= t[1] ? 2 : value >= t[0] ? 1 : 0;
}

int award_level_raise(uint32_t levels[2], uint32_t category, int32_t value) {
  if (!levels) return ZARN_EINVAL;
  if (category >= AWARD_CATEGORIES) {
    zarn_log("award level refused: category=%u", category);
    return ZARN_ERANGE;
  }
  uint32_t level = (uint32_t)award_level_for(category, value);
  // Category 5 sits in word 1 at shift 8. A value of 9 there reaches level 2, so a byte holding 1
  // becomes 2 while the other three bytes stay.
  uint32_t shift = (category % 4) * 8;
  uint32_t* word = &levels[category / 4];
  if (level > ((*word >> shift) & 0xFFu)) *word = (*word & ~(0xFFu << shift)) | (level << shift);
  return ZARN_OK;
}

// ---- top-five tables -----------------------------------------------------------------------------

int high_score_insert(TopFiveEntry table[HIGH_SCORE_ENTRIES], int timed, int32_t value, int32_t character,
                      const char* name, int32_t* place) {
  if (place) *place = -1;
  if (!table || !name || !place) return ZARN_EINVAL;
  // Reading at most 13 bytes is enough to detect an overlong name, even when no zero byte follows.
  size_t length = strnlen(name, HIGH_SCORE_NAME + 1);
  if (length > HIGH_SCORE_NAME) {
    zarn_log("top-five entry refused: name longer than %u bytes", (unsigned)HIGH_SCORE_NAME);
    return ZARN_ERANGE;
  }
  int at = 0;
  while (at < (int)HIGH_SCORE_ENTRIES && !(timed ? value < table[at].value : value > table[at].value)) ++at;
  if (at == (int)HIGH_SCORE_ENTRIES) return ZARN_OK;
  // Moves only the entries that still fit: for place 1, entries 1..3 go to 2..4; for place 4,
  // nothing moves.
  memmove(&table[at + 1], &table[at], sizeof(TopFiveEntry) * (HIGH_SCORE_ENTRIES - 1 - (uint32_t)at));
  table[at].value = value;
  table[at].character = character;
  memset(table[at].name, 0, HIGH_SCORE_NAME);
  memcpy(table[at].name, name, length);
  *place = at;
  return ZARN_OK;
}

// Runs of 125 and 130 ticks both enter as 2, so the later one ranks below the earlier one as a
// tie.
int32_t high_score_time_value(int32_t ticks) {
  return x87_low32(x87_to_int(x87_mul_f32(x87_round24((double)ticks), 1.0f / 60.0f)));
}

// Mirrors the shift in high_score_insert: after an entry at place 1, a stored 1 becomes 2 and a
// stored 0 stays.
int32_t high_score_place_after(int32_t other_place, int32_t new_place) {
  if (other_place < 0 || new_place < 0 || other_place < new_place) return other_place;
  return other_place + 1 >= (int32_t)HIGH_SCORE_ENTRIES ? -1 : other_place + 1;
}

int high_score_table_index(const uint8_t slot_table[17][4], uint32_t course, uint32_t event_kind, int32_t event,
                           int32_t* out) {
  if (out) *out = -1;
  if (!out) return ZARN_EINVAL;
  // Answered before slot_table is checked, so these events work without one and ignore the course.
  if (event >= 6 && event <= 11) {
    *out = event - 6;
    return ZARN_OK;
  }
  if (!slot_table) return ZARN_EINVAL;
  if (course >= 17) return ZARN_ERANGE;
  const uint8_t* row = slot_table[course];
  // A table number above 25 counts as no table. If both pairs match the kind, the second one wins.
  for (int pair = 0; pair < 2; ++pair)
    if (row[pair * 2] == event_kind && row[pair * 2 + 1] <= 25) *out = row[pair * 2 + 1];
  return ZARN_OK;
}

// ---- award notices -------------------------------------------------------------------------------

uint8_t award_notice_class(uint32_t id) {
  if (id <= 84) return 0;
  if (id <= 114) return 5;
  if (id <= 138) return 3;
  if (id <= 234) return 4;
  if (id <= 246) return 0;
  return id <= 255 ? 8 : 0;
}

// Groups start at 1, so 0 marks an id out of range. Ids 139..234 form groups of sixteen: 155 gives
// 28 + 16 / 16 = 29.
uint8_t award_notice_group(uint32_t id) {
  if (id <= 35) return (uint8_t)(1 + id / 6);
  if (id <= 46) return 7;
  if (id <= 63) return 8;
  if (id <= 70) return 9;
  if (id <= 76) return 10;
  if (id <= 84) return 11;
  if (id <= 114) return (uint8_t)(12 + (id - 85) / 3);
  if (id <= 138) return (uint8_t)(22 + (id - 115) / 4);
  if (id <= 234) return (uint8_t)(28 + (id - 139) / 16);
  if (id <= 246) return (uint8_t)(34 + (id - 235) / 2);
  return id <= 255 ? (uint8_t)(52 + (id - 247)) : 0;
}

int award_notice_add(CareerBlock* block, GameRandom* random, const NoticeUi* ui, uint32_t id, int32_t value) {
  if (!block || id >= AWARD_NOTICE_IDS || block->award_notice_count > CAREER_AWARD_NOTICES) {
    zarn_log("award notice refused: id=%u count=%u", id, block ? block->award_notice_count : 0u);
    return ZARN_EINVAL;
  }
  uint8_t cls = award_notice_class(id);
  // Checked before the queue is touched, so a refusal cannot cost the oldest notice.
  if ((cls == 3 || cls == 4 || cls == 5 || cls == 8) && !random) {
    zarn_log("award notice refused: id=%u needs the random generator", id);
    return ZARN_EINVAL;
  }
  if (block->award_notice_count == CAREER_AWARD_NOTICES) {
    memmove(&block->award_notices[0], &block->award_notices[1], sizeof(AwardNotice) * (CAREER_AWARD_NOTICES - 1));
    const uint32_t mask = (1u << CAREER_AWARD_NOTICES) - 1u;
    // The shown bits move down with their notices: 0110 becomes 0011. Bits above the low 25 are
    // kept.
    block->progress_a = (block->progress_a & ~mask) | ((block->progress_a & mask) >> 1);
    block->award_notice_count = CAREER_AWARD_NOTICES - 1;
  }
  // For these classes the draw replaces the caller's value; other classes keep it and use no
  // random number.
  if (cls == 3 || cls == 4) value = (int32_t)(random_next(random) % 10u);
  else if (cls == 5) value = (int32_t)(random_next(random) % 11u);
  else if (cls == 8) value = (int32_t)(random_next(random) & 3u);
  uint32_t at = block->award_notice_count;
  block->award_notices[at].id = id;
  block->award_notices[at].value = (uint32_t)value;
  block->progress_a &= ~(1u << at);
  // The HUD picks the new notice up on its own; a missing HUD loses nothing.
  if (ui && ui->element_command) ui->element_command(ui->context, kHudHash, AWARD_NOTICE_HUD_COMMAND);
  // Raised only after the HUD call, so a callback that reads the queue still sees the old count.
  block->award_notice_count = (uint8_t)(at + 1);
  return ZARN_OK;
}

// Compacts in place; kept never passes i, so no unread entry is overwritten. Removing the middle
// of three notices with shown bits 101 leaves 011.
int award_notice_withdraw(CareerBlock* block, uint32_t group) {
  if (!block || block->award_notice_count > CAREER_AWARD_NOTICES) return ZARN_EINVAL;
  uint32_t kept = 0, shown = 0, others = block->progress_a & ~((1u << CAREER_AWARD_NOTICES) - 1u);
  for (uint32_t i = 0; i < block->award_notice_count; ++i) {
    if (award_notice_group(block->award_notices[i].id) == group) continue;
    block->award_notices[kept] = block->award_notices[i];
    if (block->progress_a & (1u << i)) shown |= 1u << kept;
    ++kept;
  }
  for (uint32_t i = kept; i < block->award_notice_count; ++i) block->award_notices[i] = AwardNotice{};
  block->progress_a = others | shown;
  block->award_notice_count = (uint8_t)kept;
  return ZARN_OK;
}

// ---- difficulty ----------------------------------------------------------------------------------

int career_difficulty_step(uint8_t* level, int16_t* streak, int won) {
  if (!level || !streak || *level > 2) {
    zarn_log("difficulty step refused: level=%u", level ? *level : 0u);
    return ZARN_EINVAL;
  }
  if (won) {
    // The streak is a balance: a win after one loss only brings -1 back to 0, so three wins are
    // then needed to raise the level. Reaching two resets it even at level 2.
    if (*streak < INT16_MAX) ++*streak;
    if (*streak > 1) {
      *streak = 0;
      if (*level < 2) ++*level;
    }
  } else if (*streak >= 0) {
    --*streak;
  } else {
    *streak = 0;
    if (*level > 0) --*level;
  }
  return ZARN_OK;
}
