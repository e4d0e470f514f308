// FrameClock: descriptors, exact deadlines, timer-then-spin pacing, late frames, the
// frame record protocol, pause and resume, stale handles, and the real clock.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>

#include "host/runtime/frame_clock.h"
#include "host/runtime/monotonic.h"
#include "tests/support/manual_clock.h"

namespace {

// Checks frame pacing, on a hand-stepped clock wherever sleeps, spins and lateness need exact
// numbers. A frame lives in one FrameTiming record: a wait or a successful try_begin fills a
// zeroed record and opens the frame, and frame_clock_end must get the same record back unchanged
// before another frame can begin. Deadlines are counted from the clock's origin and rounded down,
// and ending a frame picks the next target.
FramePacingDescriptor paced(uint32_t num, uint32_t den) { return {1, 1, FRAME_PACING_PACED, num, den}; }

// Destroy refuses a copied handle, so the holder must stay where it was built and not be copied.
// Tests with a manual clock declare the holder after the scope, so it is destroyed first, while
// that clock is still installed.
struct ClockHolder {
  FrameClock* clock = nullptr;
  explicit ClockHolder(const FramePacingDescriptor& d) { EXPECT_EQ(frame_clock_create(&clock, &d).kind, FRAME_CLOCK_OK); }
  ~ClockHolder() {
    if (clock) {
      EXPECT_EQ(frame_clock_destroy(&clock).kind, FRAME_CLOCK_OK);
    }
  }
  FrameClockInfo info() {
    FrameClockInfo i = {};
    EXPECT_EQ(frame_clock_snapshot(clock, &i).kind, FRAME_CLOCK_OK);
    return i;
  }
};

TEST(FrameClock, DescriptorsAndExactDeadlines) {
  // A wrong first field is a bad argument; a wrong second field, mode or ratio is unsupported. Too
  // long a period has its own code: 3/31 means 10.33 s and is refused, while 1/10 means exactly 10
  // s and passes. Mode 2 is accepted with 0/0 but not with 1/0.
  struct Case {
    FramePacingDescriptor d;
    uint32_t kind;
  } cases[] = {
      {{1, 1, 1, 60, 1}, FRAME_CLOCK_OK},     {{1, 1, 1, 1, 10}, FRAME_CLOCK_OK},
      {{1, 1, 1, 3, 31}, FRAME_CLOCK_RANGE},  {{1, 1, 1, 0, 1}, FRAME_CLOCK_UNSUPPORTED},
      {{1, 1, 2, 0, 0}, FRAME_CLOCK_OK},      {{1, 1, 2, 1, 0}, FRAME_CLOCK_UNSUPPORTED},
      {{2, 1, 1, 60, 1}, FRAME_CLOCK_BAD_ARGUMENT}, {{1, 2, 1, 60, 1}, FRAME_CLOCK_UNSUPPORTED},
      {{1, 1, 3, 60, 1}, FRAME_CLOCK_UNSUPPORTED},  {{1, 1, 1, 60, 0}, FRAME_CLOCK_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    FrameClock* clock = nullptr;
    FrameClockResult r = frame_clock_create(&clock, &c.d);
    EXPECT_EQ(r.kind, c.kind) << c.d.version << " " << c.d.mode << " " << c.d.numerator << "/" << c.d.denominator;
    if (r.kind != FRAME_CLOCK_OK) {
      EXPECT_EQ(clock, nullptr);
      continue;
    }
    if (c.d.numerator == 60) {
      // 1e9 / 60 is 16666666 with 40 left over. Deadlines gather the remainders before dividing:
      // for 61 ticks, 61 * 16666666 is 1016666626 and 61 * 40 / 60 adds 40 whole nanoseconds.
      EXPECT_EQ(clock->period, 16666666u);
      EXPECT_EQ(clock->period_remainder, 40u);
      uint64_t offset = 0;
      ASSERT_EQ(frame_clock_deadline_offset(clock, 3, &offset), 0);
      EXPECT_EQ(offset, 50000000u);
      ASSERT_EQ(frame_clock_deadline_offset(clock, 60, &offset), 0);
      EXPECT_EQ(offset, 1000000000u);
      ASSERT_EQ(frame_clock_deadline_offset(clock, 61, &offset), 0);
      EXPECT_EQ(offset, 1016666666u);
    }
    // The copy gives create a filled slot to refuse, while clock itself stays as it was and can be
    // destroyed below.
    FrameClock* other = clock;
    EXPECT_EQ(frame_clock_create(&other, &c.d).kind, FRAME_CLOCK_BAD_ARGUMENT);  // slot not empty
    EXPECT_EQ(frame_clock_destroy(&clock).done, 1u);
  }
  EXPECT_EQ(frame_clock_create(nullptr, &cases[0].d).kind, FRAME_CLOCK_BAD_ARGUMENT);
}

TEST(FrameClock, SixtyHertzSleepsOnTheTimerAlone) {
  ManualClock fake;
  ManualClockScope scope(&fake);
  ClockHolder h(paced(60, 1));
  uint64_t origin = h.info().origin;
  FrameTiming t = {};
  FrameClockResult r = frame_clock_wait(h.clock, &t);
  ASSERT_EQ(r.kind, FRAME_CLOCK_OK);
  EXPECT_EQ(t.deadline, origin + 16666666);
  ASSERT_EQ(fake.arms.size(), 1u);
  EXPECT_EQ(fake.arms[0], 166667);  // the whole way, in 100 ns units rounded up
  EXPECT_EQ(fake.pauses.load(), 0u);
  // 166667 units are 16666700 ns, 34 ns past the deadline, so a frame that only sleeps may end
  // late but not early.
  EXPECT_GE(t.end, t.deadline);
  EXPECT_EQ(t.late, t.end - t.deadline);
  EXPECT_EQ(t.timer_used, 1u);
  EXPECT_EQ(t.paced, 1u);
  EXPECT_EQ(t.missed, 0u);
  EXPECT_EQ(t.sequence, 1u);
  EXPECT_EQ(frame_clock_end(h.clock, &t).done, 1u);
  EXPECT_EQ(t.clock_id, 0u);  // zeroed again
  EXPECT_EQ(h.info().target, 2u);
}

TEST(FrameClock, HighRatesSleepToSpinBudgetThenSpin) {
  ManualClock fake;
  // Each spin pause moves the manual clock by 10 us, which makes the length of the spin countable.
  fake.pause_step_ns = 10000;
  ManualClockScope scope(&fake);
  ClockHolder h(paced(144, 1));
  EXPECT_EQ(h.clock->period, 6944444u);
  uint64_t origin = h.info().origin;
  uint64_t deadline = origin + 6944444;
  fake.now_ns = (int64_t)(deadline - 5000000);  // begin 5 ms before the deadline
  FrameTiming t = {};
  ASSERT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_OK);
  ASSERT_EQ(fake.arms.size(), 1u);
  EXPECT_EQ(fake.arms[0], 43000);  // to 0.7 ms before the deadline
  EXPECT_EQ(fake.pauses.load(), 70u);  // the last 0.7 ms spun in 10 us steps
  EXPECT_EQ(t.end, deadline);
  EXPECT_EQ(t.late, 0u);
  ASSERT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_OK);

