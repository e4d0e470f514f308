// The reset run, its commit and the PreRace start.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/race_session_internal.h"
#include "host/common/status.h"

using namespace race_detail;

namespace {

// Leaves reset.result alone: after the run has ended, callers still collect its errors and done
// mark from there.
void reset_record_clear(RaceSession* s) {
  s->reset.owner = nullptr;
  s->reset.stage = 0;
  s->reset.position = 0;
  s->reset.kind = 0;
  s->reset.first_error = 0;
}

// Stops the run in stage 5 with its first error latched.
int reset_fail(RaceSession* s, int error) {
  latch(&s->reset.first_error, error);
  latch(&s->reset.result.error, error);
  s->reset.stage = 5;
  // Returns the latched error, so a second failure still reports the first one.
  return s->reset.first_error;
}

// One rider's reset. 0 when it finished clean, 16 or 11 while it runs (with *clean), else
// the failure that stopped the run.
int reset_one(RaceSession* s, Rider* rider, uint32_t* out_clean) {
  const RaceSessionOps* ops = ops_of(s);
  RiderStepContext step;
  int rc = race_session_step_context_get(s, &step);
  if (rc != 0) return reset_fail(s, rc);
  StepResult r = {};
  rc = ops->rider_reset(ops->context, rider, &step, &r);
  // The rider's own errors are kept for the final result, but they do not stop the run; only the
  // return code below does that.
  latch(&s->reset.result.error, r.error);
  latch(&s->reset.result.error2, r.error2);
  if (rc != 0 && rc != ZARN_EAGAIN && rc != ZARN_EBUSY) return reset_fail(s, rc);
  if (r.done != 0) return rc != 0 ? reset_fail(s, rc) : 0;
  if (out_clean != nullptr) *out_clean = r.clean;
  // A rider that is not done yet with a return of 0 is reported as 16, so that 0 from here can
  // only mean finished.
  return rc == 0 ? ZARN_EBUSY : rc;
}

}  // namespace

