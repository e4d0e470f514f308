/*
 * Tests the volume octree from its stored bytes through to its contact queries. A spec is encoded
 * and parsed, and the queries then walk the nodes, whose child masks are read plain or decoded
 * from run-length form into a slot of the mask cache. The cache must be opened before compressed
 * volumes are parsed, and closed when no slot is held. Expected pushes and points come from small
 * shapes that can be worked out by hand, while other tests cover ownership, refusals and the
 * promise that queries allocate nothing.
 */
#include "game/world/volume_octree.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "tests/support/volume_builder.h"

namespace {

// Ties a stored volume to its parsed form. bytes is built before the body parses it and, as a
// member, outlives the destroy call in the destructor.
struct Parsed {
  std::vector<uint8_t> bytes;
  VolumeOctree v = {};
  uint64_t consumed = 0;
  int rc = -1;
  Parsed(const VolumeSpec& spec, VolumeMaskCache* cache = nullptr, int32_t identity = 1) : bytes(volume_stored(spec)) {
    rc = volume_octree_parse(&v, identity, cache, bytes.data(), bytes.size(), &consumed);
  }
  ~Parsed() { volume_octree_destroy(&v); }
};

// The other fields stay zero, so extra is null and count is 0, and the query works with the main
// sphere alone.
VolumeSphereSet one_sphere(float x, float y, float z, float r) {
  VolumeSphereSet s = {};
  s.main = {{x, y, z, 1.0f}, r};
  return s;
}

struct Cache {
  VolumeMaskCache c = {};
  // The checks here also test their users: close answers ZARN_EBUSY while a slot is held, so a
  // query that kept one would fail at the end of the test. Declare a Cache before the volumes that
  // use it, so that it is closed after them.
  Cache() { EXPECT_EQ(volume_mask_cache_open(&c), 0); }
  ~Cache() { EXPECT_EQ(volume_mask_cache_close(&c), 0); }
};

TEST(VolumeRle, DecodesRunsAndLiteralsAndRefusesBadStreams) {
  // A control byte below 0x80 repeats the next byte one time more than its value, so 02 07 gives 7
  // 7 7. From 0x80 up it is a negative count of literals: FE is -2 and copies two bytes. A zero
  // control byte ends the stream. The decoded length must equal expected exactly, and capacity is
  // a separate limit with its own error.
  struct Case {
    std::vector<uint8_t> in;
    uint64_t capacity, expected;
    int rc;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0x02, 0x07, 0x00}, 16, 3, 0, {7, 7, 7}},
      {{0xFE, 0x01, 0x02, 0x01, 0x09, 0x00}, 16, 4, 0, {1, 2, 9, 9}},
      {{0x00}, 16, 0, 0, {}},
      {{0x02, 0x07}, 16, 3, ZARN_EINVAL, {}},        // no end byte
      {{0xFD, 0x01, 0x02}, 16, 3, ZARN_EINVAL, {}},  // literals cut short
      {{0x02}, 16, 3, ZARN_EINVAL, {}},              // run without its byte
      {{0x02, 0x07, 0x00}, 16, 4, ZARN_EINVAL, {}},  // fewer than expected
      {{0x02, 0x07, 0x00}, 2, 3, ZARN_EOVERFLOW, {}},
      {{0xFE, 0x01, 0x02, 0x00}, 1, 2, ZARN_EOVERFLOW, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(16, 0xEE);
    EXPECT_EQ(volume_rle_decode(c.in.data(), c.in.size(), out.data(), c.capacity, c.expected), c.rc);
    if (c.rc == 0) {
      // Only the expected length is compared, as the rest of out keeps its 0xEE filling.
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + (long)c.out.size()), c.out);
    }
  }
  std::vector<uint8_t> full = volume_masks_full(3);
  std::vector<uint8_t> coded = volume_rle_encode(full);
  std::vector<uint8_t> back(full.size());
  ASSERT_EQ(volume_rle_decode(coded.data(), coded.size(), back.data(), back.size(), full.size()), 0);
  EXPECT_EQ(back, full);
}

