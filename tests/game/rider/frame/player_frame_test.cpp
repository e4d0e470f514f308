/*
 * Runs single player frames over a small session and checks the stage order, the tick, the kept
 * error and the entry guard after the calls. A journalling double takes the place of the frame's
 * stage operations, so a whole pass reads as one line of words such as "context race checks
 * tracker hub". The fixture ties session, double, module, host and actor together, and the double
 * holds on to the table it displaced, through which two tests reach the product's own entries.
 * Whole frames go through the locked run, which may need several calls to finish; split frames are
 * begun, stepped and ended by separate calls that name one owner.
 */
#include "game/rider/frame/player_frame.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/game/rider/frame/journal_text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/step_session.h"

namespace {

// The frame's neighbours as a journal of "entry" or "entry:position" words, with scripted
// answers.
struct FrameDouble {
  StepSession* rig;
  std::vector<std::string> journal;
  int settings = 1;
  // When a noted word equals this one, the note returns fail_rc instead of 0. It has to carry the
  // position where the entry takes a rider: "play:1" fails the second rider's play and leaves the
  // first rider's alone.
  std::string fail_at;  // a journal word
  int fail_rc = 0;
  int driver_rc = 0;
  uint32_t driver_done = 1;
  int driver_waits = 0;
  int stop_pending = 0;  // driver stops that answer 16 before done
  int tracker_moves_tick = 0;
  uint32_t physics_done = 1;
  int physics_rc = 0;
  std::vector<const Rider*> scope_riders;
  int (*inside)(FrameDouble*) = nullptr;  // run from the race state step
  int inside_rc = -1;
  PlayerFrameStageOps ops = {};
  const PlayerFrameStageOps* before = nullptr;

  static FrameDouble* of(void* c) { return static_cast<FrameDouble*>(c); }
  // Writes the word down before it decides the result, so a failing entry still shows in the
  // journal. The position is the rider's index in the rig's list, not in the frame's capture: the
  // second rider added gives "publish:1". A rider the rig does not hold gives -1.
  int note(const char* entry, const Rider* r = nullptr) {
    std::string w = entry;
    if (r != nullptr) {
      int pos = -1;
      for (size_t i = 0; i < rig->riders.size(); ++i)
        if (rig->riders[i].get() == r) pos = (int)i;
      w += ":" + std::to_string(pos);
    }
    journal.push_back(w);
    return w == fail_at ? fail_rc : 0;
  }
  std::string text() const { return journal_text(journal); }

  explicit FrameDouble(StepSession* s) : rig(s) {
    // Starts from the unbuilt table, so an entry that is not replaced below keeps that table's
    // behaviour. The lambdas capture nothing, because they must convert to plain function
    // pointers; they reach the double through the context pointer set here.
    ops = *player_frame_stage_ops_unbuilt();
    ops.context = this;
    ops.step_context = [](void* c, RaceSession*, RiderStepContext* out) {
      *out = of(c)->rig->context_of_step();
      return of(c)->note("context");
    };
    ops.render_settings = [](void* c, const RiderStepContext*) -> const void* {
      // The double's own address serves as a settings pointer that is not null. The other entries
      // of the double ignore the settings they are handed, so nothing reads through it as real
      // settings.
      return of(c)->settings != 0 ? of(c) : nullptr;
    };
    ops.race_state_step = [](void* c, RaceSession*, const RiderStepContext*) {
      FrameDouble* d = of(c);
      // The nested call runs before "race" is noted, so any stage it managed to run would show up
      // ahead of that word.
      if (d->inside != nullptr) d->inside_rc = d->inside(d);
      return d->note("race");
    };
    ops.world_checks = [](void* c, RaceSession*, const RiderStepContext*) { return of(c)->note("checks"); };
    ops.position_publish = [](void* c, Rider* r) { return of(c)->note("publish", r); };
    ops.pose_reset = [](void* c, Rider* r) { return of(c)->note("reset", r); };
    ops.transform_update = [](void* c, Rider* r, const void*) { return of(c)->note("matrix", r); };
    ops.scope_driven = [](void* c, const Rider* r) {
      for (const Rider* s : of(c)->scope_riders)
        if (s == r) return 1;
      return 0;
    };
    ops.animation_play = [](void* c, Rider* r, const RiderStepContext*, const void*) { return of(c)->note("play", r); };
    ops.pose_apply = [](void* c, Rider* r, const RiderStepContext*, const void*) { return of(c)->note("apply", r); };
    ops.stage_driver = [](void* c, RaceSession*, uint32_t* done) {
      // The note's result is dropped, so fail_at cannot fail this entry; driver_done and driver_rc
      // alone decide the answer. The driver stop and the physics entry ignore it in the same way.
      of(c)->note("driver");
      *done = of(c)->driver_done;
      return of(c)->driver_rc;
    };
    ops.driver_waits = [](void* c, RaceSession*) { return of(c)->driver_waits; };
    ops.driver_stop = [](void* c, RaceSession*, StepResult* out) {
      *out = {};
      of(c)->note("driver_stop");
      // Each pending stop uses up one call: with stop_pending at 1 the first call answers busy
      // with done still 0, and the second reports done.
      if (of(c)->stop_pending > 0) {
        --of(c)->stop_pending;
        return (int)ZARN_EBUSY;
      }
      out->done = 1;
      return 0;
    };
    ops.attachment_refresh = [](void* c, Rider* r, const RiderStepContext*, uint32_t*) {
      return of(c)->note("attach", r);
    };
    ops.watchers_present = [](void*, RaceSession*) { return 1; };
    ops.tracker_step = [](void* c, RaceSession* s, const RiderStepContext*, int* done) {
      // Moves the session's tick while the frame is still under way, which the frame's completion
      // must notice.
      if (of(c)->tracker_moves_tick != 0) ++s->tick;
      *done = 1;
      return of(c)->note("tracker");
    };
    ops.tracker_stop = [](void* c, RaceSession*, StepResult* out) {
      *out = {};
      out->done = 1;
      return of(c)->note("tracker_stop");
    };
    ops.hub_step = [](void* c, RaceSession*) { return of(c)->note("hub"); };
    ops.hub_stop = [](void* c, RaceSession*, StepResult* out) {
      *out = {};
      out->done = 1;
      return of(c)->note("hub_stop");
    };
    ops.checks_sound_pending = [](void*, RaceSession*) { return 0; };
    ops.stage_words = [](void*, RaceSession*, PlayerFrameStageWords* out) { *out = {}; };
    ops.physics = [](void* c, RaceSession*, uint32_t* done) {
      of(c)->note("physics");
      *done = of(c)->physics_done;
      return of(c)->physics_rc;
    };
    // The table is installed by address, so the double must stay where it is while installed, and
    // a later change to ops takes effect without a new install. Doubles can nest, provided they
    // are destroyed in reverse order, since each puts back the table it found.
    before = player_frame_stage_ops_install(&ops);
  }
  ~FrameDouble() { player_frame_stage_ops_install(before); }
};

// The replay control's current tick.
struct ReplayTick {
  // Starts at 1, which counts as a replay that has a tick; a test sets it to 0 for a replay that
  // has none yet.
  uint32_t tick = 1;
  FrameOrderReplayOps ops = {};
  const FrameOrderReplayOps* before = nullptr;
  ReplayTick() {
    ops.context = this;
    ops.replay_current_tick = [](void* c, void*, uint32_t* out) {
      *out = static_cast<ReplayTick*>(c)->tick;
      return 0;
    };
    before = frame_order_replay_ops_install(&ops);
  }
  ~ReplayTick() { frame_order_replay_ops_install(before); }
};

// Declaration order matters here. The session comes first because the double takes its address and
// s and f are bound from it, and members are destroyed in reverse, so the double puts the stage
// table back while the session still exists.
struct Frame : ::testing::Test {
  StepSession rig;
  FrameDouble d{&rig};
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  HostContext host;
  NativeActor* actor = nullptr;
  RaceSession* s = rig.s;
  PlayerFrameState& f = rig.s->player_frame;
  // Its address is what the tests pass as the owner of a split frame or a simulation step. An
  // address inside the block, such as sim_block + 8, then serves as a different owner that is
  // still a valid pointer.
  alignas(8) uint8_t sim_block[64] = {};
  const void* owner = sim_block;

