// The gameplay loader's entries over the menu skin, the "loading" label, the script host's
// hold, the renderer's hold word, the texture marks, the player frame, the archive and the
// race session, driven from the loader's own activation and retire.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/file_service.h"
#include "files/mounted_archive.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_paths.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_views.h"
#include "game/world/menu_skin.h"
#include "game/world/prefix_buckets.h"
#include "game/world/world_holder.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/world/loading_text.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/effect_buckets.h"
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
    ops.port_release = [](void* c, void*) -> int {
      static_cast<Skin*>(c)->ports--;
      return 0;
    };
    ops.file_release = [](void* c, void*) -> int {
      static_cast<Skin*>(c)->files--;
      return 0;
    };
    ops.texture_release = [](void* c, void*, int32_t) -> int {
      static_cast<Skin*>(c)->textures--;
      return 0;
    };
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
  // Stage 7 silences the streamed world's loops, which this holder has not opened.
  EXPECT_EQ(gameplay_activation_step(l, &done), ZARN_EINVAL);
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
    links.services.draw_context = rig.d;  // the players load has gone: the services' one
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
  // The simulation's staging is released for the context's step block that holds it.
  s->staging.owner = &g.ctx->sim;
  // An archive with a member still open cannot go: the retire stops there with the
  // unmount's code and keeps the cell, then goes on once the member is closed.
  auto* archive = static_cast<MountedArchive*>(*g.loader->load.archive_cell);
  archive->open_members++;
  int rc = g.retire(&r);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(s->staging.owner, nullptr);
  EXPECT_EQ(g.loader->retire_state, 16u);
  ASSERT_NE(g.loader->load.archive_cell, nullptr);
  EXPECT_EQ(*g.loader->load.archive_cell, archive);
  archive->open_members--;
  rc = g.retire(&r);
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

const void* g_camera_data = nullptr;

// The skin opens with the script host's resources as its camera source and the module's
// first link as its camera data; the view set is what receives the data.
TEST(ProductGameplayLoad, TheMenuSkinOpensOverTheHostResourcesAndTheModulesFirstLink) {
  ASSERT_EQ(product_assembly_install(), 0);
  Gameplay g;
  Skin skin;
  skin.ops.words = [](void*, MenuSkinWords* w) {
    *w = MenuSkinWords{};
    w->session_present = w->riders = w->font_loaded = w->players_final = 1;
    w->engine_allows = w->camera_current = w->active = w->owner_thread = 1;
    return 0;
  };
  GameplayViewOps views_ops = *gameplay_view_ops_unbuilt();
  views_ops.open_words = [](void*, GameplayViews*, const void* data, GameplayViewOpenWords*) -> int {
    g_camera_data = data;
    return ZARN_EIO;
  };
  GameplayViews views{};
  views.ops = &views_ops;
  skin.menu.views = &views;
  uint8_t resources = 0, link_a = 0;
  g.loader->links.script_resources = &resources;
  g.loader->module_link_a = &link_a;
  const GameplayLoadOps* ops = gameplay_load_ops();
  StepResult r{};
  EXPECT_EQ(gameplay_load_call(ops, g.loader.get(), GC_MENU_SKIN_OPEN, 0, &r), ZARN_ENODATA);  // no skin slots
  g.ctx->course_slots.menu_skin = &skin.menu;
  EXPECT_EQ(gameplay_load_word(ops, g.loader.get(), GW_MENU_SKIN), 0u);
  EXPECT_EQ(gameplay_load_call(ops, g.loader.get(), GC_MENU_SKIN_OPEN, 0, &r), ZARN_EIO);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(g_camera_data, &link_a);
  ASSERT_NE(skin.menu.skin, nullptr);
  EXPECT_EQ(skin.menu.skin->error, ZARN_EIO);
  EXPECT_EQ(gameplay_load_word(ops, g.loader.get(), GW_MENU_SKIN), 1u);
  // Without the host's resources the open is refused before anything is made.
  free(skin.menu.skin);
  skin.menu.skin = nullptr;
  g.loader->links.script_resources = nullptr;
  EXPECT_EQ(gameplay_load_call(ops, g.loader.get(), GC_MENU_SKIN_OPEN, 0, &r), ZARN_EINVAL);
  EXPECT_EQ(skin.menu.skin, nullptr);
}

