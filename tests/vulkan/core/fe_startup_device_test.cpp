// One run of the front-end process from its creation over the synthetic disc's front-end
// folder (layouts, text tables, fonts, the start-up movies) through the real file service,
// the real movie player and the real renderer's frames over the Vulkan render core on
// lavapipe, read back from the device: each start-up movie's pictures on the screen, then
// the title (a screen double) at a 144 Hz display, whose extra frames between two updates
// replay the snapshot while the camera's part is drawn again.
//
// The front end has no 3D content of its own: what the camera places is the character
// scene's, a double here. Its first slot stands a flat marker for the scene's origin, placed
// on the screen by the translation of the view matrix the camera made current (drawn in
// screen units under a view of its own, as the UI is), so a camera moved between two frames
// moves the marker and nothing else. The slot is shown for the draws only: the update's pose
// step would bind career blocks the run's profile leaves empty. The title double draws two
// flat panels as its UI. The transition, the menu music, the pads, the profile and the sound
// system are doubles; the game data is the loaded synthetic one.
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
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/render_state.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "gfx/world/light_table.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "tests/support/check_media.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/game_module_double.h"
#include "tests/support/loaded_game_data.h"
#include "tests/support/title_device_rig.h"
#include "tests/support/vk_fixture.h"
#include "ui/core/ui_manager.h"
#include "ui/movie/movie_player.h"
#include "ui/movie/movie_surface.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/text/loc_text.h"

namespace {

constexpr uint32_t kW = 640, kH = 480;

// A rectangle in the 2D emitter's units.
struct Rect {
  float x0, y0, x1, y1;
};

// One flat, opaque quad of the 2D emitter (channels 0..128), drawn untextured.
void flat_quad(DrawContext* d, DrawCommandList* list, const Rect& r, int32_t red, int32_t green, int32_t blue) {
  const Prims2dVertex v[4] = {
      {0, 0, red, green, blue, 128, r.x0, r.y0, 0.0f},
      {1, 0, red, green, blue, 128, r.x1, r.y0, 0.0f},
      {0, 1, red, green, blue, 128, r.x0, r.y1, 0.0f},
      {1, 1, red, green, blue, 128, r.x1, r.y1, 0.0f},
  };
  const int16_t texture = d->state ? d->state->textures[0] : -1;
  if (d->state) d->state->textures[0] = -1;
  draw_emit_prims_2d(d, list, 4, v);
  if (d->state) d->state->textures[0] = texture;
}

// The title's two panels.
const Rect kPanels[2] = {{40, 40, 160, 110}, {440, 350, 600, 440}};

struct StartupRig;
StartupRig* g_run = nullptr;

// The process's records around the run; made, driven and dropped on the engine thread.
struct StartupRig {
  FileServiceRig files{check_media_files()};
  TickThread ticks = {};
  GameModule* module = nullptr;
  ModuleDouble data_module;
  LoadedGameData data;
  GameLoop loop = {};
  ModuleServices services = {};
  LocTextSet texts = {};
  WorldLights lights = {};
  int32_t priority = 10;  // the file service's runs take 1..255
  ShellSceneRecord scene = {};
  ShellSoundHolder sound = {};
  ShellCharacterSet characters = {};
  UiPadRecord pads[4] = {};
  uint32_t pad_count = 1;
  ShellContext ctx = {};
  ProfileState* profile = nullptr;
  bool ok = true;

  // Scripted and counted.
  std::vector<std::string> opened;
  uint32_t music_resumed = 0, titles = 0, slot_draws = 0, panel_draws = 0;
  uint32_t skip_pad = 99, skip_action = 0;
  uint64_t tick_index = 0;
  UiScreen* title = nullptr;
  // The marker's rectangle of each slot draw, in order.
  std::vector<Rect> markers;

  void check(bool v, int line = __builtin_LINE()) {
    if (!v) ADD_FAILURE() << "the set-up step at line " << line << " failed";
    ok = ok && v;
  }

