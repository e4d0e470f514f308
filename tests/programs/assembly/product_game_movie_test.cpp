// The course scripts' movie entries the product installs: they reach the game module's
// movie, which plays through the UI's movie player with its sound on the sound system's
// channel group; and the gameplay stop's movie action.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/frame/game_movie.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mad_writer.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_system_rig.h"
#include "ui/movie/movie_player.h"

namespace {

TEST(ProductGameMovie, TheScriptEntriesReachTheGameModulesMovie) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptMovieOps* movie = script_movie_ops();
  const ScriptPresentationOps* presentation = script_presentation_ops();
  ASSERT_NE(movie->movie_open, script_movie_ops_unbuilt()->movie_open);
  GameplayContext* g = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ASSERT_NE(g, nullptr);
  // Without a game module every entry answers 120.
  int32_t out = 7;
  EXPECT_EQ(movie->movie_playing(nullptr, g, &out), ZARN_ENODATA);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(movie->movie_open(nullptr, g, "movie", &out), ZARN_ENODATA);
  EXPECT_EQ(movie->movie_stop(nullptr, g), ZARN_ENODATA);
  EXPECT_EQ(presentation->movie_show(nullptr, g), ZARN_ENODATA);

  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  ASSERT_NE(module, nullptr);
  g->module = module;
  // A module without its host context is not ready.
  EXPECT_EQ(movie->movie_open(nullptr, g, "movie", &out), ZARN_EINVAL);
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  HostContext host = {};
  host_context_init(&host, actor);
  module->host = &host;
  // On the engine thread: an idle movie stops and retires at once, plays nothing, and the
  // open needs the engine's links (the file service, the draw context, the sound system).
  EXPECT_EQ(movie->movie_playing(nullptr, g, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(movie->movie_stop(nullptr, g), 0);
  EXPECT_EQ(movie->movie_retire(nullptr, g), 0);
  EXPECT_EQ(presentation->movie_stop_now(nullptr, g), 0);
  EXPECT_EQ(presentation->movie_update(nullptr, g), 0);
  EXPECT_EQ(presentation->movie_pause(nullptr, g, 1), 0);
  EXPECT_EQ(movie->movie_open(nullptr, g, "movie", &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(presentation->movie_show(nullptr, g), ZARN_ENODATA);  // no movie
  EXPECT_EQ(module->movie, nullptr);
  EXPECT_TRUE(native_actor_destroy(&actor, &error));
  free(module);
  free(g);
}

}  // namespace

namespace {

// Command 29's movie: sixteen 32 x 32 grey pictures at 30 a second, each with two pictures'
// time of sound (40 frames of 28 samples at 16,800 a second) before it: the sound outlasts
// the pictures.
const uint32_t kPictures = 16;
std::vector<uint8_t> short_movie() {
  MadMovie m;
  m.audio = true;
  m.sound_rate = 16800;
  m.sound_frames = 40;
  for (uint32_t i = 0; i < kPictures; ++i)
    m.video.push_back(i == 0 ? mad_key_chunk(mad_flat_picture(32, 32, 40)) : mad_inter_chunk('m', 32, 32));
  return mad_movie_bytes(m);
}

// The channels of the group holding a stream or a voice.
uint32_t channels_in_use(const ChannelGroup* g) {
  uint32_t n = 0;
  for (uint64_t i = 0; i < g->count; ++i) n += g->channels[i].stream || g->channels[i].voice ? 1 : 0;
  return n;
}

// The milliseconds of the movie's sound item still to play; -1 when its stream holds none.
int32_t sound_left_ms(MoviePlayer* p) {
  ChannelGroup* g = p->sound;
  if (!p->audio || p->audio->channel < 0 || sound_engine_lock(g->engine) != 0) return -1;
  const ChannelStreamResult s = sound_channel_query_stream(g, (uint32_t)p->audio->channel);
  int32_t left = -1;
  if (!s.error && !s.code && s.stream.first_id >= 0) {
    const ChannelPositionResult q = sound_channel_query_position(g, s.stream.first_id);
    if (!q.error && !q.code && q.item.state != 3) left = (int32_t)q.item.remaining_ms;
  }
  sound_engine_unlock(g->engine);
  return left;
}

// A game module on the engine thread over a created sound system whose device the test
// mixes, the engine's file service serving the movies beside the sound files, a recording
// renderer as the product's render module and the engine's clock scripted: the course
// scripts' entries and the scene frame's draw as the product installs them.
// First, so that the rig's doubles are installed over the product's tables.
struct ProductInstalled {
  ProductInstalled() {
    x87_environment_init();
    product_assembly_install();
  }
};

struct ProductGameMoviePlay : ::testing::Test {
  ProductInstalled installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  SoundDevice* device = nullptr;
  DrawRig draw;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  bool list_live = false;
  TickThread ticks = {};
  std::unique_ptr<ModuleLinks> module_links{new ModuleLinks()};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  const ScriptMovieOps* movie = nullptr;
  const ScriptPresentationOps* presentation = nullptr;
  uint64_t mixed_frames = 0, ticked_ms = 0, tick_count = 0;

  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    std::vector<XisoInputFile> files = sound_system_files();
    files.push_back(XisoInputFile{"data/movies/ABC1.mad", short_movie()});
    std::vector<uint8_t> stub = short_movie();
    stub.resize(40);  // the audio header and a picture chunk cut to nothing
    files.push_back(XisoInputFile{"data/movies/DBC2.mad", stub});
    ASSERT_TRUE(rig.start(files));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    device = &rig.audio->device;
    ASSERT_EQ(sound_device_hold_mix(device), 0);
    ASSERT_NE(device->core, nullptr);
    // The engine's clock as the audio services link it.
    ticks.context = &rig.files.context;
    ticks.rate = TICK_THREAD_RATE;
    rig.files.context.tick_count.store(1000);
    rig.audio->frontend.tick_thread = &ticks;
    rig.audio->frontend.tick_thread_ready = 1;
    draw.start_frame(&list, &first);
    list_live = true;
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(draw.d, k);
    draw.renderer()->retired = 1;  // nothing to run: a drain finds it drained
    product_state()->gfx_engine.module = &draw.module;
    module_links->services.file_service = rig.files.service;
    module_links->sound_system = rig.audio.get();
    module->links = module_links.get();
    module->host = &rig.files.context;
    for (uint32_t i = 0; i < GAME_MODULE_MIX_STATES; i++) module->mix_values[i] = 0.25f * (float)i;
    g->module = module.get();
    movie = script_movie_ops();
    presentation = script_presentation_ops();
  }
  void TearDown() override {
    drop_commands();
    if (module) {
      StepResult r = {};
      GameMovieLinks links;
      product_movie_links(g.get(), &links);
      for (int i = 0; i < 1000 && !r.done; ++i) game_module_movie_retire(module.get(), &links, &r);
      game_movie_free(module.get());
    }
    product_state()->gfx_engine.module = nullptr;
    drop_commands();
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(draw.d, k);
    frame_vertex_buffers_destroy(draw.d);
    draw.d->main_colour_view = nullptr;
    rig.audio->frontend.tick_thread = nullptr;
    rig.audio->frontend.tick_thread_ready = 0;
  }
  void drop_commands() {
    if (!list_live) return;
    list_live = false;
    graphics_batcher_clear_queue(draw.batcher);
    draw.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
  }
  // One engine frame's time: a tick, and the mix kept level with it by the frames it wrote
  // (48 a millisecond), each mix after the device's periodic hooks (which feed the stream
  // channels) as the output's timer runs them, and the output playing what was mixed.
  void tick() {
    rig.files.context.tick_count.store(rig.files.context.tick_count.load() + 1);
    ticked_ms = ++tick_count * 1000 / 60;
    MixRing* ring = device->core->ring;
    for (int i = 0; i < 100 && mixed_frames / 48 < ticked_ms; ++i) {
      ASSERT_EQ(sound_device_hooks_run(device), 0);
      const uint32_t before = ring->write_position;
      ASSERT_EQ(sound_device_mix_tick(device), 0);
      mixed_frames += (ring->write_position + MIX_RING_FRAMES - before) % MIX_RING_FRAMES;
      SoundOutputDouble& output = rig.device.output;
      const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
      const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
      ASSERT_TRUE(frames == 0 || output.advance(frames));
    }
    ASSERT_EQ(sound_device_hooks_run(device), 0);
  }
  // The scene frame's movie draw over the product's links.
  int draw_movie() {
    GameMovieLinks links;
    GameModule* m = product_movie_links(g.get(), &links);
    return m ? game_module_movie_draw(m, &links) : ZARN_ENODATA;
  }
  MoviePlayer* player() {
    GameMovie* m = game_movie_of(module.get(), 0);
    return m ? static_cast<MoviePlayer*>(m->player) : nullptr;
  }
  int finished() {
    int32_t f = -1;
    EXPECT_EQ(presentation->movie_finished(nullptr, g.get(), &f), 0);
    return f;
  }
  // The show until the sound system gave the movie its audio.
  int show() {
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = presentation->movie_show(nullptr, g.get());
    return rc;
  }
  int stop_now() {
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 1000 && rc == ZARN_EBUSY; ++i) rc = presentation->movie_stop_now(nullptr, g.get());
    return rc;
  }
};

TEST_F(ProductGameMoviePlay, ACourseMoviePlaysFromItsOpenToItsCloseWithItsSound) {
  const uint32_t active = movie_player_active_count();
  const uint32_t channels = channels_in_use(device->group);
  int32_t opened = 0;
  ASSERT_EQ(movie->movie_open(nullptr, g.get(), script_movie_path(29), &opened), 0);
  EXPECT_EQ(opened, 1);
  MoviePlayer* p = player();
  ASSERT_NE(p, nullptr);
  // Held in its prepare until the script shows it; drawn on the game movie's layer.
  EXPECT_EQ(movie->movie_open_step(nullptr, g.get()), 0);
  EXPECT_EQ(p->phase, MOVIE_PHASE_PREPARED);
  EXPECT_EQ(p->layer, 10u);
  EXPECT_EQ(p->sound, device->group);
  EXPECT_EQ(finished(), 0);
  int32_t playing = -1;
  EXPECT_EQ(movie->movie_playing(nullptr, g.get(), &playing), 0);
  EXPECT_EQ(playing, 0);

  ASSERT_EQ(show(), 0);
  EXPECT_EQ(p->phase, MOVIE_PHASE_PLAYING);
  ASSERT_NE(p->audio, nullptr) << "the movie's sound plays on the system's channel group";
  EXPECT_EQ(channels_in_use(device->group), channels + 1);
  EXPECT_EQ(movie_player_active_count(), active + 1);
  EXPECT_EQ(module->mix_depth, 1u);
  EXPECT_EQ(module->mix_states[1], GAME_MOVIE_MIX_STATE);
  EXPECT_FLOAT_EQ(module->mix_current, 2.5f);
  EXPECT_EQ(s->pause.sounds_paused, 1) << "the game's sounds wait under the movie";
  EXPECT_EQ(movie->movie_playing(nullptr, g.get(), &playing), 0);
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(movie->movie_hard_failed(nullptr, g.get()), 0);

  // Each engine frame: the script's update, then the scene frame's draw.
  uint32_t shown = 0, paused_frames = 0;
  int32_t sound_at_pause = -1, left_at_end = -2, left_at_video_end = -2;
  bool sound_moved = false;
  int32_t last_left = -1;
  for (int i = 0; i < 600 && !finished(); ++i) {
    tick();
    ASSERT_FALSE(HasFatalFailure());
    if (shown == 5 && paused_frames == 0) {
      // The script pauses it twice: two resumes, and frames without an update hold it.
      ASSERT_EQ(presentation->movie_pause(nullptr, g.get(), 1), 0);
      ASSERT_EQ(presentation->movie_pause(nullptr, g.get(), 1), 0);
      const uint32_t frames = p->frames;
      for (int k = 0; k < 120; ++k) {
        tick();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(presentation->movie_update(nullptr, g.get()), 0);
        ASSERT_EQ(draw_movie(), 0);
        if (k == 1) sound_at_pause = sound_left_ms(p);
        if (k == 60) {
          ASSERT_EQ(presentation->movie_pause(nullptr, g.get(), 0), 0);
        }
        ++paused_frames;
      }
      EXPECT_EQ(p->paused, 1u);
      EXPECT_EQ(p->frames, frames) << "two seconds held: no picture came due";
      EXPECT_EQ(sound_left_ms(p), sound_at_pause) << "nor did the sound play on";
      ASSERT_EQ(presentation->movie_pause(nullptr, g.get(), 0), 0);
    }
    ASSERT_EQ(presentation->movie_update(nullptr, g.get()), 0) << i;
    if (p->new_frame) ++shown;
    const int32_t left = sound_left_ms(p);
    if (last_left > 0 && left >= 0 && left < last_left) sound_moved = true;
    last_left = left;
    ASSERT_EQ(draw_movie(), 0) << i;
    EXPECT_EQ(p->paused, 0u) << i;
    if (p->video_ended && left_at_video_end == -2) left_at_video_end = left;
    left_at_end = left;
  }
  EXPECT_EQ(finished(), 1);
  EXPECT_EQ(paused_frames, 120u);
  EXPECT_EQ(shown, kPictures) << "every picture drawn, the first from the start";
  EXPECT_TRUE(sound_moved) << "the movie's sound played";
  EXPECT_GT(left_at_video_end, 200) << "the pictures ended with sound to come";
  EXPECT_LE(left_at_end, 0) << "the end waited for the sound";
  EXPECT_GE(ticked_ms, 500u + 2000u);

  // The script's stop: the player closed, its channel and count given back, the mix state
  // popped and the game's sounds back.
  drop_commands();
  EXPECT_EQ(stop_now(), 0);
  EXPECT_EQ(player(), nullptr);
  EXPECT_EQ(finished(), 0);
  EXPECT_EQ(movie_player_active_count(), active);
  EXPECT_EQ(channels_in_use(device->group), channels);
  EXPECT_EQ(module->mix_depth, 0u);
  EXPECT_FLOAT_EQ(module->mix_current, 0.0f);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  int32_t slots_in_use = 0;
  for (uint32_t i = 0; i < TEXTURE_SELECTORS; ++i) slots_in_use += draw.d->textures.slots[i] ? 1 : 0;
  EXPECT_EQ(slots_in_use, 0);
}

// Command 30's movie is cut to its first 40 bytes, command 31's is not on the disc: the
// request is taken, the failure comes at the open step or the show, and it is hard (the
// player answers it from then on); the script's stop clears it.
TEST_F(ProductGameMoviePlay, AMovieThatCannotStartIsAHardFailureTheStopClears) {
  for (int32_t command : {30, 31}) {
    SCOPED_TRACE(command);
    int32_t opened = 0;
    ASSERT_EQ(movie->movie_open(nullptr, g.get(), script_movie_path(command), &opened), 0);
    ASSERT_EQ(opened, 1);
    ASSERT_NE(player(), nullptr);
    int rc = movie->movie_open_step(nullptr, g.get());
    if (rc == 0) {
      EXPECT_EQ(movie->movie_hard_failed(nullptr, g.get()), 0);
      rc = show();
      EXPECT_NE(presentation->movie_show(nullptr, g.get()), 0) << "and a second show is refused";
    }
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, ZARN_EBUSY);
    EXPECT_EQ(movie->movie_hard_failed(nullptr, g.get()), 1) << "the player answers its error from now on";
    EXPECT_EQ(finished(), 0);
    EXPECT_EQ(module->mix_depth, 0u) << "never started";
    EXPECT_EQ(stop_now(), 0);
    EXPECT_EQ(player(), nullptr);
    EXPECT_EQ(movie->movie_hard_failed(nullptr, g.get()), 0);
    EXPECT_EQ(s->pause.pause_requester, nullptr);
  }
}

// A player whose open fails at once (here a player double that latched 5 in its open, as
// a reader the player cannot make would) is the module's open request all the same: the
// open step answers the failure, a hard one, instead of every later open finding the
// module busy while that player lies there.
TEST_F(ProductGameMoviePlay, AnOpenThatFailsAtOnceIsTakenAndItsFailureIsHard) {
  struct FailingOpen {
    MoviePlayer failed = {};
    SceneUiOps ui = {};
    SceneNeighbours table = {};
    const SceneNeighbours* before = nullptr;
    FailingOpen() {
      table = *scene_neighbours();
      ui = *table.ui;
      ui.context = this;
      ui.movie_create = [](void* c, void** slot, void*, void*, void*) {
        *slot = &static_cast<FailingOpen*>(c)->failed;
        return 0;
      };
      ui.movie_open = [](void*, void* player, const char*, void*) {
        static_cast<MoviePlayer*>(player)->error = ZARN_EIO;
        return (int)ZARN_EIO;
      };
      ui.movie_pump = [](void*, void* player) { return (int)static_cast<MoviePlayer*>(player)->error; };
      ui.movie_close = [](void*, void** slot, StepResult* out) {
        *slot = nullptr;
        *out = StepResult{1, ZARN_EIO, 0, 0};
        return 0;
      };
      table.ui = &ui;
      before = scene_neighbours_install(&table);
    }
    ~FailingOpen() { scene_neighbours_install(before); }
  } failing;
  int32_t opened = 0;
  EXPECT_EQ(movie->movie_open(nullptr, g.get(), script_movie_path(29), &opened), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(movie->movie_open_step(nullptr, g.get()), ZARN_EIO);
  EXPECT_EQ(movie->movie_hard_failed(nullptr, g.get()), 1);
  EXPECT_EQ(stop_now(), 0) << "the player's own error was answered by its calls";
  EXPECT_EQ(player(), nullptr);
  EXPECT_EQ(movie->movie_hard_failed(nullptr, g.get()), 0);
}

TEST_F(ProductGameMoviePlay, TheGameplayStopsMovieActionStopsOrInCloseModeRetires) {
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  drop_commands();  // nothing is drawn here
  std::unique_ptr<GameplayModule> gm(new GameplayModule());
  StepResult r = {};
  // No game module, or one that never made a movie: nothing to stop.
  EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_MOVIE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  gm->context.module = module.get();
  module->host = nullptr;  // even a module that is no longer ready
  r = StepResult{};
  EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_MOVIE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(module->movie, nullptr);
  module->host = &rig.files.context;
  gm->context.sound = s;  // the gameplay's own record is taken first
  for (uint32_t close_mode : {0u, 1u}) {
    SCOPED_TRACE(close_mode);
    int32_t opened = 0;
    ASSERT_EQ(movie->movie_open(nullptr, g.get(), script_movie_path(29), &opened), 0);
    ASSERT_EQ(show(), 0);
    ASSERT_EQ(s->pause.sounds_paused, 1);
    gm->close_mode = close_mode;
    r = StepResult{};
    int rc = 0;
    for (int i = 0; i < 1000 && !r.done; ++i) rc = n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_MOVIE, &r);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.error2, 0);
    EXPECT_EQ(player(), nullptr);
    EXPECT_EQ(module->mix_depth, 0u);
    EXPECT_EQ(s->pause.sounds_paused, 0);
    // The retirement of a closing module frees its movie record; a stop keeps it.
    EXPECT_EQ(module->movie == nullptr, close_mode == 1);
  }
  // The other actions stay with their owners down the table: one that nobody answers is
  // the gameplay's own refusal.
  EXPECT_EQ(n->stop_op(n->context, gm.get(), GAMEPLAY_STOP_OP_COUNT, &r), ZARN_ENOTSUP);
}

}  // namespace
