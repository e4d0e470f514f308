// Console texture decoding: layouts, swizzle order on index-holding fixtures, YUY2 on both
// row paths, DXT palettes, blocks and clipped images, and every refusal leaving the
// destination alone.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "tests/support/split_mix.h"
#include "tests/support/texture_builder.h"
#include "vulkan/texdecode/texture_decode.h"

namespace {

// Destination buffers are pre-filled with this value, so a call that should have written nothing
// is caught when untouched finds any other byte.
constexpr uint8_t CANARY = 0xCD;

// The zero initialiser leaves both pitches at 0, which a swizzled layout needs: the check answers
// 4 when either is set.
TextureLayout swizzled(uint32_t w, uint32_t h, uint32_t d, uint32_t texel_bytes) {
  TextureLayout l = {};
  l.kind = TEXTURE_LAYOUT_SWIZZLED;
  l.width = w;
  l.height = h;
  l.depth = d;
  l.texel_bytes = texel_bytes;
  return l;
}

// Both pitches are in bytes. The row pitch counts from one row's start to the next, the slice
// pitch from one slice's start to the next, and both must be multiples of the texel size.
TextureLayout linear(uint32_t w, uint32_t h, uint32_t d, uint32_t texel_bytes, uint64_t row, uint64_t slice) {
  TextureLayout l = swizzled(w, h, d, texel_bytes);
  l.kind = TEXTURE_LAYOUT_LINEAR;
  l.row_pitch = row;
  l.slice_pitch = slice;
  return l;
}

bool untouched(const std::vector<uint8_t> &buffer) {
  for (uint8_t b : buffer) {
    if (b != CANARY) return false;
  }
  return true;
}

// Builds the texel low byte first, for 1 to 4 bytes. The position i counts texels, not bytes: with
// 2-byte texels, i = 3 reads bytes 6 and 7, and bytes 34 12 (hex) give 0x1234.
uint32_t texel_at(const std::vector<uint8_t> &packed, uint64_t i, uint32_t texel_bytes) {
  uint32_t v = 0;
  for (uint32_t b = 0; b < texel_bytes; ++b) v |= uint32_t(packed[i * texel_bytes + b]) << (8 * b);
  return v;
}

// Copies an index fixture and checks every texel against the bit-by-bit index.
void expect_unswizzled(uint32_t w, uint32_t h, uint32_t d, uint32_t texel_bytes) {
  // The checked copy c supplies the log2 sizes for the expected index; the copy call itself gets
  // l, the layout as the caller wrote it.
  TextureLayout l = swizzled(w, h, d, texel_bytes), c;
  ASSERT_EQ(texture_layout_check(&l, &c), 0);
  uint64_t count = uint64_t(w) * h * d;
  std::vector<uint8_t> src = texture_index_texels(count, texel_bytes), dst(count * texel_bytes, CANARY);
  ASSERT_EQ(texture_layout_copy(&l, src.data(), src.size(), dst.data(), dst.size()), 0);
  // Four bytes is a separate case because shifting a 32-bit value by 32 is undefined. Narrower
  // texels keep just the low bits of the index: at 1 byte, index 300 is compared as 44.
  uint32_t mask = texel_bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * texel_bytes)) - 1;
  uint64_t i = 0;
  for (uint32_t z = 0; z < d; ++z) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x, ++i) {
        uint64_t want = texture_swizzled_index(x, y, z, c.width_log2, c.height_log2, c.depth_log2);
        if (texel_at(dst, i, texel_bytes) != (uint32_t(want) & mask)) {
          // FAIL returns from this helper at the first wrong texel, so a broken size gives one
          // message instead of up to a million. The calling test carries on with its next size.
          FAIL() << w << "x" << h << "x" << d << " texel (" << x << ", " << y << ", " << z << ")";
        }
      }
    }
  }
}

