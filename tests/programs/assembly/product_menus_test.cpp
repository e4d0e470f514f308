// The main menu, the bonus material, the movie screen and the credits through the product's
// installed screen table: the title's confirm reaches the main menu through the switchboard.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "frontend/menus/fe_menus.h"
#include "game/loop/game_module.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// A front-end rig with a real actor, host context and module behind its services. These are linked
// by the addresses of its own members, so an instance must not be copied or moved.
struct OwnedRig : ferig::FeRig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule module = {};
  OwnedRig() {
    int e = 0;
    // EXPECT rather than ASSERT, because googletest's fatal assertions return from the function
    // and cannot be used in a constructor.
    EXPECT_TRUE(native_actor_create(&actor, &e));
    host_context_init(&host, actor);
    module.host = &host;
    services.module = &module;
  }
  ~OwnedRig() {
    // Screens go first, while the host, module and actor they may reach still exist; empty slots
    // are skipped. The base rig is torn down after this body.
    for (UiScreen*& s : p->screens)
      if (s) s->destroy(s->destroy_data, s);
    int e = 0;
    native_actor_destroy(&actor, &e);
  }
};

TEST(ProductMenus, TheTitlesConfirmReachesTheMainMenuAndTheTableMakesTheBonusAndCreditsScreens) {
  ASSERT_EQ(product_assembly_install(), 0);
  OwnedRig rig;
  // The title lives on the stack and is not put in a screen slot, so the rig's destructor does not
  // destroy it.
  UiScreen title;
  ui_screen_init(&title, &rig.manager);
  title.identity = SCREEN_TITLE;
  UiScreen* next = nullptr;
  uint32_t err = 0;
  ASSERT_EQ(1, fe_create_screen(rig.p, &title, 0, &next, &err)) << err;
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->identity, (uint32_t)SCREEN_MAINMENU);
  EXPECT_EQ(next->handlers, main_menu_handlers());
  EXPECT_EQ(rig.p->screens[FE_SCREEN_MAINMENU], next);
  const FrontScreenOps* ops = front_screen_ops();
  struct Kind {
    uint32_t kind, identity;
  } kinds[] = {{FE_SCREEN_BONUSMENU, SCREEN_BONUS}, {FE_SCREEN_CREDITS, SCREEN_CREDITS}};
  // Each screen is created straight into its slot of the rig, which hands its destruction to the
  // rig's destructor.
  for (const Kind& k : kinds) {
    UiScreen** slot = &rig.p->screens[k.kind];
    ASSERT_EQ(1, ops->screen_create(ops->context, k.kind, slot, rig.p, nullptr, 0, &err)) << k.kind << " " << err;
    UiScreen* s = ops->screen_cast(ops->context, k.kind, slot);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->identity, k.identity);
  }
  UiScreen** movie = &rig.p->screens[FE_SCREEN_MOVIE];
  // The bonus screen made by the loop is passed in here, so this has to follow it.
  ASSERT_EQ(1, movie_screen_create(movie, rig.p, rig.p->screens[FE_SCREEN_BONUSMENU], "data\\movies\\thx.mad", &err));
  EXPECT_EQ(ops->screen_cast(ops->context, FE_SCREEN_MOVIE, movie), *movie);
  // The cast checks the kind as well as the slot: the same movie slot asked for as credits gives
  // null.
  EXPECT_EQ(ops->screen_cast(ops->context, FE_SCREEN_CREDITS, movie), nullptr);
}

}  // namespace
