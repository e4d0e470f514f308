// Scripted doubles of what the script VM reaches outside itself: recording natives that
// answer a scripted status and value per id, script modules over a byte buffer with a
// registry of rows, the game sound system's end of an outer call and the challenge
// completion step. Install() puts them in force; the destructor restores the tables.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "script/vm/script_interp.h"
#include "script/vm/script_vm_neighbours.h"

// A loaded script module as the VM reads it.
struct ScriptModule {
  std::vector<uint8_t> data;
  uint32_t id = 0;
  uint64_t references = 0;
  bool refuse_retain = false;
};

struct ScriptModuleRegistry {
  uint32_t state[50] = {};
  ScriptModule* module[50] = {};
};

struct RecordedNativeCall {
  uint32_t id;
  std::vector<uint32_t> tags;
  std::vector<ScriptValue> args;  // copies of the low halves and types (no references)
  int32_t may_suspend;
  uint32_t execution_depth;
};

struct RecordingNatives {
  ScriptNativeTable table;
  std::vector<RecordedNativeCall> calls;
  int status[SCRIPT_NATIVE_COUNT] = {};
  ScriptValue answer[SCRIPT_NATIVE_COUNT] = {};  // integers, floats or identifiers
  // When set, runs in place of the answer (after the call is recorded).
  int (*hook)(RecordingNatives* self, ScriptInstance* instance, uint32_t id, ScriptNativeArg* args, uint32_t count,
              ScriptValue* result) = nullptr;
  void* user = nullptr;
  RecordingNatives();
  RecordingNatives(const RecordingNatives&) = delete;
  RecordingNatives& operator=(const RecordingNatives&) = delete;
  // Leaves native id empty (answering 129).
  void remove(uint32_t id) { table.entries[id] = nullptr; }
};

struct ScriptVmDoubles {
  ScriptVmNeighbourOps ops;
  const ScriptVmNeighbourOps* before = nullptr;
  std::vector<uint64_t> call_ends;  // outer call numbers told to the sound system
  int call_end_status = 0;
  int call_end_error = 0;
  std::vector<ScriptTask*> completion_steps;
  int completion_status = 0;
  ScriptVmDoubles();
  ~ScriptVmDoubles();
  ScriptVmDoubles(const ScriptVmDoubles&) = delete;
  ScriptVmDoubles& operator=(const ScriptVmDoubles&) = delete;
  void install();
};

// A module whose data is a 64-byte header (data word at 12) followed by the chunks; the
// offsets of the chunks inside the data come back in offsets.
ScriptModule script_module_with_chunks(uint32_t id, uint32_t data_word, const std::vector<std::vector<uint8_t>>& chunks,
                                       std::vector<uint32_t>* offsets);