  StartupRig(HostContext* host, GameRenderer* renderer) {
    g_run = this;
    check(files.started);
    ticks.context = &files.context;
    ticks.rate = TICK_THREAD_RATE;
    files.context.tick_count.store(1000);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    platform_mutex_init(&module->mutex);
    module->host = host;
    module->created = 1;
    module->start_complete = 1;
    check(game_module_register(module) == 0);
    int error = 0;
    check(data.start(&data_module, &error));
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    loct_set_init(&texts);
    characters.models[0] = characters.models[1] = &priority;
    characters.bank = reinterpret_cast<AnimBankSlots*>(&priority);  // reached only through the doubles
    services.module = module;
    services.draw_context = &renderer->draw;
    services.renderer = renderer;
    services.file_service = files.service;
    services.read_priority = &priority;
    services.game_data = data.service;
    services.texts = &texts;
    sound.system = reinterpret_cast<SoundSystem*>(0x50);
    sound.music = reinterpret_cast<MusicPlayer*>(0x60);
    sound.ticks = &ticks;
    sound.loading_sound = -1;
    ctx.services = &services;
    ctx.loop = &loop;
    ctx.sound = &sound;
    ctx.characters = &characters;
    ctx.lights = &lights;
    ctx.pads = pads;
    ctx.pad_count = &pad_count;
    scene.base_view[0] = scene.base_view[5] = scene.base_view[10] = scene.base_view[15] = 1.0f;
    scene.ui_data = &priority;
    check(shell_context_init(&ctx, &scene) == 0);
    // The effect textures' selectors start free, as a renderer that loaded none has them.
    memset(renderer->effect_texture_table, -1, sizeof renderer->effect_texture_table);
  }
  ~StartupRig() {
    if (ctx.frontend) {
      FrontEndProcess* p = process();
      for (int i = 0; i < 1000 && !(fe_process_retire(p) >> 40 & 1); ++i) {
      }
    }
    int32_t err = 0;
    for (int i = 0; i < 100 && !loct_unload_all(&texts, files.service, &err); ++i) {
    }
    ui_menu_memory_free(&ctx.menu_memory);
    EXPECT_EQ(game_module_unregister(module), 0);
    platform_mutex_destroy(&module->mutex);
    free(module);
    free(profile);
    g_run = nullptr;
  }
  FrontEndProcess* process() { return reinterpret_cast<FrontEndProcess*>(ctx.frontend); }
  // One engine frame of the first state: the update, then the draw with the renderer's frame;
  // the movies' clock moves one 60 Hz frame's ticks.
  uint64_t frame() {
    FrontEndProcess* p = process();
    const uint64_t r = fe_process_update(&p->header);
    const uint64_t d = fe_first_state_draw(&p->header);
    files.context.tick_count.store(files.context.tick_count.load() + ticks.rate / 60);
    return r | (engine_result_error(d) != 0 ? d : 0);
  }

