// Folding the steps of a multi-call end into one result: the first two errors kept in
// order, a step that is not done yet answered with its status (16 without one).
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "host/common/status.h"

inline bool step_busy(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

inline void step_add_error(StepResult* r, int32_t e) {
  if (e == 0) return;
  if (r->error == 0) r->error = e;
  else if (r->error2 == 0) r->error2 = e;
}

// A step of an end that has not finished: its status (16 without one) and the result so far.
inline int step_pending(const StepResult* keep, StepResult* out, int rc, uint32_t quiet) {
  *out = *keep;
  out->done = 0;
  out->clean = !out->error && !out->error2 ? quiet : 0;
  return rc != 0 ? rc : ZARN_EBUSY;
}

// One step's answer `r` (status `rc`) folded into `keep`. True when the step is over: done
// (its errors kept) or failed with a code that is not busy (the code kept). False when it
// is still running: `*status` is then what the caller answers, with `out` filled.
inline bool step_fold(StepResult* keep, StepResult* out, int rc, const StepResult& r, int* status) {
  if (!r.done) {
    if (rc != 0 && !step_busy(rc)) {
      step_add_error(keep, rc);
      return true;
    }
    *status = step_pending(keep, out, rc, r.clean);
    return false;
  }
  step_add_error(keep, r.error);
  step_add_error(keep, r.error2);
  return true;
}
