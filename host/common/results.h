// Small result types shared by the whole program.
#pragma once

#include <stdint.h>

// The result of one call of a resumable step machine. A call that is not finished yet
// returns success with done clear; the caller calls again.
struct StepResult {
  uint32_t done;    // 1 when the operation has finished
  int32_t error;    // first error, 0 for none
  int32_t error2;   // second error (from a clean-up that also failed), 0 for none
  uint32_t clean;   // 1 when the operation left nothing behind to undo
};
static_assert(sizeof(StepResult) == 16, "StepResult is a 16-byte record");

inline void step_result_clear(StepResult* r) {
  r->done = 0;
  r->error = 0;
  r->error2 = 0;
  r->clean = 0;
}

// The 64-bit result of the media source and the disc/package filesystem: the low 32 bits
// hold a kind code of that layer (0 success), the high 32 bits an errno value or 0.
typedef uint64_t MediaResult;

inline MediaResult media_result_make(uint32_t kind, int32_t err) {
  return (MediaResult)kind | ((MediaResult)(uint32_t)err << 32);
}
inline uint32_t media_result_kind(MediaResult r) { return (uint32_t)(r & 0xFFFFFFFFu); }
inline int32_t media_result_errno(MediaResult r) { return (int32_t)(uint32_t)(r >> 32); }
inline bool media_result_ok(MediaResult r) { return media_result_kind(r) == 0; }