  // ---- doubles ----
  static int ok0(void*, ShellContext*) { return 0; }
  static int music(void*, MusicPlayer*, int paused) {
    if (!paused) ++g_run->music_resumed;
    return 0;
  }
  static int pad(void*, const UiPadRecord* record, uint32_t action, uint32_t* connected, uint32_t* active) {
    const uint32_t index = (uint32_t)(record - g_run->pads);
    *connected = 1;
    *active = index == g_run->skip_pad && action == g_run->skip_action;
    return 1;
  }
  static int options(void*, ShellContext*, uint32_t* word) {
    *word = 0x100u;  // a language other than 0: no second intro
    return 0;
  }
  static int profile_get(void*, ShellContext*, ProfileState** out) {
    *out = g_run->profile;
    return 0;
  }
  static int rate144(void*, ShellContext*, uint32_t* rate) {
    *rate = 144;
    return 0;
  }
  static int tick(void*, uint32_t, uint64_t* index, uint64_t* deadline) {
    *index = g_run->tick_index;
    *deadline = 0;
    return 0;
  }
  static int owner(void*, ShellContext*, void (*fn)(void*), void* data, int32_t*) {
    fn(data);
    return 1;
  }
  static int movie_open(void* context, MoviePlayer* player, ShellContext* ctx, const char* path) {
    g_run->opened.push_back(path);
    return fe_service_ops_default()->movie_open(context, player, ctx, path);
  }
  static int attach_scene(void*, FrontEndProcess*, const void*) { return 1; }
  static int cstep(void*, FrontEndProcess*, const FeCharacterBinding*, uint32_t*) { return 1; }
  // The first slot stands the marker: 60 units square, centred at the screen's middle moved
  // by four units for each unit of the view's translation (the scene's origin as the camera
  // sees it). The second slot draws nothing.
  static int cdraw(void*, void* slot, DrawContext* d, DrawCommandList* list, const void*, MatrixStack* stack, int32_t,
                   uint32_t*) {
    ++g_run->slot_draws;
    FrontEndProcess* p = g_run->process();
    if (!p || slot != &p->characters[0] || !d->matrix) return 1;
    const float* m = *d->matrix;
    const float cx = 320.0f + 4.0f * m[12], cy = 240.0f - 4.0f * m[13];
    const Rect r = {cx - 30.0f, cy - 30.0f, cx + 30.0f, cy + 30.0f};
    g_run->markers.push_back(r);
    // The marker is flat: drawn in the screen's units under a view of its own, as the UI is.
    if (draw_view_push(d, stack) != 0) return 1;
    *d->state = d->renderer->settings->state.defaults;
    draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, -1.0f, 1.0f, 0, 1);
    draw_matrix_reset(d, stack);
    d->state->blend = (d->state->blend & 0xFFE00003u) | 0x00120A14u;
    d->state->state |= 3u;
    flat_quad(d, list, r, 128, 16, 16);
    draw_view_pop(d);
    draw_matrix_pop(d, stack);
    draw_context_state_pop(d);
    return 1;
  }
  static int crelease(void*, FrontEndProcess*, DrawContext*) { return 1; }
  static int transition(void*, FrontEndProcess*, UiManager*, void*, UiScreen** screen, void** controller,
                        uint32_t*) {
    *screen = nullptr;
    *controller = nullptr;
    return 1;
  }
  static int attach(void*, UiManager*, void*, uint32_t*) { return 1; }
  static int backdrop(void*, UiScreen*, void*, uint32_t*) { return 1; }
  static int free_screen(void*, UiScreen* s) {
    ui_screen_detach(s);
    if (g_run && s == g_run->title) g_run->title = nullptr;
    free(s);
    return 1;
  }
  static int create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* process, const int32_t*, uint32_t,
                    uint32_t* err) {
    if (kind != FE_SCREEN_TITLE) {
      *err = ZARN_ENOTSUP;
      return 0;
    }
    UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
    ui_screen_init(s, process->ui);
    s->handlers = &kTitleHandlers;
    s->destroy = free_screen;
    s->destroy_data = process;
    *slot = s;
    g_run->title = s;
    ++g_run->titles;
    return 1;
  }
  // The title double comes in at once and draws its two panels.
  static int title_activate(UiScreen*, uint32_t*) { return 1; }
  static int title_show(UiScreen*, int, int* done, uint32_t*) {
    *done = 1;
    return 1;
  }
  static int title_enter(UiScreen*, uint32_t, uint32_t*) { return 1; }
  static void title_draw(UiScreen*, void* context, void* target) {
    ++g_run->panel_draws;
    DrawContext* d = static_cast<DrawContext*>(context);
    flat_quad(d, static_cast<DrawCommandList*>(target), kPanels[0], 16, 128, 16);
    flat_quad(d, static_cast<DrawCommandList*>(target), kPanels[1], 16, 16, 128);
  }
  static ScreenHandlerTable title_handlers() {
    ScreenHandlerTable t = *ui_default_handlers();
    t.activate = title_activate;
    t.show_step = title_show;
    t.enter = title_enter;
    t.draw = title_draw;
    return t;
  }
  static inline const ScreenHandlerTable kTitleHandlers = title_handlers();
  static int sframe(void*, SoundSystem*, float) { return 0; }
  static int sstart(void*, SoundSystem*) { return 0; }
  static void sstop(void*, SoundSystem*, GameStepResult* out) { *out = GameStepResult{0, 1, 0}; }
  static int steardown(void*, SoundSystem*) { return 0; }
  static int sidle(void*, SoundSystem*) { return 1; }
  static uint32_t sstate(void*, SoundSystem*, uint32_t*, uint32_t*) { return 14; }
  static int sintro(void*, SoundSystem*) { return 0; }
  static constexpr FeSoundOps kSound = {nullptr, sframe, sstart, sstop, steardown, sidle, sstate, sintro};
};

