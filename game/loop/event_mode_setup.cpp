// Begin, set-up and end of an event, with the set-up of each mode kind.
#include <string.h>

#include <initializer_list>

#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/race_session.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

const EventModeServices* services_of(const EventMode* mode) {
  return mode->services ? mode->services : event_mode_services_default();
}

struct SetupArgs {
  EventMode* mode;
  RaceSession* session;
  GameDataService* data;
  ProfileState* profile;
  const PlayerRecord* players;
};

// Stops at the first missing section with ZARN_ENODATA and passes a service error on unchanged.
// The kind set-ups call it before they set lock->keep, so a missing section lets setup_run free
// the lock.
int require_sections(const SetupArgs& a, std::initializer_list<uint32_t> sections) {
  const EventModeServices* s = services_of(a.mode);
  for (uint32_t section : sections) {
    int32_t present = 0;
    int rc = s->has_section(s->context, a.data, section, &present);
    if (rc) return rc;
    if (!present) return ZARN_ENODATA;
  }
  return ZARN_OK;
}

// The local player of the event: its result slot, record, character and kind.
struct LocalPlayer {
  // An index into profile->player_order, not into the player records.
  int32_t slot;
  int32_t character;
  int32_t option;
  int32_t kind;
};

int local_player(const SetupArgs& a, uint32_t n, LocalPlayer* out) {
  int32_t slot = -1;
  int rc = event_mode_human_slot(a.profile, a.players, n, &slot);
  if (rc) return rc;
  const PlayerRecord& p = a.players[a.profile->player_order[slot]];
  out->slot = slot;
  out->character = p.character;
  out->option = p.option;
  out->kind = (int32_t)(p.flags & PLAYER_FLAG_LOCAL_INDEX);
  // The character indexes the career blocks and the line-up, so it must be in range; out is
  // already filled in when this fails.
  if (p.character < 0 || p.character >= (int8_t)RIDER_COUNT) return ZARN_ERANGE;
  return ZARN_OK;
}

// 25 random swaps over v[0..n-1].
void shuffle(GameRandom* random, int32_t* v, uint32_t n) {
  // Also keeps the modulo below from dividing by zero when the list is empty.
  if (n < 2) return;
  // Takes 50 numbers from the generator whatever n is, so a change here shifts every later draw
  // from the same generator.
  for (int i = 0; i < 25; ++i) {
    uint32_t a = random_next(random) % n;
    uint32_t b = random_next(random) % n;
    int32_t t = v[a];
    v[a] = v[b];
    v[b] = t;
  }
}

// The characters 0..9 other than the given ones.
uint32_t other_characters(int32_t* out, int32_t a, int32_t b) {
  // A value outside 0..9 excludes nobody: -1 and -1 give all ten characters, two different riders
  // leave eight. The out array needs room for RIDER_COUNT entries.
  uint32_t n = 0;
  for (int32_t c = 0; c < (int32_t)RIDER_COUNT; ++c)
    if (c != a && c != b) out[n++] = c;
  return n;
}

void seat(EventRecord* r, uint32_t index, int32_t character, int32_t option) {
  r->character[index] = character;
  r->option[index] = option;
}

void clear_lineup(EventRecord* r) {
  // Character 10 marks a seat without a rider.
  for (uint32_t i = 0; i < STANDINGS_MAX; ++i) seat(r, i, 10, 0);
}

// The line-up of the rounds event: the player, the course's own rider, then the others.
void lineup_pick(EventMode* mode, EventRecord* r, const LocalPlayer& p) {
  int32_t reserved = event_mode_reserved_character(mode, p.character);
  int32_t rest[RIDER_COUNT];
  uint32_t n = other_characters(rest, p.character, reserved);
  shuffle(&mode->random, rest, n);
  clear_lineup(r);
  seat(r, 0, p.character, p.option);
  seat(r, 1, reserved, 0);
  // With last at 5, seats 2 to 5 take rest[0] to rest[3]; the second condition stops the loop if
  // the list is shorter than the line-up.
  for (uint32_t i = 2; i <= (uint32_t)r->last && i - 2 < n; ++i) seat(r, i, rest[i - 2], 0);
}

