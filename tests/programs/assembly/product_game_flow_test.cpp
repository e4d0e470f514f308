// The transport's waits cancel, course table entry and menu skin word, the tick's course
// script stage and the gameplay module's video settings read, through the installed tables
// onto the real script instance, game module, menu skin and video settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "enginehost/engine/engine_host.h"
#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"
#include "game/actors/actor.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/transport.h"
#include "game/loop/transport_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_world.h"
#include "game/world/menu_skin.h"
#include "game/world/script_modules.h"
#include "host/common/status.h"
#include "host/video/video_prefs.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"

namespace {

// These tests call entries of the installed tables against small hand-built game objects and
// compare status codes and outputs. Some first require that an entry differs from its counterpart
// in the unbuilt table, so a pass cannot come from the default. The script tests share ControlRig,
// whose control must be attached to a gameplay context before the waits cancel or the tick's
// script stage can find it. Outputs often start at odd values such as 7, 9 or -1, so an entry that
// forgets to write them is noticed. Product-wide state, such as the bound actor registry and the
// engine host pointer, is put back by the test that changed it.
const TravelOps* travel() {
  // A fatal assertion needs a function returning void, so a failure is only recorded here. The
  // callers assert that the returned table is not null.
  EXPECT_EQ(product_assembly_install(), 0);
  const RaceFlowOps* flow = gameplay_neighbours()->flow;
  return flow ? flow->travel : nullptr;
}

// A course script control over an instance with no module rows, attached to a context;
// the instance holds two triggers.
struct ControlRig {
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  ScriptInstance in = {};
  ScriptValueTable values = {};
  std::unique_ptr<CourseWorld> world{new CourseWorld()};
  WorldScriptModuleSet set = {};
  CourseScriptControl c = {};
  ControlRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    script_instance_reset(&in);
    in.initialised = 1;
    in.waiting_id = -1;
    // The write count covers two triggers but only the first gets a type, so a test can check that
    // a cancel clears both the count and the record.
    in.trigger_write = 2;
    in.triggers[0].type = 7;
    set.world = world.get();
    set.values = &values;
    c.instance = &in;
    c.modules = &set;
    c.values = &values;
  }
  // Attaching is kept out of the constructor so that a test can first check the answer for a
  // context with no control.
  void attach() { EXPECT_EQ(product_course_script_attach(g.get(), &c), ZARN_OK); }
  // The body runs before the members are destroyed, so the detach still sees a live context and
  // control. It also runs when a test ended before attaching, so detaching nothing has to succeed
  // too.
  ~ControlRig() {
    EXPECT_EQ(product_course_script_attach(g.get(), nullptr), ZARN_OK);
    script_value_table_clear(&values);
  }
};

TEST(ProductGameFlow, TheWaitsCancelDropsTheControlsInstanceTriggersOnly) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  ControlRig rig;
  EXPECT_EQ(t->waits_cancel(t->context, nullptr), ZARN_EINVAL);
  EXPECT_NE(t->waits_cancel(t->context, rig.g.get()), ZARN_OK) << "no control attached";
  // The course slot's instance is not the one the control runs: it keeps its triggers.
  ScriptInstance other = {};
  script_instance_reset(&other);
  other.initialised = 1;
  other.waiting_id = -1;
  other.trigger_write = 1;
  rig.g->course_slots.script = &other;
  // The course slot looks open and holds one trigger of its own. A cancel that went through the
  // slot and not through the attached control would clear it and fail the check on
  // other.trigger_write.
  rig.g->course_slots.script_open = 1;
  rig.attach();
  ASSERT_EQ(t->waits_cancel(t->context, rig.g.get()), ZARN_OK);
  EXPECT_EQ(rig.in.trigger_write, 0u);
  EXPECT_EQ(rig.in.triggers[0].type, 0u);
  EXPECT_EQ(other.trigger_write, 1u);
  // A suspended call holds the waits.
  rig.in.trigger_write = 3;
  // The cast address only makes the continuation non-null. There is no continuation object behind
  // it, so the cancel may test the pointer but must not follow it.
  ScriptContinuation* held = reinterpret_cast<ScriptContinuation*>(&other);
  rig.in.continuation = held;
  EXPECT_EQ(t->waits_cancel(t->context, rig.g.get()), ZARN_EBUSY);
  // A refused cancel changes nothing: all three triggers are still counted.
  EXPECT_EQ(rig.in.trigger_write, 3u);
  // An attached control that has no instance is a different answer from a busy one: ZARN_ENODATA,
  // not ZARN_EBUSY.
  rig.c.instance = nullptr;
  EXPECT_EQ(t->waits_cancel(t->context, rig.g.get()), ZARN_ENODATA);
  rig.c.instance = &rig.in;
  rig.in.continuation = nullptr;
  // The other instance is declared after the rig and so is destroyed first; the slot must not keep
  // its address.
  rig.g->course_slots.script = nullptr;
}

