// The actor inventories over real actors: the records of bucket 1 by class in list order,
// the census that refuses a bucket before anything is written, and bucket 8's handles.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/actors/basic_actor.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/generic_actor.h"
#include "game/actors/sim_world_actors.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/actor_census.h"
#include "replay/actor_grid.h"
#include "replay/actor_inventory.h"
#include "replay/module_snapshot.h"
#include "replay/replay_grid_binding.h"
#include "replay/replay_streams.h"
#include "replay/snapshot_stream.h"
#include "tests/support/script_actor_rig.h"

namespace {

// Starts from copies of the tables in force, lets replay_streams_fill_* overwrite entries in them,
// and installs the copies. The installed addresses are those of the members here, so an instance
// has to stay where it was built until its destructor puts the earlier tables back.
struct RealStreams {
  ControllerNeighbourOps controller;
  const ControllerNeighbourOps* before = nullptr;
  ActorRecordStreamOps records;
  const ActorRecordStreamOps* records_before = nullptr;
  RealStreams() {
    controller = *controller_neighbours();
    replay_streams_fill_controller(&controller);
    before = controller_neighbours_install(&controller);
    records = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&records);
    records_before = actor_record_stream_ops_install(&records);
  }
  ~RealStreams() {
    controller_neighbours_install(before);
    actor_record_stream_ops_install(records_before);
  }
};

struct Stream {
  SnapshotStream s;
  // The default is 1 MiB, enough for the largest bucket written here. A failed allocation is
  // reported with EXPECT because the ASSERT macros return from the function and cannot be used in
  // a constructor.
  explicit Stream(uint32_t size = 1u << 20) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
  // Copies only the used part, so two streams compare by what was written and not by their
  // capacity.
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data, s.data + s.used); }
};

// Members are destroyed in reverse order: streams puts the earlier tables back first, then the rig
// and its registry go.
struct Rig {
  ScriptActorRig rig;
  RealStreams streams;
  ActorRegistry* r() { return &rig.registry; }
};

// The record of one actor alone, by the same class writer.
uint32_t record_size(Actor* a) {
  // A fresh stream for each call makes used the length of this one record, with no bucket header
  // in it.
  Stream s;
  EXPECT_EQ(actor_record_write(a, &s.s), 0) << a->klass;
  return s.s.used;
}

// Merges the registrations into the active lists, as the world step does before a snapshot.
void settle(ActorRegistry* r) {
  // Covers every bucket, because the inventory and the census answer ZARN_EBUSY while a
  // registration is still unmerged. The tests call this again after each later registration or
  // unlink.
  for (uint32_t b = 0; b < ACTOR_BUCKET_COUNT; ++b) EXPECT_EQ(actor_registry_bucket_settle_self(r, b), 0) << b;
}

