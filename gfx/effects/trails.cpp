/*
 * Draws an emitter's ring of points in one of two ways, chosen by draw_flag in trail_draw.
 * trail_emit packs the ring into chained pool records and queues the first on a draw list;
 * trail_draw_records later walks that chain and submits one draw per ghost pass. sprite_trail
 * instead works out the particles here and hands them to the installed sprite operations.
 * effect_item_draw wraps either path with the emitter's own render state. Errors are latched on
 * the draw context, and the entry points that draw do nothing once it has failed.
 */
#include "gfx/effects/trails.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/effect_pool.h"
#include "gfx/texture/effect_textures.h"
#include "host/float/x87.h"

namespace {

const float kColourScale = 127.5f;
// One slot more than a batch has points, so the last segment has an end point too.
const uint32_t kPlainSlots = TRAIL_PLAIN_BATCH + 1;        // positions, then velocities
const uint32_t kColouredSlots = TRAIL_COLOURED_BATCH + 1;  // positions, velocities, colours
// Byte offset of the points in the payload. The header fields end at 288, and the bytes between
// stay zero.
const uint32_t kPayloadPoints = 416;

DrawPool* pool_of(DrawContext* d) { return draw_pool_of(d, DRAW_CMD_TRAIL); }

TrailRecord* take(DrawContext* d) {
  TrailRecord* r = (TrailRecord*)effect_pool_take(d, pool_of(d), TRAIL_RECORD_BYTES, TRAIL_BANK_RECORDS);
  return r && r->points ? r : nullptr;
}

// The block stride depends on r->coloured, so that flag must be set before a point is stored or
// read.
float* slot_of(TrailRecord* r, uint32_t block, uint32_t j) {
  const uint32_t slots = r->coloured ? kColouredSlots : kPlainSlots;
  return (float*)(r->points + ((uint64_t)block * slots + j) * 16);
}

// The position's w becomes the point's place in the batch, while the velocity keeps its own w, the
// visible flag.
void store_point(TrailRecord* r, uint32_t j, const ParticleEmitter* e, const ParticleTrail* x, int32_t p,
                 float w) {
  float* pos = slot_of(r, 0, j);
  memcpy(pos, e->positions[p], 12);
  pos[3] = w;
  memcpy(slot_of(r, 1, j), e->velocities[p], 16);
  if (x) memcpy(slot_of(r, 2, j), x->colours[p], 16);
}

void scaled(float out[4], const float in[4]) {
  for (int i = 0; i < 4; ++i) out[i] = in[i] / kColourScale;
}

// Sets up the first pass; trail_draw_records moves it on. With 3 ghosts and weight 0.25, passes is
// 4 and pass_alpha starts at 0.25, reaching 1 in the last pass. The caller has already ruled out a
// count of 0, which ring_per_count divides by.
void fill_header(TrailRecord* r, const EmitterState* s, int32_t ring, float effect_scale) {
  const float ghosts = (float)s->ghosts;
  r->one = 1.0f;
  r->passes = ghosts + 1.0f;
  r->ghost_weight = s->ghost_weight;
  r->pass_alpha = 1.0f - ghosts * s->ghost_weight;
  r->time_offset = 0.0f;
  r->interval = s->interval;
  r->curve_cap = EMITTER_CURVE_CAP;
  r->ghost_spacing = s->ghost_spacing;
  memcpy(r->drift, s->drift, 16);
  r->curve_linear = EMITTER_CURVE_LINEAR;
  r->curve_square = EMITTER_CURVE_SQUARE;
  r->zero = 0.0f;
  r->ring_per_count = (float)ring / (float)s->count;
  memcpy(r->velocity_axis[0], s->velocity_axis1, 16);
  memcpy(r->velocity_axis[1], s->velocity_axis2, 16);
  memcpy(r->velocity_axis[2], s->velocity_axis3, 16);
  memcpy(r->position_axis[0], s->position_axis1, 16);
  memcpy(r->position_axis[1], s->position_axis2, 16);
  memcpy(r->placed_step, s->placed_step, 16);
  scaled(r->colour_axis1, s->colour_axis1);
  scaled(r->colour_axis2, s->colour_axis2);
  scaled(r->colour_rate, s->colour_rate);
  r->size_base = s->size_base * effect_scale;
  r->size_spread = s->size_spread * effect_scale;
  r->size_delta = s->size_delta * effect_scale;
  r->life_base = s->life_base;
  r->life_range = s->life_range;
  memcpy(r->velocity_base, s->velocity_base, 16);
  memcpy(r->position_base, s->position_base, 16);
  scaled(r->colour_base, s->colour_base);
  r->random_index = s->random_index;
}

// The batch's share of the emitter's particles, rounded down: 50 points of a ring of 150 with
// count 600 give 200. The product is taken in 64 bits, and ring must be above 0.
int32_t batch_count(uint64_t points, uint32_t count, int32_t ring) {
  const uint64_t n = points * count / (uint64_t)ring;
  return n < TRAIL_MAX_PARTICLES ? (int32_t)n : (int32_t)TRAIL_MAX_PARTICLES;
}

void handler(void* command, DrawContext* d) { trail_draw_records(command, d); }

}  // namespace

