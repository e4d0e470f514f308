/*
 * Implements the generic actors: markers, a message counter, a push zone, a wave member, a
 * break-apart and a fade share one block type, and the actor's class picks the behaviour. A create
 * call checks its input, takes over a world object and, for the last two, holds the replaced actor
 * until its part transforms are copied. The kind table routes updates and draws by class. A
 * counter, push zone or break-apart that runs out asks script handler 4 what happens next.
 * Retiring settles the source and the wave job, gives the object back, then drops the lifetime
 * hold.
 */
#include "game/actors/generic_actor.h"
#include "game/actors/generic_actor_internal.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/script_actor_internal.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/slot_job.h"
#include "game/actors/spawn_target.h"
#include "game/actors/world_step.h"
#include "game/actors/actor_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/game_random.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"
#include "host/common/status.h"
#include "host/platform/aligned.h"

using namespace ctl;

namespace {

const float kSpeedScale = 27.777779f;  // km/h to cm/s
const uint32_t kTouchedMax = 64;

// Blocks start on a cache line, so the fields a record reads share as few lines as the
// layout puts them in.
const size_t kBlockAlign = 64;
// Rounded up so that the size is a whole number of alignment units, as some aligned allocators
// require: a 130-byte struct gives (130 + 63) / 64 = 3 units, 192 bytes.
const size_t kBlockBytes = (sizeof(GenericActor) + kBlockAlign - 1) / kBlockAlign * kBlockAlign;

// Frees the thread's kept blocks when the thread ends; armed by the first block kept, so
// that taking a block needs no first-use check.
struct SpareBlocksOwner {
  // Writing this field is the use that registers the owner's destructor for the thread; a thread
  // that keeps no block does not need one.
  uint32_t armed;
  ~SpareBlocksOwner() {
    GenericSpareBlocks& s = generic_spare_blocks;
    while (s.count) {
      GenericActor* g = s.blocks[--s.count];
      ZARN_ASAN_UNPOISON(g, sizeof *g);
      platform_aligned_free(g);
    }
  }
};
thread_local SpareBlocksOwner t_spare_owner;

}  // namespace

constinit thread_local GenericSpareBlocks generic_spare_blocks = {};

GenericActor* generic_block_new(void) {
  GenericActor* g = (GenericActor*)platform_aligned_alloc(kBlockAlign, kBlockBytes);
  if (g) generic_block_clear(g);
  return g;
}

namespace {

// Keeps the block for reuse by this thread, or frees it when GENERIC_SPARE_BLOCKS are already
// kept. The caller must be done with all fields: the poisoning makes a late read show up under the
// address sanitizer.
void block_give(GenericActor* g) {
  GenericSpareBlocks& s = generic_spare_blocks;
  if (s.count == GENERIC_SPARE_BLOCKS) {
    platform_aligned_free(g);
    return;
  }
  t_spare_owner.armed = 1;
  ZARN_ASAN_POISON(g, sizeof *g);
  s.blocks[s.count++] = g;
}

}  // namespace

// Also runs for a block whose creation failed half-way, so a resource is given back when its field
// says it is still there. generic_retire clears object_held after returning the object, which
// keeps the borrow from being returned twice. block_give comes last, since it may free the block.
void generic_block_release(void* user) {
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
  if (g->actor.klass == GENERIC_CLASS_FADE) free(g->matrices);
  block_give(g);
}

