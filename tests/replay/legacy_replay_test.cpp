/*
 * Checks the reading of legacy replay files from the smallest piece up: variable-width numbers,
 * then compressed blobs, then whole files with their streams, input lists and header values.
 * LegacyBitWriter and legacy_encode make the input, sound or wrong in a chosen place, and the
 * readers have to return the data or a definite error code. two_rider_content supplies the file
 * for the later tests, which change a byte or a field and, where the fault lies deeper than the
 * checksums, seal the file again before reading. SetGuard frees what a read attached, after a
 * refused read as well.
 */
#include "replay/legacy_replay.h"

#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "replay/replay_file.h"
#include "replay/replay_load.h"
#include "tests/support/byte_put.h"
#include "tests/support/legacy_replay_writer.h"

namespace {

std::vector<uint8_t> bits_payload(uint8_t kind, uint32_t size, uint8_t escape, const LegacyBitWriter& w) {
  std::vector<uint8_t> out = legacy_payload_head(kind, size, escape);
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  return out;
}

// Symbols 250, 0 and 1 (the list wraps past 255) with codes 0, 10 and 11; 1 is the escape.
LegacyBitWriter wrapped_table() {
  // Each number after the code counts says how many unused values to pass over from the last
  // symbol. The counts end by themselves once the codes fill the space: 1/2 + 2/4 = 1, so no third
  // length is written.
  LegacyBitWriter w;
  w.number(1);    // one code of 1 bit
  w.number(2);    // two of 2 bits: complete
  w.number(250);  // 250
  w.number(5);    // 251..255 skipped, wraps to 0
  w.number(0);    // 1
  return w;
}

// Ends data coded with wrapped_table, where the escape is code 11. A number follows the escape:
// above 0 it repeats the last byte that many times; 0 is followed by one bit, 0 for a literal of 8
// bits and 1 for the end.
void end_mark(LegacyBitWriter& w) {
  w.put(3, 2);  // the escape
  w.number(0);
  w.put(1, 1);
}

int decode(const std::vector<uint8_t>& blob, std::vector<uint8_t>* out, uint32_t expected) {
  out->assign(expected + 16, 0xEE);  // a guard after the expected bytes
  return legacy_decode(blob.data(), blob.size(), out->data(), expected);
}

TEST(LegacyNumber, CodesRoundTripAtEveryWidth) {
  // A number is some zeros, a 1, then two bits more than there were zeros. No zeros cover 0 to 3,
  // one covers 4 to 11, two cover 12 to 27 and three start at 28, so the neighbours test the
  // edges. The last two values are the first and last of the widest form, 29 zeros and 31 bits.
  const uint32_t values[] = {0, 1, 3, 4, 11, 12, 27, 28, 1000, 65535, 0x7FFFFFFCu, 0xFFFFFFFBu};
  LegacyBitWriter w;
  for (uint32_t v : values) w.number(v);
  LegacyBitReader r = {w.bytes.data(), w.bytes.size(), 0};
  for (uint32_t v : values) {
    uint32_t got = 0;
    ASSERT_EQ(legacy_read_number(&r, &got), 0) << v;
    EXPECT_EQ(got, v);
  }
  EXPECT_EQ(r.bit, w.bits);
  uint32_t got = 0;
  EXPECT_EQ(legacy_read_number(&r, &got), 42) << "past the end";
}

TEST(LegacyNumber, MoreThan28LeadingZerosAndTruncationAreRefused) {
  LegacyBitWriter w;
  w.put(0, 30);  // "0" and 29 further zeros
  w.put(1, 1);
  // The 32 bits that 30 zeros would call for are present, so the refusal is for the zeros and not
  // for lack of data.
  w.put(0, 32);
  LegacyBitReader r = {w.bytes.data(), w.bytes.size(), 0};
  uint32_t got = 0;
  EXPECT_EQ(legacy_read_number(&r, &got), 42);
  LegacyBitWriter t;
  t.put(0, 3);
  t.put(1, 1);
  t.put(0, 2);  // 5 bits wanted
  // One byte is offered: after 0001 it has four bits left where five are wanted.
  LegacyBitReader tr = {t.bytes.data(), 1, 0};
  EXPECT_EQ(legacy_read_number(&tr, &got), 42);
  EXPECT_EQ(legacy_read_number(nullptr, &got), 22);
}

TEST(LegacyDecode, RoundTripsEveryKind) {
  std::vector<uint8_t> plain;
  for (uint32_t i = 0; i < 5000; ++i) plain.push_back(uint8_t((i * i) >> 3));
  plain.insert(plain.end(), 300, 0x41);                   // a long repeat
  for (uint32_t v = 0; v < 256; ++v) plain.push_back(uint8_t(v));  // every value, the escape too
  plain.insert(plain.end(), {9, 9, 9, 9, 7, 7});
  for (uint8_t kind = 0x30; kind <= 0x35; ++kind) {
    const std::vector<uint8_t> blob = legacy_encode(plain.data(), uint32_t(plain.size()), kind);
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(blob, &out, uint32_t(plain.size())), 0) << int(kind);
    EXPECT_TRUE(memcmp(out.data(), plain.data(), plain.size()) == 0) << int(kind);
    EXPECT_EQ(out[plain.size()], 0xEE) << "nothing written past the expected length";
  }
}

