// The store record shared by the transfer and the slot code.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/saves/save_store.h"
#include "host/saves/user_dir.h"

struct SaveStore {
  UserDir* folder;        // the current folder: "saves" or "replays" on the primary store
  UserDir* other_folder;  // the primary store's folder that is not current
  int32_t primary;
  int32_t replays_current;
  uint32_t backup_count;
  uint8_t* transfer_buffer;  // SAVE_TRANSFER_PIECE bytes
  PlatformMutex lock;
  PlatformCond wake;
  int32_t wake_ready;
  int32_t lock_ready;
  // Shared with the I/O thread; read and written under lock.
  uint64_t delivered;
  uint64_t consumed;
  uint64_t request_size;
  int32_t chunk_state;  // 0 none, 1 requested, 2 delivered
  int32_t read_ended;
  int32_t write_ready;
  int32_t write_confirmed;
  int32_t stop_code;
  int32_t cancel_requested;
  int32_t io_finished;
  int32_t done;
  SaveIoResult result;
  // The caller's side.
  int32_t cancel_called;
  SaveChunkCallback chunk_callback;
  void* chunk_user;
  PlatformThread thread;
  int32_t active;
  int32_t completion_reported;
  int32_t in_callback;
  int32_t has_key;
  int32_t image_target;
  int32_t listing;
  uint8_t key[SAVE_KEY_SIZE];
  int32_t close_error;
  int32_t close_outcome;
  int32_t latched_error;
  int32_t finishing;
  int32_t closing;
  int32_t closed;
  int32_t mode;
  char slot_folder[SAVE_SLOT_FOLDER_SIZE];
  PlatformWChar* save_name;
  size_t save_name_units;
  uint8_t* data_copy;
  uint8_t* signature_out;
  uint8_t* caller_buffer;
  uint64_t length;
  SaveCompletionCallback completion_callback;
  void* completion_user;
};

// Units of a zero-terminated UTF-16 name.
size_t save_name_units(const PlatformWChar* name);
// The slot search inside folder, without the busy checks (the I/O thread runs it).
int save_slots_find_in(UserDir* folder, const PlatformWChar* name, size_t units,
                       char out[SAVE_SLOT_FOLDER_SIZE]);
// Reads a slot's "SaveMeta.xbx": match tells whether it names expected (when given).
int save_meta_read_name(UserDir* slot, const PlatformWChar* expected, size_t expected_units, int* match,
                        PlatformWChar name[SAVE_NAME_UNITS_MAX + 1], size_t* units);
// Backups and retired slots kept on a store that keeps none of its own.
enum : uint32_t { SAVE_RECOVERY_KEEP_MIN = 1 };
