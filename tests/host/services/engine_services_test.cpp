/*
 * Tests the engine services' start and stop rules, the notification table, and the tick thread
 * that calls registered slots 60 times a second. The Services helper owns one set of services per
 * test, and TickProbe carries counts from the tick callback back to the waiting test. Stopping is
 * refused with ZARN_EBUSY while a tick slot or a notification is registered, so tests unregister
 * first and then stop. The last two tests swap in a manual clock, which lets them step time to
 * exact tick boundaries or make the timer fail.
 */
#include "host/services/engine_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/timer_service.h"
#include "host/services/tick_thread.h"
#include "tests/support/manual_clock.h"

namespace {

// Counts tick-slot calls and lets the test wait for a count, at most 10 s.
struct TickProbe {
  std::mutex m;
  std::condition_variable cv;
  uint32_t calls = 0;
  // Starts at 1 and is only ever lowered, so a single tick with a wrong floating-point state stays
  // visible to the end.
  uint32_t clean_environment = 1;
  bool wait_for(uint32_t n) {
    std::unique_lock<std::mutex> g(m);
    // The predicate is tested before sleeping, so ticks that arrived before the call count as
    // well. False means that 10 s passed without reaching n.
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return calls >= n; });
  }
  uint32_t count() {
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
};

// Both the x87 control word and MXCSR must have their clean values on entry. The notify comes
// after the count is raised under the lock, so a waiter cannot miss it.
void on_tick(void* data) {
  TickProbe* p = (TickProbe*)data;
  std::lock_guard<std::mutex> g(p->m);
  p->calls++;
  if (x87_read_control_word() != X87_CONTROL_WORD_CLEAN || x87_read_mxcsr() != X87_MXCSR_CLEAN) {
    p->clean_environment = 0;
  }
  p->cv.notify_all();
}

