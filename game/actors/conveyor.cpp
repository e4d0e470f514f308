/*
 * Runs conveyors: actors that borrow a world object, scroll its draw offsets and give
 * moving-surface velocity to contacts on its parts. conveyor_make does the borrowing, registering
 * and binding for both conveyor_create and conveyor_replay_read, which then fill in speed, rates
 * and flags. Through the kind table, an update advances the offsets that the draw later passes on,
 * and a motion query adds to the contact it is given. The object goes back exactly once: retiring
 * returns it and clears object_held, which conveyor_free checks before returning it itself.
 */
#include "game/actors/conveyor.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/spawn_target.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

using ctl::add;
using ctl::greater;
using ctl::less;
using ctl::mul;
using ctl::sub;

// Contacts this close to a turning part's origin have no lever to turn with.
constexpr float kTurnRadiusMin = 0.001f;
// The length is passed as a literal 4 in conveyor_spawn, so the two must change together.
constexpr uint32_t kBlockedClasses[] = {6, 9, 15, 22};

// The constants are required because conveyor_make keeps them as the draw record.
bool context_ok(const ActorScriptContext* c) {
  return c && c->spawn && c->registry && c->registry->context && c->set && c->spawn->constants;
}

// Runs when the lifetime is released, from a half-made conveyor as well as a retired one, so it
// unbinds and returns the object only if that is still due.
void conveyor_free(void* user) {
  ConveyorActor* c = (ConveyorActor*)user;
  actor_unlink(&c->actor);
  if (c->actor.bound) actor_unbind(&c->actor);
  if (c->object_held) world_object_return(c->object);
  free(c);
}

// The recorded id of a restored conveyor, or none for a new one.
struct Registration {
  bool recorded;
  uint32_t id;
};

// Allocates, borrows the object, registers in bucket 1 and binds. A failure frees what
// was made.
int conveyor_make(Actor** slot, const ActorScriptContext* ctx, WorldObject* o, const Registration& reg,
                  ConveyorActor** out) {
  ConveyorActor* c = (ConveyorActor*)calloc(1, sizeof *c);
  if (!c) return ZARN_ENOMEM;
  c->lifetime = {1, conveyor_free, c};
  c->draw_record = ctx->spawn->constants;
  // The pointer is kept and used again when a replay record is written, so the context must
  // outlive the conveyor.
  c->context = ctx;
  if (!world_object_borrow(o)) {
    // Plain free is enough here: nothing is registered, bound or borrowed yet.
    free(c);
    return ZARN_EBUSY;
  }
  c->object = o;
  // From here on a failure goes through the lifetime, and this flag is what makes conveyor_free
  // give the object back.
  c->object_held = 1;
  int rc = reg.recorded ? actor_register_as(ctx->registry, &c->actor, CONVEYOR_BUCKET, CONVEYOR_CLASS, reg.id)
                        : actor_register(ctx->registry, &c->actor, CONVEYOR_BUCKET, CONVEYOR_CLASS);
  if (rc == ZARN_OK) rc = actor_bind(&c->actor, CONVEYOR_KIND, c, o, &c->lifetime);
  if (rc != ZARN_OK) {
    actor_lifetime_release(&c->lifetime);
    return rc;
  }
  *slot = &c->actor;
  *out = c;
  return ZARN_OK;
}

// One offset's frame: a single wrap, so a rate beyond the wrap keeps it outside -1..1.
float scroll(float offset, float rate) {
  float v = add(offset, rate);
  if (greater(v, 1.0f)) return sub(v, 1.0f);
  if (less(v, -1.0f)) return add(v, 1.0f);
  return v;
}

// The turning flag of part k: parts 0..7 have their own; parts 24..39 read the bytes of
// the rate and offset words, byte k mod 4 of word (k - 24) / 4 of rate u, rate v,
// offset u, offset v. Parts 8..23 have none (129).
int part_flag(const ConveyorActor* c, int32_t k, bool* turning) {
  if (k < (int32_t)CONVEYOR_FLAG_PARTS) {
    *turning = c->part_flags[k] != 0;
    return ZARN_OK;
  }
  if (k < 24) return ZARN_ENOTSUP;
  const float words[4] = {c->rate_u, c->rate_v, c->offset_u, c->offset_v};
  uint32_t bits = x87_bits32(words[(k - 24) / 4]);
  *turning = ((bits >> (8 * (k % 4))) & 0xFFu) != 0;
  return ZARN_OK;
}

}  // namespace

void conveyor_params_default(ConveyorParams* p) {
  if (!p) return;
  *p = {-1, 100.0f, 0.0f, 0.0f, {0, 0, 0, 0, 0, 0, 0, 0}};
}

