/*
 * Turns a packed little-endian model block into owned tables: nodes, morph targets, blend lists,
 * meshes and float vertices. The header gives offsets and counts, and each parse checks its own
 * ranges again before it copies. Blend lists must be parsed and registered before
 * model_meshes_bind, which uses their global indices to rewrite the mesh palettes.
 * model_mesh_cache_build prepares vertices and index ranges for model_mesh_batch_get, which falls
 * back to a scratch buffer for uncached meshes or extra vertex data. Rider models have their
 * blocks validated here before the installed loader runs.
 */
#include "gfx/model/model_data.h"

#include <stdlib.h>
#include <string.h>

#include "files/shared_buffer.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/texture_names.h"
#include "host/float/x87.h"

namespace {

// Values are built from single bytes, so records may sit at any alignment and the host's byte
// order does not matter.
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

// Subtracting after start is known to be within size means no sum can wrap: start 90, length 20,
// size 100 tests 20 <= 10 and fails. An empty range at start == size is accepted.
bool inside(uint64_t start, uint64_t length, uint64_t size) { return start <= size && length <= size - start; }

// ---- Region list of a block ----

struct RegionList {
  ModelRegion* items;
  uint64_t count;
  uint64_t capacity;
  // Set only when realloc fails. region_add returns false for a range error as well, and
  // model_block_validate uses this flag to tell the two apart.
  bool no_memory;
};

// False when the region lies outside the block or the list could not grow.
bool region_add(RegionList* list, uint64_t start, uint64_t length, uint64_t size, uint32_t material) {
  if (!inside(start, length, size)) return false;
  if (list->count == list->capacity) {
    uint64_t capacity = list->capacity ? list->capacity * 2 : 32;
    // The result goes to `grown` first because a failed realloc leaves the old array allocated;
    // list->items must still point at it for the final free.
    ModelRegion* grown = (ModelRegion*)realloc(list->items, capacity * sizeof *grown);
    if (!grown) {
      list->no_memory = true;
      return false;
    }
    list->items = grown;
    list->capacity = capacity;
  }
  list->items[list->count++] = ModelRegion{start, length, material};
  return true;
}

int region_compare(const void* a, const void* b) {
  const ModelRegion* x = (const ModelRegion*)a;
  const ModelRegion* y = (const ModelRegion*)b;
  if (x->start != y->start) return x->start < y->start ? -1 : 1;
  return x->size < y->size ? -1 : (x->size > y->size ? 1 : 0);
}

// True when no region overlaps another, material records overlapping each other aside.
bool regions_disjoint(RegionList* list) {
  // Once the regions are sorted by start, a running end is enough to find an overlap, without
  // comparing every pair.
  qsort(list->items, list->count, sizeof *list->items, region_compare);
  uint64_t end_all = 0, end_plain = 0;
  for (uint64_t i = 0; i < list->count; ++i) {
    const ModelRegion& r = list->items[i];
    // An empty region occupies no bytes, so it may share its start with another region or lie
    // inside one.
    if (r.size == 0) continue;
    // end_all covers all regions so far, end_plain only the non-material ones. With a material at
    // 0-96, a second material at 64-160 passes because end_plain is still 0, but a plain region at
    // 100 then fails because end_all is 160.
    if (r.start < (r.material ? end_plain : end_all)) return false;
    uint64_t end = r.start + r.size;
    if (end > end_all) end_all = end;
    if (!r.material && end > end_plain) end_plain = end;
  }
  return true;
}

int validate_regions(const ModelBlockHeader& h, const uint8_t* base, uint64_t size, uint64_t header_offset,
                     RegionList* list) {
  // UINT64_MAX means the header is not within the bytes at base, so it has no region there that
  // others could overlap.
  if (header_offset != UINT64_MAX && !region_add(list, header_offset, MODEL_HEADER_REGION, size, 0)) return MODEL_BAD;
  // The tables go in before the loops below, which read their records from base and rely on these
  // range checks.
  if (!region_add(list, h.node_offset, (uint64_t)h.node_count * MODEL_NODE_SIZE, size, 0) ||
      !region_add(list, h.morph_offset, (uint64_t)h.morph_count * MODEL_MORPH_ENTRY_SIZE, size, 0) ||
      !region_add(list, h.blend_offset, (uint64_t)h.blend_count * MODEL_BLEND_TABLE_ENTRY, size, 0) ||
      !region_add(list, h.mesh_offset, (uint64_t)h.mesh_count * MODEL_MESH_ENTRY_SIZE, size, 0) ||
      !region_add(list, h.vertex_offset, (uint64_t)h.vertex_count * MODEL_PACKED_VERTEX, size, 0))
    return MODEL_BAD;
  for (int32_t i = 0; i < h.morph_count; ++i) {
    const uint8_t* e = base + h.morph_offset + (uint64_t)i * MODEL_MORPH_ENTRY_SIZE;
    int32_t count = (int32_t)rd32(e);
    // A count of zero or less means no deltas, and the offset next to it is then not looked at.
    if (count > 0 && !region_add(list, rd32(e + 4), (uint64_t)count * MODEL_DELTA_SIZE, size, 0)) return MODEL_BAD;
  }
  for (int32_t i = 0; i < h.blend_count; ++i) {
    const uint8_t* e = base + h.blend_offset + (uint64_t)i * MODEL_BLEND_TABLE_ENTRY;
    uint32_t count = rd32(e);
    if (count > MODEL_BLEND_ENTRIES_MAX) return MODEL_BAD;
    if (!region_add(list, rd32(e + 4), (uint64_t)count * MODEL_BLEND_ITEM_SIZE, size, 0)) return MODEL_BAD;
  }
  for (uint32_t i = 0; i < h.mesh_count; ++i) {
    const uint8_t* e = base + h.mesh_offset + (uint64_t)i * MODEL_MESH_ENTRY_SIZE;
    // Palette entries and indices form one run of 16-bit values: 3 palette entries and 12 indices
    // make 15 values, or 30 bytes.
    uint64_t total = (uint64_t)rd16(e + 8) + rd16(e + 10);
    if (!region_add(list, rd32(e), total * 2, size, 0)) return MODEL_BAD;
    // Two meshes may name the same slot, which adds the same range twice; the material flag lets
    // such a pair pass regions_disjoint.
    if (!region_add(list, (uint64_t)rd16(e + 14) * MODEL_MATERIAL_STRIDE, MODEL_MATERIAL_SIZE, size, 1))
      return MODEL_BAD;
  }
  return regions_disjoint(list) ? MODEL_OK : MODEL_BAD;
}

// ---- Sorted spans, shared by the morph, blend and mesh copies ----

struct Span {
  // Byte offsets, half open: `end` is the first byte after the span.
  uint64_t start;
  uint64_t end;
  uint32_t owner;   // the table entry
  uint32_t region;  // the merged region it ended up in
};

int span_compare(const void* a, const void* b) {
  const Span* x = (const Span*)a;
  const Span* y = (const Span*)b;
  if (x->start != y->start) return x->start < y->start ? -1 : 1;
  if (x->end != y->end) return x->end < y->end ? -1 : 1;
  // The owner is the last key so that equal ranges have a fixed order, which qsort by itself does
  // not promise.
  return x->owner < y->owner ? -1 : (x->owner > y->owner ? 1 : 0);
}

// Groups sorted spans into regions: a span joins the open region when it starts before the
// region's end (or at it, when `touching`); joining needs the start to keep `alignment`
// relative to the region's start. Writes each span's region and each region's bounds;
// returns false on an alignment break.
bool spans_merge(Span* spans, uint32_t count, bool touching, uint64_t alignment, Span* regions, uint32_t* region_count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Span& s = spans[i];
    if (n > 0) {
      Span& open = regions[n - 1];
      // With alignment 4, the spans 0-8, 4-12 and 12-16 give the single region 0-16 when touching,
      // and the two regions 0-12 and 12-16 when not.
      bool joins = touching ? s.start <= open.end : s.start < open.end;
      if (joins) {
        // The callers turn the distance from the region's start into an element index in the
        // shared copy, so it has to be a whole number of elements.
        if ((s.start - open.start) % alignment != 0) return false;
        if (s.end > open.end) open.end = s.end;
        s.region = n - 1;
        continue;
      }
    }
    // When no span joins another, each one opens its own region, so `regions` needs room for
    // `count` entries.
    regions[n] = Span{s.start, s.end, 0, n};
    s.region = n++;
  }
  *region_count = n;
  return true;
}

