// The sphere set entries of the rider tables over the installed product: two riders built,
// bound and posed through them touch, push apart along the line between them, move with
// their riders and are released.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/rider/body/rider_body.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/collision_spheres.h"
#include "scene/effects/rider_wake.h"

namespace {

// A skeleton of the ten body bones, every bone at `x` along the x axis.
struct Skeleton {
  std::vector<ModelNode> nodes;
  ModelNodeTable table = {};
  ModelPart part = {};
  std::vector<ModelPose> world;
  ModelInstance model = {};
  explicit Skeleton(float x) {
    for (const char* n : collision_body_bone_names) {
      ModelNode node = {};
      strncpy(node.name, n, sizeof node.name - 1);
      nodes.push_back(node);
    }
    table.nodes = nodes.data();
    table.count = (uint32_t)nodes.size();
    part.nodes = &table;
    world.resize(nodes.size());
    for (ModelPose& p : world) {
      p.position[0] = x;
      p.position[3] = 1.0f;
      p.rotation[3] = 1.0f;
    }
    model.parts = &part;
    model.part_count = 1;
    model.loaded = 1;
    model.world = world.data();
    model.node_count = (uint32_t)world.size();
    model.scale[0] = model.scale[1] = model.scale[2] = model.scale[3] = 1.0f;
  }
};

struct RiderRig {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl c = {};
  Skeleton skeleton;
  explicit RiderRig(float x) : skeleton(x) {
    body->rider = rider.get();
    c.rider = rider.get();
    c.body = body.get();
    rider->links.self = rider.get();
    rider->attached.control = &c;
    for (int i = 0; i < 4; i++) body->world_matrix[i * 5] = 1.0f;
  }
  ~RiderRig() { rider_graphics_release_ops()->spheres_free(rider.get()); }
  CollisionSpheres* set() { return (CollisionSpheres*)rider->position.collision_spheres; }
};

class ProductSpheres : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, product_assembly_install()); }
};

TEST_F(ProductSpheres, CreateBindPoseContactMoveAndRelease) {
  RiderRig a(0.0f), b(30.0f);
  const RiderControlOps* control = rider_control_ops();
  const RiderSceneOps* scene = rider_scene_ops();
  const RiderBodyOps* body = rider_body_ops();
  for (RiderRig* r : {&a, &b}) {
    ASSERT_EQ(0, control->spheres_list_create(control->context, &r->c));
    ASSERT_NE(nullptr, r->rider->position.collision_spheres);
    ASSERT_NE(nullptr, r->rider->position.board_spheres);
    EXPECT_EQ(r->rider->position.collision_spheres, r->c.collision_spheres);
    ASSERT_EQ(0, scene->spheres_init(&r->rider->position, &r->skeleton.model, 1.0f));
    EXPECT_EQ(92.0f, r->set()->root_radius);
    // The bind takes the scale the assembly gave the model.
    r->skeleton.model.scale[0] = 1.25f;
    ASSERT_EQ(0, scene->spheres_bind(&r->rider->position, &r->skeleton.model));
    EXPECT_EQ(115.0f, r->set()->root_radius);
    ASSERT_EQ(0, body->spheres_pose(body->context, r->body.get(), &r->skeleton.model));
    EXPECT_EQ(1, r->set()->valid);
  }
  // Member 0 of each (radius 25) 30 apart: depth 20 along +x, from a towards b.
  const RiderPairOps* pair = rider_pair_ops();
  float push[4] = {};
  int touch = 0;
  ASSERT_EQ(0, pair->spheres_contact(pair->context, &a.c, &b.c, nullptr, push, &touch));
  EXPECT_EQ(1, touch);
  EXPECT_NEAR(20.0f, push[0], 0.01f);
  EXPECT_EQ(0.0f, push[1]);
  EXPECT_EQ(0.0f, push[2]);

  // Moving b away by the push through each translate entry: the sets follow the rider.
  const float away[4] = {60.0f, 0.0f, 0.0f, 0.0f};
  const RiderCrashOps* crash = rider_crash_ops();
  const RiderContactNeighbours* contacts = rider_contact_neighbours();
  ASSERT_EQ(0, pair->spheres_translate(pair->context, &b.c, away));
  ASSERT_EQ(0, crash->spheres_translate(crash->context, &b.c, away));
  ASSERT_EQ(0, contacts->spheres_translate(contacts->context, b.rider.get(), away));
  EXPECT_EQ(210.0f, b.set()->spheres[9].centre[0]);
  EXPECT_EQ(180.0f, b.rider->position.bounds.position.v[0]);
  ASSERT_EQ(0, pair->spheres_contact(pair->context, &a.c, &b.c, nullptr, push, &touch));
  EXPECT_EQ(0, touch);

  const TumbleOps* tumble = tumble_ops();
  CollisionSpheres* board = (CollisionSpheres*)b.rider->position.board_spheres;
  ASSERT_EQ(0, tumble->board_spheres_move(tumble->context, b.rider.get(), away));
  EXPECT_EQ(60.0f, board->root_centre[0]);
  EXPECT_EQ(210.0f, b.set()->spheres[9].centre[0]);

  control->spheres_list_free(control->context, &b.c);
  EXPECT_EQ(nullptr, b.rider->position.board_spheres);
  EXPECT_NE(nullptr, b.rider->position.collision_spheres);
  ASSERT_EQ(0, rider_graphics_release_ops()->spheres_free(a.rider.get()));
  EXPECT_EQ(nullptr, a.rider->position.collision_spheres);
  EXPECT_EQ(nullptr, a.rider->position.board_spheres);
  EXPECT_EQ(ZARN_EINVAL, pair->spheres_contact(pair->context, &a.c, &b.c, nullptr, push, &touch));
}

