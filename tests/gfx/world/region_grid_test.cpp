/*
 * Checks the region file loader, the quadtree lookup and the light blending that rests on both.
 * Files are written in memory, sometimes patched at known offsets, and loaded into a two-entry
 * table whose sections are then queried by position. A refused load must leave the earlier set in
 * place. The later tests feed loaded sections to a light state, which keeps its last position and
 * travelled distance between updates to choose between blending and snapping.
 */
#include "gfx/world/region_grid.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "gfx/world/param_blend.h"
#include "tests/support/world_files.h"

namespace {

RegionItemSpec light_item(float blend, const char* name, float a, float b) {
  // The name goes into the first and fourth references and the middle two stay empty, so a test
  // can see the name through either end.
  return {REGION_KIND_LIGHT, true,
          region_light_payload(blend, {light_ref_name(name), light_ref_name(""), light_ref_name(""), light_ref_name(name)},
                               a, b)};
}

std::vector<RegionSectionSpec> with_section(uint32_t kind, RegionSectionSpec s) {
  // The list ends at the wanted kind, which makes its section the last one, with the earlier ones
  // marked absent.
  std::vector<RegionSectionSpec> v(kind + 1);
  for (auto& x : v) x.present = false;
  v[kind] = std::move(s);
  return v;
}

// memcpy allows offsets that are not aligned for a 32-bit store. The caller keeps at + 4 within
// the buffer.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

struct Table : ::testing::Test {
  RegionTable t;
  void SetUp() override {
    region_table_init(&t, nullptr);
    ASSERT_EQ(region_table_resize(&t, 2), 1);
  }
  void TearDown() override { region_table_destroy(&t); }
  int load(const std::vector<uint8_t>& b, uint32_t index = 0) { return region_table_load(&t, index, b.data(), b.size()); }
};

TEST_F(Table, OtherFormatsAndNoSectionsLoadEmpty) {
  EXPECT_EQ(load(region_file_write({}, 17).bytes), 1);
  EXPECT_EQ(t.sets[0].loaded, 1u);
  EXPECT_EQ(t.sets[0].section_count, 0u);
  EXPECT_EQ(load(region_file_write({}, 16).bytes), 1);
  EXPECT_EQ(region_table_load(&t, 0, nullptr, 0), 1);
  // The fixture makes two entries, so index 2 is the first out of range. A null file is accepted
  // for entry 0 but does not excuse a bad index.
  EXPECT_EQ(region_table_load(&t, 2, nullptr, 0), 0);
  // Three bytes cannot hold even the 32-bit format word, so this is refused, unlike a file of
  // length zero.
  const uint8_t three[3] = {16, 0, 0};
  EXPECT_EQ(region_table_load(&t, 0, three, 3), 0);
}

TEST_F(Table, BrokenFilesAreRefusedAndTheOldSetStays) {
  const RegionFileLayout good = region_file_write(with_section(11, region_section_single(light_item(0, "a", 1, 1), 0, 0, 1000)));
  ASSERT_EQ(load(good.bytes), 1);
  // Comparing this pointer after each refusal shows that the loader swaps in a new set only once
  // the whole file has passed.
  const RegionSection* before = t.sets[0].section_ptrs[11];
  ASSERT_NE(before, nullptr);
  const uint32_t g = good.grid[11], s = good.section[11];
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto patched = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good.bytes;
    put32(b, at, v);
    return b;
  };
  // The section offsets follow two 32-bit words, so the entry for kind 11 lies at 8 + 4 * 11 = 52.
  // An offset equal to the file size points just past the last byte.
  cases.push_back({"section offset at the size", patched(8 + 4 * 11, (uint32_t)good.bytes.size())});
  // At four bytes an entry this count needs 0x100000000 bytes, which would wrap to 0 in 32-bit
  // arithmetic and slip through a bounds check done that way.
  cases.push_back({"count past the table", patched(4, 0x40000000u)});
  cases.push_back({"grid offset past the section", patched(s, (uint32_t)good.bytes.size())});
  cases.push_back({"no nodes", patched(g + 12, 0)});
  // At 8 bytes a node, 0x10000 nodes take 524288 bytes. That is within the accepted array size, so
  // it is the end of this small file that must stop it.
  cases.push_back({"nodes past the end", patched(g + 12, 0x10000)});
  // The grid has a single node, so 0 is the one valid root and 1 is the first bad index.
  cases.push_back({"root not below K", patched(g + 20, 1)});
  cases.push_back({"item table past the end", patched(s + 8, (uint32_t)good.bytes.size())});
  // The first node starts 40 bytes into the grid, and a leaf keeps its item index 4 bytes into the
  // node.
  cases.push_back({"leaf names a missing item", patched(g + 40 + 4, 5)});
  cases.push_back({"outside names a missing item", patched(g + 28, 1)});
  // Payload offsets count from the start of the section, so subtracting s makes this one land
  // exactly at the end of the file.
  cases.push_back({"payload offset at the size", patched(good.item_table[11] + 4, (uint32_t)(good.bytes.size() - s))});
  std::vector<uint8_t> shortb = good.bytes;
  shortb.resize(shortb.size() - 1);  // the light payload is one byte short
  cases.push_back({"short payload", shortb});
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.bytes), 0) << c.what;
    EXPECT_EQ(t.sets[0].section_ptrs[11], before) << c.what;
  }
  // Every cut of the file is refused or loads, never read past its end (the sanitizer checks).
  for (size_t n = 0; n < good.bytes.size(); ++n) {
    // Each cut gets a buffer of its own, so a read past n leaves the allocation instead of landing
    // in the rest of the good file. The parse result is not compared, and the set is released
    // either way.
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + n);
    RegionSet set{};
    region_file_parse(&set, cut.data(), cut.size());
    region_set_release(&set);
  }
}

