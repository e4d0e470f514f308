// The graphics resources a course world's slots carry: vertex streams (positions, packed
// normals with their colours, texture positions), materials and model part sets, decoded
// from their blobs with every offset and count checked first, and the renderer's table of
// 4096 stream buckets with their key nodes and pins. Engine thread only, except
// mesh_bucket_node and mesh_bucket_store, which run their work on the owner thread.
//
// Decoders answer 0, 1 for bad data or arguments, 2 without memory (4 from the part set
// decode for a material whose slot has not loaded); a failed decode leaves its target
// empty.
#pragma once

#include <stdint.h>

#include "game/actors/mesh_neighbours.h"

struct DrawContext;
struct WorldSlotTable;

enum : uint32_t {
  MESH_BUCKETS = 4096,
  MESH_STREAM_HEADER = 16,
  MESH_BLOCK_HEADER = 12,
  MESH_PART_SET_HEADER = 60,
  MESH_PART_ENTRY_BYTES = 16,
  MESH_PART_LIST_HEADER = 36,
  MESH_PART_SUB_HEADER = 36,
  MESH_SUB_ITEM_BYTES = 24,
  MESH_MATERIAL_HEADER = 20,
  MESH_MATRIX_DEFAULT = 0xFFFFFFFFu,
  MESH_NORMAL_FLOATS = 7,  // normal x, y, z, then colour r, g, b, a
  MESH_DECODE_OK = 0,
  MESH_DECODE_BAD = 1,
  MESH_DECODE_NO_MEMORY = 2,
  MESH_DECODE_NOT_LOADED = 4,
};

struct MeshVertexStream {
  float* positions;  // 3 per vertex
  uint32_t position_count;
  float* normals;  // MESH_NORMAL_FLOATS per entry
  uint32_t normal_count;
  float* uvs;  // 2 per entry
  uint32_t uv_count;
  int16_t* raw_positions;
  uint32_t* raw_normals;
  int16_t* raw_uvs;
  // The raw arrays as the mesh actors read them (positions, texture positions, colours).
  VertexData view;
  uint32_t attribute_ref;  // low byte table, high bits entry
  uint64_t refs;           // UINT64_MAX is full
  uint32_t heap_owned;
  uint32_t closing;
};

struct MeshMaterial {
  int16_t textures[2];
  int32_t flags;
  uint8_t kept[8];
  uint8_t* payload;
  uint32_t payload_size;
  uint16_t* values;
  uint32_t value_count;
  uint32_t has_list;
  uint64_t refs;
  uint32_t slot_held;  // the world slot still holds it: its last release does not free it
  uint32_t heap_owned;  // from mesh_material_create: the part set's last release frees it
};

struct MeshPartEntry {
  uint16_t material;
  uint16_t kept;
  uint16_t index_kept;
  uint16_t index_count;
  uint16_t* indices;
  uint32_t offset;  // of the entry in the blob
};

struct MeshPartList {
  uint8_t head[8];
  uint32_t word8;
  uint8_t middle[8];
  uint32_t word20;
  uint32_t word24;
  int32_t count;
  MeshPartEntry* entries;
};

struct MeshSubRecord {
  int32_t count;
  uint32_t (*items)[6];
};

struct MeshSubBlock {
  uint8_t head[24];
  uint32_t word24;
  int32_t count;
  MeshSubRecord* records;
};

struct ModelSetPart {
  int32_t parent;
  const float* matrix;  // into the set's matrices, or the caller's default
  uint32_t list_offset;  // 0: no mesh-part list
  MeshSubBlock sub;
};

struct MeshBucket {
  MeshVertexStream* streams[2];
  uint64_t pins[2];
};

struct MeshKeyNode {
  uint32_t key;
  MeshBucket* bucket;  // null for a key with no bucket
  MeshKeyNode* next;
};

struct MeshBucketTable {
  MeshBucket* buckets;
  MeshKeyNode* nodes;
  DrawContext* owner;  // whose thread changes buckets and nodes; null: the caller's
  int32_t error;       // the first failure of an owner-thread call
};

// A stream slot of a bucket, as a draw record names it.
struct MeshSource {
  MeshKeyNode* node;
  uint32_t slot;
};

struct ModelPartSet {
  uint32_t id;
  uint32_t word4;
  uint32_t words[6];  // the kept header words at 24, 40, 44 (bits), 48, 52, 56
  int32_t part_count;
  ModelSetPart* parts;
  float* matrices;  // 16 per part
  MeshPartList* lists;  // one per part; count 0 without a list
  MeshMaterial** materials;
  uint32_t material_count;
  uint32_t mesh_key;
  MeshKeyNode* node;
  DrawContext* owner;  // the bucket table's owner: the renderer the set is drawn with
  uint32_t busy;
  // The mesh actors' view of the parts, made by the decode: one primitive per mesh-part
  // entry (its index block's vertex count being its highest index + 1), each part's vertex
  // base that of its first entry, the model scale on every axis. Null parts until decoded.
  ModelGeometry geometry;
  ModelPartGeometry* geometry_parts;
  ModelPrimitive* primitives;
  // The first texture of part 0's first mesh part, which a mesh draw of an object of the
  // model uses; -1 when that part or its material is missing.
  int32_t mesh_texture;
};

