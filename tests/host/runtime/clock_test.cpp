// The monotonic clock, its conversions, the waitable timer and monotonic condition waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/platform/clock.h"
#include "host/platform/sync.h"
#include "host/runtime/cond.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/spin_wait.h"
#include "host/runtime/waitable_timer.h"
#include "tests/support/manual_clock.h"

namespace {

// The claim belongs to one thread for the whole process: a second thread is refused, while the
// owner may claim again and still gets 1. Nothing here gives the claim back, so it outlasts this
// test.
TEST(HostThread, SecondThreadIsRefusedAndTheFirstKeepsItsClaim) {
  ASSERT_EQ(host_thread_claim(), 1);
  // The -1 is neither answer, so a lambda that never stored its results would fail the checks. The
  // join comes before the reads, which lets plain ints cross threads without a race.
  int other_claim = -1, other_current = -1;
  std::thread([&] {
    other_claim = host_thread_claim();
    other_current = host_thread_is_current();
  }).join();
  EXPECT_EQ(other_claim, 0);
  EXPECT_EQ(other_current, 0);
  EXPECT_EQ(host_thread_claim(), 1);
  EXPECT_EQ(host_thread_is_current(), 1);
}

// The limit is the last nanosecond a uint64_t holds: 18446744073 s + 709551615 ns is exactly
// UINT64_MAX, and one more is out of range. A nanosecond part of 1000000000 is refused, not
// carried into the seconds.
TEST(Timespec, ConversionLimits) {
  struct Case {
    int64_t seconds;
    int64_t nanoseconds;
    int code;
    uint64_t value;
  } cases[] = {
      {0, 0, TIMESPEC_OK, 0},
      {1, 999999999, TIMESPEC_OK, 1999999999ull},
      {18446744073ll, 709551615, TIMESPEC_OK, UINT64_MAX},
      {18446744073ll, 709551616, TIMESPEC_OUT_OF_RANGE, 0},
      {18446744074ll, 0, TIMESPEC_OUT_OF_RANGE, 0},
      {-1, 0, TIMESPEC_OUT_OF_RANGE, 0},
      {0, 1000000000, TIMESPEC_OUT_OF_RANGE, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a refused conversion has to write 0 and cannot pass by
    // leaving the output alone.
    uint64_t out = 77;
    EXPECT_EQ(timespec_to_ns(c.seconds, c.nanoseconds, &out), c.code) << c.seconds << "." << c.nanoseconds;
    EXPECT_EQ(out, c.value);
  }
  EXPECT_EQ(timespec_to_ns(0, 0, nullptr), TIMESPEC_NO_OUTPUT);
}

TEST(Monotonic, CounterConversionAndFailures) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  // With a frequency of 3, now_ns serves as the raw tick count: 10 / 3 gives 3 whole seconds and
  // one tick over, and that third of a second is cut to 333333333 ns.
  clock.frequency = 3;
  clock.now_ns = 10;  // ten ticks of a 3 Hz counter
  MonotonicTime t;
  ASSERT_EQ(monotonic_now(&t), 0);
  EXPECT_EQ(t.seconds, 3);
  EXPECT_EQ(t.nanoseconds, 333333333u);
  // The resolution rounds up where the time rounds down, so a tick is never reported as shorter
  // than it is.
  ASSERT_EQ(clock_resolution(&t), 0);
  EXPECT_EQ(t.seconds, 0);
  EXPECT_EQ(t.nanoseconds, 333333334u);
  uint64_t ns = 0;
  ASSERT_EQ(monotonic_now_ns(&ns), 0);
  EXPECT_EQ(ns, 3333333333ull);

  clock.frequency = 1;
  clock.now_ns = INT64_MAX;  // counter x 1e9 does not fit in 64 bits
  EXPECT_EQ(monotonic_now(&t), ZARN_ERANGE);
  clock.now_ns = -5;
  EXPECT_EQ(monotonic_now(&t), ZARN_ERANGE);
  EXPECT_EQ(monotonic_now_ns(&ns), ZARN_ERANGE);
  // ns still held 3333333333 from the good call above; a failure clears the output, so no stale
  // time is left in it.
  EXPECT_EQ(ns, 0u);
  clock.now_ns = 5;
  // A zero frequency has to be caught before the division and is reported as an I/O failure,
  // unlike the range errors above.
  clock.frequency = 0;
  EXPECT_EQ(monotonic_now(&t), ZARN_EIO);
  EXPECT_EQ(clock_resolution(&t), ZARN_EIO);
  clock.frequency = 1000000000;
  clock.counter_error = 1;
  EXPECT_EQ(monotonic_now(&t), ZARN_EIO);
  clock.counter_error = 0;
  EXPECT_EQ(monotonic_now(&t), 0);  // usable again
  EXPECT_EQ(monotonic_now_ns(nullptr), ZARN_EINVAL);
}

TEST(Monotonic, RealClockNeverGoesBack) {
  uint64_t last = 0;
  for (int i = 0; i < 10000; i++) {
    uint64_t now = 0;
    ASSERT_EQ(monotonic_now_ns(&now), 0);
    // Equal readings are allowed, since two calls may fall within one tick of the counter.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(WaitableTimer, PastDeadlineCreatesButDoesNotArm) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  clock.refuse_high_resolution = 1;  // falls back to an ordinary timer
  // The zeroed struct is the "not created" state; the first set creates the timer and later sets
  // reuse it.
  WaitableTimer timer = {};
  // A deadline already behind the clock is a success, not an error, and the empty arms list shows
  // that no wait was started.
  EXPECT_EQ(waitable_timer_set_at(&timer, clock.now() - 1), 0);
  EXPECT_EQ(timer.created, 1u);
  EXPECT_EQ(timer.timer.high_resolution, 0u);
  EXPECT_TRUE(clock.arms.empty());
  EXPECT_EQ(waitable_timer_close(&timer), 0);
  EXPECT_EQ(timer.created, 0u);
  EXPECT_EQ(waitable_timer_close(&timer), 0);  // never created: nothing to close
}

TEST(WaitableTimer, EarlyFiresAreRearmedUntilTheDeadline) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  clock.early_ns = 250;
  clock.early_fires = 2;
  WaitableTimer timer = {};
  uint64_t deadline = clock.now() + 1001;
  ASSERT_EQ(waitable_timer_set_at(&timer, deadline), 0);
  // Rounding down to 10 units would end at +1000, one nanosecond early. The third arm has no early
  // fire left: 2 units from +850 end at +1050, past the deadline at +1001.
  EXPECT_GE(clock.now(), deadline);
  // 1001 ns rounds up to 11 units; each early wake re-arms for what is left.
  ASSERT_EQ(clock.arms.size(), 3u);
  EXPECT_EQ(clock.arms[0], 11);
  EXPECT_EQ(clock.arms[1], 2);  // woke at +850: 151 ns left
  EXPECT_EQ(clock.arms[2], 2);  // the second early wake came before +850: still 151 left
  EXPECT_EQ(timer.timer.high_resolution, 1u);
  waitable_timer_close(&timer);
}

TEST(WaitableTimer, FailedWaitCancelsAndACancelErrorWins) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  WaitableTimer timer = {};
  clock.timer_wait_error = ZARN_EBADF;
  // The deadline lies ahead so that the timer is really armed and the injected wait error is
  // reached. The armed timer must then be cancelled, and the wait's own error is returned if that
  // works.
  EXPECT_EQ(waitable_timer_set_at(&timer, clock.now() + 5000), ZARN_EBADF);
  EXPECT_EQ(clock.timer_cancels, 1);
  clock.timer_cancel_error = ZARN_EACCES;
  EXPECT_EQ(waitable_timer_set_at(&timer, clock.now() + 5000), ZARN_EACCES);
  clock.timer_wait_error = 0;
  clock.timer_cancel_error = 0;
  EXPECT_EQ(waitable_timer_set_at(&timer, clock.now() + 5000), 0);  // still usable
  waitable_timer_close(&timer);
}

