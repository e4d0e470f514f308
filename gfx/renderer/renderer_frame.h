// The renderer frame controller: once per presented frame it finishes the previous bank
// of the command list, presents, captures, clears, sorts and rotates the banks, runs the
// early layers of the new bank, flushes the batcher, reaps retired textures and unlocks,
// in that order. After a failure the sticky error stays set and every later frame fails
// at its first stage without touching the list. Also the readiness check and drain used
// before module switches, and the optional time-series record of each frame.
//
// Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"

enum : uint32_t {
  FRAME_STAGE_PREPARE = 0,
  FRAME_STAGE_LOCK,
  FRAME_STAGE_PRIOR_TAIL,
  FRAME_STAGE_PRESENT,
  FRAME_STAGE_CAPTURE,
  FRAME_STAGE_CLEAR_FOG,
  FRAME_STAGE_SORT_ROTATE,
  FRAME_STAGE_EARLY_CURRENT,
  FRAME_STAGE_FLUSH,
  FRAME_STAGE_TEXTURE_REAP,
  FRAME_STAGE_UNLOCK,
  FRAME_STAGES,
  OCCLUSION_BANK_SLOTS = 256,
};

struct RendererFrameTiming {
  uint64_t frame_start[2];  // monotonic, thread CPU
  uint64_t stage_start[2];
  uint64_t wall[FRAME_STAGES];
  uint64_t cpu[FRAME_STAGES];
  uint32_t stage;        // 0..10, 11 after the frame
  uint32_t clock_valid;  // bit 0 monotonic, bit 1 CPU: every interval well formed
};

// The word a failing stage is reported with.
const char* renderer_frame_stage_word(uint32_t stage);

void game_renderer_frame(DrawContext* context, DrawCommandList* list);
void game_renderer_frame_deferred(DrawContext* context, DrawCommandList* list);
void game_renderer_frame_run(DrawContext* context, DrawCommandList* list, int deferred);
void game_renderer_frame_body(DrawContext* context, DrawCommandList* list, RendererFrameTiming* timing, int deferred);

// 1, or 0 with the detached entries released.
int draw_list_rotate(DrawContext* context, DrawCommandList* list, int deferred);

// 1 with *empty (the current bank holds no entries), or 0 latched.
int game_renderer_ready(GameRenderer* renderer, int* empty);
// 1 when drained (at once for a retired renderer), 0 latched.
int game_renderer_drain(GameRenderer* renderer);
// 1 when the renderer's failure record is the host's orderly stop (state 11): the renderer
// is lost for good and whatever tears down after it must not wait on it. 0 otherwise,
// also without a draw context or batcher.
int game_renderer_lost(const DrawContext* context);

void renderer_frame_time_sample(uint64_t out[2]);
void renderer_frame_timing_advance(RendererFrameTiming* timing, uint32_t next);
void renderer_frame_trace(const DrawContext* context, const RendererFrameTiming* timing, uint32_t cycle_before,
                          int deferred);

// The failure records dropped past their cap (32 lines each per process); the close prints
// RENDERER_FRAME_FAILURE_SUPPRESSED when any was.
uint64_t renderer_frame_failures_suppressed(void);
void renderer_frame_failures_suppressed_report(void);
