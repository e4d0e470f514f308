// The draw sets of display frames over a scripted clock and race: the sample between two
// steps with its deferral causes, the current-state set with its event-frame smoothing, the
// camera check, the anchor check, and display rates of 120, 144 and 240 Hz over 90 Hz
// physics.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/loop/race_session.h"
#include "game/loop/sim_step.h"
#include "game/rider/frame/pose_timeline.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/effect_textures.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_pose_frame.h"
#include "tests/support/pose_frame_rig.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

using namespace pose_frame_rig;

// The result expected when the session, clock, poses, history or view no longer agree with each
// other, as opposed to 11 for a frame that is merely deferred.
constexpr int kStale = 16385;

// Frees the set at the end of the scope, also when an ASSERT leaves the test early. Sampling into
// a set that is already filled is refused with 22, so a test that reuses the guard frees its set
// first.
struct SetGuard {
  RiderDrawSet* set = nullptr;
  ~SetGuard() { rider_draw_set_free(&set); }
};

// Runs f on a new thread (the trace switch is read once per thread) with tracing on and
// returns what it wrote to standard error.
template <typename F>
std::string traced(F f) {
  // The thread writes text by reference and join comes before the return, so the string is
  // complete when read. The variable is set before the thread starts, because the switch is read
  // once there. An ASSERT inside f leaves only f, so the output written so far is still collected.
  std::string text;
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  std::thread t([&] {
    // The x87 control word belongs to a thread, so the new thread sets it up before f does any
    // arithmetic.
    x87_environment_init();
    StderrCapture err;
    f();
    text = err.text();
  });
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  return text;
}

// Splits text at newlines and keeps the lines that begin with prefix; a last line without a
// newline counts too. The rfind call with position 0 tests the start of the line only and doesn't
// search the rest.
std::vector<std::string> lines_of(const std::string& text, const char* prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

}  // namespace

TEST(RiderPoseSample, ASampledSetBetweenTwoStepsOfOneRow) {
  FrameRig rig(3);
  // Says that a set is already held. Without it an overlay frame may only rejoin at the anchor,
  // which has a test of its own below.
  rig.src.holds_set = 1;
  // Half way into step 4's camera position: the pair is steps 2 and 3 at alpha 0.5.
  rig.run_to(50000000);
  ASSERT_TRUE(rig.ok);
  // 50 ms at 90 steps a second is 4.5 steps, so step 4 is the last one taken. Two steps behind
  // that moment is 2.5, half way from step 2 to step 3.
  ASSERT_EQ(rig.g, 4u);
  SetGuard s;
  uint64_t wake = 0;
  ASSERT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 0);
  EXPECT_EQ(s.set->alpha, 0.5f);
  EXPECT_EQ(s.set->pair_steps[0], 2u);
  EXPECT_EQ(s.set->pair_steps[1], 3u);
  EXPECT_EQ(s.set->pair_time, 50000000u);
  EXPECT_EQ(s.set->count, 3u);
  // 0.050 times 144 is 7.2, rounded down to slot 7.
  EXPECT_EQ(s.set->clock_slot, 7u);  // 50 ms at 144 Hz
  // Whether the effects come from the older or the newer row is left open; what counts is that the
  // riders in the loop below all show the same one.
  const float row = s.set->entries[0].effects.air_value;
  EXPECT_TRUE(row == 2.0f || row == 3.0f) << row;
  for (uint32_t i = 0; i < 3; i++) {
    const RiderDrawEntry& e = s.set->entries[i];
    EXPECT_EQ(e.effects.air_value, row) << i;  // one row for every rider
    // The header and the pose are interpolated separately, so both are held against the same
    // expected position; a mismatch would pull a rider's body away from its place.
    EXPECT_FLOAT_EQ(e.header.position[0], rig.x_at(2, i) + rig.speed * 0.5f) << i;
    ASSERT_NE(e.pose, nullptr);
    EXPECT_FLOAT_EQ(e.pose->poses[1].position[0], rig.x_at(2, i) + rig.speed * 0.5f) << i;
  }
  // The eye keeps its distance of 5 behind rider 0, so camera and rider were taken at the same
  // moment.
  EXPECT_FLOAT_EQ(s.set->camera.params[0].eye[0], rig.x_at(2, 0) + rig.speed * 0.5f - 5.0f);
  // A sampled frame wakes at the earlier of the next step and the next display tick. Step 5 at 90
  // Hz and tick 8 at 144 Hz both fall at about 55.56 ms, so the minimum only settles the rounding.
  EXPECT_EQ(wake, kStart + step_time(5) < kStart + 55555556 ? kStart + step_time(5) : kStart + 55555556);
}

