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

// A rider's place on the course paths: the route measuring its progress and the line it
// follows, with a search cursor on each.
struct CoursePathTracker {
  CoursePathCursor cursors[2];  // [0] the route, [1] the line
  const CoursePath* route;
  const CoursePath* line;
  float remaining, remaining_previous;  // finish distance less the route's along value
  float nearest[4];                     // on the line
  float lateral;
  float along, along_previous;  // on the line
  float ahead[4];               // the line's point at along + lead
};

enum : uint32_t { COURSE_PATH_EVENT_SLOTS = 50, COURSE_PATH_SLOT_NAME = 16 };

// The course paths of the running game: the current parse and the one the last install
// replaced (kept until every rider is attached to the new one), the payloads they came
// from, and the race session whose riders track them.
struct CoursePathSet {
  CoursePathData data;
  CoursePathData previous;
  uint8_t* payload;
  uint8_t* previous_payload;
  uint64_t payload_size;
  uint32_t active;
  uint32_t attaching;
  uint32_t closed;
  uint32_t borrows;  // the course world's while it has the set bound
  struct RaceSession* session;
  const void* rider_context;  // handed to each rider's tracker start
  int32_t attached;
};
