// The speaker pan table: for each of 256 pan directions one gain byte per speaker, with
// constant-power crossfades between neighbouring speakers on a circle of 65536 steps.
//
// Sine and cosine come from fixed Taylor series in the strict float helpers, so every build
// gives the same bytes; the instrument gain and pan code uses the same two series.
#pragma once

#include <stdint.h>

enum : uint32_t {
  SPEAKER_PAN_SPEAKERS = 5,
  SPEAKER_PAN_COLUMNS = 256,
  SPEAKER_PAN_TABLE_BYTES = SPEAKER_PAN_SPEAKERS * SPEAKER_PAN_COLUMNS,  // row i at i * 256
};

// Cosine and sine of x (radians) as register values: the series through x^12 and x^13,
// each step rounded as written. Good on about -2 pi..2 pi.
double series_cos_f32(float x);
double series_sin_f32(float x);

// The crossfade angle for a position between a lower speaker angle and an upper one:
// pi/2 at the lower angle, 0 at the upper. Signed, for the closing segment that wraps
// from the last speaker back to speaker 0.
float speaker_pan_fraction(int32_t upper, int32_t position, int32_t lower);

// Bits 8..15 of g * 65535 rounded to the nearest integer (ties to even).
uint8_t speaker_pan_gain_byte(double g);

// Fills all 1280 bytes from the five angles a0..a4 (a0 = 0, strictly increasing, below
// 0xFFFF). 22 for a null table or angle set or a0 not 0; 129 for a1 of 0 or 0xFFFF, or an
// a2..a4 of 0xFFFF or not above the angle before it. The table is untouched on failure.
int speaker_pan_table_build(uint8_t table[SPEAKER_PAN_TABLE_BYTES], const uint16_t angles[SPEAKER_PAN_SPEAKERS]);