TEST(WaitableTimer, RealClockNeverReturnsBeforeTheDeadline) {
  WaitableTimer timer = {};
  for (int i = 0; i < 200; i++) {
    uint64_t now = 0;
    ASSERT_EQ(monotonic_now_ns(&now), 0);
    // Every seventh round has a deadline equal to the time just read, which covers the path with
    // little or nothing left to wait.
    uint64_t deadline = now + (uint64_t)(i % 7) * 40000u;  // 0 to 240 us ahead
    ASSERT_EQ(waitable_timer_set_at(&timer, deadline), 0);
    ASSERT_EQ(monotonic_now_ns(&now), 0);
    ASSERT_GE(now, deadline) << "wait " << i;
  }
  EXPECT_EQ(waitable_timer_close(&timer), 0);
}

// Holds the mutex for the whole life of the object, because cond_wait_until is called with it
// locked. A test that unlocks it must lock it again before the end, as the destructor unlocks it
// first and only then destroys the condition and the mutex.
struct CondFixture {
  PlatformMutex mutex;
  PlatformCond cond;
  CondFixture() {
    platform_mutex_init(&mutex);
    cond_create(&cond);
    platform_mutex_lock(&mutex);
  }
  ~CondFixture() {
    platform_mutex_unlock(&mutex);
    cond_destroy(&cond);
    platform_mutex_destroy(&mutex);
  }
};

MonotonicTime plus_ns(uint64_t now, uint64_t ns) { return monotonic_from_ns(now + ns); }