const DrawHandler trail_slot = handler;

// Both banks and their point blocks share one zeroed allocation, with the records in front and the
// points behind. An existing pool is refused, so its memory is not lost.
int trail_pool_create(DrawContext* d) {
  DrawPool* p = pool_of(d);
  if (!p || p->bank[0]) return 0;
  const uint32_t n = 2 * TRAIL_BANK_RECORDS;
  uint8_t* block = (uint8_t*)calloc(n, TRAIL_RECORD_BYTES + TRAIL_BLOCK_BYTES);
  if (!block) return 0;
  TrailRecord* records = (TrailRecord*)block;
  uint8_t* points = block + (uint64_t)n * TRAIL_RECORD_BYTES;
  for (uint32_t i = 0; i < n; ++i) {
    TrailRecord* r = &records[i];
    effect_record_defaults(r, &trail_slot);
    r->points = points + (uint64_t)i * TRAIL_BLOCK_BYTES;
  }
  p->bank[0] = records;
  p->bank[1] = records + TRAIL_BANK_RECORDS;
  p->cursor = effect_pool_bank(d, p);
  return 1;
}

void trail_pool_free(DrawContext* d) { effect_pool_free(pool_of(d)); }

// Copies the point block by content, so the target needs a block of its own. next is copied as
// well, which trail_emit has to undo.
void trail_record_copy(TrailRecord* to, const TrailRecord* from) {
  if (!to || !from || to == from) return;
  to->next = from->next;
  to->particle_count = from->particle_count;
  memcpy((uint8_t*)to + 24, (const uint8_t*)from + 24, 316 - 24);
  if (to->points && from->points) memcpy(to->points, from->points, TRAIL_BLOCK_BYTES);
  to->coloured = from->coloured;
}

void trail_emit(DrawContext* d, DrawCommandList* l, ParticleEmitter* e, const ParticleTrail* x) {
  // A context that has already failed is left alone; the checks below latch a failure themselves.
  if (!d || draw_context_failed(d)) return;
  if (!l || !e) {
    draw_context_fail(d);
    return;
  }
  const EmitterState* s = &e->state;
  if (s->count == 0) return;
  const int32_t ring = e->count;
  if (ring <= 0 || (uint64_t)ring > e->capacity || !e->positions || !e->velocities || !d->state || (x && !x->colours)) {
    draw_context_fail(d);
    return;
  }
  TrailRecord* r = take(d);
  if (!r) {
    draw_context_fail(d);
    return;
  }
  r->coloured = x ? 1 : 0;
  const uint32_t capacity = x ? TRAIL_COLOURED_BATCH : TRAIL_PLAIN_BATCH;
  // Works on a copy, so the context's current state keeps its own slot 3.
  RenderStateRecord st = *d->state;
  st.textures[3] = st.textures[0];
  // Only the first record goes on the list; later batches are reached through next.
  if (!draw_list_add(d, l, (DrawCommand*)r, &st)) {
    draw_context_fail(d);
    return;
  }
  fill_header(r, s, ring, d->state_block ? d->state_block->effect_scale : 1.0f);
  const float step = x ? 0.7f : 1.0666667f;  // a batch's points at 60 per second
  uint32_t j = 0;
  int32_t point = 0;
  // Goes from the newest point to the oldest: with ring 4 and write_index 2 the order is 3, 0, 1,
  // 2.
  for (int32_t seg = 1; seg <= ring; ++seg) {
    point = (int32_t)(((int64_t)e->write_index + seg) % ring);
    // The remainder takes the sign of write_index + seg, so a negative one is brought back into
    // the ring.
    if (point < 0) point += ring;
    if (j == capacity) {
      // The next batch's first point also closes this one, so the two meet without a gap; it is
      // stored again below as point 0 of the new record.
      store_point(r, capacity, e, x, point, (float)capacity);
      r->particle_count = batch_count(capacity, s->count, ring);
      TrailRecord* n = take(d);
      if (!n) {
        // The record is already queued, so its chain must end here before the early return.
        r->next = nullptr;
        draw_context_fail(d);
        return;
      }
      r->next = n;
      trail_record_copy(n, r);
      // Nine table values belong to each particle, so the new batch goes on where this one stops:
      // 200 particles move the index by 1800. Unsigned arithmetic keeps the product defined if it
      // wraps.
      n->random_index = (int32_t)(((uint32_t)r->particle_count * 9u + (uint32_t)r->random_index) & 0x7FFFu);
      // r->next was set before the copy, so n now points at itself; without this line the walk
      // over the chain would never end.
      n->next = nullptr;
      // The copied offset is that of the batch before, so offsets add up along the chain.
      n->time_offset = n->time_offset + step;
      r = n;
      j = 0;
    }
    store_point(r, j, e, x, point, (float)j);
    ++j;
  }
  // The last point again, so the program's segment after it has both ends.
  memcpy(slot_of(r, 0, j), slot_of(r, 0, j - 1), 16);
  // j is at least 1, as the ring is not empty, and at most the capacity, which the extra slot
  // takes.
  memcpy(slot_of(r, 1, j), slot_of(r, 1, j - 1), 16);
  if (x) memcpy(slot_of(r, 2, j), slot_of(r, 2, j - 1), 16);
  r->particle_count = batch_count(j, s->count, ring);
  r->next = nullptr;
  // Adds two per ring point and pass: a ring of 10 with 3 ghosts adds 80.
  d->frame_vertex_words[0] += 2u * (uint32_t)ring * (s->ghosts + 1u);
}

