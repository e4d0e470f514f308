/*
 * Walks a script package's index and loads its leaves through the script and animation operation
 * tables, keeping a pooled record for each leaf so that closing can undo the loads.
 * archive_walker_open sets up a walker, archive_walker_step goes depth first through the tree and
 * hands leaves to archive_walker_dispatch_leaf, and archive_walker_close passes the records to
 * archive_walker_finish_leaf and returns them to the pool. A leaf that fails to load or release
 * keeps its record and place, so the call can be repeated. The queue owns the pool, and its
 * shutdown closes the walkers left in it before freeing the records.
 */
#include "files/read_queue.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"

namespace {

bool fail(int32_t* error, int32_t code) {
  if (error) *error = code;
  return false;
}

AsyncReadRecord* record_take(AsyncReadPool* pool) {
  AsyncReadRecord* r = pool->free_head;
  if (!r) return nullptr;
  pool->free_head = r->next;
  memset(r, 0, sizeof *r);
  pool->in_use++;
  return r;
}

// Clearing the record also clears walker_slot, which archive_walker_close_all relies on when it
// scans the whole array, free records included.
void record_give(AsyncReadPool* pool, AsyncReadRecord* r) {
  memset(r, 0, sizeof *r);
  r->next = pool->free_head;
  pool->free_head = r;
  pool->in_use--;
}

void latch(ArchiveWalker* w, int32_t error) {
  if (w->first_error == 0 && error != 0) w->first_error = error;
}

bool channel_busy(const AsyncReadChannel& c) {
  return c.request || c.slots[0] || c.slots[1] || c.buffer || c.busy[0] || c.busy[1] || c.busy[2];
}

// The key is read through the pointer once, at the leaf's first use, so a retry and the later
// unload use the same id even when *w->key has changed since. The separate flag lets 0 be an id.
int32_t leaf_id(ArchiveWalker* w, AsyncReadRecord* r) {
  if (!r->id_set) {
    r->id = *w->key;
    r->id_set = 1;
  }
  return r->id;
}

}  // namespace

bool async_read_pool_init(AsyncReadPool* pool, uint64_t count, int32_t* error) {
  if (error) *error = 0;
  if (!pool) return fail(error, ZARN_EINVAL);
  memset(pool, 0, sizeof *pool);
  if (count > SIZE_MAX / sizeof(AsyncReadRecord)) return fail(error, ZARN_EOVERFLOW);
  pool->records = (AsyncReadRecord*)calloc(count ? (size_t)count : 1, sizeof(AsyncReadRecord));
  if (!pool->records) return fail(error, ZARN_ENOMEM);
  pool->capacity = count;
  // Linking from the end puts record 0 at the head: with 3 records the list is 0, 1, 2.
  for (uint64_t i = count; i-- > 0;) {
    pool->records[i].next = pool->free_head;
    pool->free_head = &pool->records[i];
  }
  return true;
}

bool async_read_pool_free(AsyncReadPool* pool, int32_t* error) {
  if (error) *error = 0;
  if (!pool) return fail(error, ZARN_EINVAL);
  if (pool->in_use) return fail(error, ZARN_EBUSY);
  free(pool->records);
  memset(pool, 0, sizeof *pool);
  return true;
}

bool async_read_queue_init(AsyncReadQueue* queue, FileService* service, int32_t* error) {
  if (error) *error = 0;
  // A non-null service marks an initialised queue, so the caller must hand in one whose service is
  // null. It is set last, which leaves a failed call repeatable.
  if (!queue || !service || !error || queue->service) return fail(error, ZARN_EINVAL);
  if (!async_read_pool_init(&queue->pool, ASYNC_READ_RECORDS, error)) return false;
  for (AsyncReadChannel& c : queue->channels) {
    c = AsyncReadChannel{};
    c.package = -1;
  }
  queue->first_error = 0;
  queue->service = service;
  return true;
}

