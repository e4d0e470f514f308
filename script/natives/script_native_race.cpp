// Natives of the rider's state and of the race outcome.
#include <stdlib.h>

#include "game/actors/world_object.h"

#include "script/natives/script_natives.h"

namespace {

// Marks an omitted argument. A script that passes -1 produces the same word and is treated as if
// it had left the key out.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Clears *out before asking, so a failed read does not leave the caller's uninitialised struct
// behind. The instance itself must not be null.
int rider_of(ScriptInstance* in, ScriptRiderState* out) {
  if (!in->owner || !in->owner->game_module) return 120;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  *out = {};
  return n->rider_state(n->context, in->owner->game_module, in->player, out);
}

// Shared by natives 50 and 79, which differ only in the fallback: without key 0, native 50 tests
// code 0 while native 79 answers 0 without testing a code. The rider is read in both cases, so its
// error is returned even when no code is tested.
int native_code_test(ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result,
                     uint32_t fallback) {
  uint32_t w[2] = {fallback, 0};
  int rc = script_native_params(args, count, w, 1, 0);
  if (rc != 0) return rc;
  ScriptRiderState rider;
  rc = rider_of(in, &rider);
  if (rc != 0) return rc;
  int32_t value = 0;
  if (w[0] != kNone) {
    rc = script_native_rider_code(&rider, w[0], &value);
    if (rc != 0) return rc;
  }
  script_native_result_int(result, value);
  return 0;
}
int native_50(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_code_test(in, a, n, r, 0);
}
int native_79(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_code_test(in, a, n, r, kNone);
}

// Gives -1 outside mode 4, so a mode4_value of 0 stays distinct from having no value.
int native_63(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  ScriptRiderState rider;
  const int rc = rider_of(in, &rider);
  if (rc != 0) return rc;
  script_native_result_int(result, rider.mode == 4 ? (int32_t)rider.mode4_value : -1);
  return 0;
}

// Writes a result only for a rider with a controller that is not the computer. Otherwise it
// returns 0 and the result keeps what the caller put there.
int native_72(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  if (in->player > 5) return 0;
  ScriptRiderState rider;
  const int rc = rider_of(in, &rider);
  if (rc != 0) return rc;
  if (rider.has_controller && !rider.computer) script_native_result_int(result, 1);
  return 0;
}

// The kinds of outcome codes 0..7 (4..6 keep the waits).
const int32_t kOutcomeKinds[8] = {2, 3, 4, 5, 1, 1, 1, 60};

// Key 0 is the outcome code. Key 1 must be passed as 0, since its default makes the call do
// nothing, and key 2 is accepted but not used.
int native_67(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, kNone, 0};
  int rc = script_native_params(args, count, w, 2, 0);
  if (rc != 0) return rc;
  // An earlier failure is returned again here, before anything is cancelled or requested a second
  // time.
  if (in->outcome_error) return in->outcome_error;
  if (in->player > 5) return 0;
  ScriptRiderState rider;
  rc = rider_of(in, &rider);
  if (rc != 0) return rc;
  if (rider.computer || w[1] != 0) return 0;
  const uint32_t code = w[0];
  // Code 3 gives kind 5 and code 7 gives kind 60; a code above 7 gives kind 0, still cancels the
  // waits below and goes on.
  int32_t kind = code <= 7 ? kOutcomeKinds[code] : 0;
  if (code > 7 || code <= 3 || code == 7) {
    rc = script_instance_waits_cancel(in);
  }
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  void* gm = in->owner->game_module;
  // Zeroed so that the failure log prints defined values when the bytes were not read.
  ScriptModuleEventBytes b = {};
  int service = 0;
  if (rc == 0) rc = n->module_event_bytes(n->context, gm, &b);
  if (rc == 0) {
    // With flow set, section 0 is required and no finish request is made, so kind is not used on
    // this path. service records for the log which branch ran.
    if (b.flow) {
      service = 1;
      rc = n->game_data_section(n->context, gm, 0);
    } else {
      rc = n->finish_request(n->context, gm, kind);
    }
  }
  if (rc != 0) {
    // The waits may already be cancelled by now. Keeping the error makes later calls stop at the
    // top instead of running a half-done outcome again.
    in->outcome_error = rc;
    zarn_log("WSCRIPT_NATIVE67_PARTIAL error=%d selected_player=%d kind=%d session=%d category=%d event=%d course=%d "
             "service=%d",
             rc, (int)in->player, (int)kind, (int)b.flow, (int)b.category, (int)b.event, (int)b.course, service);
    return rc;
  }
  // Only logs: the outcome has been committed by this point, with or without the environment
  // variable.
  if (code == 3 && getenv("ZARN_NATIVE_TEST_REPLAY41_RESULTS10") && in->event_object)
    zarn_log("REPLAY41_NATIVE67_COMMIT object=%x player=%d arg=3 kind=%d category=%d event=%d",
             (unsigned)in->event_object->identity_hint, (int)in->player, (int)kind, (int)b.category, (int)b.event);
  return 0;
}

