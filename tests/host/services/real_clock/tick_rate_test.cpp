// The tick thread on the real clock: 60 ticks per second measured over 2 s. Its own
// program with the label "realtime": the only test here that depends on the machine's
// clock. The thread counts every tick that fell due, so scheduling delays only shift
// when the count is read; the tolerance is 3 ticks either way and 2 % for the reads' own lag.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/runtime/monotonic.h"
#include "host/services/engine_services.h"
#include "host/services/tick_thread.h"

namespace {

struct Counter {
  std::mutex m;
  std::condition_variable cv;
  uint32_t ticks = 0;
};

void on_tick(void* data) {
  Counter* c = (Counter*)data;
  std::lock_guard<std::mutex> g(c->m);
  c->ticks++;
  c->cv.notify_all();
}

TEST(TickRate, SixtyPerSecondOnTheRealClock) {
  EngineServices* es = nullptr;
  int error = 0;
  ASSERT_TRUE(engine_services_create(&es, &error));
  ASSERT_TRUE(engine_services_start_clock(es, &error));
  Counter counter;
  ASSERT_TRUE(host_context_tick_register(engine_services_context(es), on_tick, &counter));
  uint64_t start = 0, end = 0;
  uint32_t first = 0, last = 0;
  {
    std::unique_lock<std::mutex> g(counter.m);
    ASSERT_TRUE(counter.cv.wait_for(g, std::chrono::seconds(5), [&] { return counter.ticks >= 1; }));
    first = counter.ticks;
  }
  ASSERT_EQ(monotonic_now_ns(&start), 0);
  {
    // The measurement window: tick events until 2 s of the monotonic clock have passed.
    std::unique_lock<std::mutex> g(counter.m);
    ASSERT_TRUE(counter.cv.wait_for(g, std::chrono::seconds(10), [&] {
      uint64_t now = 0;
      return monotonic_now_ns(&now) == 0 && now - start >= 2000000000ull;
    }));
    last = counter.ticks;
  }
  ASSERT_EQ(monotonic_now_ns(&end), 0);
  double expected = (double)(end - start) * 60.0 / 1e9;
  double counted = (double)(last - first);
  EXPECT_NEAR(counted, expected, 3.0 + 0.02 * expected) << "over " << (end - start) / 1000000 << " ms";
  EXPECT_EQ(tick_thread_rate(engine_services_tick_thread(es)), 60u);
  ASSERT_TRUE(host_context_tick_unregister(engine_services_context(es), on_tick, &counter));
  int done = 0;
  // The last tick's call may still be returning.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!engine_services_stop(es, &error, &done)) {
    ASSERT_EQ(error, 16);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  ASSERT_TRUE(engine_services_destroy(&es, &error));
}

}  // namespace
