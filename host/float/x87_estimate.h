// Reciprocal and reciprocal-square-root estimates, each refined by one Newton step, and
// the arc tangent of a quotient.
//
// The estimate instructions of the processor give answers that differ between makers, so
// the estimates here are computed in software: the exact result rounded to 12 significant
// bits (relative error at most 2^-12), without raising any flag. A zero gives an infinity
// of its sign, an infinity a zero, a negative operand (square root) or a NaN a NaN, and a
// result below the normal float range a zero of its sign.
//
// The refinements are the Newton steps in strict single precision, every product and
// difference stored as a float in the order written:
//   reciprocal:        e * (2 - x * e)
//   reciprocal root:   (0.5 * e) * (3 - (x * e) * e)
// so 0 refines to NaN (0 * infinity); callers that may see a zero test for it.
#pragma once

#include "host/float/x87.h"

float x87_rcp_estimate_f32(float x);
float x87_rsqrt_estimate_f32(float x);
float x87_rcp_refined_f32(float x);
float x87_rsqrt_refined_f32(float x);

// atan2(y, x) in radians through the processor's FPATAN at 64-bit precision, stored once.
float x87_atan2_f32(float y, float x);
