#include "audio/engine/stream/decimal_f32.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

uint32_t bits_of(const std::string& text, int* ok) {
  float f = 0;
  *ok = text_to_f32(text.c_str(), &f);
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

std::string zeros(size_t n) { return std::string(n, '0'); }

}  // namespace

TEST(TextToF32, HardCases) {
  struct Hard {
    std::string text;
    uint32_t bits;
  };
  const std::vector<Hard> cases = {
      // 1 + 2^-24 lies halfway between 1 (even) and 1 + 2^-23: down to even.
      {"1.000000059604644775390625", 0x3F800000},
      // 1 + 3 * 2^-24 lies halfway between mantissas 1 (odd) and 2: up to even.
      {"1.000000178813934326171875", 0x3F800002},
      {"1.0000000596046447753906250000001", 0x3F800001},
      {"1.0000000596046447753906249999999", 0x3F800000},
      // The largest float, (2^24 - 1) * 2^104, and the halfway point above it, 2^128 - 2^103,
      // whose tie goes up (the largest mantissa is odd) to infinity.
      {"340282346638528859811704183484516925440", 0x7F7FFFFF},
      {"3.4028234663852885981170418348451692544e38", 0x7F7FFFFF},
      {"340282356779733661637539395458142568447", 0x7F7FFFFF},
      {"340282356779733661637539395458142568448", 0x7F800000},
      {"-340282356779733661637539395458142568448", 0xFF800000},
      // 2^-149, the smallest subnormal; 2^-150, half of it, ties down to 0; 3 * 2^-150 ties
      // up to the even 2 * 2^-149.
      {"1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125e-45",
       0x00000001},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625e-46",
       0x00000000},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625001e-46",
       0x00000001},
      {"2.101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543182373046875e-45",
       0x00000002},
      // 2^-126 - 2^-150: halfway between the largest subnormal and the smallest normal.
      {"1.1754942807573642917278829910357665133228589927589904276829631184250030649651730385585324256680905818939208984375e-38",
       0x00800000},
      // 127-character mantissas: the first tie padded with zeros, then with a final 1.
      {"1.000000059604644775390625" + zeros(101), 0x3F800000},
      {"1.000000059604644775390625" + zeros(100) + "1", 0x3F800001},
      {"0." + zeros(124) + "1", 0x00000000},  // 1e-125 is far below any float
      {zeros(126) + "1", 0x3F800000},
      // Exponents of +-400, alone and against long mantissas.
      {"1e400", 0x7F800000},
      {"1e-400", 0x00000000},
      {"-1e-400", 0x80000000},
      {"0." + zeros(399) + "1e400", 0x3F800000},
      {"1" + zeros(400) + "e-400", 0x3F800000},
      {"0e400", 0x00000000},
      {"-0", 0x80000000},
      {"+.5", 0x3F000000},
      {"5.", 0x40A00000},
      {"1e3", 0x447A0000},
      {"16777217", 0x4B800000},  // 2^24 + 1 ties down to 2^24
      {"16777219", 0x4B800002},  // 2^24 + 3 ties up
  };
  for (const Hard& h : cases) {
    int ok = 0;
    EXPECT_EQ(bits_of(h.text, &ok), h.bits) << h.text;
    EXPECT_EQ(ok, 1) << h.text;
  }
}

TEST(TextToF32, RefusesWhatIsNotWhollyANumber) {
  for (const char* bad : {"", "+", "-", ".", "e5", "1e", "1e+", "1.5x", " 1", "1 ", "1..2", "0x10", "inf", "nan",
                          "1e5.5", "--1"}) {
    float f = 3.0f;
    EXPECT_EQ(text_to_f32(bad, &f), 0) << bad;
    EXPECT_EQ(f, 3.0f) << bad;
  }
  float f;
  EXPECT_EQ(text_to_f32(nullptr, &f), 0);
  EXPECT_EQ(text_to_f32("1", nullptr), 0);
}

// Only glibc's conversion is known to round correctly; other runtimes differ.
TEST(TextToF32, AgreesWithTheCLibraryOnRandomTexts) {
#ifndef __GLIBC__
  GTEST_SKIP() << "needs glibc's strtof";
#endif
  std::mt19937_64 rng(148);
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    if (rng() & 1) text += (rng() & 1) ? '-' : '+';
    uint32_t int_digits = (uint32_t)(rng() % 12);
    uint32_t frac_digits = (uint32_t)(rng() % 12);
    if (rng() % 16 == 0) frac_digits += (uint32_t)(rng() % 100);
    if (int_digits + frac_digits == 0) int_digits = 1;
    for (uint32_t d = 0; d < int_digits; ++d) text += (char)('0' + rng() % 10);
    if (frac_digits || rng() % 4 == 0) {
      text += '.';
      for (uint32_t d = 0; d < frac_digits; ++d) text += (char)('0' + rng() % 10);
    }
    if (rng() % 3 != 0) {
      text += (rng() & 1) ? 'e' : 'E';
      text += std::to_string((int)(rng() % 100) - 55);
    }
    float mine = 0;
    ASSERT_EQ(text_to_f32(text.c_str(), &mine), 1) << text;
    float libc = strtof(text.c_str(), nullptr);
    uint32_t a, b;
    memcpy(&a, &mine, 4);
    memcpy(&b, &libc, 4);
    ASSERT_EQ(a, b) << text;
  }
}
