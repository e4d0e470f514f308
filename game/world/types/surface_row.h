// One row of the course's surface table: 19 rows of 176 bytes, indexed by the surface kind
// 0..18 under a rider. The rider physics reads the named values; the words between them
// and the effect values of the snow spray and the sparks keep their raw layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
  SURFACE_ROWS = 19,
  SURFACE_ROW_BYTES = 176,
  SURFACE_CRASH = 18,  // the surface that always crashes a rider on the ground
};

struct SurfaceRow {
  float gravity;       // cm/s^2
  float speed_weight;  // the weight of the upper row of the top speed tables
  float cross_grip;
  float lean_gain;
  float rest_height;         // a board higher than this above the ground may leave it
  float support_soft_depth;  // the target of the soft snow layer's depth
  float support_hard_depth;  // the target of the hard snow layer's depth
  float support_damping;
  float top_speed;  // km/h
  float drive_gain;
  float turn_gain;
  float turn_base;
  float turn_slowdown;
  float turn_limit;
  float spin_rate;
  float landing_absorb;
  float landing_max_normal_speed;
  uint8_t crash_surface;
  uint8_t pad[3];
  uint8_t effect_words[72];
  float grip_curve[8];  // four (km/h, value) points
};
static_assert(sizeof(SurfaceRow) == SURFACE_ROW_BYTES, "a surface row is 176 bytes");
static_assert(offsetof(SurfaceRow, speed_weight) == 4 && offsetof(SurfaceRow, support_soft_depth) == 20 &&
                  offsetof(SurfaceRow, support_hard_depth) == 24,
              "the words rider control reads by offset");
static_assert(offsetof(SurfaceRow, grip_curve) == SURFACE_ROW_BYTES - 32, "the grip curve ends the row");
