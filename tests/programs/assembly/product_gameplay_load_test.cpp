// The gameplay loader's entries over the menu skin, the "loading" label, the script host's
// hold, the renderer's hold word, the texture marks, the player frame, the archive and the
// race session, driven from the loader's own activation and retire.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/file_service.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_views.h"
#include "game/world/menu_skin.h"
#include "game/world/prefix_buckets.h"
#include "game/world/world_holder.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/world/loading_text.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_host.h"
#include "tests/support/anim_bank_writer.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"

namespace {

// The label's text set and fonts: references handed out and given back.
struct Label {
  int texts = 0, fonts = 0;
  uint8_t text = 0, font = 0;
  LoadingTextOps ops = *loading_text_ops_unbuilt();
  Label() {
    ops.context = this;
    ops.ready = [](void*) { return 0; };
    ops.text_acquire = [](void* c, uint32_t, const void** t) {
      auto* self = static_cast<Label*>(c);
      self->texts++;
      *t = &self->text;
      return 0;
    };
    ops.text_release = [](void* c, const void*) { static_cast<Label*>(c)->texts--; };
    ops.font_find = [](void* c, uint32_t) -> const void* {
      auto* self = static_cast<Label*>(c);
      self->fonts++;
      return &self->font;
    };
    ops.font_release = [](void* c, const void*) { static_cast<Label*>(c)->fonts--; };
  }
};

// The menu skin's port, image file and texture: what its closes give back.
struct Skin {
  int ports = 0, files = 0, textures = 0;
  uint8_t port = 0, file = 0, slot = 0;
  MenuSkinOps ops = *menu_skin_ops_unbuilt();
  GameplayMenuSkin menu{};
  Skin() {
    ops.context = this;
    ops.words = [](void*, MenuSkinWords* w) {
      *w = MenuSkinWords{};
      w->active = 1;
      w->owner_thread = 1;
      return 0;
    };
    ops.port_release = [](void* c, void*) { return static_cast<Skin*>(c)->ports--, 0; };
    ops.file_release = [](void* c, void*) { return static_cast<Skin*>(c)->files--, 0; };
    ops.texture_release = [](void* c, void*, int32_t) { return static_cast<Skin*>(c)->textures--, 0; };
    menu.ops = &ops;
    menu.registered_selector = -1;
  }
  // An open skin as the load leaves it.
  void open() {
    auto* s = static_cast<MenuSkin*>(calloc(1, sizeof(MenuSkin)));
    s->image = static_cast<MenuSkinImage*>(calloc(1, sizeof(MenuSkinImage)));
    s->port = &port;
    s->file = &file;
    s->slot = &slot;
    s->selector = 7;
    ports = files = textures = 1;
    menu.skin = s;
    menu.registered = 1;
    menu.registered_selector = 7;
  }
};

struct Gameplay {
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  std::unique_ptr<GameplayLoader> loader{new GameplayLoader()};
  ModuleLinks links{};
  Gameplay() {
    ctx->module = module.get();
    ctx->course_slots.open = 1;
    loader->load.link.context = ctx.get();
  }
};

int32_t one_texture(DrawRig& rig) {
  std::vector<uint8_t> pixels(8 * 8 * 4, 3);
  ShpxMip level = {pixels.data(), 8, 8, pixels.size(), 8 * 4};
  int32_t selector = -1;
  TextureCreateReport report{};
  EXPECT_TRUE(texture_slot_create_raw(rig.d, -1, 8, 8, 1, 0, 4, &level, &selector, &report));
  return selector;
}

// Stages 3 to 6 run over the real label, host, renderer hold and texture marks and stop at
// the sound's first stage, which is not built; stage 11 goes live; stages 1 and 2 answer
// their owners' 129.
TEST(ProductGameplayLoad, TheActivationRunsItsBuiltStagesOverTheRealRecords) {
  ASSERT_EQ(product_assembly_install(), 0);
  Gameplay g;
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  RenderSettings settings{};
  settings.bound = rig.d;
  RenderLinkObject hold{nullptr, 1, 1};
  RenderLinkCell cell{&hold};
  settings.link_cell = &cell;
  WorldHolder holder{};
  holder.render_settings = &settings;
  g.ctx->course_slots.world = &holder;
  Label label;
  LoadingText text{};
  text.visible = 1;
  g.ctx->course_slots.loading_text = &text;
  g.ctx->course_slots.loading_text_ops = &label.ops;
  std::unique_ptr<ScriptHost> host(new ScriptHost());
  script_host_init(host.get());
  host->open = 1;
  host->hold.store(1);
  GameplayLoader* l = g.loader.get();
  l->load.script_host = host.get();
  l->load.players.draw_context = rig.d;
  l->presentation.record.open = 1;
  ASSERT_EQ(texture_marks_begin(rig.d), 0);
  int32_t selector = one_texture(rig);
  ASSERT_GE(selector, 0);
  EXPECT_EQ(rig.d->textures.live_marks[selector], 0u);

  l->activation.stage = 3;
  l->activation.script_host = host.get();
  int32_t done = 0;
  EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(l->activation.stage, 7u);
  EXPECT_EQ(text.text, &label.text);
  EXPECT_EQ(text.font, &label.font);
  EXPECT_EQ(text.visible, 0u);
  EXPECT_EQ(host->hold.load(), 0);
  EXPECT_EQ(hold.pending, 0u);
  EXPECT_EQ(hold.current, 1u);  // only the hold word
  EXPECT_EQ(g.ctx->course_slots.textures_committed, 1u);
  EXPECT_EQ(rig.d->textures.live_marks[selector], 1u);
  EXPECT_EQ(settings.course_live, 0u);

  l->activation = GameplayActivation{};
  l->activation.stage = 11;
  l->activation.script_host = host.get();
  EXPECT_EQ(gameplay_activation_step(l, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(settings.course_live, 1u);
  EXPECT_EQ(g.module->gameplay_activated[0], 1u);
  EXPECT_EQ(g.module->gameplay_activated[1], 1u);
  EXPECT_EQ(l->activation.stage, 0u);

  for (uint32_t stage : {1u, 2u}) {
    l->activation = GameplayActivation{};
    l->activation.stage = stage;
    l->activation.script_host = host.get();
    EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_ENOTSUP) << stage;
    EXPECT_EQ(l->activation.stage, stage);
  }
  // A closed host and a missing hold record each stop their stage.
  l->activation = GameplayActivation{};
  l->activation.stage = 4;
  l->activation.script_host = host.get();
  host->open = 0;
  EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_EINVAL);
  host->open = 1;
  l->activation = GameplayActivation{};
  l->activation.stage = 5;
  l->activation.script_host = host.get();
  settings.link_cell = nullptr;
  EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_ENODATA);
  l->activation = GameplayActivation{};
  host->open = 0;
  StepResult closed{};
  EXPECT_EQ(gameplay_load_call(gameplay_load_ops(), l, GC_LOADING_TEXT_CLOSE, 0, &closed), 0);
  EXPECT_EQ(closed.done, 1u);
  EXPECT_EQ(label.texts, 0);
  EXPECT_EQ(label.fonts, 0);
}

}  // namespace
