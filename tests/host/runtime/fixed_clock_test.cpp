// FixedClock's exact rational tick arithmetic and the small clock helpers.
#include <gtest/gtest.h>

#include "host/common/status.h"
#include "host/runtime/fixed_clock.h"
#include "tests/support/manual_clock.h"

namespace {

// Checks tick arithmetic with nanosecond times passed in by hand, so the results do not depend on
// when or how fast the tests run. Tick k falls due k + 1 periods after the start, rounded up to a
// whole nanosecond. Observing a time makes the due ticks pending, and completing or cancelling
// takes them off again. Next deadlines follow what has been completed, boundary deadlines the last
// time observed.
const uint64_t kStart = 5000000000ull;
const uint64_t kSecond = 1000000000ull;

// Init needs a zeroed clock, since it refuses one already started. EXPECT does not stop the test,
// so after a failed init the caller goes on with an unusable clock.
FixedClock started(uint32_t num, uint32_t den, uint64_t at = kStart) {
  FixedClock c = {};
  EXPECT_EQ(fixed_clock_init(&c, at, num, den), 0);
  return c;
}

TEST(FixedClock, SixtyHertzDeadlinesAreExact) {
  FixedClock c = started(60, 1);
  // Each deadline is rounded on its own from the exact product. Three periods give 50000000, where
  // adding up three rounded periods of 16666667 would give 50000001.
  const uint64_t expected[] = {16666667, 33333334, 50000000};
  for (uint64_t k = 0; k < 3; k++) {
    uint64_t d = 0;
    ASSERT_EQ(fixed_clock_tick_deadline(&c, k, &d), 0);
    EXPECT_EQ(d - kStart, expected[k]) << k;
  }
  uint64_t d = 0;
  ASSERT_EQ(fixed_clock_tick_deadline(&c, 59, &d), 0);
  EXPECT_EQ(d - kStart, kSecond);
  EXPECT_EQ(fixed_clock_tick_deadline(&c, UINT64_MAX, &d), ZARN_EOVERFLOW);

  uint64_t pending = 9;
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 33333333, &pending), 0);
  EXPECT_EQ(pending, 1u);  // one nanosecond before the second boundary
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 33333334, &pending), 0);
  EXPECT_EQ(pending, 2u);
  ASSERT_EQ(fixed_clock_next_deadline(&c, &d), 0);
  EXPECT_EQ(d - kStart, 16666667u);
}

// Numerator and denominator must each lie in 1 to 1000000000, or init answers ZARN_EINVAL. Within
// those bounds a rate may still be too slow: one tick per 10 s is the limit, so 1/10 passes and
// 1/11 gives ZARN_ERANGE.
TEST(FixedClock, RateLimits) {
  struct Case {
    uint32_t num, den;
    int code;
  } cases[] = {
      {60, 1, 0}, {1, 10, 0}, {1, 11, ZARN_ERANGE}, {0, 1, ZARN_EINVAL}, {1, 0, ZARN_EINVAL},
      {1000000000, 1, 0}, {1000000001, 1, ZARN_EINVAL}, {1, 1000000001, ZARN_EINVAL},
      {100000000, 1000000000, 0}, {99999999, 1000000000, ZARN_ERANGE},
  };
  for (const Case& k : cases) {
    FixedClock c = {};
    EXPECT_EQ(fixed_clock_init(&c, kStart, k.num, k.den), k.code) << k.num << "/" << k.den;
    EXPECT_EQ(c.started, k.code == 0 ? 1u : 0u);
  }
  FixedClock c = started(60, 1);
  EXPECT_EQ(fixed_clock_init(&c, kStart, 60, 1), ZARN_EBUSY);
  FixedClock zero = {};
  uint64_t out = 0;
  EXPECT_EQ(fixed_clock_pending(&zero, &out), ZARN_EINVAL);
  c.last_observed = c.start - 1;  // a corrupted clock fails the check
  EXPECT_EQ(fixed_clock_pending(&c, &out), ZARN_EINVAL);
}

