/*
 * Runs the rider work of a player frame as nested resumable stages: animation calls control, which
 * calls input, then preframe, then start, and the rider steps go through the table in g_steps.
 * Progress lives in RaceStageWords inside the session, so a call that has to wait can return and a
 * later one picks up at the kept state and rider index. A finished stage clears its words, ready
 * for the next frame. The stops nest the same way, gather errors in a QuiesceRecord and clear the
 * words, which also drops a kept error.
 */
#include "game/rider/frame/stage_chain.h"

#include <string.h>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/frame/stage_words.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/player_checks.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

int context_session(void*, RaceSession* s, RiderStepContext* out) { return race_session_step_context_get(s, out); }
int preframe_unbuilt(void*, Rider*, const PhysicsStepRecord*) { return ZARN_ENOTSUP; }
int rider_unbuilt(void*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }
int look_unbuilt(void*, Rider*, const RiderStepContext*, const PhysicsStepRate*, uint32_t) { return ZARN_ENOTSUP; }

// The gameplay's world the nearby caches follow.
const void* world_of(const RaceSession* s) { return s->context ? s->context->course : nullptr; }

// The contact list is cleared even when the cache sync fails, and of two failures the sync's is
// the one returned.
int rider_stop_session(void*, RaceSession* s, Rider* rider) {
  int rc = ZARN_OK;
  NearbyActorCache* cache = rider_nearby_cache(rider);
  if (cache && cache->world) rc = nearby_cache_sync(cache, world_of(s));
  int crc = rider_contact_clear(rider_contact_list(rider));
  return rc != ZARN_OK ? rc : crc;
}

const RiderStageSteps kUnbuilt = {nullptr,      context_session, preframe_unbuilt,  rider_unbuilt,
                                  rider_unbuilt, look_unbuilt,   rider_stop_session};
// The product's steps: the rider steps of this folder over their neighbours and the rider
// control's dispatch.
RiderStageSteps built_steps() {
  // Starting from kUnbuilt means an entry the fill leaves alone still holds a callable function,
  // so the stages call through the table without null checks.
  RiderStageSteps t = kUnbuilt;
  rider_stage_steps_fill(&t);
  return t;
}
const RiderStageSteps kBuilt = built_steps();
const RiderStageSteps* g_steps = &kBuilt;

bool open_session(const RaceSession* s, bool needs_module) {
  if (!s->initialised) return false;
  return !needs_module || (s->context && s->context->module);
}

// The common entry of every runner: 0 when the stage may work.
int runner_enter(RaceSession* s, uint32_t* done, PhysicsStepRecord* record, bool needs_module) {
  if (done) *done = 0;
  if (!s || !done || !open_session(s, needs_module)) return ZARN_EINVAL;
  // These answers are not written to the stage's kept error, so a refused call can be made again.
  // A stage that called this one as its predecessor does keep ZARN_EINVAL, though not ZARN_EBUSY.
  if (player_frame_stage_guard(s, record) != ZARN_OK || race_session_is_busy(s)) return ZARN_EBUSY;
  return ZARN_OK;
}

int store(RaceStageWords* w, int rc) { return stage_words::store(&w->error, rc); }

int predecessor(RaceStageWords* w, int rc, uint32_t done) { return stage_words::predecessor(&w->error, rc, done); }

void finish(RaceStageWords* w, uint32_t* done) {
  *w = {};
  *done = 1;
}

int rider_at(RaceSession* s, RaceStageWords* w, uint32_t i, Rider** out) {
  return stage_words::rider_at(s, &w->error, i, out);
}

int context_of(RaceSession* s, RaceStageWords* w, RiderStepContext* c) {
  memset(c, 0, sizeof *c);
  return store(w, g_steps->step_context(g_steps->context, s, c));
}

using Runner = int (*)(RaceSession*, uint32_t*, PhysicsStepRecord*);

