// The whole player frame: the entry guard, begin, start stages, pose pass or stage driver,
// post stages, the rider capture, the failure record and the stop.
#include "game/rider/frame/player_frame.h"

#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/frame/player_frame_internal.h"
#include "game/rider/frame/stage_words.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"

namespace player_frame_detail {

// The tests run left to right, so each pointer is proven before the next one is followed. hold_bit
// relies on this, since it reads the module's flags with no check of its own.
int session_check(RaceSession* s) {
  if (s == nullptr || s->initialised == 0 || s->context == nullptr || s->context->module == nullptr)
    return ZARN_EINVAL;
  return ZARN_OK;
}

int guarded(RaceSession* s, int (*body)(RaceSession*, void*), void* data) {
  int rc = session_check(s);
  if (rc != ZARN_OK) return rc;
  // Either mark alone refuses the call. The refusal comes before anything is written, so a nested
  // call leaves the outer call's marks as they were.
  if (s->split_frame_busy != 0 || s->frame_call != nullptr) return ZARN_EBUSY;
  HostContext* host = s->context->module->host;
  if (host == nullptr || host->actor == nullptr) return ZARN_ENODATA;
  NativeActorFrame frame = {};
  rc = native_actor_frame_push(host->actor, &frame, s);
  if (rc != ZARN_OK) return rc;
  // The frame lives on this stack, so the pointer is valid only until this function returns and is
  // cleared on the way out whatever the body answered.
  s->frame_call = &frame;
  s->split_frame_busy = 1;
  rc = body(s, data);
  // The busy flag drops before the pop and the pointer after it, so frame_call still refuses a
  // nested entry while the pop runs.
  s->split_frame_busy = 0;
  int popped = native_actor_frame_pop(&frame);
  s->frame_call = nullptr;
  // The body's error wins over the pop's. If only the pop fails, the caller gets that code
  // although the body may already have set its outputs.
  return rc != ZARN_OK ? rc : popped;
}

// The kept error goes with the rest of the state, so after this call a new frame can begin. Within
// this file it runs at completion and at the end of the stop.
void state_clear(RaceSession* s) {
  memset(&s->player_frame, 0, sizeof(s->player_frame));
  s->split_frame_active = 0;
  s->frame_owner = nullptr;
  s->frame.frame_in_progress = nullptr;
}

void split_mark(RaceSession* s, const void* owner) {
  PlayerFrameState& f = s->player_frame;
  f.split = 1;
  f.owner = owner;
  // The staging and the simulation step read the split frame through these words.
  s->split_frame_active = 1;
  // The owner is only a token to this file: it is stored without its const and never written
  // through.
  s->frame_owner = const_cast<void*>(owner);
  s->frame.frame_in_progress = nullptr;
}

uint32_t hold_bit(RaceSession* s) { return (s->context->module->flags & 1u) != 0 ? 1u : 0u; }

int step_context_fill(RaceSession* s, RiderStepContext* out) {
  const PlayerFrameStageOps* o = player_frame_stage_ops();
  memset(out, 0, sizeof(*out));
  int rc = o->step_context(o->context, s, out);
  if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
  // The settings pointer is only tested here and then dropped; the pose pass asks for it again.
  // With a table whose render_settings answers null, begin therefore records ZARN_ENODATA.
  if (o->render_settings(o->context, out) == nullptr || o->watchers_present(o->context, s) == 0)
    return player_frame_report_failure(s, ZARN_ENODATA);
  return ZARN_OK;
}

int physics_run(RaceSession* s, uint32_t* finished) {
  *finished = 0;
  const PlayerFrameStageOps* o = player_frame_stage_ops();
  int rc = o->physics(o->context, s, finished);
  if (rc == ZARN_OK) return ZARN_OK;
  // A busy physics stage with no error in its record is just waiting, so nothing is recorded and
  // the caller can try again. Busy with an error there becomes the frame's kept failure.
  if (rc == ZARN_EBUSY && physics_step_record(s)->error == 0) return rc;
  return player_frame_report_failure(s, rc);
}

}  // namespace player_frame_detail

using namespace player_frame_detail;

