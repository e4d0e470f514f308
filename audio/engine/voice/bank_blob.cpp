/*
 * Keeps sound banks in a table of slots and parses their entries on demand. Each add takes the
 * engine lock, finds a free slot, makes a blob, secures its source and fills the slot last, so a
 * failed add leaves the slot empty. Holders and plays are then counted without that lock. Whenever
 * a count reaches 0 or the table detaches, free_if_idle tries to dispose of the blob, which works
 * only once all three claims are gone. Parsed entries point into the blob's bytes and live no
 * longer than it does.
 */
#include "audio/engine/voice/bank_blob.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_memory.h"
#include "files/archive_index.h"
#include "files/asset_file.h"
#include "files/shared_buffer.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// Each add sets exactly one of these three, so with none set there are no backing bytes to hold,
// play or look up.
bool has_source(const BankBlob* b) { return b->view || b->raw || b->shared; }

// Counter step with the full mark: 0 when refused.
int count_up(std::atomic<uint64_t>* count) {
  uint64_t n = count->load(std::memory_order_relaxed);
  do {
    // Wrapping to 0 would make a blob in use look idle, so a full count refuses. A failed exchange
    // reloads n, and the test runs again on the new value.
    if (n == UINT64_MAX) return 0;
  } while (!count->compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
  return 1;
}

// 0 when the count was 0; *now the count after.
int count_down(std::atomic<uint64_t>* count, uint64_t* now) {
  uint64_t n = count->load(std::memory_order_relaxed);
  do {
    // Refusing at 0 stops an unmatched release from wrapping to the full mark. The count handed
    // back comes from the exchange itself, so just the caller that took it from 1 to 0 sees 0.
    if (n == 0) return 0;
  } while (!count->compare_exchange_weak(n, n - 1, std::memory_order_acq_rel));
  *now = n - 1;
  return 1;
}

// Each entry's layers are separate allocations and go before the array that points to them.
// Clearing the pointer and count makes a second call harmless, and a bank never parsed has null
// entries and skips the loop.
void free_entries(BankBlob* b) {
  for (uint64_t i = 0; b->entries && i < b->entry_count; ++i) {
    PatchLayers layers = {b->entries[i].layers, b->entries[i].layer_count};
    patch_layers_free(&layers);
  }
  sound_memory_release(b->entries);
  b->entries = nullptr;
  b->entry_count = 0;
}

// On success the record itself is destroyed too, so callers must not touch b after this returns.
void free_if_idle(BankBlob* b) {
  if (!b->dispose_when_idle) return;
  if (bank_blob_dispose(b)) {
    b->~BankBlob();
    sound_memory_release(b);
  }
}

BankBlob* blob_new(void) {
  void* block = sound_memory_zeroed(sizeof(BankBlob));
  if (!block) return nullptr;
  // Constructing in place starts the lifetime of the atomic counters, and the empty parentheses
  // zero the other fields. The table's claim is set at once, so counts of 0 do not make a new blob
  // idle.
  BankBlob* b = new (block) BankBlob();
  b->held_by_table = 1;
  b->dispose_when_idle = 1;
  return b;
}

// For a blob that never got its source: it frees the record alone and releases no view, buffer or
// raw data.
void blob_free(BankBlob* b) {
  b->~BankBlob();
  sound_memory_release(b);
}

// The shared start of the three adds, under the lock: the latched error, then a free entry.
int add_begin(BankBlobTable* table, uint32_t* out_index, int* out_error, uint32_t* free_index) {
  *out_error = 0;
  if (!table || !table->engine || !table->entries || !out_index) {
    *out_error = ZARN_EINVAL;
    return 0;
  }
  table->touched = 1;
  if (table->error != 0) {
    *out_error = table->error;
    return 0;
  }
  for (uint32_t i = 0; i < table->entry_count; ++i) {
    // The lowest empty slot wins, so with slots 0 and 2 filled the new blob goes to index 1.
    if (!table->entries[i].blob) {
      *free_index = i;
      return 1;
    }
  }
  *out_error = ZARN_ENOSPC;
  return 0;
}

void add_finish(BankBlobTable* table, uint32_t index, BankBlob* blob, uint32_t* out_index) {
  table->entries[index].blob = blob;
  table->entries[index].flag = 0;
  *out_index = index;
}

int lock_table(BankBlobTable* table, int* out_error) {
  *out_error = 0;
  if (!table || !table->engine) {
    *out_error = ZARN_EINVAL;
    return 0;
  }
  // A return of 1 leaves the engine locked, and the caller must unlock on each path after it.
  int rc = sound_engine_lock(table->engine);
  if (rc != 0) {
    *out_error = rc;
    return 0;
  }
  return 1;
}

}  // namespace