// Phase 4 of the load needs the course script open; with it, the buckets' owner answers
// (the actor world, which refuses a gameplay without its race).
TEST(ProductGameplayLoad, ThePhaseFourScriptWordIsTheContextsOpenScript) {
  ASSERT_EQ(product_assembly_install(), 0);
  for (int open = 0; open < 3; ++open) {
    Gameplay g;
    uint8_t script = 0;
    g.ctx->course_slots.script = open > 0 ? &script : nullptr;
    g.ctx->course_slots.script_open = open == 2 ? 1u : 0u;
    g.loader->phase = 4;
    int32_t done = 0;
    EXPECT_EQ(gameplay_loader_step(g.loader.get(), &done), open == 2 ? ZARN_EINVAL : ZARN_ENODATA) << open;
    EXPECT_EQ(g.loader->phase, 4u);
  }
}

// Each of the session's busy parts lands in its own field of the report's order.
TEST(ProductGameplayLoad, TheSessionsBusyPartsMapToTheirFields) {
  ASSERT_EQ(product_assembly_install(), 0);
  uint8_t record = 0;
  struct Case {
    uint32_t field;
    void (*set)(RaceSession* s, void* record);
  } cases[] = {
      {0, [](RaceSession* s, void*) { s->borrows = 2; }},
      {1, [](RaceSession* s, void*) { s->quiesce[RACE_QUIESCE_TEARDOWN].active = 1; }},
      {2, [](RaceSession* s, void*) { s->roster_stage = 3; }},
      {3, [](RaceSession* s, void*) { s->group_add.group_plus_one = 2; }},
      {4, [](RaceSession* s, void*) { s->quiesce[RACE_QUIESCE_START_STOP].active = 1; }},
      {5, [](RaceSession* s, void*) { s->preframe_stage.state = 2; }},
      {6, [](RaceSession* s, void*) { s->input_stage.state = 2; }},
      {7, [](RaceSession* s, void*) { s->control_stage.state = 2; }},
      {8, [](RaceSession* s, void*) { s->animation_stage.state = 2; }},
      {10, [](RaceSession* s, void*) { s->path_work_pending = 4; }},
      {12, [](RaceSession* s, void*) { s->physics.post_stop = 1; }},
      {16, [](RaceSession* s, void*) { s->player_frame.active = 1; }},
      {17, [](RaceSession* s, void* r) { s->physics.record = r; }},
      {18, [](RaceSession* s, void*) { s->physics.watch_hub_busy = 1; }},
  };
  const GameplayLoadOps* ops = gameplay_load_ops();
  Gameplay none;
  uint32_t f[GAMEPLAY_SESSION_BUSY_FIELDS];
  EXPECT_EQ(ops->session_busy(ops->context, none.loader.get(), f), ZARN_EINVAL);
  for (const Case& c : cases) {
    Gameplay g;
    g.ctx->session_link = &g.ctx->session;
    ASSERT_EQ(ops->session_busy(ops->context, g.loader.get(), f), 0);
    for (uint32_t v : f) EXPECT_EQ(v, 0u);
    c.set(&g.ctx->session, &record);
    ASSERT_EQ(ops->session_busy(ops->context, g.loader.get(), f), 0);
    for (uint32_t i = 0; i < GAMEPLAY_SESSION_BUSY_FIELDS; ++i) EXPECT_EQ(f[i], i == c.field ? 1u : 0u) << c.field << " " << i;
  }
}

