// The rider control entries the product fills over the riders' own records: the root pose
// turns, the trick feedback's cut-off, crash, press and HUD message reports, the pose
// snapshots, the contact list and nearby cache of a placement and a retire, the scope's
// release and unbind, the random draw and the gameplay busy test.
#include <gtest/gtest.h>

#include <memory>

#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_feedback.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/anim_player_rig.h"
#include "tests/support/rider_builder.h"

namespace {

const RiderControlOps* ops() { return rider_control_ops(); }

// A human rider with its control record, body and a trick feedback with HUD slots.
struct ControlRider {
  // The members declared below are initialised before this body runs, so rider and body are ready
  // to be bound here. The feedback is bound to the rider and also attached to it, as an entry that
  // gets the control record finds it through rider->attached.
  ControlRider() {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    EXPECT_EQ(trick_feedback_create(&tf), 0);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), 0), 0);
    rider->attached.trick_feedback = tf;
    settings.origin_point[3] = 1.0f;
    settings.up_axis[2] = 1.0f;
    ctx.settings = &settings;
  }
  // Detached before it is destroyed, so the rider, which goes later as a member, does not hold a
  // freed pointer.
  ~ControlRider() {
    rider->attached.trick_feedback = nullptr;
    trick_feedback_destroy(&tf);
  }
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  RiderControl c = {};
  TrickFeedback* tf = nullptr;
  RiderBodyConstants settings = {};
  RiderControlContext ctx = {};
};

TEST(ProductCtl9, RootPoseTurnsAboutTheUpAxisThroughTheSettingsOrigin) {
  ControlRider r;
  AnimPlayerRig rig;
  EXPECT_EQ(ops()->scope_set_pose(ops()->context, &r.c, &r.ctx, 0.0f), 120) << "no player";
  EXPECT_EQ(ops()->scope_apply_pose(ops()->context, &r.c, &r.ctx, 0.0f), 120) << "no player";
  r.c.anim_player = rig.player;
  // Starts at 7, so the 0 expected after the call shows that the origin replaces the offset and is
  // not added to it.
  rig.player->rig.offset[0] = 7.0f;
  ASSERT_EQ(ops()->scope_set_pose(ops()->context, &r.c, &r.ctx, 1.5707964f), 0);
  // The root pose turns by -angle about z and sits on the origin.
  const float* q = rig.player->rig.orientation;
  EXPECT_FLOAT_EQ(q[0], 0.0f);
  EXPECT_FLOAT_EQ(q[1], 0.0f);
  // Half of -90 degrees is -45, so z is sin(-45) = -0.7071 and w is cos(-45) = 0.7071.
  EXPECT_NEAR(q[2], -0.70710677f, 1e-6f);
  EXPECT_NEAR(q[3], 0.70710677f, 1e-6f);
  EXPECT_FLOAT_EQ(rig.player->rig.offset[0], 0.0f);
  EXPECT_FLOAT_EQ(rig.player->rig.offset[3], 1.0f);
  EXPECT_EQ(ops()->scope_apply_pose(ops()->context, &r.c, &r.ctx, 3.1415927f), 0);
  r.ctx.settings = nullptr;
  EXPECT_EQ(ops()->scope_set_pose(ops()->context, &r.c, &r.ctx, 0.0f), 120) << "no settings";
}

