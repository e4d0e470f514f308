// The course's 50 named data sets and the groups of the streamed world that hold them: the
// set-to-group table is built by matching each set's code against the group names, and a
// course row's own set gives the row's group. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/types/world_types.h"

// The code of a data set 0..49, or null.
const char* course_set_code(uint32_t set);
// The own data set of a course row 0..27, or -1.
int32_t course_row_own_set(uint32_t row);

// 22 for a missing table or list, or records counted without an array; 129 for a group
// name without its zero byte within 24 bytes (later sets keep their entries). The last
// group of a name wins.
int course_set_groups_build(CourseSetGroups* table, const CourseGroupList* groups);
// *out = the group of the row's own set; 22 null, 129 for a row above 27.
int course_event_value_get(const CourseSetGroups* table, uint32_t row, int32_t* out);
// The same for the table's current row.
int course_current_group_get(const CourseSetGroups* table, int32_t* out);
