// The UI and movie hook's pause and resume over a created sound system whose 64 sound
// slots all hold a playing instrument, with the re-arm over a 40-emitter trigger table
// (budget: each call under 0.5% of the 16.7 ms frame, 83 us). Run by hand on an idle
// machine: taskset -c 2 ./bench_audio --benchmark_filter=Pause
#include <benchmark/benchmark.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_table.h"

namespace {

void PauseResume64(benchmark::State& state) {
  SoundSystemRig rig;
  if (!rig.start() || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  SoundTriggerTable* triggers = sound_trigger_table_new();
  for (uint32_t i = 0; i < 40; i += 2) sound_trigger_table_set_active(triggers, i, 1);
  rig.audio->sound_world = sound_trigger_table_world(triggers);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    int32_t handle = -1, started = 0;
    if (game_cue_play(s, &s->main_cue, SOUND_LOADING_BANK_SLOT, 0, nullptr, &handle, &started, 0, 0, -1) != 0) break;
  }
  int requester = 0;
  for (auto _ : state) {
    int32_t owned = 0;
    StepResult r{};
    for (int pause = 1; pause >= 0; --pause) {
      r = StepResult{};
      for (int i = 0; i < 100 && !r.done; ++i) sound_pause_set(s, &requester, pause, &owned, &r);
      if (!r.done) {
        state.SkipWithError("the hook did not complete");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundStopStatus st = {};
    if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
  }
  rig.audio->sound_world = nullptr;
  sound_trigger_table_free(triggers);
}
BENCHMARK(PauseResume64);

}  // namespace
