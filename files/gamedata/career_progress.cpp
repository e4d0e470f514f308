// Career progress bookkeeping over the career blocks of the profile.
#include "files/gamedata/career_progress.h"

#include <string.h>

#include "files/gamedata/career_link.h"
#include "host/common/status.h"

namespace {

// Sections that must be present before the career data behind them is touched: 11 for random
// unlocks and added points, 13 for refreshing the context.
const uint32_t kPointsSection = 11;
const uint32_t kContextSection = 13;
const uint32_t kFlag12 = 1u << 12;
const uint32_t kFlag13 = 1u << 13;
// Size in bytes of the notice bit set of each kind, so kind 4 accepts values 0..119. A size of 0
// refuses every value of that kind. Kinds 3, 4, 5 and 7 match the bit counts in kKindSets, which
// is why a drawn bit always fits its notice set.
const uint8_t kNoticeBytes[CAREER_NOTICE_KINDS] = {1, 0, 4, 6, 15, 13, 0, 4};

// The unlock set of each reward kind: its byte offset in the block's unlock sets, its size
// in bits and the stock character its completion unlocks (0: no set).
struct RewardKindSet {
  uint32_t offset;
  uint32_t bits;
  uint32_t character;
};
// The offsets lay the sets out one after another: kind 3 takes bytes 0..5, kind 4 bytes 6..20 and
// kind 5 bytes 21..33. A changed size must keep the sets apart and agree with kNoticeBytes.
const RewardKindSet kKindSets[8] = {{0, 0, 0},   {0, 0, 0},    {0, 0, 0},  {0, 48, 20},
                                    {6, 120, 17}, {21, 104, 22}, {0, 0, 0}, {35, 32, 19}};

// Positions 0..4: the progress mark and notice given once, and the character.
struct TopPosition {
  uint32_t mark_bit;
  uint32_t notice;
  uint32_t character;
};
const TopPosition kTop[5] = {{24, 251, 29}, {28, 255, 24}, {25, 252, 18}, {26, 253, 25}, {27, 254, 26}};
// Positions 7, 10, 13 and 16: the character they give.
const uint32_t kRankTwoCharacters[4] = {27, 23, 28, 21};

// Guards the careers[mode][rider] index; run it before forming a block reference.
bool valid(const ProfileState* profile, uint32_t mode, uint32_t rider) {
  return profile && mode < PROFILE_MODES && rider < RIDER_COUNT;
}

// Returns the byte that holds the bit, and callers mask with bit % 8. Bit 10 of kind 4 is byte 6 +
// 1 = 7 of the unlock sets, bit 2.
uint8_t* set_byte(CareerBlock* block, const RewardKindSet& set, uint32_t bit) {
  return (uint8_t*)&block->unlocks + set.offset + bit / 8;
}

// The character must not be below PROFILE_STOCK_FIRST, or the unsigned subtraction wraps to a huge
// index. The notice holds one character per position, so a later one for the same position
// replaces it.
void give_character(CareerBlock* block, CareerNotices* notices, uint32_t position, uint32_t character) {
  uint32_t i = character - PROFILE_STOCK_FIRST;
  block->unlocks.characters[i / 8] |= (uint8_t)(1u << (i % 8));
  career_notice_add(notices, position, 8, character);
}

bool context_ok(const CareerContext* c) { return c && c->ops && c->profile && c->notices; }

// Turns an absent section into ZARN_ENODATA, while a failure of the query itself is passed on
// unchanged.
int require_section(CareerContext* c, uint32_t section) {
  int32_t present = 0;
  int rc = c->ops->has_section(c, section, &present);
  if (rc != 0) return rc;
  return present ? 0 : ZARN_ENODATA;
}

// Condition type t of rank r on (mode, rider): type 2 through the finish rules.
int check_unlock(CareerContext* c, uint32_t mode, uint32_t rider, uint32_t rank, uint32_t type, int32_t* out) {
  if (type == 2) return c->ops->rank_threshold_met(c, mode, rider, rank, out);
  return career_check_condition(c->definitions, &c->profile->careers[mode][rider], mode, rank, type, out);
}

// Four kind-4 items and one kind-3 (step 1), or one kind-7 and two kind-5 (step 2).
int random_batch(CareerContext* c, CareerBlock* block, uint32_t position, uint32_t step) {
  int rc = step == 1 ? career_unlock_random(c, block, position, 4, 4) : career_unlock_random(c, block, position, 7, 1);
  if (rc == 0) rc = step == 1 ? career_unlock_random(c, block, position, 3, 1) : career_unlock_random(c, block, position, 5, 2);
  return rc;
}

}  // namespace

