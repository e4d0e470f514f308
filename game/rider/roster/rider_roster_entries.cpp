// The guarded destroy entries of the race session's slots, the guard line, and the race
// session's creation, link and destroy entries over the roster.
#include <stdio.h>

#include "game/loop/race_session.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/roster/rider_roster_internal.h"
#include "host/common/status.h"

namespace {

// Connects the race session to the roster: a table of callbacks creates, links, loads, sets up and
// destroys riders, and three destroy entries decide whether a slot may be torn down now. A
// callback checks its arguments and hands the work to the roster calls or to the installed
// operations table. Creation and the load steps also need the services kept here, so until those
// are installed they answer ZARN_ENOTSUP. Linking stores the race session in the rider, and the
// destroy entries choose their checks by that link. Destruction is resumable: the caller repeats
// the same entry with the same slot until the result says done.
RiderRosterParams g_params = {};
// Kept apart from the values because the getter hands out zeros when nothing is installed, which
// alone would not tell a caller that.
bool g_params_set = false;

// Only a successful services query can report loading; without a gameplay, or when the query
// fails, the answer is false and the destroy entry goes on.
bool session_loading(Rider* r) {
  GameplayContext* g = r->embedded.params.gameplay;
  if (!g) return false;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderRosterServices sv = {};
  return ops->services(ops->context, g, &sv) == 0 && sv.loading != 0;
}

// The entries' common start: 1 when the caller goes on to the gate, else the answer in *rc.
bool entry_begin(Rider** slot, StepResult* out, int32_t kind, int* rc) {
  if (!slot || !out) {
    *rc = ZARN_EINVAL;
    return false;
  }
  // Cleared before the slot is looked at, so an empty slot or a refused rider never returns a
  // previous pass's values.
  step_result_clear(out);
  Rider* r = *slot;
  if (!r) {
    // An empty slot counts as finished, which lets a caller repeat the request after the rider is
    // gone.
    out->done = 1;
    *rc = 0;
    return false;
  }
  if (rider_check_self(r) != 0 || r->embedded.kind != kind) {
    *rc = ZARN_EINVAL;
    return false;
  }
  const RiderLife& l = r->life;
  // Errors already latched in the rider are reported even when this pass is then refused as busy.
  // The first non-zero one wins: with error 0, shutdown_error 5 and a teardown error 16, the
  // caller sees 5. The second code has no shutdown source, so it falls back straight to the
  // teardown result.
  out->error = l.error != 0 ? l.error : l.shutdown_error != 0 ? l.shutdown_error : l.teardown_result.error;
  out->error2 = l.error2 != 0 ? l.error2 : l.teardown_result.error2;
  if (session_loading(r)) {
    *rc = ZARN_EBUSY;
    return false;
  }
  return true;
}

// Runs one teardown pass. The slot keeps its rider until the pass reports done, since the next
// pass finds the rider through it.
int finish(Rider** slot, StepResult* out) {
  Rider* r = *slot;
  int rc = rider_destroy(r, r, out);
  // Done means the record has been freed, so r must not be read from here on; emptying the slot
  // makes later requests end at once. The test is on done and not on rc, which is returned either
  // way.
  if (out->done) *slot = nullptr;
  return rc;
}

int quiet(Rider* r) {
  const RiderRosterOps* ops = rider_roster_ops();
  return ops->session_quiet(ops->context, r->embedded.params.gameplay, r);
}

// Whether the slot is the session's human slot of the rider's player index.
bool human_slot_matches(Rider* r, Rider** slot) {
  RaceSession* s = r->links.race_session;
  GameplayContext* g = r->embedded.params.gameplay;
  int32_t index = r->select.player_index;
  if (index == 1) return slot == &s->human_handles[1];
  // Player 0 has one more condition than player 1: while the gameplay has its replay control set,
  // the first human slot does not match, and the destroy request is answered busy.
  if (index == 0) return slot == &s->human_handles[0] && !(g && g->replay_control);
  return false;
}

}  // namespace

