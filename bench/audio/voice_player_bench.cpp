// The voice player on the mix tick.
//
// VoicePlayerTick: one tick of 16 voices playing dense sequences (a note-on, a volume, a
// pan and a bend every sequence tick) with all 24 note slots sounding, over the real
// instance table. Budget: under 30 us per mix tick. Reported: hold_us, the engine lock's
// hold time for the tick (the engine thread waits on it).
//
// StartToRing: voice_player_start on the engine thread until the first note's first sample
// leaves the mix ring of an attached device whose output plays in real time. Budget: under
// 35 ms (the next mix tick plus the ring's 960-frame lead). Reported: latency_mean_ms,
// _min_ms and _max_ms.
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter=VoicePlayer
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/sequencer/voice_player.h"
#include "files/shared_buffer.h"
#include "host/float/x87_env.h"
#include "host/runtime/monotonic.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/midx_writer.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/voice_player_rig.h"

namespace {

uint64_t now_ns() {
  uint64_t ns = 0;
  monotonic_now_ns(&ns);
  return ns;
}

void BM_VoicePlayerTick(benchmark::State& state) {
  VoicePlayerRig r;
  MidxWriter w;
  w.program(0, kVoiceLong).loop_start();
  for (uint8_t k = 0; k < 8; ++k) {
    w.note_on(0, (uint8_t)(40 + k), 100).control(0, 7, (uint8_t)(100 + k)).control(0, 10, (uint8_t)(k * 16));
    w.bend(0, 0, (uint8_t)(60 + k), 1);
  }
  w.loop_end(200).end();
  const MidxSequence* seq = r.set.add(0, w.events);
  for (uint32_t v = 0; v < VOICE_PLAYER_VOICES; ++v) {
    int32_t h = -1;
    if (r.start(seq, &h) != 0 || h < 0) {
      state.SkipWithError("start");
      return;
    }
  }
  r.tick(30);  // every note slot sounds from here on
  uint64_t held = 0, ticks = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    sound_engine_lock(r.sound.engine);
    voice_player_tick(&r.player);
    sound_engine_unlock(r.sound.engine);
    held += now_ns() - t0;
    ++ticks;
    state.PauseTiming();
    sound_engine_lock(r.sound.engine);
    sound_instance_table_tick_held(&r.sound.table);
    sound_engine_unlock(r.sound.engine);
    state.ResumeTiming();
  }
  state.counters["hold_us"] = ticks ? (double)held / (double)ticks / 1000.0 : 0.0;
  state.counters["live_notes"] = r.live_notes();
  for (uint32_t v = 0; v < VOICE_PLAYER_VOICES; ++v) {
    int32_t out = 0;
    r.locked([&] { return voice_player_stop(&r.player, r.player.voices[v].handle, &out); });
  }
}
BENCHMARK(BM_VoicePlayerTick)->Unit(benchmark::kMicrosecond);

void BM_VoicePlayerStartToRing(benchmark::State& state) {
  x87_environment_init();
  StreamServiceRig files;
  files.open({bytes_file_of("sound/unused.bin", std::vector<uint8_t>(64, 1))});
  auto doubles = std::make_unique<SoundDeviceDoubles>();
  auto device = std::make_unique<SoundDevice>();
  if (sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr) != 0) {
    state.SkipWithError("attach");
    return;
  }
  SoundEngine* engine = device->core->engine;
  SoundLayerSpec note;
  note.envelope = {{3, 127}};
  std::vector<uint8_t> bank = sound_instrument_bank({{note}});
  SharedBuffer* buffer = shared_buffer_create(bank.size());
  memcpy(shared_buffer_data(buffer), bank.data(), bank.size());
  uint32_t index = 0;
  int error = 0;
  bank_blob_table_add_shared(&device->blobs, buffer, bank.size(), &index, &error);
  shared_buffer_release(&buffer);
  auto player = std::make_unique<VoicePlayer>();
  voice_player_init(player.get(), &device->control);
  VoicePlayerBanks banks = {};
  voice_player_banks_of_device(&banks, device.get());
  int32_t serial = 0;
  uint32_t cursor = 0;
  voice_player_bind(player.get(), &banks, &serial, &cursor);
  MidxTestSet set;
  const MidxSequence* seq = set.add(0, MidxWriter().program(0, 0).note_on(0, 60, 127, 1).end().events);
  SoundPlayParams params;
  sound_play_params_init(&params);

  std::vector<double> latencies;
  uint64_t origin = now_ns(), played_frames = 0;
  auto play_until_now = [&]() {
    uint64_t due = (now_ns() - origin) * 48 / 1000000;
    sound_engine_lock(engine);
    size_t before = doubles->output.played.size();
    if (due > played_frames) doubles->output.advance(due - played_frames);
    played_frames = due > played_frames ? due : played_frames;
    bool heard = std::any_of(doubles->output.played.begin() + (long)before, doubles->output.played.end(),
                             [](int16_t s) { return s != 0; });
    sound_engine_unlock(engine);
    return heard;
  };
  for (auto _ : state) {
    for (int run = 0; run < 20; ++run) {
      // Silence first, so the ring holds nothing of the last note.
      uint64_t quiet_until = now_ns() + 100000000;
      while (now_ns() < quiet_until) {
        play_until_now();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      int32_t handle = -1;
      uint64_t t0 = now_ns();
      if (voice_player_start(player.get(), &set.set, seq, (int16_t)index, -1, &params, &handle) != 0 || handle < 0) {
        state.SkipWithError("start");
        break;
      }
      uint64_t give_up = t0 + 1000000000;
      while (!play_until_now() && now_ns() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
      latencies.push_back((double)(now_ns() - t0) / 1e6);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  double sum = 0;
  for (double l : latencies) sum += l;
  if (!latencies.empty()) {
    state.counters["latency_mean_ms"] = sum / (double)latencies.size();
    state.counters["latency_min_ms"] = latencies.front();
    state.counters["latency_max_ms"] = latencies.back();
  }
  MixQuiesceResult q = {};
  for (int n = 0; n < 100 && !q.done; ++n) mix_thread_quiesce(&device->control, &q);
  SoundDetachResult d = {};
  for (int n = 0; n < 100000 && !d.done; ++n) {
    sound_device_detach(device.get(), &d);
    if (!d.done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
BENCHMARK(BM_VoicePlayerStartToRing)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
