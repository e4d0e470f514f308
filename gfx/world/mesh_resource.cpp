/*
 * Decodes mesh blobs into vertex streams, materials, part lists and part sets, and shares the
 * streams through a table of buckets. A part set keeps a key node, the node names a bucket, and
 * the bucket holds one reference on the stream in each of its two slots, so a stream may arrive
 * after the set that draws it. Decoders check each span against the blob's size, build into a
 * local where the result has several owned arrays, and hand it over on success. Lookups and stores
 * of keys run on the table's owner thread when it has one.
 */
#include "gfx/world/mesh_resource.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/world_object.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"

namespace {

// The value at which retains and pins refuse, so that a count cannot wrap to 0 and free something
// still in use.
constexpr uint64_t kFull = UINT64_MAX;

// Reads little-endian a byte at a time, so p needs no alignment.
uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// [offset, offset + bytes) inside a blob of size bytes.
bool span_ok(uint64_t size, uint64_t offset, uint64_t bytes) { return offset <= size && bytes <= size - offset; }

// Flipping the sign bit and subtracting it maps the upper half of the range to negatives. With 11
// bits, 0x7FF becomes 0x3FF - 0x400 = -1 and 0x400 becomes 0 - 0x400 = -1024. The bits above the
// field must already be zero.
int32_t sign_extend(uint32_t v, uint32_t bits) {
  const uint32_t m = 1u << (bits - 1);
  return (int32_t)((v ^ m) - m);
}

void stream_free_arrays(MeshVertexStream* s) {
  free(s->positions);
  free(s->normals);
  free(s->uvs);
  free(s->raw_positions);
  free(s->raw_normals);
  free(s->raw_uvs);
  // These two outlive the reset because they describe the struct and not its arrays:
  // mesh_stream_close still reads heap_owned afterwards to decide whether to free the struct.
  const uint32_t heap = s->heap_owned;
  const uint32_t closing = s->closing;
  *s = MeshVertexStream{};
  s->heap_owned = heap;
  s->closing = closing;
}

// Tells whether a stream may be built. A stream built from zero entries does not count as empty,
// as its arrays are still allocated.
bool stream_empty(const MeshVertexStream* s) {
  return !s->positions && !s->normals && !s->uvs && !s->raw_positions && !s->raw_normals && !s->raw_uvs;
}

// A copy of bytes (at least one byte allocated), or null.
void* copy_of(const void* data, uint64_t bytes) {
  // malloc(0) may return null, which callers would take for a lack of memory.
  void* p = malloc(bytes ? bytes : 1);
  if (p && bytes) memcpy(p, data, bytes);
  return p;
}

}  // namespace

float mesh_unit_float(int32_t v, int32_t divisor) {
  // Both operands are exact in single precision, so one IEEE division rounds correctly.
  const float f = (float)v / (float)divisor;
  // The most negative input lies just past the divisor: -32768 / 32767 is below -1 and is brought
  // back to -1.
  if (f > 1.0f) return 1.0f;
  if (f < -1.0f) return -1.0f;
  return f;
}

// One word is unpacked two ways over the same bits: as a normal of 11, 11 and 10 signed bits, and
// as four colour bytes. The reader picks the half that applies: lit vertices take floats 0 to 2,
// unlit ones floats 3 to 6. For 0x00FF0000 the colour half is (1, 0, 0, 0), while the normal half
// holds small values of no use to an unlit vertex.
void mesh_normal_unpack(uint32_t w, float out[MESH_NORMAL_FLOATS]) {
  out[0] = mesh_unit_float(sign_extend(w & 0x7FFu, 11), 1023);
  out[1] = mesh_unit_float(sign_extend(w >> 11 & 0x7FFu, 11), 1023);
  out[2] = mesh_unit_float(sign_extend(w >> 22, 10), 511);
  out[3] = (float)(w >> 16 & 0xFFu) / 255.0f;
  out[4] = (float)(w >> 8 & 0xFFu) / 255.0f;
  out[5] = (float)(w & 0xFFu) / 255.0f;
  out[6] = (float)(w >> 24) / 255.0f;
}

// ---- streams -------------------------------------------------------------------------------------

MeshVertexStream* mesh_stream_create(void) {
  MeshVertexStream* s = (MeshVertexStream*)calloc(1, sizeof *s);
  if (s) s->heap_owned = 1;
  return s;
}

