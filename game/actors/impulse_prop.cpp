/*
 * Runs a scripted object as an actor whose spring and swing state is stepped either by the frame
 * update or by the physics step. Both entries reach update_body through update: the plain one
 * steps the state itself, the replay one only notes the coming rate in pending_rate, which
 * impulse_prop_physics checks and clears. Steps mark the part matrices stale and
 * impulse_prop_part_get poses them again on demand. create_prop collects the references, k_retire
 * gives them up in resumable stages, and the last lifetime release runs impulse_prop_free. Other
 * actor code gets here through the kImpulseKind table.
 */
#include "game/actors/impulse_prop.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_neighbours.h"
#include "game/actors/attachments.h"
#include "game/actors/carried_spline.h"
#include "game/actors/controller_internal.h"
#include "game/actors/rigid_body.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/world_step.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

// Bounds the matrix table: 4096 parts of 64 bytes are 256 KiB.
const uint32_t kMaxParts = 4096;
const uint32_t kSmallGainBits = 0x358637BD;  // 0.000001

// Both codes mean "call again later", so latch must not turn them into a lasting error.
bool busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Checks the links that later code follows without testing again; k_retire, for one, reads
// context->spawn directly.
bool context_ok(const ActorScriptContext* c) {
  return c && c->spawn && c->registry && c->registry->context && c->spawn->octree && c->spawn->module &&
         c->script_instance && c->spawn->constants && c->spawn->tables;
}

// Null both without attachments and without a controller in them; callers then fall back to the
// object's own transform and box.
ActorController* controller_of(const ImpulseProp* p) {
  return p->owner.attachments ? p->owner.attachments->controller : nullptr;
}

void release_controller(ImpulseProp* p, ActorController** slot) {
  const ActorSpawnContext* s = p->context ? p->context->spawn : nullptr;
  controller_release(slot, s ? s->rider_context : nullptr, s ? s->sound_world : nullptr);
}

// The lifetime's release function, also called directly when create_prop cannot borrow the object.
// It therefore has to cope with a half-built prop: the held flags and null pointers from calloc
// tell which references were really taken. impulse_prop_of also compares against its address to
// recognise a prop.
void impulse_prop_free(void* user) {
  ImpulseProp* p = (ImpulseProp*)user;
  actor_unlink(&p->actor);
  if (p->actor.bound) actor_unbind(&p->actor);
  if (ActorAttachments* att = p->owner.attachments) {
    attachments_release(att);
    particle_list_free(att);
    // The controller slot lies inside the attachments block, so it is emptied before the block is
    // freed.
    if (att->controller) release_controller(p, &att->controller);
    spline_carry_release_all(&att->splines);
    free(att);
  }
  if (p->transient) release_controller(p, &p->transient);
  if (p->object_held) world_object_return(p->object);
  if (p->script_held) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    n->script_return(n->context, p->script_instance);
  }
  free(p->parts);
  free(p);
}

// Keeps the first lasting error. entry_check then returns it on every later frame or physics call,
// so the prop stays stopped instead of stepping on from a half-done update.
void latch(ImpulseProp* p, int rc) {
  if (rc != ZARN_OK && !busy(rc) && !p->update_error) p->update_error = rc;
}

// A new controller or a finished train: the parts are posed again on next use.
int owner_refresh(ControllerOwner* owner) {
  if (!owner || !owner->actor) return ZARN_EINVAL;
  owner->actor->flags |= IMPULSE_PARTS_DIRTY;
  return ZARN_OK;
}

// Starts at rest: height1 equals rest1, and the memset leaves rates, angles and inputs zero. g2 is
// scaled down, so a script value of 500 is stored as about 0.0005.
void state_setup(ImpulseState* s, const ImpulsePropParams* q, float height) {
  memset(s, 0, sizeof *s);
  s->k1 = q->k1;
  s->c1 = q->c1;
  s->g1 = q->g1;
  s->k2 = q->k2;
  s->c2 = q->c2;
  s->g2 = mul(q->g2, x87_from_bits32(kSmallGainBits));
  s->rest1 = height;
  s->height1 = height;
}

