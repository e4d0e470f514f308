#include <gtest/gtest.h>

#include "game/loop/game_random.h"
#include "host/float/x87.h"

TEST(GameRandom, SeedZeroState) {
  GameRandom r;
  random_seed(&r, 0);
  const uint32_t want[6] = {0xF22D0E56u, 0x883126E9u, 0xC624DD2Fu, 0x0702C49Cu, 0x9E353F7Du, 0x6FDF3B64u};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.w[i], want[i]) << i;
  random_seed(&r, 5);
  EXPECT_EQ(r.w[4], 5u - 0x61CAC083u);
}

// The sums, with their "went down" carries, worked by hand for one state.
TEST(GameRandom, OneStepByHand) {
  GameRandom r = {{10, 20, 30, 40, 0xFFFFFFF0u, 0x20}};
  uint32_t out = random_next(&r);
  // w4 = 0x10 carry 1; w3 = 40 + 16 + 1 = 57; w2 = 30 + 57 = 87; w1 = 20 + 87 = 107; w0 = 117.
  EXPECT_EQ(r.w[4], 0x10u);
  EXPECT_EQ(r.w[3], 57u);
  EXPECT_EQ(r.w[2], 87u);
  EXPECT_EQ(r.w[1], 107u);
  EXPECT_EQ(r.w[0], 117u);
  EXPECT_EQ(r.w[5], 0x21u);
  EXPECT_EQ(out, 117u);
}

