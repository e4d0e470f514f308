// The course tracker: the set of world objects near any rider of the race. At most every
// 20 ticks, or at once when a rider moved 2000 units since its last query, it collects
// the objects of the course octree that overlap a box around each rider, compares them
// with the tracked set, and tells every object that left (in ascending id order) and then
// every object that entered: scripted objects run their script handlers, actors count
// their activation or go back to their start state. The objects are borrowed from the
// query until their notifications are done; the stop gives every borrow back whatever
// phase the tracker is in. Engine thread only, inside the player frame.
#pragma once

#include <stdint.h>

#include "game/loop/race_session.h"
#include "host/common/results.h"

struct Actor;
struct RiderStepContext;
struct TrackerBlock;
struct TrackerQuery;
struct WorldObject;
struct WorldOctree;

enum : uint32_t {
  TRACKER_SET_MAX = 512,
  TRACKER_CHANGES_MAX = 256,
  TRACKER_PERIOD = 20,
  TRACKER_OBJECT_TRACKED = 0x100,
  TRACKER_OBJECT_PARITY = 0x200,
  TRACKER_SUBTREE_LEVEL = 13,
};

constexpr float TRACKER_JUMP = 2000.0f;

// The gameplay's world list: the kind of each world index (3: a scripted world).
struct WatchWorldList {
  uint32_t count;
  const uint32_t* kinds;
};

struct CourseTrackerBinding {
  WorldObject** objects;  // the tracked set, grown as needed; freed by the binding release
  uint64_t capacity;
  TrackerQuery* query;
  int32_t error;  // sticky, shared with the tracker
};

// The gameplay's course tracker binding record and the links the frame step checks.
struct CourseTrackerBindingRecord {
  RaceSession* session;
  void* world_holder;
  uint32_t active;
  TrackerBlock* block;
  uint32_t ready;
  void* script[2];
  uint32_t counter;  // raised by the contact watch hub's frame step; UINT32_MAX is full
  CourseTrackerBinding binding;
};

struct CourseTrackerLists {
  WorldObject* previous[TRACKER_SET_MAX];
  WorldObject* next[TRACKER_SET_MAX];
  WorldObject* entered[TRACKER_CHANGES_MAX];
  WorldObject* left[TRACKER_CHANGES_MAX];
  uint64_t previous_count, next_count, entered_count, left_count, cursor;
};

// Laid over the course object tracker of the session's tracker block; busy while a phase
// is in progress or the stop runs.
struct CourseTrackerState {
  uint32_t busy;
  int32_t phase;  // 0 idle, 1 telling the objects that left, 2 the ones that entered
  int32_t error;
  CourseTrackerBinding* binding;
  const WorldOctree* octree;
  const WatchWorldList* worlds;
  void* script;
  CourseTrackerLists* lists;
  QuiesceRecord stop;
};

CourseTrackerState* course_tracker_of(TrackerBlock* block);
void course_tracker_binding_release(CourseTrackerBinding* binding);

int course_tracker_update(CourseTrackerState* tracker, CourseTrackerBinding* binding, const WorldOctree* octree,
                          const WatchWorldList* worlds, void* script, const float half_extents[4], uint32_t tick,
                          int* done);
int course_tracker_stop(CourseTrackerState* tracker, StepResult* out);

// Boxes: minimum x, y, z, w then maximum x, y, z, w each. 132 when more than capacity
// objects qualify.
int course_octree_collect(const WorldOctree* octree, const float (*boxes)[8], uint32_t box_count,
                          const WatchWorldList* worlds, void* script, WorldObject** out, uint32_t capacity,
                          uint32_t* count);

int tracker_object_enter(void* script, const WatchWorldList* worlds, WorldObject* object);
int tracker_object_leave(void* script, const WatchWorldList* worlds, WorldObject* object);
int actor_restart(Actor* actor);
int actor_restart_checked(void* script, Actor* actor, int check);
// The state word rebuilt from its high half: with the restart flag the tracker's bits 8
// and 9 are dropped, without it they are kept. 22 without a bound object.
int actor_state_reset(Actor* actor, int restart);

// The player frame's entries: the checked forward to the update with the gameplay's
// binding, octree, world list, script instance and query half extents, and the stop.
int course_tracker_step(TrackerBlock* block, RaceSession* session, const RiderStepContext* context, int* done);
int course_tracker_stop_forward(TrackerBlock* block, StepResult* out);
