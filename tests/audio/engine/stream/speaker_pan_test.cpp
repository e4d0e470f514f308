// The speaker pan table and the series sine and cosine against a model written here from
// the formulas, with the same strict helpers, and the engine's own table pinned by digest.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "audio/engine/stream/speaker_pan.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/float/x87.h"
#include "tests/support/split_mix.h"

namespace {

// Angles are 16-bit positions on the circle and a table column spans 256 of them, so 0x6000 falls
// on column 0x60.
const uint16_t ENGINE_SPEAKERS[5] = {0x0000, 0x2000, 0x6000, 0xA000, 0xE000};
// Steps of 0x3333, a fifth of 0xFFFF.
const uint16_t EVEN_SPEAKERS[5] = {0x0000, 0x3333, 0x6666, 0x9999, 0xCCCC};

// Constants are given as bit patterns so that no decimal conversion can shift their last bit.
float f32(uint32_t bits) { return x87_from_bits32(bits); }

// Powers taken as a table, the sum as one loop of signed terms, in the same order.
double model_cos(float x) {
  // p[n] holds x to the power n. Which powers are multiplied together matters, since another
  // grouping may round differently and the tests compare bits.
  double w = x, p[13];
  p[2] = x87_mul(w, w);
  p[4] = x87_mul(p[2], p[2]);
  p[6] = x87_mul(p[4], p[2]);
  p[8] = x87_mul(p[4], p[4]);
  p[10] = x87_mul(p[8], p[2]);
  p[12] = x87_mul(p[6], p[6]);
  const float c[] = {0.5f, f32(0x3D2AAAAB), f32(0x3AB60B61), f32(0x37D00D01), f32(0x3493F27E), f32(0x310F76C8)};
  double e = 1.0;
  // Term i uses power 2i + 2 and the signs alternate, starting with a subtraction: 1 - x²/2 + ...
  for (int i = 0; i < 6; ++i) {
    double term = x87_mul_f32(p[2 * i + 2], c[i]);
    e = i % 2 == 0 ? x87_sub(e, term) : x87_add(e, term);
  }
  return e;
}

double model_sin(float x) {
  double w = x, p[14];
  double x2 = x87_mul(w, w);
  p[3] = x87_mul(x2, w);
  // Each odd power comes from the one before it times x², not from products of larger powers as in
  // the cosine.
  for (int n = 5; n <= 11; n += 2) p[n] = x87_mul(p[n - 2], x2);
  p[11] = (double)(float)p[11];  // stored as a float; exact for these magnitudes
  p[13] = x87_mul(p[11], x2);
  const float s[] = {f32(0x3E2AAAAB), f32(0x3C088885), f32(0x39500D01), f32(0x3638EF1D), f32(0x32D7322B), f32(0x2F309211)};
  double e = w;
  // Starts from x itself; term i uses power 2i + 3, and the first one is subtracted.
  for (int i = 0; i < 6; ++i) {
    double term = x87_mul_f32(p[2 * i + 3], s[i]);
    e = i % 2 == 0 ? x87_sub(e, term) : x87_add(e, term);
  }
  return e;
}

// Gives the share (p - u) / (l - u) of a quarter turn: the full quarter at l and 0 at u. For u =
// 0x6000, p = 0x4000, l = 0x2000 the share is 0.5, about 0.785. u and l must differ, or the
// divisor is zero.
float model_t(int32_t u, int32_t p, int32_t l) {
  const float k = f32(0x38C910A4);
  double d = x87_mul_f32((double)(float)u, k);
  double h = x87_sub(x87_mul_f32((double)(float)p, k), d);
  double m = x87_sub(x87_mul_f32((double)(float)l, k), d);
  return (float)x87_mul_f32(x87_div(h, m), f32(0x3FC90FDB));
}

// Scales to 16 bits, rounds, then keeps the high byte: 0.70710677 gives 46340, and 46340 >> 8 is
// 181.
uint8_t model_gain(double g) {
  double v = x87_mul_f32(g, 65535.0f);
  long n = lrint(v);  // ties to even under the default rounding mode
  return (uint8_t)((unsigned long)n >> 8);
}

// Walks the speaker pairs per column as the rule reads, the closing segment included.
void model_table(const uint16_t a[5], uint8_t out[5][256]) {
  // A column writes only the rows of the speakers beside it, so the others rely on this zero.
  memset(out, 0, 5 * 256);
  for (int col = 0; col < 256; ++col) {
    int32_t pos = col * 256;
    // The sine goes to lo and the cosine to hi, so a quarter turn means lo at full gain and 0
    // means hi at full gain.
    auto put = [&](int lo, int hi, float t) {
      out[lo][col] = model_gain(model_sin(t));
      out[hi][col] = model_gain(model_cos(t));
    };
    if (pos == 0) {
      put(0, 1, model_t(a[1], 0, 0));
    } else if (pos >= a[4]) {
      // Both positions are moved down by 65535 so that speaker 0 lies ahead at 0. For the engine's
      // angles column 0xF0 gives -4095 between -8191 and 0, a share of 4096 / 8191.
      put(0, 4, model_t((int32_t)a[4] - 65535, pos - 65535, 0));
    } else {
      for (int i = 0; i < 4; ++i) {
        // A position exactly on an inner speaker matches two segments. Both give that speaker full
        // gain and its neighbours none, so the second write changes nothing for it.
        if (a[i] <= pos && pos <= a[i + 1]) put(i, i + 1, model_t(a[i + 1], pos, a[i]));
      }
    }
  }
}

std::string hex(const uint8_t* b, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// Comparing bits also catches a zero of the wrong sign, which == would accept.
uint64_t bits(double v) { return x87_bits64(v); }

TEST(SpeakerPan, SeriesMatchTheModelBitForBit) {
  const float special[] = {0.0f, 0.78539819f, 1.5707964f, 3.1415927f, 6.2831855f, -1.5707964f, -6.2831855f};
  for (float x : special) {
    EXPECT_EQ(bits(series_sin_f32(x)), bits(model_sin(x))) << x;
    EXPECT_EQ(bits(series_cos_f32(x)), bits(model_cos(x))) << x;
  }
  SplitMix64 rng{139};
  for (int i = 0; i < 1000; ++i) {
    // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, spread here
    // over -2 pi to 2 pi. The fixed seed repeats the same inputs on each run.
    float x = (float)((double)(rng.next() >> 11) / 9007199254740992.0 * 4.0 * M_PI - 2.0 * M_PI);
    ASSERT_EQ(bits(series_sin_f32(x)), bits(model_sin(x))) << x;
    ASSERT_EQ(bits(series_cos_f32(x)), bits(model_cos(x))) << x;
  }
}

// Accuracy is asked for only from 0 to pi/2, the range of the pan fractions; the series stop after
// a few powers and drift further out.
TEST(SpeakerPan, SeriesAreSineAndCosineOnAQuarterTurn) {
  EXPECT_EQ(series_cos_f32(0.0f), 1.0);
  EXPECT_EQ(series_sin_f32(0.0f), 0.0);
  for (int i = 0; i <= 64; ++i) {
    float x = (float)(i * M_PI / 128.0);
    EXPECT_NEAR(series_sin_f32(x), sin((double)x), 1e-6) << x;
    EXPECT_NEAR(series_cos_f32(x), cos((double)x), 1e-6) << x;
  }
}

TEST(SpeakerPan, FractionRunsFromAQuarterTurnToZero) {
  EXPECT_EQ(x87_bits32(speaker_pan_fraction(0x2000, 0x0000, 0x0000)), 0x3FC90FDBu);
  EXPECT_EQ(speaker_pan_fraction(0x6000, 0x6000, 0x2000), 0.0f);
  EXPECT_NEAR(speaker_pan_fraction(0x6000, 0x4000, 0x2000), 0.785398f, 1e-6);
  // The closing segment in signed values: from speaker 4 (t = 0) round to speaker 0 (pi/2).
  EXPECT_EQ(speaker_pan_fraction(0xE000 - 65535, 0xE000 - 65535, 0), 0.0f);
  // The wide tolerance is needed because -4095 is not quite halfway between -8191 and 0: the
  // result is about 0.78549.
  EXPECT_NEAR(speaker_pan_fraction(0xE000 - 65535, 0xF000 - 65535, 0), 0.785, 0.001);
}

TEST(SpeakerPan, GainByteRoundsToNearestAndTakesBitsEightToFifteen) {
  struct Case {
    double g;
    uint8_t byte;
  } cases[] = {
      {1.0, 255}, {0.0, 0}, {0.70710677, 181}, {0.5, 128}, {256.0 / 65535.0, 1},  // 32767.5 to 32768
      {255.5 / 65535.0, 1},  // 255.5 rounds up to 256
      {255.4 / 65535.0, 0}, {-0.0000001, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(speaker_pan_gain_byte(c.g), c.byte) << c.g;
}

// The first angle must be 0, the rest must rise strictly and the last must stay below 0xFFFF. Two
// equal neighbours, or a last angle of 0xFFFF, would make a segment of zero width and a division
// by zero.
TEST(SpeakerPan, BuildCasesOfTheAngleRules) {
  struct Case {
    uint16_t a[5];
    int status;
  } cases[] = {
      {{0, 0x3333, 0x6666, 0x9999, 0xCCCC}, ZARN_OK},
      {{1, 0x3333, 0x6666, 0x9999, 0xCCCC}, ZARN_EINVAL},
      {{0, 0x3333, 0x3333, 0x9999, 0xCCCC}, ZARN_ENOTSUP},
      {{0, 0, 0x6666, 0x9999, 0xCCCC}, ZARN_ENOTSUP},
      {{0, 0xFFFF, 0x6666, 0x9999, 0xCCCC}, ZARN_ENOTSUP},
      {{0, 0x3333, 0x6666, 0x6665, 0xCCCC}, ZARN_ENOTSUP},
      {{0, 0x3333, 0x6666, 0x9999, 0xFFFF}, ZARN_ENOTSUP},
      {{0, 0x3333, 0x6666, 0x9999, 0xFFFE}, ZARN_OK},
  };
  for (const Case& c : cases) {
    uint8_t table[SPEAKER_PAN_TABLE_BYTES];
    // The fill shows that a refused build has written nothing.
    memset(table, 0xA5, sizeof table);
    ASSERT_EQ(speaker_pan_table_build(table, c.a), c.status) << c.a[0] << " " << c.a[1] << " " << c.a[2];
    if (c.status != ZARN_OK) {
      for (uint8_t b : table) ASSERT_EQ(b, 0xA5);  // untouched
    }
  }
  uint8_t table[SPEAKER_PAN_TABLE_BYTES];
  EXPECT_EQ(speaker_pan_table_build(nullptr, EVEN_SPEAKERS), ZARN_EINVAL);
  EXPECT_EQ(speaker_pan_table_build(table, nullptr), ZARN_EINVAL);

  ASSERT_EQ(speaker_pan_table_build(table, EVEN_SPEAKERS), ZARN_OK);
  // Column 0 lies on speaker 0, which takes the whole gain.
  EXPECT_EQ(table[0 * 256 + 0], 255);
  EXPECT_EQ(table[1 * 256 + 0], 0);
  for (int row = 2; row < 5; ++row) EXPECT_EQ(table[row * 256 + 0], 0) << row;
}

TEST(SpeakerPan, EngineSpeakersMatchTheModelAndThePinnedDigest) {
  uint8_t table[SPEAKER_PAN_TABLE_BYTES];
  memset(table, 0xA5, sizeof table);
  ASSERT_EQ(speaker_pan_table_build(table, ENGINE_SPEAKERS), ZARN_OK);
  uint8_t model[5][256];
  // The model uses the same float helpers as the table, so a change in those could move both
  // alike; the digest at the end would still notice it.
  model_table(ENGINE_SPEAKERS, model);
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 256; ++col) ASSERT_EQ(table[row * 256 + col], model[row][col]) << row << " " << col;
  }
  // Halfway between speakers 1 and 2 (0x4000) both gains are about 0.7071; other rows stay 0.
  EXPECT_NEAR(table[1 * 256 + 64], 181, 1);
  EXPECT_NEAR(table[2 * 256 + 64], 181, 1);
  for (int row : {0, 3, 4}) EXPECT_EQ(table[row * 256 + 64], 0) << row;
  // On speaker 2's own angle (column 0x60) only speaker 2 sounds.
  for (int row = 0; row < 5; ++row) EXPECT_EQ(table[row * 256 + 0x60], row == 2 ? 255 : 0) << row;
  // Past speaker 4 the closing segment fades from speaker 4 into speaker 0.
  EXPECT_EQ(table[4 * 256 + 0xE0], 255);
  // Both gains are near 181 here; the low bound only asks that the two speakers sound together.
  EXPECT_GT(table[0 * 256 + 0xF0], 100);
  EXPECT_GT(table[4 * 256 + 0xF0], 100);
  for (int row = 1; row < 4; ++row) EXPECT_EQ(table[row * 256 + 0xF0], 0) << row;
  uint8_t digest[32];
  ASSERT_EQ(sha256_buffer(table, sizeof table, digest), 0);
  EXPECT_EQ(hex(digest, 32), "e10841f427b6d6f4bce46cd07128dcd12f5b2a165a8a39766482e2142b426237");
}

}  // namespace