TEST(RiderPoseSample, AFrameOnAStepBoundaryAt90SamplesAtTheStepsOwnTime) {
  FrameRig rig(2, 90);
  rig.src.holds_set = 1;
  // Step 91 lies beyond the first full second, where rounding that built up from step to step
  // would begin to show.
  for (uint64_t g : {3u, 7u, 91u}) {
    rig.run_to(step_time(g));
    ASSERT_EQ(rig.g, g);
    // Two steps behind at 90 the camera takes the step-aligned sample of the anchor.
    rig.src.anchor_step = g - 2;
    rig.src.anchor_row_time = step_time(g - 2);
    SetGuard s;
    uint64_t wake = 0;
    ASSERT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 0) << g;
    // The time is worked out from the step number in one division, rounding up: step 3 gives
    // 33333334 ns. Adding up rounded step lengths would drift away from this.
    EXPECT_EQ(s.set->pair_time, (g * 1000000000ull + 88) / 90) << g;
    EXPECT_EQ(s.set->pair_steps[0], g - 2);
  }
}

// The deferrals: each case changes the rig, then the frame defers with its cause line.
TEST(RiderPoseSample, DeferralsNameTheirCauseAndWake) {
  // The change runs after the rig has reached its time, so it disturbs a frame that would
  // otherwise sample; a null change means the time alone is the cause.
  struct Case {
    const char* name;
    uint64_t at;  // ns since the clock's start
    void (*change)(FrameRig*);
    const char* line;  // the NATIVE_SCENE_DEFER line's start
    // When true, the wake returned and the one recorded must both equal the clock's next deadline;
    // when false, the wake is not checked.
    bool deadline_wake;
  } cases[] = {
      {"no step yet", 1000000, [](FrameRig* r) { r->src.gameplay.history_count = 1; }, "cause=startup step=0", false},
      {"one step", 15000000, nullptr, "cause=startup step=1", false},
      {"a model with one pose",
       50000000,
       [](FrameRig* r) {
         // With both older poses gone rider 1 keeps only its current one, which is no pair to
         // interpolate between, and the line names rider 1 although rider 0 is complete.
         pose_timeline_entry_release(&r->tl[1].entries[POSE_PREVIOUS]);
         pose_timeline_entry_release(&r->tl[1].entries[POSE_OLDER]);
       },
       "cause=pose_pair step=4 row=4 history=3 rider=1", true},
      {"a model without its oldest pose", 50000000,
       [](FrameRig* r) { pose_timeline_entry_release(&r->tl[0].entries[POSE_OLDER]); },
       "cause=pose_pair step=4 row=4 history=3 rider=0", true},
      {"scripted rider", 50000000, [](FrameRig* r) { r->riders[1].scripted = 1; },
       "cause=script step=4 row=4 history=3 rider=1", true},
      {"no snapshot frame of the row", 50000000,
       [](FrameRig* r) { memset(r->snaps->frames, 0, sizeof r->snaps->frames); }, "cause=effects step=4", false},
      {"a camera history too short", 50000000, [](FrameRig* r) { r->history.count = 1; }, "cause=camera step=4",
       false},
      {"a header not ready", 50000000, [](FrameRig* r) { r->tl[0].entries[POSE_PREVIOUS].sampled = 0; },
       "cause=rider step=4 row=4 history=3 rider=0", true},
  };
  for (const Case& c : cases) {
    // The rig is built inside the traced call, so its whole life runs on the thread that has
    // tracing switched on.
    std::string text = traced([&] {
      FrameRig rig(2);
      rig.src.holds_set = 1;
      rig.run_to(c.at);
      if (c.change) c.change(&rig);
      SetGuard s;
      uint64_t wake = 0;
      // 11 is a deferral: no set is produced, and the caller is expected to try again later.
      EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 11) << c.name;
      EXPECT_EQ(s.set, nullptr) << c.name;
      uint64_t deadline = 0;
      ASSERT_EQ(fixed_clock_next_deadline(&rig.clock, &deadline), 0);
      if (c.deadline_wake) {
        EXPECT_EQ(wake, deadline) << c.name;
        EXPECT_EQ(rig.wake_record.wake, deadline) << c.name;
      }
    });
    const std::vector<std::string> lines = lines_of(text, "NATIVE_SCENE_DEFER ");
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << text;
    // Only the start of the line is compared, since the fields after it, such as the wake time,
    // differ from case to case.
    EXPECT_EQ(lines[0].rfind(std::string("NATIVE_SCENE_DEFER ") + c.line, 0), 0u) << c.name << ": " << lines[0];
  }
}

