/*
 * Queues particle emitters as pooled draw commands and draws each one as a series of point passes
 * whose clock and alpha move step by step. Emitting takes a record from the pool, adds it to a
 * draw list with an adjusted render state and fills it from the source. When the command runs, the
 * payload is built once and then submitted per pass, with just the changing fields copied again.
 * The passes step the record in place, so drawing uses up its starting values.
 */
#include "gfx/effects/animated_points.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/effect_pool.h"
#include "gfx/effects/emitter_state.h"
#include "host/float/x87.h"

namespace {

// Source colours are divided by this, so 127.5 becomes 1.0 and 255 becomes 2.0.
const float kColourScale = 127.5f;

DrawPool* pool_of(DrawContext* d) { return draw_pool_of(d, DRAW_CMD_ANIMATED_POINTS); }

AnimatedPointsRecord* take(DrawContext* d) {
  return (AnimatedPointsRecord*)effect_pool_take(d, pool_of(d), ANIMATED_POINTS_RECORD_BYTES,
                                                 ANIMATED_POINTS_BANK_RECORDS);
}

void scaled(float out[4], const float in[4], float divisor) {
  for (int i = 0; i < 4; ++i) out[i] = in[i] / divisor;
}

void handler(void* command, DrawContext* d) { animated_points_draw(command, d); }

}  // namespace

const DrawHandler animated_points_slot = handler;

// Both banks share one zeroed allocation of 2048 records, with bank 1 starting at record 1024, so
// bank[0] is the only pointer that may be freed.
int animated_points_pool_create(DrawContext* d) {
  DrawPool* p = pool_of(d);
  if (!p || p->bank[0]) return 0;
  const uint32_t n = 2 * ANIMATED_POINTS_BANK_RECORDS;
  AnimatedPointsRecord* block = (AnimatedPointsRecord*)calloc(n, sizeof(AnimatedPointsRecord));
  if (!block) return 0;
  for (uint32_t i = 0; i < n; ++i) effect_record_defaults(&block[i], &animated_points_slot);
  p->bank[0] = block;
  p->bank[1] = block + ANIMATED_POINTS_BANK_RECORDS;
  p->cursor = effect_pool_bank(d, p);
  return 1;
}

void animated_points_pool_free(DrawContext* d) { effect_pool_free(pool_of(d)); }

// The three velocity axes are gathered into one array here, which lets the emit step copy them as
// a single block. A null argument leaves the output untouched.
void animated_points_source_from(AnimatedPointsSource* o, const EmitterState* s) {
  if (!o || !s) return;
  o->count = s->count;
  o->ghosts = s->ghosts;
  o->clock = s->clock;
  o->interval = s->interval;
  o->size_spread = s->size_spread;
  o->life_range = s->life_range;
  o->size_base = s->size_base;
  o->life_base = s->life_base;
  o->size_delta = s->size_delta;
  o->ghost_weight = s->ghost_weight;
  o->ghost_spacing = s->ghost_spacing;
  o->random_index = s->random_index;
  memcpy(o->drift, s->drift, 16);
  memcpy(o->position_base, s->position_base, 16);
  memcpy(o->position_axis1, s->position_axis1, 16);
  memcpy(o->position_axis2, s->position_axis2, 16);
  memcpy(o->placed_step, s->placed_step, 16);
  memcpy(o->velocity_base, s->velocity_base, 16);
  memcpy(o->velocity_axis[0], s->velocity_axis1, 16);
  memcpy(o->velocity_axis[1], s->velocity_axis2, 16);
  memcpy(o->velocity_axis[2], s->velocity_axis3, 16);
  memcpy(o->colour_base, s->colour_base, 16);
  memcpy(o->colour_axis1, s->colour_axis1, 16);
  memcpy(o->colour_axis2, s->colour_axis2, 16);
  memcpy(o->colour_rate, s->colour_rate, 16);
}