// The transport's first step cancels the waits before anything else and keeps its
// argument only once they are gone.
TEST(ProductGameFlow, TheTransportStepStopsAtTheWaitsItCannotCancel) {
  ControlRig rig;
  std::unique_ptr<GameModule> module(new GameModule{});
  std::unique_ptr<ModuleLinks> links(new ModuleLinks{});
  int data = 0;
  module->links = links.get();
  // The address of a local int gives the service pointer a non-null value; no game data service
  // exists behind it.
  links->services.game_data = reinterpret_cast<GameDataService*>(&data);
  GameplayContext* g = rig.g.get();
  g->module = module.get();
  g->state_valid = 1;
  g->current = 14;
  g->entry = 1;
  g->neighbours = gameplay_neighbours();
  rig.attach();
  ScriptContinuation* held = reinterpret_cast<ScriptContinuation*>(&data);
  rig.in.continuation = held;
  int32_t done = -1;
  // The suspended call makes the cancel answer busy, and the step passes that on. It writes done
  // as 0 over the -1, saves no argument and leaves both triggers, so the same step can be tried
  // again later.
  EXPECT_EQ(gameplay_transport_step(g, 2, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(g->transport.argument_saved, 0u) << "the argument waits for the cancel";
  EXPECT_EQ(rig.in.trigger_write, 2u);
  rig.in.continuation = nullptr;
  // The module is destroyed before the rig that owns the context, so the context lets go of it
  // here.
  g->module = nullptr;
}

TEST(ProductGameFlow, ACoursesTableEntryIsTheFirstCourseOfItsWorld) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameModule> module(new GameModule{});
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  int32_t entry = 0, loaded = 0;
  EXPECT_EQ(t->course_table_entry(t->context, g.get(), 3, &entry, &loaded), ZARN_ENODATA) << "no module";
  EXPECT_EQ(loaded, 0);
  g->module = module.get();
  game_course_tables_defaults(&module->course_tables);
  // Course 9 rides course 4's world.
  memcpy(module->course_tables.world_names[9], module->course_tables.world_names[4], GAME_COURSE_NAME_BYTES);
  struct Case {
    int32_t course;
    int want;
    int32_t entry;
    int32_t loaded;
  };
  // Valid courses run from 0 to 22, and -1 and 23 test both edges. A refused course must write
  // entry -1 and loaded 0; since the outputs carry over between cases, the 22 and 1 left by the
  // case before cannot pass for them.
  const Case cases[] = {
      {0, ZARN_OK, 0, 1},   {4, ZARN_OK, 4, 1},        {9, ZARN_OK, 4, 1},
      {21, ZARN_OK, 21, 1}, {22, ZARN_OK, 22, 1},      {-1, ZARN_EINVAL, -1, 0},
      {23, ZARN_EINVAL, -1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.course);
    EXPECT_EQ(t->course_table_entry(t->context, g.get(), k.course, &entry, &loaded), k.want);
    EXPECT_EQ(entry, k.entry);
    EXPECT_EQ(loaded, k.loaded);
  }
}

TEST(ProductGameFlow, TheMenuSkinIsBusyUntilItCloses) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  std::unique_ptr<MenuSkin> skin(new MenuSkin{});
  GameplayMenuSkin menu = {};
  int32_t busy = -1;
  EXPECT_EQ(t->menu_skin_busy(t->context, g.get(), nullptr), ZARN_EINVAL);
  ASSERT_EQ(t->menu_skin_busy(t->context, g.get(), &busy), ZARN_OK);
  EXPECT_EQ(busy, 0) << "no menu";
  // The test builds the chain link by link: context, menu, skin, closed word. A missing menu or
  // skin is a successful answer of 0, and only a skin whose closed word is 0 is busy.
  g->course_slots.menu_skin = &menu;
  ASSERT_EQ(t->menu_skin_busy(t->context, g.get(), &busy), ZARN_OK);
  EXPECT_EQ(busy, 0) << "no skin";
  menu.skin = skin.get();
  ASSERT_EQ(t->menu_skin_busy(t->context, g.get(), &busy), ZARN_OK);
  EXPECT_EQ(busy, 1);
  skin->closed = 1;
  ASSERT_EQ(t->menu_skin_busy(t->context, g.get(), &busy), ZARN_OK);
  EXPECT_EQ(busy, 0);
}