TEST(RiderPoseSample, AnAlreadyDrawnSlotDefersAndMovesTheSceneWake) {
  std::string text = traced([] {
    FrameRig rig(2);
    rig.src.holds_set = 1;
    rig.run_to(60000000);
    SetGuard s;
    uint64_t wake = 0;
    ASSERT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 0);
    // 60 ms times 144 is 8.64, so slot 8; one millisecond later it is 8.78, still slot 8, which is
    // why the second sample is turned away.
    EXPECT_EQ(s.set->clock_slot, 8u);
    // The slot counts as used only once the set has been drawn; sampling alone does not block it.
    rig.drawn(s.set);
    rider_draw_set_free(&s.set);
    rig.src.now += 1000000;  // the same 144 Hz slot
    EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 11);
    // The next display tick (62.5 ms), not the next step (66.7 ms).
    const uint64_t slot_wake = kStart + 62500000;
    EXPECT_EQ(wake, slot_wake);
    EXPECT_EQ(rig.wake_record.wake, slot_wake);
    EXPECT_EQ(rig.wake_record.row, 5u);
    // The fallback frame of the same slot neither records nor prints.
    rig.wake_record = {};
    EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_FALLBACK, &s.set, &wake), 0);
    EXPECT_EQ(rig.wake_record.wake, 0u);
  });
  const std::vector<std::string> lines = lines_of(text, "NATIVE_SCENE_DEFER ");
  ASSERT_EQ(lines.size(), 1u) << text;
  // The rig's clock starts at 1000000000 ns, so the 62.5 ms tick prints as 1062500000. No single
  // rider caused the deferral, hence rider=-1.
  EXPECT_EQ(lines[0], "NATIVE_SCENE_DEFER cause=slot step=5 row=5 history=3 rider=-1 wake_ns=1062500000");
}

TEST(RiderPoseSample, OverlayFramesRejoinOnlyAtTheAnchor) {
  FrameRig rig(2);
  rig.run_to(50000000);
  SetGuard s;
  uint64_t wake = 0;
  // No held set and no anchor: deferred without a line.
  std::string text = traced([&] { EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 11); });
  EXPECT_EQ(text, "");
  // With an earlier draw on record the anchor is compared with the pair. At step 4 the pair would
  // start at step 2, still before anchor 4, so the frame waits and says so.
  rig.snaps->last_draw = RiderLastDraw{&kToken, 1, 0, 4, 0, 144, 1};
  rig.src.anchor_step = 4;
  text = traced([&] { EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 11); });
  EXPECT_EQ(lines_of(text, "NATIVE_SCENE_DEFER cause=anchor").size(), 1u) << text;
  rig.src.anchor_step = 1;  // more than two steps behind
  text = traced([&] { EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 11); });
  EXPECT_EQ(text, "");
  // Anchor 3 is close enough to rejoin, but a plain sample here would start at step 2. The set
  // must therefore begin no earlier than the anchor, or the picture would step back.
  rig.src.anchor_step = 3;
  rig.src.anchor_row_time = step_time(3);
  ASSERT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 0);
  EXPECT_GE(s.set->pair_steps[0], 3u);
}

// The cases fall into groups by result: 1 for the wrong thread, 16 for a busy or impossible state,
// the latched error itself, the stale code for parts that disagree, and 120 for riders or a roster
// that cannot be drawn.
TEST(RiderPoseSample, RefusalsAndTheSetFreedAfterItsAllocation) {
  struct Case {
    const char* name;
    void (*change)(FrameRig*);
    int expected;
  } cases[] = {
      {"off the engine thread", [](FrameRig* r) { r->src.owner_thread = 0; }, 1},
      {"busy", [](FrameRig* r) { r->src.busy = 1; }, 16},
      {"history count 0", [](FrameRig* r) { r->src.gameplay.history_count = 0; }, 16},
      {"history count 4", [](FrameRig* r) { r->src.gameplay.history_count = 4; }, 16},
      {"latched session error", [](FrameRig* r) { r->src.session_error = 77; }, 77},
      {"latched packet error", [](FrameRig* r) { r->src.packet_error = 78; }, 78},
      {"session not ready", [](FrameRig* r) { r->src.session_ready = 0; }, kStale},
      {"epoch changed", [](FrameRig* r) { r->src.packet_epoch_count = 2; }, kStale},
      {"clock at 60", [](FrameRig* r) { r->clock.numerator = 60; }, kStale},
      {"clock paused", [](FrameRig* r) { r->clock.paused = 1; }, kStale},
      {"gameplay step", [](FrameRig* r) { r->src.gameplay.step = 3; }, kStale},
      {"session step", [](FrameRig* r) { r->src.session_step = 5; }, kStale},
      {"instance key", [](FrameRig* r) { r->tl[1].stamp_count = 2; }, kStale},
      {"pose step", [](FrameRig* r) { r->tl[1].entries[POSE_OLDER].identity.step_number = 1; }, kStale},
      {"pose word", [](FrameRig* r) { r->tl[1].entries[POSE_PREVIOUS].identity.tick = 9; }, kStale},
      {"rider reset", [](FrameRig* r) { r->riders[1].reset = 1; }, 120},
      {"rider without a model", [](FrameRig* r) { r->riders[1].model = nullptr; }, 120},
      {"timeline not ready", [](FrameRig* r) { r->tl[1].ready = 0; }, 120},
      {"snapshot of another rider", [](FrameRig* r) {
         for (RiderSnapshotFrame& f : r->snaps->frames) f.entries[1].generation = 99;
       }, kStale},
      {"empty roster", [](FrameRig* r) {
         r->roster.human_count = 0;
         r->roster.computer_count = 0;
       }, 120},
  };
  for (const Case& c : cases) {
    FrameRig rig(2);
    rig.src.holds_set = 1;
    rig.run_to(50000000);
    c.change(&rig);
    SetGuard s;
    // A marker value: a refusal on the right thread must have overwritten it, while on the wrong
    // thread the output is left unchecked.
    uint64_t wake = 5;
    EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), c.expected) << c.name;
    EXPECT_EQ(s.set, nullptr) << c.name;
    if (c.expected != 1) {
      EXPECT_NE(wake, 5u) << c.name;  // cleared first
    }
    // Nothing retained is left behind: the handles hold only the rig's reference.
    for (uint32_t i = 0; i < 2; i++) {
      if (rig.handles[i]) {
        EXPECT_EQ(rig.handles[i]->references.load(), 1u) << c.name;
      }
    }
  }
  FrameRig rig(1);
  uint64_t wake = 0;
  // Only has to be non-null to pass for a set that is already there. It is not a real set, so it
  // must not reach the free routine, and no guard holds it.
  RiderDrawSet* filled = reinterpret_cast<RiderDrawSet*>(&rig);
  EXPECT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &filled, &wake), 22);
  EXPECT_EQ(rider_pose_sample(&rig.src, 0, 1, 0, &filled, &wake), 22);
  EXPECT_EQ(rider_pose_sample(nullptr, 144, 1, 0, &filled, &wake), 22);
}

