/*
 * Turns 2D primitives and ribbons into vertices in the current frame buffer plus pooled commands
 * in the draw list, and also builds fog parameters and forwards the terrain drain. An emitter
 * claims a record at the pool cursor, writes vertices at frame_vertex_count, stamps the depth of
 * the current view snapshot and adds the record to the list. For each new frame index,
 * frame_vertex_buffer_select and prims_2d_pool_select have to run before any emitter, since they
 * reset the shared count and cursor. A latched context error makes both emitters return at once.
 */
#include "gfx/draw/frame_vertices.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_view.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

int unbuilt_patches_draw(void*, DrawContext*, DrawCommandList*) { return 129; }
// Takes the place of a missing table in the render settings, so the terrain call has a function to
// reach; its 129 goes back to the caller unchanged.
const TerrainPrepareOps kUnbuiltTerrain = {unbuilt_patches_draw};

uint32_t bank_of(const DrawContext* d) { return (uint32_t)d->frame_index & 1u; }

Prims2dCommand* bank_base(const DrawContext* d) { return (Prims2dCommand*)d->pools_first[2].bank[bank_of(d)]; }

// Records of the current bank still free; 0 without a pool or with the cursor outside it.
uint32_t pool_left(const DrawContext* d) {
  Prims2dCommand* base = bank_base(d);
  Prims2dCommand* cursor = (Prims2dCommand*)d->pools_first[2].cursor;
  // A cursor left in the other bank also counts as outside, so after a change of frame parity the
  // emitters draw nothing until prims_2d_pool_select has run.
  if (!base || cursor < base || cursor >= base + PRIMS_2D_BANK_RECORDS) return 0;
  return (uint32_t)(base + PRIMS_2D_BANK_RECORDS - cursor);
}

uint32_t list_left(const DrawContext* d, const DrawCommandList* l) {
  const uint64_t used = l->banks[bank_of(d)].count;
  return used >= DRAW_LIST_BANK_ENTRIES ? 0 : (uint32_t)(DRAW_LIST_BANK_ENTRIES - used);
}

bool emit_off(const DrawContext* d) {
  const RenderSettings* s = d->renderer ? d->renderer->settings : nullptr;
  return s && (s->state.prims_2d_switches & PRIMS_2D_EMIT_OFF);
}

// Doubled from the 0..128 scale, clamped to a byte.
uint32_t channel(int32_t value) {
  // Doubling as unsigned avoids signed overflow. 64 gives 128, 128 gives 256 and is clamped to
  // 255, and a negative value gives 0.
  const int32_t v = (int32_t)((uint32_t)value * 2u);
  return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)v;
}

float snapshot_depth(DrawContext* d) {
  const int32_t view = draw_view_snapshot_index(d);
  return view < 0 ? 0.0f : draw_view_snapshot_extra(d, (uint32_t)view);
}

// Does no bounds check of its own: the caller must have seen pool_left above 0.
Prims2dCommand* take_record(DrawContext* d) {
  Prims2dCommand* r = (Prims2dCommand*)d->pools_first[2].cursor;
  d->pools_first[2].cursor = r + 1;
  return r;
}

bool record_add(DrawContext* d, DrawCommandList* l, Prims2dCommand* r) {
  if (draw_list_add(d, l, (DrawCommand*)r, d->state)) return true;
  draw_context_fail(d);
  return false;
}

}  // namespace

const TerrainPrepareOps* terrain_prepare_ops_unbuilt() { return &kUnbuiltTerrain; }

int frame_vertex_buffers_create(DrawContext* d) {
  if (!d) return 0;
  for (void* b : d->frame_vertex_buffers)
    if (b) return 0;
  // Collected locally first, so a failed allocation can free the earlier ones and leave the
  // context untouched.
  void* made[FRAME_VERTEX_BUFFERS] = {};
  for (uint32_t i = 0; i < FRAME_VERTEX_BUFFERS; i++) {
    made[i] = calloc(1, FRAME_VERTEX_BYTES);
    if (!made[i]) {
      for (void* b : made) free(b);
      return 0;
    }
  }
  memcpy(d->frame_vertex_buffers, made, sizeof made);
  return 1;
}

int frame_vertex_buffers_destroy(DrawContext* d) {
  if (!d) return 0;
  if (d->batcher && d->batcher->pending_submission) return 0;
  d->frame_vertices = nullptr;
  d->frame_vertex_count = 0;
  for (void*& b : d->frame_vertex_buffers) {
    free(b);
    b = nullptr;
  }
  return 1;
}