TEST(TextureLayout, CheckCodesAndDerivedSizes) {
  TextureLayout out;
  EXPECT_EQ(texture_layout_check(nullptr, &out), 1);
  // Limits worth knowing: log2 sizes may add up to 30 but not 31, even at 1 byte per texel. A 4 x
  // 4 slice at row pitch 16 needs 64 bytes, so a slice pitch of 60 is short, while 66 is long
  // enough but not a multiple of 4.
  struct Case {
    const char *name;
    TextureLayout layout;
    int code;
  } cases[] = {
      {"kind 3", [] { TextureLayout l = swizzled(4, 4, 1, 4); l.kind = 3; return l; }(), 2},
      {"texel bytes 5", swizzled(4, 4, 1, 5), 2},
      {"texel bytes 0", swizzled(4, 4, 1, 0), 2},
      {"width 0", swizzled(0, 4, 1, 4), 3},
      {"width 3", swizzled(3, 4, 1, 4), 3},
      {"depth 6", swizzled(4, 4, 6, 4), 3},
      {"log2 sum 31", swizzled(1u << 16, 1u << 15, 1, 1), 2},
      {"log2 sum 30", swizzled(1u << 15, 1u << 15, 1, 1), 0},
      {"depth 2^26", swizzled(32, 8, 1u << 26, 4), 2},
      {"swizzled with a pitch", [] { TextureLayout l = swizzled(4, 4, 1, 4); l.row_pitch = 16; return l; }(), 4},
      {"swizzled with a slice", [] { TextureLayout l = swizzled(4, 4, 1, 4); l.slice_pitch = 64; return l; }(), 4},
      {"linear short row", linear(4, 4, 1, 4, 12, 64), 4},
      {"linear misaligned row", linear(4, 4, 1, 4, 18, 72), 4},
      {"linear misaligned slice", linear(4, 4, 2, 4, 16, 66), 4},
      {"linear short slice", linear(4, 4, 2, 4, 16, 60), 4},
      {"linear pitch above 32 bits", linear(4, 4, 1, 4, 0x100000000ull, 0x400000000ull), 2},
      {"linear padded", linear(4, 4, 2, 4, 20, 100), 0},
  };
  for (const Case &c : cases) {
    // The junk fill makes the zero test below meaningful: packed_bytes can be 0 after a refusal
    // only if the check wrote it.
    memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(texture_layout_check(&c.layout, &out), c.code) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(out.packed_bytes, 0u) << c.name;
    }
  }
  TextureLayout l = swizzled(32, 8, 2, 4);
  ASSERT_EQ(texture_layout_check(&l, &out), 0);
  // 32, 8 and 2 have log2 sizes 5, 3 and 1, which add up to the 9 index bits of 512 texels.
  EXPECT_EQ(out.width_log2 + out.height_log2 + out.depth_log2, 9u);
  EXPECT_EQ(out.packed_bytes, 32u * 8 * 2 * 4);
  EXPECT_EQ(out.source_bytes, out.packed_bytes);
  l = linear(4, 4, 2, 4, 20, 100);
  ASSERT_EQ(texture_layout_check(&l, &out), 0);
  // A linear source ends with its last texel, not with its padding: one slice step of 100, three
  // row steps of 20 and a last row of 16 make 176 bytes, not 2 x 100.
  EXPECT_EQ(out.source_bytes, 16u + 3 * 20 + 100);
}

