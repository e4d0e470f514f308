/*
 * Plain writes to the core's fields, taking effect at once without a lock.
 */
#include "tests/vulkan/core/core_access.h"

#include "vulkan/core/render_core.h"

void core_capture_step_state_set(RenderCore* core, uint32_t state) { core->capture_step_state = state; }
void core_held_set(RenderCore* core, uint32_t held) { core->held = held; }
