// The single-precision functions the parser folds constant calls with. Where the strict
// float layer has the instruction these are thin wrappers over it; log, ceil (float
// valued) and the angle wrap are local until that layer provides them.
#pragma once

#include <stdint.h>

float fold_atan2(float y, float x);
float fold_atan(float y);
float fold_sin(float a);
float fold_cos(float a);
float fold_log(float x);
float fold_sqrt(float x);
float fold_floor(float x);
float fold_ceil(float x);
float fold_wrap_angle(float a);
// e^x; false with *code set (0 when the exponential gave none) when it failed.
bool fold_exp(float x, float* out, int32_t* code);
// e^(log(a) * b).
bool fold_pow(float a, float b, float* out, int32_t* code);
