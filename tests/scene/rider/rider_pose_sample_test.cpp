// The sampled draw header between two poses, the pair time of a display frame, and the
// deferral's wake record and trace.
#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <string.h>
#include <string>
#include <thread>

#include "game/loop/race_session.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/float/x87_expr.h"
#include "scene/rider/rider_pose_sample.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// Most fields are straight lines in base, so two headers with different bases give expected blends
// that can be worked out by hand. With bases 0 and 2 and weight 0.25, position moves from k to 2 +
// k and lands on 0.5 + k.
RiderDrawHeader header(float base) {
  RiderDrawHeader h;
  // Whole headers are compared with memcmp below, so padding bytes need a known value too. The
  // zeros also leave second_box off and the first three orientation components at 0.
  memset(&h, 0, sizeof h);
  for (int k = 0; k < 3; ++k) {
    h.position[k] = base + (float)k;
    h.box_centre[k] = base * 2 + (float)k;
    h.box_half[k] = base + 0.5f;
    h.box2_centre[k] = base * 3;
    h.box2_half[k] = base + 0.25f;
    h.sphere[k] = base - (float)k;
    h.up[k] = 7.0f;  // not the orientation's: shows which side was copied
  }
  h.position[3] = 1.0f;
  h.sphere[3] = base + 1.0f;
  // With the other three components zero this is the identity quaternion, so a header that is not
  // changed further has no rotation.
  h.orientation[3] = 1.0f;
  h.valid = 1;
  return h;
}

TEST(PoseInterpolate, EndWeightsCopyASideAndMidWeightsInterpolateEveryPart) {
  x87_environment_init();
  RiderDrawHeader a = header(0.0f), b = header(2.0f), out;
  // The two sides now differ in up, 7 against 9, and neither vector belongs to its orientation.
  // The memcmp checks at weights 0 and 1 would therefore fail if up were rebuilt instead of
  // copied.
  b.up[0] = 9.0f;
  // A quarter turn about x on the newer side.
  b.orientation[0] = 0.70710677f;
  // The last component is the scalar part: sin 45 and cos 45 degrees are both 0.70710677, which
  // makes a 90 degree turn.
  b.orientation[3] = 0.70710677f;
  ASSERT_EQ(pose_interpolate(&a, &b, 0.0f, &out), 0);
  EXPECT_EQ(memcmp(&out, &a, sizeof out), 0);
  ASSERT_EQ(pose_interpolate(&a, &b, 1.0f, &out), 0);
  EXPECT_EQ(memcmp(&out, &b, sizeof out), 0);

  // A quarter of the way from base 0 to base 2. box_centre runs from k to 4 + k and gives 1 + k,
  // box_half from 0.5 to 2.5 gives 1, and sphere[3] from 1 to 3 gives 1.5. These values are exact
  // in binary, so EXPECT_EQ is enough.
  ASSERT_EQ(pose_interpolate(&a, &b, 0.25f, &out), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out.position[k], 0.5f + (float)k);
    EXPECT_EQ(out.box_centre[k], 1.0f + (float)k);
    EXPECT_EQ(out.box_half[k], 1.0f);
    EXPECT_EQ(out.sphere[k], 0.5f - (float)k);
    EXPECT_EQ(out.box2_centre[k], 0.0f);  // no second box: the older side's stands
    EXPECT_EQ(out.box2_half[k], 0.25f);
  }
  EXPECT_EQ(out.position[3], 1.0f);
  EXPECT_EQ(out.sphere[3], 1.5f);
  float q[4];
  // The orientation has to match the shared slerp byte for byte, with the same weight passed as a
  // double, and not merely come close.
  ASSERT_EQ(quat_slerp(a.orientation, b.orientation, 0.25, q), 0);
  EXPECT_EQ(memcmp(out.orientation, q, sizeof q), 0);
  // The up axis is the third row of the rebuilt matrix: z turned by 22.5 degrees.
  float m[16];
  quat_pos_to_matrix(m, out.position, out.orientation);
  EXPECT_EQ(memcmp(out.up, m + 8, sizeof out.up), 0);
  // A quarter of the 90 degree turn is 22.5 degrees, or 0.39269908 radians. fabsf leaves the sign
  // of the y part open, so this line checks the size of the tilt and not its direction.
  EXPECT_NEAR(fabsf(out.up[1]), sinf(0.39269908f), 1e-6f);
  EXPECT_NEAR(out.up[2], cosf(0.39269908f), 1e-6f);

  // The second box is blended when both sides carry one. Halfway, the centre runs from 0 to 6 and
  // gives 3, and the half size from 0.25 to 2.25 gives 1.25.
  a.second_box = b.second_box = 1;
  ASSERT_EQ(pose_interpolate(&a, &b, 0.5f, &out), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out.box2_centre[k], 3.0f);
    EXPECT_EQ(out.box2_half[k], 1.25f);
  }
  // Each component goes through the strict single-precision steps.
  a.position[0] = 0.1f;
  b.position[0] = 0.7f;
  ASSERT_EQ(pose_interpolate(&a, &b, 0.3f, &out), 0);
  // 0.1, 0.7 and 0.3 have no exact binary form, so the rounding of each step shows in the result.
  // The expected value takes the difference times the weight first and then adds the older side;
  // another order or wider precision could change the last bit.
  EXPECT_EQ(out.position[0], x87_expr_add(0.1f, x87_expr_diff_mul(0.7f, 0.1f, 0.3f)));
}

