// The bucket-1 creation order over index entries (owners first in dependency order, the
// refusals of cycles, doubly owned slots and doubly listed handles) and the bucket-8
// restore's markers over a real registry, last handle first in rebuilt streams.
#include "replay/inventory_restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/generic_actor.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"
#include "tests/support/script_actor_rig.h"

namespace {

// Builds the handle of a dynamic object: the slot sits above the low byte, which holds the tag, so
// dyn(6) is 0x0600 plus the tag.
uint32_t dyn(uint32_t slot) { return (slot << 8) | INVENTORY_DYNAMIC_TAG; }

// Makes an entry from slot numbers: provides are the slots its own object sits in, owns the slots
// that belong to it, refers the slots it merely points at. The second argument of
// actor_inventory_mask_add picks the mask, 0 for provides and 1 for refers.
ActorInventoryEntry entry(uint32_t id, std::initializer_list<uint32_t> provides,
                          std::initializer_list<uint32_t> owns = {}, std::initializer_list<uint32_t> refers = {}) {
  ActorInventoryEntry e = {};
  e.id = id;
  for (uint32_t s : provides) EXPECT_EQ(actor_inventory_mask_add(&e, 0, dyn(s)), 0);
  for (uint32_t s : refers) EXPECT_EQ(actor_inventory_mask_add(&e, 1, dyn(s)), 0);
  for (uint32_t s : owns) EXPECT_EQ(actor_inventory_owns_add(&e, dyn(s)), 0);
  return e;
}

TEST(InventoryRestore, OwnersComeFirstInDependencyOrder) {
  // C's object is in B's slot 3; B's own object is in A's slot 5; A refers to B's slot 3
  // without needing B first; D needs nobody.
  std::vector<ActorInventoryEntry> e = {entry(1, {3}), entry(2, {5}, {3}), entry(3, {}, {5}, {3}), entry(4, {})};
  std::vector<uint32_t> order(e.size());
  uint32_t owners = 9;
  // The array runs C, B, A, D. C waits for slot 3, which B owns, and B waits for slot 5, which A
  // owns, so the result is A (2), B (1), C (0), then D (3). owners counts the entries that own a
  // slot, here A and B; starting at 9 shows that the call writes it.
  ASSERT_EQ(actor_inventory_index_order(e.data(), (uint32_t)e.size(), order.data(), &owners), 0);
  EXPECT_EQ(owners, 2u);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1, 0, 3}));
  for (const ActorInventoryEntry& x : e) EXPECT_EQ(x.placed, 1);
  // Owners already in order stay in stream order.
  std::vector<ActorInventoryEntry> f = {entry(1, {}, {5}), entry(2, {5}, {3}), entry(3, {3})};
  order.assign(f.size(), 0);
  ASSERT_EQ(actor_inventory_index_order(f.data(), (uint32_t)f.size(), order.data(), &owners), 0);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(actor_inventory_index_order(nullptr, 0, nullptr, &owners), 0);
  EXPECT_EQ(owners, 0u);
}

