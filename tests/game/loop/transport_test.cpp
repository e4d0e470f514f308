/*
 * Drives the gameplay state machine through a rig of doubles and checks the ways into and out of
 * states 13 and 14, the guarded run that admits one owner, and the teardown walk over the
 * context's items. An entry can borrow the host, hold a reset, raise a screen and a mode-stack
 * entry or start streaming, and frame calls then move its step or sub-state along. A teardown may
 * answer busy, so it is called again until it ends. Progress is read from GameplayContext, while
 * the rig's counters show whether what was taken has been given back.
 */
#include "game/loop/transport.h"

#include <gtest/gtest.h>

#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/overlay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/state_entry_neighbours.h"
#include "host/common/status.h"
#include "tests/support/transport_doubles.h"

namespace {

// Repeats the teardown while it answers busy. rc starts as busy so that the first call is made,
// and the limit of 16 turns a teardown that never ends into a failed assertion at the caller
// instead of a hang.
int teardown_transport(GameplayContext* c, StepResult* out) {
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 16 && rc == ZARN_EBUSY; ++i) rc = gameplay_transport_teardown(c, out);
  return rc;
}

// Walks the waiting path frame by frame: the first frame raises the screen and a mode entry, the
// second stays at step 1, the one after the skip pops the mode, and the next requests state 4.
TEST(Transport, ArgumentZeroWithoutACourseChangeRequestsStateFourOnTheNextFrame) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  r.f.g.player_status = 0;
  ASSERT_EQ(r.transport_entered(0), 0);
  EXPECT_EQ(c->current, 14u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->transport.active, 1u);
  EXPECT_EQ(c->transport.target, 23);
  EXPECT_TRUE(r.logged("command 1 new"));
  EXPECT_EQ(r.f.host_borrows, 1u);
  // Taken after the entry, so the comparisons below measure the frames alone.
  uint32_t depth = r.module()->mode_depth;
  ASSERT_EQ(gameplay_transport_frame(c), 0);
  EXPECT_EQ(r.screens, 1u) << "the lodge screen";
  EXPECT_EQ(r.module()->mode_depth, depth + 1);
  ASSERT_EQ(gameplay_transport_frame(c), 0);
  EXPECT_EQ(c->transport.step, 1u) << "waits for the skip";
  ASSERT_EQ(gameplay_skip_request(c), 0);
  ASSERT_EQ(gameplay_transport_frame(c), 0);
  EXPECT_EQ(r.module()->mode_depth, depth);
  // The pop and the state request fall in separate frames, so nothing is pending yet.
  EXPECT_EQ(c->pending, 0u);
  ASSERT_EQ(gameplay_transport_frame(c), 0);
  EXPECT_EQ(c->pending, 4u);
  EXPECT_EQ(c->pending_arg, 0u);
  EXPECT_EQ(c->transport.step, 3u);
  EXPECT_FALSE(r.logged("host_op 2")) << "no course change";
  StepResult out{};
  // Requesting state 4 does not give the host back; the borrow lasts until the teardown ends.
  ASSERT_EQ(teardown_transport(c, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(r.screens, 0u);
  EXPECT_EQ(r.f.host_borrows, 0u);
}

// Argument 1 has the skip set from the start, so no skip request is needed. Three frames take the
// step from 1 to 3, and the teardown then has to stop a streaming run that is still going.
TEST(Transport, ThePeakToAnotherCourseStreamsIt) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  r.f.g.player_status = 0;
  r.module()->target_course = 8;
  ASSERT_EQ(r.transport_entered(1), 0);
  EXPECT_EQ(c->transport.target, 8);
  EXPECT_TRUE(r.logged("rider_transport 1"));
  EXPECT_TRUE(r.logged("command 1")) << "an odd argument starts no fresh command";
  ASSERT_EQ(gameplay_transport_frame(c), 0);
  EXPECT_EQ(c->transport.step, 1u);
  ASSERT_EQ(gameplay_transport_frame(c), 0);  // skip set by argument 1
  EXPECT_EQ(c->transport.course_change, 1u);
  EXPECT_EQ(c->transport.step, 2u);
  EXPECT_TRUE(r.logged("host_op 2"));
  // Set only now, because step 2 has to be seen before the frame that moves on to step 3 and
  // starts the streaming.
  r.next_command = 14;
  ASSERT_EQ(gameplay_transport_frame(c), 0);
  EXPECT_EQ(c->transport.step, 3u);
  EXPECT_EQ(r.streaming_running, 1u);
  StepResult out{};
  ASSERT_EQ(teardown_transport(c, &out), 0);
  EXPECT_EQ(r.streaming_running, 0u);
  EXPECT_EQ(r.f.host_borrows, 0u);
}

