// The save and load menu in the product: its new-game Yes resets the player and restarts the
// front end's riders through the installed character scenes, whose answer decides whether
// the new profile is asked for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "frontend/saves/memcard_screens.h"
#include "frontend/scene/char_scene_ops.h"
#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/saves_fixture.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/popup.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

struct SaveloadProductRig : ferig::FeRig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule module = {};
  SaveloadProductRig() {
    int e = 0;
    EXPECT_TRUE(native_actor_create(&actor, &e));
    host_context_init(&host, actor);
    module.host = &host;
    services.module = &module;
  }
  ~SaveloadProductRig() {
    for (UiScreen*& s : p->screens) {
      if (!s || !s->destroy) continue;
      if (s->linked) ui_screen_unlink(s);
      s->destroy(s->destroy_data, s);
    }
    int e = 0;
    native_actor_destroy(&actor, &e);
  }
};

TEST(ProductSaveload, TheNewGameYesGoesThroughTheInstalledRiderRestart) {
  ASSERT_EQ(product_assembly_install(), 0);
  SaveloadProductRig rig;
  LoadedGameData game;
  ASSERT_TRUE(game.start(true));
  LocTextDouble names;
  names.set("PLAYER %d");
  rig.services.game_data = game.service;
  rig.services.texts = names.texts();
  // The reset runs on the game data's own thread; so does this test.
  auto owner = game.service->owner;
  game.service->owner = platform_thread_identity();
  struct Back {
    GameDataService* s;
    decltype(owner) o;
    ~Back() { s->owner = o; }
  } back{game.service, owner};
  // The front end's riders, attached through the product's table.
  const FrontScreenOps* ops = front_screen_ops();
  ShellSceneRecord scene = {};
  int model = 0;
  ShellCharacterSet characters = {};
  characters.models[0] = characters.models[1] = &model;
  rig.ctx.characters = &characters;
  ASSERT_TRUE(ops->charscene_attach(ops->context, rig.p, &scene));
  CharSceneAttachment* attachment = char_scene_attachment_of(rig.p);
  ASSERT_NE(attachment, nullptr);

  const lui::Bytes layouts = lui::file(
      {{name_hash("25saveload"), lui::block(lui::node_list({uiwidget::label(name_hash("4new game"))}),
                                            lui::sequence_table({lui::sequence(1, 0, {})}))}});
  ui_manager_detach_layouts(&rig.manager);
  ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, layouts.data(), layouts.size()));
  UiScreen** slot = &rig.p->screens[FE_SCREEN_SAVELOAD];
  uint32_t err = 0;
  ASSERT_TRUE(ops->screen_create(ops->context, FE_SCREEN_SAVELOAD, slot, rig.p, nullptr, 0, &err)) << err;
  UiScreen* menu = ops->screen_cast(ops->context, FE_SCREEN_SAVELOAD, slot);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->handlers->activate(menu, &err)) << err;
  SaveloadMenu* m = reinterpret_cast<SaveloadMenu*>(menu);
  PopupBox box = {};
  box.base.parent = menu;
  m->popup = &box;
  m->pad = 1;

  // A rider scene still at its own work: the restart answers 5 and no screen is asked for.
  attachment->pair[1].busy = 1;
  memcpy(game.session.players[0].name, "Pat", 4);
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, POPUP_ANSWER_FIRST, &err)) << err;
  EXPECT_FALSE(menu->handlers->child_event(menu, &box.base, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(err, 5u) << "the installed restart, not the unbuilt 129";
  EXPECT_STREQ(game.session.players[0].name, "PLAYER 1") << "the player was reset first";
  EXPECT_EQ(rig.p->screens[FE_SCREEN_PROFILELOAD], nullptr);
  EXPECT_TRUE((menu->flags & UI_SCREEN_RETIRE) == 0) << "the menu stays for another answer";
  // Idle: the scenes are emptied and the riders asked for again, which needs the shell's
  // drawing (none in this process): its 22 comes back the same way.
  attachment->pair[1].busy = 0;
  ASSERT_TRUE(menu->handlers->child_event(menu, &box.base, POPUP_ANSWER_FIRST, &err)) << err;
  EXPECT_FALSE(menu->handlers->child_event(menu, &box.base, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(err, 22u);
  for (const FeCharacterSlot& s : rig.p->characters) EXPECT_EQ(s.generation, -1) << "the restart ran";
  EXPECT_EQ(rig.p->screens[FE_SCREEN_PROFILELOAD], nullptr);
  m->popup = nullptr;
  EXPECT_TRUE(ops->charscene_release(ops->context, rig.p, nullptr));
}

}  // namespace
