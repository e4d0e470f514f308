// The race session's PreRace operation as the gameplay retire ends it: a PreRace start whose
// reset run has riders still to reset is carried to its end, and a live PreRace operation
// is committed for its owner (or for whoever holds it when the session itself finishes it).
// Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameModule;
struct RaceSession;

// 1 while a PreRace start's reset run is under way and not stopped by a failure.
int race_session_prerace_start_pending(const RaceSession* session);
// 0 when no PreRace operation is live, 2 when owner holds it, 1 otherwise.
uint32_t race_session_prerace_live(const RaceSession* session, const void* owner);
// One step of the pending start's run for its owner: 16 or 11 while a rider still resets;
// result done once the run ended (its errors, or the failure that stopped it, in error).
int race_session_prerace_start_finish(RaceSession* session, GameModule* module, StepResult* result);
// The commit of the live PreRace operation: for owner, or with a null owner for the one that
// holds it. 16 while a rider still resets; result done when nothing is live any more.
int race_session_prerace_finish(RaceSession* session, const void* owner, StepResult* result);
