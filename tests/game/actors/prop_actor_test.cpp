/*
 * Exercises the parts a hinged prop is built from, without an actor or a world: the spring step,
 * contact torque, parameters, record bytes, playback restore, curve poses and the retire report.
 * The hinge tests pass a bare PropHinge from call to call, so what one step leaves in it, such as
 * moved, last and hold, is what the next call or the pose query reads. Restoring goes in two
 * ordered halves whose progress object remembers the stage and any earlier error. The report's
 * line budget outlives a test, so the test that spends it resets it before and after.
 */
#include "game/actors/prop_actor.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/actors/part_curves.h"
#include "game/actors/playback.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Zero stiffness, damping and restitution leave the velocity as the one thing that moves the
// value. The limits and the cap are wide enough to stay out of the way until a test narrows them.
PropHinge free_hinge() {
  PropHinge h = {};
  h.minimum = -100.0f;
  h.maximum = 100.0f;
  h.max_speed = 10.0f;
  return h;
}

// Works one step of dt 0.5 by hand from value 0. Force, speed, new value and new velocity follow
// in that order, so each expectation pins one stage.
TEST(Hinge, SpringStepFromForceToValue) {
  PropHinge h = free_hinge();
  h.rest = 1.0f;
  h.stiffness = 0.5f;
  h.damping = 0.25f;
  h.velocity = 2.0f;
  h.impulse = 1000.0f;
  h.impulse_scale = -0.001f;  // only its size pushes
  uint32_t velocity_rate = 60;
  ASSERT_EQ(prop_hinge_spring(&h, 0.5f, &velocity_rate), ZARN_OK);
  // force = 1000 x 0.001 - 0.5 x (0 - 1) - 0.25 x 2 = 1; speed = 0.5 x 2.
  EXPECT_EQ(h.previous, 0.0f);
  EXPECT_EQ(h.speed, 1.0f);
  EXPECT_EQ(h.value, 1.0f);
  EXPECT_EQ(h.last, 1.0f);
  // The force of 1 adds 0.5 x 1 to the velocity of 2. The move above used the velocity from before
  // this change: 0.5 x 2 = 1, not 0.5 x 2.5.
  EXPECT_EQ(h.velocity, 2.5f);
  // The impulse is spent by the step. If it stayed, one contact would push again on the next step.
  EXPECT_EQ(h.impulse, 0.0f);
  EXPECT_EQ(velocity_rate, 0u);
  // The move per step is limited keeping its sign.
  h = free_hinge();
  h.max_speed = 0.25f;
  h.velocity = -2.0f;
  // The unlimited move would be 0.5 x -2 = -1; the cap of 0.25 cuts it to -0.25. The rate pointer
  // is optional, so null is accepted here.
  ASSERT_EQ(prop_hinge_spring(&h, 0.5f, nullptr), ZARN_OK);
  EXPECT_EQ(h.speed, -0.25f);
  EXPECT_EQ(h.value, -0.25f);
}

// Each row starts on a limit and moves outward, so the value must stay put while velocity and
// speed show which branch ran. With restitution 0.5 a velocity of 0.2 leaves 0.1, while speed
// still holds the move tried, 0.2 / 60. Slow hinges get zero for both.
TEST(Hinge, AtALimitSlowHingesStopAndFastOnesBounce) {
  struct Case {
    float velocity, value, want_velocity, want_speed;
  } cases[] = {
      {0.05f, 1.0f, 0.0f, 0.0f},                      // at the maximum
      {0.2f, 1.0f, 0.1f, (1.0f / 60.0f) * 0.2f},      // bounce by the restitution
      {-0.05f, 0.0f, 0.0f, 0.0f},                     // at the minimum
      {0.1f, 1.0f, 0.0f, 0.0f},                       // exactly 0.1 is slow
  };
  for (const Case& c : cases) {
    PropHinge h = free_hinge();
    h.minimum = 0.0f;
    h.maximum = 1.0f;
    h.restitution = 0.5f;
    h.value = c.value;
    h.velocity = c.velocity;
    ASSERT_EQ(prop_hinge_spring(&h, 1.0f / 60.0f, nullptr), ZARN_OK);
    EXPECT_EQ(h.value, c.value) << c.velocity;
    EXPECT_EQ(h.velocity, c.want_velocity) << c.velocity;
    EXPECT_EQ(h.speed, c.want_speed) << c.velocity;
  }
}

