// The start-up images' graphics entries the product installs: the parse hands over each
// image's tag and block, and the texture entries reach the draw context's slots with the
// create report's codes as their status.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "files/startup_graphics.h"
#include "files/startup_images.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/check_media.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/xbe_builder.h"

namespace {

// Drives the start-up graphics operations that product_assembly_install puts in place of the
// unbuilt ones, so the install has to come before startup_graphics() is asked for them. The first
// test parses a built container, creates textures from a parsed block and from raw pixels between
// the marks' begin and commit, then covers refusals, the free and a damaged container. The second
// parses the containers found in the synthetic disc's executable and compares the image names.
TEST(ProductStartupGraphics, ParseAndSlotsReachTheGraphics) {
  ASSERT_EQ(product_assembly_install(), 0);
  const StartupGraphicsOps* ops = startup_graphics();
  ASSERT_NE(ops, startup_graphics_unbuilt());
  ShpxTestFile file;
  // The five-character tag comes back as "eng0": a name keeps four characters.
  for (const char* tag : {"load", "eng0x"}) {
    ShpxTestEntry e;
    e.tag = tag;
    e.block = shpx_image_block(ShpxTestImage{});
    file.entries.push_back(e);
  }
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> bytes = shpx_file(file, &offsets);
  StartupShpxDirectory d = {};
  ASSERT_EQ(ops->shpx_parse(&d, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(d.count, 2u);
  EXPECT_STREQ(d.images[0].name, "load");
  EXPECT_STREQ(d.images[1].name, "eng0");
  // The directory points into the caller's buffer instead of copying, so bytes must stay alive and
  // unmoved while d is in use. The last image's size runs to the buffer's end.
  EXPECT_EQ(d.images[1].block, bytes.data() + offsets[1]);
  EXPECT_EQ(d.images[1].size, bytes.size() - offsets[1]);

  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  RendererContext* context = reinterpret_cast<RendererContext*>(rig.d);
  ASSERT_EQ(ops->texture_marks_begin(context), 0);
  int32_t selector = -1;
  // Starts at values the calls must replace, so the zeros below prove the status was written.
  TextureStatus status = {9, 9};
  ASSERT_TRUE(ops->texture_slot_create(context, -1, 1, d.images[0].block, d.images[0].size, &selector, &status));
  EXPECT_EQ(selector, 1536);
  EXPECT_EQ(status.kind, 0);
  EXPECT_EQ(status.code, 0);
  std::vector<uint8_t> pixels(32 * 32 * 4, 1);
  // 32 x 32 pixels of 4 bytes: 4096 bytes in all, 128 a row.
  TexturePixels level = {pixels.data(), 32, 32, pixels.size(), 32 * 4};
  ASSERT_TRUE(ops->texture_slot_create_raw(context, -1, 32, 32, 1, 0, 4, &level, &selector, &status));
  EXPECT_EQ(selector, 1537);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, 1537)->origin, (uint32_t)TEXTURE_ORIGIN_RAW);
  ASSERT_EQ(ops->texture_marks_commit(context), 0);
  EXPECT_EQ(rig.d->textures.live_marks[1536] + rig.d->textures.live_marks[1537], 2u);

  // A refusal also writes its outputs: selector drops from 1537 to -1, and the status carries kind
  // 1 with code 2.
  EXPECT_FALSE(ops->texture_slot_create(context, -1, 2, d.images[1].block, d.images[1].size, &selector, &status));
  EXPECT_EQ(selector, -1);
  EXPECT_EQ(status.kind, 1);
  EXPECT_EQ(status.code, 2);
  EXPECT_FALSE(ops->texture_slot_create_raw(context, -1, 32, 32, 0, 0, 4, &level, &selector, &status));
  ops->shpx_free(&d);
  EXPECT_EQ(d.images, nullptr);
  StartupShpxDirectory bad = {};
  // Damaged only after shpx_free, because d's blocks pointed into these same bytes.
  bytes[0] = 'X';
  EXPECT_EQ(ops->shpx_parse(&bad, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(bad.count, 0u);
}

// The synthetic disc's executable holds the two containers where the start-up images look,
// and the product's parse finds each of the five images in the container it belongs to.
TEST(ProductStartupGraphics, TheSyntheticDiscsExecutableHoldsTheFiveStartUpImages) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::vector<uint8_t> exe;
  for (const XisoInputFile& f : check_media_files()) {
    if (f.path == "default.xbe") exe = f.data;
  }
  ASSERT_FALSE(exe.empty());
  const std::vector<uint8_t> table = xbe_native_table(exe);
  StartupContainer containers[2];
  ASSERT_TRUE(startup_images_find_containers(table.data(), table.size(), containers));
  // Indexed by container, and the order of names counts too: one image in the first, four in the
  // second.
  const std::vector<std::vector<std::string>> expected = {{"load"}, {"eng0", "fre0", "ger0", "spa0"}};
  for (int c = 0; c < 2; ++c) {
    StartupShpxDirectory d = {};
    ASSERT_EQ(startup_graphics()->shpx_parse(&d, containers[c].bytes, containers[c].size), 0) << c;
    std::vector<std::string> names;
    // Copied into strings before the free below releases the directory they are read from.
    for (uint32_t i = 0; i < d.count; ++i) names.push_back(d.images[i].name);
    startup_graphics()->shpx_free(&d);
    EXPECT_EQ(names, expected[c]) << c;
  }
}

}  // namespace
