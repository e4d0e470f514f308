// Shape containers: the directory parse and its chain walk over damaged files, the image
// decode's type table, mip and size rules, compressed blocks and the stored data offset,
// each format's RGBA8 output against pixels worked out by hand, and the swizzled staging
// copy.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gfx/image/shpx.h"
#include "tests/support/lz_builder.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/texture_builder.h"
#include "vulkan/texdecode/texture_decode.h"

namespace {

// A refused parse and shpx_free must both end in this state. Parsing refuses a directory that is
// in use, so a leftover pointer or count would block its reuse.
bool directory_empty(const ShpxDirectory& d) { return !d.entries && d.count == 0 && !d.storage; }

// Compares the raw bytes of the whole record, unused mip slots included, so one stale size or
// pointer left by a refused decode is enough to fail. The static zero record also has zeroed
// padding.
bool image_empty(const ShpxImage& image) {
  static const ShpxImage zero = {};
  return memcmp(&image, &zero, sizeof image) == 0;
}

// With no image given, the block is built from a default ShpxTestImage; the parse tests need some
// valid block to point at, whatever its pixels. Name, chain and loop settings are added by the
// caller afterwards.
ShpxTestEntry entry(const char* tag, const ShpxTestImage& image = {}) {
  ShpxTestEntry e;
  e.tag = tag;
  e.block = shpx_image_block(image);
  return e;
}

// Rounds up: 8 gives 3, but 6 also gives 3, so the result is exact just for powers of two, which
// is what the swizzle helpers pass. 0 and 1 both give 0. Values above 2^31 would shift by 32 bits,
// which is undefined.
uint32_t log2_of(uint32_t v) {
  uint32_t n = 0;
  while ((1u << n) < v) ++n;
  return n;
}

// A linear level put into swizzled order by the bit-by-bit index.
std::vector<uint8_t> swizzle_by_index(const std::vector<uint8_t>& linear, uint32_t w, uint32_t h, uint32_t bpp) {
  std::vector<uint8_t> out(linear.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The index counts texels, not bytes, hence the multiplication by bpp on both sides of the
      // copy. With w = 8 and bpp = 2, the texel at x = 3, y = 1 is read from byte (8 + 3) * 2 =
      // 22. Depth is one slice, so z and its log are 0.
      uint64_t to = texture_swizzled_index(x, y, 0, log2_of(w), log2_of(h), 0);
      memcpy(&out[to * bpp], &linear[(uint64_t(y) * w + x) * bpp], bpp);
    }
  }
  return out;
}

// Runs on a heap copy of exactly `size` bytes, so that any read past the end is caught
// (a vector's spare capacity would hide it).
int parse_exact(ShpxDirectory* d, const std::vector<uint8_t>& bytes, uint64_t size) {
  // One byte is allocated for size 0 so that the pointer is not null; a null pointer is refused
  // for a different reason and would hide what the size does. The caller must keep size within
  // bytes.size(), since the copy below reads that many.
  uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
  memcpy(copy, bytes.data(), size);
  int rc = shpx_parse(d, copy, size);
  bool ok = rc == SHPX_OK;
  // Entries point into the parsed bytes, so a successful result is released before the copy goes.
  // After a failure the directory is left as the parser left it, which lets callers check that it
  // is empty. Tests that read entries call shpx_parse directly on a buffer that stays alive.
  if (ok) shpx_free(d);
  free(copy);
  return rc;
}

// The block copy is freed before returning, while the tests go on reading pixels and staging. A
// decoder that kept pointers into its input would therefore show up as a read of freed memory. On
// success the caller owns the image and must pass it to shpx_image_free.
int decode_exact(ShpxImage* image, const std::vector<uint8_t>& block) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(block.size() ? block.size() : 1));
  memcpy(copy, block.data(), block.size());
  int rc = shpx_image_decode(image, copy, block.size());
  free(copy);
  return rc;
}

