// The course's effect groups and painted crowd per frame: four effect groups stepping over
// 128 objects each (target: under 1% of the 16.7 ms frame), the 2D crowd's update of 128
// members (target, with its draw: under 0.3%), and the read of the largest snapshot of both
// (four full groups of 128 items and 128 members; target: under 1 ms).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench/scene/frame/scene_bench_rig.h"
#include "files/saves/save_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/effect_groups.h"

namespace {

// Builds a course with four full effect groups and a full painted crowd over the same 128 objects,
// then times the group update, the crowd update and the restore of both from memory. The groups
// and the crowd share one random source and one handle pool. The sound and save entries are
// installed globally and point into the course that was built last, so the order in which courses
// are built matters.
constexpr uint32_t kObjects = 128;

struct Course : ObjectSection<kObjects> {
  GameRandom random = {};
  EffectDrawRecord record = {};
  EffectGroups groups = {};
  Crowd2d crowd = {};
  SceneSoundOps sound = {};
  SceneNeighbours scene = {};
  MemorySnapshot stream;
  Course() {
    // With the first corner left at zero, this makes each object's box run from 0 to 10 on the
    // three axes.
    for (WorldObject& o : objects) o.bounds[4] = o.bounds[5] = o.bounds[6] = 10.0f;
    random_seed(&random, 9);
    record.random = &random;
    record.transform[0] = record.transform[5] = record.transform[10] = record.transform[15] = 1.0f;
    effect_groups_init(&groups, &tables, &record, &pool);
    EmitterStateDescription d;
    memset(&d, 0, sizeof d);
    d.count = 64;
    d.stop_time = -1.0f;
    d.time_scale = 1.0f;
    d.lifetime_mean = 1.0f;
    d.frame_count = 4;
    d.frame_rate = 10.0f;
    for (int32_t g = 0; g < 4; ++g) {
      effect_groups_define(&groups, g, reinterpret_cast<const uint8_t*>(&d), (int32_t)kObjects);
      // A handle is the object's index shifted up by eight bits, so object 5 is 0x500 and the low
      // byte stays zero. The crowd below uses the same handles.
      for (uint32_t i = 0; i < kObjects; ++i) effect_group_attach(&groups, g, i << 8);
    }
    crowd.open = 1;
    crowd.texture.ready = 1;
    crowd.texture.period = CROWD2D_PERIOD;
    crowd.random = &random;
    crowd.sound = &loop;
    crowd.game_module = module;
    // Zero is the handle of object 0, so zeroed members would seem to hold it. The value -1 cannot
    // clash with a handle made here.
    for (CrowdMember& m : crowd.members) m.handle = -1;
    for (uint32_t i = 0; i < kObjects; ++i) crowd2d_add_member(&crowd, &objects[i], i << 8);
    sound = *scene_neighbours_unbuilt()->sound;
    sound.sound_owner_thread = [](void*, void*) { return 1; };
    sound.crowd_audio_level = [](void*, void*, int32_t* level, uint32_t* sources) {
      *level = 3;
      *sources = 1;
      return 0;
    };
    scene = *scene_neighbours_unbuilt();
    scene.sound = &sound;
    scene_neighbours_install(&scene);
    stream.install();
  }
  // The crowd and the groups are taken down while the installed tables are still in place. The
  // tables are members of this object, so they must be uninstalled before it goes.
  ~Course() {
    crowd2d_release_actors(&crowd);
    effect_groups_destroy(&groups);
    scene_neighbours_install(nullptr);
    stream.uninstall();
  }
  SnapshotStream* snapshot() { return stream.snapshot(); }
};

void BM_EffectGroupsUpdate4x128(benchmark::State& state) {
  Course c;
  for (auto _ : state) benchmark::DoNotOptimize(effect_groups_update(&c.groups, c.module));
}
BENCHMARK(BM_EffectGroupsUpdate4x128);

void BM_Crowd2dUpdate128(benchmark::State& state) {
  Course c;
  uint32_t clock = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crowd2d_update(&c.crowd, ++clock));
}
BENCHMARK(BM_Crowd2dUpdate128);

void BM_SceneSnapshotRead(benchmark::State& state) {
  Course c;
  effect_groups_snapshot_write(&c.groups, c.snapshot());
  crowd2d_snapshot_write(&c.crowd, c.snapshot());
  // Building the target installs its own stream over the first one, so both writes have to come
  // before this line. From here on, reads use the target's bytes and cursor.
  Course target;
  target.stream.bytes = c.stream.bytes;
  for (auto _ : state) {
    // Without the rewind the second pass would start at the end of the bytes and the read would
    // fail.
    target.stream.cursor = 0;
    int ok = effect_groups_snapshot_read(&target.groups, target.snapshot()) == 0 &&
             effect_groups_snapshot_resolve(&target.groups) == 0;
    CrowdRestore r = {};
    uint32_t done = 0;
    // The crowd's bytes follow the groups' in the stream, so it is read second. One step must
    // finish the restore, or the pass counts as failed.
    ok = ok && crowd2d_restore_begin(&r, &target.crowd, &target.tables, &target.pool, target.snapshot()) == 0 &&
         crowd2d_restore_step(&r, &done) == 0 && done;
    if (!ok) state.SkipWithError("the snapshot did not restore");
  }
}
BENCHMARK(BM_SceneSnapshotRead);

}  // namespace
