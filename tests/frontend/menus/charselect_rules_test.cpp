/*
 * Checks the character select's calculations directly, with no screen or rig: the rider order and
 * its inverse, the attribute texts and bars, the camera turn, text widening and the pad masks. The
 * functions return a result and write through pointers, and bad input is mostly reported as error
 * 22. Output variables often start with odd values, so that a missing write shows.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "frontend/menus/fe_charselect.h"

// Going from position to rider and back must give the same position. That can hold for the whole
// range only if no rider appears twice in the order. Index 10 is refused in both directions, and
// the error pointer may be null.
TEST(CharSelectOrder, TheInverseUndoesTheMenuOrder) {
  for (uint32_t f = 0; f < CHARSELECT_RIDERS; ++f) {
    uint8_t rider = 0xEE, back = 0xEE;
    uint32_t err = 1;
    ASSERT_EQ(charselect_rider_at(f, &rider, &err), 1);
    ASSERT_EQ(charselect_position_of(rider, &back, &err), 1);
    EXPECT_EQ(back, f);
    EXPECT_EQ(err, 0u);
  }
  uint8_t r = 0;
  EXPECT_EQ(charselect_rider_at(0, &r, nullptr), 1);
  EXPECT_EQ(r, 4);  // the rider a scene restart asks for
  uint32_t err = 0;
  EXPECT_EQ(charselect_rider_at(10, &r, &err), 0);
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(charselect_position_of(10, &r, &err), 0);
  EXPECT_EQ(err, 22u);
}

// A text is the value divided by 5 with one decimal, and a bar is the value itself, held at 0 or
// above. For the overall figures the sum first drops to a multiple of 5. A sum of 34 becomes 30,
// then 30/35 prints as "0.9" and 30/7 gives a bar of 4.
TEST(CharSelectAttributes, TextsBarsAndTheOverallValue) {
  struct Case {
    int8_t v[7];
    const char* first;
    int32_t first_bar;
    int32_t rounded;
    const char* overall;
    int32_t overall_bar;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, "0.0", 0, 0, "0.0", 0},
      {{10, 4, 5, 5, 5, 5, 0}, "2.0", 10, 30, "0.9", 4},  // 34 in all
      {{55, 55, 55, 55, 55, 55, 55}, "11.0", 55, 385, "11.0", 55},
      {{-5, 4, 0, 0, 0, 0, 0}, "-1.0", 0, 0, "0.0", 0},  // signed, the bar kept at 0; -1/5 is 0
      {{1, 0, 0, 0, 0, 0, 0}, "0.2", 1, 0, "0.0", 0},
  };
  for (const Case& c : cases) {
    CharSelectAttributeView view;
    uint32_t err = 1;
    ASSERT_EQ(charselect_attribute_view(c.v, &view, &err), 1);
    EXPECT_EQ(err, 0u);
    EXPECT_STREQ(view.text[0], c.first);
    EXPECT_EQ(view.bar[0], c.first_bar);
    EXPECT_EQ(view.rounded, c.rounded);
    EXPECT_STREQ(view.overall_text, c.overall);
    EXPECT_EQ(view.overall_bar, c.overall_bar);
  }
  CharSelectAttributeView view;
  const int8_t some[7] = {3, 7, 12, 0, 1, 2, 9};
  ASSERT_EQ(charselect_attribute_view(some, &view, nullptr), 1);
  EXPECT_STREQ(view.text[6], "1.8");
  EXPECT_EQ(view.bar[3], 0);
  EXPECT_EQ(view.total, 34);
  uint32_t err = 0;
  EXPECT_EQ(charselect_attribute_view(nullptr, &view, &err), 0);
  EXPECT_EQ(err, 22u);
}

// The input is multiplied by 3 and added to the angle, and the result is wrapped into 0 up to but
// not including 360. So 359 + 3 gives 2, and -750 gains three turns to give 330.
TEST(CharSelectCamera, TurnWrapsAndOnlyRotateMoves) {
  EXPECT_FLOAT_EQ(charselect_turn(359.0f, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(charselect_turn(10.0f, -4.0f), 358.0f);
  EXPECT_FLOAT_EQ(charselect_turn(0.0f, 250.0f), 30.0f);  // 750 loses two turns
  EXPECT_FLOAT_EQ(charselect_turn(0.0f, -250.0f), 330.0f);
  // Adding 360 to so small a negative angle rounds to exactly 360 in a float, which would fall
  // outside the range. This checks that the edge is handled.
  float t = charselect_turn(0.0f, -1e-9f);
  EXPECT_GE(t, 0.0f);
  EXPECT_LT(t, 360.0f);

  struct Case {
    CharSelectCameraAction a[3];
    int ok;
    uint32_t err;
    float yaw;
    int32_t consumed;
  };
  // An action holds an active mark, an error mark and a value. Active with 5.0, the first one
  // turns 100 to 115. The second and third are consumed but leave the yaw alone. An active action
  // with an error mark fails with 5 and changes nothing.
  const Case cases[] = {
      {{{0, 0, 5.0f}, {0, 0, 0}, {0, 0, 0}}, 1, 0, 100.0f, 0},
      {{{1, 0, 5.0f}, {0, 0, 0}, {0, 0, 0}}, 1, 0, 115.0f, 1},
      {{{0, 0, 5.0f}, {1, 0, 9.0f}, {0, 0, 0}}, 1, 0, 100.0f, 1},
      {{{0, 0, 0}, {0, 0, 0}, {1, 0, 9.0f}}, 1, 0, 100.0f, 1},
      {{{1, 7, 5.0f}, {0, 0, 0}, {0, 0, 0}}, 0, 5, 100.0f, 0},
      {{{0, 7, 5.0f}, {0, 0, 0}, {0, 0, 0}}, 1, 0, 100.0f, 0},  // an idle action is not evaluated
  };
  for (const Case& c : cases) {
    float yaw = 100.0f;
    int32_t consumed = 0;
    uint32_t err = 99;
    EXPECT_EQ(charselect_camera_step(c.a, &yaw, &consumed, &err), c.ok);
    EXPECT_EQ(err, c.err);
    EXPECT_FLOAT_EQ(yaw, c.yaw);
    EXPECT_EQ(consumed, c.consumed);
  }
  uint32_t err = 0;
  float yaw = 0;
  EXPECT_EQ(charselect_camera_step(nullptr, &yaw, nullptr, &err), 0);
  EXPECT_EQ(err, 22u);
}

TEST(CharSelectText, BytesWidenSignedAndLongTextsAreRefused) {
  uint16_t out[CHARSELECT_TEXT_BYTES + 2];
  const char text[] = {'A', (char)0xE9, 0};
  ASSERT_EQ(charselect_widen_text(text, out, 8), 2);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 0xFFE9);  // signed widening

  // A text of exactly CHARSELECT_TEXT_BYTES characters is accepted and one more is refused. The 7
  // placed in out[0] shows that a refused text writes nothing there.
  char edge[CHARSELECT_TEXT_BYTES + 2];
  memset(edge, 'x', sizeof edge);
  edge[CHARSELECT_TEXT_BYTES] = 0;
  EXPECT_EQ(charselect_widen_text(edge, out, CHARSELECT_TEXT_BYTES + 2), (int32_t)CHARSELECT_TEXT_BYTES);
  edge[CHARSELECT_TEXT_BYTES] = 'x';
  edge[CHARSELECT_TEXT_BYTES + 1] = 0;
  out[0] = 7;
  EXPECT_EQ(charselect_widen_text(edge, out, CHARSELECT_TEXT_BYTES + 2), -1);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(charselect_widen_text("abc", out, 2), -1);  // never past the buffer
  EXPECT_EQ(charselect_widen_text(nullptr, out, 2), 0);
}

// Player 0 gets all eight bits whatever mask is passed in. Player 1 gets the complement of player
// 0's mask, so 0x02 gives 0xFD. There is no player 2, so that index is refused.
TEST(CharSelectPads, PlayerOneListensToThePadsPlayerZeroLeft) {
  uint8_t mask = 0;
  uint32_t err = 1;
  ASSERT_EQ(charselect_pad_mask(0, 0x02, &mask, &err), 1);
  EXPECT_EQ(mask, 0xFF);
  ASSERT_EQ(charselect_pad_mask(1, 0x02, &mask, &err), 1);
  EXPECT_EQ(mask, 0xFD);
  EXPECT_EQ(mask & 0x02, 0);
  EXPECT_EQ(charselect_pad_mask(2, 0x02, &mask, &err), 0);
  EXPECT_EQ(err, 22u);
}
