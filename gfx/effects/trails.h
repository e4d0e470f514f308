// Trails drawn by the trail programs: the ring points of an emitter packed in batches of
// 64 (42 with colours) into per-frame records whose bytes 24..311 are the program's
// constant block; a long ring takes a chain of records. The records point at this
// folder's handler slot. Engine thread only; failures latch the draw context's sticky
// error.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/effects/particle_emitter.h"

enum : uint32_t {
  TRAIL_BANK_RECORDS = 256,
  TRAIL_RECORD_BYTES = 328,
  TRAIL_BLOCK_BYTES = 3120,
  TRAIL_PLAIN_BATCH = 64,
  TRAIL_COLOURED_BATCH = 42,
  TRAIL_MAX_PARTICLES = 16384,
  TRAIL_PLAIN_PAYLOAD_BYTES = 2496,
  TRAIL_COLOURED_PAYLOAD_BYTES = 2480,
  TRAIL_PLAIN_KIND = 15,
  TRAIL_PLAIN_PROGRAM = 22,
  TRAIL_COLOURED_KIND = 17,
  TRAIL_COLOURED_PROGRAM = 24,
};

struct TrailRecord {
  const DrawHandler* handler;
  TrailRecord* next;
  int32_t particle_count;
  uint8_t coloured;
  uint8_t pad[3];
  float one;                  // 24
  float passes;               // 28
  float ghost_weight;         // 32
  float pass_alpha;           // 36
  float time_offset;          // 40
  float interval;             // 44
  float curve_cap;            // 48
  float ghost_spacing;        // 52
  float drift[4];             // 56
  float curve_linear;         // 72
  float curve_square;         // 76
  float zero;                 // 80
  float ring_per_count;       // 84
  float velocity_axis[3][4];  // 88
  float position_axis[2][4];  // 136
  float placed_step[4];       // 168
  float colour_axis1[4];      // 184
  float colour_axis2[4];      // 200
  float colour_rate[4];       // 216
  float size_base;            // 232
  float size_spread;          // 236
  float size_delta;           // 240
  float reserved0;            // 244
  float life_base;            // 248
  float life_range;           // 252
  float reserved1[2];         // 256
  float velocity_base[4];     // 264
  float position_base[4];     // 280
  float colour_base[4];       // 296
  int32_t random_index;       // 312
  uint32_t reserved2;         // 316
  uint8_t* points;            // 320: the point block
};
static_assert(sizeof(TrailRecord) == TRAIL_RECORD_BYTES, "the trail record's layout");

// The constant block of a trail pass: the payload, then the current view block.
struct TrailPayload {
  uint8_t block[TRAIL_PLAIN_PAYLOAD_BYTES];
  int32_t random_index;
  int32_t particle_count;
  uint8_t coloured;
};

extern const DrawHandler trail_slot;

// The sprites of sprite-mode trails, drawn by the renderer's immediate drawing above this
// folder. The unbuilt table latches 129 at the first sprite.
struct TrailSpriteOps {
  // One world sprite with half-size (size, size), texture corners (0, 0) and (1, 1) and
  // colour alpha, then three channels, 0..1.
  void (*emit)(DrawContext* context, DrawCommandList* list, const float position[4], float size,
               const float colour[4]);
  // Whether one more sprite fits in the frame.
  bool (*room)(DrawContext* context);
};
const TrailSpriteOps* trail_sprite_ops_unbuilt(void);
// Null restores the unbuilt table; returns the one before.
const TrailSpriteOps* trail_sprite_ops_install(const TrailSpriteOps* ops);
const TrailSpriteOps* trail_sprite_ops(void);

// One emitter's trail: sprites when its sprite-mode flag is set, else records.
void trail_draw(DrawContext* context, DrawCommandList* list, ParticleEmitter* emitter);
// The emitter's draw state for its layer: texture frame, blend and layer. 0 with *ok 1 when
// there is something to draw, 0 with *ok 0 when not, 22 for a missing argument, a texture
// selector past 80, no texture table or a blend index outside the table.
int effect_item_prepare(ParticleEmitter* emitter, uint32_t layer, DrawContext* context, const uint32_t* blend_table,
                        uint32_t blend_count, int* ok);
// Prepare, then the trail under the emitter's draw state; failures latch.
void effect_item_draw(ParticleEmitter* emitter, uint32_t layer, DrawContext* context, DrawCommandList* list,
                      const uint32_t* blend_table, uint32_t blend_count);

// 1 made, 0 when the pool exists or without memory.
int trail_pool_create(DrawContext* context);
void trail_pool_free(DrawContext* context);
// Copies the next link, particle count, bytes 24..315, the point block contents and the
// coloured flag.
void trail_record_copy(TrailRecord* to, const TrailRecord* from);
// Record emission of one emitter's trail; colours may be null.
void trail_emit(DrawContext* context, DrawCommandList* list, ParticleEmitter* emitter,
                const ParticleTrail* colours);
// 1/0.
int trail_payload(TrailPayload* payload, const TrailRecord* record);
// The first 32 bytes again from the record and the colour with the pass alpha.
void trail_payload_refresh(TrailPayload* payload, const TrailRecord* record);
// The batcher's answer, 0 on a refusal.
int trail_submit(DrawContext* context, const TrailPayload* payload);
// The handler: every record of the chain, every pass. A refused submit ends the trail's
// passes without latching the sticky error.
void trail_draw_records(void* command, DrawContext* context);
