/*
 * Computes rotations, quaternions, rigid inverses and a box-against-frustum test on small float
 * arrays, with the x87 helpers fixing where each value is rounded, so regrouping a sum can change
 * result bits. The vector and quaternion code mostly rounds after every step, while the graphics
 * builders carry doubles and round once at the store. The 4x4 matrices hold rows one after another
 * and take row vectors, with the translation in elements 12 to 14, so in a product the left factor
 * acts first. The only shared state is the float-flag word that the native inverse reads to decide
 * whether it may run.
 */
#include "game/actors/actor_math.h"

#include <string.h>
#include <emmintrin.h>

#include "game/actors/world_object.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"
#include "host/float/float_math.h"

namespace {

inline float S(double v) { return x87_store_f32(v); }
inline double L(float v) { return x87_load_f32(v); }
// These three round to single after each operation, so a nested call such as add(add(a, b), c)
// rounds twice and its grouping matters.
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }
inline float sub(float a, float b) { return S(x87_sub_f32(L(a), b)); }

// Unrotated axes are common: a zero angle gives what the instruction gives for it (cosine 1,
// the sine the zero itself) without running it.
int sincos_of(float x, float* c, float* s) {
  // The shift drops the sign bit, so 0x00000000 and 0x80000000 both match; the sine then keeps the
  // sign of the zero.
  if ((x87_bits32(x) << 1) == 0) {
    *c = 1.0f;
    *s = x;
    return 1;
  }
  return x87_sincos_f32(x, c, s);
}

}  // namespace

// The product of a turn about x by a, about y by b and about z by c, applied to a row vector in
// that order. Positive angles turn the same way as in mat4_from_axis_angle and opposite to
// mat4_axis_rotation: with a and b zero and c a quarter turn, row 0 is (0, -1, 0).
int euler_matrix(const float t[3], float a, float b, float c, float out[16]) {
  if (!t || !out) return ZARN_EINVAL;
  float ca, sa, cb, sb, cc, sc;
  // All three angles are checked before anything is written, so a refused angle leaves out
  // unchanged.
  if (!sincos_of(a, &ca, &sa) || !sincos_of(b, &cb, &sb) || !sincos_of(c, &cc, &sc)) return ZARN_EDOM;
  float m[16];
  m[0] = mul(cc, cb);
  m[1] = S(-x87_mul_f32_f32(sc, cb));
  m[2] = sb;
  m[3] = 0.0f;
  float ccsb = mul(cc, sb), scsb = mul(sc, sb);
  m[4] = add(mul(ccsb, sa), mul(sc, ca));
  m[5] = sub(mul(cc, ca), mul(scsb, sa));
  m[6] = S(-x87_mul_f32_f32(cb, sa));
  m[7] = 0.0f;
  m[8] = sub(mul(sc, sa), mul(ccsb, ca));
  m[9] = add(mul(cc, sa), mul(scsb, ca));
  m[10] = mul(cb, ca);
  m[11] = 0.0f;
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  m[15] = 1.0f;
  memcpy(out, m, sizeof m);
  return ZARN_OK;
}

float vec3_dot(const float a[4], const float b[4]) {
  return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2]));
}

// The fourth lane is ignored on input and zero on output. The zero test is on the squared length,
// so a tiny vector counts as zero too: components of 1e-30 have squares that underflow to 0.
void vec3_normalise(const float v[4], float out[4]) {
  float n = vec3_dot(v, v);
  if (x87_equal_f32(n, 0.0f)) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  float k = x87_rsqrt_refined_f32(n);
  float r[4] = {mul(v[0], k), mul(v[1], k), mul(v[2], k), 0.0f};
  memcpy(out, r, sizeof r);
}

void vec3_cross(const float a[4], const float b[4], float out[4]) {
  // Built aside so that out may be a or b.
  float r[4] = {sub(mul(a[1], b[2]), mul(a[2], b[1])), sub(mul(a[2], b[0]), mul(a[0], b[2])),
                sub(mul(a[0], b[1]), mul(a[1], b[0])), 0.0f};
  memcpy(out, r, sizeof r);
}

