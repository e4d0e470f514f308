/*
 * Fills collision structures the caller owns with plain geometry whose results can be worked out
 * by hand. Patches, sphere sets and segments stand alone; an object rig is zeroed first and then
 * given parts one by one. Rigs and actor doubles hold pointers into themselves, so they must stay
 * at their address once set up. The actor doubles answer through one shared ops table that counts
 * calls and returns the results and errors the test has set.
 */
#include "tests/support/collision_builders.h"

#include <string.h>

void collision_patch_coefficient(TerrainPatch* p, int m, int r, int c, float value) {
  p->coefficients[m][r][c] = value;
}

void collision_patch_plane(TerrainPatch* p, uint32_t id, float x0, float y0, float a, float b, uint16_t surface) {
  memset(p, 0, sizeof *p);
  p->key = id;
  // The surface value takes the low 16 bits below the flags: surface 7 gives 0x410007.
  p->type_word = COLLISION_PATCH_FLAGS | surface;
  // x: x0 + 1000 u (U rows 2 and 3 of the matrix that V's constant picks).
  p->coefficients[3][2][0] = 1000.0f;
  p->coefficients[3][3][0] = x0;
  // Matrix 2 holds the terms multiplied by v and matrix 3 those free of v, so y grows by 1000 v
  // and x does not change with v.
  p->coefficients[2][3][1] = 1000.0f;
  p->coefficients[3][3][1] = y0;
  p->coefficients[3][2][2] = a;
  p->coefficients[2][3][2] = b;
  // The height has no u v term, so its extremes lie at corners: a = 50 and b = -20 give 0, 50, -20
  // and 30, hence a box from -20 to 50.
  const float zs[4] = {0.0f, a, b, a + b};
  float lo = zs[0], hi = zs[0];
  for (float z : zs) {
    lo = z < lo ? z : lo;
    hi = z > hi ? z : hi;
  }
  p->box_min[0] = x0;
  p->box_min[1] = y0;
  p->box_min[2] = lo;
  p->box_max[0] = x0 + 1000.0f;
  p->box_max[1] = y0 + 1000.0f;
  p->box_max[2] = hi;
}

void collision_spheres_root(CollisionSpheres* s, float x, float y, float z, float r) {
  memset(s, 0, sizeof *s);
  s->root_centre[0] = x;
  s->root_centre[1] = y;
  s->root_centre[2] = z;
  s->root_centre[3] = 1.0f;
  s->root_radius = r;
  s->valid = 1;
}

void collision_spheres_add(CollisionSpheres* s, float x, float y, float z, float r) {
  if (s->count >= (int32_t)COLLISION_SPHERES_MAX) return;
  CollisionSphere* c = &s->spheres[s->count];
  c->centre[0] = x;
  c->centre[1] = y;
  c->centre[2] = z;
  c->centre[3] = 1.0f;
  c->radius = r;
  s->mask |= 1u << s->count;
  ++s->count;
  // A generous root: the distance bound by the sum of the axis offsets.
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = c->centre[i] - s->root_centre[i];
    sum += d < 0.0f ? -d : d;
  }
  // The centre stays and the radius only grows. With the root at the origin, a sphere at (30, -40,
  // 0) of radius 5 asks for 75, above the exact 55 but cheap and large enough.
  if (sum + r > s->root_radius) s->root_radius = sum + r;
}

void collision_segment(MotionSegment* g, const float start[3], const float end[3], uint32_t surface_mode) {
  memset(g, 0, sizeof *g);
  for (int i = 0; i < 3; ++i) {
    g->start[i] = start[i];
    g->delta[i] = end[i] - start[i];
    // A segment may run backwards: from x 10 to x 4 the delta is -6, while the box still runs from
    // 4 to 10 with midpoint 7.
    g->box_min[i] = start[i] < end[i] ? start[i] : end[i];
    g->box_max[i] = start[i] < end[i] ? end[i] : start[i];
    g->midpoint[i] = (g->box_min[i] + g->box_max[i]) * 0.5f;
  }
  g->start[3] = 1.0f;
  g->box_min[3] = g->box_max[3] = g->midpoint[3] = 1.0f;
  // Copied after w is set, so start_copy has w 1 and delta_copy keeps the w 0 of the memset.
  memcpy(g->start_copy, g->start, 16);
  memcpy(g->delta_copy, g->delta, 16);
  g->surface_mode = surface_mode;
}

// ---- world objects and actors -------------------------------------------------------------

#include <stddef.h>

