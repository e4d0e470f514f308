// The view scripts of an opened view binding script algorithms, and the four script camera
// kinds they run: the bind's checks and its latched error, the unbind's hand-back to the shot
// controller, the close held by a bound script, the kinds' reads, easing and shake, and random
// script input that never puts a NaN into the view.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "scene/camera/camera_script_mode.h"
#include "tests/support/camera_open_rig.h"
#include "tests/support/scene_lens.h"

namespace {

using namespace open_rig;

// Copies the four bytes instead of casting, so a float may go at any offset whatever its
// alignment. The caller keeps at + 4 within the 64 bytes of the block.
void put(uint8_t* block, uint32_t at, float v) { memcpy(block + at, &v, 4); }

// One algorithm of the host's table with its call: kind byte, block and ten arguments.
struct Algorithm {
  uint8_t header[4] = {};
  // The storage stays 64 bytes whatever block_size the call reports, so a test can declare a short
  // block while the bytes behind it still exist.
  uint8_t block[64] = {};
  CameraScriptArg args[10] = {};
  int32_t busy = 0;
  // Entry -1 names no rider: a selector that lands on it gives a null rider with result 0, as the
  // selector test below shows.
  int32_t selectors[3] = {-1, -1, -1};
  CameraScriptCall call{};
  CameraScriptAlgorithm record{};

  // The two floats written here come out as the near and far distances of the lens, lens[1] and
  // lens[2], unless a test overwrites the block.
  Algorithm(uint8_t kind, uint32_t index, uint32_t block_size) {
    header[0] = kind;
    put(block, 0, 15.0f);
    put(block, 4, 20000.0f);
    // The call points into this object, so a later change to an argument, the kind byte or busy
    // reaches a bound mode without a new bind. The tests on running modes depend on that.
    call = {header, block, block_size, args, 10, &busy, selectors, 3};
    record.index = index;
    record.call = &call;
  }
  // A copy's call points at the copy's own arrays.
  Algorithm(const Algorithm& o) {
    memcpy(header, o.header, sizeof header);
    memcpy(block, o.block, sizeof block);
    memcpy(args, o.args, sizeof args);
    memcpy(selectors, o.selectors, sizeof selectors);
    busy = o.busy;
    call = o.call;
    // A pointer that a test has cleared stays null in the copy instead of being repaired.
    call.header = o.call.header ? header : nullptr;
    call.block = o.call.block ? block : nullptr;
    call.args = args;
    call.busy = &busy;
    call.selectors = selectors;
    // The borrow count is copied along with the record, so copy an algorithm before it is bound.
    // The copy's record also has its own address, and the host table must be given that one.
    record = o.record;
    record.call = o.record.call ? &call : nullptr;
  }
  // The tests treat types 0 to 3 as known and 4 upwards as unknown, which a read refuses with 129.
  void arg(uint32_t i, float v, uint32_t type = 0) { args[i] = {type, v}; }
};

struct ScriptRig : OpenRig {
  CameraScriptHostEntry table[CAMERA_SCRIPT_TABLE] = {};
  // The host reads the table in place, so rows entered or damaged after construction are seen by
  // the next bind.
  CameraScriptHost host{table};

