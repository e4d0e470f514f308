// The scene frame's rider draw set entries in the product: they read the gameplay and race
// record the frame's caller links, and refuse a frame without them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "audio/game/sound_system.h"
#include "files/boot/boot_neighbours.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/world/debug_font.h"
#include "game/world/menu_skin.h"
#include "gfx/draw/draw_list.h"
#include "gfx/font/font.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/runtime/fixed_clock.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_pose_frame.h"
#include "scene/rider/rider_snapshots.h"
#include "tests/support/draw_rig.h"
#include "ui/core/ui_manager.h"

namespace {

const SceneFrameOps* product_scene_frame_table() {
  const ProductTableView* views = nullptr;
  const uint32_t count = product_table_views(&views);
  for (uint32_t i = 0; i < count; i++)
    if (strcmp(views[i].table, "SceneFrameOps") == 0) return (const SceneFrameOps*)views[i].product;
  return nullptr;
}

TEST(ProductSceneFrame, TheRiderSetEntriesReadTheLinkedGameplayAndRace) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SceneFrameOps* ops = product_scene_frame_table();
  ASSERT_NE(ops, nullptr);
  const SceneFrameOps* unbuilt = scene_frame_ops_unbuilt();
  EXPECT_NE(ops->pose_sample, unbuilt->pose_sample);
  EXPECT_NE(ops->draw_set_build_current, unbuilt->draw_set_build_current);
  EXPECT_NE(ops->anchor_check, unbuilt->anchor_check);
  EXPECT_NE(ops->draw_set_free, unbuilt->draw_set_free);
  EXPECT_NE(ops->pose_history_clear, unbuilt->pose_history_clear);
  EXPECT_NE(ops->views_draw, unbuilt->views_draw);

  ProductSceneFrame* link = static_cast<ProductSceneFrame*>(ops->context);
  ASSERT_NE(link, nullptr);
  void* set = nullptr;
  uint32_t allowed = 7;
  EXPECT_EQ(ops->pose_sample(ops->context, 144, 0, &set), ZARN_EINVAL);  // nothing linked
  EXPECT_EQ(ops->anchor_check(ops->context, &allowed), ZARN_EINVAL);
  EXPECT_EQ(allowed, 0u);

  GameplayModule* m = (GameplayModule*)calloc(1, sizeof(GameplayModule));
  ASSERT_NE(m, nullptr);
  SceneFrameState state{};
  SceneFrameRace race{};
  race.state = &state;
  race.frame_limit = 144;
  struct Guard {
    GameplayModule* m;
    ProductSceneFrame* link;
    ~Guard() {
      *link = ProductSceneFrame{};
      rider_pose_history_clear(rider_pose_history_slot(&m->context));
      scene_state_free(&m->context);
      free(m);
    }
  } guard{m, link};
  ASSERT_EQ(scene_state_make(&m->context), 0);
  *link = ProductSceneFrame{&m->context, &race};
  EXPECT_EQ(ops->pose_sample(ops->context, 144, 0, &set), ZARN_EPERM);  // off the engine thread
  race.owner_thread = 1;
  EXPECT_EQ(ops->pose_sample(ops->context, 144, 0, &set), ZARN_EBUSY);  // no step history yet
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(ops->draw_set_build_current(ops->context, 0, &set), ZARN_EBUSY);  // no event, no hold
  EXPECT_EQ(ops->anchor_check(ops->context, &allowed), 0);
  EXPECT_EQ(allowed, 0u);
  // The clear frees the gameplay's pose history.
  void** slot = rider_pose_history_slot(&m->context);
  ASSERT_NE(slot, nullptr);
  *slot = calloc(1, sizeof(RiderPoseHistory));
  ops->pose_history_clear(ops->context);
  EXPECT_EQ(*slot, nullptr);
}

// ---- the draw services over a real renderer, from the scene frame's own calls ------------

