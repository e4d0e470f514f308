// The world payloads' little-endian words, read from unaligned bytes, and the short names
// of the strict single-precision operations the world's queries and records are written in
// (each stores its result as a float, so every build gives the same bits). Internal to
// game/world.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/float/x87.h"

namespace world_bytes {

inline uint32_t u32_at(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline float f32_at(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

inline float S(double v) { return x87_store_f32(v); }
inline double L(float v) { return x87_load_f32(v); }
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }
inline float sub(float a, float b) { return S(x87_sub_f32(L(a), b)); }
inline float divf(float a, float b) { return S(x87_div_f32(L(a), b)); }
inline int lt(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline int le(float a, float b) { return x87_compare_f32(a, b) != X87_GREATER && !x87_is_nan32(a) && !x87_is_nan32(b); }
inline float absf(float a) { return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu); }
inline int finite(float f) { return (x87_bits32(f) & 0x7F800000u) != 0x7F800000u; }

}  // namespace world_bytes
