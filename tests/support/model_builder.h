// Builds model part blocks for tests: the 448-byte header with its table offsets and
// counts, then the node, morph target, blend list and mesh tables, the material records,
// the deltas, blend entries, index data and packed vertices. Items are placed one after
// another unless given an offset, which lets a test make regions overlap or misalign; the
// header counts can be overridden to lie about the tables.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ModelTestNode {
  std::string name = "node";
  bool nul = true;  // false: the 16 name bytes hold no NUL
  int16_t group = 0;
  int16_t parent = -1;
  float position[4] = {0, 0, 0, 1};
  float rotation[4] = {0, 0, 0, 1};
};

struct ModelTestDelta {
  int16_t dx = 0, dy = 0, dz = 0;
  uint16_t vertex = 0;
};

struct ModelTestMorph {
  std::vector<ModelTestDelta> deltas;
  int64_t offset = -1;  // -1: placed after the previous data
  int64_t count = -1;   // -1: the deltas' count
};

struct ModelTestBlendEntry {
  int16_t weight = 100;
  uint8_t bone = 0;
  uint8_t group = 0;
};

struct ModelTestBlend {
  std::vector<ModelTestBlendEntry> entries;
  int64_t offset = -1;
  int64_t count = -1;
};

struct ModelTestMesh {
  std::vector<uint16_t> palette;
  std::vector<uint16_t> indices;
  int64_t offset = -1;
  uint16_t material = 0;  // slot: the record at material x 32 from the data base
  int64_t index_count = -1;
  int64_t palette_count = -1;
};

struct ModelTestMaterial {
  std::string names[4] = {"tex0", "tex1", "tex2", "tex3"};
  std::string env = "env0";
};

struct ModelTestVertex {
  float x = 0, y = 0, z = 0;
  uint32_t normal = 0;
  int16_t u = 0, v = 0;
  float palette = 0;
};

struct ModelTestBlock {
  std::vector<ModelTestNode> nodes;
  std::vector<ModelTestMorph> morphs;
  std::vector<ModelTestBlend> blends;
  std::vector<ModelTestMesh> meshes;
  std::vector<ModelTestMaterial> materials;  // slots 0.. at the start of the data
  std::vector<ModelTestVertex> vertices;
  // Header counts written in place of the tables' sizes when 0 or more.
  int64_t node_count = -1, morph_count = -1, blend_count = -1, mesh_count = -1, vertex_count = -1;
  uint32_t tail = 0;  // spare bytes at the end
};

// Where the builder put each table, from the data base.
struct ModelTestLayout {
  uint32_t node_offset, morph_offset, blend_offset, mesh_offset, vertex_offset;
  std::vector<uint32_t> mesh_data;
  std::vector<uint32_t> blend_data;
  std::vector<uint32_t> morph_data;
};

// The block: header then data (the data base is byte 448).
std::vector<uint8_t> model_test_block(const ModelTestBlock& block, ModelTestLayout* layout = nullptr);
// A block of every table, small and valid, for seeds and round trips.
ModelTestBlock model_test_sample();
// The packed normal of three signed fields (11, 11 and 10 bits).
uint32_t model_test_normal(int32_t x, int32_t y, int32_t z);
