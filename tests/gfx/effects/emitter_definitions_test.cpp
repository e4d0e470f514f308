/*
 * Checks the chain that decides whether an emitter of the library may run. The library is opened
 * from a template of rows and read by index, the noise table supplies smooth samples and a small
 * random generator, and the gate combines a row's speed window, chance and noise threshold into
 * one open or shut answer. The gate shares the table's random state and the caller's noise phase,
 * so the order of calls decides what each later call sees.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "gfx/effects/emitter_definitions.h"
#include "host/float/x87.h"

namespace {

// Closes the library when the test ends, also when a failed ASSERT returns early.
struct Library {
  EmitterDefinitionLibrary l = {};
  ~Library() { emitter_definition_library_close(&l); }
};

TEST(EmitterDefinitions, OpenGetAndClose) {
  Library lib;
  EXPECT_EQ(emitter_definition_get(&lib.l, 0), nullptr);  // no live copy yet
  ASSERT_EQ(emitter_definition_library_open(&lib.l), 1);
  EXPECT_EQ(emitter_definition_library_open(&lib.l), 0);  // a second open without close
  // The rows are numbered 0 to 19; index 20 is the first to give null.
  EXPECT_NE(emitter_definition_get(&lib.l, 19), nullptr);
  EXPECT_EQ(emitter_definition_get(&lib.l, 20), nullptr);
  ASSERT_EQ(emitter_definition_library_close(&lib.l), 1);
  EXPECT_EQ(emitter_definition_get(&lib.l, 0), nullptr);
  // While the closing flag is set an open is refused, even though no live copy exists. Clearing
  // the flag is enough to make it work again.
  lib.l.closing = 1;
  EXPECT_EQ(emitter_definition_library_open(&lib.l), 0);
  lib.l.closing = 0;
  EXPECT_EQ(emitter_definition_library_open(&lib.l), 1);
  EXPECT_EQ(emitter_definition_library_init(nullptr), 0);
  EXPECT_EQ(emitter_definition_library_close(nullptr), 0);
}

TEST(EmitterDefinitions, ASecondInitKeepsTheTemplate) {
  Library lib;
  ASSERT_EQ(emitter_definition_library_init(&lib.l), 1);
  // Changing the template between the two calls shows whether the second init writes the rows
  // again.
  lib.l.template_rows[3].size_start = 123.0f;
  ASSERT_EQ(emitter_definition_library_init(&lib.l), 1);
  EXPECT_EQ(lib.l.template_rows[3].size_start, 123.0f);
  // The open copies the template, with the counts and texture fields from the defaults.
  lib.l.template_rows[3].count = 99;
  // Ghosts are among the fields taken from the defaults: the 7 written here comes back as 4, while
  // the changed size_start survives the open.
  lib.l.template_rows[12].ghosts = 7;
  ASSERT_EQ(emitter_definition_library_open(&lib.l), 1);
  EXPECT_EQ(emitter_definition_get(&lib.l, 3)->size_start, 123.0f);
  EXPECT_NE(emitter_definition_get(&lib.l, 3)->count, 99u);
  EXPECT_EQ(emitter_definition_get(&lib.l, 12)->ghosts, 4u);
}

TEST(EmitterDefinitions, TheTellingRowsHoldExactly) {
  Library lib;
  ASSERT_EQ(emitter_definition_library_open(&lib.l), 1);
  const EmitterDefinitionLibrary* l = &lib.l;
  // Rules that hold for every row, checked before the values of single rows.
  for (uint32_t i = 0; i < EMITTER_DEFINITIONS; ++i) {
    const EmitterDefinition* d = emitter_definition_get(l, i);
    EXPECT_EQ(d->stop_time, -1.0f) << i;
    EXPECT_EQ(d->frame_rate, 20.0f) << i;
    EXPECT_EQ(d->frame_count, 1) << i;
    // The two scales are separate fields but must agree; row 1, for example, holds 1.5 in both.
    EXPECT_EQ(d->velocity_time_scale, d->time_scale) << i;
    EXPECT_GE(d->count, 1u) << i;
    EXPECT_LE(d->count, 15u) << i;
    EXPECT_LE(d->size_end, 300.0f) << i;
    EXPECT_LE(d->texture_selector, 80u) << i;
  }
  const EmitterDefinition* r0 = emitter_definition_get(l, 0);
  EXPECT_EQ(r0->velocity_axis[0][0], 150.0f);
  EXPECT_EQ(r0->velocity_axis[1][1], 150.0f);
  EXPECT_EQ(r0->velocity_axis[2][2], 150.0f);
  EXPECT_EQ(r0->count, 1u);
  EXPECT_EQ(r0->blend_index, 1u);
  EXPECT_EQ(r0->texture_selector, 5u);
  EXPECT_EQ(r0->size_start, 40.0f);
  EXPECT_EQ(r0->size_end, 20.0f);
  EXPECT_EQ(r0->lifetime_mean, 1.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r0->colours[1][i], 1.0f);
  EXPECT_EQ(r0->owner_velocity_weight, 1.0f);
  EXPECT_EQ(r0->speed_max, 140.0f);
  EXPECT_EQ(r0->chance, 1.0f);
  const EmitterDefinition* r1 = emitter_definition_get(l, 1);
  EXPECT_EQ(r1->area_axis1[0], 10.0f);
  EXPECT_EQ(r1->area_axis2[1], 10.0f);
  EXPECT_EQ(r1->time_scale, 1.5f);
  EXPECT_EQ(r1->velocity_time_scale, 1.5f);
  EXPECT_EQ(r1->drift[2], 1690.0f);
  EXPECT_EQ(r1->size_spread, 50.0f);
  EXPECT_EQ(r1->lifetime_mean, 0.25f);
  EXPECT_EQ(r1->texture_selector, 24u);
  EXPECT_EQ(r1->attach_offset[0], 3.0f);
  EXPECT_EQ(r1->attach_offset[2], 3.0f);
  const EmitterDefinition* r8 = emitter_definition_get(l, 8);
  const EmitterDefinition* r9 = emitter_definition_get(l, 9);
  EXPECT_EQ(r8->count, 3u);
  EXPECT_EQ(r9->count, 8u);
  EXPECT_EQ(r8->velocity_axis[1][0], 87.5f);
  EXPECT_EQ(r8->velocity_axis[2][1], 270.0f);
  EXPECT_EQ(r8->ghost_spacing, 0.01f);
  // The floats are compared exactly, so a row must hold the same rounded value as the literal
  // here, not just a close one.
  EXPECT_EQ(r8->size_start, 6.976f);
  EXPECT_EQ(r8->size_end, 20.6f);
  EXPECT_EQ(r8->size_spread, 6.208f);
  EXPECT_EQ(r8->attach_offset[0], -39.5f);
  EXPECT_EQ(r8->attach_offset[2], -21.5f);
  EXPECT_EQ(r8->local_velocity[0], -394.25f);
  EXPECT_EQ(r8->speed_max, 110.0f);
  // Row 8 ends at the speed where row 9 begins. The gate includes both ends of a window, so 110
  // itself belongs to both rows.
  EXPECT_EQ(r9->speed_min, 110.0f);
  EXPECT_EQ(r9->speed_max, 140.0f);
  EXPECT_EQ(r9->lifetime_mean, 0.2f);
  const EmitterDefinition* r11 = emitter_definition_get(l, 11);
  EXPECT_EQ(r11->count, 10u);
  EXPECT_EQ(r11->velocity_axis[2][2], 120.0f);
  EXPECT_EQ(r11->lifetime_range, 2.0f);
  EXPECT_EQ(r11->local_velocity[2], -223.0f);
  EXPECT_EQ(r11->speed_max, 55.0f);
  EXPECT_EQ(r11->noise_threshold, 0.42f);
  EXPECT_EQ(r11->noise_rate, 0.2f);
  const EmitterDefinition* r12 = emitter_definition_get(l, 12);
  EXPECT_EQ(r12->ghosts, 4u);
  EXPECT_EQ(r12->texture_selector, 41u);
  EXPECT_EQ(r12->ghost_spacing, 0.001f);
  EXPECT_EQ(r12->size_start, 0.00001f);
  EXPECT_EQ(r12->size_spread, 10.112f);
  const EmitterDefinition* r13 = emitter_definition_get(l, 13);
  EXPECT_EQ(r13->count, 15u);
  EXPECT_EQ(r13->velocity_axis[1][1], 152.5f);
  EXPECT_EQ(r13->size_end, 200.0f);
  EXPECT_EQ(r13->owner_velocity_weight, 1.2f);
  EXPECT_EQ(r13->speed_min, 55.0f);
  EXPECT_EQ(r13->noise_threshold, 0.5f);
  const EmitterDefinition* r14 = emitter_definition_get(l, 14);
  EXPECT_EQ(r14->velocity_axis[2][2], 270.0f);
  EXPECT_EQ(r14->size_end, 300.0f);
  EXPECT_EQ(r14->lifetime_range, 2.3f);
  EXPECT_EQ(r14->local_velocity[0], 200.0f);
  EXPECT_EQ(r14->noise_threshold, 1.0f);
  EXPECT_EQ(r14->noise_rate, 0.4f);
  // Pairs of row number and sideways attach offset. The row is stored as a float only to share the
  // array and is cast back for the lookup.
  const float pairs[4][2] = {{6, -13.75f}, {7, 16.25f}, {16, 6.25f}, {19, -6.25f}};
  for (const auto& p : pairs) EXPECT_EQ(emitter_definition_get(l, (uint32_t)p[0])->attach_offset[1], p[1]);
  const uint32_t selectors[3][2] = {{10, 41}, {17, 38}, {18, 41}};
  for (const auto& p : selectors) EXPECT_EQ(emitter_definition_get(l, p[0])->texture_selector, p[1]);
}

TEST(NoiseTable, SeededTableAndSamples) {
  NoiseTable t;
  noise_table_init_seeded(&t);
  EXPECT_EQ(t.random_state, 75287321u);
  EXPECT_EQ(t.sample_count, 160.0f);
  EXPECT_EQ(t.samples[1], 0.104759f);
  // Index 160 is one past the 160 counted samples: a closing zero that the last sample can blend
  // with.
  EXPECT_EQ(t.samples[160], 0.0f);
  // Samples 0, 10, 20 and so on up to 150 are zero.
  for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(t.samples[r * 10], 0.0f) << r;
  for (float v : t.samples) {
    EXPECT_GE(v, -0.5f);
    EXPECT_LE(v, 0.5f);
  }
  float v = 1.0f;
  // At position 0 all three octaves land on sample 0, which is zero, so the 1.0 put in v
  // beforehand must be replaced.
  ASSERT_EQ(noise_sample(&t, 0.0f, &v), 1);
  EXPECT_EQ(v, 0.0f);
  // x = 1.5/160: octave f = 1.5, 3, 6; the third octave counts twice.
  ASSERT_EQ(noise_sample(&t, 1.5f / 160.0f, &v), 1);
  const float x = 1.5f / 160.0f;
  float f0 = 160.0f * (1.0f * x), f1 = 160.0f * (2.0f * x), f2 = 160.0f * (4.0f * x);
  // Each octave blends two neighbouring samples by the fraction of its position, with weights 1,
  // 0.5 and 0.25. At 1.5 the first lies halfway between samples 1 and 2; the others land on
  // samples 3 and 6, apart from rounding.
  float o0 = ((1.0f - (f0 - 1.0f)) * t.samples[1] + (f0 - 1.0f) * t.samples[2]) * 1.0f;
  float o1 = ((1.0f - (f1 - 3.0f)) * t.samples[3] + (f1 - 3.0f) * t.samples[4]) * 0.5f;
  float o2 = ((1.0f - (f2 - 6.0f)) * t.samples[6] + (f2 - 6.0f) * t.samples[7]) * 0.25f;
  // The additions keep this order because float sums round differently when regrouped, and the
  // comparison is exact.
  EXPECT_EQ(v, ((0.0f + o0) + o1 + o2) + o2);
  // The last sample blends with the closing 0.0; wrapping past 160 reuses the table.
  ASSERT_EQ(noise_sample(&t, 1.0f, &v), 1);
  // Negative and far too large positions are reported as failures and not wrapped.
  EXPECT_EQ(noise_sample(&t, -0.01f, &v), 0);
  EXPECT_EQ(noise_sample(&t, 1.0e30f, &v), 0);
  EXPECT_EQ(noise_sample(nullptr, 0.0f, &v), 0);
  NoiseTable plain;
  noise_table_init(&plain);
  EXPECT_EQ(plain.random_state, 0u);
}

TEST(NoiseTable, LocalGeneratorValues) {
  uint32_t state = NOISE_SEED;
  // The low 23 bits become the mantissa under the exponent of 1.0, so the state is itself the bit
  // pattern of a float from 1.0 up to just below 2.0. The product may overflow: unsigned
  // arithmetic wraps, and the kept bits are not affected.
  const uint32_t expected = ((NOISE_SEED * 102349u + 6901884u) & 0x7FFFFFu) | 0x3F800000u;
  const float u = noise_random_next(&state);
  EXPECT_EQ(state, expected);
  EXPECT_EQ(x87_bits32(u), expected);
  for (int i = 0; i < 1000; ++i) {
    const float w = noise_random_next(&state);
    ASSERT_GE(w, 1.0f);
    ASSERT_LT(w, 2.0f);
  }
}

}  // namespace

namespace {

// Fills only the fields the gate tests. A chance of 1.0 and a threshold of 1.0 leave the speed
// window as the one deciding condition.
EmitterDefinition gated(float lo, float hi, float chance, float threshold) {
  EmitterDefinition d = {};
  d.speed_min = lo;
  d.speed_max = hi;
  d.chance = chance;
  d.noise_threshold = threshold;
  d.noise_rate = 1.2f;  // 1.2 x 0.016666668 = 0.02 a step
  return d;
}

TEST(EmitterGate, TheSpeedWindowIncludesBothEnds) {
  NoiseTable n;
  noise_table_init_seeded(&n);
  const EmitterDefinition d = gated(10.0f, 50.0f, 1.0f, 1.0f);
  // Window limits are multiplied by 27.777779 before the comparison, so 10 to 50 means speeds of
  // about 277.8 to 1388.9. The speed of 300 lies inside, which leaves the muted flag as the reason
  // for a shut gate. A NaN speed fails the comparisons and shuts it too.
  struct Case {
    float speed;
    uint8_t muted;
    int open;
  } cases[] = {
      {10.0f * 27.777779f, 0, 1},  {50.0f * 27.777779f, 0, 1}, {50.0f * 27.777779f * 1.0001f, 0, 0},
      {10.0f * 27.777779f * 0.999f, 0, 0}, {NAN, 0, 0}, {300.0f, 1, 0},
  };
  for (const Case& c : cases) {
    float phase = 0.0f;
    // Starts at neither answer, so a call that leaves the result unwritten is noticed.
    int open = -1;
    ASSERT_EQ(emitter_gate(&d, c.muted, &phase, c.speed, &n, &open), 1);
    EXPECT_EQ(open, c.open) << c.speed << " muted " << (int)c.muted;
  }
  EXPECT_EQ(n.random_state, NOISE_SEED);  // chance 1.0 draws nothing
  // An unordered minimum shuts the gate.
  const EmitterDefinition unordered = gated(NAN, 50.0f, 1.0f, 1.0f);
  float phase = 0.0f;
  int open = -1;
  ASSERT_EQ(emitter_gate(&unordered, 0, &phase, 100.0f, &n, &open), 1);
  EXPECT_EQ(open, 0);
}

TEST(EmitterGate, ChanceDrawsBelow099AndTheNoisePhaseWraps) {
  NoiseTable n;
  noise_table_init_seeded(&n);
  float phase = 0.0f;
  int open = -1;
  const EmitterDefinition always = gated(0.0f, 1000.0f, 0.99f, 1.0f);
  ASSERT_EQ(emitter_gate(&always, 0, &phase, 1.0f, &n, &open), 1);
  EXPECT_EQ(n.random_state, NOISE_SEED);
  EXPECT_EQ(open, 1);
  // Below 0.99 a value is drawn even when the speed has shut the gate already.
  const EmitterDefinition sometimes = gated(0.0f, 0.0f, 0.5f, 1.0f);
  uint32_t state = NOISE_SEED;
  // Repeats the draw on a copy of the state, to know in advance both the value and the state the
  // gate must end with.
  const float u = noise_random_next(&state);
  ASSERT_EQ(emitter_gate(&sometimes, 0, &phase, 100.0f, &n, &open), 1);
  EXPECT_EQ(n.random_state, state);
  EXPECT_EQ(open, 0);
  // Rewinds the generator so that the next gate call draws the same u again.
  n.random_state = NOISE_SEED;
  const EmitterDefinition chance = gated(0.0f, 1000.0f, 0.5f, 1.0f);
  ASSERT_EQ(emitter_gate(&chance, 0, &phase, 100.0f, &n, &open), 1);
  // The draw lies in 1.0 to 2.0, so taking 1 off gives a fraction. The gate shuts only when that
  // fraction is above the chance.
  EXPECT_EQ(open, u - 1.0f > 0.5f ? 0 : 1);
  // The noise phase: 3.99 + 0.02 wraps to 0.01 once.
  const EmitterDefinition noisy = gated(0.0f, 1000.0f, 1.0f, 0.5f);
  phase = 3.99f;
  ASSERT_EQ(emitter_gate(&noisy, 0, &phase, 100.0f, &n, &open), 1);
  EXPECT_NEAR(phase, 0.01f, 1e-6f);
  float v = 0.0f;
  ASSERT_EQ(noise_sample(&n, phase, &v), 1);
  // Samples stay within 0.5 either way and the octave weights add up to 2, so v lies in -1 to 1
  // and this maps it to 0 to 1. That is why a threshold of 1.0 lets the other tests ignore the
  // noise.
  EXPECT_EQ(open, (v + 1.0f) / 2.0f > 0.5f ? 0 : 1);
  phase = -1.0f;  // a negative phase fails the sample, and so the step
  EXPECT_EQ(emitter_gate(&noisy, 0, &phase, 100.0f, &n, &open), 0);
}

}  // namespace
