// A small lit world for the rider light blend: a light table of named records, a zone table
// with one empty region set over it, and a streamed world whose group 0 (kind 6) holds lit
// and unlit objects and whose group 1 (kind 1) holds one object.
#pragma once

#include <stdint.h>

#include "game/world/types/world_types.h"
#include "gfx/world/region_grid.h"

enum : uint32_t {
  LIGHT_RIG_LIGHTS = 4,  // "LA", "LB", "LS", "TRANSP"
  LIGHT_RIG_LIT = 0,     // group 0 objects: 0 lit, 1 of kind 2, 2 without kind
  LIGHT_RIG_KIND2 = 1,
  LIGHT_RIG_NO_KIND = 2,
};

struct LightWorldRig {
  char name_block[32];
  const char* names[LIGHT_RIG_LIGHTS];
  LightRecord records[LIGHT_RIG_LIGHTS];
  WorldLightTable lights;
  RegionTable zone;
  CourseStreamObject group0[3];
  CourseStreamObject group1[1];
  CourseSoundGroup groups[2];
  uint32_t object_kinds[3];  // kinds 3, 2, 3
  CourseSoundWorld world;
  CourseSetGroups set_groups;

  LightWorldRig();
  ~LightWorldRig();
  LightWorldRig(const LightWorldRig&) = delete;
  LightWorldRig& operator=(const LightWorldRig&) = delete;
};

// A ground object handle: group in the low byte, object index above it.
static inline int32_t light_rig_handle(uint32_t group, uint32_t object) { return (int32_t)(group | (object << 8)); }
// Every lane of light i's ten vectors is value.
void light_rig_fill(LightWorldRig* rig, uint32_t light, float value);