// The scope's frame publish rebuilds the bounds around the body and poses the bound set.
TEST_F(ProductSpheres, PublishFrameRebuildsBoundsAndPoses) {
  RiderRig a(0.0f);
  const RiderScopeOps* scope = rider_scope_ops();
  a.rider->position.bounds.position.v[0] = 500.0f;
  ASSERT_EQ(0, scope->publish_frame(a.rider.get()));  // no spheres yet: the frame alone
  EXPECT_EQ(500.0f, a.rider->frame.sphere.centre[0]);
  EXPECT_EQ(400.0f, a.rider->position.bounds.min.v[0]);  // 100 to the side along x
  const RiderControlOps* control = rider_control_ops();
  ASSERT_EQ(0, control->spheres_list_create(control->context, &a.c));
  ASSERT_EQ(0, rider_scene_ops()->spheres_init(&a.rider->position, &a.skeleton.model, 1.0f));
  for (ModelPose& p : a.skeleton.world) p.position[1] = 7.0f;
  ASSERT_EQ(0, scope->publish_frame(a.rider.get()));
  EXPECT_EQ(1, a.set()->valid);
  EXPECT_EQ(7.0f, a.set()->spheres[4].centre[1]);
  EXPECT_EQ(7.0f, a.set()->root_centre[1]);
  Rider stray;
  EXPECT_EQ(ZARN_EINVAL, scope->publish_frame(&stray));
}

// The release entry frees the wake made in the rider's strands bytes and clears it.
TEST_F(ProductSpheres, StrandsReleaseFreesTheWake) {
  std::unique_ptr<Rider> rider(new Rider());
  RiderWake* wake = reinterpret_cast<RiderWake*>(rider->visuals.strands);
  const float at[4] = {0, 0, 0, 1};
  ASSERT_EQ(0, rider_wake_create(wake, 0, 40.0f, at));
  ASSERT_NE(nullptr, wake->samples);
  ASSERT_EQ(0, rider_scene_ops()->strands_release(rider->visuals.strands));
  EXPECT_EQ(nullptr, wake->samples);
  EXPECT_EQ(nullptr, wake->vertices);
  EXPECT_EQ(0, rider_scene_ops()->strands_release(rider->visuals.strands));  // twice is harmless
}

