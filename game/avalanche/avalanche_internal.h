// The avalanche's strict single-precision shorthands: each operation stores its result as
// a float, so every build gives the same bits. Internal to game/avalanche.
#pragma once

#include <stdint.h>

#include "host/float/x87.h"

inline float avalanche_S(double v) { return x87_store_f32(v); }
inline float avalanche_mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float avalanche_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float avalanche_sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
inline float avalanche_div(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
inline int avalanche_lt(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline int avalanche_finite(float f) { return (x87_bits32(f) & 0x7F800000u) != 0x7F800000u; }

float avalanche_frames_max(void);
