// The sound command ring over a created sound system: live and ended voices, the hold
// marker and its deadline, eviction with its voice stop, the pending eviction and its
// completion, object references dropped once on every path, and a corrupt ring.
#include "audio/game/sound_queue.h"

#include <gtest/gtest.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "game/actors/world_object.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_system_rig.h"

namespace {

// A reference-counted owner for object records. The count starts at 1 for the test's own
// reference, so one record in the ring makes it 2. The holder stores a pointer to its own Holder,
// so a copied or moved Holder would report its release to the old address.
struct Holder {
  SoundRefHolder h = {1, &Holder::released, this};
  int released_count = 0;
  // Counts calls and frees nothing, so a test can tell no release, one release and a double
  // release apart, and can still read the holder afterwards.
  static void released(void* u) { ++static_cast<Holder*>(u)->released_count; }
};

// Gives each test its own started rig and created sound system, and keeps the engine lock held for
// the whole test body. The tests write slots, ticks and ring fields directly, which is sound only
// while that lock is held.
struct QueueTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  // The order matters: the rig has to start before it can create, and the system pointer exists
  // only after the create. A failed ASSERT returns from here at once, but gtest still calls
  // TearDown.
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // The tests move the tick count themselves: the mix thread's own ticks wait meanwhile.
    ASSERT_EQ(sound_engine_lock(s->host_owner.engine), 0);
    // Set only once the lock is really held. Without it, a SetUp that stopped early would make
    // TearDown unlock a lock it does not hold, possibly through a null system.
    locked = true;
  }
  void TearDown() override {
    // The rig is a member and is destroyed after this call, so the engine is still there to be
    // unlocked.
    if (locked) sound_engine_unlock(s->host_owner.engine);
  }
  bool locked = false;
  // A kind 1 slot that plays until the test ends it.
  SoundSlot* plant(int32_t voice) {
    // Takes the first free slot and fills in its fields by hand, with no instrument started behind
    // it. The id is what ties the slot to a ring record: a test passes the same number as the
    // voice of its push. Returns null when no slot is free, so callers check the result before
    // going on.
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundSlot* slot = &s->host.slots[i];
      if (slot->kind != SOUND_SLOT_FREE) continue;
      slot->kind = SOUND_SLOT_INSTANCE;
      slot->id = voice;
      slot->auto_close = 0;
      slot->playing = 1;
      return slot;
    }
    return nullptr;
  }
  // Clears the slot directly and tells the ring nothing. The queue can learn that the voice ended
  // only by finding no slot that still plays it.
  void end(SoundSlot* slot) { sound_slot_init(slot); }
  int32_t found(int32_t kind, int32_t key) {
    // Starts at -1, so a search that wrote no answer cannot pass for 0 or 1. The helper also
    // expects the search itself to succeed. Tests of a pending eviction or a corrupt ring
    // therefore call sound_queue_find directly.
    int32_t out = -1;
    EXPECT_EQ(sound_queue_find(s, kind, key, &out), 0);
    return out;
  }
  // Deadlines are signed absolute ticks, not durations, so the tests build them as now() plus an
  // offset.
  int32_t now() const { return static_cast<int32_t>(s->host.timers.tick_count); }
};

}  // namespace

TEST_F(QueueTest, EndedVoiceDoesNotBlockAndKeysAndKindsSeparate) {
  SoundSlot* grunt = plant(42);
  ASSERT_NE(grunt, nullptr);
  // After the kind come the voice, the deadline, the stop flag and the key: voice 42, 50 ticks
  // ahead, no stop, key 7.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 42, now() + 50, 0, 7), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_GRUNT, 7), 1);
  EXPECT_EQ(found(SOUND_RING_KIND_GRUNT, 8), 0) << "another key";
  EXPECT_EQ(found(SOUND_RING_KIND_STRIKE, 7), 0) << "another kind";
  end(grunt);
  EXPECT_EQ(found(SOUND_RING_KIND_GRUNT, 7), 0) << "an ended voice no longer blocks, before its deadline";
  // The tick count has not moved since the push, so all 50 ticks remain. The ended voice alone
  // makes the pass drop the record.
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(sound_queue_count(s), 0u) << "the pass drops the ended record";
  // A negative voice is no voice: dropped by the pass whatever its deadline.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_BUMP, -1, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_BUMP, 0), 0);
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(sound_queue_count(s), 0u);
}

