// The positional formulas one sound slot update runs, and the voice references a frame's
// slots take and give back, each for the 64 slots of the sound host.
//
// PositionalFormulas: for 64 slots the relative position from a listener view (azimuth,
// elevation, distance), the distance volume and the Doppler factor. Budget: under 0.2% of
// a 16.7 ms frame (33 us).
// VoiceRefPairs: 64 retain and release pairs on one rider's voice reference. Budget: under
// 0.02% of the frame (3.3 us).
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter='Positional|VoiceRef'
#include <benchmark/benchmark.h>

#include "audio/game/rider/rider_voice.h"
#include "tests/support/sound_focus_builder.h"

namespace {

enum : uint32_t { SLOTS = 64 };

void PositionalFormulas(benchmark::State& state) {
  SoundViewsFixture v = sound_views_build(1, 1);
  const float m[16] = {0.8f, 0.1f, -0.6f, 0, 0, 1, 0, 0, 0.6f, 0, 0.8f, 0, -120.0f, 15.0f, 300.0f, 1};
  v.matrix(0, m);
  float positions[SLOTS][4];
  float last[SLOTS];
  for (uint32_t i = 0; i < SLOTS; ++i) {
    positions[i][0] = 100.0f * (float)i - 3200.0f;
    positions[i][1] = 5.0f * (float)i;
    positions[i][2] = 2500.0f - 40.0f * (float)i;
    positions[i][3] = 1.0f;
    last[i] = 10.0f;
  }
  uint32_t frame = 0;
  for (auto _ : state) {
    int32_t sum = 0;
    for (uint32_t i = 0; i < SLOTS; ++i) {
      positions[i][2] += (frame & 1) ? 12.5f : -12.5f;
      uint16_t azimuth = 0;
      int16_t elevation = 0;
      float distance = 0.0f;
      sound_position_relative(v.views[0].get(), positions[i], 1, 0, 0, &azimuth, &elevation, &distance);
      float factor = sound_doppler_factor(last[i] - distance, 1.0f / 60);
      sum += sound_distance_volume(100, distance, 30.0f) + azimuth + elevation + (factor > 1.0f);
      last[i] = distance;
    }
    ++frame;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(PositionalFormulas)->Unit(benchmark::kMicrosecond);

void VoiceRefPairs(benchmark::State& state) {
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* h = rider_voice_ref(rider.get());
  if (rider_voice_ref_open(h, rider.get()) != 0) {
    state.SkipWithError("open");
    return;
  }
  for (auto _ : state) {
    int failed = 0;
    for (uint32_t i = 0; i < SLOTS; ++i) {
      failed |= rider_voice_ref_retain(h);
      rider_voice_ref_release(h);
    }
    benchmark::DoNotOptimize(failed);
  }
  rider_voice_ref_close(h);
}
BENCHMARK(VoiceRefPairs)->Unit(benchmark::kMicrosecond);

}  // namespace
