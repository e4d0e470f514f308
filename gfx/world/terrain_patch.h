// Bicubic terrain patches of the course surface and the cache of their drawn grids. A
// TerrainPatch is built from the course file's patch record and shared between world rows
// through their slot tables (pool 1); its reference count is atomic. The TerrainPatchSet of
// the renderer turns a patch into an 8 x 8 grid of 36-byte vertices on first use, keeps the
// grids of its capacity in a least-recently-used cache whose nodes draw commands pin, and
// owns the 16 index strips that drop every other vertex of coarse edges so that neighbours
// of different detail meet without cracks. A new grid's edges are snapped to the matching
// edges of grids already built. Engine thread only, except the patch's count.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/world/world_octree.h"
#include "gfx/world/world_slots.h"

struct RenderSettings;

enum : uint32_t {
  TERRAIN_RECORD_MIN = 442,
  TERRAIN_RECORD_ATTRIBUTES = 570,
  TERRAIN_GRID_SIDE = 8,
  TERRAIN_GRID_VERTICES = 64,
  TERRAIN_GRID_BYTES = TERRAIN_GRID_VERTICES * 36,  // 2304
  TERRAIN_VARIANTS = 16,
  TERRAIN_INDEX_COUNT = 1704,
  TERRAIN_ROWS = 64,
  TERRAIN_ROW_ENTRIES_MAX = 32767,
  TERRAIN_CAPACITY_MAX = 1864134,  // the vertex cache stays below 4 GiB
  TERRAIN_RENDERER_CAPACITY = 1500,
  TERRAIN_ATTRIBUTE_BYTES = 12,
};

struct TerrainPatch {
  float box_min[3];
  float box_max[3];
  uint32_t draw_flags;  // bits 19..20 draw style, 21..22 clamp flag, 23 job points
  uint32_t zero;
  OctreeLink link;
  uint32_t type_word;
  uint32_t runtime[3];
  int32_t in_world;
  uint64_t refs;  // atomic
  int32_t retired;
  uint32_t key;  // world row in bits 0..7, index in the row above
  uint8_t copied_byte;
  uint8_t zero_byte;
  uint16_t copied_word;
  uint32_t selectors[2];  // selectors 0 | 1 << 16 (biased), then selector 2
  float coefficients[4][4][4];
  uint8_t copied[16];
  float corner_points[4][3];  // grid vertices 0, 56, 7, 63
  uint16_t attribute_indices[TERRAIN_GRID_VERTICES];
  uint32_t has_attribute_indices;
  float texture_rect[4];       // u start, v start, u size, v size
  float corner_values[4][2];  // grid vertices 0, 56, 7, 63
  void* contact_links;
  void* pending_contacts;
};

// Grid vertex, 36 bytes.
struct TerrainVertex {
  float position[3];
  float value[2];
  uint32_t attribute[3];
  uint16_t u, v;
};
static_assert(sizeof(TerrainVertex) == 36, "the grid vertex's layout");

struct TerrainPatchNode {
  TerrainPatchNode* prev;
  TerrainPatchNode* next;
  int32_t vertex_base;
  int32_t key;  // -1 free
  uint32_t selectors[2];
  uint64_t pins;
  float edge_keys[4];
};

struct TerrainPatchRow {
  TerrainPatchNode** nodes;
  int32_t count;
  int32_t open;
};

// The attribute records of a world row, shared between the row's pool 26 and the set.
struct TerrainAttributeTable {
  const uint8_t* data;  // 12-byte records
  uint32_t count;
  uint64_t refs;  // plain count; freed (with its data) at zero
};

struct TerrainQueueItem {
  TerrainPatch* patch;
  uint8_t stitch;
  uint8_t layer;
  uint8_t view;
  uint8_t sub_order;
  int32_t sort_key;
};
static_assert(sizeof(TerrainQueueItem) == 16, "the queue item's layout");

// One edge key of a node in the set's index of edge keys (by unit-wide buckets).
struct TerrainEdgeLane {
  int64_t bucket;
  int32_t next;  // lane number, -1 none
  int32_t prev;
  uint32_t linked;
};

