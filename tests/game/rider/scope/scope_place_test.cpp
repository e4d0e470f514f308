/*
 * Checks how a scope turns a reference type into a position and angles, how a placement becomes
 * matrices, and how equipment groups are shown and hidden. PlaceRig puts two fakes in place of the
 * world lookup and the ground probe and registers a word table for course 3, so a query goes from
 * table slot to word to fake object and, for some types, on to the probe. The fakes report through
 * file globals, part of which each new PlaceRig resets. The equipment tests need no world: they
 * read their results from the scene's visible mask or from captured trace text.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include "host/float/x87_expr.h"
#include "tests/support/scope_rig.h"
#include "tests/support/test_env.h"

namespace {

// World objects by word: the word's low byte is the list, the rest the entry; entry 9 is
// empty. Each object stands at (100 x entry, 0, 500) facing +x.
int g_probe_calls = 0;
// Keeps its value from test to test. It matters only while g_ground_found is 1, which PlaceRig
// sets back to 0.
float g_ground = 0.0f;
int g_ground_found = 0;
// Height last handed to the probe, so a test can tell whether a type's offset was applied before
// or after probing.
float g_probed_z = 0.0f;

// Word 0x100 is entry 1 and gives (100, 0, 500) with an identity rotation. Entry 19 answers 120
// and entries above 20 answer 34, both before pos or m is touched. pos[3] is not written even on
// success, so the 1.0 expected there has to come from the query itself.
int world_object(void*, uint32_t word, float pos[4], float m[16]) {
  uint32_t entry = word >> 8;
  if (entry == 19) return 120;
  if (entry > 20) return 34;
  memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  pos[0] = 100.0f * static_cast<float>(entry);
  pos[1] = 0.0f;
  pos[2] = 500.0f;
  m[12] = pos[0];
  m[14] = pos[2];
  return 0;
}
// Missing ground is reported through found; the return value is 0 either way.
int probe(void*, const float pos[4], float* h, int* found) {
  ++g_probe_calls;
  g_probed_z = pos[2];
  *h = g_ground;
  *found = g_ground_found;
  return 0;
}

struct PlaceRig {
  ScopeRig r;
  // A copy of the current operations with two entries replaced. It is a member, not a constructor
  // local, so the address given to the install call stays valid as long as the rig.
  RiderScopeOps ops = *rider_scope_ops();
  CourseWordTable table{};
  CourseWordTable* slots[SCOPE_COURSE_TABLES] = {};
  uint8_t ids[SCOPE_COURSE_TABLES] = {};
  int32_t course = 3;
  ScopeWorld world{};
  PlaceRig() {
    ops.world_object = world_object;
    ops.ground_probe = probe;
    rider_scope_ops_install(&ops);
    // Slots 0 to 21 have their own index as id and later ones 100 + k, so from 122 up. Slot 49 is
    // then renamed 22, which means course 22 is found in a slot that differs from its number, and
    // id 77 matches no slot.
    for (uint32_t k = 0; k < SCOPE_COURSE_TABLES; ++k) ids[k] = static_cast<uint8_t>(k < 22 ? k : 100 + k);
    ids[49] = 22;
    uint32_t words[13];
    for (uint32_t i = 0; i < 13; ++i) words[i] = (i + 1) << 8;
    // Word i names entry i + 1 with two exceptions: word 7 is the not-found value and word 1 names
    // the entry for which the fake answers 120.
    words[7] = 0xFFFFFFFFu;
    words[1] = 19u << 8;
    // The length is 55 bytes, 13 words and 3 bytes over, so the count has to round down.
    EXPECT_EQ(course_word_table_init(&table, words, sizeof words + 3), 0);
    EXPECT_EQ(course_word_table_register(slots, ids, 3, &table), 0);
    world.tables = slots;
    world.current_course = &course;
    g_probe_calls = 0;
    g_ground_found = 0;
  }
  ~PlaceRig() { course_word_table_free(&table); }
};

TEST(CourseWordTables, RegisterAndGet) {
  PlaceRig p;
  EXPECT_EQ(p.table.count, 13u) << "whole words only";
  EXPECT_EQ(course_word_table_init(&p.table, "abcd", 4), 22) << "not empty";
  CourseWordTable empty{};
  EXPECT_EQ(course_word_table_init(&empty, nullptr, 4), 22);
  EXPECT_EQ(course_word_table_init(&empty, nullptr, 0), 0);
  uint32_t v = 0;
  int found = 0;
  EXPECT_EQ(course_word_table_get(p.slots, SCOPE_CURRENT_COURSE, &p.course, 2, &v, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(v, 3u << 8);
  // Word 7 exists but holds -1, so the call succeeds with found 0. Word 13 is past the end and
  // fails with 34. Callers need both the return value and found.
  EXPECT_EQ(course_word_table_get(p.slots, SCOPE_CURRENT_COURSE, &p.course, 7, &v, &found), 0);
  EXPECT_EQ(found, 0) << "-1 is not found";
  EXPECT_EQ(course_word_table_get(p.slots, SCOPE_CURRENT_COURSE, &p.course, 13, &v, &found), 34);
  EXPECT_EQ(course_word_table_get(p.slots, SCOPE_CURRENT_COURSE, nullptr, 0, &v, &found), 22);
  EXPECT_EQ(course_word_table_get(p.slots, 51, &p.course, 0, &v, &found), 34);
  ASSERT_EQ(course_word_table_register(p.slots, p.ids, 22, &p.table), 0);
  EXPECT_EQ(p.slots[49], &p.table);
  int32_t c22 = 22, c23 = 23;
  EXPECT_EQ(course_word_table_get(p.slots, SCOPE_CURRENT_COURSE, &c22, 0, &v, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(course_word_table_get(p.slots, SCOPE_CURRENT_COURSE, &c23, 0, &v, &found), 34);
  EXPECT_EQ(course_word_table_register(p.slots, p.ids, 77, &p.table), 34) << "no list entry";
  EXPECT_EQ(course_word_table_unregister(p.slots, p.ids, 22), 0);
  EXPECT_EQ(p.slots[49], nullptr);
  EXPECT_EQ(course_word_table_register(nullptr, p.ids, 3, &p.table), 22);
}

TEST(ScopeValueQuery, WorldObjectsOffsetsAndProbe) {
  PlaceRig p;
  float pos[4], ang[3];
  // The objects are not rotated, so an offset adds directly: type 20 gives 100 - 20 = 80 and 500 +
  // 340 = 840. Types 20 and 23 both read word 0, yet only 23 may probe.
  struct Case {
    uint32_t type;
    float x, y, z;
    int probes;
  } cases[] = {
      {0, 0, 0, 0, 0},        {61, 0, 0, 0, 0},
      {23, 100, 0, 500, 1},   // word 0
      {20, 80, 0, 840, 0},    // word 0 with (-20, 0, 340)
      {21, 80, -275, 780, 0}, {22, 80, 275, 780, 0},
      {24, 900, 0, 500, 0},   // word 8
      {19, 0, 0, 0, 1},       // word 7 is -1: the default, still probed
      {25, 0, 0, -1000, 1},   // word 1 names the empty entry: see below
  };
  for (const Case& c : cases) {
    if (c.type == 25) continue;
    g_probe_calls = 0;
    ASSERT_EQ(scope_value_query(c.type, 0, &p.world, p.r.session, nullptr, pos, ang), 0) << c.type;
    EXPECT_FLOAT_EQ(pos[0], c.x) << c.type;
    EXPECT_FLOAT_EQ(pos[1], c.y) << c.type;
    EXPECT_FLOAT_EQ(pos[2], c.z) << c.type;
    EXPECT_EQ(pos[3], 1.0f);
    EXPECT_EQ(g_probe_calls, c.probes) << c.type;
  }
  EXPECT_EQ(scope_value_query(25, 0, &p.world, p.r.session, nullptr, pos, ang), 120) << "an empty entry";
  // Word 1 now names entry 2 at z 500, and type 25 takes 1000 off, so the probe must see -500.
  // Ground that is found replaces the height outright: the result is 42, not 42 - 1000.
  p.table.words[1] = 2u << 8;
  ASSERT_EQ(scope_value_query(25, 0, &p.world, p.r.session, nullptr, pos, ang), 0);
  EXPECT_FLOAT_EQ(g_probed_z, -500.0f) << "lowered before the probe";
  EXPECT_FLOAT_EQ(pos[2], -500.0f) << "no ground: stays lowered";
  g_ground_found = 1;
  g_ground = 42.0f;
  ASSERT_EQ(scope_value_query(25, 0, &p.world, p.r.session, nullptr, pos, ang), 0);
  EXPECT_FLOAT_EQ(pos[2], 42.0f);
}

TEST(ScopeValueQuery, RiderReferences) {
  PlaceRig p;
  Rider* rider = p.r.rider;
  rider->position.bounds.position = RiderVec4{{7, 8, 9, 1}};
  // A y axis of (0, 1, 0) comes back as a quarter turn in radians in ang[2]. The empty slot 1
  // further down still answers 0, so success alone does not prove that a rider was there.
  rider->frame.axis_y = RiderVec4{{0, 1, 0, 0}};
  float pos[4], ang[3];
  ASSERT_EQ(scope_value_query(55, 0, &p.world, p.r.session, nullptr, pos, ang), 0);  // slot 0
  EXPECT_EQ(pos[0], 7.0f);
  EXPECT_FLOAT_EQ(ang[2], 1.5707964f);
  EXPECT_EQ(ang[1], 0.0f);
  ASSERT_EQ(scope_value_query(56, 0, &p.world, p.r.session, nullptr, pos, ang), 0);  // slot 1: none
  EXPECT_EQ(pos[0], 0.0f);
  EXPECT_EQ(scope_value_query(13, 0, &p.world, p.r.session, nullptr, pos, ang), 120) << "no course paths";
}

TEST(ScopePlacement, MatricesAndPlace) {
  PlaceRig p;
  RiderScope* s = p.r.scope;
  ScopePlacement placement{};
  placement.position[0] = 10.0f;
  placement.angles[2] = 90.0f;  // yaw
  ASSERT_EQ(rider_scope_matrix_reset(s, &placement), 0);
  EXPECT_FLOAT_EQ(s->yaw, 1.5707963f);
  // The reset keeps the offset of 10 in matrix2 and out of matrix; the apply call then brings both
  // into matrix.
  EXPECT_EQ(s->matrix[12], 0.0f) << "matrix is the origin";
  EXPECT_FLOAT_EQ(s->matrix2[12], 10.0f);
  const float at[4] = {0, 5, 0, 1}, none[3] = {0, 0, 0};
  ASSERT_EQ(rider_scope_matrix_apply(s, at, none), 0);
  // The placement first (turned a quarter about z, moved by 10 in x), then the query's
  // position.
  float local[4] = {1, 0, 0, 1}, world[4];
  // (1, 0, 0) turns to (0, 1, 0) or (0, -1, 0), then gains 10 in x and 5 in y; fabsf leaves the
  // direction of the turn open. With the query applied first, its 5 in y would be turned onto x
  // and world[0] would miss 10.
  x87_vec4_mul_mat4(world, local, s->matrix);
  EXPECT_NEAR(world[0], 10.0f, 1e-4);
  EXPECT_NEAR(fabsf(world[1] - 5.0f), 1.0f, 1e-4);
  p.r.object.placement.ref_type = 24;
  ASSERT_EQ(rider_scope_place(s, &p.r.object, &p.world), 0);
  EXPECT_EQ(s->row_set, &p.r.rows[1]);
  placement.angles[0] = 1e30f;
  EXPECT_EQ(rider_scope_matrix_reset(s, &placement), 33);
}

TEST(ScopeEquipment, GroupsAndItems) {
  ScopeEquipmentGroup groups[8] = {};
  const uint8_t ids[8] = {4, 5, 6, 7, 8, 9, 11, 12};
  for (int i = 0; i < 8; ++i) {
    groups[i].id = ids[i];
    groups[i].mask = 1ull << ids[i];
  }
  ScopeEquipmentScene scene{groups, 8, 0};
  // Index -1 writes all flags of a group, 0 to 3 a single one. The group, here groups[6] with id
  // 11, stays visible until its last flag is cleared.
  ASSERT_EQ(equipment_group_set(&scene, 11, -1, 1), 0);
  ASSERT_EQ(equipment_group_set(&scene, 11, 2, 0), 0);
  EXPECT_TRUE(scene.visible >> 11 & 1) << "other flags still set";
  EXPECT_EQ(groups[6].flags[2], 0);
  ASSERT_EQ(equipment_group_set(&scene, 11, -1, 0), 0);
  EXPECT_FALSE(scene.visible >> 11 & 1);
  EXPECT_EQ(equipment_group_set(&scene, 11, 4, 0), 22);
  EXPECT_EQ(equipment_group_set(&scene, 30, 0, 1), 0) << "a group the scene lacks";

  scene.visible = 1ull << 11 | 1ull << 4 | 1ull << 7;
  groups[6].flags[0] = 1;
  // With 1, groups 4 and 7 go off and 5, 6, 8 and 9 come on, while 11 stays on with its flag 0
  // set. With 0, just 4 and 7 remain. Group 12 is off in both.
  equipment_groups_default(&scene, 1);
  EXPECT_EQ(scene.visible, (1ull << 5 | 1ull << 6 | 1ull << 8 | 1ull << 9 | 1ull << 11));
  equipment_groups_default(&scene, 0);
  EXPECT_EQ(scene.visible, (1ull << 4 | 1ull << 7));

  // Only the first record has an effect: item 0 is owned with 0x10, so group 12 is switched. Item
  // 1 has 0x00 and leaves group 5 alone. The last two records name items 5 and 7, beyond the two
  // owned, and still cause no error, because one lacks 0x40 and the other has group -1.
  ScopeItemRecord records[4] = {{12, 0x40, 0}, {5, 0x40, 1}, {6, 0x00, 5}, {-1, 0x40, 7}};
  ScopeItemData items{};
  items.records = records;
  items.count = 4;
  items.mode_first[2] = 0;
  items.mode_count[2] = 4;
  ScopeOwnedItem owned_items[2] = {{1, 0x10}, {1, 0x00}};
  ScopeOwnedItems owned{owned_items, 2};
  scene.visible = 1ull << 12 | 1ull << 5;
  ASSERT_EQ(equipment_items_apply(&scene, &items, &owned, 2, 1), 0);
  EXPECT_EQ(scene.visible, 1ull << 5) << "the equipped item's group off";
  ASSERT_EQ(equipment_items_apply(&scene, &items, &owned, 2, 0), 0);
  EXPECT_EQ(scene.visible, 1ull << 5 | 1ull << 12);
  // Ranges are checked against the arrays: five records of four, item 2 of two owned and mode 30
  // all give 34, whereas an item in range that is not valid gives 120.
  items.mode_count[2] = 5;
  EXPECT_EQ(equipment_items_apply(&scene, &items, &owned, 2, 1), 34);
  items.mode_count[2] = 4;
  records[1].item = 2;
  EXPECT_EQ(equipment_items_apply(&scene, &items, &owned, 2, 1), 34);
  records[1].item = 1;
  owned_items[1].valid = 0;
  EXPECT_EQ(equipment_items_apply(&scene, &items, &owned, 2, 1), 120);
  EXPECT_EQ(equipment_items_apply(&scene, &items, &owned, 30, 1), 34);
}

TEST(ScopeEquipment, TraceOwnershipOnlyBeforeEnteringFor146) {
  ScopeRig r;
  ScopeEquipmentGroup group{};
  group.id = 12;
  ScopeEquipmentScene scene{&group, 1, 0};
  ScopeItemRecord records[1] = {{12, 0x44, 0}};
  ScopeItemData items{};
  items.records = records;
  items.count = 1;
  items.mode_count[0] = 1;
  ScopeOwnedItem owned_items[1] = {{1, 0x10}};
  ScopeOwnedItems owned{owned_items, 1};
  ScopeDefinition def{146, 7, 0};
  r.object.definition = &def;
  // Runs one trace call and returns what it wrote to stderr, so each check sees the text of its
  // own call.
  auto lines = [&](int entering, int after) {
    testing::internal::CaptureStderr();
    rider_scope_equipment_trace(r.scope, &r.object, &scene, &items, &owned, 0, entering, after);
    return testing::internal::GetCapturedStderr();
  };
  test_env_unset("ZARN_NATIVE_TEST_HUD47_EQUIPMENT_TRACE");
  EXPECT_EQ(lines(1, 0), "");
  test_env_set("ZARN_NATIVE_TEST_HUD47_EQUIPMENT_TRACE", "1");
  std::string before = lines(1, 0);
  EXPECT_NE(before.find("HUD47_EQUIPMENT_OWNERSHIP resource=146 mode=0 item=0 group=12 attributes=0010 selectable=1"),
            std::string::npos)
      << before;
  EXPECT_NE(before.find("HUD47_EQUIPMENT_OBS"), std::string::npos);
  EXPECT_NE(before.find("HUD47_EQUIPMENT_INPUT"), std::string::npos);
  EXPECT_EQ(lines(1, 1).find("OWNERSHIP"), std::string::npos) << "after the change";
  EXPECT_EQ(lines(0, 0).find("OWNERSHIP"), std::string::npos) << "leaving";
  def.resource = 145;
  EXPECT_EQ(lines(1, 0).find("OWNERSHIP"), std::string::npos);
  // The pose trace writes only while a script object is bound.
  testing::internal::CaptureStderr();
  // The variable is still set here, so the empty output is due to scope_driven being 0.
  rider_pose_trace("enter", r.scope, &r.object);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  r.rider->ground.scope_driven = 1;
  testing::internal::CaptureStderr();
  rider_pose_trace("enter", r.scope, &r.object);
  std::string pose = testing::internal::GetCapturedStderr();
  EXPECT_NE(pose.find("RIDER_POSE_TRACE stage=enter"), std::string::npos);
  EXPECT_NE(pose.find("RIDER_POSE_FRAME stage=enter"), std::string::npos);
  test_env_unset("ZARN_NATIVE_TEST_HUD47_EQUIPMENT_TRACE");
}

}  // namespace
