// Threads, locks, condition waits and waitable timers as the system gives them.
#include <gtest/gtest.h>

#include <atomic>

#include "host/common/status.h"
#include "host/platform/clock.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/platform/timer.h"

namespace {

struct Held {
  PlatformMutex mutex;
  std::atomic<int> tried{-1};
  uintptr_t identity = 0;
};

void try_from_other_thread(void* raw) {
  Held* h = (Held*)raw;
  h->identity = platform_thread_identity();
  h->tried = platform_mutex_trylock(&h->mutex);
  if (h->tried == 0) platform_mutex_unlock(&h->mutex);
}

}  // namespace

TEST(PlatformThreads, StartJoinIdentityAndBusyLock) {
  Held h;
  ASSERT_EQ(platform_mutex_init(&h.mutex), 0);
  ASSERT_EQ(platform_mutex_lock(&h.mutex), 0);
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, try_from_other_thread, &h), 0);
  EXPECT_EQ(platform_thread_start(&t, try_from_other_thread, &h), ZARN_EINVAL);  // holds one already
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_EQ(t.started, 0u);
  EXPECT_EQ(platform_thread_join(&t), ZARN_EINVAL);
  EXPECT_EQ(h.tried.load(), ZARN_EBUSY);
  EXPECT_NE(h.identity, 0u);
  EXPECT_NE(h.identity, platform_thread_identity());
  ASSERT_EQ(platform_mutex_unlock(&h.mutex), 0);
  ASSERT_EQ(platform_mutex_trylock(&h.mutex), 0);
  ASSERT_EQ(platform_mutex_unlock(&h.mutex), 0);
  EXPECT_EQ(platform_mutex_destroy(&h.mutex), 0);
  EXPECT_EQ(platform_thread_yield(), 0);
  EXPECT_EQ(platform_thread_min_timer_slack(), 0);
  EXPECT_NE(platform_process_id(), 0u);
}

// The system's timed waits may end a little early (the runtime re-reads its clock), so
// only the results are checked here.
TEST(PlatformThreads, TimedConditionWaitTimesOutWithTheMutexHeld) {
  PlatformMutex m;
  PlatformCond c;
  ASSERT_EQ(platform_mutex_init(&m), 0);
  ASSERT_EQ(platform_cond_init(&c, nullptr), 0);
  ASSERT_EQ(platform_mutex_lock(&m), 0);
  EXPECT_EQ(platform_cond_wait_for(&c, &m, 0, 1000), ZARN_EINVAL);
  EXPECT_EQ(platform_cond_wait_for(&c, &m, -1, 0), ZARN_EINVAL);
  // Nobody signals: a time-out comes within a few waits (0 only for a spurious wake-up).
  int rc = 0;
  for (int i = 0; i < 5 && rc == 0; ++i) rc = platform_cond_wait_for(&c, &m, 0, 2);
  EXPECT_EQ(rc, ZARN_ETIMEDOUT);
  // The mutex is held again: another lock attempt from here would deadlock, a try is busy.
  EXPECT_EQ(platform_mutex_trylock(&m), ZARN_EBUSY);
  ASSERT_EQ(platform_mutex_unlock(&m), 0);
  EXPECT_EQ(platform_cond_broadcast(&c), 0);
  EXPECT_EQ(platform_cond_signal(&c), 0);
  EXPECT_EQ(platform_cond_destroy(&c), 0);
  EXPECT_EQ(platform_mutex_destroy(&m), 0);
}

namespace {
uint64_t counter_ns() {
  uint64_t now = 0;
  EXPECT_EQ(platform_perf_counter_ns(&now), 0);
  return now;
}

struct Signaller {
  PlatformMutex* mutex;
  PlatformCond* cond;
  int* flag;
};
void signal_flag(void* raw) {
  Signaller* s = (Signaller*)raw;
  platform_mutex_lock(s->mutex);
  *s->flag = 1;
  platform_cond_broadcast(s->cond);
  platform_mutex_unlock(s->mutex);
}
}  // namespace

