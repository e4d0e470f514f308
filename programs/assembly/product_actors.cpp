// The actors' entries of the session watchers' table (kind records, activation checks,
// retirement, the kind-6 respawn, the fade's recorded mode and the break-apart's end), and
// the geometry facts of an actor's kind that the nearby actor cache and the object
// collision test ask for, and whether an object the rider hits moves as an actor.
#include <stddef.h>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/generic_actor.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/prop_actor.h"
#include "game/actors/ribbon.h"
#include "game/actors/sway_strip.h"
#include "game/actors/world_step.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/collision/collision_object.h"
#include "script/vm/script_contact.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

BasicActor* basic_of(const Actor* a) {
  if (!a || a->kind != BASIC_ACTOR_KIND) return nullptr;
  void* payload = actor_kind_object(a);
  if (!payload || (uintptr_t)payload - offsetof(BasicActor, owner) != (uintptr_t)a) return nullptr;
  return (BasicActor*)(uintptr_t)a;
}

GenericActor* generic_of(const Actor* a) {
  if (!a || a->kind != GENERIC_ACTOR_KIND || actor_kind_object(a) != (const void*)a) return nullptr;
  return (GenericActor*)(uintptr_t)a;
}

// ---- the session watchers ----------------------------------------------------------------

// The class is the state the watches test; kind 3's finished byte is its playback's
// at-limit flag. The landed playback has no goal run of its own, so no hold is reported.
int actor_state(void*, const Actor* a, WatchActorState* out) {
  if (!a || !out) return ZARN_EINVAL;
  *out = {};
  if (a->kind >= ACTOR_KIND_COUNT) return ZARN_ENOTSUP;
  out->has_record = actor_kind_object(a) != nullptr;
  out->state = a->klass;
  const ActorRegistry* r = a->registry;
  out->torn_down = r && (r->closing || r->buckets[a->bucket].retirement_mode) ? 1 : 0;
  if (const PropActor* p = a->kind == PROP_KIND_PLAYBACK ? prop_actor_of(a) : nullptr)
    out->finished = p->playback.play.at_limit;
  if (const BasicActor* b = basic_of(a)) out->pending_mode = (uint32_t)b->end_mode;
  return ZARN_OK;
}

// The controller record of kinds 2, 3, 5 and 6; null for a record of another type.
const ControllerOwner* owner_of(const Actor* a) {
  switch (a->kind) {
    case 2:
    case 3:
      if (const PropActor* p = prop_actor_of(a)) return &p->owner;
      return nullptr;
    case 5:
      if (const ImpulseProp* p = impulse_prop_of(a)) return &p->owner;
      return nullptr;
    case 6:
      if (const BasicActor* b = basic_of(a)) return &b->owner;
      return nullptr;
    default:
      return nullptr;
  }
}

// The kinds that carry a controller record are checked through it; none of the landed
// records counts activations, so the counter stays null and a leave notifies the object.
int activation(void*, Actor* a, int32_t** counter) {
  if (counter) *counter = nullptr;
  if (!a || !counter) return ZARN_EINVAL;
  switch (a->kind) {
    case 6:
      if (a->klass != BASIC_CLASS_TAKEOVER && a->klass != BASIC_CLASS_EMITTER && a->klass != BASIC_CLASS_PLAIN)
        return ZARN_ENOTSUP;
      [[fallthrough]];
    case 2:
    case 3:
    case 5: {
      const ControllerOwner* o = owner_of(a);
      if (!o) return ZARN_ENODATA;
      if (o->retiring || ((a->kind == 5 || a->kind == 6) && o->restoring)) return ZARN_EBUSY;
      return o->error;
    }
    default:
      return a->kind < ACTOR_KIND_COUNT ? ZARN_OK : ZARN_ENOTSUP;
  }
}

int retire_ready(void*, Actor* a) { return a ? actor_retire_blocked(a) : ZARN_OK; }

// The respawn retires a kind-6 actor and then spawns on its object: the spawn takes the
// script context the retired actor was made with.
struct Respawn {
  WorldObject* object;
  const ActorScriptContext* context;
};
Respawn g_respawn;

int kind6_retire(void*, Actor* a) {
  g_respawn = {};
  const BasicActor* b = basic_of(a);
  if (!b) return ZARN_EINVAL;
  const Respawn next = {a->object, b->context};
  Actor* slot = a;
  const int rc = actor_kind6_retire(&slot);
  if (rc == ZARN_OK && !slot) g_respawn = next;
  return rc;
}

