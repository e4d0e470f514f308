/*
 * Tests a query's spheres, segment or volume against one world object and appends the hits to the
 * query's buffer. collision_object_test is the way in: it rejects objects by box or by actor gate,
 * picks a route from the actor's facts, and runs that route while holding the actor's lifetime
 * count. The mesh route poses the parts, moves the shape into each part's space, tests it there
 * and carries the hits back to world space. Actors are reached through a shared callback table
 * that starts out answering ZARN_ENOTSUP, so a table that supplies facts must be installed before
 * objects with actors can be tested. Hits appended before a failure stay in the query.
 */
#include "game/world/collision/collision_object.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/actor_math.h"
#include "game/actors/generic_actor.h"
#include "game/actors/ribbon.h"
#include "game/actors/world_object.h"
#include "game/world/collision/collision_primitives.h"
#include "game/world/collision/collision_query.h"
#include "game/world/volume_octree.h"
#include "game/world/world_bytes.h"
#include "game/world/world_data_block.h"
#include "host/common/status.h"

using namespace world_bytes;

namespace {

// ---- the actors' table -------------------------------------------------------------------

int no_facts(void*, const Actor*, CollisionActorFacts*) { return ZARN_ENOTSUP; }
int no_pose(void*, Actor*, const WorldObject*, const float*, float, float (*)[16], int32_t) { return ZARN_ENOTSUP; }
int no_part(void*, Actor*, int32_t, float*) { return ZARN_ENOTSUP; }
int no_base(void*, Actor*, float*) { return ZARN_ENOTSUP; }
int no_kind8(void*, Actor*, CollisionQuery*) { return ZARN_ENOTSUP; }
const CollisionActorOps kUnbuiltActors = {nullptr, no_facts, no_pose, no_part, no_base, no_kind8};
// Never null, since a null install falls back to the unbuilt table; the calls through it therefore
// need no check.
const CollisionActorOps* g_actors = &kUnbuiltActors;

// Asks for one part at a time and ignores the placement and scale arguments. A failure stops the
// loop with the earlier matrices already written.
int landed_pose(void*, Actor* a, const WorldObject* o, const float*, float, float (*out)[16], int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int rc = actor_kind_part_transform(a, o, i, out[i]);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}
// Uses the actor's own object, so it suits only a test of that object; part_matrices takes
// parts_pose for another one.
int landed_part(void*, Actor* a, int32_t part, float out[16]) {
  return actor_kind_part_transform(a, actor_object(a), part, out);
}
int landed_base(void*, Actor* a, float out[16]) { return actor_transform_of(a, out); }
int landed_kind8(void*, Actor* a, CollisionQuery* q) { return ribbon_collide(a, q); }
const CollisionActorOps kLandedActors = {nullptr, no_facts, landed_pose, landed_part, landed_base, landed_kind8};

int object_test_entry(void*, CollisionQuery* q, OctreeLink* link) {
  // The object's next and previous words are its link in the node's list.
  WorldObject* o = link ? (WorldObject*)(void*)((char*)link - offsetof(WorldObject, next)) : nullptr;
  // A null link has become a null object by now, which the test answers with ZARN_EINVAL.
  return collision_object_test(q, o);
}
const CollisionObjectOps kObjectOps = {nullptr, object_test_entry};

// ---- small steps -------------------------------------------------------------------------

// v through the rows of m: a point (w 1) or a direction (w 0).
void through(const float v[4], const float m[16], float out[4]) { collision_point_through(v, m, out); }

// Boxes of minimum x, y, z, w then maximum against the query box.
int overlap_strict(const float b[8], const CollisionQuery* q) {
  // Boxes that only touch do not overlap here: a maximum of 5 against a query minimum of 5 fails
  // lt and rejects the object.
  for (int i = 0; i < 3; ++i)
    if (!lt(b[i], q->box_max[i]) || !lt(q->box_min[i], b[4 + i])) return 0;
  return 1;
}
// As above but with touching faces accepted, so the same 5 against 5 counts as an overlap. The
// actor gate uses this form.
int overlap_inclusive(const float b[8], const CollisionQuery* q) {
  for (int i = 0; i < 3; ++i)
    if (!le(b[i], q->box_max[i]) || !le(q->box_min[i], b[4 + i])) return 0;
  return 1;
}

int first_error(const CollisionActorFacts* f) {
  for (int i = 0; i < 3; ++i)
    if (f->errors[i]) return f->errors[i];
  return ZARN_OK;
}

// The actor's operations record held for one test; the release that drops it to 0 calls
// its release callback.
struct ActorHold {
  // Null when nothing is held, which makes hold_drop do nothing.
  ActorLifetime* lifetime;
};
// Takes one count on the actor's lifetime, or returns the caller's code when the actor has none.
// The hold is cleared first, so it is valid to drop after a failure.
int hold_take(ActorHold* h, Actor* a, int missing) {
  h->lifetime = nullptr;
  if (!a->lifetime) return missing;
  // One more would wrap the count to 0 and lose track of the other holders.
  if (a->lifetime->count == UINT64_MAX) return ZARN_EBUSY;
  ++a->lifetime->count;
  h->lifetime = a->lifetime;
  return ZARN_OK;
}
void hold_drop(ActorHold* h) {
  ActorLifetime* l = h->lifetime;
  h->lifetime = nullptr;
  if (!l || !l->count) return;
  // If another holder let go during the test, this is the last count: it goes from 1 to 0 and the
  // release runs here, after the test has finished with the actor.
  if (--l->count == 0 && l->release) l->release(l->user);
}

// Whether an object with only the actor bit is tested: 0 with *pass, or the kind's code.
int actor_gate(const Actor* a, const CollisionActorFacts* f, const CollisionQuery* q, int* pass) {
  *pass = 0;
  // Objects of these five kinds are never tested on the actor bit alone: *pass stays 0 and the
  // object is skipped without an error.
  switch (a->kind) {
    case 0:
    case 1:
    case 4:
    case 7:
    case 10:
      return f->present ? ZARN_OK : ZARN_ENOTSUP;
    case 2:
    case 3:
    case 6: {
      if (!f->present) return ZARN_ENOTSUP;
      if (a->kind == 6) {
        if (f->busy) return ZARN_EBUSY;
        const int rc = first_error(f);
        if (rc != ZARN_OK) return rc;
      }
      // Without a path, or without a sampled box on it, there is nothing to overlap, so the object
      // is skipped and no error is given.
      if (f->path_type < 0 || !f->has_sample) return ZARN_OK;
      *pass = overlap_inclusive(f->sample_box, q);
      return ZARN_OK;
    }
    case 5:
      if (!f->present) return ZARN_ENOTSUP;
      if (f->box_error) return f->box_error;
      // Unlike kind 8, where a missing box only skips the object, kind 5 reports it as missing
      // data.
      if (!f->has_box) return ZARN_ENODATA;
      *pass = overlap_inclusive(f->box, q);
      return ZARN_OK;
    case 8: {
      if (!f->present) return ZARN_ENOTSUP;
      if (f->busy) return ZARN_EBUSY;
      const int rc = first_error(f);
      if (rc != ZARN_OK) return rc;
      *pass = f->has_box && overlap_inclusive(f->box, q);
      return ZARN_OK;
    }
    case 9:
      if (!f->present) return ZARN_ENOTSUP;
      if (f->busy) return ZARN_EBUSY;
      // *pass is still 0, so with the actor bit alone this kind yields its first error or is
      // skipped. It reaches its mesh only through the box bit.
      return first_error(f);
    default:
      return ZARN_ENOTSUP;
  }
}

enum Route { ROUTE_MESH, ROUTE_PATH_BOX, ROUTE_KIND8 };

// Chooses the test once an object has passed its box or gate. An object with the box bit never
// went through actor_gate, so the busy and error checks made here cannot be left to the gate.
int actor_route(const Actor* a, const CollisionActorFacts* f, Route* route) {
  *route = ROUTE_MESH;
  if (!f->present) return ZARN_ENOTSUP;
  const int typed = f->path_type >= 0 && f->path_type < (int32_t)COLLISION_PATH_TYPES;
  switch (a->kind) {
    case 2:
    case 3:
      // Kinds 2 and 3 need a known path type; the -1 that means no path is refused here, while
      // kinds 5 and 6 accept it.
      if (!typed) return ZARN_ENOTSUP;
      if (f->path_type == (int32_t)COLLISION_PATH_STOPPED) *route = ROUTE_PATH_BOX;
      return ZARN_OK;
    case 5:
    case 6:
      if (f->busy) return ZARN_EBUSY;
      // A prop or generic actor without a path is a mesh of its own.
      if (f->path_type >= (int32_t)COLLISION_PATH_TYPES) return ZARN_ENOTSUP;
      if (f->path_type == (int32_t)COLLISION_PATH_STOPPED) *route = ROUTE_PATH_BOX;
      return ZARN_OK;
    case 8:
      *route = ROUTE_KIND8;
      return ZARN_OK;
    case 9:
      if (f->busy) return ZARN_EBUSY;
      return first_error(f);
    default:
      return a->kind <= 10 ? ZARN_OK : ZARN_ENOTSUP;
  }
}

// The surface id sits above the low 16 bits of the row's third word: 0x00050003 gives 5.
int surface_of(const CollisionMeshSet* m, int32_t i) { return (int)(m->rows[i][2] >> 16); }

// The paths mode takes only parts without a surface id, the actors mode only parts with one, and
// other modes take them all.
int mode_passes(int32_t mode, int surface) {
  if (mode == (int32_t)COLLISION_MODE_PATHS) return surface == (int)SURFACE_ID_NONE;
  if (mode == (int32_t)COLLISION_MODE_ACTORS) return surface != (int)SURFACE_ID_NONE;
  return 1;
}

// ---- the mesh test -----------------------------------------------------------------------

struct MeshRun {
  // State shared by the steps of one mesh_test call. The query, object, parts and mesh are
  // borrowed, and temp and list stay null until a part gets far enough to need them.
  CollisionQuery* q;
  WorldObject* o;
  const ObjectPartTable* parts;
  const CollisionMeshSet* mesh;
  float (*matrices)[16];
  CollisionHit* temp;
  uint64_t temp_size;
  const WorldDataTable* list;
};

// Fills one world matrix per part. A posing actor supplies them itself; otherwise they are chained
// from parent to child, starting at the object's transform or at the base matrix of base_actor.
int part_matrices(MeshRun* r, Actor* poser, Actor* base_actor, int32_t n) {
  const float* placement = r->o->lit.transform;
  const float s = r->o->lit.part_scale;
  if (poser) {
    const CollisionActorOps* ops = g_actors;
    // An actor posing an object other than its own gets the object, placement and scale in one
    // call, because part_matrix has no argument for them.
    if (actor_object(poser) != r->o) return ops->parts_pose(ops->context, poser, r->o, placement, s, r->matrices, n);
    for (int32_t i = 0; i < n; ++i) {
      const int rc = ops->part_matrix(ops->context, poser, i, r->matrices[i]);
      if (rc != ZARN_OK) return rc;
    }
    return ZARN_OK;
  }
  float base[16];
  memcpy(base, placement, sizeof base);
  if (base_actor) {
    const int rc = g_actors->base_matrix(g_actors->context, base_actor, base);
    if (rc != ZARN_OK) return rc;
  }
  for (int32_t i = 0; i < n; ++i) {
    const ObjectPart* p = &r->parts->parts[i];
    // A parent must come earlier in the table, since its matrix is read below and has to be
    // finished by then. This also rules out cycles.
    if (p->parent >= i) return ZARN_EINVAL;
    float local[16];
    memcpy(local, p->local, sizeof local);
    // Only the translation is scaled, which keeps the matrix rigid for mat4_invert_rigid later: at
    // a scale of 2 an offset of (1, 0, 0) becomes (2, 0, 0).
    for (int c = 0; c < 3; ++c) local[12 + c] = mul(local[12 + c], s);
    memcpy(r->matrices[i], p->parent < 0 ? base : r->matrices[p->parent], sizeof local);
    mat4_premul(r->matrices[i], local);
  }
  return ZARN_OK;
}

// The query's shape in one part's space.
struct LocalShape {
  // Only the member for the query's own shape is filled, and direction only when the query has
  // one; the rest stays unset and must not be read.
  CollisionSpheres spheres;
  MotionSegment segment;
  VolumeOctree volume;
  int has_volume;
  float direction[4];
};

// Moves the query's shape through the part's inverse and then scales it. A volume takes precedence
// over a segment and a segment over spheres, and shape_meets_box and surface_test must keep this
// order because they read the member filled here.
int shape_into_part(const CollisionQuery* q, const float inverse[16], float inverse_scale, LocalShape* out) {
  if (q->volume) {
    memset(&out->volume, 0, sizeof out->volume);
    const int rc = volume_octree_place_copy(&out->volume, (const VolumeOctree*)q->volume, inverse, inverse_scale);
    // Set even when the copy failed, so that the caller destroys whatever was built.
    out->has_volume = 1;
    return rc;
  }
  if (q->segment) {
    out->segment = *q->segment;
    const float start[4] = {q->segment->start[0], q->segment->start[1], q->segment->start[2], 1.0f};
    const float delta[4] = {q->segment->delta[0], q->segment->delta[1], q->segment->delta[2], 0.0f};
    through(start, inverse, out->segment.start);
    through(delta, inverse, out->segment.delta);
    for (int i = 0; i < 3; ++i) {
      out->segment.start[i] = mul(out->segment.start[i], inverse_scale);
      out->segment.delta[i] = mul(out->segment.delta[i], inverse_scale);
    }
    // w was not scaled and is set outright, keeping start a point and delta a direction.
    out->segment.start[3] = 1.0f;
    out->segment.delta[3] = 0.0f;
    return ZARN_OK;
  }
  collision_spheres_transform(&out->spheres, q->spheres, inverse, inverse_scale);
  if (q->direction) {
    const float d[4] = {q->direction[0], q->direction[1], q->direction[2], 0.0f};
    through(d, inverse, out->direction);
  }
  return ZARN_OK;
}

int shape_meets_box(const CollisionQuery* q, const LocalShape* s, const ObjectPartGeometry* g) {
  if (q->volume) return collision_volume_box_overlap(&s->volume, g->box_min, g->box_max);
  if (q->segment) return segment_box_overlap(&s->segment, g->box_min, g->box_max);
  return collision_spheres_box_overlap(&s->spheres, g->box_min, g->box_max);
}

int root_meets_box(const CollisionSpheres* spheres, const float inverse[16], float inverse_scale,
                   const ObjectPartGeometry* g) {
  // The root alone moved as the set's transform moves it (its centre through the inverse,
  // x, y and z scaled, and its radius scaled), with no copy of the whole set; the box test
  // reads nothing else.
  float centre[4];
  collision_point_through(spheres->root_centre, inverse, centre);
  CollisionSpheres local;
  for (int i = 0; i < 3; ++i) local.root_centre[i] = mul(centre[i], inverse_scale);
  local.root_centre[3] = centre[3];
  local.root_radius = mul(inverse_scale, spheres->root_radius);
  return collision_spheres_box_overlap(&local, g->box_min, g->box_max);
}

void blank_hit(CollisionHit* h) {
  memset(h, 0, sizeof *h);
  // Zero would be a valid index, so -1 marks a missing surface or triangle.
  h->surface = -1;
  h->triangle = -1;
}

// The part's surface test into the temporary buffer: 0 with *found, or the test's code.
int surface_test(MeshRun* r, const LocalShape* s, const ObjectPartGeometry* g, uint64_t record, uint64_t* found) {
  const CollisionQuery* q = r->q;
  const float* ref = q->reference;
  const int two_sided = (g->flags & COLLISION_PART_TWO_SIDED) != 0;
  *found = 0;
  switch (r->mesh->kind) {
    case COLLISION_MESH_TRIANGLES: {
      TriangleList list;
      triangle_list_from_mesh(&((const WorldMeshEntry*)r->list->entries)[record], &list);
      if (q->volume) return triangle_list_test_volume(&list, &s->volume, two_sided, ref, r->temp, r->temp_size, found);
      if (q->segment)
        return triangle_list_test_segment(&list, &s->segment, two_sided, ref, r->temp, r->temp_size, found);
      // Spheres may bring a reference point of their own; the segment and volume tests use the
      // query's.
      return triangle_list_test_spheres(&list, &s->spheres, two_sided, q->sphere_reference ? q->sphere_reference : ref,
                                        q->direction ? s->direction : nullptr, r->temp, r->temp_size, found);
    }
    case COLLISION_MESH_BOXES: {
      if (q->volume) {
        int hit = 0;
        blank_hit(&r->temp[0]);
        const int rc = volume_box_hit(&s->volume, g->box_min, g->box_max, ref, &r->temp[0], &hit);
        *found = hit ? 1 : 0;
        return rc;
      }
      if (q->segment) {
        float normals[2][4], points[2][4], t[2];
        // The clip reports up to two points, which is why the temporary buffer has a minimum size
        // of two. The depth of such a hit is the clip's t value.
        const int n = segment_box_clip(&s->segment, g->box_min, g->box_max, normals, points, t);
        for (int k = 0; k < n; ++k) {
          CollisionHit* h = &r->temp[k];
          blank_hit(h);
          memcpy(h->point, points[k], 16);
          memcpy(h->normal, normals[k], 16);
          h->depth = t[k];
        }
        *found = (uint64_t)n;
        return ZARN_OK;
      }
      blank_hit(&r->temp[0]);
      *found = spheres_box_test(&s->spheres, g->box_min, g->box_max, ref, &r->temp[0]) ? 1 : 0;
      return ZARN_OK;
    }
    default: {
      const VolumeOctree* part = &((const VolumeOctree*)r->list->entries)[record];
      if (q->volume) {
        int hit = 0;
        blank_hit(&r->temp[0]);
        const int rc = volume_volume_hit(&s->volume, part, ref, &r->temp[0], &hit);
        *found = hit ? 1 : 0;
        return rc;
      }
      // A segment finds nothing in a volume mesh: *found is still 0 and the call succeeds.
      if (q->segment) return ZARN_OK;
      const CollisionSpheres* sp = &s->spheres;
      if (!sp->valid) return ZARN_EINVAL;
      VolumeSphere extra[COLLISION_SPHERES_MAX];
      uint32_t count = 0;
      // The count is clamped to the array bound because it limits both the reads from spheres and
      // the writes to extra.
      const int32_t total = sp->count < 0 ? 0 : sp->count > (int32_t)COLLISION_SPHERES_MAX ? (int32_t)COLLISION_SPHERES_MAX : sp->count;
      for (int32_t k = 0; k < total; ++k) {
        // Only spheres whose mask bit is set are packed together: a mask of binary 101 with a
        // count of 3 puts spheres 0 and 2 into extra[0] and extra[1].
        if (!(sp->mask >> k & 1u)) continue;
        memcpy(extra[count].centre, sp->spheres[k].centre, 16);
        extra[count].radius = sp->spheres[k].radius;
        ++count;
      }
      VolumeSphereSet set = {};
      memcpy(set.main.centre, sp->root_centre, 16);
      set.main.radius = sp->root_radius;
      // The set borrows the stack array, so it must not outlive this call.
      set.extra = count ? extra : nullptr;
      set.count = count;
      set.capacity = COLLISION_SPHERES_MAX;
      float push[4] = {}, point[4] = {};
      int hit = 0;
      const int rc = volume_octree_sphere_test(part, &set, push, point, &hit);
      if (rc != ZARN_OK || !hit) return rc;
      CollisionHit* h = &r->temp[0];
      blank_hit(h);
      push[3] = 0.0f;
      float length = 0.0f;
      // The push is split into a direction for the normal and a length for the depth: (0, 3, 0)
      // gives (0, 1, 0) and 3.
      collision_unit(push, h->normal, &length);
      memcpy(h->point, point, 16);
      h->point[3] = 1.0f;
      h->depth = length;
      memcpy(h->reference_a, ref, 16);
      memcpy(h->reference_b, ref, 16);
      *found = 1;
      return ZARN_OK;
    }
  }
}

// Objects with up to this many parts keep their matrices on the stack; larger ones allocate.
const int32_t kStackParts = 16;

// Tests the query against each part of the object that has geometry and passes the mode. Inputs
// are checked first, then the parts are posed and visited in table order until one fails.
int mesh_test(CollisionQuery* q, WorldObject* o, Actor* poser, Actor* base_actor) {
  // Later code relies on both halves: capacity minus count cannot wrap, and the remaining room
  // fits the scratch array.
  if (q->capacity > COLLISION_HITS_MAX || q->count > q->capacity) return ZARN_EINVAL;
  const ObjectCollision* c = o->collision;
  const CollisionMeshSet* mesh = c ? c->mesh : nullptr;
  // An object without a mesh, or with a kind outside the known range, has nothing to hit and is
  // not an error.
  if (!mesh || mesh->kind < COLLISION_MESH_TRIANGLES || mesh->kind > COLLISION_MESH_VOLUMES) return ZARN_OK;
  if (!c->parts || !mesh->rows || !q->reference) return c->parts ? ZARN_EINVAL : ZARN_ENODATA;
  if (!q->volume && !q->segment && !q->spheres) return ZARN_EINVAL;
  const int32_t n = c->parts->count < 0 ? 0 : c->parts->count;
  // Keeps the index i inside both the part table and the mesh rows, which surface_of reads
  // unchecked.
  if (n > c->parts->capacity || n > mesh->part_count) return ZARN_EINVAL;
  if (n > 0 && !c->parts->parts) return ZARN_EINVAL;

  // last becomes the number of list records this query could need. With geometry on parts 0, 2 and
  // 3 and a mode that passes only 0 and 2, it ends at 2, so a list without part 3's record is
  // still accepted.
  uint64_t last = 0, with_geometry = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!c->parts->parts[i].geometry) continue;
    ++with_geometry;
    if (mode_passes(q->mode, surface_of(mesh, i))) last = with_geometry;
  }
  if (n == 0) return ZARN_OK;

  // The gather tests every touching object each step: the part matrices of most objects
  // and the surface tests' hits live on the stack rather than in a fresh zeroed block per
  // call. Every hit a surface test reports is written whole before it is read.
  float stack_matrices[kStackParts][16];
  CollisionHit scratch[COLLISION_HITS_MAX];
  MeshRun r = {q, o, c->parts, mesh, nullptr, nullptr, 0, nullptr};
  r.matrices = n <= kStackParts ? stack_matrices : (float(*)[16])malloc((size_t)n * sizeof *r.matrices);
  if (!r.matrices) return ZARN_ENOMEM;
  memset(r.matrices, 0, (size_t)n * sizeof *r.matrices);
  int rc = part_matrices(&r, poser, base_actor, n);
  const float s = o->lit.part_scale;
  // The matrices carry no scale, so the shape is shrunk instead: at a scale of 2 this is 0.5, and
  // a start 6 units along the part's x axis becomes 3.
  const float inverse_scale = divf(1.0f, s);
  uint64_t record = 0;
  int list_checked = 0;
  for (int32_t i = 0; i < n && rc == ZARN_OK; ++i) {
    const ObjectPartGeometry* g = c->parts->parts[i].geometry;
    if (!g) continue;
    // Advances before the mode check, because the list has a record for each part with geometry,
    // including those this mode skips. Moving it below the check would pair later parts with the
    // wrong records.
    const uint64_t index = record++;
    const int surface = surface_of(mesh, i);
    if (!mode_passes(q->mode, surface)) continue;
    float inverse[16];
    mat4_invert_rigid(r.matrices[i], inverse);
    // Set for triangle and volume meshes, whose part box is a cheap first rejection. For a box
    // mesh that box is the surface itself, so testing it twice gains nothing.
    const int boxed = mesh->kind != COLLISION_MESH_BOXES;
    // A sphere set's box is its root's: that alone decides whether the part is skipped,
    // before the other spheres are moved.
    if (boxed && !q->volume && !q->segment && !root_meets_box(q->spheres, inverse, inverse_scale, g)) continue;
    LocalShape shape;
    // Cleared by hand because the rest of shape is left uninitialised and the cleanup below
    // depends on this flag.
    shape.has_volume = 0;
    rc = shape_into_part(q, inverse, inverse_scale, &shape);
    if (rc == ZARN_OK && boxed && !shape_meets_box(q, &shape, g)) {
      if (shape.has_volume) volume_octree_destroy(&shape.volume);
      continue;
    }
    // The list is looked up only when a part's box is first met, so an object that the query
    // misses does not fail for want of its block.
    if (rc == ZARN_OK && boxed && !list_checked) {
      r.list = mesh->block ? world_data_block_table_get(mesh->block) : nullptr;
      const int16_t want = mesh->kind == COLLISION_MESH_TRIANGLES ? (int16_t)WORLD_BLOCK_MESHES : (int16_t)WORLD_BLOCK_VOLUMES;
      if (!r.list || !r.list->entries || r.list->count < last || r.list->type != want) rc = ZARN_ENODATA;
      list_checked = 1;
    }
    if (rc == ZARN_OK && boxed && index >= r.list->count) rc = ZARN_ENODATA;
    if (rc == ZARN_OK && !r.temp) {
      const uint64_t room = q->capacity - q->count;  // at most COLLISION_HITS_MAX, checked above
      // At least two, because the box and volume tests write temp[0] and a segment clip may write
      // two hits even when the query is full. A full query then fails below only if something was
      // found.
      r.temp_size = room < 2 ? 2 : room;
      r.temp = scratch;
    }
    uint64_t found = 0;
    if (rc == ZARN_OK) rc = surface_test(&r, &shape, g, index, &found);
    if (shape.has_volume) volume_octree_destroy(&shape.volume);
    if (rc != ZARN_OK) break;
    // The buffer was sized at the first tested part, so the remaining room is checked again. With
    // a capacity of 4 and 3 hits stored, a part that finds 2 gives ZARN_ENOSPC and adds neither.
    if (found > q->capacity - q->count) {
      rc = ZARN_ENOSPC;
      break;
    }
    for (uint64_t k = 0; k < found; ++k) {
      CollisionHit h = r.temp[k];
      // Undoes the move into the part: the point is scaled up before the matrix places it, while
      // the normal has w 0 and only turns.
      const float p[4] = {mul(h.point[0], s), mul(h.point[1], s), mul(h.point[2], s), 1.0f};
      const float nrm[4] = {h.normal[0], h.normal[1], h.normal[2], 0.0f};
      through(p, r.matrices[i], h.point);
      through(nrm, r.matrices[i], h.normal);
      // The tests may have written their own references; each stored hit carries the query's.
      memcpy(h.reference_a, q->reference, 16);
      memcpy(h.reference_b, q->reference, 16);
      h.source_kind = (int32_t)COLLISION_SOURCE_OBJECT;
      h.part = i;
      h.object = o;
      h.patch = nullptr;
      const int volumes = mesh->kind == COLLISION_MESH_VOLUMES;
      // Points into the world data block and is not owned, so it is good only while that block
      // stays loaded.
      h.mesh_record = volumes ? (void*)&((const VolumeOctree*)r.list->entries)[index] : nullptr;
      h.mesh_list = volumes ? (void*)r.list : nullptr;
      // A part without a surface id keeps the surface that the test wrote into the hit.
      if (surface != (int)SURFACE_ID_NONE) h.surface = surface;
      q->hits[q->count++] = h;
    }
  }
  // The loop leaves by break and never returns, so allocated matrices are freed after errors too.
  if (r.matrices != stack_matrices) free(r.matrices);
  return rc;
}

}  // namespace