TEST(RiderPoseSample, TheSampleTracesWithTheirFields) {
  std::string text = traced([] {
    // At 120 Hz, 50 ms is exactly slot 6, which the expected lines below carry.
    FrameRig rig(2, 120);
    rig.src.holds_set = 1;
    rig.run_to(50000000);
    // Marks rider 0 as being in the air in the newer pose of the pair, step 3. That is what brings
    // out the two air lines, one each, since rider 1 stays at submode 0.
    rig.tl[0].entries[POSE_PREVIOUS].physics.submode = 5;
    rig.tl[0].entries[POSE_PREVIOUS].physics.reference_bone = 2;
    SetGuard s;
    uint64_t wake = 0;
    ASSERT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 0);
    rider_draw_set_free(&s.set);
    // The second sample succeeds but must add no lines, so the counts below belong to the first
    // sample alone.
    rig.src.phase = 4;  // outside the race: no sample lines
    rig.tl[0].entries[POSE_PREVIOUS].physics.submode = 0;
    ASSERT_EQ(rig.sample(RIDER_SET_SOURCE_FALLBACK, &s.set, &wake), 0);
  });
  const std::vector<std::string> samples = lines_of(text, "NATIVE_RIDER_SAMPLE ");
  ASSERT_EQ(samples.size(), 2u) << text;
  // alpha_ppm is alpha in millionths, so 0.5 prints as 500000. The camera's -4.375 is the rider's
  // 0.625 less the distance of 5.
  EXPECT_EQ(samples[0],
            "NATIVE_RIDER_SAMPLE epoch=1 physics=90 source=0 slot=6 step=2 alpha_ppm=500000 index=0 "
            "rider=0.625,0.000,0.000 camera=-4.375,0.000,0.000");
  EXPECT_EQ(samples[1].rfind("NATIVE_RIDER_SAMPLE epoch=1 physics=90 source=0 slot=6 step=2 alpha_ppm=500000 "
                             "index=1 rider=1.625,",
                             0),
            0u);
  const std::vector<std::string> hips = lines_of(text, "NATIVE_AIR_HIPS ");
  ASSERT_EQ(hips.size(), 1u) << text;
  EXPECT_EQ(hips[0], "NATIVE_AIR_HIPS slot=6 step=3 raw=0,0,0,1 shown=0,0,0,1");
  const std::vector<std::string> air = lines_of(text, "NATIVE_AIR_SAMPLE ");
  ASSERT_EQ(air.size(), 1u) << text;
  EXPECT_EQ(air[0],
            "NATIVE_AIR_SAMPLE epoch=1 cut=1 physics=90 source=0 slot=6 step=2 alpha_ppm=500000 mode=5 clip=0 "
            "settle=0 stance=0 trick=0 board=1 xyz=0.625,0,0 quat=0,0,0,1");
}

TEST(RiderDrawSetCameraCheck, TheSetsCameraOnlyWhileNothingChanged) {
  // A change may touch the rig, the set or both, because the check compares what the set remembers
  // with what the source says now.
  struct Case {
    const char* name;
    void (*change)(FrameRig*, RiderDrawSet*);
  } cases[] = {
      {"drawn in a view", [](FrameRig*, RiderDrawSet* s) { s->drawn_mask = 1; }},
      {"latched error", [](FrameRig*, RiderDrawSet* s) { s->latched = 31; }},
      {"another context", [](FrameRig* r, RiderDrawSet*) { r->src.context = nullptr; }},
      {"another row", [](FrameRig* r, RiderDrawSet*) { r->src.gameplay.row = 9; }},
      {"snapshot set gone", [](FrameRig* r, RiderDrawSet*) { r->src.snapshots = nullptr; }},
      {"viewport", [](FrameRig* r, RiderDrawSet*) { r->views.viewport[0][3] = 5.0f; }},
      {"lens", [](FrameRig* r, RiderDrawSet*) { r->view->params.fov = 2.0f; }},
      {"view count", [](FrameRig* r, RiderDrawSet* s) {
         s->reference.count = 2;
         (void)r;
       }},
  };
  for (const Case& c : cases) {
    FrameRig rig(2);
    rig.src.holds_set = 1;
    rig.run_to(50000000);
    SetGuard s;
    uint64_t wake = 0;
    ASSERT_EQ(rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake), 0);
    CameraViewSnapshot out;
    // The unchanged set has to pass first and hand out its own camera byte for byte; otherwise the
    // refusal after the change would prove nothing.
    ASSERT_EQ(rider_draw_set_camera_check(s.set, &rig.src, &out), 0);
    EXPECT_EQ(memcmp(&out, &s.set->camera, sizeof out), 0);
    c.change(&rig, s.set);
    EXPECT_EQ(rider_draw_set_camera_check(s.set, &rig.src, &out), kStale) << c.name;
  }
}