std::vector<uint8_t> rgba(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

// Comparing vectors checks the level's size as well as its content. The level must have been
// decoded, as a null pixels pointer with a nonzero size would be read here.
std::vector<uint8_t> mip_bytes(const ShpxMip& m) { return std::vector<uint8_t>(m.pixels, m.pixels + m.size); }

// --- Parse -----------------------------------------------------------------------------

TEST(ShpxParse, HeaderAndCountRules) {
  ShpxDirectory d = {};
  // No entries leaves a bare 16-byte header, which is the smallest valid file. It parses with
  // success yet leaves the directory empty, so a zero count needs no storage.
  std::vector<uint8_t> empty = shpx_file({});
  ASSERT_EQ(empty.size(), 16u);
  EXPECT_EQ(shpx_parse(&d, empty.data(), empty.size()), SHPX_OK);
  EXPECT_TRUE(directory_empty(d));

  std::vector<uint8_t> one = shpx_file({{entry("abcd")}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t size;
  } cases[] = {
      {"short file", empty, 15},
      {"bad magic", shpx_file({{}, false, 0, "SHPY"}), 16},
      {"negative count", shpx_file({{}, true, -1}), 16},
      // Count 1 needs 8 directory bytes; the file has 7 after its header.
      {"count one byte over", [] {
         std::vector<uint8_t> b = shpx_file({});
         b.resize(23);
         shpx_put_u32(&b, 8, 1);
         return b;
       }(), 23},
      {"count past directory", [&] {
         std::vector<uint8_t> b = one;
         // One more than the number of 8-byte directory records that could fit after the header.
         // For a 64-byte file that is 48 / 8 + 1 = 7 records, needing 56 bytes where 48 exist.
         shpx_put_u32(&b, 8, uint32_t((b.size() - 16) / 8 + 1));
         return b;
       }(), one.size()},
      {"entry offset past end", [&] {
         std::vector<uint8_t> b = one;
         // The first directory record starts at byte 16 and its block offset sits at byte 20. An
         // offset equal to the file size is the first one outside the file.
         shpx_put_u32(&b, 20, uint32_t(b.size()));
         return b;
       }(), one.size()},
      {"entry with 3 bytes left", [&] {
         std::vector<uint8_t> b = one;
         // This offset is inside the file, but a block opens with a type byte and a 24-bit
         // distance, four bytes in all, and just three remain.
         shpx_put_u32(&b, 20, uint32_t(b.size() - 3));
         return b;
       }(), one.size()},
  };
  for (const Case& c : cases) {
    // Starting from a fresh record keeps one case's outcome from turning the next into a refusal
    // for being in use.
    d = ShpxDirectory{};
    EXPECT_EQ(parse_exact(&d, c.bytes, c.size), SHPX_PARSE_BAD) << c.name;
    EXPECT_TRUE(directory_empty(d)) << c.name;
  }
  EXPECT_EQ(shpx_parse(nullptr, one.data(), one.size()), SHPX_PARSE_BAD);
  EXPECT_EQ(shpx_parse(&d, nullptr, one.size()), SHPX_PARSE_BAD);

  // A directory in use is refused and left as it is.
  ASSERT_EQ(shpx_parse(&d, one.data(), one.size()), SHPX_OK);
  // A snapshot of the pointers and count. If the second parse replaced them before refusing, the
  // first allocation would be lost and this comparison would fail.
  ShpxDirectory before = d;
  EXPECT_EQ(shpx_parse(&d, one.data(), one.size()), SHPX_PARSE_BAD);
  EXPECT_EQ(memcmp(&before, &d, sizeof d), 0);
  shpx_free(&d);
  EXPECT_TRUE(directory_empty(d));
  shpx_free(nullptr);
}

// The four entries cover a block without a name, a name reached after two further blocks, a name
// stored ahead of its image so that the chain steps backwards, and a tag shorter than four
// characters.
TEST(ShpxParse, EntriesNamesAndChains) {
  ShpxTestEntry plain = entry("abcd");
  ShpxTestEntry after = entry("wood");
  after.long_name = "woodgrain_long";
  after.extra_blocks = 2;
  ShpxTestEntry before = entry("rock");
  before.long_name = "rock_face";
  before.name_before = true;
  ShpxTestEntry short_tag = entry("ab");
  // Filled by the builder with the file position of each entry's image block, which the parsed
  // pointers are checked against below.
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> file = shpx_file({{plain, after, before, short_tag}}, &offsets);
  ShpxDirectory d = {};
  ASSERT_EQ(shpx_parse(&d, file.data(), file.size()), SHPX_OK);
  ASSERT_EQ(d.count, 4u);
  // The entry array is the storage allocation itself, so releasing storage releases the entries
  // too and the two must not be freed separately.
  ASSERT_EQ(d.storage, static_cast<void*>(d.entries));
  const char* names[] = {"abcd", "woodgrain_long", "rock_face", "ab"};
  const char* tags[] = {"abcd", "wood", "rock", "ab"};
  for (uint64_t i = 0; i < d.count; ++i) {
    const ShpxEntry& e = d.entries[i];
    EXPECT_STREQ(e.name, names[i]) << i;
    // "abcd" fills the whole four-character tag of the file, so the parsed tag needs room for a
    // NUL of its own to be usable as a string.
    EXPECT_STREQ(e.tag, tags[i]) << i;
    EXPECT_EQ(e.block, file.data() + offsets[i]) << i;
    // The remaining count runs to the end of the file, not to the next entry's block. Chains may
    // lead on to other blocks, so an entry's block alone would be too narrow a bound.
    EXPECT_EQ(e.remaining, file.size() - offsets[i]) << i;
  }
  // The tag name is the entry's own string; a long name lies inside the file.
  EXPECT_EQ(d.entries[0].name, d.entries[0].tag);
  // Lying within the file's address range shows that the long name was not copied. The file bytes
  // must therefore outlive the directory.
  EXPECT_GE(d.entries[1].name, reinterpret_cast<const char*>(file.data()));
  EXPECT_LT(d.entries[1].name, reinterpret_cast<const char*>(file.data() + file.size()));
  shpx_free(&d);
}

// Most cases place an intact entry beside the damaged one, on either side, so a parser that kept
// the good entries and skipped the bad one would fail here.
TEST(ShpxParse, DamagedChainsFailTheWholeParse) {
  ShpxTestEntry good = entry("good");
  ShpxTestEntry open_name = entry("open");
  open_name.long_name = "never_ends";
  open_name.name_unterminated = true;
  ShpxTestEntry loop = entry("loop");
  // The loops stay inside the file at each step, so bounds checks alone would not stop the walk;
  // it needs a limit or some other way to notice that it does not end.
  loop.loop = true;
  loop.extra_blocks = 3;
  ShpxTestEntry self_loop = entry("self");
  self_loop.loop = true;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"name without NUL", shpx_file({{good, open_name}})},
      {"looping chain", shpx_file({{good, loop}})},
      {"two-block loop", shpx_file({{self_loop, good}})},
      {"distance past the end", [&] {
         std::vector<uint64_t> at;
         std::vector<uint8_t> b = shpx_file({{good, entry("next")}}, &at);
         // Distances count from the start of the block that holds them. Adding size - at + 1 to at
         // lands on size + 1, beyond the end of the file.
         uint32_t distance = uint32_t(b.size() - at[1] + 1);
         // The distance is little-endian in bytes 1 to 3 of the block, after the type byte. These
         // files are small, so the two low bytes are enough for a forward distance.
         b[at[1] + 1] = uint8_t(distance);
         b[at[1] + 2] = uint8_t(distance >> 8);
         return b;
       }()},
      {"negative distance before the file", [&] {
         std::vector<uint64_t> at;
         std::vector<uint8_t> b = shpx_file({{good}}, &at);
         // Encodes -(at + 1) in 24 bits, which leads to one byte before the file. With the block
         // at 64 the field is 0x1000000 - 65 = 0xFFFFBF. All three bytes are written because the
         // top one carries the sign; without sign extension this would look like a huge forward
         // step.
         uint32_t field = 0x1000000u - uint32_t(at[0] + 1);
         b[at[0] + 1] = uint8_t(field);
         b[at[0] + 2] = uint8_t(field >> 8);
         b[at[0] + 3] = uint8_t(field >> 16);
         return b;
       }()},
      {"chain ends with 3 bytes left", [&] {
         std::vector<uint64_t> at;
         std::vector<uint8_t> b = shpx_file({{good}}, &at);
         // Leads to position size - 3, where the four bytes that open a block no longer fit. The
         // first step is in range, so the check has to be repeated for the block it reaches.
         uint32_t distance = uint32_t(b.size() - at[0] - 3);
         b[at[0] + 1] = uint8_t(distance);
         b[at[0] + 2] = uint8_t(distance >> 8);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    ShpxDirectory d = {};
    EXPECT_EQ(parse_exact(&d, c.bytes, c.bytes.size()), SHPX_PARSE_BAD) << c.name;
    EXPECT_TRUE(directory_empty(d)) << c.name;
  }

  // A name block at the very end with its NUL as the last byte, and a chain walking back
  // to the start of the file, are still inside.
  ShpxTestEntry last = entry("last");
  last.long_name = "x";
  ShpxTestEntry back = entry("back");
  back.long_name = "back_name";
  back.name_before = true;
  std::vector<uint8_t> ok = shpx_file({{back, last}});
  ShpxDirectory d = {};
  ASSERT_EQ(shpx_parse(&d, ok.data(), ok.size()), SHPX_OK);
  EXPECT_STREQ(d.entries[0].name, "back_name");
  EXPECT_STREQ(d.entries[1].name, "x");
  shpx_free(&d);
}

// --- Decode ----------------------------------------------------------------------------

TEST(ShpxDecode, MipChainsAndLevelSizes) {
  ShpxTestImage big;
  big.type = 0x7D;
  big.width = 256;
  big.height = 128;
  big.flags_set = true;
  // Sets the raw flags word instead of a level count. The top hex digit is one less than the
  // number of levels, so 7 stands for the eight levels expected below.
  big.flags = 0x70000000;
  big.data = shpx_test_pattern(shpx_test_chain_bytes(0x7D, 256, 128, 8), 1);
  std::vector<uint8_t> block = shpx_image_block(big);
  ShpxImage image = {};
  ASSERT_EQ(decode_exact(&image, block), SHPX_OK);
  EXPECT_EQ(image.mip_count, 8u);
  EXPECT_EQ(image.width, 256u);
  EXPECT_EQ(image.height, 128u);
  EXPECT_EQ(image.format, SHPX_FORMAT_BGRA8);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(image.mips[i].width, 256u >> i);
    EXPECT_EQ(image.mips[i].height, 128u >> i);
    // Each level is RGBA8, four bytes per pixel, with rows packed tightly: level 0 has a pitch of
    // 1024 bytes and a size of 131072.
    EXPECT_EQ(image.mips[i].size, uint64_t(256u >> i) * (128u >> i) * 4);
    EXPECT_EQ(image.mips[i].pitch, uint64_t(256u >> i) * 4);
    EXPECT_NE(image.mips[i].pixels, nullptr);
  }
  // The slot after the last level must stay empty, so that code testing pixels for null stops at
  // the same place as code counting to mip_count.
  EXPECT_EQ(image.mips[8].pixels, nullptr);
  EXPECT_EQ(image.mips[7].width, 2u);
  EXPECT_EQ(image.mips[7].height, 1u);
  EXPECT_EQ(image.staging_size, big.data.size());
  // The last level's first pixel comes from its own place in the chain.
  uint64_t last = shpx_test_chain_bytes(0x7D, 256, 128, 7);
  // Stored pixels run blue, green, red, alpha, while the output starts with red. Output byte 0
  // therefore comes from stored byte 2.
  EXPECT_EQ(mip_bytes(image.mips[7])[0], big.data[last + 2]);
  shpx_image_free(&image);
  EXPECT_TRUE(image_empty(image));

  ShpxTestImage bc1;
  bc1.type = 0x60;
  bc1.mips = 3;
  block = shpx_image_block(bc1);
  // The levels are 4x4, 2x2 and 1x1, and each takes one whole 8-byte block however few pixels it
  // has: 3 * 8 = 24 bytes behind the 16-byte header.
  EXPECT_EQ(block.size(), 16u + 24u);
  ASSERT_EQ(decode_exact(&image, block), SHPX_OK);
  EXPECT_EQ(image.staging_size, 24u);
  EXPECT_EQ(image.mips[2].width, 1u);
  EXPECT_EQ(image.mips[2].height, 1u);
  EXPECT_EQ(memcmp(image.staging, block.data() + 16, 24), 0);
  shpx_image_free(&image);
}

// A zero or negative side goes into the header as given, but the data is sized as if it were 1.
// The block then carries real data and the refusal comes from the side itself. The pattern's seed
// is fixed, so equal arguments give equal bytes.
ShpxTestImage sized(uint8_t type, int32_t w, int32_t h, uint32_t mips = 1) {
  ShpxTestImage t;
  t.type = type;
  t.width = w;
  t.height = h;
  t.mips = mips;
  t.data = shpx_test_pattern(shpx_test_chain_bytes(type, w > 0 ? w : 1, h > 0 ? h : 1, mips), 7);
  return t;
}

TEST(ShpxDecode, RefusalsLeaveTheRecordEmpty) {
  // 256x128 reaches 2x1 at its eighth level; a ninth would be 1x0, so a count of nine cannot be
  // right even though the flags can express it.
  ShpxTestImage nine = sized(0x7D, 256, 128, 9);
  ShpxTestImage flags_high = sized(0x7D, 8, 8);
  flags_high.flags_set = true;
  flags_high.flags = 0xE0000000;
  ShpxTestImage short_stream = sized(0x7D, 4, 4);
  short_stream.compress = true;
  // The stream unpacks to the 4x4 level's 64 bytes, while 65 are declared.
  short_stream.declared = 16 * 4 + 1;
  ShpxTestImage not_stream = sized(0x7D, 4, 4);
  ShpxTestImage offset19 = sized(0x7D, 1, 1);
  offset19.data_offset = true;
  offset19.cut = 5;  // 20 header bytes and 4 data bytes, cut to 19
  ShpxTestImage offset_out = sized(0x7D, 2, 2);
  offset_out.data_offset = true;
  offset_out.offset_set = true;
  // The offset counts from the start of the block: 16 header bytes, 4 for the offset itself and 16
  // of pixels end at 36, so 37 is outside.
  offset_out.offset = 20 + 16 + 1;
  // The BC2 levels take 64 and 16 bytes. Losing one byte leaves level 0 whole, so the decoder must
  // also drop a level that it could decode before the shortage is met.
  ShpxTestImage cut = sized(0x61, 8, 8, 2);
  cut.cut = 1;
  // YUY2 stores pixels in pairs that share their chroma, so a width of 5 would end in half a pair.
  ShpxTestImage odd_yuy2 = sized(0x68, 5, 2);
  ShpxTestImage yuy2_mips = sized(0x68, 8, 8, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    // Impossible or contradictory values give BAD_DATA; blocks that end before what they promise
    // give SHORT. The table pins which of the two is reported.
    int code;
  } cases[] = {
      {"9 levels of 256x128", shpx_image_block(nine), SHPX_DECODE_BAD_DATA},
      {"flags above 0xDFFFFFFF", shpx_image_block(flags_high), SHPX_DECODE_BAD_DATA},
      {"width 0", shpx_image_block(sized(0x7D, 0, 4)), SHPX_DECODE_BAD_DATA},
      {"negative width", shpx_image_block(sized(0x7D, -4, 4)), SHPX_DECODE_BAD_DATA},
      {"height 0", shpx_image_block(sized(0x7D, 4, 0)), SHPX_DECODE_BAD_DATA},
      {"height 32768", shpx_image_block(sized(0x7E, 1, 32768)), SHPX_DECODE_BAD_DATA},
      {"width 6 of a power-of-two type", shpx_image_block(sized(0x78, 6, 4)), SHPX_DECODE_BAD_DATA},
      {"height 12 of BC2", shpx_image_block(sized(0x61, 4, 12)), SHPX_DECODE_BAD_DATA},
      {"odd YUY2 width", shpx_image_block(odd_yuy2), SHPX_DECODE_BAD_DATA},
      {"YUY2 with two levels", shpx_image_block(yuy2_mips), SHPX_DECODE_BAD_DATA},
      {"stream shorter than declared", shpx_image_block(short_stream), SHPX_DECODE_BAD_DATA},
      {"compressed bit on plain data", [&] {
         // The high bit of the type byte marks compressed data. The data starts at byte 16, and
         // its second byte is cleared so that it cannot be taken for the start of a stream.
         std::vector<uint8_t> b = shpx_image_block(not_stream);
         b[0] |= 0x80;
         b[17] = 0x00;  // not the stream marker
         return b;
       }(), SHPX_DECODE_BAD_DATA},
      {"bit 12 with 19 bytes", shpx_image_block(offset19), SHPX_DECODE_SHORT},
      {"data offset past the data", shpx_image_block(offset_out), SHPX_DECODE_SHORT},
      {"last level one byte short", shpx_image_block(cut), SHPX_DECODE_SHORT},
      {"15-byte block", [] {
         std::vector<uint8_t> b = shpx_image_block(sized(0x7D, 1, 1));
         b.resize(15);
         return b;
       }(), SHPX_DECODE_SHORT},
  };
  // Guards the case with the cut offset field, found by its position in the table. A case inserted
  // before it moves it, and this index must move too.
  ASSERT_EQ(cases[12].block.size(), 19u);
  for (const Case& c : cases) {
    ShpxImage image = {};
    EXPECT_EQ(decode_exact(&image, c.block), c.code) << c.name;
    EXPECT_TRUE(image_empty(image)) << c.name;
  }

  std::vector<uint8_t> good = shpx_image_block(sized(0x7D, 2, 2));
  ShpxImage image = {};
  EXPECT_EQ(shpx_image_decode(nullptr, good.data(), good.size()), SHPX_DECODE_BAD_ARGUMENT);
  EXPECT_EQ(shpx_image_decode(&image, nullptr, good.size()), SHPX_DECODE_BAD_ARGUMENT);
  ASSERT_EQ(decode_exact(&image, good), SHPX_OK);
  // Keeps the pointers of a decoded image. Decoding into it again must be refused, as overwriting
  // them would leak the buffers that shpx_image_free needs to find.
  ShpxImage held = image;
  EXPECT_EQ(decode_exact(&image, good), SHPX_DECODE_BAD_ARGUMENT);
  EXPECT_EQ(memcmp(&held, &image, sizeof image), 0);
  shpx_image_free(&image);
  shpx_image_free(nullptr);
}

TEST(ShpxDecode, TypeTableAndAcceptedShapes) {
  // Types 0x7E, 0x63 and 0x00 share format 2, yet 0x7E alone can be swizzled. Whether a texture is
  // swizzled therefore has to be decided from the type; the format number has lost the difference.
  struct Case {
    uint8_t type;
    uint32_t format;
    bool capable;
  } types[] = {{0x7D, 0, true},  {0x78, 1, true},  {0x7E, 2, true},  {0x6D, 3, true}, {0x60, 4, false},
               {0x61, 5, false}, {0x62, 6, false}, {0x68, 7, false}, {0x63, 2, false}, {0x00, 2, false}};
  for (const Case& c : types) {
    EXPECT_EQ(shpx_type_format(c.type), c.format) << int(c.type);
    // The compressed bit must be ignored by the lookup, so 0xFD has to give the same format as
    // 0x7D.
    EXPECT_EQ(shpx_type_format(uint8_t(c.type | 0x80)), c.format) << int(c.type);
    EXPECT_EQ(shpx_type_swizzle_capable(c.type), c.capable) << int(c.type);
    ShpxTestImage t = sized(c.type, 8, 4, 2);
    // YUY2 takes a single level and an even width, but its sides need not be powers of two: 6x3 is
    // accepted.
    if (c.type == 0x68) t = sized(c.type, 6, 3);
    std::vector<uint8_t> block = shpx_image_block(t);
    ShpxImage image = {};
    ASSERT_EQ(decode_exact(&image, block), SHPX_OK) << int(c.type);
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.staging_size, t.data.size());
    shpx_image_free(&image);
  }
  // Sides of 1 and the widest accepted power of two.
  for (ShpxTestImage t : {sized(0x7E, 1, 1), sized(0x60, 1, 16, 1), sized(0x7E, 16384, 1), sized(0x6D, 1, 16384)}) {
    std::vector<uint8_t> block = shpx_image_block(t);
    ShpxImage image = {};
    EXPECT_EQ(decode_exact(&image, block), SHPX_OK) << t.width << "x" << t.height;
    shpx_image_free(&image);
  }
}