const CollisionActorOps* collision_actor_ops_unbuilt(void) { return &kUnbuiltActors; }
const CollisionActorOps* collision_actor_ops(void) { return g_actors; }
// Returns the former table so that a caller can put it back later. The pointer is stored without a
// copy, so the table must stay alive while installed.
const CollisionActorOps* collision_actor_ops_install(const CollisionActorOps* ops) {
  const CollisionActorOps* before = g_actors;
  g_actors = ops ? ops : &kUnbuiltActors;
  return before;
}
const CollisionActorOps* collision_actor_ops_landed(void) { return &kLandedActors; }
const CollisionObjectOps* collision_object_ops(void) { return &kObjectOps; }

// Tests the query against the path's sampled box directly in world space, with no part matrices or
// scale. Only the paths mode can hit it, in line with the hits carrying no surface.
int collision_path_box_test(CollisionQuery* q, WorldObject* o, const CollisionActorFacts* path) {
  if (!q || !o || !path) return ZARN_EINVAL;
  if (q->mode != (int32_t)COLLISION_MODE_PATHS) return ZARN_OK;
  if (!path->has_sample || !q->reference || q->count > q->capacity || q->capacity > COLLISION_HITS_MAX)
    return ZARN_EINVAL;
  if (!q->volume && !q->segment && !q->spheres) return ZARN_EINVAL;
  const float* lo = path->sample_box;
  const float* hi = path->sample_box + 4;
  CollisionHit found[2];
  blank_hit(&found[0]);
  blank_hit(&found[1]);
  uint64_t n = 0;
  if (q->volume) {
    int hit = 0;
    const int rc = volume_box_hit((const VolumeOctree*)q->volume, lo, hi, q->reference, &found[0], &hit);
    if (rc != ZARN_OK) return rc;
    n = hit ? 1 : 0;
  } else if (q->segment) {
    float normals[2][4], points[2][4], t[2];
    const int k = segment_box_clip(q->segment, lo, hi, normals, points, t);
    for (int j = 0; j < k; ++j) {
      memcpy(found[j].point, points[j], 16);
      memcpy(found[j].normal, normals[j], 16);
      found[j].depth = t[j];
    }
    n = (uint64_t)k;
  } else {
    n = spheres_box_test(q->spheres, lo, hi, q->reference, &found[0]) ? 1 : 0;
  }
  // Checked before the first copy, so either all the hits are stored or none are.
  if (n > q->capacity - q->count) return ZARN_ENOSPC;
  for (uint64_t j = 0; j < n; ++j) {
    CollisionHit h = found[j];
    memcpy(h.reference_a, q->reference, 16);
    memcpy(h.reference_b, q->reference, 16);
    h.source_kind = (int32_t)COLLISION_SOURCE_OBJECT;
    h.part = 0;
    h.surface = -1;
    h.triangle = -1;
    h.object = o;
    h.patch = nullptr;
    q->hits[q->count++] = h;
  }
  return ZARN_OK;
}