void career_notices_reset(CareerNotices* notices) {
  if (!notices) return;
  memset(notices, 0, sizeof *notices);
  // The word starts at -1 because 0 is a value that a kind-9 notice can store.
  notices->word = -1;
}

// Kinds 0..7 set a bit and raise a count, kind 8 stores a character and kind 9 stores a word. The
// word is shared by all positions; only the flag tells which position it came from. Adding the
// same value twice leaves one bit set but counts two.
int career_notice_add(CareerNotices* notices, uint32_t position, uint32_t kind, uint32_t value) {
  if (!notices || position >= CAREER_NOTICE_POSITIONS || kind > 9) return ZARN_EINVAL;
  CareerNoticePosition* p = &notices->positions[position];
  if (kind == 8) {
    p->character = (uint8_t)value;
  } else if (kind == 9) {
    p->flag = 1;
    notices->word = (int16_t)value;
  } else {
    if (value >= 8u * kNoticeBytes[kind]) return ZARN_EINVAL;
    notices->sets[kind][value / 8] |= (uint8_t)(1u << (value % 8));
    p->counts[kind]++;
  }
  return ZARN_OK;
}

int career_points_earned_get(const ProfileState* profile, uint32_t mode, uint32_t rider, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!valid(profile, mode, rider)) return ZARN_EINVAL;
  // Mode 2 keeps no points, so it reads as 0 with success.
  if (mode != 2) *out = profile->careers[mode][rider].points_earned;
  return ZARN_OK;
}

int career_points_add(ProfileState* profile, uint32_t mode, uint32_t rider, int32_t points) {
  if (!valid(profile, mode, rider)) return ZARN_EINVAL;
  if (mode == 2) return ZARN_OK;
  CareerBlock* b = &profile->careers[mode][rider];
  // The sums go through uint32_t because signed overflow is undefined; unsigned addition wraps
  // instead. Money and points earned rise together here, but they are separate fields.
  b->money = (int32_t)((uint32_t)b->money + (uint32_t)points);
  b->points_earned = (int32_t)((uint32_t)b->points_earned + (uint32_t)points);
  return ZARN_OK;
}

int career_next_threshold_get(const ProfileState* profile, const CareerDefinitions* definitions, uint32_t mode,
                              uint32_t rider, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!definitions) return ZARN_EINVAL;
  int32_t earned = 0;
  int rc = career_points_earned_get(profile, mode, rider, &earned);
  if (rc != 0) return rc;
  // Takes the first threshold strictly above the earned points, so a total equal to a threshold
  // has reached it. When none is left the result stays 0, the value career_add_points reads as
  // nothing more to reach.
  for (int32_t threshold : definitions->points_thresholds) {
    if (earned < threshold) {
      *out = threshold;
      break;
    }
  }
  return ZARN_OK;
}

// Type 3 compares earned points with the rank's threshold. The other accepted types walk a list of
// course and kind pairs and are met only when each has a recorded place. Type 2 is refused because
// it needs the finish rules, which check_unlock reaches through the context.
int career_check_condition(const CareerDefinitions* definitions, CareerBlock* block, uint32_t mode, uint32_t rank,
                           uint32_t type, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!definitions || !block || mode >= PROFILE_MODES || rank >= CAREER_RANKS || type == 2 ||
      type >= CAREER_CONDITION_TYPES)
    return ZARN_EINVAL;
  if (type == 3) {
    int32_t earned = mode == 2 ? 0 : block->points_earned;
    *out = earned >= definitions->points_thresholds[rank];
    return ZARN_OK;
  }
  for (const CareerConditionPair& pair : definitions->conditions[rank][type]) {
    // The end mark stops the list early; a list that starts with it has nothing to fail and counts
    // as met.
    if (pair.kind & CAREER_CONDITION_END) break;
    const EventResult* r = career_find_event_record(block, pair.course, pair.kind);
    // A missing record or a place of -1 means the event has no result yet. That is an unmet
    // condition and not an error, so the call succeeds with 0.
    if (!r || r->best_place == -1) return ZARN_OK;
  }
  *out = 1;
  return ZARN_OK;
}