const ModelRiderLoaderOps kUnbuiltLoader = {nullptr, model_rider_loader_unbuilt, model_rider_release_unbuilt};
// Never null: model_rider_loader_install puts the unbuilt table back when given null, so
// model_parts_validate calls through it unchecked.
const ModelRiderLoaderOps* g_loader = &kUnbuiltLoader;

}  // namespace

void model_block_header_read(const uint8_t* p, ModelBlockHeader* h) {
  h->node_offset = rd32(p + MODEL_HDR_NODE_OFFSET);
  h->morph_offset = rd32(p + MODEL_HDR_MORPH_OFFSET);
  h->blend_offset = rd32(p + MODEL_HDR_BLEND_OFFSET);
  h->mesh_offset = rd32(p + MODEL_HDR_MESH_OFFSET);
  h->vertex_offset = rd32(p + MODEL_HDR_VERTEX_OFFSET);
  h->node_count = rd16(p + MODEL_HDR_NODE_COUNT);
  // The morph and blend counts are read as signed, so a stored 0xFFFF becomes -1 and
  // model_block_validate refuses it. The other counts are unsigned and are held below
  // MODEL_COUNT_LIMIT instead.
  h->morph_count = (int16_t)rd16(p + MODEL_HDR_MORPH_COUNT);
  h->blend_count = (int16_t)rd16(p + MODEL_HDR_BLEND_COUNT);
  h->mesh_count = rd16(p + MODEL_HDR_MESH_COUNT);
  h->vertex_count = rd16(p + MODEL_HDR_VERTEX_COUNT);
}

// The header and base are passed separately because the header's offsets count from base, which
// may begin after the header. header_offset is the header's position within base, or UINT64_MAX
// when it lies elsewhere. Only the layout is checked; node names, delta vertex numbers and mesh
// indices are left to the functions that read them.
int model_block_validate(const uint8_t* header, const uint8_t* base, uint64_t size, uint64_t header_offset) {
  if (!header || (!base && size)) return MODEL_BAD;
  ModelBlockHeader h;
  model_block_header_read(header, &h);
  if (h.node_count >= MODEL_COUNT_LIMIT || h.morph_count < 0 || h.morph_count > (int16_t)MODEL_MORPH_MAX ||
      h.blend_count < 0 || h.mesh_count >= MODEL_COUNT_LIMIT || h.vertex_count >= MODEL_COUNT_LIMIT)
    return MODEL_BAD;
  RegionList list = {};
  int status = validate_regions(h, base, size, header_offset, &list);
  if (status != MODEL_OK && list.no_memory) status = MODEL_NO_MEMORY;
  free(list.items);
  return status;
}

// ---- Nodes ----

int model_nodes_parse(ModelNodeTable* table, const uint8_t* base, uint64_t size, uint64_t offset, uint32_t count) {
  if (!table) return MODEL_BAD;
  // Clearing first leaves an empty table after any failure. Nodes from an earlier parse are not
  // freed here, so such a table has to go through model_nodes_free beforehand.
  memset(table, 0, sizeof *table);
  if (count >= MODEL_COUNT_LIMIT || (!base && count)) return MODEL_BAD;
  if (!inside(offset, (uint64_t)count * MODEL_NODE_SIZE, size)) return MODEL_BAD;
  ModelNode* nodes = nullptr;
  if (count) {
    nodes = (ModelNode*)calloc(count, sizeof *nodes);
    if (!nodes) return MODEL_NO_MEMORY;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = base + offset + (uint64_t)i * MODEL_NODE_SIZE;
    const void* nul = memchr(r, 0, MODEL_NODE_NAME);
    // A name that fills its whole field without a zero byte is refused, because
    // model_data_find_node later compares names with strcmp.
    if (!nul) {
      free(nodes);
      return MODEL_BAD;
    }
    ModelNode& n = nodes[i];
    memcpy(n.name, r, (size_t)((const uint8_t*)nul - r) + 1);
    n.group = (int16_t)rd16(r + 16);
    n.parent = (int16_t)rd16(r + 18);
    memcpy(n.kept20, r + 20, 4);
    n.kept24 = (int32_t)rd32(r + 24);
    memcpy(n.position, r + 32, 16);
    memcpy(n.rotation, r + 48, 16);
    memcpy(n.kept64, r + 64, 16);
  }
  table->nodes = nodes;
  table->count = count;
  // Only the pointer is kept; the block stays the caller's, and model_nodes_free does not free it.
  table->base = base;
  table->table_offset = offset;
  return MODEL_OK;
}