int frame_vertex_buffer_select(DrawContext* d) {
  if (!d || !d->batcher) return 0;
  // The unsigned cast keeps the remainder in 0..2.
  void* b = d->frame_vertex_buffers[(uint32_t)d->frame_index % FRAME_VERTEX_BUFFERS];
  if (!b) return 0;
  d->frame_vertices = b;
  d->frame_vertex_count = 0;
  return 1;
}

int prims_2d_pool_create(DrawContext* d) {
  if (!d || d->pools_first[2].bank[0]) return 0;
  Prims2dCommand* pool = (Prims2dCommand*)calloc(PRIMS_2D_RECORDS, sizeof(Prims2dCommand));
  if (!pool) return 0;
  // The handler is set once for both banks. The emitters never write it, so it has to survive each
  // reuse of a record.
  for (uint32_t i = 0; i < PRIMS_2D_RECORDS; i++) pool[i].handler = &draw_command_handlers[DRAW_CMD_PRIMS_2D];
  d->pools_first[2].bank[0] = pool;
  // Both banks share one allocation, which is why prims_2d_pool_destroy frees bank 0 alone.
  d->pools_first[2].bank[1] = pool + PRIMS_2D_BANK_RECORDS;
  d->pools_first[2].cursor = bank_base(d);
  return 1;
}

void prims_2d_pool_destroy(DrawContext* d) {
  if (!d) return;
  free(d->pools_first[2].bank[0]);
  // Clearing the bank pointers makes pool_left report 0, so later emits return quietly.
  d->pools_first[2] = DrawPool{};
}

void prims_2d_pool_select(DrawContext* d) {
  if (d) d->pools_first[2].cursor = bank_base(d);
}

void draw_emit_prims_2d(DrawContext* d, DrawCommandList* l, int32_t n, const Prims2dVertex* in) {
  if (!d || !l || draw_context_failed(d)) return;
  const int64_t total = (int64_t)d->frame_vertex_count + n;
  // These quiet limits come before the error checks below, so a bad call made while emission is
  // switched off latches nothing. With 32,760 vertices used, 7 more fit and 8 are refused.
  if (emit_off(d) || total > 32767 || pool_left(d) == 0 || list_left(d, l) == 0) return;
  if (total < 0 || n < 0 || !d->frame_vertices || (n > 0 && !in)) {
    draw_context_fail(d);
    return;
  }
  Prims2dCommand* r = take_record(d);
  r->flags = PRIMS_2D_FLAG_COLOURED;
  const uint32_t first = d->frame_vertex_count;
  d->frame_vertex_count = (uint32_t)total;
  FrameVertex* out = (FrameVertex*)d->frame_vertices + first;
  const bool textured = d->state && d->state->textures[0] >= 0;
  for (int32_t i = 0; i < n; i++) {
    out[i].x = in[i].x;
    out[i].y = in[i].y;
    out[i].z = in[i].z;
    // Alpha 128, red 64 and no green or blue pack to 0xFF800000.
    out[i].colour = channel(in[i].alpha) << 24 | channel(in[i].red) << 16 | channel(in[i].green) << 8 |
                    channel(in[i].blue);
    if (textured) {
      out[i].u = in[i].u;
      out[i].v = in[i].v;
    }
  }
  if (textured) r->flags |= PRIMS_2D_FLAG_TEXTURED;
  r->count = (uint16_t)n;
  r->first = first;
  r->next = 0;
  r->depth = snapshot_depth(d);
  // The snapshot lookup gets a mutable context, so the latch is tested again before the record
  // enters the list.
  if (draw_context_failed(d)) return;
  if (record_add(d, l, r)) d->frame_vertex_words[0] += (uint32_t)(n - 2);
}

