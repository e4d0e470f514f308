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

// A loader whose course left a menu skin, a race session with its player frame, committed
// textures, the label's references and a mounted archive: the product's retire gives every
// one of them back.
struct Loaded : Gameplay {
  FileServiceRig files{{{"data/course.big", anim_archive({{"data/course.bin", std::vector<uint8_t>(64, 5)}})}}};
  DrawRig rig;
  Skin skin;
  Label label;
  LoadingText text{};
  int32_t selector = -1;

  void load() {
    ASSERT_TRUE(files.started);
    links.services.file_service = files.service;
    module->host = &files.context;
    module->links = &links;
    ctx->course_slots.loader = &loader->load.link;
    skin.open();
    ctx->course_slots.menu_skin = &skin.menu;
    ctx->session_link = &ctx->session;
    ctx->session.initialised = 1;
    ctx->session.context = ctx.get();
    ASSERT_EQ(texture_marks_begin(rig.d), 0);
    selector = one_texture(rig);
    ASSERT_EQ(texture_marks_commit(rig.d), 0);
    ctx->course_slots.textures_committed = 1;
    loader->load.players.draw_context = rig.d;
    ctx->course_slots.loading_text = &text;
    ctx->course_slots.loading_text_ops = &label.ops;
    ASSERT_EQ(loading_text_load(&text, &label.ops), 0);
    FileJob mount{};
    mount.kind = FILE_JOB_MOUNT;
    mount.priority = 100;
    mount.target = "data/course.big";
    mount.name = "data/course.big";
    ASSERT_TRUE(file_service_submit(files.service, &mount));
    int32_t error = 0;
    ASSERT_TRUE(file_service_wait(files.service, &mount, &error));
    ASSERT_TRUE(file_service_finish(files.service, &mount));
    ASSERT_NE(mount.status.archive, nullptr);
    loader->load.archive_cell = static_cast<void**>(calloc(1, sizeof(void*)));
    *loader->load.archive_cell = mount.status.archive;
  }
  // The retire's calls until done or a code other than 16.
  int retire(StepResult* r) {
    int rc = 0;
    for (int i = 0; i < 100 && !r->done; ++i) {
      rc = gameplay_module_retire(loader.get(), r);
      if (rc != 0 && rc != ZARN_EBUSY) break;
    }
    return rc;
  }
};

TEST(ProductGameplayLoad, TheRetireOfALoadedCourseGivesEverythingBack) {
  ASSERT_EQ(product_assembly_install(), 0);
  Loaded g;
  g.load();
  ASSERT_FALSE(HasFatalFailure());
  RaceSession* s = &g.ctx->session;
  StepResult r{};
  // A frame mid-step, or one whose entry is executing, holds the retire before anything.
  s->player_frame.active = 1;
  EXPECT_EQ(gameplay_module_retire(g.loader.get(), &r), ZARN_EBUSY);
  s->player_frame.active = 0;
  s->split_frame_busy = 1;
  EXPECT_EQ(gameplay_module_retire(g.loader.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(g.loader->retire_state, 0u);
  s->split_frame_busy = 0;
  int rc = g.retire(&r);
  EXPECT_EQ(rc, 0) << "state " << g.loader->retire_state << " sub " << g.loader->retire_substate;
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
  EXPECT_EQ(g.skin.ports, 0);
  EXPECT_EQ(g.skin.files, 0);
  EXPECT_EQ(g.skin.textures, 0);
  EXPECT_EQ(g.skin.menu.skin, nullptr);
  EXPECT_EQ(g.skin.menu.registered, 0u);
  EXPECT_EQ(g.label.texts, 0);
  EXPECT_EQ(g.label.fonts, 0);
  EXPECT_EQ(g.ctx->course_slots.textures_committed, 0u);
  EXPECT_EQ(g.rig.d->textures.live_marks[g.selector], 0u);
  EXPECT_EQ(g.ctx->session_link, nullptr);
  EXPECT_EQ(g.ctx->course_slots.loader, nullptr);
  EXPECT_EQ(g.loader->load.archive_cell, nullptr);
}

// A PreRace operation still under way when the module retires: a start the loader began is
// run to its end, a live one committed for its holder, and a run another owner left stopped
// is finished for that owner, so that the session can go.
TEST(ProductGameplayLoad, TheRetireEndsThePreRaceOperationOfWhoeverHoldsIt) {
  ASSERT_EQ(product_assembly_install(), 0);
  struct Case {
    const char* name;
    bool loader_owns;
    uint32_t reset_stage;  // 0: no run left
    int32_t first_error;
  } cases[] = {
      {"a pending start of the loader", true, 1, 0},
      {"a live operation of the loader", true, 0, 0},
      {"a stopped run of another owner", false, 5, ZARN_EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded g;
    g.load();
    ASSERT_FALSE(HasFatalFailure());
    uint8_t course = 0, other = 0;
    g.ctx->course = &course;
    RaceSession* s = &g.ctx->session;
    s->initialised = 0;
    ASSERT_EQ(race_session_init(s, g.ctx.get()), 0);
    const void* owner = c.loader_owns ? static_cast<const void*>(g.loader.get()) : &other;
    s->prerace_active = 1;
    s->prerace_owner = owner;
    if (c.reset_stage != 0) {
      s->reset.owner = owner;
      s->reset.kind = RACE_RESET_PRERACE;
      s->reset.stage = c.reset_stage;
      s->reset.first_error = c.first_error;
    }
    const GameplayLoadOps* ops = gameplay_load_ops();
    EXPECT_EQ(gameplay_load_word(ops, g.loader.get(), GW_PRERACE_START), c.reset_stage == 1 ? 1u : 0u);
    EXPECT_EQ(gameplay_load_word(ops, g.loader.get(), GW_PRERACE_LIVE), c.loader_owns ? 2u : 1u);
    StepResult r{};
    EXPECT_EQ(g.retire(&r), 0) << "state " << g.loader->retire_state << " sub " << g.loader->retire_substate;
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, c.first_error);
    EXPECT_EQ(g.ctx->session_link, nullptr);
    EXPECT_EQ(s->prerace_active, 0u);
    EXPECT_EQ(s->reset.owner, nullptr);
  }
}

}  // namespace