// Turns group-local parent numbers into table-wide ones by adding the group's base: parent 3 in a
// group with base 40 becomes 43. Negative parents stay as they are. The addition is done in place,
// so a table may be rebased only once.
int model_nodes_rebase(ModelNodeTable* table, const uint32_t* group_base, uint32_t group_count) {
  if (!table || (table->count && !table->nodes)) return MODEL_BAD;
  // All nodes are checked before any is changed, so a refusal leaves the parents as they were.
  for (uint32_t i = 0; i < table->count; ++i) {
    const ModelNode& n = table->nodes[i];
    if (n.parent >= 0 && (n.group < 0 || (uint32_t)n.group >= group_count || !group_base)) return MODEL_BAD;
  }
  for (uint32_t i = 0; i < table->count; ++i) {
    ModelNode& n = table->nodes[i];
    if (n.parent >= 0) n.parent = (int16_t)(n.parent + (uint16_t)(group_base[n.group] & 0xFFFF));
  }
  return MODEL_OK;
}

int model_nodes_load(ModelNodeTable* table, const uint8_t* base, uint64_t size, uint64_t offset, uint32_t count,
                     const uint32_t* group_base, uint32_t group_count) {
  int status = model_nodes_parse(table, base, size, offset, count);
  if (status != MODEL_OK) return status;
  status = model_nodes_rebase(table, group_base, group_count);
  // A table whose parents could not be rebased is emptied, so the caller has nothing to free after
  // a failure.
  if (status != MODEL_OK) model_nodes_free(table);
  return status;
}

void model_nodes_free(ModelNodeTable* table) {
  if (!table) return;
  free(table->nodes);
  memset(table, 0, sizeof *table);
}

int32_t model_data_find_node(const ModelNodeTable* table, const char* name) {
  // The upper limit keeps every index within int32_t, with -1 left to mean not found. Among equal
  // names the first one wins.
  if (!table || !name || !table->nodes || table->count == 0 || table->count > 0x7FFFFFFFu) return -1;
  for (uint32_t i = 0; i < table->count; ++i)
    if (strcmp(table->nodes[i].name, name) == 0) return (int32_t)i;
  return -1;
}

// ---- Morph targets ----

void morph_parse_free(MorphSet* set) {
  if (!set) return;
  // Freed through `copies` and not through the targets, because targets with equal offsets point
  // at the same copy.
  for (uint32_t i = 0; i < set->copy_count; ++i) free(set->copies[i]);
  memset(set->copies, 0, sizeof set->copies);
  memset(set->targets, 0, sizeof set->targets);
  set->copy_count = 0;
  set->target_count = 0;
}

// The weights belong to the caller and are only let go here. The offset buffers are left alone as
// well; morph_buffers_free handles them, since it needs the ModelData to tell shared_offsets from
// heap memory.
void morph_set_free(MorphSet* set) {
  if (!set) return;
  morph_parse_free(set);
  set->weights = nullptr;
  set->weight_count = 0;
  set->ready = 0;
  set->dirty = 0;
}

bool morph_set_bind(MorphSet* set, float* weights, uint32_t weight_count) {
  // The weight array may be longer than the target list but not shorter. The set keeps the
  // pointer, so the array has to outlive the binding.
  if (!set || weight_count < set->target_count || (set->target_count && !weights)) return false;
  if (weights) memset(weights, 0, (size_t)weight_count * sizeof *weights);
  set->weights = weights;
  set->weight_count = weight_count;
  set->ready = 1;
  set->dirty = 1;
  return true;
}

int morph_targets_parse(MorphSet* set, const ModelData* data, const uint8_t* base, uint64_t size, uint64_t offset,
                        float* weights, uint32_t weight_count) {
  if (!set || !data) return MODEL_BAD;
  // This wipes the copy, weight and buffer pointers too, so a set already in use must first go
  // through morph_set_free and morph_buffers_free.
  memset(set, 0, sizeof *set);
  // Target count and vertex limit come from data->header, which therefore has to be read before
  // this call.
  int32_t count = data->header.morph_count;
  uint32_t vertex_count = data->header.vertex_count;
  if (count < 0 || count > (int32_t)MODEL_MORPH_MAX || (!base && count)) return MODEL_BAD;
  if (!inside(offset, (uint64_t)count * MODEL_MORPH_ENTRY_SIZE, size)) return MODEL_BAD;

  // count was checked against MODEL_MORPH_MAX above, so at most one span per target fits in these
  // fixed arrays.
  Span spans[MODEL_MORPH_MAX];
  uint32_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = base + offset + (uint64_t)i * MODEL_MORPH_ENTRY_SIZE;
    int32_t deltas = (int32_t)rd32(e);
    set->targets[i].delta_count = deltas > 0 ? deltas : 0;
    if (deltas <= 0) continue;
    uint64_t start = rd32(e + 4), length = (uint64_t)deltas * MODEL_DELTA_SIZE;
    if (!inside(start, length, size)) return MODEL_BAD;
    spans[used++] = Span{start, start + length, (uint32_t)i, 0};
  }
  qsort(spans, used, sizeof *spans, span_compare);
  // Equal offsets share the longest copy; any other overlap is refused.
  Span regions[MODEL_MORPH_MAX];
  uint32_t region_count = 0;
  for (uint32_t i = 0; i < used; ++i) {
    // Two targets at one offset with 3 and 5 deltas give one region of 5; both point at its start
    // and keep their own delta_count. A target that starts inside another's range at a different
    // offset ends in MODEL_OVERLAP.
    if (region_count && spans[i].start == regions[region_count - 1].start) {
      Span& open = regions[region_count - 1];
      if (spans[i].end > open.end) open.end = spans[i].end;
    } else {
      if (region_count && spans[i].start < regions[region_count - 1].end) return MODEL_OVERLAP;
      regions[region_count] = Span{spans[i].start, spans[i].end, 0, region_count};
      ++region_count;
    }
    spans[i].region = region_count - 1;
  }
  // Vertex numbers are checked in the source bytes before anything is allocated, so a refusal here
  // has nothing to free.
  for (uint32_t r = 0; r < region_count; ++r)
    for (uint64_t at = regions[r].start; at < regions[r].end; at += MODEL_DELTA_SIZE)
      if (rd16(base + at + 6) >= vertex_count) return MODEL_BAD;

  for (uint32_t r = 0; r < region_count; ++r) {
    uint64_t length = regions[r].end - regions[r].start;
    // The size is in source bytes, so a MorphDelta must not be larger than MODEL_DELTA_SIZE or the
    // loop below would write past the end.
    MorphDelta* copy = (MorphDelta*)malloc(length);
    if (!copy) {
      morph_parse_free(set);
      return MODEL_NO_MEMORY;
    }
    for (uint64_t k = 0; k < length / MODEL_DELTA_SIZE; ++k) {
      const uint8_t* d = base + regions[r].start + k * MODEL_DELTA_SIZE;
      copy[k] = MorphDelta{(int16_t)rd16(d), (int16_t)rd16(d + 2), (int16_t)rd16(d + 4), rd16(d + 6)};
    }
    // Copies are appended in region order, which makes a span's region number its index in
    // `copies`.
    set->copies[set->copy_count++] = copy;
  }
  for (uint32_t i = 0; i < used; ++i) set->targets[spans[i].owner].deltas = set->copies[spans[i].region];
  // Has to be set before the bind, which compares weight_count with it.
  set->target_count = (uint16_t)count;
  set->vertex_count = vertex_count;
  if (!morph_set_bind(set, weights, weight_count)) {
    morph_parse_free(set);
    return MODEL_BAD;
  }
  return MODEL_OK;
}

