/*
 * Checks the tables and default values of the rider tuning and of the world jobs, largely by exact
 * value rather than by closeness. The fixture gives each of its tests a fresh tuning record and
 * resets the floating-point environment before and after it, since the sine fill depends on that
 * environment and one test changes it on purpose. The world job test fills its records with a byte
 * pattern first, so that untouched fields show.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>

#include "game/tuning/rider_tuning.h"
#include "game/tuning/world_job_defaults.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"

namespace {

// Lets floats be compared by their pattern, so that -0 and +0 count as different. memcpy is the
// defined way to read the bytes as another type.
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

// Both setters change the thread's own float settings, which stay in force for the code that
// follows until x87_environment_init puts the expected ones back.
void set_mxcsr(uint32_t m) { __asm__ volatile("ldmxcsr %0" : : "m"(m)); }
void set_control_word(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

struct Tuning : ::testing::Test {
  std::unique_ptr<RiderTuning> t{new RiderTuning()};
  void SetUp() override { ASSERT_EQ(x87_environment_init(), 1); }
  void TearDown() override { ASSERT_EQ(x87_environment_init(), 1); }
};

TEST_F(Tuning, TheSineTableIsTheProcessorsSineOfTheRoundedAngles) {
  ASSERT_EQ(rider_tuning_sine_init(t.get()), ZARN_OK);
  // One unit below the float nearest to two pi, 0x40C90FDB, so entry 512 falls about 3.02e-7 short
  // of a full turn and its sine is -3.02e-7 instead of 0.
  const float turn = from_bits(0x40C90FDAu);
  // 640 entries are a full turn of 512 plus a quarter of 128, so entry i + 128 exists for the last
  // angle too: 511 + 128 = 639.
  for (int i = 0; i < 640; ++i) {
    SCOPED_TRACE(i);
    volatile float product = (float)i * turn;  // each step rounded to single precision
    volatile float angle = product / 512.0f;
    EXPECT_EQ(bits(t->sine[i]), bits((float)sinl((long double)angle)));
  }
  EXPECT_EQ(bits(t->sine[0]), 0u);
  EXPECT_EQ(t->sine[128], 1.0f);
  EXPECT_NEAR(t->sine[512], -3.02e-7f, 0.01e-7f);
  EXPECT_NE(t->sine[512], 0.0f);
  EXPECT_EQ(t->sine[384], -1.0f);
  EXPECT_EQ(rider_tuning_sine_init(nullptr), ZARN_EINVAL);
  float small[2] = {};
  // The count has to be refused before anything is written, as small has room for 2 values and not
  // for 641.
  EXPECT_EQ(rider_tuning_sine_fill(small, 641), ZARN_EINVAL);
}

TEST_F(Tuning, OutsideTheGamesFloatEnvironmentTheTableIsRefusedUntouched) {
  struct Case {
    const char* what;
    uint32_t mxcsr;
    uint16_t control;
  };
  // Each row departs from the accepted pair 0x9F80 and 0x037F in one field. 0x1F80 lacks bit 15
  // (flush to zero), 0x9FC0 adds bit 6 (denormals are zero) and 0xDF80 sets the rounding bits to
  // up; 0x077F and 0x0F7F change the x87 rounding bits.
  const Case cases[] = {
      {"flush-to-zero off", 0x1F80, 0x037F},
      {"denormals are zero", 0x9FC0, 0x037F},
      {"SSE rounding up", 0xDF80, 0x037F},
      {"x87 rounding down", 0x9F80, 0x077F},
      {"x87 toward zero", 0x9F80, 0x0F7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (float& s : t->sine) s = 7.0f;
    set_mxcsr(c.mxcsr);
    set_control_word(c.control);
    const int rc = rider_tuning_sine_init(t.get());
    // The environment is reset before the checks, which would otherwise run under the odd setting
    // themselves.
    ASSERT_EQ(x87_environment_init(), 1);
    EXPECT_EQ(rc, ZARN_EDOM);
    for (float s : t->sine) ASSERT_EQ(s, 7.0f);
  }
  // Flags already raised are not part of the environment.
  set_mxcsr(0x9F80 | 0x3F);
  EXPECT_EQ(rider_tuning_sine_init(t.get()), ZARN_OK);
}

TEST_F(Tuning, EveryTabledDefault) {
  // With 0x55 in every byte the flag that guards the engine values is neither 0 nor 1, and a
  // default that is not written shows up as a wrong value.
  memset(t.get(), 0x55, sizeof *t);
  int marker = 0;
  // The address of a local stands in as the behaviour pointer. It is compared and not called, so
  // it need not be a function.
  RiderBehaviourFn behaviour = reinterpret_cast<RiderBehaviourFn>(&marker);
  t->ai_behaviour[1] = behaviour;
  rider_tuning_defaults(t.get());
  ASSERT_EQ(rider_tuning_engine_defaults(t.get()), ZARN_OK);  // only the flag 1 counts as set
  struct Value {
    const char* name;
    float got;
    float want;
  };
  const Value values[] = {
      {"head 0", t->head[0], 0.0f},
      {"head 3", t->head[3], 70.0f},
      {"ai_boost_skill", t->engine_first[0], 50.0f},
      {"ai_steer_dead_zone", t->engine_first[2], 0.02f},
      {"ai_crouch_skill", t->engine_first[6], 20.0f},
      {"ai_tweak_chance_min", t->engine_first[9], 30.0f},
      {"ai_random_chance_min", t->engine_first[11], 60.0f},
      {"ai_trick_hold_max", t->engine_first[13], 2.0f},
      {"ai_plan_chance_min", t->ai_plan_chance_min, 0.0f},
      {"ai_natural_chance_min", t->ai_natural_chance_min, 0.0f},
      {"second block [0]", t->engine_second[0], 0.1f},
      {"second block [3]", t->engine_second[3], 86.9153976f},
      {"second block [12]", t->engine_second[12], 100.0f},
      {"second block [21]", t->engine_second[21], 35.0202637f},
      {"second block [26]", t->engine_second[26], 300.0f},
      {"second block [36]", t->engine_second[36], 46.9987717f},
      {"second block [43]", t->engine_second[43], -496.701416f},
      {"second block [51]", t->engine_second[51], -925.0f},
      {"second block [53]", t->engine_second[53], 50.0f},
      {"ai_trail_gain", t->engine_second[54], 1.1f},
      {"ai_gate_countdown", t->engine_second[58], 180.0f},
      {"ai_gate_early", t->engine_second[60], 0.55f},
      {"ai_reset_seconds", t->engine_second[64], 3.7f},
      {"ai_reaction_seconds", t->engine_second[66], 2.0f},
      {"second block [72]", t->engine_second[72], 0.0239861f},
      {"contact_weight_factor", t->engine_second[75], 2.5003352f},
      {"air_start_height", t->engine_second[79], 2999.94263f},
      {"place_radius", t->engine_second[80], 0.979166687f},
      {"ai_speed_factor_rate", t->engine_second[81], 0.05f},
      {"board_speed_kmh", t->board_speed_kmh, 120.0f},
      {"ai_look_ahead", t->ai_look_ahead, 796.0f},
      {"rail_push_speed", t->rail_push_speed, 2450.0f},
      {"rail_balance_gain_wide", t->rail_balance_gain_wide, 1.8f},
      {"rail_balance_gain", t->rail_balance_gain, 0.3f},
      {"rail_center_zone", t->rail_center_zone, 2.5f},
      {"rail_flagged_gain", t->rail_flagged_gain, 2.0f},
      {"rail_attribute_gain", t->rail_attribute_gain, 2.6500762f},
      {"grind_meter_rate", t->grind_meter_rate, 0.06666667f},
      {"gravity x", t->gravity[0], 0.0f},
      {"gravity y", t->gravity[1], 0.0f},
      {"gravity z", t->gravity[2], -980.0f},
      {"gravity w", t->gravity[3], 0.0f},
      {"curve 0 point 1 x", t->speed_curves[0][1].speed_kmh, 40.5176f},
      {"curve 2 point 0 y", t->speed_curves[2][0].value, 40.9596f},
      {"curve 6 point 3 y", t->speed_curves[6][3].value, 0.885143f},
      {"curve 10 point 2 x", t->speed_curves[10][2].speed_kmh, 100.227f},
      {"curve 12 point 1 x", t->speed_curves[12][1].speed_kmh, 22.6156f},
      {"slow table 0 0", t->speed_table_slow[0][0], 70.0f},
      {"slow table 1 7", t->speed_table_slow[1][7], 104.0f},
      {"slow table 2 3", t->speed_table_slow[2][3], 100.0f},
  };
  for (const Value& v : values) EXPECT_EQ(bits(v.got), bits(v.want)) << v.name;
  for (uint32_t k = 0; k < RIDER_TUNING_SPEED_CURVES; ++k) {
    // speed_curve points into the same record, so a bytewise copy of the record would still point
    // at the curves of the first one.
    EXPECT_EQ(t->speed_curve[k], t->speed_curves[k]) << k;
    EXPECT_EQ(t->speed_curves[k][0].speed_kmh, 0.0f) << k;
    EXPECT_EQ(t->speed_curves[k][3].speed_kmh, 120.0f) << k;
  }
  for (uint32_t r = 0; r < RIDER_TUNING_SPEED_ROWS; ++r) {
    for (uint32_t c = 0; c < RIDER_TUNING_SPEED_COLUMNS; ++c) {
      EXPECT_EQ(t->speed_table_fast[r][c], t->speed_table_slow[r][c] + 5.0f) << r << " " << c;
    }
  }
  // The fast table lies directly after the slow one.
  EXPECT_EQ(reinterpret_cast<const float*>(t->speed_table_slow) + 24, &t->speed_table_fast[0][0]);
  const int32_t prewind_rows[3][2][5] = {
      {{245, 245, 245, 263, 258}, {268, 268, 268, 282, 277}},
      {{249, 257, 257, 267, 261}, {272, 272, 272, 286, 280}},
      {{246, 254, 254, 264, 259}, {269, 269, 269, 283, 278}},
  };
  // Rows 0, 6 and 8 are sampled. The first five numbers of each prewind_rows entry belong to
  // prewind_anims, the second five to prewind_second.
  const int rows[3] = {0, 6, 8};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(t->prewind_anims[rows[k]][c], prewind_rows[k][0][c]) << rows[k] << " " << c;
      EXPECT_EQ(t->prewind_second[rows[k]][c], prewind_rows[k][1][c]) << rows[k] << " " << c;
    }
  }
  EXPECT_EQ(t->ai_start_behaviour, behaviour);
  EXPECT_EQ(t->engine_values_set, 1u);
  EXPECT_EQ(t->gravity_set, 0u);  // the first grind snap writes the gravity
}

TEST_F(Tuning, TheEngineValuesAreWrittenOnce) {
  ASSERT_EQ(rider_tuning_engine_defaults(t.get()), ZARN_OK);
  t->engine_first[0] = 3.0f;
  t->engine_second[81] = 4.0f;
  // The refused second call must keep what was changed after the first one, so the 3 and the 4
  // have to survive it.
  EXPECT_EQ(rider_tuning_engine_defaults(t.get()), ZARN_EBUSY);
  EXPECT_EQ(t->engine_first[0], 3.0f);
  EXPECT_EQ(t->engine_second[81], 4.0f);
  EXPECT_EQ(rider_tuning_engine_defaults(nullptr), ZARN_EINVAL);
}

}  // namespace

namespace {
TEST_F(Tuning, AFilledModuleTableCountsAsLoaded) {
  float sine[RIDER_TUNING_SINE_ENTRIES] = {};
  EXPECT_EQ(rider_tuning_sine_loaded(nullptr), 0);
  // Loaded is judged by the contents and not by a flag: a table of zeros fails, and the
  // quarter-turn entry has to be exactly 1.
  EXPECT_EQ(rider_tuning_sine_loaded(sine), 0);
  ASSERT_EQ(rider_tuning_sine_fill(sine, RIDER_TUNING_SINE_ENTRIES), 0);
  EXPECT_EQ(rider_tuning_sine_loaded(sine), 1);
  sine[128] = 0.99999994f;  // one unit below the quarter turn
  EXPECT_EQ(rider_tuning_sine_loaded(sine), 0);
}
}  // namespace

namespace {
TEST(WorldJobDefaults, ColourRecordAndVertexTables) {
  JobColourRecord colour;
  memset(&colour, 0x5A, sizeof colour);
  world_job_colour_defaults(&colour);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(colour.colour[i], 96);
    EXPECT_EQ(colour.cached[i], -1.0f);
  }
  const uint32_t corner[4] = {0, 0, 255, 255};
  EXPECT_EQ(memcmp(colour.corner, corner, sizeof corner), 0);
  EXPECT_EQ(colour.corner_written, 0u);
  EXPECT_EQ(colour.strip_written, 0u);

  // static keeps this large table off the stack, and the memset gives it the same pattern at each
  // run.
  static JobVertexTables tables;
  memset(&tables, 0x77, sizeof tables);
  avalanche_vertex_table_fill(tables.avalanche);
  // Among the first 2048 entries the sampled even ones are black and the odd ones white; the
  // samples from 2048 to 2079 are yellow.
  struct Case {
    uint32_t index, red, green, blue;
  } cases[] = {{0, 0, 0, 0}, {1, 255, 255, 255}, {2046, 0, 0, 0}, {2047, 255, 255, 255},
               {2048, 255, 255, 0}, {2049, 255, 255, 0}, {2079, 255, 255, 0}};
  for (const Case& c : cases) {
    const JobVertex& v = tables.avalanche[c.index];
    EXPECT_EQ(v.red, c.red) << c.index;
    EXPECT_EQ(v.green, c.green) << c.index;
    EXPECT_EQ(v.blue, c.blue) << c.index;
    EXPECT_EQ(v.alpha, 255u) << c.index;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.u, 1.0f);
    EXPECT_EQ(v.spare[0], 0x77);  // not the jobs' to write
  }
  EXPECT_EQ(tables.corners[0].red, 0x77777777u);  // the avalanche table stops at its end

  uint32_t written = 0;
  // The corners take their colour from the record's corner values 0, 0, 255, 255, so red is 0 and
  // blue 255. The strip keeps its pattern until its own fill.
  environment_vertex_init(&colour, tables.corners, &written);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(tables.corners[7].blue, 255u);
  EXPECT_EQ(tables.corners[7].red, 0u);
  EXPECT_EQ(tables.strip[0].red, 0x77777777u);

  const int32_t strip_colour[3] = {10, 20, 30};
  environment_strip_fill(strip_colour, tables.strip);
  for (uint32_t i : {0u, 1u, 260u, 261u}) {
    EXPECT_EQ(tables.strip[i].y, (i & 1) ? 1.0f : 0.0f) << i;
    EXPECT_EQ(tables.strip[i].green, 20u);
    EXPECT_EQ(tables.strip[i].alpha, 255u);
  }
}
}  // namespace

namespace {
// The divisor is the largest component, and it is applied when it exceeds 1: {0.5, 4, 2} / 4 =
// {0.125, 1, 0.5}. A NaN taken as the largest fails the comparison with 1, so nothing is scaled
// then.
TEST(ColourTripleNormalise, ScalesByTheLargestAboveOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in[3], out[3];
  } cases[] = {
      {{0.5f, 1.0f, 0.25f}, {0.5f, 1.0f, 0.25f}},  // at most 1: kept
      {{2.0f, 1.0f, 0.5f}, {1.0f, 0.5f, 0.25f}},
      {{0.5f, 4.0f, 2.0f}, {0.125f, 1.0f, 0.5f}},
      {{1.0f, 2.0f, 8.0f}, {0.125f, 0.25f, 1.0f}},
      {{4.0f, 2.0f, nan}, {4.0f, 2.0f, nan}},  // the later, unordered value wins: kept
      {{nan, 2.0f, 1.0f}, {nan, 1.0f, 0.5f}},  // NaN first is passed over
  };
  for (const Case& c : cases) {
    float t[3] = {c.in[0], c.in[1], c.in[2]};
    colour_triple_normalise(t);
    for (int i = 0; i < 3; i++) {
      // NaN is the one value unequal to itself, so this picks out the components expected to be
      // NaN, which EXPECT_EQ could not match.
      if (c.out[i] != c.out[i]) {
        EXPECT_NE(t[i], t[i]) << i;
      } else {
        EXPECT_EQ(t[i], c.out[i]) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " at " << i;
      }
    }
  }
}
}  // namespace
