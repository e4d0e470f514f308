// Sky textures over the recording producer: which properties make a slot, the numbers that
// name replacement artwork in the remix style, and that a placed picture is what the slot
// shows.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "gfx/draw/texture_slot_table.h"
#include "host/assets/asset_override.h"
#include "host/userdata/user_settings.h"
#include "scene/frame/sky_textures.h"
#include "tests/support/draw_rig.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/png_builder.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/user_env.h"

namespace {

// Gives each test a draw rig, a user environment with the mod folders already made, and one 8 by 4
// image block. The tests start in interface style 1 and switch to 2 when they want replacement
// artwork.
class SkyTextures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(rig.d, nullptr);
    user_env_open(&env);
    ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    // Parents come before children in this list, since each folder is made inside the one before
    // it.
    for (const char* d : {"/mods", "/mods/remix", "/mods/remix/skies"}) folder_make(env.program + d);
    settings.interface_style = 1;
    ShpxTestImage image;
    image.width = 8;
    image.height = 4;
    block = shpx_image_block(image);
  }
  void TearDown() override {
    // Records that a test left created are released here, even when a failed assertion ended it
    // early; a record that was refused or already released has created 0 and is skipped.
    for (SkyTextureRecord& r : records)
      if (r.created) sky_texture_release(&r);
    user_settings_close(&settings);
    user_env_close(&env);
  }
  // Names the block by its content. The buffer holds 64 characters and the terminator, and the
  // result becomes part of a picture's file name.
  std::string digest() {
    char d[65] = "";
    EXPECT_EQ(remix_digest_name(block.data(), block.size(), d), 1);
    return d;
  }
  TextureSlot* at(int32_t selector) { return texture_slot_at(&rig.d->textures, selector); }

  DrawRig rig;
  UserEnv env;
  UserSettings settings;
  std::vector<uint8_t> block;
  SkyTextureRecord records[8] = {};
};

// The number sits above the low byte of the packed value, and kind 10 adds the offset to it: 1500
// + 35 gives 1535, while 1500 + 40 gives 1540 and is refused although 1500 alone would fit.
TEST_F(SkyTextures, PropertiesThatMakeASlotAndTheirNumbers) {
  struct Case {
    uint32_t kind, packed;
    uint16_t offset;
    int made;
    int32_t selector;
  };
  const Case cases[] = {
      {10, 1500u << 8, 40, 0, -1},      // 1540 is past the last number
      {10, 1500u << 8, 35, 1, 1535},    // the last number
      {9, (1536u << 8) | 7, 0, 0, -1},  // the row byte does not count, the number does
      {9, (290u << 8) | 3, 40, 1, 290}, // kind 9 takes no offset
      {8, 12u << 8, 0, 0, -1},
      {11, 12u << 8, 0, 0, -1},
  };
  for (const Case& c : cases) {
    // This record is local, so TearDown does not see it; the loop releases it itself before the
    // next case.
    SkyTextureRecord r = {};
    EXPECT_EQ(sky_texture_create(&r, rig.d, c.kind, c.packed, c.offset, block.data(), block.size()), c.made)
        << c.kind << " " << (c.packed >> 8);
    if (c.made) {
      EXPECT_EQ(r.selector, c.selector);
      EXPECT_EQ(r.loaded, 1);
      EXPECT_EQ(r.draw_context, rig.d);
      ASSERT_NE(at(c.selector), nullptr);
      EXPECT_EQ(sky_texture_release(&r), 1);
      EXPECT_EQ(at(c.selector), nullptr) << "the slot is given back";
      EXPECT_EQ(r.created, 0);
    } else {
      EXPECT_EQ(r.created, 0) << "a refusal writes nothing";
    }
  }
  // Number 5 with kind 9 is acceptable, so each of these four refusals comes from the one argument
  // that is null or zero.
  SkyTextureRecord r = {};
  EXPECT_EQ(sky_texture_create(&r, rig.d, 9, 5u << 8, 0, nullptr, block.size()), 0);
  EXPECT_EQ(sky_texture_create(&r, rig.d, 9, 5u << 8, 0, block.data(), 0), 0);
  EXPECT_EQ(sky_texture_create(&r, nullptr, 9, 5u << 8, 0, block.data(), block.size()), 0);
  EXPECT_EQ(sky_texture_create(nullptr, rig.d, 9, 5u << 8, 0, block.data(), block.size()), 0);
  EXPECT_EQ(r.created, 0);
}

TEST_F(SkyTextures, CreateTwiceAndReleaseWithoutCreate) {
  EXPECT_EQ(sky_texture_release(&records[0]), 0);
  EXPECT_EQ(sky_texture_release(nullptr), 0);
  ASSERT_EQ(sky_texture_create(&records[0], rig.d, 9, 40u << 8, 0, block.data(), block.size()), 1);
  // The second create asks for a different number, so a refusal that came too late would show as a
  // changed selector or as a slot taken at 41.
  EXPECT_EQ(sky_texture_create(&records[0], rig.d, 9, 41u << 8, 0, block.data(), block.size()), 0);
  EXPECT_EQ(records[0].selector, 40);
  EXPECT_EQ(at(41), nullptr);
  EXPECT_EQ(sky_texture_release(&records[0]), 1);
  EXPECT_EQ(sky_texture_release(&records[0]), 0) << "released once";
}