TEST(TextureLayout, SwizzleOrder) {
  // 4 x 2: index bits x0 y0 x1, so (2, 1) is index 0b110.
  TextureLayout l = swizzled(4, 2, 1, 1);
  std::vector<uint8_t> src = texture_index_texels(8, 1), dst(8, CANARY);
  ASSERT_EQ(texture_layout_copy(&l, src.data(), src.size(), dst.data(), dst.size()), 0);
  EXPECT_EQ(dst[1 * 4 + 2], 6);
  // The whole table matters, since texel 6 holds 6 in plain linear order too. Row 0 jumps from 1
  // to 4 because x1 is index bit 2, and row 1 starts at 2 because y0 is bit 1.
  const uint8_t want[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  EXPECT_EQ(memcmp(dst.data(), want, 8), 0);
  // A single texel has no index bits at all, so every log2 size is 0 and the index must be 0.
  expect_unswizzled(1, 1, 1, 4);
}

TEST(TextureLayout, EverySwizzleSizeAndVolumes) {
  for (uint32_t wl = 0; wl <= 10; ++wl) {
    // Up to 2^16 texels, 2 bytes already hold every index without wrapping, and odd width logs use
    // 3 bytes to cover that size as well. Larger images, up to 2^20 texels, take 4 bytes so that
    // each texel stays distinct.
    for (uint32_t hl = 0; hl <= 10; ++hl) expect_unswizzled(1u << wl, 1u << hl, 1, wl + hl > 16 ? 4 : 2 + (wl & 1));
  }
  // The unequal sizes make one axis run out of index bits before the others, and axes of size 1
  // add none. At 1 byte per texel the larger volumes are compared on the low 8 bits of the index.
  const uint32_t volumes[][3] = {{2, 2, 2}, {8, 4, 16}, {1, 1, 32}, {1, 32, 4}, {64, 1, 8}, {32, 32, 32}};
  for (const auto &v : volumes) {
    for (uint32_t tb = 1; tb <= 4; ++tb) expect_unswizzled(v[0], v[1], v[2], tb);
  }
}

TEST(TextureLayout, LinearCopyDropsThePadding) {
  TextureLayout l = linear(2, 2, 2, 2, 6, 16);
  // Rows of 4 bytes sit 6 apart and slices 16 apart, so the last row starts at 16 + 6 = 22 and the
  // source ends at 26. Since each source byte holds its own offset, the expected list reads as
  // source offsets: 4, 5 and 10 to 15 are padding.
  std::vector<uint8_t> src(4 + 6 + 16), dst(16, CANARY);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  ASSERT_EQ(texture_layout_copy(&l, src.data(), src.size(), dst.data(), dst.size()), 0);
  const uint8_t want[16] = {0, 1, 2, 3, 6, 7, 8, 9, 16, 17, 18, 19, 22, 23, 24, 25};
  EXPECT_EQ(memcmp(dst.data(), want, 16), 0);
}

TEST(TextureLayout, CopyRefusalsLeaveTheDestination) {
  TextureLayout l = swizzled(4, 4, 1, 4), bad = swizzled(3, 4, 1, 4);
  std::vector<uint8_t> src(64), dst(64, CANARY), shared(128, 0);
  // Only 16 bytes remain from here to the end of the address space, so a 64-byte range wraps
  // around. The address is not readable, which means the refusal has to come from arithmetic,
  // before any access.
  const void *top = reinterpret_cast<const void *>(UINTPTR_MAX - 15);
  // A 4 x 4 image of 4-byte texels needs exactly 64 bytes on each side, so 63 is one short. The
  // overlap case reads bytes 0 to 63 of one buffer and writes 32 to 95 of it.
  struct Case {
    const char *name;
    const TextureLayout *layout;
    const void *src;
    uint64_t src_bytes;
    void *dst;
    uint64_t dst_bytes;
    int code;
  } cases[] = {
      {"null layout", nullptr, src.data(), 64, dst.data(), 64, 1},
      {"null source", &l, nullptr, 64, dst.data(), 64, 1},
      {"null destination", &l, src.data(), 64, nullptr, 64, 1},
      {"bad layout", &bad, src.data(), 64, dst.data(), 64, 3},
      {"short source", &l, src.data(), 63, dst.data(), 64, 6},
      {"short destination", &l, src.data(), 64, dst.data(), 63, 6},
      {"wrapping source", &l, top, 64, dst.data(), 64, 5},
      {"overlap", &l, shared.data(), 64, shared.data() + 32, 64, 7},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(texture_layout_copy(c.layout, c.src, c.src_bytes, c.dst, c.dst_bytes), c.code) << c.name;
    EXPECT_TRUE(untouched(dst)) << c.name;
  }
  EXPECT_TRUE(std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; }));
}

