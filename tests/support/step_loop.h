#pragma once

#include <stdint.h>

#include "host/common/status.h"

// Steps a resumable operation until it says done or fails, at most `limit` times: the last
// step's code, or ZARN_ETIMEDOUT when it never finished.
template <typename T>
int run_steps_until_done(int (*step)(T*, int32_t*), T* record, int limit) {
  for (int i = 0; i < limit; ++i) {
    int32_t done = 0;
    int rc = step(record, &done);
    if (rc != 0 || done) return rc;
  }
  return ZARN_ETIMEDOUT;
}
