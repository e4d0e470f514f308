// The players load: the human riders of a race, created, loaded and reset.
#include <stdio.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/race_session_internal.h"
#include "host/common/status.h"

using namespace race_detail;

namespace {

// players_state_one requires these three sections in turn; the first one absent ends the load with
// 120.
const uint32_t kSectionPlayers = 0;
const uint32_t kSectionOptions = 1;
const uint32_t kSectionSession = 7;

// Latches the first failure and prints it once; a later call returns the stored error without
// printing. A zero error becomes ZARN_EIO, so op->error is nonzero afterwards and
// race_session_players_load_step keeps refusing. The state is left as it was, so the printed stage
// shows where the load stopped.
int players_load_fail(RaceSession* s, int error) {
  RacePlayersLoadOp* op = &s->players_load;
  if (op->error != 0) return op->error;
  op->error = error != 0 ? error : ZARN_EIO;
  RiderStatus st = {};
  // A load state of -1 in the message means that no rider status could be read.
  st.load_state = -1;
  // The index moves past the last loaded rider: with RACE_MAX_HUMANS players loaded it equals
  // RACE_MAX_HUMANS in states 4 and 5, which would read beyond the handle table.
  Rider* rider = op->index < RACE_MAX_HUMANS ? s->human_handles[op->index] : nullptr;
  if (rider != nullptr) {
    const RaceSessionOps* ops = ops_of(s);
    if (ops->rider_status(ops->context, rider, &st) != 0) {
      // A refused status call may have written part of the record, so it is wiped before printing.
      memset(&st, 0, sizeof(st));
      st.load_state = -1;
    }
  }
  fprintf(stderr,
          "native rider initialization failed: error=%d stage=%u index=%u count=%u controller=%d load=%d "
          "reset_pending=%u load_error=%d scene=%u/%d prefix=%u/%d reset_error=%d physics_error=%d "
          "course_reset=%u/%u\n",
          op->error, op->state, op->index, op->player_count, op->pad, st.load_state, st.reset_pending, st.load_error,
          st.scene[0], (int32_t)st.scene[1], (uint32_t)st.prefix[0], st.prefix[1], st.reset_error, st.physics_error,
          s->reset.stage, s->reset.position);
  return op->error;
}

// Translates the small answer codes of anim_request_start into status codes. Answer 6 passes on
// the request's own error, but if that is 0 it becomes ZARN_EIO, so a failure cannot look like
// success.
int animation_answer(int answer, int32_t own_error) {
  switch (answer) {
    case 0: return 0;
    case 1: return ZARN_EINVAL;
    case 2: return ZARN_ENOMEM;
    case 5: return ZARN_EBUSY;
    case 6: return own_error != 0 ? own_error : ZARN_EIO;
    default: return ZARN_EIO;
  }
}

// State 1: empties the roster, rebuilds the pool, starts the animation request and reads the
// player count. It moves to state 2 only when all of that succeeded. human_handles is not cleared
// here, and players_create reuses a handle it finds there.
int players_state_one(RaceSession* s) {
  RacePlayersLoadOp* op = &s->players_load;
  const RaceSessionOps* ops = ops_of(s);
  s->tracker->leader = -1;
  s->tracker->count = 0;
  pool_rebuild(s->pool);
  s->opponents_placed = 0;
  s->opponents_filled = 0;
  s->replay_flag = 0;
  s->countdown_ticks = 0;
  s->phase = 0;
  s->phase_check = 0;
  s->phase_name = nullptr;
  s->rider_count = s->human_count = s->opponent_count = s->event_rider_count = 0;
  s->replay_rider_count = 0;
  s->replay_rider = nullptr;
  // Runs after the phase fields were zeroed, so the change starts from phase 0.
  race_session_phase_set(s, RACE_PHASE_GAME_INIT);
  memset(s->riders, 0, sizeof(s->riders));
  memset(s->opponents, 0, sizeof(s->opponents));
  memset(s->event_riders, 0, sizeof(s->event_riders));
  int32_t own = 0;
  int answer = ops->anim_request_start(ops->context, s->anim_request, op->file_list, op->archive, op->file_count, &own);
  int rc = animation_answer(answer, own);
  if (rc == 0) rc = require_section_of(ops, kSectionPlayers);
  if (rc == 0) rc = require_section_of(ops, kSectionOptions);
  if (rc == 0) rc = require_section_of(ops, kSectionSession);
  int32_t count = 0;
  if (rc == 0) rc = ops->session_player_count(ops->context, &count);
  if (rc == 0 && (count < 1 || count > (int32_t)RACE_MAX_HUMANS)) {
    // Stored although it is out of range, so that the failure message shows the rejected count.
    op->player_count = (uint32_t)count;
    rc = ZARN_ENOTSUP;
  }
  if (rc != 0) return rc;
  op->player_count = (uint32_t)count;
  op->state = 2;
  return 0;
}

// State 2: creates the rider for op->index and wires it to its slot, input and tracker. The same
// index serves as player number, selection slot and place in the rider table. The first failing
// call ends the chain, and the state reaches 3 only after the last one succeeded.
int players_create(RaceSession* s) {
  RacePlayersLoadOp* op = &s->players_load;
  const RaceSessionOps* ops = ops_of(s);
  uint32_t i = op->index;
  int32_t pad = -1;
  int rc = ops->profile_slot_pad(race_session_ops_slot_context(ops), i, &pad);
  if (rc != 0) return rc;
  op->pad = pad;
  // A filled handle is kept, since creating over it would lose the rider it holds.
  if (s->human_handles[i] == nullptr) {
    rc = ops->rider_create_human(ops->context, &s->human_handles[i], s, op->params, pad);
    if (rc != 0) return rc;
    // A creation that reports success but leaves the handle empty is treated as out of memory.
    if (s->human_handles[i] == nullptr) return ZARN_ENOMEM;
  }
  Rider* rider = s->human_handles[i];
  // The rider enters the table now, but rider_count stays 0 until all players have loaded, so
  // loops bounded by the count do not reach a half-loaded rider.
  s->riders[i] = rider;
  int32_t scheme = 0;
  rc = ops->rider_link(ops->context, rider, s, (int32_t)i, (int32_t)i);
  if (rc == 0) rc = ops->profile_slot_scheme(race_session_ops_slot_context(ops), i, &scheme);
  if (rc == 0) rc = ops->rider_input_bind(ops->context, rider, op->controllers, pad, scheme);
  if (rc == 0) rc = ops->rider_position_tracker_attach(ops->context, rider, s->tracker);
  if (rc == 0) rc = ops->trick_feedback_open(ops->context, rider);
  if (rc == 0) rc = ops->rider_selection_apply_human(ops->context, rider, i);
  if (rc == 0) rc = ops->rider_standing_weight_clear(ops->context, rider);
  if (rc != 0) return rc;
  op->state = 3;
  return 0;
}

// State 3: gives the current rider one load step. While the rider is not ready it returns 0 with
// the state still 3, so the next step comes back here.
int players_load_rider(RaceSession* s, GameModule* module) {
  RacePlayersLoadOp* op = &s->players_load;
  const RaceSessionOps* ops = ops_of(s);
  uint32_t i = op->index;
  Rider* rider = s->human_handles[i];
  if (rider == nullptr) return ZARN_ENODATA;
  RiderStepContext step;
  int rc = race_session_step_context_get(s, &step);
  if (rc != 0) return rc;
  int32_t ready = 0;
  rc = ops->rider_human_load_step(ops->context, rider, &step, op->load_args, &ready);
  if (rc != 0) return rc;
  if (ready == 0) return 0;
  rc = ops->module_player_map_set(ops->context, module, i, i);
  if (rc != 0) return rc;
  s->humans[i] = rider;
  ++op->index;
  // With two players, the first finished rider makes the index 1 and returns to state 2 to create
  // the second; the second makes it 2 and leads to state 4.
  op->state = op->index < op->player_count ? 2 : 4;
  return 0;
}

}  // namespace

