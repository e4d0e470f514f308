// The event-end sequence over a created sound system: the end-of-event command's phases
// (the skipped music choice, the random track and the closing line), the owner's hold of the
// sequence, the follow-up's table of timers and announcements, the results cue in the
// ambient music mode, and the state entry's cue step.
#include "audio/game/speech/event_end.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/game_music.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_run.h"
#include "audio/game/speech/announce_timers.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/speech/speech_update.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/speech_select_rig.h"

namespace {

// The closing line's event (0x20E5) in the table of code bytes 1, 0.
SpeechEventFileSpec closing_table() {
  SpeechEventSpec e;
  // The table id is 16 bits wide, so the low half of the code goes in here, while the request
  // slots are later compared with the whole code.
  e.id = (uint16_t)(CLOSING_LINE_EVENT & 0xFFFF);
  e.priority = 5;
  e.choices.push_back(SpeechChoiceSpec{});
  e.choices[0].weight_code = 1;
  SpeechEventFileSpec f;
  f.id8 = 0x01;
  f.id9 = 0x00;
  f.memory_size = 4;
  f.events.push_back(e);
  return f;
}

// The playback stub captures nothing, so its count has to live outside the fixture; SetUp sets it
// back to zero for each test.
int g_plays = 0;

// What timers() found for one callback. With several matches, delay and words come from the last
// one, so they identify a timer just when count is 1.
struct TimerSeen {
  int count;
  int32_t delay;
  int32_t words[2];
};

struct EventEndTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  std::unique_ptr<EventMode> event{new EventMode()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<SpeechSelectRig> select{new SpeechSelectRig()};
  // Points into the object held by select, so select has to be declared first: members are
  // initialised in declaration order.
  SpeechSystem* speech = &select->system;
  std::unique_ptr<SpeechVoice> voice{new SpeechVoice()};
  EventRecord record = {};
  MusicPlayer player = {};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  // The speech system that the rig made, kept while the fixture's own takes its place and put back
  // before the rig is torn down.
  SpeechSystem* kept_speech = nullptr;
  uint8_t section0 = 1;
  // Two requester identities. The tests pass their addresses and never read the values.
  int owner = 0, other = 0;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(sound_system_files(4)));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    current->event_mode = event.get();
    current->gameplay_context = gameplay.get();
    // A follow-up that gets past its cue fails with ZARN_ENODATA when this pointer is null, so
    // each test starts with it set.
    rig.data->sections[0] = &section0;
    event->course_index = 0;
    event->current = &record;
    record.round = 2;
    ASSERT_TRUE(select->ready);
    ASSERT_EQ(select->load_events(closing_table()), 1);
    speech_play_plan_clear(&speech->plan);
    kept_speech = rig.audio->speech_system;
    rig.audio->speech_system = speech;
    s->speech.voices[0] = voice.get();
    s->mix.bus[2].requested = 1.0f;
    g_plays = 0;
    // Counts the call and reports the line as played with status 0, so the sequence can go on
    // without real playback.
    rig.speech.ops.speech_play = [](void*, SpeechSystem*, SpeechRuntime*, SpeechVoice*, int32_t* played) {
      ++g_plays;
      *played = 1;
      return 0;
    };
    gameplay->session.rider_count = 1;
    gameplay->session.riders[0] = rider.get();
    // -1 means that no loop voice is held; the first test puts 40 in slot 0 to see it return to
    // this value.
    rider_loop_voice_set(rider.get(), 0, -1);
    rider_loop_voice_set(rider.get(), 1, -1);
    music_song_stats_update(s, 0xF);
    // A known track to compare with: a test that expects no random track checks that this is still
    // 2.
    game_music_state(s)->current_track = 2;
  }
  // Undoes SetUp while the rig is still alive: timers are cancelled first, then the pointers to
  // fixture objects are taken out of the sound system, the session and the rig, and the rig goes
  // last. The null check covers a SetUp that stopped before s was assigned.
  void TearDown() override {
    if (s) {
      int32_t done = 0;
      announce_timers_cancel(s, &done);
      level_music_timer_cancel(s, &done);
      s->speech.voices[0] = nullptr;
      s->music.player = nullptr;
    }
    gameplay->session.riders[0] = nullptr;
    rig.audio->speech_system = kept_speech;
    rig.data->sections[0] = nullptr;
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  // Writes entry 0 with a depth of 0, so a second call replaces the mode instead of stacking
  // another on it.
  void game_mode(uint32_t mode) {
    current->mode_depth = 0;
    current->modes[0] = mode;
  }
  // Calls the command until it is done or fails; the last status.
  int until_done(const void* who, uint32_t kind, StepResult* out, int32_t* is_requester = nullptr) {
    int rc = 0;
    // The limit turns a sequence that stays busy into a failed expectation instead of a hang.
    // After 100 calls the result still has done at 0, which is why callers check done as well as
    // the status.
    for (int i = 0; i < 100; ++i) {
      int32_t mine = 0;
      *out = StepResult{};
      rc = event_end_sound(s, who, kind, &mine, out);
      if (is_requester) *is_requester = mine;
      // ZARN_EBUSY means call again, and so does status 0 without done; any other status is a
      // failure and ends the loop.
      if (out->done || (rc != 0 && rc != ZARN_EBUSY)) break;
    }
    return rc;
  }
  TimerSeen timers(SoundTimerFn fn) const {
    TimerSeen seen = {};
    // Matches on callback and argument together, so a timer of another kind, or one for another
    // object, is not counted. Free entries are skipped by their period.
    for (const SoundTimerEntry& e : s->host.timers.entries)
      if (e.period != SOUND_TIMER_FREE && e.callback == fn && e.argument == s) {
        ++seen.count;
        seen.delay = e.period;
        // Takes the first eight bytes of the payload as two words. For level music the tests read
        // them as kind and 1, for announcements as kind and value.
        memcpy(seen.words, e.payload, sizeof seen.words);
      }
    return seen;
  }
  void timers_clear() {
    int32_t done = 0;
    announce_timers_cancel(s, &done);
    level_music_timer_cancel(s, &done);
  }
  int speech_requests() const {
    int n = 0;
    // A slot counts while it is active, whether or not its line has been played, so this measures
    // requests and g_plays measures playback.
    for (const SpeechRequestSlot& r : speech->slots) n += r.active ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST_F(EventEndTest, GameModeFourWithNoChosenKindEndsThroughTheEventCheckWithoutARandomTrack) {
  game_mode(4);
  // The count is compared with its value before the call, not with zero, so borrows that the
  // set-up already holds do not matter.
  const uint32_t requests = rig.audio->request_borrows;
  // The trigger, the announced flag and the loop voice of 40 are all made dirty first; otherwise
  // the checks for cleared values below would pass even if the command did nothing.
  s->speech.triggers[7] = 1;
  s->track_announced = 1;
  rider_loop_voice_set(rider.get(), 0, 40);
  StepResult r = {};
  int32_t mine = 0;
  ASSERT_EQ(until_done(&owner, EVENT_END_KIND_END, &r, &mine), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->event_end.event_end_flag, 1);
  EXPECT_EQ(s->event_end.next_kind, SOUND_EVENT_KIND_NONE);
  EXPECT_EQ(s->speech.triggers[7], 0);
  EXPECT_EQ(s->track_announced, 0);
  EXPECT_EQ(rider_loop_voice(rider.get(), 0), -1);
  // No random track and no level music: the choice was skipped and nothing was spoken.
  EXPECT_EQ(game_music_state(s)->current_track, 2);
  EXPECT_EQ(timers(level_music_timer).count, 0);
  EXPECT_EQ(s->event_end.event_end_spoken, 0);
  EXPECT_EQ(speech_requests(), 0);
  // Every borrow is back and the block has no owner.
  EXPECT_EQ(rig.audio->request_borrows, requests);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(s->event_end.requester, nullptr);
  EXPECT_EQ(s->event_end.phase, 0u);
  EXPECT_EQ(s->event_end.race_session, nullptr);
}

TEST_F(EventEndTest, TheMusicChoiceChangesTheTrackAndANewKindGetsTheClosingLine) {
  game_mode(0);
  // The event's course index is 0 from SetUp, so 5 counts as a change of kind, and that is what
  // brings the closing line.
  s->event_end.chosen_kind = 5;  // another kind than the current 0
  StepResult r = {};
  ASSERT_EQ(until_done(&owner, EVENT_END_KIND_END, &r), 0);
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  const TimerSeen music = timers(level_music_timer);
  EXPECT_EQ(music.count, 1);
  EXPECT_EQ(music.delay, EVENT_END_MUSIC_DELAY_MS);
  EXPECT_EQ(music.words[0], 3);
  EXPECT_EQ(music.words[1], 1);
  // The closing line (0, 1) was asked for with (1, 2) after the mask, and played.
  ASSERT_EQ(speech_requests(), 1);
  // Exactly one slot is active by the assertion above, so the body runs once.
  for (const SpeechRequestSlot& q : speech->slots)
    if (q.active) {
      EXPECT_EQ(q.code, (uint32_t)CLOSING_LINE_EVENT);
      EXPECT_EQ(q.count, 3u);
      EXPECT_EQ(q.words[1], 1);
      EXPECT_EQ(q.words[2], 2);
    }
  EXPECT_GE(g_plays, 1);
  EXPECT_EQ(s->speech.triggers[EVENT_END_TRIGGER_CLOSING], 1);
  // The follow-up reads this flag: in the table test a set flag keeps kind 21 silent, while kind
  // 17 without it asks for a line.
  EXPECT_EQ(s->event_end.event_end_spoken, 1);
  EXPECT_EQ(s->event_end.event_end_active, 0);
  EXPECT_EQ(gameplay->session.borrows, 0u);
}

TEST_F(EventEndTest, TheOwnerHoldsTheSequenceAndOthersWait) {
  // The ambient mode's results cue, not taken by a player that holds an early cue: the owner
  // waits at it, quietly.
  s->mix.game_sound_mode = 2;
  player.service = rig.audio->owner_context;
  // A cue still pending in the player keeps it from taking the results cue. Setting this to -1
  // further down lets the same sequence go on.
  player.pending_cue = 5;
  s->music.player = &player;
  game_music_state(s)->music_plays = 1;
  int32_t mine = 0;
  StepResult r = {};
  // Waiting and being refused both return ZARN_EBUSY. The requester flag tells them apart: 1 here
  // for the owner, 0 for the other caller below.
  ASSERT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_END, &mine, &r), ZARN_EBUSY);
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->event_end.results_music_cued, 0);
  // The session borrow is taken at the start and kept while the owner waits, so the count stays at
  // 1 until the sequence ends.
  EXPECT_EQ(gameplay->session.borrows, 1u);
  // Another requester, the owner with another kind, and an unknown kind.
  EXPECT_EQ(event_end_sound(s, &other, EVENT_END_KIND_END, &mine, &r), ZARN_EBUSY);
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(event_end_sound(s, &other, EVENT_END_KIND_FOLLOW_UP, &mine, &r), ZARN_EBUSY);
  // Being the owner is not enough: the running sequence is tied to its kind as well, so the owner
  // cannot turn an end into a follow-up halfway.
  EXPECT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_FOLLOW_UP, &mine, &r), ZARN_EBUSY);
  EXPECT_EQ(event_end_sound(s, &other, 21, &mine, &r), ZARN_ENOTSUP);  // the kind is checked first
  player.pending_cue = -1;
  // The same owner and kind resume the waiting sequence; no new one is started.
  ASSERT_EQ(until_done(&owner, EVENT_END_KIND_END, &r), 0);
  EXPECT_EQ(s->event_end.results_music_cued, 1);
  EXPECT_EQ(game_music_state(s)->music_last_cue, EVENT_END_CUE_RESULTS);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(event_end_sound(s, &other, 21, &mine, &r), ZARN_ENOTSUP);
  // With the first sequence finished there is no owner, so the requester that was refused before
  // can now run its own.
  ASSERT_EQ(until_done(&other, EVENT_END_KIND_END, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(EventEndTest, TheStartRefusesBadSessionsAndLatchedErrorsStayUntilTheDrain) {
  StepResult r = {};
  int32_t mine = 0;
  // A null requester cannot own anything, since null is how the block marks that it has no owner.
  // This refusal is not latched: the next call reports a different error.
  EXPECT_EQ(event_end_sound(s, nullptr, EVENT_END_KIND_END, &mine, &r), ZARN_EINVAL);
  gameplay->session.rider_count = 7;
  EXPECT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_END, &mine, &r), ZARN_ENODATA);
  EXPECT_EQ(r.error, 0);  // a failure before the start owns nothing
  EXPECT_EQ(s->event_end.end_error, (uint32_t)ZARN_ENODATA);
  // Latched: every call returns it until the drain clears it.
  gameplay->session.rider_count = 1;
  // The rider count is valid again, so the status can come just from the error kept in end_error.
  EXPECT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_END, &mine, &r), ZARN_ENODATA);
  StepResult d = {};
  for (int i = 0; i < 100 && !d.done; ++i) game_sound_quiesce_step(s, &d);
  ASSERT_EQ(d.done, 1u);
  // The drain hands the latched error to its caller as it finishes, so the failure is reported and
  // not silently dropped.
  EXPECT_EQ(d.error, ZARN_ENODATA);
  gameplay->session.borrows = AUDIO_BORROWS_FULL;
  const uint32_t requests = rig.audio->request_borrows;
  EXPECT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_END, &mine, &r), ZARN_EOVERFLOW);
  // The session count is full, so the start fails, and the request borrow must not be left behind
  // by a start that got halfway.
  EXPECT_EQ(rig.audio->request_borrows, requests);
  gameplay->session.borrows = 0;
  for (int i = 0; i < 100 && !d.done; ++i) game_sound_quiesce_step(s, &d);
  // done is still 1 from the drain before, and the loop below would not take a single step without
  // a fresh result.
  d = StepResult{};
  for (int i = 0; i < 100 && !d.done; ++i) game_sound_quiesce_step(s, &d);
  // The drain running refuses the command.
  s->drain.drain_phase = 2;
  EXPECT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_END, &mine, &r), ZARN_EBUSY);
  // Each cause of refusal is put back to 0 before the next is set, so each ZARN_EBUSY has one
  // possible source.
  s->drain.drain_phase = 0;
  s->event_choice.phase = 1;
  EXPECT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_END, &mine, &r), ZARN_EBUSY);
  s->event_choice.phase = 0;
}