  ScriptRig() {
    model.scale[0] = model.scale[1] = 1.0f;
    body->position[3] = 1.0f;
    body->world_matrix[10] = 1.0f;  // up along z
    // EXPECT rather than ASSERT, because the fatal macros return from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(0, open());
    for (uint32_t i = 0; i < 2; i++) script(i)->host = &host;
  }
  // Unbinding comes first because a bound script makes the close return 16 and leaves the view
  // open. The null check covers a test that has already closed the view, which clears view.script.
  ~ScriptRig() {
    for (uint32_t i = 0; i < 2; i++)
      if (view.script && script(i)) camera_view_script_bind(script(i), nullptr);
    camera_view_close(&view);
  }
  // view.script is null once the view is closed, so this, script() and mode() may be used only
  // while it is open.
  CameraScriptSource* source() { return static_cast<CameraScriptSource*>(view.script); }
  CameraViewScript* script(uint32_t i = 0) { return static_cast<CameraViewScript*>(source()->scripts[i]); }
  // The row keeps a pointer to the algorithm's record, and a second algorithm with the same index
  // replaces the first. The index is not checked here, so a test of a bad index has to change it
  // after this call.
  void enter(Algorithm& a, int32_t value = 7) { table[a.record.index] = {&a.record, 1, value}; }
  int bind(Algorithm& a, uint32_t i = 0) { return camera_view_script_bind(script(i), &a.record); }
  CameraScriptMode* mode(uint32_t i = 0) { return reinterpret_cast<CameraScriptMode*>(script(i)->mode); }
  // Runs the stack as a frame would, update then evaluate, and returns the first code that is not
  // 0. The sample is dropped, and race->tick is passed as it stands without being advanced.
  int tick() {
    if (int rc = camera_mode_stack_update_scripted(&source()->stack, race->tick)) return rc;
    CameraSample s{};
    return camera_mode_stack_evaluate(&source()->stack, camera_world_frame_of(g.get()), &s);
  }
};

// An aimed camera: target (0, 0, 0), pitch 0, heading 0, distance 100, field of view 60; its
// block long enough for the bind's pose (anchor selector 0: none).
Algorithm aimed(uint32_t index = 0) {
  Algorithm a(1, index, 40);
  // Arguments left alone stay 0 with type 0, which is where the zero target, pitch and heading
  // come from.
  a.arg(3, 100.0f);
  a.arg(7, 60.0f);
  return a;
}

TEST(CameraViewScriptBind, BindsOnTheScriptSourceAndUnbindsToTheShotController) {
  ScriptRig rig;
  Algorithm a = aimed(4);
  // The value 12 differs from the default 7, and the index 4 from 0, so the check on
  // algorithm_value shows that it was read from this algorithm's own row.
  rig.enter(a, 12);
  ASSERT_EQ(0, rig.bind(a));
  CameraViewScript* s = rig.script();
  EXPECT_EQ(3, rig.view.source_kind);
  EXPECT_EQ(1, rig.source()->stack.count);
  EXPECT_EQ(1u, rig.source()->active);
  EXPECT_EQ(1u, s->bind_count);
  EXPECT_EQ(1u, a.record.borrows);
  EXPECT_EQ(12, s->algorithm_value);
  EXPECT_EQ(1.0f, s->script.weight);
  ASSERT_NE(nullptr, rig.mode());
  EXPECT_EQ('W', rig.mode()->head.code);
  EXPECT_EQ(0, rig.bind(a)) << "the same algorithm again changes nothing";
  EXPECT_EQ(1u, a.record.borrows);
  ASSERT_EQ(0, rig.tick());

  ASSERT_EQ(0, camera_view_script_bind(s, nullptr));
  EXPECT_EQ(2, rig.view.source_kind);
  EXPECT_EQ(0, rig.source()->stack.count);
  EXPECT_EQ(0u, rig.source()->active);
  EXPECT_EQ(nullptr, s->mode);
  EXPECT_EQ(nullptr, s->algorithm);
  EXPECT_EQ(0u, s->bind_count);
  EXPECT_EQ(0u, a.record.borrows);
  EXPECT_EQ(-1, s->algorithm_value);
  EXPECT_EQ(0.0f, s->script.weight);
  EXPECT_EQ(0u, s->unbind_phase);
  // An unbind to null puts the basis back to the frame's orientation_base. Replacing one algorithm
  // by another does not, which a later test checks.
  EXPECT_EQ(0, memcmp(s->basis, camera_world_frame_of(rig.g.get())->orientation_base, sizeof s->basis));
  EXPECT_EQ(0, camera_view_script_bind(s, nullptr)) << "nothing bound";
}

TEST(CameraViewScriptBind, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    void (*arrange)(ScriptRig&, Algorithm&);
    int want;
  };
  // Each case but the last breaks one thing in a bind that would succeed. Header and call faults
  // give 129, host and table faults 120, and a borrow count at its maximum 132, since one more
  // would wrap it to 0. The last breaks two at once: 129 instead of 120 shows that the header is
  // checked before the table.
  const Case cases[] = {
      {"kind byte 4", [](ScriptRig&, Algorithm& a) { a.header[0] = 4; }, 129},
      {"no header", [](ScriptRig&, Algorithm& a) { a.call.header = nullptr; }, 129},
      {"no call", [](ScriptRig&, Algorithm& a) { a.record.call = nullptr; }, 129},
      {"no host", [](ScriptRig& r, Algorithm&) { r.script()->host = nullptr; }, 120},
      {"index 30", [](ScriptRig&, Algorithm& a) { a.record.index = 30; }, 120},
      {"another record", [](ScriptRig& r, Algorithm&) { r.table[0].record = nullptr; }, 120},
      {"state 0", [](ScriptRig& r, Algorithm&) { r.table[0].state = 0; }, 120},
      {"full borrow", [](ScriptRig&, Algorithm& a) { a.record.borrows = UINT32_MAX; }, 132},
      {"bad header before the table", [](ScriptRig& r, Algorithm& a) { a.header[0] = 9; r.table[0].state = 0; }, 129},
  };
  for (const Case& c : cases) {
    // A fresh rig and algorithm for each case, so the damage of one cannot reach the next.
    ScriptRig rig;
    Algorithm a = aimed();
    rig.enter(a);
    c.arrange(rig, a);
    EXPECT_EQ(c.want, rig.bind(a)) << c.name;
    EXPECT_EQ(2, rig.view.source_kind) << c.name;
    EXPECT_EQ(nullptr, rig.script()->algorithm) << c.name;
    EXPECT_EQ(0, rig.script()->error) << c.name << ": refusals before the bind are not latched";
  }
  EXPECT_EQ(22, camera_view_script_bind(nullptr, nullptr));
}