// The gates every frame and step entry shares; normal: the frame update outside a
// stepping period.
int entry_check(ImpulseProp* p) {
  if (!p || !p->actor.bound || !p->module) return ZARN_EINVAL;
  // Tested before the latched error, so a failed prop that is being retired answers 16 and not its
  // old error.
  if (p->owner.retiring) return ZARN_EBUSY;
  if (p->update_error) return p->update_error;
  return ZARN_OK;
}

int retire_now(ImpulseProp* p) {
  Actor* slot = &p->actor;
  return impulse_prop_retire(&slot);
}

// The script's handler ran, or the prop retired in its place.
int handler_or_retire(ImpulseProp* p, bool handler3) {
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  // Stays 0 when the script has no handler to run, and only then does the prop retire. A handler
  // error is returned without retiring.
  int ran = 0;
  int rc = handler3 ? n->handler3(n->context, p->script_instance, p->object, &ran)
                    : n->handler4(n->context, p->script_instance, p->object, &ran);
  if (rc != ZARN_OK || ran) return rc;
  return retire_now(p);
}

int update_body(ImpulseProp* p, bool replay) {
  Actor* a = &p->actor;
  if (p->contact_cooldown > 0) --p->contact_cooldown;
  ActorAttachments* att = p->owner.attachments;
  ActorController* c = att ? att->controller : nullptr;
  // A train that has stopped moving ends the frame here: the handler or the retirement takes the
  // place of the whole update.
  if (c && c->type == CONTROLLER_SPLINE_TRAIN && c->moving <= 0) return handler_or_retire(p, true);
  int rc = ZARN_OK;
  if (c) {
    int moved = 0;
    rc = replay ? controller_update_poll(c, &moved) : controller_step_default(c, &moved);
    if (rc != ZARN_OK) return rc;
    if (moved) a->flags |= IMPULSE_PARTS_DIRTY;
  }
  if (att) {
    rc = attachments_update(att);
    if (rc != ZARN_OK) return rc;
  }
  int32_t rate = 0;
  rc = game_module_step_rate_get(p->module, &rate);
  if (rc != ZARN_OK) return rc;
  if (replay) {
    // With a stepping rate of 90 this stores 90, and impulse_prop_physics then refuses a step at
    // 60 until one at 90 has been taken.
    p->pending_rate = a->registry ? a->registry->stepping_rate : 0;
  } else {
    rc = impulse_state_step(&p->state, (uint32_t)rate);
    if (rc != ZARN_OK) return rc;
    p->pending_rate = 0;
    a->flags |= IMPULSE_PARTS_DIRTY;
  }
  // What follows needs attachments and a bound actor; the state has already been stepped or
  // announced by now.
  if (!att || !a->bound) return ZARN_OK;
  const float* box = nullptr;
  rc = actor_position_get(a, &box);
  if (rc == ZARN_OK) rc = particle_list_step(att, rate);
  if (rc != ZARN_OK) return rc;
  // The box is null, without an error, when there is neither a controller nor a valid box; carried
  // splines then stay where they are.
  if (box)
    for (CarriedSpline* s = att->splines; s; s = s->next) {
      rc = spline_carry_move(s, box);
      if (rc != ZARN_OK) return rc;
    }
  if (!c) return ZARN_OK;
  // Polled last, because the handler or retirement it leads to may take the prop apart.
  int ended = 0;
  rc = controller_event_poll(c, &ended);
  if (rc == ZARN_OK && ended) rc = handler_or_retire(p, false);
  return rc;
}

