/*
 * Builds front-end screens through a filled operations table and checks the handlers, player and
 * refusals. Each test copies the unbuilt table, fills the copy, creates into a slot of the rig and
 * casts that slot back to a screen.
 */
#include <gtest/gtest.h>

#include "frontend/core/fe_routing.h"
#include "frontend/frontend_fill.h"
#include "frontend/menus/fe_charselect.h"
#include "frontend/menus/fe_ridersetup.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

struct CharSelectRig : ferig::FeRig {
  FeInputRouting routing = {};
  CharSelectRig() {
    fe_routing_init(&routing, nullptr);
    p->transition = &routing;
  }
  // Destroys the character screen if a test left one in its slot; other screens are the test's own
  // job.
  ~CharSelectRig() {
    UiScreen*& s = p->screens[FE_SCREEN_CHARSELECT];
    uint32_t e = 0;
    if (s) {
      EXPECT_EQ(charselect_destroy(&s, &e), 1);
    }
  }
};

}  // namespace

TEST(CharSelectFill, TheFilledTableMakesAndCastsIt) {
  CharSelectRig rig;
  // Copied by value, so filling it leaves the shared unbuilt table as it was.
  FrontScreenOps ops = *front_screen_ops_unbuilt();
  frontend_fill_screen_ops(&ops);
  UiScreen** slot = &rig.p->screens[FE_SCREEN_CHARSELECT];
  const int32_t args[1] = {1};
  uint32_t err = 0;
  ASSERT_EQ(ops.screen_create(ops.context, FE_SCREEN_CHARSELECT, slot, rig.p, args, 1, &err), 1) << err;
  UiScreen* s = ops.screen_cast(ops.context, FE_SCREEN_CHARSELECT, slot);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->handlers, charselect_handlers());
  EXPECT_EQ(s->player, 1);
  // The slot is already taken and no arguments are given, so this create is refused.
  EXPECT_EQ(ops.screen_create(ops.context, FE_SCREEN_CHARSELECT, slot, rig.p, nullptr, 0, &err), 0);
  EXPECT_EQ(err, 22u);
}

TEST(CharSelectFill, TheFilledTableMakesTheRiderSetUpInEitherMode) {
  CharSelectRig rig;
  FrontScreenOps ops = *front_screen_ops_unbuilt();
  frontend_fill_screen_ops(&ops);
  UiScreen** slot = &rig.p->screens[FE_SCREEN_RIDERSETUP];
  uint32_t err = 0;
  // One argument is too few for this screen, which takes two below.
  const int32_t short_args[1] = {0};
  EXPECT_EQ(ops.screen_create(ops.context, FE_SCREEN_RIDERSETUP, slot, rig.p, short_args, 1, &err), 0);
  EXPECT_EQ(err, 22u);
  const int32_t details[2] = {1, 1};
  ASSERT_EQ(ops.screen_create(ops.context, FE_SCREEN_RIDERSETUP, slot, rig.p, details, 2, &err), 1) << err;
  UiScreen* s = ops.screen_cast(ops.context, FE_SCREEN_RIDERSETUP, slot);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->handlers, ridersetup_handlers());
  EXPECT_EQ(s->identity, (uint32_t)SCREEN_RIDERDETAILS);
  EXPECT_EQ(s->player, 1);
  // The rig's destructor does not cover this slot.
  EXPECT_EQ(ridersetup_destroy(slot, &err), 1) << err;
  EXPECT_EQ(*slot, nullptr);
}
