#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/part_curves.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

namespace {

// Channel 0: x = t on [0, 1), x = 2 t on [1, 2). Channel 3: a constant 90 degrees.
const CurveSegment kLinear[2] = {{0, 0, 1, 0, 0, 1}, {0, 0, 2, 0, 1, 2}};
const CurveSegment kNinety[1] = {{0, 0, 0, 90, 0, 10}};
const CurveSegment kCubic[1] = {{1, 0, 0, 0, 0, 10}};  // t^3

TEST(PartCurves, SegmentSearchAtEndsAndBeyond) {
  CurveChannel ch[1] = {{kLinear, 2}};
  PartAnimation a = {{5, 6, 7, 0, 0, 0}, 0x1, ch, 1};
  PartCurveSet set = {};
  ASSERT_EQ(curve_set_init(&set, &a), 0);
  EXPECT_EQ(set.values[1], 6.0f);  // defaults for the unanimated channels
  ASSERT_EQ(curve_set_eval(&set, 0.5f), 0);
  EXPECT_EQ(set.values[0], 0.5f);
  ASSERT_EQ(curve_set_eval(&set, 1.0f), 0);  // exactly at the first end: the next segment
  EXPECT_EQ(set.values[0], 2.0f);
  EXPECT_EQ(set.cursors[0], 1u);
  ASSERT_EQ(curve_set_eval(&set, 3.0f), 0);  // beyond the last: its cubic
  EXPECT_EQ(set.values[0], 6.0f);
  ASSERT_EQ(curve_set_eval(&set, 0.25f), 0);  // back from the start
  EXPECT_EQ(set.values[0], 0.25f);
  EXPECT_EQ(set.cursors[0], 0u);
  set.cursors[0] = 2;
  EXPECT_EQ(curve_set_eval(&set, 0.25f), ZARN_EINVAL);
  // A set in use, too few channels or an empty channel.
  EXPECT_EQ(curve_set_init(&set, &a), ZARN_EINVAL);
  PartCurveSet other = {};
  PartAnimation two_bits = {{}, 0x3, ch, 1};
  EXPECT_EQ(curve_set_init(&other, &two_bits), ZARN_ENODATA);
  CurveChannel empty[1] = {{kLinear, 0}};
  PartAnimation hollow = {{}, 0x1, empty, 1};
  EXPECT_EQ(curve_set_init(&other, &hollow), ZARN_ENODATA);
}

TEST(PartCurves, RatesAndTheMatrixOfARotation) {
  CurveChannel ch[2] = {{kCubic, 1}, {kNinety, 1}};
  PartAnimation a = {{0, 0, 0, 0, 0, 0}, 0x1 | 0x8, ch, 2};
  PartCurveSet set = {};
  ASSERT_EQ(curve_set_init(&set, &a), 0);
  float lin[4], ang[4];
  ASSERT_EQ(curve_set_rates(&set, 2.0f, lin, ang), 0);
  EXPECT_EQ(lin[0], 12.0f);  // 3 t^2
  EXPECT_EQ(lin[1], 0.0f);
  EXPECT_EQ(ang[0], -0.0f);
  float m[16];
  ASSERT_EQ(curve_set_matrix(&set, 2.0f, m), 0);
  EXPECT_EQ(m[12], 8.0f);
  EXPECT_EQ(set.valid, 1u);
  EXPECT_EQ(memcmp(set.matrix, m, 64), 0);
  // 90 in channel 3 is -90 degrees about x: y goes to -z, z to y.
  float c, s;
  ASSERT_TRUE(x87_sincos_f32(-90.0f * 0.0174532924f, &c, &s));
  EXPECT_EQ(m[5], c);
  EXPECT_EQ(m[6], -s);  // -sin(-90) = 1
  EXPECT_EQ(m[6], 1.0f);
  EXPECT_EQ(m[9], -1.0f);
  // No bits: the defaults stay.
  PartAnimation still = {{1, 2, 3, 0, 0, 0}, 0, nullptr, 0};
  PartCurveSet rest = {};
  ASSERT_EQ(curve_set_init(&rest, &still), 0);
  ASSERT_EQ(curve_set_matrix(&rest, 5.0f, m), 0);
  EXPECT_EQ(m[12], 1.0f);
  EXPECT_EQ(m[13], 2.0f);
  EXPECT_EQ(m[14], 3.0f);
  EXPECT_EQ(m[0], 1.0f);
}

TEST(PartCurves, PartTransformsFollowTheHierarchy) {
  CurveChannel ch[1] = {{kLinear, 2}};
  PartAnimation a = {{0, 0, 0, 0, 0, 0}, 0x1, ch, 1};
  const float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 10, 0, 1};
  PropModelPart parts[3] = {{nullptr, local, -1}, {&a, nullptr, 0}, {nullptr, local, 1}};
  PropModel model = {parts, 3, 8};
  PartCurveSet sets[3] = {};
  ASSERT_EQ(curve_set_init(&sets[1], &a), 0);
  const float base[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
  float out[48];
  ASSERT_EQ(prop_part_transforms_plain(&model, sets, 0.5f, 2.0f, base, out, 3), 0);
  EXPECT_EQ(out[12], 100.0f);
  EXPECT_EQ(out[13], 20.0f);  // 10 scaled by 2
  EXPECT_EQ(out[16 + 12], 101.0f);  // 0.5 scaled by 2 on top of part 0
  EXPECT_EQ(out[32 + 13], 40.0f);
  // Overrides multiply the animated local matrix.
  float overrides[48] = {};
  for (int p = 0; p < 3; ++p)
    for (int d = 0; d < 4; ++d) overrides[16 * p + 5 * d] = 1.0f;
  overrides[16 + 14] = 3.0f;
  ASSERT_EQ(prop_part_transforms(&model, sets, 0.5f, 1.0f, base, out, 3, overrides), 0);
  EXPECT_EQ(out[16 + 14], 3.0f);
  EXPECT_EQ(sets[1].matrix[14], 3.0f);
  // Refusals.
  EXPECT_EQ(prop_part_transforms_plain(&model, sets, 0.5f, 1.0f, base, out, 2), ZARN_EINVAL);
  parts[2].parent = 2;
  EXPECT_EQ(prop_part_transforms_plain(&model, sets, 0.5f, 1.0f, base, out, 3), ZARN_EINVAL);
  parts[2].parent = 1;
  PartCurveSet unbound[3] = {};
  EXPECT_EQ(prop_part_transforms_plain(&model, unbound, 0.5f, 1.0f, base, out, 3), ZARN_EINVAL);
  parts[0].local = nullptr;
  EXPECT_EQ(prop_part_transforms_plain(&model, sets, 0.5f, 1.0f, base, out, 3), ZARN_EINVAL);
}

}  // namespace
