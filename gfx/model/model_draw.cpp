/*
 * Turns posed models into draw list entries and, when the list runs, into batcher draws. A model
 * draw combines the pose with the inverse bind matrices, blends the result into a palette list,
 * then emits the parts enabled for the requested set. Emitting copies what the later draw needs
 * (palette matrices, morph offsets, a model reference) into a heap record owned by the list entry.
 * The execute handlers read that record back, fetch the mesh's vertices and submit them. Failures
 * mark the draw context as failed, and the entry points then do nothing more.
 */
#include "gfx/model/model_draw.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/model/dyn_mesh.h"
#include "gfx/model/model_pose.h"
#include "game/actors/actor_math.h"
#include "host/float/x87.h"

namespace {

// Each helper stores its result as a 32-bit float, so a chain of them rounds after every
// operation. Folding several into one expression could change the low bits of the result.
inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float div(float a, float b) { return x87_div_f32_store(x87_load_f32(a), b); }

// Overwrites the low 8 mantissa bits of the weight with the bone number. Weight 0.5 is 0x3F000000;
// with bone 7 it becomes 0x3F000007, about 0.5000004, so the blend barely moves while the weight's
// bits still name the bone.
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
    // Written as a negated comparison so that a NaN weight is skipped along with the small ones.
    if (!(w > MORPH_WEIGHT_MIN)) continue;
    float scale = div(w, 256.0f);
    const MorphTarget& target = set->targets[t];
    for (int32_t k = 0; k < target.delta_count; ++k) {
      const MorphDelta& d = target.deltas[k];
      // A delta for a vertex past the set would write beyond `out`.
      if (d.vertex >= set->vertex_count) continue;
      float* v = out + (size_t)d.vertex * 3;
      v[0] = add(v[0], mul((float)d.dx, scale));
      v[1] = add(v[1], mul((float)d.dy, scale));
      v[2] = add(v[2], mul((float)d.dz, scale));
    }
  }
}

}  // namespace

// Blends one matrix per blend list into the next list of the ring. All counts and bone numbers are
// checked before anything is written, and palette_next moves only at the end, so a failed build
// leaves the previous row current. An empty set of lists still takes a row, with count 0.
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
  // mode[0] selects the fixed three-term sum, where missing entries count with weight 0 and each
  // weight carries its bone number in its low bits. Otherwise the entries are accumulated one at a
  // time with plain weights. The two can differ in the last bits.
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
      // Percent weights need not add up to exactly 1 after rounding and the bone bits; this pins
      // the corner element whatever their sum.
      if (mode[1]) m[15] = 1.0f;
    } else {
      for (uint32_t k = 0; k < l.count; ++k) {
        float w = div((float)l.entries[k].weight, 100.0f);
        for (int e = 0; e < 16; ++e) m[e] = m[e] + w * pose[l.entries[k].bone][e];
      }
    }
    // Stored transposed: the translation in m[12], m[13] and m[14] lands in elements 3, 7 and 11
    // of the output.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out[i][c * 4 + r] = m[r * 4 + c];
  }
  // The count is the bound model_palette_rows checks against, so it is set once the matrices are
  // in place.
  palette_list_set_count(d->renderer, row, list_count);
  d->palette_next = row;
  if (out_row) *out_row = row;
  return true;
}

// Gathers the matrices one mesh uses, in palette order, from a list built by model_palette_build.
// The palette must already hold global blend list numbers. On false, `out` may be partly filled;
// an empty palette succeeds without touching the list.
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

// Recomputes the offsets only when a weight differs from the last ones or the set is dirty. The
// result goes into the other of the two buffers, so the one that was current keeps its contents
// until the next change.
void morph_weights_apply(MorphSet* set, const float* weights) {
  if (!set || !set->ready || (set->target_count && (!weights || !set->weights))) return;
  bool changed = set->dirty != 0;
  // The negated equality makes a NaN weight count as changed every time.
  for (uint32_t t = 0; t < set->target_count && !changed; ++t)
    if (!(weights[t] == set->weights[t])) changed = true;
  if (!changed) return;
  uint32_t next = set->current ^ 1u;
  // Without a second buffer nothing is updated: the stored weights, the current index and the
  // dirty flag all stay, so a later call tries again.
  if (!set->buffers[next]) return;
  set->current = next;
  if (set->target_count) memcpy(set->weights, weights, (size_t)set->target_count * 4);
  if (set->target_count) offsets_into(set, set->weights, set->buffers[next]);
  set->dirty = 0;
}

// Same sum as morph_weights_apply, but into the caller's buffer, leaving the set's weights and
// buffers alone.
void morph_offsets_compute(const MorphSet* set, const float* weights, float* out) {
  if (!set || !out || (set->target_count && !weights)) return;
  offsets_into(set, weights, out);
}

// Copies offsets into a counted blob, returned with one reference that belongs to the caller.
// Header and data share one allocation, with the header size rounded up to 16 so the floats start
// on a 16-byte step.
MorphBlob* morph_blob_from_buffer(const float* offsets, uint64_t length) {
  if (!offsets && length) return nullptr;
  // Rounds up to whole 12-byte vertices: 100 bytes become 108. calloc leaves the added tail zero.
  uint64_t rounded = (length + 11) / 12 * 12;
  uint64_t header = (sizeof(MorphBlob) + 15) & ~15ull;
  // An empty blob still gets room for one vertex, so its data pointer lies inside the block
  // although its length is 0.
  uint8_t* block = (uint8_t*)calloc(1, header + (rounded ? rounded : 12));
  if (!block) return nullptr;
  MorphBlob* b = new (block) MorphBlob;
  b->references.store(1);
  b->data = (float*)(block + header);
  b->length = rounded;
  if (length) memcpy(b->data, offsets, length);
  return b;
}

