// Thread-local keys with destructors and one-time initialisation.
#include <gtest/gtest.h>

#include <atomic>

#include "host/common/status.h"
#include "host/platform/thread.h"

namespace {

std::atomic<int> g_destroyed{0};
// Adds up the values destroyed, since a count alone would not show that the right ones arrived.
std::atomic<intptr_t> g_destroyed_sum{0};

void count_destroyed(void* value) {
  g_destroyed.fetch_add(1);
  g_destroyed_sum.fetch_add((intptr_t)value);
}

struct KeyUse {
  PlatformThreadKey* key;
  intptr_t value;     // stored by the thread; 0 stores nothing
  void* seen_before;  // the thread's value before it stores one
  void* seen_after;
};

// With value 0 nothing is stored, so seen_after stays null and still equals (void*)0.
void use_key(void* raw) {
  KeyUse* use = (KeyUse*)raw;
  use->seen_before = platform_thread_key_get(use->key);
  if (use->value) platform_thread_key_set(use->key, (void*)use->value);
  use->seen_after = platform_thread_key_get(use->key);
}

TEST(PlatformThreadKey, EachThreadHasItsOwnValueAndItsDestructorRunsAtItsEnd) {
  PlatformThreadKey key = {};
  EXPECT_EQ(platform_thread_key_create(nullptr, count_destroyed), ZARN_EINVAL);
  // A zeroed key counts as not created: set and delete refuse it and get gives null. Creating over
  // a live key further down is refused too.
  EXPECT_EQ(platform_thread_key_set(&key, (void*)1), ZARN_EINVAL);
  EXPECT_EQ(platform_thread_key_get(&key), nullptr);
  EXPECT_EQ(platform_thread_key_delete(&key), ZARN_EINVAL);
  ASSERT_EQ(platform_thread_key_create(&key, count_destroyed), 0);
  EXPECT_EQ(platform_thread_key_create(&key, count_destroyed), ZARN_EINVAL);

  ASSERT_EQ(platform_thread_key_set(&key, (void*)7), 0);
  g_destroyed = 0;
  g_destroyed_sum = 0;
  KeyUse uses[3] = {{&key, 100, nullptr, nullptr}, {&key, 20, nullptr, nullptr}, {&key, 0, nullptr, nullptr}};
  PlatformThread threads[3] = {};
  for (int i = 0; i < 3; i++) ASSERT_EQ(platform_thread_start(&threads[i], use_key, &uses[i]), 0);
  // Joining comes first because the uses are written, and the destructors counted, on the other
  // threads.
  for (int i = 0; i < 3; i++) ASSERT_EQ(platform_thread_join(&threads[i]), 0);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(uses[i].seen_before, nullptr) << i;
    EXPECT_EQ(uses[i].seen_after, (void*)uses[i].value) << i;
  }
  // Two threads stored a value, the third none; this thread keeps its own.
  EXPECT_EQ(g_destroyed.load(), 2);
  // 100 + 20 = 120; the 7 of this thread is not in it, as this thread has not ended.
  EXPECT_EQ(g_destroyed_sum.load(), 120);
  EXPECT_EQ(platform_thread_key_get(&key), (void*)7);

  // Clears this thread's own value first, so that it is no longer set when the key is deleted.
  ASSERT_EQ(platform_thread_key_set(&key, nullptr), 0);
  ASSERT_EQ(platform_thread_key_delete(&key), 0);
  EXPECT_EQ(key.created, 0u);
  EXPECT_EQ(platform_thread_key_get(&key), nullptr);
}

std::atomic<int> g_once_runs{0};
void once_init() { g_once_runs.fetch_add(1); }

// The static once is shared by the threads that run this and is separate from the one in the test
// below, so each object gets its own single run.
void call_once(void* raw) {
  int* rc = (int*)raw;
  static PlatformOnce once;
  *rc = platform_once(&once, once_init);
}

TEST(PlatformOnce, RunsItsFunctionOnceAcrossThreads) {
  static PlatformOnce once;
  EXPECT_EQ(platform_once(nullptr, once_init), ZARN_EINVAL);
  EXPECT_EQ(platform_once(&once, nullptr), ZARN_EINVAL);
  g_once_runs = 0;
  int rcs[4] = {-1, -1, -1, -1};
  PlatformThread threads[4] = {};
  for (int i = 0; i < 4; i++) ASSERT_EQ(platform_thread_start(&threads[i], call_once, &rcs[i]), 0);
  for (int i = 0; i < 4; i++) ASSERT_EQ(platform_thread_join(&threads[i]), 0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(rcs[i], 0);
  EXPECT_EQ(g_once_runs.load(), 1);
  // This other object has not run yet, as the refused calls above did not use it up: its first
  // call raises the count from 1 to 2, its second adds nothing.
  EXPECT_EQ(platform_once(&once, once_init), 0);
  EXPECT_EQ(platform_once(&once, once_init), 0);
  EXPECT_EQ(g_once_runs.load(), 2);
}

}  // namespace
