// The scope's two handler tables: the script host's queries, events and drive steps, and
// the bind and unbind of a script object with the bind's six phases and the leave step
// that undoes them from wherever the bind stopped.
#include <atomic>
#include <string.h>

#include "game/loop/race_session.h"
#include "files/gamedata/game_data.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/scope/rider_scope.h"
#include "host/float/x87_expr.h"
#include "game/actors/actor_math.h"

namespace {

constexpr float kDegrees = 0.017453292f;
constexpr float kHalfPi = 1.5707964f;

// Holds the caller's pointer, not a copy, so the world must outlive the binds that read it. While
// it is null, rider_scope_enter uses an empty world.
const ScopeWorld* g_world = nullptr;

// The host hands back the address of the script_iface member, and subtracting that member's offset
// gives the scope around it. An address from anywhere else would give a wrong pointer; null stays
// null.
RiderScope* scope_of_iface(void* iface) {
  if (!iface) return nullptr;
  return reinterpret_cast<RiderScope*>(static_cast<uint8_t*>(iface) - offsetof(RiderScope, script_iface));
}

// The handlers in the tables report failure by returning 0 with the code in the out parameter,
// which may be null.
int fail(int* out, int code) {
  if (out) *out = code;
  return 0;
}

int32_t team_size(const RaceSession* s, int team) { return team ? s->event_rider_count : s->opponent_count; }

}  // namespace

void rider_scope_world_set(const ScopeWorld* world) { g_world = world; }

// ---- player references ----------------------------------------------------------------------

int scope_player_ref_resolve(const RaceSession* s, const ScopeObject* object, int32_t ref, Rider** out) {
  *out = nullptr;
  // References 0 to 2 go through the object's values, 3 and 4 are the humans, 5 to 9 the
  // opponents, 10 to 14 the event riders and 15 to 20 the riders directly. A reference out of
  // range gives a null rider and no error, so callers must test both.
  if (!s || ref < 0 || ref > 20) return 0;
  if (ref <= 2) {
    if (!object || static_cast<uint32_t>(ref) >= object->value_count) return 0;
    int32_t v = object->values[ref];
    // A negative value means no rider is set, which is no error; one past the rider count is.
    if (v < 0) return 0;
    if (v > 5 || v >= s->rider_count) return 34;
    *out = s->riders[v];
    return 0;
  }
  if (ref <= 4) {
    *out = s->humans[ref - 3];
    return 0;
  }
  // The index is taken within the team: 12 is event rider 2. If that team has 2 riders, index 2
  // lies past its end and the result stays null without an error.
  if (ref <= 14) {
    int team = ref >= 10;
    int32_t size = team_size(s, team);
    if (size < 0 || size > 5) return 34;
    int32_t k = ref - (team ? 10 : 5);
    if (k < size) *out = team ? s->event_riders[k] : s->opponents[k];
    return 0;
  }
  *out = s->riders[ref - 15];
  return 0;
}

// References are shifted up by one here, because 0 means that anyone matches: 1 stands for
// reference 0 of the resolver. A reference that resolves to no rider matches nobody, not even a
// null rider.
int scope_player_ref_matches(const RaceSession* s, const ScopeObject* object, int32_t ref, const Rider* rider,
                             int* error) {
  *error = 0;
  if (ref == 0) return 1;
  Rider* found = nullptr;
  int rc = scope_player_ref_resolve(s, object, ref - 1, &found);
  if (rc) {
    *error = rc;
    return 0;
  }
  return found && found == rider ? 1 : 0;
}

// ---- script table ---------------------------------------------------------------------------