// The expected pixel in 8-bit fixed point: adding 128 before the shift by 8 rounds to nearest.
// Luma 16 with neutral chroma 128 gives 0, and 235 gives (298 x 219 + 128) >> 8 = 255. Lumas
// outside 16 to 235 overshoot and rely on the clamp: luma 0 gives -19, stored as 0.
void yuv_reference(int y, int u, int v, uint8_t out[4]) {
  auto clamp = [](int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
  int c = y - 16, d = u - 128, e = v - 128;
  out[0] = clamp((298 * c + 409 * e + 128) >> 8);
  out[1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp((298 * c + 516 * d + 128) >> 8);
  out[3] = 255;
}

TEST(TextureYuy2, BlackWhiteAndPitchedRows) {
  // Two rows of 4 pixels at pitch 10: black, then white; the pitch padding is skipped.
  const uint8_t src[18] = {16, 128, 16, 128, 16, 128, 16, 128, 0xEE, 0xEE,
                           235, 128, 235, 128, 235, 128, 235, 128};
  std::vector<uint8_t> dst(32, CANARY);
  ASSERT_EQ(texture_yuy2_to_rgba(4, 2, 10, src, sizeof src, dst.data(), dst.size()), 0);
  for (int p = 0; p < 4; ++p) {
    // The literals contain zero bytes, so the comparison needs memcmp with an explicit length; a
    // string compare would stop at the first one.
    EXPECT_EQ(memcmp(dst.data() + 4 * p, "\0\0\0\xff", 4), 0) << p;
    EXPECT_EQ(memcmp(dst.data() + 16 + 4 * p, "\xff\xff\xff\xff", 4), 0) << p;
  }
}

TEST(TextureYuy2, BothRowPathsFollowTheFormula) {
  // Every chroma pair, with lumas across and beyond the video range; an odd pair count
  // leaves a tail for the pair path.
  const uint8_t lumas[] = {0, 15, 16, 17, 100, 128, 234, 235, 236, 255};
  const uint64_t pairs = 65536 + 1;
  // A pair takes 4 source bytes and produces two RGBA pixels, 8 bytes.
  std::vector<uint8_t> src(4 * pairs), quads(8 * pairs, CANARY), by_pairs(8 * pairs, CANARY);
  for (uint64_t k = 0; k < pairs; ++k) {
    src[4 * k] = lumas[k % 10];
    src[4 * k + 1] = uint8_t(k);
    // This luma moves on once every ten pairs while the first moves on every pair, so all 100
    // combinations of the two occur.
    src[4 * k + 2] = lumas[(k / 10) % 10];
    // U takes the low byte of k and V the next one, so 65536 pairs visit each chroma combination
    // once. The extra pair wraps back to U = V = 0.
    src[4 * k + 3] = uint8_t(k >> 8);
  }
  texture_yuy2_row_quads(src.data(), quads.data(), pairs);
  texture_yuy2_row_pairs(src.data(), by_pairs.data(), pairs);
  for (uint64_t k = 0; k < pairs; ++k) {
    uint8_t want[8];
    yuv_reference(src[4 * k], src[4 * k + 1], src[4 * k + 3], want);
    // Both pixels of a pair share bytes 1 and 3 as chroma; just the luma differs, byte 0 for the
    // first and byte 2 for the second.
    yuv_reference(src[4 * k + 2], src[4 * k + 1], src[4 * k + 3], want + 4);
    ASSERT_EQ(memcmp(quads.data() + 8 * k, want, 8), 0) << "quads pair " << k;
    ASSERT_EQ(memcmp(by_pairs.data() + 8 * k, want, 8), 0) << "pairs pair " << k;
  }
  // Random images through the public call, widths with and without a tail.
  SplitMix64 rng{77};
  for (uint64_t width : {2u, 4u, 6u, 14u, 64u}) {
    std::vector<uint8_t> image(2 * width * 3);
    for (uint8_t &b : image) b = uint8_t(rng.next());
    std::vector<uint8_t> out(4 * width * 3);
    ASSERT_EQ(texture_yuy2_to_rgba(width, 3, 2 * width, image.data(), image.size(), out.data(), out.size()), 0);
    for (uint64_t p = 0; p < width * 3; ++p) {
      // Widths are even and the pitch is exactly 2 x width, so pixels can be numbered straight
      // through the image. Pixel 5 belongs to group 2, at byte 8, and takes its luma from g[2].
      const uint8_t *g = image.data() + 4 * (p / 2);
      uint8_t want[4];
      yuv_reference(g[2 * (p & 1)], g[1], g[3], want);
      ASSERT_EQ(memcmp(out.data() + 4 * p, want, 4), 0) << width << " pixel " << p;
    }
  }
}

TEST(TextureYuy2, Refusals) {
  std::vector<uint8_t> src(64), dst(128, CANARY), shared(256, 0);
  const void *top = reinterpret_cast<const void *>(UINTPTR_MAX - 15);
  // At width 4, height 2 and pitch 8 the call needs 16 source and 32 destination bytes, so 15 and
  // 31 are one short. The large values are chosen to overflow 64 bits: a width of 2^63 doubles to
  // 2^64, and so does a pitch of 2^63 taken over the two row steps of three rows.
  struct Case {
    const char *name;
    uint64_t width, height, pitch;
    const void *src;
    uint64_t src_bytes;
    void *dst;
    uint64_t dst_bytes;
    int code;
  } cases[] = {
      {"odd width", 3, 2, 8, src.data(), 64, dst.data(), 128, 1},
      {"zero width", 0, 2, 8, src.data(), 64, dst.data(), 128, 1},
      {"zero height", 4, 0, 8, src.data(), 64, dst.data(), 128, 1},
      {"null source", 4, 2, 8, nullptr, 64, dst.data(), 128, 1},
      {"short pitch", 4, 2, 6, src.data(), 64, dst.data(), 128, 4},
      {"odd pitch", 4, 2, 9, src.data(), 64, dst.data(), 128, 4},
      {"huge width", 1ull << 63, 1, 1ull << 63, src.data(), 64, dst.data(), 128, 5},
      {"pitch overflow", 4, 3, 1ull << 63, src.data(), 64, dst.data(), 128, 5},
      {"short source", 4, 2, 8, src.data(), 15, dst.data(), 128, 6},
      {"short destination", 4, 2, 8, src.data(), 64, dst.data(), 31, 6},
      {"wrapping source", 4, 2, 8, top, 64, dst.data(), 128, 5},
      {"overlap", 4, 2, 8, shared.data() + 16, 16, shared.data(), 32, 7},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(texture_yuy2_to_rgba(c.width, c.height, c.pitch, c.src, c.src_bytes, c.dst, c.dst_bytes), c.code) << c.name;
    EXPECT_TRUE(untouched(dst)) << c.name;
  }
  // Zero source bytes would decode to pixels with alpha 255, so a write into the shared buffer
  // would show up here.
  EXPECT_TRUE(std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Dxt, PaletteExpansionAndForms) {
  for (uint32_t v = 0; v < 64; ++v) {
    uint8_t pal[16];
    uint16_t five = uint16_t(v & 31);
    // The same 5-bit value goes into red and blue, so each of the 32 is met twice while green runs
    // through its 64.
    dxt_colour_palette(uint16_t((five << 11) | (v << 5) | five), 0, false, pal);
    // Expansion is the truncated quotient, not bit replication: 16 gives 16 x 255 / 31 = 131,
    // where replicating the bits would give 132.
    EXPECT_EQ(pal[0], five * 255 / 31) << v;
    EXPECT_EQ(pal[1], v * 255 / 63) << v;
    EXPECT_EQ(pal[2], five * 255 / 31) << v;
  }
  uint8_t pal[16];
  dxt_colour_palette(0xF800, 0x001F, false, pal);  // red, blue
  // Entries 2 and 3 are the one-third steps: red falls 255, 170, 85, 0 as blue rises.
  const uint8_t four[16] = {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255};
  EXPECT_EQ(memcmp(pal, four, 16), 0);
  // The flag picks the form, not the colour order: colour 0 is the larger here and the
  // three-colour palette still results. Its entry 2 is the truncated average, 255 / 2 = 127, and
  // entry 3 is zero in all four bytes.
  dxt_colour_palette(0xF800, 0x001F, true, pal);
  const uint8_t three[16] = {255, 0, 0, 255, 0, 0, 255, 255, 127, 0, 127, 255, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(pal, three, 16), 0);
}

TEST(Dxt, BlocksOfEachKind) {
  // Every row of the block uses indices 0 to 3, so the first 16 output bytes show the whole
  // palette.
  const uint8_t ramp[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
  uint8_t out[64];
  // Equal colours pick the three-colour form: index 3 is transparent black.
  std::vector<uint8_t> same = dxt_colour_block(0x07E0, 0x07E0, ramp);
  ASSERT_EQ(dxt_block_decode(DXT_KIND_1, same.data(), same.size(), out, sizeof out, 16), 0);
  EXPECT_EQ(memcmp(out, "\0\xff\0\xff", 4), 0);
  EXPECT_EQ(memcmp(out + 12, "\0\0\0\0", 4), 0);
  // DXT3: explicit 4-bit alphas, low nibble first.
  std::vector<uint8_t> dxt3 = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F};
  std::vector<uint8_t> colour = dxt_colour_block(0xFFFF, 0x0000, ramp);
  std::vector<uint8_t> rising = dxt_colour_block(0x0000, 0xFFFF, ramp);
  dxt3.insert(dxt3.end(), rising.begin(), rising.end());
  ASSERT_EQ(dxt_block_decode(DXT_KIND_3, dxt3.data(), dxt3.size(), out, sizeof out, 16), 0);
  // A nibble n widens to n x 17, so 15 becomes 255. The nibbles count 1 to 15 and end with 0,
  // which gives each texel a different alpha and exposes any swap.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], ((i + 1) & 15) * 17) << i;
  // colour 0 below colour 1 still takes the four-colour form here: index 3 is 2/3 white.
  EXPECT_EQ(memcmp(out + 12, "\xaa\xaa\xaa", 3), 0);
  // DXT5 both forms, every alpha index.
  const uint8_t alpha_ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
  // Equal endpoints count as the six-value form. With both at 0, only index 7, fixed at 255, is
  // not zero.
  std::vector<uint8_t> six = dxt5_block(0, 0, alpha_ramp, colour);
  ASSERT_EQ(dxt_block_decode(DXT_KIND_5, six.data(), six.size(), out, sizeof out, 16), 0);
  const uint8_t six_form[8] = {0, 0, 0, 0, 0, 0, 0, 255};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], six_form[alpha_ramp[i]]) << i;
  std::vector<uint8_t> eight = dxt5_block(200, 4, alpha_ramp, colour);
  ASSERT_EQ(dxt_block_decode(DXT_KIND_5, eight.data(), eight.size(), out, sizeof out, 16), 0);
  // With the first alpha above the second, six steps of sevenths are interpolated and truncated:
  // index 2 is (4 + 6 x 200) / 7 = 172.
  const uint8_t eight_form[8] = {200, 4, (4 + 6 * 200) / 7, (8 + 5 * 200) / 7, (12 + 4 * 200) / 7,
                                 (600 + 16) / 7, (400 + 20) / 7, (200 + 24) / 7};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], eight_form[alpha_ramp[i]]) << i;
  std::vector<uint8_t> five = dxt5_block(10, 200, alpha_ramp, colour);
  ASSERT_EQ(dxt_block_decode(DXT_KIND_5, five.data(), five.size(), out, sizeof out, 16), 0);
  // With the first alpha below the second there are four steps of fifths, index 2 being (200 + 4 x
  // 10) / 5 = 48, while 6 and 7 are fixed at 0 and 255.
  const uint8_t five_form[8] = {10, 200, (200 + 40) / 5, (400 + 30) / 5, (600 + 20) / 5, (10 + 800) / 5, 0, 255};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[4 * i + 3], five_form[alpha_ramp[i]]) << i;
  // Rows land at the pitch.
  std::vector<uint8_t> wide(3 * 32 + 16, CANARY);
  ASSERT_EQ(dxt_block_decode(DXT_KIND_1, colour.data(), 8, wide.data(), wide.size(), 32), 0);
  EXPECT_EQ(wide[16], CANARY);
  EXPECT_EQ(wide[32 + 3], 255);
}

