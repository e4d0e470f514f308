// The colour table, the per-pixel mapping, the aspect fit and the two CPU image scalers.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "enginehost/present/letterbox.h"
#include "enginehost/present/colour_table.h"
#include "enginehost/present/image_scale.h"
#include "host/common/status.h"

namespace {

// One brightness and the outputs expected for the seven inputs of kProbes, matched by position.
struct CurveCase {
  uint32_t brightness;
  uint8_t expected[7];
};

const uint8_t kProbes[7] = {0, 1, 64, 128, 192, 254, 255};

// The expected values fit 255 * (c / 255) ^ (100 / brightness), rounded to nearest. At 50 the
// exponent is 2, so 128 gives 128 * 128 / 255 = 64.25, stored as 64. At 150 it is 2/3 and 128
// gives 161. Both ends stay fixed at 0 and 255, and 100 changes nothing.
TEST(ColourTable, BrightnessCurveOnEveryPart) {
  const CurveCase cases[] = {
      {50, {0, 0, 16, 64, 145, 253, 255}},
      {150, {0, 6, 101, 161, 211, 254, 255}},
      {100, {0, 1, 64, 128, 192, 254, 255}},
  };
  for (const CurveCase& c : cases) {
    uint8_t table[COLOUR_TABLE_ENTRIES];
    // A null base stands for the plain ramp 0 to 255 in each part.
    ASSERT_EQ(colour_table_build(nullptr, c.brightness, table), ZARN_OK);
    for (uint32_t part = 0; part < 3; ++part) {
      for (int i = 0; i < 7; ++i) {
        // The table is three runs of 256 entries, so input c of a part sits at part * 256 + c.
        EXPECT_EQ(table[part * 256 + kProbes[i]], c.expected[i])
            << "brightness " << c.brightness << " part " << part << " c " << (int)kProbes[i];
      }
    }
  }
}

TEST(ColourTable, BaseEntriesGoThroughTheCurveAndNeutralCopiesThem) {
  uint8_t base[COLOUR_TABLE_ENTRIES];
  // Each part runs backwards from 255 to 0, so a build that ignored the base would show at once.
  for (uint32_t i = 0; i < COLOUR_TABLE_ENTRIES; ++i) base[i] = (uint8_t)(255 - (i & 0xFF));
  uint8_t out[COLOUR_TABLE_ENTRIES];
  ASSERT_EQ(colour_table_build(base, 100, out), ZARN_OK);
  EXPECT_EQ(memcmp(out, base, sizeof out), 0);
  EXPECT_FALSE(colour_table_is_identity(out));
  ASSERT_EQ(colour_table_build(base, 50, out), ZARN_OK);
  // Entry 127 holds 128, which the curve at 50 turns into 64; entry 575 holds 192 and becomes 145.
  EXPECT_EQ(out[255 - 128], 64);        // red entry whose base value is 128
  EXPECT_EQ(out[512 + 255 - 192], 145);  // blue entry whose base value is 192
  // Built in place from itself.
  ASSERT_EQ(colour_table_build(base, 150, base), ZARN_OK);
  // Entry 254 held 1, and 1 at brightness 150 gives 6. Building in place works only while each
  // output depends on no entry but its own.
  EXPECT_EQ(base[255 - 1], 6);
}

TEST(ColourTable, RefusalsLeaveTheTable) {
  uint8_t out[COLOUR_TABLE_ENTRIES];
  memset(out, 0xAB, sizeof out);
  // 49 and 151 lie just outside the accepted range of 50 to 150.
  EXPECT_EQ(colour_table_build(nullptr, 49, out), ZARN_EINVAL);
  EXPECT_EQ(colour_table_build(nullptr, 151, out), ZARN_EINVAL);
  EXPECT_EQ(colour_table_build(nullptr, 0, out), ZARN_EINVAL);
  EXPECT_EQ(colour_table_build(nullptr, 100, nullptr), ZARN_EINVAL);
  for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
  ASSERT_EQ(colour_table_build(nullptr, 100, out), ZARN_OK);
  EXPECT_TRUE(colour_table_is_identity(out));
  // The very last entry was 255. Changing it alone must be noticed, so the identity test has to
  // look at all 768.
  out[767] = 0;
  EXPECT_FALSE(colour_table_is_identity(out));
}

TEST(ColourTable, MappingUsesEachChannelsPartAndKeepsAlpha) {
  uint8_t table[COLOUR_TABLE_ENTRIES];
  // Each part flips a different bit, so a channel looked up in the wrong part gives a wrong byte:
  // red 10 becomes 11, green 20 becomes 4 and blue 30 becomes 158.
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = (uint8_t)(i ^ 0x01);
    table[256 + i] = (uint8_t)(i ^ 0x10);
    table[512 + i] = (uint8_t)(i ^ 0x80);
  }
  const uint8_t src[8] = {10, 20, 30, 40, 0, 255, 7, 9};
  uint8_t dst[8] = {};
  ASSERT_EQ(colour_table_map_pixels(table, src, dst, 2), ZARN_OK);
  const uint8_t expected[8] = {11, 20 ^ 0x10, 30 ^ 0x80, 40, 1, 255 ^ 0x10, 7 ^ 0x80, 9};
  EXPECT_EQ(memcmp(dst, expected, 8), 0);
  // An odd count maps the last pixel alone and stops there.
  uint8_t odd[8] = {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  // The 0xEE bytes stand guard: code that handles pixels in pairs would overwrite them here.
  ASSERT_EQ(colour_table_map_pixels(table, src, odd, 1), ZARN_OK);
  EXPECT_EQ(memcmp(odd, expected, 4), 0);
  EXPECT_EQ(odd[4], 0xEE);
  // In place is allowed; a partial overlap is not and writes nothing.
  uint8_t same[8];
  memcpy(same, src, 8);
  ASSERT_EQ(colour_table_map_pixels(table, same, same, 2), ZARN_OK);
  EXPECT_EQ(memcmp(same, expected, 8), 0);
  uint8_t buf[12];
  memcpy(buf, src, 8);
  memset(buf + 8, 0, 4);
  // Source bytes 0 to 7 and destination bytes 4 to 11 share the second pixel, so writing the first
  // result would destroy input not yet read.
  EXPECT_EQ(colour_table_map_pixels(table, buf, buf + 4, 2), ZARN_EINVAL);
  EXPECT_EQ(memcmp(buf, src, 8), 0);
  EXPECT_EQ(colour_table_map_pixels(nullptr, src, dst, 1), ZARN_EINVAL);
}

// The output size, the size of the frame to fit into it, and the rectangle expected.
struct FitCase {
  uint32_t ow, oh, fw, fh;
  ImageRect expected;
};

TEST(AspectFit, WiderOutputKeepsTheHeightOtherwiseTheWidth) {
  // For 1920 x 1080 the height is kept: the width is 1080 * 640 / 480 = 1440 and the bar on each
  // side (1920 - 1440) / 2 = 240. For 1280 x 1024 the width is kept: the height is 1280 * 480 /
  // 640 = 960 and the bars are 32.
  const FitCase cases[] = {
      {1920, 1080, 640, 480, {240, 0, 1440, 1080}},
      {1280, 1024, 640, 480, {0, 32, 1280, 960}},
      {1280, 960, 640, 480, {0, 0, 1280, 960}},
      {641, 480, 640, 480, {0, 0, 640, 480}},  // one pixel wider takes the height branch
      {7, 3, 2, 1, {0, 0, 6, 3}},  // 6 wide, the odd pixel of bar truncated to x 0
      {1024, 1280, 640, 480, {0, 256, 1024, 768}},
  };
  for (const FitCase& c : cases) {
    // Starting from 9 shows that all four fields are written, zeros included.
    ImageRect r{9, 9, 9, 9};
    ASSERT_EQ(present_aspect_fit(c.ow, c.oh, c.fw, c.fh, &r), ZARN_OK);
    EXPECT_EQ(r.x, c.expected.x) << c.ow << "x" << c.oh;
    EXPECT_EQ(r.y, c.expected.y) << c.ow << "x" << c.oh;
    EXPECT_EQ(r.width, c.expected.width) << c.ow << "x" << c.oh;
    EXPECT_EQ(r.height, c.expected.height) << c.ow << "x" << c.oh;
  }
}

TEST(AspectFit, EmptyResultsAndZeroSidesAreRefused) {
  ImageRect r{9, 9, 9, 9};
  EXPECT_EQ(present_aspect_fit(1, 100, 8192, 1, &r), ZARN_EINVAL);  // height rounds to 0
  // This refusal clears the rectangle instead of leaving the old 9s in it.
  EXPECT_EQ(r.width, 0u);
  EXPECT_EQ(r.height, 0u);
  EXPECT_EQ(present_aspect_fit(0, 100, 4, 3, &r), ZARN_EINVAL);
  EXPECT_EQ(present_aspect_fit(100, 100, 4, 0, &r), ZARN_EINVAL);
  EXPECT_EQ(present_aspect_fit(100, 100, 4, 3, nullptr), ZARN_EINVAL);
}

// Packs the four bytes with the first one lowest, so alpha is the top byte on any host. Rows
// follow each other without padding.
uint32_t pixel(const std::vector<uint8_t>& img, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = img.data() + ((size_t)y * width + x) * 4;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A repeatable pattern whose bytes, alpha included, vary from pixel to pixel, so a shifted or
// swapped copy is noticed.
std::vector<uint8_t> image(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> img((size_t)width * height * 4);
  for (size_t i = 0; i < img.size(); ++i) img[i] = (uint8_t)(i * 37 + seed * 11 + (i >> 5));
  return img;
}

using ScaleFn = int (*)(const void*, size_t, uint32_t, uint32_t, uint32_t, void*, size_t, uint32_t,
                        uint32_t, ImageRect);

TEST(ImageScale, SameSizeRectangleCopiesColourAndBarsAreOpaqueBlack) {
  for (ScaleFn fn : {image_scale_point, image_scale_filtered}) {
    std::vector<uint8_t> src = image(3, 2, 1);
    // Prefilled with 0x55 so that a bar pixel left unwritten differs from opaque black.
    std::vector<uint8_t> dst(5 * 4 * 4, 0x55);
    ASSERT_EQ(fn(src.data(), src.size(), 3, 2, 1, dst.data(), dst.size(), 5, 4, {1, 1, 3, 2}),
              ZARN_OK);
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 5; ++x) {
        bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
        // Source alpha is not carried over: it is masked off and replaced by 255.
        uint32_t want = inside ? (pixel(src, 3, x - 1, y - 1) & 0x00FFFFFFu) | 0xFF000000u
                               : IMAGE_SCALE_BLACK;
        EXPECT_EQ(pixel(dst, 5, x, y), want) << x << "," << y;
      }
    }
  }
}

