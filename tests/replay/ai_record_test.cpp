// The computer riders' PAI1 record: its exact layout and sizes, the round trip bit for bit,
// and the refusals of records whose counts, groups, selections, layout codes, rivals or
// length do not hold.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/ai_record.h"

namespace {

// Four riders: two humans (selections 0, 1), computer riders at selections 2 and 3.
const CaptureIdentity kId = {2, 90, 4000, 55, 17, 1 | 2 << 3 | 3 << 6 | 4 << 9};

// Clearing the whole struct first gives any padding a known value, which matters because the round
// trip test compares entries with memcmp.
AiRecordBlock set_up_block(uint32_t slot) {
  AiRecordBlock b;
  memset(&b, 0, sizeof b);
  b.unit = 1.0f;
  b.speed[0] = 12.5f;
  // Negative zero equals positive zero in a float comparison, so only the stored bits, 0x80000000,
  // show whether the sign survived.
  b.speed[1] = -0.0f;
  b.behaviour = 2;
  b.flag1 = 1;
  b.path_node = -1;
  for (uint8_t i = 0; i < 7; ++i) b.opaque[i] = (uint8_t)(0xA0 + i);
  // The four bytes of each word differ, so a wrong byte order or an offset that is off by one
  // changes what the test loads.
  for (uint32_t i = 0; i < 5; ++i) b.words[i] = 0x01020304u * (i + 1);
  for (uint32_t i = 0; i < 4; ++i) b.vector1[i] = 0.1f * (float)i, b.vector2[i] = -3.0f * (float)i;
  for (uint32_t i = 0; i < 4; ++i) b.ints[i] = -(int32_t)i;
  // The last of the five ints is the rival's selection, and -1 stands for no rival.
  b.ints[4] = -1;
  for (uint32_t i = 0; i < AI_RECORD_RUN_WORDS; ++i) b.run[i] = i * 7u;
  // This must equal the entry's profile_slot, which is why two_computers passes the same number to
  // both.
  b.slot_copy = (uint16_t)slot;
  b.word = 0xDEADBEEFu;
  b.flag3 = 1;
  return b;
}

// Builds the valid record that the tests start from. The entries open with 0 and 1, so they belong
// to different groups, and the index starts again at 0 in the second group. Selections 2 and 3 are
// the computer riders of kId.
AiRecord two_computers() {
  AiRecord r;
  memset(&r, 0, sizeof r);
  r.count = 2;
  r.rider_count = 4;
  for (uint32_t i = 0; i < 6; ++i) r.random[i] = 0x11111111u * (i + 1);
  r.group2_flag = 1;
  for (uint32_t i = 0; i < 4; ++i) r.path_id[i] = 100 + i, r.path_flags[i] = i & 1;
  r.entries[0] = {0, 0, 2, 1, set_up_block(1)};
  r.entries[1] = {1, 0, 3, 3, set_up_block(3)};
  r.entries[1].block.ints[4] = 0;  // the first human is its rival
  return r;
}

// Returns the encoder's bytes as a vector and frees the encoder's own buffer. The checks use
// EXPECT because gtest's ASSERT macros need a function that returns void. If encoding fails, out
// stays null and length is 0, so the vector is empty and the free does nothing.
std::vector<uint8_t> encoded(AiRecord r, const CaptureIdentity& id = kId) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(ai_record_encode(&r, &id, &out, &length), 0);
  std::vector<uint8_t> v(out, out + length);
  free(out);
  return v;
}

int encode_rc(AiRecord r, const CaptureIdentity& id = kId) {
  uint8_t* out = nullptr;
  // Starts at a value other than 0, so the check below proves that a failing encoder writes the
  // length itself.
  uint32_t length = 7;
  int rc = ai_record_encode(&r, &id, &out, &length);
  free(out);
  if (rc != 0) {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
  }
  return rc;
}