TEST(CameraViewScriptBind, AFailedBindIsLatchedUntilAnUnbind) {
  Algorithm bad = aimed(0);
  bad.arg(2, 1.0f, 4);  // an argument of no known type: the mode's start fails
  Algorithm good = aimed(1);
  ScriptRig rig;  // after the algorithms: its teardown unbinds them
  rig.enter(bad);
  rig.enter(good);
  EXPECT_EQ(129, rig.bind(bad));
  EXPECT_EQ(129, rig.script()->error);
  // While an error is latched, a bind returns the stored code without looking at the new
  // algorithm, so the good one is not borrowed.
  EXPECT_EQ(129, rig.bind(good)) << "latched";
  EXPECT_EQ(0u, good.record.borrows);
  ASSERT_EQ(0, camera_view_script_bind(rig.script(), nullptr));
  EXPECT_EQ(0u, bad.record.borrows);
  EXPECT_EQ(nullptr, rig.script()->mode) << "the mode the failed push left is destroyed";
  EXPECT_EQ(0, rig.bind(good));
  EXPECT_EQ(3, rig.view.source_kind);
}

TEST(CameraViewScriptBind, ThePoseOfAPlacedScriptNeedsACourseIndexUpTo22) {
  Algorithm a(0, 0, 40);
  ScriptRig rig;
  rig.enter(a);
  rig.module->course_id = 23;
  EXPECT_EQ(34, rig.bind(a));
  // The failure is latched, so without this unbind the next bind would return 34 again whatever
  // the course index.
  ASSERT_EQ(0, camera_view_script_bind(rig.script(), nullptr));
  rig.module->course_id = 22;
  a.block[32] = 16;  // rider selector 15 through the anchor: rider 0, not in the race
  EXPECT_EQ(120, rig.bind(a)) << "an anchor rider that is not there";
  ASSERT_EQ(0, camera_view_script_bind(rig.script(), nullptr));
  a.block[32] = 0;
  EXPECT_EQ(0, rig.bind(a));
}