int spawn(void*, WorldObject* object, uint32_t klass) {
  const Respawn r = g_respawn;
  g_respawn = {};
  if (!object) return ZARN_EINVAL;
  if (r.object != object || !r.context) return ZARN_ENODATA;
  Actor* made = nullptr;
  return actor_generic_spawn(&made, r.context, object, klass);
}

// A hold on the actor's lifetime keeps its block while the call retires it; a full count
// refuses as busy.
int lifetime_take(GenericActor* g) {
  const int rc = actor_lifetime_hold(&g->lifetime);
  return rc == ZARN_EOVERFLOW ? ZARN_EBUSY : rc;
}

int mode_restore(void*, Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_FADE || !a->bound) return ZARN_EINVAL;
  int rc = lifetime_take(g);
  if (rc != ZARN_OK) return rc;
  rc = world_object_actor_mode_set(g->context, g->object, g->end_mode);
  if (rc != ZARN_OK) g->error = rc;
  actor_lifetime_release(&g->lifetime);
  return rc;
}

int kind11_restart(void*, Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_BREAK || !a->bound) return ZARN_EINVAL;
  if (g->error) return g->error;
  int rc = lifetime_take(g);
  if (rc != ZARN_OK) return rc;
  rc = break_apart_end(a);
  if (rc != ZARN_OK) g->error = rc;
  actor_lifetime_release(&g->lifetime);
  return rc;
}

// ---- geometry facts ----------------------------------------------------------------------

// What an actor's kind record tells of its geometry.
struct KindRecord {
  bool present;
  bool busy;
  int32_t errors[3];           // the record's latched errors, in the order they are returned
  ActorController* path;       // kinds 2, 3, 5 and 6: the path controller
  const float* box;            // kinds 5 and 8: the box of its own
  int32_t box_error;           // kind 5: the box query's failure
};

ActorController* path_of(const ControllerOwner* o) { return o->attachments ? o->attachments->controller : nullptr; }

void kind_record(const Actor* a, KindRecord* k) {
  *k = {};
  switch (a->kind) {
    case 2:
    case 3:
      if (const PropActor* p = prop_actor_of(a)) {
        *k = {true, p->owner.retiring != 0, {p->owner.error, p->update_error, 0}, path_of(&p->owner), nullptr, 0};
      }
      return;
    case 5:
      if (const ImpulseProp* p = impulse_prop_of(a)) {
        *k = {true, p->owner.retiring != 0, {p->owner.error, p->update_error, 0}, path_of(&p->owner), nullptr, 0};
        k->box_error = actor_position_get(const_cast<Actor*>(a), &k->box);
      }
      return;
    case 6:
      if (const BasicActor* b = basic_of(a)) {
        *k = {true, b->owner.retiring != 0, {b->owner.error, b->update_error, b->retire_error}, path_of(&b->owner),
              nullptr, 0};
      }
      return;
    case 8:
      if (const RibbonActor* r = ribbon_of(a)) *k = {true, r->retiring != 0, {r->error, 0, 0}, nullptr, r->box, 0};
      return;
    case 9:
      if (const SwayStrip* s = sway_strip_of(a)) *k = {true, s->retiring != 0, {s->error, 0, 0}, nullptr, nullptr, 0};
      return;
    default:
      k->present = a->kind < ACTOR_KIND_COUNT && actor_kind_object(a) != nullptr;
      return;
  }
}

int32_t first_error(const KindRecord& k) {
  for (int32_t e : k.errors)
    if (e) return e;
  return 0;
}

// The box of the path's first sample; false without one.
bool sample_box(ActorController* path, float out[8]) {
  const float* box = nullptr;
  if (!path || controller_bounds_get(path, &box) != ZARN_OK || !box) return false;
  memcpy(out, box, 8 * sizeof(float));
  return true;
}

int nearby_facts(void*, const Actor* a, NearbyActorFacts* out) {
  if (!a || !out) return ZARN_EINVAL;
  *out = {};
  if (a->kind >= ACTOR_KIND_COUNT) return ZARN_OK;
  KindRecord k;
  kind_record(a, &k);
  const bool linked_kind = a->kind <= 1 || a->kind == 4 || a->kind == 7 || a->kind == 10;
  out->linked = linked_kind && k.present;
  out->present = !linked_kind && k.present;
  out->busy = k.busy;
  out->error = k.box_error ? k.box_error : first_error(k);
  if (k.box) {
    memcpy(out->box, k.box, sizeof out->box);
    out->has_box = 1;
  } else {
    out->has_box = sample_box(k.path, out->box);
  }
  return ZARN_OK;
}

