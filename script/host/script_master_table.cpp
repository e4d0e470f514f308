/*
 * Loads the script master table from its two files and keeps one object slot for each entry.
 * script_master_table_open reads the files and builds the entries;
 * script_master_table_bindings_create must follow it, since the slots are sized by the entry
 * count. Bind and unbind move plain pointers and leave reference counts to the caller. Closing is
 * refused until every slot is empty.
 */
#include "script/host/script_master_table.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"

static uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

int script_master_table_build(ScriptMasterTable* table, const uint8_t* master, uint64_t master_size,
                              const uint8_t* debug, uint64_t debug_size) {
  if (!table || !master || table->entries) return ZARN_EINVAL;
  if (master_size < 4) return ZARN_EINVAL;
  int32_t n = (int32_t)rd32(master);
  // The 64-bit sum cannot overflow. Two entries need 4 + 2 * 12 = 28 bytes; a longer file is
  // accepted.
  if (n < 0 || 4u + (uint64_t)n * SCRIPT_MASTER_ENTRY_BYTES > master_size) return ZARN_EINVAL;
  table->count = 0;
  if (n == 0) return 0;
  ScriptMasterEntry* entries = (ScriptMasterEntry*)calloc((size_t)n, sizeof(ScriptMasterEntry));
  if (!entries) return ZARN_ENOMEM;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = master + 4 + (uint64_t)i * SCRIPT_MASTER_ENTRY_BYTES;
    entries[i].play_count = rd32(p);
    entries[i].id = rd32(p + 4);
    // Without the debug file the name offsets are not read and the names stay null.
    if (!debug) continue;
    uint32_t offset = rd32(p + 8);
    // The name is used as a C string: its terminator must lie inside the file.
    if (offset >= debug_size || !memchr(debug + offset, 0, (size_t)(debug_size - offset))) {
      free(entries);
      return ZARN_EINVAL;
    }
    // Points into the debug file's bytes, which must stay loaded as long as the entries.
    entries[i].debug_name = (const char*)(debug + offset);
  }
  // Set only after every entry has passed, so a failed build leaves the table without entries.
  table->entries = entries;
  table->count = (uint32_t)n;
  return 0;
}

int script_master_table_open(ScriptMasterTable* table, FileService* service, int32_t flags) {
  // Anything left from an earlier open refuses the call and is not touched.
  if (!table || !service || table->loaded || table->entries || table->master.data || table->debug.data) return 0;
  bool master_ok = asset_file_load_lenient(&table->master, service, SCRIPT_MASTER_PATH, flags);
  int code = 0;
  if (!master_ok || table->master.status.kind != FILE_STATUS_OK || !table->master.data) code = ZARN_EIO;
  const uint8_t* debug = nullptr;
  uint64_t debug_size = 0;
  if (!code) {
    bool debug_ok = asset_file_load_lenient(&table->debug, service, SCRIPT_MASTER_DEBUG_PATH, flags);
    const FileStatus* s = &table->debug.status;
    if (debug_ok && s->kind == FILE_STATUS_OK && table->debug.data) {
      debug = table->debug.data;
      // Only a plain not-found with code 0 lets the table open without debug names; other failures
      // fail the whole open.
      debug_size = table->debug.size;
    } else if (!(s->kind == FILE_STATUS_NOT_FOUND && s->code == 0)) {
      code = ZARN_EIO;
    }
  }
  if (!code) code = script_master_table_build(table, table->master.data, table->master.size, debug, debug_size);
  if (code) {
    zarn_log("SCRIPT_MASTER_TABLE_FAILURE error=%d kind=%d debug_kind=%d", code, table->master.status.kind,
             table->debug.status.kind);
    asset_file_release(&table->debug, service);
    asset_file_release(&table->master, service);
    return 0;
  }
  table->loaded = 1;
  return 1;
}

int script_master_table_bindings_create(ScriptMasterTable* table, int* error) {
  if (error) *error = 0;
  if (!table || table->bindings) return 0;
  // An empty table still gets one slot, so a non-null bindings marks it as made. Binding still
  // fails there, because index 0 is not below a count of 0.
  uint32_t slots = table->count ? table->count : 1;
  table->bindings = (void**)calloc(slots, sizeof(void*));
  if (!table->bindings) {
    if (error) *error = ZARN_ENOMEM;
    return 0;
  }
  table->binding_count = slots;
  return 1;
}

// An occupied slot is refused, not replaced.
int script_master_table_bind(ScriptMasterTable* table, uint32_t index, void* object) {
  if (!table || !table->bindings || index >= table->count || table->bindings[index]) return 0;
  table->bindings[index] = object;
  return 1;
}

// The caller takes over whatever reference the slot stood for. Null means an empty slot as well as
// a bad index.
void* script_master_table_unbind(ScriptMasterTable* table, uint32_t index) {
  if (!table || !table->bindings || index >= table->count) return nullptr;
  void* object = table->bindings[index];
  table->bindings[index] = nullptr;
  return object;
}

int script_master_table_bindings_free(ScriptMasterTable* table) {
  if (!table) return 0;
  // Every slot is checked before the array goes, so a refusal changes nothing.
  for (uint32_t i = 0; i < table->binding_count; ++i) {
    if (table->bindings[i]) return 0;
  }
  free(table->bindings);
  table->bindings = nullptr;
  table->binding_count = 0;
  return 1;
}

int script_master_table_close(ScriptMasterTable* table, FileService* service) {
  if (!table || !service) return 0;
  // Done first, so a refused close leaves entries and files intact and can be repeated.
  if (!script_master_table_bindings_free(table)) return 0;
  free(table->entries);
  table->entries = nullptr;
  table->count = 0;
  table->loaded = 0;
  // Both releases run before the results are combined; a failure of the first does not skip the
  // second.
  bool debug = asset_file_release(&table->debug, service);
  bool master = asset_file_release(&table->master, service);
  return debug && master ? 1 : 0;
}
