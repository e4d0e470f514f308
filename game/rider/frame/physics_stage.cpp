/*
 * Drives one physics step: physics_stage_run prepares the record, runs the rider stage chain, then
 * hands over to physics_phases_run, which takes the riders through one phase before the next
 * begins. Progress lives in the session's PhysicsStepRecord as state and index, and work owned
 * elsewhere is reached through the table behind g_ops. A call that ends busy with the chain
 * unfinished can be repeated, whereas a failure in the phases is stored in the record and returned
 * by later calls. A finished step releases the record, which makes room for the next preparation.
 */
#include "game/rider/frame/physics_stage.h"

#include <string.h>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/physics_phases.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/frame_session.h"
#include "host/common/status.h"

namespace {

int chain_stages(void*, RaceSession* s, uint32_t* done, PhysicsStepRecord* record) {
  return player_frame_animation_stage(s, done, record);
}
// Answers 0 instead of an error because the result is read as a flag; the phase then goes on to
// the next entry, which reports ZARN_ENOTSUP.
int scope_unbuilt(void*, const Rider*) { return 0; }
int rider_unbuilt(void*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }
int sample_unbuilt(void*, Rider*, const RiderStepContext*, PoseSample*) { return ZARN_ENOTSUP; }
int publish_unbuilt(void*, Rider*, const StepIdentity*, const PoseSample*, void** model) {
  if (model) *model = nullptr;
  return ZARN_ENOTSUP;
}
int contacts_unbuilt(void*, RaceSession*, Rider*) { return ZARN_ENOTSUP; }
int blend_unbuilt(void*, PhysicsStepRecord*) { return ZARN_ENOTSUP; }
int finish_staged(void*, RaceSession* s) { return physics_step_finish_staged(s); }
int view_unbuilt(void*, const Rider*, PhysicsAnimView* out) {
  if (out) *out = {};
  return ZARN_ENOTSUP;
}
int context_session(void*, RaceSession* s, RiderStepContext* out) { return race_session_step_context_get(s, out); }

const PhysicsStageOps kUnbuilt = {nullptr, context_session, chain_stages,   scope_unbuilt,    rider_unbuilt, sample_unbuilt,
                                  sample_unbuilt,  publish_unbuilt, contacts_unbuilt, blend_unbuilt, finish_staged,
                                  view_unbuilt};
// The product's table: this folder's phase bodies; the animation advance and the pose
// apply are their owners'.
PhysicsStageOps built_ops() {
  // Starting from the unbuilt table leaves no entry null, which matters because the stage calls
  // its entries without testing them.
  PhysicsStageOps t = kUnbuilt;
  physics_stage_ops_fill(&t);
  return t;
}
const PhysicsStageOps kBuilt = built_ops();
// Never null, since installing null selects kBuilt. Only the pointer is kept, so an installed
// table must outlive its use.
const PhysicsStageOps* g_ops = &kBuilt;

// Compares bytes, not values. This works because samples are cleared with memset, padding
// included; a float of -0.0 would count as in use.
bool sample_empty(const PoseSample& s) {
  static const PoseSample kEmpty = {};
  return memcmp(&s, &kEmpty, sizeof s) == 0;
}

bool binding_empty(const PhysicsInputBinding& b) {
  static const PhysicsInputBinding kEmpty = {};
  return memcmp(&b, &kEmpty, sizeof b) == 0;
}

// A kept error counts as not idle too, so a failed chain stage blocks a new preparation until its
// words are cleared.
bool chain_idle(const RaceSession* s) {
  const RaceStageWords* w[] = {&s->preframe_stage, &s->input_stage, &s->control_stage, &s->animation_stage};
  for (const RaceStageWords* x : w)
    if (x->state || x->index || x->error) return false;
  return true;
}

// Takes the number of riders separately because the preparation passes a draft record whose count
// is not set.
bool frame_rider(const PhysicsStepRecord* r, uint32_t n, const Rider* rider) {
  for (uint32_t i = 0; i < n; ++i)
    if (r->riders[i] == rider) return true;
  return false;
}

// The step's rate: a split frame's own, else 60 while no simulation step owns the session.
int rate_pick(RaceSession* s, PhysicsStepRecord* r) {
  const PlayerFrameState& f = s->player_frame;
  // A split frame may carry rate 0, which is treated like 60 below. A frame that is inactive or
  // not split is always 60.
  uint32_t code = (f.active && f.split) ? f.rate : 60;
  if (code == 0 || code == 60) {
    if (s->staging.owner) return ZARN_EBUSY;
    physics_rate_init(&r->rate, PHYSICS_RATE_60);
    return ZARN_OK;
  }
  if (code == 90) {
    // A 90 step works on input staged by the simulation, so it needs an owner and a staged input,
    // and the staged step must still answer for its deadline and number.
    if (!s->staging.owner || !s->staging.input || !s->staging.input->staged) return ZARN_EBUSY;
    int rc = sim_step_status_get(s, s->staging.deadline, s->staging.step_number);
    if (rc != ZARN_OK) return rc;
    physics_rate_init(&r->rate, PHYSICS_RATE_90);
    // Captured once here, so the step's later input reads refer to the same staged step even if
    // the session's staging words change.
    r->staged_owner = s->staging.owner;
    r->staged_deadline = s->staging.deadline;
    r->staged_step = s->staging.step_number;
    return ZARN_OK;
  }
  return ZARN_ENOTSUP;  // no other rate is known
}

// A zeroed step context of the rider, carrying this step.
int context_fill(RaceSession* s, RiderStepContext* c) {
  memset(c, 0, sizeof *c);
  return g_ops->step_context(g_ops->context, s, c);
}

}  // namespace

