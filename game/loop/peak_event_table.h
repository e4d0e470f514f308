// The peak map's event table: the 51 event rows of the three peaks with the goal rules the
// map and the career checks read. The rows and the course names come from the executable
// image at bind; the goal lists, thresholds, challenge and course tables have no source yet
// and stay zero there (tests fill whole tables).
#pragma once

#include <stdint.h>

enum : uint32_t {
  PEAK_EVENT_ROWS = 51,
  PEAK_RACE_ROWS = 12,       // 4p + k
  PEAK_FREESTYLE_FIRST = 12,  // 12 + 5p + k
  PEAK_FREERIDE_FIRST = 27,   // 27 + 8p + k
  PEAK_COUNT = 3,
  PEAK_GOAL_KINDS = 4,       // race, freestyle, freeride, earnings
  PEAK_GOAL_PAIRS = 5,
  PEAK_THRESHOLDS = 4,       // platinum, gold, silver, bronze: descending
  PEAK_CHALLENGES = 88,
  PEAK_TABLE_COURSES = 22,
  PEAK_COURSE_NAMES = 23,
  PEAK_COURSE_NAME_SIZE = 32,
  PEAK_COURSE_EMPTY = 23,    // a row with this course is empty
  PEAK_GOAL_LIST_END = 128,  // a pair kind of this or more ends a requirement list
  PEAK_EVENT_TARGETS = 20,
};

// In the executable's own row layout (100 bytes).
struct PeakEventRow {
  uint32_t course;  // 0..22, 23 empty
  uint32_t type_id;  // handed to the game data when the event is chosen
  uint32_t kind;     // 0..12
  uint8_t hidden;    // not shown in the front end
  uint8_t course_named;
  char name[30];
  char help[35];      // text key, empty when none
  char location[21];  // the map element that marks the event
};
static_assert(sizeof(PeakEventRow) == 100, "PeakEventRow is 100 bytes");

struct PeakGoalPair {
  uint8_t kind;
  int8_t course;
};

struct PeakEventTable {
  PeakEventRow rows[PEAK_EVENT_ROWS];
  PeakGoalPair requirements[PEAK_COUNT][PEAK_GOAL_KINDS][PEAK_GOAL_PAIRS];
  int32_t collectable_thresholds[PEAK_COUNT][PEAK_THRESHOLDS];
  int32_t challenge_thresholds[PEAK_COUNT][PEAK_THRESHOLDS];
  uint32_t earnings_goal[PEAK_COUNT];
  uint32_t challenge_peak[PEAK_CHALLENGES];
  uint32_t challenge_course[PEAK_CHALLENGES];
  uint32_t course_peak[PEAK_TABLE_COURSES];
  int8_t course_collectables[PEAK_TABLE_COURSES];
  char course_names[PEAK_COURSE_NAMES][PEAK_COURSE_NAME_SIZE];
  // The platinum target of each course's event (0..13 and the peak races 14..16; 17..19
  // the peak jams): a time in seconds for the races, points / 100 otherwise.
  int16_t event_targets[PEAK_EVENT_TARGETS];
};

struct ImageTables;
// The rows and course names from the image tables, each text cut to end within its width;
// every other field zero.
void peak_event_table_fill(PeakEventTable* out, const ImageTables* tables);
