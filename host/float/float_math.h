// The game's scalar maths functions in single precision: arc tangents, sine, cosine,
// logarithm, power, square root, floor, ceiling and the wrap of an angle into one turn.
//
// Game code calls these, never the C library, so every machine gives the same bits. Each
// loads its float operands exactly, computes with the processor's x87 instruction at the
// thread's 64-bit precision (control word 0x37F, see x87_env.h) and rounds once when it
// stores the float result, to nearest. Where the instruction already has a helper, the
// function is that helper. Floor, ceiling and the angle wrap are strict operations of
// x87.h. The arc tangents, sine, cosine and logarithm raise their flags as the
// instructions do, in the x87 status word only.
#pragma once

#include <stdint.h>

#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"

// The angle of (x, y) in radians, -pi..pi (FPATAN): atan2(0, -1) is pi, atan2(0, 0) is 0.
static inline float float_atan2(float y, float x) { return x87_atan2_f32(y, x); }
static inline float float_atan(float y) { return x87_atan2_f32(y, 1.0f); }

// FSIN and FCOS: from 2^63 on the processor reports the angle out of range and the result
// is a itself.
static inline float float_sin(float a) { return x87_sin_f32(a); }
static inline float float_cos(float a) { return x87_cos_f32(a); }

// ln 2 times log2(x) in one step (FYL2X): 0 gives -infinity (divide by zero), a negative
// operand the default NaN (invalid).
float float_log(float x);

// x to the power y: y * log2(x) in one step (FYL2X), then 2 to that power as x87_exp2_ext
// takes it (F2XM1 and FSCALE). The instructions decide the special operands, unlike the C
// library: a zero x gives +0 for y > 0 (underflow) and +infinity for y < 0 (overflow); a
// zero y gives 1 for a positive finite x but NaN for a zero or infinite x, and an infinite
// y NaN for x = 1 (0 times infinity, invalid); a negative x gives NaN (invalid) whatever y
// is.
float float_pow(float x, float y);

// Correctly rounded (double rounding through 64 bits changes nothing for a root); a negative
// operand gives the default NaN, -0 gives -0.
static inline float float_sqrt(float x) { return x87_sqrt_f32(x); }

// floor -0.5 is -1, ceil -0.5 is -0; NaNs and infinities pass through.
static inline float float_floor(float x) { return x87_floor_f32(x); }
static inline float float_ceil(float x) { return x87_ceil_f32(x); }

// a - k * 6.2831855 with k = floor(a * 0.15915494 + 0.5), each product and sum a strict
// operation: about -pi..pi, with pi itself wrapping to about -pi.
float float_wrap_angle(float a);

// acos(x) when want_acos is non-zero, else asin(x): r = sqrt(1 - x * x) as strict
// operations, then atan2(r, x) or atan2(x, r) through FPATAN. Beyond -1..1 the root and
// the result are NaN.
float float_acos_asin(float x, int want_acos);