  // The frame finds its actor through the session's context, the module and the host, so all three
  // links must be in place before a frame can take the actor's lock. The tests that expect
  // missing-link errors cut this chain again.
  void SetUp() override {
    int err = 0;
    ASSERT_EQ(native_actor_create(&actor, &err), 1);
    host_context_init(&host, actor);
    module->host = &host;
    rig.context->module = module.get();
  }
  void TearDown() override {
    int err = 0;
    native_actor_destroy(&actor, &err);
  }
  uint32_t run() {
    // Preset to 9, so a call that returns without writing its result differs from both 0 and 1.
    uint32_t done = 9;
    last = player_frame_run_locked(s, &done);
    return done;
  }
  // Every entry must leave the guard as it found it, on success, wait and failure alike: the busy
  // flag down, no call record in the session, and nothing left on the actor's stack. A leftover in
  // any of them would outlast the call that made it.
  void expect_guard_clear() {
    EXPECT_EQ(s->split_frame_busy, 0u);
    EXPECT_EQ(s->frame_call, nullptr);
    EXPECT_EQ(actor->top, nullptr);
  }
  int last = -1;
};

// The driver is set to be waiting, so the outer call itself ends with busy at stage 3 and keeps no
// error. The nested call is refused by the guard before its first stage, which is why each word
// appears only once in the journal.
TEST_F(Frame, ANestedEntryGets16AndTouchesNothingAndTheGuardClearsAfterEveryReturn) {
  rig.add_human();
  d.driver_done = 0;
  d.driver_waits = 1;
  d.inside = [](FrameDouble* fd) {
    uint32_t done = 0;
    return player_frame_run_locked(fd->rig->s, &done);
  };
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EBUSY);
  EXPECT_EQ(d.inside_rc, ZARN_EBUSY);
  EXPECT_EQ(f.stage, 3u);
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(d.text(), "context race checks driver");
  expect_guard_clear();

  // The push's own error comes back unchanged: off the actor's owner thread it is refused.
  const uintptr_t real = actor->owner;
  actor->owner = real + 1;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EPERM);
  actor->owner = real;
  expect_guard_clear();

  // Cutting the chain at the host gives ENODATA and cutting it at the module gives EINVAL.
  // TearDown destroys the actor through the fixture's own pointer, so the links need not be put
  // back.
  module->host = nullptr;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_ENODATA);
  rig.context->module = nullptr;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EINVAL);
  EXPECT_EQ(player_frame_run_locked(s, nullptr), ZARN_EINVAL);
  expect_guard_clear();
}

// With an empty capture neither the driver nor the attachment stage is called. The session's tick
// starts at 40, and the finished frame moves it to 41.
TEST_F(Frame, WithNoRidersTheFrameGoesFromStageThreeStraightToTheTrackerAndAdvancesTheTickOnce) {
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(d.text(), "context race checks tracker hub");
  EXPECT_EQ(s->tick, 41u);
  EXPECT_EQ(f.active, 0u);
  expect_guard_clear();
}