TEST(CondAttrSetClock, AcceptsOnlyAnInitialisedAttribute) {
  EXPECT_EQ(cond_attr_set_clock(nullptr), ZARN_EINVAL);
  // Zeroed is not initialised: only platform_condattr_init makes the attribute acceptable.
  PlatformCondAttr attr = {};
  EXPECT_EQ(cond_attr_set_clock(&attr), ZARN_EINVAL);
  ASSERT_EQ(platform_condattr_init(&attr), 0);
  EXPECT_EQ(cond_attr_set_clock(&attr), 0);
  // A condition made from it is timed against the monotonic clock.
  PlatformCond cond;
  ASSERT_EQ(platform_cond_init(&cond, &attr), 0);
  // The attribute is needed only while the condition is made, so it can go before the first wait.
  EXPECT_EQ(platform_condattr_destroy(&attr), 0);
  PlatformMutex mutex;
  ASSERT_EQ(platform_mutex_init(&mutex), 0);
  platform_mutex_lock(&mutex);
  uint64_t now = 0;
  ASSERT_EQ(monotonic_now_ns(&now), 0);
  // A wait may end early as a wake-up (Windows times out before a sub-millisecond
  // deadline); waiting again for the same deadline must end in the time-out.
  int waited = 0;
  // The bound turns a wait that never times out into a failed check below instead of a hang.
  for (int tries = 0; tries < 1000; tries++) {
    waited = cond_wait_until(&cond, &mutex, monotonic_from_ns(now + 200000));
    if (waited != 0) break;
  }
  EXPECT_EQ(waited, ZARN_ETIMEDOUT);
  platform_mutex_unlock(&mutex);
  EXPECT_EQ(platform_cond_destroy(&cond), 0);
  EXPECT_EQ(platform_mutex_destroy(&mutex), 0);
}

TEST(CondWaitUntil, SlicesAreRoundedUpToMilliseconds) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  CondFixture f;
  // A deadline equal to the present counts as reached, so no platform wait is made.
  EXPECT_EQ(cond_wait_until(&f.cond, &f.mutex, monotonic_from_ns(clock.now())), ZARN_ETIMEDOUT);
  EXPECT_TRUE(clock.slices.empty());

  struct Case {
    uint64_t remaining;
    int64_t seconds;
    uint32_t milliseconds;
  } cases[] = {
      {1, 0, 1},
      {1000000, 0, 1},
      {1000001, 0, 2},
      {5999999500ull, 6, 0},
  };
  for (const Case& c : cases) {
    clock.slices.clear();
    // Taken afresh for each case, since the wait before it moved the manual clock forward.
    MonotonicTime deadline = plus_ns(clock.now(), c.remaining);
    EXPECT_EQ(cond_wait_until(&f.cond, &f.mutex, deadline), ZARN_ETIMEDOUT);
    ASSERT_FALSE(clock.slices.empty());
    // Rounding up may carry: 5999999500 ns becomes 6000 ms, which must appear as 6 s and 0 ms, not
    // as 5 s and 1000 ms.
    EXPECT_EQ(clock.slices[0].seconds, c.seconds) << c.remaining;
    EXPECT_EQ(clock.slices[0].milliseconds, c.milliseconds) << c.remaining;
  }
  // The second lies in the future, so the refusal can only come from the nanosecond part, which
  // must stay below 1000000000.
  MonotonicTime bad = {clock.now_ns / 1000000000 + 1, 1000000000u};
  EXPECT_EQ(cond_wait_until(&f.cond, &f.mutex, bad), ZARN_EINVAL);
}

TEST(CondWaitUntil, LongAndCoarseWaitsEndOnlyAfterTheDeadline) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  CondFixture f;
  const uint64_t thirty_days = 30ull * 86400u * 1000000000u;
  MonotonicTime deadline = plus_ns(clock.now(), thirty_days);
  uint64_t deadline_ns = clock.now() + thirty_days;
  EXPECT_EQ(cond_wait_until(&f.cond, &f.mutex, deadline), ZARN_ETIMEDOUT);
  EXPECT_GE(clock.now(), deadline_ns);
  // Thirty days are 2592000 s; the first slice takes its limit of 2147482 s and leaves 444518 s
  // for the second.
  EXPECT_EQ(clock.slices.size(), 2u);
  for (const CondSlice& s : clock.slices) EXPECT_LE(s.seconds, 2147482 + 1);
  EXPECT_EQ(clock.slices[0].seconds, 2147482);

  // A platform wait that times out at a fifth of its slice is simply repeated.
  clock.slices.clear();
  clock.coarse_percent = 20;
  deadline_ns = clock.now() + 10000000;
  EXPECT_EQ(cond_wait_until(&f.cond, &f.mutex, monotonic_from_ns(deadline_ns)), ZARN_ETIMEDOUT);
  EXPECT_GE(clock.now(), deadline_ns);
  // 10 ms are left at first, and the slices of 10, 8, 7 and 5 ms pass only 2, 1.6, 1.4 and 1 ms.
  // That leaves 4 ms after four slices, so a fifth is needed.
  EXPECT_GT(clock.slices.size(), 4u);
}

