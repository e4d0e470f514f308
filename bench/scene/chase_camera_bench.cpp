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
#include "tests/support/rider_builder.h"

namespace {

// The chase tests' scripted rider (tests/scene/camera/chase_rig.h).
struct ChaseRig {
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderControl> control{new RiderControl()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  ModelInstance model{};
  ModelPose bones[4]{};
  AirborneMotion flight{};
  CameraTuning tuning{};
  CameraWorldFrame frame{};
  CameraCore core{};
  uint32_t tick = 0;

  ChaseRig() {
    camera_tuning_defaults(&tuning);
    GameRandom random{};
    random_seed(&random, 7);
    const float lens[3] = {0.7853982f, 10.0f, 30000.0f};
    camera_world_frame_init(&frame, nullptr, lens, &random);
    rider->select.player_index = 0;
    rider->attached.control = control.get();
    rider->mode.mode = 2;
    control->rider = rider.get();
    control->body = body.get();
    control->model = &model;
    control->airborne_motion = &flight;
    control->camera_bone = 2;
    model.world = bones;
    model.node_count = 4;
    bones[2].position[3] = 1.0f;
    body->forward_axis[0] = 1.0f;
    body->ground_normal[2] = 1.0f;
    flight.state = AIRBORNE_PREDICTING;
  }
  ~ChaseRig() {
    camera_core_release(&core);
    rider->attached.control = nullptr;
  }

  int init() {
    int rc = camera_core_init(&core, rider.get(), &tuning, &frame, frame.constant_three, frame.constant_half);
    if (rc) return rc;
    return chase_camera_reset(&core, 0, core.profile->reset_height);
  }

  // Velocity of `speed` along heading `yaw` (radians) plus `climb` upward; forward follows.
  void move(float speed, float yaw, float climb = 0.0f) {
    const float c = float_cos(yaw), s = float_sin(yaw);  // the strict forms: the digests hold everywhere
    body->velocity[0] = speed * c;
    body->velocity[1] = speed * s;
    body->velocity[2] = climb;
    body->velocity[3] = 0.0f;
    body->forward_axis[0] = c;
    body->forward_axis[1] = s;
    body->forward_axis[2] = 0.0f;
  }
  void mode(int32_t m) { rider->mode.mode = m; }
  float* bone() { return bones[2].position; }

  // The rider moves by its velocity, then the camera updates.
  int update() {
    for (int i = 0; i < 3; i++) bone()[i] += body->velocity[i] / 60.0f;
    return chase_camera_update(&core, tick++);
  }
  int run(int ticks) {
    for (int i = 0; i < ticks; i++)
      if (int rc = update()) return rc;
    return 0;
  }
};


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