TEST(VolumeParse, RefusesBadStoredForms) {
  Cache cache;
  VolumeSpec ok;
  ok.levels = 2;
  Parsed good(ok);
  ASSERT_EQ(good.rc, 0);
  EXPECT_EQ(good.consumed, good.bytes.size());
  EXPECT_EQ(good.v.node_count, volume_node_count(2));
  EXPECT_EQ(good.v.level_count, 2u);
  EXPECT_EQ(good.v.centre[3], 1.0f);
  // Corner 5 is binary 101. Its clear middle bit gives y = -1, and the two set bits give +1 in x
  // and z. A child's centre lies along its corner, scaled by the offset of its depth.
  EXPECT_EQ(good.v.corners[5][0], 1.0f);
  EXPECT_EQ(good.v.corners[5][1], -1.0f);
  EXPECT_EQ(good.v.corners[5][2], 1.0f);

  std::vector<uint8_t> b = volume_stored(ok);
  VolumeOctree v = {};
  uint64_t used = 0;
  // The header takes 112 bytes, with the level table right after it, so 111 is one byte too few.
  EXPECT_EQ(volume_octree_parse(&v, 1, nullptr, b.data(), 111, &used), ZARN_EINVAL);
  // The level table must fit ahead of the masks.
  std::vector<uint8_t> many = b;
  // The largest count whose 12-byte records still fit after the header. The table alone would pass
  // a plain size check, but it takes up the room that the masks need.
  uint32_t levels = (uint32_t)((b.size() - 112) / 12);
  memcpy(many.data() + 12, &levels, 4);
  EXPECT_EQ(volume_octree_parse(&v, 1, nullptr, many.data(), many.size(), &used), ZARN_EINVAL);
  // Masks shorter than the nodes.
  VolumeSpec short_masks = ok;
  short_masks.masks.assign(volume_node_count(2) - 1, 0);
  Parsed s(short_masks);
  EXPECT_EQ(s.rc, ZARN_EINVAL);
  // Mask lengths beyond the stored bytes.
  EXPECT_EQ(volume_octree_parse(&v, 1, nullptr, b.data(), b.size() - 1, &used), ZARN_EINVAL);
  // Strides that overlap the depth above.
  std::vector<uint8_t> flat = b;
  uint32_t zero = 0;
  // 112 skips the header, 12 the record of the first depth, and 8 reaches the stride in the second
  // record.
  memcpy(flat.data() + 112 + 12 + 8, &zero, 4);
  EXPECT_EQ(volume_octree_parse(&v, 1, nullptr, flat.data(), flat.size(), &used), ZARN_EINVAL);
  // Compressed: without a cache, and beyond the large slot.
  VolumeSpec coded = ok;
  coded.compressed = true;
  Parsed nocache(coded);
  EXPECT_EQ(nocache.rc, ZARN_ENODEV);
  coded.levels = 6;
  coded.masks.assign(volume_node_count(6), 0);
  Parsed big(coded, &cache.c);
  EXPECT_EQ(big.rc, ZARN_EOVERFLOW);
  // v went through each of the failing parses above that take it directly, and it still has no
  // level table, so there is nothing to destroy.
  EXPECT_EQ(v.levels, nullptr);
}

