// The common frame of the natives: parameter words, world handles, target checks,
// results, the trace switch and the nearby-player test.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "game/actors/actor.h"
#include "host/float/x87.h"
#include "host/runtime/trace_writer.h"
#include "script/natives/script_natives.h"
#include "script/vm/script_instance_neighbours.h"

namespace {

int unbuilt_gameplay_table(void*, void*, uint32_t*, uint32_t*) { return 129; }
int unbuilt_gameplay_entry(void*, void*, uint32_t, WorldObject**, uint32_t*) { return 129; }
int unbuilt_actor_facts(void*, const Actor*, ScriptActorFacts*) { return 129; }
int unbuilt_object_in_use(void*, ScriptInstance*, const WorldObject*, int*) { return 129; }
int unbuilt_attachment_state(void*, const Actor*, ScriptAttachmentState*) { return 129; }
int unbuilt_script_player_get(void*, void*, uint32_t*) { return 129; }
int unbuilt_race_rider_positions(void*, void*, float[][4], uint32_t, uint32_t*) { return 129; }
int unbuilt_module_event_bytes(void*, void*, ScriptModuleEventBytes*) { return 129; }
int unbuilt_game_options(void*, void*, uint32_t*) { return 129; }
int unbuilt_player_rider_human(void*, void*, uint32_t, int*) { return 129; }
int unbuilt_course_sections_load(void*, void*, uint32_t, uint32_t, int32_t) { return 129; }
int unbuilt_course_sections_refresh(void*, void*) { return 129; }
int unbuilt_transition_request(void*, void*, uint32_t, uint32_t) { return 129; }
int unbuilt_sound_transition_begin(void*, void*) { return 129; }
int unbuilt_rider_state(void*, void*, uint32_t, ScriptRiderState*) { return 129; }
int unbuilt_finish_request(void*, void*, int32_t) { return 129; }
int unbuilt_game_data_section(void*, void*, uint32_t) { return 129; }
int unbuilt_collected_entry(void*, void*, uint32_t, uint8_t*, uint32_t[2]) { return 129; }
int unbuilt_collectible_set(void*, void*, uint32_t, uint32_t) { return 129; }
int unbuilt_object_handle(void*, const WorldObject*, uint32_t*) { return 129; }
int unbuilt_rider_event_cue(void*, void*, uint32_t, uint32_t, uint32_t) { return 129; }
int unbuilt_course_difficulty(void*, void*, uint32_t*) { return 129; }
int unbuilt_rider_score_add(void*, void*, uint32_t, uint32_t, uint32_t) { return 129; }
int unbuilt_rider_collectible_award(void*, void*, uint32_t, uint32_t) { return 129; }
int unbuilt_object_make_passive(void*, void*, WorldObject*) { return 129; }
int unbuilt_message_contact(void*, void*, int32_t*) { return 129; }
int unbuilt_character_slot(void*, void*, uint32_t*, uint8_t*) { return 129; }

// Filled by position, so the order must follow the fields of ScriptNativeNeighbourOps, with the
// context first. Several entries share one signature, for example the script player, game options
// and course difficulty, and swapping those would still compile.
const ScriptNativeNeighbourOps kUnbuilt = {
    nullptr,
    unbuilt_gameplay_table,
    unbuilt_gameplay_entry,
    unbuilt_actor_facts,
    unbuilt_object_in_use,
    unbuilt_attachment_state,
    unbuilt_script_player_get,
    unbuilt_race_rider_positions,
    unbuilt_module_event_bytes,
    unbuilt_game_options,
    unbuilt_player_rider_human,
    unbuilt_course_sections_load,
    unbuilt_course_sections_refresh,
    unbuilt_transition_request,
    unbuilt_sound_transition_begin,
    unbuilt_rider_state,
    unbuilt_finish_request,
    unbuilt_game_data_section,
    unbuilt_collected_entry,
    unbuilt_collectible_set,
    unbuilt_object_handle,
    unbuilt_rider_event_cue,
    unbuilt_course_difficulty,
    unbuilt_rider_score_add,
    unbuilt_rider_collectible_award,
    unbuilt_object_make_passive,
    unbuilt_message_contact,
    unbuilt_character_slot,
};

// Never null, since installing null selects kUnbuilt; that is why the calls below go through it
// without a test.
const ScriptNativeNeighbourOps* g_ops = &kUnbuilt;

constexpr uint32_t kNearDistance = 30000;
constexpr uint32_t kNearRiders = 3;  // two of the first list, one of the second

}  // namespace

