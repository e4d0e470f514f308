/*
 * Runs the actors that scripts put on a world object: creation, takeover of an object from its
 * previous actor, the per-step update, and retirement. The creation functions go through
 * create_common, which takes the borrows, registers and binds; a takeover then retires the old
 * actor and may freeze its pose in a fixed controller. basic_actor_update drives attachments, life
 * and particles, and ends in the script handlers or in retirement. Retirement can answer busy and
 * be repeated, so progress is kept in the actor itself. The reference count in lifetime decides
 * when basic_free runs, and errors are latched in owner.error or update_error.
 */
#include "game/actors/basic_actor.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/attachments.h"
#include "game/actors/carried_spline.h"
#include "game/actors/controller_internal.h"
#include "game/actors/generic_actor.h"
#include "game/actors/rigid_body.h"
#include "game/actors/script_actor_internal.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/world_step.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"

namespace {

// Answers that mean "try again"; basic_actor_update passes them on without latching them as a
// permanent error.
bool busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// The basic actor behind an actor header, or null for any other kind-6 record.
BasicActor* basic_of(const Actor* a) {
  if (!a || a->kind != BASIC_ACTOR_KIND) return nullptr;
  void* payload = actor_kind_object(a);
  // The payload bound for a basic actor is its owner field, so stepping back by that offset must
  // land on the header itself. This also relies on the header being the first member of
  // BasicActor, which makes the cast below valid.
  if (!payload || (uintptr_t)payload - offsetof(BasicActor, owner) != (uintptr_t)a) return nullptr;
  return (BasicActor*)(uintptr_t)a;
}

// The object set and the counters are not required here; create_common tests the set before using
// it.
bool context_ok(const ActorScriptContext* c) {
  return c && c->spawn && c->registry && c->registry->context && c->spawn->octree && c->spawn->module &&
         c->script_instance && c->spawn->constants && c->spawn->tables;
}

// Runs when the last lifetime reference goes, and directly from create_common on a half-built
// block. Each borrow is therefore returned only if its held flag or pointer says it was taken, and
// the context may still be null.
void basic_free(void* user) {
  BasicActor* b = (BasicActor*)user;
  const ActorSpawnContext* s = b->context ? b->context->spawn : nullptr;
  actor_unlink(&b->actor);
  if (b->actor.bound) actor_unbind(&b->actor);
  if (ActorAttachments* att = b->owner.attachments) {
    attachments_release(att);
    particle_list_free(att);
    if (att->controller) controller_release(&att->controller, s ? s->rider_context : nullptr,
                                            s ? s->sound_world : nullptr);
    free(att);
  }
  if (b->transient) controller_release(&b->transient, s ? s->rider_context : nullptr, s ? s->sound_world : nullptr);
  if (b->source_lifetime) actor_lifetime_release(b->source_lifetime);
  if (b->object_held) world_object_return(b->object);
  if (b->script_held) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    n->script_return(n->context, b->script_instance);
  }
  free(b);
}

// Readiness of the actor a takeover replaces.
int source_ready(Actor* src) {
  // Refused before anything is created, so a takeover that cannot go ahead leaves the source
  // untouched. A source already retiring answers busy, and a latched error of the source is
  // returned as it is.
  if (src->kind >= ACTOR_KIND_COUNT) return ZARN_ENOTSUP;
  switch (src->kind) {
    case 2: case 3: case 5: {
      ControllerOwner* o = (ControllerOwner*)actor_kind_object(src);
      if (!o) return ZARN_ENOTSUP;
      if (src->kind == 5 && o->retiring) return ZARN_EBUSY;
      if (o->error) return o->error;
      break;
    }
    case BASIC_ACTOR_KIND:
      if (BasicActor* b = basic_of(src)) {
        if (b->owner.retiring) return ZARN_EBUSY;
        if (b->owner.error) return b->owner.error;
      }
      break;
    default:
      break;
  }
  ActorController* c = actor_controller_get(src);
  if (c && c->type >= CONTROLLER_TYPE_COUNT) return ZARN_ENOTSUP;
  return ZARN_OK;
}

