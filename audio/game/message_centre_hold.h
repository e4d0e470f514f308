// The message centre's sound hold: while the message centre is open the first rider's two
// loop voices, the looped gameplay cue and the cue slot fall silent, and the sound system
// and the race session stay borrowed until the release. The screen may ask from another
// thread: the request is posted to the engine thread through the draw context and waited on.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;

enum : int32_t {
  MESSAGE_CENTRE_HOLD = 0,
  MESSAGE_CENTRE_RELEASE = 1,
};

// Engine thread: one step of a hold (mode 0) or release (mode 1). *done 1 once the hold
// stands (all four silenced) or the release ended it; 11 and 16 are answered as they are
// for the caller to ask again. `result` (the release's) may be null for a hold.
int message_centre_sound_run(GameplayContext* gameplay, int32_t mode, StepResult* result, int32_t* done);
// Any thread: the run above, at once on the engine thread or posted; a failed post answers
// its status (5 when none). *held the run's done flag; *out the release's result.
int message_centre_sound_hold(GameplayContext* gameplay, int32_t* held);
int message_centre_sound_release(GameplayContext* gameplay, StepResult* out);
