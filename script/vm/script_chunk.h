// Compiled script chunks ("LUN" blobs from the disc, a mods folder or a replay), decoded
// once into prototypes cached per (module, chunk address), and the replay side: encoding a
// function's chunk with its identity, restoring, merging and later binding the restored
// prototypes to the live module. Engine thread only.
//
// Chunk layout (little-endian u32 words): magic "LUN\0"; code end A (>= 16, a multiple of
// 4); record end B (>= A, B - A a multiple of 16); end C (>= B, within the blob); code
// words from 16 to A; 16-byte records from A to B: back link (minus the record's offset),
// start word, lo (record 0: the register count of every function), hi (native-argument
// slots of the function).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ScriptModule;
struct ScriptModuleRegistry;
struct ScriptPrototype;

enum : uint32_t {
  SCRIPT_CHUNK_MAGIC = 0x004E554Cu,
  SCRIPT_CHUNK_HEADER = 16,
  SCRIPT_CHUNK_RECORD = 16,
  // Operands are 8-bit, so no chunk can address more registers or slots than this.
  SCRIPT_CHUNK_COUNT_MAX = 256,
};

struct ScriptFunctionEntry {
  uint32_t start;  // code word index
  uint32_t lo;     // entry 0: the chunk's register count
  uint32_t hi;     // native-argument slots
};

// The decoded chunk that function values reference.
struct ScriptFuncRef {
  uint32_t* code;
  uint64_t code_count;
  ScriptFunctionEntry* entries;
  uint64_t entry_count;
  uint64_t references;  // UINT64_MAX is full
  ScriptPrototype* prototype;
};

// Stored in replays to find the live chunk again.
struct ScriptPrototypeIdentity {
  uint32_t module_data_word;  // the word at byte 12 of the module data
  uint32_t module_id;         // below 50
  uint32_t chunk_offset;      // of the chunk in the module data
  uint32_t bindable;          // 0 or 1
};

struct ScriptChunkShare {
  const void* pointer;  // identity or data
  ScriptModule* module; // one reference, or null
  uint64_t references;  // UINT64_MAX is full
  int32_t live;
  uint8_t* owned;       // freed with the share
  ScriptChunkShare* next;  // one reference
};

struct ScriptPrototype {
  ScriptModule* module;  // one reference; null while a restored prototype is unbound
  const uint8_t* chunk;
  ScriptFuncRef funcref;
  ScriptPrototype* next;
  int32_t listed;
  uint8_t* private_copy;
  uint64_t private_size;
  ScriptPrototypeIdentity identity_record;
  const void* replay_owner;
  int32_t restored;
  ScriptPrototype** cache_list;
  const void* identity;
  ScriptChunkShare* identity_share;
  ScriptChunkShare* bytes_share;
};

struct ScriptChunkSource {
  ScriptModule* module;
  const uint8_t* chunk;
  uint64_t size;
};

// The caller's live function bindings, consulted when encoding.
struct ScriptFunctionBinding {
  ScriptFunctionBinding* next;
  ScriptModule* module;
  const uint8_t* chunk;
  ScriptPrototype* prototype;
};

// 22 bad arguments or a funcref in use, 120 wrong magic, 34 a broken header, record or
// count, 12 out of memory; nothing is kept on failure.
int script_chunk_decode(ScriptFuncRef* funcref, const uint8_t* bytes, uint64_t size);
// Frees the code and entries while nothing references the chunk.
void script_chunk_free(ScriptFuncRef* funcref);
int script_chunk_equal(const ScriptFuncRef* a, const ScriptFuncRef* b);

int script_funcref_retain(ScriptFuncRef* funcref);
void script_funcref_release(ScriptFuncRef* funcref);
// What function values of this code compare and hash by.
const void* script_funcref_identity(const ScriptFuncRef* funcref);

void script_prototype_free_unused(ScriptPrototype* prototype);
// The funcref of the cached, adopted or new prototype of the source chunk (no reference
// is taken; listed prototypes live until dropped).
int script_prototype_get(ScriptPrototype** cache, const ScriptChunkSource* source, ScriptFuncRef** out);
int script_prototype_drop_module(ScriptPrototype** cache, const ScriptModule* module);
void script_prototype_drop_all(ScriptPrototype** cache);
// A new chunk (B = C = size) with the identity record; the caller frees *blob.
int script_funcref_encode(const ScriptFuncRef* funcref, const ScriptFunctionBinding* bindings,
                          const ScriptModuleRegistry* registry, ScriptPrototypeIdentity* identity_out,
                          uint8_t** blob_out, uint64_t* size_out);
int script_prototype_restore(ScriptPrototype** cache, const ScriptPrototypeIdentity* identity, const uint8_t* bytes,
                             uint64_t size, const void* replay_owner, ScriptModule* module, ScriptFuncRef** out);
int script_prototype_merge(ScriptPrototype* a, ScriptPrototype* b, const void* replay_owner);
int script_prototype_check_restored(const ScriptFuncRef* funcref, const void* replay_owner);
int script_prototype_list(ScriptFuncRef* funcref, const void* replay_owner);
void script_prototype_detach_owner(ScriptFuncRef* funcref, const void* replay_owner);
void script_chunk_share_release(ScriptChunkShare* share);
