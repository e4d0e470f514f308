// The fixed-step simulation's neighbours in the product: the riders' player frame, frame
// order, packed input, frame record, pose timelines and contact check, the running game's
// engine bridge as the input channels, and the actor registry of the course being stepped.
// One table set, built once, that every gameplay module the product makes hands to its
// context; the replays stay the stand-ins. The scene records the views and the riders' draw
// snapshots of every committed step, and the wake of its last deferred frame is the
// presentation's render time.
//
// The race session's selection-slot entries read the game module's profile and session
// set-up, which the rest of the race table knows nothing of: they take their own context.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/actors/sim_world_actors.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_bridge_engine.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_rider_input.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/frame/physics_phases.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/profile_slots.h"
#include "host/common/status.h"
#include "scene/rider/rider_pose_sample.h"
#include "scene/rider/rider_sim_ops.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

struct ProductSim {
  uint32_t built;
  SimRiderOps riders;
  SimBridgeOps bridge;
  SimWorldOps world;
  SimSceneOps scene;
  SimRegistryLookup lookup;
  SimNeighbours neighbours;
  // The world-actors record of the course the effect set-up made, while it lives.
  const void* course;
  ActorRegistry* registry;
  // The selection slots' profile and session set-up.
  RiderProfileSource slots;
};

ProductSim g_sim;

// The registry of the gameplay's course; none until the course's world-actors record is
// made, and none for a context on another course.
ActorRegistry* course_registry(void*, GameplayContext* gameplay) {
  if (gameplay == nullptr || gameplay->course == nullptr || gameplay->course != g_sim.course) return nullptr;
  return g_sim.registry;
}

void build() {
  if (g_sim.built) return;
  const SimNeighbours* unbuilt = sim_neighbours_unbuilt();
  g_sim.riders = *unbuilt->riders;
  player_frame_sim_fill(&g_sim.riders);
  frame_order_sim_fill(&g_sim.riders);
  sim_rider_input_fill(&g_sim.riders);
  physics_frame_sim_fill(&g_sim.riders);
  pose_timeline_sim_fill(&g_sim.riders);
  rider_contact_sim_fill(&g_sim.riders);
  g_sim.riders.rider_replay_input_read = product_replay_input_read;
  sim_bridge_engine_fill(&g_sim.bridge, nullptr);
  g_sim.lookup = SimRegistryLookup{course_registry, nullptr};
  game_actors_sim_world_fill(&g_sim.world, &g_sim.lookup);
  g_sim.scene = *unbuilt->scene;
  rider_scene_sim_fill(&g_sim.scene);
  g_sim.neighbours = SimNeighbours{&g_sim.riders, &g_sim.bridge, product_replay_sim_ops(), &g_sim.world, &g_sim.scene};
  g_sim.built = 1;
}

int scene_render_time(void*, GameplayModule* module, uint64_t* render, uint64_t* row, uint32_t* stable) {
  if (module == nullptr) {
    if (render) *render = 0;
    if (row) *row = 0;
    if (stable) *stable = 0;
    return ZARN_EINVAL;
  }
  return scene_wake_render_time(&module->context, render, row, stable);
}

}  // namespace

void product_sim_install(ProductState* p) {
  build();
  p->gameplay_module.render_time = scene_render_time;
  p->race_ops.slot_context = &g_sim.slots;
  rider_profile_slot_ops_fill(&p->race_ops);
}

const SimRegistryLookup* product_sim_registry_lookup(void) {
  build();
  return &g_sim.lookup;
}

const SimNeighbours* product_sim_neighbours(void) {
  product_assembly_install();
  return &g_sim.neighbours;
}

int product_world_actors_bind(const void* course, ActorRegistry* registry) {
  product_assembly_install();
  if (course == nullptr && registry != nullptr) return ZARN_EINVAL;
  if (registry != nullptr && g_sim.registry != nullptr && g_sim.registry != registry) return ZARN_EBUSY;
  g_sim.course = registry != nullptr ? course : nullptr;
  g_sim.registry = registry;
  return 0;
}

int product_gameplay_request(GameModule* module, ModuleLinks* links, BootService* boot,
                             GameplayModuleRequest* out) {
  if (out != nullptr) memset(out, 0, sizeof *out);
  if (module == nullptr || links == nullptr || out == nullptr) return ZARN_EINVAL;
  // The tables are shared by the one gameplay the game runs at a time: a request while one
  // is made leaves them as that gameplay took them.
  if (module->gameplay_process != nullptr || module->gameplay_context != nullptr) return ZARN_EBUSY;
  product_assembly_install();
  ProductState* p = product_state();
  // The input channels are the running game's bridge; the slots are the game module's
  // profile and session set-up, none while its game data has none.
  sim_bridge_engine_fill(&g_sim.bridge, p->game.bridge.loop.bridge);
  g_sim.slots = RiderProfileSource{};
  GameDataService* data = links->services.game_data;
  if (data != nullptr) {
    ProfileState* profile = nullptr;
    SessionState* session = nullptr;
    if (game_data_get_state(data, &profile, &session) == 0) g_sim.slots = RiderProfileSource{profile, session};
  }
  *out = GameplayModuleRequest{module, links, boot, &p->gameplay_module, &g_sim.neighbours};
  return 0;
}
