/*
 * Guards the emitters' arithmetic against any change of bits. A seeded generator builds a mixed
 * set of emitters, all are stepped together, and each step's states are hashed into one digest.
 * Two runs from one seed must agree with each other and with recorded values, so the order of
 * random draws is part of the result: adding, removing or moving a draw changes the digests.
 */
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "gfx/effects/emitter_state.h"
#include "host/common/status.h"
#include "tests/support/step_digest.h"

namespace {

const uint32_t kEmitters = 200;
const uint32_t kSteps = 600;
const int32_t kRate = 90;

float value(GameRandom* r, float a, float b) { return random_float(r, a, b); }

// Continuous, timed, sparse and empty emitters with spread-out parameters, at a
// transform of their own.
EmitterStateDescription mixed(GameRandom* r, uint32_t i) {
  EmitterStateDescription d;
  memset(&d, 0, sizeof d);
  // Kind 3 has count 0 and draws no count, and only kind 1 draws a stop time, so the number of
  // values used depends on the kind.
  const uint32_t kind = i % 4;
  d.count = kind == 3 ? 0 : 1 + random_next(r) % 400;
  d.ghosts = random_next(r) % 4;
  d.stop_time = kind == 1 ? value(r, 0.0f, 3.0f) : kind == 2 ? 0.0f : -1.0f;
  d.time_scale = value(r, 0.5f, 3.0f);
  d.size_start = value(r, 1.0f, 50.0f);
  d.size_end = value(r, 1.0f, 200.0f);
  d.size_spread = value(r, 0.0f, 10.0f);
  d.lifetime_mean = value(r, 0.1f, 3.0f);
  d.lifetime_range = value(r, 0.0f, 1.0f);
  d.ghost_spacing = value(r, 0.0f, 0.05f);
  for (int k = 0; k < 3; ++k) {
    d.position[k] = value(r, -1000.0f, 1000.0f);
    d.area_axis1[k] = value(r, -20.0f, 20.0f);
    d.area_axis2[k] = value(r, -20.0f, 20.0f);
    d.velocity_base[k] = value(r, -100.0f, 100.0f);
    for (auto& axis : d.velocity_axis) axis[k] = value(r, -150.0f, 150.0f);
    d.drift[k] = value(r, -500.0f, 500.0f);
  }
  for (auto& c : d.colours)
    for (float& ch : c) ch = value(r, 0.0f, 1.0f);
  d.texture_selector = random_next(r) % 60;
  d.blend_mode = random_next(r) % 7;
  d.frame_count = 1 + (int32_t)(random_next(r) % 8);
  d.frame_rate = value(r, 0.0f, 60.0f);
  return d;
}

std::vector<uint64_t> run(uint32_t seed) {
  GameRandom r;
  random_seed(&r, seed);
  std::vector<EmitterState> states(kEmitters);
  for (uint32_t i = 0; i < kEmitters; ++i) {
    const EmitterStateDescription d = mixed(&r, i);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m[12] = value(&r, -50.0f, 50.0f);
    // A braced list is evaluated from left to right, so the order of these two draws is fixed by
    // the language.
    const float step[4] = {value(&r, -1.0f, 1.0f), 0.0f, value(&r, -1.0f, 1.0f), 0.0f};
    // The digest reads raw bytes, padding included, so bytes that create does not write must have
    // a known value.
    memset(&states[i], 0, sizeof states[i]);
    // A failure gives an empty list, which the size checks in the test turn into an error.
    if (emitter_state_create(&states[i], &d, m, step, &r) != ZARN_OK) return {};
  }
  std::vector<uint64_t> digests;
  for (uint32_t step = 0; step < kSteps; ++step) {
    // The hash starts afresh for each step, but the states carry over, so a difference in one step
    // normally shows in the later ones as well.
    uint64_t h = 0xcbf29ce484222325ull;
    for (EmitterState& s : states) {
      if (emitter_fade_step(&s, kRate) != ZARN_OK) return {};
      // Hashes from the start of the state through the byte at done and leaves out whatever
      // follows it.
      h = fnv(h, &s, offsetof(EmitterState, done) + 1);
    }
    digests.push_back(h);
  }
  return digests;
}

// Every hundredth digest of the seed-1 run. A build type or flag that moves one bit of the
// emitters' arithmetic changes them.
const uint64_t kExpected[6] = {
    0xaf0b2864385ddf22ull, 0x1e7aa616d34717e1ull, 0xf966a861a1352dc3ull,
    0xc7ea4df6ca940271ull, 0x5b7a04a12550f730ull, 0x8335ec7382bfbde1ull,
};

TEST(EmitterDeterminism, TwoRunsAgreeWithTheRecordedDigests) {
  std::vector<uint64_t> first = run(1);
  std::vector<uint64_t> second = run(1);
  ASSERT_EQ(first.size(), kSteps);
  EXPECT_EQ(first, second);
  // Reads indexes 99, 199 and so on to 599, so kSteps must not fall below 600.
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(first[(i + 1) * 100 - 1], kExpected[i]) << "step " << (i + 1) * 100 << " 0x" << std::hex
                                                      << first[(i + 1) * 100 - 1];
  // A different seed must give different digests, which shows that they depend on the states at
  // all.
  std::vector<uint64_t> other = run(2);
  ASSERT_EQ(other.size(), kSteps);
  EXPECT_NE(first, other);
}

}  // namespace
