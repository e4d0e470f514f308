// The air stages of six airborne riders turning toward a predicted landing, and the cruise
// handler of six riders, each per physics step with neighbours that answer at once (the
// step budget at 90 steps a second is 11.1 ms; each should stay under 3% of it).
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>

#include "bench/game/rider/physics/physics_bench_rider.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"

namespace {

struct BenchRider : PhysicsBenchRider {
  void init(const RiderBodyConstants* k) {
    // Must come first: it creates the motion record that airborne_motion_start fills below and
    // attaches the control record.
    base_init(k);
    rider->visuals.model = &model;
    rider->skeleton.bones[0] = 1;
    rider->frame.air_up.v[2] = 1.0f;
    c.recovery_trigger = -1.0f;
    const float up[4] = {0, 0, 1, 0}, p[4] = {0, 0, 500, 1}, v[4] = {300, 800, 100, 0};
    float cell[2] = {0, 0};
    airborne_motion_start(motion, p, v, 3333.0f, v, up, cell);
  }
  // Sets up the landing target again. The predicted time is taken from the motion's current time,
  // so the landing is again 2.0 ahead however far earlier steps have advanced the motion: at time
  // 7.5 it becomes 9.5.
  void aim() {
    motion->state = AIRBORNE_FORCED;
    motion->landing_surface = 3;
    motion->landing_patch_bits = 8;
    motion->landing_normal[2] = 1.0f;
    motion->landing_velocity[1] = 1.0f;
    motion->predicted_time = motion->time + 2.0f;
  }
};

struct BenchScene : PhysicsBenchScene {
  BenchRider riders[6];
  RiderControlTuning control_tuning;
  std::unique_ptr<RaceSession> session{new RaceSession()};
  int bank = 0;
  AirPhysicsOps air;
  SubmodeBlockOps blocks;
  RiderControlOps control;
  // Each install call returns the table that was in force before. These three pointers keep those
  // tables so that the destructor can put them back.
  const AirPhysicsOps* air_before;
  const SubmodeBlockOps* blocks_before;
  const RiderControlOps* control_before;
  // The base is built first, so k is already filled when the riders take its address. The
  // installed tables and the contexts point into this object, so a scene must stay where it was
  // built while it is in use.
  BenchScene() : PhysicsBenchScene(99) {
    rider_control_tuning_default(&control_tuning);
    for (BenchRider& r : riders) r.init(&k);
    cctx.control = &control_tuning;
    cctx.session = session.get();
    // bank is a single int behind an AnimDirectory pointer. It supplies a non-null address, and
    // nothing these benchmarks reach may read a directory through it.
    cctx.anim_bank = reinterpret_cast<AnimDirectory*>(&bank);
    // Starting from a copy of the unbuilt table gives every entry a defined value. Those not
    // replaced below keep the unbuilt behaviour, so a stage that begins to use another operation
    // needs an entry here.
    air = *air_physics_ops_unbuilt();
    air.surface_values = bench_answer0;
    air.orient_toward = bench_answer0;
    // bench_answer0 would not do here, because it returns without writing the hit. Clearing the
    // record and returning 0 reports a probe that succeeded and found no ground, which keeps the
    // riders in the air.
    air.ground_probe = [](void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float,
                          AirGroundHit* out) {
      memset(out, 0, sizeof *out);
      return 0;
    };
    air.wall_step = bench_answer0;
    air.world_impacts = bench_answer0;
    air.pair_contacts = bench_answer0;
    air_before = air_physics_ops_install(&air);
    blocks = *submode_block_ops_unbuilt();
    blocks.rail_grab = bench_answer0;
    blocks.jump = bench_answer0;
    blocks.cruise_press = bench_answer0;
    blocks.press_layer = bench_answer0;
    blocks.anim_upkeep = bench_answer0;
    blocks.motion_upkeep = bench_answer0;
    // This entry also has to write its result, since the caller passes in a record to be filled;
    // the other block operations here need only their return value of 0.
    blocks.anim_state = [](void*, RiderControl*, const RiderControlContext*, SubmodeAnimState* s) {
      s->current = 5;
      s->kind = 0;
      return 0;
    };
    blocks.lean_values = bench_answer0;
    blocks.target_pair_set = bench_answer0;
    blocks.pose_ground_check = bench_answer0;
    blocks_before = submode_block_ops_install(&blocks);
    control = *rider_control_ops_unbuilt();
    control.anim_play = bench_answer0;
    control_before = rider_control_ops_install(&control);
  }
  // The destructor body runs before the members are destroyed, so the global pointers leave this
  // scene's tables while those tables still exist.
  ~BenchScene() {
    air_physics_ops_install(air_before);
    submode_block_ops_install(blocks_before);
    rider_control_ops_install(control_before);
  }
};

void BM_AirStagesSixRiders(benchmark::State& state) {
  BenchScene s;
  for (BenchRider& r : s.riders) {
    r.rider->mode.mode = RIDER_MODE_AIR;
    r.rider->mode.submode = RIDER_SUB_AIRBORNE;
  }
  // An untimed pass that checks the return codes once. The timed loop passes them to DoNotOptimize
  // without testing them, so a failing stage would otherwise be measured as a fast one.
  for (BenchRider& r : s.riders) {
    r.aim();
    if (air_physics_first(r.rider.get(), &s.pctx) != 0 || air_physics_second(r.rider.get(), &s.pctx) != 0) {
      state.SkipWithError("an air stage failed");
    }
  }
  for (auto _ : state) {
    for (BenchRider& r : s.riders) {
      // Aiming comes before each pair of stages, because a step may change the motion state and
      // the next one would then no longer turn toward a landing.
      r.aim();
      benchmark::DoNotOptimize(air_physics_first(r.rider.get(), &s.pctx));
      benchmark::DoNotOptimize(air_physics_second(r.rider.get(), &s.pctx));
    }
  }
}
BENCHMARK(BM_AirStagesSixRiders);

void BM_CruiseHandlerSixRiders(benchmark::State& state) {
  BenchScene s;
  for (BenchRider& r : s.riders) {
    r.rider->mode.mode = RIDER_MODE_GROUND;
    r.rider->mode.submode = RIDER_SUB_CRUISE;
    // The starting velocity is set only here. The timed loop does not restore it, so each
    // iteration continues from the state the previous one left.
    r.body->velocity[1] = 1200.0f;
  }
  const uint64_t word = 0;
  for (BenchRider& r : s.riders) {
    // Return codes are checked before timing for the same reason as in the air benchmark.
    if (rider_cruise_control(&r.c, &s.cctx, &word) != 0) state.SkipWithError("the cruise handler failed");
  }
  for (auto _ : state) {
    for (BenchRider& r : s.riders) benchmark::DoNotOptimize(rider_cruise_control(&r.c, &s.cctx, &word));
  }
}
BENCHMARK(BM_CruiseHandlerSixRiders);

}  // namespace