// Fills an empty stream with both forms of its data: the packed arrays as given and their float
// expansion. The inputs are copied, so the caller keeps its own, and they must be aligned for
// their types. A null input is accepted only with a size of 0.
int mesh_stream_build(MeshVertexStream* s, const int16_t* positions, uint64_t position_bytes, const uint32_t* normals,
                      uint64_t normal_bytes, const int16_t* uvs, uint64_t uv_bytes) {
  if (!s || !stream_empty(s) || (position_bytes && !positions) || (normal_bytes && !normals) || (uv_bytes && !uvs))
    return MESH_DECODE_BAD;
  // A position is three 16-bit values, a normal one 32-bit word and a uv two 16-bit values.
  // Trailing bytes short of an entry are dropped: 20 position bytes give 3 positions.
  const uint64_t np = position_bytes / 6, nn = normal_bytes / 4, nt = uv_bytes / 4;
  // The counts are stored in 32 bits below.
  if (np > UINT32_MAX || nn > UINT32_MAX || nt > UINT32_MAX) return MESH_DECODE_BAD;
  s->raw_positions = (int16_t*)copy_of(positions, np * 6);
  s->raw_normals = (uint32_t*)copy_of(normals, nn * 4);
  s->raw_uvs = (int16_t*)copy_of(uvs, nt * 4);
  s->positions = (float*)malloc(np ? np * 3 * sizeof(float) : 1);
  s->normals = (float*)malloc(nn ? nn * MESH_NORMAL_FLOATS * sizeof(float) : 1);
  s->uvs = (float*)malloc(nt ? nt * 2 * sizeof(float) : 1);
  // Tested once for all six arrays, since freeing the null ones among them does nothing.
  if (!s->raw_positions || !s->raw_normals || !s->raw_uvs || !s->positions || !s->normals || !s->uvs) {
    stream_free_arrays(s);
    return MESH_DECODE_NO_MEMORY;
  }
  for (uint64_t i = 0; i < np * 3; ++i) s->positions[i] = mesh_unit_float(s->raw_positions[i], 32767);
  for (uint64_t i = 0; i < nn; ++i) mesh_normal_unpack(s->raw_normals[i], s->normals + i * MESH_NORMAL_FLOATS);
  for (uint64_t i = 0; i < nt * 2; ++i) s->uvs[i] = mesh_unit_float(s->raw_uvs[i], 32767);
  s->position_count = (uint32_t)np;
  s->normal_count = (uint32_t)nn;
  s->uv_count = (uint32_t)nt;
  // The view borrows the packed arrays, so it is valid only as long as the stream keeps them. It
  // shows no uvs as null, although the stream itself holds a one-byte array then.
  s->view = VertexData{(uint32_t)np, s->raw_positions, nt ? s->raw_uvs : nullptr, (uint32_t)nn, s->raw_normals};
  return MESH_DECODE_OK;
}

namespace {

// A block of count entries of entry_bytes after its 12 header bytes; false when outside.
bool block_at(const uint8_t* blob, uint64_t size, uint64_t offset, uint64_t entry_bytes, const uint8_t** data,
              uint64_t* bytes) {
  if (!span_ok(size, offset, MESH_BLOCK_HEADER)) return false;
  // The count is 32 bits wide and multiplied in 64, so a huge one fails the span check instead of
  // wrapping. With an offset of 16, 10 entries of 6 bytes fill bytes 28 to 87, so the blob must
  // hold at least 88.
  const uint64_t n = rd32(blob + offset);
  if (!span_ok(size, offset + MESH_BLOCK_HEADER, n * entry_bytes)) return false;
  *data = blob + offset + MESH_BLOCK_HEADER;
  *bytes = n * entry_bytes;
  return true;
}

}  // namespace

// The header's first three words are blob offsets of the position, normal and uv blocks, and the
// fourth is kept as attribute_ref. The stream must be empty, and a refused blob leaves
// attribute_ref untouched.
int mesh_stream_decode_full(MeshVertexStream* s, const uint8_t* blob, uint64_t size) {
  if (!s || !blob || size < MESH_STREAM_HEADER || !stream_empty(s)) return MESH_DECODE_BAD;
  const uint8_t *p = nullptr, *n = nullptr, *t = nullptr;
  uint64_t pb = 0, nb = 0, tb = 0;
  if (!block_at(blob, size, rd32(blob), 6, &p, &pb) || !block_at(blob, size, rd32(blob + 4), 4, &n, &nb) ||
      !block_at(blob, size, rd32(blob + 8), 4, &t, &tb))
    return MESH_DECODE_BAD;
  // Copied out first: the blob gives no alignment for its 16- and 32-bit arrays.
  int16_t* pos = (int16_t*)copy_of(p, pb);
  uint32_t* nor = (uint32_t*)copy_of(n, nb);
  int16_t* uv = (int16_t*)copy_of(t, tb);
  int rc = MESH_DECODE_NO_MEMORY;
  if (pos && nor && uv) rc = mesh_stream_build(s, pos, pb, nor, nb, uv, tb);
  // mesh_stream_build made its own copies, so the aligned ones go whatever it returned.
  free(pos);
  free(nor);
  free(uv);
  if (rc == MESH_DECODE_OK) s->attribute_ref = rd32(blob + 12);
  return rc;
}

// Here the blob is a single block of packed normals starting at offset 0. The resulting stream has
// zero positions and uvs.
int mesh_stream_decode_normals(MeshVertexStream* s, const uint8_t* blob, uint64_t size) {
  if (!s || !blob || !stream_empty(s)) return MESH_DECODE_BAD;
  const uint8_t* n = nullptr;
  uint64_t nb = 0;
  if (!block_at(blob, size, 0, 4, &n, &nb)) return MESH_DECODE_BAD;
  uint32_t* nor = (uint32_t*)copy_of(n, nb);
  if (!nor) return MESH_DECODE_NO_MEMORY;
  const int rc = mesh_stream_build(s, nullptr, 0, nor, nb, nullptr, 0);
  free(nor);
  return rc;
}

int mesh_stream_retain(MeshVertexStream* s) {
  if (!s || s->refs == kFull) return 0;
  ++s->refs;
  return 1;
}

// Drops one reference. Only a closed stream made on the heap is freed at zero; an open one stays
// for a later retain. After a return of 1 the caller must not touch s unless it holds another
// reference.
int mesh_stream_release(MeshVertexStream* s) {
  if (!s || s->refs == 0) return 0;
  if (--s->refs == 0 && s->closing && s->heap_owned) {
    stream_free_arrays(s);
    free(s);
  }
  return 1;
}