// Allocation, borrows, registration and binding shared by every creation.
int create_common(Actor** out, BasicActor** made, const ActorScriptContext* c, WorldObject* o, uint32_t klass,
                  Actor* source, const uint32_t* id = nullptr) {
  *made = nullptr;
  // Zeroed memory matters: basic_free reads the held flags and pointers to tell how far creation
  // got.
  BasicActor* b = (BasicActor*)calloc(1, sizeof *b);
  if (!b) return ZARN_ENOMEM;
  // The count of one is the creation's own reference. It is dropped by basic_retire when
  // retirement completes, or below when registration fails.
  b->lifetime = {1, basic_free, b};
  // A negative life means no countdown: update_steps never decrements it, and a takeover actor
  // with it is not retired by expire or path_end.
  b->life = -1;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int rc = n->script_borrow(n->context, c->script_instance);
  if (rc != ZARN_OK) {
    // Nothing is held yet, so a plain free is enough; from here on failures go through basic_free.
    free(b);
    return rc;
  }
  b->script_held = 1;
  b->script_instance = c->script_instance;
  if (!world_object_borrow(o)) {
    basic_free(b);
    return ZARN_EBUSY;
  }
  b->object = o;
  b->object_held = 1;
  b->octree = c->spawn->octree;
  b->module = c->spawn->module;
  b->draw_record = c->spawn->constants;
  b->context = c;
  b->counters = c->counters;
  b->owner.actor = &b->actor;
  b->owner.script_instance = c->script_instance;
  if (source) {
    // The hold keeps the source's memory readable until script_source_retire has seen it finish,
    // which may take several calls.
    rc = actor_lifetime_hold(source->lifetime);
    if (rc != ZARN_OK) {
      basic_free(b);
      return ZARN_EBUSY;
    }
    b->source = source;
    b->source_lifetime = source->lifetime;
  }
  *out = &b->actor;
  // A restored actor is registered under the id it is given; the others let the registry choose.
  rc = id ? actor_register_as(c->registry, &b->actor, BASIC_ACTOR_BUCKET, klass, *id)
          : actor_register(c->registry, &b->actor, BASIC_ACTOR_BUCKET, klass);
  if (rc == ZARN_OK) rc = actor_bind(&b->actor, BASIC_ACTOR_KIND, &b->owner, o, &b->lifetime);
  if (rc == ZARN_OK) {
    b->actor.flags |= 1;
    // An object already in a set is not added twice, and a context without a set skips this.
    if (!(o->lit.state & WORLD_OBJECT_SET_MEMBER) && c->set) rc = world_object_set_add(c->set, o);
  }
  if (rc != ZARN_OK) {
    *out = nullptr;
    // Dropping the creation's reference leads to basic_free, which unlinks, unbinds and returns
    // the borrows. The caller's pointer is cleared first, as the block may be gone afterwards.
    actor_lifetime_release(&b->lifetime);
    return rc;
  }
  *made = b;
  return ZARN_OK;
}

// Used once the actor is registered and handed out, when it can no longer be simply freed. The
// first error stays in owner.error, so updates and transform reads return it, while basic_retire
// does not test it and can still take the actor down.
int latch_creation(BasicActor* b, int rc) {
  if (rc != ZARN_OK && !b->owner.error) b->owner.error = rc;
  return rc;
}

// Retires the actor a takeover replaced; 16 (or its answer) until that has finished.
int source_retire(BasicActor* b) {
  int rc = script_source_retire(&b->source, &b->source_lifetime, &b->retire_error);
  if (rc != ZARN_OK) b->actor.retire_waiting = 1;
  return rc;
}

void state_restore(WorldObject* o, uint32_t keep) { script_object_state_restore(o, keep); }

int retire_self(BasicActor* b) {
  // The slot is a local copy, so clearing it does not tell other holders. After success the actor
  // may be freed unless the caller holds its lifetime.
  Actor* slot = &b->actor;
  return actor_kind6_retire(&slot);
}