// The bucket of a key; MESH_BUCKETS when it has none.
static inline uint32_t mesh_bucket_index(uint32_t key) {
  const uint64_t b = (uint64_t)(key & 0xFFu) * 64u + (key >> 8);
  return b < MESH_BUCKETS ? (uint32_t)b : MESH_BUCKETS;
}

// Correctly rounded v / divisor, clamped to magnitude 1.
float mesh_unit_float(int32_t v, int32_t divisor);
// The normal and colour of a packed word: x, y, z, r, g, b, a.
void mesh_normal_unpack(uint32_t word, float out[MESH_NORMAL_FLOATS]);

// ---- streams -------------------------------------------------------------------------------------

// A zeroed heap stream (freed by its last release after close); null without memory.
MeshVertexStream* mesh_stream_create(void);
int mesh_stream_build(MeshVertexStream* stream, const int16_t* positions, uint64_t position_bytes, const uint32_t* normals,
                      uint64_t normal_bytes, const int16_t* uvs, uint64_t uv_bytes);
int mesh_stream_decode_full(MeshVertexStream* stream, const uint8_t* blob, uint64_t size);
int mesh_stream_decode_normals(MeshVertexStream* stream, const uint8_t* blob, uint64_t size);
int mesh_stream_retain(MeshVertexStream* stream);
int mesh_stream_release(MeshVertexStream* stream);
// Clears *slot and marks its stream closing; freed at once when nothing holds it.
int mesh_stream_close(MeshVertexStream** slot);
// Frees the arrays of an embedded stream nothing holds.
int mesh_stream_clear(MeshVertexStream* stream);
// The stream whose view a VertexData is; null for anything else.
MeshVertexStream* mesh_stream_of_view(const VertexData* data);

// ---- buckets -------------------------------------------------------------------------------------

// Puts a table of zeroed buckets into *slot (which must be empty): 1/0.
int mesh_buckets_open(void** slot, DrawContext* owner);
// 0 while any bucket holds a stream or a pin; else frees nodes and table and clears *slot.
int mesh_buckets_close(void** slot);
// The renderer's table (GameRenderer::mesh_buckets), owned by its thread: the set-up's
// open and the release's close, 1/0 (the close answers 1 without a table).
int mesh_buckets_renderer_open(DrawContext* context);
int mesh_buckets_renderer_close(DrawContext* context);
MeshKeyNode* mesh_bucket_node(MeshBucketTable* table, uint32_t key);
int mesh_bucket_store(MeshBucketTable* table, uint32_t key, MeshVertexStream* stream, uint32_t slot, int* stored);
MeshVertexStream* mesh_bucket_stream(const MeshSource* source);
MeshVertexStream* mesh_node_stream(const MeshKeyNode* node, uint32_t slot);
int mesh_bucket_pin(const MeshSource* source);
void mesh_bucket_unpin(const MeshSource* source);

// ---- materials, mesh-part lists, part sets ---------------------------------------------------

// A zeroed heap material; null without memory.
MeshMaterial* mesh_material_create(void);
int mesh_material_decode(MeshMaterial* material, const uint8_t* blob, uint64_t size);
int mesh_material_release(MeshMaterial* material);
// A reference more; 0 at the full mark.
int mesh_material_retain(MeshMaterial* material);

int mesh_part_list_decode(MeshPartList* list, const uint8_t* blob, uint64_t size, uint32_t offset,
                          uint32_t material_count);
void mesh_part_list_free(MeshPartList* list);

// The stream entries of the mesh actors' table. A model's mesh_words[0] names its
// ModelPartSet; slot 0 of the set's bucket is the model's vertex stream and slot 1 the
// colour stream its objects share (colour base 0; -1 while the slot is empty). The blocks
// handed out are the streams' views, each holding one stream reference.
void mesh_neighbours_fill_streams(MeshNeighbourOps* ops);

// The model entries of the mesh actors' table over the same sets: a model's geometry
// (null while its mesh_words[0] names no decoded set) and an object's texture for a mesh
// draw (120 while its model names no set, 16 while the set's vertex stream is not in its
// bucket; the texture is a pointer to the set's int32_t selector, null for none).
void mesh_neighbours_fill_models(MeshNeighbourOps* ops);

// Material references resolve in pool 0 of tables[r & 0xFF]; missing tables may be null.
int model_part_set_decode(ModelPartSet* set, const uint8_t* blob, uint64_t size, WorldSlotTable* const* tables,
                          uint32_t table_count, MeshBucketTable* buckets, const float* default_matrix);
void model_part_set_free(ModelPartSet* set);