namespace {

int set_join(const ActorScriptContext* c, WorldObject* o) {
  if (o->lit.state & WORLD_OBJECT_SET_MEMBER || !c->set) return ZARN_OK;
  return world_object_set_add(c->set, o);
}

// A behaviour's creation: the script-borrowing common steps, then the object set. A
// source is the object's current actor, held until the new actor retires it.
int create_scripted(Actor** out, GenericActor** made, const ActorScriptContext* c, WorldObject* o, uint32_t klass,
                    Actor* source = nullptr) {
  if (!out || *out) return ZARN_EINVAL;
  if (!c || !c->registry || !c->script_instance || !o) return ZARN_EINVAL;
  if (o->actor != source) return ZARN_EINVAL;
  int rc = generic_create(out, made, c, o, klass, c->script_instance, 1, nullptr);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = *made;
  if (source) {
    rc = actor_lifetime_hold(source->lifetime);
    if (rc == ZARN_OK) {
      g->source = source;
      g->source_lifetime = source->lifetime;
    } else {
      rc = ZARN_EBUSY;
    }
  }
  if (rc == ZARN_OK) rc = set_join(c, o);
  if (rc != ZARN_OK) {
    *out = nullptr;
    *made = nullptr;
    if (source) {
      // The source keeps the object as it was.
      o->actor = source;
      // With bound cleared, generic_block_release skips actor_unbind, which would otherwise act on
      // an object that belongs to the source again. Without a source the flag stays set and the
      // release does the unbinding.
      g->actor.bound = 0;
      g->actor.kind_object = nullptr;
      g->actor.object = nullptr;
      lifetime_token_end(&g->actor.token);
    }
    actor_lifetime_release(&g->lifetime);
  }
  return rc;
}

void state_restore_keeping(WorldObject* o) { script_object_state_restore(o, WORLD_OBJECT_BINDING_KEEP); }

int retire_self(GenericActor* g) {
  Actor* slot = &g->actor;
  return generic_actor_retire(&slot);
}

// The end of a behaviour: script handler 4 decides, else the object is given back.
int script_end(GenericActor* g) {
  // The handler or retire_self may drop the actor's own hold. This extra one keeps g readable
  // until the release below; without it, reading g->object after the handler could hit a recycled
  // block.
  if (actor_lifetime_hold(&g->lifetime) != ZARN_OK) return ZARN_EBUSY;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int ran = 0;
  int rc = n->handler4(n->context, g->script_instance, g->object, &ran);
  // The state is restored and the actor retired when handler 4 did not run. A handler that ran has
  // decided the object's future, and nothing more is done to it here.
  if (rc == ZARN_OK && !ran) {
    state_restore_keeping(g->object);
    rc = retire_self(g);
  }
  actor_lifetime_release(&g->lifetime);
  return rc;
}

int source_retire(GenericActor* g) {
  return script_source_retire(&g->source, &g->source_lifetime, &g->retire_error);
}

int wave_member_leave(GenericActor* g);

// An early return leaves the actor linked and bound with *done 0, so the caller can try again. A
// wave member that has already left its job is not asked twice, since job is null by then. Once
// the actor is unlinked, *done becomes 1 even if the result is an error, and the caller must drop
// its pointer.
int generic_retire(Actor* a, int* done) {
  *done = 0;
  GenericActor* g = generic_of(a);
  if (!g) return ZARN_EINVAL;
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  a->retire_waiting = 0;
  rc = source_retire(g);
  if (rc != ZARN_OK) return rc;
  if (a->klass == GENERIC_CLASS_WAVE && g->job) {
    rc = wave_member_leave(g);
    if (rc != ZARN_OK) return rc;
  }
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(g->object);
  g->object_held = 0;
  // Read before the release, which can hand the block to the spare list and poison it.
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

// The list holds pairs with the identity first, ends at UINT32_MAX or after 64 pairs, and may be
// null for a rider that touches nothing. In {7, x, 9, y, UINT32_MAX} an identity of 9 is found at
// i = 1.
bool touches(const uint32_t* list, uint32_t identity) {
  if (!list) return false;
  for (uint32_t i = 0; i < kTouchedMax && list[2 * i] != UINT32_MAX; ++i)
    if (list[2 * i] == identity) return true;
  return false;
}

// Works out a velocity change, which push_scan then scales by the step time. A negative factor
// scales the rider's own velocity: -0.25 gives 0.75 of v. Otherwise the push follows the zone's
// direction, and *push stays false when the rider's speed along it rules a push out.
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
    // push_zone_create negated both direction and speed for mode 2. With a positive script speed,
    // factor times speed times d therefore points along the direction first asked for, while s >=
    // 0 selects riders moving against it or across it.
    if (!at_least(s, 0.0f)) return;
    k = mul(g->factor, g->speed);
  } else {
    // Closes part of the gap to the zone's speed and leaves faster riders alone: speed 1000, s 600
    // and factor 0.5 give k = 200.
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
    // Touching is enough to set *pushed, even when push_delta then finds nothing to add;
    // push_zone_update uses it to keep a mode 1 zone alive. Riders exempted above do not count.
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
    case GENERIC_CLASS_BREAK: return break_apart_update(a);
    case GENERIC_CLASS_FADE: return fade_update(a);
    case GENERIC_CLASS_WAVE: return g->error;
    default: return ZARN_OK;
  }
}
int k_draw(Actor* a, void* draw_context, void*, void*) {
  GenericActor* g = generic_of(a);
  if (!g) return ZARN_EINVAL;
  switch (a->klass) {
    case GENERIC_CLASS_BREAK: return break_apart_draw(a, draw_context);
    case GENERIC_CLASS_FADE: return fade_draw(a, draw_context);
    case GENERIC_CLASS_WAVE: return g->error;
    default: return ZARN_OK;
  }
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

// Filled by position. This kind has no motion, contacts or controller, so those entries answer
// with success and empty results, and callers can run the table without testing for null.
const ActorKindOps kGenericKind = {k_retire,  k_sync,    k_update,     k_draw,  k_pre_step,
                                   k_motion,  k_contact, k_controller, k_step,  k_stage,
                                   k_references, k_part, k_motion_get, k_swing};

}  // namespace

