// The fixed passes' modules, outside the runtime-draw registry.
#pragma once

#include <stdint.h>

#include "vulkan/shaders/shader_registry.h"

enum FixedModule : uint32_t {
  FIXED_MODULE_FULLSCREEN_VERTEX = 0,     // one triangle over the whole target
  FIXED_MODULE_MSAA_BROADCAST_FRAGMENT = 1,  // every sample from a single-sample source
  FIXED_MODULE_LOADING_VERTEX = 2,           // the loading-screen quad
  FIXED_MODULE_LOADING_FRAGMENT = 3,
  FIXED_MODULE_COUNT = 4,
};

// *entry cleared first: 22 for a null entry, 34 past the list.
int shader_fixed_module(uint32_t which, ShaderModuleEntry *entry);
