/*
 * Follows placed world objects from init to their last release, then tests the sets that hold them
 * and the 4 x 4 matrix product. Init ties an object to its model, light and octree. Destroy undoes
 * this, but finishes only when no borrow is left, and the memory waits for the last reference.
 * Script records and module items count the objects bound to them and feed their flags into the
 * object's state word. The doubles count calls and can refuse them, so a failure part-way can be
 * checked for leftovers.
 */
#include "game/actors/world_object.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/lifetime_token.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/actor_doubles.h"

namespace {

// The double is installed after both members exist and uninstalled before either is destroyed,
// since a destructor's body runs ahead of its members' destructors. The fixture's own teardown
// therefore runs without it.
struct ObjectRig {
  ActorWorldDouble neighbours;
  WorldFixture fixture;
  ObjectRig() { actor_world_double_install(&neighbours); }
  ~ObjectRig() { actor_world_double_uninstall(&neighbours); }
  int init(WorldObject* o, const std::vector<uint8_t>& r) {
    return world_object_init(o, r.data(), (uint32_t)r.size(), &fixture.model, &fixture.binding,
                             &fixture.light_context, &fixture.world);
  }
};

TEST(WorldObject, StateWordRefreshesTheLowHalfFromTheHigh) {
  // The result is the kept bits of the old word, its high half read as a signed 16-bit number, and
  // bit 1, all or-ed together. For 0x00050300 with bits 8 and 9 kept, 0x300 | 5 | 2 gives the low
  // half 0x0307. For 0x80010000 the sign extension yields 0xFFFF8001, and bit 1 makes it
  // 0xFFFF8003.
  struct Case {
    uint32_t old_word, keep, expected;
  } cases[] = {
      {0x00050000u, 0xFFFF0000u, 0x00050007u},
      {0x00050300u, 0xFFFF0300u, 0x00050307u},
      {0x00050300u, 0xFFFF0000u, 0x00050007u},
      {0x80010000u, 0xFFFF0000u, 0xFFFF8003u},  // bit 31: the high half ends all ones
      {0x00000000u, 0x00000000u, 0x00000002u},
  };
  for (const Case& c : cases) EXPECT_EQ(world_object_state_compute(c.old_word, c.keep), c.expected) << c.old_word;
}

TEST(WorldObject, InitCopiesThePlacementAndRegistersTheObject) {
  ObjectRig rig;
  WorldObject o = {};
  std::vector<uint8_t> r = placement_record(5, 6, 7, 0x1234);
  store_le32(r.data() + 0x94, 0xABCD);
  ASSERT_EQ(rig.init(&o, r), 1);
  EXPECT_EQ(o.lit.transform[12], 5.0f);
  EXPECT_EQ(o.lit.transform[14], 7.0f);
  EXPECT_EQ(o.bounds[0], 4.0f);
  EXPECT_EQ(o.bounds[3], 1.0f);
  EXPECT_EQ(o.bounds[7], 1.0f);
  EXPECT_EQ(o.lit.group, 0x1234u);
  EXPECT_EQ(o.draw_key, 0xABCDu);
  EXPECT_EQ(o.lit.state, 0x00050007u);
  EXPECT_EQ(o.published_state, o.lit.state);
  EXPECT_EQ(o.lit.lighting, &rig.neighbours.light);
  EXPECT_EQ(o.self, &o);
  EXPECT_EQ(rig.fixture.model.users, 1u);
  EXPECT_EQ(o.registered, 1u);
  EXPECT_TRUE(lifetime_token_live(o.token));
  LifetimeToken* token = o.token;
  // A linked object is refused before anything changes, so its token is still the same one
  // afterwards.
  EXPECT_EQ(rig.init(&o, r), 0) << "a second init of a linked object";
  EXPECT_EQ(o.token, token);
  rig.neighbours.remove_ok = true;
  // The object lives on the stack and never goes through destroy, so its registration, model link
  // and user count are undone by hand.
  o.registered = 0;
  o.model_link = nullptr;
  --rig.fixture.model.users;
  lifetime_token_end(&o.token);  // never destroyed: the token ends with the test
}

TEST(WorldObject, InitRefusesBadRecordsAndLeavesTheModelAlone) {
  // A record needs 160 bytes and a zero word at 0x88. The other rows fail on the model's user
  // count, the light or the octree. Whichever step refuses, the object must end unlinked and the
  // model's user count must be as before, even when the octree is what fails.
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t word88;
    bool full_model, no_light, octree_fails;
  } cases[] = {
      {"159 bytes", 159, 0, false, false, false}, {"word at 0x88", 160, 1, false, false, false},
      {"model full", 160, 0, true, false, false}, {"no light", 160, 0, false, true, false},
      {"octree refuses", 160, 0, false, false, true},
  };
  for (const Case& c : cases) {
    ObjectRig rig;
    // One more user would wrap this count to zero, so init has to refuse a model that is already
    // at the maximum.
    rig.fixture.model.users = c.full_model ? UINT32_MAX : 0;
    rig.neighbours.null_light = c.no_light;
    rig.neighbours.insert_ok = !c.octree_fails;
    std::vector<uint8_t> r = placement_record(0, 0, 0, 0);
    store_le32(r.data() + 0x88, c.word88);
    r.resize(c.size);
    WorldObject o = {};
    EXPECT_EQ(rig.init(&o, r), 0) << c.name;
    EXPECT_EQ(o.registered, 0u) << c.name;
    EXPECT_EQ(o.model_link, nullptr) << c.name;
    EXPECT_EQ(o.token, nullptr) << c.name << ": a refused init makes no token";
    EXPECT_EQ(rig.fixture.model.users, c.full_model ? UINT32_MAX : 0u) << c.name;
  }
}

