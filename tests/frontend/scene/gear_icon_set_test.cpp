// The shape texture loader and the equipment shop's icon set over scene asset entries
// standing loaded and a draw context on the recording producer.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/scene_assets.h"
#include "frontend/scene/gear_icons.h"
#include "gfx/draw/texture_slots.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

// Exercises the single-texture loader and the icon set against asset entries that the tests place
// and whose state they change by hand. Opening or starting takes a reference on an entry, polling
// notices when its state becomes in use and makes the texture, and releasing gives back what is
// still held. The reference counts and the texture slots are therefore checked together: a file
// must not stay held after its texture is made, and a texture must not outlive the release.
std::vector<uint8_t> icons_file(const std::vector<std::string>& names) {
  ShpxTestFile f;
  for (const std::string& n : names) {
    ShpxTestEntry e;
    e.tag = n.substr(0, 4);
    e.long_name = n;
    e.block = shpx_image_block(ShpxTestImage{});
    f.entries.push_back(e);
  }
  return shpx_file(f);
}

const char kBase[] = "data/char/rider03tx.big|rider03_icons.xsh";
const int32_t kPriority = 0;
// One byte whose address serves as a non-null service pointer; nothing may read through it.
uint8_t g_service_stand_in;

struct Rig {
  DrawRig draw;
  std::unique_ptr<SceneAssetTable> table = std::make_unique<SceneAssetTable>();
  std::vector<std::vector<uint8_t>> files;
  GearIconSet set;
  // Every path the tests ask for stands in the table already, so no read is started.
  FileService* service = reinterpret_cast<FileService*>(&g_service_stand_in);
  Rig() {
    scene_asset_table_init(table.get());
    gear_icons_reset(&set);
  }
  // The entry points into bytes kept by the rig. Growing the outer vector moves the inner vectors
  // without moving their heap buffers, so earlier entries stay valid. The path must match the
  // requested one exactly, and the group is 3 as in open().
  SceneAsset& place(int32_t index, const char* path, std::vector<uint8_t> bytes, int32_t state = SCENE_ASSET_IN_USE) {
    files.push_back(std::move(bytes));
    SceneAsset& a = table->groups[3][index];
    strcpy(a.path, path);
    a.data = files.back().data();
    a.size = (int32_t)files.back().size();
    a.state = state;
    a.type = GEAR_ICON_ASSET_TYPE;
    return a;
  }
  bool open(uint32_t* err) {
    return gear_icons_open(&set, table.get(), service, draw.d, 3, kBase, &kPriority, err);
  }
  // A negative selector means no texture and is not looked up.
  bool texture(int32_t selector) { return selector >= 0 && texture_slot_at(&draw.d->textures, selector) != nullptr; }
};

TEST(ShapeTextureLoader, FirstImageBecomesATextureAndTheFileIsGivenBack) {
  Rig r;
  SceneAsset& a = r.place(7, "x.big|poster.xsh", icons_file({"poster"}), SCENE_ASSET_LOADING);
  ShapeTextureLoader l;
  shape_texture_load_clear(&l);
  uint32_t err = 0;
  ASSERT_TRUE(shape_texture_load_start(&l, r.table.get(), r.service, r.draw.d, 3, "x.big|poster.xsh", &kPriority, &err));
  EXPECT_EQ(a.references, 1);
  // A loader that already holds an entry refuses a second start with 22, even for the same path.
  EXPECT_FALSE(shape_texture_load_start(&l, r.table.get(), r.service, r.draw.d, 3, "x.big|poster.xsh", &kPriority, &err));
  EXPECT_EQ(err, 22u);
  // Starts at 1 so that the poll has to write the 0.
  int32_t ready = 1;
  ASSERT_TRUE(shape_texture_load_poll(&l, &ready, &err));
  EXPECT_EQ(ready, 0);  // still loading
  a.state = SCENE_ASSET_IN_USE;
  ASSERT_TRUE(shape_texture_load_poll(&l, &ready, &err)) << err;
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(r.texture(l.selector));
  // The pixels are in the texture by now, so the file is given back here. The release further down
  // must not give it back again, which would take the count below zero.
  EXPECT_EQ(a.references, 0);
  int32_t selector = l.selector;
  ASSERT_TRUE(shape_texture_load_release(&l, &err));
  EXPECT_FALSE(r.texture(selector));
  EXPECT_EQ(l.entry, -1);
  EXPECT_EQ(a.references, 0);
}

