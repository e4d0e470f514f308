// The small steps both ground stages, the air and the rail grind share: the once-per-60-Hz-frame
// flag of a physics step, the smoothed ground normal's blend, the arcsine, and the
// course's environment push toward a set speed along a compass heading. The push records
// of the course environment are reached through EnvironmentPushOps, whose unbuilt entry
// answers 129. Engine thread only.
#pragma once

#include <stdint.h>

struct PhysicsStepRate;
struct Rider;
struct RiderBody;
struct RiderPhysicsContext;
struct GameplayContext;

enum : uint32_t {
  ENVIRONMENT_PUSH_KIND = 12,
  ENVIRONMENT_PUSH_SLOTS = 8,
};

// One selection slot's push: it exists when record is set and kind is 12.
struct EnvironmentPush {
  const void* record;
  uint32_t kind;
  float heading;  // degrees
  float speed;    // km/h
};

struct EnvironmentPushOps {
  void* context;
  // The push of a selection slot 0..7 from the course environment record: 0 and the
  // record; 0 and null when the environment is off; 120 when the record is missing.
  int (*push_of)(void* context, GameplayContext* gameplay, int32_t selection, const EnvironmentPush** out);
};
const EnvironmentPushOps* environment_push_ops_unbuilt(void);
// Null restores the unbuilt table; returns the one replaced.
const EnvironmentPushOps* environment_push_ops_install(const EnvironmentPushOps* ops);

// 22 for a null out, the rate check's code, 22 when the step number is 0 at 90 Hz or not
// 0 at 60 Hz; otherwise 0 and *flag: 1 at 60 Hz, at 90 Hz 1 unless step mod 3 is 1 (the
// steps within which a 60 Hz frame boundary falls).
int rate_frame_flag(const PhysicsStepRate* rate, uint64_t step_number, int* flag);

// target = normalise(target + 0.5 source) by the refined reciprocal square root with the
// lanes of 3 and of 0.5.
void normal_blend(float target[4], const float source[4], const float three[4], const float half[4]);

// asin(x) as atan2(x, sqrt(1 - x x)).
float float_asin(float x);

// The Rider record's frame rows (axes, orientation, velocity) follow the body after a
// rebuild of its matrix.
void rider_frame_rows_publish(Rider* rider, const RiderBody* body);

// Moves the rider's sphere set and the positions it is rooted at (the body's, the bounds'
// and the collision reference) by d; the w lanes stay.
void rider_spheres_translate(Rider* rider, RiderBody* body, const float d[4]);

// The push toward the slot's speed (10 to 50 km/h) along its heading through the rider's
// controller: 0 when full_physics is 0, the push is off or does nothing this step; 22 for
// null arguments; 120 without the gameplay context, its game module, the environment
// record or with a selection outside 0..7; 129 without add_impulse; else the controller's
// code. The step's rate picks the factor: 0.015 at 60, 0.015 x the per-step power at 90.
int rider_environment_push(Rider* rider, const RiderPhysicsContext* ctx);
// The same with the step's rate the calling stage already read (22 for a null rate, the
// rate check's code for a broken one).
int rider_environment_push_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate);
