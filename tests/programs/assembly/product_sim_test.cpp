// The product's gameplay modules and their simulation: the module the product's request
// makes keeps the product's simulation tables in its context, and the simulation's own
// callers reach the riders' player frame, frame order, input maps, contacts and pose
// timelines, the running game's engine bridge and the course's actor registry through them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/bridge/engine_bridge.h"
#include "files/gamedata/game_data.h"
#include "game/actors/actor.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/bridge_rig.h"
#include "tests/support/rider_builder.h"

namespace {

// A game module on this thread, current, and the gameplay module the product's request
// makes for it (its course load cannot begin: the loader's begin words are not built).
struct ProductSimRig {
  NativeActor* actor = nullptr;
  HostContext host{};
  GameLoop loop{};
  ModuleLinks links{};
  GameModule* game = nullptr;
  GameplayModuleRequest request{};
  GameplayModule* module = nullptr;
  int create_rc = -1;
  int course_word = 0;

  ProductSimRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    loop.host = &host;
    loop.neighbours = &product_state()->game.neighbours;
    links.loop = &loop;
    game = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    game->created = 1;
    game->host = &host;
    game->links = &links;
    EXPECT_EQ(game_module_register(game), 0);
  }
  // The request the product makes now, and the module it creates.
  void create() {
    ASSERT_EQ(product_gameplay_request(game, &links, nullptr, &request), 0);
    create_rc = gameplay_module_create(&request, &module);
    ASSERT_NE(module, nullptr) << create_rc;
  }
  GameplayContext* context() { return &module->context; }
  ~ProductSimRig() {
    if (module != nullptr) {
      game->gameplay_process = nullptr;
      game->gameplay_context = nullptr;
      game->presentation = nullptr;
      loop.next = nullptr;
      free(module);
    }
    product_world_actors_bind(nullptr, nullptr);
    game_module_unregister(game);
    free(game);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

TEST(ProductSim, TheProductsGameplayModuleKeepsTheSimulationTables) {
  ProductSimRig rig;
  rig.create();
  const SimNeighbours* sim = product_sim_neighbours();
  EXPECT_EQ(rig.request.sim, sim);
  EXPECT_EQ(rig.request.module, rig.game);
  EXPECT_EQ(rig.request.links, &rig.links);
  EXPECT_EQ(rig.context()->sim_ops, sim);
  EXPECT_EQ(rig.game->gameplay_context, rig.context());
  // The replays and the scene's sampling are not the product's yet.
  const SimNeighbours* unbuilt = sim_neighbours_unbuilt();
  EXPECT_EQ(sim->replay, unbuilt->replay);
  EXPECT_EQ(sim->scene, unbuilt->scene);
  EXPECT_NE(sim->riders, unbuilt->riders);
  EXPECT_NE(sim->bridge, unbuilt->bridge);
  EXPECT_NE(sim->world, unbuilt->world);
}

}  // namespace
