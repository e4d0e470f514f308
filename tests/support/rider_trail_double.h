// A board trail record for the rider effects' tests, made as scene drawing makes it (one
// block with the nine arrays, point flags 1, marks 15, no cut points) but reset to a
// stopped, empty trail (state 0, zero positions and colours) so each case starts alike.
#pragma once

#include "game/rider/effects/rider_trail.h"

// 0, or 22 when the record has arrays, 12 without memory.
int rider_trail_double_create(RiderTrail* trail);
// 22 without arrays.
int rider_trail_double_reset(RiderTrail* trail);
void rider_trail_double_free(RiderTrail* trail);
