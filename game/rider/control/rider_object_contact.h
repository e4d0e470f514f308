// What an object hit does beside the crash code's velocity change: the rider's ground
// surface hint is dropped (the push moved the rider off the ground cell it named) and
// slow hits in the air grow the stuck accumulator. Engine thread only.
#pragma once

#include "game/rider/control/rider_control.h"

// Clears the rider's ground hint, so that the next ground probe searches afresh; 22
// without the record or its body, 0 when the rider has no hints yet.
int rider_surface_hint_update(RiderControl* c);
// The accumulator grows by amount; 22 without the record or for an amount that is not a
// finite number.
int rider_stuck_add(RiderControl* c, float amount);