TEST(FixedClock, BadInputLeavesTheClockUsable) {
  FixedClock c = started(60, 1);
  uint64_t pending = 0;
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 50000000, &pending), 0);
  ASSERT_EQ(pending, 3u);
  // Compared byte for byte below, so a refused observation that changed even one field is caught.
  FixedClock before = c;
  EXPECT_EQ(fixed_clock_observe(&c, kStart + 49999999, &pending), ZARN_ERANGE);  // going back
  EXPECT_EQ(memcmp(&before, &c, sizeof c), 0);
  EXPECT_EQ(fixed_clock_complete(&c, 4), ZARN_EAGAIN);  // more than pending
  EXPECT_EQ(fixed_clock_complete(&c, 2), 0);
  EXPECT_EQ(fixed_clock_cancel(&c, 2), ZARN_EAGAIN);
  EXPECT_EQ(fixed_clock_cancel(&c, 1), 0);
  ASSERT_EQ(fixed_clock_pending(&c, &pending), 0);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(c.completed, 2u);
  EXPECT_EQ(c.cancelled, 1u);

  // Deadlines and sums that overflow 64 bits are reported, never wrapped.
  FixedClock late = started(1, 10, UINT64_MAX - 5 * kSecond);
  uint64_t d = 0;
  // The clock starts 5 s below the largest 64-bit time and its period is 10 s, so even the first
  // deadline does not fit.
  EXPECT_EQ(fixed_clock_next_deadline(&late, &d), ZARN_EOVERFLOW);
  // Pending takes both counters off the due ticks. Their sum, UINT64_MAX + 1, would wrap to 0 and
  // look like a clock with no ticks done.
  late.completed = UINT64_MAX;
  late.cancelled = 1;
  EXPECT_EQ(fixed_clock_pending(&late, &pending), ZARN_EOVERFLOW);
}

// Waits are rounded up so that a sleeper does not wake before the deadline, and are at least 1 ms
// even when the deadline has been reached.
TEST(FixedClock, WaitMilliseconds) {
  FixedClock c = started(60, 1);
  uint32_t ms = 0;
  ASSERT_EQ(fixed_clock_wait_next_ms(&c, &ms), 0);
  EXPECT_EQ(ms, 17u);  // 16.666667 ms rounded up
  uint64_t pending = 0;
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 16666667, &pending), 0);
  ASSERT_EQ(fixed_clock_wait_next_ms(&c, &ms), 0);
  EXPECT_EQ(ms, 1u);  // exactly at the deadline still waits 1
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 40000000, &pending), 0);
  ASSERT_EQ(fixed_clock_wait_next_ms(&c, &ms), 0);
  EXPECT_EQ(ms, 1u);  // the deadline has passed
  ASSERT_EQ(fixed_clock_wait_boundary_ms(&c, &ms), 0);
  EXPECT_EQ(ms, 10u);  // to the boundary at 50 ms, whatever is pending
  FixedClock slow = started(1, 10);
  ASSERT_EQ(fixed_clock_wait_next_ms(&slow, &ms), 0);
  EXPECT_EQ(ms, 10000u);
}

TEST(FixedClock, BoundaryDeadlineIsExactAndFollowsTheObservation) {
  FixedClock c = started(60, 1);
  uint64_t deadline = 0, pending = 0;
  ASSERT_EQ(fixed_clock_boundary_deadline(&c, &deadline), 0);
  EXPECT_EQ(deadline, kStart + 16666667);
  // Exactly at a boundary the next one is meant; pending ticks do not matter.
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 16666667, &pending), 0);
  ASSERT_EQ(fixed_clock_boundary_deadline(&c, &deadline), 0);
  EXPECT_EQ(deadline, kStart + 33333334);
  // 601 periods are 10016666666.7 ns and are rounded up once. Adding 601 periods of 16666667 would
  // come out 200 ns too late.
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 10 * kSecond + 1, &pending), 0);
  ASSERT_EQ(fixed_clock_boundary_deadline(&c, &deadline), 0);
  EXPECT_EQ(deadline, kStart + 10 * kSecond + 16666667);  // no rounding carried over 600 ticks
  ASSERT_EQ(fixed_clock_pause(&c, kStart + 10 * kSecond + 1), 0);
  EXPECT_EQ(fixed_clock_boundary_deadline(&c, &deadline), ZARN_EBUSY);
  // The failed call has zeroed the output, so the earlier deadline cannot pass for a current one.
  EXPECT_EQ(deadline, 0u);
  EXPECT_EQ(fixed_clock_boundary_deadline(&c, nullptr), ZARN_EINVAL);
  FixedClock none = {};
  EXPECT_EQ(fixed_clock_boundary_deadline(&none, &deadline), ZARN_EINVAL);
}

