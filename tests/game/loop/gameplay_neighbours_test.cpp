/*
 * Checks the module-words entry of the unbuilt neighbours table by calling it through its ops
 * pointer, once with a rig whose module fields are set by hand and once with contexts or outputs
 * it must refuse.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/gameplay_state.h"
#include "host/common/status.h"
#include "tests/support/gameplay_doubles.h"

namespace {

// Passes the table's own context along with the gameplay context, and hands back the entry's
// status unchanged.
int product_words(GameplayContext* g, GameplayModuleWords* out) {
  const GameplayNeighbourOps* o = gameplay_neighbours_unbuilt()->ops;
  return o->module_words(o->context, g, out);
}

TEST(GameplayModuleWordsEntry, ReadsWhatTheBoundModuleHolds) {
  GameplayRig rig;
  GameModule* m = rig.module.get();
  m->registered = 1;
  m->category = 5;
  m->session = 2;
  m->event = 4;
  m->controller_override = 1;
  m->modes[1] = 1;
  m->mode_depth = 1;
  // Both flag fields get 0x19, so the flags check below holds whichever of them is read.
  m->mode_flags[1] = 0x19;
  m->flags = 0x19;
  GameplayModuleWords w;
  // Filling with 0xA5 means the zeros expected in retiring and in_event must have been written by
  // the call.
  memset(&w, 0xA5, sizeof(w));
  ASSERT_EQ(product_words(rig.ctx.get(), &w), 0);
  EXPECT_EQ(w.flags, 0x19u);
  EXPECT_EQ(w.category, 5);
  EXPECT_EQ(w.session, 2);
  EXPECT_EQ(w.event, 4);
  EXPECT_EQ(w.controller_override, 1u);
  EXPECT_EQ(w.retiring, 0u);
  EXPECT_EQ(w.in_event, 0u);

  // A module taken out of service no longer lends its script host.
  m->registered = 0;
  ASSERT_EQ(product_words(rig.ctx.get(), &w), 0);
  EXPECT_EQ(w.retiring, 1u);
  // So does one still registered whose retirement has begun.
  m->registered = 1;
  m->retiring = 1;
  ASSERT_EQ(product_words(rig.ctx.get(), &w), 0);
  EXPECT_EQ(w.retiring, 1u);
}

TEST(GameplayModuleWordsEntry, UnboundContextIsABadArgumentAndClearsTheWords) {
  auto unbound = std::make_unique<GameplayContext>();
  GameplayModuleWords w;
  memset(&w, 0xA5, sizeof(w));
  // The output is cleared even on failure, so a caller ignoring the status reads zeros, not stale
  // words.
  EXPECT_EQ(product_words(unbound.get(), &w), ZARN_EINVAL);
  EXPECT_EQ(w.flags, 0u);
  EXPECT_EQ(w.category, 0);
  EXPECT_EQ(product_words(nullptr, &w), ZARN_EINVAL);
  EXPECT_EQ(product_words(unbound.get(), nullptr), ZARN_EINVAL);
}

}  // namespace
