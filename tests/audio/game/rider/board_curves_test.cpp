// The board loop curves against a model written from the rules over the same tuning table
// of hand-placed breakpoints: the curve points, the slow-speed fade, the glide of the
// smoothing value and the curve set by surface class.
#include "audio/game/rider/board_curves.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/board_tuning.h"

namespace {

struct BoardCurves : ::testing::Test {
  float t[BOARD_TUNING_VALUES];
  float smooth[BOARD_CURVE_PLAYERS] = {};
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    board_tuning_build(t);
  }
};

BoardMotion motion(float speed, float pitch, float a, float b, int32_t player = 0) {
  return BoardMotion{speed, pitch, a, b, player};
}

}  // namespace

TEST_F(BoardCurves, EveryVariantAndSetMatchesTheModel) {
  const float speeds[] = {0.0f, 0.05f, 0.1f, 0.5f, 1.0f};
  const float loads[] = {-0.2f, 0.0f, 0.15f, 0.3f, 0.45f, 0.6f, 0.9f, 1.3f};
  for (int32_t set = 0; set < 3; ++set)
    for (float speed : speeds)
      for (float load : loads)
        for (float pitch : {0.2f, 0.7f, 1.1f}) {
          BoardMotion m = motion(speed, pitch, load, 0.1f);
          for (int variant = 0; variant < 2; ++variant) {
            float got_smooth[BOARD_CURVE_PLAYERS] = {}, model_smooth[BOARD_CURVE_PLAYERS] = {};
            int32_t v = -1, p = -1;
            int rc = variant == 0 ? board_curve0_eval(t, got_smooth, &m, set, &v, &p)
                                  : board_curve1_eval(t, got_smooth, &m, set, &v, &p);
            ASSERT_EQ(rc, 0);
            BoardCurveModel want = board_curve_model(t, model_smooth, m, variant, set);
            EXPECT_EQ(v, want.volume) << "variant " << variant << " set " << set << " speed " << speed << " load "
                                      << load << " pitch " << pitch;
            EXPECT_EQ(p, want.pitch) << "variant " << variant << " set " << set << " speed " << speed;
            EXPECT_EQ(got_smooth[0], model_smooth[0]);
          }
        }
}

TEST_F(BoardCurves, ASlowRiderHalvesTheVariant1VolumeOfSetsZeroAndTwo) {
  for (int32_t set : {0, 2}) {
    // Both start at their own load sum, so no glide comes between.
    float a[BOARD_CURVE_PLAYERS] = {0.5f}, b[BOARD_CURVE_PLAYERS] = {0.5f};
    BoardMotion fast = motion(0.5f, 0.7f, 0.3f, 0.2f), slow = motion(0.05f, 0.7f, 0.3f, 0.2f);
    int32_t vf = 0, vs = 0, pf = 0, ps = 0;
    ASSERT_EQ(board_curve1_eval(t, a, &fast, set, &vf, &pf), 0);
    ASSERT_EQ(board_curve1_eval(t, b, &slow, set, &vs, &ps), 0);
    EXPECT_GT(vf, 10) << "set " << set;
    EXPECT_EQ(vs, vf / 2) << "set " << set;
    EXPECT_EQ(ps, pf) << "the pitch follows the pitch input alone";
  }
  // Set 1 scales the load instead, before its curve.
  float a[BOARD_CURVE_PLAYERS] = {0.2f};
  BoardMotion slow = motion(0.05f, 0.7f, 0.3f, 0.2f);
  int32_t v = 0, p = 0;
  ASSERT_EQ(board_curve1_eval(t, a, &slow, 1, &v, &p), 0);
  EXPECT_FLOAT_EQ(a[0], 0.25f) << "the load sum halved is what the player keeps";
}

