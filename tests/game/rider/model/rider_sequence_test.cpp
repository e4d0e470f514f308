/*
 * Tests the tap sequence a rider enters with buttons, the boost and steering that a completed
 * sequence applies, and the emitter enables with the impact noted beside them. Events are marked
 * as flags by rider_sequence_event and consumed by rider_sequence_update, which compares the taps
 * with a table at each separator. rider_sequence_apply then reads the record's state and changes
 * the rider's ground values.
 */
#include "game/rider/model/rider_sequence.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/rider/record/rider_record.h"

namespace {

// One press: the events marked, then the update, then a frame without events.
int press(RiderButtonSequence* r, RiderSequenceTable* t, std::initializer_list<uint32_t> kinds) {
  for (uint32_t k : kinds) rider_sequence_event(r, k);
  const int status = rider_sequence_update(r, t);
  // This update sees no events and drops the handled flag; without it the next press would count
  // as still held.
  EXPECT_EQ(rider_sequence_update(r, t), 0);
  return status;
}

// The countdown comes first, then the taps wanted before each of nine separators. The fourth wants
// 0, so two separators follow each other there.
RiderSequenceTable table() { return {0, {2, 1, 3, 0, 1, 2, 1, 1, 2}}; }

void enter(RiderButtonSequence* r, RiderSequenceTable* t, uint32_t separators) {
  for (uint32_t s = 0; s < separators; s++) {
    for (int32_t i = 0; i < t->taps[s]; i++) ASSERT_EQ(press(r, t, {0}), 0);
    ASSERT_EQ(press(r, t, {1}), 0);
  }
}

TEST(RiderSequence, NineCorrectSeparatorsComplete) {
  RiderSequenceTable t = table();
  RiderButtonSequence r = {};
  enter(&r, &t, 8);
  EXPECT_EQ(r.state, RIDER_SEQUENCE_MATCHING);
  EXPECT_EQ(r.separator, 8);
  // The last entry wants 2 taps, and the record completes at the ninth separator after them.
  for (int32_t i = 0; i < t.taps[8]; i++) ASSERT_EQ(press(&r, &t, {0}), 0);
  ASSERT_EQ(press(&r, &t, {1}), 0);
  EXPECT_EQ(r.state, RIDER_SEQUENCE_COMPLETE);
  EXPECT_EQ(r.separator, 0);
  EXPECT_EQ(r.taps, 0);
  // Complete: a kind-2 event toggles, with a separator it sets the countdown instead.
  ASSERT_EQ(press(&r, &t, {2}), 0);
  EXPECT_EQ(r.flags & RIDER_SEQUENCE_TOGGLE, RIDER_SEQUENCE_TOGGLE);
  ASSERT_EQ(press(&r, &t, {2}), 0);
  EXPECT_EQ(r.flags & RIDER_SEQUENCE_TOGGLE, 0);
  ASSERT_EQ(press(&r, &t, {1, 2}), 0);
  EXPECT_EQ(t.countdown, 8);
  EXPECT_EQ(r.flags & RIDER_SEQUENCE_TOGGLE, 0);
}

TEST(RiderSequence, AWrongCountFailsAndKindTwoClears) {
  RiderSequenceTable t = table();
  RiderButtonSequence r = {};
  ASSERT_EQ(press(&r, &t, {0}), 0);  // one tap where two are wanted
  // The count is judged here, at the separator, not when a tap arrives.
  ASSERT_EQ(press(&r, &t, {1}), 0);
  EXPECT_EQ(r.state, RIDER_SEQUENCE_FAILED);
  ASSERT_EQ(press(&r, &t, {0}), 0);
  ASSERT_EQ(press(&r, &t, {1}), 0);
  EXPECT_EQ(r.state, RIDER_SEQUENCE_FAILED) << "failed stays failed";
  ASSERT_EQ(press(&r, &t, {2}), 0);
  const RiderButtonSequence zero = {};
  // Comparing the whole record shows that kind 2 drops the counters and flags along with the
  // state, so entry can start over.
  EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0);
}