TEST(CameraViewScriptBind, ASecondAlgorithmUnbindsTheFirstWithoutTheBasisReset) {
  Algorithm first(3, 0, 40);
  // The block holds degrees and the script keeps radians: 30 becomes about 0.5236.
  put(first.block, 8, 30.0f);  // heading offset of the pose
  Algorithm second(3, 1, 20);  // too short for a pose: the second bind fails after the unbind
  ScriptRig rig;
  // The selector byte at 29 is 0, and its table entry is -1, so the following kind finds no rider
  // there and falls back to this one.
  rig.race->replay_rider = rig.rider.get();
  rig.enter(first);
  rig.enter(second);
  ASSERT_EQ(0, rig.bind(first));
  float turned[16];
  memcpy(turned, rig.script()->basis, sizeof turned);
  // The basis must really differ from the default here, or the later check that it was not reset
  // would prove nothing.
  EXPECT_NE(0, memcmp(turned, camera_world_frame_of(rig.g.get())->orientation_base, sizeof turned));
  EXPECT_NEAR(30.0f * 0.017453292f, rig.script()->heading_offset, 1e-6f);

  EXPECT_EQ(120, rig.bind(second));
  EXPECT_EQ(0u, first.record.borrows) << "the first is given back";
  // The failed bind keeps its borrow and its count until an unbind. The rig's teardown does that,
  // which is why both algorithms are declared before the rig.
  EXPECT_EQ(1u, second.record.borrows);
  EXPECT_EQ(0, memcmp(turned, rig.script()->basis, sizeof turned)) << "the basis is not reset";
  EXPECT_NEAR(30.0f * 0.017453292f, rig.script()->heading_offset, 1e-6f);
  // One and not two: the first bind was taken off before the second was counted.
  EXPECT_EQ(1u, rig.script()->bind_count);
}

TEST(CameraViewScriptBind, TwoScriptsOfAViewHandBackOnlyWhenTheLastUnbinds) {
  ScriptRig rig;
  // Each algorithm needs its own index, because both scripts share one host table.
  Algorithm a = aimed(0), b = aimed(1);
  rig.enter(a);
  rig.enter(b);
  ASSERT_EQ(0, rig.bind(a, 0));
  ASSERT_EQ(0, rig.bind(b, 1));
  EXPECT_EQ(2, rig.source()->stack.count);
  ASSERT_EQ(0, camera_view_script_bind(rig.script(0), nullptr));
  EXPECT_EQ(3, rig.view.source_kind) << "the other script still holds the view";
  EXPECT_EQ(1u, rig.source()->active);
  ASSERT_EQ(0, camera_view_script_bind(rig.script(1), nullptr));
  EXPECT_EQ(2, rig.view.source_kind);
}

TEST(CameraViewScriptClose, ABoundScriptHoldsTheCloseWithCappedLines) {
  ScriptRig rig;
  Algorithm a = aimed();
  rig.enter(a);
  ASSERT_EQ(0, rig.bind(a));
  // The count of printed lines is not tied to this view and may already have grown, so the test
  // works from what is left. With 0 printed before, 20 refused closes give 16 lines; with 3
  // before, they give 13.
  const uint32_t before = camera_view_script_close_lines();
  size_t lines = 0;
  for (int i = 0; i < 20; i++) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(16, camera_view_close(&rig.view));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (i == 0 && before < 16) {
      EXPECT_NE(std::string::npos, err.find("HUD47_VIEW_SCRIPT_CLOSE object=0 handler=1 algorithm=1 groups=1 leave=0"))
          << err;
    }
    // Searches on from at + 1 so that several lines from one close would each be counted.
    for (size_t at = err.find("HUD47_VIEW_SCRIPT_CLOSE"); at != std::string::npos;
         at = err.find("HUD47_VIEW_SCRIPT_CLOSE", at + 1))
      lines++;
  }
  EXPECT_EQ(16u - before, lines);
  // A refused close leaves the view open, so it can still be unbound and then closed.
  EXPECT_EQ(1u, rig.view.initialised);
  ASSERT_EQ(0, camera_view_script_bind(rig.script(), nullptr));
  ASSERT_EQ(0, camera_view_close(&rig.view));
  EXPECT_EQ(nullptr, rig.view.script);
}

// ---- the kinds -------------------------------------------------------------------------------