// Makes one of the three marker classes. The strict form, used by generic_spawn_restore, tolerates
// a stale actor pointer on the object (unbound, or belonging to another object) but refuses a
// retired object. The plain form refuses an object whose actor pointer is set at all.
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
  int rc = generic_create(out, &g, c, o, klass, nullptr, klass == GENERIC_CLASS_MARKER ? 8u : 1u, nullptr);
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

int generic_restore_create(Actor** out, GenericActor** made, const ActorScriptContext* c, WorldObject* o,
                           uint32_t klass, uint32_t bucket, uint32_t id, int with_script) {
  if (made) *made = nullptr;
  if (!out || *out || !made) return ZARN_EINVAL;
  if (!c || !c->registry || !o) return ZARN_EINVAL;
  return generic_create(out, made, c, o, klass, with_script ? c->script_instance : nullptr, bucket, &id);
}

int generic_spawn_restore(Actor** out, const ActorScriptContext* c, WorldObject* o) {
  return generic_spawn(out, c, o, GENERIC_CLASS_MARKER, 1);
}

int world_object_actor_mode_set(const ActorScriptContext* c, WorldObject* o, int32_t mode) {
  if (!c || !o) return ZARN_EINVAL;
  // Mode 0 asks for a plain marker, 1 for no actor and just a state change, 3 for
  // GENERIC_CLASS_MARKER19. Mode 2 and values outside 0 to 3 are accepted and ignored.
  if (mode == 2 || mode > 3 || mode < 0) return ZARN_OK;
  Actor* a = o->actor;
  // An object under a plain marker stays as it is in all modes, mode 1 included, and one that
  // already has the class of mode 3 is not rebuilt.
  if (a && (a->klass == GENERIC_CLASS_MARKER || (mode == 3 && a->klass == GENERIC_CLASS_MARKER19))) return ZARN_OK;
  // Retiring the actor gives back the borrow it had, so the object is borrowed here as well and
  // kept until the new actor is in place.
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
  // Kept as a signed 16-bit number: 3 needs three counted messages, 0 ends on the next update, and
  // 0xFFFF becomes -1, which neither messages nor updates act on.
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
      // A named step counts once. A value that names no step has bit 0, so it passes this test and
      // counts each time.
      if (bit && (g->step_mask & bit)) return ZARN_OK;
      g->step_mask |= bit;
      break;
    case 501:
      if (!step || (g->step_mask & bit)) return ZARN_OK;
      // Message 501 wants the steps in order: 3.0 gives bit value 4 and counts only if bit value
      // 2, set by step 2, is already there. Step 1 has no predecessor.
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
  // Set before the call, so later updates find a non-zero count and do not end the behaviour
  // again. script_end may release the block, so g is not touched after it.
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
  // The script gives seconds and the zone counts steps: a rate of 60 and a duration of 2.5 give
  // 150.
  g->duration = x87_low32(x87_to_int(x87_mul_f32(L(x87_i32_to_f32(rate)), p->duration)));
  // Mode 0 starts with the countdown already run out, so the zone scans from its first update;
  // message 1 can still start a wait later.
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
  // Restarts the countdown: a mode 1 zone gets its full scanning time back, while other modes go
  // quiet until the count reaches 1.
  if (message == 1) g->countdown = g->duration;
  return ZARN_OK;
}

int push_zone_update(Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_PUSH || !a->bound || !g->script_instance || !g->module || !g->draw_record ||
      !g->context || !g->context->spawn)
    return ZARN_EINVAL;
  if (g->error) return g->error;
  // With a duration of 3, mode 1 scans at counts 3, 2 and 1 and ends at 1 unless a rider touches
  // it; it then goes on at 0 for as long as each scan finds one. Other modes stay quiet at 3 and
  // 2, scan from 1 on and do not end here.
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
  // Cleared whenever the actor is gone, even if rc carries an error left over from retiring its
  // source.
  if (done) *slot = nullptr;
  return rc;
}

