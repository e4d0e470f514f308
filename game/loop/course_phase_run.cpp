// One pass of the course phase: script entry, filters, race set-up, riders, hold.
#include <string.h>

#include "game/loop/course_phase_internal.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// The special course's script operation: a failure counts only when the record shows an
// error or no progress; otherwise it is tried again.
int special_operation(GameplayContext* ctx, CoursePhase* r, uint32_t mode, int32_t* done) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  *done = 0;
  int rc = n->special_operation(n->context, ctx, r->host, &r->script_op,
                                static_cast<uint32_t>(ctx->module->course_id), mode, done);
  // Whatever the service wrote to done is dropped on failure, so a failed call cannot move the
  // sub-step on.
  if (rc == 0) return 0;
  *done = 0;
  // With rc 5, no error and progress 3 the answer is 0 and the same sub-step runs again next call.
  // With progress 0 the answer is 5.
  return r->script_op.error != 0 || r->script_op.progress == 0 ? rc : 0;
}

struct SoundRequest {
  GameplayContext* ctx;
  CoursePhase* record;
  int32_t retry;
  int rc;
};

void sound_request_run(void* p) {
  SoundRequest* a = static_cast<SoundRequest*>(p);
  const CoursePhaseNeighbours* n = course_phase_ops(a->record);
  AudioServices* sound = n->sound_system(n->context, a->ctx);
  if (sound == nullptr) {
    a->rc = ZARN_ENODATA;
    return;
  }
  a->rc = n->sound_request_start(n->context, sound, &a->retry);
  // Set only for a request that really started, because the mark makes release_work finish it.
  if (a->rc == 0 && a->retry == 0) a->record->sound_request_pending = 1;
}

// Phase state 0: the script entry, by sub-step. Returns with the sub-step kept where the
// pass must come back.
int script_entry(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  int rc = 0;
  // Runs as many sub-steps as it can in one call. An early return normally leaves sub_step where
  // it is, so the next call resumes there without counting a new pass.
  for (;;) {
    switch (r->sub_step) {
      case 1: {
        int32_t ready = 0;
        int code = 0;
        // A failure without a code becomes ZARN_EIO, since returning 0 would look like success.
        if (n->filter_begin(n->context, r->host, &ready, &code) != 1) return code != 0 ? code : ZARN_EIO;
        if (!ready) {
          // Sub-step 0 gives up this pass: the next call counts a new one and begins the filter
          // again.
          r->sub_step = 0;
          return 0;
        }
        ProfileState* profile = nullptr;
        SessionState* session = nullptr;
        // The two pointers are not used. The call only makes sure the game data state can be had
        // before the player step runs.
        rc = n->get_state(n->context, ctx, &profile, &session);
        if (rc == 0) rc = n->player_step(n->context, ctx, r->host, 0, 0);
        if (rc != 0) return rc;
        r->sub_step = 2;
        break;
      }
      case 2: {
        bool special = course_phase_special_kind(ctx);
        // Holding is allowed only on the special courses, which then go through 16. Otherwise a
        // special course with its flag set takes 20, and everything else goes straight to 22.
        if (r->hold) {
          if (!special) return ZARN_ERANGE;
          r->sub_step = 16;
          break;
        }
        uint32_t flag = 0, has_script = 0;
        if (special) {
          rc = n->course_words(n->context, ctx, &flag, &has_script);
          if (rc != 0) return rc;
        }
        r->sub_step = special && flag != 0 ? 20 : 22;
        break;
      }
      case 16:
      case 18:
      case 20: {
        // Sub-steps 16, 18 and 20 are the same operation in modes 1, 0 and 2.
        uint32_t mode = r->sub_step == 16 ? 1 : (r->sub_step == 18 ? 0 : 2);
        int32_t done = 0;
        rc = special_operation(ctx, r, mode, &done);
        if (rc != 0 || !done) return rc;
        if (r->sub_step == 16) {
          // Course 14 first makes a sound request in 17; courses 15 and 16 skip it.
          r->sub_step = ctx->module->course_id == 14 ? 17 : 18;
        } else {
          r->sub_step = r->sub_step == 18 ? 21 : 22;
        }
        break;
      }
      case 17: {
        SoundRequest request{ctx, r, 0, 0};
        const CoursePhaseNeighbours* o = course_phase_ops(r);
        int status = 0;
        if (o->run_on_owner(o->context, ctx, sound_request_run, &request, &status) != 1) {
          return status != 0 ? status : ZARN_EIO;
        }
        if (request.rc != 0) return request.rc;
        // The sub-step stays at 17, so the request is made again on the next call.
        if (request.retry) return 0;
        r->sub_step = 18;
        break;
      }
      case 21: {
        ProfileState* profile = nullptr;
        SessionState* session = nullptr;
        rc = n->get_state(n->context, ctx, &profile, &session);
        if (rc == 0) rc = n->player_step(n->context, ctx, r->host, 1, 1);
        if (rc != 0) return rc;
        r->sub_step = 22;
        break;
      }
      case 22:
        r->phase_state = 1;
        r->sub_step = 0;
        return 0;
      default:
        return ZARN_ENOTSUP;
    }
  }
}

