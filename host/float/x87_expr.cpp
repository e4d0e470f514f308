// Fixed float expressions, vectors, matrices, trigonometry and shaped curves.
#include "host/float/x87_expr.h"

#include <emmintrin.h>

namespace {

inline double L(float a) { return x87_load_f32(a); }
inline float S(double v) { return x87_store_f32(v); }
// The sign flip of a register value (FCHS): also flips a NaN's sign.
inline double neg(double v) { return x87_from_bits64(x87_bits64(v) ^ X87_F64_SIGN); }

// The steps of a vector or matrix member: the primitives' NaN rules and rounding, with
// inexact raised once when the member returns instead of tested at every step. The NaN test
// comes first, and an infinity has no dropped bits and comes back unchanged from the
// rounding, so the rounding needs no branch; it stays in the vector registers, where the
// result is needed next (see x87_round24_gather for the same rounding on integers). round2
// rounds both lanes of a register.
inline __m128d round2(__m128d r) {
  __m128i b = _mm_castpd_si128(r);
  __m128i lsb = _mm_and_si128(_mm_srli_epi64(b, 29), _mm_set1_epi64x(1));
  b = _mm_add_epi64(_mm_add_epi64(b, _mm_set1_epi64x(0x0FFFFFFF)), lsb);
  return _mm_castsi128_pd(_mm_andnot_si128(_mm_set1_epi64x((long long)X87_F64_DROPPED), b));
}

struct Steps {
  __m128i dropped = _mm_setzero_si128();
  ~Steps() {
    if (_mm_cvtsi128_si64(dropped) != 0) x87_raise_inexact();
  }
  double round(double r) {
    __m128d v = _mm_set_sd(r);
    dropped = _mm_or_si128(dropped, _mm_and_si128(_mm_castpd_si128(v), _mm_set1_epi64x((long long)X87_F64_DROPPED)));
    return _mm_cvtsd_f64(round2(v));
  }
  double rr(double a, double b, double r) { return r != r ? x87_nan_rr(a, b, r) : round(r); }
  double rf(double a, float b, double r) { return r != r ? x87_nan_rf(a, b, r) : round(r); }
  double add(double a, double b) { return rr(a, b, a + b); }
  double sub(double a, double b) { return rr(a, b, a - b); }
  double mul(double a, double b) { return rr(a, b, a * b); }
  double div(double a, double b) { return rr(a, b, a / b); }
  double add_f(double a, float b) { return rf(a, b, a + (double)b); }
  double sub_f(double a, float b) { return rf(a, b, a - (double)b); }
  double mul_f(double a, float b) { return rf(a, b, a * (double)b); }
  double div_f(double a, float b) { return rf(a, b, a / (double)b); }
  double divr_f(double a, float b) { return rf(a, b, (double)b / a); }
  double sqrt(double a) {
    double r;
    __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(a));
    return r != r ? r : round(r);
  }
};

}  // namespace

// ---- fixed float expressions ------------------------------------------------------------------

float x87_expr_add(float a, float b) { return S(x87_add_f32(L(a), b)); }
float x87_expr_sub(float a, float b) { return S(x87_sub_f32(L(a), b)); }
float x87_expr_mul(float a, float b) { return S(x87_mul_f32(L(a), b)); }
float x87_expr_div(float a, float b) { return S(x87_div_f32(L(a), b)); }
float x87_expr_neg(float a) { return S(neg(L(a))); }

float x87_expr_add3(float a, float b, float c) { return S(x87_add_f32(x87_add_f32(L(a), b), c)); }
float x87_expr_sub2(float a, float b, float c) { return S(x87_sub_f32(x87_sub_f32(L(a), b), c)); }
float x87_expr_mul_mul(float a, float b, float c) { return S(x87_mul_f32(x87_mul_f32(L(a), b), c)); }
float x87_expr_mul_add(float a, float b, float c) { return S(x87_add_f32(x87_mul_f32(L(a), b), c)); }
float x87_expr_mul_sub(float a, float b, float c) { return S(x87_sub_f32(x87_mul_f32(L(a), b), c)); }
float x87_expr_mul_div(float a, float b, float c) { return S(x87_div_f32(x87_mul_f32(L(a), b), c)); }
float x87_expr_div_mul(float a, float b, float c) { return S(x87_mul_f32(x87_div_f32(L(a), b), c)); }
float x87_expr_sum_mul(float a, float b, float c) { return S(x87_mul_f32(x87_add_f32(L(a), b), c)); }
float x87_expr_sum_div(float a, float b, float c) { return S(x87_div_f32(x87_add_f32(L(a), b), c)); }
float x87_expr_diff_mul(float a, float b, float c) { return S(x87_mul_f32(x87_sub_f32(L(a), b), c)); }

