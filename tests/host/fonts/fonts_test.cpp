/*
 * Builds small font images in memory and checks what the two parsers make of them: atlas size,
 * coverage bytes, glyph table and return codes. The later tests go through error_font_load, which
 * takes the font from a table block unless a file in the mods folder replaces the font or its
 * picture. That choice also depends on the settings the fixture opens, so a test steers it by
 * changing the settings record and the files on disk. A record that holds a font has to be freed
 * before it is filled again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "host/fonts/fonts.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/font_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/png_builder.h"
#include "tests/support/user_env.h"

namespace {

// Zeroes the record first, so it must not own a font at the call or its buffers would leak. The
// image dies on return, while callers go on reading the atlas and glyphs.
int build_ffn(const TestFontShape& shape, FfnFont* font) {
  std::string bytes = font_build(shape);
  memset(font, 0, sizeof *font);
  return ffn_font_parse(font, bytes.data(), bytes.size());
}

// The side is the smallest power of two that holds the larger dimension: 100 x 200 gives 256, and
// at four bytes a pixel 262144 bytes. A refused size leaves side and byte count at 0.
TEST(Fonts, AtlasSideRules) {
  struct Case {
    int16_t width;
    uint16_t height;
    int code;
    uint32_t side;
  } cases[] = {{256, 64, 0, 256}, {100, 200, 0, 256}, {2, 1, 0, 2}, {8, 2, 0, 8},
               {4096, 4096, FONT_E_BOUNDS, 0}, {0, 8, FONT_E_RANGE, 0}, {-4, 8, FONT_E_RANGE, 0},
               {8, 0, FONT_E_RANGE, 0}};
  for (const Case& c : cases) {
    TestFontShape shape;
    shape.width = c.width;
    shape.height = c.height;
    FfnFont f;
    EXPECT_EQ(build_ffn(shape, &f), c.code) << c.width << "x" << c.height;
    EXPECT_EQ(f.atlas_side, c.side);
    EXPECT_EQ(f.atlas_bytes, (uint64_t)c.side * c.side * 4);
    ffn_font_free(&f);
  }
}

TEST(Fonts, NibbleOrderAndPixels) {
  TestFontShape shape;
  shape.width = 4;
  shape.height = 2;
  // Two pixels to a byte, two bytes to a row. The error font reads the high nibble first and the
  // FFN font the low one, so 0x3C gives coverage 3, 12 in one and 12, 3 in the other.
  shape.pixels = {0x3C, 0x00, 0x00, 0xF1};
  std::string bytes = font_build(shape);
  ErrorFont e;
  memset(&e, 0, sizeof e);
  ASSERT_EQ(error_font_build(&e, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(e.atlas_side, 4u);
  // Coverage goes into the fourth byte of a pixel, scaled by 17 so that 15 becomes 255: 3 * 17 =
  // 51. The colour bytes stay 255.
  EXPECT_EQ(e.atlas[3], 51);
  EXPECT_EQ(e.atlas[7], 204);
  EXPECT_EQ(e.atlas[0], 255);
  EXPECT_EQ(e.atlas[8 + 3], 0);   // third pixel: zero coverage
  EXPECT_EQ(e.atlas[8], 255);
  EXPECT_EQ(e.atlas[16 + 0], 255);  // row 1 begins with zero coverage
  EXPECT_EQ(e.atlas[32 + 0], 0);    // below the bitmap: untouched
  EXPECT_EQ(e.atlas[4 * 4 * 1 + 8 + 3], 255);  // row 1, byte 0xF1: left 15
  EXPECT_EQ(e.atlas[4 * 4 * 1 + 12 + 3], 17);
  // Building into a record that holds a font is refused.
  EXPECT_EQ(error_font_build(&e, bytes.data(), bytes.size()), 1);
  error_font_free(&e);

  FfnFont f;
  ASSERT_EQ(build_ffn(shape, &f), 0);
  EXPECT_EQ(f.atlas[3], 204);
  EXPECT_EQ(f.atlas[7], 51);
  // One texel of a side of 4 is 1 / 4.
  EXPECT_EQ(f.texel_size, 0.25f);
  ffn_font_free(&f);

  shape.pixel_offset_flag = true;
  ASSERT_EQ(build_ffn(shape, &f), 0);
  EXPECT_EQ(f.atlas[3], 204);
  ffn_font_free(&f);
}

TEST(Fonts, GlyphTableAndDerivedValues) {
  TestFontShape shape;
  shape.header_a = -3;
  shape.header_b = 5;
  shape.glyphs = {{40, 4, 9}, {160, 0, 0}, {32, 2, -1}, {33, 0, 0}, {34, 0, 0}, {160, 0, 0}, {172, 1, 1}, {172, 2, 2}};
  FfnFont f;
  ASSERT_EQ(build_ffn(shape, &f), 0);
  EXPECT_EQ(f.glyph_count, 8u);
  EXPECT_EQ(f.first_code, 40u);
  // The last code closes the unbroken run that starts at the first glyph. Here 160 follows 40, so
  // the run is 40 alone; below, 32, 33, 34, 40 ends at 34.
  EXPECT_EQ(f.last_code, 40u);
  EXPECT_EQ(f.header_a, -3.0f);
  EXPECT_EQ(f.header_b, 5.0f);
  EXPECT_EQ(f.glyph_extent, 13u);
  // The first 160 copies the first glyph; the second copies the 32 before it.
  EXPECT_EQ(f.glyphs[1].code, 160);
  EXPECT_EQ(f.glyphs[1].b3, 4);
  // b2 tells the source of the copy: 1 belongs to glyph 0, and the 3 further down to glyph 2.
  EXPECT_EQ(f.glyphs[1].b2, 1);
  EXPECT_EQ(f.glyphs[5].code, 160);
  EXPECT_EQ(f.glyphs[5].b2, 3);
  EXPECT_EQ(f.glyphs[5].s10, -1);
  EXPECT_EQ(f.glyphs[0].zero, 0);
  EXPECT_EQ(f.glyphs[0].word4, 0x01020304u);
  // Of two glyphs with code 172 the later one is kept. The pointer leads into the glyph array and
  // is dead once the font is freed.
  EXPECT_EQ(f.glyph_172, &f.glyphs[7]);
  ffn_font_free(&f);

  shape.glyphs = {{32, 0, 0}, {33, 0, 0}, {34, 0, 0}, {40, 0, 0}};
  ASSERT_EQ(build_ffn(shape, &f), 0);
  EXPECT_EQ(f.first_code, 32u);
  EXPECT_EQ(f.last_code, 34u);
  EXPECT_EQ(f.glyph_172, nullptr);
  ffn_font_free(&f);
}

TEST(Fonts, Refusals) {
  TestFontShape shape;
  std::string bytes = font_build(shape);
  FfnFont f;
  memset(&f, 0, sizeof f);
  EXPECT_EQ(ffn_font_parse(&f, bytes.data(), 31), 3);
  EXPECT_EQ(ffn_font_parse(&f, bytes.data(), bytes.size() - 1), 3);
  EXPECT_EQ(ffn_font_parse(nullptr, bytes.data(), bytes.size()), 1);
  std::string bad = bytes;
  bad[0] = 'X';
  EXPECT_EQ(ffn_font_parse(&f, bad.data(), bad.size()), FONT_E_RANGE);
  ErrorFont e;
  memset(&e, 0, sizeof e);
  EXPECT_EQ(error_font_build(&e, bad.data(), bad.size()), 0);  // the error font has no magic
  error_font_free(&e);
  for (int16_t count : {(int16_t)0, (int16_t)-1}) {
    shape.count_set = true;
    shape.count = count;
    EXPECT_EQ(build_ffn(shape, &f), FONT_E_RANGE) << count;
  }
  // count_set is still true from the loop, so this count also replaces the real one.
  shape.count = 400;  // table runs past the end
  EXPECT_EQ(build_ffn(shape, &f), 3);
  // A failed parse leaves no glyph array behind, so the refusals above need no free.
  EXPECT_EQ(f.glyphs, nullptr);
}

// A native table block with the given ABRTFONT bytes in place.
std::string table_block(const std::string& font) {
  // The font area is 12112 bytes at offset 627656; a longer image is cut there, so it cannot run
  // past the block.
  std::string block(639864, '\0');
  memcpy(&block[0], "ZARNTBL1", 8);
  memcpy(&block[627656], font.data(), font.size() < 12112 ? font.size() : 12112);
  return block;
}

class ErrorFontLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    user_env_open(&env_);
    // The environment is opened first, and TearDown closes the two in the opposite order.
    ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    folder_make(env_.program + "/mods");
    folder_make(env_.program + "/mods/fonts");
  }
  void TearDown() override {
    user_settings_close(&settings_);
    user_env_close(&env_);
  }
  UserEnv env_;
  UserSettings settings_;
};

TEST_F(ErrorFontLoad, BlockOverrideAndPicture) {
  TestFontShape shape;
  shape.ffn_magic = false;
  shape.width = 32;
  shape.height = 8;
  std::string block = table_block(font_build(shape));
  ErrorFont e;
  memset(&e, 0, sizeof e);
  ASSERT_EQ(error_font_load(&e, block.data(), block.size()), 0);
  EXPECT_EQ(e.atlas_side, 32u);
  EXPECT_EQ(e.atlas_pixels, 32u);
  error_font_free(&e);

  // A font file override is read with the same rules.
  TestFontShape bigger = shape;
  bigger.width = 64;
  file_put(env_.program + "/mods/fonts/error.ffn", font_build(bigger));
  ASSERT_EQ(error_font_load(&e, block.data(), block.size()), 0);
  EXPECT_EQ(e.atlas_side, 64u);
  error_font_free(&e);
  // ...but not in the classic style.
  settings_.interface_style = 1;
  ASSERT_EQ(error_font_load(&e, block.data(), block.size()), 0);
  EXPECT_EQ(e.atlas_side, 32u);
  error_font_free(&e);
  settings_.interface_style = 0;
  remove((env_.program + "/mods/fonts/error.ffn").c_str());

  file_put(env_.program + "/mods/fonts/error.png", png_build(64, 64));
  ASSERT_EQ(error_font_load(&e, block.data(), block.size()), 0);
  // A picture raises the pixel size but not the side, which still comes from the font.
  EXPECT_EQ(e.atlas_side, 32u);
  EXPECT_EQ(e.atlas_pixels, 64u);
  // Rows are now 64 pixels wide, so pixel (1, 1) is number 64 + 1 = 65.
  EXPECT_EQ(e.atlas[4 * 65 + 0], 1);  // pixel (1, 1) of the picture
  error_font_free(&e);
  file_put(env_.program + "/mods/fonts/error.png", png_build(64, 32));
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_font_load(&e, block.data(), block.size()), FONT_E_RANGE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot decode fonts/error.png for 32 x 32 (22)\n");
  EXPECT_EQ(e.glyphs, nullptr);
  // The junk buffer below is refused with the same code, so the bad picture has to go first or it
  // could be the cause.
  remove((env_.program + "/mods/fonts/error.png").c_str());

  // No ABRTFONT to read: a buffer that is not a block or an executable.
  std::string junk(1000, 'x');
  EXPECT_EQ(error_font_load(&e, junk.data(), junk.size()), FONT_E_RANGE);
}

}  // namespace