const ActorKindOps* generic_actor_kind_ops(void) { return &kGenericKind; }

// ---- wave members ----------------------------------------------------------------------------------

namespace {

// The course's slot job, when it is the one of this context's module, world draw record
// and gameplay context.
SlotJob* wave_job_of(const ActorScriptContext* c) {
  if (!c || !c->spawn || !c->spawn->module) return nullptr;
  GameplayContext* ctx = c->spawn->module->gameplay_context;
  SlotJob* job = ctx ? ctx->slot_job : nullptr;
  if (!job || job->context != ctx || job->module != c->spawn->module || !job->draw_record ||
      *job->draw_record != c->spawn->constants)
    return nullptr;
  return job;
}

}  // namespace

SlotJob* wave_member_job(const ActorScriptContext* c) { return wave_job_of(c); }

namespace {

// The second member is the low byte of the identity: 0x0305 gives 0x05. Adding and removing must
// name the object alike, so both build the reference here.
SlotJobObject wave_ref(const GenericActor* g) { return {g->object, g->identity & 0xFFu, g->identity}; }

// Progress is recorded as it is made: in_slot is cleared after the removal, and job is cleared
// last. generic_retire can therefore call again after a refusal and continue, since a job still
// set is its sign that work remains.
int wave_member_leave(GenericActor* g) {
  SlotJob* job = g->job;
  int rc = slot_job_pending_cancel(job, g->object);
  if (rc != ZARN_OK) return rc;
  if (g->in_slot) {
    SlotJobObject ref = wave_ref(g);
    int found = 0;
    rc = slot_job_object_remove(job, &ref, &found);
    if (rc != ZARN_OK) return rc;
    g->in_slot = 0;
  }
  rc = slot_job_member_leave(job);
  if (rc != ZARN_OK) return rc;
  g->job = nullptr;
  return ZARN_OK;
}

}  // namespace

int wave_member_create(Actor** out, const ActorScriptContext* c, WorldObject* o, const void* wave_parameters,
                       uint64_t size) {
  if (!out || *out) return ZARN_EINVAL;
  if (!wave_parameters || size < WAVE_PARAMETERS_READ || !c || !o) return ZARN_EINVAL;
  SlotJob* job = wave_job_of(c);
  uint32_t identity = 0;
  if (!job || !world_tables_of_course(c->spawn) || !world_object_identity(c->spawn, o, &identity))
    return ZARN_ENODATA;
  // Joined first, so that a refusal costs no actor; a failed creation undoes the join.
  int rc = slot_job_member_join(job);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = nullptr;
  rc = create_scripted(out, &g, c, o, GENERIC_CLASS_WAVE);
  if (rc != ZARN_OK) {
    slot_job_member_leave(job);
    return rc;
  }
  g->job = job;
  g->identity = identity;
  world_object_state_set(o, (o->lit.state & ~6u) | WORLD_OBJECT_DRAWABLE);
  SlotJobObject ref = wave_ref(g);
  int joined = 0;
  rc = slot_job_object_add(job, &ref, (const uint8_t*)wave_parameters, size, &joined);
  g->in_slot = joined ? 1u : 0u;
  // The actor stays in *out even when the add fails. The kept error comes back from its updates
  // and draws, and retirement still leaves the job because job is already set.
  if (rc != ZARN_OK && !g->error) g->error = rc;
  return rc;
}

// ---- transforms through actors ---------------------------------------------------------------------

int part_transform_by_actor(const Actor* a, const WorldObject* o, int32_t part, float out[16]) {
  if (out) memset(out, 0, 64);
  if (!o || !out) return ZARN_EINVAL;
  if (!a) return world_object_model_part_transform(o, part, out);
  if (a->kind >= ACTOR_KIND_COUNT) return ZARN_ENOTSUP;
  switch (a->kind) {
    // Kinds 2, 3 and 5 place their parts themselves. The basic kind supplies one transform for the
    // whole object, from which the parts are laid out. Other kinds, like a null actor, use the
    // object's model placement.
    case 2: case 3: case 5:
      return actor_kind_part_transform(a, o, part, out);
    case BASIC_ACTOR_KIND: {
      const float* t = nullptr;
      int rc = basic_actor_transform_get(const_cast<Actor*>(a), &t);
      if (rc != ZARN_OK) return rc;
      return world_object_part_transform_from(o, part, t, out);
    }
    default:
      return world_object_model_part_transform(o, part, out);
  }
}