  // 0.3 ms before the deadline: the timer target is the begin itself, so only the spin runs.
  uint64_t second = origin + 13888888;
  fake.now_ns = (int64_t)(second - 300000);
  ASSERT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(fake.arms.size(), 1u);
  EXPECT_EQ(fake.pauses.load(), 100u);
  EXPECT_EQ(t.deadline, second);
  EXPECT_EQ(t.end, second);
  // Set although this frame armed no timer, so the field does not prove that a sleep took place.
  EXPECT_EQ(t.timer_used, 1u);
  ASSERT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_OK);
}

TEST(FrameClock, LateFrameSkipsMissedDeadlines) {
  ManualClock fake;
  ManualClockScope scope(&fake);
  ClockHolder h(paced(60, 1));
  uint64_t origin = h.info().origin;
  fake.now_ns = (int64_t)(origin + 16666666 + 41666666);  // 2.5 periods after the deadline
  FrameTiming t = {};
  ASSERT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_OK);
  EXPECT_TRUE(fake.arms.empty());
  EXPECT_EQ(t.late, 41666666u);
  // 41666666 / 16666666 is 2.5, so two whole periods were missed. The frame ends 58333332 ns after
  // the origin, which makes the fourth deadline, at 66666666, the next one ahead.
  EXPECT_EQ(t.missed, 2u);
  ASSERT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(h.info().target, 4u);  // the first deadline after the end
  ASSERT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(t.deadline, origin + 66666666);
  // The sequence counts frames, while the target counts deadlines and has jumped from 1 to 4.
  EXPECT_EQ(t.sequence, 2u);
  ASSERT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_OK);
}

