// The table the world natives reach the actors, world, riders, scene and sound through:
// the unbuilt entries answer 129; the actors and the game loop fill theirs.
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/chain_actor.h"
#include "game/actors/conveyor.h"
#include "game/actors/generic_actor.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/prop_actor.h"
#include "game/actors/ribbon.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "script/natives/script_world_natives.h"

namespace {

// Entries are positional: each lambda must stand where its member stands in ScriptWorldNativeOps.
// The first is the null context, and the one entry without a result does nothing. None of them
// writes an out parameter, so a caller that reads one after 129 finds whatever it put there.
const ScriptWorldNativeOps kUnbuilt = {
    nullptr,
    [](void*, Actor*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, const ActorScriptContext**) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, int, int) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, const uint32_t*) { return 129; },
    [](void*, ScriptInstance*, Actor*, const uint32_t*) { return 129; },
    [](void*, ScriptInstance*, Actor*, ScriptAttachmentSet*, const float*, const uint32_t*) { return 129; },
    [](void*, ScriptInstance*, Actor*, ScriptAttachmentSet*, const uint32_t*, uint32_t) { return 129; },
    [](void*, const WorldObject*, int32_t, float*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, Actor*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*) { return 129; },
    [](void*, ScriptInstance*, int*) { return 129; },
    [](void*, ScriptInstance*, float (*)[4]) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, const uint32_t*, uint32_t, void**) { return 129; },
    [](void*, uint32_t, void*) {},
    [](void*, ScriptInstance*, void**, WorldObject*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptAttachmentSet*, uint32_t) { return 129; },
    [](void*, ScriptAttachmentSet*, uint32_t, uint32_t) { return 129; },
    [](void*, Actor*, uint32_t, uint32_t) { return 129; },
    [](void*, Actor*, float) { return 129; },
    [](void*, Actor*, float) { return 129; },
    [](void*, ScriptInstance*, uint32_t, const ScriptNativeArg*, uint32_t) { return 129; },
    [](void*, const Actor*, ScriptActorPayload*) { return 129; },
    [](void*, ScriptInstance*, const WorldObject*, uint32_t*, WorldObject**) { return 129; },
    [](void*, ScriptInstance*, uint32_t, ScriptNativeRider*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, uint32_t, float) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, int) { return 129; },
    [](void*, ScriptInstance*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, float*) { return 129; },
    [](void*, ScriptInstance*, float, float, float*) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t, uint32_t, int*, int*) { return 129; },
    [](void*, ScriptInstance*, void**, float (*)[4]) { return 129; },
    [](void*, void*, uint32_t, float, float) { return 129; },
    [](void*, ScriptInstance*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, int32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, Actor*, uint32_t) { return 129; },
    [](void*, Actor*) { return 129; },
    [](void*, ScriptInstance*, const WorldObject*, const PropModel**) { return 129; },
};

// Not null at any time, since the install swaps a null for the unbuilt table; callers use it
// without a check.
const ScriptWorldNativeOps* g_ops = &kUnbuilt;

GameModule* module_of(const ScriptInstance* in) {
  return in && in->owner ? (GameModule*)in->owner->game_module : nullptr;
}

// Asks the installed table for the actor context. Zero from here means *out is set: a hook that
// succeeds but leaves it null becomes 120, so callers pass the context on without testing it.
int course_actors(ScriptInstance* in, const ActorScriptContext** out) {
  const ScriptWorldNativeOps* w = script_world_natives();
  *out = nullptr;
  // Goes through the installed table, not a function of this file, so while the unbuilt table is
  // in force class_create ends in 129 even for a class it knows.
  const int rc = w->actor_context(w->context, in, out);
  return rc == 0 && !*out ? 120 : rc;
}

// The class constructors over the course's actor context. Each gets the native's record
// words in key order; the target is already resolved and its old actor retired, so the
// record's own handle word is -1 (the object given) where the native says so.
typedef int (*ClassCreate)(const ActorScriptContext* c, ScriptInstance* in, WorldObject* o, const uint32_t* w,
                           uint32_t klass);

