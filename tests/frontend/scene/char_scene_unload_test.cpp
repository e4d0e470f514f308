// The character scene's resumable unload and the pair teardown: every attachment given up a
// step at a time, the catalogue's use count and the pending asset dropped, and the texture
// lists freed scene 1 first.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/gamedata/bolt_on.h"
#include "files/scene_assets.h"
#include "frontend/scene/char_scene.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
#include "tests/frontend/scene/scene_rig.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

// An attachment that needs `steps` calls before it reports nothing left.
struct Attachment {
  // base has to stay the first member: step gets a pointer to base and casts it back to the
  // Attachment, which works because both have the same address.
  CharSceneRelease base = {&Attachment::step};
  int steps = 2;
  int calls = 0;
  static int step(CharSceneRelease* self) {
    Attachment* a = reinterpret_cast<Attachment*>(self);
    ++a->calls;
    // With steps = 2 the first call answers 0 (more to do) and the second 1 (nothing left).
    return a->calls >= a->steps;
  }
};

const CharSceneTransform kBase = {{0, 0, 0, 1}, {0, 0, 0, 1}};

int32_t make_texture(DrawRig& rig) {
  std::vector<uint8_t> block = shpx_image_block(ShpxTestImage{});
  int32_t selector = -1;
  TextureCreateReport report = {};
  if (!texture_slot_create(rig.d, -1, 1, block.data(), block.size(), &selector, &report)) return -1;
  return selector;
}

bool texture_live(DrawRig& rig, int32_t selector) {
  // The sign is tested first, so -1, the value make_texture gives on failure, counts as not live
  // without a lookup.
  return selector >= 0 && texture_slot_at(&rig.d->textures, selector) != nullptr;
}

TEST(CharSceneUnload, AnEmptySceneIsUnloadedAtOnce) {
  CharacterScene s;
  ASSERT_TRUE(character_scene_init(&s, &kBase));
  // An empty scene gets through all steps in one call, needs no draw device and stays finished at
  // step 7 when asked again.
  EXPECT_TRUE(character_scene_unload_step(&s, nullptr));
  EXPECT_EQ(s.unload_step, 7);
  EXPECT_TRUE(character_scene_unload_step(&s, nullptr));
  EXPECT_FALSE(character_scene_unload_step(nullptr, nullptr));
}

TEST(CharSceneUnload, ResumesUntilEveryAttachmentIsGivenUp) {
  DrawRig draw;
  auto table = std::make_unique<SceneAssetTable>();
  scene_asset_table_init(table.get());
  SceneAsset& pending = table->groups[3][9];
  strcpy(pending.path, "item.bin");
  pending.state = SCENE_ASSET_IN_USE;
  pending.references = 1;
  BoltOnCatalogue catalogue = {};
  // A count that does not start at 0 shows that unload drops the one use taken by this scene and
  // no more: 30, 31, 30.
  catalogue.users = 30;
  Attachment effects, particles;
  effects.steps = 3;
  ScenePoseRig rig;
  ASSERT_TRUE(rig.build(16));
  CharacterScene& s = rig.scene;
  ASSERT_EQ(character_scene_hold_catalogue(&s, &catalogue), 0);
  EXPECT_EQ(catalogue.users, 31);
  s.effect_set = &effects.base;
  s.particles = &particles.base;
  s.orphan_texture = make_texture(draw);
  ASSERT_GE(s.orphan_texture, 0);
  int32_t orphan = s.orphan_texture;
  s.request_record.table = table.get();
  s.pending_group = 3;
  s.pending_index = 9;
  s.shown = 1;
  s.load_failed = 1;
  s.switch_deadline = 40;
  int calls = 0;
  // The two attachments need 3 + 2 = 5 calls in all, but unload returns false three times and true
  // on the fourth call: a call that finishes one attachment goes straight on to the other. The
  // limit of 20 ends the loop if unload makes no progress.
  while (!character_scene_unload_step(&s, draw.d) && calls < 20) {
    ++calls;
    // busy must be back to 0 between calls, as a busy scene makes no progress and the next call
    // would then be stuck.
    EXPECT_EQ(s.busy, 0);
  }
  EXPECT_EQ(calls, 3);  // the effect set takes three calls, the particles two
  EXPECT_EQ(effects.calls, 3);
  EXPECT_EQ(particles.calls, 2);
  EXPECT_EQ(s.unload_step, 7);
  EXPECT_EQ(s.handle, nullptr);
  EXPECT_EQ(s.retained, nullptr);
  EXPECT_EQ(s.instance, nullptr);
  EXPECT_EQ(s.effect_set, nullptr);
  EXPECT_EQ(s.particles, nullptr);
  EXPECT_EQ(s.catalogue, nullptr);
  EXPECT_EQ(catalogue.users, 30);
  EXPECT_FALSE(texture_live(draw, orphan));
  EXPECT_EQ(s.orphan_texture, -1);
  EXPECT_EQ(pending.references, 0);
  EXPECT_EQ(s.pending_group, -1);
  EXPECT_EQ(s.rider, -1);
  EXPECT_EQ(s.career_set, -1);
  EXPECT_EQ(s.switch_deadline, -1);
  EXPECT_EQ(s.shown + s.load_failed, 0);
}

