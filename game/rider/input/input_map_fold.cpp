/*
 * Supplies the single-precision functions for constant folding by forwarding to the float layer;
 * only the exponential, and the power built on it, can report failure.
 */
#include "game/rider/input/input_map_fold.h"

#include "host/float/float_math.h"
#include "host/float/x87_exp.h"
#include "host/float/x87_expr.h"

float fold_atan2(float y, float x) { return float_atan2(y, x); }
float fold_atan(float y) { return float_atan(y); }
float fold_sin(float a) { return float_sin(a); }
float fold_cos(float a) { return float_cos(a); }
float fold_sqrt(float x) { return float_sqrt(x); }
float fold_floor(float x) { return float_floor(x); }
float fold_log(float x) { return float_log(x); }
float fold_ceil(float x) { return float_ceil(x); }
float fold_wrap_angle(float a) { return float_wrap_angle(a); }

bool fold_exp(float x, float* out, int32_t* code) {
  int status = 0;
  // A nonzero status counts as failure even if the call itself returned true.
  if (x87_exp_f32(x, out, &status) && status == 0) return true;
  *code = status;
  return false;
}

bool fold_pow(float a, float b, float* out, int32_t* code) {
  // For a = 2 and b = 3 this is e^(0.693 * 3), about 8.
  return fold_exp(x87_expr_mul(fold_log(a), b), out, code);
}