// The stored cap is per 60 Hz step, so a 90 Hz step may use about two thirds of it. Without the
// scaling a hinge would swing faster at the higher rate.
TEST(Hinge, PrestepLimitsTheStepByTheRateExponent) {
  PhysicsStepRate r60 = {}, r90 = {};
  physics_rate_init(&r60, PHYSICS_RATE_60);
  physics_rate_init(&r90, PHYSICS_RATE_90);
  PropHinge a = free_hinge(), b = free_hinge();
  a.max_speed = b.max_speed = 0.01f;
  // The raw moves are 60 / 60 = 1 and 60 / 90 = 0.67, both far above the cap of 0.01, so the cap
  // alone decides the speed.
  a.velocity = b.velocity = 60.0f;
  ASSERT_EQ(prop_hinge_prestep(&a, &r60), ZARN_OK);
  ASSERT_EQ(prop_hinge_prestep(&b, &r90), ZARN_OK);
  EXPECT_EQ(a.speed, 0.01f);
  EXPECT_EQ(b.speed, 0.01f * r90.exponent);
  EXPECT_NEAR(b.speed / a.speed, 2.0 / 3.0, 1e-6);
  EXPECT_EQ(b.max_speed, 0.01f);  // only for the step
  EXPECT_EQ(a.rate, 60u);
  EXPECT_EQ(b.rate, 90u);
  EXPECT_EQ(b.moved, 1u);
  PhysicsStepRate bad = r90;
  // A rate of 90 paired with the exponent of 60 contradicts itself. It is refused before the hinge
  // is touched, which the moved flag shows.
  bad.exponent = 1.0f;
  PropHinge c = free_hinge();
  EXPECT_EQ(prop_hinge_prestep(&c, &bad), ZARN_EINVAL);
  EXPECT_EQ(c.moved, 0u);
}