TEST(InventoryRestore, OrderRefusals) {
  struct Case {
    const char* name;
    std::vector<ActorInventoryEntry> entries;
    int rc;
  };
  std::vector<ActorInventoryEntry> many;
  // Each entry owns one slot, but owns is a 64-bit mask, so entry 64 wraps to slot 0, which entry
  // 0 has already. ZARN_EOVERFLOW rather than ZARN_EILSEQ shows that the number of owners is
  // checked before double ownership.
  for (uint32_t i = 0; i < 65; ++i) {
    ActorInventoryEntry x = {};
    x.id = i;
    x.owns = 1ull << (i % 64);
    many.push_back(x);
  }
  // An object waits for the owner of its slot, so a closed chain of owners, even an entry by
  // itself, cannot be ordered. A reference makes nobody wait, so one to its own slot passes, but
  // the slot must have an owner.
  const Case cases[] = {
      {"each owns the other's object slot", {entry(1, {2}, {1}), entry(2, {1}, {2})}, INVENTORY_ORDER_CYCLE},
      {"its own object in a slot it owns", {entry(1, {1}, {1})}, INVENTORY_ORDER_CYCLE},
      {"a three-owner cycle", {entry(1, {2}, {1}), entry(2, {3}, {2}), entry(3, {1}, {3})}, INVENTORY_ORDER_CYCLE},
      {"a slot owned twice", {entry(1, {}, {4}), entry(2, {}, {4})}, ZARN_EILSEQ},
      {"an id used twice", {entry(7, {}), entry(7, {})}, ZARN_EILSEQ},
      {"an object in a slot nobody owns", {entry(1, {9})}, ZARN_ENODATA},
      {"a reference to a slot nobody owns", {entry(1, {}, {}, {9})}, ZARN_ENODATA},
      {"a reference to its own slot", {entry(1, {}, {9}, {9})}, 0},
      {"65 owners", many, ZARN_EOVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the call marks the entries as placed.
    std::vector<ActorInventoryEntry> e = c.entries;
    std::vector<uint32_t> order(e.size());
    uint32_t owners = 0;
    EXPECT_EQ(actor_inventory_index_order(e.data(), (uint32_t)e.size(), order.data(), &owners), c.rc);
  }
}

TEST(InventoryRestore, HandlesAndOwnedLists) {
  ActorInventoryEntry e = {};
  ASSERT_EQ(actor_inventory_owns_add(&e, dyn(6)), 0);
  EXPECT_EQ(actor_inventory_owns_add(&e, dyn(6)), ZARN_EILSEQ);  // the same dynamic handle twice
  EXPECT_EQ(actor_inventory_owns_add(&e, 0x0605), ZARN_ERANGE);  // not a dynamic object
  EXPECT_EQ(actor_inventory_owns_add(&e, dyn(64)), ZARN_ERANGE);  // above 0x3FFF
  EXPECT_EQ(e.owns, 1ull << 6);
  int32_t slot = 0;
  ASSERT_EQ(actor_inventory_dynamic_slot(dyn(63), &slot), 0);
  EXPECT_EQ(slot, 63);
  // A handle of another table is no error here: the call succeeds and gives slot -1, whereas
  // actor_inventory_owns_add refuses one.
  ASSERT_EQ(actor_inventory_dynamic_slot(0x3F05, &slot), 0);
  EXPECT_EQ(slot, -1);
  ASSERT_EQ(actor_inventory_mask_add(&e, 1, 0x0705), 0);  // other tables are not slots
  EXPECT_EQ(e.refers, 0u);
}

struct Stream {
  SnapshotStream s;
  Stream() {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, 4096), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
};

// Writes the bucket as the restore reads it: a count, a zero word, then the handles. count is
// given apart from the list so that the two can disagree.
void bucket8(Stream* out, const std::vector<uint32_t>& handles, int32_t count) {
  uint8_t w[4];
  store_le32(w, (uint32_t)count);
  ASSERT_EQ(snapshot_stream_write(&out->s, w, 4), 0);
  store_le32(w, 0);
  ASSERT_EQ(snapshot_stream_write(&out->s, w, 4), 0);
  for (uint32_t h : handles) {
    store_le32(w, h);
    ASSERT_EQ(snapshot_stream_write(&out->s, w, 4), 0);
  }
}

// The objects of the markers in the order they were made.
std::vector<const WorldObject*> made_order(int32_t content) {
  ScriptActorRig rig;
  EXPECT_TRUE(rig.ok);
  std::vector<WorldObject*> objects = {rig.object(), rig.object(), rig.object()};
  Stream s;
  bucket8(&s, {rig.handle_of(objects[0]), rig.handle_of(objects[1]), rig.handle_of(objects[2])}, 3);
  s.s.content = content;
  int done = 0;
  EXPECT_EQ(actor_inventory_restore_bucket8(&rig.context, &s.s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s.s.read_pos, s.s.data + s.s.used);
  std::vector<std::pair<uint32_t, const WorldObject*>> made;
  for (const WorldObject* o : objects) {
    const Actor* a = o->actor;
    // ASSERT macros need a void function, so a null actor is reported and then left by hand; the
    // empty result makes the caller's comparison fail too.
    EXPECT_NE(a, nullptr);
    if (!a) return {};
    EXPECT_EQ(a->klass, (uint32_t)GENERIC_CLASS_MARKER);
    EXPECT_EQ(a->bucket, 8u);
    made.push_back({a->id, o});
  }
  // Actor ids rise as actors are made, so sorting by id gives the order of creation.
  std::sort(made.begin(), made.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<const WorldObject*> out;
  for (const auto& m : made) out.push_back(m.second);
  // First the objects in their stream order, as handles 0, 1, 2.
  std::vector<const WorldObject*> mapped;
  // The rig and its objects end with this function, so their addresses would mean nothing to the
  // caller. Each object is replaced by its place in the stream plus 1, a plain number held as a
  // pointer and not dereferenced: the first object becomes 1, the third 3.
  for (const WorldObject* o : out)
    for (uint32_t k = 0; k < 3; ++k)
      if (o == objects[k]) mapped.push_back(reinterpret_cast<const WorldObject*>((uintptr_t)k + 1));
  return mapped;
}

TEST(InventoryRestore, BucketEightMarkersLastFirstInRebuiltStreams) {
  const auto k = [](uintptr_t v) { return reinterpret_cast<const WorldObject*>(v); };
  EXPECT_EQ(made_order(SNAPSHOT_CONTENT_CAPTURE), (std::vector<const WorldObject*>{k(1), k(2), k(3)}));
  EXPECT_EQ(made_order(SNAPSHOT_CONTENT_REBUILT), (std::vector<const WorldObject*>{k(3), k(2), k(1)}));
  EXPECT_EQ(made_order(SNAPSHOT_CONTENT_MODULE), (std::vector<const WorldObject*>{k(3), k(2), k(1)}));
}

TEST(InventoryRestore, BucketEightRefusals) {
  ScriptActorRig rig;
  ASSERT_TRUE(rig.ok);
  WorldObject* o = rig.object();
  struct Case {
    const char* name;
    std::vector<uint32_t> handles;
    int32_t count;
    int rc;
  };
  const Case cases[] = {
      {"negative count", {}, -1, ZARN_EILSEQ},
      {"fewer handles than the count", {rig.handle_of(o)}, 2, ZARN_EILSEQ},
      {"a handle naming nothing", {0x7F01}, 1, ZARN_ENODATA},
      {"none", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    bucket8(&s, c.handles, c.count);
    // Starts at neither result, so the 0 after a refusal is one the call wrote.
    int done = 7;
    EXPECT_EQ(actor_inventory_restore_bucket8(&rig.context, &s.s, &done), c.rc);
    EXPECT_EQ(done, c.rc == 0 ? 1 : 0);
    // A refusal leaves the read position at the start; even a bucket of no handles moves it past
    // the two leading words.
    EXPECT_EQ(s.s.read_pos == s.s.data, c.rc != 0);
  }
  Stream s;
  bucket8(&s, {rig.handle_of(o)}, 1);
  int done = 0;
  rig.registry.stepping_rate = 90;
  EXPECT_EQ(actor_inventory_restore_bucket8(&rig.context, &s.s, &done), ZARN_EBUSY);
  rig.registry.stepping_rate = 0;
  EXPECT_EQ(actor_inventory_restore_bucket8(nullptr, &s.s, &done), ZARN_EINVAL);
  EXPECT_EQ(o->actor, nullptr);
}

}  // namespace
