// The radar's per-rider progress: the rate limit and its reset, the segment search and the
// lateral offset from the race line.
#include "overlay/hud/radar_track.h"

#include <gtest/gtest.h>

#include <math.h>

#include <memory>

#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

namespace {

// Points every 1,000 units along z, the line heading +z; the course is 5,000 long.
const RaceLinePoint kPoints[] = {
    {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},        {10.0f, 1000.0f, 1.0f, 0.0f, 1000.0f},
    {20.0f, 2000.0f, 0.0f, 1.0f, 2000.0f}, {30.0f, 3000.0f, 0.0f, 1.0f, 3000.0f},
    {40.0f, 4000.0f, 1.0f, 0.0f, 4000.0f},
};

struct ProgressRig {
  RaceLine line = {kPoints, 5, nullptr, 0, 5000.0f};
  RadarTrack track;
  std::unique_ptr<Rider> riders[2] = {std::unique_ptr<Rider>(new Rider()), std::unique_ptr<Rider>(new Rider())};
  Rider* list[2] = {riders[0].get(), riders[1].get()};
  ProgressRig() {
    radar_track_defaults(&track);
    radar_track_reset(&track, &line);
  }
  void at(uint32_t i, float remaining, float x, float z) {
    riders[i]->path.remaining = remaining;
    riders[i]->position.bounds.position.v[0] = x;
    riders[i]->position.bounds.position.v[2] = z;
  }
};

TEST(RadarProgress, AResetEntryJumpsThenTheRateLimitHolds) {
  ProgressRig rig;
  rig.track.riders[0].shown_valid = 1;
  rig.at(0, 2500.0f, 15.0f, 2500.0f);
  rig.at(1, 5000.0f, 3.0f, 0.0f);
  ASSERT_EQ(radar_progress_step(&rig.track, rig.list, 2), 0);
  const RadarTrackRider& a = rig.track.riders[0];
  EXPECT_EQ(a.progress, 2500.0f) << "a reset entry takes the progress at once";
  EXPECT_EQ(a.segment, 2u);
  EXPECT_EQ(a.reset, 0);
  EXPECT_EQ(a.shown_valid, 0) << "cleared with the reset";
  // Lateral: (z - 2000) x 1 + (x - 20) x 0.
  EXPECT_EQ(a.lateral, 500.0f);
  EXPECT_EQ(rig.track.riders[1].progress, 0.0f);
  EXPECT_EQ(rig.track.riders[1].lateral, 3.0f);
  EXPECT_EQ(rig.track.not_yet_updated, 0);
  // Now 10,000 units lower in one update, clamped to the line, moves at most 138.88889.
  const float step = x87_expr_mul_div(300.0f, 27.777779f, 60.0f);
  EXPECT_NEAR(step, 138.88889f, 1e-4f);
  rig.track.riders[0].shown_valid = 1;
  rig.at(0, -7500.0f, 15.0f, 2500.0f);
  ASSERT_EQ(radar_progress_step(&rig.track, rig.list, 1), 0);
  EXPECT_EQ(a.progress, 2500.0f + step);
  EXPECT_EQ(a.shown_valid, 1) << "kept without a reset";
  // And backwards the same.
  rig.at(0, 4000.0f, 0.0f, 0.0f);
  ASSERT_EQ(radar_progress_step(&rig.track, rig.list, 1), 0);
  EXPECT_EQ(a.progress, (2500.0f + step) - step);
  // A slower change is taken as it is.
  rig.at(0, 2400.0f, 0.0f, 0.0f);
  ASSERT_EQ(radar_progress_step(&rig.track, rig.list, 1), 0);
  EXPECT_EQ(a.progress, 2600.0f);
  // The rate is the track's own.
  rig.track.progress_rate = 0.0f;
  rig.at(0, 0.0f, 0.0f, 0.0f);
  ASSERT_EQ(radar_progress_step(&rig.track, rig.list, 1), 0);
  EXPECT_EQ(a.progress, 2600.0f);
}

TEST(RadarProgress, TheSegmentSearchAndTheEnds) {
  struct Case {
    float remaining;
    uint32_t kept;
    uint32_t segment;
    float progress;
  };
  static const Case kCases[] = {
      {6000.0f, 3, 0, 0.0f},     // before the start
      {5000.0f, 3, 0, 0.0f},     // at it
      {1000.0f, 0, 4, 5000.0f},  // at the last point: the line's length
      {-200.0f, 2, 4, 5000.0f},  // beyond the end
      {2000.0f, 0, 3, 3000.0f},  // forward from the kept segment, onto a point
      {3999.0f, 4, 1, 1001.0f},  // backward from the kept segment
      {2500.5f, 1, 2, 2499.5f},
  };
  for (const Case& c : kCases) {
    ProgressRig rig;
    rig.track.riders[0].segment = c.kept;
    rig.at(0, c.remaining, 0.0f, 0.0f);
    ASSERT_EQ(radar_progress_step(&rig.track, rig.list, 1), 0) << c.remaining;
    EXPECT_EQ(rig.track.riders[0].segment, c.segment) << c.remaining;
    EXPECT_EQ(rig.track.riders[0].progress, c.progress) << c.remaining;
  }
}

TEST(RadarProgress, Refusals) {
  ProgressRig rig;
  EXPECT_EQ(radar_progress_step(&rig.track, rig.list, 7), ZARN_EOVERFLOW);
  Rider* gap[2] = {rig.list[0], nullptr};
  EXPECT_EQ(radar_progress_step(&rig.track, gap, 2), ZARN_EINVAL);
  EXPECT_EQ(radar_progress_step(nullptr, rig.list, 1), ZARN_EINVAL);
  // A kept segment outside the line.
  rig.track.riders[0].reset = 1;
  rig.track.riders[0].segment = 5;
  rig.at(0, 2500.0f, 0.0f, 0.0f);
  EXPECT_EQ(radar_progress_step(&rig.track, rig.list, 1), ZARN_ENODATA);
  // No point at or before the progress (a line that does not start at 0).
  RaceLinePoint late[2] = {{0, 0, 0, 0, 100.0f}, {0, 0, 0, 0, 200.0f}};
  rig.line = {late, 2, nullptr, 0, 300.0f};
  rig.track.riders[0].segment = 0;
  rig.track.riders[0].reset = 1;
  rig.at(0, 250.0f, 0.0f, 0.0f);
  EXPECT_EQ(radar_progress_step(&rig.track, rig.list, 1), ZARN_ERANGE);
  rig.line.point_count = 0;
  EXPECT_EQ(radar_progress_step(&rig.track, rig.list, 1), ZARN_ENODATA);
  // Without a race line nothing is done, and the byte stays.
  rig.track.race_line = nullptr;
  rig.track.not_yet_updated = 1;
  EXPECT_EQ(radar_progress_step(&rig.track, gap, 2), 0);
  EXPECT_EQ(rig.track.not_yet_updated, 1);
}

}  // namespace