// ---- Blend lists ----

void blend_lists_free(BlendListSet* set) {
  if (!set) return;
  // region_count is the number of finished copies, so this also cleans up a set whose parse
  // stopped halfway.
  for (uint32_t i = 0; i < set->region_count; ++i) free(set->regions[i]);
  free(set->regions);
  free(set->region_entries);
  free(set->lists);
  memset(set, 0, sizeof *set);
}

int blend_lists_parse(BlendListSet* set, const uint8_t* base, uint64_t size, uint64_t offset, uint32_t count) {
  if (!set) return MODEL_BAD;
  memset(set, 0, sizeof *set);
  // 0x7FFF is the largest count that the signed 16-bit header field can hold.
  if (count > 0x7FFFu || (!base && count)) return MODEL_BAD;
  uint64_t table_length = (uint64_t)count * MODEL_BLEND_TABLE_ENTRY;
  if (!inside(offset, table_length, size)) return MODEL_BAD;
  if (count == 0) return MODEL_OK;

  // `status` holds what the next `goto fail` will return and is changed ahead of each stage: first
  // memory, then bad data, then memory again, with overlaps set where they are found.
  int status = MODEL_NO_MEMORY;
  Span* spans = (Span*)calloc(count, sizeof *spans);
  Span* regions = (Span*)calloc(count, sizeof *regions);
  set->lists = (BlendList*)calloc(count, sizeof *set->lists);
  uint32_t used = 0, region_count = 0;
  if (!spans || !regions || !set->lists) goto fail;
  status = MODEL_BAD;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = base + offset + (uint64_t)i * MODEL_BLEND_TABLE_ENTRY;
    uint32_t entries = rd32(e);
    // The limit matters beyond this parse: blend_lists_register copies this many entries into a
    // global entry without checking the count again.
    if (entries > MODEL_BLEND_ENTRIES_MAX) goto fail;
    set->lists[i] = BlendList{entries, nullptr, -1};
    if (entries == 0) continue;
    uint64_t start = rd32(e + 4), end = start + (uint64_t)entries * MODEL_BLEND_ITEM_SIZE;
    if (!inside(start, end - start, size)) goto fail;
    // Half-open test of the list's entries against the list table; a list that ends exactly where
    // the table starts passes.
    if (start < offset + table_length && offset < end) {
      status = MODEL_OVERLAP;
      goto fail;
    }
    spans[used++] = Span{start, end, i, 0};
  }
  qsort(spans, used, sizeof *spans, span_compare);
  // Lists that merely touch are joined too, so a tightly packed run of lists ends up in one copy.
  if (!spans_merge(spans, used, true, MODEL_BLEND_ITEM_SIZE, regions, &region_count)) {
    status = MODEL_OVERLAP;
    goto fail;
  }
  status = MODEL_NO_MEMORY;
  set->regions = (BlendEntry**)calloc(region_count ? region_count : 1, sizeof *set->regions);
  set->region_entries = (uint32_t*)calloc(region_count ? region_count : 1, sizeof *set->region_entries);
  if (!set->regions || !set->region_entries) goto fail;
  for (uint32_t r = 0; r < region_count; ++r) {
    uint64_t n = (regions[r].end - regions[r].start) / MODEL_BLEND_ITEM_SIZE;
    BlendEntry* copy = (BlendEntry*)malloc(n * sizeof *copy);
    if (!copy) goto fail;
    for (uint64_t k = 0; k < n; ++k) {
      const uint8_t* d = base + regions[r].start + k * MODEL_BLEND_ITEM_SIZE;
      copy[k] = BlendEntry{(int16_t)rd16(d), d[2], d[3]};
    }
    set->regions[r] = copy;
    set->region_entries[r] = (uint32_t)n;
    // Raised only after the copy is stored, so that blend_lists_free never counts a region that
    // was not filled.
    set->region_count = r + 1;
  }
  for (uint32_t i = 0; i < used; ++i) {
    const Span& s = spans[i];
    // A list becomes a pointer into its region's copy: one that starts two entries after the
    // region does gets the copy's address plus 2. Lists without entries have no span and keep a
    // null pointer.
    set->lists[s.owner].entries = set->regions[s.region] + (s.start - regions[s.region].start) / MODEL_BLEND_ITEM_SIZE;
  }
  set->count = count;
  free(spans);
  free(regions);
  return MODEL_OK;
fail:
  free(spans);
  free(regions);
  blend_lists_free(set);
  return status;
}