namespace {

const PlayerFrameStageOps* ops() { return player_frame_stage_ops(); }

// Another session operation that a frame must not start or resume under.
bool session_operation_runs(RaceSession* s) {
  // Begin asks this on every call, also when it resumes an active frame. An operation that started
  // between two calls thus holds the frame up without recording an error.
  return s->replay_state != 0 || s->roster_stage != 0 || s->reset.owner != nullptr || s->reset.stage != 0 ||
         s->prerace_active != 0 || race_session_is_busy(s) != 0 || s->group_add.group_plus_one != 0 ||
         s->group_remove.group_plus_one != 0 || s->fill.busy != 0;
}

bool stage_words_idle(RaceSession* s) {
  PlayerFrameStageWords w = {};
  ops()->stage_words(ops()->context, s, &w);
  // Only the state half of each pair counts; an index left over in the second half does not. The
  // spark and physics pairs are printed on failure but do not hold a begin up.
  return w.through == 0 && w.preframe[0] == 0 && w.input[0] == 0 && w.control[0] == 0 && w.animation[0] == 0 &&
         w.pose[0] == 0 && w.course[0] == 0 && w.effects[0] == 0 && w.post[0] == 0 && w.wake[0] == 0;
}

// The rider checks of the capture: one of the session, active, with nothing pending.
bool rider_takes_part(RaceSession* s, const Rider* r) {
  // The null test and the self check come first, because the later tests read fields of the rider.
  if (r == nullptr || rider_check_self(r) != ZARN_OK || r->links.race_session != s) return false;
  if (r->life.active == 0 || r->life.teardown_phase > 0 || r->life.closing != 0 || r->life.resetting != 0) return false;
  return r->lifecycle.load_error == 0;
}

int run_body(RaceSession* s, void* data) { return player_frame_run(s, static_cast<uint32_t*>(data)); }

// One sub-stop of the frame's stop: 0 once done, else its status or 16.
int sub_stop(QuiesceRecord* q, int (*stop)(void*, RaceSession*, StepResult*), RaceSession* s) {
  // Each attempt starts with a fresh result, while q->result gathers what all attempts of this
  // stop reported.
  StepResult r = {};
  int rc = stop(ops()->context, s, &r);
  stage_words::merge(&q->result, r);
  // Busy and try-again codes are waits and are not kept as errors. Of the others only the first is
  // kept.
  if (rc != ZARN_OK && rc != ZARN_EBUSY && rc != ZARN_EAGAIN && q->result.error == 0) q->result.error = rc;
  // The done word decides, not the code: a stop that fails but is done lets the next stop run, its
  // error staying in q->result. Not done with a code of 0 becomes ZARN_EBUSY, so it can't pass for
  // finished.
  if (r.done == 0) return rc != ZARN_OK ? rc : ZARN_EBUSY;
  return ZARN_OK;
}

}  // namespace

int player_frame_run_locked(RaceSession* session, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (done == nullptr) return ZARN_EINVAL;
  return guarded(session, run_body, done);
}

// Calling this again resumes a waiting frame: begin keeps the stage of an active frame and
// rebuilds the step context, then the stage functions pass over what is already done.
int player_frame_run(RaceSession* s, uint32_t* done) {
  if (done != nullptr) *done = 0;
  int rc = session_check(s);
  if (rc != ZARN_OK || done == nullptr) return ZARN_EINVAL;
  const PlayerFrameState& f = s->player_frame;
  if ((f.active != 0 && f.split != 0) || s->staging.owner != nullptr) return ZARN_EBUSY;
  RiderStepContext step;
  uint32_t begun = 0;
  rc = player_frame_begin(s, &begun, &step);
  if (rc != ZARN_OK) return rc;
  // A whole frame is in progress: the session's other operations wait for it.
  s->frame.frame_in_progress = &s->player_frame;
  rc = player_frame_start_stages(s, &step);
  if (rc == ZARN_OK) rc = player_frame_pose_stage(s, &step);
  if (rc == ZARN_OK) rc = player_frame_post_stages(s, &step, done);
  // A waiting or failed frame leaves frame_in_progress set. Completion or the stop clears it
  // through state_clear.
  return rc;
}

