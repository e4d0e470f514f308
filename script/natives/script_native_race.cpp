// Natives of the rider's state and of the race outcome.
#include <stdlib.h>

#include "game/actors/world_object.h"

#include "script/natives/script_natives.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

int rider_of(ScriptInstance* in, ScriptRiderState* out) {
  if (!in->owner || !in->owner->game_module) return 120;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  *out = {};
  return n->rider_state(n->context, in->owner->game_module, in->player, out);
}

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

int native_63(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  ScriptRiderState rider;
  const int rc = rider_of(in, &rider);
  if (rc != 0) return rc;
  script_native_result_int(result, rider.mode == 4 ? (int32_t)rider.mode4_value : -1);
  return 0;
}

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

int native_67(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, kNone, 0};
  int rc = script_native_params(args, count, w, 2, 0);
  if (rc != 0) return rc;
  if (in->outcome_error) return in->outcome_error;
  if (in->player > 5) return 0;
  ScriptRiderState rider;
  rc = rider_of(in, &rider);
  if (rc != 0) return rc;
  if (rider.computer || w[1] != 0) return 0;
  const uint32_t code = w[0];
  int32_t kind = code <= 7 ? kOutcomeKinds[code] : 0;
  if (code > 7 || code <= 3 || code == 7) {
    rc = script_instance_waits_cancel(in);
  }
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  void* gm = in->owner->game_module;
  ScriptModuleEventBytes b = {};
  int service = 0;
  if (rc == 0) rc = n->module_event_bytes(n->context, gm, &b);
  if (rc == 0) {
    if (b.flow) {
      service = 1;
      rc = n->game_data_section(n->context, gm, 0);
    } else {
      rc = n->finish_request(n->context, gm, kind);
    }
  }
  if (rc != 0) {
    in->outcome_error = rc;
    zarn_log("WSCRIPT_NATIVE67_PARTIAL error=%d selected_player=%d kind=%d session=%d category=%d event=%d course=%d "
             "service=%d",
             rc, (int)in->player, (int)kind, (int)b.flow, (int)b.category, (int)b.event, (int)b.course, service);
    return rc;
  }
  if (code == 3 && getenv("ZARN_NATIVE_TEST_REPLAY41_RESULTS10") && in->event_object)
    zarn_log("REPLAY41_NATIVE67_COMMIT object=%x player=%d arg=3 kind=%d category=%d event=%d",
             (unsigned)in->event_object->identity_hint, (int)in->player, (int)kind, (int)b.category, (int)b.event);
  return 0;
}

}  // namespace

int script_native_rider_code(const ScriptRiderState* r, uint32_t code, int32_t* out) {
  if (!r || !out) return 22;
  *out = 0;
  const bool needs_animation = (code >= 5 && code <= 7) || code == 18;
  const bool needs_tricks = code == 8 || code == 9 || code == 16 || code == 17;
  if (needs_animation) {
    if (r->step_context_error) return r->step_context_error;
    if (!r->has_animation) return 120;
  }
  if (needs_tricks && !r->has_trick_record) return 120;
  switch (code) {
    case 0:
      *out = r->mode == 0;
      break;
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
    case 7: {
      const uint32_t k = r->layer_kind[2];
      *out = r->submode == 5 && r->air_phase == (code == 5 ? 2u : 4u) && k >= 18 && k <= 20;
      break;
    }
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
    case 12:
      *out = r->float_bits != 0;
      break;
    case 16:
      *out = (int32_t)r->trick_words[27];
      break;
    case 17:
      *out = (int32_t)r->trick_words[28];
      break;
    case 18:
      *out = r->layer_kind[1] == 13 && (r->layer_clip_flags[1] & 3u) == 1;
      break;
    default:
      break;
  }
  return 0;
}

void script_natives_race_fill(ScriptNativeTable* t) {
  t->entries[50] = native_50;
  t->entries[79] = native_79;
  t->entries[63] = native_63;
  t->entries[72] = native_72;
  t->entries[67] = native_67;
}