TEST_F(Table, QuadtreeCyclesAndMissingChildrenAreRefused) {
  // Node 0 is the root branch and nodes 1 to 4 are its leaves, which is the numbering the edits
  // below depend on.
  RegionSectionSpec s = region_section_quadrants(
      {light_item(0, "a", 1, 1), light_item(0, "b", 1, 1), light_item(0, "c", 1, 1), light_item(0, "d", 1, 1)}, 0, 0,
      1000);
  EXPECT_EQ(load(region_file_write(with_section(11, s)).bytes), 1);
  RegionSectionSpec cycle = s;
  cycle.nodes[0] = region_branch(0, 2, 3, 4);  // the root is its own first child
  EXPECT_EQ(load(region_file_write(with_section(11, cycle)).bytes), 0);
  RegionSectionSpec loop2 = s;
  // The new node gets index 5. Its first child is the root, so the loop closes only after two
  // steps and a check for self-reference alone would miss it.
  loop2.nodes.push_back(region_branch(0, 1, 1, 1));  // 5 -> 0 -> 5
  loop2.nodes[0] = region_branch(5, 2, 3, 4);
  EXPECT_EQ(load(region_file_write(with_section(11, loop2)).bytes), 0);
  RegionSectionSpec missing = s;
  // Five nodes exist, 0 to 4, so child 9 names none.
  missing.nodes[0] = region_branch(1, 2, 3, 9);
  EXPECT_EQ(load(region_file_write(with_section(11, missing)).bytes), 0);
  // A deep chain past depth 15 follows only the first child, so a bad leaf elsewhere
  // under it is never reached.
  RegionSectionSpec deep;
  deep.scale = 1.0f;
  // Nodes 0 to 19 form a chain through their first children down to leaf 20. The other children
  // share leaf 21, whose index 0xFFFFFFFF is accepted as a leaf without an item.
  for (uint16_t i = 0; i < 20; ++i) deep.nodes.push_back(region_branch(i + 1, 21, 21, 21));
  deep.nodes.push_back(region_leaf(0));
  deep.nodes.push_back(region_leaf(0xFFFFFFFFu));
  // There are 22 nodes, 0 to 21, so index 22 is missing. The same index higher in the tree, where
  // all four children are checked, would refuse the file.
  deep.nodes[17] = region_branch(18, 22, 22, 22);  // at depth 17 only child 0 counts
  deep.items = {light_item(0, "a", 1, 1)};
  EXPECT_EQ(load(region_file_write(with_section(11, deep)).bytes), 1);
  // The position falls in the first child at each level, so the walk goes through the whole chain
  // to node 20 and its item 0.
  EXPECT_EQ(region_lookup(&t.sets[0].section_ptrs[11]->grid, 0, 0), 0);
}

