// Emptying the session: the players unload, the roster release and the animation
// release; and the per-frame rider walks: load steps, readiness, rumble and results.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/race_session_internal.h"
#include "host/common/status.h"

using namespace race_detail;

namespace {

// Success with done still 0 counts as unfinished, just like the two retry codes. Any other nonzero
// code is final even if done is 0, so the callers here record it and move on instead of waiting
// for ever.
bool pending(int rc, const StepResult& r) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && r.done == 0); }

// One resumable sub-step into an operation record: 0 when done (errors merged), 16 while
// it runs.
int sub_step(RaceOpRecord* rec, int rc, const StepResult& r) {
  // The merge comes before the pending test, so whatever a still running call reports also reaches
  // the record.
  merge(&rec->result, &r);
  if (pending(rc, r)) return ZARN_EBUSY;
  if (rc != 0) latch(&rec->result.error, rc);
  return 0;
}

// The result is copied out first because the memset wipes it together with active and stage, which
// frees the record for the next run. done is 1 even when errors were gathered, and the return
// value is then the gathered error.
int finish_record(RaceOpRecord* rec, StepResult* result) {
  StepResult done = rec->result;
  memset(rec, 0, sizeof(*rec));
  *result = done;
  result->done = 1;
  return done.error;
}

// Changes nothing in the session while the request is pending, so it can simply be called again.
// Once the release is over it returns 0 even if it failed: the failure is found only in result.
// The session's kept anim_error is handed over before the release's own errors and is then
// cleared.
int anim_release_step(RaceSession* s, StepResult* result) {
  const RaceSessionOps* ops = ops_of(s);
  StepResult r = {};
  int rc = ops->anim_request_release(ops->context, s->anim_request, &r);
  if (pending(rc, r)) return ZARN_EBUSY;
  result->done = 1;
  latch(&result->error, s->anim_error);
  latch(&result->error, r.error);
  latch(&result->error, rc);
  latch(&result->error2, r.error2);
  s->players_loaded = 0;
  s->anim_error = 0;
  return 0;
}

// While the destroy is pending the handle stays set, so the next call passes the same rider again.
// A destroy that fails for good still nulls the handle and returns 0, with its error kept in the
// record.
int destroy_into(RaceOpRecord* rec, int (*destroy)(void*, Rider**, StepResult*), const RaceSessionOps* ops,
                 Rider** handle) {
  StepResult r = {};
  int rc = destroy(ops->context, handle, &r);
  rc = sub_step(rec, rc, r);
  if (rc == 0) *handle = nullptr;
  return rc;
}

}  // namespace

int race_session_anim_release(RaceSession* session, const void* load_args, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr || load_args == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  return anim_release_step(session, result);
}

int race_session_anim_release_idle(RaceSession* session, const void* load_args, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr || load_args == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  // These are the gates that race_session_anim_release does not have: no busy pool and no players
  // load under way.
  if (pool_busy(session) || session->players_load.state != 0) return ZARN_EBUSY;
  return anim_release_step(session, result);
}