int update(Actor* a, bool replay) {
  ImpulseProp* p = impulse_prop_of(a);
  int rc = entry_check(p);
  if (rc != ZARN_OK) return rc;
  // An announced 90 answers 16 while the registry still has a stepping rate and is dropped once it
  // has none. Values 0 and 60 skip this check.
  if (!replay && p->pending_rate && p->pending_rate != 60) {
    // A step announced by a stepping period that has since ended is void.
    if (a->registry && a->registry->stepping_rate) return ZARN_EBUSY;
    p->pending_rate = 0;
  }
  if (p->transient) return ZARN_EBUSY;
  // update_body may retire the prop, which drops the reference held since creation. This extra
  // hold keeps the memory valid for the bound test and the release below.
  if (actor_lifetime_hold(&p->lifetime) != ZARN_OK) return ZARN_EBUSY;
  rc = update_body(p, replay);
  // A prop that retired during the update is unbound, and its result is returned without being
  // latched.
  if (a->bound) latch(p, rc);
  actor_lifetime_release(&p->lifetime);
  return rc;
}

// Builds a cube around the pose's translation, whatever the rotation: centre x 10 with radius 2
// spans 8 to 12. The octree receives the old box along with the new one, so p->box is overwritten
// only after the move succeeded.
int octree_move_box(ImpulseProp* p, const float t[16]) {
  float next[8];
  for (int k = 0; k < 3; ++k) {
    next[k] = sub(t[12 + k], p->radius);
    next[4 + k] = add(t[12 + k], p->radius);
  }
  next[3] = next[7] = 1.0f;
  ++p->octree->changes;
  const ActorNeighbourOps* ops = actor_neighbours();
  bool dropped = false;
  if (!ops->octree_move(ops->context, p->octree->octree, p->object, 0, p->box, next, &dropped)) {
    // A refused move can also have taken the object out of the tree. box_lost records that, and
    // impulse_prop_box_refresh inserts the object again at the old box. If it was not dropped, the
    // old box still holds.
    if (dropped) {
      p->object->registered = 0;
      p->box_lost = 1;
    }
    return ZARN_EIO;
  }
  memcpy(p->box, next, 32);
  p->unplaced = 0;
  return ZARN_OK;
}

// ---- the kind table ----

int k_retire(Actor* a, int* done) {
  *done = 0;
  ImpulseProp* p = impulse_prop_of(a);
  if (!p) return ZARN_EINVAL;
  int rc = actor_retire_blocked(a);
  // Nothing has been changed yet when this refuses, so the caller can simply ask again.
  if (rc != ZARN_OK) return rc;
  a->retire_waiting = 0;
  if (!p->owner.retiring) {
    // A lost box goes back first so the object leaves in the octree; a refusal there
    // does not hold the retirement up.
    (void)impulse_prop_box_refresh(a);
    // Set after the refresh, which does nothing once the prop is retiring. It also makes a resumed
    // call skip this first stage.
    p->owner.retiring = 1;
    if (ActorAttachments* att = p->owner.attachments) attachments_release(att);
  }
  const ActorSpawnContext* s = p->context->spawn;
  for (ActorController** slot : {&p->transient, p->owner.attachments ? &p->owner.attachments->controller : nullptr}) {
    if (!slot || !*slot) continue;
    rc = controller_release(slot, s->rider_context, s->sound_world);
    // A release that succeeds but leaves the slot filled counts as unfinished. The prop stays
    // bound with retire_waiting set, and the next call resumes at this loop.
    if (rc == ZARN_OK && *slot) rc = ZARN_EBUSY;
    if (rc != ZARN_OK) {
      a->retire_waiting = 1;
      return rc;
    }
  }
  rc = actor_attachments_retire(&p->owner.attachments);
  if (rc != ZARN_OK) return rc;
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(p->object);
  // Cleared so that impulse_prop_free does not return the object a second time; the script
  // reference is still left to that function.
  p->object_held = 0;
  *done = 1;
  // Drops the reference from creation. Unless someone else holds the lifetime, the prop is freed
  // here, so nothing may read it afterwards.
  actor_lifetime_release(&p->lifetime);
  return ZARN_OK;
}

