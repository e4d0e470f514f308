// The icon set of a reward category over a scene asset entry standing loaded and a draw
// context on the recording producer.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/scene_assets.h"
#include "frontend/core/fe_rewards.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

// Every image block is the same default image and only the tags differ (i000, i001, ...), so
// lookups can be told apart by name alone. With three images the last tag is i002, and i003 is the
// first name that must not be found.
std::vector<uint8_t> container(uint32_t images) {
  ShpxTestFile f;
  for (uint32_t i = 0; i < images; ++i) {
    ShpxTestEntry e;
    char tag[16];
    snprintf(tag, sizeof tag, "i%03u", i);
    e.tag = tag;
    e.block = shpx_image_block(ShpxTestImage{});
    f.entries.push_back(e);
  }
  return shpx_file(f);
}

struct Icons {
  DrawRig rig;
  // The set points into this table and into the rig's draw context, and the entry points into
  // bytes, so one fixture keeps them all alive together.
  std::unique_ptr<SceneAssetTable> table = std::make_unique<SceneAssetTable>();
  std::vector<uint8_t> bytes;
  RewardIconSet set;
  Icons() {
    scene_asset_table_init(table.get());
    reward_icons_init(&set);
  }
  // The container stands loaded in entry 5 of group 2, as the set's requested asset.
  void loaded(std::vector<uint8_t> file, int32_t state = SCENE_ASSET_IN_USE) {
    // The entry takes only a raw pointer and a size, so the fixture has to own the buffer for as
    // long as the set may read it.
    bytes = std::move(file);
    SceneAsset& a = table->groups[2][5];
    strcpy(a.path, "data/char/rwrdxbx.big|poster_icon.xsh");
    a.data = bytes.data();
    a.size = (int32_t)bytes.size();
    a.state = state;
    a.type = 0;
    // This one reference stands for the set's own request. The set has to give it back exactly
    // once, whether the icons get made or the load fails.
    a.references = 1;
    set.assets = table.get();
    set.draw = rig.d;
    set.group = 2;
    set.asset_index = 5;
    set.requested = 1;
  }
  int poll(int32_t* ready, uint32_t* err) { return reward_icons_poll(&set, ready, err); }
};

TEST(FeRewardIcons, AContainerBecomesNamedTexturesAndIsReleased) {
  Icons x;
  x.loaded(container(3));
  // Starting from 7, a value that is neither answer, shows that the poll really writes the flag.
  int32_t ready = 7;
  uint32_t err = 7;
  ASSERT_EQ(x.poll(&ready, &err), 1) << err;
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(x.set.icon_count, 3u);
  EXPECT_EQ(x.set.done, 1);
  // The reference is dropped by the poll that makes the textures, not by the later release.
  EXPECT_EQ(x.table->groups[2][5].references, 0);
  int32_t a = reward_icon_find(&x.set, "i000"), c = reward_icon_find(&x.set, "i002");
  EXPECT_GE(a, 0);
  EXPECT_GE(c, 0);
  EXPECT_NE(a, c);
  EXPECT_NE(texture_slot_at(&x.rig.d->textures, c), nullptr);
  EXPECT_EQ(reward_icon_find(&x.set, "i003"), -1);
  EXPECT_EQ(reward_icon_find(&x.set, nullptr), -1);
  ASSERT_EQ(x.poll(&ready, &err), 1);  // ready stays ready
  EXPECT_EQ(ready, 1);
  ASSERT_EQ(reward_icons_release(&x.set, &err), 1) << err;
  // The slot number was taken before the release, so this checks that the texture itself left the
  // draw context and not merely the set's record of it.
  EXPECT_EQ(texture_slot_at(&x.rig.d->textures, c), nullptr);
  EXPECT_EQ(x.set.icon_count, 0u);
  EXPECT_EQ(x.set.asset_index, -1);
  EXPECT_EQ(x.set.icons[0].selector, -1);
}