// Gives up the creator's hold and nulls its pointer. With references left the stream lives on, and
// the last mesh_stream_release frees it if it is on the heap.
int mesh_stream_close(MeshVertexStream** slot) {
  if (!slot || !*slot) return 0;
  MeshVertexStream* s = *slot;
  *slot = nullptr;
  s->closing = 1;
  if (s->refs == 0) {
    // An embedded stream loses only its arrays here and stays marked as closing until
    // mesh_stream_clear.
    stream_free_arrays(s);
    if (s->heap_owned) free(s);
  }
  return 1;
}

// Returns an embedded stream to the empty state so that it can be built again. Heap streams and
// streams still referenced are refused.
int mesh_stream_clear(MeshVertexStream* s) {
  if (!s || s->heap_owned || s->refs) return 0;
  stream_free_arrays(s);
  s->closing = 0;
  return 1;
}

// Steps back from the view to the stream around it. The pointer must therefore be the address of a
// stream's own view member, never of a copied VertexData.
MeshVertexStream* mesh_stream_of_view(const VertexData* data) {
  if (!data) return nullptr;
  return (MeshVertexStream*)((const uint8_t*)data - offsetof(MeshVertexStream, view));
}

// ---- buckets -------------------------------------------------------------------------------------

int mesh_buckets_open(void** slot, DrawContext* owner) {
  if (!slot || *slot) return 0;
  MeshBucketTable* t = (MeshBucketTable*)calloc(1, sizeof *t);
  if (!t) return 0;
  t->buckets = (MeshBucket*)calloc(MESH_BUCKETS, sizeof(MeshBucket));
  if (!t->buckets) {
    free(t);
    return 0;
  }
  t->owner = owner;
  *slot = t;
  return 1;
}

int mesh_buckets_close(void** slot) {
  if (!slot || !*slot) return 0;
  MeshBucketTable* t = (MeshBucketTable*)*slot;
  // All buckets are checked before anything is freed, so a refusal leaves the table whole. Part
  // sets also keep pointers to the nodes, which are not counted here: they must not use them once
  // the table is closed.
  for (uint32_t i = 0; i < MESH_BUCKETS; ++i) {
    const MeshBucket& b = t->buckets[i];
    if (b.streams[0] || b.streams[1] || b.pins[0] || b.pins[1]) return 0;
  }
  for (MeshKeyNode* n = t->nodes; n;) {
    MeshKeyNode* next = n->next;
    free(n);
    n = next;
  }
  free(t->buckets);
  free(t);
  *slot = nullptr;
  return 1;
}

int mesh_buckets_renderer_open(DrawContext* d) {
  return d && d->renderer ? mesh_buckets_open(&d->renderer->mesh_buckets, d) : 0;
}

int mesh_buckets_renderer_close(DrawContext* d) {
  if (!d || !d->renderer) return 0;
  // Nothing open counts as closed, so a repeated close gives 1.
  return !d->renderer->mesh_buckets || mesh_buckets_close(&d->renderer->mesh_buckets);
}

namespace {

// Carries the arguments through the single pointer an owner-thread call takes, and brings the node
// back.
struct NodeCall {
  MeshBucketTable* table;
  uint32_t key;
  MeshKeyNode* node;
};

// Walks the list for the key and adds a node at its head when there is none, so a key has one node
// and repeated calls return the same pointer. Without memory c->node stays null.
void node_find_or_make(void* data) {
  NodeCall* c = (NodeCall*)data;
  for (MeshKeyNode* n = c->table->nodes; n; n = n->next)
    if (n->key == c->key) {
      c->node = n;
      return;
    }
  MeshKeyNode* n = (MeshKeyNode*)calloc(1, sizeof *n);
  if (!n) return;
  const uint32_t b = mesh_bucket_index(c->key);
  n->key = c->key;
  // Keys with the same index share a bucket and thus its streams. A key with an index beyond the
  // table still gets a node, but without a bucket, and the stream calls treat it as having
  // nothing.
  n->bucket = b < MESH_BUCKETS ? &c->table->buckets[b] : nullptr;
  n->next = c->table->nodes;
  c->table->nodes = n;
  c->node = n;
}

// Runs fn on the table's owner thread; false (the failure kept as the table's error) when
// it could not run there.
bool on_owner(MeshBucketTable* t, DrawOwnerFn fn, void* data) {
  if (!t->owner) {
    fn(data);
    return true;
  }
  int32_t status = 0;
  if (draw_context_run_on_owner(t->owner, fn, data, &status)) return true;
  // Only the first failure is kept. One reported with a status of 0 is recorded as 5, so that the
  // error never reads as success.
  if (!t->error) t->error = status ? status : 5;
  return false;
}

struct StoreCall {
  MeshBucketTable* table;
  uint32_t key;
  MeshVertexStream* stream;
  uint32_t slot;
  // done says that the bucket was found and a decision made; stored says that the slot now holds
  // the wanted stream. A slot that keeps its old stream gives done 1 and stored 0.
  int stored;
  int done;
};

void store_on_owner(void* data) {
  StoreCall* c = (StoreCall*)data;
  NodeCall nc{c->table, c->key, nullptr};
  node_find_or_make(&nc);
  if (!nc.node || !nc.node->bucket) return;
  c->done = 1;
  MeshBucket& b = *nc.node->bucket;
  MeshVertexStream* old = b.streams[c->slot];
  // Storing the same stream again succeeds without a second reference, as the bucket holds just
  // one per slot.
  if (old == c->stream) {
    c->stored = 1;
    return;
  }
  // A pinned slot keeps its stream, as does one whose stream has no reference left to give back.
  // Pins do not stop the first fill of an empty slot.
  if (old && (b.pins[c->slot] || old->refs == 0)) return;
  // The new reference is taken before the old one is dropped, so a failed retain leaves the slot
  // as it was. A null stream needs none and simply empties the slot.
  if (c->stream && !mesh_stream_retain(c->stream)) return;
  b.streams[c->slot] = c->stream;
  if (old) mesh_stream_release(old);
  c->stored = 1;
}

}  // namespace

