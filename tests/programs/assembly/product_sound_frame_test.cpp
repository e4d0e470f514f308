// The product's sound frame entries: the loader poll over a real bank loader with its
// latched words, the lightning and world-group answers, the shell's front-end sound table
// and the scene's sound stages reaching the frame.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank_loader.h"
#include "audio/game/audio_services.h"
#include "audio/game/gameplay_sound.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/sound_triggers.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_sound_loader.h"
#include "scene/effects/scene_neighbours.h"
#include "tests/support/rider_builder.h"
#include "ui/shell/fe_sound_ops.h"

namespace {

// The poll answers two things: its return value is the result of the update itself, and latched
// carries an error stored earlier in the loader. A stored error therefore shows up beside a return
// of 0.
TEST(ProductSoundFrame, TheLoaderPollAnswersTheLoaderAndItsLatchedWords) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SoundFrameOps* o = sound_frame_ops();
  // The unbuilt table is what stands there without an install, so a different pointer shows that
  // the product's entries are in place.
  ASSERT_NE(o, sound_frame_ops_unbuilt());
  SoundBankLoader l = {};
  // The record lives on the stack, so the test sets up and destroys the loader inside it itself.
  ASSERT_EQ(sound_bank_loader_init(&l.loader), 0);
  int32_t latched = -1;
  EXPECT_EQ(o->bank_loader_poll(o->context, &l, &latched), 0);
  EXPECT_EQ(latched, 0);
  l.loader.latched.second = ZARN_EIO;
  EXPECT_EQ(o->bank_loader_poll(o->context, &l, &latched), 0);  // the update itself had nothing to do
  EXPECT_EQ(latched, ZARN_EIO);
  // Both words are now set and the first wins: with second = ZARN_EIO alone the answer was
  // ZARN_EIO, and with first = ZARN_ENOMEM added it is ZARN_ENOMEM.
  l.loader.latched.first = ZARN_ENOMEM;
  o->bank_loader_poll(o->context, &l, &latched);
  EXPECT_EQ(latched, ZARN_ENOMEM);
  // Polling did not consume the words, since the second poll still met the one set earlier. They
  // are emptied by hand before the finish is expected to return 0.
  l.loader.latched = BankLoaderErrors{};
  EXPECT_EQ(o->bank_loader_poll_finish(o->context, &l), 0);
  EXPECT_EQ(o->bank_loader_poll(o->context, nullptr, &latched), ZARN_EINVAL);
  // Starting at 1 shows that a refused load writes 0, so a caller cannot mistake it for a load
  // that was taken.
  int32_t taken = 1;
  EXPECT_EQ(o->bank_load(o->context, &l, nullptr, nullptr, 0, "x", 1, &taken), ZARN_EINVAL);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(sound_bank_loader_destroy(&l.loader), 0);
}

TEST(ProductSoundFrame, NoCourseFlashesAndAWorldHasGroupsOnlyWithALeafAndACrowd) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SoundFrameOps* o = sound_frame_ops();
  int32_t flashed = 1;
  // A null world is accepted here and answered with no flash, whereas most null arguments in these
  // tests give ZARN_EINVAL.
  EXPECT_EQ(o->lightning_take(o->context, nullptr, &flashed), 0);
  EXPECT_EQ(flashed, 0);
  std::unique_ptr<SoundWorld> world(new SoundWorld());
  int64_t count = -1;
  EXPECT_EQ(o->world_group_count(o->context, world.get(), &count), 0);
  EXPECT_EQ(count, 0);
  // The address of count only serves as a non-null leaf; no SoundWorldLeaf stands behind it. The
  // missing crowd alone must settle the answer.
  SoundWorldLeaf* leaf = reinterpret_cast<SoundWorldLeaf*>(&count);
  world->leaf = leaf;
  EXPECT_EQ(o->world_group_count(o->context, world.get(), &count), 0);
  EXPECT_EQ(count, 0) << "a leaf without a crowd";
  // Taken out before the world is destroyed, so that nothing meets a pointer that is not a real
  // leaf.
  world->leaf = nullptr;
}

