#include "game/actors/generic_actor.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

const float kSpeedScale = 27.777779f;  // km/h to cm/s
const uint32_t kTouchedMax = 64;

GenericActor* generic_of(const Actor* a) {
  if (!a || a->kind != GENERIC_ACTOR_KIND || actor_kind_object(a) != (const void*)a) return nullptr;
  return (GenericActor*)(uintptr_t)a;
}

void generic_free(void* user) {
  GenericActor* g = (GenericActor*)user;
  actor_unlink(&g->actor);
  if (g->actor.bound) actor_unbind(&g->actor);
  if (g->source_lifetime) actor_lifetime_release(g->source_lifetime);
  if (g->object_held) world_object_return(g->object);
  if (g->script_instance) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    n->script_return(n->context, g->script_instance);
  }
  free(g->parts);
  free(g);
}

// Allocation, borrows, registration and binding; script may be null (the markers).
int create_common(Actor** out, GenericActor** made, const ActorScriptContext* c, WorldObject* o, uint32_t klass,
                  void* script, uint32_t bucket) {
  *made = nullptr;
  GenericActor* g = (GenericActor*)calloc(1, sizeof *g);
  if (!g) return ZARN_ENOMEM;
  g->lifetime = {1, generic_free, g};
  g->context = c;
  if (script) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    int rc = n->script_borrow(n->context, script);
    if (rc != ZARN_OK) {
      free(g);
      return rc;
    }
    g->script_instance = script;
  }
  if (!world_object_borrow(o)) {
    generic_free(g);
    return ZARN_EBUSY;
  }
  g->object = o;
  g->object_held = 1;
  if (c->spawn) {
    g->module = c->spawn->module;
    g->draw_record = c->spawn->constants;
  }
  *out = &g->actor;
  int rc = actor_register(c->registry, &g->actor, bucket, klass);
  if (rc == ZARN_OK) rc = actor_bind(&g->actor, GENERIC_ACTOR_KIND, g, o, &g->lifetime);
  if (rc != ZARN_OK) {
    *out = nullptr;
    actor_lifetime_release(&g->lifetime);
    return rc;
  }
  *made = g;
  return ZARN_OK;
}

int set_join(const ActorScriptContext* c, WorldObject* o) {
  if (o->lit.state & WORLD_OBJECT_SET_MEMBER || !c->set) return ZARN_OK;
  return world_object_set_add(c->set, o);
}

// A behaviour's creation: the script-borrowing common steps, then the object set.
int create_scripted(Actor** out, GenericActor** made, const ActorScriptContext* c, WorldObject* o,
                    uint32_t klass) {
  if (!out || *out) return ZARN_EINVAL;
  if (!c || !c->registry || !c->script_instance || !o) return ZARN_EINVAL;
  if (o->actor) return ZARN_EINVAL;
  int rc = create_common(out, made, c, o, klass, c->script_instance, 1);
  if (rc != ZARN_OK) return rc;
  rc = set_join(c, o);
  if (rc != ZARN_OK) {
    *out = nullptr;
    GenericActor* g = *made;
    *made = nullptr;
    Actor* slot = &g->actor;
    generic_actor_retire(&slot);
  }
  return rc;
}

void state_restore_keeping(WorldObject* o) {
  uint32_t s = o->lit.state;
  uint32_t r = world_object_state_compute(s, 0xFFFF0000u) | 2u;
  world_object_state_set(o, (r & ~(uint32_t)WORLD_OBJECT_BINDING_KEEP) | (s & WORLD_OBJECT_BINDING_KEEP));
}

int retire_self(GenericActor* g) {
  Actor* slot = &g->actor;
  return generic_actor_retire(&slot);
}

// The end of a behaviour: script handler 4 decides, else the object is given back.
int script_end(GenericActor* g) {
  if (actor_lifetime_hold(&g->lifetime) != ZARN_OK) return ZARN_EBUSY;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int ran = 0;
  int rc = n->handler4(n->context, g->script_instance, g->object, &ran);
  if (rc == ZARN_OK && !ran) {
    state_restore_keeping(g->object);
    rc = retire_self(g);
  }
  actor_lifetime_release(&g->lifetime);
  return rc;
}

