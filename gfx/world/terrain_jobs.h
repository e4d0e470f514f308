// The terrain job points: patches near the camera that a world job (the snowfall) draws a
// field of points over. The terrain pass lists them, the terrain drain pins each listed
// patch's grid node, and the list empties when its job command has drawn. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/terrain_patch.h"

struct DrawCommandList;
struct GameRenderer;

enum : uint32_t {
  TERRAIN_JOB_PATCHES = 512,
  TERRAIN_JOB_POINTS_MAX = 4096,
};

struct TerrainJobList {
  TerrainPatch* patches[TERRAIN_JOB_PATCHES];
  uint32_t count;
  TerrainPatchNode* nodes[TERRAIN_JOB_PATCHES];
  TerrainPatchSet* set;  // owner of the pinned nodes
  int32_t users;         // pending job commands; all ones is full
  int32_t enabled;
  int32_t suspended;
  float density;
  float scale;
  float parameters[2];
  float turn_rate;
};

void terrain_job_list_init(TerrainJobList* list);
// Unpins every node, releases every patch; count 0, no set.
void terrain_job_list_clear(TerrainJobList* list);
// 1 added, or 1 after clearing a disabled or suspended list; 0 when full or the patch is
// gone.
int terrain_job_list_add(TerrainJobList* list, TerrainPatch* patch);
// Pins the node for every listed patch of its key; 0 when a different node is recorded for
// the key, the node is not the patch's, or the list is bound to another set.
int terrain_job_bind_node(TerrainJobList* list, TerrainPatchSet* set, TerrainPatchNode* node,
                          const TerrainPatch* patch);

// A job command's slot: its handler table first, as every command record.
struct TerrainJobSlot {
  const DrawHandler* handler;
  TerrainJobList* list;
  int32_t pending;
  int32_t done;
  int32_t cancelled;
  int32_t running;
};
static_assert(sizeof(TerrainJobSlot) == 32, "the job slot's layout");

enum : uint32_t { TERRAIN_JOB_SLOTS = 4 };

// The points' draw of a list, reached through one table; the unbuilt entry answers 129.
struct TerrainJobDrawOps {
  int (*draw)(DrawContext* context, TerrainJobList* list);
};
const TerrainJobDrawOps* terrain_job_draw_ops_unbuilt(void);
// The built draw: terrain_job_draw.
const TerrainJobDrawOps* terrain_job_draw_ops(void);
const TerrainJobDrawOps* terrain_job_draw_ops_install(const TerrainJobDrawOps* ops);

// The points of a patch: trunc(|min - max|^2 / 3000000 x parameter x density), at most
// 4,096; 0 or less draws none.
int32_t terrain_job_point_count(const TerrainPatch* patch, float parameter, float density);

// ---- drawing the points -----------------------------------------------------------------------

enum : uint32_t {
  TERRAIN_JOB_BLOCK_BYTES = 1184,
  TERRAIN_JOB_PACKET_KIND = 16,
  TERRAIN_JOB_PROGRAM = 23,
  TERRAIN_JOB_POINT_STRIDE = 32,  // bytes of the random table per point
};

// The points program's constants: a patch's grid positions, then what the draw shares.
struct TerrainJobBlock {
  float positions[TERRAIN_GRID_VERTICES][4];  // x, y, z, 1 in grid order
  float scale;                                // pass scale x the list's scale
  float parameters[2];
  float zero;
  float constants[4];  // 1.5, 6.9, 8, 9
  float direction[4];  // (0, 0, 1, 0) x view x turned projection
  float view_matrix[16];
  float view_vectors[3][4];  // eye, viewport scale, viewport offset
};
static_assert(sizeof(TerrainJobBlock) == TERRAIN_JOB_BLOCK_BYTES, "the points program's block");

// The settings' base matrix premultiplied by the turns about the settings' three axes by
// the camera's offset from the origin (y, x, z) times the turn rate, each angle wrapped
// into one turn. 1, or 0 (out untouched) when an argument is missing or a turn cannot be
// built.
int terrain_job_projection(const DrawContext* context, const RenderSettings* settings, float turn_rate,
                           float out[16]);
// Everything of the block but the positions, which it zeroes. 1, or 0 without a matrix.
int terrain_job_block_fill(const DrawContext* context, const TerrainJobList* list, const float projection[16],
                           TerrainJobBlock* block);
// The 64 positions of a grid into the block.
void terrain_job_grid_positions(const TerrainVertex* grid, TerrainJobBlock* block);
// The first random value of a patch's points: |trunc(x + y z) mod 32768| of its minimum.
uint32_t terrain_job_random_first(const TerrainPatch* patch);
// One patch's points: count values of the random table from first, 32 bytes per point. 1
// queued, 0 refused.
int terrain_job_submit(DrawContext* context, const float* values, uint32_t count, const TerrainJobBlock* block);
// Draws every listed patch's points and empties the list, whatever happens: 0, or the
// first failure (22 a missing or inconsistent input, 33 a turn out of range, 5 a refused
// upload or draw, 132 a patch that cannot be held).
int terrain_job_draw(DrawContext* context, TerrainJobList* list);

int terrain_job_slots_create(DrawContext* context);
// 1, or 0 while a slot is pending.
int terrain_job_slots_free(DrawContext* context);
// One job command for the renderer's list in the current bank; refusals latch.
void terrain_job_emit(DrawContext* context, DrawCommandList* list);
// The world job's retirement: 1 once no command refers to the list (then emptied), 0 while
// one runs or others remain.
int terrain_job_cancel(GameRenderer* renderer);
// The job command's handler.
void terrain_job_handler(void* command, DrawContext* context);

// One 144-byte effect record of the current bank with the job's first 136 parameter bytes.
void world_job_effect_emit(DrawContext* context, DrawCommandList* list, const uint8_t parameters[136]);
