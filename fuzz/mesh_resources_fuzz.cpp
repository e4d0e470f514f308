// Feeds arbitrary bytes to the decoders of a course world's mesh blobs. The first byte
// picks the decoder: 0 a full vertex stream, 1 a normal-only stream, 2 a material, 3 a
// mesh-part list (at the offset in the next four bytes, over 4 materials), anything else a
// model part set whose material references resolve in a small slot table.
#include <stdint.h>
#include <string.h>

#include "gfx/world/mesh_resource.h"
#include "gfx/world/world_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (data[0]) {
    case 0:
    case 1: {
      MeshVertexStream s{};
      if ((data[0] == 0 ? mesh_stream_decode_full(&s, body, n) : mesh_stream_decode_normals(&s, body, n)) == 0) {
        volatile float sum = 0;
        for (uint32_t i = 0; i < s.normal_count * MESH_NORMAL_FLOATS; ++i) sum = sum + s.normals[i];
      }
      mesh_stream_clear(&s);
      return 0;
    }
    case 2: {
      MeshMaterial m{};
      if (mesh_material_decode(&m, body, n)) mesh_material_release(&m);
      return 0;
    }
    case 3: {
      if (n < 4) return 0;
      uint32_t offset;
      memcpy(&offset, body, 4);
      MeshPartList l{};
      mesh_part_list_decode(&l, body + 4, n - 4, offset, 4);
      mesh_part_list_free(&l);
      return 0;
    }
    default:
      break;
  }
  WorldSlotTable table{};
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  sizes[0] = 3;
  if (!world_slot_table_create(&table, sizes)) return 0;
  MeshMaterial loaded{};
  loaded.slot_held = 1;
  world_slot_entry(&table, 0, 0)->object = &loaded;
  world_slot_entry(&table, 0, 1)->flags = WORLD_SLOT_RESOLVED;
  WorldSlotTable* rows[2] = {&table, nullptr};
  void* buckets = nullptr;
  if (mesh_buckets_open(&buckets, nullptr)) {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ModelPartSet set{};
    if (model_part_set_decode(&set, body, n, rows, 2, (MeshBucketTable*)buckets, identity) == 0) {
      for (int32_t p = 0; p < set.part_count; ++p)
        for (int32_t e = 0; e < set.lists[p].count; ++e) {
          const MeshPartEntry& entry = set.lists[p].entries[e];
          // The float's bits, not its value: a converted out-of-range float is undefined.
          uint32_t bits = 0;
          if (set.parts[p].matrix) memcpy(&bits, &set.parts[p].matrix[15], sizeof bits);
          volatile uint32_t sum = bits;
          for (uint32_t k = 0; k < entry.index_count; ++k) sum = sum + entry.indices[k];
        }
    }
    model_part_set_free(&set);
    mesh_buckets_close(&buckets);
  }
  world_slot_entry(&table, 0, 0)->object = nullptr;
  world_slot_entry(&table, 0, 1)->flags = 0;
  world_slot_table_destroy(&table);
  return 0;
}
