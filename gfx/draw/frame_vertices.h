// The frame vertex buffers and the 2D primitive batching of immediate drawing.
//
// Three buffers of 32,768 vertices, one per frame index % 3, so a range written during a
// frame stays valid for the two frames that may still read it. 2D primitives are runs of
// coloured (and optionally textured) vertices recorded as one command each from a pool
// of two banks, one per frame parity. Engine thread only.
//
// Limits on the vertex count, the pool bank and the list bank are silent: the emitters
// return without drawing. Impossible states (no vertex array, a negative count) latch the
// draw context's sticky error.
#pragma once

#include <stdint.h>

struct DrawContext;
struct DrawCommandList;

enum : uint32_t {
  FRAME_VERTEX_BUFFERS = 3,
  FRAME_VERTEX_CAPACITY = 32768,
  FRAME_VERTEX_BYTES = 786432,
  PRIMS_2D_BANK_RECORDS = 6144,
  PRIMS_2D_RECORDS = 2 * PRIMS_2D_BANK_RECORDS,
  PRIMS_2D_FLAG_COLOURED = 1,
  PRIMS_2D_FLAG_TEXTURED = 2,
  PRIMS_2D_EMIT_OFF = 1,  // bits of the state block's 2D primitive switches
  PRIMS_2D_DRAW_OFF = 2,
  FOG_MODE_NONE = 0,
  FOG_MODE_EXP = 1,
  FOG_MODE_EXP2 = 2,
  FOG_MODE_LINEAR = 3,
};

struct FrameVertex {
  float x, y, z;
  uint32_t colour;  // 0xAARRGGBB
  float u, v;
};
static_assert(sizeof(FrameVertex) == 24, "the frame vertex's layout");

struct Prims2dCommand {
  void (*const* handler)(void* command, DrawContext* context);
  uint64_t next;  // null from the emitter
  uint16_t count;
  uint16_t flags;
  uint32_t first;
  float depth;
};

// Input of draw_emit_prims_2d; channels on the 0..128 scale.
struct Prims2dVertex {
  float u, v;
  int32_t red, green, blue, alpha;
  float x, y, z;
};
static_assert(sizeof(Prims2dVertex) == 36, "the input vertex's layout");

struct RibbonVertex {
  uint8_t alpha, red, green, blue;
  float u, v;
  float x, y, z;
};
static_assert(sizeof(RibbonVertex) == 24, "the ribbon vertex's layout");

struct RibbonDesc {
  const RibbonVertex* const* rows;
  int32_t row_count;
  int32_t start_column;
  int32_t end_column;
  int32_t columns;
  float alpha_scale;
  float alpha_step;
};

struct FogInput {
  uint32_t enabled;
  uint32_t mode;
  float start;
  float end;
  float density;
};

struct FogParams {
  float coefficients[2];
  uint32_t enabled;
  uint32_t kind;
  uint32_t reserved[4];
};

// The terrain's per-frame drain, reached through the render settings.
struct TerrainPrepareOps {
  int (*patches_draw)(void* patches, DrawContext* context, DrawCommandList* list);
};
const TerrainPrepareOps* terrain_prepare_ops_unbuilt();

// 1, or 0 (nothing kept) when buffers exist or memory is short.
// Orders the vertex writes made so far before whatever hands them to the host: a full
// barrier (a sequentially consistent read-modify-write, which the thread sanitizer
// understands where it does not understand a bare fence).
void frame_vertex_barrier(void);

int frame_vertex_buffers_create(DrawContext* context);
// 0 while the batcher is busy; else frees the buffers and clears the current array.
int frame_vertex_buffers_destroy(DrawContext* context);
// Makes buffer frame index % 3 current with count 0; 0 without a batcher or buffer.
int frame_vertex_buffer_select(DrawContext* context);

// 1, or 0 when the pool exists or memory is short.
int prims_2d_pool_create(DrawContext* context);
void prims_2d_pool_destroy(DrawContext* context);
// The rotation's reset: the cursor at the first record of bank frame index % 2.
void prims_2d_pool_select(DrawContext* context);

void draw_emit_prims_2d(DrawContext* context, DrawCommandList* list, int32_t count, const Prims2dVertex* vertices);
void draw_emit_ribbon(DrawContext* context, DrawCommandList* list, const RibbonDesc* ribbon);

void fog_params_build(FogParams* out, const FogInput* input);

// The terrain patch set's drain for this frame; 0 without a renderer, settings or set.
int game_renderer_terrain_prepare(DrawContext* context);