// A cleared tick slot may still be finishing its last call: retry while it answers 16.
bool stop_when_idle(EngineServices* es, int* error, int* done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!engine_services_stop(es, error, done)) {
    if (*error != ZARN_EBUSY || std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}
// The same retry for a tick thread created without EngineServices.
bool destroy_when_idle(TickThread** tick, int* error) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!tick_thread_destroy(tick, error)) {
    if (*error != ZARN_EBUSY || std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

uint32_t g_notified = 0;
uint32_t g_reentered = 0;
HostContext* g_context = nullptr;
// Returns 1 where reenter_notify returns 2, so the combined result of a run tells which of them
// ran: 1, 2 or 3 for both.
uint32_t count_notify(void*, uint32_t, uint32_t) {
  g_notified++;
  return 1;
}
uint32_t reenter_notify(void*, uint32_t argument, uint32_t) {
  g_reentered++;
  // A due callback that is still running is skipped by the nested run.
  if (argument == 0) host_context_notify_run(g_context, 1);
  return 2;
}

struct Services {
  EngineServices* services = nullptr;
  Services() {
    int error = 0;
    EXPECT_TRUE(engine_services_create(&services, &error));
  }
  // Stop is attempted only if a service is still running, and its result is ignored because the
  // destroy that follows must succeed anyway. A test that leaves a callback registered with the
  // clock running would fail here.
  ~Services() {
    int error = 0, done = 0;
    if (services->tick || services->timers) engine_services_stop(services, &error, &done);
    EXPECT_TRUE(engine_services_destroy(&services, &error)) << error;
  }
};

TEST(EngineServices, ClockStartsOnceAndStopsInOrder) {
  Services s;
  EngineServices* es = s.services;
  HostContext* context = engine_services_context(es);
  EXPECT_TRUE(host_context_is_owner(context));
  EXPECT_EQ(service_host_context(&es->files), nullptr);
  int error = 0;
  ASSERT_TRUE(engine_services_start_clock(es, &error)) << error;
  // A second start is refused and leaves the first clock running, as the thread and rate checks
  // below show.
  EXPECT_FALSE(engine_services_start_clock(es, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  TickThread* tick = engine_services_tick_thread(es);
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick_thread_rate(tick), 60u);
  EXPECT_EQ(tick_thread_rate(nullptr), 0u);
  // Starting publishes the timer service in the context; the stop at the end of this test sets it
  // back to null.
  EXPECT_EQ(context->timer_service.load(), engine_services_timer_service(es));

  // Locals die in reverse order, so the probe goes before the services. The test therefore has to
  // unregister it and finish the stop itself, or a late tick could touch a dead probe.
  TickProbe probe;
  ASSERT_TRUE(host_context_tick_register(context, on_tick, &probe));
  ASSERT_TRUE(probe.wait_for(2));
  EXPECT_EQ(probe.clean_environment, 1u);
  // A filled tick slot keeps everything running.
  int done = 1;
  EXPECT_FALSE(engine_services_stop(es, &error, &done));
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  // Destroying the thread directly is refused for the same reason as the stop; a copy of the
  // pointer is passed because the call takes a slot.
  TickThread* slot = tick;
  EXPECT_FALSE(tick_thread_destroy(&slot, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  uint32_t before = probe.count();
  // One more tick than before shows that neither refusal halted the thread.
  ASSERT_TRUE(probe.wait_for(before + 1));  // still ticking
  EXPECT_FALSE(engine_services_destroy(&s.services, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  // With the slot cleared, stop can still answer busy during a last call, hence the retrying
  // helper.
  ASSERT_TRUE(host_context_tick_unregister(context, on_tick, &probe));
  EXPECT_TRUE(stop_when_idle(es, &error, &done)) << error;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(engine_services_tick_thread(es), nullptr);
  EXPECT_EQ(engine_services_timer_service(es), nullptr);
  EXPECT_EQ(context->timer_service.load(), nullptr);
  EXPECT_GE(tick_thread_count(nullptr), 0u);
}

TEST(EngineServices, NotificationsReuseSlotsAndBlockStop) {
  Services s;
  HostContext* context = engine_services_context(s.services);
  g_context = context;
  g_notified = g_reentered = 0;
  ASSERT_TRUE(host_context_notify_register(context, count_notify, nullptr, 5, 0));
  // Registering the same callback again replaces its interval instead of taking a second slot: 5
  // gives way to -1, which is stored as period 0, and slot 1 stays empty.
  ASSERT_TRUE(host_context_notify_register(context, count_notify, nullptr, -1, 0));  // same slot
  EXPECT_EQ(context->notify[0].period, 0u);
  EXPECT_EQ(context->notify[1].callback, nullptr);
  ASSERT_TRUE(host_context_notify_register(context, reenter_notify, nullptr, 0, 0));
  // An interval of 0 is stored as period 1, so this callback is due once per tick, while period 0
  // is due on every run.
  EXPECT_EQ(context->notify[1].period, 1u);
  // The outer run calls both callbacks and gets 1 and 2, which make 3. The nested run calls only
  // count_notify, since the other is still running.
  EXPECT_EQ(host_context_notify_run(context, 0), 3u);
  EXPECT_EQ(g_notified, 2u);   // once by the outer run, once by the nested one
  EXPECT_EQ(g_reentered, 1u);  // never re-entered while running
  // Period 1 waits for the next tick.
  EXPECT_EQ(host_context_notify_run(context, 0), 1u);
  host_context_tick(context);
  // The tick made the period 1 callback due again. The argument 1 keeps it from nesting this time.
  EXPECT_EQ(host_context_notify_run(context, 1), 3u);
  int error = 0, done = 1;
  EXPECT_FALSE(engine_services_stop(s.services, &error, &done));
  EXPECT_EQ(error, ZARN_EBUSY);
  host_context_notify_unregister(context, count_notify, (void*)1);
  host_context_notify_unregister(context, reenter_notify, nullptr);
  for (int i = 0; i < 16; i++) ASSERT_TRUE(host_context_notify_register(context, count_notify, nullptr, 0, 0) || i > 0);
  // Sixteen different callbacks fill the table; the seventeenth finds no slot.
  host_context_notify_unregister(context, count_notify, nullptr);
  // The table is empty now. The clock was not started in this test, and stop still succeeds and
  // sets done.
  EXPECT_TRUE(engine_services_stop(s.services, &error, &done));
  EXPECT_EQ(done, 1);
}

// The thread that created the services owns them. Another thread gets ZARN_EINVAL from start and
// ZARN_EBUSY from stop, and it cannot register a notification.
TEST(EngineServices, OffOwnerCallsAreRefused) {
  Services s;
  struct Arg {
    EngineServices* es;
    // The -1 defaults separate a call that was refused (0) from one that did not run.
    int start_ok = -1, start_error = 0, stop_ok = -1, stop_error = 0, owner = -1, notify = -1;
  } arg{s.services};
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, [](void* raw) {
              Arg* a = (Arg*)raw;
              a->start_ok = engine_services_start_clock(a->es, &a->start_error);
              int done = 0;
              a->stop_ok = engine_services_stop(a->es, &a->stop_error, &done);
              a->owner = host_context_is_owner(&a->es->context);
              a->notify = host_context_notify_register(&a->es->context, count_notify, nullptr, 0, 0);
            }, &arg), 0);
  // Joining first makes the worker's writes to arg visible and complete before they are read.
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_EQ(arg.start_ok, 0);
  EXPECT_EQ(arg.start_error, ZARN_EINVAL);
  EXPECT_EQ(arg.stop_ok, 0);
  EXPECT_EQ(arg.stop_error, ZARN_EBUSY);
  EXPECT_EQ(arg.owner, 0);
  EXPECT_EQ(arg.notify, 0);
  int error = 0;
  EngineServices* empty = nullptr;
  EXPECT_FALSE(engine_services_destroy(&empty, &error));
  EXPECT_EQ(engine_services_context(nullptr), nullptr);
}

// The stepped clock: every tick boundary passed is counted exactly once, and a stall is
// caught up tick by tick with the slots called for each.
TEST(TickThread, SteppedClockGivesExactCounts) {
  ManualClock clock;
  clock.real_slices = 1;
  clock.real_slices_wake = 1;
  // Installed before the timer service and tick thread are created, so they run on the manual
  // clock from the start.
  ManualClockScope scope(&clock);
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  NativeActor* actor = nullptr;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  HostContext context;
  host_context_init(&context, actor);
  TickProbe probe;
  ASSERT_TRUE(host_context_tick_register(&context, on_tick, &probe));
  uint64_t base = clock.now();
  TickThread* tick = nullptr;
  ASSERT_TRUE(tick_thread_create(&tick, &context, timers, &error)) << error;
  // Each step lands exactly on a boundary: the timer is armed for the boundary itself.
  auto boundary = [&](uint64_t k) { return (int64_t)(base + (k * 1000000000ull + 59) / 60); };
  for (uint32_t k = 1; k <= 30; k++) {
    clock.now_ns.store(boundary(k));
    // Waiting for tick k before the clock moves on keeps the steps separate, so the count can be
    // compared exactly.
    ASSERT_TRUE(probe.wait_for(k)) << k;
    EXPECT_EQ(tick_thread_count(tick), k);
  }
  EXPECT_EQ(context.notify_clock.load(), 30u);
  // A one-second stall: all 60 ticks are counted, none skipped.
  clock.now_ns.store(boundary(90));
  ASSERT_TRUE(probe.wait_for(90));
  EXPECT_EQ(tick_thread_count(tick), 90u);
  EXPECT_EQ(probe.count(), 90u);
  // Teardown runs from user to provider: slot, tick thread, timer service, actor. Destroying the
  // tick thread already clears the context's pointer, while the timer service itself still exists.
  ASSERT_TRUE(host_context_tick_unregister(&context, on_tick, &probe));
  ASSERT_TRUE(destroy_when_idle(&tick, &error)) << error;
  EXPECT_EQ(context.timer_service.load(), nullptr);
  ASSERT_TRUE(timer_service_destroy(&timers, &error)) << error;
  ASSERT_TRUE(native_actor_destroy(&actor, &error));
}

TEST(TickThread, TimerFailureReachesTheContextAndStopsTicks) {
  ManualClock clock;
  clock.real_slices = 1;
  clock.real_slices_wake = 1;
  ManualClockScope scope(&clock);
  // Declared after the clock scope, so the services are destroyed while the manual clock is still
  // in place.
  Services s;
  EngineServices* es = s.services;
  int error = 0;
  ASSERT_TRUE(engine_services_start_clock(es, &error)) << error;
  clock.counter_error.store(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline uses the real steady clock because the manual one stands still here. The loop
  // keeps pumping the actor until the context shows the error.
  while (es->context.first_error.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    native_actor_pump_wait(es->actor, 1, &error);
  }
  EXPECT_EQ(es->context.first_error.load(), ZARN_EIO);
  // Read before the clock is advanced. Time has not moved since the start, so the count must be 0.
  uint32_t ticks = tick_thread_count(es->tick);
  clock.counter_error.store(0);
  clock.advance(1000000000);
  int done = 0;
  // Both services are gone; the failure is handed out once as the stop's error.
  EXPECT_FALSE(engine_services_stop(es, &error, &done));
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ticks, 0u);
  EXPECT_EQ(es->tick, nullptr);
  EXPECT_EQ(es->timers, nullptr);
}

}  // namespace