// Class 0 leaves a marker behind: class 6 or 19, or nothing.
int retire_leaving(BasicActor* b, uint32_t marker) {
  WorldObject* o = b->object;
  // Retirement returns the actor's own borrow of the object, so a second one keeps the object for
  // the marker.
  if (!world_object_borrow(o)) return ZARN_EBUSY;
  int rc = retire_self(b);
  if (rc == ZARN_OK && marker) {
    Actor* g = nullptr;
    // The context is read from the actor after it has retired; this works because
    // basic_actor_update holds the lifetime across the call.
    rc = actor_generic_spawn(&g, b->context, o, marker);
  }
  world_object_return(o);
  return rc;
}

int expire(BasicActor* b) {
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int ran = 0;
  // The script gets the first say: if its handler ran, the actor is left as it is and the script
  // decides what follows.
  int rc = n->handler4(n->context, b->script_instance, b->object, &ran);
  if (rc != ZARN_OK || ran) return rc;
  if (b->actor.klass == BASIC_CLASS_EMITTER || b->actor.klass == BASIC_CLASS_PLAIN) {
    state_restore(b->object, WORLD_OBJECT_BINDING_KEEP);
    return retire_self(b);
  }
  // Only the takeover class gets here. End mode 0 leaves one marker class, 3 the other, and the
  // remaining modes retire without a marker.
  if (b->life < 0) return ZARN_OK;
  uint32_t marker = b->end_mode == 0   ? (uint32_t)GENERIC_CLASS_MARKER
                    : b->end_mode == 3 ? (uint32_t)GENERIC_CLASS_MARKER19
                                       : 0u;
  return retire_leaving(b, marker);
}

int controller_retire(BasicActor* b, ActorController** slot) {
  const ActorSpawnContext* s = b->context->spawn;
  int rc = controller_release(slot, s->rider_context, s->sound_world);
  // A release that succeeds but leaves the slot filled has not finished, so it is turned into busy
  // and the caller comes back.
  if (rc == ZARN_OK && *slot) rc = ZARN_EBUSY;
  if (rc != ZARN_OK) b->actor.retire_waiting = 1;
  return rc;
}

// Can be called again after a busy answer: finished steps have cleared their pointer or set their
// flag and are passed over. Only done says that the actor is gone; the return value may be an
// error even then, because a failure of the source's retirement is reported at the end.
int basic_retire(Actor* a, int* done) {
  *done = 0;
  BasicActor* b = basic_of(a);
  if (!b) return ZARN_EINVAL;
  // Asked before any change, so a blocked actor keeps running as before.
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  // Cleared for each attempt; source_retire and controller_retire set it again if they have to
  // wait.
  a->retire_waiting = 0;
  b->owner.retiring = 1;
  ActorAttachments* att = b->owner.attachments;
  if (att) attachments_release(att);
  rc = source_retire(b);
  if (rc != ZARN_OK) return rc;
  if (b->transient) {
    rc = controller_retire(b, &b->transient);
    if (rc != ZARN_OK) return rc;
  }
  if (att) {
    if (att->controller) {
      // The bounds are synced once, while the controller still exists; the flag stops a repeated
      // attempt from doing it again.
      if (!b->placed) {
        controller_bounds_sync(a, att->controller);
        b->placed = 1;
      }
      rc = controller_retire(b, &att->controller);
      if (rc != ZARN_OK) return rc;
    }
    rc = actor_attachments_retire(&b->owner.attachments);
    if (rc != ZARN_OK) return rc;
  }
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(b->object);
  // Cleared so that basic_free does not return the same borrow a second time.
  b->object_held = 0;
  // Read before the release, which may free the actor.
  int result = b->retire_error;
  *done = 1;
  actor_lifetime_release(&b->lifetime);
  return result;
}

// The path-end branch: a finished train hands over to the script's handler 3.
int path_end(BasicActor* b, bool* ended) {
  *ended = false;
  ActorAttachments* att = b->owner.attachments;
  ActorController* c = att ? att->controller : nullptr;
  // Only a spline train that has stopped moving counts as finished; with any other controller the
  // update goes on normally.
  if (!c || c->type != CONTROLLER_SPLINE_TRAIN || c->moving > 0) return ZARN_OK;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int ran = 0;
  int rc = n->handler3(n->context, b->script_instance, b->object, &ran);
  // If the handler ran, ended stays false and update_steps still follows in this update.
  if (rc != ZARN_OK || ran) return rc;
  *ended = true;
  if (b->actor.klass == BASIC_CLASS_EMITTER || b->actor.klass == BASIC_CLASS_PLAIN) {
    state_restore(b->object, 0);
    return retire_self(b);
  }
  // A takeover actor without a countdown stays, but ended is already true, so update_steps is
  // skipped and the handler is asked again next time.
  if (b->life < 0) return ZARN_OK;
  // Unlike expire, end mode 3 leaves no marker here.
  return retire_leaving(b, b->end_mode == 0 ? (uint32_t)GENERIC_CLASS_MARKER : 0u);
}