// Keeps the same contract as course_actors, for the model: a hook's error passes through and
// success with a null model turns into 120.
int object_prop_model(ScriptInstance* in, const WorldObject* o, const PropModel** out) {
  const ScriptWorldNativeOps* w = script_world_natives();
  *out = nullptr;
  const int rc = w->prop_model(w->context, in, o, out);
  return rc == 0 && !*out ? 120 : rc;
}

// Classes 1 to 3: the subtype is the class.
int animated_make(const ActorScriptContext* c, ScriptInstance* in, WorldObject* o, const uint32_t* w,
                  uint32_t klass) {
  const PropModel* model = nullptr;
  const int rc = object_prop_model(in, o, &model);
  if (rc != 0) return rc;
  AnimatedPropSpec spec;
  spec.object = w[0];
  // Keeps the low half and reads it as signed: word 0x0000FFFF becomes -1, and 0x00010002 becomes
  // 2 because the upper half is dropped.
  spec.loop_mode = (int16_t)(w[1] & 0xFFFFu);
  spec.reverse = w[2];
  // These five words are copied as bits, because assigning the integer would convert its value:
  // 0x3F800000 holds the float 1.0, but converted as a number it would be 1065353216.
  memcpy(&spec.start, w + 3, 4);
  memcpy(&spec.end, w + 4, 4);
  memcpy(&spec.rate, w + 5, 4);
  memcpy(&spec.jitter, w + 6, 4);
  memcpy(&spec.value, w + 7, 4);
  spec.random_start = w[8];
  spec.force = w[9];
  return animated_prop_spawn(c, o, model, klass, &spec);
}

int hinged_make(const ActorScriptContext* c, ScriptInstance* in, WorldObject* o, const uint32_t* w, uint32_t) {
  const PropModel* model = nullptr;
  const int rc = object_prop_model(in, o, &model);
  if (rc != 0) return rc;
  HingedPropParams p;
  static_assert(sizeof p == 10 * 4, "keys 0 to 9");
  memcpy(&p, w, sizeof p);
  // The hinged spawn takes handle -1 for no object, so the resolved target is made
  // directly; the native has already kept or retired its actor.
  if (o->actor) return 16;  // its retirement has not finished
  // The constructor hands its actor back through made, which nothing reads here or in the makers
  // below; the caller gets the result code alone.
  Actor* made = nullptr;
  return hinged_prop_create(&made, c, o, model, &p);
}

int takeover_create(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  BasicTakeoverParams p;
  static_assert(sizeof p == 4 * 4, "handle, lifetime, end mode, visibility");
  memcpy(&p, w, sizeof p);
  return basic_actor_take_over_by_handle(c, o, &p);
}

// The copy length is the size of RibbonParams while the table row promises RIBBON_PARAM_COUNT
// words, so the struct and that count have to grow together.
int ribbon_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  RibbonParams p;
  memcpy(&p, w, sizeof p);
  return ribbon_spawn(c, o, &p);
}

int marker_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  return world_object_actor_mode_set(c, o, (int32_t)w[0]);
}

int counter_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  Actor* made = nullptr;
  return sequence_counter_create(&made, c, o, w[0]);
}

// Word 0 is skipped and words 1 to 7 fill the seven fields, which is why the row asks for 8 words.
int push_zone_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  PushZoneParams p;
  static_assert(sizeof p == 7 * 4, "words 1 to 7");
  memcpy(&p, w + 1, sizeof p);
  Actor* made = nullptr;
  return push_zone_create(&made, c, o, &p);
}

int wave_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  // 27 words are 108 of the 224 bytes, so words 27 to 55 come from the empty initialiser; without
  // it the constructor, which is given the full size, would get indeterminate stack contents.
  uint32_t record[56] = {};  // the 224-byte parameter record, past key 26 zero
  memcpy(record, w, 27 * sizeof record[0]);
  Actor* made = nullptr;
  return wave_member_create(&made, c, o, record, sizeof record);
}

int impulse_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  ImpulsePropParams p;
  static_assert(sizeof p == 7 * 4, "handle and six gains");
  memcpy(&p, w, sizeof p);
  return impulse_prop_take_over(c, o, &p);
}