// The difficulty level (0..2) and streak of a career block.
uint16_t* difficulty_level(CareerBlock* b) { return &b->progress[0]; }
// The streak lives in an unsigned word but is read as signed, so it can go below zero.
int16_t* difficulty_streak(CareerBlock* b) { return (int16_t*)&b->progress[2]; }

// The scores of the competitors that are not ridden, for every round: a share of the round's
// target that the player's difficulty level moves up.
void generated_results(EventMode* mode, EventRecord* r, EventRoundsObject* rounds, const SetupArgs& a,
                       const LocalPlayer& p) {
  // Low and high share of the target by difficulty level. At level 1 a target of 50 means 5000
  // points, so scores are drawn between 3500 and 5000.
  static const float kShare[3][2] = {{0.55f, 0.85f}, {0.7f, 1.0f}, {0.85f, 1.15f}};
  uint32_t level = *difficulty_level(&a.profile->careers[p.kind][p.character]);
  if (level > 2) level = 2;
  // The generated competitors take the last seats: last 5 with 3 generated starts at seat 3.
  int32_t first = r->last - r->generated + 1;
  for (uint32_t round = 0; round < 3; ++round) {
    int32_t target = -1;
    event_mode_goal_lookup(mode, round + 1, &target);
    // A round without a target counts as 1000 points. The x87 helpers round at each step; plain
    // float arithmetic could round differently and change the scores.
    float points = target > 0 ? x87_store_f32(x87_mul_f32(x87_round24((double)target), 100.0f)) : 1000.0f;
    float lo = x87_store_f32(x87_mul_f32(points, kShare[level][0]));
    float hi = x87_store_f32(x87_mul_f32(points, kShare[level][1]));
    for (int32_t c = first < 0 ? 0 : first; c <= r->last; ++c)
      rounds->scores[round][c] = x87_low32(x87_to_int(random_float(&mode->random, lo, hi)));
  }
}

// A missing target (-1) becomes the largest tick count instead of wrapping to an odd limit; 90
// seconds give 5400 ticks.
uint32_t seconds_to_ticks(int32_t seconds) { return seconds < 0 ? 0xFFFFFFFFu : (uint32_t)seconds * 60u; }

// ---- kind set-ups ----

int setup_rounds(const SetupArgs& a, EventRecord* r, EventBeginLock* lock) {
  LocalPlayer p{};
  int rc = local_player(a, 0, &p);
  if (rc) return rc;
  EventMode* mode = a.mode;
  EventRoundsObject* rounds = (EventRoundsObject*)event_mode_kind_object(mode, 0);
  // From here on the record changes, so a later error makes setup_run keep the lock for the owner
  // instead of freeing it.
  lock->keep = 1;
  r->last = 5;
  // In player mode 0 seats 0 to 2 are ridden and 3 to 5 generated. Otherwise position 1 leaves
  // seats 0 and 1 ridden, and the other positions only seat 0.
  r->generated = mode->player_mode == 0 ? 3 : (r->position == 1 ? 4 : 5);
  // Runs once per event, as record_reset raises the flag: the line-up and the generated scores of
  // all three rounds must stay the same from round to round.
  if (r->needs_setup) {
    lineup_pick(mode, r, p);
    memset(rounds->scores, 0, sizeof rounds->scores);
    generated_results(mode, r, rounds, a, p);
    r->needs_setup = 0;
  }
  // A repeated set-up moves on only when the last round's results are ready; otherwise the same
  // round is set up again. Clearing the flag below keeps one result from advancing two rounds, and
  // round 3 is never passed.
  if (r->round < 1) {
    r->round = 1;
  } else if (r->results_ready && r->round < 3) {
    r->round++;
  }
  r->results_ready = 0;
  int32_t seconds = -1;
  event_mode_goal_lookup(mode, (uint32_t)r->round, &seconds);
  r->time_limit = seconds_to_ticks(seconds);
  // The session's event riders replace whatever lineup_pick put in seats 1 and 2, on every set-up
  // and not just the first.
  if (mode->player_mode == 0) {
    const EventModeServices* s = services_of(mode);
    for (uint32_t k = 0; k < 2; ++k) {
      int32_t character = -1;
      rc = s->event_rider_character(s->context, a.session, k, &character);
      if (rc) return rc;
      seat(r, 1 + k, character, 0);
    }
  }
  int32_t ridden_last = r->last - r->generated;
  // Starting round 1 again wipes what the ridden seats scored in it, while the generated scores
  // stay.
  if (r->round == 1) {
    for (int32_t c = 0; c <= ridden_last; ++c) rounds->scores[0][c] = 0;
  }
  // The totals run up to and including the current round, so a generated competitor's score for
  // the round about to start already counts. In round 2 the key is scores[0][c] + scores[1][c].
  for (int32_t c = 0; c <= r->last; ++c) {
    int64_t sum = 0;
    for (int32_t k = 0; k < r->round; ++k) sum += rounds->scores[k][c];
    mode->standings.value[c] = (uint32_t)sum;
    mode->standings.out[c] = 0;
  }
  rc = standings_sort(&mode->standings, (uint32_t)r->last + 1, 1);
  if (rc) return rc;
  mode->standings_valid = 1;
  // The old stage must be saved before the next line replaces it.
  r->saved_stage = r->stage;
  r->stage = r->round == 3 ? 3 : 1;
  return ZARN_OK;
}