int rider_scope_query(void* iface, const void* node, int32_t kind, int* out_match, int* out_error) {
  // The return value tells whether the query was answered, and out_match holds the answer. So 1
  // with a match of 0 is a plain no, while 0 means the query failed.
  RiderScope* s = scope_of_iface(iface);
  if (out_error) *out_error = 0;
  if (!s || !out_match) return fail(out_error, 22);
  *out_match = 0;
  if (s->closing) return fail(out_error, 16);
  Rider* r = s->rider;
  // Another kind, a missing rider or a rider in another load state is answered with no match
  // instead of an error.
  if (kind != 5 || !r || r->lifecycle.load_state != 7) return 1;
  if (!node) return fail(out_error, 22);
  if (r->select.selection < 0) return fail(out_error, 22);
  int32_t character = -1;
  int rc = profile_slot_character(s->profile, s->session_state, static_cast<uint32_t>(r->select.selection), &character);
  if (rc) return fail(out_error, rc);
  // This range check also keeps the shift of the mask below within its width.
  if (character < 0 || character > 9) return fail(out_error, 34);
  const ScopeQueryNode* q = static_cast<const ScopeQueryNode*>(node);
  // An empty mask accepts any character; a mask of 5 accepts characters 0 and 2. The player
  // reference must match as well.
  if (q->character_mask == 0 || (q->character_mask >> character & 1u)) {
    int error = 0;
    *out_match = scope_player_ref_matches(s->race_session, s->object, q->reference, r, &error);
    if (error) return fail(out_error, error);
  }
  return 1;
}

namespace {

// The links every speech event needs before the sound side is asked.
int speech_event(RiderScope* s, uint32_t code, Rider* partner) {
  if (!s->game_data || !s->session_state || !s->sound_state) return 120;
  void* sound = s->rider->embedded.params.sound_system;
  if (!sound) return 120;
  const RiderScopeOps* ops = rider_scope_ops();
  int rc = ops->speech_ready(sound);
  if (rc) return rc;
  // The 1 returned here reaches the host as an error code, since rider_scope_on_event treats any
  // nonzero result as a failure.
  if (ops->audio_owner(sound)) return 1;
  rc = ops->sound_busy(sound);
  if (rc) return rc;
  return rider_scope_speech_event(s, code, partner);
}

}  // namespace

// The order of the tests decides. Mode 1 wins whatever the rules say, then types 4 and 5 force 2.
// Mode 4 with type 0 gives 4 when the flag is 0, but 2 when the flag is 2.
uint32_t scope_speech_mode_value(int32_t mode, const ScopeSpeechRules* rules) {
  if (mode == 1) return 1;
  if (rules->type == 4 || rules->type == 5) return 2;
  if ((mode == 2 || mode == 4) && rules->flag != 2) return 4;
  return 2;
}

// The profile itself is dropped; the caller just learns whether one could be had, and the error if
// not.
int scope_profile_get(GameDataService* game_data, int* error) {
  ProfileState* profile = nullptr;
  return game_data_get_profile(game_data, &profile, error);
}