int conveyor_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  ConveyorParams p;
  static_assert(sizeof p == CONVEYOR_PARAM_COUNT * 4, "keys 0 to 11");
  memcpy(&p, w, sizeof p);
  return conveyor_spawn(c, o, &p);
}

// Shared by both chain classes, with native telling them apart. The record starts at key 1 and has
// no object word, so it is copied into p.params and not over p, and p.object is set by hand.
int chain_make(const ActorScriptContext* c, WorldObject* o, const uint32_t* w, uint32_t native) {
  ChainNativeParams p;
  p.object = WORLD_HANDLE_SELF;
  memcpy(&p.params, w, sizeof p.params);  // keys 1..20, key 20 already scaled by the native
  return chain_native_spawn(c, o, native, &p);
}
int anchored_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  return chain_make(c, o, w, CHAIN_NATIVE_ANCHORED);
}
int hanging_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  return chain_make(c, o, w, CHAIN_NATIVE_HANGING);
}

// Word 0 is skipped and the 14 after it fill the struct. class_create turns a break inside a
// contact away before this runs, so the last argument is null.
int break_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  BreakApartParams p;
  static_assert(sizeof p == 14 * 4, "words 1 to 14");
  memcpy(&p, w + 1, sizeof p);
  Actor* made = nullptr;
  return break_apart_create(&made, c, o, &p, nullptr);
}

int fade_make(const ActorScriptContext* c, ScriptInstance*, WorldObject* o, const uint32_t* w, uint32_t) {
  FadeParams p;
  static_assert(sizeof p == 4 * 4, "words 0 to 3");
  memcpy(&p, w, sizeof p);
  Actor* made = nullptr;
  return fade_create(&made, c, o, &p);
}

// words is a minimum, not an exact length: a longer record passes and its tail is ignored. A
// constructor that starts reading further must have its number raised in the table too, as the
// length is checked in class_create and not in the constructors.
struct ClassRow {
  uint32_t klass;
  uint32_t words;  // the record words the constructor reads
  ClassCreate create;
};

// A break-apart is made here only outside a contact (the contact's record is the
// rider's, which this layer does not read).
const ClassRow kClasses[] = {
    {BASIC_CLASS_TAKEOVER, 4, takeover_create},
    {1, 10, animated_make},
    {2, 10, animated_make},
    {3, 10, animated_make},
    {HINGED_CLASS, 10, hinged_make},
    {RIBBON_CLASS, RIBBON_PARAM_COUNT, ribbon_make},
    {GENERIC_CLASS_MARKER, 1, marker_make},
    {GENERIC_CLASS_COUNTER, 1, counter_make},
    {GENERIC_CLASS_PUSH, 8, push_zone_make},
    {GENERIC_CLASS_WAVE, 27, wave_make},
    {GENERIC_CLASS_BREAK, 15, break_make},
    {IMPULSE_PROP_CLASS, 7, impulse_make},
    {CONVEYOR_CLASS, CONVEYOR_PARAM_COUNT, conveyor_make},
    {CHAIN_CLASS_ANCHORED, CHAIN_PARAM_COUNT, anchored_make},
    {CHAIN_CLASS_HANGING, CHAIN_PARAM_COUNT, hanging_make},
    {GENERIC_CLASS_FADE, 4, fade_make},
};

// Finds the row for klass, checks the record, fetches the actor context and hands over to the
// constructor. The order decides which code the caller sees: 22 for a null or short record comes
// before any context error.
int class_create(void*, ScriptInstance* in, uint32_t klass, WorldObject* o, const uint32_t* w, uint32_t n) {
  for (const ClassRow& row : kClasses) {
    if (row.klass != klass) continue;
    // A wave record of 26 words is refused with 22, one of 27 goes on. A short break record inside
    // a contact also gives 22, as this test comes before the contact test.
    if (!o || !w || n < row.words) return 22;
    // Leaves the loop, not just this pass, so a break during a contact drops to the unbuilt
    // answer, 129. A null instance counts as no contact.
    if (klass == GENERIC_CLASS_BREAK && in && in->contact) break;
    const ActorScriptContext* context = nullptr;
    const int rc = course_actors(in, &context);
    return rc != 0 ? rc : row.create(context, in, o, w, klass);
  }
  // Calls the unbuilt entry directly rather than the installed one: script_world_natives_fill puts
  // this very function in actor_create, so going through the table could call it again without
  // end.
  return kUnbuilt.actor_create(nullptr, in, klass, o, w, n);
}

