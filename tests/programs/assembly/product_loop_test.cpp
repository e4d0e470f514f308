// The game loop the product gives the engine bridge: over the bridge's own intake, with the
// product's neighbours and the actors' table in them; its run binds the bridge's worker and
// refuses a bridge that has none.
#include <stdlib.h>

#include <memory>

#include <gtest/gtest.h>

#include "files/gamedata/game_data.h"
#include "game/actors/game_actors.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "host/platform/thread.h"
#include "script/host/script_sound_handler.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/bridge_rig.h"

namespace {

TEST(ProductLoop, TheBridgesLoopRunsOnItsIntakeWithTheProductsNeighbours) {
  BridgeRig rig;
  ASSERT_EQ(bridge_rig_open(&rig), 0);
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  HostContext host;
  host_context_init(&host, actor);

  // The loop is the product's, which outlives the test (and on Windows the other tests of
  // the program): it goes back as it was, so it keeps no link to the rig's closed bridge.
  GameLoop* product_loop = &product_state()->game.bridge.loop;
  struct Restore {
    GameLoop* loop;
    GameLoop saved;
    ~Restore() { *loop = saved; }
  } restore{product_loop, *product_loop};
  const EngineBridgeNeighbours* n = product_engine_neighbours()->bridge;
  ASSERT_EQ(n->game_loop_init(n->context, rig.bridge, &host), 1);
  const GameLoop& loop = *product_loop;
  EXPECT_EQ(loop.bridge, rig.bridge);
  EXPECT_EQ(loop.host, &host);
  EXPECT_EQ(loop.links, game_loop_links_bridge());
  EXPECT_EQ(loop.neighbours, &product_state()->game.neighbours);
  EXPECT_EQ(loop.neighbours->actors, game_actors_ops());
  EXPECT_EQ(n->game_loop_init(n->context, nullptr, &host), 0);

  // The rig's bridge has no worker of its own: the run cannot bind one and fails cleanly.
  BridgeStatus status = {};
  EXPECT_EQ(n->game_loop_run(n->context, nullptr, &status), 0);
  EXPECT_EQ(status.code, ZARN_EINVAL);
  EXPECT_EQ(bridge_rig_close(&rig), 0);
  native_actor_destroy(&actor, &error);
}

}  // namespace

namespace {

// The engine bridge host's input-map entries are the product's map set: before any load it
// is not ready (a map without a cause of its own), holds no borrower and releases cleanly.
TEST(ProductMaps, AnUnloadedSetIsNotReadyHasNoBorrowersAndReleases) {
  const EngineBridgeNeighbours* n = product_engine_neighbours()->bridge;
  BridgeInputMapError error = {};
  EXPECT_EQ(n->input_maps_ready(n->context, &error), 0);
  EXPECT_EQ(error.error, ZARN_ENODATA);
  EXPECT_EQ(error.map, &product_state()->game.input_maps.maps[0]);
  EXPECT_EQ(n->input_maps_in_use(n->context), 0);
  EXPECT_EQ(n->input_map_set_release(n->context), 1);
  product_state()->game.input_maps.borrows = 1;
  EXPECT_EQ(n->input_maps_in_use(n->context), 1);
  EXPECT_EQ(n->input_map_set_release(n->context), 0) << "a borrower keeps the set";
  product_state()->game.input_maps.borrows = 0;
  // A bridge whose ports have no records binds nothing.
  BridgeRig rig;
  ASSERT_EQ(bridge_rig_open(&rig, false, 0), 0);
  EXPECT_EQ(n->input_map_set_bind_pads(n->context, rig.bridge), 0);
  EXPECT_EQ(bridge_rig_close(&rig), 0);
}

}  // namespace