bool async_read_queue_shutdown(AsyncReadQueue* queue, int32_t* error) {
  if (error) *error = 0;
  if (!queue || !queue->service) return fail(error, ZARN_EINVAL);
  for (const AsyncReadChannel& c : queue->channels) {
    if (channel_busy(c)) return fail(error, ZARN_EBUSY);
  }
  int32_t close_error = 0;
  // Walkers go before the pool because their records lie in it. On failure the service stays set,
  // so shutdown can be called again once the leaf in use is free.
  if (!archive_walker_close_all(&queue->pool, &close_error)) {
    if (queue->first_error == 0) queue->first_error = close_error;
    return fail(error, close_error ? close_error : ZARN_EBUSY);
  }
  // async_read_pool_free resets *error, so an error from a walker that did close survives in
  // first_error.
  if (close_error && queue->first_error == 0) queue->first_error = close_error;
  if (!async_read_pool_free(&queue->pool, error)) return false;
  queue->service = nullptr;
  return true;
}

int async_read_queue_set_targets(ScriptHost* host, AnimBankSlots* animation, const AnimLeafOps* animation_ops,
                                 SoundBankSlots* sound, int32_t* slot_count) {
  if (!host || !animation || !sound || !slot_count) return ZARN_EINVAL;
  const ScriptLeafOps* ops = script_leaf_ops();
  ScriptLeafTargets* t = ops->targets(ops->context, host);
  if (!t) return ZARN_ENOTSUP;
  if (t->set) return ZARN_EALREADY;
  t->animation = animation;
  t->animation_ops = animation_ops;
  t->sound = sound;
  t->slot_count = slot_count;
  t->set = 1;
  return 0;
}

// The animation bank operations the boot service put beside the slots in the host's targets.
static const AnimLeafOps* anim_ops(ArchiveWalker* w) {
  const ScriptLeafOps* ops = script_leaf_ops();
  const ScriptLeafTargets* t = ops->targets(ops->context, w->script);
  return t && t->animation_ops ? t->animation_ops : anim_leaf_ops_unbuilt();
}

int archive_walker_push(ArchiveWalker* w, ArchiveNode* node) {
  if (w->depth == w->capacity) {
    if (w->capacity > UINT64_MAX / 2 / sizeof(ArchiveWalkerLevel)) return ZARN_EOVERFLOW;
    // Grows from 0 to 8, then 16 and so on. The stack may move, so pointers to levels are stale
    // after a push; when realloc fails the old stack stays valid and attached to the walker.
    uint64_t capacity = w->capacity ? w->capacity * 2 : 8;
    ArchiveWalkerLevel* grown = (ArchiveWalkerLevel*)realloc(w->stack, (size_t)capacity * sizeof *grown);
    if (!grown) return ZARN_ENOMEM;
    w->stack = grown;
    w->capacity = capacity;
  }
  w->stack[w->depth++] = {node, 0};
  return 0;
}

bool archive_walker_open(ArchiveWalker** slot, ArchiveIndex* index, const char* root_name, AnimBankSlots* animation,
                         const int32_t* key, SoundBankSlots* sound, ScriptHost* script, AsyncReadPool* pool,
                         int32_t* error) {
  if (error) *error = 0;
  if (!slot || *slot || !index || !root_name || !animation || !key || !sound || !script || !pool || !error ||
      !pool->records || !script_leaf_ops()->ready(script_leaf_ops()->context, script)) {
    return fail(error, ZARN_EINVAL);
  }
  ArchiveWalker* w = (ArchiveWalker*)calloc(1, sizeof *w);
  if (!w || !(w->root_name = strdup(root_name))) {
    free(w);
    return fail(error, ZARN_ENOMEM);
  }
  // The walker holds this record from open to close: its walker_slot lets archive_walker_close_all
  // find the walker, and a root that is itself a leaf is loaded through it.
  AsyncReadRecord* reg = record_take(pool);
  if (!reg) {
    free(w->root_name);
    free(w);
    return fail(error, ZARN_ENOSPC);
  }
  int rc = archive_index_retain(index);
  ArchiveNode* root = rc == 0 ? archive_index_root(index) : nullptr;
  if (rc == 0) {
    if (!root) {
      rc = ZARN_EINVAL;
    } else if (root->is_archive) {
      rc = archive_walker_push(w, root);
    }
    if (rc != 0) {
      ArchiveIndex* held = index;
      archive_index_release(&held);
    }
  }
  if (rc != 0) {
    record_give(pool, reg);
    free(w->stack);
    free(w->root_name);
    free(w);
    return fail(error, rc);
  }
  w->index = index;
  w->animation = animation;
  w->sound = sound;
  w->script = script;
  w->key = key;
  w->pool = pool;
  w->registration = reg;
  // The address of the caller's variable is kept, so that variable must stay in place until the
  // walker is closed.
  reg->walker_slot = slot;
  w->root_pending = root->is_archive ? 0 : 1;
  *slot = w;
  return true;
}

