// Gameplay cues over a created sound system whose cue bank holds every cue id: the start
// transaction and its exclusivity over both slots, bad bank slots, a failed start that
// refuses the next one until its stop step, gain cells, the hold protocol, the counter and
// the meter's pitch.
#include "audio/game/game_cue.h"

#include <gtest/gtest.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The slot whose blob holds the built instruments; SetUp copies its blob index into the cue bank
// slot.
constexpr int32_t kLoadedSlot = SOUND_LOADING_BANK_SLOT;

// The loading bank with an instrument for every cue id up to 122.
std::vector<XisoInputFile> cue_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  // The list index is the cue id, so the + 1 makes CUE_HOLD the last valid one. The tests use id
  // 500, far past the end, to make a start fail.
  std::vector<std::vector<SoundLayerSpec>> instruments(CUE_HOLD + 1, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Gives each test a fresh sound system with an idle main cue slot and one rider of each kind.
// Tests that set flags by hand put them back themselves, as later starts in the same test would
// otherwise be refused.
struct CueTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  bool aliased = false;
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER);
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(cue_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // The cues' bank slot 0 plays the loaded bank; put back before the teardown.
    saved = s->host.banks.slots[CUE_BANK_SLOT];
    s->host.banks.slots[CUE_BANK_SLOT].state = 1;
    s->host.banks.slots[CUE_BANK_SLOT].blob_index = s->host.banks.slots[kLoadedSlot].blob_index;
    // Marks the copy as valid. TearDown also runs when an assertion above has ended SetUp early,
    // and must then leave the bank slot alone.
    aliased = true;
  }
  void TearDown() override {
    if (aliased && s) {
      StepResult r = {};
      // The finish is used and not the plain stop step, because it also drops outstanding holds
      // and stops the held voice. A test may therefore end with a hold count above zero.
      for (int i = 0; i < 1000 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
      // Voices started from the borrowed bank are stopped before the slot is restored, so that
      // none is left playing from a slot whose contents change.
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      s->host.banks.slots[CUE_BANK_SLOT] = saved;
    }
  }
  // Counts voices by instrument number, which equals the cue id in this bank. Culled voices are
  // left out, so a result of 0 can also mean a voice that exists but is culled.
  int playing(int32_t cue) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      const SoundSlot& slot = s->host.slots[i];
      if (slot.kind == SOUND_SLOT_INSTANCE && slot.instrument == cue && !slot.culled) ++n;
    }
    return n;
  }
  // Shorthand for starts where the return code is enough: the handle and the started flag are
  // dropped. Tests that need them call game_cue_play directly.
  int play(CueSlot* slot, int32_t cue, float* gain = nullptr, int32_t set_volume = 0, int32_t volume = 0) {
    int32_t handle = -1, started = 0;
    return game_cue_play(s, slot, CUE_BANK_SLOT, cue, gain, &handle, &started, set_volume, volume, -1);
  }
};

}  // namespace

TEST_F(CueTest, AStartTakesASlotAndIsExclusiveOverBothCueSlots) {
  const int32_t depth = s->host.params.depth;
  int32_t handle = -1, started = 0;
  ASSERT_EQ(game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, 3, nullptr, &handle, &started, 0, 0, -1), 0);
  EXPECT_EQ(started, 1);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(playing(3), 1);
  EXPECT_EQ(s->main_cue.active, 0u);
  EXPECT_EQ(s->host.params.depth, depth) << "the frame is popped";
  // The flag is set by hand to stand for a start that has not ended. The main slot itself is idle
  // here, so the refusal comes from the other slot.
  s->timed_cue.active = 1;  // a timed start in progress
  EXPECT_EQ(play(&s->main_cue, 4), ZARN_EBUSY);
  s->timed_cue.active = 0;
  s->cues.object_stop = 1;
  EXPECT_EQ(play(&s->main_cue, 4), ZARN_EBUSY);
  s->cues.object_stop = 0;
  EXPECT_EQ(play(&s->main_cue, 4), 0);
  EXPECT_EQ(playing(4), 1);
}