void heats_pick(EventMode* mode, EventHeatsObject* heats, const LocalPlayer& p) {
  int32_t reserved = event_mode_reserved_character(mode, p.character);
  int32_t first = 10 + (int32_t)(random_next(&mode->random) % 7u);
  int32_t second = 10 + (int32_t)(random_next(&mode->random) % 6u);
  // The second draw has one value fewer and skips over the first: with 12 drawn first, a second 11
  // stays 11 and a second 12 becomes 13. Both end up in 10..16 without a redraw.
  if (second >= first) ++second;  // never the same pick twice
  heats->chosen[0] = first;
  heats->chosen[1] = second;
  int32_t rest[RIDER_COUNT];
  uint32_t n = other_characters(rest, p.character, reserved);
  shuffle(&mode->random, rest, n);
  // The reserved character comes first, so it always rides in heat 0. When it differs from the
  // player's, the eight others bring the pool to nine, just enough for three heats of three.
  int32_t pool[12] = {reserved};
  for (uint32_t i = 0; i < n; ++i) pool[1 + i] = rest[i];
  // The player heads all three heats; the pool is cut into consecutive threes, so heat 1 gets
  // pool[3] to pool[5] and no pool rider appears twice.
  for (uint32_t h = 0; h < 3; ++h) {
    heats->heats[h][0] = p.character;
    for (uint32_t k = 0; k < 3; ++k) heats->heats[h][1 + k] = pool[h * 3 + k];
  }
}