TEST(Transport, TheSameCourseIsResetInPlace) {
  TransportRig r;
  r.module()->course_id = 4;
  r.module()->target_course = 4;  // the current course's own entry
  // A reset of 100 steps is still unfinished when the entry helper returns, which leaves the
  // teardown a held reset to deal with.
  r.reset_steps = 100;
  EXPECT_EQ(r.transport_entered(1), ZARN_EBUSY);
  EXPECT_EQ(r.resets_held, 1u);
  StepResult out{};
  ASSERT_EQ(teardown_transport(r.ctx(), &out), 0);
  EXPECT_EQ(r.resets_held, 0u) << "the teardown cancels the held reset";
  EXPECT_EQ(r.f.host_borrows, 0u);
}

TEST(Transport, BadInput) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  // Starts at 1 so that the 0 read after the refused call proves that the call wrote it.
  int32_t done = 1;
  EXPECT_EQ(gameplay_transport_step(c, 4, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(gameplay_transport_step(c, 0, &done), ZARN_EINVAL) << "not in state 14";
  // A state the transport does not leave from.
  c->state_valid = 1;
  c->current = 5;
  c->pending = 14;
  EXPECT_EQ(gameplay_transport_entry(c), ZARN_ENOTSUP);
  EXPECT_EQ(c->transport.entry_phase, 0u);
  EXPECT_EQ(c->current, 5u);
  // State 4 can be left for a transport, but with nothing pending there is no entry to make, so
  // the answer changes from unsupported to invalid.
  c->current = 4;
  c->pending = 0;
  EXPECT_EQ(gameplay_transport_entry(c), ZARN_EINVAL);
  // A refused step keeps its place; the teardown still ends cleanly.
  c->pending = 14;
  // The injected failure stays in force for the rest of the test. The second entry call therefore
  // meets it again at step 2, and the teardown has to end with the entry still stuck there.
  r.f.g.fail["section 0"] = ZARN_ENODATA;
  EXPECT_EQ(gameplay_transport_entry(c), ZARN_ENODATA);
  EXPECT_EQ(c->transport.entry_step, 2u);
  EXPECT_EQ(gameplay_transport_entry(c), ZARN_ENODATA);
  EXPECT_EQ(gameplay_transport_step(c, 2, &done), ZARN_EBUSY) << "another argument";
  StepResult out{};
  ASSERT_EQ(teardown_transport(c, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->transport.entry_phase, 0u);
  EXPECT_EQ(r.f.host_borrows, 0u);
}

// The argument follows i % 2 and the skip follows i % 4, so four rounds cover each pairing: i = 0
// is argument 0 with a skip, 1 is argument 2 with a skip, 2 and 3 are the same arguments without
// one. An entry leaked per round would show as a growing depth.
TEST(Transport, TwoHundredTransportsWithAnOverlayAboveKeepTheStackDepth) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  GameModule* m = r.module();
  r.f.g.player_status = 0;
  const uint32_t start = m->mode_depth;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(r.transport_entered(i % 2 == 0 ? 0 : 2), 0) << i;
    ASSERT_EQ(gameplay_transport_frame(c), 0) << i;
    ASSERT_EQ(m->mode_depth, start + 1);
    // An overlay raises its own mode-2 entry above the transport's.
    ASSERT_EQ(game_module_mode_push(m, 2), 0);
    r.f.pop_flag = 1;
    if (i % 4 < 2) {
      ASSERT_EQ(gameplay_skip_request(c), 0);
      ASSERT_EQ(gameplay_transport_frame(c), 0) << i;
      // The depth was start + 2 before this frame, so the skip takes off the overlay's entry
      // together with the transport's.
      ASSERT_EQ(m->mode_depth, start) << i;
    }
    StepResult out{};
    ASSERT_EQ(teardown_transport(c, &out), 0) << i;
    ASSERT_EQ(out.error, 0) << i;
    ASSERT_EQ(m->mode_depth, start) << i;
    ASSERT_EQ(r.f.pop_flag, 0u);
    // The entry at index mode_depth is the top of the stack, so after the pops the module's flags
    // have to be those of modes[start] again.
    ASSERT_EQ(m->flags, m->mode_flags[m->modes[start]]);
  }
  EXPECT_EQ(r.f.host_borrows, 0u);
  EXPECT_EQ(r.screens, 0u);
}

