/*
 * Checks the parser for bank headers and the slot table that holds the parsed banks. Headers are
 * written from specs and added to a table, and the parsed fields are compared with values worked
 * out by hand. A bank points into its header's bytes, so these must live as long as it does. An
 * add ends in one of three ways: a slot, an error, or a return of 0 with slot -1 when the header
 * parses but the bank is not kept. A borrowed bank cannot be removed, and a bank taken from an
 * archive is counted there until its removal.
 */
#include "audio/game/speech/speech_bank.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "tests/support/speech_writers.h"

namespace {

// A record with a start of its own, given in units and not in bytes.
SpeechBankRecordSpec plain(uint16_t start, std::vector<uint8_t> layers = {}) {
  SpeechBankRecordSpec r;
  r.start = start;
  r.layers = layers;
  return r;
}

// A record that takes its range from the record with index target but keeps its own layer bytes.
SpeechBankRecordSpec alias(uint8_t target, std::vector<uint8_t> layers = {}) {
  SpeechBankRecordSpec r;
  r.alias = true;
  r.target = target;
  r.layers = layers;
  return r;
}

// Owns a table for one test and empties it at the end, even when an ASSERT leaves the test early.
// The order in the destructor matters: a borrowed bank refuses removal, so its count is zeroed
// first, and a table with banks refuses to be destroyed. Removing an empty slot returns 0, so the
// loop need not skip any.
struct BankTable {
  SpeechBankTable table = {};
  BankTable() { EXPECT_EQ(speech_bank_table_create(&table), 0); }
  ~BankTable() {
    for (uint32_t i = 0; i < table.length; ++i) {
      if (table.slots[i]) table.slots[i]->borrows = 0;
      speech_bank_remove(&table, (int32_t)i);
    }
    EXPECT_EQ(speech_bank_table_destroy(&table), 0);
  }
  // Adds the header (kept alive by the caller) and answers the slot's bank or null.
  SpeechBank* add(const std::vector<uint8_t>& header, uint32_t key, int* rc, int32_t* slot_out = nullptr) {
    // 7 is neither the -1 of a bank left out nor a slot the checks expect, so an add that does not
    // write it is noticed.
    int32_t slot = 7;
    *rc = speech_bank_add_file(&table, header.data(), (uint32_t)header.size(), key, &slot);
    if (slot_out) *slot_out = slot;
    return slot >= 0 ? table.slots[slot] : nullptr;
  }
};

}  // namespace

TEST(SpeechBank, RecordRangesFromStartsAliasesAndTheBankLength) {
  SpeechBankSpec spec;
  spec.bank_id = 0x1234;
  spec.second_id = 0xBEEF;
  spec.layer_count = 2;
  spec.layer_masks = {0x11223344, 0x55667788};
  spec.unit_code = 1;  // 512-byte units
  spec.bank_length = 0x0310;
  // A record ends where the next record that is no alias starts, and the last one at the bank
  // length. Record 1 starts at 0x0102 = 258 and passes over alias 2 to end at 0x0200 = 512, so it
  // lies at byte 132096 and has 254 * 512 = 130048 bytes. Record 4 names 2, which names 3, so
  // these three share 0x0200 to 0x0300.
  spec.records = {plain(0x0000, {1, 2}), plain(0x0102, {3, 4}), alias(3, {5, 6}), plain(0x0200, {7, 8}),
                  alias(2, {9, 10}), plain(0x0300, {11, 12})};
  std::vector<uint8_t> header = speech_bank_write(spec);
  BankTable t;
  int rc = -1;
  SpeechBank* bank = t.add(header, 0, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(bank, nullptr);
  // The second id fills the high 16 bits and the bank id the low 16.
  EXPECT_EQ(bank->identity, 0xBEEF1234u);
  EXPECT_EQ(bank->record_count, 6);
  EXPECT_EQ(bank->layer_count, 2);
  EXPECT_EQ(bank->layer_masks[0], 0x11223344u);
  EXPECT_EQ(bank->layer_masks[1], 0x55667788u);
  EXPECT_EQ(bank->variant_block, 512u * 0x0310);
  EXPECT_EQ(bank->header, header.data());
  struct Want {
    int32_t start, end;  // units
    uint8_t layer0;
  } wants[] = {{0x0000, 0x0102, 1}, {0x0102, 0x0200, 3}, {0x0200, 0x0300, 5},
               {0x0200, 0x0300, 7}, {0x0200, 0x0300, 9}, {0x0300, 0x0310, 11}};
  for (uint32_t r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    const SpeechBankRecord* rec = speech_bank_record(bank, r);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->offset, wants[r].start * 512);
    EXPECT_EQ(rec->size, (wants[r].end - wants[r].start) * 512);
    // Aliases share the range but not the layers: records 2, 3 and 4 start theirs with 5, 7 and 9.
    EXPECT_EQ(rec->layers[0], wants[r].layer0);
    EXPECT_EQ(rec->layers[1], wants[r].layer0 + 1);
  }
  EXPECT_EQ(speech_bank_record(bank, 6), nullptr);
}

