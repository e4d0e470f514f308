/*
 * Checks that the calling thread's CPU clock refuses a null output and moves forward under load,
 * re-reading it every 65536 rounds of a bounded busy loop.
 */
#include <gtest/gtest.h>

#include "host/common/status.h"
#include "host/platform/clock.h"

TEST(ThreadCpuClock, ReadsAndAdvances) {
  EXPECT_EQ(platform_thread_cpu_ns(nullptr), ZARN_EINVAL);
  uint64_t a = 0, b = 0;
  ASSERT_EQ(platform_thread_cpu_ns(&a), 0);
  volatile uint64_t sink = 0;
  for (uint64_t i = 0; b <= a && i < 2000000000ull; ++i) {
    sink = sink + i;
    if ((i & 0xFFFF) == 0) {
      ASSERT_EQ(platform_thread_cpu_ns(&b), 0);
    }
  }
  EXPECT_GT(b, a);
}
