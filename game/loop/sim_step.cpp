/*
 * Drives the gameplay's fixed step as a state machine kept in the context's step block, so a call
 * that meets an unfinished neighbour returns 11 or 16 and a later call resumes at the stored
 * phase. A request records the expected binding, the start opens, admits and closes one split
 * frame, and each run then goes through claim, world step, commit, physics and close. Other errors
 * of the start and the step latch in first_error and stop further steps. A moved binding pauses
 * the block, the handoff ends the pause, and a release or stop closes the world's stepping and
 * wipes the block.
 */
#include "game/loop/sim_step.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/sim_staging_internal.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

const SimNeighbours* ops(const GameplayContext* ctx) { return sim_detail::ops_of(&ctx->session); }

bool transient(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// The replay manager's state while it starts a run's recording.
const uint32_t kManagerStarting = 12;

// The riders whose input the manager records: the session's humans.
uint32_t riders_of(const RaceSession* s) { return s->human_count > 0 ? (uint32_t)s->human_count : 0u; }

ActorRegistry* registry_of(GameplayContext* ctx) {
  const SimWorldOps* w = ops(ctx)->world;
  return w->registry(w->context, ctx);
}

// The registry is reached through the session's neighbour table, so the null and initialised
// checks have to come first.
int context_check(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->session.initialised == 0 || ctx->course == nullptr) return ZARN_EINVAL;
  if (registry_of(ctx) == nullptr) return ZARN_EINVAL;
  return 0;
}

int world_state(GameplayContext* ctx, SimWorldState* out) {
  // Zeroed before the call, so the failure report, which ignores the return code, still reads
  // defined values.
  memset(out, 0, sizeof(*out));
  const SimWorldOps* w = ops(ctx)->world;
  return w->state(w->context, registry_of(ctx), out);
}

// Zeroes the block but for its kept word, at rate 60.
void block_reset(GameplayContext* ctx) {
  SimStepBlock* b = &ctx->sim;
  const SimSceneOps* sc = ops(ctx)->scene;
  // The block owns the capture: its contents go first, then the structure, and both before the
  // zeroing that would lose the pointer.
  if (b->capture != nullptr) {
    sim_packet_staging_clear(b->capture);
    free(b->capture);
  }
  sc->pose_snapshots_free(sc->context, ctx);
  uint32_t kept = b->kept;
  // This also ends stop, first_error and pending_transition, so the block takes a new start
  // request afterwards.
  memset(b, 0, sizeof(*b));
  b->kept = kept;
  b->rate = SIM_RATE_FRAME;
}

void sampling_clear(GameplayContext* ctx) {
  const SimSceneOps* sc = ops(ctx)->scene;
  sc->pose_snapshots_free(sc->context, ctx);
  memset(&ctx->sim.sampling, 0, sizeof(ctx->sim.sampling));
}

// Offers the committed step's poses to the scene's sampling between steps.
void sampling_offer(GameplayContext* ctx, uint64_t step_index) {
  SimStepBlock* b = &ctx->sim;
  SimDrawSampling* d = &b->sampling;
  RaceSession* s = &ctx->session;
  const SimSceneOps* sc = ops(ctx)->scene;
  // Sampling goes on only within the same session and epoch and when both counters moved by
  // exactly one: a stored pair of committed 41 and step 12 needs 42 and 13 now. Anything else
  // starts the sampling afresh.
  bool continues = d->active != 0 && d->session_id == s->session_serial && d->generation == s->epoch &&
                   d->committed + 1 == b->committed && d->step_index + 1 == step_index;
  if (!continues) {
    sampling_clear(ctx);
    if (sc->pose_sampling_reset(sc->context, ctx) != 0) return;
  }
  int32_t covered = 0;
  int rc = sc->pose_sampling_offer(sc->context, ctx, b->committed, b->binding_time, step_index, &covered);
  if (rc == 0 && covered != 0) rc = sc->pose_snapshots_take(sc->context, ctx, SIM_RATE_STEP);
  // A sampling error never fails the step, which is already committed. It is stored after the
  // clear because the clear zeroes d->error too, and active stays 0, so the next offer starts
  // afresh.
  if (rc != 0) {
    sampling_clear(ctx);
    d->error = rc;
    return;
  }
  d->active = 1;
  d->session_id = s->session_serial;
  d->generation = s->epoch;
  d->committed = b->committed;
  d->step_index = step_index;
}

void report_actor(GameplayContext* ctx, uint32_t index) {
  const SimWorldOps* w = ops(ctx)->world;
  SimActorReport a = {};
  if (w->actor_report(w->context, registry_of(ctx), index, &a) != 0) return;
  zarn_log("WORLD_STEP_ACTOR bucket=%u class=%u id=%u kind=%d bound=%u pending=%u retiring=%u contact=%u "
           "controller=%d activation=%u\n",
           a.bucket, a.actor_class, a.id, a.kind, a.bound, a.pending, a.retiring, a.contact, a.controller,
           a.controller < 0 ? 0u : a.activation);
}