MeshKeyNode* mesh_bucket_node(MeshBucketTable* t, uint32_t key) {
  if (!t) return nullptr;
  NodeCall c{t, key, nullptr};
  // Null means either that the call could not reach the owner thread or that there was no memory.
  if (!on_owner(t, node_find_or_make, &c)) return nullptr;
  return c.node;
}

int mesh_bucket_store(MeshBucketTable* t, uint32_t key, MeshVertexStream* stream, uint32_t slot, int* stored) {
  if (stored) *stored = 0;
  if (!t || !stored || slot > 1) return 0;
  StoreCall c{t, key, stream, slot, 0, 0};
  // The return value tells whether the store was decided at all; *stored tells whether the stream
  // went in. Callers need both.
  if (!on_owner(t, store_on_owner, &c) || !c.done) return 0;
  *stored = c.stored;
  return 1;
}

// The stream comes back with a reference that the caller must drop with mesh_stream_release. Null
// means no bucket, an empty slot, a bad slot number or a full count.
MeshVertexStream* mesh_node_stream(const MeshKeyNode* node, uint32_t slot) {
  if (!node || !node->bucket || slot > 1) return nullptr;
  MeshVertexStream* s = node->bucket->streams[slot];
  return s && mesh_stream_retain(s) ? s : nullptr;
}

MeshVertexStream* mesh_bucket_stream(const MeshSource* source) {
  return source ? mesh_node_stream(source->node, source->slot) : nullptr;
}

// Pins the bucket's slot, not the stream in it, and store_on_owner then refuses to replace that
// stream. A source without a bucket has nothing to pin and counts as success; mesh_bucket_unpin
// ignores the same sources, so the two calls still pair up.
int mesh_bucket_pin(const MeshSource* source) {
  if (!source || !source->node || !source->node->bucket || source->slot > 1) return 1;
  uint64_t& pins = source->node->bucket->pins[source->slot];
  if (pins == kFull) return 0;
  ++pins;
  return 1;
}

void mesh_bucket_unpin(const MeshSource* source) {
  if (!source || !source->node || !source->node->bucket || source->slot > 1) return;
  uint64_t& pins = source->node->bucket->pins[source->slot];
  // A count of 0 stays there instead of wrapping to a pin that nobody could remove.
  if (pins) --pins;
}

// ---- materials -----------------------------------------------------------------------------------

MeshMaterial* mesh_material_create(void) {
  MeshMaterial* m = (MeshMaterial*)calloc(1, sizeof *m);
  if (m) m->heap_owned = 1;
  return m;
}

// Reads the header and, when present, the payload with its list of values. The material must hold
// neither yet, and on failure it is left unchanged.
int mesh_material_decode(MeshMaterial* m, const uint8_t* blob, uint64_t size) {
  if (!m || !blob || size < MESH_MATERIAL_HEADER || size > UINT32_MAX || m->payload || m->values) return 0;
  MeshMaterial out{};
  out.textures[0] = (int16_t)rd16(blob);
  out.textures[1] = (int16_t)rd16(blob + 2);
  memcpy(out.kept, blob + 4, 8);
  out.flags = (int32_t)rd32(blob + 12);
  // A word of -1 marks a material without a payload.
  if ((int32_t)rd32(blob + 16) != -1) {
    const uint64_t bytes = size - MESH_MATERIAL_HEADER;
    out.payload = (uint8_t*)copy_of(blob + MESH_MATERIAL_HEADER, bytes);
    if (!out.payload) return 0;
    out.payload_size = (uint32_t)bytes;
    if (bytes >= 4) {
      const uint64_t count = rd32(out.payload);
      // A count that does not fit is no error: the payload is kept and has_list stays 0. A 40-byte
      // blob admits at most (40 - 24) / 4 = 4 values.
      if (count <= (size - 24) / 4) {
        out.values = (uint16_t*)malloc(count ? count * 2 : 1);
        if (!out.values) {
          free(out.payload);
          return 0;
        }
        // Values lie 4 bytes apart after the count, and only the low 16 bits of each are kept.
        for (uint64_t i = 0; i < count; ++i) out.values[i] = rd16(out.payload + 4 + 4 * i);
        out.value_count = (uint32_t)count;
        out.has_list = 1;
      }
    }
  }
  // These fields belong to the struct and its holders, not to the blob, so they are carried over
  // the assignment below.
  out.refs = m->refs;
  out.slot_held = m->slot_held;
  out.heap_owned = m->heap_owned;
  *m = out;
  return 1;
}

int mesh_material_retain(MeshMaterial* m) {
  if (!m || m->refs == kFull) return 0;
  ++m->refs;
  return 1;
}

// Unlike mesh_stream_release this drops no reference: it refuses while any is left, then frees the
// contents. The struct itself stays, with heap_owned intact for a caller that goes on to free it.
int mesh_material_release(MeshMaterial* m) {
  if (!m || m->refs) return 0;
  free(m->payload);
  free(m->values);
  const uint32_t held = m->slot_held, heap = m->heap_owned;
  *m = MeshMaterial{};
  m->slot_held = held;
  m->heap_owned = heap;
  return 1;
}

// ---- mesh-part lists ---------------------------------------------------------------------------

void mesh_part_list_free(MeshPartList* list) {
  if (!list) return;
  if (list->entries)
    for (int32_t i = 0; i < list->count; ++i) free(list->entries[i].indices);
  free(list->entries);
  *list = MeshPartList{};
}

