/*
 * Turns serialized script chunks into function prototypes and back, and keeps the prototypes in a
 * linked cache keyed by module and chunk address. A prototype lives while it is listed in a cache
 * or its funcref is referenced, and goes once neither holds. Live prototypes come from module data
 * through script_prototype_get. Replay prototypes are built by script_prototype_restore, may be
 * joined by script_prototype_merge, and enter the cache only through script_prototype_list.
 * Identity, the pointer that tells whether two functions are the same one, can be shared between
 * prototypes through reference-counted shares that keep the memory behind it alive.
 */
#include "script/vm/script_chunk.h"

#include <stdlib.h>
#include <string.h>

#include "script/vm/script_vm_neighbours.h"

// Assembled byte by byte, so a chunk may sit at any alignment and reads the same on any byte
// order.
static uint32_t read_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void write_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Decoding demands an empty funcref because it overwrites both pointers, and arrays already held
// there would leak.
static bool funcref_empty(const ScriptFuncRef* f) {
  return !f->code && !f->entries && f->code_count == 0 && f->entry_count == 0;
}

// Leaves the funcref empty in the sense of funcref_empty, so it can be decoded into again. The
// reference count and the prototype link stay untouched.
static void chunk_clear(ScriptFuncRef* f) {
  free(f->code);
  free(f->entries);
  f->code = nullptr;
  f->entries = nullptr;
  f->code_count = 0;
  f->entry_count = 0;
}

// The funcref is written only after every check has passed, so a failed decode leaves it empty and
// owning nothing.
int script_chunk_decode(ScriptFuncRef* funcref, const uint8_t* bytes, uint64_t size) {
  if (!funcref || !funcref_empty(funcref) || size < SCRIPT_CHUNK_HEADER || !bytes) return 22;
  if (read_u32(bytes) != SCRIPT_CHUNK_MAGIC) return 120;
  const uint32_t a = read_u32(bytes + 4), b = read_u32(bytes + 8), c = read_u32(bytes + 12);
  // The order header <= a <= b <= c <= size keeps the subtractions below from wrapping and every
  // later read inside the buffer. Code words fill the space from the header to a, and entry
  // records the space from a to b.
  if (a < SCRIPT_CHUNK_HEADER || b < a || c < b || c > size || a % 4 != 0 || (b - a) % SCRIPT_CHUNK_RECORD != 0) {
    return 34;
  }
  const uint64_t code_count = (a - SCRIPT_CHUNK_HEADER) / 4, entry_count = (b - a) / SCRIPT_CHUNK_RECORD;
  uint32_t* code = nullptr;
  ScriptFunctionEntry* entries = nullptr;
  // A count of zero skips the allocation and leaves the pointer null, so null here means no
  // elements and not a failure.
  if (code_count && !(code = (uint32_t*)malloc(code_count * sizeof *code))) return 12;
  if (entry_count && !(entries = (ScriptFunctionEntry*)malloc(entry_count * sizeof *entries))) {
    free(code);
    return 12;
  }
  for (uint64_t i = 0; i < code_count; ++i) code[i] = read_u32(bytes + SCRIPT_CHUNK_HEADER + 4 * i);
  for (uint64_t i = 0; i < entry_count; ++i) {
    const uint32_t offset = a + (uint32_t)(SCRIPT_CHUNK_RECORD * i);
    const uint8_t* r = bytes + offset;
    const uint32_t back = read_u32(r), start = read_u32(r + 4), lo = read_u32(r + 8), hi = read_u32(r + 12);
    // Registers and slots are addressed by 8-bit operands: larger counts only cost memory.
    const bool counts_bad = hi > SCRIPT_CHUNK_COUNT_MAX || (i == 0 && lo > SCRIPT_CHUNK_COUNT_MAX);
    // Each record opens with the negated offset of its own position, so adding the offset must
    // wrap to zero. A record at offset 64 has to carry 0xFFFFFFC0. A start equal to code_count is
    // still accepted.
    if ((uint32_t)(back + offset) != 0 || start > code_count || counts_bad) {
      free(code);
      free(entries);
      return 34;
    }
    entries[i] = ScriptFunctionEntry{start, lo, hi};
  }
  funcref->code = code;
  funcref->code_count = code_count;
  funcref->entries = entries;
  funcref->entry_count = entry_count;
  return 0;
}

