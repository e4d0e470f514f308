// The UI resource set end to end: a built ".lui" and its "_1.xsh" through the real file
// service and SHPX parser into the recording draw context, a page loaded by name hash and
// its timeline played, then unload and destroy.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "host/assets/asset_override.h"
#include "host/common/name_hash.h"
#include "host/userdata/user_settings.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/files.h"
#include "tests/support/lui_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/png_builder.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/ui_screen_doubles.h"
#include "tests/support/user_env.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_resources.h"

namespace {

using lui::Bytes;

// A texture file with two images of the same default content, told apart by their tags. Tests
// count on exactly two: index 1 is the last valid one and 2 is just past the end.
Bytes two_textures() {
  ShpxTestFile f;
  ShpxTestImage image;
  ShpxTestEntry a, b;
  a.tag = "img0";
  a.block = shpx_image_block(image);
  b.tag = "img1";
  b.block = shpx_image_block(image);
  f.entries = {a, b};
  return shpx_file(f);
}

// One layout holding a single group, a sequence that plays animation 9 on it, and two images, 50
// and 51. The argument is the texture index of image 51, by which a test makes the file valid or
// invalid against two_textures().
Bytes layout_file(uint8_t second_texture) {
  Bytes nodes = lui::node_list({lui::group_node(1, 0x200, {})});
  Bytes actions = lui::sequence_table({lui::sequence(1, 0, {lui::play_command(1, 9, UI_PLAY_FORWARD)})});
  // Animation 9 lasts three frames and has one track, on property 1 (the y position), which goes
  // from 0 at frame 0 to 20 at frame 2.
  Bytes anims = lui::animation_table({lui::animation(9, 3, {{1, {{0, 0}, {2, 20}}}})});
  return lui::file({{name_hash("18options"), lui::block(nodes, actions), true}}, anims,
                   {{50, 0, 0, 0, 1, 1}, {51, second_texture, 0, 0, 0.5f, 0.5f}});
}

TEST(UiResources, LoadPlayUnloadDestroy) {
  // The overlays' folder: outside the remix style it gets no pause texture and no guides.
  FileServiceRig files({{"data/ui/ov.lui", layout_file(1)}, {"data/ui/ov_1.xsh", two_textures()}});
  DrawRig draw;
  UiManager manager;
  ui_manager_init(&manager);
  UiLayoutLoader loader{};
  const int32_t priority = 3;
  // The path is given without an ending; the loader reads "ov.lui" and "ov_1.xsh" from it.
  ASSERT_EQ(1, ui_layout_loader_open(&loader, &manager, draw.d, files.service, "data/ui/ov", &priority));
  EXPECT_EQ(UI_LOADER_IDLE, loader.state);
  EXPECT_EQ(&loader, manager.resources);
  ASSERT_EQ(2u, loader.texture_count);
  ASSERT_EQ(2u, loader.image_count);
  // The index 1 in the file has been replaced by the handle of the second texture.
  EXPECT_EQ(loader.textures[1], loader.images[1].texture);
  EXPECT_EQ(-1, ui_layout_loader_pause_texture(&loader));  // not the remix style
  EXPECT_EQ(0u, loader.guides.count);
  // Once the textures exist, the texture file's bytes are not needed and have been given back. The
  // layout file stays in memory until the unload.
  EXPECT_EQ(nullptr, loader.xsh.data);
  // A second open is refused while the file is held.
  EXPECT_EQ(0, ui_layout_loader_open(&loader, &manager, draw.d, files.service, "data/ui/ov", &priority));

  ScreenLog log;
  ScreenDouble screen(&manager, "a", &log);
  UiPage* page = nullptr;
  const float origin[3] = {0, 0, 0};
  ASSERT_EQ(UI_PAGE_OK, ui_page_load(&manager, &page, screen.screen(), name_hash("18options"), origin));
  ASSERT_EQ(0, ui_page_request_action(&page->requests, 0, 0));
  UiElement* g = ui_page_find_element(&page->table, 1);
  ASSERT_NE(nullptr, g);
  uint32_t err = 0;
  // Four updates are more than enough to reach the last key. The player then rests on frame 2, the
  // last of three, and the element keeps y at 20.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(1, ui_page_update_sequences(screen.screen(), &err));
  EXPECT_EQ(20.0f, g->position[1]);
  EXPECT_EQ(2u, g->player->current);

  // Teardown has a fixed order: free the pages, unload the layout file, then destroy the textures.
  // A destroy out of turn is refused and can be made again later.
  EXPECT_EQ(0, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));  // the .lui is held
  ui_screen_free_pages(screen.screen());
  ASSERT_EQ(1, ui_layout_loader_unload(&loader, &manager, files.service, priority));
  EXPECT_EQ(nullptr, manager.layout_data);
  EXPECT_EQ(nullptr, manager.animations);
  // The second texture has a reader: the destroy stops there and resumes from it.
  TextureSlot* second = draw.d->textures.slots[loader.textures[1]];
  ASSERT_NE(nullptr, second);
  // Stands in for a draw that still uses the texture, which must not be released under it.
  second->readers = 1;
  EXPECT_EQ(0, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));
  // The first texture is gone and the index stays on the second, so the next call goes on from
  // there and does not release the first one twice.
  EXPECT_EQ(1u, loader.release_index);
  EXPECT_EQ(nullptr, draw.d->textures.slots[loader.textures[0]]);
  second->readers = 0;
  ASSERT_EQ(1, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));
  UiLayoutLoader zero{};
  // The destroyed loader is all zero bytes, the state in which it was first handed to open.
  EXPECT_EQ(0, memcmp(&zero, &loader, sizeof loader));
  EXPECT_EQ(nullptr, manager.resources);
}

