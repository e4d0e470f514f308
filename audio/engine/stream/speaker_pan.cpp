/*
 * Fills a table with one gain byte per speaker and pan direction by crossfading between the two
 * speakers that enclose the direction. For each column the build step picks the enclosing pair,
 * speaker_pan_fraction turns the position into an angle from 0 to pi/2, and pan_pair writes the
 * sine to the lower speaker's row and the cosine to the upper one's. The order of the arithmetic
 * steps is part of the result, because each helper call rounds on its own.
 */
#include "audio/engine/stream/speaker_pan.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

// Coefficients by their bits, so no compiler's decimal conversion can move them.
static float bits_f32(uint32_t b) { return x87_from_bits32(b); }

// The series coefficients are magnitudes; the alternating signs come from the choice of x87_add or
// x87_sub in the two series.
enum : uint32_t {
  PAN_K_BITS = 0x38C910A4,        // 9.5875264e-5, 2 pi / 65535
  PAN_HALF_PI_BITS = 0x3FC90FDB,  // 1.5707964
  COS_C4_BITS = 0x3D2AAAAB,       // 0.041666668
  COS_C6_BITS = 0x3AB60B61,       // 0.0013888889
  COS_C8_BITS = 0x37D00D01,       // 2.4801588e-5
  COS_C10_BITS = 0x3493F27E,      // 2.755732e-7
  COS_C12_BITS = 0x310F76C8,      // 2.0876758e-9
  SIN_S3_BITS = 0x3E2AAAAB,       // 0.16666667
  SIN_S5_BITS = 0x3C088885,       // 0.00833333
  SIN_S7_BITS = 0x39500D01,       // 0.0001984127
  SIN_S9_BITS = 0x3638EF1D,       // 2.7557319e-6
  SIN_S11_BITS = 0x32D7322B,      // 2.5052108e-8
  SIN_S13_BITS = 0x2F309211,      // 1.6059e-10
};

double series_cos_f32(float x) {
  double w = x87_load_f32(x);
  double x2 = x87_mul(w, w);
  double x4 = x87_mul(x2, x2);
  double x6 = x87_mul(x4, x2);
  double x8 = x87_mul(x4, x4);
  double e = x87_sub(1.0, x87_mul_f32(x2, 0.5f));
  e = x87_add(e, x87_mul_f32(x4, bits_f32(COS_C4_BITS)));
  e = x87_sub(e, x87_mul_f32(x6, bits_f32(COS_C6_BITS)));
  e = x87_add(e, x87_mul_f32(x8, bits_f32(COS_C8_BITS)));
  double x10 = x87_mul(x8, x2);
  e = x87_sub(e, x87_mul_f32(x10, bits_f32(COS_C10_BITS)));
  double x12 = x87_mul(x6, x6);
  return x87_add(e, x87_mul_f32(x12, bits_f32(COS_C12_BITS)));
}

double series_sin_f32(float x) {
  double w = x87_load_f32(x);
  double x2 = x87_mul(w, w);
  double x3 = x87_mul(x2, w);
  double x5 = x87_mul(x3, x2);
  double x7 = x87_mul(x5, x2);
  double x9 = x87_mul(x7, x2);
  // x11 is narrowed to a float here and x13 is built from the narrowed value, so keeping it as a
  // double could change the last bits of the sum.
  float x11 = x87_store_f32(x87_mul(x9, x2));
  double e = x87_sub(w, x87_mul_f32(x3, bits_f32(SIN_S3_BITS)));
  e = x87_add(e, x87_mul_f32(x5, bits_f32(SIN_S5_BITS)));
  e = x87_sub(e, x87_mul_f32(x7, bits_f32(SIN_S7_BITS)));
  e = x87_add(e, x87_mul_f32(x9, bits_f32(SIN_S9_BITS)));
  e = x87_sub(e, x87_mul_f32_f32(x11, bits_f32(SIN_S11_BITS)));
  double x13 = x87_mul(x87_load_f32(x11), x2);
  return x87_add(e, x87_mul_f32(x13, bits_f32(SIN_S13_BITS)));
}

float speaker_pan_fraction(int32_t upper, int32_t position, int32_t lower) {
  // k cancels in h / m apart from its rounding. With lower 0, upper 16384 and position 8192 the
  // ratio is 0.5, which gives pi/4.
  float k = bits_f32(PAN_K_BITS);
  double d = x87_mul_f32(x87_load_f32(x87_i32_to_f32(upper)), k);
  double h = x87_sub(x87_mul_f32(x87_load_f32(x87_i32_to_f32(position)), k), d);
  double m = x87_sub(x87_mul_f32(x87_load_f32(x87_i32_to_f32(lower)), k), d);
  return x87_store_f32(x87_mul_f32(x87_div(h, m), bits_f32(PAN_HALF_PI_BITS)));
}

uint8_t speaker_pan_gain_byte(double g) {
  // The product is a 24-bit value well inside the float range, so the store is exact.
  float product = x87_store_f32(x87_mul_f32(g, 65535.0f));
  // A gain of 0.7071 gives 46340, and 46340 >> 8 is 181. The product must not round below zero,
  // since -1 would come out as byte 255.
  int64_t n = x87_to_int(x87_round_f32(product));
  return (uint8_t)(((uint64_t)n >> 8) & 0xFF);
}

static void pan_pair(uint8_t* table, uint32_t column, uint32_t row_sin, uint32_t row_cos, float t) {
  table[row_sin * SPEAKER_PAN_COLUMNS + column] = speaker_pan_gain_byte(series_sin_f32(t));
  table[row_cos * SPEAKER_PAN_COLUMNS + column] = speaker_pan_gain_byte(series_cos_f32(t));
}

int speaker_pan_table_build(uint8_t table[SPEAKER_PAN_TABLE_BYTES], const uint16_t angles[SPEAKER_PAN_SPEAKERS]) {
  if (!table || !angles || angles[0] != 0) return ZARN_EINVAL;
  if (angles[1] == 0 || angles[1] == 0xFFFF) return ZARN_ENOTSUP;
  // Strictly rising angles keep the divisor in speaker_pan_fraction from being zero, and a last
  // angle below 0xFFFF does the same for the closing segment.
  for (uint32_t i = 2; i < SPEAKER_PAN_SPEAKERS; ++i) {
    if (angles[i] == 0xFFFF || angles[i] <= angles[i - 1]) return ZARN_ENOTSUP;
  }
  // Speakers outside the crossfading pair get no write of their own, so their zero gain comes from
  // this clear.
  memset(table, 0, SPEAKER_PAN_TABLE_BYTES);
  const int32_t last = angles[SPEAKER_PAN_SPEAKERS - 1];
  for (uint32_t p = 0; p < SPEAKER_PAN_COLUMNS; ++p) {
    int32_t position = (int32_t)(p * 256);
    if (position == 0) {
      pan_pair(table, p, 0, 1, speaker_pan_fraction(angles[1], 0, angles[0]));
      continue;
    }
    if (position >= last) {
      // The closing segment wraps through the full turn, so its values go negative.
      pan_pair(table, p, 0, SPEAKER_PAN_SPEAKERS - 1, speaker_pan_fraction(last - 65535, position - 65535, 0));
      continue;
    }
    // A position on a speaker angle is covered by both neighbouring pairs; the later wins.
    for (uint32_t i = 0; i + 1 < SPEAKER_PAN_SPEAKERS; ++i) {
      int32_t lower = angles[i], upper = angles[i + 1];
      if (lower <= position && position <= upper) pan_pair(table, p, i, i + 1, speaker_pan_fraction(upper, position, lower));
    }
  }
  return ZARN_OK;
}