FeServiceOps services_table() {
  FeServiceOps t = *fe_service_ops_default();
  t.music_set_paused = StartupRig::music;
  t.pad_action = StartupRig::pad;
  t.options_word = StartupRig::options;
  t.profile_refresh = StartupRig::ok0;
  t.profile_get = StartupRig::profile_get;
  t.characters_load = StartupRig::ok0;
  t.characters_unload = StartupRig::ok0;
  t.characters_release = StartupRig::ok0;
  t.display_rate = StartupRig::rate144;
  t.tick_at_rate = StartupRig::tick;
  t.run_on_owner = StartupRig::owner;
  t.movie_open = StartupRig::movie_open;
  return t;
}
const FeServiceOps kServices = services_table();
FrontScreenOps screens_table() {
  FrontScreenOps t = *front_screen_ops_unbuilt();
  t.charscene_attach = StartupRig::attach_scene;
  t.charscene_step = StartupRig::cstep;
  t.charscene_draw = StartupRig::cdraw;
  t.charscene_release = StartupRig::crelease;
  t.transition_create = StartupRig::transition;
  t.transition_attach = StartupRig::attach;
  t.backdrop_finish = StartupRig::backdrop;
  t.screen_create = StartupRig::create;
  return t;
}
const FrontScreenOps kScreens = screens_table();
int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

// The ended frame's main colour image (a present hands the next frame the other buffer).
int read_ended(GraphicsBatcher* b, TitleProducer* producer, DrawContext* d, std::vector<uint8_t>* px) {
  const uint32_t next = producer->parity;
  producer->parity ^= 1u;
  int read = graphics_output_read_back(b, (uint64_t)(uintptr_t)d->main_colour_view, px->data(), px->size());
  producer->parity = next;
  return read;
}

const uint8_t* at(const std::vector<uint8_t>& px, uint32_t x, uint32_t y) { return px.data() + ((size_t)y * kW + x) * 4; }
uint32_t luma(const uint8_t* p) { return (uint32_t)p[0] + p[1] + p[2]; }

class FeStartupDevice : public TitleDeviceTest {
 protected:
  void SetUp() override {
    previous_services_ = fe_service_ops_install(&kServices);
    previous_screens_ = front_screen_ops_install(&kScreens);
    previous_sound_ = fe_sound_ops_install(&StartupRig::kSound);
    previous_movie_ = texture_movie_ops_install(movie_texture_ops());
    TitleDeviceTest::SetUp();
  }

  void TearDown() override {
    // The run's records and the renderer's set-up go whatever the test's body left.
    if (set_up_) drive([&] { close(); });
    TitleDeviceTest::TearDown();
    texture_movie_ops_install(previous_movie_);
    fe_sound_ops_install(previous_sound_);
    front_screen_ops_install(previous_screens_);
    fe_service_ops_install(previous_services_);
  }

  // On the engine thread: the renderer's targets, list, pools and vertex buffers, then the rig.
  bool open() {
    set_up_ = true;
    bool ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    GameRenderer* r = ok ? module_.renderer : nullptr;
    DrawContext* d = r ? &r->draw : nullptr;
    if (!d) return false;
    settings_->terrain_patches = &patches_;
    settings_->terrain_ops = &kTerrain;
    d->clear_mode = 1;
    ok = graphics_batcher_full_viewport(d, kW, kH, 0.0f, 1.0f) &&
         draw_context_start_view(r, &stack_, storage_, 8) == 1 && draw_list_create(&list_, &first_) == 1 &&
         frame_vertex_buffers_create(d) == 1 && frame_vertex_buffer_select(d) == 1 && prims_2d_pool_create(d) == 1;
    for (uint32_t k = 0; ok && k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d, k);
    ok = ok && (r->mutex_created || game_renderer_mutex_create(r) == 1);
    r->draw_list = &list_;
    r->matrices = &stack_;
    for (uint32_t i = 0; ok && i < 4; i++) ok = draw_list_rotate(d, &list_, 0) == 1;
    ok = ok && render_settings_link_open(&link_, settings_.get(), r) == 0;
    if (!ok) return false;
    *d->state = settings_->state.defaults;
    run_ = std::make_unique<StartupRig>(host_.get(), r);
    return run_->ok;
  }
  void close() {
    run_.reset();
    GameRenderer* r = module_.renderer;
    if (!r) return;
    DrawContext* d = &r->draw;
    graphics_batcher_clear_queue(batcher_);
    render_settings_link_close(&link_);
    r->draw_list = nullptr;
    r->matrices = nullptr;
    list_.executing = 0;
    draw_list_destroy(&list_);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d, k);
    prims_2d_pool_destroy(d);
    frame_vertex_buffers_destroy(d);
  }
  DrawContext* d() { return &module_.renderer->draw; }
  int read(std::vector<uint8_t>* px) { return read_ended(batcher_, producer_, d(), px); }

  const FeServiceOps* previous_services_ = nullptr;
  const FrontScreenOps* previous_screens_ = nullptr;
  const FeSoundOps* previous_sound_ = nullptr;
  const TextureMovieOps* previous_movie_ = nullptr;
  bool set_up_ = false;
  int patches_ = 0;
  DrawCommandList list_ = {};
  DrawListEntry* first_ = nullptr;
  MatrixStack stack_ = {};
  RenderSettingsLink link_ = {};
  std::unique_ptr<StartupRig> run_;
};

