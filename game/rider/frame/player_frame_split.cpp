// Split player frames: the step-owned frames of the 90 Hz simulation step, the tick-begun
// frames of the game tick, the replay rejoin test, the published-pose currency test with its
// refresh, and the player owner's part of the step hand-over.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/frame/player_frame_internal.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

using namespace player_frame_detail;

namespace {

constexpr uint32_t kRejoinMode = 6;
constexpr uint32_t kRejoinState = 13;

const PlayerFrameStageOps* ops() { return player_frame_stage_ops(); }

// The arguments of one guarded split entry.
struct Call {
  const void* owner;
  uint32_t rate;
  uint32_t* done;
  // player_frame_step_stage passes its own done pointer here, because sim_step_next answers
  // through a signed word. Pointers an entry has no use for stay null, so a body may touch just
  // those its public function fills in.
  int32_t* ready;
  uint64_t* step;
  StepResult* result;
};

// The owner pointer is an identity: a frame belongs to a caller when it is active and the stored
// pointer is the same one.
bool owned_by(const PlayerFrameState& f, const void* owner) { return f.active != 0 && f.owner == owner; }
// A split frame is either step-owned or tick-begun, told apart by step_owned alone. The step
// entries use this test to keep out of a tick's frame, and tick_begun does the reverse.
bool step_owned(const PlayerFrameState& f, const void* owner) {
  return owned_by(f, owner) && f.split != 0 && f.step_owned != 0;
}
bool tick_begun(const PlayerFrameState& f, const void* owner) {
  return owned_by(f, owner) && f.split != 0 && f.step_owned == 0;
}
bool physics_busy(RaceSession* s) {
  const PhysicsStepRecord* r = physics_step_record(s);
  return r->state != PHYSICS_STEP_IDLE || r->running != 0;
}
// An error already stored in the frame wins over the status the caller would give, so the first
// cause is not hidden behind a plain busy answer.
int kept_or(const PlayerFrameState& f, int rc) { return f.error != 0 ? f.error : rc; }

int step_begin_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  PlayerFrameState& f = s->player_frame;
  // Even the same owner cannot begin twice: an active frame is refused here, while tick_begin_body
  // accepts its own frame again.
  if (f.active != 0 || (s->staging.owner != nullptr && s->staging.owner != c->owner)) return ZARN_EBUSY;
  if (hold_bit(s) != 0) return ZARN_ENOTSUP;
  RiderStepContext step;
  uint32_t begun = 0;
  int rc = player_frame_begin(s, &begun, &step);
  // The marks are set before rc is tested. A begin that fails but leaves the frame active still
  // leaves it step-owned at 90, so step_owned recognises it afterwards.
  if (f.active != 0) {
    split_mark(s, c->owner);
    f.step_owned = 1;
    f.rate = 90;
  }
  if (rc != ZARN_OK) return rc;
  // The simulation step owns the race state step and the per-world checks of the tick:
  // a step-owned frame only takes the riders.
  rc = player_frame_capture_riders(s, 0);
  if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
  if (f.count == 0) {
    // Nothing to step: no frame is left behind for the step to wait on.
    state_clear(s);
    return ZARN_ENOTSUP;
  }
  // For a step-owned frame step_copy mirrors the session-wide count of finished split steps, so it
  // starts from that count and not from zero.
  f.step_copy = s->split_steps;
  // Stage 3 is what step_physics_body and step_end_body demand. It is set last, after the riders
  // are captured, so neither can work on a half-built frame.
  f.stage = 3;
  *c->done = 1;
  return ZARN_OK;
}

int step_admit_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  if (!step_owned(s->player_frame, c->owner)) return ZARN_ENOTSUP;
  return sim_step_clock_start(s, c->owner, c->ready);
}