TEST(SpeechBank, HeaderCases) {
  struct Case {
    const char* name;
    SpeechBankSpec spec;
    int rc;
    // False together with rc 0 means that the header was well formed but the bank was left out.
    bool added;
  };
  std::vector<Case> cases;
  SpeechBankSpec empty;
  empty.partition = true;
  empty.partition_count = 3;
  cases.push_back({"no records with a partition block", empty, 0, true});
  SpeechBankSpec units0;
  units0.records = {plain(1)};
  units0.bank_length = 3;
  cases.push_back({"unit code 0", units0, 0, true});
  SpeechBankSpec units255 = units0;
  // A unit is 256 * (code + 1) bytes, so codes 0 and 255 are the two ends, 256 and 65536.
  units255.unit_code = 255;
  cases.push_back({"unit code 255", units255, 0, true});
  SpeechBankSpec history;
  history.records = {plain(0)};
  history.bank_length = 1;
  history.history_length = 4;
  cases.push_back({"an empty history block", history, 0, true});
  SpeechBankSpec cursor = history;
  // A history that is in use, shown by a cursor other than 0 or a byte other than 0xFF, is no
  // error, but it keeps the bank out of the table.
  cursor.history_cursor = 1;
  cases.push_back({"a history cursor of 1", cursor, 0, false});
  SpeechBankSpec used = history;
  used.history_fill = 0x02;
  cases.push_back({"a used history byte", used, 0, false});
  SpeechBankSpec cut_history = history;
  // The single two-byte record ends at 14, and the next block starts at 16, the next multiple of
  // 4. Cursor and history need 5 bytes there, and the cut leaves 2.
  cut_history.cut = 12 + 4 + 2;  // the cursor and one history byte
  cases.push_back({"a history block past the header", cut_history, ZARN_EINVAL, false});
  SpeechBankSpec far = units0;
  // The single record has index 0, so target 1 is the first one out of range.
  far.records = {alias(1)};
  cases.push_back({"an alias outside the records", far, ZARN_EINVAL, false});
  SpeechBankSpec cycle;
  // The two records name each other, so following the targets needs a bound or it would not end.
  cycle.records = {alias(1), alias(0)};
  cases.push_back({"an alias cycle", cycle, ZARN_EINVAL, false});
  SpeechBankSpec chain;
  // Record 0 leads to 1 and 1 to 2, which is plain. A chain is accepted as long as it reaches such
  // a record.
  chain.records = {alias(1), alias(2), plain(5), plain(6)};
  chain.bank_length = 9;
  cases.push_back({"an alias chain", chain, 0, true});
  SpeechBankSpec backwards;
  // Record 0 would run from 5 to 2, a size of -3 units.
  backwards.records = {plain(5), plain(2)};
  backwards.bank_length = 9;
  cases.push_back({"a record ending before it starts", backwards, ZARN_EINVAL, false});
  SpeechBankSpec past_length;
  past_length.records = {plain(5)};
  past_length.bank_length = 4;
  cases.push_back({"a bank length below the last start", past_length, ZARN_EINVAL, false});
  SpeechBankSpec short_header;
  // The fixed part takes 12 bytes, so 11 is the longest header that is too short for it.
  short_header.cut = 11;
  cases.push_back({"an 11-byte header", short_header, ZARN_EINVAL, false});
  SpeechBankSpec masks;
  masks.layer_count = 3;
  masks.records = {plain(0)};
  masks.cut = 16 + 8;  // A = 20; two of the three masks
  cases.push_back({"layer masks past the header", masks, ZARN_EINVAL, false});
  SpeechBankSpec records;
  records.record_count = 5;
  records.records = {plain(0)};
  // Five two-byte records fill bytes 12 to 21, so a cut at 20 loses the fifth.
  records.cut = 20;  // A = 24
  cases.push_back({"records past the header", records, ZARN_EINVAL, false});
  SpeechBankSpec partition;
  partition.records = std::vector<SpeechBankRecordSpec>(9, plain(0));
  partition.partition = true;
  // Nine records need nine bits, hence two bitmap bytes. The records end at 30, and the partition
  // block follows at the next multiple of 4.
  partition.cut = 12 + 2 * 9 + 2 + 2;  // A = 32; the count and one of two bitmap bytes
  cases.push_back({"a partition bitmap past the header", partition, ZARN_EINVAL, false});
  SpeechBankSpec no_variants;
  no_variants.records = {plain(0), plain(1)};
  no_variants.bank_length = 4;
  // 0xFFFF stands for no table at all; it must not be taken as 65535 variants for each record.
  no_variants.variant_count = 0xFFFF;
  cases.push_back({"no variant table", no_variants, 0, true});
  SpeechBankSpec zero_variants = no_variants;
  zero_variants.variant_count = 0;
  cases.push_back({"no variants", zero_variants, 0, true});
  SpeechBankSpec variants = no_variants;
  // The bitmap has a bit for each pair of variant and record: 5 * 2 = 10 bits, which take 2 bytes.
  variants.variant_count = 5;  // ten bits
  variants.variant_bitmap = {0xA5, 0x03};
  cases.push_back({"five variants", variants, 0, true});
  SpeechBankSpec cut_variants = variants;
  cut_variants.cut = 16 + 1;
  cases.push_back({"a variant bitmap past the header", cut_variants, ZARN_EINVAL, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> header = speech_bank_write(c.spec);
    BankTable t;
    int rc = -1;
    int32_t slot = 7;
    SpeechBank* bank = t.add(header, 0, &rc, &slot);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(bank != nullptr, c.added);
    EXPECT_EQ(slot, c.added ? 0 : -1);
  }
}

TEST(SpeechBank, UnitsHistoryAndVariantsAsParsed) {
  BankTable t;
  int rc = -1;
  // No records: the partition block gives its count and nothing else.
  SpeechBankSpec none;
  none.partition = true;
  none.partition_count = 3;
  std::vector<uint8_t> hn = speech_bank_write(none);
  // The 12 fixed bytes and one for the partition count. No records means no bitmap bytes, so
  // partition is null although the count is 3.
  ASSERT_EQ(hn.size(), 13u);
  SpeechBank* bn = t.add(hn, 2, &rc);
  ASSERT_NE(bn, nullptr);
  EXPECT_EQ(bn->record_count, 0);
  EXPECT_EQ(bn->records, nullptr);
  EXPECT_EQ(bn->partition_count, 3);
  EXPECT_EQ(bn->partition, nullptr);
  EXPECT_EQ(bn->partition_size, 0u);
  EXPECT_EQ(speech_bank_record(bn, 0), nullptr);
  // Frees slot 0, which the next add takes, so b1 ends up in slot 1.
  EXPECT_EQ(speech_bank_remove(&t.table, 0), 0);
  SpeechBankSpec spec;
  spec.records = {plain(1)};
  spec.bank_length = 3;
  // Each header gets a vector of its own, because the banks stay in the table and point into these
  // bytes. Refilling one vector would change or free them under an earlier bank.
  std::vector<uint8_t> h0 = speech_bank_write(spec);
  SpeechBank* b0 = t.add(h0, 0, &rc);
  ASSERT_NE(b0, nullptr);
  EXPECT_EQ(b0->records[0].offset, 256);
  // From start 1 to bank length 3 is 2 units, so 2 * 256 bytes. With code 255 the same two units
  // are 131072 bytes.
  EXPECT_EQ(b0->records[0].size, 512);
  spec.unit_code = 255;
  std::vector<uint8_t> h1 = speech_bank_write(spec);
  SpeechBank* b1 = t.add(h1, 0, &rc);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->records[0].offset, 65536);
  EXPECT_EQ(b1->records[0].size, 2 * 65536);
  EXPECT_EQ(b1->slot, 1u);

  spec.unit_code = 0;
  spec.history_length = 3;
  spec.variant_count = 0;
  std::vector<uint8_t> h2 = speech_bank_write(spec);
  SpeechBank* b2 = t.add(h2, 0, &rc);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->history_length, 3u);
  ASSERT_NE(b2->history, nullptr);
  EXPECT_EQ(b2->history[0], 0xFF);
  EXPECT_EQ(b2->history[2], 0xFF);
  EXPECT_EQ(b2->history_cursor, 0);
  EXPECT_EQ(b2->variants, nullptr);
  EXPECT_EQ(b2->variant_size, 0u);

  // The variant bitmap lies behind the history block.
  spec.records = {plain(0), plain(1)};
  // The spec still has its history of 3, so the parser has to step over the cursor and 3 bytes
  // before it reaches the bitmap.
  spec.variant_count = 5;
  spec.variant_bitmap = {0xA5, 0x03};
  std::vector<uint8_t> h3 = speech_bank_write(spec);
  SpeechBank* b3 = t.add(h3, 0, &rc);
  ASSERT_NE(b3, nullptr);
  ASSERT_EQ(b3->variant_size, 2u);
  EXPECT_EQ(b3->variants[0], 0xA5);
  EXPECT_EQ(b3->variants[1], 0x03);
  EXPECT_EQ(b3->variant_count, 5);
  spec.variant_count = 0xFFFF;
  std::vector<uint8_t> h4 = speech_bank_write(spec);
  SpeechBank* b4 = t.add(h4, 0, &rc);
  ASSERT_NE(b4, nullptr);
  EXPECT_EQ(b4->variants, nullptr);
}

