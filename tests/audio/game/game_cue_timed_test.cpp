// Timed cues over a created sound system whose cue bank holds every cue id: the rising
// pitch the schedules carry, the timer callbacks run under the engine lock as the timer
// table runs them, a refused start that waits for its retry, fire-time checks that end the
// entry, and a failed timed start that holds both cue slots until the timed stop.
#include <gtest/gtest.h>

#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/cue_bank.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The timer callbacks are called directly through fire(), so a test decides when an entry runs and
// does not wait for its countdown.
struct TimedCueTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  bool aliased = false;
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER);
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(cue_bank_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    cue_bank_alias(s, &saved);
    aliased = true;
    // The call takes no sound system, so what it resets lives outside s and would otherwise carry
    // over from one test to the next.
    game_cue_timed_failures_reset();
  }
  void TearDown() override {
    if (!aliased || !s) return;
    cue_bank_release(s, saved);
  }
  // Returns pointers into the live table in table order, so back() is the used entry with the
  // highest index.
  std::vector<SoundTimerEntry*> entries() {
    std::vector<SoundTimerEntry*> out;
    for (SoundTimerEntry& e : s->host.timers.entries)
      if (e.period != SOUND_TIMER_FREE) out.push_back(&e);
    return out;
  }
  // The payload is raw bytes in the entry, so it is copied out with memcpy and not read through a
  // cast pointer. The copy does not follow later changes to the entry.
  CueTimedPayload payload(const SoundTimerEntry* e) const {
    CueTimedPayload p = {};
    memcpy(&p, e->payload, sizeof(p));
    return p;
  }
  SoundTimerResult fire(SoundTimerEntry* e) { return cue_timer_fire(s, e); }
  int playing(int32_t cue) const { return cue_playing(s, cue); }
};

}  // namespace

TEST_F(TimedCueTest, TheRisingPitchRisesPerScheduleAndResets) {
  // Each schedule carries a pitch 256 above the one before, starting at 4096. The pitch is fixed
  // in the payload when the entry is scheduled, not when it fires.
  for (int32_t expected : {4096, 4352, 4608}) {
    int32_t out = 0;
    ASSERT_EQ(game_cue_rising(s, 0, &out), 0);
    EXPECT_EQ(out, 1);
    SoundTimerEntry* e = entries().back();
    EXPECT_EQ(payload(e).pitch, expected);
    EXPECT_EQ(payload(e).cue, CUE_RISING);
    EXPECT_EQ(e->countdown, CUE_RISING_DELAY_MS);
    EXPECT_EQ(e->callback, game_cue_timer_fire_rising);
  }
  ASSERT_EQ(game_cue_rising_reset(s, player.get(), 0), 0);
  int32_t out = 0;
  ASSERT_EQ(game_cue_rising(s, 0, &out), 0);
  EXPECT_EQ(payload(entries().back()).pitch, 4096);
  EXPECT_EQ(s->cues.rising_pitch[1], 0) << "the other player's is its own";
  // A bad player index gives ZARN_EINVAL here, while game_cue_rising_reset answers the same
  // mistake with ZARN_ERANGE.
  EXPECT_EQ(game_cue_rising(s, 2, &out), ZARN_EINVAL);
  EXPECT_EQ(game_cue_rising(s, -1, &out), ZARN_EINVAL);
  EXPECT_EQ(game_cue_rising(s, 0, nullptr), ZARN_EINVAL);
  s->cues.timed_guard = 1;
  EXPECT_EQ(game_cue_rising(s, 0, &out), ZARN_EBUSY);
  s->cues.timed_guard = 0;
  // This flag belongs to the audio object and not to the sound system, yet it refuses new
  // schedules as well. It is cleared again before the fixture is torn down.
  rig.audio->tearing_down = 1;
  EXPECT_EQ(game_cue_rising(s, 0, &out), ZARN_EBUSY);
  rig.audio->tearing_down = 0;
}

TEST_F(TimedCueTest, AFiredEntryPlaysOnTheTimedSlotAndARefusalWaitsForItsRetry) {
  const int32_t depth = s->host.params.depth;
  int32_t out = 0;
  ASSERT_EQ(game_cue_78_delayed(s, &out), 0);
  ASSERT_EQ(out, 1);
  SoundTimerEntry* e = entries().back();
  EXPECT_EQ(e->countdown, CUE_START_DELAY_MS);
  s->cues.object_stop = 1;
  SoundTimerResult r = fire(e);
  EXPECT_EQ(r.done, 0) << "refused: the entry stays";
  EXPECT_EQ(r.error, 0) << "an entry's error would stop the mix thread's ticks";
  EXPECT_EQ(playing(CUE_START), 0);
  s->cues.object_stop = 0;
  s->main_cue.active = 1;  // a main start under way refuses the timed one too
  r = fire(e);
  EXPECT_EQ(r.done, 0);
  s->main_cue.active = 0;
  // The same entry is fired a third time and now plays, so the two refusals left its payload and
  // callback usable.
  r = fire(e);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(playing(CUE_START), 1);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == CUE_START) {
      EXPECT_EQ(s->host.slots[i].volume_scale_ptr, &s->mix.bus[CUE_GAIN_BUS].final_gain) << "the timed frame's gain";
    }
  }
  EXPECT_EQ(s->timed_cue.active, 0u);
  EXPECT_EQ(s->cues.timed_guard, 0u);
  EXPECT_EQ(s->host.params.depth, depth) << "the extra frame is gone";
  // 114 only for a local player.
  const size_t before = entries().size();
  // Returns 0 for a computer rider too, so the number of entries is what shows that nothing was
  // scheduled.
  ASSERT_EQ(game_cue_114_delayed(s, computer.get()), 0);
  EXPECT_EQ(entries().size(), before);
  ASSERT_EQ(game_cue_114_delayed(s, player.get()), 0);
  ASSERT_EQ(entries().size(), before + 1);
  EXPECT_EQ(payload(entries().back()).cue, CUE_ENCOUNTER);
}

