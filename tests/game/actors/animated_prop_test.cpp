#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "game/actors/prop_actor.h"
#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/script_actor_rig.h"

namespace {

// One part turning about x over [0.5, 4): its first key time 0.5, the animation's end 4.
const CurveSegment kTurn[] = {{0, 0, 90, 0, 0.5f, 4}};
const CurveChannel kTurnChannel = {kTurn, 1};
const PartAnimation kTurning = {{0, 0, 0, 0, 0, 0}, 1u << 3, &kTurnChannel, 1};
const PropModelPart kPart = {&kTurning, nullptr, -1};
const PropModel kModel = {&kPart, 1, 1};

PropActor* prop(Actor* a) { return prop_actor_of(a); }

struct Handler5 {
  PropScriptOps ops;
  const PropScriptOps* before;
  uint32_t calls = 0;
  Handler5() : ops{this, run}, before(prop_script_ops_install(&ops)) {}
  ~Handler5() { prop_script_ops_install(before); }
  static int run(void* c, void*, WorldObject*) {
    ++static_cast<Handler5*>(c)->calls;
    return 0;
  }
};

Actor* make(ScriptActorRig& rig, WorldObject* o, uint32_t subtype, const AnimatedPropSpec& spec) {
  Actor* a = nullptr;
  EXPECT_EQ(animated_prop_create(&a, &rig.context, o, &kModel, subtype, &spec), 0);
  return a;
}

TEST(AnimatedPropCreate, TheSpecBecomesThePlaybackAtTheStepRate) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  AnimatedPropSpec spec;
  animated_prop_spec_default(&spec);
  spec.rate = 30.0f;
  spec.value = 300.0f;  // beyond the end: clamped
  spec.loop_mode = 2;
  Actor* a = make(rig, o, 1, spec);
  ASSERT_NE(prop(a), nullptr);
  EXPECT_EQ(a->kind, 3u);
  EXPECT_EQ(a->klass, 1u);
  const AnimatedPlayback& p = prop(a)->playback;
  EXPECT_EQ(p.play.start, 0.5f);  // the first key time
  EXPECT_EQ(p.play.end, 4.0f);    // the animation's end
  EXPECT_EQ(p.value, 4.0f);
  EXPECT_EQ(p.play.rate, 1.0f / 60.0f);  // one frame a second at 30 frames per second, per step
  EXPECT_EQ(p.play.loop_mode, 2);
  EXPECT_EQ(p.play.active, 1u);
  Actor* slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);

  // Given frames replace the defaults; reverse negates; a random start and the jitter draw
  // from the module's generator.
  spec.start = 30.0f;
  spec.end = 60.0f;
  spec.reverse = 1;
  spec.random_start = 1;
  spec.jitter = 15.0f;
  GameRandom copy = rig.world.module->random;
  a = make(rig, o, 2, spec);
  ASSERT_NE(prop(a), nullptr);
  const AnimatedPlayback& q = prop(a)->playback;
  EXPECT_EQ(q.play.start, 1.0f);
  EXPECT_EQ(q.play.end, 2.0f);
  const float value = random_float(&copy, 1.0f, 2.0f);
  EXPECT_EQ(q.value, value);
  const float jitter = random_float(&copy, -1.0f, 1.0f);
  const float per_second = x87_store_f32(x87_add_f32(1.0, x87_store_f32(x87_mul_f32_f32(0.5f, jitter))));
  EXPECT_EQ(q.play.rate, -x87_store_f32(x87_div_f32(per_second, 60.0f)));
  slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);

  // Refusals leave nothing behind.
  Actor* none = nullptr;
  EXPECT_EQ(animated_prop_create(&none, &rig.context, o, &kModel, 4, &spec), ZARN_EINVAL);
  EXPECT_EQ(animated_prop_create(&none, &rig.context, o, &kModel, 0, &spec), ZARN_EINVAL);
  spec.rate = 1e30f * 1e30f;
  EXPECT_EQ(animated_prop_create(&none, &rig.context, o, &kModel, 1, &spec), ZARN_EINVAL);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.live(1), 0u);
  EXPECT_EQ(rig.script.borrows, 0);
}

TEST(AnimatedPropSpawn, MarkersAndTheSameClassStayOthersAreReplaced) {
  ScriptActorRig rig;
  const ActorKindOps* before = actor_kind_ops_install(3, prop_actor_kind_ops());
  WorldObject* o = rig.object();
  AnimatedPropSpec spec;
  animated_prop_spec_default(&spec);
  spec.object = rig.handle_of(o);
  ASSERT_EQ(animated_prop_spawn(&rig.context, nullptr, &kModel, 1, &spec), 0);
  ASSERT_NE(prop(o->actor), nullptr);
  const uint32_t first = o->actor->id;  // ids, as a freed record's address may come back
  EXPECT_EQ(animated_prop_spawn(&rig.context, nullptr, &kModel, 1, &spec), 0);
  EXPECT_EQ(o->actor->id, first);  // the same class: left alone
  ASSERT_EQ(animated_prop_spawn(&rig.context, nullptr, &kModel, 3, &spec), 0);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, 3u);  // another class: retired and replaced
  EXPECT_NE(o->actor->id, first);
  Actor* slot = o->actor;
  ASSERT_EQ(prop_actor_retire(&slot), 0);
  ASSERT_NE(rig.generic_source(o, 22), nullptr);
  EXPECT_EQ(animated_prop_spawn(&rig.context, nullptr, &kModel, 1, &spec), 0);
  EXPECT_EQ(o->actor->kind, 7u);
  spec.object = 0x7F00u;  // names nothing
  EXPECT_EQ(animated_prop_spawn(&rig.context, nullptr, &kModel, 1, &spec), 0);
  rig.retire_everything();
  EXPECT_EQ(rig.script.borrows, 0);
  actor_kind_ops_install(3, before);
}

