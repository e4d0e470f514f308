// Small operations many rider folders share: the rider's collision box and sphere, its
// light set, the race session's course tracker block with the position entries of riders
// and other objects, the surface hints that tie a rider's last terrain cells to terrain
// patches, and two transform compositions of pose and attachment code. Engine thread.
#pragma once

#include <stdint.h>

#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/stage_tail_words.h"

// ---- bounds ---------------------------------------------------------------------------------------

// The box around the rider: 100 to each side along a, 150 fore and aft along b, 250 up and
// 50 down along c, from the centre (null: the bounds' own position); the sphere is the
// centre with radius 250.
void rider_frame_vectors_compute(RiderBounds* bounds, BoundingSphere* sphere, const float a[4], const float b[4],
                                 const float c[4], const float centre[4]);
// min and max take the point's x, y and z where it lies outside (w untouched).
void bounds_extend(float min[4], float max[4], const float point[4]);

// ---- light sets -----------------------------------------------------------------------------------

// The graphics' directional light accumulation; the stand-ins answer 129 until the game
// graphics exist.
struct RiderLightOps {
  void* context;
  int (*sh_light_add_directional)(void* context, float* lighting, const float colour[4], const float direction[3],
                                  float weight);
};
const RiderLightOps* rider_light_ops_unbuilt(void);

void light_set_clear(RiderLightSet* set);
// 34 when five lights are set (they stay), 22 for null.
int light_set_add(RiderLightSet* set, const float colour[4], const float direction[3]);
void light_set_flag_set(RiderLightSet* set, uint8_t value);
// The lighting record's first three values take the ambient colour, then every light at
// weight 1.0; 34 for a count above 5, 22 for null.
int light_set_apply(const RiderLightSet* set, float* lighting, const RiderLightOps* ops);

// ---- the course tracker block ---------------------------------------------------------------------

enum : uint32_t { TRACKER_POSITIONS = 6 };

struct PositionRecord {
  float position[4];
  uint32_t fresh;
};

struct TrackerEntry {
  PositionRecord* record;
  float centre[4];  // last query centre
  uint32_t queried;
};

struct TrackerQuery {
  TrackerEntry entries[TRACKER_POSITIONS];
  uint64_t count;
  int32_t last_query_tick;  // -1: query at the next tracker step
  uint8_t parity;
  uint32_t tracked;
  uint32_t busy;
};

// The course object tracker the query feeds.
struct CourseObjectTracker {
  uint32_t busy;
  uint8_t reserved[508];
};

struct TrackerBlock {
  TrackerQuery query;
  CourseObjectTracker tracker;
};

// Zeroes the block; last query tick -1, parity 1.
void tracker_block_init(TrackerBlock* block);
// A record owned by the caller, queried from its position at once. 22 null, 16 while the
// query or the tracker is busy, 28 with six entries in use.
int tracker_position_add(TrackerBlock* block, PositionRecord* record);
// A new record of the rider's own into an empty pointer (22 when set); 12 out of memory.
int tracker_position_create(TrackerBlock* block, PositionRecord** out);
// Unregisters a caller's record (0 also when it is not registered). Every change of the
// entries, found or not, makes the next tracker step query again.
int tracker_position_remove(TrackerBlock* block, PositionRecord* record);
// Unregisters and frees the rider's record and nulls the pointer; a null record is 0. 16
// while busy, and then the record stays registered and allocated.
int tracker_position_destroy(TrackerBlock* block, PositionRecord** record);

// The session words of the per-world player checks and the script contact watches.
struct RiderWatchWords {
  void* hub;              // the session's script contact watch hub, null until created
  uint32_t ranking_mode;  // 0 none, 1 by course progress, 2 by score
  int32_t check_error;    // the player checks' sticky error
  void* sound_links[2];   // sound systems the checks' sound stop still has to stop
  StepResult sound_stop;  // the errors that stop has collected so far
};

// The rider-side blocks of a race session, kept in the session's further blocks.
struct RiderSessionBlocks {
  TrackerBlock tracker;
  PhysicsStepRecord step;
  RiderWatchWords watch;
  StageTailWords tail;
};
RiderSessionBlocks* rider_session_blocks(RaceSession* session);

// ---- surface hints --------------------------------------------------------------------------------

struct SurfaceHint {
  void* patch;  // world object or terrain patch
  int16_t cell_a;
  int16_t cell_b;
  uint32_t value1;
  uint32_t value2;
  SurfaceHint* next;
  SurfaceHint** link;  // the link that points at this hint, null when unlinked
};

// Allocates the first hint when missing and the second always; 22 when the second exists,
// 12 out of memory.
int surface_hints_create(SurfaceHint* pair[2]);
void surface_hint_clear(SurfaceHint* hint);
// Relinks the hint at the head of the patch's list (head is the patch's list head).
void surface_hint_set(SurfaceHint* hint, void* patch, SurfaceHint** head, int16_t cell_a, int16_t cell_b,
                      uint32_t value1, uint32_t value2);
void surface_hints_clear(SurfaceHint* pair[2]);
void surface_hints_free(SurfaceHint* pair[2]);

// ---- transforms -----------------------------------------------------------------------------------

struct Transform {
  float position[4];
  float orientation[4];  // x, y, z, w
};

// out = parent o (local about origin).
void rider_bone_relative(Transform* out, const Transform* parent, const Transform* local, const float origin[4]);
// The inverse orientation and the anchored position of a bone.
void rider_bone_frame(Transform* out, const Transform* transform, const float origin[4], const float anchor[4]);