int update_steps(BasicActor* b) {
  Actor* a = &b->actor;
  ActorAttachments* att = b->owner.attachments;
  ActorController* c = att ? att->controller : nullptr;
  int rc = ZARN_OK;
  if (c) {
    int moved = 0;
    // With a stepping rate set on the registry the controller is only polled here; otherwise this
    // call steps it.
    rc = a->registry && a->registry->stepping_rate ? controller_update_poll(c, &moved)
                                                   : controller_step_default(c, &moved);
    if (rc != ZARN_OK) return rc;
    if (moved) a->flags |= 1;
  }
  if (att) {
    rc = attachments_update(att);
    if (rc != ZARN_OK) return rc;
  }
  // The attachment update may have led to the actor being unbound, and then nothing below may
  // touch it.
  if (!a->bound) return ZARN_OK;
  // While life is positive, the particles, carried splines and controller events below are not
  // reached. With life 2, the first update leaves 1 and returns, and the second reaches 0 and
  // expires.
  if (b->life > 0) {
    if (--b->life == 0) return expire(b);
    return ZARN_OK;
  }
  if (!att) return ZARN_OK;
  const float* box = nullptr;
  if (c) {
    rc = controller_bounds_get(c, &box);
    if (rc != ZARN_OK) return rc;
  }
  int32_t rate = 0;
  rc = game_module_step_rate_get(b->module, &rate);
  if (rc == ZARN_OK) rc = particle_list_step(att, rate);
  if (rc != ZARN_OK) return rc;
  // Splines are carried by the controller's bounds, so without a controller they stay where they
  // are.
  if (box)
    for (CarriedSpline* s = att->splines; s; s = s->next) {
      rc = spline_carry_move(s, box);
      if (rc != ZARN_OK) return rc;
    }
  if (c) {
    int ended = 0;
    rc = controller_event_poll(c, &ended);
    if (rc == ZARN_OK && ended) rc = expire(b);
  }
  return rc;
}

int k_update(Actor* a, const EffectUpdateRecord*, int, float) { return basic_actor_update(a); }

int k_sync(Actor* a) {
  BasicActor* b = basic_of(a);
  if (!b) return ZARN_EINVAL;
  ActorController* c = b->owner.attachments ? b->owner.attachments->controller : nullptr;
  // A spline train's pose is not written into the object here.
  if (!c || c->type == CONTROLLER_SPLINE_TRAIN) return ZARN_OK;
  const float* t = nullptr;
  int rc = controller_transform_get(c, &t);
  if (rc != ZARN_OK) return rc;
  // The 64 bytes are the sixteen floats of the matrix; the boxes are then refreshed from the
  // object's new copy.
  memcpy(b->object->lit.transform, t, 64);
  return controller_boxes_refresh(a, c, b->object->lit.transform);
}