TEST(GameRandom, StepCounterRipple) {
  struct Case {
    GameRandom before;
    GameRandom after;
  };
  const Case cases[] = {
      // w4 = 4 with a carry; w5 wraps and adds 1 to the fresh w4, which does not wrap.
      {{{0, 0, 0, 0, 5, 0xFFFFFFFFu}}, {{5, 5, 5, 5, 5, 0}}},
      // Every sum gives all ones; the ripple wraps each word to 0, the output word too.
      {{{0, 0, 0, 0, 0, 0xFFFFFFFFu}}, {{0, 0, 0, 0, 0, 0}}},
      // The ripple wraps w4 and stops at w3, which becomes 1.
      {{{0, 0, 0, 1, 0, 0xFFFFFFFFu}}, {{1, 1, 1, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    GameRandom r = c.before;
    uint32_t out = random_next(&r);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.w[i], c.after.w[i]) << i;
    EXPECT_EQ(out, r.w[0]);
  }
}

TEST(GameRandom, CarryIsTheWordGoingDown) {
  struct Case {
    uint32_t word, operand, carry_in, sum, carry_out;
  };
  const Case cases[] = {
      {7, 0xFFFFFFFFu, 1, 7, 0},  // unchanged, no carry (an exact sum would carry)
      {7, 0xFFFFFFFFu, 0, 6, 1},
      {0xFFFFFFFFu, 0, 1, 0, 1},
      {5, 3, 1, 9, 0},
  };
  for (const Case& c : cases) {
    uint32_t carry = 9;
    EXPECT_EQ(random_add_carry(c.word, c.operand, c.carry_in, &carry), c.sum);
    EXPECT_EQ(carry, c.carry_out);
  }
}

TEST(GameRandom, SameSeedSameSequence) {
  GameRandom a, b;
  random_seed(&a, 12345);
  random_seed(&b, 12345);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(random_next(&a), random_next(&b));
}

TEST(GameRandom, FloatRange) {
  GameRandom r;
  random_seed(&r, 0);
  EXPECT_EQ(x87_bits32(random_float(&r, 2.5f, 2.5f)), x87_bits32(2.5f));
  for (int i = 0; i < 2000; ++i) {
    float v = random_float(&r, 3.0f, 1.0f);
    ASSERT_GT(v, 1.0f);
    ASSERT_LE(v, 3.0f);
  }
  // The value's bits come from w0 after the step.
  GameRandom s = {{0, 0, 0, 0, 0, 0}};
  // One step from all zeros: w4 = 0, ..., w0 = 0, w5 = 1: unit value 1.0, so a exactly.
  EXPECT_EQ(random_float(&s, -4.0f, 4.0f), -4.0f);
}

// Known answers worked out from the generator's definition alone (seeding offsets, the
// five-word add with "went down" carries, the counter ripple), not from this code: the
// first twelve outputs of several seeds, three far outputs and the state after 100,000
// steps. The last seed puts the counter three steps before it wraps.
TEST(GameRandom, KnownAnswersFromSeveralSeeds) {
  struct Case {
    uint32_t seed;
    uint32_t first[12];
    uint32_t at1000, at65536, at100000;
    uint32_t state[6];
  } cases[] = {
      {0,
       {0x559A51EDu, 0x274EA7F5u, 0xE827F7E0u, 0x76B65632u, 0x7F1B3FEBu, 0xEAE8D5EEu, 0x5101186Fu, 0x6575225Au,
        0x696464C0u, 0x9ADBE245u, 0xA4B56A8Eu, 0x0E76D5AEu},
       0x9213D468u, 0x6CD0D013u, 0x2C0BFCE6u,
       {0x2C0BFCE6u, 0x42E28715u, 0x81638C1Du, 0xB991F841u, 0xC839E4ADu, 0x6FE0C204u}},
      {1,
       {0x559A51F3u, 0x274EA80Au, 0xE827F818u, 0x76B656B0u, 0x7F1B40E7u, 0xEAE8D7BCu, 0x51011B87u, 0x65752761u,
        0x69646C92u, 0x9ADBEE00u, 0xA4B57B9Eu, 0x0E76EDDAu},
       0x185CF000u, 0xCEF5A56Au, 0x9CA8D339u,
       {0x9CA8D339u, 0x50EB03A5u, 0xF0E8A6EFu, 0xE39A3432u, 0xC83B6B4Eu, 0x6FE0C205u}},
      {12345,
       {0x559B7343u, 0x27529CA2u, 0xE8328458u, 0x76CE1240u, 0x7F4AB807u, 0xEB3FDCCCu, 0x519648C7u, 0x666790E9u,
        0x6ADD8282u, 0x9D118EE8u, 0xA7EC371Eu, 0x1304777Au},
       0x2D879FC3u, 0x2F04C69Fu, 0xA7274805u,
       {0xA7274805u, 0xFA215827u, 0x4B0DECCAu, 0xA0A480EBu, 0x11CF0E86u, 0x6FE0F23Du}},
      {0xFFFFFFFFu,
       {0x559A51E7u, 0x274EA7E0u, 0xE827F7A8u, 0x76B655B4u, 0x7F1B3EEFu, 0xEAE8D420u, 0x51011557u, 0x65751D53u,
        0x69645CEEu, 0x9ADBD68Au, 0xA4B5597Eu, 0x0E76BD82u},
       0x0BCAB8CFu, 0x0AABFABBu, 0xBB6F2693u,
       {0xBB6F2693u, 0x34DA0A85u, 0x11DE714Bu, 0x8F89BC50u, 0xC8385E0Cu, 0x6FE0C203u}},
      {65537u * 0xBEEFu,
       {0xCF38CB87u, 0xD0F95190u, 0xAC99BC25u, 0x70B64FCCu, 0x731B331Eu, 0x7F936920u, 0x06B7CB9Fu, 0x4CBE0589u,
        0x98478D45u, 0x61309F12u, 0x7F5F3765u, 0x59920D41u},
       0x91C8DCDAu, 0x6E414864u, 0x8D7C57F9u,
       {0x8D7C57F9u, 0xB75B57ACu, 0x43EEAFC1u, 0xE7BD68F9u, 0x19E112FCu, 0x2ED080F3u}},
      {0xFFFFFFFDu - 0x6FDF3B64u,
       {0xB65EED83u, 0xF9FEC884u, 0x6F52F95Eu, 0x66D7198Eu, 0x5F5CC6A4u, 0x060BA243u, 0x36615225u, 0xFA31801Eu,
        0x89A5DA25u, 0x4B3E1254u, 0xD3CFDEF4u, 0xE686FA82u},
       0x2909C445u, 0x2A7A2254u, 0xCAA7CCE6u,
       {0xCAA7CCE6u, 0xCC15A932u, 0xA261D806u, 0x34832B36u, 0x58569EE7u, 0x0001869Du}},
  };
  for (const Case& c : cases) {
    GameRandom r;
    random_seed(&r, c.seed);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(random_next(&r), c.first[i]) << "seed " << c.seed << " output " << i + 1;
    for (uint32_t n = 13; n <= 100000; ++n) {
      uint32_t v = random_next(&r);
      if (n == 1000) {
        EXPECT_EQ(v, c.at1000) << "seed " << c.seed;
      } else if (n == 65536) {
        EXPECT_EQ(v, c.at65536) << "seed " << c.seed;
      } else if (n == 100000) {
        EXPECT_EQ(v, c.at100000) << "seed " << c.seed;
      }
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.w[i], c.state[i]) << "seed " << c.seed << " word " << i;
  }
}