int step_stage_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  const PlayerFrameState& f = s->player_frame;
  // A tick-begun frame may take a simulation step too, but not before collected is set. A stored
  // error stops the frame before sim_step_next is asked for anything.
  if (owned_by(f, c->owner) && f.split != 0 && (f.step_owned != 0 || f.collected != 0)) {
    if (f.error != 0) return f.error;
    return sim_step_next(s, c->owner, c->step, c->ready);
  }
  return kept_or(f, ZARN_ENOTSUP);
}

int step_physics_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  PlayerFrameState& f = s->player_frame;
  if (!step_owned(f, c->owner) || f.stage != 3 || f.error != 0) return kept_or(f, ZARN_EBUSY);
  // The overflow test comes before physics_run, because a finished step could not be counted any
  // more once the physics had moved.
  if (s->split_steps == UINT64_MAX) return ZARN_EOVERFLOW;
  uint32_t finished = 0;
  int rc = physics_run(s, &finished);
  if (rc != ZARN_OK) return rc;
  // ZARN_OK with done still 0 means that physics_run has not finished the step. The count goes up
  // on the finishing call alone, so repeated calls count one step once.
  if (finished != 0) {
    f.step_copy = ++s->split_steps;
    *c->done = 1;
  }
  return ZARN_OK;
}

int step_end_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  const PlayerFrameState& f = s->player_frame;
  // The frame stays as it is while staging is claimed or physics is still in work, since both
  // belong to a step that has not ended. The caller gets the stored error if there is one,
  // otherwise ZARN_EBUSY.
  if (!step_owned(f, c->owner) || f.stage != 3 || f.error != 0 || s->staging.claimed != 0 || physics_busy(s))
    return kept_or(f, ZARN_EBUSY);
  state_clear(s);
  *c->done = 1;
  return ZARN_OK;
}

int tick_begin_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  PlayerFrameState& f = s->player_frame;
  if (s->staging.owner != nullptr && s->staging.owner != c->owner) return ZARN_EBUSY;
  // An active frame is let through if this owner began it from the tick, so a tick begin that
  // returned early can be called again.
  if (f.active != 0 && !tick_begun(f, c->owner)) return ZARN_EBUSY;
  RiderStepContext step;
  uint32_t begun = 0;
  int rc = player_frame_begin(s, &begun, &step);
  // Testing split keeps a repeated call from marking the same frame twice. As in step_begin_body,
  // the mark comes before the status is looked at.
  if (f.active != 0 && f.split == 0) split_mark(s, c->owner);
  if (rc != ZARN_OK) return rc;
  // Once tick_end_body has set post_started, or the stage has passed 3, the early stages must not
  // be started again on this frame.
  if (f.post_started != 0 || f.stage > 3) return ZARN_EBUSY;
  rc = player_frame_start_stages(s, &step);
  if (rc != ZARN_OK) return rc;
  if (f.hold != 0) return player_frame_report_failure(s, ZARN_ENOTSUP);
  // When the tick rejoins steps run elsewhere, its frame takes over the session's step count. The
  // refresh flag records that at least one rider's published pose was not current at this point.
  if (player_frame_rejoin_owner(s, c->owner) != 0) {
    f.step_copy = s->split_steps;
    f.refresh = player_frame_poses_current(s) != ZARN_OK ? 1u : 0u;
  }
  *c->done = 1;
  return ZARN_OK;
}

