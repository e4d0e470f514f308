// The trick shop and the audio screens through the product's installed screen table and
// the real switchboard: the lodge opens the audio menu, the rider details the trick shop,
// and the audio menu's song list is the same screen kind with its own table.
#include <gtest/gtest.h>

#include "frontend/lodge/audio_screen.h"
#include "frontend/lodge/trick_shop.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/lodge_rig.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

TEST(ProductShops, TheSwitchboardOpensTheAudioMenuAndTheTrickShop) {
  ASSERT_EQ(product_assembly_install(), 0);
  lodgerig::Rig rig;
  ASSERT_TRUE(rig.started);
  rig.module->host = &rig.data.context;
  const FrontScreenOps* ops = front_screen_ops();
  UiScreen lodge;
  ui_screen_init(&lodge, &rig.manager);
  lodge.identity = SCREEN_LODGE;
  UiScreen* made = nullptr;
  uint32_t err = 0;
  ASSERT_EQ(1, fe_create_screen(rig.p, &lodge, 5, &made, &err)) << err;
  ASSERT_NE(nullptr, made);
  EXPECT_EQ((uint32_t)SCREEN_AUDIO, made->identity);
  EXPECT_EQ(audio_menu_handlers(), made->handlers);
  EXPECT_EQ(made, ops->screen_cast(ops->context, FE_SCREEN_AUDIOMENU, &rig.p->screens[FE_SCREEN_AUDIOMENU]));
  EXPECT_EQ(1, audio_screen_of(made)->list.purchases);
  UiScreen details;
  ui_screen_init(&details, &rig.manager);
  details.identity = SCREEN_CAREERDETAILS;
  UiScreen* shop = nullptr;
  ASSERT_EQ(1, fe_create_screen(rig.p, &details, 12, &shop, &err)) << err;
  ASSERT_NE(nullptr, shop);
  EXPECT_EQ((uint32_t)SCREEN_TRICKSHOP, shop->identity);
  EXPECT_EQ(trick_shop_handlers(), shop->handlers);
  EXPECT_EQ(shop, ops->screen_cast(ops->context, FE_SCREEN_TRICKSHOP, &rig.p->screens[FE_SCREEN_TRICKSHOP]));
  EXPECT_EQ(nullptr, ops->screen_cast(ops->context, FE_SCREEN_TRICKSHOP, &rig.p->screens[FE_SCREEN_AUDIOMENU]));
}

}  // namespace