int player_frame_begin(RaceSession* s, uint32_t* done, RiderStepContext* step) {
  if (done != nullptr) *done = 0;
  int rc = session_check(s);
  if (rc != ZARN_OK || done == nullptr || step == nullptr) return ZARN_EINVAL;
  if (session_operation_runs(s)) return ZARN_EBUSY;
  PlayerFrameState& f = s->player_frame;
  // A kept failure is handed back on every later begin until player_frame_quiesce has cleared the
  // state.
  if (f.error != 0) return f.error;
  if (f.active == 0) {
    // Only a new frame needs idle stages. A resumed one may have left the stage words busy itself,
    // so testing them then would block it for good.
    if (!stage_words_idle(s)) return ZARN_EBUSY;
    memset(&f, 0, sizeof(f));
    f.active = 1;
    // The stages are 1 race state step, 2 world checks and capture, 3 pose pass or driver, 4
    // attachment refresh, 5 course tracker, 6 hub, 7 completion. The stop sets 8, which begin
    // refuses to resume.
    f.stage = 1;
    f.start_tick = s->tick;
  } else if (f.stage == 8) {
    return ZARN_EBUSY;
  }
  // The frame is already active here, so a failure leaves it at its current stage with the error
  // kept.
  rc = step_context_fill(s, step);
  if (rc != ZARN_OK) return rc;
  *done = 1;
  return ZARN_OK;
}

// Nothing in these two stages waits: any nonzero code, even ZARN_EBUSY, becomes the kept failure.
// The stage moves on only after success.
int player_frame_start_stages(RaceSession* s, const RiderStepContext* step) {
  if (session_check(s) != ZARN_OK || step == nullptr) return ZARN_EINVAL;
  PlayerFrameState& f = s->player_frame;
  if (f.stage == 1) {
    int rc = ops()->race_state_step(ops()->context, s, step);
    if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
    f.stage = 2;
  }
  if (f.stage == 2) {
    int rc = ops()->world_checks(ops()->context, s, step);
    if (rc == ZARN_OK) rc = player_frame_capture_riders(s, 1);
    if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
    f.collected = 1;
    // The bit is sampled once per frame, so a change of the module's flags halfway cannot switch a
    // resumed frame between the pose pass and the driver.
    f.hold = hold_bit(s);
    f.stage = 3;
  }
  return ZARN_OK;
}

int player_frame_pose_stage(RaceSession* s, const RiderStepContext* step) {
  if (session_check(s) != ZARN_OK || step == nullptr) return ZARN_EINVAL;
  PlayerFrameState& f = s->player_frame;
  // Any other stage passes as success, so a resumed frame at stage 5, say, goes straight on to the
  // post stages.
  if (f.stage != 3) return ZARN_OK;
  const PlayerFrameStageOps* o = ops();
  // With no riders captured there is nothing to drive or refresh, so the frame skips from 3 to 5.
  if (f.count == 0) {
    f.stage = 5;
    f.index = 0;
    return ZARN_OK;
  }
  if (f.hold != 0) {
    const void* settings = o->render_settings(o->context, step);
    while (f.index < f.count) {
      Rider* r = f.riders[f.index];
      // Phase 0 resets the pose and rebuilds the transform, 1 plays the animation, 2 applies the
      // pose. Index and phase live in the frame state, so they show in the failure line where the
      // pass stopped.
      if (f.phase == 0) {
        int rc = o->pose_reset(o->context, r);
        if (rc == ZARN_OK) rc = o->transform_update(o->context, r, settings);
        if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
        // A scope-driven rider gets neither animation nor pose here. The phase is still 0, as the
        // next rider needs it.
        if (o->scope_driven(o->context, r) != 0) {
          ++f.index;
          continue;
        }
        f.phase = 1;
      }
      if (f.phase == 1) {
        int rc = o->animation_play(o->context, r, step, settings);
        if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
        f.phase = 2;
      }
      int rc = o->pose_apply(o->context, r, step, settings);
      if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
      f.phase = 0;
      ++f.index;
    }
    // A held frame goes to 5, not 4, and so leaves out the attachment refresh.
    f.stage = 5;
    f.index = 0;
    return ZARN_OK;
  }
  uint32_t driven = 0;
  int rc = o->stage_driver(o->context, s, &driven);
  // A code of 0 without the driven word also means unfinished, so both forms take the same test
  // below.
  if (rc == ZARN_OK && driven == 0) rc = ZARN_EBUSY;
  // A plain wait returns with the stage still 3, and the next call drives the chain again. Busy
  // without such a wait falls through and is recorded as a failure.
  if (rc == ZARN_EBUSY && o->driver_waits(o->context, s) != 0) return rc;
  if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
  f.stage = 4;
  f.index = 0;
  return ZARN_OK;
}