// Torque is the arm from the part's origin to the contact point, crossed with the impulse and
// taken along the axis, then added to what the hinge has already collected.
TEST(Hinge, ContactTorqueAboutTheHingeAxis) {
  float part[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  // The part sits at x = 10, so the arm is (0, 0, 100). Crossed with an impulse of (200, 0, 0) it
  // gives 100 x 200 = 20000 along y.
  const float point[3] = {10, 0, 100}, axis[4] = {0, 1, 0, 0};
  struct Case {
    float impulse_x, gain, scale;
    bool mirror;
    float want;
  } cases[] = {
      {200, 1, 1, false, 20000},  {200, 1, 0.5f, false, 10000}, {200, 1, 1, true, -20000},
      {200, -1, 1, false, -20000}, {200, -1, 1, true, 20000},  {100, 1, 1, false, 0},  // not above 100
  };
  // The threshold of 100 looks at the impulse before scaling: the row with 200 and scale 0.5 still
  // counts, though 200 x 0.5 is not above 100. Mirror and a negative gain each turn the sign, so
  // both together cancel.
  for (const Case& c : cases) {
    PropHinge h = free_hinge();
    h.impulse_scale = c.gain;
    // Starting from 5 shows that a contact adds to the pending impulse and does not replace it.
    h.impulse = 5.0f;
    const float impulse[3] = {c.impulse_x, 0, 0};
    ASSERT_EQ(prop_hinge_contact(&h, part, point, impulse, c.scale, axis, c.mirror), ZARN_OK);
    EXPECT_EQ(h.impulse, 5.0f + c.want) << c.impulse_x << " " << c.gain << " " << c.mirror;
  }
  PropHinge h = free_hinge();
  EXPECT_EQ(prop_hinge_contact(&h, part, point, nullptr, 1, axis, false), ZARN_EINVAL);
}

TEST(HingedParams, DefaultsKeysAndConfiguration) {
  HingedPropParams p;
  hinged_prop_params_default(&p);
  EXPECT_EQ(p.object, -1);
  EXPECT_EQ(p.push_gain, 0.6f);
  EXPECT_EQ(p.max_speed, 60.0f);
  EXPECT_EQ(p.stiffness, 0.02f);
  EXPECT_EQ(p.rest, -10.0f);
  EXPECT_EQ(p.damping, 0.6f);
  EXPECT_EQ(p.lower, -1.0f);
  EXPECT_EQ(p.upper, -1.0f);
  EXPECT_EQ(hinged_prop_param_set(&p, 9, true, 90, 0), ZARN_OK);  // integers become floats
  EXPECT_EQ(p.upper, 90.0f);
  // A float is refused for setting 0, although setting 9 above took an integer and converted it.
  // Setting 10 is past the end.
  EXPECT_EQ(hinged_prop_param_set(&p, 0, false, 0, 1.0f), ZARN_EINVAL);
  EXPECT_EQ(hinged_prop_param_set(&p, 10, true, 1, 0), ZARN_EINVAL);
  EXPECT_EQ(hinged_prop_param_set(&p, 7, true, 3, 0), ZARN_OK);

  PropHinge h;
  // The arguments after the parameters are the first key time, the end time and the step rate.
  // Limits and rest are given in frames of 1/30, so 90 becomes 3.0 and -10 becomes -10/30; the
  // speed of 60 becomes 2 per second, then 2/60 per step.
  ASSERT_EQ(hinged_prop_configure(&h, &p, 0.5f, 4.0f, 60.0f), ZARN_OK);
  EXPECT_EQ(h.value, 0.5f);
  EXPECT_EQ(h.last, 0.5f);
  // Compared as bits, so the check does not depend on how the marker behaves as a float.
  EXPECT_EQ(x87_bits32(h.previous), HINGE_NONE_BITS);
  EXPECT_EQ(h.minimum, 0.5f);  // -1 keeps the first key time
  EXPECT_EQ(h.maximum, 3.0f);  // 90 frames
  EXPECT_EQ(h.impulse_scale, 0.6f * 0.000001f);
  EXPECT_EQ(h.max_speed, 2.0f / 60.0f);
  EXPECT_EQ(h.rest, -10.0f / 30.0f);
  EXPECT_EQ(h.parameter, 3);
  EXPECT_EQ(h.valid, 1);
  // Zero is a real limit, unlike -1: the minimum drops to 0 while the value stays at the first key
  // time, 0.5. The upper limit of -1 now keeps the end time, 4.
  p.lower = 0.0f;
  p.upper = -1.0f;
  ASSERT_EQ(hinged_prop_configure(&h, &p, 0.5f, 4.0f, 60.0f), ZARN_OK);
  EXPECT_EQ(h.minimum, 0.0f);
  EXPECT_EQ(h.value, 0.5f);
  EXPECT_EQ(h.maximum, 4.0f);
  // The speed per step is divided by the step rate, so a rate of 0 has no answer.
  EXPECT_EQ(hinged_prop_configure(&h, &p, 0.5f, 4.0f, 0.0f), ZARN_EINVAL);
}

// Counts the budget down line by line: 1 + 3 object lines, then 1, then 11 single lines make 16.
// The next report prints nothing and returns 0.
TEST(RetireReport, SixteenLinesPerRunThenSilence) {
  prop_retire_report_budget_reset();
  int controller = 0;
  PropRetireObjectLine lines[3] = {};
  PropRetireReport r = {"controller", 16, 4, 7, &controller, 3, 2, lines};
  testing::internal::CaptureStderr();
  EXPECT_EQ(prop_retire_report(&r), 4u);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("BASIC_RETIRE_FAILURE stage=controller error=16 class=4 id=7"), std::string::npos);
  EXPECT_NE(out.find("pool_danger=2"), std::string::npos);
  EXPECT_NE(out.find("BASIC_RETIRE_OBJECT index=2 "), std::string::npos);
  // Three objects and a danger count of 9 are passed, but without a controller both are left out:
  // one line is printed and the count reads 0.
  PropRetireReport plain = {"pending", 5, 4, 8, nullptr, 3, 9, lines};
  testing::internal::CaptureStderr();
  EXPECT_EQ(prop_retire_report(&plain), 1u);  // no controller: no object lines
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("pool_danger=0\n"), std::string::npos);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 11; ++i) EXPECT_EQ(prop_retire_report(&plain), 1u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(prop_retire_report_budget(), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(prop_retire_report(&plain), 0u);  // the 17th
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  prop_retire_report_budget_reset();
}

// Gives fifteen floats in a row, from value on, the distinct values 0.25 to 3.75, so a field
// dropped or swapped by the record changes the bytes. It relies on those fields staying adjacent
// in PropHinge.
PropHinge sample_hinge() {
  PropHinge h = {};
  float* f = &h.value;
  for (int i = 0; i < 15; ++i) f[i] = 0.25f * (float)(i + 1);
  h.rate = 90;
  h.hold = -3;
  h.parameter = 1234;
  h.valid = 1;
  return h;
}

// The record is two separate pieces with the attachments' bytes between them. Encoding what was
// decoded and comparing the whole stream covers all recorded fields at once.
TEST(HingedRecord, BothPartsRoundTripAroundTheAttachmentBlock) {
  HingedPropRecordBase base = {0x8001, 77, 0x10002, 0xF0F0, 11, 0x3F800000, 5, 1};
  PropHinge h = sample_hinge();
  std::vector<uint8_t> stream(HINGED_RECORD_BASE_SIZE);
  ASSERT_EQ(hinged_record_base_encode(&base, stream.data()), ZARN_OK);
  const uint8_t block[5] = {1, 2, 3, 4, 5};  // stands in for the attachments' record
  stream.insert(stream.end(), block, block + 5);
  uint8_t state[HINGED_RECORD_STATE_SIZE];
  ASSERT_EQ(hinged_record_state_encode(&h, state), ZARN_OK);
  stream.insert(stream.end(), state, state + sizeof state);
  EXPECT_EQ(stream[0], 4);
  EXPECT_EQ(stream[25], 1);
  EXPECT_EQ(state[16], 1);
  EXPECT_EQ(state[17] | state[18] << 8, 1234);
  // The hold of -3 is stored as a signed 16-bit value, low byte first, hence 0xFFFD.
  EXPECT_EQ(state[19] | state[20] << 8, 0xFFFD);
  EXPECT_EQ(state[21 + 44], 90);  // the rate ends the fields

  HingedRestoreProgress progress = {};
  HingedPropRecordBase got_base;
  ASSERT_EQ(hinged_restore_base(&progress, stream.data(), &got_base), ZARN_OK);
  EXPECT_EQ(progress.stage, 2u);
  ASSERT_EQ(got_base.has_attachments, 1);
  PropHinge got;
  // The caller has to step over the block itself; neither half knows its length.
  ASSERT_EQ(hinged_restore_state(&progress, stream.data() + HINGED_RECORD_BASE_SIZE + 5, &got), ZARN_OK);
  EXPECT_EQ(progress.stage, 4u);
  // Restoring raises moved although it was 0 in the sample, so the next pose query works the parts
  // out again.
  EXPECT_EQ(got.moved, 1u);
  std::vector<uint8_t> again(HINGED_RECORD_BASE_SIZE);
  ASSERT_EQ(hinged_record_base_encode(&got_base, again.data()), ZARN_OK);
  again.insert(again.end(), block, block + 5);
  ASSERT_EQ(hinged_record_state_encode(&got, state), ZARN_OK);
  again.insert(again.end(), state, state + sizeof state);
  EXPECT_EQ(again, stream);
}

TEST(HingedRecord, BadRecordsAndOutOfOrderReads) {
  HingedPropRecordBase base = {};
  uint8_t b[HINGED_RECORD_BASE_SIZE];
  ASSERT_EQ(hinged_record_base_encode(&base, b), ZARN_OK);
  b[0] = 3;
  HingedPropRecordBase out;
  EXPECT_EQ(hinged_record_base_decode(b, &out), ZARN_EINVAL);
  b[0] = 4;
  b[25] = 2;
  EXPECT_EQ(hinged_record_base_decode(b, &out), ZARN_EINVAL);
  base.has_attachments = 2;
  EXPECT_EQ(hinged_record_base_encode(&base, b), ZARN_EINVAL);

  uint8_t state[HINGED_RECORD_STATE_SIZE] = {};
  PropHinge h;
  HingedRestoreProgress progress = {};
  EXPECT_EQ(hinged_restore_state(&progress, state, &h), ZARN_EINVAL);  // before the base
  b[25] = 0;
  // The bytes are good again, as the fresh progress object below proves; the refusal comes from
  // the error this progress has kept.
  EXPECT_EQ(hinged_restore_base(&progress, b, &out), ZARN_EINVAL);  // the first error stays
  HingedRestoreProgress twice = {};
  ASSERT_EQ(hinged_restore_base(&twice, b, &out), ZARN_OK);
  EXPECT_EQ(hinged_restore_base(&twice, b, &out), ZARN_EINVAL);
}

// Restored intervals go to the previous step's list and the current list is emptied. A count of 18
// exceeds the room for 17 and must leave the playback untouched, including the new value of 9.
TEST(PlaybackRestore, IntervalsFillThePreviousStepsList) {
  AnimatedPlayback p = {};
  p.count = 3;
  PlaybackStateRecord r = {};
  r.value = 2.0f;
  r.previous = 1.5f;
  r.play.rate = 0.5f;
  r.count = PLAYBACK_PREVIOUS_INTERVALS;
  for (uint32_t i = 0; i < r.count; ++i) r.intervals[i] = {(float)i, (float)i + 0.5f};
  ASSERT_EQ(playback_state_restore(&p, &r), ZARN_OK);
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.previous_count, 17u);
  EXPECT_EQ(p.previous_intervals[16].to, 16.5f);
  EXPECT_EQ(p.value, 2.0f);
  EXPECT_EQ(p.play.rate, 0.5f);
  AnimatedPlayback before = p;
  r.count = 18;
  r.value = 9.0f;
  EXPECT_EQ(playback_state_restore(&p, &r), ZARN_EINVAL);
  EXPECT_EQ(memcmp(&before, &p, sizeof p), 0);
}