// Computes the offsets straight into a new blob, so the morph set shared by other draws of the
// model is not changed. Fails when there are fewer weights than targets.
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

// Adds a reference unless the count is 0, meaning the blob is already being freed, or at its
// maximum, where adding one would wrap to 0. A failed exchange reloads `v`, so both tests run
// again on the new value.
bool morph_blob_retain(MorphBlob* blob) {
  if (!blob) return false;
  uint64_t v = blob->references.load(std::memory_order_relaxed);
  do {
    if (v == 0 || v == UINT64_MAX) return false;
  } while (!blob->references.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
  return true;
}

// Empties the caller's slot before dropping the reference, so a second release through the same
// slot does nothing.
void morph_blob_release(MorphBlob** slot) {
  if (!slot || !*slot) return;
  MorphBlob* b = *slot;
  *slot = nullptr;
  // The thread that takes the count from 1 to 0 frees the blob. The destructor is called by hand
  // because the object was placed into calloc memory.
  if (b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~MorphBlob();
    free(b);
  }
}

// Lends the data without adding a reference; the result is good only while the blob is held. A
// null blob gives null and 0.
MorphBlobBuffer morph_blob_buffer(const MorphBlob* blob) {
  if (!blob) return MorphBlobBuffer{nullptr, 0};
  return MorphBlobBuffer{blob->data, blob->length};
}

// ---- Skinned-model records ----

namespace {

// The low bit of the frame index picks the bank, so records written in one frame are left alone
// during the next.
SkinnedModelCommand* pool_bank(const DrawContext* d, const DrawPool* p) {
  return (SkinnedModelCommand*)p->bank[(uint32_t)d->frame_index & 1u];
}

}  // namespace

// Both banks come from a single allocation, with bank[1] pointing into its middle, so only bank[0]
// may be freed. Refuses a pool that already exists.
bool skinned_pool_create(DrawContext* d) {
  DrawPool* p = draw_pool_of(d, DRAW_CMD_SKINNED_MODEL);
  if (!p || p->bank[0]) return false;
  SkinnedModelCommand* records =
      (SkinnedModelCommand*)calloc(2ull * SKINNED_BANK_RECORDS, sizeof(SkinnedModelCommand));
  if (!records) return false;
  // The handler is set here once; clearing a record leaves it in place, and the heap copies made
  // by the emitter inherit it.
  for (uint32_t i = 0; i < 2 * SKINNED_BANK_RECORDS; ++i)
    records[i].handler = &draw_command_handlers[DRAW_CMD_SKINNED_MODEL];
  p->bank[0] = records;
  p->bank[1] = records + SKINNED_BANK_RECORDS;
  p->cursor = pool_bank(d, p);
  return true;
}

// Releases what the records hold, then frees them. It refuses while the draw list is executing,
// and succeeds on a pool that was never created or is already gone, so it can be called again
// after a refusal.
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

// Hands out the next record of this frame's bank, or null when the cursor is outside it. The
// references from the record's last use are dropped here. The other fields keep their old values,
// so the caller must fill them all.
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

// Drops the two counted references and nothing else. The handle field is nulled before the
// release, so the record no longer points at the model while the release runs.
void skinned_record_clear(SkinnedModelCommand* r) {
  if (!r) return;
  morph_blob_release(&r->blob);
  ModelHandle* h = r->handle;
  r->handle = nullptr;
  if (h) model_handle_release(&h);
}

// For heap copies only: a pool record lies inside the shared allocation and must not be passed to
// free.
void skinned_record_free(SkinnedModelCommand* r) {
  if (!r) return;
  skinned_record_clear(r);
  free(r);
}

// ---- Skinned-model emits ----

namespace {

// The release callback given to the list entry; it ends the heap copy's life.
void release_copy(DrawCommand* c) { skinned_record_free((SkinnedModelCommand*)c); }

bool has_batches(const ModelData* data) {
  for (uint32_t i = 0; data->batches && i < data->meshes.count; ++i)
    if (data->batches[i].range && data->batches[i].index_count) return true;
  return false;
}

// The eye in the frame of the current matrix: (eye - translation) through its rows, w 1.
void eye_in_model(const DrawContext* d, float out[4]) {
  const float* m = d->matrix ? *d->matrix : nullptr;
  float v[3] = {d->m.eye[0], d->m.eye[1], d->m.eye[2]};
  // With no current matrix the eye is passed on unchanged.
  if (!m) {
    out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = 1.0f;
    return;
  }
  for (int k = 0; k < 3; ++k) v[k] = x87_store_f32(x87_sub_f32(x87_load_f32(v[k]), m[12 + k]));
  for (int j = 0; j < 3; ++j)
    out[j] = add(add(mul(v[0], m[j]), mul(v[1], m[4 + j])), mul(v[2], m[8 + j]));
  out[3] = 1.0f;
}

// Changes the entry's own state record, not the context's. Blend bits 2 to 16 are replaced as a
// whole: a program other than 24 without the part flag gives 0x18014 there, with the flag 0x1801C.
// The two-bit field at control bit 24 becomes 2 for material kind 5 or a flagged part, else 0.
void adjust_state(RenderStateRecord* s, const SkinnedDrawItem* item, const ModelMeshRecord* mesh) {
  s->state |= 0xC3u;  // bits 0, 1, 6 and 7
  s->blend = (s->blend & 0xFFFE0003u) | (item->program == 24 ? 0x1B200u : 0x18000u) | (item->part_flag ? 0x1Cu : 0x14u);
  s->control &= ~(3u << 24);
  if (mesh->material_kind == 5 || item->part_flag) s->control |= 1u << 25;
}

}  // namespace

// Queues one entry per drawable mesh of the record. Each mesh fills a pool record first, then a
// heap copy of it is attached to the entry. Entries already attached stay in the list when a later
// mesh fails.
void skinned_mesh_emit(DrawContext* d, DrawCommandList* list, const SkinnedDrawItem* item) {
  if (!d || draw_context_failed(d)) return;
  if (!list || !item || !item->mesh) {
    draw_context_fail(d);
    return;
  }
  ModelHandle* h = item->handle;
  // This reference is the function's own and keeps the model loaded until the release at the end,
  // whichever way the loop is left.
  if (!model_handle_retain(h)) {
    draw_context_fail(d);
    return;
  }
  ModelMeshRecord* rec = item->mesh;
  ModelData* data = rec->data;
  MorphBlob* blob = nullptr;
  // The mesh record must belong to the handle being drawn, since that handle is what keeps its
  // data alive.
  bool ok = rec->handle == h && data;
  const uint32_t targets = ok ? data->morph.target_count : 0;
  if (ok && (targets > item->weight_count || (targets && !item->weights))) ok = false;
  // An unposed draw updates the model's shared morph set; a posed one leaves it alone and computes
  // its offsets into a blob below.
  if (ok && !item->posed && targets) morph_weights_apply(&data->morph, item->weights);
  // Asked for before the drawing checks, so it happens even when models are switched off or no
  // mesh is drawable.
  const int32_t snapshot = draw_view_snapshot_index(d);
  const RenderStateBlock* block = d->state_block;
  if (!ok) {
    draw_context_fail(d);
  } else if (!draw_context_failed(d) && !(block && block->models_off) && has_batches(data)) {
    if (targets) {
      const MorphSet& m = data->morph;
      if (m.current > 1) {
        ok = false;
      } else {
        // The offsets are copied because the shared buffers can be rewritten by a later weight
        // change before the list runs. All meshes of this call share the one blob.
        blob = item->posed ? morph_blob_from_weights(&m, item->weights, item->weight_count)
                           : morph_blob_from_buffer(m.buffers[m.current], (uint64_t)m.vertex_count * 12);
        ok = blob != nullptr;
      }
    }
    // An index out of range or a missing snapshot bank leaves this null, and the records then
    // carry zero view words.
    const ViewSnapshot* view = snapshot >= 0 && snapshot < (int32_t)VIEW_SNAPSHOTS && d->snapshots[d->frame_index & 1]
                                   ? &d->snapshots[d->frame_index & 1][snapshot]
                                   : nullptr;
    for (uint32_t i = 0; ok && i < data->meshes.count; ++i) {
      const ModelMeshBatch& batch = data->batches[i];
      if (!batch.range || !batch.index_count) continue;
      SkinnedModelCommand* r = skinned_pool_take(d);
      if (!r) break;  // the bank is used up: the rest of the frame goes without
      const ModelMesh& mesh = data->meshes.meshes[i];
      // The pool record holds its own references until it is taken again.
      if (!model_handle_retain(h)) {
        ok = false;
        break;
      }
      // Stored only after the retain succeeded, so clearing the record never releases a reference
      // it does not own. The blob below follows the same order.
      r->handle = h;
      if (blob && !morph_blob_retain(blob)) {
        ok = false;
        break;
      }
      r->blob = blob;
      r->mesh = rec;
      r->batch = i;
      eye_in_model(d, r->eye);
      if (view) memcpy(r->view_words, view->requested, sizeof r->view_words);
      else memset(r->view_words, 0, sizeof r->view_words);
      memcpy(r->viewport, d->applied_viewport, sizeof r->viewport);
      r->pass = d->pass_tag;
      r->shading = item->shading;
      r->palette_row = item->palette_row;
      r->palette_count = mesh.palette_count;
      memcpy(r->lights, d->lights, sizeof r->lights);
      if (!model_palette_rows(d, item->palette_row, mesh.data, mesh.palette_count, r->palette)) {
        ok = false;
        break;
      }
      // The entry may outlive the pool record's turn in its bank, so it gets a heap copy of its
      // own.
      DrawListEntry* e = d->state ? draw_list_entry_alloc(d, list, d->state) : nullptr;
      SkinnedModelCommand* copy = e ? (SkinnedModelCommand*)malloc(sizeof *copy) : nullptr;
      if (!copy) {
        ok = false;
        break;
      }
      adjust_state(&e->state, item, rec);
      // The byte copy duplicates the handle and blob pointers without counting them. They are
      // nulled, then retained again one by one, so freeing a half-made copy drops only the
      // references it really took.
      memcpy((void*)copy, (const void*)r, sizeof *copy);
      copy->handle = nullptr;
      copy->blob = nullptr;
      if (model_handle_retain(h)) copy->handle = h;
      if (blob && morph_blob_retain(blob)) copy->blob = blob;
      // Once attached, the copy belongs to the entry, which frees it through release_copy. Until
      // then a failure must free it here.
      if (!copy->handle || (blob && !copy->blob) ||
          !draw_entry_attach_model(e, (DrawCommand*)copy, model_handle_draw_link(h), release_copy)) {
        skinned_record_free(copy);
        ok = false;
        break;
      }
    }
    if (!ok) draw_context_fail(d);
  }
  // Drops the creator's reference; the records that took their own keep the blob alive.
  morph_blob_release(&blob);
  model_handle_release(&h);
}

// ---- The skinned kind's handler ----

namespace {

// The packet's skin block: the palette, the lights, the environment pair, the final
// transform and the viewport's scale and offset.
struct SkinBlock {
  float palette[SKINNED_PALETTE_MAX][16];
  float lights[40];
  float environment[2][4];
  float transform[16];
  float viewport[2][4];
};
// The parts after the palette take 160 + 32 + 64 + 32 = 288 bytes, which leaves 2048, or 32
// matrices of 64 bytes.
static_assert(sizeof(SkinBlock) == 2336, "the skin block's layout");

}  // namespace

// Draws one queued mesh. The model is reached through the record's pointers, so the handle is
// retained for the duration and the mesh number and counts are checked again against the data as
// it is now.
void skinned_model_execute(void* c, DrawContext* d) {
  if (!d || !c || draw_context_failed(d)) return;
  SkinnedModelCommand* r = (SkinnedModelCommand*)c;
  // The transforms copied into the skin block come from the context, so they must be brought up to
  // date first.
  if (d->view_dirty) {
    if (!draw_matrix_state_refresh(d)) {
      draw_context_fail(d);
      return;
    }
    d->view_dirty = 0;
  }
  ModelHandle* h = r->handle;
  if (!model_handle_retain(h)) {
    draw_context_fail(d);
    return;
  }
  const ModelMeshRecord* rec = (const ModelMeshRecord*)r->mesh;
  const ModelData* data = rec ? rec->data : nullptr;
  bool ok = rec && rec->handle == h && data && data->meshes.meshes && r->batch < data->meshes.count &&
            r->palette_count <= SKINNED_PALETTE_MAX && d->batcher;
  const ModelMesh* mesh = ok ? &data->meshes.meshes[r->batch] : nullptr;
  // The matrices were gathered for the palette as it was when queued; a different count now would
  // pair vertices with the wrong matrices.
  ok = ok && mesh->palette_count == r->palette_count;
  const RenderStateBlock* sb = d->state_block;
  // With model textures switched off, selector 0 is bound instead of the mesh's own.
  if (ok) ok = draw_context_bind_texture(d, 0, sb && sb->model_textures[0] ? mesh->main_selector : 0) == 1;
  // Puts back the lights recorded at emit time, since the context's may have changed before the
  // list ran.
  if (ok) draw_context_set_lights(d, r->lights);
  ModelVertex* scratch = nullptr;
  uint32_t capacity = 0;
  uint16_t* rebased = nullptr;
  ModelBatchView view = {};
  if (ok) {
    // A record without a blob gives a null source and stride 0, which makes the extra floats zero.
    const MorphBlobBuffer extra = morph_blob_buffer(r->blob);
    ok = model_mesh_batch_get(data, r->batch, mesh, data->vertex_data, data->vertex_size, (const uint8_t*)extra.data,
                              extra.length, extra.data ? (uint32_t)MODEL_EXTRA_SIZE : 0u, &scratch, &capacity, &view);
  }
  const uint16_t* indices = view.indices;
  // The request has no field set here for a base vertex, so the indices are shifted to start at
  // the returned vertices: with base 100, index 103 becomes 3. The model's own indices stay
  // untouched.
  if (ok && view.index_base) {
    rebased = (uint16_t*)malloc((size_t)view.index_count * 2);
    ok = rebased != nullptr;
    for (uint32_t i = 0; ok && i < view.index_count; ++i) rebased[i] = (uint16_t)(view.indices[i] - view.index_base);
    indices = rebased;
  }
  if (ok) {
    SkinBlock block = {};
    // Only the matrices in use are copied; the rest of the palette stays zero from the
    // initialiser.
    memcpy(block.palette, r->palette, (size_t)r->palette_count * 64);
    memcpy(block.lights, r->lights, sizeof block.lights);
    memcpy(block.environment, d->m.batcher_rows, sizeof block.environment);
    memcpy(block.transform, d->m.transposed_wvp, sizeof block.transform);
    memcpy(block.viewport[0], d->viewport_scale, 16);
    memcpy(block.viewport[1], d->viewport_offset, 16);
    DrawRequest q = {};
    // Prepared before the fields below are set, so the mesh's values are the ones that stand.
    ok = draw_request_prepare(d, &q) == 1;
    q.vertices = view.vertices;
    q.vertex_count = view.range;
    q.indices = indices;
    q.index_count = view.index_count;
    q.kind = 8;
    q.topology = 4;
    q.program = 8;
    q.blocks[DRAW_BLOCK_KIND8] = &block;
    const BatcherBindings bind = {1, {0, 0, 0}};
    ok = ok && graphics_batcher_draw(d->batcher, &q, &bind) == 1;
  }
  // The block, indices and scratch vertices end here, so the batcher must not keep pointers to
  // them past its call.
  free(rebased);
  free(scratch);
  // Makes the next skinned draw refresh the matrix state again.
  if (ok) d->view_dirty = 1;
  else draw_context_fail(d);
  model_handle_release(&h);
}

// ---- Model draws ----

namespace {

// Accepts a pose only if it has the instance's current generation and at least as many nodes as
// there are inverse bind matrices. This keeps the matrix loop in draw_set inside both arrays and
// the scratch array. Zero matrices are allowed without a table.
bool pose_usable(const ModelInstance* m, const PoseBuffer* p) {
  const uint32_t n = m->inverse_bind_count;
  return m->loaded && n <= MODEL_INVERSE_BIND_MAX && n <= m->node_count && (!n || m->inverse_bind) && p->skins &&
         p->generation == m->generation && p->node_count >= n;
}

// The part's weights are a slice of the pose's array: offset 10 and length 4 need at least 14
// weights. Each weight the mesh requires must lie in that slice and be flagged as set.
bool weights_ready(const ModelPart& part, const ModelMeshRecord& rec, const PoseBuffer* p) {
  // Added in 64 bits so that a large offset cannot wrap round and pass.
  if ((uint64_t)part.name_offset + part.name_length > p->weight_count) return false;
  for (uint32_t k = 0; k < rec.required_count; ++k) {
    const uint32_t at = rec.required[k];
    if (at >= part.name_length || !p->weight_flags || !p->weight_flags[part.name_offset + at]) return false;
  }
  return true;
}

// A light environment of one constant term: every vertex takes the colour as it stands.
void flat_lights(float out[40], const float colour[4]) {
  // The colour fills the first four floats; the other 36 stay zero.
  memset(out, 0, 40 * sizeof(float));
  memcpy(out, colour, 4 * sizeof(float));
}

// colours: the shadow pass's two part colours (kinds 1 and 2, then the rest) carried as
// flat lights instead of the context's, the flags unused; null for the lit draw.
void draw_set(ModelHandle* h, DrawContext* d, DrawCommandList* list, uint32_t set, uint32_t flag_a, uint32_t flag_b,
              PoseBuffer* given, bool posed, const float (*colours)[4] = nullptr) {
  if (!d || draw_context_failed(d)) return;
  RenderSettings* settings = d->renderer ? d->renderer->settings : nullptr;
  // The retain comes last in the condition, so a failure of any earlier test leaves no reference
  // to give back.
  if (!h || !list || !settings || set > 3 || (posed && !given) || !model_handle_retain_live(h)) {
    draw_context_fail(d);
    return;
  }
  ModelInstance* m = h->instance;
  PoseBuffer* pose = nullptr;
  // Either way the pose is held by a reference of this call's own, released at the end. A failed
  // retain leaves it null and the draw fails.
  if (posed) {
    if (pose_buffer_retain(given)) pose = given;
  } else if (m) {
    pose = model_instance_pose_retain(m);
  }
  bool ok = m && pose && pose_usable(m, pose);
  float saved_lights[40];
  if (colours) memcpy(saved_lights, d->lights, sizeof saved_lights);
  // The products go into a local array because the pose may be shared and must keep its skins
  // unchanged.
  float scratch[MODEL_INVERSE_BIND_MAX][16];
  const uint32_t bones = ok ? m->inverse_bind_count : 0;
  for (uint32_t j = 0; j < bones; ++j) {
    memcpy(scratch[j], pose->skins[j], 64);
    mat4_premul(scratch[j], m->inverse_bind[j]);
  }
  uint32_t row = 0;
  // Without the skinned flag one palette, built from the set's blend lists, serves all parts. With
  // it each part builds its own inside the loop, from the mesh record of its chosen level.
  if (ok && !m->skinned) {
    const BlendListGlobalTable* t = m->set_blends[set];
    ok = model_palette_build(d, scratch, bones, t ? t->entries : nullptr, t ? t->count : 0, settings->palette_modes,
                             &row);
  }
  for (uint32_t p = 0; ok && m->parts && p < m->part_count && !draw_context_failed(d); ++p) {
    const ModelPart& part = m->parts[p];
    // A part that is disabled, has no mesh at this level or has no data is passed over; that is
    // not a failure.
    if (!part.enable[set]) continue;
    const ModelMeshSetRef& s = part.sets[set];
    const uint32_t level = m->skinned ? part.level : 0;
    if (!s.meshes || level >= s.count) continue;
    ModelMeshRecord* rec = &s.meshes[level];
    if (rec->off || !rec->data) continue;
    if (m->skinned &&
        !model_palette_build(d, scratch, bones, rec->blend_lists, rec->blend_list_count, settings->palette_modes, &row)) {
      ok = false;
      break;
    }
    // Missing weights fail the whole draw, but parts emitted before this one remain queued.
    if (!weights_ready(part, *rec, pose)) {
      ok = false;
      break;
    }
    SkinnedDrawItem item = {};
    item.handle = h;
    item.mesh = rec;
    item.weights = pose->weights ? pose->weights + part.name_offset : nullptr;
    item.weight_count = part.name_length;
    item.shading = m->shading;
    item.part_flag = part.kind == 2 ? flag_a : flag_b;
    if (colours) {
      // skinned_mesh_emit copies the context's lights into each record, so replacing them here is
      // enough to carry the flat colour. The saved lights go back after the loop, on failure too.
      flat_lights(d->lights, colours[part.kind == 1 || part.kind == 2 ? 0 : 1]);
      item.part_flag = 0;
    }
    item.program = 0;
    item.posed = posed;
    item.palette_row = row;
    skinned_mesh_emit(d, list, &item);
  }
  if (!ok) draw_context_fail(d);
  if (colours) memcpy(d->lights, saved_lights, sizeof saved_lights);
  pose_buffer_release(&pose);
  model_handle_release(&h);
}

}  // namespace

// Draws with the instance's own current pose and updates the model's shared morph offsets.
void model_draw(ModelHandle* h, DrawContext* d, DrawCommandList* list, uint32_t set, uint32_t flag_a, uint32_t flag_b) {
  draw_set(h, d, list, set, flag_a, flag_b, nullptr, false);
}

// Draws with the caller's pose and leaves the shared morph set alone. A null pose fails the
// context; it does not fall back to the instance's.
void model_draw_posed(ModelHandle* h, DrawContext* d, DrawCommandList* list, uint32_t set, uint32_t flag_a,
                      uint32_t flag_b, PoseBuffer* pose) {
  draw_set(h, d, list, set, flag_a, flag_b, pose, true);
}

// Here a null pose is allowed and means the instance's current one. The two colours are gathered
// into one array because draw_set picks between them by part kind.
void model_draw_shadow_pass(ModelHandle* h, DrawContext* d, DrawCommandList* list, uint32_t set,
                            const float first[4], const float second[4], PoseBuffer* pose) {
  if (!d || draw_context_failed(d)) return;
  if (!first || !second) {
    draw_context_fail(d);
    return;
  }
  float colours[2][4];
  memcpy(colours[0], first, sizeof colours[0]);
  memcpy(colours[1], second, sizeof colours[1]);
  draw_set(h, d, list, set, 0, 0, pose, pose != nullptr, colours);
}

// ---- The renderer's model set-up ----

int model_draw_hooks_install(DrawContext* d) {
  if (!d) return 0;
  // The pools are created in turn, and a failure destroys those made before it, so a 0 leaves none
  // of them behind. The handler is installed last, once all three exist.
  if (!skinned_pool_create(d)) return 0;
  if (!morph_model_pool_create(d)) {
    skinned_pool_destroy(d);
    return 0;
  }
  if (!dyn_pool_create(d)) {
    morph_model_pool_destroy(d);
    skinned_pool_destroy(d);
    return 0;
  }
  draw_skinned_handler_install(skinned_model_execute);
  return 1;
}

void model_draw_lists_reset(DrawContext* d) {
  if (!d) return;
  // List 0 stands for the whole ring: if it is absent there are no counts to clear. With a count
  // of 0, model_palette_rows refuses every index until the row is built again.
  if (d->renderer && palette_list_get(d->renderer, 0))
    for (uint32_t i = 0; i < PALETTE_LISTS; ++i) palette_list_set_count(d->renderer, i, 0);
  d->palette_next = PALETTE_LISTS - 1;  // the first palette goes into list 0
  DynTransforms* t = (DynTransforms*)d->dynamic_transforms;
  for (int32_t f = 0; t && f < (int32_t)DYN_TRANSFORM_FRAMES; ++f) dyn_transforms_reset(t, f);
}

int model_draw_hooks_remove(DrawContext* d) {
  if (!d) return 1;
  // Either pool refuses while the draw list is executing, and the result is then 0. A later call
  // can finish the job, because destroying an already empty pool succeeds.
  if (!skinned_pool_destroy(d) || !morph_model_pool_destroy(d)) return 0;
  dyn_pool_destroy(d);
  return 1;
}

// ---- Morph models ----

const DrawHandler morph_model_handlers[1] = {morph_model_execute};

namespace {

DrawPool* morph_pool(DrawContext* d) { return d ? &d->pools_second[1] : nullptr; }

// Besides the two references, a record owns its palette array. Nulling the pointers makes a second
// clear harmless for the blob and the palettes.
void morph_record_clear(MorphModelCommand* r) {
  morph_blob_release(&r->blob);
  ModelHandle* h = r->handle;
  r->handle = nullptr;
  model_handle_release(&h);
  free(r->palettes);
  r->palettes = nullptr;
  r->batch_count = 0;
}

void release_morph(DrawCommand* c) { morph_model_record_free((MorphModelCommand*)c); }

// Works as skinned_pool_take does, on the morph pool's own banks: null when the cursor is outside
// this frame's bank.
MorphModelCommand* morph_pool_take(DrawContext* d) {
  DrawPool* p = morph_pool(d);
  if (!p || !p->bank[0]) return nullptr;
  MorphModelCommand* base = (MorphModelCommand*)p->bank[(uint32_t)d->frame_index & 1u];
  MorphModelCommand* at = (MorphModelCommand*)p->cursor;
  if (at < base || at >= base + MORPH_MODEL_BANK_RECORDS) return nullptr;
  p->cursor = at + 1;
  morph_record_clear(at);
  return at;
}

// The extra data of a part's vertices: the blob, else the morph set's current buffer.
MorphBlobBuffer morph_extra(const MorphModelCommand* r, const ModelData* data) {
  // The blob holds the offsets as they were when queued, so it comes before the live buffer, which
  // may have changed since.
  if (r->blob) return morph_blob_buffer(r->blob);
  const MorphSet& m = data->morph;
  if (!m.target_count || m.current > 1 || !m.buffers[m.current]) return MorphBlobBuffer{nullptr, 0};
  return MorphBlobBuffer{m.buffers[m.current], (uint64_t)m.vertex_count * 12};
}

// The kind-13 block: the palette, then the rest of the packet's block zero.
struct MorphBlock {
  float palette[SKINNED_PALETTE_MAX][16];
  float rest[28];
};
// 2160 - 28 x 4 = 2048 bytes, again 32 matrices.
static_assert(sizeof(MorphBlock) == 2160, "the morph block's size");

}  // namespace

// One allocation holds both banks, as in the skinned pool, so bank[1] must never be freed by
// itself.
bool morph_model_pool_create(DrawContext* d) {
  DrawPool* p = morph_pool(d);
  if (!p || p->bank[0]) return false;
  MorphModelCommand* records =
      (MorphModelCommand*)calloc(2ull * MORPH_MODEL_BANK_RECORDS, sizeof(MorphModelCommand));
  if (!records) return false;
  for (uint32_t i = 0; i < 2 * MORPH_MODEL_BANK_RECORDS; ++i) records[i].handler = &morph_model_handlers[0];
  p->bank[0] = records;
  p->bank[1] = records + MORPH_MODEL_BANK_RECORDS;
  p->cursor = p->bank[(uint32_t)d->frame_index & 1u];
  return true;
}

bool morph_model_pool_destroy(DrawContext* d) {
  DrawPool* p = morph_pool(d);
  if (!p) return false;
  if (!p->bank[0]) return true;
  const DrawCommandList* l = d->renderer ? (const DrawCommandList*)d->renderer->draw_list : nullptr;
  // Records must not disappear while the list is running; the caller gets false and can try again.
  if (l && l->executing) return false;
  MorphModelCommand* records = (MorphModelCommand*)p->bank[0];
  for (uint32_t i = 0; i < 2 * MORPH_MODEL_BANK_RECORDS; ++i) morph_record_clear(&records[i]);
  free(records);
  *p = DrawPool{};
  return true;
}

// For heap copies only; also frees the palettes the copy owns.
void morph_model_record_free(MorphModelCommand* r) {
  if (!r) return;
  morph_record_clear(r);
  free(r);
}

// Updates the shared morph set from the weights and snapshots its current buffer.
void morph_model_emit(DrawContext* d, DrawCommandList* list, const MorphModelDraw* a) {
  morph_model_emit_body(d, list, a, false);
}

// Computes the offsets from the weights for this draw alone, leaving the shared set as it was.
void morph_model_emit_weighted(DrawContext* d, DrawCommandList* list, const MorphModelDraw* a) {
  morph_model_emit_body(d, list, a, true);
}

// Queues a whole part as one entry, with a separate set of palette matrices for each mesh, where
// the skinned emitter makes one entry per mesh.
void morph_model_emit_body(DrawContext* d, DrawCommandList* list, const MorphModelDraw* a, bool weighted) {
  if (!d || draw_context_failed(d)) return;
  if (!list || !a || !a->part || !d->state) {
    draw_context_fail(d);
    return;
  }
  ModelHandle* h = a->handle;
  if (!model_handle_retain(h)) {
    draw_context_fail(d);
    return;
  }
  ModelMeshRecord* part = a->part;
  ModelData* data = part->data;
  bool ok = part->handle == h && data;
  const uint32_t targets = ok ? data->morph.target_count : 0;
  if (ok && (targets > a->weight_count || (targets && !a->weights))) ok = false;
  if (ok && !weighted && targets) morph_weights_apply(&data->morph, a->weights);
  draw_view_snapshot_index(d);
  // Only the low 6 bits of the pass tag fit in the 19-bit value: tag 3 gives 3 x 8192 + 1600 =
  // 26176, while tag 64 wraps to 1600, the same as tag 0.
  const uint32_t order = (d->pass_tag * 8192u + 1600u) & 0x7FFFFu;
  // Writes the context's own state, before the entry is allocated from it. The change stays in the
  // context after this call, even when nothing is drawn.
  d->state->control = (d->state->control & ~(3u << 24) & ~(0x7FFFFu << 5)) | 2u << 24 | order << 5;
  const RenderStateBlock* sb = d->state_block;
  MorphBlob* blob = nullptr;
  MorphPaletteCopy* palettes = nullptr;
  // Having nothing to draw is no failure; only bad input marks the context. Neither blob nor
  // palettes exist yet, so the handle is all there is to release.
  if (!ok || draw_context_failed(d) || (sb && sb->models_off) || !has_batches(data)) {
    if (!ok) draw_context_fail(d);
    model_handle_release(&h);
    return;
  }
  if (targets) {
    const MorphSet& m = data->morph;
    if (m.current > 1) ok = false;
    else if (weighted) blob = morph_blob_from_weights(&m, a->weights, a->weight_count);
    else blob = morph_blob_from_buffer(m.buffers[m.current], (uint64_t)m.vertex_count * 12);
    ok = ok && blob;
  }
  // A used-up bank gives null here and fails the context, unlike the skinned emitter, which just
  // stops.
  MorphModelCommand* r = ok ? morph_pool_take(d) : nullptr;
  const uint32_t batches = data->meshes.count;
  if (r) palettes = (MorphPaletteCopy*)calloc(batches ? batches : 1, sizeof *palettes);
  ok = r && palettes;
  for (uint32_t i = 0; ok && i < batches; ++i) {
    const ModelMesh& mesh = data->meshes.meshes[i];
    palettes[i].count = mesh.palette_count;
    ok = model_palette_rows(d, a->palette_row, mesh.data, mesh.palette_count, palettes[i].matrices);
  }
  DrawListEntry* e = ok ? draw_list_entry_alloc(d, list, d->state) : nullptr;
  // The attached record is a heap copy: the pool's record is taken again two frames on,
  // which may be before a held entry lets its copy go.
  MorphModelCommand* copy = e ? (MorphModelCommand*)calloc(1, sizeof *copy) : nullptr;
  ok = copy != nullptr;
  if (ok) {
    // Taking the record cleared its handle, blob and palettes, so the plain copy below duplicates
    // no owned pointer. Only the heap copy receives references.
    r->part = part;
    r->palette_row = a->palette_row;
    r->zero = 0;
    r->batch_count = batches;
    memcpy(r->words, a->words, sizeof r->words);
    *copy = *r;
    if (model_handle_retain(h)) copy->handle = h;
    if (blob && morph_blob_retain(blob)) copy->blob = blob;
    // The array now belongs to the copy. Nulling the local pointer keeps the free at the end from
    // releasing it a second time.
    copy->palettes = palettes;
    palettes = nullptr;
    ok = copy->handle && (!blob || copy->blob) &&
         draw_entry_attach_model(e, (DrawCommand*)copy, model_handle_draw_link(h), release_morph);
    if (!ok) morph_model_record_free(copy);
  }
  if (!ok) draw_context_fail(d);
  free(palettes);
  morph_blob_release(&blob);
  model_handle_release(&h);
}

// Draws all meshes of one queued part in order and stops at the first that fails. Meshes already
// submitted are not taken back.
void morph_model_execute(void* c, DrawContext* d) {
  if (!d || !c || draw_context_failed(d)) return;
  MorphModelCommand* r = (MorphModelCommand*)c;
  if (d->force_apply && !draw_matrix_state_refresh(d)) {
    draw_context_fail(d);
    return;
  }
  ModelHandle* h = r->handle;
  if (!model_handle_retain(h)) {
    draw_context_fail(d);
    return;
  }
  const ModelMeshRecord* part = r->part;
  const ModelData* data = part ? part->data : nullptr;
  // The palettes array has one element per mesh as counted at emit time, so the mesh count must
  // still match before it is indexed.
  bool ok = part && part->handle == h && data && d->batcher && r->palettes && r->batch_count == data->meshes.count;
  const RenderStateBlock* sb = d->state_block;
  const MorphBlobBuffer extra = ok ? morph_extra(r, data) : MorphBlobBuffer{nullptr, 0};
  const uint32_t stride = data && data->morph.target_count ? (uint32_t)MODEL_EXTRA_SIZE : 0u;
  // One scratch buffer serves all meshes, growing as needed, and is freed once after the loop.
  ModelVertex* scratch = nullptr;
  uint32_t capacity = 0;
  for (uint32_t i = 0; ok && i < r->batch_count; ++i) {
    const ModelMesh& mesh = data->meshes.meshes[i];
    const ModelMeshBatch& batch = data->batches[i];
    if (!batch.range) continue;  // a mesh the cache does not draw
    ok = draw_context_bind_texture(d, 0, sb && sb->model_textures[0] ? mesh.main_selector : 0) == 1 &&
         mesh.palette_count <= SKINNED_PALETTE_MAX && batch.index_count > 0 &&
         r->palettes[i].count == mesh.palette_count;
    ModelBatchView view = {};
    ok = ok && model_mesh_batch_get(data, i, &mesh, data->vertex_data, data->vertex_size, (const uint8_t*)extra.data,
                                    extra.length, stride, &scratch, &capacity, &view);
    uint16_t* rebased = nullptr;
    // The same shift to a zero base as in the skinned handler, with a new array for each mesh.
    if (ok && view.index_base) {
      rebased = (uint16_t*)malloc((size_t)view.index_count * 2);
      ok = rebased != nullptr;
      for (uint32_t k = 0; ok && k < view.index_count; ++k) rebased[k] = (uint16_t)(view.indices[k] - view.index_base);
    }
    if (ok) {
      MorphBlock block = {};
      // The unused matrices and the 28 floats after the palette go out as zeros.
      memcpy(block.palette, r->palettes[i].matrices, (size_t)mesh.palette_count * 64);
      DrawRequest q = {};
      ok = draw_request_prepare(d, &q) == 1;
      q.vertices = view.vertices;
      q.vertex_count = view.range;
      q.indices = rebased ? rebased : view.indices;
      q.index_count = view.index_count;
      q.kind = 13;
      q.topology = 4;
      q.program = 14;
      q.blocks[DRAW_BLOCK_KIND13] = &block;
      const BatcherBindings bind = {1, {0, 0, 0}};
      ok = ok && graphics_batcher_draw(d->batcher, &q, &bind) == 1;
    }
    free(rebased);
  }
  free(scratch);
  if (!ok) draw_context_fail(d);
  model_handle_release(&h);
}
