/*
 * Keeps two slot tables on one context. Notifications are registered and run on the owner thread,
 * so their fields are plain; tick slots are shared with the tick thread, so theirs are atomic.
 * Notifications depend on the tick thread only through the clock, which it advances and the
 * owner's run compares with due times.
 */
#include "host/services/host_context.h"

#include "host/runtime/native_actor.h"

void host_context_init(HostContext* context, NativeActor* actor) {
  if (!context) return;
  context->actor = actor;
  context->timer_service.store(nullptr);
  context->notify_clock.store(0);
  context->tick_count.store(0);
  context->first_error.store(0);
  for (HostNotifySlot& slot : context->notify) slot = HostNotifySlot{};
  for (HostTickSlot& slot : context->tick) {
    slot.callback.store(nullptr);
    slot.data.store(nullptr);
  }
  context->last_notify_run = 0;
  context->registering = 0;
}

int host_context_is_owner(const HostContext* context) {
  return context && native_actor_is_owner(context->actor) ? 1 : 0;
}

HostContext* service_host_context(const void* service_object) {
  if (!service_object) return nullptr;
  return *(HostContext* const*)service_object;
}

int host_context_notify_register(HostContext* context, HostNotifyFn callback, void* data,
                                 int32_t period, uint32_t first_delay) {
  if (!callback || !host_context_is_owner(context)) return 0;
  uint32_t skip = context->registering++;
  int chosen = -1;
  int same = -1;
  for (uint32_t i = 0; i < HOST_CONTEXT_NOTIFY_SLOTS; i++) {
    HostNotifySlot* slot = &context->notify[i];
    if (slot->callback == callback) {
      same = (int)i;
    } else if (!slot->callback && chosen < 0) {
      // A registration nested inside another passes over the slot the outer one takes.
      if (skip > 0) {
        // With one registration already in progress and slots 0 and 2 free, slot 0 is passed over
        // and 2 is taken.
        skip--;
      } else {
        chosen = (int)i;
      }
    }
  }
  // A slot already holding the callback wins over a free one, so registering again replaces its
  // data, period and due time, even in a full table.
  if (same >= 0) chosen = same;
  if (chosen >= 0) {
    HostNotifySlot* slot = &context->notify[chosen];
    slot->period = period == -1 ? 0u : period == 0 ? 1u : (uint32_t)period;
    slot->callback = callback;
    slot->data = data;
    slot->due = context->notify_clock.load() + first_delay;
    slot->running = 0;
  }
  context->registering--;
  return chosen >= 0 ? 1 : 0;
}

void host_context_notify_unregister(HostContext* context, HostNotifyFn callback, void*) {
  if (!callback || !host_context_is_owner(context)) return;
  for (HostNotifySlot& slot : context->notify) {
    if (slot.callback == callback) {
      slot.callback = nullptr;
      return;
    }
  }
}

uint32_t host_context_notify_run(HostContext* context, uint32_t argument) {
  if (!host_context_is_owner(context)) return 0;
  uint32_t clock = context->notify_clock.load();
  context->last_notify_run = clock;
  uint32_t answer = 0;
  for (HostNotifySlot& slot : context->notify) {
    // The signed difference survives a clock wrap: clock 2 and due 0xFFFFFFFE give 4, so the slot
    // runs four ticks late. A running slot is skipped, so a callback that pumps again does not
    // re-enter itself.
    if (!slot.callback || slot.running || (int32_t)(clock - slot.due) < 0) continue;
    slot.running = 1;
    HostNotifyFn callback = slot.callback;
    answer |= callback(slot.data, argument, clock - slot.due);
    // Counted from the present clock, so missed runs are not made up: due 100, period 5, run at
    // 112 gives 117.
    slot.due = context->notify_clock.load() + slot.period;
    slot.running = 0;
  }
  return answer;
}

void host_context_tick(HostContext* context) {
  if (context) context->notify_clock.fetch_add(1);
}

int host_context_tick_register(HostContext* context, HostTickFn callback, void* data) {
  if (!callback || !host_context_is_owner(context)) return 0;
  for (HostTickSlot& slot : context->tick) {
    if (slot.callback.load()) continue;
    // The data first: the tick thread reads the callback, then its data.
    slot.data.store(data);
    slot.callback.store(callback);
    return 1;
  }
  return 0;
}

int host_context_tick_unregister(HostContext* context, HostTickFn callback, void* data) {
  if (!callback || !host_context_is_owner(context)) return 0;
  for (HostTickSlot& slot : context->tick) {
    if (slot.callback.load() == callback && slot.data.load() == data) {
      // The data stays, so a tick thread that has already loaded the callback can still read its
      // data.
      slot.callback.store(nullptr);
      return 1;
    }
  }
  return 0;
}

int host_context_tick_slots_filled(const HostContext* context) {
  if (!context) return 0;
  for (const HostTickSlot& slot : context->tick) {
    if (slot.callback.load()) return 1;
  }
  return 0;
}

int host_context_notify_busy(const HostContext* context) {
  if (!context) return 0;
  if (context->registering) return 1;
  for (const HostNotifySlot& slot : context->notify) {
    // A callback that unregisters itself empties its slot while still executing; the running mark
    // keeps the context busy until it returns.
    if (slot.callback || slot.running) return 1;
  }
  return 0;
}