int source_retire(GenericActor* g) {
  Actor* src = g->source;
  if (!src) return ZARN_OK;
  int done = 0;
  int rc = actor_retire_blocked(src);
  if (rc == ZARN_OK) {
    src->retire_waiting = 0;
    rc = actor_retire_now(src, &done);
  }
  if (!done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
  g->source = nullptr;
  ActorLifetime* held = g->source_lifetime;
  g->source_lifetime = nullptr;
  actor_lifetime_release(held);
  if (rc != ZARN_OK && !g->retire_error) g->retire_error = rc;
  return ZARN_OK;
}

int generic_retire(Actor* a, int* done) {
  *done = 0;
  GenericActor* g = generic_of(a);
  if (!g) return ZARN_EINVAL;
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  a->retire_waiting = 0;
  rc = source_retire(g);
  if (rc != ZARN_OK) return rc;
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(g->object);
  g->object_held = 0;
  int result = g->retire_error;
  *done = 1;
  actor_lifetime_release(&g->lifetime);
  return result;
}

// The step named by a message value: 1.0 to 10.0 in whole steps, else 0.
uint32_t step_named(float v) {
  for (uint32_t n = 1; n <= 10; ++n)
    if (x87_equal_f32(v, x87_u32_to_f32(n))) return n;
  return 0;
}

bool is_zero(const float d[4]) {
  return x87_equal_f32(d[0], 0.0f) && x87_equal_f32(d[1], 0.0f) && x87_equal_f32(d[2], 0.0f);
}

bool touches(const uint32_t* list, uint32_t identity) {
  if (!list) return false;
  for (uint32_t i = 0; i < kTouchedMax && list[2 * i] != UINT32_MAX; ++i)
    if (list[2 * i] == identity) return true;
  return false;
}

void push_delta(const GenericActor* g, const float v[4], float out[4], bool* push) {
  *push = false;
  memset(out, 0, 16);
  if (less(g->factor, 0.0f)) {
    float k = add(g->factor, 1.0f);
    for (int i = 0; i < 3; ++i) out[i] = mul(k, v[i]);
    *push = true;
    return;
  }
  float d[4] = {g->direction[0], g->direction[1], g->direction[2], 0.0f};
  if (is_zero(d)) vec3_normalise(v, d);
  float s = vec3_dot(v, d);
  float k;
  if (g->mode == 2) {
    if (!at_least(s, 0.0f)) return;
    k = mul(g->factor, g->speed);
  } else {
    float m = sub(g->speed, s);
    if (!greater(m, 0.0f)) return;
    k = mul(g->factor, m);
  }
  for (int i = 0; i < 3; ++i) out[i] = mul(k, d[i]);
  *push = true;
}

// One scan of the session's riders; *pushed when any rider touching the zone was pushed.
int push_scan(GenericActor* g, bool* pushed) {
  *pushed = false;
  const ActorSpawnContext* s = g->context->spawn;
  const ControllerNeighbourOps* n = controller_neighbours();
  uint32_t count = 0;
  int rc = n->riders_count(n->context, s->race_session, &count);
  if (rc != ZARN_OK) return rc;
  if (count > 6) return ZARN_ERANGE;
  float dt = 0.0f;
  rc = game_module_step_seconds_get(g->module, &dt);
  if (rc != ZARN_OK) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    if (g->mode == 2) {
      const ScriptActorNeighbourOps* sn = script_actor_neighbours();
      int exempt = 0;
      rc = sn->rider_push_exempt(sn->context, s->race_session, i, &exempt);
      if (rc != ZARN_OK) return rc;
      if (exempt) continue;
    }
    float v[4] = {};
    const uint32_t* touched = nullptr;
    rc = n->rider_touch(n->context, s->race_session, i, v, &touched);
    if (rc != ZARN_OK) return rc;
    if (!touches(touched, g->identity)) continue;
    *pushed = true;
    float delta[4];
    bool push = false;
    push_delta(g, v, delta, &push);
    if (!push) continue;
    for (int c = 0; c < 3; ++c) delta[c] = mul(delta[c], dt);
    rc = n->rider_push(n->context, s->race_session, i, g->draw_record, delta);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int k_retire(Actor* a, int* done) { return generic_retire(a, done); }
int k_sync(Actor*) { return ZARN_OK; }
int k_update(Actor* a, const EffectUpdateRecord*, int, float) {
  GenericActor* g = generic_of(a);
  if (!g) return ZARN_EINVAL;
  switch (a->klass) {
    case GENERIC_CLASS_COUNTER: return sequence_counter_update(a);
    case GENERIC_CLASS_PUSH: return push_zone_update(a);
    case GENERIC_CLASS_WAVE: case GENERIC_CLASS_BREAK: case GENERIC_CLASS_FADE: return g->error;
    default: return ZARN_OK;
  }
}
int k_draw(Actor* a, void*, void*, void*) {
  GenericActor* g = generic_of(a);
  if (!g) return ZARN_EINVAL;
  return a->klass == GENERIC_CLASS_WAVE ? g->error : ZARN_OK;
}
int k_pre_step(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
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
int k_motion_get(Actor*, void*) { return ZARN_OK; }
float k_swing(Actor*) { return 0.0f; }

const ActorKindOps kGenericKind = {k_retire,  k_sync,    k_update,     k_draw,  k_pre_step,
                                   k_motion,  k_contact, k_controller, k_step,  k_stage,
                                   k_references, k_part, k_motion_get, k_swing};

}  // namespace

int generic_spawn(Actor** out, const ActorScriptContext* c, WorldObject* o, uint32_t klass, int strict) {
  if (!out || *out) return ZARN_EINVAL;
  if (!c || !c->registry || !o) return ZARN_EINVAL;
  if (klass != GENERIC_CLASS_MARKER && klass != GENERIC_CLASS_MARKER16 && klass != GENERIC_CLASS_MARKER19)
    return ZARN_EINVAL;
  if (strict) {
    if (o->retired) return ZARN_EBUSY;
    if (o->actor && o->actor->bound && actor_object(o->actor) == o) return ZARN_EINVAL;
  } else if (o->actor) {
    return ZARN_EINVAL;
  }
  GenericActor* g = nullptr;
  int rc = create_common(out, &g, c, o, klass, nullptr, klass == GENERIC_CLASS_MARKER ? 8u : 1u);
  if (rc != ZARN_OK) return rc;
  world_object_state_set(o, (o->lit.state & ~0x66u) | WORLD_OBJECT_DRAWABLE);
  if (klass == GENERIC_CLASS_MARKER19) {
    rc = set_join(c, o);
    if (rc != ZARN_OK) {
      *out = nullptr;
      retire_self(g);
    }
  }
  return rc;
}

int actor_generic_spawn(Actor** out, const ActorScriptContext* c, WorldObject* o, uint32_t klass) {
  return generic_spawn(out, c, o, klass, 0);
}

int generic_spawn_restore(Actor** out, const ActorScriptContext* c, WorldObject* o) {
  return generic_spawn(out, c, o, GENERIC_CLASS_MARKER, 1);
}

int world_object_actor_mode_set(const ActorScriptContext* c, WorldObject* o, int32_t mode) {
  if (!c || !o) return ZARN_EINVAL;
  if (mode == 2 || mode > 3 || mode < 0) return ZARN_OK;
  Actor* a = o->actor;
  if (a && (a->klass == GENERIC_CLASS_MARKER || (mode == 3 && a->klass == GENERIC_CLASS_MARKER19))) return ZARN_OK;
  if (!world_object_borrow(o)) return ZARN_EBUSY;
  int rc = ZARN_OK;
  if (a) {
    int done = 0;
    rc = actor_retire_blocked(a);
    if (rc == ZARN_OK) rc = actor_retire_now(a, &done);
    if (rc == ZARN_OK && !done) rc = ZARN_EBUSY;
  }
  if (rc == ZARN_OK) {
    Actor* made = nullptr;
    if (mode == 1)
      world_object_state_set(o, world_object_state_compute(o->lit.state, 0xFFFF0300u));
    else
      rc = actor_generic_spawn(&made, c, o, mode == 0 ? GENERIC_CLASS_MARKER : GENERIC_CLASS_MARKER19);
  }
  world_object_return(o);
  return rc;
}

int sequence_counter_create(Actor** out, const ActorScriptContext* c, WorldObject* o, uint32_t count) {
  GenericActor* g = nullptr;
  int rc = create_scripted(out, &g, c, o, GENERIC_CLASS_COUNTER);
  if (rc != ZARN_OK) return rc;
  g->count = (int16_t)(count & 0xFFFF);
  g->step_mask = 0;
  return ZARN_OK;
}

int sequence_counter_message(Actor* a, uint32_t message, float value) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_COUNTER || !a->bound) return ZARN_EINVAL;
  uint32_t step = step_named(value);
  uint32_t bit = step ? 1u << (step - 1) : 0;
  switch (message) {
    case 500:
      if (bit && (g->step_mask & bit)) return ZARN_OK;
      g->step_mask |= bit;
      break;
    case 501:
      if (!step || (g->step_mask & bit)) return ZARN_OK;
      if (step > 1 && !(g->step_mask & (1u << (step - 2)))) return ZARN_OK;
      g->step_mask |= bit;
      break;
    case 502:
      break;
    default:
      return ZARN_OK;
  }
  if (g->count > 0) --g->count;
  return ZARN_OK;
}