int k_draw(Actor*, void*, void*, void*) { return ZARN_OK; }
int k_pre_step(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int k_motion(Actor*, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  return ZARN_OK;
}
int k_contact(Actor*, void*, float*, float) { return ZARN_OK; }
ActorController* k_controller(Actor* a) {
  BasicActor* b = basic_of(a);
  return b && b->owner.attachments ? b->owner.attachments->controller : nullptr;
}
int k_step(Actor* a, const PhysicsStepRate* rate, int* moved) {
  *moved = 0;
  ActorController* c = k_controller(a);
  return c ? controller_world_step(c, rate, moved) : ZARN_OK;
}
int k_stage(Actor* a, const PhysicsStepRate* rate) {
  ActorController* c = k_controller(a);
  return c ? controller_contact_stage(c, rate) : ZARN_OK;
}
int k_references(Actor*, void*, void*) { return ZARN_OK; }
int k_part(const Actor* a, const WorldObject* o, int32_t part, float out[16]) {
  const float* t = nullptr;
  // The part is placed from the actor's current pose, which is the controller's when there is one
  // and may differ from the object's own.
  int rc = basic_actor_transform_get(const_cast<Actor*>(a), &t);
  if (rc != ZARN_OK) return rc;
  return world_object_part_transform_from(o, part, t, out);
}
int k_motion_get(Actor* a, void* motion) {
  ActorController* c = k_controller(a);
  return c ? controller_motion_get(c, static_cast<ControllerContact*>(motion)) : ZARN_OK;
}
float k_swing(Actor*) { return 0.0f; }

// Filled by position, so the order must match the members of ActorKindOps.
const ActorKindOps kBasicKind = {basic_retire, k_sync,    k_update,   k_draw,       k_pre_step,
                                 k_motion,     k_contact, k_controller, k_step,     k_stage,
                                 k_references, k_part,    k_motion_get, k_swing};

}  // namespace

