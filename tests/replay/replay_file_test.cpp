// Replay files: the finishing step and its two sizes, validation in the order of its
// tests (size, CRC, magic, version, padding, layout words, trailer, counts), the chunk
// framing with its refusals, and the ZARNRT01 wrapper around a file and a track.
#include "replay/replay_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/saves/save_record.h"
#include "host/common/bytes.h"
#include "replay/replay_compress.h"
#include "replay/track_block.h"
#include "tests/support/sim_capture_builder.h"

namespace {

const uint64_t kHead = REPLAY_FILE_HEADER_OFFSET;
const uint64_t kMiB = 0x100000;

// A whole ZARNRP01 file whose area is `area` bytes: a patterned header record with its
// CRC, one stream, one human rider, and a patterned record area.
std::vector<uint8_t> make_file(uint64_t area, bool finish = true) {
  // The buffer starts at the largest file size so that any area fits. With finish false it stays
  // that long and has no version, area word or trailer, for tests that call replay_file_finish
  // themselves.
  std::vector<uint8_t> f(REPLAY_FILE_MAX_SIZE, 0);
  for (uint64_t i = 0; i < REPLAY_FILE_CRC_OFFSET; ++i) f[i] = uint8_t(i * 31 + 7);
  // The 16-bit CRC is stored widened to 32 bits, and it covers the record bytes before its own
  // word. It is separate from the trailer checksum, so reseal leaves it alone.
  store_le32(f.data() + REPLAY_FILE_CRC_OFFSET, save_crc16(f.data(), REPLAY_FILE_CRC_OFFSET));
  uint8_t* h = f.data() + kHead;
  memcpy(h, "ZARNRP01", 8);
  store_le32(h + 12, 1);   // streams
  store_le32(h + 16, 60);  // keyframe interval
  store_le32(h + 24, 20);  // frames
  store_le32(h + 28, 20);  // recorded frames
  store_le32(h + 32, 1);   // human riders
  store_le32(h + 36, 4);   // character 0
  store_le32(h + 52, 1);
  store_le32(h + 56, 2);
  // The i >> 9 term shifts the pattern by one every 512 bytes. Without it the bytes would repeat
  // every 256, and data moved by such a distance could go unnoticed.
  for (uint64_t i = REPLAY_FILE_HEADER_SIZE; i < area; ++i) h[i] = uint8_t(i * 13 + (i >> 9));
  if (finish) {
    uint64_t size = 0;
    EXPECT_EQ(replay_file_finish(f.data(), f.size(), area, &size, 0), 0);
    // Finishing picks the final size, so the vector is cut to it; the checks below find the
    // trailer by counting back from f.size().
    f.resize(size);
  }
  return f;
}

// On success the header must point into the caller's own buffer at kHead. It is therefore valid
// only as long as that buffer is.
int validate(const std::vector<uint8_t>& f, int rt = 0) {
  const uint8_t* header = nullptr;
  int rc = replay_file_validate(f.data(), f.size(), &header, rt);
  if (rc == 0) {
    EXPECT_EQ(header, f.data() + kHead);
  }
  return rc;
}

// Rewrites E and the checksum after an edit, so that the rule behind the edit refuses.
void reseal(std::vector<uint8_t>* f) {
  // E is the length the checksum covers, counted from kHead to the trailer, whatever area the
  // header states. The trailer is two words: E at size - 8 and the checksum at size - 4.
  uint64_t e = f->size() - REPLAY_FILE_TAIL;
  store_le32(f->data() + f->size() - 8, uint32_t(e));
  store_le32(f->data() + f->size() - 4, replay_file_checksum(f->data() + kHead, e));
}

// The switch is at one byte: an area of REPLAY_FILE_SHORT_AREA or less gives a version 3 file of
// exactly 0x80000 bytes. One byte more gives version 4 and 0x80000 + 1 = 524289 bytes, since a
// version 4 file grows with its area.
TEST(ReplayFileFinish, VersionAndSizeFollowTheArea) {
  std::vector<uint8_t> three = make_file(REPLAY_FILE_SHORT_AREA);
  EXPECT_EQ(three.size(), 0x80000u);
  EXPECT_EQ(load_le32(three.data() + kHead + 8), 3u);
  EXPECT_EQ(load_le32(three.data() + kHead + 48), REPLAY_FILE_SHORT_AREA);
  EXPECT_EQ(validate(three), 0);
  std::vector<uint8_t> four = make_file(REPLAY_FILE_SHORT_AREA + 1);
  EXPECT_EQ(four.size(), 524289u);
  EXPECT_EQ(load_le32(four.data() + kHead + 8), 4u);
  EXPECT_EQ(validate(four), 0);
  // A short area is padded with zeros over whatever the buffer held.
  std::vector<uint8_t> small = make_file(100, false);
  // The 0xEE bytes lie just past the 100-byte area, so the zero check below passes only if the
  // finish clears them itself.
  memset(small.data() + kHead + 100, 0xEE, 1000);
  uint64_t size = 0;
  ASSERT_EQ(replay_file_finish(small.data(), small.size(), 100, &size, 0), 0);
  EXPECT_EQ(size, 0x80000u);
  for (uint64_t i = kHead + 100; i < kHead + REPLAY_FILE_SHORT_AREA; ++i) ASSERT_EQ(small[i], 0) << i;
  EXPECT_EQ(load_le32(small.data() + size - 8), REPLAY_FILE_SHORT_AREA);
  small.resize(size);
  EXPECT_EQ(validate(small), 0);
  // The largest area fills 8 MiB.
  std::vector<uint8_t> full = make_file(REPLAY_FILE_MAX_AREA);
  EXPECT_EQ(full.size(), REPLAY_FILE_MAX_SIZE);
  EXPECT_EQ(validate(full), 0);
}

TEST(ReplayFileFinish, Refusals) {
  std::vector<uint8_t> f = make_file(1000, false);
  uint64_t size = 7;
  // An area includes its own 64-byte header record, so 63 is too short to hold even that.
  EXPECT_EQ(replay_file_finish(f.data(), f.size(), 63, &size, 0), 22);
  EXPECT_EQ(replay_file_finish(nullptr, f.size(), 1000, &size, 0), 22);
  EXPECT_EQ(replay_file_finish(f.data(), f.size(), 1000, nullptr, 0), 22);
  EXPECT_EQ(replay_file_finish(f.data(), f.size(), REPLAY_FILE_MAX_AREA + 1, &size, 0), 28);
  // The size held 7 before these calls; after this refusal it reads 0, so a caller cannot take an
  // old value for a result.
  EXPECT_EQ(size, 0u);
  // Even a 1000-byte area needs the full 0x80000 bytes of room, because short files are padded to
  // that length.
  EXPECT_EQ(replay_file_finish(f.data(), 0x80000 - 1, 1000, &size, 0), 28);
  // This area needs 600001 bytes in a buffer said to hold 600000, so the capacity is checked to
  // the byte for the longer files too.
  EXPECT_EQ(replay_file_finish(f.data(), 600000, 600000 - REPLAY_FILE_TAIL + 1, &size, 0), 28);
  EXPECT_EQ(replay_file_finish(f.data(), f.size(), 1000, &size, 1), 42);  // not ZARNRT01
  f[kHead + 4] = 'X';
  EXPECT_EQ(replay_file_finish(f.data(), f.size(), 1000, &size, 0), 42);
}

TEST(ReplayFileValidate, SizesAndMagic) {
  std::vector<uint8_t> f = make_file(2000);
  const uint8_t* h = nullptr;
  EXPECT_EQ(replay_file_validate(f.data(), 0x80000 - 1, &h, 0), 22);
  // The buffer is only 512 KiB long here, so the size has to be refused before anything is read at
  // an offset taken from it.
  EXPECT_EQ(replay_file_validate(f.data(), REPLAY_FILE_MAX_SIZE + 1, &h, 0), 22);
  EXPECT_EQ(replay_file_validate(nullptr, f.size(), &h, 0), 22);
  EXPECT_EQ(replay_file_validate(f.data(), f.size(), nullptr, 0), 22);
  EXPECT_EQ(validate(f, 1), 42);  // a ZARNRP01 asked for as ZARNRT01
  // The magic becomes ZARNRP91 and the file is not resealed. The answer is still not 104, so the
  // magic is judged before the trailer checksum. The same edit gets 129 at 512 KiB and 42 in the
  // larger file below, as only the small size can be a legacy replay.
  f[kHead + 6] = '9';
  EXPECT_EQ(validate(f), 129);  // may be a legacy replay
  EXPECT_EQ(validate(f, 1), 42);
  std::vector<uint8_t> big = make_file(600000);
  big[kHead + 6] = '9';
  EXPECT_EQ(validate(big), 42);
  // A version 4 in 512 KiB, and a version 3 above it.
  std::vector<uint8_t> v = make_file(2000);
  store_le32(v.data() + kHead + 8, 4);
  EXPECT_EQ(validate(v), 42);
  store_le32(big.data() + kHead + 8, 3);
  big[kHead + 6] = '1';
  EXPECT_EQ(validate(big), 42);
}

TEST(ReplayFileValidate, PaddedVersionFourFiles) {
  const uint64_t area = 900000;
  std::vector<uint8_t> base = make_file(area);
  // Builds a file with area a and lengthens it to size with zeros. The header keeps stating a, so
  // everything from there to the new trailer counts as padding.
  auto pad = [&](uint64_t size, uint64_t a) {
    std::vector<uint8_t> f = a == area ? base : make_file(a);
    // The old trailer would otherwise be left inside the padding as non-zero bytes, and each file
    // made here would be refused for that alone.
    memset(f.data() + f.size() - 8, 0, 8);  // the trailer moves to the end
    f.resize(size, 0);
    reseal(&f);
    return f;
  };
  std::vector<uint8_t> two = pad(2 * kMiB, area);
  EXPECT_EQ(validate(two), 0);
  std::vector<uint8_t> dirty = two;
  dirty[kHead + area + 5000] = 1;
  // Resealing makes the checksum right again, so 42 can come only from the rule that padding must
  // be zero.
  reseal(&dirty);
  EXPECT_EQ(validate(dirty), 42);
  dirty = two;
  dirty[dirty.size() - 9] = 1;  // the last padding byte
  reseal(&dirty);
  EXPECT_EQ(validate(dirty), 42);
  // The data and its fixed overhead end below 1 MiB, so a 2 MiB file is accepted but a 3 MiB one
  // has a whole spare MiB.
  EXPECT_EQ(validate(pad(3 * kMiB, area)), 42);  // data ends before the last MiB
  EXPECT_EQ(validate(pad(2 * kMiB + 4096, area)), 42);  // not a whole MiB
  EXPECT_EQ(validate(pad(7 * kMiB, area)), 42);
  // Data reaching into the last MiB of 3 and of 6 MiB.
  EXPECT_EQ(validate(pad(3 * kMiB, 2 * kMiB)), 0);
  // The limit counts the area plus REPLAY_FILE_TAIL. Here the sum is exactly 2 MiB, which would
  // fit a 2 MiB file, so 3 MiB is refused; the next line adds one byte and 3 MiB is right.
  EXPECT_EQ(validate(pad(3 * kMiB, 2 * kMiB - REPLAY_FILE_TAIL)), 42);
  EXPECT_EQ(validate(pad(3 * kMiB, 2 * kMiB - REPLAY_FILE_TAIL + 1)), 0);
  EXPECT_EQ(validate(pad(6 * kMiB, 5 * kMiB + 1)), 0);
  // A version 4 area longer than the file, or of a 512 KiB file's length.
  std::vector<uint8_t> f = make_file(area);
  store_le32(f.data() + kHead + 48, uint32_t(f.size() - REPLAY_FILE_TAIL + 1));
  // There is no reseal here, yet the answer is 42 and not 104: the area word is checked against
  // the file size before the checksum is computed.
  EXPECT_EQ(validate(f), 42);
  std::vector<uint8_t> g = pad(2 * kMiB, area);
  store_le32(g.data() + kHead + 48, REPLAY_FILE_SHORT_AREA);
  reseal(&g);
  EXPECT_EQ(validate(g), 42);
}

TEST(ReplayFileValidate, EveryChangedByteIsCaught) {
  // Area 3000 gives a version 3 file with a zero area behind the data, and 600000 a version 4
  // file, so both layouts are covered.
  for (uint64_t area : {uint64_t(3000), uint64_t(600000)}) {
    std::vector<uint8_t> f = make_file(area);
    // The record area, the zero area, the E word and the checksum.
    for (uint64_t i = kHead + REPLAY_FILE_HEADER_SIZE; i < f.size(); i += (i < kHead + 200 ? 1 : 4999)) {
      f[i] ^= 0x41;
      ASSERT_EQ(validate(f), 104) << area << " at " << i;
      // The same XOR puts the byte back, so each round tests one changed byte and the last check
      // finds the file valid again.
      f[i] ^= 0x41;
    }
    for (uint64_t i = f.size() - 8; i < f.size(); ++i) {
      f[i] ^= 0x80;
      ASSERT_EQ(validate(f), 104) << i;
      f[i] ^= 0x80;
    }
    // The save system's record, through its CRC (and the CRC word itself).
    for (uint64_t i = 0; i < kHead; i += (i % 2 ? 1999 : 1)) {
      f[i] ^= 0x10;
      ASSERT_EQ(validate(f), 104) << i;
      f[i] ^= 0x10;
    }
    // This proves that the flips above were all undone, and so that each 104 came from a single
    // changed byte.
    EXPECT_EQ(validate(f), 0);
  }
}

TEST(ReplayFileValidate, HeaderWordsAndCounts) {
  struct Case {
    const char* what;
    uint32_t offset;  // from the header
    uint32_t value;
    int expect;
  };
  // The refusals come in two kinds: 129 for a version or layout word that is not supported, 42 for
  // a count or length out of range. The resource limits round down: 476264 / 4 / 7 is 17009 and
  // 476264 / 20 is 23813, and one more than either is refused.
  const Case cases[] = {
      {"version 0", 8, 0, 129},
      {"version 5", 8, 5, 129},
      {"layout word A", 52, 2, 129},
      {"layout word B of version 3", 56, 1, 129},
      {"streams 0", 12, 0, 42},
      {"streams 11", 12, 11, 42},
      {"streams 10", 12, 10, 0},
      {"human riders 3", 32, 3, 42},
      {"human riders 2", 32, 2, 0},
      {"script resources", 44, (476264 / 4) / 7 + 1, 42},
      {"script resources at most", 44, (476264 / 4) / 7, 0},
      {"world resources", 60, 476264 / 20 + 1, 42},
      {"world resources at most", 60, 476264 / 20, 0},
      {"area below 64", 48, 63, 42},
      {"area beyond the file", 48, 476265, 42},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh file so that edits do not add up, and is resealed so that the
    // checksum does not answer first.
    std::vector<uint8_t> f = make_file(5000);
    store_le32(f.data() + kHead + c.offset, c.value);
    reseal(&f);
    EXPECT_EQ(validate(f), c.expect) << c.what;
  }
  // Versions 1 and 2: layout word B 1 and no world resources.
  for (uint32_t version : {1u, 2u}) {
    std::vector<uint8_t> f = make_file(5000);
    store_le32(f.data() + kHead + 8, version);
    // The comma expression reseals first and then validates. Only layout word B is still wrong
    // here, as make_file writes the 2 that version 3 uses.
    EXPECT_EQ((reseal(&f), validate(f)), 129) << version;  // still word B 2
    store_le32(f.data() + kHead + 56, 1);
    reseal(&f);
    EXPECT_EQ(validate(f), 0) << version;
    store_le32(f.data() + kHead + 60, 1);
    reseal(&f);
    EXPECT_EQ(validate(f), 129) << version;
  }
  // A trailer whose E word is not the file's.
  std::vector<uint8_t> f = make_file(5000);
  store_le32(f.data() + f.size() - 8, REPLAY_FILE_SHORT_AREA - 4);
  // The file is left unsealed on purpose: a wrong E word is answered with the checksum's code,
  // 104, and not with 42.
  EXPECT_EQ(validate(f), 104);
}

// A writer over a fresh area, a reader over what it wrote.
struct Area {
  // The writer below keeps a pointer into this vector, so bytes must be declared first, and a
  // copied Area would still write to the original's buffer.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20, 0);
  // Writing starts behind the space of the header record; the last field counts the plain bytes
  // handled so far.
  ReplayAreaWriter w = {bytes.data(), uint64_t(1 << 20), REPLAY_FILE_HEADER_SIZE, 0};
  // The reader's limit is the writer's position at the time of the call, so take it after the last
  // write or later chunks lie out of its reach.
  ReplayAreaReader reader() const { return {bytes.data(), w.pos, REPLAY_FILE_HEADER_SIZE, 0}; }
};

// A chunk is a 12-byte header followed by its payload: the stored length S, the plain length N and
// the method, 1 for compressed or 0 for stored as is.
TEST(ReplayChunk, RoundTripsAndMethods) {
  Area a;
  std::vector<uint8_t> rep(5000);
  for (size_t i = 0; i < rep.size(); ++i) rep[i] = uint8_t(i % 10);
  std::vector<uint8_t> noise(3000);
  uint32_t st = 5;
  // A fixed seed gives the same noise on every run. The shift takes the higher bits, as the low
  // bits of such a generator repeat quickly and might compress.
  for (auto& b : noise) b = uint8_t((st = st * 1103515245u + 12345u) >> 16);
  ASSERT_EQ(replay_chunk_write(&a.w, rep.data(), rep.size()), 0);
  const uint64_t second = a.w.pos;
  ASSERT_EQ(replay_chunk_write(&a.w, noise.data(), noise.size()), 0);
  const uint64_t third = a.w.pos;
  // An empty chunk may have a null source and still writes its 12-byte header, so the reader must
  // read it back in its place.
  ASSERT_EQ(replay_chunk_write(&a.w, nullptr, 0), 0);
  // The budget counts plain lengths, 5000 + 3000 + 0, not the smaller number of bytes written.
  EXPECT_EQ(a.w.plain_total, 8000u);
  const uint8_t* c = a.bytes.data() + REPLAY_FILE_HEADER_SIZE;
  EXPECT_LT(load_le32(c), 5000u);
  EXPECT_EQ(load_le32(c + 4), 5000u);
  EXPECT_EQ(load_le32(c + 8), 1u);
  c = a.bytes.data() + second;
  EXPECT_EQ(load_le32(c), 3000u);  // did not shrink: stored, S = N
  EXPECT_EQ(load_le32(c + 8), 0u);
  EXPECT_EQ(third - second, 3012u);
  EXPECT_EQ(a.w.pos - third, 12u);
  ReplayAreaReader r = a.reader();
  std::vector<uint8_t> back(5000), back2(3000);
  ASSERT_EQ(replay_chunk_read(&r, back.data(), 5000), 0);
  ASSERT_EQ(replay_chunk_read(&r, back2.data(), 3000), 0);
  ASSERT_EQ(replay_chunk_read(&r, nullptr, 0), 0);
  EXPECT_EQ(r.pos, a.w.pos);
  EXPECT_EQ(r.plain_total, 8000u);
  EXPECT_TRUE(back == rep);
  EXPECT_TRUE(back2 == noise);
  // Reading an empty chunk still needs 12 header bytes, so a length of 0 at the end of the area is
  // refused.
  EXPECT_EQ(replay_chunk_read(&r, nullptr, 0), 42);  // nothing left
}

TEST(ReplayChunk, AnOutputAsLongAsItsSourceIsStored) {
  // 20 distinct bytes and 10 zeros compress to exactly 30 bytes: no gain, so stored.
  std::vector<uint8_t> src(30, 0);
  for (uint8_t i = 0; i < 20; ++i) src[i] = uint8_t(i + 1);
  uint8_t* packed = nullptr;
  uint64_t packed_length = 0;
  ASSERT_EQ(replay_compress(src.data(), src.size(), &packed, &packed_length), 0);
  free(packed);
  // This checks the premise: if the compressor came to give another length, the test would stop
  // here and not go on to pass or fail for the wrong reason.
  ASSERT_EQ(packed_length, 30u);
  Area a;
  ASSERT_EQ(replay_chunk_write(&a.w, src.data(), src.size()), 0);
  EXPECT_EQ(load_le32(a.bytes.data() + REPLAY_FILE_HEADER_SIZE + 8), 0u);
  EXPECT_EQ(a.w.pos, REPLAY_FILE_HEADER_SIZE + 12u + 30u);
}

TEST(ReplayChunk, WriterLimits) {
  Area a;
  std::vector<uint8_t> src(100, 3);
  // 99 bytes of the plain budget are left for a 100-byte source, so the chunk is refused although
  // the area has ample room. With exactly 100 left, below, it passes.
  a.w.plain_total = REPLAY_FILE_PLAIN_BUDGET - 99;
  EXPECT_EQ(replay_chunk_write(&a.w, src.data(), src.size()), 28);
  Area b;
  b.w.plain_total = REPLAY_FILE_PLAIN_BUDGET - 100;
  EXPECT_EQ(replay_chunk_write(&b.w, src.data(), src.size()), 0);
  Area c;
  std::vector<uint8_t> noise(200);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 37 ^ (i >> 2) * 101);
  // The noise does not shrink, so its chunk takes 12 + 200 bytes; this limit is one byte short of
  // that.
  c.w.limit = c.w.pos + 12 + 199;
  const uint64_t before = c.w.pos;
  EXPECT_EQ(replay_chunk_write(&c.w, noise.data(), noise.size()), 28);
  // A refused write leaves the position where it was, so the same writer can be used again once it
  // has room.
  EXPECT_EQ(c.w.pos, before);
  c.w.limit += 1;
  EXPECT_EQ(replay_chunk_write(&c.w, noise.data(), noise.size()), 0);
  EXPECT_EQ(c.w.pos, c.w.limit);
  EXPECT_EQ(replay_chunk_write(nullptr, noise.data(), 1), 22);
  // A null source is refused only when its length is not zero; null with 0 is the valid empty
  // chunk.
  EXPECT_EQ(replay_chunk_write(&c.w, nullptr, 1), 22);
}

