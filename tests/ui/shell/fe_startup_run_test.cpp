// One run of the front-end process from its creation over the synthetic disc's front-end
// folder, through the real file service: the load's text tables, layouts, effect textures
// and world lights; the three start-up movies opened, decoded and drawn by the real movie
// player through the first-state draw and the renderer's frame; then the title (a screen
// double) at a 144 Hz display, whose menu frames take the snapshot the extra frames replay.
// The character scene, the transition, the menu music, the pads, the profile and the sound
// system are doubles; the game data is the loaded synthetic one.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "files/recursive_lock.h"
#include "files/scene_assets.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "gfx/world/light_table.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "tests/support/check_media.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/game_module_double.h"
#include "tests/support/loaded_game_data.h"
#include "tests/support/loading_page_rig.h"
#include "ui/core/ui_manager.h"
#include "ui/movie/movie_player.h"
#include "ui/movie/movie_surface.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/text/loc_text.h"

namespace {

struct RunRig;
RunRig* g_run = nullptr;

struct RunRig {
  FileServiceRig files{check_media_files()};
  TickThread ticks = {};
  DrawRig draw;
  FrameParts frame_parts{draw};
  DrawCommandList& list = frame_parts.list;
  const TextureMovieOps* old_movie_ops = nullptr;
  NativeActor* actor = nullptr;
  HostContext host = {};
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
  const FeServiceOps* old_services = nullptr;
  const FeSoundOps* old_sound = nullptr;
  const FrontScreenOps* old_screens = nullptr;
  FeServiceOps service_ops = {};
  FrontScreenOps screen_ops = {};

  // Scripted and counted.
  std::vector<std::string> opened;
  uint32_t music_resumed = 0, music_paused = 0, titles = 0, slot_draws = 0;
  uint32_t skip_pad = 99, skip_action = 0;
  uint64_t tick_index = 0;
  UiScreen* title = nullptr;

  void check(bool v, int line = __builtin_LINE()) {
    if (!v) ADD_FAILURE() << "the set-up step at line " << line << " failed";
    ok = ok && v;
  }

