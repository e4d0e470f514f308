// The script packages: inner archives of "data/scripts/scdat.big" loaded as whole files,
// opened as archive indexes and walked by a member read set that hands their leaves to the
// script host, the sound bank slots and the animation bank set. Ten channels: 0 the main
// package, 1 a named package, 2..9 numbered packages. Engine thread only; the file work
// runs on the file service's worker.
//
// Starts and opens answer 1 done, 0 failed or not yet (the FileStatus or *error tells).
#pragma once

#include <stdint.h>

#include "files/archive_index.h"
#include "files/file_request.h"
#include "files/read_queue.h"
#include "files/shared_buffer.h"
#include "host/common/results.h"

enum : uint32_t {
  SCRIPT_PACKAGE_CHANNELS = 10,
  SCRIPT_PACKAGE_MAIN = 0,
  SCRIPT_PACKAGE_NAMED = 1,
  SCRIPT_PACKAGE_FIRST_NUMBERED = 2,
  SCRIPT_PACKAGE_PATH_BYTES = 64,
  SCRIPT_PACKAGE_NAME_BYTES = 32,
};

struct ScriptPackageChannel {
  FileRequest* request;
  ArchiveIndex* index;
  ArchiveWalker* read_set;
  uint8_t* bytes;  // a plain load's bytes until the index takes them
  uint64_t length;
  SharedBuffer* buffer;  // a load into a caller's range: one reference held
  uint64_t buffer_offset;
  uint64_t buffer_length;
  int32_t id;  // the package number, 0 the main package, -1 named or free
  int32_t error;
  int32_t error2;
  int32_t close_step;
  int32_t close_requested;
  int32_t close_busy;
  int32_t open_busy;
  int32_t read_busy;
  char path[SCRIPT_PACKAGE_PATH_BYTES];
  char index_name[SCRIPT_PACKAGE_NAME_BYTES];
};

struct ScriptPackageQueue {
  AsyncReadQueue* reads;  // the file service and the read sets' record pool
  ScriptPackageChannel channels[SCRIPT_PACKAGE_CHANNELS];
  int32_t outstanding;  // loads started and not yet closed
  int32_t error;        // sticky: the first channel error
};

// Links the queue to an initialised read queue; every channel free.
int script_package_queue_init(ScriptPackageQueue* queue, AsyncReadQueue* reads);
// Whether no channel holds anything.
int script_package_queue_idle(const ScriptPackageQueue* queue);
int script_package_channel_free(const ScriptPackageChannel* channel);

int script_package_load_numbered(ScriptPackageQueue* queue, int32_t number, ScriptPackageChannel** channel,
                                 FileStatus* status);
// Into [offset, offset + length) of buffer when one is given, else into a buffer the load
// allocates.
int script_package_load_into(ScriptPackageQueue* queue, int32_t number, SharedBuffer* buffer, uint64_t offset,
                             uint64_t length, ScriptPackageChannel** channel, FileStatus* status);
int script_package_load_main(ScriptPackageQueue* queue, FileStatus* status);
int script_package_load_named(ScriptPackageQueue* queue, const char* name, FileStatus* status);

int script_package_open(ScriptPackageQueue* queue, ScriptPackageChannel* channel, FileStatus* status,
                        int32_t* error);
// 1 once every member was handed to its target.
int script_package_read(ScriptPackageQueue* queue, ScriptPackageChannel* channel, AnimBankSlots* animation,
                        SoundBankSlots* sound, ScriptHost* host, const int32_t* key, int32_t* error);
int script_package_open_read(ScriptPackageQueue* queue, ScriptPackageChannel* channel, AnimBankSlots* animation,
                             SoundBankSlots* sound, ScriptHost* host, const int32_t* key, FileStatus* status,
                             int32_t* error);
// Resumable: 16 while not done; result.done with the channel's two errors once the
// channel is free again.
int script_package_close(ScriptPackageQueue* queue, ScriptPackageChannel* channel, FileStatus* status,
                         StepResult* result);