// Decodes a header, a table of offsets and the entries they name, each with its own copied index
// array. Table and entry offsets count from the start of the blob. The list must be empty and is
// written only on success.
int mesh_part_list_decode(MeshPartList* list, const uint8_t* blob, uint64_t size, uint32_t offset,
                          uint32_t material_count) {
  if (!list || !blob || list->entries || !span_ok(size, offset, MESH_PART_LIST_HEADER)) return MESH_DECODE_BAD;
  const uint8_t* h = blob + offset;
  MeshPartList out{};
  memcpy(out.head, h, 8);
  out.word8 = rd32(h + 8);
  memcpy(out.middle, h + 12, 8);
  out.word20 = rd32(h + 20);
  out.word24 = rd32(h + 24);
  out.count = (int32_t)rd32(h + 28);
  const uint32_t table = rd32(h + 32);
  if (out.count < 0 || !span_ok(size, table, (uint64_t)out.count * 4)) return MESH_DECODE_BAD;
  // Zeroed entries let mesh_part_list_free run on a half-decoded list, as the indices not reached
  // are null.
  out.entries = (MeshPartEntry*)calloc(out.count ? (size_t)out.count : 1, sizeof(MeshPartEntry));
  if (!out.entries) return MESH_DECODE_NO_MEMORY;
  int rc = MESH_DECODE_OK;
  for (int32_t i = 0; i < out.count && rc == MESH_DECODE_OK; ++i) {
    MeshPartEntry& e = out.entries[i];
    const uint32_t at = rd32(blob + table + 4 * (uint64_t)i);
    if (!span_ok(size, at, 8)) {
      rc = MESH_DECODE_BAD;
      break;
    }
    e.offset = at;
    e.material = rd16(blob + at);
    e.kept = rd16(blob + at + 2);
    const int32_t rel = (int32_t)rd32(blob + at + 4);
    // The index block is placed relative to its entry and may lie before it: an entry at 200 with
    // -40 names the block at 160. The sum is taken in 64 bits so that it cannot wrap, and its sign
    // is tested before it is used as an offset.
    const int64_t block = (int64_t)at + rel;
    if (e.material >= 32768 || e.material >= material_count || rel == 0 || block < 0 ||
        !span_ok(size, (uint64_t)block, 4)) {
      rc = MESH_DECODE_BAD;
      break;
    }
    e.index_kept = rd16(blob + block);
    e.index_count = rd16(blob + block + 2);
    // The indices follow the block's two 16-bit words: 3 indices in a block at 160 take bytes 164
    // to 169.
    if (!span_ok(size, (uint64_t)block + 4, (uint64_t)e.index_count * 2)) {
      rc = MESH_DECODE_BAD;
      break;
    }
    e.indices = (uint16_t*)malloc(e.index_count ? e.index_count * 2u : 1u);
    if (!e.indices) {
      rc = MESH_DECODE_NO_MEMORY;
      break;
    }
    for (uint32_t k = 0; k < e.index_count; ++k) e.indices[k] = rd16(blob + block + 4 + 2 * k);
  }
  if (rc != MESH_DECODE_OK) {
    mesh_part_list_free(&out);
    return rc;
  }
  *list = out;
  return MESH_DECODE_OK;
}

// ---- part sets -----------------------------------------------------------------------------------

