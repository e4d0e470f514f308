/*
 * Times two per-frame jobs of six riders: predicting airborne paths over a terrain grid, and
 * applying poses to small models. Each benchmark builds its fixtures before the timed loop and
 * installs a substitute operation table, so that object hits or sphere posing cost next to nothing
 * and the measured work stays with the prediction or the pose. The tables live on the benchmark's
 * stack, so the previous ones are put back before it returns. A float environment that cannot be
 * set ends either benchmark before any fixture exists.
 */
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/body/rider_pose.h"
#include "game/world/collision/collision_query.h"
#include "game/world/world_holder.h"
#include "gfx/model/model_data.h"
#include "gfx/world/world_octree.h"
#include "host/float/x87_env.h"
#include "tests/support/collision_builders.h"

namespace {

int no_object_hits(void*, CollisionQuery*, OctreeLink*) { return 0; }
int no_spheres(void*, RiderBody*, ModelInstance*) { return 0; }

// 64 sloped patches on an 8 x 8 grid of 1000-unit cells in a holder's octree.
struct Course {
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  alignas(16) unsigned char settings[64] = {};
  // Sized once: the octree is given the address of each patch's link, so growing or moving this
  // vector after the constructor would leave those addresses dangling.
  std::vector<TerrainPatch> patches = std::vector<TerrainPatch>(64);
  PlayerWorld world = {};
  Course() {
    world_octree_init(&holder->octree);
    holder->render_settings = (RenderSettings*)settings;
    for (uint32_t i = 0; i < 64; ++i) {
      TerrainPatch* p = &patches[i];
      // Column from the remainder, row from the quotient: patch 10 has its corner at x 2000, y
      // 1000.
      const float x0 = (float)(i % 8) * 1000.0f, y0 = (float)(i / 8) * 1000.0f;
      collision_patch_plane(p, 1000 + i, x0, y0, -40.0f, -80.0f);
      // The inserted box reaches 1000 units below the patch's own minimum z, while its top stays
      // at the patch's maximum.
      const float box[8] = {p->box_min[0], p->box_min[1], p->box_min[2] - 1000, 1,
                            p->box_max[0], p->box_max[1], p->box_max[2], 1};
      world_octree_insert(&holder->octree, &p->link, 1, box);
    }
    world.holder = holder.get();
    terrain_sample_cache_create(&world.cache);
  }
  ~Course() {
    // Runs while the holder and the patches still exist, since members are destroyed after this
    // body; the octree must be torn down before either goes.
    terrain_sample_cache_free(&world.cache);
    world_octree_destroy(&holder->octree);
  }
};

// 6 riders each predicting one run at the speed limit 3333.3335 (81 steps and a probe
// along the path): the step budget is 11.1 ms, the target under 5% (0.555 ms).
void BM_AirbornePredictionSixRiders(benchmark::State& state) {
  if (!x87_environment_init()) {
    state.SkipWithError("float environment");
    return;
  }
  Course course;
  const CollisionObjectOps stand_in = {nullptr, no_object_hits};
  const CollisionObjectOps* before = collision_object_ops_install(&stand_in);
  const float zero[4] = {0, 0, 0, 0}, up[4] = {0, 0, 1, 0}, cell[2] = {0, 0};
  AirborneMotion* motions[6] = {};
  for (auto& m : motions) airborne_motion_create(&m, zero, up, cell);
  AirborneVectors v;
  airborne_vectors_default(&v);
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      // Each rider starts over the middle of its own row of cells (rider 2 at y 2500) and flies
      // along +x while falling, so the six paths stay 1000 units apart.
      const float p[4] = {500.0f, 500.0f + 1000.0f * (float)i, 300.0f, 1}, vel[4] = {3333.0f, 0, -300.0f, 0};
      // Restarted on every iteration, so each prediction begins from the same position and
      // velocity instead of where the last one ended.
      airborne_motion_start(motions[i], p, vel, 3333.3335f, zero, up, cell);
      if (airborne_motion_predict(motions[i], &course.world, v.three, v.half, v.up) != 0) {
        state.SkipWithError("predict");
        break;
      }
    }
  }
  for (auto& m : motions) airborne_motion_free(&m);
  collision_object_ops_install(before);
}
BENCHMARK(BM_AirbornePredictionSixRiders)->Unit(benchmark::kMicrosecond);

