// The animated-points command: an emitter drawn as one record of a per-frame pool whose
// bytes 12..299 are the points program's constant block. No particle is evaluated on the
// CPU; each point's vertex carries its nine random values and its slot index. The record
// points at this folder's handler slot, which draws ghosts + 1 passes. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"

struct EmitterState;

enum : uint32_t {
  ANIMATED_POINTS_BANK_RECORDS = 1024,
  ANIMATED_POINTS_RECORD_BYTES = 304,
  ANIMATED_POINTS_MAX = 16384,
  ANIMATED_POINTS_PACKET_KIND = 19,
  ANIMATED_POINTS_PROGRAM = 24,
  ANIMATED_POINTS_STAGE = 3,
  ANIMATED_POINTS_LAYER_BYTE = 30,  // layer 7 with bits 24..25 = 2
  ANIMATED_POINTS_PAYLOAD_BYTES = 304,
  ANIMATED_POINTS_VIEW_BYTES = 112,
};

// An emitter's parameters as the command reads them.
struct AnimatedPointsSource {
  uint32_t count;
  uint32_t ghosts;
  float clock, interval, size_spread, life_range, size_base, life_base, size_delta, ghost_weight, ghost_spacing;
  int32_t random_index;
  float drift[4];
  float position_base[4], position_axis1[4], position_axis2[4], placed_step[4];
  float velocity_base[4], velocity_axis[3][4];
  float colour_base[4], colour_axis1[4], colour_axis2[4], colour_rate[4];
};

struct AnimatedPointsRecord {
  const DrawHandler* handler;
  uint16_t point_count;
  uint16_t zero;
  float one;              // 12
  float passes;           // 16
  float ghost_weight;     // 20
  float pass_alpha;       // 24
  float pass_clock;       // 28
  float interval;         // 32
  float curve_cap;        // 36
  float ghost_spacing;    // 40
  float drift[4];         // 44
  float curve_linear;     // 60
  float curve_square;     // 64
  float zero2;            // 68
  float life_per_slot;    // 72
  float velocity_axis[3][4];  // 76
  float position_axis[2][4];  // 124
  float placed_step[4];       // 156
  float colour_axis1[4];      // 172
  float colour_axis2[4];      // 188
  float colour_rate[4];       // 204
  float size_base;            // 220
  float size_spread;          // 224
  float size_delta;           // 228
  float reserved0;            // 232
  float life_base;            // 236
  float life_range;           // 240
  float reserved1[2];         // 244
  float velocity_base[4];     // 252
  float position_base[4];     // 268
  float colour_base[4];       // 284
  int32_t random_index;       // 300
};
static_assert(sizeof(AnimatedPointsRecord) == ANIMATED_POINTS_RECORD_BYTES, "the record's layout");

// The constant block of one pass: the payload, then the current view block.
struct AnimatedPointsBlock {
  uint8_t payload[ANIMATED_POINTS_PAYLOAD_BYTES];
  float matrix[16];
  float eye[4];
  float view[2][4];
};
static_assert(sizeof(AnimatedPointsBlock) == ANIMATED_POINTS_PAYLOAD_BYTES + ANIMATED_POINTS_VIEW_BYTES,
              "the block's layout");

struct AnimatedPointsPayload {
  uint8_t block[ANIMATED_POINTS_PAYLOAD_BYTES];
  int32_t random_index;
};

// The handler slot the records point at.
extern const DrawHandler animated_points_slot;

// 1 made, 0 when the pool exists or without memory.
int animated_points_pool_create(DrawContext* context);
// Frees the block and clears both bank starts and the cursor.
void animated_points_pool_free(DrawContext* context);

void animated_points_source_from(AnimatedPointsSource* out, const EmitterState* state);
// Failures latch the sticky error; a count of 0 takes nothing.
void draw_emit_animated_points(DrawContext* context, DrawCommandList* list, const AnimatedPointsSource* source);
// 1/0.
int animated_points_payload(AnimatedPointsPayload* payload, const AnimatedPointsRecord* record);
int animated_points_submit(DrawContext* context, AnimatedPointsPayload* payload, const AnimatedPointsRecord* record);
// The handler: every pass, then the pass clock and alpha move by their steps. A refused
// submit ends the record's passes without latching the sticky error.
void animated_points_draw(void* command, DrawContext* context);
