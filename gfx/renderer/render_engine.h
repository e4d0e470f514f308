// The engine host's graphics: the batcher of the engine thread and the entries of the engine
// host's graphics table over it. A frame request of the engine goes to the title producer
// with the batcher's frame callback registered, so that queued work is flushed before the
// frame is submitted; finishing the frames is the batcher's release sequence.
//
// Engine thread only.
#pragma once

#include <stdint.h>

#include "enginehost/engine/engine_neighbours.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/graphics_batcher.h"

struct GfxEngine {
  GraphicsBatcher batcher;
  RenderModule* module;  // the game's render module while one is open
};

// The frame request (open, draw, close or resize) polled to its end: the status of the
// last step. A producer other than the batcher's refuses (state 1) while the batcher still
// holds work for the first.
TitleStatus gfx_engine_execute_frame(void* engine, TitleProducer* producer, const TitleFrameRequest* request,
                                     TitleFrameRecord* record);
// 1 when the batcher released everything it held on the host.
int gfx_engine_frames_finish(void* engine);
// The render module's retirement step; 0 while no module is open.
int gfx_engine_frames_drain(void* engine);
void gfx_engine_state(void* engine, GraphicsState* out);

// Fills the frame entries of the engine host's table over the engine record.
void gfx_fill_engine_frames(GraphicsOps* table, GfxEngine* engine);