// Whether a read-back frame shows a start-up movie's picture: the synthetic pictures are
// darker on their left half than on their right, so a picture is never one colour.
bool shows_picture(const std::vector<uint8_t>& px, std::string* why, uint32_t* shade) {
  uint32_t l = kW, t = kH, rt = 0, b = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t* c = at(px, x, y);
      if (!(c[0] || c[1] || c[2])) continue;
      l = std::min(l, x);
      t = std::min(t, y);
      rt = std::max(rt, x + 1);
      b = std::max(b, y + 1);
    }
  }
  *why = "lit " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(rt) + " " + std::to_string(b);
  if (rt <= l + 8 || b <= t + 8) return false;
  const uint32_t y = (t + b) / 2, q = (rt - l) / 4;
  const uint32_t left = luma(at(px, l + q, y)), right = luma(at(px, rt - 1 - q, y));
  *why += ", left " + std::to_string(left) + " right " + std::to_string(right);
  *shade = right;
  return right > left + 60;
}

// The rectangle of the emitter's units r in read-back pixels, grown by a pixel for the
// edges' rounding.
Rect to_pixels(const float* cal, const Rect& r) {
  return {(r.x0 - cal[0]) / cal[2] - 1.0f, (r.y0 - cal[1]) / cal[3] - 1.0f, (r.x1 - cal[0]) / cal[2] + 1.0f,
          (r.y1 - cal[1]) / cal[3] + 1.0f};
}
bool inside(const Rect& r, uint32_t x, uint32_t y) {
  return (float)x >= r.x0 && (float)x < r.x1 && (float)y >= r.y0 && (float)y < r.y1;
}

