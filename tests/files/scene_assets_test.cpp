/*
 * Runs the scene asset table in step with a plain reference model, then checks single cases by
 * hand: shared paths, packed data, error codes, a full group, deferred loads and the exact budget
 * limit. The fixture's begin() puts the FileSpecs on a volume and readies the table, so it comes
 * before the first acquire. Its acquire() pumps until no load is in flight, so tests look at
 * settled entries and byte counts. The last test covers the asset registry alone.
 */
#include "files/scene_assets.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/files/files_fixture.h"
#include "tests/support/lz_builder.h"

namespace {

struct FileSpec {
  std::string path;
  std::vector<uint8_t> stored;   // as in the package
  std::vector<uint8_t> content;  // after unpacking
};

// The reference: what the table should hold, entry by entry, by the rules of least
// recently acquired reuse and the one budget.
struct Model {
  // An empty path marks a free slot. With data set, size is counted in loaded; data without
  // references is an idle entry, kept for reuse and open to eviction.
  struct Slot {
    std::string path;
    int64_t size = 0;
    int32_t refs = 0;
    // Stamp of the latest acquire, from the group's own counter, so it can't be compared between
    // groups.
    int32_t order = 0;
    bool data = false;
  };
  Slot slots[SCENE_ASSET_GROUPS][SCENE_ASSET_ENTRIES];
  int32_t counter[SCENE_ASSET_GROUPS];
  int64_t loaded = 0;
  int evictions = 0;  // of entries with data
  Model() {
    for (int32_t& c : counter) c = 1;
  }
  // Frees the slot either way, but only an entry with data gives bytes back and counts, so
  // acquire() can call it on an empty slot too.
  void evict(int g, int i) {
    if (slots[g][i].data) {
      loaded -= slots[g][i].size;
      evictions++;
    }
    slots[g][i] = Slot();
  }
  bool idle(int g, int i) const { return slots[g][i].refs == 0 && slots[g][i].data; }
  int least_recent(int g) const {
    int best = -1;
    for (int i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
      if (idle(g, i) && (best < 0 || slots[g][i].order < slots[g][best].order)) best = i;
    }
    return best;
  }
  // Idle entries of other groups go first, by group and index whatever their age; the group's own
  // go last, oldest stamp first. The total is checked before each eviction, so no more go than
  // needed. Reaching the budget exactly is allowed: with 100 bytes left, n = 100 evicts nothing.
  void make_room(int g, int64_t n) {
    if (loaded + n <= SCENE_ASSET_BUDGET) return;
    for (int o = 0; o < SCENE_ASSET_GROUPS; ++o) {
      if (o == g) continue;
      for (int i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
        if (loaded + n <= SCENE_ASSET_BUDGET) return;
        if (idle(o, i)) evict(o, i);
      }
    }
    while (loaded + n > SCENE_ASSET_BUDGET) {
      int i = least_recent(g);
      if (i < 0) return;
      evict(g, i);
    }
  }
  // A path already in the group is shared, idle or not: it gets a new stamp and one more
  // reference, but no bytes. Otherwise the first slot without data and references is taken, then
  // the least recent idle one; -1 means there is neither.
  int acquire(int g, const FileSpec& f) {
    for (int i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
      if (slots[g][i].path == f.path) {
        slots[g][i].order = counter[g]++;
        slots[g][i].refs++;
        return i;
      }
    }
    int chosen = -1;
    for (int i = 0; i < SCENE_ASSET_ENTRIES && chosen < 0; ++i) {
      if (slots[g][i].refs == 0 && !slots[g][i].data) chosen = i;
    }
    if (chosen < 0) chosen = least_recent(g);
    if (chosen < 0) return -1;
    // The old entry's bytes leave the count before room is made for the new ones, or more would be
    // evicted than needed. With refs at 1 the slot isn't idle, so make_room() can't pick it.
    evict(g, chosen);
    Slot& s = slots[g][chosen];
    s.path = f.path;
    s.order = counter[g]++;
    s.refs = 1;
    int64_t packed = (int64_t)f.stored.size();
    make_room(g, packed);
    loaded += packed;
    s.size = packed;
    s.data = true;
    // Room for the whole unpacked size is asked for while the packed bytes still count; then
    // loaded grows by the difference. For 30 packed and 100 unpacked bytes, loaded rises by 30,
    // make_room() wants 100 more, and loaded ends 100 up.
    if (f.content.size() != f.stored.size() || f.content != f.stored) {
      make_room(g, (int64_t)f.content.size());
      loaded += (int64_t)f.content.size() - packed;
      s.size = (int64_t)f.content.size();
    }
    return chosen;
  }
  // Returns 0 while references remain and 2 when the last one goes. The data stays and counts
  // against the budget until its room is needed.
  int release(int g, int i) {
    if (--slots[g][i].refs > 0) return 0;
    if (!slots[g][i].data) evict(g, i);
    return 2;
  }
};

class SceneAssetTest : public FilesTest {
 public:
  void SetUp() override { table = std::make_unique<SceneAssetTable>(); }
  // settle() still pumps the service, so this runs before the base class tears down.
  void TearDown() override {
    if (service) {
      EXPECT_TRUE(settle());
      EXPECT_EQ(scene_asset_table_clear(table.get()), 1);
      EXPECT_EQ(table->loaded_bytes, 0);
    }
    FilesTest::TearDown();
  }
  void begin(const std::vector<FileSpec>& specs) {
    std::vector<XisoInputFile> files;
    for (const FileSpec& s : specs) files.push_back(bytes_file(s.path.c_str(), s.stored));
    start(files);
    scene_asset_table_init(table.get());
  }
  // Pumps until no load is in flight, at most 10 s.
  bool settle() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The table goes first, as its pump may finish the last load; the service is pumped only if
    // some are still open.
    while (table->loads_in_flight > 0 && std::chrono::steady_clock::now() < deadline) {
      if (!scene_asset_pump(table.get(), service, nullptr, &priority)) return false;
      int32_t error = 0;
      if (table->loads_in_flight > 0) file_service_pump(service, &error);
    }
    return table->loads_in_flight == 0;
  }
  // Returns the entry's index, or -1 with the code in error_out when refused. A deferred acquire
  // takes an entry without loading the file, so tests below can use names that are not on the
  // volume.
  int acquire(uint32_t group, const std::string& path, int32_t deferred = 0, int32_t* error_out = nullptr) {
    int32_t index = -1, error = 0;
    bool ok = scene_asset_acquire(table.get(), service, group, path.c_str(), 1, deferred, &priority, &index, &error);
    if (error_out) *error_out = error;
    if (!ok) return -1;
    EXPECT_TRUE(settle());
    return index;
  }
  std::unique_ptr<SceneAssetTable> table;
  int32_t priority = 40;
};