void report_packet(GameplayContext* ctx) {
  const SimReplayOps* rp = ops(ctx)->replay;
  ReplayManager* m = rp->manager(rp->context, ctx);
  if (m == nullptr) return;
  SimReplayState st = {};
  rp->state(rp->context, m, &st);
  zarn_log("NATIVE_SIM_PACKET state=%d prepared=%u writer=%d pending=%u recording=%d events=%d request=%u "
           "highlight=%d checkpoints=%zu\n",
           (int)st.state, ctx->session.staging.claimed, (int)st.recording, st.checkpoint_pending, (int)st.recording,
           0, 0u, 0, (size_t)st.checkpoints);
}

// A failure inside the step, start or gates: reported once.
int fail(GameplayContext* ctx, int rc) {
  // When an earlier error is already latched, the caller gets that one back instead of rc.
  if (rc == 0 || transient(rc)) return rc;
  return sim_step_report_failure(ctx, rc);
}

// 0 when the engine bridge binding and the session identity are still the recorded ones.
int expected_check(GameplayContext* ctx) {
  SimStepBlock* b = &ctx->sim;
  const SimBridgeOps* br = ops(ctx)->bridge;
  uint64_t time = 0, token = 0;
  int rc = br->query_binding(br->context, nullptr, &time, &token);
  if (rc != 0) return rc;
  // All four values must still be those stored by the request; a binding that moved or a session
  // replaced in between refuses the start.
  if (time != b->expected_time || token != b->expected_token || ctx->session.session_serial != b->expected_session ||
      ctx->session.epoch != b->expected_generation) {
    return ZARN_NOT_NOW;
  }
  return 0;
}

// Each phase falls through to the next, so one call can finish a whole step when nothing makes it
// wait. b->phase advances only after its phase succeeded, so a retry repeats just the current one,
// and *stepped is set only at the very end.
int run_phases(GameplayContext* ctx, int32_t* stepped) {
  SimStepBlock* b = &ctx->sim;
  RaceSession* s = &ctx->session;
  const SimNeighbours* n = ops(ctx);
  const SimRiderOps* r = n->riders;
  ActorRegistry* reg = registry_of(ctx);
  int rc = 0;
  if (b->phase == 0) {
    // Checked before anything is opened, because phase 4 raises the counter when it is too late to
    // refuse.
    if (b->committed == UINT64_MAX) return ZARN_EOVERFLOW;
    if (s->split_frame_active != 0) {
      // A split frame that is already open is accepted only during the tick half and when this
      // block owns it; otherwise its holder has to finish first.
      if (b->tick_half == 0 || s->frame_owner != b) return ZARN_EBUSY;
    } else {
      int32_t ready = 0;
      rc = r->split_open(r->context, s, b, &ready);
      if (rc != 0) return rc;
      if (ready == 0) return ZARN_EBUSY;
    }
    b->phase = 1;
  }
  if (b->phase == 1) {
    uint64_t deadline = 0;
    int32_t ready = 0;
    rc = r->split_claim(r->context, s, b, &deadline, &ready);
    // A wait answer is passed on only while the staging holds no error. With one held, waiting
    // could go on for ever, so the wait becomes that error, or ZARN_EIO when only input_failed is
    // set.
    if (transient(rc) && s->staging.first_error == 0 && s->staging.input_failed == 0) return rc;
    if (transient(rc)) rc = s->staging.first_error != 0 ? s->staging.first_error : ZARN_EIO;
    if (rc != 0) return rc;
    if (ready == 0) return ZARN_EAGAIN;
    SimWorldState ws;
    rc = world_state(ctx, &ws);
    if (rc != 0) return rc;
    b->step_deadline = deadline;
    b->step_number = s->staging.step_number;
    b->world_count = ws.count;
    rc = sim_step_prepare(s, reg);
    if (rc != 0) return rc;
    b->phase = 2;
  }
  if (b->phase == 2) {
    SimWorldState ws;
    rc = world_state(ctx, &ws);
    if (rc != 0) return rc;
    // The world is about to move, so the claimed step must still be the recorded one and the world
    // must not have stepped since.
    if (s->staging.deadline != b->step_deadline || s->staging.step_number != b->step_number ||
        ws.count != b->world_count) {
      return ZARN_NOT_NOW;
    }
    int done = 0;
    rc = n->world->world_step(n->world->context, reg, b, ctx, 'Z', &done);
    if (rc == 0 && done == 0) rc = ZARN_EIO;
    // A wait code must not leave this phase as such, or the next call would run the world step
    // again; it becomes ZARN_EIO and latches.
    if (rc != 0) return transient(rc) ? ZARN_EIO : rc;
    rc = sim_step_commit(s, reg);
    if (rc != 0) return rc;
    b->phase = 3;
  }
  if (b->phase == 3) {
    int32_t ready = 0;
    rc = r->physics(r->context, s, b, b->tick_half, &ready);
    if (rc == ZARN_EBUSY) {
      // Busy may hide a frame that has failed, so the stored frame errors are read before waiting
      // again. The player's error wins over the physics one.
      int32_t player = 0, physics = 0;
      r->frame_errors(r->context, s, &player, &physics);
      if (player == 0 && physics == 0) return ZARN_EBUSY;
      rc = player != 0 ? player : physics;
    }
    if (rc != 0) return rc;
    if (ready == 0) return ZARN_EBUSY;
    SimWorldState ws;
    rc = world_state(ctx, &ws);
    if (rc != 0) return rc;
    // The commit must have given the claim back and the world must have stepped exactly once: a
    // count of 500 recorded in phase 1 has to read 501 here.
    if (s->staging.claimed != 0 || ws.count != b->world_count + 1) return ZARN_NOT_NOW;
    b->phase = 4;
  }
  if (b->phase == 4) {
    // During a tick half the split frame is not closed here; sim_step_tick_half keeps that flag
    // and clears it.
    if (b->tick_half == 0) {
      int32_t done = 0;
      rc = r->split_close(r->context, s, b, &done);
      if (rc != 0) return rc;
      if (done == 0) return ZARN_EBUSY;
    }
    // The step counts from here on. The sampling offer comes after the phase is back at 0 and
    // returns nothing, so it cannot undo the step.
    ++b->committed;
    b->phase = 0;
    uint64_t index = s->sim.committed_steps;
    b->step_deadline = 0;
    b->step_number = 0;
    b->world_count = 0;
    sampling_offer(ctx, index);
    *stepped = 1;
  }
  return 0;
}