int tick_physics_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  PlayerFrameState& f = s->player_frame;
  if (!tick_begun(f, c->owner) || f.stage != 3 || f.post_started != 0) return ZARN_EBUSY;
  if (f.error != 0) return f.error;
  // Physics needs collected input and at least one rider; an empty frame is refused here, while
  // tick_end_body lets it pass without a step.
  if (f.collected == 0 || f.count == 0) return ZARN_ENOTSUP;
  uint32_t finished = 0;
  if (c->rate == 90) {
    if (s->split_steps == UINT64_MAX) return ZARN_EOVERFLOW;
    // The 90 Hz path first asks for the status of the staged step, and a failure leaves both the
    // frame's rate and the physics untouched.
    int rc = sim_step_status_get(s, s->staging.deadline, s->staging.step_number);
    if (rc != ZARN_OK) return rc;
    f.rate = 90;
    rc = physics_run(s, &finished);
    if (rc != ZARN_OK) return rc;
    if (finished != 0) {
      f.step_copy = ++s->split_steps;
      // Setting refresh along with the count lets tick_end_body see that this frame has had a
      // step.
      f.refresh = 1;
    }
  } else if (c->rate == 60) {
    if (player_frame_rejoin_owner(s, c->owner) != 0) return ZARN_EBUSY;
    // One 60 Hz step per frame: the tick's own step.
    if (f.step_copy != 0) return ZARN_ENOTSUP;
    f.rate = 60;
    int rc = physics_run(s, &finished);
    if (rc != ZARN_OK) return rc;
    if (finished != 0) ++f.step_copy;
  } else {
    return ZARN_ENOTSUP;
  }
  *c->done = finished;
  return ZARN_OK;
}

int tick_end_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  PlayerFrameState& f = s->player_frame;
  if (!tick_begun(f, c->owner)) return ZARN_EBUSY;
  if (f.error != 0) return f.error;
  if (s->staging.claimed != 0 || physics_busy(s) || f.stage < 3) return ZARN_EBUSY;
  RiderStepContext step;
  // The refresh belongs to the first end call: post_started is still 0 then, and it is set before
  // the pose stage below, so a repeated call does not publish the poses again.
  if (f.stage == 3 && f.post_started == 0 && player_frame_rejoin_owner(s, c->owner) != 0) {
    int rc = step_context_fill(s, &step);
    if (rc != ZARN_OK) return rc;
    rc = player_frame_poses_refresh(s, &step);
    if (rc != ZARN_OK) return player_frame_report_failure(s, rc);
    // This also satisfies the test below when the tick itself ran no physics and the session count
    // is still 0.
    f.refresh = 1;
  }
  if (f.stage == 3) {
    if (f.count != 0 && f.step_copy == 0 && f.refresh == 0) return ZARN_ENOTSUP;  // no physics step ran
    // Set before the pose stage runs, so that even if the stage fails, tick_begin_body and
    // tick_physics_body refuse to move the riders under it.
    f.post_started = 1;
    int rc = step_context_fill(s, &step);
    if (rc == ZARN_OK) rc = player_frame_pose_stage(s, &step);
    if (rc != ZARN_OK) return rc;
  }
  // The context is filled again because a call that arrives with the stage already past 3 has
  // skipped both blocks above and holds an unfilled one.
  int rc = step_context_fill(s, &step);
  if (rc != ZARN_OK) return rc;
  return player_frame_post_stages(s, &step, c->done);
}

int step_ready_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  const SimStepStaging& st = s->staging;
  // The identity test comes first: a caller that is not the staging owner, or whose session or
  // generation has changed, gets ZARN_NOT_NOW and no error that belongs to another owner.
  if (c->owner != st.owner || st.session_id != s->session_serial || st.session_generation != s->epoch)
    return ZARN_NOT_NOW;
  if (st.first_error != 0) return st.first_error;
  // The more exact cause is preferred: the first recorded input error, then the second, and
  // ZARN_EIO if the failure left neither.
  if (st.input_failed != 0) {
    const InputStagingRecord* in = st.input;
    if (in != nullptr && in->first_error != 0) return in->first_error;
    if (in != nullptr && in->second_error != 0) return in->second_error;
    return ZARN_EIO;
  }
  const GameplayContext* g = s->context;
  const bool handing_over = g != nullptr && g->sim.release_pending != 0;
  // The hand-over needs a clock that has been started and is now paused, with nothing claimed,
  // closing, halted or in work. One condition missing is enough for ZARN_EBUSY.
  if (st.clock.started == 0 || st.clock.paused == 0 || st.closing != 0 || st.claimed != 0 || handing_over ||
      s->player_frame.active != 0 || s->physics.halted != 0 || physics_busy(s))
    return ZARN_EBUSY;
  return ZARN_OK;
}