int player_frame_post_stages(RaceSession* s, const RiderStepContext* step, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (session_check(s) != ZARN_OK || step == nullptr || done == nullptr) return ZARN_EINVAL;
  PlayerFrameState& f = s->player_frame;
  const PlayerFrameStageOps* o = ops();
  if (f.stage == 4) {
    while (f.index < f.count) {
      // The refresh keeps its own progress in f.phase, which must be back at 0 before the next
      // rider starts.
      int rc = o->attachment_refresh(o->context, f.riders[f.index], step, &f.phase);
      if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
      f.phase = 0;
      ++f.index;
    }
    f.stage = 5;
    f.index = 0;
  }
  if (f.stage == 5) {
    int tracked = 0;
    int rc = o->tracker_step(o->context, s, step, &tracked);
    if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
    // The tracker may need several calls. The stage stays 5, so the refresh of stage 4 is not
    // repeated while it waits.
    if (tracked == 0) return ZARN_EBUSY;
    f.stage = 6;
  }
  if (f.stage == 6) {
    int rc = o->hub_step(o->context, s);
    if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
    f.stage = 7;
  }
  // A call at stage 1, 2, 3 or 8 matches none of the blocks above and ends here as a failure.
  if (f.stage != 7) return player_frame_report_failure(s, ZARN_EBUSY);
  // The frame is the one place that advances the race clock: once, and only when nothing
  // else moved it while the frame ran.
  if (s->tick != f.start_tick) return player_frame_report_failure(s, ZARN_EBUSY);
  // For example, a frame begun at tick 100 must still find 100 here and leaves 101.
  ++s->tick;
  s->split_steps = 0;
  o->shared_reset(o->context, s);
  state_clear(s);
  *done = 1;
  return ZARN_OK;
}

int player_frame_capture_riders(RaceSession* s, uint32_t publish) {
  if (session_check(s) != ZARN_OK) return ZARN_EINVAL;
  PlayerFrameState& f = s->player_frame;
  // The count is 0 until every check has passed, so a failed capture leaves no riders to walk even
  // though the array may already be filled.
  f.count = 0;
  uint32_t n = 0;
  int rc = player_frame_collect_riders(s, f.riders, &n);
  if (rc != ZARN_OK) return rc;
  for (uint32_t i = 0; i < n; ++i)
    if (!rider_takes_part(s, f.riders[i])) return ZARN_ENODATA;
  if (s->replay_rider_count != 0 && s->human_count > 0) {
    // With exactly one captured rider the extra one is the replay rider; with any other count it
    // is the first human. It is checked and published but not added to the count.
    Rider* other = n == 1 ? s->replay_rider : s->humans[0];
    if (!rider_takes_part(s, other)) return ZARN_ENODATA;
    if (publish != 0) {
      rc = ops()->position_publish(ops()->context, other);
      if (rc != ZARN_OK) return rc;
    }
  }
  f.count = n;
  return ZARN_OK;
}