TEST(CameraScriptMode, AimedAndPlacedReadTheirArguments) {
  Algorithm a = aimed();
  a.arg(0, 10.0f);
  ScriptRig rig;
  rig.enter(a);
  ASSERT_EQ(0, rig.bind(a));
  ASSERT_EQ(0, rig.tick());
  const CameraViewScript* s = rig.script();
  CameraScriptMode* m = rig.mode();
  // The target is the script point (10, 0, 0) through the basis; the eye 100 behind it along
  // the heading-0 direction of the script's frame.
  float want[4];
  // Arguments 1 and 2 are 0, so only the first column of the column-major basis counts, scaled by
  // 10, plus the translation in elements 12 to 14.
  for (int i = 0; i < 4; i++) want[i] = s->basis[i] * 10.0f + s->basis[12 + i];
  for (int i = 0; i < 3; i++) EXPECT_NEAR(want[i], m->target[i], 1e-4f) << i;
  EXPECT_NEAR(100.0f, sqrtf(powf(m->eye[0] - m->target[0], 2) + powf(m->eye[1] - m->target[1], 2) +
                            powf(m->eye[2] - m->target[2], 2)),
              1e-3f);
  EXPECT_NEAR(60.0f * 0.017453292f, m->lens[0], 1e-6f);
  EXPECT_EQ(15.0f, m->lens[1]);
  EXPECT_EQ(20000.0f, m->lens[2]);

  // A value that is not finite is refused as an unknown type is; the mode keeps its eye.
  float eye[4];
  // Kept to show that the refused ticks below do not move the eye.
  memcpy(eye, m->eye, sizeof eye);
  a.arg(1, NAN);
  EXPECT_EQ(129, rig.tick());
  // The value is finite again here, so the refusal can come only from the type.
  a.arg(1, 0.0f, 4);
  EXPECT_EQ(129, rig.tick());
  EXPECT_EQ(0, memcmp(eye, m->eye, sizeof eye));
  a.arg(1, 0.0f, 3);
  // A refused tick is not latched as a failed bind is: once the argument is good again, the mode
  // runs on without an unbind.
  EXPECT_EQ(0, rig.tick());
  a.busy = 1;
  EXPECT_EQ(16, rig.tick()) << "a busy call holds the mode";
  a.busy = 0;
  // Kind 0 is valid in itself, but the mode was started as kind 1 and refuses any change.
  a.header[0] = 0;
  EXPECT_EQ(129, rig.tick()) << "the kind byte changed under the mode";
}

TEST(CameraScriptMode, PlacedLooksFromEyeToTarget) {
  SceneLensGuard lens;  // the view matrices are the front end's camera's
  Algorithm a(0, 0, 40);  // kind 0: the pose reads the anchor selector (0: none)
  a.arg(0, 0.0f), a.arg(1, 0.0f), a.arg(2, 0.0f);
  a.arg(3, 0.0f), a.arg(4, 50.0f), a.arg(5, 50.0f);
  a.arg(7, 45.0f);
  ScriptRig rig;
  rig.enter(a);
  ASSERT_EQ(0, rig.bind(a));
  // No tick is needed before reading the mode, because the bind has already done a first read of
  // the arguments.
  CameraScriptMode* m = rig.mode();
  float d[3];
  for (int i = 0; i < 3; i++) d[i] = m->target[i] - m->eye[i];
  // Heading is measured in the x-y plane and pitch from that plane towards z, the up axis of the
  // frame.
  EXPECT_NEAR(atan2f(d[1], d[0]), m->heading, 1e-5f);
  EXPECT_NEAR(atan2f(d[2], sqrtf(d[0] * d[0] + d[1] * d[1])), m->pitch, 1e-5f);
  CameraSample out{};
  ASSERT_EQ(0, camera_script_mode_evaluate(&m->head, camera_world_frame_of(rig.g.get()), &out));
  const float q = out.orientation[0] * out.orientation[0] + out.orientation[1] * out.orientation[1] +
                  out.orientation[2] * out.orientation[2] + out.orientation[3] * out.orientation[3];
  EXPECT_NEAR(1.0f, q, 1e-4f);
  EXPECT_EQ(0, out.blended);
  EXPECT_EQ(0, memcmp(out.target, m->target, sizeof out.target));
  // The view drawn from the sample looks from the eye to the target.
  CameraViewParams p{};
  memcpy(p.eye, out.eye, sizeof p.eye);
  memcpy(p.orientation, out.orientation, sizeof p.orientation);
  ASSERT_EQ(0, camera_lens_set_transform(&p, camera_world_frame_of(rig.g.get())->view_base));
  const float* v = p.view_matrix;
  // Elements 2, 6 and 10 are the third row of the column-major view matrix, the view's depth axis
  // in world space. Its dot product with the unit vector from eye to target is 1 when the view
  // looks straight at the target and -1 when it looks straight away.
  const float fwd[3] = {v[2], v[6], v[10]};
  const float dl = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  EXPECT_NEAR(1.0f, (fwd[0] * d[0] + fwd[1] * d[1] + fwd[2] * d[2]) / dl, 1e-4f)
      << fwd[0] << " " << fwd[1] << " " << fwd[2];
  for (int i = 0; i < 3; i++) EXPECT_NEAR(m->eye[i], out.eye[i], 1e-4f) << i;
}

