// The loader of the banks that live in slot 0: the race's basic bank from the character
// archive and the frontend's bank. It mounts the archive, reads and (when compressed)
// decodes the file, parses it, installs it in slot 0, registers its clips in the
// directory and unmounts the archive again, all in one call on the engine thread.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "files/file_service.h"
#include "game/rider/anim/anim_directory.h"
#include "host/common/results.h"

enum : int {
  ANIM_LOAD_DONE = 0,
  ANIM_LOAD_BAD_ARGUMENT = 1,  // or bad state
  ANIM_LOAD_NO_MEMORY = 2,
  ANIM_LOAD_FILE_ERROR = 3,
  ANIM_LOAD_BAD_DATA = 4,
  ANIM_LOAD_BUSY = 5,  // slot taken, loader retiring or in use
  ANIM_LOAD_LOCK_ERROR = 6,
};

extern const char* const ANIM_BANK_ARCHIVE;  // "data/char/anm.big"
extern const char* const ANIM_BANK_BASIC;    // "data/char/anm.big|data/char/basic.afl"
extern const char* const ANIM_BANK_FRONTEND; // "|data/char/fe.afl"

struct AnimBankLoader {
  AnimDirectory* directory;
  AnimBankSlots* slots;
  AnimBank* bank;
  int32_t installed;  // the bank is in slot 0
  AssetFile file;
  FileJob job;
  int32_t job_in_flight;
  FileStatus job_status;
  MountedArchive* archive;  // while mounted
  int32_t wait_error;
  int32_t error;  // of the latest call
  int32_t first_error;
  int32_t second_error;
  int32_t release_phase;  // 0 to 4
  int32_t release_first;
  int32_t release_second;
  int32_t retiring;
};

// 0; 22 for a null argument or slots that are not the directory's; 16 unless the loader
// is wholly idle; 132 when the slots' user count is full; the lock's error.
int anim_bank_loader_bind(AnimBankLoader* loader, AnimDirectory* directory, AnimBankSlots* slots);
// A result code; the first error of a load is latched.
int anim_bank_loader_load(AnimBankLoader* loader, FileService* service, int32_t option, const char* path);
int anim_bank_loader_unload(AnimBankLoader* loader, FileService* service);
int anim_bank_loader_close(AnimBankLoader* loader, FileService* service);
// Resumable; done ends with the loader all zero, ready for a new bind.
int anim_bank_loader_release(AnimBankLoader* loader, FileService* service, StepResult* result);

// The error of a file status: its code, or by its kind (not found 2, bad request 22,
// unsupported 129, cancelled 105, busy 16, others 5).
int32_t anim_file_status_error(const FileStatus* status);
