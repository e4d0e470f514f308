// The console's single-precision vertex arithmetic on IEEE bit patterns, written with
// integer operations only. The emulating vertex modules carry the same functions in GLSL;
// this copy is the reference they are checked against, bit for bit.
//
// All values are 32-bit float patterns. Zeros and denormals in operands become zeros of
// the same sign; the canonical NaN is 0x7FC00000; overflow saturates to the largest finite
// magnitude; products and sums are truncated, never rounded.
#pragma once

#include <stdint.h>

constexpr uint32_t NATIVE_GPU_NAN = 0x7FC00000u;
constexpr uint32_t NATIVE_GPU_MAX_FINITE = 0x7F7FFFFFu;
constexpr uint32_t NATIVE_GPU_INFINITY = 0x7F800000u;

struct NativeGpuVec4 {
  uint32_t v[4];
};

uint32_t native_gpu_bits(float f);
float native_gpu_float(uint32_t bits);

uint32_t native_gpu_input(uint32_t x);
uint32_t native_gpu_mul(uint32_t x, uint32_t y);
uint32_t native_gpu_shift_jam(uint32_t x, uint32_t n);
uint32_t native_gpu_add(uint32_t x, uint32_t y);
uint32_t native_gpu_mad(uint32_t a, uint32_t b, uint32_t c);
uint32_t native_gpu_dot(const NativeGpuVec4 &a, const NativeGpuVec4 &b);
uint32_t native_gpu_dot3(const NativeGpuVec4 &a, const NativeGpuVec4 &b);
uint32_t native_gpu_unclamped_reciprocal(uint32_t x);
uint32_t native_gpu_reciprocal(uint32_t x);
uint32_t native_gpu_reciprocal_root(uint32_t x);
uint32_t native_gpu_max(uint32_t a, uint32_t b);
uint32_t native_gpu_min(uint32_t a, uint32_t b);
uint32_t native_gpu_order_key(uint32_t v);
bool native_gpu_less(uint32_t a, uint32_t b);

// The steps after the emulated transform run in ordinary float arithmetic on the GPU too:
// the mapping of a window position on the 1/16-pixel grid and the 24-bit depth range to a
// clip position, the point culling and the fog curve.
struct NativeClip {
  float v[4];
};

// extent: x, y the logical target size; z the point-size scale; w a horizontal scale for
// clip x, applied when it is not exactly 1.
NativeClip native_gpu_window_clip(const float window[3], float w, const float extent[4]);
// Below |w| of 2^-64 the position is taken from the scaled (undivided) coordinates.
NativeClip native_gpu_geometry_clip(const float window[3], const float scaled[3], float w,
                                    const float extent[4]);
// Culled points land at (0, 0, -1, 1) with size 1.
NativeClip native_gpu_particle_clip(const float window[3], float w, float denominator,
                                    float diameter, const float extent[4], float *point_size);
// 2^x to within two units in the last place, by the same float steps as the shader copy;
// results below the smallest normal float are 0.
float native_gpu_exp2(float x);
// parameters: x bias, y density; control: x on, y mode (0 linear, 1 exponential, 2
// exponential squared), z absolute value.
float native_fog_factor(float distance, const float parameters[4], const uint32_t control[4]);