// Logs the owner that refused. Busy turns into ZARN_ENOTSUP, so schedule_release reports it as an
// error and not as a wait, while 11 passes through unchanged.
int owner_report(const char* owner, int rc, const GameplayContext* ctx) {
  zarn_log("schedule release failed: owner=%s error=%d pending=%d steps=%u\n", owner, rc,
           (int)ctx->sim.pending_transition, (unsigned)ctx->session.sim.pending_steps);
  return rc == ZARN_EBUSY ? ZARN_ENOTSUP : rc;
}

// Asks the owners in order; 0 once all accepted and the stepping period closed.
int owners_release(GameplayContext* ctx, uint32_t from_tick) {
  SimStepBlock* b = &ctx->sim;
  RaceSession* s = &ctx->session;
  const SimNeighbours* n = ops(ctx);
  // A release is possible only from a pause between steps: block and clock both paused, phase 0,
  // no run in progress, and neither a tick half nor a split frame open.
  if (b->paused == 0 || s->staging.clock.paused == 0 || b->running != 0 || b->phase != 0 || b->tick_half != 0 ||
      s->split_frame_active != 0) {
    return ZARN_ENOTSUP;
  }
  if (s->staging.claimed != 0) return ZARN_ENOTSUP;
  if (from_tick != 0 && b->checkpoint_pending != 0) return ZARN_NOT_NOW;
  // A run that ends leaves its last frame's capture in the recording before the owners
  // take the world back.
  if (from_tick == 0 && b->pending_transition == 5 && s->staging.playback == nullptr) {
    const SimReplayOps* rp = n->replay;
    ReplayManager* m = rp->manager(rp->context, ctx);
    SimReplayState st = {};
    if (m != nullptr && rp->state(rp->context, m, &st) == 0 && st.recording != 0 && st.checkpoints != 0) {
      int rc = rp->capture_release(rp->context, m, ctx);
      if (rc != 0) return rc;
    }
  }
  int rc = n->riders->step_ready(n->riders->context, s, b);
  if (rc != 0) return owner_report("player", rc, ctx);
  rc = n->riders->rider_contact_check_all(n->riders->context, s);
  if (rc != 0) return owner_report("contact", rc, ctx);
  rc = n->world->release_accept(n->world->context, registry_of(ctx), b);
  if (rc != 0) return owner_report("world", rc, ctx);
  if (s->staging.playback == nullptr && s->staging.input != nullptr) {
    rc = input_staging_release(s->staging.input, b->binding_time);
    // Input that needs more time is an ordinary wait, so nothing is logged; the next call asks all
    // owners again from the player on.
    if (rc == ZARN_EAGAIN) return rc;
    if (rc != 0) {
      zarn_log("schedule release failed: owner=input error=%d pending=%d\n", rc, (int)b->pending_transition);
      return rc == ZARN_EBUSY ? ZARN_ENOTSUP : rc;
    }
  }
  StepResult closed = {};
  rc = n->world->stepping_close(n->world->context, registry_of(ctx), b, &closed);
  if (rc == ZARN_EBUSY) return ZARN_ENOTSUP;
  if (rc != 0) return rc;
  if (closed.done == 0) return ZARN_EPROTO;
  // Set only after the stepping period closed. Later calls then skip the owners and repeat just
  // the rider release, so the period is not closed a second time.
  b->release_pending = 1;
  b->release_player = 1;
  return 0;
}

