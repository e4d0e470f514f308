#include "gfx/model/model_draw.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/model/model_pose.h"
#include "host/float/x87.h"

namespace {

inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float div(float a, float b) { return x87_div_f32_store(x87_load_f32(a), b); }

float with_bone(float w, uint8_t bone) {
  uint32_t u;
  memcpy(&u, &w, 4);
  u = (u & ~0xFFu) | bone;
  memcpy(&w, &u, 4);
  return w;
}

void offsets_into(const MorphSet* set, const float* weights, float* out) {
  memset(out, 0, (size_t)set->vertex_count * 12);
  for (uint32_t t = 0; t < set->target_count; ++t) {
    float w = weights[t];
    if (!(w > MORPH_WEIGHT_MIN)) continue;
    float scale = div(w, 256.0f);
    const MorphTarget& target = set->targets[t];
    for (int32_t k = 0; k < target.delta_count; ++k) {
      const MorphDelta& d = target.deltas[k];
      if (d.vertex >= set->vertex_count) continue;
      float* v = out + (size_t)d.vertex * 3;
      v[0] = add(v[0], mul((float)d.dx, scale));
      v[1] = add(v[1], mul((float)d.dy, scale));
      v[2] = add(v[2], mul((float)d.dz, scale));
    }
  }
}

}  // namespace

bool model_palette_build(DrawContext* d, const float (*pose)[16], uint32_t matrix_count,
                         const BlendListGlobalEntry* lists, uint32_t list_count, const uint32_t mode[2],
                         uint32_t* out_row) {
  if (!d || !d->renderer || (list_count && (!lists || !pose)) || list_count > MODEL_PALETTE_LISTS_MAX) return false;
  for (uint32_t i = 0; i < list_count; ++i) {
    if (lists[i].count > MODEL_BLEND_ENTRIES_MAX) return false;
    for (uint32_t k = 0; k < lists[i].count; ++k)
      if (lists[i].entries[k].bone >= matrix_count) return false;
  }
  uint32_t row = (d->palette_next + 1) % PALETTE_LISTS;
  if (!palette_list_reserve(d->renderer, row, list_count ? list_count : 1)) return false;
  float(*out)[16] = (float(*)[16])palette_list_get(d->renderer, row);
  if (!out) return false;
  bool three = mode && mode[0];
  for (uint32_t i = 0; i < list_count; ++i) {
    const BlendListGlobalEntry& l = lists[i];
    float m[16] = {};
    if (three) {
      float w[3] = {0, 0, 0};
      uint8_t b[3] = {0, 0, 0};
      for (uint32_t k = 0; k < l.count; ++k) {
        b[k] = l.entries[k].bone;
        w[k] = with_bone(div((float)l.entries[k].weight, 100.0f), b[k]);
      }
      for (int e = 0; e < 16; ++e) m[e] = w[0] * pose[b[0]][e] + w[1] * pose[b[1]][e] + w[2] * pose[b[2]][e];
      if (mode[1]) m[15] = 1.0f;
    } else {
      for (uint32_t k = 0; k < l.count; ++k) {
        float w = div((float)l.entries[k].weight, 100.0f);
        for (int e = 0; e < 16; ++e) m[e] = m[e] + w * pose[l.entries[k].bone][e];
      }
    }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out[i][c * 4 + r] = m[r * 4 + c];
  }
  palette_list_set_count(d->renderer, row, list_count);
  d->palette_next = row;
  if (out_row) *out_row = row;
  return true;
}

bool model_palette_rows(DrawContext* d, uint32_t row, const uint16_t* palette, uint32_t palette_count,
                        float (*out)[16]) {
  if (!d || !d->renderer || !out || palette_count > MODEL_PALETTE_MAX || (palette_count && !palette) ||
      row >= PALETTE_LISTS)
    return false;
  const float(*list)[16] = (const float(*)[16])palette_list_get(d->renderer, row);
  uint32_t written = palette_list_count(d->renderer, row);
  for (uint32_t i = 0; i < palette_count; ++i) {
    if (!list || palette[i] >= written) return false;
    memcpy(out[i], list[palette[i]], 64);
  }
  return true;
}

void morph_weights_apply(MorphSet* set, const float* weights) {
  if (!set || !set->ready || (set->target_count && (!weights || !set->weights))) return;
  bool changed = set->dirty != 0;
  for (uint32_t t = 0; t < set->target_count && !changed; ++t)
    if (!(weights[t] == set->weights[t])) changed = true;
  if (!changed) return;
  uint32_t next = set->current ^ 1u;
  if (!set->buffers[next]) return;
  set->current = next;
  if (set->target_count) memcpy(set->weights, weights, (size_t)set->target_count * 4);
  if (set->target_count) offsets_into(set, set->weights, set->buffers[next]);
  set->dirty = 0;
}