// From the creation to the title: the load over the folder's files, the start, the three
// movies in their order (the second skipped from pad 2) each read back showing its picture,
// the menu music back once, then the title's menu frames at 144 Hz; between two updates the
// camera moves and the extra frames show the marker moved and the title's panels unchanged.
TEST_F(FeStartupDevice, FromTheCreationThroughTheMoviesToTheTitleAndItsExtraFrames) {
  bool opened = false;
  ASSERT_TRUE(drive([&] { opened = open(); })) << "the set-up did not end";
  ASSERT_TRUE(opened) << failure_of(batcher_);
  StartupRig& r = *run_;

  // The creation, the load and the start.
  int err = 0, rc = ZARN_EBUSY;
  int32_t started = ZARN_EBUSY;
  bool created = false;
  ASSERT_TRUE(drive([&] {
    created = fe_process_create(&r.ctx, 1, &err);
    FrontEndProcess* p = r.process();
    if (!created || !p) return;
    for (int i = 0; i < 2000 && rc == ZARN_EBUSY; ++i) rc = fe_process_load_step(p);
    for (int i = 0; rc == 0 && i < 100 && started == ZARN_EBUSY; ++i) started = fe_process_start(&p->header);
    // The loop takes the started process as its current one.
    r.loop.current = r.loop.next;
    r.loop.next = nullptr;
  }));
  ASSERT_TRUE(created) << err;
  FrontEndProcess* p = r.process();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(rc, 0) << "load phase " << p->load_phase;
  ASSERT_EQ(started, 0) << "start stage " << p->start_stage;
  ASSERT_EQ(r.titles, 1u);
  ASSERT_NE(r.title, nullptr);
  EXPECT_EQ(r.ctx.movie_bits, (uint32_t)SHELL_MOVIE_ALL);

  // The movies: every fourth frame with a movie open is read back from the device.
  std::vector<uint8_t> px((size_t)kW * kH * 4, 0);
  uint32_t reads_of[4] = {}, pictures_of[4] = {};
  std::string last_why[4];
  std::vector<uint32_t> shades_of[4];
  uint64_t failed = 0;
  int frames = 0, unread = 0;
  ASSERT_TRUE(drive([&] {
    for (; frames < 3000 && (r.ctx.movie_bits || p->movie); ++frames) {
      if (r.opened.size() == 2 && p->movie && p->movie->frames > 3) {
        r.skip_pad = 2;
        r.skip_action = 112;
      } else {
        r.skip_pad = 99;
      }
      const uint64_t res = r.frame();
      if (engine_result_error(res)) {
        failed = res;
        return;
      }
      const size_t movie = r.opened.size();
      if (p->movie && p->movie->frames > 2 && frames % 4 == 0 && movie < 4) {
        if (read(&px) != 1) {
          ++unread;
          continue;
        }
        ++reads_of[movie];
        uint32_t shade = 0;
        if (shows_picture(px, &last_why[movie], &shade)) {
          ++pictures_of[movie];
          shades_of[movie].push_back(shade);
        }
      }
    }
  }));
  ASSERT_EQ(engine_result_error(failed), 0) << "frame " << frames << " movie " << r.opened.size() << " "
                                            << failure_of(batcher_);
  EXPECT_EQ(unread, 0) << failure_of(batcher_);
  EXPECT_EQ(r.opened, (std::vector<std::string>{kFeMovieFirst, kFeMovieSecond, kFeMovieIntro}));
  EXPECT_EQ(r.ctx.movie_bits, 0u);
  EXPECT_EQ(p->movie, nullptr);
  EXPECT_EQ(r.music_resumed, 1u) << "the menu music comes back once, after the last movie";
  for (size_t m = 1; m <= 3; ++m) {
    SCOPED_TRACE(m);
    ASSERT_GT(reads_of[m], 0u);
    // The frame read is the one ended last: the first read of a movie may still be the
    // black frame before its first picture.
    EXPECT_GE(pictures_of[m] + 1, reads_of[m]) << last_why[m];
    EXPECT_GT(pictures_of[m], 0u) << last_why[m];
    // The pictures move on: a movie held at one picture shows one shade throughout.
    std::vector<uint32_t> shades = shades_of[m];
    std::sort(shades.begin(), shades.end());
    const size_t kinds = (size_t)(std::unique(shades.begin(), shades.end()) - shades.begin());
    EXPECT_GE(kinds, m == 2 ? 1u : 3u) << "distinct pictures read back";
  }

  // The title's menu frames at 144 Hz with the camera looking straight down its axis, then
  // one more menu frame and, before the next update, three extra frames; the camera moves
  // before the second. Each frame read back presents the one before it.
  std::vector<std::vector<uint8_t>> shots(4, std::vector<uint8_t>((size_t)kW * kH * 4, 0));
  int reads[4] = {}, extra[3] = {-1, -1, -1}, produced[3] = {};
  uint32_t sticky = 0, panels_before = 0;
  size_t markers_before = 0;
  ASSERT_TRUE(drive([&] {
    r.skip_pad = 99;
    const float straight[4] = {0, 0, 0, 1}, at_rest[3] = {0, 0, -195}, moved[3] = {-30, 10, -195};
    memcpy(p->camera.rotation, straight, sizeof straight);
    memcpy(p->camera.position, at_rest, sizeof at_rest);
    fe_camera_set_transform(&p->camera, r.scene.base_view);
    // The character scene double shows its first slot for the draws only: its pose step in
    // the update would bind the career blocks, which the run's profile leaves empty.
    for (int i = 0; i < 4; ++i) {
      p->characters[0].shown = 0;
      if (engine_result_error(fe_process_update(&p->header))) return;
      p->characters[0].shown = 1;
      if (engine_result_error(fe_first_state_draw(&p->header))) return;
    }
    if (!p->snapshot) return;
    markers_before = r.markers.size();
    panels_before = r.panel_draws;
    reads[0] = read(&shots[0]);
    for (int i = 0; i < 3; ++i) {
      if (i == 1) {
        memcpy(p->camera.position, moved, sizeof moved);
        fe_camera_set_transform(&p->camera, r.scene.base_view);
      }
      r.tick_index = p->last_extra_tick + 1;
      uint64_t deadline = 0;
      int32_t made = 0;
      extra[i] = fe_process_capture(&p->header, &deadline, &made);
      produced[i] = made;
      if (extra[i] != 0 || !made) return;
      reads[i + 1] = read(&shots[i + 1]);
    }
    sticky = (uint32_t)d()->sticky_error;
  }));
  ASSERT_EQ(sticky, 0u) << failure_of(batcher_);
  ASSERT_NE(p->snapshot, nullptr) << "a menu frame above 60 Hz keeps its UI";
  EXPECT_EQ(p->snapshot_rate, 144u);
  EXPECT_EQ(p->ui->stack_first, r.title) << "the title is the screen on top";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(extra[i], 0) << failure_of(batcher_);
    ASSERT_EQ(produced[i], 1);
  }
  for (int i = 0; i < 4; ++i) ASSERT_EQ(reads[i], 1) << i << " " << failure_of(batcher_);
  EXPECT_EQ(r.panel_draws, panels_before) << "the extra frames replay the title's panels, they do not draw them";
  ASSERT_EQ(r.markers.size(), markers_before + 3) << "each extra frame draws the camera's part again";

  const float* cal = settings_->calibration;
  const Rect still = to_pixels(cal, r.markers[markers_before]);
  const Rect shifted = to_pixels(cal, r.markers[markers_before + 1]);
  EXPECT_GT(shifted.x0, still.x0 + 60.0f) << "the camera moved the marker";
  // The panels are on every frame, at their places.
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 2; ++k) {
      const Rect pr = to_pixels(cal, kPanels[k]);
      const uint8_t* c = at(shots[s], (uint32_t)((pr.x0 + pr.x1) / 2), (uint32_t)((pr.y0 + pr.y1) / 2));
      SCOPED_TRACE(std::to_string(s) + " panel " + std::to_string(k));
      EXPECT_GT(c[k == 0 ? 1 : 2], 200);
      EXPECT_LT(c[0], 60);
    }
  }
  // Which read shows the marker where: the reads present the frame before them.
  auto marker_at = [&](const std::vector<uint8_t>& px, const Rect& m) {
    const uint8_t* c = at(px, (uint32_t)((m.x0 + m.x1) / 2), (uint32_t)((m.y0 + m.y1) / 2));
    return c[0] > 200 && c[1] < 60;
  };
  std::string where;
  for (int s = 0; s < 4; ++s)
    where += std::to_string(marker_at(shots[s], still)) + std::to_string(marker_at(shots[s], shifted)) + " ";
  SCOPED_TRACE("marker still/shifted by read: " + where);
  // The read after the first extra frame presents the menu frame (the marker still), the one
  // after the second presents the first extra frame (the marker still, the UI replayed), the
  // one after the third the second (the marker moved).
  EXPECT_TRUE(marker_at(shots[1], still) && !marker_at(shots[1], shifted));
  EXPECT_TRUE(marker_at(shots[2], still) && !marker_at(shots[2], shifted));
  EXPECT_TRUE(marker_at(shots[3], shifted) && !marker_at(shots[3], still));
  // The menu frame and the replayed frames: equal where the marker is not, pixel for pixel.
  for (int s = 2; s < 4; ++s) {
    SCOPED_TRACE(s);
    size_t outside = 0, within = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        if (memcmp(at(shots[1], x, y), at(shots[s], x, y), 4) == 0) continue;
        (inside(still, x, y) || inside(shifted, x, y) ? within : outside)++;
      }
    }
    EXPECT_EQ(outside, 0u);
    if (s == 2) {
      EXPECT_EQ(within, 0u) << "the same camera, the same frame";
    } else {
      EXPECT_GT(within, 3000u) << "the marker left its place and took the new one";
    }
  }
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
