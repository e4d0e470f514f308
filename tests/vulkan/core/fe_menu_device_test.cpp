// The front end's menu frame and its extra frames through the real title host, title
// producer and request executor over the Vulkan render core on lavapipe. A page of labels on
// the process's UI manager goes through fe_menu_frame_draw at a 144 Hz display rate (the UI
// captured into the held snapshot, the renderer's frame), then two extra frames through
// fe_process_capture replay it. The renderer runs a frame's UI in the next frame before its
// present, so the first extra frame presents the menu frame's UI and the second the replayed
// one: read back from the device, both show the labels where their bounds say and do not
// differ (the character slots, the camera's part, are doubles that draw nothing).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/scene_assets.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "tests/support/pixel_box.h"
#include "tests/support/title_device_rig.h"
#include "tests/support/ui_draw_rig.h"
#include "tests/support/vk_fixture.h"
#include "ui/core/ui_manager.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"

namespace {

// ---- the process's doubles: the display rate, its ticks and the character slots ----
uint64_t g_tick = 0;
int32_t g_slot_draws = 0;
int rate_of(void*, ShellContext*, uint32_t* rate) {
  *rate = 144;
  return 0;
}
int tick(void*, uint32_t, uint64_t* index, uint64_t* deadline) {
  *index = g_tick;
  *deadline = 0;
  return 0;
}
FeServiceOps services_table() {
  FeServiceOps t = *fe_service_ops_default();
  t.display_rate = rate_of;
  t.tick_at_rate = tick;
  return t;
}
const FeServiceOps kServices = services_table();
int cdraw(void*, void*, DrawContext*, DrawCommandList*, const void*, MatrixStack*, int32_t, uint32_t*) {
  ++g_slot_draws;
  return 1;
}
FrontScreenOps screens_table() {
  FrontScreenOps t = *front_screen_ops_unbuilt();
  t.charscene_draw = cdraw;
  return t;
}
const FrontScreenOps kScreens = screens_table();
int sound_frames = 0;
int sframe(void*, SoundSystem*, float) {
  ++sound_frames;
  return 0;
}
FeSoundOps sound_table() {
  FeSoundOps t = *fe_sound_ops();
  t.frame = sframe;
  return t;
}
int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

struct MenuProcess;

class FeMenuDevice : public TitleDeviceTest {
 protected:
  void SetUp() override {
    previous_services_ = fe_service_ops_install(&kServices);
    previous_screens_ = front_screen_ops_install(&kScreens);
    sound_ops_ = sound_table();
    previous_sound_ = fe_sound_ops_install(&sound_ops_);
    TitleDeviceTest::SetUp();
  }

  void TearDown() override {
    TitleDeviceTest::TearDown();
    fe_sound_ops_install(previous_sound_);
    front_screen_ops_install(previous_screens_);
    fe_service_ops_install(previous_services_);
  }

  const FeServiceOps* previous_services_ = nullptr;
  const FrontScreenOps* previous_screens_ = nullptr;
  const FeSoundOps* previous_sound_ = nullptr;
  FeSoundOps sound_ops_ = {};

  // The frames of a test on the engine thread: the renderer's targets, list, pools and the
  // page's font texture set up, the process opened over them, `frames` run, all undone.
  bool frames(MenuProcess* mp, const std::function<void(DrawContext*)>& frames);
};

// The front-end process's records around the page: the module registered with the test's
// host (the owner check), the shell context, the process with the page's manager.
struct MenuProcess {
  TestFontObject font;
  FontSet fonts = {};
  UiTextStyle style = {};
  LocTextSet texts;
  UiLayoutLoader loader = {};
  UiManager manager;
  ScreenLog log;
  std::unique_ptr<ScreenDouble> screen;
  lui::Bytes file;
  UiPage* page = nullptr;
  GameModule* module = nullptr;
  GameLoop loop = {};
  ModuleServices services = {};
  int32_t priority = 0;
  ShellSceneRecord scene = {};
  ShellSoundHolder sound = {};
  ShellCharacterSet characters = {};
  UiPadRecord pads[1] = {};
  uint32_t pad_count = 1;
  ShellContext ctx = {};
  FrontEndProcess* p = nullptr;

