// The render module: its open (the renderer, its set-up, the disc error screen, the
// settings link and the terrain patch set) and its retirement, polled by the engine
// thread's retirement until it answers 0: the batcher's release sequence, then the
// emptied command list. The set-up steps owned by later work are entries of one table
// that answer 129 (or 0) until their owners fill them. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"

struct HostContext;
struct TitleProducer;

// The disc error screen's four arguments: three objects and a non-zero word.
struct DiscScreenArgs {
  void* objects[3];
  uint32_t word;
};

// Steps of the set-up that belong to later work. The defaults refuse: 0 for the 1/0
// steps, 129 for the status steps.
struct RendererLaterOps {
  int (*mesh_buckets_open)(DrawContext* context);      // 1/0
  int (*model_hooks_install)(DrawContext* context);    // 1/0
  void (*model_lists_reset)(DrawContext* context);
  int (*disc_screen_open)(RenderModule* module, TitleProducer* producer, const DiscScreenArgs* args);  // status
  int (*terrain_patch_set_open)(RenderModule* module, uint32_t patch_count);                           // status
  int (*disc_screen_close)(RenderModule* module);                                                       // status
  int (*terrain_patch_set_close)(RenderModule* module);                                                 // status
  // What model_hooks_install made, freed by the renderer's release: 1, 0 try again; the
  // default has nothing to free.
  int (*model_hooks_remove)(DrawContext* context);
};
const RendererLaterOps* renderer_later_ops(void);
// Null restores the refusing defaults; returns the table replaced.
const RendererLaterOps* renderer_later_ops_install(const RendererLaterOps* ops);

// The draw command pools in the set-up's order; 1, or 0 at the first that fails.
int game_renderer_init_modules(DrawContext* context);
// The set-up: targets, pools, the target description, the view, the four initial
// rotations, the renderer's draw state, the mutex, the random table, the sphere and the
// first frame. 1 or 0.
int game_renderer_init(GameRenderer* renderer, MatrixStack* stack, float (*storage)[16], uint64_t capacity,
                       const uint8_t first_frame[256]);
// 0, or 22 (arguments, ownership, settings already bound), 12 (memory), 105 (the set-up
// failed while the host stops), 5 (the set-up failed) or a later step's code; the code is
// kept as the module's first error.
int render_module_open(RenderModule* module, RenderSettings* settings, GraphicsBatcher* batcher,
                       TitleProducer* producer, HostContext* host, const DiscScreenArgs* disc, float (*storage)[16],
                       uint64_t capacity, const uint8_t first_frame[256], uint32_t patch_count);

// 1 when the renderer is gone (or there was none); 0 while something it owns is still in
// use, with what was tested left as it was: the caller polls again.
int game_renderer_release(RenderModule* module);
// 0 closed, 22 without a module, 1 off the owner thread, 16 while the terrain parameter is
// attached, the list is held or the host still holds work (5 when nothing moves), or the
// code of a later step.
int render_module_close(RenderModule* module);

// The outstanding items of the batcher: pending submissions, held images, the target
// pair, open tickets, a pending capture and a recorded failure.
uint32_t graphics_batcher_pending_count(const GraphicsBatcher* batcher);

// 0 retired (or nothing to retire), 1 off the owner thread, 22 without a module, batcher or
// producer, 16 while the list is held or refuses its reset, 11 while the host still holds
// work, 5 when nothing moves and nothing is in flight.
int render_module_retire_step(RenderModule* module);
