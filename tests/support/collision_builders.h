// Small collision fixtures: terrain patches over simple surfaces, sphere sets and
// segments, and octree nodes holding patches.
#pragma once

#include <stdint.h>

#include "game/world/types/collision_types.h"
#include "gfx/world/terrain_patch.h"

enum : uint32_t { COLLISION_PATCH_FLAGS = 0x10000u | 0x400000u };

// S(u, v) = (x0 + 1000 u, y0 + 1000 v, a u + b v), colliding, with the given id and 16-bit
// surface value; bounds from the four corners.
void collision_patch_plane(TerrainPatch* patch, uint32_t id, float x0, float y0, float a, float b,
                           uint16_t surface = 7);
// Coefficient c of matrix m, row r (the U power row 0 u^3 .. 3 one); the bounds are left.
void collision_patch_coefficient(TerrainPatch* patch, int m, int r, int c, float value);

// A root sphere alone (mask 0).
void collision_spheres_root(CollisionSpheres* spheres, float x, float y, float z, float r);
// Adds an enabled sphere and widens the root to hold it.
void collision_spheres_add(CollisionSpheres* spheres, float x, float y, float z, float r);

// From start to end, w set, box and midpoint filled.
void collision_segment(MotionSegment* segment, const float start[3], const float end[3], uint32_t surface_mode = 0);

// ---- world objects with parent-chained parts, and their actors ---------------------------

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/world/collision/collision_object.h"
#include "game/world/world_data_block.h"

enum : uint32_t { COLLISION_RIG_PARTS = 8 };

// An object at the origin (identity placement, scale 1) with up to 8 parts. Kind-1 parts
// carry one triangle in their own z = 0 plane over their box's x, y extent (normal +z);
// kind-3 parts a zeroed volume record. The data block's table holds one entry per part
// with geometry, of the set kind's type.
struct CollisionObjectRig {
  WorldObject object;
  ObjectPart parts[COLLISION_RIG_PARTS];
  ObjectPartGeometry geometry[COLLISION_RIG_PARTS];
  uint32_t rows[COLLISION_RIG_PARTS][3];
  ObjectPartTable table;
  CollisionMeshSet mesh;
  ObjectCollision collision;
  WorldDataBlock block;
  WorldMeshEntry meshes[COLLISION_RIG_PARTS];
  VolumeOctree volumes[COLLISION_RIG_PARTS];
  float vertices[COLLISION_RIG_PARTS][3][4];
  float normals[COLLISION_RIG_PARTS][4];
  uint8_t indexes[COLLISION_RIG_PARTS][3];
  uint32_t entries;  // parts with geometry so far
};

// state: the object's state word; bounds from (-1000, -1000, -1000) to (1000, 1000, 1000).
void collision_object_rig(CollisionObjectRig* rig, uint32_t mesh_kind, uint32_t state);
// A part translated by t from its parent (negative: the object), with its box in its own
// space and surface id (0xFFFF none); geometry false: a part with nothing to collide.
// Returns its index.
int32_t collision_object_part(CollisionObjectRig* rig, int32_t parent, const float t[3], const float box_min[3],
                              const float box_max[3], uint16_t surface, bool geometry = true);

// An actor of any kind bound to an object (or to none), whose facts, busy and error
// switches the test sets; posing doubles: part i of a posing actor sits at (0, 0, 100 i),
// the base matrix of kind 6 is base. Every release callback is counted.
struct CollisionActorDouble {
  Actor actor;
  ActorLifetime lifetime;
  CollisionActorFacts facts;
  int facts_error;
  int pose_error;
  uint64_t releases;
  uint32_t pose_calls, part_calls, base_calls, kind8_calls;
  float base[16];
};
// Present, no path state, no box, count 0; the object's actor link is set when object is
// given.
void collision_actor_double(CollisionActorDouble* d, uint32_t kind, WorldObject* object);
void collision_box(float out[8], float x0, float y0, float z0, float x1, float y1, float z1);
const CollisionActorOps* collision_actor_double_ops(void);
