// The world sound emitters over a created sound system and the real sound host.
//
// EmitterRefresh80: one game tick's refreshes, 40 object shapes for each of 2 listeners: 40
// match admitted emitters and 40 find the records full (both walk all 40). Budget: under 0.5% of the 11.1 ms step (55 us).
// EmitterSteadyUpdate: the steady update of 40 playing emitters, 15 of them crowd members.
// Budget: under 0.3% of a 16.7 ms frame (50 us).
// EmitterLaunch: one launch (push, play, acquire, pop) of a refreshed emitter. Budget: under
// 0.15% of a 16.7 ms frame (25 us), so a sound starts in the frame after its object comes
// into range.
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter=Emitter
#include <benchmark/benchmark.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_emitter.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_world_rig.h"

namespace {

bool rig_start(SoundWorldRig& w, benchmark::State& state) {
  if (x87_environment_init() != 1 || !w.start({sound_trigger_fixed(2, 3), sound_trigger_fixed(5, 6)})) {
    state.SkipWithError("rig");
    return false;
  }
  return true;
}

void EmitterRefresh80(benchmark::State& state) {
  SoundWorldRig w;
  if (!rig_start(w, state)) return;
  ScriptedObject* objects[20];
  for (ScriptedObject*& o : objects) o = &w.object();
  for (auto _ : state) {
    for (uint32_t k = 0; k < 40; ++k)
      for (int32_t l = 0; l < 2; ++l)
        if (int rc = w.refresh(objects[k % 20]->get(), (int32_t)(k / 20), 2, l, 0.5f); rc != 0 && rc != 28)
          state.SkipWithError("refresh");
  }
  w.stop();
}
BENCHMARK(EmitterRefresh80);

void EmitterSteadyUpdate(benchmark::State& state) {
  SoundWorldRig w;
  if (!rig_start(w, state)) return;
  if (w.open_crowd(1) != 0) {
    state.SkipWithError("crowd");
    return;
  }
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
    const bool crowd = i < 15;
    if (w.refresh(w.object().get(), 0, crowd ? 3 : 2, 0, 0.5f) != 0 || w.update(i) != 0 || w.emitter(i)->handle < 0) {
      state.SkipWithError("admission");
      w.stop();
      return;
    }
  }
  for (auto _ : state) {
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i)
      if (w.update(i) != 0) state.SkipWithError("update");
  }
  w.stop();
}
BENCHMARK(EmitterSteadyUpdate);

void EmitterLaunch(benchmark::State& state) {
  SoundWorldRig w;
  if (!rig_start(w, state)) return;
  ScriptedObject& o = w.object();
  for (auto _ : state) {
    state.PauseTiming();
    if (w.refresh(o.get(), 0, 2, 0, 0.5f) != 0) state.SkipWithError("refresh");
    state.ResumeTiming();
    if (w.update(0) != 0) state.SkipWithError("launch");
    state.PauseTiming();
    SoundWorldEmitter* e = w.emitter(0);
    sound_slot_stop_instance_by_id(&w.s->host, e->handle);
    SoundStopStatus st = {};
    sound_slot_stop_by_id(&w.s->host, SOUND_SLOT_INSTANCE, e->handle, 0.0f, &st);
    e->handle = -1;
    e->monitor = nullptr;
    e->launch_phase = 0;
    if (sound_world_emitter_release(e) != 0) state.SkipWithError("release");
    state.ResumeTiming();
  }
  w.stop();
}
BENCHMARK(EmitterLaunch);

}  // namespace
