#include "gfx/world/terrain_jobs.h"

#include <gtest/gtest.h>

#include "tests/support/terrain_records.h"

namespace {

const float kX[3] = {1, 0, 0}, kZ[3] = {0, 0, 1};

TerrainRecordSpec flat(uint32_t index, float x, float z) {
  const float origin[3] = {x, 0, z};
  return terrain_flat_spec(index << 8, origin, kX, kZ, 64.0f);
}

TEST(TerrainJobs, ListsAndBindsNodes) {
  TerrainRig rig(4, 600);
  TerrainJobList l;
  terrain_job_list_init(&l);
  EXPECT_EQ(l.enabled, 1);
  EXPECT_EQ(l.density, 8.0f);
  EXPECT_EQ(l.turn_rate, -0.01f);
  for (uint32_t i = 0; i < 513; ++i) {
    TerrainPatch* p = rig.put(flat(i, 70.0f * i, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(terrain_job_list_add(&l, p), i < 512 ? 1 : 0) << i;
  }
  EXPECT_EQ(l.count, 512u);
  EXPECT_EQ(rig.patch(512)->refs, 1u);
  // Two different nodes for one key fail.
  TerrainPatchNode* n = rig.get(0);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(terrain_job_bind_node(&l, &rig.set, n, rig.patch(0)), 1);
  EXPECT_EQ(n->pins, 1u);
  ASSERT_EQ(terrain_job_bind_node(&l, &rig.set, n, rig.patch(0)), 1);
  EXPECT_EQ(n->pins, 1u) << "recorded once";
  TerrainPatchNode* other = rig.get(1);
  other->key = 0;
  EXPECT_EQ(terrain_job_bind_node(&l, &rig.set, other, rig.patch(0)), 0);
  other->key = 1 << 8;
  EXPECT_EQ(terrain_job_bind_node(&l, &rig.set, other, rig.patch(0)), 0) << "not the patch's node";
  // A suspended list empties on the next addition and reports success.
  l.suspended = 1;
  EXPECT_EQ(terrain_job_list_add(&l, rig.patch(512)), 1);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.set, nullptr);
  EXPECT_EQ(n->pins, 0u);
  EXPECT_EQ(rig.patch(0)->refs, 1u);
}

}  // namespace