// The pop goes by the recorded depth: the transport's entry sits at depth 1 and a foreign one at
// 2, so the pop is refused until the foreign entry is gone. A refusal keeps mode_pushed, or the
// later retry would have nothing to pop.
TEST(Transport, TheModePopRefusesAForeignTop) {
  TransportRig r;
  GameModule* m = r.module();
  GameplayContext* c = r.ctx();
  ASSERT_EQ(game_module_mode_push(m, 2), 0);
  // Written by hand in place of a transport frame, to make the entry just pushed count as the
  // transport's own.
  c->transport.mode_pushed = 1;
  c->transport.pushed_depth = m->mode_depth;
  ASSERT_EQ(game_module_mode_push(m, 3), 0);
  EXPECT_EQ(gameplay_mode_pop(c), ZARN_EBUSY);
  EXPECT_EQ(c->transport.mode_pushed, 1u);
  ASSERT_EQ(game_module_mode_pop(m), 0);
  ASSERT_EQ(gameplay_mode_pop(c), 0);
  EXPECT_EQ(m->mode_depth, 0u);
}

// Event kinds 3 and 10 are refused before anything changes, so state 3 stays current. Categories 5
// and 6 are the short way in: one reset runs, then the entry lands directly in sub-state 3 without
// storing players or borrowing the host.
TEST(StateThirteen, KindThreeIsRefusedAndCategoriesFiveAndSixEndAfterTheReset) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  int32_t done = 0;
  r.event_kind = 3;
  EXPECT_EQ(gameplay_guarded_state13(c, &done), ZARN_ENOTSUP);
  EXPECT_EQ(c->current, 3u);
  EXPECT_EQ(c->state13.entry_phase, 0u);
  r.event_kind = 10;
  EXPECT_EQ(gameplay_guarded_state13(c, &done), ZARN_ENOTSUP);
  r.event_kind = 0;
  for (uint8_t category : {5, 6}) {
    // The entry moves the context to state 13, so each category needs a rig that is still in state
    // 3.
    TransportRig q;
    q.in_state(3);
    q.module()->category = category;
    ASSERT_EQ(gameplay_guarded_state13(q.ctx(), &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(q.ctx()->current, 13u);
    EXPECT_EQ(q.ctx()->state13.sub_state, 3u);
    EXPECT_EQ(q.ctx()->state13.active, 1u);
    EXPECT_EQ(q.resets_run, 1u);
    EXPECT_FALSE(q.logged("players_store")) << int(category);
    EXPECT_EQ(q.f.host_borrows, 0u);
  }
}

// With category 0 the entry goes the whole way and starts at sub-state 0, unlike categories 5 and
// 6. It keeps the host borrowed after it is done, and only the teardown ends that.
TEST(StateThirteen, TheFullEntryBorrowsTheHostAndItsTeardownGivesItBack) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  int32_t done = 0;
  ASSERT_EQ(gameplay_guarded_state13(c, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(c->state13.sub_state, 0u);
  EXPECT_TRUE(r.logged("players_store"));
  EXPECT_TRUE(r.logged("host_op 3")) << "category 0 runs the course operation";
  EXPECT_EQ(c->state13.result_flags, 3u);
  EXPECT_EQ(r.f.host_borrows, 1u);
  StepResult out{};
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 8 && rc == ZARN_EBUSY; ++i) rc = gameplay_state13_teardown(c, &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(r.f.host_borrows, 0u);
  EXPECT_EQ(c->state13.active, 0u);
}

// Release drops the host and the active mark but leaves the progress fields alone, so a later
// entry can resume from them. A second release finds nothing to return and still answers 0,
// without lowering the borrow count again.
TEST(StateThirteen, TheProductReleaseGivesTheHostBackAndKeepsWhereTheNextEntryResumes) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  int32_t done = 0;
  ASSERT_EQ(gameplay_guarded_state13(c, &done), 0);
  ASSERT_EQ(r.f.host_borrows, 1u);
  const StateEntryOps* s = state_entry_ops_unbuilt();
  EXPECT_EQ(s->state13_teardown_needed(s->context, c), 1);
  // Values put in by hand, different from the sub-state 0 of a full entry, so that a release that
  // cleared the progress would be noticed.
  c->state13.sub_state = 3;
  c->state13.frame_counter = 121;
  c->state13.script_flag = 1;
  ASSERT_EQ(s->state13_release(s->context, c), 0);
  EXPECT_EQ(r.f.host_borrows, 0u);
  EXPECT_EQ(c->state13.host, nullptr);
  EXPECT_EQ(c->state13.active, 0u);
  EXPECT_EQ(c->state13.sub_state, 3u);
  EXPECT_EQ(c->state13.frame_counter, 121u);
  EXPECT_EQ(c->state13.script_flag, 1u);
  EXPECT_EQ(s->state13_teardown_needed(s->context, c), 0);
  EXPECT_EQ(s->state13_release(s->context, c), 0) << "nothing left to give back";
  EXPECT_EQ(r.f.host_borrows, 0u);
}

TEST(GuardedRun, AdmitsOneOwnerAtATime) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  // Owners are told apart by address, so two plain locals are enough to stand for them.
  int a = 0, b = 0;
  // Three steps make the run finish on the third admitted call. The two refused calls in between
  // must not use up a step, or done would be set too early.
  r.reset_steps = 3;
  int32_t in_progress = 0;
  StepResult res{};
  ASSERT_EQ(gameplay_guarded_run(c, &a, 13, 0, &in_progress, &res), 0);
  EXPECT_EQ(in_progress, 1);
  EXPECT_EQ(res.done, 0u);
  EXPECT_EQ(gameplay_guarded_run(c, &b, 1, 2, &in_progress, &res), ZARN_EBUSY);
  EXPECT_EQ(gameplay_guarded_run(c, &a, 1, 0, &in_progress, &res), ZARN_EBUSY) << "another type";
  EXPECT_EQ(gameplay_guarded_run(c, &a, 13, 0, &in_progress, &res), 0);
  EXPECT_EQ(res.done, 0u);
  ASSERT_EQ(gameplay_guarded_run(c, &a, 13, 0, &in_progress, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(in_progress, 0);
  // The first owner is gone: the next one is admitted.
  ASSERT_EQ(gameplay_guarded_run(c, &b, 1, 2, &in_progress, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(r.logged("return 2"));
  // The run is free again here, so the refusal is about type 5 itself and not about an owner.
  EXPECT_EQ(gameplay_guarded_run(c, &b, 5, 0, &in_progress, &res), ZARN_EINVAL);
}

// A teardown for someone who does not own the run reports done and leaves the held reset alone.
// The owner's teardown cancels the reset, clears the owner and leaves no entry or request behind.
TEST(GuardedRun, TheTeardownOfTheOwnerEndsStateThirteenAndReleasesIt) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  int a = 0, b = 0;
  // Five steps keep the reset held after the single run call, so the teardown meets state 13 part
  // way in.
  r.reset_steps = 5;
  int32_t in_progress = 0;
  StepResult res{};
  ASSERT_EQ(gameplay_guarded_run(c, &a, 13, 0, &in_progress, &res), 0);
  ASSERT_EQ(r.resets_held, 1u);
  StepResult out{};
  ASSERT_EQ(gameplay_guarded_teardown(c, &b, &out), 0);
  EXPECT_EQ(out.done, 1u) << "another owner is done at once";
  EXPECT_EQ(r.resets_held, 1u);
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 8 && rc == ZARN_EBUSY; ++i) rc = gameplay_guarded_teardown(c, &a, &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.resets_held, 0u);
  EXPECT_EQ(c->guarded.owner, nullptr);
  EXPECT_EQ(c->pending, 0u);
  EXPECT_EQ(c->entry, 0u);
}

}  // namespace

namespace {

TEST(StateThirteen, TheFrameRestartsTheRidersAndSettlesForAtLeast120Frames) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  int32_t done = 0;
  ASSERT_EQ(gameplay_guarded_state13(c, &done), 0);
  ASSERT_EQ(done, 1);
  ASSERT_EQ(c->state13.script_flag, 1u);
  uint32_t frames = 0;
  // frames also counts the frame that reaches sub-state 3, so the bounds below mean 120 to 129
  // calls. The limit of 400 ends the loop if the settle never finishes.
  for (; frames < 400 && c->state13.sub_state < 3; ++frames) {
    ASSERT_EQ(gameplay_state13_frame(c), 0) << frames << " sub-state " << c->state13.sub_state;
    // The frame that arrives at sub-state 3 is left out, because the course script may run from
    // there on.
    if (c->state13.sub_state < 3) {
      EXPECT_FALSE(r.logged("course_script")) << frames;
    }
  }
  EXPECT_EQ(c->state13.sub_state, 3u);
  EXPECT_GE(frames, 120u);
  EXPECT_LT(frames, 130u);
  EXPECT_EQ(r.listener_radius, 45000.0f);
  EXPECT_TRUE(r.logged("course_script"));
}

// Distance is a second condition beside the frame count: 300 frames at 19999 stay in sub-state 2,
// and a single frame at 20000, the first value that passes, ends the settle.
TEST(StateThirteen, TheSettleWaitsWhileTheListenerIsNearAndNeedsAnEmitter) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  int32_t done = 0;
  ASSERT_EQ(gameplay_guarded_state13(c, &done), 0);
  r.distance = 19999.0f;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(gameplay_state13_frame(c), 0);
  EXPECT_EQ(c->state13.sub_state, 2u);
  r.distance = 20000.0f;
  ASSERT_EQ(gameplay_state13_frame(c), 0);
  EXPECT_EQ(c->state13.sub_state, 3u);
  TransportRig q;
  q.in_state(3);
  ASSERT_EQ(gameplay_guarded_state13(q.ctx(), &done), 0);
  // Cleared after the entry has succeeded, so that the failure has to come from the frame calls.
  q.emitter = 0;
  int rc = 0;
  for (int i = 0; i < 8 && rc == 0; ++i) rc = gameplay_state13_frame(q.ctx());
  EXPECT_EQ(rc, ZARN_ENOTSUP);
  EXPECT_EQ(gameplay_state13_frame(q.ctx()), ZARN_ENOTSUP) << "latched";
}

}  // namespace