TEST(AnimatedPropFrame, CountdownDelayThenTheAdvanceAndTheLimitHandlers) {
  ScriptActorRig rig;
  Handler5 h5;
  WorldObject* o = rig.object();
  AnimatedPropSpec spec;
  animated_prop_spec_default(&spec);
  spec.rate = 60.0f;  // 1/30 per step
  spec.value = 105.0f;  // 3.5
  Actor* a = make(rig, o, 2, spec);
  ASSERT_NE(prop(a), nullptr);
  AnimatedPlayback& p = prop(a)->playback;
  p.play.countdown = 1;
  p.delay = 0.05f;
  ASSERT_EQ(prop_actor_update(a, 0), 0);  // the countdown
  EXPECT_EQ(p.value, 3.5f);
  ASSERT_EQ(prop_actor_update(a, 0), 0);  // the delay, by the rate's size
  EXPECT_EQ(p.value, 3.5f);
  EXPECT_GT(p.delay, 0.0f);
  ASSERT_EQ(prop_actor_update(a, 0), 0);
  EXPECT_EQ(p.delay, 0.0f);  // not below 0
  EXPECT_EQ(p.value, 3.5f);
  for (int i = 0; i < 20 && p.value < 4.0f; ++i) ASSERT_EQ(prop_actor_update(a, 0), 0);
  EXPECT_EQ(p.value, 4.0f);
  EXPECT_EQ(p.play.at_limit, 1u);
  EXPECT_EQ(h5.calls, 1u);  // at the limit
  EXPECT_EQ(rig.script.handler4_calls, 1u);  // and staying there
  ASSERT_EQ(prop_actor_update(a, 0), 0);
  EXPECT_EQ(h5.calls, 1u);
  // Wrapping reaches the limit without staying: handler 5 only.
  p.play.loop_mode = 1;
  p.play.at_limit = 0;
  p.value = 3.99f;
  ASSERT_EQ(prop_actor_update(a, 0), 0);
  EXPECT_LT(p.value, 1.0f);
  EXPECT_EQ(h5.calls, 2u);
  EXPECT_EQ(rig.script.handler4_calls, 1u);
  // Inside a stepping period the frame neither advances nor waits on the delay.
  const float value = p.value;
  p.delay = 1.0f;
  ASSERT_EQ(prop_actor_update(a, 1), 0);
  EXPECT_EQ(p.value, value);
  EXPECT_EQ(p.delay, 1.0f);
  Actor* slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);
}

TEST(AnimatedPropStep, TheWorldStepAdvancesOnlyAnOpenStepAndTheFrameMovesTheIntervals) {
  ScriptActorRig rig;
  Handler5 h5;
  const ActorKindOps* before = actor_kind_ops_install(3, prop_actor_kind_ops());
  WorldObject* o = rig.object();
  AnimatedPropSpec spec;
  animated_prop_spec_default(&spec);
  spec.rate = 60.0f;
  spec.value = 30.0f;  // 1
  Actor* a = make(rig, o, 1, spec);
  ASSERT_NE(prop(a), nullptr);
  PropActor* p = prop(a);
  PhysicsStepRate r90;
  physics_rate_init(&r90, PHYSICS_RATE_90);
  ASSERT_EQ(actor_kind_ops(3)->pre_step(a, &r90), 0);
  EXPECT_EQ(p->playback.count, 0u);  // the prop's step is not open
  EXPECT_EQ(p->playback.value, 1.0f);
  float m[16];
  ASSERT_EQ(prop_actor_part_transform(a, 0, m), 0);  // posed, nothing left to pose again
  a->flags &= (uint16_t)~ACTOR_STEPPED;
  p->hinge.moved = 0;  // as a restored pose leaves it
  p->owner.step = {90, 1, 0};
  ASSERT_EQ(actor_kind_ops(3)->pre_step(a, &r90), 0);
  ASSERT_EQ(actor_kind_ops(3)->pre_step(a, &r90), 0);
  EXPECT_EQ(a->flags & ACTOR_STEPPED, 0u);
  EXPECT_EQ(p->playback.count, 2u);
  const float after = p->playback.value;
  EXPECT_GT(after, 1.0f);
  EXPECT_TRUE(animated_prop_frame_passed(a, 1.0f));
  EXPECT_TRUE(animated_prop_frame_passed(a, after));
  EXPECT_FALSE(animated_prop_frame_passed(a, after + 0.01f));
  // The parts follow the value before the last advance.
  ASSERT_EQ(prop_actor_part_transform(a, 0, m), 0);
  PartCurveSet set = {};
  ASSERT_EQ(curve_set_init(&set, &kTurning), 0);
  float want[16];
  ASSERT_EQ(prop_part_transforms_plain(&kModel, &set, p->playback.previous, 1.0f, o->lit.transform, want, 1), 0);
  EXPECT_EQ(memcmp(m, want, 64), 0);
  // The frame hands this step's intervals to the previous step's list.
  ASSERT_EQ(prop_actor_update(a, 1), 0);
  EXPECT_EQ(p->playback.count, 0u);
  EXPECT_EQ(p->playback.previous_count, 2u);
  EXPECT_FALSE(animated_prop_frame_passed(a, 1.0f));
  EXPECT_EQ(p->playback.value, after);
  EXPECT_EQ(actor_kind_ops(3)->pre_step(nullptr, &r90), ZARN_EINVAL);
  Actor* slot = a;
  ASSERT_EQ(prop_actor_retire(&slot), 0);
  actor_kind_ops_install(3, before);
}

}  // namespace