TEST(ReplayChunk, ReaderRefusals) {
  std::vector<uint8_t> rep(4000);
  for (size_t i = 0; i < rep.size(); ++i) rep[i] = uint8_t(i % 7);
  std::vector<uint8_t> dest(5000);
  struct Edit {
    const char* what;
    void (*apply)(uint8_t* chunk, ReplayAreaReader* r);
    uint64_t expected;
  };
  // Each entry breaks one rule. The first leaves the chunk alone and asks for 3999 bytes instead
  // of 4000. The one with N 0 also expects 0, so the lengths agree and the compressed method
  // itself is what gets refused. The budget entry leaves 3999 bytes for 4000.
  const Edit edits[] = {
      {"another length expected", [](uint8_t*, ReplayAreaReader*) {}, 3999},
      {"plain budget passed", [](uint8_t*, ReplayAreaReader* r) { r->plain_total = REPLAY_FILE_PLAIN_BUDGET - 3999; },
       4000},
      {"stored length beyond the area", [](uint8_t* c, ReplayAreaReader* r) { store_le32(c, uint32_t(r->limit)); }, 4000},
      {"method 2", [](uint8_t* c, ReplayAreaReader*) { c[8] = 2; }, 4000},
      {"method with a high byte", [](uint8_t* c, ReplayAreaReader*) { c[9] = 1; }, 4000},
      {"stored and S differs from N", [](uint8_t* c, ReplayAreaReader*) { c[8] = 0; }, 4000},
      {"compressed with N 0", [](uint8_t* c, ReplayAreaReader*) { store_le32(c + 4, 0); }, 0},
      {"damaged payload", [](uint8_t* c, ReplayAreaReader*) { c[12 + 5] ^= 0xFF; }, 4000},
      {"payload cut short", [](uint8_t* c, ReplayAreaReader*) { store_le32(c, load_le32(c) - 1); }, 4000},
      {"payload with a tail", [](uint8_t* c, ReplayAreaReader*) { store_le32(c, load_le32(c) + 1); }, 4000},
      {"header cut short", [](uint8_t*, ReplayAreaReader* r) { r->limit = r->pos + 11; }, 4000},
  };
  for (const Edit& e : edits) {
    Area a;
    ASSERT_EQ(replay_chunk_write(&a.w, rep.data(), rep.size()), 0);
    // The limit now takes in 64 zero bytes after the chunk. A stored length raised by one then
    // still lies inside the area, so the decoder has to refuse the extra byte, not the bounds
    // check.
    a.w.pos += 64;  // room for a tail
    ReplayAreaReader r = a.reader();
    e.apply(a.bytes.data() + REPLAY_FILE_HEADER_SIZE, &r);
    const uint64_t before = r.pos;
    EXPECT_EQ(replay_chunk_read(&r, dest.data(), e.expected), 42) << e.what;
    // A failed read must not move the reader, even when the fault shows up only while decoding the
    // payload.
    EXPECT_EQ(r.pos, before) << e.what;
  }
  EXPECT_EQ(replay_chunk_decode(rep.data(), rep.size(), dest.data(), rep.size()), 42);  // not a stream
}

