/*
 * Carrying a spline swaps its own octree segments for one node under a widened box, and releasing
 * swaps them back. The script command and the record restore both end in spline_carry_create,
 * which borrows the object, holds the actor's lifetime and raises two counts on the spline. Moves
 * then update the box, and contact queries use the part's present transform. A creation that fails
 * late still leaves a node holding its error, and that node needs the same release as a good one.
 * Release keeps its progress in the node, so it can be called again after a failure.
 */
#include "game/actors/carried_spline.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

const float kWiden = 100.0f;

// Elements 0 to 2 are the low corner and 4 to 6 the high one. A side from 10 to 20 becomes -90 to
// 120.
void widen(const float in[8], float out[8]) {
  for (int k = 0; k < 3; ++k) {
    out[k] = sub(in[k], kWiden);
    out[4 + k] = add(in[4 + k], kWiden);
  }
  out[3] = out[7] = 1.0f;
}

// The part count the carrier's kind gives; 129 for kinds that carry no splines.
int carrier_parts(const Actor* a, const WorldObject* o, int64_t* out) {
  *out = 0;
  const ControllerOwner* owner = (const ControllerOwner*)actor_kind_object(a);
  switch (a->kind) {
    case 2: case 3: case 5:
      if (!owner) return ZARN_EINVAL;
      *out = owner->part_count;
      return ZARN_OK;
    case 6:
      if (!owner) return ZARN_EINVAL;
      // A retiring kind-6 owner takes no new spline. Without a model link the count is 0, which
      // leaves -1, the object itself, as the one part that spline_carry_create accepts.
      if (owner->retiring) return ZARN_EBUSY;
      *out = o->model_link ? (int64_t)o->model_link->node_count : 0;
      return ZARN_OK;
    default:
      return ZARN_ENOTSUP;
  }
}

// Undoes both counts taken at creation. The zero tests keep a count from wrapping, and the
// spline's release callback runs when the last reference goes.
void spline_drop(CourseSpline* s) {
  if (s->uses) --s->uses;
  if (s->refs && --s->refs == 0 && s->release) s->release(s, s->release_user);
}

// Drops whatever link is still set and frees the node.
void node_free(CarriedSpline* n) {
  // After a full spline_carry_release these links are already null, so nothing is given back
  // twice.
  if (n->actor) actor_lifetime_release(n->actor->lifetime);
  if (n->object) world_object_return(n->object);
  if (n->spline) spline_drop(n->spline);
  free(n);
}

void node_unref(CarriedSpline* n) {
  if (n->refs && --n->refs == 0 && n->release) n->release(n);
}

SplineNode* segment_at(const CourseSpline* s, uint64_t index) {
  SplineNode* seg = s->first;
  for (uint64_t k = 0; seg && k < index; ++k) seg = seg->next;
  return seg;
}

}  // namespace

int spline_carry_create(CarriedSpline** slot, WorldOctreeRecord* octree, WorldObject* o, CourseSpline* s,
                        int32_t part, const float box[8], const float saved[8]) {
  if (!slot || *slot || !octree || !o || !s || !s->ready || !o->actor || !o->actor->lifetime) return ZARN_EINVAL;
  Actor* a = o->actor;
  int64_t parts = 0;
  int rc = carrier_parts(a, o, &parts);
  if (rc != ZARN_OK) return rc;
  if (parts < 0) return ZARN_EINVAL;
  // With 4 parts, -1 to 3 are accepted.
  if (part < -1 || part >= parts) return ZARN_ERANGE;
  if (s->refs == UINT64_MAX) return ZARN_EOVERFLOW;
  float transform[16];
  rc = world_object_part_transform_get(o, part, transform);
  if (rc != ZARN_OK) return rc;
  CarriedSpline* n = (CarriedSpline*)calloc(1, sizeof *n);
  if (!n) return ZARN_ENOMEM;
  // From here each hold that fails gives back the earlier ones in reverse order and frees the
  // node, so *slot stays null and the caller has nothing to release.
  if (!world_object_borrow(o)) {
    free(n);
    return ZARN_EBUSY;
  }
  if (s->uses == UINT64_MAX) {
    world_object_return(o);
    free(n);
    return ZARN_EBUSY;
  }
  ++s->uses;
  if (actor_lifetime_hold(a->lifetime) != ZARN_OK) {
    --s->uses;
    world_object_return(o);
    free(n);
    return ZARN_EBUSY;
  }
  ++s->refs;
  n->node_kind = CARRIED_SPLINE_NODE_KIND;
  n->refs = 1;
  n->reference_block = &n->refs;
  n->release = node_free;
  n->self = n;
  n->octree = octree;
  n->object = o;
  n->actor = a;
  n->payload = actor_kind_object(a);
  n->spline = s;
  n->part = part;
  // bind undoes the part's transform at this moment; spline_carry_query multiplies it by the later
  // transform to get the motion since then.
  mat4_invert_rigid(transform, n->bind);
  // A saved box was widened before it was recorded. Widening it again would add another 100 on
  // every side at each save and restore.
  if (saved)
    memcpy(n->box, saved, 32);
  else
    widen(box ? box : o->bounds, n->box);
  *slot = n;
  const ActorNeighbourOps* ops = actor_neighbours();
  // The node is already in *slot, so this failure and those below leave the undoing to
  // spline_carry_release, which goes by registered and taken.
  if (!ops->octree_insert(ops->context, octree->octree, n, CARRIED_SPLINE_NODE_KIND, n->box)) return ZARN_ENOMEM;
  n->registered = 1;
  ++octree->changes;
  SplineNode* seg = s->first;
  for (uint32_t k = 0; k < s->node_count && seg; ++k, seg = seg->next) {
    ++octree->changes;
    if (!seg->in_octree) return ZARN_EBUSY;
    if (!ops->octree_remove(ops->context, octree->octree, seg, CARRIED_SPLINE_NODE_KIND, seg->box)) return ZARN_EIO;
    seg->in_octree = 0;
    // Segments are taken in list order, so taken is also the length of the run to put back. If the
    // third removal fails, taken is 2 and the release reinserts segments 0 and 1.
    ++n->taken;
  }
  return ZARN_OK;
}