TEST(AiRecord, TheLayoutHasItsFixedSizesAndRoundTripsBitForBit) {
  // No computer riders: the header and the per-selection pairs only.
  AiRecord none = two_computers();
  // The entries stay filled in, but a count of 0 keeps them out of the bytes: 96 + 8 * 4 = 128.
  none.count = 0;
  std::vector<uint8_t> bytes = encoded(none);
  EXPECT_EQ(bytes.size(), 96u + 8u * 4);
  EXPECT_EQ(ai_record_validate(bytes.data(), bytes.size(), &kId), 0);
  EXPECT_EQ(memcmp(bytes.data(), "PAI1", 4), 0);

  AiRecord r = two_computers();
  bytes = encoded(r);
  // The header takes 96 bytes, the pairs 32 and the two entries 604, which makes 732.
  ASSERT_EQ(bytes.size(), 96u + 8u * 4 + 302u * 2);
  const uint8_t* b = bytes.data();
  EXPECT_EQ(load_le32(b + 4), 1u);
  EXPECT_EQ(load_le32(b + 8), bytes.size());
  EXPECT_EQ(load_le32(b + 12), 2u);
  EXPECT_EQ(load_le64(b + 32), kId.step);
  EXPECT_EQ(load_le32(b + 52), kId.layout);
  EXPECT_EQ(load_le32(b + 56), 0x11111111u);
  EXPECT_EQ(load_le32(b + 76), 0x66666666u);
  EXPECT_EQ(load_le32(b + 80), 4u);
  EXPECT_EQ(load_le32(b + 88), 1u);
  // The pair of selection 3 starts at 96 + 24 = 120 and holds path_id 100 + 3, then path_flags 3 &
  // 1 = 1.
  EXPECT_EQ(load_le32(b + 96 + 8 * 3), 103u);
  EXPECT_EQ(load_le32(b + 96 + 8 * 3 + 4), 1u);
  const uint8_t* e = b + 128 + 302;  // the second entry
  EXPECT_EQ(load_le32(e + 0), 1u);
  EXPECT_EQ(load_le32(e + 8), 3u);
  // The entry's own four fields take 16 bytes, so the block starts here with its unit of 1.0f.
  EXPECT_EQ(load_le32(e + 16), 0x3F800000u);
  EXPECT_EQ(load_le32(e + 24), 0x80000000u);  // negative zero keeps its sign
  EXPECT_EQ(load_le16(e + 28), 2u);
  EXPECT_EQ(e[30], 1u);
  EXPECT_EQ(load_le32(e + 32), 0xFFFFFFFFu);
  EXPECT_EQ(e[36], 0xA0u);
  EXPECT_EQ(e[42], 0xA6u);
  // The fields are packed without padding: the seven opaque bytes start at 36, so the words begin
  // at the odd offset 43.
  EXPECT_EQ(load_le32(e + 43), 0x01020304u);
  // The five words end at 63 and the two vectors at 95. The rival is the fifth int, 16 bytes
  // further on. The ints end at 115, and 45 run words lead to the slot copy at 295.
  EXPECT_EQ(load_le32(e + 95 + 16), 0u);  // the rival
  EXPECT_EQ(load_le32(e + 115 + 4 * 44), 44u * 7u);
  EXPECT_EQ(load_le16(e + 295), 3u);
  EXPECT_EQ(load_le32(e + 297), 0xDEADBEEFu);
  EXPECT_EQ(e[301], 1u);

  AiRecord back;
  // The fill pattern makes a byte that decode leaves unwritten show up in the comparisons below.
  memset(&back, 0xCD, sizeof back);
  ASSERT_EQ(ai_record_decode(bytes.data(), bytes.size(), &kId, &back), 0);
  EXPECT_EQ(memcmp(&back.entries[0], &r.entries[0], sizeof(AiRecordEntry) * 2), 0);
  EXPECT_EQ(memcmp(back.random, r.random, sizeof r.random), 0);
  // Encoding the decoded record again also covers the fields that the two memcmp calls leave out.
  EXPECT_EQ(encoded(back), bytes);

  // The size pass alone measures what the write fills.
  AiRecordCursor measure = {nullptr, UINT64_MAX, 0, AI_CURSOR_WRITE, 0};
  // With no buffer and the largest possible limit, the write pass only advances position, so it
  // must end at 732.
  ai_record_transfer(&measure, &back);
  EXPECT_EQ(measure.position, bytes.size());
  EXPECT_EQ(measure.error, 0u);
}

TEST(AiRecord, RecordsThatBreakTheRulesAreRefused) {
  struct Case {
    const char* name;
    // Changes one valid record or its identity in place. The lambdas capture nothing, so they
    // convert to this plain function pointer.
    void (*edit)(AiRecord* r, CaptureIdentity* id);
  } cases[] = {
      {"group 1 after group 2", [](AiRecord* r, CaptureIdentity*) {
         std::swap(r->entries[0], r->entries[1]);
         r->entries[0].index = 0;
       }},
      {"an index that skips", [](AiRecord* r, CaptureIdentity*) { r->entries[1].index = 1; }},
      {"a repeated selection", [](AiRecord* r, CaptureIdentity*) { r->entries[1].selection = 2; }},
      {"a selection past the riders", [](AiRecord* r, CaptureIdentity*) { r->entries[1].selection = 4; }},
      {"a layout gap", [](AiRecord*, CaptureIdentity* id) { id->layout = 1 | 2 << 6; }},
      {"a repeated layout code", [](AiRecord*, CaptureIdentity* id) { id->layout = 1 | 1 << 3; }},
      {"a code past the riders", [](AiRecord*, CaptureIdentity* id) { id->layout = 5; }},
      {"no layout code", [](AiRecord*, CaptureIdentity* id) { id->layout = 0; }},
      {"rival -2", [](AiRecord* r, CaptureIdentity*) { r->entries[0].block.ints[4] = -2; }},
      {"rival past the riders", [](AiRecord* r, CaptureIdentity*) { r->entries[0].block.ints[4] = 4; }},
      {"a profile slot above 3", [](AiRecord* r, CaptureIdentity*) {
         // Slot and copy are raised together so that they still agree, and only the upper bound of
         // 3 is broken.
         r->entries[0].profile_slot = 4;
         r->entries[0].block.slot_copy = 4;
       }},
      {"a slot copy that differs", [](AiRecord* r, CaptureIdentity*) { r->entries[0].block.slot_copy = 2; }},
      {"a flag of 2", [](AiRecord* r, CaptureIdentity*) { r->entries[0].block.flag2 = 2; }},
      {"a third flag of 2", [](AiRecord* r, CaptureIdentity*) { r->entries[1].block.flag3 = 2; }},
      {"two replay riders", [](AiRecord* r, CaptureIdentity*) { r->replay_count = 2; }},
      {"riders fewer than entries and replay rider", [](AiRecord* r, CaptureIdentity*) {
         // Two entries and one replay rider need three riders, one more than this count.
         r->rider_count = 2;
         r->replay_count = 1;
       }},
      {"a group-2 flag of 2", [](AiRecord* r, CaptureIdentity*) { r->group2_flag = 2; }},
      {"a step of 0", [](AiRecord*, CaptureIdentity* id) { id->step = 0; }},
      {"a layout above 18 bits", [](AiRecord*, CaptureIdentity* id) { id->layout |= 1u << 18; }},
      {"seven riders", [](AiRecord* r, CaptureIdentity*) { r->rider_count = 7; }},
  };
  for (const Case& c : cases) {
    // Each case edits fresh copies, so no edit carries over to the next one.
    AiRecord r = two_computers();
    CaptureIdentity id = kId;
    c.edit(&r, &id);
    EXPECT_EQ(encode_rc(r, id), ZARN_EBADMSG) << c.name;
  }
  // A rival of -1 is none.
  AiRecord r = two_computers();
  // With four riders the rival may run from -1 to 3; the cases above refuse -2 and 4.
  r.entries[1].block.ints[4] = -1;
  EXPECT_EQ(encode_rc(r), 0);
}

