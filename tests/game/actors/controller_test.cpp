/*
 * Exercises controllers through their public calls, from attach through stepping, polling and
 * drawing to release, on a rig whose doubles can be told to fail or to hold objects. A test
 * usually builds a spec, attaches it to an actor, then writes distance, speed or dirty straight
 * into the controller so that one step has an exact known result. Attaching to an occupied slot
 * replaces the old controller, and a failed attach can leave its error in the owner, where it
 * blocks later attempts until cleared. Reference counts and pool counts are compared before and
 * after, to show that refusals and releases give back what was taken.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/controller.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/controller_doubles.h"

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kAlongX[3] = {100, 0, 0};
const float kAlongY[3] = {0, 100, 0};

TEST(WorldHandles, ResolveOnlyInsideTheirTable) {
  WorldObject objects[3] = {};
  WorldObject* entries[3] = {&objects[0], &objects[1], &objects[2]};
  WorldObjectTable table = {};
  table.objects = entries;
  // A handle is the slot number shifted left by eight with the table in the low byte, so 2u << 8
  // asks for slot 2 of table 0 and must fail on this count, not on a null entry.
  table.object_count = 2;  // the third entry is past the table's end
  WorldObjectTable special = {};
  // The special table starts at the entry that table 0 cuts off, so the same object is out of
  // reach through one handle and found through the other.
  special.objects = entries + 2;
  special.object_count = 1;
  ActorSpawnContext c = {};
  c.tables = &table;
  c.table_count = 1;
  c.special = &special;
  WorldObject self = {};
  EXPECT_EQ(world_handle_object(&c, 1u << 8, nullptr), &objects[1]);
  EXPECT_EQ(world_handle_object(&c, 2u << 8, nullptr), nullptr);
  EXPECT_EQ(world_handle_object(&c, 1, nullptr), nullptr);  // tag 1: no such table
  EXPECT_EQ(world_handle_object(&c, WORLD_TABLE_SPECIAL, nullptr), &objects[2]);
  EXPECT_EQ(world_handle_object(&c, 1u << 8 | WORLD_TABLE_SPECIAL, nullptr), nullptr);
  // The self handle needs no table; it gives back whatever object the caller passed in.
  EXPECT_EQ(world_handle_object(&c, WORLD_HANDLE_SELF, &self), &self);
  EXPECT_EQ(world_handle_object(nullptr, 0, nullptr), nullptr);
}

// Installs the kinds around each test and offers zeroed specs with just the fields a test needs.
// Whatever a test leaves attached is released in TearDown, so a test that tampers with a
// controller's type has to put it back first.
struct Controllers : ::testing::Test {
  ControllerRig rig;
  ControllerKinds kinds;
  void SetUp() override { controller_kinds_install(&kinds); }
  void TearDown() override {
    rig.release_all();
    controller_kinds_uninstall(&kinds);
  }
  // Speed is given in km/h and kept in cm/s: the attach multiplies by 27.777779, so 36 becomes
  // about 1000.
  SplineMoverSpec mover(uint32_t spline, float speed_kmh = 0.0f, uint32_t end_mode = 0) {
    SplineMoverSpec s = {};
    s.object = WORLD_HANDLE_SELF;
    s.spline = spline;
    s.end_mode = end_mode;
    s.speed = speed_kmh;
    s.moving = 1;
    return s;
  }
  SplineTrainSpec train(uint32_t spline, int32_t cars) {
    SplineTrainSpec s = {};
    s.object = WORLD_HANDLE_SELF;
    s.spline = spline;
    s.moving = 1;
    s.car_count = cars;
    return s;
  }
  WorldObject* object(OwnerActor* o) { return actor_object(&o->actor); }
  // Passes its own time step, so the numbers can be chosen to come out exact in floating point.
  int step(ActorController* c, float dt) {
    int out = 0;
    return controller_step(c, &out, &dt, nullptr);
  }
  // Reading the transform also brings it up to date after a step or after dirty was set.
  const float* transform(ActorController* c) {
    const float* t = nullptr;
    EXPECT_EQ(controller_transform_get(c, &t), 0);
    return t;
  }
};

TEST_F(Controllers, AOneCarTrainWrapsLikeAMover) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(10, kOrigin, kAlongX);
  SplineTrainSpec spec = train(s, 1);
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, (uint32_t)CONTROLLER_SPLINE_TRAIN);
  // The owner of a train ends up with 0x40 here, while cars taken from the pool carry 0x20.
  EXPECT_EQ(object(o)->lit.state & 0x60u, 0x40u);
  EXPECT_EQ(o->owner.changed, 1u);
  // Ten nodes of 100 make a length of 1000. At 400 cm/s a quarter second covers 100, enough to
  // cross the end from 950.
  c->distance = 950.0f;
  c->speed = 400.0f;
  ASSERT_EQ(step(c, 0.25f), 0);  // 1050 wraps to 50
  EXPECT_EQ(c->distance, 50.0f);
  EXPECT_EQ(transform(c)[12], 50.0f);
  c->speed = -400.0f;
  ASSERT_EQ(step(c, 0.25f), 0);  // -50 wraps to 950
  EXPECT_EQ(c->distance, 950.0f);
  EXPECT_EQ(transform(c)[12], 950.0f);
}

TEST_F(Controllers, TrainCarsSpreadOverTheSplineAndEnterTheOctree) {
  OwnerActor* o = rig.add(6);
  // A length of 400 shared by four cars puts them at 0, 100, 200 and 300.
  uint32_t s = rig.add_spline(4, kOrigin, kAlongX);
  SplineTrainSpec spec = train(s, 4);
  spec.orientation = 2;
  // The rig may have inserted objects already, so only the difference is compared.
  uint32_t inserts = rig.neighbours.inserts;
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  EXPECT_EQ(rig.neighbours.inserts - inserts, 3u);  // cars 1 to 3
  EXPECT_EQ(rig.octree.changes, 3u);
  EXPECT_EQ(object_instance_count(&rig.pool, object(o)), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c->objects[i]->lit.transform[12], 100.0f * i) << i;
    EXPECT_EQ(c->objects[i]->lit.transform[0], 1.0f);  // yaw 0 along x
  }
  EXPECT_EQ(c->objects[1]->lit.state & 0x160u, 0x20u);
  EXPECT_EQ(c->objects[0]->lit.state & 0x160u, 0u);  // the owner's flags from before the attach
  float r = c->radius;
  // A box is eight floats, the low corner at 0 and the high corner at 4, each the position less or
  // plus the radius. The object's bounds and the sample's box must agree.
  EXPECT_EQ(c->objects[2]->bounds[0], 200.0f - r);
  EXPECT_EQ(c->samples[2].box[4], 200.0f + r);
  // The release gives every car back.
  ASSERT_EQ(controller_release(&o->owner.attachments->controller, &rig.rider_context, &rig.sound_world), 0);
  EXPECT_EQ(object_instance_count(&rig.pool, object(o)), 0u);
  // One reference remains, the one the spline had before the attach.
  EXPECT_EQ(rig.splines[0]->spline.refs, 1u);
}

TEST_F(Controllers, TrainCreationRefusesBadCountsAndFreesWhatItMade) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(4, kOrigin, kAlongX);
  SplineTrainSpec spec = train(s, 0);
  EXPECT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), ZARN_ERANGE);
  // The owner keeps the error of a failed attach, so it is cleared here to let the next refusal be
  // about its own cause.
  o->owner.error = 0;
  // One more than the 64 slots of the pool.
  spec.car_count = 65;
  EXPECT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), ZARN_ENOSPC);
  o->owner.error = 0;
  spec.car_count = 3;
  // Names slot 5, where no spline was added.
  spec.spline = 5 << 8;
  EXPECT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), ZARN_ENODATA);
  EXPECT_EQ(o->owner.error, ZARN_ENODATA);  // latched
  EXPECT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), ZARN_ENODATA);
  o->owner.error = 0;
  // The octree refuses the third car: everything made so far goes back.
  spec.spline = s;
  rig.neighbours.insert_ok = false;
  EXPECT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), ZARN_ENOMEM);
  // Put back at once, so that the rest of the test is not refused for the same reason.
  rig.neighbours.insert_ok = true;
  // The failure comes after cars and the spline were taken, so the cars, the spline reference and
  // the slot are each checked for leftovers.
  EXPECT_EQ(object_instance_count(&rig.pool, object(o)), 0u);
  EXPECT_EQ(rig.splines[0]->spline.refs, 1u);
  EXPECT_EQ(rig.controller(o), nullptr);
  // A spline handle of -1 asks for nothing; a missing object is 120.
  o->owner.error = 0;
  spec.spline = WORLD_HANDLE_SELF;
  EXPECT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  spec.spline = s;
  spec.object = 40 << 8;
  EXPECT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), ZARN_ENODATA);
}

TEST_F(Controllers, AMoverWithNegativeSpeedAndNoStartBeginsAtTheEnd) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(10, kOrigin, kAlongX);
  // Start stays 0, which a mover running backwards takes as the far end; from 0 it would leave the
  // spline on its first step.
  SplineMoverSpec spec = mover(s, -36.0f);
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  EXPECT_EQ(c->distance, 1000.0f);
  // The same product as in the attach, so the comparison can be exact.
  EXPECT_EQ(c->speed, -36.0f * 27.777779f);
  // A start and a jitter: in range it stays, out of range it becomes 0.
  spec.start = 400.0f;
  spec.jitter = 10.0f;
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
  // The attach replaced the controller, so the old pointer is dead and must be fetched again.
  c = rig.controller(o);
  EXPECT_GE(c->distance, 390.0f);
  EXPECT_LT(c->distance, 410.0f);
  spec.start = 1000.0f;
  spec.jitter = 1000.0f;
  // 1000 give or take 1000 covers 0 to 2000, and a draw beyond 1000 must end at 0. Eight attaches
  // give both outcomes a chance to appear.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
    float d = rig.controller(o)->distance;
    EXPECT_TRUE(d == 0.0f || (d >= 0.0f && d <= 1000.0f)) << d;
  }
}

// Modes 0 and 4 stop at an end, mode 2 turns round and goes on, modes 1 and 3 wrap.
TEST_F(Controllers, MoverEndModes) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(10, kOrigin, kAlongX);
  // Each case but one moves 25 in the step, on a length of 1000. 990 becomes 1015, which stops or
  // turns at 999.9 or wraps to 15; 10 becomes -15, which stops at 0, mirrors to 15 or wraps to
  // 985. In the odd one 0.25 becomes -0.25 and stops at 0. A stop also reverses the speed, so a
  // restarted mover heads back along the spline.
  struct Case {
    uint32_t mode;
    float distance, speed;
    float distance_after, speed_after;
    int moving, reached;
  } cases[] = {
      {2, 990.0f, 100.0f, 999.9f, -100.0f, 1, 0},  // turns at length - 0.1
      {2, 10.0f, -100.0f, 15.0f, 100.0f, 1, 0},    // mirrors the overshoot
      {0, 990.0f, 100.0f, 999.9f, -100.0f, 0, 1},
      {4, 10.0f, -100.0f, 0.0f, 100.0f, 0, 1},
      {0, 0.25f, -2.0f, 0.0f, 2.0f, 0, 1},          // a small overshoot stops too
      {1, 990.0f, 100.0f, 15.0f, 100.0f, 1, 0},    // wraps
      {3, 10.0f, -100.0f, 985.0f, -100.0f, 1, 0},
  };
  for (const Case& k : cases) {
    SplineMoverSpec spec = mover(s, 0.0f, k.mode);
    // A new controller for each case, so a stop in one does not carry over to the next.
    ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
    ActorController* c = rig.controller(o);
    c->distance = k.distance;
    c->speed = k.speed;
    ASSERT_EQ(step(c, 0.25f), 0);
    EXPECT_EQ(c->distance, k.distance_after) << k.mode;
    EXPECT_EQ(c->speed, k.speed_after) << k.mode;
    EXPECT_EQ(c->moving, k.moving) << k.mode;
    EXPECT_EQ(c->end_reached, (uint32_t)k.reached) << k.mode;
    int event = 0;
    // Polling takes the event away, so a caller that drops the result will not see it again.
    ASSERT_EQ(controller_event_poll(c, &event), 0);
    EXPECT_EQ(event, k.reached);
    ASSERT_EQ(controller_event_poll(c, &event), 0);
    EXPECT_EQ(event, 0);  // reported once
  }
}

TEST_F(Controllers, MoverAccelerationAndSplineCommands) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(10, kOrigin, kAlongX);
  SplineMoverSpec spec = mover(s);
  spec.acceleration = 2.0f;  // 200 cm/s^2
  spec.acceleration_time = 0.5f;
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  ASSERT_EQ(step(c, 0.25f), 0);
  EXPECT_EQ(c->speed, 50.0f);
  // The speed is raised first and then applied to the whole step: 50 * 0.25 = 12.5, not the 6.25
  // that an average speed would give.
  EXPECT_EQ(c->distance, 12.5f);
  ASSERT_EQ(step(c, 0.25f), 0);
  ASSERT_EQ(step(c, 0.25f), 0);  // the time is used up
  // 200 * 0.5 = 100; the third step has no acceleration time left and adds nothing.
  EXPECT_EQ(c->speed, 100.0f);
  // A mover stopped at an end, as mode 0 would leave it.
  c->moving = 0;
  c->end_reached = 1;
  // Command 402 turns the speed round, starts the mover and clears the end flag in one go.
  ASSERT_EQ(controller_spline_command(c, 402, 0.0f), 0);
  EXPECT_EQ(c->speed, -100.0f);
  EXPECT_EQ(c->moving, 1);
  EXPECT_EQ(c->end_reached, 0u);
  // Command 400 takes km/h like the spec, and its value replaces the old speed, sign included.
  ASSERT_EQ(controller_spline_command(c, 400, 36.0f), 0);
  EXPECT_EQ(c->speed, 36.0f * 27.777779f);
  ASSERT_EQ(controller_spline_command(c, 401, 0.0f), 0);
  EXPECT_EQ(c->distance, 0.0f);
  // Along y the mover turns to face y.
  SplineMoverSpec along = mover(rig.add_spline(2, kOrigin, kAlongY));
  along.orientation = 2;
  along.start = 50.0f;
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &along), 0);
  const float* t = transform(rig.controller(o));
  EXPECT_EQ(t[13], 50.0f);
  // Row 0 of the transform is the facing direction, here (0, 1, 0). The cosine of a quarter turn
  // is not exactly zero in floating point, hence the tolerance.
  EXPECT_NEAR(t[0], 0.0f, 1e-6);
  EXPECT_EQ(t[1], 1.0f);
}

TEST_F(Controllers, AChaserWithin50CmIsReachedWithoutMoving) {
  OwnerActor* o = rig.add(6);
  ChaseSpec spec = {WORLD_HANDLE_SELF, 3.0f, 36.0f};
  ASSERT_EQ(controller_attach_chase(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  EXPECT_EQ(c->radius, 3.0f);
  float start[4];
  // A copy, because c->position is compared with it after the step.
  memcpy(start, c->position, 16);
  int out = 0;
  ASSERT_EQ(controller_step_default(c, &out), 0);  // no rider: as fixed
  // Picks the rider; the doubles put rider 1 wherever the test writes.
  c->chased = 1;
  memcpy(rig.doubles.riders[1], start, 16);
  // 30 is inside the 50 cm reach, so the chaser reports the catch and its position stays the same
  // to the bit.
  rig.doubles.riders[1][0] += 30.0f;
  ASSERT_EQ(controller_step_default(c, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(c->reached, 1u);
  EXPECT_EQ(memcmp(c->position, start, 16), 0);
  // Far away it moves towards the rider, never past it.
  c->reached = 0;
  rig.doubles.riders[1][0] = start[0] + 1000.0f;
  float dt = 0.5f;
  ASSERT_EQ(controller_step(c, &out, &dt, nullptr), 0);
  EXPECT_GT(c->position[0], start[0]);
  EXPECT_EQ(c->reached, 0u);
  // So long a chase makes the step larger than the 1000 left to go, which shows that the move is
  // cut off exactly at the rider.
  c->chase_time = 1000.0f;
  ASSERT_EQ(controller_step(c, &out, &dt, nullptr), 0);
  EXPECT_EQ(c->position[0], start[0] + 1000.0f);
  EXPECT_EQ(c->reached, 1u);
  rig.doubles.rider_error = ZARN_ENOTSUP;
  EXPECT_EQ(controller_step(c, &out, &dt, nullptr), ZARN_ENOTSUP);
  // The rider lookup is still set to fail with another error, so the EINVAL shows that the rider
  // number is checked before the lookup.
  c->chased = 6;
  EXPECT_EQ(controller_step(c, &out, &dt, nullptr), ZARN_EINVAL);
}

TEST_F(Controllers, AvalancheControllersRideTheirChunk) {
  OwnerActor* o = rig.add(6);
  rig.doubles.stopped = 1;
  ASSERT_EQ(controller_attach_avalanche(&rig.context, object(o), WORLD_HANDLE_SELF), 0);
  // A stopped avalanche is no error: the attach answers 0 but creates nothing, so callers must be
  // ready for an empty slot.
  EXPECT_EQ(rig.controller(o), nullptr);
  rig.doubles.stopped = 0;
  ASSERT_EQ(controller_attach_avalanche(&rig.context, object(o), WORLD_HANDLE_SELF), 0);
  ActorController* c = rig.controller(o);
  ASSERT_NE(c, nullptr);
  AvalancheChunkView chunk = {};
  // Five chunks, of which only number 3 names this object, so the controller has to search by
  // object and not take the first.
  rig.doubles.chunks.assign(5, chunk);
  chunk.object = object(o);
  chunk.rows[0] = chunk.rows[5] = chunk.rows[10] = 1.0f;
  chunk.scale = 2.0f;
  chunk.position[0] = 7.0f;
  rig.doubles.chunks[3] = chunk;
  // Starts at 1 to show that the step really writes the 0.
  int out = 1;
  ASSERT_EQ(controller_step_default(c, &out), 0);
  EXPECT_EQ(out, 0);
  // The scale applies to the rows, 1 * 2, but not to the position, which stays 7.
  EXPECT_EQ(c->transform[0], 2.0f);
  EXPECT_EQ(c->transform[12], 7.0f);
}

TEST_F(Controllers, AReplacementWhileCarsAreReferencedIsRefusedAndKeepsTheOld) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(4, kOrigin, kAlongX);
  SplineTrainSpec spec = train(s, 2);
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  ActorController* old = rig.controller(o);
  // The doubles now report car 1 as referenced from elsewhere, so it cannot be given back to the
  // pool.
  rig.doubles.held.insert(old->objects[1]);
  SplineMoverSpec m = mover(s);
  EXPECT_EQ(controller_attach_spline(&rig.context, object(o), &m), ZARN_EDEADLK);
  EXPECT_EQ(rig.controller(o), old);
  // Refused before anything was released: the old controller still has both its cars.
  EXPECT_EQ(object_instance_count(&rig.pool, object(o)), 2u);
  // Following one of its own cars is a conflict too.
  rig.doubles.held.clear();
  o->owner.error = 0;
  const float offset[4] = {0, 0, 0, 1};
  // Replacing the train releases its cars, so a follower of one of them would be left with an
  // object that is gone.
  ObjectInstance* car = (ObjectInstance*)old->objects[1];
  EXPECT_EQ(controller_attach_follow(&rig.context, object(o), WORLD_HANDLE_SELF, car->handle, -1, offset),
            ZARN_EDEADLK);
  o->owner.error = 0;
  // Free again: the replacement releases the old one and its cars.
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &m), 0);
  EXPECT_EQ(rig.controller(o)->type, (uint32_t)CONTROLLER_SPLINE);
  // A mover takes no objects from the pool, so the count falls to zero with the train.
  EXPECT_EQ(object_instance_count(&rig.pool, object(o)), 0u);
}

TEST_F(Controllers, ReleaseWaitsForTheSoundWorldAndRemembersTheFirstError) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(4, kOrigin, kAlongX);
  SplineTrainSpec spec = train(s, 3);
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  // The sound world holds car 1 and is busy for one call, so the release stops after car 0.
  rig.doubles.sound_held.insert(c->objects[1]);
  rig.doubles.stop_busy = 1;
  rig.doubles.cache_error = ZARN_EIO;
  ActorController** slot = &o->owner.attachments->controller;
  EXPECT_EQ(controller_release(slot, &rig.rider_context, &rig.sound_world), ZARN_EBUSY);
  // After EBUSY the slot keeps the half-released controller, and the caller must call again with
  // the same slot to finish.
  EXPECT_EQ(*slot, c);
  EXPECT_EQ(object_instance_count(&rig.pool, object(o)), 2u);  // car 0 already back
  // The second call goes on from car 1 and completes. The cache error is returned only now, after
  // everything has been freed, so EIO here does not mean try again.
  EXPECT_EQ(controller_release(slot, &rig.rider_context, &rig.sound_world), ZARN_EIO);
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(object_instance_count(&rig.pool, object(o)), 0u);
  // An empty slot is a success, so releasing twice does no harm.
  EXPECT_EQ(controller_release(slot, &rig.rider_context, &rig.sound_world), 0);
}

TEST_F(Controllers, A90HzStepWithAnInactiveStepRecordChangesNothing) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(4, kOrigin, kAlongX);
  SplineMoverSpec spec = mover(s, 36.0f);
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  // Stepping at 90 asks the owner's step record first; an inactive one refuses the step before the
  // mover has moved.
  o->owner.step.active = 0;
  int out = 0;
  EXPECT_EQ(controller_step_at_rate(c, &rig.rate90, &out), ZARN_EBUSY);
  EXPECT_EQ(c->distance, 0.0f);
  // Active, but for 60, so it does not match the rate asked for.
  o->owner.step = {60, 1, 0};
  EXPECT_EQ(controller_step_at_rate(c, &rig.rate90, &out), ZARN_EBUSY);
  // At 60 the record is not asked.
  ASSERT_EQ(controller_step_at_rate(c, &rig.rate60, &out), 0);
  // One step of speed times time; at 1000 cm/s a sixtieth of a second gives about 16.7 cm.
  EXPECT_EQ(c->distance, rig.rate60.step_seconds * (36.0f * 27.777779f));
  o->owner.step = {90, 1, 0};
  float before = c->distance;
  ASSERT_EQ(controller_step_at_rate(c, &rig.rate90, &out), 0);
  EXPECT_GT(c->distance, before);
  PhysicsStepRate bad = rig.rate90;
  // The record still says 90 but its step length does not belong to that rate.
  bad.step_seconds = 0.5f;
  EXPECT_EQ(controller_step_at_rate(c, &bad, &out), ZARN_EINVAL);
  c->type = CONTROLLER_FIXED;
  EXPECT_EQ(controller_step_at_rate(c, &rig.rate60, &out), ZARN_ENOTSUP);
  // TearDown releases the controller by its type, so it has to be a mover again.
  c->type = CONTROLLER_SPLINE;
}

TEST_F(Controllers, FollowersTakeTheFollowedTransformWithTheirOffset) {
  OwnerActor* leader = rig.add(6);
  OwnerActor* follower = rig.add(6);
  const float offset[4] = {0, 0, 5, 1};
  uint32_t h = rig.handle_of(object(leader));
  ASSERT_EQ(controller_attach_follow(&rig.context, object(follower), WORLD_HANDLE_SELF, h, -1, offset), 0);
  ActorController* c = rig.controller(follower);
  // A follower borrows the object it follows for as long as it is attached.
  EXPECT_EQ(object(leader)->borrows, 1u);
  object(leader)->lit.transform[13] = 40.0f;
  // The leader was moved by hand, so the follower has to be told that its stored transform is out
  // of date.
  c->dirty = 1;
  const float* t = transform(c);
  EXPECT_EQ(t[12], object(leader)->lit.transform[12] * 2.0f);  // offset.w adds the translation once more
  // 40 from the leader plus 40 once more for an offset.w of 1. In z the leader has 0, so only the
  // offset's 5 remains.
  EXPECT_EQ(t[13], 80.0f);
  EXPECT_EQ(t[14], 5.0f);
  // Following itself is refused.
  EXPECT_EQ(controller_attach_follow(&rig.context, object(follower), WORLD_HANDLE_SELF, WORLD_HANDLE_SELF, -1,
                                     offset),
            ZARN_ENOTSUP);
  follower->owner.error = 0;
  ASSERT_EQ(controller_release(&follower->owner.attachments->controller, nullptr, nullptr), 0);
  // Zero also shows that the refused attach above took no borrow of its own.
  EXPECT_EQ(object(leader)->borrows, 0u);
}

TEST_F(Controllers, AttachChecksTheOwnerKind) {
  WorldObject* plain = rig.fixture.add();
  SplineMoverSpec spec = mover(rig.add_spline(2, kOrigin, kAlongX));
  EXPECT_EQ(controller_attach_spline(&rig.context, plain, &spec), 0);  // no actor: nothing
  // Kind 4 takes no controller, but like an object without an actor it answers 0; success alone
  // does not prove that something was attached.
  OwnerActor* k4 = rig.add(4);
  EXPECT_EQ(controller_attach_spline(&rig.context, object(k4), &spec), 0);
  EXPECT_EQ(rig.controller(k4), nullptr);
  OwnerActor* k5 = rig.add(5);
  // Kind 5 can take one, yet a retiring owner is refused, and so is one that still holds an
  // earlier error, which is handed back unchanged.
  k5->owner.retiring = 1;
  EXPECT_EQ(controller_attach_spline(&rig.context, object(k5), &spec), ZARN_EBUSY);
  k5->owner.retiring = 0;
  k5->owner.error = ZARN_EIO;
  EXPECT_EQ(controller_attach_spline(&rig.context, object(k5), &spec), ZARN_EIO);
  OwnerActor* k3 = rig.add(3);
  // Unlike kind 4 this is an error, because kind 3 needs its payload to hold a controller.
  k3->actor.kind_object = nullptr;  // kind 3 without payload
  EXPECT_EQ(controller_attach_spline(&rig.context, object(k3), &spec), ZARN_ENOTSUP);
}

TEST_F(Controllers, TrainCheckAndBoundsSync) {
  // Kind 3 rather than 6: this train passes the check with no owner_basic, and setting one below
  // makes the check answer not now.
  OwnerActor* o = rig.add(3);
  uint32_t s = rig.add_spline(4, kOrigin, kAlongX);
  SplineTrainSpec spec = train(s, 2);
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  EXPECT_EQ(controller_train_check(&o->actor, c), 0);
  o->owner.restoring = 1;
  EXPECT_EQ(controller_train_check(&o->actor, c), ZARN_EBUSY);
  o->owner.restoring = 0;
  c->owner_basic = &o->owner;
  EXPECT_EQ(controller_train_check(&o->actor, c), ZARN_NOT_NOW);
  c->owner_basic = nullptr;
  // Bounds sync: a dropped object is inserted again on the next sync.
  rig.neighbours.move_ok = false;
  // The refused move also drops the object from the octree, which is why the sync has to note that
  // an insert is due and not another move.
  rig.neighbours.move_drops = true;
  EXPECT_EQ(controller_bounds_sync(&o->actor, c), ZARN_EIO);
  EXPECT_EQ(object(o)->registered, 0u);
  EXPECT_EQ(c->reinsert, 1u);
  rig.neighbours.move_ok = true;
  ASSERT_EQ(controller_bounds_sync(&o->actor, c), 0);
  EXPECT_EQ(object(o)->registered, 1u);
  EXPECT_EQ(c->reinsert, 0u);
  // A move refused otherwise keeps the old box.
  float old[8];
  memcpy(old, c->samples[0].box, 32);
  // The bounds change but the octree refuses the move and keeps the object, so the stored box must
  // go on matching what the octree holds.
  object(o)->bounds[0] -= 10.0f;
  rig.neighbours.move_ok = false;
  rig.neighbours.move_drops = false;
  EXPECT_EQ(controller_bounds_sync(&o->actor, c), ZARN_EIO);
  EXPECT_EQ(memcmp(c->samples[0].box, old, 32), 0);
  rig.neighbours.move_ok = true;
  const float* box = nullptr;
  ASSERT_EQ(controller_bounds_get(c, &box), 0);
  // The caller gets the controller's own box and not a copy, so its contents change with later
  // syncs.
  EXPECT_EQ(box, c->samples[0].box);
}

TEST_F(Controllers, PathDrawEmitsTenPointsPerVisibleNode) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(3, kOrigin, kAlongX);
  SplineTrainSpec spec = train(s, 1);
  // Given as the bit patterns of floats and drawn as integers. The first entry moves to the end:
  // 4, 1, 2, 3 comes out as 1, 2, 3, 4.
  spec.colours[0] = x87_bits32(4.0f);
  spec.colours[1] = x87_bits32(1.0f);
  spec.colours[2] = x87_bits32(2.0f);
  spec.colours[3] = x87_bits32(3.0f);
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  int dc = 0;
  rig.doubles.classify = 2;
  ASSERT_EQ(controller_path_draw(rig.controller(o), &dc), 0);
  ASSERT_EQ(rig.doubles.ranges.size(), 3u);
  const std::vector<uint8_t>& v = rig.doubles.ranges[1];
  // Ten points of 28 bytes: four colour integers in 16 bytes, then x, y and z in 12.
  ASSERT_EQ(v.size(), 280u);
  int32_t colour[4];
  float xyz[3];
  memcpy(colour, v.data(), 16);
  EXPECT_EQ(colour[0], 1);
  EXPECT_EQ(colour[1], 2);
  EXPECT_EQ(colour[2], 3);
  EXPECT_EQ(colour[3], 4);
  memcpy(xyz, v.data() + 16, 12);
  EXPECT_EQ(xyz[0], 100.0f);
  // The tenth point sits at the end of the node, x = 200, where the next node begins, so the line
  // has no gap between nodes.
  memcpy(xyz, v.data() + 9 * 28 + 16, 12);
  EXPECT_NEAR(xyz[0], 200.0f, 1e-4);
  rig.doubles.ranges.clear();
  // 1 means the node is not visible and nothing is emitted; both 2 and 0 lead to drawing.
  rig.doubles.classify = 1;
  ASSERT_EQ(controller_path_draw(rig.controller(o), &dc), 0);
  EXPECT_TRUE(rig.doubles.ranges.empty());
  rig.doubles.classify = 0;
  rig.doubles.status = ZARN_EIO;
  EXPECT_EQ(controller_path_draw(rig.controller(o), &dc), ZARN_EIO);
  // The first failing range ends the drawing, so only one of the three was recorded.
  EXPECT_EQ(rig.doubles.ranges.size(), 1u);
  rig.doubles.status = 0;
  rig.doubles.draw_error = ZARN_ENOTSUP;
  // An error from the draw itself is reported as EIO whatever its own code was.
  EXPECT_EQ(controller_path_draw(rig.controller(o), &dc), ZARN_EIO);
  EXPECT_EQ(controller_path_draw(rig.controller(o), nullptr), ZARN_EINVAL);
}

// ---- motion and boxes ------------------------------------------------------------------------------

TEST_F(Controllers, AFollowCycleAnswers129InsteadOfRecursing) {
  OwnerActor* a = rig.add(6);
  OwnerActor* b = rig.add(6);
  const float offset[4] = {0, 0, 0, 1};
  ASSERT_EQ(controller_attach_follow(&rig.context, object(a), WORLD_HANDLE_SELF, rig.handle_of(object(b)), 2,
                                     offset),
            0);
  ASSERT_EQ(controller_attach_follow(&rig.context, object(b), WORLD_HANDLE_SELF, rig.handle_of(object(a)), 3,
                                     offset),
            0);
  ControllerContact k = {};
  // A marker: the contact must come back untouched when the call fails.
  k.part = 9;
  EXPECT_EQ(controller_motion_get(rig.controller(a), &k), ZARN_ENOTSUP);
  // So does the transform of either.
  const float* t = nullptr;
  EXPECT_EQ(controller_transform_get(rig.controller(a), &t), ZARN_ENOTSUP);
  EXPECT_EQ(k.part, 9);
  // The guard marks a controller as being visited. It has to be lowered on the failing path too,
  // or the next honest call would look like a cycle.
  EXPECT_EQ(rig.controller(a)->guard, 0u);
  EXPECT_EQ(rig.controller(b)->guard, 0u);
}

TEST_F(Controllers, ASplineAlongYGivesVelocityButNoAngularVelocity) {
  OwnerActor* o = rig.add(6);
  SplineMoverSpec spec = mover(rig.add_spline(4, kOrigin, kAlongY));
  spec.start = 150.0f;
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  c->speed = 250.0f;
  ControllerContact k = {};
  // 30 to the side of the spline, so any turning would show up as extra velocity; a straight
  // spline has none.
  k.point[0] = 30.0f;
  k.point[1] = 150.0f;
  ASSERT_EQ(controller_motion_get(c, &k), 0);
  EXPECT_EQ(k.velocity[0], 0.0f);
  EXPECT_EQ(k.velocity[1], 250.0f);
  EXPECT_EQ(k.velocity[2], 0.0f);
  EXPECT_EQ(k.angular[0], 0.0f);
  EXPECT_EQ(k.angular[1], 0.0f);
  EXPECT_EQ(k.angular[2], 0.0f);
  // A stopped mover adds nothing.
  c->moving = 0;
  ControllerContact still = {};
  ASSERT_EQ(controller_motion_get(c, &still), 0);
  EXPECT_EQ(still.velocity[1], 0.0f);
}

TEST_F(Controllers, ACurvedSplineTurnsTheRiderWithIt) {
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(1, kOrigin, kAlongX);
  SplineNode* n = rig.splines[0]->nodes[0].get();
  // Bends the node before the attach, so x = 100 t and y = 100 t^2.
  n->h[1] = 100.0f;  // y = 100 t^2: turning left
  SplineMoverSpec spec = mover(s);
  // Half of 100, so t = 0.5 and the sample is at (50, 25), the contact point used below.
  spec.start = 50.0f;
  ASSERT_EQ(controller_attach_spline(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  c->speed = 100.0f;
  c->dirty = 1;
  ControllerContact k = {};
  k.point[0] = 50.0f;  // on the sample: no lever arm
  k.point[1] = 25.0f;
  ASSERT_EQ(controller_motion_get(c, &k), 0);
  // At t = 0.5 the unit direction is (1, 1, 0) / sqrt 2 and the curvature (0, 0.01 * 200, 0):
  // y' = (2 / 0.70710677) * (-0.5 / 1) = -1.4142135, turning about row 2 at y' * 100.
  EXPECT_NEAR(k.angular[2], -141.42135f, 2e-4);
  EXPECT_EQ(k.angular[0], 0.0f);
  // The speed of 100 along the unit direction gives 100 * 0.70710677 on both axes.
  EXPECT_NEAR(k.velocity[0], 70.710678f, 1e-4);
  EXPECT_NEAR(k.velocity[1], 70.710678f, 1e-4);
}

TEST_F(Controllers, ATrainCarNotInTheContactGivesNothing) {
  OwnerActor* o = rig.add(6);
  SplineTrainSpec spec = train(rig.add_spline(4, kOrigin, kAlongX), 2);
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  c->speed = 100.0f;
  ControllerContact k = {};
  // Car 0 stands in for the owner, so a contact with the owner's own object matches none of the
  // cars and leaves the velocity at zero.
  k.object = object(o);  // the owner, not a car
  ASSERT_EQ(controller_motion_get(c, &k), 0);
  EXPECT_EQ(k.velocity[0], 0.0f);
  k.object = c->objects[1];
  ASSERT_EQ(controller_motion_get(c, &k), 0);
  EXPECT_EQ(k.velocity[0], 100.0f);
  c->type = 9;
  EXPECT_EQ(controller_motion_get(c, &k), ZARN_EINVAL);
  // Back to a train, so that TearDown gives the cars back.
  c->type = CONTROLLER_SPLINE_TRAIN;
}

TEST_F(Controllers, ACarThatLeftTheOctreeStopsTheRefresh) {
  OwnerActor* o = rig.add(6);
  SplineTrainSpec spec = train(rig.add_spline(4, kOrigin, kAlongX), 3);
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(o), &spec), 0);
  ActorController* c = rig.controller(o);
  // Moves the cars on and marks them stale, so a refresh that got as far as car 2 would change its
  // bounds.
  c->distance = 10.0f;
  c->dirty = 1;
  // The cars are handled in order: the refresh fails at car 1, and car 2 must keep its old box.
  c->objects[1]->registered = 0;
  float car2[8];
  memcpy(car2, c->objects[2]->bounds, 32);
  EXPECT_EQ(controller_boxes_refresh(&o->actor, c, object(o)->lit.transform), ZARN_ENODATA);
  EXPECT_EQ(memcmp(c->objects[2]->bounds, car2, 32), 0);
  c->objects[1]->registered = 1;
  // The same refresh reached through the owner, which finds actor and controller itself; with car
  // 1 registered again it gets to the last car.
  ASSERT_EQ(controller_boxes_refresh_payload(&o->owner), 0);
  EXPECT_EQ(c->objects[2]->bounds[0], c->objects[2]->lit.transform[12] - c->radius);
  EXPECT_NE(c->objects[2]->bounds[0], car2[0]);
  // The octree dropping the owner marks it for a re-insert.
  rig.neighbours.move_ok = false;
  rig.neighbours.move_drops = true;
  EXPECT_EQ(controller_boxes_refresh(&o->actor, c, object(o)->lit.transform), ZARN_EIO);
  EXPECT_EQ(c->reinsert, 1u);
  EXPECT_EQ(object(o)->registered, 0u);
  rig.neighbours.move_ok = true;
}

TEST_F(Controllers, ScriptEndLetsTheHandlerDecide) {
  OwnerActor* o = rig.add(2);
  int retired = 0;
  // With a handler that ran, the script's end does not retire the actor by itself.
  rig.doubles.handler_ran = 1;
  ASSERT_EQ(actor_script_end(&o->owner, &retired), 0);
  EXPECT_EQ(retired, 0);
  rig.doubles.handler_error = ZARN_EBUSY;
  // The handler's error is passed on as it is.
  EXPECT_EQ(actor_script_end(&o->owner, &retired), ZARN_EBUSY);
  EXPECT_EQ(rig.doubles.handler_calls, 2u);
}

TEST_F(Controllers, PollsByType) {
  OwnerActor* o = rig.add(6);
  float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  ActorController* c = nullptr;
  // Created into a local pointer and not the actor's slot, so the rig will not release it and the
  // test has to.
  ASSERT_EQ(controller_create_fixed(&c, &o->actor, t), 0);
  EXPECT_EQ(c->position[0], 3.0f);
  int out = 0;
  ASSERT_EQ(controller_update_poll(c, &out), 0);
  // A new controller starts out dirty; reading the transform clears that, so the second poll
  // answers 0.
  EXPECT_EQ(out, 1);  // dirty
  const float* got = nullptr;
  ASSERT_EQ(controller_transform_get(c, &got), 0);
  EXPECT_EQ(got[14], 5.0f);
  ASSERT_EQ(controller_update_poll(c, &out), 0);
  EXPECT_EQ(out, 0);
  // One past the last type. The two calls refuse it with different errors.
  c->type = 7;
  EXPECT_EQ(controller_update_poll(c, &out), ZARN_ENOTSUP);
  EXPECT_EQ(controller_bounds_get(c, &got), ZARN_EINVAL);
  c->type = CONTROLLER_FIXED;
  ASSERT_EQ(controller_release(&c, nullptr, nullptr), 0);
}

}  // namespace
