// Writers of the course world's terrain patch records and a rig of a patch set over one
// world row: patches built from the records into pool 1 of the row's slot table, whose grids
// the set builds on demand.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/world/terrain_patch.h"

struct TerrainRecordSpec {
  uint32_t key = 0;  // world row in bits 0..7, index above
  float coefficients[4][4][4] = {};
  float box_min[3] = {};
  float box_max[3] = {};
  float texture_rect[4] = {0.0f, 0.0f, 0.5f, 0.25f};
  float corner_values[4][2] = {{0.0f, 1.0f}, {2.0f, 3.0f}, {4.0f, 5.0f}, {6.0f, 7.0f}};
  uint16_t selectors[3] = {10, 20, 30};
  uint32_t draw_flags = 0;
  uint32_t type_word = 0;
  bool attributes = false;  // writes a 570-byte record
  uint16_t attribute_indices[64] = {};
};

// A flat square patch: grid line i runs along `along` and column c along `across`, each
// `size` long, from origin.
TerrainRecordSpec terrain_flat_spec(uint32_t key, const float origin[3], const float along[3], const float across[3],
                                    float size);
std::vector<uint8_t> terrain_record(const TerrainRecordSpec& spec);

// A patch set of the given capacity opened on its own settings (or the given ones), with
// world row 0 holding `entries` patch entries; patches are stored with put().
struct TerrainRig {
  RenderSettings own_settings{};
  RenderSettings* settings;
  TerrainPatchSet set{};
  WorldSlotTable table{};
  explicit TerrainRig(uint32_t capacity, int32_t entries, const std::vector<uint8_t>* attribute_records = nullptr,
                      RenderSettings* shared = nullptr);
  ~TerrainRig();
  TerrainPatch* put(const TerrainRecordSpec& spec);
  TerrainPatch* patch(uint32_t index) const;
  TerrainPatchNode* get(uint32_t index);
  TerrainAttributeTable* attributes = nullptr;
};
