// Writer of world database files: the 80-byte header, 88-byte rows, 96-byte nodes at the
// 16-aligned offset after the rows and 68-byte sections. Counts can be declared apart
// from the records written, so a test can make a short or lying file.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

struct XdbRowSpec {
  std::string name = "ROW";
  int32_t section = 0;
  int32_t root = 0;
  std::array<int16_t, 28> sizes{};
};

struct XdbNodeSpec {
  int32_t child = -1;
  int32_t sibling = -1;
  int32_t section = -1;
  std::array<float, 6> box{};  // min x, y, z, max x, y, z
  std::array<float, 8> planes{};  // split planes A and B, 4 floats each
};

struct XdbSectionSpec {
  uint16_t records = 0;
  uint16_t stream = 0;
  uint32_t offset = 0;
};

struct XdbSpec {
  uint32_t header_word = 0x3600;
  std::array<int16_t, 28> shared_sizes{};
  std::vector<XdbRowSpec> rows;
  std::vector<XdbNodeSpec> nodes;
  std::vector<XdbSectionSpec> sections;
  // UINT32_MAX: the number of records written.
  uint32_t declared_rows = UINT32_MAX;
  uint32_t declared_nodes = UINT32_MAX;
  uint32_t declared_sections = UINT32_MAX;
};

std::vector<uint8_t> xdb_build(const XdbSpec& spec);
// Where the node records start in a file of that many rows.
uint64_t xdb_builder_node_offset(uint64_t rows);
// A valid database of n nodes: a chain of first children ending in leaves, every node
// owning a section, one row per 64 nodes (up to 255).
XdbSpec xdb_chain_spec(uint32_t nodes);