// The frame's phase 8 reaches the gameplay sound update; its rider reads come from the
// rider record.
TEST(ProductSoundFrame, TheGameplayPhaseRunsTheUpdateOverTheRiderRecord) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SoundFrameOps* o = sound_frame_ops();
  // The entry itself is compared, not just the table, because a table can be installed while one
  // of its entries is still the unbuilt one.
  ASSERT_NE(o->gameplay_sound_update, sound_frame_ops_unbuilt()->gameplay_sound_update);
  EXPECT_EQ(o->gameplay_sound_update(o->context, nullptr, nullptr, 0.1f), ZARN_EINVAL);
  const GameplaySoundOps* g = gameplay_sound_ops();
  ASSERT_NE(g, gameplay_sound_ops_unbuilt());
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  // Progress is the mark less what remains: 1000 - 650 = 350, and the mark itself is the total.
  // These values are exact in a float, so EXPECT_EQ is enough.
  rider->path.progress_mark = 1000.0f;
  rider->path.remaining = 650.0f;
  GameplayRiderFacts f = {};
  ASSERT_EQ(g->rider_facts(g->context, rider.get(), nullptr, &f), 0);
  EXPECT_EQ(f.progress, 350.0f);
  EXPECT_EQ(f.progress_total, 1000.0f);
  // The rider was given no zone and no motion record, so -1 and 0 are the answers for missing
  // parts, and the call still succeeds.
  EXPECT_EQ(f.zone, -1);
  EXPECT_EQ(f.motion_mode, 0) << "no motion record: the speed loop stays quiet";
  EXPECT_EQ(f.record_ready, 1);
  EXPECT_GE(f.record_entries, (uint32_t)GAMEPLAY_SOUND_RECORD_MIN);
  EXPECT_EQ(g->rider_facts(g->context, nullptr, nullptr, &f), ZARN_EINVAL);
  std::unique_ptr<GameModule> module(new GameModule());
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  // The player mode comes from the session's human count, so 2 here gives player_mode 2. The
  // module was value-initialised and yields event kind 0.
  gameplay->session.human_count = 2;
  GameplayRaceWords w = {};
  ASSERT_EQ(g->race_words(g->context, module.get(), gameplay.get(), &w), 0);
  EXPECT_EQ(w.player_mode, 2u);
  EXPECT_EQ(w.event_kind, 0);
  EXPECT_EQ(g->race_words(g->context, nullptr, gameplay.get(), &w), ZARN_EINVAL);
}

