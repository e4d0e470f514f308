// TimerService: slot order, cancellation by generation, re-arming from a callback, the
// failure path, and never firing before the deadline on the real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "host/common/status.h"
#include "host/runtime/timer_service.h"
#include "tests/support/manual_clock.h"

namespace {

// What the callbacks saw, shared with the test thread.
struct Record {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> fired;
  std::vector<int> failed;
  std::vector<int> failure_errors;

  void add(std::vector<int>* list, int value) {
    std::lock_guard<std::mutex> guard(lock);
    list->push_back(value);
    changed.notify_all();
  }
  void wait_for(const std::vector<int>* list, size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return list->size() >= n; });
  }
  // The same with a limit, so that a timer that never fires fails the test; false after 10 s.
  bool wait_within(const std::vector<int>* list, size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return list->size() >= n; });
  }
};

struct Tag {
  Record* record;
  int id;
  TimerService* service;
  TimerHandle handle;
  int cancel_ok, rearm_ok, idle_error;
};

void fire_tag(void* raw) {
  Tag* t = (Tag*)raw;
  t->record->add(&t->record->fired, t->id);
}

void fail_tag(void* raw, int error) {
  Tag* t = (Tag*)raw;
  {
    std::lock_guard<std::mutex> guard(t->record->lock);
    t->record->failure_errors.push_back(error);
  }
  t->record->add(&t->record->failed, t->id);
}

uint32_t armed_count(TimerService* s) {
  platform_mutex_lock(&s->mutex);
  uint32_t n = 0;
  for (const TimerSlot& slot : s->slots) n += slot.armed;
  platform_mutex_unlock(&s->mutex);
  return n;
}

struct ServiceFixture : ::testing::Test {
  TimerService* service = nullptr;
  void SetUp() override {
    int error = -1;
    ASSERT_EQ(timer_service_create(&service, &error), 1) << error;
  }
  void TearDown() override {
    if (!service) return;
    int error = -1;
    EXPECT_EQ(timer_service_destroy(&service, &error), 1) << error;
  }
};

TEST_F(ServiceFixture, SixtyFourthTimerIsRefusedAndCancelNeedsTheGeneration) {
  Record record;
  Tag tag = {&record, 0, nullptr, 0, 0, 0, 0};
  TimerHandle handles[TIMER_SERVICE_SLOTS];
  int error = -1;
  for (uint32_t i = 0; i < TIMER_SERVICE_SLOTS; i++) {
    ASSERT_EQ(timer_service_arm(service, 600000, fire_tag, nullptr, &tag, &handles[i], &error), 1);
    EXPECT_EQ(timer_handle_index(handles[i]), i);
  }
  TimerHandle extra = 0;
  EXPECT_EQ(timer_service_arm(service, 1, fire_tag, nullptr, &tag, &extra, &error), 0);
  EXPECT_EQ(error, ZARN_ENOSPC);
  EXPECT_EQ(timer_service_destroy(&service, &error), 0);  // timers are armed
  EXPECT_EQ(error, ZARN_EBUSY);
  for (TimerHandle h : handles) ASSERT_EQ(timer_service_cancel(service, h, &error), 1);
  EXPECT_EQ(timer_service_cancel(service, handles[0], &error), 0);  // no longer armed
  EXPECT_EQ(error, ZARN_ENOENT);
  // Slot 0 armed again carries a new generation; the old handle does not cancel it.
  TimerHandle again = 0;
  ASSERT_EQ(timer_service_arm(service, 600000, fire_tag, nullptr, &tag, &again, &error), 1);
  EXPECT_EQ(timer_handle_index(again), 0u);
  EXPECT_NE(timer_handle_generation(again), timer_handle_generation(handles[0]));
  EXPECT_EQ(timer_service_cancel(service, handles[0], &error), 0);
  EXPECT_EQ(error, ZARN_ENOENT);
  EXPECT_EQ(timer_service_cancel(service, timer_handle_make(63, 1), &error), 0);
  EXPECT_EQ(timer_service_cancel(service, again, &error), 1);
  EXPECT_TRUE(record.fired.empty());
  EXPECT_EQ(timer_service_error(service), ZARN_EINVAL);  // no first error
}