// Counts a match only at the start of the text or just after a newline, so the same words inside a
// line do not count. Callers end the prefix with a space: "REPLAY_ACTOR_INVENTORY " then does not
// match the "REPLAY_ACTOR_INVENTORY_END " line.
uint32_t lines_of(const std::string& text, const char* start) {
  uint32_t n = 0;
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

TEST(ActorInventory, BucketOneHoldsEveryRecordInListOrderWithTheFixedSizes) {
  Rig w;
  ASSERT_TRUE(w.rig.ok);
  struct Made {
    Actor* a;
    uint32_t fixed;  // 0: a stream record, sized by its writer alone
  };
  // Kept in creation order and later searched by pointer, so the test does not depend on how
  // settling orders the active list.
  std::vector<Made> made;
  Actor* a = nullptr;
  ASSERT_EQ(sequence_counter_create(&a, &w.rig.context, w.rig.object(), 3), 0);
  made.push_back({a, COUNTER_RECORD_SIZE});
  a = nullptr;
  ASSERT_EQ(actor_generic_spawn(&a, &w.rig.context, w.rig.object(), GENERIC_CLASS_MARKER16), 0);
  made.push_back({a, MARKER_RECORD_SIZE});
  a = nullptr;
  ASSERT_EQ(actor_generic_spawn(&a, &w.rig.context, w.rig.object(), GENERIC_CLASS_MARKER19), 0);
  made.push_back({a, MARKER_RECORD_SIZE});
  a = nullptr;
  PushZoneParams push = {1, 2.0f, 0.5f, 30.0f, {1.0f, 0.0f, 0.0f}};
  ASSERT_EQ(push_zone_create(&a, &w.rig.context, w.rig.object(), &push), 0);
  made.push_back({a, PUSH_RECORD_SIZE});
  a = nullptr;
  FadeParams fade = {7, 3, 2.0f, 5.0f};
  ASSERT_EQ(fade_create(&a, &w.rig.context, w.rig.object(), &fade), 0);
  made.push_back({a, 0});
  a = nullptr;
  ASSERT_EQ(basic_actor_create_plain(&a, &w.rig.context, w.rig.object(), 0, 1), 0);
  made.push_back({a, 26});  // head and common part, no attachments
  // Confirms that the six creators above all registered in bucket 1; a class landing elsewhere
  // would make the counts below meaningless.
  ASSERT_EQ(w.rig.live(1), (uint32_t)made.size());
  settle(w.r());

  Stream s;
  // A starting value that cannot be the right answer shows that the call really sets the count.
  uint32_t count = 99;
  ASSERT_EQ(actor_inventory_write(w.r(), 1, &s.s, &count), 0);
  EXPECT_EQ(count, (uint32_t)made.size());
  std::vector<uint8_t> bytes = s.bytes();
  ASSERT_GE(bytes.size(), 8u);
  // The bucket opens with two little-endian words, the record count and a zero, so the first
  // record starts at offset 8.
  EXPECT_EQ(load_le32(bytes.data()), (uint32_t)made.size());
  EXPECT_EQ(load_le32(bytes.data() + 4), 0u);
  // The records follow the active list.
  uint32_t at = 8;
  uint32_t seen = 0;
  // Walks the bytes and the list together. No length is read from the bytes: each actor is written
  // again alone, and that size moves the offset to the next record. A record out of list order
  // then fails on its class at offset 0 or its id at offset 4.
  for (Actor* x = w.r()->buckets[1].active_head; x; x = x->next, ++seen) {
    uint32_t size = record_size(x);
    for (const Made& m : made)
      if (m.a == x && m.fixed) {
        EXPECT_EQ(size, m.fixed) << x->klass;
      }
    // Has to be an ASSERT placed before the loads, since they would otherwise read past the end of
    // the vector when a record is short.
    ASSERT_LE(at + size, bytes.size());
    EXPECT_EQ(load_le16(bytes.data() + at), (uint32_t)x->klass);
    EXPECT_EQ(load_le32(bytes.data() + at + 4), x->id);
    at += size;
  }
  EXPECT_EQ(seen, (uint32_t)made.size());
  // The last record must end exactly at the end of the stream, so nothing trails the records.
  EXPECT_EQ(at, bytes.size());

  // The module snapshot's stage writes the same bytes through the installed lookup.
  const ModuleSnapshotParts* d = module_snapshot_parts_default();
  Stream none;
  // With no registry lookup installed the stage has no bucket to write and answers ZARN_ENOTSUP.
  // This holds only if no earlier test left a lookup behind.
  EXPECT_EQ(d->bucket1(nullptr, nullptr, &none.s), ZARN_ENOTSUP);
  // The registry travels as the lookup's own context pointer and the gameplay argument is ignored,
  // which is why the stages can be called with null pointers below.
  SimRegistryLookup lookup = {[](void* c, GameplayContext*) { return (ActorRegistry*)c; }, w.r()};
  actor_inventory_registry_lookup_install(&lookup);
  Stream staged;
  EXPECT_EQ(d->bucket1(nullptr, nullptr, &staged.s), 0);
  EXPECT_EQ(staged.bytes(), bytes);
  Stream markers;
  EXPECT_EQ(d->bucket8(nullptr, nullptr, &markers.s), 0);
  // No marker was made for bucket 8, so just the 8-byte header is written: an empty bucket is a
  // success and still has its header.
  EXPECT_EQ(markers.s.used, 8u);
  // The lookup is a local and points at this rig's registry, so it must be taken out before either
  // goes out of scope.
  actor_inventory_registry_lookup_install(nullptr);
}

TEST(ActorInventory, TheCensusRefusesTheBucketBeforeWriting) {
  Rig w;
  // A class-6 actor cannot stand in bucket 1, nor any actor in bucket 3.
  ASSERT_NE(w.rig.source(w.rig.object(), 6, 6), nullptr);
  settle(w.r());
  Stream s;
  uint32_t count = 5;
  testing::internal::CaptureStderr();
  // The refusal comes from the class, not from the stream or the arguments: the list is settled,
  // the stream is empty, and the one actor is of kind 6 and class 6.
  EXPECT_EQ(actor_inventory_write(w.r(), 1, &s.s, &count), ZARN_ENOTSUP);
  std::string err = testing::internal::GetCapturedStderr();
  // The count goes from 5 to 0, so a caller never sees a stale number after a refusal.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(s.s.used, 0u);
  EXPECT_NE(err.find("REPLAY_ACTOR_INVENTORY bucket=1 index=0 class=6 kind=6"), std::string::npos) << err;
  EXPECT_NE(err.find("REPLAY_ACTOR_INVENTORY_END bucket=1 total=1 printed=1 error=129"), std::string::npos) << err;

  TestActor* t = nullptr;
  // The rig holds the test actor through a unique_ptr, so its address stays the same when the
  // vector grows. The registry's lists link to that address.
  w.rig.sources.push_back(std::make_unique<TestActor>());
  t = w.rig.sources.back().get();
  test_actor_init(t, 3, w.rig.object());
  ASSERT_EQ(actor_register(w.r(), &t->actor, 3, 1), 0);
  settle(w.r());
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_inventory_write(w.r(), 3, &s.s, &count), ZARN_ENOTSUP);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.s.used, 0u);
  // Arguments.
  EXPECT_EQ(actor_inventory_write(w.r(), 9, &s.s, &count), ZARN_EINVAL);
  EXPECT_EQ(actor_inventory_write(nullptr, 1, &s.s, &count), ZARN_EINVAL);
  EXPECT_EQ(actor_inventory_write(w.r(), 1, nullptr, &count), ZARN_EINVAL);
  EXPECT_EQ(actor_inventory_write(w.r(), 1, &s.s, nullptr), ZARN_EINVAL);
}

