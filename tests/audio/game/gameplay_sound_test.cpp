// The gameplay sound update over a created sound system and a racing gameplay context: the
// speed loop's start threshold, its gain and fade-out, the focus that keeps it quiet, the
// race music's fade-in length, the zone fade of the course's banks, the countdown and
// seconds cues, the capped record of a rider without a sound record, the phase order and
// the latched error.
#include "audio/game/gameplay_sound.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_retire.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "audio/game/sound_pause.h"
#include "tests/support/gameplay_sound_rig.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_trigger_table.h"

namespace {

struct GameplaySound : ::testing::Test {
  GameplaySoundRig race;
  SoundSystem* s = nullptr;
  GameplaySoundBlock* b = nullptr;

  void SetUp() override { start(1, 1); }
  void TearDown() override { EXPECT_TRUE(race.stop()); }
  void start(uint32_t riders, uint32_t locals) {
    ASSERT_TRUE(race.start(riders, locals));
    s = race.s;
    b = gameplay_sound_block(s);
    s->mix.bus[SPEED_LOOP_MIX_BUS].final_gain = 1.0f;
  }
  // A frame of the loop from a clean block: no loop, no flags.
  void fresh_loop() {
    race.stop_slots();
    s->gameplay = GameplaySoundBlock{};
    b = gameplay_sound_block(s);
    s->level_tail.state_word = GAMEPLAY_TAIL_READY;
  }
  int run_from(uint32_t phase) {
    s->frame.gameplay_phase = phase;
    return gameplay_sound_update(s);
  }
};

TEST_F(GameplaySound, TheSpeedLoopStartsOnlyAboveAMotionOfTwo) {
  struct Case {
    float motion;
    bool plays;
  } cases[] = {{1.0f, false}, {2.0f, false}, {nextafterf(2.0f, 3.0f), true}, {3.0f, true}, {NAN, false}};
  for (const Case& c : cases) {
    fresh_loop();
    race.facts[0] = speed_loop_motion(c.motion);
    ASSERT_EQ(speed_loop_update(s), 0) << c.motion;
    EXPECT_EQ(race.keyed(speed_loop_hook), c.plays ? 1u : 0u) << c.motion;
    EXPECT_EQ(race.playing(SPEED_LOOP_INSTRUMENT), c.plays ? 1u : 0u) << c.motion;
    EXPECT_EQ(b->speed_loop_playing, c.plays ? 1 : 0) << c.motion;
    EXPECT_EQ(b->loop_flag, c.plays ? 1 : 0) << c.motion;
    EXPECT_FALSE(isnan(b->speed_loop_level)) << c.motion;
  }
}

TEST_F(GameplaySound, TheLoopGainFollowsTheRecordAndReachesItsFloorAtTheThreshold) {
  // Just above 2.0 the level sits at its floor of 20. The first frame's threshold is
  // max((1.5 - 0.5) / 2, 0.5) + 0.5 = 1.0 with a peak of 0.5: t = 0.5, l = 73.5, m = 73.
  race.facts[0] = speed_loop_motion(nextafterf(2.0f, 3.0f), 0.5f, 1.5f);
  ASSERT_EQ(speed_loop_update(s), 0);
  EXPECT_EQ(b->motion_threshold, 1.0f);
  EXPECT_EQ(b->speed_loop_level, x87_expr_div(54.0f, 127.0f));
  const SoundSlot* slot = nullptr;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].frame_callback.callback == speed_loop_hook) slot = &s->host.slots[i];
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->volume_scale_ptr, &b->speed_loop_level) << "the slot follows the loop's gain cell";
  EXPECT_EQ(slot->instrument, SPEED_LOOP_INSTRUMENT);
  // The next frame's record has reached the stored threshold: o = (127 - 20) / 127.
  race.facts[0].motion_time[1] = 1.0f;
  race.facts[0].motion_time[0] = 50.0f;  // the stored value holds while the loop runs
  ASSERT_EQ(speed_loop_update(s), 0);
  EXPECT_EQ(b->speed_loop_level, x87_expr_div(107.0f, 127.0f));
  EXPECT_EQ(race.keyed(speed_loop_hook), 1u) << "one loop, not a second start";
  // The gain of mix bus 5 scales the cell.
  s->mix.bus[SPEED_LOOP_MIX_BUS].final_gain = 0.5f;
  ASSERT_EQ(speed_loop_update(s), 0);
  EXPECT_EQ(b->speed_loop_level, x87_expr_mul(x87_expr_div(107.0f, 127.0f), 0.5f));
}

