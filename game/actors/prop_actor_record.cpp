/*
 * Runs the actors that animate the parts of a world object: a hinged kind moved by a spring and a
 * playback kind moved along curve time. Creation and restore share prop_make, which borrows the
 * script instance and the object, then registers and binds the actor; retirement undoes this in
 * steps that can be resumed. A pre-step or an update moves the hinge or playback value, and the
 * parts are posed later, when prop_actor_part_transform is asked for one. ACTOR_STEPPED and
 * hinge.moved carry the need for a new pose between those calls, for both kinds. Restoring takes
 * two calls, first the base record and then the state, because the curve sets are bound at the
 * recorded time.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/attachment_records.h"
#include "game/actors/attachments.h"
#include "game/actors/carried_spline.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/prop_actor.h"
#include "game/actors/rigid_body.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// The default until prop_script_ops_install is called. Its error is neither ZARN_EBUSY nor
// ZARN_EAGAIN, so a prop that reaches handler 5 without installed ops keeps it in update_error and
// refuses later updates.
int unbuilt_handler5(void*, void*, WorldObject*) { return ZARN_ENOTSUP; }
const PropScriptOps kUnbuiltScript = {nullptr, unbuilt_handler5};
const PropScriptOps* g_script = &kUnbuiltScript;

bool context_ok(const ActorScriptContext* c) {
  return c && c->spawn && c->registry && c->registry->context && c->set && c->spawn->octree && c->spawn->module &&
         c->script_instance && c->spawn->constants && c->spawn->tables;
}

// The signed count is tested before the cast, since -1 would turn into 4294967295. A model with no
// parts passes even when its parts pointer is null.
bool model_ok(const PropModel* m) {
  return m && m->part_count >= 0 && (uint32_t)m->part_count <= m->capacity && (m->part_count == 0 || m->parts);
}

// The free callback of the lifetime, also called directly by prop_make before the actor is
// registered. It has to cope with a half-built prop, so the pointers and the held flags decide
// what is given back.
void prop_free(void* user) {
  PropActor* p = (PropActor*)user;
  const ActorSpawnContext* s = p->context ? p->context->spawn : nullptr;
  void* riders = s ? s->rider_context : nullptr;
  void* sound = s ? s->sound_world : nullptr;
  actor_unlink(&p->actor);
  if (p->actor.bound) actor_unbind(&p->actor);
  if (p->pending) controller_release(&p->pending, riders, sound);
  if (ActorAttachments* att = p->owner.attachments) {
    attachments_release(att);
    particle_list_free(att);
    if (att->controller) controller_release(&att->controller, riders, sound);
    free(att);
  }
  // prop_retire_step clears object_held when it returns the object, so the borrow is not given
  // back twice. The script borrow has no such earlier return and lasts until here.
  if (p->object_held) world_object_return(p->object);
  if (p->script_held) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    n->script_return(n->context, p->script_instance);
  }
  prop_pose_free(&p->pose);
  free(p->captured);
  free(p);
}

// The failure report of a stage, with the controller's objects when it has a list.
void report(const PropActor* p, const char* stage, int error, const ActorController* c) {
  // At most 32 objects are gathered on the stack. With 40 samples, shown stops at 32 and is stored
  // in the report beside the full count of 40.
  PropRetireObjectLine lines[32];
  uint64_t count = c ? c->sample_count : 0;
  uint64_t shown = 0;
  if (c && c->objects)
    for (; shown < count && shown < 32; ++shown) {
      const WorldObject* o = c->objects[shown];
      PropRetireObjectLine& l = lines[shown];
      l = {};
      l.object = o;
      l.actor = o ? o->actor : nullptr;
      l.query = o ? o->borrows : 0;
      l.property = o ? o->refs : 0;
      l.registered = o ? o->registered : 0;
      l.sound_observe = ZARN_ENODATA;  // the sound world is not reachable from here
      l.follow_self = o && o == c->followed;
    }
  PropRetireReport r = {stage, error, p->actor.klass, p->actor.id, c, count, 0, shown ? lines : nullptr};
  if (c && c->objects && shown < count) r.objects = shown;  // only what was gathered
  prop_retire_report(&r);
}

// Both fields keep the earliest error: a value already there is not replaced. It runs before the
// release, because afterwards the controller may be gone.
void keep_errors(Actor* a, const ActorController* c) {
  if (!a->first_error) a->first_error = c->release_error;
  if (!a->second_error && c->release_error_reported) a->second_error = c->release_error;
}

// Releases one controller as a stage of retirement. The caller may go on only after ZARN_OK, which
// here also means that the slot has been emptied.
int release_stage(PropActor* p, ActorController** slot, const char* stage) {
  const ActorSpawnContext* s = p->context->spawn;
  const ActorController* c = *slot;
  keep_errors(&p->actor, c);
  int rc = controller_release(slot, s->rider_context, s->sound_world);
  // A release that reports success but leaves the slot filled has not finished, so it is turned
  // into ZARN_EBUSY and the stage is tried again on the next retire call.
  if (rc == ZARN_OK && *slot) rc = ZARN_EBUSY;
  if (rc != ZARN_OK) {
    p->actor.retire_waiting = 1;
    if (!p->actor.first_error) p->actor.first_error = rc;
    report(p, stage, rc, *slot);
  }
  return rc;
}

// Retirement that can stop at any stage and be called again. Finished stages leave a null pointer
// behind and are skipped the next time. The order matters: controllers go before the attachments
// that hold them, and the object is returned only once the actor is unlinked and unbound.
int prop_retire_step(PropActor* p, int* done) {
  *done = 0;
  Actor* a = &p->actor;
  a->retire_waiting = 0;
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  // Stays set when a later stage fails, so prop_busy keeps refusing replay writes and state
  // restores for a prop that is half retired.
  p->owner.retiring = 1;
  ActorAttachments* att = p->owner.attachments;
  if (att) attachments_release(att);
  if (p->pending) {
    rc = release_stage(p, &p->pending, "pending");
    if (rc != ZARN_OK) return rc;
  }
  if (att && att->controller) {
    ActorController* c = att->controller;
    // restore_target remembers the controller whose bounds were already synced. If its release
    // then fails, the next attempt goes straight to the release and does not sync again.
    if (c != p->restore_target) {
      rc = controller_bounds_sync(a, c);
      if (rc != ZARN_OK) {
        report(p, "restore", rc, c);
        return rc;
      }
      p->restore_target = c;
    }
    rc = release_stage(p, &att->controller, "controller");
    if (rc != ZARN_OK) return rc;
    // Cleared because the pointer now names a released controller; a later one at the same address
    // would otherwise skip its sync.
    p->restore_target = nullptr;
  }
  if (att) {
    rc = actor_attachments_retire(&p->owner.attachments);
    if (rc != ZARN_OK) return rc;
  }
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(p->object);
  p->object_held = 0;
  *done = 1;
  // This may free the prop, so done is written before it and nothing of p is read after it. During
  // prop_actor_update the extra hold keeps the memory until the update returns.
  actor_lifetime_release(&p->lifetime);
  return ZARN_OK;
}

void restore_words(PropActor* p, const HingedPropRecordBase& r);

bool spline_at_end(const ActorController* c) {
  return c && (c->type == CONTROLLER_SPLINE || c->type == CONTROLLER_SPLINE_TRAIN) && c->moving <= 0;
}

// The hinged kind's frame. Outside physics stepping it runs the spring itself with the module's
// step time; while stepping, prop_actor_prestep has that job and only handler 5 runs here.
int script_step(PropActor* p, int stepping) {
  Actor* a = &p->actor;
  if (!p->object || !p->module || !p->script_instance) return ZARN_EINVAL;
  if (p->update_error) return p->update_error;
  if (!stepping) {
    // Only a velocity with no rate yet (0) or one kept for 60 steps a second is accepted. A prop
    // last advanced at 90 gets ZARN_EBUSY, which is not latched, so the frame can be tried again.
    if (a->velocity_rate != 0 && a->velocity_rate != 60) return ZARN_EBUSY;
    float dt = 0.0f;
    int rc = game_module_step_seconds_get(p->module, &dt);
    if (rc != ZARN_OK) return rc;
    rc = prop_hinge_spring(&p->hinge, dt, &a->velocity_rate);
    if (rc != ZARN_OK) return rc;
    p->hinge.rate = 0;
  }
  int rc = g_script->handler5(g_script->context, p->script_instance, p->object);
  if (rc != ZARN_OK) {
    p->update_error = rc;
    return rc;
  }
  // The handler may have retired the prop or changed its binding, so the flag is set only while
  // the actor is still bound to the same object.
  if (a->bound && actor_object(a) == p->object) a->flags |= ACTOR_STEPPED;
  return ZARN_OK;
}

// Does the part of a frame that depends on kind and class. go_on tells update_held whether
// follow_through may run; it is set only together with ZARN_OK.
int class_step(PropActor* p, int stepping, int* go_on) {
  *go_on = 0;
  Actor* a = &p->actor;
  ActorAttachments* att = p->owner.attachments;
  if (a->kind == PROP_KIND_HINGED) {
    int rc = script_step(p, stepping);
    *go_on = rc == ZARN_OK;
    return rc;
  }
  if (stepping || a->klass == 1) {
    int32_t rate = 0;
    int rc = game_module_step_rate_get(p->module, &rate);
    if (rc == ZARN_OK && att) rc = particle_list_step(att, rate);
    *go_on = rc == ZARN_OK;
    return rc;
  }
  if (a->klass == 2 || a->klass == 3) {
    *go_on = 1;
    return ZARN_OK;
  }
  p->update_error = ZARN_ENOTSUP;
  return ZARN_ENOTSUP;
}

// Latches the first lasting error in update_error, after which updates return it at once.
// ZARN_EBUSY and ZARN_EAGAIN pass through unlatched, since the same call may succeed later.
int sticky(PropActor* p, int rc) {
  if (rc != ZARN_OK && rc != ZARN_EBUSY && rc != ZARN_EAGAIN && !p->update_error) p->update_error = rc;
  return rc;
}

// Finishes a frame once the class step has run: bounds, particles, carried splines, then the
// controller's event. It does nothing when the object no longer belongs to this actor, which a
// script handler can bring about.
int follow_through(PropActor* p) {
  Actor* a = &p->actor;
  ActorAttachments* att = p->owner.attachments;
  if (!att || p->object->actor != a) return ZARN_OK;
  ActorController* c = att->controller;
  const float* box = nullptr;
  int rc = ZARN_OK;
  if (c) {
    rc = controller_bounds_sync(a, c);
    if (rc == ZARN_OK) rc = controller_bounds_get(c, &box);
    if (rc != ZARN_OK) return rc;
  }
  int32_t rate = 0;
  rc = game_module_step_rate_get(p->module, &rate);
  if (rc == ZARN_OK) rc = particle_list_step(att, rate);
  if (rc != ZARN_OK) return rc;
  // The box was fetched from the controller above and is used before the event below, because
  // ending the script can release the controller that the box came from.
  if (box)
    for (CarriedSpline* s = att->splines; s; s = s->next) {
      rc = spline_carry_move(s, box);
      if (rc != ZARN_OK) return rc;
    }
  if (c) {
    int event = 0;
    rc = controller_event_poll(c, &event);
    if (rc == ZARN_OK && event) {
      int retired = 0;
      rc = actor_script_end(&p->owner, &retired);
    }
  }
  return rc;
}

// The kind-3 frame: the playback's own step, and at a limit the object's handler 5, then
// its handler 4 when the playback stays there.
int playback_frame(PropActor* p, int stepping) {
  AnimatedPlayback* pb = &p->playback;
  pb->changed = 0;
  bool limit = false;
  int rc = playback_frame_step(pb, p->actor.klass, stepping, &limit);
  if (rc != ZARN_OK) return rc;
  // hinge.moved is the pose flag for playback props too, so a changed playback value has to raise
  // it or the parts keep their old matrices.
  if (pb->changed) p->hinge.moved = 1;
  if (!limit) return ZARN_OK;
  rc = g_script->handler5(g_script->context, p->script_instance, p->object);
  // at_limit is read again here because handler 5 may have restarted or moved the playback.
  // Handler 4 runs only if the limit still holds.
  if (rc != ZARN_OK || !pb->play.at_limit) return rc;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int ran = 0;
  return n->handler4(n->context, p->script_instance, p->object, &ran);
}

// One update with the lifetime held by prop_actor_update. The controller moves first, then the
// attachments, then the playback and the class step, so that follow_through sees this frame's
// controller position.
int update_held(PropActor* p, int stepping) {
  Actor* a = &p->actor;
  if (p->hinge.hold > 0) --p->hinge.hold;
  ActorAttachments* att = p->owner.attachments;
  ActorController* c = att ? att->controller : nullptr;
  if (spline_at_end(c)) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    int ran = 0;
    int rc = n->handler3(n->context, p->script_instance, p->object, &ran);
    if (rc != ZARN_OK) return sticky(p, rc);
    // A spline at its end with no script handler to take it over ends the prop. The local slot
    // takes the null that retirement writes; the caller's hold keeps p valid until this returns.
    if (!ran && a->bound) {
      Actor* slot = a;
      return prop_actor_retire(&slot);
    }
  } else if (c) {
    int moved = 0;
    // While stepping, the controller is moved by the physics step through k_step, so only the
    // result is polled here. Otherwise this call performs the move.
    int rc = stepping ? controller_update_poll(c, &moved) : controller_step_default(c, &moved);
    if (rc != ZARN_OK) return sticky(p, rc);
    if (moved) a->flags |= ACTOR_STEPPED;
  }
  if (att) {
    int rc = attachments_update(att);
    if (rc != ZARN_OK) return sticky(p, rc);
  }
  // The class step needs a bound actor and a held object, and both are tested again because the
  // steps before it can change them.
  if (!a->bound || !p->object_held) return ZARN_OK;
  if (a->kind == PROP_KIND_PLAYBACK) {
    int rc = playback_frame(p, stepping);
    if (rc != ZARN_OK) return sticky(p, rc);
  }
  int go_on = 0;
  int rc = class_step(p, stepping, &go_on);
  if (rc != ZARN_OK) return sticky(p, rc);
  if (go_on) rc = sticky(p, follow_through(p));
  return rc;
}

}  // namespace

// Replaces the handlers for all props at once and returns the former ones, so a caller can put
// them back. Null selects the default that answers ZARN_ENOTSUP. Only the pointer is kept, so ops
// must outlive its use.
const PropScriptOps* prop_script_ops_install(const PropScriptOps* ops) {
  const PropScriptOps* before = g_script;
  g_script = ops ? ops : &kUnbuiltScript;
  return before;
}

// Turns an actor into its prop, or null for another kind. The address test proves that the bound
// payload is the owner member of the same allocation. It relies on actor being the first member of
// PropActor, so moving that member breaks the cast.
PropActor* prop_actor_of(const Actor* a) {
  if (!a || (a->kind != PROP_KIND_HINGED && a->kind != PROP_KIND_PLAYBACK)) return nullptr;
  void* payload = actor_kind_object(a);
  if (!payload || (uintptr_t)payload - offsetof(PropActor, owner) != (uintptr_t)a) return nullptr;
  return (PropActor*)(uintptr_t)a;
}

namespace {

// The recorded id of a restored actor, or none for a new one. A replay's restore binds
// the curve sets with its state, after the rest of the record.
struct Registration {
  uint32_t bucket;
  // Selects actor_register_as with the id below; when false, the id is ignored and registration
  // picks its own.
  bool recorded;
  uint32_t id;
  // Leaves the pose unbound, with pose.model still null. animated_prop_restore_state uses that
  // null to tell that the state has not been restored yet.
  bool pose_later;
};

// Shared constructor. Arguments are checked before anything is allocated, and the slot is written
// only on success. A failed script borrow needs a plain free, a failed object borrow goes through
// prop_free, and from registration on a failure drops the lifetime's reference.
int prop_make(Actor** slot, const ActorScriptContext* c, WorldObject* o, const PropModel* model, uint32_t kind,
              uint32_t klass, int force, const Registration& reg) {
  if (!slot || *slot) return ZARN_EINVAL;
  if (!context_ok(c) || !o || o->actor || !model_ok(model)) return ZARN_EINVAL;
  if (kind != PROP_KIND_HINGED && kind != PROP_KIND_PLAYBACK) return ZARN_EINVAL;
  PropActor* p = (PropActor*)calloc(1, sizeof *p);
  if (!p) return ZARN_ENOMEM;
  // The count starts at one. That reference belongs to the living prop and is given up by the last
  // step of retirement, or by the failure path below.
  p->lifetime = {1, prop_free, p};
  p->octree = c->spawn->octree;
  p->module = c->spawn->module;
  p->draw_record = c->spawn->constants;
  p->context = c;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int rc = n->script_borrow(n->context, c->script_instance);
  if (rc != ZARN_OK) {
    free(p);
    return rc;
  }
  p->script_held = 1;
  p->script_instance = c->script_instance;
  if (!world_object_borrow(o)) {
    prop_free(p);
    return ZARN_EBUSY;
  }
  p->object = o;
  p->object_held = 1;
  p->owner.actor = &p->actor;
  p->owner.script_instance = c->script_instance;
  p->word_b = 1.0f;
  rc = reg.recorded ? actor_register_as(c->registry, &p->actor, reg.bucket, klass, reg.id)
                    : actor_register(c->registry, &p->actor, reg.bucket, klass);
  if (rc == ZARN_OK) rc = actor_bind(&p->actor, kind, &p->owner, o, &p->lifetime);
  if (rc == ZARN_OK) {
    p->actor.flags |= 1;
    // An object that is already a member of the set is not added a second time.
    if (!(o->lit.state & WORLD_OBJECT_SET_MEMBER)) rc = world_object_set_add(c->set, o);
  }
  p->model = model;
  float start = 0.0f;
  if (rc == ZARN_OK && !reg.pose_later) rc = prop_pose_init(&p->pose, model, 1.0f, o->lit.transform, &start);
  if (rc != ZARN_OK) {
    actor_lifetime_release(&p->lifetime);
    return rc;
  }
  p->owner.part_count = (uint32_t)model->part_count;
  p->start = start;
  // The value and the one the parts are posed at start at the first key time; the
  // other two hold none until the spring first runs.
  p->hinge.value = p->hinge.last = start;
  const float none = x87_from_bits32(HINGE_NONE_BITS);
  p->hinge.previous = p->hinge.copy = none;
  p->hinge.valid = 1;
  p->playback.value = p->playback.previous = start;
  p->playback.step_start = p->playback.fourth = none;
  uint32_t s = o->lit.state;
  // Clears bits 1 and 2 and then sets bit 2, leaving the rest. A state of 0x3 becomes 0x5. Without
  // force, an object whose bit 0 is clear keeps its state as it is.
  if (force || (s & 1u)) world_object_state_set(o, (s & ~6u) | 4u);
  *slot = &p->actor;
  return ZARN_OK;
}

}  // namespace

int prop_actor_create(Actor** slot, const ActorScriptContext* c, WorldObject* o, const PropModel* model,
                      uint32_t kind, uint32_t klass, int force) {
  return prop_make(slot, c, o, model, kind, klass, force, {PROP_ACTOR_BUCKET, false, 0, false});
}

// First half of restoring a playback prop: it makes the actor under its recorded id but binds no
// curves. animated_prop_restore_state has to follow before the parts can be posed.
int animated_prop_restore_create(Actor** slot, const ActorScriptContext* c, uint32_t bucket,
                                 const uint8_t record[HINGED_RECORD_BASE_SIZE], const PropModel* model) {
  if (!slot || *slot || !record || !context_ok(c)) return ZARN_EINVAL;
  HingedPropRecordBase r;
  int rc = prop_record_base_decode(record, 1, 3, &r);
  if (rc != ZARN_OK) return rc;
  if (c->registry->stepping_rate) return ZARN_EBUSY;
  WorldObject* o = world_handle_object(c->spawn, r.object, nullptr);
  if (!o || !model) return ZARN_ENODATA;
  if (o->actor) return ZARN_EBUSY;
  Actor* a = nullptr;
  // The class is the little-endian word at the start of the record, so bytes 02 00 give class 2.
  rc = prop_make(&a, c, o, model, PROP_KIND_PLAYBACK, load_le16(record), 0, {bucket, true, r.id, true});
  if (rc != ZARN_OK) return rc;
  // Comes after prop_make because that sets a flag bit and may change the object's state; the
  // recorded words have to win.
  restore_words(prop_actor_of(a), r);
  *slot = a;
  return ZARN_OK;
}

// The caller's slot is cleared only when retirement has finished. After an error it still names
// the actor, and the same call can be repeated to continue.
int prop_actor_retire(Actor** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  PropActor* p = prop_actor_of(*slot);
  if (!p) return ZARN_EINVAL;
  int done = 0;
  int rc = prop_retire_step(p, &done);
  if (done) *slot = nullptr;
  return rc;
}

int prop_actor_update(Actor* a, int stepping) {
  PropActor* p = prop_actor_of(a);
  if (!p || !p->object || !p->script_instance) return ZARN_EINVAL;
  if (p->update_error) return p->update_error;
  // script_step makes the same test, but by then the hold count, controller and attachments would
  // have advanced. Testing here refuses the frame before anything has changed.
  if (a->kind == PROP_KIND_HINGED && !stepping && a->velocity_rate != 0 && a->velocity_rate != 60)
    return ZARN_EBUSY;
  if (p->pending) return ZARN_EBUSY;
  ActorLifetime* life = &p->lifetime;
  // Script handlers and a finished spline can retire the prop in the middle of the update. This
  // extra reference keeps the memory until the release below, after which neither p nor a may be
  // used.
  if (actor_lifetime_hold(life) != ZARN_OK) return ZARN_EBUSY;
  int rc = update_held(p, stepping);
  actor_lifetime_release(life);
  return rc;
}

// Advances the spring for one physics step. The spring is touched only after all checks, so a
// refused step leaves the hinge as it was. Setting ACTOR_STEPPED makes the next part request pose
// from the new value.
int prop_actor_prestep(Actor* a, const PhysicsStepRate* rate) {
  PropActor* p = prop_actor_of(a);
  if (!p || a->kind != PROP_KIND_HINGED || !p->module || !a->bound || !p->object || !rate) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  uint32_t hz = physics_rate_value(rate);
  // A step at 90 is valid only while the registry is itself running one at that rate.
  if (hz == 90) {
    const ActorRegistry* r = a->registry;
    if (!r || r->stepping_rate != 90 || !r->step_running) return ZARN_EBUSY;
  }
  if (a->velocity_rate != 0 && a->velocity_rate != hz) return ZARN_EBUSY;
  if (p->update_error) return p->update_error;
  // Errors from posing a part are kept by prop_actor_part_transform and stop the hinge here, at
  // the next step.
  if (p->pose_error) return p->pose_error;
  if (p->pending) return ZARN_EBUSY;
  int32_t loop = 0;
  rc = game_module_step_rate_get(p->module, &loop);
  if (rc != ZARN_OK) return rc;
  if (loop != 60) return ZARN_EINVAL;
  rc = prop_hinge_prestep(&p->hinge, rate);
  if (rc != ZARN_OK) return rc;
  a->flags |= ACTOR_STEPPED;
  return ZARN_OK;
}

// Fills in the motion at a contact. The controller writes its own motion first, then a part that
// swings replaces the scalar with the hinge's speed. A negative part means the contact is not on a
// part, so the controller's answer stands.
int prop_actor_motion_get(Actor* a, ControllerContact* contact) {
  PropActor* p = prop_actor_of(a);
  if (!p || !contact) return ZARN_EINVAL;
  ActorAttachments* att = p->owner.attachments;
  if (att && att->controller) {
    int rc = controller_motion_get(att->controller, contact);
    if (rc != ZARN_OK) return rc;
  }
  if (contact->part < 0) return ZARN_OK;
  if (contact->part >= p->pose.count) return ZARN_ERANGE;
  if (!p->hinge.moved) return ZARN_OK;
  int32_t rate = 0;
  int rc = game_module_step_rate_get(p->module, &rate);
  if (rc != ZARN_OK) return rc;
  contact->scalar = prop_hinge_motion_speed(&p->hinge, (uint32_t)rate);
  return ZARN_OK;
}

namespace {

int k_retire(Actor* a, int* done) {
  *done = 0;
  PropActor* p = prop_actor_of(a);
  return p ? prop_retire_step(p, done) : ZARN_EINVAL;
}
int k_sync(Actor*) { return ZARN_OK; }
int k_update(Actor* a, const EffectUpdateRecord*, int stepping, float) { return prop_actor_update(a, stepping); }
int k_draw(Actor*, void*, void*, void*) { return ZARN_OK; }
// Anything that is not a hinged prop goes to the playback advance, which itself rejects null and
// foreign actors.
int k_pre_step(Actor* a, const PhysicsStepRate* rate) {
  return a && a->kind == PROP_KIND_HINGED ? prop_actor_prestep(a, rate) : animated_prop_step_advance(a, rate);
}
int k_motion(Actor*, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  return ZARN_OK;
}
int k_contact(Actor* a, void* contact, float* impulse, float scale) {
  return prop_actor_hinge_impulse(a, static_cast<const ControllerContact*>(contact), impulse, scale);
}
// Returns a borrowed pointer that the attachments still own. Null covers both a foreign actor and
// a prop without a controller, and k_step and k_stage treat either as nothing to do.
ActorController* k_controller(Actor* a) {
  PropActor* p = prop_actor_of(a);
  return p && p->owner.attachments ? p->owner.attachments->controller : nullptr;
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
int k_part(const Actor* a, const WorldObject*, int32_t part, float out[16]) {
  // The const is cast away because asking for a part can pose it, raise hinge.moved and clear
  // ACTOR_STEPPED.
  return prop_actor_part_transform(const_cast<Actor*>(a), part, out);
}
int k_motion_get(Actor* a, void* motion) { return prop_actor_motion_get(a, static_cast<ControllerContact*>(motion)); }
float k_swing(Actor* a) {
  PropActor* p = prop_actor_of(a);
  return p ? p->hinge.value : 0.0f;
}

// Filled by position, so the entries have to keep the order of the fields in ActorKindOps.
const ActorKindOps kPropKind = {k_retire,     k_sync,    k_update,     k_draw,       k_pre_step,
                                k_motion,     k_contact, k_controller, k_step,       k_stage,
                                k_references, k_part,    k_motion_get, k_swing};

}  // namespace

// Gives the transform of one part, or of the base for part -1, posing the parts when needed.
// Asking for the base does not use up ACTOR_STEPPED; the first successful part request after a
// step does. A failure leaves the flag set, so the next request tries the new pose again.
int prop_actor_part_transform(Actor* a, int32_t part, float out[16]) {
  PropActor* p = prop_actor_of(a);
  if (!p || !out || !p->object) return ZARN_EINVAL;
  ActorAttachments* att = p->owner.attachments;
  const float* base = p->object->lit.transform;
  bool stepped = (a->flags & ACTOR_STEPPED) != 0;
  // The base request takes the controller's transform whenever there is one. Parts take it only
  // after a step and otherwise get the object's stored transform.
  if ((part == -1 || stepped) && att && att->controller) {
    int rc = controller_transform_get(att->controller, &base);
    if (rc != ZARN_OK) return rc;
  }
  if (part != -1 && stepped) p->hinge.moved = 1;
  // A playback poses at the value before its last advance, as its replay state does.
  float time = a->kind == PROP_KIND_PLAYBACK ? p->playback.previous : p->hinge.last;
  int rc = prop_pose_part_at(&p->pose, time, &p->hinge.moved, base, part, out);
  if (rc != ZARN_OK) {
    // ZARN_ERANGE only says that the caller asked for a part that does not exist, so it is not
    // kept. Other failures are, and they block later hinge steps.
    if (part >= 0 && rc != ZARN_ERANGE) p->pose_error = rc;
    return rc;
  }
  if (part != -1 && stepped) {
    // Posed from this step's hinge value: the contact motion now follows the hinge.
    p->hinge.moved = 1;
    a->flags &= (uint16_t)~ACTOR_STEPPED;
  }
  return ZARN_OK;
}

const ActorKindOps* prop_actor_kind_ops(void) { return &kPropKind; }

// Stores the pointer without copying. The array must outlive its use here and needs an entry for
// each part, since it is indexed by part number with no length. Null turns hinge impulses off.
int prop_actor_part_hinges_set(Actor* a, const PropPartHinge* hinges) {
  PropActor* p = prop_actor_of(a);
  if (!p) return ZARN_EINVAL;
  p->part_hinges = hinges;
  return ZARN_OK;
}

// Applies a contact's impulse to the hinge. Contacts off the parts, and parts without a hinge
// entry, succeed without effect. With three parts, part 2 is the last one accepted and part 3
// gives ZARN_ERANGE.
int prop_actor_hinge_impulse(Actor* a, const ControllerContact* contact, const float impulse[3], float scale) {
  PropActor* p = prop_actor_of(a);
  if (!p || !p->object || !p->pose.model || !impulse || !contact) return ZARN_EINVAL;
  int32_t part = contact->part;
  if (part < 0) return ZARN_OK;
  if (part >= p->pose.count) return ZARN_ERANGE;
  if (!p->part_hinges || !p->part_hinges[part].present) return ZARN_OK;
  const PropPartHinge& h = p->part_hinges[part];
  float m[16];
  // The impulse needs the part's current matrix, so this may pose the parts and clear
  // ACTOR_STEPPED on the way.
  int rc = prop_actor_part_transform(a, part, m);
  if (rc != ZARN_OK) return rc;
  return prop_hinge_contact(&p->hinge, m, contact->point, impulse, scale, h.axis, h.mirror != 0);
}

int prop_actor_contact(Actor* a, const ControllerContact* contact, const float impulse[3]) {
  return prop_actor_hinge_impulse(a, contact, impulse, 1.0f);
}

// Finds the latest end time over all curve channels. Only the last segment of a channel is read,
// so segments must be in time order. Channels ending at 1.5 and 2.0 give 2.0; a model without
// curves gives 0.
float prop_model_length(const PropModel* m) {
  float length = 0.0f;
  if (!m || !m->parts) return length;
  for (int32_t i = 0; i < m->part_count; ++i) {
    const PartAnimation* an = m->parts[i].animation;
    if (!an || !an->channels) continue;
    for (uint64_t k = 0; k < an->channel_count; ++k) {
      const CurveChannel& ch = an->channels[k];
      if (!ch.segments || !ch.count) continue;
      float end = ch.segments[ch.count - 1].t1;
      if (x87_compare_f32(end, length) == X87_GREATER) length = end;
    }
  }
  return length;
}

int hinged_prop_create(Actor** slot, const ActorScriptContext* c, WorldObject* o, const PropModel* model,
                       const HingedPropParams* params) {
  if (!slot || *slot || !params || !c || !c->spawn) return ZARN_EINVAL;
  int32_t rate = 0;
  // Read before the actor is made, so a failure here leaves nothing to undo.
  int rc = game_module_step_rate_get(c->spawn->module, &rate);
  if (rc != ZARN_OK) return rc;
  Actor* a = nullptr;
  rc = prop_actor_create(&a, c, o, model, PROP_KIND_HINGED, HINGED_CLASS, 0);
  if (rc != ZARN_OK) return rc;
  PropActor* p = prop_actor_of(a);
  rc = hinged_prop_configure(&p->hinge, params, p->start, prop_model_length(model), (float)rate);
  if (rc != ZARN_OK) {
    // A local copy takes the null from retirement. The configure error is what the caller gets,
    // and its slot stays empty.
    Actor* undo = a;
    prop_actor_retire(&undo);
    return rc;
  }
  *slot = a;
  return ZARN_OK;
}

namespace {

// The object a script spawn takes over: null when the handle names none or its actor is
// a marker (classes 6, 9, 22) or one the spawn keeps; another actor is retired first.
int spawn_target(const ActorScriptContext* c, uint32_t handle, WorldObject* self,
                 bool (*keep)(const Actor* actor, uint32_t arg), uint32_t arg, WorldObject** out) {
  *out = nullptr;
  WorldObject* o = world_handle_object(c->spawn, handle, self);
  if (!o) return ZARN_OK;
  if (Actor* cur = o->actor) {
    if (cur->klass == 6 || cur->klass == 9 || cur->klass == 22 || keep(cur, arg)) return ZARN_OK;
    int rc = actor_retire(cur);
    if (rc != ZARN_OK) return rc;
    // Retirement can succeed while the object still has an actor, and prop_make would refuse such
    // an object, so this answers busy instead.
    if (o->actor) return ZARN_EBUSY;
  }
  *out = o;
  return ZARN_OK;
}

// Spawning on an object that already has a hinged prop therefore changes nothing: the new
// parameters are not applied.
bool keep_hinged(const Actor* a, uint32_t) { return a->kind == PROP_KIND_HINGED; }
bool keep_class(const Actor* a, uint32_t klass) { return a->klass == klass; }

}  // namespace

int hinged_prop_spawn(const ActorScriptContext* c, WorldObject* self, const PropModel* model,
                      const HingedPropParams* params) {
  if (!c || !c->spawn || !params) return ZARN_EINVAL;
  if (params->object == -1) return ZARN_OK;
  WorldObject* o = nullptr;
  int rc = spawn_target(c, (uint32_t)params->object, self, keep_hinged, 0, &o);
  if (rc != ZARN_OK || !o) return rc;
  Actor* made = nullptr;
  return hinged_prop_create(&made, c, o, model, params);
}

namespace {

// States in which the prop is only partly consistent, so its record must not be written and its
// playback state must not be replaced.
bool prop_busy(const PropActor* p) {
  return p->owner.retiring || p->owner.restoring || p->owner.step.busy || p->pending;
}

// What the parts hang from: the controller's transform, else the object's.
int pose_base(PropActor* p, const float** base) {
  *base = p->object->lit.transform;
  ActorAttachments* att = p->owner.attachments;
  return att && att->controller ? controller_transform_get(att->controller, base) : ZARN_OK;
}

// Binds the curve sets of a restored prop and poses its parts at the time they were
// posed at when the record was written.
int pose_bind_at(PropActor* p, float time) {
  const float* base = nullptr;
  int rc = pose_base(p, &base);
  if (rc != ZARN_OK) return rc;
  float start = 0.0f;
  // The init call also supplies the model's start time. The matrices are then computed again at
  // the recorded time, which may differ from it.
  rc = prop_pose_init(&p->pose, p->model, 1.0f, base, &start);
  if (rc != ZARN_OK) return rc;
  if (p->pose.count > 0)
    rc = prop_part_transforms_plain(p->model, p->pose.sets, time, p->pose.scale, base, p->pose.matrices,
                                    p->pose.count);
  if (rc != ZARN_OK) {
    prop_pose_free(&p->pose);
    return rc;
  }
  p->start = start;
  // The matrices already match the recorded time, so no new pose is pending.
  p->hinge.moved = 0;
  return ZARN_OK;
}

// The words of a base record: the flag word, A, B and C, and the object's state but for
// its own bits 8 and 9.
void restore_words(PropActor* p, const HingedPropRecordBase& r) {
  p->actor.flags = r.flags;
  p->word_a = r.word_a;
  p->word_b = x87_from_bits32(r.word_b);
  p->byte_c = r.byte_c;
  const uint32_t kept = 0x300u;
  // With a recorded state of 0x105 and a present one of 0x204, the result is 0x005 | 0x200 =
  // 0x205.
  world_object_state_set(p->object, (r.object_flags & ~kept) | (p->object->lit.state & kept));
}

}  // namespace

// Second half of restoring a playback prop, allowed once: a bound pose model means it has already
// run. The pose uses the previous value because that is the one playback parts are drawn at.
int animated_prop_restore_state(Actor* a, const PlaybackStateRecord* r) {
  PropActor* p = prop_actor_of(a);
  if (!p || a->kind != PROP_KIND_PLAYBACK || !r || !p->object) return ZARN_EINVAL;
  if (prop_busy(p) || (a->registry && a->registry->stepping_rate) || p->pose.model) return ZARN_EBUSY;
  if (r->count > PLAYBACK_PREVIOUS_INTERVALS) return ZARN_EINVAL;
  int rc = pose_bind_at(p, r->previous);
  if (rc != ZARN_OK) return rc;
  return playback_state_restore(&p->playback, r);
}

// A playback prop tries the command on its own playback first; ZARN_ENOTSUP means it was not a
// playback command and passes it to the attachments. Hinged props go straight there, and without
// attachments a command succeeds with no effect.
int prop_actor_command(Actor* a, uint32_t command, float value) {
  PropActor* p = prop_actor_of(a);
  if (!p) return ZARN_EINVAL;
  if (a->kind == PROP_KIND_PLAYBACK) {
    int32_t rate = 0;
    int rate_rc = game_module_step_rate_get(p->module, &rate);
    // A failed rate query does not stop the command: the rate is passed as 0, and the query's
    // error is returned only if the command fails as well.
    PlaybackCommandContext pc = {a->klass, rate_rc == ZARN_OK ? (float)rate : 0.0f, prop_model_length(p->model)};
    bool capture = command == PLAYBACK_CMD_PLAY_FROM_START && a->klass == 3;
    if (capture) {
      // The matrices the parts hold now, which the play from the start leaves behind.
      if (!p->pose.model) return ZARN_EBUSY;
      // The buffer is allocated before the command runs, so running out of memory leaves the
      // playback unchanged. It holds 64 bytes a part, 16 floats, so three parts take 192, and it
      // is reused by later captures.
      if (!p->captured && p->pose.count > 0) {
        p->captured = (float*)calloc((size_t)p->pose.count, 64);
        if (!p->captured) return ZARN_ENOMEM;
      }
    }
    int rc = playback_command(&p->playback, &pc, command, value);
    if (rc != ZARN_ENOTSUP) {
      if (rc == ZARN_OK && capture && p->pose.count > 0)
        memcpy(p->captured, p->pose.matrices, (size_t)p->pose.count * 64);
      if (rc == ZARN_OK) p->hinge.moved = 1;
      return rc != ZARN_OK && rate_rc != ZARN_OK ? rate_rc : rc;
    }
  }
  ActorAttachments* att = p->owner.attachments;
  return att ? attachments_command(att, command, value) : ZARN_OK;
}

// Writes the base, the attachments if there are some, then the hinge state, in the order the read
// functions expect. The checks come before the first byte, but a write that fails midway leaves
// the earlier pieces in the stream.
int hinged_prop_replay_write(Actor* a, const ActorSpawnContext* course, void* stream) {
  PropActor* p = prop_actor_of(a);
  if (!p || !stream || !a->bound || a->kind != PROP_KIND_HINGED || a->klass != HINGED_CLASS || !p->object ||
      actor_object(a) != p->object)
    return ZARN_EINVAL;
  const ControllerNeighbourOps* n = controller_neighbours();
  // During a physics step only a stream that the neighbour accepts may be written.
  if (a->registry && a->registry->stepping_rate && !n->stream_accepted(n->context, stream)) return ZARN_EBUSY;
  if (prop_busy(p)) return ZARN_EBUSY;
  uint32_t handle = 0;
  if (!world_object_identity(p->context->spawn, p->object, &handle)) return ZARN_EINVAL;
  ActorAttachments* att = p->owner.attachments;
  const HingedPropRecordBase base = {a->flags,   a->id, handle, p->object->lit.state, p->word_a, x87_bits32(p->word_b),
                                     p->byte_c, (uint8_t)(att ? 1 : 0)};
  uint8_t head[HINGED_RECORD_BASE_SIZE];
  int rc = hinged_record_base_encode(&base, head);
  if (rc == ZARN_OK) rc = controller_record_write(stream, head, sizeof head);
  if (rc == ZARN_OK && att) rc = attachment_set_record_write(att, p->object, course, stream);
  uint8_t tail[HINGED_RECORD_STATE_SIZE];
  if (rc == ZARN_OK) rc = hinged_record_state_encode(&p->hinge, tail);
  if (rc == ZARN_OK) rc = controller_record_write(stream, tail, sizeof tail);
  return rc;
}

// First half of reading a hinged prop: the base and its attachments. The curves stay unbound until
// hinged_prop_replay_read_state reads the tail from the same stream.
int hinged_prop_replay_read_base(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const PropModel* model,
                                 void* stream) {
  if (!slot || *slot || !context_ok(c) || !stream) return ZARN_EINVAL;
  if (c->registry->stepping_rate) return ZARN_EBUSY;
  uint8_t head[HINGED_RECORD_BASE_SIZE];
  int rc = controller_record_read(stream, head, sizeof head);
  if (rc != ZARN_OK) return rc;
  HingedRestoreProgress progress = {};
  HingedPropRecordBase r;
  rc = hinged_restore_base(&progress, head, &r);
  if (rc != ZARN_OK) return rc;
  WorldObject* o = world_handle_object(c->spawn, r.object, nullptr);
  if (!o || !model) return ZARN_ENODATA;
  if (o->actor) return ZARN_EBUSY;
  Actor* a = nullptr;
  rc = prop_make(&a, c, o, model, PROP_KIND_HINGED, HINGED_CLASS, 0, {bucket, true, r.id, true});
  if (rc != ZARN_OK) return rc;
  PropActor* p = prop_actor_of(a);
  // Progress starts on the stack because the prop does not exist until the base is decoded. It is
  // kept in the prop so the second half can check its stage.
  p->restore = progress;
  restore_words(p, r);
  if (r.has_attachments) {
    // Both stages at once: a hinged prop's record has nothing between them.
    ActorController* controller = nullptr;
    AttachmentReadProgress block;
    rc = attachment_set_record_read_begin(&p->owner.attachments, &controller, a, o, c, stream, &block);
    // The controller is handed over even when the read has failed, so that retiring the prop
    // releases it. Only a controller with no attachments to go to is released directly below.
    if (controller && p->owner.attachments) {
      p->owner.attachments->controller = controller;
      controller = nullptr;
    }
    if (rc == ZARN_OK) rc = attachment_set_record_read_finish(p->owner.attachments, o, c, stream, &block);
    if (rc != ZARN_OK) {
      if (controller) controller_release(&controller, c->spawn->rider_context, c->spawn->sound_world);
      Actor* undo = a;
      prop_actor_retire(&undo);
      return rc;
    }
  }
  *slot = a;
  return ZARN_OK;
}

int hinged_prop_replay_read_state(Actor* a, void* stream) {
  PropActor* p = prop_actor_of(a);
  if (!p || a->kind != PROP_KIND_HINGED || !stream) return ZARN_EINVAL;
  HingedRestoreProgress* g = &p->restore;
  // An error in this half is kept and returned again on later calls, since the stream can no
  // longer be trusted to stand at the tail.
  if (g->error != 0) return g->error;
  if (g->stage != 2) return g->error = ZARN_EINVAL;
  uint8_t tail[HINGED_RECORD_STATE_SIZE];
  int rc = controller_record_read(stream, tail, sizeof tail);
  if (rc != ZARN_OK) return g->error = rc;
  PropHinge h;
  rc = hinged_restore_state(g, tail, &h);
  if (rc != ZARN_OK) return rc;
  p->hinge = h;
  // The flag word stays as recorded (its bit 0 is the transient stepped mark here), so
  // the record reads back byte for byte. The second value is the one the parts were last posed at.
  rc = pose_bind_at(p, h.last);
  if (rc != ZARN_OK) return g->error = rc;
  return ZARN_OK;
}

// Reads both halves in one call. If the second fails, the prop made by the first is retired and
// the slot stays empty; the stream is not wound back.
int hinged_prop_replay_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const PropModel* model,
                            void* stream) {
  if (!slot || *slot) return ZARN_EINVAL;
  Actor* a = nullptr;
  int rc = hinged_prop_replay_read_base(&a, c, bucket, model, stream);
  if (rc != ZARN_OK) return rc;
  rc = hinged_prop_replay_read_state(a, stream);
  if (rc != ZARN_OK) {
    Actor* undo = a;
    prop_actor_retire(&undo);
    return rc;
  }
  *slot = a;
  return ZARN_OK;
}

int animated_prop_step_advance(Actor* a, const PhysicsStepRate* rate) {
  PropActor* p = prop_actor_of(a);
  if (!p || a->kind != PROP_KIND_PLAYBACK || !rate) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  const ControllerStepRecord& step = p->owner.step;
  // At 90 steps a second the playback moves only while the owner has an active step at that rate.
  // Otherwise the call succeeds and changes nothing.
  if (physics_rate_value(rate) == 90 && !(step.rate == 90 && step.active)) return ZARN_OK;
  AnimatedPlayback* pb = &p->playback;
  pb->changed = 0;
  rc = playback_step_advance(pb, rate);
  if (rc == ZARN_OK && pb->changed) p->hinge.moved = 1;
  return rc;
}

bool animated_prop_frame_passed(const Actor* a, float x) {
  const PropActor* p = prop_actor_of(a);
  return p && a->kind == PROP_KIND_PLAYBACK && playback_frame_passed(&p->playback, x);
}

void animated_prop_spec_default(AnimatedPropSpec* spec) {
  if (!spec) return;
  *spec = {};
  spec->object = WORLD_HANDLE_SELF;
  // Negative bounds tell animated_prop_create to use the model's own start and length.
  spec->start = spec->end = -1.0f;
}

namespace {

// Spec times and rates are given in frames, while the playback counts in seconds: 60 frames become
// 2.0.
constexpr float kPropFramesPerSecond = 30.0f;

// An exponent with all bits set marks infinity or NaN, so a single mask test covers both.
bool finite_f(float f) { return (x87_bits32(f) & 0x7F800000u) != 0x7F800000u; }
// Every operation is stored back to a 32-bit float before the next one. Joining them into one
// plain expression could round differently and change the results.
inline float fdiv(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
inline float fadd(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float fmulf(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline bool fless(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline bool fgreater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }

}  // namespace

// Makes a playback prop from a spec. The spec and the step rate are checked before the actor
// exists; after prop_actor_create nothing can fail, so there is no undo path.
int animated_prop_create(Actor** slot, const ActorScriptContext* c, WorldObject* o, const PropModel* model,
                         uint32_t subtype, const AnimatedPropSpec* spec) {
  if (!slot || *slot || !spec || subtype < 1 || subtype > 3 || !c || !c->spawn || !c->spawn->module) return ZARN_EINVAL;
  const float given[5] = {spec->start, spec->end, spec->rate, spec->jitter, spec->value};
  for (float f : given)
    if (!finite_f(f)) return ZARN_EINVAL;
  int32_t step_rate = 0;
  int rc = game_module_step_rate_get(c->spawn->module, &step_rate);
  if (rc != ZARN_OK) return rc;
  // The rate per second is divided by this below, so zero must be refused.
  if (step_rate <= 0) return ZARN_EINVAL;
  Actor* a = nullptr;
  rc = prop_actor_create(&a, c, o, model, PROP_KIND_PLAYBACK, subtype, spec->force ? 1 : 0);
  if (rc != ZARN_OK) return rc;
  PropActor* p = prop_actor_of(a);
  AnimatedPlayback* pb = &p->playback;
  PlaybackBlock* b = &pb->play;
  GameRandom* random = &c->spawn->module->random;
  b->start = fless(spec->start, 0.0f) ? p->start : fdiv(spec->start, kPropFramesPerSecond);
  b->end = fless(spec->end, 0.0f) ? prop_model_length(model) : fdiv(spec->end, kPropFramesPerSecond);
  float value = fdiv(spec->value, kPropFramesPerSecond);
  // A random start takes its draw before the jitter does. Both use the module's shared generator,
  // so changing their order changes the values that come out.
  if (spec->random_start) {
    value = random_float(random, b->start, b->end);
  } else {
    // With a range of 0 to 2.0, a value of 90 frames is 3.0 seconds and is held to 2.0.
    if (fless(value, b->start)) value = b->start;
    if (fgreater(value, b->end)) value = b->end;
  }
  float per_second = fdiv(spec->rate, kPropFramesPerSecond);
  // The shift drops the sign bit, so 0.0 and -0.0 both mean no jitter and take no random draw.
  if (x87_bits32(spec->jitter) << 1)
    per_second = fadd(per_second, fmulf(fdiv(spec->jitter, kPropFramesPerSecond), random_float(random, -1.0f, 1.0f)));
  // A spec rate of 30 is 1.0 a second, or about 0.0167 for each step at 60. Reversing flips only
  // the sign bit.
  float per_step = fdiv(per_second, (float)step_rate);
  b->rate = spec->reverse == 1 ? x87_from_bits32(x87_bits32(per_step) ^ 0x80000000u) : per_step;
  b->loop_mode = spec->loop_mode;
  b->active = 1;
  // Parts are posed at previous, so it has to start at the chosen value as well. prop_make posed
  // them at the model's start, hence the raised flag below.
  pb->value = pb->previous = value;
  p->hinge.moved = 1;
  a->flags |= 1;
  *slot = a;
  return ZARN_OK;
}

// An object whose actor already has this class is left alone and the call succeeds, so the new
// spec is not applied to it.
int animated_prop_spawn(const ActorScriptContext* c, WorldObject* self, const PropModel* model, uint32_t subtype,
                        const AnimatedPropSpec* spec) {
  if (!c || !c->spawn || !spec || subtype < 1 || subtype > 3) return ZARN_EINVAL;
  WorldObject* o = nullptr;
  int rc = spawn_target(c, spec->object, self, keep_class, subtype, &o);
  if (rc != ZARN_OK || !o) return rc;
  Actor* made = nullptr;
  return animated_prop_create(&made, c, o, model, subtype, spec);
}