int setup_heats(const SetupArgs& a, EventRecord* r, EventBeginLock* lock) {
  EventMode* mode = a.mode;
  if (mode->player_mode == 2) return ZARN_ENOTSUP;
  LocalPlayer p{};
  int rc = local_player(a, 0, &p);
  if (rc) return rc;
  EventHeatsObject* heats = (EventHeatsObject*)event_mode_kind_object(mode, 1);
  lock->keep = 1;
  // The round is the one the last heat let the player into.
  r->round = r->stage < 1 ? 1 : r->stage > 3 ? 3 : r->stage;
  r->last = 5;
  r->generated = 0;
  // New heats are drawn only in round 1. In player mode 1 a repeated round 1 keeps its heats and
  // times, in mode 0 it draws again; rounds 2 and 3 depend on the stored heats.
  if (r->round < 2 && (r->needs_setup || mode->player_mode != 1)) {
    heats_pick(mode, heats, p);
    for (auto& row : heats->times)
      for (uint32_t& t : row) t = STANDINGS_EMPTY;
  }
  r->needs_setup = 0;
  clear_lineup(r);
  seat(r, 0, p.character, p.option);
  const int32_t(*h)[4] = heats->heats;
  int32_t lineup[5];
  // Round 1 seats the three riders of heat 0 and both chosen numbers.
  if (r->round == 1) {
    const int32_t l[5] = {h[0][1], h[0][2], h[0][3], heats->chosen[0], heats->chosen[1]};
    memcpy(lineup, l, sizeof l);
  } else if (r->round == 2) {
    // Round 2 takes the first two riders of heats 1 and 2, alternating, with one chosen number.
    const int32_t l[5] = {h[1][1], h[2][1], h[1][2], h[2][2], heats->chosen[0]};
    memcpy(lineup, l, sizeof l);
  } else {
    // Round 3 brings together the first rider of each heat and both chosen numbers.
    const int32_t l[5] = {h[0][1], h[1][1], h[2][1], heats->chosen[0], heats->chosen[1]};
    memcpy(lineup, l, sizeof l);
    r->results_ready = 1;
  }
  for (uint32_t i = 0; i < 5; ++i) seat(r, 1 + i, lineup[i], 0);
  r->saved_stage = r->stage;
  r->stage = r->round;
  return ZARN_OK;
}

int setup_single(const SetupArgs& a, EventRecord* r, EventBeginLock* lock) {
  LocalPlayer p{};
  int rc = local_player(a, 0, &p);
  if (rc) return rc;
  lock->keep = 1;
  clear_lineup(r);
  seat(r, 0, p.character, p.option);
  r->round = 1;
  r->last = 0;
  r->stage = 1;
  r->time_limit = 0;
  // Empties the keys on a repeated set-up too, where standings_begin_reset has not run.
  memset(a.mode->standings.value, 9, sizeof a.mode->standings.value);
  return ZARN_OK;
}

// Seats both local players at standings 0 and 1.
int seat_two_players(const SetupArgs& a, EventRecord* r) {
  // If the second player fails, the first is already seated; callers therefore set lock->keep
  // beforehand.
  for (uint32_t n = 0; n < 2; ++n) {
    LocalPlayer p{};
    int rc = local_player(a, n, &p);
    if (rc) return rc;
    seat(r, n, p.character, p.option);
  }
  return ZARN_OK;
}

// Maps the stored career value to a row of the challenge table: 3 gives level 1, 1 or 2 give level
// 2, and no value (-1) gives level 0. A stored 0 gives level 2 for kind 7 and level 0 for kind 4.
int32_t challenge_level(int32_t stored, uint32_t kind) {
  if (stored == 3) return 1;
  if (stored == 1 || stored == 2) return 2;
  if (stored == 0) return kind == 7 ? 2 : 0;
  return 0;
}

