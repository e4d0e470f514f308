/*
 * Runs the effect part of a frame for a session's riders: a wake step, then a spark pass over the
 * riders, then the numbered effect modules over a captured rider list. The outside work goes
 * through one installable function table. Progress and errors live in the session's tail words, so
 * a call that answers busy can be repeated and picks up where it left off. A recorded error is
 * returned again on later calls until the matching stop clears it. The stops work inward, the
 * effects stop calling the spark stop, which calls the wake stop.
 */
#include "game/rider/frame/effect_stage_driver.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/frame/stage_words.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"

namespace {

using stage_words::enter;
using stage_words::merge;
using stage_words::stop_begin;
using stage_words::stop_finish;
using stage_words::store;
using stage_words::sub_stop;

int u_ctx(void*, RaceSession* s, RiderStepContext* out) { return race_session_step_context_get(s, out); }
int u_wake(void*, RaceSession* s, uint32_t* done) { return player_frame_wake_stage(s, done); }
int u_wake_stop(void*, RaceSession* s, StepResult* out) { return player_frame_wake_stop(s, out); }
int u_collect(void*, RaceSession* s, Rider** riders, uint32_t* count) {
  return player_frame_collect_riders(s, riders, count);
}
int u_links(void*, RaceSession*, const RiderStepContext*) { return ZARN_ENOTSUP; }
int u_rider(void*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }

// Filled by position, so the entries must keep the order of the struct's fields. The session
// entries forward to real functions; links, spark and the nine modules answer ZARN_ENOTSUP.
const EffectDriverOps kUnbuilt = {
    nullptr, u_ctx,   u_wake,  u_wake_stop, u_collect, u_links, u_rider, u_rider, u_rider,
    u_rider, u_rider, u_rider, u_rider, u_rider, u_rider, u_rider,
};
const EffectDriverOps* g_ops = &kUnbuilt;

// A reference into the session's own blocks, so writes through it last from one call to the next.
StageTailWords& tail(RaceSession* s) { return rider_session_blocks(s)->tail; }

// The rider initialisation or a replay rider's addition makes the rider parts wait.
bool riders_changing(const RaceSession* s) { return s->players_load.state != 0 || s->replay_state != 0; }

// A fresh step context and the links every effect reads.
int rider_links(RaceSession* s, RiderStepContext* c, int32_t* error) {
  memset(c, 0, sizeof *c);
  int rc = g_ops->step_context(g_ops->context, s, c);
  if (rc != ZARN_OK) return store(error, rc);
  rc = g_ops->links(g_ops->context, s, c);
  return store(error, rc);
}

}  // namespace

// The case order is the order in which the module walk runs the effects. A number above 8 gives
// null, which the walk turns into ZARN_EINVAL.
EffectModuleStep effect_driver_module(const EffectDriverOps* o, uint32_t n) {
  if (!o) return nullptr;
  switch (n) {
    case 0: return o->trail;
    case 1: return o->boost;
    case 2: return o->planes;
    case 3: return o->air_ribbon;
    case 4: return o->anger;
    case 5: return o->pulse;
    case 6: return o->spray;
    case 7: return o->glow;
    case 8: return o->sequence;
    default: return nullptr;
  }
}