// Checks the arguments and records them; riders are created by the step calls that follow. The
// pointers are stored as given, so what they point to must stay valid until the load has ended.
int race_session_players_load_begin(RaceSession* session, const RiderCreationParams* params,
                                    const void* loading_record, const void* controllers, const void* file_list,
                                    const void* archive, uint32_t file_count, const void* load_args) {
  if (session == nullptr || params == nullptr || loading_record == nullptr || controllers == nullptr ||
      load_args == nullptr)
    return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  GameplayContext* ctx = session->context;
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_ENODATA;
  // The creation parameters must describe this very session and its context, because
  // players_create hands them to each rider unchanged.
  if (params->session != session || params->context != ctx || params->profile != ctx->profile ||
      params->session_state != ctx->session_state || params->loading_record != loading_record)
    return ZARN_EINVAL;
  if (params->loading_resources == nullptr || params->loading_input == nullptr) return ZARN_ENODATA;
  const RaceSessionOps* ops = ops_of(session);
  int32_t second_mode = 0;
  rc = ops->module_second_start_mode(ops->context, ctx->module, &second_mode);
  if (rc != 0) return rc;
  if (second_mode != 0) return ZARN_ENOTSUP;
  // The load needs an empty, idle session: state 1 wipes the tables and relinks the pool, which
  // would drop riders or entries still in use.
  if (!race_session_tables_empty(session) || session->rider_count != 0 || session->human_count != 0 ||
      session->opponent_count != 0 || session->event_rider_count != 0 || session->replay_rider_count != 0 ||
      session->players_loaded != 0 || any_operation(session) || frame_runs(session) || replay_busy(session) ||
      session->tracker->busy != 0 || pool_busy(session) || session->split_frame_busy != 0)
    return ZARN_EBUSY;
  RacePlayersLoadOp* op = &session->players_load;
  memset(op, 0, sizeof(*op));
  op->params = params;
  op->loading_record = loading_record;
  op->controllers = controllers;
  op->file_list = file_list;
  op->archive = archive;
  op->file_count = file_count;
  op->load_args = load_args;
  op->pad = -1;
  // A nonzero state makes the load visible to any_operation, which blocks other starts until the
  // record is cleared.
  op->state = 1;
  return 0;
}

