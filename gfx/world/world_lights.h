// Per-object lighting: each lit object is drawn with the base light of its region plus the
// strongest point and spot lights of the world near it. The cache keeps one light state per
// recently drawn object; the slot table keeps, per moving object, the lights found in a
// 2000-unit box around it, re-queried from the octree only when it leaves the box. Engine
// thread only; the arithmetic is strict single precision.
#pragma once

#include <stdint.h>

#include "game/actors/world_object.h"
#include "gfx/world/light_table.h"
#include "gfx/world/region_grid.h"
#include "gfx/world/world_octree.h"

enum : uint32_t {
  WORLD_LIGHT_TYPE = 6,
  WORLD_LIGHT_CONSTANT = 0,
  WORLD_LIGHT_SPOT = 1,
  WORLD_LIGHT_POINT = 2,
  LIGHT_CACHE_ENTRIES = 32,
  LIGHT_SET_SLOTS = 8,
  LIGHT_OBJECT_MOVING = 1u << 12,  // object flag: re-light as it moves
};

// A light of the world, linked in list 2 of the octree by the world code that owns it.
struct WorldLightEntry {
  OctreeLink link;
  uint32_t type;  // WORLD_LIGHT_TYPE
  uint32_t pad;
  WorldOwnerRecord* owner;  // retained while a candidate list holds the entry
  uint32_t mode;
  float falloff_scale;
  float intensity;
  float colour[3];
  float radius;
  float centre[3];
  float axis[3];
  float inner_cos;
  float outer_cos;
  int8_t falloff_exp;
  int8_t spot_exp;
};

// The world the candidate lists query: its octree, the users that hold it and a version
// that changes with its lights.
struct LightWorld {
  WorldOctree* octree;
  uint32_t users;  // UINT32_MAX is full
  uint32_t version;
};

struct LightCandidates {
  LightWorld* world;
  uint32_t version;
  int32_t cached[2];
  OctreeLink** current;
  uint32_t count;
  OctreeLink** spare;
  OctreeLink** scratch;
  uint32_t current_capacity, spare_capacity, scratch_capacity;
};

struct LightSetSlot {
  int32_t key;  // -1 free
  int32_t stamp;
  float box_min[4];
  float box_max[4];
  uint32_t has_candidates;
  LightCandidates candidates;
};

struct ObjectLightEntry {
  uint32_t key;  // UINT32_MAX free
  int32_t stamp;
  LightRecord current;  // what the object is drawn with
  LightRecord base;     // its region's light at its last position
  float last[4];
  LightSetSlot* slot;
  ObjectLightEntry* next;
  ObjectLightEntry* prev;
};

struct ObjectLightCache {
  ObjectLightEntry entries[LIGHT_CACHE_ENTRIES];
  ObjectLightEntry* chains[LIGHT_CACHE_ENTRIES];  // by (key >> 8) & 31
  uint32_t used;
};

// A model's node hierarchy for the anchor: each node's parent (-1 for the root) and local
// matrix. A binding with a matrix table uses it instead.
struct AnchorNode {
  int32_t parent;
  float local[16];
};
struct AnchorPose {
  uint32_t node_count;
  uint32_t capacity;
  const AnchorNode* nodes;
};
struct AnchorBinding {
  const float (*matrices)[16];
  uint32_t matrix_count;
  float base[16];
};

// What the update reads of a lit object.
struct LitObject {
  uint32_t key;
  uint32_t flags;  // LIGHT_OBJECT_MOVING
  float position[4];  // used without a binding
  const AnchorBinding* binding;
};

void object_light_cache_init(ObjectLightCache* cache, const float position[4]);
// The entry of key, claimed when new (*is_new 1); null when every entry was stamped after stamp.
ObjectLightEntry* object_light_cache_claim(ObjectLightCache* cache, uint32_t key, int32_t stamp, int* is_new);

// 1, or 0 when a candidate list could not be made (the slots are then all without one and
// the world's users count is unchanged).
int light_set_slots_init(LightSetSlot slots[LIGHT_SET_SLOTS], LightWorld* world);
void light_set_slots_destroy(LightSetSlot slots[LIGHT_SET_SLOTS]);
// Finds every list-2 entry whose cell meets the box; 1 or 0 (the old list then stays).
int light_candidates_rebuild(LightCandidates* candidates, const float box_min[4], const float box_max[4]);
// -1 failure, 0 nothing to do, 1 relit (*new_base: the base light must be looked up again).
int light_set_refresh(ObjectLightEntry* entry, LightSetSlot slots[LIGHT_SET_SLOTS], uint32_t key, int32_t stamp,
                      int is_new, int moving, const float position[4], int* new_base);

// The object's current light record, or null when it has none this frame.
const LightRecord* world_object_light_update(ObjectLightCache* cache, LightSetSlot slots[LIGHT_SET_SLOTS],
                                             RegionTable* regions, RegionLightState* region_state,
                                             const LitObject* object, const AnchorPose* pose, float pose_scale,
                                             int32_t stamp);

float world_light_strength(const WorldLightEntry* entry, const float position[3]);
// Up to n (4 or 8) lights of type 6 by strength, strongest first; a later equal strength
// ranks before an earlier one. Returns how many were picked.
uint32_t world_lights_strongest(OctreeLink* const* entries, uint32_t count, const float position[3],
                                const WorldLightEntry** out, uint32_t n);
void world_light_add(LightRecord* record, const WorldLightEntry* entry, const float position[3]);
// What a spot or point light that reaches the position gives there: the unit direction
// toward it and its colour times its value (the part world_light_add adds). 1, or 0 for a
// light of another mode, out of reach or outside its cone.
int world_light_toward(const WorldLightEntry* entry, const float position[3], float direction[3], float colour[3]);
void light_record_add_direction(LightRecord* record, const float colour[3], float weight, const float direction[3]);

// The world matrix of a node: the binding's matrix table when it has one, else the pose's
// scaled node matrices up the parent chain times the binding's base matrix. 1 or 0.
int object_anchor_matrix(const AnchorBinding* binding, const AnchorPose* pose, float scale, uint32_t node,
                         float out[16]);
