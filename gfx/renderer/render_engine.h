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
#include "gfx/renderer/render_module.h"

struct GameGraphicsOps;
struct GameplayModuleNeighbours;
struct ModuleLinks;

// What the game module's render module opens with besides its links: given by whoever
// assembles the program, since the game's links carry none of it.
struct GfxGameOpen {
  DiscScreenArgs disc;
  float (*matrices)[16];
  uint64_t matrix_capacity;
  uint8_t first_frame[256];
  uint32_t patch_count;
};

struct GfxEngine {
  GraphicsBatcher batcher;
  RenderModule* module;        // the game's render module while one is open
  RenderSettings* settings;    // the engine host's, taken when their defaults are written
  const GfxGameOpen* open;     // the game's open inputs; the game's open refuses without them
  RenderModule game_module;    // the record the game's open fills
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

// The engine host's settings: written with their defaults and kept for the game's open.
void gfx_engine_settings_defaults(void* engine, void* settings, uint32_t size);

// The game module's render module over the engine's batcher, its producer and settings: 0,
// 22 without the links, their host, the outputs, the open inputs, the settings or a
// producer, 16 while a module is open, else the module open's code (a failed open stays
// the engine's for its retirement and the next close).
int gfx_game_render_module_open(void* engine, ModuleLinks* links, GameRenderer** renderer, DrawContext** draw);
// 0 closed (also with none open), 22 without the engine, else the module close's code.
int gfx_game_render_module_close(void* engine, ModuleLinks* links);
// The game module's 128-byte render record starts empty.
void gfx_game_render_record_init(void* engine, void* record, uint32_t size);

// The gameplay module's renderer entry over the module's links' draw context; the
// table's context stays the one its other entries share.
void gfx_fill_gameplay_renderer(GameplayModuleNeighbours* table);

// Fills the frame and settings entries of the engine host's table over the engine record.
void gfx_fill_engine_frames(GraphicsOps* table, GfxEngine* engine);
// Fills the render module entries of the game's table over the same record.
void gfx_fill_game_render_module(GameGraphicsOps* table, GfxEngine* engine);