TEST_F(Table, LookupsFindQuadrantsAndTheEdgeIsOutside) {
  RegionSectionSpec s = region_section_quadrants(
      {light_item(0, "a", 1, 1), light_item(0, "b", 1, 1), light_item(0, "c", 1, 1), light_item(0, "d", 1, 1)}, 100,
      200, 1024);
  // With the outside item set to -1, a position beyond the grid cannot be mistaken for one of the
  // four items.
  s.outside = -1;
  ASSERT_EQ(load(region_file_write(with_section(11, s)).bytes), 1);
  const LightRegionGrid* g = &t.sets[0].section_ptrs[11]->grid;
  // The square runs from 100 to 1124 in x and from 200 to 1224 in y, splitting at 612 and 712.
  // Children are ordered with y changing first, so low x with high y is 1 and high x with low y is
  // 2.
  EXPECT_EQ(region_lookup(g, 101, 201), 0);
  EXPECT_EQ(region_lookup(g, 101, 1000), 1);
  EXPECT_EQ(region_lookup(g, 1000, 201), 2);
  EXPECT_EQ(region_lookup(g, 1000, 1000), 3);
  // The far edges are exclusive: 100 + 1024 = 1124 is already outside, as is 1224 in y.
  EXPECT_EQ(region_lookup(g, 100 + 1024, 201), -1);
  EXPECT_EQ(region_lookup(g, 101, 200 + 1024), -1);
  EXPECT_EQ(region_lookup(g, 99, 201), -1);
  // Comparisons with NaN are false, so the bounds test has to be written so that NaN ends up
  // outside.
  EXPECT_EQ(region_lookup(g, NAN, 201), -1);
}

TEST_F(Table, ItemsOfEveryKindAndLightReferences) {
  std::vector<RegionItemSpec> items;
  items.push_back({0, true, region_sound_payload(1, 7, 8, true)});
  items.push_back({1, true, region_sound_payload(1, 7, 0, false)});
  items.push_back({3, false, {}});
  items.push_back({9, true, region_param_payload(2, {1, 2, 3, 4, 5, 6, 0, 8, 9}, -42, true)});
  items.push_back({11, true, region_light_payload(3, {light_ref_index(4), light_ref_name("xyz"), light_ref_name(""),
                                                      light_ref_name("abcdefg")}, 0.5f, 0.25f)});
  items.push_back({40, false, {}});
  // Only the last payload can be short: a payload may run on into the bytes after it.
  items.push_back({12, true, region_param_payload(0, std::vector<float>(18, 1.0f))});
  // The section is made for one item and its list then replaced, so its leaf still names item 0.
  // Item 6 is therefore marked invalid without failing the load; a short item that the leaf does
  // name fails it, as EachKindNeedsItsWholePayload shows.
  RegionSectionSpec s = region_section_single(items[0], 0, 0, 100);
  s.items = items;
  ASSERT_EQ(load(region_file_write(with_section(2, s)).bytes), 1);
  const RegionSection* sec = t.sets[0].section_ptrs[2];
  const bool valid[] = {true, true, true, true, true, true, false};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(sec->items[i].valid, valid[i] ? 1u : 0u) << i;
  EXPECT_EQ(sec->items[0].words[1], 8u);
  EXPECT_EQ(sec->items[3].param_int, -42);
  EXPECT_EQ(sec->items[3].params[6], 0.0f);
  EXPECT_EQ(sec->items[3].params[8], 9.0f);
  const RegionItem& l = sec->items[4];
  // A reference given as an index arrives resolved, while one given as a name keeps the name and
  // stays unresolved.
  EXPECT_EQ(l.lights[0].resolved, 1);
  EXPECT_EQ(l.lights[0].index, 4);
  EXPECT_EQ(l.lights[1].resolved, 0);
  EXPECT_STREQ((const char*)l.lights[1].name, "xyz");
  EXPECT_EQ(l.pair[1], 0.25f);
}

TEST_F(Table, NodeArraysUpTo524288BytesAreTaken) {
  // 65536 nodes of 8 bytes are exactly 524288 bytes and pass; one more node makes 524296 and is
  // refused.
  for (uint32_t count : {65536u, 65537u}) {
    RegionSectionSpec s = region_section_single(light_item(0, "a", 1, 1), 0, 0, 100);
    s.nodes.assign(count, region_leaf(0));
    EXPECT_EQ(load(region_file_write(with_section(11, s)).bytes), count == 65536u ? 1 : 0) << count;
  }
}

