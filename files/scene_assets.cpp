/*
 * Keeps a table of loaded files in groups of reference-counted entries, and a separate fixed-size
 * hash registry that maps asset keys to small numbers. An acquire claims an entry by path; the
 * lookup then asks for the file size, the load books a shared buffer and starts the read, and
 * polling or pumping finishes it and unpacks LZ data. Acquire, pump and the ordering of deferred
 * entries start a load only when none is in flight, and the other claims wait their turn. Released
 * data stays cached until space is needed. All steps share the table's byte count, in-flight
 * count, last error and single file service.
 */
#include "files/scene_assets.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"
#include "host/common/status.h"

namespace {

// Clears the whole status first so that no field of an earlier error survives beside the new kind
// and code.
void last_error(SceneAssetTable* t, int32_t kind, int32_t code, uint64_t transferred = 0) {
  t->last_error = FileStatus{};
  t->last_error.kind = kind;
  t->last_error.code = code;
  t->last_error.transferred = transferred;
}

bool valid(const SceneAssetTable* t, uint32_t group, uint32_t index) {
  return t && group < (uint32_t)SCENE_ASSET_GROUPS && index < (uint32_t)SCENE_ASSET_ENTRIES;
}

SceneAsset* at(SceneAssetTable* t, uint32_t group, uint32_t index) { return &t->groups[group][index]; }

bool holds_data(const SceneAsset* e) { return e->buffer != nullptr; }

// The test for what may be evicted to gain memory. Entries that are claimed, loading or referenced
// fail it, so an entry cannot be pushed out by its own load.
bool idle_with_data(const SceneAsset* e) {
  return holds_data(e) && e->references == 0 && e->state == SCENE_ASSET_IDLE;
}

// The idle entry of the group with data and the smallest order, or -1.
int32_t least_recent(SceneAssetTable* t, uint32_t group) {
  // A strict comparison, so equal orders go to the lower index: orders 7, 3, 3 give index 1. Order
  // is set on acquire, not on release, and a deferred acquire sets 0, which makes that entry the
  // first choice once idle.
  int32_t best = -1;
  for (int32_t i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
    const SceneAsset* e = at(t, group, (uint32_t)i);
    if (idle_with_data(e) && (best < 0 || e->order < at(t, group, (uint32_t)best)->order)) best = i;
  }
  return best;
}

// Folds ASCII letters only, so the result does not depend on the locale.
int fold(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Compares at most SCENE_ASSET_PATH bytes and ignores case: "Cab" sorts before "cAd" because b
// comes before d.
int path_compare(const char* a, const char* b) {
  for (size_t i = 0; i < SCENE_ASSET_PATH; ++i) {
    int x = fold((unsigned char)a[i]), y = fold((unsigned char)b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// Takes an ended request's result and closes it; true when both went well and every byte
// came.
bool finish_request(SceneAssetTable* t, SceneAsset* e, bool* closed) {
  uint64_t total = 0;
  FileStatus status;
  // A failed wait does not end the function, since the request must still be closed. If the close
  // fails too, its status replaces the one from the wait.
  bool ok = file_request_wait(e->request, &total, &status);
  if (!ok) t->last_error = status;
  FileStatus close_status;
  FileRequestResult result;
  *closed = file_request_close_status(&e->request, &close_status, &result) == 0;
  // The request is still open, so its buffer must stay; the caller sees closed as false and leaves
  // the entry loading.
  if (!*closed) {
    t->last_error = close_status;
    return false;
  }
  // A short read is a failure even with a good status: 900 bytes for a size of 1000 records
  // READ_FAILED with 900 transferred.
  if (ok && total != (uint64_t)e->size) {
    last_error(t, FILE_STATUS_READ_FAILED, 0, total);
    return false;
  }
  return ok;
}

void drop_data(SceneAssetTable* t, SceneAsset* e) {
  // The size is subtracted before it is zeroed, and only when there is a buffer, so the table's
  // count stays the sum of the held sizes. Path, state and references are left to the caller.
  if (e->buffer) t->loaded_bytes -= e->size;
  shared_buffer_release(&e->buffer);
  e->data = nullptr;
  e->size = 0;
}

// A shared buffer of n bytes, freeing idle data while memory runs out.
SharedBuffer* buffer_make(SceneAssetTable* t, uint32_t group, int64_t n) {
  for (;;) {
    SharedBuffer* b = shared_buffer_create((uint64_t)n);
    if (b) return b;
    // Each retry follows an eviction that freed something, so the loop ends either with a buffer
    // or when nothing idle is left.
    if (scene_asset_free_bytes(t, group, n) <= 0) {
      last_error(t, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
      return nullptr;
    }
  }
}

bool start_lookup(SceneAssetTable* t, uint32_t group, uint32_t index, FileVolume* mount, int32_t* error) {
  if (scene_asset_lookup(t, group, index, mount)) return true;
  // Some failures set a kind but no code, such as an empty file; those are reported as ZARN_EIO so
  // that the caller never sees 0 for a failure.
  if (error) *error = t->last_error.code ? t->last_error.code : ZARN_EIO;
  return false;
}

}  // namespace

void scene_asset_table_init(SceneAssetTable* t) {
  if (!t) return;
  // Overwrites the table without releasing anything, so a table in use has to be cleared first.
  memset(t, 0, sizeof *t);
  for (auto& group : t->groups) {
    for (SceneAsset& e : group) e.type = -1;
  }
  // Orders count from 1 because 0 marks a deferred entry.
  for (int32_t& o : t->order) o = 1;
}

// Evicts entries whatever their reference count. Returns 1 when no request or handle is left and 0
// when something is still open; loads that are still running are skipped, so the caller can call
// again later.
int scene_asset_table_clear(SceneAssetTable* t) {
  if (!t) return 0;
  int all = 1;
  for (uint32_t g = 0; g < (uint32_t)SCENE_ASSET_GROUPS; ++g) {
    for (uint32_t i = 0; i < (uint32_t)SCENE_ASSET_ENTRIES; ++i) {
      SceneAsset* e = at(t, g, i);
      if (e->path[0] == 0 && !e->buffer && !e->request && !e->handle) continue;
      if (e->request && scene_asset_poll(t, g, i) == 1) {
        all = 0;
        continue;
      }
      // An eviction may return 0 and still have emptied the entry, when its request closed with a
      // bad status. Only a request or handle left open counts against the result.
      if (!scene_asset_evict(t, g, i) && (e->request || e->handle)) all = 0;
    }
  }
  return all;
}

// Does not look at the reference count; callers decide whether the entry may go. A 0 with the
// handle or request still set means the entry was kept, while a 0 after a closed request with a
// bad status means it was emptied all the same.
int scene_asset_evict(SceneAssetTable* t, uint32_t group, uint32_t index) {
  if (!valid(t, group, index)) return 0;
  SceneAsset* e = at(t, group, index);
  int ok = 1;
  if (e->handle) {
    FileStatus status;
    // An entry priority of 0 is replaced by 100 for the close.
    if (!file_service_close_sync(t->service, e->priority ? e->priority : 100, &e->handle, &status)) {
      t->last_error = status;
      return 0;
    }
  }
  if (e->request) {
    if (!e->asynchronous || e->state != SCENE_ASSET_LOADING) {
      last_error(t, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
      return 0;
    }
    FileStatus status;
    FileRequestResult result;
    // As long as the request is open it may still write into the buffer, so a failed close returns
    // before drop_data.
    if (file_request_close_status(&e->request, &status, &result) != 0) {
      t->last_error = status;
      return 0;
    }
    t->loads_in_flight--;
    if (status.kind != FILE_STATUS_OK || status.code != 0) {
      t->last_error = status;
      ok = 0;
    }
  } else if (e->asynchronous && e->state == SCENE_ASSET_LOADING) {
    return 0;
  }
  drop_data(t, e);
  memset(e->path, 0, sizeof e->path);
  e->state = SCENE_ASSET_IDLE;
  e->asynchronous = 0;
  e->priority = 0;
  e->order = 0;
  e->type = -1;
  e->references = 0;
  return ok;
}

// Best effort: it returns no result, and a load goes on even when the budget is still exceeded.
// Idle entries of the other groups go first, in table order, then those of this group from the
// lowest order up.
void scene_asset_make_room(SceneAssetTable* t, uint32_t group, int64_t bytes) {
  if ((int64_t)t->loaded_bytes + bytes <= SCENE_ASSET_BUDGET) return;
  for (uint32_t g = 0; g < (uint32_t)SCENE_ASSET_GROUPS; ++g) {
    if (g == group) continue;
    for (uint32_t i = 0; i < (uint32_t)SCENE_ASSET_ENTRIES; ++i) {
      if ((int64_t)t->loaded_bytes + bytes <= SCENE_ASSET_BUDGET) return;
      if (idle_with_data(at(t, g, i))) scene_asset_evict(t, g, i);
    }
  }
  while ((int64_t)t->loaded_bytes + bytes > SCENE_ASSET_BUDGET) {
    int32_t i = least_recent(t, group);
    if (i < 0) return;
    scene_asset_evict(t, group, (uint32_t)i);
  }
}

// Returns what was really freed, which can be more or less than asked. For 100 bytes, evicting
// entries of 60 and 70 returns 130. Unlike scene_asset_make_room it ignores the budget and serves
// failed allocations.
int64_t scene_asset_free_bytes(SceneAssetTable* t, uint32_t group, int64_t bytes) {
  int64_t freed = 0;
  for (uint32_t g = 0; g < (uint32_t)SCENE_ASSET_GROUPS && freed < bytes; ++g) {
    if (g == group) continue;
    for (uint32_t i = 0; i < (uint32_t)SCENE_ASSET_ENTRIES && freed < bytes; ++i) {
      SceneAsset* e = at(t, g, i);
      if (!idle_with_data(e)) continue;
      // Read before the eviction, which sets the size to zero.
      int64_t size = e->size;
      if (scene_asset_evict(t, g, i)) freed += size;
    }
  }
  while (freed < bytes) {
    int32_t i = least_recent(t, group);
    if (i < 0) break;
    int64_t size = at(t, group, (uint32_t)i)->size;
    // least_recent would pick the same entry again, so a failed eviction ends the loop.
    if (!scene_asset_evict(t, group, (uint32_t)i)) break;
    freed += size;
  }
  return freed;
}

bool scene_asset_load(SceneAssetTable* t, uint32_t group, uint32_t index, int64_t n) {
  SceneAsset* e = at(t, group, index);
  // Only an entry without data may load; otherwise the old buffer would be lost and its bytes
  // counted twice.
  if (e->buffer || e->data || e->request || e->handle) {
    last_error(t, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
    return false;
  }
  // Refuses empty files and also sizes above INT32_MAX, which scene_asset_lookup turns negative:
  // 3000000000 arrives as -1294967296.
  if (n <= 0) {
    last_error(t, FILE_STATUS_UNSUPPORTED, 0);
    return false;
  }
  scene_asset_make_room(t, group, n);
  // Keeps the running total within 32 bits. The sum is made in 64 bits, so the test itself cannot
  // overflow.
  if ((int64_t)t->loaded_bytes + n > INT32_MAX) {
    last_error(t, FILE_STATUS_SYSTEM, ZARN_EOVERFLOW);
    return false;
  }
  SharedBuffer* b = buffer_make(t, group, n);
  if (!b) return false;
  e->buffer = b;
  e->data = shared_buffer_data(b);
  e->size = (int32_t)n;
  // Booked before the read starts, so the budget checks already count a load that is still
  // running.
  t->loaded_bytes += (int32_t)n;
  if (e->asynchronous) {
    FileStatus status;
    if (!file_request_load_into(&e->request, t->service, e->path, e->data, (uint64_t)n, &status)) {
      t->last_error = status;
      // A request can exist although the start failed. It is waited for and closed before the
      // buffer is dropped, so nothing can write into released memory. The first error stays in
      // last_error.
      if (e->request) {
        FileRequestResult result;
        FileStatus ignored;
        file_request_wait(e->request, nullptr, &ignored);
        file_request_close_status(&e->request, &ignored, &result);
      }
      drop_data(t, e);
      return false;
    }
    e->state = SCENE_ASSET_LOADING;
    t->loads_in_flight++;
    return true;
  }
  FileStatus status;
  if (!file_service_read_exact_sync(t->service, e->path, e->data, (uint64_t)n, e->priority, &e->handle, &status)) {
    t->last_error = status;
    drop_data(t, e);
    return false;
  }
  if (!scene_asset_unpack(t, group, index)) return false;
  e->state = SCENE_ASSET_IN_USE;
  return true;
}

bool scene_asset_lookup(SceneAssetTable* t, uint32_t group, uint32_t index, FileVolume* mount) {
  SceneAsset* e = at(t, group, index);
  uint32_t size = 0;
  FileStatus status;
  // The size is asked for first because the buffer is allocated to fit and the read must deliver
  // exactly that many bytes.
  if (!file_service_query_size(t->service, mount, e->path, &size, &status)) {
    fprintf(stderr, "scene asset lookup failed: group=%u index=%u path=%s status=%d native=%d\n", group, index,
            e->path, status.kind, status.code);
    t->last_error = status;
    return false;
  }
  return scene_asset_load(t, group, index, (int64_t)(int32_t)size);
}

bool scene_asset_unpack(SceneAssetTable* t, uint32_t group, uint32_t index) {
  SceneAsset* e = at(t, group, index);
  uint64_t decoded = 0, start = 0;
  int rc = lz_parse_header(e->data, (uint64_t)e->size, &decoded, &start);
  // A file that is not an LZ stream is already in its final form and stays in its buffer.
  if (rc == LZ_NOT_STREAM) return true;
  if (rc != LZ_OK || decoded == 0 || decoded > 0xFFFFFFFFull) {
    last_error(t, FILE_STATUS_BAD_REQUEST, 0);
    return false;
  }
  // The packed bytes count until the decoded ones replace them.
  scene_asset_make_room(t, group, (int64_t)decoded);
  // Both buffers exist during decoding, so packed and decoded sizes must fit together: 300 and
  // 1000 bytes count as 1300 here and as 1000 afterwards.
  if ((int64_t)t->loaded_bytes + (int64_t)decoded > INT32_MAX) {
    last_error(t, FILE_STATUS_SYSTEM, ZARN_EOVERFLOW);
    return false;
  }
  SharedBuffer* b = buffer_make(t, group, (int64_t)decoded);
  if (!b) return false;
  uint64_t produced = 0;
  // Decodes into the new buffer and leaves the entry alone until the size is confirmed; on failure
  // only the new buffer is released.
  if (lz_decode_exact(e->data, (uint64_t)e->size, shared_buffer_data(b), decoded, &produced) != LZ_OK ||
      produced != decoded) {
    shared_buffer_release(&b);
    last_error(t, FILE_STATUS_BAD_REQUEST, 0);
    return false;
  }
  // Adds just the difference, 700 for 300 packed and 1000 decoded bytes, and must come before
  // e->size changes.
  t->loaded_bytes += (int32_t)decoded - e->size;
  shared_buffer_release(&e->buffer);
  e->buffer = b;
  e->data = shared_buffer_data(b);
  e->size = (int32_t)decoded;
  return true;
}

// Returns 1 while the load is running or its request could not be closed, 2 when it finished with
// others in flight, 3 when it was the last one, and -1 when it failed or there was nothing to
// poll.
int scene_asset_poll(SceneAssetTable* t, uint32_t group, uint32_t index) {
  if (!valid(t, group, index)) return -1;
  SceneAsset* e = at(t, group, index);
  if (!e->asynchronous || e->state != SCENE_ASSET_LOADING || !e->request) return -1;
  int32_t done = 0;
  FileStatus status;
  file_request_poll(e->request, &done, &status);
  if (!done) return 1;
  bool closed = false;
  bool ok = finish_request(t, e, &closed);
  if (!closed) return 1;  // tried again on the next poll
  if (ok) ok = scene_asset_unpack(t, group, index);
  e->asynchronous = 0;
  // Reached only once the request is closed, on success and failure alike, so every started load
  // is taken off the count once.
  t->loads_in_flight--;
  if (!ok) {
    // Data that did not arrive whole is never handed out.
    drop_data(t, e);
    e->state = SCENE_ASSET_IDLE;
    return -1;
  }
  // The last holder may have released the entry during the load; the data is then kept as idle
  // cache.
  e->state = e->references > 0 ? SCENE_ASSET_IN_USE : SCENE_ASSET_IDLE;
  return t->loads_in_flight == 0 ? 3 : 2;
}

int32_t scene_asset_next_pending(SceneAssetTable* t, uint32_t group, uint32_t* found_group) {
  for (uint32_t step = 0; step < (uint32_t)SCENE_ASSET_GROUPS; ++step) {
    // Starts with the given group and then takes the others in rising order: for group 2 the
    // sequence is 2, 0, 1, 3 and so on.
    uint32_t g = step == 0 ? group : (step <= group ? step - 1 : step);
    int32_t kept = -1;
    for (int32_t i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
      const SceneAsset* e = at(t, g, (uint32_t)i);
      // Deferred entries (order 0) wait for their ordering.
      if (e->state != SCENE_ASSET_CLAIMED || e->order == 0) continue;
      // The smallest order wins, so claims within a group load in the order they were made.
      if (kept < 0 || (uint32_t)e->order < (uint32_t)at(t, g, (uint32_t)kept)->order) kept = i;
    }
    if (kept >= 0) {
      *found_group = g;
      return kept;
    }
  }
  return -1;
}

int scene_asset_pump(SceneAssetTable* t, FileService* service, FileVolume* mount, const int32_t* priority) {
  // A table is tied to the first service it is given; another one is refused, since open requests
  // belong to the first.
  if (!t || !service || (t->service && t->service != service)) return 0;
  (void)priority;
  t->service = service;
  for (uint32_t g = 0; g < (uint32_t)SCENE_ASSET_GROUPS; ++g) {
    for (uint32_t i = 0; i < (uint32_t)SCENE_ASSET_ENTRIES; ++i) {
      SceneAsset* e = at(t, g, i);
      if (e->asynchronous && e->state == SCENE_ASSET_LOADING) {
        int rc = scene_asset_poll(t, g, i);
        if (rc < 0) return 0;
        // The last load has ended, so the next claim starts at once, looked for in the same group
        // first.
        if (rc == 3) {
          uint32_t ng = 0;
          int32_t ni = scene_asset_next_pending(t, g, &ng);
          if (ni >= 0 && !scene_asset_lookup(t, ng, (uint32_t)ni, mount)) return 0;
        }
      } else if (e->state == SCENE_ASSET_CLAIMED && e->order != 0 && t->loads_in_flight == 0) {
        if (!scene_asset_lookup(t, g, i, mount)) return 0;
      }
    }
  }
  return 1;
}

bool scene_asset_acquire(SceneAssetTable* t, FileService* service, uint32_t group, const char* path,
                         int32_t type, int32_t deferred, const int32_t* priority, int32_t* index, int32_t* error) {
  if (index) *index = -1;
  if (error) *error = 0;
  if (!index || !error) return false;
  // A deferred claim starts no load, so it needs neither a service nor a priority.
  if (!t || group >= (uint32_t)SCENE_ASSET_GROUPS || !path || (!deferred && (!service || !priority)) ||
      (service && t->service && t->service != service)) {
    *error = ZARN_EINVAL;
    return false;
  }
  // The path must fit with its terminator; a truncated one could match or load the wrong file.
  if (strnlen(path, SCENE_ASSET_PATH) >= (size_t)SCENE_ASSET_PATH) {
    *error = ZARN_ENAMETOOLONG;
    return false;
  }
  if (service) t->service = service;
  SceneAsset* entries = t->groups[group];
  for (int32_t i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
    SceneAsset* e = &entries[i];
    // An exact, case-sensitive match, unlike the ordering of deferred entries.
    if (e->path[0] == 0 || strcmp(e->path, path) != 0) continue;
    if (e->references == INT32_MAX || (!deferred && t->order[group] == INT32_MAX)) {
      *error = ZARN_EOVERFLOW;
      return false;
    }
    // Reusing an entry renews its place in the order, so it is evicted later; a deferred request
    // sets it to 0 instead.
    e->order = deferred ? 0 : t->order[group]++;
    // Cached data is in use again without a load. A claimed or loading entry keeps its state, so
    // its load still runs to the end.
    if (e->state == SCENE_ASSET_IDLE) e->state = SCENE_ASSET_IN_USE;
    e->references++;
    *index = i;
    return true;
  }
  int32_t chosen = -1;
  for (int32_t i = 0; i < SCENE_ASSET_ENTRIES && chosen < 0; ++i) {
    // An entry without data is preferred, so cached files are evicted only when the group has no
    // empty one left.
    if (entries[i].state == SCENE_ASSET_IDLE && entries[i].references == 0 && !holds_data(&entries[i])) chosen = i;
  }
  if (chosen < 0) chosen = least_recent(t, group);
  if (chosen < 0) {
    *error = ZARN_ENOSPC;
    return false;
  }
  // Also run for an empty entry, to reset its leftover path and fields.
  if (!scene_asset_evict(t, group, (uint32_t)chosen)) {
    *error = ZARN_EIO;
    return false;
  }
  if (!deferred && t->order[group] == INT32_MAX) {
    *error = ZARN_EOVERFLOW;
    return false;
  }
  SceneAsset* e = &entries[chosen];
  memcpy(e->path, path, strlen(path) + 1);
  e->type = type;
  e->asynchronous = 1;
  e->priority = priority ? *priority : 0;
  e->order = deferred ? 0 : t->order[group]++;
  e->references = 1;
  e->state = SCENE_ASSET_CLAIMED;
  // The claim waits here: a deferred one for scene_asset_order_deferred, the others for the pump
  // to start them after the current load.
  if (deferred || t->loads_in_flight > 0) {
    *index = chosen;
    return true;
  }
  if (!start_lookup(t, group, (uint32_t)chosen, nullptr, error)) {
    // Nobody holds an index to a failed claim: give the entry back.
    scene_asset_evict(t, group, (uint32_t)chosen);
    return false;
  }
  *index = chosen;
  return true;
}

// Returns 0 while other references remain, 1 when the load is still running, 2 when the entry
// became idle or empty, and -1 on failure.
int scene_asset_release(SceneAssetTable* t, uint32_t group, uint32_t index) {
  if (!valid(t, group, index)) return -1;
  SceneAsset* e = at(t, group, index);
  if (e->references <= 0) {
    last_error(t, FILE_STATUS_BAD_REQUEST, ZARN_EINVAL);
    return -1;
  }
  if (--e->references > 0) return 0;
  if (e->asynchronous && e->state == SCENE_ASSET_LOADING) {
    int rc = scene_asset_poll(t, group, index);
    if (rc == 1) return 1;
    if (rc < 0) return scene_asset_evict(t, group, index) ? -1 : -1;
  }
  // A claim whose load never started has nothing worth caching, so the entry is given back.
  if (!holds_data(e)) return scene_asset_evict(t, group, index) ? 2 : -1;
  // The data stays loaded, and an acquire of the same path can take it up without reading the
  // file.
  e->state = SCENE_ASSET_IDLE;
  return 2;
}

bool scene_asset_order_deferred(SceneAssetTable* t, uint32_t group, int32_t type, FileService* service,
                                FileVolume* mount, const int32_t* priority, int32_t* error) {
  if (error) *error = 0;
  if (!error) return false;
  if (!t || group >= (uint32_t)SCENE_ASSET_GROUPS || (type != 8 && type != 11) || !service || !priority ||
      (t->service && t->service != service)) {
    *error = ZARN_EINVAL;
    return false;
  }
  t->service = service;
  // The entries stay where they are (callers hold their indices); only the order of the
  // walk is sorted.
  int32_t sorted[SCENE_ASSET_ENTRIES];
  int32_t count = 0;
  for (int32_t i = 0; i < SCENE_ASSET_ENTRIES; ++i) {
    const SceneAsset* e = at(t, group, (uint32_t)i);
    if (e->state != SCENE_ASSET_CLAIMED || e->type != type || e->order != 0) continue;
    if (memchr(e->path, 0, SCENE_ASSET_PATH) == nullptr) {
      *error = ZARN_EINVAL;
      return false;
    }
    sorted[count++] = i;
  }
  // Insertion sort of indices; equal paths keep their table order.
  for (int32_t i = 1; i < count; ++i) {
    int32_t v = sorted[i], j = i;
    while (j > 0 && path_compare(at(t, group, (uint32_t)sorted[j - 1])->path, at(t, group, (uint32_t)v)->path) > 0) {
      sorted[j] = sorted[j - 1];
      j--;
    }
    sorted[j] = v;
  }
  for (int32_t k = 0; k < count; ++k) {
    SceneAsset* e = at(t, group, (uint32_t)sorted[k]);
    if (t->order[group] == INT32_MAX) {
      *error = ZARN_EOVERFLOW;
      return false;
    }
    // Numbers follow the sorted paths: with the counter at 5, "b", "A" and "c" receive 6, 5 and 7.
    // Only the first can start here, and only when nothing is in flight; the rest wait for the
    // pump.
    e->order = t->order[group]++;
    if (t->loads_in_flight == 0 && e->state == SCENE_ASSET_CLAIMED &&
        !start_lookup(t, group, (uint32_t)sorted[k], mount, error)) {
      return false;
    }
  }
  return true;
}

int asset_registry_create(AssetRegistry** slot) {
  // Returns 1 for a missing or already filled slot, so an existing registry is never leaked, 2
  // when memory runs out and 0 when created.
  if (!slot || *slot) return 1;
  AssetRegistry* r = (AssetRegistry*)calloc(1, sizeof *r);
  if (!r) return 2;
  // Links all nodes into the free list through next. Because 0 is a valid node index, -1 marks the
  // end of a list and an empty bucket.
  for (int16_t i = 0; i < ASSET_REGISTRY_NODES; ++i) {
    r->nodes[i] = {-1, {0, 0}, {-1, -1}, -1, (int16_t)(i + 1 < ASSET_REGISTRY_NODES ? i + 1 : -1)};
  }
  for (int16_t& b : r->buckets) b = -1;
  r->free_head = 0;
  *slot = r;
  return 0;
}

void asset_registry_destroy(AssetRegistry** slot) {
  if (!slot) return;
  free(*slot);
  *slot = nullptr;
}

int asset_key_make(AssetKey* key, int32_t kind, int32_t id) {
  if (!key) return 1;
  *key = AssetKey{};
  // The kind goes above the low 16 bits: kind 2 with id 5 gives 131077 and kind bit 4. An id of
  // 65536 or more reaches into the kind's bits, so kind 0 with id 65536 has the same key as kind 1
  // with id 0; the kind bit tells them apart.
  int64_t value = (int64_t)(uint32_t)id | (int64_t)kind * 65536;
  int32_t k = (int32_t)((uint32_t)id | (uint32_t)kind * 65536u);
  // Kind 32768 would give 2147483648 and is refused. The key then stays zeroed.
  if (kind < 0 || id < 0 || k < 0 || value > INT32_MAX) return 1;
  key->key = k;
  key->kind_bit = 1u << ((uint32_t)kind % 32u);
  key->bucket = (uint32_t)k % ASSET_REGISTRY_BUCKETS;
  return 0;
}

namespace {

int32_t registry_find(const AssetRegistry* r, const AssetKey* key) {
  if (key->bucket >= (uint32_t)ASSET_REGISTRY_BUCKETS) return -1;
  for (int32_t n = r->buckets[key->bucket]; n >= 0; n = r->nodes[n].next) {
    if (r->nodes[n].key == key->key) return n;
  }
  return -1;
}

int32_t registry_get(const AssetRegistry* r, const AssetKey* key, int slot) {
  if (!r || !key) return -1;
  int32_t n = registry_find(r, key);
  // Presence decides, not the value, since a cleared value keeps its old number.
  if (n < 0 || !(r->nodes[n].presence[slot] & key->kind_bit)) return -1;
  return r->nodes[n].value[slot];
}

}  // namespace

int32_t asset_registry_get_primary(const AssetRegistry* r, const AssetKey* key) { return registry_get(r, key, 0); }

int32_t asset_registry_get_secondary(const AssetRegistry* r, const AssetKey* key) { return registry_get(r, key, 1); }

// A value of -1 clears the key's bit in that slot, and clearing something absent succeeds. Returns
// 0 when done, 3 when no node is free, or ZARN_EINVAL.
int asset_registry_set(AssetRegistry* r, const AssetKey* key, int32_t slot, int32_t value) {
  if (!r || !key || (slot != 0 && slot != 1) || value < -1 || value > INT16_MAX ||
      key->bucket >= (uint32_t)ASSET_REGISTRY_BUCKETS) {
    return ZARN_EINVAL;
  }
  int32_t n = registry_find(r, key);
  if (n < 0) {
    if (value == -1) return 0;
    if (r->free_head < 0) return 3;
    n = r->free_head;
    AssetRegistryNode* node = &r->nodes[n];
    // The free head moves on before the node is overwritten, because next is still its free-list
    // link.
    r->free_head = node->next;
    *node = {key->key, {0, 0}, {-1, -1}, -1, -1};
    // New nodes go to the end of the bucket's chain, with previous set so that they can be
    // unlinked without a search.
    int32_t last = r->buckets[key->bucket];
    if (last < 0) {
      r->buckets[key->bucket] = (int16_t)n;
    } else {
      while (r->nodes[last].next >= 0) last = r->nodes[last].next;
      r->nodes[last].next = (int16_t)n;
      node->previous = (int16_t)last;
    }
  }
  AssetRegistryNode* node = &r->nodes[n];
  if (value >= 0) {
    node->presence[slot] |= key->kind_bit;
    node->value[slot] = (int16_t)value;
    return 0;
  }
  if (!(node->presence[slot] & key->kind_bit)) return 0;
  node->presence[slot] &= ~key->kind_bit;
  // A value keeps its last number after a clear, so the presence bits alone tell whether
  // the node still holds anything.
  if (node->presence[0] == 0 && node->presence[1] == 0) {
    if (node->previous >= 0) {
      r->nodes[node->previous].next = node->next;
    } else {
      // The node was first in its chain, so the bucket itself must point to the following node, or
      // to -1 when the chain is now empty.
      r->buckets[key->bucket] = node->next;
    }
    if (node->next >= 0) r->nodes[node->next].previous = node->previous;
    *node = {-1, {0, 0}, {-1, -1}, -1, r->free_head};
    r->free_head = (int16_t)n;
  }
  return 0;
}

int asset_registry_set_primary(AssetRegistry* r, const AssetKey* key, int32_t value) {
  return asset_registry_set(r, key, 0, value);
}

int asset_registry_set_secondary(AssetRegistry* r, const AssetKey* key, int32_t value) {
  return asset_registry_set(r, key, 1, value);
}