TEST_F(GameplaySound, AFocusNamingAPlayerNeverStartsTheLoop) {
  s->mix.bus[SPEED_LOOP_MIX_BUS].final_gain = 1.0f;
  race.g->replay_manager = &race.replay_state;
  for (uint32_t word = 1; word <= 10; ++word) {
    fresh_loop();
    race.replay_state = word;
    race.facts[0] = speed_loop_motion(3.0f);
    ASSERT_EQ(speed_loop_update(s), 0) << word;
    EXPECT_EQ(race.keyed(speed_loop_hook), word == 10 ? 1u : 0u) << word;
  }
  race.g->replay_manager = nullptr;
}

TEST_F(GameplaySound, TheLoopFadesOutOnceTheRiderCalms) {
  race.facts[0] = speed_loop_motion(3.0f);
  ASSERT_EQ(speed_loop_update(s), 0);
  ASSERT_EQ(race.keyed(speed_loop_hook), 1u);
  EXPECT_EQ(game_music_state(s)->speed_loop_previous, 0);
  race.facts[0].motion_mode = 0;
  for (int i = 0; i < 100 && (race.keyed(speed_loop_hook) != 0 || b->speed_loop_fade_state != 0); ++i) {
    const int rc = speed_loop_update(s);
    ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
  }
  EXPECT_EQ(race.keyed(speed_loop_hook), 0u);
  EXPECT_EQ(b->speed_loop_playing, 0);
  EXPECT_EQ(b->speed_loop_active, 0u);
  EXPECT_EQ(b->speed_loop_fade_state, 0u);
  EXPECT_EQ(b->speed_loop_level, 0.0f);
  EXPECT_EQ(game_music_state(s)->speed_loop_previous, 1) << "the music is told the loop played last frame";
  StepResult r = {};
  EXPECT_EQ(speed_loop_stop(s, &r), 0);
  EXPECT_EQ(r.done, 1u) << "nothing left to stop";
  // The loop starts again at the next large motion.
  race.facts[0] = speed_loop_motion(3.0f);
  ASSERT_EQ(speed_loop_update(s), 0);
  ASSERT_EQ(speed_loop_update(s), 0);
  EXPECT_EQ(race.keyed(speed_loop_hook), 1u);
}

TEST_F(GameplaySound, AFailedStartIsKeptUntilTheStopCleansUp) {
  s->host.params.depth = 0;  // a frame left on the host's stack: the start is refused
  int32_t playing = 1;
  EXPECT_EQ(speed_loop_start(s, &playing), ZARN_EBUSY);
  EXPECT_EQ(playing, 0);
  s->host.params.depth = -1;
  const int32_t kept = s->host.banks.slots[0].blob_index;
  s->host.banks.count = 0;
  EXPECT_EQ(speed_loop_start(s, &playing), ZARN_ENODATA);
  s->host.banks.count = SOUND_SYSTEM_BANK_SLOTS;
  s->host.banks.slots[0].blob_index = kept;
  EXPECT_EQ(speed_loop_start(nullptr, &playing), ZARN_EINVAL);
  EXPECT_EQ(speed_loop_start(s, nullptr), ZARN_EINVAL);
  ASSERT_EQ(speed_loop_start(s, &playing), 0);
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(s->host.params.depth, -1) << "the start's frame is popped";
  EXPECT_EQ(speed_loop_start(s, &playing), 0) << "already playing";
  EXPECT_EQ(race.keyed(speed_loop_hook), 1u);
}

