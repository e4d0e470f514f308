// SourceWorker: the engine's second thread and its fixed-rate beat.
//
// The worker thread runs one submitted job at a time. A one-shot timer on the
// TimerService fires once per tick of a FixedClock, advances the StepAccumulator (physics
// rate / 60 steps per tick, the fraction carried over) and signals the engine thread,
// which waits on the event channel. A job asks the engine thread to run a function for it
// with source_worker_call_owner; the engine thread runs such calls while it waits. Every
// failure of the worker's own lock or conditions prints one line and aborts.
#pragma once

#include <stdint.h>

#include <atomic>

#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/fixed_clock.h"
#include "host/runtime/timer_service.h"

struct NativeActor;
struct StepAccumulator;

typedef void (*StepFn)(StepAccumulator* accumulator);
struct StepAccumulatorOps {
  StepFn step;
};

struct StepAccumulator {
  const StepAccumulatorOps* ops;
  uint32_t advance_count;
  float steps_per_tick;  // physics rate / 60
  float phase;           // the fractional step carried over
  int32_t stop_error;    // a step sets it to stop the current advance
  uint64_t deadline;     // of the current tick, written before each advance
};

struct SourceJob;
typedef void (*SourceJobFn)(SourceJob* job);
struct SourceJob {
  SourceJobFn run;
  int32_t error;
};

typedef void (*SourceOwnerFn)(void* data);
// Drains the engine's pending work during shutdown: writes an error and a second value.
typedef void (*SourceDrainFn)(void* data, int32_t* error, int32_t* second);

enum : uint32_t { SOURCE_WORKER_MAX_RATE = 1000, SOURCE_WORKER_KEPT_TICKS = 3 };

struct SourceWorkerErrors {
  int32_t sticky;
  int32_t cleanup_first;
  uint32_t joined;
};

struct SourceWorker {
  TimerService* timers;
  StepAccumulator* accumulator;
  PlatformMutex mutex;
  PlatformCond worker_wake;
  PlatformCond ack;
  PlatformThread thread;
  uintptr_t worker_identity;
  uintptr_t creator_identity;
  NativeActor* actor;
  SourceJob* current;
  SourceOwnerFn posted_fn;
  void* posted_data;
  uint32_t call_posted;
  TimerHandle timer;
  std::atomic<uint32_t> stop_clock_request;
  // Set for good once the clock is being stopped: a tick callback already under way when
  // its timer is cancelled must neither step nor arm again.
  std::atomic<uint32_t> clock_stopping;
  std::atomic<uint32_t> stop;
  uint32_t job_posted;
  uint32_t event;
  uint32_t timer_armed;
  uint32_t timer_issued;
  uint32_t worker_started;
  int32_t first_error;
  uint32_t joined;
  uint32_t finished;
  uint32_t clock_stopped;
  uint32_t clock_started;
  uint32_t cleanup_go;
  uint32_t cleanup_done;
  int32_t cleanup_error;
  int32_t sticky_error;
  int32_t cleanup_first_error;
  uint32_t ack_destroyed;
  uint32_t wake_destroyed;
  uint32_t mutex_destroyed;
  FixedClock clock;
  uint32_t owner_call_running;
  std::atomic<uint32_t> event_counter;
  // Counts owner calls served, so that the posting worker can spin on it briefly before
  // it sleeps.
  std::atomic<uint32_t> call_sequence;
};

// 1 or 0 with *error: 22 for a rate outside 1..1000, a filled slot or an accumulator
// without a step function.
int source_worker_create(SourceWorker** slot, TimerService* timers, StepAccumulator* accumulator,
                         uint32_t rate, int* error);
// 1 when submitted; else 0 with the first error, 105 after stop, 16 while a job is current.
int source_worker_submit(SourceWorker* worker, SourceJob* job, int* error);
SourceJob* source_worker_current_job(SourceWorker* worker);
int source_worker_job_is_current(SourceWorker* worker, const SourceJob* job);
NativeActor* source_worker_job_actor(SourceWorker* worker, const SourceJob* job);
int source_worker_stopping(const SourceWorker* worker);
int source_worker_error(SourceWorker* worker);
int source_worker_errors(SourceWorker* worker, SourceWorkerErrors* out);

// Runs fn(data) on the engine thread: at once there; from the worker thread posted to the
// engine thread, which runs it while it waits. 1 from any other thread.
int source_worker_call_owner(SourceWorker* worker, SourceOwnerFn fn, void* data, int* error);
// Engine thread: runs the posted owner call, if any.
int source_worker_service_call(SourceWorker* worker, int* error);
int source_worker_wait_event(SourceWorker* worker, int* error);
// result: 0 an event, 1 the deadline, 2 stopping, finished or clock stopped.
int source_worker_wait_until(SourceWorker* worker, uint64_t deadline_ns, int* result, int* error);

int source_worker_stop_clock(SourceWorker* worker, int* error);
int source_worker_shutdown(SourceWorker* worker, SourceDrainFn drain, void* drain_data, int* status,
                           SourceWorkerErrors* errors);
int source_worker_destroy(SourceWorker** slot, int* error, SourceWorkerErrors* errors);

// 1, or 0 when a step set the stop error.
int step_accumulator_advance(StepAccumulator* accumulator);