namespace frame_services {

int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

// What the stand-ins of the still unbuilt passes saw of the draw context when called.
struct Seen {
  uint32_t views = 0, ui = 0, overlay = 0;
  uint32_t ui_pass = 0, ui_layer = 0, ui_blend_field = 0, views_pass = 0, ui_ortho = 0;
  float ui_model_x = 0.0f;  // the model-view translation the 2D layer draws with
  int16_t ui_texture = 0;
  float spacing[2] = {-1.0f, -1.0f};
};
Seen g_seen;
DrawContext* g_draw = nullptr;
DebugFont* g_font = nullptr;

int views_ok(void*, void*, uint32_t, uint32_t* lens) {
  ++g_seen.views;
  g_seen.views_pass = g_draw->pass_tag;
  // A view leaves its camera's matrix behind.
  float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 77.0f, 0, 0, 1};
  EXPECT_EQ(draw_matrix_set(g_draw, g_draw->renderer->matrices, moved), 1);
  g_draw->state->textures[0] = 42;  // and its world texture
  if (lens) *lens = 1;
  return 0;
}
int ui_ok(void*) {
  ++g_seen.ui;
  g_seen.ui_pass = g_draw->pass_tag;
  g_seen.ui_layer = g_draw->state->control >> 26;
  g_seen.ui_blend_field = (g_draw->state->blend >> 2) & 0x1Fu;
  g_seen.ui_ortho = g_draw->m.orthographic;
  g_seen.ui_model_x = g_draw->m.model_view[12];
  g_seen.ui_texture = g_draw->state->textures[0];
  g_seen.spacing[0] = g_font->style[0];
  g_seen.spacing[1] = g_font->style[1];
  return 0;
}
int overlay_ok(void*) {
  ++g_seen.overlay;
  return 0;
}
int set_ok(void*, uint32_t, void** set) {
  *set = nullptr;
  return 0;
}
int sample_ok(void*, uint32_t, uint32_t, void** set) {
  *set = nullptr;
  return 0;
}

// A race on a real renderer and draw context: the gameplay's module services name them, its
// course loader holds a loaded debug font and its scene record a rider snapshot set.
struct Race {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  RenderSettingsLink link_record = {};
  int patches = 0;
  GameplayModule* m = nullptr;
  GameModule* module = nullptr;
  ModuleLinks links = {};
  NativeActor* actor = nullptr;
  HostContext host = {};
  CourseLoader* loader = nullptr;
  DebugFont font = {};
  GameFont game_font = {};
  SceneFrameState state = {};
  SceneFrameRace race = {};
  SceneFrameOps ops = {};
  ProductSceneFrame* link = nullptr;
  SoundSystem* sound = nullptr;

  Race() {
    EXPECT_TRUE(rig.started);
    rig.bind_main_output(640, 480);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    EXPECT_EQ(frame_vertex_buffers_create(d()), 1);
    EXPECT_EQ(frame_vertex_buffer_select(d()), 1);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d(), k);
    EXPECT_EQ(game_renderer_mutex_create(rig.renderer()), 1);
    rig.settings.terrain_patches = &patches;
    rig.settings.terrain_ops = &kTerrain;
    d()->clear_mode = 1;
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(draw_list_rotate(d(), &list, 0), 1);
    EXPECT_EQ(render_settings_link_open(&link_record, &rig.settings, rig.renderer()), 0);

    m = (GameplayModule*)calloc(1, sizeof(GameplayModule));
    module = (GameModule*)calloc(1, sizeof(GameModule));
    loader = (CourseLoader*)calloc(1, sizeof(CourseLoader));
    links.services.renderer = rig.renderer();
    links.services.draw_context = d();
    module->links = &links;
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    module->host = &host;  // the engine thread is this one
    GameplayContext* g = gameplay();
    g->module = module;
    EXPECT_EQ(scene_state_make(g), 0);
    font.loaded = 1;
    font.font = &game_font;
    font.base_size[0] = 10.0f;
    font.base_size[1] = 20.0f;
    font.style[0] = font.style[1] = 7.0f;
    loader->debug_font = &font;
    g->course_slots.loader = &loader->link;
    RiderSnapshotSet** slot = rider_snapshots_slot(g);
    *slot = (RiderSnapshotSet*)calloc(1, sizeof(RiderSnapshotSet));
    rider_held_shadows_of(g);  // the record frees the set when it goes

