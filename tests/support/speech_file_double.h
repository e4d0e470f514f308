// A file service double for the speech archive index: it passes every call on to the real
// service, counts the jobs by kind, the exclusive runs and the size queries, keeps the handles
// it saw opened and not yet closed, and can refuse, short-read or fail one chosen job. Its
// calls have the shape of the index's file calls (the test fills the table from them).
#pragma once

#include <stdint.h>

#include <vector>

#include "files/file_service.h"

enum : int32_t {
  SPEECH_FAULT_NONE = 0,
  SPEECH_FAULT_REFUSE = 1,   // submit answers false with status kind 4, code 5
  SPEECH_FAULT_SHORT = 2,    // a read delivers one byte less than it was asked for
  SPEECH_FAULT_FAIL = 3,     // the job runs, then its finish reports status kind 4, code 5
                             // (open and close jobs are refused instead, so no handle leaks)
  SPEECH_FAULT_WAIT = 4,     // the wait answers 16 without waiting: the job stays pending
};

struct SpeechJobRecord {
  int32_t kind;
  int32_t priority;
  uint64_t offset;
  uint64_t length;
};

struct SpeechFileDouble {
  int32_t submits = 0;
  int32_t opens = 0;
  int32_t reads = 0;
  int32_t closes = 0;
  int32_t exclusive_runs = 0;
  int32_t size_queries = 0;
  int32_t open_handles = 0;      // opened and not yet closed through the double
  std::vector<SpeechJobRecord> jobs;
  int32_t fault_job = -1;        // index into jobs of the job to fault
  int32_t fault = SPEECH_FAULT_NONE;
  int32_t wait_faults = 1;       // how many waits SPEECH_FAULT_WAIT answers 16
  const FileJob* last_job = nullptr;
  int32_t last_index = -1;
};

bool speech_double_submit(void* user, FileService* service, FileJob* job);
int speech_double_wait(void* user, FileService* service, FileJob* job, FileWaitResult* result);
int speech_double_finish(void* user, FileService* service, FileJob* job, FileFinishResult* result);
int32_t speech_double_run(void* user, FileService* service, int32_t priority, FileExclusiveFn fn, void* fn_user);
bool speech_double_size(void* user, FileService* service, const char* path, uint32_t* size, FileStatus* status);
