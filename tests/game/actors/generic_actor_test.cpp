/*
 * Creates, steps and retires generic actors on a scripted rig, and checks return codes, block
 * fields, object state bits and borrow counts. A typical test takes a WorldObject from the rig,
 * creates an actor on it through the rig's context, drives it with message and update calls, and
 * reads the outcome from the object's actor pointer or from what the rig recorded. An actor ends
 * either by an explicit retire or inside its own update, and in both cases the object's actor
 * pointer goes back to null. A retired block is taken again by the next creation on the same
 * thread, so several tests dirty a block first and then look for leftovers.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <thread>

#include "game/actors/generic_actor_internal.h"
#include "game/actors/slot_job.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/platform/aligned.h"
#include "tests/support/script_actor_rig.h"

namespace {

// Views an Actor as the block around it. This holds only while the Actor is the block's first
// member and the actor came from one of the generic creation calls.
GenericActor* generic(Actor* a) { return reinterpret_cast<GenericActor*>(a); }

TEST(GenericSpawn, ClassesBucketsAndState) {
  // Classes 6, 16 and 19 can be spawned directly, and of these only 19 joins the object set. Class
  // 7 is refused here although generic_restore_create takes it further down, so the two entry
  // points accept different classes.
  struct Case {
    uint32_t klass;
    int rc;
    uint32_t bucket;
    bool joins;
  } cases[] = {{6, 0, 8, false}, {16, 0, 1, false}, {19, 0, 1, true}, {7, ZARN_EINVAL, 0, false},
               {0, ZARN_EINVAL, 0, false}, {22, ZARN_EINVAL, 0, false}};
  for (const Case& c : cases) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    // The start value 0x63 has bits 0x62 set and bit 0x04 clear. The 0x05 expected after the spawn
    // therefore shows bits being cleared as well as set, which a zero start would hide.
    world_object_state_set(o, (o->lit.state & ~0x6Fu) | 0x63u);
    Actor* a = nullptr;
    EXPECT_EQ(actor_generic_spawn(&a, &rig.context, o, c.klass), c.rc) << c.klass;
    if (c.rc) {
      // A refused class must leave both ends untouched: no actor in the caller's slot and none
      // bound to the object.
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(o->actor, nullptr);
      continue;
    }
    EXPECT_EQ(o->actor, a);
    EXPECT_EQ(a->kind, 7u);
    EXPECT_EQ(a->bucket, c.bucket);
    EXPECT_EQ(o->lit.state & 0x6Fu, 0x05u) << c.klass;
    EXPECT_EQ((o->lit.state & WORLD_OBJECT_SET_MEMBER) != 0, c.joins) << c.klass;
    EXPECT_EQ(rig.script.borrows, 0);  // markers hold no script instance
  }
}

// A retired actor's block is kept for the next creation: the new actor must start from a
// clear block, whatever the old one left in its first and last words.
TEST(GenericSpawn, AReusedBlockStartsClear) {
  ScriptActorRig rig;
  WorldObject* first = rig.object();
  WorldObject* second = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(actor_generic_spawn(&a, &rig.context, first, 16), ZARN_OK);
  GenericActor* g = generic(a);
  // The pointers are later compared with null, so a non-null address is enough to make a leftover
  // visible.
  void* junk = &rig;
  g->actor.node.prev = g->actor.node.next = (EffectNode*)junk;
  g->actor.node.cursors = (EffectWalkCursor*)junk;
  for (uint32_t& w : g->reserved) w = 0xDEADBEEFu;
  g->module = (GameModule*)junk;
  g->draw_record = (const WorldConstants*)junk;
  // Retire nulls the pointer it is given. Passing a copy keeps the old address in a, which is then
  // used only for the comparison with b.
  Actor* slot = a;
  ASSERT_EQ(generic_actor_retire(&slot), ZARN_OK);
  ASSERT_EQ(slot, nullptr);
  // Without a spawn context, creation sets neither the module nor the draw record.
  ActorScriptContext bare = rig.context;
  bare.spawn = nullptr;
  Actor* b = nullptr;
  ASSERT_EQ(actor_generic_spawn(&b, &bare, second, 16), ZARN_OK);
  ASSERT_EQ(b, a) << "the kept block is taken again";
  GenericActor* h = generic(b);
  EXPECT_EQ(h->actor.node.prev, nullptr);
  EXPECT_EQ(h->actor.node.next, nullptr);
  EXPECT_EQ(h->actor.node.cursors, nullptr);
  for (uint32_t w : h->reserved) EXPECT_EQ(w, 0u);
  EXPECT_EQ(h->module, nullptr);
  EXPECT_EQ(h->draw_record, nullptr);
  EXPECT_EQ(h->object, second);
  slot = b;
  EXPECT_EQ(generic_actor_retire(&slot), ZARN_OK);
}

// The clear covers every byte of a block, on whichever path this processor takes.
TEST(GenericSpawn, AClearedBlockIsZeroThroughout) {
  auto* g = static_cast<GenericActor*>(platform_aligned_alloc(64, sizeof(GenericActor)));
  ASSERT_NE(g, nullptr);
  // 0xA5 is non-zero in each byte, so a byte the clear skips is counted below, padding included.
  // Summing first gives one failure with the number of bytes missed instead of one failure per
  // byte.
  memset(g, 0xA5, sizeof *g);
  generic_block_clear(g);
  const auto* bytes = reinterpret_cast<const unsigned char*>(g);
  size_t dirty = 0;
  for (size_t i = 0; i < sizeof *g; ++i) dirty += bytes[i] != 0;
  EXPECT_EQ(dirty, 0u);
  platform_aligned_free(g);
}

// A restore refuses a filled slot, and one without a context, object or place for the
// block, before it takes anything.
TEST(GenericRestore, RefusesAFilledSlotAndMissingArguments) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* held = nullptr;
  ASSERT_EQ(actor_generic_spawn(&held, &rig.context, rig.object(), 16), ZARN_OK);
  Actor* slot = held;
  // Starts non-null so that the refusal can be seen to write null into it, while the filled slot
  // must keep the actor it held.
  GenericActor* made = reinterpret_cast<GenericActor*>(&rig);
  EXPECT_EQ(generic_restore_create(&slot, &made, &rig.context, o, 16, 1, 7, 0), ZARN_EINVAL);
  EXPECT_EQ(slot, held);
  EXPECT_EQ(made, nullptr);
  slot = nullptr;
  EXPECT_EQ(generic_restore_create(&slot, nullptr, &rig.context, o, 16, 1, 7, 0), ZARN_EINVAL);
  EXPECT_EQ(generic_restore_create(&slot, &made, nullptr, o, 16, 1, 7, 0), ZARN_EINVAL);
  EXPECT_EQ(generic_restore_create(&slot, &made, &rig.context, nullptr, 16, 1, 7, 0), ZARN_EINVAL);
  EXPECT_EQ(slot, nullptr);
  // None of the four refusals may have bound or borrowed the object. The same arguments then
  // succeed once everything is present, with the 7 becoming the actor's id.
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(o->borrows, 0u);
  ASSERT_EQ(generic_restore_create(&slot, &made, &rig.context, o, 16, 1, 7, 0), ZARN_OK);
  EXPECT_EQ(slot->id, 7u);
  EXPECT_EQ(generic_actor_retire(&slot), ZARN_OK);
  EXPECT_EQ(generic_actor_retire(&held), ZARN_OK);
}

// A thread keeps the blocks of the actors it retires and gives them back when it ends; the
// address checker's leak pass fails the run when they stay.
TEST(GenericSpawn, AThreadGivesItsKeptBlocksBackWhenItEnds) {
  bool kept = false;
  // The rig lives inside the thread, so its actors are created and retired on the thread whose
  // kept blocks are being tested.
  std::thread other([&] {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    Actor* first = nullptr;
    for (int i = 0; i < 3; ++i) {
      Actor* a = nullptr;
      if (actor_generic_spawn(&a, &rig.context, o, 16) != ZARN_OK) return;
      // Round 0 compares the block with itself. Rounds 1 and 2 show the reuse, because each spawn
      // follows the retire of the round before and has to return the same address.
      if (i == 0) first = a;
      kept = a == first;
      if (generic_actor_retire(&a) != ZARN_OK) return;
    }
  });
  // The join comes before the read of kept: it ends the thread's writes and gives the thread its
  // chance to return the blocks.
  other.join();
  EXPECT_TRUE(kept) << "the thread took its kept block again";
}

TEST(GenericSpawn, AnObjectWhoseBorrowsAreFullAnswers16AndKeepsNothing) {
  // Both entry points are run, since the restore of class 7 and the spawn of class 16 have to undo
  // different amounts of work when the borrow fails.
  for (bool restore : {false, true}) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    // One more borrow would wrap this count to 0 and make a borrowed object look free, so creation
    // has to refuse and leave the count as it is.
    o->borrows = UINT64_MAX;
    Actor* a = nullptr;
    GenericActor* g = nullptr;
    int rc = restore ? generic_restore_create(&a, &g, &rig.context, o, 7, 1, 40, 1)
                     : actor_generic_spawn(&a, &rig.context, o, 16);
    EXPECT_EQ(rc, ZARN_EBUSY) << restore;
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(o->actor, nullptr);
    EXPECT_EQ(o->borrows, UINT64_MAX);
    EXPECT_EQ(rig.script.borrows, 0) << "the script instance is given back";
    // The per-class count must also be back at zero, or still there, for the class that was asked
    // for.
    EXPECT_EQ(rig.registry.class_counts[restore ? 7 : 16], 0u);
    o->borrows = 0;
  }
}

TEST(GenericSpawn, BadInputAndTheStrictForm) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  // A slot that already holds a pointer is refused before the object matters; the address is just
  // a non-null value.
  Actor* full = reinterpret_cast<Actor*>(&rig);
  EXPECT_EQ(actor_generic_spawn(&full, &rig.context, o, 6), ZARN_EINVAL);
  // Puts another kind of actor on the object. Spawn then refuses because the object is occupied,
  // even though the caller's slot is empty.
  TestActor* t = rig.source(o, 4, 3);
  Actor* a = nullptr;
  EXPECT_EQ(actor_generic_spawn(&a, &rig.context, o, 6), ZARN_EINVAL);
  EXPECT_EQ(generic_spawn_restore(&a, &rig.context, o), ZARN_EINVAL);  // bound to this object
  // The restore accepts an actor left over that is not bound to the object.
  WorldObject* other = rig.object();
  // t stays bound to o, so from the side of other it is a leftover. The restore replaces it and
  // makes class 6, without being told a class.
  other->actor = &t->actor;
  ASSERT_EQ(generic_spawn_restore(&a, &rig.context, other), 0);
  EXPECT_EQ(a->klass, 6u);
  WorldObject* retired = rig.object();
  // A retired object answers ZARN_EBUSY, which sets it apart from the ZARN_EINVAL given for an
  // object with its own bound actor.
  retired->retired = 1;
  Actor* b = nullptr;
  EXPECT_EQ(generic_spawn_restore(&b, &rig.context, retired), ZARN_EBUSY);
  retired->retired = 0;
}

TEST(GenericModeSet, Modes) {
  // Modes 0, 2 and 3 leave class 6, 16 and 19. Mode 1 removes a class 16 or 19 actor but leaves
  // class 6 in place, so its result depends on what was there. Mode 4 is tried only on class 16,
  // which stays.
  struct Case {
    uint32_t start;  // class of the generic actor present (0: a class-16 marker is made)
    int32_t mode;
    int expect;      // class left, -1 none
  } cases[] = {{16, 0, 6}, {16, 1, -1}, {16, 2, 16}, {16, 3, 19}, {16, 4, 16}, {6, 1, 6}, {19, 3, 19}, {19, 1, -1}};
  for (const Case& c : cases) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    ASSERT_EQ(actor_generic_spawn(&a, &rig.context, o, c.start), 0);
    // Read after the spawn, so it includes the actor's own borrow of the object. Removal must give
    // back exactly that one, hence borrows - 1 below.
    uint64_t borrows = o->borrows;
    EXPECT_EQ(world_object_actor_mode_set(&rig.context, o, c.mode), 0) << c.mode;
    if (c.expect < 0) {
      EXPECT_EQ(o->actor, nullptr);
      EXPECT_EQ(o->borrows, borrows - 1);
    } else {
      ASSERT_NE(o->actor, nullptr);
      EXPECT_EQ(o->actor->klass, (uint32_t)c.expect) << c.start << " " << c.mode;
    }
  }
}

TEST(SequenceCounter, Messages) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  // The last argument is the starting count. Creation also borrows the script instance, which
  // markers do not.
  ASSERT_EQ(sequence_counter_create(&a, &rig.context, o, 5), 0);
  EXPECT_EQ(rig.script.borrows, 1);
  GenericActor* g = generic(a);
  // 501 for step 3 while step 2 is unmarked: refused, no count taken.
  EXPECT_EQ(sequence_counter_message(a, 501, 3.0f), 0);
  EXPECT_EQ(g->count, 5);
  EXPECT_EQ(g->step_mask, 0u);
  EXPECT_EQ(sequence_counter_message(a, 501, 1.0f), 0);
  EXPECT_EQ(sequence_counter_message(a, 501, 2.0f), 0);
  // Step n is bit n - 1, so steps 1 and 2 give mask 3, and each newly marked step takes one from
  // the count: 5 to 4 to 3.
  EXPECT_EQ(g->step_mask, 3u);
  EXPECT_EQ(g->count, 3);
  EXPECT_EQ(sequence_counter_message(a, 501, 2.0f), 0);  // repeated
  EXPECT_EQ(g->count, 3);
  // 500: a value naming no step still counts; a marked step does not.
  EXPECT_EQ(sequence_counter_message(a, 500, 11.0f), 0);
  // Neither 11 nor 2.5 names a step from 1 to 10. Each lowers the count, from 3 to 2 to 1, and
  // leaves the mask alone.
  EXPECT_EQ(sequence_counter_message(a, 500, 2.5f), 0);
  EXPECT_EQ(g->count, 1);
  EXPECT_EQ(sequence_counter_message(a, 500, 1.0f), 0);
  EXPECT_EQ(g->count, 1);
  // Unlike 501, message 500 does not ask for the steps before it: step 10 is marked with 3 to 9
  // still open. It adds 0x200 to the mask 3, giving 0x203, and takes the count from 1 to 0.
  EXPECT_EQ(sequence_counter_message(a, 500, 10.0f), 0);
  EXPECT_EQ(g->step_mask, 0x203u);
  EXPECT_EQ(g->count, 0);
  EXPECT_EQ(sequence_counter_message(a, 502, 0.0f), 0);
  EXPECT_EQ(g->count, 0);  // never below 0
  // An unknown message number is ignored and reported as success, whereas an actor of the wrong
  // class is an error.
  EXPECT_EQ(sequence_counter_message(a, 499, 1.0f), 0);
  Actor* marker = nullptr;
  WorldObject* m = rig.object();
  ASSERT_EQ(actor_generic_spawn(&marker, &rig.context, m, 16), 0);
  EXPECT_EQ(sequence_counter_message(marker, 500, 1.0f), ZARN_EINVAL);
}

TEST(SequenceCounter, CountZeroFiresOnTheFirstUpdate) {
  // The script's answer decides what happens at zero. If handler4 ran, the actor stays with count
  // -1, which stops a second firing. If it did not, the update retires the actor and gives the
  // script borrow back.
  for (int ran : {0, 1}) {
    ScriptActorRig rig;
    rig.script.handler4_ran = ran;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    ASSERT_EQ(sequence_counter_create(&a, &rig.context, o, 0x10000u), 0);  // low 16 bits: 0
    ASSERT_EQ(sequence_counter_update(a), 0);
    EXPECT_EQ(rig.script.handler4_calls, 1u);
    if (ran) {
      EXPECT_EQ(o->actor, a);
      EXPECT_EQ(generic(a)->count, -1);
      ASSERT_EQ(sequence_counter_update(a), 0);
      EXPECT_EQ(rig.script.handler4_calls, 1u);  // fires once
    } else {
      EXPECT_EQ(o->actor, nullptr);
      EXPECT_EQ(rig.script.borrows, 0);
    }
  }
  ScriptActorRig rig;
  Actor* a = nullptr;
  // The low 16 bits are read as signed, so 0xFFFF starts at -1, the same value a counter holds
  // after it has fired.
  ASSERT_EQ(sequence_counter_create(&a, &rig.context, rig.object(), 0xFFFFu), 0);
  EXPECT_EQ(generic(a)->count, -1);  // sign-extended
}

// Adds one push zone and three riders to the rig. A test creates the zone, places riders in it
// with touch, runs updates and reads the recorded pushes. The base is built before the members, so
// object() can be called in the initializer.
struct PushRig : ScriptActorRig {
  WorldObject* zone_object = object();
  Actor* zone = nullptr;
  float dt = 0.0f;
  PushRig() {
    world.doubles.rider_count = 3;
    // Expected pushes are scaled by the module's own step length rather than a constant, so they
    // follow the rig's setting.
    game_module_step_seconds_get(world.module.get(), &dt);
  }
  // Sets the rider's x and y velocity and replaces its touched list with this zone. The contact
  // lasts over later updates until the list is changed or cleared.
  void touch(uint32_t rider, float vx, float vy) {
    world.doubles.velocities[rider][0] = vx;
    world.doubles.velocities[rider][1] = vy;
    world.doubles.touched[rider] = {handle_of(zone_object), 0};
  }
  int create(uint32_t mode, float seconds, float factor, float kmh, float dx, float dy, float dz) {
    PushZoneParams p = {mode, seconds, factor, kmh, {dx, dy, dz}};
    return push_zone_create(&zone, &context, zone_object, &p);
  }
};

// Rounds to a stored float. Pushes are compared exactly, so expected values must round after each
// operation just as the zone does; one wider expression could differ in the last bit.
float f(double v) { return x87_store_f32(v); }

TEST(PushZone, AZeroDirectionPushesAlongTheFirstReferenceVector) {
  PushRig rig;
  rig.world.constants.rows[0] = 0.0f;
  rig.world.constants.rows[1] = 1.0f;  // first reference vector +y
  ASSERT_EQ(rig.create(0, 0.0f, 1.0f, 36.0f, 0.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(rig.zone_object->lit.state & 0x66u, 0x4u);
  // Only the velocity along the push direction counts. With +y as direction the 50 in x is ignored
  // and the 100 in y is taken off the zone speed, 36 x 27.777779 or about 1000, leaving about 900
  // times the factor and dt.
  rig.touch(1, 50.0f, 100.0f);
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  ASSERT_EQ(rig.world.doubles.pushes.size(), 1u);
  EXPECT_EQ(rig.world.doubles.pushes[0].first, 1u);
  const std::vector<float>& d = rig.world.doubles.pushes[0].second;
  float speed = f(x87_mul_f32_f32(36.0f, 27.777779f));
  float expect = f(x87_mul_f32_f32(f(x87_mul_f32_f32(1.0f, f(x87_sub_f32(speed, 100.0f)))), rig.dt));
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[1], expect);
  EXPECT_EQ(d[2], 0.0f);
  // A rider already faster than the zone is not pushed.
  rig.world.doubles.pushes.clear();
  // 2000 along +y is above the zone speed of about 1000. The difference would be negative, and
  // pushing with it would brake the rider.
  rig.touch(1, 0.0f, 2000.0f);
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  EXPECT_TRUE(rig.world.doubles.pushes.empty());
  EXPECT_EQ(rig.zone_object->actor, rig.zone);  // mode 0 lives on
}

TEST(PushZone, ANegativeFactorScalesEveryTouchingRidersVelocity) {
  PushRig rig;
  // With a negative factor the push is the rider's own velocity times the factor's magnitude and
  // dt, so direction and zone speed play no part. Rider 0 gets 0.5 x 300 x dt in x. Rider 1
  // touches nothing and is left out of the list.
  ASSERT_EQ(rig.create(0, 0.0f, -0.5f, 1.0f, 0.0f, 0.0f, 1.0f), 0);
  rig.touch(0, 300.0f, -40.0f);
  rig.touch(2, -10.0f, 7.0f);
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  ASSERT_EQ(rig.world.doubles.pushes.size(), 2u);
  const float v[2][2] = {{300.0f, -40.0f}, {-10.0f, 7.0f}};
  for (int k = 0; k < 2; ++k) {
    const std::vector<float>& d = rig.world.doubles.pushes[k].second;
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(d[c], f(x87_mul_f32_f32(f(x87_mul_f32_f32(0.5f, v[k][c])), rig.dt))) << k << c;
  }
  EXPECT_EQ(rig.world.doubles.pushes[0].first, 0u);
  EXPECT_EQ(rig.world.doubles.pushes[1].first, 2u);
}

TEST(PushZone, TimedZoneLivesWhileItsCountdownRunsOrRidersTouch) {
  PushRig rig;
  // Mode 1 starts its countdown at creation: 0.05 seconds become 3 steps. Two updates bring it to
  // 1, and the third would end the zone if no rider were touching it.
  ASSERT_EQ(rig.create(1, 0.05f, 1.0f, 10.0f, 1.0f, 0.0f, 0.0f), 0);  // 3 steps
  EXPECT_EQ(generic(rig.zone)->countdown, 3);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(push_zone_update(rig.zone), 0);
  EXPECT_EQ(rig.zone_object->actor, rig.zone);
  rig.touch(0, 0.0f, 0.0f);
  ASSERT_EQ(push_zone_update(rig.zone), 0);  // the last step: touched, so alive
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  EXPECT_EQ(rig.zone_object->actor, rig.zone);
  // With the countdown spent, the contact alone kept the zone alive, so the first update without
  // it calls handler4 and retires the actor.
  rig.world.doubles.touched[0].clear();
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  EXPECT_EQ(rig.script.handler4_calls, 1u);
  EXPECT_EQ(rig.zone_object->actor, nullptr);
}

// The counterpart of the test above: the same 3 steps without contact end on the third update,
// neither one earlier nor one later.
TEST(PushZone, AnUntouchedTimedZoneEndsOnItsLastCountdownStep) {
  PushRig rig;
  ASSERT_EQ(rig.create(1, 0.05f, 1.0f, 10.0f, 1.0f, 0.0f, 0.0f), 0);  // 3 steps
  for (int i = 0; i < 2; ++i) ASSERT_EQ(push_zone_update(rig.zone), 0);
  EXPECT_EQ(rig.zone_object->actor, rig.zone);
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  EXPECT_EQ(rig.zone_object->actor, nullptr);
}

TEST(PushZone, Mode0WaitsForItsCountdownAfterMessage1) {
  PushRig rig;
  ASSERT_EQ(rig.create(0, 0.05f, 1.0f, 10.0f, 1.0f, 0.0f, 0.0f), 0);
  // Mode 0 ignores its seconds at creation and loads them on message 1. Before that message the
  // zone is active at once.
  EXPECT_EQ(generic(rig.zone)->countdown, 0);
  ASSERT_EQ(push_zone_message(rig.zone, 1), 0);
  EXPECT_EQ(generic(rig.zone)->countdown, 3);
  rig.touch(0, 0.0f, 0.0f);
  // Updates that find the countdown at 3 and 2 just lower it, so the touching rider gets no push.
  // The one that finds 1 already scans the riders.
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  EXPECT_TRUE(rig.world.doubles.pushes.empty());
  ASSERT_EQ(push_zone_update(rig.zone), 0);  // c was 1: scans
  EXPECT_EQ(rig.world.doubles.pushes.size(), 1u);
}

TEST(PushZone, Mode2SkipsExemptRidersAndPushesWithTheDirection) {
  PushRig rig;
  ASSERT_EQ(rig.create(2, 0.0f, 1.0f, 10.0f, 1.0f, 0.0f, 0.0f), 0);
  // Both riders move against the +x direction and are equally due for a push, so the exemption is
  // the one thing that separates them.
  rig.touch(0, -100.0f, 0.0f);
  rig.touch(1, -100.0f, 0.0f);
  rig.script.exempt[1] = 1;
  ASSERT_EQ(push_zone_update(rig.zone), 0);
  ASSERT_EQ(rig.world.doubles.pushes.size(), 1u);
  EXPECT_EQ(rig.world.doubles.pushes[0].first, 0u);
  EXPECT_TRUE(x87_compare_f32(rig.world.doubles.pushes[0].second[0], 0.0f) == X87_GREATER);
  // An error while asking for the exemption comes back from the update and is not taken as a plain
  // yes or no.
  rig.script.exempt_error = ZARN_ENOTSUP;
  EXPECT_EQ(push_zone_update(rig.zone), ZARN_ENOTSUP);
}

TEST(PushZone, FailuresLatchAndTheSessionIsChecked) {
  // The three cases fail at different stages: reading the rider count, a count of 7 that is out of
  // range, and the push itself.
  struct Case {
    int count_error, push_error;
    uint32_t riders;
    int expect;
  } cases[] = {{ZARN_ENODATA, 0, 1, ZARN_ENODATA}, {0, 0, 7, ZARN_ERANGE}, {0, ZARN_EIO, 1, ZARN_EIO}};
  for (const Case& c : cases) {
    PushRig rig;
    // The negative factor makes the touching rider due for a push whatever its speed, so the
    // push_error case is sure to reach the push call.
    ASSERT_EQ(rig.create(0, 0.0f, -0.5f, 1.0f, 0.0f, 0.0f, 0.0f), 0);
    rig.world.doubles.rider_count = c.riders;
    rig.world.doubles.count_error = c.count_error;
    rig.world.doubles.push_error = c.push_error;
    rig.touch(0, 1.0f, 0.0f);
    EXPECT_EQ(push_zone_update(rig.zone), c.expect);
    // The causes are removed before the second update, so the repeated code can come only from the
    // zone's stored error. The failed zone stays on its object and is not retired.
    rig.world.doubles.count_error = rig.world.doubles.push_error = 0;
    rig.world.doubles.rider_count = 1;
    EXPECT_EQ(push_zone_update(rig.zone), c.expect);  // latched
    EXPECT_EQ(rig.zone_object->actor, rig.zone);
  }
  ScriptActorRig rig;
  Actor* a = nullptr;
  ASSERT_EQ(actor_generic_spawn(&a, &rig.context, rig.object(), 16), 0);
  // A class 16 marker is a generic actor too, but not a push zone, so both entry points must check
  // the class before using zone fields.
  EXPECT_EQ(push_zone_update(a), ZARN_EINVAL);
  EXPECT_EQ(push_zone_message(a, 1), ZARN_EINVAL);
}

TEST(GenericRetire, ExactlyOnceWithItsBorrowsBack) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  uint64_t borrows = o->borrows;
  Actor* a = nullptr;
  ASSERT_EQ(sequence_counter_create(&a, &rig.context, o, 3), 0);
  Actor* slot = a;
  rig.registry.step_running = 1;
  // A retire during a running step is refused and leaves slot filled, so the same slot can be
  // retired once the step is over.
  EXPECT_EQ(generic_actor_retire(&slot), ZARN_EBUSY);
  rig.registry.step_running = 0;
  EXPECT_EQ(generic_actor_retire(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(rig.script.borrows, 0);
  EXPECT_EQ(o->borrows, borrows + 1);  // the object set keeps its own
  EXPECT_EQ(rig.live(1), 0u);
}

// A retired actor's block is kept for the next creation on the thread: the new actor
// must start as clear as a fresh allocation, with nothing of the one before.
TEST(GenericRetire, AKeptBlockStartsClear) {
  ScriptActorRig rig;
  WorldObject* first = rig.object();
  WorldObject* second = rig.object();
  Actor* a = nullptr;
  ASSERT_EQ(sequence_counter_create(&a, &rig.context, first, 3), 0);
  GenericActor* g = generic(a);
  // These non-zero values stand in fields that a class 16 creation does not need, so they would
  // survive if the block were reused without a clear. The count of 3 and the script instance left
  // by the counter serve the same purpose.
  g->step_mask = 0x5u;
  g->speed = 2.0f;
  g->life = 3.0f;
  g->alpha = 0.5f;
  g->in_slot = 1;
  g->reserved[2] = 7u;
  g->actor.second_error = 5;
  // The address is saved before retire nulls a. Without the check that b has this block, the zeros
  // below could come from a fresh allocation.
  const void* block = g;
  ASSERT_EQ(generic_actor_retire(&a), 0);
  Actor* b = nullptr;
  ASSERT_EQ(actor_generic_spawn(&b, &rig.context, second, 16), 0);
  EXPECT_EQ((const void*)b, block);
  GenericActor* h = generic(b);
  EXPECT_EQ(h->count, 0);
  EXPECT_EQ(h->step_mask, 0u);
  EXPECT_EQ(h->speed, 0.0f);
  EXPECT_EQ(h->life, 0.0f);
  EXPECT_EQ(h->alpha, 0.0f);
  EXPECT_EQ(h->in_slot, 0u);
  EXPECT_EQ(h->reserved[2], 0u);
  EXPECT_EQ(h->actor.second_error, 0);
  EXPECT_EQ(h->script_instance, nullptr);
  EXPECT_EQ(h->object, second);
  EXPECT_EQ(rig.script.borrows, 0);
  EXPECT_EQ(generic_actor_retire(&b), 0);
}

}  // namespace

namespace {

TEST(WaveMember, IsRefusedWithoutTheCourseSlotJob) {
  ScriptActorRig rig;
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  uint8_t params[WAVE_PARAMETERS_SIZE] = {};
  // Valid arguments get as far as the missing job and answer ZARN_ENODATA. The bad ones below
  // answer ZARN_EINVAL with the job still missing, so arguments are checked first.
  EXPECT_EQ(wave_member_create(&a, &rig.context, o, params, sizeof params), ZARN_ENODATA);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(wave_member_create(&a, &rig.context, o, nullptr, sizeof params), ZARN_EINVAL);
  // The record must hold every word the description reads.
  EXPECT_EQ(wave_member_create(&a, &rig.context, o, params, WAVE_PARAMETERS_READ - 1), ZARN_EINVAL);
}

}  // namespace