float x87_expr_sub_product(float a, float b, float c) {
  double p = x87_mul_f32(L(b), c);
  return S(x87_subr_f32(p, a));  // the product is the register operand
}

float x87_expr_sub_mul_div(float a, float b, float c, float d) {
  return S(x87_div_f32(x87_mul_f32(x87_sub_f32(L(a), b), c), d));
}
float x87_expr_mul_div_add(float a, float b, float c, float d) {
  return S(x87_add_f32(x87_div_f32(x87_mul_f32(L(a), b), c), d));
}
float x87_expr_cross_add(float a, float b, float c, float d, float e) {
  return S(x87_add_f32(x87_sub(x87_mul_f32(L(a), b), x87_mul_f32(L(c), d)), e));
}
float x87_expr_ratio(float a, float b, float c) {
  return S(x87_div(x87_sub_f32(L(b), a), x87_sub_f32(L(b), c)));
}
float x87_expr_ratio_to_one(float a, float b) {
  return S(x87_div(x87_sub_f32(L(a), b), x87_sub_f32(1.0, b)));
}
float x87_expr_ratio_mul(float a, float b, float c, float d) {
  return S(x87_mul_f32(x87_div(x87_sub_f32(L(a), b), x87_sub_f32(L(c), b)), d));
}
float x87_expr_one_minus_square(float a) { return S(x87_sub(1.0, x87_mul_f32(L(a), a))); }
float x87_expr_three_square_minus_one(float a) {
  return S(x87_sub_f32(x87_mul_f32(x87_mul_f32(L(a), a), 3.0f), 1.0f));
}
float x87_expr_diff_squares(float a, float b) {
  return S(x87_sub(x87_mul_f32(L(a), a), x87_mul_f32(L(b), b)));
}
float x87_expr_half_step(float a, float b, float c, float d) {
  return S(x87_add_f32(x87_mul_f32(x87_add_f32(x87_mul_f32(L(a), 0.5f), b), c), d));
}
float x87_expr_int_mul3(int32_t n, float b, float c, float d) {
  float f = x87_i32_to_f32(n);
  return S(x87_mul_f32(x87_mul_f32(x87_mul_f32(L(f), b), c), d));
}
float x87_expr_int_scale(int32_t n, float b, int32_t m) {
  float f = x87_i32_to_f32(n);
  float g = x87_i32_to_f32(m);
  return S(x87_div_f32(x87_mul_f32(L(f), b), g));
}
float x87_expr_weighted_blend(float a, int32_t j, float c, int32_t k, float e) {
  float fj = x87_i32_to_f32(j);
  float fk = x87_i32_to_f32(k);
  double left = x87_div_f32(x87_mul_f32(x87_mul_f32(x87_sub_f32(1.0, a), fj), c), fk);
  return S(x87_add(left, x87_mul_f32(L(a), e)));
}
float x87_lerp_i16(int32_t n, uint16_t d, int16_t b, int16_t a) {
  float fn = x87_i32_to_f32(n), fd = x87_i32_to_f32(d);
  float fb = x87_i32_to_f32(b), fa = x87_i32_to_f32(a);
  double t = x87_div_f32(L(fn), fd);
  return S(x87_add_f32(x87_mul(t, x87_sub_f32(L(fb), fa)), fa));
}

// ---- vectors and matrices ----------------------------------------------------------------------