TEST_F(TimedCueTest, FireTimeChecksEndTheEntryWithoutPlaying) {
  float stray = 1.0f;
  // The plain callback is given a foreign gain pointer and bank slots past both ends of the range.
  // Each rising row differs in one field from the accepted 0, CUE_RISING, 127, 4096: first the
  // cue, then the volume, then the bank slot.
  struct Case {
    SoundTimerFn fn;
    CueTimedPayload p;
    bool stray_gain;
  } cases[] = {
      {game_cue_timer_fire, {0, 5, 127, -1}, true},
      {game_cue_timer_fire, {(int32_t)SOUND_SYSTEM_BANK_SLOTS, 5, 127, -1}, false},
      {game_cue_timer_fire, {-1, 5, 127, -1}, false},
      {game_cue_timer_fire_rising, {0, 100, 127, 4096}, false},
      {game_cue_timer_fire_rising, {0, CUE_RISING, 100, 4096}, false},
      {game_cue_timer_fire_rising, {1, CUE_RISING, 127, 4096}, false},
  };
  for (const Case& c : cases) {
    // The entry lives on the stack and not in the timer table, so the returned result is the one
    // sign that the timer would drop it.
    SoundTimerEntry e = {};
    e.callback = c.fn;
    e.argument = s;
    e.user = c.stray_gain ? &stray : &s->mix.bus[CUE_GAIN_BUS].final_gain;
    memcpy(e.payload, &c.p, sizeof(c.p));
    SoundTimerResult r = fire(&e);
    // Done without an error ends the entry, unlike a busy slot, which leaves done at 0 for a
    // retry.
    EXPECT_EQ(r.done, 1) << c.p.bank_slot << " " << c.p.cue;
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(s->timed_cue.active, 0u);
  }
  // Counts cannot be negative, so a sum of 0 means that none of the three cues plays.
  EXPECT_EQ(playing(5) + playing(100) + playing(CUE_RISING), 0);
  SoundTimerEntry e = {};
  e.callback = game_cue_timer_fire;
  SoundTimerResult r = fire(&e);
  EXPECT_EQ(r.done, 1) << "no sound system";
  // A null gain cell plays unscaled.
  CueTimedPayload p = {0, 5, 100, -1};
  // user stays null from the entry's initialisation, which is the case tested here: the voice gets
  // the payload's volume of 100 unchanged.
  e.argument = s;
  memcpy(e.payload, &p, sizeof(p));
  r = fire(&e);
  EXPECT_EQ(r.done, 1);
  ASSERT_EQ(playing(5), 1);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    if (s->host.slots[i].instrument == 5 && s->host.slots[i].kind == SOUND_SLOT_INSTANCE) {
      EXPECT_EQ(s->host.slots[i].base_volume, 100);
    }
  }
}

TEST_F(TimedCueTest, AFailedTimedStartHoldsBothSlotsUntilTheTimedStop) {
  SoundTimerEntry e = {};
  e.callback = game_cue_timer_fire;
  e.argument = s;
  CueTimedPayload p = {0, 500, 127, -1};  // no such instrument
  memcpy(e.payload, &p, sizeof(p));
  SoundTimerResult r = fire(&e);
  // The entry is done although its start failed, so no retry will clear the slot; that is left to
  // game_cue_timed_stop.
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(s->timed_cue.active, 1u) << "the failed start stays for its stop";
  int32_t handle = -1, started = 0;
  EXPECT_EQ(game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, 3, nullptr, &handle, &started, 0, 0, -1), ZARN_EBUSY);
  int32_t out = 0;
  EXPECT_EQ(game_cue_rising(s, 0, &out), ZARN_EBUSY);
  StepResult st = {};
  ASSERT_EQ(game_cue_timed_stop(s, &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_NE(st.error, 0) << "the timed slot's latched error";
  EXPECT_EQ(s->cues.timed_stop_active, 0u);
  EXPECT_EQ(game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, 3, nullptr, &handle, &started, 0, 0, -1), 0);
  // A guard left by a nested start: the stop pops the extra frame once the stack is back.
  const int32_t depth = s->host.params.depth;
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  s->cues.timed_guard = 1;
  // With a starting depth of d, the first push gives d + 1, recorded as the guard's depth, and the
  // next push gives d + 2. The stop refuses until the pop brings the stack back to d + 1, then
  // removes the guard's frame and leaves d.
  s->cues.timed_guard_depth = s->host.params.depth;
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  EXPECT_EQ(game_cue_timed_stop(s, &st), ZARN_EBUSY);
  EXPECT_EQ(st.done, 0u);
  ASSERT_EQ(sound_params_pop(&s->host.params), 0);
  EXPECT_EQ(game_cue_timed_stop(s, &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_EQ(s->cues.timed_guard, 0u);
  EXPECT_EQ(s->host.params.depth, depth);
  SoundTimerResult m = {};
  game_cue_marker_fire(&m, s, nullptr);
  EXPECT_EQ(m.done, 1);
}