TEST_F(GameplaySound, TheRaceMusicFadeLengthFollowsTheAttribute) {
  struct Case {
    int32_t attribute;
    int32_t length;
  } cases[] = {{0, 800}, {3, 800}, {4, 1000}, {7, 1000}, {8, 1200}, {9, 1200}};
  RiderSoundBlock* r = rider_sound_block(s);
  for (const Case& c : cases) {
    b->race_music_cue = 0;
    race.facts[0].attribute = c.attribute;
    for (int32_t i = 0; i < c.length; ++i) ASSERT_EQ(race_music_fade_step(s), 0);
    EXPECT_EQ(r->race_music_counter, c.length) << c.attribute;
    EXPECT_EQ(b->race_music_level, 126) << c.attribute;
    ASSERT_EQ(race_music_fade_step(s), 0);
    EXPECT_EQ(b->race_music_level, 127) << c.attribute;
    ASSERT_EQ(race_music_fade_step(s), 0);
    EXPECT_EQ(r->race_music_counter, c.length) << "the counter stops at the length";
  }
  // The fade restarts only when its cue word was not already set.
  r->race_music_counter = 10;
  ASSERT_EQ(race_music_fade_step(s), 0);
  EXPECT_EQ(r->race_music_counter, 11);
  race.rig.data->sections[3] = nullptr;
  EXPECT_EQ(race_music_fade_step(s), ZARN_ENODATA) << "the attribute tables are in game data section 3";
  race.rig.data->sections[3] = &race.section3;
}

TEST_F(GameplaySound, ANewZoneOfAHighKindFadesTheCourseBanks) {
  race.facts[0] = speed_loop_motion(3.0f);
  ASSERT_EQ(speed_loop_update(s), 0);  // a sound of the bank bank slots 8 and 9 hold
  SoundSlot* slot = nullptr;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].frame_callback.callback == speed_loop_hook) slot = &s->host.slots[i];
  ASSERT_NE(slot, nullptr);
  struct Case {
    int32_t zone, kind;
    bool fades;
  } cases[] = {{-1, 30, false}, {4, 21, false}, {4, 30, false}, {5, 22, true}};
  for (const Case& c : cases) {
    race.facts[0].zone = c.zone;
    race.facts[0].zone_kind = c.kind;
    ASSERT_EQ(zone_fade_step(s, race.rider(0)), 0) << c.zone;
    EXPECT_EQ(slot->culled != 0 || slot->kind == SOUND_SLOT_FREE, c.fades) << c.zone << " " << c.kind << ": the zone seen last is not faded again";
    EXPECT_EQ(b->zone_step, 0u);
  }
  EXPECT_EQ(b->zone_id, 5);
  int32_t done = 0;
  EXPECT_EQ(zone_step_reset(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(zone_step_reset(s, nullptr), ZARN_EINVAL);
  ZoneStopStatus st = {0, 1, 1, 5};
  EXPECT_EQ(zone_ambience_stop(s, 1.0f, &st), 0);
  EXPECT_EQ(st.done, 1);
  EXPECT_EQ(st.error, 0);
  EXPECT_EQ(zone_ambience_stop_fade(s, 1.0f, &st), 0);
  EXPECT_EQ(zone_ambience_stop(nullptr, 1.0f, &st), ZARN_EINVAL);
  EXPECT_EQ(zone_ambience_stop_fade(s, 1.0f, nullptr), ZARN_EINVAL);
}

TEST_F(GameplaySound, TheCountdownCuePlaysOnItsHalfUnits) {
  struct Case {
    int32_t from, to;
    bool cue;
  } cases[] = {{6, 5, false}, {5, 4, true}, {8, 7, false}, {7, 6, true},  {13, 12, true},
               {14, 13, false}, {2, 1, true}, {1, 0, false}, {4, 2, false}, {3, 3, false}};
  for (const Case& c : cases) {
    b->countdown_mark[0] = c.from;
    race.facts[0].countdown = x87_expr_add(x87_expr_mul((float)c.to, 0.5f), 0.25f);
    ASSERT_EQ(run_from(7), 0) << c.from << " to " << c.to;
    EXPECT_EQ(race.playing(CUE_PLAYER_UPDATE), c.cue ? 1u : 0u) << c.from << " to " << c.to;
    EXPECT_EQ(b->countdown_mark[0], c.to);
    EXPECT_EQ(s->frame.gameplay_phase, 0u);
    race.stop_slots();
  }
  // Nothing while the second value runs no countdown, the module holds the cue or the race
  // is not on.
  for (int k = 0; k < 3; ++k) {
    b->countdown_mark[0] = 5;
    race.facts[0].countdown = 2.0f;
    race.facts[0].countdown_sign = k == 0 ? 0.0f : -1.0f;
    race.words.countdown_held = k == 1;
    race.g->current = k == 2 ? 3u : (uint32_t)GAMEPLAY_RACING;
    ASSERT_EQ(run_from(7), 0) << k;
    EXPECT_EQ(race.playing(CUE_PLAYER_UPDATE), 0u) << k;
  }
}

TEST_F(GameplaySound, TheSecondsCueSkipsFiveSevenAndNineAndIsNotRepeated) {
  race.record.display_flags[0] = 1;
  uint32_t cued = 0;
  std::string heard;
  for (int32_t e = 12; e >= 0; --e) {
    for (int repeat = 0; repeat < 2; ++repeat) {
      race.record.time_limit = (uint32_t)(60 * e + 30);
      ASSERT_EQ(run_from(11), 0) << e;
      const uint32_t now = race.timed(CUE_START);
      if (now != cued) heard += std::to_string(e) + " ";
      cued = now;
    }
  }
  EXPECT_EQ(heard, "10 8 6 4 3 2 1 ");
  EXPECT_EQ(b->event_seconds_mark, 1) << "a second of 0 is not stored";
  // The race flag and a special event keep it quiet.
  race.cancel_timers();
  race.record.time_limit = 60 * 3 + 30;
  b->event_seconds_mark = 0;
  race.words.seconds_held = 1;
  ASSERT_EQ(run_from(11), 0);
  race.words.seconds_held = 0;
  race.words.event_kind = 5;
  ASSERT_EQ(run_from(11), 0);
  EXPECT_EQ(race.timed(CUE_START), 0u);
}

TEST_F(GameplaySound, ARiderWithoutASoundRecordIsReportedCappedAndCounted) {
  race.facts[0].record_ready = 0;
  race.facts[0].record_kind = 5;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(run_from(7), ZARN_ENOTSUP);
  int32_t done = 0;
  ASSERT_EQ(zone_step_reset(s, &done), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("SOUND_113DA0 uninitialized player=0 kind=5\n"); at != std::string::npos;
       at = err.find("SOUND_113DA0 uninitialized", at + 1))
    ++lines;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find("SOUND_113DA0 suppressed=8\n"), std::string::npos) << err;
  EXPECT_EQ(b->error, 0) << "reported each frame, not latched";
  race.facts[0].record_ready = 1;
  race.facts[0].record_entries = 6;
  EXPECT_EQ(run_from(7), ZARN_ENODATA);
  EXPECT_EQ(b->error, ZARN_ENODATA);
}

