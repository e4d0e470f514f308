// Files the front-end screens and the rider showcase share by path: ten groups of 256
// path-keyed entries with reference counts, one memory budget over all loaded data, reuse
// of the least recently acquired idle entries, one asynchronous load at a time (pumped by
// the UI each frame) and LZ-packed data unpacked on arrival. Engine thread only.
//
// The asset registry beside it remembers, for an asset kind and id, which entries hold its
// primary and secondary data.
#pragma once

#include <stdint.h>

#include "files/file_request.h"
#include "files/file_service.h"
#include "files/shared_buffer.h"

enum : int32_t {
  SCENE_ASSET_GROUPS = 10,
  SCENE_ASSET_ENTRIES = 256,
  SCENE_ASSET_PATH = 256,
  SCENE_ASSET_BUDGET = 9999999,
};

enum : int32_t {
  SCENE_ASSET_IDLE = 0,
  SCENE_ASSET_IN_USE = 1,
  SCENE_ASSET_LOADING = 2,
  SCENE_ASSET_CLAIMED = 3,
};

struct SceneAsset {
  char path[SCENE_ASSET_PATH];  // empty: a free entry
  SharedBuffer* buffer;
  uint8_t* data;
  int32_t size;
  int32_t state;
  uint8_t asynchronous;
  int32_t type;                 // the caller's; -1 for a free entry
  int32_t references;
  int32_t order;                // from the group's counter at acquire; 0 while deferred
  FileRequest* request;
  FileHandle* handle;
  int32_t priority;
};

struct SceneAssetTable {
  FileService* service;
  SceneAsset groups[SCENE_ASSET_GROUPS][SCENE_ASSET_ENTRIES];
  int32_t loaded_bytes;
  int32_t loads_in_flight;
  int32_t order[SCENE_ASSET_GROUPS];
  // The last failure: kind 2 bad data, 3 with code 12 out of memory, 4 short read (the
  // bytes read in transferred), 5 empty file; file-service statuses as they came.
  FileStatus last_error;
};

void scene_asset_table_init(SceneAssetTable* table);
// Evicts every entry (closing requests that have ended): 1 when the table is empty, 0 while
// a load still runs (call again later).
int scene_asset_table_clear(SceneAssetTable* table);
// Finds or claims the entry of the path and takes a reference; *index is -1 on failure.
// Errors: 22 bad arguments (without deferred the service and priority are required; a
// service other than the table's), 38 a path of 256 bytes or more, 28 no free or idle
// entry in the group, 5 an entry that could not be cleared, 132 a reference count at its
// limit, and a failed lookup's status code (else 5).
bool scene_asset_acquire(SceneAssetTable* table, FileService* service, uint32_t group, const char* path,
                         int32_t type, int32_t deferred, const int32_t* priority, int32_t* index, int32_t* error);
// 0 while references remain, 1 while its load still runs, 2 released (data kept for reuse),
// -1 on an error (the last error tells which).
int scene_asset_release(SceneAssetTable* table, uint32_t group, uint32_t index);
// Advances the loads: 1 after a full pass, 0 when a poll or lookup failed.
int scene_asset_pump(SceneAssetTable* table, FileService* service, FileVolume* mount, const int32_t* priority);
// Orders the deferred entries of the type (8 or 11) by path, A..Z folded, and starts the
// next load.
bool scene_asset_order_deferred(SceneAssetTable* table, uint32_t group, int32_t type, FileService* service,
                                FileVolume* mount, const int32_t* priority, int32_t* error);
// Clears an entry; 1, or 0 when its request stays open (the entry is kept) or an error was
// recorded.
int scene_asset_evict(SceneAssetTable* table, uint32_t group, uint32_t index);

// The steps, for the pump and the tests.
int scene_asset_poll(SceneAssetTable* table, uint32_t group, uint32_t index);
bool scene_asset_lookup(SceneAssetTable* table, uint32_t group, uint32_t index, FileVolume* mount);
bool scene_asset_load(SceneAssetTable* table, uint32_t group, uint32_t index, int64_t size);
bool scene_asset_unpack(SceneAssetTable* table, uint32_t group, uint32_t index);
void scene_asset_make_room(SceneAssetTable* table, uint32_t group, int64_t bytes);
int64_t scene_asset_free_bytes(SceneAssetTable* table, uint32_t group, int64_t bytes);
int32_t scene_asset_next_pending(SceneAssetTable* table, uint32_t group, uint32_t* found_group);

enum : int32_t {
  ASSET_REGISTRY_NODES = 400,
  ASSET_REGISTRY_BUCKETS = 400,
};

struct AssetRegistryNode {
  int32_t key;          // -1 free
  uint32_t presence[2]; // one bit per kind, for the primary and the secondary value
  int16_t value[2];     // -1 none
  int16_t previous;
  int16_t next;
};

struct AssetRegistry {
  AssetRegistryNode nodes[ASSET_REGISTRY_NODES];
  int16_t buckets[ASSET_REGISTRY_BUCKETS];
  int16_t free_head;
};

struct AssetKey {
  int32_t key;
  uint32_t kind_bit;
  uint32_t bucket;
};

// 0; 1 for a null or occupied slot; 2 out of memory.
int asset_registry_create(AssetRegistry** slot);
void asset_registry_destroy(AssetRegistry** slot);
// 0, or 1 when the key would be negative.
int asset_key_make(AssetKey* key, int32_t kind, int32_t id);
int32_t asset_registry_get_primary(const AssetRegistry* registry, const AssetKey* key);
int32_t asset_registry_get_secondary(const AssetRegistry* registry, const AssetKey* key);
// A value of 0 or more stores it; -1 clears it. 0, or 3 when a node is needed and none is
// free (22 for null arguments or a value out of range).
int asset_registry_set(AssetRegistry* registry, const AssetKey* key, int32_t slot, int32_t value);
int asset_registry_set_primary(AssetRegistry* registry, const AssetKey* key, int32_t value);
int asset_registry_set_secondary(AssetRegistry* registry, const AssetKey* key, int32_t value);
