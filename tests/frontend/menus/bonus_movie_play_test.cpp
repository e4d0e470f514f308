// A bonus movie played through the movie screen over the real movie player: a short movie
// written by the movie tests' writer, read through the real file service, decoded and drawn
// by whole UI passes until it ends; the menu music paused and resumed through the real music
// player over the recording sequence double; the bonus screen told of its child's close.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "audio/engine/core/music_ops.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/services/tick_thread.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/fe_menus_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/mad_writer.h"
#include "tests/support/sound_sequence_doubles.h"
#include "ui/movie/movie_player.h"
#include "ui/movie/movie_surface.h"

namespace {

using namespace menurig;

std::vector<uint8_t> grey_movie(uint32_t frames) {
  MadMovie m;
  m.audio = true;
  for (uint32_t i = 0; i < frames; ++i)
    m.video.push_back(i == 0 ? mad_key_chunk(mad_flat_picture(32, 32, 40)) : mad_inter_chunk('m', 32, 32));
  return mad_movie_bytes(m);
}

// Built before the menus' rig and gone after it: the rig's teardown closes whatever movie is
// still open, which reads through the file service and the tick source.
struct MovieFiles {
  FileServiceRig movie_files;
  TickThread ticks = {};
  SoundSequenceDouble sequence;
  explicit MovieFiles(const std::vector<uint8_t>& movie)
      : movie_files({bytes_file_of("data/movies/dovxsell.mad", movie)}) {
    ticks.context = &movie_files.context;
    ticks.rate = TICK_THREAD_RATE;
    movie_files.context.tick_count.store(1000);
  }
};

// What a child's close reaches the bonus screen with.
std::vector<uint32_t>* g_child_events = nullptr;
int record_child(UiScreen*, UiScreen* child, uint32_t event, uint32_t* err) {
  if (child && child->identity == SCREEN_MOVIE) g_child_events->push_back(event);
  *err = 0;
  return 1;
}

struct RealMovieRig : MovieFiles, Rig {
  const SoundMusicOps* old_music = nullptr;
  const TextureMovieOps* old_textures = nullptr;
  std::vector<uint32_t> child_events;
  ScreenHandlerTable bonus_table = {};
  UiScreen* bonus = nullptr;

  explicit RealMovieRig(const std::vector<uint8_t>& movie) : MovieFiles(movie) {
    EXPECT_TRUE(movie_files.started);
    holder.ticks = &ticks;
    services.file_service = movie_files.service;
    music.service = &host;
    old_music = sound_music_ops_install(&sequence.ops);
    movie_screen_ops_install(nullptr);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(text.d(), k);
    old_textures = texture_movie_ops_install(movie_texture_ops());
    // The recording renderer runs no frame: the player's close finds it drained at once.
    text.rig.renderer()->retired = 1;
    g_child_events = &child_events;
  }
  ~RealMovieRig() {
    if (bonus && bonus->handlers == &bonus_table) bonus->handlers = bonus_handlers();
    // The movie's slots go with the recorded commands, as a renderer's drain lets them go.
    // A movie left open (a failed test, a latched error) is closed here, while the file
    // service and the tick source are still up.
    if (p->screens[FE_SCREEN_MOVIE]) {
      manager.error = 0;
      ui_close_all(&manager);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (p->screens[FE_SCREEN_MOVIE] && std::chrono::steady_clock::now() < deadline) {
        pass();
        manager.error = 0;
      }
    }
    texture_movie_ops_install(old_textures);
    sound_music_ops_install(old_music);
    g_child_events = nullptr;
  }
  // The bonus screen's own handlers with its child notices recorded, once its movie runs.
  void watch_bonus() {
    bonus_table = *bonus_handlers();
    bonus_table.child_event = record_child;
    bonus->handlers = &bonus_table;
  }
};

TEST(BonusMoviePlay, AWrittenMoviePlaysToItsEndUnderTheMenuMusicsPauseAndTheBonusHearsItClose) {
  RealMovieRig rig(grey_movie(6));
  rig.bonus = rig.open(FE_SCREEN_BONUSMENU);
  ASSERT_NE(rig.bonus, nullptr);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.bonus->handlers->item_event(rig.bonus, rig.element(rig.bonus, "2"), 5, &err)) << err;
  ASSERT_NE(rig.p->screens[FE_SCREEN_MOVIE], nullptr);
  MovieScreen* v = reinterpret_cast<MovieScreen*>(rig.p->screens[FE_SCREEN_MOVIE]);
  // The first pass activates it: the player made, the music paused, the movie opened.
  ASSERT_EQ(1, rig.pass()) << rig.manager.error;
  ASSERT_EQ(v->activation, 3) << rig.manager.error;
  ASSERT_NE(v->player, nullptr);
  EXPECT_EQ(rig.sequence.paused_calls, std::vector<int32_t>{1});
  EXPECT_EQ(rig.sequence.pause_events, std::vector<int32_t>{1});
  rig.watch_bonus();

  // Passes two ticks apart (30 pictures a second at 60 ticks) until the screen is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int passes = 0, drawn_while_playing = 0;
  bool resumed_early = false;
  while (rig.p->screens[FE_SCREEN_MOVIE] && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(1, rig.pass()) << "pass " << passes << " error " << rig.manager.error;
    ++passes;
    if (rig.p->screens[FE_SCREEN_MOVIE] && v->leave == 0) {
      drawn_while_playing += v->drawn;
      resumed_early |= rig.sequence.paused_calls.size() != 1;
    }
    rig.movie_files.context.tick_count.store(rig.movie_files.context.tick_count.load() + 2);
  }
  ASSERT_EQ(rig.p->screens[FE_SCREEN_MOVIE], nullptr) << "the movie never ended";
  EXPECT_FALSE(resumed_early) << "the music came back before the movie ended";
  EXPECT_GT(drawn_while_playing, 0);
  EXPECT_GE(passes, 6) << "a picture a pass at most";
  // Resumed once, after the end; the bonus screen on top again with the close told.
  EXPECT_EQ(rig.sequence.paused_calls, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(rig.sequence.pause_events, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(rig.child_events, std::vector<uint32_t>{UI_CHILD_CLOSED});
  EXPECT_EQ(rig.manager.stack_first, rig.bonus);
  EXPECT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(movie_player_active_count(), 0u);
}

TEST(BonusMoviePlay, AMissingMovieFilePassesItsErrorOnAndTheMusicComesBack) {
  RealMovieRig rig(grey_movie(2));
  rig.bonus = rig.open(FE_SCREEN_BONUSMENU);
  ASSERT_NE(rig.bonus, nullptr);
  uint32_t err = 0;
  // Item "1" plays a movie the package does not hold.
  ASSERT_EQ(1, rig.bonus->handlers->item_event(rig.bonus, rig.element(rig.bonus, "1"), 5, &err)) << err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rig.manager.error == 0 && std::chrono::steady_clock::now() < deadline) rig.pass();
  EXPECT_NE(rig.manager.error, 0u);
  EXPECT_EQ(rig.sequence.paused_calls, (std::vector<int32_t>{1, 0}));
}

}  // namespace
