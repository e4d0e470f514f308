/*
 * Checks the arithmetic that turns notes, pans, velocities and sends into pitch ratios, levels and
 * gains. The table tests hold the constant tables against their formulas or shapes. The other
 * tests run the sound_ functions on hand-picked cases or seeded random input, and the random ones
 * compare with the model_ functions, mostly bit for bit. The model reads the same tables, so its
 * agreement says nothing about the entries themselves. Where a function draws random numbers, the
 * library and the model work on two copies of one generator state, so both see the same draws.
 */
#include "audio/engine/voice/voice_gain.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <random>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/audio/engine/voice/voice_model.h"

namespace {

// Comparing bits instead of values tells -0.0 from 0.0 and shows a difference of a single float
// step, which the exact comparisons below depend on.
uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

// The x87 environment has to be set before any gain code runs, so SetUp asserts it and a failure
// there ends the test. gtest builds a new fixture for each test, so each one starts the generator
// from the same seed and doesn't depend on which tests ran before it.
class VoiceGain : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(x87_environment_init(), 1); }
  std::mt19937 rng{0x5EED141u};
  // Both ends are included, so uniform(0, 3) is 0 in about a quarter of the calls; the tests use
  // that to choose between a special and a general value.
  int32_t uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
  float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); }
};

// ---- tables ------------------------------------------------------------------------------------

// How far v lies from the point halfway between two floats, in float steps.
long double distance_to_float_tie(long double v) {
  // The cast rounds to nearest and may land above v, so the next line moves one float down to get
  // the neighbour below. Moving toward 0 goes down only for positive v. The result runs from 0 at
  // a tie to 0.5 when v is itself a float.
  float lo = (float)v;
  if ((long double)lo > v) lo = nextafterf(lo, 0.0f);
  long double step = (long double)nextafterf(lo, INFINITY) - (long double)lo;
  return fabsl(v - ((long double)lo + step / 2)) / step;
}

TEST_F(VoiceGain, FormulaTablesMatchAnExtendedPrecisionRecomputation) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<std::string> doubtful;
  // Entry 0 is exact silence, which no power of ten can give, so it is pinned here and the formula
  // starts at 1.
  EXPECT_EQ(SOUND_GAIN_BITS[0], 0u);
  for (int i = 1; i < 128; ++i) {
    // A gain is 10^(millibels / 2000): 0 gives 1.0, and -4200 at entry 1 gives 10^-2.1, about
    // 0.0079.
    long double g = powl(10.0L, (long double)SOUND_GAIN_MILLIBELS[i] / 2000.0L);
    EXPECT_EQ(SOUND_GAIN_BITS[i], bits((float)g)) << "G[" << i << "]";
    if (distance_to_float_tie(g) < 1e-6L) doubtful.push_back("G[" + std::to_string(i) + "]");
  }
  // At i = 0 the sine is 0 and its logarithm has no finite value, so this entry is pinned as well.
  EXPECT_EQ(SOUND_FILTER_LOG2[0], -32768);
  for (int i = 1; i < 256; ++i) {
    // At i = 250 the angle is pi * 8000 / 48000 = pi / 6, whose sine is 0.5, so the logarithm
    // reaches 0. From there on the table stays at 0 instead of turning positive.
    long double v = 4096.0L * log2l(2.0L * sinl(pi * 32.0L * i / 48000.0L));
    int16_t expected = i >= 250 ? 0 : (int16_t)truncl(v);
    EXPECT_EQ(SOUND_FILTER_LOG2[i], expected) << "V[" << i << "]";
    // The formula lands on a whole number at 250 by design, so the boundary check stops before it.
    if (i < 250 && fabsl(v - roundl(v)) < 1e-6L) doubtful.push_back("V[" + std::to_string(i) + "]");
  }
  // An entry this near a boundary could round either way with a tiny error in powl or log2l, so
  // the exact match above would prove nothing about it. Such entries are reported by name.
  for (const std::string& name : doubtful) ADD_FAILURE() << name << " lies within 1e-6 of a rounding boundary";
  // The table's ends as the formulas give them.
  EXPECT_EQ(SOUND_GAIN_BITS[127], 0x3F800000u);
  EXPECT_EQ(SOUND_FILTER_LOG2[250], 0);
}

