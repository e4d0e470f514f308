// The race hold a module restore takes: the host borrowed once and given back, and the
// refusals while a packet is bound or a sub-operation runs.
#include <gtest/gtest.h>

#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/race_flow_doubles.h"

namespace {

// The hold does not nest. A second begin is refused and borrows nothing, so one release is enough
// to bring the count from 1 back to 0 and a further release has nothing to give.
TEST(RaceHold, BeginBorrowsTheHostAndReleaseGivesItBack) {
  RaceFlowRig rig;
  GameplayContext* g = rig.ctx();
  // Refers to the words inside the context, so the checks after the release see them cleared.
  const GameplayRaceHold& h = g->snapshot_words.race_hold;
  ASSERT_EQ(gameplay_race_hold_begin(g), 0);
  EXPECT_EQ(rig.host_borrows, 1u);
  EXPECT_EQ(h.held, 1u);
  EXPECT_EQ(h.sub_state, 5u);
  EXPECT_EQ(h.borrow, 1u);
  EXPECT_EQ(h.taken, 1u);
  EXPECT_EQ(gameplay_race_hold_begin(g), ZARN_EBUSY);  // held already
  EXPECT_EQ(rig.host_borrows, 1u);
  ASSERT_EQ(gameplay_race_hold_release(g), 0);
  EXPECT_EQ(rig.host_borrows, 0u);
  EXPECT_EQ(h.held, 0u);
  EXPECT_EQ(h.host, nullptr);
  EXPECT_EQ(gameplay_race_hold_release(g), ZARN_EINVAL);  // not held
}

// A begin that is refused must leave the hold unset and take no borrow.
TEST(RaceHold, Refusals) {
  struct Case {
    const char* name;
    void (*edit)(RaceFlowRig*);
    int rc;
  };
  // Static, so that the lambdas can use its address without a capture and still convert to plain
  // function pointers.
  static const GameplaySimPacket packet = {};
  const Case cases[] = {
      {"a packet bound", [](RaceFlowRig* r) { r->ctx()->snapshot_words.session_packet = &packet; }, ZARN_EBUSY},
      {"a sub-operation", [](RaceFlowRig* r) { r->ctx()->snapshot_words.sub_operation = 1; }, ZARN_EBUSY},
      {"host not ready", [](RaceFlowRig* r) { r->host_ready = 0; }, ZARN_ENODATA},
      {"host full", [](RaceFlowRig* r) { r->host_borrows = UINT32_MAX; }, ZARN_EOVERFLOW},
      {"no bound host", [](RaceFlowRig* r) { r->ctx()->script_host = nullptr; }, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaceFlowRig rig;
    // Read before the edit, unlike the count the "host full" case writes; that case therefore
    // expects UINT32_MAX instead.
    const uint32_t borrows = rig.host_borrows;
    c.edit(&rig);
    EXPECT_EQ(gameplay_race_hold_begin(rig.ctx()), c.rc);
    EXPECT_EQ(rig.ctx()->snapshot_words.race_hold.held, 0u);
    EXPECT_EQ(rig.host_borrows, c.rc == ZARN_EOVERFLOW ? UINT32_MAX : borrows);
  }
  // Release waits for the packet and the sub-operation, keeping the borrow.
  RaceFlowRig rig;
  GameplayContext* g = rig.ctx();
  ASSERT_EQ(gameplay_race_hold_begin(g), 0);
  // Begin was refused over session_packet; the release is held up by world_packet as well.
  g->snapshot_words.world_packet = &packet;
  EXPECT_EQ(gameplay_race_hold_release(g), ZARN_EBUSY);
  g->snapshot_words.world_packet = nullptr;
  g->snapshot_words.sub_operation = 2;
  EXPECT_EQ(gameplay_race_hold_release(g), ZARN_EBUSY);
  g->snapshot_words.sub_operation = 0;
  EXPECT_EQ(rig.host_borrows, 1u);
  // The earlier refusals left the hold intact, so the same release now succeeds.
  EXPECT_EQ(gameplay_race_hold_release(g), 0);
  EXPECT_EQ(rig.host_borrows, 0u);
}

}  // namespace
