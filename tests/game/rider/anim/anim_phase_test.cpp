// The native phase-to-circle against the strict helper: the same bits wherever it answers,
// no flag raised where it declines, nothing beyond inexact where it answers.
#include "game/rider/anim/anim_phase.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "host/float/x87_expr.h"
#include "tests/support/split_mix.h"

namespace {

float f32(uint32_t bits) { return x87_from_bits32(bits); }

// Inexact is raised up front, so the later check for exactly that flag holds for phases whose
// result is exact as well as for rounded ones.
void game_thread_environment() {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
}

// Packs both sets of exception flags into one word, the status word's in the low bits and MXCSR's
// from bit 8, so a single comparison covers both units.
uint32_t flags_now() {
  return (x87_read_status_word() & X87_FLAG_ALL) | (x87_read_mxcsr() & X87_FLAG_ALL) << 8;
}

TEST(AnimPhaseNative, MatchesTheStrictHelperBitForBit) {
  game_thread_environment();
  std::vector<float> phases = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 3.0f, 4.0f, -4.0f, 0.5f, 1.5f, -2.5f, 3.999999f,
                               f32(0x4AFFFFFFu), f32(0xCAFFFFFFu), f32(0x4B000000u), f32(0xCB000000u),
                               f32(0x00000001u), f32(0x80400000u), f32(0x00800000u), f32(0x21800000u),
                               f32(0x21FFFFFFu), f32(0x22000000u), f32(0x7F800000u), f32(0xFF800000u),
                               f32(0x7FC00000u), f32(0x7F800001u)};
  SplitMix64 r{4};
  for (int k = 0; k < 300000; ++k) {
    switch (k % 3) {
      case 0: phases.push_back(f32((uint32_t)r.next())); break;  // every exponent
      // Lands between -7.8125 and just under 8.81: a multiple of 1/256 plus a random fraction in
      // [0, 1).
      case 1: phases.push_back((float)((int32_t)r.below(4000) - 2000) / 256.0f + f32(0x3F800000u + r.below(1u << 23)) - 1.0f); break;
      default: phases.push_back((float)((int64_t)r.next() % 100000) * 0.001f); break;
    }
  }
  // Just above and below 2 - 2^-k and the small fractions the checks tell apart.
  for (uint32_t k = 0; k < 64; ++k) {
    // The bit pattern is 2^-k; from k = 24 on the difference rounds back to 2.0.
    phases.push_back(2.0f - f32((127 - k) << 23));
    phases.push_back(6.0f + f32((uint32_t)(127 - k) << 23));
  }
  uint32_t taken = 0;
  for (size_t i = 0; i < phases.size(); ++i) {
    const float p = phases[i];
    float ws = 0, wc = 0, s = 0, c = 0;
    x87_phase_to_circle(p, &ws, &wc);
    // Read after the strict helper has run, so any flags it raised belong to the baseline and not
    // to the native call.
    const uint32_t before = flags_now();
    if (anim_phase_to_circle_native(p, &s, &c)) {
      ++taken;
      ASSERT_EQ(x87_bits32(s), x87_bits32(ws)) << i << " " << p;
      ASSERT_EQ(x87_bits32(c), x87_bits32(wc)) << i << " " << p;
      // Starts from known flags again, so what the strict helper left behind cannot hide what the
      // native call raises.
      game_thread_environment();
      ASSERT_EQ(anim_phase_to_circle_native(p, &s, &c), 1);
      ASSERT_EQ(flags_now(), (uint32_t)X87_FLAG_INEXACT | (uint32_t)X87_FLAG_INEXACT << 8) << i << " " << p;
    } else {
      ASSERT_EQ(flags_now(), before) << i << " " << p;
    }
    anim_phase_to_circle(p, &s, &c);
    ASSERT_EQ(x87_bits32(s), x87_bits32(ws)) << i;
    ASSERT_EQ(x87_bits32(c), x87_bits32(wc)) << i;
  }
  // An implementation that always declined would pass the loop above, so more than half of the
  // 300154 phases must be answered and more than 1000 declined.
  EXPECT_GT(taken, phases.size() / 2);
  EXPECT_LT(taken, phases.size() - 1000);
}

TEST(AnimPhaseNative, DeclinedOnAThreadThatDoesNotOwnTheEnvironment) {
  int answered = -1;
  std::thread([&] {
    float s, c;
    answered = anim_phase_to_circle_native(0.75f, &s, &c);
  }).join();
  EXPECT_EQ(answered, 0);
}

}  // namespace