// Rebases the bones and gives each list an index in the global table, reusing an entry with the
// same contents where there is one. It needs a freshly parsed set, as a second call would add the
// group bases again.
int blend_lists_register(BlendListSet* set, BlendListGlobalTable* global, const uint32_t* group_base,
                         uint32_t group_count) {
  if (!set || !global || (set->count && !set->lists)) return MODEL_BAD;
  // Groups are checked and bones rebased over the copies, so entries shared by two lists
  // move once.
  for (uint32_t r = 0; r < set->region_count; ++r)
    for (uint32_t k = 0; k < set->region_entries[r]; ++k)
      if (set->regions[r][k].group >= group_count || !group_base) return MODEL_BAD;
  for (uint32_t r = 0; r < set->region_count; ++r)
    for (uint32_t k = 0; k < set->region_entries[r]; ++k) {
      BlendEntry& e = set->regions[r][k];
      // Bone 5 in a group with base 40 becomes 45; only the low eight bits of the base and of the
      // sum are kept.
      e.bone = (uint8_t)(e.bone + (group_base[e.group] & 0xFF));
    }
  for (uint32_t i = 0; i < set->count; ++i) {
    BlendList& list = set->lists[i];
    int32_t found = -1;
    // The search runs after the rebase, so lists match on their final bone numbers. An empty list
    // matches any empty entry without its null pointer being read.
    for (uint32_t g = 0; g < global->count && found < 0; ++g) {
      const BlendListGlobalEntry& e = global->entries[g];
      if (e.count == list.count && (list.count == 0 || memcmp(e.entries, list.entries, list.count * sizeof(BlendEntry)) == 0))
        found = (int32_t)g;
    }
    if (found < 0) {
      // Capacity counts only when a new entry is needed; a full table still serves lists whose
      // contents it already holds.
      if (!global->entries || global->count >= global->capacity) return MODEL_BAD;
      BlendListGlobalEntry& e = global->entries[global->count];
      memset(&e, 0, sizeof e);
      e.count = list.count;
      if (list.count) memcpy(e.entries, list.entries, list.count * sizeof(BlendEntry));
      found = (int32_t)global->count++;
    }
    list.global_index = found;
  }
  return MODEL_OK;
}

// ---- Meshes ----

void model_meshes_free(ModelMeshSet* set) {
  if (!set) return;
  for (uint32_t i = 0; i < set->copy_count; ++i) free(set->copies[i]);
  free(set->copies);
  free(set->meshes);
  memset(set, 0, sizeof *set);
}

int model_meshes_parse(ModelMeshSet* set, const ModelData* data, const uint8_t* base, uint64_t size, uint64_t offset,
                       uint32_t count) {
  (void)data;
  if (!set) return MODEL_BAD;
  memset(set, 0, sizeof *set);
  if (count >= MODEL_COUNT_LIMIT || (!base && count)) return MODEL_BAD;
  if (!inside(offset, (uint64_t)count * MODEL_MESH_ENTRY_SIZE, size)) return MODEL_BAD;
  // The block is kept by pointer, not copied, because model_meshes_bind reads the material records
  // from it; it has to stay in memory until then.
  set->base = base;
  set->size = size;
  if (count == 0) return MODEL_OK;

  int status = MODEL_NO_MEMORY;
  Span* spans = (Span*)calloc(count, sizeof *spans);
  Span* regions = (Span*)calloc(count, sizeof *regions);
  set->meshes = (ModelMesh*)calloc(count, sizeof *set->meshes);
  uint32_t used = 0, region_count = 0;
  if (!spans || !regions || !set->meshes) goto fail;
  status = MODEL_BAD;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = base + offset + (uint64_t)i * MODEL_MESH_ENTRY_SIZE;
    // The second offset is only checked to lie within the block; it is not stored.
    uint32_t index_offset = rd32(e), other = rd32(e + 4);
    uint16_t index_count = rd16(e + 8), palette_count = rd16(e + 10), slot = rd16(e + 14);
    uint64_t total = (uint64_t)index_count + palette_count;
    if (index_count >= MODEL_COUNT_LIMIT || palette_count >= MODEL_COUNT_LIMIT || other >= size ||
        !inside(index_offset, total * 2, size) ||
        !inside((uint64_t)slot * MODEL_MATERIAL_STRIDE, MODEL_MATERIAL_SIZE, size))
      goto fail;
    ModelMesh& m = set->meshes[i];
    m.total = (uint32_t)total;
    m.index_count = index_count;
    m.palette_count = palette_count;
    // -1 stands for no texture and holds until model_meshes_bind resolves the material.
    m.main_selector = m.fourth_selector = m.env_selector = m.second_selector = m.third_selector = -1;
    m.material_slot = slot;
    // A mesh with neither palette nor indices adds no span, so its data pointer stays null.
    if (total) spans[used++] = Span{index_offset, index_offset + total * 2, i, 0};
  }
  qsort(spans, used, sizeof *spans, span_compare);
  // Unlike the blend lists, runs that merely touch stay separate here; only a true overlap shares
  // a copy. Alignment 2 keeps each start on a whole 16-bit value.
  if (!spans_merge(spans, used, false, 2, regions, &region_count)) {
    status = MODEL_OVERLAP;
    goto fail;
  }
  status = MODEL_NO_MEMORY;
  set->copies = (uint16_t**)calloc(region_count ? region_count : 1, sizeof *set->copies);
  if (!set->copies) goto fail;
  for (uint32_t r = 0; r < region_count; ++r) {
    uint64_t length = regions[r].end - regions[r].start;
    uint16_t* copy = (uint16_t*)malloc(length);
    if (!copy) goto fail;
    for (uint64_t k = 0; k < length / 2; ++k) copy[k] = rd16(base + regions[r].start + k * 2);
    set->copies[r] = copy;
    set->copy_count = r + 1;
  }
  for (uint32_t i = 0; i < used; ++i) {
    const Span& s = spans[i];
    set->meshes[s.owner].data = set->copies[s.region] + (s.start - regions[s.region].start) / 2;
  }
  set->count = count;
  free(spans);
  free(regions);
  return MODEL_OK;
fail:
  free(spans);
  free(regions);
  model_meshes_free(set);
  set->base = nullptr;
  set->size = 0;
  return status;
}

// Looks up four texture names and writes the selectors to the mesh only after all four succeed, so
// a failure leaves the mesh unchanged. out_selector then holds the selector of the name that
// failed.
bool model_material_resolve(DrawContext* context, TextureNameTable* names, ModelMesh* mesh, const uint8_t* material,
                            const int32_t* env, TextureCreateReport* report, int32_t* out_selector) {
  if (out_selector) *out_selector = -1;
  if (!mesh || !material) return false;
  int32_t selectors[4] = {-1, -1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    // One zero byte more than the key, so the name stays terminated even when the key fills its
    // field.
    char name[TEXTURE_NAME_KEY + 1] = {};
    memcpy(name, material + i * 4, TEXTURE_NAME_KEY);
    bool ok = texture_name_lookup(context, names, name, &selectors[i], report);
    if (out_selector) *out_selector = selectors[i];
    if (!ok) return false;
  }
  const uint8_t* e = material + 16;
  // The fifth name chooses the environment entry by its digit: "env3" takes env[3], and text of
  // any other form takes env[0]. A non-null env therefore needs ten entries.
  int which = (e[0] == 'e' && e[1] == 'n' && e[2] == 'v' && e[3] >= '0' && e[3] <= '9') ? e[3] - '0' : 0;
  mesh->main_selector = (int16_t)selectors[0];
  mesh->second_selector = (int16_t)selectors[1];
  mesh->third_selector = (int16_t)selectors[2];
  mesh->fourth_selector = (int16_t)selectors[3];
  mesh->env_selector = (int16_t)(env ? env[which] : -1);
  return true;
}