namespace {

// ---- four lanes at once ----------------------------------------------------------------------
//
// The rows of a matrix product (and the products of a dot product) are independent, so their
// steps run side by side in the lanes of one vector: each lane does exactly the operations of
// the one-at-a-time code, in its order, so every bit is the same. A NaN in any lane sends the
// whole member back to the one-at-a-time code for the NaN rules; the double-precision
// operations it repeats leave the same flags again. Compiled for AVX2 where the processor has
// it and for two SSE2 halves elsewhere.

// Always inlined, so the vector arguments never cross a call (whose ABI would differ).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double V4d __attribute__((vector_size(32)));
typedef uint64_t V4u __attribute__((vector_size(32)));

// Rounding in every lane; the dropped bits gather for one raise at the end. Every step of a
// lane feeds its final value, so a NaN anywhere shows in that value and is looked for once.
// The rounding leaves such a NaN a NaN: it comes from float operands or is the default NaN,
// so its 29 low bits are zero.
struct Lanes {
  V4u dropped = {0, 0, 0, 0};
  __attribute__((always_inline)) V4d round(V4d r) {
    V4u b = (V4u)r;
    dropped |= b & (uint64_t)X87_F64_DROPPED;
    b = (b + 0x0FFFFFFFull + ((b >> 29) & 1)) & ~(uint64_t)X87_F64_DROPPED;
    return (V4d)b;
  }
};


// Any lane non-zero.
__attribute__((always_inline)) inline uint64_t any_lane(V4u v) {
  v |= __builtin_shufflevector(v, v, 2, 3, 0, 1);
  v |= __builtin_shufflevector(v, v, 1, 0, 3, 2);
  return v[0];
}

typedef float V4f __attribute__((vector_size(16)));

__attribute__((always_inline)) inline V4f load4(const float* p) {
  V4f v;
  memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((always_inline)) inline V4d widen(V4f v) { return __builtin_convertvector(v, V4d); }
// Lane 0 from a, lanes 1 to 3 from b: row 0 of the matrix product adds in another order.
__attribute__((always_inline)) inline V4d first_from(V4d a, V4d b) { return __builtin_shufflevector(a, b, 0, 5, 6, 7); }

// 0 when a lane met a NaN (nothing written, no flag of its own raised).
__attribute__((always_inline)) inline int mat4_mul_vec4_lanes(float out[4], const float v[4], const float m[16]) {
  V4f r0 = load4(m), r1 = load4(m + 4), r2 = load4(m + 8), r3 = load4(m + 12);
  V4f t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
  V4f t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
  V4d col0 = widen(__builtin_shufflevector(t0, t1, 0, 1, 4, 5)), col1 = widen(__builtin_shufflevector(t0, t1, 2, 3, 6, 7));
  V4d col2 = widen(__builtin_shufflevector(t2, t3, 0, 1, 4, 5)), col3 = widen(__builtin_shufflevector(t2, t3, 2, 3, 6, 7));
  V4d vd = widen(load4(v));
  V4d v0 = __builtin_shufflevector(vd, vd, 0, 0, 0, 0), v1 = __builtin_shufflevector(vd, vd, 1, 1, 1, 1);
  V4d v2 = __builtin_shufflevector(vd, vd, 2, 2, 2, 2), v3 = __builtin_shufflevector(vd, vd, 3, 3, 3, 3);
  Lanes k;
  // Row 0 takes its columns 3, 2, 1, 0; the other rows 3, 0, 2, 1.
  V4d s = k.round(k.round(col3 * v3) + k.round(first_from(col2, col0) * first_from(v2, v0)));
  s = k.round(s + k.round(first_from(col1, col2) * first_from(v1, v2)));
  s = k.round(s + k.round(first_from(col0, col1) * first_from(v0, v1)));
  // All four in the normal float range: the stores are exact, one conversion does them.
  V4d mag = (V4d)((V4u)s & (uint64_t)X87_F64_ABS);
  V4u normal = (V4u)((mag >= 0x1p-126) & (mag < 0x1p128));
  if (any_lane(~normal) == 0) {
    V4f f = __builtin_convertvector(s, V4f);
    memcpy(out, &f, sizeof f);
  } else {
    if (any_lane((V4u)(s != s))) return 0;
    float r[4];
    for (int i = 0; i < 4; i++) r[i] = S(s[i]);
    for (int i = 0; i < 4; i++) out[i] = r[i];
  }
  if (any_lane(k.dropped)) x87_raise_inexact();
  return 1;
}

__attribute__((target("avx2"))) int mat4_mul_vec4_avx2(float out[4], const float v[4], const float m[16]) {
  return mat4_mul_vec4_lanes(out, v, m);
}
int mat4_mul_vec4_sse2(float out[4], const float v[4], const float m[16]) { return mat4_mul_vec4_lanes(out, v, m); }
// Asked of the processor when the program starts, not fixed at build time: the program
// runs on x86-64 processors without AVX2 too.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// The matrix product one step at a time: for NaNs, and results outside the normal float range.
__attribute__((noinline)) int mat4_mul_vec4_steps(float out[4], const float v[4], const float m[16]) {
  Steps k;
  float r[4];
  {
    const float* row = m;
    double s = k.add(k.mul_f(L(row[3]), v[3]), k.mul_f(L(row[2]), v[2]));
    s = k.add(s, k.mul_f(L(row[1]), v[1]));
    s = k.add(s, k.mul_f(L(row[0]), v[0]));
    r[0] = S(s);
  }
  for (int i = 1; i < 4; i++) {
    const float* row = m + 4 * i;
    double s = k.add(k.mul_f(L(row[3]), v[3]), k.mul_f(L(row[0]), v[0]));
    s = k.add(s, k.mul_f(L(row[2]), v[2]));
    s = k.add(s, k.mul_f(L(row[1]), v[1]));
    r[i] = S(s);
  }
  for (int i = 0; i < 4; i++) out[i] = r[i];
  return 1;
}

// One step-by-step dot product: for NaNs, and results outside the normal float range.
__attribute__((noinline)) float vec3_dot_steps(const float p[3], const float q[3]) {
  Steps k;
  double s = k.add(k.mul_f(L(p[2]), q[2]), k.mul_f(L(p[1]), q[1]));
  return S(k.add(s, k.mul_f(L(p[0]), q[0])));
}

__attribute__((noinline)) void raise_inexact_cold(void) { x87_raise_inexact(); }


}  // namespace

// The x and y products side by side in one register, z alone, then the two sums. Every step
// feeds the result, so a NaN anywhere shows there (the rounding leaves a NaN a NaN, see
// Lanes) and sends the whole product to the step-by-step code for the NaN rules; so does a
// result that the store would not convert exactly, which is rare.
float x87_vec3_dot(const float p[3], const float q[3]) {
  __m128d pxy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)p)));
  __m128d qxy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)q)));
  __m128d pz = _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(p + 2));
  __m128d qz = _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(q + 2));
  __m128d xy = _mm_mul_pd(pxy, qxy), z = _mm_mul_sd(pz, qz);
  __m128d rxy = round2(xy);
  __m128d s = _mm_add_sd(round2(z), _mm_unpackhi_pd(rxy, rxy));
  __m128d rs = round2(s);
  __m128d t = _mm_add_sd(rs, rxy);
  __m128d rt = round2(t);
  // The store converts exactly a zero and magnitudes from 2^-126 up to below 2^128 (not NaNs).
  uint64_t mag = (uint64_t)_mm_cvtsi128_si64(_mm_castpd_si128(rt)) & X87_F64_ABS;
  if (__builtin_expect(mag - 0x3810000000000000ull >= 0x47F0000000000000ull - 0x3810000000000000ull, 0) &&
      mag != 0)
    return vec3_dot_steps(p, q);
  if (__builtin_expect((x87_known_flags & X87_FLAG_INEXACT) == 0, 0)) {
    // The upper lanes hold y's product and zeros, so they add only real dropped bits.
    __m128i any = _mm_castpd_si128(_mm_or_pd(_mm_or_pd(xy, z), _mm_or_pd(s, t)));
    any = _mm_and_si128(any, _mm_set1_epi64x((long long)X87_F64_DROPPED));
    any = _mm_or_si128(any, _mm_unpackhi_epi64(any, any));
    if (_mm_cvtsi128_si64(any) != 0) raise_inexact_cold();
  }
  return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), rt));
}