int schedule_release_body(RaceSession* s, void* data) {
  Call* c = static_cast<Call*>(data);
  // The schedule cannot be released under an active frame, whoever owns it; the frame has to be
  // ended first.
  if (s->player_frame.active != 0) return ZARN_EBUSY;
  return sim_step_release(s, c->owner, c->result);
}

// The guard's null checks come first for every entry, then out parameters are cleared.
int entry(RaceSession* s, Call* c, int (*body)(RaceSession*, void*)) {
  if (c->owner == nullptr) return ZARN_EINVAL;
  return guarded(s, body, c);
}

// An entry whose only answer besides its status is the done word.
int done_entry(RaceSession* s, const void* owner, uint32_t rate, uint32_t* done, int (*body)(RaceSession*, void*)) {
  // The pointer is tested and the word cleared before the owner is looked at, so a call refused
  // for a null owner still leaves 0 behind.
  if (done == nullptr) return ZARN_EINVAL;
  *done = 0;
  Call c = {owner, rate, done, nullptr, nullptr, nullptr};
  return entry(s, &c, body);
}

}  // namespace

int player_frame_step_begin(RaceSession* s, const void* owner, uint32_t* done) {
  return done_entry(s, owner, 0, done, step_begin_body);
}

int player_frame_step_admit(RaceSession* s, const void* owner, int32_t* ready) {
  if (ready == nullptr) return ZARN_EINVAL;
  *ready = 0;
  Call c = {owner, 0, nullptr, ready, nullptr, nullptr};
  return entry(s, &c, step_admit_body);
}

int player_frame_step_stage(RaceSession* s, const void* owner, uint64_t* step, int32_t* done) {
  if (step == nullptr || done == nullptr) return ZARN_EINVAL;
  *step = 0;
  *done = 0;
  Call c = {owner, 0, nullptr, done, step, nullptr};
  return entry(s, &c, step_stage_body);
}

int player_frame_step_physics(RaceSession* s, const void* owner, uint32_t* done) {
  return done_entry(s, owner, 0, done, step_physics_body);
}

int player_frame_step_end(RaceSession* s, const void* owner, uint32_t* done) {
  return done_entry(s, owner, 0, done, step_end_body);
}

int player_frame_tick_begin(RaceSession* s, const void* owner, uint32_t* done) {
  return done_entry(s, owner, 0, done, tick_begin_body);
}

int player_frame_tick_physics(RaceSession* s, const void* owner, uint32_t rate, uint32_t* done) {
  return done_entry(s, owner, rate, done, tick_physics_body);
}

int player_frame_tick_end(RaceSession* s, const void* owner, uint32_t* done) {
  return done_entry(s, owner, 0, done, tick_end_body);
}

int player_frame_step_ready(RaceSession* s, const void* owner) {
  Call c = {owner, 0, nullptr, nullptr, nullptr, nullptr};
  return entry(s, &c, step_ready_body);
}

int player_frame_schedule_release(RaceSession* s, const void* owner, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  // Cleared before the guard runs, so a refused release does not leave an earlier result in the
  // caller's hands.
  step_result_clear(out);
  Call c = {owner, 0, nullptr, nullptr, nullptr, out};
  return entry(s, &c, schedule_release_body);
}

int player_frame_rejoin_owner(RaceSession* s, const void* owner) {
  if (s == nullptr) return 0;
  // A staging owner of whatever identity counts as rejoined here. tick_begin_body has already
  // turned away a caller that differs from it.
  if (s->staging.owner != nullptr) return 1;
  const GameplayContext* g = s->context;
  // Without staging, the one owner that can rejoin is the simulation inside the session's own
  // context. The replay must then name the same step token the physics holds, in the expected mode
  // and state; a failed query counts as no.
  if (g == nullptr || owner != &g->sim) return 0;
  const void* record = nullptr;
  uint32_t mode = 0;
  if (ops()->replay_rejoin(ops()->context, s, &record, &mode) != ZARN_OK) return 0;
  return record != nullptr && record == s->physics.step_token && mode == kRejoinMode && g->current == kRejoinState
             ? 1
             : 0;
}

