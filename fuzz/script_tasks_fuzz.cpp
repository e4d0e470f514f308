// The task and challenge descriptions of a course's script module over outside bytes: a
// 68-byte header gives the table to read (task or challenge), its entry count, the module's
// chunk offsets and the byte offsets of each entry's item records (each taken modulo the
// data's size plus 64); the rest is the module data, in an exact-size copy. Every
// description is read, its function handles resolved to chunks of the module, and freed: no
// read may leave the module data, and every module reference a resolved handler took must
// be given back by the free.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_vm_neighbours.h"

struct ScriptModule {
  std::vector<uint8_t> data;
  uint32_t chunks[8];
  uint32_t chunk_count;
  uint32_t task_count;
  uint64_t items[8];
  int64_t references;
};

namespace {

constexpr size_t kHeader = 68;

ScriptModule g_module;
uint32_t g_rows = 1;

uint32_t word(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

int module_data(void*, const ScriptModule* m, const uint8_t** data, uint64_t* size) {
  *data = m->data.empty() ? nullptr : m->data.data();
  *size = m->data.size();
  return 0;
}
int module_retain(void*, ScriptModule* m) {
  ++m->references;
  return 0;
}
void module_release(void*, ScriptModule* m) {
  if (m->references <= 0) abort();  // a release nobody retained
  --m->references;
}
int registry_row(void*, const ScriptModuleRegistry*, uint32_t row, uint32_t* state, ScriptModule** module) {
  *state = row == 0 ? (uint32_t)SCRIPT_MODULE_LOADED : 0u;
  *module = row == 0 ? &g_module : nullptr;
  return 0;
}
int registry_rows(void*, const ScriptModuleRegistry*, uint32_t* count) {
  *count = g_rows;
  return 0;
}
int module_chunks(void*, const ScriptModule* m, const uint32_t** offsets, uint32_t* count) {
  *offsets = m->chunks;
  *count = m->chunk_count;
  return 0;
}
int task_count(void*, const ScriptModule* m, int, uint32_t* count) {
  *count = m->task_count;
  return 0;
}
int task_items(void*, const ScriptModule* m, int, uint32_t entry, uint64_t* offset) {
  if (entry >= 8) return 34;
  *offset = m->items[entry];
  return 0;
}

void check_source(const ScriptFunctionSource& s) {
  if (!s.module) {
    if (s.chunk || s.size) abort();
    return;
  }
  const uint8_t* begin = g_module.data.data();
  if (s.module != &g_module || s.chunk < begin || s.chunk >= begin + g_module.data.size() ||
      s.size != (uint64_t)(begin + g_module.data.size() - s.chunk))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  static const bool installed = [] {
    static ScriptVmNeighbourOps vm = *script_vm_neighbours_unbuilt();
    vm.module_data = module_data;
    vm.module_retain = module_retain;
    vm.module_release = module_release;
    vm.registry_row = registry_row;
    script_vm_neighbours_install(&vm);
    static ScriptInstanceNeighbourOps in = *script_instance_neighbours_unbuilt();
    in.registry_rows = registry_rows;
    in.module_chunks = module_chunks;
    in.module_task_count = task_count;
    in.module_task_items = task_items;
    script_instance_neighbours_install(&in);
    return true;
  }();
  (void)installed;
  const int challenge = data[0] & 1;
  g_module.task_count = data[0] >> 1 & 7;
  g_module.chunk_count = data[1] & 7;
  g_rows = 1 + (data[2] & 1);
  // The offsets fall inside the data or just past it, where the bounds matter.
  const uint64_t span = size - kHeader + 64;
  for (uint32_t i = 0; i < 8; ++i) {
    g_module.chunks[i] = (uint32_t)(word(data + 4 + 4 * i) % span);
    g_module.items[i] = word(data + 36 + 4 * i) % span;
  }
  g_module.data.assign(data + kHeader, data + size);
  g_module.data.shrink_to_fit();
  g_module.references = 0;

  // A registry of no bytes of its own: every access goes through the tables above.
  const ScriptModuleRegistry* registry = reinterpret_cast<const ScriptModuleRegistry*>(&g_rows);
  for (uint32_t row = 0; row < 2; ++row) {
    ScriptTaskDescs descs = {};
    const int rc = script_task_desc_read(&descs, registry, row, challenge);
    if (rc != 0) {
      if (descs.entries || descs.count || g_module.references != 0) abort();
      continue;
    }
    if (descs.count && (row != 0 || descs.count != g_module.task_count || !descs.entries)) abort();
    for (uint32_t e = 0; e < descs.count; ++e) {
      const ScriptTaskDesc& d = descs.entries[e];
      for (const ScriptFunctionSource& s : d.handlers) check_source(s);
      for (const ScriptFunctionSource& s : d.challenge_handlers) check_source(s);
      if (d.item_count > 0 && !d.items) abort();
      for (int32_t i = 0; d.items && i < d.item_count; ++i)
        for (const ScriptFunctionSource& s : d.items[i].handlers) check_source(s);
    }
    script_task_desc_free(&descs);
    if (descs.entries || descs.count || g_module.references != 0) abort();
  }
  return 0;
}
