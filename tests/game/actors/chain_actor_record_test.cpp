/*
 * Checks the byte record of a chain actor: a header, a fixed part up to byte 76 and then 80 or 96
 * bytes a node, depending on the variant. The tests write a record from a chain filled with
 * recognisable values, retire that chain, and read the bytes back from a stream or from memory.
 * The retirement is needed because a record is refused while its object still has an actor.
 * Damaged records and damaged chains then show which failures leave nothing behind and which leave
 * an actor to be cleaned up.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/chain_actor.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/chain_rig.h"

namespace {

// A chain with every recorded field set to something of its own.
Actor* busy_chain(ChainRig& r, uint32_t variant, uint32_t count = 4) {
  Actor* a = r.spawn(variant, count);
  if (!a) return nullptr;
  ChainActor* ch = chain_of(a);
  for (uint64_t i = 0; i < ch->count; ++i) {
    ChainNode* n = &ch->nodes[i];
    for (int k = 0; k < 3; ++k) {
      // Values differ by node and axis, so a swapped field shows in the record. Node 2, axis 1
      // gets 22, hence angle 0.22, spin -0.44 and impulse 66.
      float v = (float)(i * 10 + k + 1);
      n->velocity[k] = v;
      n->angle[k] = v / 100.0f;
      n->spin[k] = -v / 50.0f;
      ch->impulses[i][k] = v * 3.0f;
    }
    n->words[0] = 0xA0000000u + (uint32_t)i;
    n->words[1] = 0x0B000000u + (uint32_t)i;
  }
  // Puts a negative part into the record as well, so that its sign has to survive the round trip.
  ch->nodes[0].part = -1;
  ch->stored[0] = 1.25f;
  ch->stored[1] = -7.5f;
  ch->rail_mask = 0x00F0000Fu;
  a->flags = 0x0A05;
  return a;
}

std::vector<uint8_t> write_record(Actor* a, int* rc = nullptr) {
  MemoryStream s;
  // The bytes are returned even if the write fails, so callers that expect a refusal look at rc.
  int r = chain_replay_write(a, &s);
  if (rc) *rc = r;
  return s.bytes;
}

TEST(ChainRecord, HeaderFollowsTheCommonLayout) {
  ChainRecordHeader h = {21, 0x8001, 0x01020304, 0x00000A00, 0xFFFF0301};
  uint8_t b[ACTOR_RECORD_HEADER_SIZE];
  chain_record_header_encode(&h, b);
  // Low byte first: the flags 0x8001 become 1, 0x80 and the id 0x01020304 becomes 4, 3, 2, 1.
  const uint8_t expected[16] = {21, 0, 1, 0x80, 4, 3, 2, 1, 0, 0x0A, 0, 0, 1, 3, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(b, expected, 16), 0);
  ChainRecordHeader back;
  chain_record_header_decode(b, &back);
  EXPECT_EQ(memcmp(&back, &h, sizeof h), 0);
  // Bits 8 and 9 and the upper half stay the live object's.
  EXPECT_EQ(chain_record_state_restore(0x1234FFFFu, 0xABCD0000u), 0xABCDFCFFu);
  // The first argument is the recorded state, the second the live one. Bits 8 and 9 are clear in
  // the record here, and the live object's 0x0300 wins.
  EXPECT_EQ(chain_record_state_restore(0x00000000u, 0x00000300u), 0x00000300u);
  EXPECT_EQ(chain_record_size(CHAIN_CLASS_ANCHORED, 3), 76u + 240u);
  // The size has to be computed in 64 bits, as 96 times this count does not fit in 32.
  EXPECT_EQ(chain_record_size(CHAIN_CLASS_HANGING, 0xFFFFFFFFu), 76u + 96u * 0xFFFFFFFFull);
  EXPECT_EQ(chain_record_size(22, 3), 0u);
}

TEST(ChainRecord, EveryVariantRoundTrips) {
  for (uint32_t variant : {CHAIN_ANCHORED, CHAIN_HANGING}) {
    SCOPED_TRACE(variant);
    ChainRig r;
    Actor* a = busy_chain(r, variant);
    ASSERT_NE(a, nullptr);
    ChainActor* ch = chain_of(a);
    WorldObject* own = actor_object(a);
    // Sets the low half to 0x0042, which leaves bits 8 and 9 clear; the later step that sets them
    // on the live object depends on this.
    world_object_state_set(own, (own->lit.state & 0xFFFF0000u) | 0x0042u);
    uint32_t id = a->id;
    int rc = 0;
    std::vector<uint8_t> bytes = write_record(a, &rc);
    ASSERT_EQ(rc, ZARN_OK);
    uint32_t node = variant == CHAIN_ANCHORED ? 80 : 96;
    ASSERT_EQ(bytes.size(), 76u + 4 * node);
    EXPECT_EQ(load_le16(bytes.data()), variant == CHAIN_ANCHORED ? 20u : 21u);
    EXPECT_EQ(load_le16(bytes.data() + 2), 0x0A05u);
    EXPECT_EQ(load_le32(bytes.data() + 4), id);
    EXPECT_EQ(load_le32(bytes.data() + 8), r.handle_of(own));
    EXPECT_EQ(load_le32(bytes.data() + 12) & 0xFFFFu, 0x0042u);
    EXPECT_EQ(load_le32(bytes.data() + 16), 4u);
    EXPECT_EQ(load_le32(bytes.data() + 20), 0x00F0000Fu);
    EXPECT_EQ(load_le32(bytes.data() + 32), x87_bits32(ch->bounds[0]));
    EXPECT_EQ(load_le32(bytes.data() + 64), x87_bits32(ch->k));
    const uint8_t* n1 = bytes.data() + 76 + node;
    // The two layouts order a node differently: an anchored node starts with the impulse and has
    // its position at 32, a hanging one starts with the position and has its impulse at 64. The
    // handle opens the tail, at 64 or 80, and the two words begin 8 bytes after it.
    uint32_t position_at = variant == CHAIN_ANCHORED ? 32 : 0;
    uint32_t tail_at = variant == CHAIN_ANCHORED ? 64 : 80;
    EXPECT_EQ(load_le32(n1 + position_at), x87_bits32(ch->nodes[1].position[0]));
    EXPECT_EQ(load_le32(n1 + tail_at), ch->nodes[1].handle);
    EXPECT_EQ(load_le32(n1 + tail_at + 8), 0xA0000001u);
    EXPECT_EQ(load_le32(n1 + (variant == CHAIN_ANCHORED ? 0 : 64)), x87_bits32(ch->impulses[1][0]));

    // Into the world without it: the same bytes come out again.
    Actor* slot = a;
    ASSERT_EQ(chain_retire(&slot), ZARN_OK);
    uint32_t written = load_le32(bytes.data() + 12);
    // A restore keeps the upper half and bits 8 and 9 of the live state, so these must equal the
    // recorded ones or the rewritten bytes would differ.
    world_object_state_set(own, written);
    MemoryStream s;
    s.bytes = bytes;
    s.bytes.push_back(0x77);  // the next record's first byte stays unread
    ASSERT_EQ(chain_replay_read(&slot, &r.rig.context, CHAIN_BUCKET, &s), ZARN_OK);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(s.read_at, bytes.size());
    EXPECT_EQ(slot->id, id);
    EXPECT_EQ(slot->kind, variant);
    EXPECT_EQ(own->actor, slot);
    EXPECT_EQ(write_record(slot), bytes);
    // And from a record in memory, onto an object whose bits 8 and 9 differ: they stay.
    Actor* again = slot;
    ASSERT_EQ(chain_retire(&again), ZARN_OK);
    // The record has both bits clear, so finding them set after the read shows that they came from
    // the object.
    world_object_state_set(own, written | 0x0300u);
    ASSERT_EQ(chain_record_read(&again, &r.rig.context, CHAIN_BUCKET, bytes.data(), bytes.size()), ZARN_OK);
    EXPECT_EQ(own->lit.state, written | 0x0300u);
    std::vector<uint8_t> third = write_record(again);
    EXPECT_EQ(load_le32(third.data() + 12), written | 0x0300u);
    // The state word is the one expected difference. With it patched back, the rest must match
    // byte for byte.
    store_le32(third.data() + 12, written);
    EXPECT_EQ(third, bytes);
  }
}

// The box comes from the restored nodes, whatever the record says.
TEST(ChainRecord, TheBoxIsComputedFromTheNodesNotRead) {
  ChainRig r;
  Actor* a = busy_chain(r, CHAIN_HANGING, 3);
  ASSERT_NE(a, nullptr);
  float box[8];
  memcpy(box, chain_of(a)->bounds, sizeof box);
  std::vector<uint8_t> b = write_record(a);
  Actor* slot = a;
  ASSERT_EQ(chain_retire(&slot), ZARN_OK);
  // Overwrites the eight floats of the box, bytes 32 to 63, with a value the nodes cannot produce.
  for (int k = 0; k < 8; ++k) store_le32(b.data() + 32 + 4 * k, x87_bits32(-1234.5f));
  ASSERT_EQ(chain_record_read(&slot, &r.rig.context, CHAIN_BUCKET, b.data(), b.size()), ZARN_OK);
  EXPECT_EQ(memcmp(chain_of(slot)->bounds, box, sizeof box), 0);
}

TEST(ChainRecord, BadRecordsAreRefused) {
  ChainRig r;
  Actor* a = busy_chain(r, CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  std::vector<uint8_t> good = write_record(a);
  ASSERT_EQ(good.size(), 76u + 240u);
  WorldObject* own = actor_object(a);
  struct Case {
    const char* name;
    int expected;
    // Damages a fresh copy of the good record. The last case changes nothing: it fails because the
    // object still has its chain.
    void (*edit)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"class 22", ZARN_EINVAL, [](std::vector<uint8_t>& b) { store_le16(b.data(), 22); }},
      {"class 0", ZARN_EINVAL, [](std::vector<uint8_t>& b) { store_le16(b.data(), 0); }},
      {"count 2", ZARN_ERANGE, [](std::vector<uint8_t>& b) { store_le32(b.data() + 16, 2); }},
      {"count huge", ZARN_ENODATA, [](std::vector<uint8_t>& b) { store_le32(b.data() + 16, 0xFFFFFFFFu); }},
      // 80 times this count is 16 more than 2^34: a 32-bit size would wrap below the record.
      {"count wraps 32 bits", ZARN_ENODATA, [](std::vector<uint8_t>& b) { store_le32(b.data() + 16, 0x0CCCCCCDu); }},
      {"short header", ZARN_ENODATA, [](std::vector<uint8_t>& b) { b.resize(40); }},
      {"short nodes", ZARN_ENODATA, [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
      {"own unresolved", ZARN_ENODEV, [](std::vector<uint8_t>& b) { store_le32(b.data() + 8, 0x7F00); }},
      {"own bound", ZARN_EBUSY, [](std::vector<uint8_t>&) {}},
  };
  // The first chain stays bound throughout, so the other cases must be refused ahead of the
  // ZARN_EBUSY that an intact record gets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    c.edit(b);
    // Both readers have to agree on the code, leave the slot null and add no actor to the live
    // count.
    for (bool from_stream : {true, false}) {
      Actor* slot = nullptr;
      int rc;
      if (from_stream) {
        MemoryStream s;
        s.bytes = b;
        rc = chain_replay_read(&slot, &r.rig.context, CHAIN_BUCKET, &s);
      } else {
        rc = chain_record_read(&slot, &r.rig.context, CHAIN_BUCKET, b.data(), b.size());
      }
      EXPECT_EQ(rc, c.expected) << from_stream;
      EXPECT_EQ(slot, nullptr);
      EXPECT_EQ(own->actor, a);
      EXPECT_EQ(r.rig.live(1), 1u);
    }
  }
  // A record with bytes left over.
  Actor* slot = a;
  ASSERT_EQ(chain_retire(&slot), ZARN_OK);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  // A record in memory must be used up exactly. The stream reader instead leaves further bytes
  // unread, since another record may follow.
  EXPECT_EQ(chain_record_read(&slot, &r.rig.context, CHAIN_BUCKET, longer.data(), longer.size()), ZARN_EIO);
  EXPECT_EQ(slot, nullptr);
  // Not during a stepping period.
  r.rig.registry.stepping_rate = 90;
  EXPECT_EQ(chain_record_read(&slot, &r.rig.context, CHAIN_BUCKET, good.data(), good.size()), ZARN_EBUSY);
  r.rig.registry.stepping_rate = 0;
  EXPECT_EQ(own->actor, nullptr);
  EXPECT_EQ(r.rig.live(1), 0u);
}

TEST(ChainRecord, AFailedRestoreStaysForTheCleanup) {
  ChainRig r;
  Actor* a = busy_chain(r, CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  std::vector<uint8_t> b = write_record(a);
  Actor* slot = a;
  ASSERT_EQ(chain_retire(&slot), ZARN_OK);
  // 76 bytes, one node of 80 and the handle's offset of 64 lead to node 1's handle, at byte 220.
  store_le32(b.data() + 76 + 80 + 64, 0x7F00);  // node 1's object is gone
  ASSERT_EQ(chain_record_read(&slot, &r.rig.context, CHAIN_BUCKET, b.data(), b.size()), ZARN_ENODEV);
  // Unlike a refused record, a restore that fails among the nodes hands back the actor, with the
  // error stored in it. The caller has to retire it.
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->first_error, ZARN_ENODEV);
  EXPECT_EQ(r.rig.live(1), 1u);
  EXPECT_EQ(chain_update(slot, 0.1f), ZARN_EINVAL);  // never built
  int done = 0;
  EXPECT_EQ(actor_retire_now(slot, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r.rig.live(1), 0u);
  // Borrows taken before node 1 failed must be given back too.
  for (WorldObject* o : r.rig.world.table_objects) EXPECT_EQ(r.borrows(o), 0u);
}

TEST(ChainRecord, AHangingChainOverNineNodesLatches34) {
  ChainRig r;
  Actor* a = busy_chain(r, CHAIN_HANGING, 4);
  ASSERT_NE(a, nullptr);
  std::vector<uint8_t> b = write_record(a);
  Actor* slot = a;
  ASSERT_EQ(chain_retire(&slot), ZARN_OK);
  for (uint32_t count : {9u, 10u}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> big(b.begin(), b.begin() + 76);
    store_le32(big.data() + 16, count);
    // Builds the longer record by repeating the four written nodes, so node 5 is a copy of node 1.
    for (uint32_t i = 0; i < count; ++i) big.insert(big.end(), b.begin() + 76 + (i % 4) * 96, b.begin() + 76 + (i % 4 + 1) * 96);
    ASSERT_EQ(chain_record_read(&slot, &r.rig.context, CHAIN_BUCKET, big.data(), big.size()), ZARN_OK);
    int expected = count > 9 ? ZARN_ERANGE : ZARN_OK;
    // Ten nodes are read without complaint, and the limit of nine shows at the update. The second
    // call returns the same code because the error is kept, yet the chain can still be retired.
    EXPECT_EQ(chain_update(slot, 0.01f), expected);
    EXPECT_EQ(chain_update(slot, 0.01f), expected);
    ASSERT_EQ(chain_retire(&slot), ZARN_OK);
  }
}

TEST(ChainRecord, WriterRefusals) {
  // Each part damages one thing, expects its code and repairs it before the next. Without the
  // repair, a later refusal could stem from an earlier fault.
  ChainRig r;
  Actor* a = busy_chain(r, CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain_of(a);
  int rc = 0;
  // The stream's own refusal comes back unchanged.
  MemoryStream failing;
  failing.write_error = ZARN_EINVAL;
  EXPECT_EQ(chain_replay_write(a, &failing), ZARN_EINVAL);
  // The replay grid must take the stream during a stepping period.
  r.rig.registry.stepping_rate = 90;
  r.rig.world.doubles.accepted = false;
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_EBUSY);
  r.rig.world.doubles.accepted = true;
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_OK);
  r.rig.registry.stepping_rate = 0;
  // A class that does not match the chain.
  a->klass = CHAIN_CLASS_HANGING;
  // The mismatch is found before anything is written, so no partial record reaches the stream.
  EXPECT_TRUE(write_record(a, &rc).empty());
  EXPECT_EQ(rc, ZARN_ENODATA);
  a->klass = CHAIN_CLASS_ANCHORED;
  // A node object that moved away from its handle.
  WorldObject* stranger = r.object_at(0, 0, 0);
  WorldObject* first = r.rig.world.table_objects[0];
  // The handle in slot 0 now resolves to another object. A record written like this would bind the
  // wrong one when read.
  r.rig.world.table_objects[0] = stranger;
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_ENODATA);
  r.rig.world.table_objects[0] = first;
  // The own object no longer in the tables.
  WorldObject* own = actor_object(a);
  // The table index is the handle without its low 8 bits.
  uint32_t slot_of_own = r.handle_of(own) >> 8;
  r.rig.world.table_objects[slot_of_own] = stranger;
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_ENODATA);
  r.rig.world.table_objects[slot_of_own] = own;
  // Counts outside the record's range.
  ch->count = 2;
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_ERANGE);
  ch->count = 3;
  // A latched error stops the writer.
  ch->error = ZARN_ENODEV;
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_ENODEV);
  ch->error = 0;
  ch->retiring = 1;
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_EINVAL);
  ch->retiring = 0;
  // A last good write shows that the repairs above were complete.
  write_record(a, &rc);
  EXPECT_EQ(rc, ZARN_OK);
}

}  // namespace
