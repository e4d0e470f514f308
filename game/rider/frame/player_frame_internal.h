// What the player frame's sources share: the entry guard, the state reset and the failure
// test of the physics step.
#pragma once

#include <stdint.h>

#include "game/rider/frame/player_frame.h"

struct PlayerFrameState;

namespace player_frame_detail {

// 22 for a null session, one that is not open, or without a gameplay context or game module.
int session_check(RaceSession* session);
// Runs body under the game module's actor-call lock (see player_frame.h).
int guarded(RaceSession* session, int (*body)(RaceSession* session, void* data), void* data);
// Clears the frame state, and the session's split-frame words with it.
void state_clear(RaceSession* session);
// Marks the frame split and owned by the token.
void split_mark(RaceSession* session, const void* owner);
// 1 when the module's current level flags hold the hold bit.
uint32_t hold_bit(RaceSession* session);
int step_context_fill(RaceSession* session, RiderStepContext* out);
// The physics stage run of a split frame: 16 plainly while the step record keeps no error,
// every other failure reported.
int physics_run(RaceSession* session, uint32_t* finished);

}  // namespace player_frame_detail