int career_award_notice(CareerContext* context, CareerBlock* block, uint32_t id) {
  if (!context || !context->ops || !block || id < CAREER_NOTICE_FIRST || id > CAREER_NOTICE_LAST) return ZARN_EINVAL;
  return context->ops->award_notice_add(block, context->random, context->ui, id);
}

// Draws up to count items that are still locked, uniformly by index among the clear bits. If the
// set fills up first it stops early and still succeeds, so fewer items than asked may be unlocked.
int career_unlock_random(CareerContext* context, CareerBlock* block, uint32_t position, uint32_t kind,
                         uint32_t count) {
  if (!context_ok(context) || !block || kind >= 8 || !kKindSets[kind].bits || position >= CAREER_NOTICE_POSITIONS)
    return ZARN_EINVAL;
  uint64_t rows = context->profile->rewards.tables[kind].count;
  if (rows > 2147483647u) return ZARN_EOVERFLOW;
  if (count == 0) return ZARN_OK;
  const RewardKindSet& set = kKindSets[kind];
  // More rows than the set holds would draw bits of the next set.
  if (rows > set.bits) return ZARN_EINVAL;
  uint32_t n = (uint32_t)rows;
  for (uint32_t done = 0; done < count; ++done) {
    uint32_t clear = 0;
    // Recounted on each draw because the previous one set a bit.
    for (uint32_t i = 0; i < n; ++i) clear += !((*set_byte(block, set, i) >> (i % 8)) & 1u);
    if (clear == 0) break;
    uint32_t pick = context->ops->random_next(context->random) % clear;
    int rc = require_section(context, kPointsSection);
    if (rc != 0) return rc;
    uint32_t bit = 0;
    // Walks to the clear bit numbered pick. With bits 0 and 2 set and pick 1, bit 1 lowers pick to
    // 0, bit 2 is skipped and bit 3 is taken. Since pick is below the number of clear bits, the
    // walk ends inside the set.
    for (;; ++bit) {
      if ((*set_byte(block, set, bit) >> (bit % 8)) & 1u) continue;
      if (pick-- == 0) break;
    }
    *set_byte(block, set, bit) |= (uint8_t)(1u << (bit % 8));
    // One clear bit before this draw means the set is now complete, which also gives the character
    // tied to it.
    if (clear == 1) give_character(block, context->notices, position, set.character);
    career_notice_add(context->notices, position, kind, bit);
  }
  return ZARN_OK;
}

// Turns pending career flags into kind-2 notices: step 1 handles flag 12, step 2 handles flag 13
// and then flag 12 as well. Each flag is cleared as it is reported, so it is announced once per
// setting. For rider 4 the notice values are 3 * 4 + 1 = 13 and 3 * 4 + 2 = 14.
int career_notice_flags(CareerBlock* block, CareerNotices* notices, uint32_t position, uint32_t rider,
                        uint32_t step) {
  if (!block || !notices || rider >= RIDER_COUNT || (step != 1 && step != 2)) return ZARN_EINVAL;
  if (step == 2 && (block->career_flags & kFlag13)) {
    block->career_flags &= ~kFlag13;
    career_notice_add(notices, position, 2, 3 * rider + 2);
  }
  if (block->career_flags & kFlag12) {
    block->career_flags &= ~kFlag12;
    career_notice_add(notices, position, 2, 3 * rider + 1);
  }
  return ZARN_OK;
}