TEST_F(QueueTest, HoldMarkerLivesUntilItsDeadlineAndNeverWithout) {
  // Voice 0 marks a record without a sound. It is not treated as an ended voice, so the deadline
  // alone decides how long it lives.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_MARKER, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  s->host.timers.tick_count += 100000;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 0), 1) << "deadline -1 never expires";
  // No record has key 1, yet the call succeeds: a deadline change that matches nothing is not an
  // error.
  ASSERT_EQ(sound_queue_set_deadline(s, SOUND_RING_KIND_MARKER, now() + 50, 1), 0);
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 0), 1) << "another key keeps -1";
  ASSERT_EQ(sound_queue_set_deadline(s, SOUND_RING_KIND_MARKER, now() + 50, 0), 0);
  // Pins the edge of the comparison. With the deadline at now + 50, the record survives the pass
  // at +49 and goes in the pass at +50, so reaching the deadline counts as expired.
  s->host.timers.tick_count += 49;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 0), 1) << "one tick before the deadline";
  s->host.timers.tick_count += 1;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 0), 0) << "at the deadline";
  EXPECT_EQ(sound_queue_count(s), 0u);
}

TEST_F(QueueTest, ExpiryKeepsOrderAndStopsFlaggedVoices) {
  SoundSlot* a = plant(11);
  SoundSlot* b = plant(12);
  ASSERT_TRUE(a && b);
  // The first two records share a deadline and differ in the stop flag, 1 against 0. The third has
  // no voice and is due 20 ticks later.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_STRIKE, 11, now() + 10, 1, 1), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_STRIKE, 12, now() + 10, 0, 2), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_STRIKE, 0, now() + 30, 0, 3), 0);
  // Lands exactly on the first two deadlines, so both records leave in one pass and the count
  // falls from 3 to 1. Only the flagged one takes its voice along.
  s->host.timers.tick_count += 10;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(sound_queue_count(s), 1u);
  EXPECT_EQ(a->kind, static_cast<uint32_t>(SOUND_SLOT_FREE)) << "the stop flag stops the voice at its deadline";
  EXPECT_EQ(b->kind, static_cast<uint32_t>(SOUND_SLOT_INSTANCE)) << "no stop flag: the voice plays on";
  EXPECT_EQ(found(SOUND_RING_KIND_STRIKE, 3), 1);
}

TEST_F(QueueTest, FortiethPushEvictsTheOldestAndStopsItsVoice) {
  SoundSlot* oldest = plant(100);
  ASSERT_NE(oldest, nullptr);
  // Fills the ring with keys 0 to 38. Only the first record carries a voice, and none has a
  // deadline or a stop flag, so a later stop of voice 100 can come only from the eviction.
  for (int32_t i = 0; i < 39; ++i)
    ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, i == 0 ? 100 : 0, SOUND_RING_NO_DEADLINE, 0, i), 0) << i;
  EXPECT_EQ(sound_queue_count(s), 39u);
  // One record leaves for the one that enters, so the count stays at 39. Key 0 is gone and key 1
  // becomes the oldest.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, SOUND_RING_NO_DEADLINE, 0, 39), 0);
  EXPECT_EQ(sound_queue_count(s), 39u);
  EXPECT_EQ(oldest->kind, static_cast<uint32_t>(SOUND_SLOT_FREE)) << "the evicted voice is stopped";
  EXPECT_EQ(found(SOUND_RING_KIND_GRUNT, 0), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_GRUNT, 1), 1);
  EXPECT_EQ(found(SOUND_RING_KIND_GRUNT, 39), 1);
}

