/*
 * Drives the loading-screen modules by hand through their process slots: the start-up module that
 * queues the boot module, the boot module that starts the front end or the launcher, and the
 * menu-bound and race-bound lead-ins. They share one progress record, which updates advance and
 * draws read, and a module passes its successor on through the loop's next slot. Rig wires up the
 * launch, shell, loop and game data; FrameRig adds what a whole frame needs. Creators and the boot
 * service are replaced through installed tables, which are put back afterwards.
 */
#include "ui/shell/loading_modules.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "files/recursive_lock.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/draw_rig.h"
#include "ui/core/shell_context.h"
#include "ui/shell/fe_process.h"

namespace {

// The page and launcher creators above the modules, scripted per test.
struct Above {
  // A zero answer makes the creator fail with error, which may itself be zero: that pair tests the
  // fallback code. The made process is a member here, so it must not be destroyed as a real one.
  int answer = 1;
  int error = 0;
  uint32_t calls = 0;
  EngineProcess made = {};
};
// The creators in the table below receive a null context, so they find the running test's script
// through this pointer. Only one Rig can be live at a time.
Above* g_above = nullptr;

int create_double(void*, const LaunchContext*, EngineProcess** out, int* err) {
  ++g_above->calls;
  *err = g_above->error;
  *out = g_above->answer ? &g_above->made : nullptr;
  return g_above->answer;
}
const LoadingNeighbourOps kAbove = {nullptr, create_double, create_double, create_double};

// The game module's records the loading modules reach: the launch with its loop, images and
// progress, the shell, a loaded game data service and a render module over a recording
// draw context.
struct Rig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  GameBridgeRecord bridge = {};
  GameLaunch launch = {};
  LoadingProgress progress = {};
  ModuleServices services = {};
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ShellSceneRecord scene = {};
  ShellContext shell = {};
  SourceWorker worker_record = {};  // idle: only its lock and current job are read
  SourceWorker* worker = &worker_record;
  int32_t priority = 1;
  DrawRig draw;
  LaunchContext lc = {};
  Above above;
  const LoadingNeighbourOps* old = nullptr;

