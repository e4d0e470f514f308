#include "gfx/renderer/immediate_2d.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/controller_neighbours.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/texture/effect_textures.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

uint32_t bank_of(const DrawContext* d) { return (uint32_t)d->frame_index & 1u; }

bool list_full(const DrawContext* d, const DrawCommandList* l) {
  return l->banks[bank_of(d)].count >= DRAW_LIST_BANK_ENTRIES;
}

uint32_t switches(const DrawContext* d) { return d->state_block ? d->state_block->immediate_switches : 0; }

// 0..128 doubled into a byte: negative doubles give 0.
uint32_t doubled(int32_t c) {
  const int32_t v = (int32_t)((uint32_t)c * 2u);
  return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)v;
}

uint32_t byte_of(float v) {
  const double s = x87_mul_f32(x87_load_f32(v), 255.0f);
  if (!(s > 0.0)) return 0;
  if (s >= 255.0) return 255;
  return (uint32_t)x87_trunc64(s);
}

// The pushed record of a command with its own fixed state: the defaults with the blend and
// control words changed, selectors -1.
bool push_fixed(DrawContext* d, uint32_t blend, uint32_t control) {
  if (!d->renderer || !d->renderer->settings || draw_context_state_push(d) != 0) return false;
  RenderStateRecord r = d->renderer->settings->state.defaults;
  r.blend = blend;
  r.control = control;
  for (int16_t& t : r.textures) t = -1;
  *d->state = r;
  return true;
}

}  // namespace

void draw_emit_vertex_range(DrawContext* d, DrawCommandList* l, int32_t n, const ImmediateVertex* in) {
  if (!d || !l || draw_context_failed(d)) return;
  if (switches(d) & IMMEDIATE_VERTEX_RANGE_OFF) return;
  const int64_t total = (int64_t)d->frame_vertex_count + n;
  DrawPool* pool = draw_pool_of(d, DRAW_CMD_VERTEX_RANGE);
  if (total > SPRITE_VERTEX_LIMIT || list_full(d, l)) return;
  if (n <= 0 || !in || !d->frame_vertices || !pool || !pool->bank[0]) {
    draw_context_fail(d);
    return;
  }
  VertexRangeCommand* c = (VertexRangeCommand*)draw_pool_take(d, DRAW_CMD_VERTEX_RANGE);
  if (!c) return;
  const uint32_t first = d->frame_vertex_count;
  FrameVertex* out = (FrameVertex*)d->frame_vertices + first;
  for (int32_t i = 0; i < n; i++) {
    out[i] = FrameVertex{in[i].x, in[i].y, in[i].z,
                         doubled(in[i].alpha) << 24 | doubled(in[i].red) << 16 | doubled(in[i].green) << 8 |
                             doubled(in[i].blue),
                         0.0f, 0.0f};
  }
  d->frame_vertex_count = (uint32_t)total;
  c->next = nullptr;
  c->count = (uint32_t)n;
  c->first = first;
  d->frame_vertex_words[0] += (uint32_t)(n - 1);
  d->frame_vertex_words[1] += (uint32_t)(n - 1);
  if (!draw_list_add(d, l, (DrawCommand*)c, d->state)) draw_context_fail(d);
}

namespace {

// One sprite with its corner offsets; false when the run must stop.
bool sprite_one(DrawContext* d, DrawCommandList* l, const ImmediateSprite* s, const float offsets[4][2]) {
  if (switches(d) & IMMEDIATE_SPRITES_OFF) return false;
  if (!sprite_vertices_room(d, 8) || list_full(d, l) || !sprite_pool_room(d)) return false;
  SpriteCommand* c = sprite_record_take(d);
  DrawListEntry* e = draw_list_entry_alloc(d, l, d->state);
  if (!c || !e) {
    draw_context_fail(d);
    return false;
  }
  uint32_t unit = 0;
  // Sprite vertices are two units each and start on an even unit.
  if ((d->frame_vertex_count & 1u) && !sprite_vertices_take(d, 1, &unit)) {
    draw_context_fail(d);
    return false;
  }
  if (!sprite_vertices_take(d, 8, &unit)) {
    draw_context_fail(d);
    return false;
  }
  const uint32_t colour = byte_of(s->colour[0]) << 24 | byte_of(s->colour[1]) << 16 | byte_of(s->colour[2]) << 8 |
                          byte_of(s->colour[3]);
  SpriteVertex* v = (SpriteVertex*)((FrameVertex*)d->frame_vertices + unit);
  const float us[4] = {s->uv[0][0], s->uv[1][0], s->uv[0][0], s->uv[1][0]};
  const float vs[4] = {s->uv[0][1], s->uv[0][1], s->uv[1][1], s->uv[1][1]};
  for (uint32_t k = 0; k < 4; k++) {
    v[k].x = s->position[0];
    v[k].y = s->position[1];
    v[k].z = s->position[2];
    v[k].colour = colour;
    v[k].offset[0] = offsets[k][0];
    v[k].offset[1] = offsets[k][1];
    v[k].u = us[k];
    v[k].v = vs[k];
  }
  c->next = nullptr;
  c->mode = 1;
  c->first = (int16_t)(unit / 2);
  frame_triangles_add(d);
  if (!draw_entry_attach_textures(e, (DrawCommand*)c)) {
    draw_context_fail(d);
    return false;
  }
  return true;
}

}  // namespace

