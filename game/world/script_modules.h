// The course script's modules: one compiled module per world row, linked to that row's
// world objects and data blocks, giving each object class six script handlers. The set
// lives in the streamed world; the script machine runs the modules' functions and holds
// references on them, so a module still referenced when its row changes waits on the
// set's deferred list. Blobs come from the section file or a mod: every offset is checked.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/world_object.h"

struct CourseWorld;
struct XdbTable;

enum : uint32_t {
  SCRIPT_MODULE_HEAD = 92,
  SCRIPT_MODULE_HANDLERS = 6,
  SCRIPT_MODULE_ITEM_HEAD = 16,
  SCRIPT_MODULE_VALUE_SLOTS = 50,
  SCRIPT_MODULE_STAGE_DONE = 5,
  SCRIPT_MODULE_EMPTY = 0,
  SCRIPT_MODULE_INSTALLING = 2,
  SCRIPT_MODULE_INSTALLED = 3,
  WORLD_POOL_OBJECTS = 3,
  WORLD_POOL_CHAINS = 8,
  WORLD_POOL_BLOCKS = 12,
};

// The two tag words at the head of a linked volume chain record (pool 8, WorldLinkedChain).
struct WorldChainTags {
  uint32_t first;
  uint32_t second;
};

struct ScriptModule {
  uint8_t* blob;
  uint64_t size;
  ScriptModuleItem* items;
  uint64_t item_count;
  const uint8_t* region_a;
  const uint8_t* region_d;
  int32_t* handlers;  // six function ids per handler row
  const uint8_t** table_e;
  const uint8_t** table_b;
  const uint8_t** table_c;
  uint64_t count_a, handler_rows, count_d, count_e, count_b, count_c, object_count, tag_count;
  uint64_t cursor[3];  // of the object, data block and tag stages
  uint32_t object_list_at;
  uint32_t tag_at;
  CourseWorld* world;
  uint32_t row;
  uint32_t stage;  // 0..5
  int32_t error;   // latched
  uint32_t reset_flag;
  uint64_t refs;
};

struct ScriptModuleSetItem {
  int16_t state;
  int16_t loaded;
  int32_t word;
  int32_t error;
  ScriptModule* module;
};

struct ScriptModuleDeferred {
  ScriptModule* module;
  ScriptModuleDeferred* next;
};

struct WorldScriptModuleSet {
  CourseWorld* world;
  const XdbTable* table;
  void* values;  // the holder's script value table
  ScriptModuleSetItem* items;
  uint64_t item_count;
  ScriptModuleDeferred* deferred;
};

// The kind-16 property record.
struct ScriptModuleRecord {
  uint8_t* blob;
  uint64_t size;
  int32_t result;
  uint32_t started;
  uint32_t installed;
};

// The script machine's value table; its unbuilt entry answers 129.
struct ScriptModuleOps {
  void* context;
  int (*value_slot_reset)(void* context, void* values, uint32_t slot);
};
const ScriptModuleOps* script_module_ops_unbuilt(void);
const ScriptModuleOps* script_module_ops_install(const ScriptModuleOps* ops);
const ScriptModuleOps* script_module_ops(void);

int script_module_set_init(WorldScriptModuleSet* set, CourseWorld* world, const XdbTable* table, void* values);
int script_module_set_resize(WorldScriptModuleSet* set, uint64_t rows);
int script_module_install(WorldScriptModuleSet* set, uint32_t row, const uint8_t* blob, uint64_t size);
int script_module_item_clear(WorldScriptModuleSet* set, uint32_t row);
// *id: the function bound to the object's class for that kind, -1 when none; returns the
// row's latched install error.
int script_object_handler_find(const WorldScriptModuleSet* set, const WorldObject* object, uint32_t kind, int32_t* id);
// 16 while the world still links to the set or a deferred module is in use.
int script_module_set_release(WorldScriptModuleSet* set);

int script_module_retain(ScriptModule* module);
void script_module_release(ScriptModule* module);
// 1 when freed: its objects are unbound from its items and its blocks given back. 0 while
// referenced, or while an item stays bound to an object outside the module's row.
int script_module_free(ScriptModule* module);

int script_module_record_install(ScriptModuleRecord* record, WorldScriptModuleSet* set, uint32_t row, const uint8_t* blob,
                                 uint64_t size);
void script_module_record_free(ScriptModuleRecord* record);
