// Writes model packs for tests: the 12-byte header (part count, directory offset, data
// offset), the 448-byte directory entries (name, data position, decoded size, the part
// block's header fields, channel id) and the part data, compressed with the back-reference
// coder or stored plain. Every field can be overridden so a test can damage one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/model_builder.h"

struct ModelPackPart {
  std::string name = "part";
  bool nul = true;           // false: the 16 name bytes hold no NUL
  ModelTestBlock block;      // the part's header and decoded data
  uint8_t channel = 0;
  std::vector<uint32_t> remap;    // float remap table, appended to the decoded data
  std::vector<uint8_t> node_flags;  // byte 20 of each node record (animated channels)
  bool compressed = true;    // false: the decoded data is stored as it is
  bool empty = false;        // decoded size 0 and no data (a header-only part)
  int64_t position = -1;     // data position override (relative to the data offset)
  int64_t decoded_size = -1;  // decoded size override
};

struct ModelPackSpec {
  std::vector<ModelPackPart> parts;
  int64_t part_count = -1;   // header overrides
  int64_t directory = -1;
  int64_t data_offset = -1;
};

// What the writer put where.
struct ModelPackLayout {
  uint32_t directory = 0;
  uint32_t data_offset = 0;
  std::vector<uint32_t> positions;   // per part, relative to the data offset
  std::vector<uint32_t> stored;      // bytes stored per part
  std::vector<std::vector<uint8_t>> decoded;  // per part
};

std::vector<uint8_t> model_pack_bytes(const ModelPackSpec& spec, ModelPackLayout* layout = nullptr);
// A part of `nodes` nodes named n0.. (node i's parent i - 1 in group `channel`), with
// `floats` morph targets of one delta each over one vertex and an identity remap table.
ModelPackPart model_pack_part(const std::string& name, uint8_t channel, uint32_t nodes, uint32_t floats = 0);