// The stages whose rider loop takes a step context and one step: input, control, animation.
int context_stage(RaceSession* s, uint32_t* done, PhysicsStepRecord* record, RaceStageWords* w, Runner before,
                  int (*step)(RaceSession*, Rider*, const RiderStepContext*, PhysicsStepRecord*)) {
  if (w->error != ZARN_OK) return w->error;
  // States 0 and 1 both mean the predecessor is not done. Once it is, state 2 has to be
  // remembered: the predecessor has cleared its own words, so calling it again would start its
  // whole pass a second time.
  if (w->state <= 1) {
    w->state = 1;
    uint32_t d = 0;
    int rc = before(s, &d, record);
    rc = predecessor(w, rc, d);
    if (rc != ZARN_OK) return rc;
    w->state = 2;
    w->index = 0;
  }
  // No start value here, because w->index survives between calls. It moves on only after a step
  // succeeds: with 3 riders and a failure at index 1, rider 0 is done, rider 2 is untouched and
  // the index stays 1.
  for (; w->index < race_session_frame_rider_count(s); ++w->index) {
    Rider* rider = nullptr;
    int rc = rider_at(s, w, w->index, &rider);
    if (rc != ZARN_OK) return rc;
    RiderStepContext c;
    rc = context_of(s, w, &c);
    if (rc != ZARN_OK) return rc;
    rc = store(w, step(s, rider, &c, record));
    if (rc != ZARN_OK) return rc;
  }
  (void)done;
  return ZARN_OK;
}

int input_step(RaceSession*, Rider* r, const RiderStepContext* c, PhysicsStepRecord*) {
  return g_steps->control(g_steps->context, r, c);
}
int settle_step(RaceSession*, Rider* r, const RiderStepContext* c, PhysicsStepRecord*) {
  return g_steps->settle(g_steps->context, r, c);
}
int animation_step(RaceSession* s, Rider* r, const RiderStepContext* c, PhysicsStepRecord*) {
  PhysicsStepRate rate;
  int rc = physics_rate_get(c, &rate);
  if (rc != ZARN_OK) return rc;
  const PlayerFrameState& f = s->player_frame;
  // 0 only when the frame is split and an animation pass has already finished, which
  // player_frame_animation_stage records in animation_passed; otherwise 1.
  const uint32_t first = (f.split && f.animation_passed) ? 0u : 1u;
  rc = g_steps->rate_look(g_steps->context, r, c, &rate, first);
  if (rc != ZARN_OK) return rc;
  rider_approach_channels_advance(r->ground.approach, &rate);
  return ZARN_OK;
}

// ---- stops ----------------------------------------------------------------------------------------

using Stop = int (*)(RaceSession*, StepResult*, PhysicsStepRecord*);

// The predecessor part of a stop; 0 when it is done.
int stop_before(RaceSession* s, QuiesceRecord* q, Stop before, PhysicsStepRecord* record, StepResult* out) {
  if (!before) return ZARN_OK;
  StepResult sub = {};
  int rc = before(s, &sub, record);
  // A predecessor that is done counts as passed even if it returned an error: its error2 has been
  // merged into q and travels up with the result.
  return stage_words::sub_stop(&q->result, sub, rc, out);
}

int stop_finish(QuiesceRecord* q, RaceStageWords* w, StepResult* out) {
  if (w) *w = {};
  return stage_words::stop_finish(q, out);
}

void second(QuiesceRecord* q, int rc) {
  if (rc != ZARN_OK && !q->result.error2) q->result.error2 = rc;
}

int chained_stop(RaceSession* s, StepResult* out, PhysicsStepRecord* record, uint32_t slot, RaceStageWords* w,
                 Stop before) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  if (player_frame_stage_guard(s, record) != ZARN_OK) return ZARN_EBUSY;
  // The stage's kept error seeds the record on the first call only; a repeated call gets the open
  // record back with what was gathered so far.
  QuiesceRecord* q = stage_words::stop_begin(s, slot, w ? w->error : 0);
  return stop_before(s, q, before, record, out);
}

}  // namespace

const RiderStageSteps* rider_stage_steps_unbuilt(void) { return &kUnbuilt; }
const RiderStageSteps* rider_stage_steps(void) { return g_steps; }
// The table is used in place, so it has to outlive its installation. Passing the returned pointer
// back restores the earlier table.
const RiderStageSteps* rider_stage_steps_install(const RiderStageSteps* steps) {
  const RiderStageSteps* before = g_steps;
  g_steps = steps ? steps : &kBuilt;
  return before;
}

void rider_approach_channels_advance(RiderApproach* ch, const PhysicsStepRate* rate) {
  const bool ninety = rate && rate->code == PHYSICS_RATE_90;
  for (uint32_t i = 0; i < RIDER_APPROACH_CHANNELS; ++i) {
    float step = ch[i].step;
    // Scales a local copy; ch[i].step keeps its unscaled value, so the factor does not build up
    // from call to call. A null rate also leaves the step unscaled.
    if (ninety) step = x87_store_f32(x87_mul_f32(x87_load_f32(step), rate->exponent));
    ch[i].value = float_approach(ch[i].value, ch[i].target, step);
  }
}

