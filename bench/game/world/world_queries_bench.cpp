/*
 * Times two world queries: sound emitters against listeners, and sphere sets against collision
 * volumes. The emitter benchmark wires a hand-made slot row to a world and octree, creates the
 * emitter set from a built payload, and counts triggers through an installed hook. The volume
 * benchmark parses four stored volumes against one mask cache and sums the hits of 24 tests per
 * pass. In both, the setup stays outside the timed loop and the results are kept observable so
 * that the work cannot be optimised away.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "game/actors/world_object.h"
#include "game/world/course_world.h"
#include "game/world/volume_octree.h"
#include "game/world/world_emitters.h"
#include "tests/support/volume_builder.h"
#include "tests/support/world_payload_builder.h"

namespace {

// The context is the benchmark's uint64_t counter, passed through the installed ops. Returning 0
// reports success to the evaluation.
int trigger_count(void* context, void*, WorldObject*, EmitterListenerSet*, uint32_t, uint32_t, uint32_t, float, uint32_t,
                  const float*) {
  ++*static_cast<uint64_t*>(context);
  return 0;
}

// Sound emitters: two listeners over 200 emitters of four shapes each must cost under 1%
// of a 16.7 ms frame (167 us for both listeners).
void BM_EmittersEvaluate(benchmark::State& state) {
  WorldOctree tree;
  world_octree_init(&tree);
  CourseWorld world = {};
  WorldSlotTable row = {};
  WorldSlotTable* rows[1] = {&row};
  std::vector<WorldSlotEntry> entries(200);
  std::vector<WorldObject> objects(200);
  for (int i = 0; i < 200; ++i) {
    objects[i].refs = 1;
    // Elements 12 to 14 place the objects on a grid of 20 columns and 10 rows, 40 units apart.
    // Object 47, for example, stands at x = 7 * 40 = 280 and y = 2 * 40 = 80.
    objects[i].lit.transform[12] = (float)(i % 20) * 40.0f;
    objects[i].lit.transform[13] = (float)(i / 20) * 40.0f;
    objects[i].lit.transform[14] = 100.0f;
    entries[i].object = &objects[i];
  }
  // The row borrows the vector's storage, and the entries point into objects, so neither vector
  // may be resized while the world is in use.
  row.entries[3] = entries.data();
  row.counts[3] = 200;
  world.octree = &tree;
  world.rows = rows;
  world.row_count = 1;
  EmitterShapeSpec sphere, ellipsoid, cone, near_field;
  sphere.radius = 300.0f;
  ellipsoid.type = 1;
  ellipsoid.radii[0] = 300.0f;
  ellipsoid.radii[1] = 200.0f;
  ellipsoid.radii[2] = 100.0f;
  ellipsoid.axis[1] = 0.5f;
  cone.type = 2;
  cone.radius = 300.0f;
  near_field.type = 3;
  near_field.radius = 300.0f;
  std::vector<EmitterSpec> emitters;
  for (uint32_t i = 0; i < 200; ++i) emitters.push_back({i << 8, 0});
  std::vector<uint8_t> payload = emitter_payload(emitters, {{sphere, ellipsoid, cone, near_field}});
  EmitterListenerSet set = {};
  WorldEmitterSet* r = nullptr;
  if (world_emitter_set_create(&r, &world, &set, payload.data(), payload.size())) {
    state.SkipWithError("create refused");
    return;
  }
  uint64_t count = 0;
  WorldAudioTriggerOps ops = {&count, trigger_count};
  const WorldAudioTriggerOps* before = world_audio_trigger_ops_install(&ops);
  float listeners[2][4] = {{300.0f, 150.0f, 100.0f, 1.0f}, {500.0f, 250.0f, 120.0f, 1.0f}};
  for (auto _ : state) {
    for (uint32_t l = 0; l < 2; ++l) {
      if (world_emitters_evaluate(&set, l, &tree, listeners[l], nullptr)) state.SkipWithError("evaluate failed");
    }
  }
  benchmark::DoNotOptimize(count);
  // The earlier hook goes back before ops and count leave scope, as the installed table points to
  // both.
  world_audio_trigger_ops_install(before);
  world_emitter_set_release(r);
  // Objects that still hold an emitter give it up before the listener set and the octree are torn
  // down.
  for (WorldObject& o : objects)
    if (o.emitter) world_emitter_release(&o);
  emitter_listener_set_free(&set);
  world_octree_destroy(&tree);
}
BENCHMARK(BM_EmittersEvaluate)->Unit(benchmark::kMicrosecond);

// Collision volumes: 24 sphere-set tests per step (6 riders x 4, 21 spheres each) against
// coded 4-level volumes with their masks cached must cost under 1% of an 11.1 ms step
// (111 us).
void BM_VolumeSphereSets(benchmark::State& state) {
  VolumeMaskCache cache = {};
  if (volume_mask_cache_open(&cache)) {
    state.SkipWithError("cache refused");
    return;
  }
  VolumeSpec spec;
  spec.levels = 4;
  spec.compressed = true;
  std::vector<uint8_t> stored[4];
  VolumeOctree volumes[4] = {};
  for (int i = 0; i < 4; ++i) {
    // The spec is reused with its centre moved to x = 0, 30, 60 and 90, which gives four separate
    // volumes.
    spec.centre[0] = 30.0f * (float)i;
    stored[i] = volume_stored(spec);
    uint64_t used;
    if (volume_octree_parse(&volumes[i], i + 1, &cache, stored[i].data(), stored[i].size(), &used)) {
      state.SkipWithError("parse refused");
      return;
    }
  }
  VolumeSphere extra[20];
  for (int i = 0; i < 20; ++i) extra[i] = {{(float)i * 0.7f, 1.5f, 2.0f, 1.0f}, 0.5f};
  for (auto _ : state) {
    int hits = 0;
    for (int rider = 0; rider < 6; ++rider) {
      for (int v = 0; v < 4; ++v) {
        // The leading sphere follows the volume and shifts by one unit per rider: rider 5 at
        // volume 2 gives x = 60 + 5 = 65. With the 20 shared extra spheres, the set holds 21.
        VolumeSphereSet s = {{{30.0f * (float)v + (float)rider, 2.0f, 3.0f, 1.0f}, 2.0f}, extra, 20, 20};
        float push[4], point[4];
        int hit = 0;
        volume_octree_sphere_test(&volumes[v], &s, push, point, &hit);
        hits += hit;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  // The volumes were parsed against the cache, so they are destroyed before it closes.
  for (VolumeOctree& v : volumes) volume_octree_destroy(&v);
  volume_mask_cache_close(&cache);
}
BENCHMARK(BM_VolumeSphereSets)->Unit(benchmark::kMicrosecond);

}  // namespace
