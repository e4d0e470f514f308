// The script master table: "scmaster.dat" (12-byte entries of play count, id word and
// debug name offset) with its optional debug companion "scmasterdbg.dat", and the binding
// array of one object slot per entry. Engine thread only.
//
// Calls answer 1 done, 0 refused or failed.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "files/file_service.h"
#include "script/host/script_master_entry.h"

#define SCRIPT_MASTER_PATH "data/scripts/scdat.big|data/scripts/scmaster.dat"
#define SCRIPT_MASTER_DEBUG_PATH "data/scripts/scdat.big|data/scripts/scmasterdbg.dat"

enum : uint32_t { SCRIPT_MASTER_ENTRY_BYTES = 12 };

struct ScriptMasterTable {
  AssetFile master;
  AssetFile debug;
  ScriptMasterEntry* entries;
  uint32_t count;
  int32_t loaded;
  void** bindings;  // count slots (at least one), made separately
  uint32_t binding_count;
};

// Builds the entries from the two files' bytes (debug may be null). 22 for a layout that
// does not fit, a debug offset at or past the debug file's end or a debug name without its
// terminator inside the file; 12 when memory fails.
int script_master_table_build(ScriptMasterTable* table, const uint8_t* master, uint64_t master_size,
                              const uint8_t* debug, uint64_t debug_size);

int script_master_table_open(ScriptMasterTable* table, FileService* service, int32_t flags);
int script_master_table_bindings_create(ScriptMasterTable* table, int* error);
int script_master_table_bind(ScriptMasterTable* table, uint32_t index, void* object);
void* script_master_table_unbind(ScriptMasterTable* table, uint32_t index);
int script_master_table_bindings_free(ScriptMasterTable* table);
int script_master_table_close(ScriptMasterTable* table, FileService* service);
