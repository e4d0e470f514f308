/*
 * Covers lighting from the light file to the lit object. A file is parsed into a table of named
 * records, which references find by name or index; point and spot lights are ranked by strength
 * and added onto a record. Per-object results live in a fixed cache that reuses the oldest entry,
 * and world_object_light_update ties these together with the octree, taking owner references on
 * the lights it keeps as candidates. The last test resolves anchor matrices from a table or a
 * chain of parent nodes.
 */
#include "gfx/world/world_lights.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tests/support/world_files.h"

namespace {

// One table serves all parses of a test, so each parse also has to replace or drop what the one
// before it left.
struct LightTable : ::testing::Test {
  WorldLightTable t{};
  void TearDown() override { world_light_table_free(&t); }
  int parse(const std::vector<uint8_t>& b) { return world_light_table_parse(&t, b.data(), b.size()); }
};

TEST_F(LightTable, SizesCountsAndNames) {
  EXPECT_EQ(parse(light_file_write({}, {})), 1);
  EXPECT_EQ(t.loaded, 1u);
  EXPECT_EQ(world_light_record(&t, 0), nullptr);
  std::vector<uint8_t> two = light_file_write({"sun", "moon"}, {light_record_pattern(1), light_record_pattern(2)});
  // A four-byte count, then for each light an 8-byte name and a 160-byte record, which makes 168.
  ASSERT_EQ(two.size(), 4u + 168 * 2);
  EXPECT_EQ(parse(two), 1);
  std::vector<uint8_t> cut(two.begin(), two.end() - 1);
  EXPECT_EQ(parse(cut), 0);
  // A failed parse does not keep the earlier good table: the file one byte short leaves nothing
  // loaded.
  EXPECT_EQ(t.loaded, 0u);
  std::vector<uint8_t> negative = two;
  // Byte 3 is the top byte of the little-endian count, so 0x80 sets its sign bit.
  negative[3] = 0x80;
  EXPECT_EQ(parse(negative), 0);
  EXPECT_EQ(parse(std::vector<uint8_t>{0, 0, 0}), 0);
  // A name may run into the next slot but must end inside the name block.
  std::vector<uint8_t> unended = two;
  // This is the second and last name slot. Without a terminator there the name would run on into
  // the records.
  memset(unended.data() + 4 + 8, 'x', 8);
  EXPECT_EQ(parse(unended), 0);
  std::vector<uint8_t> long_name = two;
  memset(long_name.data() + 4, 'y', 8);
  ASSERT_EQ(parse(long_name), 1);
  EXPECT_STREQ(t.names[0], "yyyyyyyymoon");
}

TEST_F(LightTable, FindByNameIndexAndDefault) {
  ASSERT_EQ(parse(light_file_write({"sun", "moon", "fog"}, {light_record_pattern(1), light_record_pattern(2),
                                                             light_record_pattern(3)})),
            1);
  LightRef q{};
  memcpy(q.name, "moon", 5);
  EXPECT_EQ(world_light_find(&t, &q), &t.records[1]);
  // The first lookup by name stores the index in the reference, and a resolved reference is then
  // looked up by index, as the cases with 7 and -1 show.
  EXPECT_EQ(q.resolved, 1);
  EXPECT_EQ(q.index, 1);
  LightRef missing{};
  memcpy(missing.name, "none", 5);
  // An unknown name falls back to the first light, whereas a name without a terminator in its 8
  // bytes gives null.
  EXPECT_EQ(world_light_find(&t, &missing), &t.records[0]);
  LightRef unended{};
  memset(unended.name, 'a', 8);
  EXPECT_EQ(world_light_find(&t, &unended), nullptr);
  LightRef past{};
  past.resolved = 1;
  past.index = 7;
  EXPECT_EQ(world_light_find(&t, &past), &t.records[2]);
  past.index = -1;
  EXPECT_EQ(world_light_find(&t, &past), &t.records[2]);
  LightRef empty{};
  EXPECT_EQ(world_light_find_or_default(&t, &empty, 1), &t.records[1]);
  // Taking the default does not mark the reference as resolved.
  EXPECT_EQ(empty.resolved, 0);
}

// With falloff_exp 0, lights of equal intensity rank as equal at different distances inside the
// radius. The ordering test relies on that for its ties.
WorldLightEntry point(float x, float y, float z, float intensity, float radius = 2000.0f) {
  WorldLightEntry e{};
  e.type = WORLD_LIGHT_TYPE;
  e.mode = WORLD_LIGHT_POINT;
  e.falloff_scale = 1.0f;
  e.intensity = intensity;
  e.colour[0] = e.colour[1] = e.colour[2] = 1.0f;
  e.radius = radius;
  e.centre[0] = x, e.centre[1] = y, e.centre[2] = z;
  e.falloff_exp = 0;
  return e;
}

TEST(LightMaths, StrongestKeepsALaterEqualFirstAndDropsTheWeakest) {
  const float p[3] = {0, 0, 0};
  std::vector<WorldLightEntry> lights = {point(10, 0, 0, 1), point(20, 0, 0, 3), point(30, 0, 0, 1),
                                         point(40, 0, 0, 2), point(50, 0, 0, 1), point(60, 0, 0, 0.5f)};
  lights.push_back(point(70, 0, 0, 9));
  // This would be the strongest light of all, so it would come first if the type were not checked.
  lights.back().type = 3;  // not a light
  std::vector<OctreeLink*> links;
  // The addresses are taken after the last push_back, since growing the vector may move the
  // entries.
  for (auto& l : lights) links.push_back(&l.link);
  const WorldLightEntry* out[4];
  ASSERT_EQ(world_lights_strongest(links.data(), (uint32_t)links.size(), p, out, 4), 4u);
  EXPECT_EQ(out[0], &lights[1]);
  EXPECT_EQ(out[1], &lights[3]);
  EXPECT_EQ(out[2], &lights[2]);  // of two equal ones the later first
  EXPECT_EQ(out[3], &lights[0]);  // and a third equal one is not stronger than the last kept
  const WorldLightEntry* eight[8];
  EXPECT_EQ(world_lights_strongest(links.data(), (uint32_t)links.size(), p, eight, 8), 6u);
  EXPECT_EQ(eight[5], &lights[5]);
  // Eight places for six lights: the array was not initialised, so the null after the last light
  // was written by the call.
  EXPECT_EQ(eight[6], nullptr);
}

TEST(LightMaths, SpotRampOuterEdgeAndClamp) {
  WorldLightEntry spot = point(0, 0, 100, 1.0f);
  spot.mode = WORLD_LIGHT_SPOT;
  // The point lies straight below the light, so the cosine is -1. With the outer cosine at -1 too,
  // the ramp starts at exactly zero there.
  spot.axis[2] = 1.0f;  // pointing up, away from the origin: cos = -(dir . axis)
  spot.inner_cos = 1.0f;
  spot.outer_cos = -1.0f;  // the origin sits exactly on the outer cosine
  spot.spot_exp = 1;
  const float p[3] = {0, 0, 0};
  EXPECT_EQ(world_light_strength(&spot, p), 0.0f);
  LightRecord r{};
  world_light_add(&r, &spot, p);
  for (auto& v : r.c)
    for (float f : v) EXPECT_EQ(f, 0.0f);
  spot.outer_cos = -0.5f;  // below it: nothing
  EXPECT_EQ(world_light_strength(&spot, p), 0.0f);
  // A value above 5 is added as 5.
  WorldLightEntry hot = point(0, 0, 100, 1.0f);
  hot.falloff_scale = 7.0f;
  WorldLightEntry five = point(0, 0, 100, 1.0f);
  five.falloff_scale = 5.0f;
  LightRecord a{}, b{};
  world_light_add(&a, &hot, p);
  world_light_add(&b, &five, p);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  // Two untouched records would also compare equal. The light lies along z, and c[9] takes the z
  // term, so it must have changed.
  EXPECT_NE(a.c[9][0], 0.0f);
  // Beyond the radius nothing.
  WorldLightEntry away = point(0, 0, 3000, 1.0f);
  EXPECT_EQ(world_light_strength(&away, p), 0.0f);
}

TEST(LightMaths, AddDirectionMatchesTheReferenceBitForBit) {
  LightRecord r;
  // Starting from varied values shows that the light is added and does not replace them. The
  // fourth lane is left out of the expected sums, so it must come through unchanged.
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 4; ++k) r.c[i][k] = 0.125f * (float)(i + 1) - 0.03f * (float)k;
  LightRecord want = r;
  const float colour[3] = {0.7f, 1.3f, 2.9f}, d[3] = {0.267f, -0.534f, 0.801f};
  const float w = 0.83f;
  light_record_add_direction(&r, colour, w, d);
  // volatile keeps the compiler from working out the expected values ahead of time, so they are
  // rounded at run time.
  volatile float x = d[0], y = d[1], z = d[2];
  const float z3 = z * z * 3.0f - 1.0f, xy2 = x * x - y * y;
  for (int k = 0; k < 3; ++k) {
    const float g = w * colour[k];
    const float h = g * 0.28209499f, l = g * 0.48860300f;
    const float ly = l * y, lz = l * z, lx = l * x;
    const float t = g * 1.0925480f, tx = t * x, txy = tx * y, tyz = t * y * z, txz = tx * z;
    const float B = z3 * (g * 0.31539199f), D = xy2 * (g * 0.54627401f);
    // The difference is rounded before the old value is added. Regrouping the sum could change the
    // last bit, and the records are compared byte for byte.
    want.c[0][k] = (h * 0.886227f - B * 0.247708f) + want.c[0][k];
    const float D2 = D * 0.429043f;
    want.c[1][k] += D2;
    want.c[2][k] -= D2;
    want.c[3][k] += B * 0.743125f;
    want.c[4][k] += txy * 0.858086f;
    want.c[5][k] += txz * 0.858086f;
    want.c[6][k] += tyz * 0.858086f;
    want.c[7][k] += lx * 1.023328f;
    want.c[8][k] += ly * 1.023328f;
    want.c[9][k] += lz * 1.023328f;
  }
  EXPECT_EQ(memcmp(&r, &want, sizeof r), 0);
}

