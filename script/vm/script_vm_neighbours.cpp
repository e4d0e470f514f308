/*
 * Keeps one current table of function pointers and hands it out through script_vm_neighbours.
 * Until another table is installed, the current one is kUnbuilt, whose functions do no work: those
 * with a result return 129, and outputs are reset where given.
 */
#include "script/vm/script_vm_neighbours.h"

namespace {

int unbuilt_module_data(void*, const ScriptModule*, const uint8_t** data, uint64_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  return 129;
}
int unbuilt_module_id(void*, const ScriptModule*, uint32_t* id) {
  if (id) *id = 0;
  return 129;
}
int unbuilt_module_retain(void*, ScriptModule*) { return 129; }
void unbuilt_module_release(void*, ScriptModule*) {}
int unbuilt_registry_row(void*, const ScriptModuleRegistry*, uint32_t, uint32_t* state, ScriptModule** module) {
  if (state) *state = 0;
  if (module) *module = nullptr;
  return 129;
}
int unbuilt_sound_script_call_end(void*, AudioServices*, ScriptInstance*, uint64_t, ScriptStepRecord* record) {
  if (record) *record = ScriptStepRecord{1, 129};
  return 129;
}
int unbuilt_challenge_complete_step(void*, ScriptInstance*, ScriptTask*) { return 129; }

// The entries are matched by position, so their order must follow the fields of
// ScriptVmNeighbourOps.
const ScriptVmNeighbourOps kUnbuilt = {
    nullptr,
    unbuilt_module_data,
    unbuilt_module_id,
    unbuilt_module_retain,
    unbuilt_module_release,
    unbuilt_registry_row,
    unbuilt_sound_script_call_end,
    unbuilt_challenge_complete_step,
};

const ScriptVmNeighbourOps* g_current = &kUnbuilt;

}  // namespace

const ScriptVmNeighbourOps* script_vm_neighbours_unbuilt(void) { return &kUnbuilt; }

// Only the pointer is stored, so ops must outlive its use. Null brings kUnbuilt back, and the
// returned table lets a caller restore the previous one.
const ScriptVmNeighbourOps* script_vm_neighbours_install(const ScriptVmNeighbourOps* ops) {
  const ScriptVmNeighbourOps* before = g_current;
  g_current = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptVmNeighbourOps* script_vm_neighbours(void) { return g_current; }
