/*
 * Exercises the event mode from set-up to release: choosing a kind from position and player mode,
 * taking the lock, allocating the record and kind objects, building line-ups and targets, and
 * answering goal timers and accessors. Each rig carries its own mode, session, profile and
 * replaceable services, so a test changes those inputs first and then calls rig.begin. A
 * successful begin fills the record and frees the lock, whereas a failure after the record has
 * begun to change keeps the lock until its owner calls event_mode_end. The table tests work on a
 * bare EventMode, filled by hand or decoded from a built executable image.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "game/loop/event_mode.h"
#include "host/common/status.h"
#include "tests/game/loop/event_rig.h"
#include "tests/support/xbe_builder.h"

namespace {

// The same position can mean different kinds: position 0 begins kind 1 for one player and kind 8
// in player mode 2. Position 9 also becomes kind 8 there instead of a challenge. The record keeps
// the position asked for, not the kind.
TEST(EventModeBegin, PositionsBeginTheirKindsInEachPlayerMode) {
  struct Case {
    uint32_t position;
    uint8_t player_mode;
    int kind;
  };
  const Case cases[] = {
      {12, 0, 2}, {0, 0, 1}, {12, 1, 2}, {0, 1, 1}, {1, 0, 0}, {4, 0, 5}, {5, 1, 6},
      {0, 2, 8},  {1, 2, 9}, {3, 2, 9},  {4, 2, 5}, {5, 2, 6}, {9, 2, 8},
  };
  for (const Case& c : cases) {
    EventRig rig;
    rig.seat_second_player(5);
    rig.mode.player_mode = c.player_mode;
    rig.mode.event_number = 7;
    ASSERT_EQ(rig.begin(c.position), ZARN_OK) << "position " << c.position << " mode " << (int)c.player_mode;
    EXPECT_EQ(rig.kind(), c.kind) << "position " << c.position << " mode " << (int)c.player_mode;
    EXPECT_EQ(rig.result.done, 1u);
    EXPECT_EQ(rig.is_owner, 0);
    EXPECT_EQ(rig.mode.lock.owner, nullptr);  // a set-up through lets the lock go
    EXPECT_EQ(rig.record()->position, (int32_t)c.position);
  }
}

TEST(EventModeBegin, RefusedPositionsModesAndMissingPiecesChangeNothing) {
  EventRig rig;
  ASSERT_EQ(rig.begin(12), ZARN_OK);
  // A good set-up comes first so that there is a filled record to compare against after the
  // refusals.
  EventRecord before = *rig.record();
  EXPECT_EQ(rig.begin(13), ZARN_ENOTSUP);
  rig.mode.player_mode = 3;
  EXPECT_EQ(rig.begin(0), ZARN_ENOTSUP);
  rig.mode.player_mode = 0;
  rig.sections = 0x3FFE;  // no section 0
  EXPECT_EQ(rig.begin(0), ZARN_ENODATA);
  EXPECT_EQ(memcmp(&before, rig.record(), sizeof before), 0);
  EXPECT_EQ(rig.mode.lock.owner, nullptr);
  // The null argument is the session; it is refused as a bad argument, unlike the unsupported
  // positions and modes above.
  EXPECT_EQ(event_mode_begin(&rig.mode, 0, nullptr, rig.data, rig.profile.get(), rig.profile->players, &rig,
                             &rig.is_owner, &rig.result),
            ZARN_EINVAL);
  // Heats are not a two-player event: refused before the set-up changes anything, and the
  // lock goes back so that the caller may try another event.
  rig.sections = 0x3FFF;
  rig.mode.player_mode = 2;
  rig.seat_second_player(5);
  EXPECT_EQ(event_mode_kind_for(0, 2, nullptr), ZARN_EINVAL);
}

TEST(EventModeBegin, TheLockHasOneOwnerAndKeepsALateFailureForIt) {
  EventRig rig;
  rig.mode.event_number = 6;
  int other = 0;
  // A challenge whose career lookup fails before the set-up changed the record: the lock
  // is let go again.
  rig.value_error = ZARN_EIO;
  // The failure is reported twice, as the return value and in result.error, since no lock remains
  // to hold it.
  EXPECT_EQ(rig.begin(6), ZARN_EIO);
  EXPECT_EQ(rig.mode.lock.owner, nullptr);
  EXPECT_EQ(rig.result.error, ZARN_EIO);
  rig.value_error = 0;

  // The two event riders of a rounds event in player mode 0 come after the set-up began to
  // change the record: a failure there stays with the owner.
  rig.services.event_rider_character = [](void*, RaceSession*, uint32_t, int32_t*) -> int { return ZARN_EIO; };
  EXPECT_EQ(rig.begin(1), ZARN_EIO);
  EXPECT_EQ(rig.is_owner, 1);
  EXPECT_EQ(rig.mode.lock.owner, &rig);
  EXPECT_EQ(rig.mode.lock.latched, ZARN_EIO);
  // A second caller gets busy rather than the latched error, and is_owner is cleared so that it
  // knows the failure is not its own to end.
  EXPECT_EQ(rig.begin(12, &other), ZARN_EBUSY);
  EXPECT_EQ(rig.is_owner, 0);
  // Position 12 would succeed on a free lock. The owner gets the old error back instead, and no
  // new set-up runs until the lock has been ended.
  EXPECT_EQ(rig.begin(12), ZARN_EIO);  // the owner's repeat answers its latched error
  EXPECT_EQ(rig.is_owner, 1);
  // The record cannot be released while the lock is held; the owner has to end it first.
  EXPECT_EQ(event_mode_release(&rig.mode), ZARN_EBUSY);
  StepResult end{};
  EXPECT_EQ(event_mode_end(&rig.mode, &other, &end), ZARN_OK);  // others are done at once
  EXPECT_EQ(end.done, 1u);
  EXPECT_EQ(rig.mode.lock.owner, &rig);
  // Ending succeeds as a call and hands the latched error over in the StepResult. After that the
  // lock is free, which the next begin by the other caller shows.
  ASSERT_EQ(event_mode_end(&rig.mode, &rig, &end), ZARN_OK);
  EXPECT_EQ(end.error, ZARN_EIO);
  EXPECT_EQ(rig.begin(12, &other), ZARN_OK);

  // An owner whose lock holds no error (a set-up of its own still running) is told busy.
  rig.mode.lock.owner = &other;
  EXPECT_EQ(rig.begin(12, &other), ZARN_EBUSY);
  EXPECT_EQ(rig.is_owner, 1);
}

TEST(EventModeRecord, KindObjectsGetTheirAttemptsAndAMissingOneMakesItsKindUnusable) {
  {
    EventRig rig;
    rig.alloc_failures = 0;
    EventRecord* r = nullptr;
    // The record, then kind 0's object after two failed attempts.
    ASSERT_EQ(event_mode_record_get(&rig.mode, &r), ZARN_OK);
    for (uint32_t k : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u}) EXPECT_NE(event_mode_kind_object(&rig.mode, k), nullptr);
    // Kind 3 has no object of its own, so null is the normal answer here and not a failed
    // allocation.
    EXPECT_EQ(event_mode_kind_object(&rig.mode, 3), nullptr);
    // Position -1 marks a record in which no event has begun.
    EXPECT_EQ(r->position, -1);
  }
  struct Case {
    int failures_after_record;  // failed allocations right after the record's
    uint32_t kind;
    bool made;
  };
  // Allocation order: the record, then kinds 0, 1, 2, 4, 5, ... each with its attempts.
  const Case cases[] = {{2, 0, true}, {3, 0, false}, {4, 1, false}};
  for (const Case& c : cases) {
    EventRig rig;
    rig.services.allocate = [](void* ctx, size_t size) -> void* {
      EventRig* x = static_cast<EventRig*>(ctx);
      // The first allocation is the record's and must go through; the failures are counted down
      // from the second one on.
      if (x->allocations++ >= 1 && x->alloc_failures > 0) {
        --x->alloc_failures;
        return nullptr;
      }
      return calloc(1, size);
    };
    rig.alloc_failures = c.failures_after_record;
    EventRecord* r = nullptr;
    ASSERT_EQ(event_mode_record_get(&rig.mode, &r), ZARN_OK);
    EXPECT_EQ(event_mode_kind_object(&rig.mode, c.kind) != nullptr, c.made) << c.kind;
  }
  // Duels get two attempts: kind 5 is the fifth object (after 3 + 1 + 1 + 3 good first tries).
  EventRig rig;
  rig.services.allocate = [](void* ctx, size_t size) -> void* {
    EventRig* x = static_cast<EventRig*>(ctx);
    // Calls count from 0: the record is 0, kinds 0, 1, 2 and 4 take 1 to 4, and kind 5 tries at 5
    // and 6. The first test sees the count before the increment and fails call 5; the second sees
    // it after the increment and fails call 6, where it has become 7.
    if (x->allocations++ == 5 || x->allocations == 7) return nullptr;
    return calloc(1, size);
  };
  EventRecord* r = nullptr;
  ASSERT_EQ(event_mode_record_get(&rig.mode, &r), ZARN_OK);
  EXPECT_EQ(event_mode_kind_object(&rig.mode, 5), nullptr);
  // Position 4 needs kind 5. The record itself is fine, so the error is a missing object and the
  // lock is let go.
  EXPECT_EQ(rig.begin(4), ZARN_ENOENT);
  EXPECT_EQ(rig.mode.lock.owner, nullptr);

  EventRig none;
  // One failure is enough here, because the record gets no second attempt. With no record, release
  // has nothing to act on and answers a bad argument.
  none.alloc_failures = 1;
  EXPECT_EQ(event_mode_record_get(&none.mode, &r), ZARN_ENOMEM);
  EXPECT_EQ(event_mode_release(&none.mode), ZARN_EINVAL);
}

TEST(EventModeSetup, ChallengeLevelsAndTargetsFollowTheStoredCareerValue) {
  struct Case {
    uint32_t position;  // 6: kind 4, 9: kind 7
    int32_t stored;
    int16_t level;
  };
  // Both kinds send 3 to level 1, 2 to level 2 and -1 to level 0. They differ at 0, which is level
  // 0 for kind 4 but level 2 for kind 7.
  const Case cases[] = {{6, 3, 1}, {6, 1, 2}, {6, 2, 2}, {6, 0, 0}, {6, -1, 0}, {6, 7, 0},
                        {9, 3, 1}, {9, 2, 2}, {9, 0, 2}, {9, -1, 0}};
  for (const Case& c : cases) {
    EventRig rig;
    rig.mode.event_number = 8;
    for (uint32_t l = 0; l < 3; ++l) {
      // Event 8 starts at row (8 - 6) x 3 = 6. The values differ from row to row, so reading the
      // wrong level changes the goal.
      rig.mode.events.challenge[6 + l][0] = (uint16_t)(40 + l);
      rig.mode.events.challenge[6 + l][1] = (uint16_t)(90 + l);
    }
    rig.stored_value = c.stored;
    ASSERT_EQ(rig.begin(c.position), ZARN_OK);
    EventRecord* r = rig.record();
    uint32_t kind = c.position == 6 ? 4 : 7;
    auto* challenge = (EventChallengeObject*)event_mode_kind_object(&rig.mode, kind);
    EXPECT_EQ(challenge->level, c.level) << c.position << " stored " << c.stored;
    EXPECT_EQ(challenge->attempts, 0);
    if (kind == 4) {
      // For a timed challenge the goal is also the time limit: level 1 gives 41 x 60 = 2,460 ticks
      // for both. The score challenge below keeps them apart, with 41 x 100 = 4,100 points and 91
      // x 60 = 5,460 ticks.
      EXPECT_EQ(r->goal, (40 + c.level) * 60);
      EXPECT_EQ(r->time_limit, (uint32_t)(40 + c.level) * 60u);
    } else {
      EXPECT_EQ(r->goal, (40 + c.level) * 100);
      EXPECT_EQ(r->time_limit, (uint32_t)(90 + c.level) * 60u);
    }
    EXPECT_EQ(challenge->target, (uint32_t)r->goal);
  }
  EventRig rig;
  rig.mode.event_number = 12;
  // Event 12 is beyond the challenge events and is refused before any row is used.
  EXPECT_EQ(rig.begin(6), ZARN_ERANGE);
  rig.mode.event_number = 6;
  // Position 6 at event 6 needs section 8, so clearing that one bit makes the set-up fail and let
  // the lock go.
  rig.sections = 0x3FFF & ~(1u << 8);
  EXPECT_EQ(rig.begin(6), ZARN_ENODATA);
  EXPECT_EQ(rig.mode.lock.owner, nullptr);
}

TEST(EventModeSetup, LineUpsSeatThePlayersAndTheCoursesOwnRider) {
  struct Case {
    uint32_t course_class;
    int8_t player;
    int32_t reserved;
  };
  // Class 2 reserves rider 8, class 1 rider 7 and class 0 rider 3. When the player already rides
  // that character, a substitute takes the seat: 6, 4 or 5. Class 5 also gives 3, and there it
  // stays 3 even for a player on 3.
  const Case reserved[] = {{2, 1, 8}, {2, 8, 6}, {1, 1, 7}, {1, 7, 4}, {0, 3, 5}, {0, 1, 3}, {5, 3, 3}};
  for (const Case& c : reserved) {
    EventRig rig;
    rig.mode.course_index = 4;
    rig.mode.events.course_class[4] = c.course_class;
    rig.profile->players[0].character = c.player;
    rig.mode.player_mode = 1;
    ASSERT_EQ(rig.begin(4), ZARN_OK);  // a duel: the player and the course's own rider
    EXPECT_EQ(rig.record()->character[0], c.player);
    EXPECT_EQ(rig.record()->character[1], c.reserved) << "class " << c.course_class << " player " << (int)c.player;
    // last is the index of the final seat, not a count: 1 for a duel of two, 5 for six riders.
    EXPECT_EQ(rig.record()->last, 1);
  }
  // Rounds: six distinct characters, the event riders at standings 1 and 2 in player mode 0.
  EventRig rig;
  ASSERT_EQ(rig.begin(1), ZARN_OK);
  EventRecord* r = rig.record();
  EXPECT_EQ(r->last, 5);
  EXPECT_EQ(r->round, 1);
  EXPECT_EQ(r->character[0], 2);
  EXPECT_EQ(r->character[1], 4);
  EXPECT_EQ(r->character[2], 6);
  EXPECT_EQ(rig.mode.standings_valid, 1);
  // The two-player race: both players, then three others none of whom rides twice.
  EventRig versus;
  versus.seat_second_player(5);
  versus.mode.player_mode = 2;
  ASSERT_EQ(versus.begin(0), ZARN_OK);
  r = versus.record();
  EXPECT_EQ(r->last, 4);
  EXPECT_EQ(r->character[0], 2);
  EXPECT_EQ(r->character[1], 5);
  bool seen[10] = {};
  for (int i = 0; i <= 4; ++i) {
    // Must stop the test on a bad value, because the character indexes seen on the next lines.
    ASSERT_LT(r->character[i], 10);
    EXPECT_FALSE(seen[r->character[i]]) << i;
    seen[r->character[i]] = true;
  }
}

TEST(EventModeSetup, TheVersusRaceDrawsItsSeatsByTwentyFiveSwaps) {
  EventRig rig;
  rig.seat_second_player(5);
  rig.mode.player_mode = 2;
  // Copied before begin, which advances the mode's own generator; the copy replays the same draws.
  GameRandom expected = rig.mode.random;
  ASSERT_EQ(rig.begin(0), ZARN_OK);
  // The characters 0..9, swapped at two draws modulo ten each, then the first three that
  // neither player rides.
  int32_t chars[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 25; ++i) {
    // The order of the two draws matters, a before b. Equal indexes swap nothing but still use up
    // both draws, so the shuffle always takes 50.
    uint32_t a = random_next(&expected) % 10, b = random_next(&expected) % 10;
    std::swap(chars[a], chars[b]);
  }
  std::vector<int32_t> seats;
  // The players' characters are skipped after the shuffle and not removed before it; taking them
  // out first would change the modulus and the seats.
  for (int32_t c : chars)
    if (c != 2 && c != 5 && seats.size() < 3) seats.push_back(c);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.record()->character[2 + i], seats[i]) << i;
  EXPECT_EQ(memcmp(&expected, &rig.mode.random, sizeof expected), 0);  // nothing more drawn
}

TEST(EventModeSetup, TheHeatsTwoPicksNeverCollide) {
  // Two independent draws from seven values would match about once in seven, so 64 seeds would be
  // expected to show a clash if the second pick ignored the first.
  for (uint32_t seed = 0; seed < 64; ++seed) {
    EventRig rig;
    random_seed(&rig.mode.random, seed);
    ASSERT_EQ(rig.begin(0), ZARN_OK);
    auto* heats = (EventHeatsObject*)event_mode_kind_object(&rig.mode, 1);
    EXPECT_NE(heats->chosen[0], heats->chosen[1]) << "seed " << seed;
    EXPECT_GE(heats->chosen[0], 10);
    EXPECT_LE(heats->chosen[1], 16);
  }
}

TEST(EventModeServices, TheDefaultCareerValueIsTheBestPlaceOfAPlayedEvent) {
  EventRig rig;
  const EventModeServices* s = event_mode_services_default();
  EventResult* r = career_find_event_record(&rig.profile->careers[1][4], 0, 7);
  ASSERT_NE(r, nullptr);
  r->best_place = 2;
  int32_t out = 0;
  ASSERT_EQ(s->event_value_get(nullptr, nullptr, rig.profile.get(), 1, 4, 18, 7, &out), ZARN_OK);
  // The stored best_place of 2 is ignored until played is set. The answer -1 is also the value
  // that the challenge set-up maps to level 0.
  EXPECT_EQ(out, -1);  // not played yet
  r->played = 1;
  ASSERT_EQ(s->event_value_get(nullptr, nullptr, rig.profile.get(), 1, 4, 18, 7, &out), ZARN_OK);
  EXPECT_EQ(out, 2);  // on a challenge course
  // Characters run from 0 to 9, so 10 is the first one refused.
  EXPECT_EQ(s->event_value_get(nullptr, nullptr, rig.profile.get(), 1, 10, 0, 7, &out), ZARN_ERANGE);
}

TEST(EventGoalTimer, ByKind) {
  EventRig rig;
  rig.mode.course_index = 3;
  // A goal row packs two entries side by side: course 3 at level 1 gives 30 s, and course 3 at
  // level 2 gives 45 s.
  rig.mode.events.goal_rows[7] = EventGoalRow{{3, 3}, {1, 2}, {30, 45}};
  ASSERT_EQ(rig.begin(1), ZARN_OK);  // rounds, round 1: 30 s
  EventRecord* r = rig.record();
  EXPECT_EQ(r->time_limit, 1800u);
  int32_t out = -1;
  rig.session->race_clock = 1800;
  // The limit itself still counts as in time: 30 x 60 = 1,800 passes and 1,801 does not.
  ASSERT_EQ(event_mode_goal_time_add(&rig.mode, rig.session.get(), 0, 0, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(r->time_limit, 1800u);  // 0 seconds only asks
  rig.session->race_clock = 1801;
  ASSERT_EQ(event_mode_goal_time_add(&rig.mode, rig.session.get(), 0, 0, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  // In a rounds event time can still be added after the limit has passed. The 2 s are added first,
  // 1800 + 120 = 1,920, and the clock of 1,801 is then compared with the new limit.
  ASSERT_EQ(event_mode_goal_time_add(&rig.mode, rig.session.get(), 0, 2, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(r->time_limit, 1920u);
  // Changing the round does not load the 45 s of level 2; the limit set at begin and extended
  // since stays in force.
  r->round = 2;
  ASSERT_EQ(event_mode_goal_time_add(&rig.mode, rig.session.get(), 0, 0, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(r->time_limit, 1920u);

  // The two-player competition: time is added only while this player is ahead.
  EventRig versus;
  versus.seat_second_player(5);
  versus.mode.player_mode = 2;
  versus.mode.course_index = 3;
  // The two-player competition takes its goal at level 3, here 20 x 60 = 1,200 ticks.
  versus.mode.events.goal_rows[2] = EventGoalRow{{3, 9}, {3, 3}, {20, 0}};
  ASSERT_EQ(versus.begin(1), ZARN_OK);
  r = versus.record();
  EXPECT_EQ(r->time_limit, 1200u);
  versus.session->race_clock = 100;
  // Player 0's first call puts that player ahead, so 60 ticks are added. Player 1's call below
  // only draws level, so it adds nothing and answers 0.
  ASSERT_EQ(event_mode_goal_time_add(&versus.mode, versus.session.get(), 0, 1, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(r->time_limit, 1260u);
  ASSERT_EQ(event_mode_goal_time_add(&versus.mode, versus.session.get(), 1, 1, &out), ZARN_OK);
  EXPECT_EQ(out, 0);  // level with the other player
  EXPECT_EQ(event_mode_goal_time_add(&versus.mode, versus.session.get(), 2, 1, &out), ZARN_ERANGE);
  // One tick past 1,260. Unlike the rounds event above, the extra second does not rescue a player
  // who is late.
  versus.session->race_clock = 1261;
  ASSERT_EQ(event_mode_goal_time_add(&versus.mode, versus.session.get(), 0, 1, &out), ZARN_OK);
  EXPECT_EQ(out, 0);  // past the limit
}

TEST(EventGoalTimer, ChallengeSplitsShowTheirMessageAndCountAttempts) {
  EventRig rig;
  rig.mode.course_index = 18;
  rig.mode.event_number = 7;
  rig.stored_value = 3;  // level 1
  ASSERT_EQ(rig.begin(6), ZARN_OK);
  // attempts + (7 - 6) x 30 + 1 x 10 + 4
  rig.mode.events.split[44] = 0;
  rig.mode.events.split[45] = 20;
  rig.session->race_clock = 25 * 60 + 59;
  int32_t out = 0;
  ASSERT_EQ(event_mode_goal_time_add(&rig.mode, rig.session.get(), 0, 3, &out), ZARN_OK);
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(rig.hud.empty());  // a split of 0 shows nothing
  // The silent first call still counted as an attempt, so this one reads the split of 20.
  ASSERT_EQ(event_mode_goal_time_add(&rig.mode, rig.session.get(), 0, 3, &out), ZARN_OK);
  ASSERT_EQ(rig.hud.size(), 1u);
  EXPECT_EQ(rig.hud[0].id, 42u);
  // The clock of 1,559 ticks is cut to 25 whole seconds, and 25 - 20 = 5 is shown.
  EXPECT_EQ(rig.hud[0].value, 5);
  EXPECT_EQ(rig.hud[0].seconds, 5.0f);
  auto* challenge = (EventChallengeObject*)event_mode_kind_object(&rig.mode, 4);
  EXPECT_EQ(challenge->attempts, 2);
  // 176 + 30 + 10 + 4 = 220 is one past the last split. The call is refused and the attempt is not
  // counted.
  challenge->attempts = 176;  // index 220
  EXPECT_EQ(event_mode_goal_time_add(&rig.mode, rig.session.get(), 0, 3, &out), ZARN_ENOTSUP);
  EXPECT_EQ(challenge->attempts, 176);
  // The score challenge shows the rider's score against 100 x the split.
  EventRig score;
  score.mode.course_index = 17;
  score.mode.event_number = 6;
  score.stored_value = 0;  // level 2 for the score challenge
  ASSERT_EQ(score.begin(9), ZARN_OK);
  // Event 6 at level 2 with no attempts gives index 0 + 20 + 4 = 24. The message then shows 1500 -
  // 12 x 100 = 300.
  score.mode.events.split[24] = 12;
  score.rider_results[0].score = 1500;
  ASSERT_EQ(event_mode_goal_time_add(&score.mode, score.session.get(), 0, 0, &out), ZARN_OK);
  ASSERT_EQ(score.hud.size(), 1u);
  EXPECT_EQ(score.hud[0].id, 43u);
  EXPECT_EQ(score.hud[0].value, 300);
  // Challenge events start at 6, so 5 would put the index before the table's first block.
  score.mode.event_number = 5;
  EXPECT_EQ(event_mode_goal_time_add(&score.mode, score.session.get(), 0, 0, &out), ZARN_ERANGE);
}

// The matches are placed in the first and last goal rows and in both halves of a row, so a search
// that stops early or reads one half would miss one.
TEST(EventTables, GoalLookupByCourseLevelFallbackAndChallenge) {
  EventMode mode{};
  mode.course_index = 4;
  mode.events.fallback_course = 9;
  mode.events.goal_rows[0] = EventGoalRow{{1, 4}, {1, 2}, {11, 42}};
  mode.events.goal_rows[29] = EventGoalRow{{4, 9}, {3, 1}, {43, 91}};
  mode.events.challenge[5][0] = 77;
  mode.events.challenge[6][0] = 78;
  int32_t out = 0;
  const struct {
    uint32_t round;
    int32_t want;
  } cases[] = {{0, 91}, {1, 91}, {2, 42}, {3, 43}};
  for (auto c : cases) {
    ASSERT_EQ(event_mode_goal_lookup(&mode, c.round, &out), ZARN_OK);
    EXPECT_EQ(out, c.want) << c.round;
  }
  // No row names course 15, so neither the course nor its fallback matches and the answer is -1,
  // with the call still succeeding.
  mode.events.fallback_course = 15;
  ASSERT_EQ(event_mode_goal_lookup(&mode, 1, &out), ZARN_OK);
  EXPECT_EQ(out, -1);
  // An event number in the challenge range bypasses the goal rows. The row is (7 - 6) x 3 + 2 = 5,
  // with the round added as it is, not less one.
  mode.event_number = 7;
  ASSERT_EQ(event_mode_goal_lookup(&mode, 2, &out), ZARN_OK);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(event_mode_goal_lookup(&mode, 4, &out), ZARN_ERANGE);
}

// Writes a 16-bit value low byte first at a memory address of the executable, which has to be
// turned into a file offset before the image can be indexed.
void poke16(std::vector<uint8_t>& x, uint32_t address, uint16_t v) {
  uint64_t at = xbe_file_offset(address);
  x[at] = (uint8_t)v;
  x[at + 1] = (uint8_t)(v >> 8);
}

TEST(EventTables, DecodedFromTheExecutablesTableBlock) {
  XbeBuildOptions options;
  // Without random filler, the goal rows left alone cannot match course 6 at level 1 by chance and
  // spoil the lookup at the end.
  options.random_filler = false;
  std::vector<uint8_t> image = xbe_build(options);
  // Goal row 2: (course 5, level 3) -> 61 and (course 6, level 1) -> 62.
  const uint16_t row[6] = {5, 3, 61, 6, 1, 62};
  // A goal row is six 16-bit words, 12 bytes, stored as course, level, value twice over. The
  // decoder has to regroup them into the separate course, level and value pairs of EventGoalRow.
  for (int i = 0; i < 6; ++i) poke16(image, 0x2F3A10 + 12 * 2 + 2 * i, row[i]);
  poke16(image, 0x2F3B78 + 4 * 4, 333);      // challenge row 4: target
  poke16(image, 0x2F3B78 + 4 * 4 + 2, 444);  // and time limit
  poke16(image, 0x2F3830 + 2 * 219, 55);     // the last split value
  image[xbe_file_offset(0x280490 + 4 * 16 + 1)] = 25;  // slot table row 16, first table
  EventMode mode{};
  ASSERT_EQ(event_mode_tables_bind(&mode, image.data(), image.size()), 0);
  EXPECT_EQ(mode.events.goal_rows[2].course[0], 5);
  EXPECT_EQ(mode.events.goal_rows[2].level[1], 1);
  EXPECT_EQ(mode.events.goal_rows[2].value[1], 62);
  EXPECT_EQ(mode.events.challenge[4][0], 333);
  EXPECT_EQ(mode.events.challenge[4][1], 444);
  EXPECT_EQ(mode.events.split[219], 55);
  EXPECT_EQ(mode.events.slot_table[16][1], 25);
  EXPECT_EQ(mode.events.course_ids[3], mode.tables->item_word0[3]);
  EXPECT_EQ(memcmp(mode.events.option_available, mode.text_tables->raw201, 201), 0);
  EXPECT_EQ(mode.events.option_values[13], mode.text_tables->values[13]);
  // Runs a lookup on the decoded tables: course 6 at level 1 sits in the second half of row 2, so
  // 62 shows that both halves were decoded in step.
  mode.course_index = 6;
  int32_t out = 0;
  ASSERT_EQ(event_mode_goal_lookup(&mode, 1, &out), ZARN_OK);
  EXPECT_EQ(out, 62);
  // Gives back the storage that binding the tables attached to this mode, as no rig is there to do
  // it.
  event_mode_storage_release(&mode);
}

TEST(EventModeAccessors, AnswerWithoutARecordAndRestoreTheStage) {
  EventRig rig;
  int32_t a = 0, b = 0;
  uint8_t f1 = 0, f2 = 0;
  uint32_t limit = 0;
  EXPECT_EQ(event_mode_kind_get(&rig.mode, &a), ZARN_ENODATA);
  EXPECT_EQ(event_mode_stage_get(&rig.mode, &a, &b), ZARN_ENODATA);
  EXPECT_EQ(event_mode_event_get(&rig.mode, &a, &b, &f1, &limit, &f2), ZARN_ENODATA);
  // The null pointer is reported even though there is no record either, so arguments are checked
  // before the record.
  EXPECT_EQ(event_mode_flags_get(&rig.mode, nullptr, &f1), ZARN_EINVAL);
  ASSERT_EQ(rig.begin(1), ZARN_OK);
  EventRecord* r = rig.record();
  EXPECT_EQ(event_mode_player_values_get(&rig.mode, 10, &a, &b), ZARN_ERANGE);
  ASSERT_EQ(event_mode_player_values_get(&rig.mode, 0, &a, &b), ZARN_OK);
  EXPECT_EQ(a, 2);
  ASSERT_EQ(event_mode_ridden_last_get(&rig.mode, &a), ZARN_OK);
  EXPECT_EQ(a, 2);  // player mode 0: the player and the two event riders
  // The two stages differ beforehand, so the 2 can only come from saved_stage.
  r->saved_stage = 2;
  r->stage = 3;
  ASSERT_EQ(event_mode_stage_restore(&rig.mode), ZARN_OK);
  EXPECT_EQ(r->stage, 2);
  // Standings of kind 0: a round not started yet answers 0.
  auto* rounds = (EventRoundsObject*)event_mode_kind_object(&rig.mode, 0);
  rounds->scores[0][3] = 700;
  // Round 1 is running, so index 1 stands for a round still to come. The 800 is planted to show
  // that the accessor answers 0 whatever the slot holds.
  rounds->scores[1][3] = 800;
  ASSERT_EQ(event_mode_standing_get(&rig.mode, 3, 0, &a), ZARN_OK);
  EXPECT_EQ(a, 700);
  ASSERT_EQ(event_mode_standing_get(&rig.mode, 3, 1, &a), ZARN_OK);
  EXPECT_EQ(a, 0);
  // A rounds event has rounds 0 to 2 and standings 0 to 9; the first index past each is refused.
  EXPECT_EQ(event_mode_standing_get(&rig.mode, 3, 3, &a), ZARN_ERANGE);
  EXPECT_EQ(event_mode_standing_get(&rig.mode, 10, 0, &a), ZARN_ERANGE);
  // Release works here because the successful begin left the lock free. It clears current, so the
  // accessors are back to answering that there is no data.
  ASSERT_EQ(event_mode_release(&rig.mode), ZARN_OK);
  EXPECT_EQ(rig.mode.current, nullptr);
  EXPECT_EQ(event_mode_kind_get(&rig.mode, &a), ZARN_ENODATA);
}

}  // namespace