TEST_F(EventEndTest, AFollowUpWithoutTheResultsCueOwnsTheSequenceOnlyUntilCue19IsTaken) {
  StepResult r = {};
  int32_t mine = 0;
  const uint32_t requests = rig.audio->request_borrows;
  // Without a player the cue is recorded and taken at once.
  ASSERT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_FOLLOW_UP, &mine, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(game_music_state(s)->music_last_cue, EVENT_END_CUE_FOLLOW_UP);
  EXPECT_EQ(s->event_end.requester, nullptr);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(rig.audio->request_borrows, requests);
  // The same cue again is not sent a second time; with no music playing it is taken too.
  s->music.player = &player;
  game_music_state(s)->music_plays = 0;
  ASSERT_EQ(event_end_sound(s, &other, EVENT_END_KIND_FOLLOW_UP, &mine, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(EventEndTest, EachBranchOfTheFollowUpSchedulesItsTimersAndAnnouncements) {
  s->music.player = &player;
  // With music_plays at 1 this player, which has no service, would refuse the first-time fade with
  // ZARN_EPERM, as the next test shows.
  game_music_state(s)->music_plays = 0;
  // The fields from kind to special_before are set before the call, the rest are expected
  // afterwards. Delay, kind and value are checked when their count is not 0, so zeros beside a
  // count of 0 are just fillers.
  struct Case {
    const char* name;
    uint32_t kind;
    uint8_t first_time;
    uint8_t spoken;
    uint32_t mode;
    int32_t special_before;
    int music;  // level-music timers: count, delay, kind
    int32_t music_delay, music_kind;
    int announce;
    int32_t announce_delay, announce_kind, announce_value;
    int32_t special_after;
    int lines;
  };
  // Take "class B first time": kind 2, first_time 1 and special cue 13 give one level-music timer
  // of 2000 ms with kind 1, one announcement of kind 7 after ANNOUNCE_DELAY_MS, and a special cue
  // of -1. In "class A with the finish cue" the cue is already 11, so nothing is scheduled and it
  // stays 11.
  const Case cases[] = {
      {"14, not first time", 14, 0, 0, 0, -1, 0, 0, 0, 1, 0, ANNOUNCE_KIND_FINISH, 2, -1, 0},
      {"15 spoken", 15, 0, 1, 1, -1, 0, 0, 0, 1, 0, 5, 2, -1, 0},
      {"16 in game mode 5", 16, 0, 0, 5, -1, 0, 0, 0, 0, 0, 0, 0, -1, 0},
      {"class A first time", 0, 1, 0, 0, -1, 1, 3000, 0, 1, 2500, 0, 0, 11, 0},
      {"class A with the finish cue", 14, 1, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 11, 0},
      {"class B first time", 2, 1, 0, 0, 13, 1, 2000, 1, 1, ANNOUNCE_DELAY_MS, 7, 0, -1, 0},
      {"other first time", 4, 1, 0, 0, -1, 1, 2000, 1, 1, ANNOUNCE_DELAY_MS, 7, 0, -1, 0},
      {"17 unspoken", 17, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, -1, 1},
      {"21 spoken", 21, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0, 0, -1, 0},
      {"plain 5", 5, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one sound system, so timers, requests and triggers left by the row before
    // would be counted in this one.
    timers_clear();
    speech_play_plan_clear(&speech->plan);
    for (SpeechRequestSlot& q : speech->slots) q.active = 0;
    for (uint8_t& t : s->speech.triggers) t = 0;
    event->course_index = c.kind;
    s->announce.first_time_event = c.first_time;
    s->event_end.event_end_spoken = c.spoken;
    // Needed for every row: without a results cue the follow-up ends as soon as its own cue is
    // taken and reaches none of these branches.
    s->event_end.results_music_cued = 1;
    game_mode(c.mode);
    game_music_state(s)->cues.special_cue = c.special_before;
    StepResult r = {};
    ASSERT_EQ(until_done(&owner, EVENT_END_KIND_FOLLOW_UP, &r), 0);
    ASSERT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
    const TimerSeen music = timers(level_music_timer);
    EXPECT_EQ(music.count, c.music);
    if (c.music) {
      EXPECT_EQ(music.delay, c.music_delay);
      EXPECT_EQ(music.words[0], c.music_kind);
      EXPECT_EQ(music.words[1], 1);
    }
    const TimerSeen said = timers(announce_callback);
    EXPECT_EQ(said.count, c.announce);
    if (c.announce) {
      EXPECT_EQ(said.delay, c.announce_delay);
      EXPECT_EQ(said.words[0], c.announce_kind);
      EXPECT_EQ(said.words[1], c.announce_value);
    }
    EXPECT_EQ(game_music_state(s)->cues.special_cue, c.special_after);
    EXPECT_EQ(speech_requests(), c.lines);
    EXPECT_EQ(s->speech.triggers[EVENT_END_TRIGGER_FOLLOW_UP], c.lines ? 1 : 0);
    // The follow-up uses the flag up, so even the rows that start with spoken at 1 end at 0.
    EXPECT_EQ(s->event_end.event_end_spoken, 0);
    EXPECT_EQ(gameplay->session.borrows, 0u);
    EXPECT_EQ(s->event_end.requester, nullptr);
  }
  // Without section 0 the follow-up fails with 120, latched.
  rig.data->sections[0] = nullptr;
  s->event_end.results_music_cued = 1;
  StepResult r = {};
  EXPECT_EQ(until_done(&owner, EVENT_END_KIND_FOLLOW_UP, &r), ZARN_ENODATA);
  EXPECT_EQ(r.error, ZARN_ENODATA);
  EXPECT_EQ(s->event_end.end_error, (uint32_t)ZARN_ENODATA);
}

TEST_F(EventEndTest, AFirstTimeFollowUpFadesTheMusicUnlessBusTwoIsLinked) {
  // A player without an owner refuses the fade: the refusal shows that it was asked.
  s->music.player = &player;
  game_music_state(s)->music_plays = 1;
  s->announce.first_time_event = 1;
  s->event_end.results_music_cued = 1;
  // Course index 0 takes the class A branch. With the link set no fade is asked for, so the run
  // succeeds, and the special cue of 11 proves that the branch was still taken.
  s->mix.bus2_link = 1;
  StepResult r = {};
  ASSERT_EQ(until_done(&owner, EVENT_END_KIND_FOLLOW_UP, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(game_music_state(s)->cues.special_cue, 11);
  s->mix.bus2_link = 0;
  s->event_end.results_music_cued = 1;
  // The first run left 11 here, and a class A follow-up that finds 11 skips its first-time work,
  // so the fade would not be reached.
  game_music_state(s)->cues.special_cue = -1;
  EXPECT_EQ(until_done(&owner, EVENT_END_KIND_FOLLOW_UP, &r), ZARN_EPERM);
  EXPECT_EQ(r.error, ZARN_EPERM);
}

TEST_F(EventEndTest, TheAmbientModeSendsTheResultsCueOverTheThemeAlreadyPlaying) {
  s->mix.game_sound_mode = 2;
  s->music.player = &player;
  game_music_state(s)->music_plays = 0;
  s->event_end.chosen_kind = 2;  // class B: theme 102
  // The theme that kind 2 asks for is already the current one, so no level-music timer is
  // expected, yet the results cue must still be sent.
  game_music_state(s)->theme_id = MUSIC_THEME_AMBIENT_BASE + 2;
  StepResult r = {};
  ASSERT_EQ(until_done(&owner, EVENT_END_KIND_END, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->event_end.results_music_cued, 1);
  EXPECT_EQ(s->event_end.commentary_pending, 0u);
  EXPECT_EQ(timers(level_music_timer).count, 0);
  // A kind without a class refuses with 34.
  s->event_end.results_music_cued = 0;
  s->event_end.chosen_kind = 22;
  EXPECT_EQ(until_done(&owner, EVENT_END_KIND_END, &r), ZARN_ERANGE);
  EXPECT_EQ(r.error, ZARN_ERANGE);
}

TEST_F(EventEndTest, TheCueStepLeavesAnothersSequenceAloneAndIsDoneAtOnceInAReplay) {
  int32_t cue_set = 0, done = 0;
  // The owner is written straight into the block, with no sequence behind it, so the step has just
  // the requester to go by. It must report the cue as set but not done, and leave the owner in
  // place.
  s->event_end.requester = &other;
  ASSERT_EQ(event_end_cue_step(s, 0, &cue_set, &done), 0);
  EXPECT_EQ(cue_set, 1);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s->event_end.requester, &other);
  s->event_end.requester = nullptr;
  ASSERT_EQ(event_end_cue_step(s, 0, &cue_set, &done), 0);
  EXPECT_EQ(cue_set, 0);
  EXPECT_EQ(done, 1);
  // With the block free, the step sends the follow-up cue itself. No player is attached, so the
  // cue is taken at once and the block is free again on return.
  EXPECT_EQ(game_music_state(s)->music_last_cue, EVENT_END_CUE_FOLLOW_UP);
  EXPECT_EQ(s->event_end.requester, nullptr);
}

TEST_F(EventEndTest, AStopAfterAnAbandonedSequenceGivesEveryBorrowBack) {
  s->mix.game_sound_mode = 2;
  player.service = rig.audio->owner_context;
  player.pending_cue = 5;  // the results cue is never taken
  s->music.player = &player;
  game_music_state(s)->music_plays = 1;
  const uint32_t requests = rig.audio->request_borrows;
  int32_t mine = 0;
  StepResult r = {};
  ASSERT_EQ(event_end_sound(s, &owner, EVENT_END_KIND_END, &mine, &r), ZARN_EBUSY);
  ASSERT_EQ(gameplay->session.borrows, 1u);
  // One borrow on the session and one on the request count are outstanding here; the stop has to
  // return both, although the owner makes no further call.
  ASSERT_EQ(rig.audio->request_borrows, requests + 1);
  // The owner walks away; the gameplay sound stop ends its sequence.
  StepResult d = {};
  int rc = 0;
  for (int i = 0; i < 100 && !d.done; ++i) {
    // Clears the result before each step, so done and error come from the latest step.
    d = StepResult{};
    rc = game_sound_stop_step(s, &d);
  }
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(d.done, 1u);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(rig.audio->request_borrows, requests);
  EXPECT_EQ(s->event_end.requester, nullptr);
  EXPECT_EQ(s->event_end.phase, 0u);
  // Starts at -1 so that the 0 expected below must have been written by the call. An abandoned
  // sequence ended by the stop is not recorded as an error.
  int32_t error = -1;
  ASSERT_EQ(game_sound_error_get(s, &error), 0);
  EXPECT_EQ(error, 0);
  // The next event end starts afresh.
  player.pending_cue = -1;
  // A different requester is used on purpose: it would get ZARN_EBUSY if the stop had left the old
  // owner in place.
  ASSERT_EQ(until_done(&other, EVENT_END_KIND_END, &r), 0);
  EXPECT_EQ(r.done, 1u);
}