TEST(RiderSnapshotAnchorCheck, AllSevenConditionsThenTheRecordAndTheWake) {
  // Each case breaks one condition of an otherwise good anchor at step 5.
  struct Case {
    const char* name;
    void (*change)(FrameRig*);
  } cases[] = {
      {"no packet", [](FrameRig* r) { r->src.packet_prepared = 0; }},
      {"a replay feed", [](FrameRig* r) { r->src.gameplay.live_step = 0; }},
      {"at 60", [](FrameRig* r) { r->src.gameplay.step_rate = 60; }},
      {"a held set", [](FrameRig* r) { r->src.holds_set = 1; }},
      {"row 0", [](FrameRig* r) { r->src.gameplay.row = 0; }},
      {"anchor behind", [](FrameRig* r) { r->src.anchor_step = 4; }},
      {"history count", [](FrameRig* r) { r->src.gameplay.history_count = 0; }},
      {"history row time", [](FrameRig* r) { r->src.anchor_row_time += 1; }},
      {"clock not linked", [](FrameRig* r) { r->src.gameplay.clock_linked = 0; }},
      {"no frame of the row", [](FrameRig* r) { r->snaps->frames[5 % 3].count = 0; }},
      {"frame of another epoch", [](FrameRig* r) { r->snaps->frames[5 % 3].epoch_count = 3; }},
      {"clock paused", [](FrameRig* r) { r->clock.paused = 1; }},
  };
  // Snapshot frames are found by row modulo 3, so row 5 sits in slot 2, which is the frame the two
  // frame cases spoil. A failed check returns 0 and must leave the wake record and the last draw
  // as they were.
  for (const Case& c : cases) {
    FrameRig rig(2);
    // One microsecond past step 5, so the step has been taken and the anchor at step 5 is the
    // newest row.
    rig.run_to(step_time(5) + 1000);
    rig.src.anchor_step = 5;
    rig.src.anchor_row_time = step_time(5);
    c.change(&rig);
    EXPECT_EQ(rider_snapshot_anchor_check(&rig.src), 0) << c.name;
    EXPECT_EQ(rig.wake_record.wake, 0u) << c.name;
    EXPECT_EQ(rig.snaps->last_draw.rate_a, 0u) << c.name;
  }
  FrameRig rig(2);
  rig.run_to(step_time(5) + 1000);
  rig.src.anchor_step = 5;
  rig.src.anchor_row_time = step_time(5);
  // A leftover value, to show that a passing check starts the record afresh with pair time 0.
  rig.snaps->last_draw.pair_time = 99;
  ASSERT_EQ(rider_snapshot_anchor_check(&rig.src), 1);
  const RiderLastDraw& last = rig.snaps->last_draw;
  EXPECT_EQ(last.epoch, &kToken);
  EXPECT_EQ(last.slot, 8u);  // 55.6 ms at 144 Hz
  EXPECT_EQ(last.pair_time, 0u);
  EXPECT_EQ(last.rate_a, 144u);
  EXPECT_EQ(last.rate_b, 1u);
  EXPECT_EQ(last.anchor_row, 5u);
  // The later of the next display tick (62.5 ms) and the next step (66.7 ms).
  EXPECT_EQ(rig.wake_record.wake, kStart + step_time(6));
}

