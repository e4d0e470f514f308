// Banks by slot number. A slot records where its bank came from (a file loaded by name, or
// a span inside a mounted archive), the blob table entry holding the bytes, and its
// latched errors; slots may be linked into a ring that unloads together. The keyed table
// maps the script packages' bank keys onto a run of slots.
//
// Everything runs on the sound system's owner thread; only blob-table changes take the
// engine lock, because the mix thread reads the blobs of playing sounds. Unloading stops
// the sounds of the slot's bank first and is resumable: while a sound refuses to stop the
// call answers 16 and the next one carries on.
//
// Calling styles: the table set-up, loads and destroy return 1 or 0 with *out_error (or
// *out_loaded); unload, close and the keyed unload return a status with *out_done.
#pragma once

#include <stdint.h>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/patch.h"
#include "audio/engine/voice/sound_instance.h"
#include "files/archive_index.h"
#include "files/asset_file.h"
#include "files/shared_buffer.h"

enum : uint32_t {
  BANK_SLOT_HOST_SLOTS = 27,
  BANK_SLOT_LOADING_SCREEN = 13,
  KEYED_BANK_RECORDS = 16,
  KEYED_BANK_FIRST_SLOT = 10,
};

enum : int32_t {
  BANK_SLOT_CLOSE = 1,
  BANK_SLOT_CLOSE_UNLINK = 2,
};

// A bank inside a mounted archive; the word must be 0.
struct BankSlotSpan {
  const uint8_t* data;
  uint32_t length;
  uint32_t word;
};

struct BankSlot {
  int32_t state;          // 0 empty, 1 loaded
  int32_t blob_index;     // -1 none
  int32_t reserved_flag;  // 1 while the slot holds a reserved buffer
  int32_t ring_tag;       // -1 unlinked
  SharedBuffer* reserved;
  BankSlotSpan span;
  uint32_t span_length;
  ArchiveIndex* view;     // retained
  BankSlot* next;         // the ring, null when unlinked
  BankSlot* prev;
  AssetFile* file;        // the job of a bank loaded by name
  FileService* service;
  int32_t priority;
  char* name;             // owned copy of the bank path
  int32_t busy;
  int32_t unloading;
  int32_t close_mode;     // 0 none, 1 close, 2 close and unlink
  int32_t closed_once;
  int32_t unload_error;
  int32_t close_error;
  int32_t load_error;
};

struct BankSlotTable {
  BankBlobTable* blobs;
  SoundInstanceTable* instances;
  PatchListeners* listeners;  // the voice source record the bank release reports to
  BankSlot* slots;
  uint64_t count;
  uint32_t busy;  // all bits set is full
  int32_t dirty;  // set whenever a blob is added
};

// The three tables must share one engine (22); 132 for a count of 2^57 or more; 12 memory.
int bank_slot_table_init(BankSlotTable* table, BankBlobTable* blobs, SoundInstanceTable* instances,
                         PatchListeners* listeners, uint64_t count, int* out_error);
// Resumable. The latched unload error is handed out once, when it finishes. 22 bad table or
// index, 132 full busy counter, 16 a busy slot or sounds still stopping; the file
// release's error or 5 while the bank file cannot be closed.
// Stops the sounds of blob `handle`, then takes it out of the blob table, under one hold of
// the engine lock. 0 when gone, with *error telling of a bank whose entries do not parse
// (it leaves the table all the same); else why it is not finished (16 while a sound will not
// stop yet, never latched, so the next call carries on).
int bank_slot_table_release_blob(BankSlotTable* table, int32_t handle, int* error);
int sound_bank_slot_unload(BankSlotTable* table, uint32_t index, int32_t* out_done);
// Synchronous load by name; the same path loaded already is not read again. A missing file
// is no error: 1 with *out_loaded 0 and the slot empty. 0 with *out_error: a latched load
// error, 16 closing or busy (or an unload not done), 14 a broken ring link, 12 memory, the
// load's or the blob add's error (5 when it has none).
int sound_bank_slot_load_file(BankSlotTable* table, uint32_t index, const char* path, FileService* service,
                              int32_t priority, int32_t* out_loaded, int* out_error);