int actor_transform_of(const Actor* a, float out[16]) {
  if (out) memset(out, 0, 64);
  if (!a || !out) return ZARN_EINVAL;
  if (a->kind >= ACTOR_KIND_COUNT) return ZARN_ENOTSUP;
  WorldObject* o = actor_object(a);
  if (!o) return ZARN_EINVAL;
  const float* t = nullptr;
  int rc = ZARN_OK;
  switch (a->kind) {
    case 2: case 3: case 5: {
      ActorController* c = actor_controller_get(const_cast<Actor*>(a));
      if (c) rc = controller_transform_get(c, &t);
      break;
    }
    case BASIC_ACTOR_KIND:
      rc = basic_actor_transform_get(const_cast<Actor*>(a), &t);
      break;
    default:
      break;
  }
  if (rc != ZARN_OK) return rc;
  // t stays null for a controller kind without a controller and for kinds not handled above; the
  // object's stored transform then answers.
  memcpy(out, t ? t : o->lit.transform, 64);
  return ZARN_OK;
}

// ---- break-apart -----------------------------------------------------------------------------------

namespace {

const float kDegrees = 0.017453292f;
const float kGravity = -980.0f;

// q scaled to unit length with the refined reciprocal root of its squared length.
void quat_normalise(float q[4]) {
  float n = add(add(add(mul(q[0], q[0]), mul(q[1], q[1])), mul(q[2], q[2])), mul(q[3], q[3]));
  if (x87_equal_f32(n, 0.0f)) return;
  float k = x87_rsqrt_refined_f32(n);
  for (int i = 0; i < 4; ++i) q[i] = mul(q[i], k);
}

bool has_lifetime(const Actor* a, const WorldObject* o) { return a->bound && actor_object(a) == o && a->lifetime; }

// The actor whose transform places the parts: that of the object named by the handle, or
// the current one.
Actor* transform_source(const ActorScriptContext* c, WorldObject* o, uint32_t handle) {
  if (handle != WORLD_HANDLE_SELF) {
    WorldObject* named = world_handle_object(c->spawn, handle, o);
    if (named && named->actor) return named->actor;
  }
  return o->actor;
}

int parts_read(GenericActor* g, Actor* src, const BreakApartParams* p) {
  WorldObject* o = g->object;
  float base[16];
  int rc = src ? actor_transform_of(src, base) : (memcpy(base, o->lit.transform, 64), ZARN_OK);
  if (rc != ZARN_OK) return rc;
  bool own = src && (src->kind == 2 || src->kind == 3 || src->kind == 5);
  if (own && p->source_part != -1) {
    rc = part_transform_by_actor(src, actor_object(src), p->source_part, base);
    if (rc != ZARN_OK) return rc;
  }
  for (uint32_t i = 0; i < g->part_count; ++i) {
    float t[16];
    // With source_part -1, a source of kind 2, 3 or 5 gives each part its own transform. With a
    // part named, base is that part's transform and the object's parts are laid out from it. Other
    // sources, or none, use the whole-object base.
    rc = own && p->source_part == -1 ? actor_kind_part_transform(src, actor_object(src), (int32_t)i, t)
                                     : world_object_part_transform_from(o, (int32_t)i, base, t);
    if (rc != ZARN_OK) return rc;
    BreakPart* part = &g->parts[i];
    memcpy(part->position, t + 12, 12);
    part->position[3] = 1.0f;
    quat_from_mat4(t, part->orientation);
  }
  return ZARN_OK;
}

// The module's random source is called in a fixed order: spin and axis for all parts, then speeds
// and signs for all parts. Merging the loops would give the parts other numbers from the same
// random state.
void parts_launch(GenericActor* g, float dt, float rate) {
  GameRandom* random = &g->module->random;
  for (uint32_t i = 0; i < g->part_count; ++i) {
    BreakPart* part = &g->parts[i];
    float r = random_float(random, 0.0f, 1.0f);
    // Lies between half and the whole of spin_step: r = 0.5 gives 0.75 of it.
    part->spin = mul(mul(g->spin_step, add(1.0f, r)), 0.5f);
    float axis[4] = {};
    for (int k = 0; k < 3; ++k) axis[k] = sub(mul(2.0f, random_float(random, 0.0f, 1.0f)), 1.0f);
    vec3_normalise(axis, part->axis);
  }
  for (uint32_t i = 0; i < g->part_count; ++i) {
    BreakPart* part = &g->parts[i];
    float v[3];
    // Velocities are per step, hence the division by the rate: a range of 120, a draw of 0.5 and a
    // rate of 60 give 1.
    for (int k = 0; k < 3; ++k) v[k] = div(mul(random_float(random, 0.0f, 1.0f), g->ranges[k]), rate);
    for (int k = 0; k < 2; ++k)
      if (random_next(random) & 1u) v[k] = neg(v[k]);
    for (int k = 0; k < 3; ++k) part->velocity[k] = add(v[k], mul(dt, g->base_velocity[k]));
    part->velocity[3] = 0.0f;
  }
}

int step_values(const GameModule* m, float* dt, float* rate) {
  int rc = game_module_step_seconds_get(m, dt);
  if (rc != ZARN_OK) return rc;
  int32_t r = 0;
  rc = game_module_step_rate_get(m, &r);
  if (rc != ZARN_OK) return rc;
  if (r <= 0) return ZARN_ENODATA;
  *rate = x87_i32_to_f32(r);
  return ZARN_OK;
}

// Busy and try-again answers pass through unrecorded, so a later call may succeed. Another error
// is kept, the first one winning, and updates and draws that test the field then stop at it.
int latch(GenericActor* g, int rc) {
  if (rc != ZARN_OK && rc != ZARN_EBUSY && rc != ZARN_EAGAIN && !g->error) g->error = rc;
  return rc;
}

// The lit draw of the object with part matrices and an alpha.
int draw_parts(GenericActor* g, void* draw_context, const float* matrices, uint32_t count, float alpha,
               uint32_t flags, const float* light_matrix) {
  // The request, the copied record and, for a break-apart, the matrices are stack storage, so
  // model_draw_lit must not keep pointers to them after it returns.
  WorldLitRecord copy;
  LitDrawRequest request;
  world_object_lit_request(g->object, &copy, &request);
  request.alpha = alpha;
  request.part_matrices = matrices;
  request.part_count = count;
  request.flags = flags;
  request.light_matrix = light_matrix;
  const ActorNeighbourOps* n = actor_neighbours();
  return n->model_draw_lit(n->context, draw_context, &request) ? ZARN_OK : ZARN_EIO;
}

}  // namespace

