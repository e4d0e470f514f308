/*
 * Turns recorded draw commands into requests for the batcher: screen quads, immediate and dynamic
 * meshes, and world job effects. Each submit function checks its input, lets draw_request_prepare
 * fill a request from the draw context, then sets vertices, kind, program and topology over it and
 * hands it to graphics_batcher_draw. That order matters, because the fields set here must replace
 * the prepared ones. Requests point at locals, a heap copy or the source buffers, so that memory
 * must stay valid until the draw call returns. Bad input gives 0 before anything is drawn.
 */
#include "gfx/draw/draw_builders.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"

namespace {

// Tests each edge of the 640 by 480 area separately: one vertex on or beyond an edge is enough for
// that edge. Corners (0,0) and (640,480) on their own satisfy all four.
bool covers_virtual_screen(const ScreenQuadVertex quad[4]) {
  bool left = false, right = false, top = false, bottom = false;
  for (uint32_t i = 0; i < 4; i++) {
    float xy[2];
    memcpy(xy, quad[i].bytes, sizeof xy);
    left = left || xy[0] <= 0.0f;
    right = right || xy[0] >= 640.0f;
    top = top || xy[1] <= 0.0f;
    bottom = bottom || xy[1] >= 480.0f;
  }
  return left && right && top && bottom;
}

// The bytes of a stream, or null when its buffer is missing, the offset lies outside it or
// the stream is shorter than need.
const uint8_t* stream_bytes(const ImmediateMeshCommand* c, const MeshStream& s, uint64_t need) {
  // The offset is compared with the buffer size before the subtraction, so the unsigned difference
  // cannot wrap. With 100 bytes and offset 90, a length of 20 is refused because only 10 remain.
  if (s.buffer >= c->buffer_count) return nullptr;
  const MeshBuffer& b = c->buffers[s.buffer];
  if (!b.data || s.offset >= b.bytes || s.length < need || (uint64_t)s.length > b.bytes - s.offset) return nullptr;
  return (const uint8_t*)b.data + s.offset;
}

}  // namespace

// The index a counts whole FrameVertex records, not bytes. Only the leading
// SCREEN_QUAD_VERTEX_BYTES of each record are copied, while the source still advances by the full
// record.
int screen_quad_copy(ScreenQuadVertex out[4], const void* buffer, uint64_t bytes, uint32_t a) {
  if (!out || !buffer) return 0;
  const uint64_t start = (uint64_t)a * sizeof(FrameVertex);
  // Checking start first keeps the unsigned subtraction from wrapping when a lies past the end.
  if (start > bytes || bytes - start < 100) return 0;
  for (uint32_t i = 0; i < 4; i++)
    memcpy(out[i].bytes, (const uint8_t*)buffer + start + (uint64_t)i * sizeof(FrameVertex), SCREEN_QUAD_VERTEX_BYTES);
  return 1;
}

int screen_quad_submit(DrawContext* d, uint32_t a) {
  if (!d || !d->batcher) return 0;
  // The unsigned cast keeps the remainder inside the array even if the frame index is negative.
  const void* buffer = d->frame_vertex_buffers[(uint32_t)d->frame_index % FRAME_VERTEX_BUFFERS];
  ScreenQuadVertex quad[4];
  if (!buffer || !screen_quad_copy(quad, buffer, FRAME_VERTEX_BYTES, a)) return 0;
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) return 0;
  r.vertices = quad;
  r.vertex_count = 4;
  r.kind = 9;
  r.program = 10;
  r.topology = 4;
  const GraphicsBatcher* b = d->batcher;
  // The aspect correction applies only when drawing into the main colour view; for other targets
  // the prepared factors stand.
  if (d->main_colour_view && b->colour_target == (uint64_t)(uintptr_t)d->main_colour_view) {
    const uint64_t w = r.target_width, h = r.target_height;
    // Compares the target with 4:3 in 64-bit integers, so the products cannot overflow. A 1920 by
    // 1080 target gives 4320 / 5760 = 0.75; 640 by 480 gives exactly 1, as does a zero size, which
    // also avoids dividing by zero.
    r.aspect_factor = (w && h && 3 * w != 4 * h) ? (float)((double)(4 * h) / (double)(3 * w)) : 1.0f;
    // Must follow the ratio above, since a quad reaching all four edges replaces it with 0.
    if (covers_virtual_screen(quad)) r.aspect_factor = 0.0f;
    r.second_scale = 0.0f;
  }
  const BatcherBindings bind = {1, {0, 0, 0}};
  return graphics_batcher_draw(d->batcher, &r, &bind);
}