// Several outcomes return 0 without a request: no volume, a view focus from 1 to 9, no listener,
// or a cue that is not admitted. A result of 0 therefore does not prove that speech was asked for.
int rider_scope_speech_event(RiderScope* s, uint32_t code, Rider* partner) {
  if (!s || !s->rider) return 22;
  Rider* r = s->rider;
  void* sound = r->embedded.params.sound_system;
  const RiderScopeOps* ops = rider_scope_ops();
  if (ops->speech_volume(sound) == 0.0f) return 0;
  GameplayContext* g = r->embedded.params.gameplay;
  if (!g || !g->module) return 19;
  int32_t focus = 0;
  int rc = ops->view_focus(r, &focus);
  if (rc) return rc;
  if (focus >= 1 && focus <= 9) return 0;
  if (code == SCOPE_EVENT_PAIR_A) {
    int error = 0;
    // The call can fail without giving a code, and 5 is reported then so that the failure is not
    // taken for success.
    if (!ops->profile_get(s->game_data, &error)) return error ? error : 5;
  }
  if (!s->scope_table) return 120;
  int32_t listener = -1;
  rc = ops->listener_pick(sound, r, s->scope_table[0], &listener);
  if (rc) return rc;
  if (listener < 0) return 0;
  uint8_t priority = 0;
  uint32_t args[3] = {}, unused = 0;
  rc = ops->voice_masks(r, &priority, &args[0], &unused);
  if (rc) return rc;
  // Admission is asked for after the listener and the rider's masks are known, so an event dropped
  // earlier does not get that far.
  int admitted = 0;
  rc = ops->speech_cue_admit(sound, code, r, priority, &admitted);
  if (rc) return rc;
  if (!admitted) return 0;
  uint32_t count = 2;
  if (code == SCOPE_EVENT_SINGLE) {
    ScopeSpeechRules rules{};
    rc = ops->speech_rules(s, &rules);
    if (rc) return rc;
    int32_t course_value = 0;
    // The course value is looked up for flag 2 alone, with the index checked first; otherwise 0 is
    // passed on.
    if (rules.flag == 2) {
      if (rules.course_index >= SCOPE_COURSE_VALUES) return 34;
      if (!rules.course_values) return 120;
      course_value = rules.course_values[rules.course_index];
    }
    int32_t mode = 0;
    rc = ops->speech_event_mode(sound, &rules, course_value, r->ground.last_checkpoint, &mode);
    if (rc) return rc;
    args[1] = scope_speech_mode_value(mode, &rules);
  } else {
    if (!partner) return 120;
    uint8_t p = 0;
    uint32_t speech = 0;
    // The argument list takes the rider's first mask and the partner's second one, which is why
    // the outputs are swapped compared with the call for the rider above.
    rc = ops->voice_masks(partner, &p, &speech, &args[1]);
    if (rc) return rc;
    if (code == SCOPE_EVENT_PAIR_A) {
      args[2] = 4;
      count = 3;
    }
  }
  return ops->speech_event_request(sound, code + SCOPE_SPEECH_FLAG, args, count);
}

// Commands run in list order and the first failure ends the list, so speech requested by earlier
// commands stands. An event without the handled flag is accepted and ignored.
int rider_scope_on_event(void* iface, void* event, void*, uint32_t flags, int* out_error) {
  if (out_error) *out_error = 0;
  if (!(flags & SCOPE_EVENT_HANDLED)) return 1;
  RiderScope* s = scope_of_iface(iface);
  if (!s || !event) return fail(out_error, 22);
  if (s->closing) return fail(out_error, 16);
  ScopeCallValue args[SCOPE_CALL_VALUES] = {};
  int rc = rider_scope_ops()->call_args_copy(event, args, SCOPE_CALL_VALUES);
  if (rc) return fail(out_error, rc);
  if (args[0].kind != SCOPE_VALUE_LIST) return fail(out_error, 22);
  if (args[0].count && !args[0].data) return fail(out_error, 120);
  const ScopeCommand* list = static_cast<const ScopeCommand*>(args[0].data);
  for (uint32_t i = 0; i < args[0].count; ++i) {
    const ScopeCommand& c = list[i];
    // This code is passed over entirely and does not set event_seen.
    if (c.code == 102) continue;
    Rider* partner = nullptr;
    // Codes from 100 up need a partner. If the reference resolves to nobody, code 100 falls back
    // to the session's first rider, while other codes fail.
    if (c.code >= 100) {
      rc = scope_player_ref_resolve(s->race_session, s->object, c.player_ref, &partner);
      if (rc) return fail(out_error, rc);
      if (!partner && c.code != 100) return fail(out_error, 120);
      if (!partner) partner = s->race_session ? s->race_session->riders[0] : nullptr;
      if (!partner) return fail(out_error, 120);
    }
    // A code that matches none of these three leaves rc at 0 from the checks before, so it does
    // nothing but still marks the event as seen.
    if (c.code == 2) rc = speech_event(s, SCOPE_EVENT_SINGLE, nullptr);
    if (c.code == 100) rc = speech_event(s, SCOPE_EVENT_PAIR_A, partner);
    if (c.code == 101) rc = speech_event(s, SCOPE_EVENT_PAIR_B, partner);
    if (rc) return fail(out_error, rc);
    s->event_seen = 1;
  }
  return 1;
}