TEST(PoseInterpolate, RefusesBadWeightsHeadersNotReadyAndMismatchedSecondBoxes) {
  RiderDrawHeader a = header(0.0f), b = header(1.0f), out = header(5.0f);
  // A copy of the output as it was, because a refused call must leave the caller's header
  // untouched.
  const RiderDrawHeader before = out;
  struct Case {
    float weight;
    uint32_t a_valid, b_valid, a_box, b_box;
    int want;
  } cases[] = {
      {-0.01f, 1, 1, 0, 0, ZARN_EINVAL}, {1.01f, 1, 1, 0, 0, ZARN_EINVAL}, {NAN, 1, 1, 0, 0, ZARN_EINVAL},
      {0.5f, 0, 1, 0, 0, ZARN_EAGAIN},   {0.0f, 1, 0, 0, 0, ZARN_EAGAIN},  {0.5f, 1, 1, 1, 0, ZARN_EAGAIN},
      {1.0f, 1, 1, 0, 1, ZARN_EAGAIN},
  };
  // The checks come before the shortcut for end weights. Weight 0 would need nothing from b, yet
  // an unready b is refused, and weight 1 is refused when the boxes differ. NaN fails every
  // ordered comparison, so a test written as "below 0 or above 1" would let it through.
  for (const Case& c : cases) {
    a.valid = c.a_valid;
    b.valid = c.b_valid;
    a.second_box = c.a_box;
    b.second_box = c.b_box;
    EXPECT_EQ(pose_interpolate(&a, &b, c.weight, &out), c.want) << c.weight << " " << c.a_valid << c.b_valid;
    EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
  }
  // The loop leaves the flags of its last case behind, so both sides are rebuilt. Otherwise the
  // calls below could be refused for a reason other than the one under test.
  a = header(0.0f);
  b = header(1.0f);
  EXPECT_EQ(pose_interpolate(nullptr, &b, 0.5f, &out), ZARN_EINVAL);
  EXPECT_EQ(pose_interpolate(&a, nullptr, 0.5f, &out), ZARN_EINVAL);
  EXPECT_EQ(pose_interpolate(&a, &b, 0.5f, nullptr), ZARN_EINVAL);
  b.orientation[3] = 0.0f;  // a zero quaternion
  EXPECT_EQ(pose_interpolate(&a, &b, 0.5f, &out), 33);
}