TEST(AiRecord, BytesThatDoNotAddUpAreRefused) {
  std::vector<uint8_t> bytes = encoded(two_computers());
  ASSERT_EQ(ai_record_validate(bytes.data(), bytes.size(), &kId), 0);
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_EQ(ai_record_validate(longer.data(), longer.size(), &kId), ZARN_EBADMSG);
  // Before this the stored length, 732, disagreed with the 733 bytes passed in. Now they agree,
  // and the byte left over after the last entry must cause the refusal.
  store_le32(longer.data() + 8, (uint32_t)longer.size());  // the stored length agrees, the fields do not
  EXPECT_EQ(ai_record_validate(longer.data(), longer.size(), &kId), ZARN_EBADMSG);
  EXPECT_EQ(ai_record_validate(bytes.data(), bytes.size() - 1, &kId), ZARN_EBADMSG);
  // The cuts run from 0 to 703 and fall in the header, the pairs and both entries. A cut of 0
  // still passes a real pointer and gives ZARN_EBADMSG, while the null pointer further down gives
  // ZARN_EINVAL.
  for (uint64_t cut = 0; cut < bytes.size(); cut += 37)
    EXPECT_EQ(ai_record_validate(bytes.data(), cut, &kId), ZARN_EBADMSG) << cut;
  // Another capture, another magic or version, an entry count past the riders.
  CaptureIdentity other = kId;
  other.epoch_start_ns += 1;
  EXPECT_EQ(ai_record_validate(bytes.data(), bytes.size(), &other), ZARN_EBADMSG);
  // Each patch overwrites one 32-bit header field. Offset 12 holds the entry count, where 5
  // exceeds the four riders, and offset 80 the rider count, where 1 is too few for two entries and
  // 7 is above the limit of six.
  struct Patch {
    uint32_t at, value;
  } patches[] = {{0, 0x32494150u}, {4, 2}, {12, 5}, {12, 1000}, {80, 1}, {80, 7}};
  for (const Patch& p : patches) {
    std::vector<uint8_t> bad = bytes;
    store_le32(bad.data() + p.at, p.value);
    EXPECT_EQ(ai_record_validate(bad.data(), bad.size(), &kId), ZARN_EBADMSG) << p.at;
  }
  EXPECT_EQ(ai_record_validate(nullptr, 0, &kId), ZARN_EINVAL);
  EXPECT_EQ(ai_record_validate(bytes.data(), bytes.size(), nullptr), ZARN_EINVAL);
  // A cursor latches its first error and moves no further.
  AiRecord r;
  memset(&r, 0, sizeof r);
  // The limit of 20 bytes has room for the four leading 32-bit fields, which end at 16, but not
  // for the 8-byte epoch after them. The read fails there, so position stays at 16 and the epoch
  // keeps its 0.
  AiRecordCursor c = {bytes.data(), 20, 0, AI_CURSOR_READ, 0};
  ai_record_transfer(&c, &r);
  EXPECT_EQ(c.error, (uint32_t)ZARN_EBADMSG);
  EXPECT_EQ(c.position, 16u);
  EXPECT_EQ(r.identity.epoch, 0u);
  // The encoder wants an empty out pointer.
  AiRecord fine = two_computers();
  // The pointer refers to the vector's memory, so it must not be freed after the call.
  uint8_t* out = bytes.data();
  uint32_t length = 0;
  EXPECT_EQ(ai_record_encode(&fine, &kId, &out, &length), ZARN_EINVAL);
}

}  // namespace
