// The save icon copy: when the game creates a save, its new slot in the save store gets the
// icon image of the save's kind ("SaveImage.xbx" from the game data). A resumable step
// machine on the file service's owner thread: create the slot, load the icon with a
// whole-file request, write it into the slot, finish. It can be cancelled at any step
// boundary, and aborting drives every started operation to its end before it resets, so
// nothing is ever left half-owned: the request is always closed, a started write always
// finished and the icon buffer always freed.
#pragma once

#include <stdint.h>

#include "files/file_request.h"
#include "host/saves/save_store.h"

enum : uint32_t {
  SAVE_ICON_REPLAY = 0,
  SAVE_ICON_GAME = 1,
  SAVE_ICON_OPTIONS = 2,
  SAVE_ICON_TITLE_UNITS = 260,  // 259 units and the terminating 0
};

// The states of the copy.
enum : int32_t {
  SAVE_ICON_IDLE = 0,
  SAVE_ICON_CREATE_SLOT = 1,
  SAVE_ICON_START_LOAD = 2,
  SAVE_ICON_WAIT_LOAD = 3,
  SAVE_ICON_START_WRITE = 4,
  SAVE_ICON_WAIT_WRITE = 5,
  SAVE_ICON_FINISHED = 6,
};

// Caller-owned; all zero while idle.
struct SaveIconCopy {
  FileService* service;
  SaveStore* store;
  FileRequest* request;
  PlatformWChar title[SAVE_ICON_TITLE_UNITS];
  uint8_t* icon_data;
  uint64_t icon_size;
  int32_t state;
  int32_t kind;
  int32_t slot_existed;
  uint8_t writing;
  uint8_t skipped;
  int32_t cancel_requested;
  int32_t busy;
  int32_t result_error;  // the copy's first error
  int32_t result_sticky;
  SaveIoResult store_result;
};

struct SaveIconResult {
  int32_t done;
  int32_t error;
  int32_t sticky;
};

// The icon path of a kind, null above 2.
const char* save_icon_path(uint32_t kind);

int save_icon_copy_begin(SaveIconCopy* copy, FileService* service, SaveStore* store, const PlatformWChar* title,
                         uint32_t kind);
// 0 with done once finished (the error is in result_error); 0 without done while it waits;
// 16 while an abort runs; or the error of a waiting store or request call.
int save_icon_copy_step(SaveIconCopy* copy, int* done);
int save_icon_copy_cancel(SaveIconCopy* copy, SaveIconResult* result);
// 0 with result done once torn down and idle; the pending step's error, else 16, until then.
int save_icon_copy_abort(SaveIconCopy* copy, SaveIconResult* result);
// 0 when the copy is idle or finished with nothing running (it is reset); 16 otherwise.
int save_icon_copy_free(SaveIconCopy* copy);
