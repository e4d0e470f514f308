/*
 * Checks two steps that act on a whole combo: beginning an uber grind, which opens a rail trick
 * and stops the combo timer, and committing, which lands the pending trick before banking the
 * combo. Both run on a TrickRig and are judged by the feedback's fields.
 */
#include "game/rider/tricks/trick_records.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "tests/game/rider/tricks/trick_rig.h"

namespace {

TEST(TrickRecords, AnUberGrindIsARailTrickInProgressThatHoldsTheCombo) {
  TrickRig r;
  r.tf->combo_timer = 0.4f;
  ASSERT_EQ(trick_uber_grind_begin(r.tf, 7, 4), 0);
  EXPECT_EQ(r.tf->rail_kind, 4);
  EXPECT_EQ(r.tf->from_rail, 4);
  EXPECT_EQ(r.tf->uber_tricks, 1);
  EXPECT_EQ(r.tf->rail_tricks, 1);
  // The timer goes from a running 0.4 to -1, its stopped value.
  EXPECT_EQ(r.tf->combo_timer, -1.0f);
  EXPECT_EQ(r.tf->points, 0.0f) << "it scores at its landing";
  EXPECT_EQ(trick_uber_grind_begin(nullptr, 0, 0), ZARN_EINVAL);
}

TEST(TrickRecords, CommitAllLandsThePendingTrickThenBanksTheCombo) {
  TrickRig r;
  r.tf->points = 0.3f;
  r.tf->combo_count = 1;
  r.tf->combo_total = 100;
  ASSERT_EQ(trick_commit_all(r.tf, &r.ctx), 0);
  EXPECT_EQ(r.tf->stats.tricks_landed, 1);
  // The landing first raises the count from 1 to 2, and that 2 is what the bank records as best;
  // banking first would record 1.
  EXPECT_EQ(r.tf->stats.best_combo_count, 2);
  EXPECT_EQ(r.tf->combo_count, 0);
  EXPECT_EQ(r.tf->combo_total, 0);
  EXPECT_EQ(r.tf->points, 0.0f);
  EXPECT_EQ(r.tf->air_time, -1.0f) << "the trick state is cleared";
}

TEST(TrickRecords, CommitAllStopsAtTheLandingsRefusal) {
  TrickRig r;
  r.tf->points = 0.3f;
  r.tf->combo_count = 2;
  r.tf->combo_total = 100;
  // Only this copy loses the name table; the rig's own context stays complete.
  TrickContext partial = r.ctx;
  partial.names = nullptr;
  EXPECT_EQ(trick_commit_all(r.tf, &partial), ZARN_EINVAL);
  EXPECT_EQ(r.tf->combo_count, 2) << "nothing is banked past a refused landing";
  EXPECT_EQ(r.tf->stats.tricks_landed, 0);
  EXPECT_EQ(trick_commit_all(r.tf, nullptr), ZARN_EINVAL);
  EXPECT_EQ(trick_commit_all(nullptr, &r.ctx), ZARN_EINVAL);
}

}  // namespace
