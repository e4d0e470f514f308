#include "gfx/world/surface_sample.h"

#include <gtest/gtest.h>

#include <vector>

#include "gfx/draw/texture_slot_table.h"

namespace {

uint32_t morton(uint32_t x, uint32_t y) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < 8; ++i) m |= (x >> i & 1u) << 2 * i | (y >> i & 1u) << (2 * i + 1);
  return m;
}

// A Morton-ordered image whose texel (x, y) holds word(x, y).
template <typename F>
std::vector<uint8_t> swizzled(uint32_t format, int w, int h, F word) {
  const uint32_t bytes = format == 0 ? 4 : 2;
  std::vector<uint8_t> d((size_t)w * h * bytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = word(x, y);
      const size_t at = (size_t)morton(x, y) * bytes;
      for (uint32_t b = 0; b < bytes; ++b) d[at + b] = (uint8_t)(v >> 8 * b);
    }
  return d;
}

void expect_rgb(const float got[4], uint32_t r, uint32_t g, uint32_t b, const char* what) {
  EXPECT_EQ(got[0], 1.0f) << what;
  EXPECT_EQ(got[1], (float)r / 255.0f) << what;
  EXPECT_EQ(got[2], (float)g / 255.0f) << what;
  EXPECT_EQ(got[3], (float)b / 255.0f) << what;
}

TEST(TextureImageSample, TexelCentresGiveTheTexelInEveryTexelFormat) {
  struct Case {
    uint32_t format;
    uint32_t word;
    uint32_t r, g, b;
  };
  const Case cases[] = {
      {0, 0xAA123456u, 0x12, 0x34, 0x56},
      {1, 0xF81Fu, 248, 0, 248},
      {1, 0x07E0u | (3u << 11) | 5u, 24, 252, 40},
      {2, 0x7C00u | (2u << 5) | 9u, 248, 16, 72},
      {3, 0x0F00u | (1u << 4) | 0xEu, 240, 16, 224},
  };
  for (const Case& c : cases) {
    // Every texel differs from its neighbours; texel (2, 1) holds the case's word.
    const auto word = [&](int x, int y) { return x == 2 && y == 1 ? c.word : (uint32_t)(x * 7 + y * 3); };
    const std::vector<uint8_t> d = swizzled(c.format, 4, 4, word);
    const SlotImage im{d.data(), d.size(), 4, 4, c.format};
    float out[4];
    ASSERT_EQ(texture_image_sample(&im, 2.5f / 4, 1.5f / 4, out), 0) << c.format;
    expect_rgb(out, c.r, c.g, c.b, "centre");
    ASSERT_EQ(texture_image_sample(&im, 1.0f + 2.5f / 4, 2.0f + 1.5f / 4, out), 0);
    expect_rgb(out, c.r, c.g, c.b, "whole turns on");
  }
}