TEST(LightCache, The33rdObjectEvictsTheOldestStampOrFails) {
  ObjectLightCache c;
  const float p[4] = {0, 0, 0, 1};
  object_light_cache_init(&c, p);
  int is_new = 0;
  // Fills the 32 entries with stamps 100 to 131, so entry i holds key i << 8 and stamp 100 + i.
  for (uint32_t i = 0; i < 32; ++i) ASSERT_NE(object_light_cache_claim(&c, i << 8, 100 + (int32_t)i, &is_new), nullptr);
  ObjectLightEntry* e5 = object_light_cache_claim(&c, 5u << 8, 200, &is_new);  // restamped
  EXPECT_EQ(is_new, 0);
  ObjectLightEntry* e = object_light_cache_claim(&c, 99u << 8, 300, &is_new);
  EXPECT_EQ(is_new, 1);
  // Entry 0 has the oldest stamp, 100, and gives way to the new key.
  EXPECT_EQ(e, &c.entries[0]);
  EXPECT_NE(e, e5);
  // The evicted key is gone from its chain; the others are still found.
  object_light_cache_claim(&c, 0, 300, &is_new);
  EXPECT_EQ(is_new, 1);
  EXPECT_EQ(object_light_cache_claim(&c, 7u << 8, 301, &is_new), &c.entries[7]);
  EXPECT_EQ(is_new, 0);
  // Every entry stamped after the given stamp: no entry; one stamped at it may go.
  EXPECT_EQ(object_light_cache_claim(&c, 1234u << 8, 50, &is_new), nullptr);
  // Entry 2 carries the stamp 102, equal to the one given, so it may be reused. With 50 above,
  // each stamp was later.
  EXPECT_EQ(object_light_cache_claim(&c, 1234u << 8, 102, &is_new), &c.entries[2]);
}