TEST(Dxt, ImageClipsAtTheEdges) {
  // 6 x 6 uses 2 x 2 blocks; block (bx, by) has colour index bx + 2 by everywhere.
  std::vector<uint8_t> src;
  for (int k = 0; k < 4; ++k) {
    uint8_t idx[16];
    memset(idx, k, sizeof idx);
    std::vector<uint8_t> b = dxt_colour_block(0xF800, 0x001F, idx);
    src.insert(src.end(), b.begin(), b.end());
  }
  // The call is told of 6 x 24 bytes only; the 64 behind them are a guard for rows written below
  // the image. An unclipped right-hand block would instead spill into the next row, which the
  // pixel comparison catches.
  std::vector<uint8_t> dst(6 * 24 + 64, CANARY);
  ASSERT_EQ(dxt_image_decode(DXT_KIND_1, 6, 6, src.data(), src.size(), dst.data(), 6 * 24, 24), 0);
  uint8_t pal[16];
  dxt_colour_palette(0xF800, 0x001F, false, pal);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      int k = (x / 4) + 2 * (y / 4);
      EXPECT_EQ(memcmp(dst.data() + y * 24 + 4 * x, pal + 4 * k, 4), 0) << x << "," << y;
    }
  }
  for (size_t i = 6 * 24; i < dst.size(); ++i) ASSERT_EQ(dst[i], CANARY) << i;
}