// Gives the reward of one position and then evaluates the career again, since a reward may
// complete something else. The two functions call each other, and the recursion ends because a
// position's unlock bit is set before the re-evaluation and a set bit returns at once.
int career_unlock_position(CareerContext* context, uint32_t mode, uint32_t rider, uint32_t position) {
  if (!context_ok(context) || !valid(context->profile, mode, rider) || position > 13) return ZARN_EINVAL;
  CareerBlock* block = &context->profile->careers[mode][rider];
  if (block->unlock_bits & (1u << position)) return ZARN_OK;
  int rc = ZARN_OK;
  if (position >= 5) {
    // Positions 5..13 run in groups of three, one rank each: 8 gives step 1, 9 gives step 2 and 10
    // gives step 3. For 10 the character index is (10 - 7) / 3 = 1, which is character 23.
    uint32_t step = (position - 5) % 3 + 1;  // 1, 2, or 3 for the rank-2 characters
    if (step == 3) {
      block->unlock_bits |= 1u << position;
      give_character(block, context->notices, position, kRankTwoCharacters[(position - 7) / 3]);
    } else {
      rc = random_batch(context, block, position, step);
      // Positions 11 and 12 are condition type 2 for ranks 0 and 1. The rank awards must come
      // before career_notice_flags, which clears the career flags that career_rank_awards tests.
      if (rc == 0 && (position == 11 || position == 12)) rc = context->ops->rank_awards(context, mode);
      if (rc == 0) rc = career_notice_flags(block, context->notices, position, rider, step);
      if (rc != 0) return rc;
      // Set only after the batch and notices succeed, so a failed attempt leaves the position open
      // for another call.
      block->unlock_bits |= 1u << position;
    }
  } else {
    if (!context->game_type) return ZARN_EINVAL;
    int32_t type = *context->game_type;
    const TopPosition& top = kTop[position];
    // Game types 1..9 skip the progress mark and its notice, but the character below is still
    // given.
    if (type == 0 || type > 9) {
      CareerBlock* current = nullptr;
      rc = context->ops->current_block(context, &current);
      if (rc != 0) return rc;
      // The mark lives in the current block, which need not be the block being unlocked, and stops
      // the notice from repeating there for another career.
      if (!(current->progress_c & (1u << top.mark_bit))) {
        current->progress_c |= 1u << top.mark_bit;
        rc = career_award_notice(context, current, top.notice);
        if (rc != 0) return rc;
      }
    }
    block->unlock_bits |= 1u << position;
    give_character(block, context->notices, position, top.character);
  }
  return career_reevaluate(context, mode, rider);
}

int career_unlock_award(CareerContext* context, uint32_t mode, uint32_t rider, uint32_t rank, uint32_t type) {
  if (!context_ok(context) || !valid(context->profile, mode, rider) || rank >= CAREER_RANKS ||
      type >= CAREER_CONDITION_TYPES)
    return ZARN_EINVAL;
  // Maps a rank and condition type to the unlock position: rank 1 with type 2 is 5 + 1 + 6 = 12.
  // Positions up to 13 go to career_unlock_position; type 3 gives 14, 15 and 16, which are handled
  // here.
  uint32_t position = 5 + rank + 3 * type;
  CareerBlock* block = &context->profile->careers[mode][rider];
  if (block->unlock_bits & (1u << position)) return ZARN_OK;
  if (position <= 13) return career_unlock_position(context, mode, rider, position);
  int rc = ZARN_OK;
  if (position == 16) {
    block->unlock_bits |= 1u << position;
    give_character(block, context->notices, position, kRankTwoCharacters[3]);
  } else {
    uint32_t step = position == 14 ? 1 : 2;
    rc = random_batch(context, block, position, step);
    if (rc == 0) rc = career_notice_flags(block, context->notices, position, rider, step);
    if (rc != 0) return rc;
    block->unlock_bits |= 1u << position;
  }
  return career_reevaluate(context, mode, rider);
}

