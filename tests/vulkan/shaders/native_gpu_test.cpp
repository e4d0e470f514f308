// The CPU twin of the emulated vertex arithmetic: the fixed cases, then every operation
// against an exact reference over special values and random operands.
#include <gtest/gtest.h>

#include <math.h>

#include "tests/support/split_mix.h"
#include "vulkan/shaders/native_gpu.h"

namespace {

// Shorthand for the raw pattern of a float. The references, like the operations under test, take
// and return bit patterns, so signed zeros and NaN payloads are compared exactly instead of
// through float equality.
uint32_t bits(float f) { return native_gpu_bits(f); }

// Rounds a positive exact value toward zero onto the float grid; out of range it gives
// the overflow pattern or a zero.
uint32_t truncate_positive(long double value, uint32_t overflow) {
  // frexpl returns a fraction in [0.5, 1), so scaling by 2^24 puts the leading one in bit 23 and
  // the integer cast drops everything below the grid. For 2.25 the fraction is 0.5625 and k is 2:
  // significand 0x900000, biased exponent 128, result 0x40100000. The value must be above zero;
  // callers handle zeros, infinities and NaNs first. An exponent too small for a normal float
  // gives 0, never a denormal.
  int k = 0;
  long double f = frexpl(value, &k);
  uint64_t significand = (uint64_t)ldexpl(f, 24);
  int biased = k - 1 + 127;
  if (biased >= 255) return overflow;
  if (biased <= 0) return 0;
  return (uint32_t(biased) << 23) | (uint32_t(significand) & 0x7FFFFFu);
}

// Replaces a denormal with a zero of the same sign and leaves everything else alone, NaNs and
// infinities included. The references apply it to their operands first, so a denormal behaves as a
// zero in every later test.
uint32_t flush(uint32_t x) { return ((x >> 23) & 0xFF) == 0 ? (x & 0x80000000u) : x; }
// With the sign masked off, infinity is the largest pattern that is not a NaN, so one unsigned
// comparison finds NaNs of either sign and any payload.
bool nan_bits(uint32_t x) { return (x & 0x7FFFFFFFu) > 0x7F800000u; }
bool inf_bits(uint32_t x) { return (x & 0x7FFFFFFFu) == 0x7F800000u; }

// The order of the tests is the rule being checked. Zero comes before NaN and infinity, so zero
// times anything, even infinity or NaN, is +0 whatever the signs. A product that merely underflows
// keeps its sign, because the sign is put back after the truncation.
uint32_t reference_mul(uint32_t x, uint32_t y) {
  x = flush(x);
  y = flush(y);
  if ((x & 0x7FFFFFFFu) == 0 || (y & 0x7FFFFFFFu) == 0) return 0;
  if (nan_bits(x) || nan_bits(y)) return NATIVE_GPU_NAN;
  uint32_t sign = (x ^ y) & 0x80000000u;
  if (inf_bits(x) || inf_bits(y)) return sign | NATIVE_GPU_INFINITY;
  // A product of two floats is exact in double.
  double exact = fabs((double)native_gpu_float(x) * (double)native_gpu_float(y));
  // Overflow gives the largest finite value with the product's sign, not infinity; infinity comes
  // out only when an operand was infinite.
  return sign | truncate_positive(exact, NATIVE_GPU_MAX_FINITE);
}

// Adds by exact integer arithmetic and then truncates toward zero. NaN and infinity are settled
// first: equal infinities survive, opposite ones give NaN. Finite results that overflow stop at
// the largest finite value, and exact cancellation gives +0.
uint32_t reference_add(uint32_t x, uint32_t y) {
  x = flush(x);
  y = flush(y);
  if (nan_bits(x) || nan_bits(y)) return NATIVE_GPU_NAN;
  if (inf_bits(x) && inf_bits(y)) return x == y ? x : NATIVE_GPU_NAN;
  if (inf_bits(x)) return x;
  if (inf_bits(y)) return y;
  // From here on x has the larger magnitude. That keeps the exponent difference and the integer
  // sum from going negative, and lets the result take the sign of x.
  if ((x & 0x7FFFFFFFu) < (y & 0x7FFFFFFFu)) std::swap(x, y);
  // The smaller operand being zero returns x unchanged, but two zeros give +0 even when both are
  // negative.
  if ((y & 0x7FFFFFFFu) == 0) return (x & 0x7FFFFFFFu) == 0 ? 0 : x;
  // Exact sum as an integer at the smaller operand's scale; a much smaller operand only
  // matters as "something below the last bit", so it stands in as a 1 far below.
  int ex = int((x >> 23) & 0xFF), ey = int((y >> 23) & 0xFF);
  // The hidden leading one is restored, which is right only because denormals and zeros are gone
  // by now. A value is then its 24-bit integer times 2^(exponent field - 150).
  __int128 mx = (x & 0x7FFFFF) | 0x800000, my = (y & 0x7FFFFF) | 0x800000;
  int shift = ex - ey;
  int scale = ey - 150;
  if (shift > 100) {
    shift = 101;
    my = 1;
    scale = ex - 150 - 101;
  }
  // For 1 - 2^-30 the shift is 30 and the sum is 2^53 - 2^23, which is 53 bits long. Its top 24
  // bits are 0xFFFFFF and the biased exponent is 126, giving 0x3F7FFFFF, one step below 1.
  __int128 sum = ((x ^ y) & 0x80000000u) ? (mx << shift) - my : (mx << shift) + my;
  if (sum == 0) return 0;
  int length = 0;
  for (__int128 s = sum; s != 0; s >>= 1) ++length;
  // Keeps the top 24 bits, dropping the rest as truncation toward zero. After heavy cancellation
  // the sum can be shorter than 24 bits, and it is shifted up instead with nothing lost.
  uint32_t significand = length >= 24 ? uint32_t(sum >> (length - 24)) : uint32_t(sum << (24 - length));
  int biased = scale + length - 24 + 23 + 127;
  uint32_t sign = x & 0x80000000u;
  if (biased >= 255) return sign | NATIVE_GPU_MAX_FINITE;
  if (biased <= 0) return sign;
  return sign | (uint32_t(biased) << 23) | (significand & 0x7FFFFF);
}

// A zero or denormal gives an infinity and an infinity gives a zero, both with the operand's sign.
// Results under the smallest normal float become a signed zero, so the largest finite input gives
// zero.
uint32_t reference_unclamped_reciprocal(uint32_t x) {
  x = flush(x);
  uint32_t sign = x & 0x80000000u;
  if (nan_bits(x)) return NATIVE_GPU_NAN;
  if ((x & 0x7FFFFFFFu) == 0) return sign | NATIVE_GPU_INFINITY;
  if (inf_bits(x)) return sign;
  // 2^47 / m is never within 2^-48 of a grid point unless exact, so the double quotient
  // truncates like the exact one.
  double q = 1.0 / fabs((double)native_gpu_float(x));
  // The overflow pattern is not reached here: after the flush the smallest magnitude is 2^-126,
  // whose reciprocal 2^126 is still finite.
  return sign | truncate_positive(q, NATIVE_GPU_INFINITY);
}

// r is right when r^2 |x| <= 1 < (r + ulp)^2 |x|, compared exactly.
void expect_reciprocal_root(uint32_t x, uint32_t r) {
  // The sign of x is dropped, since -4 has the same expected root as 4. x must be finite and
  // non-zero after flushing, which the caller checks; otherwise the hidden bit added below would
  // be wrong.
  uint32_t ax = flush(x) & 0x7FFFFFFFu;
  ASSERT_EQ(r & 0x80000000u, 0u) << std::hex << x;
  uint64_t mx = (ax & 0x7FFFFF) | 0x800000;
  int bx = int((ax >> 23) & 0xFF) - 150;
  // Step 0 tests r itself and step 1 the next pattern up. For x = 4 and r = 0.5 the exponent is 69
  // and the left side is exactly 2^69, so r passes with equality, and one step higher exceeds it.
  for (int step = 0; step < 2; ++step) {
    uint32_t rr = r + uint32_t(step);
    uint64_t mr = (rr & 0x7FFFFF) | 0x800000;
    int br = int((rr >> 23) & 0xFF) - 150;
    int exponent = -(2 * br + bx);  // r^2 x <= 1  <=>  mr^2 mx <= 2^exponent
    // These bounds keep the 128-bit shift below defined. ASSERT leaves only this helper, so the
    // caller has to look at HasFailure to stop its loop.
    ASSERT_GE(exponent, 0);
    ASSERT_LT(exponent, 127);
    unsigned __int128 lhs = (unsigned __int128)mr * mr * mx;
    unsigned __int128 one = (unsigned __int128)1 << exponent;
    if (step == 0) {
      EXPECT_LE(lhs, one) << std::hex << x << " -> " << r;
    } else if ((r & 0x7FFFFF) != 0x7FFFFF) {
      EXPECT_GT(lhs, one) << std::hex << x << " -> " << r;
    }
  }
}

// Operands that reach every branch: signed zeros, denormals, the ends of the range,
// infinities, NaNs, powers of two and values one step off them.
const uint32_t SPECIALS[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x80800000, 0x7F7FFFFF, 0xFF7FFFFF,
    0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001, 0x7F800001, 0x3F800000, 0xBF800000, 0x3F800001,
    0x3F7FFFFF, 0x4B800000, 0x4B800001, 0x3FC00000, 0x40400000, 0x1F800000, 0x5F800000, 0x00FFFFFF,
    0x01000000, 0x7E800000, 0x3F000000, 0xC0800000, 0x33800000, 0x34000000, 0x4F000000, 0x2A5A5A5A,
};

// Uniform patterns rarely have nearby exponents, so three of the four cases force the exponent
// field while keeping random sign and fraction. Values near 1 make sums cancel or carry, values
// near the bottom make products underflow, and values near the top make them overflow. Only the
// first case can yield zeros, denormals, infinities or NaNs.
uint32_t random_operand(SplitMix64 &rng) {
  uint32_t v = uint32_t(rng.next());
  switch (rng.below(4)) {
    case 0: return v;                                        // anywhere
    case 1: return (v & 0x807FFFFF) | (uint32_t(110 + rng.below(36)) << 23);  // near 1
    case 2: return (v & 0x807FFFFF) | (uint32_t(1 + rng.below(8)) << 23);     // near the bottom
    default: return (v & 0x807FFFFF) | (uint32_t(246 + rng.below(9)) << 23);  // near the top
  }
}

// Hand-worked results that do not depend on the reference functions, so a mistake shared by both
// implementations can still show. The jam rows pin the sticky shift: 9 >> 3 is 1 and the lost bit
// is ORed into bit 0, while 1 shifted by 40 still leaves 1.
TEST(NativeGpuArithmetic, FixedCases) {
  struct Case {
    const char *name;
    uint32_t got, want;
  } cases[] = {
      {"mul(-0, 5)", native_gpu_mul(bits(-0.0f), bits(5.0f)), 0},
      {"mul(inf, 0)", native_gpu_mul(NATIVE_GPU_INFINITY, 0), 0},
      {"mul(-inf, -0)", native_gpu_mul(0xFF800000u, 0x80000000u), 0},
      {"1.5 x 1.5", native_gpu_mul(bits(1.5f), bits(1.5f)), bits(2.25f)},
      {"max x 2", native_gpu_mul(NATIVE_GPU_MAX_FINITE, bits(2.0f)), NATIVE_GPU_MAX_FINITE},
      {"-max x 2", native_gpu_mul(0xFF7FFFFFu, bits(2.0f)), 0xFF7FFFFFu},
      {"mul(NaN, 1)", native_gpu_mul(0x7FC12345u, bits(1.0f)), NATIVE_GPU_NAN},
      {"mul(-inf, 2)", native_gpu_mul(0xFF800000u, bits(2.0f)), 0xFF800000u},
      {"add(1, -1)", native_gpu_add(bits(1.0f), bits(-1.0f)), 0},
      {"add(-0, -0)", native_gpu_add(0x80000000u, 0x80000000u), 0},
      {"add(x, denormal)", native_gpu_add(bits(3.0f), 0x00000005u), bits(3.0f)},
      {"add(denormal, -x)", native_gpu_add(0x80000005u, bits(-3.0f)), bits(-3.0f)},
      {"2^24 + 1", native_gpu_add(bits(16777216.0f), bits(1.0f)), bits(16777216.0f)},
      {"inf + -inf", native_gpu_add(0x7F800000u, 0xFF800000u), NATIVE_GPU_NAN},
      {"inf + 1", native_gpu_add(0x7F800000u, bits(1.0f)), 0x7F800000u},
      {"max + max", native_gpu_add(NATIVE_GPU_MAX_FINITE, NATIVE_GPU_MAX_FINITE), NATIVE_GPU_MAX_FINITE},
      {"1 - 2^-30 truncates", native_gpu_add(bits(1.0f), bits(-0x1p-30f)), 0x3F7FFFFFu},
      {"urcp(3)", native_gpu_unclamped_reciprocal(bits(3.0f)), (125u << 23) | (0xAAAAAAu & 0x7FFFFFu)},
      {"urcp(2)", native_gpu_unclamped_reciprocal(bits(2.0f)), bits(0.5f)},
      {"urcp(-0)", native_gpu_unclamped_reciprocal(0x80000000u), 0xFF800000u},
      {"urcp(inf)", native_gpu_unclamped_reciprocal(0x7F800000u), 0},
      {"urcp(max) underflows", native_gpu_unclamped_reciprocal(NATIVE_GPU_MAX_FINITE), 0},
      {"rcp(+0)", native_gpu_reciprocal(0), 0x5F800000u},
      {"rcp(-0)", native_gpu_reciprocal(0x80000000u), 0xDF800000u},
      {"rcp(-max)", native_gpu_reciprocal(0xFF7FFFFFu), 0x9F800000u},
      {"rcp(NaN)", native_gpu_reciprocal(0xFFC00001u), NATIVE_GPU_NAN},
      {"rsqrt(4)", native_gpu_reciprocal_root(bits(4.0f)), bits(0.5f)},
      {"rsqrt(-4)", native_gpu_reciprocal_root(bits(-4.0f)), bits(0.5f)},
      {"rsqrt(0.25)", native_gpu_reciprocal_root(bits(0.25f)), bits(2.0f)},
      {"rsqrt(-0)", native_gpu_reciprocal_root(0x80000000u), 0x7F800000u},
      {"rsqrt(inf)", native_gpu_reciprocal_root(0xFF800000u), 0},
      {"rsqrt(NaN)", native_gpu_reciprocal_root(0x7F800001u), NATIVE_GPU_NAN},
      {"less(-0, +0)", native_gpu_less(0x80000000u, 0), 1},
      {"less(+0, -0)", native_gpu_less(0, 0x80000000u), 0},
      {"less(-2, -1)", native_gpu_less(bits(-2.0f), bits(-1.0f)), 1},
      {"less(denormal, +0)", native_gpu_less(0x00000001u, 0), 0},
      {"max(1, NaN)", native_gpu_max(bits(1.0f), NATIVE_GPU_NAN), NATIVE_GPU_NAN},
      {"max(-0, +0) keeps a", native_gpu_max(0x80000000u, 0), 0x80000000u},
      {"min(-0, +0) takes b", native_gpu_min(0x80000000u, 0), 0},
      {"min(1, 2)", native_gpu_min(bits(1.0f), bits(2.0f)), bits(1.0f)},
      {"max(1, 2)", native_gpu_max(bits(1.0f), bits(2.0f)), bits(2.0f)},
      {"jam(0b1001, 3)", native_gpu_shift_jam(9, 3), 1 | 1},
      {"jam(0b1000, 3)", native_gpu_shift_jam(8, 3), 1},
      {"jam(0b10000, 3)", native_gpu_shift_jam(16, 3), 2},
      {"jam(1, 40)", native_gpu_shift_jam(1, 40), 1},
      {"jam(0, 40)", native_gpu_shift_jam(0, 40), 0},
      {"jam(5, 0)", native_gpu_shift_jam(5, 0), 5},
  };
  // EXPECT rather than ASSERT lets one run list every wrong case.
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.name << std::hex << " got 0x" << c.got;
}

TEST(NativeGpuArithmetic, DotProductsKeepTheirOrder) {
  // (2^24 + 1 + -2^24) + 1: summed left to right the first 1 is lost.
  NativeGpuVec4 a = {{bits(16777216.0f), bits(1.0f), bits(-16777216.0f), bits(1.0f)}};
  NativeGpuVec4 one = {{bits(1.0f), bits(1.0f), bits(1.0f), bits(1.0f)}};
  EXPECT_EQ(native_gpu_dot(a, one), bits(1.0f));
  // 2^24 + 1 needs 25 bits and truncates back to 2^24, so the first three terms cancel to +0.
  // Summing the two large terms first would give 1 instead, which is how a reordered dot product
  // is caught.
  EXPECT_EQ(native_gpu_dot3(a, one), 0u);
  EXPECT_EQ(native_gpu_mad(bits(1.5f), bits(2.0f), bits(-3.0f)), 0u);
}

// Runs the special operands in every ordered pair, then random pairs, then the one-operand
// functions and the ordering test. The fixed seed makes a failure repeatable.
TEST(NativeGpuArithmetic, OperationsMatchTheExactReference) {
  SplitMix64 rng{0x5EED0FA11u};
  auto check_pair = [](uint32_t x, uint32_t y) {
    EXPECT_EQ(native_gpu_mul(x, y), reference_mul(x, y)) << std::hex << "mul " << x << " " << y;
    EXPECT_EQ(native_gpu_add(x, y), reference_add(x, y)) << std::hex << "add " << x << " " << y;
  };
  for (uint32_t x : SPECIALS) {
    for (uint32_t y : SPECIALS) check_pair(x, y);
  }
  // C++ may evaluate the two draws in either order, which can swap x and y but leaves the same
  // pairs.
  for (int i = 0; i < 200000; ++i) check_pair(random_operand(rng), random_operand(rng));
  for (int i = 0; i < 100000 + 32; ++i) {
    // The 32 here and in the loop bound is the length of SPECIALS and must change with it, or
    // entries are skipped or read past the end.
    uint32_t x = i < 32 ? SPECIALS[i] : random_operand(rng);
    ASSERT_EQ(native_gpu_unclamped_reciprocal(x), reference_unclamped_reciprocal(x)) << std::hex << x;
    uint32_t f = flush(x) & 0x7FFFFFFFu;
    // Zero, infinity and NaN have no root that the exact inequality can judge; FixedCases covers
    // them.
    if (f != 0 && !nan_bits(f) && !inf_bits(f)) {
      expect_reciprocal_root(x, native_gpu_reciprocal_root(x));
      if (testing::Test::HasFailure()) return;
    }
    // The order key sorts like the floats do, with -0 below +0 and denormals as zeros.
    uint32_t y = random_operand(rng);
    if (!nan_bits(x) && !nan_bits(y)) {
      float fx = native_gpu_float(flush(x)), fy = native_gpu_float(flush(y));
      // The second clause can hold only for two zeros, because equal non-zero floats have equal
      // signs. NaNs are left out since they have no place in float order.
      bool want = fx < fy || (fx == fy && (flush(x) & 0x80000000u) && !(flush(y) & 0x80000000u));
      ASSERT_EQ(native_gpu_less(x, y), want) << std::hex << x << " " << y;
    }
  }
}

// Exercises both sides of the w limit. 0x1F800000 is 2^-64 and 0x1F7FFFFF is the float just below
// it: the smaller one takes its position from the scaled coordinates with w set to 0, the limit
// itself keeps its w.
TEST(NativeGpuClip, WindowGridDepthAndSmallW) {
  const float extent[4] = {640.0f, 480.0f, 1.0f, 1.0f};
  const float window[3] = {320.03f, 240.0f, 8388607.5f};
  NativeClip c = native_gpu_window_clip(window, 2.0f, extent);
  EXPECT_EQ(c.v[0], 0.0f);  // 320.03 snaps to 320 on the 1/16 grid
  EXPECT_EQ(c.v[1], 0.0f);
  EXPECT_EQ(c.v[3], 2.0f);
  const float wide[4] = {640.0f, 480.0f, 1.0f, 0.75f};
  const float corner[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(native_gpu_window_clip(corner, 1.0f, wide).v[0], -0.75f);
  const float scaled[3] = {64.0f, 48.0f, 16777215.0f};
  NativeClip small = native_gpu_geometry_clip(window, scaled, native_gpu_float(0x1F7FFFFFu), extent);
  EXPECT_EQ(small.v[3], 0.0f);
  // 64 over half the 640 width is 0.2. The window coordinate would have given 0 here, so this
  // shows which input was used.
  EXPECT_EQ(small.v[0], 0.2f);
  EXPECT_EQ(small.v[2], 1.0f);
  NativeClip at_limit = native_gpu_geometry_clip(window, scaled, native_gpu_float(0x1F800000u), extent);
  EXPECT_EQ(native_gpu_bits(at_limit.v[3]), 0x1F800000u);
  NativeClip nan_w = native_gpu_geometry_clip(window, scaled, native_gpu_float(NATIVE_GPU_NAN), extent);
  EXPECT_TRUE(isnan(nan_w.v[3]));  // NaN counts as large: the window path
}

// The first row is drawn, and each later row changes one input to a value that must cull the
// particle: zero, negative, infinite or NaN, or a depth of 2^24.
TEST(NativeGpuClip, ParticleCulling) {
  const float extent[4] = {640.0f, 480.0f, 1.0f, 1.0f};
  const float window[3] = {100.0f, 100.0f, 100.0f};
  const float deep[3] = {100.0f, 100.0f, 16777216.0f};
  const float inf = INFINITY;
  struct Case {
    const float *window;
    float w, denominator, diameter;
    bool drawn;
  } cases[] = {
      {window, 1.0f, 1.0f, 4.0f, true},   {window, 0.0f, 1.0f, 4.0f, false},
      {window, 1.0f, -1.0f, 4.0f, false}, {window, 1.0f, 1.0f, 0.0f, false},
      {window, 1.0f, inf, 4.0f, false},   {window, 1.0f, 1.0f, inf, false},
      {deep, 1.0f, 1.0f, 4.0f, false},    {window, inf, 1.0f, 4.0f, false},
      {window, 1.0f, NAN, 4.0f, false},
  };
  for (const Case &c : cases) {
    // The sentinel proves that the size is written on the culled path too.
    float size = -1.0f;
    NativeClip p = native_gpu_particle_clip(c.window, c.w, c.denominator, c.diameter, extent, &size);
    if (c.drawn) {
      EXPECT_EQ(size, c.diameter);
      EXPECT_EQ(p.v[3], c.w);
    } else {
      EXPECT_EQ(size, 1.0f);
      EXPECT_EQ(p.v[0], 0.0f);
      EXPECT_EQ(p.v[1], 0.0f);
      // A culled particle still needs defined outputs. Vulkan clips depth to 0 through w, so z =
      // -1 with w = 1 is discarded.
      EXPECT_EQ(p.v[2], -1.0f);
      EXPECT_EQ(p.v[3], 1.0f);
    }
  }
}

TEST(NativeGpuFog, ModesAndLimits) {
  // The linear results fit 2 - 0.25 d - 1: distance 2 gives 0.5 and distance 8 gives -1, which the
  // absolute flag turns into 1. The control words are on, mode and absolute.
  const float linear[4] = {2.0f, -0.25f, 0, 0};
  const uint32_t off[4] = {0, 0, 0, 0}, lin[4] = {1, 0, 0, 0}, lin_abs[4] = {1, 0, 1, 0};
  const uint32_t expo_abs[4] = {1, 1, 1, 0}, expo[4] = {1, 1, 0, 0}, squared[4] = {1, 2, 0, 0};
  EXPECT_EQ(native_fog_factor(100.0f, linear, off), 1.0f);
  EXPECT_EQ(native_fog_factor(2.0f, linear, lin), 0.5f);
  EXPECT_EQ(native_fog_factor(8.0f, linear, lin), -1.0f);
  EXPECT_EQ(native_fog_factor(8.0f, linear, lin_abs), 1.0f);
  EXPECT_EQ(native_fog_factor(INFINITY, linear, lin), 1.0f);
  EXPECT_EQ(native_fog_factor(INFINITY, linear, expo), 1.0f);
  EXPECT_EQ(native_fog_factor(INFINITY, linear, expo_abs), 0.0f);
  EXPECT_EQ(native_fog_factor(INFINITY, linear, squared), 0.0f);
  const float huge[4] = {3.0e38f, 1.0e38f, 0, 0};
  // 3e38 + 10 * 1e38 exceeds the float range, and the result stops at the largest finite float.
  EXPECT_EQ(native_fog_factor(10.0f, huge, lin), 3.4028235e38f);
  const float zero_density[4] = {1.5f, 0.0f, 0, 0};
  EXPECT_EQ(native_fog_factor(5.0f, zero_density, expo), 1.0f);  // exp2(0) = 1
}

// 2^x: exact at integers, within two units in the last place elsewhere, and its limits.
TEST(NativeGpuFog, Exp2) {
  // -126 to 127 are the exponents of normal floats, so each result is a power of two with an empty
  // fraction.
  for (int k = -126; k < 128; ++k) EXPECT_EQ(native_gpu_exp2(float(k)), ldexpf(1.0f, k)) << k;
  SplitMix64 rng{5};
  for (int i = 0; i < 200000; ++i) {
    const float x = float(int(rng.below(507)) - 253) * 0.5f + (float(rng.below(1u << 24)) / float(1u << 24) - 0.5f);
    const double want = exp2((double)x);
    const float got = native_gpu_exp2(x);
    // Below 2^-126 the function returns zero, as the -126.01 edge shows, so an error in units of
    // the last place would mean nothing.
    if (want < 1.1754943508222875e-38) continue;
    const double ulp = ldexp(1.0, ilogb(want) - 23);
    ASSERT_LE(fabs((double)got - want), 2 * ulp) << x;
  }
  const struct {
    float x, want;
  } edges[] = {{128.0f, INFINITY}, {127.99f, 3.4e38f}, {INFINITY, INFINITY}, {-126.0f, ldexpf(1.0f, -126)},
               {-126.01f, 0.0f},   {-INFINITY, 0.0f},   {0.0f, 1.0f},           {-0.0f, 1.0f},
               {1e-40f, 1.0f},     {0.5f, 1.41421354f}, {-0.5f, 0.707106769f}};
  for (const auto &e : edges) {
    const float got = native_gpu_exp2(e.x);
    // 3.4e38 is a marker for a range check, not an expected value: 2^127.99 is about 3.38e38 and
    // only has to stay finite and large.
    if (e.want == 3.4e38f) {
      EXPECT_TRUE(isfinite(got) && got > 3.3e38f) << e.x;
    } else {
      EXPECT_EQ(got, e.want) << e.x;
    }
  }
  EXPECT_TRUE(isnan(native_gpu_exp2(NAN)));
}

}  // namespace