  // The order matters: the host is built on the actor, the module's mutex and flags are ready
  // before it is registered, and the shell gets its services and loop before shell_context_init
  // runs.
  Rig() {
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    platform_mutex_init(&worker_record.mutex);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    platform_mutex_init(&module->mutex);
    module->host = &host;
    module->created = 1;
    module->start_complete = 1;
    EXPECT_EQ(game_module_register(module), 0);
    bridge.loop.host = &host;
    bridge.loop.source = worker;
    launch.ready = 1;
    launch.bridge = &bridge;
    launch.module = module;
    launch.record = &progress;
    launch.images_ready = 1;
    launch.arguments.realfe = 1;
    launch.images.loaded = 0x1F;
    // Index 0 is the image common to all languages and index 1 + language the language's own, so
    // language 3 gives selector 14. Bits 0 to 4 of loaded follow the same indices.
    for (int i = 0; i < 5; ++i) launch.images.selectors[i] = 10 + i;
    loading_progress_init(&progress);
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data_context.options = &options;
    data.active_context = &data_context;
    services.module = module;
    services.game_data = &data;
    services.draw_context = draw.d;
    services.renderer = draw.renderer();
    services.file_service = reinterpret_cast<FileService*>(0x10);
    services.read_priority = &priority;
    shell.services = &services;
    shell.loop = &bridge.loop;
    EXPECT_EQ(shell_context_init(&shell, &scene), 0);
    draw.module.ready = 1;
    draw.module.matrices = draw.stack;
    draw.renderer()->matrices = &draw.module.matrices;
    lc = LaunchContext{&launch, &shell, reinterpret_cast<BootService*>(0x90), &draw.module};
    g_above = &above;
    old = loading_neighbour_ops_install(&kAbove);
  }
  // The replaced creators return first; then a failed front end and the processes still held by
  // the loop go, while the module, the worker's lock and the actor exist. A test may therefore
  // leave a queued module in next, but one that frees a process itself must clear the pointer to
  // it.
  ~Rig() {
    loading_neighbour_ops_install(old);
    g_above = nullptr;
    if (shell.failed_frontend) fe_process_free(shell.failed_frontend);
    for (EngineProcess** slot : {&bridge.loop.next, &bridge.loop.current}) {
      EngineProcess* p = *slot;
      if (p && p != &above.made && p->ops) p->ops->destroy(p);
    }
    game_module_unregister(module);
    platform_mutex_destroy(&module->mutex);
    free(module);
    platform_mutex_destroy(&worker_record.mutex);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  // The process is not put in the loop, so the destructor does not find it and the test has to
  // destroy it.
  EngineProcess* lead_in(uint32_t direction) {
    EngineProcess* p = nullptr;
    int err = 0;
    bool ok = direction == LOADING_RACE ? loading_module_create_race(&p, &lc, &err)
                                        : loading_module_create(&p, &lc, &err);
    EXPECT_TRUE(ok) << err;
    return p;
  }
};

bool drew(uint64_t r) { return engine_result_flag(r, ENGINE_RESULT_DREW_SHIFT) != 0; }

// ---- the progress record ------------------------------------------------------------------

TEST(LoadingProgress, TheInitialValuesAndThePhaseWrapsOnceASecondBitForBit) {
  LoadingProgress p;
  // The 0x55 fill exposes a checked field that the initialisation leaves alone.
  memset(&p, 0x55, sizeof p);
  loading_progress_init(&p);
  EXPECT_EQ(p.phase, 0.0f);
  EXPECT_EQ(p.fade, 0.0f);
  EXPECT_EQ(p.language, 0u);
  for (float c : p.colour) EXPECT_EQ(c, 1.0f);
  // The reference: the sum through the strict helpers, less the integer nearest it when
  // that is not above it (ties to even), else one less.
  float ref = 0.0f;
  uint32_t wraps = 0;
  // Sixty steps of the single-precision 1/60 fall just short of 1: each wrap comes on the
  // step after the second ends, and leaves the phase below one step.
  for (int i = 1; i <= 601; ++i) {
    // The reference gets a floor out of round-to-nearest: a sum of 0.75 rounds to 1, which is
    // above it, so 1 is taken off and 0.75 stays; a sum of 1.01 rounds to 1 and leaves 0.01.
    loading_progress_tick(&p);
    const float sum = x87_expr_add(ref, 1.0f / 60.0f);
    float r = x87_store_f32(x87_round_f32(sum));
    if (r > sum) r = x87_expr_sub(r, 1.0f);
    const float next = x87_expr_sub(sum, r);
    const bool wrapped = next < ref;
    wraps += wrapped;
    ref = next;
    ASSERT_EQ(x87_bits32(p.phase), x87_bits32(ref)) << i;
    ASSERT_GE(p.phase, 0.0f);
    ASSERT_LT(p.phase, 1.0f);
    // Steps 61, 121 and so on wrap, so the loop must run to 601 to see the tenth; 600 steps would
    // show nine.
    EXPECT_EQ(wrapped, i > 1 && i % 60 == 1) << i;
    if (wrapped) {
      EXPECT_LT(p.phase, 1.0f / 60.0f) << i;
    }
  }
  EXPECT_EQ(wraps, 10u);
}

// Twelve updates must stop short of the end and the thirteenth must land on it exactly, not past
// it, so a step is about 1/13 or more and less than 1/12. The half width falls from 18 at phase 0
// through 9 at a quarter to 0 at a half.
TEST(LoadingProgress, FadesTakeThirteenUpdatesEndToEndAndTheHalfWidthSwings) {
  LoadingProgress p;
  loading_progress_init(&p);
  for (int i = 1; i <= 13; ++i) {
    loading_progress_fade_in(&p);
    if (i < 13) {
      ASSERT_LT(p.fade, 1.0f) << i;
    }
  }
  EXPECT_EQ(p.fade, 1.0f);
  for (int i = 1; i <= 13; ++i) {
    loading_progress_fade_out(&p);
    if (i < 13) {
      ASSERT_GT(p.fade, 0.0f) << i;
    }
  }
  EXPECT_EQ(p.fade, 0.0f);
  EXPECT_EQ(loading_progress_half_width(0.0f), 18.0f);
  EXPECT_NEAR(loading_progress_half_width(0.5f), 0.0f, 1e-6f);
  EXPECT_NEAR(loading_progress_half_width(0.25f), 9.0f, 1e-5f);
}

TEST(LoadingProgress, SelectorsFollowTheLoadedBits) {
  StartupImages images = {};
  for (int i = 0; i < 5; ++i) images.selectors[i] = 0x10000 + 20 + i;
  int16_t s = -1;
  EXPECT_FALSE(startup_image_load_selector(&images, &s));
  // Bit 3 is language 2, since bit 0 belongs to the common image. Languages 4 and 5 are refused by
  // this lookup; falling back to language 0 is left to the drawing.
  images.loaded = 0x1F & ~(1u << 3);  // language 2 missing
  ASSERT_TRUE(startup_image_load_selector(&images, &s));
  EXPECT_EQ(s, 20);  // the low 16 bits
  for (uint32_t language = 0; language < 6; ++language) {
    const bool ok = startup_image_language_selector(&images, language, &s);
    EXPECT_EQ(ok, language <= 3 && language != 2) << language;
    if (ok) {
      EXPECT_EQ(s, (int16_t)(21 + language));
    }
  }
}

// ---- drawing --------------------------------------------------------------------------------

int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

// The renderer set up as its frame controller expects it.
struct FrameRig {
  Rig r;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  int patches = 0;
  RenderSettingsLink link = {};
  FrameRig() {
    DrawRig& draw = r.draw;
    EXPECT_TRUE(draw.started);
    draw.bind_main_output(640, 480);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    draw.renderer()->draw_list = &list;
    EXPECT_EQ(frame_vertex_buffers_create(draw.d), 1);
    EXPECT_EQ(frame_vertex_buffer_select(draw.d), 1);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(draw.d, k);
    EXPECT_EQ(game_renderer_mutex_create(draw.renderer()), 1);
    draw.settings.terrain_patches = &patches;
    draw.settings.terrain_ops = &kTerrain;
    draw.d->clear_mode = 1;
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(draw_list_rotate(draw.d, &list, 0), 1);
    EXPECT_EQ(render_settings_link_open(&link, &draw.settings, draw.renderer()), 0);
  }
  // Runs before the Rig member goes, because its draw context is still needed to free the pools
  // and vertex buffers. The link closes first, and the renderer lets go of the list before the
  // list is destroyed.
  ~FrameRig() {
    DrawRig& draw = r.draw;
    render_settings_link_close(&link);
    graphics_batcher_clear_queue(draw.batcher);
    draw.renderer()->draw_list = nullptr;
    list.executing = 0;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(draw.d, k);
    frame_vertex_buffers_destroy(draw.d);
    draw.d->main_colour_view = nullptr;
    recursive_lock_destroy(&draw.renderer()->mutex);
    draw.renderer()->mutex_created = 0;
  }
  // The sprites the current bank holds: texture selector and the first vertex's x.
  struct Sprite {
    int16_t texture;
    uint32_t control;
    uint32_t blend;
  };
  // Walks the banks in order and the entries of each in order, so draws that share a bank come out
  // as they were made: the common image first, then the language's.
  std::vector<Sprite> sprites() {
    std::vector<Sprite> out;
    for (const DrawListBank& bank : list.banks) {
      for (uint64_t i = 0; i < bank.count; ++i) {
        const DrawListEntry& e = bank.entries[i];
        out.push_back(Sprite{e.state.textures[0], e.state.control, e.state.blend});
      }
    }
    return out;
  }
};

TEST(LoadingDraw, BothImagesUnderTheLoadingModeAndAnyOtherLanguageDrawsLanguageZero) {
  // Languages 0 and 3 are the ends of the range that has images; 4 and 7 lie past it. Language 3
  // expects selector 14, and language 7 falls back to 11.
  for (uint32_t language : {0u, 3u, 4u, 7u}) {
    FrameRig f;
    ASSERT_TRUE(f.r.draw.started);
    f.r.progress.language = language;
    f.r.progress.fade = 0.5f;
    DrawContext* d = f.r.draw.d;
    const RenderStateRecord base = f.r.draw.settings.state.defaults;
    ASSERT_TRUE(loading_progress_render(&f.r.progress, d, &f.list, &f.r.draw.module.matrices, &f.r.launch.images));
    auto s = f.sprites();
    ASSERT_EQ(s.size(), 2u) << language;
    EXPECT_EQ(s[0].texture, 10);
    EXPECT_EQ(s[1].texture, (int16_t)(11 + (language <= 3 ? language : 0))) << language;
    // The loading mode replaces a group of blend bits and leaves the other defaults: 0xFFE20003
    // marks what is kept, 0x00100A14 is what is put in. Of control only the top six bits are
    // compared.
    EXPECT_EQ(s[0].blend, (base.blend & 0xFFE20003u) | 0x00100A14u);
    EXPECT_EQ(s[0].control >> 26, 0x80000000u >> 26);
    // Every push is undone.
    EXPECT_EQ(d->view, &f.r.draw.renderer()->views[0]);
    EXPECT_EQ(d->state, &f.r.draw.renderer()->states[0]);
  }
}

TEST(LoadingDraw, TheLanguageImageSitsAtItsCentre) {
  // The last entry repeats the first, as language 4 has no image of its own and draws that of
  // language 0 in the same place.
  const float expected[5] = {368.0f, 320.0f, 392.0f, 340.0f, 368.0f};
  for (uint32_t language = 0; language < 5; ++language) {
    FrameRig f;
    ASSERT_TRUE(f.r.draw.started);
    f.r.progress.language = language;
    DrawContext* d = f.r.draw.d;
    // Taken before the draw, because the first sprite starts at this count rounded up to even: 4
    // stays 4 and 5 becomes 6. A sprite has four vertices of two units, so v[0] opens the common
    // image and v[4] the language's.
    const uint32_t before = d->frame_vertex_count;
    ASSERT_TRUE(loading_progress_render(&f.r.progress, d, &f.list, &f.r.draw.module.matrices, &f.r.launch.images));
    // The sprites' vertices follow each other: eight units each from an even unit.
    const SpriteVertex* v = reinterpret_cast<const SpriteVertex*>(static_cast<FrameVertex*>(d->frame_vertices) +
                                                                   ((before + 1) & ~1u));
    EXPECT_EQ(v[0].x, 599.0f);
    EXPECT_EQ(v[0].y, 445.0f);
    EXPECT_EQ(v[0].offset[0], -18.0f);  // phase 0
    EXPECT_EQ(v[4].x, expected[language]) << language;
    EXPECT_EQ(v[4].y, 290.0f);
    // The first corner lies half the image's size from the centre, so 128 and 64 mean an image of
    // 256 by 128.
    EXPECT_EQ(v[4].offset[0], -128.0f);
    EXPECT_EQ(v[4].offset[1], -64.0f);
  }
}

TEST(LoadingDraw, AMissingImageFailsTheDrawWithFiveAndSubmitsNoFrame) {
  // Without the "load" image every draw fails; without the language's image the first draw
  // fails after the "load" sprite, which then holds the bank: later passes draw no frame.
  for (uint32_t missing : {0u, 1u}) {
    FrameRig f;
    ASSERT_TRUE(f.r.draw.started);
    // Bit 1 is the image of language 0, which the lead-in picks because the rig's option words are
    // zero.
    f.r.launch.images.loaded &= ~(1u << missing);
    EngineProcess* p = f.r.lead_in(LOADING_MENU);
    ASSERT_NE(p, nullptr);
    const uint64_t frames = f.r.draw.d->frame_counter;
    for (int i = 0; i < 3; ++i) {
      const uint64_t r = p->ops->draw(p);
      EXPECT_EQ(engine_result_error(r), missing == 0 || i == 0 ? ZARN_EIO : 0) << missing << " " << i;
      EXPECT_FALSE(drew(r));
    }
    EXPECT_EQ(f.r.draw.d->frame_counter, frames);
    p->ops->destroy(p);
  }
}

TEST(LoadingDraw, ADrawSubmitsOneFrameWithABlackClear) {
  FrameRig f;
  ASSERT_TRUE(f.r.draw.started);
  f.r.draw.d->clear_colour[0] = 0.5f;
  const uint64_t frames = f.r.draw.d->frame_counter;
  const uint64_t r = loading_progress_draw(&f.r.lc);
  EXPECT_EQ(engine_result_error(r), 0) << f.r.draw.d->sticky_error;
  EXPECT_TRUE(drew(r));
  EXPECT_EQ(f.r.draw.d->frame_counter, frames + 1);
  EXPECT_EQ(f.r.draw.d->clear_colour[0], 0.0f);
  EXPECT_EQ(engine_result_error(loading_progress_draw(nullptr)), ZARN_EINVAL);
}

// ---- the modules ----------------------------------------------------------------------------

TEST(LoadingModule, FromZeroTheThirteenthUpdateReachesOneAndQuiesceWaitsForZero) {
  Rig r;
  EngineProcess* p = r.lead_in(LOADING_MENU);
  ASSERT_NE(p, nullptr);
  r.bridge.loop.next = &r.above.made;  // the page module is queued already
  for (int i = 1; i <= 13; ++i) {
    ASSERT_EQ(p->ops->update(p), 0u);
    if (i < 13) {
      ASSERT_LT(r.progress.fade, 1.0f) << i;
    }
  }
  EXPECT_EQ(r.progress.fade, 1.0f);
  // The first quiesce turns the fade round: updates after it count down where the earlier ones
  // counted up. Quiesce is asked before each update, so the thirteenth asking still sees a fade
  // above 0 and is not ready.
  for (int i = 1; i <= 13; ++i) {
    EXPECT_FALSE(engine_result_flag(p->ops->quiesce(p), ENGINE_RESULT_READY_SHIFT)) << i;
    ASSERT_EQ(p->ops->update(p), 0u);
  }
  EXPECT_EQ(r.progress.fade, 0.0f);
  EXPECT_TRUE(engine_result_flag(p->ops->quiesce(p), ENGINE_RESULT_READY_SHIFT));
  r.bridge.loop.next = nullptr;
  EXPECT_TRUE(engine_result_flag(p->ops->stop(p), ENGINE_RESULT_STOPPED_SHIFT));
  EXPECT_TRUE(engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT));
}