TEST_F(VoiceGain, PrintedTablesKeepTheirShape) {
  // A mistyped entry breaks the order of the pan angles or the 2^(j/256) curve.
  EXPECT_EQ(SOUND_PAN_ANGLES[0], -16384);
  EXPECT_EQ(SOUND_PAN_ANGLES[64], 0);
  EXPECT_EQ(SOUND_PAN_ANGLES[127], 16383);
  for (int i = 1; i < 128; ++i) EXPECT_LT(SOUND_PAN_ANGLES[i - 1], SOUND_PAN_ANGLES[i]) << i;
  for (int j = 0; j < 256; ++j) {
    double exact = 256.0 * exp2(j / 256.0);
    // The fractions are whole numbers added to 256. At j = 128 the curve gives 256 * 1.41421 =
    // 362.04, so the entry must lie within 1.5 of 106.04.
    EXPECT_LT(fabs(256 + SOUND_PITCH_FRACTIONS[j] - exact), 1.5) << j;
    if (j) {
      // Equal neighbours are allowed: near j = 0 the curve rises by only about 0.69 per entry,
      // less than one whole unit.
      EXPECT_LE(SOUND_PITCH_FRACTIONS[j - 1], SOUND_PITCH_FRACTIONS[j]) << j;
    }
  }
  for (int i = 2; i < 128; ++i) EXPECT_LT(SOUND_GAIN_MILLIBELS[i - 1], SOUND_GAIN_MILLIBELS[i]) << i;
  EXPECT_EQ(SOUND_GAIN_MILLIBELS[1], -4200);
  EXPECT_EQ(SOUND_GAIN_MILLIBELS[127], 0);
}

// ---- random ------------------------------------------------------------------------------------

TEST_F(VoiceGain, RandomRangeOverAScriptedGenerator) {
  struct Case {
    uint32_t r;
    int32_t n;
    int32_t expected;
  };
  // The low 15 bits of r, less 16384, are scaled by n / 16384 and rounded down, with n held to
  // 0..65536. For r = 0x3FFF and n = 1 that is -1 / 16384, which rounds down to -1. For n = 70000
  // the factor is 65536 / 16384 = 4, so 0x4001 gives 4 and 0x7FFF gives 16383 * 4 = 65532.
  const Case cases[] = {
      {0x0000, 0, 0},          {0x7FFF, 0, 0},
      {0x0000, 1, -1},         {0x3FFF, 1, -1},    {0x4000, 1, 0},      {0x7FFF, 1, 0},
      {0x0000, 64, -64},       {0x4000, 64, 0},    {0x7FFF, 64, 63},    {0x3FFF, 64, -1},
      {0x0000, 70000, -65536}, {0x7FFF, 70000, 65532},                  {0x4001, 70000, 4},
      {0xFFFF8000u, 64, -64},  {0x1234FFFFu, 64, 63},  // only the low 15 bits count
      {0x7FFF, -5, 0},
  };
  for (const Case& c : cases) {
    GameRandom g = scripted_random(c.r);
    EXPECT_EQ(sound_random_range(&g, c.n), c.expected) << std::hex << c.r << std::dec << " n=" << c.n;
  }
  GameRandom g = scripted_random(0xDEADBEEF);
  EXPECT_EQ(sound_random_next(&g), 0xDEADBEEFu);
}

TEST_F(VoiceGain, RandomSeedAndNextAreTheGameGenerator) {
  GameRandom a, b;
  sound_random_seed(&a, 141);
  random_seed(&b, 141);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(sound_random_next(&a), random_next(&b));
  for (int i = 0; i < 10000; ++i) {
    GameRandom g = scripted_random((uint32_t)rng());
    // The copy is taken before the library draws, so the model gets the same word. The range of n
    // reaches past both ends of the clamp at 0 and 65536.
    GameRandom copy = g;
    int32_t n = uniform(-100, 80000);
    EXPECT_EQ(sound_random_range(&g, n), model_random_range(random_next(&copy), n));
  }
}

// ---- layer values ------------------------------------------------------------------------------

