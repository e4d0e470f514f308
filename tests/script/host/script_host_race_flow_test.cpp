// The race flow's pre-event and results steps over the real script host: its entries in
// the race-flow table in place of the scripted ones.
#include <gtest/gtest.h>

#include "game/loop/race_flow.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host_tables.h"
#include "tests/support/race_flow_doubles.h"

namespace {

struct RealHostFlow {
  RaceFlowRig rig;
  ScriptHost host;
  RealHostFlow() {
    script_host_init(&host);
    host.open = 1;
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.gameplay = rig.ctx();
    rig.module()->script_host = &host;
    rig.ctx()->script_host = &host;
    script_host_fill_race_flow(&rig.ops);
  }
};

TEST(ScriptHostRaceFlow, ThePreEventAndResultsStepsRunOverTheRealHost) {
  RealHostFlow f;
  ASSERT_EQ(f.rig.setup(), 0);
  EXPECT_EQ(f.host.error, 0);
  uint32_t borrows = f.host.borrows;
  ASSERT_EQ(f.rig.results_entered(), 0);
  EXPECT_EQ(f.rig.ctx()->results.phase, 5u);
  EXPECT_EQ(f.host.borrows, borrows + 1) << "the results hold the host";
  EXPECT_EQ(f.host.slots.slots[0].owner, nullptr) << "slot 0 ran to idle and was let go";
  EXPECT_EQ(f.host.slots.slots[0].run_state, 0);
  EXPECT_EQ(f.host.active_slot.load(), 2);
  // Nothing queued: the results query finds no presentation and the steps go on.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gameplay_results_step(f.rig.ctx()), 0) << i;
  EXPECT_EQ(f.host.error, 0);
  EXPECT_EQ(script_host_ring_count(&f.host.slots.slots[0].ring), 0u);
}

}  // namespace
