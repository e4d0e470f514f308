// The console's single-precision vertex arithmetic on bit patterns, in 32-bit integer
// operations only (no 64-bit integers on the device). The CPU twin in native_gpu.cpp is
// the reference these are held to, bit for bit.
const uint NATIVE_GPU_NAN = 0x7FC00000u;
const uint NATIVE_GPU_MAX_FINITE = 0x7F7FFFFFu;
const uint NATIVE_GPU_INFINITY = 0x7F800000u;

uint native_gpu_input(uint x) { return ((x >> 23) & 0xFFu) == 0u ? (x & 0x80000000u) : x; }
bool native_gpu_is_nan(uint x) { return (x & 0x7FFFFFFFu) > NATIVE_GPU_INFINITY; }
bool native_gpu_is_inf(uint x) { return (x & 0x7FFFFFFFu) == NATIVE_GPU_INFINITY; }
bool native_gpu_is_zero(uint x) { return (x & 0x7FFFFFFFu) == 0u; }

// The operations below compute their ordinary path unconditionally and pick the special
// cases with selects, lowest precedence first: inlined at every call, early returns and
// loops would give the driver's compiler so many blocks that a large module takes minutes
// to build.
uint native_gpu_pack(uint sign, int exponent, uint significand) {
  uint packed = sign | (uint(clamp(exponent, 0, 255)) << 23) | (significand & 0x7FFFFFu);
  packed = exponent <= 0 ? sign : packed;
  return exponent >= 255 ? (sign | NATIVE_GPU_MAX_FINITE) : packed;
}

uint native_gpu_mul(uint x, uint y) {
  x = native_gpu_input(x);
  y = native_gpu_input(y);
  uint sign = (x ^ y) & 0x80000000u;
  uint hi, lo;
  umulExtended((x & 0x7FFFFFu) | 0x800000u, (y & 0x7FFFFFu) | 0x800000u, hi, lo);
  bool top = (hi & 0x8000u) != 0u;
  int exponent = int((x >> 23) & 0xFFu) + int((y >> 23) & 0xFFu) - 127 + (top ? 1 : 0);
  uint significand = top ? ((hi << 8) | (lo >> 24)) : ((hi << 9) | (lo >> 23));
  uint r = native_gpu_pack(sign, exponent, significand);
  r = (native_gpu_is_inf(x) || native_gpu_is_inf(y)) ? (sign | NATIVE_GPU_INFINITY) : r;
  r = (native_gpu_is_nan(x) || native_gpu_is_nan(y)) ? NATIVE_GPU_NAN : r;
  return (native_gpu_is_zero(x) || native_gpu_is_zero(y)) ? 0u : r;
}

uint native_gpu_shift_jam(uint x, uint n) {
  uint k = min(n, 31u);
  uint jammed = (x >> k) | ((x & ((1u << k) - 1u)) != 0u ? 1u : 0u);
  return n >= 32u ? (x != 0u ? 1u : 0u) : jammed;
}

uint native_gpu_add(uint x, uint y) {
  x = native_gpu_input(x);
  y = native_gpu_input(y);
  bool swap = (y & 0x7FFFFFFFu) > (x & 0x7FFFFFFFu);
  uint a = swap ? y : x;
  uint b = swap ? x : y;
  uint ea = (a >> 23) & 0xFFu;
  uint big = ((a & 0x7FFFFFu) | 0x800000u) << 3;
  uint small = native_gpu_shift_jam(((b & 0x7FFFFFu) | 0x800000u) << 3, ea - ((b >> 23) & 0xFFu));
  bool same = ((a ^ b) & 0x80000000u) == 0u;
  uint total = big + small;
  bool carry = (total & (1u << 27)) != 0u;
  total = carry ? native_gpu_shift_jam(total, 1u) : total;
  uint difference = big - small;
  // Normalised in one shift (findMSB of zero is -1; that case is picked out below).
  int shift = 26 - findMSB(difference);
  difference <<= uint(clamp(shift, 0, 31));
  int exponent = int(ea) + (same ? (carry ? 1 : 0) : -shift);
  uint r = native_gpu_pack(a & 0x80000000u, exponent, (same ? total : difference) >> 3);
  r = (!same && big == small) ? 0u : r;
  r = native_gpu_is_zero(b) ? a : r;
  r = native_gpu_is_zero(x) ? y : r;
  r = (native_gpu_is_zero(x) && native_gpu_is_zero(y)) ? 0u : r;
  r = native_gpu_is_inf(y) ? y : r;
  r = native_gpu_is_inf(x) ? x : r;
  r = (native_gpu_is_inf(x) && native_gpu_is_inf(y)) ? (x == y ? x : NATIVE_GPU_NAN) : r;
  return (native_gpu_is_nan(x) || native_gpu_is_nan(y)) ? NATIVE_GPU_NAN : r;
}

