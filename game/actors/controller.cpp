/*
 * Moves world objects that belong to actors: along splines, as trains of pooled cars, after
 * another object, after a rider, with an avalanche chunk or as a rigid body. The attach calls
 * resolve handles and meet in one common path, which builds the new controller, releases the one
 * it replaces and stores the new one in the owner's attachments. Stepping changes distance, speed
 * or position, and in most cases marks the controller dirty; the matrix is worked out later, when
 * the transform is updated or asked for. The box kept in sample 0 must match what the octree holds
 * for the object, so bounds are synced before a controller is swapped. Release can stop with a
 * busy code and be called again until the slot is null.
 */
#include "game/actors/controller.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/rigid_body.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"

using namespace ctl;

namespace {

// Built from bit patterns, so the exact float does not depend on how a decimal literal is rounded.
const float kSpeedScale = x87_from_bits32(CONTROLLER_SPEED_SCALE_BITS);
const float kDegrees = x87_from_bits32(CONTROLLER_DEGREES_BITS);
const uint32_t kMaxParts = 4096;

// Busy codes mean "call again later". latch keeps them out of the owner's lasting error, and
// controller_release returns them with its progress kept.
bool busy_code(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Box layout used throughout: minimum in 0..2, maximum in 4..6. Slots 3 and 7 are forced to 1,
// whatever the object's bounds hold there.
void box_of(const WorldObject* o, float box[8]) {
  memcpy(box, o->bounds, 32);
  box[3] = 1.0f;
  box[7] = 1.0f;
}

// The translation +- r in x, y and z.
void box_around(const float t[16], float r, float box[8]) {
  // Translation sits in elements 12..14 of the matrix. With t = (100, 0, 50) and r = 20 the box
  // runs from (80, -20, 30) to (120, 20, 70).
  for (int k = 0; k < 3; ++k) {
    box[k] = sub(t[12 + k], r);
    box[4 + k] = add(t[12 + k], r);
  }
  box[3] = 1.0f;
  box[7] = 1.0f;
}

// Step length for callers of controller_step that pass none. A controller made without a module,
// such as one from controller_create_fixed, gets ZARN_ENODATA.
int module_step_seconds(const ActorController* c, float* dt) {
  *dt = 0.0f;
  if (!c->module) return ZARN_ENODATA;
  return game_module_step_seconds_get(c->module, dt);
}

// The transform of one spline sample at distance d (types 2 and 3).
int spline_sample(ActorController* c, ControllerSample* s, float d, bool normalise, float out[16]) {
  // The sample keeps the distance even if the evaluation below fails. train_update compares
  // against it on the next pass.
  s->distance = d;
  int rc = spline_cursor_eval(&c->cursor, d, s->position, s->direction, s->curvature);
  if (rc != ZARN_OK) return rc;
  if (normalise) vec3_normalise(s->direction, s->direction);
  s->dx2 = mul(s->direction[0], s->direction[0]);
  s->dy2 = mul(s->direction[1], s->direction[1]);
  float roll = 0.0f, pitch = 0.0f, yaw = 0.0f;
  // Orientation chooses which angles follow the spline: 1 is pitch, 2 is yaw, 3 is both, and other
  // values leave the object unturned. For direction (0, 1, 0) yaw is -atan2(1, 0), a quarter turn
  // negative.
  if (c->orientation == 2 || c->orientation == 3) yaw = sub(0.0f, x87_atan2_f32(s->direction[1], s->direction[0]));
  if (c->orientation == 1 || c->orientation == 3)
    pitch = x87_atan2_f32(s->direction[2], x87_sqrt_f32(add(s->dx2, s->dy2)));
  float e[16];
  rc = euler_matrix(s->position, roll, pitch, yaw, e);
  if (rc != ZARN_OK) return rc;
  // The extra turn is about the up axis from the constants, or +z when no constants were linked.
  // Without a turn the matrix is copied as it is.
  if (!x87_equal_f32(c->extra_rotation, 0.0f)) {
    float r[16];
    static const float kUp[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    rc = mat4_axis_rotation(c->constants ? c->constants->up : kUp, c->extra_rotation, r);
    if (rc != ZARN_OK) return rc;
    mat4_mul(out, r, e);
  } else {
    memcpy(out, e, 64);
  }
  return ZARN_OK;
}

// Spreads the cars evenly over the spline and writes straight into each car's own transform;
// c->transform is not touched. If a car fails, the ones before it have already moved, but the
// controller stays dirty, so the next update places them all again.
int train_update(ActorController* c) {
  float length = c->cursor.length;
  // With length 100, four cars and distance 80, spacing is 25 and the cars land at 80, 5, 30 and
  // 55.
  float spacing = div(length, x87_u32_to_f32((uint32_t)c->sample_count));
  float half = mul(length, 0.5f);
  for (uint64_t i = 0; i < c->sample_count; ++i) {
    ControllerSample* s = &c->samples[i];
    float d = add(c->distance, mul(x87_u32_to_f32((uint32_t)i), spacing));
    // One wrap each way is enough only while c->distance lies within one length of the spline,
    // since the car's offset is itself below one length.
    if (at_least(d, length)) d = sub(d, length);
    if (less(d, 0.0f)) d = add(d, length);
    float moved = sub(d, s->distance);
    // Clearing the sign bit gives the absolute value. A jump of more than half the length means
    // the car crossed the seam, for example from 99 to 1 on a length of 100, so the cached data of
    // its old place is dropped. A null cache has nothing to drop.
    if (greater(x87_from_bits32(x87_bits32(moved) & 0x7FFFFFFFu), half) && s->cache) {
      free(s->cache);
      s->cache = nullptr;
    }
    WorldObject* car = c->objects[i];
    if (!car) return ZARN_ENODATA;
    int rc = spline_sample(c, s, d, false, car->lit.transform);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Recomputes the pose from the followed part on each dirty update, with c->position as an offset
// along that part's axes. Without a followed object, position is a plain world position.
int follow_update(ActorController* c) {
  if (!c->followed) {
    for (int k = 0; k < 3; ++k) c->transform[12 + k] = c->position[k];
    return ZARN_OK;
  }
  // Bit 2 of guard is set while the part transform is being fetched. If that call leads back to
  // this controller, as with objects following each other, the second entry fails here instead of
  // recursing without end.
  if (c->guard & 2) return ZARN_ENOTSUP;
  c->guard |= 2;
  float t[16];
  int rc = world_object_part_transform_get(c->followed, c->followed_part, t);
  c->guard &= ~2u;
  if (rc != ZARN_OK) return rc;
  // Only the translation changes; the rotation rows remain those of the followed part. Elements 0,
  // 4 and 8 onwards are the x, y and z axes that the offset is measured along.
  for (int k = 0; k < 3; ++k) {
    float v = add(t[12 + k], mul(c->position[0], t[k]));
    v = add(v, mul(c->position[1], t[4 + k]));
    v = add(v, mul(c->position[2], t[8 + k]));
    t[12 + k] = add(v, mul(c->position[3], t[12 + k]));
  }
  // Work is done in a local copy, so a failed lookup leaves the last good transform in place.
  memcpy(c->transform, t, 64);
  return ZARN_OK;
}

}  // namespace

// ---- handles ------------------------------------------------------------------------------------

CourseSpline* world_handle_spline(const ActorSpawnContext* ctx, uint32_t handle) {
  // A handle packs the table in its low 8 bits and the slot in the rest: 0x0302 is slot 3 of table
  // 2. An unknown table, a table without splines or a slot past the end gives null.
  if (!ctx) return nullptr;
  const WorldObjectTable* t = world_handle_table(ctx, handle & 0xFF);
  uint32_t slot = handle >> 8;
  if (!t || !t->splines || slot >= t->spline_count) return nullptr;
  return t->splines[slot];
}

// Distance from the object's origin to the farthest corner of its box, so a box that is off centre
// gives a larger radius than half its diagonal.
float object_bounding_radius(const WorldObject* o) {
  float best = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    float d[4];
    // Each bit of corner picks minimum or maximum on one axis. Corner 5, binary 101, takes maximum
    // x, minimum y and maximum z.
    for (int k = 0; k < 3; ++k) d[k] = sub(o->bounds[(corner >> k & 1) ? 4 + k : k], o->lit.transform[12 + k]);
    d[3] = 0.0f;
    float r = x87_sqrt_f32(vec3_dot(d, d));
    if (greater(r, best)) best = r;
  }
  return best;
}

// ---- creation -----------------------------------------------------------------------------------

int controller_owner_of(const WorldObject* object, ControllerOwner** out) {
  *out = nullptr;
  // ZARN_OK with a null owner is a valid answer: it means the object has no actor, or its actor is
  // of a kind that carries no controller. The attach path then returns success and does nothing.
  const Actor* a = object ? object->actor : nullptr;
  if (!a) return ZARN_OK;
  // The kind is range checked before it is used to look up the payload.
  if (a->kind >= ACTOR_KIND_COUNT) return ZARN_ENOTSUP;
  void* payload = actor_kind_object(a);
  switch (a->kind) {
    case 2: case 3: case 5: case 6:
      if (!payload) return ZARN_ENOTSUP;
      *out = (ControllerOwner*)payload;
      return ZARN_OK;
    default:
      // These kinds still need a payload, though it is not handed out as an owner.
      return payload ? ZARN_OK : ZARN_ENOTSUP;
  }
}

// controller_new fills exactly one of the three links according to the actor's kind, so the order
// of the tests does not matter. controller_train_check verifies that this still holds.
ControllerOwner* controller_owner(const ActorController* c) {
  if (c->owner_props) return c->owner_props;
  if (c->owner_impulse) return c->owner_impulse;
  return c->owner_basic;
}

// Allocates a controller with its sample and object arrays, and ties it to the actor's payload
// without storing it there; the caller installs it. The object slots start null, which the cleanup
// code relies on to tell filled slots from empty ones.
int controller_new(Actor* actor, WorldObject* object, uint32_t type, uint64_t samples, ActorController** out) {
  *out = nullptr;
  if (!actor || !object || !samples) return ZARN_EINVAL;
  ControllerOwner* owner = (ControllerOwner*)actor_kind_object(actor);
  if (actor->kind != 2 && actor->kind != 3 && actor->kind != 5 && actor->kind != 6) return ZARN_ENOTSUP;
  if (!owner) return ZARN_ENOTSUP;
  ActorController* c = (ActorController*)calloc(1, sizeof *c);
  ControllerSample* s = (ControllerSample*)calloc(samples, sizeof *s);
  WorldObject** objects = (WorldObject**)calloc(samples, sizeof *objects);
  // free accepts null, so one path covers whichever of the three allocations failed.
  if (!c || !s || !objects) {
    free(c);
    free(s);
    free(objects);
    return ZARN_ENOMEM;
  }
  c->type = type;
  c->samples = s;
  c->objects = objects;
  c->sample_count = samples;
  c->valid = 1;
  // -1 means no rider is being chased; zero would name a real rider index.
  c->chased = -1;
  if (actor->kind == 5)
    c->owner_impulse = owner;
  else if (actor->kind == 6)
    c->owner_basic = owner;
  else
    c->owner_props = owner;
  box_of(object, s[0].box);
  // Starts dirty so that the first transform request computes a pose instead of returning the
  // copied one unchecked.
  c->dirty = 1;
  memcpy(c->transform, object->lit.transform, 64);
  // For a chase controller radius holds a value from its spec, so the bounding radius must not be
  // written into it. controller_bind_object makes the same exception.
  if (type != CONTROLLER_CHASE) c->radius = object_bounding_radius(object);
  *out = c;
  return ZARN_OK;
}

// Frees the controller's own memory and gives back the borrowed followed object, but does not
// remove train cars from the pool. Cars must first go through controller_release or
// controller_train_discard, otherwise the last pointers to them are lost with the objects array.
void controller_free(ActorController* c) {
  if (!c) return;
  for (uint64_t i = 0; i < c->sample_count; ++i) free(c->samples[i].cache);
  // The body release takes the whole controller, so it runs before anything else the controller
  // owns is freed, apart from the sample caches.
  if (c->body) rigid_body_release(c);
  if (c->followed) world_object_return(c->followed);
  spline_cursor_close(&c->cursor);
  free(c->part_matrices);
  free(c->samples);
  free(c->objects);
  free(c);
}

// The slot must exist and be empty, because an existing controller would be overwritten and
// leaked. It is written only on success.
int controller_create_fixed(ActorController** slot, Actor* actor, const float transform[16]) {
  if (!slot || *slot || !actor || !transform) return ZARN_EINVAL;
  WorldObject* o = actor_object(actor);
  ActorController* c;
  int rc = controller_new(actor, o, CONTROLLER_FIXED, 1, &c);
  if (rc != ZARN_OK) return rc;
  memcpy(c->transform, transform, 64);
  // The first transform update copies position over the translation, so both must start equal or
  // the object would jump to the origin.
  memcpy(c->position, transform + 12, 12);
  c->position[3] = 1.0f;
  *slot = c;
  return ZARN_OK;
}

namespace {

// These are borrowed from the spawn context and are not released by controller_free, so they have
// to outlive the controller.
void context_links(ActorController* c, const ActorSpawnContext* ctx) {
  c->constants = ctx->constants;
  c->module = ctx->module;
  c->pool = ctx->pool;
  c->octree = ctx->octree;
  c->world = ctx->step_world;
  c->course = ctx->step_course;
  c->race_session = ctx->race_session;
}

}  // namespace

// Links are set only on success, since *out is null after a failure.
int controller_new_linked(const ActorSpawnContext* ctx, Actor* actor, WorldObject* object, uint32_t type,
                          uint64_t samples, ActorController** out) {
  int rc = controller_new(actor, object, type, samples, out);
  if (rc == ZARN_OK) context_links(*out, ctx);
  return rc;
}

namespace {

// spline_valid goes up only once the cursor is open. On failure the caller must free the
// controller.
int spline_open(ActorController* c, const ActorSpawnContext* ctx, uint32_t handle) {
  CourseSpline* s = world_handle_spline(ctx, handle);
  if (!s) return ZARN_ENODATA;
  int rc = spline_cursor_open(&c->cursor, s);
  if (rc != ZARN_OK) return rc;
  c->spline_handle = handle;
  c->spline_valid = 1;
  return ZARN_OK;
}

// With no followed object this builds a fixed controller at the offset. That case is reached
// through controller_follow_base only, as controller_attach_follow rejects a handle that resolves
// to nothing.
int create_follow(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o,
                  WorldObject* followed, int32_t part, const float offset[4]) {
  if (followed == o) return ZARN_ENOTSUP;
  ActorController* c;
  int rc = controller_new_linked(ctx, actor, o, followed ? CONTROLLER_FOLLOW : CONTROLLER_FIXED, 1, &c);
  if (rc != ZARN_OK) return rc;
  // The borrow is taken before c->followed is set. If it fails, controller_free sees a null
  // pointer and does not return a borrow that was never granted.
  if (followed && !world_object_borrow(followed)) {
    controller_free(c);
    return ZARN_EBUSY;
  }
  c->followed = followed;
  c->followed_part = part;
  memset(c->transform, 0, 64);
  // Starting orientation comes from the constants' three rows of four floats, or from the identity
  // when there are none. For a follower it is replaced at the first successful update.
  if (ctx->constants) memcpy(c->transform, ctx->constants->rows, 48);
  else c->transform[0] = c->transform[5] = c->transform[10] = 1.0f;
  memcpy(c->transform + 12, offset, 12);
  c->transform[15] = 1.0f;
  memcpy(c->position, offset, 16);
  *out = c;
  return ZARN_OK;
}

int create_mover(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o,
                 const SplineMoverSpec* spec) {
  ActorController* c;
  int rc = controller_new_linked(ctx, actor, o, CONTROLLER_SPLINE, 1, &c);
  if (rc != ZARN_OK) return rc;
  rc = spline_open(c, ctx, spec->spline);
  if (rc != ZARN_OK) {
    controller_free(c);
    return rc;
  }
  // Spec values are in the units of the spawn data and are scaled once here; the step code works
  // with the scaled values. controller_spline_command applies the same speed scale.
  c->speed = mul(spec->speed, kSpeedScale);
  c->extra_rotation = mul(spec->extra_rotation, kDegrees);
  c->acceleration = mul(spec->acceleration, 100.0f);
  c->acceleration_time = spec->acceleration_time;
  c->end_mode = spec->end_mode;
  c->orientation = spec->orientation;
  c->moving = spec->moving != 0;
  float length = c->cursor.length;
  // A mover with negative speed begins at the far end so that it has track ahead of it. A start of
  // zero in the spec means "not given" and keeps this default.
  float d = at_least(c->speed, 0.0f) ? 0.0f : length;
  if (!x87_equal_f32(spec->start, 0.0f)) d = spec->start;
  // The number is drawn even if spec->jitter is zero, so skipping it would change what the
  // module's random state yields afterwards.
  float jitter = ctx->module ? random_float(&ctx->module->random, -1.0f, 1.0f) : 0.0f;
  d = add(d, mul(jitter, spec->jitter));
  // A start outside the spline falls back to 0 and is not clamped to the nearer end. With length
  // 1000, start 980, jitter 50 and a draw of 0.6, the sum 1010 becomes 0.
  if (less(d, 0.0f) || greater(d, length)) d = 0.0f;
  c->distance = d;
  *out = c;
  return ZARN_OK;
}

}  // namespace

// Part matrices, the first transform update and the cars' boxes in the octree.
int controller_train_finish(ActorController* c, const WorldObject* o) {
  // Needs all car slots filled and distance, orientation and extra rotation already set, because
  // it places the cars. On failure the caller discards the whole train.
  const ActorNeighbourOps* ops = actor_neighbours();
  c->part_count = o->model_link->node_count;
  // A model without nodes needs no matrices, and this avoids treating a null result from a
  // zero-sized calloc as out of memory.
  if (c->part_count) {
    c->part_matrices = (float*)calloc(c->part_count, 64);
    if (!c->part_matrices) return ZARN_ENOMEM;
  }
  // The cars' boxes below are built around their transforms, so the transforms have to be computed
  // first.
  c->dirty = 1;
  int rc = controller_transform_update(c);
  if (rc != ZARN_OK) return rc;
  // Car 0 is left out: sample 0 keeps the box taken from the owner's object. The other cars are
  // registered one by one, and the flag is set only after a successful insert, so a partly
  // registered train can be told apart car by car.
  for (uint64_t i = 1; i < c->sample_count; ++i) {
    WorldObject* car = c->objects[i];
    box_around(car->lit.transform, c->radius, c->samples[i].box);
    memcpy(car->bounds, c->samples[i].box, 32);
    if (!ops->octree_insert(ops->context, c->octree->octree, car, 0, c->samples[i].box)) return ZARN_ENOMEM;
    car->registered = 1;
    ++c->octree->changes;
  }
  return ZARN_OK;
}

// Undo for a train that never got attached. Null slots are skipped, so it works at any point of
// the filling, and the removal results are ignored. An installed train goes through
// controller_release, which also deals with sounds and rider caches.
void controller_train_discard(ActorController* c) {
  StepResult r;
  for (uint64_t i = 0; i < c->sample_count; ++i)
    if (c->objects[i]) object_instance_remove(c->pool, (ObjectInstance**)&c->objects[i], c->octree, &r);
  controller_free(c);
}

// First half of building a train: checks, allocation and opening the spline. The caller then fills
// the object slots and motion values and calls controller_train_finish.
int controller_train_base(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o,
                          int64_t count, uint32_t spline) {
  *out = nullptr;
  // Rejecting counts below 1 first makes the cast to unsigned in the next checks valid.
  if (count < 1) return ZARN_ERANGE;
  if (!ctx->pool || !ctx->octree) return ZARN_EINVAL;
  // A quick refusal of trains larger than the whole pool. Fewer cars may be free, and that shows
  // up only when the cars are created.
  if ((uint64_t)count > ctx->pool->capacity) return ZARN_ENOSPC;
  ControllerOwner* owner = (ControllerOwner*)actor_kind_object(actor);
  if ((actor->kind == 5 || actor->kind == 6) && owner && owner->retiring) return ZARN_EBUSY;
  if (!o->model_link || o->model_link->node_count > kMaxParts) return ZARN_EINVAL;
  ActorController* c;
  int rc = controller_new_linked(ctx, actor, o, CONTROLLER_SPLINE_TRAIN, (uint64_t)count, &c);
  if (rc != ZARN_OK) return rc;
  // Bit 8 of the object's state word, kept as 0 or 1.
  c->train = (o->lit.state >> 8) & 1;
  rc = spline_open(c, ctx, spline);
  if (rc != ZARN_OK) {
    controller_free(c);
    return rc;
  }
  *out = c;
  return ZARN_OK;
}

namespace {

// Cars are pool copies of the owner's object; they go back through the release.
int create_train(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o,
                 const SplineTrainSpec* spec) {
  ActorController* c;
  int rc = controller_train_base(&c, ctx, actor, o, spec->car_count, spec->spline);
  if (rc != ZARN_OK) return rc;
  // Stops at the first failure. The slots after it remain null, which controller_train_discard
  // expects.
  for (int32_t i = 0; rc == ZARN_OK && i < spec->car_count; ++i) {
    ObjectInstance* car = nullptr;
    rc = object_instance_create_next(ctx->pool, o, i > 0, &car);
    // Only the address of the embedded object is stored. The casts back to ObjectInstance at
    // removal depend on that member being at the start of the struct.
    if (rc == ZARN_OK) c->objects[i] = &car->object;
  }
  if (rc == ZARN_OK) {
    // Distance, orientation and extra rotation must be in place before the finish call, which
    // already computes the cars' poses from them.
    c->orientation = spec->orientation;
    c->speed = mul(spec->speed, kSpeedScale);
    c->extra_rotation = mul(spec->extra_rotation, kDegrees);
    c->distance = spec->start;
    memcpy(c->colours, spec->colours, sizeof c->colours);
    c->moving = spec->moving != 0;
    rc = controller_train_finish(c, o);
  }
  if (rc != ZARN_OK) {
    controller_train_discard(c);
    return rc;
  }
  *out = c;
  return ZARN_OK;
}

int create_chase(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o,
                 const ChaseSpec* spec) {
  ActorController* c;
  int rc = controller_new_linked(ctx, actor, o, CONTROLLER_CHASE, 1, &c);
  if (rc != ZARN_OK) return rc;
  c->speed = mul(spec->speed, kSpeedScale);
  // radius is reused for the spec's value here, which is why the bounding radius is not computed
  // for this type.
  c->radius = spec->value;
  c->chased = -1;
  rc = world_object_part_transform_get(o, -1, c->transform);
  if (rc != ZARN_OK) {
    controller_free(c);
    return rc;
  }
  // Copies all four floats of the translation row, as the chase step subtracts and adds four
  // components.
  memcpy(c->position, c->transform + 12, 16);
  *out = c;
  return ZARN_OK;
}

int create_avalanche(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o) {
  ActorController* c;
  int rc = controller_new_linked(ctx, actor, o, CONTROLLER_AVALANCHE, 1, &c);
  if (rc != ZARN_OK) return rc;
  // The step finds its avalanche chunk by comparing against this pointer.
  c->controlled = o;
  c->radius = 0.0f;
  *out = c;
  return ZARN_OK;
}

// Arguments for attach. Only the pointers that belong to the given type are set and the rest stay
// null; it lives on the caller's stack for the length of one call.
struct AttachSpec {
  uint32_t type;
  const SplineTrainSpec* train;
  const SplineMoverSpec* mover;
  const ChaseSpec* chase;
  const RigidBodySpec* body;
  const RigidContactRecord* contact;
  const RigidHitRecord* hit;
  WorldObject* followed;
  int32_t part;
  const float* offset;
};

// Remembers the first lasting failure on the owner, after which attach refuses further work with
// that same code. Busy results are passed through without being stored, so the caller can retry.
int latch(ControllerOwner* owner, int rc) {
  if (rc != ZARN_OK && !busy_code(rc) && !owner->error) owner->error = rc;
  return rc;
}

// The common attach path.
int attach(ActorSpawnContext* ctx, WorldObject* o, const AttachSpec* spec) {
  // The new controller is created before the old one is released, so a failed creation leaves the
  // old one working. For a train replacing a train this means the pool must hold the cars of both
  // for a moment.
  if (!ctx || !o) return ZARN_EINVAL;
  ControllerOwner* owner;
  int rc = controller_owner_of(o, &owner);
  if (rc != ZARN_OK || !owner) return rc;
  Actor* actor = o->actor;
  if (actor->kind == 5 && owner->retiring) return ZARN_EBUSY;
  if (owner->error) return owner->error;
  ActorController* existing = owner->attachments ? owner->attachments->controller : nullptr;
  // Checked before anything is built: the existing controller must be removable, and the object to
  // follow must not be one of the cars about to go.
  rc = controller_replace_check(ctx->rider_context, existing, spec->followed);
  if (rc != ZARN_OK) return latch(owner, rc);
  ActorController* c = nullptr;
  switch (spec->type) {
    case CONTROLLER_RIGID_BODY:
      rc = rigid_body_create(&c, ctx, actor, spec->body, spec->contact, spec->hit);
      break;
    case CONTROLLER_AVALANCHE: rc = create_avalanche(&c, ctx, actor, o); break;
    case CONTROLLER_FOLLOW: rc = create_follow(&c, ctx, actor, o, spec->followed, spec->part, spec->offset); break;
    case CONTROLLER_SPLINE: rc = create_mover(&c, ctx, actor, o, spec->mover); break;
    case CONTROLLER_CHASE: rc = create_chase(&c, ctx, actor, o, spec->chase); break;
    default: rc = create_train(&c, ctx, actor, o, spec->train); break;
  }
  if (rc != ZARN_OK) return latch(owner, rc);
  // Kind 5 is refreshed while the old controller is still installed. If that fails, only the new
  // one has to be undone.
  if (actor->kind == 5 && owner->refresh) {
    rc = owner->refresh(owner);
    if (rc != ZARN_OK) {
      controller_release(&c, ctx->rider_context, ctx->sound_world);
      return latch(owner, rc);
    }
  }
  // The attachment block is created on first use and is kept if a later step fails.
  if (!owner->attachments) {
    owner->attachments = (ActorAttachments*)calloc(1, sizeof(ActorAttachments));
    if (!owner->attachments) {
      controller_release(&c, ctx->rider_context, ctx->sound_world);
      return latch(owner, ZARN_ENOMEM);
    }
  }
  if (existing) {
    // The old controller's sample 0 records the box last given to the octree. The octree is
    // brought up to the object's present bounds now, because the new controller takes its box from
    // those bounds and would otherwise describe an entry that is not there.
    if (actor->kind == 2 || actor->kind == 3) controller_bounds_sync(actor, existing);
    rc = controller_release(&owner->attachments->controller, ctx->rider_context, ctx->sound_world);
    // If the old controller cannot be released yet, it stays in its slot with its progress kept,
    // and the new one is dropped. A busy result is not latched, so the attach can be tried again.
    if (rc != ZARN_OK || owner->attachments->controller) {
      controller_release(&c, ctx->rider_context, ctx->sound_world);
      return latch(owner, rc != ZARN_OK ? rc : ZARN_EBUSY);
    }
  }
  owner->attachments->controller = c;
  // Takes box and radius again from the object, as they may differ from the values read at
  // creation.
  controller_bind_object(c, o);
  if (actor->kind == 6) owner->changed = 1;
  // Collision switches from the box to the actor; the other state bits are carried over unchanged.
  uint32_t word = (o->lit.state & ~(uint32_t)WORLD_OBJECT_COLLIDE_BOX) | WORLD_OBJECT_COLLIDE_ACTOR;
  world_object_state_set(o, word);
  return ZARN_OK;
}

WorldObject* spec_object(ActorSpawnContext* ctx, WorldObject* self, uint32_t handle) {
  return world_handle_object(ctx, handle, self);
}

}  // namespace

int controller_attach_spline_train(ActorSpawnContext* ctx, WorldObject* self, const SplineTrainSpec* spec) {
  if (!ctx || !spec) return ZARN_EINVAL;
  // A spline handle of "self" names no spline, so the request counts as done and nothing is
  // attached.
  if (spec->spline == WORLD_HANDLE_SELF) return ZARN_OK;
  WorldObject* o = spec_object(ctx, self, spec->object);
  if (!o) return ZARN_ENODATA;
  AttachSpec a = {};
  a.type = CONTROLLER_SPLINE_TRAIN;
  a.train = spec;
  return attach(ctx, o, &a);
}

int controller_attach_follow(ActorSpawnContext* ctx, WorldObject* self, uint32_t object, uint32_t followed,
                             int32_t part, const float offset[4]) {
  if (!ctx || !offset) return ZARN_EINVAL;
  WorldObject* o = spec_object(ctx, self, object);
  if (!o) return ZARN_ENODATA;
  WorldObject* f = spec_object(ctx, self, followed);
  // A missing target is an error here, so this entry point always asks for a real follower.
  if (!f) return ZARN_ENODATA;
  AttachSpec a = {};
  a.type = CONTROLLER_FOLLOW;
  a.followed = f;
  a.part = part;
  a.offset = offset;
  return attach(ctx, o, &a);
}

int controller_attach_spline(ActorSpawnContext* ctx, WorldObject* self, const SplineMoverSpec* spec) {
  if (!ctx || !spec) return ZARN_EINVAL;
  if (spec->spline == WORLD_HANDLE_SELF) return ZARN_OK;
  WorldObject* o = spec_object(ctx, self, spec->object);
  if (!o) return ZARN_ENODATA;
  AttachSpec a = {};
  a.type = CONTROLLER_SPLINE;
  a.mover = spec;
  return attach(ctx, o, &a);
}

int controller_attach_chase(ActorSpawnContext* ctx, WorldObject* self, const ChaseSpec* spec) {
  if (!ctx || !spec) return ZARN_EINVAL;
  WorldObject* o = spec_object(ctx, self, spec->object);
  if (!o) return ZARN_ENODATA;
  AttachSpec a = {};
  a.type = CONTROLLER_CHASE;
  a.chase = spec;
  return attach(ctx, o, &a);
}

int controller_attach_avalanche(ActorSpawnContext* ctx, WorldObject* self, uint32_t object) {
  if (!ctx) return ZARN_EINVAL;
  WorldObject* o = spec_object(ctx, self, object);
  if (!o) return ZARN_ENODATA;
  // An object without an actor, or an avalanche that has already stopped, is a successful no-op.
  // Without a module the stopped test is skipped.
  if (!o->actor) return ZARN_OK;
  const ControllerNeighbourOps* n = controller_neighbours();
  if (ctx->module && n->avalanche_stopped(n->context, ctx->module->avalanche)) return ZARN_OK;
  AttachSpec a = {};
  a.type = CONTROLLER_AVALANCHE;
  return attach(ctx, o, &a);
}

int controller_attach_rigid_body(ActorSpawnContext* ctx, WorldObject* self, const RigidBodySpec* spec,
                                 const RigidContactRecord* contact, const RigidHitRecord* hit) {
  if (!ctx || !spec) return ZARN_EINVAL;
  WorldObject* o = spec_object(ctx, self, spec->object);
  if (!o) return ZARN_ENODATA;
  AttachSpec a = {};
  a.type = CONTROLLER_RIGID_BODY;
  a.body = spec;
  a.contact = contact;
  a.hit = hit;
  return attach(ctx, o, &a);
}

// ---- stepping -----------------------------------------------------------------------------------

int controller_step(ActorController* c, int* out, const float* step_seconds, const float* exponent) {
  if (out) *out = 0;
  if (!c || !out) return ZARN_EINVAL;
  float dt = 0.0f;
  if (step_seconds) {
    dt = *step_seconds;
  } else if (c->type == CONTROLLER_SPLINE_TRAIN || c->type == CONTROLLER_SPLINE || c->type == CONTROLLER_CHASE) {
    int rc = module_step_seconds(c, &dt);
    if (rc != ZARN_OK) return rc;
  }
  switch (c->type) {
    case CONTROLLER_FIXED:
      *out = (int)c->dirty;
      return ZARN_OK;
    case CONTROLLER_FOLLOW:
      c->dirty = 1;
      *out = 1;
      return ZARN_OK;
    case CONTROLLER_SPLINE_TRAIN: {
      float length = c->cursor.length;
      c->distance = add(c->distance, mul(dt, c->speed));
      // Wraps at most once, so one step must not move farther than the spline is long.
      if (less(c->distance, 0.0f))
        c->distance = add(c->distance, length);
      else if (at_least(c->distance, length))
        c->distance = sub(c->distance, length);
      c->dirty = 1;
      return ZARN_OK;
    }
    case CONTROLLER_SPLINE: {
      float length = c->cursor.length;
      // Acceleration runs even when the mover stands still. The last step applies its full dt even
      // if less time was left.
      if (greater(c->acceleration_time, 0.0f)) {
        c->acceleration_time = sub(c->acceleration_time, dt);
        c->speed = add(c->speed, mul(dt, c->acceleration));
      }
      // After a stop both conditions block movement. controller_event_poll clears end_reached, but
      // only a spline command sets moving again.
      if (c->moving && !c->end_reached) {
        c->distance = add(c->distance, mul(dt, c->speed));
        // Modes 0 and 4 stop at an end, mode 2 turns back, and the others wrap round. On a length
        // of 100, a distance of -3 becomes 0, 3 or 97 respectively.
        bool stops = c->end_mode == 0 || c->end_mode == 4;
        if (less(c->distance, 0.0f)) {
          if (stops) {
            c->distance = 0.0f;
            c->moving = 0;
            // Speed is reversed on stopping, so a later restart leads back along the spline and
            // not out over the same end.
            c->speed = neg(c->speed);
            c->end_reached = 1;
          } else if (c->end_mode == 2) {
            c->speed = neg(c->speed);
            c->distance = neg(c->distance);
          } else {
            c->distance = add(c->distance, length);
          }
        } else if (at_least(c->distance, length)) {
          // Turning or stopping at the far end happens 0.1 short of the length, since a distance
          // equal to the length would count as past the end. On a length of 100, reaching 103
          // gives 99.9 for a stop or a turn and 3 for a wrap.
          float turn = sub(length, 0.1f);
          if (stops) {
            c->moving = 0;
            c->end_reached = 1;
            c->distance = turn;
            c->speed = neg(c->speed);
          } else if (c->end_mode == 2) {
            c->speed = neg(c->speed);
            c->distance = sub(c->distance, sub(c->distance, turn));
          } else {
            c->distance = sub(c->distance, length);
          }
        }
        c->dirty = 1;
      }
      *out = (int)c->dirty;
      return ZARN_OK;
    }
    case CONTROLLER_CHASE: {
      // Nothing to chase yet: only a pending pose is reported. Any other index outside 0 to 5 is
      // rejected before it reaches the rider lookup.
      if (c->chased == -1) {
        *out = (int)c->dirty;
        return ZARN_OK;
      }
      if (c->chased < 0 || c->chased > 5) return ZARN_EINVAL;
      const ControllerNeighbourOps* n = controller_neighbours();
      float rider[4];
      int rc = n->rider_position(n->context, c->race_session, c->chased, rider);
      if (rc != ZARN_OK) return rc;
      c->chase_time = add(c->chase_time, dt);
      float w[4];
      for (int k = 0; k < 4; ++k) w[k] = sub(rider[k], c->position[k]);
      float d = x87_sqrt_f32(vec3_dot(w, w));
      // Close enough counts as reached, without moving. The test also comes before the division by
      // d, which keeps a zero distance away from it while the reach is positive.
      if (less(d, (float)CONTROLLER_CHASE_REACH_CM)) {
        c->reached = 1;
      } else {
        // Dividing by d makes the move's length speed times chase_time, whatever the distance.
        // With speed 100, chase_time 0.1 and d 500, f is 0.02 and the move is 10 long.
        float f = mul(div(c->speed, d), c->chase_time);
        if (exponent) f = mul(f, *exponent);
        float move[4];
        for (int k = 0; k < 4; ++k) move[k] = mul(f, w[k]);
        // A move longer than the gap is cut to the gap itself, so the object lands on the rider
        // and does not overshoot.
        if (greater(x87_sqrt_f32(vec3_dot(move, move)), d)) {
          c->reached = 1;
          memcpy(move, w, sizeof move);
        }
        for (int k = 0; k < 4; ++k) c->position[k] = add(c->position[k], move[k]);
      }
      c->dirty = 1;
      *out = 1;
      return ZARN_OK;
    }
    case CONTROLLER_AVALANCHE: {
      const ControllerNeighbourOps* n = controller_neighbours();
      if (!c->module) return ZARN_ENODATA;
      AvalancheChunkView chunk;
      // Looks for the chunk that drives this object and copies its scaled rows and position
      // directly into the transform. If no chunk matches, the previous transform stays. Neither
      // dirty nor *out is changed here.
      for (uint32_t i = 0; i < 64; ++i) {
        if (!n->avalanche_chunk(n->context, c->module->avalanche, i, &chunk) || chunk.object != c->controlled)
          continue;
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 4; ++k) c->transform[4 * r + k] = mul(chunk.rows[4 * r + k], chunk.scale);
        memcpy(c->transform + 12, chunk.position, 12);
        c->transform[15] = 1.0f;
        break;
      }
      return ZARN_OK;
    }
    case CONTROLLER_RIGID_BODY:
      return rigid_body_step(c);
    default:
      return ZARN_ENOTSUP;
  }
}

int controller_step_default(ActorController* c, int* out) { return controller_step(c, out, nullptr, nullptr); }

// Step with an explicit rate in place of the module's. Fixed and following controllers do not
// depend on time and are refused.
int controller_step_at_rate(ActorController* c, const PhysicsStepRate* rate, int* out) {
  if (out) *out = 0;
  if (!c || !out) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  bool at90 = rate->code == PHYSICS_RATE_90;
  // A 90 step is valid only inside one the owner has opened, so the call is turned away as busy if
  // the owner's step is at another rate or not active.
  if (at90) {
    ControllerOwner* owner = controller_owner(c);
    if (!owner || owner->step.rate != 90 || !owner->step.active) return ZARN_EBUSY;
  }
  switch (c->type) {
    case CONTROLLER_SPLINE_TRAIN: case CONTROLLER_SPLINE: case CONTROLLER_CHASE: case CONTROLLER_AVALANCHE:
      return controller_step(c, out, &rate->step_seconds, at90 ? &rate->exponent : nullptr);
    case CONTROLLER_RIGID_BODY:
      rc = rigid_body_step_60(c, rate);
      if (rc == ZARN_OK) *out = 1;
      return rc;
    default:
      return ZARN_ENOTSUP;
  }
}

void controller_step_end(ActorController* c) {
  if (!c) return;
  c->contact = 0;
  if (c->type == CONTROLLER_RIGID_BODY && c->body) {
    // A step that failed between the two stages leaves no stage open behind it.
    c->body->in_step = 0;
    c->body->stage = RIGID_STAGE_IDLE;
  }
}

// Poll that must not advance anything depending on time. Types that ignore time can be stepped on
// the spot, while movers and chasers only report whether an earlier step left them dirty.
int controller_update_poll(ActorController* c, int* out) {
  if (out) *out = 0;
  if (!c || !out) return ZARN_EINVAL;
  switch (c->type) {
    case CONTROLLER_FIXED: case CONTROLLER_FOLLOW: case CONTROLLER_AVALANCHE:
      return controller_step_default(c, out);
    case CONTROLLER_SPLINE: case CONTROLLER_CHASE:
      *out = (int)c->dirty;
      return ZARN_OK;
    case CONTROLLER_SPLINE_TRAIN: case CONTROLLER_RIGID_BODY:
      return ZARN_OK;
    default:
      return ZARN_ENOTSUP;
  }
}

int controller_event_poll(ActorController* c, int* out) {
  if (out) *out = 0;
  if (!c || !out) return ZARN_EINVAL;
  switch (c->type) {
    case CONTROLLER_SPLINE:
      *out = (int)c->end_reached;
      c->end_reached = 0;
      return ZARN_OK;
    case CONTROLLER_RIGID_BODY:
      *out = rigid_body_finished(c);
      return ZARN_OK;
    case CONTROLLER_SPLINE_TRAIN: {
      ControllerOwner* owner = controller_owner(c);
      // The train must be the controller installed on its owner; one still being built or already
      // replaced may not change the owner's flags.
      if (!owner || !owner->attachments || owner->attachments->controller != c) return ZARN_EINVAL;
      if (c->owner_basic) {
        owner->changed = 0;
        return ZARN_OK;
      }
      owner->flagged = 1;
      // What follows depends on the owner: the impulse kind refreshes if it can, a props owner
      // with parts refreshes at once, and one without parts or without a refresh function gets a
      // pending pose instead.
      if (c->owner_impulse) return owner->refresh ? owner->refresh(owner) : ZARN_OK;
      if (owner->part_count && owner->refresh) return owner->refresh(owner);
      owner->pending_pose = 1;
      owner->changed = 0;
      return ZARN_OK;
    }
    case CONTROLLER_FIXED: case CONTROLLER_FOLLOW: case CONTROLLER_CHASE: case CONTROLLER_AVALANCHE:
      return ZARN_OK;
    default:
      return ZARN_ENOTSUP;
  }
}

// ---- transforms and bounds ------------------------------------------------------------------------

int controller_transform_update(ActorController* c) {
  // Poses are computed lazily, at most once per change. dirty is cleared only on success, so a
  // failed update is tried again at the next request.
  if (!c->dirty) return ZARN_OK;
  int rc = ZARN_OK;
  switch (c->type) {
    case CONTROLLER_SPLINE_TRAIN:
      rc = train_update(c);
      break;
    case CONTROLLER_SPLINE:
      rc = spline_sample(c, &c->samples[0], c->distance, true, c->transform);
      break;
    case CONTROLLER_FIXED: case CONTROLLER_CHASE:
      memcpy(c->transform + 12, c->position, 12);
      break;
    case CONTROLLER_FOLLOW:
      rc = follow_update(c);
      break;
    // The other types have no pose to derive here, so only the flag is cleared.
    default:
      break;
  }
  if (rc == ZARN_OK) c->dirty = 0;
  return rc;
}

// Returns a pointer into the controller, or into the first car for a train. It is not a copy: it
// changes with later updates and ends with the controller or car.
int controller_transform_get(ActorController* c, const float** out) {
  if (out) *out = nullptr;
  if (!c || !out) return ZARN_EINVAL;
  if (c->type >= CONTROLLER_TYPE_COUNT) return ZARN_ENOTSUP;
  int rc = controller_transform_update(c);
  if (rc != ZARN_OK) return rc;
  if (c->type == CONTROLLER_SPLINE_TRAIN) {
    if (!c->objects || !c->objects[0]) return ZARN_ENODATA;
    *out = c->objects[0]->lit.transform;
  } else {
    *out = c->transform;
  }
  return ZARN_OK;
}

int controller_bounds_get(ActorController* c, const float** out) {
  if (out) *out = nullptr;
  if (!c || !out || !c->samples || !c->sample_count || c->type >= CONTROLLER_TYPE_COUNT) return ZARN_EINVAL;
  *out = c->samples[0].box;
  return ZARN_OK;
}

// Moves the object's octree entry from the recorded box to its present bounds. samples[0].box has
// to equal what the octree holds, because the move is told the old box as well as the new one.
int controller_bounds_sync(Actor* actor, ActorController* c) {
  WorldObject* o = actor_object(actor);
  if (!o || !c || !c->samples || !c->octree) return ZARN_EINVAL;
  const ActorNeighbourOps* ops = actor_neighbours();
  float box[8];
  box_of(o, box);
  // An earlier move lost the entry, so there is no old box to move from and the object is inserted
  // afresh.
  if (c->reinsert) {
    if (!ops->octree_insert(ops->context, c->octree->octree, o, 0, box)) return ZARN_ENOMEM;
    o->registered = 1;
    c->reinsert = 0;
    memcpy(c->samples[0].box, box, 32);
    ++c->octree->changes;
    return ZARN_OK;
  }
  if (!o->registered) return ZARN_EINVAL;
  float old[8];
  memcpy(old, c->samples[0].box, 32);
  memcpy(c->samples[0].box, box, 32);
  ++c->octree->changes;
  bool dropped = false;
  if (ops->octree_move(ops->context, c->octree->octree, o, 0, old, box, &dropped)) return ZARN_OK;
  // A failed move ends in one of two states. If the entry was dropped, the object is marked
  // unregistered and the next call inserts it again. If it is still in its old place, the old box
  // is put back so that record and octree agree.
  if (dropped) {
    o->registered = 0;
    c->reinsert = 1;
  } else {
    memcpy(c->samples[0].box, old, 32);
  }
  return ZARN_EIO;
}

int controller_bind_object(ActorController* c, WorldObject* o) {
  if (!c || !o || !c->samples) return ZARN_EINVAL;
  box_of(o, c->samples[0].box);
  if (c->type != CONTROLLER_CHASE) c->radius = object_bounding_radius(o);
  return ZARN_OK;
}

// Tells whether a train may be worked on now: the actor must be bound, its owner neither retiring
// nor being restored, the spline open, and the controller tied to exactly one owner that points
// back to this actor.
int controller_train_check(Actor* actor, ActorController* c) {
  if (!actor || !c || c->type != CONTROLLER_SPLINE_TRAIN) return ZARN_EINVAL;
  ControllerOwner* owner = (ControllerOwner*)actor_kind_object(actor);
  if (!actor->bound || (owner && (owner->retiring || owner->restoring))) return ZARN_EBUSY;
  if (!c->spline_valid || !c->cursor.spline || !c->samples || !c->objects) return ZARN_ENODATA;
  int links = (c->owner_props != nullptr) + (c->owner_impulse != nullptr) + (c->owner_basic != nullptr);
  if (links != 1 || controller_owner(c) != owner || !owner || owner->actor != actor) return ZARN_NOT_NOW;
  return ZARN_OK;
}

int controller_spline_command(ActorController* c, uint32_t command, float value) {
  if (!c) return ZARN_EINVAL;
  if (c->type != CONTROLLER_SPLINE) return ZARN_OK;
  switch (command) {
    // 400 sets a new speed, 401 goes back to the end that the present direction starts from, and
    // 402 reverses. Each of them restarts a stopped mover; an unknown command returns before the
    // restart.
    case 400: c->speed = mul(value, kSpeedScale); break;
    case 401: c->distance = less(c->speed, 0.0f) ? c->cursor.length : 0.0f; break;
    case 402: c->speed = neg(c->speed); break;
    default: return ZARN_OK;
  }
  c->end_reached = 0;
  c->moving = 1;
  c->dirty = 1;
  return ZARN_OK;
}

// Fails if the rider context still holds one of the train's cars, since replacing the train would
// remove that car.
int controller_conflict_check(void* rider_context, const ActorController* c) {
  if (!c || c->type != CONTROLLER_SPLINE_TRAIN || !c->objects) return ZARN_OK;
  const ControllerNeighbourOps* n = controller_neighbours();
  for (uint64_t i = 0; i < c->sample_count; ++i)
    if (c->objects[i] && n->rider_context_holds(n->context, rider_context, c->objects[i])) return ZARN_EDEADLK;
  return ZARN_OK;
}

int controller_replace_check(void* rider_context, const ActorController* existing, const WorldObject* followed) {
  if (!existing) return ZARN_OK;
  int rc = controller_conflict_check(rider_context, existing);
  if (rc != ZARN_OK) return rc;
  // Following a car of the train being replaced cannot work: the new controller would borrow an
  // object that the release is about to remove.
  if (followed && existing->type == CONTROLLER_SPLINE_TRAIN && existing->objects)
    for (uint64_t i = 0; i < existing->sample_count; ++i)
      if (existing->objects[i] == followed) return ZARN_EDEADLK;
  return ZARN_OK;
}

// ---- release ----------------------------------------------------------------------------------------

int controller_release(ActorController** slot, void* rider_context, void* sound_world) {
  if (!slot) return ZARN_EINVAL;
  ActorController* c = *slot;
  if (!c) return ZARN_OK;
  const ControllerNeighbourOps* n = controller_neighbours();
  auto note = [c](int rc) {
    if (rc != ZARN_OK && !c->release_error) c->release_error = rc;
  };
  // release_index lives in the controller, so a repeated call goes on where the last one stopped.
  // If car 2 of 5 was busy, the next call begins at car 2 and leaves 0 and 1 alone.
  for (; c->objects && c->release_index < c->sample_count; ++c->release_index) {
    WorldObject* o = c->objects[c->release_index];
    if (!o) continue;
    // Sounds and rider caches refer to the object, so both are dealt with before the instance goes
    // back to the pool.
    if (n->sound_object_held(n->context, sound_world, o)) {
      StepResult r = {};
      int rc = n->sound_object_stop(n->context, sound_world, o, &r);
      if (rc != ZARN_OK) return rc;
      // The stop may take several calls. Until it reports done, the car must stay.
      if (!r.done) return ZARN_EBUSY;
    }
    int rc = n->rider_caches_remove(n->context, rider_context, o);
    if (busy_code(rc)) return rc;
    note(rc);
    StepResult r = {};
    rc = object_instance_remove(c->pool, (ObjectInstance**)&c->objects[c->release_index], c->octree, &r);
    if (busy_code(rc)) return rc;
    if (rc != ZARN_OK) {
      note(rc);
      c->objects[c->release_index] = nullptr;  // not ours to give back any more
    }
  }
  // Read before the free. This is the first noted error, returned although the controller has been
  // freed.
  int first = c->release_error;
  *slot = nullptr;
  controller_free(c);
  return first;
}

int controller_follow_base(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o,
                           WorldObject* followed, int32_t part, const float offset[4]) {
  *out = nullptr;
  // A null followed object is allowed here and gives a fixed controller at the offset.
  return create_follow(out, ctx, actor, o, followed, part, offset);
}

int controller_mover_base(ActorController** out, const ActorSpawnContext* ctx, Actor* actor, WorldObject* o,
                          uint32_t spline) {
  *out = nullptr;
  ActorController* c;
  int rc = controller_new_linked(ctx, actor, o, CONTROLLER_SPLINE, 1, &c);
  if (rc != ZARN_OK) return rc;
  // Opens the spline and leaves speed, orientation, end mode and distance at zero for the caller
  // to fill in; create_mover is the variant that takes them from a spec.
  rc = spline_open(c, ctx, spline);
  if (rc != ZARN_OK) {
    controller_free(c);
    return rc;
  }
  *out = c;
  return ZARN_OK;
}