// Part 0 slides along x as x = t from its first key time 0.5; part 1 sits 1 above it.
const CurveSegment kSlide[1] = {{0, 0, 1, 0, 0.5f, 10}};
const CurveChannel kSlideChannel[1] = {{kSlide, 1}};
// Bit 0 of the mask selects the slide along x, and the single channel supplies its curve.
const PartAnimation kSlideAnimation = {{0, 0, 0, 0, 0, 0}, 0x1, kSlideChannel, 1};
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kUp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

// The matrices are kept between queries and redone when the hinge has moved. The first query
// therefore still shows the start time 0.5, although h.last is 0.
TEST(PropPose, StartTimeAndPosesAfterAMove) {
  const PropModelPart parts[2] = {{&kSlideAnimation, nullptr, -1}, {nullptr, kUp, 0}};
  const PropModel model = {parts, 2, 4};
  PropPose pose;
  float start = -1;
  ASSERT_EQ(prop_pose_init(&pose, &model, 2.0f, kIdentity, &start), ZARN_OK);
  EXPECT_EQ(start, 0.5f);
  float m[16];
  PropHinge h = free_hinge();
  ASSERT_EQ(prop_pose_part(&pose, &h, kIdentity, 1, m), ZARN_OK);
  EXPECT_EQ(m[12], 1.0f);  // 0.5 scaled by 2
  EXPECT_EQ(m[13], 2.0f);
  h.moved = 1;
  h.last = 1.5f;
  ASSERT_EQ(prop_pose_part(&pose, &h, kIdentity, 1, m), ZARN_OK);
  EXPECT_EQ(m[12], 3.0f);
  EXPECT_EQ(h.moved, 0u);
  // Part -1 stands for the placement itself, so the answer is the matrix passed in, without any
  // curve.
  const float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1};
  ASSERT_EQ(prop_pose_part(&pose, &h, shifted, -1, m), ZARN_OK);
  EXPECT_EQ(m[12], 7.0f);
  EXPECT_EQ(prop_pose_part(&pose, &h, kIdentity, 2, m), ZARN_ERANGE);
  EXPECT_EQ(prop_pose_part(&pose, &h, kIdentity, -2, m), ZARN_ERANGE);
  prop_pose_free(&pose);

  // Without channels the start is 0; a bad parent fails and leaves nothing behind.
  const PartAnimation still = {{0, 0, 0, 0, 0, 0}, 0, nullptr, 0};
  const PropModelPart still_parts[1] = {{&still, nullptr, -1}};
  const PropModel still_model = {still_parts, 1, 1};
  ASSERT_EQ(prop_pose_init(&pose, &still_model, 1.0f, kIdentity, &start), ZARN_OK);
  EXPECT_EQ(start, 0.0f);
  prop_pose_free(&pose);
  // The two parts name each other as parent, so neither can be posed first.
  const PropModelPart loop_parts[2] = {{&kSlideAnimation, nullptr, 1}, {nullptr, kUp, 0}};
  const PropModel loop_model = {loop_parts, 2, 2};
  EXPECT_EQ(prop_pose_init(&pose, &loop_model, 1.0f, kIdentity, &start), ZARN_EINVAL);
  EXPECT_EQ(pose.sets, nullptr);
  const PropModel too_many = {parts, 3, 2};
  // The first animated part names the start, not a later one.
  const CurveSegment late[1] = {{0, 0, 1, 0, 3.0f, 10}};
  const CurveChannel late_channel[1] = {{late, 1}};
  const PartAnimation late_animation = {{0, 0, 0, 0, 0, 0}, 0x1, late_channel, 1};
  const PropModelPart two[3] = {{nullptr, kUp, -1}, {&kSlideAnimation, nullptr, 0}, {&late_animation, nullptr, 1}};
  const PropModel two_model = {two, 3, 3};
  ASSERT_EQ(prop_pose_init(&pose, &two_model, 1.0f, kIdentity, &start), ZARN_OK);
  EXPECT_EQ(start, 0.5f);
  prop_pose_free(&pose);
  EXPECT_EQ(prop_pose_init(&pose, &too_many, 1.0f, kIdentity, &start), ZARN_EINVAL);
}