TEST(RiderDrawHeaderFill, TheCurrentStateWithTheSecondBoxOnlyUnderItsFlag) {
  RiderDrawRider r;
  memset(&r, 0, sizeof r);
  for (int k = 0; k < 3; ++k) {
    r.position[k] = 1.0f + (float)k;
    r.up[k] = 0.5f * (float)k;
    r.box_centre[k] = 4.0f + (float)k;
    r.box_half[k] = 0.25f;
    r.box2_centre[k] = -1.0f;
    r.box2_half[k] = 2.0f;
  }
  // Unit length, as 0.36 + 0.64 = 1, but its z axis is not the up vector set above. The check on
  // h.up therefore shows that up comes from the rider's own field and is not derived from the
  // orientation.
  const float q[4] = {0.0f, 0.6f, 0.0f, 0.8f};
  memcpy(r.orientation, q, sizeof q);
  const float sphere[4] = {1, 2, 3, 9};
  memcpy(r.sphere, sphere, sizeof sphere);
  // The target starts with a non-zero second box, centre 9 and half size 3.25. The zeros expected
  // below prove that the fill clears those fields when the flag is off, so no stale box survives
  // in a reused header.
  RiderDrawHeader h = header(3.0f);
  ASSERT_EQ(rider_draw_header_fill(&r, &h), 0);
  EXPECT_EQ(memcmp(h.position, r.position, sizeof r.position), 0);
  EXPECT_EQ(h.position[3], 1.0f);
  EXPECT_EQ(memcmp(h.orientation, q, sizeof q), 0);
  EXPECT_EQ(memcmp(h.up, r.up, sizeof h.up), 0);
  EXPECT_EQ(memcmp(h.box_centre, r.box_centre, sizeof h.box_centre), 0);
  EXPECT_EQ(memcmp(h.box_half, r.box_half, sizeof h.box_half), 0);
  EXPECT_EQ(memcmp(h.sphere, sphere, sizeof sphere), 0);
  EXPECT_EQ(h.box2_centre[0], 0.0f);
  EXPECT_EQ(h.box2_half[2], 0.0f);
  EXPECT_EQ(h.second_box, 0u);
  EXPECT_EQ(h.valid, 1u);
  // The same rider and the same header are filled again, and the flag is the one input that
  // changed.
  r.second_box = 1;
  ASSERT_EQ(rider_draw_header_fill(&r, &h), 0);
  EXPECT_EQ(memcmp(h.box2_centre, r.box2_centre, sizeof h.box2_centre), 0);
  EXPECT_EQ(memcmp(h.box2_half, r.box2_half, sizeof h.box2_half), 0);
  EXPECT_EQ(h.second_box, 1u);
  // A filled header interpolates against another.
  RiderDrawHeader other = h, mid;
  EXPECT_EQ(pose_interpolate(&h, &other, 0.5f, &mid), 0);
  EXPECT_EQ(rider_draw_header_fill(nullptr, &h), ZARN_EINVAL);
  EXPECT_EQ(rider_draw_header_fill(&r, nullptr), ZARN_EINVAL);
}

// A token whose address stands for an epoch. The tests compare the pointer and do not use the
// value behind it.
const int kEpoch = 0;