TEST(CameraScriptMode, ShakeChannels) {
  Algorithm a = aimed();
  ScriptRig rig;
  rig.enter(a);
  // Arguments 8 and 9 are the two shake amplitudes, for the offset and the roll.
  a.arg(8, 2.0f);
  a.arg(9, 3.0f);
  ASSERT_EQ(0, rig.bind(a));
  CameraScriptMode* m = rig.mode();
  EXPECT_NE(0.0f, m->shake.offset_end[0]) << "new ends on the first read: the timers start past the period";
  // A new roll end lies at least 0.5 from the roll it starts at, so the roll does not stand still
  // for a period.
  EXPECT_GE(fabsf(m->shake.roll_end - m->shake.roll_start), 0.5f);
  EXPECT_EQ(0.0f, m->shake.offset_timer);
  ASSERT_EQ(0, rig.tick());
  // One tick adds a sixtieth of a second to the timer that the bind had set back to 0.
  EXPECT_EQ(0.016666668f, m->shake.offset_timer);
  float last = m->shake.roll_end;
  // 200 ticks are about 3.3 seconds. The check runs only on ticks where a new end was drawn, and
  // compares it with the end before.
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(0, rig.tick());
    if (m->shake.roll_end != last) {
      EXPECT_GE(fabsf(m->shake.roll_end - last), 0.5f) << i;
      last = m->shake.roll_end;
    }
  }
  CameraSample shaken{};
  ASSERT_EQ(0, camera_script_mode_evaluate(&m->head, camera_world_frame_of(rig.g.get()), &shaken));
  a.arg(8, 0.0f);
  a.arg(9, 0.0f);
  ASSERT_EQ(0, rig.tick());
  EXPECT_EQ(0.0f, m->shake.offset_timer) << "amplitude 0 clears the channel";
  EXPECT_EQ(0.0f, m->shake.offset_end[0]);
  CameraSample calm{};
  ASSERT_EQ(0, camera_script_mode_evaluate(&m->head, camera_world_frame_of(rig.g.get()), &calm));
  // Compared exactly, not within a tolerance: with amplitude 0 the eye must come through
  // unchanged.
  for (int i = 0; i < 3; i++) EXPECT_EQ(m->eye[i], calm.eye[i]) << "no offset without amplitude";
  // The head of the view's own stack is one of its ordinary cameras, so the call refuses it with
  // 16, the same code a busy script call gives.
  EXPECT_EQ(16, camera_script_shake_set(rig.view.stack->head->mode, 1.0f, 1.0f)) << "not a script mode";
  a.busy = 1;
  EXPECT_EQ(16, camera_script_shake_set(&m->head, 1.0f, 1.0f));
}

// A following camera 100 behind the rider, level; rate and limit in its block.
Algorithm following(float rate, float limit, uint8_t selector = 15) {
  // 31 bytes cover the rate at 20, the limit at 24 and the selector at 29, but end before the
  // anchor byte at 32.
  Algorithm a(3, 0, 31);
  put(a.block, 20, rate);
  put(a.block, 24, limit);
  a.block[29] = selector;
  a.arg(2, 100.0f);
  a.arg(6, 50.0f);
  return a;
}

