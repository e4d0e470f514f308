// The reset that stops every gameplay sound kind by kind: the loop restart block first, then
// the slots keyed by each per-update hook in turn, the cue marker timers and the main cue
// slot, and at the end the request borrow it held and a hook the restart finish dropped.
// Resumable: 16 (or 11) means call again; a reset runs in one mode (1 the begin tail's, 2
// the gameplay stop's) until it completes or is cancelled. Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/engine/bank/sound_slot.h"
#include "host/common/results.h"

struct SoundSystem;

struct SoundResetBlock {
  uint32_t step;  // 0 idle, 12 the restart block, 1..11
  uint32_t mode;  // 1 or 2
  uint32_t cancelled;
  int32_t error;  // latched
  int32_t second_error;
  int32_t result_error;
  uint32_t borrowed;
  SoundOwnedStopCursor cursor;
};

// 22 without sound system, services or owner context, or a system that is not its services'
// current one, or a mode other than 1 and 2; 1 off the engine thread; 16 another mode's
// reset, or the sound host stopping; 105 once cancelled; the latched error.
int sound_reset_step(SoundSystem* system, uint32_t mode, int32_t* done, StepResult* out);
// Mode 2; *out filled while it runs.
int sound_reset_all(SoundSystem* system, StepResult* out);
// The result's first error once done, else the call's status.
int sound_reset_poll(SoundSystem* system, uint32_t mode, int32_t* done);
// Ends a running reset: done at once when none runs, 16 for another mode's.
int sound_reset_cancel(SoundSystem* system, uint32_t mode, StepResult* out);