TEST(ActorInventory, SixHundredFailingActorsPrintThirtyTwoLinesAndTheTotals) {
  Rig w;
  // 599 actors that could be written and one that cannot make 600, enough to show that a single
  // refusal stops the whole bucket and that the printout has a limit.
  for (int i = 0; i < 599; ++i) {
    Actor* a = nullptr;
    ASSERT_EQ(actor_generic_spawn(&a, &w.rig.context, w.rig.object(), GENERIC_CLASS_MARKER16), 0);
  }
  ASSERT_NE(w.rig.source(w.rig.object(), 5, 1), nullptr);  // class 1 is not of kind 5
  settle(w.r());
  Stream s;
  uint32_t count = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_inventory_write(w.r(), 1, &s.s, &count), ZARN_ENOTSUP);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.s.used, 0u);
  EXPECT_EQ(lines_of(err, "REPLAY_ACTOR_INVENTORY "), 32u);
  EXPECT_EQ(lines_of(err, "REPLAY_ACTOR_INVENTORY_END "), 1u);
  // The closing line has the full total of 600 beside the 32 printed, so the cut in the listing
  // can be seen from the log.
  EXPECT_NE(err.find("REPLAY_ACTOR_INVENTORY_END bucket=1 total=600 printed=32 error=129\n"), std::string::npos);
  // The bucket is listed in order, each line with its own actor's result.
  EXPECT_NE(err.find("index=0 class="), std::string::npos);
  EXPECT_NE(err.find("index=31 class="), std::string::npos);
  EXPECT_EQ(err.find("index=32 class="), std::string::npos);
  EXPECT_NE(err.find("class=16 kind=7 id="), std::string::npos);
  // A printed actor that could be written shows error=0 in its line; the failure of the bucket is
  // not copied onto it.
  EXPECT_NE(err.find("error=0\n"), std::string::npos);
}

