// The words every resumable rider stage of this folder keeps alike: the entry check, the
// first failure kept, and the stop record that gathers a stop's results over its calls.
#pragma once

#include <stdint.h>

#include "game/loop/race_session.h"
#include "game/rider/record/frame_session.h"
#include "host/common/results.h"
#include "host/common/status.h"

namespace stage_words {

// 0 when the stage may work; *done is cleared first.
inline int enter(RaceSession* s, uint32_t* done) {
  if (done) *done = 0;
  if (!s || !done || !s->initialised) return ZARN_EINVAL;
  return ZARN_OK;
}

// Keeps the first failure in *error and hands rc back.
inline int store(int32_t* error, int rc) {
  if (rc != ZARN_OK && *error == ZARN_OK) *error = rc;
  return rc;
}

// A predecessor's answer: 0 once it is done; its failures are kept in *error, a wait (16)
// is not.
inline int predecessor(int32_t* error, int rc, uint32_t done) {
  if (!done) {
    if (rc == ZARN_OK) return ZARN_EBUSY;
    if (rc != ZARN_EBUSY) store(error, rc);
    return rc;
  }
  return store(error, rc);
}

// The frame's rider at i in *out; 120 kept in *error when there is none or it is not valid.
inline int rider_at(RaceSession* s, int32_t* error, uint32_t i, Rider** out) {
  Rider* r = race_session_rider_at(s, i);
  *out = r;
  if (!r || !race_session_rider_valid(s, i, r)) return store(error, ZARN_ENODATA);
  return ZARN_OK;
}

// Keeps the first error and error2 of from in into.
inline void merge(StepResult* into, const StepResult& from) {
  if (from.error && !into->error) into->error = from.error;
  if (from.error2 && !into->error2) into->error2 = from.error2;
}

// The stop record of slot, opened with error on the stop's first call.
inline QuiesceRecord* stop_begin(RaceSession* s, uint32_t slot, int32_t error) {
  QuiesceRecord* q = &s->quiesce[slot];
  if (!q->active) {
    *q = {};
    q->active = 1;
    q->result.error = error;
  }
  return q;
}

// Merges a sub-stop's result into *into; 0 once it is done, else *out shows the gathered
// result and the answer is the sub-stop's failure or 16.
inline int sub_stop(StepResult* into, const StepResult& sub, int rc, StepResult* out) {
  merge(into, sub);
  if (sub.done) return ZARN_OK;
  *out = *into;
  return rc != ZARN_OK ? rc : ZARN_EBUSY;
}

// Hands the gathered result out as done and closes the stop record.
inline int stop_finish(QuiesceRecord* q, StepResult* out) {
  *out = q->result;
  out->done = 1;
  *q = {};
  return out->error2;
}

}  // namespace stage_words
