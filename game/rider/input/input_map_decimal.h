// The 80-bit arithmetic of the decimal conversion, for its tests.
#pragma once

#include <stdint.h>

// significand = high * 2^16 + low (bit 79 set when normal); sign in bit 15 of sign_exp,
// 15-bit exponent with bias 16383. Value = significand / 2^79 * 2^(exponent - 16383).
struct Ext80 {
  uint64_t high;
  uint16_t low;
  uint16_t sign_exp;
};

// The syntax of a decimal text: its first 25 significant digits and the decimal exponent
// of the digit after the 24th kept one (value = digits[0..23] * 10^exponent when 25 or
// more were given, else digits[0..count) * 10^exponent).
struct DecimalParts {
  uint8_t digits[25];
  uint32_t count;        // stored digits, at most 25
  uint64_t significant;  // all significant digits
  int32_t exponent;
  bool negative;
};
bool decimal_parse_parts(const char* text, DecimalParts* out);

bool ext80_is_zero(const Ext80& v);
Ext80 ext80_from_integer(unsigned __int128 n);
Ext80 ext80_mul(const Ext80& a, const Ext80& b);
Ext80 ext80_scale_pow10(Ext80 v, int32_t e);
uint32_t ext80_to_f32_bits(const Ext80& v);