TEST(TextureImageSample, FractionsWrapByTruncationAndClampAtTheEdges) {
  // Red grows with x, green with y, in a 4 x 2 image.
  const std::vector<uint8_t> d = swizzled(0, 4, 2, [](int x, int y) { return (uint32_t)(x * 64) << 16 | (uint32_t)(y * 100) << 8; });
  const SlotImage im{d.data(), d.size(), 4, 2, 0};
  float a[4], b[4];
  ASSERT_EQ(texture_image_sample(&im, 1.25f, 0.25f, a), 0);
  ASSERT_EQ(texture_image_sample(&im, 0.25f, 0.25f, b), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_EQ(a[1], 32.0f / 255.0f) << "halfway between texels 0 and 1";
  // -0.75 keeps its negative fraction (-0.75, not 0.25) and clamps onto texel 0.
  ASSERT_EQ(texture_image_sample(&im, -0.75f, 0.25f, a), 0);
  EXPECT_EQ(a[1], 0.0f);
  ASSERT_EQ(texture_image_sample(&im, -0.25f, 0.25f, a), 0);
  EXPECT_EQ(a[1], 0.0f);
  // Past the right edge the last texel repeats.
  ASSERT_EQ(texture_image_sample(&im, 0.99f, 0.25f, a), 0);
  EXPECT_EQ(a[1], 192.0f / 255.0f);
  // Bilinear weights: halfway between rows 0 and 1.
  ASSERT_EQ(texture_image_sample(&im, 0.125f, 0.5f, a), 0);
  EXPECT_EQ(a[2], 50.0f / 255.0f);
}

// An 8 x 4 block image of two blocks, each 8 (BC1) or 16 bytes.
std::vector<uint8_t> blocks(uint32_t format, uint16_t c0, uint16_t c1, uint32_t word0, uint32_t word1) {
  const size_t stride = format == 4 ? 8 : 16;
  std::vector<uint8_t> d(2 * stride);
  for (size_t k = 0; k < 2; ++k) {
    const size_t colour = format == 4 ? 8 * k : 16 * k + 8;
    d[colour] = (uint8_t)c0;
    d[colour + 1] = (uint8_t)(c0 >> 8);
    d[colour + 2] = (uint8_t)c1;
    d[colour + 3] = (uint8_t)(c1 >> 8);
  }
  // The code words sit at 8k and 8k + 4 from the start of the data, whatever the format.
  for (int i = 0; i < 4; ++i) {
    d[4 + i] = (uint8_t)(word0 >> 8 * i);
    d[12 + i] = (uint8_t)(word1 >> 8 * i);
  }
  return d;
}

TEST(TextureImageSample, BlockFormatsReadTheirCodesAsTheConsoleDoes) {
  const uint16_t red = 0xF800, blue = 0x001F;
  // Row 2 of block 0: codes from the word at 4, texel x at bit 2 x.
  const uint32_t codes = 0u | 1u << 2 | 2u << 4 | 3u << 6;
  struct Case {
    uint32_t format;
    int x;
    uint32_t r, g, b;
  };
  const Case cases[] = {
      {4, 0, 248, 0, 0}, {4, 1, 0, 0, 248}, {4, 2, 160, 0, 80}, {4, 3, 80, 0, 160},
      {5, 2, 160, 0, 80},  // BC2: colour at 16k + 8, codes as BC1's
      {6, 1, 0, 0, 2},     // BC3: the row is the colour word
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> d = blocks(c.format, red, blue, codes, 0);
    const SlotImage im{d.data(), d.size(), 8, 4, c.format};
    float out[4];
    ASSERT_EQ(texture_image_sample(&im, (c.x + 0.5f) / 8, 2.5f / 4, out), 0) << c.format << " x " << c.x;
    expect_rgb(out, c.r, c.g, c.b, "block texel");
  }
  // Row 3 reads the same word from bit 2 ((x & 3) + 4): texel 0 of row 3 uses code bits 8..9.
  const std::vector<uint8_t> d = blocks(4, red, blue, 1u << 8, 0);
  const SlotImage im{d.data(), d.size(), 8, 4, 4};
  float out[4];
  ASSERT_EQ(texture_image_sample(&im, 0.5f / 8, 3.5f / 4, out), 0);
  expect_rgb(out, 0, 0, 248, "row 3");
  // Rows 0 and 1 read the word at 8k, which holds the endpoints: 0x001FF800 gives texel 2
  // of row 1 code 3 (bits 12..13).
  ASSERT_EQ(texture_image_sample(&im, 2.5f / 8, 1.5f / 4, out), 0);
  expect_rgb(out, 80, 0, 160, "row 1");
  ASSERT_EQ(texture_image_sample(&im, 2.5f / 8, 0.5f / 4, out), 0);
  expect_rgb(out, 248, 0, 0, "row 0");
}

TEST(TextureImageSample, BadImagesAndShortData) {
  const std::vector<uint8_t> d = swizzled(0, 4, 4, [](int, int) { return 0xFFFFFFu; });
  float out[4] = {9, 9, 9, 9};
  EXPECT_EQ(texture_image_sample(nullptr, 0, 0, out), 0);
  expect_rgb(out, 0, 0, 0, "no image");
  struct Case {
    SlotImage im;
    float u, v;
    int want;
    const char* what;
  };
  const std::vector<uint8_t> bc = blocks(4, 1, 2, 0, 0);
  const Case cases[] = {
      {{d.data(), d.size(), 0, 4, 0}, 0.5f, 0.5f, 22, "width 0"},
      {{d.data(), d.size(), 4, -1, 0}, 0.5f, 0.5f, 22, "negative height"},
      {{nullptr, d.size(), 4, 4, 0}, 0.5f, 0.5f, 22, "no data"},
      {{d.data(), d.size(), 4, 4, 7}, 0.5f, 0.5f, 129, "format 7"},
      {{d.data(), d.size() - 4, 4, 4, 0}, 0.9f, 0.9f, 34, "last texel cut"},
      {{d.data(), 2 * 4 * 4, 4, 4, 1}, 0.9f, 0.9f, 0, "16-bit texels fit"},
      {{bc.data(), 8, 8, 4, 4}, 0.9f, 0.1f, 34, "second block missing"},
      {{bc.data(), bc.size(), 8, 8, 4}, 0.1f, 0.9f, 34, "block row 1 missing"},
      {{bc.data(), 12, 8, 4, 5}, 0.1f, 0.1f, 34, "BC2 colour part cut"},
      {{bc.data(), 16, 8, 4, 6}, 0.9f, 0.1f, 34, "BC3 block beyond the data"},
  };
  for (const Case& c : cases) EXPECT_EQ(texture_image_sample(&c.im, c.u, c.v, out), c.want) << c.what;
  EXPECT_EQ(texture_image_sample(&cases[5].im, 0.5f, 0.5f, nullptr), 22);
}

struct SlotRig {
  TextureSlotTable table{};
  TextureSlot staged{}, bare{};
  std::vector<uint8_t> pixels;
  SlotRig() {
    texture_slots_init(&table);
    pixels = swizzled(0, 2, 2, [](int x, int y) { return 0x404040u * (uint32_t)(1 + x + 2 * y); });
    staged.staging = pixels.data();
    staged.staging_size = pixels.size();
    staged.staging_width = 2;
    staged.staging_height = 2;
    staged.staging_format = 0;
    table.slots[3] = &staged;
    table.slots[4] = &bare;
    table.slots[2047] = &staged;
  }
};

TEST(TextureSlotSample, SlotsAndTheirStaging) {
  SlotRig rig;
  float out[4];
  EXPECT_EQ(texture_slot_sample(&rig.table, 3, 0.75f, 0.25f, out), 0);
  expect_rgb(out, 0x80, 0x80, 0x80, "texel (1, 0)");
  EXPECT_EQ(texture_slot_sample(&rig.table, 2047, 0.25f, 0.75f, out), 0);
  expect_rgb(out, 0xC0, 0xC0, 0xC0, "texel (0, 1)");
  EXPECT_EQ(texture_slot_sample(&rig.table, 2048, 0, 0, out), 22);
  EXPECT_EQ(texture_slot_sample(&rig.table, 4, 0, 0, out), 129);
  EXPECT_EQ(texture_slot_sample(&rig.table, 5, 0, 0, out), 0);
  expect_rgb(out, 0, 0, 0, "empty slot");
}

TEST(SurfaceColourSample, StagesCombineIntoTheSurfaceColour) {
  SlotRig rig;
  const uint32_t material_kinds[2] = {0, SURFACE_MATERIAL_KIND};
  const uint32_t texture_kinds[3] = {1, 2, SURFACE_TEXTURE_KIND};
  const SurfaceModel model{material_kinds, 2, texture_kinds, 3};
  ModelSurface s{};
  s.material = 1;
  s.texture = 2;
  // Stage 0 mode 5 over slot 3 (texel (1, 1) at the clamped corner), stage 2 mode 1 with
  // m values mapping every point onto texel (0, 0) of slot 2047.
  s.stage_modes = 5u | 1u << 6;
  s.slots[0] = 3;
  s.slots[2] = 2047;
  s.base_u = 0.5f;
  s.base_v = 0.5f;
  s.span_u = 0.25f;
  s.span_v = 0.25f;
  for (float& m : s.m) m = 0.25f;
  const float tint[4] = {1.0f, 1.0f, 0.5f, 2.0f};
  float colour[4] = {}, base[4] = {};
  ASSERT_EQ(surface_colour_sample(&rig.table, &model, &s, 3.0f, 0.0f, tint, colour, base), 0);
  float first[4], second[4];
  ASSERT_EQ(texture_slot_sample(&rig.table, 2047, 0.25f, 0.25f, first), 0);
  ASSERT_EQ(texture_slot_sample(&rig.table, 3, 0.75f, 0.5f, second), 0);
  EXPECT_EQ(base[0], 1.0f);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(base[i], second[i]) << i;
    EXPECT_EQ(colour[i], 2.0f * first[i] * second[i] * tint[i]) << i;
  }
  EXPECT_NE(colour[1], 0.0f);

  // Without a mode-1 stage the colour is black; the base still comes from mode 5.
  s.stage_modes = 5u | 3u << 3;
  ASSERT_EQ(surface_colour_sample(&rig.table, &model, &s, 3.0f, 0.0f, tint, colour, base), 0);
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_EQ(colour[1], 0.0f);
  EXPECT_EQ(colour[3], 0.0f);
  EXPECT_EQ(base[1], second[1]);

  struct Bad {
    uint8_t material;
    uint16_t texture;
    int want;
  };
  const Bad bad[] = {{0, 2, 129}, {1, 1, 129}, {2, 2, 129}, {1, 3, 129}, {1, 0x8002, 129}};
  for (const Bad& b : bad) {
    ModelSurface t = s;
    t.material = b.material;
    t.texture = b.texture;
    EXPECT_EQ(surface_colour_sample(&rig.table, &model, &t, 0, 0, tint, colour, base), b.want)
        << (int)b.material << " " << b.texture;
  }
  ModelSurface t = s;
  t.stage_modes = 1;
  t.slots[0] = 4;  // no staging: the error comes back at once
  EXPECT_EQ(surface_colour_sample(&rig.table, &model, &t, 0, 0, tint, colour, base), 129);
  float untouched[4] = {7, 7, 7, 7};
  EXPECT_EQ(surface_colour_sample(&rig.table, &model, nullptr, 0, 0, tint, untouched, base), 0);
  EXPECT_EQ(untouched[0], 7.0f);
  EXPECT_EQ(surface_colour_sample(&rig.table, nullptr, &s, 0, 0, tint, colour, base), 22);
}

}  // namespace
