// Section payloads of the course world's property records for tests, little-endian as the
// section file stores them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct PayloadWriter {
  std::vector<uint8_t> bytes;
  explicit PayloadWriter(size_t size = 0) : bytes(size, 0) {}
  void u32(size_t at, uint32_t v);
  void i32(size_t at, int32_t v) { u32(at, (uint32_t)v); }
  void f32(size_t at, float v);
  void f32s(size_t at, const float* v, int n) {
    for (int i = 0; i < n; ++i) f32(at + 4 * (size_t)i, v[i]);
  }
};

// Marker volume (102 bytes).
std::vector<uint8_t> marker_payload(uint32_t type, uint32_t flags, float radius, const float lo[3], const float hi[3]);
// Zone volume (80 bytes).
std::vector<uint8_t> zone_payload(uint32_t flags, const float centre[3]);

// Parameter table: bands, then pairs of the given kinds.
std::vector<uint8_t> parameter_payload(const std::vector<float>& levels, const std::vector<uint32_t>& pair_kinds,
                                       float value = 1.0f);

struct EmitterShapeSpec {
  uint32_t type = 0;
  uint32_t trigger = 0;
  float offset[3] = {0, 0, 0};
  float radius = 10.0f;
  float radii[3] = {0, 0, 0};
  float axis[3] = {1, 0, 0};
  float mode = 0.0f;
  float cone_cos = 0.5f;
  float cone_mode = 0.0f;
};
struct EmitterSpec {
  uint32_t slot_word;  // row | index << 8, or 0xFFFFFFFF
  uint32_t set;        // index of its shape set; sets are laid out after the entries
};
// Emitter set payload: first byte 0, the entries, then each shape set with two values.
std::vector<uint8_t> emitter_payload(const std::vector<EmitterSpec>& emitters,
                                     const std::vector<std::vector<EmitterShapeSpec>>& sets);

// Data block blobs. A raw block: the header, then region 2's bytes when given.
std::vector<uint8_t> data_block_raw(int16_t type, uint16_t count, const std::vector<uint8_t>& region2, bool with_region2);
// Meshes: one entry per triangle count; triangle t uses indexes t, t + 1, t + 2 (mod 256).
std::vector<uint8_t> data_block_meshes(const std::vector<uint16_t>& triangle_counts);
// Volumes: the stored forms one after another in region 1.
std::vector<uint8_t> data_block_volumes(const std::vector<std::vector<uint8_t>>& stored);

struct ModuleItemSpec {
  int32_t kind = 0;
  uint32_t value = 0;
  uint32_t binding = 0xFFFFFFFFu;  // handler row << 8
  uint32_t block_word = 0;
  uint32_t points = 0;  // point records carried after the 16-byte head
};
struct ModuleSpec {
  uint32_t stamp = 0;
  std::vector<std::vector<int32_t>> handler_rows;  // six ids each
  std::vector<ModuleItemSpec> items;
  std::vector<uint16_t> objects;  // item index per world object of the row
  std::vector<uint32_t> tags;
  uint32_t table_b = 0, table_c = 0, table_e = 0;  // entries, each naming offset 0
};
// A compiled module blob: the 92-byte head, then each table.
std::vector<uint8_t> script_module_blob(const ModuleSpec& spec);

struct DefinitionEntrySpec {
  uint32_t id = 0;
  bool detail = false;     // a detail record with `items` items
  uint32_t items = 0;
  bool own_parameters = false;  // else the settings' default block
  uint32_t must_be_zero = 0;
};
// Volume definition: the entry table at 16, then parameter blocks and detail records.
std::vector<uint8_t> definition_payload(const std::vector<DefinitionEntrySpec>& entries);
// Volume (144 bytes) naming entry `index` of pool 4 of `row`.
std::vector<uint8_t> volume_payload(uint8_t row, uint32_t index, const float lo[3], const float hi[3]);

// Linked volume chain: items with their link words (-1 none) and boxes.
struct ChainItemSpec {
  int32_t previous = 0;
  int32_t next = 0;
  float lo[3] = {0, 0, 0};
  float hi[3] = {10, 10, 10};
};
std::vector<uint8_t> chain_payload(const std::vector<ChainItemSpec>& items, uint32_t tag_a = 0x28, uint32_t tag_b = 0x40);
