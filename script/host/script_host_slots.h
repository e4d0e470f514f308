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

// One command of a slot's ring. number 0..28 a filter group (or the master given by
// master), 29..31 a movie; handle -1 until started (a visible slot 0..15, 0 for a movie).
struct ScriptCommand {
  int32_t number;
  int32_t master;  // -1: chosen through the filter table at the start
  uint32_t flags;  // SCRIPT_COMMAND_* bits
  int32_t handle;
  int32_t cast[3];  // rider indices of the race session, -1 none
};

enum : uint32_t {
  SCRIPT_RING_COMMANDS = 5,
  SCRIPT_COMMAND_SKIPPABLE = 1u << 0,
  SCRIPT_COMMAND_PASSED_ON_SKIP = 1u << 1,
  SCRIPT_COMMAND_LOOPS = 1u << 3,
  SCRIPT_COMMAND_GROUPS = 29,     // 0..28 filter groups
  SCRIPT_COMMAND_LAST_MOVIE = 31,  // 29..31 movies
};

struct ScriptCommandRing {
  ScriptCommand entries[SCRIPT_RING_COMMANDS];
  uint32_t head;
  uint32_t tail;
  uint8_t full;  // the tail reached the head
};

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
  // The command ring and the slot's command processing.
  ScriptCommandRing ring;
  uint8_t hold_engaged;
  uint8_t waiting_pause;
  int32_t command_phase;  // 0 idle, 1 loading, 2 ready, 3 running
  int32_t fade_hold_countdown;
  int32_t jump_base;
  int32_t pause_count;
  int32_t skip_countdown;
  int32_t step_sub_phase;
  int32_t step_next;
  int32_t step_current;
  int32_t start_error;  // sticky
  // The retire request: a count of 5 retires everything.
  int32_t retire_pending;
  int32_t retire_requested;
  int32_t retire_remaining;
  int32_t retire_error;
  int32_t retire_error2;
  // The presentation: its step with the fade and bind flags and the movie-wait word, the
  // end sequence with its two flags and errors, the advance and the pause toggle.
  int32_t present_phase;
  uint8_t present_fade;
  uint8_t present_bind;
  int32_t movie_wait;
  int32_t end_phase;
  uint8_t end_restore;
  uint8_t end_release;
  int32_t end_error;
  int32_t end_error2;
  int32_t advance_phase;
  int32_t advance_count;
  uint8_t advance_fade;
  int32_t pause_phase;
  uint8_t pause_on;
  uint8_t pause_exclusive;
};

// The slot record as the command processing knows it.
typedef ScriptHostSlot ScriptPlayerSlot;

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