void rider_guard_report(Rider* r, Rider* same, Rider** slot) {
  // A caller may repeat a busy destroy many times, so guard_logged limits the output to one line
  // per rider.
  if (r != same || rider_check_self(r) != 0 || r->life.guard_logged) return;
  GameplayContext* g = r->embedded.params.gameplay;
  // Nothing is printed unless the rider still holds its borrow of a gameplay that is closing, the
  // case where a refused destroy holds up the close.
  if (!g || !r->life.holds_gameplay || !gameplay_is_closing(g)) return;
  r->life.guard_logged = 1;
  RaceSession* s = r->links.race_session;
  const unsigned frame = s && s->frame.frame_in_progress ? 1u : 0u;
  const unsigned matches = s && slot && human_slot_matches(r, slot) ? 1u : 0u;
  // Only camera, input, replay_input, frame, reset, index and slot_matches carry live values; the
  // other columns are constant zeros that keep the line's layout.
  fprintf(stderr,
          "MODULE_HUMAN_GUARD camera=%u input=%u input_borrowers=%u replay_input=%u scene=%u resources=%u "
          "populated=%u/%u sound=%u frame=%u physics=%u/%u mission=%u reset=%u preframe=%u input_frame=%u "
          "control=%u animation=%u pose=%u course=%u effect=%u post=%u wake=%u spark=%u state=%u/%u/%u/%u "
          "one=%u/%u course_input=%u index=%d slot_matches=%u\n",
          r->attach.camera_refs, r->load.input_map_set ? 1u : 0u, 0u, r->driving.input.input_pool ? 1u : 0u, 0u, 0u,
          0u, 0u, 0u, frame, 0u, 0u, 0u, s && s->reset.stage ? 1u : 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u,
          0u, 0u, 0u, 0u, 0u, 0u, r->select.player_index, matches);
}

int rider_destroy_request(Rider** slot, StepResult* out) {
  int rc = 0;
  if (!entry_begin(slot, out, RIDER_KIND_HUMAN, &rc)) return rc;
  Rider* r = *slot;
  // A rider that was never linked to a race session has no session slot to compare, so it goes
  // straight to teardown.
  if (!r->links.race_session) return finish(slot, out);
  if (quiet(r) != 0 || !human_slot_matches(r, slot)) {
    rider_guard_report(r, r, slot);
    return ZARN_EBUSY;
  }
  return finish(slot, out);
}

int rider_destroy_computer(Rider** slot, StepResult* out) {
  int rc = 0;
  if (!entry_begin(slot, out, RIDER_KIND_COMPUTER, &rc)) return rc;
  Rider* r = *slot;
  RaceSession* s = r->links.race_session;
  if (!s) return finish(slot, out);
  if (quiet(r) != 0) return ZARN_EBUSY;
  // One of the ten creation slots, with the same index of its group's list holding the rider.
  bool found = false;
  for (uint32_t i = 0; i < RACE_MAX_GROUP; i++) {
    // Handle and list must agree at the same index: &opponent_handles[2] passes only while
    // opponents[2] is this rider. A handle from one group never matches through the other group's
    // list.
    if ((slot == &s->opponent_handles[i] && s->opponents[i] == r) ||
        (slot == &s->event_rider_handles[i] && s->event_riders[i] == r))
      found = true;
  }
  if (!found) return ZARN_EBUSY;
  return finish(slot, out);
}

int rider_destroy_replay(Rider** slot, StepResult* out) {
  int rc = 0;
  if (!entry_begin(slot, out, RIDER_KIND_REPLAY, &rc)) return rc;
  Rider* r = *slot;
  RaceSession* s = r->links.race_session;
  if (!s) return finish(slot, out);
  // There is a single replay slot, so the address comparison is enough and no list is searched.
  if (slot != &s->replay_rider || quiet(r) != 0) return ZARN_EBUSY;
  return finish(slot, out);
}

void rider_roster_params_install(const RiderRosterParams* params) {
  g_params_set = params != nullptr;
  // The structure is copied, so the caller's own may go away, but the services it points to must
  // stay valid while riders are created or loaded from it.
  g_params = params ? *params : RiderRosterParams{};
}

void rider_roster_params_get(RiderRosterParams* out) {
  if (out) *out = g_params;
}