TEST(VolumeMaskCache, PoolsSlotsAndRefusals) {
  Cache cache;
  uint8_t* buffers[12];
  // The buffer addresses are noted here so that the end of the test can show that slots are reused
  // with the buffers they were opened with.
  for (int i = 0; i < 10; ++i) buffers[i] = cache.c.small[i].buffer;
  for (int i = 0; i < 2; ++i) buffers[10 + i] = cache.c.large[i].buffer;

  std::vector<uint8_t> five = volume_rle_encode(volume_masks_full(5));
  // Separate copies give each key its own data address. This matters for the forget call below,
  // which picks its slots by that address.
  std::vector<uint8_t> five_b = five, five_c = five;
  VolumeMaskSlot* s1 = nullptr;
  VolumeMaskSlot* s2 = nullptr;
  VolumeMaskSlot* s3 = nullptr;
  const uint8_t* m = nullptr;
  uint32_t hint = 0;
  uint64_t n5 = volume_node_count(5);
  ASSERT_EQ(volume_mask_cache_get(&cache.c, 1, 5, &hint, five.data(), five.size(), n5, &m, &s1), 0);
  EXPECT_TRUE(s1 >= cache.c.large && s1 < cache.c.large + 2);
  EXPECT_EQ(m[0], 0xFF);
  ASSERT_EQ(volume_mask_cache_get(&cache.c, 2, 5, &hint, five_b.data(), five_b.size(), n5, &m, &s2), 0);
  EXPECT_NE(s1, s2);
  // Five levels need a large slot, and both of them are held by s1 and s2. A held slot is not
  // evicted, so the third key has nowhere to go.
  EXPECT_EQ(volume_mask_cache_get(&cache.c, 3, 5, &hint, five_c.data(), five_c.size(), n5, &m, &s3), ZARN_EBUSY);
  // The same key again finds its slot without decoding.
  const uint8_t* again = nullptr;
  hint = 0;
  // Passing null for the slot takes no hold. s1 is put back just once below, and the cache still
  // closes without ZARN_EBUSY when the test ends.
  ASSERT_EQ(volume_mask_cache_get(&cache.c, 1, 5, &hint, five.data(), five.size(), n5, &again, nullptr), 0);
  EXPECT_EQ(again, s1->buffer);
  EXPECT_EQ(volume_mask_cache_close(&cache.c), ZARN_EBUSY);
  volume_mask_cache_put(s2);
  // s1 is still held, so the freed s2 is the one large slot that can take the new key, and its
  // identity changes to 3.
  ASSERT_EQ(volume_mask_cache_get(&cache.c, 3, 5, &hint, five_c.data(), five_c.size(), n5, &m, nullptr), 0);
  EXPECT_EQ(s2->identity, 3);
  volume_mask_cache_put(s1);

  // Refusals.
  struct Bad {
    // Each row breaks one limit. Identity must not be negative. The hint must index the pool that
    // the level count selects: 10 is past the ten small slots, and 2 is past the two large ones.
    // The decoded size must fit the slot.
    int32_t identity;
    uint32_t levels;
    uint32_t hint;
    uint64_t decoded;
    int rc;
  } bad[] = {
      {-1, 3, 0, 8, ZARN_EINVAL},
      {4, 3, 10, 8, ZARN_EOVERFLOW},
      {4, 5, 2, 8, ZARN_EOVERFLOW},
      {4, 3, 0, VOLUME_MASK_SMALL_BYTES + 1, ZARN_EOVERFLOW},
  };
  // A run of eight zero bytes and then the end byte. It matches the decoded size of 8, so the
  // stream gives no reason of its own for a refusal.
  uint8_t data[3] = {0x07, 0x00, 0x00};
  for (const Bad& c : bad) {
    uint32_t h = c.hint;
    EXPECT_EQ(volume_mask_cache_get(&cache.c, c.identity, c.levels, &h, data, 3, c.decoded, &m, nullptr), c.rc);
  }
  // The slot pointer must be null on entry. A non-null one is refused even though s1 has already
  // been put back.
  VolumeMaskSlot* taken = s1;
  EXPECT_EQ(volume_mask_cache_get(&cache.c, 4, 3, &hint, data, 3, 8, &m, &taken), ZARN_EINVAL);
  // Forget drops every slot decoded from the data.
  volume_mask_cache_forget(&cache.c, five.data());
  // -1 marks a slot without contents, which is also why a get with a negative identity is refused.
  EXPECT_EQ(s1->identity, -1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cache.c.small[i].buffer, buffers[i]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(cache.c.large[i].buffer, buffers[10 + i]);
  EXPECT_EQ(volume_mask_cache_open(&cache.c), ZARN_EINVAL);
}

// Counts the volume code's allocations and frees while installed.
struct CountedAllocations {
  uint64_t allocs = 0, frees = 0;
  // The table carries this object as its context, so it must stay in place while installed. The
  // destructor puts the earlier allocator back.
  VolumeAllocator table = {this,
                           [](void* c, uint64_t bytes) {
                             ++((CountedAllocations*)c)->allocs;
                             return malloc(bytes);
                           },
                           [](void* c, void* block) {
                             ++((CountedAllocations*)c)->frees;
                             free(block);
                           }};
  const VolumeAllocator* before;
  CountedAllocations() { before = volume_allocator_install(&table); }
  ~CountedAllocations() { volume_allocator_install(before); }
};

TEST(VolumeMaskCache, NothingAllocatesAfterOpenAndParse) {
  // Declared outside the inner block so that it is still installed when the volumes and the cache
  // are destroyed. Their frees are then counted before the final comparison.
  CountedAllocations counted;
  {
    Cache cache;
    EXPECT_EQ(counted.allocs, (uint64_t)(VOLUME_MASK_SMALL_SLOTS + VOLUME_MASK_LARGE_SLOTS));
    VolumeSpec small;
    small.levels = 4;
    small.compressed = true;
    VolumeSpec large = small;
    large.levels = 5;
    // The spec was copied from the four-level one, so the masks are replaced to match the node
    // count of five levels.
    large.masks = volume_masks_full(5);
    // Three five-level volumes compete for two large slots, so going through them in turn forces
    // evictions and fresh decoding.
    Parsed a(small, &cache.c, 1), b(small, &cache.c, 2), c(large, &cache.c, 3), d(large, &cache.c, 4),
        e(large, &cache.c, 5);
    ASSERT_EQ(a.rc | b.rc | c.rc | d.rc | e.rc, 0);
    VolumeOctree copy = {};
    ASSERT_EQ(volume_octree_copy(&copy, &a.v), 0);
    const uint64_t made = counted.allocs;
    // Five parses and one copy make six level tables. The masks add nothing, because they are
    // decoded into buffers that the open allocated.
    EXPECT_EQ(made, (uint64_t)(VOLUME_MASK_SMALL_SLOTS + VOLUME_MASK_LARGE_SLOTS) + 6u) << "one level table each";

    // Every query, over volumes that take turns in the slots so masks are decoded again.
    float ta[4] = {-50, -50, -3, 1}, tb[4] = {150, -50, -3, 1}, tc[4] = {-50, 150, -3, 1}, up[4] = {0, 0, 1, 0};
    float lo[4] = {-1, -1, -1, 1}, hi[4] = {1, 1, 1, 1};
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
    VolumeOctree placed = {};
    float push[4], point[4];
    int hit;
    const VolumeOctree* all[] = {&a.v, &b.v, &c.v, &d.v, &e.v, &copy};
    for (int round = 0; round < 3; ++round)
      for (const VolumeOctree* v : all) {
        VolumeSphereSet s = one_sphere(1.1f, 2.3f, 0.5f * (float)round, 0.4f);
        ASSERT_EQ(volume_octree_sphere_test(v, &s, push, point, &hit), 0);
        ASSERT_EQ(volume_octree_box_test(v, lo, hi, push, point, &hit), 0);
        ASSERT_EQ(volume_octree_triangle_test(v, ta, tb, tc, up, push, point, &hit), 0);
        ASSERT_EQ(volume_octree_triangle_sweep(v, ta, tb, tc, up, push, point, &hit), 0);
        ASSERT_EQ(volume_octree_volume_test(v, &a.v, push, point, &hit), 0);
        // The placed copy borrows v's level table, so neither making it nor destroying it shows up
        // in the counts.
        ASSERT_EQ(volume_octree_place_copy(&placed, v, m, 1.5f), 0);
        ASSERT_EQ(volume_octree_sphere_test(&placed, &s, push, point, &hit), 0);
        volume_octree_destroy(&placed);
      }
    ASSERT_EQ(volume_octree_place(&copy, m, 2.0f), 0);
    // Drops the decoded masks of c, so the next query has to decode them again, still without
    // allocating.
    volume_mask_cache_forget(&cache.c, c.v.masks);
    VolumeSphereSet s = one_sphere(0.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_EQ(volume_octree_sphere_test(&c.v, &s, push, point, &hit), 0);
    EXPECT_EQ(counted.allocs, made);
    EXPECT_EQ(counted.frees, 0u);
    // copy is a bare VolumeOctree with a level table of its own, so it needs an explicit destroy.
    // The Parsed objects and the cache clean up when the block ends.
    volume_octree_destroy(&copy);
  }
  EXPECT_EQ(counted.frees, counted.allocs) << "close and destroy give back what open and parse took";
}

TEST(VolumeSphere, LeafContactPushAndPoint) {
  VolumeSpec root;  // one leaf sphere of radius 10 at the origin
  Parsed p(root);
  ASSERT_EQ(p.rc, 0);
  float push[4], point[4];
  int hit = -1;
  // The radii add up to 11 and the centres are 10.5 apart, so the push is 0.5 along z. The point
  // lies at z = 10, on the surface of the leaf.
  VolumeSphereSet s = one_sphere(0.0f, 0.0f, 10.5f, 1.0f);
  ASSERT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_FLOAT_EQ(push[2], 0.5f);
  EXPECT_FLOAT_EQ(point[2], 10.0f);
  EXPECT_EQ(push[0], 0.0f);
  s = one_sphere(0.0f, 0.0f, 11.0f, 1.0f);  // d = R: no contact
  ASSERT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), 0);
  EXPECT_EQ(hit, 0);
  // There is no direction between equal centres, so the hit is reported with a zero push and the
  // point falls on the centre, with no division by the zero distance.
  s = one_sphere(0.0f, 0.0f, 0.0f, 1.0f);  // coinciding centres push nowhere
  ASSERT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), 0);
  EXPECT_EQ(hit, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(push[i], 0.0f);
  EXPECT_EQ(point[0], 0.0f);
  EXPECT_EQ(point[2], 0.0f);
  EXPECT_EQ(point[3], 1.0f);
}