constexpr uint32_t kCollectCue = 5;
constexpr uint32_t kCollectScoreKind = 3;
// Indexed by course difficulty, 0 to 2; collect checks the range before it reads the table.
const uint32_t kCollectPoints[3] = {500, 1000, 2000};

// The collecting step of native 39 once the rider is known to be human.
int collect(ScriptInstance* in, uint32_t set, uint32_t handle) {
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  void* gm = in->owner->game_module;
  // A set that is not the instance's own succeeds without a cue or score, and native 39 then still
  // answers 1.
  if (set != in->native_ids_header[0]) return 0;
  if (in->native_id_count > SCRIPT_NATIVE_IDS) return 34;
  int rc = 0;
  // The position in native_ids is the collectible's index, in the order native 38 stored the
  // handles. A handle that is not in the list marks nothing, and the cue and score still follow.
  for (uint32_t m = 0; m < in->native_id_count; ++m) {
    if (in->native_ids[m] != handle) continue;
    rc = n->game_data_section(n->context, gm, 10);
    if (rc == 0) rc = n->collectible_set(n->context, gm, set, m);
    if (rc != 0) return rc;
    break;
  }
  // Each step runs only if the ones before it succeeded. Nothing is undone: if the score fails,
  // the collected mark and the cue remain, and native 39 stores the error.
  rc = n->rider_event_cue(n->context, gm, in->player, kCollectCue, 1);
  if (rc == 0) rc = n->game_data_section(n->context, gm, 0);
  if (rc == 0) rc = n->game_data_section(n->context, gm, 11);
  uint32_t d = 0;
  if (rc == 0) rc = n->course_difficulty(n->context, gm, &d);
  // Must stay ahead of the score step, which uses d as an index into three entries. A d of 1
  // awards 1000 points.
  if (rc == 0 && d > 2) rc = 34;
  if (rc == 0) rc = n->rider_score_add(n->context, gm, in->player, kCollectScoreKind, kCollectPoints[d]);
  if (rc == 0) rc = n->rider_collectible_award(n->context, gm, in->player, d);
  return rc;
}

// Key 0 is the set and key 1 the object's handle. The result is set to 0 first and becomes 1 only
// after collect has succeeded, so early exits past the argument check leave 0.
int native_39(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {kNone, kNone};
  int rc = script_native_params(args, count, w, 1, 0);
  if (rc != 0) return rc;
  script_native_result_int(result, 0);
  if (in->player > 5) return 0;
  // Once collecting has failed on this instance, later calls return that error and do not award
  // again.
  if (in->contact_error) return in->contact_error;
  ScriptRiderState rider;
  rc = rider_of(in, &rider);
  if (rc != 0) return rc;
  if (!rider.has_controller) return 120;
  if (rider.computer || w[0] == kNone) return 0;
  uint32_t handle = w[1];
  // Without key 1 the event object is meant. It is turned into a handle because collect compares
  // handles, not pointers.
  if (handle == kNone) {
    if (!in->event_object) return 120;
    const ScriptNativeNeighbourOps* n = script_native_neighbours();
    rc = n->object_handle(n->context, in->event_object, &handle);
    if (rc != 0) return rc;
  }
  rc = collect(in, w[0], handle);
  if (rc != 0) {
    in->contact_error = rc;
    return rc;
  }
  script_native_result_int(result, 1);
  return 0;
}

