// Chunk decoding in the header rules' order, round trips through the encoder, and the
// prototype cache: one funcref per (module, chunk), adoption of replay functions.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "script/vm/script_chunk.h"
#include "script/vm/script_value.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/script_vm_doubles.h"

namespace {

// Assembles small chunks in memory and drives them through the decoder, the encoder and the
// prototype cache, checking both the status returned and what is left allocated. The first two
// tests decode into a bare funcref, while the others share PrototypeFixture, which puts two chunks
// into one module and owns the cache list. There a get yields a live funcref, encode turns it into
// an identity and a blob, and restore, list and a later get try to join the restored copy to the
// loaded chunk. Statuses are compared as literal numbers, so changing a refusal code fails here.
LunAsm two_functions() {
  LunAsm a;
  a.function(2).load_int(2, 5).op("ret", 2);
  a.function(0).op("retnil");
  return a;
}

// Looks at both pointers and both counts, so a refused decode that leaves an array or a stale
// count behind is caught.
bool decoded_nothing(const ScriptFuncRef& f) {
  return !f.code && !f.entries && f.code_count == 0 && f.entry_count == 0;
}

TEST(ScriptChunk, DecodeRefusesEveryBrokenRuleWithItsCode) {
  const LunAsm a = two_functions();
  const std::vector<uint8_t> good = a.bytes();
  // A, at byte 4, is where the code ends and B, at byte 8, is where the records end; C, the stated
  // end of the blob, sits at byte 12.
  const uint32_t A = lun_read_u32(good, 4), B = lun_read_u32(good, 8);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int status;
  };
  // Writes the same chunk again with one layout field changed. Each edit is given the good A and B
  // so that it can step just past a limit: with two 16-byte records B - A is 32, and b - 4 makes
  // it 28.
  auto with = [&](void (*edit)(LunLayout*, uint32_t, uint32_t)) {
    LunLayout l;
    edit(&l, A, B);
    return a.bytes(l);
  };
  std::vector<uint8_t> short_blob(good.begin(), good.begin() + 15);
  // The header is untouched, so its C is now one more than the number of bytes passed in.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  LunAsm big_regs = two_functions();
  big_regs.registers = 257;
  LunAsm big_slots = two_functions();
  big_slots.records[1].hi = 257;
  LunAsm late_start = two_functions();
  // A start equal to the code size is still accepted, so size + 1 is the first value that must be
  // refused.
  late_start.records[1].start = (uint32_t)late_start.code.size() + 1;
  const Case cases[] = {
      {"fewer than 16 bytes", short_blob, 22},
      {"magic", with([](LunLayout* l, uint32_t, uint32_t) { l->magic = 0x004E554D; }), 120},
      {"A below 16", with([](LunLayout* l, uint32_t, uint32_t) { l->code_end = 12; }), 34},
      {"B below A", with([](LunLayout* l, uint32_t a, uint32_t) { l->record_end = a - 4; }), 34},
      {"C below B", with([](LunLayout* l, uint32_t, uint32_t b) { l->end = b - 1; }), 34},
      {"C beyond the blob", cut, 34},
      {"A not a multiple of 4", with([](LunLayout* l, uint32_t a, uint32_t) { l->code_end = a - 2; }), 34},
      {"B - A not a multiple of 16", with([](LunLayout* l, uint32_t, uint32_t b) { l->record_end = b - 4; }), 34},
      {"second back link is the first's", with([](LunLayout* l, uint32_t a, uint32_t) { l->back_link[1] = 0u - a; }), 34},
      {"start beyond the code", late_start.bytes(), 34},
      {"register count above 256", big_regs.bytes(), 34},
      {"slot count above 256", big_slots.bytes(), 34},
  };
  for (const Case& c : cases) {
    // A new funcref for each case, because decode answers 22 for one that already holds a chunk,
    // which would hide the rule under test.
    ScriptFuncRef f = {};
    EXPECT_EQ(script_chunk_decode(&f, c.bytes.data(), c.bytes.size()), c.status) << c.what;
    EXPECT_TRUE(decoded_nothing(f)) << c.what;
  }
  ScriptFuncRef f = {};
  // A size of 16 passes the length rule, so the 22 has to come from the null pointer.
  EXPECT_EQ(script_chunk_decode(&f, nullptr, 16), 22);
  EXPECT_EQ(script_chunk_decode(nullptr, good.data(), good.size()), 22);
  ASSERT_EQ(script_chunk_decode(&f, good.data(), good.size()), 0);
  // This refusal must leave the held chunk alone: the checks below still read the arrays of the
  // first decode.
  EXPECT_EQ(script_chunk_decode(&f, good.data(), good.size()), 22) << "a funcref already holding a chunk";
  EXPECT_EQ(f.code_count, a.code.size());
  ASSERT_EQ(f.entry_count, 2u);
  EXPECT_EQ(f.entries[0].lo, 8u);
  EXPECT_EQ(f.entries[0].hi, 2u);
  // load_int and ret take three code words together, so the second function starts at word 3.
  EXPECT_EQ(f.entries[1].start, 3u);
  script_chunk_free(&f);
  EXPECT_TRUE(decoded_nothing(f));
}

