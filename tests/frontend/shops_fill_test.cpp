// The rider profile made and cast through the installed screen table.
#include <gtest/gtest.h>

#include "frontend/frontend_fill.h"
#include "frontend/shops/rider_profile.h"
#include "tests/support/lodge_rig.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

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

}  // namespace