TEST(CameraScriptMode, FollowingSnapsOrMovesAtItsLimit) {
  // The limit is in units per second: 60 allows one unit in a tick of 1/60 second, while 1e9
  // allows about 16.7 million, far more than the 30 the rider jumps.
  for (float limit : {1e9f, 60.0f}) {
    Algorithm a = following(1.0f, limit);
    ScriptRig rig;
    // Selector 15, the default of following(), reads riders[0], so the rider must stand in that
    // slot before the bind.
    rig.race->riders[0] = rig.rider.get();
    rig.race->rider_count = 1;
    rig.enter(a);
    ASSERT_EQ(0, rig.bind(a)) << limit;
    CameraScriptMode* m = rig.mode();
    EXPECT_EQ(rig.rider.get(), m->rider);
    EXPECT_NEAR(-100.0f, m->eye[0], 1e-3f) << "placed at the wanted eye";
    // The rider jumps 30 units ahead: the eye snaps, or follows one unit a tick.
    rig.body->position[0] = 30.0f;
    // Read before the tick, because the limited case checks the step of a single tick and not the
    // final position.
    float before = m->eye[0];
    ASSERT_EQ(0, rig.tick());
    if (limit > 1e6f) {
      EXPECT_NEAR(-70.0f, m->eye[0], 1e-3f);
    } else {
      EXPECT_LE(m->eye[0] - before, 1.0001f);
      EXPECT_GE(m->eye[0] - before, 0.999f);
    }
  }
}

TEST(CameraScriptMode, WatchingAndFollowingFallBackToSlotSixThenFail) {
  for (uint8_t kind : {2, 3}) {
    ScriptRig rig;
    Algorithm a(kind, 0, 40);
    // The rider selector is at byte 34 for the watching kind 2 and at byte 29 for the following
    // kind 3.
    a.block[kind == 2 ? 34 : 29] = 25;  // names no rider
    put(a.block, 20, 1.0f);
    put(a.block, 24, 1e9f);
    a.arg(2, 50.0f);
    rig.enter(a);
    rig.race->replay_rider = rig.rider.get();
    const uint32_t refs = rig.rider->attach.camera_refs;  // the view's own cameras hold it too
    ASSERT_EQ(0, rig.bind(a)) << (int)kind;
    EXPECT_EQ(rig.rider.get(), rig.mode()->rider);
    EXPECT_EQ(refs + 1, rig.rider->attach.camera_refs);
    // The rider is looked up again on each tick and not just at the bind, so taking the fallback
    // away fails the next one. The three failures must not release the reference; the unbind gives
    // it back once.
    rig.race->replay_rider = nullptr;
    for (int i = 0; i < 3; i++) EXPECT_EQ(120, rig.tick()) << (int)kind;
    ASSERT_EQ(0, camera_view_script_bind(rig.script(), nullptr));
    EXPECT_EQ(refs, rig.rider->attach.camera_refs) << "the release gives the rider back";
  }
}

TEST(RaceSessionRiderSelect, Selectors) {
  // Zeroed memory leaves each slot that is not set below as a null rider.
  RaceSession* s = static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)));
  Rider* r[8];
  // Made-up addresses that differ from each other. They are only compared and must not be
  // dereferenced.
  for (int i = 0; i < 8; i++) r[i] = reinterpret_cast<Rider*>(0x100 + 0x10 * i);
  for (int i = 0; i < 6; i++) s->riders[i] = r[i];
  // Fewer than the six filled slots on purpose: selector 2 reads 4 from the table, which is
  // outside 0 to 3, and gives 34 although riders[4] is filled.
  s->rider_count = 4;
  s->humans[1] = r[7];
  s->opponents[2] = r[6];
  s->event_riders[0] = r[5];
  const int32_t table[3] = {3, -1, 4};
  struct Case {
    uint32_t selector;
    int want;
    Rider* rider;
  };
  // Selectors 0 to 2 go through the table, so 0 reads 3 and gives r[3]. Further up, 4 reaches
  // humans[1], 7 opponents[2], 10 event_riders[0] and 15 riders[0], while 21 names nobody and
  // still returns 0.
  const Case cases[] = {{0, 0, r[3]}, {1, 0, nullptr}, {2, 34, nullptr}, {4, 0, r[7]},   {7, 0, r[6]},
                        {10, 0, r[5]}, {15, 0, r[0]},  {20, 0, r[5]},    {21, 0, nullptr}};
  for (const Case& c : cases) {
    // Starts as a rider that no case expects, so a null result proves that out was written, even
    // when the call fails with 34.
    Rider* out = r[1];
    EXPECT_EQ(c.want, race_session_rider_select(s, table, 3, c.selector, &out)) << c.selector;
    EXPECT_EQ(c.rider, out) << c.selector;
  }
  EXPECT_EQ(22, race_session_rider_select(nullptr, table, 3, 0, &r[0]));
  float pos[4], angles[3];
  EXPECT_EQ(0, scope_anchor_resolve(60, 0, 0, s, table, 3, pos, angles));
  EXPECT_EQ(1.0f, pos[3]);
  EXPECT_EQ(120, scope_anchor_resolve(30, 0, 0, s, table, 3, pos, angles)) << "no course anchors";
  free(s);
}