// Loads slot 0, then slot 1, where a status of 1 means not yet. Sub-step 3 is kept only if the
// slot 1 call fails; if slot 1 is merely not ready, the next pass starts again from slot 0.
int filters(CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  int32_t status = 0;
  int code = 0;
  if (r->sub_step == 1) {
    if (n->filter_load(n->context, r->host, 0, &status, &code) != 1) return code != 0 ? code : ZARN_EIO;
    if (status == 1) {
      r->sub_step = 0;
      return 0;
    }
    r->sub_step = 3;
  }
  if (n->filter_load(n->context, r->host, 1, &status, &code) != 1) return code != 0 ? code : ZARN_EIO;
  if (status != 1) r->phase_state = 2;
  r->sub_step = 0;
  return 0;
}

// One call of a step that latches into the record: not done answers the latched error,
// else the call's code, else 16.
int latched_wait(CoursePhase* r, int rc, const StepResult* res) {
  // A latched error sticks: later waits answer it instead of 16, even if their own result is
  // clean.
  course_phase_latch(&r->first_error, &r->second_error, res->error, res->error2);
  if (res->done) return res->error;
  if (r->first_error != 0) return r->first_error;
  return rc != 0 ? rc : ZARN_EBUSY;
}

int race_setup(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  GameModule* m = ctx->module;
  int rc = 0;
  for (;;) {
    switch (r->sub_step) {
      case 1: {
        int32_t placed0 = 0, placed1 = 0;
        rc = n->group_placed(n->context, ctx, 0, &placed0);
        if (rc == 0) rc = n->group_placed(n->context, ctx, 1, &placed1);
        if (rc != 0) return rc;
        // Both groups must be placed. Until then each call is a pass of its own that only repeats
        // this test.
        if (!placed0 || !placed1) {
          r->sub_step = 0;
          return 0;
        }
        r->sub_step = 2;
        break;
      }
      case 2:
        rc = course_phase_section(ctx, r, 0);
        if (rc == 0) rc = course_phase_section(ctx, r, 1);
        if (rc != 0) return rc;
        r->sub_step = 3;
        break;
      case 3:
        // Events 6 to 11 do not begin the event mode, so event_end_pending is not set for them
        // here.
        if (m->event < 6 || m->event > 11) {
          StepResult res{};
          int is_owner = 0;
          rc = n->event_begin(n->context, ctx, m->event, r, &is_owner, &res);
          // Recorded before the result is judged, because a begin that waits or fails may already
          // own the event mode and must still be ended by release_work.
          if (is_owner) r->event_end_pending = 1;
          if (!res.done || res.error != 0) return latched_wait(r, rc, &res);
        }
        r->sub_step = 4;
        break;
      case 4: {
        int32_t ridden = 0, riders = 0;
        rc = n->ridden_last(n->context, ctx, &ridden);
        if (rc == 0) rc = n->rider_count(n->context, ctx, &riders);
        if (rc != 0) return rc;
        // Negative counts become 0. With 8 ridden and 3 riders, next_index is 3 and remaining is
        // 5, so sub-step 6 stores indexes 3 to 7; with 3 ridden and 8 riders nothing is stored.
        r->ridden_count = ridden > 0 ? static_cast<uint32_t>(ridden) : 0;
        r->next_index = riders > 0 ? static_cast<uint32_t>(riders) : 0;
        r->remaining = r->ridden_count > r->next_index ? r->ridden_count - r->next_index : 0;
        r->sub_step = 5;
        break;
      }
      case 5: {
        int error = 0;
        if (n->set_event_count(n->context, ctx, static_cast<int32_t>(r->ridden_count), &error) != 1 ||
            n->apply_event_setup(n->context, ctx, &error) != 1) {
          return error != 0 ? error : ZARN_EIO;
        }
        r->sub_step = 6;
        break;
      }
      case 6:
        // Resumable over the next index: a rider already stored is not stored again.
        while (r->remaining > 0) {
          int32_t first = 0, second = 0;
          rc = n->player_values(n->context, ctx, r->next_index, &first, &second);
          if (rc == 0) rc = n->store_player_values(n->context, ctx, r->next_index, first, second);
          if (rc != 0) return rc;
          // Moved on only after the store succeeded, so a failed index is the first one tried next
          // time.
          r->next_index++;
          r->remaining--;
        }
        r->sub_step = 7;
        break;
      case 7: {
        int error = 0;
        if (n->store_players(n->context, ctx, &error) != 1) return error != 0 ? error : ZARN_EIO;
        r->sub_step = 8;
        break;
      }
      case 8:
        rc = n->group_remove_now(n->context, ctx, 0);
        if (rc == 0) rc = n->group_remove_now(n->context, ctx, 1);
        if (rc != 0) return rc;
        r->fill_event_riders = m->category == 0 && course_phase_player_count(ctx) == 0 ? 1 : 0;
        r->sub_step = 10;
        break;
      case 10: {
        StepResult res{};
        int32_t is_owner = 0;
        rc = n->opponents_fill(n->context, ctx, r, &is_owner, &res);
        // Like the event above, ownership is noted even if the fill is not done, since the session
        // commit picks its form by it.
        if (is_owner) r->fill_result = 1;
        if (!res.done || res.error != 0) return latched_wait(r, rc, &res);
        r->sub_step = 11;
        break;
      }
      case 11:
        if (r->ridden_count == 0 && r->fill_event_riders) {
          int32_t done = 0;
          rc = n->event_riders_fill(n->context, ctx, m->category != 0 ? 2 : 0, &done);
          // Not done becomes 16 with the sub-step still 11, so the opponents' fill is not
          // repeated.
          if (rc != 0 || !done) return rc != 0 ? rc : ZARN_EBUSY;
        }
        r->phase_state = 3;
        r->sub_step = 0;
        return 0;
      default:
        return ZARN_ENOTSUP;
    }
  }
}