// Takes v as a column, one dot product per row of a packed 3x3 matrix; vec3_mul_rows is the
// opposite convention.
void mat3_mul_vec(const float m[9], const float v[4], float out[4]) {
  float r[4];
  for (int i = 0; i < 3; ++i) r[i] = add(add(mul(m[3 * i], v[0]), mul(m[3 * i + 1], v[1])), mul(m[3 * i + 2], v[2]));
  r[3] = 0.0f;
  memcpy(out, r, sizeof r);
}

// Takes v as a row and uses only the upper 3x3 part, so the translation is not added: this suits
// directions, not points.
void vec3_mul_rows(const float v[4], const float m[16], float out[4]) {
  float r[4];
  for (int k = 0; k < 3; ++k) r[k] = add(add(mul(v[0], m[k]), mul(v[1], m[4 + k])), mul(v[2], m[8 + k]));
  r[3] = 0.0f;
  memcpy(out, r, sizeof r);
}

// Expects a unit quaternion, as nothing here divides by its length. For (0, 0, 0.7071, 0.7071), zz
// and zw are 0.5 and row 0 comes out as about (0, 1, 0), the same turn quat_rotate_vector gives.
void mat4_from_quat(const float q[4], float out[16]) {
  float x = q[0], y = q[1], z = q[2], w = q[3];
  float xx = mul(x, x), yy = mul(y, y), zz = mul(z, z);
  float xy = mul(x, y), xz = mul(x, z), yz = mul(y, z);
  float xw = mul(x, w), yw = mul(y, w), zw = mul(z, w);
  auto two = [](float s) { return mul(2.0f, s); };
  float m[16] = {sub(1.0f, two(add(yy, zz))), two(add(xy, zw)), two(sub(xz, yw)), 0.0f,
                 two(sub(xy, zw)), sub(1.0f, two(add(xx, zz))), two(add(yz, xw)), 0.0f,
                 two(add(xz, yw)), two(sub(yz, xw)), sub(1.0f, two(add(xx, yy))), 0.0f,
                 0.0f, 0.0f, 0.0f, 1.0f};
  memcpy(out, m, sizeof m);
}

// Rows r of a row-vector rotation: r[i][j] is the column form's [j][i].
void quat_from_mat4(const float m[16], float q[4]) {
  float r00 = m[0], r11 = m[5], r22 = m[10];
  float trace = add(add(r00, r11), r22);
  float x, y, z, w;
  // Each branch takes its root from a component that cannot be near zero for a rotation, because s
  // is four times that component and divides the others. A positive trace means w is above 0.5.
  if (x87_compare_f32(trace, 0.0f) == X87_GREATER) {
    float s = mul(x87_sqrt_f32(add(trace, 1.0f)), 2.0f);
    w = mul(0.25f, s);
    x = S(x87_div_f32(L(sub(m[6], m[9])), s));
    y = S(x87_div_f32(L(sub(m[8], m[2])), s));
    z = S(x87_div_f32(L(sub(m[1], m[4])), s));
  } else if (x87_compare_f32(r00, r11) == X87_GREATER && x87_compare_f32(r00, r22) == X87_GREATER) {
    // A half turn about x has diagonal (1, -1, -1) and trace -1, so it lands here: s is 4, x is 1
    // and the rest are 0.
    float s = mul(x87_sqrt_f32(sub(sub(add(1.0f, r00), r11), r22)), 2.0f);
    w = S(x87_div_f32(L(sub(m[6], m[9])), s));
    x = mul(0.25f, s);
    y = S(x87_div_f32(L(add(m[4], m[1])), s));
    z = S(x87_div_f32(L(add(m[8], m[2])), s));
  } else if (x87_compare_f32(r11, r22) == X87_GREATER) {
    // The comparisons are strict, so a tie of r00 and r11 falls through to here: diagonal (0, 0,
    // -1) gives s = 2.828 and y = 0.7071.
    float s = mul(x87_sqrt_f32(sub(sub(add(1.0f, r11), r00), r22)), 2.0f);
    w = S(x87_div_f32(L(sub(m[8], m[2])), s));
    x = S(x87_div_f32(L(add(m[4], m[1])), s));
    y = mul(0.25f, s);
    z = S(x87_div_f32(L(add(m[9], m[6])), s));
  } else {
    // Taken when z is the largest, on ties with r22, and also when a NaN makes the comparisons
    // fail.
    float s = mul(x87_sqrt_f32(sub(sub(add(1.0f, r22), r00), r11)), 2.0f);
    w = S(x87_div_f32(L(sub(m[1], m[4])), s));
    x = S(x87_div_f32(L(add(m[8], m[2])), s));
    y = S(x87_div_f32(L(add(m[9], m[6])), s));
    z = mul(0.25f, s);
  }
  q[0] = x;
  q[1] = y;
  q[2] = z;
  q[3] = w;
}