// Resume takes the paused time out of the schedule by moving the start forward. The clock stops at
// 1 s and resumes at 6 s, so the start moves by 5 s; the 60 completed ticks still match 1 s of
// running time and nothing is pending.
TEST(FixedClock, PauseStopsTicksAndResumeMovesTheStart) {
  FixedClock c = started(60, 1);
  uint64_t pending = 0;
  ASSERT_EQ(fixed_clock_observe(&c, kStart + kSecond, &pending), 0);
  ASSERT_EQ(pending, 60u);
  ASSERT_EQ(fixed_clock_complete(&c, 60), 0);
  ASSERT_EQ(fixed_clock_pause(&c, kStart + kSecond), 0);
  EXPECT_EQ(fixed_clock_pause(&c, kStart + kSecond + 1), 0);  // already paused, later: fine
  EXPECT_EQ(fixed_clock_pause(&c, kStart), ZARN_ERANGE);
  uint64_t d = 0;
  EXPECT_EQ(fixed_clock_next_deadline(&c, &d), ZARN_EBUSY);
  uint32_t ms = 0;
  EXPECT_EQ(fixed_clock_wait_next_ms(&c, &ms), ZARN_EBUSY);
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 6 * kSecond, &pending), 0);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(fixed_clock_resume(&c, kStart + kSecond - 1), ZARN_ERANGE);
  ASSERT_EQ(fixed_clock_resume(&c, kStart + 6 * kSecond), 0);
  EXPECT_EQ(c.start, kStart + 5 * kSecond);
  ASSERT_EQ(fixed_clock_pending(&c, &pending), 0);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(fixed_clock_resume(&c, kStart + 7 * kSecond), ZARN_EINVAL);  // not paused
  // Pausing before the completed ticks were due is refused.
  FixedClock early = started(60, 1);
  ASSERT_EQ(fixed_clock_observe(&early, kStart + kSecond, &pending), 0);
  ASSERT_EQ(fixed_clock_complete(&early, 60), 0);
  // At half a second only 30 ticks are due but 60 are completed, so pending would be negative.
  EXPECT_EQ(fixed_clock_pause(&early, kStart + kSecond / 2), ZARN_EOVERFLOW);
  EXPECT_EQ(fixed_clock_pause(&early, kStart - 1), ZARN_EINVAL);
}

// Rebase places the start so that a given number of ticks ends at the anchor, and reports in reset
// whether the start had to move. A zeroed clock needs no init first.
TEST(FixedClock, RebaseAnchorsOrKeepsTheSchedule) {
  FixedClock c = {};
  uint32_t reset = 9;
  ASSERT_EQ(fixed_clock_rebase(&c, kStart, kStart + 10, 3, 60, &reset), 0);
  EXPECT_EQ(reset, 1u);
  EXPECT_EQ(c.start, kStart - 50000000);  // 3 ticks complete exactly at the anchor
  EXPECT_EQ(c.completed, 3u);
  // The next anchor on the same schedule keeps the start.
  uint64_t next = 0;
  // With three ticks done the next deadline lies four periods after the start, at 66666667 ns.
  // Counting four ticks back from it lands on the same start, so the schedule does not shift.
  ASSERT_EQ(fixed_clock_next_deadline(&c, &next), 0);
  uint64_t start = c.start;
  ASSERT_EQ(fixed_clock_rebase(&c, next, next + 5, 4, 60, &reset), 0);
  EXPECT_EQ(reset, 0u);
  EXPECT_EQ(c.start, start);
  EXPECT_EQ(c.completed, 4u);

  EXPECT_EQ(fixed_clock_rebase(&c, 0, 10, 1, 60, &reset), ZARN_EINVAL);
  EXPECT_EQ(fixed_clock_rebase(&c, 20, 10, 1, 60, &reset), ZARN_EINVAL);
  EXPECT_EQ(fixed_clock_rebase(&c, 10, 10, 0, 60, &reset), ZARN_EINVAL);
  EXPECT_EQ(fixed_clock_rebase(&c, 1000, 1000, 1, 60, &reset), ZARN_ERANGE);  // span > anchor
  // Spans round up to whole nanoseconds; the ticks they cover still count back exactly.
  FixedClock odd = {};
  // Two ticks at 3 per second span 666666666.7 ns. Rounded up, the span still holds two ticks;
  // rounded down it would hold only one, fewer than are completed.
  ASSERT_EQ(fixed_clock_rebase(&odd, kStart, kStart, 2, 3, &reset), 0);
  EXPECT_EQ(odd.start, kStart - 666666667);
  uint64_t got = 0;
  ASSERT_EQ(fixed_clock_pending(&odd, &got), 0);
  EXPECT_EQ(got, 0u);
}

