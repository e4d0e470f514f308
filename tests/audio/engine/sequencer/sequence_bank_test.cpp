// Sequence bank loading: the parsed form of a good bank, each check refusing one spoiled
// field without loading anything, the slot and instance rules, the optional entry segment,
// the queue offset reader and the allocation failures that must leave nothing behind.
#include "audio/engine/sequencer/sequence_bank.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/sequencer/sequencer.h"
#include "host/common/status.h"
#include "tests/support/sequence_bank_writer.h"

namespace {

// Loads banks written in memory and checks what reaches the sequencer's slots. Banks owns a zeroed
// sequencer and frees its slots on destruction, so a test that stops at a failed ASSERT still
// cleans up. The refusal cases spoil one field of a good bank, using the offsets the writer
// reports, and share one test body. Two outcomes are kept apart throughout: a return of 1 with
// kind -1 means the bank was not taken, while a return of 0 comes with an error code.
struct Banks {
  std::unique_ptr<SoundSequencer> s = std::make_unique<SoundSequencer>();
  Banks() { memset(s.get(), 0, sizeof *s); }
  ~Banks() {
    // Runs over each slot whether it was loaded or not, so the free function has to accept a
    // zeroed bank and one that a test has already freed.
    for (SequenceBank& b : s->banks) sound_sequence_bank_free(&b);
  }
  int load(const std::vector<uint8_t>& bytes, int32_t* kind, int32_t* error) {
    return sound_sequencer_load_bank(s.get(), bytes.data(), bytes.size(), kind, error);
  }
  int used() const {
    int n = 0;
    for (const SequenceBank& b : s->banks) n += b.data ? 1 : 0;
    return n;
  }
};

TEST(SequenceBankLoad, ASampleBankIsParsedOverItsOwnCopy) {
  SequenceBankLayout l;
  std::vector<uint8_t> bytes = sequence_bank_write(sequence_bank_sample(0), &l);
  Banks banks;
  // Both start at 7 so that the zeros expected below must have been written by the loader.
  int32_t kind = 7, error = 7;
  ASSERT_EQ(banks.load(bytes, &kind, &error), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(error, 0);
  const SequenceBank& b = banks.s->banks[0];
  ASSERT_NE(b.data, nullptr);
  // The bank must own its bytes: other tests pass a temporary vector that is gone before they look
  // at the slot.
  EXPECT_NE(b.data, bytes.data());
  ASSERT_EQ(b.size, bytes.size());
  EXPECT_EQ(memcmp(b.data, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(b.targets, 0x11000000u);
  EXPECT_EQ(b.lookahead[0], 50u);
  EXPECT_EQ(b.lookahead[1], 10u);
  EXPECT_EQ(b.lead_slot, -1);

  ASSERT_EQ(b.segment_count, 2u);
  const SegmentInfo& a = b.segments[0];
  EXPECT_EQ(a.kind, 1);
  EXPECT_EQ(a.stream_slot, 0);
  EXPECT_EQ(a.remap, 1);
  EXPECT_EQ(a.link, 1);
  ASSERT_EQ(a.range_count, 1u);
  // Ranges are not copied out but point into the bank's own bytes, right behind the 16-byte
  // segment record, so they live only as long as b.data.
  EXPECT_EQ((const uint8_t*)a.ranges, b.data + l.segments[0] + 16);
  EXPECT_EQ(a.ranges[0].high, 127);
  EXPECT_EQ(a.ranges[0].target, 1);
  const SegmentInfo& s1 = b.segments[1];
  EXPECT_EQ(s1.stream_slot, 1);
  EXPECT_EQ((s1.words[2] >> 10) & 0x1F, 1u);
  ASSERT_EQ(s1.range_count, 2u);
  // Range bounds and targets are signed; -10 and -1 would come out as large positive numbers if
  // they were widened without their sign.
  EXPECT_EQ(s1.ranges[1].low, -10);
  EXPECT_EQ(s1.ranges[1].target, -1);
  ASSERT_EQ(b.entry_present, 1);
  EXPECT_EQ(b.entry.kind, 0);
  EXPECT_EQ(b.entry.range_count, 2u);

  ASSERT_EQ(b.queue_count, 2u);
  EXPECT_EQ(b.queues[0].lifetime, 500u);
  EXPECT_EQ(b.queues[0].command_count, 1u);
  EXPECT_EQ((uint8_t*)b.queues[0].commands, b.data + l.queues[0] + 16);
  EXPECT_EQ(b.queues[0].commands[0].targets, 0x11000001u);
  EXPECT_EQ(b.queues[1].command_count, 0u);  // an empty queue loads
  // Each runtime instance refers back to its template: it shares the command array and points at
  // the template's word3, so a change made through either is seen by both.
  for (uint32_t q = 0; q < 2; ++q) {
    const QueueInstance& r = b.queue_runtimes[q];
    EXPECT_EQ(r.template_, &b.queues[q]);
    EXPECT_EQ(r.commands, b.queues[q].commands);
    EXPECT_EQ(r.bank, &banks.s->banks[0]);
    EXPECT_EQ(r.is_static, 1);
    EXPECT_EQ(r.word3_ref, &b.queues[q].word3);
  }
  ASSERT_EQ(b.remap_count, 1u);
  ASSERT_EQ(b.remaps[0].count, 1u);
  EXPECT_EQ(b.remaps[0].entries[0].from, 1);
  EXPECT_EQ(b.remaps[0].entries[0].to, 0);
  ASSERT_EQ(b.stream_count, 2u);
  EXPECT_EQ(b.streams[1].start, 64u);
  EXPECT_EQ(b.streams[1].length, 2000u);
  ASSERT_EQ(b.cue_count, 1u);
  EXPECT_EQ(b.cues[0], 0x80u);
}

struct Spoil {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
};

// The edit gets the layout of the very bytes it changes, so a case can aim at a field by offset
// even when it passes its own spec.
std::vector<uint8_t> sample_with(const std::function<void(std::vector<uint8_t>*, const SequenceBankLayout&)>& edit,
                                 SequenceBankSpec spec = sequence_bank_sample(0)) {
  SequenceBankLayout l;
  std::vector<uint8_t> b = sequence_bank_write(spec, &l);
  edit(&b, l);
  return b;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Spoil;
// without it a failure would print the raw bytes of the object.
void PrintTo(const Spoil& c, std::ostream* os) { *os << c.name; }

class SequenceBankSpoiled : public ::testing::TestWithParam<Spoil> {};

TEST_P(SequenceBankSpoiled, IsNotASequenceBankAndLoadsNothing) {
  std::vector<uint8_t> bytes = GetParam().bytes();
  Banks banks;
  // Neither start value is the expected one, so the checks for -1 and 0 cannot pass on untouched
  // variables.
  int32_t kind = 0, error = 9;
  EXPECT_EQ(banks.load(bytes, &kind, &error), 1);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(banks.used(), 0);
  // The unspoiled bank loads, so each case fails at its own field.
  ASSERT_EQ(banks.load(sequence_bank_write(sequence_bank_sample(0)), &kind, &error), 1);
  EXPECT_EQ(kind, 0);
}

const Spoil kSpoiled[] = {
    {"NoSegments",
     [] {
       // Built by hand at 32 bytes, the length ShortHeader just misses, so it is not refused for
       // being too short.
       std::vector<uint8_t> b(32, 0);
       sequence_put32(&b, 0, SEQUENCE_BANK_MAGIC);
       b[4] = 4;
       b[15] = 1;
       return b;
     }},
    {"Magic", [] { return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout&) { (*b)[3] = 'Q'; }); }},
    {"Version", [] { return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout&) { (*b)[4] = 3; }); }},
    {"KindFour", [] { return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout&) { (*b)[12] = 4; }); }},
    {"KindAboveSeven",
     [] { return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout&) { (*b)[12] = 9; }); }},
    {"ShortHeader",
     [] {
       std::vector<uint8_t> b = sequence_bank_write(sequence_bank_sample(0));
       b.resize(31);
       return b;
     }},
    {"SegmentOffsetBit15",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // Table entries are 16-bit offsets counted in four-byte words. The offset itself stays
         // right here, leaving bit 15 as the only reason to refuse.
         sequence_put16(b, l.segment_table, (uint16_t)(l.segments[0] / 4 | 0x8000));
       });
     }},
    {"LastSegmentOffsetBit15",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // The second entry is two bytes on and is the last of the two, so a check that stops one
         // entry early would miss it.
         sequence_put16(b, l.segment_table + 2, (uint16_t)(l.segments[1] / 4 | 0x8000));
       });
     }},
    {"SegmentPastTheEnd",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // Leaves 12 bytes before the end, too few for a 16-byte segment record.
         sequence_put16(b, l.segment_table, (uint16_t)((b->size() - 12) / 4));
       });
     }},
    {"RangesPastTheEnd",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         uint64_t at = b->size() - 16;  // a record that just fits, with one range entry behind it
         sequence_put16(b, l.segment_table, (uint16_t)(at / 4));
         // The range count starts at bit 12 of the record's second word, so this asks for one
         // entry.
         sequence_put32(b, at + 4, 1u << 12);
       });
     }},
    {"RemapThreeOfTwo",
     [] {
       SequenceBankSpec spec = sequence_bank_sample(0);
       // Remap numbers count from 1, as the sample's segment 0 names its single table as 1. With
       // two tables, 3 is the first number out of range.
       spec.remaps = {{0x00010000u}, {0x00000001u}};
       spec.segments[1].remap = 3;
       return sequence_bank_write(spec);
     }},
    {"QueueOffsetBit15",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         sequence_put16(b, l.queue_table + 2, (uint16_t)(l.queues[1] / 4 | 0x8000));
       });
     }},
    {"QueuePastTheEnd",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // Only 8 bytes are left for a queue record whose commands begin 16 bytes in.
         sequence_put16(b, l.queue_table, (uint16_t)((b->size() - 8) / 4));
       });
     }},
    {"QueueCommandsPastTheEnd",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // Queue 1 is empty in the sample; this raises the command count, held from bit 16 of the
         // fourth word, from 0 to 63.
         sequence_put32(b, l.queues[1] + 12, 63u << 16);
       });
     }},
    {"RemapTablePastTheEnd",
     [] { return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout&) { (*b)[16] = 255; }); }},
    {"RemapWordsPastTheEnd",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // The word offset lands just past the file: for 400 bytes it is 101, or byte 404.
         sequence_put32(b, l.remap_table + 4, (uint32_t)(b->size() / 4 + 1));
       });
     }},
    {"StreamSectionPastTheEnd",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // Times four this is 0x100000000, which 32-bit arithmetic would cut to 0, a place inside
         // the file.
         sequence_put32(b, l.remap_table + 4, 0x40000000u);
       });
     }},
    {"StreamTableOverlapsTheCues",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // Puts the cue table one word into the stream table; the offset is inside the file, so a
         // bounds check alone would accept it.
         sequence_put32(b, l.cue_word, (uint32_t)(l.stream_table / 4 + 1));
       });
     }},
    {"ShortCueTable",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         // The cue table starts exactly at the end of the file, leaving no room for a single cue.
         sequence_put32(b, l.cue_word, (uint32_t)(b->size() / 4));
       });
     }},
    {"CueTableFarAway",
     [] {
       return sample_with([](std::vector<uint8_t>* b, const SequenceBankLayout& l) {
         sequence_put32(b, l.cue_word, 0xFFFFFFFFu);  // 64-bit sums: no wrap back into the file
       });
     }},
};

