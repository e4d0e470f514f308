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
  IMMEDIATE_SPRITE_TEXTURES = 44,  // the actors' glow sprites, by effect texture index
  DYNAMIC_TABLE_BYTES = 16384,
};

// An input vertex of a vertex run: colour channels on the 0..128 scale, then the position.
struct ImmediateVertex {
  int32_t red, green, blue, alpha;
  float x, y, z;
};
static_assert(sizeof(ImmediateVertex) == 28, "the run's input vertex");

void draw_emit_vertex_range(DrawContext* context, DrawCommandList* list, int32_t n, const ImmediateVertex* vertices);
// A sprite: a world position, half extents, two texture corners and a colour (four
// channels 0..1, packed in this order from the top byte down).
struct ImmediateSprite {
  const float* position;
  float half[2];
  float uv[2][2];
  float colour[4];
  float angle;  // rotated sprites only
};
// The 48-byte sprite vertex: position, colour, corner offset, texture position, 16 bytes
// left alone.
struct SpriteVertex {
  float x, y, z;
  uint32_t colour;
  float offset[2];
  float u, v;
  uint32_t unwritten[4];
};
static_assert(sizeof(SpriteVertex) == 48, "two frame vertex units");
void draw_emit_sprite(DrawContext* context, DrawCommandList* list, const ImmediateSprite* sprite);
void draw_emit_rotated_sprites(DrawContext* context, DrawCommandList* list, uint32_t n, const ImmediateSprite* sprites);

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

// Mist: groups of billboard lists between two corners, faded by their distance.
struct MistBillboard {
  float position[3];
  uint32_t words[3];
};
struct MistGroup {
  float corners[2][3];
  float offset[3];
  const MistBillboard* const* lists;
  const uint32_t* list_counts;
  uint32_t list_count;
};
// The fade of a group at clip depth d (truncated): -1 when skipped.
float mist_group_fade(const RenderSettings* settings, float depth);
void draw_emit_mist_billboards(DrawContext* context, DrawCommandList* list, const RenderStateRecord* state,
                               const MistGroup* groups, uint32_t count);

// View rectangles: the command of its own one-slot table, drawn in the view-rectangle pass.
struct ViewRectsCommand {
  const DrawHandler* handler;
  uint32_t mode;   // 1 or 2
  uint32_t count;  // 0..2
  int32_t rects[2][4];
};
extern const DrawHandler view_rects_handler[1];
// 1 (also for view kinds other than 2 and 3 and a count of 0), or 0.
int draw_emit_view_rects(DrawContext* context, DrawCommandList* list, uint32_t view_kind, uint32_t count,
                         const int32_t rects[2][4]);
// A rectangle clamped to the 640 x 480 screen as x0, y0, x1, y1; false when empty.
bool view_rect_clamp(const int32_t rect[4], int32_t out[4]);

// The immediate entries of the actors' table (vertex runs, the sprite projection, scale
// and glow sprites) and the command kinds' occlusion builder.
void gfx_fill_controller_immediate(ControllerNeighbourOps* table);
void gfx_install_occlusion_builder(void);