TEST(ProductCtl9, TrickReportsEndTheTrickAndPostMessages) {
  ControlRider r;
  void* cx = ops()->context;
  r.tf->points = 0.1f;  // 1,000 points in progress
  ASSERT_EQ(ops()->trick_commit(cx, r.tf, 1), 0);
  EXPECT_EQ(r.tf->stats.commits, 1);
  EXPECT_EQ(r.tf->stats.commit_points, 1000);
  EXPECT_FLOAT_EQ(r.tf->points, 0.0f);

  // The commit took the points to 0, so they are filled again: the slowing of -0.25 is for a crash
  // with points.
  r.tf->points = 0.1f;
  float value = 1.0f;
  ASSERT_EQ(ops()->trick_impact(cx, r.tf, 1, &value), 0);
  EXPECT_FLOAT_EQ(value, -0.25f) << "a crash with points slows the rider";
  EXPECT_EQ(r.tf->stats.bails, 1);
  int32_t active = 0;
  ASSERT_EQ(hud_message_is_active(r.tf, 45, &active), 0);
  EXPECT_EQ(active, 1) << "a hit shows its message";
  // The same call with 0 counts a wipeout and not a bail, and writes 0 over the earlier -0.25.
  ASSERT_EQ(ops()->trick_impact(cx, r.tf, 0, &value), 0);
  EXPECT_FLOAT_EQ(value, 0.0f);
  EXPECT_EQ(r.tf->stats.wipeouts, 1);

  float points = 1.0f;
  ASSERT_EQ(ops()->trick_press_begin(cx, r.tf, 2, &points), 0);
  EXPECT_FLOAT_EQ(points, 0.0f);
  EXPECT_EQ(r.tf->press_kind, 2);
  EXPECT_FLOAT_EQ(r.tf->combo_timer, -1.0f);

  ASSERT_EQ(ops()->hud_message_show(cx, &r.c, 35, 2.5f, 1234), 0);
  const HudMessageSlot* s = nullptr;
  // The dynamic slot is chosen by the call, so the message is looked up by its id and not by a
  // fixed index.
  for (int32_t i = HUD_DYNAMIC_FIRST; i < HUD_SLOTS && !s; ++i)
    if (r.tf->slots[i].id == 35) s = &r.tf->slots[i];
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->number, 1234) << "the value is the number shown";
  EXPECT_FLOAT_EQ(s->time, 2.5f);

  // Without a trick feedback every report refuses with 22.
  EXPECT_EQ(ops()->trick_commit(cx, nullptr, 1), 22);
  EXPECT_EQ(ops()->trick_impact(cx, nullptr, 1, &value), 22);
  EXPECT_EQ(ops()->trick_press_begin(cx, nullptr, 1, &points), 22);
  // This entry takes the control record and not the feedback, so the missing feedback is made by
  // detaching it from the rider.
  r.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(ops()->hud_message_show(cx, &r.c, 35, 2.5f, 1), 22);
  r.rider->attached.trick_feedback = r.tf;
}

TEST(ProductCtl9, PlacementAndRetireResetTheContactsPosesAndNearbyCache) {
  ControlRider r;
  void* cx = ops()->context;
  RiderContactList* list = rider_contact_list(r.rider.get());
  // While the list is busy a reset leaves the request behind and succeeds, but a clear is refused
  // with 16. Once the list is free, the clear goes through and takes the request with it.
  list->busy = 1;
  EXPECT_EQ(ops()->contact_reset(cx, &r.c), 0) << "a locked list only takes the request";
  EXPECT_EQ(list->clear_requested, 1u);
  EXPECT_EQ(ops()->contact_clear(cx, &r.c), 16);
  list->busy = 0;
  EXPECT_EQ(ops()->contact_clear(cx, &r.c), 0);
  EXPECT_EQ(list->clear_requested, 0u);

  PoseTimeline* saved = r.rider->visuals.pose_timeline;
  r.rider->visuals.pose_timeline = nullptr;
  EXPECT_EQ(ops()->pose_reset(cx, &r.c), 22) << "no pose timeline";
  auto timeline = std::make_unique<PoseTimeline>();
  timeline->generation = 4;
  r.rider->visuals.pose_timeline = timeline.get();
  EXPECT_EQ(ops()->pose_reset(cx, &r.c), 0);
  EXPECT_EQ(timeline->generation, 5u);
  // The local timeline ends before the rider does, so the earlier pointer goes back.
  r.rider->visuals.pose_timeline = saved;

  NearbyActorCache* cache = rider_nearby_cache(r.rider.get());
  NearbyWorld world = {};
  ASSERT_EQ(nearby_cache_attach(cache, &world), 0);
  EXPECT_EQ(ops()->nearby_sync(cx, &r.c, &r.ctx), 0) << "nothing borrowed, nothing to sync";
  // With active at 0 the sync succeeded although ctx had no gameplay; with it at 1 the missing
  // gameplay is refused.
  cache->active = 1;
  EXPECT_EQ(ops()->nearby_sync(cx, &r.c, &r.ctx), 120) << "borrows to sync but no gameplay";
  // With the counts at 0 there is nothing left to refresh, so the sync can finish on an empty
  // gameplay and take active back to 0.
  cache->actor_count = cache->patch_count = cache->part_count = 0;  // refreshed empty
  GameplayContext* gameplay = new GameplayContext();
  r.ctx.gameplay = gameplay;
  EXPECT_EQ(ops()->nearby_sync(cx, &r.c, &r.ctx), 0);
  EXPECT_EQ(cache->active, 0u);
  // The release undoes the attach: the cache lets go of its world and the world's count falls back
  // to 0.
  ops()->nearby_release(cx, &r.c);
  EXPECT_EQ(cache->world, nullptr);
  EXPECT_EQ(world.attached, 0u);
  delete gameplay;
}

