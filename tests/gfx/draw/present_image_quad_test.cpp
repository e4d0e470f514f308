// The present-image quad: the destination's size in strip order with the 640 x 480 texture
// extent, the strict conversion of sizes past 2^24, and every float written each call.
#include <gtest/gtest.h>

#include <string.h>

#include "gfx/draw/present_image_quad.h"

namespace {

TEST(PresentImageQuad, TheSizesInStripOrderWithTheScreenExtent) {
  struct Case {
    int32_t width, height;
    float expected[16];
  };
  const Case cases[] = {
      {320, 240, {0, 0, 0, 0, 320, 0, 640, 0, 0, 240, 0, 480, 320, 240, 640, 480}},
      {1, 1, {0, 0, 0, 0, 1, 0, 640, 0, 0, 1, 0, 480, 1, 1, 640, 480}},
      {64, 48, {0, 0, 0, 0, 64, 0, 640, 0, 0, 48, 0, 480, 64, 48, 640, 480}},
      // Past 2^24 the nearest float with a 24-bit significand (ties to even).
      {16777217, 16777219, {0, 0, 0, 0, 16777216.0f, 0, 640, 0, 0, 16777220.0f, 0, 480, 16777216.0f, 16777220.0f,
                            640, 480}},
  };
  for (const Case& c : cases) {
    PresentImageQuad q;
    present_image_quad_fill(&q, c.width, c.height);
    EXPECT_EQ(memcmp(q.v, c.expected, sizeof c.expected), 0) << c.width << " x " << c.height;
    for (int i = 0; i < 16; i++) EXPECT_EQ(q.v[i / 4][i % 4], c.expected[i]) << c.width << " float " << i;
  }
}

TEST(PresentImageQuad, ARecordHoldingOtherValuesHoldsOnlyTheTable) {
  PresentImageQuad q;
  memset(&q, 0xFF, sizeof q);  // NaNs everywhere
  static_assert(sizeof(PresentImageQuad) == 16 * sizeof(float), "16 floats and nothing else");
  present_image_quad_fill(&q, 8, 6);
  const float expected[16] = {0, 0, 0, 0, 8, 0, 640, 0, 0, 6, 0, 480, 8, 6, 640, 480};
  EXPECT_EQ(memcmp(q.v, expected, sizeof expected), 0);
  present_image_quad_fill(nullptr, 8, 6);  // no record, nothing to do
}

}  // namespace
