// Double-precision arc cosine, sine, cosine and square root that give the same bits on
// every machine: the C library's differ between the Linux and Windows builds. The
// transcendental ones run on the x87 unit at the thread's 64-bit precision (x87_env.h)
// and are rounded once when stored as a double; the root is the correctly rounded SSE2
// instruction.
#pragma once

// acos(d) as FPATAN of sqrt(1 - d x d) and d, the square and the root in 64-bit precision.
// Beyond -1..1 the root, and so the result, is NaN.
double x87_acos_f64(double d);
// FSIN and FCOS: from 2^63 on the instruction reports the angle out of range and the
// result is the angle itself.
double x87_sin_f64(double a);
double x87_cos_f64(double a);
// -0 gives -0, a negative operand the default NaN.
double x87_sqrt_f64(double a);