// Event frames from the current state: a full frame pushes the poses of its moment and
// shows the previous one's; the extra frames after it move towards its poses over one 60 Hz
// frame, and past that show the current state unsmoothed.
TEST(RiderDrawSetBuildCurrent, EventFramesSmoothOnlyWithinOneSixtiethOfASecond) {
  // Times in nanoseconds after the second full frame. 16666666 times 60 is 999999960, still within
  // one second's worth, while 16666667 times 60 is 1000000020 and just past it, so these two cases
  // fix the limit to the nanosecond.
  struct Case {
    uint64_t after;
    bool smoothed;
  } cases[] = {{0, true}, {8333333, true}, {16666666, true}, {16666667, false}, {40000000, false}};
  for (const Case& c : cases) {
    FrameRig rig(2);
    rig.run_to(50000000);
    rig.src.event_state = 3;
    rig.src.in_event_phase = 1;
    rig.src.held_snapshot = 1;
    // A full frame is told apart by its serial; the second one below gets 2 and so becomes a new
    // entry in the history.
    rig.src.serial = 1;
    rig.riders[0].position[0] = 1.0f;
    rig.view->params.eye[0] = 0.0f;
    ModelInstance* m = rig.tl[0].instance;
    // Kept to recognise the older pose later. Publishing replaces m->current, but the set and the
    // history hold references of their own to this buffer.
    PoseBuffer* first_pose = m->current;
    SetGuard a;
    ASSERT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &a.set), 0);
    EXPECT_EQ(a.set->current_state, 1u);
    EXPECT_EQ(a.set->entries[0].header.position[0], 1.0f);  // no older half yet
    EXPECT_EQ(a.set->entries[0].pose, first_pose);
    // The next full frame a 60th later, with a new pose, position and view.
    rig.src.now += 16666667;
    rig.src.serial = 2;
    rig.riders[0].position[0] = 3.0f;
    rig.view->params.eye[0] = 2.0f;
    // The bone moves by 2, the same distance as the rider and the eye, so one weight can be
    // checked on all three.
    m->world[1].position[0] = rig.x_at(4, 0) + 2.0f;
    ASSERT_TRUE(model_instance_publish_pose(m));
    SetGuard b;
    ASSERT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &b.set), 0);
    // The set is built from the newer frame's moment but shows the older one at weight 0, which
    // puts event frames one full frame behind and gives the extra frames something to move
    // towards.
    EXPECT_EQ(b.set->entries[0].header.position[0], 1.0f);  // w 0: the older frame's
    EXPECT_EQ(b.set->entries[0].pose, first_pose);
    EXPECT_EQ(b.set->camera.params[0].eye[0], 0.0f);
    // The extra frame, the rider moved on since the full frame.
    rig.riders[0].position[0] = 5.0f;
    rig.src.now += c.after;
    SetGuard x;
    ASSERT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_OVERLAY, &x.set), 0) << c.after;
    const float pos = x.set->entries[0].header.position[0];
    const float eye = x.set->camera.params[0].eye[0];
    const float bone = x.set->entries[0].pose->poses[1].position[0];
    const float start = rig.x_at(4, 0);
    if (c.smoothed) {
      // The weight is the elapsed time as a share of a sixtieth of a second. For 8333333 ns it is
      // just under 0.5, which puts the rider at about 2 and the eye at about 1.
      const float w = (float)((double)(c.after * 60) / 1e9);
      EXPECT_FLOAT_EQ(pos, 1.0f + 2.0f * w) << c.after;
      EXPECT_NEAR(eye, 2.0f * w, 1e-5) << c.after;
      EXPECT_NEAR(bone, start + 2.0f * w, 1e-5) << c.after;
    } else {
      // Past the limit everything comes from the current state at once: the live position, the
      // live eye and the pose published last.
      EXPECT_EQ(pos, 5.0f) << c.after;
      EXPECT_EQ(eye, 2.0f) << c.after;
      EXPECT_EQ(x.set->entries[0].pose, m->current) << c.after;
    }
  }
}

TEST(RiderDrawSetBuildCurrent, TheAllowedCasesAndTheirRefusals) {
  // One row is one combination of event state, phase, holds, snapshot and source. Nothing is held
  // over between rows because the rig is built anew for each.
  struct Case {
    const char* name;
    uint32_t event_state, in_phase, hold, module_hold, held_snapshot, source;
    int expected;
  } cases[] = {
      {"held overlay", 0, 0, 1, 1, 1, RIDER_SET_SOURCE_OVERLAY, 0},
      {"overlay without the module's hold", 0, 0, 1, 0, 1, RIDER_SET_SOURCE_OVERLAY, 16},
      {"overlay without a held snapshot", 0, 0, 1, 1, 0, RIDER_SET_SOURCE_OVERLAY, 16},
      {"no event, fallback", 0, 0, 1, 1, 1, RIDER_SET_SOURCE_FALLBACK, 16},
      {"EndRace fallback", 6, 1, 0, 0, 0, RIDER_SET_SOURCE_FALLBACK, 0},
      {"EndRace out of its phase", 6, 0, 0, 0, 0, RIDER_SET_SOURCE_FALLBACK, 16},
      {"PreRace under the hold flag", 3, 1, 1, 0, 1, RIDER_SET_SOURCE_FALLBACK, 16},
      {"PreRace overlay without a snapshot", 3, 1, 0, 0, 0, RIDER_SET_SOURCE_OVERLAY, 16},
      {"PreRace overlay before any fallback", 3, 1, 0, 0, 1, RIDER_SET_SOURCE_OVERLAY, kStale},
      {"state 5", 5, 1, 0, 0, 1, RIDER_SET_SOURCE_FALLBACK, 16},
  };
  for (const Case& c : cases) {
    FrameRig rig(2);
    rig.run_to(50000000);
    rig.src.event_state = c.event_state;
    rig.src.in_event_phase = c.in_phase;
    rig.src.hold_flag = c.hold;
    rig.src.module_hold = c.module_hold;
    rig.src.held_snapshot = c.held_snapshot;
    SetGuard s;
    EXPECT_EQ(rider_draw_set_build_current(&rig.src, c.source, &s.set), c.expected) << c.name;
    // A set exists exactly when the result is 0, so a caller has nothing to free after a refusal.
    EXPECT_EQ(s.set != nullptr, c.expected == 0) << c.name;
  }
  FrameRig rig(2);
  rig.run_to(50000000);
  // Goes back to the combination that succeeds above, so the two results that follow come from the
  // busy flag and the missing pose alone.
  rig.src.event_state = 6;
  rig.src.in_event_phase = 1;
  SetGuard s;
  rig.src.busy = 1;
  EXPECT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &s.set), 16);
  rig.src.busy = 0;
  // Rider 1 loses its current pose after rider 0 has been dealt with. The result is a deferral,
  // and rider 0's handle must be back at a single reference.
  pose_buffer_release(&rig.tl[1].instance->current);
  EXPECT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &s.set), 11);
  EXPECT_EQ(s.set, nullptr);
  EXPECT_EQ(rig.handles[0]->references.load(), 1u);
}

