#include <benchmark/benchmark.h>
#include <string.h>

#include "host/float/x87_env.h"
#include "scene/rider/rider_pose_frame.h"
#include "scene/rider/rider_pose_sample.h"
#include "tests/support/pose_frame_rig.h"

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

using pose_frame_rig::FrameRig;

// One whole frame's sample at 144 Hz of six riders with 64 bones each: the clock, the
// roster, the camera history, the snapshot frame, every rider's pose pair with its header
// and its blended pose, the entry fills and the camera check. Budget: 2% of 16.7 ms (333 us).
void BM_SixRiderPoseSample64Bones(benchmark::State& state) {
  FrameRig rig(6, 144, 64);
  rig.src.holds_set = 1;
  rig.run_to(50000000);
  if (!rig.ok) state.SkipWithError("rig failed");
  for (auto _ : state) {
    RiderDrawSet* set = nullptr;
    uint64_t wake = 0;
    if (rig.sample(RIDER_SET_SOURCE_OVERLAY, &set, &wake) != 0) state.SkipWithError("sample failed");
    benchmark::DoNotOptimize(set);
    rider_draw_set_free(&set);
  }
}
BENCHMARK(BM_SixRiderPoseSample64Bones)->Unit(benchmark::kMicrosecond);

// An extra frame between two event frames: six riders' current poses with the camera and
// every rider's header and 64-bone pose blended between the two halves. Budget: 1% (167 us).
void BM_EventFrameSmoothingSixRiders(benchmark::State& state) {
  FrameRig rig(6, 144, 64);
  rig.run_to(50000000);
  rig.src.event_state = 3;
  rig.src.in_event_phase = 1;
  rig.src.held_snapshot = 1;
  rig.src.serial = 1;
  RiderDrawSet* set = nullptr;
  if (rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &set) != 0) state.SkipWithError("first");
  rider_draw_set_free(&set);
  for (uint32_t i = 0; i < 6; i++) {
    rig.tl[i].instance->world[1].position[0] += 1.0f;
    if (!model_instance_publish_pose(rig.tl[i].instance)) state.SkipWithError("publish");
  }
  rig.src.now += 16666667;
  rig.src.serial = 2;
  if (rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_FALLBACK, &set) != 0) state.SkipWithError("second");
  rider_draw_set_free(&set);
  rig.src.now += 8000000;
  for (auto _ : state) {
    if (rider_draw_set_build_current(&rig.src, RIDER_SET_SOURCE_OVERLAY, &set) != 0) state.SkipWithError("extra");
    benchmark::DoNotOptimize(set);
    rider_draw_set_free(&set);
  }
}
BENCHMARK(BM_EventFrameSmoothingSixRiders)->Unit(benchmark::kMicrosecond);

}  // namespace