// Key 0 is the object, 1 to 3 are speed and the two rates, and 4 onwards are the part flags. An
// integer is converted for a float key, but a float is refused for an integer key.
int conveyor_param_set(ConveyorParams* p, uint32_t key, bool is_int, int32_t iv, float fv) {
  if (!p || key >= CONVEYOR_PARAM_COUNT) return ZARN_EINVAL;
  if (key >= 1 && key <= 3) {
    float* f[3] = {&p->speed, &p->rate_u, &p->rate_v};
    *f[key - 1] = is_int ? x87_i32_to_f32(iv) : fv;
    return ZARN_OK;
  }
  if (!is_int) return ZARN_EINVAL;
  (key == 0 ? p->object : p->flags[key - 4]) = iv;
  return ZARN_OK;
}

// The cast back relies on the actor being at the very start of ConveyorActor, which the comparison
// of the bound kind object with the actor's own address confirms.
ConveyorActor* conveyor_of(const Actor* a) {
  if (!a || a->kind != CONVEYOR_KIND || actor_kind_object(a) != (const void*)a) return nullptr;
  return (ConveyorActor*)(uintptr_t)a;
}

// Takes only an object with a model and no actor. The scroll offsets are not set here: they start
// at 0 from the zeroed allocation.
int conveyor_create(Actor** slot, const ActorScriptContext* ctx, WorldObject* o, const ConveyorParams* params) {
  if (!slot || *slot || !params || !context_ok(ctx) || !o || !o->model_link || o->actor) return ZARN_EINVAL;
  ConveyorActor* c = nullptr;
  Actor* made = nullptr;
  int rc = conveyor_make(&made, ctx, o, {false, 0}, &c);
  if (rc != ZARN_OK) return rc;
  // An object already in the set is not added twice. If adding fails, releasing the lifetime
  // undoes the registration, binding and borrowing, and the caller's slot stays empty.
  if (!(o->lit.state & WORLD_OBJECT_SET_MEMBER)) {
    rc = world_object_set_add(ctx->set, o);
    if (rc != ZARN_OK) {
      actor_lifetime_release(&c->lifetime);
      return rc;
    }
  }
  c->speed = params->speed;
  c->rate_u = params->rate_u;
  c->rate_v = params->rate_v;
  for (uint32_t i = 0; i < CONVEYOR_FLAG_PARTS; ++i) c->part_flags[i] = (uint8_t)params->flags[i];
  world_object_state_set(o, (o->lit.state & ~0x2u) | WORLD_OBJECT_DRAWABLE);
  *slot = made;
  return ZARN_OK;
}

int conveyor_spawn(const ActorScriptContext* ctx, WorldObject* self, const ConveyorParams* params) {
  if (!ctx || !ctx->spawn || !params) return ZARN_EINVAL;
  WorldObject* o = nullptr;
  int rc = spawn_object_take(ctx->spawn, self, (uint32_t)params->object, kBlockedClasses, 4, &o);
  // When no object is handed over without an error, this returns success and no conveyor is made.
  if (rc != ZARN_OK || !o) return rc;
  Actor* made = nullptr;
  // The local slot is dropped on return; the conveyor lives on through its registration and
  // binding.
  return conveyor_create(&made, ctx, o, params);
}

// The offsets move by the full rate at every call. k_update drops the step it receives, so the
// rates are per update, not per second.
int conveyor_update(Actor* a) {
  ConveyorActor* c = conveyor_of(a);
  if (!c || !a->bound) return ZARN_EINVAL;
  c->offset_u = scroll(c->offset_u, c->rate_u);
  c->offset_v = scroll(c->offset_v, c->rate_v);
  return ZARN_OK;
}

