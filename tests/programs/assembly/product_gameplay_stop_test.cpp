// The gameplay module's stop actions, frame teardown items and the game tick's flow stops
// in the product: a gameplay that made nothing stops at once through every installed
// entry; one holding a landed record closes it and gives it back; a closer that is still
// busy answers "not yet" and the next call goes on.
#include <gtest/gtest.h>

#include <memory>

#include "audio/game/sound_system.h"
#include "game/loop/course_phase.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/world/types/world_types.h"
#include "gfx/draw/deferred_free_ring.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"
#include "script/host/script_host.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "tests/support/mapgfx_rig.h"
#include "tests/support/sound_system_rig.h"
#include "frontend/map/mapgfx.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"

namespace {

const GameplayModuleNeighbours* module_table() {
  EXPECT_EQ(product_assembly_install(), 0);
  return &product_state()->gameplay_module;
}

const GameplayNeighbourOps* tick_table() {
  EXPECT_EQ(product_assembly_install(), 0);
  return gameplay_neighbours()->ops;
}

int stop(GameplayModule* m, GameplayStopOp op, StepResult* out) {
  const GameplayModuleNeighbours* n = module_table();
  *out = StepResult{};
  return n->stop_op(n->context, m, op, out);
}

int teardown(GameplayModule* m, GameplayTeardownItem item, StepResult* out) {
  const GameplayModuleNeighbours* n = module_table();
  *out = StepResult{};
  return n->teardown_run(n->context, m, item, out);
}

int active(GameplayModule* m, GameplayTeardownItem item) {
  const GameplayModuleNeighbours* n = module_table();
  return n->teardown_active(n->context, m, item);
}

int flow(GameplayContext* g, uint32_t which, StepResult* out) {
  const GameplayNeighbourOps* o = tick_table();
  *out = StepResult{};
  return o->flow_stop(o->context, g, which, out);
}

std::unique_ptr<GameplayModule> bare_module() {
  std::unique_ptr<GameplayModule> m(new GameplayModule());
  m->neighbours = module_table();
  return m;
}

// A course script instance the stop has to end; the gameplay holds it open.
struct OpenScript {
  std::unique_ptr<ScriptInstance> in{new ScriptInstance()};
  explicit OpenScript(GameplayContext* g) {
    g->course_slots.script = in.get();
    g->course_slots.script_open = 1;
  }
};

const GameplayStopOp kStops[] = {GAMEPLAY_STOP_REPLAY_STOP,      GAMEPLAY_STOP_QUIET,
                                 GAMEPLAY_STOP_RENDERER_DRAIN,   GAMEPLAY_STOP_MAP_RETIRE,
                                 GAMEPLAY_STOP_COURSE_PHASE_CLOSE, GAMEPLAY_STOP_DEFERRED_FREE,
                                 GAMEPLAY_STOP_COURSE_STAGE_CLOSE};
const GameplayTeardownItem kItems[] = {GAMEPLAY_TEARDOWN_COURSE_SCRIPT, GAMEPLAY_TEARDOWN_RESULTS_SCRIPT,
                                       GAMEPLAY_TEARDOWN_SOUND_REQUESTS};
const uint32_t kFlows[] = {GAME_FLOW_COURSE_SCRIPT, GAME_FLOW_SHOTS,   GAME_FLOW_REPLAY_SESSION,
                           GAME_FLOW_REPLAY_MANAGER, GAME_FLOW_START,   GAME_FLOW_RESULTS,
                           GAME_FLOW_TRANSPORT,      GAME_FLOW_EVENT_SWITCH, GAME_FLOW_TRANSPORT_FINISH,
                           GAME_FLOW_SCRIPT_HOST};

}  // namespace

