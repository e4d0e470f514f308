// The chase camera of two views per 11.1 ms step while both riders are in the air, one with
// the jump move playing and one swinging round a straight-up launch (target: under 0.5% of
// the step, about 55 us), and the heap allocations per step once the moves have started
// (target: none; the curves are built when a move starts). The allocation counter reads -1
// per step where the build cannot count them (sanitizers, other C libraries).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/support/alloc_count.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/model/model_pose.h"
#include "host/float/float_math.h"
#include "scene/camera/camera_core.h"
#include "tests/support/chase_rig.h"
#include "tests/support/rider_builder.h"

namespace {

void fly(ChaseRig& r, int launch) {
  r.mode(1);
  r.flight.state = AIRBORNE_LANDING_PREDICTED;
  r.flight.predicted_time = 1e6f;  // a flight that does not end while measured
  r.control->launch_measure = 500;
  if (launch) {
    r.body->ground_normal[0] = -0.8f;
    r.body->ground_normal[2] = 0.6f;
    r.move(150, 0, 2000);
  } else {
    r.move(1500, 0.2f, 100);
  }
}

void BM_ChaseTwoViewsInTheAir(benchmark::State& state) {
  ChaseRig views[2];
  for (ChaseRig& r : views) {
    if (r.init()) {
      state.SkipWithError("chase init");
      return;
    }
    r.move(900, 0);
    r.run(60);
  }
  for (int v = 0; v < 2; v++) {
    fly(views[v], v);
    views[v].run(30);
  }
  if (!views[0].core.jump_active || !views[1].core.launch_started) {
    state.SkipWithError("the moves did not start");
    return;
  }
  const double before = bench_allocations();
  int failed = 0;
  for (auto _ : state) {
    for (ChaseRig& r : views) failed |= r.update();
  }
  const double counted = bench_allocations() < 0 ? -(double)state.iterations() : bench_allocations() - before;
  state.counters["allocations"] = benchmark::Counter(counted, benchmark::Counter::kAvgIterations);
  if (failed) state.SkipWithError("an update failed");
}
BENCHMARK(BM_ChaseTwoViewsInTheAir)->Unit(benchmark::kMicrosecond);

}  // namespace
