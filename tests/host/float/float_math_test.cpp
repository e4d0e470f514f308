// The scalar maths functions: named values, then bit for bit against the processor's x87
// unit over random operands, each function against its instructions run one by one.
//
// ZARN_X87_DIFFERENTIAL_CASES sets the number of random cases per function (default
// 220,000), as for the other differential tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "host/float/float_math.h"
#include "tests/support/split_mix.h"
#include "tests/host/float/x87_reference.h"

namespace {

// Expected values are bit patterns because a float compare would treat -0 and 0 as equal and a NaN
// as unequal to itself.
const uint32_t kPi = 0x40490FDBu, kHalfPi = 0x3FC90FDBu, kQuarterPi = 0x3F490FDBu;
// The default NaN is the one the processor makes for an invalid operation: quiet, sign set, no
// payload. A NaN operand keeps its own bits instead, as the "passes" rows expect.
const uint32_t kDefaultNan = 0xFFC00000u, kMinusInf = 0xFF800000u, kInf = 0x7F800000u;
const uint32_t kMinusZero = 0x80000000u;
const uint32_t IE = X87_FLAG_INVALID, ZE = X87_FLAG_DIVZERO, OE = X87_FLAG_OVERFLOW, UE = X87_FLAG_UNDERFLOW;

// These reinterpret the bits and convert no number: f32(0x40490FDB) is 3.1415927.
uint32_t b32(float f) { return x87_bits32(f); }
float f32(uint32_t bits) { return x87_from_bits32(bits); }

// The call sits behind a function pointer so that it runs when the test reaches the row, after the
// environment is set up, and not while the table is initialised.
struct Row {
  const char* name;
  uint32_t (*run)();
  uint32_t want;
  uint32_t flags;  // must be set, in the x87 status word or in MXCSR (others may be too)
};
// The unary plus turns the captureless lambda into a plain function pointer, the type the run
// field takes.
#define RUN(expr) +[]() -> uint32_t { return b32(expr); }

// A flags value of 0 demands nothing; it does not say that no flag is raised. Denormal results
// count in units of 2^-149, so pow(2, -140) is 2^9 units, the pattern 0x200.
const Row kRows[] = {
    {"atan2(0, -1) is pi", RUN(float_atan2(0.0f, -1.0f)), kPi, 0},
    {"atan2(-0, -1) is -pi", RUN(float_atan2(-0.0f, -1.0f)), kPi | 0x80000000u, 0},
    {"atan2(0, 0) is 0", RUN(float_atan2(0.0f, 0.0f)), 0, 0},
    {"atan2(1, 0) is pi/2: y first", RUN(float_atan2(1.0f, 0.0f)), kHalfPi, 0},
    {"atan2(0, 1) is 0", RUN(float_atan2(0.0f, 1.0f)), 0, 0},
    {"atan(1) is pi/4", RUN(float_atan(1.0f)), kQuarterPi, 0},
    {"atan(-infinity) is -pi/2", RUN(float_atan(-__builtin_inff())), kHalfPi | 0x80000000u, 0},
    {"sin(1e20) is 1e20", RUN(float_sin(1e20f)), b32(1e20f), 0},
    {"cos(1e20) is 1e20", RUN(float_cos(1e20f)), b32(1e20f), 0},
    {"sin(-0) is -0", RUN(float_sin(-0.0f)), kMinusZero, 0},
    {"cos(0) is 1", RUN(float_cos(0.0f)), b32(1.0f), 0},
    {"log(1) is 0", RUN(float_log(1.0f)), 0, 0},
    {"log(2) is ln 2", RUN(float_log(2.0f)), 0x3F317218u, 0},
    {"log(0) is -infinity", RUN(float_log(0.0f)), kMinusInf, ZE},
    {"log(-1) is NaN", RUN(float_log(-1.0f)), kDefaultNan, IE},
    {"log(infinity) is infinity", RUN(float_log(__builtin_inff())), kInf, 0},
    {"sqrt(4) is 2", RUN(float_sqrt(4.0f)), b32(2.0f), 0},
    {"sqrt(-0) is -0", RUN(float_sqrt(-0.0f)), kMinusZero, 0},
    {"sqrt(-1) is NaN", RUN(float_sqrt(-1.0f)), kDefaultNan, 0},
    {"floor 2.5 is 2", RUN(float_floor(2.5f)), b32(2.0f), 0},
    {"ceil 2.5 is 3", RUN(float_ceil(2.5f)), b32(3.0f), 0},
    {"floor -2.5 is -3", RUN(float_floor(-2.5f)), b32(-3.0f), 0},
    {"floor -0.5 is -1", RUN(float_floor(-0.5f)), b32(-1.0f), 0},
    {"ceil -0.5 is -0", RUN(float_ceil(-0.5f)), kMinusZero, 0},
    {"ceil 0.5 is 1", RUN(float_ceil(0.5f)), b32(1.0f), 0},
    {"ceil 3.5 is 4", RUN(float_ceil(3.5f)), b32(4.0f), 0},
    {"ceil -2.5 is -2", RUN(float_ceil(-2.5f)), b32(-2.0f), 0},
    {"ceil 2 is 2", RUN(float_ceil(2.0f)), b32(2.0f), 0},
    {"floor -0 is -0", RUN(float_floor(-0.0f)), kMinusZero, 0},
    {"ceil -infinity", RUN(float_ceil(-__builtin_inff())), kMinusInf, 0},
    {"ceil NaN passes", RUN(float_ceil(f32(0x7FC12345u))), 0x7FC12345u, IE},
    {"floor NaN passes", RUN(float_floor(f32(0xFFC54321u))), 0xFFC54321u, IE},
    {"ceil 2^23 + 1 unchanged", RUN(float_ceil(8388609.0f)), b32(8388609.0f), 0},
    {"wrap(3.2) is about -3.0831854", RUN(float_wrap_angle(3.2f)), 0xC04552E9u, 0},
    {"wrap(-3.2) is about 3.0831854", RUN(float_wrap_angle(-3.2f)), 0x404552E9u, 0},
    {"wrap(0) is 0", RUN(float_wrap_angle(0.0f)), 0, 0},
    {"wrap(pi) is about -pi", RUN(float_wrap_angle(f32(kPi))), 0xC0490FDBu, 0},
    {"wrap(1) is 1", RUN(float_wrap_angle(1.0f)), b32(1.0f), 0},
    {"wrap(7) is 7 - 2 pi", RUN(float_wrap_angle(7.0f)), b32(7.0f - 6.2831855f), 0},
    {"wrap(-infinity) is NaN", RUN(float_wrap_angle(-__builtin_inff())), kDefaultNan, IE},
    {"pow(2, 10) is 1024", RUN(float_pow(2.0f, 10.0f)), b32(1024.0f), 0},
    {"pow(4, 0.5) is 2", RUN(float_pow(4.0f, 0.5f)), b32(2.0f), 0},
    {"pow(2, -1) is 0.5: x first", RUN(float_pow(2.0f, -1.0f)), b32(0.5f), 0},
    {"pow(8, 0.6666667) rounds to 4", RUN(float_pow(8.0f, 0.6666667f)), b32(4.0f), 0},
    {"pow(3, 0) is 1", RUN(float_pow(3.0f, 0.0f)), b32(1.0f), 0},
    {"pow(1, 100) is 1", RUN(float_pow(1.0f, 100.0f)), b32(1.0f), 0},
    {"pow(0, 2) is 0", RUN(float_pow(0.0f, 2.0f)), 0, ZE | UE},
    {"pow(0, -1) is infinity", RUN(float_pow(0.0f, -1.0f)), kInf, ZE | OE},
    {"pow(0, 0) is NaN", RUN(float_pow(0.0f, 0.0f)), kDefaultNan, IE},
    {"pow(-2, 2) is NaN", RUN(float_pow(-2.0f, 2.0f)), kDefaultNan, IE},
    {"pow(-2, 0) is NaN", RUN(float_pow(-2.0f, 0.0f)), kDefaultNan, IE},
    {"pow(infinity, 0) is NaN", RUN(float_pow(__builtin_inff(), 0.0f)), kDefaultNan, IE},
    {"pow(1, infinity) is NaN", RUN(float_pow(1.0f, __builtin_inff())), kDefaultNan, IE},
    {"pow(0.5, infinity) is 0", RUN(float_pow(0.5f, __builtin_inff())), 0, 0},
    {"pow(infinity, 2) is infinity", RUN(float_pow(__builtin_inff(), 2.0f)), kInf, OE},
    {"pow(2, 200) overflows", RUN(float_pow(2.0f, 200.0f)), kInf, OE},
    {"pow(2, -200) underflows", RUN(float_pow(2.0f, -200.0f)), 0, UE},
    {"pow(2, -140) is a denormal", RUN(float_pow(2.0f, -140.0f)), 0x00000200u, 0},
    {"pow(2, 1e6) overflows", RUN(float_pow(2.0f, 1e6f)), kInf, OE},
    {"acos(1) is 0", RUN(float_acos_asin(1.0f, 1)), 0, 0},
    {"acos(-1) is pi", RUN(float_acos_asin(-1.0f, 1)), kPi, 0},
    {"acos(0) is pi/2", RUN(float_acos_asin(0.0f, 1)), kHalfPi, 0},
    {"asin(1) is pi/2", RUN(float_acos_asin(1.0f, 0)), kHalfPi, 0},
    {"asin(-1) is -pi/2", RUN(float_acos_asin(-1.0f, 0)), kHalfPi | 0x80000000u, 0},
    {"asin(0) is 0", RUN(float_acos_asin(0.0f, 0)), 0, 0},
    {"acos(0.5) is about pi/3", RUN(float_acos_asin(0.5f, 1)), 0x3F860A92u, 0},
    {"asin(0.5) is about pi/6", RUN(float_acos_asin(0.5f, 0)), 0x3F060A92u, 0},
    {"acos(1.5) is NaN", RUN(float_acos_asin(1.5f, 1)), kDefaultNan, 0},
    {"asin(NaN) passes", RUN(float_acos_asin(f32(0x7FC00123u), 0)), 0x7FC00123u, 0},
};

TEST(FloatMath, NamedValues) {
  ASSERT_EQ(x87_environment_init(), 1);
  for (const Row& r : kRows) {
    // Exception flags are sticky: without a new set-up for each row, a flag raised by an earlier
    // row could satisfy this one.
    x87_environment_init();
    uint32_t got = r.run();
    // A function may raise its flag in either unit, so both registers are merged. Their low six
    // bits hold the same exceptions in the same order.
    uint32_t flags = (x87_read_status_word() | x87_read_mxcsr()) & 0x3F;
    EXPECT_EQ(got, r.want) << r.name << std::hex << " got 0x" << got << " want 0x" << r.want;
    EXPECT_EQ(flags & r.flags, r.flags) << r.name << std::hex << " (flags 0x" << flags << ")";
  }
  x87_environment_init();
}

// Whole turns added before the wrap change the result by rounding only.
TEST(FloatMath, WrapKeepsOneTurnAroundZero) {
  ASSERT_EQ(x87_environment_init(), 1);
  // Covers about sixteen turns each way; the step is no simple fraction of a turn, so the angles
  // fall at varied places within it.
  for (float a = -100.0f; a <= 100.0f; a += 0.37f) {
    float w = float_wrap_angle(a);
    // The bound lies slightly above pi (3.1415927) to leave room for the rounding of the wrap.
    EXPECT_LE(w, 3.1415930f) << a;
    EXPECT_GE(w, -3.1415930f) << a;
    float again = float_wrap_angle(w);
    EXPECT_NEAR(again, w, 1e-6f) << a;
    // The tolerance is wider here because the sum is rounded before the wrap sees it: near 9.4,
    // neighbouring floats are already about 1e-6 apart.
    EXPECT_NEAR(float_wrap_angle(w + 6.2831855f), w, 4e-6f) << a;
  }
  x87_environment_init();
}

// ---- against the processor -------------------------------------------------------------------

const uint16_t kCw24 = 0x007F;
// Both control words mask the exceptions and round to nearest. They differ in the precision field:
// 0x007F rounds results to 24 significant bits, 0x037F to the full 64.
const uint16_t kCw64 = 0x037F;

long cases_per_function() {
  const char* v = getenv("ZARN_X87_DIFFERENTIAL_CASES");
  long n = v ? strtol(v, nullptr, 10) : 0;
  // Unset, non-numeric, zero and negative values all end at the default.
  return n > 0 ? n : 220000;
}

// A float of every class, with many near the places where the functions change: halves
// and integers (rounding ties), -1..1 (the arc cosine's domain), near 1 (the logarithm's
// cancellation), angles of a few turns and the edge of the trigonometric range at 2^63.
float random_f32(SplitMix64& r) {
  uint32_t sign = (r.next() & 1) ? 0x80000000u : 0;
  uint32_t frac = (uint32_t)r.next() & 0x7FFFFF;
  // A quarter of the draws get a short fraction, so that exact results and ties turn up. Clearing
  // the low 22 bits leaves one fraction bit: 1 or 1.5 times a power of two.
  if (r.below(4) == 0) frac &= ~((1u << r.below(23)) - 1);
  // Picks an exponent from lo to hi, both included, and adds the bias of 127. For example,
  // normal(60, 65) spans 2^60 to just below 2^66 in magnitude.
  auto normal = [&](int lo, int hi) { return f32(sign | ((uint32_t)(lo + (int)r.below((uint32_t)(hi - lo + 1)) + 127) << 23) | frac); };
  switch (r.below(16)) {
    case 0: return f32(sign);
    case 1: return f32(sign | 0x7F800000u);
    case 2: return f32(sign | 0x7FC00000u | (frac & 0x3FFFFF));        // quiet
    // The quiet bit stays clear, and the final 1 keeps the fraction non-zero; with a zero fraction
    // the pattern would be an infinity.
    case 3: return f32(sign | 0x7F800000u | ((frac & 0x3FFFFF) | 1));  // signalling
    case 4: return f32(sign | frac);                                   // denormal
    case 5: {  // a half or an integer, or one unit beside it
      // The shift leaves between 24 bits and 1 bit, which varies the size of n while keeping it
      // below 2^24, where each integer is exact as a float.
      int32_t n = (int32_t)(r.next() >> (40 + r.below(24)));
      float v = r.below(2) ? (float)n + 0.5f : (float)n;
      uint32_t b = b32(v) ^ sign;
      // Adding 1 or -1 to the pattern moves to the neighbouring float. At zero the step down wraps
      // instead: 0x00000000 becomes 0xFFFFFFFF, a NaN.
      if (r.below(3) == 0) b += r.below(2) ? 1 : (uint32_t)-1;
      return f32(b);
    }
    case 6: case 7: return normal(-24, 0);     // -1..1
    // The pattern of 1.0, moved by -512 to +511 units in the last place.
    case 8: return f32(sign | (0x3F800000u + (uint32_t)(r.next() & 0x3FF) - 0x200));  // near 1
    case 9: case 10: case 11: return normal(-4, 8);  // angles
    case 12: return normal(60, 65);                 // around 2^63
    default: return normal(-126, 127);
  }
}

// Each step one instruction on values kept at full width in memory, as in the other
// differential tests.
long double ref_mul_f(long double a, float b) {
  long double r;
  // The 80-bit load and store are exact, so the multiply alone rounds, at the precision the
  // control word sets. The volatile keeps these steps in order with the control word changes
  // around them.
  __asm__ volatile("fldt %1\n\tfmuls %2\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st");
  return r;
}
long double ref_add_f(long double a, float b) {
  long double r;
  __asm__ volatile("fldt %1\n\tfadds %2\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st");
  return r;
}
long double ref_sub(long double a, long double b) {  // a - b
  long double r;
  // b is loaded first so that a ends on top and the result is a - b. The last fstp drops b; a
  // value left behind on each call would soon overflow the eight-register stack.
  __asm__ volatile("fldt %2\n\tfldt %1\n\tfsub %%st(1), %%st\n\tfstpt %0\n\tfstp %%st(0)"
                   : "=m"(r) : "m"(a), "m"(b) : "st", "st(1)");
  return r;
}
long double ref_div(long double a, long double b) {  // a / b
  long double r;
  __asm__ volatile("fldt %2\n\tfldt %1\n\tfdiv %%st(1), %%st\n\tfstpt %0\n\tfstp %%st(0)"
                   : "=m"(r) : "m"(a), "m"(b) : "st", "st(1)");
  return r;
}
long double ref_unary(int op, long double a) {
  long double r;
  // The selector picks one instruction: 0 rounds to an integer, 1 takes the square root, 2 gives
  // 2^a - 1, and other values give the magnitude.
  switch (op) {
    case 0: __asm__ volatile("fldt %1\n\tfrndint\n\tfstpt %0" : "=m"(r) : "m"(a) : "st"); break;
    case 1: __asm__ volatile("fldt %1\n\tfsqrt\n\tfstpt %0" : "=m"(r) : "m"(a) : "st"); break;
    case 2: __asm__ volatile("fldt %1\n\tf2xm1\n\tfstpt %0" : "=m"(r) : "m"(a) : "st"); break;
    default: __asm__ volatile("fldt %1\n\tfabs\n\tfstpt %0" : "=m"(r) : "m"(a) : "st"); break;
  }
  return r;
}
long double ref_frndint(long double a) { return ref_unary(0, a); }
long double ref_sqrt(long double a) { return ref_unary(1, a); }
// F2XM1 is defined only for operands from -1 to 1. The power reference keeps to that by taking off
// the nearest integer first, which leaves at most a half.
long double ref_f2xm1(long double a) { return ref_unary(2, a); }
long double ref_abs(long double a) { return ref_unary(3, a); }
// Gives m times 2^i. FSCALE truncates i towards zero, which changes nothing here because the
// caller passes an already rounded i.
long double ref_fscale(long double m, long double i) {
  long double r;
  __asm__ volatile("fldt %2\n\tfldt %1\n\tfscale\n\tfstpt %0\n\tfstp %%st(0)" : "=m"(r) : "m"(m), "m"(i) : "st", "st(1)");
  return r;
}
// FPATAN of st(1) = y over st(0) = x; FYL2X: st(1) = y times log2 of st(0) = x.
long double ref_fpatan(long double y, long double x) {
  long double r;
  __asm__ volatile("fldt %1\n\tfldt %2\n\tfpatan\n\tfstpt %0" : "=m"(r) : "m"(y), "m"(x) : "st", "st(1)");
  return r;
}
long double ref_fyl2x(long double y, long double x) {
  long double r;
  __asm__ volatile("fldt %1\n\tfldt %2\n\tfyl2x\n\tfstpt %0" : "=m"(r) : "m"(y), "m"(x) : "st", "st(1)");
  return r;
}
// FSIN and FCOS leave an operand of magnitude 2^63 or more unchanged, which is why the table
// expects sin(1e20) to be 1e20.
long double ref_trig(int cosine, long double a) {
  long double r;
  if (cosine)
    __asm__ volatile("fldt %1\n\tfcos\n\tfstpt %0" : "=m"(r) : "m"(a) : "st");
  else
    __asm__ volatile("fldt %1\n\tfsin\n\tfstpt %0" : "=m"(r) : "m"(a) : "st");
  return r;
}
// Used as the y of FYL2X, this turns a base-2 logarithm into a natural one: ln x = ln 2 * log2 x.
long double ref_ln2() {
  long double r;
  __asm__ volatile("fldln2\n\tfstpt %0" : "=m"(r) : : "st");
  return r;
}
// Stays in force for the x87 steps that follow, so a caller that lowers the precision must set it
// back.
void ref_control(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
void ref_clear() { __asm__ volatile("fnclex"); }
uint32_t ref_flags() {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=a"(sw));
  return sw & 0x3F;
}

// The comparisons between steps are plain compares of the stored values; the flags of the
// reference that count are inexact, overflow and underflow.
long double ref_floor(long double t) {
  long double r = ref_frndint(t);
  // Rounding to nearest can land above t, and then one is taken off: 3.5 rounds to 4 and gives 3,
  // while 2.5 rounds to the even 2 and stays.
  return r > t ? ref_sub(r, 1.0L) : r;
}
long double ref_ceil(long double t) {
  long double r = ref_frndint(t);
  // 2.5 rounds to 2, which is below it, and gives 3; -0.5 rounds to -0 and stays. NaNs are sent
  // through the addition too, so that an instruction passes them on.
  return (r < t || r != r || t != t) ? ref_add_f(r, 1.0f) : r;
}

// The order must match kFnNames, which is indexed by these values. F_COUNT sizes that array and
// ends the loop over the functions.
enum Fn { F_ATAN2, F_ATAN, F_SIN, F_COS, F_LOG, F_SQRT, F_FLOOR, F_CEIL, F_WRAP, F_POW, F_ACOS, F_ASIN, F_COUNT };
const char* const kFnNames[F_COUNT] = {"atan2", "atan", "sin", "cos", "log", "sqrt", "floor", "ceil",
                                       "wrap_angle", "pow", "acos", "asin"};

// Operands are widened once and the result is rounded to float once, at the end, except where a
// case narrows a step on purpose. Cases with one operand ignore b.
float reference(Fn fn, float a, float b) {
  switch (fn) {
    case F_ATAN2: return ref_st(ref_fpatan(ref_ld(a), ref_ld(b)));
    case F_ATAN: return ref_st(ref_fpatan(ref_ld(a), 1.0L));
    case F_SIN: return ref_st(ref_trig(0, ref_ld(a)));
    case F_COS: return ref_st(ref_trig(1, ref_ld(a)));
    case F_LOG: return ref_st(ref_fyl2x(ref_ln2(), ref_ld(a)));
    case F_SQRT: return ref_st(ref_sqrt(ref_ld(a)));
    case F_FLOOR: return ref_st(ref_floor(ref_ld(a)));
    case F_CEIL: return ref_st(ref_ceil(ref_ld(a)));
    case F_WRAP: {  // strict steps at 24-bit precision
      ref_control(kCw24);
      // t is the angle in turns plus a half, so its floor is the nearest whole number of turns.
      // For a = 7: 1.114 + 0.5 = 1.614, k = 1, and the result is 7 - 6.2831855, about 0.7168.
      long double t = ref_add_f(ref_mul_f(ref_ld(a), 0.15915494f), 0.5f);
      float k = ref_st(ref_floor(t));
      float r = ref_st(ref_sub(ref_ld(a), ref_mul_f(ref_ld(k), 6.2831855f)));
      ref_control(kCw64);
      return r;
    }
    case F_POW: {  // 2^t by the steps of the precise exponential, |t| well below 2^15
      // Since a^b = 2^(b * log2 a), t is split into the nearest integer i and a rest f. For t =
      // 1.75, i is 2 and f is -0.25; m becomes 1 / 2^0.25, and scaling by 2^2 gives 2^1.75.
      long double t = ref_fyl2x(ref_ld(b), ref_ld(a));
      long double i = ref_frndint(t);
      long double f = ref_sub(t, i);
      long double m = ref_add_f(ref_f2xm1(ref_abs(f)), 1.0f);
      if (f < 0) m = ref_div(1.0L, m);
      return ref_st(i == 0 ? m : ref_fscale(m, i));
    }
    case F_ACOS:
    case F_ASIN: {
      ref_control(kCw24);
      // The other side of the right triangle, sqrt(1 - a*a), in 24-bit steps; only the arc tangent
      // runs at full precision. For a = 0.5 it is about 0.8660254, and the arc cosine is the angle
      // of (0.5, 0.8660254), pi/3.
      long double r = ref_sqrt(ref_sub(1.0L, ref_mul_f(ref_ld(a), a)));
      ref_control(kCw64);
      // The two functions differ only in which side is y: swapping them gives the complementary
      // angle.
      return ref_st(fn == F_ACOS ? ref_fpatan(r, ref_ld(a)) : ref_fpatan(ref_ld(a), r));
    }
    case F_COUNT: break;
  }
  return 0;
}

// Must pair each Fn with the same operands as reference does. The last argument of float_acos_asin
// selects the arc cosine when 1 and the arc sine when 0.
float ours(Fn fn, float a, float b) {
  switch (fn) {
    case F_ATAN2: return float_atan2(a, b);
    case F_ATAN: return float_atan(a);
    case F_SIN: return float_sin(a);
    case F_COS: return float_cos(a);
    case F_LOG: return float_log(a);
    case F_SQRT: return float_sqrt(a);
    case F_FLOOR: return float_floor(a);
    case F_CEIL: return float_ceil(a);
    case F_WRAP: return float_wrap_angle(a);
    case F_POW: return float_pow(a, b);
    case F_ACOS: return float_acos_asin(a, 1);
    case F_ASIN: return float_acos_asin(a, 0);
    case F_COUNT: break;
  }
  return 0;
}

TEST(FloatMath, MatchesTheProcessorBitForBit) {
  ASSERT_EQ(x87_environment_init(), 1);
  // A fixed seed, so a failing case comes back on the next run with the same number of rounds or
  // more.
  SplitMix64 rng{0xA7A2F10Aull};
  const long rounds = cases_per_function();
  // Invalid and divide-by-zero are left out: the reference's own compares, such as r > t on a NaN,
  // can raise invalid where no instruction under test did.
  const uint32_t kCounted = X87_FLAG_INEXACT | OE | UE;
  int mismatches = 0;
  for (long n = 0; n < rounds; n++) {
    float a = random_f32(rng), b = random_f32(rng);
    // The power takes a positive finite base and an exponent below 128 in magnitude, so
    // t = y log2(x) stays far inside the exponential's range (zeros, negative bases and
    // infinities are rows above); beyond that the result is out of the float range anyway.
    float base = f32((b32(a) & 0x7FFFFFFFu) % 0x7F800000u);
    // The remainder above maps infinity to zero as well, so this one replacement covers both.
    if (b32(base) == 0) base = 1.5f;
    float power = b;
    // 0x43000000 is 128. Larger powers keep their sign and fraction but get an exponent from -7 to
    // 6, so they end below 128. Even the smallest base, 2^-149, then keeps t under 149 * 128 =
    // 19072, below 2^15.
    if (x87_is_nan32(b) || (b32(b) & 0x7FFFFFFFu) >= 0x43000000u)
      power = f32((b32(b) & 0x807FFFFFu) | ((120u + rng.below(14)) << 23));
    for (int fn = 0; fn < F_COUNT; fn++) {
      float x = fn == F_POW ? base : a, y = fn == F_POW ? power : b;
      // Both sides start from a fresh environment, and the flags of the reference are read before
      // the second set-up, so neither run is judged by the other's flags.
      x87_environment_init();
      ref_clear();
      float want = reference((Fn)fn, x, y);
      uint32_t want_flags = ref_flags();
      x87_environment_init();
      float got = ours((Fn)fn, x, y);
      // The functions may compute in either unit, so the flags of both are merged; the reference
      // runs on the x87 alone.
      uint32_t got_flags = ref_flags() | (x87_read_mxcsr() & 0x3F);
      // Comparing patterns makes the sign of a zero and the payload of a NaN count as well.
      bool ok = b32(want) == b32(got) && (want_flags & kCounted) == (got_flags & kCounted);
      // Only the first 20 mismatches are printed, but the count goes on, so the final check
      // reports the full total.
      if (!ok && ++mismatches <= 20)
        ADD_FAILURE() << kFnNames[fn] << std::hex << " x=" << b32(x) << " y=" << b32(y) << " want=" << b32(want)
                      << "/" << want_flags << " got=" << b32(got) << "/" << got_flags;
    }
  }
  x87_environment_init();
  EXPECT_EQ(mismatches, 0) << "of " << rounds << " cases per function";
}

}  // namespace
