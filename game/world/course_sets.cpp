/*
 * Matches each set's code against the streamed world's group names once, so later lookups are two
 * array reads: row to set, then set to group. The build has to run before the getters, which hand
 * out whatever the table holds. A set whose code matches no group stays at -1, and the getters
 * pass that on with a success result.
 */
#include "game/world/course_sets.h"

#include <string.h>

#include "host/common/status.h"

namespace {

// In id order; 43 is the shared set, 44..48 the sky-and-light variants, 49 row 22's set.
const char kCodes[COURSE_DATA_SETS][COURSE_GROUP_NAME] = {
    "ARA1",   "BRA2",   "CRA3",   "DRA4",   "ERA5",   "ASS1",   "DSS2",   "ESS3",   "ABA1",   "CBA2",
    "EBA3",   "BHP1",   "CHP2",   "EHP3",   "ABC1",   "DBC2",   "EBC3",   "A",      "B",      "C",
    "D",      "E",      "EBC3_E", "E_ERA5", "E_ESS3", "E_EHP3", "E_EBA3", "ERA5_C", "C_CRA3", "C_CHP2",
    "C_CBA2", "CRA3_D", "DBC2_D", "D_DRA4", "D_DSS2", "DRA4_A", "ABC1_A", "A_ARA1", "A_ASS1", "A_ABA1",
    "ARA1_B", "B_BRA2", "B_BHP1", "TRANSP", "ASKY",   "BSKY",   "CSKY",   "DSKY",   "ESKY",   "dbg",
};

// Rows 23..27 reuse the sets of lower rows: row 24 gives set 7, the same as row 7.
const uint8_t kRowSet[COURSE_CODE_ROWS] = {0,  1,  2,  3,  4,  5,  6,  7,  8, 9,  10, 11, 12, 13,
                                           14, 15, 16, 17, 18, 19, 20, 21, 49, 2, 7,  12, 17, 22};

}  // namespace

const char* course_set_code(uint32_t set) { return set < COURSE_DATA_SETS ? kCodes[set] : nullptr; }

int32_t course_row_own_set(uint32_t row) { return row < COURSE_CODE_ROWS ? kRowSet[row] : -1; }

int course_set_groups_build(CourseSetGroups* table, const CourseGroupList* groups) {
  if (table == nullptr || groups == nullptr || (groups->count != 0 && groups->records == nullptr)) return ZARN_EINVAL;
  for (uint32_t set = 0; set < COURSE_DATA_SETS; set++) {
    table->group[set] = -1;
    for (uint64_t i = 0; i < groups->count; i++) {
      const char* name = groups->records[i].name;
      // strcmp needs the zero byte, so it is looked for first. Set 0 already walks the whole list,
      // so a bad name ends the build before set 1 is touched.
      if (memchr(name, 0, COURSE_GROUP_NAME) == nullptr) return ZARN_ENOTSUP;
      if (strcmp(name, kCodes[set]) == 0) table->group[set] = (int32_t)i;
    }
  }
  return 0;
}

int course_event_value_get(const CourseSetGroups* table, uint32_t row, int32_t* out) {
  if (table == nullptr || out == nullptr) return ZARN_EINVAL;
  if (row >= COURSE_CODE_ROWS) return ZARN_ENOTSUP;
  *out = table->group[kRowSet[row]];
  return 0;
}

int course_current_group_get(const CourseSetGroups* table, int32_t* out) {
  if (table == nullptr || out == nullptr) return ZARN_EINVAL;
  // A negative row becomes a huge unsigned number in the cast and fails the range check.
  return course_event_value_get(table, (uint32_t)table->row, out);
}