int rider_scope_drive(void* iface, void*, float time, float frame_time, uint32_t flags, int* out_error) {
  if (out_error) *out_error = 0;
  RiderScope* s = scope_of_iface(iface);
  if (!s) return fail(out_error, 22);
  if (s->closing) return fail(out_error, 16);
  if (!s->drive) return fail(out_error, 120);
  int rc = rider_scope_drive_step(s, s->object, time, frame_time, flags, s->drive);
  return rc ? fail(out_error, rc) : 1;
}

const RiderScopeScriptTable* rider_scope_script_table(void) {
  static const RiderScopeScriptTable table = {rider_scope_query, rider_scope_on_event, rider_scope_drive};
  return &table;
}

// ---- sets ----------------------------------------------------------------------------------------

namespace {

// Takes a reference on the first present set with this id. A missing table or an unknown id
// returns 0 and leaves the output alone, so success does not mean a set was found.
int set_take(ScopeSetTable* table, int32_t id, ScopeSet** out) {
  if (!table) return 0;
  for (uint32_t i = 0; i < table->count; ++i) {
    ScopeSet& set = table->sets[i];
    if (!set.present || set.id != id) continue;
    std::atomic_ref<int32_t> refs(set.refs);
    int32_t now = refs.load();
    // A failed exchange reloads the count, so the test for -1 is repeated on the fresh value. A
    // set whose count is -1 is refused and not revived.
    do {
      if (now == -1) return 132;
    } while (!refs.compare_exchange_weak(now, now + 1));
    *out = &set;
    return 0;
  }
  return 0;
}

}  // namespace

// Refuses while either set is held, because overwriting the pointer would lose its reference. An
// id without a row set leaves row_set null, which rider_scope_row_lookup later reports as 120.
int rider_scope_select_sets(RiderScope* s, int32_t set_id) {
  if (!s) return 22;
  if (s->row_set || s->cue_set) return 16;
  int rc = set_take(s->row_sets, set_id, &s->row_set);
  if (rc) return rc;
  return set_take(s->cue_sets, set_id, &s->cue_set);
}

// ---- bind ------------------------------------------------------------------------------------------

namespace {

// Adds the scope's own angles to the given ones. Roll is a separate rotation about an axis from
// the render settings and is shifted back a quarter turn: a total roll of 0 becomes about -1.5708.
// On failure the output is not written, so rc must be tested first.
void orientation_from(RiderScope* s, float yaw, float pitch, float roll, float out[4], int* rc) {
  float q[4], t[4];
  *rc = quat_from_angles(q, 0.0f, x87_expr_add(pitch, s->pitch), x87_expr_add(yaw, s->yaw));
  if (*rc) return;
  const float* axis = s->render_settings + 16;
  float a = x87_expr_sub(x87_expr_add(roll, s->roll), kHalfPi);
  *rc = quat_from_axis_angle(axis, a, t);
  if (*rc) return;
  quat_multiply(q, t, out);
}

}  // namespace