// At scale 2 the 2 x 2 source is first reduced to 1 x 1, the size of the rectangle, so both
// scalers must give the same plain average.
TEST(ImageScale, ScaleTwoAveragesEachBlockWithTiesToEven) {
  // One 2 x 2 block per channel sum: 4 -> 1, 5 -> 1 (1.25), 6 -> 2 (1.5 to even),
  // 10 -> 2 (2.5 to even), 11 -> 3 (2.75).
  const uint8_t sums[4][4] = {{1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}, {3, 3, 3, 1}};
  const uint8_t expected[4] = {1, 1, 2, 2};
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> src(2 * 2 * 4, 0);
    for (int i = 0; i < 4; ++i) {
      src[i * 4 + 0] = sums[k][i];
      // In the last case this raises the fourth pixel from 1 to 2, so green sums to 11 while red
      // sums to 10. The two channels then round apart, to 3 and 2.
      src[i * 4 + 1] = (uint8_t)(sums[k][i] + (k == 3 && i == 3 ? 1 : 0));  // 11 -> 3
      src[i * 4 + 2] = 200;
      src[i * 4 + 3] = 7;
    }
    for (ScaleFn fn : {image_scale_point, image_scale_filtered}) {
      std::vector<uint8_t> dst(4, 0);
      ASSERT_EQ(fn(src.data(), src.size(), 2, 2, 2, dst.data(), dst.size(), 1, 1, {0, 0, 1, 1}),
                ZARN_OK);
      EXPECT_EQ(dst[0], expected[k]) << "case " << k;
      EXPECT_EQ(dst[1], k == 3 ? 3 : expected[k]) << "case " << k;
      EXPECT_EQ(dst[2], 200);
      EXPECT_EQ(dst[3], 0xFF);
    }
  }
}