void morph_offsets_compute(const MorphSet* set, const float* weights, float* out) {
  if (!set || !out || (set->target_count && !weights)) return;
  offsets_into(set, weights, out);
}

MorphBlob* morph_blob_from_buffer(const float* offsets, uint64_t length) {
  if (!offsets && length) return nullptr;
  uint64_t rounded = (length + 11) / 12 * 12;
  uint64_t header = (sizeof(MorphBlob) + 15) & ~15ull;
  uint8_t* block = (uint8_t*)calloc(1, header + (rounded ? rounded : 12));
  if (!block) return nullptr;
  MorphBlob* b = new (block) MorphBlob;
  b->references.store(1);
  b->data = (float*)(block + header);
  b->length = rounded;
  if (length) memcpy(b->data, offsets, length);
  return b;
}

MorphBlob* morph_blob_from_weights(const MorphSet* set, const float* weights, uint32_t weight_count) {
  if (!set || weight_count < set->target_count || (set->target_count && !weights)) return nullptr;
  uint64_t length = (uint64_t)set->vertex_count * 12;
  uint64_t header = (sizeof(MorphBlob) + 15) & ~15ull;
  uint8_t* block = (uint8_t*)calloc(1, header + (length ? length : 12));
  if (!block) return nullptr;
  MorphBlob* b = new (block) MorphBlob;
  b->references.store(1);
  b->data = (float*)(block + header);
  b->length = length;
  offsets_into(set, weights, b->data);
  return b;
}

bool morph_blob_retain(MorphBlob* blob) {
  if (!blob) return false;
  uint64_t v = blob->references.load(std::memory_order_relaxed);
  do {
    if (v == 0 || v == UINT64_MAX) return false;
  } while (!blob->references.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
  return true;
}

void morph_blob_release(MorphBlob** slot) {
  if (!slot || !*slot) return;
  MorphBlob* b = *slot;
  *slot = nullptr;
  if (b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~MorphBlob();
    free(b);
  }
}

MorphBlobBuffer morph_blob_buffer(const MorphBlob* blob) {
  if (!blob) return MorphBlobBuffer{nullptr, 0};
  return MorphBlobBuffer{blob->data, blob->length};
}

// ---- Skinned-model records ----

namespace {

SkinnedModelCommand* pool_bank(const DrawContext* d, const DrawPool* p) {
  return (SkinnedModelCommand*)p->bank[(uint32_t)d->frame_index & 1u];
}

}  // namespace

bool skinned_pool_create(DrawContext* d) {
  DrawPool* p = draw_pool_of(d, DRAW_CMD_SKINNED_MODEL);
  if (!p || p->bank[0]) return false;
  SkinnedModelCommand* records =
      (SkinnedModelCommand*)calloc(2ull * SKINNED_BANK_RECORDS, sizeof(SkinnedModelCommand));
  if (!records) return false;
  for (uint32_t i = 0; i < 2 * SKINNED_BANK_RECORDS; ++i)
    records[i].handler = &draw_command_handlers[DRAW_CMD_SKINNED_MODEL];
  p->bank[0] = records;
  p->bank[1] = records + SKINNED_BANK_RECORDS;
  p->cursor = pool_bank(d, p);
  return true;
}

bool skinned_pool_destroy(DrawContext* d) {
  DrawPool* p = draw_pool_of(d, DRAW_CMD_SKINNED_MODEL);
  if (!p) return false;
  if (!p->bank[0]) return true;
  const DrawCommandList* l = d->renderer ? (const DrawCommandList*)d->renderer->draw_list : nullptr;
  if (l && l->executing) return false;
  SkinnedModelCommand* records = (SkinnedModelCommand*)p->bank[0];
  for (uint32_t i = 0; i < 2 * SKINNED_BANK_RECORDS; ++i) skinned_record_clear(&records[i]);
  free(records);
  *p = DrawPool{};
  return true;
}

SkinnedModelCommand* skinned_pool_take(DrawContext* d) {
  DrawPool* p = draw_pool_of(d, DRAW_CMD_SKINNED_MODEL);
  if (!p || !p->bank[0]) return nullptr;
  SkinnedModelCommand* base = pool_bank(d, p);
  SkinnedModelCommand* at = (SkinnedModelCommand*)p->cursor;
  if (at < base || at >= base + SKINNED_BANK_RECORDS) return nullptr;
  p->cursor = at + 1;
  skinned_record_clear(at);
  return at;
}

void skinned_record_clear(SkinnedModelCommand* r) {
  if (!r) return;
  morph_blob_release(&r->blob);
  ModelHandle* h = r->handle;
  r->handle = nullptr;
  if (h) model_handle_release(&h);
}

void skinned_record_free(SkinnedModelCommand* r) {
  if (!r) return;
  skinned_record_clear(r);
  free(r);
}