// bind_phase records how far the bind got. An error returns at once with nothing undone here;
// rider_scope_leave_step reads the phase and takes back what was reached. A new step that needs
// undoing must therefore sit on the right side of its phase change.
int rider_scope_enter(RiderScope* s, ScopeObject* object, ScopeBindParams* params) {
  if (!s || !s->rider || !params || !object) return 22;
  Rider* r = s->rider;
  const RiderScopeOps* ops = rider_scope_ops();
  ScopeWorld none{};
  int rc = rider_scope_place(s, object, g_world ? g_world : &none);
  if (rc) return rc;
  s->bind_phase = 2;
  rc = ops->prebind(r);
  if (rc) return rc;
  AnimPlayer* player = static_cast<AnimPlayer*>(r->skeleton.anim.player);
  if (player) anim_player_reset(player, &player->rig);
  if (s->drive && s->drive->directory) {
    rc = rider_scope_anim_rebind(s, s->drive);
    if (rc) return rc;
  }
  // Phase 3 is set before the flags and voices are touched, so that a failure anywhere below still
  // gets them cleared on leaving.
  s->bind_phase = 3;
  s->event_seen = 0;
  // Starting from the travel stance lets the first scripted node apply its turn just when it
  // differs from how the rider already stands.
  s->turned = r->ground.travel_stance;
  for (int32_t& v : s->voices) v = -1;
  r->ground.scope_driven = 1;
  r->ground.bone_origin = object->placement.root_offset ? 1 : 0;
  r->ground.scope_second = object->placement.second ? 1 : 0;
  s->rider_flags.refresh = 1;
  ScopeCallValue v[SCOPE_CALL_VALUES] = {};
  rc = ops->call_args_copy(object->call, v, SCOPE_CALL_VALUES);
  if (rc) return rc;
  for (int i = 0; i < 6; ++i)
    if (v[i].kind != SCOPE_VALUE_NUMBER) return 22;
  s->target[0] = v[0].number;
  s->target[1] = v[1].number;
  s->target[2] = v[2].number;
  s->target[3] = 1.0f;
  for (int i = 0; i < 3; ++i) s->target[4 + i] = x87_expr_mul(v[3 + i].number, kDegrees);
  // The target's fourth component is 1 here, so the matrix translation counts and the rider is
  // placed absolutely. rider_scope_motion_apply then adds differences to this.
  float p[4];
  x87_vec4_mul_mat4(p, s->target, s->matrix);
  memcpy(r->position.bounds.position.v, p, sizeof p);
  float q[4];
  orientation_from(s, s->target[4], s->target[5], s->target[6], q, &rc);
  if (rc) return rc;
  memcpy(r->frame.orientation.v, q, sizeof q);
  rc = ops->update_transform(r);
  if (rc) return rc;
  memcpy(r->ground.velocity.v, params->velocity, sizeof params->velocity);
  s->motion_flag = 0;
  rc = ops->graphics_scene(r);
  if (rc) return rc;
  rc = ops->pose_record_reset(r);
  if (rc) return rc;
  // From phase 4 on, leaving puts the equipment groups back, so the phase is set before they are
  // changed.
  s->bind_phase = 4;
  ScopeEquipmentScene* scene = ops->equipment_scene(r);
  if (scene) equipment_groups_default(scene, 1);
  if (object->placement.equipment) {
    const ScopeItemData* items = nullptr;
    const ScopeOwnedItems* owned = nullptr;
    int32_t mode = 0;
    rc = rider_scope_equipment_tables(s, params, &items, &owned, &mode);
    if (rc) return rc;
    rider_scope_equipment_trace(s, object, scene, items, owned, mode, 1, 0);
    rc = equipment_items_apply(scene, items, owned, mode, 1);
    rider_scope_equipment_trace(s, object, scene, items, owned, mode, 1, 1);
    if (rc) return rc;
  }
  // The item changes are taken back from phase 5 on, so an error in the block above leaves without
  // that step.
  s->bind_phase = 5;
  rc = ops->charge_cue_end(s->sound_state, r);
  if (rc) return rc;
  s->bind_phase = 6;
  rider_pose_trace("enter", s, object);
  return 0;
}