TEST(LoadingModule, APageCreationOutOfMemoryKeepsAnimatingAndRetriesOtherFailuresStop) {
  Rig r;
  for (uint32_t direction : {LOADING_MENU, LOADING_RACE}) {
    EngineProcess* p = r.lead_in(direction);
    ASSERT_NE(p, nullptr);
    // Sets the call count back to 0 for each direction. The record keeps its address, so g_above
    // still points at it.
    r.above = Above{};
    r.above.answer = 0;
    r.above.error = ZARN_ENOMEM;
    // Running out of memory is not reported to the loop: update answers 0, next stays null and the
    // creator is asked again on the following update. The phase must still move, so the screen
    // does not freeze meanwhile.
    for (int i = 1; i <= 3; ++i) {
      const float phase = r.progress.phase;
      EXPECT_EQ(p->ops->update(p), 0u);
      EXPECT_NE(r.progress.phase, phase);
      EXPECT_EQ(r.above.calls, (uint32_t)i);
      EXPECT_EQ(r.bridge.loop.next, nullptr);
    }
    r.above.answer = 1;
    r.above.error = 0;
    EXPECT_EQ(p->ops->update(p), 0u);
    EXPECT_EQ(r.bridge.loop.next, &r.above.made);
    EXPECT_EQ(p->ops->update(p), 0u);
    EXPECT_EQ(r.above.calls, 4u);  // a full slot asks for nothing
    r.bridge.loop.next = nullptr;
    r.above.answer = 0;
    r.above.error = ZARN_EILSEQ;
    // Other codes come through unchanged, and a failure with code 0 becomes ZARN_EIO, so it cannot
    // pass for success.
    EXPECT_EQ(engine_result_error(p->ops->update(p)), ZARN_EILSEQ);
    r.above.error = 0;
    EXPECT_EQ(engine_result_error(p->ops->update(p)), ZARN_EIO);
    p->ops->destroy(p);
  }
}