TEST_F(QueueTest, PendingEvictionLatchesUntilItsCompletion) {
  Holder first, pushed, refused;
  SoundSlot* oldest = plant(100);
  ASSERT_NE(oldest, nullptr);
  ASSERT_EQ(sound_queue_push_object(s, &first, &first.h, 100, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  // One reference is the test's own and one belongs to the ring.
  EXPECT_EQ(first.h.count, 2);
  for (int32_t i = 1; i < 39; ++i)
    ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, SOUND_RING_NO_DEADLINE, 0, i), 0);
  oldest->fading = 1;  // the stop cannot finish
  // ZARN_EBUSY here does not mean the record was turned away: it is kept and waits for the
  // eviction. The push of refused below gets the same code but is dropped, so a caller needs more
  // than the return value to tell the two apart.
  EXPECT_EQ(sound_queue_push_object(s, &pushed, &pushed.h, 0, SOUND_RING_NO_DEADLINE, 0, 5), ZARN_EBUSY);
  EXPECT_EQ(sound_queue_pending(s), 1);
  EXPECT_EQ(first.h.count, 1) << "the evicted record's reference is dropped at once";
  EXPECT_EQ(pushed.h.count, 2) << "the pushed record waits with its reference";
  int32_t out = -1;
  EXPECT_EQ(sound_queue_find(s, SOUND_RING_KIND_GRUNT, 1, &out), ZARN_EBUSY);
  // The answer is still written on this error: -1 has become 0.
  EXPECT_EQ(out, 0);
  EXPECT_EQ(sound_queue_find_object(s, &pushed, 5, &out), ZARN_EBUSY);
  EXPECT_EQ(sound_queue_expire(s), ZARN_EBUSY);
  EXPECT_EQ(sound_queue_set_deadline(s, SOUND_RING_KIND_GRUNT, 5, 1), ZARN_EBUSY);
  EXPECT_EQ(sound_queue_push_object(s, &refused, &refused.h, 0, SOUND_RING_NO_DEADLINE, 0, 6), ZARN_EBUSY);
  EXPECT_EQ(refused.h.count, 1) << "a refused push drops its reference";

  SoundQueueCompletion done = {};
  EXPECT_EQ(sound_queue_finish_pending(s, &done), ZARN_EBUSY) << "the stop still cannot finish";
  EXPECT_EQ(done.done, 0);
  EXPECT_EQ(done.first_error, ZARN_EBUSY);
  oldest->fading = 0;
  // The return value is nonzero although the work is complete. Callers must read done to learn
  // whether the eviction is over, and take the code as a report of what went wrong on the way.
  EXPECT_EQ(sound_queue_finish_pending(s, &done), ZARN_EBUSY) << "the failed retry's error stays the second";
  EXPECT_EQ(done.done, 1);
  EXPECT_EQ(done.first_error, ZARN_EBUSY);
  EXPECT_EQ(done.second_error, ZARN_EBUSY);
  EXPECT_EQ(oldest->kind, static_cast<uint32_t>(SOUND_SLOT_FREE));
  EXPECT_EQ(sound_queue_pending(s), 0);
  // The 38 records that were left plus the waiting one make 39 again.
  EXPECT_EQ(sound_queue_count(s), 39u);
  EXPECT_EQ(found(SOUND_RING_KIND_GRUNT, 1), 1);
  ASSERT_EQ(sound_queue_find_object(s, &pushed, 5, &out), 0);
  EXPECT_EQ(out, 1) << "the waiting record is appended";
  EXPECT_EQ(sound_queue_finish_pending(s, &done), 0);
  EXPECT_EQ(done.done, 1) << "nothing pending: done at once";

  --pushed.h.count;  // the owner lets go; the ring's reference is the last
  // Released inside the test because the ring still points at the local holder, which dies before
  // the rig does.
  sound_queue_release(s);
  EXPECT_EQ(pushed.h.count, 0);
  EXPECT_EQ(pushed.released_count, 1) << "every reference dropped once";
  EXPECT_EQ(first.h.count, 1);
  EXPECT_EQ(first.released_count, 0);
  EXPECT_EQ(s->command_ring.items, nullptr);
  EXPECT_EQ(sound_queue_push(s, 3, 0, 0, 0, 0), ZARN_EINVAL);
}

