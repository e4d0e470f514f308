/*
 * Checks how the table from data set to streamed group is built out of the group names, and how a
 * row is then turned into a group. The build helper fills the table with a byte pattern first, so
 * a test can tell entries the build wrote from those it never reached. Lookups are checked by
 * explicit row and through the table's current row, which must agree.
 */
#include "game/world/course_sets.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/common/status.h"

namespace {

CourseSoundGroup group(const char* name) {
  // Zeroed first and copied one byte short, so the name ends in a zero even when it is cut.
  CourseSoundGroup g{};
  strncpy(g.name, name, sizeof g.name - 1);
  return g;
}

struct Built {
  std::vector<CourseSoundGroup> groups;
  CourseSetGroups table{};
  int rc = -1;
};

Built build(std::vector<CourseSoundGroup> groups) {
  Built b;
  // The list just points at the groups, so they are moved into the result before it is made and
  // live as long as the table.
  b.groups = std::move(groups);
  memset(&b.table, 0x5A, sizeof b.table);
  CourseGroupList list{b.groups.data(), b.groups.size()};
  b.rc = course_set_groups_build(&b.table, &list);
  return b;
}

TEST(CourseSetGroups, EachSetFindsTheLastGroupOfItsCode) {
  Built b = build({group("dbg"), group("ARA1"), group("EBC3_E"), group("ARA1"), group("TRANSP"), group("ESKY")});
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.table.group[0], 3);   // two groups named ARA1: the later one
  EXPECT_EQ(b.table.group[49], 0);
  EXPECT_EQ(b.table.group[22], 2);
  EXPECT_EQ(b.table.group[43], 4);
  EXPECT_EQ(b.table.group[48], 5);
  // Sets whose code no group carries get -1, not the fill pattern.
  for (uint32_t set : {1u, 16u, 17u, 21u, 44u, 47u}) EXPECT_EQ(b.table.group[set], -1) << set;
  // Codes compare whole: "A" is not "ARA1" and "EBC3" is not "EBC3_E".
  Built prefixes = build({group("EBC3"), group("A")});
  EXPECT_EQ(prefixes.table.group[16], 0);
  EXPECT_EQ(prefixes.table.group[22], -1);
  EXPECT_EQ(prefixes.table.group[17], 1);
  EXPECT_EQ(prefixes.table.group[0], -1);
}

TEST(CourseSetGroups, EveryCodeIsItsOwnSetInIdOrder) {
  std::vector<CourseSoundGroup> all;
  for (uint32_t set = 0; set < COURSE_DATA_SETS; set++) all.push_back(group(course_set_code(set)));
  Built b = build(all);
  ASSERT_EQ(b.rc, 0);
  for (int32_t set = 0; set < (int32_t)COURSE_DATA_SETS; set++) EXPECT_EQ(b.table.group[set], set);
  EXPECT_EQ(course_set_code(50), nullptr);
}

TEST(CourseSetGroups, AnUnterminatedNameStopsTheBuildWhereItIs) {
  CourseSoundGroup bad{};
  memset(bad.name, 'X', sizeof bad.name);
  Built b = build({group("ARA1"), bad});
  EXPECT_EQ(b.rc, ZARN_ENOTSUP);
  EXPECT_EQ(b.table.group[0], 0);  // its scan matched the first record before the bad one
  int32_t untouched;
  // Built from the same bytes as the fill, so the comparison holds for any byte order.
  memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(b.table.group[1], untouched);
  // A name of 23 bytes and its zero is fine.
  CourseSoundGroup full{};
  memset(full.name, 'Y', sizeof full.name - 1);
  EXPECT_EQ(build({full}).rc, 0);
}

TEST(CourseSetGroups, RefusesMissingArguments) {
  CourseSetGroups t{};
  CourseGroupList counted{nullptr, 2};
  CourseGroupList empty{nullptr, 0};
  EXPECT_EQ(course_set_groups_build(nullptr, &empty), ZARN_EINVAL);
  EXPECT_EQ(course_set_groups_build(&t, nullptr), ZARN_EINVAL);
  EXPECT_EQ(course_set_groups_build(&t, &counted), ZARN_EINVAL);
  // A null pointer with a count of 0 is a valid empty list and gives -1 throughout; with a count
  // of 2 it is refused.
  ASSERT_EQ(course_set_groups_build(&t, &empty), 0);
  for (int32_t g : t.group) EXPECT_EQ(g, -1);
}

TEST(CourseSetGroups, RowLookups) {
  CourseSetGroups t{};
  // Group 100 + set makes each answer name its set: row 22 gives 149, so set 49, and row 23 gives
  // 102, so set 2.
  for (int32_t set = 0; set < (int32_t)COURSE_DATA_SETS; set++) t.group[set] = 100 + set;
  // Row 25 leads to set 12. A set without a group is no error: the lookup returns 0 and hands out
  // -1.
  t.group[12] = -1;
  struct Case {
    uint32_t row;
    int rc;
    int32_t group;
  } cases[] = {
      {0, 0, 100},  {21, 0, 121}, {22, 0, 149}, {23, 0, 102}, {24, 0, 107},
      {25, 0, -1},  {26, 0, 117}, {27, 0, 122}, {28, ZARN_ENOTSUP, 7},
  };
  for (const Case& c : cases) {
    int32_t out = 7;
    EXPECT_EQ(course_event_value_get(&t, c.row, &out), c.rc) << c.row;
    EXPECT_EQ(out, c.group) << c.row;
    t.row = (int32_t)c.row;
    // Reset so that a refused row, such as 28, shows that the output was left alone.
    out = 7;
    EXPECT_EQ(course_current_group_get(&t, &out), c.rc) << c.row;
    EXPECT_EQ(out, c.group) << c.row;
  }
  int32_t out;
  EXPECT_EQ(course_event_value_get(nullptr, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(course_event_value_get(&t, 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(course_current_group_get(nullptr, &out), ZARN_EINVAL);
  t.row = -1;
  EXPECT_EQ(course_current_group_get(&t, &out), ZARN_ENOTSUP);
}

}  // namespace