uint native_gpu_mad(uint a, uint b, uint c) { return native_gpu_add(native_gpu_mul(a, b), c); }

uint native_gpu_dot3(uvec4 a, uvec4 b) {
  uint s = native_gpu_add(native_gpu_mul(a.x, b.x), native_gpu_mul(a.y, b.y));
  return native_gpu_add(s, native_gpu_mul(a.z, b.z));
}

uint native_gpu_dot(uvec4 a, uvec4 b) { return native_gpu_add(native_gpu_dot3(a, b), native_gpu_mul(a.w, b.w)); }

uint native_gpu_unclamped_reciprocal(uint x) {
  x = native_gpu_input(x);
  uint sign = x & 0x80000000u;
  if (native_gpu_is_nan(x)) return NATIVE_GPU_NAN;
  if (native_gpu_is_zero(x)) return sign | NATIVE_GPU_INFINITY;
  if (native_gpu_is_inf(x)) return sign;
  uint m = (x & 0x7FFFFFu) | 0x800000u;
  int exponent = 254 - int((x >> 23) & 0xFFu);
  uint quotient = 0x800000u;
  if (m != 0x800000u) {
    exponent -= 1;
    uint remainder = 0x800000u;
    quotient = 0u;
    [[dont_unroll]] for (int bit = 23; bit >= 0; --bit) {
      remainder <<= 1;
      if (remainder >= m) {
        remainder -= m;
        quotient |= 1u << uint(bit);
      }
    }
  }
  if (exponent <= 0) return sign;
  if (exponent >= 255) return sign | NATIVE_GPU_INFINITY;
  return sign | (uint(exponent) << 23) | (quotient & 0x7FFFFFu);
}

uint native_gpu_reciprocal(uint x) {
  uint r = native_gpu_unclamped_reciprocal(x);
  if (native_gpu_is_nan(r)) return r;
  uint magnitude = clamp(r & 0x7FFFFFFFu, 0x1F800000u, 0x5F800000u);
  return (r & 0x80000000u) | magnitude;
}

// r * r * m against 2^(64 + limit_bit) as three 32-bit words.
bool native_gpu_root_fits(uint r, uint m, uint limit_word) {
  uint rh, rl;
  umulExtended(r, r, rh, rl);
  uint h1, l1, h2, l2;
  umulExtended(rl, m, h1, l1);
  umulExtended(rh, m, h2, l2);
  uint carry;
  uint w1 = uaddCarry(h1, l2, carry);
  uint w2 = h2 + carry;
  return w2 < limit_word || (w2 == limit_word && w1 == 0u && l1 == 0u);
}

