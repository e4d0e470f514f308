// Doubles for the handplant and crash tumble stages: a set of course edges (with and
// without the object flag) for the edge search, an airborne body that lands after a given
// number of sub-steps or never, and a bumpy floor a thrown board bounces on.
#pragma once

#include <stdint.h>

#include <vector>

#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/world/types/airborne_motion.h"

struct EdgeRecord {
  float point[4];
  float tangent[4];
  uint8_t has_object;
  uint8_t object_flags;
};

struct EdgeSet {
  std::vector<EdgeRecord> edges;
  int calls = 0;
  uint32_t last_mask = 0;
  float last_half = 0.0f;
};
// The edge whose point lies nearest the probe within the box probe +- half.
int edge_set_find(EdgeSet* set, const float probe[4], float half, uint32_t mask, HandplantContact* out);

// The airborne body: state 0 until land_after sub-steps (-1: never), then 1 with a
// landing at total_time; every sub-step moves the position by the velocity.
struct FlightDouble {
  int land_after = 8;
  float total_time = 1.0f;
  int steps = 0;
  int starts = 0;
  float start_position[4] = {};
  float start_velocity[4] = {};
  float start_speed = 0.0f;
  float landing_up[4] = {0, 0, 1, 0};
};
int flight_double_start(FlightDouble* f, AirborneMotion* m, const float position[4], const float velocity[4],
                        float speed);
int flight_double_step(FlightDouble* f, AirborneMotion* m, float dt, float position[4], float velocity[4]);

// A handplant table whose edge search and body are the doubles; the head bone sits at the
// rider's position raised by head_height, the layer-2 kind is *kind.
struct HandplantDoubles {
  EdgeSet edges;
  FlightDouble flight;
  int32_t kind = 0;
  float head_height = 150.0f;
  float head_offset[4] = {};
  int head_status = 0;
  int orient_calls = 0;
  std::vector<uint32_t> sequence_events;
  HandplantOps ops = {};
};
void handplant_doubles_fill(HandplantDoubles* d);

// A floor z = amplitude * tri(x / wavelength) (a triangle wave, so normals are exact).
struct BumpyFloor {
  float amplitude = 20.0f;
  float wavelength = 400.0f;
  float height(float x) const;
  void normal(float x, float out[4]) const;
  float normal_z(float x) const;
};
