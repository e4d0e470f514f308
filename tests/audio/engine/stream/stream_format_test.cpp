// Header and data block parsing of streamed audio items, built with the stream writer.
#include <gtest/gtest.h>
#include <string.h>

#include "audio/engine/stream/stream_format.h"
#include "tests/support/audio_stream_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fills every byte, padding included, so a parse that fails can be shown to have written nothing,
// and one that succeeds to have set each field checked.
StreamHeaderInfo poisoned() {
  StreamHeaderInfo h;
  memset(&h, 0xA5, sizeof h);
  return h;
}

bool untouched(const StreamHeaderInfo& h) {
  StreamHeaderInfo p = poisoned();
  return memcmp(&h, &p, sizeof h) == 0;
}

// UINT64_MAX stands for the real length; any other value is passed on, so a case can claim fewer
// bytes than it holds.
int parse(const Bytes& b, StreamHeaderInfo* out, uint64_t available = UINT64_MAX) {
  return stream_header_parse(out, b.data(), available == UINT64_MAX ? b.size() : available);
}

TEST(StreamHeader, DefaultsOfBothForms) {
  StreamTestHeader pt;
  pt.gstr = false;
  StreamHeaderInfo h = poisoned();
  ASSERT_EQ(parse(stream_header_block(pt), &h), STREAM_PARSE_OK);
  EXPECT_EQ(h.sample_rate, 24000);
  EXPECT_EQ(h.channel_count, 1);
  EXPECT_EQ(h.codec, 8);
  EXPECT_EQ(h.codec_revision, 0);
  EXPECT_EQ(h.tag_8c, 0);
  EXPECT_EQ(h.big_endian, 0);
  EXPECT_EQ(h.total_samples, 0u);

  StreamTestHeader gstr;
  // Filled again, so no value of the first parse can pass for a default of the second.
  h = poisoned();
  ASSERT_EQ(parse(stream_header_block(gstr), &h), STREAM_PARSE_OK);
  EXPECT_EQ(h.sample_rate, 48000);
  EXPECT_EQ(h.channel_count, 1);
  EXPECT_EQ(h.codec, 10);
  EXPECT_EQ(h.codec_revision, 3);
  EXPECT_EQ(h.tag_8c, 4);
  EXPECT_EQ(h.big_endian, 1);
  for (int32_t w : h.header_words) EXPECT_EQ(w, 0);
}

TEST(StreamHeader, ItemsOfEachFormAndTheirValues) {
  // Every accepted tag, values of 1..5 bytes, a long length, fillers between items.
  Bytes items = cat({stream_item_int(0x85, 123456, 3), {0xFC}, stream_item_int(0x84, 22050, 2), {0xFD},
                     stream_item_int(0x82, 2, 1), stream_item_int(0xA0, 4, 1), stream_item_int(0x80, 3, 1),
                     stream_item_int(0x9C, 0xFFFE, 2), stream_item_int(0x9D, 0xFFFFFFFE, 4),
                     stream_item_int(0x9E, 0xFF8001, 3), stream_item(0x9F, {0x01, 0x02, 0x03, 0x04, 0x05}),
                     stream_item(0xA6, {0x81}, true), stream_item_int(0xA7, 0, 0), stream_item_int(0x8C, 0x12345, 3),
                     stream_item_int(0x06, 6, 1), stream_item_int(0x0A, 1, 1), stream_item_int(0x13, 0x1FF, 2),
                     stream_item_int(0x42, 0xFFFFFF, 3), {0xFE}, stream_item_int(0x85, 99, 1)});
  StreamTestHeader pt;
  pt.gstr = false;
  pt.items = items;
  StreamHeaderInfo h = poisoned();
  // Tag 0x85 comes twice, with 123456 before the 0xFE and 99 after it, so the total tells where
  // the parse stopped.
  ASSERT_EQ(parse(stream_header_block(pt), &h), STREAM_PARSE_OK);
  EXPECT_EQ(h.total_samples, 99u);  // 0xFE is a filler in "PT": the last item counts
  EXPECT_EQ(h.sample_rate, 22050);
  EXPECT_EQ(h.channel_count, 2);
  EXPECT_EQ(h.codec, 4);
  EXPECT_EQ(h.codec_revision, 3);
  // The sign comes from the width stored: 0xFFFE in 2 bytes and 0xFFFFFFFE in 4 both give -2.
  EXPECT_EQ(h.header_words[0], -2);
  EXPECT_EQ(h.header_words[1], -2);
  EXPECT_EQ(h.header_words[2], -32767);  // 3 bytes, sign-extended
  EXPECT_EQ(h.header_words[3], 0x02030405);  // longer than 4 bytes: the low 32 bits
  EXPECT_EQ(h.header_words[4], -127);        // long length form, sign-extended
  // A length of 0 is allowed and reads as 0.
  EXPECT_EQ(h.header_words[5], 0);
  EXPECT_EQ(h.tag_8c, 0x2345);               // truncated to 16 bits
  EXPECT_EQ(h.tag_06, 6);
  EXPECT_EQ(h.tag_0a, 1);
  EXPECT_EQ(h.tag_13, 0xFF);

  // In "GSTR" the same list stops at 0xFE and the "PT"-only tags are read but skipped.
  StreamTestHeader gstr;
  gstr.items = items;
  // The writer adds no end byte here: the 0xFE inside the list has to end the parse.
  gstr.end = false;
  h = poisoned();
  ASSERT_EQ(parse(stream_header_block(gstr), &h), STREAM_PARSE_OK);
  EXPECT_EQ(h.total_samples, 123456u);
  EXPECT_EQ(h.sample_rate, 22050);
  EXPECT_EQ(h.codec, 4);
  EXPECT_EQ(h.codec_revision, 3);  // the default: tag 0x80 is "PT" only
  EXPECT_EQ(h.tag_8c, 4);
  EXPECT_EQ(h.tag_06, 0);
  for (int32_t w : h.header_words) EXPECT_EQ(w, 0);
}

