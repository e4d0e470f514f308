// Collision queries over the course: which terrain patches and world objects a shape (a
// volume, a moving segment or a sphere set) touches now, and where. The gather walks the
// world octree under the query box; every terrain patch gives at most one hit from its
// cached sample grid, every world object goes to the object test. A caller then picks the
// nearest hit or reads all of them. Engine thread only; nothing here allocates.
#pragma once

#include <stdint.h>

#include "game/world/types/collision_types.h"

struct OctreeLink;
struct PatchCellLink;
struct SurfaceHint;
struct TerrainPatch;
struct TerrainSampleCache;
struct VolumeOctree;
struct WorldOctreeRoot;

enum : uint32_t {
  TERRAIN_COLLIDES = 0x10000u,
  TERRAIN_COLLIDES_TOO = 0x400000u,  // both bits of the patch's flags word are needed
};

// The world object test the gather hands every object of a node to; its unbuilt entry
// answers 129. The link is the object's link in the node's object list.
struct CollisionObjectOps {
  void* context;
  int (*object_test)(void* context, CollisionQuery* query, OctreeLink* link);
};
const CollisionObjectOps* collision_object_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const CollisionObjectOps* collision_object_ops_install(const CollisionObjectOps* ops);

// Zero the query and set its shape: capacity 64, mode 2, the box around the shape.
int collision_query_init_spheres(CollisionQuery* query, CollisionSpheres* spheres, TerrainSampleCache* cache,
                                 const float reference[4], const float sphere_reference[4]);
int collision_query_init_volume(CollisionQuery* query, VolumeOctree* volume, TerrainSampleCache* cache,
                                const float reference[4]);
// Walks the 8 roots: 22 for a bad query, else the first failure of a node or object test
// (the hits stored before it stay).
int collision_query_gather(CollisionQuery* query, const WorldOctreeRoot roots[8]);

// One terrain patch, at most one hit appended. box: min x, y, z, w then max. A link (or a
// hint) that remembers a triangle of this patch has it tried first; a full scan's hit
// relinks it, a miss detaches it.
int collision_patch_test_spheres(TerrainSampleCache* cache, TerrainPatch* patch, const CollisionSpheres* spheres,
                                 const float box[8], const float tag[4], CollisionHit* hits, uint64_t capacity,
                                 uint64_t* count);
int collision_patch_test_segment(TerrainSampleCache* cache, TerrainPatch* patch, const MotionSegment* segment,
                                 const float box[8], const float tag[4], CollisionHit* hits, uint64_t capacity,
                                 uint64_t* count, PatchCellLink* link, SurfaceHint* hint);
int collision_patch_test_volume(TerrainSampleCache* cache, TerrainPatch* patch, const VolumeOctree* volume,
                                const float box[8], const float tag[4], CollisionHit* hits, uint64_t capacity,
                                uint64_t* count, PatchCellLink* link);
int collision_patch_test_spheres_hinted(TerrainSampleCache* cache, TerrainPatch* patch,
                                        const CollisionSpheres* spheres, const float box[8], const float tag[4],
                                        int fine, const float direction[4], SurfaceHint* hint, CollisionHit* hits,
                                        uint64_t capacity, uint64_t* count);

// The hit whose depth lies nearest x; ties by collision_hit_order_before.
int collision_hit_nearest_pick(const CollisionHit* hits, uint64_t count, float x, CollisionHit* out, int* found);
// Objects before terrain, then the smaller object key, then the smaller patch id.
int collision_hit_order_before(const CollisionHit* a, const CollisionHit* b);