int sequence_counter_update(Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_COUNTER || !a->bound) return ZARN_EINVAL;
  if (g->count != 0) return ZARN_OK;
  g->count = -1;
  return script_end(g);
}

int push_zone_create(Actor** out, const ActorScriptContext* c, WorldObject* o, const PushZoneParams* p) {
  if (!out || *out) return ZARN_EINVAL;
  if (!p || !c || !c->spawn || !c->spawn->module || !c->spawn->constants) return ZARN_EINVAL;
  int32_t rate = 0;
  int rc = game_module_step_rate_get(c->spawn->module, &rate);
  if (rc != ZARN_OK) return rc;
  uint32_t identity = 0;
  if (!world_object_identity(c->spawn, o, &identity)) return ZARN_ENODATA;
  GenericActor* g = nullptr;
  rc = create_scripted(out, &g, c, o, GENERIC_CLASS_PUSH);
  if (rc != ZARN_OK) return rc;
  g->identity = identity;
  g->mode = (int16_t)(p->mode & 0xFFFF);
  g->duration = x87_low32(x87_to_int(x87_mul_f32(L(x87_i32_to_f32(rate)), p->duration)));
  g->countdown = (p->mode & 0xFFFF) ? g->duration : 0;
  g->factor = p->factor;
  g->speed = mul(p->speed, kSpeedScale);
  const WorldConstants* w = c->spawn->constants;
  float d[4] = {p->direction[0], p->direction[1], p->direction[2], 0.0f};
  if (is_zero(d)) {
    memcpy(g->direction, g->mode == 2 ? w->rows + 4 : w->rows, 16);
  } else {
    vec3_normalise(d, g->direction);
  }
  if (g->mode == 2) {
    // Towards the module's reference point, placed by the object's transform.
    float r[4] = {};
    for (int i = 0; i < 3; ++i) r[i] = neg(g->direction[i]);
    float t[4];
    vec3_mul_rows(r, o->lit.transform, t);
    memcpy(g->direction, t, 12);
    g->direction[3] = 0.0f;
    g->speed = neg(g->speed);
  }
  world_object_state_set(o, (o->lit.state & ~0x66u) | WORLD_OBJECT_DRAWABLE);
  return ZARN_OK;
}