TEST(ProductCtl9, ScopeReleaseWaitsForItsBindingsAndUnbindFinishes) {
  ControlRider r;
  void* cx = ops()->context;
  RiderScope* s = rider_scope_of(r.rider.get());
  StepResult out = {};
  // A scope never set up releases at once and has nothing to unbind.
  EXPECT_EQ(ops()->scope_release(cx, &r.c), 0);
  ASSERT_EQ(ops()->scope_unbind_step(cx, &r.c, &out), 0);
  EXPECT_EQ(out.done, 1u);

  s->initialised = 1;
  s->rider = r.rider.get();
  // While bind_phase is set the release returns 16 and has to be asked again; at 0 it succeeds and
  // marks the scope as closing.
  s->bind_phase = 1;
  EXPECT_EQ(ops()->scope_release(cx, &r.c), 16) << "still binding";
  s->bind_phase = 0;
  EXPECT_EQ(ops()->scope_release(cx, &r.c), 0);
  EXPECT_EQ(s->closing, 1);

  out = {};
  ASSERT_EQ(ops()->scope_unbind_step(cx, &r.c, &out), 0) << "set up but never registered";
  EXPECT_EQ(out.done, 1u);
  s->registry = reinterpret_cast<ScriptObjectRegistry*>(&out);  // never read by the release
  s->object = reinterpret_cast<ScopeObject*>(&out);
  EXPECT_EQ(ops()->scope_unbind_step(cx, &r.c, &out), 16) << "an object is still bound";
  // done was 1 from the call before, so the refused call itself must write the 0.
  EXPECT_EQ(out.done, 0u);
  s->object = nullptr;
  ASSERT_EQ(ops()->scope_unbind_step(cx, &r.c, &out), 0);
  EXPECT_EQ(out.done, 1u);
  // The made-up addresses are taken out again before the rider and its scope are destroyed.
  s->registry = nullptr;
  s->initialised = 0;
  s->rider = nullptr;
  EXPECT_EQ(ops()->scope_unbind_step(cx, nullptr, &out), 22);
}

TEST(ProductCtl9, RandomDrawsStepTheGameRandomAndBusyReadsTheGameplay) {
  EXPECT_EQ(product_assembly_install(), 0);
  void* cx = ops()->context;
  GameRandom a = {}, b = {};
  // Two generators from the same seed run side by side: a is drawn through the entry and b
  // directly, so equal values show that a draw takes one step and no more.
  random_seed(&a, 77);
  random_seed(&b, 77);
  uint32_t v = 0;
  ASSERT_EQ(ops()->random_value(cx, &a, &v), 0);
  EXPECT_EQ(v, random_next(&b));
  ASSERT_EQ(ops()->random_value(cx, &a, &v), 0);
  EXPECT_EQ(v, random_next(&b)) << "each draw is one step";
  EXPECT_EQ(ops()->random_value(cx, nullptr, &v), 22);

  auto gameplay = std::make_unique<GameplayContext>();
  // Starts at the opposite of the expected answer, so the 0 must have been written by the call.
  int busy = 1;
  ASSERT_EQ(ops()->gameplay_busy(cx, gameplay.get(), &busy), 0);
  EXPECT_EQ(busy, 0);
  gameplay->transition_busy = 1;
  ASSERT_EQ(ops()->gameplay_busy(cx, gameplay.get(), &busy), 0);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(ops()->gameplay_busy(cx, nullptr, &busy), 22);
}

}  // namespace