TEST_F(CueTest, BadBankSlotsAndAFailedStartThatRefusesUntilItsStopStep) {
  int32_t handle = -1, started = 0;
  // The values lie just below the range, just past its end and far beyond it. They give
  // ZARN_ENODEV and, unlike a start that fails later, leave the slot inactive.
  for (int32_t bank : {-1, static_cast<int32_t>(SOUND_SYSTEM_BANK_SLOTS), 1000})
    EXPECT_EQ(game_cue_play(s, &s->main_cue, bank, 3, nullptr, &handle, &started, 0, 0, -1), ZARN_ENODEV) << bank;
  EXPECT_EQ(s->main_cue.active, 0u) << "a bad bank slot starts nothing";
  // Taken before the failing start, whose frame stays on the stack; the stop step has to bring the
  // depth back to this value.
  const int32_t depth = s->host.params.depth;
  EXPECT_NE(play(&s->main_cue, 500), 0) << "no such instrument";
  EXPECT_EQ(s->main_cue.active, 1u) << "the failed start stays active";
  EXPECT_NE(s->main_cue.latched_error, 0);
  EXPECT_EQ(play(&s->main_cue, 3), ZARN_EBUSY);
  EXPECT_EQ(play(&s->timed_cue, 3), ZARN_EBUSY) << "nor does the other slot start";
  StepResult r = {};
  // The step itself succeeds and returns 0, while the error of the start travels in r.error. A
  // caller has to look at both.
  ASSERT_EQ(game_cue_slot_stop(s, &s->main_cue, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_NE(r.error, 0) << "the latched error is reported";
  EXPECT_EQ(s->host.params.depth, depth) << "the stop step popped the frame";
  EXPECT_EQ(s->main_cue.active, 0u);
  EXPECT_EQ(play(&s->main_cue, 3), 0);
  EXPECT_EQ(game_cue_slot_stop(s, &s->main_cue, &r), 0);
  EXPECT_EQ(r.done, 1u) << "an idle slot is done at once";
}

TEST_F(CueTest, GainCellsScaleTheFrameVolume) {
  float* bus9 = &s->mix.bus[CUE_GAIN_BUS].final_gain;
  *bus9 = 0.5f;
  // The voice gets the volume times the gain cell: 100 * 0.5 = 50. The next two starts pass no
  // cell and keep 100 and 300.
  ASSERT_EQ(play(&s->main_cue, 5, bus9, 1, 100), 0);
  ASSERT_EQ(play(&s->main_cue, 6, nullptr, 1, 100), 0);
  ASSERT_EQ(play(&s->main_cue, 7, nullptr, 1, 300), 0);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    const SoundSlot& slot = s->host.slots[i];
    if (slot.kind != SOUND_SLOT_INSTANCE) continue;
    if (slot.instrument == 5) {
      EXPECT_EQ(slot.base_volume, 50);
    } else if (slot.instrument == 6) {
      EXPECT_EQ(slot.base_volume, 100) << "a null cell plays unscaled";
    } else if (slot.instrument == 7) {
      EXPECT_EQ(slot.base_volume, 300) << "the frame keeps the volume unclamped";
    }
  }
  // A gain cell is accepted by its address, not by its value: a local float of 1.0 is refused
  // because it is not one of the sound system's own cells.
  float stray = 1.0f;
  EXPECT_EQ(play(&s->main_cue, 5, &stray), ZARN_EINVAL);
  EXPECT_EQ(game_cue_gain_cell_valid(s, nullptr), 1);
  EXPECT_EQ(game_cue_gain_cell_valid(s, &s->mix.character[9]), 1);
  EXPECT_EQ(game_cue_gain_cell_valid(s, &s->object_event_gain), 1);
  // The requested field sits in the same bus entry as final_gain, yet it does not count as a gain
  // cell.
  EXPECT_EQ(game_cue_gain_cell_valid(s, &s->mix.bus[0].requested), 0);
}

TEST_F(CueTest, TwoHoldsThenTwoReleasesStartTheHumOnceAndStopItAtTheLast) {
  // The count goes 1, 2 with the holds and 1, 0 with the releases. The hum starts on the step from
  // 0 to 1 and stops on the step from 1 to 0, so holds and releases have to pair up.
  CueSlot* c = &s->main_cue;
  ASSERT_EQ(game_cue_hold(s, c, player.get(), 0), 0);
  ASSERT_EQ(game_cue_hold(s, c, player.get(), 0), 0);
  EXPECT_EQ(playing(CUE_HOLD), 1);
  EXPECT_EQ(c->hold_count, 2);
  ASSERT_EQ(game_cue_release(s, c, player.get()), 0);
  EXPECT_EQ(playing(CUE_HOLD), 1) << "a holder remains";
  ASSERT_EQ(game_cue_release(s, c, player.get()), 0);
  EXPECT_EQ(playing(CUE_HOLD), 0);
  EXPECT_EQ(c->hold_count, 0);
  EXPECT_EQ(c->releasing, 0u);
  EXPECT_EQ(c->stop_pending, 0u);
  // A flagged hold plays the accent every time, the hum only at the first.
  ASSERT_EQ(game_cue_hold(s, c, player.get(), 1), 0);
  ASSERT_EQ(game_cue_hold(s, c, player.get(), 1), 0);
  EXPECT_EQ(playing(CUE_HOLD), 1);
  EXPECT_EQ(playing(CUE_HOLD_ACCENT), 2);
  // A computer rider holds nothing.
  ASSERT_EQ(game_cue_hold(s, c, computer.get(), 1), 0);
  EXPECT_EQ(c->hold_count, 2);
  StepResult r = {};
  // One finish clears both remaining holds, with no need for a release per holder.
  ASSERT_EQ(game_cue_slot_finish(s, c, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c->hold_count, 0);
  EXPECT_EQ(playing(CUE_HOLD), 0) << "the finish stops the held voice";
}

TEST_F(CueTest, TheCounterPlaysWhenTheValueWrapsOnly) {
  struct Case {
    std::vector<int32_t> counts;
    int plays;
  };
  // Each list is fed in order after a last value of 0. Going 50, 20, 10 plays at both falls, and
  // 95 to 103 plays although the number grows, while 40 to 140 and 0 to -4 stay silent.
  const Case cases[] = {{{95, 103}, 1}, {{3, 5, 7}, 0}, {{50, 20, 10}, 2}, {{0, -4}, 0}, {{40, 140}, 0}};
  for (const Case& k : cases) {
    // The stored value and its played flag are cleared so that the cases do not affect each other.
    // The handle is kept, which is why last starts from it and not from a fixed number.
    s->cues.counter_last = 0;
    s->cues.counter_played = 0;
    int started = 0;
    int32_t last = s->cues.counter_handle;
    for (int32_t n : k.counts) {
      ASSERT_EQ(game_cue_counter(s, player.get(), n), 0);
      // A changed handle is the sign that a cue was started, since the return code is 0 either
      // way.
      if (s->cues.counter_handle != last) {
        ++started;
        // The first play of a case is skipped here, because the handle before it belongs to an
        // earlier case or to none.
        if (started > 1) {
          EXPECT_EQ(sound_instance_lookup_locked(s->host.banks.instances, last), nullptr)
              << "the last counter cue is stopped before the next";
        }
      }
      last = s->cues.counter_handle;
    }
    EXPECT_EQ(started, k.plays) << k.counts.front();
  }
}

TEST(CueMeter, PitchFromTheStoredValueAndTheNewOne) {
  ASSERT_EQ(x87_environment_init(), 1);
  struct Case {
    float stored, x;
    // Just the low 16 bits are kept: for -1000 the sum is 4096 - 400000 = -395904, which becomes
    // 62848.
    int32_t pitch;
  };
  // The rows fit 4096 - 80 * trunc(-5 * v), where v is the smaller of stored and x. For 0.9 and
  // 0.95, trunc(-4.5) is -4 and the pitch 4096 + 320 = 4416. Swapping the two inputs, as in the
  // first two rows, changes nothing.
  const Case cases[] = {
      {0.5f, 0.8f, 4256},  // v = 0.5: trunc(-2.5) = -2
      {0.8f, 0.5f, 4256},  {0.0f, 0.3f, 4096}, {0.9f, 0.95f, 4416},
      {-0.5f, 0.2f, 3936},  // trunc(2.5) = 2
      {-1000.0f, 0.0f, (4096 - 80 * 5000) & 0xFFFF},
  };
  for (const Case& k : cases) EXPECT_EQ(game_cue_meter_pitch(k.stored, k.x), k.pitch) << k.stored << " " << k.x;
}

TEST_F(CueTest, MeterTicksKeepThePlayersValue) {
  ASSERT_EQ(game_cue_meter(s, player.get(), 0, 0.5f), 0);
  EXPECT_EQ(s->cues.meter[0], 0.5f);
  EXPECT_EQ(playing(CUE_METER), 1);
  // There are two meter cells, 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(game_cue_meter(s, player.get(), 2, 0.5f), ZARN_ERANGE);
  ASSERT_EQ(game_cue_meter_full(s, player.get(), 1), 0);
  EXPECT_EQ(s->cues.meter[1], 1.0f);
  // The call before stored 1.0, and that stored value is what keeps this one silent; it still
  // returns 0.
  ASSERT_EQ(game_cue_meter_full(s, player.get(), 1), 0);
  EXPECT_EQ(playing(CUE_METER_FULL), 1) << "no second full cue while the value is 1";
  ASSERT_EQ(game_cue_meter(s, computer.get(), 0, 0.9f), 0);
  EXPECT_EQ(s->cues.meter[0], 0.5f) << "a computer rider plays nothing";
}

TEST_F(CueTest, LocalPlayerCuesTheLoopAndTheLeaderCue) {
  ASSERT_EQ(game_cue_97(s, player.get()), 0);
  ASSERT_EQ(game_cue_119(s, player.get()), 0);
  ASSERT_EQ(game_cue_97(s, computer.get()), 0);
  EXPECT_EQ(playing(CUE_HANDPLANT), 1) << "a computer rider plays nothing";
  EXPECT_EQ(playing(CUE_TRICK), 1);
  s->main_cue.active = 1;
  EXPECT_EQ(game_cue_119(s, player.get()), ZARN_EBUSY);
  s->main_cue.active = 0;
  // The loop: a second start replaces the first; the stop forgets it.
  ASSERT_EQ(game_sound_loop_start(s, player.get()), 0);
  // Kept to show that the second start made a new voice. The count of 1 alone would also hold if
  // that start had done nothing.
  const int32_t first = s->cues.loop_handle;
  ASSERT_EQ(game_sound_loop_start(s, player.get()), 0);
  EXPECT_NE(s->cues.loop_handle, first);
  EXPECT_EQ(playing(CUE_LOOP), 1);
  ASSERT_EQ(game_sound_loop_stop(s, computer.get()), 0);
  EXPECT_EQ(playing(CUE_LOOP), 1) << "another rider's stop leaves the loop";
  // A null rider stops the loop whoever started it, whereas the computer rider's stop above left
  // it playing.
  ASSERT_EQ(game_sound_loop_stop(s, nullptr), 0);
  EXPECT_EQ(playing(CUE_LOOP), 0);
  EXPECT_EQ(s->cues.loop_held, 0u);
  // The leader cue blocks the next for 200 ticks. The mix thread counts ticks too: the
  // table is paused so that only this test moves the clock.
  ASSERT_EQ(sound_engine_lock(s->host_owner.engine), 0);
  // Changed under the engine lock because the mix thread reads the same timer table.
  s->host.timers.paused = 1;
  ASSERT_EQ(sound_engine_unlock(s->host_owner.engine), 0);
  ASSERT_EQ(game_cue_109_expiring(s), 0);
  EXPECT_EQ(playing(CUE_LEADER), 1);
  int32_t found = 0;
  ASSERT_EQ(sound_queue_find(s, SOUND_RING_KIND_LEADER, 0, &found), 0);
  EXPECT_EQ(found, 1);
  // One tick short of the limit the entry must survive an expire pass; the single tick added next
  // removes it. This pins the boundary to exactly CUE_LEADER_TICKS.
  s->host.timers.tick_count += CUE_LEADER_TICKS - 1;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(sound_queue_count(s), 1u);
  s->host.timers.tick_count += 1;
  ASSERT_EQ(sound_queue_expire(s), 0);
  EXPECT_EQ(sound_queue_count(s), 0u);
  // The rising pitch.
  s->cues.rising_pitch[1] = 4608;
  ASSERT_EQ(game_cue_rising_reset(s, player.get(), 1), 0);
  EXPECT_EQ(s->cues.rising_pitch[1], CUE_PITCH_UNIT);
  EXPECT_EQ(game_cue_rising_reset(s, player.get(), 2), ZARN_ERANGE);
}

TEST_F(CueTest, AFailedStartCueStaysPendingUntilTheFinish) {
  int32_t done = 0;
  ASSERT_EQ(game_cue_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(playing(CUE_START), 1);
  StepResult r = {};
  ASSERT_EQ(game_cue_start_finish(s, &r), 0);
  EXPECT_EQ(r.done, 1u) << "nothing pending";
  s->host.banks.slots[CUE_BANK_SLOT].state = 0;  // the cue bank is gone: the start fails
  EXPECT_NE(game_cue_start(s, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s->cues.start_cue_pending, 1u);
  s->host.banks.slots[CUE_BANK_SLOT].state = 1;
  // The bank is usable again, so it is the pending flag that refuses this start. The finish has to
  // run before the cue can be tried again.
  EXPECT_EQ(game_cue_start(s, &done), ZARN_EBUSY);
  ASSERT_EQ(game_cue_start_finish(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_NE(r.error, 0) << "the failed start's error";
  EXPECT_EQ(s->cues.start_cue_pending, 0u);
  ASSERT_EQ(game_cue_start(s, &done), 0);
  EXPECT_EQ(done, 1);
}

TEST_F(CueTest, TheEmptyBoostCueAndTheStoredMeterLevel) {
  ASSERT_EQ(game_cue_108_checked(s, &s->main_cue, player.get()), 0);
  EXPECT_EQ(playing(CUE_EMPTY_BOOST), 1);
  // A pending stop refuses the cue even though the slot is not active, so both flags count as
  // busy.
  s->main_cue.stop_pending = 1;
  EXPECT_EQ(game_cue_108_checked(s, &s->main_cue, player.get()), ZARN_EBUSY);
  s->main_cue.stop_pending = 0;
  ASSERT_EQ(game_cue_108_checked(s, &s->main_cue, computer.get()), 0);
  EXPECT_EQ(playing(CUE_EMPTY_BOOST), 1);
  ASSERT_EQ(game_cue_meter_store(s, 1, 0.5f), 0);
  EXPECT_EQ(game_cue_meter_store(s, 2, 0.5f), ZARN_ERANGE);
  // With 0.5 stored and 0.8 new, v is 0.5, trunc(-2.5) is -2 and the pitch is 4096 + 160 = 4256.
  EXPECT_EQ(game_cue_meter_pitch(s->cues.meter[1], 0.8f), 4256) << "the stored level feeds the next tick";
}