const EffectDriverOps* effect_driver_ops_unbuilt(void) { return &kUnbuilt; }
const EffectDriverOps* effect_driver_ops(void) { return g_ops; }
// Keeps the pointer and not a copy, so the table must outlive its installation. The returned table
// is never null and can be passed back to restore it.
const EffectDriverOps* effect_driver_ops_install(const EffectDriverOps* ops) {
  const EffectDriverOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

// State 0 is idle, 1 is waiting for the wake step, 2 is walking the riders. done is set only after
// the last rider.
int rider_spark_stage_run(RaceSession* s, uint32_t* done) {
  int rc = enter(s, done);
  if (rc != ZARN_OK) return rc;
  if (riders_changing(s) || race_session_is_busy(s)) return ZARN_EBUSY;
  StageTailWords& t = tail(s);
  if (t.spark_error != ZARN_OK) return t.spark_error;
  if (t.spark_state == 0) t.spark_state = 1;
  if (t.spark_state == 1) {
    uint32_t d = 0;
    rc = g_ops->wake_run(g_ops->context, s, &d);
    // Busy is passed on but not recorded, so the state stays 1 and the next call asks the wake
    // step again.
    if (rc != ZARN_OK && rc != ZARN_EBUSY) store(&t.spark_error, rc);
    if (rc != ZARN_OK) return rc;
    // Success without done also means the wake step is still under way.
    if (!d) return ZARN_EBUSY;
    t.spark_state = 2;
    t.spark_index = 0;
  }
  // The index is kept in the session and the rider count is read afresh on each pass.
  for (; t.spark_index < race_session_frame_rider_count(s); ++t.spark_index) {
    Rider* r = race_session_rider_at(s, t.spark_index);
    RiderStepContext c;
    memset(&c, 0, sizeof c);
    rc = g_ops->step_context(g_ops->context, s, &c);
    if (rc != ZARN_OK) return store(&t.spark_error, rc);
    if (!r || !race_session_rider_valid(s, t.spark_index, r)) return store(&t.spark_error, ZARN_ENODATA);
    rc = g_ops->links(g_ops->context, s, &c);
    if (rc != ZARN_OK) return store(&t.spark_error, rc);
    rc = g_ops->spark(g_ops->context, r, &c);
    if (rc != ZARN_OK) return store(&t.spark_error, rc);
  }
  t.spark_state = 0;
  t.spark_index = 0;
  t.spark_error = 0;
  *done = 1;
  return ZARN_OK;
}

int rider_effect_modules_run(RaceSession* s, uint32_t* done) {
  int rc = enter(s, done);
  if (rc != ZARN_OK) return rc;
  if (riders_changing(s) || race_session_is_busy(s)) return ZARN_EBUSY;
  EffectWalkRecord& w = tail(s).walk;
  if (w.error != ZARN_OK) return w.error;
  // The rider list is taken once per walk, so a resumed walk keeps the same riders and its indexes
  // still fit.
  if (!w.captured) {
    const PlayerFrameState& f = s->player_frame;
    if (f.active && f.split) {
      w.count = f.count < RACE_MAX_RIDERS ? f.count : RACE_MAX_RIDERS;
      memcpy(w.riders, f.riders, sizeof w.riders);
    } else {
      uint32_t n = 0;
      Rider* riders[RACE_MAX_RIDERS] = {};
      rc = g_ops->collect(g_ops->context, s, riders, &n);
      // Not recorded, and captured is still 0, so the next call collects again.
      if (rc != ZARN_OK) return rc;
      w.count = n < RACE_MAX_RIDERS ? n : RACE_MAX_RIDERS;
      memcpy(w.riders, riders, sizeof w.riders);
    }
    w.captured = 1;
    w.module = 0;
    w.rider = 0;
  }
  // One module serves all riders before the next starts: with two riders, trail 0, trail 1, boost
  // 0, boost 1. The rider index resets only when the module advances, so re-entry in mid-module
  // does not start that module over.
  for (; w.module < EFFECT_MODULES; ++w.module, w.rider = 0) {
    for (; w.rider < w.count; ++w.rider) {
      Rider* r = w.riders[w.rider];
      if (!r || r->links.race_session != s) return store(&w.error, ZARN_ENODATA);
      RiderStepContext c;
      rc = rider_links(s, &c, &w.error);
      // rider_links has already recorded the error.
      if (rc != ZARN_OK) return rc;
      const EffectModuleStep step = effect_driver_module(g_ops, w.module);
      rc = step ? step(g_ops->context, r, &c) : ZARN_EINVAL;
      if (rc != ZARN_OK) return store(&w.error, rc);
    }
  }
  // Also clears captured, so the next frame takes a new rider list.
  w = {};
  *done = 1;
  return ZARN_OK;
}

int rider_effects_stage_run(RaceSession* s, uint32_t* done) {
  int rc = enter(s, done);
  if (rc != ZARN_OK) return rc;
  if (race_session_is_busy(s)) return ZARN_EBUSY;
  StageTailWords& t = tail(s);
  if (t.effects_error != ZARN_OK) return t.effects_error;
  if (t.effects_state == 0) t.effects_state = 1;
  if (t.effects_state == 1) {
    uint32_t d = 0;
    rc = rider_spark_stage_run(s, &d);
    // State 2 keeps a repeated call from running the sparks twice in one frame, since the finished
    // spark stage has gone back to idle and would start over.
    if (d) t.effects_state = 2;
    if (rc != ZARN_OK && rc != ZARN_EBUSY) store(&t.effects_error, rc);
    if (rc != ZARN_OK) return rc;
    if (!d) return ZARN_EBUSY;
  }
  uint32_t d = 0;
  rc = rider_effect_modules_run(s, &d);
  if (rc != ZARN_OK) return store(&t.effects_error, rc);
  if (d) {
    t.effects_state = 0;
    t.effects_error = 0;
    *done = 1;
  }
  return ZARN_OK;
}

int rider_spark_stage_stop(RaceSession* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  StageTailWords& t = tail(s);
  QuiesceRecord* q = stop_begin(s, RACE_QUIESCE_SPARK_STOP, t.spark_error);
  StepResult sub = {};
  int rc = g_ops->wake_stop(g_ops->context, s, &sub);
  rc = sub_stop(&q->result, sub, rc, out);
  // The spark words stay as they are until the wake stop succeeds, so the stop can be called
  // again.
  if (rc != ZARN_OK) return rc;
  t.spark_state = 0;
  t.spark_index = 0;
  t.spark_error = 0;
  return stop_finish(q, out);
}

int rider_effects_stage_stop(RaceSession* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  StageTailWords& t = tail(s);
  QuiesceRecord* q = stop_begin(s, RACE_QUIESCE_EFFECTS_STOP, t.effects_error);
  if (t.walk.captured || s->quiesce[RACE_QUIESCE_WALK_STOP].active) {
    QuiesceRecord* wq = stop_begin(s, RACE_QUIESCE_WALK_STOP, t.walk.error);
    // Copied out first, because the record is cleared before the merge. With captured and the
    // record both cleared, a repeated stop does not merge the walk's result a second time.
    const StepResult walk = wq->result;
    t.walk = {};
    *wq = {};
    merge(&q->result, walk);
  }
  StepResult sub = {};
  int rc = rider_spark_stage_stop(s, &sub);
  rc = sub_stop(&q->result, sub, rc, out);
  if (rc != ZARN_OK) return rc;
  t.effects_state = 0;
  t.effects_error = 0;
  return stop_finish(q, out);
}