void count_release(void* user) { ++*(int*)user; }

// Builds the parts an object's light update needs: octree, light set slots, cache, regions and a
// table with one base light. Teardown releases the slots first, as they hold references on light
// owners, and takes the lights out of the tree before destroying it.
struct World : ::testing::Test {
  WorldOctree tree;
  LightWorld world{};
  LightSetSlot slots[LIGHT_SET_SLOTS];
  ObjectLightCache cache;
  RegionTable regions;
  RegionLightState state;
  WorldLightTable table{};
  int released = 0;
  // The count starts at 1 for the test's own hold, so the release callback must not run while a
  // test drops candidates.
  WorldOwnerRecord owner{1, count_release, &released};
  std::vector<WorldLightEntry> lights;
  void SetUp() override {
    world_octree_init(&tree);
    world.octree = &tree;
    ASSERT_EQ(light_set_slots_init(slots, &world), 1);
    EXPECT_EQ(world.users, 8u);
    const float p[4] = {0, 0, 0, 1};
    object_light_cache_init(&cache, p);
    const std::vector<uint8_t> f = light_file_write({"base"}, {light_record_pattern(0)});
    ASSERT_EQ(world_light_table_parse(&table, f.data(), f.size()), 1);
    region_table_init(&regions, &table);
    ASSERT_EQ(region_table_resize(&regions, 1), 1);
    region_light_state_open(&state, &regions.default_ref);
    // The tree keeps links that lie inside these elements. Growing past the reserved 16 would move
    // them and leave the tree with dangling pointers.
    lights.reserve(16);
  }
  void TearDown() override {
    light_set_slots_destroy(slots);
    EXPECT_EQ(world.users, 0u);
    // The box is worked out again from centre and radius, so a test may change a light's intensity
    // after adding it but not its place or size.
    for (auto& l : lights) world_octree_remove(&tree, &l.link, 2, box_of(l));
    world_octree_destroy(&tree);
    region_table_destroy(&regions);
    world_light_table_free(&table);
  }
  // The result is one static buffer that the next call overwrites, so it has to be used at once.
  static const float* box_of(const WorldLightEntry& l) {
    static float b[8];
    const float v[8] = {l.centre[0] - l.radius, l.centre[1] - l.radius, l.centre[2] - l.radius, 1,
                        l.centre[0] + l.radius, l.centre[1] + l.radius, l.centre[2] + l.radius, 1};
    memcpy(b, v, sizeof b);
    return b;
  }
  void add(WorldLightEntry l) {
    l.owner = &owner;
    // Stored first and inserted second: the tree must get the link of the element in the vector,
    // not of the parameter.
    lights.push_back(l);
    ASSERT_EQ(world_octree_insert(&tree, &lights.back().link, 2, box_of(lights.back())), 1);
  }
};