TEST_F(ProductSpheres, BadModelsAndMissingRiders) {
  RiderRig a(0.0f);
  const RiderSceneOps* scene = rider_scene_ops();
  a.skeleton.nodes[9].name[0] = 'x';  // no "shinright"
  EXPECT_EQ(ZARN_ENODATA, scene->spheres_init(&a.rider->position, &a.skeleton.model, 1.0f));
  EXPECT_EQ(ZARN_EINVAL, scene->spheres_bind(&a.rider->position, nullptr));
  const RiderBodyOps* body = rider_body_ops();
  RiderBody lone = {};
  EXPECT_EQ(ZARN_EINVAL, body->spheres_pose(body->context, &lone, &a.skeleton.model));
  EXPECT_EQ(ZARN_EINVAL, body->spheres_pose(body->context, a.body.get(), &a.skeleton.model));  // never bound
  RiderControl stray = {};
  const RiderControlOps* control = rider_control_ops();
  EXPECT_EQ(ZARN_EINVAL, control->spheres_list_create(control->context, &stray));
  EXPECT_EQ(ZARN_EINVAL, rider_graphics_release_ops()->spheres_free(nullptr));
}

}  // namespace

#include "game/rider/frame/rider_post_stages.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "host/float/x87.h"
#include "game/rider/record/rider_utils.h"
#include "tests/support/draw_rig.h"
#include "tests/support/step_session.h"
#include "tests/support/wake_carve_rig.h"

