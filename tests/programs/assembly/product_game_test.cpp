// The engine's game entries of the product over its module start records: the module state
// record is prepared once and refuses release while its start runs; a module that never
// started retires, releases and reports nothing; the start itself is still the stand-in.
#include <gtest/gtest.h>
#include <string.h>

#include "enginehost/engine/engine_neighbours.h"
#include "game/loop/engine_process.h"
#include "enginehost/bridge/engine_bridge_host.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

class ProductGameOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ops = product_engine_neighbours()->game;
    game = &product_state()->game;
    saved_loop = game->bridge.loop;
  }
  // The product state is the process's (a Windows test program runs all its tests in one):
  // every test leaves the game side as it found it.
  void TearDown() override {
    game->start = GameModuleStart{};
    game->module_state = GameModuleState{};
    game->processes = GameProcessesRetire{};
    game->bridge.loop = saved_loop;
  }
  const GameOps* ops = nullptr;
  ProductGame* game = nullptr;
  GameLoop saved_loop = {};
};

int g_worker_asks = 0;
SourceWorker* counted_worker(void*, EngineBridge*) {
  ++g_worker_asks;
  return reinterpret_cast<SourceWorker*>(&g_worker_asks);
}

// The start is the game module's own over the product's configuration: a start record
// without its bridge, console, files or tables is refused before anything starts, and
// before the loop binds a worker or the host is borrowed (a worker bound by a refused start
// stayed in the loop, and the retirement of the module that never started asked it for its
// job).
TEST_F(ProductGameOps, TheStartIsTheModulesOverTheProductsConfiguration) {
  const GameOps* unbuilt = engine_neighbours_unbuilt()->game;
  EXPECT_NE(ops->game_module_start, unbuilt->game_module_start);
  GameLoopLinks links = *game_loop_links_bridge();
  links.engine_bridge_source_worker = counted_worker;
  int bridge_word = 0;
  game->bridge.loop.links = &links;
  game->bridge.loop.bridge = reinterpret_cast<EngineBridge*>(&bridge_word);
  game->bridge.loop.source = nullptr;
  EngineBridgeHost* host = game->bridge.host;
  const uint32_t launch_ready = game->launch.ready;
  g_worker_asks = 0;
  GameStartRecord record = {};
  EXPECT_EQ(ops->game_module_start(ops->context, &record), ZARN_EINVAL);
  EXPECT_FALSE(game->start.started);
  EXPECT_EQ(g_worker_asks, 0);
  EXPECT_EQ(game->bridge.loop.source, nullptr);
  EXPECT_EQ(game->bridge.host, host);
  EXPECT_EQ(game->launch.ready, launch_ready);
}

TEST_F(ProductGameOps, TheStateRecordBelongsToTheModuleStart) {
  ASSERT_EQ(ops->module_state_prepare(ops->context), 0);
  EXPECT_EQ(game->module_state.start, &game->start);
  EXPECT_EQ(ops->module_state_prepare(ops->context), ZARN_EBUSY);

  struct Case {
    uint32_t started, retired;
    int release;
    uint32_t state;
  };
  const Case cases[] = {{1, 0, ZARN_EBUSY, 11}, {1, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "started=" << c.started << " retired=" << c.retired);
    ASSERT_TRUE(game->module_state.prepared);
    game->start.started = c.started;
    game->start.retired = c.retired;
    ModuleStateEnd end = {9, 9};
    ops->module_state_end(ops->context, &end);
    EXPECT_EQ(end.end_code, 0);
    EXPECT_EQ(end.state, c.state);
    EXPECT_EQ(ops->module_state_release(ops->context), c.release);
  }
  EXPECT_FALSE(game->module_state.prepared);
  EXPECT_EQ(ops->module_state_release(ops->context), 0);  // released already: nothing to do
}

