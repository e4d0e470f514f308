// The game flow's command sequences of the script host: what the script natives push into
// slot 0. Engine thread only.
//
// The command presentation's start of a slot comes through ScriptSequenceNeighbours; until
// it is filled the entry answers 129.
#pragma once

#include <stdint.h>

struct GameplayContext;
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