namespace {

TEST_F(ProductSpheres, TheStrandsEntriesMakeAndPlaceTheWakeByTheRidersView) {
  std::unique_ptr<Rider> rider(new Rider());
  RiderWake* wake = reinterpret_cast<RiderWake*>(rider->visuals.strands);
  const float at[4] = {5.0f, 6.0f, 7.0f, 1.0f};
  ASSERT_EQ(0, rider_scene_ops()->strands_init(rider->visuals.strands, -1, 40.0f, at));
  EXPECT_EQ(wake->strand_count, 4) << "no view: the short wake";
  EXPECT_EQ(wake->capacity, 20);
  EXPECT_EQ(wake->spread[0], 5.0f);
  // Strand i rises by 40 x i / c a second, a sixtieth of it a step.
  EXPECT_EQ(wake->increments[3], x87_store_f32(x87_mul_f32(x87_load_f32(40.0f), 0.016666668f)));
  ASSERT_EQ(0, rider_scene_ops()->strands_reset(rider->visuals.strands, 1, 40.0f, at));
  EXPECT_EQ(wake->strand_count, 5) << "a view: the long wake";
  EXPECT_EQ(wake->capacity, 30);
  EXPECT_EQ(wake->max_age, 1.25f);
  EXPECT_EQ(ZARN_EINVAL, rider_scene_ops()->strands_init(rider->visuals.strands, 0, 40.0f, nullptr));
  ASSERT_EQ(0, rider_scene_ops()->strands_release(rider->visuals.strands));
}

// A recording frame with the 2D primitive pool the ribbon draws through.
struct RibbonFrame {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  RibbonFrame() {
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    EXPECT_EQ(frame_vertex_buffers_create(rig.d), 1);
    EXPECT_EQ(prims_2d_pool_create(rig.d), 1);
    EXPECT_EQ(frame_vertex_buffer_select(rig.d), 1);
  }
  ~RibbonFrame() {
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    prims_2d_pool_destroy(rig.d);
    EXPECT_EQ(frame_vertex_buffers_destroy(rig.d), 1);
  }
  uint64_t entries() { return list.banks[rig.d->frame_index & 1].count; }
  const FrameVertex* vertices() { return (const FrameVertex*)rig.d->frame_vertices; }
};

// The wake stage of a session of one carving rider, its predecessors stood in and its two
// wake entries the installed ones.
struct WakeStageRig {
  StepSession session;
  WakeCarveRig carve{session.add_human()};
  alignas(16) uint8_t hub[16] = {};
  PostStageOps post = *post_stage_ops();
  const PostStageOps* before = nullptr;
  static WakeStageRig* of(void* c) { return static_cast<WakeStageRig*>(c); }
  WakeStageRig() {
    carve.rider->select.selection = 1;
    carve.rider->ground.character_index = WakeCarveRig::kCharacter;
    post.context = this;
    post.step_context = [](void* c, RaceSession*, RiderStepContext* out) {
      *out = of(c)->session.context_of_step();
      out->context = of(c)->carve.gameplay.get();
      return 0;
    };
    post.course_run = [](void*, RaceSession*, uint32_t* done, uint32_t) {
      *done = 1;
      return 0;
    };
    post.course_stop = [](void*, RaceSession*, StepResult* out) {
      *out = {};
      out->done = 1;
      return 0;
    };
    post.surface_table = [](void*, RaceSession*, const int32_t** ids, uint32_t* current) {
      static const int32_t kIds[SURFACE_TABLE_ENTRIES] = {};
      *ids = kIds;
      *current = 1;
      return 0;
    };
    post.surface_effect_update = [](void*, RaceSession*, Rider*, uint32_t, int32_t* value) {
      *value = 0;
      return 0;
    };
    post.surface_effect_reset = [](void*, Rider*) {};
    post.sound_system = [](void* c, Rider*, void** out) {
      *out = c;
      return 0;
    };
    post.sound_step = [](void*, void*, Rider*, RiderSoundStepResult* out) {
      *out = {};
      out->done = 1;
      return 0;
    };
    post.alert_update = [](void*, Rider*, RaceSession*) { return 0; };
    before = post_stage_ops_install(&post);
    rider_session_blocks(session.s)->watch.hub = hub;
    session.frame_begin();
  }
  ~WakeStageRig() { post_stage_ops_install(before); }
};

// 600 steps of a carving rider through the wake stage: the same wake step for step in two
// runs, a wake laid in both carves and drawn as a ribbon between each pair of strands.
TEST_F(ProductSpheres, ACarvingRidersWakeThroughTheWakeStageRepeatsAndDraws) {
  ASSERT_NE(post_stage_ops()->wake_update, post_stage_ops_unbuilt()->wake_update);
  std::vector<uint64_t> runs[2];
  int32_t most = 0, pushes_before_turn = 0;
  for (std::vector<uint64_t>& digests : runs) {
    WakeStageRig rig;
    WakeCarveRig& x = rig.carve;
    for (int n = 0; n < 600; ++n) {
      x.place(n);
      uint32_t done = 0;
      ASSERT_EQ(player_frame_wake_stage(rig.session.s, &done), 0) << n;
      ASSERT_EQ(done, 1u) << n;
      digests.push_back(x.digest());
      if (x.wake()->count > most) most = x.wake()->count;
      if (n == 299) pushes_before_turn = x.wake()->push_counter;
    }
    EXPECT_EQ(x.wake()->active, 1) << "laid again after the turn";
    EXPECT_LT(x.wake()->push_counter, pushes_before_turn + 150) << "the turn restarted the count";
    for (const RiderWakeVertex& v : std::vector<RiderWakeVertex>(x.wake()->vertices, x.wake()->vertices + 150))
      for (float p : v.position) ASSERT_FALSE(std::isnan(p)) << "no NaN in the wake";
    if (&digests == &runs[1]) {
      RibbonFrame f;
      const RenderStateRecord base = render_state_default_record();
      const int hidden = 0;
      const int32_t texture = 56;
      ASSERT_EQ(rider_wake_draw(x.wake(), f.rig.d, &f.list, &base, &hidden, &texture), 0);
      EXPECT_EQ(f.entries(), (uint64_t)(x.wake()->strand_count - 1));
      // The newest column of strand 0 at its vertex alpha times 1.25, saturating.
      const RiderWakeVertex& newest = x.wake()->vertices[x.wake()->write_index];
      const float a = x87_store_f32(x87_mul_f32(x87_load_f32((float)newest.alpha), 1.25f));
      EXPECT_EQ(f.vertices()[0].colour >> 24, a >= 255.0f ? 255u : (uint32_t)a);
    }
  }
  EXPECT_EQ(runs[0], runs[1]);
  // A push every 50 units at about 14 units a step, each kept 1.25 s: about 21 samples.
  EXPECT_GE(most, 19);
  EXPECT_LE(most, 30);
  EXPECT_GT(pushes_before_turn, 10);
}

// A selection slot the wake's colours do not cover stops the stage with 34, kept.
TEST_F(ProductSpheres, TheWakeStageKeepsAWakeFailure) {
  WakeStageRig rig;
  rig.carve.rider->select.selection = 8;
  uint32_t done = 0;
  EXPECT_EQ(player_frame_wake_stage(rig.session.s, &done), ZARN_ERANGE);
  EXPECT_EQ(player_frame_wake_stage(rig.session.s, &done), ZARN_ERANGE);
  EXPECT_EQ(done, 0u);
}

}  // namespace
