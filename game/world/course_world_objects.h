// The handles of a course world's objects: the low byte names the world row (255 the
// shared row), bits 8..31 the object's slot in that row's object pool, as the world's slot
// words do. Riders, watches and scripts keep objects by handle and look them up again,
// so a handle that no longer names the same object means the object left the world.
// Engine thread only.
#pragma once

#include <stdint.h>

struct CourseWorld;
struct WorldObject;

// The object of a handle, null when its row, slot or object is missing.
WorldObject* course_world_object_get(CourseWorld* world, uint32_t handle);
// 0 and the object's handle; 22 for null arguments, 120 when no row of the world holds
// the object (*handle then 0xFFFFFFFF).
int course_world_object_handle(CourseWorld* world, const WorldObject* object, uint32_t* handle);