TEST(FeRewardIcons, AHundredAndEightyImagesFitAndOneMoreIsRefused) {
  {
    Icons x;
    x.loaded(container(180));
    int32_t ready = 0;
    uint32_t err = 0;
    ASSERT_EQ(x.poll(&ready, &err), 1) << err;
    EXPECT_EQ(x.set.icon_count, 180u);
    ASSERT_EQ(reward_icons_release(&x.set, &err), 1);
  }
  // A new fixture is needed because the limit is tested on a first poll: 181 images is one past
  // the 180 that fit, and the refusal must leave a count of 0 rather than 180 icons.
  Icons x;
  x.loaded(container(181));
  int32_t ready = 7;
  uint32_t err = 0;
  EXPECT_EQ(x.poll(&ready, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EOVERFLOW);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(x.set.icon_count, 0u);
  EXPECT_EQ(x.poll(&ready, &err), 0);  // latched
  EXPECT_EQ(err, (uint32_t)ZARN_EOVERFLOW);
  // Release reports the latched error as its result but still does its work, so a 0 from it does
  // not mean that the asset is still held.
  EXPECT_EQ(reward_icons_release(&x.set, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EOVERFLOW);
  EXPECT_EQ(x.table->groups[2][5].references, 0);  // the asset goes back all the same
}

TEST(FeRewardIcons, AssetStatesAndBadContainers) {
  struct Case {
    int32_t state;
    std::vector<uint8_t> file;
    int result;
    uint32_t err;
  } cases[] = {
      {SCENE_ASSET_LOADING, container(1), 1, 0},
      {SCENE_ASSET_CLAIMED, container(1), 1, 0},
      {SCENE_ASSET_IDLE, container(1), 0, ZARN_EIO},
      {7, container(1), 0, ZARN_EIO},
      {SCENE_ASSET_IN_USE, std::vector<uint8_t>(40, 0x41), 0, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    Icons x;
    x.loaded(c.file, c.state);
    int32_t ready = 7;
    uint32_t err = 7;
    EXPECT_EQ(x.poll(&ready, &err), c.result) << c.state;
    // The preset 7 must become 0 in the waiting cases, so err is written on success too.
    EXPECT_EQ(err, c.err) << c.state;
    EXPECT_EQ(ready, 0);
  }
  Icons x;
  int32_t ready = 0;
  uint32_t err = 0;
  EXPECT_EQ(x.poll(&ready, &err), 0);  // never requested
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  x.loaded(container(1));
  x.set.asset_index = 256;
  EXPECT_EQ(x.poll(&ready, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
}

TEST(FeRewardIcons, CheatCharactersHaveNoIconsAndABusySetRefusesALoad) {
  Icons x;
  uint32_t err = 0;
  // Category 8 has no icon container, so there is nothing to request and the first poll already
  // reports ready.
  ASSERT_EQ(reward_icons_load(&x.set, x.table.get(), nullptr, x.rig.d, 3, 8, &err), 1) << err;
  int32_t ready = 0;
  ASSERT_EQ(x.poll(&ready, &err), 1);
  EXPECT_EQ(ready, 1);
  // Ready does not mean free: a set stays busy until it is released, even one that holds no icons.
  EXPECT_EQ(reward_icons_load(&x.set, x.table.get(), nullptr, x.rig.d, 3, 8, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  ASSERT_EQ(reward_icons_release(&x.set, &err), 1);
  // The set was released just above, so none of these three loads can be refused for being busy.
  EXPECT_EQ(reward_icons_load(&x.set, x.table.get(), nullptr, x.rig.d, 10, 3, &err), 0);
  EXPECT_EQ(reward_icons_load(&x.set, x.table.get(), nullptr, x.rig.d, 3, 2, &err), 0);
  EXPECT_EQ(reward_icons_load(&x.set, nullptr, nullptr, x.rig.d, 3, 3, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
}

}  // namespace
