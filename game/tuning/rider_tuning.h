// The world defaults: the sine table at the game module's creation, every tabled rider
// default after the avalanche system is up, and the engine values once per module at the
// engine's start. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/types/rider_tuning.h"

// 22 for null; 33 unless x87 rounding is to nearest and MXCSR without its six flags is
// 0x9F80 (nothing written), or when an entry is not finite (the ones before it written).
int rider_tuning_sine_init(RiderTuning* tuning);
// The same table into a bare array of up to 640 entries (the game module's own copy).
int rider_tuning_sine_fill(float* sine, uint32_t count);
// 1 when a 640-entry table holds the quarter turn at entry 128 (a filled table), else 0.
int rider_tuning_sine_loaded(const float* sine);
// Every default of the block but the sine table and the engine values, ending with the
// speed tables. The behaviours stay null until the rider side installs them.
void rider_tuning_defaults(RiderTuning* tuning);
void rider_tuning_speed_tables(RiderTuning* tuning);
// 22 for null, 16 once the engine values are set (they stay), else writes them.
int rider_tuning_engine_defaults(RiderTuning* tuning);
