#include <gtest/gtest.h>

#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/state_entries.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host_tables.h"
#include "tests/support/state_entry_doubles.h"

namespace {

// The return to state one over the state-entry doubles, with a real script host whose
// player-slot entries are the host's own: the end commands are pushed into slot 0 and
// stepped. Every filter group is empty, so the step passes them over and runs the slot
// to idle.
struct RealHostRig {
  StateEntryRig rig;
  ScriptHost host;
  ScriptFilterGroup groups[29] = {};
  StateEntryOps real = {};
  std::vector<int32_t> pushed;  // slot 0 after the end commands: number, flags
  static RealHostRig* current;

  RealHostRig() {
    script_host_init(&host);
    host.open = 1;
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.filter.table.groups = groups;
    host.filter.table.count = 29;
    rig.module()->script_host = &host;
    rig.ctx()->script_host = &host;
    real = rig.ops;
    script_host_fill_state_entry(&real);
    rig.ops.player_step_start = real.player_step_start;
    rig.ops.queue_end_commands = [](void*, ScriptHost* h, uint32_t count) {
      RealHostRig* r = current;
      int rc = r->real.queue_end_commands(r->real.context, h, count);
      ScriptCommandRing* ring = &h->slots.slots[0].ring;
      for (uint32_t k = 0; k < script_host_ring_count(ring); ++k) {
        r->pushed.push_back(script_host_ring_at(ring, k)->number);
        r->pushed.push_back((int32_t)script_host_ring_at(ring, k)->flags);
      }
      return rc;
    };
    current = this;
  }
  ~RealHostRig() {
    current = nullptr;
    host.filter.table.groups = nullptr;
    host.filter.table.count = 0;
  }
};
RealHostRig* RealHostRig::current = nullptr;

TEST(ReturnToStateOneWithTheScriptHost, TheEndCommandsArePushedAndStepped) {
  struct Case {
    const char* what;
    uint32_t from, arg;
    std::vector<int32_t> pushed;
  };
  const Case cases[] = {
      {"restart from the race", 4, 2, {5, 0}},
      {"retry from the race", 4, 1, {4, 3, 5, 0}},
      {"from the start lights", 3, 2, {5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealHostRig r;
    GameplayContext* ctx = r.rig.ctx();
    r.rig.module()->category = 1;
    r.rig.module()->session = 1;
    r.rig.ridden = 1;
    ctx->state_valid = 1;
    ctx->current = c.from;
    ctx->pending = 1;
    ctx->pending_arg = c.arg;
    ctx->entry = 0;
    ctx->mode = 4;
    EXPECT_EQ(r.rig.until_done(gameplay_return_to_state_one), 0);
    EXPECT_EQ(ctx->current, 1u);
    EXPECT_EQ(r.pushed, c.pushed);
    EXPECT_EQ(script_host_ring_count(&r.host.slots.slots[0].ring), 0u) << "passed over and run to idle";
    EXPECT_EQ(r.host.slots.slots[0].run_state, 0);
    EXPECT_EQ(r.host.slots.slots[0].owner, nullptr);
    EXPECT_EQ(r.rig.f.host_borrows, 0u) << "the host is given back";
  }
}

}  // namespace
