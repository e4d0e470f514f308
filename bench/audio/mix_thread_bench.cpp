// The mix thread's work per 10 ms tick.
//
// MixTick/N: one tick and its mix (mix_thread_tick, then mix_thread_mix, 480 new frames of
// the ring through the engine render) with N first-range instances started first (4096
// samples each, so they end within the run), the output a scripted one whose cursor moves
// 480 frames per tick. The engine lock is held for exactly
// this span, so us_per_tick is the hold time the engine thread can wait on, and
// core_share_pct its share of one core at one tick per 10 ms. Budgets: 40 instances (a race)
// under 5%; 186 under 25% with the hold under 2.5 ms. Stream voices are not loaded here.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include "audio/engine/core/mix_thread.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_output_doubles.h"

namespace {

void BM_MixTick(benchmark::State& state) {
  SoundInstanceRig rig;
  SoundLayerSpec layer;
  layer.sample_count = 4096;
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer}}));
  SoundPlayParams p;
  sound_play_params_init(&p);
  p.velocity = 127;
  for (int64_t i = 0; i < state.range(0); ++i) {
    SoundInstance* in = nullptr;
    sound_instance_start(&rig.table, rig.blob(bank), bank, 0, 0, 0, SOUND_ENGINE_INSTANCE_RANGE, 40, &p, &rig.random,
                         &in);
  }
  SharedBlockProvider* provider = nullptr;
  shared_block_provider_create(&provider);
  {
    SoundOutputDouble output(provider);
    SoundCore core = {};
    core.engine = rig.engine;
    stream_feed_set_init(&core.feed, SOUND_CORE_FEED_ENTRIES);
    if (mix_ring_create(&core.ring, provider, rig.engine) != 0) state.SkipWithError("no ring");
    core.started = 1;
    MixThreadControl control = {};
    if (mix_thread_control_init(&control, rig.engine, &rig.table, &core, 0.5f) != 0) state.SkipWithError("no control");
    for (auto _ : state) {
      if (mix_thread_tick(&control) != 0 || mix_thread_mix(&control, output.cursor) != 0) {
        state.SkipWithError("tick failed");
        break;
      }
      state.PauseTiming();
      output.advance(480);
      state.ResumeTiming();
    }
    state.counters["us_per_tick"] =
        benchmark::Counter((double)state.iterations() / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of work per tick over the 10 ms period, in percent.
    state.counters["core_share_pct"] = benchmark::Counter((double)state.iterations() / 1e4,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    mix_ring_destroy(&core.ring);
    stream_feed_set_destroy(&core.feed);
  }
  shared_block_provider_destroy(&provider);
  rig.stop_all();
}
BENCHMARK(BM_MixTick)->Arg(40)->Arg(186)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