// The case name becomes part of the test name, so each one has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Fields, SequenceBankSpoiled, ::testing::ValuesIn(kSpoiled),
                         [](const ::testing::TestParamInfo<Spoil>& i) { return std::string(i.param.name); });

TEST(SequenceBankLoad, InstancesCountBanksOfTheSameKindAndAFifthBankFindsNoSlot) {
  Banks banks;
  int32_t kind = 0, error = 0;
  ASSERT_EQ(banks.load(sequence_bank_write(sequence_bank_sample(1)), &kind, &error), 1);
  // The top byte holds two single bits: the low nibble is 1 shifted by the kind, the high nibble 1
  // shifted by the instance. The kind 1 bank gives 0x12 and the three kind 0 banks 0x11, 0x21 and
  // 0x41, so instances count per kind and not per slot.
  const uint32_t want[] = {0x12000000u, 0x11000000u, 0x21000000u, 0x41000000u};
  for (uint32_t i = 1; i < 4; ++i) {
    ASSERT_EQ(banks.load(sequence_bank_write(sequence_bank_sample(0)), &kind, &error), 1);
    EXPECT_EQ(kind, 0);
  }
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(banks.s->banks[i].targets, want[i]) << i;
  // A full sequencer answers just as it does for bytes that are no bank: return 1, kind -1 and no
  // error code.
  ASSERT_EQ(banks.load(sequence_bank_write(sequence_bank_sample(2)), &kind, &error), 1);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(error, 0);
  // A freed slot is taken again; the instance the freed bank left is the one given, so no
  // two banks share their bits.
  sound_sequence_bank_free(&banks.s->banks[2]);
  ASSERT_EQ(banks.load(sequence_bank_write(sequence_bank_sample(0)), &kind, &error), 1);
  EXPECT_EQ(banks.s->banks[2].targets, 0x21000000u);
}