// 6 riders' pose apply with two limbs over a 10-bone model: the frame is 16.7 ms, the
// target under 1% (0.167 ms).
void BM_PoseApplySixRiders(benchmark::State& state) {
  if (!x87_environment_init()) {
    state.SkipWithError("float environment");
    return;
  }
  // Bones 0 and 9 have no parent; 1 and 8 hang from 0, and two three-bone chains, 2-3-4 and 5-6-7,
  // hang from 1.
  static const int16_t parents[10] = {-1, 0, 1, 2, 3, 1, 5, 6, 0, -1};
  ModelNode nodes[10] = {};
  for (int i = 0; i < 10; ++i) nodes[i].parent = parents[i];
  ModelNodeTable table = {nodes, 10, nullptr, 0};
  ModelPart part = {};
  part.nodes = &table;
  // Starts from a copy of the unbuilt table, so every entry other than spheres_pose keeps what
  // that table holds.
  RiderBodyOps ops = *rider_body_ops_unbuilt();
  ops.spheres_pose = no_spheres;
  const RiderBodyOps* before = rider_body_ops_install(&ops);
  RiderBodyConstants k;
  rider_body_constants_default(&k);
  ModelInstance* models[6] = {};
  std::unique_ptr<RiderBody> bodies[6];
  int binding = 0;
  for (int r = 0; r < 6; ++r) {
    model_instance_create(&models[r]);
    model_instance_nodes_create(models[r], 10, 0);
    models[r]->parts = &part;
    models[r]->part_count = 1;
    for (int i = 0; i < 4; ++i) models[r]->scale[i] = 1.0f;
    for (int i = 0; i < 10; ++i) models[r]->local_position[i][3] = 1.0f;
    // The second and third bones of each chain sit 100 units from their parents, so a straight
    // limb spans 200.
    for (int i : {3, 4, 6, 7}) models[r]->local_position[i][0] = 100.0f;
    models[r]->local_position[1][2] = 60.0f;
    models[r]->local_position[8][2] = 30.0f;
    bodies[r].reset(new RiderBody());
    RiderBody* b = bodies[r].get();
    b->orientation[3] = 1.0f;
    b->position[3] = 1.0f;
    b->link_bone = 1;
    // Gives bones 2 to 7: the first three entries are one limb's chain, the last three the
    // other's.
    for (int i = 0; i < 6; ++i) b->limb_bones[i] = 2 + i;
    b->pivot_bone = 8;
    b->sphere_binding = &binding;
    b->limb_weight = 0.8f;
    b->lean_weight = 0.5f;
    b->landing_normal[0] = 0.1f;
    b->landing_normal[2] = 0.99f;
    b->control_block[0].value = 0.3f;
    for (int l = 0; l < 2; ++l) {
      b->limb_targets[l].orientation[3] = 1.0f;
      b->limb_targets[l].position[0] = 120.0f;
      b->limb_targets[l].position[2] = -40.0f;
      b->limb_targets[l].position[3] = 1.0f;
    }
  }
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r) {
      if (rider_pose_apply(bodies[r].get(), models[r], &k) != 0) {
        state.SkipWithError("apply");
        break;
      }
    }
  }
  for (auto& m : models) {
    // The part is a local shared by all six models, so it is detached before the free, which must
    // not find a part it does not own.
    m->parts = nullptr;
    m->part_count = 0;
    model_instance_free(m);
  }
  rider_body_ops_install(before);
}
BENCHMARK(BM_PoseApplySixRiders)->Unit(benchmark::kMicrosecond);

}  // namespace
