// The rider profile and the equipment shop made and cast through the installed screen table.
#include <gtest/gtest.h>

#include "frontend/frontend_fill.h"
#include "frontend/shops/equip_shop.h"
#include "frontend/shops/rider_profile.h"
#include "tests/support/rewards_rig.h"
#include "tests/support/lodge_rig.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// Creates and casts two shop screens through the operations table that the frontend fills in, as a
// caller knowing only a screen number and a slot would. Creation takes an array of integers and
// its length, and the tests check that bad arguments are refused before checking that good ones
// reach the screen's fields. The cast turns the filled slot back into a screen pointer, which is
// then checked against its identity.
TEST(ShopsFill, TheRiderProfileIsMadeAndCastThroughTheScreenTable) {
  lodgerig::Rig rig;
  ASSERT_TRUE(rig.started);
  FrontScreenOps ops;
  frontend_fill_screen_ops(&ops);
  UiScreen** slot = &rig.p->screens[FE_SCREEN_RIDERPROFILE];
  uint32_t err = 0;
  const int32_t bad[1] = {2};
  EXPECT_EQ(ops.screen_create(ops.context, FE_SCREEN_RIDERPROFILE, slot, rig.p, bad, 1, &err), 0);
  EXPECT_EQ(err, 22u);
  // With no arguments there is no player to open the screen for, so this is refused too.
  EXPECT_EQ(ops.screen_create(ops.context, FE_SCREEN_RIDERPROFILE, slot, rig.p, nullptr, 0, &err), 0);
  const int32_t args[1] = {1};
  ASSERT_EQ(ops.screen_create(ops.context, FE_SCREEN_RIDERPROFILE, slot, rig.p, args, 1, &err), 1) << err;
  UiScreen* s = ops.screen_cast(ops.context, FE_SCREEN_RIDERPROFILE, slot);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->identity, (uint32_t)SCREEN_RIDERPROFILE);
  EXPECT_EQ(reinterpret_cast<RiderProfileScreen*>(s)->player, 1u);
  // A slot still holding an unlinked screen refuses another.
  EXPECT_EQ(ops.screen_create(ops.context, FE_SCREEN_RIDERPROFILE, slot, rig.p, args, 1, &err), 0);
  EXPECT_EQ(err, 22u);
}

TEST(ShopsFill, TheEquipmentShopTakesThePlayerAndBothFlags) {
  rewardsrig::RewardsRig rig;
  ASSERT_TRUE(rig.started);
  // Puts an icon file at the path for the rig's rider before the shop is created.
  rig.stand(gear_icon_shape_path((uint32_t)rig.rider), rewardsrig::icon_file({"x000"}));
  FrontScreenOps ops;
  frontend_fill_screen_ops(&ops);
  UiScreen** slot = &rig.p->screens[FE_SCREEN_EQUIPSHOP];
  uint32_t err = 0;
  // One value short of the three the shop takes.
  const int32_t shorter[2] = {0, 1};
  const int32_t negative[3] = {-1, 1, 0};
  EXPECT_EQ(ops.screen_create(ops.context, FE_SCREEN_EQUIPSHOP, slot, rig.p, shorter, 2, &err), 0);
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(ops.screen_create(ops.context, FE_SCREEN_EQUIPSHOP, slot, rig.p, negative, 3, &err), 0);
  EXPECT_EQ(err, 22u);
  // Neither refusal may leave anything in the slot, which the creation below reuses.
  EXPECT_EQ(*slot, nullptr);
  const int32_t args[3] = {0, 1, 0};
  ASSERT_EQ(ops.screen_create(ops.context, FE_SCREEN_EQUIPSHOP, slot, rig.p, args, 3, &err), 1) << err;
  UiScreen* s = ops.screen_cast(ops.context, FE_SCREEN_EQUIPSHOP, slot);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->identity, (uint32_t)SCREEN_EQUIPSHOP);
  // The arguments 0, 1, 0 are the player, buy mode and whether switching is allowed.
  EXPECT_EQ(equip_shop_of(s)->list.buy_mode, 1);
  EXPECT_EQ(equip_shop_of(s)->switch_allowed, 0);
  // Asking for the same slot as a different screen gives null, not a mistyped pointer.
  EXPECT_EQ(ops.screen_cast(ops.context, FE_SCREEN_RIDERPROFILE, slot), nullptr);
}

}  // namespace