// The track helpers of a recorded run: twenty race ticks of two points, three segments.
const uint32_t kTwo = 1u | (2u << 3);

// Clears the block on every way out, including the early return of a failed ASSERT. It must not be
// copied, or both copies would clear the same block.
struct Track {
  TrackBlock t = {};
  ~Track() { track_clear(&t); }
};

void recorded_run(TrackBlock* t) {
  // Two points share each tick: i / 2 runs from 0 to 19 over the 40 points, while ticks and step
  // count every point from 1.
  for (uint32_t i = 0; i < 40; ++i) {
    TrackPoint p = {};
    p.epoch = 1;
    p.ticks = i + 1;
    p.step = i + 1;
    p.epoch_start_ns = 1000;
    p.tick = int32_t(i / 2);
    p.layout = kTwo;
    // Each point is begun, given both its values and then committed. Point 3, for example, gets 30
    // and 31.
    ASSERT_EQ(track_point_begin(t, &p), 0);
    for (uint32_t s = 0; s < 2; ++s) ASSERT_EQ(track_point_set_value(t, s, i * 10 + s), 0);
    ASSERT_EQ(track_point_commit(t), 0);
    // The three segments fall on the second point of ticks 0, 5 and 12. The stream count of 3 in
    // the tests below has to match them.
    if (i == 1 || i == 11 || i == 25) {
      uint64_t time = 0;
      ASSERT_EQ(track_point_time(&p, &time), 0);
      SimCapturePtr c = sim_capture_make(2, 1, 3);
      ActorGrid g = {};
      // The grid carries the identity of the point just committed, which ties the segment to that
      // point.
      g.identity = track_point_identity(&p);
      g.counters[0] = 4;
      ASSERT_EQ(track_segment_add(t, int32_t(i / 2), time + 1000, i + 1, c.get(), &g), 0);
    }
  }
}