bool model_palette_remap(uint16_t* data, uint32_t total, uint32_t palette_count, uint32_t index_count,
                         const uint16_t* map, uint32_t map_size) {
  // The two counts are added in 64 bits, so large values cannot wrap and slip under `total`.
  if ((!data && total) || (uint64_t)palette_count + index_count > total || (!map && palette_count)) return false;
  // Every palette entry is checked before the first is written, so a refusal leaves the data
  // unchanged.
  for (uint32_t i = 0; i < palette_count; ++i)
    if (data[i] >= map_size) return false;
  // With the map {7, 9, 12}, the palette {2, 0} becomes {12, 7}. The indices that follow the
  // palette are not touched.
  for (uint32_t i = 0; i < palette_count; ++i) data[i] = map[data[i]];
  return true;
}

int model_meshes_bind(ModelMeshSet* set, DrawContext* context, TextureNameTable* names, const BlendListSet* blends,
                      const int32_t* env, TextureCreateReport* report, int32_t* out_selector) {
  if (out_selector) *out_selector = -1;
  if (!set || !blends || blends->count > MODEL_BIND_BLEND_LISTS_MAX || (set->count && !set->meshes)) return MODEL_BAD;
  // Translates the model's own blend list numbers, as stored in the palettes, into indices of the
  // global table.
  uint16_t* map = (uint16_t*)malloc((blends->count ? blends->count : 1) * sizeof *map);
  if (!map) return MODEL_NO_MEMORY;
  int status = MODEL_OK;
  for (uint32_t i = 0; i < blends->count && status == MODEL_OK; ++i) {
    int32_t g = blends->lists[i].global_index;
    // The parse sets global_index to -1, so binding before blend_lists_register ends here. The
    // upper limit is what a 16-bit palette entry can hold.
    if (g < 0 || g > 0xFFFF) status = MODEL_BAD;
    map[i] = (uint16_t)g;
  }
  for (uint32_t i = 0; i < set->count && status == MODEL_OK; ++i) {
    ModelMesh& m = set->meshes[i];
    uint64_t at = (uint64_t)m.material_slot * MODEL_MATERIAL_STRIDE;
    if (!set->base || !inside(at, MODEL_MATERIAL_SIZE, set->size)) {
      status = MODEL_BAD;
      break;
    }
    int32_t selector = -1;
    if (!model_material_resolve(context, names, &m, set->base + at, env, report, &selector)) {
      if (out_selector) *out_selector = selector;
      status = MODEL_TEXTURE_FAILED;
      break;
    }
    // The main selector is about to index the context's slot array, so its range and the context
    // are checked first. A negative selector is valid and gives a null slot.
    if (m.main_selector >= (int32_t)TEXTURE_SELECTORS || (m.main_selector >= 0 && !context)) {
      status = MODEL_BAD;
      break;
    }
    // This points into the context itself, so the context has to outlive any use of the mesh's
    // slot.
    m.main_slot = m.main_selector >= 0 ? &context->textures.slots[m.main_selector] : nullptr;
    if (!model_palette_remap(m.data, m.total, m.palette_count, m.index_count, map, blends->count)) status = MODEL_BAD;
  }
  free(map);
  return status;
}

// ---- Vertices ----

namespace {

// The division goes through the x87 helpers, so a plain n / d in its place could differ in the
// last bits.
float ratio(int32_t n, float d) { return n == 0 ? 0.0f : x87_div_f32_store(x87_load_f32(x87_i32_to_f32(n)), d); }

int32_t clamp(int32_t v, int32_t limit) { return v < -limit ? -limit : (v > limit ? limit : v); }

void convert_one(ModelVertex* out, const uint8_t* p) {
  memcpy(out->position, p, 12);
  uint32_t n = rd32(p + 12);
  // The normal is packed as 11, 11 and 10 bits from the low end. Moving a field to the top and
  // shifting it back as a signed value extends its sign: 0x7FF becomes -1, while 0x3FF stays 1023.
  int32_t x = (int32_t)(n << 21) >> 21;
  int32_t y = (int32_t)((n >> 11) << 21) >> 21;
  int32_t z = (int32_t)n >> 22;
  // Eleven signed bits reach down to -1024 but up only to 1023. The clamp brings -1024 to -1023,
  // so the result is never below -1.0; the 10-bit and 16-bit fields are treated alike.
  out->normal[0] = ratio(clamp(x, 1023), 1023.0f);
  out->normal[1] = ratio(clamp(y, 1023), 1023.0f);
  out->normal[2] = ratio(clamp(z, 511), 511.0f);
  out->u = ratio(clamp((int16_t)rd16(p + 16), 32767), 32767.0f);
  out->v = ratio(clamp((int16_t)rd16(p + 18), 32767), 32767.0f);
  memcpy(&out->palette, p + 20, 4);
}

// The palette test of the indices against vertices[index - base].
bool palette_fits(const uint16_t* indices, uint32_t count, uint32_t palette_count, const ModelVertex* vertices,
                  uint32_t base) {
  // Each palette entry takes four units of the vertex's palette value. With 2 entries the limit is
  // 8: the value 4 fits because 4 + 4 = 8, and 5 fails with 9.
  int64_t limit = 4 * (int64_t)palette_count;
  for (uint32_t i = 0; i < count; ++i) {
    float r = vertices[indices[i] - base].palette;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // before the truncation.
    if (!(r >= 0.0f && r < 256.0f)) return false;
    if (x87_trunc64_f32(r) + 4 > limit) return false;
  }
  return true;
}

}  // namespace