  MenuProcess() {
    font.font.line_height = 10;
    fonts.count = 1;
    fonts.entries[0].loaded = &font.font;
    style.break_char = '|';
    for (float& c : style.colour) c = 1.0f;
    loct_set_init(&texts);
    ui_manager_init(&manager);
    manager.fonts = &fonts;
    manager.text_style = &style;
    manager.texts = &texts;
    manager.resources = &loader;
    screen = std::make_unique<ScreenDouble>(&manager, "a", &log);
    screen->table.draw = ui_default_draw;
  }
  ~MenuProcess() {
    if (module) {
      platform_mutex_destroy(&module->mutex);
      free(module);
    }
    ui_screen_free_pages(screen->screen());
    ui_manager_detach_layouts(&manager);
  }
  UiElement* find(uint32_t id) { return ui_page_find_element(&page->table, id); }
  bool load_page() {
    const uint32_t layout = name_hash("09menu_test");
    const std::vector<lui::Bytes> nodes = {lui::node(23, 1, 0x200, uirig::label_data()),
                                           lui::node(23, 2, 0x200, uirig::label_data())};
    file = lui::file({{layout, lui::block(lui::node_list(nodes), lui::sequence_table({})), false}});
    if (!ui_manager_attach_layouts(&manager, file.data(), file.size())) return false;
    const float origin[3] = {0, 0, 0};
    if (ui_page_load(&manager, &page, screen->screen(), layout, origin) != UI_PAGE_OK) return false;
    ui_screen_open(&manager, screen->screen(), 1, 0);
    screen->base.flags |= UI_SCREEN_DRAWN;
    const float places[2][2] = {{60, 40}, {300, 260}};
    const char* words[2] = {"START", "OPTIONS"};
    for (uint32_t i = 0; i < 2; ++i) {
      UiElement* e = find(i + 1);
      e->position[0] = places[i][0];
      e->position[1] = places[i][1];
      e->size[0] = e->size[1] = 10;
      std::vector<uint16_t> t = uirig::wide(words[i]);
      uint32_t err = 0;
      if (ui_label_set_text((UiLabel*)e, t.data(), (uint32_t)t.size(), &style, &err) != 1) return false;
    }
    return true;
  }
  // On the engine thread, once the renderer exists.
  bool open(HostContext* host, GameRenderer* renderer) {
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    platform_mutex_init(&module->mutex);
    module->host = host;
    module->created = 1;
    module->start_complete = 1;
    if (game_module_register(module) != 0) return false;
    services.module = module;
    services.draw_context = &renderer->draw;
    services.renderer = renderer;
    services.file_service = reinterpret_cast<FileService*>(0x10);
    sound.system = reinterpret_cast<SoundSystem*>(0x50);  // reached only through the doubles
    services.read_priority = &priority;
    ctx.services = &services;
    ctx.loop = &loop;
    ctx.sound = &sound;
    ctx.characters = &characters;
    ctx.pads = pads;
    ctx.pad_count = &pad_count;
    scene.ui_data = &priority;
    if (shell_context_init(&ctx, &scene) != 0) return false;
    ctx.movie_bits = 0;  // the start-up movies were played
    int err = 0;
    if (!fe_process_alloc(&p, &ctx, &err)) return false;
    p->header.ops = fe_process_ops();
    p->ui = &manager;
    p->fade.value = 0.0f;
    p->characters[0].shown = p->characters[1].shown = 1;
    return true;
  }
  // The process gives back what it owns (the page's manager stays with the test) and the
  // module leaves the registry on the thread it was registered on.
  void close() {
    if (module) {
      EXPECT_EQ(game_module_unregister(module), 0);
    }
    if (!p) return;
    draw_snapshot_free(&p->snapshot);
    free(p);
    p = nullptr;
  }
};

// The ended frame's main colour image: a present hands the next frame the other of the two
// colour buffers, so the read goes to the ended one by the producer's parity turned back.
int read_ended(GraphicsBatcher* b, TitleProducer* producer, DrawContext* d, std::vector<uint8_t>* px) {
  const uint32_t next = producer->parity;
  producer->parity ^= 1u;
  int read = graphics_output_read_back(b, (uint64_t)(uintptr_t)d->main_colour_view, px->data(), px->size());
  producer->parity = next;
  return read;
}

bool FeMenuDevice::frames(MenuProcess* mp, const std::function<void(DrawContext*)>& run) {
  bool ok = false;
  int patches = 0;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  MatrixStack stack = {};
  RenderSettingsLink link = {};
  int32_t selector = -1;
  bool driven = drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    GameRenderer* r = ok ? module_.renderer : nullptr;
    DrawContext* d = r ? &r->draw : nullptr;
    if (!d) return;
    settings_->terrain_patches = &patches;
    settings_->terrain_ops = &kTerrain;
    d->clear_mode = 1;
    ok = graphics_batcher_full_viewport(d, 640, 480, 0.0f, 1.0f) &&
         draw_context_start_view(r, &stack, storage_, 8) == 1 && draw_list_create(&list, &first) == 1 &&
         frame_vertex_buffers_create(d) == 1 && frame_vertex_buffer_select(d) == 1 && prims_2d_pool_create(d) == 1;
    for (uint32_t k = 0; ok && k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d, k);
    ok = ok && (r->mutex_created || game_renderer_mutex_create(r) == 1);
    r->draw_list = &list;
    r->matrices = &stack;
    for (uint32_t i = 0; ok && i < 4; i++) ok = draw_list_rotate(d, &list, 0) == 1;
    ok = ok && render_settings_link_open(&link, settings_.get(), r) == 0;
    std::vector<uint8_t> white(256 * 256 * 4, 0xFF);
    ShpxMip mip = {white.data(), 256, 256, white.size(), 256 * 4};
    TextureCreateReport report = {};
    ok = ok && texture_slot_create_raw(d, -1, 256, 256, 1, 0, 0, &mip, &selector, &report);
    if (ok) {
      mp->font.font.selector = selector;
      mp->font.font.style.selector = (int16_t)selector;
    }
    if (!ok) ADD_FAILURE() << "the renderer's set-up failed";
    ok = ok && mp->open(host_.get(), r);
    if (!ok) ADD_FAILURE() << "the process did not open";
    if (ok) {
      *d->state = settings_->state.defaults;
      run(d);
    }
    mp->close();
    graphics_batcher_clear_queue(batcher_);
    render_settings_link_close(&link);
    r->draw_list = nullptr;
    r->matrices = nullptr;
    list.executing = 0;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d, k);
    prims_2d_pool_destroy(d);
    frame_vertex_buffers_destroy(d);
    if (selector >= 0) texture_slot_release(d, selector);
  });
  return driven && ok;
}

