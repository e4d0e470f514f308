// The slot monitor over the sound host's 64 slots, every one a playing bank instrument
// attached to an object that moves each frame, seen from a listener of the focus record.
//
// MonitorPass: one sound_slots_monitor pass (listener view, hearing range, Doppler pitch,
// distance volume and the pan, pitch and volume sends with their dead bands). Budget:
// under 1% of a 16.7 ms frame (167 us); the engine lock is taken only around voice calls.
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter=MonitorPass
#include <benchmark/benchmark.h>

#include <functional>

#include "audio/engine/bank/sound_slot.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_slot_doubles.h"

namespace {

void MonitorPass(benchmark::State& state) {
  SoundInstanceRig rig;
  SoundSlotDoubles d;
  int32_t bank = rig.add_bank(sound_instrument_bank({{SoundLayerSpec()}}));
  SoundHostOwner owner = {};
  owner.engine = rig.engine;
  SoundHost host = {};
  if (sound_host_create(&host, &owner, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS) != 0) {
    state.SkipWithError("host");
    return;
  }
  SoundPositionDouble where[SOUND_SLOTS];
  SoundAttachment attachments[SOUND_SLOTS] = {};
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    attachments[i].data.source = &where[i];
    where[i].distance = 5.0f + (float)i;
    SoundPlayParams p;
    sound_play_params_init(&p);
    SoundResult r = {};
    sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, 0, &p);
    sound_params_push(&host.params);
    int32_t f = host.params.depth;
    host.params.attachment[f] = &attachments[i];
    host.params.audible_distance[f] = 200.0f;
    host.params.auto_close[f] = 0;
    SoundSlot* s = nullptr;
    int rc = r.error == 0 ? sound_slot_acquire(&host, r.code, bank, 0, 100, &s) : r.error;
    sound_params_pop(&host.params);
    if (rc != 0 || !s) {
      state.SkipWithError("slot");
      return;
    }
  }
  uint32_t frame = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      where[i].distance = 5.0f + (float)((i + frame) % 50);
      where[i].pan = (uint16_t)((i * 997u + frame * 131u) & 0xFFFF);
    }
    ++frame;
    int rc = sound_slots_monitor(&host, 1.0f / 60);
    if (rc != 0) {
      state.SkipWithError("monitor");
      break;
    }
  }
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundStopStatus st = {};
    sound_slot_stop(&host, &host.slots[i], &st);
  }
  SoundHostResult r = {};
  sound_host_teardown(&host, &r);
  rig.stop_all();
}
BENCHMARK(MonitorPass)->Unit(benchmark::kMicrosecond);

}  // namespace
