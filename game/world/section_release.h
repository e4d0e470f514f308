// Last-first release of a course section: the section's lease stack is walked from the top,
// each lease gives one claim count back, and the entry's object is released, kind by kind,
// when its count reaches zero. An object whose release cannot finish yet stays parked in the
// world and the walk resumes at it on a later call. Kinds owned by the renderer, the actors,
// the cameras, the scope data and the avalanche are reached through a table of operations.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/course_world.h"

enum : uint32_t {
  WORLD_TERRAIN_ROWS = 64,  // rows whose terrain list the patch set can hold
};

// The neighbours' side of the release.
struct CourseWorldReleaseOps {
  void* context;
  // *pending while the terrain patch set of the world's settings still has entries queued
  // (22 for a queue count above its capacity or without its array).
  int (*patches_pending)(void* context, CourseWorld* world, int32_t* pending);
  // *in_use for the object of a pool-1 patch, pool-2 model, pool-9/10 sky texture or the
  // pool-23 entry 0 terrain list of row; a broken link answers 120.
  int (*in_use)(void* context, CourseWorld* world, uint32_t pool, uint32_t row, void* object, int32_t* in_use);
  // Releases the object (or flag) whose last count came back: 0 done; 11 or 16 not yet (the
  // object stays parked and is offered again); any other code stops the walk with it.
  int (*dispose)(void* context, CourseWorld* world, uint32_t pool, uint32_t row, uint32_t index, void* object,
                 uint32_t flag);
};
const CourseWorldReleaseOps* course_world_release_ops_unbuilt(void);
// Null restores the unbuilt entries, which answer 129.
const CourseWorldReleaseOps* course_world_release_ops_install(const CourseWorldReleaseOps* ops);
const CourseWorldReleaseOps* course_world_release(void);

// Status; *done = 1 once the section's lease stack is empty and freed. 16 while the section
// streams, is busy, or its walk stopped without an error.
int course_world_section_release(CourseWorld* world, uint64_t section, int32_t* done);
// Status; *busy = 1 while releasing the section would destroy something still drawn.
int course_world_section_busy(CourseWorld* world, const WorldLeaseStack* stack, int32_t* busy);
// 1 when the stack is empty and freed; 0 otherwise with the stop's code (0 for a plain
// not-yet) in *error.
int course_world_section_release_step(CourseWorld* world, WorldLeaseStack* stack, int32_t* error);
// Exchanges the world's parked release with a saved one.
void course_world_release_state_swap(CourseWorld* world, WorldReleaseState* saved);
// The close's release step over the walk above.
int course_world_section_release_close_step(void* context, CourseWorld* world, WorldLeaseStack* section,
                                            WorldReleaseState* state, GameStepResult* result, uint64_t* released);
