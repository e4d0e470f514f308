// The product's gameplay cue entries over a created sound system whose cue bank slot holds
// every cue: the trick counter through the trick table, the watch's pending words and main
// cue stop, the scope's charge end, and riders without a sound system playing nothing.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/game/game_cue.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "game/loop/course_reset.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// These tests call the product's installed operation tables and read the result straight from the
// sound system's slots, timers and hold counts. The fixture installs the tables, starts an audio
// rig over a patched file set and points the cue bank slot at the loading bank's blob, so a cue
// number works as an instrument number in that one bank. Most tests then probe with playing(),
// which counts the live instances of one instrument. Teardown stops the sounds before it puts the
// saved bank slot back.
std::vector<XisoInputFile> cue_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  // The + 1 makes CUE_HOLD itself a valid index, so instruments 0 to CUE_HOLD exist, each with one
  // default layer.
  std::vector<std::vector<SoundLayerSpec>> instruments(CUE_HOLD + 1, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  // Only the entry with this path gets new data, and its rebuilt archive holds the loading screen
  // bank alone. The rig's other files stay as they were.
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Installed before the rig, whose scripted output the first install would replace.
struct Installed {
  // The status is dropped because a fatal gtest assertion cannot be used in a constructor. SetUp
  // repeats the install and asserts its result there.
  Installed() { product_assembly_install(); }
};

struct ProductCueTest : ::testing::Test {
  // Members are constructed in declaration order, so this one has to stay above the rig.
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start(cue_files()));
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[CUE_BANK_SLOT];
    // The slot record is written by hand and no load runs for it. Both slots now name the same
    // blob, so cue N started from the cue bank slot uses instrument N of the bank built in
    // cue_files.
    s->host.banks.slots[CUE_BANK_SLOT].state = 1;
    s->host.banks.slots[CUE_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp. The pointer is still null if the rig
    // never got as far as a live sound system, and then there is nothing to stop or restore.
    if (!s) return;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    // The rig is destroyed only after TearDown returns, so it finds the slot record it created and
    // not the shared blob index.
    s->host.banks.slots[CUE_BANK_SLOT] = saved;
  }
  // Matches on slot kind and instrument number only, not on owner or bank. Two running starts of
  // the same cue therefore count as 2, and a slot of another kind never counts.
  int playing(int32_t cue) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == cue) ++n;
    return n;
  }
};

}  // namespace

TEST_F(ProductCueTest, TheTrickCounterPlaysWhenItsValueWraps) {
  const TrickNeighbourOps* t = trick_neighbours();
  AudioServices* a = rig.audio.get();
  // The two calls form a sequence. The value 95 starts nothing, and 103 after it counts as the
  // wrap and starts one cue.
  ASSERT_EQ(t->points_tick(t->context, a, player.get(), 95), 0);
  EXPECT_EQ(playing(CUE_COUNTER), 0);
  ASSERT_EQ(t->points_tick(t->context, a, player.get(), 103), 0);
  EXPECT_EQ(playing(CUE_COUNTER), 1);
  EXPECT_EQ(t->points_tick(t->context, nullptr, player.get(), 5), 0) << "no sound system: silent";
}