TEST_F(Table, BaseLightsFollowTheFourthReferenceThenTheFirstThenTheDefault) {
  WorldLightTable lights{};
  const std::vector<uint8_t> f = light_file_write({"zero", "one", "two", "three"},
                                                  {light_record_pattern(0), light_record_pattern(1),
                                                   light_record_pattern(2), light_record_pattern(3)});
  ASSERT_EQ(world_light_table_parse(&lights, f.data(), f.size()), 1);
  t.lights = &lights;
  t.default_index = 2;
  auto item = [](std::array<uint8_t, 8> first, std::array<uint8_t, 8> fourth) {
    return RegionItemSpec{REGION_KIND_LIGHT, true,
                          region_light_payload(0, {first, light_ref_name("x"), light_ref_name("x"), fourth}, 1, 1)};
  };
  // Expected picks in quadrant order: the fourth name gives 3; index 0 in the fourth counts as no
  // choice, so the first name gives 1; two empty references give the default index 2; an empty
  // fourth leaves the first's index 3.
  RegionSectionSpec s = region_section_quadrants({item(light_ref_name("one"), light_ref_name("three")),
                                                  item(light_ref_name("one"), light_ref_index(0)),
                                                  item(light_ref_name(""), light_ref_name("")),
                                                  item(light_ref_index(3), light_ref_name(""))},
                                                 0, 0, 1000);
  ASSERT_EQ(load(region_file_write(with_section(11, s)).bytes), 1);
  RegionLightState st;
  region_light_state_open(&st, &t.default_ref);
  const struct {
    float x, y;
    uint32_t want;
  } cases[] = {{10, 10, 3}, {10, 900, 1}, {900, 10, 2}, {900, 900, 3}};
  for (const auto& c : cases) {
    region_values_reset(&t.subscribers);
    // This state is not linked to the table's list, so the reset above does not reach it.
    // Unsetting the distance by hand makes each case a first update, free of the previous light.
    st.travelled = REGION_UNSET;
    EXPECT_EQ(region_base_light(&t, &st, c.x, c.y), &lights.records[c.want]) << c.x << " " << c.y;
  }
  // Too few sections for the light kind: none.
  ASSERT_EQ(load(region_file_write(with_section(4, region_section_single(light_item(0, "a", 1, 1), 0, 0, 10))).bytes), 1);
  EXPECT_EQ(region_base_light(&t, &st, 1, 1), nullptr);
  // A fixed light wins, its empty reference giving the default index.
  t.fixed_light = 1;
  // The fixed light is taken before the grid is looked at, which is why it answers here although
  // the same call just gave null.
  EXPECT_EQ(region_base_light(&t, &st, 1, 1), &lights.records[2]);
  memcpy(t.fixed_ref.name, "one", 4);
  EXPECT_EQ(region_base_light(&t, &st, 1, 1), &lights.records[1]);
  // The light table is a local that is gone by the time TearDown destroys the region table, so the
  // pointer is cleared before it is freed.
  t.lights = nullptr;
  world_light_table_free(&lights);
}

TEST_F(Table, EachKindNeedsItsWholePayload) {
  struct Case {
    uint32_t kind;
    uint32_t bytes;  // the shortest payload taken
  } cases[] = {{0, 12}, {1, 8}, {2, 8}, {4, 8}, {5, 28}, {6, 32}, {7, 28}, {8, 8}, {9, 40}, {10, 8}, {11, 44}, {12, 80}};
  for (const Case& c : cases) {
    for (uint32_t have : {c.bytes - 1, c.bytes}) {
      // The payload is the last thing in the file, so its end is the section's end.
      RegionSectionSpec s = region_section_single({c.kind, true, std::vector<uint8_t>(have, 0)}, 0, 0, 100);
      const int want = have == c.bytes ? 1 : 0;
      EXPECT_EQ(load(region_file_write(with_section(c.kind, s)).bytes), want) << c.kind << " " << have;
    }
  }
  // Kinds without a payload are valid without one; the others are not.
  EXPECT_EQ(load(region_file_write(with_section(3, region_section_single({3, false, {}}, 0, 0, 100))).bytes), 1);
  EXPECT_EQ(load(region_file_write(with_section(4, region_section_single({4, false, {}}, 0, 0, 100))).bytes), 0);
}

TEST(RegionSubscribers, LinkUnlinkAndReset) {
  RegionSubscriberList list{};
  RegionSubscriber a{}, b{};
  float va = 1, vb = 2;
  EXPECT_EQ(region_subscriber_link(&list, &a, &va), 0);
  // A subscriber can be in a list once, so the second link answers 16. A missing value pointer
  // answers 22 and leaves the subscriber free to be linked afterwards.
  EXPECT_EQ(region_subscriber_link(&list, &a, &va), 16);
  EXPECT_EQ(region_subscriber_link(&list, &b, nullptr), 22);
  EXPECT_EQ(region_subscriber_link(&list, &b, &vb), 0);
  // Unlinking before the reset keeps the second value at 2, showing that the reset writes through
  // linked subscribers alone.
  region_subscriber_unlink(&b);
  region_values_reset(&list);
  EXPECT_EQ(va, REGION_UNSET);
  EXPECT_EQ(vb, 2.0f);
  region_subscriber_unlink(&a);
  EXPECT_EQ(list.head, nullptr);
}

