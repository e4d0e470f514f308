// The product's gameplay music entries over a created sound system: the script's playlist
// step walks to an enabled track, and the script's and the rider scope's idle lock hold the
// engine lock only while nothing loops, the scope's release giving it back; the course
// phase's theme request with its finish and its kind-3 theme test; the HUD lookup.
#include <gtest/gtest.h>

#include <string.h>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/scope/rider_scope.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_sound_handler.h"
#include "tests/support/current_module.h"
#include "tests/support/scripted_random.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Being the fixture's first member, its constructor installs the assembly before the rig, the
// module and the event mode are constructed.
struct Installed {
  Installed() { product_assembly_install(); }
};

struct ProductMusicTest : ::testing::Test {
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  std::unique_ptr<EventMode> event{new EventMode()};
  GameModule* current = nullptr;
  // The rig's data holds this byte's address, so TearDown clears the pointer while the fixture is
  // still alive.
  uint8_t section0 = 1;
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    // The constructor above drops the result of its install, so this second call checks it. It
    // also requires that installing again returns 0.
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start(sound_system_files(6)));
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    // A borrowed pointer: the fixture's unique_ptr keeps ownership.
    current->event_mode = event.get();
    rig.data->sections[0] = &section0;
  }
  void TearDown() override {
    rig.data->sections[0] = nullptr;
    // Teardown undoes SetUp in reverse: the module was entered with the rig's device context, so
    // it is restored before the rig goes.
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
};

}  // namespace

