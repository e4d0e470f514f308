/*
 * Drives a parameter set that follows the region under a position. A file is built in memory and
 * loaded into a one-entry table, then updates at chosen positions move the set's current values
 * towards the item found there. An update snaps while the travelled distance is unset, and a later
 * one with a weight blends. The table's subscriber list ties the two together, since a reset sent
 * through it makes the set snap again.
 */
#include "gfx/world/param_blend.h"

#include <gtest/gtest.h>

#include "tests/support/world_files.h"

namespace {

std::vector<RegionSectionSpec> sections_with(uint32_t kind, RegionSectionSpec s, uint32_t count = 13) {
  std::vector<RegionSectionSpec> v(count);
  for (auto& x : v) x.present = false;
  v[kind] = std::move(s);
  return v;
}

RegionItemSpec params_item(uint32_t kind, float blend, std::vector<float> p, int32_t int_param = 0) {
  // The last argument makes room for the integer, which kind 9 carries in its payload beside the
  // floats.
  return {kind, true, region_param_payload(blend, p, int_param, kind == 9)};
}

// The set starts zeroed because TearDown closes it even when a test stops before opening it. It is
// closed ahead of the table, as an open set is linked into the table's subscriber list.
struct Blend : ::testing::Test {
  RegionTable t;
  ParamBlendSet set{};
  void SetUp() override {
    region_table_init(&t, nullptr);
    ASSERT_EQ(region_table_resize(&t, 1), 1);
  }
  void TearDown() override {
    param_blend_set_close(&set);
    region_table_destroy(&t);
  }
  void load(const std::vector<RegionSectionSpec>& s) {
    const RegionFileLayout f = region_file_write(s);
    ASSERT_EQ(region_table_load(&t, 0, f.bytes.data(), f.bytes.size()), 1);
  }
};

TEST_F(Blend, OpenChecksItsArgumentsAndStartsAtTheDefaults) {
  EXPECT_EQ(param_blend_set_open(&set, &t, 3), 22);
  EXPECT_EQ(param_blend_set_open(&set, &t, 13), 22);
  EXPECT_EQ(param_blend_set_open(&set, nullptr, 5), 22);
  ASSERT_EQ(param_blend_set_open(&set, &t, 5), 0);
  const float want[6] = {0.0f, 3000.0f, 30000.0f, 0.43f, 0.55f, 0.71f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(set.current[i], want[i]);
  EXPECT_EQ(set.travelled, REGION_UNSET);
  EXPECT_EQ(t.subscribers.head, &set.subscriber);
  EXPECT_EQ(param_kind_defaults(12)[15], 0.06f);
  EXPECT_EQ(param_kind_count(11), 0u);
}

TEST_F(Blend, SnapsOnceThenBlendsAQuarterPerUpdateAtWeightHalf) {
  load(sections_with(9, region_section_single(params_item(9, 1000, {1, 2, 3, 4, 5, 6, 0, 8, 9}, 40), 0, 0, 1000)));
  ASSERT_EQ(param_blend_set_open(&set, &t, 9), 0);
  ASSERT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 0);
  const float want[9] = {1, 2, 3, 4, 5, 6, 0, 8, 9};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(set.current[i], want[i]) << i;
  EXPECT_EQ(set.current_int, 40);
  EXPECT_EQ(set.target_int, 40);
  EXPECT_EQ(set.travelled, 0.0f);
  // Back to the defaults by leaving, then in again at weight 0.5.
  ASSERT_EQ(param_blend_set_update(&set, -10, 10, REGION_UNSET), 0);
  EXPECT_EQ(set.current[0], 0.0f);
  EXPECT_EQ(set.current[2], 1.0f);
  EXPECT_EQ(set.current_int, 0);
  EXPECT_EQ(set.travelled, 0.0f);
  ASSERT_EQ(param_blend_set_update(&set, 10, 10, 0.5f), 0);
  // The weight is squared, so 0.5 covers a quarter of the distance: 0 + 0.25 * (1 - 0) = 0.25, 1 +
  // 0.25 * (3 - 1) = 1.5, and for the integer 0 + 0.25 * 40 = 10.
  EXPECT_EQ(set.current[0], 0.25f);
  EXPECT_EQ(set.current[2], 1.5f);
  EXPECT_EQ(set.current_int, 10);
  ASSERT_EQ(param_blend_set_update(&set, 10, 10, 0.5f), 0);
  // Each blend covers a quarter of what is left, 0.25 + 0.25 * 0.75 = 0.4375, while the target
  // keeps the item's full values.
  EXPECT_EQ(set.current[0], 0.4375f);
  EXPECT_EQ(set.target[8], 9.0f);
}

TEST_F(Blend, AnItemOfAnotherKindLeavesTheSetAlone) {
  // The section sits at index 4 but its item says kind 6. The update still answers 0, yet neither
  // the values nor the travelled distance change.
  load(sections_with(4, region_section_single(params_item(6, 0, {7, 7, 7, 7, 7, 7, 7}), 0, 0, 1000)));
  ASSERT_EQ(param_blend_set_open(&set, &t, 4), 0);
  set.current[0] = 5.0f;
  ASSERT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 0);
  EXPECT_EQ(set.current[0], 5.0f);
  EXPECT_EQ(set.travelled, REGION_UNSET);
}

TEST_F(Blend, ViewsThatDoNotFitAnswer129) {
  load(sections_with(4, region_section_single(params_item(4, 0, {5}), 0, 0, 1000), 7));
  ASSERT_EQ(param_blend_set_open(&set, &t, 12), 0);
  EXPECT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 129);  // seven sections
  param_blend_set_close(&set);
  ASSERT_EQ(param_blend_set_open(&set, &t, 4), 0);
  // The table has one set, so index 1 is out of range until it is put back to 0.
  t.current = 1;
  EXPECT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 129);
  t.current = 0;
  EXPECT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 0);
  EXPECT_EQ(set.current[0], 5.0f);
  // A set without a section of its kind follows the defaults.
  param_blend_set_close(&set);
  ASSERT_EQ(param_blend_set_open(&set, &t, 5), 0);
  set.current[0] = 3;
  EXPECT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 0);
  EXPECT_EQ(set.current[0], 0.0f);
  param_blend_set_close(&set);
  EXPECT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 22);
}

TEST_F(Blend, AValuesResetMakesTheNextUpdateSnap) {
  load(sections_with(10, region_section_single(params_item(10, 1000, {4}), 0, 0, 1000)));
  ASSERT_EQ(param_blend_set_open(&set, &t, 10), 0);
  ASSERT_EQ(param_blend_set_update(&set, 10, 10, REGION_UNSET), 0);
  // Moving the value off its target makes blend and snap tell apart: a blend gives 2 + 0.25 * (4 -
  // 2) = 2.5, a snap gives 4 whatever the weight.
  set.current[0] = 2.0f;
  ASSERT_EQ(param_blend_set_update(&set, 10, 10, 0.5f), 0);
  EXPECT_EQ(set.current[0], 2.5f);
  region_values_reset(&t.subscribers);
  ASSERT_EQ(param_blend_set_update(&set, 10, 10, 0.5f), 0);
  EXPECT_EQ(set.current[0], 4.0f);
}

}  // namespace
