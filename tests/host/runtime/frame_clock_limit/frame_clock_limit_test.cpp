// A process creates at most 64 frame clocks, destroyed or not. Its own program, since the
// limit is process-wide.
#include <gtest/gtest.h>

#include "host/runtime/frame_clock.h"

TEST(FrameClockLimit, SixtyFifthCreateIsRefusedEvenAfterDestroys) {
  FramePacingDescriptor d = {1, 1, FRAME_PACING_PACED, 60, 1};
  uint64_t last_id = 0;
  for (;;) {
    FrameClock* clock = nullptr;
    FrameClockResult r = frame_clock_create(&clock, &d);
    if (r.kind != FRAME_CLOCK_OK) {
      EXPECT_EQ(r.kind, FRAME_CLOCK_NO_MEMORY);
      EXPECT_EQ(clock, nullptr);
      break;
    }
    FrameClockInfo info = {};
    ASSERT_EQ(frame_clock_snapshot(clock, &info).kind, FRAME_CLOCK_OK);
    last_id = info.id;
    ASSERT_EQ(frame_clock_destroy(&clock).kind, FRAME_CLOCK_OK);
  }
  EXPECT_EQ(last_id, 64u);
  FrameClock* clock = nullptr;
  EXPECT_EQ(frame_clock_create(&clock, &d).kind, FRAME_CLOCK_NO_MEMORY);
}