int player_frame_report_failure(RaceSession* s, int error) {
  if (s == nullptr) return ZARN_EINVAL;
  PlayerFrameState& f = s->player_frame;
  // The caller gets the kept code, not the one it passed: after ZARN_ENODATA was recorded, a later
  // ZARN_EBUSY still returns ZARN_ENODATA.
  if (f.error != 0) return f.error;
  if (error == 0) return 0;
  f.error = error;
  // A staged step's own failure would be the staging's second error; the staging keeps one
  // error only, so a failure recorded here is never the step's own.
  f.step_failure = 0;
  PlayerFrameStageWords w = {};
  ops()->stage_words(ops()->context, s, &w);
  const int state = s->context != nullptr ? (int)s->context->current : 0;
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST,
                  "native player frame failed: error=%d stage=%u index=%u count=%u phase=%u tick=%u state=%d "
                  "through=%u preframe=%u/%u input=%u/%u control=%u/%u animation=%u/%u pose=%u/%u course=%u/%u "
                  "effects=%u/%u post=%u/%u wake=%u/%u spark=%u/%u physics=%u/%u\n",
                  error, f.stage, f.index, f.count, f.phase, s->tick, state, w.through, w.preframe[0], w.preframe[1],
                  w.input[0], w.input[1], w.control[0], w.control[1], w.animation[0], w.animation[1], w.pose[0],
                  w.pose[1], w.course[0], w.course[1], w.effects[0], w.effects[1], w.post[0], w.post[1], w.wake[0],
                  w.wake[1], w.spark[0], w.spark[1], w.physics[0], w.physics[1]);
  return error;
}

int player_frame_quiesce(RaceSession* s, StepResult* out) {
  if (out == nullptr || s == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  QuiesceRecord& q = s->quiesce[RACE_QUIESCE_FRAME];
  PlayerFrameState& f = s->player_frame;
  // Each early return hands out what has been gathered so far, so a caller that is told to wait
  // already sees the errors.
  auto give = [&](int rc) {
    *out = q.result;
    return rc;
  };
  if (s->split_frame_busy != 0 || s->frame_call != nullptr) return give(ZARN_EBUSY);
  if (const GameplayContext* g = s->context) {
    // The stages can't be stopped under a simulation that is running, or active without its stop
    // word set.
    if (g->sim.running != 0 || (g->sim.active != 0 && g->sim.stop == 0)) return give(ZARN_EBUSY);
  }
  if (q.active == 0) {
    q.active = 1;
    q.phase = 0;
    step_result_clear(&q.result);
    // The record starts from the frame's kept error, except when that is marked as the staged
    // step's own.
    q.result.error = f.step_failure != 0 ? 0 : f.error;
  }
  if (f.active != 0) f.stage = 8;
  const PlayerFrameStageOps* o = ops();
  if (q.phase == 0) {
    // The phase moves on only when all the stops are done. After a wait the next call starts again
    // with the driver, so each stop must accept being called once more after it finished.
    int rc = sub_stop(&q, o->driver_stop, s);
    if (rc == ZARN_OK && o->checks_sound_pending(o->context, s) != 0) rc = sub_stop(&q, o->checks_sound_stop, s);
    if (rc == ZARN_OK) rc = sub_stop(&q, o->tracker_stop, s);
    if (rc == ZARN_OK) rc = sub_stop(&q, o->hub_stop, s);
    if (rc != ZARN_OK) return give(rc);
    q.phase = 1;
  }
  if (q.phase == 1) {
    StepResult sub = {};
    int rc = ZARN_OK;
    if (s->staging.owner != nullptr) {
      rc = sim_step_release(s, s->staging.owner, &sub);
    } else {
      sub.done = 1;
      sub.clean = 1;
    }
    stage_words::merge(&q.result, sub);
    if (sub.done == 0) return give(rc != ZARN_OK ? rc : ZARN_EBUSY);
    // The result is clean only if no error was gathered on the way and the release itself was
    // clean.
    q.result.clean = q.result.error == 0 && q.result.error2 == 0 ? sub.clean : 0u;
    q.phase = 2;
  }
  if (q.phase != 2) return give(ZARN_EINVAL);
  o->shared_reset(o->context, s);
  s->split_steps = 0;
  state_clear(s);
  q.result.done = 1;
  *out = q.result;
  // Only the second error is returned as the code; the first travels in out. It has to be read
  // before the record is zeroed for the next stop.
  int rc = q.result.error2;
  memset(&q, 0, sizeof(q));
  return rc;
}
