// The replay control's entries in the product: the frame order's mode read, the session's
// snapshot release and the scripts' active and ready questions, through the installed
// tables over a control attached to a gameplay.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/course_phase_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/roster/replay_rider.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_control.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_snapshot.h"

namespace {

struct Attached {
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module{new GameModule()};
  ScriptOwnerBinding owner{};
  std::unique_ptr<ScriptInstance> instance{new ScriptInstance()};
  int rider = 0, files = 0;
  ReplayInputSource* source = nullptr;
  Attached() {
    EXPECT_EQ(product_assembly_install(), 0);
    g->initialised = 1;
    g->session_link = &g->session;
    g->session.context = g.get();
    module->gameplay_context = g.get();
    owner.game_module = module.get();
    instance->owner = &owner;
    EXPECT_EQ(replay_source_create(nullptr, 4, 0, &source), 0);
    EXPECT_EQ(replay_control_attach(g.get(), &g->session, reinterpret_cast<Rider*>(&rider), &files, 4, source), 0);
  }
  ReplayControl* c() { return static_cast<ReplayControl*>(g->replay_control); }
  ~Attached() {
    c()->op = {};
    StepResult r;
    EXPECT_EQ(replay_control_destroy(g.get(), &r), 0);
  }
};

TEST(ProductReplayControl, FrameOrderReadsTheMode) {
  Attached a;
  const FrameOrderReplayOps* ops = frame_order_replay_ops();
  uint32_t tick = 9;
  ASSERT_EQ(ops->replay_current_tick(ops->context, a.c(), &tick), 0);
  EXPECT_EQ(tick, 0u);
  a.c()->mode = REPLAY_MODE_DEMO;
  ASSERT_EQ(ops->replay_current_tick(ops->context, a.c(), &tick), 0);
  EXPECT_EQ(tick, 1u);
  a.c()->mode = 0;
  EXPECT_EQ(ops->replay_current_tick(ops->context, nullptr, &tick), ZARN_EINVAL);
}

TEST(ProductReplayControl, SessionReleasesTheSnapshot) {
  Attached a;
  a.c()->snapshot_taken = 1;
  const RaceSessionOps* ops = &product_state()->race_ops;
  ops->replay_snapshot_release(ops->context, &a.g->session);
  EXPECT_EQ(a.c()->snapshot_taken, 0);
  RaceSession bare{};
  ops->replay_snapshot_release(ops->context, &bare);  // no gameplay: nothing to release
}

TEST(ProductReplayControl, ScriptsAskActiveAndReady) {
  Attached a;
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  const ScriptChallengeGameOps* c = script_challenge_game();
  int active = 9;
  ASSERT_EQ(n->replay_control_active(n->context, a.instance.get(), &active), 0);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(c->replay_ready(c->context, a.instance.get()), ZARN_EBUSY);
  a.c()->op.type = 3;
  ASSERT_EQ(n->replay_control_active(n->context, a.instance.get(), &active), 0);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(c->replay_ready(c->context, a.instance.get()), ZARN_EBUSY);  // not waiting yet
  a.c()->op.waiting = 1;
  EXPECT_EQ(c->replay_ready(c->context, a.instance.get()), 0);
  a.c()->op.first_error = ZARN_EIO;
  EXPECT_EQ(c->replay_ready(c->context, a.instance.get()), ZARN_EBUSY);
  a.instance->owner = nullptr;
  ASSERT_EQ(n->replay_control_active(n->context, a.instance.get(), &active), 0);
  EXPECT_EQ(active, 0);
}

// The race flow and the course phase close the control (its demo set is gone), a course
// without one closes at once, and the script stop's poll is done with nothing running.
TEST(ProductReplayControl, FlowClosesAndScriptsPoll) {
  Attached a;
  ASSERT_EQ(replay_control_select_demos(a.g.get(), "set"), ZARN_ENOTSUP);
  ASSERT_NE(a.c()->demo, nullptr);
  const RaceFlowOps* flow = &product_state()->race_flow;
  ASSERT_EQ(flow->replay_control_close(flow->context, a.g.get()), 0);
  EXPECT_EQ(a.c()->demo, nullptr);
  EXPECT_EQ(a.c()->setup_state, 0u);
  const CoursePhaseNeighbours* phase = course_phase_neighbours();
  ASSERT_EQ(phase->replay_control_close(phase->context, a.g.get()), 0);
  a.c()->op.type = 2;  // an operation runs: the close waits
  EXPECT_EQ(flow->replay_control_close(flow->context, a.g.get()), ZARN_EBUSY);
  a.c()->op = {};
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  EXPECT_EQ(n->replay_control_poll(n->context, a.instance.get()), 0);
  std::unique_ptr<GameplayContext> bare(new GameplayContext());
  EXPECT_EQ(flow->replay_control_close(flow->context, bare.get()), 0);
}

// With no operation running the control is not busy for the rider removal or the script
// snapshot; the busy rule itself is the control's test.
TEST(ProductReplayControl, NotBusyWithoutAnOperation) {
  Attached a;
  const ReplayRiderOps* rider = replay_rider_ops_install(nullptr);
  replay_rider_ops_install(rider);
  int32_t busy = 9;
  ASSERT_EQ(rider->control_is_busy(rider->context, a.c(), &busy), 0);
  EXPECT_EQ(busy, 0);
  ASSERT_EQ(rider->control_is_busy(rider->context, nullptr, &busy), 0);
  EXPECT_EQ(busy, 0);
  const ScriptSnapshotOps* snap = script_snapshot_ops();
  int b = 9;
  ASSERT_EQ(snap->replay_busy(snap->context, a.instance.get(), &b), 0);
  EXPECT_EQ(b, 0);
}

}  // namespace
