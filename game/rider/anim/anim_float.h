// The strict single-precision steps the animation code is written in: each product, sum
// and difference rounded to a float in the order the caller writes them.
#pragma once

#include "host/float/x87.h"

static inline float anim_mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
static inline float anim_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
static inline float anim_sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
static inline float anim_div(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