// A module whose load made nothing (no game module, links, manager, loaded course phase,
// map or renderer) must still stop: every action is done at once and clean.
TEST(ProductGameplayStop, EveryStopActionOfAModuleThatMadeNothingIsDoneAtOnce) {
  auto m = bare_module();
  // The creation's course phase record, never loaded.
  CoursePhase phase;
  course_phase_init(&phase);
  m->context.phase_record = &phase;
  for (GameplayStopOp op : kStops) {
    SCOPED_TRACE(op);
    StepResult r;
    EXPECT_EQ(stop(m.get(), op, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.error2, 0);
  }
}

TEST(ProductGameplayStop, EveryTeardownItemOfAModuleThatMadeNothingIsInactiveAndDone) {
  auto m = bare_module();
  for (GameplayTeardownItem item : kItems) {
    SCOPED_TRACE(item);
    EXPECT_EQ(active(m.get(), item), 0);
    StepResult r;
    EXPECT_EQ(teardown(m.get(), item, &r), 0);
    EXPECT_EQ(r.done, 1u);
  }
  // The whole frame teardown over the installed table ends in one call.
  StepResult t;
  EXPECT_EQ(gameplay_frame_teardown(m.get(), &t), 0);
  EXPECT_EQ(t.done, 1u);
}

TEST(ProductGameplayStop, EveryTickFlowOfAGameplayThatMadeNothingIsDoneAtOnce) {
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  for (uint32_t which : kFlows) {
    SCOPED_TRACE(which);
    StepResult r;
    EXPECT_EQ(flow(g.get(), which, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
  }
}

// The course script's stop waits while the VM is inside the instance, then ends its run:
// the frame teardown, the tick's flow and the quiet test all see the same instance.
TEST(ProductGameplayStop, ABusyCourseScriptHoldsTheTeardownAndTheQuietTestUntilItsStopEnds) {
  auto m = bare_module();
  OpenScript script(&m->context);
  ScriptInstance* in = script.in.get();
  // The instance's own sounds are game audio's step of the stop, not built yet: it stops
  // nothing here, and the product's table comes back whatever fails.
  struct SoundStep {
    ScriptInstanceNeighbourOps ops = *script_instance_neighbours();
    const ScriptInstanceNeighbourOps* before = nullptr;
    SoundStep() {
      ops.sound_instance_stop = [](void*, ScriptInstance*) { return 0; };
      before = script_instance_neighbours_install(&ops);
    }
    ~SoundStep() { script_instance_neighbours_install(before); }
  } sound_step;
  EXPECT_EQ(active(m.get(), GAMEPLAY_TEARDOWN_COURSE_SCRIPT), 0) << "an idle instance holds nothing";
  in->dispatch_busy = 1;
  in->execution_depth = 1;
  EXPECT_EQ(active(m.get(), GAMEPLAY_TEARDOWN_COURSE_SCRIPT), 1);
  StepResult r;
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_QUIET, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  StepResult t;
  EXPECT_EQ(gameplay_frame_teardown(m.get(), &t), ZARN_EBUSY);
  EXPECT_EQ(t.done, 0u);
  EXPECT_EQ(flow(&m->context, GAME_FLOW_COURSE_SCRIPT, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  // A transport finish waits for the script too.
  CourseStreamingRecord streaming = {};
  streaming.transport.state = 1;
  m->context.streaming = &streaming;
  EXPECT_EQ(flow(&m->context, GAME_FLOW_TRANSPORT_FINISH, &r), ZARN_EBUSY);
  m->context.streaming = nullptr;

  in->execution_depth = 0;
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 100 && !t.done; ++i) rc = gameplay_frame_teardown(m.get(), &t);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(t.done, 1u);
  EXPECT_EQ(in->stop_running, 0u);
  EXPECT_EQ(active(m.get(), GAMEPLAY_TEARDOWN_COURSE_SCRIPT), 0);
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_QUIET, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

// The players load's replay manager: the tick's flows discard its pending capture node (the
// node goes back to the ring's free list) and close no session; the module's playback stop
// is done without a session; quiet waits while a session stands.
TEST(ProductGameplayStop, TheReplayManagersPendingNodeGoesBackToTheRingAndASessionHoldsQuiet) {
  auto m = bare_module();
  GameplayContext* g = &m->context;
  g->session_link = &g->session;
  g->session.context = g;
  PlayersLoad players{};
  players.context = g;
  int32_t done = 0;
  ASSERT_EQ(course_ops()->replay_manager_open(nullptr, &players, &done), 0);
  struct Close {
    PlayersLoad* players;
    ~Close() {
      int32_t closed = 0;
      EXPECT_EQ(course_ops()->replay_manager_close(nullptr, players, &closed), 0);
      EXPECT_EQ(closed, 1);
    }
  } close{&players};
  auto* manager = reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager));
  ASSERT_NE(manager, nullptr);
  const uint64_t free_before = manager->ring.free_list.count;
  ASSERT_GT(free_before, 0u);
  manager->pending_node = snapshot_list_pop_front(&manager->ring.free_list);
  StepResult r;
  EXPECT_EQ(flow(g, GAME_FLOW_REPLAY_SESSION, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(flow(g, GAME_FLOW_REPLAY_MANAGER, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(manager->pending_node, nullptr);
  EXPECT_EQ(manager->ring.free_list.count, free_before);
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_REPLAY_STOP, &r), 0);
  EXPECT_EQ(r.done, 1u);

  int session = 0;
  manager->session = &session;
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_QUIET, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  manager->session = nullptr;
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_QUIET, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

namespace {

// A renderer's deferred-free ring with one item whose release may ask to be called again.
struct RingRig {
  std::unique_ptr<GameRenderer> renderer{new GameRenderer()};
  std::unique_ptr<RenderSettings> settings{new RenderSettings()};
  ModuleLinks links{};
  static int releases;
  static int retries;
  DeferredFreeItem item{};
  RingRig() {
    renderer->draw.renderer = renderer.get();
    renderer->settings = settings.get();
    links.services.draw_context = &renderer->draw;
    item.release = [](DeferredFreeItem*) {
      ++releases;
      return retries-- > 0 ? 0 : 1;
    };
    releases = 0;
    retries = 0;
  }
};
int RingRig::releases = 0;
int RingRig::retries = 0;

}  // namespace

// Each action is one advance of the ring: an item queued before the stop is released by
// the fourth; a release that asks again holds the advance until it lets go.
TEST(ProductGameplayStop, TheDeferredFreesAdvanceOncePerActionAndARetryHoldsTheAdvance) {
  auto m = bare_module();
  RingRig rig;
  m->links = &rig.links;
  ASSERT_EQ(deferred_free_queue(&rig.settings->free_ring, &rig.item), 1);
  RingRig::retries = 1;
  StepResult r;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_DEFERRED_FREE, &r), 0);
    EXPECT_EQ(r.done, 1u);
  }
  EXPECT_EQ(RingRig::releases, 0);
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_DEFERRED_FREE, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(RingRig::releases, 1);
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_DEFERRED_FREE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(RingRig::releases, 2);
  // A renderer already retired has drained.
  rig.renderer->retired = 1;
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_RENDERER_DRAIN, &r), 0);
  EXPECT_EQ(r.done, 1u);
  m->links = nullptr;
}

// The gameplay's sound requests: the drain waits while an announcement callback runs, then
// ends the event end and gives back its race session and request borrows.
TEST(ProductGameplayStop, TheSoundRequestsTeardownReturnsTheEventEndsBorrows) {
  EXPECT_EQ(product_assembly_install(), 0);
  ASSERT_EQ(x87_environment_init(), 1);
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  struct Down {
    SoundSystemRig* rig;
    ~Down() { EXPECT_TRUE(rig->teardown()); }
  } down{&rig};
  SoundSystem* s = sound_system_live(rig.audio.get());
  ASSERT_NE(s, nullptr);
  auto m = bare_module();
  m->context.sound = s;
  EXPECT_EQ(active(m.get(), GAMEPLAY_TEARDOWN_SOUND_REQUESTS), 0);
  const uint32_t borrows_before = rig.audio->request_borrows;
  ASSERT_EQ(sound_system_borrow_requests(s), 0);
  m->context.session.borrows = 1;
  s->event_end.race_session = &m->context.session;
  int requester = 0;
  s->event_end.requester = &requester;
  EXPECT_EQ(active(m.get(), GAMEPLAY_TEARDOWN_SOUND_REQUESTS), 1);
  s->announce.running = 1;
  StepResult r;
  EXPECT_EQ(teardown(m.get(), GAMEPLAY_TEARDOWN_SOUND_REQUESTS, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(s->event_end.race_session, &m->context.session);
  s->announce.running = 0;
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 100 && !r.done; ++i) rc = teardown(m.get(), GAMEPLAY_TEARDOWN_SOUND_REQUESTS, &r);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->event_end.race_session, nullptr);
  EXPECT_EQ(s->event_end.requester, nullptr);
  EXPECT_EQ(m->context.session.borrows, 0u);
  EXPECT_EQ(rig.audio->request_borrows, borrows_before);
  EXPECT_EQ(active(m.get(), GAMEPLAY_TEARDOWN_SOUND_REQUESTS), 0);
}

// The script host's stop waits only while a run of its frame work is inside it.
TEST(ProductGameplayStop, TheScriptHostsStopWaitsForARunInsideIt) {
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  std::unique_ptr<ScriptHost> host(new ScriptHost());
  ScriptFrameContext frame = {};
  g->script_host = host.get();
  host->frame = &frame;
  StepResult r;
  EXPECT_EQ(flow(g.get(), GAME_FLOW_SCRIPT_HOST, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  host->frame = nullptr;
  EXPECT_EQ(flow(g.get(), GAME_FLOW_SCRIPT_HOST, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

// The race's map pictures are given back at the stop while the map graphics stay the game
// module's; a view still attached holds the action until its screen lets go.
TEST(ProductGameplayStop, TheMapRetireGivesBackThePicturesAndKeepsTheMapGraphics) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameFrontendOps* f = product_state()->game.neighbours.frontend;
  mgrig::MapRig rig;
  ASSERT_TRUE(rig.started);
  MapGraphics* map = nullptr;
  ASSERT_EQ(f->map_graphics_open(f->context, &map, rig.files, rig.draw.d, &rig.names, &rig.priority), 0);
  struct Close {
    const GameFrontendOps* f;
    MapGraphics** map;
    ~Close() { EXPECT_EQ(f->map_graphics_close(f->context, map), 0); }
  } close{f, &map};
  uint32_t slot = 0;
  ASSERT_EQ(mapgfx_attach_view(map, mgrig::view(0), &slot), 0);
  ASSERT_EQ(mapgfx_slot_load(map, mgrig::view(0), 5, slot, 1), 0);
  int rc = 0;
  for (int i = 0; i < 100000 && rc == 0 && map->slots[slot].texture < 0; ++i)
    rc = f->map_graphics_step(f->context, map);
  ASSERT_EQ(rc, 0);
  ASSERT_GE(map->slots[slot].texture, 0);

  auto m = bare_module();
  std::unique_ptr<GameModule> game(new GameModule());
  game->map = map;
  m->game = game.get();
  StepResult r;
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_MAP_RETIRE, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_GE(map->slots[slot].texture, 0);
  // The view's screen lets its picture go; its buffer waits for the frames still reading it.
  ASSERT_EQ(mapgfx_slot_clear(map, mgrig::view(0), slot), 0);
  ASSERT_EQ(mapgfx_detach_view(map, mgrig::view(0), slot), 0);
  EXPECT_NE(map->slots[slot].buffer, nullptr);
  EXPECT_EQ(stop(m.get(), GAMEPLAY_STOP_MAP_RETIRE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(game->map, map);
  EXPECT_LT(map->slots[slot].texture, 0);
  EXPECT_EQ(map->slots[slot].buffer, nullptr);
  m->game = nullptr;
}

// A flow whose block still holds something goes to its own teardown, which refuses a
// context without its game module: the stop is not taken as done.
TEST(ProductGameplayStop, AFlowThatStillHoldsItsBlockGoesToItsTeardown) {
  struct Case {
    uint32_t flow;
    void (*hold)(GameplayContext* g);
  };
  const Case cases[] = {
      {GAME_FLOW_START, [](GameplayContext* g) { g->start_lights.phase = 1; }},
      {GAME_FLOW_RESULTS, [](GameplayContext* g) { g->results.active = 1; }},
      {GAME_FLOW_TRANSPORT, [](GameplayContext* g) { g->transport.active = 1; }},
      {GAME_FLOW_EVENT_SWITCH, [](GameplayContext* g) { g->select_phase = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flow);
    std::unique_ptr<GameplayContext> g(new GameplayContext());
    c.hold(g.get());
    StepResult r;
    EXPECT_EQ(flow(g.get(), c.flow, &r), ZARN_EINVAL);
    EXPECT_EQ(r.done, 0u);
    // The others' blocks are not this flow's.
    for (const Case& other : cases) {
      if (other.flow == c.flow) continue;
      EXPECT_EQ(flow(g.get(), other.flow, &r), 0);
      EXPECT_EQ(r.done, 1u);
    }
  }
}