// Probes both ends of five ranges of nine numbers and the neighbours just outside, such as 281 and
// 289 against 280 and 290. Kind 10 is refused for the same inside numbers, so the number alone
// does not decide.
TEST_F(SkyTextures, TheReplacementRangesAreKindNineOnly) {
  const uint32_t inside[] = {281, 289, 420, 428, 508, 516, 630, 638, 766, 774};
  const uint32_t outside[] = {280, 290, 419, 429, 507, 517, 629, 639, 765, 775, 0, 1535};
  for (uint32_t n : inside) {
    EXPECT_EQ(sky_texture_has_replacement(9, n), 1) << n;
    EXPECT_EQ(sky_texture_has_replacement(10, n), 0) << n;
  }
  for (uint32_t n : outside) EXPECT_EQ(sky_texture_has_replacement(9, n), 0) << n;
}

TEST_F(SkyTextures, APlacedPictureIsWhatTheSlotShowsOnlyInTheRemixStyle) {
  // Has to be set before the creates below, because the style decides whether a picture is looked
  // for at all.
  settings.interface_style = 2;
  const std::string key = digest();
  ASSERT_EQ(key.size(), 64u);
  // The pictures of 766, of 290 (outside the ranges) and of 770, which kind 10 makes below.
  for (const char* name : {"766", "290", "770"})
    file_put(env.program + "/mods/remix/skies/" + name + "-" + key + ".png", png_build(32, 16, 9));
  ASSERT_EQ(sky_texture_create(&records[0], rig.d, 9, 766u << 8, 0, block.data(), block.size()), 1);
  // Kept as a copy, because later creates add calls and the pixels are compared further down. The
  // picture is 32 wide against the block's 8, which is the scale of 4.
  const GfxProducerCall replaced = rig.producer.calls().back();
  EXPECT_EQ(replaced.width, 32u) << "the picture at scale 4";
  EXPECT_EQ(at(766)->width, 8u) << "the slot keeps the block's size";
  ASSERT_EQ(sky_texture_create(&records[1], rig.d, 9, 290u << 8, 0, block.data(), block.size()), 1);
  const GfxProducerCall plain = rig.producer.calls().back();
  EXPECT_EQ(plain.width, 8u) << "290 names no artwork";
  EXPECT_NE(plain.first_pixel, replaced.first_pixel);
  // 726 + 44 is 770, which lies inside 766 to 774 and has a picture on disk, so the kind is what
  // keeps the artwork out.
  ASSERT_EQ(sky_texture_create(&records[2], rig.d, 10, 726u << 8, 44, block.data(), block.size()), 1);
  EXPECT_EQ(rig.producer.calls().back().width, 8u) << "kind 10 names no artwork";
  // In the classic style no content name is made, so the picture is not looked for.
  settings.interface_style = 1;
  // 768 is also inside the range and its picture is present under the right key, leaving the style
  // as the sole reason for the plain result.
  file_put(env.program + "/mods/remix/skies/768-" + key + ".png", png_build(32, 16, 9));
  ASSERT_EQ(sky_texture_create(&records[4], rig.d, 9, 768u << 8, 0, block.data(), block.size()), 1);
  EXPECT_EQ(rig.producer.calls().back().width, 8u);
  EXPECT_EQ(rig.producer.calls().back().first_pixel, plain.first_pixel);
}

TEST_F(SkyTextures, InUseWhileADrawRecordReadsTheSlot) {
  // Starts at 7 so the test can tell that the call wrote 0, even for a record that was never
  // created.
  int32_t in_use = 7;
  EXPECT_EQ(sky_texture_in_use(&records[0], &in_use), 0);
  EXPECT_EQ(in_use, 0);
  ASSERT_EQ(sky_texture_create(&records[0], rig.d, 9, 50u << 8, 0, block.data(), block.size()), 1);
  // Sets the reader count by hand in place of a draw record. It must return to 0 before the
  // release, which is refused while a reader remains.
  at(50)->readers = 1;
  EXPECT_EQ(sky_texture_in_use(&records[0], &in_use), 0);
  EXPECT_EQ(in_use, 1);
  EXPECT_EQ(sky_texture_release(&records[0]), 0) << "a reader refuses the release";
  EXPECT_EQ(records[0].created, 1) << "and the record stays";
  at(50)->readers = 0;
  EXPECT_EQ(sky_texture_in_use(&records[0], &in_use), 0);
  EXPECT_EQ(in_use, 0);
  EXPECT_EQ(sky_texture_release(&records[0]), 1);
  // A null record is an error, unlike a record without a slot, which returns 0 and reports not in
  // use.
  EXPECT_EQ(sky_texture_in_use(nullptr, &in_use), 22);
}

}  // namespace