void draw_emit_animated_points(DrawContext* d, DrawCommandList* l, const AnimatedPointsSource* s) {
  if (!d || draw_context_failed(d)) return;
  if (!l || !s || !d->state) {
    draw_context_fail(d);
    return;
  }
  if (s->count == 0) return;
  AnimatedPointsRecord* r = take(d);
  if (!r) {
    draw_context_fail(d);
    return;
  }
  const RenderStateBlock* sb = d->state_block;
  // The state starts from the state block's defaults when there is a block, else from the current
  // state. Blend bits 2..6 are taken from the current state either way and bit 17 is forced on.
  // The current texture 0 goes to entry 3, the same number as the stage animated_points_submit
  // binds.
  RenderStateRecord st = sb ? sb->defaults : *d->state;
  const uint32_t blend_bits = 0x1Fu << 2;
  st.blend = ((st.blend | (1u << 17)) & ~blend_bits) | (d->state->blend & blend_bits);
  st.control = (st.control & 0x00FFFFFFu) | ((uint32_t)ANIMATED_POINTS_LAYER_BYTE << 24);
  st.textures[3] = d->state->textures[0];
  // The record is added before its fields are written, so the list must not be run until this
  // function has returned.
  if (!draw_list_add(d, l, (DrawCommand*)r, &st)) {
    draw_context_fail(d);
    return;
  }
  const float scale = sb ? sb->effect_scale : 1.0f;
  // The cap of 16384 also keeps the value within the record's 16-bit point_count.
  const uint32_t points = s->count < ANIMATED_POINTS_MAX ? s->count : ANIMATED_POINTS_MAX;
  const float ghosts = (float)s->ghosts;
  r->point_count = (uint16_t)points;
  r->zero = 0;
  r->one = 1.0f;
  // The first pass is the oldest ghost. With 3 ghosts, a weight of 0.2 and a spacing of 0.1, there
  // are 4 passes; alpha starts at 0.4 and the clock 0.3 behind the source. Three steps later the
  // last pass has alpha 1.0 and the source's own clock.
  r->passes = ghosts + 1.0f;
  r->ghost_weight = s->ghost_weight;
  r->pass_alpha = 1.0f - ghosts * s->ghost_weight;
  r->pass_clock = s->clock - ghosts * s->ghost_spacing;
  r->interval = s->interval;
  r->curve_cap = EMITTER_CURVE_CAP;
  r->ghost_spacing = s->ghost_spacing;
  memcpy(r->drift, s->drift, 16);
  r->curve_linear = EMITTER_CURVE_LINEAR;
  r->curve_square = EMITTER_CURVE_SQUARE;
  r->zero2 = 0.0f;
  r->life_per_slot = (s->life_base + s->life_range) / (float)s->count;
  memcpy(r->velocity_axis, s->velocity_axis, sizeof r->velocity_axis);
  memcpy(r->position_axis[0], s->position_axis1, 16);
  memcpy(r->position_axis[1], s->position_axis2, 16);
  memcpy(r->placed_step, s->placed_step, 16);
  scaled(r->colour_axis1, s->colour_axis1, kColourScale);
  scaled(r->colour_axis2, s->colour_axis2, kColourScale);
  scaled(r->colour_rate, s->colour_rate, kColourScale);
  r->size_base = s->size_base * scale;
  r->size_spread = s->size_spread * scale;
  r->size_delta = s->size_delta * scale;
  r->life_base = s->life_base;
  r->life_range = s->life_range;
  memcpy(r->velocity_base, s->velocity_base, 16);
  memcpy(r->position_base, s->position_base, 16);
  scaled(r->colour_base, s->colour_base, kColourScale);
  r->random_index = s->random_index;
  // For example, 100 points with 3 ghosts add 2 * 100 * 4 = 800.
  d->frame_vertex_words[0] += (uint32_t)x87_f32_to_int(2.0f * (float)points * r->passes);
}