TEST(ProductGameFlow, TheTicksCourseScriptStageRunsTheControlsDispatchRound) {
  ControlRig rig;
  const GameplayNeighbourOps* o = gameplay_neighbours()->ops;
  // The installed stage must not be the unbuilt table's entry, or the status checks below would
  // say nothing about the product's own stage.
  ASSERT_NE(o->course_script_run, gameplay_neighbours_unbuilt()->ops->course_script_run);
  EXPECT_EQ(o->course_script_run(o->context, rig.g.get()), ZARN_ENODATA) << "no control";
  rig.attach();
  EXPECT_EQ(o->course_script_run(o->context, rig.g.get()), ZARN_OK);
  // A finished round has to leave the busy word at 0, because a control whose word is 1 refuses
  // the next round, as the following lines show.
  EXPECT_EQ(rig.c.busy, 0u);
  rig.c.busy = 1;
  EXPECT_EQ(o->course_script_run(o->context, rig.g.get()), ZARN_EBUSY);
  rig.c.busy = 0;
  rig.world->closed = 1;
  EXPECT_EQ(o->course_script_run(o->context, rig.g.get()), ZARN_EINVAL) << "the module set's world is closing";
  // The world is reopened before the rig's destructor detaches the control.
  rig.world->closed = 0;
}