TEST(StreamHeader, FailuresLeaveTheRecordUntouched) {
  // Without the end byte the block stops right after the given items, which is how the cut cases
  // below run out in the middle of an item.
  auto pt_with = [](Bytes items, bool end = true) {
    StreamTestHeader t;
    t.gstr = false;
    t.items = items;
    t.end = end;
    return stream_header_block(t);
  };
  Bytes good = pt_with({});
  Bytes wrong_tag = good;
  wrong_tag[3] = 'L';
  Bytes form = good;
  memcpy(form.data() + 8, "ABCD", 4);
  StreamTestHeader small_gstr;
  // 15 is one short of the 16 bytes this form needs; the 11 below is one short of the 12 that come
  // before the items in "PT".
  small_gstr.size = 15;
  StreamTestHeader size11;
  size11.gstr = false;
  size11.size = 11;
  StreamTestHeader past;
  past.gstr = false;
  Bytes past_bytes = stream_header_block(past);
  // Byte 4 is the low byte of the little-endian size, so this works while the block stays under
  // 255 bytes.
  past_bytes[4] = (uint8_t)(past_bytes.size() + 1);
  Bytes long_cut = pt_with({0x85, 0xFF, 0x00, 0x00}, false);  // long length with 2 of 4 bytes left
  Bytes value_cut = pt_with({0x85, 0x04, 0x01, 0x02}, false);
  Bytes tag_cut = pt_with({0x85}, false);
  // 0xFE is only a filler in this form, so the parse runs off the end.
  Bytes no_end = pt_with({0xFC, 0xFE, 0xFD}, false);
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t available;
    int status;
  } cases[] = {
      {"fewer than 12 bytes", good, 11, STREAM_PARSE_BAD},
      {"tag", wrong_tag, UINT64_MAX, STREAM_PARSE_BAD},
      {"7 channels", pt_with(stream_item_int(0x82, 7, 1)), UINT64_MAX, STREAM_PARSE_UNSUPPORTED},
      {"0 channels", pt_with(stream_item_int(0x82, 0x100, 2)), UINT64_MAX, STREAM_PARSE_BAD},
      {"rate 0", pt_with(stream_item_int(0x84, 0x10000, 3)), UINT64_MAX, STREAM_PARSE_BAD},
      {"block size 11", stream_header_block(size11), UINT64_MAX, STREAM_PARSE_SHORT},
      {"block size past the bytes", past_bytes, UINT64_MAX, STREAM_PARSE_SHORT},
      {"GSTR below 16", stream_header_block(small_gstr), UINT64_MAX, STREAM_PARSE_SHORT},
      {"long length cut", long_cut, UINT64_MAX, STREAM_PARSE_SHORT},
      {"value cut", value_cut, UINT64_MAX, STREAM_PARSE_SHORT},
      {"length byte missing", tag_cut, UINT64_MAX, STREAM_PARSE_SHORT},
      {"no end byte", no_end, UINT64_MAX, STREAM_PARSE_SHORT},
      {"form ABCD", form, UINT64_MAX, STREAM_PARSE_UNSUPPORTED},
      {"tag 0x14", pt_with(stream_item_int(0x14, 1, 1)), UINT64_MAX, STREAM_PARSE_UNSUPPORTED},
  };
  // The channel count and the rate are checked after they are cut to their width: 0x100 keeps 0 in
  // the low 8 bits and 0x10000 keeps 0 in the low 16, so both are bad although the stored values
  // are not 0. Too many channels is unsupported instead of bad.
  for (const Case& c : cases) {
    StreamHeaderInfo h = poisoned();
    EXPECT_EQ(parse(c.bytes, &h, c.available), c.status) << c.name;
    EXPECT_TRUE(untouched(h)) << c.name;
  }
  // Unlike the "PT"-only tags, which "GSTR" skips, these stop the parse. Each gets a header of its
  // own, since the first would hide the rest.
  for (uint8_t tag : {0x14, 0x98, 0x99, 0x9A, 0x9B, 0xA4, 0xA5}) {
    StreamTestHeader g;
    g.items = stream_item_int(tag, 0, 1);
    StreamHeaderInfo h = poisoned();
    EXPECT_EQ(parse(stream_header_block(g), &h), STREAM_PARSE_UNSUPPORTED) << (int)tag;
  }
  StreamHeaderInfo h;
  EXPECT_EQ(stream_header_parse(nullptr, good.data(), good.size()), STREAM_PARSE_BAD);
  EXPECT_EQ(stream_header_parse(&h, nullptr, good.size()), STREAM_PARSE_BAD);
}