void draw_emit_sprite(DrawContext* d, DrawCommandList* l, const ImmediateSprite* s) {
  if (!d || !l || !s || !s->position || draw_context_failed(d)) return;
  const float w = s->half[0], h = s->half[1];
  const float offsets[4][2] = {{x87_expr_neg(w), x87_expr_neg(h)}, {w, x87_expr_neg(h)}, {x87_expr_neg(w), h}, {w, h}};
  sprite_one(d, l, s, offsets);
}

void draw_emit_rotated_sprites(DrawContext* d, DrawCommandList* l, uint32_t n, const ImmediateSprite* sprites) {
  if (!d || !l || (n && !sprites) || draw_context_failed(d)) return;
  for (uint32_t i = 0; i < n; i++) {
    const ImmediateSprite* s = &sprites[i];
    if (!s->position) return;
    float sn = 0.0f, cs = 0.0f;
    if (!x87_sincos_f32(s->angle, &cs, &sn)) return;
    const float w = s->half[0], h = s->half[1];
    const float corners[4][2] = {{x87_expr_neg(w), x87_expr_neg(h)}, {w, x87_expr_neg(h)}, {x87_expr_neg(w), h}, {w, h}};
    float offsets[4][2];
    for (uint32_t k = 0; k < 4; k++) {
      const float x = corners[k][0], y = corners[k][1];
      offsets[k][0] = x87_expr_add(x87_expr_mul(x, cs), x87_expr_mul(y, sn));
      offsets[k][1] = x87_expr_sub(x87_expr_mul(y, cs), x87_expr_mul(x, sn));
    }
    if (!sprite_one(d, l, s, offsets)) return;
  }
}

void draw_emit_rect_2d(DrawContext* d, DrawCommandList* l, const float c0[2], const float c1[2], const float colour[4],
                       float texture_value) {
  if (!d || !c0 || !c1 || !colour) return;
  const int32_t r = (int32_t)(byte_of(colour[1]) / 2), g = (int32_t)(byte_of(colour[2]) / 2),
                b = (int32_t)(byte_of(colour[3]) / 2), a = (int32_t)(byte_of(colour[0]) / 2);
  // The 2D emitter doubles its 0..128 channels; a byte's half doubles back to it (odd
  // bytes lose their lowest bit).
  const float xs[4] = {c0[0], c1[0], c0[0], c1[0]}, ys[4] = {c0[1], c0[1], c1[1], c1[1]};
  const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
  Prims2dVertex v[4];
  for (uint32_t i = 0; i < 4; i++) v[i] = Prims2dVertex{us[i], vs[i], r, g, b, a, xs[i], ys[i], texture_value};
  draw_emit_prims_2d(d, l, 4, v);
}

void draw_emit_present_image(DrawContext* d, DrawCommandList* l, uint32_t selector) {
  if (!d || !l || draw_context_failed(d)) return;
  if (selector >= 2048 || !draw_context_state_can_push(d) || !d->renderer || !d->renderer->settings) {
    draw_context_fail(d);
    return;
  }
  const RenderStateRecord defaults = d->renderer->settings->state.defaults;
  if (!push_fixed(d, (defaults.blend & 0x0FE2007Fu) | 0x00100A00u, (defaults.control & 0x03FFFFFFu) | 0x64000000u)) {
    draw_context_fail(d);
    return;
  }
  PresentImageCommand* c = (PresentImageCommand*)draw_pool_take(d, DRAW_CMD_PRESENT_IMAGE);
  TextureSlot* slot = nullptr;
  if (!c) {
    draw_context_fail(d);
  } else {
    c->selector = selector;
    c->slot = nullptr;
    if (draw_list_add_target(d, l, (DrawCommand*)c, d->state, (int32_t)selector, &slot)) c->slot = slot;
    else draw_context_fail(d);
  }
  draw_context_state_pop(d);
}