// A scope holds one object at a time: a held voice slot or a started bind refuses another. If
// rider_scope_enter fails, the object, slot and phase stay set, and the unbind has to clear them
// before a new bind can succeed.
int rider_scope_object_bind(RiderScope* s, ScopeObject* object, void*, int* out_error) {
  if (out_error) *out_error = 0;
  if (!s || !object || !s->rider) return fail(out_error, 22);
  if (s->closing) return fail(out_error, 16);
  if (s->slot_handle || s->bind_phase) return fail(out_error, 16);
  s->object = object;
  int rc = 0;
  if (!s->bind_params) {
    rc = rider_scope_script_bind(s);
    if (rc) {
      s->object = nullptr;
      return fail(out_error, rc);
    }
  }
  const RiderScopeOps* ops = rider_scope_ops();
  void* handle = nullptr;
  rc = ops->voice_slot_handle(s->rider, &handle);
  if (!rc && !handle) rc = 120;
  // The handle is stored after the retain succeeded, so a slot_handle that is not null stands for
  // one reference that unbind_once must release.
  if (!rc) rc = ops->voice_slot_retain(handle);
  if (rc) return fail(out_error, rc);
  s->slot_handle = handle;
  s->bind_phase = 1;
  rc = rider_scope_enter(s, object, s->bind_params);
  return rc ? fail(out_error, rc) : 1;
}

// ---- leave -----------------------------------------------------------------------------------------

int rider_scope_leave_step(RiderScope* s, ScopeObject* object, ScopeBindParams* params, ScopeLeaveStep* st,
                           StepResult* out) {
  // The work can spread over several calls: 16 asks the caller to come again with the same step
  // record, whose phase and voice index tell where to go on.
  if (!s || !st || !out || !s->rider) return 22;
  *out = StepResult{};
  Rider* r = s->rider;
  const RiderScopeOps* ops = rider_scope_ops();
  // A busy sound request is finished before any phase runs, and this is checked again on each
  // call.
  if (s->sound_request && ops->sound_request_busy(s->sound_request)) {
    StepResult f{};
    int rc = ops->sound_request_finish(s->sound_request, &f);
    if (rc) return rc;
    if (!f.done) return 16;
  }
  // A bind that got no further than phase 1 needs its pose reset and nothing else, so the
  // remaining phases are skipped.
  if (s->bind_phase <= 1) {
    rider_scope_pose_reset(s);
    st->phase = 6;
  }
  if (st->phase == 0) {
    rider_scope_pose_reset(s);
    st->phase = 1;
  }
  if (st->phase == 1) {
    StepResult f{};
    int rc = ops->rider_reset(r, params ? params->reset_record : nullptr, &f);
    if (rc) return rc;
    if (!f.done) return 16;
    // The phase advances once the reset is done, so a later call does not start it again.
    st->phase = 2;
  }
  if (st->phase == 2) {
    if (s->bind_phase > 2) {
      r->ground.scope_driven = 0;
      r->ground.bone_origin = 0;
      r->ground.scope_second = 0;
      s->turned = 0;
      s->motion_flag = 0;
      s->rider_flags.refresh = 0;
    }
    st->phase = 3;
  }
  // The equipment steps need the model; a bind that never reached them has nothing to
  // undo there, and its voices must still be stopped.
  if ((st->phase == 3 || st->phase == 4) && s->bind_phase > 3) {
    AnimPlayer* player = static_cast<AnimPlayer*>(r->skeleton.anim.player);
    if (!player || !player->model) return 120;
  }
  ScopeEquipmentScene* scene = ops->equipment_scene(r);
  if (st->phase == 3) {
    if (s->bind_phase > 3 && scene) equipment_groups_default(scene, 0);
    st->phase = 4;
  }
  if (st->phase == 4) {
    if (s->bind_phase > 4 && object && object->placement.equipment) {
      const ScopeItemData* items = nullptr;
      const ScopeOwnedItems* owned = nullptr;
      int32_t mode = 0;
      int rc = rider_scope_equipment_tables(s, params, &items, &owned, &mode);
      if (!rc) {
        rider_scope_equipment_trace(s, object, scene, items, owned, mode, 0, 0);
        rc = equipment_items_apply(scene, items, owned, mode, 0);
        rider_scope_equipment_trace(s, object, scene, items, owned, mode, 0, 1);
      }
      // An equipment error is noted and the leave goes on, so that the voices are still stopped.
      // The first error is the one kept.
      if (rc && !st->error) st->error = rc;
    }
    st->phase = 5;
    st->voice = 0;
  }
  if (st->phase == 5) {
    if (s->bind_phase >= 3) {
      void* sound = r->embedded.params.sound_system;
      // Returning here leaves the phase at 5, so the voices are still stopped by a later call.
      if (ops->audio_owner(sound)) return 1;
      // The index lives in the step record. If slot 2 is still stopping, the call returns 16 and
      // the next one starts at slot 2, with 0 and 1 already cleared.
      for (; st->voice < static_cast<int32_t>(SCOPE_VOICES); ++st->voice) {
        int32_t id = s->voices[st->voice];
        if (id < 0) continue;
        StepResult f{};
        int rc = ops->voice_stop(sound, id, &f);
        if (rc && !st->error) st->error = rc;
        if (!rc && !f.done) return 16;
        if (f.error && !st->error) st->error = f.error;
        s->voices[st->voice] = -1;
      }
    }
    st->phase = 6;
  }
  // Done with an error is possible: the leave has run to its end, and the error tells what went
  // wrong on the way.
  out->done = 1;
  out->error = st->error;
  out->error2 = st->error2;
  return 0;
}

