// The rider's board trail update over the real trail record, its rules and u values: a run
// lays a full ring whose lists and snapshot draw.
#include <gtest/gtest.h>
#include <string.h>

#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/model/rider_effects.h"
#include "scene/rider/rider_trail_draw.h"
#include "tests/support/rider_effect_rig.h"

namespace {

struct RealTrail {
  RiderEffectRig* rig = effect_rig_create(0);
  RiderTrail* trail = nullptr;
  RiderEffectSceneOps ops = *rider_effect_scene_ops();
  const RiderEffectSceneOps* before = nullptr;
  RealTrail() {
    ops.trail_segment_texture = rider_trail_point_set_u;
    before = rider_effect_scene_ops_install(&ops);
    trail = rider_trail_of(rig->rider);
    const float p[4] = {0, 0, 0, 0}, d[4] = {1, 0, 0, 0};
    EXPECT_EQ(rider_trail_create(trail, rig->trail.texture, p, d), 0);
  }
  ~RealTrail() {
    rider_trail_free(trail);
    rider_effect_scene_ops_install(before);
    effect_rig_free(rig);
  }
  void place(float x) {
    // A board a little turned off the run, so that one edge leads.
    const float sn = 0.09983342f, c = 0.9950042f;
    const float r0[3] = {c, sn, 0}, r2[3] = {-sn, c, 0}, pos[3] = {x, 0, 0};
    effect_rig_bone(rig, RIDER_BONE_BOARD_CHILD, r0, r2, pos);
    rig->rider->ground.contact_point.v[0] = x - 30.0f;
    rig->rider->ground.contact_point.v[1] = 0;
    rig->rider->ground.contact_point.v[3] = 0;
  }
};

TEST(BoardTrailRecord, SixHundredStepsLayAFullRingThatDraws) {
  RealTrail t;
  effect_rig_velocity(t.rig, 1000.0f, 0, 0);
  int32_t most = 0;
  for (int step = 0; step < 600; step++) {
    t.place(20.0f * (float)step);
    ASSERT_EQ(rider_board_trail_update(t.trail, t.rig->rider, t.rig->bank, &t.rig->trail, &t.rig->view), 0) << step;
    most = t.trail->count > most ? t.trail->count : most;
  }
  EXPECT_EQ(t.trail->count, 64);
  EXPECT_EQ(most, 64);
  EXPECT_TRUE(rider_trail_is_bound(t.trail));
  for (int16_t c : t.trail->cuts) EXPECT_EQ(c, -1) << "a straight run cuts nothing";
  // The update wrote the tuning's u values through the record's rule.
  const int32_t b = (t.trail->head + 63) % 64;
  EXPECT_EQ(t.trail->uv[3][b][0], (int16_t)(0.375f * 32767.0f));
  EXPECT_EQ(t.trail->uv[0][b][0], (int16_t)(0.25f * 32767.0f));
  EXPECT_EQ(t.trail->uv[1][b][0], (int16_t)(0.75f * 32767.0f));
  // Newest points lie along the run, one apart by at least the point distance.
  const float* newest = t.trail->positions[0][t.trail->head];
  const float* older = t.trail->positions[0][(t.trail->head + 62) % 64];
  EXPECT_GT(newest[0] - older[0], 100.0f);
  TrailLists lists;
  ASSERT_EQ(rider_trail_strips_build(t.trail, 6, &lists), 0);
  EXPECT_EQ(lists.band_count, 14u * 58);
  TrailSettings s;
  ASSERT_EQ(trail_settings_build(&s, 0, &t.rig->trail, 4), 0);
  TrailSnapshot* snap = nullptr;
  ASSERT_EQ(rider_trail_snapshot(t.trail, &s, &snap), 0);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->strip_count, 118u);
  // Every index of the lists names a written vertex of the six streams.
  for (uint32_t i = 0; i < snap->band_count; i++) ASSERT_LT(snap->band[i], 384);
  trail_snapshot_release(snap);
}

}  // namespace