int spline_carry_release(CarriedSpline** slot) {
  if (!slot) return ZARN_EINVAL;
  CarriedSpline* n = *slot;
  if (!n) return ZARN_OK;
  const ActorNeighbourOps* ops = actor_neighbours();
  // Set before anything is undone, so that moves, queries and saves refuse a node whose release
  // has begun, even if that release stops halfway.
  n->closing = 1;
  if (n->registered) {
    if (!ops->octree_remove(ops->context, n->octree->octree, n, CARRIED_SPLINE_NODE_KIND, n->box)) return ZARN_EIO;
    n->registered = 0;
    ++n->octree->changes;
  }
  // put_back advances after a successful insert, so a repeated call starts at the segment that
  // failed and enters none twice.
  for (; n->put_back < n->taken; ++n->put_back) {
    SplineNode* seg = segment_at(n->spline, n->put_back);
    if (!seg) break;
    if (!ops->octree_insert(ops->context, n->octree->octree, seg, CARRIED_SPLINE_NODE_KIND, seg->box))
      return ZARN_ENOMEM;
    seg->in_octree = 1;
    ++n->octree->changes;
  }
  Actor* a = n->actor;
  n->actor = nullptr;
  if (a) actor_lifetime_release(a->lifetime);
  WorldObject* o = n->object;
  n->object = nullptr;
  world_object_return(o);
  CourseSpline* s = n->spline;
  n->spline = nullptr;
  if (s) spline_drop(s);
  *slot = nullptr;
  node_unref(n);
  return ZARN_OK;
}

int spline_carry_release_all(CarriedSpline** head) {
  if (!head) return ZARN_EINVAL;
  while (CarriedSpline* node = *head) {
    // next is read first because the release may free the node. *head advances after a success, so
    // on an error it still points at the node to retry.
    CarriedSpline* next = node->next;
    int rc = spline_carry_release(&node);
    if (rc == ZARN_OK && node) rc = ZARN_EBUSY;
    if (rc != ZARN_OK) return rc;
    *head = next;
  }
  return ZARN_OK;
}

int spline_carry_move(CarriedSpline* n, const float box[8]) {
  if (!n || !n->registered || n->closing) return ZARN_EINVAL;
  float next[8];
  if (box)
    widen(box, next);
  else
    memcpy(next, n->box, 32);
  const ActorNeighbourOps* ops = actor_neighbours();
  bool dropped = false;
  // A null box submits the present one again. The change counter rises when the box really
  // differs, and n->box is updated after success because later octree calls must name the box the
  // entry is stored under.
  if (ops->octree_move(ops->context, n->octree->octree, n, CARRIED_SPLINE_NODE_KIND, n->box, next, &dropped)) {
    if (memcmp(next, n->box, 32) != 0) ++n->octree->changes;
    memcpy(n->box, next, 32);
    return ZARN_OK;
  }
  if (dropped) {
    // The octree no longer holds the entry, so the release must not try to remove it.
    n->registered = 0;
    ++n->octree->changes;
  }
  return ZARN_ENOMEM;
}

int spline_carry_query(CarriedSpline* n, const void* query, uint32_t mask, void* contact) {
  if (!n || n->node_kind != CARRIED_SPLINE_NODE_KIND || n->self != n) return ZARN_ENOTSUP;
  if (n->closing) return ZARN_EBUSY;
  if (n->error) return n->error;
  // A spline the mask does not ask for is a success with contact left untouched.
  if (!n->spline || !(mask & n->spline->contact_flags)) return ZARN_OK;
  if (!n->actor || !n->object) return ZARN_EINVAL;
  uint32_t kind = n->actor->kind;
  if (kind != 2 && kind != 3 && kind != 5 && kind != 6) return ZARN_EINVAL;
  float current[16], m[16];
  int rc = world_object_part_transform_get(n->object, n->part, current);
  if (rc != ZARN_OK) return rc;
  // An unmoved part gives the identity, apart from rounding. An unrotated part attached at x = 10
  // and now at 13 gives a shift of 3.
  mat4_mul(m, n->bind, current);
  const ControllerNeighbourOps* c = controller_neighbours();
  return c->spline_contact(c->context, n->spline, m, query, contact, n->object, n->part);
}