// The engine's draw slot shows the menus: the first-state draw records the page (its one
// sound frame run), the first extra frame presents it, the second presents the replay.
TEST_F(FeMenuDevice, TheMenuFramesLabelsAreOnTheScreenAndTheExtraFramesReplayThemUnchanged) {
  MenuProcess mp;
  ASSERT_TRUE(mp.load_page());
  const uint32_t w = 640, h = 480;
  std::vector<uint8_t> menu_px((size_t)w * h * 4, 0xEE), extra_px((size_t)w * h * 4, 0xDD);
  uint64_t menu = 1;
  int extra[2] = {-1, -1}, produced[2] = {-1, -1}, read[2] = {0, 0}, bounded[2] = {};
  int had_snapshot = 0;
  float bounds[2][4] = {};
  uint32_t sticky = 0;
  g_slot_draws = 0;
  sound_frames = 0;
  ASSERT_TRUE(frames(&mp, [&](DrawContext* d) {
    g_tick = 10;
    menu = fe_first_state_draw(&mp.p->header);
    had_snapshot = mp.p->snapshot != nullptr;
    for (uint32_t i = 0; i < 2; i++) bounded[i] = ui_label_bounds((UiLabel*)mp.find(i + 1), bounds[i]);
    for (int i = 0; i < 2 && menu == (1ull << ENGINE_RESULT_DREW_SHIFT); i++) {
      ++g_tick;
      uint64_t deadline = 0;
      int32_t made = 0;
      extra[i] = fe_process_capture(&mp.p->header, &deadline, &made);
      produced[i] = made;
      if (extra[i] == 0 && made) read[i] = read_ended(batcher_, producer_, d, i == 0 ? &menu_px : &extra_px);
    }
    sticky = (uint32_t)d->sticky_error;
  })) << failure_of(batcher_);
  ASSERT_EQ(menu, 1ull << ENGINE_RESULT_DREW_SHIFT) << failure_of(batcher_);
  EXPECT_EQ(sound_frames, 1);
  EXPECT_EQ(had_snapshot, 1);
  ASSERT_EQ(sticky, 0u) << failure_of(batcher_);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(extra[i], 0) << failure_of(batcher_);
    EXPECT_EQ(produced[i], 1);
    ASSERT_EQ(read[i], 1) << failure_of(batcher_);
  }
  // Both slots drawn in the menu frame and in each extra frame.
  EXPECT_EQ(g_slot_draws, 6);
  const float* cal = settings_->calibration;
  for (uint32_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(bounded[i], 1);
    const float* b = bounds[i];
    const float want[4] = {(b[0] - cal[0]) / cal[2], (b[1] - cal[1]) / cal[3], (b[2] - cal[0]) / cal[2],
                           (b[3] - cal[1]) / cal[3]};
    const int wx0 = std::max(0, (int)want[0] - 40), wy0 = std::max(0, (int)want[1] - 40);
    const int wx1 = std::min((int)w, (int)want[2] + 40), wy1 = std::min((int)h, (int)want[3] + 40);
    const std::vector<int> box = lit_box(menu_px, w, wx0, wy0, wx1, wy1);
    char line[160];
    snprintf(line, sizeof line, "lit %d %d %d %d, bounds %.2f %.2f %.2f %.2f", box[0], box[1], box[2], box[3],
             want[0], want[1], want[2], want[3]);
    SCOPED_TRACE(line);
    ASSERT_LT(box[0], box[2]) << "nothing drawn";
    EXPECT_NEAR((float)box[0], want[0], 1.5f);
    EXPECT_NEAR((float)box[1], want[1], 1.5f);
    EXPECT_LE((float)box[2], want[2] + 1.5f);
    EXPECT_LE((float)box[3], want[3] + 1.5f);
  }
  // The replayed frame is the menu frame, pixel for pixel.
  size_t differing = 0;
  for (size_t i = 0; i < menu_px.size(); i++) differing += menu_px[i] != extra_px[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(vk_validation_log(), "");
}