float x87_vec2_distance_add(const float p[2], const float q[2], float c) {
  Steps k;
  float dx = S(k.sub_f(L(p[0]), q[0]));
  float dy = S(k.sub_f(L(p[1]), q[1]));
  float s = S(k.add(k.mul_f(L(dy), dy), k.mul_f(L(dx), dx)));
  float r = S(k.sqrt(L(s)));
  return S(k.add_f(L(r), c));
}

void x87_vec2_lerp_squared(float t, const float p[2], const float q[2], float out[2]) {
  Steps k;
  float w = S(k.mul_f(L(t), t));
  float u = S(k.sub_f(1.0, w));
  for (int i = 0; i < 2; i++)  // i = 0 written before i = 1 is read
    out[i] = S(k.add(k.mul_f(L(u), p[i]), k.mul_f(L(w), q[i])));
}

int x87_mat4_mul_vec4(float out[4], const float v[4], const float m[16]) {
  if (kHaveAvx2 ? mat4_mul_vec4_avx2(out, v, m) : mat4_mul_vec4_sse2(out, v, m)) return 1;
  return mat4_mul_vec4_steps(out, v, m);
}

int x87_mat4_mul_vec4_sse2_lanes(float out[4], const float v[4], const float m[16]) {
  if (mat4_mul_vec4_sse2(out, v, m)) return 1;
  return mat4_mul_vec4_steps(out, v, m);
}

