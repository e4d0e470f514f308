// Dynamic meshes: grids of columns x rows vertices rewritten every frame and drawn as one
// triangle strip, with three vertex buffers in a slot of the renderer's dynamic buffer
// table so the frames in flight keep theirs. Engine thread only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct DeferredFreeRing;
struct DeferredFreeItem;

// The renderer's dynamic buffer table, which lives above this folder: alloc answers 1 with
// the slot, free 1; the unbuilt entries answer 129.
struct DynMeshBufferOps {
  int (*alloc)(DrawContext* context, uint64_t bytes, int triple, uint32_t* out_slot);
  int (*free)(DrawContext* context, uint32_t slot);
};
int dyn_mesh_buffer_alloc_unbuilt(DrawContext* context, uint64_t bytes, int triple, uint32_t* out_slot);
int dyn_mesh_buffer_free_unbuilt(DrawContext* context, uint32_t slot);
const DynMeshBufferOps* dyn_mesh_buffer_ops(void);
// Null restores the unbuilt entries; returns the table replaced.
const DynMeshBufferOps* dyn_mesh_buffer_ops_install(const DynMeshBufferOps* ops);

enum : uint32_t {
  DYN_MESH_VERTEX_BYTES = 24,  // x, y, z, colour 0xAARRGGBB, u, v
  DYN_MESH_BUFFERS = 3,
  DYN_MESH_VERTICES_MAX = 65536,
};

struct DynMesh {
  DrawContext* context;
  uint32_t index_count;  // 2 x columns x (rows - 1)
  int32_t slot;          // of the dynamic buffer table, -1 none
  uint32_t owned;
  uint32_t columns;
  uint32_t rows;
  uint16_t (*indices)[2];  // vertex pairs of the strip
  uint32_t current;        // the buffer drawn
  uint32_t dirty;          // the other buffer holds newer vertices
  uint32_t filled;         // all three buffers have been written once
};

// Rows at least 2, columns at least 1, at most 65536 vertices: the record, its strip
// indices (row pair r: (r c + k, (r + 1) c + k), k forwards for even r, backwards for odd,
// so consecutive strips join) and a buffer slot of three copies. 0, 22 bad arguments or a
// filled slot, 12 no memory, else the buffer table's refusal (129 unbuilt, 12 otherwise).
int dyn_mesh_create(DrawContext* context, uint32_t columns, uint32_t rows, DynMesh** out);
// Gives back the buffer slot and frees the record; the slot cleared.
void dyn_mesh_destroy(DynMesh** slot);
// For a mesh the frames in flight may still draw: its buffer slot is handed to a retire
// record queued on the ring (released by dyn_mesh_retire_free once the ring has gone
// round), then the mesh's storage is freed and the slot cleared. False, the mesh kept, when
// the record cannot be made or queued.
bool dyn_mesh_release(DynMesh** slot, DeferredFreeRing* ring);
// The ring's callback: gives back the buffer slot and frees the retire record; 1.
int dyn_mesh_retire_free(DeferredFreeItem* item);
// The vertices of buffer `index` (columns x rows x 24 bytes), or null.
uint8_t* dyn_mesh_buffer(const DynMesh* mesh, uint32_t index);
// x, y, z of every vertex (`bytes` at least vertex count x 12) into the buffer that is not
// current, marked dirty; false for a short or missing input.
bool dyn_mesh_set_positions(DynMesh* mesh, const float* positions, uint64_t bytes);
// The same with the colours (alpha, red, green, blue per vertex, each x 255 truncated and
// clamped to 0..255, packed 0xAARRGGBB) and u, v; the first call fills all three buffers.
bool dyn_mesh_set_vertices(DynMesh* mesh, const float* positions, uint64_t position_bytes, const float* colours,
                           uint64_t colour_bytes, const float* uvs, uint64_t uv_bytes);
// Before a draw: a dirty mesh switches to the newer buffer. The buffer to draw.
uint32_t dyn_mesh_take_current(DynMesh* mesh);

// ---- Transform blocks ----

