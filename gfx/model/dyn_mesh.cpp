/*
 * Builds grid meshes as one triangle strip, rewrites their vertices through three buffers, and
 * records draws that stay readable after the call returns. A setter writes the buffer after the
 * current one and marks the mesh dirty; the draw call then moves current forward and emits a
 * command naming that copy. Each command borrows a transform block and side storage from the bank
 * of its frame index modulo 3, so a bank may be reset only once its recorded draws have executed.
 * Buffer slots come from an installable table of operations, and releasing a mesh passes its slot
 * and strip to a deferred ring.
 */
#include "gfx/model/dyn_mesh.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_builders.h"
#include "gfx/draw/deferred_free_ring.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "game/actors/actor_math.h"
#include "host/float/x87.h"

int dyn_mesh_buffer_alloc_unbuilt(DrawContext*, uint64_t, int, uint32_t*) { return 129; }
int dyn_mesh_buffer_free_unbuilt(DrawContext*, uint32_t) { return 129; }

namespace {

// The default table keeps g_ops non-null, so callers need no check. With it, dyn_mesh_create fails
// with 129 before a mesh exists.
const DynMeshBufferOps kUnbuilt = {dyn_mesh_buffer_alloc_unbuilt, dyn_mesh_buffer_free_unbuilt};
const DynMeshBufferOps* g_ops = &kUnbuilt;

// Scales to 0..255 and truncates: 0.5 gives 127.5, stored as 127. The range tests come before the
// cast because converting a NaN, negative or too large float to an unsigned integer is undefined.
uint32_t colour_byte(float v) {
  float scaled = x87_store_f32(x87_mul_f32_f32(v, 255.0f));
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 255.0f) return 255;
  return (uint32_t)scaled;
}

// Writes the given fields of every vertex into buffer `index`.
void write_vertices(DynMesh* m, uint32_t index, const float* positions, const float* colours, const float* uvs) {
  // A missing or too small buffer makes this a silent no-op, so the setters test dyn_mesh_buffer
  // themselves before they report success.
  uint8_t* out = dyn_mesh_buffer(m, index);
  if (!out) return;
  const uint32_t n = m->columns * m->rows;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* v = out + (uint64_t)i * DYN_MESH_VERTEX_BYTES;
    memcpy(v, positions + 3ull * i, 12);
    if (colours) {
      const float* c = colours + 4ull * i;
      // The input order is alpha, red, green, blue, so 1, 0.5, 0, 0 packs to 0xFF7F0000.
      uint32_t packed = colour_byte(c[0]) << 24 | colour_byte(c[1]) << 16 | colour_byte(c[2]) << 8 | colour_byte(c[3]);
      memcpy(v + 12, &packed, 4);
    }
    if (uvs) memcpy(v + 16, uvs + 2ull * i, 8);
  }
}

}  // namespace

const DynMeshBufferOps* dyn_mesh_buffer_ops(void) { return g_ops; }

