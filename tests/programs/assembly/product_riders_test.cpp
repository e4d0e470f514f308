// The rider load's entries the product fills: the motion body made and freed, the effect
// set following the loader's model and then taking the rider's handle.
#include <gtest/gtest.h>

#include "game/rider/model/rider_load.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/model/model_pose.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/rider_builder.h"

namespace {

TEST(ProductRiders, MotionBodyIsMadeOnceAndFreedByTheRelease) {
  ASSERT_EQ(product_assembly_install(), 0);
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  // One array serves as all three vectors, since the test looks only at the slot and the return
  // codes, not at the body's contents.
  const float v[4] = {0, 0, 1, 0};
  const float* const vectors[3] = {v, v, v};
  ASSERT_EQ(rider_load_ops()->motion_body_create(r.get(), vectors), 0);
  EXPECT_NE(r->attached.motion_body, nullptr);
  EXPECT_EQ(rider_load_ops()->motion_body_create(r.get(), vectors), 22);  // the slot is taken
  // The body is made through the load table but freed through the graphics release table; both
  // work on the same `attached.motion_body` slot, which must be null again afterwards.
  EXPECT_EQ(rider_graphics_release_ops()->motion_body_destroy(r.get()), 0);
  EXPECT_EQ(r->attached.motion_body, nullptr);
}

TEST(ProductRiders, EffectSetFollowsTheLoadersModelThenTakesTheHandle) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderLoadOps* ops = rider_load_ops();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  EffectRider effect_rider = {};
  ParticleEmitterSet set = {};
  set.rider = &effect_rider;
  r->attach.owner_effects = &set;
  RiderLoader* loader = rider_model_loader_of(r.get());
  // The effect set entries answer 1 for done and 0 for refused, the reverse of the motion body
  // entries, where 0 is success.
  EXPECT_EQ(ops->effect_set_use_loader_model(r.get()), 0) << "no model yet";
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  instance->loaded = 1;
  loader->model = instance;
  // With a loaded model now in place, the nonzero cursor is all that separates this refused call
  // from the accepted one below.
  set.release_cursor = 1;
  EXPECT_EQ(ops->effect_set_use_loader_model(r.get()), 0) << "busy";
  EXPECT_EQ(effect_rider.model_instance, nullptr) << "a refusal leaves the record";
  set.release_cursor = 0;
  ASSERT_EQ(ops->effect_set_use_loader_model(r.get()), 1);
  // The instance is only pending at this stage; `set.model` is filled by the later take, which
  // also clears `pending_rider`.
  EXPECT_EQ(set.pending_rider, instance);
  EXPECT_EQ(ops->effect_set_take_model(r.get()), 0) << "no handle yet";
  ModelHandle* handle = nullptr;
  ASSERT_TRUE(model_handle_create(&handle, instance, nullptr, nullptr, 0));
  // The hand-over is played by hand: the loader lets go of the instance and the rider now reaches
  // it through the handle.
  loader->model = nullptr;
  r->visuals.model = handle;
  EXPECT_EQ(ops->effect_set_use_loader_model(r.get()), 0) << "the rider has its handle";
  ASSERT_EQ(ops->effect_set_take_model(r.get()), 1);
  EXPECT_EQ(set.model, handle);
  EXPECT_EQ(set.pending_rider, nullptr);
  // The set and the rider both point at the one handle, so each gives up its own hold.
  model_handle_release(&set.model);
  model_handle_release(reinterpret_cast<ModelHandle**>(&r->visuals.model));
}

TEST(ProductRiders, TheLoadsResetIsTheControlRecordsReset) {
  ASSERT_EQ(product_assembly_install(), 0);
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  StepResult out = {};
  // No control record yet: the control's refusal, not the unbuilt entry's 129.
  EXPECT_EQ(rider_load_ops()->rider_reset(r.get(), nullptr, &out), 22);
}

}  // namespace

namespace {

TEST(ProductRiders, ScopeResetsThroughTheControlRecord) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderScopeOps* ops = rider_scope_ops();
  // Comparing with the unbuilt table catches an install that left the default entry in place.
  EXPECT_NE(ops->rider_reset, rider_scope_ops_unbuilt()->rider_reset);
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  StepResult result{};
  // The same missing record gives 120 here but 22 through the load's entry, so callers can't treat
  // the two codes alike.
  EXPECT_EQ(ops->rider_reset(r.get(), nullptr, &result), 120) << "no control record";
  EXPECT_EQ(ops->ground_probe, scope_ground_probe);
}

}  // namespace