// 10 s of display frames at 120, 144 and 240 Hz over the 90 Hz steps.
TEST(RiderPoseSample, DisplayRatesOverNinetyHertzPhysics) {
  // Every rate is played twice with the same script, and the two sequences of results must match
  // line for line.
  std::vector<std::string> runs[2];
  for (uint32_t rate : {120u, 144u, 240u}) {
    for (int run = 0; run < 2; run++) {
      std::vector<std::string>& seq = runs[run];
      seq.clear();
      std::string text = traced([&] {
        FrameRig rig(3, rate);
        rig.src.holds_set = 1;
        uint32_t frames = 0, sampled = 0;
        // Starts below any position a rider can have here, so the first sampled frame passes the
        // check that nobody moves backwards.
        float last_x[3] = {-1e9f, -1e9f, -1e9f};
        for (uint64_t k = 1; k <= 10ull * rate; k++) {
          // The display's vsync phase is not the physics clock's.
          const uint64_t t = (k * 1000000000ull + rate - 1) / rate + 1234567;
          rig.run_to(t);
          SetGuard s;
          uint64_t wake = 0;
          const int rc = rig.sample(RIDER_SET_SOURCE_OVERLAY, &s.set, &wake);
          char line[96];
          // A sampled frame is noted by its pair time and a deferred one by its wake, so the
          // comparison of the runs covers both outcomes.
          snprintf(line, sizeof line, "%d %llu", rc, (unsigned long long)(s.set ? s.set->pair_time : wake));
          seq.push_back(line);
          // Up to step 2 deferrals are normal, so these frames go into the sequence but not into
          // the sampled share.
          if (rig.g <= 2) continue;  // startup
          frames++;
          if (rc != 0) {
            EXPECT_EQ(rc, 11) << rate << " frame " << k;
            continue;
          }
          sampled++;
          const float row = s.set->entries[0].effects.air_value;
          for (uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(s.set->entries[i].effects.air_value, row) << rate << " frame " << k;
            const float x = s.set->entries[i].header.position[0];
            // Between consecutive sampled frames a rider may stand still but must not go back,
            // even across deferred frames.
            EXPECT_GE(x, last_x[i]) << rate << " frame " << k << " rider " << i;
            last_x[i] = x;
          }
          // Marks the slot as drawn, as a real display loop would; later samples are checked
          // against it.
          rig.drawn(s.set);
        }
        EXPECT_TRUE(rig.ok);
        // At least 95 of 100 frames after startup must be sampled. Multiplying both sides keeps
        // the comparison in whole numbers.
        EXPECT_GE(sampled * 100, frames * 95) << rate << ": " << sampled << " of " << frames;
      });
      static const char* const kCauses[] = {"physics_due", "anchor", "startup",    "slot",        "script", "camera",
                                            "effects",     "pose_pair", "rider", "pose_sample", "board"};
      for (const std::string& line : lines_of(text, "NATIVE_SCENE_DEFER ")) {
        bool named = false;
        // The space after the name makes the whole word match, so a longer cause that merely
        // begins with a listed one is not accepted.
        for (const char* cause : kCauses) named = named || line.rfind(std::string("NATIVE_SCENE_DEFER cause=") + cause + " ", 0) == 0;
        EXPECT_TRUE(named) << line;
      }
    }
    EXPECT_EQ(runs[0], runs[1]) << rate;
  }
}

