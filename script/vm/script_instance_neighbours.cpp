/*
 * Holds the process-wide pointer to the operations table through which script instances call the
 * game, and a default table to stand in when none is installed. Each default entry answers 129
 * after setting its non-null outputs to an empty value, so callers never read uninitialised
 * results. Installing swaps the pointer, and the getter returns whichever table is current.
 */
#include "script/vm/script_instance_neighbours.h"

namespace {

int unbuilt_registry_rows(void*, const ScriptModuleRegistry*, uint32_t* count) {
  if (count) *count = 0;
  return 129;
}
int unbuilt_registry_links(void*, const ScriptModuleRegistry*, ScriptRegistryLinks* out) {
  if (out) *out = ScriptRegistryLinks{};
  return 129;
}
int unbuilt_row_release(void*, ScriptModuleRegistry*, uint32_t) { return 129; }
int unbuilt_module_chunks(void*, const ScriptModule*, const uint32_t** offsets, uint32_t* count) {
  if (offsets) *offsets = nullptr;
  if (count) *count = 0;
  return 129;
}
int unbuilt_task_count(void*, const ScriptModule*, int, uint32_t* count) {
  if (count) *count = 0;
  return 129;
}
int unbuilt_task_items(void*, const ScriptModule*, int, uint32_t, uint64_t* offset) {
  if (offset) *offset = 0;
  return 129;
}
int unbuilt_world_table(void*, void*, uint32_t, ScriptObjectTableView* out) {
  if (out) *out = ScriptObjectTableView{};
  return 129;
}
int unbuilt_query(void*, void*, int* out) {
  if (out) *out = 0;
  return 129;
}
int unbuilt_replay_active(void*, ScriptInstance*, int* out) {
  if (out) *out = 0;
  return 129;
}
// The output is the "none" handle rather than 0, because 0 is a valid handle: module row 0, chunk
// 0.
int unbuilt_object_handler(void*, const WorldObject*, uint32_t, uint32_t* handle) {
  if (handle) *handle = 0xFFFFFFFFu;
  return 129;
}
int unbuilt_hud(void*, ScriptInstance*, uint32_t, uint32_t) { return 129; }
int unbuilt_step(void*, ScriptInstance*) { return 129; }
// 129 goes into the result as well as the return value, so either one shows the failure.
int unbuilt_result_step(void*, ScriptInstance*, StepResult* result) {
  if (result) *result = StepResult{1, 129, 0, 0};
  return 129;
}
int unbuilt_complete(void*, ScriptInstance*, ScriptTask*) { return 129; }
int unbuilt_tracked(void*, ScriptInstance*, void*, uint32_t, uint32_t, float* rider_z, float* object_z) {
  if (rider_z) *rider_z = 0.0f;
  if (object_z) *object_z = 0.0f;
  return 129;
}

// Entries are matched by position, so their order must follow the struct. Swapping same-signature
// entries, such as the five unbuilt_step slots, compiles without an error.
const ScriptInstanceNeighbourOps kUnbuilt = {
    nullptr,
    unbuilt_registry_rows,
    unbuilt_registry_links,
    unbuilt_row_release,
    unbuilt_module_chunks,
    unbuilt_task_count,
    unbuilt_task_items,
    unbuilt_world_table,
    unbuilt_query,
    unbuilt_object_handler,
    unbuilt_hud,
    unbuilt_step,
    unbuilt_step,
    unbuilt_replay_active,
    unbuilt_step,
    unbuilt_step,
    unbuilt_replay_active,
    unbuilt_tracked,
    unbuilt_step,
    unbuilt_result_step,
    unbuilt_result_step,
    unbuilt_complete,
};

// Never null, so the getter's result needs no check.
const ScriptInstanceNeighbourOps* g_current = &kUnbuilt;

}  // namespace

const ScriptInstanceNeighbourOps* script_instance_neighbours_unbuilt(void) { return &kUnbuilt; }

const ScriptInstanceNeighbourOps* script_instance_neighbours_install(const ScriptInstanceNeighbourOps* ops) {
  const ScriptInstanceNeighbourOps* before = g_current;
  // Only the pointer is kept, so the caller's table must outlive its installation.
  g_current = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptInstanceNeighbourOps* script_instance_neighbours(void) { return g_current; }