// Brings the unlocks of one career in line with its progress, from the top positions down to the
// single conditions. Each unlock calls back into this function, so unlock_bits is read afresh
// before each step instead of being cached.
int career_reevaluate(CareerContext* context, uint32_t mode, uint32_t rider) {
  if (!context_ok(context) || !valid(context->profile, mode, rider) || !context->definitions) return ZARN_EINVAL;
  CareerBlock* block = &context->profile->careers[mode][rider];
  int32_t met = 0;
  int rc = context->ops->event_goals_met(context, mode, rider, &met);
  if (rc != 0) return rc;
  if (met && !(block->unlock_bits & 1u)) {
    rc = career_unlock_position(context, mode, rider, 0);
    if (rc != 0) return rc;
  }
  int32_t conditions[CAREER_RANKS][CAREER_CONDITION_TYPES] = {};
  bool ranks_met = true;
  // Position 1 needs every condition of every rank, so both loops stop at the first one that is
  // unmet.
  for (uint32_t r = 0; r < CAREER_RANKS && ranks_met; ++r) {
    for (uint32_t t = 0; t < CAREER_CONDITION_TYPES && ranks_met; ++t) {
      rc = check_unlock(context, mode, rider, r, t, &conditions[r][t]);
      if (rc != 0) return rc;
      ranks_met = conditions[r][t] != 0;
    }
  }
  if (ranks_met && !(block->unlock_bits & (1u << 1))) {
    rc = career_unlock_position(context, mode, rider, 1);
    if (rc != 0) return rc;
  }
  // Completing all conditions of rank r unlocks position r + 2, so rank 0 gives position 2. This
  // loop cannot stop at an unmet rank, because a later rank may be complete on its own.
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) {
    bool all = true;
    for (uint32_t t = 0; t < CAREER_CONDITION_TYPES && all; ++t) {
      rc = check_unlock(context, mode, rider, r, t, &met);
      if (rc != 0) return rc;
      all = met != 0;
    }
    if (all && !(block->unlock_bits & (1u << (r + 2)))) {
      rc = career_unlock_position(context, mode, rider, r + 2);
      if (rc != 0) return rc;
    }
  }
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) {
    for (uint32_t t = 0; t < CAREER_CONDITION_TYPES; ++t) {
      rc = check_unlock(context, mode, rider, r, t, &met);
      // Called for each condition that is met, including those already rewarded;
      // career_unlock_award returns at once for a set bit.
      if (rc == 0 && met) rc = career_unlock_award(context, mode, rider, r, t);
      if (rc != 0) return rc;
    }
  }
  return ZARN_OK;
}

// Adds the points and hands out the type-3 award of each rank whose threshold this addition
// crosses. The notices total is raised first, so it counts the points on both paths below.
int career_add_points(CareerContext* context, uint32_t mode, uint32_t rider, int32_t points) {
  if (!context_ok(context) || !valid(context->profile, mode, rider) || !context->definitions ||
      !context->next_threshold)
    return ZARN_EINVAL;
  int rc = require_section(context, kPointsSection);
  if (rc != 0) return rc;
  context->notices->points = (int32_t)((uint32_t)context->notices->points + (uint32_t)points);
  int32_t earned = 0;
  career_points_earned_get(context->profile, mode, rider, &earned);
  uint32_t sum = (uint32_t)earned + (uint32_t)points;
  // The short path while the next threshold stays out of reach. With a threshold of 5000 and 4900
  // earned, adding 50 gives 4999 >= 4950 and returns here, while adding 100 gives 4999 < 5000 and
  // goes on. A threshold of 0 wraps to the largest uint32_t, so with none left this path is always
  // taken.
  if ((uint32_t)*context->next_threshold - 1u >= sum) return career_points_add(context->profile, mode, rider, points);
  CareerBlock* block = &context->profile->careers[mode][rider];
  int32_t before[CAREER_RANKS] = {};
  // Taken before the points are added; comparing the two snapshots limits the awards to thresholds
  // crossed by this call.
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) career_check_condition(context->definitions, block, mode, r, 3, &before[r]);
  career_points_add(context->profile, mode, rider, points);
  int32_t after[CAREER_RANKS] = {};
  *context->next_threshold = 0;
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) {
    career_check_condition(context->definitions, block, mode, r, 3, &after[r]);
    // Keeps the first threshold still unmet, with 0 standing for none found so far. It is settled
    // before the awards run.
    if (!after[r] && *context->next_threshold == 0) *context->next_threshold = context->definitions->points_thresholds[r];
  }
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) {
    if (!before[r] && after[r]) {
      rc = career_unlock_award(context, mode, rider, r, 3);
      if (rc != 0) return rc;
    }
  }
  return ZARN_OK;
}