TEST_F(ProductCueTest, TheWatchSeesAndStopsAFailedMainCue) {
  const WatchOps* w = watch_ops();
  AudioServices* a = rig.audio.get();
  // The outputs begin at 9 so that the zeros below prove the call wrote both of them.
  uint32_t first = 9, second = 9;
  ASSERT_EQ(w->sound_pending(w->context, a, &first, &second), 0);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  int32_t handle = -1, started = 0;
  // Instrument 500 is requested so that the start fails. The failure still has to leave its mark
  // in main_cue, because the next query must report the second word as 1.
  ASSERT_NE(game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, 500, nullptr, &handle, &started, 0, 0, -1), 0);
  ASSERT_EQ(w->sound_pending(w->context, a, &first, &second), 0);
  EXPECT_EQ(second, 1u) << "the failed start waits for its stop";
  StepResult r = {};
  // The call's own status and the cue's error are separate: the stop returns 0 and is done, while
  // r.error carries the failed start. After that the pending word drops back to 0.
  ASSERT_EQ(w->gameplay_cue_stop(w->context, a, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_NE(r.error, 0);
  ASSERT_EQ(w->sound_pending(w->context, a, &first, &second), 0);
  EXPECT_EQ(second, 0u);
  // The watch treats a null sound system as a bad argument, unlike the trick counter, which stays
  // silent and returns 0.
  EXPECT_EQ(w->sound_pending(w->context, nullptr, &first, &second), ZARN_EINVAL);
}

TEST_F(ProductCueTest, TheChargeHumEndsThroughTheScopeAndRidersWithoutSoundAreSilent) {
  std::unique_ptr<RiderControl> control(new RiderControl());
  RiderControl* c = control.get();
  c->rider = player.get();
  // The link is needed in both directions, since the scope entry below gets only the rider and has
  // to find the control, and its charge level, through it.
  player->attached.control = c;
  ASSERT_EQ(rider_control_of(player.get()), c);
  ASSERT_EQ(game_cue_hold(s, &s->main_cue, player.get(), 0), 0);
  EXPECT_EQ(playing(CUE_HOLD), 1);
  // The level decides whether the end releases the hold. At 0.25 the call sets the level to 0 and
  // brings hold_count to 0; the repeat at level 0 must succeed without another release.
  c->charge_level = 0.25f;
  const RiderScopeOps* o = rider_scope_ops();
  ASSERT_EQ(o->charge_cue_end(s, player.get()), 0);
  EXPECT_EQ(c->charge_level, 0.0f);
  EXPECT_EQ(s->main_cue.hold_count, 0);
  ASSERT_EQ(o->charge_cue_end(s, player.get()), 0) << "a level of 0 releases nothing";
  // The rider has no sound system bound: the control's entries play nothing.
  const RiderControlOps* k = rider_control_ops();
  EXPECT_EQ(k->charge_cue_start(k->context, c, 1), 0);
  EXPECT_EQ(k->charge_cue_end(k->context, c), 0);
  const RiderCrashOps* x = rider_crash_ops();
  EXPECT_EQ(x->sound_recover_cue(x->context, c, 0, 0.5f), 0);
  // A hold count still at 0 shows that the start above returned 0 without taking a hold.
  EXPECT_EQ(s->main_cue.hold_count, 0);
  // The control dies with this test body while the player belongs to the fixture, so the pointer
  // is cleared first.
  player->attached.control = nullptr;
}

TEST_F(ProductCueTest, TheTrickLoopAndTheCourseResetsLoopStop) {
  const TrickNeighbourOps* t = trick_neighbours();
  AudioServices* a = rig.audio.get();
  ASSERT_EQ(t->loop_start(t->context, a, player.get()), 0);
  EXPECT_EQ(playing(CUE_LOOP), 1);
  ASSERT_EQ(t->loop_stop(t->context, a, player.get()), 0);
  EXPECT_EQ(playing(CUE_LOOP), 0);
  ASSERT_EQ(t->loop_start(t->context, a, player.get()), 0);
  const CourseResetOps* r = &product_state()->course_reset;
  // The reset's entry is given no rider, yet it has to end the loop the player started and clear
  // loop_held as well.
  ASSERT_EQ(r->sound_loop_stop(r->context, a), 0);
  EXPECT_EQ(playing(CUE_LOOP), 0);
  EXPECT_EQ(s->cues.loop_held, 0u);
}

// The trick feedback's boost start schedules the delayed 107 with its marker; its end plays
// 105 in the race; a rider without a sound system hears neither.
TEST_F(ProductCueTest, TheBoostsStartAndEndReachTheirCues) {
  const TrickNeighbourOps* t = trick_neighbours();
  AudioServices* a = rig.audio.get();
  s->mix.bus[10].final_gain = 0.0f;  // the state line is the lines' own test
  ASSERT_EQ(t->boost_start(t->context, a, player.get()), 0);
  int cues = 0, markers = 0;
  // Each comparison adds 0 or 1. The countdown must still equal the full delay, as no timer step
  // has run since the start, and free entries are skipped so that leftover fields cannot count.
  for (const SoundTimerEntry& e : s->host.timers.entries) {
    if (e.period == SOUND_TIMER_FREE) continue;
    cues += e.callback == game_cue_timer_fire && e.countdown == CUE_BOOST_DELAY_MS;
    markers += e.callback == game_cue_marker_fire;
  }
  EXPECT_EQ(cues, 1);
  EXPECT_EQ(markers, 1);
  int32_t done = 0;
  // Cancelling here keeps the delayed cue from firing during the rest of the test.
  ASSERT_EQ(sound_timer_cancel_all(&s->host.timers, &done), 0);
  EXPECT_EQ(t->boost_start(t->context, nullptr, player.get()), 0) << "no sound system: silent";
  EXPECT_EQ(t->boost_end(t->context, nullptr, player.get()), 0);

  CurrentModule current;
  GameModule* m = current.enter(&rig.files.context);
  ASSERT_NE(m, nullptr);
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  uint32_t replay_word = 15;  // ready, following no rider
  g->replay_manager = &replay_word;
  g->current = CUE_RACING_STATE;
  const uint32_t kept_flags = m->flags;
  m->flags = 0;
  // The boost's end takes no gameplay context as an argument, so the racing state is supplied
  // through the current module's context.
  m->gameplay_context = g.get();
  const int rc = t->boost_end(t->context, a, player.get());
  const int plays = playing(CUE_BOOST_END);
  // The status and the count are taken before the module is put back, and checked afterwards.
  m->flags = kept_flags;
  current.restore();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(plays, 1);
}

TEST_F(ProductCueTest, TheStartLightsBeepThroughTheRaceFlow) {
  const RaceFlowOps* f = &product_state()->race_flow;
  AudioServices* a = rig.audio.get();
  int32_t done = 0;
  ASSERT_EQ(f->lights_sound_step(f->context, a, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(playing(CUE_START), 1);
  StepResult r = {};
  ASSERT_EQ(f->lights_sound_finish(f->context, a, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(f->lights_sound_step(f->context, nullptr, &done), ZARN_EINVAL);
}

TEST_F(ProductCueTest, TheRostersReleaseStopsTheRidersOwnSounds) {
  const RiderRosterOps* o = rider_roster_ops();
  SoundSlot* mine = &s->host.slots[7];
  // Slot 7 is filled in by hand with the player as owner, so the release is judged on ownership
  // and no cue has to be started.
  mine->kind = SOUND_SLOT_INSTANCE;
  mine->id = 71;
  mine->owner = {1, player.get(), 0};
  StepResult r = {};
  ASSERT_EQ(o->sound_release_rider(o->context, player.get(), &r), 0);
  EXPECT_EQ(r.done, 1u) << "no sound system: nothing to release";
  EXPECT_EQ(mine->kind, static_cast<uint32_t>(SOUND_SLOT_INSTANCE));
  // The release finds the sound system through this binding. Without it the call above reported
  // done and left the slot alone; with it the same call frees the slot.
  player->embedded.params.sound_system = rig.audio.get();
  ASSERT_EQ(o->sound_release_rider(o->context, player.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(mine->kind, static_cast<uint32_t>(SOUND_SLOT_FREE));
  player->embedded.params.sound_system = nullptr;
}

TEST_F(ProductCueTest, TheTricksStoreTheMeterLevel) {
  const TrickNeighbourOps* t = trick_neighbours();
  ASSERT_EQ(t->trick_level_set(t->context, rig.audio.get(), 0, 0.5f), 0);
  EXPECT_EQ(s->cues.meter[0], 0.5f);
  // Index 0 is stored and index 2 is out of range. A null sound system is an error here, not a
  // silent success.
  EXPECT_EQ(t->trick_level_set(t->context, rig.audio.get(), 2, 0.5f), ZARN_ERANGE);
  EXPECT_EQ(t->trick_level_set(t->context, nullptr, 0, 0.5f), ZARN_EINVAL);
}

TEST_F(ProductCueTest, TheTrickStingAndTheScriptsRiderEventsPlayTheirInstruments) {
  ASSERT_EQ(CUE_BANK_SLOT, 0) << "the rider events share the cue bank's slot";
  s->mix.bus[9].final_gain = 1.0f;
  s->mix.bus[10].final_gain = 0.0f;  // the announcer is silent: only the instruments sound
  SoundSessionFixture session;
  Rider* local = session.add(SoundRiderSpec{});
  session.session->initialised = 1;
  session.session->human_count = 1;
  local->links.race_session = session.session.get();
  const TrickNeighbourOps* t = trick_neighbours();
  AudioServices* a = rig.audio.get();
  ASSERT_EQ(t->uber_cue(t->context, a, local, 1, 3), 0);
  EXPECT_EQ(playing(103), 1);
  EXPECT_EQ(t->combo_cue(t->context, a, local), 0);
  EXPECT_EQ(t->combo_cue(t->context, a, nullptr), ZARN_EINVAL);
  EXPECT_EQ(t->uber_cue(t->context, nullptr, local, 1, 3), 0) << "no sound system: silent";
  // The count is still 1, so neither the combo cue nor the call without a sound system started
  // another 103.
  EXPECT_EQ(playing(103), 1);
  // The rider control reaches the sound system through the rider's binding; without one the
  // event is silent.
  std::unique_ptr<RiderControl> control(new RiderControl());
  control->rider = player.get();
  const RiderControlOps* k = rider_control_ops();
  EXPECT_EQ(k->sound_rider_event(k->context, control.get(), 0, 1.0f), 0);
  EXPECT_EQ(playing(112), 0);
}