uint native_gpu_reciprocal_root(uint x) {
  x = native_gpu_input(x) & 0x7FFFFFFFu;
  if (x == 0u) return NATIVE_GPU_INFINITY;
  if (native_gpu_is_nan(x)) return NATIVE_GPU_NAN;
  if (native_gpu_is_inf(x)) return 0u;
  int e = int((x >> 23) & 0xFFu) - 127;
  uint m = (x & 0x7FFFFFu) | 0x800000u;
  int h = e >> 1;  // arithmetic shift: rounds toward minus infinity
  bool even = (e & 1) == 0;
  if (even && m == 0x800000u) return uint(127 - h) << 23;
  uint limit_word = even ? 128u : 64u;  // 2^71 or 2^70
  uint r = 0u;
  [[dont_unroll]] for (int bit = 23; bit >= 0; --bit) {
    uint trial = r | (1u << uint(bit));
    if (native_gpu_root_fits(trial, m, limit_word)) r = trial;
  }
  return (uint(126 - h) << 23) | (r & 0x7FFFFFu);
}

uint native_gpu_max(uint a, uint b) {
  a = native_gpu_input(a);
  b = native_gpu_input(b);
  if (native_gpu_is_nan(a) || native_gpu_is_nan(b)) return NATIVE_GPU_NAN;
  return uintBitsToFloat(a) >= uintBitsToFloat(b) ? a : b;
}

uint native_gpu_min(uint a, uint b) {
  a = native_gpu_input(a);
  b = native_gpu_input(b);
  if (native_gpu_is_nan(a) || native_gpu_is_nan(b)) return NATIVE_GPU_NAN;
  return uintBitsToFloat(a) < uintBitsToFloat(b) ? a : b;
}

uint native_gpu_order_key(uint v) {
  v = native_gpu_input(v);
  return (v & 0x80000000u) != 0u ? ~v : (v ^ 0x80000000u);
}

bool native_gpu_less(uint a, uint b) { return native_gpu_order_key(a) < native_gpu_order_key(b); }

// Float-valued wrappers: the modules keep their values as floats between operations.
float gm(float a, float b) { return uintBitsToFloat(native_gpu_mul(floatBitsToUint(a), floatBitsToUint(b))); }
float ga(float a, float b) { return uintBitsToFloat(native_gpu_add(floatBitsToUint(a), floatBitsToUint(b))); }
float gmad(float a, float b, float c) { return ga(gm(a, b), c); }
float gdot(vec4 a, vec4 b) { return uintBitsToFloat(native_gpu_dot(floatBitsToUint(a), floatBitsToUint(b))); }
float gdot3(vec3 a, vec3 b) {
  return uintBitsToFloat(native_gpu_dot3(uvec4(floatBitsToUint(a), 0u), uvec4(floatBitsToUint(b), 0u)));
}
float grcp(float x) { return uintBitsToFloat(native_gpu_reciprocal(floatBitsToUint(x))); }
float gurcp(float x) { return uintBitsToFloat(native_gpu_unclamped_reciprocal(floatBitsToUint(x))); }
float grsq(float x) { return uintBitsToFloat(native_gpu_reciprocal_root(floatBitsToUint(x))); }
float gmax(float a, float b) { return uintBitsToFloat(native_gpu_max(floatBitsToUint(a), floatBitsToUint(b))); }
float gmin(float a, float b) { return uintBitsToFloat(native_gpu_min(floatBitsToUint(a), floatBitsToUint(b))); }
bool gless(float a, float b) { return native_gpu_less(floatBitsToUint(a), floatBitsToUint(b)); }
vec3 gm3(vec3 a, vec3 b) { return vec3(gm(a.x, b.x), gm(a.y, b.y), gm(a.z, b.z)); }
vec3 ga3(vec3 a, vec3 b) { return vec3(ga(a.x, b.x), ga(a.y, b.y), ga(a.z, b.z)); }
vec4 gm4(vec4 a, vec4 b) { return vec4(gm(a.x, b.x), gm(a.y, b.y), gm(a.z, b.z), gm(a.w, b.w)); }
vec4 ga4(vec4 a, vec4 b) { return vec4(ga(a.x, b.x), ga(a.y, b.y), ga(a.z, b.z), ga(a.w, b.w)); }
vec4 gmad4(vec4 a, vec4 b, vec4 c) { return ga4(gm4(a, b), c); }
vec4 gmad4s(float a, vec4 b, vec4 c) { return gmad4(vec4(a), b, c); }