int break_apart_create(Actor** out, const ActorScriptContext* c, WorldObject* o, const BreakApartParams* p,
                       const BreakContact* contact) {
  if (!out || *out) return ZARN_EINVAL;
  if (!c || !c->spawn || !c->spawn->module || !o || !p) return ZARN_EINVAL;
  const WorldModel* model = o->model_link;
  uint32_t count = model ? model->node_count : 0;
  if (count > BREAK_APART_PARTS_MAX || (model && count > model->matrix_count)) return ZARN_ERANGE;
  Actor* current = o->actor;
  if (current && !has_lifetime(current, o)) return ZARN_EINVAL;
  Actor* src = transform_source(c, o, p->source);
  if (src && (!src->bound || !src->lifetime)) return ZARN_EINVAL;
  if (src && src->kind >= ACTOR_KIND_COUNT) return ZARN_ENOTSUP;
  float dt = 0.0f, rate = 0.0f;
  int rc = step_values(c->spawn->module, &dt, &rate);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = nullptr;
  rc = create_scripted(out, &g, c, o, GENERIC_CLASS_BREAK, current);
  if (rc != ZARN_OK) return rc;
  if (count) {
    g->parts = (BreakPart*)calloc(count, sizeof(BreakPart));
    // From here on a failure leaves the actor in *out with its error kept. part_count is still 0,
    // so no loop runs over the missing array.
    if (!g->parts) return latch(g, ZARN_ENOMEM);
  }
  g->part_count = count;
  g->end_mode = p->end_mode;
  g->life = p->life;
  g->fade_time = p->fade_time;
  g->gravity = p->gravity;
  // Degrees per second become radians per step: a spin of 90 with dt 0.02 is 1.8 degrees, about
  // 0.0314.
  g->spin_step = mul(mul(dt, p->spin), kDegrees);
  // src may be the actor of another object named by the handle, which the hold on the replaced
  // actor does not cover, so it is held for the reading.
  bool held = src && actor_lifetime_hold(src->lifetime) == ZARN_OK;
  if (src && !held) return latch(g, ZARN_EBUSY);
  // Has to come before source_retire: unless the handle names another actor, src is the one being
  // replaced, and its transforms go with it.
  rc = parts_read(g, src, p);
  if (held) actor_lifetime_release(src->lifetime);
  if (rc != ZARN_OK) return latch(g, rc);
  rc = source_retire(g);
  if (rc != ZARN_OK) return latch(g, rc);
  memcpy(g->ranges, p->ranges, sizeof g->ranges);
  for (int k = 0; k < 3; ++k) g->base_velocity[k] = p->base[k];
  g->base_velocity[3] = 0.0f;
  if (contact) {
    // Clearing the sign bit gives the absolute strength, so -2 with a scale of 0.5 yields k = 1
    // and the sign of the strength does not turn the push round.
    float k = mul(p->contact_scale, x87_from_bits32(x87_bits32(contact->strength) & 0x7FFFFFFFu));
    for (int i = 0; i < 3; ++i) g->base_velocity[i] = add(g->base_velocity[i], mul(k, contact->direction[i]));
  }
  world_object_state_set(o, (o->lit.state & ~0x66u) | WORLD_OBJECT_DRAWABLE);
  parts_launch(g, dt, rate);
  return ZARN_OK;
}

