/*
 * Turns a patch description into the bytes of a terrain record, and runs a patch set over a slot
 * table filled with patches parsed from such records. A spec goes through terrain_record() and
 * terrain_patch_create() into a table entry, which then owns the patch; get() asks the set for the
 * node of a stored patch. The destructor takes the set down before the patches and the table.
 */
#include "tests/support/terrain_records.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// The type of v decides how many bytes are written, hence the cast on some constants. The record
// must already reach offset + sizeof v, as nothing checks it.
template <typename T>
void put_at(std::vector<uint8_t>& r, uint32_t offset, const T& v) {
  memcpy(r.data() + offset, &v, sizeof v);
}

}  // namespace

TerrainRecordSpec terrain_flat_spec(uint32_t key, const float origin[3], const float along[3], const float across[3],
                                    float size) {
  TerrainRecordSpec s;
  s.key = key;
  // Constant block 3, row term 1 (linear in the line's t) and block 2 (linear in the column's t).
  for (uint32_t l = 0; l < 3; ++l) {
    s.coefficients[3][3][l] = origin[l];
    s.coefficients[3][2][l] = along[l] * size;
    s.coefficients[2][3][l] = across[l] * size;
    // A flat patch has its extremes at its four corners, so these bound it even when a direction
    // is negative. With origin 0, along 1, across -1 and size 8 on one axis, the corners are 0, 8,
    // -8 and 0, and the box runs from -8 to 8.
    const float a = origin[l], b = origin[l] + along[l] * size, c = origin[l] + across[l] * size,
                d = origin[l] + (along[l] + across[l]) * size;
    s.box_min[l] = std::min(std::min(a, b), std::min(c, d));
    s.box_max[l] = std::max(std::max(a, b), std::max(c, d));
  }
  return s;
}

std::vector<uint8_t> terrain_record(const TerrainRecordSpec& s) {
  // Zero filled, so offsets not written below read as 0.
  std::vector<uint8_t> r(s.attributes ? TERRAIN_RECORD_ATTRIBUTES : TERRAIN_RECORD_MIN, 0);
  put_at(r, 8, s.type_word);
  put_at(r, 12, s.draw_flags);
  memcpy(r.data() + 16, s.texture_rect, 16);
  memcpy(r.data() + 32, s.corner_values, 32);
  memcpy(r.data() + 64, s.coefficients, 256);
  for (uint32_t k = 0; k < 16; ++k) r[320 + k] = (uint8_t)(0xA0 + k);
  // Corner points of grid vertices 0, 56, 7, 63 from the coefficients' flat form.
  const float t[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};  // (line t, column t)
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t l = 0; l < 3; ++l) {
      const float v = s.coefficients[3][3][l] + t[k][0] * s.coefficients[3][2][l] + t[k][1] * s.coefficients[2][3][l];
      // Corner 2 has its second coordinate at 336 + 24 + 4 = 364; the four corners end at 384,
      // where the box starts.
      memcpy(r.data() + 336 + 12 * k + 4 * l, &v, 4);
    }
  memcpy(r.data() + 384, s.box_min, 12);
  memcpy(r.data() + 396, s.box_max, 12);
  put_at(r, 424, s.key);
  r[429] = 0x5C;
  put_at(r, 430, (uint16_t)0xBEEF);
  // The selectors take 436 to 441, so the 128 bytes of attribute indices run from 442 to the
  // record's end at 570.
  for (uint32_t k = 0; k < 3; ++k) put_at(r, 436 + 2 * k, s.selectors[k]);
  if (s.attributes) memcpy(r.data() + 442, s.attribute_indices, 128);
  return r;
}

TerrainRig::TerrainRig(uint32_t capacity, int32_t entries, const std::vector<uint8_t>* attribute_records,
                       RenderSettings* shared)
    : settings(shared ? shared : &own_settings) {
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  sizes[WORLD_SLOT_POOL_PATCHES] = (int16_t)entries;
  sizes[WORLD_SLOT_POOL_ATTRIBUTES] = 1;
  world_slot_table_create(&table, sizes);
  if (attribute_records) {
    attributes = (TerrainAttributeTable*)calloc(1, sizeof(TerrainAttributeTable));
    // malloc(0) may return null, so an empty list still asks for one byte.
    uint8_t* data = (uint8_t*)malloc(attribute_records->size() ? attribute_records->size() : 1);
    memcpy(data, attribute_records->data(), attribute_records->size());
    attributes->data = data;
    // The division drops an incomplete record at the end.
    attributes->count = (uint32_t)(attribute_records->size() / TERRAIN_ATTRIBUTE_BYTES);
    // This is the rig's own reference, given back in the destructor.
    attributes->refs = 1;
    table.entries[WORLD_SLOT_POOL_ATTRIBUTES][0].object = attributes;
  }
  terrain_patch_set_open(&set, settings, capacity);
  terrain_patch_row_open_from_table(&set, 0, &table);
}

TerrainRig::~TerrainRig() {
  // Tests may leave pins behind.
  for (uint32_t k = 0; k < set.capacity; ++k) set.nodes[k].pins = 0;
  set.pins = 0;
  // The set closes while the patches and attributes behind its grids still exist.
  terrain_patch_set_close(&set, nullptr);
  for (int32_t i = 0; i < table.counts[WORLD_SLOT_POOL_PATCHES]; ++i) {
    WorldSlotEntry& e = table.entries[WORLD_SLOT_POOL_PATCHES][i];
    TerrainPatch* p = (TerrainPatch*)e.object;
    terrain_patch_release(&p);
    e.object = nullptr;
  }
  if (attributes) {
    table.entries[WORLD_SLOT_POOL_ATTRIBUTES][0].object = nullptr;
    // Memory is freed only if no other holder is left.
    if (--attributes->refs == 0) {
      free((void*)attributes->data);
      free(attributes);
    }
  }
  world_slot_table_destroy(&table);
}

TerrainPatch* TerrainRig::put(const TerrainRecordSpec& spec) {
  const std::vector<uint8_t> r = terrain_record(spec);
  TerrainPatch* p = nullptr;
  if (!terrain_patch_create(&p, r.data(), r.size(), 0)) return nullptr;
  // Bits 8 and up of the key select the entry: key 0x300 goes to entry 3. The row bits are not
  // looked at here.
  WorldSlotEntry* e = world_slot_entry(&table, WORLD_SLOT_POOL_PATCHES, spec.key >> 8);
  // An index without an entry or an occupied entry refuses the new patch, which is released again;
  // a patch already stored stays.
  if (!e || e->object) {
    terrain_patch_release(&p);
    return nullptr;
  }
  e->object = p;
  return p;
}

TerrainPatch* TerrainRig::patch(uint32_t index) const {
  const WorldSlotEntry* e = world_slot_entry(const_cast<WorldSlotTable*>(&table), WORLD_SLOT_POOL_PATCHES, index);
  return e ? (TerrainPatch*)e->object : nullptr;
}

TerrainPatchNode* TerrainRig::get(uint32_t index) {
  TerrainPatch* p = patch(index);
  if (!p) return nullptr;
  // Rebuilds the key for row 0, so index 3 asks for 0x300.
  return terrain_patch_node_get(&set, &table, (int32_t)(index << 8), p->selectors);
}
