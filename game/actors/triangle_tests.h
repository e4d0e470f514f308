// The query records of the world's collision tests as the actors see them: a query with
// its shape and its list of hits, and a triangle list an actor hands over to be tested.
// The tests themselves belong to the course world; the actors reach them through
// actor_neighbours().
#pragma once

#include <stdint.h>

struct WorldObject;

enum : uint32_t {
  COLLISION_HITS_MAX = 128,
  COLLISION_MODE_ACTORS = 2,  // the mode that tests actor geometry
  COLLISION_SOURCE_OBJECT = 1,
  TRIANGLE_GROUP_SIZE = 10,  // triangles per group box
};

// One hit, copied whole between lists.
struct CollisionHit {
  float point[4];   // world space
  float normal[4];  // unit push-out normal, or the surface normal of a segment test
  float reference_a[4];
  float reference_b[4];
  float depth;  // or the segment parameter t
  int32_t source_kind;
  int32_t part;
  int32_t surface;
  int32_t triangle;  // inside a triangle list, -1 otherwise
  int32_t zero;
  void* mesh_record;
  void* mesh_list;
  WorldObject* object;
  void* patch;
  float cell[2];  // of a terrain hit
};
static_assert(sizeof(CollisionHit) == 128, "collision hit");

// Callers zero a query before use. Exactly one shape pointer is set: spheres (a sphere
// test), segment (a swept sphere) or volume (a box of spheres).
struct CollisionQuery {
  void* cell_link;
  void* volume;
  void* spheres;
  void* segment;
  float box_min[4];
  float box_max[4];
  float centre[4];
  void* sample_cache;
  const float* reference;
  const float* sphere_reference;
  const float* direction;
  CollisionHit hits[COLLISION_HITS_MAX];
  uint64_t capacity;  // 1..128
  int32_t mode;
  uint64_t count;  // hits stored
};

// Triangles (a, b, c) of 32-bit index triples over vertices of x, y, z, 1, with one normal
// per triangle and one box per group of 10 triangles (minimum x, y, z, maximum x, y, z).
// A group count of 0 tests every triangle.
struct TriangleList {
  uint64_t triangles;
  uint64_t vertices;
  uint64_t groups;
  const uint32_t* indices;
  const float (*positions)[4];
  const float (*normals)[4];
  const float (*group_boxes)[6];
};