int career_points_notices(CareerContext* context, uint32_t position, int32_t points) {
  if (!context_ok(context) || !context->definitions) return ZARN_EINVAL;
  // Only the lead player, position 0, gets these notices; others succeed with nothing done.
  if (position != 0) return ZARN_OK;
  CareerBlock* source = context->lead_profile;
  CareerBlock* marks = context->lead_session;
  if (!source || !marks || !context->notice_block) return ZARN_EINVAL;
  // Works out the total as it will be after the addition, so this must run before
  // career_add_points or the points count twice. The 64-bit sum cannot overflow.
  int64_t reached = (int64_t)source->points_earned + points;
  const struct {
    uint32_t flag;
    uint32_t mark;
    uint32_t notice;
  } steps[2] = {{kFlag12, 1u << 20, 247}, {kFlag13, 1u << 21, 248}};
  for (uint32_t i = 0; i < 2; ++i) {
    // The flags come from the lead's profile block and the marks from the session block. Each
    // notice needs its flag set, its threshold reached and its mark still clear.
    if (!(source->career_flags & steps[i].flag) || reached < context->definitions->points_thresholds[i] ||
        (marks->progress_c & steps[i].mark))
      continue;
    marks->progress_c |= steps[i].mark;
    int rc = career_award_notice(context, context->notice_block, steps[i].notice);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int career_rank_awards(CareerContext* context, uint32_t mode, uint32_t rider, int skip) {
  if (skip) return ZARN_OK;
  if (!context || !context->ops || !valid(context->profile, mode, rider) || !context->definitions) return ZARN_EINVAL;
  // A copy, so both awards are judged on the flags as they stood on entry.
  uint32_t flags = context->profile->careers[mode][rider].career_flags;
  const struct {
    uint32_t flag;
    uint32_t rank;
    uint32_t mark;
    uint32_t notice;
  } awards[2] = {{kFlag12, 0, 1u << 22, 249}, {kFlag13, 1, 1u << 23, 250}};
  for (uint32_t i = 0; i < 2; ++i) {
    if (!(flags & awards[i].flag)) continue;
    // The thresholds are those of the first player of kind 0, whatever the lead's mode.
    int32_t reached = 0;
    int rc = context->ops->rank_threshold_met(context, 0, rider, awards[i].rank, &reached);
    if (rc != 0) return rc;
    if (!reached) continue;
    CareerBlock* current = nullptr;
    rc = context->ops->current_block(context, &current);
    if (rc != 0) return rc;
    // The mark makes each notice a one-time event for the current block.
    if (current->progress_c & awards[i].mark) continue;
    current->progress_c |= awards[i].mark;
    rc = career_award_notice(context, current, awards[i].notice);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int career_check_goal_totals(const CareerDefinitions* definitions, const CareerBlock* goal_block,
                             const CareerBlock* event_block, uint32_t peak, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!definitions || !goal_block || !event_block || peak >= PROFILE_PEAKS) return ZARN_EINVAL;
  int32_t goals = 0, goal_total = 0, events = 0, event_count = 0;
  int rc = career_link()->peak_goal_totals(definitions, goal_block, event_block, peak, &goals, &goal_total, &events,
                                           &event_count);
  if (rc != 0) return rc;
  const CareerRankTargets& t = definitions->ranks[peak];
  bool goals_reached = false, events_reached = false;
  for (uint32_t i = 0; i < CAREER_THRESHOLDS; ++i) {
    // Reaching any one threshold in a list is enough for that list, so the lowest decides: with
    // thresholds 10, 20 and 30, a total of 10 passes. Both lists must pass.
    goals_reached = goals_reached || t.score_thresholds[i] <= goals;
    events_reached = events_reached || t.event_thresholds[i] <= events;
  }
  *out = goals_reached && events_reached;
  return ZARN_OK;
}

int career_player_career_get(const CareerContext* context, uint32_t position, int32_t* mode, int32_t* rider) {
  if (!context || !context->profile || !mode || !rider || position >= PROFILE_PLAYERS) return ZARN_EINVAL;
  const ProfileState* p = context->profile;
  int32_t kind = -1;
  // A position without a player kind fails before either out value is written. The range check
  // further down runs after both are stored, so on that failure they hold the raw values and must
  // not be used as indexes.
  if (!profile_get_player_kind(p, position, &kind)) return ZARN_ERANGE;
  *mode = kind;
  int32_t character = p->players[p->player_order[position]].character;
  *rider = character;
  if (kind < 0 || kind >= (int32_t)PROFILE_MODES || character < 0 || character >= (int32_t)RIDER_COUNT)
    return ZARN_ERANGE;
  return ZARN_OK;
}

int career_context_refresh(CareerContext* context) {
  if (!context || !context->ops) return ZARN_EINVAL;
  int rc = require_section(context, kContextSection);
  return rc != 0 ? rc : context->ops->refresh(context);
}

// The result starts at -1, so it reads as no position when the record is null.
int trick_feedback_position_get(const void* rider_record, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = -1;
  if (!rider_record) return ZARN_EINVAL;
  return career_link()->rider_record_position(rider_record, out);
}

// Awards the points of a finished trick result and shows them on the HUD. The context is refreshed
// first because the notices use its lead blocks. Zero points and game types 1..9 succeed without
// awarding or showing anything.
int career_award_result_points(CareerContext* context, TrickFeedback* feedback, uint32_t message_kind,
                               int32_t points) {
  const CareerLink* link = career_link();
  void* record = feedback ? link->feedback_rider(feedback) : nullptr;
  if (!context || !record || !context->game_type) return ZARN_EINVAL;
  int32_t type = *context->game_type;
  if (points == 0 || (type >= 1 && type <= 9)) return ZARN_OK;
  int rc = career_context_refresh(context);
  int32_t position = -1;
  if (rc == 0) rc = trick_feedback_position_get(record, &position);
  if (rc != 0) return rc;
  // Must precede the casts to uint32_t, which would turn -1 into a huge position.
  if (position < 0) return ZARN_ERANGE;
  // Runs before career_add_points, whose type-3 awards can clear the career flags tested here and
  // whose sum would already contain the points.
  rc = career_points_notices(context, (uint32_t)position, points);
  int32_t mode = -1, rider = -1;
  if (rc == 0) rc = career_player_career_get(context, (uint32_t)position, &mode, &rider);
  if (rc == 0) rc = career_add_points(context, (uint32_t)mode, (uint32_t)rider, points);
  int32_t slot = -1;
  if (rc == 0) rc = link->hud_message_show(feedback, 24, points, 0.7f, 0, &slot);
  // Kinds above 3 get only the points message; 0..3 add a second one.
  if (rc != 0 || message_kind > 3) return rc;
  const uint32_t messages[4] = {47, 46, 48, 49};
  // Kind 2 shows the feedback counter, kind 3 the points, and the other two 0.
  int32_t value = message_kind == 2 ? link->feedback_counter(feedback) : message_kind == 3 ? points : 0;
  return link->hud_message_show(feedback, messages[message_kind], points, message_kind == 3 ? 1.5f : 2.5f, value,
                                &slot);
}

// Copies the score and event targets of each rank, indexed as rank, then 0 for score or 1 for
// event, then threshold. Mode and rider are only range-checked; the values come from the
// definitions alone.
int career_goal_tables_fill(const ProfileState* profile, const CareerDefinitions* definitions, uint32_t mode,
                            int32_t rider, int32_t out[CAREER_RANKS][2][CAREER_THRESHOLDS]) {
  if (!profile || !definitions || !out) return ZARN_EINVAL;
  if (mode >= PROFILE_MODES || rider < 0 || rider >= (int32_t)RIDER_COUNT) return ZARN_ERANGE;
  for (uint32_t peak = 0; peak < CAREER_RANKS; ++peak) {
    const CareerRankTargets& t = definitions->ranks[peak];
    for (uint32_t k = 0; k < CAREER_THRESHOLDS; ++k) {
      out[peak][0][k] = t.score_thresholds[k];
      out[peak][1][k] = t.event_thresholds[k];
    }
  }
  return ZARN_OK;
}
