// The terrain job points: patches near the camera that a world job (the snowfall) draws a
// field of points over. The terrain pass lists them, the terrain drain pins each listed
// patch's grid node, and the list empties when its job command has drawn. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/terrain_patch.h"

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