namespace {

TEST(GuardedRun, RefusesAForeignOwnerOfTheSameRunAndWhileAnythingIsPending) {
  TransportRig r;
  r.in_state(3);
  GameplayContext* c = r.ctx();
  int a = 0, b = 0;
  int32_t in_progress = 0;
  StepResult res{};
  // A pending state request blocks even the first owner, and the refusal must not record it as the
  // owner.
  c->pending = 5;
  EXPECT_EQ(gameplay_guarded_run(c, &a, 1, 0, &in_progress, &res), ZARN_EBUSY);
  EXPECT_EQ(c->guarded.owner, nullptr);
  c->pending = 0;
  // Keeps the return from finishing, so the run stays in progress while the other owner tries to
  // join it.
  r.return_done = 0;
  c->one_entry_phase = 1;  // the return is under way for a
  EXPECT_EQ(gameplay_guarded_run(c, c, 1, 0, &in_progress, &res), 0) << "the context itself is admitted";
  EXPECT_EQ(in_progress, 1);
  EXPECT_EQ(gameplay_guarded_run(c, &b, 1, 0, &in_progress, &res), ZARN_EBUSY) << "same type and argument";
}

// Leaving waits for the holder to have a switch requested for the same course, here 8, since the
// streaming is still the transport's until then. The teardown has its own wait, on the active
// pre-event.
TEST(Transport, TheLeaveWaitsUntilTheSwitchTookItsStreamingAndTheTeardownForThePreEvent) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  c->transport.streaming_started = 1;
  c->transport.target = 8;
  EXPECT_EQ(gameplay_transport_leave(c), ZARN_EBUSY);
  r.holder.switch_requested = 1;
  r.holder.course_id = 8;
  EXPECT_EQ(gameplay_transport_leave(c), 0);
  c->transport.entry_phase = 1;
  c->pre_event.two_active = 1;
  StepResult out{};
  EXPECT_EQ(gameplay_transport_teardown(c, &out), ZARN_EBUSY);
  c->pre_event.two_active = 0;
  c->transport.streaming_started = 0;
  EXPECT_EQ(gameplay_transport_teardown(c, &out), 0);
  EXPECT_EQ(out.done, 1u);
}

