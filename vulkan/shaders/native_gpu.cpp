/*
 * Computes vertex arithmetic on raw float bit patterns and then, in ordinary floats, clip
 * positions, point culling and fog. The arithmetic operations pass their operands through
 * native_gpu_input, and products and sums are packed by pack_saturated, so denormals do not travel
 * along a chain. Dot products are built from native_gpu_mul and native_gpu_add, and since each
 * step truncates, their order is part of the result.
 */
#include "vulkan/shaders/native_gpu.h"

#include <math.h>
#include <string.h>

namespace {

constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t HIDDEN = 0x00800000u;
constexpr uint32_t FRACTION = 0x007FFFFFu;

uint32_t exponent_of(uint32_t x) { return (x >> 23) & 0xFFu; }
bool is_nan(uint32_t x) { return (x & 0x7FFFFFFFu) > NATIVE_GPU_INFINITY; }
bool is_inf(uint32_t x) { return (x & 0x7FFFFFFFu) == NATIVE_GPU_INFINITY; }
bool is_zero(uint32_t x) { return (x & 0x7FFFFFFFu) == 0; }

// Packs a sign, a biased exponent and a significand with its hidden bit; out-of-range
// exponents saturate to the largest finite value or flush to a signed zero.
uint32_t pack_saturated(uint32_t sign, int32_t exponent, uint32_t significand) {
  if (exponent >= 255) return sign | NATIVE_GPU_MAX_FINITE;
  if (exponent <= 0) return sign;
  return sign | (uint32_t(exponent) << 23) | (significand & FRACTION);
}

}  // namespace

uint32_t native_gpu_bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

