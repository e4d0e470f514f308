/*
 * Checks when the trick gate lets a rider's tricks count. The gate writes 0 to count and 1 to
 * ignore, and its return code says whether that answer may be used at all. The first test covers
 * the answer over the states, the second the conditions under which there is none.
 */
#include <gtest/gtest.h>

#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/gameplay_doubles.h"

namespace {

// Walks all 34 pairs of state 0 to 16 and valid 0 or 1. Just one, state 4 with valid 1, gives 0.
TEST(GameplayTrickGate, OnlyTheRunningRaceCountsTricks) {
  GameplayRig rig;
  GameplayContext* g = rig.ctx.get();
  int course = 0;
  // The rider is an int's address used as an identity to compare with the session slot, so the
  // gate must not read through it.
  Rider* rider = reinterpret_cast<Rider*>(&course);
  g->course = &course;
  g->session.riders[2] = rider;
  for (uint32_t state = 0; state <= 16; ++state) {
    for (uint32_t valid = 0; valid <= 1; ++valid) {
      g->current = state;
      g->state_valid = valid;
      int32_t ignore = -1;
      ASSERT_EQ(gameplay_trick_gate(g, rider, 2, &ignore), ZARN_OK);
      EXPECT_EQ(ignore, state == 4 && valid == 1 ? 0 : 1) << state << " " << valid;
    }
  }
}

// ZARN_EBUSY means there is no answer yet, while ZARN_EINVAL is kept for null arguments.
TEST(GameplayTrickGate, NoAnswerWhileLoadingOrForAnotherRider) {
  GameplayRig rig;
  GameplayContext* g = rig.ctx.get();
  int course = 0, other = 0;
  Rider* rider = reinterpret_cast<Rider*>(&course);
  g->course = &course;
  g->current = 4;
  g->state_valid = 1;
  g->session.riders[0] = rider;
  int32_t ignore = 7;
  struct Case {
    const char* name;
    void (*change)(GameplayContext*);
    int32_t selection;
    int expected;
  };
  const Case cases[] = {
      {"counts", [](GameplayContext*) {}, 0, ZARN_OK},
      {"the course loader runs", [](GameplayContext* c) { c->course_stage = 2; }, 0, ZARN_EBUSY},
      {"no course yet", [](GameplayContext* c) { c->course = nullptr; }, 0, ZARN_EBUSY},
      {"not set up", [](GameplayContext* c) { c->initialised = 0; }, 0, ZARN_EBUSY},
      {"another rider in the slot", [](GameplayContext*) {}, 1, ZARN_EBUSY},
      {"a slot out of range", [](GameplayContext*) {}, 6, ZARN_EBUSY},
      {"a negative slot", [](GameplayContext*) {}, -1, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    c.change(g);
    EXPECT_EQ(gameplay_trick_gate(g, rider, c.selection, &ignore), c.expected) << c.name;
    // The rows share one context, so what a row may have changed is put back before the next.
    g->course_stage = 0;
    g->course = &course;
    g->initialised = 1;
  }
  g->session.riders[1] = reinterpret_cast<Rider*>(&other);
  EXPECT_EQ(gameplay_trick_gate(g, rider, 1, &ignore), ZARN_EBUSY);
  EXPECT_EQ(gameplay_trick_gate(nullptr, rider, 0, &ignore), ZARN_EINVAL);
  EXPECT_EQ(gameplay_trick_gate(g, nullptr, 0, &ignore), ZARN_EINVAL);
  EXPECT_EQ(gameplay_trick_gate(g, rider, 0, nullptr), ZARN_EINVAL);
}

}  // namespace