int break_apart_update(Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_BREAK || !a->bound) return ZARN_EINVAL;
  if (g->error) return g->error;
  if (!greater(g->life, 0.0f)) return ZARN_OK;
  float dt = 0.0f;
  int rc = game_module_step_seconds_get(g->module, &dt);
  if (rc != ZARN_OK) return latch(g, rc);
  g->life = sub(g->life, dt);
  if (!greater(g->life, 0.0f)) {
    if (actor_lifetime_hold(&g->lifetime) != ZARN_OK) return ZARN_EBUSY;
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    int ran = 0;
    rc = n->handler4(n->context, g->script_instance, g->object, &ran);
    if (rc == ZARN_OK && !ran) {
      // End mode 2 retires the actor and 0 leaves a plain marker. Under other modes the actor
      // stays, no longer moving or drawn, since both update and draw stop at a spent life.
      if (g->end_mode == 2)
        rc = retire_self(g);
      else if (g->end_mode == 0)
        rc = world_object_actor_mode_set(g->context, g->object, 0);
    }
    // latch still reads g after a retirement, which the hold taken above makes possible.
    latch(g, rc);
    actor_lifetime_release(&g->lifetime);
    return rc;
  }
  float fall = mul(mul(dt, kGravity), g->gravity);
  for (uint32_t i = 0; i < g->part_count; ++i) {
    BreakPart* p = &g->parts[i];
    // A rotation quaternion is built from half the turn angle, so a spin of 0.2 uses the sine and
    // cosine of 0.1.
    float half = mul(p->spin, 0.5f);
    float cs = 0.0f, sn = 0.0f;
    if (!x87_sincos_f32(half, &cs, &sn)) return latch(g, ZARN_EDOM);
    float r[4] = {mul(p->axis[0], sn), mul(p->axis[1], sn), mul(p->axis[2], sn), cs};
    float q[4];
    quat_multiply(p->orientation, r, q);
    quat_normalise(q);
    memcpy(p->orientation, q, 16);
    // Velocities are per step, so no dt is applied here. The fall is added after the move and
    // first shows in the next update's position.
    for (int k = 0; k < 3; ++k) p->position[k] = add(p->position[k], p->velocity[k]);
    p->velocity[2] = add(p->velocity[2], fall);
  }
  return ZARN_OK;
}

int break_apart_draw(Actor* a, void* draw_context) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_BREAK || !a->bound) return ZARN_EINVAL;
  if (g->error) return g->error;
  if (!greater(g->life, 0.0f)) return ZARN_OK;
  const WorldModel* model = g->object->model_link;
  if (!model) return ZARN_OK;
  // If the object's model has changed since creation, the stored parts may no longer match its
  // nodes, so nothing is drawn.
  if (g->part_count > BREAK_APART_PARTS_MAX || g->part_count != model->node_count) return ZARN_ERANGE;
  if (!g->draw_record) return ZARN_EINVAL;
  const ScriptActorNeighbourOps* s = script_actor_neighbours();
  for (uint32_t i = 0; i < g->part_count; ++i) {
    int resident = 0;
    int rc = s->part_mesh_resident(s->context, g->object, i, &resident);
    if (rc != ZARN_OK) return rc;
    // One mesh that is not resident holds back the whole object without an error, so it is not
    // drawn with gaps.
    if (!resident) return ZARN_OK;
  }
  float matrices[BREAK_APART_PARTS_MAX * 16];
  for (uint32_t i = 0; i < g->part_count; ++i) {
    float* m = matrices + 16 * i;
    mat4_from_quat(g->parts[i].orientation, m);
    memcpy(m + 12, g->parts[i].position, 12);
    m[15] = 1.0f;
  }
  // Once life falls to fade_time, alpha is the remaining life itself: 0.25 left with a fade_time
  // of 1 draws at 0.25. A fade_time of zero or less keeps alpha at 1.
  float alpha = greater(g->fade_time, 0.0f) && !greater(g->life, g->fade_time) ? g->life : 1.0f;
  return draw_parts(g, draw_context, matrices, g->part_count, alpha, 0x420u, g->draw_record->identity);
}

