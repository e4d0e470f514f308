// The game loop the product gives the engine bridge: over the bridge's own intake, with the
// product's neighbours and the actors' table in them; its run binds the bridge's worker and
// refuses a bridge that has none.
#include <gtest/gtest.h>

#include "game/actors/game_actors.h"
#include "game/loop/game_loop.h"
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

  const EngineBridgeNeighbours* n = product_engine_neighbours()->bridge;
  ASSERT_EQ(n->game_loop_init(n->context, rig.bridge, &host), 1);
  const GameLoop& loop = product_state()->game.bridge.loop;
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