TEST(VolumeSphere, ChildrenAndFurtherSpheres) {
  VolumeSpec one;
  one.levels = 1;
  one.radius[1] = 2.0f;
  one.offset[1] = 5.0f;
  one.masks.assign(volume_node_count(1), 0);
  one.masks[0] = 0x80;  // only child 7 at (5, 5, 5)
  Parsed p(one);
  ASSERT_EQ(p.rc, 0);
  float push[4], point[4];
  int hit;
  struct Case {
    float x, y, z;
    int hit;
  } cases[] = {{5, 5, 7.5f, 1}, {-5, -5, -5, 0}, {5, 5, 8.5f, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    VolumeSphereSet s = one_sphere(c.x, c.y, c.z, 1.0f);
    ASSERT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), 0);
    EXPECT_EQ(hit, c.hit) << c.x << " " << c.y << " " << c.z;
  }
  // The main sphere is 2.5 from the child's centre, under the summed radii of 3. With extra
  // spheres present that is not enough: the first one touches nothing, so count 1 gives no hit.
  // Count 2 adds one that touches from below, and the set hits.
  VolumeSphereSet s = one_sphere(5, 5, 7.5f, 1.0f);
  VolumeSphere extra[2] = {{{-5, -5, -5, 1}, 1.0f}, {{5, 5, 2.5f, 1}, 1.0f}};
  s.extra = extra;
  s.capacity = 2;
  s.count = 1;
  ASSERT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), 0);
  EXPECT_EQ(hit, 0);
  s.count = 2;
  ASSERT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_FLOAT_EQ(push[2], 0.5f);  // the main sphere's push
  // count may not exceed capacity, and a count above zero needs a non-null extra. Both are refused
  // before any result is used.
  s.count = 3;
  EXPECT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), ZARN_EINVAL);
  s.extra = nullptr;
  s.count = 1;
  EXPECT_EQ(volume_octree_sphere_test(&p.v, &s, push, point, &hit), ZARN_EINVAL);
}

