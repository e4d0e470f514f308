// The handplant's one-off launch prediction inside a physics step (a typical flight of 180
// sub-steps, and the capped worst case of a body that never lands) over a body double that
// costs next to nothing (the loop and the launch, not the body's own sweeps), and both crash
// tumble stages of six riders with a thrown board. Budgets at 90 steps a second (11.1 ms):
// the prediction under 10%, the six tumbles under 3%.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <string>

#include "bench/game/rider/physics/physics_bench_rider.h"
#include "game/loop/game_random.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "game/world/types/surface_row.h"
#include "gfx/model/model_pose.h"
#include "tests/support/handplant_doubles.h"

namespace {

struct BenchRider : PhysicsBenchRider {
  int spheres = 0;
  // The mode is written to both the rider and the body, so the two records agree. The control
  // record keeps the address of spheres, so the rider must not be moved after init.
  void init(const RiderBodyConstants* k, int32_t mode) {
    base_init(k);
    rider->mode.mode = mode;
    body->mode = mode;
    c.collision_spheres = &spheres;
  }
};

struct BenchScene : PhysicsBenchScene {
  BenchScene() : PhysicsBenchScene(5) {
    tuning->board_speed_kmh = 120.0f;
    for (uint32_t i = 0; i < SURFACE_ROWS; ++i) {
      // The base declares the surface table as zeroed raw bytes, so this loop relies on
      // SURFACE_ROWS rows of SurfaceRow fitting into it.
      SurfaceRow* row = reinterpret_cast<SurfaceRow*>(surfaces) + i;
      row->support_hard_depth = 10.0f;
      // Only the even entries are written: they become 0, 30, 60 and 90, while the odd ones keep
      // the zero from the base.
      for (int p = 0; p < 4; ++p) row->grip_curve[2 * p] = 30.0f * (float)p;
    }
  }
};

// arg 0: sub-steps until the double lands (-1 never: the cap).
void BM_HandplantLaunchPredictionDouble(benchmark::State& state) {
  BenchScene scene;
  BenchRider r;
  r.init(&scene.k, RIDER_MODE_HANDPLANT);
  HandplantDoubles d;
  handplant_doubles_fill(&d);
  d.flight.land_after = (int)state.range(0);
  const HandplantOps* before = handplant_ops_install(&d.ops);
  HandplantState* s = handplant_state(r.rider.get());
  r.rider->motion.handplant_phase = 6;
  for (auto _ : state) {
    *s = HandplantState{};
    // The state was cleared just above, so every iteration enters the stage with the same tangent
    // and with the timer equal to the duration. Without this, the one-off prediction would not be
    // repeated for each timed call.
    s->hp_tangent[0] = 1.0f;
    s->hp_duration = 0.25f;
    s->hp_timer = 0.25f;
    const int rc = handplant_physics_first(r.rider.get(), &scene.pctx);
    if (rc != 0) {
      state.SkipWithError(("stage failed: " + std::to_string(rc)).c_str());
      // SkipWithError does not leave the loop by itself. Breaking out, rather than returning,
      // still reaches the install call that restores the previous operations.
      break;
    }
    benchmark::DoNotOptimize(r.motion->state);
  }
  state.counters["substeps"] = (double)d.flight.steps;
  // The installed table lives in the local d, so it has to be replaced before this function
  // returns.
  handplant_ops_install(before);
}
BENCHMARK(BM_HandplantLaunchPredictionDouble)->Arg(180)->Arg(-1);

void BM_TumbleSixRiders(benchmark::State& state) {
  BenchScene scene;
  BenchRider riders[6];
  // Static so that the lambdas below can use the floor without capturing it. A lambda with a
  // capture could not convert to the plain function pointers the operation table holds.
  static BumpyFloor floor;
  HandplantDoubles d;
  handplant_doubles_fill(&d);
  d.flight.land_after = -1;
  const HandplantOps* hp_before = handplant_ops_install(&d.ops);
  TumbleOps ops = *tumble_ops_unbuilt();
  ops.layer_kind = bench_answer0;
  ops.orient_toward = bench_answer0;
  // Tests the segment against the floor height below its start, treating it as vertical. It hits
  // only if it starts on or above the floor and ends on or below it, and param is the fraction
  // travelled: from z = 50 to z = 10 over a floor at 20 gives (50 - 20) / (50 - 10) = 0.75. On a
  // miss the cleared record reports nothing found.
  ops.ground_probe = [](void*, Rider*, const RiderPhysicsContext*, const float* from, const float* to, float,
                        AirGroundHit* out) {
    memset(out, 0, sizeof *out);
    const float z = floor.height(from[0]);
    if (from[2] < z || to[2] > z) return 0;
    out->found = 1;
    out->param = (from[2] - z) / (from[2] - to[2]);
    out->point[0] = from[0];
    out->point[2] = z;
    floor.normal(from[0], out->normal);
    return 0;
  };
  ops.impact_note = bench_answer0;
  // Both contact points are set to the board position, even when there is no hit. The board
  // touches once it is less than 10 above the floor: with the floor at 5 and the board at 12, the
  // depth is 5 + 10 - 12 = 3, and from 15 upward there is no contact.
  ops.board_hit = [](void*, Rider* r, const RiderPhysicsContext*, uint32_t, float points[2][4], TumbleHit* out) {
    const float* p = r->frame.board_position.v;
    memcpy(points[0], p, 16);
    memcpy(points[1], p, 16);
    memset(out, 0, sizeof *out);
    const float depth = floor.height(p[0]) + 10.0f - p[2];
    if (depth > 0) {
      out->found = 1;
      out->depth = depth;
      floor.normal(p[0], out->normal);
    }
    return 0;
  };
  ops.board_spheres_move = bench_answer0;
  // The body spheres never touch anything, but the result still has to be cleared because the
  // caller passes in the record to be filled.
  ops.sphere_hit = [](void*, Rider*, const RiderPhysicsContext*, const float*, int, TumbleHit* out) {
    memset(out, 0, sizeof *out);
    return 0;
  };
  ops.spheres_move = bench_answer0;
  ops.bounds_refresh = bench_answer0;
  ops.world_impacts = bench_answer0;
  ops.pair_contacts = bench_answer0;
  const TumbleOps* before = tumble_ops_install(&ops);
  // Starts a rider's tumble: riders stand 100 apart in x, each at the floor height for its own x,
  // with the board detached and moving at its own velocity. Fields not named here carry over from
  // the steps before.
  auto reset = [&](BenchRider& r, int i) {
    r.body->position[0] = 100.0f * (float)i;
    r.body->position[2] = floor.height(r.body->position[0]);
    r.body->velocity[0] = 900.0f;
    r.rider->ground.ground_normal.v[2] = 1.0f;
    r.rider->ground.board_detached = 1;
    r.rider->frame.board_position.v[2] = 100.0f;
    r.rider->frame.board_orientation.v[3] = 1.0f;
    r.rider->mode.board_velocity.v[0] = 1000.0f;
  };
  for (int i = 0; i < 6; ++i) {
    riders[i].init(&scene.k, RIDER_MODE_BOARD);
    reset(riders[i], i);
  }
  int n = 0;
  for (auto _ : state) {
    for (BenchRider& r : riders) {
      int rc = board_physics_first(r.rider.get(), &scene.pctx);
      // The second stage runs only if the first returned 0, so the code reported is that of the
      // stage that failed first.
      if (rc == 0) rc = board_physics_second(r.rider.get(), &scene.pctx);
      if (rc != 0) {
        state.SkipWithError(("stage failed: " + std::to_string(rc)).c_str());
        break;
      }
    }
    // Restarts the tumbles every 600 iterations so that they do not settle for the rest of the
    // run. Unlike the ground benchmark, this happens with the clock running, its small cost spread
    // over 600 steps.
    if (++n % 600 == 0) {
      for (int i = 0; i < 6; ++i) reset(riders[i], i);
    }
  }
  // Both tables are locals of this function, so the earlier ones must be back in force before it
  // returns, also after an error.
  tumble_ops_install(before);
  handplant_ops_install(hp_before);
}
BENCHMARK(BM_TumbleSixRiders);

}  // namespace