// Keeps the pointer, not a copy, so the table must outlive its use. Passing the returned table
// back in restores the earlier state.
const DynMeshBufferOps* dyn_mesh_buffer_ops_install(const DynMeshBufferOps* ops) {
  const DynMeshBufferOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

int dyn_mesh_create(DrawContext* d, uint32_t columns, uint32_t rows, DynMesh** out) {
  // The vertex limit also keeps the largest index at 65535, which fits the 16-bit strip entries.
  // Two rows are the least that form a strip, and *out must be null so that no existing mesh is
  // overwritten.
  if (!d || !out || *out || rows < 2 || columns < 1 || (uint64_t)columns * rows > DYN_MESH_VERTICES_MAX ||
      (uint64_t)columns * (rows - 1) > 0x3FFFFFFFull)
    return 22;
  DynMesh* m = (DynMesh*)calloc(1, sizeof *m);
  const uint32_t pairs = columns * (rows - 1);
  // One allocation check covers both: if the record failed, indices is null as well and free(m)
  // accepts null.
  uint16_t(*indices)[2] = m ? (uint16_t(*)[2])calloc(pairs, sizeof *indices) : nullptr;
  if (!indices) {
    free(m);
    return 12;
  }
  for (uint32_t r = 0, at = 0; r + 1 < rows; ++r)
    for (uint32_t k = 0; k < columns; ++k, ++at) {
      // Odd rows run backwards so the strip turns at the edge. For 3 x 3, row 0 gives (0,3) (1,4)
      // (2,5) and row 1 gives (5,8) (4,7) (3,6); the repeated 5 makes only zero-area triangles at
      // the join.
      uint32_t c = (r & 1u) ? columns - 1 - k : k;
      indices[at][0] = (uint16_t)(r * columns + c);
      indices[at][1] = (uint16_t)((r + 1) * columns + c);
    }
  uint32_t slot = 0;
  int status = g_ops->alloc(d, (uint64_t)columns * rows * DYN_MESH_VERTEX_BYTES, 1, &slot);
  if (status != 1) {
    free(indices);
    free(m);
    // 129 passes through so callers can tell an absent buffer table from a refusal; other failures
    // become 12.
    return status == 129 ? 129 : 12;
  }
  m->context = d;
  m->index_count = 2 * pairs;
  m->slot = (int32_t)slot;
  m->owned = 1;
  m->columns = columns;
  m->rows = rows;
  m->indices = indices;
  *out = m;
  return 0;
}

void dyn_mesh_destroy(DynMesh** slot) {
  if (!slot || !*slot) return;
  DynMesh* m = *slot;
  *slot = nullptr;
  // A slot of -1 or a cleared owned flag skips the give-back, which is how dyn_mesh_release keeps
  // the slot from being freed twice.
  if (m->owned && m->slot >= 0) g_ops->free(m->context, (uint32_t)m->slot);
  free(m->indices);
  free(m);
}

namespace {

// The live part of a released mesh, waiting on the ring.
struct DynMeshRetire {
  DeferredFreeItem item;  // first: the ring hands this back
  DrawContext* context;
  uint32_t slot;
  uint16_t (*indices)[2];  // the strip recorded draws still read
};

}  // namespace

bool dyn_mesh_release(DynMesh** slot, DeferredFreeRing* ring) {
  if (!slot || !*slot) return true;
  DynMesh* m = *slot;
  // The retire record is made and queued before the mesh is touched, so both failure paths leave
  // it whole and still drawable.
  if (m->owned && m->slot >= 0) {
    DynMeshRetire* r = (DynMeshRetire*)calloc(1, sizeof *r);
    if (!r) return false;
    r->item.release = dyn_mesh_retire_free;
    r->context = m->context;
    r->slot = (uint32_t)m->slot;
    if (deferred_free_queue(ring, &r->item) != 1) {
      free(r);
      return false;
    }
    // Ownership of the strip and slot moves to the record. Clearing them here lets
    // dyn_mesh_destroy free just the mesh record.
    r->indices = m->indices;
    m->indices = nullptr;
    m->slot = -1;
    m->owned = 0;
  }
  dyn_mesh_destroy(slot);
  return true;
}

int dyn_mesh_retire_free(DeferredFreeItem* item) {
  if (!item) return 1;
  // The cast holds only while item is the first member of DynMeshRetire.
  DynMeshRetire* r = (DynMeshRetire*)item;
  g_ops->free(r->context, r->slot);
  free(r->indices);
  free(r);
  return 1;
}

uint8_t* dyn_mesh_buffer(const DynMesh* m, uint32_t index) {
  if (!m || m->slot < 0 || (uint32_t)m->slot >= DYNAMIC_BUFFER_SLOTS || index >= DYN_MESH_BUFFERS || !m->context ||
      !m->context->dynamic_buffers)
    return nullptr;
  const DynamicBufferSlot& s = ((const DynamicBufferSlot*)m->context->dynamic_buffers)[m->slot];
  const DynamicBufferRecord* r = s.copies[index];
  // Checks the room for the whole grid, so writers need no bounds test per vertex: a 4 x 4 mesh
  // needs 384 bytes.
  if (!r || r->bytes < (uint64_t)m->columns * m->rows * DYN_MESH_VERTEX_BYTES) return nullptr;
  return (uint8_t*)r->data;
}

bool dyn_mesh_set_positions(DynMesh* m, const float* positions, uint64_t bytes) {
  if (!m || !positions || bytes < (uint64_t)m->columns * m->rows * 12) return false;
  // Current moves only when a draw takes the mesh, so two calls between draws overwrite the same
  // buffer: with current 2, both write buffer 0.
  uint32_t next = (m->current + 1) % DYN_MESH_BUFFERS;
  if (!dyn_mesh_buffer(m, next)) return false;
  write_vertices(m, next, positions, nullptr, nullptr);
  m->dirty = 1;
  return true;
}

bool dyn_mesh_set_vertices(DynMesh* m, const float* positions, uint64_t position_bytes, const float* colours,
                           uint64_t colour_bytes, const float* uvs, uint64_t uv_bytes) {
  if (!m || !positions || !colours || !uvs) return false;
  const uint64_t n = (uint64_t)m->columns * m->rows;
  if (position_bytes < n * 12 || colour_bytes < n * 16 || uv_bytes < n * 8) return false;
  uint32_t next = (m->current + 1) % DYN_MESH_BUFFERS;
  // All three buffers are tested before the first write, so a refusal changes nothing.
  for (uint32_t b = 0; b < DYN_MESH_BUFFERS; ++b)
    if (!dyn_mesh_buffer(m, b)) return false;
  if (m->filled) {
    write_vertices(m, next, positions, colours, uvs);
  } else {
    // The first call fills every copy because dyn_mesh_set_positions later writes positions alone
    // and relies on the colours and u, v already in that buffer.
    for (uint32_t b = 0; b < DYN_MESH_BUFFERS; ++b) write_vertices(m, b, positions, colours, uvs);
    m->filled = 1;
  }
  m->dirty = 1;
  return true;
}

uint32_t dyn_mesh_take_current(DynMesh* m) {
  if (!m) return 0;
  if (m->dirty) {
    m->current = (m->current + 1) % DYN_MESH_BUFFERS;
    m->dirty = 0;
  }
  return m->current;
}

// ---- Transform blocks ----

namespace {

// The second modulo keeps negative indices in range: -1 gives -1, then 2, then bank 2; 4 gives
// bank 1.
uint32_t frame_of(int32_t frame_index) { return (uint32_t)(((frame_index % 3) + 3) % 3); }

// Two buffer descriptors, then 20 position pairs.
const size_t kSideBytes = 2 * sizeof(MeshBuffer) + 20 * sizeof(DynamicMeshPair);

// The two arrays must not overlap, since in is still read while out is written.
void transpose(float out[16], const float in[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
}

}  // namespace

bool dyn_transforms_create(DynTransforms* t) {
  // A non-null frames[0] marks the set as in use; it must be zeroed before the first call.
  if (!t || t->frames[0]) return false;
  const size_t n = (size_t)DYN_TRANSFORM_FRAMES * DYN_TRANSFORMS_PER_FRAME;
  DynTransformBlock* blocks = (DynTransformBlock*)calloc(n, sizeof *blocks);
  uint8_t* sides = blocks ? (uint8_t*)calloc(n, kSideBytes) : nullptr;
  if (!sides) {
    free(blocks);
    return false;
  }
  for (uint32_t f = 0; f < DYN_TRANSFORM_FRAMES; ++f) {
    // The banks are slices of one allocation, bank 1 starting at block 256, which is why freeing
    // frames[0] and sides[0] releases everything.
    t->frames[f] = blocks + (size_t)f * DYN_TRANSFORMS_PER_FRAME;
    t->sides[f] = sides + (size_t)f * DYN_TRANSFORMS_PER_FRAME * kSideBytes;
    t->count[f] = 0;
  }
  dyn_transforms_init(t);
  return true;
}

void dyn_transforms_init(DynTransforms* t) {
  if (!t) return;
  for (uint32_t f = 0; f < DYN_TRANSFORM_FRAMES; ++f)
    for (uint32_t i = 0; t->frames[f] && i < DYN_TRANSFORMS_PER_FRAME; ++i) {
      DynTransformBlock& b = t->frames[f][i];
      // The size of 144 bytes runs past words into both matrices, so the three arrays must stay
      // adjacent and in this order. The pointers refer to the block itself, so a block copied
      // elsewhere would still point here.
      b.data = b.words;
      b.size = DYN_TRANSFORM_BYTES;
      b.self = &b;
    }
}

void dyn_transforms_free(DynTransforms* t) {
  if (!t) return;
  free(t->frames[0]);
  free(t->sides[0]);
  *t = DynTransforms{};
}

void dyn_transforms_reset(DynTransforms* t, int32_t frame_index) {
  if (t) t->count[frame_of(frame_index)] = 0;
}

DynTransformBlock* dyn_transforms_next(DynTransforms* t, int32_t frame_index) {
  if (!t) return nullptr;
  uint32_t f = frame_of(frame_index);
  // Call 256 gets block 255 and the next call gets null, until the bank is reset. A block returns
  // with its old contents, which the fill overwrites.
  if (!t->frames[f] || t->count[f] >= DYN_TRANSFORMS_PER_FRAME) return nullptr;
  return &t->frames[f][t->count[f]++];
}

void dyn_transform_fill(DynTransformBlock* b, const DrawContext* d, const float* two, const float colour[4]) {
  dyn_transform_fill_world(b, d, nullptr, two, colour);
}

void dyn_transform_fill_world(DynTransformBlock* b, const DrawContext* d, const float* world, const float* two,
                              const float colour[4]) {
  if (!b || !d) return;
  if (two) {
    b->words[0] = two[0];
    b->words[1] = two[1];
    b->words[2] = b->words[3] = 0.0f;
  } else {
    for (int k = 0; k < 4; ++k) b->words[k] = colour ? colour[k] : 0.0f;
  }
  float wv[16], wvp[16];
  // Works on copies, so a mesh's own matrix never alters the context's matrices for later draws.
  memcpy(wv, d->m.world_view, 64);
  memcpy(wvp, d->m.world_view_projection, 64);
  if (world) {
    mat4_premul(wv, world);
    mat4_premul(wvp, world);
  }
  transpose(b->world_view, wv);
  transpose(b->world_view_projection, wvp);
}

DynDrawSide dyn_transform_side(const DynTransforms* t, int32_t frame_index, const DynTransformBlock* b) {
  const uint32_t f = frame_of(frame_index);
  // A block from another bank is refused, because its offset is counted from this bank's first
  // block: block 5 uses the side storage at 5 x kSideBytes.
  if (!t || !b || !t->frames[f] || !t->sides[f] || b < t->frames[f] || b >= t->frames[f] + DYN_TRANSFORMS_PER_FRAME)
    return DynDrawSide{nullptr, nullptr};
  uint8_t* at = t->sides[f] + (size_t)(b - t->frames[f]) * kSideBytes;
  return DynDrawSide{(MeshBuffer*)at, (DynamicMeshPair*)(at + 2 * sizeof(MeshBuffer))};
}

// ---- Drawing ----

void dyn_mesh_emit(DrawContext* d, DrawCommandList* list, const DynMeshDraw* a) {
  if (!d || draw_context_failed(d)) return;
  const RenderStateBlock* sb = d->state_block;
  // Tested before the arguments, so hidden models take no command or block and latch no error.
  if (sb && (sb->models_off & 1u)) return;
  DynMesh* m = a ? a->mesh : nullptr;
  DynTransforms* t = (DynTransforms*)d->dynamic_transforms;
  if (!list || !m || !m->indices || m->slot < 0 || !d->state || !t || a->extra_count > DYN_MESH_EXTRA_MAX ||
      (a->extra_count && !a->extra) || a->layer > 63) {
    draw_context_fail(d);
    return;
  }
  DynamicMeshCommand* c = (DynamicMeshCommand*)draw_pool_take(d, DRAW_CMD_DYNAMIC_MESH);
  DynTransformBlock* b = c ? dyn_transforms_next(t, d->frame_index) : nullptr;
  // A null block gives null buffers, so the single test below catches both an empty command pool
  // and a full bank.
  const DynDrawSide side = dyn_transform_side(t, d->frame_index, b);
  if (!side.buffers) {
    draw_context_fail(d);
    return;
  }
  // The layer and texture go into a copy, leaving the context's render state as it was. The layer
  // fills bits 26..31, hence the limit of 63: layer 5 sets 0x14000000.
  RenderStateRecord state = *d->state;
  state.control = (state.control & ~(63u << 26)) | (a->layer << 26);
  state.textures[0] = (int16_t)(a->selector < 0 ? -1 : a->selector);
  dyn_transform_fill_world(b, d, a->matrix, a->words, d->colours[0]);
  // This points at the mesh's own strip instead of copying it, so the strip must live until the
  // command has executed.
  side.buffers[0] = MeshBuffer{m->indices, (uint64_t)m->index_count * 2};
  side.buffers[1] = MeshBuffer{b->data, b->size};
  // The replacement positions are copied, so the caller's array may go once the call returns; the
  // limit of 40 takes 480 bytes.
  if (a->extra_count) memcpy(side.pairs, a->extra, (size_t)a->extra_count * 12);
  c->buffers = side.buffers;
  c->buffer_count = 2;
  c->index_count = m->index_count;
  c->indices = MeshStream{0, 0, m->index_count * 2};
  c->slot = (uint32_t)m->slot;
  c->copy = (int32_t)m->current;
  c->constants = MeshStream{1, 0, DYN_TRANSFORM_BYTES};
  c->morph_count = a->extra_count;
  c->pairs = a->extra_count ? side.pairs : nullptr;
  if (!draw_list_add(d, list, (DrawCommand*)c, &state)) {
    draw_context_fail(d);
    return;
  }
  // A strip of n indices holds n - 2 triangles, joins included: the 3 x 3 grid has 12 indices and
  // adds 10.
  d->frame_vertex_words[0] += m->index_count - 2;
}

bool dyn_mesh_draw_extra(DynMesh* m, uint32_t layer, const float matrix[16], const float* words, int32_t selector,
                         const float* extra, uint32_t extra_count) {
  if (!m || !m->context) return false;
  DrawContext* d = m->context;
  // Must precede the emit, which records m->current; otherwise the draw would show the older
  // vertices.
  dyn_mesh_take_current(m);
  DrawCommandList* list = d->renderer ? (DrawCommandList*)d->renderer->draw_list : nullptr;
  const DynMeshDraw a = {m, layer, matrix, words, extra, extra_count, selector};
  dyn_mesh_emit(d, list, &a);
  return !draw_context_failed(d);
}

bool dyn_mesh_draw(DynMesh* m, uint32_t layer, const float matrix[16], const float* words, int32_t selector) {
  return dyn_mesh_draw_extra(m, layer, matrix, words, selector, nullptr, 0);
}

int dyn_pool_create(DrawContext* d) {
  if (!d || d->dynamic_transforms) return 0;
  DynTransforms* t = (DynTransforms*)calloc(1, sizeof *t);
  if (!t || !dyn_transforms_create(t)) {
    free(t);
    return 0;
  }
  // Attached only once fully built, so a failure leaves the context without a pool and the call
  // can be repeated.
  d->dynamic_transforms = t;
  return 1;
}

void dyn_pool_destroy(DrawContext* d) {
  if (!d || !d->dynamic_transforms) return;
  DynTransforms* t = (DynTransforms*)d->dynamic_transforms;
  dyn_transforms_free(t);
  free(t);
  d->dynamic_transforms = nullptr;
}
