/*
 * Exercises a course reset that runs in numbered phases, and the sound quiesce that runs inside
 * it, against a rig of doubles that log their calls by name. A test makes a named call busy or
 * failing, drives the reset for an owner, then reads the phase it stopped in, the log and the
 * borrow counters. Progress lives in a block of the gameplay context that belongs to one owner
 * until that owner finishes it or a teardown clears it. The quiesce keeps a step of its own and
 * holds one borrow on the race session while it runs.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/loop/course_reset.h"
#include "game/loop/race_flow.h"
#include "game/loop/state_entry_neighbours.h"
#include "host/common/status.h"
#include "tests/support/course_reset_doubles.h"

namespace {

// Owners are told apart by address alone, so the two constants must stay separate objects; their
// values are not read.
const int kOwnerA = 1, kOwnerB = 2;
const void* A = &kOwnerA;
const void* B = &kOwnerB;

// Gives the index of the first match, or log.size() when the name is absent. Tests use both: equal
// to size means the call was not made, less than size means it was. A call logged twice is ordered
// by its first entry.
size_t position(const std::vector<std::string>& log, const std::string& name) {
  return static_cast<size_t>(std::find(log.begin(), log.end(), name) - log.begin());
}

// Leak check used once a reset or teardown is through: the host, sound and session borrows must be
// zero and the quiesce back at step 0.
bool nothing_borrowed(CourseResetRig& r) {
  return r.f.host_borrows == 0 && r.f.sound_borrows == 0 && r.ctx()->session.borrows == 0 && r.quiesce.step == 0;
}

TEST(CourseReset, RunsEveryPhaseInOrderAndFinishes) {
  CourseResetRig r;
  StepResult out{};
  ASSERT_EQ(r.run(A, &out), 0);
  ASSERT_EQ(out.done, 1u);
  EXPECT_EQ(out.clean, 1u);
  // Neighbours in this list are compared by position, so other calls may lie between them in the
  // log without failing the test.
  const std::vector<std::string> order = {"rewind",        "script 1",   "settle 1",   "retire 1", "retire 8",
                                          "world_db",      "view_reset 0", "silence",  "replay_restart 1",
                                          "slot_run 0",    "slot_run 1", "slot_release 2", "slot_release 3",
                                          "cameras",       "shot_reset 0", "scene 0",  "scene 1",  "scene 2",
                                          "script 2",      "control_close", "section 0", "script 4", "script 5",
                                          "sound_borrow",  "cue_clear 0", "loop_stop", "duck 3",   "cue_clear 1",
                                          "stop 41",       "stop 42",    "cue_clear 2", "push 0 0 -1", "sound_return"};
  const std::vector<std::string>& log = r.f.g.log;
  for (size_t i = 1; i < order.size(); ++i) {
    // An absent name would get position log.size() and so pass as "later" in the next check, which
    // is why presence is asserted first. The first entry needs no such check: if "rewind" were
    // absent, its position could not be less than that of "script 1".
    ASSERT_LT(position(log, order[i]), log.size()) << order[i];
    EXPECT_LT(position(log, order[i - 1]), position(log, order[i])) << order[i - 1] << " before " << order[i];
  }
  EXPECT_EQ(position(log, "script 3"), log.size()) << "the single-player step is only for category 4";
  // The duck is released over the ramp time to full level, each loop voice faded and forgotten.
  EXPECT_EQ(r.duck_mode, 3u);
  EXPECT_FLOAT_EQ(r.duck_seconds, 0.5f);
  EXPECT_FLOAT_EQ(r.duck_level, 1.0f);
  // One fade for each of the two loop voices, 41 and 42, whose entries in the rider's voice list
  // are then zero.
  EXPECT_EQ(r.fades, (std::vector<float>{0.75f, 0.75f}));
  EXPECT_EQ(r.voices[r.ctx()->session.riders[0]], (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(r.ctx()->session.phase, (uint32_t)RACE_PHASE_PRERACE);
  // The borrows are already back when the reset reports done; the finish below only has the block
  // left to release.
  EXPECT_TRUE(nothing_borrowed(r));
  // Another owner cannot finish it; the owner can, once.
  EXPECT_EQ(gameplay_course_reset_finish(r.ctx(), B), ZARN_EBUSY);
  EXPECT_EQ(gameplay_course_reset_finish(r.ctx(), A), 0);
  GameplayCourseResetBlock zero{};
  // The block is compared byte for byte, so a field that finish left set would show here. With the
  // owner cleared as well, a second finish by the same owner is refused.
  EXPECT_EQ(memcmp(&r.ctx()->course_reset, &zero, sizeof(zero)), 0);
  EXPECT_EQ(gameplay_course_reset_finish(r.ctx(), A), ZARN_EBUSY);
}

TEST(CourseReset, SecondOwnerIsRefusedAndTheBlockIsUntouched) {
  CourseResetRig r;
  r.f.g.busy["world_db"] = 100;
  StepResult out{};
  int32_t in_progress = 0;
  // One call carries the reset through phases 0 to 5 and stops in phase 6, where world_db is busy.
  EXPECT_EQ(gameplay_course_reset(r.ctx(), A, &in_progress, &out), ZARN_EBUSY);
  EXPECT_EQ(in_progress, 1);
  ASSERT_EQ(r.ctx()->course_reset.phase, 6u);
  GameplayCourseResetBlock before = r.ctx()->course_reset;
  size_t calls = r.f.g.log.size();
  EXPECT_EQ(gameplay_course_reset(r.ctx(), B, &in_progress, &out), ZARN_EBUSY);
  // Both owners get ZARN_EBUSY, so in_progress is what tells them apart: 1 for the owner whose
  // reset is waiting, 0 for the caller who was turned away.
  EXPECT_EQ(in_progress, 0);
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(memcmp(&before, &r.ctx()->course_reset, sizeof(before)), 0);
  // The refusal comes before any logged call, even the read of the world words that a resumed
  // reset makes first.
  EXPECT_EQ(r.f.g.log.size(), calls);
  // The other owner's teardown is done at once and leaves the block alone too.
  EXPECT_EQ(gameplay_course_reset_teardown(r.ctx(), B, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(memcmp(&before, &r.ctx()->course_reset, sizeof(before)), 0);
  // The owner resumes at the phase it kept.
  r.f.g.busy.clear();
  EXPECT_EQ(r.run(A, &out), 0);
  EXPECT_EQ(out.done, 1u);
}

// The queued field is the expectation for the full reset only; the sound pass in the same test
// follows a simpler rule.
struct CueCase {
  uint8_t category, event;
  int32_t cue_counter;
  bool queued;
};

TEST(CourseReset, EndOfEventCommandByCategoryEventAndStage) {
  // Category 0 queues with event 9 but not with event 0, while categories 2 and 3 queue with event
  // 0. Category 4 does not queue even with event 9 or a cue counter of 9.
  const CueCase cases[] = {
      {2, 0, 1, true}, {3, 0, 5, true}, {0, 9, 1, true}, {0, 0, 1, false},
      {2, 0, 0, false},  // the cue counter has not reached the stage
      {4, 9, 1, false}, {4, 0, 9, false},
  };
  for (const CueCase& c : cases) {
    CourseResetRig r;
    r.module()->category = c.category;
    r.module()->event = c.event;
    r.sound_words.cue_counter = c.cue_counter;
    StepResult out{};
    ASSERT_EQ(r.run(A, &out), 0);
    EXPECT_EQ(r.queued != 0, c.queued) << "category " << int(c.category) << " event " << int(c.event);
    EXPECT_EQ(gameplay_course_reset_finish(r.ctx(), A), 0);
    // The sound-only pass skips the stage check, but never queues in category 4.
    r.queued = 0;
    // The queued count was cleared because the full reset may have set it, and a leftover 1 would
    // pass for a command queued by the sound pass.
    int32_t in_progress = 0;
    int rc = 0;
    out = {};
    // The pass may need several calls, so it is repeated until done; the limit of 16 keeps a pass
    // that makes no progress from hanging the test.
    for (int i = 0; i < 16 && out.done == 0; ++i) rc = gameplay_course_reset_sound(r.ctx(), A, &in_progress, &out);
    ASSERT_EQ(rc, 0);
    // The cases {0, 0, 1} and {2, 0, 0} queue nothing in the full reset but do queue here.
    EXPECT_EQ(r.queued != 0, c.category != 4) << "sound pass, category " << int(c.category);
    EXPECT_TRUE(nothing_borrowed(r));
  }
}

TEST(CourseReset, AnAlreadyQueuedCommandIsNotQueuedTwiceAndABusyRingIsNoted) {
  CourseResetRig r;
  r.queued = 1;
  StepResult out{};
  ASSERT_EQ(r.run(A, &out), 0);
  EXPECT_EQ(r.queued, 1u);
  // An unchanged count could also come from a push that had no effect, so the log is checked to
  // show that no push was made.
  EXPECT_EQ(position(r.f.g.log, "push 0 0 -1"), r.f.g.log.size());

  CourseResetRig busy;
  busy.sound_words.ring_busy = 1;
  ASSERT_EQ(busy.run(A, &out), ZARN_EBUSY);
  // Phase 27 lies after the quiesce in phase 26 and before the sound return in phase 28, so the
  // sound borrow is still out when the ring refuses.
  EXPECT_EQ(busy.ctx()->course_reset.phase, 27u) << "a busy ring keeps the phase";
}

// The push succeeds and the reset reports done, so the command is still queued when the teardown
// is called in place of finish. The teardown must then take it back.
TEST(CourseReset, ARingBusyAfterThePushIsCancelledByTheTeardown) {
  CourseResetRig r;
  r.ring_busy_after_push = true;
  StepResult out{};
  ASSERT_EQ(r.run(A, &out), 0);
  ASSERT_EQ(out.done, 1u);
  EXPECT_EQ(r.queued, 1u);
  ASSERT_EQ(gameplay_course_reset_teardown(r.ctx(), A, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_LT(position(r.f.g.log, "queue_cancel"), r.f.g.log.size());
}

TEST(CourseReset, BusyNeighboursKeepTheirPhase) {
  {
    // A busy course script after the rewind was taken keeps the block and its rewind.
    CourseResetRig r;
    // Two rewind steps make the first call return 0 with the rewind still owned, which gives the
    // test a point at which to turn the script busy. Without an owned rewind the same refusal
    // would drop the owner.
    r.rewind_steps = 2;
    StepResult out{};
    int32_t in_progress = 0;
    ASSERT_EQ(gameplay_course_reset(r.ctx(), A, &in_progress, &out), 0);
    ASSERT_EQ(r.ctx()->course_reset.rewind_owned, 1u);
    r.world_words.script_busy = 1;
    EXPECT_EQ(gameplay_course_reset(r.ctx(), A, &in_progress, &out), ZARN_EBUSY);
    EXPECT_EQ(r.ctx()->course_reset.owner, A);
    EXPECT_EQ(r.ctx()->course_reset.rewind_owned, 1u);
  }
  {
    CourseResetRig r;
    r.world_words.registry_busy = 1;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_EBUSY);
    EXPECT_EQ(r.ctx()->course_reset.phase, 2u);
    // The busy registry is noticed at the start of phase 2, before settle is called for the first
    // time.
    EXPECT_EQ(position(r.f.g.log, "settle 1"), r.f.g.log.size());
  }
}

TEST(CourseReset, SinglePlayerStepOnlyForOneHumanInCategoryFour) {
  // One human must log script 3 and two must not, with category 4 in both runs, so the human count
  // alone decides.
  for (int32_t humans : {1, 2}) {
    CourseResetRig r;
    r.module()->category = 4;
    r.ctx()->session.human_count = humans;
    StepResult out{};
    ASSERT_EQ(r.run(A, &out), 0);
    EXPECT_EQ(position(r.f.g.log, "script 3") < r.f.g.log.size(), humans == 1) << humans;
  }
}

TEST(CourseReset, LatchedErrorKeepsTheBlockUntilTheTeardown) {
  CourseResetRig r;
  r.f.g.fail["scene 0"] = ZARN_EIO;
  StepResult out{};
  EXPECT_EQ(r.run(A, &out), ZARN_EIO);
  EXPECT_EQ(r.ctx()->course_reset.phase, 15u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(out.done, 0u);
  // Finish is only for a reset that is done; after an error the teardown is the way to release the
  // block.
  EXPECT_EQ(gameplay_course_reset_finish(r.ctx(), A), ZARN_EBUSY);
  EXPECT_EQ(r.ctx()->course_reset.owner, A);
  // Later calls return the latched error without running anything, even once it is fixed.
  r.f.g.fail.clear();
  size_t calls = r.f.g.log.size();
  EXPECT_EQ(r.run(A, &out), ZARN_EIO);
  EXPECT_EQ(r.f.g.log.size(), calls + 1) << "only the world words are read";
  // The teardown itself succeeds and returns 0. The earlier failure is reported through out.error,
  // and clean is 0 to show that the reset did not end normally.
  EXPECT_EQ(gameplay_course_reset_teardown(r.ctx(), A, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(out.clean, 0u);
  EXPECT_EQ(r.ctx()->course_reset.owner, nullptr);
  EXPECT_EQ(r.ctx()->teardown[GAMEPLAY_SLOT_COURSE_RESET].active, 0u);
  EXPECT_TRUE(nothing_borrowed(r));
}

// A call to refuse, the code it refuses with, and the phase the reset must still be in afterwards.
struct RefusalCase {
  const char* name;
  int code;
  uint32_t phase;
};

TEST(CourseReset, ARefusedStepKeepsItsPhaseAndTheTeardownGivesEverythingBack) {
  // "stop 42" and "loop_stop" share phase 26 because both are made by the quiesce, which the reset
  // runs as a single phase.
  const RefusalCase cases[] = {
      {"rewind", ZARN_ENOTSUP, 0}, {"settle 1", ZARN_EBUSY, 2}, {"world_db", ZARN_ENOTSUP, 6},
      {"slot_run 1", ZARN_EBUSY, 11}, {"slot_release 3", ZARN_ENOTSUP, 12}, {"sound_borrow", ZARN_EBUSY, 25},
      {"stop 42", ZARN_EBUSY, 26}, {"loop_stop", ZARN_ENOTSUP, 26}, {"sound_return", ZARN_ENOTSUP, 28},
  };
  for (const RefusalCase& c : cases) {
    CourseResetRig r;
    // Lets slot 0 stay held, so that the teardown also has a held slot to bring to its end.
    r.f.keeps_slot[0] = true;
    // Busy is planted as a count and other codes as a failure. The count of 1000 is far above the
    // calls made here, so the refusal lasts until it is cleared.
    if (c.code == ZARN_EBUSY) r.f.g.busy[c.name] = 1000;
    else r.f.g.fail[c.name] = c.code;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), c.code) << c.name;
    EXPECT_EQ(r.ctx()->course_reset.phase, c.phase) << c.name;
    r.f.g.busy.clear();
    r.f.g.fail.clear();
    int rc = ZARN_EBUSY;
    // ZARN_EBUSY from the teardown means call again, so only that code keeps the loop going, for
    // at most 8 calls.
    for (int i = 0; i < 8 && rc == ZARN_EBUSY; ++i) rc = gameplay_course_reset_teardown(r.ctx(), A, &out);
    EXPECT_EQ(out.done, 1u) << c.name;
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_TRUE(nothing_borrowed(r)) << c.name;
    EXPECT_FALSE(r.f.slot_held[0]) << c.name << ": a held slot is continued";
    EXPECT_EQ(r.ctx()->course_reset.owner, nullptr) << c.name;
  }
}

TEST(CourseReset, TeardownFinishesAQuiesceItOwns) {
  CourseResetRig r;
  r.f.g.busy["stop 42"] = 1000;
  StepResult out{};
  ASSERT_EQ(r.run(A, &out), ZARN_EBUSY);
  // The quiesce stops at step 5 with the session borrow taken, and quiesce_owned records that this
  // reset has to end it.
  ASSERT_EQ(r.quiesce.step, 5u);
  EXPECT_EQ(r.ctx()->session.borrows, 1u);
  EXPECT_EQ(r.ctx()->course_reset.quiesce_owned, 1u);
  // Someone else's quiesce cannot start meanwhile.
  int32_t in_progress = 0;
  EXPECT_EQ(sound_race_quiesce(&r.reset, r.sound(), &r.ctx()->session, B, &in_progress, &out), ZARN_EBUSY);
  // Emptied so that the check for rewind_cancel below sees the teardown's own calls only.
  r.f.g.log.clear();
  ASSERT_EQ(gameplay_course_reset_teardown(r.ctx(), A, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.clean, 1u);
  EXPECT_EQ(position(r.f.g.log, "rewind_cancel"), r.f.g.log.size()) << "the rewind ended with the control's close";
  EXPECT_TRUE(nothing_borrowed(r));
}

TEST(CourseReset, TeardownCancelsARewindTheBlockOwns) {
  CourseResetRig r;
  // The script fails right after the rewind was taken and long before control_close ends it, so
  // the teardown finds both the rewind and the script to cancel.
  r.f.g.fail["script 1"] = ZARN_EIO;
  StepResult out{};
  EXPECT_EQ(r.run(A, &out), ZARN_EIO);
  ASSERT_EQ(r.ctx()->course_reset.rewind_owned, 1u);
  ASSERT_EQ(gameplay_course_reset_teardown(r.ctx(), A, &out), 0);
  EXPECT_LT(position(r.f.g.log, "rewind_cancel"), r.f.g.log.size());
  EXPECT_LT(position(r.f.g.log, "script_cancel"), r.f.g.log.size());
}

TEST(CourseReset, ProductStateEntryTableTearsDownWhicheverOwnerHoldsTheReset) {
  CourseResetRig r;
  const StateEntryOps* product = state_entry_ops_unbuilt();
  EXPECT_EQ(product->course_reset_held(product->context, r.ctx()), 0);
  r.f.g.busy["sound_borrow"] = 1000;
  StepResult out{};
  // The reset is started by B, yet the table's teardown takes no owner argument: it must find the
  // holder in the block itself.
  ASSERT_EQ(r.run(B, &out), ZARN_EBUSY);
  EXPECT_EQ(product->course_reset_held(product->context, r.ctx()), 1);
  ASSERT_EQ(product->course_reset_teardown(product->context, r.ctx(), &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(product->course_reset_held(product->context, r.ctx()), 0);
  EXPECT_TRUE(nothing_borrowed(r));
}

TEST(CourseReset, HeldShotIsReleasedByTheTeardown) {
  CourseResetRig r;
  r.shot_restored = 1;
  r.f.g.fail["shot_reset 0"] = ZARN_EIO;
  StepResult out{};
  EXPECT_EQ(r.run(A, &out), ZARN_EIO);
  // The failure comes while the block still holds a view. The teardown must release that shot once
  // and bring held_views back to 0.
  ASSERT_EQ(r.ctx()->course_reset.held_views, 1u);
  EXPECT_EQ(gameplay_course_reset_teardown(r.ctx(), A, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(r.f.shots_released, 1u);
  EXPECT_EQ(r.ctx()->course_reset.held_views, 0u);
}

TEST(CourseReset, GatesBeforeAnyPhase) {
  {
    CourseResetRig r;
    r.world_words.script_instance = 0;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_ENODATA);
    // The missing script instance is found before the block is claimed, so there is nothing to
    // tear down.
    EXPECT_EQ(r.ctx()->course_reset.owner, nullptr);
  }
  {
    CourseResetRig r;
    r.ctx()->course = nullptr;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_ENODATA);
  }
  {
    // A busy course script lets go of a block that owns no rewind.
    CourseResetRig r;
    r.world_words.script_busy = 1;
    StepResult out{};
    // Starts at 1 so that the 0 expected below proves that the call wrote it.
    int32_t in_progress = 1;
    EXPECT_EQ(gameplay_course_reset(r.ctx(), A, &in_progress, &out), ZARN_EBUSY);
    EXPECT_EQ(in_progress, 0);
    EXPECT_EQ(r.ctx()->course_reset.owner, nullptr);
  }
  {
    CourseResetRig r;
    r.world_words.registry_ours = 0;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_ENODATA);
    // A registry that is not ours stops in the same phase as a busy one, but with ZARN_ENODATA in
    // place of ZARN_EBUSY.
    EXPECT_EQ(r.ctx()->course_reset.phase, 2u);
  }
  {
    CourseResetRig r;
    r.f.g.views = 3;
    // Capacity matches the three views, so only the limit of two active views can cause the
    // refusal.
    r.f.g.view_capacity = 3;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_ENODATA) << "more than two active views";
    EXPECT_EQ(r.ctx()->course_reset.phase, 7u);
  }
  {
    CourseResetRig r;
    r.f.g.views = 2;
    // Two views are within the limit, so here only the capacity of 1 can cause it.
    r.f.g.view_capacity = 1;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_ENODATA) << "fewer views than active ones";
  }
}

TEST(CourseReset, FullHostBorrowCounterGives132) {
  CourseResetRig r;
  // One more borrow would wrap the counter to 0 and make the host look unused, so phase 11 must
  // refuse it.
  r.f.host_borrows = UINT32_MAX;
  StepResult out{};
  EXPECT_EQ(r.run(A, &out), ZARN_EOVERFLOW);
  EXPECT_EQ(r.ctx()->course_reset.phase, 11u);
  // A null host records that no borrow was taken. The teardown relies on this: giving one back
  // anyway would take the counter from 0 to UINT32_MAX, which the last check would catch.
  EXPECT_EQ(r.ctx()->course_reset.host, nullptr);
  r.f.host_borrows = 0;
  EXPECT_EQ(gameplay_course_reset_teardown(r.ctx(), A, &out), 0);
  EXPECT_EQ(out.error, ZARN_EOVERFLOW);
  EXPECT_EQ(r.f.host_borrows, 0u);
}

TEST(CourseReset, SimulationBlockIsDetachedThenStopped) {
  {
    CourseResetRig r;
    r.ctx()->sim.active = 1;
    // With tick_half set the active block cannot be detached, so the reset waits in phase 5
    // without trying.
    r.ctx()->sim.tick_half = 1;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_EBUSY);
    EXPECT_EQ(r.ctx()->course_reset.phase, 5u);
    EXPECT_EQ(position(r.f.g.log, "detach"), r.f.g.log.size());
    // The teardown of a reset held in this phase stops the step block itself.
    ASSERT_EQ(gameplay_course_reset_teardown(r.ctx(), A, &out), 0);
    EXPECT_EQ(out.done, 1u);
    EXPECT_LT(position(r.f.g.log, "riders_quiesce"), r.f.g.log.size());
    EXPECT_EQ(r.ctx()->sim.active, 0u);
  }
  {
    CourseResetRig r;
    r.ctx()->sim.active = 1;
    // The detach call returns without completing, which the reset treats as an error and not as a
    // reason to wait.
    r.closed_done = 0;
    StepResult out{};
    EXPECT_EQ(r.run(A, &out), ZARN_EPROTO) << "a detach that does not complete";
  }
  {
    CourseResetRig r;
    r.ctx()->sim.active = 1;
    StepResult out{};
    ASSERT_EQ(r.run(A, &out), 0);
    EXPECT_EQ(out.done, 1u);
    EXPECT_LT(position(r.f.g.log, "detach"), position(r.f.g.log, "world_db"));
    EXPECT_EQ(r.ctx()->sim.active, 0u);
  }
}

// Each refusal changes one condition and puts it back before the next, so every code has a single
// cause. The checks after them show that no refusal left a step or a borrow behind.
TEST(RaceSoundQuiesce, RefusalsAndTheSessionBorrow) {
  CourseResetRig r;
  RaceSession* s = &r.ctx()->session;
  StepResult out{};
  int32_t in_progress = 0;
  auto call = [&](const void* owner) { return sound_race_quiesce(&r.reset, r.sound(), s, owner, &in_progress, &out); };
  s->rider_count = 7;
  EXPECT_EQ(call(A), ZARN_ERANGE);
  s->rider_count = 1;
  // As with the host counter, a full session counter is refused because one more borrow would wrap
  // it to 0.
  s->borrows = UINT32_MAX;
  EXPECT_EQ(call(A), ZARN_EOVERFLOW);
  s->borrows = 0;
  r.sound_words.busy = 1;
  EXPECT_EQ(call(A), ZARN_EBUSY);
  r.sound_words.busy = 0;
  r.sound_words.owner_thread = 0;
  EXPECT_EQ(call(A), ZARN_EPERM);
  r.sound_words.owner_thread = 1;
  r.sound_words.engine_linked = 0;
  EXPECT_EQ(call(A), ZARN_EINVAL);
  r.sound_words.engine_linked = 1;
  s->operations.ops[RACE_OP_GROUP_REMOVE].active = 1;
  EXPECT_EQ(call(A), ZARN_EBUSY);
  s->operations.ops[RACE_OP_GROUP_REMOVE].active = 0;
  // Kept so that the slot can be restored after the test for an empty one.
  Rider* rider = s->riders[0];
  s->riders[0] = nullptr;
  EXPECT_EQ(call(A), ZARN_ENODATA);
  s->riders[0] = rider;
  RaceSession other{};
  r.rider_session = &other;
  EXPECT_EQ(call(A), ZARN_ENODATA) << "a rider of another session";
  r.rider_session = nullptr;
  // The cast only supplies an address that differs from the context's sound system. It does not
  // point to an AudioServices, so the call has to refuse it by comparison, without reading through
  // it.
  EXPECT_EQ(sound_race_quiesce(&r.reset, reinterpret_cast<AudioServices*>(&r.registry_word), s, A, &in_progress, &out),
            ZARN_ENODATA)
      << "another sound system than the context's";
  EXPECT_EQ(r.quiesce.step, 0u);
  EXPECT_EQ(s->borrows, 0u);
  // Started: one borrow held until step 8, the rider queue flushed until empty.
  r.sound_words.rider_queue_entries = 2;
  ASSERT_EQ(call(A), 0);
  EXPECT_EQ(in_progress, 1);
  EXPECT_EQ(s->borrows, 1u);
  EXPECT_EQ(call(B), ZARN_EBUSY);
  // The first call only starts the operation; the same owner must keep calling until done, and the
  // borrow is dropped by then.
  for (int i = 0; i < 16 && out.done == 0; ++i) ASSERT_EQ(call(A), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(r.sound_words.rider_queue_entries, 0u);
  EXPECT_EQ(s->borrows, 0u);
  EXPECT_EQ(r.quiesce.step, 0u);
}

TEST(RaceSoundQuiesce, FinishForTheOwnerOnly) {
  CourseResetRig r;
  RaceSession* s = &r.ctx()->session;
  StepResult out{};
  int32_t in_progress = 0;
  EXPECT_EQ(sound_race_quiesce_finish(&r.reset, r.sound(), A, &out), 0);
  EXPECT_EQ(out.done, 1u) << "no operation: done";
  ASSERT_EQ(sound_race_quiesce(&r.reset, r.sound(), s, A, &in_progress, &out), 0);
  EXPECT_EQ(sound_race_quiesce_finish(&r.reset, r.sound(), B, &out), ZARN_EBUSY);
  r.sound_words.work_pending = 1;
  // Pending work refuses the finish and leaves the borrow in place, so the owner can try again
  // once the work is gone.
  EXPECT_EQ(sound_race_quiesce_finish(&r.reset, r.sound(), A, &out), ZARN_EINVAL);
  EXPECT_EQ(s->borrows, 1u);
  r.sound_words.work_pending = 0;
  // Takes no owner and ends the operation that A started.
  EXPECT_EQ(sound_race_quiesce_finish_self(&r.reset, r.sound(), &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(s->borrows, 0u);
  EXPECT_EQ(r.quiesce.step, 0u);
}

TEST(RaceSoundQuiesce, ProductRaceFlowTableRunsTheRealQuiesce) {
  CourseResetRig r;
  const RaceFlowOps* product = race_flow_ops_unbuilt();
  StepResult out{};
  int32_t in_progress = 0;
  for (int i = 0; i < 16 && out.done == 0; ++i) {
    ASSERT_EQ(product->race_quiesce(product->context, r.ctx(), A, &in_progress, &out), 0);
  }
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(r.stopped, (std::vector<uint32_t>{41, 42}));
  // The operation has already ended by itself, and finishing it again is accepted and reported as
  // done.
  EXPECT_EQ(product->race_quiesce_finish(product->context, r.ctx(), A, &out), 0);
  EXPECT_EQ(out.done, 1u);
}

}  // namespace