TEST(ShapeTextureLoader, ShortDataOrAnOffsetOutsideGives22) {
  std::vector<uint8_t> good = icons_file({"poster"});
  // The offset of the first image is the four bytes from 20 to 23, so 23 bytes cut off its last
  // byte.
  std::vector<uint8_t> short_file(good.begin(), good.begin() + 23);
  std::vector<uint8_t> outside = good;
  // An offset equal to the size is the smallest one outside the file.
  uint32_t off = (uint32_t)outside.size();
  memcpy(&outside[20], &off, 4);
  for (const std::vector<uint8_t>& bytes : {short_file, outside}) {
    Rig r;
    SceneAsset& a = r.place(1, "p.xsh", bytes);
    ShapeTextureLoader l;
    shape_texture_load_clear(&l);
    uint32_t err = 0;
    ASSERT_TRUE(shape_texture_load_start(&l, r.table.get(), r.service, r.draw.d, 3, "p.xsh", &kPriority, &err));
    int32_t ready = 0;
    EXPECT_FALSE(shape_texture_load_poll(&l, &ready, &err));
    EXPECT_EQ(err, 22u);
    EXPECT_FALSE(shape_texture_load_poll(&l, &ready, &err));  // latched
    EXPECT_EQ(err, 22u);
    // Release still reports the latched error, yet it has to give the reference back.
    EXPECT_FALSE(shape_texture_load_release(&l, &err));
    EXPECT_EQ(err, 22u);
    EXPECT_EQ(a.references, 0);  // given back on release
  }
}

TEST(GearIconSet, SmallIconIsMadeOnceThenItsPixelsReplaced) {
  Rig r;
  r.place(0, kBase, icons_file({"hat01", "hat02", "board3"}), SCENE_ASSET_LOADING);
  uint32_t err = 0;
  ASSERT_TRUE(r.open(&err)) << err;
  // Not -1, so the answer has to be written. Asking before the file has loaded is a success
  // without a picture.
  int32_t sel = 5;
  ASSERT_TRUE(gear_icons_small(&r.set, "hat01", &sel, &err));
  EXPECT_EQ(sel, -1);  // the file is not there yet
  r.table->groups[3][0].state = SCENE_ASSET_IN_USE;
  int32_t changed = 0;
  ASSERT_TRUE(gear_icons_poll(&r.set, 0, &changed, &err));
  // Tells the caller to ask for its icons again.
  EXPECT_EQ(changed, 1);
  ASSERT_TRUE(gear_icons_small(&r.set, "hat01", &sel, &err)) << err;
  ASSERT_TRUE(r.texture(sel));
  int32_t again = -1;
  // The same selector comes back with other pixels, so one texture serves whichever small icon was
  // asked for last. A name that is not in the file gives -1 without an error.
  ASSERT_TRUE(gear_icons_small(&r.set, "board3", &again, &err)) << err;
  EXPECT_EQ(again, sel);
  ASSERT_TRUE(gear_icons_small(&r.set, "nothing", &again, &err));
  EXPECT_EQ(again, -1);
  ASSERT_TRUE(gear_icons_release(&r.set, &err)) << err;
  EXPECT_FALSE(r.texture(sel));
  EXPECT_EQ(r.table->groups[3][0].references, 0);
}

