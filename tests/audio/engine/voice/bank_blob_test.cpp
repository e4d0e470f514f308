/*
 * Checks a table that owns sound bank blobs, how entries are parsed out of a blob, and when a blob
 * is freed. Tests build bank bytes with the writers, add them to the table, then look entries up
 * by index; parsing happens at the lookup, and its result is kept in the blob. The table's hold,
 * the holders and the plays together keep a blob alive, and the reference count of the buffer
 * beneath shows when it is gone. A test that detaches a blob itself must also clear its slot,
 * because the rig's destructor detaches whatever the slots still name.
 */
#include "audio/engine/voice/bank_blob.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_memory.h"
#include "files/archive_index.h"
#include "files/asset_file.h"
#include "files/shared_buffer.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_bank_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An engine with a table of 16 slots by default. Several tests rely on that number, either by
// filling the table or by looping over its slots.
struct TableRig {
  SoundEngine* engine = nullptr;
  BankBlobTable table = {};
  TableRig(uint32_t count = 16) {
    x87_environment_init();
    EXPECT_EQ(sound_engine_create(&engine), 0);
    // Starts at -1 so that the check for 0 proves the call wrote it.
    int error = -1;
    EXPECT_EQ(bank_blob_table_init(&table, engine, count, &error), 1);
    EXPECT_EQ(error, 0);
  }
  // Empties the slots first, because the table refuses to be destroyed while one still names a
  // blob. The table goes before the engine it was initialised with.
  ~TableRig() {
    for (uint32_t i = 0; i < table.entry_count; ++i) {
      if (table.entries[i].blob) bank_blob_detach(table.entries[i].blob);
      table.entries[i].blob = nullptr;
    }
    int error = 0;
    EXPECT_EQ(bank_blob_table_destroy(&table, &error), 1);
    sound_engine_destroy(&engine);
  }
  // Copies the bank into a new shared buffer and adds that to the table. The index starts at 99,
  // past the 16 slots, so an add that fails without writing it gives null here instead of a stray
  // slot.
  BankBlob* add_shared(const Bytes& bank) {
    SharedBuffer* b = shared_buffer_create(bank.size());
    memcpy(shared_buffer_data(b), bank.data(), bank.size());
    uint32_t index = 99;
    int error = -1;
    EXPECT_EQ(bank_blob_table_add_shared(&table, b, bank.size(), &index, &error), 1);
    // Drops the creator's reference, so from here the blob's own reference is what keeps the
    // buffer alive.
    shared_buffer_release(&b);
    return index < table.entry_count ? table.entries[index].blob : nullptr;
  }
};

// A patch of one layer. The root note is read back through the parsed layer, so a different root
// per patch tells which one a lookup reached.
SoundPatchWriter simple_patch(uint8_t root) {
  SoundPatchWriter p;
  p.number(7, root, 1).end();
  return p;
}