int push_zone_message(Actor* a, uint32_t message) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_PUSH) return ZARN_EINVAL;
  if (message == 1) g->countdown = g->duration;
  return ZARN_OK;
}

int push_zone_update(Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_PUSH || !a->bound || !g->script_instance || !g->module || !g->draw_record ||
      !g->context || !g->context->spawn)
    return ZARN_EINVAL;
  if (g->error) return g->error;
  int32_t c = g->countdown;
  bool scan, alive;
  if (c > 0) {
    g->countdown = c - 1;
    scan = g->mode == 1 || c == 1;
    alive = !(c == 1 && g->mode == 1);
  } else {
    scan = true;
    alive = g->mode != 1;
  }
  int rc = ZARN_OK;
  if (scan) {
    bool pushed = false;
    rc = push_scan(g, &pushed);
    if (pushed) alive = true;
  }
  if (rc == ZARN_OK && !alive) rc = script_end(g);
  if (rc != ZARN_OK && rc != ZARN_EBUSY && rc != ZARN_EAGAIN && !g->error) g->error = rc;
  return rc;
}

int generic_actor_retire(Actor** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  int done = 0;
  int rc = generic_retire(*slot, &done);
  if (done) *slot = nullptr;
  return rc;
}

const ActorKindOps* generic_actor_kind_ops(void) { return &kGenericKind; }
