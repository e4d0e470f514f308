// A sound bank held in memory: its bytes, where they came from (a mounted archive, a shared
// buffer or a whole file), a table of its entries parsed on first use, and two counters
// that keep it alive: holders (bank slots and their users) and plays (sounds still playing
// from it). A bank goes away when its table lets go and both counters are 0.
//
// Bank file, little-endian:
//   0..5   not read here
//   6      u16 entry count N
//   8..19  not read here
//   20     N u32 entry offsets, each counted from its own offset word; 0 is an empty entry
// An entry runs from its offset to the end of the bank and holds a patch (patch.h).
//
// Blob-table changes run under the engine lock. The counters are changed with
// compare-exchange (all bits set is the full mark), so a holder may leave from any thread.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/voice/patch.h"

struct ArchiveIndex;
struct AssetFile;
struct SharedBuffer;
struct SoundEngine;

enum : uint32_t {
  BANK_HEADER_BYTES = 20,
  BANK_COUNT_OFFSET = 6,
  BANK_TABLE_LIMIT = 65536,
  BANK_DEVICE_BLOBS = 16,
};

struct BankEntry {
  const uint8_t* data;  // null for an empty entry
  uint64_t length;
  PatchLayer* layers;
  uint64_t layer_count;
  SampleHeader header;
  uint32_t parsed;
  uint32_t invalid;
};

struct BankBlob {
  ArchiveIndex* view;    // retained, or null
  uint8_t* raw;          // taken over from a whole-file load, or null
  SharedBuffer* shared;  // retained, or null
  const uint8_t* data;
  uint64_t size;
  uint64_t span;         // bytes from data to the end of the source
  BankEntry* entries;
  uint64_t entry_count;
  std::atomic<uint64_t> holders;
  std::atomic<uint64_t> plays;
  uint32_t held_by_table;
  uint32_t dispose_when_idle;
  uint32_t parsed;
};

struct BankBlobSlot {
  BankBlob* blob;
  uint8_t flag;
};

struct BankBlobTable {
  SoundEngine* engine;
  BankBlobSlot* entries;
  uint32_t entry_count;
  uint32_t busy[2];  // kept by the bank loader
  int32_t error;     // latched
  uint32_t touched;
};

struct BankSpan {
  const uint8_t* data;
  uint64_t length;
};

// Functions returning 1 or 0 clear *out_error first and set it on failure.

// 0 (22) for a table in use or a missing argument, 132 for count 65536 or more, 12 for
// memory; else 1.
int bank_blob_table_init(BankBlobTable* table, SoundEngine* engine, uint32_t count, int* out_error);
// A bank inside an archive buffer: the view's buffer must hold the whole span (22); the
// view is retained (its error).
int bank_blob_table_add_view(BankBlobTable* table, ArchiveIndex* view, BankSpan span, uint32_t* out_index,
                             int* out_error);
// A bank at the start of a shared buffer of at least length bytes (22); retained (22 at
// count 0, 132 at the full mark).
int bank_blob_table_add_shared(BankBlobTable* table, SharedBuffer* buffer, uint64_t length, uint32_t* out_index,
                               int* out_error);
// A bank in a whole-file load of at least length bytes (22): the blob takes the data over
// and clears the file's pointer. On failure the data stays with the file.
int bank_blob_table_add_file(BankBlobTable* table, AssetFile* file, uint64_t length, uint32_t* out_index,
                             int* out_error);
// 16 while a busy counter is non-zero or an entry still holds a blob; else frees the
// entries, clears the table and returns 1.
int bank_blob_table_destroy(BankBlobTable* table, int* out_error);

// Holder count: 0 for a blob without a source or a full count; release of a count of 0
// gives 0. The last holder leaving a blob that is neither held by its table nor played
// frees it.
int bank_blob_retain(BankBlob* blob);
int bank_blob_release(BankBlob* blob);
// The same for the play count, around every sound started from the bank.
int bank_blob_borrow(BankBlob* blob);
int bank_blob_return(BankBlob* blob);
// The table lets go; an idle blob is freed at once. 0 for a null blob.
int bank_blob_detach(BankBlob* blob);
// Frees what the blob holds when both counts are 0 and no table holds it (1); else 0 and
// nothing changes. The caller frees the record.
int bank_blob_dispose(BankBlob* blob);

// Span when non-zero, else size.
uint64_t bank_blob_size(const BankBlob* blob);
// The entry table, built once: 0, 22 for a malformed bank, 12 for memory.
int bank_blob_parse_entries(BankBlob* blob);
// The parsed entry, or null: null without an error for an index past the table or an empty
// entry; 22 for a short bank or an invalid entry; the layer parser's error; 129 when the
// sample header is refused. A failed parse is retried on the next lookup.
BankEntry* bank_blob_entry(BankBlob* blob, uint32_t index, int* out_error);

// A reference to a shared buffer: 22 at count 0 or null, 132 at the full mark; 0 on
// success. Release clears the caller's pointer and frees the buffer at 0.
int bank_buffer_retain(SharedBuffer* buffer);
void bank_buffer_release(SharedBuffer** slot);