int k_sync(Actor* a) {
  ImpulseProp* p = impulse_prop_of(a);
  int rc = entry_check(p);
  if (rc != ZARN_OK) return rc;
  // With no box in the octree there is nothing to move, and impulse_prop_step would answer 22.
  if (p->box_lost || !p->object->registered) return ZARN_OK;
  rc = impulse_prop_step(a);
  // A refused octree move is reported but not latched, since a later refresh or step can still
  // place the box.
  latch(p, rc == ZARN_EIO ? ZARN_OK : rc);
  return rc;
}

int k_update(Actor* a, const EffectUpdateRecord*, int stepping, float) {
  return stepping ? impulse_prop_update_replay(a) : impulse_prop_update(a);
}
int k_draw(Actor*, void*, void*, void*) { return ZARN_OK; }
int k_motion(Actor*, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  return ZARN_OK;
}
int k_contact(Actor* a, void* contact, float* impulse, float) {
  ImpulseProp* p = impulse_prop_of(a);
  if (!p) return ZARN_EINVAL;
  const float* t = nullptr;
  int rc = impulse_prop_pose_get(p, &t);
  if (rc != ZARN_OK) return rc;
  return impulse_prop_contact_apply(a, t, static_cast<const ControllerContact*>(contact), impulse);
}
ActorController* k_controller(Actor* a) {
  ImpulseProp* p = impulse_prop_of(a);
  return p ? controller_of(p) : nullptr;
}
int k_step(Actor* a, const PhysicsStepRate* rate, int* moved) {
  *moved = 0;
  ActorController* c = k_controller(a);
  int rc = c ? controller_world_step(c, rate, moved) : ZARN_OK;
  if (*moved) a->flags |= IMPULSE_PARTS_DIRTY;
  return rc;
}
int k_stage(Actor* a, const PhysicsStepRate* rate) {
  ActorController* c = k_controller(a);
  int rc = c ? controller_contact_stage(c, rate) : ZARN_OK;
  // Marked stale whenever there is a controller, even if the stage failed, as it may have changed
  // the pose before failing.
  if (c) a->flags |= IMPULSE_PARTS_DIRTY;
  return rc;
}
int k_references(Actor*, void*, void*) { return ZARN_OK; }
int k_part(const Actor* a, const WorldObject* o, int32_t part, float out[16]) {
  ImpulseProp* p = impulse_prop_of(a);
  if (!p) return ZARN_ENOTSUP;
  // The prop's own object uses the cached matrices. The const is cast away because a stale cache
  // is posed again on the way.
  if (o == p->object) return impulse_prop_part_get(const_cast<Actor*>(a), part, out);
  // Another object (a train car) posed by this prop's state about its own transform.
  if (part < 0) {
    memcpy(out, o->lit.transform, 64);
    return ZARN_OK;
  }
  uint32_t n = o->model_link ? o->model_link->node_count : 0;
  // Also catches an object without a model: n is 0, so every part answers 34 before anything is
  // allocated.
  if ((uint32_t)part >= n) return ZARN_ERANGE;
  float* all = (float*)malloc((size_t)n * 64);
  if (!all) return ZARN_ENOMEM;
  // The transform function fills the whole table, so all n parts are posed to read one. The
  // temporary table leaves the prop's own cache alone.
  int rc = impulse_prop_part_transforms(o, &p->state, o->lit.transform, all, n);
  if (rc == ZARN_OK) memcpy(out, all + 16 * part, 64);
  free(all);
  return rc;
}
int k_motion_get(Actor* a, void* motion) {
  ImpulseProp* p = impulse_prop_of(a);
  if (!p) return ZARN_EINVAL;
  const float* t = nullptr;
  int rc = impulse_prop_pose_get(p, &t);
  if (rc != ZARN_OK) return rc;
  return impulse_prop_motion_get(a, t, static_cast<ControllerContact*>(motion));
}
float k_swing(Actor*) { return 0.0f; }