TEST(ScriptChunk, EdgesOfTheLayout) {
  LunAsm empty;
  std::vector<uint8_t> bytes = empty.bytes();
  ASSERT_EQ(bytes.size(), 16u);
  ScriptFuncRef f = {};
  ASSERT_EQ(script_chunk_decode(&f, bytes.data(), bytes.size()), 0);
  // Holding no arrays, f can go into the next decode without a free in between.
  EXPECT_TRUE(decoded_nothing(f)) << "no code and no records allocate nothing";

  LunAsm at_end = two_functions();
  at_end.records[1].start = (uint32_t)at_end.code.size();
  bytes = at_end.bytes();
  ASSERT_EQ(script_chunk_decode(&f, bytes.data(), bytes.size()), 0) << "a function may start at the end";
  script_chunk_free(&f);

  LunLayout trailing;
  trailing.trailing = 12;
  bytes = two_functions().bytes(trailing);
  ASSERT_EQ(script_chunk_decode(&f, bytes.data(), bytes.size()), 0) << "bytes from B to C are ignored";
  script_chunk_free(&f);
}

// Module 7 holds two_functions() as chunk 0 and a function returning 9 as chunk 1. Cached
// prototypes hold references on the module, so it has to outlive them.
struct PrototypeFixture : ::testing::Test {
  ScriptVmDoubles doubles;
  ScriptPrototype* cache = nullptr;
  std::vector<uint32_t> offsets;
  ScriptModule module;
  void SetUp() override {
    doubles.install();
    LunAsm other;
    other.function().load_int(2, 9).op("ret", 2);
    module = script_module_with_chunks(7, 0xA5A5A5A5u, {two_functions().bytes(), other.bytes()}, &offsets);
  }
  // Runs even after a failed ASSERT in the test body. The cache is dropped while the module still
  // exists, and a prototype that a test leaked with its module reference then shows up as a count
  // above 0.
  void TearDown() override {
    script_prototype_drop_all(&cache);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(module.references, 0u) << "every module reference is given back";
  }
  // A chunk runs to the start of the next one, or to the end of the data for the last. The pointer
  // goes into module.data itself and is also the funcref's identity, so that vector must not be
  // resized while a source is in use.
  ScriptChunkSource source(uint32_t i) {
    const uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : module.data.size();
    return ScriptChunkSource{&module, module.data.data() + offsets[i], end - offsets[i]};
  }
};

