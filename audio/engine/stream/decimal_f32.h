// Decimal text to the nearest single-precision float, worked out with exact integer
// arithmetic so that every build and runtime gives the same bits.
#pragma once

// The whole text must be the number: optional sign, digits, optional '.' and digits (at
// least one digit in all), optional e/E with an optional sign and digits. The result is
// the float nearest to the exact decimal value, ties to even, subnormals rounded the
// same way, infinity beyond the largest float. 1 on success; 0 (out untouched) otherwise.
int text_to_f32(const char* text, float* out);