// The first error of each kind stays: 0 merged with 5 gives 5, and 5 merged with 7 is still 5.
void merge(StepResult* into, const StepResult* from) {
  if (into->error == 0) into->error = from->error;
  if (into->error2 == 0) into->error2 = from->error2;
}

}  // namespace

int race_phase_step_check(const RaceSession* s) {
  if (s == nullptr) return ZARN_EINVAL;
  if (s->phase != s->phase_check) return ZARN_NOT_NOW;
  uint32_t pending = s->sim.pending_phase;
  switch (s->phase) {
    case RACE_PHASE_PRERACE:
      return 0;
    case RACE_PHASE_COUNTDOWN:
      // A countdown may step through tick 179 but not at 180, and only when no other phase is
      // pending.
      return s->previous_phase == RACE_PHASE_COUNTDOWN && s->countdown_ticks <= 179 &&
                     (pending == 0 || pending == RACE_PHASE_COUNTDOWN)
                 ? 0
                 : ZARN_NOT_NOW;
    case RACE_PHASE_RACE:
      if (s->tick != 0) return ZARN_NOT_NOW;
      // Two states pass: a race that has settled, and the change from the countdown that is still
      // pending.
      if (s->previous_phase == RACE_PHASE_RACE && pending == 0) return 0;
      if (s->previous_phase == RACE_PHASE_COUNTDOWN && pending == RACE_PHASE_COUNTDOWN) return 0;
      return ZARN_NOT_NOW;
    default:
      return ZARN_ENOTSUP;
  }
}

int race_phase_release_check_short(const RaceSession* s, uint32_t mode_kind) {
  if (s == nullptr) return ZARN_EINVAL;
  // Mode kind 4 passes without a look at the session; the other kinds need riders to hand over or
  // settled groups.
  if (mode_kind == 4 || s->sim.riders_to_hand_over != 0 || s->sim.groups_settled != 0) return 0;
  return ZARN_ENOTSUP;
}

int race_phase_release_check(const RaceSession* s, uint32_t mode_kind) {
  if (s == nullptr) return ZARN_EINVAL;
  // Prerace has its own branch because a release needs tick 0 there, which the step check does not
  // ask for.
  if (s->phase == RACE_PHASE_PRERACE) {
    if (s->phase != s->phase_check) return ZARN_NOT_NOW;
    if (s->tick != 0) return ZARN_ENOTSUP;
  } else {
    int rc = race_phase_step_check(s);
    if (rc != 0) return rc;
  }
  return race_phase_release_check_short(s, mode_kind);
}

int sim_step_report_failure(GameplayContext* ctx, int error) {
  if (ctx == nullptr) return ZARN_EINVAL;
  SimStepBlock* b = &ctx->sim;
  // The latched error comes back whatever is passed in, even 0: after a 5, a later 12 still
  // returns 5 and logs nothing.
  if (b->first_error != 0) return b->first_error;
  if (error == 0) return 0;
  b->first_error = error;
  RaceSession* s = &ctx->session;
  b->input_failed = s->sim.input_failure;
  SimWorldState ws;
  world_state(ctx, &ws);
  int32_t player = 0, physics = 0;
  const SimRiderOps* r = ops(ctx)->riders;
  r->frame_errors(r->context, s, &player, &physics);
  zarn_log("NATIVE_SIM_FAILURE error=%d stage=%u tick=%u committed=%llu input=%u timing=%d packet=%d world=%u "
           "world_error=%d player=%d pose=%d\n",
           error, b->phase, s->tick, (unsigned long long)b->committed, b->input_failed, s->staging.first_error,
           s->staging.replay != nullptr ? 1 : 0, (unsigned)ws.count, ws.error, player, physics);
  // The detail line follows the phase that failed: the replay state for the claim, and for the
  // world step the actor being stepped, where UINT32_MAX means none.
  if (b->phase == 1) report_packet(ctx);
  if (b->phase == 2 && ws.current_actor != UINT32_MAX) report_actor(ctx, ws.current_actor);
  return error;
}