TEST(UiResources, ImageIndexAtTheTextureCountFailsTheOpen) {
  // Two textures give the valid indices 0 and 1, so image 51 with index 2 is the first value out
  // of range.
  FileServiceRig files({{"data/ui/fe.lui", layout_file(2)}, {"data/ui/fe_1.xsh", two_textures()}});
  DrawRig draw;
  UiManager manager;
  ui_manager_init(&manager);
  UiLayoutLoader loader{};
  const int32_t priority = 3;
  EXPECT_EQ(0, ui_layout_loader_open(&loader, &manager, draw.d, files.service, "data/ui/fe", &priority));
  EXPECT_EQ(nullptr, loader.images);
  // The textures were created before the images were checked and still belong to the loader. A
  // failed open must therefore be followed by unload and destroy, like a successful one.
  EXPECT_EQ(2u, loader.texture_count);
  ASSERT_EQ(1, ui_layout_loader_unload(&loader, &manager, files.service, priority));
  ASSERT_EQ(1, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));
}

TEST(UiResources, ShortLayoutFileIsRefused) {
  FileServiceRig files({{"data/ui/fe.lui", Bytes(19, 0)}, {"data/ui/fe_1.xsh", two_textures()}});
  DrawRig draw;
  UiManager manager;
  ui_manager_init(&manager);
  UiLayoutLoader loader{};
  const int32_t priority = 3;
  EXPECT_EQ(0, ui_layout_loader_open(&loader, &manager, draw.d, files.service, "data/ui/fe", &priority));
  // The size is checked before the manager is given the data, so no page can be loaded from a
  // refused file.
  EXPECT_EQ(nullptr, manager.layout_data);
  ASSERT_EQ(1, ui_layout_loader_unload(&loader, &manager, files.service, priority));
  ASSERT_EQ(1, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));
}

// Each file of the set that cannot be read or is refused fails the open with one line
// naming it; the loader then unloads and destroys as after any failed open.
TEST(UiResources, AFileMissingOrRefusedGivesOneLineNamingIt) {
  struct Case {
    const char* name;
    std::vector<XisoInputFile> disc;
    std::string line;  // the error code of a missing file is the file service's: "%d"
  };
  // Two rows have a file that cannot be read, two have one that is read but refused. The second
  // kind reports the size in place of an error code, so those lines are complete as written.
  const Case cases[] = {
      {"the layout file missing", {{"data/ui/fe_1.xsh", two_textures()}}, "UI_LAYOUT_READ_FAILURE path=data/ui/fe.lui error=%d\n"},
      {"the layout file too short", {{"data/ui/fe.lui", Bytes(19, 0)}, {"data/ui/fe_1.xsh", two_textures()}},
       "UI_LAYOUT_REFUSED path=data/ui/fe.lui size=19\n"},
      {"the texture file missing", {{"data/ui/fe.lui", layout_file(1)}},
       "UI_LAYOUT_READ_FAILURE path=data/ui/fe_1.xsh error=%d\n"},
      {"the texture file not a shape file", {{"data/ui/fe.lui", layout_file(1)}, {"data/ui/fe_1.xsh", Bytes(24, 7)}},
       "UI_LAYOUT_REFUSED path=data/ui/fe_1.xsh size=24\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileServiceRig files(c.disc);
    ASSERT_TRUE(files.started);
    DrawRig draw;
    UiManager manager;
    ui_manager_init(&manager);
    UiLayoutLoader loader{};
    const int32_t priority = 3;
    // Capturing spans the open call alone, so output from the set-up or the teardown cannot enter
    // the comparison.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, ui_layout_loader_open(&loader, &manager, draw.d, files.service, "data/ui/fe", &priority));
    const std::string out = testing::internal::GetCapturedStderr();
    std::string line = c.line;
    const size_t code = line.find("%d");
    if (code != std::string::npos) {
      // The layout file is read first. If its data is present, the missing file must be the
      // texture file, and the code is taken from that one.
      const int32_t missing = loader.lui.data ? loader.xsh.last_error : loader.lui.last_error;
      EXPECT_NE(missing, 0);
      line.replace(code, 2, std::to_string(missing));
    }
    // Comparing the whole output, not searching in it, is what proves that one line is printed and
    // no more.
    EXPECT_EQ(out, line);
    ASSERT_EQ(1, ui_layout_loader_unload(&loader, &manager, files.service, priority));
    ASSERT_EQ(1, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));
  }
}

