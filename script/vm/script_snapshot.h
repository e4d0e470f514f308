// The script side of a replay checkpoint: the course instance's event queue, trigger ring,
// native records, the states of its tasks and items with their argument tables, and the
// global table of every loaded module, written to and read from a snapshot stream. The
// stream keeps its own list of function values, so a stream written in one run reads back
// in another; a replayed function runs only once a loaded module adopted it. After the
// module tables the stream carries the queued deferred request (kind, argument), which
// can wait across many ticks.
//
// Tables are walked with explicit stacks, never by recursion, so a deep or hostile stream
// cannot exhaust the native stack. A failed read keeps what was restored so far and leaves
// the instance usable. Engine thread only.
#pragma once

#include <stdint.h>

#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"

struct GameModule;
struct SnapshotStream;
struct ScriptState;
struct SaveNeighbours;

enum : uint32_t {
  SCRIPT_SNAPSHOT_RECORD = 652,
  SCRIPT_SNAPSHOT_ID_LIST = 268,
  SCRIPT_SNAPSHOT_STREAM_MODE = 2,  // the mode of a stream opened for the script stage
  SCRIPT_SNAPSHOT_STACK_FRAMES = 16,
  SCRIPT_SNAPSHOT_TASK_BYTES = 24,   // the least a task record takes
  SCRIPT_SNAPSHOT_ENTRY_BYTES = 16,  // the least a table entry takes
  SCRIPT_SNAPSHOT_PLAYERS = 6,
  SCRIPT_SNAPSHOT_REQUEST_KINDS = 6,  // deferred requests 1..6; 0 none
};

// What the snapshot reaches of the replays: the stream's mode, cursor and function list,
// and whether the replay control bound to the instance's gameplay is busy. Until the
// replays exist the table comes from script_snapshot_ops_unbuilt(), whose entries answer
// 129; tests install an in-memory stream.
struct ScriptSnapshotOps {
  void* context;
  int (*stream_mode)(void* context, SnapshotStream* stream, uint32_t* mode);
  // 0, or the stream's code (a short read among them).
  int (*stream_write)(void* context, SnapshotStream* stream, const void* data, uint64_t length);
  int (*stream_read)(void* context, SnapshotStream* stream, void* data, uint64_t length);
  int (*stream_remaining)(void* context, SnapshotStream* stream, uint64_t* out);
  // The 1-based number of a function in the stream's list (appended with one reference
  // on first use), and the function of a number (120 for 0 or past the list).
  int (*funcref_index)(void* context, SnapshotStream* stream, ScriptFuncRef* funcref, uint32_t* out);
  int (*funcref_get)(void* context, SnapshotStream* stream, uint32_t number, ScriptFuncRef** out);
  int (*replay_busy)(void* context, ScriptInstance* instance, int* busy);
};

const ScriptSnapshotOps* script_snapshot_ops_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ScriptSnapshotOps* script_snapshot_ops_install(const ScriptSnapshotOps* ops);
const ScriptSnapshotOps* script_snapshot_ops(void);

// 0 when the instance may be written or read now; 22 uninitialised or without modules,
// 16 while anything of it runs.
int script_snapshot_check(ScriptInstance* instance);
int script_snapshot_write(ScriptInstance* instance, SnapshotStream* stream);
int script_snapshot_read(ScriptInstance* instance, SnapshotStream* stream);

// One table: 114 for a table that holds itself, 42 for a type word above 5.
int script_table_write(SnapshotStream* stream, ScriptTable* table);
// Into an existing table, whose contents are replaced; nested tables get 32 buckets.
int script_table_read(SnapshotStream* stream, ScriptTable* table);

// The saves name the instance by its snapshot state.
inline ScriptState* script_snapshot_state(ScriptInstance* instance) {
  return reinterpret_cast<ScriptState*>(instance);
}
inline ScriptInstance* script_snapshot_instance(ScriptState* state) {
  return reinterpret_cast<ScriptInstance*>(state);
}
// 1 when the state is the instance bound to that game module's gameplay.
int script_snapshot_state_current(GameModule* module, ScriptState* state);
// The replay save's script entries.
void script_snapshot_saves_fill(SaveNeighbours* table);
