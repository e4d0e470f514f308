// The background loader of the sound host's bank slots: queued loads run one at a time,
// each emptying its slot, reading the bank file through a whole-file request, installing
// the bank into the engine's blob table under the engine lock and recording the bank's
// name in the slot. The record lives here so that the sound host can embed it; its
// operations are the sound engine's (audio/engine/bank_loader.h). Engine thread only.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

struct BankSlotTable;
struct FileRequest;
struct SharedBuffer;

enum : uint32_t {
  BANK_LOADER_RING = 6,  // holds at most 5 requests
  BANK_LOADER_NAMES = 6,
  BANK_LOADER_NAME_BYTES = 64,
};

struct BankLoaderRing {
  int32_t* items;  // BANK_LOADER_RING
  uint32_t read;
  uint32_t write;
};

// The first code seen, and the one after it.
struct BankLoaderErrors {
  int32_t first;
  int32_t second;
};

struct BankLoaderCancel {
  uint8_t active;
  uint8_t busy;
  int32_t slot;
  uint32_t step;  // 0..4
  int32_t taken_slot;
  int32_t taken_entry;
  int32_t taken_kind;
};

struct BankLoader {
  BankLoaderRing slots;
  BankLoaderRing entries;
  BankLoaderRing kinds;
  char names[BANK_LOADER_NAMES][BANK_LOADER_NAME_BYTES];
  uint32_t next_name;
  FileRequest* request;
  FileStatus status;
  SharedBuffer* block;  // retained from the target slot
  uint8_t* staging;
  uint64_t staging_capacity;
  uint8_t active;
  uint8_t phase;          // 0 emptying the slot, 1 slot empty, 2 file request running
  uint8_t install_state;  // 0 reading .. 6 recording
  FileService* service;
  BankSlotTable* table;
  uint64_t size;
  uint8_t shared_view;  // a kind-1 slot's data went to a fresh buffer
  uint8_t* blob;
  int32_t handle;  // installed blob index, -1 none
  uint8_t stopping;
  uint8_t pump;
  BankLoaderErrors load_errors;
  BankLoaderErrors latched;
  BankLoaderErrors cancel_errors;
  BankLoaderErrors install_errors;
  int32_t emptying;  // the slot whose unload is not finished, -1 none
  BankLoaderCancel cancel;
  uint8_t installed_once;  // a private blob went in once and was released again
  uint8_t set_up;
};