// Does nothing while references remain, since their holders may still be using the arrays.
void script_chunk_free(ScriptFuncRef* funcref) {
  if (!funcref || funcref->references) return;
  chunk_clear(funcref);
}

// Compares code words and entry fields only. Reference counts and owning prototypes play no part,
// so a freshly decoded probe can equal a cached function.
int script_chunk_equal(const ScriptFuncRef* a, const ScriptFuncRef* b) {
  if (!a || !b || a->code_count != b->code_count || a->entry_count != b->entry_count) return 0;
  if (a->code_count && memcmp(a->code, b->code, a->code_count * sizeof *a->code) != 0) return 0;
  for (uint64_t i = 0; i < a->entry_count; ++i) {
    const ScriptFunctionEntry &x = a->entries[i], &y = b->entries[i];
    if (x.start != y.start || x.lo != y.lo || x.hi != y.hi) return 0;
  }
  return 1;
}

// Answers 1 when a reference was taken and 0 when not. A full count is refused, because wrapping
// to zero would make a function in use look unused.
int script_funcref_retain(ScriptFuncRef* funcref) {
  if (!funcref || funcref->references == UINT64_MAX) return 0;
  ++funcref->references;
  return 1;
}

// The last release frees the prototype only if it is not listed. A listed one stays in its cache
// with no references, ready for the next script_prototype_get.
void script_funcref_release(ScriptFuncRef* funcref) {
  if (!funcref || funcref->references == 0) return;
  if (--funcref->references == 0 && funcref->prototype) script_prototype_free_unused(funcref->prototype);
}

// A merged identity wins over a prototype's own, and that one over the chunk address. A funcref
// without a prototype is its own identity. Compare the result as a pointer; it need not point at
// this prototype's bytes.
const void* script_funcref_identity(const ScriptFuncRef* funcref) {
  if (!funcref) return nullptr;
  const ScriptPrototype* p = funcref->prototype;
  if (!p) return funcref;
  if (p->identity_share) return p->identity_share->pointer;
  if (p->identity) return p->identity;
  return p->chunk;
}

static void module_release(ScriptModule* module) {
  if (module) script_vm_neighbours()->module_release(script_vm_neighbours()->context, module);
}

// 0 with a reference taken (nothing for null), else 132.
static int module_retain(ScriptModule* module) {
  if (!module) return 0;
  return script_vm_neighbours()->module_retain(script_vm_neighbours()->context, module) == 0 ? 0 : 132;
}

// The module's data when it has at least a header's worth; false otherwise.
static bool module_view(const ScriptModule* module, const uint8_t** data, uint64_t* size) {
  *data = nullptr;
  *size = 0;
  if (!module) return false;
  const ScriptVmNeighbourOps* ops = script_vm_neighbours();
  if (ops->module_data(ops->context, module, data, size) != 0 || !*data || *size < SCRIPT_CHUNK_HEADER) {
    *data = nullptr;
    *size = 0;
    return false;
  }
  return true;
}

// UINT32_MAX stands for an id that could not be obtained.
static uint32_t module_id_of(const ScriptModule* module) {
  uint32_t id = 0;
  const ScriptVmNeighbourOps* ops = script_vm_neighbours();
  if (ops->module_id(ops->context, module, &id) != 0) return UINT32_MAX;
  return id;
}

// The live identity of a chunk inside its module's data; false when it lies outside or
// beyond 4 GiB into it.
static bool live_identity(const ScriptModule* module, const uint8_t* chunk, ScriptPrototypeIdentity* out) {
  const uint8_t* data;
  uint64_t size;
  if (!module_view(module, &data, &size) || !chunk) return false;
  const uintptr_t at = (uintptr_t)chunk, base = (uintptr_t)data;
  // The test against base comes first, as the subtraction would wrap for a chunk below it. The
  // offset must fit 32 bits because that is how the identity record stores it.
  if (at < base || at - base >= size || at - base > UINT32_MAX) return false;
  out->module_data_word = read_u32(data + 12);
  out->module_id = module_id_of(module);
  out->chunk_offset = (uint32_t)(at - base);
  // Callers decide whether the function is bindable; same_identity does not compare this field.
  out->bindable = 0;
  return true;
}