// Filled by position, so the order must match the members of ActorKindOps.
const ActorKindOps kImpulseKind = {k_retire,     k_sync,    k_update,     k_draw,   impulse_prop_physics,
                                   k_motion,     k_contact, k_controller, k_step,   k_stage,
                                   k_references, k_part,    k_motion_get, k_swing};

}  // namespace

// Kind alone is not trusted: the release function must match, and the bound kind object must be
// the owner member of the same block. The final cast relies on actor being the first member of
// ImpulseProp.
ImpulseProp* impulse_prop_of(const Actor* a) {
  if (!a || a->kind != IMPULSE_PROP_KIND || !a->lifetime || a->lifetime->release != impulse_prop_free) return nullptr;
  void* payload = actor_kind_object(a);
  if (!payload || (uintptr_t)payload - offsetof(ImpulseProp, owner) != (uintptr_t)a) return nullptr;
  return (ImpulseProp*)(uintptr_t)a;
}

int impulse_prop_take_over(const ActorScriptContext* c, WorldObject* o, const ImpulsePropParams* q) {
  if (!c || !c->spawn || !q) return ZARN_EINVAL;
  if (q->handle != WORLD_HANDLE_SELF) o = world_handle_object(c->spawn, q->handle, o);
  if (!o) return ZARN_OK;
  if (Actor* cur = o->actor) {
    ImpulseProp* p = impulse_prop_of(cur);
    if (p && p->owner.retiring) return ZARN_EBUSY;
    if (cur->klass == 6 || cur->klass == 9 || cur->klass == IMPULSE_PROP_CLASS || cur->klass == 22) return ZARN_OK;
    int rc = actor_retire(cur);
    if (rc != ZARN_OK) return rc;
    // A retirement can answer 0 while the object still has an actor; 16 makes the caller try again
    // later.
    if (o->actor) return ZARN_EBUSY;
  }
  Actor* made = nullptr;
  return impulse_prop_create(&made, c, o, q);
}

namespace {

// A new prop on the object: set up from the script's parameters, or (restore, no
// parameters) under a recorded id with its state still to be read.
int create_prop(Actor** out, const ActorScriptContext* c, WorldObject* o, const ImpulsePropParams* q,
                const uint32_t* id) {
  if (!out || *out) return ZARN_EINVAL;
  if (!o || (!q && !id) || !context_ok(c) || o->actor) return ZARN_EINVAL;
  const WorldModel* m = o->model_link;
  uint32_t count = m ? m->node_count : 0;
  // A model-less object passes with a count of 0 and gets no matrix table.
  if (m && (count > m->matrix_count || count > kMaxParts || (count && !m->parts))) return ZARN_EINVAL;
  ImpulseProp* p = (ImpulseProp*)calloc(1, sizeof *p);
  float* parts = count ? (float*)calloc(count, 64) : nullptr;
  if (!p || (count && !parts)) {
    free(p);
    free(parts);
    return ZARN_ENOMEM;
  }
  p->parts = parts;
  p->part_count = count;
  // The count starts at 1; this is the reference k_retire gives up at the end.
  p->lifetime = {1, impulse_prop_free, p};
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int rc = n->script_borrow(n->context, c->script_instance);
  if (rc != ZARN_OK) {
    free(parts);
    free(p);
    return rc;
  }
  // From here on failures go through impulse_prop_free, which returns the script because this flag
  // is set.
  p->script_held = 1;
  p->script_instance = c->script_instance;
  if (!world_object_borrow(o)) {
    impulse_prop_free(p);
    return ZARN_EBUSY;
  }
  p->object = o;
  p->object_held = 1;
  p->octree = c->spawn->octree;
  p->module = c->spawn->module;
  p->draw_record = c->spawn->constants;
  p->context = c;
  p->owner.actor = &p->actor;
  p->owner.script_instance = c->script_instance;
  p->owner.part_count = count;
  p->owner.refresh = owner_refresh;
  rc = id ? actor_register_as(c->registry, &p->actor, IMPULSE_PROP_BUCKET, IMPULSE_PROP_CLASS, *id)
          : actor_register(c->registry, &p->actor, IMPULSE_PROP_BUCKET, IMPULSE_PROP_CLASS);
  if (rc == ZARN_OK) rc = actor_bind(&p->actor, IMPULSE_PROP_KIND, &p->owner, o, &p->lifetime);
  if (rc == ZARN_OK && !(o->lit.state & WORLD_OBJECT_SET_MEMBER) && c->set) rc = world_object_set_add(c->set, o);
  if (rc != ZARN_OK) {
    // Drops the only creation reference, so the free function also undoes a registration or
    // binding that had succeeded.
    actor_lifetime_release(&p->lifetime);
    return rc;
  }
  // The translation's third component is the spawn height. A restore passes no parameters and
  // leaves the state zero.
  if (q) state_setup(&p->state, q, o->lit.transform[14]);
  memcpy(p->box, o->bounds, 32);
  p->box[3] = p->box[7] = 1.0f;
  p->radius = object_bounding_radius(o);
  p->box_valid = 1;
  p->actor.flags |= IMPULSE_PARTS_DIRTY;
  // Clears bits 2 and 4, then sets 4: a state of 3 becomes 5, the other bits are kept.
  world_object_state_set(o, (o->lit.state & ~6u) | 4u);
  *out = &p->actor;
  return ZARN_OK;
}

}  // namespace