// A bank inside a mounted archive: 22 for a bad index, a span word that is not 0 or a view
// that does not hold the span; 132 full busy counter; 16 closing; the view's retain error.
// A failure keeps no view reference.
int sound_bank_slot_load_view(BankSlotTable* table, uint32_t index, ArchiveIndex* view, BankSlotSpan span,
                              int* out_error);
// A reserved shared buffer of length bytes for an idle, empty, unlinked slot: 22 bad index
// or zero length, 16 not idle, 12 memory.
int sound_bank_slot_reserve(BankSlotTable* table, uint32_t index, uint64_t length);
// Resumable: unloads, then (mode 2) leaves the ring, then drops the reservation. 22 bad
// table or index or a ring without its back link, 16 while closing in the other mode or
// unloading, 129 an unknown reservation flag; the latched close error once done.
int sound_bank_slot_close(BankSlotTable* table, uint32_t index, int32_t mode, int32_t* out_done);
int sound_bank_slot_close_keep(BankSlotTable* table, uint32_t index, int32_t* out_done);
int sound_bank_slot_close_unlink(BankSlotTable* table, uint32_t index, int32_t* out_done);
// 16 while busy or any slot still holds anything.
int bank_slot_table_destroy(BankSlotTable* table, int* out_error);

// ---- the keyed table ---------------------------------------------------------------------------

// What the keyed table consults of its owner: the owner's closing flag and counter, the
// sound system's retirement, and the sound system's bank slot table (null: no sound
// system, 14).
struct KeyedBankOwner {
  int32_t closing;
  int32_t retiring;
  uint32_t busy;  // all bits set is full
  BankSlotTable* slots;
};

struct KeyedBankTable;

struct KeyedBankRecord {
  int32_t key;  // -1 free
  int32_t slot;
  ArchiveIndex* view;  // retained
  BankSlotSpan span;
  int32_t loaded;
  int32_t load_requested;
  int32_t unloaded;
  int32_t busy;
  int32_t error;  // latched
  // The references of the sounds that play from the record's bank (all bits set is full);
  // while one is held the record keeps its key and bank. The table it belongs to.
  uint64_t refs;
  KeyedBankTable* table;
};

struct KeyedBankTable {
  KeyedBankOwner* owner;
  KeyedBankRecord* records;
  uint32_t count;
  uint32_t busy;  // all bits set is full
  int32_t closing;
  int32_t error;  // latched
};

// 132 for a negative first slot, a count of 2^31 or more or a run past 2^31; 22 missing
// arguments or a table in use; 12 memory.
int keyed_bank_table_init(KeyedBankTable* table, KeyedBankOwner* owner, int32_t first_slot, uint32_t count,
                          int* out_error);
// 1 with *out_slot once the key's bank is in its slot. 0 with *out_error: 16 closing,
// retiring or the key's record in another load, 28 every record in use, 14 no sound
// system, 22 a record slot outside the bank slots, the record's latched error, the slot
// load's error (11 and 16 are not latched).
int keyed_bank_load(KeyedBankTable* table, int32_t key, ArchiveIndex* view, BankSlotSpan span, int32_t* out_slot,
                    int* out_error);
// The latched error of the key's record, 0 when none.
int32_t keyed_bank_error(KeyedBankTable* table, int32_t key);
// Resumable; a key not found is done at once. 16 while the record is referenced. The
// record's latched error once done.
int keyed_bank_unload(KeyedBankTable* table, int32_t key, int32_t* out_done);
// Resumable: unloads every record; the first error once done.
int keyed_bank_table_destroy(KeyedBankTable* table, int32_t* out_done);

// The first record in use (holding a view) with the key takes a reference: *out_record is
// that record, or null when no record has the key. 22 missing arguments, 132 at the full mark.
int keyed_bank_retain(KeyedBankTable* table, int32_t key, KeyedBankRecord** out_record);
// 22 for a null record or one without references.
int keyed_bank_release(KeyedBankRecord* record);
// The record's bank: its slot of the sound system's bank slot table once the record's load
// went in (null otherwise, or without a sound system), the slot index and that slot's state
// (0 when there is no bank). 22 for missing arguments.
int keyed_bank_record_bank(const KeyedBankRecord* record, BankSlot** out_bank, int32_t* out_index,
                           int32_t* out_state);
