/*
 * Brings the engine thread's services up in stages and takes them down in reverse. Creation makes
 * only the actor and context; the clock start adds the timer service, then the tick thread that
 * runs on it. Stop undoes the clock stage, and destroy refuses until those fields are empty. A
 * service that could not be taken down stays in its field, so the call can be repeated.
 */
#include "host/services/engine_services.h"

#include <stdlib.h>

#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/timer_service.h"
#include "host/services/tick_thread.h"

namespace {

int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

int owned(const EngineServices* services) {
  return services && native_actor_is_owner(services->actor);
}

}  // namespace

int engine_services_create(EngineServices** slot, int* error) {
  if (error) *error = 0;
  if (!slot || *slot) return fail(error, ZARN_EINVAL);
  // Zeroed memory matters: start, stop and destroy read a null field as a stage not brought up.
  EngineServices* services = (EngineServices*)calloc(1, sizeof *services);
  if (!services) return fail(error, ZARN_ENOMEM);
  int rc = 0;
  if (!native_actor_create(&services->actor, &rc)) {
    free(services);
    return fail(error, rc ? rc : ZARN_EIO);
  }
  host_context_init(&services->context, services->actor);
  *slot = services;
  return 1;
}

HostContext* engine_services_context(EngineServices* services) {
  return services ? &services->context : nullptr;
}
TickThread* engine_services_tick_thread(EngineServices* services) {
  return services ? services->tick : nullptr;
}
TimerService* engine_services_timer_service(EngineServices* services) {
  return services ? services->timers : nullptr;
}
FileService* engine_services_file_service(EngineServices* services) {
  return services ? services->files : nullptr;
}

int engine_services_start_clock(EngineServices* services, int* error) {
  if (error) *error = 0;
  if (!owned(services) || services->tick) return fail(error, ZARN_EINVAL);
  if (services->sticky_error != 0) return fail(error, services->sticky_error);
  int rc = 0;
  // A timer service kept from an earlier start that failed further down is reused.
  if (!services->timers && !timer_service_create(&services->timers, &rc)) {
    return fail(error, rc ? rc : ZARN_EIO);
  }
  int first = timer_service_error(services->timers);
  if (first != ZARN_EINVAL) return fail(error, first);
  if (!tick_thread_create(&services->tick, &services->context, services->timers, &rc)) {
    return fail(error, rc ? rc : ZARN_EIO);
  }
  return 1;
}

int engine_services_stop(EngineServices* services, int* error, int* done) {
  if (error) *error = 0;
  if (done) *done = 0;
  if (!owned(services) || services->files || host_context_notify_busy(&services->context)) {
    return fail(error, ZARN_EBUSY);
  }
  int rc = 0;
  if (services->tick) {
    if (!tick_thread_idle(services->tick)) return fail(error, ZARN_EBUSY);
    if (!tick_thread_destroy(&services->tick, &rc)) {
      // A pointer still set means the thread is still there, so stop ends and can be retried. A
      // cleared pointer means it is gone: its error is kept and the timers still come down.
      if (services->tick) return fail(error, rc ? rc : ZARN_EIO);
      if (services->sticky_error == 0) services->sticky_error = rc ? rc : ZARN_EIO;
    }
  } else if (host_context_tick_slots_filled(&services->context)) {
    return fail(error, ZARN_EBUSY);
  }
  if (services->timers) {
    if (!timer_service_destroy(&services->timers, &rc)) {
      if (services->timers) return fail(error, rc ? rc : ZARN_EIO);
      if (services->sticky_error == 0) services->sticky_error = rc ? rc : ZARN_EIO;
    }
  }
  // Set even when 0 is returned below: everything is stopped, but a kept error is handed over once
  // and cleared, so destroy can pass. If the tick thread went with error E and the timers then
  // refused, the later pass that finishes returns E.
  if (done) *done = 1;
  int sticky = services->sticky_error;
  services->sticky_error = 0;
  if (sticky != 0) return fail(error, sticky);
  return 1;
}

int engine_services_destroy(EngineServices** slot, int* error) {
  if (error) *error = 0;
  if (!slot || !*slot) return fail(error, ZARN_EINVAL);
  EngineServices* services = *slot;
  if (!owned(services) || services->files || services->tick || services->timers ||
      services->context.timer_service.load() || services->sticky_error != 0 ||
      host_context_notify_busy(&services->context) ||
      host_context_tick_slots_filled(&services->context)) {
    return fail(error, ZARN_EBUSY);
  }
  int rc = 0;
  // On failure the slot keeps the services, so destroy can be called again.
  if (!native_actor_destroy(&services->actor, &rc)) return fail(error, rc ? rc : ZARN_EIO);
  free(services);
  *slot = nullptr;
  return 1;
}