namespace race_detail {

// Runs as far as it can and keeps its place in stage and position, so the owner calls it again
// after 16 or 11. For each rider, stage 1 decides whether it takes part, 2 checks the result
// section, 3 publishes the result and 4 resets the rider. Stage 6 resets the replay rider, 7 ends
// the run and 5 holds a failure. At the end the owner is cleared while reset.result.done is set,
// which is how callers recognise a finished run.
int reset_run(RaceSession* s, GameModule* module, uint32_t flavour, bool prerace, const void* owner,
              uint32_t* out_clean) {
  if (s->context == nullptr || module == nullptr || owner == nullptr || flavour > 1) return ZARN_EINVAL;
  // Flavour 0 gives kind 1 and flavour 1 gives kind 2, leaving 0 for no run. A live run therefore
  // refuses even its own owner with 16 if the kind differs.
  uint32_t kind = prerace ? RACE_RESET_PRERACE : flavour + 1;
  if (frame_runs(s) || replay_busy(s) || s->split_frame_busy != 0 || s->fill.busy != 0 || s->fill_owner != nullptr ||
      s->group_add.group_plus_one != 0 || s->group_remove.group_plus_one != 0 || s->roster_stage != 0 ||
      (s->reset.owner != nullptr && s->reset.owner != owner) || (s->reset.kind != 0 && s->reset.kind != kind) ||
      s->operations.ops[RACE_OP_RESET_COMMIT].active != 0)
    return ZARN_EBUSY;
  if (!counts_in_range(s)) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(s);
  // Only the first call of a run sets it up. The owner is stored after the epoch and the pair
  // table succeeded, so a failure there leaves no run behind.
  if (s->reset.owner == nullptr) {
    int rc = epoch_advance(s);
    if (rc == 0) rc = race_session_pair_table_reset(s);
    if (rc != 0) return rc;
    s->frame_flag = 0;
    s->tick = 0;
    // A plain reset keeps the race clock; only the PreRace form puts it back to 0.
    if (prerace) {
      s->race_clock = 0;
      s->clock_word = 0;
    }
    s->reset_marker = -1;
    s->countdown_ticks = 0;
    s->reset.kind = kind;
    s->reset.owner = owner;
    s->reset.first_error = 0;
    step_result_clear(&s->reset.result);
    s->reset.stage = 1;
    s->reset.position = 0;
  }
  // A failed run stays stopped and repeats its first error until a commit clears the record.
  if (s->reset.stage == 5) return s->reset.first_error;
  // When resumed in stage 6 or 7 the loop is skipped, because the roster is already finished.
  while (s->reset.stage >= 1 && s->reset.stage <= 4 && s->reset.position < (uint32_t)s->rider_count) {
    Rider* rider = s->riders[s->reset.position];
    if (rider == nullptr) return reset_fail(s, ZARN_ENODATA);
    if (s->reset.stage == 1) {
      RiderStatus st = {};
      int rc = ops->rider_status(ops->context, rider, &st);
      if (rc != 0) return reset_fail(s, rc);
      if (!prerace && st.computer == 0) {  // a plain reset leaves the human riders alone
        ++s->reset.position;
        continue;
      }
      s->reset.stage = 2;
    }
    if (s->reset.stage == 2) {
      int rc = require_section_of(ops, kResultSection);
      if (rc != 0) return reset_fail(s, rc);
      s->reset.stage = 3;
    }
    if (s->reset.stage == 3) {
      int rc = race_session_rider_result_publish(s, module, s->reset.position, rider);
      if (rc != 0) return reset_fail(s, rc);
      // Set before the reset, so that resuming after 16 enters at stage 4 and the rider's result
      // is not published a second time.
      s->reset.stage = 4;
    }
    int rc = reset_one(s, rider, out_clean);
    if (rc != 0) return rc;
    ++s->reset.position;
    s->reset.stage = 1;
  }
  // The loop leaves the stage at 1 once the roster is finished, or when there are no riders, and
  // the run moves on to the replay rider. A resumed stage 6 is kept.
  if (s->reset.stage <= 4) s->reset.stage = 6;
  if (s->reset.stage == 6) {
    if (s->replay_rider != nullptr) {
      int rc = reset_one(s, s->replay_rider, out_clean);
      if (rc != 0) return rc;
    }
    s->reset.stage = 7;
  }
  if (flavour == 1) {
    s->rider_index_flag = 0;
    for (int32_t i = 0; i < s->rider_count; ++i) ops->rider_index_flag_set(ops->context, s->riders[i], 0);
  }
  reset_record_clear(s);
  s->reset.result.done = 1;
  return 0;
}

}  // namespace race_detail

// Publishes the result only for player kinds 0 and 1. Kinds from 2 up and a profile that wants no
// results return 0 without publishing, so the reset run goes on; a negative kind is a range error
// and stops it. The rider's index also serves as its profile slot.
int race_session_rider_result_publish(RaceSession* session, GameModule* module, uint32_t index, Rider* rider) {
  if (session == nullptr || module == nullptr || rider == nullptr || index >= RACE_MAX_RIDERS) return ZARN_EINVAL;
  const RaceSessionOps* ops = ops_of(session);
  int32_t kind = 0;
  int rc = ops->profile_player_kind(race_session_ops_slot_context(ops), index, &kind);
  if (rc != 0) return rc;
  if (kind < 0) return ZARN_ERANGE;
  if (kind >= 2) return 0;
  int32_t no_results = 0;
  rc = ops->profile_no_results(ops->context, &no_results);
  if (rc != 0 || no_results != 0) return rc;
  return ops->result_publish(ops->context, rider, index);
}