namespace {

// With no phase, slot or object there is nothing to undo and the call succeeds, so unbinding twice
// does no harm.
int unbind_once(RiderScope* s, ScopeObject* object, StepResult* out) {
  if (!s->bind_phase && !s->slot_handle && !s->object) {
    out->done = 1;
    return 0;
  }
  if (s->bind_phase && !s->bind_params) return 120;
  s->unbinding = 1;
  int rc = rider_scope_leave_step(s, object ? object : s->object, s->bind_params, &s->leave_step, out);
  s->unbinding = 0;
  // Anything unfinished returns here with slot, phase and step record intact, which is what lets
  // the next call continue.
  if (rc || !out->done) return rc ? rc : 16;
  // The slot is released after the leave is complete, since the voices are stopped in that step.
  // Clearing the phase and step record makes the scope ready for another bind.
  if (s->slot_handle) rider_scope_ops()->voice_slot_release(s->slot_handle);
  s->slot_handle = nullptr;
  s->bind_phase = 0;
  s->leave_step = ScopeLeaveStep{};
  s->object = nullptr;
  return rider_scope_script_unbind(s);
}

}  // namespace

// Makes one attempt and reports 16 as an error when the leave needs more time; calling again
// continues it. An error from a completed leave also returns 0, although the object is already
// unbound by then.
int rider_scope_object_unbind(RiderScope* s, ScopeObject* object, void*, int* out_error) {
  if (out_error) *out_error = 0;
  if (!s || !s->rider) return fail(out_error, 22);
  StepResult r{};
  int rc = unbind_once(s, object, &r);
  if (rc) return fail(out_error, rc);
  if (r.error) return fail(out_error, r.error);
  return 1;
}

int rider_scope_object_unbind_step(RiderScope* s, ScopeObject* object, void*, StepResult* result) {
  if (!result) return 0;
  *result = StepResult{};
  if (!s || !s->rider) {
    result->error = 22;
    return 0;
  }
  int rc = unbind_once(s, object, result);
  // Still in progress: 0 is returned without an error, which tells the host to call again. A
  // return of 1 means finished, though result may still carry an error noted during the leave.
  if (rc == 16) return 0;
  if (rc) {
    result->error = rc;
    return 0;
  }
  return 1;
}

const RiderScopeBindingTable* rider_scope_binding_table(void) {
  static const RiderScopeBindingTable table = {rider_scope_object_bind, rider_scope_object_unbind,
                                               rider_scope_object_unbind_step};
  return &table;
}