int bank_blob_table_init(BankBlobTable* table, SoundEngine* engine, uint32_t count, int* out_error) {
  if (!out_error) return 0;
  *out_error = 0;
  // A non-null entries pointer marks a table in use, so the caller must pass a zeroed table the
  // first time.
  if (!table || !engine || table->entries) {
    *out_error = ZARN_EINVAL;
    return 0;
  }
  if (count >= BANK_TABLE_LIMIT) {
    *out_error = ZARN_EOVERFLOW;
    return 0;
  }
  BankBlobSlot* entries = (BankBlobSlot*)sound_memory_zeroed((size_t)count * sizeof(BankBlobSlot));
  if (!entries) {
    *out_error = ZARN_ENOMEM;
    return 0;
  }
  // Cleared only after the allocation succeeded, so a failed init leaves the table as it was.
  memset(table, 0, sizeof(*table));
  table->engine = engine;
  table->entries = entries;
  table->entry_count = count;
  return 1;
}

int bank_blob_table_add_view(BankBlobTable* table, ArchiveIndex* view, BankSpan span, uint32_t* out_index,
                             int* out_error) {
  if (!out_error) return 0;
  if (!lock_table(table, out_error)) return 0;
  uint32_t index = 0;
  int ok = add_begin(table, out_index, out_error, &index);
  ArchiveNode* root = ok ? archive_index_root(view) : nullptr;
  if (ok && (!root || !root->data || !span.data)) *out_error = ZARN_EINVAL, ok = 0;
  uint64_t rest = 0;
  if (ok) {
    uintptr_t base = (uintptr_t)root->data, at = (uintptr_t)span.data;
    // Comparing by subtraction avoids overflow in at + length. With a 1000-byte buffer, a span at
    // 200 of length 300 passes as 800 bytes remain, and rest becomes 800, which bank_blob_size
    // later reports instead of 300.
    if (at < base || at - base > root->size || root->size - (at - base) < span.length) *out_error = ZARN_EINVAL, ok = 0;
    else rest = root->size - (uint64_t)(at - base);
  }
  BankBlob* blob = ok ? blob_new() : nullptr;
  if (ok && !blob) *out_error = ZARN_ENOMEM, ok = 0;
  if (ok) {
    // The last step that can fail. The blob has no source yet, so blob_free is enough to undo it.
    int rc = archive_index_retain(view);
    if (rc != 0) {
      blob_free(blob);
      *out_error = rc;
      ok = 0;
    }
  }
  if (ok) {
    blob->view = view;
    blob->data = span.data;
    blob->size = span.length;
    blob->span = rest;
    add_finish(table, index, blob, out_index);
  }
  sound_engine_unlock(table->engine);
  return ok;
}

int bank_blob_table_add_shared(BankBlobTable* table, SharedBuffer* buffer, uint64_t length, uint32_t* out_index,
                               int* out_error) {
  if (!out_error) return 0;
  if (!lock_table(table, out_error)) return 0;
  uint32_t index = 0;
  int ok = add_begin(table, out_index, out_error, &index);
  if (ok && (!buffer || length > shared_buffer_size(buffer))) *out_error = ZARN_EINVAL, ok = 0;
  BankBlob* blob = ok ? blob_new() : nullptr;
  if (ok && !blob) *out_error = ZARN_ENOMEM, ok = 0;
  if (ok) {
    // Taken after the blob is allocated, so running out of memory leaves the buffer's count
    // unchanged.
    int rc = bank_buffer_retain(buffer);
    if (rc != 0) {
      blob_free(blob);
      *out_error = rc;
      ok = 0;
    }
  }
  if (ok) {
    blob->shared = buffer;
    blob->data = shared_buffer_data(buffer);
    blob->size = length;
    blob->span = length;
    add_finish(table, index, blob, out_index);
  }
  sound_engine_unlock(table->engine);
  return ok;
}