    race.state = &state;
    race.ready = 1;
    race.render_module = 1;
    // A sound system with no services: the sound update refuses it (another owner's stage).
    sound = (SoundSystem*)calloc(1, sizeof(SoundSystem));
    race.sound = sound;
    race.owner_thread = 1;
    race.frame_limit = 144;
    race.physics_rate = 90;

    EXPECT_EQ(product_assembly_install(), 0);
    const SceneFrameOps* product = product_scene_frame_table();
    EXPECT_NE(product, nullptr);
    ops = *product;
    link = static_cast<ProductSceneFrame*>(ops.context);
    *link = ProductSceneFrame{g, &race};
    // The passes that have no product entry yet.
    ops.views_draw = views_ok;
    ops.ui_draw = ui_ok;
    ops.course_overlay_draw = overlay_ok;
    ops.draw_set_build_current = set_ok;
    ops.pose_sample = sample_ok;
    g_seen = Seen{};
    g_draw = d();
    g_font = &font;
    rig.producer.clear();
  }
  ~Race() {
    scene_frame_snapshots_free(&race, &ops);
    *link = ProductSceneFrame{};
    scene_state_free(gameplay());
    free(sound);
    free(loader);
    free(module);
    int error = 0;
    if (actor) native_actor_destroy(&actor, &error);
    free(m);
    render_settings_link_close(&link_record);
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    list.executing = 0;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
    recursive_lock_destroy(&rig.renderer()->mutex);
    rig.renderer()->mutex_created = 0;
    scene_frame_failures_close();
  }
  DrawContext* d() { return rig.d; }
  GameplayContext* gameplay() { return &m->context; }
  void** overlay_slot() { return rider_snapshots_overlay_slot(*rider_snapshots_slot(gameplay())); }
  // Waits (bounded) for the frame-limit clock to pass the tick the last pause frame took.
  void next_tick() {
    for (int i = 0; i < 200000; i++) {
      uint64_t tick = 0, wake = 0;
      ASSERT_EQ(clock_tick_at_rate(race.frame_limit, &tick, &wake), 0);
      if (tick > state.row_tick) return;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    FAIL() << "the frame-limit clock did not advance";
  }
};

// A pause frame above 60 frames a second: the frame reads the producer's options, draws the
// views and the 2D layer in the interface pass with the 2D state, resets and spaces the debug
// text, captures the 2D layer keyed by the new row, submits a counted frame and restores
// the pass mark; its sound stage has no owner yet, so the call stops there.
TEST(ProductSceneFrameServices, APauseFrameCapturesTheTwoDLayerAndSubmitsACountedFrame) {
  Race r;
  r.rig.producer.set_render_options(RenderOptions{3, -2, 100, 0x5A, 2});
  r.race.paused = 1;
  r.race.pause_capture = 1;
  r.d()->pass_tag = 1;
  const uint32_t counted = r.d()->frame_counter;
  const int32_t index = r.d()->frame_index;

  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_EINVAL);  // the sound update
  EXPECT_EQ(r.state.stage, 1u);
  EXPECT_EQ(r.d()->sticky_error, 0);
  EXPECT_EQ(r.d()->frame_counter, counted + 1);
  EXPECT_NE(r.d()->frame_index, index);
  EXPECT_EQ(r.d()->pass_tag, 1u);
  // The option cache was filled from the producer's terrain and view-rectangle bytes.
  EXPECT_EQ(r.state.option_terrain, 0x5Au);
  EXPECT_EQ(r.state.option_view_rects, 2u);
  EXPECT_EQ(g_seen.views, 1u);
  EXPECT_EQ(g_seen.views_pass, 0u);
  EXPECT_EQ(g_seen.ui, 1u);
  EXPECT_EQ(g_seen.overlay, 1u);
  EXPECT_EQ(g_seen.ui_pass, (uint32_t)DRAW_PASS_INTERFACE);
  EXPECT_EQ(g_seen.ui_layer, 25u);
  EXPECT_EQ(g_seen.ui_blend_field, 5u);
  EXPECT_EQ(g_seen.ui_ortho, 1u);
  EXPECT_EQ(g_seen.ui_model_x, r.d()->m.base[0][12]);
  EXPECT_NE(g_seen.ui_model_x, 77.0f);
  EXPECT_EQ(g_seen.ui_texture, r.d()->state_block->defaults.textures[0]);  // the 2D base state
  EXPECT_NE(g_seen.ui_texture, 42);
  EXPECT_EQ(g_seen.spacing[0], 0.0f);
  EXPECT_EQ(g_seen.spacing[1], 0.0f);
  // The scaled reset before the layer, the plain one within it.
  EXPECT_EQ(r.font.size[0], 8.0f);
  EXPECT_EQ(r.font.size[1], 16.0f);
  EXPECT_EQ(r.font.style[2], 1.0f);
  EXPECT_EQ(r.font.style[3], 0.8f);
  // The pause row's snapshot, keyed by the row, fits this context.
  ASSERT_NE(r.state.overlay_snapshot, nullptr);
  EXPECT_EQ(r.state.row, 1u);
  EXPECT_EQ(r.state.overlay_snapshot->key, 1u);
  EXPECT_EQ(draw_snapshot_check(r.state.overlay_snapshot, r.d(), 1), 0);
  EXPECT_NE(r.state.row_tick, 0u);
}