TEST_F(VoiceGain, LayerValuesMatchTheModel) {
  GameRandom random, model_random;
  sound_random_seed(&random, 7);
  model_random = random;
  for (int i = 0; i < 10000; ++i) {
    SoundLayerTune layer;
    layer.root_note = (uint8_t)uniform(0, 255);
    layer.pan = (int8_t)uniform(-128, 127);
    // A spread of 0 takes no draw, so about a quarter of the spreads are 0 to vary how many
    // numbers a layer uses.
    layer.pan_spread = (int8_t)(uniform(0, 3) ? uniform(-128, 127) : 0);
    layer.volume = (int8_t)uniform(-128, 127);
    layer.volume_spread = (int8_t)(uniform(0, 3) ? uniform(-128, 127) : 0);
    layer.fine_tune = (int16_t)uniform(-32768, 32767);
    layer.pitch_spread = (int16_t)(uniform(0, 3) ? uniform(-32768, 32767) : 0);
    ModelLayer m = {layer.root_note, layer.pan, layer.pan_spread, layer.volume, layer.volume_spread, layer.fine_tune,
                    layer.pitch_spread};
    int16_t note = (int16_t)uniform(-32768, 32767), pan = (int16_t)uniform(-32768, 32767);
    // A velocity up to 255 keeps the product with the volume within 16 bits, since 127 * 255 =
    // 32385. The full 32-bit values are there to reach the wrap.
    int32_t velocity = uniform(0, 3) ? uniform(0, 255) : (int32_t)rng();
    int32_t detune = uniform(0, 1) ? uniform(-2000, 2000) : (int32_t)rng();
    SoundLayerValues got;
    ASSERT_EQ(sound_layer_values(&got, &layer, &random, note, pan, velocity, detune), 0);
    ModelLayerValues want = model_layer_values(m, &model_random, note, pan, velocity, detune);
    ASSERT_EQ(got.angle, want.angle) << i;
    ASSERT_EQ(got.cents, want.cents) << i;
    ASSERT_EQ(got.velocity_volume, want.velocity_volume) << i;
    // The generators run on through all the rounds, so one extra draw or a changed draw order
    // would shift every later value. Comparing the states stops the test in the round where they
    // first part.
    ASSERT_EQ(memcmp(&random, &model_random, sizeof random), 0) << i;  // the same draws
  }
}