// The tests compare two tracks by their encoded bytes, which spares a field-by-field comparison.
// The encoder's buffer is the caller's to free.
std::vector<uint8_t> encode(const TrackBlock* t) {
  uint8_t* b = nullptr;
  size_t n = 0;
  EXPECT_EQ(track_block_write(t, &b, &n), 0);
  std::vector<uint8_t> out(b, b + n);
  free(b);
  return out;
}

// Holds a buffer returned by wrap or unwrap and releases it with free. It starts out null because
// both calls refuse a holder that already has a buffer.
struct Owned {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  ~Owned() { free(bytes); }
  std::vector<uint8_t> vec() const { return std::vector<uint8_t>(bytes, bytes + size); }
};

TEST(ReplayFileTrack, WrapAndUnwrapGiveBackTheFileAndTheTrack) {
  Track k;
  recorded_run(&k.t);
  // A failed ASSERT inside recorded_run returns only from that helper, so the test has to stop
  // itself before it uses a half-built track.
  if (HasFatalFailure()) return;
  for (uint64_t area : {uint64_t(3000), uint64_t(700000)}) {
    std::vector<uint8_t> f = make_file(area);
    // make_file writes one stream, but the track has three segments and the wrapper requires the
    // two to agree.
    store_le32(f.data() + kHead + 12, 3);
    reseal(&f);
    Owned rt;
    ASSERT_EQ(replay_file_wrap_track(f.data(), f.size(), &k.t, &rt.bytes, &rt.size), 0);
    const std::vector<uint8_t> block = encode(&k.t);
    // The 76 extra bytes are the wrapper's 64-byte header, the 4-byte R word behind the track and
    // the 8-byte trailer. The record before kHead appears only once.
    EXPECT_EQ(rt.size, f.size() + block.size() + 76);
    EXPECT_EQ(memcmp(rt.bytes + kHead, "ZARNRT01", 8), 0);
    // Even the 3000-byte area gives version 4, as a 512 KiB file plus its track is always longer
    // than 512 KiB.
    EXPECT_EQ(load_le32(rt.bytes + kHead + 8), 4u);
    const uint8_t* h = nullptr;
    EXPECT_EQ(replay_file_validate(rt.bytes, rt.size, &h, 1), 0);
    EXPECT_EQ(replay_file_validate(rt.bytes, rt.size, &h, 0), 42);
    Track back;
    Owned rp;
    ASSERT_EQ(replay_file_unwrap_track(rt.bytes, rt.size, &back.t, &rp.bytes, &rp.size), 0);
    // The unwrapped file must equal the input byte for byte, record and trailer included.
    EXPECT_TRUE(rp.vec() == f);
    EXPECT_TRUE(encode(&back.t) == block);
    ReplayFileHeader hd;
    replay_file_header_get(rp.bytes, &hd);
    EXPECT_EQ(replay_header_check_track(&hd, &back.t), 0);
    // The holder must be empty.
    Owned again;
    again.bytes = static_cast<uint8_t*>(malloc(1));
    Track other;
    EXPECT_EQ(replay_file_unwrap_track(rt.bytes, rt.size, &other.t, &again.bytes, &again.size), 22);
    EXPECT_EQ(replay_file_wrap_track(f.data(), f.size(), &k.t, &again.bytes, &again.size), 22);
  }
}

