// The gameplay retire's rider entries the product fills: the retire's numbering of the
// session's riders (slots 1 and 2, handles 1 to 10, the replay rider) reaches each rider's
// control record.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/file_service_rig.h"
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

// A loader that opened nothing: the product's retire takes it to done on the engine
// thread, leaving the context without a loader.
TEST(ProductCourseClose, TheRetireOfAnEmptyLoaderRunsThrough) {
  ASSERT_EQ(product_assembly_install(), 0);
  FileServiceRig files(file_service_one_file());
  std::unique_ptr<GameModule> module(new GameModule());
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  ModuleLinks links{};
  links.services.file_service = files.service;
  module->host = &files.context;
  module->links = &links;
  ctx->module = module.get();
  ctx->course_slots.open = 1;
  loader->load.link.context = ctx.get();
  ctx->course_slots.loader = &loader->load.link;
  StepResult r{};
  int rc = 0;
  for (int i = 0; i < 100 && !r.done; ++i) {
    rc = gameplay_module_retire(loader.get(), &r);
    if (rc != 0 && rc != ZARN_EBUSY) break;
  }
  EXPECT_EQ(rc, 0) << "state " << loader->retire_state << " sub " << loader->retire_substate;
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(ctx->course_slots.loader, nullptr);
  // Done stays done.
  EXPECT_EQ(gameplay_module_retire(loader.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
}

}  // namespace