// Lays the record out as one block: 240 header bytes, velocity base at 240, position base at 256,
// the pass colour at 272 and the points at their fixed offset.
int trail_payload(TrailPayload* p, const TrailRecord* r) {
  if (!p || !r || !r->points) return 0;
  memset(p, 0, sizeof *p);
  memcpy(p->block, (const uint8_t*)r + 24, 240);
  memcpy(p->block + 240, r->velocity_base, 16);
  memcpy(p->block + 256, r->position_base, 16);
  trail_payload_refresh(p, r);
  const uint32_t slots = r->coloured ? kColouredSlots : kPlainSlots;
  const uint32_t blocks = r->coloured ? 3 : 2;
  memcpy(p->block + kPayloadPoints, r->points, (uint64_t)slots * 16 * blocks);
  p->random_index = r->random_index;
  p->particle_count = r->particle_count;
  p->coloured = r->coloured;
  return 1;
}

// Brings the payload up to date after time_offset and pass_alpha have moved. The points are the
// same in all passes, so they are not copied again.
void trail_payload_refresh(TrailPayload* p, const TrailRecord* r) {
  if (!p || !r) return;
  memcpy(p->block, (const uint8_t*)r + 24, 32);
  const float colour[4] = {r->colour_base[0], r->colour_base[1], r->colour_base[2], r->pass_alpha * r->colour_base[3]};
  memcpy(p->block + 272, colour, 16);
}