TEST(ImageScale, UpscaleSamplesNearestOrBlendsNeighbours) {
  // A 2 x 1 source, red 0 and 255, widened to 4 pixels.
  std::vector<uint8_t> src = {0, 0, 0, 0, 255, 0, 0, 0};
  std::vector<uint8_t> dst(4 * 4);
  // Output centres fall at 0.25, 0.75, 1.25 and 1.75 source pixels, so the first two take pixel 0
  // and the last two pixel 1.
  ASSERT_EQ(image_scale_point(src.data(), src.size(), 2, 1, 1, dst.data(), dst.size(), 4, 1,
                              {0, 0, 4, 1}),
            ZARN_OK);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[4], 0);
  EXPECT_EQ(dst[8], 255);
  EXPECT_EQ(dst[12], 255);
  ASSERT_EQ(image_scale_filtered(src.data(), src.size(), 2, 1, 1, dst.data(), dst.size(), 4, 1,
                                 {0, 0, 4, 1}),
            ZARN_OK);
  // Centres at -0.25 (clamped), 0.25, 0.75, 1.25 (clamped) source pixels.
  EXPECT_EQ(dst[0], 0);
  // A quarter of the way from 0 to 255 is 63.75, rounded to 64; three quarters is 191.25, rounded
  // to 191.
  EXPECT_EQ(dst[4], 64);
  EXPECT_EQ(dst[8], 191);
  EXPECT_EQ(dst[12], 255);
}

