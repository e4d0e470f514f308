// The terrain pass's detail choice and the patch set's draw queue: which edges of a patch
// are drawn at full detail (so neighbours agree on every shared edge), the queue of patches
// for the frame, and its drain in the renderer frame's prepare stage into one command for
// the main view and one for each extra view that sees the patch. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/terrain_patch.h"

struct DrawCommandList;

struct TerrainDetail {
  float base_scale, base_offset;
  float draw_scale, draw_offset;
  int32_t mode;  // 0 base pair, 1 half distance, 2 one and a half, 3 every edge full
};

enum : uint32_t {
  TERRAIN_DETAIL_FULL = 0x08080808u,
  TERRAIN_EXTRA_VIEWS_DRAWN = 6,
};

// The world rows whose slot tables hold the patches (pool 1), by row number.
struct TerrainWorldRows {
  WorldSlotTable* const* tables;
  uint32_t count;
};

int terrain_detail_setup(TerrainDetail* detail, float distance, int32_t mode);
// Corners: the patch's corner points (grid vertices 0, 56, 7, 63); camera x, y, z, w.
void terrain_detail_word(const TerrainDetail* detail, const float corners[4][3], const float camera[4],
                         uint32_t* out_draw, uint32_t* out_base, float* out_distance);
// The index variant of a detail word: bit k is bit 3 of byte k.
uint32_t terrain_stitch_mask(uint32_t detail_word);

void terrain_patch_set_distance(TerrainPatchSet* set, float value);
float terrain_patch_sub_order(const TerrainPatchSet* set);
int terrain_patch_queue(TerrainPatchSet* set, DrawContext* context, TerrainPatch* patch, uint32_t detail_word);
uint32_t terrain_patch_view_mask(const DrawContext* context, const float box_min[3], const float box_max[3]);
// 1, or 0 with the sticky error latched and the items not drawn yet left queued.
int terrain_patches_draw(TerrainPatchSet* set, const TerrainWorldRows* rows, DrawContext* context,
                         DrawCommandList* list);

// The pins draw entries hold on grid nodes: owner the set, object the node.
const DrawPinOps* terrain_node_pin_ops(void);

// The course world's rows for the frame's drain; the unbuilt entry answers 129 (no rows).
struct TerrainWorldOps {
  int (*rows)(TerrainWorldRows* out);
};
const TerrainWorldOps* terrain_world_ops_unbuilt(void);
const TerrainWorldOps* terrain_world_ops_install(const TerrainWorldOps* ops);
// The drain as the render settings' terrain entry, over the installed world's rows.
const TerrainPrepareOps* terrain_prepare_ops(void);

struct RenderModule;
// The render module's patch set of patch_count grids: opened on the module's settings,
// attached to its draw context and drained in each frame's prepare stage, with the terrain
// job points' list and command slots beside it. 0, 22 (arguments), 16 (a set in place) or 12 (memory).
int terrain_module_patches_open(RenderModule* module, uint32_t patch_count);
// 0, or 16 while a job command is pending or a grid is pinned (the job list is emptied
// first).
int terrain_module_patches_close(RenderModule* module);
