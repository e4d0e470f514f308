// The maths functions that have no helper of their own: logarithm, power, angle wrap and
// the arc cosine and sine.
#include "host/float/float_math.h"

#include "host/float/x87_exp.h"

namespace {

const float kInverseTurn = 0.15915494f;  // 1 / (2 pi) as a float: 0x3E22F983
const float kTurn = 6.2831855f;          // 2 pi as a float: 0x40C90FDB

}  // namespace

// FYL2X takes st(0) = x and st(1) = ln 2 and leaves their product on the stack in st(1)'s
// place, popped by the store.
float float_log(float x) {
  float r;
  __asm__("fldln2\n\tflds %1\n\tfyl2x\n\tfstps %0" : "=m"(r) : "m"(x) : "st", "st(1)");
  return r;
}

float float_pow(float x, float y) {
  long double t;
  __asm__("flds %1\n\tflds %2\n\tfyl2x\n\tfstpt %0" : "=m"(t) : "m"(y), "m"(x) : "st", "st(1)");
  // The only failure is a flag that could not be raised, which leaves the default NaN.
  float r = x87_from_bits32(0xFFC00000u);
  int status;
  x87_exp2_ext(t, &r, &status);
  return r;
}

// The sum is a normal float, a zero, an infinity or a NaN (a product below the float range
// only rounds 0.5), so storing it before the floor is exact.
// The steps of x87_expr_mul_add and x87_expr_sub_product, inline.
float float_wrap_angle(float a) {
  float t = x87_store_f32(x87_add_f32(x87_mul_f32(x87_load_f32(a), kInverseTurn), 0.5f));
  float k = x87_floor_f32(t);
  return x87_store_f32(x87_subr_f32(x87_mul_f32(x87_load_f32(k), kTurn), a));
}

// 1 - x * x is 0, a NaN or a multiple of 2^-24 no larger than 1, so the root is a NaN, 0 or
// at least 2^-12 with 24 bits: its store is exact and FPATAN takes it as a float.
float float_acos_asin(float x, int want_acos) {
  float r = x87_store_f32(x87_sqrt(x87_sub(1.0, x87_mul_f32(x87_load_f32(x), x))));
  return want_acos ? x87_atan2_f32(r, x) : x87_atan2_f32(x, r);
}
