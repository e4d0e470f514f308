// The render core behind the host's checked handles: the table of operations the engine host
// calls (enginehost/executor/render_core.h), each one mapped onto the core's own operation,
// with the host's records turned into the core's and the core's codes into the host's.
//
// The table keeps a little state of its own, for the one core that can exist at a time: the
// host's mode, and the bindings and leases behind the frames and read-backs it handed out.
// Host thread only, like the core itself.
#pragma once

#include <stdint.h>

#include "enginehost/executor/render_core.h"

enum : uint32_t {
  RENDER_BACKEND_FRAMES = 32,     // frames ended and not yet released
  RENDER_BACKEND_READBACKS = 64,  // read-backs begun and not yet ended
  RENDER_BACKEND_BUDGET = 16777216,
};

// The table to install with render_core_backend_install.
const RenderCoreBackend* render_core_backend_vulkan(void);

// The host's code for a core code; codes without a host meaning are kept as failures.
uint32_t render_backend_code(int core_code);