// Advances the load through states 1 to 5, falling from one state into the next within a call
// where it can. A return of 0 with *out_done still 0 means call again. One call finishes at most
// one rider; after the last one it goes straight on to the event setup and the PreRace reset. Once
// an error is latched, later calls return it.
int race_session_players_load_step(RaceSession* session, int32_t* out_done) {
  if (out_done != nullptr) *out_done = 0;
  if (session == nullptr || out_done == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  RacePlayersLoadOp* op = &session->players_load;
  // The record is zeroed when the load finishes, so a further step without a new begin also ends
  // here.
  if (op->state == 0) return ZARN_ENOTSUP;
  if (op->error != 0) return op->error;
  if (op->busy != 0) return ZARN_EBUSY;
  GameModule* module = session->context->module;
  const RaceSessionOps* ops = ops_of(session);
  if (op->state == 1) {
    rc = players_state_one(session);
    if (rc != 0) return players_load_fail(session, rc);
  }
  if (op->state == 2) {
    rc = players_create(session);
    if (rc != 0) return players_load_fail(session, rc);
  }
  if (op->state == 3) {
    rc = players_load_rider(session, module);
    if (rc != 0) return players_load_fail(session, rc);
    // Either the rider is still loading (state 3) or another one has to be created (state 2); both
    // wait for the next call.
    if (op->state != 4) return 0;
  }
  if (op->state == 4) {
    int error = 0;
    // This call reports success with a nonzero return, unlike the status calls around it.
    if (ops->game_data_apply_event_setup(ops->context, &error) == 0)
      return players_load_fail(session, error != 0 ? error : ZARN_EIO);
    // The counts must be set before the reset below, because reset_run visits riders only up to
    // rider_count.
    session->rider_count = (int32_t)op->player_count;
    session->human_count = (int32_t)op->player_count;
    // State 5 is what race_session_prerace_start accepts from the session as owner while the load
    // is still active. Later steps skip to the reset, so the event setup is not applied twice.
    op->state = 5;
  }
  StepResult reset = {};
  rc = race_session_prerace_reset_self(session, module, &reset);
  if (rc != 0) return players_load_fail(session, rc);
  // A rider is still resetting, which is no failure; the next step resumes the same run.
  if (reset.done == 0) return 0;
  if (reset.error != 0) return players_load_fail(session, reset.error);
  session->event_character_a = 0;
  session->event_character_b = 0;
  session->players_loaded = 1;
  memset(op, 0, sizeof(*op));
  *out_done = 1;
  return 0;
}