struct TerrainPatchSet {
  uint8_t* vertex_cache;  // (capacity + 1) grids
  uint64_t vertex_bytes;
  TerrainPatchNode* nodes;
  uint32_t capacity;
  TerrainPatchNode lru;  // sentinel: next is the least recently used node
  TerrainPatchRow rows[TERRAIN_ROWS];
  const uint8_t* attributes;
  uint32_t attribute_count;
  TerrainAttributeTable* attribute_object;
  uint16_t* indices;
  uint32_t index_count;
  uint32_t variant_first[TERRAIN_VARIANTS];
  uint32_t variant_count[TERRAIN_VARIANTS];
  TerrainIndexSet strips[TERRAIN_VARIANTS];
  TerrainSource source;
  TerrainQueueItem* queue;
  uint32_t queue_capacity;
  uint32_t queue_count;
  uint32_t queue_busy;
  float distance;         // current squared distance
  float detail_distance;  // D
  RenderSettings* settings;
  uint64_t pins;
  // The edge-key index: 4 lanes per node hashed by bucket, so a build stitches only
  // against nodes whose keys are near its own, in the same order as a scan of every node.
  TerrainEdgeLane* edge_lanes;
  int32_t* edge_heads;
  uint32_t edge_mask;
  uint32_t* edge_stamps;  // per node: the build that last listed it
  uint32_t edge_stamp;
  uint32_t* edge_candidates;
};

// The world's link lists of a patch; the unbuilt entry answers 129.
struct TerrainLinkOps {
  int (*link_owner_detach_all)(void* owner);
};
const TerrainLinkOps* terrain_link_ops_unbuilt(void);
// Null restores the unbuilt entry; returns the table replaced.
const TerrainLinkOps* terrain_link_ops_install(const TerrainLinkOps* ops);

// ---- patches -----------------------------------------------------------------------------------

int terrain_patch_create(TerrainPatch** slot, const uint8_t* record, uint64_t size, int32_t selector_bias);
int terrain_patch_retain(TerrainPatch* patch);
int terrain_patch_retain_any(TerrainPatch* patch);
void terrain_patch_release(TerrainPatch** slot);
void terrain_patch_retire(TerrainPatch* patch);

// ---- the set -----------------------------------------------------------------------------------

int terrain_patch_set_open(TerrainPatchSet* set, RenderSettings* settings, uint32_t capacity);
int terrain_patch_set_init(TerrainPatchSet* set, uint32_t capacity);
int terrain_patch_set_attach(TerrainPatchSet* set, DrawContext* context);
int terrain_patch_set_reset(TerrainPatchSet* set);
int terrain_patch_set_close(TerrainPatchSet* set, DrawContext* context);
int terrain_patch_set_drop_attributes(TerrainPatchSet* set);

int terrain_patch_row_open(TerrainPatchSet* set, uint32_t row, int32_t count, const uint8_t* data,
                           uint32_t data_count);
int terrain_patch_row_open_from_table(TerrainPatchSet* set, uint32_t row, WorldSlotTable* table);
int terrain_patch_row_close(TerrainPatchSet* set, uint32_t row);
int terrain_patch_row_busy(const TerrainPatchSet* set, uint32_t row);
int terrain_patch_key_in_use(const TerrainPatchSet* set, int32_t key);

TerrainPatchNode* terrain_patch_node_touch(TerrainPatchSet* set, int32_t key);
TerrainPatchNode* terrain_patch_node_get(TerrainPatchSet* set, WorldSlotTable* row_table, int32_t key,
                                         const uint32_t selectors[2]);
TerrainPatchNode* terrain_patch_node_build(TerrainPatchSet* set, WorldSlotTable* row_table, int32_t key,
                                           const TerrainPatch* patch, const uint32_t selectors[2]);
int terrain_patch_node_vertex_base(const TerrainPatchSet* set, int32_t key, int32_t* out);
int terrain_patch_node_pin(TerrainPatchSet* set, TerrainPatchNode* node);
void terrain_patch_node_unpin(TerrainPatchSet* set, TerrainPatchNode* node);

// The grid of a node in the vertex cache.
TerrainVertex* terrain_patch_node_grid(TerrainPatchSet* set, const TerrainPatchNode* node);
// The settings' curve rows {t^3, t^2, t, 1}, t = 0 then + 0.14285715 each row.
void terrain_curve_rows(float out[8][4]);
