// Reaches into a render core for tests that cannot include its headers (those that include
// the engine host's, whose names overlap the renderer's).
#pragma once

#include <stdint.h>

struct RenderCore;

// The frame capture's step state: non-zero while a capture step is open.
void core_capture_step_state_set(RenderCore* core, uint32_t state);
// Holds the core as a command running on it would (1), or lets it go (0).
void core_held_set(RenderCore* core, uint32_t held);