TEST(RiderSequence, OneEventPerPressAndBadInput) {
  RiderSequenceTable t = table();
  RiderButtonSequence r = {};
  rider_sequence_event(&r, 0);
  ASSERT_EQ(rider_sequence_update(&r, &t), 0);
  rider_sequence_event(&r, 0);  // still held: not counted again
  ASSERT_EQ(rider_sequence_update(&r, &t), 0);
  EXPECT_EQ(r.taps, 1);
  ASSERT_EQ(rider_sequence_update(&r, &t), 0);  // released
  EXPECT_EQ(r.flags & RIDER_SEQUENCE_HANDLED, 0);
  rider_sequence_event(&r, 3);  // ignored
  EXPECT_EQ(r.flags, 0);
  // The table has entries 0 to 8, so a separator of 9 gets code 34 instead of a read past its end.
  r.separator = 9;
  rider_sequence_event(&r, 1);
  EXPECT_EQ(rider_sequence_update(&r, &t), 34);
  EXPECT_EQ(rider_sequence_update(nullptr, &t), 22);
  EXPECT_EQ(rider_sequence_update(&r, nullptr), 22);
}

TEST(RiderEmitters, EnableTable) {
  // In these rows emitters 1, 2, 3, 7 and 8 follow local in modes 0 and 1. Emitter 4 needs mode 0
  // with flag or local, emitter 9 mode 0 with local. In modes 2 and -1 just 5 and 6 can be on, and
  // 5 is on in each row.
  struct Case {
    int32_t mode, flag;
    uint8_t local;
    uint8_t want[10];
  } cases[] = {
      {1, 0, 1, {1, 1, 1, 1, 0, 1, 1, 1, 1, 0}},
      {1, 1, 0, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
      {0, 0, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {0, 1, 0, {1, 0, 0, 0, 1, 1, 1, 0, 0, 0}},
      {0, 0, 0, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
      {2, 1, 0, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {2, 0, 1, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
      {-1, 1, 1, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    RiderEmitterEnables set = {};
    // 7 is neither on nor off, so an emitter that the call left unwritten would fail the
    // comparison.
    memset(set.enabled, 7, sizeof set.enabled);
    set.local_variant = c.local;
    rider_emitters_enable(&set, c.mode, c.flag);
    for (int e = 0; e < 10; e++)
      EXPECT_EQ(set.enabled[e], c.want[e]) << "mode " << c.mode << " flag " << c.flag << " local " << (int)c.local
                                           << " emitter " << e;
  }
}

TEST(RiderEmitters, ImpactNote) {
  const float normal[4] = {0, 0, 1, 0};
  // An impact replaces the stored one if its size is greater, equal being too little, and it lies
  // far enough away. At 150 a local rider's is kept and a computer's is not, unless scope is 1; at
  // 100 the local one is refused too. Flag 0 doubles the strength that is stored, from 6 to 12.
  struct Case {
    const char* name;
    uint8_t local;
    float stored, strength;
    float at_x;  // from the stored place at the origin
    int32_t flag;
    int scope;
    int kept;
    float want_strength;
  } cases[] = {
      {"equal strength", 0, 5.0f, 5.0f, 500, 1, 1, 0, 5.0f},
      {"stronger and far", 0, 5.0f, 6.0f, 500, 1, 0, 1, 6.0f},
      {"negative strength counts by size", 0, 5.0f, -6.0f, 500, 1, 0, 1, 6.0f},
      {"computer, 150 away", 0, 5.0f, 6.0f, 150, 1, 0, 0, 5.0f},
      {"computer, 150 away, scope posed", 0, 5.0f, 6.0f, 150, 1, 1, 1, 6.0f},
      {"local, 150 away", 1, 5.0f, 6.0f, 150, 1, 0, 1, 6.0f},
      {"local, 100 away", 1, 5.0f, 6.0f, 100, 1, 0, 0, 5.0f},
      {"flag 0 doubles", 0, 5.0f, 6.0f, 500, 0, 0, 1, 12.0f},
  };
  for (const Case& c : cases) {
    RiderEmitterEnables set = {};
    set.local_variant = c.local;
    set.impact_strength = c.stored;
    const float at[4] = {c.at_x, 0, 0, 0};
    // Neither answer is -1, so the check also shows that the call wrote one.
    int kept = -1;
    ASSERT_EQ(rider_effect_impact_note(&set, at, normal, c.strength, 3, c.flag, c.scope, &kept), 0) << c.name;
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(set.impact_strength, c.want_strength) << c.name;
    if (c.kept) {
      EXPECT_EQ(set.impact_position[0], c.at_x) << c.name;
      EXPECT_EQ(set.impact_normal[2], 1.0f) << c.name;
      EXPECT_EQ(set.impact_kind, 3) << c.name;
      EXPECT_EQ(set.impact_flag, c.flag) << c.name;
    }
  }
  RiderEmitterEnables set = {};
  int kept = 0;
  EXPECT_EQ(rider_effect_impact_note(nullptr, normal, normal, 1, 0, 0, 0, &kept), 22);
  EXPECT_EQ(rider_effect_impact_note(&set, normal, normal, 1, 0, 0, 0, nullptr), 22);
}

}  // namespace

namespace {

const float kThree[4] = {3.0f, 3.0f, 3.0f, 3.0f}, kHalf[4] = {0.5f, 0.5f, 0.5f, 0.5f};
const float* const kConstants[2] = {kThree, kHalf};
// Replaces the rider's velocity when the steering ends in NaN.
const float kFallback[4] = {7.0f, 8.0f, 9.0f, 1.0f};

struct Step {
  Step() {
    rider = std::make_unique<Rider>();
    // The rider is cleared before it gets its ground start values; the other way round the memset
    // would wipe them.
    memset(rider.get(), 0, sizeof *rider);
    rider_ground_values_init(&rider->ground);
    rider->ground.push_factor = 1.0f;
    // Velocity along x and heading along y are at right angles, so the part that is kept and the
    // part pulled over land in separate lanes.
    rider->ground.velocity = {{1000.0f, 0, 0, 0}};
    rider->ground.ground_forward = {{0, 1.0f, 0, 0}};
  }
  int apply(uint8_t disabled = 0) { return rider_sequence_apply(&record, rider.get(), disabled, kConstants, kFallback, &out); }
  std::unique_ptr<Rider> rider;
  // Starts complete with the toggle on; tests that want another state overwrite it before apply.
  RiderButtonSequence record = {RIDER_SEQUENCE_COMPLETE, 0, 0, RIDER_SEQUENCE_TOGGLE};
  int out = -1;
};

TEST(RiderSequenceStep, CompleteGrantsBoostAndSteers) {
  Step s;
  ASSERT_EQ(s.apply(), 0);
  EXPECT_EQ(s.out, 1);
  const RiderGroundValues& g = s.rider->ground;
  EXPECT_EQ(g.trick_meter_level, 11);
  EXPECT_EQ(g.boost_gauge, 1.0f);
  EXPECT_EQ(g.boost_time_left, 60.0f);
  EXPECT_EQ(g.push_enable, 60.0f);
  EXPECT_EQ(g.second_timer, 60.0f);
  EXPECT_EQ(g.boost_mode, 0);
  EXPECT_EQ(g.free_flight, 1) << "the toggle bit";
  // Toward the cap: 1000 x 0.985 + 4000 x 0.015 = 1045; then 0.18 of it toward the heading.
  EXPECT_NEAR(g.velocity.v[0], 1045.0f * 0.82f, 1.0f);
  // In numbers, about 856.9 stays in x and 188.1 goes to y.
  EXPECT_NEAR(g.velocity.v[1], 1045.0f * 0.18f, 0.5f);
  EXPECT_EQ(g.velocity.v[2], 0.0f);

  Step still;
  still.rider->ground.push_factor = 0.0f;
  still.record.flags = 0;
  ASSERT_EQ(still.apply(), 0);
  EXPECT_EQ(still.rider->ground.velocity.v[0], 1000.0f) << "no push, no steer";
  EXPECT_EQ(still.rider->ground.free_flight, 0);

  Step flat;
  // A length of 0.0005 is too short to give a direction, so the gain to 1045 stays but the turn is
  // skipped.
  flat.rider->ground.ground_forward = {{0, 0.0005f, 0, 0}};
  ASSERT_EQ(flat.apply(), 0);
  EXPECT_NEAR(flat.rider->ground.velocity.v[0], 1045.0f, 1.0f) << "a short forward vector stops the pull";
  EXPECT_NEAR(flat.rider->ground.velocity.v[1], 0.0f, 1e-3f);

  Step broken;
  // Normalising an infinite vector gives infinity over infinity, which is NaN; all four lanes are
  // then replaced.
  broken.rider->ground.ground_forward = {{__builtin_inff(), 0, 0, 0}};
  ASSERT_EQ(broken.apply(), 0);
  EXPECT_EQ(memcmp(broken.rider->ground.velocity.v, kFallback, sizeof kFallback), 0) << "NaN falls back";
}

TEST(RiderSequenceStep, IncompleteTakesBackAndDisabledClears) {
  Step s;
  s.record.state = RIDER_SEQUENCE_FAILED;
  // 11 is the level a completed sequence grants, so an incomplete one takes it back, gauge and
  // all. The level 5 further down is not that level, so it and its gauge stay.
  s.rider->ground.trick_meter_level = 11;
  s.rider->ground.boost_gauge = 0.7f;
  s.rider->ground.boost_mode = 0;
  s.rider->ground.free_flight = 0;
  ASSERT_EQ(s.apply(), 0);
  EXPECT_EQ(s.out, 0);
  EXPECT_EQ(s.rider->ground.trick_meter_level, 0);
  EXPECT_EQ(s.rider->ground.boost_gauge, 0.0f);
  EXPECT_EQ(s.rider->ground.boost_mode, 1);
  // The toggle bit works without completion: the record still carries it from Step.
  EXPECT_EQ(s.rider->ground.free_flight, 1);
  EXPECT_EQ(s.rider->ground.velocity.v[0], 1000.0f);

  Step lower;
  lower.record.state = RIDER_SEQUENCE_MATCHING;
  lower.rider->ground.trick_meter_level = 5;
  lower.rider->ground.boost_gauge = 0.7f;
  ASSERT_EQ(lower.apply(), 0);
  EXPECT_EQ(lower.rider->ground.trick_meter_level, 5);
  EXPECT_EQ(lower.rider->ground.boost_gauge, 0.7f);

  Step off;
  ASSERT_EQ(off.apply(1), 0);
  EXPECT_EQ(off.out, 0);
  // Disabling clears the record as well as withholding the grant, even though the sequence was
  // complete.
  EXPECT_EQ(off.record.state, 0);
  EXPECT_EQ(off.record.flags, 0);
  EXPECT_NE(off.rider->ground.trick_meter_level, 11);

  EXPECT_EQ(rider_sequence_apply(&off.record, nullptr, 0, kConstants, kFallback, &off.out), 22);
  RiderSequenceTable t = table();
  RiderSequenceStep st = {&off.record, &t, off.rider.get(), 0, 0, nullptr, {kThree, kHalf}, kFallback};
  int out = -1;
  EXPECT_EQ(rider_sequence_step(&st, &out), 22) << "no game data";
  EXPECT_EQ(out, 0);
  // The pointer just has to be non-null. That check comes before the one for a human rider, as the
  // 22 above shows for this same rider.
  st.data = reinterpret_cast<GameDataService*>(&t);  // never reached for a computer rider
  t.countdown = 5;
  EXPECT_EQ(rider_sequence_step(&st, &out), 0);
  EXPECT_EQ(t.countdown, 5) << "only human riders";
  EXPECT_EQ(rider_sequence_step(nullptr, &out), 22);
}

}  // namespace