TEST(ReplayFileTrack, TheWrapperMustAgreeWithItsFile) {
  Track k;
  recorded_run(&k.t);
  if (HasFatalFailure()) return;
  std::vector<uint8_t> f = make_file(3000);
  store_le32(f.data() + kHead + 12, 3);
  reseal(&f);
  Owned rt;
  ASSERT_EQ(replay_file_wrap_track(f.data(), f.size(), &k.t, &rt.bytes, &rt.size), 0);
  const std::vector<uint8_t> good = rt.vec();
  // Taking off the file and the 76 bytes leaves the track's length. The embedded file ends at
  // f.size() + 64, the track follows it, and R is the word 12 bytes before the end.
  const uint64_t block = good.size() - f.size() - 76;
  struct Edit {
    const char* what;
    uint64_t offset;  // in the wrapper
    uint32_t value;
  };
  const Edit edits[] = {
      {"human rider count", kHead + 32, 2},
      {"frames", kHead + 24, 21},
      {"keyframe interval", kHead + 16, 61},
      {"embedded layout word", kHead + 64 + 56, 1},
      {"world resources", kHead + 60, 1},
      {"R below 512 KiB", f.size() + 64 + block, 0x7FFFF},
      {"R past the track", f.size() + 64 + block, uint32_t(f.size() + block + 1)},
  };
  for (const Edit& e : edits) {
    std::vector<uint8_t> w = good;
    store_le32(w.data() + e.offset, e.value);
    // The outer checksum is made right again, so the disagreement between the wrapper and its
    // contents is what gets refused.
    reseal(&w);
    Track t;
    Owned out;
    EXPECT_EQ(replay_file_unwrap_track(w.data(), w.size(), &t.t, &out.bytes, &out.size), 42) << e.what;
    // A refusal hands out neither a buffer nor any part of the track.
    EXPECT_EQ(out.bytes, nullptr) << e.what;
    EXPECT_EQ(t.t.point_count, 0u) << e.what;
  }
  // A damaged embedded file is refused by its own validation, a damaged track by its codec.
  std::vector<uint8_t> w = good;
  // Only the wrapper is resealed afterwards. The embedded file keeps its old checksum, which no
  // longer fits, hence 104.
  w[kHead + 64 + 100] ^= 1;
  reseal(&w);
  Track t;
  Owned out;
  EXPECT_EQ(replay_file_unwrap_track(w.data(), w.size(), &t.t, &out.bytes, &out.size), 104);
  w = good;
  // The track starts at f.size() + 64, so this changes a byte 30 into it. The exact code is left
  // to the track's codec, so the test asks only for a failure.
  w[f.size() + 64 + 30] ^= 1;
  reseal(&w);
  EXPECT_NE(replay_file_unwrap_track(w.data(), w.size(), &t.t, &out.bytes, &out.size), 0);
  EXPECT_EQ(out.bytes, nullptr);
  // A version 2 file cannot be wrapped.
  std::vector<uint8_t> v2 = f;
  store_le32(v2.data() + kHead + 8, 2);
  // Version 2 needs layout word B to be 1. With it the file is valid by itself, so 129 is about
  // wrapping this version.
  store_le32(v2.data() + kHead + 56, 1);
  reseal(&v2);
  EXPECT_EQ(replay_file_wrap_track(v2.data(), v2.size(), &k.t, &out.bytes, &out.size), 129);
}

