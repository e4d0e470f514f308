// The records of the world's collision queries that the actors, the riders and the world
// itself share: a query with its shape and its list of hits, the shapes it carries (a set
// of spheres, a moving segment; the third, a volume, is the world's own record) and a
// triangle list handed over to be tested. The tests live with the course world.
#pragma once

#include <stdint.h>

struct WorldObject;

enum : uint32_t {
  COLLISION_HITS_MAX = 128,
  COLLISION_HITS_INIT = 64,  // capacity after init, and of every terrain patch test
  COLLISION_MODE_ALL = 0,
  COLLISION_MODE_PATHS = 1,   // no terrain; only parts without a surface id, and path boxes
  COLLISION_MODE_ACTORS = 2,  // terrain, and parts with a surface id
  COLLISION_SOURCE_OBJECT = 1,
  COLLISION_SOURCE_SURFACE = 2,  // a terrain patch, or a list before it is moved to its owner
  COLLISION_SPHERES_MAX = 20,
  TRIANGLE_GROUP_SIZE = 10,  // triangles per group box
  SURFACE_ID_NONE = 0xFFFF,
};

// One hit, copied whole between lists.
struct CollisionHit {
  float point[4];   // world space
  float normal[4];  // unit push-out normal, or the surface normal of a segment test
  float reference_a[4];
  float reference_b[4];
  float depth;  // or the segment parameter t
  int32_t source_kind;
  int32_t part;     // mesh part, 0 for a path box, -1 for terrain
  int32_t surface;  // -1 for none
  int32_t triangle;  // inside a triangle list, -1 otherwise
  int32_t zero;
  void* mesh_record;
  void* mesh_list;
  WorldObject* object;
  void* patch;
  float cell[2];  // of a terrain hit
};
static_assert(sizeof(CollisionHit) == 128, "collision hit");

struct CollisionSphere {
  float centre[4];  // w 1
  float radius;
};

// A root sphere around up to 20 spheres; bit i of the mask enables sphere i. Every test
// refuses a set whose valid flag is 0.
struct CollisionSpheres {
  float root_centre[4];
  float root_radius;
  CollisionSphere spheres[COLLISION_SPHERES_MAX];
  int32_t root_bone;  // -1 until bound
  int32_t count;
  int32_t sphere_bones[COLLISION_SPHERES_MAX];
  const float (*bones)[8];  // the skeleton's bone records: position, then quaternion
  uint64_t bone_count;
  uint32_t mask;
  int32_t valid;
};

// A moving segment: the working pair (moved into a part's space by the object test) and
// the world pair it came from.
struct MotionSegment {
  float start[4];  // w 1
  float delta[4];  // w 0
  float start_copy[4];
  float delta_copy[4];
  float box_min[4];
  float box_max[4];
  float midpoint[4];
  float reference;        // what the nearest pick compares hit parameters with
  uint32_t surface_mode;  // 0 coarse terrain cells, 1 fine cells, 2 fine cells refined
  uint8_t flags[2];       // a non-zero second byte makes terrain tests refuse the segment
};

// Callers zero a query before use (the init operations do). The first shape set wins:
// volume, then segment, then spheres.
struct CollisionQuery {
  void* cell_link;  // PatchCellLink of the previous hit, or null
  void* volume;     // VolumeOctree
  CollisionSpheres* spheres;
  MotionSegment* segment;
  float box_min[4];
  float box_max[4];
  float centre[4];
  void* sample_cache;  // TerrainSampleCache
  const float* reference;
  const float* sphere_reference;
  const float* direction;  // or null: sphere tests skip triangles facing along it
  CollisionHit hits[COLLISION_HITS_MAX];
  uint64_t capacity;  // 1..128
  int32_t mode;
  uint64_t count;  // hits stored
};

// Triangles of index triples over vertices of x, y, z, 1, with one normal per triangle and
// one box per group of 10 triangles (minimum x, y, z, maximum x, y, z). Exactly one index
// form is set: 32-bit triples, or the 8-bit triples of a world data block's meshes.
struct TriangleList {
  uint64_t triangles;
  uint64_t vertices;
  uint64_t groups;
  const uint32_t* indices;
  const float (*positions)[4];
  const float (*normals)[4];
  const float (*group_boxes)[6];
  const uint8_t* indices8;
};