static bool same_identity(const ScriptPrototypeIdentity* a, const ScriptPrototypeIdentity* b) {
  return a->module_data_word == b->module_data_word && a->module_id == b->module_id &&
         a->chunk_offset == b->chunk_offset;
}

// A share holds one reference on its next share, so freeing a share passes the release down the
// chain. The walk stops at the first share that still has other holders.
void script_chunk_share_release(ScriptChunkShare* share) {
  while (share && share->references) {
    if (--share->references) return;
    ScriptChunkShare* next = share->next;
    module_release(share->module);
    free(share->owned);
    free(share);
    share = next;
  }
}

// Drops whatever the prototype holds, null members included, so it also serves half-built ones. It
// does not unlink from the cache, so the prototype must be unlisted first. Bytes handed over to a
// share are not freed twice, because the handover sets private_copy to null.
static void prototype_destroy(ScriptPrototype* p) {
  chunk_clear(&p->funcref);
  module_release(p->module);
  script_chunk_share_release(p->identity_share);
  script_chunk_share_release(p->bytes_share);
  free(p->private_copy);
  free(p);
}

void script_prototype_free_unused(ScriptPrototype* prototype) {
  if (!prototype || prototype->listed || prototype->funcref.references) return;
  prototype_destroy(prototype);
}

static ScriptPrototype* prototype_new(void) {
  ScriptPrototype* p = (ScriptPrototype*)calloc(1, sizeof *p);
  // The back link lets script_funcref_release reach the prototype when a caller holds nothing but
  // the funcref.
  if (p) p->funcref.prototype = p;
  return p;
}

// Takes no reference for the caller: without script_funcref_retain, dropping the module or the
// cache frees the function. A null chunk is a success with a null result.
int script_prototype_get(ScriptPrototype** cache, const ScriptChunkSource* source, ScriptFuncRef** out) {
  if (out) *out = nullptr;
  if (!cache || !source || !out) return 22;
  if (!source->chunk) return 0;
  for (ScriptPrototype* p = *cache; p; p = p->next) {
    if (p->listed && p->module == source->module && p->chunk == source->chunk) {
      *out = &p->funcref;
      return 0;
    }
  }
  // A function restored from a replay becomes the live one once its module loads with
  // the same code.
  ScriptPrototypeIdentity live;
  if (source->module && live_identity(source->module, source->chunk, &live)) {
    for (ScriptPrototype* p = *cache; p; p = p->next) {
      // Only a restored function that is bindable and has no module yet can be adopted. The
      // recorded identity is checked first since it is cheap; equal code is then confirmed by
      // decoding the source.
      if (!p->restored || !p->identity_record.bindable || p->module || !same_identity(&p->identity_record, &live)) {
        continue;
      }
      ScriptFuncRef probe = {};
      const int rc = script_chunk_decode(&probe, source->chunk, source->size);
      if (rc) return rc;
      const int equal = script_chunk_equal(&probe, &p->funcref);
      chunk_clear(&probe);
      if (!equal) continue;
      if (module_retain(source->module)) return 132;
      // Adoption changes module and chunk but not the stored identity, so values already holding
      // this function still compare equal. The next lookup finds it in the first loop.
      p->module = source->module;
      p->chunk = source->chunk;
      *out = &p->funcref;
      return 0;
    }
  }
  ScriptPrototype* p = prototype_new();
  if (!p) return 12;
  const int rc = script_chunk_decode(&p->funcref, source->chunk, source->size);
  if (rc) {
    free(p);
    return rc;
  }
  // The module is retained before the prototype is linked, so a refusal can undo everything
  // without touching the cache.
  if (module_retain(source->module)) {
    chunk_clear(&p->funcref);
    free(p);
    return 132;
  }
  p->module = source->module;
  p->chunk = source->chunk;
  p->listed = 1;
  p->cache_list = cache;
  p->next = *cache;
  *cache = p;
  *out = &p->funcref;
  return 0;
}