// Draws one pass with one vertex per particle, built from the random table starting at the batch's
// index. It returns 0 without latching an error; the caller decides what a refusal means.
int trail_submit(DrawContext* d, const TrailPayload* p) {
  if (!d || !p) return 0;
  const EffectRandomTable* t = (const EffectRandomTable*)d->effect_random;
  if (!d->batcher || !t || !t->values || !d->matrix || p->particle_count < 1 ||
      p->particle_count > (int32_t)TRAIL_MAX_PARTICLES)
    return 0;
  EffectRandomPoint* points = nullptr;
  if (!effect_random_points(t, (uint32_t)p->random_index & EFFECT_RANDOM_MASK, (uint32_t)p->particle_count, &points))
    return 0;
  // The payload, then the current view block: matrix, eye and the two viewport vectors.
  alignas(16) uint8_t block[TRAIL_PLAIN_PAYLOAD_BYTES + 112];
  // The view data follows directly after the payload, so its offset depends on the form. The
  // buffer is sized for the plain payload, which the coloured one must not exceed.
  const uint32_t bytes = p->coloured ? TRAIL_COLOURED_PAYLOAD_BYTES : TRAIL_PLAIN_PAYLOAD_BYTES;
  memcpy(block, p->block, bytes);
  memcpy(block + bytes, *d->matrix, 64);
  memcpy(block + bytes + 64, d->m.eye, 16);
  memcpy(block + bytes + 80, d->viewport_scale, 16);
  memcpy(block + bytes + 96, d->viewport_offset, 16);
  DrawRequest q = {};
  int ok = draw_request_prepare(d, &q);
  if (ok) {
    q.vertices = points;
    q.vertex_count = (uint32_t)p->particle_count;
    q.kind = p->coloured ? TRAIL_COLOURED_KIND : TRAIL_PLAIN_KIND;
    q.program = p->coloured ? TRAIL_COLOURED_PROGRAM : TRAIL_PLAIN_PROGRAM;
    q.topology = 0;
    q.blocks[p->coloured ? DRAW_BLOCK_KIND17 : DRAW_BLOCK_KIND15] = block;
    const BatcherBindings bind = {1, {3, 0, 0}};
    ok = graphics_batcher_draw(d->batcher, &q, &bind);
  }
  // The points belong to this function once effect_random_points succeeds, so they are freed
  // whether or not the draw went through.
  free(points);
  return ok;
}

void trail_draw_records(void* command, DrawContext* d) {
  if (!d || draw_context_failed(d)) return;
  if (!effect_view_refresh(d)) {
    draw_context_fail(d);
    return;
  }
  for (TrailRecord* r = (TrailRecord*)command; r; r = r->next) {
    TrailPayload payload;
    if (!trail_payload(&payload, r)) {
      draw_context_fail(d);
      return;
    }
    // Each pass shifts the time offset by the ghost spacing and raises the alpha. The record's own
    // fields change, so a record serves for one drawing only.
    for (float pass = 1.0f; pass - 1.0f < r->passes; pass = pass + 1.0f) {
      // A refused pass leaves this trail undrawn; latching would stop every later draw.
      if (!trail_submit(d, &payload)) return;
      r->time_offset = r->time_offset + r->ghost_spacing;
      r->pass_alpha = r->pass_alpha + r->ghost_weight;
      trail_payload_refresh(&payload, r);
    }
  }
}

// ---- sprite mode -------------------------------------------------------------------------------

