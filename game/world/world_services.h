// The world's small services to the game module and the course reset: the module's world
// render-settings block, and the world rewind of a course reset with its cancel.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct WorldHolder;

// Sets the module's world render-settings block up at creation: the block holds no
// setting of its own yet, so it starts zeroed (a null block or size 0 is left alone).
void world_render_settings_init(void* block, uint32_t size);

// The world rewind of a course reset for owner. The streamed sections and the world's
// records stay as they are across a reset, so the rewind has nothing to hold: it is done
// at once, clean, and *owned is 0 after it. 22 for a missing argument or a holder that is
// not open, 16 while the holder is closing.
int world_database_reset(WorldHolder* holder, const void* owner, int32_t* owned, StepResult* out);
// Gives back what a rewind for owner holds (nothing beyond the reset's call): done, clean.
// 22 for a missing argument.
int world_database_reset_cancel(WorldHolder* holder, const void* owner, StepResult* out);