TEST_F(ProductMusicTest, ThePlaylistStepChangesToAnEnabledTrack) {
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  s->music.library.frontend_song_count = 6;
  music_song_stats_update(s, 0b010010);  // 1 and 4
  game_music_state(s)->last_track = 1;
  // Track 1 is enabled but equals last_track, so the walk must go on. With bits 0, 2, 3 and 5
  // clear, 4 is the one track left to pick.
  scripted_random_set(&rig.random, 0, 1);  // start 0, one step: 1, the saved one
  int32_t done = 0;
  ASSERT_EQ(n->game_sound_playlist_step(n->context, rig.audio.get(), &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(game_music_state(s)->current_track, 4);
  EXPECT_EQ(n->game_sound_playlist_step(n->context, nullptr, &done), ZARN_EINVAL);
}

// The script's deferred request is the level music's delayed start with its kind and force.
TEST_F(ProductMusicTest, TheScriptsCueScheduleSetsTheLevelMusicsDelayedStart) {
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  int32_t scheduled = 0;
  ASSERT_EQ(n->game_sound_cue_schedule(n->context, rig.audio.get(), 10, 3, 1, &scheduled), 0);
  EXPECT_EQ(scheduled, 1);
  int found = 0;
  for (SoundTimerEntry& e : s->host.timers.entries) {
    // A slot counts when its period marks it as in use and its callback is the level music's.
    // Requiring exactly one match also catches a request scheduled twice.
    if (e.period == SOUND_TIMER_FREE || e.callback != level_music_timer) continue;
    ++found;
    int32_t words[2] = {};
    // The payload is copied out as two words. The call's arguments 10, 3, 1 must arrive as
    // countdown 10 and words {3, 1}.
    memcpy(words, e.payload, sizeof(words));
    EXPECT_EQ(e.countdown, 10);
    EXPECT_EQ(words[0], 3) << "kind";
    EXPECT_EQ(words[1], 1) << "force";
  }
  EXPECT_EQ(found, 1);
  int32_t done = 0;
  // Cancels the pending start so that it does not outlive this check.
  ASSERT_EQ(level_music_timer_cancel(s, &done), 0);
  EXPECT_EQ(n->game_sound_cue_schedule(n->context, nullptr, 10, 3, 1, &scheduled), ZARN_EINVAL);
  // The first call left 1 here, so reading 0 shows that a refused call clears the output.
  EXPECT_EQ(scheduled, 0);
  // One past the largest int32_t, 2147483647: the delay is refused even with a valid sound system.
  EXPECT_EQ(n->game_sound_cue_schedule(n->context, rig.audio.get(), 0x80000000u, 3, 1, &scheduled), ZARN_EINVAL);
}

TEST_F(ProductMusicTest, TheIdleLocksHoldTheEngineOnlyWhileNothingLoops) {
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  const RiderScopeOps* o = rider_scope_ops();
  SoundEngine* e = s->host_owner.engine;
  ASSERT_EQ(n->game_sound_lock_idle(n->context, rig.audio.get()), 0);
  EXPECT_EQ(sound_engine_lock_held(e), 1);
  // The script's hold is given back through the rider scope's release, which shows that both act
  // on the same engine lock.
  o->sound_lock_release(rig.audio.get());
  EXPECT_EQ(sound_engine_lock_held(e), 0);
  ASSERT_EQ(o->sound_lock_idle(rig.audio.get()), 0);
  EXPECT_EQ(sound_engine_lock_held(e), 1);
  o->sound_lock_release(rig.audio.get());
  // A held main cue stands for something looping. Both entries must then refuse and leave the lock
  // free, so a refused caller has nothing to release.
  s->main_cue.hold_count = 1;
  EXPECT_EQ(o->sound_lock_idle(rig.audio.get()), ZARN_ENOTSUP);
  EXPECT_EQ(n->game_sound_lock_idle(n->context, rig.audio.get()), ZARN_ENOTSUP);
  EXPECT_EQ(sound_engine_lock_held(e), 0);
  s->main_cue.hold_count = 0;
  EXPECT_EQ(o->sound_lock_idle(nullptr), ZARN_EINVAL);
  // There is no result to check: the call just has to return on null.
  o->sound_lock_release(nullptr);
}

TEST_F(ProductMusicTest, TheCoursePhasesThemeRequestIsLeftToItsFinishWhenItFails) {
  const CoursePhaseNeighbours* n = course_phase_neighbours();
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  uint32_t replay = 0;
  gameplay->replay_manager = &replay;
  GameplayContext* kept = current->gameplay_context;
  // The local context is installed for this test, and the kept pointer goes back before the
  // unique_ptr frees it.
  current->gameplay_context = gameplay.get();
  const uint32_t borrows = rig.audio->request_borrows;
  // Without the front-end sequencer the theme's frame cannot be pushed: the request fails
  // with 120 and stays for the finish, which gives both borrows back with the error.
  int32_t retry = -1;
  // The 0 returned here does not mean the music started. The failure is parked in
  // music_request.error, and retry 0 tells the phase to go on to the finish.
  ASSERT_EQ(n->sound_request_start(n->context, rig.audio.get(), &retry), 0);
  EXPECT_EQ(retry, 0);
  EXPECT_EQ(s->music_request.error, ZARN_ENODATA);
  EXPECT_EQ(s->music_request.kind, 4);
  EXPECT_EQ(rig.audio->request_borrows, borrows + 1);
  StepResult out = {};
  ASSERT_EQ(n->sound_request_finish(n->context, rig.audio.get(), &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_ENODATA);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  // Another requester's music makes the course phase try again later.
  int other = 0;
  int32_t is_current = 0;
  StepResult st = {};
  // The address of other serves as a second requester's identity. The call returns non-zero yet
  // makes that requester current, which is the state the course phase must meet with retry 1.
  EXPECT_NE(game_music_request_level(s, &other, &is_current, &st), 0);
  ASSERT_EQ(is_current, 1);
  ASSERT_EQ(n->sound_request_start(n->context, rig.audio.get(), &retry), 0);
  EXPECT_EQ(retry, 1);
  // Finished under the same identity that made the request.
  ASSERT_EQ(game_sound_request_finish(s, &other, &out), 0);
  // The kind-3 theme test.
  GameMusicState* m = game_music_state(s);
  EXPECT_EQ(n->music_401_active(n->context, rig.audio.get()), 0);
  MusicPlayer player = {};
  // The player lives on this test's stack, so the pointer is nulled again before the test ends.
  s->music.player = &player;
  m->music_plays = 1;
  m->theme_id = MUSIC_THEME_KIND3;
  EXPECT_EQ(n->music_401_active(n->context, rig.audio.get()), 1);
  // Player and music_plays stay as they were, so the change from 1 to 0 comes from the theme id
  // alone.
  m->theme_id = 1;
  EXPECT_EQ(n->music_401_active(n->context, rig.audio.get()), 0);
  s->music.player = nullptr;
  m->music_plays = 0;
  current->gameplay_context = kept;
}

TEST_F(ProductMusicTest, TheHudIsLookedUpInTheCurrentGameplaysUi) {
  const AudioUiOps* ui = audio_ui_ops();
  // Screen and slot start with values a failed lookup must not leave behind, so null and -1 below
  // prove that both outputs are written on failure.
  UiScreen* screen = reinterpret_cast<UiScreen*>(1);
  int32_t slot = 0;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  GameplayContext* kept = current->gameplay_context;
  current->gameplay_context = gameplay.get();
  EXPECT_EQ(ui->ui_screen_find(ui->context, "hud", &screen, &slot), ZARN_ENODATA) << "no UI manager";
  EXPECT_EQ(screen, nullptr);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(ui->ui_screen_command(ui->context, nullptr, 5, 0), ZARN_EINVAL);
  int32_t done = 0;
  EXPECT_EQ(hud_music_notice(gameplay.get(), &done), ZARN_ENODATA);
  current->gameplay_context = kept;
}