TEST(RiderSamplePairTime, StepTimesPredictionsAndTheElapsedTime) {
  // A draw in slot 13 at 92 ms on a 144 Hz display. It satisfies every condition for predicting
  // the next frame in slot 14.
  RiderLastDraw last = {&kEpoch, 4, 13, 0, 92000000, 144, 1};
  // Each copy spoils one condition, so a case that falls back to the elapsed time points at the
  // single check that caused it.
  RiderLastDraw stale_slot = last, other_epoch = last, other_rate = last, other_b = last, no_time = last;
  stale_slot.slot = 12;
  other_epoch.epoch_count = 5;
  other_rate.rate_a = 120;
  other_b.rate_b = 2;
  no_time.pair_time = 0;
  // 10 ms at 240 Hz is slot 2.4. One period later is 14166667 ns, which is slot 3.4 and step 1.275
  // at 90 steps, so both the slot and the step agree with the cases that use it.
  const RiderLastDraw last240 = {&kEpoch, 4, 2, 0, 10000000, 240, 1};
  RiderLastDraw in_step = last;
  // The elapsed 98 ms is 1055556 ns from this prediction, well inside the quarter period of
  // 1736111. The slot mismatch is thus what rejects it.
  in_step.pair_time = 90000000;  // q = 96944444: slot 13.96 against 14
  // The wanted time is a step time, a prediction from the last draw, or the elapsed time itself
  // when neither applies. In "another step at 90" the prediction 98944444 is within a quarter
  // period of 100500000, but it lies in step 8 while 9 are completed, because step 9 falls at
  // 100000000.
  struct Case {
    const char* name;
    uint64_t completed, slot, elapsed;
    const RiderLastDraw* last;
    uint32_t step_rate, a, b;
    uint64_t want;
  } cases[] = {
      // ceil(3e9 / 90) = 33333334: a frame exactly on the boundary and one later in the slot.
      {"on the step", 3, 3, 33333334, nullptr, 90, 90, 1, 33333334},
      {"later in the step's slot", 3, 3, 44000000, nullptr, 90, 90, 1, 33333334},
      {"too early a step", 2, 2, 23000000, nullptr, 90, 90, 1, 23000000},
      {"slot ahead of the steps", 3, 4, 44444445, nullptr, 90, 90, 1, 44444445},
      {"60 steps", 3, 3, 34000000, nullptr, 60, 90, 1, 34000000},
      // ceil(1e21 / 90), past 64 bits before the division.
      {"huge step", 1000000000000ull, 1000000000000ull, 11111111111111111117ull, nullptr, 90, 90, 1,
       11111111111111111112ull},
      // One 144 Hz period (6944444 ns) after the last draw at 92 ms: q = 98944444.
      {"predicted", 8, 14, 99900000, &last, 90, 144, 1, 98944444},
      // At 240 Hz the period is 4166667 and its quarter 1041666: q = 14166667.
      {"a quarter period late", 1, 3, 14166667 + 1041666, &last240, 90, 240, 1, 14166667},
      {"a quarter period early", 1, 3, 14166667 - 1041666, &last240, 90, 240, 1, 14166667},
      {"beyond a quarter period", 1, 3, 14166667 + 1041667, &last240, 90, 240, 1, 14166667 + 1041667},
      {"another step at 90", 9, 14, 100500000, &last, 90, 144, 1, 100500000},
      {"another slot", 8, 14, 98000000, &in_step, 90, 144, 1, 98000000},
      {"last slot not one below", 8, 14, 99900000, &stale_slot, 90, 144, 1, 99900000},
      {"other epoch", 8, 14, 99900000, &other_epoch, 90, 144, 1, 99900000},
      {"other display rate", 8, 14, 99900000, &other_rate, 90, 144, 1, 99900000},
      {"last b not 1", 8, 14, 99900000, &other_b, 90, 144, 1, 99900000},
      {"b not 1", 8, 14, 99900000, &last, 90, 144, 2, 99900000},
      {"no pair time", 8, 14, 99900000, &no_time, 90, 144, 1, 99900000},
      {"steps faster than the display", 8, 14, 99900000, &last, 240, 144, 1, 99900000},
      {"pair time not before", 8, 14, 92000000, &last, 90, 144, 1, 92000000},
  };
  for (const Case& c : cases) {
    // The elapsed time is the fourth member, in nanoseconds, and the completed steps are the
    // third. The order differs from the columns of the table.
    FixedClockSample s = {c.slot, 0, c.completed, c.elapsed, 0.0};
    uint64_t out = 1;
    ASSERT_EQ(rider_sample_pair_time(&s, c.last, &kEpoch, 4, c.step_rate, c.a, c.b, &out), 0) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
  FixedClockSample s = {};
  uint64_t out = 0;
  EXPECT_EQ(rider_sample_pair_time(nullptr, nullptr, nullptr, 0, 90, 90, 1, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_sample_pair_time(&s, nullptr, nullptr, 0, 90, 90, 1, nullptr), ZARN_EINVAL);
}

TEST(RiderSampleCause, TheWordsInOrder) {
  const char* words[] = {"physics_due", "anchor", "startup", "slot",        "script", "camera",
                         "effects",     "pose_pair", "rider", "pose_sample", "board"};
  // Ties the list to the enum: a cause added without a word here fails at once, before the loop
  // could read past the end of the array.
  ASSERT_EQ(sizeof words / sizeof words[0], (size_t)RIDER_CAUSE_COUNT);
  for (uint32_t i = 0; i < RIDER_CAUSE_COUNT; ++i) EXPECT_STREQ(rider_sample_cause_word(i), words[i]);
  EXPECT_STREQ(rider_sample_cause_word(RIDER_CAUSE_COUNT), "unknown");
}

// A gameplay view in which every condition for recording a wake holds: 90 steps, a live step and a
// linked clock. Tests switch off one of these at a time.
struct DeferRig {
  SceneWakeRecord record = {};
  RiderSampleGameplay g = {};
  DeferRig() {
    // Points into this same object. A copied rig would go on writing to the record of the one it
    // was copied from, so build each rig in place.
    g.wake_record = &record;
    g.epoch = &kEpoch;
    g.epoch_count = 7;
    g.clock_start = 500;
    g.step = 40;
    g.row = 12;
    g.history_count = 3;
    g.step_rate = 90;
    g.display_rate = 144;
    g.live_step = 1;
    g.clock_linked = 1;
  }
};

TEST(SceneDefer, OverlayFramesAt90RecordTheWakeAndFallbackFramesNothing) {
  struct Case {
    const char* name;
    uint32_t source, step_rate, live, linked;
    uint64_t wake;
    uint64_t want_out, want_record;
  } cases[] = {
      {"overlay", 0, 90, 1, 1, 900, 900, 900},
      {"no wake", 0, 90, 1, 1, 0, 0, 0},
      {"fallback", 1, 90, 1, 1, 900, 0, 0},
      {"60 steps", 0, 60, 1, 1, 900, 0, 0},
      {"replay feed", 0, 90, 0, 1, 900, 900, 0},
      {"clock of another gameplay", 0, 90, 1, 0, 900, 900, 0},
  };
  // There are two separate gates. The wake reaches the caller for source 0 at 90 steps, and the
  // record additionally needs the live step and the linked clock, so the replay case hands out 900
  // and records 0. The return value is ZARN_EAGAIN in every case.
  for (const Case& c : cases) {
    DeferRig r;
    r.g.step_rate = c.step_rate;
    r.g.live_step = c.live;
    r.g.clock_linked = c.linked;
    uint64_t out = 0;
    EXPECT_EQ(scene_defer_trace(&r.g, c.source, c.wake, &out, RIDER_CAUSE_SLOT, -1), ZARN_EAGAIN) << c.name;
    EXPECT_EQ(out, c.want_out) << c.name;
    EXPECT_EQ(r.record.wake, c.want_record) << c.name;
    if (c.want_record) {
      EXPECT_EQ(r.record.epoch, &kEpoch);
      EXPECT_EQ(r.record.epoch_count, 7u);
      EXPECT_EQ(r.record.row, 12u);
      EXPECT_EQ(r.record.clock_start, 500u);
      EXPECT_EQ(r.record.rate_word, 144u);
    }
  }
  DeferRig r;
  // With nowhere to record, scheduling answers 0 and does nothing, where a recorded wake answers
  // 1.
  r.g.wake_record = nullptr;
  EXPECT_EQ(gameplay_scene_wake_schedule(&r.g, 5), 0);
  EXPECT_EQ(gameplay_scene_wake_schedule(nullptr, 5), 0);
}

// Runs two deferrals, one with a wake and one without, and returns what they wrote to stderr. A
// null value means that the switch is unset, which differs from being set to some other text.
std::string defer_lines(const char* value, uint32_t source) {
  if (value)
    test_env_set("ZARN_PROFILE_TIMESERIES", value);
  else
    test_env_unset("ZARN_PROFILE_TIMESERIES");
  std::string text;
  // The switch is read once per thread: a fresh thread sees it.
  std::thread t([&] {
    DeferRig r;
    uint64_t out = 0;
    StderrCapture err;
    scene_defer_trace(&r.g, source, 1234, &out, RIDER_CAUSE_POSE_PAIR, 2);
    out = 0;
    scene_defer_trace(&r.g, source, 0, &out, RIDER_CAUSE_CAMERA, -1);
    text = err.text();
  });
  // The join comes before the variable is removed, so the thread is sure to have read it, and it
  // makes text safe to read here without a lock.
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  return text;
}

TEST(SceneDefer, TheTraceLineOnlyWithTheSwitchAndOnlyForOverlayFrames) {
  EXPECT_EQ(defer_lines("1", 0),
            "NATIVE_SCENE_DEFER cause=pose_pair step=40 row=12 history=3 rider=2 wake_ns=1234\n"
            "NATIVE_SCENE_DEFER cause=camera step=40 row=12 history=3 rider=-1 wake_ns=0\n");
  // A fallback frame stays silent even with the switch on, and "true" does not count as on. A
  // deferral without a wake still gets its line, with wake_ns=0.
  EXPECT_EQ(defer_lines("1", 1), "");
  EXPECT_EQ(defer_lines("true", 0), "");
  EXPECT_EQ(defer_lines(nullptr, 0), "");
}

}  // namespace

namespace {

TEST(SceneWake, TheRenderTimeIsTheRecordedWakeStableWhileTheSessionKeepsItsEpochAndClock) {
  auto g = std::make_unique<GameplayContext>();
  // Starting at 9 makes the zeros below meaningful: the call must clear all three outputs even
  // when it has no data to give.
  uint64_t render = 9, row = 9;
  uint32_t stable = 9;
  EXPECT_EQ(scene_wake_render_time(g.get(), &render, &row, &stable), ZARN_ENODATA);
  EXPECT_EQ(render + row + stable, 0u);
  EXPECT_EQ(scene_wake_record_of(g.get()), nullptr);
  ASSERT_EQ(scene_state_make(g.get()), 0);
  // A failed ASSERT returns from the test early, so the scene state is freed by a destructor. The
  // guard is declared after g and is therefore destroyed first, while the context still exists.
  struct Guard {
    GameplayContext* g;
    ~Guard() { scene_state_free(g); }
  } guard{g.get()};
  RaceSession* s = &g->session;
  // The session is given the same token, count 7 and clock start 500 as the rig, since stability
  // is judged by comparing the record with the session.
  s->physics.step_token = &kEpoch;
  s->physics.step_count = 7;
  s->staging.clock.started = 1;
  s->staging.clock.start = 500;
  DeferRig r;
  // Redirects the rig from its own record to the one inside the scene state, which is where
  // scene_wake_render_time looks.
  r.g.wake_record = scene_wake_record_of(g.get());
  ASSERT_NE(r.g.wake_record, nullptr);
  ASSERT_EQ(gameplay_scene_wake_schedule(&r.g, 4321), 1);
  ASSERT_EQ(scene_wake_render_time(g.get(), &render, &row, &stable), 0);
  EXPECT_EQ(render, 4321u);
  EXPECT_EQ(row, 12u);
  EXPECT_EQ(stable, 1u);
  struct Change {
    const char* name;
    void (*apply)(RaceSession* s);
  } changes[] = {
      {"another epoch", [](RaceSession* s) { s->physics.step_token = &kEpoch + 1; }},
      {"another epoch count", [](RaceSession* s) { s->physics.step_count = 8; }},
      {"another clock start", [](RaceSession* s) { s->staging.clock.start = 501; }},
      {"clock not started", [](RaceSession* s) { s->staging.clock.started = 0; }},
  };
  // Each change breaks one link between record and session. The recorded time 4321 is still
  // returned and just the stable flag drops to 0, so a caller has to look at the flag as well as
  // the return code. Restoring the session afterwards keeps the changes from adding up.
  for (const Change& c : changes) {
    const void* token = s->physics.step_token;
    uint64_t count = s->physics.step_count, start = s->staging.clock.start;
    uint32_t started = s->staging.clock.started;
    c.apply(s);
    ASSERT_EQ(scene_wake_render_time(g.get(), &render, &row, &stable), 0) << c.name;
    EXPECT_EQ(render, 4321u) << c.name;
    EXPECT_EQ(stable, 0u) << c.name;
    s->physics.step_token = token;
    s->physics.step_count = count;
    s->staging.clock.start = start;
    s->staging.clock.started = started;
  }
  EXPECT_EQ(scene_wake_render_time(nullptr, &render, &row, &stable), ZARN_EINVAL);
  EXPECT_EQ(scene_wake_render_time(g.get(), nullptr, &row, &stable), ZARN_EINVAL);
}

}  // namespace
