/*
 * Exercises the actor registry from registration through walks, merges and retirement to closing,
 * on an ActorRig whose neighbours and actors are scripted. Registration hands out an id, raises a
 * class count and links the actor into a bucket, either active at once or pending until a settle
 * merges it. Retirement can take several calls: ZARN_EBUSY means it has to be called again, and a
 * StepResult carries the done flag and the actors' own errors apart from the return value. Several
 * tests write registry and actor fields directly to reach a state, and the rig's teardown clears
 * what they leave linked.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "host/common/status.h"
#include "host/platform/aligned.h"
#include "tests/game/actors/actor_rig.h"

namespace {

// Follows the active list from its head, so the ids come back in walk order; pending actors do not
// appear until a settle has merged them.
std::vector<uint32_t> active_ids(const ActorRegistry& r, uint32_t bucket) {
  std::vector<uint32_t> ids;
  for (const Actor* a = r.buckets[bucket].active_head; a; a = a->next) ids.push_back(a->id);
  return ids;
}

TEST(ActorRegistry, RegistrationRefusesBadArgumentsAndBusyStates) {
  ActorRig rig;
  TestActor* t = rig.make();
  // Each row has one bad argument, just past the range: class 22 registers further down, and
  // bucket 8 is used by later tests.
  struct Case {
    const char* name;
    ActorRegistry* registry;
    uint32_t bucket, klass;
    int expected;
  } cases[] = {
      {"null registry", nullptr, 0, 0, ZARN_EINVAL},
      {"class 23", &rig.registry, 0, 23, ZARN_EINVAL},
      {"bucket 9", &rig.registry, 9, 0, ZARN_EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(actor_register(c.registry, &t->actor, c.bucket, c.klass), c.expected) << c.name;
  // Each busy state refuses on its own, for a plain and for a restored id.
  for (uint32_t ActorRegistry::*busy : {&ActorRegistry::step_running, &ActorRegistry::stepping_closing,
                                        &ActorRegistry::closing}) {
    // One flag is set at a time and cleared again, so a refusal can only come from the flag under
    // test.
    rig.registry.*busy = 1;
    EXPECT_EQ(actor_register(&rig.registry, &t->actor, 0, 0), ZARN_EBUSY);
    EXPECT_EQ(actor_register_as(&rig.registry, &t->actor, 0, 0, 7), ZARN_EBUSY);
    rig.registry.*busy = 0;
  }
  EXPECT_EQ(t->actor.registry, nullptr);
  // A bucket under retirement refuses, unless the registration comes from its own walk.
  rig.registry.buckets[0].retirement_mode = 1;
  EXPECT_EQ(actor_register_as(&rig.registry, &t->actor, 0, 0, 7), ZARN_EBUSY);
  // The mode stays set here; the walk flag alone turns the refusal into a success.
  rig.registry.buckets[0].retirement_walk = 1;
  ASSERT_EQ(actor_register_as(&rig.registry, &t->actor, 0, 0, 7), ZARN_OK);
  EXPECT_EQ(t->actor.id, 7u);
  // Without this unlink the registration as class 22 would be refused, as the repeated one after
  // it is.
  actor_unlink(&t->actor);
  rig.registry.buckets[0].retirement_mode = rig.registry.buckets[0].retirement_walk = 0;
  ASSERT_EQ(actor_register(&rig.registry, &t->actor, 0, 22), ZARN_OK);
  EXPECT_EQ(actor_register(&rig.registry, &t->actor, 0, 0), ZARN_EINVAL) << "already registered";
  // A zeroed registry that was never opened is refused like a null one.
  ActorRegistry closed = {};
  EXPECT_EQ(actor_register(&closed, &rig.make()->actor, 0, 0), ZARN_EINVAL);
  // The refused attempts must not have touched the count: one success as class 22 leaves exactly
  // 1.
  EXPECT_EQ(rig.registry.class_counts[22], 1u);
}

TEST(ActorRegistry, IdsComeFromTheCounterBlockAndRunHighestFirst) {
  ActorCounterBlock block = {};  // outlives the rig, whose teardown unregisters into it
  ActorRig rig;
  block.next_id = 40;
  block.next_marker_id = 900;
  ASSERT_EQ(actor_registry_counters_attach(&rig.registry, &block), ZARN_OK);
  // Counters can be attached once; even the same block is refused the second time.
  EXPECT_EQ(actor_registry_counters_attach(&rig.registry, &block), ZARN_EINVAL);
  TestActor* a = rig.add(0, 1);
  TestActor* b = rig.add(0, 14);
  // Class 6 is the marker class and draws from next_marker_id. The two actors before it take 40
  // and 41 from next_id, which ends at 42, while the marker gets 900.
  TestActor* m = rig.add(0, 6);
  ASSERT_TRUE(a && b && m);
  EXPECT_EQ(a->actor.id, 40u);
  EXPECT_EQ(b->actor.id, 41u);
  EXPECT_EQ(m->actor.id, 900u);
  EXPECT_EQ(block.next_id, 42u);
  EXPECT_EQ(block.class_counts[14], 1u);
  EXPECT_EQ(a->actor.value, 1.0f);
  EXPECT_EQ(m->actor.value, 0.0f);
  EXPECT_EQ(active_ids(rig.registry, 0), (std::vector<uint32_t>{900, 41, 40}));
  // Unlinking gives the class count back to the attached block, not just to the registry, which is
  // why the block has to outlive the rig.
  actor_unlink(&b->actor);
  EXPECT_EQ(block.class_counts[14], 0u);
  EXPECT_EQ(active_ids(rig.registry, 0), (std::vector<uint32_t>{900, 40}));
}

TEST(ActorRegistry, BindingRefusesABoundActorARetiredObjectAndAnUnknownKind) {
  ActorRig rig;
  TestActor* t = rig.make();  // bound to an object of its own
  WorldObject* mine = actor_object(&t->actor);
  ASSERT_TRUE(mine);
  WorldObject* other = world_object_create();
  ASSERT_TRUE(other);
  // A refused bind must leave both sides alone: the new object gains no actor and the old binding
  // stays.
  EXPECT_EQ(actor_bind(&t->actor, 6, t, other, &t->lifetime), ZARN_EINVAL) << "already bound";
  EXPECT_EQ(other->actor, nullptr);
  EXPECT_EQ(actor_object(&t->actor), mine);
  Actor fresh = {};
  // ACTOR_KIND_COUNT is itself not a valid kind, so it tests the upper bound.
  EXPECT_EQ(actor_bind(&fresh, ACTOR_KIND_COUNT, t, other, &t->lifetime), ZARN_EINVAL);
  other->retired = 1;
  EXPECT_EQ(actor_bind(&fresh, 6, t, other, &t->lifetime), ZARN_EINVAL);
  other->retired = 0;
  EXPECT_EQ(fresh.bound, 0u);
  // Succeeds with the arguments refused above once the kind is valid and the object is no longer
  // retired, so neither refusal left anything behind.
  ASSERT_EQ(actor_bind(&fresh, 10, t, other, &t->lifetime), ZARN_OK);
  EXPECT_EQ(actor_kind_object(&fresh), (void*)t);
  EXPECT_EQ(actor_object(&fresh), other);
  EXPECT_EQ(other->actor, &fresh);
  // Unbinding clears the link in both directions; the object itself lives on and is still the
  // test's to free.
  actor_unbind(&fresh);
  EXPECT_EQ(other->actor, nullptr);
  EXPECT_EQ(actor_kind_object(&fresh), nullptr);
  EXPECT_EQ(actor_object(&fresh), nullptr);
  // Made by this test and not by the rig's fixture, so it is freed here.
  platform_aligned_free(other);
}

TEST(ActorRegistry, ClassesZeroToFourThirteenFourteenAndSeventeenStartWithValueOne) {
  ActorRig rig;
  for (uint32_t klass = 0; klass < ACTOR_CLASS_COUNT; ++klass) {
    TestActor* t = rig.add(0, klass);
    ASSERT_TRUE(t) << klass;
    // For example, classes 4 and 13 start at 1 while 5 and 12 start at 0.
    bool one = klass <= 4 || klass == 13 || klass == 14 || klass == 17;
    EXPECT_EQ(t->actor.value, one ? 1.0f : 0.0f) << "class " << klass;
  }
}

TEST(ActorRegistry, IdsAtTheMaximumRegisterNothing) {
  for (bool external : {false, true}) {
    ActorCounterBlock block = {};  // outlives the rig, whose teardown unregisters into it
    ActorRig rig;
    if (external) {
      ASSERT_EQ(actor_registry_counters_attach(&rig.registry, &block), ZARN_OK);
    }
    // Points at the counter in use, the block's once one is attached and otherwise the registry's
    // own, so both cases run the same checks.
    uint32_t* next = external ? &block.next_id : &rig.registry.next_id;
    *next = UINT32_MAX;
    TestActor* t = rig.make();
    // UINT32_MAX is refused before anything changes: no link, no class count, and the counter does
    // not wrap to 0.
    EXPECT_EQ(actor_register(&rig.registry, &t->actor, 0, 3), ZARN_EOVERFLOW);
    EXPECT_EQ(t->actor.registry, nullptr);
    EXPECT_EQ(rig.registry.class_counts[3], 0u);
    EXPECT_EQ(rig.registry.buckets[0].active_head, nullptr);
    EXPECT_EQ(*next, UINT32_MAX);
    *next = UINT32_MAX - 1;
    // One below the maximum is the last id that a plain registration can hand out.
    EXPECT_EQ(actor_register(&rig.registry, &t->actor, 0, 3), ZARN_OK);
    EXPECT_EQ(t->actor.id, UINT32_MAX - 1);
  }
}

TEST(ActorRegistry, WithEffectBucketsOnlyBucketOneAndMarkersInEightAreAllowed) {
  ActorRig rig;
  // With deferral off, a registration in bucket 1 inserts into the effect list at once, so the
  // insert error scripted below comes back from actor_register itself.
  rig.registry.buckets[1].deferred = 0;
  // Eight buckets end at index 7, so bucket 8 does not exist for the attach; nine are enough.
  rig.neighbours.bucket_count = 8;
  EXPECT_EQ(actor_registry_effects_attach(&rig.registry, &rig.effects), ZARN_EINVAL);
  rig.neighbours.bucket_count = 9;
  int other = 0;
  // A claim is the address of its holder. Another holder on bucket 8 blocks the attach, and after
  // success the registry's own address stands in bucket 1.
  rig.neighbours.claims[8] = &other;
  EXPECT_EQ(actor_registry_effects_attach(&rig.registry, &rig.effects), ZARN_ENOTSUP);
  rig.neighbours.claims[8] = nullptr;
  ASSERT_EQ(actor_registry_effects_attach(&rig.registry, &rig.effects), ZARN_OK);
  EXPECT_EQ(rig.neighbours.claims[1], &rig.registry);
  TestActor* t = rig.make();
  EXPECT_EQ(actor_register(&rig.registry, &t->actor, 2, 0), ZARN_ENOTSUP);
  // Bucket 8 takes class 6 only: the same actor is refused as class 0 and accepted as class 6 two
  // steps later.
  EXPECT_EQ(actor_register(&rig.registry, &t->actor, 8, 0), ZARN_ENOTSUP);
  EXPECT_EQ(t->actor.registry, nullptr);
  EXPECT_EQ(actor_register(&rig.registry, &t->actor, 8, 6), ZARN_OK);
  EXPECT_TRUE(effect_node_is_actor(&t->actor.node));
  ASSERT_EQ(rig.neighbours.lists[8].size(), 1u);
  TestActor* u = rig.make();
  rig.neighbours.insert_error = ZARN_EBUSY;
  EXPECT_EQ(actor_register(&rig.registry, &u->actor, 1, 0), ZARN_EBUSY);
  EXPECT_EQ(u->actor.registry, nullptr);
  // A failed insert has to undo the node's marking too, or the node would still pass for a
  // registered actor's.
  EXPECT_FALSE(effect_node_is_actor(&u->actor.node));
  actor_unlink(&t->actor);
  EXPECT_TRUE(rig.neighbours.lists[8].empty());
}

TEST(ActorRegistry, MergeSortsPendingActorsAndMirrorsTheEffectList) {
  ActorRig rig;
  rig.registry.buckets[8].deferred = 0;
  ASSERT_EQ(actor_registry_effects_attach(&rig.registry, &rig.effects), ZARN_OK);
  std::vector<TestActor*> made;
  // The ids 9, 4 and 1 are settled first; 3, 7 and 5 then wait as pending, out of order, so the
  // second settle has to sort them and weave them between active ones.
  for (uint32_t id : {9u, 4u, 1u, 3u, 7u, 5u}) {
    TestActor* t = rig.make();
    ASSERT_EQ(actor_register_as(&rig.registry, &t->actor, 1, 0, id), ZARN_OK);
    EXPECT_EQ(t->actor.pending, 1u);
    made.push_back(t);
    if (id == 1) {
      ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), ZARN_OK);
    }
  }
  EXPECT_EQ(active_ids(rig.registry, 1), (std::vector<uint32_t>{9, 4, 1}));
  StepResult r;
  ASSERT_EQ(actor_registry_bucket_settle(&rig.registry, 1, &rig.owner, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(active_ids(rig.registry, 1), (std::vector<uint32_t>{9, 7, 5, 4, 3, 1}));
  std::vector<uint32_t> effect_ids;
  for (EffectNode* n : rig.neighbours.lists[1]) effect_ids.push_back(actor_of_effect_node(n)->id);
  // The effect list runs the other way, lowest id first, so it is the active list reversed.
  EXPECT_EQ(effect_ids, (std::vector<uint32_t>{1, 3, 4, 5, 7, 9}));
}

TEST(ActorRegistry, RestoredIdsAreNeverHandedOutAgain) {
  for (bool external : {false, true}) {
    ActorCounterBlock block = {};  // outlives the rig, whose teardown unregisters into it
    ActorRig rig;
    if (external) {
      ASSERT_EQ(actor_registry_counters_attach(&rig.registry, &block), ZARN_OK);
    }
    // A fresh course restores actors 0 and 7 and marker 3; new registrations count on
    // above them instead of taking 0 and replacing the restored actor in the merge.
    TestActor* r0 = rig.make();
    TestActor* r7 = rig.make();
    TestActor* m3 = rig.make();
    // 7 is restored before 0 on purpose: the counter goes to 8 and the lower id must not pull it
    // back. The marker counter moves separately, from 3 to 4.
    ASSERT_EQ(actor_register_as(&rig.registry, &r7->actor, 1, 0, 7), ZARN_OK);
    ASSERT_EQ(actor_register_as(&rig.registry, &r0->actor, 1, 0, 0), ZARN_OK);
    ASSERT_EQ(actor_register_as(&rig.registry, &m3->actor, 8, 6, 3), ZARN_OK);
    TestActor* fresh = rig.add(1, 19);
    TestActor* marker = rig.add(8, 6);
    ASSERT_TRUE(fresh && marker);
    EXPECT_EQ(fresh->actor.id, 8u);
    EXPECT_EQ(marker->actor.id, 4u);
    EXPECT_EQ(external ? block.next_id : rig.registry.next_id, 9u);
    ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), ZARN_OK);
    EXPECT_EQ(active_ids(rig.registry, 1), (std::vector<uint32_t>{8, 7, 0}));
    // Had the new actor been given id 0, the merge would have retired this one as a duplicate.
    EXPECT_EQ(r0->retires, 0u);
    // A restored id at the top leaves the counter full: the next registration is refused.
    TestActor* top = rig.make();
    ASSERT_EQ(actor_register_as(&rig.registry, &top->actor, 1, 0, UINT32_MAX), ZARN_OK);
    EXPECT_EQ(actor_register(&rig.registry, &rig.make()->actor, 1, 0), ZARN_EOVERFLOW);
  }
}

// A settle that meets one id in both lists retires the active actor and puts the pending one in
// its place. The scripted errors 61 and 62 come from that retirement and land in the result, while
// the settle itself still returns ZARN_OK.
TEST(ActorRegistry, PendingActorWithAnActiveIdReplacesItAndReportsItsErrors) {
  ActorRig rig;
  TestActor* old = rig.make();
  ASSERT_EQ(actor_register_as(&rig.registry, &old->actor, 1, 0, 5), ZARN_OK);
  TestActor* low = rig.make();
  ASSERT_EQ(actor_register_as(&rig.registry, &low->actor, 1, 0, 2), ZARN_OK);
  ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), ZARN_OK);
  old->retire_first = 61;
  old->retire_second = 62;
  TestActor* fresh = rig.make();
  ASSERT_EQ(actor_register_as(&rig.registry, &fresh->actor, 1, 0, 5), ZARN_OK);
  StepResult r;
  EXPECT_EQ(actor_registry_bucket_settle(&rig.registry, 1, &rig.owner, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 61);
  EXPECT_EQ(r.error2, 62);
  EXPECT_EQ(rig.registry.buckets[1].active_head, &fresh->actor);
  EXPECT_EQ(fresh->actor.next, &low->actor);
  EXPECT_EQ(old->retires, 1u);
  EXPECT_TRUE(old->released);
  EXPECT_EQ(old->actor.registry, nullptr);
  // Counts the new actor and the low one; the replaced actor has given its share back.
  EXPECT_EQ(rig.registry.class_counts[0], 2u);
  EXPECT_EQ(rig.registry.buckets[1].retiree, nullptr);
}

TEST(ActorRegistry, ReplacedActorStillRetiringHoldsTheBucketForItsOwner) {
  ActorRig rig;
  TestActor* old = rig.make();
  ASSERT_EQ(actor_register_as(&rig.registry, &old->actor, 1, 0, 5), ZARN_OK);
  ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), ZARN_OK);
  // Makes the old actor's first retire call report unfinished work, so the settle stops half way
  // and keeps it as the bucket's retiree.
  old->retire_pending = 1;
  TestActor* fresh = rig.make();
  ASSERT_EQ(actor_register_as(&rig.registry, &fresh->actor, 1, 0, 5), ZARN_OK);
  StepResult r;
  EXPECT_EQ(actor_registry_bucket_settle(&rig.registry, 1, &rig.owner, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(rig.registry.buckets[1].retiree, &old->actor);
  int other = 0;
  // The bucket is held for the owner that began the settle. Another owner is turned away without
  // finishing the retirement, which the original owner then completes.
  EXPECT_EQ(actor_registry_bucket_settle(&rig.registry, 1, &other, &r), ZARN_EBUSY) << "another owner";
  EXPECT_EQ(actor_registry_bucket_settle(&rig.registry, 1, &rig.owner, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_TRUE(old->released);
}

TEST(ActorRegistry, UnlinkingTheNextActorOfAWalkContinuesWithItsSuccessor) {
  ActorRig rig;
  TestActor* c = rig.add(0);
  TestActor* b = rig.add(0);
  TestActor* a = rig.add(0);  // the head: ids run highest first
  // The list is a, b, c. While a is synced it unlinks b, the very actor the walk would visit next,
  // so the walk must move on to c.
  a->unlink_on_sync = &b->actor;
  ASSERT_EQ(actor_registry_bucket_sync(&rig.registry, 0), ZARN_OK);
  EXPECT_EQ(a->syncs, 1u);
  EXPECT_EQ(b->syncs, 0u);
  EXPECT_EQ(c->syncs, 1u);
  EXPECT_EQ(rig.registry.buckets[0].walks, nullptr);
  EXPECT_EQ(a->lifetime.count, 1u) << "the walk's hold is given back";
  EXPECT_EQ(c->lifetime.count, 1u);
  // An actor unlinking its successor and then itself: the frame alone knows where to go on.
  TestActor* d = rig.add(0);  // the new head
  ASSERT_EQ(actor_register(&rig.registry, &b->actor, 0, 0), ZARN_OK);  // b again, now first
  // The list is now b, d, a, c. After b removes d and then itself, neither leads to a any more, so
  // the position has to come from the walk's own frame.
  b->unlink_on_sync = &d->actor;
  b->unlink_on_sync2 = &b->actor;
  uint32_t a_syncs = a->syncs;
  ASSERT_EQ(actor_registry_bucket_sync(&rig.registry, 0), ZARN_OK);
  EXPECT_EQ(d->syncs, 0u);
  EXPECT_EQ(a->syncs, a_syncs + 1);
  EXPECT_EQ(b->actor.registry, nullptr);
  a->unlink_on_sync = nullptr;
  // A walk stops at an exhausted lifetime record.
  a->lifetime.count = UINT64_MAX;
  EXPECT_EQ(actor_registry_bucket_sync(&rig.registry, 0), ZARN_EOVERFLOW);
  a->lifetime.count = 1;
}

TEST(ActorRegistry, RetirementBySetTakesOnlyThatGroup) {
  ActorRig rig;
  StepResult r;
  EXPECT_EQ(actor_registry_bucket_retire_set(&rig.registry, 0, 256, &r), ZARN_EINVAL);
  // Set 5 picks group 0x205 by its low byte, 0x05, and leaves 0x206 alone. The kind counts as
  // well: the actor of kind 10 shares the group and still stays.
  TestActor* in = rig.make(6, 0x205);
  TestActor* out = rig.make(6, 0x206);
  TestActor* hidden = rig.make(10, 0x205);
  for (TestActor* t : {in, out, hidden}) ASSERT_EQ(actor_register(&rig.registry, &t->actor, 0, 0), ZARN_OK);
  ASSERT_EQ(actor_registry_bucket_retire_set(&rig.registry, 0, 5, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(in->retires, 1u);
  EXPECT_EQ(out->retires, 0u);
  EXPECT_EQ(hidden->retires, 0u);
  EXPECT_EQ(active_ids(rig.registry, 0).size(), 2u);
}

TEST(ActorRegistry, RetireAllWaitsForUnfinishedActorsAndKeepsTheirErrors) {
  ActorRig rig;
  TestActor* slow = rig.add(0);
  TestActor* quick = rig.add(0);
  slow->retire_pending = 3;  // two calls in the first pass, one in the second
  // The quick actor finishes in the first pass with error 71. The error must survive in the bucket
  // until the last pass reports it, long after that actor is gone.
  quick->retire_first = 71;
  StepResult r;
  EXPECT_EQ(actor_registry_bucket_retire_all(&rig.registry, 0, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_TRUE(quick->released);
  EXPECT_EQ(r.error, 71);
  // A registration into the bucket under retirement is refused.
  TestActor* late = rig.make();
  EXPECT_EQ(actor_register(&rig.registry, &late->actor, 0, 0), ZARN_EBUSY);
  EXPECT_EQ(actor_registry_bucket_retire_all(&rig.registry, 0, &r), ZARN_EBUSY);
  EXPECT_EQ(actor_registry_bucket_retire_all(&rig.registry, 0, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 71);
  EXPECT_TRUE(slow->released);
  // Completion clears the mode and the kept error; otherwise the bucket would go on refusing
  // registrations and a later retirement would start with an old error.
  EXPECT_EQ(rig.registry.buckets[0].retirement_mode, 0u);
  EXPECT_EQ(rig.registry.buckets[0].retirement_first, 0);
}

TEST(ActorRegistry, UnfinishedQuiesceRefusesRegistrationsUntilItCompletes) {
  ActorRig rig;
  TestActor* slow = rig.add(8);
  slow->retire_pending = 1;
  StepResult r;
  EXPECT_EQ(actor_registry_quiesce(&rig.registry, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(actor_registry_quiesce_waiting(&rig.registry, ZARN_EBUSY), 0) << "an unfinished actor is not clean";
  TestActor* late = rig.make();
  // The refusal covers the whole registry: the unfinished actor sits in bucket 8, yet buckets 0
  // and 1 refuse as well.
  for (uint32_t bucket : {0u, 1u, 8u}) EXPECT_EQ(actor_register(&rig.registry, &late->actor, bucket, 0), ZARN_EBUSY);
  EXPECT_EQ(actor_registry_quiesce(&rig.registry, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.registry.quiescing, 0u);
  EXPECT_EQ(actor_register(&rig.registry, &late->actor, 0, 0), ZARN_OK);
}

TEST(ActorRegistry, CloseWaitsForEveryClassCount) {
  ActorRig rig;
  TestActor* t = rig.add(0);
  // One live actor is enough to hold the registry open; retiring it brings its class count to 0
  // and the close goes through.
  EXPECT_EQ(actor_registry_close(&rig.registry), ZARN_EBUSY);
  StepResult r;
  ASSERT_EQ(actor_registry_bucket_retire_all(&rig.registry, 0, &r), ZARN_OK);
  EXPECT_TRUE(t->released);
  EXPECT_EQ(actor_registry_close(&rig.registry), ZARN_OK);
  EXPECT_EQ(actor_registry_close(&rig.registry), ZARN_EINVAL);
}

TEST(ActorRegistry, LifetimeRecordsOfEffectNodes) {
  ActorRig rig;
  ActorLifetime* got = nullptr;
  EffectNode plain = {};
  EXPECT_EQ(effect_node_actor_lifetime_get(&plain, &got), ZARN_OK);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(effect_node_actor_lifetime_get(&plain, nullptr), ZARN_EINVAL);
  TestActor* t = rig.make();
  t->actor.node.ops = actor_effect_node_ops();
  // Getting the record takes a hold on it, so the count goes from 1 to 2. A node that is no
  // actor's gives ZARN_OK with a null record instead.
  ASSERT_EQ(effect_node_actor_lifetime_get(&t->actor.node, &got), ZARN_OK);
  EXPECT_EQ(got, &t->lifetime);
  EXPECT_EQ(t->lifetime.count, 2u);
  // A count of 0 cannot be revived: the get fails with the same code that a walk gives for an
  // exhausted count.
  t->lifetime.count = 0;
  EXPECT_EQ(effect_node_actor_lifetime_get(&t->actor.node, &got), ZARN_EOVERFLOW);
  t->actor.lifetime = nullptr;
  EXPECT_EQ(effect_node_actor_lifetime_get(&t->actor.node, &got), ZARN_ENODATA);
  t->actor.lifetime = &t->lifetime;
  t->lifetime.count = 1;
}

}  // namespace