int bank_blob_table_add_file(BankBlobTable* table, AssetFile* file, uint64_t length, uint32_t* out_index,
                             int* out_error) {
  if (!out_error) return 0;
  if (!lock_table(table, out_error)) return 0;
  uint32_t index = 0;
  int ok = add_begin(table, out_index, out_error, &index);
  if (ok && (!file || !file->data || length > file->size)) *out_error = ZARN_EINVAL, ok = 0;
  BankBlob* blob = ok ? blob_new() : nullptr;
  if (ok && !blob) *out_error = ZARN_ENOMEM, ok = 0;
  if (ok) {
    blob->raw = file->data;
    blob->data = file->data;
    blob->size = length;
    blob->span = length;
    // Ownership moves here, when nothing can fail any more. Leaving the pointer in the file would
    // give the bytes two owners, as dispose frees raw.
    file->data = nullptr;
    file->size = 0;
    add_finish(table, index, blob, out_index);
  }
  sound_engine_unlock(table->engine);
  return ok;
}

int bank_blob_table_destroy(BankBlobTable* table, int* out_error) {
  if (!out_error) return 0;
  if (!lock_table(table, out_error)) return 0;
  int ok = 1;
  if (table->busy[0] || table->busy[1]) ok = 0;
  for (uint32_t i = 0; ok && i < table->entry_count; ++i) {
    // bank_blob_detach does not clear the slot, so whoever detaches must also null its blob
    // pointer or the table stays busy.
    if (table->entries[i].blob) ok = 0;
  }
  // Saved first because the memset below clears table->engine, which the unlock still needs.
  SoundEngine* engine = table->engine;
  if (!ok) {
    *out_error = ZARN_EBUSY;
  } else {
    sound_memory_release(table->entries);
    memset(table, 0, sizeof(*table));
  }
  sound_engine_unlock(engine);
  return ok;
}

int bank_blob_retain(BankBlob* blob) {
  if (!blob || !has_source(blob)) return 0;
  return count_up(&blob->holders);
}

int bank_blob_release(BankBlob* blob) {
  uint64_t now = 0;
  if (!blob || !count_down(&blob->holders, &now)) return 0;
  if (now == 0) free_if_idle(blob);
  return 1;
}

int bank_blob_borrow(BankBlob* blob) {
  if (!blob || !has_source(blob)) return 0;
  return count_up(&blob->plays);
}

int bank_blob_return(BankBlob* blob) {
  uint64_t now = 0;
  if (!blob || !count_down(&blob->plays, &now)) return 0;
  if (now == 0) free_if_idle(blob);
  return 1;
}

int bank_blob_detach(BankBlob* blob) {
  if (!blob) return 0;
  // Must come before the idle check, since dispose refuses while the table holds the blob.
  blob->held_by_table = 0;
  free_if_idle(blob);
  return 1;
}

int bank_blob_dispose(BankBlob* blob) {
  if (!blob || blob->held_by_table || blob->holders.load(std::memory_order_acquire) != 0 ||
      blob->plays.load(std::memory_order_acquire) != 0)
    return 0;
  // Entries go before the source because their data pointers lead into its bytes.
  free_entries(blob);
  archive_index_release(&blob->view);
  free(blob->raw);  // a whole-file load's buffer comes from the C library
  blob->raw = nullptr;
  bank_buffer_release(&blob->shared);
  blob->data = nullptr;
  blob->size = 0;
  blob->span = 0;
  blob->parsed = 0;
  // Stops a later free_if_idle from disposing again and freeing a record that now belongs to the
  // caller.
  blob->dispose_when_idle = 0;
  return 1;
}

uint64_t bank_blob_size(const BankBlob* blob) {
  if (!blob) return 0;
  return blob->span ? blob->span : blob->size;
}

