// The sound world's frame over a created sound system and the real sound host.
//
// WorldWalkFrame: one frame's world work: the walk over 40 playing emitters (30 spectators,
// 15 for each of two crowd entries in 3 lanes, and 10 plain sounds), refreshed as the game
// tick does, then the anticipation pass of both entries. Budget: under 0.5% of a 16.7 ms
// frame (83 us), nothing allocated per frame (the allocs counter, where it can be counted).
// WorldLeafRetire40: the retirement of a leaf whose 40 emitters all play, the wait a player
// sees at the end of a course; the frames counter is the number of calls it took (every
// voice is handed its 0.25 s fade, so the retirement itself takes one frame and the last
// voice is silent 15 frames later at 60 Hz).
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter=World
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_emitter.h"
#include "audio/game/world/sound_world_walk.h"
#include "bench/support/alloc_count.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_world_rig.h"

namespace {

struct Course {
  SoundWorldRig w;
  std::vector<ScriptedObject*> objects;
  std::vector<int32_t> ids;
  std::vector<int32_t> listeners;

  bool start(benchmark::State& state, bool crowd) {
    if (x87_environment_init() != 1 ||
        !w.start({sound_trigger_fixed(2, 3), sound_trigger_fixed(5, 6), sound_trigger_fixed(5, 7),
                  sound_trigger_fixed(5, 8)}) ||
        (crowd && w.open_crowd(2) != 0)) {
      state.SkipWithError("rig");
      return false;
    }
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
      objects.push_back(&w.object());
      const bool spectator = crowd && i < 30;
      ids.push_back(spectator ? 3 + (int32_t)(i % 3) : 2);
      listeners.push_back(spectator ? (int32_t)(i / 15) : 0);
    }
    return frame() == 0;
  }
  int refresh() {
    for (size_t i = 0; i < objects.size(); ++i)
      if (int rc = w.refresh(objects[i]->get(), 0, ids[i], listeners[i], 0.5f)) return rc;
    return 0;
  }
  int frame() {
    int rc = refresh();
    if (rc == 0) rc = sound_world_update(w.s, &w.world, 0);
    for (int32_t e = 0; rc == 0 && w.crowd() && e < 2; ++e) rc = crowd_anticipation_step(w.crowd(), e);
    return rc;
  }
};

void WorldWalkFrame(benchmark::State& state) {
  Course c;
  if (!c.start(state, true)) return;
  int failed = 0;
  const double a0 = bench_allocations();
  for (auto _ : state) failed |= c.frame();
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  if (failed) state.SkipWithError("a frame failed");
  c.w.stop();
}
BENCHMARK(WorldWalkFrame);

void WorldLeafRetire40(benchmark::State& state) {
  Course c;
  if (!c.start(state, false)) return;
  int failed = 0;
  double calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      if (c.w.s->host.slots[i].kind != (uint32_t)SOUND_SLOT_FREE) sound_slot_stop(&c.w.s->host, &c.w.s->host.slots[i], &st);
    }
    failed |= c.frame();
    state.ResumeTiming();
    StepResult r = {};
    for (int k = 0; k < 64 && !r.done; ++k) {
      const int rc = sound_world_leaf_retire(c.w.s, &c.w.world, &r);
      if (rc != 0 && rc != ZARN_EBUSY) failed = 1;
      calls += 1;
    }
    if (!r.done) failed = 1;
  }
  state.counters["frames"] = calls / (double)state.iterations();
  if (failed) state.SkipWithError("the retirement failed");
  c.w.stop();
}
BENCHMARK(WorldLeafRetire40);

}  // namespace