TEST(CharSceneUnload, ABusySceneMakesNoProgress) {
  ScenePoseRig rig;
  ASSERT_TRUE(rig.build(16));
  rig.scene.busy = 1;
  EXPECT_FALSE(character_scene_unload_step(&rig.scene, nullptr));
  EXPECT_EQ(rig.scene.unload_step, 0);
  EXPECT_NE(rig.scene.handle, nullptr);
  rig.scene.busy = 0;
}

TEST(CharSceneUnload, AHandleWithoutItsInstanceWaits) {
  ScenePoseRig rig;
  ASSERT_TRUE(rig.build(16));
  ModelInstance* m = rig.scene.instance;
  // A handle without its instance holds the unload at step 1 and keeps it resumable: once the
  // pointer is back, one further call runs to the end.
  rig.scene.instance = nullptr;
  EXPECT_FALSE(character_scene_unload_step(&rig.scene, nullptr));
  EXPECT_EQ(rig.scene.unload_step, 1);
  rig.scene.instance = m;
  EXPECT_TRUE(character_scene_unload_step(&rig.scene, nullptr));
}

TEST(CharSceneCatalogue, FullOrHeldCataloguesRefuse) {
  BoltOnCatalogue full = {};
  full.users = -1;
  CharacterScene s;
  ASSERT_TRUE(character_scene_init(&s, &kBase));
  EXPECT_EQ(character_scene_hold_catalogue(&s, &full), 132);
  EXPECT_EQ(full.users, -1);
  // One more use would overflow the int32_t count, so the hold is refused with the same 132 as for
  // a negative count.
  full.users = INT32_MAX;
  EXPECT_EQ(character_scene_hold_catalogue(&s, &full), 132);
  BoltOnCatalogue c = {};
  ASSERT_EQ(character_scene_hold_catalogue(&s, &c), 0);
  // A scene holds one catalogue at a time: the second hold answers 16 and does not count a second
  // use.
  EXPECT_EQ(character_scene_hold_catalogue(&s, &c), 16);
  EXPECT_EQ(c.users, 1);
}

TEST(CharSceneCatalogue, HundredLoadsAndUnloadsLeaveTheUseCountAsItWas) {
  BoltOnCatalogue c = {};
  c.users = 30;  // the profile's own career blocks
  CharacterScene s;
  ASSERT_TRUE(character_scene_init(&s, &kBase));
  int held = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(character_scene_hold_catalogue(&s, &c), 0);
    s.rider = i % 10;
    s.career_set = i % 3;
    // Counts the rounds in which the hold gave exactly 31, so a leak in any round shows in held
    // even if the last count came out right.
    held += c.users == 31;
    ASSERT_TRUE(character_scene_unload_step(&s, nullptr));
    s.unload_step = 0;
  }
  EXPECT_EQ(held, 100);
  EXPECT_EQ(c.users, 30);
}

TEST(CharSceneTeardown, BothListsAreFreedAndTheScenesUnloaded) {
  DrawRig draw;
  CharacterScene pair[2];
  ASSERT_TRUE(character_scene_pair_init(pair, &kBase));
  std::vector<int32_t> made;
  for (int which = 0; which < 2; ++which) {
    for (int i = 0; i < 3; ++i) {
      int32_t t = make_texture(draw);
      ASSERT_GE(t, 0);
      pair[which].textures[i] = {1, t};
      made.push_back(t);
    }
    pair[which].texture_count = 3;
  }
  ASSERT_EQ(character_scene_teardown(pair, draw.d), 1);
  // Checked through made because teardown sets the list entries back to -1.
  for (int32_t t : made) EXPECT_FALSE(texture_live(draw, t)) << t;
  for (const CharacterScene& s : pair) {
    EXPECT_EQ(s.unload_step, 7);
    EXPECT_EQ(s.texture_count, 0u);
    EXPECT_EQ(s.busy, 0);
    for (const CharSceneTexture& t : s.textures) EXPECT_EQ(t.selector, -1);
  }
  // Scene 1 first: a failure in scene 1's list leaves scene 0's list untouched.
  CharacterScene again[2];
  ASSERT_TRUE(character_scene_pair_init(again, &kBase));
  int32_t keep = make_texture(draw);
  again[0].textures[0] = {1, keep};
  again[1].textures[0] = {1, 1535};  // never made: the release refuses
  // Teardown stops at the refused release and answers 0, with both scenes' busy flags dropped so
  // that it can be called again.
  EXPECT_EQ(character_scene_teardown(again, draw.d), 0);
  EXPECT_TRUE(texture_live(draw, keep));
  EXPECT_EQ(again[1].busy + again[0].busy, 0);
  // With the bad entry emptied, a second call gets past scene 1 and frees scene 0's texture.
  again[1].textures[0] = {0, -1};
  EXPECT_EQ(character_scene_teardown(again, draw.d), 1);
  EXPECT_FALSE(texture_live(draw, keep));
}

}  // namespace