// Each resumed call asks for the step context again but does not repeat the race state step or the
// checks. Four calls therefore give four "context driver" pairs after a single "race checks", and
// the tick goes from 40 to 41 only when the last one completes.
TEST_F(Frame, AWaitingDriverResumesAtStageThreeAndTheCompletedFrameCountsOneTick) {
  rig.add_human();
  rig.add_computer();
  d.driver_done = 0;
  d.driver_waits = 1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(last, ZARN_EBUSY);
  }
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(f.stage, 3u);
  EXPECT_EQ(s->tick, 40u);
  d.driver_done = 1;
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(d.text(),
            "context race checks driver context driver context driver context driver attach:0 attach:1 tracker hub");
  EXPECT_EQ(s->tick, 41u);
  EXPECT_EQ(s->split_steps, 0u);
}

// Both refusals come before any stage, so the journal stays empty, and neither is kept as an
// error: the same call can succeed once the other owner has gone. The second half sets the split
// frame's fields by hand instead of beginning one.
TEST_F(Frame, AWholeFrameWaitsWhileASplitFrameRunsOrASimulationStepOwnsTheSession) {
  rig.add_human();
  s->staging.owner = owner;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EBUSY);
  s->staging.owner = nullptr;
  f.active = 1;
  f.split = 1;
  f.stage = 3;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EBUSY);
  EXPECT_EQ(d.text(), "");
  EXPECT_EQ(f.error, 0);
}

// Here the driver returns busy as its result while driver_waits stays 0. Busy is passed over as a
// mere wait only when the driver also says it is waiting; otherwise it is a failure like any
// other, is kept in the frame and is printed with its stage.
TEST_F(Frame, ADriverSixteenThatDoesNotOnlyWaitIsKept) {
  rig.add_human();
  d.driver_rc = ZARN_EBUSY;
  StderrCapture err;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EBUSY);
  EXPECT_EQ(f.error, ZARN_EBUSY);
  EXPECT_NE(err.text().find("native player frame failed: error=16 stage=3 index=0 count=1"), std::string::npos);
}

// The tracker takes the tick from 40 to 41 during the frame. On completion the frame finds a tick
// it did not expect, so it stops at stage 7 with a kept error and does not advance the tick to 42.
TEST_F(Frame, ACompletionWhoseTickMovedFailsWith16KeptAndPrintedOnce) {
  d.tracker_moves_tick = 1;
  StderrCapture err;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EBUSY);
  EXPECT_EQ(f.error, ZARN_EBUSY);
  EXPECT_EQ(f.stage, 7u);
  EXPECT_EQ(s->tick, 41u);  // moved by the tracker, not by the frame
  // Later calls return the kept error without printing or running anything.
  size_t words = d.journal.size();
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EBUSY);
  EXPECT_EQ(d.journal.size(), words);
  std::string text = err.text();
  EXPECT_NE(text.find("native player frame failed: error=16 stage=7 index=0 count=0 phase=0 tick=41 state=0 "
                      "through=0 preframe=0/0"),
            std::string::npos);
  // The first and the last match are at the same place, so the message was printed once although
  // the frame was called twice.
  EXPECT_EQ(text.find("native player frame failed"), text.rfind("native player frame failed"));
}

