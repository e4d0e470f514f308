// The per-frame step of a race session's game state: GameInit and Freeride move on, the
// countdown runs out into the race, the race counts its state ticks and ends once every
// human rider has finished. Engine thread only.
#pragma once

#include <stdint.h>

struct RaceSession;

// 22 for a session that is not open or has no gameplay; 16 while a physics step is
// prepared or the physics stop runs; 129 for a kind outside 1..7 or one that differs from
// the requested kind; in the race the status of the transition request.
int race_state_step(RaceSession* session);
// 22 when not open; 16 unless the session counts down and the stage guard allows; the
// race starts when the countdown ticks are used up, else they decrease by 1.
int race_countdown_step(RaceSession* session);

enum : int32_t { RACE_COUNTDOWN_TICKS = 180 };