uint32_t draw_emit_occlusion_quad(DrawContext* d, DrawCommandList* l, float x, float y, float w, float h, float depth) {
  if (!d || !l || draw_context_failed(d) || (switches(d) & IMMEDIATE_OCCLUSION_OFF)) return OCCLUSION_NONE;
  const uint32_t bank = bank_of(d);
  // Each bank has its own half of the slots.
  const bool slot_room = d->occlusion_next >= bank * 256u && d->occlusion_next < bank * 256u + 256u;
  DrawPool* pool = draw_pool_of(d, DRAW_CMD_OCCLUSION_QUAD);
  if (!d->frame_vertices || d->frame_vertex_count + 4 > SPRITE_VERTEX_LIMIT || !pool || !pool->bank[0] ||
      !slot_room || !draw_context_state_can_push(d)) {
    draw_context_fail(d);
    return OCCLUSION_NONE;
  }
  const uint32_t index = d->occlusion_next;
  BatcherQuery* q = (BatcherQuery*)d->occlusion_slots[index];
  if (q->state == 2 && !q->done && !graphics_batcher_flush_if_queued(d->batcher, q)) {
    draw_context_fail(d);
    return OCCLUSION_NONE;
  }
  OcclusionQuadCommand* c = (OcclusionQuadCommand*)draw_pool_take(d, DRAW_CMD_OCCLUSION_QUAD);
  if (!c) {
    draw_context_fail(d);
    return OCCLUSION_NONE;
  }
  const uint32_t first = d->frame_vertex_count;
  const float xs[4] = {x, x, x87_expr_add(x, w), x87_expr_add(x, w)};
  const float ys[4] = {x87_expr_add(y, h), y, x87_expr_add(y, h), y};
  FrameVertex* v = (FrameVertex*)d->frame_vertices + first;
  for (uint32_t i = 0; i < 4; i++) {
    v[i] = FrameVertex{xs[i], ys[i], depth, 0xFFFFFFFFu, 0.0f, 0.0f};
    c->corners[i][0] = xs[i];
    c->corners[i][1] = ys[i];
  }
  d->frame_vertex_count += 4;
  c->first = first;
  c->slot = index;
  c->query = q;
  *q = BatcherQuery{1, 0, 0, 0};
  ++d->occlusion_next;
  const RenderStateRecord defaults = d->renderer->settings->state.defaults;
  if (!push_fixed(d, (defaults.blend & 0xFFE00003u) | 0x00060A1Cu, (defaults.control & 0x1Fu) | 0x16000000u)) {
    draw_context_fail(d);
    return OCCLUSION_NONE;
  }
  const bool added = draw_list_add(d, l, (DrawCommand*)c, d->state) != nullptr;
  draw_context_state_pop(d);
  if (!added) {
    draw_context_fail(d);
    return OCCLUSION_NONE;
  }
  return index;
}

float occlusion_visible_fraction(const BatcherQuery* q, float pixels) {
  if (!q) return 0.0f;
  float reference;
  memcpy(&reference, &q->word, sizeof reference);
  if (!(pixels > 0.0f) || !(reference > 0.0f)) return 0.0f;
  const float need = x87_expr_mul(pixels, reference);
  const float passed = (float)q->result;
  if (passed >= need) return 1.0f;
  return x87_expr_div(passed, need);
}