FileSpec plain(const std::string& path, size_t size, uint32_t seed) {
  FileSpec f;
  f.path = path;
  f.content.resize(size);
  std::mt19937 rng(seed);
  for (uint8_t& b : f.content) b = (uint8_t)rng();
  f.stored = f.content;
  return f;
}

// Runs of 64 equal bytes, which compress well: with seed 3, bytes 0 to 63 are 0 and bytes 64 to
// 127 are 3.
FileSpec packed(const std::string& path, size_t size, uint32_t seed) {
  FileSpec f;
  f.path = path;
  f.content.resize(size);
  for (size_t i = 0; i < size; ++i) f.content[i] = (uint8_t)((i / 64) * seed);
  f.stored = lz_compress(f.content);
  return f;
}

}  // namespace

TEST_F(SceneAssetTest, RandomWorkloadFollowsTheReferenceModel) {
  std::vector<FileSpec> specs;
  std::mt19937 rng(77);
  for (int i = 0; i < 40; ++i) {
    char name[32];
    snprintf(name, sizeof name, "data/fe/a%02d.dat", i);
    // The + 1 keeps seed 0, which would make the content all zeros, away from packed().
    specs.push_back(i % 5 == 0 ? packed(name, 200000 + rng() % 700000, (uint32_t)i + 1)
                               : plain(name, 150000 + rng() % 600000, (uint32_t)i));
  }
  begin(specs);
  Model model;
  const uint32_t groups[] = {0, 4, 9};
  std::vector<std::pair<uint32_t, int>> held;
  for (int step = 0; step < 1000; ++step) {
    // At most six references are held at once, so idle entries build up for eviction. A pair may
    // be held twice and is then released twice.
    if (held.size() < 6 && (held.empty() || rng() % 10 < 6)) {
      uint32_t g = groups[rng() % 3];
      const FileSpec& f = specs[rng() % specs.size()];
      int got = acquire(g, f.path);
      int want = model.acquire((int)g, f);
      ASSERT_EQ(got, want) << step;
      held.push_back({g, got});
      const SceneAsset& e = table->groups[g][got];
      ASSERT_EQ(e.size, (int32_t)f.content.size());
      ASSERT_EQ(memcmp(e.data, f.content.data(), f.content.size()), 0) << step;
    } else {
      size_t k = rng() % held.size();
      // Copied, not referenced, as the erase below shifts the vector.
      auto [g, i] = held[k];
      held.erase(held.begin() + (long)k);
      ASSERT_EQ(scene_asset_release(table.get(), g, (uint32_t)i), model.release((int)g, i)) << step;
    }
    ASSERT_EQ(table->loaded_bytes, model.loaded) << step;
    ASSERT_LE(table->loaded_bytes, SCENE_ASSET_BUDGET) << step;
    for (uint32_t g : groups) {
      for (int i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
        const SceneAsset& e = table->groups[g][i];
        const Model::Slot& s = model.slots[g][i];
        ASSERT_EQ(std::string(e.path), s.path) << step << " " << g << " " << i;
        ASSERT_EQ(e.references, s.refs);
        ASSERT_EQ(e.buffer != nullptr, s.data);
        // Eviction resets the model's stamp to 0, so stamps are compared only where there is data.
        if (s.data) {
          ASSERT_EQ(e.order, s.order);
        }
      }
    }
  }
  EXPECT_GT(model.evictions, 50);  // the budget was reached again and again
  // Everything held is still there, intact.
  for (auto [g, i] : held) {
    const SceneAsset& e = table->groups[g][i];
    ASSERT_NE(e.data, nullptr);
    for (const FileSpec& f : specs) {
      if (f.path == e.path) {
        EXPECT_EQ(memcmp(e.data, f.content.data(), f.content.size()), 0);
      }
    }
    scene_asset_release(table.get(), g, (uint32_t)i);
  }
  // Evicting answers 1 for slots that were never used as well.
  for (uint32_t g = 0; g < (uint32_t)SCENE_ASSET_GROUPS; ++g) {
    for (uint32_t i = 0; i < (uint32_t)SCENE_ASSET_ENTRIES; ++i) EXPECT_EQ(scene_asset_evict(table.get(), g, i), 1);
  }
  EXPECT_EQ(table->loaded_bytes, 0);
  EXPECT_EQ(volume->open_handles, 0);
}