void draw_emit_ribbon(DrawContext* d, DrawCommandList* l, const RibbonDesc* rb) {
  if (!d || !l || !rb || draw_context_failed(d)) return;
  const int32_t c = rb->columns, rows = rb->row_count;
  if (rows < 2) return;
  // Each pair of neighbouring rows becomes one command of 2 * c vertices: 4 rows of 10 columns
  // need 60 vertices and 3 records. The whole ribbon is measured up front, so one that exceeds a
  // limit is dropped entirely.
  const int64_t total = 2 * (int64_t)c * (rows - 1) + d->frame_vertex_count;
  if (emit_off(d) || total > 32767 || pool_left(d) < (uint32_t)(rows - 1) || list_left(d, l) < (uint32_t)(rows - 1))
    return;
  if (c < 0 || total < 0 || !d->frame_vertices || !rb->rows) {
    draw_context_fail(d);
    return;
  }
  // Number of columns read from start_column onwards before reading starts again at column 0, held
  // to 0..c.
  int32_t run = rb->end_column - rb->start_column;
  if (run > c) run = c;
  if (run < 0) run = 0;
  for (int32_t i = 0; i + 1 < rows; i++) {
    if (pool_left(d) == 0) {
      draw_context_fail(d);
      return;
    }
    Prims2dCommand* r = take_record(d);
    if (r - bank_base(d) > PRIMS_2D_BANK_RECORDS - 2) return;
    const RibbonVertex* top = rb->rows[i];
    const RibbonVertex* bottom = rb->rows[i + 1];
    if (!top || !bottom) {
      draw_context_fail(d);
      return;
    }
    r->flags = PRIMS_2D_FLAG_COLOURED | PRIMS_2D_FLAG_TEXTURED;
    r->count = (uint16_t)(2 * c);
    r->first = d->frame_vertex_count;
    r->next = 0;
    FrameVertex* out = (FrameVertex*)d->frame_vertices + d->frame_vertex_count;
    // Restarts for every row pair, so the alpha ramp runs across the columns alike in each strip.
    float scale = rb->alpha_scale;
    for (int32_t k = 0; k < c; k++) {
      // With start 5, end 8 and 8 columns, run is 3 and the columns are read as 5, 6, 7, 0, 1, 2,
      // 3, 4.
      const int32_t column = k < run ? rb->start_column + k : k - run;
      // The top row's alpha serves both vertices of the pair; the bottom row's is not read. Alpha
      // 200 at scale 0.5 gives 100.
      const double scaled = x87_mul_f32(x87_load_f32((float)top[column].alpha), scale);
      const int64_t a = scaled <= 0.0 ? 0 : scaled >= 255.0 ? 255 : x87_trunc64(scaled);
      const RibbonVertex* pair[2] = {&top[column], &bottom[column]};
      for (const RibbonVertex* s : pair) {
        out->x = s->x;
        out->y = s->y;
        out->z = s->z;
        out->u = s->u;
        out->v = s->v;
        out->colour = (uint32_t)a << 24 | (uint32_t)s->red << 16 | (uint32_t)s->green << 8 | s->blue;
        out++;
      }
      scale = x87_add_f32_store(x87_load_f32(scale), rb->alpha_step);
    }
    // Advanced before the next row pair, whose first vertex and write position are taken from this
    // count.
    d->frame_vertex_count += (uint32_t)(2 * c);
    r->depth = snapshot_depth(d);
    if (!record_add(d, l, r)) return;
    d->frame_vertex_words[0] += (uint32_t)(2 * c - 2);
  }
}

void fog_params_build(FogParams* out, const FogInput* in) {
  if (!out) return;
  if (!in || !in->enabled) {
    // Only the enabled field is written here; the other fields keep their old contents.
    out->enabled = 0;
    return;
  }
  // Leaves kind at 0 for the none and linear modes, since only the exponential branch sets it.
  memset(out, 0, sizeof *out);
  out->enabled = 1;
  switch (in->mode) {
    case FOG_MODE_NONE:
      out->coefficients[0] = 1.0f;
      out->coefficients[1] = 1.0f;
      break;
    case FOG_MODE_LINEAR:
      x87_linear_ramp_coeffs(in->start, in->end, 8192.0f, out->coefficients);
      break;
    default:  // exponential; an unknown mode is taken as squared
      out->coefficients[0] = 1.5f;
      out->coefficients[1] =
          x87_store_f32(x87_mul_f32_f32(in->density, in->mode == FOG_MODE_EXP ? -0.090168074f : -0.21233003f));
      out->kind = in->mode == FOG_MODE_EXP ? FOG_MODE_EXP : FOG_MODE_EXP2;
      break;
  }
}

int game_renderer_terrain_prepare(DrawContext* d) {
  if (!d || !d->renderer || !d->renderer->settings || !d->renderer->settings->terrain_patches) return 0;
  RenderSettings* s = d->renderer->settings;
  const TerrainPrepareOps* ops = s->terrain_ops ? s->terrain_ops : terrain_prepare_ops_unbuilt();
  return ops->patches_draw(s->terrain_patches, d, (DrawCommandList*)d->renderer->draw_list);
}

void frame_vertex_barrier(void) {
  // Adding 0 keeps the value. The variable is static so that all callers perform their
  // read-modify-write on the same object.
  static std::atomic<uint32_t> order{0};
  order.fetch_add(0, std::memory_order_seq_cst);
}