// Hamilton product, each component summed left to right.
void quat_multiply(const float a[4], const float b[4], float out[4]) {
  // Used with quat_rotate_vector, the product turns by b first and then by a.
  float ax = a[0], ay = a[1], az = a[2], aw = a[3], bx = b[0], by = b[1], bz = b[2], bw = b[3];
  float r[4] = {
      sub(add(add(mul(aw, bx), mul(ax, bw)), mul(ay, bz)), mul(az, by)),
      sub(add(add(mul(aw, by), mul(ay, bw)), mul(az, bx)), mul(ax, bz)),
      sub(add(add(mul(aw, bz), mul(ax, by)), mul(az, bw)), mul(ay, bx)),
      sub(sub(sub(mul(aw, bw), mul(ax, bx)), mul(ay, by)), mul(az, bz)),
  };
  memcpy(out, r, sizeof r);
}

// v + 2w (q x v) + 2 q x (q x v), summed as (2w t + v) + 2u.
void quat_rotate_vector(const float q[4], const float v[4], float out[4]) {
  // The formula holds for a unit q. A quarter turn about z on (1, 0, 0) gives t = (0, 0.7071, 0)
  // and u = (-0.5, 0, 0), which sum to (0, 1, 0).
  float t[4], u[4];
  vec3_cross(q, v, t);
  vec3_cross(q, t, u);
  float w2 = mul(2.0f, q[3]);
  float r[4];
  for (int i = 0; i < 3; ++i) r[i] = add(add(mul(w2, t[i]), v[i]), mul(2.0f, u[i]));
  r[3] = 0.0f;
  memcpy(out, r, sizeof r);
}

int quat_from_axis_angle(const float axis[4], float angle, float out[4]) {
  if (!axis || !out) return ZARN_EINVAL;
  float c, s;
  // The quaternion holds the half angle. The axis is not normalised here, so it must have length 1
  // for a unit result.
  if (!x87_sincos_f32(mul(angle, 0.5f), &c, &s)) return ZARN_EDOM;
  float r[4] = {mul(axis[0], s), mul(axis[1], s), mul(axis[2], s), c};
  memcpy(out, r, sizeof r);
  return ZARN_OK;
}

int quat_to_axis_angle(const float q[4], const float fallback[4], float* angle_out, float axis_out[4]) {
  if (!q || !fallback || !angle_out || !axis_out) return ZARN_EINVAL;
  float w = q[3];
  // q and -q are the same rotation, so a w that is not positive is negated and the axis is turned
  // with it further down, keeping the angle between 0 and pi. For (0, 0, 0.866, -0.5), w becomes
  // 0.5, the angle is 120 degrees and the axis is (0, 0, -1).
  const int positive = x87_compare_f32(w, 0.0f) == X87_GREATER;
  if (positive) {
    // Rounding can leave w slightly beyond 1, which would put a negative number under the root.
    if (x87_compare_f32(w, 1.0f) == X87_GREATER) w = 1.0f;
  } else {
    if (x87_compare_f32(w, -1.0f) == X87_LESS) w = -1.0f;
    w = S(-L(w));
  }
  float h = float_atan2(x87_sqrt_f32(sub(1.0f, mul(w, w))), w);
  float angle = add(h, h);
  *angle_out = angle;
  int small = x87_compare_f32(angle, 0.00001f);
  // Near zero the sine is too small to recover an axis from, so the caller's fallback is used, as
  // it is for a NaN angle. The angle has already been stored. All four lanes are copied, and
  // memmove allows axis_out to be the fallback itself.
  if (small == X87_LESS || small == X87_UNORDERED) {
    memmove(axis_out, fallback, 4 * sizeof(float));
    return ZARN_OK;
  }
  // The negative half angle gives a negative sine, which flips the axis to match the negated w.
  float s = x87_sin_f32(mul(angle, positive ? 0.5f : -0.5f));
  // One Newton step on the estimate: 2r - s r r.
  float e = x87_rcp_estimate_f32(s);
  // With s = 0.5 and an estimate of 1.99, this gives 1.99995.
  float r = sub(mul(2.0f, e), mul(mul(s, e), e));
  float a[4] = {mul(q[0], r), mul(q[1], r), mul(q[2], r), 0.0f};
  memcpy(axis_out, a, sizeof a);
  return ZARN_OK;
}

