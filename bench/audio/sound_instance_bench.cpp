// Sound instances and instrument play.
//
// InstrumentPlaySteal: sound_instrument_play of a two-layer instrument (one layer in the
// first range, a stereo one in the second) with every record of both ranges taken, so
// each play steals, the lock uncontended; reported per play (us_per_play). Budget: under
// 20 us, as plays run on the engine thread inside a frame.
// InstanceTick: sound_instance_table_tick over 186 instances running envelopes, volume
// ramps and both step sequences, per tick (us_per_tick). Budget: under 1% of the 10 ms
// tick (100 us), as the tick runs on the mix thread under the engine lock.
// RenderInstances: sound_engine_render of one 480-frame block (10 ms) with every record of
// both ranges held by looping instances (186 in the first range, 16 stereo in the second),
// per block (us_per_block): the mix share of the full load without stream voices.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_mix.h"
#include "audio/engine/voice/sound_play.h"
#include "tests/support/sound_instance_rig.h"

namespace {

SoundLayerSpec busy_layer(int32_t requirement, uint32_t channels) {
  SoundLayerSpec s;
  s.requirement = requirement;
  s.channels = channels;
  s.envelope = {{40, 127}, {1000000, 60}, {30, 127}};
  s.start_level = 0;
  s.volume_sequence = {127, 100, 80, 60, 90};
  s.volume_wrap = 5;
  s.pitch_sequence = {64, 70, 58, 64};
  s.pitch_wrap = 4;
  s.pitch_depth = 100;
  s.priority = 40;
  return s;
}

void BM_InstrumentPlaySteal(benchmark::State& state) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{busy_layer(-1, 1), busy_layer(0x0004, 2)}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  for (int i = 0; i < 200; ++i) {  // both ranges full
    SoundResult r;
    sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, 0, &p);
  }
  for (auto _ : state) {
    rig.engine->mix_tick++;
    SoundResult r;
    sound_instrument_play_detached(&r, &rig.blobs, &rig.table, &rig.listeners, &rig.random, bank, 0, &p);
    if (r.error != 0 || r.code < 0) {
      state.SkipWithError("play failed");
      break;
    }
  }
  state.counters["us_per_play"] =
      benchmark::Counter((double)state.iterations() / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rig.stop_all();
}
BENCHMARK(BM_InstrumentPlaySteal)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_InstanceTick(benchmark::State& state) {
  SoundInstanceRig rig;
  int32_t bank = rig.add_bank(sound_instrument_bank({{busy_layer(-1, 1)}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  for (uint32_t i = 0; i < SOUND_ENGINE_INSTANCE_RANGE; ++i) {
    SoundInstance* in = nullptr;
    sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, 0, SOUND_ENGINE_INSTANCE_RANGE, 40, &p, &rig.random,
                         &in);
    int32_t out = 0;
    if (in) sound_instance_ramp_volume(&rig.table, in->handle, 1000000, 0, &out);
  }
  if (rig.instances() != SOUND_ENGINE_INSTANCE_RANGE) state.SkipWithError("instances did not start");
  for (auto _ : state) {
    if (sound_instance_table_tick(&rig.table) != 0) {
      state.SkipWithError("tick failed");
      break;
    }
  }
  state.counters["us_per_tick"] =
      benchmark::Counter((double)state.iterations() / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rig.stop_all();
}
BENCHMARK(BM_InstanceTick)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RenderInstances(benchmark::State& state) {
  SoundInstanceRig rig;
  SoundLayerSpec first = busy_layer(-1, 1), second = busy_layer(0x0004, 2);
  int32_t bank = rig.add_bank(sound_instrument_bank({{first}, {second}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  p.note = 60;
  p.cutoff = 6000;
  p.high_pass = 80;
  for (uint32_t i = 0; i < SOUND_ENGINE_INSTANCE_RANGE; ++i) {
    SoundInstance* in = nullptr;
    sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, 0, SOUND_ENGINE_INSTANCE_RANGE, 40, &p, &rig.random,
                         &in);
  }
  for (uint32_t i = 0; i < SOUND_ENGINE_STREAM_RANGE / 2; ++i) {
    SoundInstance* in = nullptr;
    sound_instance_start(&rig.table, rig.blob(bank), bank, 1, 0, SOUND_ENGINE_INSTANCE_RANGE, SOUND_ENGINE_RECORDS, 40,
                         &p, &rig.random, &in);
  }
  static float data[6][480];
  float* buffers[6] = {data[0], data[1], data[2], data[3], data[4], data[5]};
  static int16_t out[6 * 480];
  for (auto _ : state) {
    // The samples are short: sounds that ended are started again outside the timing.
    state.PauseTiming();
    while (rig.instances() < SOUND_ENGINE_INSTANCE_RANGE + SOUND_ENGINE_STREAM_RANGE / 2) {
      SoundInstance* in = nullptr;
      bool first_full = true;
      for (uint32_t i = 0; i < SOUND_ENGINE_INSTANCE_RANGE && first_full; ++i) {
        first_full = rig.engine->records[i].kind != SOUND_RECORD_FREE;
      }
      if (!first_full) {
        sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, 0, SOUND_ENGINE_INSTANCE_RANGE, 40, &p,
                             &rig.random, &in);
      } else {
        sound_instance_start(&rig.table, rig.blob(bank), bank, 1, 0, SOUND_ENGINE_INSTANCE_RANGE, SOUND_ENGINE_RECORDS,
                             40, &p, &rig.random, &in);
      }
      if (!in) break;
    }
    state.ResumeTiming();
    if (sound_engine_render(rig.engine, buffers, 6, 480, out, 6 * 480) != 0) {
      state.SkipWithError("render failed");
      break;
    }
  }
  state.counters["us_per_block"] =
      benchmark::Counter((double)state.iterations() / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rig.stop_all();
}
BENCHMARK(BM_RenderInstances)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