TEST(ActorInventory, ReplayModeSavesOnlyIntoTheGridsStream) {
  Rig w;
  Actor* a = nullptr;
  ASSERT_EQ(sequence_counter_create(&a, &w.rig.context, w.rig.object(), 3), 0);
  Stream s;
  uint32_t count = 0;
  // A registration not yet merged is a bucket in the middle of a change.
  EXPECT_EQ(actor_inventory_write(w.r(), 1, &s.s, &count), ZARN_EBUSY);
  settle(w.r());
  // A stepping rate of 90 puts the registry in replay mode. With no grid bound yet, both writers
  // refuse even a settled bucket.
  w.r()->stepping_rate = 90;
  EXPECT_EQ(actor_inventory_write(w.r(), 1, &s.s, &count), ZARN_EBUSY);
  EXPECT_EQ(actor_inventory_write_bucket8(w.r(), &s.s, &count), ZARN_EBUSY);
  int world = 0;
  // Binding ties this one stream to the registry. The stream other is refused next, although it is
  // just as empty, and then s is accepted.
  ASSERT_EQ(replay_grid_bind(w.r(), &s.s, &world, 1), 0);
  Stream other;
  EXPECT_EQ(actor_inventory_write(w.r(), 1, &other.s, &count), ZARN_EBUSY);
  EXPECT_EQ(actor_inventory_write(w.r(), 1, &s.s, &count), 0);
  EXPECT_EQ(count, 1u);
  // Takes back the binding and the rate before the stream and the rig are destroyed.
  replay_grid_unbind(w.r(), &s.s);
  w.r()->stepping_rate = 0;
  // One header and one record: the three refused calls on this stream left no bytes in it.
  EXPECT_EQ(s.s.used, 8u + COUNTER_RECORD_SIZE);
}

TEST(ActorInventory, BucketEightListsTheMarkersHandles) {
  Rig w;
  WorldObject* o[2] = {w.rig.object(), w.rig.object()};
  for (WorldObject* x : o) {
    Actor* a = nullptr;
    ASSERT_EQ(actor_generic_spawn(&a, &w.rig.context, x, GENERIC_CLASS_MARKER), 0);
    // This class goes to bucket 8 when spawned, while GENERIC_CLASS_MARKER16 and
    // GENERIC_CLASS_MARKER19 go to bucket 1.
    ASSERT_EQ(a->bucket, 8u);
  }
  settle(w.r());
  Stream s;
  uint32_t count = 0;
  ASSERT_EQ(actor_inventory_write_bucket8(w.r(), &s.s, &count), 0);
  EXPECT_EQ(count, 2u);
  std::vector<uint8_t> b = s.bytes();
  // Bucket 8 stores one 32-bit handle per actor and no record: 8 header bytes and 2 * 4 bytes of
  // handles make 16.
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(load_le32(b.data()), 2u);
  EXPECT_EQ(load_le32(b.data() + 4), 0u);
  const Actor* first = w.r()->buckets[8].active_head;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(load_le32(b.data() + 8), w.rig.handle_of(first->object));
  EXPECT_EQ(load_le32(b.data() + 12), w.rig.handle_of(first->next->object));
  // Two different objects are needed for the order check; with a shared one the handles would
  // match in either order.
  EXPECT_NE(first->object, first->next->object);

  // Another class in bucket 8 is refused with its line, before anything is written.
  w.rig.sources.push_back(std::make_unique<TestActor>());
  TestActor* t = w.rig.sources.back().get();
  test_actor_init(t, 3, w.rig.object());
  ASSERT_EQ(actor_register(w.r(), &t->actor, 8, 5), 0);
  settle(w.r());
  Stream again;
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_inventory_write_bucket8(w.r(), &again.s, &count), ZARN_ENOTSUP);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(again.s.used, 0u);
  EXPECT_NE(err.find("REPLAY_ACTOR_FAILURE phase=bucket8 class=5 kind=3"), std::string::npos) << err;
  EXPECT_NE(err.find("error=129\n"), std::string::npos);
  // The refused actor has to leave the bucket and the lists be settled again, or it would also
  // cause the next refusal and hide the case under test.
  actor_unlink(&t->actor);
  settle(w.r());
  // So is a kind-7 actor of another class.
  Actor* other = nullptr;
  GenericActor* made = nullptr;
  // A spawn would put this class in bucket 1. The restore call takes the bucket and the id as
  // arguments, so it can stand the actor in bucket 8.
  ASSERT_EQ(generic_restore_create(&other, &made, &w.rig.context, w.rig.object(), GENERIC_CLASS_MARKER16, 8,
                                   w.r()->next_id, 0),
            0);
  settle(w.r());
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_inventory_write_bucket8(w.r(), &again.s, &count), ZARN_ENOTSUP);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("phase=bucket8 class=16 kind=7"), std::string::npos) << err;
  EXPECT_EQ(again.s.used, 0u);
}

