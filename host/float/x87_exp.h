// Precise exponentials through the processor's x87 instructions at 64-bit precision, and
// audio levels in hundredths of a decibel (millibels) turned into gains and one-pole
// low-pass coefficients.
//
// Unlike the other strict float members these report problems: 0 success, ZARN_EIO when
// raising a flag failed, ZARN_EINVAL for a missing output, ZARN_ENOTSUP for an operand or
// result out of the supported range. A failure writes no output.
//
// "Extended" is the processor's 80-bit real, which GCC on x86-64 calls long double.
#pragma once

#include <stdint.h>

#include "host/float/x87.h"

// e^x. 1 with *out written and *status 0; 0 when a pointer is missing (nothing written)
// or when raising a flag failed (*status ZARN_EIO).
int x87_exp_f32(float x, float* out, int* status);
int x87_exp_f64(double x, float* out, int* status);
// 2^t as a float; 1 with *status 0, or 0 with *status ZARN_EIO when raising a flag failed.
int x87_exp2_ext(long double t, float* out, int* status);

// 10^x, with the exponent rounded and kept within -125..125.
int x87_pow10_f32(float x, float* out);
// 10^(level / 2000) for a level within -100000..100000.
int x87_millibels_to_gain(int32_t level, float* out);
// Coefficient and gain of y[n] = gain * x[n] + coefficient * y[n-1], whose gain is
// 10^(level / 2000) at 0 Hz and that times 10^(hf_level / 2000) at ref_hz. A
// high-frequency level that admits no such filter (a NaN coefficient) is refused with 129.
int x87_one_pole_from_hf_gain(int32_t level, int32_t hf_level, float ref_hz, float rate_hz,
                              float* coefficient, float* gain);
// The exact product a * b rounded once to 24 significant bits (ties to even), as a binary64.
int x87_ext_mul_to_single(long double a, long double b, double* out);
