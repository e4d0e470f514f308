// The gameplay retire's rider entries the product fills: the retire's numbering of the
// session's riders (slots 1 and 2, handles 1 to 10, the replay rider) reaches each rider's
// control record.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/course/gameplay_loader.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/rider_builder.h"

namespace {

struct Linked {
  RiderHandle rider = rider_build(RIDER_KIND_COMPUTER);
  std::unique_ptr<RiderControl> control{new RiderControl()};
  Linked() {
    control->rider = rider.get();
    rider->attached.control = control.get();
  }
};

TEST(ProductCourseClose, TheRetireNumberingReachesEachRidersBorrow) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayLoadOps* ops = gameplay_load_ops();
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  loader->load.link.context = ctx.get();
  EXPECT_EQ(ops->rider_holds_borrow(ops->context, loader.get(), 0), 0);  // no session
  ctx->session_link = &ctx->session;
  RaceSession* s = &ctx->session;
  std::vector<std::unique_ptr<Linked>> riders;
  for (uint32_t i = 0; i < GAMEPLAY_RETIRE_RIDERS; ++i) riders.emplace_back(new Linked());
  for (uint32_t i = 0; i < 2; ++i) s->humans[i] = riders[i]->rider.get();
  for (uint32_t i = 0; i < 5; ++i) s->opponent_handles[i] = riders[2 + i]->rider.get();
  for (uint32_t i = 0; i < 5; ++i) s->event_rider_handles[i] = riders[7 + i]->rider.get();
  s->replay_rider = riders[12]->rider.get();
  for (uint32_t held = 0; held < GAMEPLAY_RETIRE_RIDERS; ++held) {
    riders[held]->control->player_borrowed = 1;
    for (uint32_t i = 0; i < GAMEPLAY_RETIRE_RIDERS; ++i) {
      EXPECT_EQ(ops->rider_holds_borrow(ops->context, loader.get(), i), i == held ? 1 : 0) << held << " " << i;
    }
    riders[held]->control->player_borrowed = 0;
  }
  // A rider that is not there has nothing to retire; a number past the replay rider is refused.
  s->opponent_handles[0] = nullptr;
  StepResult r{};
  EXPECT_EQ(ops->rider_retire(ops->context, loader.get(), 2, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(ops->rider_retire(ops->context, loader.get(), GAMEPLAY_RETIRE_RIDERS, &r), ZARN_EINVAL);
  EXPECT_EQ(ops->rider_holds_borrow(ops->context, loader.get(), GAMEPLAY_RETIRE_RIDERS), 0);
  ctx->session_link = nullptr;
}

}  // namespace
