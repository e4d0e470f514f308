/*
 * Stands in for the script VM's surroundings by recording each native call, outer call end and
 * completion step, then answering as the test has set. The constructors fill tables of plain
 * functions whose context pointer leads back to the owning object. Natives are handed over through
 * their own table, while the neighbour table takes effect with install() and is replaced by the
 * earlier one on destruction.
 */
#include "tests/support/script_vm_doubles.h"

#include <string.h>

#include <utility>

namespace {

int record_call(RecordingNatives* self, ScriptInstance* instance, uint32_t id, ScriptNativeArg* args, uint32_t count,
                ScriptValue* result) {
  RecordedNativeCall call;
  call.id = id;
  for (uint32_t i = 0; i < count; ++i) {
    call.tags.push_back(args[i].tag);
    ScriptValue v = args[i].value;
    // Table and function payloads are cleared in the copy, so the record holds no pointer to an
    // object that may be gone when the test looks.
    if (v.type == SCRIPT_VALUE_TABLE || v.type == SCRIPT_VALUE_FUNCTION) v.payload.bits = 0;
    call.args.push_back(v);
  }
  call.may_suspend = instance->may_suspend;
  call.execution_depth = instance->execution_depth;
  // Recorded before the hook runs, so a hook finds its own call at calls.back().
  self->calls.push_back(call);
  if (self->hook) return self->hook(self, instance, id, args, count, result);
  // The answer is assigned even when the status is nonzero.
  script_value_assign(result, &self->answer[id]);
  return self->status[id];
}

// The entry signature carries no id, so each id gets its own instantiation that supplies it.
template <uint32_t Id>
int native_entry(void* context, ScriptInstance* instance, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  return record_call(static_cast<RecordingNatives*>(context), instance, Id, args, count, result);
}

template <uint32_t... Ids>
void fill_entries(ScriptNativeFn* entries, std::integer_sequence<uint32_t, Ids...>) {
  ((entries[Ids] = native_entry<Ids>), ...);
}

ScriptVmDoubles* self_of(void* context) { return static_cast<ScriptVmDoubles*>(context); }

int module_data(void*, const ScriptModule* module, const uint8_t** data, uint64_t* size) {
  *data = module ? module->data.data() : nullptr;
  *size = module ? module->data.size() : 0;
  return module ? 0 : 22;
}

int module_id(void*, const ScriptModule* module, uint32_t* id) {
  *id = module ? module->id : 0;
  return module ? 0 : 22;
}

int module_retain(void*, ScriptModule* module) {
  if (!module) return 22;
  // A refused retain leaves the count as it was; the UINT64_MAX test keeps it from wrapping to 0.
  if (module->refuse_retain || module->references == UINT64_MAX) return 132;
  ++module->references;
  return 0;
}

void module_release(void*, ScriptModule* module) {
  // Stops at zero and frees nothing: the test owns the module.
  if (module && module->references) --module->references;
}

int registry_row(void*, const ScriptModuleRegistry* registry, uint32_t id, uint32_t* state, ScriptModule** module) {
  *state = 0;
  *module = nullptr;
  if (!registry || id >= 50) return 22;
  *state = registry->state[id];
  *module = registry->module[id];
  return 0;
}

int call_end(void* context, AudioServices*, ScriptInstance*, uint64_t call, ScriptStepRecord* record) {
  ScriptVmDoubles* self = self_of(context);
  self->call_ends.push_back(call);
  *record = ScriptStepRecord{1, self->call_end_error};
  return self->call_end_status;
}

int completion_step(void* context, ScriptInstance*, ScriptTask* task) {
  ScriptVmDoubles* self = self_of(context);
  self->completion_steps.push_back(task);
  return self->completion_status;
}

}  // namespace

RecordingNatives::RecordingNatives() {
  // The table points back at this object, which is why copying is deleted: a copy would record
  // into the original.
  table.context = this;
  fill_entries(table.entries, std::make_integer_sequence<uint32_t, SCRIPT_NATIVE_COUNT>());
  memset(answer, 0, sizeof answer);
}

ScriptVmDoubles::ScriptVmDoubles() {
  ops.context = this;
  ops.module_data = module_data;
  ops.module_id = module_id;
  ops.module_retain = module_retain;
  ops.module_release = module_release;
  ops.registry_row = registry_row;
  ops.sound_script_call_end = call_end;
  ops.challenge_complete_step = completion_step;
}

// Call once per object: before keeps just the latest return value, and the destructor needs the
// table from ahead of this one.
void ScriptVmDoubles::install() { before = script_vm_neighbours_install(&ops); }

ScriptVmDoubles::~ScriptVmDoubles() {
  if (before) script_vm_neighbours_install(before);
}

ScriptModule script_module_with_chunks(uint32_t id, uint32_t data_word, const std::vector<std::vector<uint8_t>>& chunks,
                                       std::vector<uint32_t>* offsets) {
  ScriptModule m;
  m.id = id;
  m.data.assign(64, 0);
  memcpy(m.data.data() + 12, &data_word, sizeof data_word);
  if (offsets) offsets->clear();
  for (const std::vector<uint8_t>& c : chunks) {
    while (m.data.size() % 4) m.data.push_back(0);
    // Taken after the padding, so each offset is a multiple of 4: a first chunk of 5 bytes gives
    // offsets 64 and 72.
    if (offsets) offsets->push_back((uint32_t)m.data.size());
    m.data.insert(m.data.end(), c.begin(), c.end());
  }
  return m;
}