// Values of halving frequencies give codes up to 16 bits, longer than one table step,
// mixed through the blob so they are read both far from its end and near it.
TEST(LegacyDecode, LongCodesRoundTrip) {
  std::vector<uint8_t> plain;
  for (uint32_t v = 0; v < 16; ++v) plain.insert(plain.end(), size_t(1) << (15 - v), uint8_t(3 * v + 1));
  // A shuffle from a fixed seed, the same in each run. Unshuffled, the rare values with the long
  // codes would all lie near the end of the blob.
  uint32_t st = 5;
  for (size_t i = plain.size() - 1; i > 0; --i) {
    st = st * 1664525u + 1013904223u;
    std::swap(plain[i], plain[(st >> 8) % (i + 1)]);
  }
  for (uint8_t kind : {uint8_t(0x30), uint8_t(0x32)}) {
    const std::vector<uint8_t> blob = legacy_encode(plain.data(), uint32_t(plain.size()), kind);
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(blob, &out, uint32_t(plain.size())), 0) << int(kind);
    EXPECT_TRUE(memcmp(out.data(), plain.data(), plain.size()) == 0) << int(kind);
  }
}

TEST(LegacyDecode, RunningSumTransforms) {
  // 1, 1, 1 summed once along the row gives 1, 2, 3, and summed again 1, 3, 6. Kinds 0x32 and 0x33
  // sum once, 0x34 and 0x35 twice.
  const uint8_t ones[3] = {1, 1, 1};
  struct Case {
    uint8_t kind;
    uint8_t want[3];
  } cases[] = {{0x30, {1, 1, 1}}, {0x32, {1, 2, 3}}, {0x33, {1, 2, 3}}, {0x34, {1, 3, 6}}, {0x35, {1, 3, 6}}};
  for (const Case& c : cases) {
    // Stored as they stand, then marked with the transform.
    std::vector<uint8_t> blob = legacy_encode(ones, 3, c.kind & 1 ? 0x31 : 0x30);
    // Byte 0 is the kind. Odd kinds have a longer header than even ones, so the blob was encoded
    // with the same parity and just its transform changes here.
    blob[0] = c.kind;
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(blob, &out, 3), 0) << int(c.kind);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), std::vector<uint8_t>(c.want, c.want + 3));
  }
}

TEST(LegacyDecode, WrappedSymbolListAndLiterals) {
  LegacyBitWriter w = wrapped_table();
  w.put(0, 1);  // 250
  w.put(2, 2);  // 0
  w.put(3, 2);  // escape, 0, literal 0x01
  // The literal 0x01 equals the escape value, whose code cannot stand for a plain byte, so a
  // literal is the way to write it. The repeat of 2 then adds two more, making 250, 0, 1, 1, 1.
  w.number(0);
  w.put(0, 1);
  w.put(1, 8);
  w.put(3, 2);  // escape, repeat 2
  w.number(2);
  end_mark(w);
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(bits_payload(0x30, 5, 1, w), &out, 5), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), (std::vector<uint8_t>{250, 0, 1, 1, 1}));
}