// Plain lane arithmetic: the dot summed in pairs, the blend and the refined root as the
// vector code computes them.
void quat_nlerp_toward(float q[4], const float target[4], float t) {
  float g[4] = {target[0], target[1], target[2], target[3]};
  float dot = (q[0] * g[0] + q[1] * g[1]) + (q[2] * g[2] + q[3] * g[3]);
  // A negative dot means the target lies on the far side of the sphere; its negative is the same
  // rotation and gives the shorter path.
  if (dot < 0.0f) {
    for (float& c : g) c = -c;
  }
  float r[4];
  // t is not clamped: 0 keeps the direction of q, and 1 reaches the target or its negative.
  for (int i = 0; i < 4; ++i) r[i] = q[i] + (g[i] - q[i]) * t;
  float l = (r[0] * r[0] + r[1] * r[1]) + (r[2] * r[2] + r[3] * r[3]);
  // A zero length has no reciprocal root, so the result is zero rather than a NaN.
  if (l == 0.0f) {
    q[0] = q[1] = q[2] = q[3] = 0.0f;
    return;
  }
  float n = x87_rsqrt_estimate_f32(l);
  // One Newton step towards 1 / sqrt(l): for l = 1 and n = 0.99 it gives 0.99985.
  float k = ((3.0f - l * n * n) * n) * 0.5f;
  for (int i = 0; i < 4; ++i) q[i] = k * r[i];
}

// Needs a unit axis. It turns the same way as mat4_from_quat: a quarter turn about z makes row 0
// (0, 1, 0), where mat4_from_axis_angle gives (0, -1, 0), so the two cannot be swapped without
// negating the angle.
int mat4_axis_rotation(const float u[4], float a, float out[16]) {
  float c, s;
  if (!x87_sincos_f32(a, &c, &s)) return ZARN_EDOM;
  float k = sub(1.0f, c);
  float m[16] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[4 * i + j] = mul(mul(k, u[i]), u[j]);
  // Index 5 * i walks the diagonal: 0, 5, 10.
  for (int i = 0; i < 3; ++i) m[5 * i] = add(m[5 * i], c);
  // Row form: R = c I - s [u]x + (1 - c) u u^T.
  m[1] = add(m[1], mul(s, u[2]));
  m[2] = sub(m[2], mul(s, u[1]));
  m[4] = sub(m[4], mul(s, u[2]));
  m[6] = add(m[6], mul(s, u[0]));
  m[8] = add(m[8], mul(s, u[1]));
  m[9] = sub(m[9], mul(s, u[0]));
  m[15] = 1.0f;
  memcpy(out, m, sizeof m);
  return ZARN_OK;
}


// The inverse is the transposed rotation with the translation turned by it and negated. This holds
// only without scale or shear; the input's last column is not read and is taken as (0, 0, 0, 1).
void mat4_invert_rigid_strict(const float m[16], float out[16]) {
  float r[16] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[4 * i + j] = m[4 * j + i];
  for (int j = 0; j < 3; ++j) {
    float v = add(add(mul(m[12], r[j]), mul(m[13], r[4 + j])), mul(m[14], r[8 + j]));
    // Flipping the sign bit turns a zero sum into -0, which subtracting from 0 would not; the
    // native form flips it the same way so that the bits agree.
    r[12 + j] = x87_from_bits32(x87_bits32(v) ^ 0x80000000u);
  }
  r[15] = 1.0f;
  memcpy(out, r, sizeof r);
}