TEST(LoadingModule, CreationReadsTheOptionsLanguageAndRefusesBadLinks) {
  Rig r;
  // The language is the three bits from bit 22. The word is 0xFF801234; shifted right by 22 it is
  // 0x3FE, whose low three bits are 6. Creation stores 6 as it is, although no image belongs to
  // it.
  r.options.words[0] = 0xFF000000u | (6u << 22) | 0x1234u;
  EngineProcess* p = nullptr;
  int err = -1;
  ASSERT_TRUE(loading_module_create(&p, &r.lc, &err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(r.progress.language, 6u);
  EXPECT_EQ(p->ops, loading_module_menu_ops());
  EXPECT_EQ(p->owner, r.actor);
  // A full slot.
  EngineProcess* q = p;
  // The out pointer must be null on entry. One that already holds a process is refused and left as
  // it was, so the first process is not lost.
  EXPECT_FALSE(loading_module_create_race(&q, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(q, p);
  p->ops->destroy(p);
  // The options' own error; nothing is left allocated.
  r.data.loaded = 0;
  // With the data not loaded the options cannot be read, and creation passes on the service's
  // recorded error instead of ZARN_EINVAL.
  r.data.sticky_error = ZARN_EILSEQ;
  p = nullptr;
  EXPECT_FALSE(loading_module_create_race(&p, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EILSEQ);
  EXPECT_EQ(p, nullptr);
  r.data.loaded = 1;
  // Links: another loop in the shell, no game data, no progress.
  GameLoop other = {};
  r.shell.loop = &other;
  EXPECT_FALSE(loading_module_create(&p, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  r.shell.loop = &r.bridge.loop;
  r.launch.record = nullptr;
  EXPECT_FALSE(loading_module_create(&p, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_FALSE(loading_module_create(&p, &r.lc, nullptr));
}

TEST(LoadingModule, TheRaceBoundModuleRefusesDestructionWhileTheWorkerRunsIt) {
  Rig r;
  SourceWorker& worker = r.worker_record;
  EngineProcess* race = r.lead_in(LOADING_RACE);
  EngineProcess* menu = r.lead_in(LOADING_MENU);
  ASSERT_NE(race, nullptr);
  ASSERT_NE(menu, nullptr);
  // The race-bound destroy refuses while the worker's current job is the module's own, since that
  // job lives inside the module's memory. A refusal keeps the module intact, so it can be asked
  // again and is destroyed once current is null.
  worker.current = &race->job;
  EXPECT_EQ(engine_result_error(race->ops->destroy(race)), ZARN_EBUSY);
  EXPECT_FALSE(engine_result_flag(race->ops->destroy(race), ENGINE_RESULT_DONE_SHIFT));
  worker.current = &menu->job;  // the menu-bound one does not ask
  EXPECT_TRUE(engine_result_flag(menu->ops->destroy(menu), ENGINE_RESULT_DONE_SHIFT));
  worker.current = nullptr;
  EXPECT_TRUE(engine_result_flag(race->ops->destroy(race), ENGINE_RESULT_DONE_SHIFT));
}

TEST(StartupLoading, ItQueuesTheBootModuleOnceAndARefusedSlotAllocatesNothing) {
  FrameRig f;
  Rig& r = f.r;
  ASSERT_TRUE(r.draw.started);
  EngineProcess* p = nullptr;
  int err = -1;
  // The module's start binds the loop's worker to the renderer first; a renderer bound to
  // another worker refuses the module.
  SourceWorker another = {};
  ASSERT_EQ(game_renderer_bind_worker_direct(r.draw.renderer(), &another), 1);
  EXPECT_FALSE(startup_loading_create(&p, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(p, nullptr);
  // Both fields are cleared so that the renderer counts as unbound; only then can the loop's own
  // worker be bound and the same creation succeed.
  r.draw.renderer()->worker = nullptr;
  r.draw.renderer()->worker_cell = nullptr;
  ASSERT_EQ(game_renderer_bind_worker_direct(r.draw.renderer(), r.worker), 1);
  ASSERT_TRUE(startup_loading_create(&p, &r.lc, &err)) << err;
  EXPECT_EQ(p->ops, startup_loading_ops());
  EXPECT_EQ(r.data.source_slot, &r.bridge.loop.source);
  EngineProcess* q = p;
  EXPECT_FALSE(startup_loading_create(&q, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(q, p);
  // The first update fills next with the boot module and notes it in boot_module; the second finds
  // the slot taken. Only the start-up module is destroyed below: the boot module stays in next for
  // the rig's destructor.
  EXPECT_EQ(p->ops->update(p), 0u);
  EngineProcess* boot = r.bridge.loop.next;
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot->ops, boot_loading_ops());
  EXPECT_EQ(boot->job.run, boot_loading_load);
  EXPECT_EQ(reinterpret_cast<StartupLoadingModule*>(p)->boot_module, boot);
  EXPECT_EQ(p->ops->update(p), 0u);
  EXPECT_EQ(r.bridge.loop.next, boot);  // no second one
  EXPECT_TRUE(engine_result_flag(p->ops->quiesce(p), ENGINE_RESULT_READY_SHIFT));
  EXPECT_TRUE(drew(p->ops->draw(p)));
  p->ops->destroy(p);
  // Without a ready render module or progress the start-up refuses.
  p = nullptr;
  r.draw.module.ready = 0;
  EXPECT_FALSE(startup_loading_create(&p, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  r.draw.module.ready = 1;
  r.launch.images_ready = 0;
  EXPECT_FALSE(startup_loading_create(&p, &r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(p, nullptr);
}

TEST(BootLoading, RealfeStartsTheFrontEndProcessAndWithoutItTheLauncherAfterClearingPlay) {
  Rig r;
  BootLoadingModule boot = {};
  boot.header.ops = boot_loading_ops();
  boot.header.owner = r.actor;
  boot.launch = &r.lc;
  // realfe: the front-end process path (its creation fails here on the unbuilt screens and
  // leaves the failed process in the shell, which shows it was the one tried).
  r.shell.play_requested = 1;
  EXPECT_EQ(engine_result_error(boot_loading_update(&boot.header)), ZARN_EINVAL);
  ASSERT_NE(r.shell.failed_frontend, nullptr);
  EXPECT_TRUE(fe_process_is(r.shell.failed_frontend) || r.shell.failed_frontend->ops == nullptr);
  EXPECT_EQ(r.above.calls, 0u);
  fe_process_free(r.shell.failed_frontend);
  r.shell.failed_frontend = nullptr;
  // Cleared: the launcher, with the play request cleared first.
  r.launch.arguments.realfe = 0;
  r.shell.play_requested = 1;
  // 9 is neither a cleared nor a set request, so a later 0 proves both that the creator ran and
  // that the request was already cleared by then. The lambda must convert to a plain function
  // pointer and cannot capture, hence the two static pointers.
  uint8_t seen = 9;
  static uint8_t* s_play;
  static uint8_t* s_seen;
  s_play = r.shell.play_requested_link;
  s_seen = &seen;
  static const LoadingNeighbourOps kSeen = {nullptr,
                                            [](void*, const LaunchContext*, EngineProcess** out, int* err) {
                                              *s_seen = *s_play;
                                              return create_double(nullptr, nullptr, out, err);
                                            },
                                            create_double, create_double};
  loading_neighbour_ops_install(&kSeen);
  EXPECT_EQ(boot_loading_update(&boot.header), 0u);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(r.shell.launcher, &r.above.made);
  EXPECT_EQ(r.bridge.loop.next, &r.above.made);
  // A launcher in the shell refuses a second one.
  r.bridge.loop.next = nullptr;
  int err = 0;
  EXPECT_FALSE(loading_start_frontend(&r.lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  r.shell.launcher = nullptr;
  // The launcher's creator failing without a code.
  r.above.answer = 0;
  EXPECT_FALSE(loading_start_frontend(&r.lc, &err));
  EXPECT_EQ(err, ZARN_EIO);
  r.bridge.loop.next = nullptr;
  // The default creator answers 129 until the launcher exists.
  loading_neighbour_ops_install(nullptr);
  EXPECT_FALSE(loading_start_frontend(&r.lc, &err));
  EXPECT_EQ(err, ZARN_ENOTSUP);
  loading_neighbour_ops_install(&kAbove);
}

TEST(BootLoading, AQueuedProcessIsLeftAloneAndQuiesceWaitsForTheFadeOut) {
  Rig r;
  BootLoadingModule boot = {};
  boot.header.ops = boot_loading_ops();
  boot.header.owner = r.actor;
  boot.launch = &r.lc;
  r.launch.arguments.realfe = 0;
  r.shell.play_requested = 1;
  r.bridge.loop.next = &r.above.made;  // the front end is queued already
  // From a full fade the update before quiesce leaves the value at 1; after quiesce thirteen
  // updates bring it to 0. With next taken, the module neither calls a creator nor clears the play
  // request.
  r.progress.fade = 1.0f;
  EXPECT_EQ(boot_loading_update(&boot.header), 0u);
  EXPECT_EQ(r.above.calls, 0u);
  EXPECT_EQ(r.shell.play_requested, 1);
  EXPECT_FALSE(engine_result_flag(boot_loading_quiesce(&boot.header), ENGINE_RESULT_READY_SHIFT));
  for (int i = 0; i < 13; ++i) EXPECT_EQ(boot_loading_update(&boot.header), 0u);
  EXPECT_EQ(r.progress.fade, 0.0f);
  EXPECT_TRUE(engine_result_flag(boot_loading_quiesce(&boot.header), ENGINE_RESULT_READY_SHIFT));
  r.bridge.loop.next = nullptr;
}

// The boot service as the boot module's load entry reaches it.
struct BootDouble {
  int answer = 1;
  int32_t error = 0;
  uint32_t calls = 0;
  BootService* boot = nullptr;
  SourceJob* job = nullptr;
  // The table carries this object's address, so a BootDouble must not be copied or moved, and has
  // to be uninstalled before it goes out of scope.
  LoadingBootOps ops = {this, start};
  static int start(void* c, BootService* boot, SourceJob* job, int32_t* error) {
    BootDouble* d = static_cast<BootDouble*>(c);
    d->calls++;
    d->boot = boot;
    d->job = job;
    *error = d->error;
    return d->answer;
  }
};

TEST(BootLoading, TheLoadEntryStartsTheBootServiceOnceAndItsFailureIsTheStatusWord) {
  Rig r;
  // A reported code is passed on as the job's error. A null boot service is refused before the
  // table is called, hence the 0 calls in the last row.
  struct Case {
    int answer;
    int32_t error;
    bool boot;
    int32_t status;
    uint32_t calls;
  } cases[] = {
      {1, 0, true, 0, 1},
      {0, ZARN_EBUSY, true, ZARN_EBUSY, 1},
      {0, 0, true, ZARN_EIO, 1},  // a failure without a code
      {1, 0, false, ZARN_EINVAL, 0},
  };
  for (const Case& c : cases) {
    BootDouble d;
    d.answer = c.answer;
    d.error = c.error;
    const LoadingBootOps* old = loading_boot_ops_install(&d.ops);
    LaunchContext lc = r.lc;
    if (!c.boot) lc.boot = nullptr;
    BootLoadingModule boot = {};
    boot.header.ops = boot_loading_ops();
    boot.header.job.run = boot_loading_load;
    boot.header.owner = r.actor;
    boot.launch = &lc;
    boot.header.job.run(&boot.header.job);
    EXPECT_EQ(boot.header.job.error, c.status) << c.answer << " " << c.error;
    EXPECT_EQ(d.calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(d.boot, lc.boot);
      EXPECT_EQ(d.job, &boot.header.job);
    }
    // Installing answers the table it replaces, which shows that the double was still in force. It
    // must be out by now, as d ends with this pass.
    EXPECT_EQ(loading_boot_ops_install(old), &d.ops);
  }
  // Null restores the boot service itself.
  loading_boot_ops_install(nullptr);
  EXPECT_EQ(loading_boot_ops_install(nullptr), loading_boot_ops_default());
}

// The start-up module queues the boot module whose load entry is the boot service's start.
TEST(StartupLoading, TheQueuedBootModuleLoadsThroughTheBootService) {
  FrameRig f;
  Rig& r = f.r;
  BootDouble d;
  const LoadingBootOps* old = loading_boot_ops_install(&d.ops);
  EngineProcess* startup = nullptr;
  int err = 0;
  ASSERT_TRUE(startup_loading_create(&startup, &r.lc, &err)) << err;
  EXPECT_EQ(startup_loading_update(startup), 0u);
  EngineProcess* boot = r.bridge.loop.next;
  ASSERT_NE(boot, nullptr);
  // The job is run directly on the test's thread; the rig's worker stays idle.
  boot->job.run(&boot->job);
  EXPECT_EQ(boot->job.error, 0);
  EXPECT_EQ(d.calls, 1u);
  EXPECT_EQ(d.boot, r.lc.boot);
  loading_boot_ops_install(old);
  EXPECT_TRUE(engine_result_flag(startup->ops->destroy(startup), ENGINE_RESULT_DONE_SHIFT));
}

TEST(LoadingSlots, EverySlotOfEveryKindAnswersOneOffTheOwnerThread) {
  FrameRig f;
  Rig& r = f.r;
  ASSERT_TRUE(r.draw.started);
  EngineProcess* kinds[3] = {};
  int err = 0;
  ASSERT_TRUE(startup_loading_create(&kinds[0], &r.lc, &err));
  // Comes from calloc, not the stack as in the tests above, because it is destroyed through its
  // slot at the end. It is not queued, so next must stay null.
  BootLoadingModule* boot = static_cast<BootLoadingModule*>(calloc(1, sizeof(BootLoadingModule)));
  boot->header.ops = boot_loading_ops();
  boot->header.owner = r.actor;
  boot->launch = &r.lc;
  kinds[1] = &boot->header;
  kinds[2] = r.lead_in(LOADING_RACE);
  r.progress.fade = 0.0f;
  const LoadingProgress before = r.progress;
  std::thread other([&] {
    for (EngineProcess* p : kinds) {
      // Destroy comes first: had it released the module, the calls after it would run on freed
      // memory. Every slot has to refuse before it touches the module, so that the owner can still
      // start and destroy it.
      EXPECT_EQ(p->ops->destroy(p), 1u);
      EXPECT_EQ(p->ops->stop(p), 1u);
      EXPECT_EQ(p->ops->quiesce(p), 1u);
      EXPECT_EQ(p->ops->start(p), 1);
      EXPECT_EQ(p->ops->update(p), 1u);
      EXPECT_EQ(p->ops->draw(p), 1u);
    }
  });
  other.join();
  EXPECT_EQ(memcmp(&before, &r.progress, sizeof before), 0);
  EXPECT_EQ(r.bridge.loop.next, nullptr);
  EXPECT_EQ(boot->leaving, 0);
  for (EngineProcess* p : kinds) {
    EXPECT_EQ(p->ops->start(p), 0);
    EXPECT_TRUE(engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT));
  }
}

}  // namespace