TEST(TimerServiceManual, DueTimersRunLowestSlotFirst) {
  ManualClock clock;
  clock.real_slices = 1;
  ManualClockScope scope(&clock);
  TimerService* service = nullptr;
  int error = -1;
  ASSERT_EQ(timer_service_create(&service, &error), 1);
  Record record;
  Tag late = {&record, 0, nullptr, 0, 0, 0, 0};
  Tag early = {&record, 1, nullptr, 0, 0, 0, 0};
  TimerHandle h0 = 0, h1 = 0;
  ASSERT_EQ(timer_service_arm(service, 20, fire_tag, nullptr, &late, &h0, &error), 1);
  ASSERT_EQ(timer_service_arm(service, 10, fire_tag, nullptr, &early, &h1, &error), 1);
  clock.advance(30000000);  // both due at once: slot 0 runs before the earlier slot 1
  record.wait_for(&record.fired, 2);
  EXPECT_EQ(record.fired, (std::vector<int>{0, 1}));
  ASSERT_EQ(timer_service_wait_idle(service, &early, &error), 1);
  EXPECT_EQ(timer_service_cancel(service, h0, &error), 0);  // already fired
  EXPECT_EQ(error, ZARN_ENOENT);
  ASSERT_EQ(timer_service_destroy(&service, &error), 1);
}

// Arms a far timer and then a near one from a callback, so that the service thread plans
// its next sleep with both armed: the far one in the lower slot.
struct TwoTimers {
  TimerService* service;
  Tag far, near;
  TimerHandle far_handle, near_handle;
  int armed;
};

void arm_far_then_near(void* raw) {
  TwoTimers* t = (TwoTimers*)raw;
  int error = -1;
  t->armed = timer_service_arm(t->service, 10000, fire_tag, nullptr, &t->far, &t->far_handle, &error) &&
             timer_service_arm(t->service, 10, fire_tag, nullptr, &t->near, &t->near_handle, &error);
}

TEST(TimerServiceManual, SleepsUntilTheEarliestDeadlineNotTheLowestSlot) {
  ManualClock clock;  // every timed wait moves the clock by its own length and times out
  ManualClockScope scope(&clock);
  TimerService* service = nullptr;
  int error = -1;
  ASSERT_EQ(timer_service_create(&service, &error), 1);
  Record record;
  TwoTimers two = {service, {&record, 1, nullptr, 0, 0, 0, 0}, {&record, 2, nullptr, 0, 0, 0, 0}, 0, 0, 0};
  TimerHandle planner = 0;
  ASSERT_EQ(timer_service_arm(service, 0, arm_far_then_near, nullptr, &two, &planner, &error), 1);
  // Sleeping until the lowest slot's deadline would make both due at once, far first.
  ASSERT_TRUE(record.wait_within(&record.fired, 2));
  EXPECT_EQ(two.armed, 1);
  EXPECT_EQ(record.fired, (std::vector<int>{2, 1}));
  ASSERT_EQ(timer_service_wait_idle(service, &two.far, &error), 1);
  ASSERT_EQ(timer_service_destroy(&service, &error), 1);
}

void rearm_self(void* raw) {
  Tag* t = (Tag*)raw;
  int error = -1;
  t->cancel_ok = timer_service_cancel(t->service, t->handle, &error);
  t->rearm_ok = timer_service_arm(t->service, 50, fire_tag, nullptr, t, &t->handle, &error);
  timer_service_wait_idle(t->service, t, &t->idle_error);
  t->record->add(&t->record->fired, t->id);
}

TEST(TimerServiceManual, SlotReArmedInsideItsCallbackStaysArmed) {
  ManualClock clock;
  clock.real_slices = 1;
  ManualClockScope scope(&clock);
  TimerService* service = nullptr;
  int error = -1;
  ASSERT_EQ(timer_service_create(&service, &error), 1);
  Record record;
  Tag tag = {&record, 7, service, 0, 0, 0, 0};
  ASSERT_EQ(timer_service_arm(service, 5, rearm_self, nullptr, &tag, &tag.handle, &error), 1);
  clock.advance(5000000);
  record.wait_for(&record.fired, 1);
  ASSERT_EQ(timer_service_wait_idle(service, &tag, &error), 1);
  EXPECT_EQ(tag.cancel_ok, 1);
  EXPECT_EQ(tag.rearm_ok, 1);
  EXPECT_EQ(tag.idle_error, ZARN_EDEADLK);  // waiting on its own thread would never end
  EXPECT_EQ(armed_count(service), 1u);
  clock.advance(50000000);  // the new arming fires (with fire_tag)
  record.wait_for(&record.fired, 2);
  ASSERT_EQ(timer_service_wait_idle(service, &tag, &error), 1);
  EXPECT_EQ(armed_count(service), 0u);
  ASSERT_EQ(timer_service_destroy(&service, &error), 1);
}

