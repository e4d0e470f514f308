// Model part blocks: one block per model part and level of detail, read from the model
// archives. A block is validated as a whole before any parser reads it; the parsers then
// copy each table into its memory form (nodes, morph targets, blend lists, meshes,
// converted vertices and per-mesh draw batches), which stays read-only while the model is
// drawn. Engine thread only.
//
// The parsers return 0 on success, 1 for bad data or arguments, 2 when memory runs out and
// 3 for overlapping regions; on failure they free what they copied and leave their output
// empty. Callers map these to 12 (no memory) and 22.
#pragma once

#include <stdint.h>

struct DrawContext;
struct SharedBuffer;
struct TextureCreateReport;
struct TextureNameTable;
struct TextureSlot;

enum : uint32_t {
  MODEL_OK = 0,
  MODEL_BAD = 1,
  MODEL_NO_MEMORY = 2,
  MODEL_OVERLAP = 3,
  MODEL_TEXTURE_FAILED = 4,

  MODEL_HEADER_SIZE = 448,
  MODEL_HEADER_REGION = 446,  // the bytes of the header the block must hold
  MODEL_NODE_SIZE = 80,
  MODEL_NODE_NAME = 16,
  MODEL_MORPH_ENTRY_SIZE = 8,
  MODEL_DELTA_SIZE = 8,
  MODEL_BLEND_TABLE_ENTRY = 12,
  MODEL_BLEND_ITEM_SIZE = 4,
  MODEL_MESH_ENTRY_SIZE = 24,
  MODEL_MATERIAL_SIZE = 20,
  MODEL_MATERIAL_STRIDE = 32,
  MODEL_PACKED_VERTEX = 24,
  MODEL_VERTEX_SIZE = 48,
  MODEL_EXTRA_SIZE = 12,

  MODEL_COUNT_LIMIT = 32768,  // nodes, meshes, vertices and a mesh's index counts stay below
  MODEL_MORPH_MAX = 64,
  MODEL_BLEND_ENTRIES_MAX = 3,
  MODEL_PALETTE_MAX = 32,
  MODEL_BIND_BLEND_LISTS_MAX = 65536,
  MODEL_VERTEX_DATA_MAX = 1572887,
  MODEL_ENV_SELECTORS = 10,

  // Header fields, from the start of the header.
  MODEL_HDR_NODE_OFFSET = 36,
  MODEL_HDR_MORPH_OFFSET = 44,
  MODEL_HDR_BLEND_OFFSET = 52,
  MODEL_HDR_MESH_OFFSET = 56,
  MODEL_HDR_VERTEX_OFFSET = 64,
  MODEL_HDR_NODE_COUNT = 426,
  MODEL_HDR_MORPH_COUNT = 428,
  MODEL_HDR_BLEND_COUNT = 434,
  MODEL_HDR_MESH_COUNT = 436,
  MODEL_HDR_VERTEX_COUNT = 444,
};

// The header fields the parsers use, as read from a block.
struct ModelBlockHeader {
  uint32_t node_offset;
  uint32_t morph_offset;
  uint32_t blend_offset;
  uint32_t mesh_offset;
  uint32_t vertex_offset;
  uint16_t node_count;
  int16_t morph_count;
  int16_t blend_count;
  uint16_t mesh_count;
  uint16_t vertex_count;
};

// Reads the fields of the 448-byte header at `header` (at least 446 bytes readable).
void model_block_header_read(const uint8_t* header, ModelBlockHeader* out);

// A region of the block, [start, start + size) from the data base.
struct ModelRegion {
  uint64_t start;
  uint64_t size;
  uint32_t material;  // material records may overlap each other
};

// Checks one block: `header` is the 448-byte header (446 bytes readable) and `base` the data
// base of `size` bytes that every offset counts from. The header itself is one of the
// regions when it lies inside the data (a block inside a larger resource); pass its offset
// from the base, or UINT64_MAX when it lies before the base. 0, 1 invalid, 2 no memory.
int model_block_validate(const uint8_t* header, const uint8_t* base, uint64_t size, uint64_t header_offset);

// ---- Nodes ----

struct ModelNode {
  char name[MODEL_NODE_NAME];  // up to and including the NUL, zero after it
  int16_t group;
  int16_t parent;  // within its group until rebased, then absolute; negative for a root
  uint8_t kept20[4];
  int32_t kept24;
  uint8_t kept64[16];
  float position[4];
  float rotation[4];  // x, y, z, w
};

struct ModelNodeTable {
  ModelNode* nodes;
  uint32_t count;
  const uint8_t* base;
  uint64_t table_offset;
};