TEST(BankBlobTableTest, InitAndAddRefusals) {
  x87_environment_init();
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  BankBlobTable t = {};
  int error = -1;
  EXPECT_EQ(bank_blob_table_init(&t, nullptr, 4, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // 65535 is the largest count accepted, the top of 16 bits; one more is refused as an overflow.
  EXPECT_EQ(bank_blob_table_init(&t, engine, 65536, &error), 0);
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  ASSERT_EQ(bank_blob_table_init(&t, engine, 65535, &error), 1);
  EXPECT_EQ(bank_blob_table_init(&t, engine, 4, &error), 0);  // in use
  EXPECT_EQ(error, ZARN_EINVAL);
  ASSERT_EQ(bank_blob_table_destroy(&t, &error), 1);
  EXPECT_EQ(t.entries, nullptr);
  sound_engine_destroy(&engine);

  TableRig rig;
  Bytes bank = sound_bank_build({sound_bank_patch(simple_patch(1))});
  // Fills every slot, so the add that follows can fail for lack of room.
  for (int i = 0; i < 16; ++i) ASSERT_NE(rig.add_shared(bank), nullptr);
  SharedBuffer* b = shared_buffer_create(bank.size());
  memcpy(shared_buffer_data(b), bank.data(), bank.size());
  uint32_t index = 0;
  EXPECT_EQ(bank_blob_table_add_shared(&rig.table, b, bank.size(), &index, &error), 0);
  EXPECT_EQ(error, ZARN_ENOSPC);  // the 17th
  // Reads 1 after sixteen adds and a refusal: it is a mark that the table was used, not a count.
  EXPECT_EQ(rig.table.touched, 1u);
  EXPECT_EQ(bank_blob_table_destroy(&rig.table, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  // Latched error first; length past the buffer; count refusals.
  bank_blob_detach(rig.table.entries[3].blob);
  // With slot 3 free again, the refusals below can't come from a full table, so each error code
  // belongs to the condition being set up.
  rig.table.entries[3].blob = nullptr;
  rig.table.error = ZARN_EIO;
  // Cleared so that the check after the refused add proves that this very call set it.
  rig.table.touched = 0;
  EXPECT_EQ(bank_blob_table_add_shared(&rig.table, b, bank.size(), &index, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(rig.table.touched, 1u) << "an add the latched error refuses still counts as a use";
  rig.table.error = 0;
  EXPECT_EQ(bank_blob_table_add_shared(&rig.table, b, bank.size() + 1, &index, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // A count at its maximum can't take another reference, which is reported as an overflow. A count
  // of 0 means nobody owns the buffer any more, which is reported as an invalid argument.
  b->references.store(UINT64_MAX);
  EXPECT_EQ(bank_blob_table_add_shared(&rig.table, b, bank.size(), &index, &error), 0);
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  b->references.store(0);
  EXPECT_EQ(bank_blob_table_add_shared(&rig.table, b, bank.size(), &index, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // Puts back the one reference this test really owns, so the release at the end works on a true
  // count.
  b->references.store(1);
  // A busy mark blocks destruction by itself. The loop below empties every slot, so ZARN_EBUSY can
  // then only come from this mark.
  rig.table.busy[1] = 1;
  for (uint32_t i = 0; i < 16; ++i) {
    if (rig.table.entries[i].blob) bank_blob_detach(rig.table.entries[i].blob);
    rig.table.entries[i].blob = nullptr;
  }
  EXPECT_EQ(bank_blob_table_destroy(&rig.table, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  // Must be cleared, or the destroy in the rig's destructor would be refused too.
  rig.table.busy[1] = 0;
  shared_buffer_release(&b);
}

TEST(BankBlobTableTest, ViewSharedAndFileGiveTheSameEntries) {
  SoundPatchWriter a;
  // Roots 40 and 41 form the two layers of entry 0. Entry 1 is empty and entry 2 has root 50, so a
  // lookup that mixed up indexes would show.
  a.number(7, 40, 1).end_layer().number(7, 41, 1).end();
  Bytes bank = sound_bank_build({sound_bank_patch(a), SoundBankTestEntry{SoundBankTestEntry::EMPTY, {}, 0},
                                 sound_bank_patch(simple_patch(50))});
  Bytes archive(8, 0xAA);  // the bank sits inside a larger buffer
  archive.insert(archive.end(), bank.begin(), bank.end());
  // With 8 bytes ahead and 5 behind, a view from byte 8 may be at most bank.size() + 5 long; a
  // length of bank.size() + 6 ends one byte outside.
  archive.insert(archive.end(), 5, 0xBB);
  TableRig rig;
  ArchiveIndex* view = nullptr;
  ASSERT_EQ(archive_index_build(&view, archive.data(), archive.size()), 0);
  uint32_t iv = 99, is = 99, ifile = 99;
  int error = -1;
  // One byte past the view's buffer.
  EXPECT_EQ(bank_blob_table_add_view(&rig.table, view, {archive.data() + 8, bank.size() + 6}, &iv, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // Starts one byte before the bank yet stays inside the archive, and the add takes it: a wrong
  // start inside the buffer is not refused at this point.
  EXPECT_EQ(bank_blob_table_add_view(&rig.table, view, {archive.data() + 7, bank.size()}, &iv, &error), 1);
  bank_blob_detach(rig.table.entries[iv].blob);
  rig.table.entries[iv].blob = nullptr;
  ASSERT_EQ(bank_blob_table_add_view(&rig.table, view, {archive.data() + 8, bank.size() + 5}, &iv, &error), 1);
  archive_index_release(&view);  // the blob keeps its own reference
  BankBlob* bv = rig.table.entries[iv].blob;
  // The blob's size field is overwritten on purpose. The next check still gets bank.size() + 5, so
  // bank_blob_size doesn't simply return that field.
  bv->size = bank.size();
  EXPECT_EQ(bank_blob_size(bv), bank.size() + 5);  // the rest of the archive buffer

  SharedBuffer* sb = shared_buffer_create(bank.size());
  memcpy(shared_buffer_data(sb), bank.data(), bank.size());
  ASSERT_EQ(bank_blob_table_add_shared(&rig.table, sb, bank.size(), &is, &error), 1);
  shared_buffer_release(&sb);

  AssetFile file = {};
  file.data = (uint8_t*)malloc(bank.size());
  memcpy(file.data, bank.data(), bank.size());
  file.size = bank.size();
  // A length beyond the file's size is refused and leaves the data with the file. When the add
  // succeeds the bytes move to the blob and file.data becomes null, so the test has nothing to
  // free.
  EXPECT_EQ(bank_blob_table_add_file(&rig.table, &file, bank.size() + 1, &ifile, &error), 0);
  EXPECT_NE(file.data, nullptr);  // refused: still the file's
  ASSERT_EQ(bank_blob_table_add_file(&rig.table, &file, bank.size(), &ifile, &error), 1);
  EXPECT_EQ(file.data, nullptr);
  EXPECT_EQ(rig.table.entries[ifile].flag, 0);

  // Whichever way the bytes came in, the blob must carry the same marks and give the same entries.
  for (uint32_t index : {iv, is, ifile}) {
    BankBlob* b = rig.table.entries[index].blob;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->held_by_table, 1u);
    EXPECT_EQ(b->dispose_when_idle, 1u);
    BankEntry* e0 = bank_blob_entry(b, 0, &error);
    ASSERT_NE(e0, nullptr);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(e0->layer_count, 2u);
    EXPECT_EQ(e0->layers[0].root_note, 40);
    EXPECT_EQ(e0->layers[1].root_note, 41);
    // Null with error 0 means there is nothing at this index, both for the empty entry 1 and for
    // index 3, past the count. Callers have to read the error to tell this from a failure.
    EXPECT_EQ(bank_blob_entry(b, 1, &error), nullptr);
    EXPECT_EQ(error, 0);
    BankEntry* e2 = bank_blob_entry(b, 2, &error);
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e2->layers[0].root_note, 50);
    EXPECT_EQ(bank_blob_entry(b, 3, &error), nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(bank_blob_entry(b, 0, &error), e0);  // parsed once
  }
}

// One lookup and its expected outcome. The error and found fields are separate because a lookup
// may give no entry and still report no error.
struct LookupCase {
  const char* name;
  Bytes bank;
  uint32_t index;
  int error;
  bool found;
};

// Overwrites the bank's entry count, stored low byte first in bytes 6 and 7: 200 becomes 0xC8,
// 0x00. It works on a copy, and the bank must have at least 8 bytes.
Bytes with_count(Bytes b, uint16_t n) {
  b[6] = (uint8_t)n;
  b[7] = (uint8_t)(n >> 8);
  return b;
}

TEST(BankBlobEntry, TableLayoutCases) {
  Bytes empty20(20, 0);
  Bytes one = sound_bank_build({sound_bank_patch(simple_patch(3))});
  // Offset 4 of entry 0 points at byte 24, where the patch follows a 0 word.
  Bytes at24(24, 0);
  at24[6] = 1;
  // An entry's offset is counted from its own field. Entry 0's field is at byte 20, so 4 leads to
  // byte 24.
  at24[20] = 4;
  Bytes p = simple_patch(9).build(24);
  at24.insert(at24.end(), p.begin(), p.end());
  Bytes equal = one;  // offset = remaining bytes: invalid
  // The bytes from entry 0's field to the end of the bank. An offset of this size points just past
  // the last byte, so it is the smallest one out of range.
  uint32_t remaining = (uint32_t)(equal.size() - 20);
  memcpy(&equal[20], &remaining, 4);
  Bytes below = equal;
  uint32_t last = remaining - 1;
  memcpy(&below[20], &last, 4);
  Bytes overlapping = sound_bank_build({sound_bank_patch(simple_patch(5)), SoundBankTestEntry{SoundBankTestEntry::OFFSET, {}, 0}});
  // Entry 1's field is at byte 24, so 4 leads to byte 28, right behind the two offset fields,
  // where entry 0's patch begins. Sharing data is allowed.
  uint32_t same = 4;  // entry 1 lands on entry 0's data
  memcpy(&overlapping[24], &same, 4);
  Bytes header_refused = sound_bank_build({sound_bank_patch(SoundPatchWriter().number(130, 7, 1).end())});
  Bytes layers_refused = sound_bank_build({sound_bank_patch(SoundPatchWriter().number(9, 2, 1).end())});
  std::vector<LookupCase> cases = {
      {"20 bytes and no entries", empty20, 0, 0, false},
      {"8 bytes and no entries", Bytes(8, 0), 0, 0, false},
      {"7 bytes", Bytes(7, 0), 0, ZARN_EINVAL, false},
      {"short header with an entry", with_count(Bytes(19, 0), 1), 0, ZARN_EINVAL, false},
      {"short header with an entry, index past", with_count(Bytes(12, 0), 1), 1, 0, false},
      {"table past the bank", with_count(one, 200), 0, ZARN_EINVAL, false},
      {"index past the count", one, 1, 0, false},
      {"entry 0", one, 0, 0, true},
      {"offset 4 is byte 24", at24, 0, 0, true},
      {"offset equal to remaining", equal, 0, ZARN_EINVAL, false},
      {"offset one below remaining", below, 0, ZARN_EINVAL, false},  // one byte: no magic
      {"overlapping entry", overlapping, 1, 0, true},
      {"sample header refused", header_refused, 0, ZARN_EINVAL, false},  // the layer parser refuses first
      {"layers refused", layers_refused, 0, ZARN_EINVAL, false},
  };
  TableRig rig;
  for (const LookupCase& c : cases) {
    BankBlob* b = rig.add_shared(c.bank);
    ASSERT_NE(b, nullptr) << c.name;
    int error = -1;
    BankEntry* e = bank_blob_entry(b, c.index, &error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(e != nullptr, c.found) << c.name;
    if (e) {
      EXPECT_EQ(e->parsed, 1u) << c.name;
    }
    // The blob is found by pointer since the add chose its slot. The slot is cleared before the
    // detach, which frees the blob, so the rig doesn't detach it a second time.
    for (uint32_t i = 0; i < 16; ++i)
      if (rig.table.entries[i].blob == b) rig.table.entries[i].blob = nullptr;
    bank_blob_detach(b);
  }
  // At the remaining count the entry is marked invalid, not read as an empty tail.
  BankBlob* eq = rig.add_shared(equal);
  int error = 0;
  EXPECT_EQ(bank_blob_entry(eq, 0, &error), nullptr);
  EXPECT_EQ(eq->entries[0].invalid, 1u);
  EXPECT_EQ(eq->entries[0].data, nullptr);
  BankBlob* b = rig.add_shared(at24);
  BankEntry* e = bank_blob_entry(b, 0, &error);
  ASSERT_NE(e, nullptr);
  // The entry points into the bank's own bytes instead of a copy, so it is valid only as long as
  // the blob.
  EXPECT_EQ(e->data, b->data + 24);
  EXPECT_EQ(e->length, at24.size() - 24);
  EXPECT_EQ(e->layers[0].root_note, 9);
}

// A failed parse is not remembered: the entry stays unparsed and without layers, so a later lookup
// starts from the bank bytes again.
TEST(BankBlobEntry, AFailedParseIsRetriedAndLeavesNothing) {
  Bytes bank = sound_bank_build({sound_bank_patch(SoundPatchWriter().number(130, 7, 1).end())});
  TableRig rig;
  BankBlob* b = rig.add_shared(bank);
  int error = 0;
  EXPECT_EQ(bank_blob_entry(b, 0, &error), nullptr);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(b->entries[0].parsed, 0u);
  EXPECT_EQ(b->entries[0].layers, nullptr);
  // Mend the bank in place: the next lookup parses it again.
  uint8_t* data = shared_buffer_data(b->shared);
  // The refused value sits in the bank as the bytes 130, 1, 7. Changing the 7 to 2 makes it
  // acceptable, and the same 2 comes back as the channel count. The search starts at 20 to pass
  // over the header.
  for (uint64_t i = 20; i + 2 < bank.size(); ++i)
    if (data[i] == 130 && data[i + 1] == 1 && data[i + 2] == 7) data[i + 2] = 2;
  BankEntry* e = bank_blob_entry(b, 0, &error);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->header.channels, 2);
}

// The extra reference the test takes on the buffer makes the moment of freeing visible: the count
// is 2 while the blob lives and 1 once it is gone.
TEST(BankBlobLife, CountsKeepTheBlobUntilBothReachZero) {
  Bytes bank = sound_bank_build({sound_bank_patch(simple_patch(3))});
  TableRig rig;
  // Released by its last holder while played: stays until the play returns.
  BankBlob* b = rig.add_shared(bank);
  SharedBuffer* sb = b->shared;
  ASSERT_TRUE(shared_buffer_retain(sb));  // to see when the blob lets go of it
  int error = 0;
  ASSERT_NE(bank_blob_entry(b, 0, &error), nullptr);
  ASSERT_EQ(bank_blob_retain(b), 1);
  // One holder and one play now stand beside the table's own hold. They are dropped one by one
  // below, and only the last may free the blob.
  ASSERT_EQ(bank_blob_borrow(b), 1);
  rig.table.entries[0].blob = nullptr;
  ASSERT_EQ(bank_blob_detach(b), 1);
  EXPECT_EQ(bank_blob_dispose(b), 0);
  ASSERT_EQ(bank_blob_release(b), 1);
  EXPECT_EQ(sb->references.load(), 2u);  // still alive
  // A release with no holder left is refused, so the count can't wrap below zero.
  EXPECT_EQ(bank_blob_release(b), 0);     // no holder left
  // The blob is gone after this call, so b must not be used again until it is assigned anew.
  ASSERT_EQ(bank_blob_return(b), 1);      // freed here
  EXPECT_EQ(sb->references.load(), 1u);
  shared_buffer_release(&sb);

  // A detached idle blob is freed at once; full marks refuse.
  b = rig.add_shared(bank);
  sb = b->shared;
  ASSERT_TRUE(shared_buffer_retain(sb));
  b->holders.store(UINT64_MAX);
  EXPECT_EQ(bank_blob_retain(b), 0);
  // The table's hold is kept apart from this count: with holders and plays both 0 the blob still
  // can't be disposed of until it is detached.
  b->holders.store(0);
  b->plays.store(UINT64_MAX);
  EXPECT_EQ(bank_blob_borrow(b), 0);
  b->plays.store(0);
  EXPECT_EQ(bank_blob_return(b), 0);
  EXPECT_EQ(bank_blob_dispose(b), 0);  // still held by the table
  rig.table.entries[0].blob = nullptr;
  ASSERT_EQ(bank_blob_detach(b), 1);
  EXPECT_EQ(sb->references.load(), 1u);
  shared_buffer_release(&sb);

  // A blob without any source refuses holders.
  BankBlob none{};
  EXPECT_EQ(bank_blob_retain(&none), 0);
  EXPECT_EQ(bank_blob_borrow(&none), 0);
  int e2 = 5;
  EXPECT_EQ(bank_blob_entry(&none, 0, &e2), nullptr);
}

// Lets each of the first four allocations fail in turn. Wherever the failure lands, each granted
// block must be given back and the buffer must end with the test's reference alone.
TEST(BankBlobLife, AllocationFailuresLeaveNothing) {
  Bytes bank = sound_bank_build({sound_bank_patch(simple_patch(3)), sound_bank_patch(simple_patch(4))});
  TableRig rig;
  // Allocator that passes requests on to the default one, counts them and refuses the one numbered
  // fail_at. The live field is the number of blocks granted and not yet released.
  struct Counting {
    SoundMemoryOps ops;
    uint32_t fail_at = 0, n = 0;
    int64_t live = 0;
  } m;
  m.ops = {&m,
           [](void* c, size_t size) -> void* {
             Counting* k = (Counting*)c;
             // The count is raised before the comparison, so fail_at 1 refuses the very first
             // request.
             if (++k->n == k->fail_at) return nullptr;
             k->live++;
             return sound_memory_default()->zeroed(nullptr, size);
           },
           [](void* c, void* block) {
             ((Counting*)c)->live--;
             sound_memory_default()->release(nullptr, block);
           }};
  for (uint32_t fail = 1; fail <= 4; ++fail) {
    m.fail_at = fail;
    m.n = 0;
    m.live = 0;
    // Installed after the rig was built and removed before it is destroyed, so the rig's own
    // blocks don't enter the balance.
    const SoundMemoryOps* before = sound_memory_install(&m.ops);
    SharedBuffer* sb = shared_buffer_create(bank.size());
    memcpy(shared_buffer_data(sb), bank.data(), bank.size());
    uint32_t index = 0;
    int error = 0;
    if (bank_blob_table_add_shared(&rig.table, sb, bank.size(), &index, &error)) {
      BankBlob* b = rig.table.entries[index].blob;
      BankEntry* e = bank_blob_entry(b, 1, &error);
      // The failure may strike during the lookup instead of the add, or not at all in a late
      // round, so an entry that is found is fine too.
      if (!e) {
        EXPECT_EQ(error, ZARN_ENOMEM) << fail;
      }
      rig.table.entries[index].blob = nullptr;
      bank_blob_detach(b);
    } else {
      EXPECT_EQ(error, ZARN_ENOMEM);
    }
    sound_memory_install(before);
    EXPECT_EQ(sb->references.load(), 1u) << fail;
    shared_buffer_release(&sb);
    EXPECT_EQ(m.live, 0) << fail;
  }
}

struct Heard {
  std::vector<Bytes> records;
};
// Copies the payload out, so the later checks don't depend on how long the event's memory lasts.
void hear(void* user, const PatchEvent* e) {
  EXPECT_EQ(e->state, PATCH_EVENT_BANK_RELEASED);
  ((Heard*)user)->records.push_back(Bytes(e->data, e->data + e->length));
}

TEST(PatchBankWalk, ChecksEveryEntryAndNotifiesLastFirst) {
  SoundPatchWriter a;
  a.item(20, {1}).item(20, {2}).end_layer().item(20, {3}).end();
  SoundPatchWriter b;
  b.raw({0xFC}).item(20, {4}, true).end();
  Bytes bank = sound_bank_build({sound_bank_patch(a), SoundBankTestEntry{SoundBankTestEntry::EMPTY, {}, 0}, sound_bank_patch(b)});
  TableRig rig;
  BankBlob* blob = rig.add_shared(bank);
  PatchListeners list = {};
  list.engine = rig.engine;
  Heard heard;
  ASSERT_EQ(patch_listeners_add(&list, hear, &heard), 0);
  // The check walks the bank without calling any listener, which the empty record list confirms.
  EXPECT_EQ(patch_bank_check(&list, blob), 0);
  EXPECT_TRUE(heard.records.empty());
  EXPECT_EQ(patch_bank_release_notify(&list, blob), 0);
  ASSERT_EQ(heard.records.size(), 4u);
  // Items within a layer are reported last first, while layers and entries go forward: items 1 and
  // 2 of the first layer give 2, 1, then the second layer gives 3, the empty entry gives nothing
  // and the last patch gives 4.
  EXPECT_EQ(heard.records[0], Bytes({2}));
  EXPECT_EQ(heard.records[1], Bytes({1}));
  EXPECT_EQ(heard.records[2], Bytes({3}));
  EXPECT_EQ(heard.records[3], Bytes({4}));

  SoundPatchWriter five;
  // All five items fall in one layer, which is refused as unsupported; the two in one layer above
  // are accepted.
  for (int i = 0; i < 5; ++i) five.item(20, {(uint8_t)i});
  five.end();
  Bytes no_magic = sound_bank_build({sound_bank_patch(simple_patch(1))});
  // With a single entry the patch starts at byte 24, so this spoils its first byte.
  no_magic[24] = 'Q';
  Bytes invalid = sound_bank_build({SoundBankTestEntry{SoundBankTestEntry::OFFSET, {}, 4}});
  Bytes cut = sound_bank_build({sound_bank_patch(SoundPatchWriter().item(20, {1, 2, 3}))});
  // Takes away the last byte of the three-byte item, so the patch ends inside its data.
  cut.resize(cut.size() - 1);
  struct Case {
    Bytes bank;
    int rc;
  } cases[] = {{sound_bank_build({sound_bank_patch(five)}), ZARN_ENOTSUP},
               {no_magic, ZARN_EINVAL},
               {invalid, ZARN_EINVAL},
               {cut, ZARN_EINVAL},
               {with_count(Bytes(19, 0), 1), ZARN_EINVAL}};
  for (const Case& c : cases) {
    BankBlob* x = rig.add_shared(c.bank);
    EXPECT_EQ(patch_bank_check(&list, x), c.rc);
    // The notifying walk must refuse a bad bank with the same code as the check.
    EXPECT_EQ(patch_bank_release_notify(&list, x), c.rc);
  }
  EXPECT_EQ(patch_bank_check(&list, nullptr), ZARN_EINVAL);
}

TEST(BankBuffer, RetainAndRelease) {
  SharedBuffer* b = shared_buffer_create(4);
  // Gives 0 for success and an error code otherwise, the reverse of the blob calls, where 1 is
  // success.
  EXPECT_EQ(bank_buffer_retain(b), 0);
  EXPECT_EQ(b->references.load(), 2u);
  // The release clears the pointer it is given, so it gets a copy and b stays usable for the
  // remaining reference.
  SharedBuffer* copy = b;
  bank_buffer_release(&copy);
  EXPECT_EQ(copy, nullptr);
  b->references.store(UINT64_MAX);
  EXPECT_EQ(bank_buffer_retain(b), ZARN_EOVERFLOW);
  b->references.store(0);
  EXPECT_EQ(bank_buffer_retain(b), ZARN_EINVAL);
  // Restores the real count after the forced values, for the final release.
  b->references.store(1);
  EXPECT_EQ(bank_buffer_retain(nullptr), ZARN_EINVAL);
  shared_buffer_release(&b);
}

}  // namespace