int player_frame_start_stage(RaceSession* s, uint32_t* done, PhysicsStepRecord* record) {
  int rc = runner_enter(s, done, record, true);
  if (rc != ZARN_OK) return rc;
  const PlayerFrameState& f = s->player_frame;
  if (f.stage != 3) return ZARN_EBUSY;
  const PhysicsStepRecord* own = physics_step_record(s);
  // Stands in for collected when the frame owns its step and the record passed in is the session's
  // own, running at the 90 rate. Another record does not count.
  const bool stepped = f.step_owned && record == own && own->running && own->rate.code == PHYSICS_RATE_90;
  if (!f.collected && !stepped) return ZARN_EBUSY;
  *done = 1;
  return ZARN_OK;
}

int player_frame_preframe_stage(RaceSession* s, uint32_t* done, PhysicsStepRecord* record) {
  int rc = runner_enter(s, done, record, true);
  if (rc != ZARN_OK) return rc;
  RaceStageWords* w = &s->preframe_stage;
  if (w->error != ZARN_OK) return w->error;
  if (w->state == 0) w->state = 1;
  if (w->state == 1) {
    uint32_t d = 0;
    rc = player_frame_start_stage(s, &d, record);
    rc = predecessor(w, rc, d);
    if (rc != ZARN_OK) return rc;
    w->state = 2;
  }
  if (w->state == 2) {
    // Checked once, between the start stage and the first rider. The refusal is kept, so later
    // calls repeat it even after hold is cleared, until the preframe stop resets the words.
    if (s->player_frame.hold) return store(w, ZARN_ENOTSUP);
    w->state = 3;
    w->index = 0;
  }
  for (; w->index < race_session_frame_rider_count(s); ++w->index) {
    Rider* rider = nullptr;
    rc = rider_at(s, w, w->index, &rider);
    if (rc != ZARN_OK) return rc;
    rc = store(w, g_steps->preframe(g_steps->context, rider, record));
    if (rc != ZARN_OK) return rc;
  }
  finish(w, done);
  return ZARN_OK;
}

int player_frame_input_stage(RaceSession* s, uint32_t* done, PhysicsStepRecord* record) {
  int rc = runner_enter(s, done, record, true);
  if (rc != ZARN_OK) return rc;
  RaceStageWords* w = &s->input_stage;
  rc = context_stage(s, done, record, w, player_frame_preframe_stage, input_step);
  if (rc != ZARN_OK) return rc;
  // Recorded input must cover exactly the riders of the step.
  if (record && record->rate.code == PHYSICS_RATE_90 && s->staging.playback) {
    const uint32_t n = record->count;
    // One bit per rider: with count 3 the mask is (1 << 3) - 1 = 7, so read_mask must be exactly
    // 7. From 32 on the mask is all ones, because shifting a 32-bit value by 32 is undefined.
    const uint32_t low = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
    if (s->staging.read_mask != low) return store(w, ZARN_ENODATA);
  }
  finish(w, done);
  return ZARN_OK;
}

int player_frame_control_stage(RaceSession* s, uint32_t* done, PhysicsStepRecord* record) {
  int rc = runner_enter(s, done, record, true);
  if (rc != ZARN_OK) return rc;
  RaceStageWords* w = &s->control_stage;
  rc = context_stage(s, done, record, w, player_frame_input_stage, settle_step);
  if (rc != ZARN_OK) return rc;
  finish(w, done);
  return ZARN_OK;
}

int player_frame_animation_stage(RaceSession* s, uint32_t* done, PhysicsStepRecord* record) {
  // Passes false for the module, unlike the other runners. While the control stage is still to be
  // done, that call demands a module anyway; after it, the remaining riders can be finished
  // without one.
  int rc = runner_enter(s, done, record, false);
  if (rc != ZARN_OK) return rc;
  RaceStageWords* w = &s->animation_stage;
  rc = context_stage(s, done, record, w, player_frame_control_stage, animation_step);
  if (rc != ZARN_OK) return rc;
  if (s->player_frame.split) s->player_frame.animation_passed = 1;
  finish(w, done);
  return ZARN_OK;
}

