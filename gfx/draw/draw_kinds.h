// The main handler table of the draw command kinds: a command record's first word points
// at its kind's slot. Slots whose handlers come with later work latch the draw context's
// sticky error, so a command recorded against them is refused, never silently dropped.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_list.h"

enum : uint32_t {
  DRAW_CMD_SCREEN_QUAD = 0,
  DRAW_CMD_SPRITES = 1,
  DRAW_CMD_TARGET_CLEAR = 2,
  DRAW_CMD_TARGET_BEGIN = 3,
  DRAW_CMD_TARGET_END = 4,
  DRAW_CMD_VERTEX_RANGE = 5,
  DRAW_CMD_PRIMS_2D = 6,
  DRAW_CMD_IMMEDIATE_MESH = 7,
  DRAW_CMD_MIST_BILLBOARDS = 8,
  DRAW_CMD_SKINNED_MODEL = 9,
  DRAW_CMD_DYNAMIC_MESH = 10,
  DRAW_CMD_OCCLUSION_QUAD = 11,
  DRAW_CMD_TERRAIN_PATCH = 12,
  DRAW_CMD_TERRAIN_PATCH_XFORM = 13,
  DRAW_CMD_PRESENT_IMAGE = 14,
  DRAW_CMD_WORLD_JOB_EFFECT = 15,
  DRAW_CMD_ANIMATED_POINTS = 16,
  DRAW_CMD_TRAIL = 17,
  DRAW_CMD_MAIN_KINDS = 18,
};

extern const DrawHandler draw_command_handlers[DRAW_CMD_MAIN_KINDS];

// The handler of a slot not built yet: latches the sticky error.
void draw_command_unbuilt(void* command, DrawContext* context);
