// EngineProcess: the header every process the game loop runs begins with, and the nine
// operations the loop drives it through.
//
// A process's load entry is the run function of its SourceJob, which the SourceWorker
// thread runs once when the process is queued; the job is the process's first member, so
// the entry gets the process itself, and the job's error is the process's status.
#pragma once

#include <stdint.h>

#include "host/services/source_worker.h"

struct NativeActor;
struct EngineProcess;

// The packed results of destroy, stop, quiesce, update and draw: the error in the low 32
// bits and a one-byte flag at bit 32 (quiesce ready, draw drew), 40 (destroy done) or 48
// (stop done).
enum : uint32_t {
  ENGINE_RESULT_READY_SHIFT = 32,
  ENGINE_RESULT_DREW_SHIFT = 32,
  ENGINE_RESULT_DONE_SHIFT = 40,
  ENGINE_RESULT_STOPPED_SHIFT = 48,
};
static inline uint64_t engine_result(int32_t error, uint32_t flag, uint32_t shift) {
  return (uint64_t)(uint32_t)error | ((uint64_t)(flag & 0xFFu) << shift);
}
static inline int32_t engine_result_error(uint64_t result) { return (int32_t)(uint32_t)result; }
static inline uint32_t engine_result_flag(uint64_t result, uint32_t shift) {
  return (uint32_t)(result >> shift) & 0xFFu;
}

// The result of one fixed-step attempt: done (a step was taken) or not_now (retry in 1 ms).
struct EngineStepResult {
  int32_t error;
  int32_t done;
  int32_t not_now;
};

// Slots 0 to 5 are required; next_wait, step and capture may be null.
struct EngineProcessOps {
  uint64_t (*destroy)(EngineProcess* process);
  uint64_t (*stop)(EngineProcess* process);
  uint64_t (*quiesce)(EngineProcess* process);
  int32_t (*start)(EngineProcess* process);
  uint64_t (*update)(EngineProcess* process);
  uint64_t (*draw)(EngineProcess* process);
  // deadline and render time in monotonic ns (0 none); kind 0..6.
  int32_t (*next_wait)(EngineProcess* process, uint64_t* deadline, uint32_t* kind, uint64_t* render);
  void (*step)(EngineProcess* process, EngineStepResult* result);
  // wake in monotonic ns (0 none); submitted 1 when an extra frame was presented.
  int32_t (*capture)(EngineProcess* process, uint64_t* wake, int32_t* submitted);
};

// The wait kinds a process announces through next_wait.
enum : uint32_t {
  ENGINE_WAIT_INPUT = 0,        // one update per pending input frame
  ENGINE_WAIT_STEP_INPUT = 1,   // fixed steps at the deadline, input frames up to it
  ENGINE_WAIT_STEP = 2,         // a fixed step at the deadline
  ENGINE_WAIT_STEP_ANY = 3,     // any pending frame, else wait for the deadline
  ENGINE_WAIT_STARTING = 4,     // retry in 1 ms
  ENGINE_WAIT_ALL_THEN_INPUT = 5,
  ENGINE_WAIT_ALL = 6,          // every pending frame, none dropped
  ENGINE_WAIT_KINDS = 7,
};

struct EngineProcess {
  SourceJob job;                 // job.run is the load entry, job.error the status
  const EngineProcessOps* ops;   // required
  NativeActor* owner;            // the HostContext's actor; filled by the loop when empty
};