TEST_F(GameplaySound, AFrameRunsEveryPhaseOnceTheTailIsUpAndLatchesItsFirstFailure) {
  RiderSoundBlock* r = rider_sound_block(s);
  s->level_tail.state_word = 0;
  ASSERT_EQ(run_from(0), 0);
  EXPECT_EQ(s->frame.gameplay_phase, 0u);
  EXPECT_EQ(b->race_music_cue, 0) << "the fade-in waits for the level sound tail";
  s->level_tail.state_word = GAMEPLAY_TAIL_READY;
  r->player_sound_enabled[4] = 1;  // a player without a rider loses its byte
  ASSERT_EQ(run_from(0), 0);
  EXPECT_EQ(s->frame.gameplay_phase, 0u);
  EXPECT_EQ(b->race_music_cue, RACE_MUSIC_FADING);
  EXPECT_EQ(r->player_sound_enabled[4], 0);
  // A racing player's air check: a grounded rider keeps its byte, an airborne one clears it
  // (once per jump), a failure is latched.
  r->player_sound_enabled[0] = 1;
  ASSERT_EQ(run_from(3), 0);
  EXPECT_EQ(r->player_sound_enabled[0], 1);
  race.facts[0].jump.jump_state = 1;
  ASSERT_EQ(run_from(3), 0);
  EXPECT_EQ(r->player_sound_enabled[0], 0);
  r->player_sound_enabled[0] = 1;
  race.rider(0)->select.selection = 7;
  EXPECT_EQ(run_from(3), ZARN_ERANGE);
  EXPECT_EQ(b->error, ZARN_ERANGE);
  race.rider(0)->select.selection = 0;
  b->error = 0;
  b->cursor = 0;
  // Without a step context the phase answers the session's refusal, unlatched.
  race.g->course_record = nullptr;
  EXPECT_EQ(run_from(3), ZARN_ENODATA);
  EXPECT_EQ(b->error, 0);
  race.g->course_record = race.session_words;
  // Not racing: every byte is cleared.
  r->player_sound_enabled[3] = 1;
  race.g->current = 3;
  ASSERT_EQ(run_from(3), 0);
  EXPECT_EQ(r->player_sound_enabled[3], 0);
  race.g->current = GAMEPLAY_RACING;
  // A failure is latched and answered until the stop clears it.
  race.facts_code = ZARN_ERANGE;
  EXPECT_EQ(run_from(0), ZARN_ERANGE);
  race.facts_code = 0;
  EXPECT_EQ(gameplay_sound_update(s), ZARN_ERANGE);
  EXPECT_EQ(gameplay_sound_update(nullptr), ZARN_EINVAL);
  b->error = 0;
  race.current->gameplay_context = nullptr;
  EXPECT_EQ(gameplay_sound_update(s), ZARN_ENODATA);
  race.current->gameplay_context = race.g.get();
}

}  // namespace

