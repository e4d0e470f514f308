#include <string.h>

#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"

int script_host_slot_release(ScriptHost* host, uint32_t index, const void* owner, int32_t* still_held,
                             StepResult* result) {
  if (still_held != nullptr) *still_held = 0;
  if (result != nullptr) memset(result, 0, sizeof(*result));
  if (host == nullptr || owner == nullptr || still_held == nullptr || result == nullptr) return ZARN_EINVAL;
  // Only the two presentation slots are claimed by the game flow's owners.
  if (index != 2 && index != 3) return ZARN_EINVAL;
  ScriptHostSlot* slot = &host->slots.slots[index];
  if (slot->owner != owner) {
    result->done = 1;
    result->clean = 1;
    return 0;
  }
  *still_held = 1;
  if (slot->running || slot->ending_busy || slot->retire_busy) return ZARN_EBUSY;
  if (slot->run_state != 0) {
    // A claim dropped mid-run would leave the slot's machine running without an owner,
    // which no one could claim again: it runs to idle first.
    int still = 0;
    int rc = script_host_slot_run(&host->slots, index, (void*)owner, &still, result);
    *still_held = still;
    if (still) result->done = 0;
    if (rc != 0 || still) return rc;
  } else {
    slot->owner = nullptr;
    *still_held = 0;
  }
  if (slot->end_owner == owner) slot->end_owner = nullptr;
  if (result->error == 0) result->error = slot->error;
  if (result->error2 == 0) result->error2 = slot->error2;
  result->done = 1;
  result->clean = result->error == 0 && result->error2 == 0 ? 1 : 0;
  return 0;
}
