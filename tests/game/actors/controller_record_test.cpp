/*
 * Checks that a controller written to a byte stream can be rebuilt from it exactly, and that
 * damaged records or broken controllers are refused without side effects. The tests attach a
 * controller to an actor, save it, release it, restore it into the same slot under the code for
 * its type, and compare a second save with the first byte for byte. Refusals are checked through
 * the returned error and through the spline references and pool cars left behind. The last test
 * covers the handle lookup that turns an object pointer into the table and slot number a record
 * can hold.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/controller.h"
#include "game/actors/controller_internal.h"
#include "game/actors/rigid_body.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/support/controller_doubles.h"

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kAlongX[3] = {100, 0, 0};

// Two actors and one straight spline of six nodes, 100 apart, stand ready for each test. The owner
// is added first and so has handle 0 << 8; other has 1 << 8, which the bad identity cases rely on.
struct Records : ::testing::Test {
  ControllerRig rig;
  OwnerActor* owner = nullptr;
  OwnerActor* other = nullptr;
  uint32_t spline = 0;
  ControllerKinds kinds;
  void SetUp() override {
    controller_kinds_install(&kinds);
    owner = rig.add(6);
    other = rig.add(6);
    spline = rig.add_spline(6, kOrigin, kAlongX);
  }
  // Controllers are released while their kinds are still installed, so the order of the two calls
  // matters.
  void TearDown() override {
    rig.release_all();
    controller_kinds_uninstall(&kinds);
  }
  WorldObject* object(OwnerActor* o) { return actor_object(&o->actor); }
  // Returns the slot itself by reference, so release and restore change the actor's own pointer.
  // The attachments must exist before this is called.
  ActorController*& slot() { return owner->owner.attachments->controller; }
  std::vector<uint8_t> save(const ActorController* c) {
    MemoryStream s;
    EXPECT_EQ(controller_save(c, &rig.context, &s), 0);
    return s.bytes;
  }
  // Saves, releases, restores from the bytes and saves again.
  void round_trip(uint32_t expected_size) {
    // A copy of the pointer that is good only until the release below; later lines go through
    // slot() again.
    ActorController* c = slot();
    ASSERT_NE(c, nullptr);
    // Taken before the release, because the type is gone with the controller and restore needs the
    // code to choose what to build.
    uint32_t code = controller_replay_code(c->type);
    std::vector<uint8_t> first = save(c);
    EXPECT_EQ(first.size(), expected_size);
    ASSERT_EQ(controller_release(&slot(), nullptr, nullptr), 0);
    MemoryStream in;
    in.bytes = first;
    ASSERT_EQ(controller_restore(&slot(), &rig.context, &owner->actor, code, &in), 0);
    // Restore must consume the whole record, or whatever follows it in a longer stream would be
    // read from the wrong place.
    EXPECT_EQ(in.read_at, first.size());
    EXPECT_EQ(save(slot()), first);
  }
};

TEST_F(Records, TheControllerCodesOfTheAttachmentHeader) {
  // Indexed by controller type: type 0 is written as 3, type 3 as 1. The codes run from 1 to 7,
  // which leaves 0 as the answer for a type that does not exist.
  const uint32_t codes[7] = {3, 4, 2, 1, 6, 7, 5};
  for (uint32_t t = 0; t < 7; ++t) EXPECT_EQ(controller_replay_code(t), codes[t]);
  EXPECT_EQ(controller_replay_code(7), 0u);
}

TEST_F(Records, FixedAndFollowRoundTrip) {
  float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  // controller_create_fixed is handed the slot directly instead of going through an attach, so the
  // attachments that hold the slot are made here by hand.
  owner->owner.attachments = (ActorAttachments*)calloc(1, sizeof(ActorAttachments));
  ASSERT_EQ(controller_create_fixed(&slot(), &owner->actor, t), 0);
  round_trip(64);
  EXPECT_EQ(slot()->type, (uint32_t)CONTROLLER_FIXED);
  const float offset[4] = {1, 2, 3, 1};
  // The fixed controller is still in the slot; this attach replaces it.
  ASSERT_EQ(controller_attach_follow(&rig.context, object(owner), WORLD_HANDLE_SELF, rig.handle_of(object(other)),
                                     -1, offset),
            0);
  round_trip(72);
  EXPECT_EQ(slot()->type, (uint32_t)CONTROLLER_FOLLOW);
  // The same pointer comes back although the record holds only bytes, so the followed object was
  // found again in the tables.
  EXPECT_EQ(slot()->followed, object(other));
}

TEST_F(Records, MoverRoundTripsWithItsCursorNode) {
  // The start at 333 on nodes 100 apart lies in node 3, the index expected after the restore.
  SplineMoverSpec spec = {WORLD_HANDLE_SELF, spline, 2, 3, 36.0f, 15.0f, 333.0f, 0.0f, 1, 1.5f, 2.0f};
  ASSERT_EQ(controller_attach_spline(&rig.context, object(owner), &spec), 0);
  const float* t = nullptr;
  ASSERT_EQ(controller_transform_get(slot(), &t), 0);
  // Set by hand so that the saved state differs from that of a fresh attach.
  slot()->dirty = 1;
  slot()->end_reached = 1;
  // The last eight of these 88 bytes are the spline handle at 80 and the node index at 84, the
  // offsets edited in the bad record cases.
  round_trip(88);
  EXPECT_EQ(slot()->cursor.index, 3);
  EXPECT_EQ(slot()->end_mode, 2u);
}

TEST_F(Records, ChaseAndAvalancheRoundTrip) {
  ChaseSpec chase = {WORLD_HANDLE_SELF, 2.5f, 10.0f};
  ASSERT_EQ(controller_attach_chase(&rig.context, object(owner), &chase), 0);
  // Values a fresh chaser would not have, so a restore that merely built a new one would fail the
  // comparison.
  slot()->chased = 1;
  slot()->chase_time = 0.75f;
  slot()->reached = 1;
  round_trip(148);
  EXPECT_EQ(slot()->chased, 1);
  // Replaces the chaser in the same slot, so the next round trip is of the new kind with its
  // shorter record.
  ASSERT_EQ(controller_attach_avalanche(&rig.context, object(owner), WORLD_HANDLE_SELF), 0);
  round_trip(52);
  EXPECT_EQ(slot()->controlled, object(owner));
}

TEST_F(Records, TrainRoundTripsWithItsCarsInTheirSlots) {
  SplineTrainSpec spec = {WORLD_HANDLE_SELF, spline, 3, 36.0f, 10.0f, 25.0f, {1, 2, 3, 4}, 1, 3};
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(owner), &spec), 0);
  // A header of 64 bytes, then one 4-byte handle for each of the three cars.
  round_trip(64 + 12);
  ActorController* c = slot();
  // Slot number above the low byte, table tag in it: 0x3F80 is slot 63 and 0x3D80 slot 61, both
  // under tag 0x80. The cars must return to these slots, since other records may name them by
  // handle.
  EXPECT_EQ(((ObjectInstance*)c->objects[0])->handle, 0x3F80u);
  EXPECT_EQ(((ObjectInstance*)c->objects[2])->handle, 0x3D80u);
  EXPECT_EQ(c->objects[1]->lit.state & 0x160u, 0x20u);
  EXPECT_EQ(c->objects[0]->lit.state & 0x160u, object(owner)->lit.state & 0x160u);  // car 0 keeps its flags
  EXPECT_EQ(c->objects[1]->registered, 1u);
}

TEST_F(Records, RigidBodyRoundTrips) {
  RigidBodySpec spec = {WORLD_HANDLE_SELF, 20.0f, 3.0f};
  RigidContactRecord contact = {object(owner), &rig.doubles.block, 0};
  RigidHitRecord hit = {{100, 0, 0, 0}, {0, 0.5f, 0, 0}, 1.0f};
  ASSERT_EQ(controller_attach_rigid_body(&rig.context, object(owner), &spec, &contact, &hit), 0);
  int moved = 0;
  // Five steps move the body away from its starting state before it is saved.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(controller_step_at_rate(slot(), &rig.rate60, &moved), 0);
  round_trip(RIGID_RECORD_SIZE);
  // Attach, release and restore together must leave the count at one, so the hold is neither lost
  // nor doubled.
  EXPECT_EQ(rig.doubles.retains, 1);
}

TEST_F(Records, BadRecordsAreRefusedAndCreateNothing) {
  // Two cars give a record of 72 bytes, with the handle of car 0 at 64 and that of car 1 at 68.
  SplineTrainSpec spec = {WORLD_HANDLE_SELF, spline, 0, 36.0f, 0.0f, 0.0f, {0, 0, 0, 0}, 1, 2};
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(owner), &spec), 0);
  std::vector<uint8_t> train = save(slot());
  // Each release empties the slot for the next attach, and the last one leaves the spline and the
  // pool as the checks in the loop expect them.
  ASSERT_EQ(controller_release(&slot(), nullptr, nullptr), 0);
  SplineMoverSpec m = {WORLD_HANDLE_SELF, spline, 0, 0, 36.0f, 0.0f, 0.0f, 0.0f, 1, 0.0f, 0.0f};
  ASSERT_EQ(controller_attach_spline(&rig.context, object(owner), &m), 0);
  std::vector<uint8_t> mover = save(slot());
  ASSERT_EQ(controller_release(&slot(), nullptr, nullptr), 0);
  ChaseSpec chase = {WORLD_HANDLE_SELF, 0.0f, 1.0f};
  ASSERT_EQ(controller_attach_chase(&rig.context, object(owner), &chase), 0);
  std::vector<uint8_t> chaser = save(slot());
  ASSERT_EQ(controller_release(&slot(), nullptr, nullptr), 0);

  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint8_t> bytes;
    int error;
  };
  // Takes the record by value, so each case damages its own copy and the good bytes stay intact.
  auto edit = [](std::vector<uint8_t> b, uint32_t at, uint32_t v) {
    store_le32(b.data() + at, v);
    return b;
  };
  // One byte is cut from the last car handle, leaving the header whole.
  std::vector<uint8_t> short_train(train.begin(), train.end() - 1);
  // Forty bytes end inside the 64-byte header, before the identity at 60.
  std::vector<uint8_t> header_only(train.begin(), train.begin() + 40);
  std::vector<uint8_t> short_stranger = edit(short_train, 60, 1 << 8);  // the length is checked first
  Case cases[] = {
      {"unknown code", 8, mover, ZARN_ENOTSUP},
      {"short record", 1, std::vector<uint8_t>(mover.begin(), mover.end() - 1), ZARN_ENODATA},
      {"node out of range", 1, edit(mover, 84, 6), ZARN_ERANGE},
      {"negative node", 1, edit(mover, 84, UINT32_MAX), ZARN_ERANGE},
      {"missing spline", 1, edit(mover, 80, 9 << 8), ZARN_ENODATA},
      {"wrong identity", 6, edit(chaser, 0, 1 << 8), ZARN_ENOTSUP},
      {"no cars", 2, edit(train, 0, 0), ZARN_ERANGE},
      {"more cars than the pool", 2, edit(train, 0, 65), ZARN_ENOSPC},
      {"car list cut short", 2, short_train, ZARN_ENODATA},
      {"header cut short", 2, header_only, ZARN_ENODATA},
      {"train identity", 2, edit(train, 60, 1 << 8), ZARN_ENOTSUP},
      {"car list short before identity", 2, short_stranger, ZARN_ENODATA},
      {"car outside the pool", 2, edit(train, 68, 0x4080), ZARN_EINVAL},
      {"car of another table", 2, edit(train, 68, 0x0101), ZARN_EINVAL},
  };
  // In the table, 0x4080 names slot 64, one past the last of the 64 pool slots, and 0x0101 names
  // slot 1 of table 1, which is not the pool.
  for (const Case& k : cases) {
    MemoryStream in;
    in.bytes = k.bytes;
    ActorController* c = nullptr;
    EXPECT_EQ(controller_restore(&c, &rig.context, &owner->actor, k.code, &in), k.error) << k.what;
    EXPECT_EQ(c, nullptr) << k.what;
    // A train may fail after it has taken cars or the spline. No car may stay out, and the spline
    // must be back at the one reference it has with no controller attached.
    EXPECT_EQ(object_instance_count(&rig.pool, object(owner)), 0u) << k.what;
    EXPECT_EQ(rig.splines[0]->spline.refs, 1u) << k.what;
  }
}

TEST_F(Records, WritersRefuseBrokenControllers) {
  SplineTrainSpec spec = {WORLD_HANDLE_SELF, spline, 0, 36.0f, 0.0f, 0.0f, {0, 0, 0, 0}, 1, 2};
  ASSERT_EQ(controller_attach_spline_train(&rig.context, object(owner), &spec), 0);
  MemoryStream s;
  // Each broken part is put back before the next is broken, so every expected error has a single
  // cause.
  slot()->owner_basic = nullptr;
  EXPECT_EQ(controller_save(slot(), &rig.context, &s), ZARN_EINVAL);
  slot()->owner_basic = &owner->owner;
  // With its table entry empty the spline has no handle to write, although the controller still
  // points at it.
  rig.table_splines[0] = nullptr;
  EXPECT_EQ(controller_save(slot(), &rig.context, &s), ZARN_ENODATA);
  rig.table_splines[0] = &rig.splines[0]->spline;
  s.write_error = ZARN_EOVERFLOW;
  EXPECT_EQ(controller_save(slot(), &rig.context, &s), ZARN_EOVERFLOW);
  // The same stream served all three attempts, so the first two were refused before anything was
  // written.
  EXPECT_TRUE(s.bytes.empty());
}

// Writers ask for an object's handle at every record, so the slot found last is tried
// first: it must never outlive the object's place in the tables.
TEST(ObjectIdentity, FollowsTheObjectWhereverTheTablesPutItAndNamesNoneOnceItIsGone) {
  ControllerRig rig;
  WorldObject* a = actor_object(&rig.add()->actor);
  WorldObject* b = actor_object(&rig.add()->actor);
  WorldObject* c = actor_object(&rig.add()->actor);
  uint32_t h = 0;
  ASSERT_TRUE(world_object_identity(&rig.context, a, &h));
  EXPECT_EQ(h, 0u << 8);
  ASSERT_TRUE(world_object_identity(&rig.context, c, &h));
  EXPECT_EQ(h, 2u << 8);
  // Looked up twice so far: a hint of its own is kept in each object.
  EXPECT_EQ(c->identity_hint, 2u << 8);  // the next lookup starts there
  // a and c trade slots.
  rig.table_objects[0] = c;
  rig.table_objects[2] = a;
  // Both hints are now stale: a remembers slot 0, which holds c, and c remembers slot 2, which
  // holds a. A hint counts only if the entry it names is still this object.
  ASSERT_TRUE(world_object_identity(&rig.context, a, &h));
  EXPECT_EQ(h, 2u << 8);
  ASSERT_TRUE(world_object_identity(&rig.context, c, &h));
  EXPECT_EQ(h, 0u << 8);
  // a moves to slot 1 of the special table; its old slot is past the end of table 0.
  std::vector<WorldObject*> special = {b, a};
  WorldObjectTable t = {};
  t.objects = special.data();
  t.object_count = 2;
  rig.context.special = &t;
  // Shortens the table without clearing the entry, so slot 2 still points at a but no longer
  // counts.
  rig.table.object_count = 2;
  ASSERT_TRUE(world_object_identity(&rig.context, a, &h));
  EXPECT_EQ(h, WORLD_TABLE_SPECIAL | 1u << 8);
  // The tables the search skips are skipped by the slot found last too.
  rig.context.special = nullptr;
  EXPECT_FALSE(world_object_identity(&rig.context, a, &h));
  // Zero is also the handle of slot 0 in table 0, so only the return value tells a miss from a
  // hit.
  EXPECT_EQ(h, 0u);
  ASSERT_TRUE(world_object_identity(&rig.context, b, &h));
  EXPECT_EQ(h, 1u << 8);
  rig.context.table_count = 0;
  // The hint of b names a slot that was right a moment ago, but table 0 is no longer among the
  // tables.
  EXPECT_FALSE(world_object_identity(&rig.context, b, &h));
  rig.context.table_count = 1;
  rig.table.object_count = 3;
  // A slot in the pool's table number is not the search's, even when it holds the object.
  std::vector<WorldObjectTable> tables(OBJECT_POOL_TAG + 1);
  std::vector<WorldObject*> pooled = {c};
  tables[0] = rig.table;
  tables[OBJECT_POOL_TAG].objects = pooled.data();
  tables[OBJECT_POOL_TAG].object_count = 1;
  rig.context.tables = tables.data();
  rig.context.table_count = OBJECT_POOL_TAG + 1;
  // Forces the hint to slot 0 of the pool table, where c really is; the answer must still be slot
  // 0 of table 0.
  c->identity_hint = OBJECT_POOL_TAG;
  ASSERT_TRUE(world_object_identity(&rig.context, c, &h));
  EXPECT_EQ(h, 0u << 8);
  // The vector dies before the rig does, so the context must not keep pointing into it.
  rig.context.tables = &rig.table;
  rig.context.table_count = 1;
  rig.release_all();
}

}  // namespace
