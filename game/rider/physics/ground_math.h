// The ground stages' shared steps: four-float lane arithmetic (dot products summed in
// pairs, the refined reciprocal root), the rider's links and the tuning lookups.
#pragma once

#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "host/float/float_math.h"

namespace ground_math {

using namespace body_math;

constexpr float kKmh = 27.777779f;  // km/h to cm/s
constexpr float kToKmh = 0.036f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDegToRad = 0.017453292f;

using control_math::clamp_lo_hi;
using control_math::dot4;
using control_math::length4;

static inline void normalise4(float v[4], const float three[4], const float half[4]) {
  const float s = dot4(v, v);
  for (int i = 0; i < 4; ++i) v[i] = mul(v[i], rsqrt_step(s, three[i], half[i]));
}
// out = a + k b, lane by lane.
static inline void madd4(float out[4], const float a[4], float k, const float b[4]) {
  for (int i = 0; i < 4; ++i) out[i] = add(a[i], mul(k, b[i]));
}
static inline float minf(float a, float b) { return lt(b, a) ? b : a; }
static inline float maxf(float a, float b) { return gt(b, a) ? b : a; }

static inline RiderControl* control_of(const Rider* rider) {
  return rider != nullptr ? static_cast<RiderControl*>(rider->attached.control) : nullptr;
}
// The steering, brake and pump (crouch) inputs: the values of the body's control block.
static inline float steer_of(const RiderBody* b) { return b->control_block[0].value; }
static inline float brake_of(const RiderBody* b) { return b->control_block[3].value; }
static inline float pump_of(const RiderBody* b) { return b->control_block[4].value; }

static inline float curve(const RiderTuning* t, uint32_t k, float x) {
  return x87_store_f32(curve4_eval(&t->speed_curves[k][0].speed_kmh, x));
}

static inline const SurfaceRow* surface_row(const RiderControlContext* cc, int32_t index) {
  return reinterpret_cast<const SurfaceRow*>(cc->surface_table) + index;
}

// 1 at 60 Hz; at 90 Hz a factor tuned for 60 takes the step's power.
static inline float rate_power(const PhysicsStepRate* rate) {
  return rate->code == PHYSICS_RATE_90 ? rate->exponent : 1.0f;
}
// The step length as the 60 Hz code counts it: dt at 60, the time scale over 60 otherwise.
static inline float frame_time(const PhysicsStepRate* rate, float dt, float time_scale) {
  return rate->code == PHYSICS_RATE_60 ? dt : mul(time_scale, 0.016666668f);
}

}  // namespace ground_math