TEST_F(BoardCurves, TheSmoothingGlidesLargeChangesPerPlayer) {
  int32_t v = 0, p = 0;
  // Variant 0: s = (1 - load) x pitch input; a jump from 0 to 0.8 rises a quarter.
  BoardMotion m = motion(1.0f, 1.0f, 0.2f, 0.0f, 3);
  ASSERT_EQ(board_curve0_eval(t, smooth, &m, 0, &v, &p), 0);
  EXPECT_FLOAT_EQ(smooth[3], 0.2f);
  EXPECT_EQ(smooth[0], 0.0f) << "another player's value is left alone";
  smooth[3] = 0.8f;
  m = motion(1.0f, 1.0f, 0.8f, 0.0f, 3);  // s = 0.2: falls a quarter of 0.6
  ASSERT_EQ(board_curve0_eval(t, smooth, &m, 0, &v, &p), 0);
  EXPECT_FLOAT_EQ(smooth[3], 0.65f);
  smooth[3] = 0.25f;
  m = motion(1.0f, 1.0f, 0.8f, 0.0f, 3);  // within 0.1: taken as it is
  ASSERT_EQ(board_curve0_eval(t, smooth, &m, 0, &v, &p), 0);
  EXPECT_FLOAT_EQ(smooth[3], 0.2f);
  // Variant 1 rises by an eighth and falls by half.
  float s1[BOARD_CURVE_PLAYERS] = {};
  m = motion(1.0f, 1.0f, 0.8f, 0.0f, 1);
  ASSERT_EQ(board_curve1_eval(t, s1, &m, 0, &v, &p), 0);
  EXPECT_FLOAT_EQ(s1[1], 0.1f);
  s1[1] = 1.0f;
  m = motion(1.0f, 1.0f, 0.2f, 0.0f, 1);
  ASSERT_EQ(board_curve1_eval(t, s1, &m, 0, &v, &p), 0);
  EXPECT_FLOAT_EQ(s1[1], 0.6f);
}

TEST_F(BoardCurves, BadArgumentsAndUnorderedValues) {
  int32_t v = 5, p = 5;
  BoardMotion m = motion(1.0f, 1.0f, 0.2f, 0.0f, 6);
  EXPECT_EQ(board_curve0_eval(t, smooth, &m, 0, &v, &p), ZARN_ERANGE);
  m.player_slot = -1;
  EXPECT_EQ(board_curve1_eval(t, smooth, &m, 0, &v, &p), ZARN_ERANGE);
  m.player_slot = 0;
  EXPECT_EQ(board_curve1_eval(t, smooth, &m, 3, &v, &p), ZARN_ERANGE);
  EXPECT_EQ(board_curve0_eval(nullptr, smooth, &m, 0, &v, &p), ZARN_EINVAL);
  EXPECT_EQ(board_curve1_eval(t, smooth, nullptr, 0, &v, &p), ZARN_EINVAL);
  // A NaN load reaches no voice: volume 0 through the curve rule.
  m.load_a = __builtin_nanf("");
  ASSERT_EQ(board_curve0_eval(t, smooth, &m, 1, &v, &p), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(p, 0);
}

TEST_F(BoardCurves, TheBaseSoundPlaysInMode0Only) {
  int32_t v = 0, p = 0;
  ASSERT_EQ(board_base_eval(t, 0, 0.5f, &v, &p), 0);
  BoardCurveModel want = board_base_model(t, 0.5f);
  EXPECT_EQ(v, want.volume);
  EXPECT_EQ(p, want.pitch);
  EXPECT_GT(v, 0);
  ASSERT_EQ(board_base_eval(t, 3, 0.5f, &v, &p), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(p, 64);
}

TEST(BoardCurveSet, ByClassAndMode) {
  const int32_t want[10] = {0, 1, 1, 0, 2, 2, 2, 2, 2, 0};
  for (int32_t c = 0; c < 10; ++c) EXPECT_EQ(board_curve_set_of(c, 0), want[c]) << c;
  EXPECT_EQ(board_curve_set_of(3, 4), 2);
  EXPECT_EQ(board_curve_set_of(-1, 4), 0);
}
