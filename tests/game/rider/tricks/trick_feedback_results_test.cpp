/*
 * Checks what the career link answers about a rider: its result, race, position and totals.
 * ResultRider ties a rider, a feedback and a session pointer together by hand, and the answers
 * must be those same addresses. A rider whose links.self points elsewhere gets the answers of a
 * null one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "files/gamedata/career_link.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_feedback_results.h"
#include "host/common/status.h"

namespace {

// The rider points into this object and the feedback points back at the rider, so it has to stay
// where it was built.
struct ResultRider {
  std::unique_ptr<Rider> rider = std::make_unique<Rider>();
  TrickFeedback feedback = {};
  CareerLink link = {};
  // The tests compare its address and read no session through it.
  int session_word = 0;
  ResultRider() {
    RiderCreateParams params = {};
    EXPECT_EQ(rider_record_init(rider.get(), 0, &params), 0);
    rider->attached.trick_feedback = &feedback;
    rider->links.race_session = reinterpret_cast<RaceSession*>(&session_word);
    rider->select.selection = 4;
    feedback.rider = rider.get();
    trick_feedback_results_career_fill(&link);
  }
};

TEST(TrickFeedbackResults, ARiderAnswersWithItsFeedbackSessionAndSlot) {
  ResultRider r;
  void* result = r.link.rider_result(r.rider.get());
  EXPECT_EQ(result, &r.feedback);
  EXPECT_EQ(r.link.result_owner(result), r.rider.get());
  EXPECT_EQ(r.link.rider_race(r.rider.get()), reinterpret_cast<RaceSession*>(&r.session_word));
  EXPECT_EQ(r.link.rider_position(r.rider.get()), 4);
  EXPECT_EQ(r.link.rider_totals(r.rider.get()), &r.feedback.stats);
  int32_t position = -1;
  EXPECT_EQ(r.link.rider_record_position(r.rider.get(), &position), 0);
  EXPECT_EQ(position, 4);
}

// A foreign record (one that is not itself) answers like a missing one.
TEST(TrickFeedbackResults, AForeignOrMissingRiderHasNothing) {
  ResultRider r;
  Rider* foreign = r.rider.get();
  ResultRider other;
  foreign->links.self = other.rider.get();
  for (Rider* rider : {foreign, (Rider*)nullptr}) {
    EXPECT_EQ(r.link.rider_result(rider), nullptr);
    EXPECT_EQ(r.link.rider_race(rider), nullptr);
    EXPECT_EQ(r.link.rider_position(rider), -1);
    EXPECT_EQ(r.link.rider_totals(rider), nullptr);
    // Starts at 7, so the -1 must have been written by the failing call.
    int32_t position = 7;
    EXPECT_EQ(r.link.rider_record_position(rider, &position), ZARN_EINVAL);
    EXPECT_EQ(position, -1);
  }
  EXPECT_EQ(r.link.result_owner(nullptr), nullptr);
  // This rider is its own record, so the null output is what makes the call fail.
  EXPECT_EQ(r.link.rider_record_position(other.rider.get(), nullptr), ZARN_EINVAL);
  other.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(r.link.rider_totals(other.rider.get()), nullptr);
}

}  // namespace
