// Values and tables: bucket choice by the remainder of the mask, chains and head
// promotion, asymmetric equality, the module slot table and release without recursion.
#include <gtest/gtest.h>

#include <math.h>

#include <string.h>

#include "script/vm/script_value.h"

namespace {

// Owns one reference to a table and gives it back at the end of the scope. Copying a Table would
// not add a reference, so both copies would release the same one.
struct Table {
  ScriptTable* t = nullptr;
  explicit Table(uint32_t buckets) { EXPECT_EQ(script_table_create(&t, buckets), 0); }
  ~Table() { script_table_release(&t); }
  void set(ScriptValue k, ScriptValue v) { ASSERT_EQ(script_table_set(t, &k, &v), 0); }
  // Returns null for an absent key. The test is on the address of absent, so a stored id 0xDEAD is
  // still reported as present. The pointer leads into the table and should not be kept across
  // changes to it.
  const ScriptValue* get(ScriptValue k) const {
    static const ScriptValue absent = script_value_id(0xDEADu);
    const ScriptValue* v = script_table_get(t, &k, &absent);
    return v == &absent ? nullptr : v;
  }
  uint32_t bucket(ScriptValue k) const { return script_table_bucket(t, &k); }
};

ScriptValue I(int32_t v) { return script_value_int(v); }
ScriptValue F(float v) { return script_value_float(v); }
ScriptValue ID(uint32_t v) { return script_value_id(v); }

// With 64 buckets the mask is 63, so keys 0 and 63 both leave remainder 0 and bucket 63 is not
// chosen. With 2 buckets the mask is 1 and all keys meet in bucket 0.
TEST(ScriptTable, BucketsComeFromTheRemainderOfTheMask) {
  Table t64(64);
  EXPECT_EQ(t64.bucket(I(0)), t64.bucket(I(63)));
  for (int32_t k = 0; k < 5000; ++k) ASSERT_NE(t64.bucket(I(k)), 63u) << k;
  t64.set(I(0), I(100));
  t64.set(I(63), I(163));
  EXPECT_EQ(t64.t->buckets[0].next != nullptr, true) << "keys 0 and 63 share one chain";
  ASSERT_NE(t64.get(I(63)), nullptr);
  EXPECT_EQ(script_value_low(t64.get(I(63))), 163u);

  Table t2(2);
  for (int32_t k = -3; k < 40; ++k) EXPECT_EQ(t2.bucket(I(k)), 0u) << k;
  // All ten keys share one chain, so each lookup has to tell them apart by comparing keys.
  for (int32_t k = 0; k < 10; ++k) t2.set(I(k), I(k * 10));
  for (int32_t k = 0; k < 10; ++k) {
    ASSERT_NE(t2.get(I(k)), nullptr) << k;
    EXPECT_EQ(script_value_low(t2.get(I(k))), (uint32_t)(k * 10));
  }
}

TEST(ScriptTable, CreateRefusesBadBucketCounts) {
  // A bucket count has to be a power of two and at least 2. A count of 1 would give mask 0, and a
  // remainder by zero is undefined.
  for (uint32_t n : {0u, 1u, 3u, 48u}) {
    ScriptTable* t = nullptr;
    EXPECT_EQ(script_table_create(&t, n), 22) << n;
    EXPECT_EQ(t, nullptr);
  }
  ScriptTable* t = nullptr;
  ASSERT_EQ(script_table_create(&t, 8), 0);
  // Overwriting the pointer would lose the table it holds, so a slot has to be null before a
  // create.
  EXPECT_EQ(script_table_create(&t, 8), 22) << "an occupied slot";
  EXPECT_EQ(script_table_create(nullptr, 8), 22);
  script_table_release(&t);
  EXPECT_EQ(t, nullptr);
}

// Removal anywhere in a chain keeps the bucket's other keys: in 2 buckets every key
// shares bucket 0, so the head, a middle node and the tail are all exercised.
TEST(ScriptTable, NilRemovesAndTheBucketsOtherKeysStayFound) {
  for (int32_t removed = 0; removed < 4; ++removed) {
    Table t(2);
    for (int32_t k = 0; k < 4; ++k) t.set(I(k), I(k + 100));
    t.set(I(removed), script_value_nil());
    EXPECT_EQ(t.get(I(removed)), nullptr) << removed;
    for (int32_t k = 0; k < 4; ++k) {
      if (k == removed) continue;
      ASSERT_NE(t.get(I(k)), nullptr) << "removed " << removed << " lost " << k;
      EXPECT_EQ(script_value_low(t.get(I(k))), (uint32_t)(k + 100));
    }
    // Setting the key again after its removal checks that the chain still takes new entries.
    t.set(I(removed), I(7));
    ASSERT_NE(t.get(I(removed)), nullptr);
  }
  Table t(8);
  t.set(I(3), script_value_nil());
  EXPECT_EQ(t.t->buckets[3].value.type, SCRIPT_VALUE_NIL) << "nil under an absent key stores nothing";
  // A nil key is accepted with code 0 but stores nothing, so all eight heads stay nil.
  t.set(script_value_nil(), I(1));
  for (uint32_t b = 0; b < 8; ++b) EXPECT_EQ(t.t->buckets[b].value.type, SCRIPT_VALUE_NIL);
}

TEST(ScriptTable, KeysAndEquality) {
  Table t(64);
  // The pair F(1.0), I(1) counts as equal in the cases below, yet as keys the two keep separate
  // entries, 10 and 20.
  t.set(F(1.0f), I(10));
  t.set(I(1), I(20));
  ASSERT_NE(t.get(F(1.0f)), nullptr);
  ASSERT_NE(t.get(I(1)), nullptr);
  EXPECT_EQ(script_value_low(t.get(F(1.0f))), 10u) << "float 1.0 and integer 1 are distinct keys";
  EXPECT_EQ(script_value_low(t.get(I(1))), 20u);

  // The type of the first value decides how the second is converted. I(1) against 1.9 truncates
  // the float to 1 and matches, while F(1.9) against 1 compares 1.9 with 1.0 and does not. Two
  // floats are compared by their bits, so 0.0 differs from -0.0 and a NaN equals itself. For 1e10
  // the low word is 10000000000 - 2 * 4294967296 = 1410065408.
  struct Case {
    ScriptValue a, b;
    int equal;
  } cases[] = {
      {ID(5), I(5), 1},
      {I(5), ID(5), 0},
      {I(1), F(1.9f), 1},
      {F(1.9f), I(1), 0},
      {F(1.0f), I(1), 1},
      {F(0.0f), F(-0.0f), 0},
      {script_value_float_bits(0x7FC00001u), script_value_float_bits(0x7FC00001u), 1},
      {F(16777216.0f), I(16777217), 1},  // the integer rounds to 16777216.0
      // A float meets an integer as the low word of its 64-bit truncation.
      {I(1410065408), F(1e10f), 1},
      {I(-2147483647 - 1), F(2147483648.0f), 1},
      {I(0), F(4294967296.0f), 1},
      {I(0), F(9.22337204e18f), 1},  // 2^63: past the range, -2^63
      {I(-2147483647 - 1), F(1e20f), 0},
      {I(0), F(1e20f), 1},
      {I(0), F(INFINITY), 1},
      {I(0), F(-INFINITY), 1},
      {I(0), script_value_float_bits(0x7FC00000u), 1},
      {script_value_nil(), I(0), 0},
      {script_value_nil(), script_value_nil(), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(script_value_equal(&c.a, &c.b), c.equal) << c.a.type << "/" << script_value_low(&c.a) << " vs "
                                                       << c.b.type << "/" << script_value_low(&c.b);
  }
  // A null operand counts as unequal and is not dereferenced.
  EXPECT_EQ(script_value_equal(nullptr, &cases[0].a), 0);
}

TEST(ScriptTable, AssignCountsReferencesAndSurvivesItsOwnLastHolder) {
  ScriptTable* outer = nullptr;
  ScriptTable* inner = nullptr;
  ASSERT_EQ(script_table_create(&outer, 8), 0);
  ASSERT_EQ(script_table_create(&inner, 8), 0);
  ScriptValue holder = script_value_nil();
  holder.payload.table = outer;
  holder.type = SCRIPT_VALUE_TABLE;  // takes outer's only reference
  // holder now owns the reference, so the old handle is dropped without a release.
  outer = nullptr;
  ScriptValue inner_value = script_value_nil();
  inner_value.payload.table = inner;
  inner_value.type = SCRIPT_VALUE_TABLE;
  const ScriptValue key = I(1);
  ASSERT_EQ(script_table_set(holder.payload.table, &key, &inner_value), 0);
  EXPECT_EQ(inner->references, 2u);
  script_value_clear(&inner_value);
  EXPECT_EQ(inner->references, 1u);
  // The new value has to be retained before the old one is released; otherwise a count of 1 would
  // reach zero and free the table in between.
  script_value_assign(&holder, &holder);
  EXPECT_EQ(holder.payload.table->references, 1u) << "self-assignment keeps the count";
  // The member replaces the value that held the table's last reference.
  const ScriptValue* member = script_table_get(holder.payload.table, &key, &key);
  script_value_assign(&holder, member);
  EXPECT_EQ(holder.payload.table, inner);
  EXPECT_EQ(inner->references, 1u);
  script_value_clear(&holder);
}

TEST(ScriptTable, DeepChainsReleaseWithoutRecursionAndCyclesStay) {
  ScriptTable* root = nullptr;
  ASSERT_EQ(script_table_create(&root, 2), 0);
  ScriptTable* cur = root;
  const ScriptValue key = I(0);
  for (int i = 0; i < 1000000; ++i) {
    ScriptValue child = script_value_nil();
    ASSERT_EQ(script_table_create(&child.payload.table, 2), 0);
    child.type = SCRIPT_VALUE_TABLE;
    ASSERT_EQ(script_table_set(cur, &key, &child), 0);
    // cur is a plain pointer without a reference. It stays valid after child is cleared because
    // the parent table holds the child.
    cur = child.payload.table;
    script_value_clear(&child);
  }
  script_table_release(&root);  // a recursive release would overflow the stack here
  EXPECT_EQ(root, nullptr);

  ScriptTable* self = nullptr;
  ASSERT_EQ(script_table_create(&self, 2), 0);
  ScriptValue me = script_value_nil();
  me.payload.table = self;
  me.type = SCRIPT_VALUE_TABLE;
  ASSERT_EQ(script_table_set(self, &key, &me), 0);
  // The release sets its argument to null, so a second pointer is used and self can still be
  // inspected.
  ScriptTable* handle = self;
  script_table_release(&handle);
  EXPECT_EQ(self->references, 1u) << "a table holding itself is never freed";
  // Break the cycle under a holder of our own so the test leaves nothing behind.
  ASSERT_EQ(script_table_retain(self), 1);
  const ScriptValue nil = script_value_nil();
  ASSERT_EQ(script_table_set(self, &key, &nil), 0);
  EXPECT_EQ(self->references, 1u);
  script_table_release(&self);
}

// A removed entry gives back the references of its key as well as its value, in the head
// and in a chained node.
TEST(ScriptTable, RemovalReleasesKeyAndValue) {
  for (int chained = 0; chained < 2; ++chained) {
    Table t(2);
    ScriptValue key = script_value_nil();
    ASSERT_EQ(script_table_create(&key.payload.table, 2), 0);
    key.type = SCRIPT_VALUE_TABLE;
    if (chained) t.set(I(0), I(1));  // every key shares bucket 0: the table key is chained
    // The same table serves as key and as value, so the count is 1 for the local value plus 2 for
    // the entry. Removal has to give back both.
    ASSERT_EQ(script_table_set(t.t, &key, &key), 0);
    EXPECT_EQ(key.payload.table->references, 3u);
    const ScriptValue nil = script_value_nil();
    ASSERT_EQ(script_table_set(t.t, &key, &nil), 0);
    EXPECT_EQ(key.payload.table->references, 1u) << (chained ? "chained" : "head");
    script_value_clear(&key);
  }
}

TEST(ScriptTable, RetainRefusesAtTheFullMark) {
  Table t(2);
  EXPECT_EQ(script_table_retain(nullptr), 0);
  // At the highest count another retain would wrap to 0, so it is refused and the count stays as
  // it is.
  t.t->references = UINT64_MAX;
  EXPECT_EQ(script_table_retain(t.t), 0);
  EXPECT_EQ(t.t->references, UINT64_MAX);
  // Set back to the one reference the wrapper owns, so that its destructor frees the table.
  t.t->references = 1;
}

TEST(ScriptValueTable, SlotsResetClearAndKeepSharedTables) {
  ScriptValueTable vt;
  // Zeroed slots are null pointers, which is the empty state the slot functions start from.
  // Indices run from 0 to 49.
  memset(&vt, 0, sizeof vt);
  EXPECT_EQ(script_value_table_slot_reset(&vt, 50), 22);
  EXPECT_EQ(script_value_table_slot_reset(nullptr, 0), 22);
  EXPECT_EQ(script_value_table_slot_clear(&vt, 50), 22);
  ASSERT_EQ(script_value_table_slot_reset(&vt, 49), 0);
  ScriptTable* first = script_value_table_get(&vt, 49);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->mask, 63u);
  ASSERT_EQ(script_table_retain(first), 1);  // another holder
  // The reset puts a new table into the slot and gives back only the slot's own reference to the
  // old one, taking its count from 2 to 1.
  ASSERT_EQ(script_value_table_slot_reset(&vt, 49), 0);
  EXPECT_NE(script_value_table_get(&vt, 49), nullptr);
  EXPECT_EQ(first->references, 1u) << "the other holder keeps the old table";
  script_table_release(&first);
  ASSERT_EQ(script_value_table_slot_reset(&vt, 0), 0);
  EXPECT_EQ(script_value_table_slot_clear(&vt, 0), 0);
  EXPECT_EQ(script_value_table_get(&vt, 0), nullptr);
  script_value_table_clear(&vt);
  EXPECT_EQ(vt.slots[49], nullptr);
}

}  // namespace
