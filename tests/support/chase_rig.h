// A scripted rider for the chase camera's tests and benchmarks: a rider record with its
// control record, body, model bones and flight prediction, the default tuning, a course
// frame and one core.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/model/model_pose.h"
#include "host/float/float_math.h"
#include "scene/camera/camera_core.h"
#include "tests/support/rider_builder.h"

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
  float distance() const {
    const float d[3] = {core.target[0] - core.eye[0], core.target[1] - core.eye[1], core.target[2] - core.eye[2]};
    return sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
};