// Unlinks every listed prototype the filter picks and frees the unused ones.
static void drop_where(ScriptPrototype** cache, const ScriptModule* module, bool all) {
  ScriptPrototype** link = cache;
  while (*link) {
    ScriptPrototype* p = *link;
    if (all || p->module == module) {
      *link = p->next;
      p->next = nullptr;
      p->listed = 0;
      // May free p, which is why it is unlinked first and not used afterwards.
      script_prototype_free_unused(p);
    } else {
      link = &p->next;
    }
  }
}

int script_prototype_drop_module(ScriptPrototype** cache, const ScriptModule* module) {
  if (!cache || !module) return 22;
  drop_where(cache, module, false);
  return 0;
}

void script_prototype_drop_all(ScriptPrototype** cache) {
  if (cache) drop_where(cache, nullptr, true);
}

// True when the registry still has this very module loaded under its id, and some binding names
// the same module, chunk and identity. Restored prototypes use the recorded id, not the module's
// own.
static bool binding_holds(const ScriptPrototype* p, const ScriptFunctionBinding* bindings,
                          const ScriptModuleRegistry* registry) {
  const ScriptVmNeighbourOps* ops = script_vm_neighbours();
  uint32_t state = 0;
  ScriptModule* row_module = nullptr;
  const uint32_t id = p->restored ? p->identity_record.module_id : module_id_of(p->module);
  if (ops->registry_row(ops->context, registry, id, &state, &row_module) != 0) return false;
  if (state != SCRIPT_MODULE_LOADED || !row_module || row_module != p->module) return false;
  const void* mine = script_funcref_identity(&p->funcref);
  for (const ScriptFunctionBinding* b = bindings; b; b = b->next) {
    if (b->module == p->module && b->chunk == p->chunk && b->prototype &&
        script_funcref_identity(&b->prototype->funcref) == mine) {
      return true;
    }
  }
  return false;
}

// Writes a blob that script_chunk_decode accepts, plus the identity record needed to restore it.
// The identity, blob and size are handed out only on success, and the caller then owns the
// malloc'd blob.
int script_funcref_encode(const ScriptFuncRef* funcref, const ScriptFunctionBinding* bindings,
                          const ScriptModuleRegistry* registry, ScriptPrototypeIdentity* identity_out,
                          uint8_t** blob_out, uint64_t* size_out) {
  if (blob_out) *blob_out = nullptr;
  if (size_out) *size_out = 0;
  if (!funcref || !identity_out || !blob_out || !size_out || !funcref->prototype) return 22;
  const ScriptPrototype* p = funcref->prototype;
  ScriptPrototypeIdentity identity = {};
  // A restored function passes on the identity it was restored with, so it can be encoded again
  // even when its module never loaded.
  if (p->restored) {
    identity = p->identity_record;
    identity.bindable = p->identity_record.bindable && p->listed ? 1 : 0;
  } else {
    const uint8_t* data;
    uint64_t size;
    if (!module_view(p->module, &data, &size) || !p->chunk) return 120;
    if (!live_identity(p->module, p->chunk, &identity)) return 34;
    identity.bindable = p->listed ? 1 : 0;
  }
  const uint64_t code_count = funcref->code_count, entry_count = funcref->entry_count;
  for (uint64_t i = 0; i < entry_count && funcref->entries; ++i) {
    if (funcref->entries[i].start > code_count) return 34;
  }
  // Four times 0x3FFFFFFB is 0xFFFFFFEC, so this limit keeps the subtraction in the entry check
  // from going below zero. Together the two checks keep the blob's offsets within 32 bits.
  if (code_count > 0x3FFFFFFBu) return 132;
  const uint64_t record_base = SCRIPT_CHUNK_HEADER + 4 * code_count;
  if (entry_count > (0xFFFFFFECu - 4 * code_count) / SCRIPT_CHUNK_RECORD) return 132;
  if ((code_count && !funcref->code) || (entry_count && !funcref->entries)) return 22;
  // The binding check can only withdraw bindable, never grant it, and is skipped when either the
  // registry or the bindings are missing.
  if (identity.bindable && registry && bindings && !binding_holds(p, bindings, registry)) identity.bindable = 0;
  const uint64_t size = record_base + SCRIPT_CHUNK_RECORD * entry_count;
  uint8_t* blob = (uint8_t*)malloc(size);
  if (!blob) return 12;
  write_u32(blob, SCRIPT_CHUNK_MAGIC);
  write_u32(blob + 4, (uint32_t)record_base);
  write_u32(blob + 8, (uint32_t)size);
  // The second and third bounds are both the total size, so nothing follows the entry records.
  write_u32(blob + 12, (uint32_t)size);
  for (uint64_t i = 0; i < code_count; ++i) write_u32(blob + SCRIPT_CHUNK_HEADER + 4 * i, funcref->code[i]);
  for (uint64_t i = 0; i < entry_count; ++i) {
    const uint32_t offset = (uint32_t)(record_base + SCRIPT_CHUNK_RECORD * i);
    uint8_t* r = blob + offset;
    // Same self-check the decoder makes: the negated offset plus the offset gives zero.
    write_u32(r, 0u - offset);
    write_u32(r + 4, funcref->entries[i].start);
    write_u32(r + 8, funcref->entries[i].lo);
    write_u32(r + 12, funcref->entries[i].hi);
  }
  *identity_out = identity;
  *blob_out = blob;
  *size_out = size;
  return 0;
}

