#include "game/rider/input/input_map_fold.h"

#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_exp.h"
#include "host/float/x87_expr.h"

float fold_atan2(float y, float x) { return x87_atan2_f32(y, x); }
float fold_atan(float y) { return x87_atan2_f32(y, 1.0f); }
float fold_sin(float a) { return x87_sin_f32(a); }
float fold_cos(float a) { return x87_cos_f32(a); }
float fold_sqrt(float x) { return x87_sqrt_f32(x); }
float fold_floor(float x) { return x87_floor_f32(x); }

// ln 2 * log2(x) in one FYL2X at 64-bit precision, stored once.
float fold_log(float x) {
  float r;
  __asm__("fldln2\n\tflds %1\n\tfyl2x\n\tfstps %0" : "=m"(r) : "m"(x) : "st", "st(1)");
  return r;
}

// r = x rounded to an integer at extended precision; r + 1 when r < x or unordered.
float fold_ceil(float x) {
  double r = x87_round_f32(x);
  int c = x87_compare(r, x87_load_f32(x));
  if (c == X87_LESS || c == X87_UNORDERED) r = x87_add(r, 1.0);
  return x87_store_f32(r);
}

float fold_wrap_angle(float a) {
  float t = x87_expr_add(x87_expr_mul(a, x87_from_bits32(0x3E22F983u)), 0.5f);
  float k = x87_floor_f32(t);
  return x87_expr_sub(a, x87_expr_mul(k, x87_from_bits32(0x40C90FDBu)));
}

bool fold_exp(float x, float* out, int32_t* code) {
  int status = 0;
  if (x87_exp_f32(x, out, &status) && status == 0) return true;
  *code = status;
  return false;
}

bool fold_pow(float a, float b, float* out, int32_t* code) {
  return fold_exp(x87_expr_mul(fold_log(a), b), out, code);
}