// A table copied from this one has a callable function in each entry, so a fill function may
// replace just a few of them.
const ScriptNativeNeighbourOps* script_native_neighbours_unbuilt(void) { return &kUnbuilt; }

// Hands back the table that was active, so the caller can put it back later. The pointer is kept
// and nothing is copied: ops has to outlive its time as the active table.
const ScriptNativeNeighbourOps* script_native_neighbours_install(const ScriptNativeNeighbourOps* ops) {
  const ScriptNativeNeighbourOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptNativeNeighbourOps* script_native_neighbours(void) { return g_ops; }

// Stores each argument at words[key], so a word without an argument keeps the caller's default,
// and of two arguments with the same key the later one wins. words must have room for max_key + 1
// entries.
int script_native_params(const ScriptNativeArg* args, uint32_t count, uint32_t* words, uint32_t max_key,
                         uint64_t float_keys) {
  if (!words || (!args && count)) return 22;
  // Every key is checked before any word changes, so a refused call leaves the defaults.
  for (uint32_t i = 0; i < count; ++i)
    if (args[i].tag > max_key) return 34;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t key = args[i].tag;
    const ScriptValue& v = args[i].value;
    uint32_t word = (uint32_t)v.payload.bits;
    // The key < 64 test comes first because shifting a 64-bit mask by 64 or more is undefined. A
    // value that is already a float keeps its bits; an integer 5 under a float key becomes
    // 0x40A00000.
    if (key < 64 && (float_keys >> key & 1) && v.type != SCRIPT_VALUE_FLOAT) {
      // The word is read as signed, so 0xFFFFFFFF converts to -1.0f and not to a large positive
      // number.
      const float f = x87_i32_to_f32((int32_t)word);
      memcpy(&word, &f, sizeof word);
    }
    words[key] = word;
  }
  return 0;
}

// The low byte of a handle selects the table and the upper 24 bits the slot: 0x00000305 is slot 3
// of table 5. The event-object handle is refused because it names no table entry;
// script_native_target_get replaces it with the instance's event object.
WorldObject* script_world_object_get(void* world, uint32_t handle) {
  if (!world || handle == SCRIPT_WORLD_HANDLE_EVENT_OBJECT) return nullptr;
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  ScriptObjectTableView view = {};
  if (n->world_table(n->context, world, handle & 0xFFu, &view) != 0 || !view.slots) return nullptr;
  const uint32_t slot = handle >> 8;
  // Null has two causes here, a slot past the end and an empty slot, and callers cannot tell them
  // apart.
  return slot < view.count ? view.slots[slot] : nullptr;
}

// Tries the binding's gameplay table before the world's tables, and gives null for whatever cannot
// be resolved.
WorldObject* script_native_object_resolve(const ScriptOwnerBinding* binding, uint32_t handle) {
  if (!binding || !binding->world || handle == SCRIPT_WORLD_HANDLE_EVENT_OBJECT) return nullptr;
  if (binding->gameplay_objects) {
    uint32_t tag = 0;
    uint32_t count = 0;
    // If the table cannot be read or its tag differs, the handle falls through to the world
    // lookup. Once the tag matches, this table decides alone: a bad or unused slot gives null and
    // is not looked up in the world.
    if (g_ops->gameplay_table(g_ops->context, binding->gameplay_objects, &tag, &count) == 0 &&
        (handle & 0xFFu) == tag) {
      const uint32_t slot = handle >> 8;
      if (slot >= count) return nullptr;
      WorldObject* object = nullptr;
      uint32_t in_use = 0;
      if (g_ops->gameplay_entry(g_ops->context, binding->gameplay_objects, slot, &object, &in_use) != 0 || !in_use)
        return nullptr;
      return object;
    }
  }
  return script_world_object_get(binding->world, handle);
}