int setup_challenge(const SetupArgs& a, EventRecord* r, EventBeginLock* lock) {
  EventMode* mode = a.mode;
  uint32_t kind = r->kind;
  LocalPlayer p{};
  int rc = local_player(a, 0, &p);
  if (rc) return rc;
  // Kinds 5 and 6 are duels with two seats. They use neither the challenge rows nor the numbered
  // event, and return before the part for kinds 4 and 7.
  if (kind == 5 || kind == 6) {
    rc = require_sections(a, {1, 0});
    if (rc) return rc;
    lock->keep = 1;
    clear_lineup(r);
    r->round = 1;
    r->last = 1;
    r->stage = 1;
    // Kind 6 gets no limit here and keeps the 0 that record_reset wrote.
    if (kind == 5) {
      int32_t seconds = -1;
      event_mode_goal_lookup(mode, 1, &seconds);
      r->time_limit = seconds_to_ticks(seconds);
    }
    // The second local player takes the seat that the reserved character has otherwise.
    if (mode->player_mode == 2) return seat_two_players(a, r);
    seat(r, 0, p.character, p.option);
    seat(r, 1, event_mode_reserved_character(mode, p.character), 0);
    return ZARN_OK;
  }
  rc = require_sections(a, {0, 1, 8});
  if (rc) return rc;
  int32_t event = mode->event_number;
  // Keeps the row index inside the table: event 11 at level 2 gives (11 - 6) * 3 + 2 = 17, below
  // the 20 rows.
  if (event < (int32_t)EVENT_FIRST_NUMBERED || event > (int32_t)EVENT_LAST_NUMBERED) {
    zarn_log("challenge set-up refused: event=%d", event);
    return ZARN_ERANGE;
  }
  const EventModeServices* s = services_of(mode);
  int32_t stored = -1;
  // Read before lock->keep is set, so a failure here leaves the line-up untouched and frees the
  // lock.
  rc = s->event_value_get(s->context, a.data, a.profile, p.kind, p.character, mode->course_index, event, &stored);
  if (rc) return rc;
  lock->keep = 1;
  int32_t level = challenge_level(stored, kind);
  const uint16_t* row = mode->events.challenge[(uint32_t)(event - (int32_t)EVENT_FIRST_NUMBERED) * 3 + level];
  // For kind 4 the first column is seconds and serves as goal and limit: 45 gives 2700 ticks for
  // both. For kind 7 it is hundreds of points, and the second column holds the seconds.
  if (kind == 4) {
    r->goal = (int32_t)row[0] * 60;
    r->time_limit = (uint32_t)row[0] * 60u;
  } else {
    r->goal = (int32_t)row[0] * 100;
    r->time_limit = (uint32_t)row[1] * 60u;
  }
  clear_lineup(r);
  seat(r, 0, p.character, p.option);
  r->round = 1;
  r->last = 0;
  r->stage = 1;
  // Needs no null check, since setup_run has refused a kind without its object.
  EventChallengeObject* challenge = (EventChallengeObject*)event_mode_kind_object(mode, kind);
  challenge->target = (uint32_t)r->goal;
  challenge->level = (int16_t)level;
  challenge->attempts = 0;
  return ZARN_OK;
}

int setup_versus_race(const SetupArgs& a, EventRecord* r, EventBeginLock* lock) {
  int rc = require_sections(a, {1});
  if (rc) return rc;
  lock->keep = 1;
  r->round = 3;
  r->last = 4;
  r->stage = 3;
  // clear_lineup wipes these seats, so the three opponents are saved first and put back when the
  // event is set up again.
  int32_t keep_chars[3] = {r->character[2], r->character[3], r->character[4]};
  clear_lineup(r);
  rc = seat_two_players(a, r);
  if (rc) return rc;
  if (r->needs_setup) {
    int32_t rest[RIDER_COUNT];
    // All ten characters are drawn and the two players' own skipped below; at least eight remain
    // for seats 2 to 4.
    uint32_t n = other_characters(rest, -1, -1);
    shuffle(&a.mode->random, rest, n);
    uint32_t seated = 2;
    for (uint32_t i = 0; i < n && seated <= 4; ++i)
      if (rest[i] != r->character[0] && rest[i] != r->character[1]) seat(r, seated++, rest[i], 0);
    r->needs_setup = 0;
  } else {
    for (uint32_t i = 0; i < 3; ++i) seat(r, 2 + i, keep_chars[i], 0);
  }
  return ZARN_OK;
}

