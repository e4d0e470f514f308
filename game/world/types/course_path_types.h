// The course paths as plain records: lines computer riders follow and routes that measure
// progress, each a polyline of a start point and (direction, length) segments with ranged
// events, and the 40-byte records that pair a route with a line.
#pragma once

#include <stdint.h>

enum : uint32_t {
  COURSE_PATH_PAIRS_MAX = 6,
  COURSE_PATH_LINE_FLAGS = 46,  // the flags word of a line without key 100
  COURSE_PATH_KEY_FINISH = 0,
  COURSE_PATH_KEY_FLAGS = 100,
  COURSE_PATH_KEY_ENABLE = 101,
};

struct CoursePathSegment {
  float direction[3];
  float length;
};

struct CoursePathEvent {
  int32_t kind;  // the stored kind of the file's event code
  uint32_t value;
  float start, end;  // distances along the path
};

struct CoursePath {
  float start[4];  // w 1
  float box_min[3];
  float box_max[3];
  CoursePathSegment* segments;
  uint32_t segment_count;
  CoursePathEvent* events;
  uint32_t event_count;
  float finish;  // routes: the finish distance, 0 when absent
  uint32_t flags;
  uint32_t enable;
};

struct CoursePathRecord {
  int32_t id;
  int32_t kind;  // 0..2
  uint32_t words[6];
  CoursePath* route;
  CoursePath* line;
};

// The search hint of the nearest find: the hint segment's start point and distance.
struct CoursePathCursor {
  float start[4];
  float distance;
  int32_t segment;  // negative: no hint
};

// One parse of a kind-14 payload.
struct CoursePathData {
  CoursePath* lines;
  uint64_t line_count;
  CoursePath* routes;
  uint64_t route_count;
  CoursePathRecord* records;
  uint64_t record_count;
  uint32_t pairs[COURSE_PATH_PAIRS_MAX][2];  // each pair's two words exchanged
  uint32_t pair_count;
};
