// The pieces the rider physics benchmarks build their riders from.
#pragma once

#include <memory>

#include "game/loop/game_random.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"

// An operation entry that answers 0 whatever it is given.
template <typename... A>
int bench_answer0(void*, A...) {
  return 0;
}

// A loaded, active, usable human rider with its control record opened on it, a two-node
// model, the identity transform and an airborne motion record at rest.
struct PhysicsBenchRider {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl c;
  AirborneMotion* motion = nullptr;
  ModelPose nodes[2] = {};
  ModelInstance model = {};
  int player = 0;
  void base_init(const RiderBodyConstants* k) {
    RiderCreateParams params = {};
    rider_record_init(rider.get(), RIDER_KIND_HUMAN, &params);
    rider->lifecycle.load_state = 7;
    rider->life.active = 1;
    rider->open.usable = 1;
    rider->motion.time_scale = 1.0f;
    rider_control_init(&c, rider.get(), body.get());
    rider->attached.control = &c;
    c.physics_open = c.physics_ready = 1;
    c.anim_player = &player;
    c.model = &model;
    model.world = nodes;
    model.node_count = 2;
    body->orientation[3] = 1.0f;
    body->position[3] = 1.0f;
    rider_update_transform(body.get(), k->rsqrt_three, k->rsqrt_half);
    const float zero[4] = {0, 0, 0, 0}, up[4] = {0, 0, 1, 0};
    float cell[2] = {0, 0};
    airborne_motion_create(&motion, zero, up, cell);
    c.airborne_motion = motion;
  }
  ~PhysicsBenchRider() { airborne_motion_free(&motion); }
};

// The contexts a physics stage runs in outside a physics step (60 Hz): the body constants,
// the rider tuning, a seeded random stream, an all-zero surface table and stand-in world and
// gameplay records.
struct PhysicsBenchScene {
  RiderBodyConstants k;
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderControlContext cctx = {};
  RiderStepContext step = {};
  RiderPhysicsContext pctx = {};
  GameRandom random = {};
  uint8_t surfaces[RIDER_SURFACE_ROWS * RIDER_SURFACE_ROW_BYTES] = {};
  int world = 0, gameplay = 0;
  explicit PhysicsBenchScene(uint32_t seed) {
    rider_body_constants_default(&k);
    random_seed(&random, seed);
    cctx.settings = &k;
    cctx.gameplay = reinterpret_cast<GameplayContext*>(&gameplay);
    cctx.tuning = tuning.get();
    cctx.random = &random;
    cctx.surface_table = surfaces;
    cctx.world = reinterpret_cast<PlayerWorld*>(&world);
    cctx.step_rate = 60;
    pctx.step = &step;
    pctx.control = &cctx;
  }
};