int player_frame_start_stop(RaceSession* s, StepResult* out, PhysicsStepRecord* record) {
  int rc = chained_stop(s, out, record, RACE_QUIESCE_START_STOP, nullptr, nullptr);
  if (rc != ZARN_OK) return rc;
  QuiesceRecord* q = &s->quiesce[RACE_QUIESCE_START_STOP];
  // Only sound work the player checks left behind needs their stop.
  const RiderWatchWords& ww = rider_session_blocks(s)->watch;
  if (!ww.sound_links[0] && !ww.sound_links[1]) return stop_finish(q, nullptr, out);
  StepResult sub = {};
  rc = player_checks_sound_stop(s, &sub);
  rc = stage_words::sub_stop(&q->result, sub, rc, out);
  if (rc != ZARN_OK) return rc;
  return stop_finish(q, nullptr, out);
}

int player_frame_preframe_stop(RaceSession* s, StepResult* out, PhysicsStepRecord* record) {
  int rc = chained_stop(s, out, record, RACE_QUIESCE_PREFRAME_STOP, &s->preframe_stage, player_frame_start_stop);
  if (rc != ZARN_OK) return rc;
  QuiesceRecord* q = &s->quiesce[RACE_QUIESCE_PREFRAME_STOP];
  // A rider whose link names another session is passed over. Failures go to error2, so one rider's
  // failure does not keep the others from being cleaned.
  for (Rider* r : s->riders)
    if (r && r->links.race_session == s) second(q, g_steps->rider_stop(g_steps->context, s, r));
  return stop_finish(q, &s->preframe_stage, out);
}

int player_frame_input_stop(RaceSession* s, StepResult* out, PhysicsStepRecord* record) {
  int rc = chained_stop(s, out, record, RACE_QUIESCE_INPUT_STOP, &s->input_stage, player_frame_preframe_stop);
  if (rc != ZARN_OK) return rc;
  return stop_finish(&s->quiesce[RACE_QUIESCE_INPUT_STOP], &s->input_stage, out);
}

int player_frame_control_stop(RaceSession* s, StepResult* out, PhysicsStepRecord* record) {
  int rc = chained_stop(s, out, record, RACE_QUIESCE_CONTROL_STOP, &s->control_stage, player_frame_input_stop);
  if (rc != ZARN_OK) return rc;
  return stop_finish(&s->quiesce[RACE_QUIESCE_CONTROL_STOP], &s->control_stage, out);
}

int player_frame_animation_stop(RaceSession* s, StepResult* out, PhysicsStepRecord* record) {
  int rc = chained_stop(s, out, record, RACE_QUIESCE_ANIMATION_STOP, &s->animation_stage, player_frame_control_stop);
  if (rc != ZARN_OK) return rc;
  return stop_finish(&s->quiesce[RACE_QUIESCE_ANIMATION_STOP], &s->animation_stage, out);
}

int player_frame_physics_stop(RaceSession* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  PhysicsStepRecord* r = physics_step_record(s);
  if (r->running || s->physics.halted) return ZARN_EBUSY;
  // From here running also bars a nested physics stop, which meets it above and gets ZARN_EBUSY.
  // Each early return below therefore has to clear it by hand.
  r->running = 1;
  QuiesceRecord* q = stage_words::stop_begin(s, RACE_QUIESCE_PHYSICS_STOP, r->error);
  int rc = stop_before(s, q, player_frame_animation_stop, r, out);
  if (rc != ZARN_OK) {
    r->running = 0;
    return rc;
  }
  // Ownership is checked for all listed riders before the loops below clean any, so a foreign
  // rider refuses the stop ahead of them. The quiesce record stays open, and a retry keeps its
  // errors.
  for (uint32_t i = 0; i < r->count && i < RACE_MAX_RIDERS; ++i) {
    if (r->riders[i] && r->riders[i]->links.race_session != s) {
      *out = q->result;
      r->running = 0;
      return ZARN_EBUSY;
    }
  }
  // A rider in both lists is cleaned twice, after the preframe stop has already cleaned the
  // session's own, so a table's rider_stop has to stand repeated calls.
  for (uint32_t i = 0; i < r->count && i < RACE_MAX_RIDERS; ++i)
    if (r->riders[i]) second(q, g_steps->rider_stop(g_steps->context, s, r->riders[i]));
  for (Rider* rider : s->riders)
    if (rider && rider->links.race_session == s) second(q, g_steps->rider_stop(g_steps->context, s, rider));
  rider_physics_second_suppressed_report();
  physics_step_release(r);  // running cleared with the record
  return stop_finish(q, nullptr, out);
}