// An absolute deadline on the counter: the time-out comes only once the counter has passed
// it, sub-millisecond deadlines included, and a signal still ends the wait.
TEST(PlatformThreads, AbsoluteConditionWaitEndsAtTheDeadline) {
  PlatformMutex m;
  PlatformCond c;
  ASSERT_EQ(platform_mutex_init(&m), 0);
  ASSERT_EQ(platform_cond_init(&c, nullptr), 0);
  EXPECT_EQ(platform_cond_wait_until_ns(nullptr, &m, 0), ZARN_EINVAL);
  EXPECT_EQ(platform_cond_wait_until_ns(&c, nullptr, 0), ZARN_EINVAL);
  ASSERT_EQ(platform_mutex_lock(&m), 0);
  EXPECT_EQ(platform_cond_wait_until_ns(&c, &m, counter_ns() - 1), ZARN_ETIMEDOUT);
  for (uint64_t ahead : {300000ull, 2500000ull}) {
    uint64_t deadline = counter_ns() + ahead;
    int rc = 0;
    for (int i = 0; i < 1000 && rc == 0; ++i) rc = platform_cond_wait_until_ns(&c, &m, deadline);
    EXPECT_EQ(rc, ZARN_ETIMEDOUT) << ahead;
    EXPECT_GE(counter_ns(), deadline) << ahead;
    EXPECT_EQ(platform_mutex_trylock(&m), ZARN_EBUSY);  // held again
  }
  int flag = 0;
  Signaller s = {&m, &c, &flag};
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, signal_flag, &s), 0);
  uint64_t far = counter_ns() + 60ull * 1000000000u;
  int rc = 0;
  while (!flag && rc == 0) rc = platform_cond_wait_until_ns(&c, &m, far);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(platform_mutex_unlock(&m), 0);
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(platform_cond_destroy(&c), 0);
  EXPECT_EQ(platform_mutex_destroy(&m), 0);
}

TEST(PlatformTimers, FiresOnceArmedAndOnlyThen) {
  for (int high_resolution : {1, 0}) {
    PlatformTimer t = {};
    int rc = platform_timer_create(&t, high_resolution);
    if (high_resolution && rc == ZARN_EINVAL) continue;  // the system has only the ordinary kind
    ASSERT_EQ(rc, 0);
    int signaled = -1;
    EXPECT_EQ(platform_timer_wait(&t, 1, &signaled), ZARN_EINVAL);  // unarmed: would never end
    EXPECT_EQ(platform_timer_wait(&t, 0, &signaled), 0);
    EXPECT_EQ(signaled, 0);
    ASSERT_EQ(platform_timer_arm(&t, 20000), 0);  // 2 ms
    EXPECT_EQ(platform_timer_wait(&t, 1, &signaled), 0);
    EXPECT_EQ(signaled, 1);
    EXPECT_EQ(t.armed, 0u);  // a blocking wait now would never end
    // Fired timers are disarmed; a cancelled one never fires.
    EXPECT_EQ(platform_timer_wait(&t, 0, &signaled), 0);
    EXPECT_EQ(signaled, 0);
    ASSERT_EQ(platform_timer_arm(&t, 0), 0);
    ASSERT_EQ(platform_timer_cancel(&t), 0);
    EXPECT_EQ(platform_timer_wait(&t, 1, &signaled), ZARN_EINVAL);
    EXPECT_EQ(platform_timer_arm(&t, -1), ZARN_EINVAL);
    EXPECT_EQ(platform_timer_close(&t), 0);
    EXPECT_EQ(platform_timer_close(&t), ZARN_EINVAL);
  }
}

namespace {

struct ClassRun {
  int enter = -1;
  int leave = -1;
  int raise = -1;
  uintptr_t token = 0;
};

void audio_class_round_trip(void* raw) {
  ClassRun* r = (ClassRun*)raw;
  r->enter = platform_thread_audio_class_enter(&r->token);
  if (r->enter == 0) r->leave = platform_thread_audio_class_leave(r->token);
  r->raise = platform_thread_raise_priority();
}

}  // namespace

// Without privilege the system may refuse both; what is given is given back.
TEST(PlatformThreads, AudioClassIsLeftAsEnteredAndRefusalsAreStatuses) {
  EXPECT_EQ(platform_thread_audio_class_enter(nullptr), ZARN_EINVAL);
  EXPECT_EQ(platform_thread_audio_class_leave(0), ZARN_EINVAL);
  ClassRun r;
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, audio_class_round_trip, &r), 0);
  ASSERT_EQ(platform_thread_join(&t), 0);
  if (r.enter == 0) {
    EXPECT_NE(r.token, 0u);
    EXPECT_EQ(r.leave, 0);
  } else {
    EXPECT_GT(r.enter, 0);
  }
  EXPECT_GE(r.raise, 0);
}