// Native single precision where it gives the strict bits: the object tests invert every
// part matrix they meet. On a thread that owns the float environment and already holds
// inexact, with the rotation and translation elements zero or of magnitude 2^-40 .. 2^40,
// each product is zero or at least 2^-80 (so a multiple of 2^-103 once rounded), as is
// every sum of them, and all stay far below 2^128: nothing leaves the normal range, the
// strict steps raise nothing more, and the processor's single-precision roundings are
// theirs (a double result of two floats rounded again to 24 bits rounds as the float
// operation does). Only the operands' bits are read before deciding.
int mat4_invert_rigid_native(const float m[16], float out[16]) {
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  if ((x87_known_flags & want) != want) return 0;
  uint32_t bad = 0;
  for (int i = 0; i < 15; ++i) {
    // Skips elements 3, 7 and 11, which neither form uses.
    if ((i & 3) == 3) continue;
    const uint32_t bits = x87_bits32(m[i]) & 0x7FFFFFFFu;
    const uint32_t e = bits >> 23;
    // Biased exponents 87 to 167 pass, and so does either zero. Denormals (exponent 0), infinities
    // and NaNs (255) are refused and go to the strict form.
    bad |= (uint32_t)(bits != 0 && (e < 127 - 40 || e > 127 + 40));
  }
  if (bad) return 0;
  __m128 c0 = _mm_loadu_ps(m), c1 = _mm_loadu_ps(m + 4), c2 = _mm_loadu_ps(m + 8), c3 = _mm_loadu_ps(m + 12);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c0 = (m0, m4, m8, m12): row 0 of the transpose, and so on
  // The arguments run from the highest lane down, so lane 3 is cleared; after the transpose it
  // holds the translation elements.
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  c0 = _mm_and_ps(c0, xyz);
  c1 = _mm_and_ps(c1, xyz);
  c2 = _mm_and_ps(c2, xyz);
  // The strict order: (m12 r0 + m13 r1) + m14 r2, each step rounded, then the sign turned.
  __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[12]), c0), _mm_mul_ps(_mm_set1_ps(m[13]), c1));
  t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(m[14]), c2));
  t = _mm_xor_ps(t, _mm_castsi128_ps(_mm_set_epi32(0, (int)0x80000000u, (int)0x80000000u, (int)0x80000000u)));
  t = _mm_or_ps(_mm_and_ps(t, xyz), _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));
  // The stores come after the last read of m, so out may be m.
  _mm_storeu_ps(out, c0);
  _mm_storeu_ps(out + 4, c1);
  _mm_storeu_ps(out + 8, c2);
  _mm_storeu_ps(out + 12, t);
  return 1;
}

void mat4_invert_rigid(const float m[16], float out[16]) {
  // The native form returns 0 before writing anything, so the strict one still finds m intact when
  // inverting in place.
  if (!mat4_invert_rigid_native(m, out)) mat4_invert_rigid_strict(m, out);
}

// ---- the graphics' matrix builders ---------------------------------------------------------

void mat4_premul(float m[16], const float a[16]) { mat4_mul(m, a, m); }

// Replaces row 3 with v times m, which puts the move before the existing transform; v[3] is
// normally 1. With an identity rotation and row 3 at (10, 0, 0, 1), v = (1, 2, 3, 1) gives (11, 2,
// 3, 1).
void mat4_translate(float m[16], const float v[4]) {
  const float x = x87_reload_f32(v[0]), y = x87_reload_f32(v[1]), z = x87_reload_f32(v[2]),
              w = x87_reload_f32(v[3]);
  float r[4];
  for (int j = 0; j < 4; ++j) {
    double t = x87_add(x87_mul_f32(L(w), m[12 + j]), x87_mul_f32(L(z), m[8 + j]));
    t = x87_add(x87_add(t, x87_mul_f32(L(y), m[4 + j])), x87_mul_f32(L(x), m[j]));
    r[j] = S(t);
  }
  memcpy(m + 12, r, sizeof r);
}