// The controllers a script describes: form a a spline train, b a spline mover, c a
// chase, each over the resolved object with its own handle word -1. The link and path
// forms stay unbuilt: a link without a driver follows nothing, and the path form's
// contact record is the rider's.
int controller_create(void*, ScriptInstance* in, uint32_t form, WorldObject* o, Actor* driver, const uint32_t* w,
                      uint32_t n) {
  // Comes before the argument checks, so another form answers 129 even with null arguments. The
  // driver is used in this call alone.
  if (form != SCRIPT_CONTROLLER_FORM_A && form != SCRIPT_CONTROLLER_FORM_B && form != SCRIPT_CONTROLLER_FORM_C)
    return kUnbuilt.controller_apply(nullptr, in, form, o, driver, w, n);
  if (!w || !in) return 22;
  if (form == SCRIPT_CONTROLLER_FORM_A && !o) {
    // Form a names its object itself, the event object by default.
    if (w[0] == WORLD_HANDLE_SELF)
      o = in->event_object;
    else if (in->owner && in->owner->world)
      o = script_world_object_get(in->owner->world, w[0]);
  }
  if (!o) return 120;
  const ActorScriptContext* context = nullptr;
  int rc = course_actors(in, &context);
  if (rc != 0) return rc;
  switch (form) {
    case SCRIPT_CONTROLLER_FORM_A: {
      SplineTrainSpec spec;
      static_assert(sizeof spec == 12 * 4, "words 0 to 11");
      // The limit is set per form because the records differ: 11 words are enough for form B but
      // give 22 here.
      if (n < 12) return 22;
      memcpy(&spec, w, sizeof spec);
      // Replaces the handle that the memcpy just brought in, so it must stay after the copy.
      spec.object = WORLD_HANDLE_SELF;
      return controller_attach_spline_train(context->spawn, o, &spec);
    }
    case SCRIPT_CONTROLLER_FORM_B: {
      SplineMoverSpec spec;
      static_assert(sizeof spec == 11 * 4, "words 0 to 10");
      if (n < 11) return 22;
      memcpy(&spec, w, sizeof spec);
      spec.object = WORLD_HANDLE_SELF;
      return controller_attach_spline(context->spawn, o, &spec);
    }
    default: {
      ChaseSpec spec;
      static_assert(sizeof spec == 3 * 4, "words 0 to 2");
      if (n < 3) return 22;
      memcpy(&spec, w, sizeof spec);
      spec.object = WORLD_HANDLE_SELF;
      return controller_attach_chase(context->spawn, o, &spec);
    }
  }
}

// Releases the object's controller; 36 while a rider holds one of its cars, 16 while the
// release has not finished.
int controller_clear(void*, ScriptInstance* in, WorldObject* o) {
  if (!o) return 22;
  const ActorScriptContext* context = nullptr;
  int rc = course_actors(in, &context);
  if (rc != 0) return rc;
  ControllerOwner* owner = nullptr;
  rc = controller_owner_of(o, &owner);
  // No owner with a zero code means there is nothing to release, which counts as success.
  if (rc != 0 || !owner) return rc;
  if (owner->retiring) return 16;
  if (owner->error) return owner->error;
  // The address of the controller pointer is kept, not its value, so that after the release *slot
  // shows whether the controller is really gone.
  ActorController** slot = owner->attachments ? &owner->attachments->controller : nullptr;
  if (!slot || !*slot) return 0;
  const ActorSpawnContext* spawn = context->spawn;
  if (!spawn) return 120;
  // Asked before this function changes anything, so a refusal leaves the release and the bounds
  // sync undone.
  rc = controller_conflict_check(spawn->rider_context, *slot);
  if (rc != 0) return rc;
  // Has to run before the release, since it works from the controller that the release takes away.
  if (o->actor->kind == 2 || o->actor->kind == 3) controller_bounds_sync(o->actor, *slot);
  rc = controller_release(slot, spawn->rider_context, spawn->sound_world);
  if (rc != 0) return rc;
  // The release may answer 0 with the controller still in place; that becomes 16, and the caller's
  // next call runs the checks and the release again.
  return *slot ? 16 : 0;
}

}  // namespace