TEST(LegacyDecode, HeaderAndArgumentFaults) {
  const uint8_t plain[4] = {5, 6, 7, 8};
  const std::vector<uint8_t> good = legacy_encode(plain, 4, 0x30);
  uint8_t out[8];
  EXPECT_EQ(legacy_decode(nullptr, 10, out, 4), 22);
  EXPECT_EQ(legacy_decode(good.data(), 5, out, 4), 22);
  EXPECT_EQ(legacy_decode(good.data(), good.size(), nullptr, 4), 22);
  EXPECT_EQ(legacy_decode(good.data(), good.size(), out, 0x1000000), 22);
  struct Case {
    const char* what;
    uint32_t at;
    uint8_t value;
    int want;
  } cases[] = {{"kind below", 0, 0x2F, 129}, {"kind above", 0, 0x36, 129}, {"second byte", 1, 0xFA, 129},
               {"size", 4, 5, 42}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    b[c.at] = c.value;
    EXPECT_EQ(legacy_decode(b.data(), b.size(), out, 4), c.want) << c.what;
  }
  const std::vector<uint8_t> odd = {0x31, 0xFB, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(legacy_decode(odd.data(), odd.size(), out, 0), 42) << "an odd header needs 9 bytes";
  EXPECT_EQ(legacy_decode(good.data(), 6, out, 4), 42) << "the blob ends before the bit stream";
}

TEST(LegacyDecode, CodeTableAndSymbolListFaults) {
  // The counts per length come first, shortest first. A lone code of 1 bit leaves half the space
  // empty even at 16 bits; one code at each length up to 15 still leaves a gap; three codes of 1
  // bit are one more than fit.
  struct Case {
    const char* what;
    void (*build)(LegacyBitWriter&);
  } cases[] = {
      {"one symbol", [](LegacyBitWriter& w) { for (int l = 0; l < 16; ++l) w.number(l == 0 ? 1 : 0); }},
      {"incomplete at 16", [](LegacyBitWriter& w) { for (int l = 0; l < 16; ++l) w.number(l < 15 ? 1 : 0); }},
      {"more codes than the length holds", [](LegacyBitWriter& w) { w.number(3); }},
      {"more than 256 symbols",
       [](LegacyBitWriter& w) {
         // Eight empty lengths leave 512 codes free at 9 bits, so 257 codes do fit there and the
         // limit of 256 symbols is what refuses them.
         for (int l = 0; l < 8; ++l) w.number(0);
         w.number(257);
       }},
      {"a skip past the values left",
       [](LegacyBitWriter& w) {
         w.number(2);
         w.number(0);
         w.number(255);
       }},
      {"no escape among the symbols",
       [](LegacyBitWriter& w) {
         w.number(2);
         w.number(7);
         w.number(0);
       }},
      {"the table cut short", [](LegacyBitWriter& w) { w.number(0); }},
  };
  for (const Case& c : cases) {
    LegacyBitWriter w;
    c.build(w);
    std::vector<uint8_t> out;
    EXPECT_EQ(decode(bits_payload(0x30, 1, 1, w), &out, 1), 42) << c.what;
  }
}

// A skip equal to the values left would wrap round to the search's start and pass for a
// symbol; the rest of this payload is sound, so only the list's bound refuses it.
TEST(LegacyDecode, ASkipOfAllValuesLeftIsRefused) {
  for (uint32_t skip : {254u, 255u}) {
    LegacyBitWriter w;
    w.number(2);     // two codes of 1 bit
    w.number(0);     // 0
    w.number(skip);  // 255 values left: 254 names 255, 255 is out of the list
    w.put(0, 1);     // 0
    // end_mark() cannot serve here: it writes the two-bit escape of wrapped_table, and in this
    // table the escape is a single bit.
    w.put(1, 1);     // the escape, then the end mark
    w.number(0);
    w.put(1, 1);
    // The escape is the value the search lands on: 255, or 1 for a search that wrapped.
    std::vector<uint8_t> out;
    EXPECT_EQ(decode(bits_payload(0x30, 1, skip == 254 ? 255 : 1, w), &out, 1), skip == 254 ? 0 : 42) << skip;
  }
}

TEST(LegacyDecode, DataFaultsNeverPassTheExpectedLength) {
  struct Case {
    const char* what;
    uint32_t expected;
    void (*data)(LegacyBitWriter&);
  } cases[] = {
      {"a repeat before any byte", 4,
       [](LegacyBitWriter& w) {
         w.put(3, 2);
         w.number(2);
       }},
      {"a repeat past the length", 3,
       [](LegacyBitWriter& w) {
         w.put(0, 1);
         w.put(3, 2);
         w.number(3);
       }},
      {"a byte past the length", 1,
       [](LegacyBitWriter& w) {
         w.put(0, 1);
         w.put(0, 1);
       }},
      {"a literal past the length", 1,
       [](LegacyBitWriter& w) {
         w.put(0, 1);
         w.put(3, 2);
         w.number(0);
         w.put(0, 1);
         w.put(9, 8);
       }},
      {"the end mark short of the length", 2, [](LegacyBitWriter& w) { w.put(0, 1); }},
      {"the data ends without a mark", 2,
       [](LegacyBitWriter& w) {
         // Both bytes are within the length, yet without the mark the blob is refused. With
         // padding, the zero bits that follow read as code 0, a further 250 past the length.
         w.put(0, 1);
         w.put(0, 1);
       }},
  };
  // Bare, the data is read bit by bit at the blob's end; padded with zero bytes, the same
  // commands are read through the wide window the decoder uses away from the end.
  for (const uint32_t padding : {0u, 16u}) {
    for (const Case& c : cases) {
      LegacyBitWriter w = wrapped_table();
      c.data(w);
      if (strcmp(c.what, "the data ends without a mark") != 0) end_mark(w);
      std::vector<uint8_t> blob = bits_payload(0x30, c.expected, 1, w);
      blob.insert(blob.end(), padding, 0);
      std::vector<uint8_t> out;
      EXPECT_EQ(decode(blob, &out, c.expected), 42) << c.what << ", padding " << padding;
      EXPECT_EQ(out[c.expected], 0xEE) << c.what << ", padding " << padding;
    }
  }
}

LegacyFileContent two_rider_content() {
  LegacyFileContent content;
  for (int i = 0; i < 3; ++i) {
    // Streams of 4000, 5000 and 6000 bytes, stored as kinds 0x30, 0x32 and 0x34 with ticks 0, 60
    // and 120. FileFaults counts on the middle length and on ticks that do not fall.
    LegacyStreamContent s;
    for (uint32_t k = 0; k < 4000u + 1000u * i; ++k) s.plain.push_back(uint8_t(k * (i + 3) / 7));
    s.tick = 60 * i;
    s.aux = 100u + i;
    s.keyframe = i == 0 ? 1 : 0;
    s.marks[1] = 7u + i;
    s.kind = uint8_t(0x30 + 2 * i);
    content.streams.push_back(s);
  }
  content.human_count = 2;
  content.characters[0] = 4;
  content.characters[1] = 9;
  content.inputs[0] = {0x0000000100000003ull, 0x0000000200000FFFull};
  content.inputs[1] = {0x0000000000000001ull, 0x0000000000000100ull};  // a count of 256: not zero in 12 bits
  content.keyframe_interval = 60;
  content.recording_full = 1;
  content.frames = 180;
  content.recorded_frames = 170;
  return content;
}

// Frees the set when the test ends, even after an early return from an ASSERT. A holder that is
// still null is accepted too, so a read that attached nothing needs no special care.
struct SetGuard {
  LegacyReplaySet* set = nullptr;
  ~SetGuard() { EXPECT_EQ(legacy_replay_free(&set), 0); }
};

TEST(LegacyReplayRead, ReadsStreamsInputsAndHeaderValues) {
  const LegacyFileContent content = two_rider_content();
  const std::vector<uint8_t> file = legacy_replay_file(content);
  ReplayFileInfo info = {};
  ASSERT_EQ(legacy_replay_info(file.data(), file.size(), &info), 0);
  EXPECT_EQ(info.human_count, 2u);
  EXPECT_EQ(info.characters[0], 4u);
  EXPECT_EQ(info.characters[1], 9u);
  EXPECT_EQ(info.stream_count, 3u);
  SetGuard g;
  ASSERT_EQ(legacy_replay_read(&g.set, file.data(), file.size()), 0);
  const LegacyReplaySet& s = *g.set;
  EXPECT_EQ(s.stream_count, 3u);
  EXPECT_EQ(s.keyframe_interval, 60u);
  EXPECT_EQ(s.recording_full, 1u);
  EXPECT_EQ(s.frames, 180u);
  EXPECT_EQ(s.recorded_frames, 170u);
  for (uint32_t i = 0; i < 3; ++i) {
    const SnapshotStream& st = s.streams[i];
    ASSERT_EQ(st.used, content.streams[i].plain.size());
    EXPECT_EQ(st.format, 1u);
    EXPECT_EQ(st.capacity, uint64_t(LEGACY_STREAM_SIZE));
    EXPECT_EQ(st.read_pos, st.data);
    EXPECT_EQ(st.write_pos, st.data + st.used);
    EXPECT_TRUE(memcmp(st.data, content.streams[i].plain.data(), st.used) == 0);
    EXPECT_EQ(st.tick, content.streams[i].tick);
    EXPECT_EQ(st.aux, content.streams[i].aux);
    EXPECT_EQ(st.keyframe, content.streams[i].keyframe);
    EXPECT_EQ(st.marks[1], content.streams[i].marks[1]);
  }
  EXPECT_EQ(s.streams[3].data, nullptr);
  for (uint32_t list = 0; list < 2; ++list) {
    ASSERT_EQ(s.input_counts[list], content.inputs[list].size());
    EXPECT_TRUE(memcmp(s.inputs[list], content.inputs[list].data(), 8 * content.inputs[list].size()) == 0);
  }
}

// The offset of stream record i (the writer lays them out back to back).
uint64_t stream_at(const std::vector<uint8_t>& f, uint32_t i) {
  // A record is a 44-byte head with the blob's length at byte 40, then the blob. With i equal to
  // the number of streams, the result is the end of the last one, where the first input list
  // begins.
  uint64_t at = LEGACY_RECORDS_OFFSET;
  for (uint32_t k = 0; k < i; ++k) at += 44 + (f[at + 40] | f[at + 41] << 8 | f[at + 42] << 16);
  return at;
}

TEST(LegacyReplayRead, FileFaults) {
  const std::vector<uint8_t> good = legacy_replay_file(two_rider_content());
  // Stream 1 holds 5000 bytes and follows one at tick 0, so a used length of 5001 is one more than
  // its blob gives and a tick of -1 goes backwards.
  const uint64_t s1 = stream_at(good, 1);
  const uint64_t in0 = stream_at(good, 3);
  const uint64_t in1 = in0 + 12 + (good[in0 + 8] | good[in0 + 9] << 8);
  const uint64_t end = in1 + 12 + (good[in1 + 8] | good[in1 + 9] << 8);  // the first byte past both lists
  struct Case {
    const char* what;
    uint64_t at;
    uint32_t value;
    bool seal;
    int want;
  } cases[] = {
      {"checksum", 524284, 0, false, 104},
      {"header CRC", 100, 0x55, false, 104},
      {"tail value", LEGACY_TAIL_OFFSET, 476265, false, 104},
      {"magic", LEGACY_MAGIC_OFFSET, 0xABCD0002u, true, 129},
      {"no streams", 48020, 0, true, 42},
      {"eleven streams", 48020, 11, true, 42},
      {"recording flag", 48028, 2, true, 42},
      {"three riders", 48040, 3, true, 42},
      {"stream tag", s1, 0x11111114u, true, 42},
      {"end tag", s1 + 36, 0, true, 42},
      {"used length 0", s1 + 4, 0, true, 42},
      {"used length above 81920", s1 + 4, 81921, true, 42},
      {"blob one byte short of the used length", s1 + 4, 5001, true, 42},
      {"ticks decrease", s1 + 8, uint32_t(-1), true, 42},
      {"blob length 0", s1 + 40, 0, true, 42},
      {"blob past the tail", s1 + 40, 600000, true, 42},
      {"input tag", in0, 0x11111113u, true, 42},
      {"input count above 4096", in0 + 4, 4097, true, 42},
      {"a zero repeat count", in0 + 4, 3, true, 42},
      {"a byte after the records", end, 1, true, 42},
      {"a byte at the file's end", LEGACY_TAIL_OFFSET - 4, 1u << 24, true, 42},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = good;
    // Below the CRC offset one byte is altered by xor, which is sure to change it; from there on
    // the four bytes of a field are replaced.
    if (c.at < REPLAY_FILE_CRC_OFFSET) {
      f[c.at] ^= uint8_t(c.value);
    } else {
      put32(f, c.at, c.value);
    }
    // Sealing makes the checksums agree with the changed file, so the reader gets past them to the
    // field itself. The cases left unsealed stop at 104.
    if (c.seal) legacy_replay_seal(f);
    SetGuard g;
    EXPECT_EQ(legacy_replay_read(&g.set, f.data(), f.size()), c.want) << c.what;
    // A refusal in the records comes after the set was attached, so the caller still has it to
    // free; g does that here.
    if (c.want == 42 && c.at > 48056) {
      EXPECT_NE(g.set, nullptr) << c.what << ": the set stays attached";
    }
  }
}

TEST(LegacyReplayRead, ARepeatCountIsTheLow12Bits) {
  // 0x800 has a bit within the low 12 and passes. 0x1000 and 0xFFFFF000 have bits only above them,
  // so their count is 0 and the read gives 42.
  for (uint64_t entry : {0x0000000000000800ull, 0x0000000000001000ull, 0x00000000FFFFF000ull}) {
    LegacyFileContent content = two_rider_content();
    content.inputs[0][1] = entry;
    const std::vector<uint8_t> f = legacy_replay_file(content);
    SetGuard g;
    EXPECT_EQ(legacy_replay_read(&g.set, f.data(), f.size()), (entry & 0xFFF) != 0 ? 0 : 42) << entry;
  }
}

TEST(LegacyReplayRead, ArgumentsAndRecordsAtTheFileEnd) {
  const std::vector<uint8_t> good = legacy_replay_file(two_rider_content());
  SetGuard g;
  ReplayFileInfo info = {};
  EXPECT_EQ(legacy_replay_read(nullptr, good.data(), good.size()), 22);
  EXPECT_EQ(legacy_replay_read(&g.set, good.data(), good.size() - 1), 22);
  EXPECT_EQ(legacy_replay_info(good.data(), good.size() + 1, &info), 22);
  EXPECT_EQ(legacy_replay_info(nullptr, good.size(), &info), 22);
  ASSERT_EQ(legacy_replay_read(&g.set, good.data(), good.size()), 0);
  LegacyReplaySet* other = g.set;
  EXPECT_EQ(legacy_replay_read(&other, good.data(), good.size()), 22) << "a full holder";

  // A blob length field beyond 524276, and a blob passing 524280.
  uint64_t pos = 524277;
  uint8_t out[4];
  // A blob is preceded by a 4-byte length. Read at 524277, that field alone would end at 524281,
  // one past the limit of 524280.
  EXPECT_EQ(legacy_blob_read(good.data(), &pos, out, 4), 42);
  std::vector<uint8_t> f = good;
  put32(f, 524270, 7);
  // The length takes bytes 524270 to 524273, and 7 more bytes end at 524281, again one too many.
  // The position must stay where it was on a refusal.
  pos = 524270;
  EXPECT_EQ(legacy_blob_read(f.data(), &pos, out, 4), 42);
  EXPECT_EQ(pos, 524270u);
}

TEST(LegacyReplayFree, HolderRules) {
  EXPECT_EQ(legacy_replay_free(nullptr), 22);
  LegacyReplaySet* empty = nullptr;
  EXPECT_EQ(legacy_replay_free(&empty), 0);
  const std::vector<uint8_t> file = legacy_replay_file(two_rider_content());
  LegacyReplaySet* set = nullptr;
  ASSERT_EQ(legacy_replay_read(&set, file.data(), file.size()), 0);
  // One borrowed stream keeps the whole set: 16 comes back, the holder stays filled and the
  // streams keep their data, so the free can be tried again once the borrow is gone.
  set->streams[2].borrows = 1;
  EXPECT_EQ(legacy_replay_free(&set), 16);
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->streams[0].data, nullptr) << "nothing is released while one stream is borrowed";
  set->streams[2].borrows = 0;
  EXPECT_EQ(legacy_replay_free(&set), 0);
  EXPECT_EQ(set, nullptr);
}

}  // namespace