int collision_facts(void*, const Actor* a, CollisionActorFacts* out) {
  if (!a || !out) return ZARN_EINVAL;
  *out = {};
  out->path_type = -1;
  if (a->kind >= ACTOR_KIND_COUNT) return ZARN_OK;
  KindRecord k;
  kind_record(a, &k);
  out->present = k.present;
  out->busy = k.busy;
  memcpy(out->errors, k.errors, sizeof out->errors);
  if (k.path) {
    out->path_type = (int32_t)k.path->type;
    out->has_sample = sample_box(k.path, out->sample_box);
  }
  out->box_error = k.box_error;
  if (k.box) {
    memcpy(out->box, k.box, sizeof out->box);
    out->has_box = 1;
  }
  return ZARN_OK;
}

// ---- the crash code ------------------------------------------------------------------------

// The hit object is a world object; only one with an actor can be movable, and an actor
// is unless it yields to the rider (a rigid body).
int object_movable(void*, void* object, int* movable) {
  if (movable) *movable = 0;
  const WorldObject* o = static_cast<const WorldObject*>(object);
  if (!o || !movable) return ZARN_EINVAL;
  return o->actor ? actor_is_solid(o->actor, movable) : ZARN_OK;
}

}  // namespace

// What the script VM's contact filter reads of an actor, from its kind's own record: the
// chain (kinds 0, 1) and the payload (4, 7, 10) by their kind object, the script part of
// kinds 5 and 6 from their owner, the ribbon's (8) busy and latched words, the strip (9)
// itself. The record's cooldown is a copy of the actor's: *cooldown names the word the
// filter's new value goes back to.
int product_actor_contact_object(Actor* a, ScriptContactObject* o, ScriptContactRecord* r, int32_t** cooldown) {
  *o = ScriptContactObject{};
  *r = ScriptContactRecord{};
  *cooldown = nullptr;
  if (!a) return ZARN_EINVAL;
  o->kind = a->kind;
  o->active = a->bound ? 1u : 0u;
  switch (a->kind) {
    case 0:
    case 1:
      o->owner = actor_kind_object(a);
      break;
    case 4:
    case 7:
    case 10:
      o->payload = actor_kind_object(a);
      break;
    case 5:
      if (ImpulseProp* p = impulse_prop_of(a)) {
        *r = {p->owner.retiring, nullptr, p->contact_cooldown, p->module, static_cast<ScriptInstance*>(p->script_instance),
              {0, 0, 0}, 0};
        *cooldown = &p->contact_cooldown;
        o->record = r;
      }
      break;
    case 6:
      if (BasicActor* b = basic_of(a)) {
        *r = {b->owner.retiring, nullptr, b->contact_cooldown, b->module,
              static_cast<ScriptInstance*>(b->owner.script_instance),
              {b->owner.error, b->update_error, b->retire_error}, a->klass};
        *cooldown = &b->contact_cooldown;
        o->record = r;
      }
      break;
    case 8:
      if (const RibbonActor* rb = ribbon_of(a)) {
        o->busy = rb->retiring ? 1u : 0u;
        o->status = rb->error;
      } else {
        o->busy = 0;
        o->status = ZARN_ENOTSUP;
      }
      break;
    case 9:
      o->payload = a;
      break;
    default:
      break;
  }
  return ZARN_OK;
}

bool product_actor_kind_present(const Actor* a) {
  if (!a || a->kind >= ACTOR_KIND_COUNT) return false;
  KindRecord k;
  kind_record(a, &k);
  return k.present;
}

void product_actors_install(ProductState* p) {
  p->watch.actor_state = actor_state;
  p->watch.activation = activation;
  p->watch.retire_ready = retire_ready;
  p->watch.kind6_retire = kind6_retire;
  p->watch.spawn = spawn;
  p->watch.mode_restore = mode_restore;
  p->watch.kind11_restart = kind11_restart;
  p->rider_world = *rider_world_ops_unbuilt();
  p->rider_world.actor_facts = nearby_facts;
  rider_world_ops_install(&p->rider_world);
  p->collision_actors = *collision_actor_ops_landed();
  p->collision_actors.facts = collision_facts;
  collision_actor_ops_install(&p->collision_actors);
  p->rider_crash = *rider_crash_ops_unbuilt();
  p->rider_crash.object_movable = object_movable;
  rider_crash_ops_install(&p->rider_crash);
}
