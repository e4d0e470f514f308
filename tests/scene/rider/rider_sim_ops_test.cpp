// The scene's simulation entries over a gameplay with its scene record, one ready view
// and six riders: each committed step records the view and its row, the snapshots follow
// the rows, and a reset starts both again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/texture/effect_textures.h"
#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/camera_view_history.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_sim_ops.h"
#include "scene/rider/rider_snapshots.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

struct Rig {
  std::unique_ptr<GameplayContext, Freed> gameplay = zeroed<GameplayContext>();
  std::unique_ptr<CameraView, Freed> view = zeroed<CameraView>();
  std::unique_ptr<DrawContext, Freed> context = zeroed<DrawContext>();
  CameraViewSet set{};
  uint32_t finished = 1;
  int8_t table[EFFECT_TEXTURE_TABLE_SIZE] = {};
  int model = 0;
  RiderDrawRider rider{};
  RiderRosterSource roster{};
  RiderEffectSettings settings{};
  RiderSnapshotSource source{};
  SimSceneOps ops{};

  Rig() {
    EXPECT_EQ(scene_state_make(gameplay.get()), 0);
    CameraWorldFrame* frame = camera_world_frame_of(gameplay.get());
    for (int i = 0; i < 4; i++) frame->view_base[5 * i] = 1.0f;
    view->owner = gameplay.get();
    view->initialised = view->ready = 1;
    view->params.orientation[3] = 1.0f;
    view->world.finished_views = &finished;
    set.owner = gameplay.get();
    set.views[0] = view.get();
    set.params[0] = &view->params;
    set.view_count = set.active_count = 1;
    gameplay->view_set = &set;
    gameplay->sim.rate = 90;
    context->effect_textures = table;
    rider.model = reinterpret_cast<ModelHandle*>(&model);
    rider.state = RIDER_STATE_ACTIVE;
    roster.humans[0] = &rider;
    roster.human_count = 1;
    source.roster = &roster;
    source.context = context.get();
    source.settings = &settings;
    rider_scene_sim_fill(&ops);
  }
  ~Rig() {
    ops.pose_snapshots_free(nullptr, gameplay.get());
    scene_state_free(gameplay.get());
  }
  int offer(uint64_t committed, int32_t* covered) {
    return ops.pose_sampling_offer(nullptr, gameplay.get(), committed, 0, committed, covered);
  }
};

TEST(RiderSceneSimOps, EachCommittedStepRecordsTheViewsAndTheSnapshots) {
  Rig r;
  GameplayContext* g = r.gameplay.get();
  int32_t covered = 0;
  EXPECT_EQ(r.ops.pose_snapshots_take(nullptr, g, 90), 22);  // no source linked yet
  *rider_snapshot_source_slot(g) = &r.source;
  EXPECT_EQ(r.ops.pose_snapshots_take(nullptr, g, 90), 16);  // no row offered

  for (uint64_t step = 5; step <= 8; step++) {
    r.view->params.eye[0] = (float)step;
    ASSERT_EQ(r.offer(step, &covered), 0);
    ASSERT_EQ(covered, 1);
    ASSERT_EQ(r.ops.pose_snapshots_take(nullptr, g, 90), 0);
  }
  const CameraViewHistory* h = camera_view_history_of(g);
  ASSERT_EQ(h->count, 3u);
  uint64_t t8 = 0;
  ASSERT_EQ(camera_tick_time(8, 90, &t8), 0);
  EXPECT_EQ(h->times[2], t8);
  EXPECT_EQ(h->entries[2].params[0].eye[0], 8.0f);
  const RiderSnapshotSet* set = *rider_snapshots_slot(g);
  ASSERT_NE(set, nullptr);
  EXPECT_NE(rider_snapshots_find_row(set, 8), nullptr);
  EXPECT_NE(rider_snapshots_find_row(set, 6), nullptr);
  EXPECT_EQ(rider_snapshots_find_row(set, 5), nullptr);

  // A view that has not finished its tick: the step is not covered and nothing moves.
  r.finished = 0;
  ASSERT_EQ(r.offer(9, &covered), 0);
  EXPECT_EQ(covered, 0);
  EXPECT_EQ(h->times[2], t8);
  // An older step than the newest recorded one is a failure of the offer.
  r.finished = 1;
  EXPECT_EQ(r.offer(7, &covered), 34);
  EXPECT_EQ(covered, 0);

  // The step that does not continue: free and reset, then a fresh history of one.
  r.ops.pose_snapshots_free(nullptr, g);
  EXPECT_EQ(*rider_snapshots_slot(g), nullptr);
  ASSERT_EQ(r.ops.pose_sampling_reset(nullptr, g), 0);
  EXPECT_EQ(h->count, 0u);
  EXPECT_EQ(rider_step_rows(g)->count, 0u);
  EXPECT_EQ(r.ops.pose_snapshots_take(nullptr, g, 90), 16);
  ASSERT_EQ(r.offer(3, &covered), 0);
  EXPECT_EQ(covered, 1);
  EXPECT_EQ(h->count, 1u);
  ASSERT_EQ(r.ops.pose_snapshots_take(nullptr, g, 90), 0);
  EXPECT_EQ((*rider_snapshots_slot(g))->current, 0u);
}

// The record goes with the game's close while a set is still held (a course close without
// the step's free): the record frees the set (the leak check of the sanitizer build sees
// a set left behind).
TEST(RiderSceneSimOps, TheSceneRecordFreesAHeldSnapshotSet) {
  Rig r;
  GameplayContext* g = r.gameplay.get();
  *rider_snapshot_source_slot(g) = &r.source;
  int32_t covered = 0;
  ASSERT_EQ(r.offer(5, &covered), 0);
  ASSERT_EQ(r.ops.pose_snapshots_take(nullptr, g, 90), 0);
  ASSERT_NE(*rider_snapshots_slot(g), nullptr);
  EXPECT_EQ(scene_state_of(g)->rider_release, &rider_scene_state_release);
  EXPECT_EQ(scene_state_free(g), 0);
  EXPECT_EQ(g->scene_state, nullptr);
}

TEST(RiderSceneSimOps, TheSceneRecordDropsTheHeldShadowsReferences) {
  Rig r;
  GameplayContext* g = r.gameplay.get();
  DrawContext* d = r.context.get();
  texture_slots_init(&d->textures);
  TextureSlot slot{};
  d->textures.slots[5] = &slot;
  HeldShadows* held = rider_held_shadows_of(g);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(texture_slot_ref(d, 5, &held->records[2].reference));
  EXPECT_EQ(slot.readers, 1u);
  EXPECT_EQ(scene_state_free(g), 0);
  EXPECT_EQ(slot.readers, 0u);
}

}  // namespace
