// The modelled crowd per frame: the update of five groups whose skeletons have 64 keyed
// bones (target: under 1% of the 16.7 ms frame), the draw of 160 members, five groups of
// 32, into lit draw requests (target: under 3%; the lit model emission itself is measured
// by the graphics' benchmarks, so the request goes to a counting entry here), and the read
// and resolve of the largest 3D crowd snapshot (target, with the other two stages: under
// 1 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/scene/frame/scene_bench_rig.h"
#include "files/saves/save_neighbours.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "gfx/draw/draw_context.h"
#include "scene/frame/crowd3d.h"

namespace {

constexpr uint32_t kBones = 64;
constexpr uint32_t kMembers = CROWD3D_GROUPS * CROWD3D_MEMBERS;

uint64_t g_draws = 0;

bool count_draw(void*, void*, const LitDrawRequest* q) {
  g_draws += q->part_count;
  return true;
}

struct Stands : ObjectSection<kMembers> {
  // Eight keys a second on every bone, each bone a step along its parent.
  float times[9] = {};
  float translations[9][4] = {};
  float rotations[9][4] = {};
  BoneChannel channel = {9, times, translations, rotations};
  WorldSkeletonBone bones[kBones] = {};
  int32_t keys[60] = {};
  WorldSkeletonTrack track = {1, keys, 60, 0};
  WorldSkeleton skeletons[CROWD3D_GROUPS] = {};
  WorldModel models[CROWD3D_GROUPS] = {};
  GameRandom random = {};
  Crowd3dWorld world = {};
  Crowd3d* crowd = nullptr;
  ActorNeighbourOps ops = {};
  MemorySnapshot stream;
  DrawContext* draw = static_cast<DrawContext*>(calloc(1, sizeof(DrawContext)));

  Stands() {
    for (uint32_t k = 0; k < 9; ++k) {
      times[k] = (float)k / 8.0f;
      translations[k][0] = (float)k;
      translations[k][3] = 1.0f;
      rotations[k][2] = (float)(k % 3) * 0.25f;
      rotations[k][3] = 1.0f;
    }
    for (uint32_t b = 0; b < kBones; ++b) {
      WorldSkeletonBone& bone = bones[b];
      bone.parent = (int32_t)b - 1;
      for (int i = 0; i < 16; ++i) bone.rest[i] = i % 5 == 0 ? 1.0f : 0.0f;
      bone.channel = &channel;
    }
    for (int32_t i = 0; i < 60; ++i) keys[i] = i;
    for (uint32_t g = 0; g < CROWD3D_GROUPS; ++g) {
      skeletons[g] = WorldSkeleton{(g + 1) << 8, 1, (int32_t)kBones, (int32_t)kBones, bones, 1.0f, 1.0f, 1, &track};
      models[g].skeleton = &skeletons[g];
      models[g].mesh_words[0] = 1;
    }
    for (uint32_t i = 0; i < kMembers; ++i) {
      objects[i].model_link = &models[i / CROWD3D_MEMBERS];
      objects[i].draw_key = 0xFF;
    }
    random_seed(&random, 5);
    world.objects = &tables;
    world.handles = &pool;
    world.module = module;
    world.random = &random;
    crowd3d_create(&crowd, &world);
    for (WorldObject& o : objects) crowd3d_member_set(crowd, &o, 0);
    ops = *actor_neighbours();
    ops.model_draw_lit = count_draw;
    actor_neighbours_install(&ops);
    stream.install();
  }
  ~Stands() {
    crowd3d_free(&crowd);
    actor_neighbours_install(nullptr);
    stream.uninstall();
    free(draw);
  }
  Stands(const Stands&) = delete;
  Stands& operator=(const Stands&) = delete;
  SnapshotStream* snapshot() { return stream.snapshot(); }
};

void BM_Crowd3dUpdate5x64Bones(benchmark::State& state) {
  Stands s;
  for (auto _ : state)
    if (crowd3d_update(s.crowd) != 0) state.SkipWithError("the update failed");
}
BENCHMARK(BM_Crowd3dUpdate5x64Bones);

void BM_Crowd3dDraw160(benchmark::State& state) {
  Stands s;
  int patch = 0;
  for (auto _ : state)
    if (crowd3d_draw(s.crowd, s.draw, &patch) != 0) state.SkipWithError("the draw failed");
  benchmark::DoNotOptimize(g_draws);
}
BENCHMARK(BM_Crowd3dDraw160);

void BM_Crowd3dSnapshotRead(benchmark::State& state) {
  Stands s;
  crowd3d_snapshot_write(s.crowd, s.snapshot());
  for (auto _ : state) {
    s.stream.cursor = 0;
    if (crowd3d_snapshot_read(s.crowd, s.snapshot()) != 0 || crowd3d_snapshot_resolve(s.crowd) != 0)
      state.SkipWithError("the snapshot did not restore");
  }
}
BENCHMARK(BM_Crowd3dSnapshotRead);

}  // namespace