// Decides whether an object may be the target of a native of the given class, and may replace
// *slot with the actor's main object. A null object, or one without an actor, passes with 0, so a
// caller still has to handle null after success.
int script_native_target_check(ScriptInstance* instance, WorldObject** slot, uint32_t klass) {
  if (!slot || !*slot || !(*slot)->actor) return 0;
  const Actor* actor = (*slot)->actor;
  ScriptActorFacts facts = {};
  if (!actor->registry || !actor->object) return 22;
  int rc = g_ops->actor_facts(g_ops->context, actor, &facts);
  if (rc != 0) return rc;
  if (!facts.has_owner) return 22;
  // Actors of class 6, 9 or 22 pass for whatever class is asked; others need an exact match to
  // leave here. Passing here skips the member scan and its in-use tests.
  if (actor->klass == 6 || actor->klass == 9 || actor->klass == 22 || actor->klass == klass) return 0;
  const bool controlled = actor->kind == 2 || actor->kind == 3 || actor->kind == 5 || actor->kind == 6;
  const bool grouped = controlled && facts.group_kind == SCRIPT_NATIVE_GROUP_KIND_MEMBERS && facts.members;
  bool member = false;
  if (grouped) {
    // Runs to the end even after *slot has been found, because a later member that is the event
    // object or in use must still refuse the call with 36.
    for (uint32_t i = 0; i < facts.member_count; ++i) {
      const WorldObject* m = facts.members[i];
      if (!m) continue;
      if (instance && m == instance->event_object) return 36;
      int in_use = 0;
      rc = g_ops->object_in_use(g_ops->context, instance, m, &in_use);
      if (rc != 0) return rc;
      if (in_use) return 36;
      if (m == *slot) member = true;
    }
  }
  // Comes after the scan on purpose of order: the actor's main object is also refused when a
  // member of its group is in use.
  if (*slot == actor->object) return 0;
  if (member) {
    // A member is redirected to the main object for these four classes only. With class 11, for
    // example, *slot changes to actor->object; with class 12 the call returns 36 and *slot stays.
    if (klass != 0 && klass != 11 && klass != 13 && klass != 22) return 36;
    *slot = actor->object;
    return 0;
  }
  return 22;
}

// The check works on a local pointer, so *out is null on failure and a redirected target reaches
// the caller only on success. A handle that resolves to nothing returns 0 with *out null.
int script_native_target_get(ScriptInstance* instance, uint32_t handle, uint32_t klass, WorldObject** out) {
  if (!out) return 120;
  *out = nullptr;
  if (!instance || !instance->owner || !instance->owner->world) return 120;
  WorldObject* object = handle == SCRIPT_WORLD_HANDLE_EVENT_OBJECT ? instance->event_object
                                                                   : script_native_object_resolve(instance->owner, handle);
  const int rc = script_native_target_check(instance, &object, klass);
  if (rc != 0) return rc;
  *out = object;
  return 0;
}

int script_native_attachment_slot_get(const Actor* actor, void** out) {
  if (!actor || !out) return 22;
  *out = nullptr;
  // The same four kinds that script_native_target_check treats as controlled; other kinds return
  // 129.
  if (actor->kind != 2 && actor->kind != 3 && actor->kind != 5 && actor->kind != 6) return 129;
  ScriptAttachmentState s = {};
  const int rc = g_ops->attachment_state(g_ops->context, actor, &s);
  if (rc != 0) return rc;
  // The order sets which state is reported: a missing slot hides the rest, busy comes before a
  // stored error, and the error comes before pending. Busy and pending both return 16.
  if (!s.slot) return 129;
  if (s.busy) return 16;
  if (s.error) return s.error;
  if (s.pending) return 16;
  *out = s.slot;
  return 0;
}