// The extra frame of that pause replays the snapshot on a deferred frame that the counted
// frame number does not see; a row the snapshot was not taken for is refused by the check.
TEST(ProductSceneFrameServices, ThePauseExtraFrameReplaysTheSnapshotOnADeferredFrame) {
  Race r;
  r.race.paused = 1;
  r.race.pause_capture = 1;
  ASSERT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_EINVAL);
  r.state.stage = 0;  // the sound stages are another owner's
  ASSERT_NE(r.state.overlay_snapshot, nullptr);
  r.next_tick();
  const uint32_t counted = r.d()->frame_counter;
  const int32_t index = r.d()->frame_index;
  uint64_t wake = 0;
  EXPECT_EQ(scene_extra_frame(&r.race, &r.ops, 144, 1, &wake), 0);
  EXPECT_EQ(r.d()->sticky_error, 0);
  EXPECT_EQ(r.d()->frame_counter, counted);
  EXPECT_NE(r.d()->frame_index, index);
  EXPECT_EQ(g_seen.views, 2u);
  // Too soon for another extra frame; then a snapshot of another row no longer fits.
  EXPECT_EQ(scene_extra_frame(&r.race, &r.ops, 144, 1, &wake), ZARN_EAGAIN);
  r.next_tick();
  r.state.row = 2;
  EXPECT_EQ(scene_extra_frame(&r.race, &r.ops, 144, 1, &wake), ZARN_EAGAIN);
  EXPECT_EQ(g_seen.views, 2u);
}