// Returns 1 on success and 0 on failure, unlike the status codes above, where 0 is success. The
// axis must already have length 1.
int mat4_from_axis_angle(float out[16], float x, float y, float z, float angle) {
  float c, s;
  if (!out || !x87_sincos_f32(angle, &c, &s)) return 0;
  x = x87_reload_f32(x);
  y = x87_reload_f32(y);
  z = x87_reload_f32(z);
  const float k = sub(1.0f, c);
  // (k u) v + c and (k u) v -/+ s w, each one expression rounded once at its store.
  auto kuv = [k](float u, float v) { return x87_mul_f32(x87_mul_f32(L(k), u), v); };
  auto sw = [s](float w) { return x87_mul_f32(L(s), w); };
  float m[16] = {};
  m[0] = S(x87_add_f32(kuv(x, x), c));
  m[1] = S(x87_sub(kuv(y, x), sw(z)));
  m[2] = S(x87_add(kuv(z, x), sw(y)));
  m[4] = S(x87_add(kuv(x, y), sw(z)));
  m[5] = S(x87_add_f32(kuv(y, y), c));
  m[6] = S(x87_sub(kuv(z, y), sw(x)));
  m[8] = S(x87_sub(kuv(x, z), sw(y)));
  m[9] = S(x87_add(kuv(y, z), sw(x)));
  m[10] = S(x87_add_f32(kuv(z, z), c));
  m[15] = 1.0f;
  memcpy(out, m, sizeof m);
  return 1;
}

int mat4_rotate_axis(float m[16], const float axis[3], float angle, const float r[4]) {
  float rot[16];
  if (!m || !axis || !r || !mat4_from_axis_angle(rot, axis[0], axis[1], axis[2], angle)) return 0;
  // With m's row 3 as the last row of the turn, r = (0, 0, 0, 1) gives back the old translation,
  // while the first three rows of m are turned after their own rotation.
  memcpy(rot + 12, m + 12, 4 * sizeof(float));
  float left[16];
  memcpy(left, m, 12 * sizeof(float));
  memcpy(left + 12, r, 4 * sizeof(float));
  float out[16];
  for (int i = 0; i < 4; ++i) {
    const float a = x87_reload_f32(left[4 * i]), b = x87_reload_f32(left[4 * i + 1]),
                c = x87_reload_f32(left[4 * i + 2]), d = x87_reload_f32(left[4 * i + 3]);
    for (int j = 0; j < 4; ++j) {
      double t = x87_add(x87_mul_f32(L(a), rot[j]), x87_mul_f32(L(b), rot[4 + j]));
      t = x87_add(x87_add(t, x87_mul_f32(L(c), rot[8 + j])), x87_mul_f32(L(d), rot[12 + j]));
      out[4 * i + j] = S(t);
    }
  }
  memcpy(m, out, sizeof out);
  return 1;
}

// Returns 0 when every corner is inside, 1 when all eight are outside one same plane, and 2
// otherwise. A 2 is not proof of contact: a box near an edge of the frustum can miss it with its
// corners outside different planes.
int box_frustum_classify(const float a[3], const float b[3], const float clip[16]) {
  uint32_t all = 0x3F, any = 0;
  for (int corner = 0; corner < 8; ++corner) {
    // The bits of the corner number choose between a and b per axis: corner 5 is (b[0], a[1],
    // b[2]).
    const float x = x87_reload_f32((corner & 1) ? b[0] : a[0]);
    const float y = x87_reload_f32((corner & 2) ? b[1] : a[1]);
    const float z = x87_reload_f32((corner & 4) ? b[2] : a[2]);
    float v[4];
    for (int j = 0; j < 4; ++j) {
      double t = x87_add(x87_mul_f32(L(x), clip[j]), x87_mul_f32(L(y), clip[4 + j]));
      t = x87_add_f32(x87_add(t, x87_mul_f32(L(z), clip[8 + j])), clip[12 + j]);
      v[j] = S(t);
    }
    const float w = v[3];
    const float minus_w = x87_from_bits32(x87_bits32(w) ^ 0x80000000u);
    uint32_t bits = 0;
    for (int k = 0; k < 3; ++k) {
      int below = x87_compare_f32(v[k], minus_w);
      // A NaN counts as outside. A value equal to -w is inside, while one equal to w is outside by
      // the test below.
      if (below == X87_LESS || below == X87_UNORDERED) {
        bits |= 1u << (2 * k);
      } else if (x87_compare_f32(v[k], w) != X87_LESS) {
        bits |= 2u << (2 * k);
      }
    }
    // A bit survives in all only if every corner is beyond that plane, and appears in any if at
    // least one is.
    all &= bits;
    any |= bits;
  }
  if (all != 0) return 1;
  return any == 0 ? 0 : 2;
}