int impulse_prop_create(Actor** out, const ActorScriptContext* c, WorldObject* o, const ImpulsePropParams* q) {
  if (!q) return ZARN_EINVAL;
  return create_prop(out, c, o, q, nullptr);
}

int impulse_prop_restore_create(Actor** out, const ActorScriptContext* c, WorldObject* o, uint32_t id) {
  return create_prop(out, c, o, nullptr, &id);
}

int impulse_prop_pose_get(ImpulseProp* p, const float** out) {
  *out = nullptr;
  if (!p || !p->object) return ZARN_EINVAL;
  if (ActorController* c = controller_of(p)) return controller_transform_get(c, out);
  *out = p->object->lit.transform;
  // Points at the object's live transform, not a copy, so the values change when the object is
  // moved.
  return ZARN_OK;
}

int actor_position_get(Actor* a, const float** out) {
  if (out) *out = nullptr;
  ImpulseProp* p = impulse_prop_of(a);
  if (!p || !out) return ZARN_EINVAL;
  if (p->owner.retiring) return ZARN_EBUSY;
  if (ActorController* c = controller_of(p)) return controller_bounds_get(c, out);
  if (p->box_valid) *out = p->box;
  return ZARN_OK;
}

int impulse_prop_parts_update(Actor* a) {
  ImpulseProp* p = impulse_prop_of(a);
  if (!p) return ZARN_EINVAL;
  if (p->owner.retiring) return ZARN_EBUSY;
  const float* t = nullptr;
  int rc = impulse_prop_pose_get(p, &t);
  if (rc == ZARN_OK) rc = impulse_prop_part_transforms(p->object, &p->state, t, p->parts, p->part_count);
  if (rc != ZARN_OK) return rc;
  // Cleared only on success; after a failure the next reader poses the parts again.
  a->flags &= (uint16_t)~IMPULSE_PARTS_DIRTY;
  return ZARN_OK;
}

int impulse_prop_part_get(Actor* a, int32_t part, float out[16]) {
  // A failing call leaves a zero matrix, not old contents.
  if (out) memset(out, 0, 64);
  ImpulseProp* p = impulse_prop_of(a);
  if (!p || !out) return ZARN_EINVAL;
  if (part == -1) {
    const float* t = nullptr;
    int rc = impulse_prop_pose_get(p, &t);
    if (rc == ZARN_OK) memcpy(out, t, 64);
    return rc;
  }
  // Negative parts other than -1 end here too.
  if (part < 0 || (uint32_t)part >= p->part_count) return ZARN_ERANGE;
  if (a->flags & IMPULSE_PARTS_DIRTY) {
    int rc = impulse_prop_parts_update(a);
    if (rc != ZARN_OK) return rc;
  }
  memcpy(out, p->parts + 16 * part, 64);
  return ZARN_OK;
}

