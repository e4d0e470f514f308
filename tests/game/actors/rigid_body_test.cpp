/*
 * Drives a rigid body controller through the life of a body: attached from a hit, stepped, brought
 * to rest, sunk and reported finished. The fixture keeps one owner actor in a controller rig, and
 * its doubles supply the shape entries, the block retains and the ground query, so a test changes
 * a double and checks how the next call answers. At 60 one call does the whole step. At 90 the
 * step is split into a free stage and a contact stage, which run in that order, and the step must
 * be ended before the next free stage.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "game/actors/controller.h"
#include "game/actors/rigid_body.h"
#include "host/common/status.h"
#include "tests/support/controller_doubles.h"

namespace {

struct Bodies : ::testing::Test {
  ControllerRig rig;
  OwnerActor* owner = nullptr;
  RigidHitRecord hit = {};
  void SetUp() override {
    owner = rig.add(6);
    hit.scale = 1.0f;
  }
  WorldObject* object() { return actor_object(&owner->actor); }
  // Without a hit of its own a test gets the fixture's record, scale 1 with no velocity or spin,
  // so the resulting motion comes from the mass alone. Calling this again on the same object
  // replaces the body it already has.
  int attach(float mass, const RigidHitRecord* h = nullptr) {
    RigidBodySpec spec = {WORLD_HANDLE_SELF, mass, 0.0f};
    RigidContactRecord contact = {object(), &rig.doubles.block, 0};
    return controller_attach_rigid_body(&rig.context, object(), &spec, &contact, h ? h : &hit);
  }
  ActorController* c() { return rig.controller(owner); }
  RigidBody* body() { return c()->body; }
  int step60() {
    int out = 0;
    return controller_step_at_rate(c(), &rig.rate60, &out);
  }
};

TEST_F(Bodies, TheKickDependsOnTheMass) {
  ASSERT_EQ(attach(1.0f), 0);  // 5000 / 1 + 100 is above the cap
  EXPECT_EQ(body()->velocity[2], 600.0f);
  EXPECT_EQ(body()->momentum[2], 600.0f);
  EXPECT_EQ(body()->restitution, 0.1f);
  EXPECT_EQ(body()->friction, 0.4f);
  EXPECT_EQ(body()->threshold, 277.77777f);
  // The mask keeps bits 0, 1, 2, 5 and 6. Of these, 0, 2 and 6 must be set and 1 and 5 clear; the
  // other state bits are not compared.
  EXPECT_EQ(object()->lit.state & 0x67u, 0x45u);
  EXPECT_EQ(object()->borrows, 1u);
  EXPECT_EQ(rig.doubles.retains, 1);
  ASSERT_EQ(attach(100.0f), 0);
  // Now the cap is not reached: 5000 / 100 + 100 = 150, and the momentum is 150 * 100 = 15000.
  EXPECT_EQ(body()->velocity[2], 150.0f);
  EXPECT_EQ(body()->momentum[2], 15000.0f);
  EXPECT_EQ(rig.doubles.retains, 1);  // the first body's block went back with it
  // The hit's velocity and spin: half the scaled velocity, ten times the spin.
  RigidHitRecord side = {{200, 0, 0, 0}, {0, 0, 0.25f, 0}, 0.5f};
  ASSERT_EQ(attach(100.0f, &side), 0);
  // 200 at scale 0.5 is 100, and half of that is 50. The spin is 0.25 * 10 = 2.5.
  EXPECT_EQ(body()->velocity[0], 50.0f);
  EXPECT_EQ(body()->angular_velocity[2], 2.5f);
  // Inverse inertia 1 (the entry's 2 halved): the angular momentum is the spin itself.
  EXPECT_EQ(body()->angular_momentum[2], 2.5f);
}

TEST_F(Bodies, BadMassesAndMissingShapesCreateNothing) {
  for (float mass : {0.0f, -1.0f, INFINITY, NAN}) {
    EXPECT_EQ(attach(mass), ZARN_EINVAL) << mass;
    // The owner keeps an error field, so it is zeroed after each refusal to keep one case from
    // carrying into the next.
    owner->owner.error = 0;
  }
  EXPECT_EQ(c(), nullptr);
  rig.doubles.entries[0].loaded = 0;
  EXPECT_EQ(attach(1.0f), ZARN_ENODATA);
  owner->owner.error = 0;
  rig.doubles.entries[0].loaded = 1;
  rig.doubles.has_table = false;
  EXPECT_EQ(attach(1.0f), ZARN_ENODATA);
  owner->owner.error = 0;
  rig.doubles.has_table = true;
  rig.doubles.retain_error = ZARN_EOVERFLOW;
  EXPECT_EQ(attach(1.0f), ZARN_EOVERFLOW);
  owner->owner.error = 0;
  rig.doubles.retain_error = 0;
  RigidBodySpec spec = {WORLD_HANDLE_SELF, 1.0f, 0.0f};
  // The same contact that attach builds, except that its last field is 4 instead of 0, which is
  // enough for a refusal.
  RigidContactRecord contact = {object(), &rig.doubles.block, 4};
  EXPECT_EQ(controller_attach_rigid_body(&rig.context, object(), &spec, &contact, &hit), ZARN_EINVAL);
  // After all the refusals the object has no borrow, no block is retained and no controller
  // exists, so a failed attach leaves nothing to undo.
  EXPECT_EQ(object()->borrows, 0u);
  EXPECT_EQ(rig.doubles.retains, 0);
  EXPECT_EQ(c(), nullptr);
}

TEST_F(Bodies, ABodyThatNeverCalmsRestsAtTenSinksFromSixteenAndFinishesAtSeventeen) {
  rig.doubles.no_ground = true;
  ASSERT_EQ(attach(1.0f), 0);
  int steps = 0;
  // The bound of 2000 steps ends the loop if the timer never gets there. The timer then reads
  // exactly 11, not a little over 10, because coming to rest sets it.
  while (body()->rest_timer < 11.0f && steps < 2000) {
    ASSERT_EQ(step60(), 0);
    ++steps;
  }
  // 600 steps of 1/60 s reach 10 s only with rounding: the rest comes at the first step at or past it.
  EXPECT_GE(steps, 599);
  EXPECT_LE(steps, 601);
  EXPECT_EQ(body()->rest_timer, 11.0f);
  EXPECT_EQ(body()->velocity[2], 0.0f);
  EXPECT_EQ(body()->momentum[2], 0.0f);
  float z = body()->centre[2];
  int finished = 0;
  // The checks run before the step, so the height is compared only while the timer is below 16.
  // The step that reaches 16 also sinks the body, and that is checked after the loop.
  while (body()->rest_timer < 16.0f) {
    ASSERT_EQ(controller_event_poll(c(), &finished), 0);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(body()->centre[2], z);
    ASSERT_EQ(step60(), 0);
  }
  EXPECT_EQ(body()->centre[2], z - 10.0f);  // the first sink step
  EXPECT_EQ(c()->transform[14], body()->centre[2]);
  // The event must stay unfinished through the whole sink and turn to 1 only once the timer has
  // reached 17.
  while (body()->rest_timer < 17.0f) {
    ASSERT_EQ(controller_event_poll(c(), &finished), 0);
    EXPECT_EQ(finished, 0);
    ASSERT_EQ(step60(), 0);
  }
  ASSERT_EQ(controller_event_poll(c(), &finished), 0);
  EXPECT_EQ(finished, 1);
}

TEST_F(Bodies, ASlowGroundHitGetsFrictionButNoBounce) {
  ASSERT_EQ(attach(1.0f), 0);
  // On the ground (query radius 20 around a centre 5 cm up), sliding at 100 cm/s.
  auto place = [&](float vx) {
    RigidBody* b = body();
    // The body and its shape each hold a centre, and both are moved so that they agree. With mass
    // 1 the momentum can be given the same numbers as the velocity.
    b->centre[2] = b->shape.centre[2] = 5.0f;
    memset(b->momentum, 0, 16);
    memset(b->angular_momentum, 0, 16);
    b->momentum[0] = vx;
    b->momentum[2] = -50.0f;
    b->velocity[0] = vx;
    b->velocity[2] = -50.0f;
    memset(b->angular_velocity, 0, 16);
    b->measure = 1e6f;
    b->contact_time = 0.0f;
    b->rest_timer = 0.0f;
  };
  place(100.0f);
  ASSERT_EQ(step60(), 0);
  EXPECT_NEAR(body()->velocity[2], 0.0f, 0.01f);  // restitution 0
  EXPECT_LT(body()->velocity[0], 100.0f * 0.975f);
  EXPECT_GT(body()->velocity[0], 0.0f);
  // The contact time was zeroed by place, so one step with a contact leaves exactly one step's
  // length in it.
  EXPECT_EQ(body()->contact_time, rig.rate60.step_seconds);
  // Fast enough, the same hit bounces.
  place(400.0f);
  ASSERT_EQ(step60(), 0);
  EXPECT_GT(body()->velocity[2], 1.0f);
  // After 5 s a contact jumps the timer to 10.
  place(100.0f);
  body()->rest_timer = 6.0f;
  ASSERT_EQ(step60(), 0);
  EXPECT_EQ(body()->rest_timer, 10.0f);
  rig.doubles.query_error = ZARN_EIO;
  place(100.0f);
  // An error from the ground query comes out of the step unchanged.
  EXPECT_EQ(step60(), ZARN_EIO);
}

TEST_F(Bodies, At90TheTwoStagesRunOncePerWorldStep) {
  ASSERT_EQ(attach(10.0f), 0);
  int moved = 0;
  // The single-call step accepts only the 60 rate; at 90 the two stages have to be used.
  EXPECT_EQ(rigid_body_step_60(c(), &rig.rate90), ZARN_ENOTSUP);
  EXPECT_EQ(rigid_body_stage_contact(c(), &rig.rate90), ZARN_EBUSY);  // no free stage yet
  ASSERT_EQ(controller_world_step(c(), &rig.rate90, &moved), 0);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(c()->contact, 1u);
  EXPECT_EQ(body()->stage, (uint32_t)RIGID_STAGE_FREE);
  // The free stage has already run in this world step. The refusal also sets moved back to 0, so a
  // stale 1 cannot be read as motion.
  EXPECT_EQ(rigid_body_stage_free(c(), &rig.rate90, &moved), ZARN_EBUSY);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(rigid_body_step_60(c(), &rig.rate60), ZARN_EBUSY);  // a stage is open
  EXPECT_EQ(rigid_body_check(c()), ZARN_EBUSY);
  MemoryStream s;
  EXPECT_EQ(controller_save(c(), &rig.context, &s), ZARN_EBUSY);
  ASSERT_EQ(controller_contact_stage(c(), &rig.rate90), 0);
  EXPECT_EQ(body()->stage, (uint32_t)RIGID_STAGE_IDLE);
  EXPECT_EQ(rigid_body_stage_free(c(), &rig.rate90, &moved), ZARN_EBUSY);  // still in this step
  controller_step_end(c());
  // The contact stage alone was not enough to allow this; ending the step is what opens the next
  // free stage.
  ASSERT_EQ(rigid_body_stage_free(c(), &rig.rate90, &moved), 0);
  EXPECT_EQ(moved, 1);
  ASSERT_EQ(controller_contact_stage(c(), &rig.rate90), 0);
  controller_step_end(c());
  // With no world step active the free stage is refused even though the body is idle.
  owner->owner.step.active = 0;
  EXPECT_EQ(rigid_body_stage_free(c(), &rig.rate90, &moved), ZARN_EBUSY);
  // A step that ended between the stages leaves the body free to step again.
  owner->owner.step.active = 1;
  ASSERT_EQ(rigid_body_stage_free(c(), &rig.rate90, &moved), 0);
  controller_step_end(c());
  EXPECT_EQ(body()->stage, (uint32_t)RIGID_STAGE_IDLE);
  EXPECT_EQ(rigid_body_check(c()), 0);
  EXPECT_EQ(rigid_body_step_60(c(), &rig.rate60), 0);
}

TEST_F(Bodies, ChecksBeforeTheWorldStep) {
  ASSERT_EQ(attach(10.0f), 0);
  EXPECT_EQ(rigid_body_check(c()), 0);
  // The collision double's error is handed back as it is, so the caller sees why the world step
  // cannot start.
  rig.doubles.collision = ZARN_ENODEV;
  EXPECT_EQ(rigid_body_check(c()), ZARN_ENODEV);
  rig.doubles.collision = 0;
  rig.doubles.entries[0].identity = 99;  // the entry moved
  EXPECT_EQ(rigid_body_check(c()), ZARN_ENODATA);
  MemoryStream s;
  EXPECT_EQ(controller_save(c(), &rig.context, &s), ZARN_ENODATA);
  // The entry's own identity is put back, so the next refusal can come only from the accepted
  // flag.
  rig.doubles.entries[0].identity = 7;
  rig.doubles.accepted = false;
  EXPECT_EQ(controller_save(c(), &rig.context, &s), ZARN_EBUSY);
  c()->type = CONTROLLER_SPLINE;
  EXPECT_EQ(rigid_body_check(c()), ZARN_EINVAL);
  // The real type goes back before the fixture is torn down, so the controller is again what its
  // body says it is.
  c()->type = CONTROLLER_RIGID_BODY;
}

}  // namespace