namespace {

// Stands in until sprite operations are installed: it draws nothing and sets the sticky error,
// keeping one that is already there.
void sprite_unbuilt(DrawContext* d, DrawCommandList*, const float*, float, const float*) {
  if (d && d->sticky_error == 0) d->sticky_error = 129;
}
bool room_unbuilt(DrawContext*) { return true; }
const TrailSpriteOps kUnbuiltSprites = {sprite_unbuilt, room_unbuilt};
const TrailSpriteOps* g_sprites = &kUnbuiltSprites;

struct Walk {
  const float* table;
  uint32_t index;
  // Steps before it reads, so a walk starting at index 0 returns table[1] first.
  float next() {
    index = (index + 1) & EFFECT_RANDOM_MASK;
    return table[index];
  }
  void skip(uint32_t n) { index = (index + n) & EFFECT_RANDOM_MASK; }
};

// NaN fails both compares and comes back unchanged.
float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// The ghost passes of one living particle; false once nothing more can be drawn.
bool particle_passes(DrawContext* d, DrawCommandList* l, const EmitterState* s, const float P[3], const float V[3],
                     const float C[4], float size, float t, float effect_scale) {
  const float* m = d->m.world_view_projection;
  const float near_limit = d->view->near_z;
  const float alpha = C[3] / 128.0f;
  float tp = t, factor = 1.0f;
  // The first pass is the particle itself at full alpha; ghosts follow at earlier times and fade
  // by ghost_weight. This is the reverse of the record path, where alpha rises.
  for (uint32_t pass = 0; pass <= s->ghosts; ++pass) {
    const float k = emitter_curve(tp < EMITTER_CURVE_CAP ? tp : EMITTER_CURVE_CAP);
    float pos[4];
    for (int i = 0; i < 3; ++i) pos[i] = (P[i] + s->drift[i] * tp) + (s->drift[i] - V[i]) * k;
    pos[3] = 1.0f;
    const float depth = ((pos[0] * m[3] + pos[1] * m[7]) + pos[2] * m[11]) + pos[3] * m[15];
    // Points at or before the near limit are not emitted, which for a limit of 0 or more also
    // keeps the divisions by depth below away from zero.
    if (depth > near_limit) {
      if (!g_sprites->room(d)) return false;
      float half = size;
      // Holds the projected size at 128: with scale 1 and depth 2 a size of 400 would project to
      // 200 and is cut to 256.
      if (size / depth * effect_scale > 128.0f) half = 128.0f / effect_scale * depth;
      const float colour[4] = {clamp01(alpha * factor), C[0], C[1], C[2]};
      g_sprites->emit(d, l, pos, half, colour);
      if (draw_context_failed(d)) return false;
    }
    factor = factor - s->ghost_weight;
    tp = tp - s->ghost_spacing;
    // A ghost from before the particle's birth does not exist, and later ones would lie further
    // back still.
    if (tp < 0.0f) break;
  }
  return true;
}

void sprite_trail(DrawContext* d, DrawCommandList* l, ParticleEmitter* e) {
  const EffectRandomTable* table = (const EffectRandomTable*)d->effect_random;
  const int32_t ring = e->count;
  // The table must hold its full number of four-byte values, because the walk wraps through it by
  // mask without checking again.
  if (!d->view || ring <= 0 || (uint64_t)ring > e->capacity || !e->positions || !e->velocities || !table ||
      !table->values || table->value_bytes < 4ull * EFFECT_RANDOM_VALUES) {
    draw_context_fail(d);
    return;
  }
  const EmitterState* s = &e->state;
  // Whole particles per segment, with the remainder dropped: count 100 over 32 points gives 3. A
  // count below the ring length gives 0, and nothing is emitted.
  const uint32_t per = s->count / (uint32_t)ring;
  const float step = per ? 1.0f / (float)per : 0.0f;
  const float scale = d->state_block ? d->state_block->effect_scale : 1.0f;
  Walk w = {table->values, (uint32_t)s->random_index & EFFECT_RANDOM_MASK};
  float batch_start = 0.0f;
  for (int32_t first = 1; first <= ring; first += TRAIL_PLAIN_BATCH) {
    const int32_t last = first + (int32_t)TRAIL_PLAIN_BATCH - 1 < ring ? first + (int32_t)TRAIL_PLAIN_BATCH - 1 : ring;
    float t = batch_start;
    for (int32_t seg = first; seg <= last; ++seg) {
      int64_t newer = ((int64_t)e->write_index + seg) % ring;
      // The oldest point has no older neighbour, so its segment uses the same point at both ends,
      // like the repeated closing slot in trail_emit.
      int64_t older = seg == ring ? newer : ((int64_t)e->write_index + seg + 1) % ring;
      if (newer < 0 || older < 0) {
        draw_context_fail(d);
        return;
      }
      const float* p0 = e->positions[newer];
      const float* p1 = e->positions[older];
      const float* v0 = e->velocities[newer];
      const float* v1 = e->velocities[older];
      // A hidden point still uses up its time and nine values per particle, so the particles
      // behind it keep their ages and random values.
      if (v0[3] == 0.0f) {
        t = t + (float)per * s->interval;
        w.skip(9 * per);
        continue;
      }
      float v = 0.0f;
      for (uint32_t n = 0; n < per; ++n) {
        const float lifetime = w.next() * s->life_range + s->life_base;
        if (t >= lifetime) {
          // The lifetime took the first of nine values; skipping the other eight keeps the next
          // particle in step.
          w.skip(8);
        } else {
          float u[9];
          for (int i = 1; i <= 8; ++i) u[i] = w.next();
          float P[3], V[3], C[4];
          for (int i = 0; i < 3; ++i) {
            // v runs from 0 towards 1 across the segment, placing particles evenly between the
            // newer and the older point before the random spread is added.
            P[i] = p0[i] + (p1[i] - p0[i]) * v;
            V[i] = v0[i] + (v1[i] - v0[i]) * v;
            P[i] = (((P[i] + s->position_base[i]) + s->position_axis1[i] * u[2]) + s->position_axis2[i] * u[1]) +
                   s->placed_step[i] * t;
            V[i] = (((V[i] + s->velocity_base[i]) + s->velocity_axis1[i] * u[5]) + s->velocity_axis2[i] * u[4]) +
                   s->velocity_axis3[i] * u[3];
          }
          // Colour changes with age alone, whereas size below follows the share of the particle's
          // own life: halfway through, half of size_delta has been added.
          for (int i = 0; i < 4; ++i)
            C[i] = ((s->colour_base[i] + s->colour_axis1[i] * u[7]) + s->colour_axis2[i] * u[6]) + s->colour_rate[i] * t;
          // Only the three channels are scaled here; alpha stays in 0..128 because particle_passes
          // divides it.
          for (int i = 0; i < 3; ++i) C[i] = clamp01(C[i] / 128.0f);
          const float size = t * s->size_delta / lifetime + (s->size_spread * u[8] + s->size_base);
          if (!particle_passes(d, l, s, P, V, C, size, t, scale)) return;
        }
        v = v + step;
        t = t + s->interval;
      }
    }
    // Computed from the batch length instead of taken from t, so the rounding of many small
    // additions does not carry into the next batch.
    batch_start = batch_start + (float)((uint32_t)(last - first + 1) * per) * s->interval;
  }
}

}  // namespace

