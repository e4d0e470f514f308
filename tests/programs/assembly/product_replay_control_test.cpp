// The replay control's entries in the product: the frame order's mode read, the session's
// snapshot release and the scripts' active and ready questions, through the installed
// tables over a control attached to a gameplay.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/course_phase_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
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
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/course_reset.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/sim_neighbours.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "script/course/course_script_control.h"
#include "tests/support/big_builder.h"
#include "tests/support/file_service_rig.h"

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
  // No game data in this rig: the set-up stops at the course step.
  ASSERT_EQ(replay_control_select_demos(a.g.get(), "set"), ZARN_ENODATA);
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

// The gameplay module's stop and close begin with the control's close: a module whose load
// stopped before it made a control closes at once (its close otherwise never finished), an
// operation still running holds the close, and the close frees the control's demo set.
TEST(ProductReplayControl, TheGameplayStopClosesTheControlFirst) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  std::unique_ptr<GameplayModule> m(new GameplayModule());
  StepResult out = {};
  ASSERT_EQ(n->stop_op(n->context, m.get(), GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);

  GameplayContext* g = &m->context;
  g->initialised = 1;
  g->session_link = &g->session;
  g->session.context = g;
  int rider = 0, files = 0;
  ReplayInputSource* source = nullptr;
  ASSERT_EQ(replay_source_create(nullptr, 4, 0, &source), 0);
  ASSERT_EQ(replay_control_attach(g, &g->session, reinterpret_cast<Rider*>(&rider), &files, 4, source), 0);
  auto* c = static_cast<ReplayControl*>(g->replay_control);
  ASSERT_EQ(replay_control_select_demos(g, "set"), ZARN_ENODATA);  // no game data: a demo record only
  ASSERT_NE(c->demo, nullptr);
  c->op.type = 2;
  out = StepResult{};
  EXPECT_EQ(n->stop_op(n->context, m.get(), GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  EXPECT_NE(c->demo, nullptr);
  c->op = {};
  ASSERT_EQ(n->stop_op(n->context, m.get(), GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(c->demo, nullptr);
  // The other actions still reach the tables below.
  out = StepResult{};
  EXPECT_EQ(n->stop_op(n->context, m.get(), GAMEPLAY_STOP_LOAD_CLOSE, &out), 0);
  StepResult r;
  EXPECT_EQ(replay_control_destroy(g, &r), 0);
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

// The players load's state 8 makes the control over the session's first rider, whose port
// binding it borrows from the module's input map set; the replay rider's track is the
// control's source, shared, read by the simulation staging and the roster and released;
// the players reset's retire gives the binding back.
namespace {
int g_borrows = 0;
const InputMapBridgeOps kCountingBridge = {
    nullptr, nullptr, [](EngineBridge*) { return ++g_borrows, 0; }, [](EngineBridge*) { return --g_borrows, 0; }};
}  // namespace

TEST(ProductReplayControl, ThePlayersLoadOpensTheControlAndTheReplayRiderReadsItsTrack) {
  ASSERT_EQ(product_assembly_install(), 0);
  FileServiceRig files(file_service_one_file());
  ASSERT_NE(files.service, nullptr);
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<InputMapSet> set{new InputMapSet()};
  int bridge = 0;
  set->bound = 1;
  set->bridge = reinterpret_cast<EngineBridge*>(&bridge);
  set->ops = &kCountingBridge;
  for (uint32_t i = 0; i < INPUT_MAP_SET_PORTS; i++) set->table[i] = &set->bindings[i];
  Rider* first = static_cast<Rider*>(calloc(1, sizeof(Rider)));
  Rider* replay = static_cast<Rider*>(calloc(1, sizeof(Rider)));
  first->select.port_binding = &set->bindings[3];  // the last port
  g->initialised = 1;
  g->module = module.get();
  g->session_link = &g->session;
  g->session.context = g.get();
  g->session.rider_count = 1;
  g->session.riders[0] = first;
  module->input_maps = set.get();
  PlayersLoad players = {};
  players.context = g.get();
  players.file_service = files.service;
  const CourseOps* course = course_ops();
  int32_t done = 0;
  g_borrows = 0;
  ASSERT_EQ(course->replay_control_open(course->context, &players, &done), 0);
  EXPECT_EQ(done, 1);
  ASSERT_NE(g->replay_control, nullptr);
  auto* c = static_cast<ReplayControl*>(g->replay_control);
  EXPECT_EQ(c->bound_rider, first);
  EXPECT_EQ(c->demo_archive, nullptr);  // no archive holds the demos
  EXPECT_EQ(g_borrows, 1);
  EXPECT_EQ(course->replay_control_open(course->context, &players, &done), ZARN_EBUSY);

  // The replay rider's add shares the track; the staging reads the deadline's record.
  const ReplayRiderOps* rider_ops = replay_rider_ops_install(nullptr);
  replay_rider_ops_install(rider_ops);
  void* track[2] = {};
  ASSERT_EQ(rider_ops->track_share(rider_ops->context, c, &track[0], &track[1]), 0);
  ASSERT_EQ(track[0], c->source);
  EXPECT_EQ(track[1], track[0]);
  EXPECT_EQ(c->source->references, 2u);
  replay->driving.input.replay_track = track[0];
  const RiderRosterOps* roster = rider_roster_ops();
  EXPECT_EQ(roster->replay_input_take(roster->context, replay), 0);  // a record is ready
  c->source->live->count = 1;
  c->source->live->entries[0].value = 0.5f;
  const SimRiderOps* sim = product_sim_neighbours()->riders;
  InputPortFrame frame = {};
  uint64_t index = 0;
  ASSERT_EQ(sim->rider_replay_input_read(sim->context, replay, 7, &frame, &index), 0);
  EXPECT_EQ(frame.entries[0].value, 0.5f);
  EXPECT_EQ(index, c->source->sequence);
  EXPECT_EQ(c->source->consumed, c->source->sequence);
  EXPECT_EQ(roster->replay_input_take(roster->context, replay), ZARN_EBUSY);  // nothing new
  InputPortFrame copy = {};
  void* record = nullptr;
  void* buffer = &copy;
  uint32_t count = 0;
  ASSERT_EQ(roster->replay_track_read_input(roster->context, track[0], &record, &buffer, &count), 0);
  EXPECT_EQ(record, &copy);
  EXPECT_EQ(count, 1u);
  // The two outputs hold one reference: the rider's release gives it back.
  ASSERT_EQ(roster->replay_track_destroy(roster->context, replay), 0);
  EXPECT_EQ(c->source->references, 1u);
  void* again[2] = {};
  EXPECT_EQ(rider_ops->track_share(rider_ops->context, c, &track[0], &again[1]), ZARN_EINVAL);  // in use
  ASSERT_EQ(rider_ops->track_share(rider_ops->context, c, &again[0], &again[1]), 0);
  ASSERT_EQ(rider_ops->track_destroy(rider_ops->context, again[0]), 0);
  EXPECT_EQ(c->source->references, 1u);

  // The game tick's demo input, the course reset's rewind and the course script's demo set.
  const GameplayNeighbourOps* play = &product_state()->gameplay_ops;
  int32_t took = 9;
  ASSERT_EQ(play->replay_course_input(play->context, g.get(), &took), 0);
  EXPECT_EQ(took, 0);
  const CourseResetOps* reset = &product_state()->course_reset;
  int owner = 0;
  int32_t owned = 9;
  StepResult r = {};
  ASSERT_EQ(reset->replay_rewind(reset->context, g.get(), &owner, &owned, &r), 0);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(reset->replay_rewind_cancel(reset->context, g.get(), &owner), 0);
  const CourseScriptVmOps* vm = course_script_vm_ops();
  EXPECT_EQ(vm->course_name_hand(vm->context, g.get(), 4), ZARN_ENODATA);  // no game data here
  EXPECT_STREQ(c->set_name, "course4");

  // While the session resets the retire waits.
  g->session.reset.stage = 1;
  ASSERT_EQ(course->replay_control_retire(course->context, &players, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_NE(g->replay_control, nullptr);
  g->session.reset.stage = 0;
  ASSERT_EQ(course->replay_control_retire(course->context, &players, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(g->replay_control, nullptr);
  EXPECT_EQ(g_borrows, 0);
  // Without a control every entry answers at once.
  ASSERT_EQ(course->replay_control_retire(course->context, &players, &done), 0);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(play->replay_course_input(play->context, g.get(), &took), 0);
  EXPECT_EQ(vm->course_name_hand(vm->context, g.get(), 4), 0);
  // A first rider without a port binding among the set's: 120, nothing made.
  first->select.port_binding = nullptr;
  EXPECT_EQ(course->replay_control_open(course->context, &players, &done), ZARN_ENODATA);
  EXPECT_EQ(g->replay_control, nullptr);
  free(first);
  free(replay);
}

// With the demo archive inside a mounted archive the creation mounts it; the destroy
// unmounts it again.
TEST(ProductReplayControl, TheDemoArchiveIsMountedWhenAMountedArchiveHoldsIt) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::vector<uint8_t> demos = big_build({big_member("demo0.dat", std::vector<uint8_t>{1, 255})});
  XisoInputFile outer;
  outer.path = "data/outer.big";
  outer.data = big_build({big_member("data\\missions\\playback.big", demos)});
  FileServiceRig files({outer});
  ASSERT_TRUE(files.started);
  FileJob mount{};
  mount.kind = FILE_JOB_MOUNT;
  mount.priority = 100;
  mount.target = "data/outer.big";
  mount.name = "data/outer.big";
  ASSERT_TRUE(file_service_submit(files.service, &mount));
  int32_t error = 0;
  ASSERT_TRUE(file_service_wait(files.service, &mount, &error));
  ASSERT_TRUE(file_service_finish(files.service, &mount));
  ASSERT_NE(mount.status.archive, nullptr);

  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<InputMapSet> set{new InputMapSet()};
  int bridge = 0;
  set->bound = 1;
  set->bridge = reinterpret_cast<EngineBridge*>(&bridge);
  set->ops = &kCountingBridge;
  for (uint32_t i = 0; i < INPUT_MAP_SET_PORTS; i++) set->table[i] = &set->bindings[i];
  Rider* first = static_cast<Rider*>(calloc(1, sizeof(Rider)));
  first->select.port_binding = &set->bindings[0];
  g->initialised = 1;
  g->session_link = &g->session;
  g->session.context = g.get();
  g->session.rider_count = 1;
  g->session.riders[0] = first;
  ReplayControlServices services = {files.service, nullptr, set.get()};
  g_borrows = 0;
  ASSERT_EQ(replay_control_create(g.get(), &services), 0);
  auto* c = static_cast<ReplayControl*>(g->replay_control);
  EXPECT_NE(c->demo_archive, nullptr);
  StepResult r{};
  ASSERT_EQ(replay_control_destroy(g.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(g->replay_control, nullptr);
  EXPECT_EQ(g_borrows, 0);

  FileJob unmount{};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.priority = 100;
  unmount.target = mount.status.archive;
  ASSERT_TRUE(file_service_submit(files.service, &unmount));
  ASSERT_TRUE(file_service_wait(files.service, &unmount, &error));
  ASSERT_TRUE(file_service_finish(files.service, &unmount));
  free(first);
}

}  // namespace