// The phase-2 words come from their records: the settings the world holder is bound to,
// their draw context, the course world's parameters, the module's paths and the context's
// player world, surfaces and script; the rest stay null.
TEST(ProductGameplayLoad, TheStepSourcesComeFromTheirRecords) {
  ASSERT_EQ(product_assembly_install(), 0);
  Gameplay g;
  const GameplayLoadOps* ops = gameplay_load_ops();
  GameplayStepSources out{};
  out.event_setup = &out;
  ASSERT_EQ(ops->step_sources(ops->context, g.loader.get(), &out), 0);
  EXPECT_EQ(out.settings, nullptr);
  EXPECT_EQ(out.event_setup, nullptr);
  EXPECT_EQ(out.course_paths, &g.module->paths);
  uint8_t draw = 0, params = 0, player_world = 0, surfaces = 0, script = 0;
  RenderSettings settings{};
  settings.bound = reinterpret_cast<DrawContext*>(&draw);
  std::unique_ptr<CourseWorld> world(new CourseWorld());
  world->parameter_record = &params;
  std::unique_ptr<WorldHolder> holder(new WorldHolder());
  holder->render_settings = &settings;
  holder->stream.world.world = world.get();
  g.ctx->course_slots.world = holder.get();
  g.ctx->course_slots.surfaces = &surfaces;
  g.ctx->course_slots.script = &script;
  g.loader->load.player_world = reinterpret_cast<PlayerWorld*>(&player_world);
  ASSERT_EQ(ops->step_sources(ops->context, g.loader.get(), &out), 0);
  EXPECT_EQ(out.player_world, &player_world);
  EXPECT_EQ(out.draw_context, &draw);
  EXPECT_EQ(out.settings, &settings);
  EXPECT_EQ(out.settings_sub, nullptr);
  EXPECT_EQ(out.world_params, &params);
  EXPECT_EQ(out.surfaces, &surfaces);
  EXPECT_EQ(out.script_instance, &script);
  EXPECT_EQ(out.roster_a, nullptr);
  EXPECT_EQ(out.cells, nullptr);
  EXPECT_EQ(ops->step_sources(ops->context, g.loader.get(), nullptr), ZARN_EINVAL);
}