// OK means that the source is gone or never existed. An error from a retirement that did complete
// goes into retire_error, first one kept, and is not returned; an incomplete one gives its error,
// or busy if it gave none.
int script_source_retire(Actor** source, ActorLifetime** lifetime, int32_t* retire_error) {
  Actor* src = *source;
  if (!src) return ZARN_OK;
  int done = 0;
  int rc = actor_retire_blocked(src);
  if (rc == ZARN_OK) {
    src->retire_waiting = 0;
    rc = actor_retire_now(src, &done);
  }
  if (!done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
  *source = nullptr;
  // The pointers are cleared before the release, so a repeated call finds nothing left to do.
  ActorLifetime* held = *lifetime;
  *lifetime = nullptr;
  actor_lifetime_release(held);
  if (rc != ZARN_OK && !*retire_error) *retire_error = rc;
  return ZARN_OK;
}

void script_object_state_restore(WorldObject* o, uint32_t keep) {
  uint32_t s = o->lit.state;
  uint32_t r = world_object_state_compute(s, 0xFFFF0000u) | 2u;
  // Bits in keep come from the old state, all others from the computed one. With keep 0x60, old
  // 0x40 and computed 0x22, the result is 0x42.
  world_object_state_set(o, (r & ~keep) | (s & keep));
}

// Mode 1 forces the low three bits to 101, so 0x1F becomes 0x1D; mode 0 clears the low four,
// giving 0x10. Other modes act only if both low bits are set: 0x13 becomes 0x15, while 0x12 stays.
uint32_t basic_visibility_apply(uint32_t s, int32_t mode) {
  if (mode == 1) return (s & ~7u) | 5u;
  if (mode == 0) return s & ~0xFu;
  if ((s & 3u) == 3u) return (s & ~6u) | 4u;
  return s;
}

namespace {

// The source's path pose, when it is not the object's own transform.
int pose_read(Actor* src, const WorldObject* o, float pose[16], bool* adopt) {
  *adopt = false;
  ActorController* sc = src ? actor_controller_get(src) : nullptr;
  if (!sc) return ZARN_OK;
  const float* t = nullptr;
  int rc = controller_transform_get(sc, &t);
  if (rc != ZARN_OK) return rc;
  // Compares addresses, not values: a controller that hands out the object's own matrix needs no
  // adoption. Otherwise the pose is copied, since the controller goes away with the source; pose
  // stays unwritten when adopt is false.
  if (t != o->lit.transform) {
    memcpy(pose, t, 64);
    *adopt = true;
  }
  return ZARN_OK;
}

// Retires the source, then freezes an adopted pose in a fixed controller.
int takeover_finish(BasicActor* b, bool adopt, const float pose[16]) {
  WorldObject* o = b->object;
  // Kept because retiring the source may change the object's state; it is put back only when a
  // pose is adopted.
  uint32_t saved = o->lit.state;
  int rc = source_retire(b);
  if (rc != ZARN_OK) return latch_creation(b, rc);
  if (!adopt) return ZARN_OK;
  world_object_state_set(o, saved);
  // A carried emitter list may already have brought an attachment set, which must be reused.
  if (!b->owner.attachments) {
    b->owner.attachments = (ActorAttachments*)calloc(1, sizeof(ActorAttachments));
    if (!b->owner.attachments) return latch_creation(b, ZARN_ENOMEM);
  }
  ActorAttachments* att = b->owner.attachments;
  rc = controller_create_fixed(&att->controller, &b->actor, pose);
  if (rc != ZARN_OK) return latch_creation(b, rc);
  att->controller->octree = b->octree;
  att->controller->constants = b->draw_record;
  att->controller->module = b->module;
  // Both collision bits are replaced, so the object collides through the actor's controller.
  world_object_state_set(o, (o->lit.state & ~0x60u) | WORLD_OBJECT_COLLIDE_ACTOR);
  b->adopted = 1;
  b->placed = 0;
  return latch_creation(b, controller_boxes_refresh(&b->actor, att->controller, pose));
}

}  // namespace

int basic_actor_take_over(Actor** out, const ActorScriptContext* c, WorldObject* o,
                          const BasicTakeoverParams* p) {
  // The caller must pass an empty slot. After an error it may hold an actor all the same, with the
  // error latched.
  if (!out || *out) return ZARN_EINVAL;
  if (!o || !p || !context_ok(c)) return ZARN_EINVAL;
  Actor* src = o->actor;
  if (src) {
    if (!src->bound || actor_object(src) != o) return ZARN_ENOTSUP;
    int rc = source_ready(src);
    if (rc != ZARN_OK) return rc;
  }
  float pose[16];
  bool adopt = false;
  // The pose, like the step rate below, is fetched before create_common, so a failure here has
  // nothing to undo.
  int rc = pose_read(src, o, pose, &adopt);
  if (rc != ZARN_OK) return rc;
  int32_t rate = 0;
  rc = game_module_step_rate_get(c->spawn->module, &rate);
  if (rc != ZARN_OK) return rc;
  BasicActor* b = nullptr;
  rc = create_common(out, &b, c, o, BASIC_CLASS_TAKEOVER, src);
  if (rc != ZARN_OK) return rc;
  // Seconds become updates: rate 60 and lifetime 2.0 give 120. A lifetime of -1.0 gives -60, which
  // counts as no countdown.
  b->life = x87_low32(x87_to_int(x87_mul_f32(x87_load_f32(x87_i32_to_f32(rate)), p->lifetime)));
  b->end_mode = p->end_mode;
  rc = takeover_finish(b, adopt, pose);
  if (rc != ZARN_OK) return rc;
  // Applied last, because retiring the source and adopting its pose both write the state.
  world_object_state_set(o, basic_visibility_apply(o->lit.state, p->visibility));
  return ZARN_OK;
}

int basic_actor_carry_emitter(Actor** out, const ActorScriptContext* c, WorldObject* o, const uint8_t* description) {
  if (!out || *out) return ZARN_EINVAL;
  if (!o || !description || !context_ok(c)) return ZARN_EINVAL;
  Actor* src = o->actor;
  if (!src || !src->bound || actor_object(src) != o) return ZARN_EINVAL;
  int rc = source_ready(src);
  if (rc != ZARN_OK) return rc;
  ActorAttachments* from = actor_attachments_get(src);
  // The whole list is checked before anything changes, so a particle that cannot be carried never
  // leaves it half moved.
  for (ParticleAttachment* n = from ? from->particles : nullptr; n; n = n->next) {
    if (n->kind < PARTICLE_EFFECT || n->kind > PARTICLE_SPRITE) return ZARN_ENOTSUP;
    if (n->kind == PARTICLE_EMITTER && (!n->payload || !n->payload->emitter)) return ZARN_ENOTSUP;
  }
  float pose[16];
  bool adopt = false;
  rc = pose_read(src, o, pose, &adopt);
  if (rc != ZARN_OK) return rc;
  ActorAttachments* set = nullptr;
  if (from && from->particles) {
    // Allocated before the actor exists, so running out of memory leaves the source as it was.
    set = (ActorAttachments*)calloc(1, sizeof *set);
    if (!set) return ZARN_ENOMEM;
  }
  BasicActor* b = nullptr;
  rc = create_common(out, &b, c, o, BASIC_CLASS_EMITTER, src);
  if (rc != ZARN_OK) {
    free(set);
    return rc;
  }
  if (set) {
    // The list changes owner as a whole. This must come before takeover_finish, which retires the
    // source along with whatever it still owns; the old emitters are stopped and the new one is
    // added at the end.
    for (ParticleAttachment* n = from->particles; n; n = n->next)
      if (n->kind == PARTICLE_EMITTER) emitter_stop(n);
    set->particles = from->particles;
    from->particles = nullptr;
    b->owner.attachments = set;
  }
  rc = takeover_finish(b, adopt, pose);
  if (rc != ZARN_OK) return rc;
  return latch_creation(b, basic_actor_emitter_add(*out, b->module, b->draw_record, description));
}

int basic_actor_take_over_by_handle(const ActorScriptContext* c, WorldObject* o, const BasicTakeoverParams* p) {
  if (!c || !p) return ZARN_EINVAL;
  if (p->handle != WORLD_HANDLE_SELF) o = world_handle_object(c->spawn, p->handle, o);
  // A handle that finds no object is not an error; the command simply does nothing.
  if (!o) return ZARN_OK;
  Actor* cur = o->actor;
  if (cur && cur->kind == BASIC_ACTOR_KIND) {
    if (BasicActor* b = basic_of(cur)) {
      if (b->owner.retiring) return ZARN_EBUSY;
      if (b->owner.error) return b->owner.error;
      if (b->update_error) return b->update_error;
    }
  }
  // Objects held by an actor of these classes are left alone and the call reports success.
  if (cur && (cur->klass == 0 || cur->klass == 6 || cur->klass == 9 || cur->klass == 22)) return ZARN_OK;
  Actor* made = nullptr;
  return basic_actor_take_over(&made, c, o, p);
}

int basic_actor_create(Actor** out, const ActorScriptContext* c, WorldObject* o, int box_collision, int force,
                       uint32_t klass) {
  if (!out || *out) return ZARN_EINVAL;
  // The object must have no actor; replacing one is the job of the takeover functions.
  if (!o || !context_ok(c) || o->actor) return ZARN_EINVAL;
  if (klass != BASIC_CLASS_TAKEOVER && klass != BASIC_CLASS_EMITTER && klass != BASIC_CLASS_PLAIN)
    return ZARN_EINVAL;
  BasicActor* b = nullptr;
  int rc = create_common(out, &b, c, o, klass, nullptr);
  if (rc != ZARN_OK) return rc;
  uint32_t s = o->lit.state;
  // For the plain class, force or two set low bits turn 0x03 into 0x05. With force, bit 0 is kept
  // as it was, so 0x02 becomes 0x04.
  if (klass == BASIC_CLASS_PLAIN && (force || (s & 3u) == 3u)) s = (s & ~6u) | 4u;
  if (box_collision) s = (s & ~0x60u) | WORLD_OBJECT_COLLIDE_BOX;
  world_object_state_set(o, s);
  return ZARN_OK;
}

// Unlike basic_actor_create, it writes no visibility or collision bits itself, and life stays at
// -1 until the caller sets it.
int basic_actor_restore_create(Actor** out, const ActorScriptContext* c, WorldObject* o, uint32_t klass,
                               uint32_t id) {
  if (!out || *out) return ZARN_EINVAL;
  if (!o || !context_ok(c) || o->actor) return ZARN_EINVAL;
  if (klass != BASIC_CLASS_TAKEOVER && klass != BASIC_CLASS_EMITTER && klass != BASIC_CLASS_PLAIN)
    return ZARN_EINVAL;
  BasicActor* b = nullptr;
  return create_common(out, &b, c, o, klass, nullptr, &id);
}

int basic_actor_create_plain(Actor** out, const ActorScriptContext* c, WorldObject* o, int box_collision,
                             int force) {
  return basic_actor_create(out, c, o, box_collision, force, BASIC_CLASS_PLAIN);
}

int basic_actor_emitter_add(Actor* a, GameModule* module, const WorldConstants* w, const uint8_t* description) {
  BasicActor* b = basic_of(a);
  // The module and constants must be the very ones the actor was created with.
  if (!b || !description || !a->bound || module != b->module || w != b->draw_record) return ZARN_EINVAL;
  if (b->owner.retiring || b->owner.error || b->update_error) return ZARN_EBUSY;
  const float* t = nullptr;
  int rc = basic_actor_transform_get(a, &t);
  if (rc != ZARN_OK) return rc;
  // The attachment pointer goes in by address, as the actor may not have a set yet.
  return effect_object_attach(&b->owner.attachments, module, b->counters, w, t, description);
}

int basic_actor_create_with_emitter(Actor** out, const ActorScriptContext* c, WorldObject* o,
                                    const uint8_t* description) {
  if (!out || *out || !description) return ZARN_EINVAL;
  int rc = basic_actor_create(out, c, o, 0, 0, BASIC_CLASS_EMITTER);
  if (rc != ZARN_OK) return rc;
  BasicActor* b = basic_of(*out);
  // A failed attach leaves the actor registered and in the caller's slot, with the error latched.
  return latch_creation(b, basic_actor_emitter_add(*out, b->module, b->draw_record, description));
}

// The controller's matrix wins over the object's. The pointer is borrowed, so copy the matrix
// before retiring the actor or replacing its controller.
int basic_actor_transform_get(Actor* a, const float** out) {
  if (out) *out = nullptr;
  BasicActor* b = basic_of(a);
  if (!b || !out) return ZARN_EINVAL;
  if (b->owner.retiring) return ZARN_EBUSY;
  if (b->owner.error) return b->owner.error;
  if (b->update_error) return b->update_error;
  ActorController* c = b->owner.attachments ? b->owner.attachments->controller : nullptr;
  if (c) return controller_transform_get(c, out);
  if (!b->object) return ZARN_EINVAL;
  *out = b->object->lit.transform;
  return ZARN_OK;
}

int basic_actor_update(Actor* a) {
  BasicActor* b = basic_of(a);
  if (!b || !a->bound) return ZARN_EINVAL;
  if (b->owner.retiring) return ZARN_EBUSY;
  if (b->owner.error) return b->owner.error;
  if (b->update_error) return b->update_error;
  if (b->transient) return ZARN_EBUSY;
  // The steps below may retire the actor; this hold keeps its memory valid until the release at
  // the end.
  if (actor_lifetime_hold(&b->lifetime) != ZARN_OK) return ZARN_EBUSY;
  if (b->contact_cooldown > 0) --b->contact_cooldown;
  bool ended = false;
  int rc = path_end(b, &ended);
  if (rc == ZARN_OK && !ended) {
    rc = update_steps(b);
    // Only lasting failures of update_steps are latched and stop later updates; busy answers can
    // be retried, and errors from path_end are returned but not stored.
    if (rc != ZARN_OK && !busy(rc) && !b->update_error) b->update_error = rc;
    // Read again, since the update may have replaced or retired the set. An emitter actor retires
    // itself once no particles are left; the bound test skips one that has already gone.
    ActorAttachments* att = b->owner.attachments;
    if (rc == ZARN_OK && a->bound && a->klass == BASIC_CLASS_EMITTER && (!att || !att->particles))
      rc = retire_self(b);
  }
  actor_lifetime_release(&b->lifetime);
  return rc;
}

int actor_kind6_retire(Actor** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  int done = 0;
  int rc = basic_retire(*slot, &done);
  // The slot is cleared whenever retirement completed, even if an error is returned with it;
  // otherwise the caller keeps it and calls again.
  if (done) *slot = nullptr;
  return rc;
}

ActorAttachments* actor_attachments_get(Actor* a) {
  if (!a) return nullptr;
  switch (a->kind) {
    case 2: case 3: case 5: case 6: {
      // For all these kinds the bound payload is read as a ControllerOwner, so for kind 6 it need
      // not belong to a basic actor.
      ControllerOwner* o = (ControllerOwner*)actor_kind_object(a);
      return o ? o->attachments : nullptr;
    }
    default:
      return nullptr;
  }
}

const ActorKindOps* basic_actor_kind_ops(void) { return &kBasicKind; }