int occlusion_quad_submit(DrawContext* d, OcclusionQuadCommand* c) {
  if (!d || !d->batcher || !c || !c->query) return 0;
  const uint8_t* buffer = (const uint8_t*)d->frame_vertex_buffers[(uint32_t)d->frame_index % FRAME_VERTEX_BUFFERS];
  if (!buffer || (uint64_t)c->first + 4 > FRAME_VERTEX_CAPACITY) return 0;
  // The query draw reads position and colour of each vertex.
  uint8_t quad[4][16];
  for (uint32_t i = 0; i < 4; i++) memcpy(quad[i], buffer + ((uint64_t)c->first + i) * sizeof(FrameVertex), 16);
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) return 0;
  r.vertices = quad;
  r.vertex_count = 4;
  r.kind = 12;
  r.program = 13;
  r.topology = 4;
  r.visibility = 1;
  if (!graphics_batcher_draw_query(d->batcher, &r, c->query)) return 0;
  const GraphicsBatcher* b = d->batcher;
  const float factor = r.aspect_factor != 0.0f ? r.aspect_factor : r.second_scale != 0.0f ? r.second_scale : 1.0f;
  const float ow = b->output_width ? (float)b->output_width : 1.0f, oh = b->output_height ? (float)b->output_height : 1.0f;
  const float reference =
      x87_expr_mul(x87_expr_div((float)r.target_height, oh), x87_expr_div(x87_expr_mul(factor, (float)r.target_width), ow));
  memcpy(&c->query->word, &reference, sizeof reference);
  return 1;
}

// ---- mist -------------------------------------------------------------------------------

float mist_group_fade(const RenderSettings* s, float depth) {
  const float far_z = s ? s->mist[0] : 25000.0f, start = s ? s->mist[1] : 18000.0f;
  if (depth >= far_z) return -1.0f;
  if (depth < start) return 1.0f;
  return x87_expr_div(x87_expr_sub(far_z, depth), x87_expr_sub(far_z, start));
}

void draw_emit_mist_billboards(DrawContext* d, DrawCommandList* l, const RenderStateRecord* state,
                               const MistGroup* groups, uint32_t count) {
  if (!d || !l || draw_context_failed(d)) return;
  if (!state || (count && !groups) || !d->renderer) {
    draw_context_fail(d);
    return;
  }
  for (uint32_t g = 0; g < count; g++) {
    const MistGroup& group = groups[g];
    float centre[4] = {x87_expr_mul(x87_expr_add(group.corners[0][0], group.corners[1][0]), 0.5f),
                       x87_expr_mul(x87_expr_add(group.corners[0][1], group.corners[1][1]), 0.5f),
                       x87_expr_mul(x87_expr_add(group.corners[0][2], group.corners[1][2]), 0.5f), 1.0f};
    float clip[4];
    x87_vec4_mul_mat4(clip, centre, d->m.world_view_projection);
    const float depth = (float)x87_trunc64(x87_load_f32(clip[3]));
    const float fade = mist_group_fade(d->renderer->settings, depth);
    if (fade < 0.0f) continue;
    for (uint32_t k = 0; k < group.list_count; k++) {
      const MistBillboard* list = group.lists ? group.lists[k] : nullptr;
      const uint32_t n = group.list_counts ? group.list_counts[k] : 0;
      for (uint32_t i = 0; i < n && list; i++) {
        MistCommand* c = (MistCommand*)draw_pool_take(d, DRAW_CMD_MIST_BILLBOARDS);
        if (!c || list_full(d, l)) {
          draw_context_fail(d);
          return;
        }
        float p[4] = {x87_expr_add(list[i].position[0], group.offset[0]),
                      x87_expr_add(list[i].position[1], group.offset[1]),
                      x87_expr_add(list[i].position[2], group.offset[2]), 1.0f};
        memcpy(c->words, p, sizeof p);
        memcpy(&c->words[4], &fade, 4);
        memcpy(&c->words[5], list[i].words, sizeof list[i].words);
        float view[4];
        x87_vec4_mul_mat4(view, p, d->m.world_view);
        const uint32_t key = (uint32_t)x87_trunc64(x87_load_f32(view[3])) & 0x7FFFFu;
        DrawListEntry* e = draw_list_add(d, l, (DrawCommand*)c, state);
        if (!e) {
          draw_context_fail(d);
          return;
        }
        e->state.control = (e->state.control & ~0x00FFFFE0u) | key << 5;
      }
    }
  }
}

// ---- view rectangles -------------------------------------------------------------------

bool view_rect_clamp(const int32_t r[4], int32_t out[4]) {
  const int64_t x0 = r[0] < 0 ? 0 : r[0], y0 = r[1] < 0 ? 0 : r[1];
  int64_t x1 = (int64_t)r[0] + r[2], y1 = (int64_t)r[1] + r[3];
  x1 = x1 < 0 ? 0 : x1 > 640 ? 640 : x1;
  y1 = y1 < 0 ? 0 : y1 > 480 ? 480 : y1;
  out[0] = (int32_t)x0;
  out[1] = (int32_t)y0;
  out[2] = (int32_t)x1;
  out[3] = (int32_t)y1;
  return x1 > x0 && y1 > y0;
}