int sim_step_request_start(GameplayContext* ctx, uint64_t binding_time, uint64_t binding_token) {
  if (ctx == nullptr) return ZARN_EINVAL;
  SimStepBlock* b = &ctx->sim;
  // A repeated request before the start begins simply replaces the stored values. Once the start
  // has passed its checks they must not change, so it is refused.
  if (b->active != 0 || b->start_phase != 0) return ZARN_EBUSY;
  b->expected_time = binding_time;
  b->expected_token = binding_token;
  b->expected_session = ctx->session.session_serial;
  b->expected_generation = ctx->session.epoch;
  b->start_requested = 1;
  ctx->session.sim.expected_owner = b;
  ctx->session.sim.expected_time = binding_time;
  ctx->session.sim.expected_token = binding_token;
  return 0;
}

// Resumable like the step: start_phase 0 runs the checks, 1 waits for the split frame, 2 admits
// it, puts the world at 90, closes the frame and finishes. Waiting keeps start_phase, and once it
// is not 0, sim_step_next_wait calls in here again.
int sim_step_start(GameplayContext* ctx, int32_t* started) {
  if (started == nullptr) return ZARN_EINVAL;
  *started = 0;
  int rc = context_check(ctx);
  if (rc != 0) return rc;
  SimStepBlock* b = &ctx->sim;
  RaceSession* s = &ctx->session;
  const SimNeighbours* n = ops(ctx);
  if (b->running != 0) return ZARN_EBUSY;
  if (b->stop != 0) return ZARN_ECANCELED;
  if (b->first_error != 0) return b->first_error;
  if (b->active != 0) {
    *started = 1;
    return 0;
  }
  if (b->start_phase == 0) {
    if (s->split_frame_active != 0 || s->staging.owner != nullptr) return ZARN_EBUSY;
    rc = race_phase_step_check(s);
    if (rc != 0) return fail(ctx, rc);
    const SimReplayOps* rp = n->replay;
    ReplayManager* m = rp->manager(rp->context, ctx);
    if (m != nullptr) {
      SimReplayState st = {};
      rc = rp->state(rp->context, m, &st);
      // A manager starting the run's recording must be untouched; it goes live once the
      // start is through.
      if (rc == 0) rc = st.state == kManagerStarting ? rp->start_check(rp->context, m, riders_of(s), 0) : st.can_step;
      if (rc != 0) return fail(ctx, rc);
    }
    // No request is only a busy answer and does not latch, so the caller may ask again after
    // making one.
    if (b->start_requested == 0) return ZARN_EBUSY;
    rc = expected_check(ctx);
    if (rc != 0) return fail(ctx, rc);
    sim_detail::RiderSet set;
    rc = sim_detail::riders_collect(s, &set);
    if (rc != 0) return fail(ctx, rc);
    for (uint32_t i = 0; i < set.count; ++i) {
      if (set.info[i].valid == 0) return fail(ctx, ZARN_ENODATA);
    }
    rc = n->riders->rider_contact_check_all(n->riders->context, s);
    if (rc != 0) return fail(ctx, rc);
    // Clearing begins only after the checks have passed. start_phase 1 then keeps a repeated call
    // from resetting the timeline again.
    sampling_clear(ctx);
    rc = n->riders->timeline_reset(n->riders->context, s);
    if (rc != 0) return fail(ctx, rc);
    b->start_phase = 1;
  }
  if (b->start_phase == 1) {
    int32_t ready = 0;
    rc = n->riders->split_open(n->riders->context, s, b, &ready);
    if (rc != 0) return fail(ctx, rc);
    // Ready alone is not enough; the open frame must also belong to this block.
    if (ready == 0 || s->frame_owner != b) return ZARN_EBUSY;
    b->start_phase = 2;
  }
  // The clock's start checks the frame lock, which only the frame's own entry holds.
  int32_t running = 0;
  rc = n->riders->split_admit(n->riders->context, s, b, &running);
  if (rc != 0) return fail(ctx, rc);
  if (running == 0) return ZARN_EAGAIN;
  SimWorldState ws;
  rc = world_state(ctx, &ws);
  if (rc != 0) return fail(ctx, rc);
  // A repeated call can find the world already stepping for this block, for example when the split
  // close below had to wait, so it is not begun twice.
  if (ws.owner != b || ws.rate != SIM_RATE_STEP) {
    rc = n->world->stepping_begin(n->world->context, registry_of(ctx), b, SIM_RATE_STEP);
    if (rc != 0) return fail(ctx, rc);
  }
  int32_t done = 0;
  rc = n->riders->split_close(n->riders->context, s, b, &done);
  if (rc != 0) return fail(ctx, rc);
  if (done == 0) return ZARN_EBUSY;
  const SimReplayOps* rp = n->replay;
  ReplayManager* m = rp->manager(rp->context, ctx);
  // The last calls that can fail. Below them only fields are set, so the manager's second
  // start_check, with 1, is made only for a start that is otherwise complete.
  if (m != nullptr) {
    SimReplayState st = {};
    rc = rp->state(rp->context, m, &st);
    if (rc == 0 && st.state == kManagerStarting) rc = rp->start_check(rp->context, m, riders_of(s), 1);
    if (rc != 0) return fail(ctx, rc);
  }
  b->rate = SIM_RATE_STEP;
  b->active = 1;
  b->start_phase = 0;
  b->start_requested = 0;
  // sim_step_binding_check compares the bridge's answer with this pair to notice a moved binding.
  b->binding_time = s->staging.base_time;
  b->binding_token = s->staging.binding_token;
  *started = 1;
  return 0;
}