// Window position to clip position in the GPU's own float arithmetic: the 1/16-pixel grid,
// the 24-bit depth range.
vec4 native_gpu_window_clip(vec3 window, float w, vec4 extent) {
  precise float sx = trunc(window.x * 16.0) / 16.0;
  precise float sy = trunc(window.y * 16.0) / 16.0;
  precise float nx = (2.0 * sx) / extent.x;
  precise float ny = (2.0 * sy) / extent.y;
  precise float nz = (2.0 * window.z) / 16777215.0;
  precise float x = (nx - 1.0) * w;
  if (floatBitsToUint(extent.w) != 0x3F800000u) x = x * extent.w;
  precise float y = (ny - 1.0) * w;
  precise float z = (((nz - 1.0) * w) + w) * 0.5;
  return vec4(x, y, z, w);
}

vec4 native_gpu_geometry_clip(vec3 window, vec3 scaled, float w, vec4 extent) {
  if ((floatBitsToUint(w) & 0x7FFFFFFFu) >= 0x1F800000u) return native_gpu_window_clip(window, w, extent);
  precise float x = (scaled.x * 2.0) / extent.x;
  if (floatBitsToUint(extent.w) != 0x3F800000u) x = x * extent.w;
  precise float y = (scaled.y * 2.0) / extent.y;
  precise float z = scaled.z / 16777215.0;
  return vec4(x, y, z, 0.0);
}

vec4 native_gpu_particle_clip(vec3 window, float w, float denominator, float diameter, vec4 extent,
                              out float point_size) {
  const vec4 culled = vec4(0.0, 0.0, -1.0, 1.0);
  point_size = 1.0;
  if (!(w > 0.0) || !(denominator > 0.0) || !(diameter > 0.0)) return culled;
  if (!(window.z >= 0.0 && window.z <= 16777215.0)) return culled;
  if (isinf(denominator) || isinf(diameter)) return culled;
  vec4 c = native_gpu_window_clip(window, w, extent);
  if (any(isnan(c)) || any(isinf(c))) return culled;
  point_size = diameter;
  return c;
}

// 2^x by the same correctly rounded float steps on every device and in the CPU twin: a
// driver's own exp2 is only approximate and differs between drivers. Results that would
// be denormal are flushed to 0, as devices may do.
float native_gpu_exp2(float x) {
  if (isnan(x)) return x;
  if (x >= 128.0) return uintBitsToFloat(0x7F800000u);
  if (x < -126.0) return 0.0;
  precise float n = roundEven(x);
  precise float f = x - n;
  precise float p = 1.52527336e-05;
  p = p * f + 0.000154035297;
  p = p * f + 0.00133335579;
  p = p * f + 0.00961812865;
  p = p * f + 0.0555041097;
  p = p * f + 0.240226507;
  p = p * f + 0.693147182;
  p = p * f + 1.0;
  int k = int(n);
  int k1 = k >> 1;
  int k2 = k - k1;
  precise float r = (p * uintBitsToFloat(uint(k1 + 127) << 23)) * uintBitsToFloat(uint(k2 + 127) << 23);
  return r < 1.17549435e-38 ? 0.0 : r;
}

float native_fog_factor(float distance, vec4 p, uvec4 control) {
  if (control.x == 0u) return 1.0;
  precise float value;
  if (control.y == 0u) {
    value = (p.x + distance * p.y) - 1.0;
  } else if (control.y == 1u) {
    value = (p.x + native_gpu_exp2(distance * p.y * 16.0)) - 1.5;
  } else {
    value = (p.x + native_gpu_exp2(((-distance * distance) * p.y) * p.y * 32.0)) - 1.5;
  }
  if (control.z != 0u) value = abs(value);
  if (isinf(distance) || isnan(value)) return (control.y >= 2u || (control.y == 1u && control.z != 0u)) ? 0.0 : 1.0;
  return clamp(value, -3.4028235e38, 3.4028235e38);
}
