// EngineServices: the runtime services the engine thread brings up in its first stages:
// its NativeActor and HostContext, then the TimerService and TickThread, then the file
// service. Stops go in the reverse order and refuse with 16 while anything is still
// registered, running or alive, so the engine's retirement can retry on its next pass.
#pragma once

#include <stdint.h>

#include "host/services/host_context.h"

struct NativeActor;
struct TimerService;
struct TickThread;
struct FileService;

struct EngineServices {
  NativeActor* actor;
  HostContext context;
  TimerService* timers;
  TickThread* tick;
  FileService* files;     // created and destroyed by the files library
  int32_t sticky_error;   // the first failure met while stopping the clock services
};

// Engine thread: creates the services and the thread's actor into an empty slot.
int engine_services_create(EngineServices** slot, int* error);
// Owner only: 16 unless everything has been stopped and nothing is registered.
int engine_services_destroy(EngineServices** slot, int* error);

HostContext* engine_services_context(EngineServices* services);
TickThread* engine_services_tick_thread(EngineServices* services);
TimerService* engine_services_timer_service(EngineServices* services);
FileService* engine_services_file_service(EngineServices* services);

// Owner only, once: the TimerService (when there is none) and the TickThread on it.
int engine_services_start_clock(EngineServices* services, int* error);
// Owner only: stops the tick thread, then the timer service. 16 while the file service
// exists, a notification is registered or running, or a tick slot is filled or running.
int engine_services_stop(EngineServices* services, int* error, int* done);
