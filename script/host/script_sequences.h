// The game flow's command sequences of the script host: what the script natives push into
// slot 0, and the cue and result sequences that push into slot 1. Each sequence keeps its
// progress in a record the caller owns, answers 16 (or a step's code) while not done and
// reports done through an out word. Engine thread only.
//
// The command presentation's start of a slot and the prefetch behind a running one come
// through ScriptSequenceNeighbours; until they are filled the entries answer 129.
#pragma once

#include <stdint.h>

struct GameplayContext;
struct ScriptFrameContext;
struct ScriptHost;

enum : uint32_t {
  SCRIPT_NATIVE_COMMAND_MASTER = 0,  // value: a master id, pushed as command 28
  SCRIPT_NATIVE_COMMAND_NUMBER = 1,  // value: a command number
  SCRIPT_NATIVE_COMMAND_START = 2,   // starts slot 0's presentation
  SCRIPT_COMMAND_MASTER_BY_ID = 28,
};

struct ScriptSequenceNeighbours {
  void* context;
  int (*player_command_start)(void* context, ScriptHost* host, uint32_t slot, int32_t fade, int32_t bind);
  // Slot 1 presents: the pushed command at position starts as the skip target, and the
  // waiting pause is taken while the target is not ready. 0 once settled, 16 while not.
  int (*secondary_prefetch)(void* context, ScriptHost* host, ScriptFrameContext* frame, uint32_t position,
                            int32_t direct);
};

// The progress of a slot-1 sequence; zero when idle and again once complete.
struct ScriptSequenceRecord {
  int32_t state;
  int32_t stopping;
  int32_t sub_state;
  int32_t claimed;
  int32_t completion_pending;
  int32_t error, error2;  // sticky
  int32_t args[2];
  GameplayContext* gameplay;
  ScriptHost* host;
  int32_t master;  // chosen at push time, -1 none
};

const ScriptSequenceNeighbours* script_sequence_neighbours(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const ScriptSequenceNeighbours* script_sequence_neighbours_install(const ScriptSequenceNeighbours* table);
const ScriptSequenceNeighbours* script_sequence_neighbours_unbuilt(void);

// Types 0 and 1 push into slot 0 (flags 3; a full ring skips the push) and step the slot;
// type 2 starts its presentation (fade 1, no bind); types above 2 do nothing. 22 without the
// gameplay's host or for slot 0's ring out of range, 16 while slot 0 runs or ends; else the
// step's or the start's status.
int script_host_native_command(GameplayContext* gameplay, int32_t value, uint32_t type);

// Pushes command into slot 1 (flags 3) and, while slot 1 presents, prefetches it behind the
// running command. 0 once pushed and settled; 16 while the ring is full or the prefetch
// waits; 22 for bad arguments or slot links.
int script_host_secondary_push_start(ScriptHost* host, uint32_t slot, ScriptSequenceRecord* record,
                                     ScriptFrameContext* frame, int32_t command, int32_t direct);
// Pushes {command, master, flags} into slot 1 with the prefetch as above. With choose the
// command's filter group is drawn now over an empty cast and the chosen master kept in the
// record: 34 for a group the table does not have; an empty group or no matching master
// pushes nothing (0).
int script_host_secondary_push_choose(ScriptHost* host, uint32_t slot, ScriptSequenceRecord* record,
                                      ScriptFrameContext* frame, int32_t command, uint32_t flags, int32_t choose);
// The cue of an event in slot 1: cue 14..16, variant 0..2. Variant 1 pushes the cue's movie
// (cue + 15); variants 0 and 2 push 0 then 1 (cue 14, variant 0), else 16 then 17.
int script_host_event_cue_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptSequenceRecord* record,
                                   uint32_t cue, uint32_t variant, int32_t* done);
// The results in slot 1, variant 0..3: 0 pushes 22 then 23, 1 completes at once, 2 and 3
// push 11.
int script_host_result_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptSequenceRecord* record,
                                uint32_t variant, int32_t* done);
