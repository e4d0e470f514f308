// The scene's sound entries over a created sound system: the 2D crowd's world borrow and
// owner check from the crowd's own calls, and the game movie's audio taking and giving back
// the sound system's UI and movie pause hook through the movie's open, update, stop and
// retirement (the movie player is a double: it belongs to the UI).
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <thread>
#include <vector>

#include "audio/game/audio_services.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/game_movie.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_table.h"

namespace {

// Runs the crowd and movie entries against a real sound system built by the rig, and reads the
// outcome from shared fields such as world_borrows and pause.pause_requester. The fixture installs
// the product's tables first, then starts the rig and fills the links that the movie calls take.
// Tests that open a movie put a double over the UI table for the length of the test body. Movie
// and pause calls may need several steps, so helpers repeat them up to 100 times, and a stall ends
// as a failed check instead of a hang.
struct ProductInstalled {
  ProductInstalled() {
    x87_environment_init();
    product_assembly_install();
  }
};

// The movie player of the UI: made, opened, started and closed at once.
struct MoviePlayerDouble {
  int player = 0;
  int closes = 0;
  SceneUiOps ui = {};
  SceneNeighbours table = {};
  const SceneNeighbours* before = nullptr;
  static MoviePlayerDouble* of(void* c) { return static_cast<MoviePlayerDouble*>(c); }
  MoviePlayerDouble() {
    // Both tables are copied before anything is replaced, so entries not overridden below keep
    // what was installed. This needs the product's install to have run already, which the
    // fixture's construction ensures.
    table = *scene_neighbours();
    ui = *table.ui;
    ui.context = this;
    // The slot gets the address of a member, a non-null handle with nothing to free.
    ui.movie_create = [](void* c, void** slot, void*, void*, void*) {
      *slot = &of(c)->player;
      return 0;
    };
    ui.movie_open = [](void*, void*, const char*, void*) { return 0; };
    ui.movie_start = [](void*, void*) { return 0; };
    // Completes in its first call and clears the slot; the counter lets a test prove that a stop
    // closed the player exactly once.
    ui.movie_close = [](void* c, void** slot, StepResult* out) {
      ++of(c)->closes;
      *slot = nullptr;
      *out = StepResult{1, 0, 0, 1};
      return 0;
    };
    // The installed table points into this object, so the double must stay where it was built
    // until its destructor runs.
    table.ui = &ui;
    before = scene_neighbours_install(&table);
  }
  // A double local to a test body is gone before TearDown frees the movie, so a test should stop
  // or retire its movie first.
  ~MoviePlayerDouble() { scene_neighbours_install(before); }
};

struct TriggerTable {
  SoundTriggerTable* t = sound_trigger_table_new();
  ~TriggerTable() { sound_trigger_table_free(t); }
};

struct ProductSceneSound : ::testing::Test {
  // Member order matters: the install runs before the rig is built, and the trigger table is
  // destroyed before the rig.
  ProductInstalled installed;
  SoundSystemRig rig;
  TriggerTable triggers;
  SoundSystem* s = nullptr;
  std::unique_ptr<GameModule> module{new GameModule()};
  int files = 0, draw = 0;
  GameMovieLinks links = {};
  void SetUp() override {
    // The constructor drops the install's result; this repeated call must also return 0 and stops
    // the test if it does not.
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    rig.audio->sound_world = sound_trigger_table_world(triggers.t);
    // The two ints only supply non-null addresses for the links.
    links = GameMovieLinks{1, 1, s, &files, &draw, nullptr};
  }
  void TearDown() override {
    if (s) {
      StepResult r = {};
      // Releases on behalf of whoever holds the hook, so a test that failed halfway does not leave
      // it taken. With no holder, the system itself is passed as the requester.
      sound_pause_release(s, s->pause.pause_requester ? s->pause.pause_requester : s, &r);
    }
    game_movie_free(module.get());
    // The trigger table dies before the rig, so the rig must not keep a pointer to its world.
    rig.audio->sound_world = nullptr;
  }
  int update_until_attached() {
    // Starting at ZARN_EBUSY forces a first update. Any other code ends the loop, and ZARN_EBUSY
    // is returned if 100 updates were not enough.
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = game_module_movie_update(module.get(), &links);
    return rc;
  }
  // Hands the same StepResult to each step and stops on done, not on the return code; rc keeps the
  // last step's code.
  template <typename F>
  StepResult run(F step, int* rc) {
    StepResult r = {};
    for (int i = 0; i < 100 && !r.done; ++i) *rc = step(&r);
    return r;
  }
};

TEST_F(ProductSceneSound, TheCrowdBorrowsTheSystemForTheWorldAndGivesItBack) {
  FileServiceRig crowd_files{{{"data/textures/crwd.xsh", shpx_crowd_file()}}};
  DrawRig draw_rig;
  GameRandom random = {};
  random_seed(&random, 1);
  Crowd2d c = {};
  ASSERT_EQ(crowd2d_init(&c, draw_rig.d, crowd_files.service, 10, module.get(), s, &random), 0);
  EXPECT_EQ(rig.audio->world_borrows, 1u);
  // On the owner the update reads the crowd audio's level: none without a crowd.
  EXPECT_EQ(crowd2d_update(&c, 0), ZARN_EINVAL);
  // Made after crowd2d_init, yet the next update finds it: the level is looked up at update time.
  ASSERT_EQ(crowd_sound_create(&s->world_player.leaf, s, 1, 5), 0);
  EXPECT_EQ(crowd2d_update(&c, 0), 0);
  EXPECT_EQ(c.loudness, 0);
  // One spectator (set by hand) and the loudness its entry's pass noted.
  CrowdEntry& e = s->world_player.leaf->entries[0];
  SoundPositionSource spectator = {};
  e.members[0].source = &spectator;
  e.member_count = 1;
  e.cue_volume = 5;
  EXPECT_EQ(crowd2d_update(&c, 1), 0);
  EXPECT_EQ(c.loudness, 5);
  e.members[0].source = nullptr;
  EXPECT_EQ(crowd2d_update(&c, 2), ZARN_ENODATA) << "a counted member without its source";
  // Empties the entry set up by hand before the retirement, which must finish in a single call
  // here.
  e.member_count = 0;
  e.cue_volume = 0;
  StepResult retired = {};
  ASSERT_EQ(crowd_sound_retire(&s->world_player.leaf, &retired), 0);
  ASSERT_EQ(retired.done, 1u);
  int off_owner = -1;
  // With the crowd audio retired, the owner would get ZARN_EINVAL as above; ZARN_EPERM shows that
  // the thread is checked first. The join makes off_owner readable here.
  std::thread([&] { off_owner = crowd2d_update(&c, 0); }).join();
  EXPECT_EQ(off_owner, ZARN_EPERM);
  ASSERT_EQ(crowd2d_destroy(&c, 10), 0);
  EXPECT_EQ(rig.audio->world_borrows, 0u);

  // A retiring system refuses: the crowd stays closed and holds nothing.
  rig.audio->retiring = 1;
  Crowd2d refused = {};
  EXPECT_EQ(crowd2d_init(&refused, draw_rig.d, crowd_files.service, 10, module.get(), s, &random), ZARN_EBUSY);
  EXPECT_EQ(refused.open, 0);
  rig.audio->retiring = 0;
  EXPECT_EQ(rig.audio->world_borrows, 0u);
}

TEST_F(ProductSceneSound, TheMoviesAudioHoldsThePauseHookUntilItsStopGivesItBack) {
  MoviePlayerDouble player;
  ASSERT_EQ(game_module_movie_open(module.get(), &links, "data/movies/intro.bik"), 0);
  ASSERT_EQ(update_until_attached(), 0);
  GameMovie* m = game_movie_of(module.get(), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->audio_attached, 1);
  EXPECT_EQ(m->audio_clean, 1);
  EXPECT_NE(s->pause.pause_requester, nullptr);
  EXPECT_EQ(s->pause.sounds_paused, 1);

  // Another requester cannot take the hook while the movie holds it.
  int other = 0;
  // Starts at 1 so that the 0 below proves the refused call wrote it.
  int32_t owned = 1;
  StepResult r = {};
  EXPECT_EQ(sound_pause_set(s, &other, 1, &owned, &r), ZARN_EBUSY);
  EXPECT_EQ(owned, 0);

  int rc = -1;
  r = run([&](StepResult* out) { return game_module_movie_stop(module.get(), &links, out); }, &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0) << "the detach after the player's close is the movie's own";
  EXPECT_EQ(player.closes, 1);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->slots_held, 0u);
}

