/*
 * Checks the low-pass, high-pass and voice filters against reference models, comparing float bit
 * patterns and not approximate values. The usual path is to set up a state, run a random block
 * through it, step the model over the same input and compare both the samples and the state left
 * behind. Setup also serves to change a filter or switch it off, so the tests call it again on
 * existing states to see what is kept or freed. The last tests swap in an allocator that fails and
 * feed arbitrary arguments.
 */
#include "audio/engine/voice/voice_filters.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <random>
#include <vector>

#include "audio/engine/voice/sound_memory.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/audio/engine/voice/voice_model.h"

namespace {

// Comparing bits tells 0.0 from -0.0 and lets a NaN match itself, neither of which == does.
uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

class VoiceFilters : public ::testing::Test {
 protected:
  // The floating-point environment must be in place before a filter runs, since the comparisons
  // allow no rounding difference.
  void SetUp() override { ASSERT_EQ(x87_environment_init(), 1); }
  // The fixed seed, with a new fixture for each test, makes a failing iteration repeat on the next
  // run.
  std::mt19937 rng{0xF117E5u};
  // Both ends are included, so uniform(0, 3) is nonzero three times in four.
  int32_t uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
  std::vector<float> samples(size_t n, float scale) {
    std::vector<float> v(n);
    for (float& s : v) s = std::uniform_real_distribution<float>(-scale, scale)(rng);
    return v;
  }
};

// ---- low-pass ----------------------------------------------------------------------------------

TEST_F(VoiceFilters, LowPassSwitchesOffAtHalfTheRate) {
  struct Case {
    uint32_t cutoff;
    bool on;
  };
  // Half of 48000 is 24000: that cutoff already switches the filter off, and 23999 is the highest
  // that keeps it on.
  for (Case c : {Case{65535, false}, Case{24000, false}, Case{23999, true}, Case{1000, true}, Case{0, true}}) {
    SCOPED_TRACE(c.cutoff);
    LowPassState* state = nullptr;
    // Starting from a live filter makes the off cases prove that setup frees the state and clears
    // the pointer.
    ASSERT_EQ(low_pass_setup(&state, 48000, 100), 0);  // an existing filter first
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(low_pass_setup(&state, 48000, c.cutoff), 0);
    EXPECT_EQ(state != nullptr, c.on);
    // In the off cases the state is already null here, which free has to accept.
    low_pass_free(&state);
    EXPECT_EQ(state, nullptr);
  }
  LowPassState* state = nullptr;
  EXPECT_EQ(low_pass_setup(&state, 0, 100), ZARN_EINVAL);
  EXPECT_EQ(low_pass_setup(nullptr, 48000, 100), ZARN_EINVAL);
  EXPECT_EQ(state, nullptr);
}

TEST_F(VoiceFilters, LowPassMatchesTheModel) {
  for (int i = 0; i < 10000; ++i) {
    // Three quarters of the rounds use the usual rate and the rest any rate from 1 Hz, where
    // nearly every cutoff switches the filter off.
    uint32_t rate = uniform(0, 3) ? 48000 : (uint32_t)uniform(1, 96000);
    uint32_t cutoff = (uint32_t)uniform(0, 65535);
    LowPassState* state = nullptr;
    ASSERT_EQ(low_pass_setup(&state, rate, cutoff), 0);
    ModelLowPass model = model_low_pass(rate, cutoff);
    ASSERT_EQ(state != nullptr, model.on) << rate << " " << cutoff;
    if (!state) continue;
    ASSERT_EQ(bits(state->a), bits(model.a)) << rate << " " << cutoff;
    ASSERT_EQ(bits(state->b), bits(model.b)) << rate << " " << cutoff;
    std::vector<float> x = samples(8, 32768.0f);
    // The filter works in place, so the input is kept apart for the model.
    std::vector<float> y = x;
    low_pass_run(state, y.data(), y.size());
    // The model's memory between samples; it starts at zero like that of a new filter.
    float out = 0.0f;
    for (size_t j = 0; j < x.size(); ++j) ASSERT_EQ(bits(y[j]), bits(model_low_pass_step(model, &out, x[j]))) << j;
    EXPECT_EQ(bits(state->output), bits(out));
    // A new cutoff keeps the output running.
    ASSERT_EQ(low_pass_setup(&state, rate, cutoff / 2), 0);
    EXPECT_EQ(bits(state->output), bits(out));
    low_pass_free(&state);
  }
}

// ---- high-pass ---------------------------------------------------------------------------------

TEST_F(VoiceFilters, HighPassTaps) {
  HighPassState* a = nullptr;
  HighPassState* b = nullptr;
  // 20000 Hz at 48000 asks for f = 0.833 and gets 0.8, which 19200 Hz gives exactly.
  ASSERT_EQ(high_pass_setup(&a, 48000, 20000), 0);
  ASSERT_EQ(high_pass_setup(&b, 48000, 19200), 0);
  EXPECT_EQ(memcmp(a->taps, b->taps, sizeof a->taps), 0);
  // 19000 Hz gives f = 0.792, below the limit of 0.8, so its taps must differ.
  ASSERT_EQ(high_pass_setup(&b, 48000, 19000), 0);
  EXPECT_NE(memcmp(a->taps, b->taps, sizeof a->taps), 0);

  for (uint32_t cutoff : {100u, 1000u, 5000u, 12000u, 20000u}) {
    SCOPED_TRACE(cutoff);
    ASSERT_EQ(high_pass_setup(&a, 48000, cutoff), 0);
    const float* t = a->taps;
    // Nine taps t0 t1 t2 t3 t4 t3 t2 t1 t0: gain 1 at Nyquist, less at DC, and nearly
    // nothing there once the cutoff is high enough for nine taps to resolve.
    double nyquist = 2.0 * (t[0] - t[1] + t[2] - t[3]) + t[4];
    // At DC the samples are equal, so the gain is the plain sum of the nine taps.
    double dc = 2.0 * (t[0] + t[1] + t[2] + t[3]) + t[4];
    EXPECT_NEAR(nyquist, 1.0, 1e-6);
    EXPECT_LT(fabs(dc), 1.0);
    // Below this cutoff nine taps are too few to suppress DC well, so only the looser bound above
    // applies.
    if (cutoff >= 12000) {
      EXPECT_LT(fabs(dc), 0.1);
    }
  }
  // Cutoff 0 switches it off and frees the state.
  ASSERT_EQ(high_pass_setup(&a, 48000, 0), 0);
  EXPECT_EQ(a, nullptr);
  high_pass_free(&b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(high_pass_setup(&a, 0, 100), ZARN_EINVAL);
  EXPECT_EQ(high_pass_setup(nullptr, 48000, 100), ZARN_EINVAL);
}

TEST_F(VoiceFilters, HighPassMatchesTheModel) {
  for (int i = 0; i < 10000; ++i) {
    uint32_t rate = uniform(0, 3) ? 48000 : (uint32_t)uniform(8000, 96000);
    uint32_t cutoff = (uint32_t)uniform(0, 65535);
    HighPassState* state = nullptr;
    ASSERT_EQ(high_pass_setup(&state, rate, cutoff), 0);
    ModelHighPass model = model_high_pass(rate, cutoff);
    ASSERT_EQ(state != nullptr, model.on);
    if (!state) continue;
    // Five values describe the nine taps, as the other four mirror them.
    for (int k = 0; k < 5; ++k) ASSERT_EQ(bits(state->taps[k]), bits(model.taps[k])) << rate << " " << cutoff << " " << k;
    std::vector<float> x = samples(12, 32768.0f);
    std::vector<float> y(x.size());
    high_pass_run(state, x.data(), y.data(), x.size());
    // Nine taps need the current sample and the eight before it.
    float history[8] = {};
    for (size_t j = 0; j < x.size(); ++j) ASSERT_EQ(bits(y[j]), bits(model_high_pass_step(model, history, x[j]))) << j;
    // Compares the order of the stored samples as well as their values, because the next block
    // continues from them.
    EXPECT_EQ(memcmp(state->history, history, sizeof history), 0);
    // In place gives the same.
    HighPassState* again = nullptr;
    // A new state is needed, as the first one now holds the history of the block just run.
    ASSERT_EQ(high_pass_setup(&again, rate, cutoff), 0);
    high_pass_run(again, x.data(), x.data(), x.size());
    // x was overwritten by the run in place, so it now holds output and must equal the separate
    // output in y.
    EXPECT_EQ(memcmp(x.data(), y.data(), y.size() * sizeof(float)), 0);
    high_pass_free(&again);
    high_pass_free(&state);
  }
}

// ---- voice filter ------------------------------------------------------------------------------

TEST_F(VoiceFilters, VoiceFilterCoefficient) {
  struct Case {
    int32_t value;
    float expected;
  };
  // 0 and 31 share the lowest coefficient, 1/256, so the filter never closes completely; 8000
  // already gives 1.0.
  for (Case c : {Case{0xFFFF, 1.0f}, Case{8000, 1.0f}, Case{8160, 1.0f}, Case{0, 1.0f / 256.0f}, Case{31, 1.0f / 256.0f}}) {
    VoiceFilterState* state = nullptr;
    ASSERT_EQ(voice_filter_setup(&state, c.value), 0);
    EXPECT_EQ(bits(state->coefficient), bits(c.expected)) << c.value;
    voice_filter_free(&state);
  }
  // A stride of 7 runs through all values of the low bits, so the edges of the coefficient steps
  // are met from both sides.
  for (int32_t value = 0; value < 9000; value += 7) {
    float c = 0.0f;
    ASSERT_EQ(voice_filter_coefficient(value, &c), 0);
    EXPECT_EQ(bits(c), bits(model_voice_coefficient(value))) << value;
  }
  VoiceFilterState* state = nullptr;
  EXPECT_EQ(voice_filter_setup(&state, -1), ZARN_EINVAL);
  EXPECT_EQ(voice_filter_setup(nullptr, 100), ZARN_EINVAL);
  EXPECT_EQ(state, nullptr);
}

TEST_F(VoiceFilters, VoiceFilterMatchesTheModel) {
  for (int i = 0; i < 10000; ++i) {
    int32_t value = uniform(0, 9000);
    VoiceFilterState* state = nullptr;
    ASSERT_EQ(voice_filter_setup(&state, value), 0);
    float c = state->coefficient, low = 0.0f, band = 0.0f;
    // Half of the blocks go far beyond the 16-bit sample range, so that loud input is compared
    // with the model too.
    std::vector<float> x = samples(16, uniform(0, 1) ? 32768.0f : 200000.0f);
    std::vector<float> y = x;
    ASSERT_EQ(voice_filter_run(state, y.data(), y.size()), 0);
    // The model updates low and band through the pointers, which leaves them ready for the state
    // checks after the loop.
    for (size_t j = 0; j < x.size(); ++j) ASSERT_EQ(bits(y[j]), bits(model_voice_filter_step(c, &low, &band, x[j]))) << j;
    EXPECT_EQ(bits(state->low), bits(low));
    EXPECT_EQ(bits(state->band), bits(band));
    // A new value keeps low and band.
    ASSERT_EQ(voice_filter_setup(&state, value / 2), 0);
    EXPECT_EQ(bits(state->low), bits(low));
    voice_filter_free(&state);
  }
}

TEST_F(VoiceFilters, VoiceFilterRefusesNonFiniteSamplesBeforeChangingAny) {
  VoiceFilterState* state = nullptr;
  ASSERT_EQ(voice_filter_setup(&state, 2000), 0);
  // Fills the state with nonzero values first, so that a refused run which cleared or advanced it
  // would be noticed.
  float warm[4] = {1000.0f, -2000.0f, 3000.0f, 50.0f};
  ASSERT_EQ(voice_filter_run(state, warm, 4), 0);
  VoiceFilterState before = *state;
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    float block[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    block[4] = bad;  // the last one: nothing before it may change either
    float copy[5];
    memcpy(copy, block, sizeof copy);
    // To refuse the block without touching it, the run has to look at every sample before it
    // filters the first.
    EXPECT_EQ(voice_filter_run(state, block, 5), ZARN_EDOM);
    EXPECT_EQ(memcmp(block, copy, sizeof block), 0);
    EXPECT_EQ(memcmp(state, &before, sizeof before), 0);
  }
  EXPECT_EQ(voice_filter_run(nullptr, warm, 4), ZARN_EINVAL);
  // An empty block is a success, unlike a missing state.
  EXPECT_EQ(voice_filter_run(state, warm, 0), 0);
  voice_filter_free(&state);
  voice_filter_free(nullptr);
}

// ---- memory ------------------------------------------------------------------------------------

struct FailingMemory {
  SoundMemoryOps ops;
  // Lowered by each release and never raised, so 0 at the end means that the setups released
  // nothing they had failed to get.
  int live = 0;
};

void* failing_zeroed(void*, size_t) { return nullptr; }
void failing_release(void* context, void*) { ((FailingMemory*)context)->live--; }

TEST_F(VoiceFilters, SetUpsWithoutMemory) {
  FailingMemory memory;
  memory.ops = {&memory, failing_zeroed, failing_release};
  // The operations are shared by the whole process and point at a local, so the earlier ones must
  // be put back before this test returns.
  const SoundMemoryOps* before = sound_memory_install(&memory.ops);
  LowPassState* low = nullptr;
  HighPassState* high = nullptr;
  VoiceFilterState* voice = nullptr;
  EXPECT_EQ(low_pass_setup(&low, 48000, 1000), ZARN_ENOMEM);
  EXPECT_EQ(high_pass_setup(&high, 48000, 1000), ZARN_ENOMEM);
  EXPECT_EQ(voice_filter_setup(&voice, 1000), ZARN_ENOMEM);
  EXPECT_EQ(low, nullptr);
  EXPECT_EQ(high, nullptr);
  EXPECT_EQ(voice, nullptr);
  // Switching off needs no memory.
  EXPECT_EQ(low_pass_setup(&low, 48000, 30000), 0);
  EXPECT_EQ(high_pass_setup(&high, 48000, 0), 0);
  sound_memory_install(before);
  EXPECT_EQ(memory.live, 0);
}

// NaN, infinities and extreme cutoffs: the set-ups answer a status and the runs stay inside
// their buffers and states.
TEST_F(VoiceFilters, ArbitraryArgumentsNeverCrash) {
  // Adds values near the largest float, which overflow easily, and 1e-45, which is denormal, to
  // NaN and the infinities.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3.4e38f, -3.4e38f, 1e-45f};
  for (int i = 0; i < 2000; ++i) {
    uint32_t rate = (uint32_t)rng(), cutoff = (uint32_t)rng();
    // Raw 32-bit cutoffs almost always exceed the range used elsewhere, so half of them are cut
    // down to 16 bits.
    if (uniform(0, 1)) cutoff &= 0xFFFF;
    LowPassState* low = nullptr;
    HighPassState* high = nullptr;
    VoiceFilterState* voice = nullptr;
    int rc = low_pass_setup(&low, rate, cutoff);
    EXPECT_TRUE(rc == 0 || rc == ZARN_EINVAL);
    rc = high_pass_setup(&high, rate, cutoff);
    EXPECT_TRUE(rc == 0 || rc == ZARN_EINVAL);
    // Half of the random values are negative; those are refused and leave voice null.
    rc = voice_filter_setup(&voice, (int32_t)rng());
    EXPECT_TRUE(rc == 0 || rc == ZARN_EINVAL);
    float block[9];
    // About two samples in three are special, so a block of nine nearly always holds at least one.
    for (float& s : block) s = uniform(0, 2) ? specials[uniform(0, 5)] : (float)uniform(-40000, 40000);
    // low and high are null when the cutoff switched the filter off, and both runs must take that
    // as nothing to do.
    low_pass_run(low, block, 9);
    high_pass_run(high, block, block, 9);
    rc = voice_filter_run(voice ? voice : nullptr, block, 9);
    // The voice filter is stricter than the other two: a null state gives ZARN_EINVAL and a sample
    // that is not finite gives ZARN_EDOM.
    EXPECT_TRUE(rc == 0 || rc == ZARN_EDOM || (rc == ZARN_EINVAL && !voice));
    low_pass_free(&low);
    high_pass_free(&high);
    voice_filter_free(&voice);
  }
}

}  // namespace
