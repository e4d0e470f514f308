// What the script VM reaches of other subsystems: the loaded script modules and their
// registry (world and course), the game sound system's end of an outer script call, and
// the completion step of a challenge task. Until those exist the table comes from
// script_vm_neighbours_unbuilt(), whose entries answer 129; the tests install scripted
// doubles. Engine thread only.
#pragma once

#include <stdint.h>

struct AudioServices;
struct ScriptInstance;
struct ScriptModule;
struct ScriptModuleRegistry;
struct ScriptTask;

// The answer of one call of a resumable neighbour step.
struct ScriptStepRecord {
  int32_t done;
  int32_t error;
};

enum : uint32_t { SCRIPT_MODULE_LOADED = 3 };

struct ScriptVmNeighbourOps {
  void* context;
  // The module file in memory; 0, or a code with *data null and *size 0.
  int (*module_data)(void* context, const ScriptModule* module, const uint8_t** data, uint64_t* size);
  // The module's id (0..49, the slot of its global table).
  int (*module_id)(void* context, const ScriptModule* module, uint32_t* id);
  // 0 with one more reference, 132 at the full mark, or a code.
  int (*module_retain)(void* context, ScriptModule* module);
  void (*module_release)(void* context, ScriptModule* module);
  // The registry row of a module id: its state (3 loaded) and module; 0 or a code.
  int (*registry_row)(void* context, const ScriptModuleRegistry* registry, uint32_t id, uint32_t* state,
                      ScriptModule** module);
  // The end of the instance's outer call number: finishes sound work tied to it.
  int (*sound_script_call_end)(void* context, AudioServices* sound, ScriptInstance* instance, uint64_t call,
                               ScriptStepRecord* record);
  // One step of the waiting challenge task's completion; 16 while it still waits.
  int (*challenge_complete_step)(void* context, ScriptInstance* instance, ScriptTask* task);
};

const ScriptVmNeighbourOps* script_vm_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ScriptVmNeighbourOps* script_vm_neighbours_install(const ScriptVmNeighbourOps* ops);
// The table in force; never null.
const ScriptVmNeighbourOps* script_vm_neighbours(void);