// A type outside the table decodes as 1-5-5-5 and is never swizzled, whatever its flag.
TEST(ShpxDecode, UnlistedTypeIsFormat2AndNeverSwizzled) {
  ShpxTestImage t = sized(0x63, 4, 4);
  t.swizzled = true;
  std::vector<uint8_t> linear(32);
  for (int i = 0; i < 16; ++i) {
    // 0x0421 has the lowest bit of each 5-bit channel set, so multiplying by i puts i in all
    // three. For i = 3 that is 0x0C63, and the odd index adds the alpha bit: 0x8C63.
    uint16_t v = uint16_t(i * 0x0421 | (i & 1 ? 0x8000 : 0));  // r = g = b = i
    linear[2 * i] = uint8_t(v);
    linear[2 * i + 1] = uint8_t(v >> 8);
  }
  t.data = linear;
  std::vector<uint8_t> block = shpx_image_block(t);
  ShpxImage image = {};
  ASSERT_EQ(decode_exact(&image, block), SHPX_OK);
  EXPECT_EQ(image.format, SHPX_FORMAT_A1R5G5B5);
  // Equal bytes in the staging copy show that the swizzled flag was ignored both on reading and on
  // writing; one reordering alone would show up here or in the pixels.
  EXPECT_EQ(std::vector<uint8_t>(image.staging, image.staging + image.staging_size), linear);
  for (int i = 0; i < 16; ++i) {
    // Widens 5 bits to 8 by repeating the top bits at the bottom, so 0 stays 0 and 31 becomes 255.
    // For i = 15 the result is 120 | 3 = 123.
    uint8_t c = uint8_t(i << 3 | i >> 2);
    EXPECT_EQ(image.mips[0].pixels[4 * i], c) << i;
    EXPECT_EQ(image.mips[0].pixels[4 * i + 3], i & 1 ? 255 : 0) << i;
  }
  shpx_image_free(&image);
}