int animated_points_payload(AnimatedPointsPayload* p, const AnimatedPointsRecord* r) {
  if (!p || !r) return 0;
  memset(p, 0, sizeof *p);
  const uint8_t* bytes = (const uint8_t*)r;
  // A block offset is the record offset minus 12. These 240 bytes cover record bytes 12..251, so
  // velocity_base at 252 lands at 240 and position_base at 268 lands at 256. Bytes 272..287 stay
  // zero until animated_points_submit writes the colour there.
  memcpy(p->block, bytes + 12, 240);
  memcpy(p->block + 240, r->velocity_base, 16);
  memcpy(p->block + 256, r->position_base, 16);
  const float tail[4] = {0.5f, x87_from_bits32(0x358637BDu), 0.0f, 1.0f};
  memcpy(p->block + 288, tail, 16);
  p->random_index = r->random_index;
  return 1;
}

int animated_points_submit(DrawContext* d, AnimatedPointsPayload* p, const AnimatedPointsRecord* r) {
  if (!d || !p || !r) return 0;
  // These 32 bytes include pass_alpha and pass_clock, the two values that move between passes, so
  // they are copied again on each submit while the rest of the payload is reused.
  memcpy(p->block, (const uint8_t*)r + 12, 32);
  // The pass alpha scales the fourth colour component and leaves the other three as they are.
  const float colour[4] = {r->colour_base[0], r->colour_base[1], r->colour_base[2],
                           r->pass_alpha * r->colour_base[3]};
  memcpy(p->block + 272, colour, 16);
  const EffectRandomTable* t = (const EffectRandomTable*)d->effect_random;
  if (!d->batcher || !t || !t->values || r->point_count == 0 || !d->matrix) return 0;
  EffectRandomPoint* points = nullptr;
  if (!effect_random_points(t, (uint32_t)p->random_index & EFFECT_RANDOM_MASK, r->point_count, &points)) return 0;
  AnimatedPointsBlock block;
  memcpy(block.payload, p->block, sizeof block.payload);
  memcpy(block.matrix, *d->matrix, sizeof block.matrix);
  memcpy(block.eye, d->m.eye, sizeof block.eye);
  memcpy(block.view[0], d->viewport_scale, 16);
  memcpy(block.view[1], d->viewport_offset, 16);
  DrawRequest q = {};
  int ok = draw_request_prepare(d, &q);
  if (ok) {
    q.vertices = points;
    q.vertex_count = r->point_count;
    q.indices = nullptr;
    q.index_count = 0;
    q.kind = ANIMATED_POINTS_PACKET_KIND;
    q.program = ANIMATED_POINTS_PROGRAM;
    q.topology = 0;  // points
    q.blocks[DRAW_BLOCK_KIND19] = &block;
    const BatcherBindings bind = {1, {ANIMATED_POINTS_STAGE, 0, 0}};
    ok = graphics_batcher_draw(d->batcher, &q, &bind);
  }
  // The points belong to this function and are freed whether or not the draw succeeded, and the
  // constant block is a local, so neither may be used after the batcher returns.
  free(points);
  return ok;
}

void animated_points_draw(void* command, DrawContext* d) {
  if (!d || draw_context_failed(d)) return;
  AnimatedPointsRecord* r = (AnimatedPointsRecord*)command;
  AnimatedPointsPayload payload;
  if (!r || !animated_points_payload(&payload, r) || !effect_view_refresh(d)) {
    draw_context_fail(d);
    return;
  }
  // The steps are written to the record itself. Running the same record again would carry on from
  // the moved clock and alpha instead of repeating the passes.
  for (float pass = 0.0f; pass < r->passes; pass = pass + 1.0f) {
    // A refused pass leaves this emitter undrawn; latching would stop every later draw.
    if (!animated_points_submit(d, &payload, r)) return;
    r->pass_clock = r->pass_clock + r->ghost_spacing;
    r->pass_alpha = r->pass_alpha + r->ghost_weight;
  }
}