// The module's frame teardown over the product's items, as the module runs it: item by
// item, a pass ending at the first item that is not done. Answers the passes it took.
// The rig's UI manager holds no overlay screens: their teardowns finish at once.
int frame_teardown(GameplayContext* c, int limit, int32_t* first_error) {
  // Works on a copy of the product's table, so replacing two teardowns leaves the shared one
  // unchanged.
  OverlayNeighbourOps overlays = *overlay_neighbours_unbuilt();
  overlays.sequencer_teardown = overlays.overlays_teardown = [](void*, GameplayContext*, StepResult* out) {
    out->done = 1;
    return 0;
  };
  // Uninstalls the table on either return. It is declared after the table and so destroyed before
  // it, which keeps the installed pointer from outliving what it points at.
  struct Installed {
    explicit Installed(const OverlayNeighbourOps* o) { overlay_neighbours_install(o); }
    ~Installed() { overlay_neighbours_install(nullptr); }
  } installed(&overlays);
  c->closing[0] = 1;
  // Lives outside the pass loop, so a new pass resumes at the item that was not done and does not
  // run finished ones again.
  uint32_t item = 0;
  *first_error = 0;
  for (int pass = 1; pass <= limit; ++pass) {
    for (; item < GAMEPLAY_TEARDOWN_ITEMS; ++item) {
      GameplayTeardownItem it = static_cast<GameplayTeardownItem>(item);
      if (!gameplay_context_teardown_active(c, it)) continue;
      StepResult r{};
      int rc = gameplay_context_teardown_run(c, it, &r);
      // Busy and try-again mean waiting, so they fall back to the error in the result; another
      // non-zero code is an error itself. Only done decides whether the walk moves on, and the
      // first error is kept.
      int err = rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN ? rc : r.error;
      if (err != 0 && *first_error == 0) *first_error = err;
      if (r.done == 0) break;
    }
    if (item == GAMEPLAY_TEARDOWN_ITEMS) return pass;
  }
  // The limit ran out; a negative answer fails the caller's check for more than 0 passes.
  return -1;
}