TEST(SequenceBankLoad, WithoutAnEntrySegmentOrWhileDispatchingOrWithNullArguments) {
  Banks banks;
  SequenceBankSpec spec = sequence_bank_sample(0);
  spec.has_entry = false;
  int32_t kind = 0, error = 0;
  ASSERT_EQ(banks.load(sequence_bank_write(spec), &kind, &error), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(banks.s->banks[0].entry_present, 0);
  // A playable entry segment keeps only its first word.
  spec = sequence_bank_sample(1);
  spec.entry.kind = 2;
  spec.entry.slot = 3;
  spec.entry.bars = 7;
  ASSERT_EQ(banks.load(sequence_bank_write(spec), &kind, &error), 1);
  EXPECT_EQ(banks.s->banks[1].entry_present, 1);
  EXPECT_EQ(banks.s->banks[1].entry.stream_slot, 3);
  EXPECT_EQ(banks.s->banks[1].entry.words[1], 0u);

  // An entry segment naming a remap table the bank does not have is no entry segment.
  spec = sequence_bank_sample(2);
  spec.entry.remap = 2;
  ASSERT_EQ(banks.load(sequence_bank_write(spec), &kind, &error), 1);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(banks.s->banks[2].entry_present, 0);
  sound_sequence_bank_free(&banks.s->banks[2]);

  // Slot 2 was freed just above, so the refusal comes from the dispatch mask and not from a lack
  // of room.
  banks.s->dispatch_mask = 0x11000000u;
  ASSERT_EQ(banks.load(sequence_bank_write(sequence_bank_sample(0)), &kind, &error), 1);
  EXPECT_EQ(kind, SEQUENCER_BUSY);
  EXPECT_EQ(banks.used(), 2);
  banks.s->dispatch_mask = 0;
  std::vector<uint8_t> b = sequence_bank_write(sequence_bank_sample(0));
  EXPECT_EQ(sound_sequencer_load_bank(nullptr, b.data(), b.size(), &kind, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(sound_sequencer_load_bank(banks.s.get(), nullptr, 0, &kind, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
}

// The stream table covers the entry segment's stream too, when it is above every other.
TEST(SequenceBankLoad, AnEntrySegmentsStreamWidensTheStreamTable) {
  Banks banks;
  SequenceBankSpec spec = sequence_bank_sample(0);
  const uint32_t streams = (uint32_t)spec.streams.size();
  // A positive kind is a stream number counted from 1: with two streams in the file, kind 3 needs
  // a third record at index 2.
  spec.entry.kind = (int16_t)(streams + 1);
  int32_t kind = 0, error = 0;
  // The file's table stops one short of the entry's stream: refused.
  EXPECT_EQ(banks.load(sequence_bank_write(spec), &kind, &error), 1);
  EXPECT_EQ(kind, -1) << "not a sequence bank";
  EXPECT_EQ(banks.used(), 0);
  spec.streams.push_back(spec.streams.back());
  spec.streams.back().start = 0x1234;
  ASSERT_EQ(banks.load(sequence_bank_write(spec), &kind, &error), 1);
  ASSERT_EQ(banks.s->banks[0].stream_count, streams + 1);
  EXPECT_EQ(banks.s->banks[0].streams[streams].start, 0x1234u);
  // A file that ends inside the widened table, whatever its cue word says: refused.
  SequenceBankLayout l;
  std::vector<uint8_t> cut = sequence_bank_write(spec, &l);
  // Stream records take 8 bytes, so three need 24 and the file ends after 23 of them.
  cut.resize(l.stream_table + 8 * (streams + 1) - 1);
  // The first sequencer already holds a bank, so a fresh one is needed for the count of zero
  // below.
  Banks short_file;
  EXPECT_EQ(short_file.load(cut, &kind, &error), 1);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(short_file.used(), 0);
}

TEST(SequenceBankLoad, AFailedAllocationLoadsNothingAndLeavesNothingAllocated) {
  SequenceBankSpec spec = sequence_bank_sample(0);
  // The empty middle table needs no allocation, which is why three tables add only two to the
  // total below.
  spec.remaps = {{0x00010000u}, {}, {0x00020001u, 0x00030002u}};
  std::vector<uint8_t> bytes = sequence_bank_write(spec);
  Banks banks;
  uint32_t failing = 1;
  // Fails the first allocation, then the second and so on, until the load makes fewer than that
  // and succeeds. The same sequencer serves each round, so anything a failed load left in a slot
  // would show up.
  for (;; ++failing) {
    ASSERT_LT(failing, 20u);
    sound_sequence_alloc_fault_install(failing);
    int32_t kind = 0, error = 0;
    int ok = banks.load(bytes, &kind, &error);
    // Disarmed before the checks, so that a count not yet used up cannot strike a later load.
    sound_sequence_alloc_fault_install(0);
    if (ok) {
      EXPECT_EQ(kind, 0);
      break;
    }
    EXPECT_EQ(error, ZARN_ENOMEM) << failing;
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(banks.used(), 0);
  }
  EXPECT_EQ(failing, 10u);  // the copy, six arrays and two remap tables, then success
  // An entry word holds from in its upper half and to in its lower: 0x00030002 maps 3 to 2.
  EXPECT_EQ(banks.s->banks[0].remaps[2].entries[1].from, 3);
  EXPECT_EQ(banks.s->banks[0].remaps[1].count, 0u);
}

TEST(SequenceQueueOffset, ValidOnlyWithBit15ClearAndARecordBehindIt) {
  std::vector<uint8_t> b(64, 0);
  sequence_put16(&b, 0, 4);        // byte 16, a record fits
  sequence_put16(&b, 2, 12);       // byte 48, exactly 16 left
  sequence_put16(&b, 4, 13);       // byte 52, 12 left
  sequence_put16(&b, 6, 0x8004);   // bit 15
  uint64_t at = 99;
  EXPECT_EQ(sound_sequence_queue_offset(b.data(), b.size(), 0, 0, &at), 1);
  EXPECT_EQ(at, 16u);
  EXPECT_EQ(sound_sequence_queue_offset(b.data(), b.size(), 0, 1, &at), 1);
  EXPECT_EQ(at, 48u);
  EXPECT_EQ(sound_sequence_queue_offset(b.data(), b.size(), 0, 2, &at), 0);
  EXPECT_EQ(sound_sequence_queue_offset(b.data(), b.size(), 0, 3, &at), 0);
  EXPECT_EQ(sound_sequence_queue_offset(b.data(), b.size(), 63, 0, &at), 0);  // the table word itself
  // The entry's address is the table offset plus twice the index: UINT64_MAX - 1 + 2 wraps to 0,
  // where the valid first entry lies. A plain sum would therefore accept this call.
  EXPECT_EQ(sound_sequence_queue_offset(b.data(), b.size(), UINT64_MAX - 1, 1, &at), 0);
}

}  // namespace
