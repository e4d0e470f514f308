// The course world's terrain patch records: the first byte chooses the patch set's capacity
// (1 to 8 grids, so that building evicts and re-stitches grids) and whether the set carries
// a table of 16 attribute records; the rest is cut into 570-byte patch records (up to 12),
// each made into a patch in its own slot of world row 0. Every patch's grid is then built
// in order, again in reverse, and once more in order, and the set closed: no index may leave
// the attribute table or the vertex cache, and nothing may be left behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/world/terrain_patch.h"
#include "gfx/world/world_slots.h"
#include "host/float/x87_env.h"

namespace {

constexpr uint32_t kMaxPatches = 12;
constexpr uint32_t kAttributes = 16;

void build(TerrainPatchSet* set, WorldSlotTable* table, uint32_t index) {
  const WorldSlotEntry* e = world_slot_entry(table, WORLD_SLOT_POOL_PATCHES, index);
  if (!e || !e->object) abort();
  const TerrainPatch* p = (const TerrainPatch*)e->object;
  TerrainPatchNode* n = terrain_patch_node_get(set, table, (int32_t)(index << 8), p->selectors);
  if (!n) return;
  if (n->key != (int32_t)(index << 8) || n->vertex_base < 0 ||
      (uint64_t)n->vertex_base + TERRAIN_GRID_VERTICES > (uint64_t)(set->capacity + 1) * TERRAIN_GRID_VERTICES)
    abort();
  // Reading the whole grid lets the sanitizer see any vertex written past the cache.
  const TerrainVertex* g = terrain_patch_node_grid(set, n);
  uint8_t sum = 0;
  for (uint32_t v = 0; v < TERRAIN_GRID_VERTICES; ++v) sum ^= ((const uint8_t*)&g[v])[sizeof(TerrainVertex) - 1];
  __asm__ volatile("" : : "r"(sum));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool env = x87_environment_init();
  if (!env || size < 1) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  size_t count = size / TERRAIN_RECORD_ATTRIBUTES;
  if (count > kMaxPatches) count = kMaxPatches;
  if (count == 0) return 0;

  WorldSlotTable table = {};
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  sizes[WORLD_SLOT_POOL_PATCHES] = (int16_t)count;
  sizes[WORLD_SLOT_POOL_ATTRIBUTES] = 1;
  if (!world_slot_table_create(&table, sizes)) abort();
  TerrainAttributeTable* attributes = nullptr;
  if (control & 0x80) {
    attributes = (TerrainAttributeTable*)calloc(1, sizeof(TerrainAttributeTable));
    uint8_t* records = (uint8_t*)malloc(kAttributes * TERRAIN_ATTRIBUTE_BYTES);
    if (!attributes || !records) abort();
    for (uint32_t i = 0; i < kAttributes * TERRAIN_ATTRIBUTE_BYTES; ++i) records[i] = (uint8_t)i;
    attributes->data = records;
    attributes->count = kAttributes;
    attributes->refs = 1;
    table.entries[WORLD_SLOT_POOL_ATTRIBUTES][0].object = attributes;
  }
  for (size_t i = 0; i < count; ++i) {
    // An exact-size copy, so that a read past the record is seen.
    std::vector<uint8_t> record(data + i * TERRAIN_RECORD_ATTRIBUTES, data + (i + 1) * TERRAIN_RECORD_ATTRIBUTES);
    TerrainPatch* p = nullptr;
    if (!terrain_patch_create(&p, record.data(), record.size(), (int32_t)(control & 0x0F)) || !p) abort();
    table.entries[WORLD_SLOT_POOL_PATCHES][i].object = p;
  }

  RenderSettings settings = {};
  TerrainPatchSet set = {};
  if (!terrain_patch_set_open(&set, &settings, 1u + (control >> 4 & 7u))) abort();
  if (!terrain_patch_row_open_from_table(&set, 0, &table)) abort();
  for (uint32_t i = 0; i < count; ++i) build(&set, &table, i);
  for (uint32_t i = (uint32_t)count; i-- > 0;) build(&set, &table, i);
  for (uint32_t i = 0; i < count; ++i) build(&set, &table, i);
  if (!terrain_patch_set_close(&set, nullptr)) abort();

  for (size_t i = 0; i < count; ++i) {
    TerrainPatch* p = (TerrainPatch*)table.entries[WORLD_SLOT_POOL_PATCHES][i].object;
    table.entries[WORLD_SLOT_POOL_PATCHES][i].object = nullptr;
    terrain_patch_release(&p);
  }
  if (attributes) {
    table.entries[WORLD_SLOT_POOL_ATTRIBUTES][0].object = nullptr;
    if (--attributes->refs == 0) {
      free((void*)attributes->data);
      free(attributes);
    }
  }
  if (!world_slot_table_destroy(&table)) abort();
  return 0;
}