TEST(FrameTeardown, EndsAnEntryCaughtMidWayAndGivesItsBorrowsBackOnce) {
  struct Case {
    const char* name;
    // Returns void because the fatal ASSERT macros can only be used in functions that do.
    void (*stand)(TransportRig& r);
  };
  const Case cases[] = {
      {"a transport streaming its course",
       [](TransportRig& r) {
         r.f.g.player_status = 0;
         r.module()->target_course = 8;
         ASSERT_EQ(r.transport_entered(1), 0);
         ASSERT_EQ(gameplay_transport_frame(r.ctx()), 0);
         ASSERT_EQ(gameplay_transport_frame(r.ctx()), 0);
         r.next_command = 14;
         ASSERT_EQ(gameplay_transport_frame(r.ctx()), 0);
         ASSERT_EQ(r.streaming_running, 1u) << "streaming the new course";
       }},
      {"state 13 entered and settling",
       [](TransportRig& r) {
         r.in_state(3);
         int32_t done = 0;
         ASSERT_EQ(gameplay_guarded_state13(r.ctx(), &done), 0);
         ASSERT_EQ(done, 1);
       }},
  };
  for (const Case& k : cases) {
    TransportRig r;
    k.stand(r);
    // A fatal assertion inside stand leaves only that function, so the test has to stop here by
    // itself.
    if (testing::Test::HasFatalFailure()) return;
    GameplayContext* c = r.ctx();
    ASSERT_EQ(r.f.host_borrows, 1u) << k.name;
    int32_t error = 0;
    EXPECT_GT(frame_teardown(c, 32, &error), 0) << k.name;
    EXPECT_EQ(error, 0) << k.name << ": a second return would fail";
    EXPECT_EQ(r.f.host_borrows, 0u) << k.name;
    EXPECT_EQ(r.f.sound_borrows, 0u) << k.name;
    EXPECT_EQ(r.streaming_running, 0u) << k.name;
    EXPECT_EQ(c->transport.host, nullptr) << k.name;
    EXPECT_EQ(c->state13.host, nullptr) << k.name;
    // An item still active here would be run again by the next teardown, with its borrow already
    // returned.
    for (uint32_t item = 0; item < GAMEPLAY_TEARDOWN_ITEMS; ++item) {
      // The overlay items stay active while the UI manager is there.
      if (item == GAMEPLAY_TEARDOWN_OVERLAY_SEQUENCER || item == GAMEPLAY_TEARDOWN_OVERLAYS) continue;
      EXPECT_EQ(gameplay_context_teardown_active(c, static_cast<GameplayTeardownItem>(item)), 0) << k.name << item;
    }
  }
}

}  // namespace