int sim_step_run(GameplayContext* ctx, int32_t* stepped) {
  if (stepped == nullptr) return ZARN_EINVAL;
  *stepped = 0;
  int rc = context_check(ctx);
  if (rc != 0) return rc;
  SimStepBlock* b = &ctx->sim;
  if (b->running != 0) return ZARN_EBUSY;
  // Refuses re-entry from the neighbours called during the step; each path below leads to the line
  // that clears it.
  b->running = 1;
  if (b->active == 0 || b->stop != 0 || b->paused != 0 || b->rejoin != 0) {
    rc = ZARN_EBUSY;
  } else if (b->first_error != 0) {
    rc = b->first_error;
  } else {
    rc = run_phases(ctx, stepped);
    // Only a fresh failure is reported here; the branch above returns an error that was latched
    // earlier.
    if (rc != 0 && !transient(rc)) rc = sim_step_report_failure(ctx, rc);
  }
  b->running = 0;
  return rc;
}

int sim_step_next_wait(GameplayContext* ctx, uint64_t* deadline, uint32_t* kind) {
  if (deadline == nullptr || kind == nullptr) return ZARN_EINVAL;
  *deadline = 0;
  *kind = SIM_WAIT_NONE;
  if (ctx == nullptr) return ZARN_EINVAL;
  SimStepBlock* b = &ctx->sim;
  RaceSession* s = &ctx->session;
  if (b->start_phase != 0) {
    int32_t started = 0;
    int rc = sim_step_start(ctx, &started);
    // A start still under way is a wait kind, not an error, so the loop gets 0 together with
    // SIM_WAIT_RETRY.
    if (transient(rc) && b->first_error == 0) {
      *kind = SIM_WAIT_RETRY;
      return 0;
    }
    if (rc != 0) return rc;
    if (started == 0) return ZARN_EPROTO;
  }
  if (b->active == 0) return 0;
  if (s->staging.owner != b || s->staging.clock.started == 0) return ZARN_NOT_NOW;
  if (b->paused != 0 || b->rejoin != 0) {
    // Block and clock have to agree on the pause, here and in the opposite case below; a mismatch
    // is returned without being latched.
    if (s->staging.clock.paused == 0) return ZARN_NOT_NOW;
    *kind = SIM_WAIT_PAUSED;
    return 0;
  }
  if (s->staging.clock.paused != 0) return ZARN_ENOTSUP;
  int rc = fixed_clock_next_deadline(&s->staging.clock, deadline);
  if (rc != 0) return rc;
  // A live session steps at the deadline and lets the loop take the input frames before
  // it, whether or not the manager records: the recording takes its input from the
  // staging at each step, and a step-only answer would starve the per-frame updates.
  *kind = SIM_WAIT_DEADLINE;
  return 0;
}

int sim_step_binding_check(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  SimStepBlock* b = &ctx->sim;
  RaceSession* s = &ctx->session;
  // An idle block has no binding to compare and answers 0, while a start or stop in progress asks
  // the caller to wait.
  if (b->active == 0) return b->start_phase != 0 || b->stop != 0 ? ZARN_EBUSY : 0;
  int rc = context_check(ctx);
  if (rc != 0) return rc;
  if (b->first_error != 0) return b->first_error;
  // A moved binding is handled only between steps, so one step never mixes two bindings.
  if (b->running != 0 || b->phase != 0 || b->tick_half != 0 || s->split_frame_active != 0) return ZARN_EBUSY;
  const SimBridgeOps* br = ops(ctx)->bridge;
  uint64_t time = 0, token = 0;
  rc = br->query_binding(br->context, nullptr, &time, &token);
  if (transient(rc)) return rc;
  if (rc != 0) return fail(ctx, rc);
  if (time == b->binding_time && token == b->binding_token) return 0;
  // A move needs a new token and a time that does not go back: token 7 at 1000 may become token 8
  // at 1000 or later. The same token with another time falls through and latches ZARN_NOT_NOW.
  if (b->paused == 0 && token != b->binding_token && time >= b->binding_time) {
    SimWorldState ws;
    rc = world_state(ctx, &ws);
    if (rc != 0) return fail(ctx, rc);
    if (ws.idle == 0) return ZARN_EBUSY;
    // The clock pauses before the block's fields change, so after a wait the next call still sees
    // the old binding and tries again.
    rc = sim_step_clock_pause(s, b, time);
    if (rc != 0) return fail(ctx, rc);
    sampling_clear(ctx);
    b->binding_time = time;
    b->binding_token = token;
    b->paused = 1;
    return 0;
  }
  // During a pause a further move is accepted without being stored; the block keeps the binding it
  // paused with.
  if (b->paused != 0) return 0;
  return fail(ctx, ZARN_NOT_NOW);
}