int break_apart_end(Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_BREAK || !a->bound) return ZARN_EINVAL;
  // Ends the behaviour at once, without asking handler 4. End mode 0 swaps in a plain marker; the
  // others restore the object's state and retire the actor.
  if (g->end_mode == 0) return world_object_actor_mode_set(g->context, g->object, 0);
  state_restore_keeping(g->object);
  return retire_self(g);
}

// ---- fade ------------------------------------------------------------------------------------------

int fade_create(Actor** out, const ActorScriptContext* c, WorldObject* o, const FadeParams* p) {
  if (!out || *out) return ZARN_EINVAL;
  if (!c || !c->spawn || !c->spawn->module || !o || !p) return ZARN_EINVAL;
  const WorldModel* model = o->model_link;
  uint32_t count = model ? model->node_count : 0;
  if (model && count > model->matrix_count) return ZARN_ERANGE;
  Actor* src = o->actor;
  if (src && !has_lifetime(src, o)) return ZARN_EINVAL;
  if (src && src->kind >= ACTOR_KIND_COUNT) return ZARN_ENOTSUP;
  float dt = 0.0f, rate = 0.0f;
  int rc = step_values(c->spawn->module, &dt, &rate);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = nullptr;
  rc = create_scripted(out, &g, c, o, GENERIC_CLASS_FADE, src);
  if (rc != ZARN_OK) return rc;
  g->word0 = p->word0;
  g->end_mode = p->end_mode;
  g->alpha = 1.0f;
  // Alpha lost per update: dt 0.02 over 2 seconds gives 0.01, so about 100 updates.
  g->alpha_step = div(dt, p->seconds);
  g->light_step = mul(dt, p->light_rate);
  if (count) {
    g->matrices = (float*)calloc(count, 64);
    if (!g->matrices) return latch(g, ZARN_ENOMEM);
  }
  g->matrix_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    // The transforms are copied while the replaced actor still exists, kept alive by the hold from
    // create_scripted. fade_draw goes on using these copies, so the parts stay where they were
    // when the fade began.
    rc = part_transform_by_actor(src, o, (int32_t)i, g->matrices + 16 * i);
    if (rc != ZARN_OK) return latch(g, rc);
  }
  rc = source_retire(g);
  if (rc != ZARN_OK) return latch(g, rc);
  world_object_state_set(o, (o->lit.state & ~0x66u) | WORLD_OBJECT_DRAWABLE);
  return ZARN_OK;
}

int fade_update(Actor* a) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_FADE || !a->bound) return ZARN_EINVAL;
  if (g->error) return g->error;
  g->light = add(g->light, g->light_step);
  if (greater(g->alpha, 0.0f)) g->alpha = sub(g->alpha, g->alpha_step);
  if (greater(g->alpha, 0.0f)) return ZARN_OK;
  // An end mode that world_object_actor_mode_set ignores, such as 2, leaves this actor in place,
  // and the call is then repeated on each update.
  return latch(g, world_object_actor_mode_set(g->context, g->object, g->end_mode));
}

int fade_draw(Actor* a, void* draw_context) {
  GenericActor* g = generic_of(a);
  if (!g || a->klass != GENERIC_CLASS_FADE || !a->bound) return ZARN_EINVAL;
  if (g->error) return g->error;
  if (!g->object->model_link) return ZARN_OK;
  if (!g->draw_record) return ZARN_EINVAL;
  const ScriptActorNeighbourOps* s = script_actor_neighbours();
  // Being hidden or out of view skips the draw without an error. The fade itself goes on, since
  // fade_update does not depend on this test.
  if (!s->section_shown(s->context, g->object) || !s->box_in_view(s->context, draw_context, g->object->bounds))
    return ZARN_OK;
  float light[16];
  memcpy(light, g->draw_record->identity, sizeof light);
  light[14] = -g->light;  // row 3, column 2: the light sinks as the object fades
  return draw_parts(g, draw_context, g->matrices, g->matrix_count, g->alpha, 0, light);
}
