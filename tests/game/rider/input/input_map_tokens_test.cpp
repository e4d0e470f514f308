/*
 * Checks how the lexer splits map text into tokens and how decimal text becomes a 32-bit float.
 * lex drains one text into a Lexed record, which a table compares by kind, number and error flag.
 * The table writes token kinds as plain integers, so renumbering the tokens means changing its
 * rows. Decimal results are compared as bit patterns, which tells -0 from 0, and a seeded random
 * run compares them with strtof.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_lexer.h"
#include "host/float/x87.h"
#include "tests/support/split_mix.h"

namespace {

// kinds ends with -1 if the lexer returned false and leaves out the end token. numbers has an
// entry for number tokens alone, so its indexes don't line up with kinds.
struct Lexed {
  std::vector<int32_t> kinds;
  std::vector<float> numbers;
  int syntax = 0;
};

Lexed lex(const std::string& text) {
  Lexed out;
  InputMapLexer lx;
  input_map_lexer_reset(&lx, text.data(), text.size());
  // The bound ends the loop even if the lexer stops advancing.
  for (int i = 0; i < 200; ++i) {
    if (!input_map_next_token(&lx)) {
      out.kinds.push_back(-1);
      break;
    }
    if (lx.token == INPUT_TOKEN_END) break;
    out.kinds.push_back(lx.token);
    if (lx.token == INPUT_TOKEN_NUMBER) out.numbers.push_back(lx.number);
  }
  // Read after the last token: "a--b" goes on to a good name after its bad token, and the flag is
  // still 1.
  out.syntax = lx.syntax_error;
  return out;
}

TEST(InputMapTokens, Table) {
  // 63 characters make one name, while the 64 of n64 give a bad token and then a name.
  const std::string n63(63, 'n'), n64 = "_" + std::string(63, 'x');
  struct Case {
    std::string text;
    std::vector<int32_t> kinds;
    std::vector<float> numbers;
    int syntax;
  };
  // A doubled sign is refused only when unspaced: "a--b" has one bad token, "a - -b" has two minus
  // signs. A number can't start with a dot, so ".5" is a dot and then 5. The 63 ones are about
  // 1.1e62, beyond the float range, and read as infinity without an error.
  const Case cases[] = {
      {"1.5f", {11}, {1.5f}, 0},
      {"1.", {11}, {1.0f}, 0},
      {"1e", {1}, {}, 1},
      {"1e+", {1}, {}, 1},
      {"2E-1f;", {11, 5}, {0.2f}, 0},
      {".5", {4, 11}, {5.0f}, 0},
      {"a--b", {2, 1, 2}, {}, 1},
      {"a++b", {2, 1, 2}, {}, 1},
      {"a-+b", {2, 21, 20, 2}, {}, 0},
      {"a - -b", {2, 21, 21, 2}, {}, 0},
      {n63, {2}, {}, 0},
      {n64, {1, 2}, {}, 1},
      {"MAX min Pow aTaN2 atan sin cos exp log floor ceil abs sqrt MinRadian maxi",
       {25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 2}, {}, 0},
      {"= . ; ? : , ( ) || && > >= < <= == != + - * / !", {3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19,
                                                           20, 21, 22, 23, 24}, {}, 0},
      {"&", {1}, {}, 1},
      {"|", {1}, {}, 1},
      {"@", {1}, {}, 1},
      {"x // note\n\ty\r\n", {2, 2}, {}, 0},
      {std::string(64, '1'), {1}, {}, 1},
      {std::string(63, '1'), {11}, {x87_from_bits32(0x7F800000u)}, 0},
  };
  for (const Case& c : cases) {
    Lexed got = lex(c.text);
    EXPECT_EQ(got.kinds, c.kinds) << c.text;
    EXPECT_EQ(got.syntax, c.syntax) << c.text;
    ASSERT_EQ(got.numbers.size(), c.numbers.size()) << c.text;
    for (size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(got.numbers[i], c.numbers[i]) << c.text;
  }
  // The lines after line ends, with none counted inside a marker.
  InputMapLexer lx;
  const std::string t = "a\n\nb";
  input_map_lexer_reset(&lx, t.data(), t.size());
  ASSERT_TRUE(input_map_next_token(&lx));
  ASSERT_TRUE(input_map_next_token(&lx));
  EXPECT_EQ(lx.line, 3);
  input_map_lexer_reset(&lx, nullptr, 1);
  EXPECT_FALSE(input_map_next_token(&lx));
  EXPECT_FALSE(input_map_next_token(nullptr));
}

uint32_t bits_of(const char* text) {
  // Starts at a value whose bits are in no table row, so an output left unwritten can't pass as a
  // zero.
  float f = -1.0f;
  EXPECT_TRUE(parse_decimal_f32(text, &f)) << text;
  return x87_bits32(f);
}

TEST(InputMapDecimal, Table) {
  struct Case {
    const char* text;
    uint32_t bits;
  };
  // Results out of range still parse, giving a signed zero or infinity. The smallest float is
  // about 1.401e-45 and half of it about 7.006e-46, so 7e-46 falls to 0 and 8e-46 rises to bit
  // pattern 1.
  const Case cases[] = {
      {"0.1", 0x3DCCCCCDu},
      {"1e-50", 0x00000000u},
      {"-1e-50", 0x80000000u},
      {"1e39", 0x7F800000u},
      {"-1e39", 0xFF800000u},
      {"16777217", 0x4B800000u},  // a tie, to even
      {"16777219", 0x4B800002u},  // a tie, to even upward
      {"0", 0x00000000u},
      {"-0.000", 0x80000000u},
      {"1.5", 0x3FC00000u},
      {"+.5", 0x3F000000u},
      {"3.4028235e38", 0x7F7FFFFFu},
      {"3.4028236e38", 0x7F800000u},
      {"1.1754944e-38", 0x00800000u},
      {"1e-45", 0x00000001u},
      {"7e-46", 0x00000000u},
      {"8e-46", 0x00000001u},
      {"1.4e-45", 0x00000001u},
      {"0.0000000000000000000000000000000000000000000014", 0x00000001u},
      {"1e5201", 0x7F800000u},
      {"1e99999999999", 0x7F800000u},
      {"1e-99999999999", 0x00000000u},
      {"100000000000000000000000000000000000000e-38", 0x3F800000u},
      // Digits past the 25th only move the exponent; the 25th rounds the 24th.
      {"1000000000000000000000000999", 0x6C4ECB8Fu},
      {"0.3333333333333333333333333333333333", 0x3EAAAAABu},
      {"123456789e-5", 0x449A522Cu},
  };
  for (const Case& c : cases) EXPECT_EQ(bits_of(c.text), c.bits) << c.text;
  float f = 0;
  // The whole text must be one number, so a trailing space fails. A lone dot has no digit and
  // fails, though "+.5" above parses.
  for (const char* bad : {"", "-", ".", "1e", "1e+", "1.2.3", "1x", "e5", "1 ", "0x10", "--1"}) {
    EXPECT_FALSE(parse_decimal_f32(bad, &f)) << bad;
  }
  EXPECT_FALSE(parse_decimal_f32(nullptr, &f));
  EXPECT_FALSE(parse_decimal_f32("1", nullptr));
}

// Short decimals of a few digits and moderate exponents stay correctly rounded through
// the 80-bit steps: they agree with the C library's conversion.
TEST(InputMapDecimal, AgreesWithCorrectRoundingOnShortDecimals) {
  SplitMix64 rng{77};
  uint32_t differ = 0;
  std::string first;
  for (int i = 0; i < 20000; ++i) {
    uint64_t digits = rng.next() % 100000000ull;
    // Exponents run from -45 to 34 with up to eight digits before them, so the texts also reach
    // denormals and overflow to infinity.
    int exp = (int)(rng.next() % 80) - 45;
    char text[64];
    snprintf(text, sizeof text, "%llue%d", (unsigned long long)digits, exp);
    float ours = 0;
    ASSERT_TRUE(parse_decimal_f32(text, &ours));
    float libc = strtof(text, nullptr);
    if (x87_bits32(ours) != x87_bits32(libc)) {
      if (differ++ == 0) first = text;
    }
  }
  EXPECT_EQ(differ, 0u) << first;
}

}  // namespace
