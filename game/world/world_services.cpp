/*
 * Zeroes a settings block and answers the two reset calls by checking their arguments and filling
 * the caller's result; nothing here changes the holder.
 */
#include "game/world/world_services.h"

#include <string.h>

#include "game/world/world_holder.h"
#include "host/common/status.h"

void world_render_settings_init(void* block, uint32_t size) {
  if (block == nullptr || size == 0) return;
  memset(block, 0, size);
}

int world_database_reset(WorldHolder* holder, const void* owner, int32_t* owned, StepResult* out) {
  // Both outputs are cleared ahead of the checks, so a refused call leaves no count or result from
  // an earlier one behind.
  if (owned != nullptr) *owned = 0;
  if (out != nullptr) step_result_clear(out);
  if (holder == nullptr || owner == nullptr || owned == nullptr || out == nullptr) return ZARN_EINVAL;
  if (holder->open == 0) return ZARN_EINVAL;
  if (holder->closing != 0) return ZARN_EBUSY;
  out->done = 1;
  out->clean = 1;
  return 0;
}

int world_database_reset_cancel(WorldHolder* holder, const void* owner, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (holder == nullptr || owner == nullptr || out == nullptr) return ZARN_EINVAL;
  out->done = 1;
  out->clean = 1;
  return 0;
}