// ---- random script input --------------------------------------------------------------------

TEST(CameraScriptModeProperty, RandomBlocksAndArgumentsNeverPutANaNIntoTheView) {
  SceneLensGuard lens;  // the view matrices are the front end's camera's
  std::vector<Algorithm> algorithms;  // before the rig: its teardown unbinds them
  ScriptRig rig;
  rig.race->riders[0] = rig.rider.get();
  rig.race->rider_count = 1;
  rig.race->replay_rider = rig.rider.get();
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so a failing round can be run again. The
  // low 8 bits are dropped because in such a generator they repeat after short periods.
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f, -1e30f, 1e-30f};
  // Room for all 400 rounds up front. The host table and the scripts hold pointers into the
  // elements, and a growing vector would move them.
  algorithms.reserve(400);
  uint32_t bound = 0, ticked = 0;
  for (int round = 0; round < 400; round++) {
    // Half the blocks long enough for a pose, most naming no anchor, so that many bind.
    algorithms.emplace_back((uint8_t)(next() % 5), 0, next() % 2 ? 36 + next() % 29 : next() % 65);
    Algorithm& a = algorithms.back();
    // Fills all 64 bytes whatever size the call reports, near and far distances included, so those
    // may be random bit patterns too.
    for (uint32_t i = 0; i < 64; i++) a.block[i] = (uint8_t)next();
    if (next() % 4) a.block[32] = 0;
    a.call.arg_count = next() % 4 ? 10 : next() % 11;
    for (uint32_t i = 0; i < 10; i++) {
      // One value in 24 is a special; the others run from -500 to 499.95 in steps of 0.05.
      const float v = next() % 24 == 0 ? specials[next() % 8] : (float)((int32_t)(next() % 20000) - 10000) * 0.05f;
      // About one argument in 32 gets an unknown type, 4 to 103, which makes the read fail.
      a.arg(i, v, next() % 32 == 0 ? 4 + next() % 100 : next() % 4);
    }
    if (next() % 3 == 0) a.call.block = nullptr;
    rig.enter(a);
    const uint32_t which = next() % 2;
    const int rc = rig.bind(a, which);
    if (rc) {
      // A failure latched after the bind point is cleared by the unbind.
      camera_view_script_bind(rig.script(which), nullptr);
      // An error left behind would make each later bind on this script return the old code without
      // testing anything new.
      ASSERT_EQ(0, rig.script(which)->error);
      continue;
    }
    bound++;
    for (int t = 0; t < 4; t++) {
      // Random input may be refused; what counts is that a tick reported as good gives a view
      // without NaN.
      if (rig.tick() != 0) continue;
      ticked++;
      CameraSample s{};
      ASSERT_EQ(0, camera_mode_stack_evaluate(&rig.source()->stack, camera_world_frame_of(rig.g.get()), &s));
      // A copy, so the transform built for the check does not alter the view's own parameters.
      CameraViewParams p = rig.view.params;
      memcpy(p.eye, s.eye, sizeof p.eye);
      memcpy(p.orientation, s.orientation, sizeof p.orientation);
      ASSERT_EQ(0, camera_lens_set_transform(&p, camera_world_frame_of(rig.g.get())->view_base));
      for (float v : p.view_matrix) ASSERT_FALSE(std::isnan(v)) << round;
      ASSERT_FALSE(std::isnan(s.fov) || std::isnan(s.near_distance) || std::isnan(s.far_distance)) << round;
    }
    camera_view_script_bind(rig.script(which), nullptr);
  }
  // Guards against an empty pass: if nearly every bind or tick were refused, the NaN checks above
  // would hardly run.
  EXPECT_GT(bound, 10u);
  EXPECT_GT(ticked, 10u);
}

}  // namespace