// Where the system waits until an absolute time, the deadline reaches it to the
// nanosecond, and a wait that ends early is simply made again for the same deadline.
TEST(CondWaitUntil, AbsoluteWaitsGetTheExactDeadline) {
  ManualClock clock;
  clock.absolute_waits = 1;
  clock.early_ns = 300;
  clock.early_fires = 2;
  ManualClockScope scope(&clock);
  CondFixture f;
  uint64_t deadline_ns = clock.now() + 1500;
  EXPECT_EQ(cond_wait_until(&f.cond, &f.mutex, monotonic_from_ns(deadline_ns)), ZARN_ETIMEDOUT);
  // Exact equality holds because nothing is rounded to milliseconds here. The two early wakes come
  // 300 ns short, at +1200, and the third wait ends at +1500.
  EXPECT_EQ(clock.now(), deadline_ns);
  EXPECT_EQ(clock.untils, (std::vector<uint64_t>{deadline_ns, deadline_ns, deadline_ns}));
  EXPECT_TRUE(clock.slices.empty());
  clock.untils.clear();
  EXPECT_EQ(cond_wait_until(&f.cond, &f.mutex, monotonic_from_ns(clock.now())), ZARN_ETIMEDOUT);
  EXPECT_TRUE(clock.untils.empty());
}

TEST(CondWaitUntil, RealClockWakesAndTimesOut) {
  CondFixture f;
  for (int i = 0; i < 50; i++) {
    uint64_t now = 0;
    ASSERT_EQ(monotonic_now_ns(&now), 0);
    uint64_t deadline = now + 100000u + (uint64_t)(i % 5) * 50000u;
    int rc;
    do {
      rc = cond_wait_until(&f.cond, &f.mutex, monotonic_from_ns(deadline));
    } while (rc == 0);  // spurious wake-ups are the caller's to retest
    ASSERT_EQ(rc, ZARN_ETIMEDOUT);
    ASSERT_EQ(monotonic_now_ns(&now), 0);
    ASSERT_GE(now, deadline);
  }
  // A signal ends the wait with 0.
  int flag = 0;
  // The fixture already holds the mutex, so this thread can set flag only once the wait below has
  // released it; the broadcast cannot slip in before the wait and be lost.
  std::thread signaller([&] {
    platform_mutex_lock(&f.mutex);
    flag = 1;
    platform_cond_broadcast(&f.cond);
    platform_mutex_unlock(&f.mutex);
  });
  uint64_t now = 0;
  monotonic_now_ns(&now);
  // A minute is only a guard: a lost signal ends in a failed check, not in a hang.
  MonotonicTime far = monotonic_from_ns(now + 60ull * 1000000000u);
  int rc = 0;
  while (!flag && rc == 0) rc = cond_wait_until(&f.cond, &f.mutex, far);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(flag, 1);
  // Released before the join, because after a timed-out wait the signaller could still be blocked
  // on the mutex and the join would never return.
  platform_mutex_unlock(&f.mutex);
  signaller.join();
  // Locked again for the fixture's destructor, which unlocks it.
  platform_mutex_lock(&f.mutex);
}

// A spin ends as soon as the word changes, and otherwise only once its budget of real time
// is spent, whatever the installed clock does.
TEST(SpinWaitChange, EndsOnAChangeOrWhenTheBudgetIsSpent) {
  std::atomic<uint32_t> word{7};
  // The word is compared even with a budget of 0, so a change that has already happened is still
  // seen.
  EXPECT_EQ(spin_wait_change(&word, 6, 0), 1);  // already changed
  EXPECT_EQ(spin_wait_change(&word, 7, 0), 0);
  EXPECT_EQ(spin_wait_change(nullptr, 7, 1000), 0);
  {
    ManualClock clock;  // frozen: the budget is not measured on it
    ManualClockScope scope(&clock);
    uint64_t start = 0, end = 0;
    // Read from the platform's counter directly, since the monotonic calls would answer from the
    // frozen manual clock.
    ASSERT_EQ(platform_perf_counter_ns(&start), 0);
    EXPECT_EQ(spin_wait_change(&word, 7, 200000), 0);
    ASSERT_EQ(platform_perf_counter_ns(&end), 0);
    EXPECT_GE(end - start, 200000u);
  }
  std::thread changer([&] { word.store(8); });
  // The store may land before or during the spin; both give 1, as the word is compared with 7 and
  // not with a value read at the start.
  EXPECT_EQ(spin_wait_change(&word, 7, 60ull * 1000000000u), 1);
  changer.join();
}

}  // namespace