// One step of a plain reset for an outside owner. While the run is live or stopped by a failure,
// *out_is_owner is 1 and the owner must step again or commit. When the run has finished,
// *out_is_owner is 0 and the result carries done and the errors.
int race_session_reset_step(RaceSession* session, GameModule* module, uint32_t flavour, const void* owner,
                            int32_t* out_is_owner, StepResult* result) {
  if (out_is_owner != nullptr) *out_is_owner = 0;
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || out_is_owner == nullptr || result == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  uint32_t clean = 0;
  rc = reset_run(session, module, flavour, false, owner, &clean);
  if (session->reset.owner == owner && owner != nullptr) {
    *out_is_owner = 1;
    *result = session->reset.result;
    // Clean is reported only while no error has been latched, whatever the last rider answered.
    result->clean = (clean != 0 && result->error == 0 && result->error2 == 0) ? 1 : 0;
    return rc;
  }
  if (rc == 0 && session->reset.result.done != 0) {
    result->done = 1;
    result->error = session->reset.result.error;
    result->error2 = session->reset.result.error2;
    // The finished result is handed out once; clearing it keeps a later call from taking it for
    // its own.
    step_result_clear(&session->reset.result);
  }
  return rc;
}

namespace {

// Gives up whatever the owner holds, a reset run, a PreRace mark or both, but not while a rider is
// in the middle of its reset: then it returns 16 and is called again. An owner that holds nothing
// gets done at once.
int commit_for(RaceSession* s, const void* owner, StepResult* result) {
  bool holds_reset = s->reset.owner != nullptr && s->reset.owner == owner;
  bool holds_prerace = s->prerace_active != 0 && s->prerace_owner == owner;
  if (!holds_reset && !holds_prerace) {
    result->done = 1;
    return 0;
  }
  // The PreRace mark is the caller's, but another owner runs the reset; clearing the record would
  // destroy that run.
  if (holds_prerace && s->reset.owner != nullptr && s->reset.owner != owner) return ZARN_EBUSY;
  const RaceSessionOps* ops = ops_of(s);
  RaceOpRecord* rec = &s->operations.ops[RACE_OP_RESET_COMMIT];
  // The record survives calls that return 16, so errors from quiescing add up. While it is active,
  // reset_run refuses to continue the run being given up.
  if (rec->active == 0) {
    rec->active = 1;
    step_result_clear(&rec->result);
    rec->result.error = s->reset.first_error;
  }
  Rider* rider = nullptr;
  bool check = false;
  // Only stages 4 and 6 can have left a rider part way through its reset; in the other stages
  // there is nothing to wait for.
  if (s->reset.stage == 4) {
    check = true;
    rider = s->reset.position < RACE_MAX_RIDERS ? s->riders[s->reset.position] : nullptr;
  } else if (s->reset.stage == 6 && s->replay_rider != nullptr) {
    check = true;
    rider = s->replay_rider;
  }
  if (check) {
    if (rider == nullptr) {
      latch(&rec->result.error, ZARN_ENODATA);
    } else {
      RiderStatus st = {};
      int rc = ops->rider_status(ops->context, rider, &st);
      if (rc != 0) return rc;
      if (st.resetting != 0) return ZARN_EBUSY;
      if (st.sound_pending != 0) {
        StepResult q = {};
        rc = ops->rider_quiesce(ops->context, rider, &q);
        merge(&rec->result, &q);
        // A hard failure to quiesce is recorded and the commit still goes through; only 16, 11 or
        // an unfinished step makes the caller wait.
        if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) latch(&rec->result.error, rc);
        else if (q.done == 0 || rc != 0) return ZARN_EBUSY;
      }
    }
  }
  // Copied out first, because both records are zeroed below. Errors from the commit record take
  // precedence over those of the run.
  StepResult done = rec->result;
  latch(&done.error, s->reset.result.error);
  latch(&done.error2, s->reset.result.error2);
  s->prerace_active = 0;
  s->prerace_owner = nullptr;
  memset(&s->reset, 0, sizeof(s->reset));
  memset(rec, 0, sizeof(*rec));
  merge(result, &done);
  result->done = 1;
  // Only the second error is returned: a run that failed with 120 and no second error returns 0
  // here, with 120 in result->error.
  return done.error2;
}

}  // namespace