// The players' close mark waits for a path binding that is still being made, not for the
// binding itself: that one goes with the world's close, long after.
TEST(ProductGameplayLoad, TheRetireWaitsOnlyForAPathBindingInTheMaking) {
  ASSERT_EQ(product_assembly_install(), 0);
  Loaded g;
  g.load();
  ASSERT_FALSE(HasFatalFailure());
  CoursePathSet runtime{};
  runtime.attaching = 1;
  std::unique_ptr<CourseWorld> world(new CourseWorld());
  world->paths.runtime = &runtime;
  std::unique_ptr<WorldHolder> holder(new WorldHolder());
  holder->stream.world.world = world.get();
  g.ctx->course_slots.world = holder.get();
  StepResult r{};
  EXPECT_EQ(gameplay_module_retire(g.loader.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(g.loader->retire_state, 1u);
  EXPECT_EQ(g.loader->retire_substate, 6u);
  runtime.attaching = 0;  // still bound
  gameplay_module_retire(g.loader.get(), &r);
  EXPECT_GE(g.loader->retire_state, 2u);
  g.ctx->course_slots.world = nullptr;  // as the world's close leaves it
  EXPECT_EQ(g.retire(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

// The course load opens the real effect buckets; the retire's prefix retirement runs the
// world's stages over them (the merge of bucket 1 places its staged node, the settle finds
// no delegate) and the buckets' close takes the set and the scene's record down.
struct PrefixNode {
  EffectNode node{};
  int releases = 0;
};
EffectResult prefix_node_release(EffectNode* n) {
  reinterpret_cast<PrefixNode*>(n)->releases++;
  effect_node_unlink(n);
  return effect_result_make(0, 0, true);
}
EffectResult prefix_node_answer(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
const EffectNodeOps kPrefixNodeOps = {prefix_node_release, prefix_node_answer, prefix_node_answer,
                                      nullptr,             nullptr,            nullptr};

TEST(ProductGameplayLoad, ThePrefixRetirementReachesItsDoneStageOverTheRealBuckets) {
  ASSERT_EQ(product_assembly_install(), 0);
  Loaded g;
  g.load();
  ASSERT_FALSE(HasFatalFailure());
  g.ctx->initialised = 1;
  CourseLoader course{};
  course.link.context = g.ctx.get();
  ASSERT_EQ(course_ops()->prefix_buckets_open(course_ops()->context, &course), 0);
  EffectBuckets* set = effect_buckets_of(g.ctx.get());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->count, 9);
  EXPECT_EQ(set->buckets[1].flags, (uint32_t)EFFECT_BUCKET_STAGED);
  EXPECT_EQ(course_ops()->prefix_buckets_open(course_ops()->context, &course), ZARN_EBUSY);
  const GameplayLoadOps* ops = gameplay_load_ops();
  EXPECT_EQ(ops->word_prefix_open(ops->context, g.loader.get(), GameplayWord{}), 1u);
  PrefixNode staged, live;
  staged.node.ops = live.node.ops = &kPrefixNodeOps;
  ASSERT_EQ(effect_bucket_insert(set, 1, &staged.node), 0);
  ASSERT_EQ(effect_bucket_insert(set, 3, &live.node), 0);
  StepResult r{};
  EXPECT_EQ(ops->prefix_retire(ops->context, g.loader.get(), GameplayCall{}, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(g.loader->prefix_stage, (uint32_t)PREFIX_STAGE_DONE);
  EXPECT_EQ(effect_bucket_first(set, 1), &staged.node) << "the merge placed the staged node";
  r = StepResult{};
  EXPECT_EQ(g.retire(&r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(staged.releases, 1);
  EXPECT_EQ(live.releases, 1);
  EXPECT_EQ(g.module->effect_buckets, nullptr);
  EXPECT_EQ(g.ctx->scene_state, nullptr);
  EXPECT_EQ(ops->word_prefix_open(ops->context, g.loader.get(), GameplayWord{}), 0u);
}

// A closed skin is destroyed only once the world, the debug font and the race session it
// served are gone.
TEST(ProductGameplayLoad, TheMenuSkinGoesOnlyAfterWhatItServed) {
  ASSERT_EQ(product_assembly_install(), 0);
  Gameplay g;
  Skin skin;
  skin.open();
  g.ctx->course_slots.menu_skin = &skin.menu;
  const GameplayLoadOps* ops = gameplay_load_ops();
  StepResult r{};
  EXPECT_EQ(gameplay_load_call(ops, g.loader.get(), GC_MENU_SKIN_DESTROY, 0, &r), ZARN_EBUSY);  // not closed
  EXPECT_EQ(gameplay_load_call(ops, g.loader.get(), GC_MENU_SKIN_CLOSE, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(skin.ports, 0);
  EXPECT_EQ(skin.files, 0);
  uint8_t font = 0;
  std::unique_ptr<WorldHolder> holder(new WorldHolder());
  for (int held = 0; held < 3; ++held) {
    g.ctx->course_slots.world = held == 0 ? holder.get() : nullptr;
    g.loader->load.debug_font = held == 1 ? reinterpret_cast<DebugFont*>(&font) : nullptr;
    g.ctx->session_link = held == 2 ? &g.ctx->session : nullptr;
    EXPECT_EQ(gameplay_load_call(ops, g.loader.get(), GC_MENU_SKIN_DESTROY, 0, &r), ZARN_EBUSY) << held;
    EXPECT_NE(skin.menu.skin, nullptr) << held;
  }
  g.ctx->session_link = nullptr;
  EXPECT_EQ(gameplay_load_call(ops, g.loader.get(), GC_MENU_SKIN_DESTROY, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(skin.menu.skin, nullptr);
  EXPECT_EQ(skin.textures, 0);
  EXPECT_EQ(gameplay_load_word(ops, g.loader.get(), GW_MENU_SKIN), 0u);
}

}  // namespace