const TrailSpriteOps* trail_sprite_ops_unbuilt(void) { return &kUnbuiltSprites; }
// Returns the operations that were in place, so a caller can put them back later.
const TrailSpriteOps* trail_sprite_ops_install(const TrailSpriteOps* ops) {
  const TrailSpriteOps* before = g_sprites;
  g_sprites = ops ? ops : &kUnbuiltSprites;
  return before;
}
const TrailSpriteOps* trail_sprite_ops(void) { return g_sprites; }

void trail_draw(DrawContext* d, DrawCommandList* l, ParticleEmitter* e) {
  if (!d || draw_context_failed(d)) return;
  if (!l || !e || !d->renderer || !d->renderer->settings) {
    draw_context_fail(d);
    return;
  }
  if (!e->draw_flag) {
    // No colour trail is passed, so this path makes plain records.
    trail_emit(d, l, e, nullptr);
    return;
  }
  sprite_trail(d, l, e);
}

// Tells two kinds of no apart: 22 is bad input, which effect_item_draw latches as a failure, while
// 0 with *ok still 0 means there is nothing to draw, as for a disabled emitter or one without
// rings.
int effect_item_prepare(ParticleEmitter* e, uint32_t layer, DrawContext* d, const uint32_t* blends,
                        uint32_t blend_count, int* ok) {
  if (!e || !d || !ok) return 22;
  *ok = 0;
  if (!e->enabled || !e->positions || !e->velocities) return 0;
  const int64_t frame = x87_f32_to_int(e->frame);
  const int64_t selector = frame + (int64_t)e->first_texture;
  if (frame < 0 || selector > (int64_t)EMITTER_TEXTURE_SELECTOR_MAX || !d->effect_textures) return 22;
  const int32_t slot = effect_texture_selector(d, (uint32_t)selector);
  // No slot for the texture only leaves the item undrawn for now.
  if (slot < 0) return 0;
  if (!blends || e->layer_index < 0 || (uint32_t)e->layer_index >= blend_count) return 22;
  RenderStateRecord* st = &e->render_state;
  // The blend value goes into bits 2 to 6 and the layer into the top six bits of control; the
  // other bits stay. Blend 3 is stored as 12, and a layer above 63 loses its higher bits.
  st->blend = (st->blend & ~(0x1Fu << 2)) | ((blends[e->layer_index] & 0x1Fu) << 2);
  st->control = (st->control & 0x03FFFFFFu) | ((layer & 0x3Fu) << 26);
  // The slot number as one 32-bit value over the first two selectors.
  const uint32_t word = (uint32_t)slot;
  // Slot 70000, for example, becomes 4464 in the first selector and 1 in the second.
  st->textures[0] = (int16_t)(word & 0xFFFFu);
  st->textures[1] = (int16_t)(word >> 16);
  *ok = 1;
  return 0;
}

void effect_item_draw(ParticleEmitter* e, uint32_t layer, DrawContext* d, DrawCommandList* l, const uint32_t* blends,
                      uint32_t blend_count) {
  if (!d || draw_context_failed(d)) return;
  int ok = 0;
  if (effect_item_prepare(e, layer, d, blends, blend_count, &ok) != 0) {
    draw_context_fail(d);
    return;
  }
  if (!ok) return;
  // The push must succeed before the state is overwritten, since the pop at the end is what
  // restores the caller's state.
  if (!draw_context_state_can_push(d) || draw_context_state_push(d) != 0) {
    draw_context_fail(d);
    return;
  }
  *d->state = e->render_state;
  trail_draw(d, l, e);
  // Reached even when trail_draw has failed the context, so pushes and pops stay paired.
  draw_context_state_pop(d);
}