TEST_F(VoiceGain, LayerValuesDrawOnlyForSpreads) {
  SoundLayerTune layer = {60, 64, 0, 100, 0, -5, 0};
  GameRandom g = scripted_random(0x7FFF), before = g;
  SoundLayerValues v;
  ASSERT_EQ(sound_layer_values(&v, &layer, &g, 62, 0x1000, 127, 3), 0);
  EXPECT_EQ(memcmp(&g, &before, sizeof g), 0);
  EXPECT_EQ(v.angle, 0x1000);
  // Two notes above the root of 60 add 200 cents, to which come the detune of 3 and the fine tune
  // of -5.
  EXPECT_EQ(v.cents, 3 - 5 + 200);
  EXPECT_EQ(v.velocity_volume, 100);
  layer.pan_spread = 64;  // +63 from the scripted 0x7FFF: clamped to 127
  ASSERT_EQ(sound_layer_values(&v, &layer, &g, 62, 0, 127, 0), 0);
  EXPECT_EQ(v.angle, (uint16_t)16383);
  EXPECT_EQ(sound_layer_values(nullptr, &layer, &g, 0, 0, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(sound_layer_values(&v, nullptr, &g, 0, 0, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(sound_layer_values(&v, &layer, nullptr, 0, 0, 0, 0), ZARN_EINVAL);
}

TEST_F(VoiceGain, PanAngle) {
  int16_t a = 1;
  EXPECT_EQ(sound_pan_angle(0, &a), 1);
  EXPECT_EQ(a, -16384);
  EXPECT_EQ(sound_pan_angle(127, &a), 1);
  EXPECT_EQ(a, 16383);
  // An index past the table returns 0 and leaves the output alone, so a still holds the angle of
  // the call before.
  EXPECT_EQ(sound_pan_angle(128, &a), 0);
  EXPECT_EQ(a, 16383);
  EXPECT_EQ(sound_pan_angle(5, nullptr), 0);
}

// ---- pitch -------------------------------------------------------------------------------------

TEST_F(VoiceGain, PitchRatioCases) {
  const int8_t table[4] = {64, 0, 127, -128};
  struct Case {
    const char* name;
    int16_t cents, bend_range;
    uint8_t bend;
    const int8_t* table;
    uint32_t step;
    int16_t depth;
    uint16_t expected;
  };
  // A ratio of 4096 means unchanged pitch. At 4799 cents there are three whole octaves, giving
  // 32768, and 1199 cents left, whose table entry makes 511 * 32768 / 256 = 65408. One cent more
  // would give 65536, which doesn't fit in 16 bits and is held at 0xFFFF. In the wrap case the
  // bend adds 64 * (65 - 64) / 64 = 1 to 32767, which becomes -32768.
  const Case cases[] = {
      {"unchanged", 0, 0, 64, nullptr, 0, 0, 4096},
      {"one octave up", 1200, 0, 64, nullptr, 0, 0, 8192},
      {"one cent down", -1, 0, 64, nullptr, 0, 0, 4088},
      {"one octave down", -1200, 0, 64, nullptr, 0, 0, 2048},
      {"bend 0 with range 200 is 200 cents down", 0, 200, 0, nullptr, 0, 0, model_pitch_ratio(-200, 0, 64, nullptr, 0, 0)},
      {"bend 64 changes nothing", 300, 200, 64, nullptr, 0, 0, model_pitch_ratio(300, 0, 64, nullptr, 0, 0)},
      {"a table entry of 64 changes nothing", 100, 0, 64, table, 0, 1200, model_pitch_ratio(100, 0, 64, nullptr, 0, 0)},
      {"a table entry of 0 at depth 1200 is an octave down", 0, 0, 64, table, 1, 1200, 2048},
      {"just below four octaves", 4799, 0, 64, nullptr, 0, 0, 65408},
      {"four octaves saturate", 4800, 0, 64, nullptr, 0, 0, 0xFFFF},
      {"the largest cents saturate", 32767, 0, 64, nullptr, 0, 0, 0xFFFF},
      {"far down reaches 0", -32768, 0, 64, nullptr, 0, 0, 0},
      {"the sums wrap in 16 bits", 32767, 64, 65, nullptr, 0, 0, model_pitch_ratio(-32768, 0, 64, nullptr, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sound_pitch_ratio(c.cents, c.bend_range, c.bend, c.table, c.step, c.depth), c.expected) << c.name;
  }
  EXPECT_EQ(sound_pitch_ratio(0, 200, 0, nullptr, 0, 0), sound_pitch_ratio(-200, 0, 64, nullptr, 0, 0));
}

TEST_F(VoiceGain, PitchRatioMatchesTheModel) {
  int8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = (int8_t)i;
  for (int i = 0; i < 10000; ++i) {
    // Half of the cents stay within five octaves of 0. From 4800 up the cents alone already
    // saturate, so the full range by itself would spend many rounds on one answer.
    int16_t cents = (int16_t)(uniform(0, 1) ? uniform(-6000, 6000) : uniform(-32768, 32767));
    int16_t range = (int16_t)(uniform(0, 2) ? uniform(-32768, 32767) : 0);
    uint8_t bend = (uint8_t)uniform(0, 255);
    const int8_t* t = uniform(0, 1) ? table : nullptr;
    uint32_t step = (uint32_t)uniform(0, 255);
    int16_t depth = (int16_t)uniform(-32768, 32767);
    ASSERT_EQ(sound_pitch_ratio(cents, range, bend, t, step, depth), model_pitch_ratio(cents, range, bend, t, step, depth))
        << cents << " " << range << " " << (int)bend << " " << (t != nullptr) << " " << step << " " << depth;
  }
}

// ---- volume ------------------------------------------------------------------------------------

TEST_F(VoiceGain, VolumeCurve) {
  EXPECT_EQ(SOUND_VOLUME_K_BITS, bits((float)(1.0L / (127.0L * 127.0L * 127.0L))));
  EXPECT_EQ(bits(4.8818993e-07f), SOUND_VOLUME_K_BITS);
  // With no sequence the step index plays no part, so the first calls test only the product of the
  // four volumes.
  SoundStepBlock block = {};
  float level = -1.0f;
  // Full volume is 1.0 to one float step: K lies just below 1/127^3, so 127^3 x K rounds
  // to the float under 1, and the master step keeps it there.
  ASSERT_EQ(sound_volume_curve(&block, 127, 127, 127, 127, &level), 0);
  EXPECT_FLOAT_EQ(level, 1.0f);
  EXPECT_EQ(bits(level), 0x3F7FFFFFu);
  ASSERT_EQ(sound_volume_curve(&block, 0, 127, 127, 127, &level), 0);
  EXPECT_EQ(bits(level), 0u);

  const int8_t sequence[3] = {127, 64, -10};
  // The sequence starts at step 2 and has three entries, so steps 2 to 4 are valid. Step 1 lies
  // before it and step 5 just past it, and both must leave level untouched. Step 4 picks -10, and
  // a negative entry is no error.
  block.sequence = {sequence, 2, 3};
  struct Case {
    uint8_t step;
    int expected;
  };
  for (Case c : {Case{1, ZARN_ERANGE}, Case{2, 0}, Case{4, 0}, Case{5, ZARN_ERANGE}, Case{255, ZARN_ERANGE}}) {
    block.step_index = c.step;
    level = -1.0f;
    EXPECT_EQ(sound_volume_curve(&block, 127, 127, 127, 127, &level), c.expected) << (int)c.step;
    if (c.expected) {
      EXPECT_EQ(level, -1.0f);
    }
  }
  block.step_index = 2;  // sequence[0] = 127
  ASSERT_EQ(sound_volume_curve(&block, 127, 127, 127, 127, &level), 0);
  EXPECT_EQ(bits(level), 0x3F7FFFFFu);
  block.step_index = 3;  // sequence[1] = 64
  ASSERT_EQ(sound_volume_curve(&block, 127, 127, 127, 127, &level), 0);
  EXPECT_NEAR(level, 64.0f / 127.0f, 1e-6f);
  EXPECT_EQ(sound_volume_curve(nullptr, 1, 1, 1, 1, &level), ZARN_EINVAL);
  EXPECT_EQ(sound_volume_curve(&block, 1, 1, 1, 1, nullptr), ZARN_EINVAL);
}

TEST_F(VoiceGain, VolumeCurveMatchesTheModel) {
  int8_t sequence[64];
  for (int i = 0; i < 64; ++i) sequence[i] = (int8_t)uniform(-128, 127);
  for (int i = 0; i < 10000; ++i) {
    SoundStepBlock block = {};
    block.step_index = (uint8_t)uniform(0, 80);
    // Steps run to 80 against bases from -4 to 10 and lengths from 0 to 64, so rounds fall before,
    // inside and behind the sequence. With length 0 no step is valid.
    if (uniform(0, 1)) block.sequence = {sequence, uniform(-4, 10), (uint64_t)uniform(0, 64)};
    int32_t v = uniform(0, 127), e = uniform(0, 127), vv = uniform(0, 127), master = uniform(0, 127);
    // The two start values differ, so an output that only one side writes can't pass as equal.
    float got = -1.0f, want = -2.0f;
    int rc = sound_volume_curve(&block, v, e, vv, master, &got);
    int model_rc = model_volume_curve(block.step_index, block.sequence.data, block.sequence.base,
                                      block.sequence.length, v, e, vv, master, &want);
    ASSERT_EQ(rc, model_rc) << i;
    if (rc == 0) {
      ASSERT_EQ(bits(got), bits(want)) << i << ": " << v << " " << e << " " << vv << " " << master;
    }
  }
}

// ---- gains and send ----------------------------------------------------------------------------

TEST_F(VoiceGain, GainsMatchTheModel) {
  for (int i = 0; i < 10000; ++i) {
    float level = unit();
    int8_t gain = (int8_t)uniform(-128, 127);
    float pan[6], got[6] = {}, want[6] = {};
    for (float& p : pan) p = (float)uniform(0, 255) / 255.0f;
    uint32_t speakers = (uint32_t)uniform(0, 6);
    uint8_t ramp = 0;
    ASSERT_EQ(sound_gains_plain(level, pan, got, &ramp, gain, speakers), 0);
    model_gains_plain(level, pan, want, gain, speakers);
    EXPECT_EQ(ramp, 1);
    // The whole arrays are compared, which also shows that entries past the speaker count stay 0.
    ASSERT_EQ(memcmp(got, want, sizeof got), 0) << i;

    float first = -1.0f, first_model = -2.0f;
    int rc = sound_gain_first_range(level, gain, pan[0], &first);
    // The model returns bare numbers, so this also ties the library's status constants to 22 and
    // 34.
    ASSERT_EQ(rc, model_gain_first_range(level, gain, pan[0], &first_model)) << i;
    if (rc == 0) {
      ASSERT_EQ(bits(first), bits(first_model)) << i;
    }

    // In the first range a layer send and a send that are both nonzero are refused, so zeros are
    // mixed in to reach the accepted path too.
    int8_t layer_send = (int8_t)(uniform(0, 3) ? uniform(-128, 127) : 0), send = (int8_t)(uniform(0, 3) ? uniform(-128, 127) : 0);
    uint8_t engine_send = (uint8_t)uniform(0, 255);
    int first_range = uniform(0, 1);
    float s = -1.0f, s_model = -2.0f;
    rc = sound_instance_send_gain(first_range, layer_send, send, engine_send, level, &s);
    ASSERT_EQ(rc, model_send(first_range, layer_send, send, engine_send, level, &s_model)) << i;
    if (rc == 0) {
      ASSERT_EQ(bits(s), bits(s_model)) << i;
    }

    int32_t option = uniform(-20, 40);
    ASSERT_EQ(bits(sound_option_level_gain(option)), bits(model_option_level(option))) << option;
  }
}

TEST_F(VoiceGain, GainRulesRefuse) {
  // The arrays have seven entries so that only the speaker count can be the reason for the first
  // refusal. Ramp must stay 0 then.
  float pan[7] = {}, gains[7] = {};
  uint8_t ramp = 0;
  EXPECT_EQ(sound_gains_plain(1.0f, pan, gains, &ramp, 127, 7), ZARN_EINVAL);
  EXPECT_EQ(ramp, 0);
  EXPECT_EQ(sound_gains_plain(1.0f, nullptr, gains, &ramp, 127, 5), ZARN_EINVAL);

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float level;
    int8_t gain;
    float pan;
    int expected;
  };
  // Two indexes decide each case: d = gain * level + 0.5 and e = pan * 127, both of which must lie
  // from 0 up to but not including 128. NaN and infinity are turned away first, with a status of
  // their own.
  const Case cases[] = {
      {1.0f, 127, 1.0f, 0},           // the loudest valid gain: d = 127.5, e = 127
      {nan, 127, 1.0f, ZARN_EINVAL},  {1.0f, 127, inf, ZARN_EINVAL},  {-inf, 1, 0.5f, ZARN_EINVAL},
      {1.01f, 127, 1.0f, ZARN_ERANGE},  // d = 128.77: one past the table
      {1.0f, 127, 1.008f, ZARN_ERANGE},  // e = 128.016
      {127.5f, 1, 0.5f, ZARN_ERANGE},   // d = 128 exactly: trunc(128) is one past the table
      {126.5f, 1, 0.0f, 0},             // d = 127, e = 0: both ends of the table
      {1.0f, -1, 1.0f, ZARN_ERANGE},    // d below 0
      {1.0f, 127, -0.01f, ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    float out = -7.0f;
    EXPECT_EQ(sound_gain_first_range(c.level, c.gain, c.pan, &out), c.expected) << c.level << " " << c.pan;
    if (c.expected) {
      EXPECT_EQ(out, -7.0f);
    }
  }
  float out = 0.0f;
  ASSERT_EQ(sound_gain_first_range(1.0f, 127, 1.0f, &out), 0);
  EXPECT_EQ(bits(out), bits(from_bits(SOUND_GAIN_BITS[127]) * from_bits(SOUND_GAIN_BITS[127])));
  EXPECT_EQ(sound_gain_first_range(1.0f, 127, 1.0f, nullptr), ZARN_EINVAL);

  EXPECT_EQ(sound_instance_send_gain(1, 1, 1, 255, 1.0f, &out), ZARN_ENOTSUP);
  // A value other than 0 shows that the accepted call really writes its 0.
  out = 5.0f;
  EXPECT_EQ(sound_instance_send_gain(1, 0, 1, 255, 1.0f, &out), 0);
  EXPECT_EQ(out, 0.0f);
  EXPECT_EQ(sound_instance_send_gain(0, 127, 127, 0, 1.0f, &out), 0);  // the engine's send is 0
  EXPECT_EQ(out, 0.0f);
  EXPECT_EQ(sound_instance_send_gain(0, 1, 1, 1, 1.0f, nullptr), ZARN_EINVAL);
  // The option level counts in elevenths, so 11 gives 1.0; 12 and -3 are held to the ends.
  EXPECT_EQ(sound_option_level_gain(11), 1.0f);
  EXPECT_EQ(sound_option_level_gain(0), 0.0f);
  EXPECT_EQ(sound_option_level_gain(12), 1.0f);
  EXPECT_EQ(sound_option_level_gain(-3), 0.0f);
}

// Arbitrary arguments, NaN and infinities among them: every call returns a status and
// reads only inside its tables (the sanitizers watch the reads).
TEST_F(VoiceGain, ArbitraryArgumentsNeverCrash) {
  // Besides NaN and the infinities these hold values that overflow once multiplied, the smallest
  // denormal and negative zero.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3.4e38f, -3.4e38f, 1e-45f, -0.0f, 1e30f};
  int8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = (int8_t)i;
  for (int i = 0; i < 20000; ++i) {
    float level = uniform(0, 1) ? specials[uniform(0, 7)] : from_bits((uint32_t)rng());
    float pan = uniform(0, 1) ? specials[uniform(0, 7)] : from_bits((uint32_t)rng());
    int8_t byte = (int8_t)uniform(-128, 127);
    float out = 0.0f;
    int rc = sound_gain_first_range(level, byte, pan, &out);
    EXPECT_TRUE(rc == 0 || rc == ZARN_EINVAL || rc == ZARN_ERANGE);
    rc = sound_instance_send_gain(uniform(0, 1), byte, (int8_t)uniform(-128, 127), (uint8_t)uniform(0, 255), level, &out);
    EXPECT_TRUE(rc == 0 || rc == ZARN_ENOTSUP);
    float pans[6] = {pan, pan, pan, pan, pan, pan}, gains[6];
    uint8_t ramp = 0;
    EXPECT_EQ(sound_gains_plain(level, pans, gains, &ramp, byte, (uint32_t)uniform(0, 6)), 0);
    // The pitch function isn't told how long its table is, so the caller must keep the step inside
    // it, here 0 to 255.
    sound_pitch_ratio((int16_t)rng(), (int16_t)rng(), (uint8_t)rng(), uniform(0, 1) ? table : nullptr,
                      (uint32_t)uniform(0, 255), (int16_t)rng());
    SoundStepBlock block = {};
    block.step_index = (uint8_t)rng();
    // The sequence carries its length, so here the base may be any 32-bit number.
    block.sequence = {table, (int32_t)rng(), (uint64_t)uniform(0, 256)};
    rc = sound_volume_curve(&block, (int32_t)rng(), (int32_t)rng(), (int32_t)rng(), (int32_t)rng(), &out);
    EXPECT_TRUE(rc == 0 || rc == ZARN_ERANGE);
    GameRandom g;
    sound_random_seed(&g, (uint32_t)rng());
    SoundLayerTune layer = {(uint8_t)rng(), (int8_t)rng(), (int8_t)rng(), (int8_t)rng(), (int8_t)rng(), (int16_t)rng(), (int16_t)rng()};
    SoundLayerValues values;
    EXPECT_EQ(sound_layer_values(&values, &layer, &g, (int16_t)rng(), (int16_t)rng(), (int32_t)rng(), (int32_t)rng()), 0);
    int32_t r = sound_random_range(&g, (int32_t)rng());
    EXPECT_GE(r, -65536);
    EXPECT_LE(r, 65535);
    sound_option_level_gain((int32_t)rng());
  }
}

}  // namespace
