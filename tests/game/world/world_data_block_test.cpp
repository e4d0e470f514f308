/*
 * Feeds hand-built payload bytes to a WorldDataBlock and checks the table it exposes for raw, mesh
 * and volume types, and the error codes for cut or patched payloads. A loaded block has to be
 * destroyed before it can be loaded again, so one block on the stack serves several payloads in
 * turn. Volume blocks also count as users of a mask cache and give that count back when destroyed.
 * The last test covers blocks made by create, which carry a reference count.
 */
#include "game/world/world_data_block.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "tests/support/volume_builder.h"
#include "tests/support/world_payload_builder.h"

namespace {

struct Cache {
  VolumeMaskCache c = {};
  Cache() { EXPECT_EQ(volume_mask_cache_open(&c), 0); }
  ~Cache() { EXPECT_EQ(volume_mask_cache_close(&c), 0); }
};

TEST(WorldDataBlock, RawTypesExposeRegionTwo) {
  // With no tail the blob is the 16-byte header alone, so the table has a type and a count of 3
  // but null entries.
  std::vector<uint8_t> bare = data_block_raw(5, 3, {}, false);
  ASSERT_EQ(bare.size(), 16u);
  WorldDataBlock b = {};
  EXPECT_EQ(world_data_block_table_get(&b), nullptr);
  ASSERT_EQ(world_data_block_load(&b, 0, nullptr, bare.data(), bare.size()), 0);
  const WorldDataTable* t = world_data_block_table_get(&b);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, 5);
  EXPECT_EQ(t->count, 3u);
  EXPECT_EQ(t->entries, nullptr);
  EXPECT_EQ(world_data_block_load(&b, 0, nullptr, bare.data(), bare.size()), ZARN_EINVAL) << "in use";
  EXPECT_EQ(world_data_block_destroy(&b), 1);

  std::vector<uint8_t> with = data_block_raw(-2, 1, {9, 8, 7}, true);
  ASSERT_EQ(world_data_block_load(&b, 0, nullptr, with.data(), with.size()), 0);
  ASSERT_NE(b.table.entries, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(b.table.entries)[0], 9);
  EXPECT_EQ(static_cast<const uint8_t*>(b.table.entries), b.blob + 16);
  EXPECT_EQ(world_data_block_destroy(&b), 1);

  // An offset beyond the blob, and a short blob.
  std::vector<uint8_t> far = data_block_raw(5, 0, {1, 2}, true);
  // Byte 12 holds the offset of the entries, and no region can begin one past the end of the blob.
  uint32_t beyond = (uint32_t)far.size() + 1;
  memcpy(far.data() + 12, &beyond, 4);
  EXPECT_EQ(world_data_block_load(&b, 0, nullptr, far.data(), far.size()), ZARN_EINVAL);
  world_data_block_destroy(&b);
  EXPECT_EQ(world_data_block_load(&b, 0, nullptr, bare.data(), 15), ZARN_EINVAL);
}

TEST(WorldDataBlock, MeshGroupsVerticesAndCopies) {
  std::vector<uint8_t> blob = data_block_meshes({10, 11, 0, 30});
  WorldDataBlock b = {};
  ASSERT_EQ(world_data_block_load(&b, 0, nullptr, blob.data(), blob.size()), 0);
  ASSERT_EQ(b.table.count, 4u);
  const WorldMeshEntry* m = static_cast<const WorldMeshEntry*>(b.table.entries);
  struct Case {
    uint16_t tris;
    uint64_t groups, vertices;
  } cases[] = {{10, 0, 12}, {11, 2, 13}, {0, 0, 0}, {30, 3, 32}};
  // Vertices are triangles + 2, except 0 for the empty mesh. The group counts fit groups of ten
  // that start to exist at the eleventh triangle: 10 gives 0, 11 gives 2, 30 gives 3.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m[i].triangles, cases[i].tris);
    EXPECT_EQ(m[i].group_count, cases[i].groups) << i;
    EXPECT_EQ(m[i].vertex_count, cases[i].vertices) << i;
  }
  uint32_t last;
  // Records are 16 bytes apart, so 16 * 29 reaches the last of mesh 3's 30 triangles.
  memcpy(&last, m[3].triangle_records + 16 * 29, 4);
  EXPECT_EQ(last, 0x7000u + 29);
  // Triangle 10 is the last of mesh 1's 11, and its third corner is vertex 12, the last of 13.
  EXPECT_EQ(m[1].indexes[3 * 10 + 2], 12);
  EXPECT_NE(m[1].indexes, m[1].blob_indexes);
  EXPECT_EQ(world_data_block_destroy(&b), 1);

  // Triangle records cut off, and a missing group region.
  std::vector<uint8_t> cut(blob.begin(), blob.end() - 4 * 4 - 8 - 1);
  EXPECT_EQ(world_data_block_load(&b, 0, nullptr, cut.data(), cut.size()), ZARN_EINVAL);
  world_data_block_destroy(&b);
  std::vector<uint8_t> absent = blob;
  uint32_t none = 0xFFFFFFFFu;
  memcpy(absent.data() + 16 + 8, &none, 4);
  EXPECT_EQ(world_data_block_load(&b, 0, nullptr, absent.data(), absent.size()), ZARN_EINVAL);
  world_data_block_destroy(&b);
  std::vector<uint8_t> no_region3 = blob;
  memcpy(no_region3.data() + 12, &none, 4);
  EXPECT_EQ(world_data_block_load(&b, 0, nullptr, no_region3.data(), no_region3.size()), ZARN_EINVAL);
  world_data_block_destroy(&b);
}