// Works out how the surface moves at the contact and adds it to what the contact already holds, so
// other contributions survive. A turning part drives the point around its origin; any other part
// pushes in a straight line.
int conveyor_motion_get(Actor* a, ControllerContact* contact) {
  ConveyorActor* c = conveyor_of(a);
  if (!c || !contact) return ZARN_EINVAL;
  const int32_t k = contact->part;
  // A contact without a part is not an error; it just gains no motion.
  if (k < 0) return ZARN_OK;
  const WorldObject* o = c->object;
  if (!a->bound || !o || !o->model_link) return ZARN_EINVAL;
  const WorldModel* m = o->model_link;
  // A part needs both a node and a matrix, so the smaller count is the limit: 6 nodes with 4
  // matrices allow parts 0 to 3.
  uint32_t parts = m->node_count < m->matrix_count ? m->node_count : m->matrix_count;
  if ((uint32_t)k >= parts || k >= (int32_t)CONVEYOR_PART_LIMIT || !m->parts || !m->parts[k]) return ZARN_ERANGE;
  float w[16];
  int rc = world_object_model_part_transform(o, k, w);
  if (rc != ZARN_OK) return rc == ZARN_ENODATA ? ZARN_ERANGE : rc;
  bool turning = false;
  rc = part_flag(c, k, &turning);
  if (rc != ZARN_OK) return rc;
  const float* axis = contact->axis;
  if (turning) {
    // Elements 12 to 14 of the part's transform are its origin, so this is the arm from the origin
    // to the contact point.
    float lever[4] = {sub(contact->point[0], w[12]), sub(contact->point[1], w[13]), sub(contact->point[2], w[14]),
                      0.0f};
    float radius = x87_sqrt_f32(vec3_dot(lever, lever));
    if (!greater(radius, kTurnRadiusMin)) return ZARN_OK;
    // Dividing by the radius keeps the surface speed the same at any distance: speed 100 at radius
    // 50 spins at 2, and an arm of 50 square to a unit axis times 2 is 100 again.
    float rate = ctl::div(c->speed, radius);
    float spin[4] = {mul(axis[0], rate), mul(axis[1], rate), mul(axis[2], rate), 0.0f};
    float along[4];
    vec3_cross(lever, spin, along);
    for (int i = 0; i < 3; ++i) {
      contact->velocity[i] = add(contact->velocity[i], along[i]);
      contact->angular[i] = add(contact->angular[i], spin[i]);
    }
    return ZARN_OK;
  }
  // The push runs square to both the part's own y axis and the contact's axis, so it fades to
  // nothing as the two line up.
  float y_axis[4] = {w[4], w[5], w[6], 0.0f}, t[4], along[4];
  vec3_normalise(y_axis, t);
  vec3_cross(t, axis, along);
  for (int i = 0; i < 3; ++i) contact->velocity[i] = add(contact->velocity[i], mul(c->speed, along[i]));
  return ZARN_OK;
}

namespace {

// A blocked actor is left untouched, so the call can be repeated until *done is 1.
int retire_step(ConveyorActor* c, int* done) {
  *done = 0;
  Actor* a = &c->actor;
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(c->object);
  // Cleared before the release below, which may free the conveyor; nothing may touch c after that.
  c->object_held = 0;
  *done = 1;
  actor_lifetime_release(&c->lifetime);
  return ZARN_OK;
}

}  // namespace

int conveyor_retire(Actor** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  ConveyorActor* c = conveyor_of(*slot);
  if (!c) return ZARN_EINVAL;
  int done = 0;
  int rc = retire_step(c, &done);
  // The slot is emptied only once the actor is gone, so a caller can retry with the same slot
  // after a refusal.
  if (done) *slot = nullptr;
  return rc;
}

// Checks that object and conveyor still point at each other, then fills one record. Bytes 28 to 43
// are never set and go out as zeros.
int conveyor_replay_write(const Actor* a, void* stream) {
  ConveyorActor* c = conveyor_of(a);
  if (!c || !stream || !a->bound || a->klass != CONVEYOR_CLASS) return ZARN_EINVAL;
  const WorldObject* o = actor_object(a);
  if (!o || o != c->object || o->actor != a || o->retired) return ZARN_ENODATA;
  const ActorRegistry* r = a->registry;
  const ControllerNeighbourOps* n = controller_neighbours();
  // The stream is questioned only while the registry has a stepping rate; outside a step any
  // stream is taken.
  if (r && r->stepping_rate && !n->stream_accepted(n->context, stream)) return ZARN_EBUSY;
  uint32_t handle = 0;
  if (!c->context || !world_object_identity(c->context->spawn, o, &handle)) return ZARN_ENODATA;
  uint8_t b[CONVEYOR_RECORD_SIZE] = {};
  store_le16(b, CONVEYOR_CLASS);
  store_le16(b + 2, a->flags);
  store_le32(b + 4, a->id);
  store_le32(b + 8, handle);
  store_le32(b + 12, o->lit.state);
  store_le32(b + 16, x87_bits32(c->speed));
  memcpy(b + 20, c->part_flags, CONVEYOR_FLAG_PARTS);
  store_le32(b + 44, x87_bits32(c->rate_u));
  store_le32(b + 48, x87_bits32(c->rate_v));
  store_le32(b + 52, x87_bits32(c->offset_u));
  store_le32(b + 56, x87_bits32(c->offset_v));
  return controller_record_write(stream, b, sizeof b);
}