TEST(UiResources, TextureCreationFailureSetsStateTwo) {
  ShpxTestFile f;
  ShpxTestImage good, bad;
  bad.type = 0x68;  // a YUY2 image with a mip chain the creation refuses
  bad.mips = 3;
  ShpxTestEntry a, b;
  a.block = shpx_image_block(good);
  b.tag = "img1";
  b.block = shpx_image_block(bad);
  f.entries = {a, b};
  // Both images use texture 0 here, so the open cannot fail over an image index and the refused
  // texture is left as the cause.
  FileServiceRig files({{"data/ui/fe.lui", layout_file(0)}, {"data/ui/fe_1.xsh", shpx_file(f)}});
  DrawRig draw;
  UiManager manager;
  ui_manager_init(&manager);
  UiLayoutLoader loader{};
  const int32_t priority = 3;
  EXPECT_EQ(0, ui_layout_loader_open(&loader, &manager, draw.d, files.service, "data/ui/fe", &priority));
  EXPECT_EQ(UI_LOADER_TEXTURE_FAILED, loader.state);
  // The count covers the textures that were really created, so destroy releases the first and does
  // not touch a handle that never existed.
  EXPECT_EQ(1u, loader.texture_count);
  EXPECT_NE(0, loader.error);
  ASSERT_EQ(1, ui_layout_loader_unload(&loader, &manager, files.service, priority));
  ASSERT_EQ(1, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));
  EXPECT_EQ(nullptr, loader.xsh.data);
}

}  // namespace

namespace {

// Runs the loader with replacement artwork switched on, inside a temporary user folder. The
// settings are opened after that folder and closed before it.
class UiResourcesRemix : public ::testing::Test {
 protected:
  void SetUp() override {
    user_env_open(&env);
    ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    // Parents come first, since each call makes one folder.
    for (const char* d : {"/mods", "/mods/remix", "/mods/remix/ui"}) folder_make(env.program + d);
    // Style 2 is the remix style. It is set after the settings are loaded, so the load cannot
    // overwrite it.
    settings.interface_style = 2;
  }
  void TearDown() override {
    user_settings_close(&settings);
    user_env_close(&env);
  }
  UserEnv env;
  UserSettings settings;
};

TEST_F(UiResourcesRemix, ArtworkGuidesAndThePausePicture) {
  Bytes xsh = two_textures();
  char digest[65] = {0};
  // The digest is computed from the whole texture file and forms part of the picture names, so a
  // replacement applies to exactly these bytes. The same xsh must therefore be served from the
  // disc below.
  ASSERT_EQ(1, remix_digest_name(xsh.data(), xsh.size(), digest));
  std::string dir = env.program + "/mods/remix/ui/";
  file_put(dir + "00-" + digest + ".png", png_build(16, 16));  // texture 00 replaced at scale 4
  Bytes guides = lui::guides(1, {{name_hash("18options"), 1772}});
  file_put(dir + "00.guides", std::string(guides.begin(), guides.end()));
  Bytes v2 = lui::guides(2, {{5, 6}});
  file_put(dir + "01.guides", std::string(v2.begin(), v2.end()));  // 01 is not replaced: never read
  file_put(dir + "pause-" + std::string(digest) + ".png", png_build(2048, 1024));
  FileServiceRig files({{"data/ui/ov.lui", layout_file(1)}, {"data/ui/ov_1.xsh", xsh}});
  DrawRig draw;
  UiManager manager;
  ui_manager_init(&manager);
  UiLayoutLoader loader{};
  const int32_t priority = 3;
  ASSERT_EQ(1, ui_layout_loader_open(&loader, &manager, draw.d, files.service, "data/ui/ov", &priority));
  // One guide means that 00.guides was read and 01.guides was not, because guides are taken for
  // replaced textures.
  ASSERT_EQ(1u, loader.guides.count);
  EXPECT_NE(nullptr, ui_guide_find(&loader.guides, name_hash("18options"), 1772));
  // The pause picture is added after the two textures of the file, at index 2. It shares their
  // array, so the same destroy releases it.
  ASSERT_EQ(3u, loader.texture_count);
  EXPECT_EQ(loader.textures[2], ui_layout_loader_pause_texture(&loader));
  EXPECT_GE(ui_layout_loader_pause_texture(&loader), 0);
  ASSERT_EQ(1, ui_layout_loader_unload(&loader, &manager, files.service, priority));
  ASSERT_EQ(1, ui_layout_loader_destroy(&loader, draw.d, files.service, priority));
}

}  // namespace
