// Writers of the course world's light files: region files (sections of quadtree nodes and
// region items of every kind, light references by name or index) and "irr.dat" light
// tables. Each returns the bytes and where the parts landed, so a test can break one.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

// Quadtree nodes (8 bytes each) as the file stores them.
uint64_t region_leaf(uint32_t value);  // 0xFFFFFFFF: no region
// Child node indices, numbered (y bit) | (x bit) << 1.
uint64_t region_branch(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3);

// A light reference of 8 bytes: a name of up to 7 characters, or an index with the marker.
std::array<uint8_t, 8> light_ref_name(const char* name);
std::array<uint8_t, 8> light_ref_index(uint32_t index);

struct RegionItemSpec {
  uint32_t kind = 0;
  bool has_payload = true;  // false writes the offset 0xFFFFFFFF
  std::vector<uint8_t> payload;
};
// Payloads: blend value then the kind's words.
std::vector<uint8_t> region_param_payload(float blend, const std::vector<float>& params, int32_t int_param = 0,
                                          bool kind9 = false);
std::vector<uint8_t> region_light_payload(float blend, const std::array<std::array<uint8_t, 8>, 4>& refs,
                                          float pair0, float pair1);
std::vector<uint8_t> region_sound_payload(float blend, uint32_t w0, uint32_t w1, bool two_words);

struct RegionSectionSpec {
  bool present = true;
  float scale = 1.0f;  // cells per world unit
  float origin_x = 0.0f, origin_y = 0.0f;
  uint16_t root = 0;
  int32_t outside = -1;
  uint32_t declared_nodes = UINT32_MAX;  // the node count word; UINT32_MAX: nodes.size()
  std::vector<uint64_t> nodes;
  std::vector<RegionItemSpec> items;
};

// Where the parts of a written file are (offsets from the file's start; 0 when absent).
struct RegionFileLayout {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> section;  // start S of each section
  std::vector<uint32_t> grid;     // its grid header
  std::vector<uint32_t> item_table;
  std::vector<std::vector<uint32_t>> payload;
};

RegionFileLayout region_file_write(const std::vector<RegionSectionSpec>& sections, uint32_t format = 16);
// A section of one leaf naming item 0 over the square from origin, size units wide.
RegionSectionSpec region_section_single(RegionItemSpec item, float origin_x, float origin_y, float size);
// A section split in four quadrants naming items 0..3 (numbered as the children).
RegionSectionSpec region_section_quadrants(std::vector<RegionItemSpec> items, float origin_x, float origin_y,
                                           float size);

using LightRecordFloats = std::array<float, 40>;
// Names must end within the name block; a name of 8 or more characters runs into the next
// slot, as the file allows (written whole, then zero-padded to 8 bytes per light).
std::vector<uint8_t> light_file_write(const std::vector<std::string>& names,
                                      const std::vector<LightRecordFloats>& records);
// Records whose every float is seed + i / 64 for float i.
LightRecordFloats light_record_pattern(float seed);