float native_gpu_float(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t native_gpu_input(uint32_t x) { return exponent_of(x) == 0 ? (x & SIGN) : x; }

uint32_t native_gpu_mul(uint32_t x, uint32_t y) {
  x = native_gpu_input(x);
  y = native_gpu_input(y);
  // Zero is tested before NaN and infinity, so 0 times either is +0, where IEEE gives NaN.
  if (is_zero(x) || is_zero(y)) return 0;
  if (is_nan(x) || is_nan(y)) return NATIVE_GPU_NAN;
  uint32_t sign = (x ^ y) & SIGN;
  if (is_inf(x) || is_inf(y)) return sign | NATIVE_GPU_INFINITY;
  uint64_t product = uint64_t((x & FRACTION) | HIDDEN) * uint64_t((y & FRACTION) | HIDDEN);
  int32_t exponent = int32_t(exponent_of(x)) + int32_t(exponent_of(y)) - 127;
  uint32_t significand;
  // Two 24-bit significands multiply to a value in [2^46, 2^48), so one conditional shift
  // normalises it. For 1.5 * 1.5 bit 47 is set: the significand becomes 0x900000, the exponent
  // 128, and the result 0x40100000, which is 2.25.
  if (product & (uint64_t(1) << 47)) {
    significand = uint32_t(product >> 24);
    exponent += 1;
  } else {
    significand = uint32_t(product >> 23);
  }
  return pack_saturated(sign, exponent, significand);
}

// Keeps a trace of lost bits in bit 0: 9 shifted by 2 gives 2, and the dropped 01 turns it into 3.
// Counts from 32 up are handled apart because C++ leaves such shifts undefined.
uint32_t native_gpu_shift_jam(uint32_t x, uint32_t n) {
  if (n == 0) return x;
  if (n >= 32) return x != 0 ? 1u : 0u;
  return (x >> n) | ((x & ((1u << n) - 1u)) != 0 ? 1u : 0u);
}

uint32_t native_gpu_add(uint32_t x, uint32_t y) {
  x = native_gpu_input(x);
  y = native_gpu_input(y);
  if (is_nan(x) || is_nan(y)) return NATIVE_GPU_NAN;
  if (is_inf(x) && is_inf(y)) return x == y ? x : NATIVE_GPU_NAN;
  if (is_inf(x)) return x;
  if (is_inf(y)) return y;
  if (is_zero(x) && is_zero(y)) return 0;
  if (is_zero(x)) return y;
  if (is_zero(y)) return x;
  // The larger magnitude goes first, so the subtraction below cannot go negative and the result
  // takes the sign of x.
  if ((y & 0x7FFFFFFFu) > (x & 0x7FFFFFFFu)) {
    uint32_t t = x;
    x = y;
    y = t;
  }
  int32_t exponent = int32_t(exponent_of(x));
  uint32_t big = ((x & FRACTION) | HIDDEN) << 3;
  // Three guard bits plus the jammed bit keep a tiny operand visible: 1 - 2^-30 gives 0x3FFFFFF,
  // which normalises and truncates to 0x3F7FFFFF, just below 1.
  uint32_t small = native_gpu_shift_jam(((y & FRACTION) | HIDDEN) << 3, exponent_of(x) - exponent_of(y));
  uint32_t sum;
  if (((x ^ y) & SIGN) == 0) {
    sum = big + small;
    if (sum & (1u << 27)) {
      sum = native_gpu_shift_jam(sum, 1);
      exponent += 1;
    }
  } else {
    sum = big - small;
    // Exact cancellation returns +0 and keeps a zero sum out of the loop, which would otherwise
    // never find bit 26.
    if (sum == 0) return 0;
    while ((sum & (1u << 26)) == 0) {
      sum <<= 1;
      exponent -= 1;
    }
  }
  return pack_saturated(x & SIGN, exponent, sum >> 3);
}

uint32_t native_gpu_mad(uint32_t a, uint32_t b, uint32_t c) {
  return native_gpu_add(native_gpu_mul(a, b), c);
}

uint32_t native_gpu_dot3(const NativeGpuVec4 &a, const NativeGpuVec4 &b) {
  uint32_t s = native_gpu_add(native_gpu_mul(a.v[0], b.v[0]), native_gpu_mul(a.v[1], b.v[1]));
  return native_gpu_add(s, native_gpu_mul(a.v[2], b.v[2]));
}

uint32_t native_gpu_dot(const NativeGpuVec4 &a, const NativeGpuVec4 &b) {
  return native_gpu_add(native_gpu_dot3(a, b), native_gpu_mul(a.v[3], b.v[3]));
}

uint32_t native_gpu_unclamped_reciprocal(uint32_t x) {
  x = native_gpu_input(x);
  uint32_t sign = x & SIGN;
  if (is_nan(x)) return NATIVE_GPU_NAN;
  if (is_zero(x)) return sign | NATIVE_GPU_INFINITY;
  if (is_inf(x)) return sign;
  uint32_t m = (x & FRACTION) | HIDDEN;
  int32_t exponent = 254 - int32_t(exponent_of(x));
  uint32_t quotient;
  // A power of two has an exact reciprocal. Otherwise the significand's quotient lies between 0.5
  // and 1 and the exponent drops by one: 3.0 gives 0xAAAAAA with exponent 125, which packs to
  // 0x3EAAAAAA.
  if (m == HIDDEN) {
    quotient = HIDDEN;
  } else {
    exponent -= 1;
    // Restoring division of 2^47 by m, one quotient bit per step.
    uint32_t remainder = HIDDEN;
    quotient = 0;
    for (int bit = 23; bit >= 0; --bit) {
      remainder <<= 1;
      if (remainder >= m) {
        remainder -= m;
        quotient |= 1u << bit;
      }
    }
  }
  if (exponent <= 0) return sign;
  if (exponent >= 255) return sign | NATIVE_GPU_INFINITY;
  return sign | (uint32_t(exponent) << 23) | (quotient & FRACTION);
}

uint32_t native_gpu_reciprocal(uint32_t x) {
  uint32_t r = native_gpu_unclamped_reciprocal(x);
  if (is_nan(r)) return r;
  uint32_t sign = r & SIGN;
  uint32_t magnitude = r & 0x7FFFFFFFu;
  // The bounds are 2^-64 and 2^64, so 1/0 becomes a signed 2^64 and 1/infinity a signed 2^-64.
  if (magnitude < 0x1F800000u) magnitude = 0x1F800000u;
  if (magnitude > 0x5F800000u) magnitude = 0x5F800000u;
  return sign | magnitude;
}

uint32_t native_gpu_reciprocal_root(uint32_t x) {
  x = native_gpu_input(x) & 0x7FFFFFFFu;
  if (x == 0) return NATIVE_GPU_INFINITY;
  if (is_nan(x)) return NATIVE_GPU_NAN;
  if (is_inf(x)) return 0;
  int32_t e = int32_t(exponent_of(x)) - 127;
  uint32_t m = (x & FRACTION) | HIDDEN;
  // Halves the exponent rounding down: -1 gives -1, where plain division would give 0.
  int32_t h = e >= 0 ? e / 2 : -((1 - e) / 2);
  bool even = (e & 1) == 0;
  if (even && m == HIDDEN) return uint32_t(127 - h) << 23;
  // The loop finds the largest 24-bit r with r * r * m at most 2^71, or 2^70 for an odd exponent;
  // the product can take 72 bits, hence the wide type. For 2.0, r is 0xB504F3 and the result
  // 0x3F3504F3.
  unsigned __int128 limit = (unsigned __int128)1 << (even ? 71 : 70);
  uint32_t r = 0;
  for (int bit = 23; bit >= 0; --bit) {
    uint32_t trial = r | (1u << bit);
    if ((unsigned __int128)trial * trial * m <= limit) r = trial;
  }
  return (uint32_t(126 - h) << 23) | (r & FRACTION);
}

uint32_t native_gpu_max(uint32_t a, uint32_t b) {
  a = native_gpu_input(a);
  b = native_gpu_input(b);
  if (is_nan(a) || is_nan(b)) return NATIVE_GPU_NAN;
  return native_gpu_float(a) >= native_gpu_float(b) ? a : b;
}

uint32_t native_gpu_min(uint32_t a, uint32_t b) {
  a = native_gpu_input(a);
  b = native_gpu_input(b);
  if (is_nan(a) || is_nan(b)) return NATIVE_GPU_NAN;
  return native_gpu_float(a) < native_gpu_float(b) ? a : b;
}

// Maps patterns so that an unsigned compare follows numeric order: -1.0 becomes 0x407FFFFF, -0
// 0x7FFFFFFF, +0 0x80000000 and 1.0 0xBF800000. Unlike in a float compare, -0 sorts below +0.
uint32_t native_gpu_order_key(uint32_t v) {
  v = native_gpu_input(v);
  return (v & SIGN) ? ~v : (v ^ SIGN);
}

bool native_gpu_less(uint32_t a, uint32_t b) { return native_gpu_order_key(a) < native_gpu_order_key(b); }

namespace {

bool scale_is_one(float s) { return native_gpu_bits(s) == native_gpu_bits(1.0f); }

}  // namespace

// Undoes the viewport mapping after truncating x and y to the grid: x 320.03 on a 640-wide target
// becomes 320, nx is 1 and clip x is 0. Depth 0..16777215 becomes 0..w.
NativeClip native_gpu_window_clip(const float window[3], float w, const float extent[4]) {
  float sx = truncf(window[0] * 16.0f) / 16.0f;
  float sy = truncf(window[1] * 16.0f) / 16.0f;
  float nx = (2.0f * sx) / extent[0];
  float ny = (2.0f * sy) / extent[1];
  float nz = (2.0f * window[2]) / 16777215.0f;
  NativeClip c;
  c.v[0] = (nx - 1.0f) * w;
  if (!scale_is_one(extent[3])) c.v[0] = c.v[0] * extent[3];
  c.v[1] = (ny - 1.0f) * w;
  c.v[2] = (((nz - 1.0f) * w) + w) * 0.5f;
  c.v[3] = w;
  return c;
}

NativeClip native_gpu_geometry_clip(const float window[3], const float scaled[3], float w,
                                    const float extent[4]) {
  // A NaN w also takes this path, its pattern being above the bound. Below the bound w is treated
  // as 0, so the recentring terms that are multiplied by w vanish.
  if ((native_gpu_bits(w) & 0x7FFFFFFFu) >= 0x1F800000u) return native_gpu_window_clip(window, w, extent);
  NativeClip c;
  c.v[0] = (scaled[0] * 2.0f) / extent[0];
  if (!scale_is_one(extent[3])) c.v[0] = c.v[0] * extent[3];
  c.v[1] = (scaled[1] * 2.0f) / extent[1];
  c.v[2] = scaled[2] / 16777215.0f;
  c.v[3] = 0.0f;
  return c;
}

NativeClip native_gpu_particle_clip(const float window[3], float w, float denominator,
                                    float diameter, const float extent[4], float *point_size) {
  const NativeClip culled = {{0.0f, 0.0f, -1.0f, 1.0f}};
  *point_size = 1.0f;
  // The negated comparisons also cull NaN, which fails every ordered comparison.
  if (!(w > 0.0f) || !(denominator > 0.0f) || !(diameter > 0.0f)) return culled;
  if (!(window[2] >= 0.0f && window[2] <= 16777215.0f)) return culled;
  if (isinf(denominator) || isinf(diameter)) return culled;
  NativeClip c = native_gpu_window_clip(window, w, extent);
  for (float v : c.v) {
    if (!isfinite(v)) return culled;
  }
  *point_size = diameter;
  return c;
}

float native_gpu_exp2(float x) {
  if (x != x) return x;
  if (x >= 128.0f) return native_gpu_float(0x7F800000u);
  if (x < -126.0f) return 0.0f;
  const float n = nearbyintf(x);
  const float f = x - n;
  float p = 1.52527336e-05f;
  p = p * f + 0.000154035297f;
  p = p * f + 0.00133335579f;
  p = p * f + 0.00961812865f;
  p = p * f + 0.0555041097f;
  p = p * f + 0.240226507f;
  p = p * f + 0.693147182f;
  p = p * f + 1.0f;
  // The scale is applied as two factors because n can be 128, as for 127.6, and 128 + 127 would
  // encode infinity; 64 and 64 stay in range.
  const int32_t k = (int32_t)n;
  const int32_t k1 = k >> 1;
  const int32_t k2 = k - k1;
  const float r = (p * native_gpu_float((uint32_t)(k1 + 127) << 23)) * native_gpu_float((uint32_t)(k2 + 127) << 23);
  return r < 1.17549435e-38f ? 0.0f : r;
}

float native_fog_factor(float distance, const float parameters[4], const uint32_t control[4]) {
  if (control[0] == 0) return 1.0f;
  float value;
  if (control[1] == 0) {
    value = (parameters[0] + distance * parameters[1]) - 1.0f;
  } else if (control[1] == 1) {
    value = (parameters[0] + native_gpu_exp2(distance * parameters[1] * 16.0f)) - 1.5f;
  } else {
    value = (parameters[0] + native_gpu_exp2(((-distance * distance) * parameters[1]) * parameters[1] * 32.0f)) - 1.5f;
  }
  if (control[2] != 0) value = fabsf(value);
  // An infinite distance or a NaN gets a fixed end value: 0 for the squared mode and for
  // exponential with absolute value, otherwise 1.
  if (isinf(distance) || isnan(value)) {
    bool zero = control[1] >= 2 || (control[1] == 1 && control[2] != 0);
    return zero ? 0.0f : 1.0f;
  }
  if (value > 3.4028235e38f) return 3.4028235e38f;
  if (value < -3.4028235e38f) return -3.4028235e38f;
  return value;
}