bool archive_walker_dispatch_leaf(ArchiveWalker* w, const char* name, ArchiveNode* leaf, int32_t is_root,
                                  int32_t* error) {
  if (error) *error = 0;
  if (!w || !name || !leaf || !error) return fail(error, ZARN_EINVAL);
  // A leaf that failed before is still w->current, so a retry reuses its record instead of taking
  // another. New records join at the tail, which makes closing run in load order.
  AsyncReadRecord* r = is_root ? w->registration : w->current;
  if (!r) {
    r = record_take(w->pool);
    if (!r) return fail(error, ZARN_ENOSPC);
    if (w->tail) {
      w->tail->next = r;
    } else {
      w->head = r;
    }
    w->tail = r;
    w->current = r;
  }
  r->active = 1;
  r->leaf = leaf;
  int32_t e = 0;
  if (strncmp(name, "scr", 3) == 0) {
    r->kind = LEAF_SCRIPT;
    if (!r->loaded) {
      const ScriptLeafOps* ops = script_leaf_ops();
      if (!ops->chunk_register(ops->context, w->script, w->index, leaf, leaf_id(w, r), &e)) {
        return fail(error, e ? e : ZARN_EIO);
      }
      r->loaded = 1;
    }
  } else if (strncmp(name, "snd", 3) == 0) {
    r->kind = LEAF_SOUND;
    if (!r->loaded) {
      int32_t slot = -1;
      const ScriptLeafOps* ops = script_leaf_ops();
      if (!ops->sound_bank_load_leaf(w->sound, leaf_id(w, r), w->index, leaf, &slot, &e)) {
        return fail(error, e ? e : ZARN_EIO);
      }
      r->loaded = 1;
    }
  } else if (strncmp(name, "anm", 3) == 0) {
    r->kind = LEAF_ANIMATION;
    if (!r->loaded) {
      AnimLeafResult result = {255, 0, 0};
      int rc = anim_ops(w)->load(w->animation, leaf_id(w, r), leaf->data, leaf->size, &result);
      if (rc != 0) return fail(error, rc == 2 ? ZARN_ENOMEM : result.error ? result.error : ZARN_EINVAL);
      if (result.loaded) r->loaded = 1;
    }
  } else {
    // Nothing to load: the record holds nothing to finish.
    r->active = 0;
    r->leaf = nullptr;
  }
  if (!is_root) w->current = nullptr;
  return true;
}

bool archive_walker_step(ArchiveWalker* w, int32_t* error) {
  if (error) *error = 0;
  if (!w || !error) return fail(error, ZARN_EINVAL);
  if (w->closing) return fail(error, ZARN_EBUSY);
  if (w->done) return true;
  if (w->root_pending) {
    if (!archive_walker_dispatch_leaf(w, w->root_name, archive_index_root(w->index), 1, error)) return false;
    w->root_pending = 0;
  }
  // For a root holding a, an archive with b, and c, the leaves come as a, b, c: the inner level is
  // popped once its next reaches 1, and the outer one goes on at c. Popping the root ends the
  // walk.
  for (;;) {
    while (w->depth > 0 && w->stack[w->depth - 1].next >= w->stack[w->depth - 1].node->entry_count) w->depth--;
    if (w->depth == 0) {
      w->done = 1;
      return true;
    }
    ArchiveWalkerLevel* top = &w->stack[w->depth - 1];
    ArchiveEntry* entry = &top->node->entries[top->next];
    if (entry->node->is_archive) {
      // Advanced before the push, because the push may move the stack and leave top dangling.
      top->next++;
      int rc = archive_walker_push(w, entry->node);
      if (rc != 0) return fail(error, rc);
      continue;
    }
    if (!archive_walker_dispatch_leaf(w, entry->name, entry->node, 0, error)) {
      zarn_log("SCRIPT_ARCHIVE_LEAF_ERROR name=%s key=%d error=%d bytes=%zu", entry->name, *w->key, *error,
               (size_t)entry->node->size);
      latch(w, *error);
      return false;
    }
    top = &w->stack[w->depth - 1];
    top->next++;
  }
}

