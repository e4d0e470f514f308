// One front-end sound frame over a created sound system whose 64 sound slots all hold a
// playing instrument, with its speech channels, nothing to load and no lightning (budget:
// under 2% of the 16.7 ms frame, 334 us). Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=SoundFrame
#include <benchmark/benchmark.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_system.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_system_rig.h"

namespace {

int quiet_poll(void*, SoundBankLoader*, int32_t* latched) {
  *latched = 0;
  return 0;
}
int no_flash(void*, GameRenderer*, int32_t* flashed) {
  *flashed = 0;
  return 0;
}

void SoundFrameFrontend64(benchmark::State& state) {
  SoundSystemRig rig;
  if (!rig.start() || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  SoundFrameOps ops = *sound_frame_ops_unbuilt();
  ops.bank_loader_poll = quiet_poll;
  ops.lightning_take = no_flash;
  const SoundFrameOps* kept = sound_frame_ops_install(&ops);
  int renderer = 0;
  rig.audio->renderer = reinterpret_cast<GameRenderer*>(&renderer);
  CurrentModule module;
  GameModule* current = module.enter(&rig.device.context);
  if (!current) {
    state.SkipWithError("no game module");
    sound_frame_ops_install(kept);
    return;
  }
  current->gameplay_context = nullptr;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    int32_t handle = -1, started = 0;
    if (game_cue_play(s, &s->main_cue, SOUND_LOADING_BANK_SLOT, 0, nullptr, &handle, &started, 0, 0, -1) != 0) break;
  }
  for (auto _ : state) {
    if (sound_system_frame_frontend(s) != 0) {
      state.SkipWithError("the frame failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundStopStatus st = {};
    if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
  }
  module.restore();
  rig.audio->renderer = nullptr;
  sound_frame_ops_install(kept);
}
BENCHMARK(SoundFrameFrontend64);

}  // namespace