const PhysicsStageOps* physics_stage_ops_unbuilt(void) { return &kUnbuilt; }
const PhysicsStageOps* physics_stage_ops(void) { return g_ops; }
const PhysicsStageOps* physics_stage_ops_install(const PhysicsStageOps* ops) {
  const PhysicsStageOps* before = g_ops;
  g_ops = ops ? ops : &kBuilt;
  return before;
}

int physics_step_finish_staged(RaceSession* s) {
  if (!s) return ZARN_EINVAL;
  // The commit comes first, so a refused commit neither raises the counter nor finishes the step.
  int rc = input_staging_commit(s, s->staging.input);
  if (rc != ZARN_OK) return rc;
  ++s->sim.committed_steps;
  return sim_step_finish(s);
}

void physics_pose_samples_reset(PhysicsStepRecord* r) {
  if (!r) return;
  memset(r->samples, 0, sizeof r->samples);
}

void physics_step_release(PhysicsStepRecord* r) {
  if (!r) return;
  // The session pointer is saved because the memset below wipes it, and the input bindings are
  // released while the record still holds them.
  RaceSession* s = r->session;
  physics_input_sources_release(r);
  physics_pose_samples_reset(r);
  memset(r, 0, sizeof *r);
  if (s && s->physics.record == r) s->physics.record = nullptr;
}