TEST(StreamHeader, EqualityIgnoresTheTotalAndTheByteOrder) {
  StreamHeaderInfo a = {};
  a.sample_rate = 48000;
  a.channel_count = 2;
  StreamHeaderInfo b = a;
  b.total_samples = 5;
  b.big_endian = 1;
  EXPECT_EQ(stream_header_equal(&a, &b), 1);
  EXPECT_EQ(stream_header_equal(&a, nullptr), 0);
  // Each entry changes one field, so a comparison that forgets it fails with its index. Of the
  // header words entries 0 and 5 are changed, which catches a loop that starts late or stops
  // early.
  void (*changes[])(StreamHeaderInfo*) = {
      [](StreamHeaderInfo* h) { h->sample_rate++; },      [](StreamHeaderInfo* h) { h->tag_8c++; },
      [](StreamHeaderInfo* h) { h->channel_count++; },    [](StreamHeaderInfo* h) { h->codec++; },
      [](StreamHeaderInfo* h) { h->codec_revision++; },   [](StreamHeaderInfo* h) { h->tag_06++; },
      [](StreamHeaderInfo* h) { h->tag_0a++; },           [](StreamHeaderInfo* h) { h->tag_13++; },
      [](StreamHeaderInfo* h) { h->header_words[0]++; },  [](StreamHeaderInfo* h) { h->header_words[5]++; },
  };
  for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
    StreamHeaderInfo c = a;
    changes[i](&c);
    EXPECT_EQ(stream_header_equal(&a, &c), 0) << i;
  }
}

TEST(StreamDataBlock, ChannelsRunToTheNextHigherOffset) {
  // Offsets out of order and shared: 0 and 0 both run to 10, 10 to 25, 25 to the end.
  StreamTestData t;
  t.sample_count = 28;
  t.offsets = {10, 0, 25, 0};
  t.data.assign(40, 0x11);
  Bytes b = stream_data_block(t);
  StreamDataBlock d;
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 1, 4, 1), STREAM_PARSE_OK);
  // 12 bytes of header and four offsets of 4 bytes come before the data area.
  const uint8_t* area = b.data() + 12 + 16;
  EXPECT_EQ(d.channel_data[0], area + 10);
  // The next higher offset after 10 is 25, which gives 15 bytes, wherever that offset stands in
  // the list.
  EXPECT_EQ(d.channel_length[0], 15u);
  EXPECT_EQ(d.channel_data[1], area);
  EXPECT_EQ(d.channel_length[1], 10u);
  EXPECT_EQ(d.channel_length[2], 15u);
  EXPECT_EQ(d.channel_length[3], 10u);
  // Entry 4 lies past the four channels and is set to null.
  EXPECT_EQ(d.channel_data[4], nullptr);
  EXPECT_EQ(d.sample_count, 28u);
  EXPECT_EQ(d.channel_count, 4u);
  EXPECT_EQ(d.continuation, 1u);

  t.offsets = {0, 0};
  b = stream_data_block(t);
  // Equal offsets do not end each other: with nothing higher, both channels run the full 40 bytes.
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 0, 2, 1), STREAM_PARSE_OK);
  EXPECT_EQ(d.channel_length[0], 40u);
  EXPECT_EQ(d.channel_length[1], 40u);
  EXPECT_EQ(d.channel_data[0], d.channel_data[1]);

  // An offset at the end of the data area is an empty channel.
  t.offsets = {0, 40};
  b = stream_data_block(t);
  // 40 ends channel 0 and starts channel 1, which is left with 40 - 40 = 0 bytes.
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 0, 2, 1), STREAM_PARSE_OK);
  EXPECT_EQ(d.channel_length[0], 40u);
  EXPECT_EQ(d.channel_length[1], 0u);
}