void x87_vec4_mul_mat4(float out[4], const float v[4], const float m[16]) {
  __m128 acc = _mm_mul_ps(_mm_set1_ps(x87_reload_f32(v[0])), _mm_loadu_ps(m));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(x87_reload_f32(v[1])), _mm_loadu_ps(m + 4)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(x87_reload_f32(v[2])), _mm_loadu_ps(m + 8)));
  acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(x87_reload_f32(v[3])), _mm_loadu_ps(m + 12)));
  _mm_storeu_ps(out, acc);
}

void x87_matrix_ortho_off_center(float out[16], float l, float r, float b, float t, float n, float f) {
  Steps k;
  // A NaN difference passes through the division unchanged by the NaN rule.
  double i1 = k.div(1.0, k.sub_f(L(r), l));
  float i2 = S(k.div(1.0, k.sub_f(L(t), b)));
  float i3f = S(k.div(1.0, k.sub_f(L(f), n)));
  float m[16] = {0};
  m[0] = S(k.mul_f(i1, 2.0f));
  m[5] = S(k.mul_f(L(i2), 2.0f));
  m[10] = i3f;
  m[15] = 1.0f;
  m[12] = S(neg(k.mul(k.add_f(L(l), r), i1)));
  m[13] = S(neg(k.mul_f(k.add_f(L(b), t), i2)));
  m[14] = S(neg(k.mul_f(L(i3f), n)));
  for (int i = 0; i < 16; i++) out[i] = m[i];
}

int x87_matrix_perspective_fov(float out[16], float fov, float aspect, float near_z, float far_z) {
  Steps k;  // also raises for the half angle when the angle is out of range
  float h = S(k.mul_f(L(fov), 0.5f));
  float c, s;
  if (!x87_sincos_f32(h, &c, &s)) return 0;
  double y = k.div_f(L(c), s);
  double q = k.divr_f(k.sub_f(L(far_z), near_z), far_z);
  float m[16] = {0};
  m[0] = S(k.div(y, L(aspect)));
  m[5] = S(y);
  m[10] = S(q);
  m[11] = 1.0f;
  m[14] = S(neg(k.mul_f(q, near_z)));
  for (int i = 0; i < 16; i++) out[i] = m[i];
  return 1;
}

// ---- trigonometry ---------------------------------------------------------------------------------

// The thread's control word is 0x37F, so these run at 64-bit precision and the final store
// rounds to nearest. Out of range the register keeps x and C2 is set.
float x87_sin_f32(float x) {
  float r;
  __asm__("flds %1\n\tfsin\n\tfstps %0" : "=m"(r) : "m"(x) : "st");
  return r;
}

float x87_cos_f32(float x) {
  float r;
  __asm__("flds %1\n\tfcos\n\tfstps %0" : "=m"(r) : "m"(x) : "st");
  return r;
}

float x87_tan_f32(float x) {
  float r;
  uint16_t saved;
  const uint16_t extended = 0x37F;
  // FPTAN pushes 1.0 above the tangent; out of range it pushes nothing and leaves x, which
  // is then stored as it is.
  __asm__("fnstcw %[saved]\n\t"
          "fldcw %[cw]\n\t"
          "flds %[x]\n\t"
          "fptan\n\t"
          "fnstsw %%ax\n\t"
          "testw $0x400, %%ax\n\t"
          "jnz 1f\n\t"
          "fstp %%st(0)\n"
          "1:\n\t"
          "fstps %[r]\n\t"
          "fldcw %[saved]"
          : [r] "=m"(r), [saved] "=m"(saved)
          : [x] "m"(x), [cw] "m"(extended)
          : "ax", "st", "st(1)", "cc");
  return r;
}