int race_session_reset_commit(RaceSession* session, const void* owner, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr || owner == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  return commit_for(session, owner, result);
}

// The session acts as its own owner. A return of 0 means that the run has finished, and its errors
// stay in reset.result; after 16 or 11 the caller repeats the call with the same flavour.
int race_session_reset_self(RaceSession* session, GameModule* module, uint32_t flavour) {
  if (session == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  return reset_run(session, module, flavour, false, session, nullptr);
}

int race_session_reset_commit_self(RaceSession* session, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  // With no run live, the PreRace mark is dropped whoever holds it, unlike commit_for, which
  // compares the owner.
  if (session->reset.owner == nullptr && session->prerace_active != 0) {
    session->prerace_active = 0;
    session->prerace_owner = nullptr;
    result->done = 1;
    return 0;
  }
  return commit_for(session, session, result);
}

// The first call prepares the world and takes the PreRace mark; later calls from the same owner
// only continue the reset run. A return of 0 with *out_is_owner 0 means finished and released.
// With *out_is_owner 1 the mark is still held, so the owner calls again after 16 or 11, or commits
// after a failure.
int race_session_prerace_start(RaceSession* session, GameModule* module, const void* owner, int32_t* out_is_owner) {
  if (out_is_owner != nullptr) *out_is_owner = 0;
  if (session == nullptr || module == nullptr || owner == nullptr || out_is_owner == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (session->prerace_active != 0) {
    if (session->prerace_owner != owner) return ZARN_EBUSY;
  } else {
    // The players load runs its PreRace start with the session as owner.
    bool load_owner = owner == session && session->players_load.state == 5;
    // The load's nonzero state counts in any_operation, so without the exception its own PreRace
    // start would be refused with 16.
    if ((any_operation(session) && !load_owner) || frame_runs(session)) return ZARN_EBUSY;
    const RaceSessionOps* ops = ops_of(session);
    if (ops->world_objects_owned(ops->context, session->context, session, session->tracker) != 0)
      return ZARN_ENODATA;
    // Must come before the world objects are cleared and the pool is rebuilt, since the rebuild
    // would drop entries still in use.
    if (session->tracker->busy != 0 || pool_busy(session)) return ZARN_EBUSY;
    rc = ops->world_objects_clear(ops->context, session->context);
    if (rc != 0) return rc;
    pool_rebuild(session->pool);
    session->previous_phase = 0;
    session->phase_check = 0;
    session->phase = RACE_PHASE_PRERACE;
    session->phase_check = RACE_PHASE_PRERACE;
    session->phase_name = race_phase_name(RACE_PHASE_PRERACE);
    session->previous_phase_check = 0;
    // Taken before the run starts, so even if reset_run refuses at once the owner holds the mark
    // and the next call skips the preparation.
    session->prerace_active = 1;
    session->prerace_owner = owner;
  }
  rc = reset_run(session, module, 0, true, owner, nullptr);
  if (rc == 0 && session->reset.owner == nullptr && session->reset.result.done != 0) {
    session->prerace_active = 0;
    session->prerace_owner = nullptr;
    return 0;
  }
  *out_is_owner = 1;
  return rc;
}

// Turns the start's answers into a step result for the players load: 16 and 11 become 0 with done
// clear, and other failures are returned and also stored in out->error.
int race_session_prerace_reset_self(RaceSession* session, GameModule* module, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (session == nullptr || out == nullptr) return ZARN_EINVAL;
  int32_t is_owner = 0;
  int rc = race_session_prerace_start(session, module, session, &is_owner);
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return 0;
  if (rc != 0) {
    out->error = rc;
    return rc;
  }
  // The mark was released, so the run is finished; its errors are moved to the caller and cleared
  // from the session.
  if (is_owner == 0) {
    out->done = 1;
    out->error = session->reset.result.error;
    out->error2 = session->reset.result.error2;
    step_result_clear(&session->reset.result);
  }
  return 0;
}