TEST(ActorCensus, CountsWholeBucketsAndRefusesWhatAReplayCannotSave) {
  Rig w;
  int world = 0;
  uint32_t total = 9;
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), 0);
  // An empty registry is consistent and is no error; total is written as 0 over the 9.
  EXPECT_EQ(total, 0u);
  Actor* a = nullptr;
  ASSERT_EQ(sequence_counter_create(&a, &w.rig.context, w.rig.object(), 3), 0);
  // Two markers, so that the head and the tail of bucket 8 are different actors for the broken
  // tail below.
  for (int i = 0; i < 2; ++i) {
    Actor* m = nullptr;
    ASSERT_EQ(actor_generic_spawn(&m, &w.rig.context, w.rig.object(), GENERIC_CLASS_MARKER), 0);
  }
  // Unmerged registrations are a registry in the middle of a change.
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_EBUSY);
  settle(w.r());
  ASSERT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), 0);
  // The total runs across buckets: one counter in bucket 1 and two markers in bucket 8.
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(actor_registry_census(w.r(), nullptr, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_EINVAL);

  // Counters that disagree with the lists, and a tail that is not the last actor.
  ++w.r()->class_counts[GENERIC_CLASS_COUNTER];
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_NOT_NOW);
  // Each damage is undone before the next, so one refusal cannot stand in for another.
  --w.r()->class_counts[GENERIC_CLASS_COUNTER];
  Actor* tail = w.r()->buckets[8].active_tail;
  w.r()->buckets[8].active_tail = w.r()->buckets[8].active_head;
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_NOT_NOW);
  w.r()->buckets[8].active_tail = tail;

  // Build mode wants the registry stepping this world at rate 90 at the capture's step.
  CaptureIdentity id = {1, 2, 7, 4, 5, 6};
  EXPECT_EQ(actor_registry_census(w.r(), &world, &id, ACTOR_CENSUS_BUILD, &total), ZARN_NOT_NOW);
  void* world_before = w.r()->step_world;
  uint64_t step_before = w.r()->step_counter;
  w.r()->step_world = &world;
  w.r()->stepping_rate = 90;
  w.r()->step_counter = 7;
  EXPECT_EQ(actor_registry_census(w.r(), &world, &id, ACTOR_CENSUS_BUILD, &total), 0);
  EXPECT_EQ(total, 3u);
  id.step = 8;
  EXPECT_EQ(actor_registry_census(w.r(), &world, &id, ACTOR_CENSUS_BUILD, &total), ZARN_NOT_NOW);
  // Build mode needs an identity to compare with, so a null one is a bad argument; verify mode is
  // called without one throughout.
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_BUILD, &total), ZARN_EINVAL);
  // The comparison outside the stepping refuses a registry in replay mode or a bound grid.
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_EBUSY);
  w.r()->stepping_rate = 0;
  w.r()->step_world = world_before;
  w.r()->step_counter = step_before;
  Stream s;
  // The rate is back at 0 here, so the bound grid alone causes this refusal.
  ASSERT_EQ(replay_grid_bind(w.r(), &s.s, &world, 1), 0);
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_EBUSY);
  replay_grid_unbind(w.r(), &s.s);
  // An error already stored in the registry comes back unchanged as the census result.
  w.r()->sticky_error = ZARN_EIO;
  EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_EIO);
  w.r()->sticky_error = 0;
}

TEST(ActorCensus, AnActorOutsideBucketsOneAndEightFailsWith129) {
  // The first and last cases stand in buckets that cannot be saved at all. The middle two stand in
  // buckets 1 and 8 but with a class and kind those do not take.
  struct Case {
    uint32_t bucket, kind, klass;
  } cases[] = {{3, 3, 1}, {1, 6, 6}, {8, 3, 5}, {0, 3, 16}};
  for (const Case& c : cases) {
    // A new rig for each case, since a refused actor left in the registry would make the following
    // cases fail for its reason.
    Rig w;
    w.rig.sources.push_back(std::make_unique<TestActor>());
    TestActor* t = w.rig.sources.back().get();
    test_actor_init(t, c.kind, w.rig.object());
    ASSERT_EQ(actor_register(w.r(), &t->actor, c.bucket, c.klass), 0);
    settle(w.r());
    int world = 0;
    uint32_t total = 9;
    EXPECT_EQ(actor_registry_census(w.r(), &world, nullptr, ACTOR_CENSUS_VERIFY, &total), ZARN_ENOTSUP) << c.bucket;
    EXPECT_EQ(total, 0u);
  }
}

}  // namespace