TEST(SpeechBank, ThePartitionKeyMarksOneSliceOverTheFilesBits) {
  // Ten records in three slices give 10 / 3 = 3 each, and the last slice takes the remainder too.
  // Key 1 marks records 3 to 5, 0x038, and key 2 marks 6 to 9, 0x3C0. Larger keys wrap round: 5 %
  // 3 is 2, and 0xFFFFFFFF is a multiple of 3 and gives slice 0, provided the key is taken as
  // unsigned.
  struct Case {
    uint32_t key;
    uint32_t marked;  // bits of records 0..9
  } cases[] = {{2, 0x3C0}, {5, 0x3C0}, {0, 0x007}, {1, 0x038}, {0xFFFFFFFF, 0x007}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SpeechBankSpec spec;
    spec.records = std::vector<SpeechBankRecordSpec>(10, plain(0));
    spec.partition = true;
    spec.partition_count = 3;
    spec.partition_bitmap = {0x00, 0x00};
    std::vector<uint8_t> header = speech_bank_write(spec);
    BankTable t;
    int rc = -1;
    SpeechBank* bank = t.add(header, c.key, &rc);
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->partition_size, 2u);
    EXPECT_EQ(bank->partition_count, 3);
    // Record r is bit r % 8 of byte r / 8, so records 8 and 9 are the two lowest bits of byte 1.
    EXPECT_EQ((uint32_t)bank->partition[0] | (uint32_t)bank->partition[1] << 8, c.marked);
  }
  // The file's own bits stay, and a count of 0 marks nothing more.
  SpeechBankSpec spec;
  spec.records = std::vector<SpeechBankRecordSpec>(10, plain(0));
  spec.partition = true;
  // The slice is the key modulo this count, which has no value for 0, so the marking has to be
  // skipped.
  spec.partition_count = 0;
  spec.partition_bitmap = {0x81, 0x02};
  std::vector<uint8_t> header = speech_bank_write(spec);
  BankTable t;
  int rc = -1;
  SpeechBank* bank = t.add(header, 1, &rc);
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->partition[0], 0x81);
  EXPECT_EQ(bank->partition[1], 0x02);
  spec.partition_count = 3;
  std::vector<uint8_t> header2 = speech_bank_write(spec);
  SpeechBank* bank2 = t.add(header2, 1, &rc);
  ASSERT_NE(bank2, nullptr);
  // Slice 1 is added to the file's bits: 0x81 | 0x38 is 0xB9. Overwriting the byte would lose
  // records 0 and 7.
  EXPECT_EQ(bank2->partition[0], 0x81 | 0x38);
}

