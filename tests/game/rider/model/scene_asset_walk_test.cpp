/*
 * Tests the walk that goes through a list of ids and releases the primary and secondary scene
 * assets registered under each one. The rig owns a table that counts references and a registry
 * that maps ids to table indices, and it builds the walk record that points at both. The record
 * carries its own progress, so calling the walk again on the same record shows that a finished or
 * stopped one stays that way.
 */
#include <gtest/gtest.h>

#include <memory>

#include "files/scene_assets.h"
#include "game/rider/model/rider_model.h"

namespace {

struct WalkRig {
  std::unique_ptr<SceneAssetTable> table{new SceneAssetTable};
  AssetRegistry* registry = nullptr;
  int32_t kind = 3;
  int32_t key_kind = 2;
  WalkRig() {
    scene_asset_table_init(table.get());
    EXPECT_EQ(asset_registry_create(&registry), 0);
  }
  ~WalkRig() { asset_registry_destroy(&registry); }
  // EXPECT is used because the ASSERT macros need a function that returns void.
  int32_t acquire(const char* path) {
    int32_t index = -1, error = 0;
    EXPECT_TRUE(scene_asset_acquire(table.get(), nullptr, (uint32_t)kind, path, 1, 1, nullptr, &index, &error));
    return index;
  }
  // A negative index leaves that slot unregistered. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  void set(int16_t id, int32_t primary, int32_t secondary) {
    AssetKey key;
    ASSERT_EQ(asset_key_make(&key, key_kind, id), 0);
    if (primary >= 0) {
      ASSERT_EQ(asset_registry_set_primary(registry, &key, primary), 0);
    }
    if (secondary >= 0) {
      ASSERT_EQ(asset_registry_set_secondary(registry, &key, secondary), 0);
    }
  }
  int32_t primary(int16_t id) {
    AssetKey key;
    asset_key_make(&key, key_kind, id);
    return asset_registry_get_primary(registry, &key);
  }
  int32_t secondary(int16_t id) {
    AssetKey key;
    asset_key_make(&key, key_kind, id);
    return asset_registry_get_secondary(registry, &key);
  }
  // The zeroed record is a walk not yet started. It borrows the rig's kind fields and the caller's
  // ids and count by pointer, so those have to outlive it.
  SceneAssetWalk walk(const int16_t (*ids)[2], const uint32_t* count) {
    SceneAssetWalk w = {};
    w.table = table.get();
    w.registry = registry;
    w.ids = ids;
    w.count_source = count;
    w.kind = &kind;
    w.key_kind = &key_kind;
    return w;
  }
};

TEST(SceneAssetWalk, ReleasesBothRegisteredAssetsOfEveryIdAndClearsTheKeys) {
  WalkRig rig;
  int32_t a = rig.acquire("a.xsh");
  int32_t b = rig.acquire("b.xsh");
  // The second acquire returns the same index and adds a reference. Ids 5 and 8 each give one
  // back, which brings b to 0.
  ASSERT_EQ(rig.acquire("b.xsh"), b);
  rig.set(5, a, b);
  rig.set(8, -1, b);
  // Id 7 has nothing registered, and the walk passes over it without an error.
  const int16_t ids[3][2] = {{5, 0}, {7, 0}, {8, 0}};
  uint32_t count = 3;
  SceneAssetWalk w = rig.walk(ids, &count);
  EXPECT_EQ(scene_asset_release_walk(&w), 0);
  EXPECT_EQ(w.cursor, 3u);
  EXPECT_EQ(rig.primary(5), -1);
  EXPECT_EQ(rig.secondary(5), -1);
  EXPECT_EQ(rig.secondary(8), -1);
  EXPECT_EQ(rig.table->groups[3][b].references, 0);
  EXPECT_EQ(rig.table->groups[3][a].references, 0);
  // The count was read when the walk started; done stays done.
  count = 9;
  EXPECT_EQ(scene_asset_release_walk(&w), 0);
}

TEST(SceneAssetWalk, AFailedReleaseStopsTheWalkWhereItWas) {
  WalkRig rig;
  int32_t a = rig.acquire("a.xsh");
  rig.set(4, a, -1);
  rig.set(6, 200, -1);  // an entry never taken
  // Id 4 is released and its key cleared. Id 6 then fails at cursor 1, step 0, and its key keeps
  // 200 because a key is cleared only after its release succeeds.
  const int16_t ids[2][2] = {{4, 1}, {6, 1}};
  uint32_t count = 2;
  SceneAssetWalk w = rig.walk(ids, &count);
  EXPECT_EQ(scene_asset_release_walk(&w), 2);
  EXPECT_EQ(w.stopped, 1u);
  EXPECT_EQ(w.cursor, 1u);
  EXPECT_EQ(w.step, 0u);
  EXPECT_EQ(rig.primary(4), -1);
  EXPECT_EQ(rig.primary(6), 200);
  // A stopped walk reports the same error again instead of going on.
  EXPECT_EQ(scene_asset_release_walk(&w), 2);
}

TEST(SceneAssetWalk, ChecksItsRecord) {
  WalkRig rig;
  const int16_t ids[1][2] = {{1, 0}};
  uint32_t count = 1;
  // Here 1 is the refusal. Id 1 has nothing registered, so an accepted record runs through with 0.
  // The last three cases pose as walks already under way: a cursor equal to the count is finished,
  // one above it is an error.
  struct Case {
    const char* what;
    void (*edit)(SceneAssetWalk&);
    int expect;
  };
  // Static, so the lambda can name it without a capture and still convert to a plain function
  // pointer.
  static int32_t negative = -1;
  const Case cases[] = {
      {"no kind", [](SceneAssetWalk& w) { w.kind = nullptr; }, 1},
      {"no key kind", [](SceneAssetWalk& w) { w.key_kind = nullptr; }, 1},
      {"a negative kind", [](SceneAssetWalk& w) { w.kind = &negative; }, 0},
      {"no table", [](SceneAssetWalk& w) { w.table = nullptr; }, 1},
      {"no registry", [](SceneAssetWalk& w) { w.registry = nullptr; }, 1},
      {"no ids", [](SceneAssetWalk& w) { w.ids = nullptr; }, 1},
      {"a cursor past the count", [](SceneAssetWalk& w) { w.started = 1, w.count = 1, w.cursor = 2; }, 1},
      {"a step above 3", [](SceneAssetWalk& w) { w.started = 1, w.count = 1, w.step = 4; }, 1},
      {"a cursor at the count", [](SceneAssetWalk& w) { w.started = 1, w.count = 1, w.cursor = 1; }, 0},
  };
  for (const Case& c : cases) {
    SceneAssetWalk w = rig.walk(ids, &count);
    c.edit(w);
    EXPECT_EQ(scene_asset_release_walk(&w), c.expect) << c.what;
  }
}

}  // namespace