TEST(ReplayFileTrack, HeaderAgainstTrack) {
  Track k;
  recorded_run(&k.t);
  if (HasFatalFailure()) return;
  // Gives a header that fits the recorded run: three segments, 20 ticks and one human rider. Each
  // check below starts from it and changes as little as it can.
  auto header = [] {
    ReplayFileHeader h = {};
    h.stream_count = 3;
    h.frames = 20;
    h.recorded_frames = 20;
    h.human_count = 1;
    return h;
  };
  ReplayFileHeader h = header();
  EXPECT_EQ(replay_header_check_track(&h, &k.t), 0);
  h.stream_count = 2;
  EXPECT_EQ(replay_header_check_track(&h, &k.t), 42);
  h = header();
  h.recording_full = 2;
  EXPECT_EQ(replay_header_check_track(&h, &k.t), 42);
  h = header();
  h.frames = 25;
  EXPECT_EQ(replay_header_check_track(&h, &k.t), 42);  // not full, yet fewer recorded
  // A full recording may hold fewer frames than were run, so 20 recorded of 25 now passes. It may
  // never hold more, which is why 26 of 25 is refused next.
  h.recording_full = 1;
  EXPECT_EQ(replay_header_check_track(&h, &k.t), 0);
  h.recorded_frames = 26;
  EXPECT_EQ(replay_header_check_track(&h, &k.t), 42);
  h = header();
  // The two counts agree with each other but claim 21 frames, while the track has only 20 ticks.
  h.frames = h.recorded_frames = 21;
  EXPECT_NE(replay_header_check_track(&h, &k.t), 0);  // the track's own walk
  h = header();
  h.human_count = 0;
  EXPECT_EQ(replay_header_check_track(&h, &k.t), 129);
  Track empty;
  h = header();
  // A track without points gets 129, as a header without human riders does, and not the 42 of a
  // mismatch.
  EXPECT_EQ(replay_header_check_track(&h, &empty.t), 129);
}

}  // namespace
