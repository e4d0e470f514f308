// Compiled script chunks from outside: decode, the prototype cache, the replay encoder and
// restore, and the execution of every function under a small instruction budget with
// natives that answer statuses and values taken from the input.
//
// Input: byte 0 is the length K of the answer bytes that follow; the rest is the chunk,
// placed inside a module's data after a 64-byte header.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SCRIPT_FUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIPT_FUZZ_LSAN 1
#endif
#endif
#if defined(SCRIPT_FUZZ_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

#include "script/vm/script_chunk.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_vm_neighbours.h"

struct ScriptModule {
  std::vector<uint8_t> data;
  uint64_t references;
};

// Tables that hold themselves, directly or through others, are never collected: a script
// may build such a cycle, and its tables stay allocated by design. Their blocks, and a
// prototype a cycle keeps, are not reported; every other block of the VM still is.
#if defined(SCRIPT_FUZZ_LSAN)
extern "C" const char* __lsan_default_suppressions() { return "leak:script_table_create\nleak:script_table_set\n"; }
#endif

namespace {

struct Answers {
  const uint8_t* bytes;
  size_t size;
  size_t at;
  uint8_t next() { return size ? bytes[at++ % size] : 0; }
  uint32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | next();
    return v;
  }
};

Answers g_answers;
ScriptTask g_task;

int module_data(void*, const ScriptModule* m, const uint8_t** data, uint64_t* size) {
  *data = m->data.data();
  *size = m->data.size();
  return 0;
}
int module_id(void*, const ScriptModule*, uint32_t* id) {
  *id = 4;
  return 0;
}
int module_retain(void*, ScriptModule* m) {
  ++m->references;
  return 0;
}
void module_release(void*, ScriptModule* m) {
  if (m->references) --m->references;
}
int registry_row(void*, const ScriptModuleRegistry*, uint32_t, uint32_t* state, ScriptModule** module) {
  *state = 0;
  *module = nullptr;
  return 22;
}
int call_end(void*, AudioServices*, ScriptInstance*, uint64_t, ScriptStepRecord* record) {
  *record = ScriptStepRecord{1, 0};
  return 0;
}
int completion_step(void*, ScriptInstance*, ScriptTask*) {
  const uint8_t b = g_answers.next();
  return b & 1 ? 0 : (b & 2 ? 16 : 5);
}

const ScriptVmNeighbourOps kOps = {nullptr,  module_data, module_id, module_retain, module_release,
                                   registry_row, call_end,  completion_step};

int native(void*, ScriptInstance* instance, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  // Read every argument as a native would.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += args[i].tag + args[i].value.type;
  (void)sum;
  const uint8_t how = g_answers.next();
  const uint32_t type = how & 3;
  if (type) {
    ScriptValue v;
    memset(&v, 0, sizeof v);
    v.payload.bits = g_answers.word();
    v.type = type;
    script_value_assign(result, &v);
  }
  if (instance->may_suspend && (how & 0x40)) instance->current_task->completion_step = SCRIPT_TASK_WAITING;
  static const int kStatus[] = {0, 0, 0, 0, 16, 22, 129, 5};
  return kStatus[(how >> 3) & 7];
}

struct Natives {
  ScriptNativeTable table;
  Natives() {
    table.context = nullptr;
    for (uint32_t i = 0; i < SCRIPT_NATIVE_COUNT; ++i) table.entries[i] = native;
  }
};

const Natives kNatives;

void run_all(ScriptFuncRef* funcref) {
  ScriptInstance instance;
  script_instance_vm_init(&instance);
  instance.natives = &kNatives.table;
  instance.instruction_budget = 2048;
  instance.dispatch_busy = 1;
  instance.dispatch_phase = 1;
  g_task = ScriptTask{};
  g_task.challenge = 1;
  g_task.item_count = 1;
  instance.current_task = &g_task;
  static int item;
  instance.current_item = reinterpret_cast<ScriptTaskItem*>(&item);
  ScriptTable* self = nullptr;
  if (script_table_create(&self, 32)) return;
  const uint64_t functions = funcref->entry_count < 8 ? funcref->entry_count : 8;
  for (uint32_t f = 0; f <= functions; ++f) {
    ScriptValue result;
    memset(&result, 0, sizeof result);
    g_task.completion_step = 0;
    g_task.cancel_code = 0;
    script_call(&instance, funcref, f, self, &result);
    script_value_clear(&result);
    for (int i = 0; i < 3 && instance.continuation; ++i) script_continuation_resume(&instance);
    script_continuation_drop(&instance);
  }
  script_table_release(&self);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t k = data[0] < size - 1 ? data[0] : size - 1;
  g_answers = Answers{data + 1, k, 0};
  const uint8_t* chunk = data + 1 + k;
  const size_t chunk_size = size - 1 - k;
  const ScriptVmNeighbourOps* before = script_vm_neighbours_install(&kOps);

  ScriptFuncRef bare = {};
  if (script_chunk_decode(&bare, chunk, chunk_size) == 0) script_chunk_free(&bare);

  ScriptModule module;
  module.data.assign(64, 0x5A);
  module.data.insert(module.data.end(), chunk, chunk + chunk_size);
  module.references = 0;
  ScriptPrototype* cache = nullptr;
  const ScriptChunkSource source = {&module, module.data.data() + 64, chunk_size};
  ScriptFuncRef* funcref = nullptr;
  ScriptPrototype* live = nullptr;
  if (script_prototype_get(&cache, &source, &funcref) == 0 && funcref) {
    live = funcref->prototype;
    run_all(funcref);
    ScriptPrototypeIdentity identity;
    uint8_t* blob = nullptr;
    uint64_t blob_size = 0;
    if (script_funcref_encode(funcref, nullptr, nullptr, &identity, &blob, &blob_size) == 0) {
      ScriptFuncRef* restored = nullptr;
      const int owner = 0;
      if (script_prototype_restore(&cache, &identity, blob, blob_size, &owner, nullptr, &restored) == 0) {
        // Restored code without an adopting module must be refused, never run. The
        // reference held here is the last one: its release frees the prototype.
        script_funcref_retain(restored);
        run_all(restored);
        script_funcref_release(restored);
      }
      free(blob);
    }
  }
  script_prototype_drop_all(&cache);
  // Only a table cycle holding one of its function values can keep the prototype (and
  // its one module reference) alive.
  if (module.references > 1 || (module.references && (!live || live->funcref.references == 0))) abort();
#if defined(SCRIPT_FUZZ_LSAN)
  if (module.references) __lsan_ignore_object(live);
#endif
  script_vm_neighbours_install(before);
  return 0;
}