bool archive_walker_finish_leaf(ArchiveWalker* w, AsyncReadRecord* r, int32_t* error) {
  if (error) *error = 0;
  if (!w || !r || !error) return fail(error, ZARN_EINVAL);
  // A leaf that failed to load or needs no loading has nothing to release. The flags are not
  // cleared here, so after success the caller must give the record back, or a second call would
  // release again.
  if (!r->active || !r->loaded) return true;
  switch (r->kind) {
    case LEAF_SOUND: {
      int32_t done = 0;
      const ScriptLeafOps* ops = script_leaf_ops();
      int rc = ops->sound_bank_unload_leaf(w->sound, r->id, &done);
      // done, not rc, tells whether the bank is gone. A released bank may still report an error,
      // which is latched and returned by the close.
      if (!done) return fail(error, rc ? rc : ZARN_EBUSY);
      latch(w, ops->sound_bank_slot_error(w->sound, r->id));
      latch(w, rc);
      return true;
    }
    case LEAF_ANIMATION: {
      AnimUnloadResult result = {0, 0, 0};
      anim_ops(w)->unload(w->animation, r->id, &result);
      if (!result.done) return fail(error, result.error ? result.error : ZARN_EBUSY);
      return true;
    }
    default: {
      int32_t e = 0;
      const ScriptLeafOps* ops = script_leaf_ops();
      if (!ops->chunk_release(ops->context, w->script, r->leaf, &r->script_object, &e)) {
        return fail(error, e ? e : ZARN_EBUSY);
      }
      return true;
    }
  }
}

int archive_walker_close(ArchiveWalker** slot, int32_t* done) {
  if (done) *done = 0;
  if (!slot || !*slot || !done) return ZARN_EINVAL;
  ArchiveWalker* w = *slot;
  // Stays set when the close stops early, so steps are refused with ZARN_EBUSY from now on.
  // Repeating the close starts at the record that failed, as those before it have left the list.
  w->closing = 1;
  while (w->head) {
    AsyncReadRecord* r = w->head;
    int32_t error = 0;
    if (!archive_walker_finish_leaf(w, r, &error)) return error ? error : ZARN_EBUSY;
    w->head = r->next;
    if (!w->head) w->tail = nullptr;
    // A leaf whose load failed is both in the list and current, so the pointer is dropped before
    // the record goes back for reuse.
    if (w->current == r) w->current = nullptr;
    record_give(w->pool, r);
  }
  int32_t error = 0;
  if (!archive_walker_finish_leaf(w, w->registration, &error)) return error ? error : ZARN_EBUSY;
  record_give(w->pool, w->registration);
  // The index is let go after the last record, because a record's leaf points to a node in it.
  archive_index_release(&w->index);
  int32_t first = w->first_error;
  free(w->stack);
  free(w->root_name);
  free(w);
  *slot = nullptr;
  *done = 1;
  return first;
}

bool archive_walker_close_all(AsyncReadPool* pool, int32_t* error) {
  if (error) *error = 0;
  if (!pool || !error) return fail(error, ZARN_EINVAL);
  for (uint64_t i = 0; i < pool->capacity; ++i) {
    AsyncReadRecord* r = &pool->records[i];
    // Free records and ordinary leaf records have no walker_slot; only registration records lead
    // to a walker.
    if (!r->walker_slot || !*r->walker_slot) continue;
    int32_t done = 0;
    int rc = archive_walker_close(r->walker_slot, &done);
    if (!done) return fail(error, rc ? rc : ZARN_EBUSY);
    if (rc != 0 && *error == 0) *error = rc;
  }
  if (*error && pool->first_error == 0) pool->first_error = *error;
  return true;
}

int archive_walker_error(const ArchiveWalker* w) { return w ? w->first_error : 0; }
