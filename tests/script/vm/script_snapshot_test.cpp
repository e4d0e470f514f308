/*
 * Checks that a script instance survives being written to a byte stream and read back, with its
 * task lists, module tables, function values and queued request. A typical test brings a built
 * course into a known state, writes it through the installed stream double, then compares bytes at
 * computed offsets or reads them into a fresh course. The double holds the state shared between
 * runs: bytes, read cursor, call count and planned failure, which tests reset by hand. Refusals
 * are told apart by their exact return code, and an instance that refused a stream has to accept a
 * good one afterwards.
 */
#include "script/vm/script_snapshot.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "files/saves/save_neighbours.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/snapshot_stream_double.h"

namespace {

// Both are sizes in bytes: the fixed record opens the stream and the id list follows it, so the
// offsets of the task lists and slots are built on their sum.
const uint32_t kRecord = SCRIPT_SNAPSHOT_RECORD, kIds = SCRIPT_SNAPSHOT_ID_LIST;

ScriptValue iv(int32_t v) { return script_value_int(v); }
// The address of a value for one call (the temporary lives to the end of the statement).
const ScriptValue* P(const ScriptValue& v) { return &v; }
// script_table_get hands back the address of this default when a key is absent, so a missing entry
// reads as nil.
const ScriptValue kNil = script_value_nil();

// A course with three tasks (items 2, 3, 1) and one challenge, and module tables in
// slots 3 and 7.
void full_course(ScriptCourse* c) {
  ScriptTaskLayout a, b, d, ch;
  a.id = 1;
  a.items.resize(2);
  b.id = 2;
  b.items.resize(3);
  d.id = 3;
  d.items.resize(1);
  ch.id = 1000;
  ch.items.resize(2);
  // A failed ASSERT returns from this function only. Under SetUp GoogleTest then skips the test
  // body, but a test that calls this directly carries on with a half-built course.
  ASSERT_EQ(c->build(1, 2, {a, b, d}, {ch}), 0);
  ASSERT_EQ(script_value_table_slot_reset(&c->values, 3), 0);
  ASSERT_EQ(script_value_table_slot_reset(&c->values, 7), 0);
}

// The double is installed before the course is built and, being declared first, is destroyed after
// it, so the course can still reach the double while it is torn down.
struct SnapshotFixture : ::testing::Test {
  SnapshotStreamDouble s;
  ScriptCourse c;
  void SetUp() override {
    s.install();
    full_course(&c);
  }
  ScriptTable* slot(uint32_t i) { return script_value_table_get(&c.values, i); }
  // Moves a task to the end of a list with a state.
  ScriptTask* place(ScriptTask** list, int32_t id, uint32_t state) {
    // The task has to be on the inactive list: a second call for the same id would find nothing
    // and go on to use a null pointer.
    ScriptTask* t = script_task_find(c.in.inactive, id);
    EXPECT_NE(t, nullptr);
    // Unlinking comes before next is overwritten below; the other way round, the rest of the
    // inactive list would be cut off with the task.
    script_task_unlink(&c.in.inactive, t);
    t->state = state;
    ScriptTask** at = list;
    while (*at) at = &(*at)->next;
    t->next = nullptr;
    *at = t;
    return t;
  }
};

TEST_F(SnapshotFixture, IdleInstanceWritesItsRecordsAndEmptyTables) {
  ASSERT_EQ(script_snapshot_write(&c.in, s.stream()), 0);
  // The records, two list counts, the slot count, two empty tables, the request.
  ASSERT_EQ(s.bytes.size(), kRecord + kIds + 4 + 4 + 4 + 2 * (4 + 12) + 8);
  uint64_t at = kRecord;
  EXPECT_EQ(s.u32_at(at), 0xFFFFFFFFu) << "no collectible set";
  EXPECT_EQ(s.u32_at(at + 8), 0u);
  // From here on, at marks the active count, with the pending count at +4, the slot count at +8
  // and the first slot at +12.
  at += kIds;
  EXPECT_EQ(s.u32_at(at), 0u) << "active";
  EXPECT_EQ(s.u32_at(at + 4), 0u) << "pending";
  EXPECT_EQ(s.u32_at(at + 8), 2u) << "slots";
  // A slot is its index and a 12-byte table header whose last word is the entry count, so the
  // empty slots 3 and 7 give four words each. These 32 bytes put the request at 12 + 32 = 44.
  const uint32_t want[] = {3, 0, 0, 0, 7, 0, 0, 0};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(s.u32_at(at + 12 + 4 * i), want[i]) << i;
  EXPECT_EQ(s.u32_at(at + 44), 0u) << "no deferred request";
  EXPECT_EQ(s.u32_at(at + 48), 0xFFFFFFFFu);
}

TEST_F(SnapshotFixture, TablesWithCyclesAreRefusedAndSharedOnesWrittenTwice) {
  ScriptTable* inner = nullptr;
  ASSERT_EQ(script_table_create(&inner, 8), 0);
  // v borrows the pointer without raising the count. Each set below takes a reference of its own,
  // so the handle inner is still released once at the end.
  ScriptValue v = script_value_nil();
  v.type = SCRIPT_VALUE_TABLE;
  v.payload.table = inner;
  ASSERT_EQ(script_table_set(inner, P(iv(1)), P(iv(5))), 0);
  ASSERT_EQ(script_table_set(slot(3), P(iv(1)), &v), 0);
  ASSERT_EQ(script_table_set(slot(3), P(iv(2)), &v), 0);
  // An integer takes 8 bytes, a type word and a payload word. Each outer entry is then 8 for the
  // key, 4 for the table's type word, 12 for its header and 16 for its pair, which makes 12 + 2 *
  // 40 = 92 bytes in all.
  ASSERT_EQ(script_table_write(s.stream(), slot(3)), 0);
  // Root header, two entries each with a key, a table value (header + one entry).
  EXPECT_EQ(s.bytes.size(), 12u + 2 * (8 + 4 + 12 + 16));

  // The inner table used as a key of itself, and as a value of itself.
  s.bytes.clear();
  ScriptTable* self = nullptr;
  ASSERT_EQ(script_table_create(&self, 4), 0);
  ScriptValue sv = script_value_nil();
  sv.type = SCRIPT_VALUE_TABLE;
  sv.payload.table = self;
  ASSERT_EQ(script_table_set(self, &sv, P(iv(1))), 0);
  EXPECT_EQ(script_table_write(s.stream(), self), 114);
  // Storing nil removes the entry with the table as key, so the next refusal can only come from
  // the table as value.
  ASSERT_EQ(script_table_set(self, &sv, P(script_value_nil())), 0);
  ASSERT_EQ(script_table_set(self, P(iv(3)), &sv), 0);
  EXPECT_EQ(script_table_write(s.stream(), self), 114);
  // A deeper cycle: inner -> self -> inner.
  ASSERT_EQ(script_table_set(self, P(iv(3)), &v), 0);
  ASSERT_EQ(script_table_set(inner, P(iv(9)), &sv), 0);
  EXPECT_EQ(script_table_write(s.stream(), slot(3)), 114);
  ASSERT_EQ(script_table_set(inner, P(iv(9)), P(script_value_nil())), 0);
  // The instance write fails the same way with the cycle back in a module table.
  ASSERT_EQ(script_table_set(inner, P(iv(9)), &v), 0);
  s.bytes.clear();
  EXPECT_EQ(script_snapshot_write(&c.in, s.stream()), 114);
  // The entry has to go before the handles do: a table that holds itself keeps its count above
  // zero and would leak.
  ASSERT_EQ(script_table_set(inner, P(iv(9)), P(script_value_nil())), 0);
  script_table_release(&self);
  script_table_release(&inner);

  // A bad type word ends the write.
  ScriptTable* bad = nullptr;
  ASSERT_EQ(script_table_create(&bad, 2), 0);
  ASSERT_EQ(script_table_set(bad, P(iv(1)), P(iv(1))), 0);
  // Two buckets mean a mask of 1, and each remainder by 1 is 0, so the only entry sits in a bucket
  // head and is reached without walking a chain.
  ScriptTableNode* node = &bad->buckets[script_table_bucket(bad, P(iv(1)))];
  node->value.type = 6;
  EXPECT_EQ(script_table_write(s.stream(), bad), 42);
  // The valid type word returns before the release, so that the table being freed is well formed
  // again.
  node->value.type = SCRIPT_VALUE_INT;
  script_table_release(&bad);
}

// Every entry of b is in a with an equal value, and the counts agree; nested tables are
// compared the same way.
void expect_same_entries(const ScriptTable* a, const ScriptTable* b, int depth = 0) {
  // Ends the recursion after eight levels, so that a table containing itself gives a test failure
  // and not a stack overflow.
  ASSERT_LT(depth, 8);
  uint32_t na = 0, nb = 0;
  // Bucket heads are nodes inside the array, so an unused bucket still has a node. Its nil value
  // keeps it out of the count.
  for (uint32_t k = 0; k <= a->mask; ++k)
    for (const ScriptTableNode* n = &a->buckets[k]; n; n = n->next) na += n->value.type != SCRIPT_VALUE_NIL;
  for (uint32_t k = 0; k <= b->mask; ++k) {
    for (const ScriptTableNode* n = &b->buckets[k]; n; n = n->next) {
      if (n->value.type == SCRIPT_VALUE_NIL) continue;
      ++nb;
      // An absent key yields this nil, whose type differs from that of the value being sought, so
      // the type check below catches missing entries too.
      const ScriptValue nil = script_value_nil();
      const ScriptValue* got = script_table_get(a, &n->key, &nil);
      ASSERT_EQ(got->type, n->value.type);
      if (got->type == SCRIPT_VALUE_TABLE) {
        expect_same_entries(got->payload.table, n->value.payload.table, depth + 1);
      } else {
        EXPECT_EQ(script_value_equal(got, &n->value), 1);
      }
    }
  }
  // Each counted entry of b was found in a, so equal counts rule out extra entries in a.
  EXPECT_EQ(na, nb);
}

TEST_F(SnapshotFixture, TablesReadBackWithTheirEntriesAndStandardBucketCounts) {
  ScriptTable* wide = nullptr;
  ASSERT_EQ(script_table_create(&wide, 64), 0);
  for (int32_t k = 0; k < 200; ++k) {  // chains in every bucket
    // The values run from 0.0 to 99.5 in halves, which a float holds exactly.
    ASSERT_EQ(script_table_set(wide, P(iv(k)), P(script_value_float((float)k * 0.5f))), 0);
  }
  ScriptValue wv = script_value_nil();
  wv.type = SCRIPT_VALUE_TABLE;
  wv.payload.table = wide;
  ASSERT_EQ(script_table_set(slot(7), P(script_value_id(0xABCD)), &wv), 0);
  ASSERT_EQ(script_table_set(slot(7), P(iv(-4)), P(script_value_id(77))), 0);
  // Two keys of one bucket (the bucket is the hash modulo the mask, 63).
  ASSERT_EQ(script_table_set(slot(7), P(iv(1)), P(iv(10))), 0);
  ASSERT_EQ(script_table_set(slot(7), P(iv(64)), P(iv(11))), 0);
  // A table key whose own entries come before its value.
  ScriptTable* key_table = nullptr;
  ASSERT_EQ(script_table_create(&key_table, 2), 0);
  ASSERT_EQ(script_table_set(key_table, P(iv(1)), P(iv(2))), 0);
  ScriptValue kv = script_value_nil();
  kv.type = SCRIPT_VALUE_TABLE;
  kv.payload.table = key_table;
  ASSERT_EQ(script_table_set(slot(3), &kv, P(iv(42))), 0);

  ASSERT_EQ(script_snapshot_write(&c.in, s.stream()), 0);
  ScriptCourse fresh;
  // No tasks are needed because the stream's lists are empty, but slots 3 and 7 are, since a
  // stream that names a slot without a table is refused.
  ASSERT_EQ(fresh.build(1, 2, {}, {}), 0);
  ASSERT_EQ(script_value_table_slot_reset(&fresh.values, 3), 0);
  ASSERT_EQ(script_value_table_slot_reset(&fresh.values, 7), 0);
  ASSERT_EQ(script_table_set(script_value_table_get(&fresh.values, 7), P(iv(99)),
                             P(iv(1))),
            0);
  // What the fresh tables held goes, cycles through them among it (the leak check and the
  // address checks watch the release).
  ScriptTable* fresh7 = script_value_table_get(&fresh.values, 7);
  // Storing fresh7 in itself adds one reference to it and storing it in loop adds another. These
  // are the two that the read has to give back.
  ScriptValue self7 = script_value_nil();
  self7.type = SCRIPT_VALUE_TABLE;
  self7.payload.table = fresh7;
  ASSERT_EQ(script_table_set(fresh7, P(iv(98)), &self7), 0);
  ScriptTable* loop = nullptr;
  ASSERT_EQ(script_table_create(&loop, 4), 0);
  ASSERT_EQ(script_table_set(loop, P(iv(1)), &self7), 0);
  ScriptValue lv = script_value_nil();
  lv.type = SCRIPT_VALUE_TABLE;
  lv.payload.table = loop;
  ASSERT_EQ(script_table_set(fresh7, P(iv(97)), &lv), 0);
  // From here fresh7 alone holds loop, so emptying fresh7 has to free loop and, through it, a
  // reference to fresh7 itself while it is being emptied.
  script_table_release(&loop);
  const uint64_t before = fresh7->references;
  // 127, 190 and 253 all leave remainder 1 when divided by the mask 63, so they land in one bucket
  // and the read has to clear chained nodes as well as heads.
  for (int32_t k : {127, 190, 253}) ASSERT_EQ(script_table_set(fresh7, P(iv(k)), P(iv(k))), 0);  // a chain there
  ASSERT_EQ(script_snapshot_read(&fresh.in, s.stream()), 0);
  EXPECT_EQ(s.cursor, s.bytes.size());
  ScriptTable* got7 = script_value_table_get(&fresh.values, 7);
  EXPECT_EQ(got7->mask + 1, SCRIPT_TABLE_BUCKETS_GLOBAL);
  const ScriptValue nil = script_value_nil();
  // Comparing addresses shows that the key is absent, because the lookup returned the default
  // itself and not a stored value.
  EXPECT_EQ(script_table_get(got7, P(iv(99)), &nil), &nil) << "old contents are gone";
  EXPECT_EQ(got7, fresh7) << "restored in place";
  EXPECT_EQ(got7->references, before - 2) << "the cycles' references are given back";
  expect_same_entries(got7, slot(7));
  const ScriptValue* nested = script_table_get_id(got7, 0xABCD, &nil);
  ASSERT_EQ(nested->type, SCRIPT_VALUE_TABLE);
  EXPECT_EQ(nested->payload.table->mask + 1, SCRIPT_TABLE_BUCKETS_NEW) << "a 64-bucket table comes back with 32";
  // The table key comes back as a new table with the same entries and value 42.
  ScriptTable* got3 = script_value_table_get(&fresh.values, 3);
  // The key that comes back is another table object than key_table, so the nodes are walked to
  // find it instead of looking it up.
  uint32_t seen = 0;
  for (uint32_t k = 0; k <= got3->mask; ++k) {
    for (const ScriptTableNode* n = &got3->buckets[k]; n; n = n->next) {
      if (n->value.type == SCRIPT_VALUE_NIL) continue;
      ++seen;
      ASSERT_EQ(n->key.type, SCRIPT_VALUE_TABLE);
      expect_same_entries(n->key.payload.table, key_table);
      EXPECT_EQ(script_value_low(&n->value), 42u);
    }
  }
  EXPECT_EQ(seen, 1u);
  script_table_release(&wide);
  script_table_release(&key_table);
}

TEST_F(SnapshotFixture, InstanceStateRoundTripsIntoAFreshInstance) {
  c.in.player = 4;
  // Entries 1 and 3 stay unused, so a read that moved the watches together would be noticed at 2
  // and 4.
  c.in.watches[0] = {1, 11, 12};
  c.in.watches[2] = {1, 21, 22};
  c.in.watches[4] = {1, 0x41, 0x42};
  c.in.tracking = 1;
  c.in.tracked_handle = 0x305;
  c.in.tracked_player = 2;
  const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(script_event3_post(&c.in, payload), 0);
  c.in.trigger_read = 3;
  // 15 is the highest ring index: the bounds tests below expect 16 to be refused.
  c.in.trigger_write = 15;
  c.in.triggers[15] = {-7, 4, 1};
  c.in.native_ids_header[0] = 9;
  c.in.native_ids_header[1] = 3;
  c.in.native_id_count = 2;
  c.in.native_ids[0] = 0x101;
  c.in.native_ids[1] = 0x202;
  ScriptTask* t2 = place(&c.in.active, 2, SCRIPT_TASK_UPDATING);
  t2->item_index = 1;
  t2->items[0].state = 3;
  t2->items[1].state = 2;
  ASSERT_EQ(script_table_create(&t2->arguments, 8), 0);
  ASSERT_EQ(script_table_set(t2->arguments, P(iv(7)), P(iv(1234))), 0);
  // 1000 is the challenge. It goes behind task 2 so that the list order can be checked, and it
  // gets no argument table.
  place(&c.in.active, 1000, SCRIPT_TASK_STARTED)->item_index = 0;
  place(&c.in.pending, 3, SCRIPT_TASK_CREATED);
  c.in.request_kind = 5;  // queued, not yet served
  c.in.request_argument = 1000;
  ASSERT_EQ(script_snapshot_write(&c.in, s.stream()), 0);

  ScriptCourse fresh;
  full_course(&fresh);
  // What the fresh instance had in its lists goes back to the inactive list first.
  ScriptTask* stale = script_task_find(fresh.in.inactive, 1);
  script_task_unlink(&fresh.in.inactive, stale);
  stale->state = SCRIPT_TASK_UPDATING;
  stale->next = fresh.in.active;
  fresh.in.active = stale;
  // An instance with an event object counts as busy, and the read would answer 16.
  fresh.in.event_object = nullptr;
  ASSERT_EQ(script_snapshot_read(&fresh.in, s.stream()), 0);

  EXPECT_EQ(fresh.in.player, 4u);
  EXPECT_EQ(fresh.in.watches[0].a, 11u);
  EXPECT_EQ(fresh.in.watches[2].b, 22u);
  EXPECT_EQ(fresh.in.watches[4].b, 0x42u);
  EXPECT_EQ(fresh.in.tracking, 1);
  EXPECT_EQ(fresh.in.tracked_handle, 0x305u);
  EXPECT_EQ(fresh.in.tracked_player, 2u);
  EXPECT_EQ(fresh.in.queued, 3u);
  // The whole array is compared, including the entries behind the three that are queued.
  EXPECT_EQ(memcmp(fresh.in.queue, c.in.queue, sizeof c.in.queue), 0);
  EXPECT_EQ(fresh.in.trigger_read, 3u);
  EXPECT_EQ(fresh.in.trigger_write, 15u);
  EXPECT_EQ(fresh.in.triggers[15].argument, -7);
  EXPECT_EQ(fresh.in.triggers[15].type, 4u);
  EXPECT_EQ(fresh.in.native_ids_header[0], 9u);
  EXPECT_EQ(fresh.in.native_id_count, 2u);
  EXPECT_EQ(fresh.in.native_ids[1], 0x202u);
  EXPECT_EQ(fresh.in.request_kind, 5u);
  EXPECT_EQ(fresh.in.request_argument, 1000);
  ASSERT_NE(fresh.in.active, nullptr);
  EXPECT_EQ(fresh.in.active->id, 2u) << "list order is kept";
  ASSERT_NE(fresh.in.active->next, nullptr);
  EXPECT_EQ(fresh.in.active->next->id, 1000u);
  EXPECT_EQ(fresh.in.active->next->next, nullptr);
  ASSERT_NE(fresh.in.pending, nullptr);
  EXPECT_EQ(fresh.in.pending->id, 3u);
  EXPECT_EQ(stale->state, SCRIPT_TASK_CREATED) << "a task of the old lists is inactive with state 0";
  EXPECT_EQ(script_task_find(fresh.in.inactive, 1), stale);
  ScriptTask* r2 = fresh.in.active;
  EXPECT_EQ(r2->state, SCRIPT_TASK_UPDATING);
  EXPECT_EQ(r2->item_index, 1);
  EXPECT_EQ(r2->items[0].state, 3u);
  EXPECT_EQ(r2->items[1].state, 2u);
  ASSERT_NE(r2->arguments, nullptr);
  EXPECT_EQ(r2->arguments->mask + 1, SCRIPT_TABLE_BUCKETS_MESSAGE);
  EXPECT_EQ(script_value_low(script_table_get(r2->arguments, P(iv(7)), &kNil)), 1234u);
  // A task written without arguments comes back with a null pointer, not with an empty table.
  EXPECT_EQ(fresh.in.active->next->arguments, nullptr);
}

TEST_F(SnapshotFixture, FunctionValuesReadBackEqualToTheLoadedModulesFunctionInAnotherRun) {
  // A chunk source is the module, the first byte of the chunk and the number of bytes from there
  // to the end of the module's data. Index 1 picks the second chunk.
  const uint64_t off = c.image.chunk_offsets[1];
  const ScriptChunkSource src = {&c.image.module, c.image.module.data.data() + off,
                                 c.image.module.data.size() - off};
  ScriptFuncRef* live = nullptr;
  ASSERT_EQ(script_prototype_get(&c.in.prototypes, &src, &live), 0);
  ScriptValue fn = script_value_nil();
  fn.type = SCRIPT_VALUE_FUNCTION;
  fn.payload.funcref = live;
  fn.aux = 0;
  ASSERT_EQ(script_table_set(slot(3), P(iv(1)), &fn), 0);
  ASSERT_EQ(script_table_set(slot(7), P(iv(2)), &fn), 0);
  ASSERT_EQ(script_snapshot_write(&c.in, s.stream()), 0);
  EXPECT_EQ(s.functions.size(), 1u) << "one list entry for both uses";
  ASSERT_EQ(s.carry(), 0);

  // Another run: a fresh instance over the same module, its function loaded first.
  ScriptCourse fresh;
  full_course(&fresh);
  const uint64_t off2 = fresh.image.chunk_offsets[1];
  const ScriptChunkSource src2 = {&fresh.image.module, fresh.image.module.data.data() + off2,
                                  fresh.image.module.data.size() - off2};
  ScriptFuncRef* live2 = nullptr;
  ASSERT_EQ(script_prototype_get(&fresh.in.prototypes, &src2, &live2), 0);
  // The double is given the fresh instance's prototypes and module before the read, because the
  // restored values have to equal live2, the function of this run, and not the one that was
  // written.
  s.cache = &fresh.in.prototypes;
  s.module = &fresh.image.module;
  ASSERT_EQ(script_snapshot_read(&fresh.in, s.stream()), 0);
  ScriptValue want = script_value_nil();
  want.type = SCRIPT_VALUE_FUNCTION;
  want.payload.funcref = live2;
  const ScriptValue* got = script_table_get(script_value_table_get(&fresh.values, 3), P(iv(1)), &kNil);
  ASSERT_EQ(got->type, SCRIPT_VALUE_FUNCTION);
  EXPECT_EQ(script_value_equal(got, &want), 1);
  got = script_table_get(script_value_table_get(&fresh.values, 7), P(iv(2)), &kNil);
  EXPECT_EQ(script_value_equal(got, &want), 1);
  script_value_table_clear(&fresh.values);
  s.drop_functions();
}

// A course with only task 2 (three items) and module tables in slots 3 and 7.
void small_course(ScriptCourse* c) {
  // The only task has the id and item count of the task in the stream. With a single task, the
  // lists together have to hold exactly one entry after any read.
  ScriptTaskLayout b;
  b.id = 2;
  b.items.resize(3);
  ASSERT_EQ(c->build(1, 2, {b}, {}), 0);
  ASSERT_EQ(script_value_table_slot_reset(&c->values, 3), 0);
  ASSERT_EQ(script_value_table_slot_reset(&c->values, 7), 0);
}

// The stream with one word changed at an offset.
struct Patch {
  const char* what;
  // The four bytes at offset are overwritten with value, and want is the exact code the read has
  // to return.
  uint64_t offset;
  uint32_t value;
  int want;
};

TEST_F(SnapshotFixture, HostileStreamsAreRefusedAndLeaveTheInstanceUsable) {
  ScriptTask* t = place(&c.in.active, 2, SCRIPT_TASK_STARTED);
  ASSERT_EQ(script_table_create(&t->arguments, 8), 0);
  ASSERT_EQ(script_table_set(t->arguments, P(iv(1)), P(iv(2))), 0);
  ASSERT_EQ(script_table_set(slot(7), P(iv(5)), P(iv(6))), 0);
  ASSERT_EQ(script_snapshot_write(&c.in, s.stream()), 0);
  const std::vector<uint8_t> good = s.bytes;
  const uint64_t lists = kRecord + kIds;
  const uint64_t task = lists + 4;  // id, state, items, index, 0, flag, table (12 + 16), 3 states
  // The task takes 64 bytes: six words (24), a table with one integer pair (28) and three item
  // states (12).
  const uint64_t pending = task + 24 + 28 + 12;
  const uint64_t slots = pending + 4;
  // Limits are probed one past the end, as with slot 50 where 49 is the last. Type word 5 turns
  // the first key into a function, and its old payload 1 is then read as the function number.
  // Three integer pairs in slot 3's table would take 48 bytes, but only 40 follow its header: 32
  // for slot 7 and 8 for the request.
  const Patch patches[] = {
      {"queue count", 64, 33, 34},
      {"ring read index", 452, 16, 34},
      {"ring write index", 456, 16, 34},
      {"player", 0, 6, 34},
      {"native list count", kRecord + 8, 65, 34},
      {"task count beyond the bytes", lists, 1000, 34},
      {"negative task count", lists, 0x80000000u, 34},
      {"unknown task", task, 77, 2},
      {"item count", task + 8, 2, 34},
      {"table flag", task + 20, 2, 34},
      {"argument entries beyond the bytes", task + 24 + 8, 100, 34},
      {"argument type word", task + 24 + 12, 6, 42},
      {"argument function number", task + 24 + 12, 5, 120},
      {"slot count", slots, 51, 34},
      {"slot index", slots + 4, 50, 34},
      {"empty slot", slots + 4, 4, 34},
      {"entries of a module table", slots + 4 + 4 + 8, 3, 34},
      {"request kind", good.size() - 8, 7, 34},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    ScriptCourse fresh;
    small_course(&fresh);
    s.bytes = good;
    s.cursor = 0;
    // The patched word has to lie inside the stream, since memcpy does not check the vector's
    // bounds.
    ASSERT_LT(p.offset + 4, s.bytes.size());
    memcpy(&s.bytes[p.offset], &p.value, 4);
    EXPECT_EQ(script_snapshot_read(&fresh.in, s.stream()), p.want);
    // Whatever happened, every task is listed once and the instance reads a good stream.
    uint32_t listed = 0;
    // A task dropped by a failed read would give 0 here, and one linked into two lists would give
    // 2.
    for (ScriptTask* head : {fresh.in.inactive, fresh.in.active, fresh.in.pending})
      for (ScriptTask* k = head; k; k = k->next) ++listed;
    EXPECT_EQ(listed, 1u);
    s.bytes = good;
    s.cursor = 0;
    // The good stream names slot 7, so the slot is given a new table before the second read.
    ASSERT_EQ(script_value_table_slot_reset(&fresh.values, 7), 0);
    EXPECT_EQ(script_snapshot_read(&fresh.in, s.stream()), 0);
    ASSERT_NE(fresh.in.active, nullptr);
    EXPECT_EQ(fresh.in.active->id, 2u);
  }
  // A failed task read puts the task back; tables keep the pairs stored before.
  {
    ScriptCourse fresh;
    small_course(&fresh);
    // The cut falls 6 bytes into the 12-byte header of the argument table. The task's own six
    // words are complete, so the read fails after it knows the task.
    s.bytes.assign(good.begin(), good.begin() + (long)(task + 30));
    s.cursor = 0;
    EXPECT_EQ(script_snapshot_read(&fresh.in, s.stream()), 104) << "a short stream gives the stream's code";
    EXPECT_EQ(fresh.in.active, nullptr);
    ASSERT_NE(fresh.in.inactive, nullptr);
    EXPECT_EQ(fresh.in.inactive->id, 2u);
  }
  // Short at every length: the stream's code or a bound, never a crash.
  for (uint64_t cut = 0; cut < good.size(); cut += 7) {
    ScriptCourse fresh;
    small_course(&fresh);
    s.bytes.assign(good.begin(), good.begin() + (long)cut);
    s.cursor = 0;
    // 34 is possible as well as 104, because counts are compared with the bytes that are left: a
    // shortened stream can fail that bound before it runs dry.
    const int rc = script_snapshot_read(&fresh.in, s.stream());
    EXPECT_TRUE(rc == 104 || rc == 34) << cut << " " << rc;
  }
}

TEST_F(SnapshotFixture, BusyOrBadInstancesAndStreamsAreRefused) {
  EXPECT_EQ(script_snapshot_write(&c.in, nullptr), 22);
  EXPECT_EQ(script_snapshot_read(&c.in, nullptr), 22);
  // A stream in another mode is refused in both directions before a byte is moved, which the empty
  // buffer confirms below.
  s.mode = 1;
  EXPECT_EQ(script_snapshot_write(&c.in, s.stream()), 129);
  EXPECT_EQ(script_snapshot_read(&c.in, s.stream()), 129);
  s.mode = SCRIPT_SNAPSHOT_STREAM_MODE;
  EXPECT_TRUE(s.bytes.empty());

  // Only the address is used, as a non-null value for the pointer fields in the cases.
  int object = 0;
  struct Busy {
    const char* what;
    void (*set)(ScriptInstance*, void*);
    // 1 marks a state that is accepted while the double reports a busy replay. The other states
    // are refused even then.
    int replay_busy_passes;
  };
  const Busy cases[] = {
      {"executing", [](ScriptInstance* in, void*) { in->execution_depth = 1; }, 0},
      {"continuation", [](ScriptInstance* in, void* p) { in->continuation = (ScriptContinuation*)p; }, 0},
      {"dispatch round", [](ScriptInstance* in, void*) { in->dispatch_busy = 1; }, 0},
      {"request error", [](ScriptInstance* in, void*) { in->request_error = 5; }, 0},
      {"host marker", [](ScriptInstance* in, void*) { in->host_marker = 1; }, 1},
      {"request step", [](ScriptInstance* in, void*) { in->request_step = 2; }, 1},
      {"host state", [](ScriptInstance* in, void*) { in->host_state = 3; }, 1},
      {"challenge start", [](ScriptInstance* in, void*) { in->cstart_step = 1; }, 0},
      {"challenge end", [](ScriptInstance* in, void*) { in->cend_step = 1; }, 0},
      {"native marker", [](ScriptInstance* in, void*) { in->native_marker = 1; }, 0},
      {"current task", [](ScriptInstance* in, void*) { in->current_task = in->inactive; }, 0},
      {"current item", [](ScriptInstance* in, void*) { in->current_item = in->inactive->items; }, 0},
      {"event object", [](ScriptInstance* in, void* p) { in->event_object = (WorldObject*)p; }, 0},
      {"event payload", [](ScriptInstance* in, void* p) { in->event_payload = (const uint8_t*)p; }, 0},
  };
  for (const Busy& b : cases) {
    SCOPED_TRACE(b.what);
    // A shallow copy is enough: the cases change fields of the instance itself and nothing behind
    // its pointers, so writing the copy back undoes each case before the next.
    ScriptInstance saved = c.in;
    b.set(&c.in, &object);
    EXPECT_EQ(script_snapshot_check(&c.in), 16);
    EXPECT_EQ(script_snapshot_write(&c.in, s.stream()), 16);
    EXPECT_EQ(script_snapshot_read(&c.in, s.stream()), 16);
    s.replay_busy = 1;
    EXPECT_EQ(script_snapshot_check(&c.in), b.replay_busy_passes ? 0 : 16);
    s.replay_busy = 0;
    c.in = saved;
  }
  EXPECT_TRUE(s.bytes.empty());
  EXPECT_EQ(script_snapshot_check(&c.in), 0);
  EXPECT_EQ(script_snapshot_check(nullptr), 22);
  // An instance of zeros lacks what the check needs and gets 22, not the busy code 16. Taking the
  // modules away from a good course gives the same answer.
  ScriptInstance bare = {};
  EXPECT_EQ(script_snapshot_check(&bare), 22);
  ScriptModuleSet* modules = c.in.modules;
  c.in.modules = nullptr;
  EXPECT_EQ(script_snapshot_check(&c.in), 22);
  c.in.modules = modules;

  // Bounds on the writing side.
  c.in.queued = 33;
  EXPECT_EQ(script_snapshot_write(&c.in, s.stream()), 34);
  c.in.queued = 0;
  c.in.trigger_write = 16;
  EXPECT_EQ(script_snapshot_write(&c.in, s.stream()), 34);
  c.in.trigger_write = 0;
  c.in.native_id_count = 65;
  EXPECT_EQ(script_snapshot_write(&c.in, s.stream()), 34);
  c.in.native_id_count = 0;
  EXPECT_TRUE(s.bytes.empty());
}

TEST_F(SnapshotFixture, StreamErrorsPassThroughAtEveryCall) {
  ScriptTask* t = place(&c.in.pending, 1, SCRIPT_TASK_CREATED);
  ASSERT_EQ(script_table_create(&t->arguments, 8), 0);
  ASSERT_EQ(script_table_set(t->arguments, P(iv(1)), P(iv(2))), 0);
  ASSERT_EQ(script_table_set(slot(3), P(iv(1)), P(iv(2))), 0);
  ASSERT_EQ(script_snapshot_write(&c.in, s.stream()), 0);
  // The successful write gives the number of stream calls, and the loop then makes each of them
  // fail in turn. The reads are covered the same way.
  const int64_t writes = s.calls;
  const std::vector<uint8_t> good = s.bytes;
  for (int64_t k = 0; k < writes; ++k) {
    s.bytes.clear();
    // The count restarts with each run, so fail_call means the k-th call of this run.
    s.calls = 0;
    s.fail_call = k;
    s.fail_error = 28;
    EXPECT_EQ(script_snapshot_write(&c.in, s.stream()), 28) << k;
  }
  s.bytes = good;
  s.calls = 0;
  s.fail_call = -1;
  // The instance reads its own stream: its pending task 1 first returns to the inactive list,
  // where the stream's task 1 is then found.
  ASSERT_EQ(script_snapshot_read(&c.in, s.stream()), 0);
  const int64_t reads = s.calls;
  for (int64_t k = 0; k < reads; ++k) {
    s.cursor = 0;
    s.calls = 0;
    s.fail_call = k;
    s.fail_error = 104;
    EXPECT_EQ(script_snapshot_read(&c.in, s.stream()), 104) << k;
  }
  s.fail_call = -1;
  s.cursor = 0;
  EXPECT_EQ(script_snapshot_read(&c.in, s.stream()), 0) << "usable after every failure";
  ASSERT_NE(c.in.pending, nullptr);
  EXPECT_EQ(c.in.pending->id, 1u);
}

TEST(ScriptSnapshotSaves, TheSaveEntriesNameTheBoundInstance) {
  // The entries are filled into a copy, so the table that save_neighbours returns is not the one
  // changed here.
  SaveNeighbours t = *save_neighbours();
  script_snapshot_saves_fill(&t);
  ScriptCourse c;
  // The ints only lend distinct addresses; other stands for a game the instance is not bound to.
  int world = 0, link = 0, effects = 0, actors = 0, game = 0, other = 0;
  c.d.links = {&world, &link, &effects};
  ScriptOwnerBinding binding = {&world, &link, nullptr, &actors, &effects, &game, &c.in};
  ScriptState* state = script_snapshot_state(&c.in);
  EXPECT_EQ(t.script_state_current((GameModule*)&game, state), 0) << "not bound yet";
  ASSERT_EQ(script_instance_bind_owner(&c.in, &binding), 0);
  EXPECT_EQ(t.script_state_current((GameModule*)&game, state), 1);
  EXPECT_EQ(t.script_state_current((GameModule*)&other, state), 0);
  EXPECT_EQ(t.script_state_current((GameModule*)&game, nullptr), 0);
  SnapshotStreamDouble s;
  s.install();
  EXPECT_EQ(t.script_snapshot_write(state, s.stream()), 0);
  // No tasks and no module tables: the three counts take 12 bytes and the request 8.
  EXPECT_EQ(s.bytes.size(), kRecord + kIds + 12u + 8u);
  EXPECT_EQ(t.script_snapshot_read(state, s.stream()), 0);
  EXPECT_EQ(s.cursor, s.bytes.size());
  // The binding and the ints are declared after c and end before it, so the owner is cleared while
  // they still exist.
  c.in.owner = nullptr;
}

TEST(ScriptSnapshotSaves, UnbuiltStreamOperationsAnswer129) {
  ScriptCourse c;
  // Holds only if the doubles of earlier tests have taken their operations out again, so a double
  // left installed shows up here.
  ASSERT_EQ(script_snapshot_ops(), script_snapshot_ops_unbuilt());
  int stream = 0;
  EXPECT_EQ(script_snapshot_write(&c.in, (SnapshotStream*)&stream), 129);
  EXPECT_EQ(script_snapshot_read(&c.in, (SnapshotStream*)&stream), 129);
}

}  // namespace

