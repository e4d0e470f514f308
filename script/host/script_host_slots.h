// The script host's four slots and their claim: exactly one owner drives a slot at a time,
// a slot that ends frees its claim, and the slots are set up once when the course script
// load completes. Engine thread only.
//
// The slots' own step machines come through ScriptSlotStepFn; until they are built the set
// holds script_slot_step_unbuilt, which answers 129.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

enum : uint32_t { SCRIPT_HOST_SLOTS = 4 };

struct ScriptHostSlot {
  void* host;
  int32_t run_state;    // non-zero while the slot's machine is active
  int32_t running;      // set while one step runs
  int32_t ending_busy;
  int32_t retire_busy;
  void* owner;          // null when free
  void* end_owner;
  int32_t error;
  int32_t error2;
  uint32_t phase;
  int32_t after_phase;  // slot 2: 0, slot 3: 1 at set-up
  int32_t result_word;  // -1 at set-up
  uint8_t ring_first_flag;  // slots 0 and 1: 1 at set-up
  uint8_t fade_held;        // the running command holds the screen faded
};

// One step of slot index's machine; the status of the step, with result filled.
typedef int (*ScriptSlotStepFn)(void* user, ScriptHostSlot* slot, uint32_t index, StepResult* result);

struct ScriptHostSlotSet {
  void* host;
  int32_t host_open;  // the host's open flag; set by the host's open
  int32_t set_up;
  ScriptHostSlot slots[SCRIPT_HOST_SLOTS];
  ScriptSlotStepFn step;
  void* step_user;
};

int script_slot_step_unbuilt(void* user, ScriptHostSlot* slot, uint32_t index, StepResult* result);

// 22 for a null or unopened host, 103 the second time; else 0.
int script_host_slots_init(ScriptHostSlotSet* set);
// One step of a slot for an owner; *still_owned is 1 while the owner keeps the claim.
int script_host_slot_run(ScriptHostSlotSet* set, uint32_t slot, void* owner, int* still_owned, StepResult* result);
