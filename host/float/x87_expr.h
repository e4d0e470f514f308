// Fixed float expressions, vectors, matrices, sine and cosine, and shaped curves.
//
// Each member fixes one order of operations and the points where an intermediate becomes a
// float; together with the primitives of x87.h that decides every bit of the result. Read
// an expression left to right: the running value is a register value, a float on the right
// of an operator is a float operand, and where two sub-expressions meet both are register
// values. Members with a float result store once at the end.
//
// Vectors and matrices are consecutive floats: a 3-vector x, y, z; a 4x4 matrix of 16
// floats by rows, m[r][c] at 4r + c. Output pointers must be valid.
#pragma once

#include <stdint.h>
#include <xmmintrin.h>

#include "host/float/x87.h"

// ---- fixed float expressions ----------------------------------------------------------------

float x87_expr_add(float a, float b);
float x87_expr_sub(float a, float b);
float x87_expr_mul(float a, float b);
float x87_expr_div(float a, float b);
float x87_expr_neg(float a);                                  // sign flipped, also of a NaN
float x87_expr_add3(float a, float b, float c);               // (a + b) + c
float x87_expr_sub2(float a, float b, float c);               // (a - b) - c
float x87_expr_mul_mul(float a, float b, float c);            // (a * b) * c
float x87_expr_mul_add(float a, float b, float c);            // (a * b) + c, never fused
float x87_expr_mul_sub(float a, float b, float c);            // (a * b) - c
float x87_expr_mul_div(float a, float b, float c);            // (a * b) / c
float x87_expr_div_mul(float a, float b, float c);            // (a / b) * c
float x87_expr_sum_mul(float a, float b, float c);            // (a + b) * c
float x87_expr_sum_div(float a, float b, float c);            // (a + b) / c
float x87_expr_diff_mul(float a, float b, float c);           // (a - b) * c
float x87_expr_sub_product(float a, float b, float c);        // a - (b * c), product first
float x87_expr_sub_mul_div(float a, float b, float c, float d);   // ((a - b) * c) / d
float x87_expr_mul_div_add(float a, float b, float c, float d);   // ((a * b) / c) + d
float x87_expr_cross_add(float a, float b, float c, float d, float e);  // ((a*b) - (c*d)) + e
float x87_expr_ratio(float a, float b, float c);              // (b - a) / (b - c)
float x87_expr_ratio_to_one(float a, float b);                // (a - b) / (1 - b)
float x87_expr_ratio_mul(float a, float b, float c, float d); // ((a - b) / (c - b)) * d
float x87_expr_one_minus_square(float a);                     // 1 - (a * a)
float x87_expr_three_square_minus_one(float a);               // ((a * a) * 3) - 1
float x87_expr_diff_squares(float a, float b);                // (a * a) - (b * b)
float x87_expr_half_step(float a, float b, float c, float d); // (((a * 0.5) + b) * c) + d
float x87_expr_int_mul3(int32_t n, float b, float c, float d);    // ((f(n) * b) * c) * d
float x87_expr_int_scale(int32_t n, float b, int32_t m);          // (f(n) * b) / f(m)
// ((((1 - a) * f(j)) * c) / f(k)) + (a * e)
float x87_expr_weighted_blend(float a, int32_t j, float c, int32_t k, float e);
// a + (b - a) * n / d, as ((fn / fd) * (fb - fa)) + fa
float x87_lerp_i16(int32_t n, uint16_t d, int16_t b, int16_t a);

// ---- vectors and matrices ------------------------------------------------------------------------

float x87_vec3_dot(const float p[3], const float q[3]);           // z first, then y, then x
float x87_vec2_distance_add(const float p[2], const float q[2], float c);
void x87_vec2_lerp_squared(float t, const float p[2], const float q[2], float out[2]);
int x87_mat4_mul_vec4(float out[4], const float v[4], const float m[16]);  // out may be v
// The same through the lanes that processors without AVX2 run, whatever this one has; for
// tests, which run it beside the processor's choice.
int x87_mat4_mul_vec4_sse2_lanes(float out[4], const float v[4], const float m[16]);
void x87_vec4_mul_mat4(float out[4], const float v[4], const float m[16]);
void x87_matrix_ortho_off_center(float out[16], float l, float r, float b, float t, float n, float f);
// 1, or 0 with the output untouched when the processor reports the angle out of range.
int x87_matrix_perspective_fov(float out[16], float fov, float aspect, float near_z, float far_z);

// Packed single precision directly: each lane rounded to binary32 at once, results below
// 2^-126 flushed to zero by the thread's environment, no flag of their own.
static inline void x87_vec4_add(float out[4], const float a[4], const float b[4]) {
  _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(a), _mm_loadu_ps(b)));
}
static inline void x87_vec4_sub(float out[4], const float a[4], const float b[4]) {
  _mm_storeu_ps(out, _mm_sub_ps(_mm_loadu_ps(a), _mm_loadu_ps(b)));
}
// The length of a 4-vector as the packed unit gives it: the four squares, the sums of
// lanes 0 + 1 and 2 + 3, their total, its root.
static inline float x87_vec4_length_packed(const float v[4]) {
  __m128 a = _mm_loadu_ps(v);
  __m128 squares = _mm_mul_ps(a, a);
  __m128 pairs = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
  __m128 total = _mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs));
  return _mm_cvtss_f32(_mm_sqrt_ss(total));
}

// ---- trigonometry through the processor's x87 instructions -------------------------------------

float x87_sin_f32(float x);  // out of range (2^63 or more): x itself
float x87_cos_f32(float x);
// FPTAN at extended precision (control word 0x37F for the instruction, restored after),
// rounded once to a float; out of range (2^63 or more): x itself.
float x87_tan_f32(float x);
// 1 with both written by one FSINCOS; 0 with both untouched when out of range.
int x87_sincos_f32(float x, float* cos_out, float* sin_out);
// A point on the unit circle from a phase in quarter turns (period 4): a parabolic sine
// and the matching root as cosine.
void x87_phase_to_circle(float p, float* sin_out, float* cos_out);

// ---- shaped curves --------------------------------------------------------------------------------

// k = c when a equals b, else 1 / (b - a); out[0] = b * k + 1, out[1] = -k.
void x87_linear_ramp_coeffs(float a, float b, float c, float out[2]);
float x87_powi_mul(float x, int32_t n, float s);        // x^n * s
float x87_expr_pow_scale(float a, int32_t n, float b, float c);
float x87_expr_range_fade(float a, float b);