// Resumable: call again while it returns ZARN_EBUSY. The record's stage gives the position: 0
// commits the reset, 1 retires the humans, 2 destroys them, 3 releases the animation. index is the
// slot within stages 1 and 2. With no players load there is nothing to undo and the call is done
// at once.
int race_session_players_unload(RaceSession* session, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  RacePlayersLoadOp* load = &session->players_load;
  if (load->state == 0) {
    result->done = 1;
    return 0;
  }
  // Checked on resumed calls too, so a frame or pool job that starts midway holds the unload where
  // it is.
  if (frame_runs(session) || session->roster_stage != 0 || pool_busy(session)) return ZARN_EBUSY;
  const RaceSessionOps* ops = ops_of(session);
  RaceOpRecord* rec = &session->operations.ops[RACE_OP_PLAYERS_UNLOAD];
  // Cleared only for a new run; a resumed one needs its stage, index and gathered errors.
  if (rec->active == 0) {
    memset(rec, 0, sizeof(*rec));
    rec->active = 1;
  }
  if (rec->stage == 0) {
    StepResult r = {};
    rc = race_session_reset_commit_self(session, &r);
    // Only the retry codes hold the unload here. Any other failure of the commit is kept in the
    // record and the teardown goes on.
    if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return ZARN_EBUSY;
    merge(&rec->result, &r);
    latch(&rec->result.error, rc);
    rec->stage = 1;
    rec->index = 0;
  }
  while (rec->stage == 1 && rec->index < RACE_MAX_HUMANS) {
    Rider* rider = session->human_handles[rec->index];
    if (rider != nullptr) {
      RiderStatus st = {};
      // A rider in the middle of a reset must not be retired yet. If the status call itself fails,
      // the retire is still attempted.
      if (ops->rider_status(ops->context, rider, &st) == 0 && st.resetting != 0) return ZARN_EBUSY;
      StepResult r = {};
      if (sub_step(rec, ops->rider_retire(ops->context, rider, &r), r) != 0) return ZARN_EBUSY;
    }
    ++rec->index;
  }
  if (rec->stage == 1) {
    rec->stage = 2;
    rec->index = RACE_MAX_HUMANS;
  }
  // Player 1 goes first.
  while (rec->stage == 2 && rec->index > 0) {
    // index is one more than the slot to destroy, which lets the unsigned counter stop at 0. From
    // index 2, slot 1 goes first, then slot 0. It drops only after the destroy is over, so a
    // pending one resumes at the same slot.
    uint32_t i = rec->index - 1;
    if (session->human_handles[i] != nullptr &&
        destroy_into(rec, ops->rider_destroy_request, ops, &session->human_handles[i]) != 0)
      return ZARN_EBUSY;
    // Human slot i and roster entry i are cleared as a pair here, even if the slot held no handle.
    // The roster release finds the entry by pointer instead.
    session->riders[i] = nullptr;
    session->humans[i] = nullptr;
    --rec->index;
  }
  if (rec->stage == 2) {
    session->rider_count = 0;
    session->human_count = 0;
    rec->stage = 3;
  }
  // A retry from stage 3 skips the loops above and comes straight here. The load must be cleared
  // after the release: its state 0 is the early exit at the top, so clearing it sooner would
  // report done with the animation still held.
  StepResult r = {};
  if (anim_release_step(session, &r) != 0) return ZARN_EBUSY;
  merge(&rec->result, &r);
  memset(load, 0, sizeof(*load));
  return finish_record(rec, result);
}