// Projection finds the tick of another rate that a time falls in, along with the clock's own
// progress. While a tick is pending it answers ZARN_EAGAIN unless the last flag is 1; then the
// elapsed time is held 1 ns short of that tick's deadline.
TEST(FixedClock, ProjectRate) {
  FixedClock c = started(60, 1);
  FixedClockProjection p;
  uint64_t pending = 0;
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 25000000, &pending), 0);
  ASSERT_EQ(pending, 1u);
  EXPECT_EQ(fixed_clock_project_rate(&c, kStart + 25000000, 120, 1, 0, &p), ZARN_EAGAIN);
  ASSERT_EQ(fixed_clock_project_rate(&c, kStart + 25000000, 120, 1, 1, &p), 0);
  EXPECT_EQ(p.ticks, 3u);  // 25 ms at 120 per second
  EXPECT_EQ(p.deadline - kStart, 33333334u);
  EXPECT_EQ(p.elapsed_ns, 16666666u);  // just before the pending tick's deadline
  EXPECT_GT(p.phase, 0.99);
  ASSERT_EQ(fixed_clock_complete(&c, 1), 0);
  ASSERT_EQ(fixed_clock_project_rate(&c, kStart + 25000000, 30, 1, 0, &p), 0);
  EXPECT_EQ(p.ticks, 0u);
  EXPECT_EQ(p.completed, 1u);
  // The phase is measured in the clock's own steps: 25 ms is 1.5 steps at 60 per second, less the
  // one completed.
  EXPECT_DOUBLE_EQ(p.phase, 0.5);
  EXPECT_EQ(fixed_clock_project_rate(&c, kStart + 25000000, 1, 11, 0, &p), ZARN_ERANGE);
  EXPECT_EQ(fixed_clock_project_rate(&c, kStart, 30, 1, 0, &p), ZARN_ERANGE);  // before last
}

TEST(FixedClock, SampleAtDisplayRate) {
  FixedClock c = started(90, 1);
  uint64_t pending = 0;
  FixedClockSample s;
  // 25 ms is 2.25 steps at 90 per second, so two become pending and one is left after the first
  // completion.
  ASSERT_EQ(fixed_clock_observe(&c, kStart + 25000000, &pending), 0);
  ASSERT_EQ(pending, 2u);
  ASSERT_EQ(fixed_clock_complete(&c, 1), 0);
  // One step short of the time: an overlay frame waits, a fallback frame is held at the
  // end of the completed step.
  EXPECT_EQ(fixed_clock_sample(&c, kStart + 25000000, 144, 1, 0, &s), ZARN_EAGAIN);
  ASSERT_EQ(fixed_clock_sample(&c, kStart + 25000000, 144, 1, 1, &s), 0);
  EXPECT_EQ(s.slot, 3u);
  EXPECT_EQ(s.completed, 1u);
  EXPECT_EQ(s.elapsed_ns, 22222222u);  // ceil(2e9 / 90) - 1
  EXPECT_GT(s.fraction, 0.99);
  ASSERT_EQ(fixed_clock_complete(&c, 1), 0);
  ASSERT_EQ(fixed_clock_sample(&c, kStart + 25000000, 144, 1, 0, &s), 0);
  EXPECT_EQ(s.slot, 3u);                       // 3.6 display ticks in
  EXPECT_EQ(s.wake - kStart, 27777778u);       // ceil(4e9 / 144)
  EXPECT_EQ(s.completed, 2u);
  EXPECT_EQ(s.elapsed_ns, 25000000u);
  EXPECT_DOUBLE_EQ(s.fraction, 0.25);
  // On a display boundary the slot is that tick and the wake the next one.
  ASSERT_EQ(fixed_clock_sample(&c, kStart + 25000000, 40, 1, 0, &s), 0);
  EXPECT_EQ(s.slot, 1u);
  EXPECT_EQ(s.wake - kStart, 50000000u);

  struct Bad {
    uint64_t now;
    uint32_t num, den;
    int want;
  } bad[] = {
      {kStart + 25000000, 0, 1, ZARN_EINVAL},  {kStart + 25000000, 1, 0, ZARN_EINVAL},
      {kStart + 25000000, 1, 11, ZARN_EINVAL},  // slower than a tick per 10 s
      {kStart + 25000000, 1000000001u, 1, ZARN_EINVAL}, {kStart - 1, 144, 1, ZARN_ERANGE},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(fixed_clock_sample(&c, b.now, b.num, b.den, 1, &s), b.want) << b.num << "/" << b.den;
    // s holds an earlier result before the first bad case, so these checks show that a failure
    // clears it.
    EXPECT_EQ(s.slot, 0u);
    EXPECT_EQ(s.wake, 0u);
  }
  EXPECT_EQ(fixed_clock_sample(&c, kStart + 25000000, 1, 10, 1, &s), 0);
  EXPECT_EQ(fixed_clock_sample(nullptr, kStart, 144, 1, 1, &s), ZARN_EINVAL);
  EXPECT_EQ(fixed_clock_sample(&c, kStart, 144, 1, 1, nullptr), ZARN_EINVAL);
  ASSERT_EQ(fixed_clock_pause(&c, kStart + 25000000), 0);
  EXPECT_EQ(fixed_clock_sample(&c, kStart + 25000000, 144, 1, 1, &s), ZARN_EBUSY);
}