TEST(SpeechBank, FindBorrowReturnRemoveAndTheTable) {
  BankTable t;
  SpeechBankSpec spec;
  spec.bank_id = 7;
  spec.second_id = 1;
  std::vector<uint8_t> a = speech_bank_write(spec);
  // Both banks share id 7, so the second id alone tells them apart.
  spec.second_id = 2;
  std::vector<uint8_t> b = speech_bank_write(spec);
  int rc = -1;
  ASSERT_NE(t.add(a, 0, &rc), nullptr);
  ASSERT_NE(t.add(b, 0, &rc), nullptr);
  // A last argument of 0 leaves the second id out of the match, so the lower slot wins although
  // its second id is 1.
  EXPECT_EQ(speech_bank_find(&t.table, 7, 0, 0), 0);
  EXPECT_EQ(speech_bank_find(&t.table, 7, 2, 1), 1);
  EXPECT_EQ(speech_bank_find(&t.table, 7, 0x30002, 1), 1);  // the low 16 bits only
  EXPECT_EQ(speech_bank_find(&t.table, 7, 3, 1), -1);
  EXPECT_EQ(speech_bank_find(&t.table, 8, 0, 0), -1);

  SpeechBank* borrowed = nullptr;
  EXPECT_EQ(speech_bank_borrow(&t.table, 1, &borrowed), 0);
  EXPECT_EQ(borrowed, t.table.slots[1]);
  EXPECT_EQ(speech_bank_remove(&t.table, 1), ZARN_EBUSY);
  EXPECT_NE(t.table.slots[1], nullptr);
  speech_bank_return(borrowed);
  speech_bank_return(borrowed);  // not below 0
  EXPECT_EQ(borrowed->borrows, 0u);
  // One more borrow would wrap the count to 0 and make a borrowed bank removable, so it is
  // refused. The output pointer starts at another bank to show that a refusal sets it to null.
  borrowed->borrows = UINT64_MAX;
  SpeechBank* again = t.table.slots[0];
  EXPECT_EQ(speech_bank_borrow(&t.table, 1, &again), ZARN_EOVERFLOW);
  EXPECT_EQ(again, nullptr);
  borrowed->borrows = 0;
  // Slot 2 is within the table but empty, hence ZARN_ENOENT, while -1 and 500 are not slots at
  // all.
  EXPECT_EQ(speech_bank_borrow(&t.table, 2, &again), ZARN_ENOENT);
  EXPECT_EQ(speech_bank_borrow(&t.table, -1, &again), ZARN_EINVAL);
  EXPECT_EQ(speech_bank_borrow(&t.table, 500, &again), ZARN_EINVAL);
  EXPECT_EQ(speech_bank_borrow(&t.table, 0, nullptr), ZARN_EINVAL);

  // No bank is borrowed any more; their being in the table is enough to block the destroy.
  EXPECT_EQ(speech_bank_table_destroy(&t.table), ZARN_EBUSY);
  EXPECT_EQ(speech_bank_remove(&t.table, 1), 0);
  EXPECT_EQ(speech_bank_remove(&t.table, 1), 0);  // empty now
  EXPECT_EQ(speech_bank_remove(&t.table, -1), ZARN_EINVAL);
  EXPECT_EQ(speech_bank_remove(&t.table, 500), ZARN_EINVAL);
  EXPECT_EQ(speech_bank_remove(nullptr, 0), ZARN_EINVAL);
  // The lowest free slot is taken again.
  int32_t slot = -1;
  ASSERT_NE(t.add(b, 0, &rc, &slot), nullptr);
  EXPECT_EQ(slot, 1);
  // A table that already exists refuses a second create, and so keeps the banks it holds.
  EXPECT_EQ(speech_bank_table_create(&t.table), ZARN_EINVAL);
}

