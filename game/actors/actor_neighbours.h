// What the actors reach of the subsystems above them: the world octree, the light table
// and lit model draw of the game graphics, the effect buckets of the scene, the world-step
// context and object tables of the course world and the replay grid. Until those exist the
// table comes from actor_neighbours_unbuilt(), whose entries answer 129 (or false, or
// null); the tests install scripted doubles. Engine thread only.
#pragma once

#include <stdint.h>

struct CollisionHit;
struct CollisionQuery;
struct EffectNode;
struct GameModule;
struct LitDrawRequest;
struct TriangleList;
struct WorldObject;
struct WorldObjectTable;
struct WorldOccluderSet;

struct ActorNeighbourOps {
  void* context;
  // World octree: keep an entry's box (min xyz1, max xyz1) in the octree; false on failure.
  // A failed move reports in *dropped whether the entry left the octree.
  bool (*octree_insert)(void* context, void* octree, void* entry, uint32_t slot_kind, const float box[8]);
  bool (*octree_remove)(void* context, void* octree, void* entry, uint32_t slot_kind, const float box[8]);
  bool (*octree_move)(void* context, void* octree, void* entry, uint32_t slot_kind, const float old_box[8],
                      const float new_box[8], bool* dropped);
  // The light-table entry of a light id; null when the table is missing.
  void* (*light_lookup)(void* context, void* light_context, uint32_t light_id);
  // Draws a world object's model with the world light data; false on failure.
  bool (*model_draw_lit)(void* context, void* draw_context, const LitDrawRequest* request);
  // Effect buckets: whether they are set up with this many buckets, busy, or walked.
  uint32_t (*effect_bucket_count)(void* context, void* buckets);
  int (*effect_busy)(void* context, void* buckets);
  int (*effect_walked)(void* context, void* buckets);
  // 1 when the list of bucket b is empty.
  int (*effect_bucket_empty)(void* context, void* buckets, uint32_t bucket);
  // Claims bucket b for the registry; 129 when claimed elsewhere.
  int (*effect_bucket_claim)(void* context, void* buckets, uint32_t bucket, void* owner);
  void (*effect_bucket_unclaim)(void* context, void* buckets, uint32_t bucket, void* owner);
  // Links a node into bucket b at its head; 16 when already linked.
  int (*effect_insert)(void* context, void* buckets, uint32_t bucket, EffectNode* node);
  // Moves a linked node just before another one of its bucket, or to its end when null.
  int (*effect_relink)(void* context, void* buckets, EffectNode* node, EffectNode* before);
  int (*effect_unlink)(void* context, void* buckets, EffectNode* node);
  // The world's readiness for a step: 16 busy, its stored error, 120 missing parts,
  // 16385 when its course and world do not match.
  int (*world_ready)(void* context, void* step_context, void* world, void* course);
  // Restores the world grid at the start of a replay stepping period.
  int (*replay_grid_restore)(void* context, void* grid_record);
  // The occluders prepared for the view being drawn; null when the view has none.
  const WorldOccluderSet* (*view_occluders)(void* context, void* view);
  // The world's triangle tests of a list for a query's sphere, swept sphere or box, in the
  // frame of matrix (the list's owner relative to the query) with the owner's inverse
  // scale. Up to room hits go to hits, in the list's frame, *found their number; 28 when
  // more touch.
  int (*triangles_spheres)(void* context, const CollisionQuery* query, const TriangleList* list, const float matrix[16],
                           float inverse_scale, CollisionHit* hits, uint64_t room, uint64_t* found);
  int (*triangles_swept)(void* context, const CollisionQuery* query, const TriangleList* list, const float matrix[16],
                         float inverse_scale, CollisionHit* hits, uint64_t room, uint64_t* found);
  int (*triangles_box)(void* context, const CollisionQuery* query, const TriangleList* list, const float matrix[16],
                       float inverse_scale, CollisionHit* hits, uint64_t room, uint64_t* found);
  // The surface id of a part from the object's part table; 120 when the table holds fewer
  // than part_count entries.
  int (*object_part_surface)(void* context, const WorldObject* object, uint32_t part_count, int32_t part,
                             int32_t* surface);
  // The object tables of the course world the module runs, as its world holder keeps them
  // (the array the course's spawn contexts name); null while no course world is built.
  const WorldObjectTable* (*course_tables)(void* context, const GameModule* module);
};

// Every entry answering 129, false or "busy".
const ActorNeighbourOps* actor_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one) and returns the table in force before.
// Install only while no actor code runs.
const ActorNeighbourOps* actor_neighbours_install(const ActorNeighbourOps* ops);
// The table in force; never null. Read inline: replay records ask it for the course's
// tables once each. Set only through actor_neighbours_install.
extern const ActorNeighbourOps* actor_neighbours_current;
inline const ActorNeighbourOps* actor_neighbours(void) { return actor_neighbours_current; }