TEST(WorldDataBlock, VolumesNeedAnOpenHolderAndCountOnIt) {
  VolumeSpec a, c;
  a.levels = 2;
  c.levels = 1;
  c.compressed = true;
  std::vector<uint8_t> blob = data_block_volumes({volume_stored(a), volume_stored(c)});
  WorldDataBlock b = {};
  // The three refusals for a bad holder are not followed by a destroy, yet the next load has to
  // succeed, so they must leave the block empty.
  EXPECT_EQ(world_data_block_load(&b, 0x0305, nullptr, blob.data(), blob.size()), ZARN_ENODEV);
  VolumeMaskCache closed = {};
  EXPECT_EQ(world_data_block_load(&b, 0x0305, &closed, blob.data(), blob.size()), ZARN_ENODEV);
  Cache cache;
  // One more user would wrap a full counter to 0, so the load is refused. The count is then put
  // back by hand.
  cache.c.users = UINT64_MAX;
  EXPECT_EQ(world_data_block_load(&b, 0x0305, &cache.c, blob.data(), blob.size()), ZARN_EOVERFLOW);
  cache.c.users = 0;
  ASSERT_EQ(world_data_block_load(&b, 0x0305, &cache.c, blob.data(), blob.size()), 0);
  EXPECT_EQ(cache.c.users, 1u);
  EXPECT_EQ(b.volumes_parsed, 2u);
  const VolumeOctree* v = static_cast<const VolumeOctree*>(b.table.entries);
  EXPECT_EQ(v[0].level_count, 2u);
  EXPECT_EQ(v[1].compressed, 1u);
  // The identity given to load reaches the volumes, and the cache slots below are found by it.
  EXPECT_EQ(v[1].identity, 0x0305);
  int32_t word;
  const uint8_t* copy;
  uint64_t size;
  ASSERT_EQ(world_data_block_volume_info(&b, &word, &copy, &size), 0);
  EXPECT_EQ(word, 0x0305);
  EXPECT_EQ(size, blob.size());
  // A query through the cache, then the destroy forgets the decoded masks.
  VolumeSphereSet s = {};
  s.main = {{0, 0, 0, 1}, 1.0f};
  float push[4], point[4];
  int hit;
  ASSERT_EQ(volume_octree_sphere_test(&v[1], &s, push, point, &hit), 0);
  bool cached = false;
  for (const VolumeMaskSlot& slot : cache.c.small) cached |= slot.identity == 0x0305;
  EXPECT_TRUE(cached);
  EXPECT_EQ(world_data_block_destroy(&b), 1);
  EXPECT_EQ(cache.c.users, 0u);
  // -1 marks a slot that belongs to no block. A slot left at 0x0305 could give stale masks to a
  // later block of the same identity.
  for (const VolumeMaskSlot& slot : cache.c.small) EXPECT_EQ(slot.identity, -1);

  // Region 3 too short for the volumes.
  std::vector<uint8_t> short_tail(blob.begin(), blob.end() - 1);
  EXPECT_EQ(world_data_block_load(&b, 0, &cache.c, short_tail.data(), short_tail.size()), ZARN_EINVAL);
  world_data_block_destroy(&b);
  EXPECT_EQ(cache.c.users, 0u);
  EXPECT_EQ(world_data_block_volume_info(&b, &word, &copy, &size), ZARN_EINVAL);
}

TEST(WorldDataBlock, ReferencesOfRegisteredAndRecreatedBlocks) {
  Cache cache;
  VolumeSpec a;
  std::vector<uint8_t> blob = data_block_volumes({volume_stored(a)});
  WorldDataBlock* registered = nullptr;
  ASSERT_EQ(world_data_block_create(&registered, &cache.c, 1, blob.data(), blob.size()), 0);
  registered->registered = 1;
  ASSERT_EQ(world_data_block_retain(registered), 0);
  // Create gives one reference and retain a second, so two releases bring refs to 0. The
  // registered flag keeps the block from being freed at that point.
  world_data_block_release(registered);
  world_data_block_release(registered);
  EXPECT_EQ(registered->refs, 0u);
  EXPECT_NE(registered->blob, nullptr) << "the row still holds it";
  EXPECT_EQ(world_data_block_destroy(registered), 1);
  // Destroy empties the block but leaves the struct itself to the test.
  free(registered);

  WorldDataBlock* replayed = nullptr;
  ASSERT_EQ(world_data_block_create(&replayed, &cache.c, 1, blob.data(), blob.size()), 0);
  EXPECT_EQ(world_data_block_destroy(replayed), 0) << "still referenced";
  world_data_block_release(replayed);  // freed: the sanitizer sees any leak
  EXPECT_EQ(cache.c.users, 0u);

  WorldDataBlock* other = nullptr;
  std::vector<uint8_t> meshes = data_block_meshes({1});
  // Create refuses a mesh payload and leaves the pointer null.
  EXPECT_EQ(world_data_block_create(&other, &cache.c, 1, meshes.data(), meshes.size()), ZARN_EILSEQ);
  EXPECT_EQ(other, nullptr);
  WorldDataBlock empty = {};
  EXPECT_EQ(world_data_block_retain(&empty), ZARN_EINVAL);
}

}  // namespace
