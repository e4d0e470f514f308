// The product's music retirement entries of the game module over the front-end audio: the
// menu music's sequence check and the stop machine over a created sound system, and the
// suspend and stop for a requester, done at once while the product has no live sound system;
// the front end's sound callback over the menu sound events; the game movie's audio through
// the scene's sound sub-table, holding and giving back the UI and movie pause hook.
#include <gtest/gtest.h>

#include "audio/engine/core/music_player.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/scene_neighbours.h"
#include "tests/support/sound_system_rig.h"
#include "ui/core/ui_menu.h"

namespace {

TEST(ProductUiAudio, TheStopMachineEndsWithNoMenuMusicAndItsWordsReported) {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(product_assembly_install(), 0);
  const GameAudioOps* a = product_state()->game.neighbours.audio;
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  ASSERT_NE(s, nullptr);

  // A retiring player: its sequence is not active any more.
  MusicPlayer player{};
  int sequence = 0;
  player.sequence = &sequence;
  player.retiring = 1;
  s->music.player = &player;
  EXPECT_EQ(a->music_sequence_active(a->context, rig.audio.get()), 0);
  player.retiring = 0;
  EXPECT_EQ(a->music_sequence_active(a->context, rig.audio.get()), 1);
  s->music.player = nullptr;
  EXPECT_EQ(a->music_sequence_active(a->context, rig.audio.get()), 0);

  // A pending link holds the machine at its step, and the report says where it is.
  s->menu_music.pending_links[1] = &sequence;
  MusicRetireReport report{};
  a->music_stop(a->context, rig.audio.get(), &report);
  EXPECT_EQ(report.done, 0);
  EXPECT_EQ(report.error, ZARN_EBUSY);
  EXPECT_EQ(report.phase, 0u);
  s->menu_music.pending_links[1] = nullptr;
  for (int i = 0; i < 100 && !report.done; ++i) a->music_stop(a->context, rig.audio.get(), &report);
  EXPECT_EQ(report.done, 1);
  EXPECT_EQ(report.error, 0);
  EXPECT_EQ(report.sequence, 0u);
  EXPECT_EQ(game_music_state(s)->music_plays, 0);
  EXPECT_EQ(s->music.player, nullptr);
}

TEST(ProductUiAudio, WithoutALiveSoundSystemTheSuspendAndStopAreDone) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameAudioOps* a = product_state()->game.neighbours.audio;
  if (sound_system_live(product_audio_services())) GTEST_SKIP() << "the product's sound system is live";
  int requester = 0;
  GameStepResult r{};
  a->ui_audio_suspend(a->context, &requester, &r);
  EXPECT_EQ(r.done, 1);
  MusicRetireReport report{};
  a->ui_audio_stop(a->context, &requester, &report);
  EXPECT_EQ(report.done, 1);
  MusicRetireReport none{};
  a->music_stop(a->context, nullptr, &none);
  EXPECT_EQ(none.done, 1);
}

TEST(ProductUiAudio, TheFrontEndsSoundCallbackPlaysTheMenuEvents) {
  ASSERT_EQ(product_assembly_install(), 0);
  const UiGameSoundOps* ops = ui_game_sound_ops();
  ASSERT_NE(ops, ui_game_sound_ops_unbuilt());
  uint32_t err = 99;
  EXPECT_EQ(ops->play(nullptr, 0, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  UiSoundEvents events{};
  EXPECT_EQ(ops->play(&events, 5, &err), 1);  // event 5 plays nothing
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(ops->play(&events, 1, &err), 0);  // no sound system behind the block
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
}

// The movie takes the pause hook (no sound world: a front-end movie), holds off any other
// requester, gives the sounds back when it detaches, and its release forces the hook back.
TEST(ProductUiAudio, TheGameMoviesAudioHoldsAndGivesBackThePauseHook) {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(product_assembly_install(), 0);
  const SceneSoundOps* ops = scene_neighbours()->sound;
  ASSERT_NE(ops, scene_neighbours_unbuilt()->sound);
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(rig.audio->sound_world, nullptr);
  int player = 0, other = 0;
  auto attach = [&](uint32_t mode, uint32_t* owned) {
    StepResult r{};
    for (int i = 0; i < 100 && !r.done; ++i) ops->movie_attach(ops->context, s, &player, mode, owned, &r);
    return r;
  };
  uint32_t owned = 0;
  StepResult r = attach(1, &owned);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.clean, 1u);
  EXPECT_EQ(owned, 1u);
  EXPECT_EQ(s->pause.sounds_paused, 1);
  int32_t held = 1;
  StepResult refused{};
  EXPECT_EQ(sound_pause_set(s, &other, 1, &held, &refused), ZARN_EBUSY);
  EXPECT_EQ(held, 0);
  r = attach(0, &owned);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  // Closed while it holds the sounds: the release gives them back.
  r = attach(1, &owned);
  ASSERT_EQ(r.done, 1u);
  r = StepResult{};
  for (int i = 0; i < 100 && !r.done; ++i) ops->movie_release(ops->context, s, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  EXPECT_EQ(s->slots_held, 0u);
  StepResult none{};
  EXPECT_EQ(ops->movie_release(ops->context, s, &none), 0);
  EXPECT_EQ(none.done, 1u);
}

}  // namespace