// Stops at the first rider whose pose is not current and returns that status. A frame without
// riders counts as current, and a null rider gives ZARN_EINVAL.
int player_frame_poses_current(RaceSession* s) {
  if (s == nullptr) return ZARN_EINVAL;
  const PlayerFrameState& f = s->player_frame;
  for (uint32_t i = 0; i < f.count && i < RACE_MAX_RIDERS; ++i) {
    Rider* r = f.riders[i];
    int rc = rider_pose_current_check(s, r, r != nullptr ? r->visuals.pose_timeline : nullptr);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Publishes poses rider by rider. On a failure, the riders before the failing one keep their newly
// published poses, as nothing is rolled back.
int player_frame_poses_refresh(RaceSession* s, const RiderStepContext* step) {
  if (s == nullptr || step == nullptr) return ZARN_EINVAL;
  const PlayerFrameStageOps* o = ops();
  const void* settings = o->render_settings(o->context, step);
  if (settings == nullptr) return ZARN_ENODATA;
  const PlayerFrameState& f = s->player_frame;
  for (uint32_t i = 0; i < f.count && i < RACE_MAX_RIDERS; ++i) {
    Rider* r = f.riders[i];
    if (r == nullptr || r->links.race_session != s || rider_check_active(r, ZARN_EBUSY) != ZARN_OK ||
        r->life.resetting != 0)
      return ZARN_EBUSY;
    // Without an active frame the rider list may be left over, so each rider is matched against
    // the session's own rider and human slots at the same index.
    if (f.active == 0 && (i >= RACE_MAX_HUMANS || s->riders[i] != r || s->humans[i] != r)) return ZARN_EBUSY;
    const PoseTimeline* model = r->visuals.pose_timeline;
    if (model == nullptr || model->instance == nullptr) return ZARN_ENODATA;
    int rc = rider_pose_current_check(s, r, model);
    // A missing instance was refused above, so ZARN_ENODATA now means no step since the last reset
    // or an instance without a current buffer. Both are cured by publishing, as is a stale pose. A
    // scope-driven rider is published even when current.
    if (rc == ZARN_ENODATA || rc == ZARN_NOT_NOW || (rc == ZARN_OK && o->scope_driven(o->context, r) != 0)) {
      rc = o->pose_publish(o->context, r, settings);
      if (rc != ZARN_OK) return rc;
      continue;
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int rider_pose_current_check(RaceSession* s, Rider* rider, const void* model) {
  if (s == nullptr || rider == nullptr) return ZARN_EINVAL;
  const PoseTimeline* m = static_cast<const PoseTimeline*>(model);
  // Step number 0 is the state after player_frame_timeline_reset, when no step exists that a pose
  // could match. ZARN_ENODATA tells this apart from a pose that exists but is out of date.
  if (m == nullptr || s->physics.step_number == 0 || m->instance == nullptr || m->instance->current == nullptr)
    return ZARN_ENODATA;
  const PoseTimelineEntry& e = m->entries[POSE_CURRENT];
  // The stamp must name exactly the session's latest step, and the newest entry must still hold
  // the buffer the instance shows. Entries from 60 Hz steps fail on the rate, so they count as not
  // current.
  const bool current = m->stamped != 0 && m->stamp_token == s->physics.step_token &&
                       m->stamp_count == s->physics.step_count && m->stamp_step == s->physics.step_number &&
                       e.identity.rate == 90 && e.pose == m->instance->current && e.generation == m->generation;
  return current ? ZARN_OK : ZARN_NOT_NOW;
}