// Interleaves three tightly packed streams into one vertex array. Sizes are computed in 64 bits,
// and memcpy lets the sources have any alignment.
int immediate_mesh_vertices(ImmediateMeshVertex* out, uint32_t n, const void* positions, uint64_t position_bytes,
                            const void* colours, uint64_t colour_bytes, const void* texcoords, uint64_t texcoord_bytes) {
  if (!out || !positions || !colours || !texcoords || n == 0) return 0;
  if (position_bytes < 12ull * n || colour_bytes < 4ull * n || texcoord_bytes < 4ull * n) return 0;
  for (uint32_t i = 0; i < n; i++) {
    memcpy(out[i].position, (const uint8_t*)positions + 12ull * i, 12);
    memcpy(&out[i].colour, (const uint8_t*)colours + 4ull * i, 4);
    memcpy(&out[i].texcoord, (const uint8_t*)texcoords + 4ull * i, 4);
  }
  return 1;
}

int immediate_mesh_submit(DrawContext* d, const ImmediateMeshCommand* c) {
  if (!d || !d->batcher || !c || !c->buffers || c->index_count == 0) return 0;
  const uint8_t* index_bytes = stream_bytes(c, c->indices, 2ull * c->index_count);
  if (!index_bytes) return 0;
  const uint16_t* indices = (const uint16_t*)index_bytes;
  // The command carries no vertex count, so the highest index supplies it: indices 0, 1, 2, 2, 1,
  // 3 give four vertices, needing 48 bytes of positions and 16 each of colours and texcoords.
  // Indices are 16-bit, so n is at most 65536.
  uint32_t h = 0;
  for (uint32_t i = 0; i < c->index_count; i++) {
    uint16_t v;
    memcpy(&v, index_bytes + 2ull * i, 2);
    if (v > h) h = v;
  }
  const uint32_t n = h + 1;
  const uint8_t* positions = stream_bytes(c, c->positions, 12ull * n);
  const uint8_t* colours = stream_bytes(c, c->colours, 4ull * n);
  const uint8_t* texcoords = stream_bytes(c, c->texcoords, 4ull * n);
  if (!positions || !colours || !texcoords) return 0;
  ImmediateMeshVertex* vertices = (ImmediateMeshVertex*)malloc((size_t)n * sizeof(ImmediateMeshVertex));
  if (!vertices) return 0;
  int ok = immediate_mesh_vertices(vertices, n, positions, c->positions.length, colours, c->colours.length, texcoords,
                                   c->texcoords.length);
  ImmediateMeshBlock block = {};
  float view[8];
  DrawRequest r = {};
  // From here on failures go through ok instead of returning, so the vertex array is always freed.
  if (ok && d->matrix && d->state) {
    memcpy(block.matrix, *d->matrix, sizeof block.matrix);
    memcpy(block.depth_vector, c->depth_vector, sizeof block.depth_vector);
    block.state[0] = d->state->state;
    block.state[1] = d->state->blend;
    memcpy(view, d->viewport_scale, 16);
    memcpy(view + 4, d->viewport_offset, 16);
    ok = draw_request_prepare(d, &r);
  } else {
    ok = 0;
  }
  if (ok) {
    r.vertices = vertices;
    r.vertex_count = n;
    r.indices = indices;
    r.index_count = c->index_count;
    r.kind = 11;
    r.topology = 4;
    r.block_kind11 = &block;
    r.extra = view;
    r.program = 12;
    BatcherBindings bind = {1, {0, 0, 0}};
    const BatcherPipelineState& p = d->batcher->pipeline;
    // With no texture in slot 0 and exactly this blend state, program 7 is used and nothing is
    // bound, the same pairing request_submit_default applies.
    if (d->applied.textures[0] < 0 && p.blend_enable && p.source_factor == 0 && p.destination_factor == 1 &&
        p.blend_operation == 0 && p.preset_flag == 0) {
      r.program = 7;
      bind.count = 0;
    }
    ok = graphics_batcher_draw(d->batcher, &r, &bind);
  }
  free(vertices);
  return ok;
}

int request_submit_default(DrawContext* d, const DrawRequest* r) {
  if (!d || !d->batcher || !r) return 0;
  const BatcherBindings bind = {r->program == 7 ? 0u : 1u, {0, 0, 0}};
  return graphics_batcher_draw(d->batcher, r, &bind);
}