namespace {

RiderCreateParams create_params(GameplayContext* gameplay, void* profile, void* session_state) {
  RiderCreateParams p = {};
  p.gameplay = gameplay;
  p.script_registry = g_params.script_registry;
  p.sound_system = g_params.sound_system;
  p.sound_state = g_params.sound_state;
  p.game_data = g_params.game_data;
  p.session_state = (SessionState*)session_state;
  p.profile = (ProfileState*)profile;
  p.scope_links[0] = g_params.scope_links[0];
  p.scope_links[1] = g_params.scope_links[1];
  return p;
}

int race_create_human(void*, Rider** handle, RaceSession* session, const RiderCreationParams* params, int32_t) {
  if (!handle || !session || !params) return ZARN_EINVAL;
  if (!g_params_set) return ZARN_ENOTSUP;  // the services are not installed yet
  // The context in the creation parameters takes precedence; the session's is used only when that
  // one is null.
  GameplayContext* g = params->context ? params->context : session->context;
  RiderCreateParams p = create_params(g, params->profile, params->session_state);
  int rc = rider_create_human(handle, &p);
  // Creation can fail and still leave the rider in the slot, so the parameters are recorded
  // whatever rc says. Only the pointer is kept, and race_creation_params later hands out that same
  // pointer, so the parameters must outlive its use.
  if (*handle) roster_block_of(*handle)->loop_params = params;
  return rc;
}

int race_create_computer(void*, Rider** handle, RaceSession* session, uint32_t flag) {
  if (!handle || !session) return ZARN_EINVAL;
  if (!g_params_set) return ZARN_ENOTSUP;  // the services are not installed yet
  GameplayContext* g = session->context;
  // Profile and session state come from the gameplay here, as this entry receives no creation
  // parameters; a null gameplay passes nulls on to the roster's own checks.
  RiderCreateParams p = create_params(g, g ? g->profile : nullptr, g ? g->session_state : nullptr);
  // The second group's riders are created into the event riders' slots.
  uint32_t group = handle >= &session->event_rider_handles[0] && handle < &session->event_rider_handles[RACE_MAX_GROUP];
  return rider_create_computer(handle, &p, group, (int32_t)flag);
}

int race_link(void*, Rider* rider, RaceSession* session, int32_t player_index, int32_t selection) {
  if (rider_check_self(rider) != 0 || !session) return ZARN_EINVAL;
  // Both ranges are checked before anything is written, so a refused link leaves the rider as it
  // was. -1 is accepted for either value.
  if (selection < -1 || selection > 5 || player_index < -1 || player_index > 1) return ZARN_ERANGE;
  rider->links.race_session = session;
  rider->select.player_index = player_index;
  rider->select.selection = selection;
  return 0;
}

int race_creation_params(void*, Rider* rider, const RiderCreationParams** out) {
  if (!out || rider_check_self(rider) != 0 || rider->embedded.kind != (int32_t)RIDER_KIND_HUMAN) return ZARN_EINVAL;
  int rc = rider_check_active(rider, ZARN_EBUSY);
  if (rc != 0) return rc;
  const RiderCreationParams* p = roster_block_of(rider)->loop_params;
  // A human rider created directly through the roster, not through race_create_human, has no
  // parameters recorded unless something else sets them.
  if (!p) return ZARN_ENODATA;
  *out = p;
  return 0;
}

int race_destroy_human(void*, Rider** handle, StepResult* out) { return rider_destroy_request(handle, out); }
int race_destroy_group(void*, Rider** handle, StepResult* out) { return rider_destroy_computer(handle, out); }
int race_destroy_replay(void*, Rider** handle, StepResult* out) { return rider_destroy_replay(handle, out); }

int race_human_load_step(void*, Rider* rider, const RiderStepContext* step, const void*, int32_t* ready) {
  if (!g_params_set || !g_params.file_service) return ZARN_ENOTSUP;
  return rider_load_start_human(rider, g_params.file_service, step, ready);
}

int race_computer_load_step(void*, Rider* rider, const RiderStepContext* step, int32_t* ready) {
  if (!g_params_set || !g_params.file_service) return ZARN_ENOTSUP;
  return rider_load_start_computer(rider, g_params.file_service, step, ready);
}

int race_computer_setup(void*, Rider* rider) { return rider_computer_setup_run(rider); }

// Beginning a computer rider gives it the decision state a set-up starts from: the start
// behaviour, no target, speed factor 1 and no trick use.
int race_computer_begin(void*, Rider* rider) { return ai_state_start(rider); }

int race_second_selection_set(void*, Rider* rider, int32_t value) {
  if (rider_check_self(rider) != 0) return ZARN_EINVAL;
  if (value < -1 || value > 5) return ZARN_ERANGE;
  rider->select.second_selection = value;
  return 0;
}

int race_index_flag_set(void*, Rider* rider, int32_t value) {
  if (rider_check_self(rider) != 0) return ZARN_EINVAL;
  rider->select.index_flag = value;
  return 0;
}

int race_standing_weight_clear(void*, Rider* rider) {
  if (rider_check_self(rider) != 0) return ZARN_EINVAL;
  rider->select.standing_weight = 0.0f;
  return 0;
}

int race_tracker_attach(void*, Rider* rider, RacePositionTracker* tracker) {
  if (rider_check_self(rider) != 0 || !tracker) return ZARN_EINVAL;
  const RiderRosterOps* ops = rider_roster_ops();
  return ops->tracker_attach(ops->context, rider, tracker);
}

int start_entries_of(Rider* rider, RiderStartEntry entries[3]) {
  const RiderRosterOps* ops = rider_roster_ops();
  return ops->start_entries(ops->context, rider->embedded.params.gameplay, entries);
}

int race_selection_apply_human(void*, Rider* rider, uint32_t player) {
  // Only computer riders are turned away here; the roster call below makes its own kind check.
  if (rider_check_self(rider) != 0 || rider->embedded.kind == (int32_t)RIDER_KIND_COMPUTER || player > 1)
    return ZARN_EINVAL;
  RiderStartEntry entries[3] = {};
  int rc = start_entries_of(rider, entries);
  if (rc != 0) return rc;
  return rider_slot_flags_apply_player(rider, entries, player);
}

// A computer rider takes its slot's attribute level by the course's class, then the
// event's start values.
int race_selection_apply(void*, Rider* rider, uint32_t slot) {
  if (rider_check_self(rider) != 0 || rider->embedded.kind != (int32_t)RIDER_KIND_COMPUTER) return ZARN_EINVAL;
  // This must come before the comparison below: a slot of 0xFFFFFFFF would convert to -1 and match
  // a rider linked with no selection.
  if (slot > 5) return ZARN_EINVAL;
  // The selection is the one written by race_link, so linking has to come first.
  if (rider->select.selection != (int32_t)slot) return ZARN_EINVAL;
  int rc = rider_computer_attributes_set(rider->links.race_session, rider, rider->embedded.params.game_data);
  if (rc != 0) return rc;
  RiderStartEntry entries[3] = {};
  // The attribute level is already written at this point and is not undone if reading the entries
  // fails.
  if ((rc = start_entries_of(rider, entries)) != 0) return rc;
  return rider_slot_flags_apply(rider, entries);
}

int race_pose_parts(void*, Rider* rider, RiderPoseParts* out) {
  if (!out || rider_check_self(rider) != 0) return ZARN_EINVAL;
  // The control record is looked up before out is touched, so a failure leaves the caller's
  // structure unchanged. The pointers handed out still belong to the rider and its session.
  RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_ENODATA;
  out->session = rider->links.race_session;
  out->model = c->model;
  out->anim_player = c->anim_player;
  return 0;
}

}  // namespace

// Entries not named here keep what the table already held. The callbacks ignore their first
// argument and work from the installed parameters and operations, so the table's context does not
// matter to them.
void rider_roster_race_ops_fill(RaceSessionOps* ops) {
  if (!ops) return;
  ops->rider_create_human = race_create_human;
  ops->rider_create_computer = race_create_computer;
  ops->rider_link = race_link;
  ops->rider_creation_params = race_creation_params;
  ops->rider_destroy_request = race_destroy_human;
  ops->rider_group_destroy_request = race_destroy_group;
  ops->rider_replay_destroy_request = race_destroy_replay;
  ops->rider_human_load_step = race_human_load_step;
  ops->rider_computer_load_step = race_computer_load_step;
  ops->rider_computer_profile_setup = race_computer_setup;
  ops->rider_computer_begin = race_computer_begin;
  ops->rider_second_selection_set = race_second_selection_set;
  ops->rider_index_flag_set = race_index_flag_set;
  ops->rider_standing_weight_clear = race_standing_weight_clear;
  ops->rider_position_tracker_attach = race_tracker_attach;
  ops->rider_selection_apply_human = race_selection_apply_human;
  ops->rider_selection_apply = race_selection_apply;
  ops->rider_pose_parts = race_pose_parts;
}
