/*
 * Runs three resumable stages over the session's riders, surface, post and wake, and stops them
 * again. They form a chain: wake runs post as its predecessor, post runs surface, and surface runs
 * course tracking. Progress lives in the session's tail words (state, index, error), so a stage
 * that returned ZARN_EBUSY goes on where it was when called again, while a stored error is
 * returned until the words are cleared. Work outside the chain goes through the g_ops table. The
 * stops work back along the same chain and clear the words.
 */
#include "game/rider/frame/rider_post_stages.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/frame/stage_words.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/contact_watch.h"
#include "host/common/status.h"

namespace {

using stage_words::enter;
using stage_words::merge;
using stage_words::predecessor;
using stage_words::rider_at;
using stage_words::stop_begin;
using stage_words::stop_finish;
using stage_words::store;
using stage_words::sub_stop;

int u_ctx(void*, RaceSession* s, RiderStepContext* out) { return race_session_step_context_get(s, out); }
int u_course(void*, RaceSession* s, uint32_t* done, uint32_t split) {
  return split ? course_tracking_run_split(s, done) : course_tracking_run(s, done);
}
int u_course_stop(void*, RaceSession* s, StepResult* out) { return course_tracking_stop(s, out); }
int u_table(void*, RaceSession*, const int32_t**, uint32_t*) { return ZARN_ENOTSUP; }
int u_effect(void*, RaceSession*, Rider*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
void u_reset(void*, Rider*) {}
int u_sound(void*, Rider*, void**) { return ZARN_ENOTSUP; }
int u_step(void*, void*, Rider*, RiderSoundStepResult*) { return ZARN_ENOTSUP; }
int u_stop(void*, void*, Rider*, StepResult*) { return ZARN_ENOTSUP; }
int u_alert(void*, Rider* r, RaceSession* s) { return rider_alert_level_update(r, s); }
int u_wake(void*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }

// Initialised by position, so the order must match PostStageOps. The last two entries, the wake's
// readiness test and its update, share u_wake.
const PostStageOps kUnbuilt = {nullptr, u_ctx,   u_course, u_course_stop, u_table, u_effect, u_reset,
                               u_sound, u_step,  u_stop,   u_alert,       u_wake,  u_wake};
const PostStageOps* g_ops = &kUnbuilt;

StageTailWords& tail(RaceSession* s) { return rider_session_blocks(s)->tail; }

bool waits(RaceSession* s) { return s->replay_state != 0; }

void second(StepResult* r, int rc) {
  if (rc != ZARN_OK && !r->error2) r->error2 = rc;
}

// The physics record's post_stop is set together with the stop word, so the two are cleared
// together.
void post_clear(RaceSession* s) {
  tail(s).post = {};
  s->physics.post_stop = 0;
}

// The surface stage's predecessor: the course tracking, split when the frame is.
int surface_before(RaceSession* s, uint32_t* done) {
  const uint32_t split = s->player_frame.active && s->player_frame.split;
  return g_ops->course_run(g_ops->context, s, done, split);
}

// The opening of a per-rider stage: 0 once the stage's predecessor before has run to its
// end and the walk over the riders may go on from w.index.
int stage_open(RaceSession* s, uint32_t* done, RaceStageWords StageTailWords::*words,
               int (*before)(RaceSession* s, uint32_t* done)) {
  int rc = enter(s, done);
  if (rc != ZARN_OK) return rc;
  if (waits(s) || race_session_is_busy(s)) return ZARN_EBUSY;
  RaceStageWords& w = tail(s).*words;
  if (w.error != ZARN_OK) return w.error;
  if (w.state == 0) w.state = 1;
  // State 1 lasts as long as the predecessor needs, over several calls if necessary. In state 2
  // the predecessor is not run again, and a later call continues the walk at the kept index.
  if (w.state == 1) {
    uint32_t d = 0;
    rc = before(s, &d);
    rc = predecessor(&w.error, rc, d);
    if (rc != ZARN_OK) return rc;
    w.state = 2;
    w.index = 0;
  }
  return ZARN_OK;
}

}  // namespace

const PostStageOps* post_stage_ops_unbuilt(void) { return &kUnbuilt; }
const PostStageOps* post_stage_ops(void) { return g_ops; }
const PostStageOps* post_stage_ops_install(const PostStageOps* ops) {
  const PostStageOps* before = g_ops;
  // The table is kept by pointer, not copied, so it must stay alive while installed. Null puts the
  // unbuilt table back, which keeps g_ops non-null for the calls that use it untested. The
  // returned table lets the caller restore the earlier one.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

int player_frame_surface_stage(RaceSession* s, uint32_t* done) {
  int rc = stage_open(s, done, &StageTailWords::surface, surface_before);
  if (rc != ZARN_OK) return rc;
  RaceStageWords& w = tail(s).surface;
  for (; w.index < race_session_frame_rider_count(s); ++w.index) {
    Rider* r = nullptr;
    rc = rider_at(s, &w.error, w.index, &r);
    if (rc != ZARN_OK) return rc;
    const int32_t* ids = nullptr;
    uint32_t current = 0;
    rc = g_ops->surface_table(g_ops->context, s, &ids, &current);
    if (rc != ZARN_OK) return store(&w.error, rc);
    if (r->ground.surface_id != -1) {
      if (!ids || !current) return store(&w.error, ZARN_ENODATA);
      // The search uses the id's low byte: 0x103 looks for 3. The first match gives the index;
      // with no match the index becomes SURFACE_TABLE_ENTRIES, one past the last entry, so users
      // of surface_index must expect that value. An id of -1 skips all this and leaves the old
      // index.
      const int32_t low = r->ground.surface_id & 0xFF;
      uint32_t at = SURFACE_TABLE_ENTRIES;
      for (uint32_t i = 0; i < SURFACE_TABLE_ENTRIES; ++i) {
        if (ids[i] == low) {
          at = i;
          break;
        }
      }
      r->ground.surface_index = (int32_t)at;
    }
    int32_t value = 0;
    rc = g_ops->surface_effect_update(g_ops->context, s, r, current, &value);
    // A call that succeeds can still report a code in value; a nonzero one becomes the stage's
    // error.
    if (rc == ZARN_OK && value != 0) rc = value;
    if (rc != ZARN_OK) return store(&w.error, rc);
    g_ops->surface_effect_reset(g_ops->context, r);
  }
  w = {};
  *done = 1;
  return ZARN_OK;
}

int player_frame_post_stage(RaceSession* s, uint32_t* done) {
  int rc = enter(s, done);
  if (rc != ZARN_OK) return rc;
  PostStageWords& w = tail(s).post;
  if (w.stop) return ZARN_ECANCELED;
  if (waits(s)) return ZARN_EBUSY;
  if (w.error != ZARN_OK) return w.error;
  if (w.state == 0) w.state = 1;
  if (w.state == 1) {
    uint32_t d = 0;
    rc = player_frame_surface_stage(s, &d);
    rc = predecessor(&w.error, rc, d);
    if (rc != ZARN_OK) return rc;
    w.state = 2;
    w.index = 0;
  }
  while (w.index < race_session_frame_rider_count(s)) {
    Rider* r = nullptr;
    rc = rider_at(s, &w.error, w.index, &r);
    if (rc != ZARN_OK) return rc;
    if (!rider_session_blocks(s)->watch.hub) return store(&w.error, ZARN_ENODATA);
    if (w.state == 2) {
      void* sound = nullptr;
      rc = g_ops->sound_system(g_ops->context, r, &sound);
      if (rc == ZARN_OK && !sound) rc = ZARN_ENODATA;
      if (rc != ZARN_OK) return store(&w.error, rc);
      // Set before the call, so that a stop arriving between two calls knows this rider's sound
      // step may be unfinished. Only res.done takes it back; an error or a retry without done
      // leaves it set, and player_frame_post_stop then stops the sound.
      w.wait = 1;
      RiderSoundStepResult res = {};
      rc = g_ops->sound_step(g_ops->context, sound, r, &res);
      if (res.done) w.wait = 0;
      if (res.error || res.error2) return store(&w.error, rc != ZARN_OK ? rc : (res.error ? res.error : res.error2));
      // These two codes are not stored: the rider stays in state 2 and the next call steps its
      // sound again. A stored code would be returned by each later call instead.
      if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) return rc;
      if (rc != ZARN_OK) return store(&w.error, rc);
      if (!res.done) return ZARN_EBUSY;
      w.state = 3;
    }
    rc = g_ops->alert_update(g_ops->context, r, s);
    if (rc != ZARN_OK) return store(&w.error, rc);
    ++w.index;
    w.state = 2;
  }
  post_clear(s);
  *done = 1;
  return ZARN_OK;
}

int player_frame_wake_stage(RaceSession* s, uint32_t* done) {
  int rc = stage_open(s, done, &StageTailWords::wake, player_frame_post_stage);
  if (rc != ZARN_OK) return rc;
  RaceStageWords& w = tail(s).wake;
  for (; w.index < race_session_frame_rider_count(s); ++w.index) {
    Rider* r = nullptr;
    rc = rider_at(s, &w.error, w.index, &r);
    if (rc != ZARN_OK) return rc;
    RiderStepContext c;
    memset(&c, 0, sizeof c);
    rc = g_ops->step_context(g_ops->context, s, &c);
    if (rc != ZARN_OK) return store(&w.error, rc);
    rc = g_ops->wake_ready(g_ops->context, r, &c);
    if (rc != ZARN_OK) return store(&w.error, rc);
    // Both numbers are checked before wake_update gets the rider: 0 to WAKE_CHARACTERS - 1 and 0
    // to WAKE_SELECTION_SLOTS - 1.
    if (r->ground.character_index < 0 || r->ground.character_index >= (int32_t)WAKE_CHARACTERS)
      return store(&w.error, ZARN_ERANGE);
    if (r->select.selection < 0 || r->select.selection >= (int32_t)WAKE_SELECTION_SLOTS)
      return store(&w.error, ZARN_ERANGE);
    rc = g_ops->wake_update(g_ops->context, r, &c);
    if (rc != ZARN_OK) return store(&w.error, rc);
  }
  w = {};
  *done = 1;
  return ZARN_OK;
}

int player_frame_surface_stop(RaceSession* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  RaceStageWords& w = tail(s).surface;
  QuiesceRecord* q = stop_begin(s, RACE_QUIESCE_SURFACE_STOP, w.error);
  StepResult sub = {};
  // Course tracking is stopped first. Until that succeeds the surface words are kept, and the stop
  // can be called again.
  int rc = g_ops->course_stop(g_ops->context, s, &sub);
  rc = sub_stop(&q->result, sub, rc, out);
  if (rc != ZARN_OK) return rc;
  w = {};
  return stop_finish(q, out);
}

int player_frame_post_stop(RaceSession* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  PostStageWords& w = tail(s).post;
  // Nothing ran and no stop is under way, so the stop is done at once. The surface stage is not
  // touched in this case.
  if (w.state == 0 && !w.stop) {
    out->done = 1;
    return ZARN_OK;
  }
  if (!w.stop) {
    w.stop = 1;
    s->physics.post_stop = 1;
    // Reached on the first stop call only, so repeated calls keep collecting into one result,
    // which starts from the stage's stored error.
    w.stop_result = {};
    w.stop_result.error = w.error;
  }
  if (w.wait) {
    Rider* r = race_session_rider_at(s, w.index);
    if (!r || !race_session_rider_valid(s, w.index, r)) return ZARN_EINVAL;
    void* sound = nullptr;
    int rc = g_ops->sound_system(g_ops->context, r, &sound);
    if (rc == ZARN_OK && !sound) rc = ZARN_ENODATA;
    if (rc != ZARN_OK) {
      second(&w.stop_result, rc);
      *out = w.stop_result;
      return rc;
    }
    StepResult sub = {};
    rc = g_ops->sound_stop(g_ops->context, sound, r, &sub);
    rc = sub_stop(&w.stop_result, sub, rc, out);
    if (rc != ZARN_OK) return rc;
    w.wait = 0;
  }
  StepResult sub = {};
  int rc = player_frame_surface_stop(s, &sub);
  rc = sub_stop(&w.stop_result, sub, rc, out);
  if (rc != ZARN_OK) return rc;
  *out = w.stop_result;
  out->done = 1;
  // Clearing comes last because it zeroes stop_result, which had to be copied out first. The
  // return value is error2 alone; the stage's own error is reported only through out.
  post_clear(s);
  return out->error2;
}

int player_frame_wake_stop(RaceSession* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  RaceStageWords& w = tail(s).wake;
  QuiesceRecord* q = stop_begin(s, RACE_QUIESCE_WAKE_STOP, w.error);
  const PostStageWords& p = tail(s).post;
  StepResult sub = {};
  int rc = ZARN_OK;
  // An idle post stage would answer done without stopping the surface stage, so the surface stop
  // below runs in either case. Once the post stop has finished, its words are zero and a repeated
  // call skips this block.
  if (p.state != 0 || p.stop) {
    rc = player_frame_post_stop(s, &sub);
    rc = sub_stop(&q->result, sub, rc, out);
    if (rc != ZARN_OK) return rc;
  }
  sub = {};
  rc = player_frame_surface_stop(s, &sub);
  rc = sub_stop(&q->result, sub, rc, out);
  if (rc != ZARN_OK) return rc;
  w = {};
  return stop_finish(q, out);
}
