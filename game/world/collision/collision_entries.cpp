/*
 * Supplies the callbacks that test a query's spheres, motion segment or volume against a triangle
 * list placed by a matrix. Each triangle entry checks its pointers, inverts the matrix, moves the
 * shape into the list's frame and runs the list test there, so the triangles themselves are never
 * moved. The hits stay in the list's frame, and taking them back to world space is left to the
 * caller. The entries keep no state between calls.
 */
#include "game/world/collision/collision_entries.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/world/collision/collision_object.h"
#include "game/world/collision/collision_primitives.h"
#include "game/world/collision/terrain_sample_cache.h"
#include "game/world/volume_octree.h"
#include "game/world/world_bytes.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"

using namespace world_bytes;

namespace {

// v through the rows of m: a point (w 1) or a direction (w 0).
void through(const float v[4], const float m[16], float out[4]) { collision_point_through(v, m, out); }

// Clears the count before a check can fail, so a failed call also reports zero hits. The shape
// pointer is left to each entry, because each needs a different one.
int checked(const CollisionQuery* q, const TriangleList* list, const float* matrix, CollisionHit* hits,
            uint64_t* found) {
  if (found) *found = 0;
  if (!q || !list || !matrix || !hits || !found || !q->reference) return ZARN_EINVAL;
  return ZARN_OK;
}

int triangles_spheres(void*, const CollisionQuery* q, const TriangleList* list, const float matrix[16],
                      float inverse_scale, CollisionHit* hits, uint64_t room, uint64_t* found) {
  int rc = checked(q, list, matrix, hits, found);
  if (rc != ZARN_OK) return rc;
  if (!q->spheres) return ZARN_EINVAL;
  float inverse[16];
  // The rigid inverse undoes rotation and translation but not scale, which is why inverse_scale
  // travels separately: at a scale of 2 it is 0.5, and a radius of 3 is tested as 1.5.
  mat4_invert_rigid(matrix, inverse);
  CollisionSpheres local;
  collision_spheres_transform(&local, q->spheres, inverse, inverse_scale);
  // The skip direction is a world direction; the list's normals are in its own frame.
  float direction[4];
  if (q->direction) {
    const float d[4] = {q->direction[0], q->direction[1], q->direction[2], 0.0f};
    through(d, inverse, direction);
  }
  const float* reference = q->sphere_reference ? q->sphere_reference : q->reference;
  // The local direction is filled only when the query has one, so null is passed on instead of an
  // unset array.
  return triangle_list_test_spheres(list, &local, 0, reference, q->direction ? direction : nullptr, hits, room,
                                    found);
}

int triangles_swept(void*, const CollisionQuery* q, const TriangleList* list, const float matrix[16],
                    float inverse_scale, CollisionHit* hits, uint64_t room, uint64_t* found) {
  int rc = checked(q, list, matrix, hits, found);
  if (rc != ZARN_OK) return rc;
  if (!q->segment) return ZARN_EINVAL;
  float inverse[16];
  mat4_invert_rigid(matrix, inverse);
  MotionSegment local = *q->segment;
  const float start[4] = {q->segment->start[0], q->segment->start[1], q->segment->start[2], 1.0f};
  const float delta[4] = {q->segment->delta[0], q->segment->delta[1], q->segment->delta[2], 0.0f};
  through(start, inverse, local.start);
  through(delta, inverse, local.delta);
  for (int i = 0; i < 3; ++i) {
    local.start[i] = mul(local.start[i], inverse_scale);
    local.delta[i] = mul(local.delta[i], inverse_scale);
  }
  // Scaling touched x, y and z only; w is set again so that start remains a point and delta a
  // direction.
  local.start[3] = 1.0f;
  local.delta[3] = 0.0f;
  return triangle_list_test_segment(list, &local, 0, q->reference, hits, room, found);
}

int triangles_box(void*, const CollisionQuery* q, const TriangleList* list, const float matrix[16],
                  float inverse_scale, CollisionHit* hits, uint64_t room, uint64_t* found) {
  int rc = checked(q, list, matrix, hits, found);
  if (rc != ZARN_OK) return rc;
  if (!q->volume) return ZARN_EINVAL;
  float inverse[16];
  mat4_invert_rigid(matrix, inverse);
  VolumeOctree local = {};
  rc = volume_octree_place_copy(&local, (const VolumeOctree*)q->volume, inverse, inverse_scale);
  if (rc == ZARN_OK) rc = triangle_list_test_volume(list, &local, 0, q->reference, hits, room, found);
  // Reached on failure as well, so the placed copy is released on each path once it has been
  // started.
  volume_octree_destroy(&local);
  return rc;
}

int part_surface(void*, const WorldObject* o, uint32_t part_count, int32_t part, int32_t* surface) {
  return collision_object_part_surface(o, part_count, part, surface);
}

const TerrainLinkOps kTerrainLinks = {link_owner_detach_all};

}  // namespace

void collision_fill_actor_neighbours(ActorNeighbourOps* ops) {
  if (!ops) return;
  // These entries ignore their context argument, so the table's context may hold whatever its
  // other entries need.
  ops->triangles_spheres = triangles_spheres;
  ops->triangles_swept = triangles_swept;
  ops->triangles_box = triangles_box;
  ops->object_part_surface = part_surface;
}

const TerrainLinkOps* collision_terrain_link_ops(void) { return &kTerrainLinks; }