TEST_F(QueueTest, ObjectRecordsHoldTheirReferenceUntilDropped) {
  Holder h;
  ASSERT_EQ(sound_queue_push_object(s, &h, &h.h, 0, now() + 50, 0, 2), 0);
  int32_t out = -1;
  ASSERT_EQ(sound_queue_find_object(s, &h, 2, &out), 0);
  EXPECT_EQ(out, 1);
  // An object record matches on object and key together: the same object under key 3 is not found.
  ASSERT_EQ(sound_queue_find_object(s, &h, 3, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 2), 0) << "a kind search skips object records";
  EXPECT_EQ(sound_queue_find_object(s, nullptr, 2, &out), ZARN_EINVAL);
  EXPECT_EQ(sound_queue_push_object(s, nullptr, nullptr, 0, 0, 0, 0), ZARN_EINVAL);
  --h.h.count;  // the owner lets go; the ring's reference is the last
  s->host.timers.tick_count += 49;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(h.released_count, 0);
  s->host.timers.tick_count += 1;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(h.h.count, 0);
  EXPECT_EQ(h.released_count, 1);

  // A count of 0 or below means the object is already on its way out, so no new reference may be
  // taken and nothing enters the ring.
  Holder spent;
  spent.h.count = 0;
  EXPECT_EQ(sound_queue_push_object(s, &spent, &spent.h, 0, 0, 0, 0), ZARN_EBUSY);
  spent.h.count = -1;
  EXPECT_EQ(sound_queue_push_object(s, &spent, &spent.h, 0, 0, 0, 0), ZARN_EBUSY);
  EXPECT_EQ(sound_queue_count(s), 0u);
}

TEST_F(QueueTest, CorruptRingAnswers129AndLatches) {
  Holder h;
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  SoundCommandRing* r = &s->command_ring;
  // Head is the position just before the oldest record, so the first record sits at head + 1,
  // wrapped at the capacity.
  r->items[(r->head + 1) % r->capacity].object = &h;  // an object where the voice belongs
  EXPECT_EQ(found(SOUND_RING_KIND_STRIKE, 0), 0) << "another kind does not meet the record";
  int32_t out = -1;
  EXPECT_EQ(sound_queue_find(s, SOUND_RING_KIND_GRUNT, 0, &out), ZARN_ENOTSUP);
  EXPECT_EQ(sound_queue_expire(s), ZARN_ENOTSUP);
  EXPECT_EQ(sound_queue_push_object(s, &h, &h.h, 0, 0, 0, 0), ZARN_ENOTSUP);
  EXPECT_EQ(h.h.count, 1) << "the pushed reference is dropped";
  // Put back before the local holder goes out of scope, so teardown does not meet a record that
  // points at a dead object.
  r->items[(r->head + 1) % r->capacity].object = nullptr;
}

TEST_F(QueueTest, MissingRingOrArguments) {
  int32_t out = 0;
  SoundQueueCompletion c = {};
  EXPECT_EQ(sound_queue_find(nullptr, 0, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(sound_queue_find(s, 0, 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(sound_queue_expire(nullptr), ZARN_EINVAL);
  EXPECT_EQ(sound_queue_finish_pending(s, nullptr), ZARN_EINVAL);
  EXPECT_EQ(sound_queue_finish_pending(nullptr, &c), ZARN_EINVAL);
  EXPECT_EQ(sound_queue_set_deadline(nullptr, 0, 0, 0), ZARN_EINVAL);
}

TEST_F(QueueTest, ObjectsWithoutHolderTakeAWorldObjectReference) {
  WorldObject* o = world_object_create();
  ASSERT_NE(o, nullptr);
  o->refs = 1;
  // With a null holder the ring counts through the object's own refs field, which goes from 1 to
  // 2.
  ASSERT_EQ(sound_queue_push_object(s, o, nullptr, 0, now() + 50, 0, 4), 0);
  EXPECT_EQ(o->refs, 2u);
  o->retired = 1;
  // A retired object that still has its keep_alive set refuses a new reference. The push then
  // fails without changing refs, and the record for key 4 stays as it was.
  o->keep_alive = o;
  EXPECT_EQ(sound_queue_push_object(s, o, nullptr, 0, now() + 50, 0, 5), ZARN_EBUSY) << "the retain is refused";
  EXPECT_EQ(o->refs, 2u);
  o->keep_alive = nullptr;
  s->host.timers.tick_count += 50;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(o->refs, 1u) << "the pass drops the ring's reference once";
  world_object_release(o);  // the last one frees the retired object
}

TEST_F(QueueTest, CancelDropsOnlyItsOwnRecordsInOrder) {
  Holder h;
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_MARKER, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_push_object(s, &h, &h.h, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_MARKER, 0, SOUND_RING_NO_DEADLINE, 0, 1), 0);
  // A second marker with key 0. One cancel has to remove both, so four records become two.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_MARKER, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_cancel(s, SOUND_RING_KIND_MARKER, 0), 0);
  EXPECT_EQ(sound_queue_count(s), 2u);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 0), 0);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 1), 1);
  EXPECT_EQ(h.h.count, 2) << "the object record is not the marker";
  EXPECT_EQ(sound_queue_cancel(nullptr, 0, 0), ZARN_EINVAL);
  // Given back while the holder still lives (the rig's teardown comes after it).
  sound_queue_release(s);
  EXPECT_EQ(h.h.count, 1);
}