TEST(WorldObject, CountersRefuseAtTheirMaximum) {
  WorldObject o = {};
  o.refs = UINT64_MAX;
  o.borrows = UINT64_MAX;
  EXPECT_EQ(world_object_retain(&o), 0);
  EXPECT_EQ(world_object_borrow(&o), 0);
  EXPECT_EQ(o.refs, UINT64_MAX);
  o.refs = o.borrows = 0;
  // Giving back a borrow that was never taken leaves the count at 0 instead of wrapping it to the
  // maximum.
  world_object_return(&o);
  world_object_release(&o);
  EXPECT_EQ(o.borrows, 0u);
  EXPECT_EQ(world_object_retain(nullptr), 0);
  EXPECT_EQ(world_object_borrow(nullptr), 0);
}

TEST(WorldObject, RetiredObjectWithKeepAliveIsNeitherRetainedNorFreed) {
  ObjectRig rig;
  WorldObject* o = rig.fixture.add();
  ASSERT_NE(o, nullptr);
  int keep = 0;
  o->keep_alive = &keep;
  WorldObject* slot = o;
  // Destroy succeeds although the fixture still holds a reference. It retires the object and
  // clears the caller's slot, and from then on no new reference or borrow is granted.
  ASSERT_EQ(world_object_destroy(&slot, &rig.fixture.world), 1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(world_object_retain(o), 0);
  EXPECT_EQ(world_object_borrow(o), 0);
  world_object_release(o);  // the fixture's reference, the last one
  EXPECT_EQ(o->refs, 0u);
  EXPECT_EQ(o->retired, 1u) << "still readable: not freed";
  // With keep_alive set, even the last release did not free the object. Clearing it and putting
  // one reference back lets the fixture's own release do so; without this the object would leak.
  o->keep_alive = nullptr;
  o->refs = 1;  // the fixture releases it again and frees it now
}

TEST(WorldObject, DestroyRefusedWhileBorrowedCountsTheRemovalOnce) {
  ObjectRig rig;
  WorldObject* o = rig.fixture.add();
  ASSERT_TRUE(world_object_borrow(o));
  WorldObject* slot = o;
  // The first attempt already takes the object out of the octree and counts the removal, and only
  // then is stopped by the borrow. The second must not repeat those steps, and the one after the
  // borrow is returned only finishes the job.
  EXPECT_EQ(world_object_destroy(&slot, &rig.fixture.world), 0);
  EXPECT_EQ(world_object_destroy(&slot, &rig.fixture.world), 0);
  EXPECT_EQ(rig.fixture.world.removals, 1u);
  EXPECT_EQ(rig.neighbours.removes, 1u) << "out of the octree once";
  EXPECT_EQ(o->registered, 0u);
  EXPECT_EQ(o->retired, 0u);
  EXPECT_EQ(slot, o);
  world_object_return(o);
  EXPECT_EQ(world_object_destroy(&slot, &rig.fixture.world), 1);
  EXPECT_EQ(rig.fixture.world.removals, 1u);
  EXPECT_EQ(rig.fixture.model.users, 0u);
}

TEST(WorldObject, DestroyKeepsTheObjectRegisteredWhenTheOctreeRefuses) {
  ObjectRig rig;
  WorldObject* o = rig.fixture.add();
  rig.neighbours.remove_ok = false;
  WorldObject* slot = o;
  // When the octree refuses, the object stays registered and no removal is counted, so the retry
  // starts from the beginning and counts one.
  EXPECT_EQ(world_object_destroy(&slot, &rig.fixture.world), 0);
  EXPECT_EQ(o->registered, 1u);
  rig.neighbours.remove_ok = true;
  EXPECT_EQ(world_object_destroy(&slot, &rig.fixture.world), 1);
  EXPECT_EQ(rig.fixture.world.removals, 1u);
}

TEST(WorldObject, DestroyDropsTheOwnerRecordAndTheScriptBinding) {
  ObjectRig rig;
  WorldObject* o = rig.fixture.add();
  // Static because the callback is a plain function pointer, and only a lambda without captures
  // converts to one. It is reset by hand since a static keeps its value if the test is repeated in
  // one process.
  static int released;
  released = 0;
  WorldOwnerRecord owner = {1, [](void*) { ++released; }, nullptr};
  o->owner = &owner;
  ScriptObjectRecord first = {}, second = {};
  first.flags = 0x00040000u;
  second.flags = 0x00080000u;
  ASSERT_EQ(world_object_script_bind(o, &first), 1);
  // Binding a second record releases the first, so the counts move from 1 and 0 to 0 and 1. The
  // state follows the new flags: 8 | 2 gives the low half 0x000A.
  ASSERT_EQ(world_object_script_bind(o, &second), 1);
  EXPECT_EQ(first.count, 0u);
  EXPECT_EQ(second.count, 1u);
  EXPECT_EQ(o->lit.state, 0x0008000Au);
  EXPECT_EQ(script_object_record_free(&second), 0) << "an object is still bound";
  second.count = UINT64_MAX;
  EXPECT_EQ(world_object_script_bind(o, &first), 1);
  ScriptObjectRecord full = {};
  full.count = UINT64_MAX;
  // A record whose count is at the maximum cannot take another object. The refused bind leaves the
  // first record bound, which is why destroy below brings first.count down to 0.
  EXPECT_EQ(world_object_script_bind(o, &full), 0);
  second.count = 0;
  first.count = 1;
  WorldObject* slot = o;
  ASSERT_EQ(world_object_destroy(&slot, &rig.fixture.world), 1);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(o->owner, nullptr);
  EXPECT_EQ(first.count, 0u);
  first.buffer = malloc(8);
  EXPECT_EQ(script_object_record_free(&first), 1);
}

TEST(WorldObject, ModuleItemsBindOnlyObjectsWithAModelAndReleaseOnlyWhenUnbound) {
  ObjectRig rig;
  WorldObject* o = rig.fixture.add();
  ScriptModuleItem item = {};
  item.flags = 0x80010000u;  // a negative value: the state's high half ends all ones
  WorldModel* model = o->model_link;
  // An object without a model is refused before the item is counted or the script pointer is set.
  o->model_link = nullptr;
  EXPECT_EQ(world_object_bind_item(o, &item), 0);
  EXPECT_EQ(item.count, 0u);
  EXPECT_EQ(o->script, nullptr);
  o->model_link = model;
  ASSERT_EQ(world_object_bind_item(o, &item), 1);
  EXPECT_EQ(item.count, 1u);
  EXPECT_EQ(o->lit.state, 0xFFFF8003u);
  EXPECT_EQ(o->published_state, 0xFFFF8003u);
  ASSERT_EQ(world_object_bind_item(o, &item), 1) << "binding the same item again counts it once";
  EXPECT_EQ(item.count, 1u);
  item.buffer = malloc(24);
  item.point_count = 2;
  // While an object is bound the release is refused and the buffer stays. It succeeds once binding
  // the other item has brought this item's count to 0, and then clears the buffer and the point
  // count.
  EXPECT_EQ(module_item_release(&item), 0);
  EXPECT_NE(item.buffer, nullptr);
  ScriptModuleItem other = {};
  other.flags = 0x00030000u;
  ASSERT_EQ(world_object_bind_item(o, &other), 1);
  EXPECT_EQ(item.count, 0u);
  EXPECT_EQ(o->lit.state, 0x00030003u);
  EXPECT_EQ(module_item_release(&item), 1);
  EXPECT_EQ(item.buffer, nullptr);
  EXPECT_EQ(item.point_count, 0u);
  EXPECT_EQ(module_item_release(nullptr), 0);
  EXPECT_EQ(world_object_unbind_item(o, &item), 0) << "bound to another item";
  EXPECT_EQ(world_object_unbind_item(o, &other), 1);
  EXPECT_EQ(other.count, 0u);
  EXPECT_EQ(o->script, nullptr);
  EXPECT_EQ(o->lit.state, 0x00030003u) << "the state words keep the value";
  EXPECT_EQ(world_object_unbind_item(o, &other), 0);
}

TEST(WorldObject, PartTransformsFollowTheParentChain) {
  ObjectRig rig;
  // The translation sits in elements 12 to 14. The root moves 10 along x and the child 2 along y,
  // so with a part scale of 2 part 1 ends at 20 and 4, plus the object's own transform.
  float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  float child[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1};
  const float* parts[3] = {root, child, nullptr};
  int32_t parents[3] = {-1, 0, 0};
  rig.fixture.model.node_count = 3;
  rig.fixture.model.matrix_count = 3;
  rig.fixture.model.parts = parts;
  rig.fixture.model.parents = parents;
  WorldObject* o = rig.fixture.add();
  o->lit.part_scale = 2.0f;  // doubles every part's translation
  float out[16];
  // Part -1 stands for the object itself and returns its transform unchanged.
  ASSERT_EQ(world_object_model_part_transform(o, -1, out), ZARN_OK);
  EXPECT_EQ(memcmp(out, o->lit.transform, 64), 0);
  ASSERT_EQ(world_object_model_part_transform(o, 1, out), ZARN_OK);
  EXPECT_EQ(out[12], 20.0f + o->lit.transform[12]);
  EXPECT_EQ(out[13], 4.0f);
  EXPECT_EQ(world_object_model_part_transform(o, 3, out), ZARN_ERANGE) << "part = node count";
  EXPECT_EQ(world_object_model_part_transform(o, 2, out), ZARN_ENODATA) << "no matrix";
  // The parents now point at each other. The walk has to be bounded, or this call would never
  // return.
  parents[0] = 1;  // 1 -> 0 -> 1 ...
  EXPECT_EQ(world_object_model_part_transform(o, 1, out), ZARN_ERANGE) << "looping chain";
  parents[0] = 7;
  EXPECT_EQ(world_object_model_part_transform(o, 1, out), ZARN_ERANGE) << "parent out of range";
  parents[0] = -1;
  float base[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
  // The given base takes the place of the object's transform. Its own translation is not scaled: z
  // stays 5 while the root's 10 becomes 20.
  ASSERT_EQ(world_object_part_transform_from(o, 0, base, out), ZARN_OK);
  EXPECT_EQ(out[12], 20.0f);
  EXPECT_EQ(out[14], 5.0f);
}

TEST(WorldObjectSet, GrowsToFiveHundredTwelveAndRefusesTheNext) {
  ObjectRig rig;
  WorldObjectSet set = {};
  WorldObjectSetOwner owner = {};
  owner.marking = 1;
  ASSERT_EQ(world_object_set_bind(&set, &owner), ZARN_OK);
  EXPECT_EQ(world_object_set_bind(&set, &owner), ZARN_EINVAL);
  WorldObject* o = rig.fixture.add();
  // The same object may be added repeatedly, and each add takes a borrow of its own, so 512
  // entries mean 512 borrows.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(world_object_set_add(&set, o), ZARN_OK) << i;
  EXPECT_EQ(set.capacity, 512u);
  EXPECT_EQ(world_object_set_add(&set, o), ZARN_EOVERFLOW);
  EXPECT_EQ(o->borrows, 512u) << "the refused add borrows nothing";
  // With the owner's marking at 1 the object shows 0x100 alone; in the next test, with marking 0,
  // it shows both bits of 0x300.
  EXPECT_EQ(o->lit.state & 0x300u, 0x100u);
  ASSERT_EQ(world_object_set_clear(&set), ZARN_OK);
  EXPECT_EQ(o->borrows, 0u);
  EXPECT_EQ(o->lit.state & 0x100u, 0u);
  EXPECT_EQ(owner.reset_marker, -1);
  EXPECT_EQ(world_object_set_release(&set), ZARN_OK);
}

TEST(WorldObjectSet, RemovalsGiveBackOneBorrowPerOccurrence) {
  ObjectRig rig;
  WorldObjectSet set = {};
  WorldObjectSetOwner owner = {};
  ASSERT_EQ(world_object_set_bind(&set, &owner), ZARN_OK);
  WorldObject* a = rig.fixture.add(7);
  WorldObject* b = rig.fixture.add(0x107);  // group byte 7 too
  WorldObject* c = rig.fixture.add(3);
  for (WorldObject* o : {a, a, b, c}) ASSERT_EQ(world_object_set_add(&set, o), ZARN_OK);
  EXPECT_EQ(a->lit.state & 0x300u, 0x300u);
  owner.busy = 1;
  EXPECT_EQ(world_object_set_remove(&set, a), ZARN_EBUSY);
  EXPECT_EQ(world_object_set_add(&set, a), ZARN_EBUSY);
  owner.busy = 0;
  // Removing a gives back one borrow for each of its two entries. With just one borrow left the
  // count would fall below zero, so the call is refused before any entry goes; with two it removes
  // both.
  a->borrows = 1;  // fewer borrows than occurrences
  EXPECT_EQ(world_object_set_remove(&set, a), ZARN_EINVAL);
  a->borrows = 2;
  ASSERT_EQ(world_object_set_remove(&set, a), ZARN_OK);
  EXPECT_EQ(a->borrows, 0u);
  EXPECT_EQ(owner.count, 2u);
  // The group is matched by its low byte, so 0x107 counts as 7. The remaining member c moves up to
  // index 0.
  ASSERT_EQ(world_object_set_remove_group(&set, 7), ZARN_OK);
  EXPECT_EQ(owner.count, 1u);
  EXPECT_EQ(set.members[0], c);
  EXPECT_EQ(b->borrows, 0u);
  EXPECT_EQ(world_object_set_release(&set), ZARN_OK);
  EXPECT_EQ(c->borrows, 0u);
}

}  // namespace

namespace {

// The product as the helpers compute it one element at a time.
void mat4_mul_reference(float out[16], const float a[16], const float b[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Starts from the first product instead of zero, because adding -0.0 to +0.0 gives +0.0 and
      // would lose the sign. The sum is rounded to float once, at the store.
      double acc = x87_mul_f32_f32(a[4 * i], b[j]);
      for (int k = 1; k < 4; ++k) acc = x87_add(acc, x87_mul_f32_f32(a[4 * i + k], b[4 * k + j]));
      out[4 * i + j] = x87_store_f32(acc);
    }
}

TEST(Mat4Mul, MatchesTheElementwiseHelpersBitForBit) {
  // The seed is fixed, so a failing round can be run again, and the unsigned arithmetic wraps by
  // definition.
  uint32_t seed = 7;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Bit patterns across the whole float range: tiny, huge (overflowing sums), zeros of
  // both signs, and now and then an infinity or a NaN.
  for (int round = 0; round < 2000; ++round) {
    float a[16], b[16];
    for (int i = 0; i < 16; ++i) {
      uint32_t r = next();
      uint32_t exponent = 64 + (r >> 8) % 128;  // 2^-63 .. 2^64
      // 254 is the largest finite exponent, for sums that overflow. Below, 255 gives an infinity
      // or a NaN and 0 gives a zero or a denormal, chosen by the low bit of r.
      if (round % 7 == 0 && i == 3) exponent = 254;
      if (round % 11 == 0 && i == 5) exponent = (r & 1) ? 255 : 0;
      uint32_t bits = (r & 0x80000000u) | exponent << 23 | (next() & 0x7FFFFF);
      // Keeps only the sign in every fourth element, which makes the whole first column of a
      // signed zeros.
      if (round % 5 == 0 && i % 4 == 0) bits &= 0x80000000u;  // signed zeros
      a[i] = x87_from_bits32(bits);
      b[i] = x87_from_bits32((next() & 0x807FFFFFu) | (100 + next() % 56) << 23);
    }
    float fast[16], slow[16];
    mat4_mul(fast, a, b);
    mat4_mul_reference(slow, a, b);
    // Compared as bits, because a NaN never equals itself and +0.0 equals -0.0 in a float
    // comparison.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(x87_bits32(fast[i]), x87_bits32(slow[i])) << round << " " << i;
  }
}

TEST(Mat4Mul, ProductsThatUnderflowMatchTheHelpers) {
  uint32_t seed = 11;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Elements near the bottom of the float range: products and sums land among the
  // denormals, in whole rows now and then.
  for (int round = 0; round < 500; ++round) {
    float a[16], b[16];
    for (int i = 0; i < 16; ++i) {
      // These exponents give a sizes from 2^-126 and b sizes from 2^-37 up, so products start near
      // 2^-163, below the smallest float denormal of 2^-149.
      a[i] = x87_from_bits32((next() & 0x807FFFFFu) | (1 + next() % 40) << 23);
      b[i] = x87_from_bits32((next() & 0x807FFFFFu) | (90 + next() % 40) << 23);
    }
    float fast[16], slow[16];
    mat4_mul(fast, a, b);
    mat4_mul_reference(slow, a, b);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(x87_bits32(fast[i]), x87_bits32(slow[i])) << round << " " << i;
  }
}

}  // namespace
