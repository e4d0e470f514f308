// Shared by the course world's files.
#pragma once

#include "game/world/course_world.h"

// Runs fn on the renderer's owner thread when the settings have a renderer, else at once:
// 1 when it ran; a failed hand-over leaves its code (5 when none) in *code.
int course_world_on_owner(RenderSettings* settings, WorldOwnerFn fn, void* data, int32_t* code);
// Undoes the settings binding and drops the octree borrow.
void course_world_unbind(CourseWorld* world);
// Every entry idle: claims equal to the placeholder bit, no flag, no object.
bool course_world_row_idle(const WorldSlotTable* table);
// 1 when any row (the shared row included) holds an entry of the pool.
bool course_world_pool_used(const CourseWorld* world, uint32_t pool);
// Zeroes the world but for the first error (when keep_error) and its own octree's counters.
void course_world_zero(CourseWorld* world, bool keep_error);