struct ScaleRefusal {
  const char* what;
  uint32_t sw, sh, scale, dw, dh;
  ImageRect rect;
  int size_cut;  // bytes taken off the destination count
  int expected;
};

TEST(ImageScale, BadArgumentsWriteNothing) {
  // Malformed arguments give ZARN_EINVAL; well-formed ones that pass an edge or a size limit give
  // ZARN_ERANGE. Each row breaks one rule, so the expected code belongs to that rule.
  const ScaleRefusal cases[] = {
      {"scale 3", 6, 6, 3, 4, 4, {0, 0, 4, 4}, 0, ZARN_EINVAL},
      {"odd side at scale 2", 3, 2, 2, 4, 4, {0, 0, 4, 4}, 0, ZARN_EINVAL},
      {"zero source width", 0, 2, 1, 4, 4, {0, 0, 4, 4}, 0, ZARN_EINVAL},
      {"empty rectangle", 2, 2, 1, 4, 4, {0, 0, 0, 4}, 0, ZARN_EINVAL},
      {"short destination", 2, 2, 1, 4, 4, {0, 0, 4, 4}, 1, ZARN_EINVAL},
      {"rectangle past the right", 2, 2, 1, 4, 4, {1, 0, 4, 4}, 0, ZARN_ERANGE},
      {"rectangle past the bottom", 2, 2, 1, 4, 4, {0, 3, 4, 2}, 0, ZARN_ERANGE},
      {"destination side", 2, 2, 1, 8193, 1, {0, 0, 1, 1}, 0, ZARN_ERANGE},
      {"destination pixels", 2, 2, 1, 4097, 4096, {0, 0, 1, 1}, 0, ZARN_ERANGE},
      {"source pixels", 8192, 4097, 1, 4, 4, {0, 0, 4, 4}, 0, ZARN_ERANGE},
  };
  // Only 16 bytes, though some cases claim a far larger source. This holds because the refusal
  // comes before any pixel is read.
  std::vector<uint8_t> src(2 * 2 * 4, 9);
  for (const ScaleRefusal& c : cases) {
    for (ScaleFn fn : {image_scale_point, image_scale_filtered}) {
      uint64_t need = (uint64_t)c.dw * c.dh * 4;
      // Large destinations are claimed but not allocated: 8193 x 1 needs 32772 bytes and gets 64.
      // A case that stopped being refused would write past this buffer.
      std::vector<uint8_t> dst(need <= 4 * 4 * 4 ? need : 64, 0x5A);
      size_t src_bytes = (size_t)c.sw * c.sh * 4;
      EXPECT_EQ(fn(src.data(), src_bytes, c.sw, c.sh, c.scale, dst.data(), need - c.size_cut,
                   c.dw, c.dh, c.rect),
                c.expected)
          << c.what;
      for (uint8_t b : dst) ASSERT_EQ(b, 0x5A) << c.what;
    }
  }
}

TEST(ImageScale, NullOverlapAndWrappingBuffers) {
  std::vector<uint8_t> buf(16 * 4, 0x5A);
  const ImageRect r{0, 0, 2, 2};
  EXPECT_EQ(image_scale_point(nullptr, 16, 2, 2, 1, buf.data(), 16, 2, 2, r), ZARN_EINVAL);
  EXPECT_EQ(image_scale_point(buf.data(), 16, 2, 2, 1, nullptr, 16, 2, 2, r), ZARN_EINVAL);
  // The destination starts inside the source.
  EXPECT_EQ(image_scale_filtered(buf.data(), 16, 2, 2, 1, buf.data() + 12, 16, 2, 2, r),
            ZARN_EINVAL);
  // Scaling in place is refused, unlike the colour mapping: an output pixel may need source pixels
  // that were already overwritten.
  EXPECT_EQ(image_scale_point(buf.data(), 16, 2, 2, 1, buf.data(), 16, 2, 2, r), ZARN_EINVAL);
  // The start address plus SIZE_MAX wraps round, so the end of the source cannot be compared for
  // overlap. This has its own error.
  EXPECT_EQ(image_scale_point(buf.data(), SIZE_MAX, 2, 2, 1, buf.data() + 32, 16, 2, 2, r),
            ZARN_EOVERFLOW);
  for (uint8_t b : buf) ASSERT_EQ(b, 0x5A);
}

}  // namespace