// The course reset's flush forgets the riders' records (grunts, strikes, physics sounds,
// bumps) and keeps the others in order; a pending eviction is completed first.
TEST_F(QueueTest, TheRiderFlushDropsOnlyTheRidersRecordsAndCompletesAPendingEviction) {
  Holder h;
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_MARKER, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, SOUND_RING_NO_DEADLINE, 0, 1), 0);
  ASSERT_EQ(sound_queue_push_object(s, &h, &h.h, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_STRIKE, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_LEADER, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_BUMP, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_PHYSICS, 0, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  // Grunt, strike, bump and physics make four. The marker, the object record and the leader are
  // the three that the flush leaves.
  EXPECT_EQ(sound_queue_rider_count(s), 4u);
  ASSERT_EQ(sound_queue_flush_riders(s), 0);
  EXPECT_EQ(sound_queue_count(s), 3u);
  EXPECT_EQ(sound_queue_rider_count(s), 0u);
  EXPECT_EQ(found(SOUND_RING_KIND_MARKER, 0), 1);
  EXPECT_EQ(found(SOUND_RING_KIND_LEADER, 0), 1);
  // The grunt was pushed under key 1 and the other three under key 0, so each kind is searched
  // with the key it really had.
  for (int32_t kind : {SOUND_RING_KIND_GRUNT, SOUND_RING_KIND_STRIKE, SOUND_RING_KIND_BUMP, SOUND_RING_KIND_PHYSICS})
    EXPECT_EQ(found(kind, kind == SOUND_RING_KIND_GRUNT ? 1 : 0), 0) << kind;
  EXPECT_EQ(h.h.count, 2) << "the object record stays with its reference";
  ASSERT_EQ(sound_queue_cancel(s, SOUND_RING_KIND_MARKER, 0), 0);
  sound_queue_release(s);
  EXPECT_EQ(h.h.count, 1);
  EXPECT_EQ(sound_queue_flush_riders(s), ZARN_EINVAL) << "no ring";
  EXPECT_EQ(sound_queue_flush_riders(nullptr), ZARN_EINVAL);
}

TEST_F(QueueTest, TheRiderFlushWaitsForAPendingEvictionAndThenFlushes) {
  SoundSlot* oldest = plant(100);
  ASSERT_NE(oldest, nullptr);
  // The oldest record is of a kind the flush would keep. Its absence at the end therefore proves
  // that the eviction was completed, not that the flush took it.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_LEADER, 100, SOUND_RING_NO_DEADLINE, 0, 0), 0);
  for (int32_t i = 1; i < 39; ++i)
    ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, SOUND_RING_NO_DEADLINE, 0, i), 0);
  oldest->fading = 1;  // the eviction's stop cannot finish
  EXPECT_EQ(sound_queue_push(s, SOUND_RING_KIND_BUMP, 0, SOUND_RING_NO_DEADLINE, 0, 0), ZARN_EBUSY);
  ASSERT_EQ(sound_queue_pending(s), 1);
  EXPECT_EQ(sound_queue_flush_riders(s), ZARN_EBUSY);
  EXPECT_EQ(sound_queue_pending(s), 1) << "nothing flushed while the eviction waits";
  oldest->fading = 0;
  // The flush may hand back the eviction's error even though it went on to do its work, so the
  // test judges by the pending state and the count.
  const int rc = sound_queue_flush_riders(s);
  EXPECT_TRUE(rc == 0 || rc == ZARN_EBUSY) << "the eviction's own error: " << rc;
  EXPECT_EQ(sound_queue_pending(s), 0);
  EXPECT_EQ(sound_queue_count(s), 0u) << "the pushed bump was appended, then flushed with the grunts";
  EXPECT_EQ(sound_queue_flush_riders(s), 0);
}