// The course reset's step 5 undoes the players load through the session's unload before
// it releases the session.
TEST(ProductGameFlow, TheResetsSessionUndoIsTheSessionsOwnUnload) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  int course_marker = 0;
  g->course = &course_marker;
  ASSERT_EQ(race_session_init(&g->session, g.get()), ZARN_OK);
  PlayersLoad players = {};
  players.context = g.get();
  const CourseOps* ops = course_ops();
  ASSERT_NE(ops->session_undo, course_ops_unbuilt()->session_undo);
  int32_t done = 1;
  // The session inside the context is already initialised, but the undo looks for it through
  // session_link, which is still null. It also overwrites done, which was 1, with 0.
  EXPECT_EQ(ops->session_undo(ops->context, &players, &done), ZARN_EINVAL) << "no session linked";
  EXPECT_EQ(done, 0);
  g->session_link = &g->session;
  // A load under way while the roster release runs: the unload refuses for now, the
  // reset keeps the session.
  g->session.players_load.state = 2;
  g->session.roster_stage = 1;
  EXPECT_EQ(course_players_reset_step_run(&players, 5, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(g->session_link, &g->session);
  g->session.roster_stage = 0;
  // An unload that ends with a latched failure hands it on with done.
  RaceOpRecord& unload = g->session.operations.ops[RACE_OP_PLAYERS_UNLOAD];
  // The unload is placed at a late stage with an error already latched, so this call only has to
  // finish it. ZARN_EIO with done 1 means that the undo ended and must not be retried; ZARN_EBUSY
  // with done 0 above meant the opposite.
  unload.active = 1;
  unload.stage = 3;
  unload.result.error = ZARN_EIO;
  EXPECT_EQ(ops->session_undo(ops->context, &players, &done), ZARN_EIO);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(g->session.players_load.state, 0u) << "the load was undone";
  // Nothing loaded: undone at once, and the step goes on to release the session.
  EXPECT_EQ(ops->session_undo(ops->context, &players, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(course_players_reset_step_run(&players, 5, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(g->session_link, nullptr) << "released after the undo";
  // The marker is declared after the context and goes first, so its address is dropped here.
  g->course = nullptr;
}

// The start gate's trace counts the course registry's bucket-1 basic actors (kind 3) and
// the stepped ones; other kinds, other buckets and unbound actors do not count.
TEST(ProductGameFlow, TheStartGateCountsAreTheCourseRegistrysBucketOneBasicActors) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayNeighbourOps* o = gameplay_neighbours()->ops;
  ASSERT_NE(o->start_gate_counts, gameplay_neighbours_unbuilt()->ops->start_gate_counts);
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  int course = 0;
  g->course = &course;
  uint32_t basic = 9, stepped = 9;
  uint64_t steps = 9;
  EXPECT_EQ(o->start_gate_counts(o->context, g.get(), &basic, &stepped, &steps), ZARN_ENODATA) << "no registry";
  EXPECT_EQ(basic, 0u);
  std::unique_ptr<ActorRegistry> registry(new ActorRegistry{});
  ActorRegistryContext context = {};
  registry->context = &context;
  // The counter has no part in the counting; the entry hands it back unchanged as steps, 41 below.
  registry->step_counter = 41;
  struct Placed {
    uint32_t bucket, kind, bound, flags;
  };
  // The first three rows are bound, of kind 3 and in bucket 1, so basic is 3, and two of them
  // carry ACTOR_STEPPED, so stepped is 2. Each other row breaks one condition: the fourth has kind
  // 2, the fifth sits in bucket 2 and the sixth is unbound.
  const Placed placed[] = {{1, 3, 1, ACTOR_STEPPED}, {1, 3, 1, 0}, {1, 3, 1, ACTOR_STEPPED}, {1, 2, 1, ACTOR_STEPPED},
                           {2, 3, 1, ACTOR_STEPPED}, {1, 3, 0, ACTOR_STEPPED}};
  std::unique_ptr<Actor[]> actors(new Actor[6]{});
  for (uint32_t i = 0; i < 6; ++i) {
    Actor& a = actors[i];
    a.kind = placed[i].kind;
    a.bound = placed[i].bound;
    a.flags = static_cast<uint16_t>(placed[i].flags);
    ActorBucket& b = registry->buckets[placed[i].bucket];
    // The lists link the actors themselves, so the array has to stay alive while the registry is
    // read.
    actor_list_push_head(&b.active_head, &b.active_tail, &a);
  }
  // The registry is bound to one course address. Once the context points to another address below,
  // the counts answer ZARN_ENODATA although the registry is still bound.
  ASSERT_EQ(product_world_actors_bind(&course, registry.get()), 0);
  EXPECT_EQ(o->start_gate_counts(o->context, g.get(), &basic, &stepped, &steps), ZARN_OK);
  EXPECT_EQ(basic, 3u);
  EXPECT_EQ(stepped, 2u);
  EXPECT_EQ(steps, 41u);
  int other = 0;
  g->course = &other;
  EXPECT_EQ(o->start_gate_counts(o->context, g.get(), &basic, &stepped, &steps), ZARN_ENODATA) << "another course";
  // The binding belongs to the product and would outlive this test's registry, so it is removed
  // before the registry is destroyed.
  product_world_actors_bind(nullptr, nullptr);
  // The counting function checks its own limits: bucket 9 and kind 11 are both refused.
  EXPECT_EQ(actor_registry_bucket_kind_count(registry.get(), 9, 3, &basic, &stepped), ZARN_EINVAL);
  EXPECT_EQ(actor_registry_bucket_kind_count(registry.get(), 1, 11, &basic, &stepped), ZARN_EINVAL);
}

// The transport's rider step waits while the first human rider's reset runs, then is done
// with the reset's latched error; the second rider is not asked.
TEST(ProductGameFlow, TheTransportsRiderStepIsTheFirstHumanRidersOwn) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  RiderStepContext step = {};
  int32_t done = -1;
  EXPECT_EQ(t->rider_transport_step(t->context, g.get(), &step, 1, &done), ZARN_ENODATA) << "no session";
  EXPECT_EQ(done, 0);
  // A linked session without a human rider gives the same ZARN_ENODATA as no session at all.
  g->session_link = &g->session;
  EXPECT_EQ(t->rider_transport_step(t->context, g.get(), &step, 1, &done), ZARN_ENODATA) << "no human rider";
  std::unique_ptr<Rider> first(new Rider{}), second(new Rider{});
  std::unique_ptr<RiderControl> c1(new RiderControl{}), c2(new RiderControl{});
  RiderCreateParams params = {};
  params.gameplay = g.get();
  ASSERT_EQ(rider_record_init(first.get(), 0, &params), 0);
  ASSERT_EQ(rider_record_init(second.get(), 1, &params), 0);
  // Each rider and its control point at each other, and the session lists the riders in humans, so
  // the step can get from the session to the first rider's control.
  first->attached.control = c1.get();
  c1->rider = first.get();
  second->attached.control = c2.get();
  c2->rider = second.get();
  g->session.humans[0] = first.get();
  g->session.humans[1] = second.get();
  g->session.human_count = 2;
  c2->resetting = 1;  // only the first rider counts
  EXPECT_EQ(t->rider_transport_step(t->context, g.get(), &step, 1, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  c1->resetting = 1;
  EXPECT_EQ(t->rider_transport_step(t->context, g.get(), &step, 1, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  c1->resetting = 0;
  // Quiescing on its own also holds the transport, even though the resetting word is back at 0.
  c1->quiescing = 1;
  EXPECT_EQ(t->rider_transport_step(t->context, g.get(), &step, 1, &done), ZARN_EBUSY);
  c1->quiescing = 0;
  c1->reset_error = ZARN_EIO;
  // The error comes with done 1, unlike the busy answers, so the transport moves on with the
  // failure and does not wait for ever.
  EXPECT_EQ(t->rider_transport_step(t->context, g.get(), &step, 1, &done), ZARN_EIO);
  EXPECT_EQ(done, 1) << "done, so the transport latches it";
  EXPECT_EQ(t->rider_transport_step(t->context, g.get(), nullptr, 1, &done), ZARN_EINVAL);
  // The riders and controls are destroyed before the context, so the session drops them first.
  g->session.humans[0] = g->session.humans[1] = nullptr;
  g->session.human_count = 0;
  g->session_link = nullptr;
}

// A host whose state reports the preferences it was given.
struct VideoHost {
  VideoPreferences prefs;
  // The preferences are copied at each query, so the report follows whatever the test has put in
  // prefs by then.
  static int query(void* data, void* state) {
    VideoStateReport* r = static_cast<VideoStateReport*>(state);
    r->prefs = static_cast<VideoHost*>(data)->prefs;
    r->settled = 1;
    return 0;
  }
  // The unchanged pointer may be null. When it is given, the host reports that nothing changed.
  static int apply(void*, const VideoPreferences*, uint32_t* unchanged) {
    if (unchanged) *unchanged = 1;
    return 0;
  }
  static int release(void*) { return 0; }
  static int list(void*, void*) { return 0; }
};

TEST(ProductGameFlow, TheGameplaysVideoSnapshotIsTheEnginesPhysicsRateAndFrameLimit) {
  ASSERT_EQ(product_assembly_install(), 0);
  ProductState* p = product_state();
  const GameplayModuleNeighbours* n = &p->gameplay_module;
  std::unique_ptr<GameplayModule> module(new GameplayModule{});
  uint32_t physics = 7, limit = 7;
  EXPECT_EQ(n->video_snapshot(n->context, module.get(), nullptr, &limit), ZARN_EINVAL);
  // The product state is shared by the whole test process, so the engine host found here is kept
  // and put back at the end.
  EngineHost* before = p->game.engine_host;
  p->game.engine_host = nullptr;
  EXPECT_EQ(n->video_snapshot(n->context, module.get(), &physics, &limit), ZARN_ENOTSUP) << "no engine";
  EXPECT_EQ(physics, 0u);
  // The zeroed host has a null game_video, which must give the same ZARN_ENOTSUP as having no
  // engine.
  EngineHost* host = static_cast<EngineHost*>(calloc(1, sizeof(EngineHost)));
  p->game.engine_host = host;
  EXPECT_EQ(n->video_snapshot(n->context, module.get(), &physics, &limit), ZARN_ENOTSUP) << "no settings";
  VideoHost vh;
  video_prefs_defaults(&vh.prefs, 1280, 960);
  vh.prefs.physics_hz = 90;
  // The rate and the limit differ, 90 and 144, so swapped outputs would fail the checks.
  vh.prefs.frame_limit = 144;
  // The callbacks hold the address of vh, which therefore has to live until the settings are
  // destroyed.
  VideoSettingsHost callbacks{&vh, VideoHost::query, VideoHost::apply, VideoHost::release, VideoHost::list};
  VideoSettings* vs = nullptr;
  ASSERT_EQ(video_settings_create(&vs, &callbacks), 0);
  host->game_video = vs;
  EXPECT_EQ(n->video_snapshot(n->context, module.get(), &physics, &limit), ZARN_OK);
  EXPECT_EQ(physics, 90u);
  EXPECT_EQ(limit, 144u);
  video_settings_stop(vs);
  EXPECT_EQ(video_settings_destroy(&vs), 0);
  // The product must stop pointing at the temporary host before that host is freed.
  p->game.engine_host = before;
  free(host);
}

TEST(ProductGameFlow, TheBootReturnDropsOnlyTheLinksOwnBootService) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  std::unique_ptr<GameplayModule> module(new GameplayModule{});
  std::unique_ptr<ModuleLinks> links(new ModuleLinks{});
  // Two locals give two distinct addresses. The entry is expected to compare the pointers only,
  // since no boot service lies behind them.
  int boot = 0, other = 0;
  EXPECT_EQ(n->boot_return(n->context, nullptr), ZARN_EINVAL);
  // With no boot pointer there is nothing to hand back, so the call succeeds even though the
  // module has no links yet.
  EXPECT_EQ(n->boot_return(n->context, module.get()), ZARN_OK) << "no link to return";
  module->boot = reinterpret_cast<BootService*>(&boot);
  EXPECT_EQ(n->boot_return(n->context, module.get()), ZARN_EINVAL) << "no links";
  module->links = links.get();
  links->boot = reinterpret_cast<BootService*>(&other);
  EXPECT_EQ(n->boot_return(n->context, module.get()), ZARN_EINVAL) << "another boot service";
  // A refused return leaves the module's pointer in place. Only when it matches the links' own
  // pointer is it cleared, and then just the module's copy.
  EXPECT_EQ(module->boot, reinterpret_cast<BootService*>(&boot));
  links->boot = reinterpret_cast<BootService*>(&boot);
  EXPECT_EQ(n->boot_return(n->context, module.get()), ZARN_OK);
  EXPECT_EQ(module->boot, nullptr);
  EXPECT_EQ(links->boot, reinterpret_cast<BootService*>(&boot)) << "the boot service stays the links'";
}

}  // namespace