TEST(GearIconSet, OpenRefusals) {
  Rig r;
  uint32_t err = 0;
  // With its terminator this takes 257 bytes, and it is refused with 38.
  std::string long_path(256, 'a');
  EXPECT_FALSE(gear_icons_open(&r.set, r.table.get(), r.service, r.draw.d, 3, long_path.c_str(), &kPriority, &err));
  EXPECT_EQ(err, 38u);
  EXPECT_FALSE(gear_icons_open(&r.set, r.table.get(), r.service, r.draw.d, 10, kBase, &kPriority, &err));
  EXPECT_EQ(err, 22u);
  r.place(0, kBase, icons_file({"hat01"}));
  ASSERT_TRUE(r.open(&err));
  // An open set has to be released before it can be opened again.
  EXPECT_FALSE(r.open(&err));
  EXPECT_EQ(err, 22u);
  ASSERT_TRUE(gear_icons_release(&r.set, &err));
}

// The digits of the icon name choose the file: hat01 leads to the _01 file and hat02 to _02. The
// wait is 20 polls, and a new request starts it afresh, so the 10 polls spent on the first request
// do not count towards the second.
TEST(GearIconSet, ASecondLargeRequestInsideTheDelayNeverStartsTheFirst) {
  Rig r;
  r.place(0, kBase, icons_file({"hat01"}));
  SceneAsset& first = r.place(1, "data/char/rider03tx.big|rider03_icons_01.xsh", icons_file({"big1"}));
  SceneAsset& second = r.place(2, "data/char/rider03tx.big|rider03_icons_02.xsh", icons_file({"big2"}));
  uint32_t err = 0;
  ASSERT_TRUE(r.open(&err));
  int32_t changed = 0;
  ASSERT_TRUE(gear_icons_request_large(&r.set, "hat01", 1, &err));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(gear_icons_poll(&r.set, 1, &changed, &err));
  ASSERT_TRUE(gear_icons_request_large(&r.set, "hat02", 1, &err));
  // Polls 1 to 19 must leave the second file untouched; the sum checks its order and its
  // references at once.
  for (int i = 1; i < 20; ++i) {
    ASSERT_TRUE(gear_icons_poll(&r.set, 1, &changed, &err));
    ASSERT_EQ(second.order + second.references, 0) << "started early at poll " << i;
  }
  EXPECT_EQ(r.set.current, -1);
  ASSERT_TRUE(gear_icons_poll(&r.set, 1, &changed, &err));  // the 20th
  EXPECT_EQ(changed, 1);  // loaded already, so it is current at once
  EXPECT_TRUE(r.texture(r.set.current));
  EXPECT_EQ(first.references, 0);
  EXPECT_EQ(first.order, 0);  // never acquired
  EXPECT_EQ(second.references, 0);  // given back once the texture was made
  // The equip view does not count down.
  ASSERT_TRUE(gear_icons_request_large(&r.set, "hat01", 0, &err));
  // The new request moves the picture on show into previous, so there is still something to draw
  // while the next one is on its way.
  int32_t shown = r.set.previous;
  EXPECT_TRUE(r.texture(shown));  // kept until the next request
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(gear_icons_poll(&r.set, 0, &changed, &err));
  EXPECT_EQ(r.set.current, -1);
  // Polls with 0 left the request waiting; the first poll with 1 completes it, without the 20
  // polls of a buy view request.
  ASSERT_TRUE(gear_icons_poll(&r.set, 1, &changed, &err));
  EXPECT_TRUE(r.texture(r.set.current));
  int32_t current = r.set.current;
  // Both the picture on show and the previous one are freed, and the indices go back to -1.
  ASSERT_TRUE(gear_icons_release(&r.set, &err)) << err;
  EXPECT_FALSE(r.texture(shown));
  EXPECT_FALSE(r.texture(current));
  EXPECT_EQ(r.set.current, -1);
  EXPECT_EQ(r.set.countdown, -1);
}

}  // namespace