// Most calls here pass null on purpose. A ZARN_EINVAL from the sound side shows that the table
// entry leads to real code without a running sound system.
TEST(ProductSoundFrame, TheShellAndTheSceneReachTheFrame) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FeSoundOps* fe = fe_sound_ops();
  EXPECT_EQ(fe->frame(fe->context, nullptr, 0.02f), ZARN_EINVAL);
  EXPECT_EQ(fe->frontend_start(fe->context, nullptr), ZARN_EINVAL);
  GameStepResult step = {};
  // This entry's outcome is read from the step record: done stays 0 and the error arrives in
  // step.error.
  fe->frontend_stop(fe->context, nullptr, &step);
  EXPECT_EQ(step.done, 0);
  EXPECT_EQ(step.error, ZARN_EINVAL);
  std::unique_ptr<SoundSystem> s(new SoundSystem());
  // Three different numbers go into three fields, so a mix-up would show: 14 comes back as the
  // return value, 5 through phase and 3 through flash.
  s->frontend.phase = 14;
  s->frame_phase = 5;
  s->frame.flash_state = 3;
  uint32_t phase = 0, flash = 0;
  EXPECT_EQ(fe->state(fe->context, s.get(), &phase, &flash), 14u);
  EXPECT_EQ(phase, 5u);
  EXPECT_EQ(flash, 3u);
  // The teardown reaches the front-end stop; the second-intro byte is read and cleared.
  EXPECT_EQ(fe->frontend_teardown(fe->context, nullptr), ZARN_EINVAL);
  // Reading the byte also clears it, so of two takes in a row only the first sees the 1.
  s->frontend.second_intro = 1;
  EXPECT_EQ(fe->second_intro_take(fe->context, s.get()), 1);
  EXPECT_EQ(fe->second_intro_take(fe->context, s.get()), 0);
  // The front-end stop's drain reaches the gameplay stop's speech side.
  const SoundFrameOps* o = sound_frame_ops();
  StepResult drained = {};
  EXPECT_EQ(o->gameplay_sounds_drain(o->context, nullptr, &drained), ZARN_EINVAL);
  const SceneSoundOps* sc = scene_neighbours()->sound;
  // Both outputs start at 7, and the refused frame has to set them to 0 so that the scene never
  // reads stale words.
  uint32_t state = 7, frame_error = 7;
  EXPECT_EQ(sc->sound_frame(sc->context, nullptr, 0.1f, &state, &frame_error), ZARN_EINVAL);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(frame_error, 0u);
  EXPECT_EQ(sc->sound_world_frame(sc->context, nullptr), ZARN_EINVAL);
  StepResult r = {};
  EXPECT_EQ(sc->frame_cancel(sc->context, nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(sc->frame_abort(sc->context, nullptr, 1, &r), ZARN_EINVAL);
  EXPECT_EQ(sc->frame_abort(sc->context, nullptr, 2, &r), ZARN_EINVAL);
  // The value 3 is refused although a sound system is passed, while 1 and 2 are tried with null.
  // None of these calls may report done.
  EXPECT_EQ(sc->frame_abort(sc->context, s.get(), 3, &r), ZARN_EINVAL);
  EXPECT_EQ(r.done, 0u);
}

TEST(ProductSoundFrame, TheFrontEndStartsItsSoundOnlyOverAQuietSystem) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FeSoundOps* fe = fe_sound_ops();
  // Idle is a yes or no answer, not a status: null gives 0, which the caller reads as not ready.
  EXPECT_EQ(fe->idle(fe->context, nullptr), 0);
  std::unique_ptr<AudioServices> audio(new AudioServices());
  std::unique_ptr<SoundSystem> s(new SoundSystem());
  EXPECT_EQ(fe->idle(fe->context, s.get()), 0);  // no services: not a live record
  s->services = audio.get();
  // This is the baseline for the table below. A zeroed system with services is idle, so each row
  // changes one field and the answer has to turn to 0.
  EXPECT_EQ(fe->idle(fe->context, s.get()), 1);
  struct Busy {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer. Both records
    // are passed because one row marks the services and the others the system.
    void (*set)(SoundSystem*, AudioServices*);
  };
  const Busy cases[] = {
      {"retired", [](SoundSystem* x, AudioServices*) { x->retired = 1; }},
      {"services retiring", [](SoundSystem*, AudioServices* a) { a->retiring = 1; }},
      {"exiting", [](SoundSystem* x, AudioServices*) { x->exiting = 1; }},
      {"music request", [](SoundSystem* x, AudioServices*) { x->current_request_active = 1; }},
      {"language change", [](SoundSystem* x, AudioServices*) { x->language_change_pending = 1; }},
      {"front-end stop", [](SoundSystem* x, AudioServices*) { x->frontend.stop_phase = 2; }},
  };
  for (const Busy& c : cases) {
    // Each case gets a new pair, so a mark left by one row cannot make the next one pass.
    std::unique_ptr<AudioServices> a(new AudioServices());
    std::unique_ptr<SoundSystem> x(new SoundSystem());
    x->services = a.get();
    c.set(x.get(), a.get());
    EXPECT_EQ(fe->idle(fe->context, x.get()), 0) << c.what;
  }
}

}  // namespace
