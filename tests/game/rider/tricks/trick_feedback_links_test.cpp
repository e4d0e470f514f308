/*
 * Checks the functions that the trick feedback puts into three tables, for the career, the race
 * session and the event mode. Each test fills its tables and then calls through their pointers, so
 * it covers both the wiring and the effect on the message slots and the stats of the feedback
 * attached to a rider.
 */
#include "game/rider/tricks/trick_feedback_links.h"

#include <gtest/gtest.h>

#include "files/gamedata/career_link.h"
#include "game/loop/event_mode.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

struct LinkedRider {
  RiderHandle rider = rider_build(0);
  TrickFeedback* tf = nullptr;
  explicit LinkedRider(int32_t player = 0) {
    EXPECT_EQ(trick_feedback_create(&tf), ZARN_OK);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), player), ZARN_OK);
    rider->attached.trick_feedback = tf;
  }
  // This body runs before the members are destroyed, so the feedback goes while the rider it is
  // bound to still exists.
  ~LinkedRider() { trick_feedback_destroy(&tf); }
};

TEST(TrickFeedbackLinks, CareerEntriesReachTheFeedback) {
  CareerLink link{};
  trick_feedback_career_fill(&link);
  LinkedRider r;
  r.tf->combo_count = 6;
  EXPECT_EQ(link.feedback_rider(r.tf), r.rider.get());
  EXPECT_EQ(link.feedback_counter(r.tf), 6);
  int32_t slot = -9;
  ASSERT_EQ(link.hud_message_show(r.tf, 48, 1200, 2.5f, 6, &slot), ZARN_OK);
  EXPECT_EQ(slot, 35);
  EXPECT_STREQ(r.tf->slots[35].text, "1200");
  EXPECT_EQ(r.tf->slots[35].value, 6);
  EXPECT_FLOAT_EQ(r.tf->slots[35].time, 2.5f);
  // An id with the top bit set does not fit a positive int32_t and is refused.
  EXPECT_EQ(link.hud_message_show(r.tf, 0x80000000u, 1, 1.0f, 0, &slot), ZARN_EINVAL);
  EXPECT_EQ(link.hud_message_show(nullptr, 24, 1, 1.0f, 0, &slot), ZARN_EINVAL);
  EXPECT_EQ(link.feedback_rider(nullptr), nullptr);
}

TEST(TrickFeedbackLinks, RaceSessionResetAndEventGoalMessage) {
  RaceSessionOps ops = *race_session_ops_unbuilt();
  trick_feedback_race_ops_fill(&ops);
  EventModeServices services{};
  trick_feedback_event_services_fill(&services);
  LinkedRider r;
  r.tf->carried_score = 40;
  r.tf->stats.score = 900;
  ASSERT_EQ(services.hud_message_show(nullptr, r.rider.get(), 43, -75, 5.0f), ZARN_OK);
  EXPECT_EQ(r.tf->slots[35].id, 43);
  EXPECT_EQ(r.tf->slots[35].number, -75);
  EXPECT_FLOAT_EQ(r.tf->slots[35].time, 5.0f);
  ASSERT_EQ(ops.trick_feedback_reset(ops.context, r.rider.get()), ZARN_OK);
  // A reset takes the score back to carried_score, 40, and not to 0.
  EXPECT_EQ(r.tf->stats.score, 40);
  EXPECT_EQ(r.tf->slots[35].id, HUD_EMPTY);
  EXPECT_EQ(ops.trick_feedback_reset(ops.context, nullptr), ZARN_EINVAL);
  // This rider has no feedback attached, so both tables have to answer with an error.
  RiderHandle bare = rider_build(0);
  EXPECT_EQ(ops.trick_feedback_reset(ops.context, bare.get()), ZARN_EINVAL);
  EXPECT_EQ(services.hud_message_show(nullptr, bare.get(), 42, 1, 5.0f), ZARN_EINVAL);
}

}  // namespace