TEST(VolumeQueries, CodedMasksGiveTheSameBitsAndNothingChanges) {
  Cache cache;
  VolumeSpec plain;
  plain.levels = 4;
  VolumeSpec coded = plain;
  coded.compressed = true;
  Parsed a(plain), b(coded, &cache.c, 7);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  VolumeOctree before;
  // Copied with memcpy so that padding bytes match too, since the comparison at the end covers the
  // whole struct.
  memcpy(&before, &b.v, sizeof before);
  for (float z = 0.0f; z < 16.0f; z += 0.37f) {
    VolumeSphereSet s = one_sphere(1.1f, 2.3f, z, 0.4f);
    float pa[4], qa[4], pb[4], qb[4], pc[4], qc[4];
    int ha, hb, hc;
    ASSERT_EQ(volume_octree_sphere_test(&a.v, &s, pa, qa, &ha), 0);
    ASSERT_EQ(volume_octree_sphere_test(&b.v, &s, pb, qb, &hb), 0);
    // The second query on the same coded volume checks that masks already in the cache give the
    // same bits as freshly decoded ones.
    ASSERT_EQ(volume_octree_sphere_test(&b.v, &s, pc, qc, &hc), 0);
    EXPECT_EQ(ha, hb);
    EXPECT_EQ(hb, hc);
    EXPECT_EQ(memcmp(pa, pb, 16), 0);
    EXPECT_EQ(memcmp(qa, qb, 16), 0);
    EXPECT_EQ(memcmp(pb, pc, 16), 0);
    EXPECT_EQ(memcmp(qb, qc, 16), 0);
  }
  // The other queries read the coded masks too, and hand back every slot they hold.
  float ta[4] = {-50, -50, -3, 1}, tb[4] = {150, -50, -3, 1}, tc[4] = {-50, 150, -3, 1}, up[4] = {0, 0, 1, 0};
  float lo[4] = {-1, -1, -1, 1}, hi[4] = {1, 1, 1, 1};
  float p1[4], q1[4], p2[4], q2[4];
  int h1, h2;
  ASSERT_EQ(volume_octree_triangle_test(&a.v, ta, tb, tc, up, p1, q1, &h1), 0);
  ASSERT_EQ(volume_octree_triangle_test(&b.v, ta, tb, tc, up, p2, q2, &h2), 0);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(memcmp(p1, p2, 16), 0);
  ASSERT_EQ(volume_octree_box_test(&a.v, lo, hi, p1, q1, &h1), 0);
  ASSERT_EQ(volume_octree_box_test(&b.v, lo, hi, p2, q2, &h2), 0);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(memcmp(p1, p2, 16), 0);
  // Testing a volume against itself makes both sides read the same coded masks, and the user
  // counts must still return to 0.
  ASSERT_EQ(volume_octree_volume_test(&b.v, &b.v, p2, q2, &h2), 0);
  for (const VolumeMaskSlot& slot : cache.c.small) EXPECT_EQ(slot.users, 0u);
  EXPECT_EQ(memcmp(&before, &b.v, sizeof before), 0);
}