int model_nodes_parse(ModelNodeTable* table, const uint8_t* base, uint64_t size, uint64_t offset, uint32_t count);
// 0, or 1 when a node with a parent names a group outside 0..group_count - 1 (then
// nothing changes). Parents become parent + the low 16 bits of their group's base.
int model_nodes_rebase(ModelNodeTable* table, const uint32_t* group_base, uint32_t group_count);
// Parse then rebase; the table is freed when rebasing fails.
int model_nodes_load(ModelNodeTable* table, const uint8_t* base, uint64_t size, uint64_t offset, uint32_t count,
                     const uint32_t* group_base, uint32_t group_count);
void model_nodes_free(ModelNodeTable* table);
// The first node named `name`, or -1.
int32_t model_data_find_node(const ModelNodeTable* table, const char* name);

// ---- Morph targets ----

struct MorphDelta {
  int16_t dx, dy, dz;  // 1/256 units
  uint16_t vertex;
};

struct MorphTarget {
  int32_t delta_count;
  const MorphDelta* deltas;  // into a copy of the set; targets of equal offsets share one
};

struct MorphSet {
  uint16_t target_count;
  uint32_t vertex_count;
  float* weights;  // the caller's buffer: the last weights, one per target
  uint32_t weight_count;
  uint8_t dirty;
  uint8_t ready;
  MorphTarget targets[MODEL_MORPH_MAX];
  MorphDelta* copies[MODEL_MORPH_MAX];
  uint32_t copy_count;
  float* buffers[2];  // position offsets, 3 floats per vertex
  uint32_t current;
};

struct ModelData;

// Reads data->header.morph_count targets of the table at `offset` against
// data->header.vertex_count vertices, then binds the weight buffer (at least one float per
// target).
int morph_targets_parse(MorphSet* set, const ModelData* data, const uint8_t* base, uint64_t size, uint64_t offset,
                        float* weights, uint32_t weight_count);
// Attaches and clears the weight buffer and marks the set ready and dirty; false when the
// buffer is short.
bool morph_set_bind(MorphSet* set, float* weights, uint32_t weight_count);
void morph_parse_free(MorphSet* set);  // the delta copies
void morph_set_free(MorphSet* set);    // the copies and the binding

// ---- Blend lists ----

struct BlendEntry {
  int16_t weight;  // percent
  uint8_t bone;
  uint8_t group;
};

struct BlendList {
  uint32_t count;  // 0..3
  BlendEntry* entries;  // into a merged copy
  int32_t global_index;  // -1 until registered
};

struct BlendListSet {
  BlendList* lists;
  uint32_t count;
  BlendEntry** regions;
  uint32_t* region_entries;  // the entry count of each copied region
  uint32_t region_count;
};

// The blend lists of every loaded model, which palettes name by index.
struct BlendListGlobalEntry {
  uint32_t count;
  BlendEntry entries[MODEL_BLEND_ENTRIES_MAX];
};
struct BlendListGlobalTable {
  BlendListGlobalEntry* entries;
  uint32_t count;
  uint32_t capacity;
};

int blend_lists_parse(BlendListSet* set, const uint8_t* base, uint64_t size, uint64_t offset, uint32_t count);
// 0, or 1 for a group outside the table or a full global table.
int blend_lists_register(BlendListSet* set, BlendListGlobalTable* global, const uint32_t* group_base,
                         uint32_t group_count);
void blend_lists_free(BlendListSet* set);

// ---- Meshes ----

struct ModelMesh {
  uint16_t* data;  // palette, then indices, in a shared copy
  uint32_t total;  // palette + index count
  uint16_t index_count;
  uint16_t palette_count;
  int16_t main_selector;
  int16_t fourth_selector;
  int16_t env_selector;
  int16_t second_selector;
  int16_t third_selector;
  TextureSlot** main_slot;  // the slot table entry of the main texture, null when none
  uint16_t material_slot;
};

struct ModelMeshSet {
  ModelMesh* meshes;
  uint32_t count;
  uint16_t** copies;
  uint32_t copy_count;
  const uint8_t* base;  // the block, for the material records at bind time
  uint64_t size;
};

int model_meshes_parse(ModelMeshSet* set, const ModelData* data, const uint8_t* base, uint64_t size, uint64_t offset,
                       uint32_t count);
// Resolves each mesh's material and remaps its palette to global blend list numbers.
// `env` holds MODEL_ENV_SELECTORS selectors. 0, 1, 2, 4 a texture lookup failed
// (*out_selector: that lookup's selector).
int model_meshes_bind(ModelMeshSet* set, DrawContext* context, TextureNameTable* names, const BlendListSet* blends,
                      const int32_t* env, TextureCreateReport* report, int32_t* out_selector);
void model_meshes_free(ModelMeshSet* set);

// The four names of the record at `material` (20 bytes) and its environment name ("env0"
// .."env9" pick that entry of `env`, anything else entry 0). True when all four resolved.
bool model_material_resolve(DrawContext* context, TextureNameTable* names, ModelMesh* mesh, const uint8_t* material,
                            const int32_t* env, TextureCreateReport* report, int32_t* out_selector);
