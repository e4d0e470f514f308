/*
 * Checks the default creation block word by word, then the two checkers, reverb_params_check for
 * creation blocks and reverb_update_check for updates. The validation tests are tables: a case
 * takes an accepted block, changes one word and states the result, so a refusal can only come from
 * that word. The formats differ: creation wants negative words sign-extended, while an update also
 * takes the bare 24-bit form and hands back words cut to 24 bits.
 */
#include <gtest/gtest.h>

#include "audio/engine/dsp/reverb_params.h"

namespace {

TEST(ReverbParams, DefaultBlockHoldsTheBuiltInTable) {
  ReverbParams p;
  // A word that reverb_params_default leaves unwritten keeps this pattern and fails a comparison;
  // the four tables below cover 93 words.
  for (uint32_t& w : p.words) w = 0xA5A5A5A5u;
  reverb_params_default(&p);
  const uint32_t lines[14] = {6000, 6000, 6000, 6000, 680, 612, 640, 720, 1392, 1684, 2044, 2476, 24000, 24000};
  const uint32_t taps[31] = {168, 196, 184, 212, 228, 428, 488, 564, 660, 428, 488, 564, 660, 932, 492, 4520,
                             6000, 5320, 5780, 5320, 3160, 152, 140, 148, 164, 1392, 1684, 2044, 2476, 23292, 23292};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(p.words[RP_LINE_LENGTHS + i], lines[i]) << i;
  for (int i = 0; i < 31; ++i) EXPECT_EQ(p.words[RP_TAP_DELAYS + i], taps[i]) << i;
  const uint32_t filters[20] = {1104729, 7283878, 1949948, 2090718, 1949948, 2090718, 1949948, 2090718, 573926, 5976009,
                                682352,  5569848, 818498,  5106251, 959520,  4607183, 4975145, 37948,   4975145, 37948};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p.words[RP_FILTER_PAIRS + i], filters[i]) << i;
  const uint32_t rest[28] = {
      0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0x400000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u,     // matrix
      0x7FFFFFu, 0xFF800001u, 0xFF800001u, 0x7FFFFFu, 0x7FFFFFu, 0x7FFFFFu, 0xFF800001u, 0xFF800001u,  // inputs
      0xFFCCCCCDu, 0x333333u, 0xFFCCCCCDu, 0xFFCCCCCDu,  // feedback -0.4, +0.4, -0.4, -0.4
      0, 0x199999u,                                      // long-reverb input, crossfeed
      590, 538, 559, 621, 26090, 26090,                  // output gains
      1};
  for (int i = 0; i < 28; ++i) EXPECT_EQ(p.words[RP_MATRIX + i], rest[i]) << i;
  EXPECT_EQ(reverb_params_check(&p), 0);
  reverb_params_default(nullptr);  // ignored
}

TEST(ReverbParams, CreationBlockValidation) {
  // Words 0 to 13 are line lengths, 14 to 44 tap delays, 45 to 64 filter pairs, and 92 the channel
  // flag. Lengths run from 4 to 0x400000 in steps of 4. A tap delay may exceed its line:
  // 0xFFFFFFFC passes, and on a line of 6000 the model reduces it to 5292.
  struct {
    const char* name;
    uint32_t word;
    uint32_t value;
    int result;
  } const cases[] = {
      {"line length 0", 3, 0, -1},
      {"line length 0x400004", 0, 0x400004, -1},
      {"line length 6002", 13, 6002, -1},
      {"line length 0x400000", 0, 0x400000, 0},
      {"line length 4", 7, 4, 0},
      {"tap delay 6", 14 + 30, 6, -1},
      {"tap delay 2", 14, 2, -1},
      {"tap delay beyond the line, unsigned", 14 + 5, 0xFFFFFFFCu, 0},
      {"first filter word not a 24-bit word", 45, 0x800000, -1},
      {"last output gain not a 24-bit word", 91, 0xFF7FFFFFu, -1},
      {"negative gain word", 91, 0xFF800000u, 0},
      {"matrix value above the range", 65, 0x01000000u, -1},
      {"two outputs", 92, 0, 0},
      {"channel flag 2", 92, 2, -1},
  };
  for (const auto& c : cases) {
    ReverbParams p;
    reverb_params_default(&p);
    p.words[c.word] = c.value;
    EXPECT_EQ(reverb_params_check(&p), c.result) << c.name;
  }
  EXPECT_EQ(reverb_params_check(nullptr), -1);
}

ReverbUpdate zero_update() {
  ReverbUpdate u;
  for (uint32_t& w : u.words) w = 0;
  // An update marks four outputs with 4, where the creation block uses 1.
  u.words[RU_CHANNELS] = 4;
  return u;
}

// A negative long-reverb delay passes here because whether it fits depends on the write position,
// which is part of the running reverb's state.
TEST(ReverbParams, UpdateValidation) {
  struct {
    const char* name;
    uint32_t word;
    uint32_t value;
    int result;
    // The output word expected on success, which is the low 24 bits of the input: 0xFFFFFFF0
    // becomes 0xFFFFF0. Refused cases hold a 0 that is not compared.
    uint32_t kept;
  } const cases[] = {
      {"-1.0 not sign-extended", RU_INPUT_GAINS, 0x00800000u, 0, 0x800000},
      {"-1.0 sign-extended", RU_OUTPUT_GAINS, 0xFF800000u, 0, 0x800000},
      {"bit 24 set", RU_INPUT_GAINS, 0x01000000u, -1, 0},
      {"high byte without bit 23", RU_FILTERS + 29, 0xFF7FFFFFu, -1, 0},
      {"negative reflection delay", 0, 0xFFFFFFFCu, -1, 0},
      {"negative fifth reflection delay", 4, 0x800000u, -1, 0},
      {"negative short-reverb delay", RU_SHORT_DELAY, 0xFFFFF000u, -1, 0},
      {"negative comb delay", RU_COMB_DELAYS, 0xFFFFFFF0u, -1, 0},
      {"negative third comb delay", RU_COMB_DELAYS + 3, 0x00FFFFF0u, -1, 0},
      {"negative loop delay", RU_LOOP_DELAY, 0xFFFFFFF0u, -1, 0},
      {"negative long-reverb delay is the reverb's check", RU_LONG_DELAYS, 0xFFFFFFF0u, 0, 0xFFFFF0},
      {"largest delay", RU_LOOP_DELAY, 0x7FFFFF, 0, 0x7FFFFF},
      {"negative filter state", RU_FILTERS, 0xFFFFFFFFu, 0, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    ReverbUpdate u = zero_update();
    u.words[c.word] = c.value;
    uint32_t fields[REVERB_UPDATE_WORDS];
    // No 24-bit result can equal this pattern, so finding it in fields[0] after a refusal shows
    // that the first word was not written before the bad one was found.
    for (uint32_t& f : fields) f = 0x5A5A5A5A;
    EXPECT_EQ(reverb_update_check(&u, fields), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(fields[c.word], c.kept) << c.name;
      EXPECT_EQ(fields[RU_CHANNELS], 4u) << c.name;
    } else {
      EXPECT_EQ(fields[0], 0x5A5A5A5Au) << c.name << ": written although refused";
    }
  }
  uint32_t fields[REVERB_UPDATE_WORDS];
  EXPECT_EQ(reverb_update_check(nullptr, fields), -1);
}

}  // namespace