struct LightState : Table {
  RegionLightState st;
  LightRef defaults{};
  void SetUp() override {
    // The base SetUp has to run first because it prepares the table that the tests load into.
    Table::SetUp();
    memcpy(defaults.name, "dflt", 5);
    region_light_state_open(&st, &defaults);
  }
  // Read from the table at each call, since a reload replaces the section and a kept pointer would
  // go stale.
  const RegionSection* section() { return t.sets[0].section_ptrs[11]; }
};

TEST_F(LightState, FirstUpdateSnapsThenPositiveBlendValuesBlendUntilTravelled) {
  ASSERT_EQ(load(region_file_write(with_section(11, region_section_single(light_item(100, "lit", 0.0f, 0.5f), 0, 0, 10000))).bytes), 1);
  region_light_state_update(&st, section(), &defaults, 10, 10, REGION_UNSET);
  EXPECT_EQ(st.blended[0], 0.0f);
  EXPECT_EQ(st.blended[1], 0.5f);
  EXPECT_STREQ((const char*)st.refs[0].name, "lit");
  EXPECT_EQ(st.travelled, 0.0f);
  // Out of the grid: the defaults.
  region_light_state_update(&st, section(), &defaults, -10, 10, REGION_UNSET);
  EXPECT_EQ(st.blended[0], 1.0f);
  EXPECT_STREQ((const char*)st.refs[0].name, "dflt");
  // Back in with a blend value of 0.5: weight -0.5 moves a quarter of the way each time.
  ASSERT_EQ(load(region_file_write(with_section(11, region_section_single(light_item(0.5f, "lit", 0.0f, 0.5f), -100, -100, 10000))).bytes), 1);
  st.travelled = 0.0f;
  // Placing the last position at the next one makes the distance 0. Otherwise the jump from x =
  // -10 to 10 would count as 20, well past the blend value of 0.5.
  st.last[0] = 10, st.last[1] = 10;
  region_light_state_update(&st, section(), &defaults, 10, 10, REGION_UNSET);
  EXPECT_FLOAT_EQ(st.blended[0], 0.75f);
  // Travelled past the blend value: a snap.
  region_light_state_update(&st, section(), &defaults, 11, 10, REGION_UNSET);
  EXPECT_EQ(st.blended[0], 0.0f);
  EXPECT_EQ(st.travelled, 0.0f);
  // After a values reset, the next update snaps.
  RegionSubscriber sub{};
  ASSERT_EQ(region_subscriber_link(&t.subscribers, &sub, &st.travelled), 0);
  st.blended[0] = 0.9f;
  region_values_reset(&t.subscribers);
  region_light_state_update(&st, section(), &defaults, 12, 10, 0.1f);
  EXPECT_EQ(st.blended[0], 0.0f);
  // The subscriber is a local while the table lives until TearDown, so it must leave the list
  // before the test ends.
  region_subscriber_unlink(&sub);
}

TEST_F(LightState, BlendValueVBlendsByVSquaredUntilTheObjectTravelledV) {
  ASSERT_EQ(load(region_file_write(with_section(11, region_section_single(light_item(0.5f, "lit", 0.0f, 0.0f), 0, 0, 10000))).bytes), 1);
  st.travelled = 0.0f;
  st.last[0] = 10, st.last[1] = 10;
  region_light_state_update(&st, section(), &defaults, 10.0f, 10.0f, REGION_UNSET);
  // The blend value 0.5 is squared to 0.25. The object has not moved yet, so this update blends: 1
  // + 0.25 * (0 - 1) = 0.75.
  EXPECT_EQ(st.blended[0], 0.75f);  // 1 - 0.25 of the way from 1 to 0
  region_light_state_update(&st, section(), &defaults, 10.25f, 10.0f, REGION_UNSET);
  // The distance of 0.25 is still below 0.5, so another quarter of the rest goes: 0.75 * 0.75 =
  // 0.5625.
  EXPECT_EQ(st.blended[0], 0.5625f);
  EXPECT_EQ(st.travelled, 0.25f);
  region_light_state_update(&st, section(), &defaults, 10.5f, 10.0f, REGION_UNSET);
  // The distance reaches 0.5 exactly, and equality already snaps. These positions are exact in
  // binary, so the sum has no rounding that could leave it just short.
  EXPECT_EQ(st.blended[0], 0.0f);
  EXPECT_EQ(st.travelled, 0.0f);
}

}  // namespace