int sim_step_handoff(GameplayContext* ctx, uint32_t resume) {
  int rc = context_check(ctx);
  if (rc != 0) return rc;
  SimStepBlock* b = &ctx->sim;
  RaceSession* s = &ctx->session;
  if (b->first_error != 0) return b->first_error;
  if (b->paused == 0 || b->running != 0 || b->phase != 0 || s->staging.claimed != 0) return ZARN_EBUSY;
  // The later of the two times, so the clock never resumes before the pause: paused at 1200 with a
  // binding time of 1000 gives 1200.
  uint64_t resume_at = s->staging.clock.paused_at > b->binding_time ? s->staging.clock.paused_at : b->binding_time;
  const SimReplayOps* rp = ops(ctx)->replay;
  ReplayManager* m = rp->manager(rp->context, ctx);
  SimReplayState st = {};
  if (m != nullptr) rp->state(rp->context, m, &st);
  if (m != nullptr && st.recording != 0 && st.checkpoints != 0) {
    uint64_t at = s->staging.clock.paused_at;
    // A capture left by an earlier call is reused, but only when it belongs to this same pause and
    // binding.
    if (b->capture != nullptr && (b->capture_time != at || b->capture_token != b->binding_token)) {
      return fail(ctx, ZARN_NOT_NOW);
    }
    if (b->capture == nullptr && at >= b->binding_time && b->rejoin == 0) {
      b->capture = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
      if (b->capture == nullptr) return fail(ctx, ZARN_ENOMEM);
      rc = sim_step_capture_build(s, b, at, b->capture);
      // The pointer is cleared with the free, or block_reset would free it again; a later call
      // after a wait builds a new capture.
      if (rc != 0) {
        free(b->capture);
        b->capture = nullptr;
        return fail(ctx, rc);
      }
      b->capture_time = at;
      b->capture_token = b->binding_token;
    }
  }
  // The poll is skipped only when resuming from a rejoin.
  if (resume == 0 || b->rejoin == 0) {
    rc = sim_step_paused_poll(s, b, b->binding_time);
    if (rc != 0) return fail(ctx, rc);
  }
  // Without resume the rider models are reset and the block leaves its pause, but the clock's
  // resume is not called.
  if (resume == 0) {
    rc = sim_step_rider_models_reset(s, b);
    if (rc != 0) return fail(ctx, rc);
    b->paused = 0;
    return 0;
  }
  rc = sim_step_clock_resume(s, b, resume_at);
  if (rc != 0) return fail(ctx, rc);
  b->paused = 0;
  return 0;
}

int schedule_release(GameplayContext* ctx, StepResult* out, uint32_t from_tick) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (ctx == nullptr) return ZARN_EINVAL;
  SimStepBlock* b = &ctx->sim;
  // With nothing to release the answer is done and clean at once.
  if (b->active == 0 && b->release_pending == 0) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  if (b->first_error != 0) {
    out->error = b->first_error;
    return b->first_error;
  }
  if (b->release_pending == 0) {
    int rc = owners_release(ctx, from_tick);
    if (rc != 0) {
      // A wait leaves error at 0, but only 11 counts as clean: 11 gives error 0 and clean 1, 16
      // gives 0 and 0, 129 gives 129 and 0.
      out->error = transient(rc) ? 0 : rc;
      out->clean = rc == ZARN_EAGAIN ? 1 : 0;
      return rc;
    }
  }
  if (b->release_player != 0) {
    const SimRiderOps* r = ops(ctx)->riders;
    StepResult player = {};
    int rc = r->schedule_release(r->context, &ctx->session, b, &player);
    // Errors gather in the block because the rider release can take several calls.
    merge(&b->release_result, &player);
    if (rc != 0 && !transient(rc) && b->release_result.error == 0) b->release_result.error = rc;
    if (player.done == 0) {
      out->clean = transient(rc) && b->release_result.error == 0 ? 1 : 0;
      out->error = b->release_result.error;
      // An unfinished release never returns 0: the call's code comes first, then a gathered error,
      // then busy.
      return rc != 0 ? rc : (out->error != 0 ? out->error : ZARN_EBUSY);
    }
    b->release_player = 0;
  }
  *out = b->release_result;
  out->done = 1;
  out->clean = out->error == 0 && out->error2 == 0 ? 1 : 0;
  // The reset zeroes release_result as well, so it must follow the copy into *out.
  block_reset(ctx);
  return out->error;
}

