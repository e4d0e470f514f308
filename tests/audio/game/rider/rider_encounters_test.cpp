// The relation of two riders who meet: the two shortcuts to rivals, the profile relation
// both ways, the second relation's three values, the empty text made first, and the
// missing parts.
#include "audio/game/rider/rider_encounters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

struct PairRelation : ::testing::Test {
  RiderProfileFixture f = rider_profile_build();
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<EventMode> mode{new EventMode()};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<RaceSession> session{new RaceSession()};
  RiderHandle a = rider_build(RIDER_KIND_HUMAN);
  RiderHandle b = rider_build(RIDER_KIND_COMPUTER);
  RiderStepContext ctx = {};

  void SetUp() override {
    mode->course_index = 4;  // course class 0: slot 0's character 1 makes character 3 the focus
    module->event_mode = mode.get();
    g->module = module.get();
    session->rider_count = 3;
    ctx.context = g.get();
    ctx.session = session.get();
    ctx.profile = f.profile.get();
    ctx.session_state = f.session.get();
    a->life.active = 1;
    a->select.selection = 0;
    b->select.selection = 2;
    f.player(0, {.character = 1});
    f.player(2, {.character = 2});
  }
  void TearDown() override { free(module->empty_text); }
};

}  // namespace

TEST_F(PairRelation, TheProfileRelationsBothWaysThenTheSecondRelation) {
  struct Case {
    uint8_t ab, ba, second;
    int32_t want;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 5, 2}, {2, 0, 0, 2}, {0, 2, 1, 2}, {1, 0, 0, 0}, {0, 1, 2, 2}};
  for (const Case& c : cases) {
    f.relation(0, 1, 2, c.second, c.ab);
    f.relation(0, 2, 1, 0, c.ba);
    int32_t out = -1;
    ASSERT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), 0);
    EXPECT_EQ(out, c.want) << int(c.ab) << " " << int(c.ba) << " " << int(c.second);
  }
  EXPECT_NE(module->empty_text, nullptr) << "made before the profile is read";
}

TEST_F(PairRelation, TwoRidersOrTwoLocalPlayersAreRivals) {
  f.relation(0, 1, 2, 0, 0);
  f.relation(0, 2, 1, 0, 0);
  int32_t out = -1;
  session->rider_count = 2;
  ASSERT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), 0);
  EXPECT_EQ(out, 2) << "a session of two";
  session->rider_count = 3;
  RiderHandle c = rider_build(RIDER_KIND_HUMAN);
  c->life.active = 1;
  c->select.selection = 2;
  ASSERT_EQ(rider_pair_relation(&ctx, a.get(), c.get(), &out), 0);
  EXPECT_EQ(out, 2) << "two local players";
  ASSERT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), 0);
  EXPECT_EQ(out, 0);
}

TEST_F(PairRelation, MissingParts) {
  int32_t out = 7;
  EXPECT_EQ(rider_pair_relation(nullptr, a.get(), b.get(), &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), nullptr, &out), ZARN_EINVAL);
  ctx.profile = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA);
  ctx.profile = f.profile.get();
  module->event_mode = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA);
  module->event_mode = mode.get();
  g->module = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA);
  g->module = module.get();
  ctx.session = nullptr;
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_ENODATA) << "no session";
  ctx.session = session.get();
  b->select.selection = -1;  // no slot yet
  EXPECT_EQ(rider_pair_relation(&ctx, a.get(), b.get(), &out), ZARN_EINVAL) << "the look-up's error";
}