int setup_versus_score(const SetupArgs& a, EventRecord* r, EventBeginLock* lock) {
  EventMode* mode = a.mode;
  int rc = require_sections(a, {0, 1});
  if (rc) return rc;
  lock->keep = 1;
  r->round = 3;
  r->stage = 3;
  r->last = 0;
  int32_t event = mode->event_number;
  int32_t seconds = -1;
  if (event >= (int32_t)EVENT_FIRST_NUMBERED && event <= (int32_t)EVENT_LAST_NUMBERED) {
    // A numbered event uses the time limit of its level 0 row whatever the career holds: event 8
    // reads row 6. Other events take the goal of round 3 as seconds.
    seconds = mode->events.challenge[(uint32_t)(event - (int32_t)EVENT_FIRST_NUMBERED) * 3][1];
  } else {
    event_mode_goal_lookup(mode, 3, &seconds);
  }
  r->time_limit = seconds_to_ticks(seconds);
  clear_lineup(r);
  rc = seat_two_players(a, r);
  if (rc) return rc;
  // Replaces the zeros of standings_begin_reset in order and rank with bytes of 9.
  memset(mode->standings.order, 9, sizeof mode->standings.order);
  memset(mode->standings.rank, 9, sizeof mode->standings.rank);
  EventVersusScoreObject* versus = (EventVersusScoreObject*)event_mode_kind_object(mode, 9);
  versus->counts[0] = versus->counts[1] = 0;
  return ZARN_OK;
}

int kind_setup(const SetupArgs& a, EventRecord* r, EventBeginLock* lock) {
  switch (r->kind) {
    case 0: return setup_rounds(a, r, lock);
    case 1: return setup_heats(a, r, lock);
    case 2: return setup_single(a, r, lock);
    case 4:
    case 5:
    case 6:
    case 7: return setup_challenge(a, r, lock);
    case 8: return setup_versus_race(a, r, lock);
    case 9: return setup_versus_score(a, r, lock);
    default: return ZARN_ENOTSUP;
  }
}

// Leaves busy and setup_running alone; setup_run clears the latter itself before it comes here.
void lock_release(EventBeginLock* lock) {
  lock->owner = nullptr;
  lock->latched = 0;
  lock->keep = 0;
  lock->kind = -1;
}

// The set-up for owner; *took tells whether it got as far as taking the lock.
int setup_run(const SetupArgs& a, const void* owner, int* out_is_owner, StepResult* result, int* took) {
  EventMode* mode = a.mode;
  *took = 0;
  int rc = event_begin_lock_check(&mode->lock, owner, out_is_owner);
  if (rc) return rc;
  EventRecord* r = mode->current;
  // A missing record and a busy lock get the same answer, and the lock is not taken.
  if (!r || mode->lock.busy) return ZARN_ENODATA;
  if (r->kind == 3 || r->kind > 9) return ZARN_ENOTSUP;
  if (!event_mode_kind_object(mode, r->kind)) return ZARN_ENOENT;
  mode->lock.owner = owner;
  mode->lock.kind = (int32_t)r->kind;
  mode->lock.keep = 0;
  // While this is set event_begin_lock_end answers ZARN_EBUSY, so the owner cannot end the event
  // in the middle of its set-up.
  mode->lock.setup_running = 1;
  *took = 1;
  rc = kind_setup(a, r, &mode->lock);
  mode->lock.setup_running = 0;
  mode->value_spare = 0;
  r->spare_half = 0;
  if (rc == ZARN_OK) {
    lock_release(&mode->lock);
    result->done = 1;
    return ZARN_OK;
  }
  result->error = rc;
  // Without keep the set-up stopped at its checks, so the lock is freed and a new attempt may
  // start at once. The error goes out in both the result and the return value, and done stays 0.
  if (mode->lock.keep) {
    // The record is half changed: the owner keeps the lock with the error until its end.
    mode->lock.latched = rc;
    *out_is_owner = 1;
  } else {
    lock_release(&mode->lock);
  }
  return rc;
}

bool setup_args_valid(const SetupArgs& a) { return a.mode && a.session && a.data && a.profile && a.players; }

void record_reset(EventRecord* r) {
  r->round = 0;
  r->kind = EVENT_KIND_NONE;
  r->last = 0;
  r->generated = 0;
  r->marker = -1;
  r->spare = -1;
  r->position = -1;
  r->stage = 0;
  r->saved_stage = 0;
  r->time_limit = 0;
  r->counter = 0;
  r->goal = 0;
  for (uint32_t i = 0; i < STANDINGS_MAX; ++i) seat(r, i, 10, 0);
  // Makes the next set-up of kinds 0, 1 and 8 draw a fresh line-up.
  r->needs_setup = 1;
  memset(r->display_flags, 0, sizeof r->display_flags);
  r->results_ready = 0;
}

}  // namespace