const ScriptWorldNativeOps* script_world_natives_unbuilt(void) { return &kUnbuilt; }

// Stores the pointer and copies nothing, so the table must outlive its use. The table in force
// before is returned, letting a caller put it back; null installs the unbuilt one again.
const ScriptWorldNativeOps* script_world_natives_install(const ScriptWorldNativeOps* ops) {
  const ScriptWorldNativeOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptWorldNativeOps* script_world_natives(void) { return g_ops; }

// Writes the entries listed here and leaves the rest, context, actor_context and prop_model among
// them, as they were, so the caller must start from a table that already has those. The functions
// read actor_context and prop_model from the installed table, so filling a table has no effect
// until it is installed.
void script_world_natives_fill(ScriptWorldNativeOps* ops) {
  ops->world_call = script_native_avalanche_call;
  ops->actor_retire = [](void*, Actor* a) { return actor_retire(a); };
  ops->actor_create = class_create;
  ops->controller_apply = controller_create;
  ops->controller_clear = controller_clear;
  // The description is the native's 224-byte record: the emitter's 216 bytes, the target
  // word and one more.
  ops->emitter_create = [](void*, ScriptInstance* in, WorldObject* o, const uint32_t* description) {
    const ActorScriptContext* context = nullptr;
    const int rc = course_actors(in, &context);
    if (rc != 0) return rc;
    Actor* made = nullptr;
    return basic_actor_create_with_emitter(&made, context, o, (const uint8_t*)description);
  };
  // A carrier takes the other actor's particles over and adds the new emitter.
  ops->emitter_add = [](void*, ScriptInstance* in, Actor* a, const uint32_t* description) {
    const ActorScriptContext* context = nullptr;
    const int rc = course_actors(in, &context);
    if (rc != 0) return rc;
    Actor* made = nullptr;
    // The object is taken from the actor, because this entry is given an actor and no object.
    return basic_actor_carry_emitter(&made, context, actor_object(a), (const uint8_t*)description);
  };
  ops->generic_spawn = [](void*, ScriptInstance* in, WorldObject* o, uint32_t klass) {
    const ScriptWorldNativeOps* w = script_world_natives();
    const ActorScriptContext* context = nullptr;
    const int rc = w->actor_context(w->context, in, &context);
    if (rc != 0) return rc;
    Actor* made = nullptr;
    return actor_generic_spawn(&made, context, o, klass);
  };
  ops->plain_create = [](void*, ScriptInstance* in, WorldObject* o, int box_collision, int force) {
    const ScriptWorldNativeOps* w = script_world_natives();
    const ActorScriptContext* context = nullptr;
    const int rc = w->actor_context(w->context, in, &context);
    if (rc != 0) return rc;
    Actor* made = nullptr;
    return basic_actor_create_plain(&made, context, o, box_collision, force);
  };
  ops->object_transform = [](void*, const WorldObject* o, int32_t part, float* out) {
    return world_object_part_transform_get(o, part, out);
  };
  ops->step_seconds = [](void*, ScriptInstance* in, float* out) {
    const GameModule* m = module_of(in);
    // The 120 also covers a missing instance or owner; *out is then left unwritten, so the caller
    // must look at the code first.
    return m ? game_module_step_seconds_get(m, out) : 120;
  };
  // Draws from the generator inside the game module, so instances of one module share a single
  // sequence, and a draw added in one script shifts what the next one gets.
  ops->random_float = [](void*, ScriptInstance* in, float a, float b, float* out) {
    GameModule* m = module_of(in);
    if (!m) return 120;
    *out = random_float(&m->random, a, b);
    return 0;
  };
}