// What the engine's retirement calls after a start that never began: every step is done at
// once and reports no error, so the program still shuts down in order.
TEST_F(ProductGameOps, AModuleThatNeverStartedRetiresAtOnce) {
  EngineBridgeHost bridge = {};
  OuterRetirement o = {9, 9, 9, 9};
  EXPECT_EQ(ops->outer_retirement_step(ops->context, &bridge, nullptr, &o), 0);
  EXPECT_EQ(o.done, 1u);
  EXPECT_EQ(o.operation_error, 0);
  EXPECT_EQ(o.cleanup_error, 0);
  EXPECT_EQ(o.quit_error, 0);
  EXPECT_EQ(ops->game_module_retire(ops->context), 0);
  EXPECT_EQ(ops->game_module_input_closed(ops->context), 0);
  GameRecordedErrors e = {9, 9, 9};
  ops->game_module_errors(ops->context, &e);
  EXPECT_EQ(e.operation_error, 0);
  EXPECT_EQ(e.cleanup_error, 0);
  EXPECT_EQ(e.game_error, 0);
  EXPECT_EQ(ops->game_module_object_release(ops->context), 0);
  GameProgress g;
  memset(&g, 0xff, sizeof g);
  ops->game_progress(ops->context, &g);
  EXPECT_EQ(g.outer_complete, 0u);
  EXPECT_EQ(g.startup_complete, 0u);
  EXPECT_EQ(g.images, 0u);
  EXPECT_EQ(g.outer_retirement, 0u);
  EXPECT_EQ(ops->game_module_current_process(ops->context), nullptr);
}

TEST_F(ProductGameOps, TheRecordsShowThroughTheEntries) {
  EngineProcess running = {}, queued = {};
  game->bridge.loop.next = &queued;
  EXPECT_EQ(ops->game_module_current_process(ops->context), &queued);
  game->bridge.loop.current = &running;
  EXPECT_EQ(ops->game_module_current_process(ops->context), &running);

  game->start.first_error = ZARN_EIO;
  game->start.second_error = ZARN_EBUSY;
  game->start.start_complete = 1;
  game->start.step = 4;
  GameRecordedErrors e = {};
  ops->game_module_errors(ops->context, &e);
  EXPECT_EQ(e.operation_error, ZARN_EIO);
  EXPECT_EQ(e.cleanup_error, ZARN_EBUSY);
  GameProgress g = {};
  ops->game_progress(ops->context, &g);
  EXPECT_EQ(g.outer_complete, 1u);
  EXPECT_EQ(g.outer_close, 4u);

  // The module's retirement closes the bridge's input only once the game has begun on it.
  GameBridgeRecord record = {};
  game->start.started = 1;
  game->start.config.bridge = &record;
  game->start.services_step = 1;
  EXPECT_EQ(ops->game_module_input_closed(ops->context), 0);
  record.game_begun = 1;
  EXPECT_EQ(ops->game_module_input_closed(ops->context), 1);
  game->start.services_step = 0;
  EXPECT_EQ(ops->game_module_input_closed(ops->context), 0);
}

// The object's release destroys a launch that was set up, then the (never created) module.
TEST_F(ProductGameOps, TheObjectReleaseTakesTheLaunchDown) {
  game_launch_init(&game->launch);
  ASSERT_TRUE(game->launch.ready);
  EXPECT_EQ(ops->game_module_object_release(ops->context), 0);
  EXPECT_FALSE(game->launch.ready);
  EXPECT_EQ(ops->game_module_object_release(ops->context), 0);
}

// The loop's engine bridge link goes once the host has released the bridge, not before.
TEST_F(ProductGameOps, TheObjectReleaseDropsTheLoopsBridgeOnceTheHostReleasedIt) {
  EngineBridgeHost host = {};
  EngineBridge* bridge = reinterpret_cast<EngineBridge*>(&host);
  SourceWorker* worker = reinterpret_cast<SourceWorker*>(&host);
  EngineBridgeHost* saved = game->bridge.host;
  game->bridge.host = &host;
  host.bridge = bridge;
  game->bridge.loop.bridge = bridge;
  game->bridge.loop.source = worker;
  EXPECT_EQ(ops->game_module_object_release(ops->context), 0);
  EXPECT_EQ(game->bridge.loop.bridge, bridge);
  EXPECT_EQ(game->bridge.loop.source, worker);
  host.bridge = nullptr;
  EXPECT_EQ(ops->game_module_object_release(ops->context), 0);
  EXPECT_EQ(game->bridge.loop.bridge, nullptr);
  EXPECT_EQ(game->bridge.loop.source, nullptr);
  game->bridge.host = saved;
}

}  // namespace