TEST(Dxt, Refusals) {
  std::vector<uint8_t> src(64, 0), dst(256, CANARY), shared(512, 0);
  const void *top = reinterpret_cast<const void *>(UINTPTR_MAX - 15);
  // Width 2^62 comes with pitch 0 because 4 x 2^62 wraps to 0 in 64 bits: a plain pitch comparison
  // would accept it. The codes are not those of the layout and YUY2 calls: here 4 is overflow or
  // wrapping, 5 a short buffer and 6 an overlap.
  struct Image {
    const char *name;
    uint32_t kind;
    uint64_t width, height;
    const void *src;
    uint64_t src_bytes;
    void *dst;
    uint64_t dst_bytes, pitch;
    int code;
  } images[] = {
      {"zero width", 1, 0, 4, src.data(), 64, dst.data(), 256, 0, 1},
      {"null source", 1, 4, 4, nullptr, 64, dst.data(), 256, 16, 1},
      {"kind 2", 2, 4, 4, src.data(), 64, dst.data(), 256, 16, 2},
      {"pitch not 4 x width", 1, 4, 4, src.data(), 64, dst.data(), 256, 20, 3},
      {"width 2^62", 1, 1ull << 62, 1, src.data(), 64, dst.data(), 256, 0, 4},
      {"height x pitch overflow", 1, 1ull << 40, 1ull << 40, src.data(), 64, dst.data(), 256, 1ull << 42, 4},
      {"short source", 5, 8, 4, src.data(), 31, dst.data(), 256, 32, 5},
      {"short destination", 1, 8, 4, src.data(), 64, dst.data(), 127, 32, 5},
      {"wrapping source", 1, 4, 4, top, 64, dst.data(), 256, 16, 4},
      {"overlap", 1, 4, 4, shared.data() + 32, 8, shared.data(), 64, 16, 6},
  };
  for (const Image &c : images) {
    EXPECT_EQ(dxt_image_decode(c.kind, c.width, c.height, c.src, c.src_bytes, c.dst, c.dst_bytes, c.pitch), c.code) << c.name;
    EXPECT_TRUE(untouched(dst)) << c.name;
  }
  // The large pitch is a multiple of 4 that overflows only at the last step: three times it is
  // 2^64 - 16, and the 16 bytes of the final row reach 2^64. Kind 1 blocks take 8 bytes, kinds 3
  // and 5 take 16.
  struct Block {
    const char *name;
    uint32_t kind;
    const void *block;
    uint64_t block_bytes;
    void *dst;
    uint64_t dst_bytes, pitch;
    int code;
  } blocks[] = {
      {"null block", 1, nullptr, 8, dst.data(), 256, 16, 1},
      {"kind 4", 4, src.data(), 16, dst.data(), 256, 16, 2},
      {"pitch 12", 1, src.data(), 8, dst.data(), 256, 12, 3},
      {"pitch 18", 1, src.data(), 8, dst.data(), 256, 18, 3},
      {"pitch too large", 1, src.data(), 8, dst.data(), 256, 0x5555555555555550ull, 4},
      {"short kind-1 block", 1, src.data(), 7, dst.data(), 256, 16, 5},
      {"short kind-5 block", 5, src.data(), 15, dst.data(), 256, 16, 5},
      {"short destination", 1, src.data(), 8, dst.data(), 3 * 32 + 15, 32, 5},
      {"wrapping destination", 1, src.data(), 8, const_cast<void *>(top), 64, 16, 4},
      {"overlap", 3, shared.data() + 40, 16, shared.data(), 64, 16, 6},
  };
  for (const Block &c : blocks) {
    EXPECT_EQ(dxt_block_decode(c.kind, c.block, c.block_bytes, c.dst, c.dst_bytes, c.pitch), c.code) << c.name;
    EXPECT_TRUE(untouched(dst)) << c.name;
  }
  EXPECT_TRUE(std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
