// Events of the sound sequencer: queues of timed commands that the game, control segments
// and track hand-overs start. A started event is a queue instance in the active list of each
// bank it attaches to; each host-tick refresh dispatches a bank's active instances, running
// commands in order from each instance's cursor until one cannot finish yet, and retires the
// instances that have finished or expired.
//
// Every bank has a 2048-byte command budget: an instance of n commands takes 16 + 16n bytes
// of it, placed after the instances already there and moved down when one before it goes.
//
// All of it runs under the sound engine lock. Calls marked bool return 1 for done and 0 for
// failure with the error in their out parameter.
#pragma once

#include <stdint.h>

#include "audio/engine/sequencer/sequencer.h"

enum : uint32_t {
  SEQUENCE_BUDGET_BYTES = 2048,
  SEQUENCE_BUDGET_LIMIT = 2032,  // used + 16n must stay below
  SEQUENCE_COMMAND_DONE = 1u << 26,
  SEQUENCE_QUEUE_DISABLED = 1u << 29,
  SEQUENCE_CURSOR_SHIFT = 22,
  SEQUENCE_CURSOR_MASK = 0x3Fu << 22,
  SEQUENCE_COUNT_SHIFT = 16,
};

// The operations of a command (word 2 bits 8-15).
enum : uint32_t {
  SEQUENCE_OP_NONE = 0,
  SEQUENCE_OP_CONDITION = 1,
  SEQUENCE_OP_WAIT = 2,
  SEQUENCE_OP_WAIT_POSITION = 3,
  SEQUENCE_OP_TRANSITION = 4,
  SEQUENCE_OP_PAUSE = 5,
  SEQUENCE_OP_VOLUME_RAMP = 6,
  SEQUENCE_OP_SEND = 7,
  SEQUENCE_OP_LEVEL = 8,
  SEQUENCE_OP_PERCENT = 9,
  SEQUENCE_OP_REGISTER = 10,
  SEQUENCE_OP_SEND_RAMP = 11,
  SEQUENCE_OP_START_EVENT = 12,
  SEQUENCE_OP_SWITCH_FIRST = 13,
  SEQUENCE_OP_SWITCH_LAST = 15,
  SEQUENCE_OP_LEVEL_RAMP = 16,
};

// Reasons given to the retire callback.
enum : int32_t { SEQUENCE_RETIRE_EXPIRED = 1, SEQUENCE_RETIRE_FINISHED = 3 };

// bool; caller holds the engine lock. Event bits 0-7 the queue, 8-11 the bank kind.
// *out_result: -18 refused for now, -13 queue out of range or a list full, -8 no bank
// covered, else 0. 28 when an instance has no room in its bank's budget.
int sound_sequencer_post_event(SoundSequencer* sequencer, uint32_t target, uint32_t event, int32_t* out_result,
                               int32_t* out_error);
// A new instance owning a copy of the template's commands at the end of the bank's used
// budget; null when it does not fit (*out_error 0) or on allocation failure (12).
QueueInstance* sound_sequence_queue_instantiate(SequenceBank* bank, QueueTemplate* queue, int32_t* out_error);
// Appends the instance to every loaded bank whose bits cover target bits 24-31: 0, -13 when
// a covered bank's list is full, -8 when none is covered.
int32_t sound_sequencer_attach_queue(SoundSequencer* sequencer, uint32_t target, QueueInstance* instance);
// Takes entry `index` out of the bank's list; an unreferenced started instance is freed.
void sound_sequence_queue_remove(SequenceBank* bank, uint32_t index);
// bool: runs the bank's active instances at `now`; *out_executed the commands completed.
int sound_sequencer_dispatch(SoundSequencer* sequencer, SequenceBank* bank, uint32_t now, uint32_t* out_executed,
                             int32_t* out_error);
// Unsigned: 2 !=, 3 >, 4 <, 5 >=, 6 <=, every other comparison ==.
int sound_sequence_compare(uint32_t a, uint32_t b, uint32_t comparison);

// The bytes of the bank's budget in use now.
uint32_t sound_sequence_budget_used(const SequenceBank* bank);
// The command line caps start over (tests).
void sound_sequence_log_reset(void);