// Spawns the set's objects: each handle is stored, and an object already collected (every
// object while the flow flag is set) is made passive.
int native_38(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  // Key 0 is the set and keys 1..20 are handles. Key 21 is accepted but not read.
  uint32_t w[22];
  for (uint32_t& x : w) x = kNone;
  int rc = script_native_params(args, count, w, 21, 0);
  if (rc != 0) return rc;
  // An omitted or foreign set returns 0 before the phase and owner checks, so it is not an error
  // even in an early phase.
  if (count == 0 || w[0] == kNone || w[0] != in->native_ids_header[0]) return 0;
  if (in->run_phase <= 4) return 120;
  const ScriptOwnerBinding* b = in->owner;
  if (!b || !b->world || !b->actor_registry || !b->game_module) return 120;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  void* gm = b->game_module;
  rc = n->game_data_section(n->context, gm, 10);
  if (rc != 0) return rc;
  for (uint32_t k = 1; k <= 20; ++k) {
    if (w[k] == kNone) continue;
    // Checked before the store, so native_ids is not written past its end. Handles stored before
    // the limit was reached stay.
    if (in->native_id_count >= SCRIPT_NATIVE_IDS) return 34;
    // The index counts stored handles, not keys: with only keys 1 and 3 passed on a fresh instance
    // they get 0 and 1. A second call goes on from the present count, so the order of the script's
    // calls decides which bit belongs to which object.
    const uint32_t index = in->native_id_count;
    in->native_ids[index] = w[k];
    rc = n->game_data_section(n->context, gm, 0);
    if (rc != 0) return rc;
    ScriptModuleEventBytes bytes = {};
    rc = n->module_event_bytes(n->context, gm, &bytes);
    if (rc != 0) return rc;
    // While flow is set the collected bits do not matter, so the profile lookup is skipped.
    bool passive = bytes.flow != 0;
    if (!passive) {
      uint8_t collected = 0;
      uint32_t bits[2] = {};
      rc = n->collected_entry(n->context, gm, w[0], &collected, bits);
      if (rc != 0) return rc;
      // The upper part of the index picks the word and the rest the bit: index 37 reads bit 5 of
      // bits[1]. Two words cover indexes 0 to 63.
      passive = (bits[index / 32] >> (index % 32) & 1) != 0;
    }
    if (passive) {
      WorldObject* object = script_world_object_get(b->world, w[k]);
      if (!object) return 120;
      rc = n->object_make_passive(n->context, b->actor_registry, object);
      if (rc != 0) return rc;
    }
    // Raised last, so a handle whose setup failed is not counted and collect does not search it;
    // the next store reuses its place.
    ++in->native_id_count;
  }
  return 0;
}

// Meant for trace lines: a missing object or a failed lookup gives kNone instead of an error, so
// tracing cannot change a native's outcome.
uint32_t event_object_id(ScriptInstance* in) {
  uint32_t id = kNone;
  if (in->event_object) {
    const ScriptNativeNeighbourOps* n = script_native_neighbours();
    if (n->object_handle(n->context, in->event_object, &id) != 0) id = kNone;
  }
  return id;
}

// The arguments are checked for valid keys, but their values are not used.
int native_100(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {};
  int rc = script_native_params(args, count, w, 2, 0);
  if (rc != 0) return rc;
  if (!in->owner || !in->owner->game_module) return 120;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  int32_t request = 0;
  rc = n->message_contact(n->context, in->owner->game_module, &request);
  // Traced before rc is tested, so failed requests show up in the trace as well.
  if (script_native_trace_enabled())
    script_native_trace("NATIVE_MESSAGE_CONTACT object=%x player=%d request=%d error=%d", event_object_id(in),
                        (int)in->player, (int)request, rc);
  return rc;
}

// Answers through *out whether the marker is on. The caller must have checked the owner and game
// module, which are used here without a test.
int marker_enabled(ScriptInstance* in, const ScriptModuleEventBytes& b, uint32_t* out) {
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  void* gm = in->owner->game_module;
  *out = 0;
  // These cases answer 0 at once and do not require section 1 or a character slot.
  if (b.flow || b.event == 6 || b.event == 9) return 0;
  int rc = n->game_data_section(n->context, gm, 1);
  if (rc != 0) return rc;
  uint32_t slot = 0;
  uint8_t flags = 0;
  rc = n->character_slot(n->context, gm, &slot, &flags);
  if (rc != 0) return rc;
  // The slot is used for nothing but this range check; the answer comes from bit 3 of flags. Flags
  // of 0x08 turn the marker off, 0x07 leaves it on.
  if (slot > 5) return 34;
  *out = (flags >> 3 & 1) == 0;
  return 0;
}