namespace {

TEST_F(GameplaySound, TheStopReportsAFailedStartAndTheRetirementStartsTheMachineOver) {
  // A start that failed after its play: the block keeps its error for the stop to report.
  b->speed_loop_active = 1;
  b->speed_loop_error = ZARN_EIO;
  int32_t playing = 0;
  EXPECT_EQ(speed_loop_start(s, &playing), ZARN_EIO) << "a failed start answers its error again";
  StepResult r = {};
  ASSERT_EQ(speed_loop_stop(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(b->speed_loop_active, 0u);
  EXPECT_EQ(b->speed_loop_error, 0);
  ASSERT_EQ(speed_loop_start(s, &playing), 0);
  EXPECT_EQ(playing, 1);
  // The retirement's drain stops a loop under way and clears the update's machine.
  race.facts[0] = speed_loop_motion(3.0f);
  b->speed_loop_playing = 0;
  b->speed_loop_active = 1;
  s->frame.gameplay_phase = 7;
  b->error = ZARN_ERANGE;
  b->zone_step = 1;
  ASSERT_EQ(sound_system_quiesce(s), 0);
  EXPECT_EQ(b->speed_loop_active, 0u);
  EXPECT_EQ(s->frame.gameplay_phase, 0u);
  EXPECT_EQ(b->error, 0);
  EXPECT_EQ(b->zone_step, 0u);
}

}  // namespace

namespace {

TEST_F(GameplaySound, TheProgressCueRisesOncePerTenth) {
  struct Step {
    float progress;
    uint32_t cues;  // cue 101 scheduled so far
    int32_t mark;
  } steps[] = {{0.05f, 0, 0}, {0.35f, 1, 3}, {0.39f, 1, 3}, {0.41f, 2, 4}, {0.2f, 2, 4}, {1.0f, 3, 10}};
  for (const Step& st : steps) {
    race.facts[0].progress = st.progress;
    ASSERT_EQ(run_from(7), 0) << st.progress;
    EXPECT_EQ(race.timed(CUE_RISING), st.cues) << st.progress;
    EXPECT_EQ(b->progress_mark[0], st.mark) << st.progress;
  }
  // A total of zero gives no tenth at all.
  race.facts[0].progress_total = 0.0f;
  race.facts[0].progress = 5.0f;
  ASSERT_EQ(run_from(7), 0);
  EXPECT_EQ(race.timed(CUE_RISING), 3u);
}

TEST_F(GameplaySound, ThePlayerCuesAreFollowedByTheFocusAndSecondsPhases) {
  race.record.display_flags[0] = 1;
  race.record.time_limit = 60 * 4 + 30;
  race.facts[0].state = 3;
  ASSERT_EQ(run_from(7), 0);
  EXPECT_EQ(race.timed(CUE_START), 1u) << "phase 11 ran after 7";
  EXPECT_EQ(s->focus_state_mark, 3) << "phase 10 ran after 7";
  EXPECT_EQ(b->focus_index_mark, 0);
  EXPECT_EQ(s->frame.gameplay_phase, 0u);
  // The state line is announced only on the racing frame the focus rider enters state 10
  // (the rig's speech side takes no line: each case here must stay quiet).
  race.facts[0].state = 10;
  race.g->current = 3;
  ASSERT_EQ(run_from(10), 0);
  EXPECT_EQ(s->focus_state_mark, 10);
  race.g->current = GAMEPLAY_RACING;
  ASSERT_EQ(run_from(10), 0) << "still in state 10: no new line";
  race.facts[0].state = 3;
  ASSERT_EQ(run_from(10), 0);
  b->focus_index_mark = 1;
  race.facts[0].state = 10;
  ASSERT_EQ(run_from(10), 0) << "the focus moved to another player: its index is stored first";
  EXPECT_EQ(b->focus_index_mark, 0);
  EXPECT_EQ(b->error, 0);
}

}  // namespace

namespace {

TEST_F(GameplaySound, AFadeThatWaitsIsNotLatched) {
  s->level_tail.state_word = 0;  // phase 0 alone
  race.facts[0] = speed_loop_motion(3.0f);
  ASSERT_EQ(run_from(0), 0);
  ASSERT_EQ(race.keyed(speed_loop_hook), 1u);
  // The host lends no slot cursor for now: the loop's stop waits.
  s->host.retiring = 1;
  race.facts[0].motion_mode = 0;
  EXPECT_EQ(run_from(0), ZARN_EBUSY);
  EXPECT_EQ(b->error, 0);
  EXPECT_EQ(b->speed_loop_fade_state, 1u);
  EXPECT_EQ(gameplay_sound_update(s), ZARN_EBUSY);
  s->host.retiring = 0;
  EXPECT_EQ(gameplay_sound_update(s), 0);
  EXPECT_EQ(race.keyed(speed_loop_hook), 0u);
  EXPECT_EQ(b->speed_loop_fade_state, 0u);
}

}  // namespace

namespace {

struct GameplaySoundTwoPlayers : GameplaySound {
  void SetUp() override { start(3, 2); }
};

TEST_F(GameplaySoundTwoPlayers, EachLocalPlayerHasItsOwnMarksOnlyInTwoPlayerMode) {
  race.words.player_mode = 2;
  b->countdown_mark[1] = 5;
  race.facts[1].countdown = 2.0f;  // 5 to 4: the cue
  race.facts[1].progress = 0.25f;
  ASSERT_EQ(run_from(7), 0);
  EXPECT_EQ(race.playing(CUE_PLAYER_UPDATE), 1u);
  EXPECT_EQ(b->countdown_mark[1], 4);
  EXPECT_EQ(b->progress_mark[1], 2);
  EXPECT_EQ(b->progress_mark[0], 0);
  race.stop_slots();
  // One local player: the second is not followed.
  race.words.player_mode = 1;
  b->countdown_mark[1] = 5;
  race.facts[1].progress = 0.55f;
  ASSERT_EQ(run_from(7), 0);
  EXPECT_EQ(race.playing(CUE_PLAYER_UPDATE), 0u);
  EXPECT_EQ(b->progress_mark[1], 2);
}

}  // namespace

namespace {

// The loud condition gives the music the loop's volume: a large motion, music playing, a
// course whose music value is not 8..13, an event mode other than 2 and 3, no toggle cue.
TEST_F(GameplaySound, TheLoudConditionGivesTheMusicTheLoopsVolume) {
  MusicPlayer player = {};
  uint8_t sequence = 0;
  player.sequence = &sequence;  // a cue slot that takes no commands (not attached)
  GameMusicState* m = game_music_state(s);
  s->music.player = &player;
  m->music_plays = 1;
  struct Case {
    float motion;
    int32_t course_music;
    uint8_t event_mode;
    int32_t toggle;
    int32_t volume;
  } cases[] = {{5.0f, 0, 0, 0, 73},  {5.0f, 14, 1, 0, 73}, {5.0f, 7, 4, 0, 73},  {5.0f, 8, 0, 0, 50},
               {5.0f, 13, 0, 0, 50}, {5.0f, 0, 2, 0, 50},  {5.0f, 0, 3, 0, 50},  {5.0f, 0, 0, 5, 50},
               {3.9994986f, 0, 0, 0, 50}};
  for (const Case& c : cases) {
    fresh_loop();
    player.volume = 50;
    race.event->course_index = 4;
    race.current->course_music[4] = c.course_music;
    race.current->event_mode_kind = c.event_mode;
    m->cues.toggle_cue = c.toggle;
    race.facts[0] = speed_loop_motion(c.motion);
    ASSERT_EQ(speed_loop_update(s), 0) << c.course_music << " " << int(c.event_mode);
    EXPECT_EQ(player.volume, c.volume) << c.motion << " " << c.course_music << " " << int(c.event_mode) << " "
                                       << c.toggle;
  }
  // A calm frame gives the music its full volume back.
  fresh_loop();
  player.volume = 50;
  race.facts[0] = speed_loop_motion(1.0f);
  ASSERT_EQ(speed_loop_update(s), 0);
  EXPECT_EQ(player.volume, 127);
  fresh_loop();
  race.event->course_index = 23;
  race.facts[0] = speed_loop_motion(5.0f);
  EXPECT_EQ(speed_loop_update(s), ZARN_ERANGE);
  race.event->course_index = 0;
  race.current->course_music[4] = 0;
  race.current->event_mode_kind = 0;
  m->cues.toggle_cue = 0;
  m->music_plays = 0;
  s->music.player = nullptr;
}

}  // namespace

namespace {

TEST_F(GameplaySound, TheFrameEndGivesBackTheSystemsOwnOverlayHold) {
  SoundTriggerTable* triggers = sound_trigger_table_new();
  race.rig.audio->sound_world = sound_trigger_table_world(triggers);
  int32_t owned = 0;
  StepResult r = {};
  for (int i = 0; i < 100 && !r.done; ++i) sound_overlay_pause(s, s, 1, &owned, &r);
  ASSERT_EQ(s->pause.overlay_paused, 1);
  // The module keeps the hold: nothing is released.
  race.words.overlay_kept = 1;
  ASSERT_EQ(run_from(9), 0);
  EXPECT_EQ(s->pause.overlay_paused, 1);
  race.words.overlay_kept = 0;
  // The music sequence takes its resume only at the second asking: a wait, not a failure.
  SoundSequenceDouble seq;
  const SoundMusicOps* music_before = sound_music_ops_install(&seq.ops);
  MusicPlayer player = {};
  int sequence = 0;
  player.sequence = &sequence;
  s->music.player = &player;
  seq.paused_not_taken = 1;
  EXPECT_EQ(run_from(9), ZARN_EBUSY);
  EXPECT_EQ(b->error, 0);
  EXPECT_EQ(b->blocked, 1u);
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = gameplay_sound_update(s);
  EXPECT_EQ(rc, 0);
  s->music.player = nullptr;
  sound_music_ops_install(music_before);
  EXPECT_EQ(s->pause.overlay_paused, 0);
  EXPECT_EQ(s->pause.overlay_requester, nullptr);
  EXPECT_EQ(s->frame.gameplay_phase, 0u);
  EXPECT_EQ(b->error, 0);
  // Another requester's hold is that requester's to give back.
  int other = 0;
  r = StepResult{};
  for (int i = 0; i < 100 && !r.done; ++i) sound_overlay_pause(s, &other, 1, &owned, &r);
  ASSERT_EQ(s->pause.overlay_paused, 1);
  ASSERT_EQ(run_from(9), 0);
  EXPECT_EQ(s->pause.overlay_paused, 1);
  r = StepResult{};
  for (int i = 0; i < 100 && !r.done; ++i) sound_overlay_pause(s, &other, 0, &owned, &r);
  EXPECT_EQ(s->pause.overlay_paused, 0);
  race.rig.audio->sound_world = nullptr;
  sound_trigger_table_free(triggers);
}

}  // namespace