// Runs the whole test for one object. ZARN_OK also covers objects that were skipped or missed, so
// only the query's count tells whether something was hit.
int collision_object_test(CollisionQuery* q, WorldObject* o) {
  if (!q || !o) return ZARN_EINVAL;
  const uint32_t state = o->lit.state;
  Actor* a = o->actor;
  CollisionActorFacts f = {};
  // Zero would read as a real path type, so no path is spelled out before the facts are fetched.
  f.path_type = -1;
  int have_facts = 0;
  // With both bits set the box bit wins, and the actor gate is not consulted.
  if (state & WORLD_OBJECT_COLLIDE_BOX) {
    if (!overlap_strict(o->bounds, q)) return ZARN_OK;
  } else if (state & WORLD_OBJECT_COLLIDE_ACTOR) {
    if (!a) return ZARN_OK;
    if (a->kind > 10) return ZARN_ENOTSUP;
    int rc = g_actors->facts(g_actors->context, a, &f);
    if (rc != ZARN_OK) return rc;
    have_facts = 1;
    int pass = 0;
    rc = actor_gate(a, &f, q, &pass);
    if (rc != ZARN_OK || !pass) return rc;
  } else {
    return ZARN_OK;
  }
  // Without an actor the parts hang from the object's own transform, and no facts or hold are
  // needed.
  if (!a) return mesh_test(q, o, nullptr, nullptr);
  if (a->kind > 10) return ZARN_ENOTSUP;
  if (!have_facts) {
    const int rc = g_actors->facts(g_actors->context, a, &f);
    if (rc != ZARN_OK) return rc;
  }
  Route route;
  int rc = actor_route(a, &f, &route);
  if (rc != ZARN_OK) return rc;
  ActorHold hold;
  // The hold keeps the lifetime count above 0 while callbacks run. An actor without a lifetime
  // record is unsupported on the mesh route but busy on the other two.
  rc = hold_take(&hold, a, route == ROUTE_MESH ? ZARN_ENOTSUP : ZARN_EBUSY);
  if (rc != ZARN_OK) return rc;
  if (route == ROUTE_PATH_BOX) {
    rc = collision_path_box_test(q, o, &f);
  } else if (route == ROUTE_KIND8) {
    rc = g_actors->kind8_test(g_actors->context, a, q);
  } else {
    // Kinds 2, 3 and 5 pose each part themselves. Kind 6 gives only the base matrix, and only for
    // its own object; the remaining kinds use the object's transform.
    const int posing = a->kind == 2 || a->kind == 3 || a->kind == 5;
    const int based = a->kind == 6 && actor_object(a) == o;
    rc = mesh_test(q, o, posing ? a : nullptr, based ? a : nullptr);
  }
  // Each route stores its code in rc instead of returning, so the hold is always given back.
  hold_drop(&hold);
  return rc;
}

// Looks up a part's surface id. The output is -1 from the start, so it reads as no surface on
// failure, and a part without an id gives -1 with ZARN_OK.
int collision_object_part_surface(const WorldObject* o, uint32_t part_count, int32_t part, int32_t* surface) {
  if (surface) *surface = -1;
  if (!o || !surface) return ZARN_EINVAL;
  const CollisionMeshSet* mesh = o->collision ? o->collision->mesh : nullptr;
  // The mesh must have rows for all the parts the caller counts, so the range check on part below
  // is enough to keep the row read in bounds.
  if (!mesh || !mesh->rows || mesh->part_count < 0 || (uint32_t)mesh->part_count < part_count) return ZARN_ENODATA;
  if (part < 0 || (uint32_t)part >= part_count) return ZARN_ERANGE;
  const int id = surface_of(mesh, part);
  *surface = id == (int)SURFACE_ID_NONE ? -1 : id;
  return ZARN_OK;
}