TEST_F(PrototypeFixture, OneFuncrefPerModuleAndChunk) {
  ScriptFuncRef* a = nullptr;
  ScriptFuncRef* b = nullptr;
  ScriptFuncRef* c = nullptr;
  const ScriptChunkSource s0 = source(0), s1 = source(1);
  ASSERT_EQ(script_prototype_get(&cache, &s0, &a), 0);
  ASSERT_EQ(script_prototype_get(&cache, &s0, &b), 0);
  ASSERT_EQ(script_prototype_get(&cache, &s1, &c), 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Three gets but two prototypes: the repeated get of s0 takes no further reference on the
  // module.
  EXPECT_EQ(module.references, 2u);
  EXPECT_EQ(script_funcref_identity(a), s0.chunk);
  const ScriptChunkSource none = {&module, nullptr, 0};
  // Preset to a real funcref to show that an absent chunk succeeds and still overwrites the output
  // with null.
  ScriptFuncRef* n = a;
  EXPECT_EQ(script_prototype_get(&cache, &none, &n), 0);
  EXPECT_EQ(n, nullptr);
  std::vector<uint8_t> broken = two_functions().bytes();
  broken[0] = 'X';
  const ScriptChunkSource bad = {&module, broken.data(), broken.size()};
  EXPECT_EQ(script_prototype_get(&cache, &bad, &n), 120);
  // The refusal is tried with a chunk not seen before, since a cached one is returned without
  // taking another module reference.
  module.refuse_retain = true;
  LunAsm third;
  third.function().op("retnil");
  std::vector<uint8_t> third_bytes = third.bytes();
  const ScriptChunkSource refused = {&module, third_bytes.data(), third_bytes.size()};
  EXPECT_EQ(script_prototype_get(&cache, &refused, &n), 132);
  module.refuse_retain = false;
  // A value keeps a dropped prototype alive until its last reference goes.
  ScriptValue fn = script_value_nil();
  fn.payload.funcref = a;
  fn.type = SCRIPT_VALUE_FUNCTION;
  // fn was filled in by hand, so this takes the reference that script_value_clear gives back at
  // the end.
  ASSERT_EQ(script_funcref_retain(a), 1);
  ASSERT_EQ(script_prototype_drop_module(&cache, &module), 0);
  EXPECT_EQ(cache, nullptr);
  // The prototype of s1 went with the cache and returned its reference; the one left belongs to a,
  // which fn keeps alive.
  EXPECT_EQ(module.references, 1u);
  EXPECT_EQ(a->code_count, two_functions().code.size());
  script_value_clear(&fn);
}

TEST_F(PrototypeFixture, EncodeRoundTripsWithItsIdentity) {
  ScriptFuncRef* live = nullptr;
  const ScriptChunkSource s0 = source(0);
  ASSERT_EQ(script_prototype_get(&cache, &s0, &live), 0);
  ScriptPrototypeIdentity id = {};
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  // With neither a binding nor a registry passed, the function counts as bindable. The blob is the
  // caller's to release with free().
  ASSERT_EQ(script_funcref_encode(live, nullptr, nullptr, &id, &blob, &size), 0);
  EXPECT_EQ(id.module_data_word, 0xA5A5A5A5u);
  EXPECT_EQ(id.module_id, 7u);
  EXPECT_EQ(id.chunk_offset, offsets[0]);
  EXPECT_EQ(id.bindable, 1u);
  std::vector<uint8_t> bytes(blob, blob + size);
  free(blob);
  // B and C both equal the size, so the encoder writes nothing after the records.
  EXPECT_EQ(lun_read_u32(bytes, 8), size);
  EXPECT_EQ(lun_read_u32(bytes, 12), size);
  ScriptFuncRef again = {};
  ASSERT_EQ(script_chunk_decode(&again, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(script_chunk_equal(&again, live), 1);
  // One flipped bit in one code word must be enough to make the chunks unequal.
  again.code[0] ^= 1;
  EXPECT_EQ(script_chunk_equal(&again, live), 0);
  script_chunk_free(&again);

  // Bindable only while the registry row holds the module loaded and a binding names it.
  ScriptModuleRegistry registry;
  ScriptFunctionBinding binding = {nullptr, &module, s0.chunk, live->prototype};
  // Both registry arrays are indexed by module id, here 7.
  registry.state[7] = SCRIPT_MODULE_LOADED;
  registry.module[7] = &module;
  ASSERT_EQ(script_funcref_encode(live, &binding, &registry, &id, &blob, &size), 0);
  free(blob);
  EXPECT_EQ(id.bindable, 1u);
  // The row still points at the module, so the state alone turns bindable off, and encoding itself
  // still succeeds.
  registry.state[7] = 2;
  ASSERT_EQ(script_funcref_encode(live, &binding, &registry, &id, &blob, &size), 0);
  free(blob);
  EXPECT_EQ(id.bindable, 0u);
  // Loaded again, so that the missing prototype is the only reason left for a 0.
  registry.state[7] = SCRIPT_MODULE_LOADED;
  binding.prototype = nullptr;
  ASSERT_EQ(script_funcref_encode(live, &binding, &registry, &id, &blob, &size), 0);
  free(blob);
  EXPECT_EQ(id.bindable, 0u) << "a binding without a prototype never matches";

  ScriptFuncRef bare = {};
  // A funcref without a prototype has no identity to write. blob still held the address freed
  // above, so the null stored on failure keeps a caller from freeing it twice.
  EXPECT_EQ(script_funcref_encode(&bare, nullptr, nullptr, &id, &blob, &size), 22);
  EXPECT_EQ(blob, nullptr);
}

TEST_F(PrototypeFixture, RestoredFunctionIsAdoptedWhenItsModuleLoads) {
  ScriptFuncRef* live = nullptr;
  const ScriptChunkSource s0 = source(0);
  ASSERT_EQ(script_prototype_get(&cache, &s0, &live), 0);
  ScriptPrototypeIdentity id = {};
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(script_funcref_encode(live, nullptr, nullptr, &id, &blob, &size), 0);
  // The replay is read before the module is loaded: nothing in the cache yet.
  script_prototype_drop_all(&cache);
  // The address serves as the owner's token and the value 0 plays no part; a null owner is
  // answered with 22.
  const int owner = 0;
  ScriptFuncRef* restored = nullptr;
  ASSERT_EQ(script_prototype_restore(&cache, &id, blob, size, &owner, nullptr, &restored), 0);
  free(blob);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(script_prototype_check_restored(restored, &owner), 0);
  EXPECT_EQ(script_prototype_check_restored(restored, nullptr), 22);
  ASSERT_EQ(script_funcref_retain(restored), 1);
  ScriptValue before = script_value_nil();
  before.payload.funcref = restored;
  before.type = SCRIPT_VALUE_FUNCTION;
  ASSERT_EQ(script_prototype_list(restored, &owner), 0);
  EXPECT_EQ(script_prototype_list(restored, &owner), 22) << "already listed";

  ScriptFuncRef* adopted = nullptr;
  // The listed prototype fits this chunk in identity and code, so get binds it to the module and
  // returns it in place of a new one.
  ASSERT_EQ(script_prototype_get(&cache, &s0, &adopted), 0);
  EXPECT_EQ(adopted, restored);
  EXPECT_EQ(restored->prototype->module, &module);
  EXPECT_EQ(restored->prototype->chunk, s0.chunk);
  ScriptValue after = script_value_nil();
  // Borrowed without a retain, which is why after is never cleared while before is.
  after.payload.funcref = adopted;
  after.type = SCRIPT_VALUE_FUNCTION;
  EXPECT_EQ(script_value_equal(&before, &after), 1);
  EXPECT_EQ(script_value_hash(&before), script_value_hash(&after));
  script_value_clear(&before);
}

TEST_F(PrototypeFixture, ARestoredFunctionThatCannotBindIsNotAdopted) {
  ScriptFuncRef* live = nullptr;
  const ScriptChunkSource s0 = source(0);
  ASSERT_EQ(script_prototype_get(&cache, &s0, &live), 0);
  ScriptPrototypeIdentity id = {};
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(script_funcref_encode(live, nullptr, nullptr, &id, &blob, &size), 0);
  script_prototype_drop_all(&cache);
  // The blob and the rest of the identity still match the chunk, so this flag alone has to prevent
  // the adoption.
  id.bindable = 0;
  const int owner = 0;
  ScriptFuncRef* restored = nullptr;
  ASSERT_EQ(script_prototype_restore(&cache, &id, blob, size, &owner, nullptr, &restored), 0);
  free(blob);
  ASSERT_EQ(script_prototype_list(restored, &owner), 0);
  ScriptFuncRef* got = nullptr;
  ASSERT_EQ(script_prototype_get(&cache, &s0, &got), 0);
  EXPECT_NE(got, restored);
  EXPECT_EQ(restored->prototype->module, nullptr);
  // No module was bound and no reference taken, so the owner's hold is the last one and restored
  // must not be used after this.
  script_prototype_detach_owner(restored, &owner);
}

TEST_F(PrototypeFixture, DroppingOneModuleKeepsTheOthersPrototypes) {
  LunAsm code;
  code.function().op("retnil");
  std::vector<uint32_t> other_offsets;
  ScriptModule second = script_module_with_chunks(8, 0x5A5A5A5Au, {code.bytes()}, &other_offsets);
  const ScriptChunkSource s0 = source(0);
  const ScriptChunkSource t0 = {&second, second.data.data() + other_offsets[0], second.data.size() - other_offsets[0]};
  ScriptFuncRef* a = nullptr;
  ScriptFuncRef* b = nullptr;
  ASSERT_EQ(script_prototype_get(&cache, &s0, &a), 0);
  ASSERT_EQ(script_prototype_get(&cache, &t0, &b), 0);
  // a is gone after this call, while b stays valid because its prototype belongs to the other
  // module.
  ASSERT_EQ(script_prototype_drop_module(&cache, &module), 0);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->module, &second);
  EXPECT_EQ(cache->next, nullptr);
  EXPECT_EQ(module.references, 0u);
  ScriptFuncRef* again = nullptr;
  ASSERT_EQ(script_prototype_get(&cache, &t0, &again), 0);
  EXPECT_EQ(again, b) << "still listed";
  // second is a local and is destroyed before TearDown runs, so its prototype has to be dropped
  // here.
  script_prototype_drop_all(&cache);
  EXPECT_EQ(second.references, 0u);
}

TEST_F(PrototypeFixture, ChangedChunkIsNotAdopted) {
  ScriptFuncRef* live = nullptr;
  const ScriptChunkSource s0 = source(0);
  ASSERT_EQ(script_prototype_get(&cache, &s0, &live), 0);
  ScriptPrototypeIdentity id = {};
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(script_funcref_encode(live, nullptr, nullptr, &id, &blob, &size), 0);
  script_prototype_drop_all(&cache);
  // The header takes 16 bytes and 4 more reach the second code word, the integer 5 that load_int
  // loads. The layout stays valid, so the chunk still decodes and only comparing the code can tell
  // it from the blob. Writing in place keeps s0 usable.
  lun_write_u32(&module.data, offsets[0] + 16 + 4, 6);  // the loaded module's code changed
  const int owner = 0;
  ScriptFuncRef* restored = nullptr;
  ASSERT_EQ(script_prototype_restore(&cache, &id, blob, size, &owner, nullptr, &restored), 0);
  free(blob);
  ASSERT_EQ(script_prototype_list(restored, &owner), 0);
  ScriptFuncRef* got = nullptr;
  ASSERT_EQ(script_prototype_get(&cache, &s0, &got), 0);
  EXPECT_NE(got, restored);
  EXPECT_EQ(restored->prototype->module, nullptr);
  script_prototype_detach_owner(restored, &owner);  // unbound and unused: freed
}

TEST_F(PrototypeFixture, RestoreMatchingALiveChunkSharesItsIdentityAndMergeJoinsTwo) {
  ScriptFuncRef* live = nullptr;
  const ScriptChunkSource s0 = source(0);
  ASSERT_EQ(script_prototype_get(&cache, &s0, &live), 0);
  ScriptPrototypeIdentity id = {};
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(script_funcref_encode(live, nullptr, nullptr, &id, &blob, &size), 0);
  const int owner = 0;
  ScriptFuncRef* r1 = nullptr;
  ScriptFuncRef* r2 = nullptr;
  // Given the loaded module, restore binds at once. r1 is a funcref of its own, since live is
  // still encoded after r1 is released, yet both answer with the same chunk address.
  ASSERT_EQ(script_prototype_restore(&cache, &id, blob, size, &owner, &module, &r1), 0);
  EXPECT_EQ(script_funcref_identity(r1), script_funcref_identity(live)) << "restored over a live chunk: one identity";
  EXPECT_EQ(r1->prototype->module, &module);
  ScriptPrototypeIdentity unbound = id;
  // Same blob but not bindable, so r2 has an identity of its own until a merge.
  unbound.bindable = 0;
  ASSERT_EQ(script_prototype_restore(&cache, &unbound, blob, size, &owner, nullptr, &r2), 0);
  EXPECT_NE(script_funcref_identity(r1), script_funcref_identity(r2));
  // r1 already answers with the live chunk's identity: it cannot take r2's.
  EXPECT_EQ(script_prototype_merge(r1->prototype, r2->prototype, &owner), 42);
  EXPECT_EQ(script_funcref_identity(r1), script_funcref_identity(live));
  // The first argument takes on the second's identity, so this direction works where the reverse
  // gave 42. Repeating the merge is accepted too.
  EXPECT_EQ(script_prototype_merge(r2->prototype, r1->prototype, &owner), 0);
  EXPECT_EQ(script_funcref_identity(r1), script_funcref_identity(r2));
  EXPECT_EQ(script_funcref_identity(r2), script_funcref_identity(live));
  EXPECT_EQ(script_prototype_merge(r2->prototype, r1->prototype, &owner), 0);
  EXPECT_EQ(script_prototype_merge(r2->prototype, r1->prototype, nullptr), 22);
  ScriptPrototypeIdentity bad = {1, 2, 3, 4};
  // Preset so that the null check proves a failed restore clears its output.
  ScriptFuncRef* refused = r1;
  EXPECT_EQ(script_prototype_restore(&cache, &bad, blob, size, &owner, nullptr, &refused), 22);
  EXPECT_EQ(refused, nullptr);
  bad.bindable = 0;
  bad.module_id = 50;
  EXPECT_EQ(script_prototype_restore(&cache, &bad, blob, size, &owner, nullptr, &refused), 22);
  free(blob);
  // Unused, unlisted restored prototypes are freed by the release of their last reference.
  ASSERT_EQ(script_funcref_retain(r1), 1);
  script_funcref_release(r1);
  ASSERT_EQ(script_funcref_retain(r2), 1);
  script_funcref_release(r2);
  ScriptFuncRef* r3 = nullptr;
  // The earlier blob has been freed, so live is encoded again to make r3.
  ASSERT_EQ(script_funcref_encode(live, nullptr, nullptr, &id, &blob, &size), 0);
  ASSERT_EQ(script_prototype_restore(&cache, &id, blob, size, &owner, nullptr, &r3), 0);
  free(blob);
  ASSERT_EQ(script_funcref_retain(r3), 1);
  script_funcref_release(r3);
}

}  // namespace