int bank_blob_parse_entries(BankBlob* blob) {
  if (!blob || !has_source(blob) || !blob->data) return ZARN_EINVAL;
  if (blob->parsed) return ZARN_OK;
  uint64_t size = blob->size;
  if (size < BANK_COUNT_OFFSET + 2) return ZARN_EINVAL;
  // Dividing the bytes after the header by 4 bounds the count without overflow: a 100-byte bank
  // can hold at most 20 offsets. A count of 0 is accepted even in an 8-byte bank.
  uint64_t n = load_le16(blob->data + BANK_COUNT_OFFSET);
  // A header shorter than its 20 bytes holds no table, so any entry makes it malformed.
  if (n > 0 && (size < BANK_HEADER_BYTES || (size - BANK_HEADER_BYTES) / 4 < n)) return ZARN_EINVAL;
  BankEntry* entries = nullptr;
  if (n > 0) {
    entries = (BankEntry*)sound_memory_zeroed((size_t)(n * sizeof(BankEntry)));
    if (!entries) return ZARN_ENOMEM;
  }
  for (uint64_t i = 0; i < n; ++i) {
    // In a 200-byte bank, entry 2 has its word at 28. An offset of 100 puts its data at 128, with
    // 172 - 100 = 72 bytes left.
    uint64_t word = BANK_HEADER_BYTES + 4 * i;
    uint64_t offset = load_le32(blob->data + word);
    uint64_t remaining = size - word;
    patch_sample_header_defaults(&entries[i].header);
    if (offset == 0) continue;
    if (offset >= remaining) {
      // One bad offset marks just this entry, so the rest of the bank stays usable.
      entries[i].invalid = 1;
      continue;
    }
    entries[i].data = blob->data + word + offset;
    entries[i].length = remaining - offset;
  }
  blob->entries = entries;
  blob->entry_count = n;
  // A flag rather than the entries pointer, which stays null for a bank with no entries.
  blob->parsed = 1;
  return ZARN_OK;
}

BankEntry* bank_blob_entry(BankBlob* blob, uint32_t index, int* out_error) {
  if (!blob || !out_error || !has_source(blob)) return nullptr;
  *out_error = 0;
  if (!blob->parsed) {
    if (blob->size <= 7 || !blob->data) {
      *out_error = ZARN_EINVAL;
      return nullptr;
    }
    // Answered from the raw count, so an index past the end costs no allocation and reports no
    // error.
    if (index >= load_le16(blob->data + BANK_COUNT_OFFSET)) return nullptr;
    int rc = bank_blob_parse_entries(blob);
    if (rc != ZARN_OK) {
      *out_error = rc;
      return nullptr;
    }
  }
  if (index >= blob->entry_count) return nullptr;
  BankEntry* entry = &blob->entries[index];
  if (entry->invalid) {
    *out_error = ZARN_EINVAL;
    return nullptr;
  }
  if (!entry->data) return nullptr;
  if (entry->parsed) return entry;
  // Layers stay in a local until the header is accepted too. A failure then leaves the entry
  // unparsed with nothing attached, ready for another try.
  PatchLayers layers = {nullptr, 0};
  int rc = patch_parse_layers(&layers, blob->data, blob->size, entry->data);
  if (rc != ZARN_OK) {
    *out_error = rc;
    return nullptr;
  }
  SampleHeader header;
  if (!patch_parse_sample_header(&header, blob->data, blob->size, entry->data)) {
    patch_layers_free(&layers);
    *out_error = ZARN_ENOTSUP;
    return nullptr;
  }
  entry->layers = layers.layers;
  entry->layer_count = layers.count;
  entry->header = header;
  entry->parsed = 1;
  return entry;
}

int bank_buffer_retain(SharedBuffer* buffer) {
  if (!buffer) return ZARN_EINVAL;
  uint64_t n = buffer->references.load(std::memory_order_relaxed);
  do {
    // A count of 0 means the last reference has gone, and the buffer must not be revived.
    if (n == 0) return ZARN_EINVAL;
    if (n == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!buffer->references.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
  return ZARN_OK;
}

void bank_buffer_release(SharedBuffer** slot) { shared_buffer_release(slot); }
