// The equipment shop through the product's installed screen table and the real
// switchboard: the rider set-up opens its equip view, the lodge its two views with the
// switch allowed, and leaving the shop in a career goes back to the lodge.
#include <gtest/gtest.h>

#include "files/gamedata/profile_state.h"
#include "frontend/shops/equip_shop.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/rewards_rig.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

TEST(ProductEquipShop, TheSwitchboardOpensTheShopFromTheRiderSetUpAndTheLodge) {
  ASSERT_EQ(product_assembly_install(), 0);
  const struct {
    uint32_t from, code;
    int32_t career;
    uint8_t buy, switching;
    int32_t category;
  } cases[] = {
      // The rider set-up: the equip view, no switch, no category.
      {SCREEN_RIDERSETUP, 1, 0, 0, 0, -1},
      // The lodge: code 1 equips, code 2 buys, both may switch; the category follows the
      // career's place.
      {SCREEN_LODGE, 1, 1, 0, 1, 3},
      {SCREEN_LODGE, 2, 1, 1, 1, 3},
  };
  for (const auto& c : cases) {
    rewardsrig::RewardsRig rig;
    ASSERT_TRUE(rig.started);
    rig.module->host = &rig.data.context;  // the switchboard runs on the owner thread
    rig.ctx.career_mode = c.career;
    rig.block().career_value = 21;
    rig.stand(gear_icon_shape_path((uint32_t)rig.rider), rewardsrig::icon_file({"x000"}));
    const FrontScreenOps* ops = front_screen_ops();
    UiScreen** slot = &rig.p->screens[FE_SCREEN_EQUIPSHOP];
    UiScreen from;
    ui_screen_init(&from, &rig.manager);
    from.identity = c.from;
    from.player = 0;
    UiScreen* shop = nullptr;
    uint32_t err = 0;
    ASSERT_EQ(1, fe_create_screen(rig.p, &from, c.code, &shop, &err)) << c.from << " " << c.code << " " << err;
    ASSERT_NE(nullptr, shop);
    EXPECT_EQ(shop, *slot);
    EXPECT_EQ((uint32_t)SCREEN_EQUIPSHOP, shop->identity);
    EXPECT_EQ(equip_shop_handlers(), shop->handlers);
    EXPECT_EQ(shop, ops->screen_cast(ops->context, FE_SCREEN_EQUIPSHOP, slot));
    EXPECT_EQ(nullptr, ops->screen_cast(ops->context, FE_SCREEN_RIDERPROFILE, slot));
    EquipShopScreen* q = equip_shop_of(shop);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(c.buy, q->list.buy_mode);
    EXPECT_EQ(c.switching, q->switch_allowed);
    EXPECT_EQ(c.category, q->list.category);
    EXPECT_EQ(&rig.block().selection, q->selection);
    EXPECT_EQ(rig.rider, q->rider);
    if (c.career) {
      UiScreen* back = nullptr;
      ASSERT_EQ(1, fe_navigate(rig.p, shop, 0, &back, &err)) << err;
      ASSERT_NE(nullptr, back);
      EXPECT_EQ((uint32_t)SCREEN_LODGE, back->identity);
      ASSERT_EQ(1, back->destroy(back->destroy_data, back));
    }
    ASSERT_EQ(1, shop->destroy(shop->destroy_data, shop));
    EXPECT_EQ(nullptr, *slot);
  }
}

}  // namespace