int physics_step_prepare(RaceSession* s) {
  if (!s) return ZARN_EINVAL;
  PhysicsStepRecord* r = physics_step_record(s);
  if (r->state != PHYSICS_STEP_IDLE) return ZARN_EINVAL;
  if (r->running || s->physics.halted || s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active || !chain_idle(s))
    return ZARN_EBUSY;
  // Looks at every slot, not just those of the present riders, since an earlier step may have had
  // more of them.
  for (uint32_t i = 0; i < RACE_MAX_RIDERS; ++i)
    if (r->published_models[i] || !binding_empty(r->inputs[i]) || !sample_empty(r->samples[i])) return ZARN_EBUSY;
  uint32_t n = race_session_frame_rider_count(s);
  if (n > RACE_MAX_RIDERS) return ZARN_ERANGE;
  Rider* riders[RACE_MAX_RIDERS] = {};
  for (uint32_t i = 0; i < n; ++i) {
    riders[i] = race_session_rider_at(s, i);
    if (!riders[i] || !race_session_rider_valid(s, i, riders[i])) return ZARN_ENODATA;
  }
  PhysicsStepRecord draft = {};
  memcpy(draft.riders, riders, sizeof draft.riders);
  // Contacts left over from a step may only be delivered by a step that rides them.
  for (uint32_t i = 0; i < RACE_MAX_RIDERS; ++i) {
    // Phase 7 closes contacts only for riders of this step. A pending contact on a rider outside
    // it would go undelivered, so the step is refused.
    Rider* slot = s->riders[i];
    if (!slot || !rider_contact_pending(rider_contact_list(slot))) continue;
    if (n == 0 || !frame_rider(&draft, n, slot)) return ZARN_EBUSY;
  }
  const RacePhysicsWords& ph = s->physics;
  // The serial and step number are about to be raised by one and must not wrap to 0. A zero step
  // count or a missing token is refused with the same code.
  if (ph.serial == UINT64_MAX || ph.step_number == UINT64_MAX || ph.step_count == 0 || !ph.step_token)
    return ZARN_EOVERFLOW;
  int rc = rate_pick(s, r);
  if (rc != ZARN_OK) {
    // rate_pick writes into the record, so a failure zeroes it again and the next call finds it
    // idle.
    memset(r, 0, sizeof *r);
    return rc;
  }
  r->identity = {ph.step_token, ph.step_count, ph.step_number + 1, r->rate.code, s->tick};
  // Set when the last finished step had this same tick: finished at tick 40 and now 40 gives 1,
  // now 41 gives 0.
  r->tick_continues = (ph.last_finished && ph.last_finished_tick == s->tick) ? 1u : 0u;
  r->session = s;
  r->tick = s->tick;
  r->count = n;
  r->frame_active = s->player_frame.active;
  memcpy(r->riders, riders, sizeof r->riders);
  physics_roster_take(s, &r->roster);
  // Binding works from the record, so riders, count and rate must be in place before it. The
  // serial is raised only afterwards, so a failed preparation uses none up.
  rc = physics_input_sources_bind(r);
  if (rc != ZARN_OK) {
    memset(r, 0, sizeof *r);
    return rc;
  }
  r->serial = ++s->physics.serial;
  r->state = PHYSICS_STEP_PREPARED;
  s->physics.record = r;
  return ZARN_OK;
}

namespace {

// One rider of one phase.
int phase_rider(RaceSession* s, PhysicsStepRecord* r, uint32_t phase, uint32_t i) {
  const PhysicsStageOps* ops = g_ops;
  Rider* rider = r->riders[i];
  RiderStepContext step;
  int rc = context_fill(s, &step);
  if (rc != ZARN_OK) return rc;
  // The mode bodies read the control record's links and settings through its context.
  RiderControlContext control;
  RiderPhysicsContext pc = {&step, nullptr};
  // Phases 2 and 5 run the physics bodies. A rider without a control record goes on with a null
  // control pointer; otherwise the pointer refers to the local above, so it is valid only during
  // this call.
  if ((phase == 2 || phase == 5) && rider_control_of(rider)) {
    rc = rider_control_context_from_step(rider_control_of(rider), &step, &control);
    if (rc != ZARN_OK) return rc;
    pc.control = &control;
  }
  PoseSample* sample = &r->samples[i];
  switch (phase) {
    case 2:
      return rider_physics_first(rider, &pc);
    case 3:
      // A scope-driven rider skips phases 3 and 4 but still takes part in the others, so it is
      // published with an untaken sample.
      if (ops->scope_driven(ops->context, rider)) return ZARN_OK;
      return ops->animation_advance(ops->context, rider, &step);
    case 4:
      if (ops->scope_driven(ops->context, rider)) return ZARN_OK;
      rc = ops->pose_apply(ops->context, rider, &step, sample);
      if (rc != ZARN_OK) return rc;
      // Must follow the pose apply, because it records the rider's position and orientation as
      // they stand after it.
      physics_pose_sample_fill(r, i, rider, sample);
      if (i == 0) physics_anim_traces(r, rider, sample);
      return ZARN_OK;
    case 5:
      rc = rider_physics_second(rider, &pc);
      if (rc != ZARN_OK) return rc;
      return ops->offset_move(ops->context, rider, &step, sample);
    case 6: {
      void* model = nullptr;
      rc = ops->publish(ops->context, rider, &r->identity, sample, &model);
      if (rc != ZARN_OK) return rc;
      // Stored only after a successful publication. Preparation refuses a record that still holds
      // a model, so the release has to clear it.
      r->published_models[i] = model;
      return ZARN_OK;
    }
    default:
      return ops->contacts(ops->context, s, rider);
  }
}

}  // namespace