// With start-up movies left and none open the draw slot shows an opaque black frame over
// whatever the frame clears to: the next frame presents it black from corner to corner.
TEST_F(FeMenuDevice, MovieBitsLeftWithNoMovieOpenShowAnOpaqueBlackFrame) {
  MenuProcess mp;
  ASSERT_TRUE(mp.load_page());
  const uint32_t w = 640, h = 480;
  std::vector<uint8_t> px((size_t)w * h * 4, 0xEE);
  uint64_t drew[2] = {};
  int read = 0;
  uint32_t sticky = 0;
  sound_frames = 0;
  ASSERT_TRUE(frames(&mp, [&](DrawContext* d) {
    for (float& c : d->clear_colour) c = 0.5f;
    mp.ctx.movie_bits = SHELL_MOVIE_INTRO;
    for (int i = 0; i < 2; i++) drew[i] = fe_first_state_draw(&mp.p->header);
    read = read_ended(batcher_, producer_, d, &px);
    sticky = (uint32_t)d->sticky_error;
  })) << failure_of(batcher_);
  for (uint64_t r : drew) EXPECT_EQ(r, 1ull << ENGINE_RESULT_DREW_SHIFT);
  ASSERT_EQ(sticky, 0u) << failure_of(batcher_);
  ASSERT_EQ(read, 1) << failure_of(batcher_);
  EXPECT_EQ(sound_frames, 0);  // no menus, no sound frame
  size_t not_black = 0;
  for (size_t i = 0; i < px.size(); i += 4) not_black += px[i] != 0 || px[i + 1] != 0 || px[i + 2] != 0 || px[i + 3] != 255;
  EXPECT_EQ(not_black, 0u);
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