TEST(TimerServiceManual, ClockFailureRunsFailureCallbacks) {
  ManualClock clock;
  clock.real_slices = 1;
  ManualClockScope scope(&clock);
  TimerService* service = nullptr;
  int error = -1;
  ASSERT_EQ(timer_service_create(&service, &error), 1);
  Record record;
  Tag a = {&record, 1, nullptr, 0, 0, 0, 0};
  Tag b = {&record, 2, nullptr, 0, 0, 0, 0};
  TimerHandle ha = 0, hb = 0, hc = 0;
  ASSERT_EQ(timer_service_arm(service, 1000, fire_tag, fail_tag, &a, &ha, &error), 1);
  ASSERT_EQ(timer_service_arm(service, 1000, fire_tag, nullptr, &b, &hb, &error), 1);
  ASSERT_EQ(timer_service_arm(service, 1000, fire_tag, fail_tag, &b, &hc, &error), 1);
  clock.counter_error = 1;  // the thread's next clock read fails
  record.wait_for(&record.failed, 2);
  EXPECT_EQ(record.failed, (std::vector<int>{1, 2}));
  ASSERT_EQ(timer_service_wait_idle(service, &b, &error), 1);
  EXPECT_EQ(record.failure_errors, (std::vector<int>{ZARN_EIO, ZARN_EIO}));
  EXPECT_EQ(timer_service_error(service), ZARN_EIO);
  clock.counter_error = 0;
  TimerHandle refused = 0;
  EXPECT_EQ(timer_service_arm(service, 1, fire_tag, nullptr, &a, &refused, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  // The slots stay armed until their owners cancel them; then destroy reports the error.
  EXPECT_EQ(timer_service_destroy(&service, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  for (TimerHandle h : {ha, hb, hc}) ASSERT_EQ(timer_service_cancel(service, h, &error), 1);
  EXPECT_EQ(timer_service_destroy(&service, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(service, nullptr);
  EXPECT_TRUE(record.fired.empty());
}

// Failure callbacks of two slots: the first lets an idle waiter on its data in, the second
// holds the service thread until that waiter has been let go.
struct IdleHandOff {
  TimerService* service;
  std::mutex lock;
  std::condition_variable changed;
  int first_running = 0, waiter_ready = 0, waiter_done = 0, second_saw_waiter_done = -1;
  std::thread waiter;
};

void hand_off_first(void* raw, int) {
  IdleHandOff* h = (IdleHandOff*)raw;
  std::unique_lock<std::mutex> guard(h->lock);
  h->first_running = 1;
  h->changed.notify_all();
  h->changed.wait(guard, [&] { return h->waiter_ready != 0; });
  guard.unlock();
  // Give the waiter time to block inside the idle wait before this callback ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The second slot's data: distinct from the first's, so the idle wait on the first ends.
struct SecondSlot {
  IdleHandOff* h;
};

void hand_off_second(void* raw, int) {
  IdleHandOff* h = ((SecondSlot*)raw)->h;
  std::unique_lock<std::mutex> guard(h->lock);
  // Bounded only so that a lost wake-up fails the test instead of hanging it.
  h->second_saw_waiter_done =
      h->changed.wait_for(guard, std::chrono::seconds(30), [&] { return h->waiter_done != 0; }) ? 1 : 0;
}

TEST(TimerServiceManual, IdleWaitEndsBetweenFailureCallbacks) {
  ManualClock clock;
  clock.real_slices = 1;
  ManualClockScope scope(&clock);
  IdleHandOff h;
  h.service = nullptr;
  int error = -1;
  ASSERT_EQ(timer_service_create(&h.service, &error), 1);
  SecondSlot second_data = {&h};
  TimerHandle first = 0, second = 0;
  ASSERT_EQ(timer_service_arm(h.service, 1000, fire_tag, hand_off_first, &h, &first, &error), 1);
  ASSERT_EQ(timer_service_arm(h.service, 1000, fire_tag, hand_off_second, &second_data, &second, &error), 1);
  h.waiter = std::thread([&] {
    {
      std::unique_lock<std::mutex> guard(h.lock);
      h.changed.wait(guard, [&] { return h.first_running != 0; });
      h.waiter_ready = 1;
      h.changed.notify_all();
    }
    int idle_error = -1;
    EXPECT_EQ(timer_service_wait_idle(h.service, &h, &idle_error), 1);
    std::lock_guard<std::mutex> guard(h.lock);
    h.waiter_done = 1;
    h.changed.notify_all();
  });
  clock.counter_error = 1;
  h.waiter.join();
  ASSERT_EQ(timer_service_wait_idle(h.service, &second_data, &error), 1);
  EXPECT_EQ(h.second_saw_waiter_done, 1);
  clock.counter_error = 0;
  for (TimerHandle t : {first, second}) ASSERT_EQ(timer_service_cancel(h.service, t, &error), 1);
  EXPECT_EQ(timer_service_destroy(&h.service, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
}

struct Stamp {
  Record* record;
  MonotonicTime deadline;
  MonotonicTime fired_at;
};

void stamp_fire(void* raw) {
  Stamp* s = (Stamp*)raw;
  monotonic_now(&s->fired_at);
  s->record->add(&s->record->fired, 1);
}

// An absolute deadline is kept to the nanosecond: the service sleeps until exactly that
// time and fires there; one already passed fires at once.
TEST(TimerServiceManual, ArmAtSleepsUntilTheExactDeadline) {
  ManualClock clock;
  clock.absolute_waits = 1;
  ManualClockScope scope(&clock);
  TimerService* service = nullptr;
  int error = -1;
  ASSERT_EQ(timer_service_create(&service, &error), 1);
  Record record;
  Stamp stamp = {&record, {0, 0}, {0, 0}};
  uint64_t deadline = clock.now() + 16666667;
  TimerHandle h = 0;
  ASSERT_EQ(timer_service_arm_at(service, deadline, stamp_fire, nullptr, &stamp, &h, &error), 1);
  ASSERT_TRUE(record.wait_within(&record.fired, 1));
  ASSERT_EQ(timer_service_wait_idle(service, &stamp, &error), 1);
  EXPECT_EQ(monotonic_compare(stamp.fired_at, monotonic_from_ns(deadline)), 0);
  {
    std::lock_guard<std::mutex> guard(clock.slices_lock);
    EXPECT_EQ(clock.untils, std::vector<uint64_t>{deadline});
    EXPECT_TRUE(clock.slices.empty());
  }
  Stamp past = {&record, {0, 0}, {0, 0}};
  ASSERT_EQ(timer_service_arm_at(service, deadline - 1, stamp_fire, nullptr, &past, &h, &error), 1);
  ASSERT_TRUE(record.wait_within(&record.fired, 2));
  ASSERT_EQ(timer_service_wait_idle(service, &past, &error), 1);
  EXPECT_EQ(monotonic_compare(past.fired_at, monotonic_from_ns(deadline)), 0);  // the clock did not move
  EXPECT_EQ(timer_service_arm_at(nullptr, deadline, stamp_fire, nullptr, &past, &h, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  ASSERT_EQ(timer_service_destroy(&service, &error), 1);
}

#if defined(__linux__)
void read_timer_slack(void* raw) {
  Stamp* s = (Stamp*)raw;
  s->deadline.nanoseconds = (uint32_t)prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  s->record->add(&s->record->fired, 1);
}

// The service thread asks for the smallest timer slack, so its sleeps end on time.
TEST_F(ServiceFixture, ServiceThreadRunsWithTheSmallestTimerSlack) {
  Record record;
  Stamp stamp = {&record, {0, 0}, {0, 0}};
  TimerHandle h = 0;
  int error = -1;
  ASSERT_EQ(timer_service_arm(service, 0, read_timer_slack, nullptr, &stamp, &h, &error), 1);
  ASSERT_TRUE(record.wait_within(&record.fired, 1));
  ASSERT_EQ(timer_service_wait_idle(service, &stamp, &error), 1);
  EXPECT_EQ(stamp.deadline.nanoseconds, 1u);
}
#endif

TEST_F(ServiceFixture, RealClockNeverFiresBeforeTheDeadline) {
  Record record;
  for (int i = 0; i < 40; i++) {
    Stamp stamp = {&record, {0, 0}, {0, 0}};
    TimerHandle h = 0;
    int error = -1;
    ASSERT_EQ(timer_service_arm(service, (uint32_t)(i % 3), stamp_fire, nullptr, &stamp, &h, &error), 1);
    platform_mutex_lock(&service->mutex);
    stamp.deadline = service->slots[timer_handle_index(h)].deadline;
    platform_mutex_unlock(&service->mutex);
    record.wait_for(&record.fired, (size_t)i + 1);
    ASSERT_EQ(timer_service_wait_idle(service, &stamp, &error), 1);
    ASSERT_GE(monotonic_compare(stamp.fired_at, stamp.deadline), 0) << "timer " << i;
  }
}

}  // namespace
