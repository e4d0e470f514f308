// The bank list: "data/config/banks.inf" tells the game audio which sound banks to load
// for the frontend (section "FE", all into slot 0 under the global base path) and for a
// course world (section "WORLD", walked one bank at a time with its own base paths).
#pragma once

#include <stdint.h>

#include "files/file_service.h"

#define BANK_LIST_PATH "data/config/banks.inf"

// Zero it before the first load. A non-null file service marks it loaded.
struct BankList {
  FileService* file_service;
  FileHandle* file_handle;  // left open by a read whose close failed
  FileStatus file_status;   // its code is the list's error
  char* text;               // the file plus a NUL, owned
  uint64_t text_length;     // bytes before the first NUL
  char* global_base_path;   // BASEPATH of "GLOBAL", owned; null when absent
  char** frontend_entries;  // MAIN values of "FE", owned
  uint32_t frontend_count;
  int32_t file_priority;
};

enum : int32_t {
  BANK_SLOT_NONE = -1,        // no bank came back
  BANK_SLOT_SKIPPED = -2,     // listed but never loaded
  BANK_SLOT_WORLD_BASE = -3,  // entering "WORLD": the base path was reset
};

// Loads and parses the file, the frontend entries with it. 1 on success; 0 on failure with
// the error in the list's file status (see bank_list_error). Refused (0, nothing recorded)
// without a list or service, or for a list already loaded.
int bank_list_load_fe(BankList* list, FileService* service, int32_t file_priority);
// The same without the "FE" section.
int bank_list_load(BankList* list, FileService* service, int32_t file_priority);
// The error to report for a failed load: the status code, 5 when none is set.
int32_t bank_list_error(const BankList* list);

// The next bank of the "WORLD" section from *offset; start with offset 0, in-world 0 and
// null strings (owned by the caller, freed with free(); each read frees the one it
// replaces). 0 with *slot the bank's slot and the name in *bank_name; 0 with slot -3 and a
// fresh copy of the global base path in *base_path when the section starts; 0 with slot -1
// at the end. 22 for bad arguments, an offset beyond the text or a malformed value, 12
// without memory, 120 when the world section starts and there is no global base path.
int bank_list_next_world_bank(const BankList* list, uint64_t* offset, int32_t* in_world, char** base_path,
                              char** bank_name, int32_t* slot);

// Closes a handle left open (0, list unchanged, when that fails), frees everything and
// zeroes the list: 1. A null list: 0.
int bank_list_free(BankList* list);