TEST_F(World, AnObjectIsLitByItsBaseAndNearLightsAndRelitOnlyWhenItMoves) {
  add(point(100, 0, 0, 1, 500));
  LitObject o{0x300, 0, {0, 0, 0, 1}, nullptr};
  const LightRecord* r = world_object_light_update(&cache, slots, &regions, &state, &o, nullptr, 1.0f, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(owner.count, 2u);  // held by the candidate list
  LightRecord base = table.records[0];
  world_light_add(&base, &lights[0], o.position);
  EXPECT_EQ(memcmp(r, &base, sizeof base), 0);
  // Not moving: unchanged even if the lights change.
  lights[0].intensity = 0;
  o.position[0] = 50;
  // Without the moving flag the cached record is returned as it is, although both the light and
  // the position changed.
  EXPECT_EQ(world_object_light_update(&cache, slots, &regions, &state, &o, nullptr, 1.0f, 2), r);
  EXPECT_EQ(memcmp(r, &base, sizeof base), 0);
  // Moving, but by 10 units or less: unchanged.
  o.flags = LIGHT_OBJECT_MOVING;
  o.position[0] = 10;
  world_object_light_update(&cache, slots, &regions, &state, &o, nullptr, 1.0f, 3);
  EXPECT_EQ(memcmp(r, &base, sizeof base), 0);
  // Out of its 2000-unit box: the candidates are found again and the light is gone.
  o.position[0] = 20000;
  world_object_light_update(&cache, slots, &regions, &state, &o, nullptr, 1.0f, 4);
  EXPECT_EQ(memcmp(r, &table.records[0], sizeof base), 0);
  // Dropping the candidate list gives back its reference, 2 to 1, and the test's own hold keeps
  // the callback from running.
  EXPECT_EQ(owner.count, 1u);
  EXPECT_EQ(released, 0);
}

TEST_F(World, ARefusedOwnerReferenceKeepsTheOldCandidates) {
  add(point(100, 0, 0, 1, 500));
  LitObject o{1, LIGHT_OBJECT_MOVING, {0, 0, 0, 1}, nullptr};
  ASSERT_NE(world_object_light_update(&cache, slots, &regions, &state, &o, nullptr, 1.0f, 1), nullptr);
  // The count is already at its maximum, so no further reference can be taken on this owner.
  WorldOwnerRecord full{UINT64_MAX, count_release, &released};
  WorldLightEntry second = point(5000, 0, 0, 1, 500);
  second.owner = &full;
  // Added by hand because add would replace the full owner with the ordinary one.
  lights.push_back(second);
  ASSERT_EQ(world_octree_insert(&tree, &lights.back().link, 2, box_of(lights.back())), 1);
  // This light has the ordinary owner. If the failed gathering kept a reference taken for it, the
  // count below would be 3.
  add(point(5010, 0, 0, 1, 500));
  o.position[0] = 5000;
  EXPECT_EQ(world_object_light_update(&cache, slots, &regions, &state, &o, nullptr, 1.0f, 2), nullptr);
  EXPECT_EQ(owner.count, 2u);  // the first list's hold only
  EXPECT_EQ(full.count, UINT64_MAX);
}

TEST(Anchor, TableMatricesAndParentChains) {
  float m[2][16] = {};
  m[1][12] = 7;
  AnchorBinding b{m, 2, {}};
  float out[16];
  EXPECT_EQ(object_anchor_matrix(&b, nullptr, 1, 1, out), 1);
  EXPECT_EQ(out[12], 7);
  // The table holds 2 matrices, so index 2 is the first one past the end.
  EXPECT_EQ(object_anchor_matrix(&b, nullptr, 1, 2, out), 0);
  AnchorNode nodes[3] = {};
  for (auto& n : nodes)
    for (int i = 0; i < 4; ++i) n.local[5 * i] = 1;
  nodes[0].parent = -1;
  nodes[0].local[12] = 1;
  nodes[1].parent = 0;
  nodes[1].local[13] = 2;
  nodes[2].parent = 1;
  nodes[2].local[14] = 3;
  AnchorBinding base{nullptr, 0, {}};
  for (int i = 0; i < 4; ++i) base.base[5 * i] = 1;
  base.base[12] = 100;
  AnchorPose pose{3, 3, nodes};
  // Node 2 gathers the offsets 1, 2 and 3 from its chain. The scale of 2 doubles them to 2, 4 and
  // 6 but leaves the base's 100 alone, hence 102, 4 and 6.
  ASSERT_EQ(object_anchor_matrix(&base, &pose, 2.0f, 2, out), 1);
  EXPECT_EQ(out[12], 102);
  EXPECT_EQ(out[13], 4);
  EXPECT_EQ(out[14], 6);
  nodes[0].parent = 2;  // a cycle
  // The chain 2, 1, 0 leads back to 2 and has no root, so the walk must end in a refusal and not
  // run on.
  EXPECT_EQ(object_anchor_matrix(&base, &pose, 2.0f, 2, out), 0);
  nodes[0].parent = -1;
  pose.capacity = 2;
  // Node 0 would fit a capacity of 2, but the pose still claims 3 nodes and is refused as a whole.
  EXPECT_EQ(object_anchor_matrix(&base, &pose, 2.0f, 0, out), 0);
}

}  // namespace