namespace {

void sub_block_free(MeshSubBlock* b) {
  if (b->records)
    for (int32_t i = 0; i < b->count; ++i) free(b->records[i].items);
  free(b->records);
  *b = MeshSubBlock{};
}

// Similar in shape to a part list, but the item arrays are named by offsets from the start of the
// blob. Each failure inside the loop frees what was decoded so far, and b is written only on
// success.
int sub_block_decode(MeshSubBlock* b, const uint8_t* blob, uint64_t size, uint32_t offset) {
  if (!span_ok(size, offset, MESH_PART_SUB_HEADER)) return MESH_DECODE_BAD;
  const uint8_t* h = blob + offset;
  MeshSubBlock out{};
  memcpy(out.head, h, 24);
  out.word24 = rd32(h + 24);
  out.count = (int32_t)rd32(h + 28);
  const uint32_t table = rd32(h + 32);
  if (out.count < 0 || !span_ok(size, table, (uint64_t)out.count * 4)) return MESH_DECODE_BAD;
  out.records = (MeshSubRecord*)calloc(out.count ? (size_t)out.count : 1, sizeof(MeshSubRecord));
  if (!out.records) return MESH_DECODE_NO_MEMORY;
  for (int32_t i = 0; i < out.count; ++i) {
    const uint32_t at = rd32(blob + table + 4 * (uint64_t)i);
    MeshSubRecord& r = out.records[i];
    if (!span_ok(size, at, 8)) return sub_block_free(&out), MESH_DECODE_BAD;
    r.count = (int32_t)rd32(blob + at);
    const uint32_t items = rd32(blob + at + 4);
    if (r.count < 0 || !span_ok(size, items, (uint64_t)r.count * MESH_SUB_ITEM_BYTES))
      return sub_block_free(&out), MESH_DECODE_BAD;
    r.items = (uint32_t(*)[6])malloc(r.count ? (size_t)r.count * MESH_SUB_ITEM_BYTES : 1);
    if (!r.items) return sub_block_free(&out), MESH_DECODE_NO_MEMORY;
    for (int32_t k = 0; k < r.count; ++k)
      for (uint32_t w = 0; w < 6; ++w) r.items[k][w] = rd32(blob + items + (uint64_t)k * MESH_SUB_ITEM_BYTES + 4 * w);
  }
  *b = out;
  return MESH_DECODE_OK;
}

int cmp_u64(const void* a, const void* b) {
  const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  // Compared rather than subtracted, as a 64-bit difference does not fit the int that qsort
  // expects.
  return x < y ? -1 : x > y;
}

// The words the sub-blocks' offsets sit in must not share a byte: the data would alias.
int offset_words_check(const uint8_t* blob, uint64_t size, uint32_t parts_at, int32_t part_count) {
  uint64_t n = 0;
  for (int32_t p = 0; p < part_count; ++p) {
    const uint32_t sub = rd32(blob + parts_at + 16u * (uint32_t)p + 8);
    if (!sub) continue;
    if (!span_ok(size, sub, MESH_PART_SUB_HEADER)) return MESH_DECODE_BAD;
    const int32_t count = (int32_t)rd32(blob + sub + 28);
    const uint32_t table = rd32(blob + sub + 32);
    if (count < 0 || !span_ok(size, table, (uint64_t)count * 4)) return MESH_DECODE_BAD;
    // One word for the table's offset, then two per record: its table entry and its items offset.
    // The second pass writes exactly these, so the array fits.
    n += 1 + 2 * (uint64_t)count;
  }
  if (n == 0) return MESH_DECODE_OK;
  uint64_t* words = (uint64_t*)malloc(n * sizeof(uint64_t));
  if (!words) return MESH_DECODE_NO_MEMORY;
  uint64_t k = 0;
  int rc = MESH_DECODE_OK;
  for (int32_t p = 0; p < part_count && rc == MESH_DECODE_OK; ++p) {
    const uint32_t sub = rd32(blob + parts_at + 16u * (uint32_t)p + 8);
    if (!sub) continue;
    const int32_t count = (int32_t)rd32(blob + sub + 28);
    const uint32_t table = rd32(blob + sub + 32);
    words[k++] = (uint64_t)sub + 32;
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t at = rd32(blob + table + 4 * (uint64_t)i);
      if (!span_ok(size, at, 8)) {
        rc = MESH_DECODE_BAD;
        break;
      }
      words[k++] = (uint64_t)table + 4 * (uint64_t)i;
      words[k++] = (uint64_t)at + 4;
    }
  }
  if (rc == MESH_DECODE_OK) {
    qsort(words, k, sizeof *words, cmp_u64);
    // After sorting, the closest pair is always adjacent, so comparing neighbours is enough.
    for (uint64_t i = 1; i < k; ++i)
      if (words[i] - words[i - 1] < 4) rc = MESH_DECODE_BAD;
  }
  free(words);
  return rc;
}

// Drops the one reference taken per list position, so a material listed twice is dropped twice.
void set_clear_materials(ModelPartSet* s) {
  for (uint32_t i = 0; s->materials && i < s->material_count; ++i) {
    MeshMaterial* m = s->materials[i];
    if (!m || m->refs == 0) continue;
    // A material with slot_held set stays allocated at zero references, since something besides
    // the part sets still holds it.
    if (--m->refs == 0 && !m->slot_held) {
      mesh_material_release(m);
      if (m->heap_owned) free(m);
    }
  }
  free(s->materials);
  s->materials = nullptr;
  s->material_count = 0;
}

// Also runs on a set that failed halfway, so the arrays are tested for null before they are
// walked. The node belongs to the bucket table and the default matrix to the caller, so neither is
// freed.
void set_free_all(ModelPartSet* s) {
  for (int32_t i = 0; s->parts && i < s->part_count; ++i) sub_block_free(&s->parts[i].sub);
  for (int32_t i = 0; s->lists && i < s->part_count; ++i) mesh_part_list_free(&s->lists[i]);
  free(s->parts);
  free(s->lists);
  free(s->matrices);
  free(s->geometry_parts);
  free(s->primitives);
  set_clear_materials(s);
  *s = ModelPartSet{};
}

// The mesh actors' geometry over the decoded lists; false without memory.
bool set_geometry_build(ModelPartSet* s) {
  uint64_t total = 0;
  for (int32_t p = 0; p < s->part_count; ++p) total += (uint64_t)s->lists[p].count;
  const size_t parts = s->part_count ? (size_t)s->part_count : 1;
  s->geometry_parts = (ModelPartGeometry*)calloc(parts, sizeof(ModelPartGeometry));
  // One array serves all parts: next runs through it, and each part points at its own stretch.
  s->primitives = (ModelPrimitive*)calloc(total ? (size_t)total : 1, sizeof(ModelPrimitive));
  if (!s->geometry_parts || !s->primitives) return false;
  ModelPrimitive* next = s->primitives;
  for (int32_t p = 0; p < s->part_count; ++p) {
    const MeshPartList& l = s->lists[p];
    ModelPartGeometry& g = s->geometry_parts[p];
    g.primitives = l.count ? next : nullptr;
    g.primitive_count = (uint32_t)l.count;
    // The first entry's index_kept serves as the base of the whole part.
    g.vertex_base = l.count ? l.entries[0].index_kept : 0;
    for (int32_t i = 0; i < l.count; ++i, ++next) {
      const MeshPartEntry& e = l.entries[i];
      uint32_t highest = 0;
      for (uint32_t k = 0; k < e.index_count; ++k)
        if (e.indices[k] > highest) highest = e.indices[k];
      // Borrowed from the part list, so the lists must live as long as the geometry.
      next->indices = e.indices;
      next->index_count = e.index_count;
      // The vertices needed are those up to the highest index: indices 4, 9 and 7 give 10. Without
      // indices the count is 0, not 1.
      next->vertex_count = e.index_count ? highest + 1 : 0;
    }
  }
  float scale;
  // The word holds the bits of a float, so it is copied and not converted.
  memcpy(&scale, &s->words[2], sizeof scale);
  s->geometry.part_count = (uint32_t)s->part_count;
  s->geometry.parts = s->geometry_parts;
  for (float& a : s->geometry.axis_scale) a = scale;
  s->mesh_texture = -1;
  if (s->part_count > 0 && s->lists[0].count > 0) {
    // The index is within the table, as mesh_part_list_decode checked it, but the material may be
    // null when its reference did not resolve. mesh_texture then stays -1.
    const MeshMaterial* m = s->materials[s->lists[0].entries[0].material];
    if (m) s->mesh_texture = m->textures[0];
  }
  return true;
}