int physics_phases_run(RaceSession* s, uint32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  PhysicsStepRecord* r = physics_step_record(s);
  if (!r->running) return ZARN_EBUSY;
  int rc = player_frame_step_check(s);
  if (rc != ZARN_OK) return rc;
  if (r->state < 2 || r->state > PHYSICS_STEP_LAST_PHASE) return ZARN_EINVAL;
  while (r->state <= PHYSICS_STEP_LAST_PHASE) {
    // The loop counts in the record itself. With 2 riders, phase 2 runs indexes 0 and 1, then
    // phase 3 starts again at 0; on a failure the record still names the phase and rider.
    for (; r->index < r->count; ++r->index) {
      rc = player_frame_step_check(s);
      if (rc != ZARN_OK) return rc;
      rc = phase_rider(s, r, r->state, r->index);
      if (rc != ZARN_OK) return rc;
      rc = player_frame_step_check(s);
      if (rc != ZARN_OK) return rc;
    }
    // Leaves before state and index are changed, because physics_frame_record recognises the end
    // of the physics by the last phase with index equal to count.
    if (r->state == PHYSICS_STEP_LAST_PHASE) break;
    ++r->state;
    r->index = 0;
  }
  rc = g_ops->air_blend(g_ops->context, r);
  if (rc != ZARN_OK) return rc;
  *done = 1;
  return ZARN_OK;
}

int physics_stage_run(RaceSession* s, uint32_t* done) {
  if (done) *done = 0;
  if (!s || !done || !s->initialised) return ZARN_EINVAL;
  PhysicsStepRecord* r = physics_step_record(s);
  if (race_session_is_busy(s) || r->running) return ZARN_EBUSY;
  if (r->error != ZARN_OK) return r->error;
  int rc;
  if (r->state == PHYSICS_STEP_IDLE) {
    rc = physics_step_prepare(s);
    if (rc != ZARN_OK) return rc;
  }
  rc = player_frame_step_check(s);
  if (rc != ZARN_OK) {
    r->error = rc;
    return rc;
  }
  // Must be set before the chain and the phases: the input reads and physics_phases_run answer
  // ZARN_EBUSY without it. Every way out below clears it.
  r->running = 1;
  if (r->state == PHYSICS_STEP_PREPARED) {
    uint32_t chained = 0;
    rc = g_ops->chain(g_ops->context, s, &chained, r);
    if (!chained) {
      // An unfinished chain that reports no error counts as busy. Busy is not kept, and the state
      // stays PREPARED, so the next call skips the preparation and enters the chain again.
      if (rc == ZARN_OK) rc = ZARN_EBUSY;
      if (rc != ZARN_EBUSY) r->error = rc;
      r->running = 0;
      return rc;
    }
    if (rc != ZARN_OK) {
      r->error = rc;
      r->running = 0;
      return rc;
    }
    r->state = 2;
    r->index = 0;
  }
  uint32_t finished = 0;
  rc = physics_phases_run(s, &finished);
  // Only a 90 step has staged input to commit, and only once all phases and the air blend are
  // done. A failure here fails the step although its phases ran.
  if (finished && r->rate.code == 90) {
    int frc = g_ops->step_finish(g_ops->context, s);
    if (rc == ZARN_OK) rc = frc;
  }
  r->running = 0;
  if (rc != ZARN_OK) {
    r->error = rc;  // a moved world (16) too: the step must be stopped and prepared anew
    return rc;
  }
  if (!finished) return ZARN_EBUSY;
  // Copied out before the release zeroes the record. The next preparation compares the tick to set
  // tick_continues.
  s->physics.last_finished_serial = r->serial;
  s->physics.last_finished_tick = r->tick;
  s->physics.last_finished = 1;
  physics_step_release(r);
  *done = 1;
  return rc;
}
