// Writers of the course world's mesh blobs: full and normal-only vertex streams, materials,
// mesh-part lists and model part sets, laid out as the world's slots carry them.
#pragma once

#include <stdint.h>

#include <vector>

std::vector<uint8_t> mesh_full_stream_blob(const std::vector<int16_t>& positions, const std::vector<uint32_t>& normals,
                                           const std::vector<int16_t>& uvs, uint32_t attribute_ref = 0);
std::vector<uint8_t> mesh_normal_stream_blob(const std::vector<uint32_t>& normals);

// has_payload false writes the payload flag -1; values go after their count.
std::vector<uint8_t> mesh_material_blob(int16_t texture0, int16_t texture1, int32_t flags, bool has_payload = false,
                                        const std::vector<uint16_t>& values = {});

struct MeshPartEntrySpec {
  uint16_t material = 0;
  std::vector<uint16_t> indices;
  uint16_t flags = 0;        // the entry's second u16
  uint16_t vertex_base = 0;  // the index block's first u16
};

struct MeshSubRecordSpec {
  std::vector<std::vector<uint32_t>> items;  // six words each
};

struct MeshPartSpec {
  int32_t parent = -1;
  bool default_matrix = false;
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool has_list = true;
  uint32_t list_flags = 0;  // the u32 at 8 of the mesh-part list
  std::vector<MeshPartEntrySpec> entries;
  bool has_sub = false;
  std::vector<MeshSubRecordSpec> sub_records;
};

struct MeshPartSetSpec {
  uint32_t id = 0x53455421;
  uint32_t mesh_key = 0x0101;
  uint8_t model_flags = 0;     // byte 4
  uint8_t lighting_flags = 0;  // byte 5
  float scale = 1.0f;          // at 44
  std::vector<uint32_t> material_refs;
  std::vector<MeshPartSpec> parts;
};

// Where the writer put things, for tests that damage a blob.
struct MeshPartSetLayout {
  uint32_t part_table = 0;
  uint32_t refs = 0;
  std::vector<uint32_t> lists;       // per part, 0 none
  std::vector<uint32_t> subs;        // per part, 0 none
  std::vector<uint32_t> sub_tables;  // per part: the offset array of the sub-block, 0 none
};

std::vector<uint8_t> mesh_part_set_blob(const MeshPartSetSpec& spec, MeshPartSetLayout* layout = nullptr);

// A mesh-part list alone, written after `lead` bytes of padding; *offset names it.
std::vector<uint8_t> mesh_part_list_blob(const std::vector<MeshPartEntrySpec>& entries, uint32_t lead,
                                         uint32_t* offset, uint32_t list_flags = 0);

void mesh_put32(std::vector<uint8_t>& blob, uint64_t at, uint32_t value);