// The rider snapshot set's overlay slot: a capture keyed by the simulation row is what the
// replay-interpolated extra frame takes and checks against that row; the next full frame
// frees it; a set freed with a snapshot in its slot frees the snapshot too (the leak check
// of the sanitizer build sees it).
TEST(ProductSceneFrameServices, TheOverlaySlotHoldsTheSnapshotTheInterpolatedExtraFrameReplays) {
  Race r;
  uint32_t entries = 0, vertices = 0;
  ASSERT_EQ(r.ops.bank_counts(r.ops.context, &entries, &vertices), 0);
  EXPECT_EQ(entries, r.list.banks[r.d()->frame_index & 1].count);
  EXPECT_EQ(vertices, r.d()->frame_vertex_count);
  ASSERT_EQ(r.ops.overlay_slot_capture(r.ops.context, 9, entries, vertices), 0);
  ASSERT_NE(*r.overlay_slot(), nullptr);
  EXPECT_EQ(static_cast<DrawSnapshot*>(*r.overlay_slot())->key, 9u);
  EXPECT_EQ(r.ops.overlay_slot_take(r.ops.context), *r.overlay_slot());

  r.race.rider_set_held = 1;
  r.race.row = 10;  // not the row the slot was captured for
  uint64_t wake = 0;
  EXPECT_EQ(scene_extra_frame(&r.race, &r.ops, 144, 1, &wake), ZARN_EAGAIN);
  EXPECT_EQ(g_seen.views, 0u);
  r.race.row = 9;
  const uint32_t counted = r.d()->frame_counter;
  EXPECT_EQ(scene_extra_frame(&r.race, &r.ops, 144, 1, &wake), 0);
  EXPECT_EQ(g_seen.views, 1u);
  EXPECT_EQ(r.d()->frame_counter, counted);
  EXPECT_NE(*r.overlay_slot(), nullptr);  // kept for the next extra frame

  // A full frame frees the slot before it draws; a normal frame at limit 60 takes nothing.
  r.race.frame_limit = 60;
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_EINVAL);
  EXPECT_EQ(*r.overlay_slot(), nullptr);
  EXPECT_EQ(r.state.overlay_snapshot, nullptr);
  r.state.stage = 0;
  EXPECT_EQ(scene_extra_frame(&r.race, &r.ops, 60, 1, &wake), ZARN_EAGAIN);

  // Left in the slot when the gameplay's scene record goes (the leak check sees a miss).
  ASSERT_EQ(r.ops.overlay_slot_capture(r.ops.context, 11, entries, vertices), 0);
  ASSERT_NE(*r.overlay_slot(), nullptr);
  EXPECT_EQ(scene_state_free(r.gameplay()), 0);
  EXPECT_EQ(r.ops.overlay_slot_take(r.ops.context), nullptr);
}

void no_draw(void*, DrawContext*) {}
const DrawHandler kNoDraw = no_draw;

// Without the renderer's links the services refuse rather than draw elsewhere, and the
// frame stops at its first failed step with the failure's line.
TEST(ProductSceneFrameServices, AGameplayWithoutItsRendererIsRefused) {
  Race r;
  // The counts are the current bank's.
  DrawCommand command = {&kNoDraw};
  RenderStateRecord record = render_state_default_record();
  ASSERT_NE(draw_list_add(r.d(), &r.list, &command, &record), nullptr);
  r.d()->frame_vertex_count = 6;
  uint32_t current = 0, frame_vertices = 0;
  ASSERT_EQ(r.ops.bank_counts(r.ops.context, &current, &frame_vertices), 0);
  EXPECT_EQ(current, 1u);
  EXPECT_EQ(frame_vertices, 6u);

  r.links.services.renderer = nullptr;
  uint32_t word = 7, entries = 7, vertices = 7, empty = 7;
  EXPECT_EQ(r.ops.render_options(r.ops.context, &word), ZARN_ENODATA);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(r.ops.bank_counts(r.ops.context, &entries, &vertices), ZARN_ENODATA);
  EXPECT_EQ(r.ops.renderer_ready(r.ops.context, &empty), ZARN_ENODATA);
  EXPECT_EQ(empty, 0u);
  EXPECT_EQ(r.ops.hud_view_begin(r.ops.context), ZARN_ENODATA);
  EXPECT_EQ(r.ops.renderer_frame(r.ops.context), ZARN_ENODATA);
  EXPECT_EQ(r.ops.pass_mark_get(r.ops.context), 0u);
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_ENODATA);
  EXPECT_EQ(g_seen.views, 0u);
  EXPECT_EQ(r.state.stage, 0u);
  // Without the debug font the 2D view's style reset fails the frame.
  r.links.services.renderer = r.rig.renderer();
  r.loader->debug_font = nullptr;
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_ENODATA);
  EXPECT_EQ(g_seen.views, 1u);
  EXPECT_EQ(g_seen.ui, 0u);
  EXPECT_EQ(r.state.stage, 0u);
}

}  // namespace frame_services

}  // namespace