TEST_F(ProductSceneSound, TheRetirementReleasesTheMoviesAudio) {
  MoviePlayerDouble player;
  ASSERT_EQ(game_module_movie_open(module.get(), &links, "data/movies/intro.bik"), 0);
  ASSERT_EQ(update_until_attached(), 0);
  int rc = -1;
  StepResult r = run([&](StepResult* out) { return game_module_movie_retire(module.get(), &links, out); }, &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  EXPECT_EQ(s->pause.sounds_paused, 0);
}

TEST_F(ProductSceneSound, AMovieNeedsTheSystemsStreamAndAFreeHook) {
  MoviePlayerDouble player;
  ChannelGroup* group = rig.audio->device.group;
  rig.audio->device.group = nullptr;
  EXPECT_EQ(game_module_movie_open(module.get(), &links, "data/movies/intro.bik"), ZARN_ENODATA);
  // Put back so that the same module can open the movie below.
  rig.audio->device.group = group;

  // A UI screen holds the hook: the movie's start waits without owning it.
  int screen = 0;
  int32_t owned = 0;
  StepResult r = {};
  for (int i = 0; i < 100 && !r.done; ++i) sound_pause_set(s, &screen, 1, &owned, &r);
  ASSERT_EQ(owned, 1);
  ASSERT_EQ(game_module_movie_open(module.get(), &links, "data/movies/intro.bik"), 0);
  // The open succeeds while the hook is taken; only the update has to wait.
  EXPECT_EQ(game_module_movie_update(module.get(), &links), ZARN_EBUSY);
  GameMovie* m = game_movie_of(module.get(), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->audio_attached, 0);
  EXPECT_EQ(s->pause.pause_requester, &screen);
  // The result still says done from taking the hook; without a reset the release loop would not
  // run once.
  r = StepResult{};
  for (int i = 0; i < 100 && !r.done; ++i) sound_pause_release(s, &screen, &r);
  // The movie opened earlier attaches now, without a second open.
  ASSERT_EQ(update_until_attached(), 0);
  EXPECT_EQ(m->audio_attached, 1);
  int rc = -1;
  r = run([&](StepResult* out) { return game_module_movie_stop(module.get(), &links, out); }, &rc);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
}

}  // namespace
