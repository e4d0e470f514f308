// The product's start gate branch of the gameplay states' entries: the gate's step and end
// go to the game audio's start gate, its in-progress test follows the gate's phase, and
// every other entry keeps the one installed before it.
#include <gtest/gtest.h>

#include <memory>

#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

TEST(ProductStartGate, TheGatesStepAndEndReachTheGameAudioAndOtherEntriesKeepTheirs) {
  ASSERT_EQ(product_assembly_install(), 0);
  ASSERT_EQ(product_start_gate_installed(), 1);
  const GameplayEntryOps* e = gameplay_neighbours()->entries;
  const GameplayEntryOps* base = gameplay_neighbours_unbuilt()->entries;
  auto g = std::make_unique<GameplayContext>();
  // A context that is not live: the gate's own refusal, not unbuilt.
  EXPECT_EQ(e->run(e->context, g.get(), GAMEPLAY_OP_START_GATE, 0), ZARN_EINVAL);
  EXPECT_EQ(e->run(e->context, nullptr, GAMEPLAY_OP_START_GATE, 0), ZARN_EINVAL);
  // The end of a gate that borrowed nothing completes at once and leaves it not running.
  g->start_gate.phase = 3;
  g->start_gate.running = 1;
  EXPECT_EQ(e->in_progress(e->context, g.get(), GAMEPLAY_OP_START_GATE), 1);
  EXPECT_EQ(e->run(e->context, g.get(), GAMEPLAY_OP_START_GATE, PRODUCT_START_GATE_END), 0);
  EXPECT_EQ(g->start_gate.phase, 0u);
  EXPECT_EQ(g->start_gate.running, 0u);
  EXPECT_EQ(e->in_progress(e->context, g.get(), GAMEPLAY_OP_START_GATE), 0);
  // Another entry answers as the table before it.
  auto h = std::make_unique<GameplayContext>();
  EXPECT_EQ(e->run(e->context, g.get(), GAMEPLAY_OP_START_LIGHTS, 0),
            base->run(base->context, h.get(), GAMEPLAY_OP_START_LIGHTS, 0));
  g->state7.entry_phase = 1;
  EXPECT_EQ(e->in_progress(e->context, g.get(), GAMEPLAY_OP_CONTINUE_STATE7), 1);
}