namespace {

void view_rects(void* command, DrawContext* d) {
  if (draw_context_failed(d) || !d->batcher) return;
  const ViewRectsCommand* c = (const ViewRectsCommand*)command;
  GraphicsBatcher* b = d->batcher;
  if (!graphics_select_targets(d, (uint64_t)(uintptr_t)d->main_colour_view, (uint64_t)(uintptr_t)d->main_depth_view))
    return;
  for (uint32_t i = 0; i < c->count && i < 2; i++) {
    int32_t r[4];
    if (!view_rect_clamp(c->rects[i], r)) continue;
    const int64_t ow = b->output_width, oh = b->output_height;
    const int32_t scaled[4] = {(int32_t)(r[0] * ow / 640), (int32_t)(r[1] * oh / 480),
                               (int32_t)((r[2] - r[0]) * ow / 640), (int32_t)((r[3] - r[1]) * oh / 480)};
    if (!graphics_view_rect_output(b, c->mode, i, scaled)) {
      draw_context_fail(d);
      return;
    }
  }
}

void view_rects_free(DrawCommand* command) { free(command); }

}  // namespace

const DrawHandler view_rects_handler[1] = {view_rects};

int draw_emit_view_rects(DrawContext* d, DrawCommandList* l, uint32_t kind, uint32_t count, const int32_t rects[2][4]) {
  if (kind != 2 && kind != 3) return 1;
  if (count == 0) return 1;
  if (!d || !l || !rects || count > 2 || !d->renderer || !d->renderer->settings) return 0;
  ViewRectsCommand* c = (ViewRectsCommand*)calloc(1, sizeof *c);
  if (!c) return 0;
  c->handler = view_rects_handler;
  c->mode = kind == 2 ? 1 : 2;
  c->count = count;
  memcpy(c->rects, rects, sizeof c->rects[0] * count);
  RenderStateRecord r = d->renderer->settings->state.defaults;
  r.control = (r.control & 0x03FFFFFFu) | 0x80000000u;
  for (int16_t& t : r.textures) t = -1;
  const uint32_t tag = d->pass_tag;
  d->pass_tag = DRAW_PASS_VIEW_RECT;
  DrawListEntry* e = draw_list_entry_alloc(d, l, &r);
  d->pass_tag = tag;
  if (!e || !draw_entry_attach_textures_release(e, (DrawCommand*)c, view_rects_free)) {
    free(c);
    // An entry without its command must not run.
    if (e) draw_context_fail(d);
    return 0;
  }
  return 1;
}

// ---- the dynamic buffer table ------------------------------------------------------------

int dynamic_buffer_table_create(DrawContext* d) {
  if (!d || d->dynamic_buffers) return 0;
  d->dynamic_buffers = calloc(1, DYNAMIC_TABLE_BYTES);
  d->dynamic_used = 0;
  d->dynamic_high = 0;
  return d->dynamic_buffers != nullptr;
}

void dynamic_buffer_table_clear(DrawContext* d) {
  if (d && d->dynamic_buffers) memset(d->dynamic_buffers, 0, DYNAMIC_TABLE_BYTES);
}

int dynamic_buffer_table_destroy(DrawContext* d) {
  if (!d || d->dynamic_used != 0) return 0;
  free(d->dynamic_buffers);
  d->dynamic_buffers = nullptr;
  d->dynamic_high = 0;
  return 1;
}

int dynamic_buffer_alloc(DrawContext* d, uint64_t bytes, int triple, uint32_t* out) {
  if (!d || !out || !d->dynamic_buffers) return 0;
  DynamicBufferSlot* table = (DynamicBufferSlot*)d->dynamic_buffers;
  uint32_t i = 0;
  while (i < DYNAMIC_BUFFER_SLOTS && (table[i].in_use || table[i].copies[0])) ++i;
  if (i == DYNAMIC_BUFFER_SLOTS) return 0;
  DynamicBufferSlot& s = table[i];
  ++d->dynamic_used;
  if (d->dynamic_used > d->dynamic_high) d->dynamic_high = d->dynamic_used;
  s.in_use = 1;
  const uint32_t copies = triple ? 3 : 1;
  for (uint32_t k = 0; k < copies; k++) {
    DynamicBufferRecord* r = (DynamicBufferRecord*)calloc(1, sizeof *r);
    void* data = r ? calloc(1, bytes ? (size_t)bytes : 1) : nullptr;
    if (!data) {
      free(r);
      draw_context_fail(d);
      return 0;
    }
    r->data = data;
    r->bytes = bytes;
    s.copies[k] = r;
  }
  *out = i;
  return 1;
}