TEST(SpeechBank, AFullTableLeavesTheBankOut) {
  BankTable t;
  SpeechBankSpec spec;
  std::vector<uint8_t> header = speech_bank_write(spec);
  int rc = -1;
  // One header serves all the slots, as equal ids and shared bytes are no reason to refuse a bank.
  for (uint32_t i = 0; i < SPEECH_BANK_SLOTS; ++i) ASSERT_NE(t.add(header, 0, &rc), nullptr);
  int32_t slot = 7;
  EXPECT_EQ(t.add(header, 0, &rc, &slot), nullptr);
  // A full table is not reported as an error, so a caller has to look at the slot to learn that
  // the bank was left out.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slot, -1);
  // A zeroed table that was never created is refused, unlike a full one.
  SpeechBankTable none = {};
  EXPECT_EQ(speech_bank_add_file(&none, header.data(), (uint32_t)header.size(), 0, &slot), ZARN_EINVAL);
}

TEST(SpeechBank, MembersCountTheirArchive) {
  SpeechBankSpec spec;
  spec.records = {plain(0), plain(1)};
  spec.bank_length = 4;
  spec.variant_count = 3;
  // The two records end at 16, and 3 * 2 = 6 bits need one byte there, which the cut takes away.
  // The rest of the header is sound, so the parse fails at its last block.
  spec.cut = 12 + 4 + 0;  // the variant bitmap is missing
  std::vector<uint8_t> bad = speech_bank_write(spec);
  spec.cut = -1;
  std::vector<uint8_t> good = speech_bank_write(spec);
  std::vector<uint8_t> data = good;
  data.insert(data.end(), bad.begin(), bad.end());
  SpeechArchive archive = {};
  archive.file.data = data.data();
  archive.file.size = data.size();
  // The two headers lie back to back in one buffer, and the third entry claims one byte more than
  // the buffer holds.
  BigDirectoryEntry entries[3] = {{nullptr, 0, (uint32_t)good.size()},
                                  {nullptr, (uint32_t)good.size(), (uint32_t)bad.size()},
                                  {nullptr, (uint32_t)good.size(), (uint32_t)bad.size() + 1}};
  BankTable t;
  int32_t slot = 7;
  EXPECT_EQ(speech_bank_add_member(&t.table, &archive, &entries[0], 0, &slot), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(archive.banks, 1u);
  EXPECT_EQ(t.table.slots[0]->owner, &archive);
  // The count has already been raised when the variants fail, so the add must take it back. A
  // count left behind would keep the archive from being released.
  EXPECT_EQ(speech_bank_add_member(&t.table, &archive, &entries[1], 0, &slot), ZARN_EINVAL);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(archive.banks, 1u);  // lowered again after the variant failure
  EXPECT_EQ(speech_bank_add_member(&t.table, &archive, &entries[2], 0, &slot), ZARN_EINVAL);
  // One more bank would wrap the count to 0 and make the archive look unused, so the add is
  // refused. The 1 set afterwards stands for the bank still in slot 0.
  archive.banks = UINT64_MAX;
  EXPECT_EQ(speech_bank_add_member(&t.table, &archive, &entries[0], 0, &slot), ZARN_EOVERFLOW);
  archive.banks = 1;
  EXPECT_EQ(speech_bank_remove(&t.table, 0), 0);
  EXPECT_EQ(archive.banks, 0u);
  archive.banks = 0;
  ASSERT_EQ(speech_bank_add_member(&t.table, &archive, &entries[0], 0, &slot), 0);
  // Clears the count under a bank that is still there. A removal that wrapped it to UINT64_MAX
  // would leave the archive busy.
  archive.banks = 0;
  EXPECT_EQ(speech_bank_remove(&t.table, slot), 0);
  EXPECT_EQ(archive.banks, 0u);  // not below 0
  // The bytes belong to the vector, so the archive drops its pointer before they go.
  archive.file.data = nullptr;
}