namespace {

// The UI entry draws the gameplay's UI manager over the 2D view the frame set up; a gameplay
// without one fails the frame at the UI step.
TEST(ProductSceneFrameServices, TheUiStepDrawsTheGameplaysUiManager) {
  frame_services::Race r;
  const SceneFrameOps* product = product_scene_frame_table();
  ASSERT_NE(product, nullptr);
  r.ops.ui_draw = product->ui_draw;
  testing::internal::CaptureStderr();
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_ENODATA);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SCENE_DRAW_FAILURE line=356 error=120"), std::string::npos) << err;
  EXPECT_EQ(frame_services::g_seen.overlay, 0u);
  EXPECT_EQ(r.font.style[0], 0.0f);  // the spacing was cleared before the UI

  UiManager manager;
  ui_manager_init(&manager);
  r.gameplay()->ui_manager = &manager;
  const uint32_t counted = r.d()->frame_counter;
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_EINVAL);  // the sound update
  EXPECT_EQ(frame_services::g_seen.overlay, 1u);
  EXPECT_EQ(r.d()->frame_counter, counted + 1);
  r.gameplay()->ui_manager = nullptr;
}

}  // namespace

namespace {

int movie_views_ok(void*) { return 0; }
void lens_callback(void*) {}

// A frame started while the module's movie plays clears the renderer's per-frame callback
// before its submit, captures nothing, and draws no movie picture while none plays.
TEST(ProductSceneFrameServices, AMovieFrameClearsTheRenderersFrameCallback) {
  frame_services::Race r;
  r.ops.movie_views = movie_views_ok;
  r.race.movie_playing = 1;
  r.race.paused = 1;
  r.race.pause_capture = 1;
  int data = 0;
  r.d()->frame_callback = lens_callback;
  r.d()->frame_callback_data = &data;
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_EINVAL);  // the sound update
  EXPECT_EQ(r.state.stage, 1u);
  EXPECT_EQ(r.state.movie, 1u);
  EXPECT_EQ(r.d()->frame_callback, nullptr);
  EXPECT_EQ(r.d()->frame_callback_data, nullptr);
  EXPECT_EQ(r.state.overlay_snapshot, nullptr);
  EXPECT_EQ(frame_services::g_seen.ui, 1u);
  // Its one debug text reset is the scaled one.
  EXPECT_EQ(r.font.size[0], 8.0f);
  EXPECT_EQ(r.font.size[1], 16.0f);
  // A normal frame leaves the callback to the lens, and its plain resets keep the sizes.
  r.font.size[0] = r.font.size[1] = 3.0f;
  r.state.stage = 0;
  r.race.movie_playing = 0;
  r.d()->frame_callback = lens_callback;
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_EINVAL);
  EXPECT_EQ(r.d()->frame_callback, lens_callback);
  EXPECT_EQ(r.font.size[0], 8.0f);
  r.d()->frame_callback = nullptr;
  r.d()->frame_callback_data = nullptr;
}

// The menu skin's answer: both user links set (the in-game menu is up) fails a normal frame
// at its first 2D step with 129; a skin without its image is the skin's own 120.
TEST(ProductSceneFrameServices, TheMenuSkinBeingUpFailsTheNormalFrame) {
  frame_services::Race r;
  MenuSkinImage image = {};
  MenuSkin skin = {};
  skin.image = &image;
  GameplayMenuSkin menu = {};
  menu.skin = &skin;
  r.gameplay()->course_slots.menu_skin = &menu;
  int a = 0, b = 0;
  image.user_links[0] = &a;
  struct Reset {
    GameplayContext* g;
    ~Reset() { g->course_slots.menu_skin = nullptr; }
  } reset{r.gameplay()};
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_EINVAL);  // one link: not up
  EXPECT_EQ(frame_services::g_seen.ui, 1u);
  r.state.stage = 0;
  image.user_links[1] = &b;
  testing::internal::CaptureStderr();
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), 129);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SCENE_DRAW_FAILURE line=353 error=129"), std::string::npos) << err;
  EXPECT_EQ(frame_services::g_seen.ui, 1u);
  skin.image = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(scene_frame_draw(&r.race, &r.ops), ZARN_ENODATA);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("line=353 error=120"), std::string::npos) << err;
}

}  // namespace