int event_mode_setup(EventMode* mode, RaceSession* session, GameDataService* data, ProfileState* profile,
                     const PlayerRecord* players, const void* owner, int* out_is_owner, StepResult* result) {
  if (out_is_owner) *out_is_owner = 0;
  if (result) step_result_clear(result);
  SetupArgs a{mode, session, data, profile, players};
  if (!setup_args_valid(a) || !owner || !out_is_owner || !result) return ZARN_EINVAL;
  // Not looked at afterwards: unlike event_mode_begin, a refusal before the lock is taken is not
  // latched here.
  int took = 0;
  return setup_run(a, owner, out_is_owner, result, &took);
}

int event_mode_begin(EventMode* mode, uint32_t position, RaceSession* session, GameDataService* data,
                     ProfileState* profile, const PlayerRecord* players, const void* owner, int* out_is_owner,
                     StepResult* result) {
  if (out_is_owner) *out_is_owner = 0;
  if (result) step_result_clear(result);
  if (!mode || !owner || !out_is_owner || !result) return ZARN_EINVAL;
  // Comes before the other checks so that a retrying owner gets its latched error first.
  int rc = event_begin_lock_check(&mode->lock, owner, out_is_owner);
  if (rc) return rc;
  SetupArgs a{mode, session, data, profile, players};
  if (!setup_args_valid(a) || !mode->setup_record || mode->current != mode->setup_record) return ZARN_EINVAL;
  int32_t kind = -1;
  rc = event_mode_kind_for(position, mode->player_mode, &kind);
  if (rc) return rc;
  if (!event_mode_kind_object(mode, (uint32_t)kind)) return ZARN_ENOENT;
  // The last check before the record is reset. A refusal up to here keeps the previous event and
  // leaves the lock free.
  rc = require_sections(a, {0});
  if (rc) return rc;
  EventRecord* r = mode->current;
  record_reset(r);
  standings_begin_reset(&mode->standings);
  mode->standings_valid = 0;
  r->position = (int32_t)position;
  r->mode = mode->player_mode;
  r->kind = (uint32_t)kind;
  int took = 0;
  rc = setup_run(a, owner, out_is_owner, result, &took);
  // The old record is already gone at this point, so the error is latched for the owner even
  // though setup_run never took the lock, as when the lock is busy.
  if (rc && !took) {
    mode->lock.owner = owner;
    mode->lock.kind = kind;
    mode->lock.keep = 0;
    mode->lock.latched = rc;
    *out_is_owner = 1;
  }
  return rc;
}

int event_mode_end(EventMode* mode, const void* owner, StepResult* result) {
  if (result) step_result_clear(result);
  if (!mode) return ZARN_EINVAL;
  return event_begin_lock_end(&mode->lock, owner, result);
}

int career_difficulty_adapt(ProfileState* profile, int won) {
  int32_t slot = -1;
  if (!profile) return ZARN_EINVAL;
  const PlayerRecord* players = profile->players;
  int rc = event_mode_human_slot(profile, players, 0, &slot);
  if (rc) return rc;
  const PlayerRecord& p = players[profile->player_order[slot]];
  // Guards the index into the career blocks below.
  if (p.character < 0 || p.character >= (int8_t)RIDER_COUNT) return ZARN_ERANGE;
  CareerBlock* block = &profile->careers[p.flags & PLAYER_FLAG_LOCAL_INDEX][p.character];
  uint16_t* level_word = difficulty_level(block);
  // Limited before it is narrowed to a byte: a stored 256 becomes 2, where a bare cast would give
  // 0.
  uint8_t level = *level_word > 2 ? 2 : (uint8_t)*level_word;
  rc = career_difficulty_step(&level, difficulty_streak(block), won);
  // The level is written back only on success, while career_difficulty_step works on the streak in
  // place.
  if (rc == ZARN_OK) *level_word = level;
  return rc;
}