bool set_empty(const ModelPartSet* s) { return !s->parts && !s->lists && !s->matrices && !s->materials && !s->node; }

}  // namespace

// Builds the whole set in a local and copies it out at the end; the pointers inside lead to heap
// arrays, so they survive the copy. The set must be empty, and a failure frees all that was
// gathered and leaves it so. default_matrix is borrowed and must outlive the set.
int model_part_set_decode(ModelPartSet* set, const uint8_t* blob, uint64_t size, WorldSlotTable* const* tables,
                          uint32_t table_count, MeshBucketTable* buckets, const float* default_matrix) {
  if (!set || !blob || !buckets || !set_empty(set) || size < MESH_PART_SET_HEADER || (table_count && !tables))
    return MESH_DECODE_BAD;
  ModelPartSet s{};
  s.id = rd32(blob);
  s.word4 = rd32(blob + 4);
  s.part_count = (int32_t)rd32(blob + 8);
  const uint32_t parts_at = rd32(blob + 12), refs_at = rd32(blob + 16);
  s.mesh_key = rd32(blob + 20);
  static const uint32_t kKept[6] = {24, 40, 44, 48, 52, 56};
  for (uint32_t i = 0; i < 6; ++i) s.words[i] = rd32(blob + kKept[i]);
  if (s.part_count < 0 || !span_ok(size, parts_at, (uint64_t)s.part_count * MESH_PART_ENTRY_BYTES) ||
      !span_ok(size, refs_at, 4))
    return MESH_DECODE_BAD;
  const uint32_t ref_count = rd32(blob + refs_at);
  if (!span_ok(size, (uint64_t)refs_at + 4, (uint64_t)ref_count * 4)) return MESH_DECODE_BAD;
  // Runs before the first allocation of the set, so returning directly leaks nothing.
  int rc = offset_words_check(blob, size, parts_at, s.part_count);
  if (rc != MESH_DECODE_OK) return rc;

  // Materials: each resolved one gains a reference the set drops when freed.
  s.materials = (MeshMaterial**)calloc(ref_count ? ref_count : 1, sizeof(MeshMaterial*));
  if (!s.materials) return MESH_DECODE_NO_MEMORY;
  s.material_count = ref_count;
  for (uint32_t i = 0; i < ref_count && rc == MESH_DECODE_OK; ++i) {
    const uint32_t r = rd32(blob + refs_at + 4 + 4 * (uint64_t)i);
    // The low byte picks the table and the upper 24 bits the entry: 0x503 is entry 5 of table 3.
    const uint32_t row = r & 0xFFu, entry = r >> 8;
    WorldSlotTable* t = row < table_count ? tables[row] : nullptr;
    WorldSlotEntry* e = t ? world_slot_entry(t, 0, entry) : nullptr;
    // A reference to no known entry is tolerated and leaves a null material at its position, so
    // that the indices of the others still match.
    if (!e) continue;
    MeshMaterial* m = (MeshMaterial*)e->object;
    if (!m) {
      // An empty entry not marked as resolved fails the decode with its own code. One that is
      // marked has no object to offer, and its material stays null.
      if (!(e->flags & WORLD_SLOT_RESOLVED)) rc = MESH_DECODE_NOT_LOADED;
      continue;
    }
    if (!mesh_material_retain(m)) rc = MESH_DECODE_NO_MEMORY;
    else s.materials[i] = m;
  }
  if (rc == MESH_DECODE_OK) {
    const size_t n = s.part_count ? (size_t)s.part_count : 1;
    s.parts = (ModelSetPart*)calloc(n, sizeof(ModelSetPart));
    s.lists = (MeshPartList*)calloc(n, sizeof(MeshPartList));
    s.matrices = (float*)calloc(n * 16, sizeof(float));
    if (!s.parts || !s.lists || !s.matrices) rc = MESH_DECODE_NO_MEMORY;
  }
  for (int32_t p = 0; p < s.part_count && rc == MESH_DECODE_OK; ++p) {
    const uint8_t* e = blob + parts_at + 16u * (uint32_t)p;
    ModelSetPart& part = s.parts[p];
    part.parent = (int32_t)rd32(e);
    part.list_offset = rd32(e + 4);
    const uint32_t sub = rd32(e + 8), matrix = rd32(e + 12);
    if (sub && (rc = sub_block_decode(&part.sub, blob, size, sub)) != MESH_DECODE_OK) break;
    // A parent must come before its child, or be -1 for none. Part 0 can thus only have -1, cycles
    // are impossible, and a walk in order meets parents first.
    if (part.parent < -1 || part.parent >= p) {
      rc = MESH_DECODE_BAD;
      break;
    }
    if (matrix == MESH_MATRIX_DEFAULT) {
      part.matrix = default_matrix;
    } else {
      if (!span_ok(size, matrix, 64)) {
        rc = MESH_DECODE_BAD;
        break;
      }
      // Copied because the blob promises no alignment for floats, and so that the matrix does not
      // depend on the blob's lifetime.
      memcpy(s.matrices + 16 * (size_t)p, blob + matrix, 64);
      part.matrix = s.matrices + 16 * (size_t)p;
    }
    // A part without a list keeps its zeroed one, whose count of 0 gives it no primitives.
    if (!part.list_offset) continue;
    for (int32_t q = 0; q < p && rc == MESH_DECODE_OK; ++q)
      if (s.parts[q].list_offset == part.list_offset) rc = MESH_DECODE_BAD;
    if (rc != MESH_DECODE_OK) break;
    rc = mesh_part_list_decode(&s.lists[p], blob, size, part.list_offset, s.material_count);
    // An entry read by two lists would be drawn twice from one record.
    for (int32_t i = 0; rc == MESH_DECODE_OK && i < s.lists[p].count; ++i)
      for (int32_t q = 0; rc == MESH_DECODE_OK && q <= p; ++q)
        for (int32_t j = 0; j < (q == p ? i : s.lists[q].count); ++j)
          if (s.lists[q].entries[j].offset == s.lists[p].entries[i].offset) {
            rc = MESH_DECODE_BAD;
            break;
          }
  }
  if (rc == MESH_DECODE_OK) {
    // Asked for only after the blob has been accepted, so a malformed one adds no key to the
    // table. A null node is reported as no memory even when the owner thread could not be reached.
    s.node = mesh_bucket_node(buckets, s.mesh_key);
    if (!s.node) rc = MESH_DECODE_NO_MEMORY;
    s.owner = buckets->owner;
  }
  if (rc == MESH_DECODE_OK && !set_geometry_build(&s)) rc = MESH_DECODE_NO_MEMORY;
  if (rc != MESH_DECODE_OK) {
    set_free_all(&s);
    return rc;
  }
  *set = s;
  return MESH_DECODE_OK;
}

