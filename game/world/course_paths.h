// The course paths of a kind-14 property record: the parse into lines, routes, pairs and
// records, and the queries riders and the session ask of them (point at a distance,
// nearest point with a search window, projection, length, look-ahead, direction, nearest
// paths to a position). Single precision throughout; engine thread.
#pragma once

#include <stdint.h>

#include "game/world/types/course_path_types.h"

// 22 for truncated data, a bad line or route index, a recognised key shorter than 4 bytes
// or a count whose entries cannot fit the bytes left; 132 for a count above 2^31 - 1 or
// more than 6 pairs; 12 without memory. A failed parse leaves *out zeroed.
int course_path_parse(const uint8_t* payload, uint64_t size, CoursePathData* out);
void course_path_data_free(CoursePathData* data);

// The stored kinds of the file's codes.
int32_t course_path_record_kind(int32_t code);
int32_t course_path_event_kind(int32_t code);

// The record of that kind and id, else the first; null for no records.
const CoursePathRecord* course_path_find(const CoursePathData* data, int32_t kind, int32_t id);
// *inside 0 when the distance reaches the end (the end point is given).
int course_path_point_at(const CoursePath* path, float distance, float out[4], uint32_t* inside);
int course_path_nearest_find(const CoursePath* path, const float query[4], float out[4], CoursePathCursor* cursor,
                             float* lateral, float* along);
int course_path_project(const CoursePath* path, const float query[4], float out[4], float* lateral, uint32_t flat,
                        float* along);
float course_path_length(const CoursePath* path);
int course_path_target_ahead(const CoursePath* path, float* distance, float out[4]);
int course_path_direction_at(const CoursePath* path, float distance, float out[4]);
// Up to capacity paths nearest to the query by box distance (inside boxes first); spare
// room repeats the first path.
int course_path_lines_nearest(const CoursePathData* data, const float query[4], const CoursePath** out,
                              uint32_t capacity, uint32_t* count, uint32_t enabled_only);
int course_path_routes_nearest(const CoursePathData* data, const float query[4], const CoursePath** out,
                               uint32_t capacity, uint32_t* count);