TEST_F(SceneAssetTest, SharedPathsPackedDataAndFailures) {
  FileSpec p = packed("data/fe/packed.dat", 50000, 3);
  begin({plain("data/fe/a.dat", 1000, 1), p, plain("data/fe/empty.dat", 0, 2)});
  int a = acquire(2, "data/fe/a.dat");
  ASSERT_GE(a, 0);
  EXPECT_EQ(acquire(2, "data/fe/a.dat"), a);
  EXPECT_EQ(table->groups[2][a].references, 2);
  EXPECT_EQ(scene_asset_release(table.get(), 2, (uint32_t)a), 0);
  EXPECT_EQ(scene_asset_release(table.get(), 2, (uint32_t)a), 2);
  EXPECT_NE(table->groups[2][a].data, nullptr);  // cached for reuse
  EXPECT_EQ(table->loaded_bytes, 1000);

  int k = acquire(2, p.path);
  ASSERT_GE(k, 0);
  EXPECT_EQ(table->groups[2][k].size, 50000);
  EXPECT_EQ(memcmp(table->groups[2][k].data, p.content.data(), 50000), 0);
  // 1,000 bytes of the idle a.dat plus 50,000 unpacked; the packed size no longer counts.
  EXPECT_EQ(table->loaded_bytes, 51000);

  int32_t error = 0;
  EXPECT_EQ(acquire(2, "data/fe/none.dat", 0, &error), -1);
  EXPECT_EQ(error, ZARN_EIO);  // not found carries no code
  EXPECT_EQ(table->last_error.kind, FILE_STATUS_NOT_FOUND);
  EXPECT_EQ(acquire(2, "data/fe/empty.dat", 0, &error), -1);
  EXPECT_EQ(table->last_error.kind, FILE_STATUS_UNSUPPORTED);

  // 255 characters are accepted, 256 are not. Both are deferred, so the length decides and not
  // whether the file exists.
  std::string longest(255, 'x'), too_long(256, 'x');
  EXPECT_GE(acquire(3, longest, 1), 0);
  EXPECT_EQ(acquire(3, too_long, 1, &error), -1);
  EXPECT_EQ(error, ZARN_ENAMETOOLONG);
  int32_t index = 0;
  EXPECT_FALSE(scene_asset_acquire(table.get(), service, 10, "x", 1, 0, &priority, &index, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_FALSE(scene_asset_acquire(table.get(), service, 1, "x", 1, 0, nullptr, &index, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST_F(SceneAssetTest, AFullGroupAndDeferredOrder) {
  begin({plain("data/fe/B.dat", 100, 1), plain("data/fe/a.dat", 100, 2), plain("data/fe/c.dat", 100, 3)});
  // Each deferred acquire takes the next index and holds it, so no entry is idle when one more
  // path comes.
  for (int i = 0; i < SCENE_ASSET_ENTRIES; ++i) ASSERT_EQ(acquire(5, std::string("p").append(std::to_string(i)), 1), i);
  int32_t error = 0;
  EXPECT_EQ(acquire(5, "one more", 1, &error), -1);
  EXPECT_EQ(error, ZARN_ENOSPC);

  // Deferred entries of type 8 are ordered by folded path and loaded one at a time.
  int32_t idx[3];
  // Acquired in reverse, so the order of acquiring can't pass for sorted order. By byte value "B"
  // would come before "a"; folded case gives a, B, c.
  const char* names[] = {"data/fe/c.dat", "data/fe/B.dat", "data/fe/a.dat"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(scene_asset_acquire(table.get(), service, 6, names[i], 8, 1, &priority, &idx[i], &error));
  }
  ASSERT_TRUE(scene_asset_order_deferred(table.get(), 6, 8, service, nullptr, &priority, &error));
  EXPECT_EQ(table->groups[6][idx[2]].order, 1);  // a
  EXPECT_EQ(table->groups[6][idx[1]].order, 2);  // B
  EXPECT_EQ(table->groups[6][idx[0]].order, 3);  // c
  EXPECT_EQ(table->loads_in_flight, 1);
  ASSERT_TRUE(settle());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table->groups[6][idx[i]].state, SCENE_ASSET_IN_USE) << i;
  EXPECT_FALSE(scene_asset_order_deferred(table.get(), 6, 9, service, nullptr, &priority, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST_F(SceneAssetTest, ExactlyTheBudgetFitsWithoutEvicting) {
  begin({plain("data/fe/big.dat", SCENE_ASSET_BUDGET - 100, 4), plain("data/fe/small.dat", 100, 5),
         plain("data/fe/one.dat", 1, 6)});
  int big = acquire(0, "data/fe/big.dat");
  ASSERT_GE(big, 0);
  ASSERT_EQ(scene_asset_release(table.get(), 0, (uint32_t)big), 2);
  ASSERT_GE(acquire(1, "data/fe/small.dat"), 0);
  EXPECT_NE(table->groups[0][big].data, nullptr);  // idle, but nothing needed its room
  EXPECT_EQ(table->loaded_bytes, SCENE_ASSET_BUDGET);
  ASSERT_GE(acquire(1, "data/fe/one.dat"), 0);      // one byte more: the idle entry goes
  EXPECT_EQ(table->groups[0][big].data, nullptr);
  EXPECT_EQ(table->loaded_bytes, 101);
}

TEST(AssetRegistry, KeysNodesAndTheFullMark) {
  AssetRegistry* r = nullptr;
  ASSERT_EQ(asset_registry_create(&r), 0);
  EXPECT_EQ(asset_registry_create(&r), 1);
  AssetKey key;
  EXPECT_EQ(asset_key_make(&key, 0x8000, 1), 1);  // negative
  ASSERT_EQ(asset_key_make(&key, 20, 7), 0);
  // Setting -1 clears a value, so a key without a node has nothing to store.
  EXPECT_EQ(asset_registry_set_primary(r, &key, -1), 0);  // never set: no node taken
  EXPECT_EQ(r->free_head, 0);
  EXPECT_EQ(asset_registry_get_primary(r, &key), -1);
  ASSERT_EQ(asset_registry_set_primary(r, &key, 5), 0);
  ASSERT_EQ(asset_registry_set_secondary(r, &key, 6), 0);
  EXPECT_EQ(asset_registry_get_primary(r, &key), 5);  // kinds of 16 and above keep their bit
  EXPECT_EQ(asset_registry_get_secondary(r, &key), 6);
  EXPECT_EQ(asset_registry_set_primary(r, &key, -1), 0);
  EXPECT_EQ(asset_registry_get_primary(r, &key), -1);
  EXPECT_EQ(asset_registry_get_secondary(r, &key), 6);
  // With both values cleared the node is free again. The loop below relies on it, as it fills
  // ASSET_REGISTRY_NODES nodes.
  EXPECT_EQ(asset_registry_set_secondary(r, &key, -1), 0);
  for (int32_t id = 0; id < ASSET_REGISTRY_NODES; ++id) {
    AssetKey k;
    ASSERT_EQ(asset_key_make(&k, 1, id * 7), 0);
    ASSERT_EQ(asset_registry_set_primary(r, &k, id), 0) << id;
  }
  AssetKey extra;
  ASSERT_EQ(asset_key_make(&extra, 2, 1), 0);
  EXPECT_EQ(asset_registry_set_primary(r, &extra, 1), 3);
  // The refused set must leave the stored values as they were.
  for (int32_t id = 0; id < ASSET_REGISTRY_NODES; ++id) {
    AssetKey k;
    asset_key_make(&k, 1, id * 7);
    EXPECT_EQ(asset_registry_get_primary(r, &k), id);
  }
  asset_registry_destroy(&r);
  EXPECT_EQ(r, nullptr);
}
