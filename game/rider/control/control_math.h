// The control folder's strict single-precision helpers over the body's: four-lane dot
// products and lengths, clamps that keep a NaN, and the session tick.
#pragma once

#include "game/loop/race_session.h"
#include "game/rider/body/body_math.h"
#include "game/rider/control/rider_control.h"
#include "host/common/status.h"
#include "host/float/float_math.h"

namespace control_math {

using namespace body_math;

constexpr float kKmh = 27.777779f;        // km/h to world units per second
constexpr float kKmhMode = 27.7777786f;   // the same factor as the mode entries write it
constexpr float kSixtieth = 0.016666668f;
constexpr float kThirtieth = 0.0333333351f;

// (x x' + y y') + (z z' + w w').
static inline float dot4(const float a[4], const float b[4]) {
  return add(add(mul(a[0], b[0]), mul(a[1], b[1])), add(mul(a[2], b[2]), mul(a[3], b[3])));
}
static inline float length4(const float v[4]) { return float_sqrt(dot4(v, v)); }
// Every lane times the refined reciprocal root of the four-lane square.
static inline void unit4(const float v[4], float out[4], const RiderBodyConstants* k) {
  float r = rsqrt_step(dot4(v, v), k->rsqrt_three[0], k->rsqrt_half[0]);
  scale4(out, v, r);
}
static inline float clamp_lo_hi(float v, float lo, float hi) {
  if (lt(v, lo)) return lo;
  if (gt(v, hi)) return hi;
  return v;
}
static inline float eq(float a, float b) { return x87_compare_f32(a, b) == X87_EQUAL; }
static inline int32_t session_tick(const RaceSession* s) { return (int32_t)race_session_tick_get(s); }
static inline int32_t to_int(float f) { return (int32_t)x87_f32_to_int(f); }
// One value of the context's random generator (0 when none is drawn): 120 without one.
static inline int random_draw(const RiderControlContext* ctx, uint32_t* out) {
  *out = 0;
  if (!ctx->random) return ZARN_ENODATA;
  const RiderControlOps* o = rider_control_ops();
  return o->random_value(o->context, ctx->random, out);
}

}  // namespace control_math