// A prototype of the module whose identity is that of the restored chunk and whose code
// is equal.
static ScriptPrototype* restore_match(ScriptPrototype* cache, const ScriptPrototypeIdentity* identity,
                                      const ScriptModule* module, const ScriptFuncRef* decoded) {
  for (ScriptPrototype* p = cache; p; p = p->next) {
    if (p->module != module) continue;
    ScriptPrototypeIdentity theirs;
    if (p->restored) {
      theirs = p->identity_record;
    } else if (!live_identity(p->module, p->chunk, &theirs)) {
      continue;
    }
    if (same_identity(&theirs, identity) && script_chunk_equal(&p->funcref, decoded)) return p;
  }
  return nullptr;
}

// Builds an unlisted prototype from replay bytes, which are copied, so the caller's buffer may go
// afterwards. No reference is taken for the caller.
int script_prototype_restore(ScriptPrototype** cache, const ScriptPrototypeIdentity* identity, const uint8_t* bytes,
                             uint64_t size, const void* replay_owner, ScriptModule* module, ScriptFuncRef** out) {
  if (out) *out = nullptr;
  if (!cache || !identity || !bytes || !out || identity->module_id >= 50 || identity->bindable > 1) return 22;
  ScriptPrototype* p = prototype_new();
  if (!p) return 12;
  int rc = script_chunk_decode(&p->funcref, bytes, size);
  if (rc) {
    free(p);
    return rc;
  }
  p->private_copy = (uint8_t*)malloc(size);
  if (!p->private_copy) {
    prototype_destroy(p);
    return 12;
  }
  memcpy(p->private_copy, bytes, size);
  p->private_size = size;
  ScriptPrototype* found = identity->bindable && module ? restore_match(*cache, identity, module, &p->funcref) : nullptr;
  if (found) {
    // The new prototype will use the address of found's private bytes as its identity. Moving
    // those bytes into a share keeps them alive if found is destroyed first; otherwise the address
    // could be reused for something else. The pointer in found->identity stays valid, as only the
    // ownership moves.
    if (found->restored && !found->identity_share && !found->bytes_share && found->identity == found->private_copy) {
      ScriptChunkShare* share = (ScriptChunkShare*)calloc(1, sizeof *share);
      if (!share) {
        prototype_destroy(p);
        return 12;
      }
      share->pointer = found->private_copy;
      share->references = 1;
      share->live = 1;
      share->owned = found->private_copy;
      found->bytes_share = share;
      found->private_copy = nullptr;
    }
    ScriptChunkShare* bytes_share = found->identity_share ? found->identity_share->next : found->bytes_share;
    if (module_retain(module)) {
      prototype_destroy(p);
      return 132;
    }
    // Stored before the share is checked, so that prototype_destroy also returns the module
    // reference on failure.
    p->module = module;
    if (bytes_share) {
      if (bytes_share->references == UINT64_MAX) {
        prototype_destroy(p);
        return 132;
      }
      ++bytes_share->references;
      p->bytes_share = bytes_share;
    }
    p->chunk = found->chunk;
    p->identity = script_funcref_identity(&found->funcref);
  } else {
    // Without a match the module stays null and the private copy serves as both chunk and
    // identity. That null module is what lets script_prototype_get adopt the function later, once
    // it is listed.
    p->chunk = p->private_copy;
    p->identity = p->private_copy;
  }
  p->identity_record = *identity;
  p->replay_owner = replay_owner;
  p->restored = 1;
  p->listed = 0;
  p->cache_list = cache;
  *out = &p->funcref;
  return 0;
}

