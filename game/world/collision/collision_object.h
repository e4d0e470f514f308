// The world object test: whether an object of the course collides (its state word and
// the actor bound to it), the pose of its model parts, the query shape brought into each
// part's space and tested against the part's collision mesh, and the hits moved back into
// world space. Path-driven actors on a stopped path collide by their first sample's box
// instead. Engine thread only; the part matrices and one hit buffer are the only
// allocations of a gather, both freed before the test returns.
#pragma once

#include <stdint.h>

#include "game/world/types/collision_types.h"

struct Actor;
struct CollisionObjectOps;
struct OctreeLink;
struct WorldDataBlock;

enum : uint32_t {
  COLLISION_MESH_TRIANGLES = 1,
  COLLISION_MESH_BOXES = 2,  // the part's bounding box is its surface
  COLLISION_MESH_VOLUMES = 3,
  COLLISION_PART_TWO_SIDED = 0x1,
  COLLISION_PATH_STOPPED = 4,  // the path state whose actors collide by their path box
  COLLISION_PATH_TYPES = 7,    // 0..6
};

// A part's bounds (low then high corner) and its flags.
struct ObjectPartGeometry {
  float box_min[3];
  float box_max[3];
  uint32_t flags;
};

struct ObjectPart {
  int32_t parent;  // negative: the object itself; else an earlier part
  float local[16];
  const ObjectPartGeometry* geometry;  // null: the part has nothing to collide with
};

struct ObjectPartTable {
  int32_t count;
  int32_t capacity;
  const ObjectPart* parts;
};

// Mesh kind 1..3, the data block of the meshes (kinds 1 and 3: one entry per part with
// geometry, in part order) and three words per part, the attribute word third (its upper
// 16 bits the surface id, 0xFFFF none).
struct CollisionMeshSet {
  uint32_t kind;
  WorldDataBlock* block;
  const uint32_t (*rows)[3];
  int32_t part_count;
};

// What an object collides with: its model's part table and its collision mesh set. The
// model loader hangs it on the object; an object without one never collides.
struct ObjectCollision {
  const ObjectPartTable* parts;
  const CollisionMeshSet* mesh;
  const struct ObjectMaterialTable* materials;  // null: the object has none
};

// The object's material table: per surface index a value, a word and flags (bit 0 the
// surface pushes a rider out, bit 1 it reports contacts); id names the table.
struct ObjectMaterialEntry {
  float value;
  uint32_t word;
  uint32_t flags;
};
struct ObjectMaterialTable {
  int32_t id;
  uint32_t count;
  const ObjectMaterialEntry* entries;
};

// What the test asks of the attached actor, per kind. Boxes: minimum x, y, z, w then
// maximum.
struct CollisionActorFacts {
  uint32_t present;  // the kind payload (controller of kinds 2 and 3)
  uint32_t busy;
  int32_t errors[3];    // latched errors in the order they are returned
  int32_t path_type;    // of the controller's or payload's path state; -1 none
  uint32_t has_sample;  // the path state has a first sample
  float sample_box[8];  // its bounds
  uint32_t has_box;     // kinds 5 and 8: the actor's own bounds
  float box[8];
  int32_t box_error;    // kind 5: the bounds query's failure
};

struct CollisionActorOps {
  void* context;
  int (*facts)(void* context, const Actor* actor, CollisionActorFacts* out);
  // The posing actors (kinds 2, 3 and 5): all parts at once about a placement and scale,
  // or one part.
  int (*parts_pose)(void* context, Actor* actor, const WorldObject* object, const float placement[16], float scale,
                    float (*out)[16], int32_t count);
  int (*part_matrix)(void* context, Actor* actor, int32_t part, float out[16]);
  // Kind 6 on its own object: the base its parts hang from.
  int (*base_matrix)(void* context, Actor* actor, float out[16]);
  int (*kind8_test)(void* context, Actor* actor, CollisionQuery* query);
};
const CollisionActorOps* collision_actor_ops_unbuilt(void);
const CollisionActorOps* collision_actor_ops(void);
// Null restores the unbuilt table; returns the one replaced.
const CollisionActorOps* collision_actor_ops_install(const CollisionActorOps* ops);
// The landed actors' entries: posing, the base matrix and the kind-8 test; the facts stay
// unbuilt (129) until the kinds report them.
const CollisionActorOps* collision_actor_ops_landed(void);

// 22 null arguments; otherwise the first failure of the gate, the posing, the mesh list
// or a surface test, with the hits stored before it kept.
int collision_object_test(CollisionQuery* query, WorldObject* object);
int collision_path_box_test(CollisionQuery* query, WorldObject* object, const CollisionActorFacts* path);

// The gather's entry over collision_object_test.
const CollisionObjectOps* collision_object_ops(void);

// The surface id of a part from the object's mesh set rows: -1 for none (0xFFFF); 120
// without a set or with fewer rows than part_count, 34 a part outside them.
int collision_object_part_surface(const WorldObject* object, uint32_t part_count, int32_t part, int32_t* surface);