enum : uint32_t {
  DYN_TRANSFORM_BYTES = 144,
  DYN_TRANSFORM_FRAMES = 3,
  DYN_TRANSFORMS_PER_FRAME = 256,
};

// Shader constants of one dynamic mesh draw: four colour or parameter words, the
// transposed world-view and world-view-projection matrices; then the descriptor of the
// data and the block itself.
struct DynTransformBlock {
  float words[4];
  float world_view[16];
  float world_view_projection[16];
  const float* data;
  uint64_t size;
  DynTransformBlock* self;
};
static_assert(sizeof(float) * 36 == DYN_TRANSFORM_BYTES, "the transform data");

struct MeshBuffer;
struct DynamicMeshPair;

// What a recorded draw reads beside its block until it executes: its two buffer
// descriptors (the strip indices, the block's data) and its replacement positions.
struct DynDrawSide {
  MeshBuffer* buffers;     // 2
  DynamicMeshPair* pairs;  // 20: 40 positions
};

// 256 blocks per frame, by frame index modulo 3, and each frame's count.
struct DynTransforms {
  DynTransformBlock* frames[DYN_TRANSFORM_FRAMES];
  uint32_t count[DYN_TRANSFORM_FRAMES];
  uint8_t* sides[DYN_TRANSFORM_FRAMES];  // the storage of each block's DynDrawSide, in order
};
// False when they exist or memory runs out; init sets every block's descriptor.
bool dyn_transforms_create(DynTransforms* t);
void dyn_transforms_init(DynTransforms* t);
void dyn_transforms_free(DynTransforms* t);
// The frame's count back to 0 (its blocks are no longer read).
void dyn_transforms_reset(DynTransforms* t, int32_t frame_index);
// The frame's next block, or null when its 256 are used.
DynTransformBlock* dyn_transforms_next(DynTransforms* t, int32_t frame_index);
// The block's words (the given two and two zeros, else the default colour) and the
// context's world-view and world-view-projection matrices, transposed.
void dyn_transform_fill(DynTransformBlock* block, const DrawContext* context, const float* two_words,
                        const float default_colour[4]);
// The same with `world` (null: none) applied before the context's matrices.
void dyn_transform_fill_world(DynTransformBlock* block, const DrawContext* context, const float* world,
                              const float* two_words, const float default_colour[4]);
// The side storage of a block of the frame's blocks.
DynDrawSide dyn_transform_side(const DynTransforms* t, int32_t frame_index, const DynTransformBlock* block);

// ---- Drawing ----

struct DrawCommandList;

enum : uint32_t { DYN_MESH_EXTRA_MAX = 40 };

struct DynMeshDraw {
  DynMesh* mesh;
  uint32_t layer;           // the entry's draw layer, 0..63
  const float* matrix;      // applied before the context's matrices; null none
  const float* words;       // two colour or parameter words; null: the current colour
  const float* extra;       // replacement positions, 3 floats each
  uint32_t extra_count;     // at most 40: the mesh's vertex count when given
  int32_t selector;         // stage 0's texture, -1 none
};

// Records the mesh's current buffer as one dynamic mesh command under the context's
// render state (the draw's layer and texture): models hidden (bit 0 of the models word)
// return quietly; missing arguments, more than 40 extras, an empty pool bank or 256 blocks
// used this frame latch the sticky error.
void dyn_mesh_emit(DrawContext* context, DrawCommandList* list, const DynMeshDraw* draw);
// A dirty mesh switches to its newer buffer first; then the emit into the renderer's list.
// False when the context's sticky error is set afterwards.
bool dyn_mesh_draw(DynMesh* mesh, uint32_t layer, const float matrix[16], const float* words, int32_t selector);
bool dyn_mesh_draw_extra(DynMesh* mesh, uint32_t layer, const float matrix[16], const float* words,
                         int32_t selector, const float* extra, uint32_t extra_count);

// The transform blocks of the context (its dynamic_transforms): 1, or 0 when they exist or
// memory runs out. The records themselves are the dynamic mesh kind's pool.
int dyn_pool_create(DrawContext* context);
void dyn_pool_destroy(DrawContext* context);
