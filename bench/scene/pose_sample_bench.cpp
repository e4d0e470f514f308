#include <benchmark/benchmark.h>
#include <string.h>

#include "host/float/x87_env.h"
#include "scene/rider/rider_pose_sample.h"

namespace {

// The header part of a frame's rider sample at 144 Hz over 90 Hz steps: the pair time and
// six riders' draw headers between their two published poses. Its share of the 16.7 ms
// frame belongs inside the whole sample's 2% (333 us).

RiderDrawHeader header(float k, float turn) {
  RiderDrawHeader h;
  memset(&h, 0, sizeof h);
  for (int i = 0; i < 3; ++i) {
    h.position[i] = k + (float)i;
    h.box_centre[i] = k;
    h.box_half[i] = 1.0f;
    h.box2_centre[i] = k;
    h.box2_half[i] = 0.5f;
    h.sphere[i] = k;
  }
  h.position[3] = 1.0f;
  h.sphere[3] = 2.0f;
  h.orientation[1] = turn;
  h.orientation[3] = 1.0f - turn * turn * 0.5f;
  h.valid = 1;
  h.second_box = 1;
  return h;
}

void BM_SixRiderHeaderSample(benchmark::State& state) {
  x87_environment_init();
  RiderDrawHeader older[6], newer[6], out[6];
  for (int r = 0; r < 6; ++r) {
    older[r] = header((float)r, 0.1f);
    newer[r] = header((float)r + 0.2f, 0.15f);
  }
  static const int epoch = 0;
  RiderLastDraw last = {&epoch, 1, 13, 0, 92000000, 144, 1};
  FixedClockSample s = {14, 0, 8, 99900000, 0.99};
  for (auto _ : state) {
    uint64_t m = 0;
    rider_sample_pair_time(&s, &last, &epoch, 1, 90, 144, 1, &m);
    const float alpha = (float)(m % 1000) / 1000.0f;
    for (int r = 0; r < 6; ++r)
      if (pose_interpolate(&older[r], &newer[r], alpha, &out[r]) != 0) state.SkipWithError("interpolate failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SixRiderHeaderSample);

}  // namespace