TEST(ShpxDecode, CompressedBlocksAndTheStoredOffset) {
  // The same mip chain stored plain, behind an offset, compressed, and both.
  ShpxTestImage plain = sized(0x78, 16, 8, 3);
  plain.data.assign(plain.data.size(), 0);
  // A pattern that repeats every seven bytes gives the compressor long matches; the usual test
  // pattern might not shrink.
  for (size_t i = 0; i < plain.data.size(); ++i) plain.data[i] = uint8_t(i % 7 * 3);  // compresses
  ShpxTestImage offset = plain;
  offset.data_offset = true;
  offset.gap = 12;
  ShpxTestImage packed = plain;
  packed.compress = true;
  ShpxTestImage both = offset;
  both.compress = true;
  // The plain block serves as the reference for the others, so this test shows that the storage
  // forms agree, while the tests with pixels worked out by hand show that the values are right.
  std::vector<uint8_t> reference_block = shpx_image_block(plain);
  ShpxImage reference = {};
  ASSERT_EQ(decode_exact(&reference, reference_block), SHPX_OK);
  for (const ShpxTestImage& t : {offset, packed, both}) {
    std::vector<uint8_t> block = shpx_image_block(t);
    if (t.compress) {
      EXPECT_EQ(block[0], 0x78 | 0x80);
      // Confirms that the builder really packed the data, so that the compressed path is what gets
      // tested.
      EXPECT_LT(block.size(), reference_block.size());
    }
    ShpxImage image = {};
    ASSERT_EQ(decode_exact(&image, block), SHPX_OK);
    ASSERT_EQ(image.mip_count, 3u);
    EXPECT_EQ(image.format, SHPX_FORMAT_R5G6B5);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(mip_bytes(image.mips[i]), mip_bytes(reference.mips[i])) << i;
    ASSERT_EQ(image.staging_size, reference.staging_size);
    EXPECT_EQ(memcmp(image.staging, reference.staging, image.staging_size), 0);
    shpx_image_free(&image);
  }
  shpx_image_free(&reference);
}