// Bucket, context and table checks come before the read, so those refusals leave the stream where
// it was; later ones have already consumed the record.
int conveyor_replay_read(Actor** slot, const ActorScriptContext* ctx, uint32_t bucket, void* stream) {
  if (!slot || *slot || !stream) return ZARN_EINVAL;
  if (bucket != CONVEYOR_BUCKET) return ZARN_EBUSY;
  if (!context_ok(ctx)) return ZARN_EINVAL;
  if (!world_tables_idle(ctx->spawn)) return ZARN_EBUSY;
  uint8_t b[CONVEYOR_RECORD_SIZE];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  if (load_le16(b) != CONVEYOR_CLASS) return ZARN_EINVAL;
  WorldObject* o = world_handle_object(ctx->spawn, load_le32(b + 8), nullptr);
  if (!o || !o->model_link) return ZARN_ENODATA;
  if (o->retired || o->actor) return ZARN_EBUSY;
  ConveyorActor* c = nullptr;
  Actor* made = nullptr;
  rc = conveyor_make(&made, ctx, o, {true, load_le32(b + 4)}, &c);
  if (rc != ZARN_OK) return rc;
  c->actor.flags = load_le16(b + 2);
  // With a keep mask of 0x30, a recorded state of 0x1F and a live one of 0x22 give 0x0F | 0x20 =
  // 0x2F. The live state is read after binding, so bits that binding set within the mask survive.
  const uint32_t kept = WORLD_OBJECT_BINDING_KEEP;  // the object's own, not the record's
  world_object_state_set(o, (load_le32(b + 12) & ~kept) | (o->lit.state & kept));
  c->speed = x87_from_bits32(load_le32(b + 16));
  memcpy(c->part_flags, b + 20, CONVEYOR_FLAG_PARTS);
  c->rate_u = x87_from_bits32(load_le32(b + 44));
  c->rate_v = x87_from_bits32(load_le32(b + 48));
  c->offset_u = x87_from_bits32(load_le32(b + 52));
  c->offset_v = x87_from_bits32(load_le32(b + 56));
  *slot = made;
  return ZARN_OK;
}

namespace {

int k_retire(Actor* a, int* done) {
  *done = 0;
  ConveyorActor* c = conveyor_of(a);
  return c ? retire_step(c, done) : ZARN_EINVAL;
}
int k_sync(Actor*) { return ZARN_OK; }
int k_update(Actor* a, const EffectUpdateRecord*, int, float) { return conveyor_update(a); }
// The object's own draw after the section gate and the frustum test; the lit draw takes
// the scroll offsets (u, v) as its second word.
int k_draw(Actor* a, void* draw_context, void* view, void*) {
  ConveyorActor* c = conveyor_of(a);
  if (!c || !a->bound || !c->object) return ZARN_EINVAL;
  WorldObject* o = c->object;
  // An object that is hidden, unregistered or without a model is a quiet success, as is one that
  // fails the section or view test; only a failed draw is an error.
  if (!(o->lit.state & WORLD_OBJECT_DRAWABLE) || !o->registered || !o->model_link) return ZARN_OK;
  const ScriptActorNeighbourOps* s = script_actor_neighbours();
  if (!s->section_shown(s->context, o) || !s->box_in_view(s->context, draw_context, o->bounds)) return ZARN_OK;
  float offsets[2] = {c->offset_u, c->offset_v};
  return world_object_draw(o, draw_context, view, view, offsets, nullptr, nullptr, 0) ? ZARN_OK : ZARN_EIO;
}
int k_pre_step(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
// Reports no velocities, with both outputs cleared so the caller never reads stale ones.
int k_motion(Actor*, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  return ZARN_OK;
}
int k_contact(Actor*, void*, float*, float) { return ZARN_OK; }
ActorController* k_controller(Actor*) { return nullptr; }
int k_step(Actor*, const PhysicsStepRate*, int* moved) {
  *moved = 0;
  return ZARN_OK;
}
int k_stage(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int k_references(Actor*, void*, void*) { return ZARN_OK; }
int k_part(const Actor*, const WorldObject* o, int32_t part, float out[16]) {
  return world_object_model_part_transform(o, part, out);
}
int k_motion_get(Actor* a, void* motion) { return conveyor_motion_get(a, static_cast<ControllerContact*>(motion)); }
float k_swing(Actor*) { return 0.0f; }

// The entries are matched by position, so their order must follow the members of ActorKindOps.
const ActorKindOps kConveyorKind = {k_retire,     k_sync,    k_update,     k_draw,       k_pre_step,
                                    k_motion,     k_contact, k_controller, k_step,       k_stage,
                                    k_references, k_part,    k_motion_get, k_swing};

}  // namespace

const ActorKindOps* conveyor_kind_ops(void) { return &kConveyorKind; }