// Makes a answer with b's identity by giving both the same share. Both must be unlisted, restored
// for this replay owner and meant for the same cache; a differing record or code gives 42.
int script_prototype_merge(ScriptPrototype* a, ScriptPrototype* b, const void* replay_owner) {
  if (!a || !b || !a->restored || !b->restored || a->replay_owner != replay_owner || b->replay_owner != replay_owner ||
      a->listed || b->listed || a->cache_list != b->cache_list) {
    return 22;
  }
  if (!same_identity(&a->identity_record, &b->identity_record) || !script_chunk_equal(&a->funcref, &b->funcref)) {
    return 42;
  }
  // A prototype restored over another one already answers with that one's identity; taking a
  // different one would split it from the values that share it. Checked before b gains a share,
  // so a refused merge leaves both as they were.
  if (!a->identity_share && a->identity && a->identity != a->private_copy &&
      a->identity != script_funcref_identity(&b->funcref)) {
    return 42;
  }
  if (!b->identity_share) {
    ScriptChunkShare* share = (ScriptChunkShare*)calloc(1, sizeof *share);
    if (!share) return 12;
    // The share takes its own module reference, since it can outlive b when a still holds it.
    if (module_retain(b->module)) {
      free(share);
      return 132;
    }
    share->pointer = script_funcref_identity(&b->funcref);
    share->module = b->module;
    share->references = 1;
    if (b->bytes_share) {
      if (b->bytes_share->references == UINT64_MAX) {
        module_release(share->module);
        free(share);
        return 132;
      }
      // This reference belongs to the new share, not to b, and is given back when
      // script_chunk_share_release walks to next.
      ++b->bytes_share->references;
      share->next = b->bytes_share;
    }
    b->identity_share = share;
  }
  ScriptChunkShare* share = b->identity_share;
  // A share goes live once a prototype holding it is listed. From then on its identity may be in
  // use, so no further merges are accepted, not even a repeated one.
  if (share->live) return 16;
  if (a->identity_share == share) return 0;
  if (a->identity_share) return 22;
  if (share->references == UINT64_MAX) return 132;
  ++share->references;
  a->identity_share = share;
  return 0;
}

static ScriptPrototype* owned_by(const ScriptFuncRef* funcref, const void* replay_owner) {
  if (!funcref || !funcref->prototype || funcref->prototype->replay_owner != replay_owner) return nullptr;
  return funcref->prototype;
}

// Tests exactly what script_prototype_list requires and changes nothing, so a batch can be checked
// before any of it is listed.
int script_prototype_check_restored(const ScriptFuncRef* funcref, const void* replay_owner) {
  const ScriptPrototype* p = owned_by(funcref, replay_owner);
  return p && p->restored && !p->listed && p->cache_list ? 0 : 22;
}

int script_prototype_list(ScriptFuncRef* funcref, const void* replay_owner) {
  ScriptPrototype* p = owned_by(funcref, replay_owner);
  if (!p || !p->restored || p->listed || !p->cache_list) return 22;
  // Inserted at the head, so it is met before older prototypes in lookups.
  p->next = *p->cache_list;
  *p->cache_list = p;
  p->listed = 1;
  if (p->identity_share) p->identity_share->live = 1;
  return 0;
}

// Ends the replay's claim, after which listing or merging under that owner is refused. A listed
// function that has gained a module stays cached; one without a module is unlinked, and freed
// unless referenced.
void script_prototype_detach_owner(ScriptFuncRef* funcref, const void* replay_owner) {
  ScriptPrototype* p = owned_by(funcref, replay_owner);
  if (!p) return;
  p->replay_owner = nullptr;
  if (!p->listed || p->module || !p->cache_list) return;
  for (ScriptPrototype** link = p->cache_list; *link; link = &(*link)->next) {
    if (*link == p) {
      *link = p->next;
      break;
    }
  }
  p->next = nullptr;
  p->listed = 0;
  script_prototype_free_unused(p);
}
