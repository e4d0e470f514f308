// The render module's retirement: polled by the engine thread's retirement until it
// answers 0, it runs the batcher's release sequence and empties the command list once
// the host holds nothing more. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"

// The outstanding items of the batcher: pending submissions, held images, the target
// pair, open tickets, a pending capture and a recorded failure.
uint32_t graphics_batcher_pending_count(const GraphicsBatcher* batcher);

// 0 retired (or nothing to retire), 1 off the owner thread, 22 without a module, batcher or
// producer, 16 while the list is held or refuses its reset, 11 while the host still holds
// work, 5 when nothing moves and nothing is in flight.
int render_module_retire_step(RenderModule* module);