int impulse_prop_update(Actor* a) { return update(a, false); }
int impulse_prop_update_replay(Actor* a) { return update(a, true); }

int impulse_prop_physics(Actor* a, const PhysicsStepRate* rate) {
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  uint32_t hz = physics_rate_value(rate);
  ImpulseProp* p = impulse_prop_of(a);
  // A step at 90 counts only inside a stepping period that runs at 90 and has an owner; a step at
  // 60 needs no such period.
  if (hz == 90) {
    const ActorRegistry* r = p ? a->registry : nullptr;
    if (!r || r->stepping_rate != 90 || !r->stepping_owner) return ZARN_EBUSY;
  }
  rc = entry_check(p);
  if (rc != ZARN_OK) return rc;
  if (p->pending_rate && p->pending_rate != hz) return ZARN_EBUSY;
  if (p->transient) return ZARN_EBUSY;
  rc = impulse_state_step_rated(&p->state, rate);
  if (rc != ZARN_OK) {
    latch(p, rc);
    return rc;
  }
  // Cleared only once the state was stepped, so a refused call leaves the announcement standing.
  p->pending_rate = 0;
  a->flags |= IMPULSE_PARTS_DIRTY;
  if (p->box_lost) return ZARN_OK;  // the refresh puts the box back
  rc = impulse_prop_step(a);
  latch(p, rc == ZARN_EIO ? ZARN_OK : rc);
  return rc;
}

int impulse_prop_step(Actor* a) {
  ImpulseProp* p = impulse_prop_of(a);
  // A lost box is an error here, which is why k_sync and the physics test box_lost before calling.
  if (!p || !a->bound || !p->object || !p->object->registered || p->box_lost || !p->octree) return ZARN_EINVAL;
  const float* t = nullptr;
  int rc = impulse_prop_pose_get(p, &t);
  if (rc != ZARN_OK) return rc;
  // The prop's own box goes first; the controller's boxes are refreshed only when it is not valid.
  if (p->box_valid) return octree_move_box(p, t);
  if (ActorController* c = controller_of(p)) return controller_boxes_refresh(a, c, t);
  return ZARN_OK;
}

int impulse_prop_box_refresh(Actor* a) {
  ImpulseProp* p = impulse_prop_of(a);
  if (!p) return ZARN_EINVAL;
  if (p->owner.retiring) return ZARN_OK;
  if (!p->box_valid) {
    ActorController* c = controller_of(p);
    return c ? controller_bounds_sync(a, c) : ZARN_OK;
  }
  if (!p->object || !p->octree) return ZARN_EINVAL;
  if (p->box_lost) {
    p->box[3] = p->box[7] = 1.0f;
    const ActorNeighbourOps* ops = actor_neighbours();
    // Inserts at the last known box and leaves box_lost set on failure, so the next call retries.
    // Only after that does the move below bring the box to the current pose.
    if (!ops->octree_insert(ops->context, p->octree->octree, p->object, 0, p->box)) return ZARN_ENOMEM;
    ++p->octree->changes;
    p->object->registered = 1;
    p->box_lost = 0;
  }
  const float* t = nullptr;
  int rc = impulse_prop_pose_get(p, &t);
  if (rc != ZARN_OK) return rc;
  return octree_move_box(p, t);
}

int impulse_prop_retire(Actor** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  int done = 0;
  int rc = k_retire(*slot, &done);
  // While retirement is unfinished the slot keeps its actor, so the caller can pass it again to
  // continue.
  if (done) *slot = nullptr;
  return rc;
}

const ActorKindOps* impulse_prop_kind_ops(void) { return &kImpulseKind; }
