// Immediate drawing: coloured vertex runs, rectangles through the 2D primitives, the
// present image, occlusion-query quads with their visible fraction, and the dynamic
// buffer table that model drawing takes its vertex buffers from. Each emitter writes the
// frame vertex array and records one command under the current render state. Capacity
// limits are silent for vertex runs; the present image and occlusion quads latch the
// sticky error when their pool or the state stack is full. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"

struct BatcherQuery;
struct ControllerNeighbourOps;
struct OcclusionQuadCommand;

enum : uint32_t {
  IMMEDIATE_VERTEX_RANGE_OFF = 1,
  IMMEDIATE_SPRITES_OFF = 2,
  IMMEDIATE_OCCLUSION_OFF = 4,
  OCCLUSION_NONE = 0xFFFFFFFFu,
  DYNAMIC_TABLE_BYTES = 16384,
};

// An input vertex of a vertex run: colour channels on the 0..128 scale, then the position.
struct ImmediateVertex {
  int32_t red, green, blue, alpha;
  float x, y, z;
};
static_assert(sizeof(ImmediateVertex) == 28, "the run's input vertex");

void draw_emit_vertex_range(DrawContext* context, DrawCommandList* list, int32_t n, const ImmediateVertex* vertices);
void draw_emit_rect_2d(DrawContext* context, DrawCommandList* list, const float corner0[2], const float corner1[2],
                       const float colour[4], float texture_value);
void draw_emit_present_image(DrawContext* context, DrawCommandList* list, uint32_t selector);

// The slot index of the query, or OCCLUSION_NONE.
uint32_t draw_emit_occlusion_quad(DrawContext* context, DrawCommandList* list, float x, float y, float w, float h,
                                  float depth);
float occlusion_visible_fraction(const BatcherQuery* slot, float pixel_count);
// The query draw of the occlusion handler: 1 queued, 0 refused.
int occlusion_quad_submit(DrawContext* context, OcclusionQuadCommand* command);

int dynamic_buffer_table_create(DrawContext* context);
void dynamic_buffer_table_clear(DrawContext* context);
// 0 while a slot is in use.
int dynamic_buffer_table_destroy(DrawContext* context);
int dynamic_buffer_alloc(DrawContext* context, uint64_t bytes, int triple, uint32_t* out_slot);
int dynamic_buffer_free(DrawContext* context, uint32_t slot);

// The immediate entries of the actors' table and the command kinds' occlusion builder.
void gfx_fill_controller_immediate(ControllerNeighbourOps* table);
void gfx_install_occlusion_builder(void);