int riders(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  GameModule* m = ctx->module;
  int rc = 0;
  if (r->sub_step == 1) {
    int32_t ready = 0;
    rc = n->riders_ready(n->context, ctx, &ready);
    if (rc != 0) return rc;
    if (!ready) {
      r->sub_step = 0;
      // One load step per pass, with the sub-step back at 0 so that the next pass asks again
      // whether the riders are ready.
      return n->rider_load_step(n->context, ctx);
    }
    rc = course_phase_section(ctx, r, 0);
    if (rc != 0) return rc;
    // Kept in the record, so a reset that fails in sub-step 2 is repeated with the same choice.
    // Mode 1 resets for one player and starts the counters, mode 2 resets for two, and 0 leaves
    // the session alone.
    if (m->category == 0) {
      r->reset_mode = 1;
    } else if (m->category == 5 && course_phase_player_count(ctx) == 0) {
      r->reset_mode = 2;
    } else {
      r->reset_mode = 0;
    }
    r->sub_step = 2;
  }
  if (r->reset_mode != 0) {
    rc = n->session_reset(n->context, ctx, r->reset_mode == 2 ? 1u : 0u);
    if (rc == 0 && r->reset_mode == 1) rc = n->session_counters_start(n->context, ctx);
    if (rc != 0) return rc;
  }
  r->phase_state = 4;
  r->sub_step = 0;
  r->reset_mode = 0;
  return 0;
}

}  // namespace

// Runs one call of the current phase state. An answer of 0 means only that nothing failed; whether
// the phase is over shows in phase_state.
int course_phase_step(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  if (r->host == nullptr || ctx->course_record == nullptr || r->entry_state != COURSE_PHASE_ENTERED ||
      r->busy != 0) {
    return ZARN_EINVAL;
  }
  if (r->phase_state > COURSE_PHASE_FINISHED) return ZARN_ENOTSUP;
  // Only a fresh start counts as a pass. Calls that resume a kept sub-step leave pass_count alone.
  if (r->sub_step == 0) {
    r->pass_count++;
    r->sub_step = 1;
  }
  switch (r->phase_state) {
    case 0:
      return script_entry(ctx, r);
    case 1:
      return filters(r);
    case 2:
      return race_setup(ctx, r);
    case 3:
      return riders(ctx, r);
    case 4:
      // Passes spent waiting in earlier states count towards the limit too, so a hold can end on
      // its first visit here.
      if (!r->hold || r->pass_count >= COURSE_PHASE_HOLD_PASSES) r->phase_state = COURSE_PHASE_FINISHED;
      r->sub_step = 0;
      return 0;
    default:
      r->sub_step = 0;
      return 0;
  }
}
