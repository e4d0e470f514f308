// Frame vectors, bounds and quaternion work of six riders as one physics step uses them:
// each rider's box and sphere, two orientation products, four vector rotations and one
// blend. The target is under 0.5% of the 11.1 ms step at 90 Hz: 55.5 us per iteration
// for all six, in an optimised build.
#include <benchmark/benchmark.h>

#include "game/actors/actor_math.h"
#include "game/rider/record/rider_utils.h"
#include "host/float/x87_env.h"

namespace {

struct BenchRider {
  RiderBounds bounds;
  BoundingSphere sphere;
  float orientation[4];
  float spin[4];
  float axes[3][4];
  float offsets[4][4];
};

void BM_SixRidersOneStep(benchmark::State& state) {
  x87_environment_init();  // as every game thread does: flags raised once
  BenchRider riders[6] = {};
  for (int r = 0; r < 6; ++r) {
    BenchRider& b = riders[r];
    b.bounds.position = {{100.0f * (float)r, 50.0f, 10.0f, 1.0f}};
    const float axis[4] = {0.0f, 0.6f, 0.8f, 0.0f};
    quat_from_axis_angle(axis, 0.3f + 0.1f * (float)r, b.orientation);
    quat_from_axis_angle(axis, 0.01f, b.spin);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) b.offsets[i][k] = (float)(i * 10 + k);
  }
  const float x[4] = {1, 0, 0, 0}, y[4] = {0, 1, 0, 0}, z[4] = {0, 0, 1, 0};
  const float target[4] = {0.0f, 0.0f, 0.38941834f, 0.92106099f};
  for (auto _ : state) {
    for (BenchRider& b : riders) {
      float q[4], out[4];
      quat_multiply(b.spin, b.orientation, q);
      quat_multiply(q, b.spin, b.orientation);
      quat_rotate_vector(b.orientation, x, b.axes[0]);
      quat_rotate_vector(b.orientation, y, b.axes[1]);
      quat_rotate_vector(b.orientation, z, b.axes[2]);
      quat_rotate_vector(b.orientation, b.offsets[0], out);
      benchmark::DoNotOptimize(out);
      quat_nlerp_toward(b.orientation, target, 0.05f);
      rider_frame_vectors_compute(&b.bounds, &b.sphere, b.axes[0], b.axes[1], b.axes[2], nullptr);
    }
    benchmark::DoNotOptimize(riders);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SixRidersOneStep);

}  // namespace
