// Parameter sets that follow the region an object is in: for each region kind 4..12 a small
// vector of floats that blends toward the values of the region at the object's position and
// snaps when it has travelled far enough inside it or was reset. Kind 11 is the light kind,
// whose state is a RegionLightState. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/region_grid.h"

enum : uint32_t {
  PARAM_KIND_FIRST = 4,
  PARAM_KIND_LAST = 12,
};

struct ParamBlendSet {
  RegionTable* owner;
  uint32_t kind;
  float travelled;  // REGION_UNSET: the next update snaps
  float last_x, last_y;
  float current[REGION_PARAM_SLOTS];
  float target[REGION_PARAM_SLOTS];
  int32_t current_int;  // kind 9's integer parameter
  int32_t target_int;
  RegionLightState light;  // kind 11
  RegionSubscriber subscriber;
};

// The parameter count of a kind 4..12 (kind 11: 0) and its default values (19 floats).
uint32_t param_kind_count(uint32_t kind);
const float* param_kind_defaults(uint32_t kind);

// 0, 22 for a missing argument or a kind outside 4..12, or the subscriber link's 16.
int param_blend_set_open(ParamBlendSet* set, RegionTable* owner, uint32_t kind);
void param_blend_set_defaults(ParamBlendSet* set);
void param_blend_set_close(ParamBlendSet* set);
// Follows the region at (x, y); weight REGION_UNSET is automatic. 0, 22 for a set without
// owner or kind, 129 for a region view that does not fit the set.
int param_blend_set_update(ParamBlendSet* set, float x, float y, float weight);
int param_blend_set_matches(const ParamBlendSet* set, const RegionItem* item);
void param_blend_set_blend(ParamBlendSet* set, const RegionItem* item, float weight);
