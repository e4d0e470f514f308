/*
 * Checks the attack hit counter of a trick feedback, which goes up by one per call and returns to
 * zero on a reset.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

namespace {

TEST(TrickFeedbackHits, CountsAttackHitsUntilTheResetAndStopsAtTheMaximum) {
  TrickFeedback* tf = nullptr;
  ASSERT_EQ(trick_feedback_create(&tf), 0);
  EXPECT_EQ(tf->attack_hits, 0);
  EXPECT_EQ(trick_feedback_hit_count(tf), 0);
  EXPECT_EQ(trick_feedback_hit_count(tf), 0);
  EXPECT_EQ(tf->attack_hits, 2);
  EXPECT_EQ(trick_feedback_reset(tf), 0);
  EXPECT_EQ(tf->attack_hits, 0) << "counted per run";
  // One more would overflow, so the call has to fail and leave the value alone.
  tf->attack_hits = INT32_MAX;
  EXPECT_EQ(trick_feedback_hit_count(tf), ZARN_EOVERFLOW);
  EXPECT_EQ(tf->attack_hits, INT32_MAX);
  EXPECT_EQ(trick_feedback_hit_count(nullptr), ZARN_EINVAL);
  trick_feedback_destroy(&tf);
}

}  // namespace