TEST(StreamDataBlock, ByteOrderOfTheHeader) {
  StreamTestData t;
  t.sample_count = 0x1C;
  t.offsets = {0};
  t.data.assign(15, 0);
  Bytes b = stream_data_block(t);
  StreamDataBlock d;
  // The last argument sets the order of the sample count. The size, 12 + 4 + 15 = 31, is accepted
  // with either value, so it is not read in that order; the one offset is 0, which is the same in
  // both.
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 0, 1, 1), STREAM_PARSE_OK);
  EXPECT_EQ(d.sample_count, 28u);
  // Read little-endian the same bytes give 0x1C000000; the top bit is ignored.
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 0, 1, 0), STREAM_PARSE_OK);
  EXPECT_EQ(d.sample_count, 0x1C000000u);
  t.sample_count = 0x8000001C;
  b = stream_data_block(t);
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 0, 1, 1), STREAM_PARSE_OK);
  // The bit is cleared after the bytes are put in order: 0x8000001C becomes 0x1C.
  EXPECT_EQ(d.sample_count, 28u);
  t.sample_count = 0x9C;  // little-endian 0x9C000000: top bit cleared
  t.big_endian = false;
  b = stream_data_block(t);
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 0, 1, 1), STREAM_PARSE_OK);
  EXPECT_EQ(d.sample_count, 0x1C000000u);
  ASSERT_EQ(stream_data_block_parse(&d, b.data(), b.size(), 0, 1, 0), STREAM_PARSE_OK);
  // Read in its own order the value has its high bit in the low byte, which is not the top bit of
  // the word, so 0x9C stays whole.
  EXPECT_EQ(d.sample_count, 0x9Cu);
}

TEST(StreamDataBlock, FailuresLeaveTheRecordUntouched) {
  StreamTestData t;
  t.offsets = {0, 8};
  t.data.assign(16, 0);
  Bytes good = stream_data_block(t);
  Bytes tag = good;
  tag[0] = 'X';
  StreamTestData past = t;
  // The data area is 16 bytes, so offset 16 would still be an empty channel and 17 is the first
  // one refused.
  past.offsets = {0, 17};
  StreamTestData zero = t;
  zero.sample_count = 0x80000000;  // only the ignored top bit
  StreamTestData small = t;
  // Two offsets end at byte 20, so 19 is one short. A stored size that small is
  // STREAM_PARSE_SHORT, but having only 19 bytes at hand is STREAM_PARSE_BAD.
  small.size = 19;
  StreamTestData big = t;
  big.size = (int64_t)good.size() + 1;
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t available;
    uint32_t channels;
    int status;
  } cases[] = {
      {"0 channels", good, good.size(), 0, STREAM_PARSE_BAD},
      {"7 channels", good, good.size(), 7, STREAM_PARSE_BAD},
      {"bytes below the offset list", good, 19, 2, STREAM_PARSE_BAD},
      {"tag", tag, good.size(), 2, STREAM_PARSE_BAD},
      {"size below the offset list", stream_data_block(small), good.size(), 2, STREAM_PARSE_SHORT},
      {"size past the bytes", stream_data_block(big), good.size(), 2, STREAM_PARSE_SHORT},
      {"offset one past the area", stream_data_block(past), good.size(), 2, STREAM_PARSE_SHORT},
      {"sample count 0", stream_data_block(zero), good.size(), 2, STREAM_PARSE_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    StreamDataBlock d;
    memset(&d, 0xA5, sizeof d);
    StreamDataBlock before = d;
    EXPECT_EQ(stream_data_block_parse(&d, c.bytes.data(), c.available, 0, c.channels, 1), c.status) << c.name;
    // The whole record is compared, so the parser may write only once all checks have passed: the
    // row with offset 17 fails on the second channel, after the first was fine.
    EXPECT_EQ(memcmp(&d, &before, sizeof d), 0) << c.name;
  }
  StreamDataBlock d;
  EXPECT_EQ(stream_data_block_parse(nullptr, good.data(), good.size(), 0, 2, 1), STREAM_PARSE_BAD);
  EXPECT_EQ(stream_data_block_parse(&d, nullptr, good.size(), 0, 2, 1), STREAM_PARSE_BAD);
}

}  // namespace