TEST(ShpxDecode, UncompressedFormatsByHand) {
  // The 16-bit texels are little-endian. In 5:6:5 the bytes 10 84 are 0x8410, or red 16, green 32,
  // blue 16, giving 132, 130, 132. In 4:4:4:4 the bytes 34 12 are 0x1234 with alpha on top: alpha
  // 1, red 2, green 3, blue 4, each multiplied by 17 to give 34, 51, 68, 17.
  struct Case {
    const char* name;
    uint8_t type;
    std::vector<uint8_t> texels;  // one row of 4 pixels
    std::vector<uint8_t> want;
  } cases[] = {
      {"B G R A", 0x7D, {0x10, 0x20, 0x30, 0x40, 0xFF, 0, 0, 0x80, 0, 0xFF, 0, 0, 1, 2, 3, 4},
       rgba({0x30, 0x20, 0x10, 0x40, 0, 0, 0xFF, 0x80, 0, 0xFF, 0, 0, 3, 2, 1, 4})},
      {"5:6:5", 0x78, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
       rgba({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 132, 130, 132, 255})},
      {"1:5:5:5", 0x7E, {0x00, 0xFC, 0xFF, 0x7F, 0x10, 0x42, 0x1F, 0x80},
       rgba({255, 0, 0, 255, 255, 255, 255, 0, 132, 132, 132, 0, 0, 0, 255, 255})},
      {"4:4:4:4", 0x6D, {0x34, 0x12, 0x00, 0xF0, 0xFF, 0x0F, 0xA5, 0x5A},
       rgba({34, 51, 68, 17, 0, 0, 0, 255, 255, 255, 255, 0, 170, 170, 85, 85})},
  };
  for (const Case& c : cases) {
    ShpxTestImage t;
    t.type = c.type;
    t.width = 4;
    t.height = 1;
    t.data = c.texels;
    std::vector<uint8_t> block = shpx_image_block(t);
    ShpxImage image = {};
    ASSERT_EQ(decode_exact(&image, block), SHPX_OK) << c.name;
    EXPECT_EQ(mip_bytes(image.mips[0]), c.want) << c.name;
    shpx_image_free(&image);
  }
}