// A lookup returns the stored 77 on a match and 0 on a miss. The clock is matched by address:
// other is started with the same values and still misses.
TEST(FixedClock, MemoLookup) {
  FixedClock c = started(90, 1);
  FixedClockMemo memo = {&c, 1, 2, 0, 77, 61};
  EXPECT_EQ(fixed_clock_memo_lookup(&memo, &c, 1, 2, 61), 77u);
  EXPECT_EQ(fixed_clock_memo_lookup(&memo, &c, 1, 2, 60), 0u);  // key c must be above 60
  EXPECT_EQ(fixed_clock_memo_lookup(&memo, &c, 9, 2, 61), 0u);
  FixedClock other = started(90, 1);
  EXPECT_EQ(fixed_clock_memo_lookup(&memo, &other, 1, 2, 61), 0u);
  FixedClock sixty = started(60, 1);
  memo.clock = &sixty;
  EXPECT_EQ(fixed_clock_memo_lookup(&memo, &sixty, 1, 2, 61), 0u);  // only at 90/1
}

// deadline_offer returns 1 when the offer replaces the current choice, and zero stands for no
// deadline. A deadline still ahead must be earlier than the chosen one, but among those already
// due the latest wins, so 80 does not replace 90.
TEST(ClockHelpers, DeadlineOfferAndProgress) {
  uint64_t earliest = 0, latest_due = 0;
  EXPECT_EQ(deadline_offer(0, 100, &earliest, &latest_due), 0);
  EXPECT_EQ(deadline_offer(500, 100, &earliest, &latest_due), 1);
  EXPECT_EQ(deadline_offer(600, 100, &earliest, &latest_due), 0);  // not earlier
  EXPECT_EQ(deadline_offer(90, 100, &earliest, &latest_due), 1);   // due, later than none
  EXPECT_EQ(latest_due, 90u);
  EXPECT_EQ(deadline_offer(80, 100, &earliest, &latest_due), 0);   // due but not later
  EXPECT_EQ(earliest, 90u);

  EXPECT_EQ(clock_progress(10, 5, 60), 1.0f);
  EXPECT_EQ(clock_progress(0, 5, 60), 1.0f);
  EXPECT_EQ(clock_progress(10, 20, 0), 1.0f);
  EXPECT_EQ(clock_progress(kSecond, kSecond + 8333333, 60), (float)(60.0 * 8333333 / 1e9));
  EXPECT_EQ(clock_progress(kSecond, 3 * kSecond, 60), 1.0f);
}

TEST(ClockHelpers, TickAtRate) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  // Ticks are counted from time zero: 1.02 s is 61.2 ticks at 60 per second, so the index is 61
  // and the deadline is ceil(62e9 / 60).
  clock.now_ns = 1000000000 + 20000000;  // 1.02 s
  uint64_t index = 0, deadline = 0;
  ASSERT_EQ(clock_tick_at_rate(60, &index, &deadline), 0);
  EXPECT_EQ(index, 61u);
  EXPECT_EQ(deadline, 1033333334u);
  EXPECT_EQ(clock_tick_at_rate(0, &index, &deadline), ZARN_EINVAL);
  clock.now_ns = -1;
  EXPECT_EQ(clock_tick_at_rate(60, &index, &deadline), ZARN_ERANGE);
}

}  // namespace
