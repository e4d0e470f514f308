// The handlers' small steps.
#include "game/rider/physics/submode_utils.h"

#include "game/rider/body/body_math.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

using namespace body_math;

namespace {

constexpr float kFrame = 0.016666668f;

// Clears the residue rounding leaves on an axis: at a quarter turn the cosine comes out near 0 but
// not exactly 0.
float tiny_to_zero(float v) { return gt(absf(v), 0.001f) ? v : 0.0f; }

}  // namespace

float float_clamp(float v, float lo, float hi) {
  // A NaN has to be caught here, since it would not compare as greater than hi below and would
  // pass through.
  const int low = x87_compare_f32(v, lo);
  if (low == X87_LESS || low == X87_UNORDERED) return lo;
  if (x87_compare_f32(v, hi) == X87_GREATER) return hi;
  return v;
}

float stick_sign3(float v) {
  if (lt(v, -0.2f)) return -1.0f;
  if (gt(v, 0.2f)) return 1.0f;
  return 0.0f;
}

int stick_snap_sectors(float* x, float* y, float sector, float dead_zone) {
  if (x == nullptr || y == nullptr) return ZARN_EINVAL;
  if (!gt(absf(*y), dead_zone)) *y = 0.0f;
  if (!gt(absf(*x), dead_zone)) *x = 0.0f;
  const float m = float_sqrt(add(mul(*x, *x), mul(*y, *y)));
  if (is_zero(m)) return ZARN_OK;
  const float theta = float_atan2(*x, *y);
  const float q = dvd(theta, sector);
  // Truncation drops the fraction, so the half is added with the sign of theta: q = 0.76 gives
  // 1.26 and then 1, q = -0.76 gives -1.
  const int64_t n = x87_trunc64_f32(lt(theta, 0.0f) ? sub(q, 0.5f) : add(q, 0.5f));
  const float snapped = mul((float)n, sector);
  float c = 0.0f, s = 0.0f;
  if (x87_sincos_f32(snapped, &c, &s) == 0) return ZARN_EDOM;
  *y = tiny_to_zero(float_clamp(mul(c, m), -1.0f, 1.0f));
  *x = tiny_to_zero(float_clamp(mul(s, m), -1.0f, 1.0f));
  return ZARN_OK;
}

void prewind_axis_set(float axis[3], float input, float rate) {
  // axis[0] is only read; for value 0.4, input 1 and rate 5 the step is 0.6 x 5 / 60 = 0.05.
  axis[2] = input;
  axis[1] = mul(mul(absf(sub(input, axis[0])), rate), kFrame);
}