TEST(FrameClock, TryBeginAndTheRecordProtocol) {
  ManualClock fake;
  ManualClockScope scope(&fake);
  ClockHolder h(paced(60, 1));
  uint64_t origin = h.info().origin;
  FrameTiming t = {};
  // Time has not moved since the origin, so the first deadline is still ahead, and try_begin
  // refuses instead of sleeping. The record must stay zero.
  EXPECT_EQ(frame_clock_try_begin(h.clock, &t).kind, FRAME_CLOCK_BUSY);
  FrameTiming zero = {};
  EXPECT_EQ(memcmp(&t, &zero, sizeof t), 0);
  fake.now_ns = (int64_t)(origin + 16666666);
  ASSERT_EQ(frame_clock_try_begin(h.clock, &t).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(t.timer_used, 0u);
  FrameTiming second = {};
  EXPECT_EQ(frame_clock_wait(h.clock, &second).kind, FRAME_CLOCK_BUSY);  // a frame is open
  EXPECT_EQ(frame_clock_pause(h.clock).kind, FRAME_CLOCK_BUSY);

  // An open frame is bound to the address of its record as well as to the contents. An equal copy
  // is refused, and so is the real record while one field differs. A refused end leaves the frame
  // open, so restoring the value makes the record valid again.
  FrameTiming copy = t;
  EXPECT_EQ(frame_clock_end(h.clock, &copy).kind, FRAME_CLOCK_NOT_OWN);  // another address
  t.late += 1;
  EXPECT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_NOT_OWN);  // modified
  t.late -= 1;
  EXPECT_EQ(h.info().frame_open, 1u);
  EXPECT_EQ(frame_clock_end(h.clock, &t).done, 1u);
  EXPECT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_NOT_OWN);  // nothing open

  // Wait takes only a zeroed record, so leftovers of another frame are refused rather than
  // overwritten.
  FrameTiming dirty = {};
  dirty.late = 1;
  EXPECT_EQ(frame_clock_wait(h.clock, &dirty).kind, FRAME_CLOCK_BAD_ARGUMENT);
  EXPECT_EQ(frame_clock_wait(h.clock, nullptr).kind, FRAME_CLOCK_BAD_ARGUMENT);

  // Time going back is refused, and the clock is usable once time is sane again.
  uint64_t last = h.clock->last_time;
  fake.now_ns = (int64_t)(last - 1);
  FrameTiming back = {};
  EXPECT_EQ(frame_clock_wait(h.clock, &back).kind, FRAME_CLOCK_RANGE);
  EXPECT_EQ(frame_clock_retime(h.clock, &h.clock->descriptor).kind, FRAME_CLOCK_RANGE);
  // The same time again is accepted; only an earlier one is refused.
  fake.now_ns = (int64_t)last;
  ASSERT_EQ(frame_clock_wait(h.clock, &back).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(frame_clock_end(h.clock, &back).kind, FRAME_CLOCK_OK);
}

// The generation reads 2 after the retime and 3 after the resume; the refused retime between them
// does not count.
TEST(FrameClock, PauseResumeAndRetime) {
  ManualClock fake;
  ManualClockScope scope(&fake);
  ClockHolder h(paced(60, 1));
  EXPECT_EQ(frame_clock_resume(h.clock).kind, FRAME_CLOCK_PAUSE_STATE);
  ASSERT_EQ(frame_clock_pause(h.clock).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(frame_clock_pause(h.clock).kind, FRAME_CLOCK_PAUSE_STATE);
  FrameTiming t = {};
  EXPECT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_PAUSED);
  FramePacingDescriptor thirty = paced(30, 1);
  ASSERT_EQ(frame_clock_retime(h.clock, &thirty).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(h.info().paused, 1u);  // retime keeps the paused state
  EXPECT_EQ(h.info().generation, 2u);
  FramePacingDescriptor bad = paced(0, 1);
  EXPECT_EQ(frame_clock_retime(h.clock, &bad).kind, FRAME_CLOCK_UNSUPPORTED);
  // Time passes during the pause. Resume starts a new schedule at the current time with target 1,
  // so the pause does not turn into missed frames.
  fake.advance(123456789);
  ASSERT_EQ(frame_clock_resume(h.clock).kind, FRAME_CLOCK_OK);
  FrameClockInfo info = h.info();
  EXPECT_EQ(info.generation, 3u);
  EXPECT_EQ(info.origin, fake.now());
  EXPECT_EQ(info.target, 1u);
  EXPECT_EQ(info.paused, 0u);
  EXPECT_EQ(info.descriptor.numerator, 30u);
  ASSERT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_OK);
  EXPECT_EQ(t.deadline, info.origin + 33333333);  // one period after the resume
  EXPECT_EQ(t.generation, 3u);
  ASSERT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_OK);
}