void model_part_set_free(ModelPartSet* set) {
  // A busy set is left whole without telling the caller, who has to call again once busy is clear.
  if (!set || set->busy) return;
  set_free_all(set);
}

// ---- the mesh actors' stream entries -------------------------------------------------------

namespace {

// The model's first mesh word holds the address of its part set, or 0 for none.
const MeshKeyNode* model_node(const WorldModel* model) {
  const ModelPartSet* set = model ? (const ModelPartSet*)(uintptr_t)model->mesh_words[0] : nullptr;
  return set ? set->node : nullptr;
}

// Retains the stream and returns the view inside it; entry_release finds the stream again from
// that view and drops the reference. Slot 0 serves the model's vertices and slot 1 the object's
// colours.
const VertexData* stream_view(const MeshKeyNode* node, uint32_t slot) {
  MeshVertexStream* s = mesh_node_stream(node, slot);
  return s ? &s->view : nullptr;
}

const VertexData* entry_model_vertex(void*, const WorldModel* model) { return stream_view(model_node(model), 0); }

const VertexData* entry_object_colour(void*, const WorldObject* object) {
  return object ? stream_view(model_node(object->model_link), 1) : nullptr;
}

void entry_release(void*, const VertexData* data) { mesh_stream_release(mesh_stream_of_view(data)); }

// Answers 0 when a colour stream is present and -1 when not. It takes no reference, so it tells
// nothing about a later retain.
int32_t entry_colour_base(void*, const WorldObject* object) {
  const MeshKeyNode* node = object ? model_node(object->model_link) : nullptr;
  return node && node->bucket && node->bucket->streams[1] ? 0 : -1;
}

const ModelGeometry* entry_model_geometry(void*, const WorldModel* model) {
  // The geometry is lent without a reference and is valid only until the set is freed.
  const ModelPartSet* set = model ? (const ModelPartSet*)(uintptr_t)model->mesh_words[0] : nullptr;
  return set && set->geometry.parts ? &set->geometry : nullptr;
}

int entry_object_texture(void*, const WorldObject* object, void** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!object) return ZARN_EINVAL;
  ModelPartSet* set = object->model_link ? (ModelPartSet*)(uintptr_t)object->model_link->mesh_words[0] : nullptr;
  // No decoded set gives ZARN_ENODATA, while a set still waiting for its vertex stream gives
  // ZARN_EBUSY.
  if (!set || !set->geometry.parts) return ZARN_ENODATA;
  // The model's vertex stream is shared through its bucket; it may arrive after the set.
  if (!set->node || !set->node->bucket || !set->node->bucket->streams[0]) return ZARN_EBUSY;
  // Points at the set's own field, so it must not be used after the set is freed. A negative
  // texture leaves *out null and still returns ZARN_OK.
  if (set->mesh_texture >= 0) *out = &set->mesh_texture;
  return ZARN_OK;
}

}  // namespace

// Writes two entries and leaves the others alone, so it can be combined with
// mesh_neighbours_fill_streams in either order.
void mesh_neighbours_fill_models(MeshNeighbourOps* ops) {
  if (!ops) return;
  ops->model_geometry = entry_model_geometry;
  ops->object_texture = entry_object_texture;
}

void mesh_neighbours_fill_streams(MeshNeighbourOps* ops) {
  if (!ops) return;
  // The two retains and the release must come from the same fill, as the release relies on views
  // that lie inside a MeshVertexStream.
  ops->model_vertex_retain = entry_model_vertex;
  ops->object_colour_retain = entry_object_colour;
  ops->vertex_release = entry_release;
  ops->object_colour_base = entry_colour_base;
}