// The cast keeps the bits, so -1 is stored as 0xFFFFFFFF under the integer type.
void script_native_result_int(ScriptValue* result, int32_t value) {
  const ScriptValue v = script_value_of(SCRIPT_VALUE_INT, (uint32_t)value);
  script_value_assign(result, &v);
}

// Stores the float's bit pattern; a plain cast to uint32_t would cut 0.5 down to 0.
void script_native_result_float(ScriptValue* result, float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  const ScriptValue v = script_value_of(SCRIPT_VALUE_FLOAT, bits);
  script_value_assign(result, &v);
}

void script_native_result_id(ScriptValue* result, uint32_t value) {
  const ScriptValue v = script_value_of(SCRIPT_VALUE_ID, value);
  script_value_assign(result, &v);
}

// Ask this before gathering trace arguments: natives 100 and 110 look up the event object's handle
// only when it answers yes.
int script_native_trace_enabled(void) { return trace_switch_enabled(); }

// Writes one line, adding the newline itself, and restores errno on each way out so that tracing
// does not disturb the code around it.
void script_native_trace(const char* format, ...) {
  const int saved = errno;
  char line[TRACE_LINE_BYTES];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) {
    errno = saved;
    return;
  }
  // The newline needs a byte too. The longest line that stays in the buffer has sizeof line - 2
  // characters.
  if ((size_t)n + 1 >= sizeof line) {
    // Too long for the buffer: formatted again straight to standard error.
    va_start(ap, format);
    // The argument list had to be started again because vsnprintf has already consumed it.
    vfprintf(stderr, format, ap);
    va_end(ap);
    fputc('\n', stderr);
    errno = saved;
    return;
  }
  // Overwrites the terminating zero, so from here on line is n + 1 bytes and no longer a C string.
  line[n] = '\n';
  // A line the writer does not accept goes straight to standard error instead of being lost.
  if (!trace_writer_enqueue(line, (size_t)n + 1)) fwrite(line, 1, (size_t)n + 1, stderr);
  errno = saved;
}

// Sets *out to 1 when a rider is within kNearDistance of the position. Errors leave it at 0, so
// the return code has to be read first.
int script_native_player_near(const ScriptOwnerBinding* binding, const float position[4], int* out) {
  if (!out) return 22;
  *out = 0;
  if (!binding || !position) return 22;
  if (!binding->game_module) return 120;
  uint32_t player = 0;
  int rc = g_ops->script_player_get(g_ops->context, binding->game_module, &player);
  if (rc != 0) return rc;
  // Distance matters only when the script player is 2; with another value the answer is 1 and no
  // rider position is read.
  if (player != 2) {
    *out = 1;
    return 0;
  }
  float positions[kNearRiders][4] = {};
  uint32_t count = 0;
  rc = g_ops->race_rider_positions(g_ops->context, binding->game_module, positions, kNearRiders, &count);
  if (rc != 0) return rc;
  // Guards the loop below, which would otherwise read past the three rows of positions.
  if (count > kNearRiders) return 120;
  // Squared distances are compared, which saves the square root: 30000 squared is 900000000. The
  // test is strict, so a rider at exactly 30000 is not near.
  const float limit = (float)kNearDistance * (float)kNearDistance;
  for (uint32_t i = 0; i < count; ++i) {
    float sum = 0.0f;
    // All four components count. The fourth ones must agree between rider and position, or their
    // difference adds to the distance.
    for (int k = 0; k < 4; ++k) {
      const float d = positions[i][k] - position[k];
      sum += d * d;
    }
    if (sum < limit) {
      *out = 1;
      return 0;
    }
  }
  return 0;
}
