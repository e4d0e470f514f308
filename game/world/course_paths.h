// The course paths of a kind-14 property record: the parse into lines, routes, pairs and
// records, and the queries riders and the session ask of them (point at a distance,
// nearest point with a search window, projection, length, look-ahead, direction, nearest
// paths to a position). Single precision throughout; engine thread.
#pragma once

#include <stdint.h>

#include "game/world/types/course_path_types.h"

struct RaceSession;
struct RaceSessionOps;
struct Rider;
struct WorldPropertyOps;
struct XdbTable;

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

// Starts a rider's tracker on the route and line of the kind-1 record with that id (else
// the first record): 120 without a record, its route or its line.
int course_path_tracker_start(CoursePathTracker* tracker, const CoursePathData* data, int32_t id,
                              const float query[4], float lead);

// Each of the 50 names' row in the world database (the last match), else -1.
int course_path_event_slots_resolve(int32_t slots[COURSE_PATH_EVENT_SLOTS], const XdbTable* table,
                                    const char (*names)[COURSE_PATH_SLOT_NAME]);
// Whether a record placed with this word applies to the event: its row's slot below 17
// takes placement words below 256 or from 768; slots 17..21 take the mode's variant
// (placement word >> 8 of 1 for mode 5 or sub-mode 11, 2 for mode 6); later slots none.
int course_path_record_applies(const int32_t slots[COURSE_PATH_EVENT_SLOTS], uint8_t event_mode,
                               uint8_t event_sub_mode, uint32_t placement, int32_t* out);

// The rider side of the attach: starts a rider's position tracker against the set (the
// rider layer's; unbuilt answers 129).
struct CoursePathRiderOps {
  void* context;
  int (*tracker_start)(void* context, Rider* rider, CoursePathSet* set, const void* rider_context);
};
const CoursePathRiderOps* course_path_rider_ops_unbuilt(void);
const CoursePathRiderOps* course_path_rider_ops_install(const CoursePathRiderOps* ops);  // null: unbuilt
const CoursePathRiderOps* course_path_rider_ops(void);

// Parses the payload (taken on success; the caller's on failure) into the set's current
// data, keeps the one before until the attach has finished, links the session both ways
// and attaches its riders.
int course_path_set_install(CoursePathSet* set, RaceSession* session, const void* rider_context, uint8_t* payload,
                            uint64_t size);
// Resumable: each rider from the attached count; 16 once closed.
int course_path_set_attach_step(CoursePathSet* set);
// 22 unless linked both ways; 16 while attaching or while the session has riders.
int course_path_set_detach_session(CoursePathSet* set, RaceSession* session);
int course_path_set_close_mark(CoursePathSet* set);
// 16 while attaching, borrowed or linked to a session; frees and zeroes the set.
int course_path_set_destroy(CoursePathSet* set);

// The race session's entry: a session being released leaves its path set. The links go
// both ways even where the detach would wait (riders still counted, an attach under way):
// the set must not keep a session that is gone.
void course_path_session_unbind(void* context, RaceSession* session);
void course_path_fill_race_session_ops(RaceSessionOps* ops);

// The course world's side, against the set bound to the world (the game module's): the
// kind-14 busy test (the bound session's path work), the record applies by the bound event
// slots and the module's event mode bytes, the parse that installs a copy of the payload
// for the bound session's riders (11 while their attach is to be resumed) and its wait.
void course_path_fill_world_property_ops(WorldPropertyOps* ops);
// The course world's session detach of its bound set.
int course_path_runtime_detach_session(void* context, CoursePathSet* set, RaceSession* session);