// Each case gets its own session and its own double, installed over the fixture's and removed at
// the end of the pass. The refusal comes at stage 2, after the race state step and the checks, and
// the second call answers from the kept error, so the journal does not grow.
TEST_F(Frame, TheCaptureRefusesTooManyOrUnfitRidersAndKeepsTheFailure) {
  struct Case {
    const char* name;
    void (*setup)(StepSession&);
    int rc;
  };
  const Case cases[] = {
      {"seventh rider",
       [](StepSession& r) {
         // Two humans, three computer riders and three event riders make eight candidates, so the
         // capture meets a seventh.
         r.add_human();
         r.add_human();
         for (int i = 0; i < 3; ++i) r.add_computer();
         for (int i = 0; i < 3; ++i) {
           r.riders.push_back(rider_build(1));
           Rider* e = r.riders.back().get();
           e->links.race_session = r.s;
           r.s->event_riders[r.s->event_rider_count++] = e;
         }
         r.s->event_riders_placed = 1;
       },
       ZARN_ERANGE},
      {"three humans", [](StepSession& r) { r.s->human_count = 3; }, ZARN_ERANGE},
      {"inactive", [](StepSession& r) { r.add_human()->life.active = 0; }, ZARN_ENODATA},
      {"foreign", [](StepSession& r) { r.add_human()->links.race_session = nullptr; }, ZARN_ENODATA},
      {"loading", [](StepSession& r) { r.add_human()->lifecycle.load_error = ZARN_EIO; }, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepSession local;
    FrameDouble fd(&local);
    local.context->module = module.get();
    c.setup(local);
    uint32_t done = 0;
    EXPECT_EQ(player_frame_run_locked(local.s, &done), c.rc);
    EXPECT_EQ(local.s->player_frame.error, c.rc);
    EXPECT_EQ(local.s->player_frame.stage, 2u);
    EXPECT_EQ(player_frame_run_locked(local.s, &done), c.rc);
    EXPECT_EQ(fd.text(), "context race checks");
    // The "three humans" case raises the count without filling the slots, so the count is put back
    // to 0 before the local session is destroyed.
    local.s->human_count = 0;
  }
}

TEST_F(Frame, AReplayRiderJoinsTheFirstHumanOnlyOnceTheReplayHasATick) {
  ReplayTick replay;
  Rider* human = rig.add_human();
  rig.riders.push_back(rider_build(2));
  Rider* ghost = rig.riders.back().get();
  ghost->links.race_session = s;
  s->replay_rider = ghost;
  s->replay_rider_count = 1;
  s->context->replay_control = &replay;
  // Holding the driver in its wait leaves the frame at stage 3, where the captured riders can
  // still be looked at.
  d.driver_done = 0;
  d.driver_waits = 1;
  struct Case {
    uint32_t tick;
    std::vector<Rider*> riders;
    const char* published;
  };
  // At tick 0 only the human is captured, and the journal must show the replay rider, position 1,
  // being published. At tick 1 both are captured, the human first, and the human's own publish at
  // position 0 must appear.
  const Case cases[] = {{0, {human}, "publish:1"}, {1, {human, ghost}, "publish:0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    replay.tick = c.tick;
    // Without this reset the second case would resume the waiting frame at stage 3 and never
    // capture its riders anew.
    f = {};
    d.journal.clear();
    run();
    ASSERT_EQ(f.count, c.riders.size());
    for (size_t i = 0; i < c.riders.size(); ++i) EXPECT_EQ(f.riders[i], c.riders[i]);
    EXPECT_NE(d.text().find(c.published), std::string::npos);
  }
}

// With this flag the riders are posed one after another and neither the driver nor the attachment
// stage runs. The rider at position 1 is scope driven, so it gets its reset and matrix but no play
// or apply, while the riders before and after it get all four.
TEST_F(Frame, APoseOnlyFramePosesEveryRiderAndAScopeDrivenRiderStopsAfterItsMatrix) {
  rig.add_human();
  Rider* scoped = rig.add_computer();
  rig.add_computer();
  d.scope_riders = {scoped};
  module->flags = 1;
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(d.text(),
            "context race checks reset:0 matrix:0 play:0 apply:0 reset:1 matrix:1 reset:2 matrix:2 "
            "play:2 apply:2 tracker hub");
}

// The first rider is posed in full and the second fails in its play, so the frame stops with index
// 1 and phase 1. The same position appears in the printed line, where ENODATA reads as 120.
TEST_F(Frame, APoseFailureResumesNowhereAndIsKeptWithItsPosition) {
  rig.add_human();
  rig.add_computer();
  module->flags = 1;
  d.fail_at = "play:1";
  d.fail_rc = ZARN_ENODATA;
  StderrCapture err;
  run();
  EXPECT_EQ(last, ZARN_ENODATA);
  EXPECT_EQ(f.index, 1u);
  EXPECT_EQ(f.phase, 1u);
  EXPECT_NE(err.text().find("error=120 stage=3 index=1 count=2 phase=1"), std::string::npos);
}

TEST_F(Frame, QuiesceStopsTheFrameAndLeavesNoFrameNoCounterAndClearedSharedState) {
  rig.add_human();
  d.driver_done = 0;
  d.driver_waits = 1;
  run();
  ASSERT_EQ(f.stage, 3u);
  // The counter and one byte in each shared block are made nonzero, so that their clearing by the
  // finished stop can be seen.
  s->split_steps = 5;
  s->computer_block[3] = 1;
  s->control_block[7] = 1;
  // One pending driver stop splits the quiesce over two calls. In between the frame stands at
  // stage 8, and a run is answered busy without moving it, so a stop that has begun cannot be
  // undone by a normal tick.
  d.stop_pending = 1;
  StepResult out = {};
  EXPECT_EQ(player_frame_quiesce(s, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(f.stage, 8u);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(last, ZARN_EBUSY);
  EXPECT_EQ(f.stage, 8u);
  EXPECT_EQ(player_frame_quiesce(s, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.clean, 1u);
  EXPECT_EQ(f.active, 0u);
  EXPECT_EQ(f.stage, 0u);
  EXPECT_EQ(s->split_steps, 0u);
  EXPECT_EQ(s->computer_block[3], 0u);
  EXPECT_EQ(s->control_block[7], 0u);
  EXPECT_EQ(s->quiesce[0].active, 0u);
  // A frame runs again after the stop.
  d.driver_done = 1;
  EXPECT_EQ(run(), 1u);
}

TEST_F(Frame, QuiesceCarriesTheKeptErrorAndWaitsForAnEntryInProgress) {
  d.tracker_moves_tick = 1;
  run();
  ASSERT_EQ(f.error, ZARN_EBUSY);
  // A raised busy flag stands for an entry in progress. The stop must not even begin then, which
  // is why its own record stays inactive after the busy answer.
  s->split_frame_busy = 1;
  StepResult out = {};
  EXPECT_EQ(player_frame_quiesce(s, &out), ZARN_EBUSY);
  EXPECT_EQ(s->quiesce[0].active, 0u);
  s->split_frame_busy = 0;
  EXPECT_EQ(player_frame_quiesce(s, &out), 0);
  EXPECT_EQ(out.done, 1u);
  // The stop itself succeeds and returns 0; the frame's earlier failure travels in the result,
  // which is done but not clean. The frame's own copy is cleared by this, so a later frame does
  // not start out failed.
  EXPECT_EQ(out.error, ZARN_EBUSY);
  EXPECT_EQ(out.clean, 0u);
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(player_frame_quiesce(nullptr, &out), ZARN_EINVAL);
}

// ---- split frames ------------------------------------------------------------------------------

TEST_F(Frame, AStepOwnedBeginTakesTheRidersWithoutTheRaceStateStepOrTheChecks) {
  uint32_t done = 0;
  // With no rider to capture, the begin is refused and leaves neither an active frame nor a kept
  // error, so it can simply be tried again. It has already asked for the step context, which
  // accounts for the first of the two "context" words below.
  EXPECT_EQ(player_frame_step_begin(s, owner, &done), ZARN_ENOTSUP);
  EXPECT_EQ(f.active, 0u);
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(s->split_frame_active, 0u);
  rig.add_human();
  // The begin copies the session's counter into the frame: 4 here becomes a step_copy of 4.
  s->split_steps = 4;
  EXPECT_EQ(player_frame_step_begin(s, owner, &done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(f.stage, 3u);
  EXPECT_EQ(f.step_owned, 1u);
  EXPECT_EQ(f.rate, 90u);
  EXPECT_EQ(f.step_copy, 4u);
  EXPECT_EQ(s->split_frame_active, 1u);
  EXPECT_EQ(s->frame_owner, owner);
  EXPECT_EQ(d.text(), "context context");
  // A second begin, or one with the hold bit, is refused without a kept error.
  EXPECT_EQ(player_frame_step_begin(s, owner, &done), ZARN_EBUSY);
  f = {};
  module->flags = 1;
  EXPECT_EQ(player_frame_step_begin(s, owner, &done), ZARN_ENOTSUP);
  EXPECT_EQ(f.active, 0u);
}

TEST_F(Frame, AStepOwnedFrameStepsItsPhysicsAndEndsOnlyWhenNothingIsStaged) {
  rig.add_human();
  uint32_t done = 0;
  ASSERT_EQ(player_frame_step_begin(s, owner, &done), 0);
  // Another owner's address is answered busy and runs nothing. The real owner's step then takes
  // both the session's counter and the frame's copy from 0 to 1.
  EXPECT_EQ(player_frame_step_physics(s, sim_block + 1, &done), ZARN_EBUSY);
  EXPECT_EQ(player_frame_step_physics(s, owner, &done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(s->split_steps, 1u);
  EXPECT_EQ(f.step_copy, 1u);
  // While a staged step is still claimed, the end is refused and the frame stays open; once the
  // claim is dropped, the same call completes.
  s->staging.claimed = 1;
  EXPECT_EQ(player_frame_step_end(s, owner, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f.active, 1u);
  s->staging.claimed = 0;
  EXPECT_EQ(player_frame_step_end(s, owner, &done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(f.active, 0u);
  EXPECT_EQ(s->split_frame_active, 0u);
  // The counter outlives the step-owned frame.
  EXPECT_EQ(s->split_steps, 1u);
  // No frame is open here, yet the null pointer gives EINVAL and not ENOTSUP, so the argument is
  // checked before the frame's state.
  EXPECT_EQ(player_frame_step_admit(s, owner, nullptr), ZARN_EINVAL);
  int32_t ready = 0;
  EXPECT_EQ(player_frame_step_admit(s, owner, &ready), ZARN_ENOTSUP);
}

TEST_F(Frame, AnExhaustedStepCounterGives132UnkeptAtEitherKindOfFrame) {
  rig.add_human();
  // One more step would wrap the counter to 0. The call is refused before the physics entry runs,
  // so the journal has no "physics", and since nothing is kept the frame can still be ended and
  // another begun.
  s->split_steps = UINT64_MAX;
  uint32_t done = 0;
  ASSERT_EQ(player_frame_step_begin(s, owner, &done), 0);
  EXPECT_EQ(player_frame_step_physics(s, owner, &done), ZARN_EOVERFLOW);
  ASSERT_EQ(player_frame_step_end(s, owner, &done), 0);
  ASSERT_EQ(player_frame_tick_begin(s, owner, &done), 0);
  EXPECT_EQ(player_frame_tick_physics(s, owner, 90, &done), ZARN_EOVERFLOW);
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(d.text().find("physics"), std::string::npos);
}

TEST_F(Frame, ATickBegunFrameRunsOneSixtyHertzStepAtMostAndEndsThroughThePostStages) {
  rig.add_human();
  uint32_t done = 0;
  ASSERT_EQ(player_frame_tick_begin(s, owner, &done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(f.stage, 3u);
  EXPECT_EQ(f.split, 1u);
  EXPECT_EQ(f.step_owned, 0u);
  // No physics step yet: the end has nothing to pose.
  EXPECT_EQ(player_frame_tick_end(s, owner, &done), ZARN_ENOTSUP);
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(player_frame_tick_physics(s, owner, 75, &done), ZARN_ENOTSUP);
  EXPECT_EQ(player_frame_tick_physics(s, owner, 60, &done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(f.rate, 60u);
  EXPECT_EQ(player_frame_tick_physics(s, owner, 60, &done), ZARN_ENOTSUP);
  EXPECT_EQ(player_frame_tick_end(s, owner, &done), 0);
  EXPECT_EQ(done, 1u);
  // The begin gives "context race checks", the step gives "physics" alone, and the end gives the
  // rest, asking for the context once before the driver and again before the attachments.
  EXPECT_EQ(d.text(), "context race checks physics context driver context attach:0 tracker hub");
  EXPECT_EQ(s->tick, 41u);
  EXPECT_EQ(f.active, 0u);
  EXPECT_EQ(s->split_frame_active, 0u);
}

// The step-owned begin refuses the same flag without keeping an error; a tick-begun frame keeps
// it.
TEST_F(Frame, ATickBegunFrameWithTheHoldBitIsKept) {
  rig.add_human();
  module->flags = 1;
  uint32_t done = 0;
  EXPECT_EQ(player_frame_tick_begin(s, owner, &done), ZARN_ENOTSUP);
  EXPECT_EQ(f.error, ZARN_ENOTSUP);
}

TEST_F(Frame, TheStepHandOverAnswersStaleForAnotherOwnerAndReleasesOnlyOutsideAFrame) {
  s->staging.owner = owner;
  // The hand-over is tied to the session's serial and epoch as well as to the owner. Below, an
  // epoch one off makes even the right owner stale.
  s->staging.session_id = s->session_serial;
  s->staging.session_generation = s->epoch;
  EXPECT_EQ(player_frame_step_ready(s, sim_block + 8), ZARN_NOT_NOW);
  EXPECT_EQ(player_frame_step_ready(s, owner), ZARN_EBUSY);  // the clock is not paused
  s->staging.clock.started = 1;
  s->staging.clock.paused = 1;
  EXPECT_EQ(player_frame_step_ready(s, owner), 0);
  s->staging.session_generation = s->epoch + 1;
  EXPECT_EQ(player_frame_step_ready(s, owner), ZARN_NOT_NOW);
  s->staging.session_generation = s->epoch;
  // With owner, session and clock all in order, the step's own first error is returned as it is.
  s->staging.first_error = ZARN_EIO;
  EXPECT_EQ(player_frame_step_ready(s, owner), ZARN_EIO);
  s->staging = {};
  f.active = 1;
  StepResult out = {};
  EXPECT_EQ(player_frame_schedule_release(s, owner, &out), ZARN_EBUSY);
  f.active = 0;
  EXPECT_EQ(player_frame_schedule_release(s, owner, &out), 0);
  EXPECT_EQ(out.done, 1u);
  expect_guard_clear();
}

TEST_F(Frame, TheSimulationEntriesDriveTheStepOwnedFrame) {
  SimRiderOps sim = {};
  player_frame_sim_fill(&sim);
  rig.add_human();
  int32_t ready = 0;
  ASSERT_EQ(sim.split_open(nullptr, s, sim_block, &ready), 0);
  EXPECT_EQ(ready, 1);
  // The frame is open, but no call into it is executing. The lock belongs to an entry and not to
  // the frame's whole life, so it is not held between calls.
  EXPECT_EQ(sim.frame_lock_held(nullptr, s), ZARN_EBUSY);  // no entry is executing
  ASSERT_EQ(sim.physics(nullptr, s, sim_block, 0, &ready), 0);
  EXPECT_EQ(ready, 1);
  int32_t player = -1, physics = -1;
  EXPECT_EQ(sim.frame_errors(nullptr, s, &player, &physics), 0);
  EXPECT_EQ(player, 0);
  EXPECT_EQ(physics, 0);
  ASSERT_EQ(sim.split_close(nullptr, s, sim_block, &ready), 0);
  EXPECT_EQ(ready, 1);
  SimRiderInfo info = {};
  ASSERT_EQ(sim.rider_info(nullptr, rig.riders[0].get(), &info), 0);
  EXPECT_EQ(info.valid, 1u);
  EXPECT_EQ(info.computer, 0u);
}

// The step clock's start checks the frame lock: from the start it runs only through the
// frame's admission entry, which holds that lock while it calls the clock.
TEST_F(Frame, TheStartsAdmissionRunsTheStepClockUnderTheFramesLock) {
  SimNeighbours n = *sim_neighbours_unbuilt();
  SimRiderOps riders = *n.riders;
  player_frame_sim_fill(&riders);
  // The lambda below cannot capture, so the count is static. It is set to 0 apart from its
  // definition because a static keeps its value if the test runs again in the same process.
  static int collected;
  collected = 0;
  riders.collect_riders = [](void*, RaceSession*, Rider**, uint32_t* count) {
    ++collected;
    *count = 0;
    // This error stops the clock's start right after the riders are asked for. Seeing EIO and not
    // busy shows that the start got past the lock check.
    return (int)ZARN_EIO;
  };
  n.riders = &riders;
  rig.context->sim_ops = &n;
  rig.add_human();
  int32_t ready = 0;
  ASSERT_EQ(riders.split_open(nullptr, s, sim_block, &ready), 0);
  ASSERT_EQ(ready, 1);
  int32_t started = 9;
  EXPECT_EQ(sim_step_clock_start(s, sim_block, &started), ZARN_EBUSY);  // outside every frame entry
  EXPECT_EQ(collected, 0);
  started = 9;
  EXPECT_EQ(riders.split_admit(nullptr, s, sim_block, &started), ZARN_EIO);  // past the lock
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(started, 0);
  expect_guard_clear();
  EXPECT_EQ(riders.split_admit(nullptr, s, sim_block + 8, &started), ZARN_ENOTSUP);  // another owner
  ASSERT_EQ(riders.split_close(nullptr, s, sim_block, &ready), 0);
  EXPECT_EQ(riders.split_admit(nullptr, s, sim_block, &started), ZARN_ENOTSUP);  // no step-owned frame
  EXPECT_EQ(collected, 1);
  // The neighbour table lives on this test's stack, while the rig's context outlives the test
  // body.
  rig.context->sim_ops = nullptr;
}

// The product's pose-pass and capture entries over the rider body: the position published
// into its tracker record, the world matrix rebuilt from a renormalised orientation, and the
// pose applied to the model the pose timeline publishes.
TEST_F(Frame, TheProductsBodyEntriesPublishRebuildAndApplyOverTheControlRecord) {
  // The table the double displaced is the product's own, so these calls skip the journal
  // altogether.
  const PlayerFrameStageOps* product = d.before;
  Rider* r = rig.add_human();
  RenderSettings& settings = *static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  // These are the constants of one Newton step for a reciprocal square root, half * e * (three - x
  // * e * e). For the orientation of length 2 below, x is 4 and e about 0.5, which gives 0.5 * 0.5
  // * (3 - 1) = 0.5 and scales the 2 to 1. With the halves at 1 and a unit orientation, the step
  // gives 1 * 1 * (3 - 1) = 2.
  for (int i = 0; i < 4; ++i) {
    settings.rider.rsqrt_three[i] = 3.0f;
    settings.rider.rsqrt_half[i] = 0.5f;
  }
  RiderStepContext step = rig.context_of_step();
  EXPECT_EQ(product->position_publish(product->context, r), ZARN_ENODATA);  // no control record
  EXPECT_EQ(product->transform_update(product->context, r, &settings), ZARN_ENODATA);
  EXPECT_EQ(product->pose_apply(product->context, r, &step, &settings), ZARN_ENODATA);
  RiderBody body = {};
  RiderControl control = {};
  control.rider = r;
  control.body = &body;
  r->attached.control = &control;

  PositionRecord tracked = {};
  body.position[0] = 12.0f;
  body.position[3] = 1.0f;
  EXPECT_EQ(product->position_publish(product->context, r), 0);  // no tracker entry: nothing
  body.tracker_entry = &tracked;
  EXPECT_EQ(product->position_publish(product->context, r), 0);
  EXPECT_EQ(tracked.position[0], 12.0f);
  EXPECT_EQ(tracked.fresh, 1u);
  body.tracker_entry = nullptr;

  body.orientation[3] = 2.0f;
  // A refused rebuild must leave the orientation as it was, still at length 2, for the valid call
  // that follows.
  EXPECT_EQ(product->transform_update(product->context, r, nullptr), ZARN_ENODATA);  // no settings
  EXPECT_EQ(body.orientation[3], 2.0f);
  ASSERT_EQ(product->transform_update(product->context, r, &settings), 0);
  EXPECT_NEAR(body.orientation[3], 1.0f, 1e-3);
  // The rebuild takes the settings' constants, not fixed ones: with the halves doubled the
  // one refinement step lands on twice the unit length.
  for (float& h : settings.rider.rsqrt_half) h = 1.0f;
  body.orientation[3] = 1.0f;
  ASSERT_EQ(product->transform_update(product->context, r, &settings), 0);
  EXPECT_NEAR(body.orientation[3], 2.0f, 1e-3);

  EXPECT_EQ(product->pose_apply(product->context, r, &step, &settings), ZARN_ENODATA);  // no timeline
  ModelInstance instance = {};
  PoseTimeline timeline = {};
  r->visuals.pose_timeline = &timeline;
  EXPECT_EQ(product->pose_apply(product->context, r, &step, &settings), ZARN_ENODATA);  // no instance
  timeline.instance = &instance;
  EXPECT_EQ(product->pose_apply(product->context, r, &step, &settings), ZARN_EINVAL);  // the body's own check
  // The timeline, the control record and the body are locals of this test, so the rider, which the
  // rig owns, must let go of them before they disappear.
  r->visuals.pose_timeline = nullptr;
  r->attached.control = nullptr;
  free(&settings);
}

// The frame's render settings are those bound to the gameplay's course world.
TEST_F(Frame, TheProductsRenderSettingsAreTheCourseWorlds) {
  const PlayerFrameStageOps* product = d.before;
  RiderStepContext step = rig.context_of_step();
  GameplayContext* g = step.context;
  ASSERT_NE(g, nullptr);
  // The gameplay context belongs to the rig, so its world is put back before the holder is freed.
  // The step context is a local copy, and clearing its context pointer does not touch the rig.
  WorldHolder* saved = g->course_slots.world;
  WorldHolder* holder = static_cast<WorldHolder*>(calloc(1, sizeof(WorldHolder)));
  RenderSettings* settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  g->course_slots.world = nullptr;
  EXPECT_EQ(product->render_settings(product->context, &step), nullptr) << "no world holder";
  g->course_slots.world = holder;
  EXPECT_EQ(product->render_settings(product->context, &step), nullptr) << "no settings bound";
  holder->render_settings = settings;
  EXPECT_EQ(product->render_settings(product->context, &step), settings);
  EXPECT_EQ(product->render_settings(product->context, nullptr), nullptr);
  step.context = nullptr;
  EXPECT_EQ(product->render_settings(product->context, &step), nullptr) << "no gameplay";
  g->course_slots.world = saved;
  free(settings);
  free(holder);
}

TEST_F(Frame, APublishedPoseIsCurrentOnlyWhileItCarriesTheSessionsStep) {
  Rider* r = rig.add_human();
  ModelInstance instance = {};
  alignas(16) uint8_t pose[64] = {};
  instance.current = reinterpret_cast<PoseBuffer*>(pose);
  PoseTimeline model = {};
  model.instance = &instance;
  model.generation = 3;
  // Stamps the timeline as the session's present step at rate 90. The entry takes its generation
  // from the model, so after the case that raises the model's generation from 3 to 4 the next
  // stamp matches again.
  auto current = [&] {
    model.stamped = 1;
    model.stamp_token = s->physics.step_token;
    model.stamp_count = s->physics.step_count;
    model.stamp_step = s->physics.step_number;
    model.entries[POSE_CURRENT].identity.rate = 90;
    model.entries[POSE_CURRENT].pose = instance.current;
    model.entries[POSE_CURRENT].generation = model.generation;
  };
  struct Case {
    const char* name;
    void (*spoil)(RaceSession*, PoseTimeline*);
    int rc;
  };
  // Each case spoils one thing in a valid stamp. The two answers differ in kind: ENODATA means
  // there is no step or no pose to compare, NOT_NOW means a pose exists but belongs to another
  // step, rate or generation.
  const Case cases[] = {
      {"current", [](RaceSession*, PoseTimeline*) {}, 0},
      {"no physics step", [](RaceSession* rs, PoseTimeline*) { rs->physics.step_number = 0; }, ZARN_ENODATA},
      {"no published pose", [](RaceSession*, PoseTimeline* m) { m->instance->current = nullptr; }, ZARN_ENODATA},
      {"another simulation", [](RaceSession* rs, PoseTimeline*) { ++rs->physics.step_count; }, ZARN_NOT_NOW},
      {"a later step", [](RaceSession* rs, PoseTimeline*) { ++rs->physics.step_number; }, ZARN_NOT_NOW},
      {"stamped at 60", [](RaceSession*, PoseTimeline* m) { m->entries[POSE_CURRENT].identity.rate = 60; }, ZARN_NOT_NOW},
      {"older generation", [](RaceSession*, PoseTimeline* m) { ++m->generation; }, ZARN_NOT_NOW},
      {"never stamped", [](RaceSession*, PoseTimeline* m) { m->stamped = 0; }, ZARN_NOT_NOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A whole session is used only as a holder for a copy of the physics fields, which two of the
    // cases increment and one sets to 0; they are restored at the end of each pass.
    RaceSession saved_physics = {};
    saved_physics.physics = s->physics;
    instance.current = reinterpret_cast<PoseBuffer*>(pose);
    current();
    c.spoil(s, &model);
    EXPECT_EQ(rider_pose_current_check(s, r, &model), c.rc);
    s->physics = saved_physics.physics;
  }
  EXPECT_EQ(rider_pose_current_check(s, r, nullptr), ZARN_ENODATA);
  // The frame's test takes the captured riders in order: one without a timeline answers.
  f.count = 1;
  f.riders[0] = r;
  EXPECT_EQ(player_frame_poses_current(s), ZARN_ENODATA);
  r->visuals.pose_timeline = &model;
  current();
  EXPECT_EQ(player_frame_poses_current(s), 0);
  r->visuals.pose_timeline = nullptr;
}

TEST_F(Frame, AFrameBelongsToAReplayRejoinWhileAStepOwnsTheSessionOrTheGameplayRejoins) {
  EXPECT_EQ(player_frame_rejoin_owner(s, owner), 0);
  // A step that owns the session is enough by itself. Without one, all of these must hold: the
  // owner is the gameplay's own simulation, the context's current value is 13, and the rejoin
  // reports mode 6. The assertions below change them one at a time.
  s->staging.owner = owner;
  EXPECT_EQ(player_frame_rejoin_owner(s, owner), 1);
  s->staging.owner = nullptr;
  struct Rejoin {
    const void* record;
    uint32_t mode;
  } rejoin = {s->physics.step_token, 6};
  // The installed table now hands the local record to every entry as its context, so only the
  // rejoin entry may be called until the double's own pointer is put back at the end.
  d.ops.context = &rejoin;
  d.ops.replay_rejoin = [](void* c, RaceSession*, const void** record, uint32_t* mode) {
    *record = static_cast<Rejoin*>(c)->record;
    *mode = static_cast<Rejoin*>(c)->mode;
    return 0;
  };
  const void* own = &rig.context->sim;
  rig.context->current = 13;
  EXPECT_EQ(player_frame_rejoin_owner(s, own), 1);
  EXPECT_EQ(player_frame_rejoin_owner(s, owner), 0);  // not the gameplay's own step
  rejoin.mode = 5;
  EXPECT_EQ(player_frame_rejoin_owner(s, own), 0);
  rejoin.mode = 6;
  rig.context->current = 3;
  EXPECT_EQ(player_frame_rejoin_owner(s, own), 0);
  d.ops.context = &d;
}

TEST_F(Frame, TheTickHalfBeginsAFrameAndWaitsForAStepBeforeItEnds) {
  SimRiderOps sim = {};
  player_frame_sim_fill(&sim);
  rig.add_human();
  int32_t done = 9;
  ASSERT_EQ(sim.tick_half(nullptr, s, sim_block, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(f.stage, 3u);
  EXPECT_EQ(s->frame_owner, owner);
  // Until a physics step ran there is nothing to end, and no kept error.
  ASSERT_EQ(sim.tick_half(nullptr, s, sim_block, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(f.error, 0);
  // Raising the frame's copy by hand makes it look as if a physics step had run, so the next half
  // ends the frame. The journal accordingly has no "physics", and the second call above added no
  // word to it.
  ++f.step_copy;
  ASSERT_EQ(sim.tick_half(nullptr, s, sim_block, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->tick, 41u);
  EXPECT_EQ(d.text(), "context race checks context driver context attach:0 tracker hub");
}

TEST_F(Frame, TheGameTickEntriesReadTheFrame) {
  GameplayNeighbourOps g = {};
  player_frame_gameplay_fill(&g);
  rig.add_human();
  d.driver_done = 0;
  d.driver_waits = 1;
  int32_t done = 9;
  EXPECT_EQ(g.player_frame_run_locked(nullptr, rig.context.get(), &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  uint32_t stage = 0, index = 9;
  EXPECT_EQ(g.player_frame_position(nullptr, rig.context.get(), &stage, &index), 0);
  EXPECT_EQ(stage, 3u);
  EXPECT_EQ(index, 0u);
  // The answer is 1 only for a split frame without a kept error: the whole frame gives 0, setting
  // split gives 1, and an error on top gives 0 again.
  EXPECT_EQ(g.player_frame_split_ok(nullptr, rig.context.get()), 0);  // a whole frame
  f.split = 1;
  EXPECT_EQ(g.player_frame_split_ok(nullptr, rig.context.get()), 1);
  f.error = ZARN_EIO;
  EXPECT_EQ(g.player_frame_split_ok(nullptr, rig.context.get()), 0);
  // A session that is not initialised is refused as an invalid argument, ahead of the kept error
  // set just above.
  s->initialised = 0;
  EXPECT_EQ(g.player_frame_run_locked(nullptr, rig.context.get(), &done), ZARN_EINVAL);
  s->initialised = 1;
}

}  // namespace