// Resumable through roster_stage and roster_index, which live in the session; the operation record
// only gathers the errors. A nonzero roster_stage also keeps the players unload out until the
// release has finished.
int race_session_roster_release(RaceSession* session, GameModule* module, const void* load_args, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || module == nullptr || load_args == nullptr || result == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (frame_runs(session) || session->tracker->busy != 0 || pool_busy(session) || session->reset.owner != nullptr ||
      session->prerace_active != 0 || session->fill_owner != nullptr || session->fill.busy != 0 ||
      replay_busy(session) || session->group_add.group_plus_one != 0 || session->group_remove.group_plus_one != 0 ||
      session->players_load.state != 0)
    return ZARN_EBUSY;
  // The loops below cast rider_count to unsigned, so it must not be negative: -1 would become
  // 4294967295 and run far past riders.
  if (!counts_in_range(session) || session->replay_rider_count > 1) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  RaceOpRecord* rec = &session->operations.ops[RACE_OP_ROSTER_RELEASE];
  if (session->roster_stage == 0) {
    memset(rec, 0, sizeof(*rec));
    rec->active = 1;
    session->roster_stage = 1;
    session->roster_index = 0;
  }
  // 1: every rider's result; a failure is kept but does not stop the release.
  while (session->roster_stage == 1 && session->roster_index < (uint32_t)session->rider_count) {
    Rider* rider = session->riders[session->roster_index];
    rc = rider == nullptr ? ZARN_ENODATA : require_section_of(ops, kResultSection);
    if (rc == 0) rc = race_session_rider_result_publish(session, module, session->roster_index, rider);
    latch(&rec->result.error, rc);
    // Moves on whether or not the publish worked, so no rider's result is published twice by a
    // resumed call.
    ++session->roster_index;
  }
  if (session->roster_stage == 1) {
    session->roster_stage = 2;
    session->roster_index = 0;
  }
  // 2: retire every rider, then destroy the humans.
  while (session->roster_stage == 2 && session->roster_index < (uint32_t)session->rider_count) {
    Rider* rider = session->riders[session->roster_index];
    if (rider != nullptr) {
      RiderStatus st = {};
      if (ops->rider_status(ops->context, rider, &st) == 0 && st.resetting != 0) return ZARN_EBUSY;
      StepResult r = {};
      if (sub_step(rec, ops->rider_retire(ops->context, rider, &r), r) != 0) return ZARN_EBUSY;
    }
    ++session->roster_index;
  }
  // This loop needs no saved position, because destroyed humans have null handles and are skipped
  // on a resume. The retire loop above does not restart either: with three riders roster_index
  // stands at 3, and rider_count only falls from there.
  if (session->roster_stage == 2) {
    for (uint32_t i = 0; i < RACE_MAX_HUMANS; ++i) {
      if (session->human_handles[i] == nullptr) continue;
      // Copied first because destroy_into nulls the handle, and the search through riders still
      // needs the old pointer.
      Rider* rider = session->human_handles[i];
      if (destroy_into(rec, ops->rider_destroy_request, ops, &session->human_handles[i]) != 0) return ZARN_EBUSY;
      for (uint32_t r = 0; r < RACE_MAX_RIDERS; ++r)
        if (session->riders[r] == rider) session->riders[r] = nullptr;
      session->humans[i] = nullptr;
      --session->rider_count;
      --session->human_count;
    }
    session->roster_stage = 3;
  }
  if (session->roster_stage == 3) {
    if (session->replay_rider != nullptr) {
      Rider* rider = session->replay_rider;
      if (destroy_into(rec, ops->rider_replay_destroy_request, ops, &session->replay_rider) != 0) return ZARN_EBUSY;
      for (uint32_t r = 0; r < RACE_MAX_RIDERS; ++r)
        if (session->riders[r] == rider) session->riders[r] = nullptr;
      --session->rider_count;
      session->replay_rider_count = 0;
    }
    // Cleared even when there was no replay rider to destroy.
    session->replay_flag = 0;
    session->roster_stage = 4;
  }
  // 4 and 5: the opponents, then the event riders.
  while (session->roster_stage == 4 || session->roster_stage == 5) {
    // Stage 4 handles group 0 and stage 5 handles group 1, with the same code for both.
    uint32_t group = session->roster_stage - 4;
    // The group's count stays unchanged until its loop ends. After a pending destroy the walk
    // restarts at 0 and passes over entries whose table slot and handle are already null.
    int32_t n = *group_count(session, group);
    for (int32_t g = 0; g < n; ++g) {
      Rider* listed = group_table(session, group)[g];
      Rider** handle = &group_handles(session, group)[g];
      if (listed == nullptr && *handle == nullptr) continue;
      // The table and the handle must name the same rider before a destroy is requested. A
      // mismatch is kept as ZARN_ENODATA and the walk continues.
      if (*handle != listed) {
        latch(&rec->result.error, ZARN_ENODATA);
      } else if (destroy_into(rec, ops->rider_group_destroy_request, ops, handle) != 0) {
        return ZARN_EBUSY;
      }
      for (uint32_t r = 0; r < RACE_MAX_RIDERS; ++r)
        if (listed != nullptr && session->riders[r] == listed) session->riders[r] = nullptr;
      group_table(session, group)[g] = nullptr;
    }
    // Subtracted once, after the whole group is through, so a resumed walk cannot take it off
    // twice.
    session->rider_count -= n;
    *group_count(session, group) = 0;
    *group_placed_flag(session, group) = 0;
    ++session->roster_stage;
  }
  // 6: the counts and the animation request.
  session->rider_count = 0;
  session->human_count = 0;
  // roster_stage stays at 6 while this release is pending, so the next call falls through all the
  // earlier stages to this point. It returns to 0 only when nothing is left to do.
  StepResult r = {};
  if (anim_release_step(session, &r) != 0) return ZARN_EBUSY;
  merge(&rec->result, &r);
  session->rider_index_flag = 0;
  session->roster_stage = 0;
  session->roster_index = 0;
  return finish_record(rec, result);
}