TEST(VolumeBox, NodeStepPicksTheNearestFace) {
  float centre[4] = {0, 0, 0, 1};
  float lo[4] = {-0.5f, -5, -5, 1}, hi[4] = {5, 5, 5, 1};
  float n[4], p[4], depth;
  // On x the centre is 0.5 from the low face, and adding the radius 1 gives the depth 1.5. The
  // other faces are 5 away and would give 6, so the low x face wins, with normal -1 and the point
  // at -0.5.
  ASSERT_EQ(volume_octree_box_node_step(centre, 1.0f, lo, hi, n, p, &depth), 1);
  EXPECT_FLOAT_EQ(depth, 1.5f);
  EXPECT_EQ(n[0], -1.0f);
  EXPECT_EQ(p[0], -0.5f);
  float away[4] = {0, 9, 9, 1};  // outside on two axes: no axis qualifies
  EXPECT_EQ(volume_octree_box_node_step(away, 1.0f, lo, hi, n, p, &depth), 0);
  float beyond[4] = {-3, 0, 0, 1};  // d_lo below 0
  EXPECT_EQ(volume_octree_box_node_step(beyond, 1.0f, lo, hi, n, p, &depth), 0);

  VolumeSpec root;
  root.radius[0] = 1.0f;
  Parsed v(root);
  ASSERT_EQ(v.rc, 0);
  int hit;
  ASSERT_EQ(volume_octree_box_test(&v.v, lo, hi, n, p, &hit), 0);
  EXPECT_EQ(hit, 1);
  // The full query returns the normal scaled by the depth, -1 * 1.5, instead of the separate
  // values of the node step.
  EXPECT_FLOAT_EQ(n[0], -1.5f);
  EXPECT_EQ(p[0], -0.5f);
}

