// The rider's board trail update over the real trail record, its rules and u values: a run
// lays a full ring whose lists and snapshot draw.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/rider_effect_links.h"
#include "game/world/world_holder.h"
#include "gfx/renderer/render_settings.h"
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

// The effect stage's walk over one rider whose trail is the real record: the product's trail
// module lays it, step by step, from the course world's render settings. The other modules
// read records this rig does not make, so they stand by.
struct StageTrail : RealTrail {
  GameplayContext* gameplay = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  WorldHolder* holder = static_cast<WorldHolder*>(calloc(1, sizeof(WorldHolder)));
  RenderSettings* settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  EffectDriverOps driver = *effect_driver_ops_landed();
  const EffectDriverOps* driver_before = nullptr;
  static Rider* g_rider;
  StageTrail() {
    rider_effect_params_defaults(rider_effect_params_shared());
    rider_effect_settings_defaults(rider_effect_settings_shared());
    gameplay->module = module;
    gameplay->course_slots.world = holder;
    holder->render_settings = settings;
    for (int i = 0; i < 4; ++i) {
      settings->rider.rsqrt_three[i] = 3.0f;
      settings->rider.rsqrt_half[i] = 0.5f;
    }
    settings->rider.transform_row[3] = 1.0f;
    settings->rider.effect_random = 0x2468ACEu;
    gameplay->session.initialised = 1;
    rig->rider->links.race_session = &gameplay->session;
    g_rider = rig->rider;
    driver.context = gameplay;
    driver.step_context = [](void* c, RaceSession* s, RiderStepContext* out) {
      *out = {};
      out->context = static_cast<GameplayContext*>(c);
      out->session = s;
      return 0;
    };
    driver.collect = [](void*, RaceSession*, Rider** riders, uint32_t* count) {
      riders[0] = g_rider;
      *count = 1;
      return 0;
    };
    auto idle = [](void*, Rider*, const RiderStepContext*) { return 0; };
    driver.boost = driver.planes = driver.air_ribbon = driver.anger = driver.pulse = idle;
    driver.spray = driver.glow = driver.sequence = idle;
    driver_before = effect_driver_ops_install(&driver);
  }
  ~StageTrail() {
    effect_driver_ops_install(driver_before);
    g_rider = nullptr;
    free(settings);
    free(holder);
    free(module);
    free(gameplay);
  }
};
Rider* StageTrail::g_rider = nullptr;

TEST(BoardTrailRecord, TheEffectStageLaysTheRealRecordOverSixHundredSteps) {
  StageTrail t;
  // The same update called straight on a second real record, from a copy of the settings.
  RiderTrail mine = {};
  const float p[4] = {0, 0, 0, 0}, d[4] = {1, 0, 0, 0};
  ASSERT_EQ(rider_trail_create(&mine, t.rig->trail.texture, p, d), 0);
  RenderSettings* copy = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  *copy = *t.settings;
  RiderEffectView view;
  rider_effect_view_of(copy, rider_effect_settings_shared(), &view);
  const RiderTrailParams* tuning = rider_trail_params_of(rider_effect_params_shared());
  effect_rig_velocity(t.rig, 1000.0f, 0, 0);
  int32_t most = 0;
  for (int step = 0; step < 600; step++) {
    t.place(20.0f * (float)step);
    uint32_t done = 0;
    ASSERT_EQ(rider_effect_modules_run(&t.gameplay->session, &done), 0) << step;
    ASSERT_EQ(done, 1u) << step;
    ASSERT_EQ(rider_board_trail_update(&mine, t.rig->rider, nullptr, tuning, &view), 0) << step;
    ASSERT_EQ(t.trail->count, mine.count) << step;
    most = t.trail->count > most ? t.trail->count : most;
  }
  EXPECT_EQ(t.trail->count, 64);
  EXPECT_EQ(most, 64);
  EXPECT_EQ(t.trail->head, mine.head);
  EXPECT_EQ(t.settings->rider.effect_random, copy->rider.effect_random) << "the jitter drew from the settings";
  EXPECT_NE(t.settings->rider.effect_random, 0x2468ACEu);
  EXPECT_EQ(memcmp(t.trail->positions, mine.positions, RIDER_TRAIL_POSITION_BYTES), 0);
  EXPECT_EQ(memcmp(t.trail->colours, mine.colours, RIDER_TRAIL_COLOUR_BYTES), 0);
  EXPECT_EQ(memcmp(t.trail->uv, mine.uv, RIDER_TRAIL_UV_BYTES), 0);
  for (int16_t c : t.trail->cuts) EXPECT_EQ(c, -1) << "a straight run cuts nothing";
  // What the stage laid draws: a full ring's lists over written vertices only.
  TrailSettings s;
  ASSERT_EQ(trail_settings_build(&s, 0, tuning, 4), 0);
  TrailSnapshot* snap = nullptr;
  ASSERT_EQ(rider_trail_snapshot(t.trail, &s, &snap), 0);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->band_count, 14u * 58);
  for (uint32_t i = 0; i < snap->band_count; i++) ASSERT_LT(snap->band[i], 384);
  trail_snapshot_release(snap);
  free(copy);
  rider_trail_free(&mine);
}

}  // namespace
