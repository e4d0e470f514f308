/*
 * Checks a prop that sways on springs: the bare state step, the chain of part matrices built from
 * the state, and the actor that ties both to a world object. Contacts add to the state's inputs, a
 * step at 60 or 90 turns the inputs into rates and the rates into a height and two angles, and
 * part and motion queries read the result. The frame update and the world step share one state, so
 * a step announced at 90 blocks the others until it is done or its period ends. The rig supplies
 * the world, the registry and the script double whose borrows must come back to 0.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/impulse_prop.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/impulse_sway_rig.h"

namespace {

// Built from the bit pattern so that the clamp can be compared bit for bit instead of within a
// tolerance.
const float kLimit = x87_from_bits32(IMPULSE_SWING_LIMIT_BITS);

ImpulseProp* make_prop(ImpulseSwayRig& rig, WorldObject* o, const ImpulsePropParams& q) {
  Actor* a = nullptr;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(impulse_prop_create(&a, &rig.context, o, &q), 0);
  return impulse_prop_of(a);
}

// With all parameters 0 there is no spring, damping or input gain, so the prop moves only by the
// rates a test writes into it.
ImpulseProp* make_prop(ImpulseSwayRig& rig, WorldObject* o) {
  return make_prop(rig, o, impulse_params(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
}

TEST(ImpulseState, SwingAnglesStopAtEightyDegreesWhileTheirRatesKeepGrowing) {
  for (float sign : {1.0f, -1.0f}) {
    ImpulseState s = {};
    // Only the input gain is set. No spring or damping pulls back, so nothing but the clamp can
    // stop the angles.
    s.g2 = 1.0f;
    s.angle2 = s.angle3 = 1.3f * sign;
    float last2 = 0.0f, last3 = 0.0f;
    for (int i = 0; i < 30; ++i) {
      // Each step uses the inputs up, so they are given again. 600 at 60 steps a second adds 10 to
      // the rate per step; from 1.3, the second step adds 10 / 60 and passes the limit of about
      // 1.396.
      s.input2 = s.input3 = 600.0f * sign;
      ASSERT_EQ(impulse_state_step(&s, 60), 0);
      if (i > 10) {
        EXPECT_EQ(x87_bits32(s.angle2), x87_bits32(kLimit * sign)) << i;
        EXPECT_EQ(x87_bits32(s.angle3), x87_bits32(kLimit * sign)) << i;
        // Multiplying by the sign lets one comparison serve both directions. The rate is not cut
        // when the angle is, so it goes on growing by 10.
        EXPECT_GT(s.rate2 * sign, last2 * sign);
        EXPECT_GT(s.rate3 * sign, last3 * sign);
      }
      last2 = s.rate2;
      last3 = s.rate3;
      EXPECT_EQ(s.input2, 0.0f);
    }
  }
}

TEST(ImpulseState, EachChannelMovesByItsRateFromBeforeTheStep) {
  ImpulseState s = {};
  s.g1 = 1.0f;
  s.k1 = 2.0f;
  s.rest1 = 10.0f;
  s.height1 = 12.0f;
  s.input1 = 64.0f;
  s.rate1 = 90.0f;
  s.k2 = 4.0f;
  s.angle2 = 0.5f;
  s.c2 = 1.0f;
  s.rate3 = 9.0f;
  ASSERT_EQ(impulse_state_step(&s, 90), 0);
  // a1 = 64 - 2 x 2 = 60; height by the old rate: 90 / 90.
  EXPECT_FLOAT_EQ(s.height1, 13.0f);
  EXPECT_FLOAT_EQ(s.rate1, 90.0f + 60.0f / 90.0f);
  // rate2 was 0 before the step, so the angle does not move yet. The spring gives -4 x 0.5 = -2,
  // which shows only in the new rate.
  EXPECT_FLOAT_EQ(s.angle2, 0.5f);
  EXPECT_FLOAT_EQ(s.rate2, -2.0f / 90.0f);
  // The third channel shares k2 and c2 with the second. Its angle moves by the old rate, 9 / 90 =
  // 0.1, and damping takes 1 x 9 / 90 off the rate.
  EXPECT_FLOAT_EQ(s.angle3, 0.1f);
  EXPECT_FLOAT_EQ(s.rate3, 9.0f - 9.0f / 90.0f);
  EXPECT_EQ(s.input1, 0.0f);
  EXPECT_EQ(s.zero11, 0u);
  EXPECT_EQ(s.zero15, 0u);
}

TEST(ImpulseState, RatesOtherThanSixtyAndNinetyAreRefused) {
  ImpulseState s = {};
  s.rate1 = 5.0f;
  EXPECT_EQ(impulse_state_step(&s, 30), ZARN_EINVAL);
  EXPECT_EQ(impulse_state_step(nullptr, 60), ZARN_EINVAL);
  // The rate code is a known one but the other two fields do not go with it, so the code alone is
  // not enough to be accepted.
  PhysicsStepRate bad = {PHYSICS_RATE_60, 0.5f, 1.0f}, good = {};
  physics_rate_init(&good, PHYSICS_RATE_90);
  EXPECT_EQ(impulse_state_step_rated(&s, &bad), ZARN_EINVAL);
  // rate1 is 5, so any step that ran would have moved the height; 0 proves that the refusals came
  // first.
  EXPECT_EQ(s.height1, 0.0f);
  EXPECT_EQ(impulse_state_step_rated(nullptr, &good), ZARN_EINVAL);
  EXPECT_EQ(impulse_state_step_rated(&s, &good), 0);
  EXPECT_FLOAT_EQ(s.height1, 5.0f / 90.0f);
}

TEST(ImpulseParts, PartsChainFromTheLiftedObjectMatrix) {
  ImpulseSwayRig rig(3);
  WorldObject* o = rig.object();
  // A part adds 10 to the height at scale 1, so 20 here: with the lift of 5 the parts stand at 25,
  // 45 and 65.
  o->lit.part_scale = 2.0f;
  ImpulseState s = {};
  s.height1 = o->lit.transform[14] + 5.0f;
  float out[48];
  ASSERT_EQ(impulse_prop_part_transforms(o, &s, o->lit.transform, out, 3), 0);
  for (int p = 0; p < 3; ++p) {
    EXPECT_FLOAT_EQ(out[16 * p + 12], o->lit.transform[12]);
    EXPECT_FLOAT_EQ(out[16 * p + 14], 5.0f + 20.0f * (p + 1)) << p;
  }
  // A swing about the first angle turns the chain off the vertical.
  s.angle2 = 0.5f;
  ASSERT_EQ(impulse_prop_part_transforms(o, &s, o->lit.transform, out, 3), 0);
  // Element 13 is the y position. Turning by the first angle moves the end of the chain sideways
  // in y.
  EXPECT_NE(out[16 * 2 + 13], 0.0f);
}

TEST(ImpulseParts, BadCountsMissingPartsAndLateParentsAreRefused) {
  ImpulseSwayRig rig(3);
  WorldObject* o = rig.object();
  ImpulseState s = {};
  float out[64];
  // The count has to match the model exactly; room for fewer matrices is refused, not filled in
  // part.
  EXPECT_EQ(impulse_prop_part_transforms(o, &s, o->lit.transform, out, 2), ZARN_EINVAL);
  rig.world.fixture.model.matrix_count = 2;
  EXPECT_EQ(impulse_prop_part_transforms(o, &s, o->lit.transform, out, 3), ZARN_EINVAL);
  rig.world.fixture.model.matrix_count = 3;
  rig.part_ptrs[1] = nullptr;
  EXPECT_EQ(impulse_prop_part_transforms(o, &s, o->lit.transform, out, 3), ZARN_ENODATA);
  // Puts the second part's matrix back, 16 floats into the data, so that only the parent is wrong
  // in the next checks.
  rig.part_ptrs[1] = rig.part_data.data() + 16;
  // Parts are worked out in order from their parent's result, so a parent must come earlier in the
  // table. Index 2 is not ready when part 1 needs it, and a part cannot be its own parent either.
  rig.parents[1] = 2;
  EXPECT_EQ(impulse_prop_part_transforms(o, &s, o->lit.transform, out, 3), ZARN_ERANGE);
  rig.parents[1] = 1;
  EXPECT_EQ(impulse_prop_part_transforms(o, &s, o->lit.transform, out, 3), ZARN_ERANGE);
}

TEST(ImpulseProp, CreationSetsTheStateBoxAndObjectFromTheParameters) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.object();
  o->lit.transform[14] = 30.0f;
  world_object_state_set(o, 0x13);
  // Six different values show that none is swapped on the way into the state. The last one is
  // scaled down by a million: 6000000 becomes 6.
  ImpulseProp* p = make_prop(rig, o, impulse_params(1, 2, 3, 4, 5, 6000000.0f));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(o->actor, &p->actor);
  EXPECT_EQ(p->actor.kind, IMPULSE_PROP_KIND);
  EXPECT_EQ(p->actor.klass, IMPULSE_PROP_CLASS);
  EXPECT_EQ(p->actor.bucket, IMPULSE_PROP_BUCKET);
  const ImpulseState& s = p->state;
  EXPECT_EQ(s.k1, 1.0f);
  EXPECT_EQ(s.c1, 2.0f);
  EXPECT_EQ(s.k2, 3.0f);
  EXPECT_EQ(s.c2, 4.0f);
  EXPECT_EQ(s.g1, 5.0f);
  EXPECT_FLOAT_EQ(s.g2, 6.0f);
  // Rest and current height both start at the object's z, so a new prop stands still until
  // something pushes it.
  EXPECT_EQ(s.rest1, 30.0f);
  EXPECT_EQ(s.height1, 30.0f);
  EXPECT_EQ(o->lit.state & 0xFFu, 0x15u);
  EXPECT_EQ(p->box_valid, 1u);
  // The box is two corners of four floats; the fourth lane of each is held at 1.
  EXPECT_EQ(p->box[3], 1.0f);
  EXPECT_EQ(p->box[7], 1.0f);
  EXPECT_EQ(p->part_count, 8u);
  EXPECT_FLOAT_EQ(p->radius, object_bounding_radius(o));
  EXPECT_EQ(rig.script.borrows, 1);
  Actor* again = nullptr;
  ImpulsePropParams q = impulse_params(0, 0, 0, 0, 0, 0);
  // The object already has an actor, and a second one is refused.
  EXPECT_EQ(impulse_prop_create(&again, &rig.context, o, &q), ZARN_EINVAL);
  // A model whose part count does not fit its table.
  WorldObject* bad = rig.object();
  rig.world.fixture.model.matrix_count = 4;
  EXPECT_EQ(impulse_prop_create(&again, &rig.context, bad, &q), ZARN_EINVAL);
  EXPECT_EQ(bad->actor, nullptr);
  // The refused prop leaves no borrow behind; the one counted is that of the first prop.
  EXPECT_EQ(rig.script.borrows, 1);
}

TEST(ImpulseProp, TakeOverLeavesClassesSixNineFourteenAndTwentyTwoAlone) {
  ImpulseSwayRig rig;
  for (uint32_t klass : {6u, 9u, 14u, 22u}) {
    WorldObject* o = rig.object();
    TestActor* t = rig.source(o, 4, klass);
    ASSERT_NE(t, nullptr);
    uint32_t state = o->lit.state;
    ImpulsePropParams q = impulse_params(1, 1, 1, 1, 1, 1);
    // Leaving one of these classes in place counts as success, so a caller cannot tell from the
    // answer whether a prop now exists.
    EXPECT_EQ(impulse_prop_take_over(&rig.context, o, &q), 0) << klass;
    EXPECT_EQ(o->actor, &t->actor) << klass;
    EXPECT_EQ(t->retires, 0u) << klass;
    EXPECT_EQ(o->lit.state, state);
  }
  // Another class is retired and replaced.
  WorldObject* o = rig.object();
  TestActor* t = rig.source(o, 4, 3);
  ImpulsePropParams q = impulse_params(1, 1, 1, 1, 1, 1);
  // A handle in the parameters names the object to take over, which is why the call below works
  // without one of its own.
  q.handle = rig.handle_of(o);
  EXPECT_EQ(impulse_prop_take_over(&rig.context, nullptr, &q), 0);
  EXPECT_EQ(t->retires, 1u);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, IMPULSE_PROP_CLASS);
  // A retiring prop answers busy; an unresolved handle does nothing.
  impulse_prop_of(o->actor)->owner.retiring = 1;
  EXPECT_EQ(impulse_prop_take_over(&rig.context, o, &q), ZARN_EBUSY);
  impulse_prop_of(o->actor)->owner.retiring = 0;
  q.handle = 0x7FFF00;
  EXPECT_EQ(impulse_prop_take_over(&rig.context, o, &q), 0);
  // A source that will not go yet.
  WorldObject* stuck = rig.object();
  TestActor* s = rig.source(stuck, 4, 3);
  s->retire_pending = 5;
  // The self handle stands for the object that is passed in.
  q.handle = WORLD_HANDLE_SELF;
  EXPECT_EQ(impulse_prop_take_over(&rig.context, stuck, &q), ZARN_EBUSY);
  // The old actor stays attached until its retirement is complete, so the object is never left
  // with two owners.
  EXPECT_EQ(stuck->actor, &s->actor);
}

TEST(ImpulseProp, NormalUpdateAnswersBusyWhileANinetyStepIsPending) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.object();
  ImpulseProp* p = make_prop(rig, o);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), 0);
  ASSERT_EQ(rig.stepping_begin(), 0);
  p->state.rate2 = 6.0f;
  // At this point the replay update only announces a step at 90; the state is left for the world
  // step to move.
  EXPECT_EQ(impulse_prop_update_replay(&p->actor), 0);
  EXPECT_EQ(p->pending_rate, 90u);
  EXPECT_EQ(p->state.angle2, 0.0f);  // the world step moves it
  EXPECT_EQ(impulse_prop_update(&p->actor), ZARN_EBUSY);
  EXPECT_EQ(impulse_prop_physics(&p->actor, &rig.rate60), ZARN_EBUSY);
  // Busy is a passing answer and is not kept, so the next update can still run.
  EXPECT_EQ(p->update_error, 0);
  ASSERT_EQ(rig.world_step_once(), 0);
  EXPECT_EQ(p->pending_rate, 0u);
  EXPECT_FLOAT_EQ(p->state.angle2, 6.0f / 90.0f);
  // A step announced by a period that has ended no longer holds the frame update up.
  EXPECT_EQ(impulse_prop_update_replay(&p->actor), 0);
  // Ends the period by hand while the step announced just above is still pending.
  rig.registry.stepping_rate = 0;
  rig.registry.stepping_owner = nullptr;
  EXPECT_EQ(impulse_prop_update(&p->actor), 0);
  EXPECT_EQ(p->pending_rate, 0u);
  EXPECT_GT(p->state.angle2, 6.0f / 90.0f);
}

TEST(ImpulseProp, PhysicsAtNinetyNeedsTheSteppingPeriod) {
  ImpulseSwayRig rig;
  ImpulseProp* p = make_prop(rig, rig.object());
  ASSERT_NE(p, nullptr);
  // No stepping period has been opened, so no world step could be expected to carry out a step at
  // 90.
  EXPECT_EQ(impulse_prop_physics(&p->actor, &rig.rate90), ZARN_EBUSY);
  PhysicsStepRate bad = rig.rate90;
  bad.exponent = 1.0f;
  EXPECT_EQ(impulse_prop_physics(&p->actor, &bad), ZARN_EINVAL);
  // The frame update counts the contact cooldown down to 0.
  p->contact_cooldown = 2;
  for (int32_t left : {1, 0, 0}) {
    EXPECT_EQ(impulse_prop_update(&p->actor), 0);
    EXPECT_EQ(p->contact_cooldown, left);
  }
  // An empty state puts height and rest at 0 and removes the springs, so a rate of 60 over one
  // step of 1 / 60 gives exactly 1.
  p->state = ImpulseState{};
  p->state.rate1 = 60.0f;
  EXPECT_EQ(impulse_prop_physics(&p->actor, &rig.rate60), 0);
  EXPECT_FLOAT_EQ(p->state.height1, 1.0f);
  p->owner.retiring = 1;
  EXPECT_EQ(impulse_prop_physics(&p->actor, &rig.rate60), ZARN_EBUSY);
  p->owner.retiring = 0;
  // An error stored in the prop is returned by both the physics and the frame update, and neither
  // goes on.
  p->update_error = ZARN_EDOM;
  EXPECT_EQ(impulse_prop_physics(&p->actor, &rig.rate60), ZARN_EDOM);
  EXPECT_EQ(impulse_prop_update(&p->actor), ZARN_EDOM);
}

TEST(ImpulseProp, PlacementFollowsThePoseAndALostBoxComesBack) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.object();
  ImpulseProp* p = make_prop(rig, o);
  ASSERT_NE(p, nullptr);
  o->lit.transform[12] = 100.0f;
  uint32_t changes = rig.world.octree.changes;
  ASSERT_EQ(impulse_prop_step(&p->actor), 0);
  EXPECT_EQ(rig.world.octree.changes, changes + 1);
  EXPECT_EQ(rig.world.neighbours.moves, 1u);
  // The box reaches one radius to each side of the pose: 100 - radius to 100 + radius on x.
  EXPECT_FLOAT_EQ(p->box[0], 100.0f - p->radius);
  EXPECT_FLOAT_EQ(p->box[4], 100.0f + p->radius);
  EXPECT_EQ(p->box[7], 1.0f);
  // A refused move keeps the old box; one that drops the object loses it.
  float kept[8];
  memcpy(kept, p->box, 32);
  o->lit.transform[12] = 200.0f;
  // The octree refuses the move but keeps the object, so the old box still describes where it is
  // registered.
  rig.world.neighbours.move_ok = false;
  EXPECT_EQ(impulse_prop_step(&p->actor), ZARN_EIO);
  EXPECT_EQ(memcmp(kept, p->box, 32), 0);
  EXPECT_EQ(p->box_lost, 0u);
  rig.world.neighbours.move_drops = true;
  // Now the object has left the octree during the failed move. The prop records this as a lost
  // box, since a further move would have nothing to act on.
  EXPECT_EQ(impulse_prop_physics(&p->actor, &rig.rate60), ZARN_EIO);
  EXPECT_EQ(p->box_lost, 1u);
  EXPECT_EQ(o->registered, 0u);
  EXPECT_EQ(p->update_error, 0);  // answered once, not kept
  // Physics carries on without a box, while the placement step on its own is refused until the
  // refresh has put the box back.
  EXPECT_EQ(impulse_prop_physics(&p->actor, &rig.rate60), 0);
  EXPECT_EQ(impulse_prop_step(&p->actor), ZARN_EINVAL);
  // The refresh puts it back, then moves it.
  rig.world.neighbours.move_ok = true;
  rig.world.neighbours.move_drops = false;
  rig.world.neighbours.insert_ok = false;
  EXPECT_EQ(impulse_prop_box_refresh(&p->actor), ZARN_ENOMEM);
  // The mark stays when the insert fails, so the refresh can simply be called again.
  EXPECT_EQ(p->box_lost, 1u);
  rig.world.neighbours.insert_ok = true;
  uint32_t inserts = rig.world.neighbours.inserts;
  EXPECT_EQ(impulse_prop_box_refresh(&p->actor), 0);
  EXPECT_EQ(rig.world.neighbours.inserts, inserts + 1);
  EXPECT_EQ(p->box_lost, 0u);
  EXPECT_EQ(o->registered, 1u);
  EXPECT_FLOAT_EQ(p->box[0], 200.0f - p->radius);
}

TEST(ImpulseProp, PositionAndPartsComeFromTheControllerOrTheProp) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.object();
  ImpulseProp* p = make_prop(rig, o);
  ASSERT_NE(p, nullptr);
  const float* box = nullptr;
  ASSERT_EQ(actor_position_get(&p->actor, &box), 0);
  EXPECT_EQ(box, p->box);
  p->box_valid = 0;
  ASSERT_EQ(actor_position_get(&p->actor, &box), 0);
  // No box is not an error: the call succeeds and hands out null, so callers must look at the
  // pointer too.
  EXPECT_EQ(box, nullptr);
  p->box_valid = 1;
  // A follow controller: its box and pose.
  WorldObject* leader = rig.object();
  leader->lit.transform[13] = 40.0f;
  const float offset[4] = {0, 0, 0, 0};
  ASSERT_EQ(controller_attach_follow(&rig.world.context, o, WORLD_HANDLE_SELF, rig.handle_of(leader), -1, offset), 0);
  ASSERT_EQ(actor_position_get(&p->actor, &box), 0);
  // With a controller attached, its sampled box is handed out in place of the prop's own.
  EXPECT_EQ(box, p->owner.attachments->controller->samples[0].box);
  float part[16];
  p->state.height1 = 3.0f;
  // The part matrices are kept and rebuilt only when this flag is set. State written from outside
  // needs it, or the query would return the old parts.
  p->actor.flags |= IMPULSE_PARTS_DIRTY;
  const float* pose = nullptr;
  ASSERT_EQ(impulse_prop_pose_get(p, &pose), 0);
  ASSERT_EQ(impulse_prop_part_get(&p->actor, 0, part), 0);
  EXPECT_FLOAT_EQ(part[13], pose[13]);
  // The height comes from the state, 3, plus 10 for the first part; sideways position comes from
  // the controller's pose.
  EXPECT_FLOAT_EQ(part[14], 3.0f + 10.0f);
  EXPECT_EQ(p->actor.flags & IMPULSE_PARTS_DIRTY, 0);
  // Part -1 is the pose itself. Valid parts run from 0 to 7 here, so 8 and -2 are out of range.
  ASSERT_EQ(impulse_prop_part_get(&p->actor, -1, part), 0);
  EXPECT_EQ(memcmp(part, pose, 64), 0);
  EXPECT_EQ(impulse_prop_part_get(&p->actor, 8, part), ZARN_ERANGE);
  EXPECT_EQ(impulse_prop_part_get(&p->actor, -2, part), ZARN_ERANGE);
  // The world objects' part query goes through the prop.
  ASSERT_EQ(world_object_part_transform_get(o, 7, part), 0);
  EXPECT_FLOAT_EQ(part[14], 3.0f + 80.0f);
  p->owner.retiring = 1;
  EXPECT_EQ(actor_position_get(&p->actor, &box), ZARN_EBUSY);
  EXPECT_EQ(impulse_prop_parts_update(&p->actor), ZARN_EBUSY);
  p->owner.retiring = 0;
}

TEST(ImpulseProp, ContactsFeedTheInputsAndMotionGivesTheSwing) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.object();
  ImpulseProp* p = make_prop(rig, o);
  ASSERT_NE(p, nullptr);
  const float* t = o->lit.transform;
  ControllerContact k = {};
  for (int i = 0; i < 3; ++i) k.point[i] = t[12 + i];
  // The contact lies 10 along x from the object, which gives the push below its lever arm.
  k.point[0] = t[12] + 10.0f;
  k.axis[2] = 1.0f;
  k.axis[3] = 2.0f;
  float j[4] = {0, 0, 100, 3};
  ASSERT_EQ(actor_contact_resolve(&p->actor, &k, j), 0);
  // The axis times the impulse: 1 x 100 + 2 x 3 = 106.
  EXPECT_FLOAT_EQ(p->state.input1, 106.0f);  // all four lanes
  EXPECT_FLOAT_EQ(p->state.input2, 0.0f);
  // The arm of 10 times the push of 100. The arm has no y part, so input2 stays 0.
  EXPECT_FLOAT_EQ(p->state.input3, 1000.0f);
  p->state.rate1 = 5.0f;
  p->state.rate2 = 2.0f;
  k.velocity[0] = 1.0f;
  ASSERT_EQ(actor_motion_get(&p->actor, &k), 0);
  EXPECT_FLOAT_EQ(k.velocity[0], 1.0f);
  // The swing rate of 2 at an arm of 10 gives a speed of 20, along negative y here; the height
  // rate of 5 appears unchanged on z.
  EXPECT_FLOAT_EQ(k.velocity[1], -20.0f);
  EXPECT_FLOAT_EQ(k.velocity[2], 5.0f);
  EXPECT_FLOAT_EQ(k.angular[2], 2.0f);
  p->owner.retiring = 1;
  EXPECT_EQ(impulse_prop_motion_get(&p->actor, t, &k), ZARN_EBUSY);
  EXPECT_EQ(impulse_prop_contact_apply(&p->actor, t, &k, j), ZARN_EBUSY);
  p->owner.retiring = 0;
  EXPECT_EQ(impulse_prop_contact_apply(&p->actor, t, nullptr, j), ZARN_EINVAL);
  EXPECT_EQ(impulse_prop_motion_get(&p->actor, nullptr, &k), ZARN_EINVAL);
}

TEST(ImpulseProp, APathEndRunsHandlerThreeOrRetiresTheProp) {
  // Tells the script double whether handler 3 is to report that it ran.
  for (int ran : {1, 0}) {
    ImpulseSwayRig rig;
    WorldObject* o = rig.object();
    uint64_t borrows = o->borrows;
    ImpulseProp* p = make_prop(rig, o);
    ASSERT_NE(p, nullptr);
    // Taken before the controller is attached; the 1 taken off is the prop's own borrow, so this
    // is what must remain once the prop is gone.
    borrows = o->borrows - borrows - 1;  // what the set holds
    const float start[3] = {0, 0, 0}, step[3] = {100, 0, 0};
    uint32_t spline = rig.world.add_spline(8, start, step);
    SplineTrainSpec spec = {WORLD_HANDLE_SELF, spline, 0, 30.0f, 0.0f, 0.0f, {0, 0, 0, 0}, 0, 1};
    ASSERT_EQ(controller_attach_spline_train(&rig.world.context, o, &spec), 0);
    rig.script.handler3_ran = ran;
    EXPECT_EQ(impulse_prop_update(&p->actor), 0);
    EXPECT_EQ(rig.script.handler3_calls, 1u);
    if (ran) {
      EXPECT_EQ(o->actor, &p->actor);
    } else {
      // Without a handler the prop retires inside its own update, so p must not be used after the
      // call.
      EXPECT_EQ(o->actor, nullptr);
      EXPECT_EQ(o->borrows, borrows);
      EXPECT_EQ(rig.script.borrows, 0);
    }
  }
}

TEST(ImpulseProp, RetirementGivesEverythingBack) {
  ImpulseSwayRig rig;
  WorldObject* o = rig.object();
  ImpulseProp* p = make_prop(rig, o);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), 0);
  uint64_t borrows = o->borrows;
  EXPECT_EQ(actor_retire(&p->actor), 0);
  EXPECT_EQ(o->actor, nullptr);
  // The prop held one borrow on its object and returns just that one.
  EXPECT_EQ(o->borrows, borrows - 1);
  EXPECT_EQ(rig.script.borrows, 0);
  EXPECT_EQ(rig.live(1), 0u);
}

}  // namespace
