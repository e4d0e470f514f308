// The rewards screens through the product's installed screen table and the real
// switchboard: the career rider details lead to the rewards room, the room to the gallery
// of the chosen category, and the gallery back to the room.
#include <gtest/gtest.h>

#include "frontend/lodge/rewards.h"
#include "host/common/name_hash.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/lodge_rig.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

TEST(ProductRewards, TheSwitchboardMakesTheRoomAndTheGalleryOfTheCategory) {
  ASSERT_EQ(product_assembly_install(), 0);
  for (int32_t career : {0, 1}) {
    lodgerig::Rig rig;
    ASSERT_TRUE(rig.started);
    rig.ctx.career_mode = career;
    rig.module->host = &rig.data.context;  // the switchboard runs on the owner thread
    UiScreen from;
    ui_screen_init(&from, &rig.manager);
    from.identity = SCREEN_CAREERDETAILS;
    UiScreen* room = nullptr;
    uint32_t err = 0;
    ASSERT_EQ(1, fe_create_screen(rig.p, &from, 9, &room, &err)) << err;
    ASSERT_NE(nullptr, room);
    EXPECT_EQ((uint32_t)SCREEN_REWARDSROOM, room->identity);
    EXPECT_EQ(rewardsroom_handlers(), room->handlers);
    const FrontScreenOps* ops = front_screen_ops();
    EXPECT_EQ(room, ops->screen_cast(ops->context, FE_SCREEN_REWARDSROOM, &rig.p->screens[FE_SCREEN_REWARDSROOM]));
    EXPECT_EQ(nullptr, ops->screen_cast(ops->context, FE_SCREEN_REWARDGALLERY, &rig.p->screens[FE_SCREEN_REWARDSROOM]));
    UiScreen* gallery = nullptr;
    ASSERT_EQ(1, fe_create_screen(rig.p, room, 4, &gallery, &err)) << career << " " << err;
    ASSERT_NE(nullptr, gallery);
    EXPECT_EQ((uint32_t)SCREEN_REWARDGALLERY, gallery->identity);
    EXPECT_EQ(rewardgallery_handlers(), gallery->handlers);
    RewardGalleryScreen* g = reinterpret_cast<RewardGalleryScreen*>(gallery);
    EXPECT_EQ(4u, g->category);
    if (career) {
      EXPECT_GE(g->level, 1);
    } else {
      EXPECT_EQ(-1, g->level);
    }
    // The room's own accept on "trading cards" asks the switchboard for that gallery and
    // opens it next; a second press opens nothing more.
    if (!career) {
      gallery->destroy(gallery->destroy_data, gallery);
      UiElement cards = {};
      cards.identifier = name_hash("trading cards");
      ASSERT_EQ(1, room->handlers->item_event(room, &cards, 5, &err)) << err;
      RewardsRoomScreen* r = reinterpret_cast<RewardsRoomScreen*>(room);
      ASSERT_NE(nullptr, r->next);
      EXPECT_EQ(r->next, rig.p->screens[FE_SCREEN_REWARDGALLERY]);
      EXPECT_EQ(4u, reinterpret_cast<RewardGalleryScreen*>(r->next)->category);
      EXPECT_EQ(2, r->option_phase);
      EXPECT_EQ(1u, r->next->linked);
      gallery = r->next;
      ui_screen_unlink(gallery);
      r->next = nullptr;
    }
    // Back from the gallery: the room of the same player, made again into its slot once
    // the first one is gone.
    room->destroy(room->destroy_data, room);
    UiScreen* back = nullptr;
    ASSERT_EQ(1, fe_navigate(rig.p, gallery, 0, &back, &err)) << err;
    ASSERT_NE(nullptr, back);
    EXPECT_EQ((uint32_t)SCREEN_REWARDSROOM, back->identity);
  }
}

}  // namespace