TEST(RiderPoseHistory, AnOverlaySetNeedsAHistoryAndTheClearReleasesThePoses) {
  FrameRig rig(2);
  rig.run_to(50000000);
  rig.src.event_state = 3;
  rig.src.in_event_phase = 1;
  rig.src.held_snapshot = 1;
  SetGuard s;
  // Nothing has been pushed yet, so an extra frame has no earlier full frame to move from and is
  // refused as stale.
  EXPECT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_OVERLAY, &s.set), kStale);
  PoseBuffer* pose = rig.tl[0].instance->current;
  // The baseline for the counts below, taken after the refusal so that it includes nothing but the
  // references held by the rig.
  const uint64_t before = pose->references.load();
  ASSERT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &s.set), 0);
  EXPECT_EQ(pose->references.load(), before + 2);  // the set's and the history's
  rider_draw_set_free(&s.set);
  // Works now because the fallback frame left its entry in the history, and that entry outlives
  // the freed set.
  ASSERT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_OVERLAY, &s.set), 0);
  rider_draw_set_free(&s.set);
  // A changed view key no longer matches the newer half.
  rig.src.view_key[3] = 1;
  EXPECT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_OVERLAY, &s.set), kStale);
  // Clearing goes through the address of the pointer: the history is gone, the pointer is null,
  // and the pose is back at its baseline count.
  rider_pose_history_clear(&rig.pose_history);
  EXPECT_EQ(rig.pose_history, nullptr);
  EXPECT_EQ(pose->references.load(), before);
  // Each push releases the half it drops.
  rig.src.view_key[3] = 0;
  // The pose is not published again, so both halves of the history come to hold the same buffer.
  // The first push adds one reference and the second another; from then on each push adds one and
  // drops one, and the count stays at two above the baseline.
  for (uint64_t serial = 1; serial <= 4; serial++) {
    rig.src.serial = serial;
    ASSERT_EQ(rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &s.set), 0);
    rider_draw_set_free(&s.set);
    EXPECT_EQ(pose->references.load(), before + (serial == 1 ? 1 : 2)) << serial;
  }
  rider_pose_history_clear(&rig.pose_history);
  EXPECT_EQ(pose->references.load(), before);
}

TEST(RiderPoseFrameSource, FromTheGameplayItsSessionAndTheScenesRecord) {
  // Builds the source twice from one context, first without a scene record and then with one, to
  // show which fields may be null and which come from the session.
  auto g = std::make_unique<GameplayContext>();
  RiderPoseFrameSource src;
  ASSERT_EQ(rider_pose_frame_source_of(g.get(), 5, &src), 0);
  EXPECT_EQ(src.history, nullptr);  // no scene record yet
  EXPECT_EQ(src.pose_history, nullptr);
  EXPECT_EQ(src.gameplay.wake_record, nullptr);
  EXPECT_EQ(src.owner_thread, 0u);  // the caller's to say
  ASSERT_EQ(scene_state_make(g.get()), 0);
  // Declared after g, so it is destroyed first and the scene state is freed while the context
  // still exists.
  struct Guard {
    GameplayContext* g;
    ~Guard() { scene_state_free(g); }
  } guard{g.get()};
  // Only its address matters: it identifies the epoch, and the session and the packet are both
  // expected to carry it.
  static const int token = 0;
  RaceSession* s = &g->session;
  s->physics.step_token = &token;
  // The count, step and clock start are different numbers, so a field filled from the wrong place
  // fails its comparison.
  s->physics.step_count = 4;
  s->physics.step_number = 12;
  s->staging.clock.start = 300;
  s->staging.clock.started = 1;
  s->phase = 5;
  g->sim.active = 1;
  g->sim.rate = 90;
  g->sim.committed = 12;
  RiderStepRows* rows = rider_step_rows(g.get());
  ASSERT_NE(rows, nullptr);
  // Two rows ending at the committed step 12, which the source must report as row 12 with a
  // history of 2.
  rider_step_rows_push(rows, 11);
  rider_step_rows_push(rows, 12);
  ASSERT_EQ(rider_pose_frame_source_of(g.get(), 777, &src), 0);
  EXPECT_EQ(src.gameplay.epoch, &token);
  EXPECT_EQ(src.gameplay.epoch_count, 4u);
  EXPECT_EQ(src.packet_epoch, &token);
  EXPECT_EQ(src.gameplay.clock_start, 300u);
  EXPECT_EQ(src.gameplay.step, 12u);
  EXPECT_EQ(src.session_step, 12u);
  EXPECT_EQ(src.gameplay.row, 12u);
  EXPECT_EQ(src.gameplay.history_count, 2u);
  EXPECT_EQ(src.gameplay.step_rate, 90u);
  EXPECT_EQ(src.gameplay.live_step, 1u);
  EXPECT_EQ(src.gameplay.clock_linked, 1u);
  EXPECT_EQ(src.packet_prepared, 1u);
  EXPECT_EQ(src.phase, 5u);
  EXPECT_EQ(src.clock, &s->staging.clock);
  EXPECT_EQ(src.now, 777u);
  // These compare addresses: the source points at the context's own camera history, wake record
  // and pose history, so what a sample changes through it stays in the scene for the next frame.
  EXPECT_EQ(src.history, camera_view_history_of(g.get()));
  EXPECT_EQ(src.gameplay.wake_record, scene_wake_record_of(g.get()));
  EXPECT_EQ(src.pose_history, rider_pose_history_slot(g.get()));
  EXPECT_EQ(rider_pose_frame_source_of(nullptr, 0, &src), 22);
}