int dynamic_buffer_free(DrawContext* d, uint32_t slot) {
  if (!d || !d->dynamic_buffers || slot >= DYNAMIC_BUFFER_SLOTS) return 0;
  DynamicBufferSlot& s = ((DynamicBufferSlot*)d->dynamic_buffers)[slot];
  if (!s.in_use) return 0;
  for (DynamicBufferRecord*& r : s.copies) {
    if (r) free(r->data);
    free(r);
    r = nullptr;
  }
  s.in_use = 0;
  if (d->dynamic_used) --d->dynamic_used;
  return 1;
}

// ---- entries -------------------------------------------------------------------------------

namespace {

int vertex_range_entry(void*, void* draw_context, const void* vertices, uint32_t count) {
  DrawContext* d = (DrawContext*)draw_context;
  if (!d || !d->renderer || count > 0x7FFFFFFFu) return 22;
  draw_emit_vertex_range(d, (DrawCommandList*)d->renderer->draw_list, (int32_t)count,
                         (const ImmediateVertex*)vertices);
  return d->sticky_error;
}

// A point as a row vector through the current view and projection.
int sprite_project_entry(void*, void* draw_context, const float point[4], float clip[4]) {
  const DrawContext* d = (const DrawContext*)draw_context;
  if (!d || !point || !clip) return 22;
  x87_vec4_mul_mat4(clip, point, d->m.world_view_projection);
  return 0;
}

// The actors' glows size by the render settings' effect scale, as particles and trails do.
float sprite_scale_entry(void*, void* draw_context) {
  const DrawContext* d = (const DrawContext*)draw_context;
  return d && d->state_block ? d->state_block->effect_scale : 1.0f;
}

// A channel with 128 as full, as the actors' colours come.
float glow_channel(uint32_t c) {
  const int32_t v = (int32_t)c;
  return v <= 0 ? 0.0f : v >= 128 ? 1.0f : x87_expr_div(x87_i32_to_f32(v), 128.0f);
}

// One glow sprite at a world position, textured by the effect texture of its index (a tag
// that did not load draws untextured), under the current state otherwise.
int sprite_emit_entry(void*, void* draw_context, const float position[4], uint32_t index, float size,
                      const uint32_t colour[4], float rotation) {
  DrawContext* d = (DrawContext*)draw_context;
  if (!d || !position || !colour || !d->state || !d->renderer || !d->renderer->draw_list) return 22;
  if (index >= IMMEDIATE_SPRITE_TEXTURES) return 34;
  if (draw_context_failed(d)) return d->sticky_error;
  ImmediateSprite s = {position, {size, size}, {{0.0f, 0.0f}, {1.0f, 1.0f}},
                       {glow_channel(colour[3]), glow_channel(colour[0]), glow_channel(colour[1]), glow_channel(colour[2])},
                       rotation};
  DrawCommandList* l = (DrawCommandList*)d->renderer->draw_list;
  const int16_t saved = d->state->textures[0];
  d->state->textures[0] = (int16_t)effect_texture_selector(d, index);
  if (x87_equal_f32(rotation, 0.0f)) draw_emit_sprite(d, l, &s);
  else draw_emit_rotated_sprites(d, l, 1, &s);
  d->state->textures[0] = saved;
  return d->sticky_error;
}

const DrawKindHooks kHooks = {occlusion_quad_submit};

}  // namespace

void gfx_fill_controller_immediate(ControllerNeighbourOps* t) {
  if (!t) return;
  t->draw_vertex_range = vertex_range_entry;
  t->sprite_project = sprite_project_entry;
  t->sprite_scale = sprite_scale_entry;
  t->sprite_emit = sprite_emit_entry;
}

void gfx_install_occlusion_builder(void) { draw_kind_hooks_install(&kHooks); }