int dynamic_mesh_submit(DrawContext* d, const DynamicMeshCommand* c) {
  if (!d || !d->batcher || !c || !c->buffers || c->index_count == 0) return 0;
  // Exists only to lend the buffer list to stream_bytes, which takes an immediate mesh command.
  ImmediateMeshCommand view = {};
  view.buffers = c->buffers;
  view.buffer_count = c->buffer_count;
  const uint8_t* index_bytes = stream_bytes(&view, c->indices, 2ull * c->index_count);
  if (!index_bytes) return 0;
  uint32_t h = 0;
  for (uint32_t i = 0; i < c->index_count; i++) {
    uint16_t v;
    memcpy(&v, index_bytes + 2ull * i, 2);
    if (v > h) h = v;
  }
  const DynamicBufferSlot* table = (const DynamicBufferSlot*)d->dynamic_buffers;
  if (!table || c->slot >= DYNAMIC_BUFFER_SLOTS) return 0;
  const DynamicBufferSlot& slot = table[c->slot];
  // A non-negative copy is taken as given. Otherwise the frame index rotates through three copies
  // when a second one exists, so frame 7 reads copy 1; a slot without it uses copy 0.
  const uint32_t copy = c->copy >= 0 ? (uint32_t)c->copy
                        : slot.copies[1] ? (uint32_t)d->frame_index % 3
                                         : 0;
  if (copy > 2 || !slot.copies[copy] || !slot.copies[copy]->data) return 0;
  const DynamicBufferRecord& source = *slot.copies[copy];
  const uint64_t n = (uint64_t)h + 1;
  // Dividing the size rather than multiplying the count rules out overflow, and a partial trailing
  // vertex does not count.
  if (source.bytes / DYNAMIC_MESH_VERTEX_BYTES < n) return 0;
  const uint8_t* constants = stream_bytes(&view, c->constants, DYNAMIC_MESH_CONSTANT_BYTES);
  if (!constants) return 0;
  DynamicMeshBlock block = {};
  memcpy(block.head, constants, sizeof block.head);
  memcpy(block.body, constants + 80, sizeof block.body);
  block.fog = d->scene_fog;
  float fog[8];
  memcpy(fog, d->viewport_scale, 16);
  memcpy(fog + 4, d->viewport_offset, 16);
  FrameVertex morphed[DYNAMIC_MESH_MORPH_MAX];
  const void* vertices = source.data;
  if (c->morph_count != 0) {
    // Morphing must cover the mesh exactly: a count that differs from the one derived from the
    // indices is refused, as is one too large for the stack array.
    if (c->morph_count > DYNAMIC_MESH_MORPH_MAX || c->morph_count != n || !c->pairs) return 0;
    memcpy(morphed, source.data, (size_t)n * sizeof(FrameVertex));
    for (uint32_t i = 0; i < n; i++) {
      // Each pair holds the positions of two consecutive vertices, so vertex 5 reads
      // pairs[2].position[1]. Only x, y and z change; the other fields keep their source values.
      const float* p = c->pairs[i / 2].position[i % 2];
      morphed[i].x = p[0];
      morphed[i].y = p[1];
      morphed[i].z = p[2];
    }
    vertices = morphed;
  }
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) return 0;
  r.vertices = vertices;
  r.vertex_count = (uint32_t)n;
  r.indices = (const uint16_t*)index_bytes;
  r.index_count = c->index_count;
  r.kind = 10;
  r.program = 11;
  r.topology = 4;
  r.block_kind10 = &block;
  r.extra = fog;
  return request_submit_default(d, &r);
}

// Captures the command's vectors, block and random offset, which world_job_effect_submit later
// reads from the payload; the count still comes from the command.
int world_job_effect_payload(WorldJobEffectPayload* out, const WorldJobEffectCommand* c) {
  if (!out || !c) return 0;
  memcpy(out->vectors[0], c->vectors0, sizeof c->vectors0);
  memcpy(out->vectors[2], c->vectors1, sizeof c->vectors1);
  memcpy(out->block, c->block, sizeof out->block);
  out->random_offset = c->random_offset;
  return 1;
}

int world_job_effect_submit(DrawContext* d, const WorldJobEffectPayload* payload, const WorldJobEffectCommand* c) {
  if (!d || !d->batcher || !payload || !c || !d->matrix) return 0;
  const EffectRandomTable* t = (const EffectRandomTable*)d->effect_random;
  if (!t || !t->values || c->count == 0 || c->count > EFFECT_RANDOM_VALUES) return 0;
  // The offset counts 4-byte values, while each vertex consumes 12 bytes. With 48 bytes and offset
  // 3, 36 bytes remain, so a count of 5 is cut to 3 rather than refused.
  const uint64_t start = (uint64_t)payload->random_offset * 4;
  if (start >= t->value_bytes) return 0;
  const uint64_t fit = (t->value_bytes - start) / 12;
  const uint32_t n = fit < c->count ? (uint32_t)fit : c->count;
  if (n == 0) return 0;
  WorldJobEffectBlock block;
  memcpy(block.vectors, payload->vectors, sizeof block.vectors);
  memcpy(block.block, payload->block, sizeof block.block);
  memcpy(block.matrix, *d->matrix, sizeof block.matrix);
  memcpy(block.eye, d->m.eye, sizeof block.eye);
  memcpy(block.view[0], d->viewport_scale, 16);
  memcpy(block.view[1], d->viewport_offset, 16);
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) return 0;
  // Points straight into the shared random table without copying.
  r.vertices = t->values + payload->random_offset;
  r.vertex_count = n;
  r.kind = 18;
  r.program = 24;
  r.topology = 0;
  r.blocks[DRAW_BLOCK_KIND18] = &block;
  const BatcherBindings bind = {1, {3, 0, 0}};
  return graphics_batcher_draw(d->batcher, &r, &bind);
}
