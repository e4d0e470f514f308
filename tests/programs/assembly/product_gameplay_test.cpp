// The product's gameplay contexts: one set up after the assembly reaches the script host
// through the gameplay tick's and the race flow's tables, on a host the boot's entry made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "files/boot/boot_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/model/rider_effects.h"
#include "gfx/renderer/render_settings.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_host.h"

namespace {

struct ProductGameplay {
  GameModule* module = nullptr;
  GameplayContext* ctx = nullptr;
  ScriptHost* host = nullptr;

  ProductGameplay() {
    EXPECT_EQ(product_assembly_install(), 0);
    module = (GameModule*)calloc(1, sizeof(GameModule));
    ctx = (GameplayContext*)calloc(1, sizeof(GameplayContext));
    if (!module || !ctx) return;
    platform_mutex_init(&module->mutex);
    module->created = 1;
    module->registered = 1;
    const BootNeighbours* boot = boot_neighbours();
    int32_t error = 0;
    EXPECT_EQ(boot->script_host_init(boot->context, &host, &error), 1) << error;
    module->script_host = host;
    EXPECT_EQ(gameplay_context_setup(ctx), 0);
    EXPECT_EQ(gameplay_context_bind(ctx, module), 0);
    ctx->script_host = host;
    // The link the game flow sets once it binds the host to the context.
    if (host) host->gameplay = ctx;
  }
  ~ProductGameplay() {
    const BootNeighbours* boot = boot_neighbours();
    if (host) boot->script_host_close(boot->context, &host);
    if (module) platform_mutex_destroy(&module->mutex);
    free(ctx);
    free(module);
  }
};

TEST(ProductGameplay, ContextsReachTheScriptHostThroughTheirTables) {
  ProductGameplay g;
  ASSERT_NE(g.host, nullptr);
  ASSERT_EQ(g.ctx->neighbours, gameplay_neighbours());
  const GameplayNeighbourOps* ops = g.ctx->neighbours->ops;
  // The tick's loan of the host.
  EXPECT_EQ(ops->script_borrow(ops->context, g.host), 0);
  EXPECT_EQ(g.host->borrows, 1u);
  EXPECT_EQ(ops->script_return(ops->context, g.host), 0);
  EXPECT_EQ(ops->script_return(ops->context, g.host), ZARN_EINVAL) << "below zero";
  // The race flow's loan goes through the host's words and counter.
  ScriptHost* lent = nullptr;
  ASSERT_EQ(gameplay_host_borrow(g.ctx, &lent, ZARN_EBUSY, false), 0);
  EXPECT_EQ(lent, g.host);
  EXPECT_EQ(g.host->borrows, 1u);
  ASSERT_EQ(gameplay_host_return(g.ctx, &lent), 0);
  EXPECT_EQ(lent, nullptr);
  EXPECT_EQ(g.host->borrows, 0u);
  EXPECT_EQ(gameplay_host_borrow(g.ctx, &lent, ZARN_EBUSY, true), ZARN_ENODATA) << "the host is not open";
  EXPECT_EQ(gameplay_script_host_check(g.ctx), ZARN_ENODATA);
  g.host->open = 1;
  EXPECT_EQ(gameplay_script_host_check(g.ctx), 0);
  g.host->borrows = UINT32_MAX;
  EXPECT_EQ(gameplay_script_host_check(g.ctx), ZARN_EOVERFLOW);
  g.host->borrows = 0;
  g.host->gameplay = nullptr;
  EXPECT_EQ(gameplay_script_host_check(g.ctx), ZARN_ENODATA) << "bound to no context";
  g.host->gameplay = g.ctx;
  const RaceFlowOps* flow = g.ctx->neighbours->flow;
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->hold_set(flow->context, g.host, 30), 0);
  EXPECT_EQ(script_host_hold(g.host), 30);
  // A slot the host never opened refuses the claim.
  int owner = 0;
  int32_t still = -1;
  StepResult r = {};
  EXPECT_NE(flow->slot_run(flow->context, g.host, 0, &owner, &still, &r), 0);
  EXPECT_EQ(still, 0);
  g.host->open = 0;
}

// A context's race session reaches the riders' control entries; the creation entries
// are still stand-ins.
TEST(ProductGameplay, ContextsTakeTheRiderEntriesOfTheRaceSession) {
  ProductGameplay g;
  const RaceSessionOps* ops = g.ctx->race_ops;
  ASSERT_NE(ops, nullptr);
  std::unique_ptr<Rider> rider(new Rider());
  RiderCreateParams params = {};
  ASSERT_EQ(rider_record_init(rider.get(), RIDER_KIND_COMPUTER, &params), 0);
  RiderStatus st;
  EXPECT_EQ(ops->rider_status(ops->context, rider.get(), &st), ZARN_EINVAL) << "no control record";
  StepResult r;
  EXPECT_EQ(ops->rider_retire(ops->context, rider.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  int32_t* index = nullptr;
  uint8_t* flag = nullptr;
  EXPECT_EQ(ops->rider_placement(ops->context, rider.get(), &index, &flag), 0);
  EXPECT_EQ(index, &rider->operation.course_place);
  Rider* handle = nullptr;
  // 129 until a boot's sound step has handed the roster its parameters (another test of
  // this program may have run one: under Wine the program runs as one process), then 22 for
  // this context's session; either way nothing is made.
  const int rc = ops->rider_create_computer(ops->context, &handle, &g.ctx->session, 1);
  EXPECT_TRUE(rc == ZARN_ENOTSUP || rc == ZARN_EINVAL) << rc;
  EXPECT_EQ(handle, nullptr);
}

// The entries whose behaviour comes with the presentation and the command rings still
// answer as stand-ins.
TEST(ProductGameplay, ThePresentationEntriesStayStandIns) {
  ProductGameplay g;
  ASSERT_NE(g.host, nullptr);
  ASSERT_EQ(g.ctx->neighbours, gameplay_neighbours());
  const GameplayNeighbourOps* ops = g.ctx->neighbours->ops;
  GameplayScriptState state = {};
  EXPECT_EQ(ops->script_state(ops->context, g.ctx, &state), ZARN_ENOTSUP);
  const RaceFlowOps* flow = g.ctx->neighbours->flow;
  int32_t out = 0;
  // The filter status is the host's own: no filter table was asked for.
  out = -1;
  EXPECT_EQ(flow->filter_status(flow->context, g.host, 0, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  // The ring entry is the host's own: it answers for the host's slots, not yet open here.
  ASSERT_EQ(g.host->slots_open, 0);
  EXPECT_EQ(flow->command_ring_empty(flow->context, g.host, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(flow->command_ring_empty(flow->context, g.host, 4, &out), ZARN_EINVAL);
}

// The product's render settings defaults end with the riders' effect settings.
TEST(ProductGameplay, RenderSettingsDefaultsWriteTheRidersEffectBlock) {
  ASSERT_EQ(product_assembly_install(), 0);
  RiderEffectParams* shared = rider_effect_params_shared();
  memset(shared, 0, sizeof *shared);
  RenderSettings settings;
  render_settings_init(&settings);
  EXPECT_EQ(shared->general_depth, -1500.0f);
  EXPECT_EQ(shared->pulse_rate, 6.2831855f);
}

}  // namespace
