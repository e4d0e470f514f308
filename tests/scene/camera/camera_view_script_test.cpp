// The script basis turn and the script cameras' two-channel shake.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "scene/camera/camera_view_script.h"
#include "tests/support/chase_rig.h"

namespace {

TEST(CameraBasisRotate, HeadingThenPitchThenRoll) {
  ChaseRig rig;
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  ASSERT_EQ(0, camera_basis_rotate(m, &rig.frame, 1.5707964f, 0.0f, 0.0f));
  // A quarter heading turns the X row onto -Y about up; the origin row stays.
  EXPECT_NEAR(0.0f, m[0], 1e-6);
  EXPECT_NEAR(1.0f, fabsf(m[1]), 1e-6);
  EXPECT_FLOAT_EQ(5.0f, m[12]);
  EXPECT_FLOAT_EQ(7.0f, m[14]);
  float n[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(0, camera_basis_rotate(n, &rig.frame, 0.0f, 0.0f, 0.3f));
  EXPECT_FLOAT_EQ(1.0f, n[0]) << "a roll keeps the forward row";
  const float before[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float k[16];
  memcpy(k, before, sizeof k);
  EXPECT_EQ(33, camera_basis_rotate(k, &rig.frame, 0.0f, 1e30f, 0.0f));
  EXPECT_EQ(0, memcmp(before, k, sizeof k)) << "a failed turn leaves the basis";
  EXPECT_EQ(22, camera_basis_rotate(nullptr, &rig.frame, 0, 0, 0));
  // The three turns in one call are the three in turn: heading first, roll last.
  float a[16], b[16];
  memcpy(a, before, sizeof a);
  memcpy(b, before, sizeof b);
  ASSERT_EQ(0, camera_basis_rotate(a, &rig.frame, 0.7f, 0.2f, 0.4f));
  ASSERT_EQ(0, camera_basis_rotate(b, &rig.frame, 0.7f, 0.0f, 0.0f));
  ASSERT_EQ(0, camera_basis_rotate(b, &rig.frame, 0.0f, 0.2f, 0.0f));
  ASSERT_EQ(0, camera_basis_rotate(b, &rig.frame, 0.0f, 0.0f, 0.4f));
  for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(b[i], a[i]) << i;
}

TEST(CameraScriptShake, ZeroAmplitudeKeepsTheChannelClear) {
  CameraScriptShake s;
  camera_script_shake_init(&s);
  GameRandom r;
  random_seed(&r, 5);
  for (int i = 0; i < 5; i++) ASSERT_EQ(0, camera_script_shake_step(&s, &r, 0.0f, -0.0f));
  EXPECT_EQ(0.0f, s.offset_timer);
  EXPECT_EQ(0.0f, s.roll_timer);
  float off[4] = {9, 9, 9, 9}, roll = 9.0f;
  ASSERT_EQ(0, camera_script_shake_offset(&s, 0.4f, 0.2f, off, &roll));
  for (float v : off) EXPECT_EQ(0.0f, v);
  EXPECT_EQ(0.0f, roll);
}

TEST(CameraScriptShake, NewEndsOnTheFirstTickThenPastThePeriod) {
  CameraScriptShake s;
  camera_script_shake_init(&s);
  GameRandom r;
  random_seed(&r, 5);
  ASSERT_EQ(0, camera_script_shake_step(&s, &r, 1.0f, 1.0f));
  EXPECT_EQ(0.0f, s.offset_timer) << "1.05 is past the period: drawn at once";
  EXPECT_NE(0.0f, s.offset_end[0]);
  float last_roll = s.roll_end;
  int draws = 1, offset_draws = 1;
  for (int i = 0; i < 200; i++) {
    const float start = s.roll_end;
    ASSERT_EQ(0, camera_script_shake_step(&s, &r, 1.0f, 1.0f));
    for (float v : s.offset_end) {
      EXPECT_GE(v, -1.0f);
      EXPECT_LT(v, 1.0f);
    }
    if (s.offset_timer == 0.0f) offset_draws++;
    if (s.roll_timer == 0.0f) {
      draws++;
      EXPECT_EQ(start, s.roll_start);
      EXPECT_GE(fabsf(s.roll_end - s.roll_start), 0.5f) << "no roll end within 0.5 of the one before";
      last_roll = s.roll_end;
    }
  }
  // 0, 1/60, 2/60, 3/60 then past 0.05: a draw every fourth tick.
  EXPECT_EQ(1 + 200 / 4, draws);
  EXPECT_EQ(1 + 200 / 4, offset_draws);
  (void)last_roll;
  // Mid-way between ends the offset lies across the view (no part along a level view's
  // forward x) and scales with ten times the amplitude.
  s.offset_start[0] = 0.0f;
  s.offset_end[0] = 0.5f;
  s.offset_start[1] = s.offset_end[1] = 0.0f;
  s.offset_timer = 0.025f;
  float off[4], roll = 0.0f;
  ASSERT_EQ(0, camera_script_shake_offset(&s, 0.0f, 0.0f, off, &roll));
  EXPECT_NEAR(0.0f, off[0], 1e-6);
  EXPECT_NEAR(2.5f, fabsf(off[1]), 1e-5);
  EXPECT_EQ(0.0f, off[3]);
}

}  // namespace