int spline_attach_command(ActorSpawnContext* ctx, WorldObject* self, const SplineAttachArgs* args) {
  if (!ctx || !args) return ZARN_EINVAL;
  if (args->spline == WORLD_HANDLE_SELF) return ZARN_OK;
  WorldObject* o = world_handle_object(ctx, args->object, self);
  if (!o) return ZARN_ENODATA;
  Actor* a = o->actor;
  if (!a) return ZARN_OK;
  if (!a->bound || actor_object(a) != o) return ZARN_EBUSY;
  // Kinds 0 and 1 are passed over without an error, as is an object with no actor.
  if (a->kind <= 1) return ZARN_OK;
  ControllerOwner* owner = (ControllerOwner*)actor_kind_object(a);
  switch (a->kind) {
    case 2: case 3:
      if (!owner) return ZARN_EINVAL;
      break;
    case 5: case 6:
      if (!owner) return ZARN_EINVAL;
      if (owner->retiring) return ZARN_EBUSY;
      if (a->kind == 6 && owner->error) return owner->error;
      break;
    default:
      return ZARN_EINVAL;
  }
  // A handle already carried is not attached again: the command returns the first attempt's
  // result, even when args->part differs.
  if (owner->attachments)
    for (CarriedSpline* n = owner->attachments->splines; n; n = n->next)
      if (n->spline_handle == args->spline) return n->error;
  CourseSpline* s = world_handle_spline(ctx, args->spline);
  if (!s) return ZARN_ENODATA;
  const float* box = o->bounds;
  if (owner->attachments && owner->attachments->controller) {
    const float* b = nullptr;
    if (controller_bounds_get(owner->attachments->controller, &b) == ZARN_OK) box = b;
  }
  if (!owner->attachments) {
    owner->attachments = (ActorAttachments*)calloc(1, sizeof(ActorAttachments));
    if (!owner->attachments) return ZARN_ENOMEM;
  }
  CarriedSpline* n = nullptr;
  int rc = spline_carry_create(&n, ctx->octree, o, s, args->part, box, nullptr);
  // A failed node is linked too, so that its holds are released with the owner's other splines and
  // a repeated command finds its error.
  if (n) {
    n->error = rc;
    n->spline_handle = args->spline;
    n->next = owner->attachments->splines;
    owner->attachments->splines = n;
  }
  return rc;
}

// ---- record ---------------------------------------------------------------------------------------

int spline_carry_save(const CarriedSpline* n, const ActorSpawnContext* ctx, void* stream) {
  if (!n || !ctx || !stream) return ZARN_EINVAL;
  if (n->error) return n->error;
  if (!n->registered || n->closing) return ZARN_EBUSY;
  if (!n->object || !n->spline) return ZARN_EINVAL;
  uint32_t id = 0;
  if (!world_object_identity(ctx, n->object, &id)) return ZARN_EINVAL;
  // Bytes 40 to 47 are not written below and stay zero in the record.
  uint8_t b[CARRIED_SPLINE_RECORD_SIZE] = {};
  for (int k = 0; k < 8; ++k) store_le32(b + 4 * k, x87_bits32(n->box[k]));
  store_le32(b + 32, n->spline_handle);
  store_le32(b + 36, (uint32_t)n->part);
  store_le32(b + 48, id);
  return controller_record_write(stream, b, sizeof b);
}

int spline_carry_restore(CarriedSpline** slot, ActorSpawnContext* ctx, Actor* actor, void* stream) {
  if (!slot || *slot || !ctx || !actor || !stream) return ZARN_EINVAL;
  uint8_t b[CARRIED_SPLINE_RECORD_SIZE];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  uint32_t mine = 0;
  // The record must belong to this actor's object. The test comes before the spline lookup, so a
  // mismatch takes no holds.
  if (!world_object_identity(ctx, actor_object(actor), &mine) || mine != load_le32(b + 48)) return ZARN_ENOTSUP;
  uint32_t handle = load_le32(b + 32);
  CourseSpline* s = world_handle_spline(ctx, handle);
  if (!s) return ZARN_ENODATA;
  float box[8];
  for (int k = 0; k < 8; ++k) box[k] = x87_from_bits32(load_le32(b + 4 * k));
  rc = spline_carry_create(slot, ctx->octree, actor_object(actor), s, (int32_t)load_le32(b + 36), nullptr, box);
  // The node may exist although rc is an error; the caller then owns it and has to release it.
  if (*slot) {
    (*slot)->spline_handle = handle;
    (*slot)->error = rc;
  }
  return rc;
}