namespace {

// A module table of the fresh instance that the stream does not name is emptied to a
// module table's standard size, not left with what it held before the read.
TEST_F(SnapshotFixture, AFreshSlotTheStreamDoesNotNameIsEmptied) {
  // With slot 7 cleared on the writing side, the stream names slot 3 alone, while the reading side
  // has both.
  ASSERT_EQ(script_value_table_slot_clear(&c.values, 7), 0);
  ASSERT_EQ(script_snapshot_write(&c.in, s.stream()), 0);
  ScriptCourse fresh;
  full_course(&fresh);
  ASSERT_NE(script_value_table_get(&fresh.values, 7), nullptr);
  // A slot whose table has another size than a module table's, holding a value.
  ScriptTable** held = &fresh.values.slots[7]->table;
  // Releasing first also sets the pointer to null, which script_table_create needs, as it refuses
  // an occupied slot with 22.
  script_table_release(held);
  ASSERT_EQ(script_table_create(held, 8), 0);
  ScriptTable* stale = script_value_table_get(&fresh.values, 7);
  ASSERT_EQ(script_table_set(stale, P(iv(5)), P(iv(6))), 0);
  ASSERT_EQ(script_snapshot_read(&fresh.in, s.stream()), 0);
  // The table is fetched again because the read may have replaced the one stale points to.
  ScriptTable* got = script_value_table_get(&fresh.values, 7);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->mask + 1, SCRIPT_TABLE_BUCKETS_GLOBAL);
  EXPECT_EQ(script_table_get(got, P(iv(5)), &kNil)->type, (uint32_t)SCRIPT_VALUE_NIL);
}

}  // namespace