namespace {

void identity(float m[16]) {
  memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

void collision_box(float out[8], float x0, float y0, float z0, float x1, float y1, float z1) {
  const float b[8] = {x0, y0, z0, 1.0f, x1, y1, z1, 1.0f};
  memcpy(out, b, sizeof b);
}

void collision_object_rig(CollisionObjectRig* r, uint32_t kind, uint32_t state) {
  memset(r, 0, sizeof *r);
  identity(r->object.lit.transform);
  r->object.lit.part_scale = 1.0f;
  world_object_state_set(&r->object, state);
  collision_box(r->object.bounds, -1000.0f, -1000.0f, -1000.0f, 1000.0f, 1000.0f, 1000.0f);
  r->table.parts = r->parts;
  r->table.capacity = COLLISION_RIG_PARTS;
  r->mesh.kind = kind;
  r->mesh.block = &r->block;
  r->mesh.rows = r->rows;
  r->mesh.part_count = COLLISION_RIG_PARTS;
  r->collision.parts = &r->table;
  r->collision.mesh = &r->mesh;
  r->object.collision = &r->collision;
  r->block.loaded = 1;
  // The kind picks the table's type and its array together; a kind other than
  // COLLISION_MESH_VOLUMES gets the meshes.
  r->block.table.type = kind == COLLISION_MESH_VOLUMES ? (int16_t)WORLD_BLOCK_VOLUMES : (int16_t)WORLD_BLOCK_MESHES;
  r->block.table.entries = kind == COLLISION_MESH_VOLUMES ? (const void*)r->volumes : (const void*)r->meshes;
}

int32_t collision_object_part(CollisionObjectRig* r, int32_t parent, const float t[3], const float lo[3],
                              const float hi[3], uint16_t surface, bool geometry) {
  const int32_t i = r->table.count++;
  ObjectPart* p = &r->parts[i];
  p->parent = parent;
  identity(p->local);
  p->local[12] = t[0];
  p->local[13] = t[1];
  p->local[14] = t[2];
  r->rows[i][2] = (uint32_t)surface << 16 | 0x5u;
  // Without geometry the part keeps the null pointer from the rig's memset and uses up no table
  // entry; lo and hi are not read.
  if (!geometry) return i;
  ObjectPartGeometry* g = &r->geometry[i];
  memcpy(g->box_min, lo, 12);
  memcpy(g->box_max, hi, 12);
  p->geometry = g;
  const uint32_t e = r->entries++;
  // These corners run counter-clockwise seen from +z, which agrees with the normal below; the
  // triangle covers half of the box's x, y rectangle.
  const float v[3][4] = {{lo[0], lo[1], 0.0f, 1.0f}, {hi[0], lo[1], 0.0f, 1.0f}, {lo[0], hi[1], 0.0f, 1.0f}};
  memcpy(r->vertices[e], v, sizeof v);
  const float n[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  memcpy(r->normals[e], n, sizeof n);
  r->indexes[e][0] = 0;
  r->indexes[e][1] = 1;
  r->indexes[e][2] = 2;
  WorldMeshEntry* m = &r->meshes[e];
  m->triangles = 1;
  m->indexes = r->indexes[e];
  m->vertices = (uint8_t*)(void*)r->vertices[e];
  m->triangle_records = (uint8_t*)(void*)r->normals[e];
  m->vertex_count = 3;
  r->block.table.count = r->entries;
  return i;
}

namespace {

CollisionActorDouble* double_of(const Actor* a) {
  // Steps back from the embedded actor to its double, so an actor outside a CollisionActorDouble
  // must not reach these callbacks.
  return (CollisionActorDouble*)(void*)((char*)a - offsetof(CollisionActorDouble, actor));
}

void counted_release(void* user) { ++((CollisionActorDouble*)user)->releases; }

int facts(void*, const Actor* a, CollisionActorFacts* out) {
  const CollisionActorDouble* d = double_of(a);
  *out = d->facts;
  return d->facts_error;
}

void part_at(int32_t i, float out[16]) {
  identity(out);
  out[14] = 100.0f * (float)i;
}

int parts_pose(void*, Actor* a, const WorldObject*, const float*, float, float (*out)[16], int32_t n) {
  CollisionActorDouble* d = double_of(a);
  ++d->pose_calls;
  for (int32_t i = 0; i < n; ++i) part_at(i, out[i]);
  return d->pose_error;
}

int part_matrix(void*, Actor* a, int32_t part, float out[16]) {
  CollisionActorDouble* d = double_of(a);
  ++d->part_calls;
  part_at(part, out);
  return d->pose_error;
}

int base_matrix(void*, Actor* a, float out[16]) {
  CollisionActorDouble* d = double_of(a);
  ++d->base_calls;
  memcpy(out, d->base, 64);
  return d->pose_error;
}

// One hit at the actor's object, when the query has room.
int kind8(void*, Actor* a, CollisionQuery* q) {
  CollisionActorDouble* d = double_of(a);
  ++d->kind8_calls;
  // A full query keeps its count and hits; otherwise the hit is stored even when pose_error is
  // returned.
  if (q->count >= q->capacity) return 28;
  CollisionHit* h = &q->hits[q->count++];
  memset(h, 0, sizeof *h);
  h->source_kind = (int32_t)COLLISION_SOURCE_OBJECT;
  h->object = a->object;
  return d->pose_error;
}

// The context is null because the state is found from the actor, which lets one constant table
// serve several doubles at once.
const CollisionActorOps kDoubleOps = {nullptr, facts, parts_pose, part_matrix, base_matrix, kind8};

}  // namespace

void collision_actor_double(CollisionActorDouble* d, uint32_t kind, WorldObject* object) {
  memset(d, 0, sizeof *d);
  d->actor.kind = kind;
  d->actor.bound = 1;
  d->actor.object = object;
  d->actor.lifetime = &d->lifetime;
  d->lifetime.release = counted_release;
  d->lifetime.user = d;
  d->facts.present = 1;
  d->facts.path_type = -1;
  identity(d->base);
  if (object) object->actor = &d->actor;
}

const CollisionActorOps* collision_actor_double_ops(void) { return &kDoubleOps; }
