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
