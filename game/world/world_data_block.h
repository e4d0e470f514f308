// World data blocks: counted copies of a typed blob with a 16-byte header. Type 1 holds
// triangle meshes, type 3 collision volumes parsed over the world's mask cache, any other
// type is handed to readers as its region 2. Blobs come from the section file or a replay
// and every offset is checked before use. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/volume_octree.h"

enum : uint32_t {
  WORLD_BLOCK_HEAD = 16,
  WORLD_BLOCK_ABSENT = 0xFFFFFFFFu,
  WORLD_BLOCK_MESHES = 1,
  WORLD_BLOCK_VOLUMES = 3,
  WORLD_MESH_HEAD = 20,
  WORLD_MESH_GROUP_SIZE = 24,
  WORLD_MESH_VERTEX_SIZE = 16,
  WORLD_MESH_TRIANGLE_SIZE = 16,
  WORLD_VOLUME_TAIL = 320,  // region 3 bytes per volume
};

struct WorldMeshEntry {
  uint16_t triangles;
  const uint8_t* blob_indexes;  // into the blob
  const uint8_t* blob_groups;
  const uint8_t* blob_vertices;
  const uint8_t* blob_triangles;
  uint8_t* indexes;  // owned copies: 3 bytes per triangle
  uint8_t* vertices;
  uint8_t* triangle_records;
  uint8_t* groups;
  uint64_t vertex_count;  // 1 + the largest index, 0 without triangles
  uint64_t group_count;   // none up to 10 triangles, else (m + 9) / 10
};

struct WorldDataTable {
  int16_t type;
  uint64_t count;
  const void* entries;  // WorldMeshEntry, VolumeOctree or region 2
};

struct WorldDataBlock {
  uint8_t* blob;
  uint64_t size;
  uint64_t refs;
  int16_t type;
  uint16_t count;
  uint32_t loaded;
  uint32_t registered;  // stored by its row: the row's release destroys it
  const uint8_t* region[3];
  WorldMeshEntry* meshes;
  VolumeOctree* volumes;
  uint64_t volumes_parsed;
  VolumeMaskCache* holder;  // counted on its users while the block lives
  WorldDataTable table;
};

int world_data_block_load(WorldDataBlock* block, uint32_t row_word, VolumeMaskCache* holder, const uint8_t* blob,
                          uint64_t size);
// A block of volumes with entries made from a saved blob (42 for another kind), with one
// reference; freed by its last release. A failure leaves the block in *out to release.
int world_data_block_create(WorldDataBlock** out, VolumeMaskCache* holder, uint32_t row_word, const uint8_t* blob,
                            uint64_t size);
const WorldDataTable* world_data_block_table_get(const WorldDataBlock* block);
int world_data_block_retain(WorldDataBlock* block);
void world_data_block_release(WorldDataBlock* block);
// 1 when destroyed (contents freed, block zeroed), 0 while referenced.
int world_data_block_destroy(WorldDataBlock* block);
int world_data_block_volume_info(const WorldDataBlock* block, int32_t* word, const uint8_t** blob, uint64_t* size);

// A block as a replay file carries it, and back. The kind is the row word its volumes were
// parsed with; the bytes stay the block's. 22 unless the block is loaded, of type 3 and has
// volumes.
int world_data_block_serialize(const WorldDataBlock* block, uint32_t* kind, const uint8_t** data, uint64_t* length);
// A new block in the empty *holder with one reference, its volumes parsed over the
// registry's mask cache: 22 bad arguments or fewer than 16 bytes, 19 a registry that is not
// set up, 12, 42 bytes that are not a type-3 block with volumes (or whose volumes do not
// parse), 132 a full registry. Nothing is kept on failure.
int world_data_block_from_bytes(WorldDataBlock** holder, VolumeMaskCache* registry, uint32_t kind,
                                const uint8_t* bytes, uint64_t length);
// The world's property registry of replay blocks is the mask cache their volumes parse
// over: a dry run opens a scratch one. 16 when already set up, 12.
int world_property_registry_init(VolumeMaskCache* registry);
// 22 without a registry, 16 while a block still uses it.
int world_property_registry_free(VolumeMaskCache* registry);
