// The race stop of a rider: the end of its run after a reset surface, a script's stop or
// a wipeout that recovered or got up. The rider is stopped (submode 9, posed mode 3), its
// sounds stop and the replay stops capturing it. The sound and replay stops belong to
// their owners and are reached through RiderRaceStopOps, whose unbuilt entries answer 129;
// a rider without a bound sound system, or a context without a replay manager, has
// nothing to stop there. Engine thread only, inside the player frame.
#pragma once

#include <stdint.h>

#include "game/rider/control/rider_control.h"

struct RiderRaceStopOps {
  void* context;
  int (*sounds_stop)(void* context, RiderControl* c, void* sound_system);
  int (*capture_stop)(void* context, void* replay_manager, int32_t selection);
};
const RiderRaceStopOps* rider_race_stop_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderRaceStopOps* rider_race_stop_ops_install(const RiderRaceStopOps* ops);
const RiderRaceStopOps* rider_race_stop_ops(void);

// flag: the reset path was asked for; type: 1 a reset surface, 2 a get-up, 3 a recovery,
// 4 a script stop (types 1 and 4 commit the running trick first). The rider's reset or
// control error comes back first; flag and type both 0 do nothing (*done 0). *done is 1
// once the stop took over; a failure is latched in the control error.
int rider_race_stop(RiderControl* c, const RiderControlContext* ctx, int32_t flag, int32_t type, int* done);
