// The render module's open: its refusals, the set-up's sequence of host commands and the
// code of a set-up that fails while the host stops.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <thread>
#include <vector>

#include "files/font_renderer.h"
#include "files/recursive_lock.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/shadow_projectors.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/effects/animated_points.h"
#include "gfx/effects/trails.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "gfx/font/font.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/sphere_mesh.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/gfx_producer_double.h"

namespace {

// Opens and closes the render module against a recording producer, with small stand-alone hooks in
// place of the renderer's later parts. One fixture calls the module directly and owns everything
// it needs; the other goes through the engine's and the game's function tables. The hook table is
// process-wide, so both fixtures install theirs on construction and put the previous one back on
// destruction. Open, close and retirement share the settings, the batcher and the host context,
// and the tests check that a refused close keeps the renderer so that the same close can be
// repeated.
int built(DrawContext*) { return 1; }
void none(DrawContext*) {}
int disc_open(RenderModule*, TitleProducer*, const DiscScreenArgs*) { return 0; }
int patches_open(RenderModule*, uint32_t) { return 0; }
int closed(RenderModule*) { return 0; }
// The entries are matched by position. The hooks made from built answer 1 for success, while the
// disc, patches and closing hooks answer 0, so a swapped pair of the same type would still compile
// and report the wrong outcome.
const RendererLaterOps kLater = {built, built, none, disc_open, patches_open, closed, closed, built};

struct Open {
  GfxRecordingProducer producer;
  RenderSettings settings = {};
  GraphicsBatcher* batcher = (GraphicsBatcher*)calloc(1, sizeof(GraphicsBatcher));
  RenderModule module = {};
  NativeActor* actor = nullptr;
  std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
  float storage[8][16] = {};
  uint8_t first_frame[256] = {};
  int objects[3] = {};
  DiscScreenArgs disc = {{&objects[0], &objects[1], &objects[2]}, 1};
  // Installed by a member initialiser, so the hooks are in place before any test can call open;
  // the previous table is kept for the destructor.
  const RendererLaterOps* before = renderer_later_ops_install(&kLater);
  Open() {
    render_settings_init(&settings);
    batcher->producer = producer.producer();
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    // The host context is set up on the constructing thread, and open must be called from that
    // thread; the refusal test below calls it from another one.
    host_context_init(host.get(), actor);
    // A mark in the first byte, which the open test later looks for in the draw context's frame
    // words.
    first_frame[0] = 0x5A;
  }
  int open() {
    return render_module_open(&module, &settings, batcher, producer.producer(), host.get(), &disc, storage, 8,
                              first_frame, 4);
  }
  ~Open() {
    renderer_later_ops_install(before);
    // A successful close leaves module.renderer null and skips this block. It serves tests that
    // end with the renderer still open, including a set-up that failed partway.
    if (GameRenderer* r = module.renderer) {
      DrawContext* d = &r->draw;
      render_settings_link_close(&module.link);
      // The loop covers only the main kinds; the animated points and the trails have their own
      // free functions below.
      for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d, k);
      animated_points_pool_free(d);
      trail_pool_free(d);
      frame_vertex_buffers_destroy(d);
      palette_block_free(r);
      free(d->dynamic_buffers);
      d->dynamic_buffers = nullptr;
      if (r->effect_random_table) {
        // The table's contents go first and its block second, since the renderer holds the block
        // itself as a separate allocation.
        effect_random_table_free((EffectRandomTable*)r->effect_random_table);
        free(r->effect_random_table);
        r->effect_random_table = nullptr;
        d->effect_random = nullptr;
      }
      sphere_mesh_free(&settings.sphere);
      if (r->draw_list) {
        DrawCommandList* l = (DrawCommandList*)r->draw_list;
        draw_list_destroy(l);
        free(l);
        r->draw_list = nullptr;
      }
      // The views and images are simply forgotten here; no release command is sent for them.
      d->main_colour_view = d->main_depth_view = nullptr;
      d->main_image = 0;
      r->main_images[0] = r->main_images[1] = 0;
      texture_slots_shutdown(d);
      // A set-up that failed early may not have reached the mutex, so the flag decides whether
      // there is one to destroy.
      if (r->mutex_created) recursive_lock_destroy(&r->mutex);
      r->mutex_created = 0;
      EXPECT_EQ(game_renderer_destroy(&module), 1);
    }
    graphics_batcher_queue_free(batcher);
    free(batcher);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  std::vector<uint32_t> calls() const {
    std::vector<uint32_t> out;
    for (const GfxProducerCall& c : producer.calls()) out.push_back(c.kind);
    return out;
  }
};

TEST(RenderModuleOpen, TheSetUpSendsTargetsOpenSelectClearDrawStateAndTheFirstFrameInOrder) {
  Open o;
  // Emptying the slot first shows that open itself installs the font functions; the earlier ones
  // are put back before the remaining checks can end the test.
  const FontRendererOps* fonts_before = font_renderer_install(nullptr);
  ASSERT_EQ(o.open(), 0);
  EXPECT_EQ(font_renderer(), gfx_font_renderer_ops());  // the font set now builds real fonts
  font_renderer_install(fonts_before);
  EXPECT_EQ(o.module.ready, 1u);
  EXPECT_EQ(o.module.first_error, 0);
  const std::vector<uint32_t> want = {
      RENDER_KIND_TARGET_IMAGE, RENDER_KIND_TARGET_IMAGE, RENDER_KIND_TARGET_VIEW, RENDER_KIND_TARGET_IMAGE,
      RENDER_KIND_TARGET_VIEW,  GFX_CALL_FRAME_OPEN,
      // The other colour buffer through a view of its own, then the main pair.
      RENDER_KIND_TARGET_VIEW, RENDER_KIND_SELECT_TARGETS, RENDER_KIND_CLEAR_BEGIN, RENDER_KIND_REF_RELEASE,
      RENDER_KIND_SELECT_TARGETS, RENDER_KIND_CLEAR_BEGIN, RENDER_KIND_RENDERER_OPEN, GFX_CALL_SET_CALLBACK,
      GFX_CALL_FRAME_DRAW};
  EXPECT_EQ(o.calls(), want);
  GameRenderer* r = o.module.renderer;
  ASSERT_NE(r, nullptr);
  // Both buffers and the depth are cleared to opaque black before the first frame.
  const std::vector<GfxProducerCall>& calls = o.producer.calls();
  // This has to stop the test on a mismatch, because the checks below index the list: 6 is the
  // extra view, 8 and 11 are the clears, and 9 is the release.
  ASSERT_EQ(calls.size(), want.size());
  EXPECT_EQ(calls[6].image, r->draw.main_image) << "a view of the class 1 image";
  ASSERT_NE(calls[8].colour, nullptr);
  EXPECT_NE(calls[8].colour, r->draw.main_colour_view);
  EXPECT_EQ(calls[9].view, calls[8].colour) << "and its own reference released";
  EXPECT_EQ(calls[11].colour, r->draw.main_colour_view);
  for (size_t i : {8u, 11u}) {
    EXPECT_EQ(calls[i].depth, r->draw.main_depth_view);
    EXPECT_EQ(calls[i].clear_flags, (uint32_t)CLEAR_MASK_FULL);
    EXPECT_EQ(calls[i].clear_colour[3], 255u);
    // Joining the three channels with OR gives 0 only when red, green and blue are all 0.
    EXPECT_EQ(calls[i].clear_colour[0] | calls[i].clear_colour[1] | calls[i].clear_colour[2], 0);
  }
  EXPECT_EQ(o.settings.target[0], 640u);
  EXPECT_EQ(o.settings.target[3], 130u);
  EXPECT_STREQ(o.settings.mode_text, "640x480x32 fsaa=yes\n");
  // Both counters start from the frame number passed as the last argument of open, 4.
  EXPECT_EQ(r->draw.frame_index, 4);
  EXPECT_EQ(r->draw.frame_counter, 4u);
  EXPECT_EQ(r->targets_dirty, 0);
  EXPECT_EQ(r->draw.batcher->pipeline.colour_write_mask, 7u) << "the main pair's colour channels";
  EXPECT_EQ(r->mutex_created, 1u);
  EXPECT_EQ(o.settings.sphere.count, 256u);
  EXPECT_NE(r->effect_random_table, nullptr);
  // The animated points' records, made with the other pools and freed with them.
  const DrawPool* points = draw_pool_of(&r->draw, DRAW_CMD_ANIMATED_POINTS);
  ASSERT_NE(points->bank[0], nullptr);
  // Reads the first pointer of the second bank, where each record keeps its handler; it must
  // already point at the animated points' slot.
  EXPECT_EQ(*(const DrawHandler* const*)points->bank[1], &animated_points_slot);
  const DrawPool* trails = draw_pool_of(&r->draw, DRAW_CMD_TRAIL);
  ASSERT_NE(trails->bank[0], nullptr);
  EXPECT_EQ(((const TrailRecord*)trails->bank[1])->handler, &trail_slot);
  EXPECT_NE(((const TrailRecord*)trails->bank[1])->points, nullptr);
  EXPECT_EQ(r->draw.frame_words[0], 0x5A);
  EXPECT_EQ(r->draw.sticky_error, 0);
  // The clear is the full one, to opaque black.
  for (const GfxProducerCall& c : o.producer.calls()) {
    if (c.kind != RENDER_KIND_CLEAR_BEGIN) continue;
    EXPECT_EQ(c.clear_flags, 7u);
    EXPECT_EQ(c.clear_colour[3], 255);
  }
}

TEST(RenderModuleClose, ClosesInOrderAndRefusesWhileTheTerrainParameterIsAttached) {
  Open o;
  ASSERT_EQ(o.open(), 0);
  // While this is non-zero, close answers 16 and must leave the renderer and the ready flag
  // untouched, so the later call can still do the whole job.
  o.settings.terrain_parameter = 1;
  EXPECT_EQ(render_module_close(&o.module), 16);
  EXPECT_NE(o.module.renderer, nullptr);
  EXPECT_EQ(o.module.ready, 1u);
  o.settings.terrain_parameter = 0;
  // Open sends a reference release of its own for the temporary view, so the list is emptied to
  // count only what close sends.
  o.producer.clear();
  ASSERT_EQ(render_module_close(&o.module), 0);
  EXPECT_EQ(o.module.renderer, nullptr);
  EXPECT_EQ(o.module.settings, nullptr);
  EXPECT_EQ(o.module.ready, 0u);
  EXPECT_EQ(o.settings.bound, nullptr);
  EXPECT_EQ(o.settings.link_cell, nullptr);
  EXPECT_EQ(o.settings.sphere.vertices, nullptr);
  // The main views and images went back to the host.
  EXPECT_EQ(o.producer.count(RENDER_KIND_REF_RELEASE) >= 2, true);
  // Open created three target images, so at least three releases are expected.
  EXPECT_EQ(o.producer.count(RENDER_KIND_IMAGE_RELEASE) >= 3, true);
  // Closed again: nothing left to do.
  EXPECT_EQ(render_module_close(&o.module), 0);
}

// The view's shadow projectors hold texture references that outlive no renderer: the
// release drops them and frees the list before the slots go.
TEST(RenderModuleClose, DropsTheShadowProjectorsAndTheirTextureReferences) {
  Open o;
  ASSERT_EQ(o.open(), 0);
  DrawContext* d = &o.module.renderer->draw;
  TextureSlot shadow = {};
  // Two readers for the two projectors below, one each: close takes 2 to 1 to 0. A count left
  // above 0 would mean a projector was freed without giving up its texture.
  shadow.readers = 2;
  // Allocated on the heap because close frees the list; there is room for eight, but only the
  // first two entries are in use.
  d->projector_storage = (ShadowProjector*)calloc(8, sizeof(ShadowProjector));
  ASSERT_NE(d->projector_storage, nullptr);
  d->projectors = d->projector_storage;
  d->projector_capacity = 8;
  d->projector_count = 2;
  d->projector_storage[0].reference = &shadow;
  d->projector_storage[1].reference = &shadow;
  ASSERT_EQ(render_module_close(&o.module), 0);
  EXPECT_EQ(o.module.renderer, nullptr);
  EXPECT_EQ(shadow.readers, 0u);
}

int g_model_refusals = 0;
// Each call uses up one refusal. With the counter at 1 the first call answers 0 and the second
// answers 1, so the first close is held back and the second goes through.
int model_remove(DrawContext*) { return g_model_refusals-- > 0 ? 0 : 1; }

TEST(RenderModuleClose, WaitsWhileTheModelsRefuseToLetTheirPoolsGo) {
  Open o;
  RendererLaterOps later = kLater;
  later.model_hooks_remove = model_remove;
  renderer_later_ops_install(&later);
  ASSERT_EQ(o.open(), 0);
  g_model_refusals = 1;
  EXPECT_EQ(render_module_close(&o.module), 16);
  EXPECT_NE(o.module.renderer, nullptr);
  ASSERT_EQ(render_module_close(&o.module), 0);
  EXPECT_EQ(o.module.renderer, nullptr);
  // The local table is destroyed before the fixture, so the permanent one is installed again
  // first.
  renderer_later_ops_install(&kLater);
}

struct WaitingRelease {
  DeferredFreeItem item = {};
  int refusals = 0;
  int released = 0;
};
int waiting_release(DeferredFreeItem* item) {
  WaitingRelease* w = (WaitingRelease*)item;  // the item is the record's first member
  // Answering 0 leaves the item waiting on the ring for the next close; answering 1 says it is
  // gone.
  if (w->refusals-- > 0) return 0;
  ++w->released;
  return 1;
}

TEST(RenderModuleClose, ReleasesWhatWaitsOnTheSettingsRingBeforeTheRendererGoes) {
  Open o;
  ASSERT_EQ(o.open(), 0);
  WaitingRelease w;
  w.item.release = waiting_release;
  // The first close meets the one refusal and answers 16 with released still 0; the second runs
  // the release once and then lets the renderer go.
  w.refusals = 1;
  ASSERT_EQ(deferred_free_queue(&o.settings.free_ring, &w.item), 1);
  EXPECT_EQ(render_module_close(&o.module), 16);
  EXPECT_NE(o.module.renderer, nullptr);
  EXPECT_EQ(w.released, 0);
  ASSERT_EQ(render_module_close(&o.module), 0);
  EXPECT_EQ(w.released, 1);
  EXPECT_EQ(o.module.renderer, nullptr);
}

TEST(RenderModuleOpen, RefusalsLeaveEverythingAsItWas) {
  {
    Open o;
    RenderModule other = {};
    // Only a non-null pointer is needed to make the settings look taken, so any address will do.
    // It is cleared again before the fixture is torn down.
    o.settings.bound = reinterpret_cast<DrawContext*>(&other);
    EXPECT_EQ(o.open(), 22);
    EXPECT_EQ(o.module.renderer, nullptr);
    EXPECT_EQ(o.module.settings, nullptr);
    EXPECT_TRUE(o.producer.calls().empty());
    o.settings.bound = nullptr;
  }
  {
    // A caller that does not own the host context.
    Open o;
    int rc = 0;
    std::thread t([&] { rc = o.open(); });
    // The join comes before rc is read, so the other thread's write is complete.
    t.join();
    EXPECT_EQ(rc, 22);
    EXPECT_EQ(o.module.renderer, nullptr);
    EXPECT_TRUE(o.producer.calls().empty());
  }
  {
    Open o;
    // A zero word in the disc arguments is enough for a refusal, even with all three objects
    // present.
    o.disc.word = 0;
    EXPECT_EQ(o.open(), 22);
  }
}

TEST(RenderModuleOpen, ASetUpThatFailsWhileTheHostStopsGives105) {
  Open o;
  GfxProducerAnswer stopped;
  stopped.status = TITLE_STOPPED;
  // As the default, this answers each call that has no scripted answer, so the set-up fails at the
  // first command that checks it. The stopped status becomes 105, whereas the result 5 below is
  // passed on unchanged.
  o.producer.set_default(stopped);
  EXPECT_EQ(o.open(), 105);
  EXPECT_EQ(o.module.first_error, 105);
  Open p;
  GfxProducerAnswer failed;
  failed.result = 5;
  p.producer.set_default(failed);
  EXPECT_EQ(p.open(), 5);
}

// The game module's entries: the engine's batcher, producer and settings, the program's
// open inputs and the links' host.
struct GameOpen {
  GfxRecordingProducer producer;
  std::unique_ptr<GfxEngine> g = std::make_unique<GfxEngine>();
  GraphicsOps engine_ops = {};
  GameGraphicsOps game_ops = {};
  std::unique_ptr<RenderSettings> settings = std::make_unique<RenderSettings>();
  NativeActor* actor = nullptr;
  std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
  ModuleLinks links = {};
  float storage[8][16] = {};
  int objects[3] = {};
  GfxGameOpen inputs = {{{&objects[0], &objects[1], &objects[2]}, 1}, storage, 8, {}, 4};
  const RendererLaterOps* before = renderer_later_ops_install(&kLater);
  GameRenderer* renderer = nullptr;
  DrawContext* draw = nullptr;
  GameOpen() {
    gfx_fill_engine_frames(&engine_ops, g.get());
    gfx_fill_game_render_module(&game_ops, g.get());
    g->batcher.producer = producer.producer();
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    host_context_init(host.get(), actor);
    links.host = host.get();
  }
  ~GameOpen() {
    // Runs after every test, including those that never opened or have already closed, so close
    // must answer 0 with nothing open. It comes before the hooks are restored because closing uses
    // them.
    EXPECT_EQ(game_ops.render_module_close(game_ops.context, &links), 0);
    renderer_later_ops_install(before);
    graphics_batcher_queue_free(&g->batcher);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  int open() { return game_ops.render_module_open(game_ops.context, &links, &renderer, &draw); }
};

TEST(GameRenderModule, OpensOverTheEngineAndClosesThroughIt) {
  GameOpen o;
  // Neither the engine's settings nor the program's inputs yet.
  EXPECT_EQ(o.open(), 22);
  // Besides writing the defaults, this entry records the settings' address in the engine, which is
  // where the game's open finds them.
  o.engine_ops.render_settings_defaults(o.engine_ops.context, o.settings.get(), sizeof(RenderSettings));
  EXPECT_EQ(o.g->settings, o.settings.get());
  EXPECT_EQ(o.open(), 22);
  o.g->open = &o.inputs;
  ModuleLinks hostless = {};
  EXPECT_EQ(o.game_ops.render_module_open(o.game_ops.context, &hostless, &o.renderer, &o.draw), 22);
  EXPECT_TRUE(o.producer.calls().empty());
  EXPECT_EQ(o.g->module, nullptr);

  ASSERT_EQ(o.open(), 0);
  ASSERT_NE(o.renderer, nullptr);
  EXPECT_EQ(o.draw, &o.renderer->draw);
  EXPECT_EQ(o.g->module, &o.g->game_module);
  EXPECT_EQ(o.settings->bound, o.draw);
  GraphicsState state = {};
  o.engine_ops.graphics_state(o.engine_ops.context, &state);
  EXPECT_EQ(state.renderer_exists, 1u);
  // One module at a time.
  const size_t sent = o.producer.calls().size();
  GameRenderer* again = nullptr;
  DrawContext* again_draw = nullptr;
  // The second open must answer 16 without sending a command or writing a renderer to the caller,
  // and the open module carries on.
  EXPECT_EQ(o.game_ops.render_module_open(o.game_ops.context, &o.links, &again, &again_draw), 16);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(o.producer.calls().size(), sent);

  // The engine's drain is the module's retirement; the game's close ends it.
  EXPECT_EQ(o.engine_ops.renderer_frames_drain(o.engine_ops.context), 0);
  ASSERT_EQ(o.game_ops.render_module_close(o.game_ops.context, &o.links), 0);
  EXPECT_EQ(o.g->module, nullptr);
  EXPECT_EQ(o.g->game_module.renderer, nullptr);
  EXPECT_EQ(o.settings->bound, nullptr);
  EXPECT_EQ(o.engine_ops.renderer_frames_drain(o.engine_ops.context), 0);
  // Closed, it opens again.
  ASSERT_EQ(o.open(), 0);
  EXPECT_NE(o.renderer, nullptr);
}

int disc_refused(RenderModule*, TitleProducer*, const DiscScreenArgs*) { return 28; }
// Identical to the usual hooks except that the disc screen refuses with 28, a point where the
// renderer already exists.
const RendererLaterOps kDiscRefused = {built, built, none, disc_refused, patches_open, closed, closed, built};

TEST(GameRenderModule, AFailedOpenStaysTheEnginesToRetireAndClose) {
  GameOpen o;
  renderer_later_ops_install(&kDiscRefused);
  o.engine_ops.render_settings_defaults(o.engine_ops.context, o.settings.get(), sizeof(RenderSettings));
  o.g->open = &o.inputs;
  EXPECT_EQ(o.open(), 28);
  EXPECT_EQ(o.renderer, nullptr);
  // The caller gets no renderer, yet the engine keeps the half-opened module so that its drain and
  // close can clean up; the state report still shows a renderer and the code 28.
  EXPECT_EQ(o.g->module, &o.g->game_module);
  GraphicsState state = {};
  o.engine_ops.graphics_state(o.engine_ops.context, &state);
  EXPECT_EQ(state.render_module_end_code, 28);
  EXPECT_EQ(state.renderer_exists, 1u);
  EXPECT_EQ(o.engine_ops.renderer_frames_drain(o.engine_ops.context), 0);
  ASSERT_EQ(o.game_ops.render_module_close(o.game_ops.context, &o.links), 0);
  EXPECT_EQ(o.g->module, nullptr);
  EXPECT_EQ(o.settings->bound, nullptr);
}

TEST(GameRenderModule, TheRenderRecordStartsEmpty) {
  GameOpen o;
  uint8_t record[128];
  // A non-zero fill makes any of the 128 bytes that the init leaves unwritten show up in the loop.
  memset(record, 0xA5, sizeof record);
  o.game_ops.render_record_init(o.game_ops.context, record, sizeof record);
  for (uint8_t b : record) ASSERT_EQ(b, 0);
}

}  // namespace