TEST(VolumeTriangle, NormalAwayFromTheRootIsFlipped) {
  VolumeSpec root;
  Parsed v(root);
  ASSERT_EQ(v.rc, 0);
  float a[4] = {-50, -50, -3, 1}, b[4] = {150, -50, -3, 1}, c[4] = {-50, 150, -3, 1};
  float down[4] = {0, 0, -1, 0};
  float push[4], point[4];
  int hit;
  // The root's centre is 3 above the plane and the normal points down, so it is flipped. The push
  // is the radius less the distance, 10 - 3 = 7.
  ASSERT_EQ(volume_octree_triangle_test(&v.v, a, b, c, down, push, point, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_FLOAT_EQ(push[2], 7.0f);
  EXPECT_FLOAT_EQ(point[2], -3.0f);
  // One-sided: the root lies behind the plane.
  ASSERT_EQ(volume_octree_triangle_sweep(&v.v, a, b, c, down, push, point, &hit), 0);
  EXPECT_EQ(hit, 0);
  float up[4] = {0, 0, 1, 0};
  ASSERT_EQ(volume_octree_triangle_sweep(&v.v, a, b, c, up, push, point, &hit), 0);
  EXPECT_EQ(hit, 1);
  // Beyond the root's reach, and beside the triangle.
  float fa[4] = {-50, -50, -20, 1}, fb[4] = {150, -50, -20, 1}, fc[4] = {-50, 150, -20, 1};
  ASSERT_EQ(volume_octree_triangle_test(&v.v, fa, fb, fc, up, push, point, &hit), 0);
  EXPECT_EQ(hit, 0);
  // The nearest corner is at (20, 20, -3), more than 28 from the origin. The plane is within reach
  // of radius 10, but the triangle is not.
  float sa[4] = {20, 20, -3, 1}, sb[4] = {60, 20, -3, 1}, sc[4] = {20, 60, -3, 1};
  ASSERT_EQ(volume_octree_triangle_test(&v.v, sa, sb, sc, up, push, point, &hit), 0);
  EXPECT_EQ(hit, 0);
}

TEST(VolumeTriangle, DeepestLeafWins) {
  VolumeSpec two;
  two.levels = 2;
  two.radius[0] = 40.0f;
  two.radius[1] = 25.0f;  // inner spheres at or above 20 test edges
  two.radius[2] = 2.0f;
  two.offset[1] = 10.0f;
  two.offset[2] = 5.0f;
  Parsed v(two);
  ASSERT_EQ(v.rc, 0);
  float a[4] = {-100, -100, -14, 1}, b[4] = {300, -100, -14, 1}, c[4] = {-100, 300, -14, 1};
  float up[4] = {0, 0, 1, 0};
  float push[4], point[4];
  int hit;
  // The two offsets put leaf centres at z = -15, -5, 5 and 15. Those at -5 are 9 above the plane,
  // beyond their radius of 2, so the push comes from the lowest layer.
  ASSERT_EQ(volume_octree_triangle_test(&v.v, a, b, c, up, push, point, &hit), 0);
  // The lowest leaves sit at z = -15: 1 below the plane plus the radius 2.
  EXPECT_EQ(hit, 1);
  EXPECT_FLOAT_EQ(push[2], 3.0f);
}

TEST(VolumePlace, MovesScalesAndCopies) {
  VolumeSpec root;
  root.centre[0] = 1.0f;
  Parsed v(root);
  ASSERT_EQ(v.rc, 0);
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
  ASSERT_EQ(volume_octree_place(&v.v, m, 2.0f), 0);
  // The scale applies before the translation held in elements 12 to 14: 1 * 2 + 100 = 102.
  EXPECT_FLOAT_EQ(v.v.centre[0], 102.0f);
  EXPECT_FLOAT_EQ(v.v.corners[0][0], -2.0f);
  EXPECT_FLOAT_EQ(v.v.corners[7][0], 2.0f);
  float push[4], point[4];
  int hit;
  VolumeSphereSet s = one_sphere(102.0f, 0.0f, 20.5f, 1.0f);  // radius 20 after the scale
  ASSERT_EQ(volume_octree_sphere_test(&v.v, &s, push, point, &hit), 0);
  EXPECT_EQ(hit, 1);

  VolumeOctree copy = {};
  ASSERT_EQ(volume_octree_place_copy(&copy, &v.v, m, 0.5f), 0);
  EXPECT_EQ(copy.owned, 0u);
  EXPECT_EQ(copy.levels, v.v.levels);
  EXPECT_FLOAT_EQ(copy.scale, 1.0f);
  // Scales multiply, 2 * 0.5 = 1, but the position is worked out from the stored centre and not
  // from the placed one: 1 * 1 + 100 = 101.
  EXPECT_FLOAT_EQ(copy.centre[0], 101.0f);
  EXPECT_FLOAT_EQ(copy.corners[7][0], 1.0f);
  volume_octree_destroy(&copy);
  EXPECT_NE(v.v.levels, nullptr);

  VolumeOctree dup = {};
  ASSERT_EQ(volume_octree_copy(&dup, &v.v), 0);
  EXPECT_NE(dup.levels, v.v.levels);
  // A copy needs an empty destination. dup is already filled, and so is v.v when it is copied onto
  // itself, so both are refused and no level table is lost.
  EXPECT_EQ(volume_octree_copy(&dup, &v.v), ZARN_EINVAL);
  EXPECT_EQ(volume_octree_copy(&v.v, &v.v), ZARN_EINVAL);
  volume_octree_destroy(&dup);
}

TEST(VolumeVolume, ChildrenOfOneAgainstTheOther) {
  Cache cache;
  VolumeSpec a;
  a.levels = 1;
  a.radius[0] = 10.0f;
  a.masks.assign(volume_node_count(1), 0);
  a.masks[0] = 0x01;  // only child 0 at (-5, -5, -5)
  a.compressed = true;
  Parsed pa(a, &cache.c, 1);
  ASSERT_EQ(pa.rc, 0);
  // The child sphere: radius 10 at (-5, -5, -5); (12, 5, 5) touches the root but not it.
  struct Case {
    float x, y, z;
    int hit;
  } cases[] = {{-18.0f, -5.0f, -5.0f, 1}, {-20.0f, -5.0f, -5.0f, 0}, {12.0f, 5.0f, 5.0f, 0}};
  // b is a single leaf of radius 4, so contact with the child needs a distance under 14. From x =
  // -18 it is 13 and hits, from -20 it is 15 and misses. The last case is about 13.9 from the
  // root's centre but about 22 from the child's, so touching an inner node alone is no hit.
  for (const Case& c : cases) {
    VolumeSpec b;
    b.radius[0] = 4.0f;
    b.centre[0] = c.x;
    b.centre[1] = c.y;
    b.centre[2] = c.z;
    Parsed pb(b);
    ASSERT_EQ(pb.rc, 0);
    float push[4], point[4];
    int hit;
    ASSERT_EQ(volume_octree_volume_test(&pa.v, &pb.v, push, point, &hit), 0);
    EXPECT_EQ(hit, c.hit) << c.x;
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cache.c.small[i].users, 0u);
}

}  // namespace