// A return of 0 with out 0 means that loading goes on; a rider's load error comes back as the
// return code. An empty roster counts as ready.
int race_session_riders_ready(RaceSession* session, int32_t* out) {
  if (out != nullptr) *out = 0;
  if (session == nullptr || out == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (!counts_in_range(session)) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  for (int32_t i = 0; i < session->rider_count; ++i) {
    if (session->riders[i] == nullptr) return ZARN_ENODATA;
    RiderStatus st = {};
    rc = ops->rider_status(ops->context, session->riders[i], &st);
    if (rc != 0) return rc;
    if (st.load_error != 0) return st.load_error;
    // The walk ends at the first rider that is not ready, so a load error of a later rider shows
    // only once those before it are ready.
    if (st.active == 0 || st.reset_pending != 0) return 0;
  }
  *out = 1;
  return 0;
}

// Steps at most one rider per call, the first that is not ready, so riders load in roster order.
// The step's own ready flag is dropped; race_session_riders_ready gives the answer for the whole
// roster.
int race_session_rider_load_step(RaceSession* session) {
  if (session == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (!counts_in_range(session)) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  for (int32_t i = 0; i < session->rider_count; ++i) {
    Rider* rider = session->riders[i];
    if (rider == nullptr) return ZARN_ENODATA;
    RiderStatus st = {};
    rc = ops->rider_status(ops->context, rider, &st);
    if (rc != 0) return rc;
    if (st.active != 0 && st.reset_pending == 0) continue;
    uint32_t human_slots = 0, group_slots = 0;
    // The handle tables decide which load step applies. A rider found in two human slots gives
    // ZARN_EINVAL. One found in no slot, such as a rider held only as replay_rider, or in one
    // human and one group slot, gives ZARN_ENOTSUP.
    for (uint32_t h = 0; h < RACE_MAX_HUMANS; ++h) human_slots += session->human_handles[h] == rider ? 1 : 0;
    for (uint32_t g = 0; g < RACE_MAX_GROUP; ++g)
      group_slots += (session->opponent_handles[g] == rider ? 1 : 0) + (session->event_rider_handles[g] == rider ? 1 : 0);
    if (human_slots > 1 || group_slots > 1) return ZARN_EINVAL;
    if (human_slots + group_slots != 1) return ZARN_ENOTSUP;
    RiderStepContext step;
    rc = race_session_step_context_get(session, &step);
    if (rc != 0) return rc;
    int32_t ready = 0;
    return human_slots != 0 ? ops->rider_human_load_step(ops->context, rider, &step, session->players_load.load_args, &ready)
                            : ops->rider_computer_load_step(ops->context, rider, &step, &ready);
  }
  return 0;
}

// The first failure is stored in rumble_error, and later calls return it without touching the
// riders. Riders after the failing one get no rumble in that call.
int race_session_rumble_apply(RaceSession* session) {
  if (session == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (session->rumble_error != 0) return session->rumble_error;
  if (!counts_in_range(session)) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  for (int32_t i = 0; i < session->rider_count; ++i) {
    rc = session->riders[i] == nullptr ? ZARN_ENODATA
                                       : ops->rider_rumble_apply(ops->context, session->riders[i], session->context);
    if (rc != 0) {
      session->rumble_error = rc;
      return rc;
    }
  }
  return 0;
}

// The caller keeps the position, and a failure leaves it in place. Substate 0 requires the
// section, 1 publishes, 2 resets the trick feedback. If the reset fails for rider 2, the next call
// enters with index 2 and substate 2 and does not publish that result again.
int race_session_results_publish(RaceSession* session, GameModule* module, uint32_t* io_index, uint32_t* io_substate) {
  if (session == nullptr || module == nullptr || io_index == nullptr || io_substate == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (session->split_frame_active != 0) return ZARN_EBUSY;
  if (!counts_in_range(session)) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  while (*io_index < (uint32_t)session->rider_count) {
    Rider* rider = session->riders[*io_index];
    if (rider == nullptr) return ZARN_ENODATA;
    if (*io_substate == 0) {
      rc = require_section_of(ops, kResultSection);
      if (rc != 0) return rc;
      *io_substate = 1;
    }
    if (*io_substate == 1) {
      rc = race_session_rider_result_publish(session, module, *io_index, rider);
      if (rc != 0) return rc;
      *io_substate = 2;
    }
    rc = ops->trick_feedback_reset(ops->context, rider);
    if (rc != 0) return rc;
    *io_substate = 0;
    ++*io_index;
  }
  // io_index is left at rider_count, so a new pass needs the caller to set it back to 0.
  return 0;
}

// Outside a load any rider may ask, and the answer covers the session's humans, not just this
// rider.
int race_session_finish_check(RaceSession* session, Rider* rider, int32_t* out) {
  if (out != nullptr) *out = 0;
  if (session == nullptr || rider == nullptr || out == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  const RacePlayersLoadOp* load = &session->players_load;
  if (load->state != 0) {
    // During a load only the human rider the load is handling may ask.
    bool handled = false;
    const RaceSessionOps* ops = ops_of(session);
    RiderStatus st = {};
    if (ops->rider_status(ops->context, rider, &st) != 0) return ZARN_EBUSY;
    // In these states the rider must sit in the slot being loaded, still wait for its reset, and
    // not yet be entered in humans.
    if (load->state >= 2 && load->state <= 4) {
      handled = load->index < RACE_MAX_HUMANS && session->human_handles[load->index] == rider &&
                st.reset_pending != 0 && session->humans[load->index] == nullptr;
    } else if (load->state == 5) {
      // In state 5 the session reset is walking the roster, so only the rider at its current
      // position passes, and only while the reset has no error.
      handled = session->reset.stage == 4 && session->reset.first_error == 0 &&
                session->reset.position < RACE_MAX_RIDERS && session->riders[session->reset.position] == rider;
    }
    if (!handled) return ZARN_EBUSY;
  }
  return race_session_humans_finished(session, out);
}

// Resumable through state, where a null session marks a fresh run. Later calls must pass the same
// session and the same context object, compared by address. The first failure stays in state and
// is returned from then on.
int race_session_roster_pose_reset(RacePoseResetState* state, RaceSession* session, const RiderStepContext* context,
                                   int32_t* out_done) {
  if (out_done != nullptr) *out_done = 0;
  if (state == nullptr || session == nullptr || context == nullptr || out_done == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (state->session == nullptr) {
    memset(state, 0, sizeof(*state));
    state->session = session;
    state->context = context;
  } else if (state->session != session || state->context != context) {
    return ZARN_EBUSY;
  }
  if (state->error != 0) return state->error;
  if (!counts_in_range(session)) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  while (state->rider < (uint32_t)session->rider_count) {
    Rider* rider = session->riders[state->rider];
    RiderPoseParts parts = {};
    rc = rider == nullptr ? ZARN_ENODATA : ops->rider_pose_parts(ops->context, rider, &parts);
    // A rider of another session, or one without an animation player, is skipped without error.
    // One that has a player but no model cannot show its pose and is a failure.
    if (rc == 0 && parts.session == session && parts.anim_player != nullptr && parts.model == nullptr)
      rc = ZARN_ENODATA;
    if (rc != 0) {
      state->error = rc;
      return rc;
    }
    if (parts.session == session && parts.anim_player != nullptr) {
      if (state->step == 0) {
        rc = ops->anim_player_play_idle(ops->context, rider, context, 1.0f);
        if (rc == 0) state->step = 1;
      }
      if (rc == 0 && state->step == 1) {
        rc = ops->rider_pose_apply(ops->context, rider);
        if (rc == 0) state->step = 2;
      }
      if (rc == 0 && state->step == 2) {
        int32_t model_error = 0;
        // Unlike the other calls here, this one returns 0 for failure. The reason comes from
        // model_error, with ZARN_EIO standing in when none was given.
        if (ops->model_instance_publish_pose(ops->context, parts.model, &model_error) == 0)
          rc = model_error != 0 ? model_error : ZARN_EIO;
      }
      if (rc != 0) {
        state->error = rc;
        return rc;
      }
    }
    // The next rider must begin again with the idle animation.
    state->step = 0;
    ++state->rider;
  }
  *out_done = 1;
  return 0;
}