int sim_step_schedule(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  SimStepBlock* b = &ctx->sim;
  if (b->release_pending == 0 && (b->active == 0 || b->pending_transition == 0)) return 0;
  if (b->tick_half != 0) return ZARN_NOT_NOW;
  if (b->in_scheduler == 0) return ZARN_NOT_NOW;
  // Copied before the release, because a finished one zeroes the block and the sampling with it.
  uint64_t session = ctx->session.session_serial;
  uint64_t range[2] = {b->sampling.committed, b->sampling.step_index};
  StepResult r = {};
  int rc = schedule_release(ctx, &r, 1);
  if (r.done == 0) {
    // A clean wait keeps its code so the tick asks again. An unclean wait becomes ZARN_ENOTSUP,
    // and an unfinished release that returned 0 becomes ZARN_EPROTO.
    if (r.clean != 0) return rc != 0 ? rc : ZARN_EBUSY;
    if (transient(rc)) return ZARN_ENOTSUP;
    return rc != 0 ? rc : ZARN_EPROTO;
  }
  // Written after the release, or the reset would wipe the values.
  b->resume_session = session;
  memcpy(b->resume_range, range, sizeof(range));
  return rc;
}

int sim_step_tick_half(GameplayContext* ctx, int32_t* done) {
  if (done == nullptr) return ZARN_EINVAL;
  *done = 0;
  int rc = context_check(ctx);
  if (rc != 0) return rc;
  SimStepBlock* b = &ctx->sim;
  if (b->running != 0) return ZARN_EBUSY;
  const SimRiderOps* r = ops(ctx)->riders;
  // Set before the call, since run_phases accepts an open split frame only with this flag. It
  // stays set just when the call returns 0 without being done; any error, waits included, clears
  // it.
  b->tick_half = 1;
  rc = r->tick_half(r->context, &ctx->session, b, done);
  if (rc != 0 || *done != 0) b->tick_half = 0;
  return rc;
}

// Meant to be called until out->done is 1: the return value is also 0 while the riders or the
// world are unfinished, and errors of a finished stop are found only in *out.
int sim_step_stop(GameplayContext* ctx, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (ctx == nullptr) return ZARN_EINVAL;
  SimStepBlock* b = &ctx->sim;
  if (b->running != 0) {
    out->clean = 1;
    return ZARN_EBUSY;
  }
  if (b->active == 0 && b->start_phase == 0 && b->stop == 0) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  // Stays set until the reset, so neither a start nor a step can begin between two stop calls.
  b->stop = 1;
  // A failure latched earlier becomes the stop's error, unless the input had failed, in which case
  // it is left out.
  if (b->first_error != 0 && b->input_failed == 0 && b->release_result.error == 0) {
    b->release_result.error = b->first_error;
  }
  const SimNeighbours* n = ops(ctx);
  if (b->stop_phase == 0) {
    StepResult q = {};
    int rc = n->riders->quiesce(n->riders->context, &ctx->session, &q);
    merge(&b->release_result, &q);
    if (rc != 0 && !transient(rc) && b->release_result.error == 0) b->release_result.error = rc;
    if (q.done == 0) return transient(rc) ? rc : 0;
    // Keeps later calls from quiescing the riders again while the world is still closing.
    b->stop_phase = 1;
  }
  SimWorldState ws;
  // The stepping period is closed only when this block owns it; if the state cannot be read, the
  // stop goes on without closing.
  if (world_state(ctx, &ws) == 0 && ws.owner == b) {
    StepResult closed = {};
    int rc = n->world->stepping_close(n->world->context, registry_of(ctx), b, &closed);
    // World errors go to error2 and rider errors to error, so one does not hide the other. A
    // lasting error here does not hold up the reset.
    if (rc != 0 && !transient(rc) && b->release_result.error2 == 0) b->release_result.error2 = rc;
    if (rc == 0 && closed.done == 0) return 0;
    if (transient(rc)) return rc;
  }
  *out = b->release_result;
  out->done = 1;
  out->clean = out->error == 0 && out->error2 == 0 ? 1 : 0;
  block_reset(ctx);
  return 0;
}
