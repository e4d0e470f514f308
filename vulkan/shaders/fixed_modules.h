// The fixed passes' modules, outside the runtime-draw registry.
#pragma once

#include <stdint.h>

#include "vulkan/shaders/shader_registry.h"

enum FixedModule : uint32_t {
  FIXED_MODULE_FULLSCREEN_VERTEX = 0,     // one triangle over the whole target
  FIXED_MODULE_MSAA_BROADCAST_FRAGMENT = 1,  // every sample from a single-sample source
  FIXED_MODULE_LOADING_VERTEX = 2,           // the loading-screen quad
  FIXED_MODULE_LOADING_FRAGMENT = 3,
  FIXED_MODULE_AA_ONE_PASS_FRAGMENT = 4,  // antialiasing mode 1
  FIXED_MODULE_AA_EDGES_FRAGMENT = 5,     // antialiasing mode 2, in pass order
  FIXED_MODULE_AA_WEIGHTS_FRAGMENT = 6,
  FIXED_MODULE_AA_BLEND_FRAGMENT = 7,
  FIXED_MODULE_PRESENT_FRAGMENT = 8,  // the window's letterboxed frame
  FIXED_MODULE_COUNT = 9,
};

enum : uint32_t {
  AA_AREA_WIDTH = 160,
  AA_AREA_HEIGHT = 560,
  AA_AREA_BYTES = 179200,  // two bytes a texel
  AA_SEARCH_WIDTH = 64,
  AA_SEARCH_HEIGHT = 16,
  AA_SEARCH_BYTES = 1024,  // one byte a texel
};

// *entry cleared first: 22 for a null entry, 34 past the list.
int shader_fixed_module(uint32_t which, ShaderModuleEntry *entry);

// The mode-2 filter's area and search tables, rows top first.
const uint8_t* shader_aa_area_table();
const uint8_t* shader_aa_search_table();