namespace {

// The game module's claim of its script host asks the gameplay's words whether a script
// step runs: the results block's hold and release flags and the state-1 frame's mode and
// stage.
TEST(ProductLoopGameplay, TheScriptWordsTellTheClaimWhetherAScriptStepRuns) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayOps* ops = product_state()->game.neighbours.gameplay;
  struct Case {
    uint32_t release, hold, mode, stage;
    bool active;
  };
  const Case cases[] = {
      {0, 0, 4, 0, false}, {0, 1, 4, 0, true},  {1, 1, 1, 2, false}, {0, 0, 1, 3, true},
      {0, 0, 1, 4, false}, {0, 0, 3, 2, true}, {0, 0, 3, 3, false}, {0, 0, 1, 0, false},
  };
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  for (const Case& c : cases) {
    g->results.release_needed = c.release;
    g->results.command_held = c.hold;
    g->mode = c.mode;
    g->one_stage = c.stage;
    GameplayScriptWords words{};
    ops->gameplay_script_words(ops->context, g.get(), &words);
    EXPECT_EQ(gameplay_script_step_active(&words), c.active)
        << "release " << c.release << " hold " << c.hold << " mode " << c.mode << " stage " << c.stage;
  }
  GameplayScriptWords words{1, 1, 1, 1};
  ops->gameplay_script_words(ops->context, nullptr, &words);
  EXPECT_FALSE(gameplay_script_step_active(&words)) << "no context, no script step";
}

// The retirement closes the gameplay process through the gameplay module's own close: a
// process that is not one is refused with 22 and not done, so it stays in its slot.
TEST(ProductLoopGameplay, TheCloseIsTheGameplayModulesOwn) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayOps* ops = product_state()->game.neighbours.gameplay;
  EngineProcess other{};
  for (EngineProcess* p : {static_cast<EngineProcess*>(nullptr), &other}) {
    uint64_t r = ops->gameplay_close(ops->context, p);
    EXPECT_EQ(engine_result_error(r), ZARN_EINVAL);
    EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 0u);
  }
  // A gameplay module is closed only on its actor's owner thread.
  std::unique_ptr<GameplayModule> module(new GameplayModule{});
  module->header.ops = gameplay_module_ops();
  uint64_t r = ops->gameplay_close(ops->context, &module->header);
  EXPECT_EQ(engine_result_error(r), ZARN_EPERM);
  EXPECT_EQ(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT), 0u);
  EXPECT_EQ(module->close_mode, 0u) << "refused before the close began";
}

// A context whose module has an event mode over game data with every section present and
// a zeroed profile: event position 12 begins the single-rider event for local player 0.
struct EventFixture {
  EventModeServices services{};
  EventMode mode{};
  ProfileState profile{};
  SessionState session{};
  std::unique_ptr<GameDataService> data{new GameDataService{}};
  ModuleLinks links{};
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  PlayersLoad players{};
  int other_owner = 0;

  EventFixture() {
    services.allocate = [](void*, size_t size) { return calloc(1, size); };
    services.release = [](void*, void* block) { free(block); };
    services.has_section = [](void*, GameDataService*, uint32_t, int32_t* present) {
      *present = 1;
      return 0;
    };
    mode.services = &services;
    EventRecord* record = nullptr;
    EXPECT_EQ(event_mode_record_get(&mode, &record), 0);
    data->owner = platform_thread_identity();
    data->loaded = 1;
    data->profile = &profile;
    data->session = &session;
    links.services.game_data = data.get();
    module->links = &links;
    module->event_mode = &mode;
    module->event = 12;
    g->module = module.get();
    players.context = g.get();
  }
  ~EventFixture() {
    mode.lock = EventBeginLock{};
    event_mode_storage_release(&mode);
  }
};