// True when every palette entry is below map_size (then each is replaced by its map value).
bool model_palette_remap(uint16_t* data, uint32_t total, uint32_t palette_count, uint32_t index_count,
                         const uint16_t* map, uint32_t map_size);

// ---- Vertices and batches ----

struct ModelVertex {
  float position[3];
  float normal[3];
  float u, v;
  float palette;  // 4 x the palette slot, copied bit for bit
  float extra[3];
};
static_assert(sizeof(ModelVertex) == MODEL_VERTEX_SIZE, "converted vertex layout");

struct ModelMeshBatch {
  const uint16_t* indices;  // past the palette
  uint16_t* rebased;        // each index minus the minimum, null when the minimum is 0
  uint32_t range;           // maximum - minimum + 1; 0 for a mesh not drawn
  uint32_t minimum;
  uint32_t index_count;
  uint32_t palette_count;
};

// What one mesh draws from: vertices[indices[i] - index_base] for each index.
struct ModelBatchView {
  const ModelVertex* vertices;
  const uint16_t* indices;
  uint32_t index_base;
  uint32_t range;
  uint32_t minimum;
  uint32_t index_count;
};

struct ModelData {
  ModelBlockHeader header;
  const uint8_t* vertex_data;  // packed vertices
  uint64_t vertex_size;
  ModelNodeTable nodes;
  MorphSet morph;
  BlendListSet blends;
  ModelMeshSet meshes;
  ModelVertex* vertices;  // the converted cache
  uint32_t cached_vertices;
  ModelMeshBatch* batches;  // one per mesh
  float shared_offsets[3];  // the morph buffer of a part without targets
};

// Converts `count` packed vertices; the extra 12 bytes of each come from `extra` (stride
// 12) or are zero (stride 0). False when a source is short or the stride is neither.
bool model_vertices_convert(ModelVertex* out, uint32_t count, const uint8_t* packed, uint64_t packed_size,
                            const uint8_t* extra, uint64_t extra_size, uint32_t extra_stride);

// Two offset buffers of vertex_count x 12 bytes with morph targets, else the one shared
// buffer. 0 or 2.
int morph_buffers_create(ModelData* data);
void morph_buffers_free(ModelData* data);

// 0, 1 for vertex data not a multiple of 24 or too large, 2.
int model_mesh_cache_build(ModelData* data);
void model_mesh_cache_clear(ModelData* data);  // batches and vertices, keeping nothing
void model_mesh_cache_free(ModelData* data);

// The index range of one mesh; false for a palette above 32, no indices, indices the copy
// does not hold or a vertex index at or above vertex_count.
bool model_mesh_batch_range(const ModelMesh* mesh, uint32_t vertex_count, ModelMeshBatch* out);
// True when every referenced vertex's palette register r (0 <= r < 256) has
// floor(r) + 4 <= 4 x palette count.
bool model_mesh_batch_palette_check(const ModelMeshBatch* batch, const ModelVertex* vertices);
// The vertices and indices of mesh `mesh_index` for drawing. `packed` is the vertex source
// used when the cache does not match; `scratch` grows to the range.
bool model_mesh_batch_get(const ModelData* data, uint32_t mesh_index, const ModelMesh* mesh, const uint8_t* packed,
                          uint64_t packed_size, const uint8_t* extra, uint64_t extra_size, uint32_t extra_stride,
                          ModelVertex** scratch, uint32_t* scratch_capacity, ModelBatchView* out);

// ---- Validation of a rider model's blocks, then its load ----

// One referenced block: either a shared buffer (header at its start) or a header inside a
// resource.
struct ModelBlockRef {
  const SharedBuffer* buffer;
  const uint8_t* resource;
  uint64_t resource_size;
  uint32_t resource_state;  // 1: loaded
  uint64_t header_offset;
};

// The blocks of each part's four mesh sets, flattened.
struct ModelRiderBlocks {
  const ModelBlockRef* blocks;
  uint64_t count;
};

// The rider model loader (rider subsystem). The stand-ins answer 129. The release frees
// the rider parts attached to an instance; model_instance_free calls it first.
struct ModelRiderLoaderOps {
  void* context;
  int (*rider_model_load)(void* context, void* rider_model);
  int (*rider_model_release)(void* context, void* instance);
};
const ModelRiderLoaderOps* model_rider_loader_ops(void);
const ModelRiderLoaderOps* model_rider_loader_install(const ModelRiderLoaderOps* ops);  // null: the stand-in
int model_rider_loader_unbuilt(void* context, void* rider_model);
int model_rider_release_unbuilt(void* context, void* instance);

// 1 invalid, 2 no memory, else the loader's answer.
int model_parts_validate(void* rider_model, const ModelRiderBlocks* blocks);
