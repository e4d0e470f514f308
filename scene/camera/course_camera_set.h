// The loaded course's fixed cameras: one world object per definition in list 2 of the world
// holder's octree, the per-view lists of triggers a rider is inside and the stacks of the
// cameras entered, and their switches of the views' shot controllers. Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gfx/world/world_octree.h"
#include "scene/camera/course_camera.h"

struct GameplayContext;
struct WorldHolder;

enum : uint32_t {
  COURSE_CAMERA_OBJECT_KIND = 4,  // the tag behind the octree links
  COURSE_CAMERA_RECENT = 6,
  COURSE_CAMERA_FAILURE_LINES = 32,
};

struct CourseCamera {
  OctreeLink link;
  uint32_t kind;
  uint32_t pad;
  int64_t* refs_link;
  int64_t refs;
  void (*release)(void* arg);
  void* release_arg;
  CourseCameraDef def;
  alignas(16) float bounds[8];
  int32_t placed;
  int32_t counted;
};

struct CourseCameraCandidate {
  CourseCamera* camera;
  CourseCameraCandidate* next;
  uint8_t fresh;  // entered this step
  uint8_t seen;   // found inside this step
};

struct CourseCameraSet {
  CourseCamera** cameras;
  uint64_t count;
  uint64_t capacity;
  int32_t version;
  int32_t header_b;
  int32_t header_a;
  CourseCameraCandidate* candidates[2];
  int32_t recent_count[2];
  int32_t current_id[2];
  int32_t recent[2][COURSE_CAMERA_RECENT];
  WorldHolder* holder;
  GameplayContext* context;
  int32_t open;
  int32_t closing;
  int32_t load_error;
  int32_t update_error;
  uint32_t failure_lines;  // switch failures printed or counted
};

// What the game module keeps for the course cameras: the set and the box test's block.
struct CourseCameraStore {
  CourseCameraSet set;
  CourseCameraTriggerRef ref;
};

int course_camera_create(CourseCamera** slot, const CourseCameraDef* def, WorldHolder* holder);
int course_camera_place(CourseCamera* camera, WorldHolder* holder);
int course_camera_unplace(CourseCamera* camera, WorldHolder* holder);
int course_camera_release(CourseCamera** slot, WorldHolder* holder);

int course_cameras_open(CourseCameraSet* set, GameplayContext* context);
int course_cameras_load(CourseCameraSet* set, WorldHolder* holder, const void* block, size_t size);
int course_cameras_unload(CourseCameraSet* set);
int course_cameras_unload_if_open(CourseCameraSet* set);
int course_cameras_reset_and_unload(CourseCameraSet* set);
int course_cameras_close(CourseCameraSet* set);
int course_cameras_clear_shot_overrides(CourseCameraSet* set);
// Resumable: the caller keeps phase (0..3) and index between calls.
int course_cameras_restore_defaults(CourseCameraSet* set, uint32_t* phase, uint64_t* index);
int course_cameras_set_active(CourseCameraSet* set, uint32_t mask, uint64_t* index);

// ---- triggers ---------------------------------------------------------------------------------

typedef int (*OctreeVisit)(void* context, OctreeLink* object);
// Visits the list-2 objects of every node whose loose cell may hold the box; the first
// non-zero answer stops the walk and is returned.
int world_octree_query_box(const WorldOctreeRoot roots[8], const float box[8], OctreeVisit visit, void* context);

// One rider of a view at a position: the triggers it is inside, left and entered. The
// rider's own checks (eligibility, view index) come before this; ref is the game module's
// box-test block.
int course_cameras_evaluate_at(CourseCameraSet* set, GameplayContext* context, CourseCameraTriggerRef* ref,
                               int32_t view_index, int32_t rider_index, const float position[4]);

// Switches the view's shot controller to a course shot; 0 for type 3.
int course_camera_switch(const CourseCameraShot* shot, int32_t view_index, int32_t rider_index,
                         GameplayContext* context);

// ---- the rider step -----------------------------------------------------------------------------

struct Rider;

// What the triggers read of a rider: its two camera-eligibility flags, its view index (0 or
// 1 for a rider with a camera view), its index in the race (for the failure lines) and its
// position. The rider record keeps no flags of its own: a rider is eligible while it is the
// session's local player of its player index, which is then its view index.
struct CourseCameraRider {
  uint8_t eligible[2];
  int32_t view_index;
  int32_t rider_index;
  alignas(16) float position[4];
};
// 22 for a null rider or out.
int course_camera_rider_of(const Rider* rider, CourseCameraRider* out);

// 22 for a null rider; 0 unless both flags are set; 120 for a null set or holder, a set not
// open or without a gameplay, or a gameplay of another holder; then the evaluation.
int course_cameras_rider_update(CourseCameraSet* set, WorldHolder* holder, const CourseCameraRider* rider,
                                CourseCameraTriggerRef* ref);
int course_cameras_rider_evaluate(CourseCameraSet* set, GameplayContext* context, const CourseCameraRider* rider,
                                  CourseCameraTriggerRef* ref);