// The players load begins the event at the module's position with its record as owner; it
// holds the event (and must end it) only while the event mode names it the owner.
TEST(ProductLoopEvent, ThePlayersLoadBeginsTheEventAtTheModulesPosition) {
  ASSERT_EQ(product_assembly_install(), 0);
  const CourseOps* ops = course_ops();
  enum Setup { FREE, BUSY, HELD_ELSEWHERE, POSITION_13, NO_EVENT_MODE };
  struct Case {
    Setup setup;
    int rc;
    int32_t reached;
  };
  const Case cases[] = {{FREE, 0, 0},
                        {BUSY, ZARN_ENODATA, 1},
                        {HELD_ELSEWHERE, ZARN_EBUSY, 0},
                        {POSITION_13, ZARN_ENOTSUP, 0},
                        {NO_EVENT_MODE, ZARN_EINVAL, 0}};
  for (const Case& c : cases) {
    EventFixture f;
    if (c.setup == BUSY) f.mode.lock.busy = 1;
    if (c.setup == HELD_ELSEWHERE) f.mode.lock.owner = &f.other_owner;
    if (c.setup == POSITION_13) f.module->event = 13;
    if (c.setup == NO_EVENT_MODE) f.module->event_mode = nullptr;
    int32_t reached = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops->event_begin(ops->context, &f.players, &reached), c.rc) << "setup " << c.setup;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reached, c.reached) << "setup " << c.setup;
    if (c.setup == FREE) {
      EXPECT_EQ(f.mode.current->position, 12);
      EXPECT_EQ(f.mode.current->kind, 2u);
      EXPECT_EQ(f.mode.lock.owner, nullptr) << "a finished begin holds nothing";
    }
    if (c.setup == BUSY) {
      // The held begin ends with the error it kept.
      EXPECT_EQ(f.mode.lock.owner, &f.players);
      EXPECT_EQ(ops->event_end(ops->context, &f.players), ZARN_ENODATA);
      EXPECT_EQ(f.mode.lock.owner, nullptr);
    }
  }
  EXPECT_EQ(ops->event_begin(ops->context, nullptr, nullptr), ZARN_EINVAL);
}

// The course transport begins and ends the event through the gameplay services; as it marks
// the event held only on success, a failed begin leaves nothing held.
TEST(ProductLoopEvent, TheCourseTransportsBeginHoldsNothingAfterAFailure) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayServiceOps* ops = gameplay_service_ops();
  {
    EventFixture f;
    StepResult r{};
    EXPECT_EQ(ops->event_begin(ops->context, f.g.get(), 12, &f.other_owner, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(f.mode.current->kind, 2u);
    EXPECT_EQ(ops->event_end(ops->context, f.g.get(), &f.other_owner, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
  }
  {
    EventFixture f;
    f.mode.lock.busy = 1;
    StepResult r{};
    EXPECT_EQ(ops->event_begin(ops->context, f.g.get(), 12, &f.other_owner, &r), ZARN_ENODATA);
    EXPECT_EQ(f.mode.lock.owner, nullptr) << "the failed begin gave the event mode back";
    f.mode.lock.busy = 0;
    EXPECT_EQ(ops->event_begin(ops->context, f.g.get(), 12, &f.other_owner, &r), 0) << "the next begin runs";
  }
  {
    EventFixture f;
    f.module->links = nullptr;
    StepResult r{};
    EXPECT_EQ(ops->event_begin(ops->context, f.g.get(), 12, &f.other_owner, &r), ZARN_EINVAL);
    f.module->event_mode = nullptr;
    EXPECT_EQ(ops->event_end(ops->context, f.g.get(), &f.other_owner, &r), ZARN_EINVAL);
    EXPECT_EQ(ops->event_end(ops->context, nullptr, &f.other_owner, &r), ZARN_EINVAL);
  }
}

// The script sound handler's flow flag is the module's session byte (2: two players).
TEST(ProductLoopSound, TheFlowFlagIsTheModulesSessionByte) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  std::unique_ptr<GameModule> module(new GameModule{});
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  g->module = module.get();
  for (uint8_t session : {0, 1, 2}) {
    module->session = session;
    int32_t flag = -1;
    EXPECT_EQ(n->flow_flag(n->context, g.get(), &flag), 0);
    EXPECT_EQ(flag, session);
  }
  g->module = nullptr;
  int32_t flag = -1;
  EXPECT_EQ(n->flow_flag(n->context, g.get(), &flag), ZARN_ENODATA);
  EXPECT_EQ(flag, 0);
}

}  // namespace