TEST(Hinge, MotionSpeedAndTheLiveStep) {
  PropHinge h = free_hinge();
  h.speed = 0.01f;
  h.rate = 90;
  // Speed is per step, so it is multiplied by the rate of the step that made it; when that is 0
  // the caller's rate of 60 is used.
  EXPECT_EQ(prop_hinge_motion_speed(&h, 60), 90.0f * 0.01f);
  h.rate = 0;
  EXPECT_EQ(prop_hinge_motion_speed(&h, 60), 60.0f * 0.01f);
  h.value = h.maximum;
  EXPECT_EQ(prop_hinge_motion_speed(&h, 60), 0.0f);  // outward at the limit
  // Inward motion at the same limit still counts, so only the sign separates this from the case
  // above.
  h.speed = -0.01f;
  EXPECT_EQ(prop_hinge_motion_speed(&h, 60), 60.0f * -0.01f);
  h.value = h.minimum;
  EXPECT_EQ(prop_hinge_motion_speed(&h, 60), 0.0f);

  h = free_hinge();
  h.hold = 2;
  h.rate = 90;
  h.velocity = 1.0f;
  uint32_t velocity_rate = 90;
  // A velocity rate of 90 is refused before anything changes. Rates 60 and 0 are both accepted
  // below, and a good step sets the rate back to 0.
  EXPECT_EQ(prop_hinge_live_step(&h, &velocity_rate, 0.5f), ZARN_EBUSY);
  EXPECT_EQ(h.hold, 2);
  EXPECT_EQ(h.value, 0.0f);
  velocity_rate = 60;
  ASSERT_EQ(prop_hinge_live_step(&h, &velocity_rate, 0.5f), ZARN_OK);
  EXPECT_EQ(h.hold, 1);
  EXPECT_EQ(h.value, 0.5f);
  EXPECT_EQ(h.rate, 0u);
  EXPECT_EQ(velocity_rate, 0u);
  // The hold counts down by one per step and stops at 0, without going negative.
  h.hold = 0;
  ASSERT_EQ(prop_hinge_live_step(&h, &velocity_rate, 0.5f), ZARN_OK);
  EXPECT_EQ(h.hold, 0);
}

}  // namespace
