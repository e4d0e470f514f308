/*
 * Replaces the triangle tests in the actor neighbour table with one scripted walk that records its
 * input and reports the triangles a test listed. The installed double is reached through a global,
 * so only one can be active at a time.
 */
#include "tests/support/triangle_doubles.h"

#include <string.h>

#include "host/common/status.h"

namespace {

TriangleTestDouble* g_double = nullptr;

bool box_touches(const float box[6], const CollisionQuery* q) {
  // The boxes miss each other as soon as one axis is apart; boxes that merely share a face still
  // touch.
  for (int k = 0; k < 3; ++k)
    if (box[k] > q->box_max[k] || box[3 + k] < q->box_min[k]) return false;
  return true;
}

int run(int shape, const CollisionQuery* q, const TriangleList* list, const float* matrix, float inverse_scale,
        CollisionHit* hits, uint64_t room, uint64_t* found) {
  TriangleTestDouble* d = g_double;
  *found = 0;
  ++d->calls;
  d->shape = shape;
  d->tested.clear();
  memcpy(d->matrix, matrix, sizeof d->matrix);
  d->inverse_scale = inverse_scale;
  d->room = room;
  // The inputs are recorded before this return, so a scripted error still shows what the call was
  // given.
  if (d->error) return d->error;
  for (uint64_t t = 0; t < list->triangles; ++t) {
    if (list->groups && !box_touches(list->group_boxes[t / TRIANGLE_GROUP_SIZE], q)) continue;
    d->tested.push_back(t);
    if (!d->touching.count(t)) continue;
    // Only a touching triangle beyond the room fails; the hits written so far and their count stay
    // valid.
    if (*found == room) return ZARN_ENOSPC;
    CollisionHit* h = &hits[(*found)++];
    memset(h, 0, sizeof *h);
    memcpy(h->point, list->positions[list->indices[3 * t]], 16);
    memcpy(h->normal, list->normals[t], 16);
    h->depth = 1.0f;
    h->source_kind = 2;
    h->triangle = (int32_t)t;
  }
  return ZARN_OK;
}

int spheres(void*, const CollisionQuery* q, const TriangleList* l, const float* m, float s, CollisionHit* h,
            uint64_t room, uint64_t* found) {
  return run(1, q, l, m, s, h, room, found);
}
int swept(void*, const CollisionQuery* q, const TriangleList* l, const float* m, float s, CollisionHit* h,
          uint64_t room, uint64_t* found) {
  return run(2, q, l, m, s, h, room, found);
}
int box(void*, const CollisionQuery* q, const TriangleList* l, const float* m, float s, CollisionHit* h,
        uint64_t room, uint64_t* found) {
  return run(3, q, l, m, s, h, room, found);
}
int part_surface(void*, const WorldObject*, uint32_t part_count, int32_t, int32_t* surface) {
  *surface = -1;
  // Too short a part table answers ZARN_ENODATA with the surface left at -1.
  if (g_double->table_parts < part_count) return ZARN_ENODATA;
  *surface = g_double->surface;
  return ZARN_OK;
}

}  // namespace

void triangle_double_install(TriangleTestDouble* d) {
  // Starts from the table in force, so neighbours that are not replaced keep working.
  d->ops = *actor_neighbours();
  d->ops.triangles_spheres = spheres;
  d->ops.triangles_swept = swept;
  d->ops.triangles_box = box;
  d->ops.object_part_surface = part_surface;
  g_double = d;
  // The table lives inside d, which has to stay alive until it is uninstalled.
  d->before = actor_neighbours_install(&d->ops);
}

void triangle_double_uninstall(TriangleTestDouble* d) {
  // Puts back the table saved at install, so nested installs must be undone in reverse order.
  actor_neighbours_install(d->before);
  g_double = nullptr;
}