bool model_vertices_convert(ModelVertex* out, uint32_t count, const uint8_t* packed, uint64_t packed_size,
                            const uint8_t* extra, uint64_t extra_size, uint32_t extra_stride) {
  if (count == 0) return true;
  // Dividing the size, instead of multiplying the count, keeps the test free of overflow; a
  // partial record at the end does not count.
  if (!out || !packed || packed_size / MODEL_PACKED_VERTEX < count) return false;
  // Extra data is optional: stride 0 fills the extra fields with zeros, and the only other stride
  // accepted is one full record.
  if (extra_stride != 0 && extra_stride != MODEL_EXTRA_SIZE) return false;
  if (extra_stride && (!extra || extra_size / MODEL_EXTRA_SIZE < count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    convert_one(&out[i], packed + (uint64_t)i * MODEL_PACKED_VERTEX);
    if (extra_stride)
      memcpy(out[i].extra, extra + (uint64_t)i * MODEL_EXTRA_SIZE, MODEL_EXTRA_SIZE);
    else
      memset(out[i].extra, 0, sizeof out[i].extra);
  }
  return true;
}

int morph_buffers_create(ModelData* data) {
  if (!data) return MODEL_BAD;
  // Releases earlier buffers, so the call can be repeated. It reads the old pointers, which
  // therefore have to be null or come from this function.
  morph_buffers_free(data);
  MorphSet& m = data->morph;
  if (m.target_count == 0) {
    memset(data->shared_offsets, 0, sizeof data->shared_offsets);
    // Without targets both pointers refer to the array inside `data` itself, so the ModelData must
    // not be moved or copied by value while they are in use.
    m.buffers[0] = m.buffers[1] = data->shared_offsets;
    return MODEL_OK;
  }
  // Three floats per vertex. Zero vertices count as one, because calloc may return null for zero
  // bytes and that would look like a lack of memory.
  uint64_t floats = (uint64_t)(m.vertex_count ? m.vertex_count : 1) * 3;
  m.buffers[0] = (float*)calloc(floats, sizeof(float));
  m.buffers[1] = (float*)calloc(floats, sizeof(float));
  if (!m.buffers[0] || !m.buffers[1]) {
    morph_buffers_free(data);
    return MODEL_NO_MEMORY;
  }
  m.current = 0;
  return MODEL_OK;
}

void morph_buffers_free(ModelData* data) {
  if (!data) return;
  MorphSet& m = data->morph;
  for (float*& b : m.buffers) {
    // shared_offsets is part of the ModelData and not a heap block, so it is only unlinked.
    if (b && b != data->shared_offsets) free(b);
    b = nullptr;
  }
  m.current = 0;
}

bool model_mesh_batch_range(const ModelMesh* mesh, uint32_t vertex_count, ModelMeshBatch* out) {
  // The result is cleared first, so after a refusal its range is 0, which the cache treats as no
  // batch.
  if (out) memset(out, 0, sizeof *out);
  if (!mesh || !out || mesh->palette_count > MODEL_PALETTE_MAX || mesh->index_count == 0 || !mesh->data ||
      (uint32_t)mesh->palette_count + mesh->index_count > mesh->total)
    return false;
  const uint16_t* indices = mesh->data + mesh->palette_count;
  // Indices 5, 9 and 7 give minimum 5 and range 5, the vertices 5 to 9. index_count is known to be
  // nonzero here, so both bounds get real values.
  uint32_t low = 0xFFFF, high = 0;
  for (uint32_t i = 0; i < mesh->index_count; ++i) {
    if (indices[i] < low) low = indices[i];
    if (indices[i] > high) high = indices[i];
  }
  if (high >= vertex_count) return false;
  out->indices = indices;
  out->range = high - low + 1;
  out->minimum = low;
  out->index_count = mesh->index_count;
  out->palette_count = mesh->palette_count;
  return true;
}

bool model_mesh_batch_palette_check(const ModelMeshBatch* batch, const ModelVertex* vertices) {
  if (!batch || !vertices || !batch->indices) return false;
  // The base is 0 because `vertices` is the full array and not a slice that starts at the batch's
  // minimum.
  return palette_fits(batch->indices, batch->index_count, batch->palette_count, vertices, 0);
}

void model_mesh_cache_clear(ModelData* data) {
  if (!data) return;
  // The walk uses the current mesh count, so the cache has to be cleared before the mesh set is
  // freed or parsed again; otherwise the rebased index copies would not be reached.
  if (data->batches)
    for (uint32_t i = 0; i < data->meshes.count; ++i) free(data->batches[i].rebased);
  free(data->batches);
  free(data->vertices);
  data->batches = nullptr;
  data->vertices = nullptr;
  data->cached_vertices = 0;
}

void model_mesh_cache_free(ModelData* data) { model_mesh_cache_clear(data); }

int model_mesh_cache_build(ModelData* data) {
  if (!data) return MODEL_BAD;
  model_mesh_cache_clear(data);
  if (data->vertex_size % MODEL_PACKED_VERTEX != 0 || data->vertex_size > MODEL_VERTEX_DATA_MAX ||
      (!data->vertex_data && data->vertex_size) || (data->meshes.count && !data->meshes.meshes))
    return MODEL_BAD;
  uint32_t count = (uint32_t)(data->vertex_size / MODEL_PACKED_VERTEX);
  data->vertices = (ModelVertex*)calloc(count ? count : 1, sizeof *data->vertices);
  data->batches = (ModelMeshBatch*)calloc(data->meshes.count ? data->meshes.count : 1, sizeof *data->batches);
  if (!data->vertices || !data->batches) {
    model_mesh_cache_clear(data);
    return MODEL_NO_MEMORY;
  }
  model_vertices_convert(data->vertices, count, data->vertex_data, data->vertex_size, nullptr, 0, 0);
  data->cached_vertices = count;
  for (uint32_t i = 0; i < data->meshes.count; ++i) {
    ModelMeshBatch b;
    // A mesh that fails either check does not fail the build. Its batch stays zeroed, and
    // model_mesh_batch_get handles it as not cached.
    if (!model_mesh_batch_range(&data->meshes.meshes[i], count, &b) ||
        !model_mesh_batch_palette_check(&b, data->vertices))
      continue;
    // Indices 5, 9, 7 with minimum 5 are stored as 0, 4, 2, to be used with the vertices from
    // number 5 on. With minimum 0 no copy is made and the batch uses the mesh's own index data,
    // which must then outlive the cache.
    if (b.minimum) {
      b.rebased = (uint16_t*)malloc(b.index_count * sizeof *b.rebased);
      if (!b.rebased) {
        model_mesh_cache_clear(data);
        return MODEL_NO_MEMORY;
      }
      for (uint32_t k = 0; k < b.index_count; ++k) b.rebased[k] = (uint16_t)(b.indices[k] - b.minimum);
    }
    data->batches[i] = b;
  }
  return MODEL_OK;
}

bool model_mesh_batch_get(const ModelData* data, uint32_t mesh_index, const ModelMesh* mesh, const uint8_t* packed,
                          uint64_t packed_size, const uint8_t* extra, uint64_t extra_size, uint32_t extra_stride,
                          ModelVertex** scratch, uint32_t* scratch_capacity, ModelBatchView* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!data || !mesh || !out || (extra_stride != 0 && extra_stride != MODEL_EXTRA_SIZE)) return false;
  const ModelMeshBatch* cached = nullptr;
  if (data->batches && data->vertices && mesh_index < data->meshes.count) {
    const ModelMeshBatch& b = data->batches[mesh_index];
    // The cached batch counts only if it was built from this very index data with the same counts;
    // another mesh passed under the same number takes the uncached path. On a match the packed
    // vertices are ignored and the cached ones are used.
    if (b.range && mesh->data && b.indices == mesh->data + mesh->palette_count && b.index_count == mesh->index_count &&
        b.palette_count == mesh->palette_count)
      cached = &b;
  }
  ModelMeshBatch fresh;
  const ModelMeshBatch* batch = cached;
  if (!batch) {
    if (!packed || !model_mesh_batch_range(mesh, (uint32_t)(packed_size / MODEL_PACKED_VERTEX), &fresh)) return false;
    batch = &fresh;
  }
  bool with_extra = extra_stride == MODEL_EXTRA_SIZE;
  // Extra records are numbered from vertex 0, so minimum 5 and range 5 need ten of them although
  // only the last five are read.
  uint64_t records = (uint64_t)batch->range + batch->minimum;
  if (with_extra && (!extra || extra_size / MODEL_EXTRA_SIZE < records)) return false;

  out->range = batch->range;
  out->minimum = batch->minimum;
  out->index_count = batch->index_count;
  if (cached) {
    out->indices = cached->rebased ? cached->rebased : cached->indices;
    // The rule for the view is that an index i refers to vertices[i - index_base]. Rebased indices
    // need no correction, and a batch without a rebased copy has minimum 0.
    out->index_base = cached->rebased ? 0 : cached->minimum;
    if (!with_extra) {
      out->vertices = data->vertices + cached->minimum;
      return true;
    }
  } else {
    out->indices = batch->indices;
    // The uncached indices are the mesh's own and still count from vertex 0, while the vertices
    // returned start at the minimum.
    out->index_base = batch->minimum;
  }
  if (!scratch || !scratch_capacity) return false;
  // The scratch buffer belongs to the caller and only grows. Its contents are overwritten, so a
  // view that uses it lasts until the next call with the same scratch.
  if (*scratch_capacity < batch->range || !*scratch) {
    // On failure the old buffer and its capacity are left unchanged and remain the caller's to
    // free.
    ModelVertex* grown = (ModelVertex*)realloc(*scratch, (uint64_t)batch->range * sizeof *grown);
    if (!grown) return false;
    *scratch = grown;
    *scratch_capacity = batch->range;
  }
  ModelVertex* v = *scratch;
  if (cached) {
    for (uint32_t k = 0; k < batch->range; ++k) {
      // The cached vertices hold zeros as extra data, so they are copied out and completed here;
      // the cache itself stays unchanged.
      v[k] = data->vertices[batch->minimum + k];
      memcpy(v[k].extra, extra + (uint64_t)(batch->minimum + k) * MODEL_EXTRA_SIZE, MODEL_EXTRA_SIZE);
    }
  } else {
    const uint8_t* from = packed + (uint64_t)batch->minimum * MODEL_PACKED_VERTEX;
    const uint8_t* extra_from = with_extra ? extra + (uint64_t)batch->minimum * MODEL_EXTRA_SIZE : nullptr;
    // The palette values are known only after conversion, so an uncached batch is tested here; a
    // cached one passed the same test when it was built. The view is cleared again when either
    // step fails.
    if (!model_vertices_convert(v, batch->range, from, packed_size - (uint64_t)batch->minimum * MODEL_PACKED_VERTEX,
                                extra_from, with_extra ? (uint64_t)batch->range * MODEL_EXTRA_SIZE : 0, extra_stride) ||
        !palette_fits(batch->indices, batch->index_count, batch->palette_count, v, batch->minimum)) {
      memset(out, 0, sizeof *out);
      return false;
    }
  }
  out->vertices = v;
  return true;
}