TEST(FrameClock, UnpacedFramesBeginAtOnce) {
  ManualClock fake;
  ManualClockScope scope(&fake);
  ClockHolder h(FramePacingDescriptor{1, 1, FRAME_PACING_UNPACED, 0, 0});
  // Without a rate the target simply counts frames and the deadline stays 0, so nothing is late or
  // missed.
  for (uint64_t i = 1; i <= 3; i++) {
    FrameTiming t = {};
    ASSERT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_OK);
    EXPECT_EQ(t.target, i);
    EXPECT_EQ(t.deadline, 0u);
    EXPECT_EQ(t.late, 0u);
    EXPECT_EQ(t.missed, 0u);
    EXPECT_EQ(t.timer_used, 0u);
    EXPECT_EQ(t.paced, 0u);
    ASSERT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_OK);
  }
  EXPECT_TRUE(fake.arms.empty());
  EXPECT_EQ(h.info().frames_completed, 3u);
}

TEST(FrameClock, StaleHandlesAndBusyClocks) {
  FramePacingDescriptor d = paced(60, 1);
  FrameClock* clock = nullptr;
  ASSERT_EQ(frame_clock_create(&clock, &d).kind, FRAME_CLOCK_OK);
  // The same pointer in another variable: destroy also checks which variable it is given, so a
  // copy cannot end the clock.
  FrameClock* copy = clock;
  EXPECT_EQ(frame_clock_destroy(&copy).kind, FRAME_CLOCK_NOT_OWN);

  std::thread holder;
  std::atomic<int> locked{0}, release{0};
  // A second thread takes the lock so that the snapshot meets a mutex held elsewhere. The two
  // flags keep it held for the whole snapshot call.
  holder = std::thread([&] {
    platform_mutex_lock(&clock->mutex);
    locked = 1;
    while (!release) std::this_thread::yield();
    platform_mutex_unlock(&clock->mutex);
  });
  while (!locked) std::this_thread::yield();
  FrameClockInfo info = {};
  EXPECT_EQ(frame_clock_snapshot(clock, &info).kind, FRAME_CLOCK_BUSY);  // never blocks
  release = 1;
  holder.join();

  EXPECT_EQ(frame_clock_snapshot(clock, nullptr).kind, FRAME_CLOCK_BAD_ARGUMENT);
  ASSERT_EQ(frame_clock_destroy(&clock).done, 1u);
  EXPECT_EQ(clock, nullptr);
  // The copy still has the old address, and the calls below must turn it down although it is not
  // null.
  EXPECT_EQ(frame_clock_snapshot(copy, &info).kind, FRAME_CLOCK_BAD_ARGUMENT);
  FrameTiming t = {};
  EXPECT_EQ(frame_clock_wait(copy, &t).kind, FRAME_CLOCK_BAD_ARGUMENT);
  EXPECT_EQ(frame_clock_destroy(&copy).kind, FRAME_CLOCK_BAD_ARGUMENT);
  FrameClock never = {};
  EXPECT_EQ(frame_clock_pause(&never).kind, FRAME_CLOCK_BAD_ARGUMENT);  // not in the registry
}

TEST(FrameClock, RealClockWaitsNeverEndBeforeTheDeadline) {
  struct Rate {
    uint32_t hz;
    int frames;
  } rates[] = {{240, 30}, {60, 6}};
  // These frames run in real time, about 125 ms for 30 frames at 240 Hz and 100 ms for 6 at 60 Hz.
  // Only an early end fails; lateness depends on the scheduler and is not bounded here.
  for (const Rate& rate : rates) {
    ClockHolder h(paced(rate.hz, 1));
    for (int i = 0; i < rate.frames; i++) {
      FrameTiming t = {};
      ASSERT_EQ(frame_clock_wait(h.clock, &t).kind, FRAME_CLOCK_OK);
      uint64_t now = 0;
      ASSERT_EQ(monotonic_now_ns(&now), 0);
      ASSERT_GE(t.end, t.deadline) << rate.hz << " Hz frame " << i;
      ASSERT_GE(now, t.deadline);
      ASSERT_EQ(frame_clock_end(h.clock, &t).kind, FRAME_CLOCK_OK);
    }
  }
}

}  // namespace