int native_110(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[3] = {};
  int rc = script_native_params(args, count, w, 2, 0);
  if (rc != 0) return rc;
  if (!in->owner || !in->owner->game_module) return 120;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  void* gm = in->owner->game_module;
  // Section 0 is required before the event bytes are read, the same order as in native 38.
  rc = n->game_data_section(n->context, gm, 0);
  if (rc != 0) return rc;
  ScriptModuleEventBytes b = {};
  rc = n->module_event_bytes(n->context, gm, &b);
  if (rc != 0) return rc;
  uint32_t enabled = 0;
  rc = marker_enabled(in, b, &enabled);
  if (rc != 0) return rc;
  if (script_native_trace_enabled())
    script_native_trace("NATIVE_MESSAGE_MARKER object=%x session=%d event=%d enabled=%u", event_object_id(in),
                        (int)b.flow, (int)b.event, enabled);
  script_native_result_int(result, (int32_t)enabled);
  return 0;
}

// Answers how many items of the set are collected. An omitted set, or one that is not the
// instance's own, answers 0 without touching the game data.
int native_53(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {kNone, 0};
  int rc = script_native_params(args, count, w, 1, 0);
  if (rc != 0) return rc;
  uint8_t collected = 0;
  // The second test matters when the header itself holds kNone: an omitted key would then match
  // it.
  if (w[0] == in->native_ids_header[0] && w[0] != kNone) {
    if (!in->owner || !in->owner->game_module) return 120;
    const ScriptNativeNeighbourOps* n = script_native_neighbours();
    uint32_t bits[2] = {};
    rc = n->collected_entry(n->context, in->owner->game_module, w[0], &collected, bits);
    if (rc != 0) return rc;
  }
  script_native_result_int(result, collected);
  return 0;
}

}  // namespace

// Answers one question about the rider per code. An unlisted code, such as 13 or 19, gives 0 and
// no error, because *out is cleared first.
int script_native_rider_code(const ScriptRiderState* r, uint32_t code, int32_t* out) {
  if (!r || !out) return 22;
  *out = 0;
  const bool needs_animation = (code >= 5 && code <= 7) || code == 18;
  const bool needs_tricks = code == 8 || code == 9 || code == 16 || code == 17;
  // Checked ahead of the switch, so only codes 5, 6, 7 and 18 depend on the animation; the others
  // still work without it. The stored step error is returned in preference to 120.
  if (needs_animation) {
    if (r->step_context_error) return r->step_context_error;
    if (!r->has_animation) return 120;
  }
  if (needs_tricks && !r->has_trick_record) return 120;
  switch (code) {
    case 0:
      *out = r->mode == 0;
      break;
    // Overlaps with code 3: a rider in mode 2 with board_state 1 answers 1 to both.
    case 1:
      *out = r->mode == 1 || (r->mode == 2 && r->board_state == 1);
      break;
    case 2:
      *out = r->mode == 4;
      break;
    case 3:
      *out = r->mode == 2;
      break;
    case 4:
      *out = r->submode == 9;
      break;
    case 5:
    case 6:
    // Codes 6 and 7 run the same test. Code 5 wants air_phase 2 and the other two want 4, and all
    // three need submode 5 and a layer kind from 18 to 20.
    case 7: {
      const uint32_t k = r->layer_kind[2];
      *out = r->submode == 5 && r->air_phase == (code == 5 ? 2u : 4u) && k >= 18 && k <= 20;
      break;
    }
    // Codes 8, 9, 16 and 17 return the stored word itself, so a script may see values other than 0
    // and 1.
    case 8:
      *out = (int32_t)r->trick_words[35];
      break;
    case 9:
      *out = (int32_t)r->trick_words[34];
      break;
    case 10:
      *out = r->status == 1;
      break;
    case 11:
      *out = r->status == 2;
      break;
    // Compares bits, not the float value, so a negative zero (0x80000000) also answers 1.
    case 12:
      *out = r->float_bits != 0;
      break;
    case 16:
      *out = (int32_t)r->trick_words[27];
      break;
    case 17:
      *out = (int32_t)r->trick_words[28];
      break;
    // Of the two low flag bits, bit 0 must be set and bit 1 clear: flags of 5 pass, flags of 3 do
    // not.
    case 18:
      *out = r->layer_kind[1] == 13 && (r->layer_clip_flags[1] & 3u) == 1;
      break;
    default:
      break;
  }
  return 0;
}

// Sets these ten entries and leaves the others as they are. The table must not be null and must
// reach at least entry 110.
void script_natives_race_fill(ScriptNativeTable* t) {
  t->entries[50] = native_50;
  t->entries[79] = native_79;
  t->entries[63] = native_63;
  t->entries[72] = native_72;
  t->entries[67] = native_67;
  t->entries[39] = native_39;
  t->entries[53] = native_53;
  t->entries[38] = native_38;
  t->entries[100] = native_100;
  t->entries[110] = native_110;
}