int x87_sincos_f32(float x, float* cos_out, float* sin_out) {
  float c, s;
  uint16_t sw;
  // Out of range FSINCOS pushes nothing; a copy of x keeps the two pops balanced. The
  // status word lands in AX before the two stores, so AX must not carry their addresses.
  __asm__("flds %[x]\n\t"
          "fsincos\n\t"
          "fnstsw %%ax\n\t"
          "testw $0x400, %%ax\n\t"
          "jz 1f\n\t"
          "fld %%st(0)\n"
          "1:\n\t"
          "fstps %[c]\n\t"
          "fstps %[s]"
          : [c] "=m"(c), [s] "=m"(s), "=&a"(sw)
          : [x] "m"(x)
          : "st", "st(1)", "cc");
  if (sw & 0x400) return 0;
  if (cos_out) *cos_out = c;
  if (sin_out) *sin_out = s;
  return 1;
}

void x87_phase_to_circle(float p, float* sin_out, float* cos_out) {
  int32_t n = x87_low32(x87_floor_f32_to_int(p));
  int32_t h = n >> 1;
  float hf = x87_i32_to_f32(h);
  float t = S(x87_sub(L(p), x87_add(L(hf), L(hf))));
  double x = ((uint32_t)n & 2) == 0 ? x87_mul_f32(x87_sub_f32(2.0, t), t)
                                    : x87_mul_f32(x87_sub_f32(L(t), 2.0f), t);
  float sine = S(x);
  float one_minus = S(x87_sub(1.0, x87_mul_f32(L(sine), sine)));
  float y = S(x87_sqrt(L(one_minus)));
  if (((uint32_t)n + 1) & 2) y = S(neg(L(y)));
  if (sin_out) *sin_out = sine;
  if (cos_out) *cos_out = y;
}

// ---- shaped curves ---------------------------------------------------------------------------------

void x87_linear_ramp_coeffs(float a, float b, float c, float out[2]) {
  double k;
  if (x87_equal_f32(a, b)) {
    k = L(c);
  } else {
    double d = x87_sub_f32(L(b), a);
    k = x87_is_nan64(d) ? d : x87_div(1.0, d);
  }
  out[0] = S(x87_add(x87_mul(L(b), k), 1.0));
  out[1] = S(neg(k));
}

float x87_powi_mul(float x, int32_t n, float s) {
  double base;
  if (n >= 0 && n <= 4) {
    base = 1.0;
    if (n > 0) {
      base = L(x);
      for (int32_t i = 1; i < n; i++) base = x87_mul_f32(base, x);
    }
  } else if (!x87_is_nan32(x) && (x87_bits32(x) & 0x7FFFFFFFu) == 0) {
    base = 0.0;
  } else {
    uint32_t e = (uint32_t)n;
    if (n < 0) {
      x = S(x87_div_f32(1.0, x));
      e = 0u - e;  // as unsigned, so the most negative exponent also ends
    }
    float acc = 1.0f;
    for (;;) {
      if (e & 1) acc = S(x87_mul_f32(L(acc), x));
      x = S(x87_mul_f32(L(x), x));  // runs on the last pass too, for its flags
      if (e <= 1) break;
      e >>= 1;
    }
    base = L(acc);
  }
  return S(x87_mul_f32(base, s));
}

float x87_expr_pow_scale(float a, int32_t n, float b, float c) {
  float v = S(x87_mul_f32(L(a), 100.0f));
  double base = 1.0;
  if (x87_is_nan32(v)) {
    x87_raise_flags(X87_FLAG_INVALID);
  } else if (v < 1.0f) {
    if (n >= 1 && n <= 3) {
      base = L(v);
      for (int32_t i = 1; i < n; i++) base = x87_mul_f32(base, v);
    }
  }
  return S(x87_mul_f32(x87_mul_f32(base, b), c));
}

float x87_expr_range_fade(float a, float b) {
  if (x87_compare_f32(a, 5000.0f) == X87_LESS) return 1.0f;  // NaN: invalid, not less
  int cb = x87_compare_f32(b, 3750.0f);                      // NaN: invalid, greater
  if (cb != X87_GREATER && cb != X87_UNORDERED) return 1.0f;
  double q = x87_div_f32(x87_sub_f32(L(b), 3750.0f), 1250.0f);
  if (x87_is_nan64(q)) return S(q);
  return S(x87_sub(1.0, q));
}
