// One rider's ballistic flight: the actual motion advanced by each physics step and the
// prediction head running ahead of it to the landing. The operations live with the rider
// body; the record is here so the world's consumers can read a predicted landing.
#pragma once

#include <stdint.h>

enum : uint32_t {
  AIRBORNE_PREDICTING = 0,
  AIRBORNE_LANDING_PREDICTED = 1,
  AIRBORNE_RESTARTED = 2,
  AIRBORNE_FORCED = 3,
  AIRBORNE_FLAG_APEX = 1u << 0,
  AIRBORNE_FLAG_LANDING_POINT = 1u << 1,
  AIRBORNE_FLAG_LANDING_SURFACE = 1u << 2,
  AIRBORNE_SURFACE_FORCED = 13,
};

struct alignas(16) AirborneMotion {
  float landing_point[4];
  float landing_velocity[4];
  float landing_normal[4];
  float apex_point[4];
  float predicted_position[4];
  float predicted_velocity[4];
  float position[4];
  float velocity[4];
  int32_t landing_patch_id;  // -1 none
  float landing_cell[2];
  int32_t landing_surface;  // -1 none, 13 forced
  uint16_t landing_patch_bits;  // upper half of the patch's flags, 0xFFFF none
  float predicted_time;
  float time;
  float apex_time;
  float stepped_time;  // reached by whole 1/60 s steps
  float speed_limit;
  uint32_t state;
  uint32_t valid;
  uint8_t flags;
};
