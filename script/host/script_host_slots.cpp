/*
 * Sets up the slot set once and runs one step of a slot for the owner that claims it. A run takes
 * the claim, hands control to the set's step function, then keeps or frees the claim by the
 * run_state the step leaves. With no step function given, a fallback answers done with
 * ZARN_ENOTSUP.
 */
#include "script/host/script_host_slots.h"

#include <string.h>

#include "host/common/status.h"

int script_slot_step_unbuilt(void*, ScriptHostSlot*, uint32_t, StepResult* result) {
  if (result) {
    result->done = 1;
    result->error = ZARN_ENOTSUP;
  }
  return ZARN_ENOTSUP;
}

int script_host_slots_init(ScriptHostSlotSet* set) {
  if (!set || !set->host_open) return ZARN_EINVAL;
  if (set->set_up) return ZARN_EALREADY;
  for (uint32_t i = 0; i < SCRIPT_HOST_SLOTS; ++i) {
    ScriptHostSlot* slot = &set->slots[i];
    memset(slot, 0, sizeof(*slot));
    slot->host = set->host;
    if (i < 2) slot->ring_first_flag = 1;
    if (i == 3) slot->after_phase = 1;
    slot->result_word = -1;
  }
  if (!set->step) set->step = script_slot_step_unbuilt;
  set->set_up = 1;
  return 0;
}

int script_host_slot_run(ScriptHostSlotSet* set, uint32_t index, void* owner, int* still_owned,
                         StepResult* result) {
  if (still_owned) *still_owned = 0;
  if (result) memset(result, 0, sizeof(*result));
  if (!still_owned || !result || !set || !owner || index >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  ScriptHostSlot* slot = &set->slots[index];
  if (slot->owner && slot->owner != owner) return ZARN_EBUSY;
  if (slot->end_owner && slot->end_owner != owner) return ZARN_EBUSY;
  // A free slot with an active machine is refused; with run_state 0 the caller simply becomes its
  // owner below.
  if (!slot->owner && slot->run_state) return ZARN_EBUSY;
  result->error = slot->error;
  result->error2 = slot->error2;
  if (slot->owner == owner) *still_owned = 1;
  if (slot->running || slot->ending_busy || slot->retire_busy) return ZARN_EBUSY;
  slot->owner = owner;
  slot->running = 1;
  ScriptSlotStepFn step = set->step ? set->step : script_slot_step_unbuilt;
  int status = step(set->step_user, slot, index, result);
  slot->running = 0;
  // A done result keeps the errors the step wrote; an unfinished one takes the slot's own, and
  // either error clears clean.
  if (!result->done) {
    result->error = slot->error;
    result->error2 = slot->error2;
    if (result->error || result->error2) result->clean = 0;
  }
  if (slot->run_state) {
    *still_owned = 1;
  } else {
    slot->owner = nullptr;
    *still_owned = 0;
  }
  return status;
}
