// The player's selection and cash in the profile's career blocks, through a loaded
// game-data service over the standard catalogue.
#include <gtest/gtest.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/shops/gear_list.h"
#include "tests/support/fe_data_rig.h"

namespace {

// Drives the player's gear selection and a cash purchase through a started game-data service, then
// compares the results with the profile memory behind it. The rig starts the service and takes the
// local profile pointer from it, so a test can set money directly in a career block and see what a
// purchase changes there. Each test checks that the rig started before it touches the profile.
struct PlayerRig {
  fedata::DataRig data;
  ProfileState* profile = nullptr;
  bool started = false;
  PlayerRig() {
    started = data.start();
    EXPECT_TRUE(started) << data.error;
    SessionState* session = nullptr;
    EXPECT_EQ(game_data_get_state_local(data.service, &profile, &session), 0);
  }
};

TEST(GearPlayer, TheChosenRidersCareerSelectionAndCash) {
  PlayerRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_NE(rig.profile, nullptr);
  int e = 0;
  int32_t rider = -1;
  ASSERT_EQ(game_data_get_player_character(rig.data.service, 1, &rider, &e), 1) << e;
  ASSERT_GE(rider, 0);
  // Career blocks are indexed by player first, then by rider, so the same rider has a separate
  // block under each player.
  CareerBlock* block = &rig.profile->careers[1][rider];
  block->money = 1000;

  int32_t got = -1;
  BoltOnSelection* selection = nullptr;
  int32_t cash = 0;
  uint32_t err = 0;
  ASSERT_EQ(gear_selection_of_player(rig.data.service, 1, &got, &selection, &cash, &err), 1) << err;
  EXPECT_EQ(got, rider);
  EXPECT_EQ(selection, &block->selection);
  EXPECT_EQ(cash, 1000);

  // Item 21 is for sale at 90 x 10.
  ASSERT_FALSE(bolt_on_selection_slot(selection, 21)->flags & BOLT_ON_SLOT_AVAILABLE);
  int32_t left = 0;
  // The price is 90 x 10 = 900, so 1000 in cash leaves 100, both in the returned balance and in
  // the block.
  ASSERT_EQ(gear_buy_with_cash(rig.data.service, 1, (uint32_t)rider, 21, 1, &left, &err), 1) << err;
  EXPECT_EQ(left, 100);
  EXPECT_EQ(block->money, 100);
  EXPECT_TRUE(bolt_on_selection_slot(selection, 21)->flags & BOLT_ON_SLOT_AVAILABLE);
  // The other set's block is not touched.
  EXPECT_FALSE(bolt_on_selection_slot(&rig.profile->careers[0][rider].selection, 21)->flags &
               BOLT_ON_SLOT_AVAILABLE);
}

TEST(GearPlayer, BadPlayersRidersAndItemsAreRefusedWithoutAWrite) {
  PlayerRig rig;
  ASSERT_TRUE(rig.started);
  rig.profile->careers[0][3].money = 500;
  // Each case has one bad value: player 2, rider 10, item 63, then a negative item.
  struct Case {
    uint32_t player, rider;
    int32_t id;
  } cases[] = {{2, 3, 21}, {0, 10, 21}, {0, 3, 63}, {0, 3, -21}};
  for (const Case& c : cases) {
    int32_t left = 7;
    uint32_t err = 0;
    EXPECT_EQ(gear_buy_with_cash(rig.data.service, c.player, c.rider, c.id, 1, &left, &err), 0);
    EXPECT_EQ(err, 22u) << c.player << " " << c.rider << " " << c.id;
  }
  EXPECT_EQ(rig.profile->careers[0][3].money, 500);
  int32_t rider = 0;
  BoltOnSelection* selection = nullptr;
  int32_t cash = 0;
  uint32_t err = 0;
  EXPECT_EQ(gear_selection_of_player(rig.data.service, 2, &rider, &selection, &cash, &err), 0);
  EXPECT_EQ(err, 22u);
}

}  // namespace