  RunRig() {
    g_run = this;
    av_log_set_level(AV_LOG_QUIET);
    check(files.started);
    ticks.context = &files.context;
    ticks.rate = TICK_THREAD_RATE;
    files.context.tick_count.store(1000);
    int error = 0;
    check(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    platform_mutex_init(&module->mutex);
    module->host = &host;
    module->created = 1;
    module->start_complete = 1;
    check(game_module_register(module) == 0);
    check(data.start(&data_module, &error));
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    old_movie_ops = texture_movie_ops_install(movie_texture_ops());
    check(frame_parts.ok);
    draw.module.ready = 1;
    draw.module.matrices = draw.stack;
    loct_set_init(&texts);

    service_ops = *fe_service_ops_default();
    service_ops.music_set_paused = music;
    service_ops.pad_action = pad;
    service_ops.options_word = options;
    service_ops.profile_refresh = ok0;
    service_ops.profile_get = profile_get;
    service_ops.characters_load = ok0;
    service_ops.characters_unload = ok0;
    service_ops.characters_release = ok0;
    service_ops.display_rate = rate144;
    service_ops.tick_at_rate = tick;
    service_ops.run_on_owner = owner;
    service_ops.movie_open = movie_open;
    old_services = fe_service_ops_install(&service_ops);
    old_sound = fe_sound_ops_install(&kSound);
    screen_ops = *front_screen_ops_unbuilt();
    screen_ops.charscene_attach = attach_scene;
    screen_ops.charscene_step = cstep;
    screen_ops.charscene_draw = cdraw;
    screen_ops.charscene_release = crelease;
    screen_ops.transition_create = transition;
    screen_ops.transition_attach = attach;
    screen_ops.backdrop_finish = backdrop;
    screen_ops.screen_create = create;
    old_screens = front_screen_ops_install(&screen_ops);

    characters.models[0] = characters.models[1] = &priority;
    characters.bank = reinterpret_cast<AnimBankSlots*>(&priority);  // reached only through the doubles
    services.module = module;
    services.draw_context = draw.d;
    services.renderer = draw.renderer();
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
    memset(draw.renderer()->effect_texture_table, -1, sizeof draw.renderer()->effect_texture_table);
  }
  // What the batcher was handed is dropped between frames: no device consumes it here.
  void settle() {
    graphics_batcher_clear_queue(draw.batcher);
    draw.producer.clear();
    list.executing = 0;
    draw.renderer()->draw_list = &list;
  }
  ~RunRig() {
    if (ctx.frontend) {
      FrontEndProcess* p = reinterpret_cast<FrontEndProcess*>(ctx.frontend);
      for (int i = 0; i < 1000 && !(fe_process_retire(p) >> 40 & 1); ++i) settle();
    }
    int32_t err = 0;
    for (int i = 0; i < 100 && !loct_unload_all(&texts, files.service, &err); ++i) {
    }
    settle();
    texture_movie_ops_install(old_movie_ops);
    fe_service_ops_install(old_services);
    fe_sound_ops_install(old_sound);
    front_screen_ops_install(old_screens);
    ui_menu_memory_free(&ctx.menu_memory);
    game_module_unregister(module);
    platform_mutex_destroy(&module->mutex);
    free(module);
    free(profile);
    int error = 0;
    native_actor_destroy(&actor, &error);
    g_run = nullptr;
  }
  FrontEndProcess* process() { return reinterpret_cast<FrontEndProcess*>(ctx.frontend); }
  // One engine frame of the first state: the update, then the draw with the renderer's frame;
  // the movies' clock moves one 60 Hz frame's ticks.
  uint64_t frame() {
    FrontEndProcess* p = process();
    const uint64_t r = fe_process_update(&p->header);
    const uint64_t d = fe_first_state_draw(&p->header);
    settle();
    files.context.tick_count.store(files.context.tick_count.load() + ticks.rate / 60);
    return r | (engine_result_error(d) != 0 ? d : 0);
  }

  // ---- doubles ----
  static int ok0(void*, ShellContext*) { return 0; }
  static int music(void*, MusicPlayer*, int paused) {
    ++(paused ? g_run->music_paused : g_run->music_resumed);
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
  static int cdraw(void*, void*, DrawContext*, DrawCommandList*, const void*, MatrixStack*, int32_t, uint32_t*) {
    ++g_run->slot_draws;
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
  // The title double comes in at once and then runs on the default input and draw.
  static int title_activate(UiScreen*, uint32_t*) { return 1; }
  static int title_show(UiScreen*, int, int* done, uint32_t*) {
    *done = 1;
    return 1;
  }
  static int title_enter(UiScreen*, uint32_t, uint32_t*) { return 1; }
  static ScreenHandlerTable title_handlers() {
    ScreenHandlerTable t = *ui_default_handlers();
    t.activate = title_activate;
    t.show_step = title_show;
    t.enter = title_enter;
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

// From the creation to the title: the load over the folder's files, the start, the three
// movies in their order (the second skipped from pad 2), the menu music back once, then
// menu frames at 144 Hz whose snapshot the extra frames replay.
TEST(FeStartupRun, FromTheCreationThroughTheMoviesToTheTitle) {
  RunRig r;
  ASSERT_TRUE(r.ok);
  int err = 0;
  ASSERT_TRUE(fe_process_create(&r.ctx, 1, &err)) << err;
  FrontEndProcess* p = r.process();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r.loop.next, &p->header);

  int rc = ZARN_EBUSY;
  for (int i = 0; i < 2000 && rc == ZARN_EBUSY; ++i) rc = fe_process_load_step(p);
  ASSERT_EQ(rc, 0) << "load phase " << p->load_phase;
  EXPECT_EQ(p->load_phase, 10u);
  EXPECT_NE(r.texts.tables[4], nullptr) << "the front-end text table";
  EXPECT_EQ(r.lights.table.count, 1u);

  int32_t started = ZARN_EBUSY;
  for (int i = 0; i < 100 && started == ZARN_EBUSY; ++i) started = fe_process_start(&p->header);
  ASSERT_EQ(started, 0) << "start stage " << p->start_stage;
  // The loop takes the started process as its current one.
  r.loop.current = r.loop.next;
  r.loop.next = nullptr;
  EXPECT_EQ(r.titles, 1u);
  ASSERT_NE(r.title, nullptr);
  EXPECT_EQ(r.ctx.movie_bits, (uint32_t)SHELL_MOVIE_ALL);

  // The movies: each decoded picture drawn as it comes, the second skipped on pad 2.
  uint32_t frames_with_movie = 0;
  uint32_t updates_of[4] = {};  // the frames each movie was open, by its order
  for (int i = 0; i < 3000 && (r.ctx.movie_bits || p->movie); ++i) {
    if (r.opened.size() == 2 && p->movie && p->movie->frames > 3) {
      r.skip_pad = 2;
      r.skip_action = 112;
    } else {
      r.skip_pad = 99;
    }
    const uint64_t res = r.frame();
    ASSERT_EQ(engine_result_error(res), 0) << "frame " << i << " movie " << r.opened.size();
    if (p->movie) {
      ++frames_with_movie;
      ++updates_of[r.opened.size()];
    }
  }
  EXPECT_EQ(r.opened, (std::vector<std::string>{kFeMovieFirst, kFeMovieSecond, kFeMovieIntro}));
  EXPECT_EQ(r.ctx.movie_bits, 0u);
  EXPECT_EQ(p->movie, nullptr);
  EXPECT_EQ(r.music_resumed, 1u) << "the menu music comes back once, after the last movie";
  EXPECT_GT(frames_with_movie, 64u) << "the first and last movies play their pictures to the end";
  EXPECT_GE(updates_of[1], 60u) << "64 pictures at 30 a second, one update a 60 Hz frame";
  EXPECT_GE(updates_of[3], 60u);
  EXPECT_LT(updates_of[2], updates_of[1] / 2) << "the second movie ends at the skip";

  // The title's menu frames at 144 Hz: each takes the snapshot; between two updates the
  // capture replays it with the slots redrawn.
  r.skip_pad = 99;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(engine_result_error(r.frame()), 0);
    ASSERT_NE(p->snapshot, nullptr) << "menu frame " << i << ": a menu frame above 60 Hz keeps its UI";
  }
  EXPECT_EQ(p->ui->stack_first, r.title) << "the title is the screen on top";
  EXPECT_EQ(ui_screen_phase(r.title), (uint32_t)SCREEN_PHASE_RUNNING);
  EXPECT_NE(r.title, nullptr);
  EXPECT_EQ(p->snapshot_rate, 144u);
  r.tick_index = p->last_extra_tick + 1;
  uint64_t deadline = 0;
  int32_t produced = 0;
  EXPECT_EQ(fe_process_capture(&p->header, &deadline, &produced), 0);
  EXPECT_EQ(produced, 1);
  EXPECT_FALSE(r.draw.producer.calls().empty()) << "the extra frame reaches the renderer's producer";
  r.settle();
  EXPECT_EQ(fe_process_capture(&p->header, &deadline, &produced), 0);
  EXPECT_EQ(produced, 0) << "one extra frame a display tick";

  // The retirement lets everything go: the effect textures' claim on the renderer, the
  // process and the context's link to it.
  uint64_t retired = 0;
  for (int i = 0; i < 1000 && !(retired >> 40 & 1); ++i) {
    retired = fe_process_retire(p);
    r.settle();
  }
  EXPECT_TRUE(retired >> 40 & 1);
  EXPECT_EQ(engine_result_error(retired), 0);
  EXPECT_EQ(r.ctx.frontend, nullptr);
  EXPECT_EQ(r.draw.renderer()->loading_claim, nullptr);
}

}  // namespace