// ---- Validation of a rider model's blocks ----

int model_rider_loader_unbuilt(void*, void*) { return 129; }
int model_rider_release_unbuilt(void*, void*) { return 129; }
const ModelRiderLoaderOps* model_rider_loader_ops(void) { return g_loader; }
const ModelRiderLoaderOps* model_rider_loader_install(const ModelRiderLoaderOps* ops) {
  const ModelRiderLoaderOps* before = g_loader;
  // The table is kept by pointer, so it must stay alive while installed. The previous one is
  // returned so that the caller can put it back later.
  g_loader = ops ? ops : &kUnbuiltLoader;
  return before;
}

int model_parts_validate(void* rider_model, const ModelRiderBlocks* blocks) {
  if (!rider_model || !blocks || (blocks->count && !blocks->blocks)) return MODEL_BAD;
  for (uint64_t i = 0; i < blocks->count; ++i) {
    const ModelBlockRef& b = blocks->blocks[i];
    int status;
    if (b.buffer) {
      uint64_t size = shared_buffer_size(b.buffer);
      if (size < MODEL_HEADER_SIZE) return MODEL_BAD;
      const uint8_t* bytes = shared_buffer_data(const_cast<SharedBuffer*>(b.buffer));
      // A buffer starts with its header, and the block's offsets count from the byte after it. The
      // header is thus outside the checked range, which is what UINT64_MAX says.
      status = model_block_validate(bytes, bytes + MODEL_HEADER_SIZE, size - MODEL_HEADER_SIZE, UINT64_MAX);
    } else {
      // In a resource the offsets count from the resource's own start, with the header somewhere
      // inside it. header_offset is compared with the size first, so the subtraction cannot wrap.
      if (!b.resource || b.resource_state != 1 || b.header_offset > b.resource_size ||
          b.resource_size - b.header_offset < MODEL_HEADER_REGION)
        return MODEL_BAD;
      status = model_block_validate(b.resource + b.header_offset, b.resource, b.resource_size, b.header_offset);
    }
    if (status != MODEL_OK) return status;
  }
  // Reached only when every block has passed, or when there are none. The loader's own result is
  // returned as it is, so it need not be one of the MODEL_ codes.
  return g_loader->rider_model_load(g_loader->context, rider_model);
}