TEST(ShpxDecode, BlockAndVideoFormatsByHand) {
  // Red (index 0) and blue (index 1) in a checker of the four-colour mode.
  uint8_t checker[16];
  // Adding the row number i / 4 flips the start of each row: pixels 0 to 3 get 0 1 0 1 and pixels
  // 4 to 7 get 1 0 1 0. Swapped rows or columns then change the result.
  for (int i = 0; i < 16; ++i) checker[i] = uint8_t((i + i / 4) & 1);
  // The first colour is numerically greater than the second, which is what selects the four-colour
  // mode in BC1.
  std::vector<uint8_t> colour = dxt_colour_block(0xF800, 0x001F, checker);
  std::vector<uint8_t> bc2(8, 0);
  // The low nibble belongs to the earlier pixel. 15 widens to 0xFF and 8 to 0x88, the values
  // expected below.
  for (int i = 0; i < 8; ++i) bc2[i] = 0x8F;  // alpha nibbles 15, 8, 15, 8, ...
  bc2.insert(bc2.end(), colour.begin(), colour.end());
  uint8_t alpha_index[16];
  for (int i = 0; i < 16; ++i) alpha_index[i] = uint8_t(i >= 8);  // alpha0 then alpha1
  std::vector<uint8_t> bc3 = dxt5_block(200, 10, alpha_index, colour);
  // Y0 U Y1 V: black and white at the studio range ends, a red pair.
  std::vector<uint8_t> yuy2 = {16, 128, 235, 128, 81, 90, 81, 240};

  struct Case {
    const char* name;
    uint8_t type;
    uint32_t width, height;
    std::vector<uint8_t> data;
  } cases[] = {{"BC1", 0x60, 4, 4, colour}, {"BC2", 0x61, 4, 4, bc2}, {"BC3", 0x62, 4, 4, bc3},
               {"YUY2", 0x68, 4, 1, yuy2}};
  for (const Case& c : cases) {
    ShpxTestImage t;
    t.type = c.type;
    t.width = int32_t(c.width);
    t.height = int32_t(c.height);
    t.data = c.data;
    std::vector<uint8_t> block = shpx_image_block(t);
    ShpxImage image = {};
    ASSERT_EQ(decode_exact(&image, block), SHPX_OK) << c.name;
    const uint8_t* p = image.mips[0].pixels;
    if (c.type == 0x68) {
      EXPECT_EQ(mip_bytes(image.mips[0]), rgba({0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
    } else {
      for (int i = 0; i < 16; ++i) {
        bool blue = checker[i] == 1;
        EXPECT_EQ(p[4 * i], blue ? 0 : 255) << c.name << " " << i;
        EXPECT_EQ(p[4 * i + 2], blue ? 255 : 0) << c.name << " " << i;
        uint8_t alpha = 255;
        if (c.type == 0x61) alpha = (i & 1) ? 0x88 : 0xFF;
        if (c.type == 0x62) alpha = i >= 8 ? 10 : 200;
        EXPECT_EQ(p[4 * i + 3], alpha) << c.name << " " << i;
      }
    }
    // These formats are not swizzled, so staging must hold the source bytes unchanged, blocks
    // included.
    EXPECT_EQ(std::vector<uint8_t>(image.staging, image.staging + image.staging_size), c.data) << c.name;
    shpx_image_free(&image);
  }

  // A BC1 level smaller than its block is clipped.
  ShpxTestImage tiny;
  tiny.type = 0x60;
  tiny.width = 2;
  tiny.height = 1;
  // The 2x1 level still supplies the full 8-byte block. Its output holds just the first two pixels
  // of the block's top row, red and then blue.
  tiny.data = colour;
  std::vector<uint8_t> block = shpx_image_block(tiny);
  ShpxImage image = {};
  ASSERT_EQ(decode_exact(&image, block), SHPX_OK);
  EXPECT_EQ(mip_bytes(image.mips[0]), rgba({255, 0, 0, 255, 0, 0, 255, 255}));
  shpx_image_free(&image);
}

// The staging copy of a swizzle-capable type is swizzled and its RGBA8 levels linear,
// whichever order the block stores.
TEST(ShpxDecode, StagingIsSwizzledLevelsLinear) {
  // The sizes cover wide, tall and square levels, because the index interleaves bits of both sides
  // until the shorter one runs out. Level counts stop before a side would halve to 0: 32x2 has two
  // levels, the second 16x1.
  struct Case {
    uint8_t type;
    uint32_t bpp;
    uint32_t w, h, mips;
  } cases[] = {{0x7D, 4, 8, 4, 3}, {0x78, 2, 4, 16, 3}, {0x7E, 2, 32, 2, 2}, {0x6D, 2, 16, 16, 5}};
  for (const Case& c : cases) {
    std::vector<uint8_t> linear, swizzled;
    for (uint32_t i = 0, w = c.w, h = c.h; i < c.mips; ++i, w /= 2, h /= 2) {
      // A seed that changes with the level makes the levels differ, so a decoder reading from the
      // wrong level's offset is caught.
      std::vector<uint8_t> level = shpx_test_pattern(uint64_t(w) * h * c.bpp, i + 3);
      // Each level is swizzled by itself, with its index starting again from 0, and then appended.
      // The chain is not reordered as one surface.
      std::vector<uint8_t> s = swizzle_by_index(level, w, h, c.bpp);
      linear.insert(linear.end(), level.begin(), level.end());
      swizzled.insert(swizzled.end(), s.begin(), s.end());
    }
    ShpxTestImage as_linear;
    as_linear.type = c.type;
    as_linear.width = int32_t(c.w);
    as_linear.height = int32_t(c.h);
    as_linear.mips = c.mips;
    as_linear.data = linear;
    ShpxTestImage as_swizzled = as_linear;
    as_swizzled.swizzled = true;
    as_swizzled.data = swizzled;
    std::vector<uint8_t> a = shpx_image_block(as_linear), b = shpx_image_block(as_swizzled);
    ShpxImage from_linear = {}, from_swizzled = {};
    ASSERT_EQ(decode_exact(&from_linear, a), SHPX_OK) << int(c.type);
    ASSERT_EQ(decode_exact(&from_swizzled, b), SHPX_OK) << int(c.type);
    for (uint32_t i = 0; i < c.mips; ++i)
      EXPECT_EQ(mip_bytes(from_linear.mips[i]), mip_bytes(from_swizzled.mips[i])) << int(c.type) << " level " << i;
    EXPECT_EQ(std::vector<uint8_t>(from_linear.staging, from_linear.staging + from_linear.staging_size), swizzled)
        << int(c.type);
    // Data stored swizzled must reach staging unchanged. Swizzling it a second time would give a
    // different order for these sizes.
    EXPECT_EQ(std::vector<uint8_t>(from_swizzled.staging, from_swizzled.staging + from_swizzled.staging_size),
              swizzled)
        << int(c.type);
    // Level 0's first row comes from the linear data's first row.
    ShpxMip expected = {};
    // Decodes one level straight from the linear bytes, without the block header, as an
    // independent check on level 0. Its pixels come from malloc and belong to the caller, hence
    // the plain free below.
    ASSERT_EQ(shpx_mip_decode(shpx_type_format(c.type), c.w, c.h, linear.data(), uint64_t(c.w) * c.h * c.bpp, false,
                              &expected),
              SHPX_OK);
    EXPECT_EQ(mip_bytes(from_swizzled.mips[0]), mip_bytes(expected));
    free(expected.pixels);
    shpx_image_free(&from_linear);
    shpx_image_free(&from_swizzled);
  }
}

TEST(ShpxSwizzle, MatchesTheIndexAndRoundTrips) {
  const uint32_t sides[] = {1, 2, 4, 8, 32};
  for (uint32_t w : sides) {
    for (uint32_t h : sides) {
      for (uint32_t bpp = 1; bpp <= 4; ++bpp) {
        std::vector<uint8_t> linear = shpx_test_pattern(uint64_t(w) * h * bpp, w * 7 + h + bpp);
        // The output starts filled with 0xCD rather than zero, so that a texel left unwritten
        // stands out against the pattern.
        std::vector<uint8_t> out(linear.size(), 0xCD);
        ASSERT_EQ(shpx_swizzle(out.data(), linear.data(), w, h, bpp), 0);
        EXPECT_EQ(out, swizzle_by_index(linear, w, h, bpp)) << w << "x" << h << " bpp " << bpp;
        // Here both orders are the same. With one row the index is x, and with a width of 2 it is
        // y * 2 + x, because the x bit comes lowest. From 4x2 upwards they part, so these cases
        // cannot reveal a copy that does no swizzling.
        if (w < 3 || h == 1) {
          EXPECT_EQ(out, linear) << w << "x" << h;
        }
        TextureLayout layout = {};
        layout.kind = TEXTURE_LAYOUT_SWIZZLED;
        layout.width = w;
        layout.height = h;
        layout.depth = 1;
        layout.texel_bytes = bpp;
        std::vector<uint8_t> back(linear.size());
        // The general texture code undoes the swizzle, so the two implementations have to agree on
        // the order and not merely each with itself.
        ASSERT_EQ(texture_layout_copy(&layout, out.data(), out.size(), back.data(), back.size()), 0);
        EXPECT_EQ(back, linear) << w << "x" << h << " bpp " << bpp;
      }
    }
  }
  // The refusals return 1: null buffers, a side that is zero or not a power of two, and a texel
  // size outside 1 to 4 bytes.
  uint8_t a[16] = {}, b[16] = {};
  EXPECT_EQ(shpx_swizzle(nullptr, b, 2, 2, 1), 1);
  EXPECT_EQ(shpx_swizzle(a, nullptr, 2, 2, 1), 1);
  EXPECT_EQ(shpx_swizzle(a, b, 3, 2, 1), 1);
  EXPECT_EQ(shpx_swizzle(a, b, 2, 0, 1), 1);
  EXPECT_EQ(shpx_swizzle(a, b, 2, 2, 5), 1);
  EXPECT_EQ(shpx_swizzle(a, b, 2, 2, 0), 1);
}

TEST(ShpxMipDecode, Refusals) {
  uint8_t data[64] = {};
  ShpxMip mip = {};
  // A stale value put in beforehand. The first refusal has to clear it, which shows that the
  // output record is reset on failure and not just left alone.
  mip.width = 99;
  // Code 1 is for unusable arguments, code 2 for a level that cannot be decoded. The short sizes
  // are one byte under the need: 4x4 takes 64 bytes at 32 bits and 32 at 16 bits, and 8x4 of BC1
  // takes two blocks, 16 bytes.
  struct Case {
    const char* name;
    uint32_t format, w, h;
    const uint8_t* data;
    uint64_t size;
    bool swizzled;
    int code;
  } cases[] = {
      {"zero width", 0, 0, 4, data, 64, false, 1},
      {"zero height", 0, 4, 0, data, 64, false, 1},
      {"null data", 0, 4, 4, nullptr, 64, false, 1},
      {"empty data", 0, 4, 4, data, 0, false, 1},
      {"format 8", 8, 4, 4, data, 64, false, 2},
      {"short 32-bit level", 0, 4, 4, data, 63, false, 2},
      {"short 16-bit level", 3, 4, 4, data, 31, false, 2},
      {"short BC1", 4, 8, 4, data, 15, false, 2},
      {"odd YUY2 width", 7, 3, 1, data, 64, false, 2},
      {"swizzled side of 6", 1, 6, 2, data, 64, true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shpx_mip_decode(c.format, c.w, c.h, c.data, c.size, c.swizzled, &mip), c.code) << c.name;
    EXPECT_EQ(mip.pixels, nullptr) << c.name;
    EXPECT_EQ(mip.width, 0u) << c.name;
  }
  EXPECT_EQ(shpx_mip_decode(0, 4, 4, data, 64, false, nullptr), 1);
  // The linear 16-bit formats take any side.
  ASSERT_EQ(shpx_mip_decode(1, 6, 2, data, 24, false, &mip), 0);
  EXPECT_EQ(mip.size, 48u);
  EXPECT_EQ(mip.pitch, 24u);
  free(mip.pixels);
}

}  // namespace
