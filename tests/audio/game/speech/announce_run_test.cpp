// The announcement run over a created sound system: ignored payloads, the DJ line and its
// skip, the triggers by kind and event mode, the held play that waits or fails, the timer
// callback on the engine thread, the opening announcement and the event choice's music;
// then the drain, the stop with its speech shutdown, and the announcer's greeting.
#include "audio/game/speech/announce_run.h"
#include "audio/game/speech/sound_drain.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/speech/speech_update.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/speech_select_rig.h"

namespace {

// The speech data of the DJ line: one event of id 0x20E5 in the table of code bytes 1, 0.
SpeechEventFileSpec dj_table() {
  SpeechEventSpec e;
  // Event ids are stored in 16 bits, so only the low half of the event code goes into the table.
  // The requests checked later carry the full code.
  e.id = (uint16_t)(ANNOUNCE_DJ_EVENT & 0xFFFF);
  e.priority = 5;
  e.choices.push_back(SpeechChoiceSpec{});
  e.choices[0].weight_code = 1;
  // Copied after the choice has been added, so the greeting gets the same priority and weight and
  // differs only in its id.
  SpeechEventSpec greeting = e;
  greeting.id = (uint16_t)(GREETING_EVENT & 0xFFFF);
  SpeechEventFileSpec f;
  f.id8 = 0x01;
  f.id9 = 0x00;
  f.memory_size = 4;
  f.events.push_back(e);
  f.events.push_back(greeting);
  return f;
}

// These are globals because the speech operations are plain function pointers: the lambdas in
// SetUp cannot capture the fixture. SetUp resets them, so no count leaks from one test into the
// next.
int g_plays = 0;
int g_play_status = 0;
int g_shutdown_calls = 0;

// Puts a created sound system next to a speech system with real tables. SetUp swaps the rig's
// speech pointer, voice, player and module state for objects owned here, and TearDown must undo
// each swap before the rig is torn down.
struct AnnounceRunTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  std::unique_ptr<EventMode> event{new EventMode()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<SpeechSelectRig> select{new SpeechSelectRig()};
  // Points into select, so it has to stay declared after it: members are initialised in
  // declaration order.
  SpeechSystem* speech = &select->system;
  std::unique_ptr<SpeechVoice> voice{new SpeechVoice()};
  MusicPlayer player = {};
  // The pointer that creation left in the services, kept so that TearDown can put it back.
  SpeechSystem* kept_speech = nullptr;
  // Its address fills section 0 of the game data. Tests set that entry to null to reach the paths
  // for a missing section.
  uint8_t section0 = 1;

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
    rig.data->sections[0] = &section0;
    // Course 0 with event number 1 is the default case: a class A event outside the short range 6
    // to 11, so the end triggers are not suppressed.
    event->course_index = 0;  // class A
    event->event_number = 1;
    ASSERT_TRUE(select->ready);
    ASSERT_EQ(select->load_events(dj_table()), 1);
    speech_play_plan_clear(&speech->plan);
    kept_speech = rig.audio->speech_system;
    // Has to follow create, which stores a pointer of its own here. The code under test reads the
    // plan and the request slots, so it needs a real speech system behind the pointer.
    rig.audio->speech_system = speech;
    ASSERT_NE(s->speech.voices, nullptr);
    s->speech.voices[0] = voice.get();
    // Any test that leaves this level alone gets the DJ line; those about something else set it to
    // 0 to keep the line's request out of the way.
    s->mix.bus[2].requested = 1.0f;
    s->music.player = &player;
    // Track 2 is what the tests expect to see announced whenever the payload's own value is not
    // used.
    game_music_state(s)->current_track = 2;
    g_plays = 0;
    g_play_status = 0;
    // Stands in for the final play. It counts the attempt even when it fails, and reports played
    // as 1 only with status 0, so g_plays means attempts and not lines heard.
    rig.speech.ops.speech_play = [](void*, SpeechSystem*, SpeechRuntime*, SpeechVoice*, int32_t* played) {
      ++g_plays;
      *played = g_play_status == 0 ? 1 : 0;
      return g_play_status;
    };
    g_shutdown_calls = 0;
    // The four speech shutdown steps succeed at once; only the slot release counts, so
    // g_shutdown_calls tells how often a shutdown got that far.
    rig.speech.ops.speech_selection_reset = [](void*, SpeechSystem*) { return 0; };
    rig.speech.ops.speech_system_clear = [](void*, SpeechSystem*) { return 0; };
    rig.speech.ops.speech_slots_release = [](void*, SpeechSystem*) {
      ++g_shutdown_calls;
      return 0;
    };
    rig.speech.ops.speech_groups_free = [](void*, SpeechSystem*) { return 0; };
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, in which case there
    // may be no record yet.
    if (s) {
      int32_t done = 0;
      // The timer entries carry s and are served from another thread, so they go before the voice
      // and the player are detached.
      announce_timers_cancel(s, &done);
      level_music_timer_cancel(s, &done);
      // The voice and the player belong to the fixture. They are detached so that the rig's
      // teardown does not meet objects it has not made.
      s->speech.voices[0] = nullptr;
      s->music.player = nullptr;
    }
    rig.audio->speech_system = kept_speech;
    rig.data->sections[0] = nullptr;
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  // Runs one announcement and returns its status. The flag saying that the payload must be offered
  // again is optional: a caller that passes no pointer checks the status alone.
  int run(int32_t kind, int32_t value, int32_t* again = nullptr) {
    const AnnouncePayload p = {kind, value, {0, 0}};
    int32_t a = 0;
    const int rc = announce_run(s, &p, &a);
    if (again) *again = a;
    return rc;
  }
  int gate_slots() const {
    int n = 0;
    for (const SpeechCueSlot& g : s->speech.gate.slots) n += g.active ? 1 : 0;
    return n;
  }
  int requests() const {
    int n = 0;
    for (const SpeechRequestSlot& r : speech->slots) n += r.active ? 1 : 0;
    return n;
  }
  // Returns the first active request or null. With several active it would hide the others, so
  // most callers check requests() first.
  const SpeechRequestSlot* request() const {
    for (const SpeechRequestSlot& r : speech->slots)
      if (r.active) return &r;
    return nullptr;
  }
  // Counts the live entries with this callback that belong to s. last receives the payload of the
  // last match in table order and is left untouched when nothing matches, so check the count
  // before reading it.
  int timers(SoundTimerFn fn, AnnouncePayload* last = nullptr) const {
    int n = 0;
    for (const SoundTimerEntry& e : s->host.timers.entries)
      if (e.period != SOUND_TIMER_FREE && e.callback == fn && e.argument == s) {
        ++n;
        if (last) memcpy(last, e.payload, sizeof *last);
      }
    return n;
  }
};

}  // namespace

TEST_F(AnnounceRunTest, IgnoredPayloadsReportDoneAndTouchNothing) {
  // The first three rows are ignored for their value of -1, as kinds 3 and 4 are served elsewhere
  // with real values. The other three have value 1, so there it is the kind that is not accepted.
  const AnnouncePayload cases[] = {{4, -1, {}}, {3, -1, {}}, {5, -1, {}}, {6, 1, {}}, {8, 1, {}}, {-2, 1, {}}};
  for (const AnnouncePayload& p : cases) {
    // Starts at 1 so that the 0 below must have been written by the call.
    int32_t again = 1;
    EXPECT_EQ(announce_run(s, &p, &again), 0) << p.kind;
    EXPECT_EQ(again, 0);
    EXPECT_EQ(s->speech.announce_phase, 0u);
    EXPECT_EQ(s->track_announced, 0);
    EXPECT_EQ(g_plays, 0);
    EXPECT_EQ(s->announce.running, 0u);
  }
}

TEST_F(AnnounceRunTest, WithTheDjOptionAtZeroTheTrackIsAnnouncedWithoutTheLine) {
  s->mix.bus[2].requested = 0.0f;
  event->event_number = 7;  // a short event reads no career
  // Kind 3 announces the value in its payload, 5, and not the current track, which SetUp left at
  // 2.
  ASSERT_EQ(run(3, 5), 0);
  EXPECT_EQ(requests(), 0);
  EXPECT_EQ(gate_slots(), 0);
  EXPECT_EQ(s->track_announced, 1);
  EXPECT_EQ(game_music_state(s)->announced_value, 5);
  // The held play still ran once for whatever was prefetched, then the block was cleared.
  EXPECT_EQ(g_plays, 1);
  EXPECT_EQ(s->speech.announce_phase, 0u);
  EXPECT_EQ(s->speech.announce_hold, 0u);
  EXPECT_EQ(s->announce.has_payload, 0u);
}

TEST_F(AnnounceRunTest, TheDjLineAsksForItsEventWithTheKindsFlags) {
  struct Case {
    int32_t kind;
    int32_t first, second;
  };
  // first and second are the words 1 and 2 of the request. Kinds 1 and 4 give mirrored pairs, (1,
  // 2) and (2, 1), so swapping the two words would be noticed.
  const Case cases[] = {{0, 1, 1}, {1, 1, 2}, {2, 2, 2}, {4, 2, 1}, {7, 1, 1}};
  // The mask is one bit shifted by the language number, so language 2 gives 1 << 2 = 4.
  rig.options.words[0] = 2u << 22;  // language 2: mask 4
  event->event_number = 7;
  for (const Case& c : cases) {
    // A request stays active after the run that made it. Without emptying the slots and the gate,
    // the second pass would count two requests and request() would return the old one.
    for (SpeechRequestSlot& r : speech->slots) r.active = 0;
    s->speech.gate = SpeechCueGate{};
    ASSERT_EQ(run(c.kind, 9), 0) << c.kind;
    ASSERT_EQ(requests(), 1) << c.kind;
    const SpeechRequestSlot* r = request();
    EXPECT_EQ(r->code, (uint32_t)ANNOUNCE_DJ_EVENT);
    EXPECT_EQ(r->words[0], 4);
    EXPECT_EQ(r->words[1], c.first) << c.kind;
    EXPECT_EQ(r->words[2], c.second) << c.kind;
    EXPECT_EQ(r->words[3], 3);
    EXPECT_EQ(s->speech.announce_phase, 0u);
  }
  // Bit 24 of the options gives mask 1.
  rig.options.words[0] = (1u << 24) | (3u << 22);
  for (SpeechRequestSlot& r : speech->slots) r.active = 0;
  s->speech.gate = SpeechCueGate{};
  ASSERT_EQ(run(1, 0), 0);
  ASSERT_NE(request(), nullptr);
  // The language field holds 3, which alone would give 8. The result of 1 shows that bit 24
  // overrides it.
  EXPECT_EQ(request()->words[0], 1);
}

TEST_F(AnnounceRunTest, ShortEventsRaiseNoTriggerForKindsZeroToTwo) {
  s->mix.bus[2].requested = 0.0f;
  // 6 and 11 are both ends of the short range, so an off-by-one at either end shows up here.
  for (int8_t number = 6; number <= 11; ++number) {
    event->event_number = number;
    for (int32_t kind = 0; kind <= 2; ++kind) {
      ASSERT_EQ(run(kind, 0), 0);
      // Nothing in this loop lowers a trigger, so one raised by an earlier kind or number would
      // still be seen.
      for (uint32_t t = 0; t < SPEECH_TRIGGERS; ++t) EXPECT_EQ(s->speech.triggers[t], 0) << int(number) << " " << t;
    }
  }
  event->event_number = 1;
  ASSERT_EQ(run(1, 0), 0);
  EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_OPENING], 1);
  // The byte is set by hand so that its clearing by the kind 0 run can be observed.
  s->announce.first_time[14] = 1;
  ASSERT_EQ(run(0, 0), 0);
  EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_EVENT_END], 1);
  EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_CLASS_A_END], 1);
  EXPECT_EQ(s->announce.first_time[14], 0);
  EXPECT_EQ(s->commentary_mode, 2u);
  // A class B event ends without the class A trigger.
  s->speech.triggers[ANNOUNCE_TRIGGER_CLASS_A_END] = 0;
  s->commentary_mode = 1;
  // The trigger and the commentary mode were left changed by the class A run and are reset above;
  // only then does their staying put prove anything about course 2.
  event->course_index = 2;
  ASSERT_EQ(run(0, 0), 0);
  EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_CLASS_A_END], 0);
  EXPECT_EQ(s->commentary_mode, 1u);
}

TEST_F(AnnounceRunTest, KindSevenRaisesTheResultsTriggerAndClearsItsClassesFirstTimeByte) {
  s->mix.bus[2].requested = 0.0f;
  struct Case {
    uint32_t course;
    uint32_t cleared, kept;
  };
  // Both bytes are set before each run, so the test sees that the right one is cleared and that
  // the other survives: course 2 clears 15, course 0 clears 16.
  for (const Case& c : {Case{2, 15, 16}, Case{0, 16, 15}}) {
    event->course_index = c.course;
    s->announce.first_time[15] = 1;
    s->announce.first_time[16] = 1;
    s->speech.triggers[ANNOUNCE_TRIGGER_RESULTS] = 0;
    ASSERT_EQ(run(7, 0), 0);
    EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_RESULTS], 1);
    // The payload's value was 0, yet track 2 is announced: kind 7 takes the player's current
    // track.
    EXPECT_EQ(game_music_state(s)->announced_value, 2);
    EXPECT_EQ(s->announce.first_time[c.cleared], 0) << c.course;
    EXPECT_EQ(s->announce.first_time[c.kept], 1) << c.course;
  }
  // Without a player there is no track to announce: 120, latched in both errors.
  s->music.player = nullptr;
  EXPECT_EQ(run(7, 0), ZARN_ENODATA);
  EXPECT_EQ(s->speech.announce_error, ZARN_ENODATA);
  EXPECT_EQ(run(0, 0), ZARN_ENODATA);  // returned by every later run
}

TEST_F(AnnounceRunTest, ABusyHeldPlayComesBackAndALaunchErrorFailsTheAnnouncement) {
  s->mix.bus[2].requested = 0.0f;
  event->event_number = 7;
  // Something else holds speech: the held play answers 16 without a launch error.
  speech->plan.voice = 1;
  int32_t again = 0;
  ASSERT_EQ(run(4, 3, &again), 0);
  // Waiting is not a failure: the status is 0 and only the flag asks for the payload to be offered
  // again.
  EXPECT_EQ(again, 1);
  EXPECT_EQ(s->speech.announce_error, 0);
  // Phase 7 is where a run parks before its held play. A later run with the same payload goes on
  // from there.
  EXPECT_EQ(s->speech.announce_phase, 7u);
  EXPECT_EQ(s->track_announced, 0);
  // A different payload while the first waits comes back later; the speech step refuses it.
  again = 0;
  EXPECT_EQ(run(4, 8, &again), 0);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(s->speech.announce_error, 0);
  const AnnouncePayload other = {4, 8, {0, 0}};
  int32_t done = 0, retry = 0;
  // The same conflict seen one level down: announce_speech answers ZARN_EBUSY, which announce_run
  // turned into status 0 with the flag raised.
  EXPECT_EQ(announce_speech(s, &other, &done, &retry), ZARN_EBUSY);
  speech_play_plan_clear(&speech->plan);
  // With the plan free again the original payload finishes. The announced value is 3, so the
  // refused payload with its 8 left no trace.
  ASSERT_EQ(run(4, 3, &again), 0);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(game_music_state(s)->announced_value, 3);
  // Now with a voice that failed a launch: the launch error is the announcement's failure.
  speech->plan.voice = 1;
  // The plan is occupied exactly as before; the voice's launch error alone turns the wait into a
  // failure.
  voice->launch.error = ZARN_ENAMETOOLONG;
  EXPECT_EQ(run(4, 3, &again), ZARN_ENAMETOOLONG);
  EXPECT_EQ(s->speech.announce_error, ZARN_ENAMETOOLONG);
  // The failure is latched twice, in the speech block and in the music sequence. The drain tests
  // rely on these being separate.
  EXPECT_EQ(game_music_state(s)->seq.music_error, ZARN_ENAMETOOLONG);
  EXPECT_EQ(s->announce.speech_failed, 1);
  EXPECT_EQ(s->announce.running, 0u);
  voice->launch.error = 0;
}

TEST_F(AnnounceRunTest, TheCareerDecidesTheFirstTimeLinesOfTheResults) {
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  std::unique_ptr<SessionState> session{new SessionState()};
  // Declared after the profile and the session, so it is destroyed before them, also when an
  // assertion returns early. The rig's pointers are therefore cleared while the objects still
  // exist.
  struct Restore {
    SoundSystemRig* rig;
    GameplayContext* g;
    ~Restore() {
      rig->data->profile = nullptr;
      rig->data->session = nullptr;
      rig->data_context.profile = nullptr;
      g->session.riders[0] = nullptr;
      g->session.rider_count = 0;
    }
  } restore{&rig, gameplay.get()};
  rig.data->profile = profile.get();
  rig.data->session = session.get();
  rig.data_context.profile = profile.get();
  // Every position's player record 0, character 0; its career heard kinds 0 and 2.
  for (uint32_t m = 0; m < PROFILE_MODES; ++m) profile->careers[m][0].career_flags = 0x5;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  rider->select.player_index = 0;
  gameplay->session.rider_count = 1;
  gameplay->session.riders[0] = rider.get();
  ASSERT_EQ(first_time_flags_load(s, gameplay.get()), 0);
  EXPECT_EQ(s->announce.first_time_loaded, 1);
  // Each byte is the inverse of the career bit with its number. 0x5 has bits 0 and 2 set, so bytes
  // 0 and 2 are cleared while 1 and 22 stay first-time.
  EXPECT_EQ(s->announce.first_time[0], 0);
  EXPECT_EQ(s->announce.first_time[1], 1);
  EXPECT_EQ(s->announce.first_time[2], 0);
  EXPECT_EQ(s->announce.first_time[22], 1);
  // The results line of a class A kind of 7 or less raises trigger 9 once; above 7 only the
  // flag goes; career bit 1 set keeps both.
  s->mix.bus[2].requested = 0.0f;
  struct Case {
    uint32_t course;
    uint32_t flags;
    uint8_t trigger, first_time_after;
  };
  // Course 5 gives trigger and clearing, course 8 lies above 7 and gives the clearing alone.
  // Course 1 has flags 0x7 with bit 1 set and keeps its byte; course 3 keeps it even with bit 1
  // clear, being a course the rule does not cover.
  const Case cases[] = {{5, 0x5, 1, 0}, {8, 0x5, 0, 0}, {1, 0x7, 0, 1}, {3, 0x5, 0, 1}};
  for (const Case& c : cases) {
    for (uint32_t m = 0; m < PROFILE_MODES; ++m) profile->careers[m][0].career_flags = c.flags;
    event->course_index = c.course;
    s->announce.first_time[c.course] = 1;
    // Lowered in each pass, since a trigger raised for course 5 would otherwise still be up for
    // course 8.
    s->speech.triggers[ANNOUNCE_TRIGGER_FIRST_TIME] = 0;
    ASSERT_EQ(run(4, 2), 0) << c.course;
    EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_FIRST_TIME], c.trigger) << c.course;
    EXPECT_EQ(s->announce.first_time[c.course], c.first_time_after) << c.course;
    EXPECT_EQ(game_music_state(s)->announced_value, 2);
  }
  // A computer rider has no position; a missing rider no career.
  rider->select.player_index = -1;
  EXPECT_EQ(first_time_flags_load(s, gameplay.get()), ZARN_ERANGE);
  // The rider's index is still -1 here, so the different answer shows that a missing rider is
  // noticed before the position is looked at.
  gameplay->session.rider_count = 0;
  EXPECT_EQ(first_time_flags_load(s, gameplay.get()), ZARN_ENODATA);
}

TEST_F(AnnounceRunTest, TheTimerCallbackServesThePayloadOnTheEngineThread) {
  s->mix.bus[2].requested = 0.0f;
  event->event_number = 7;
  int32_t scheduled = 0;
  ASSERT_EQ(announce_schedule_track(s, 6, &scheduled), 0);
  ASSERT_EQ(scheduled, 1);
  SoundTimerEntry* entry = nullptr;
  for (SoundTimerEntry& e : s->host.timers.entries)
    if (e.period != SOUND_TIMER_FREE && e.callback == announce_callback) entry = &e;
  ASSERT_NE(entry, nullptr);
  // The tick runs its callbacks under the engine lock.
  SoundEngine* engine = s->host_owner.engine;
  ASSERT_EQ(sound_engine_lock(engine), 0);
  // Releases the lock on every way out of the test, including a failed assertion. TearDown then
  // cancels timers and tears the rig down without the lock held by this thread.
  struct Unlock {
    SoundEngine* e;
    ~Unlock() { sound_engine_unlock(e); }
  } unlock{engine};
  SoundTimerResult r = {};
  // Called by hand, as the tick would do it, so the result lands in a local the test can read. The
  // same entry is passed again below.
  announce_callback(&r, s, entry);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(game_music_state(s)->announced_value, 6);
  // While the gameplay sound stop runs the entry asks for the next tick.
  for (uint32_t* phase : {&s->stop_all.phase, &s->drain.stop_phase}) {
    *phase = 1;
    r = {};
    announce_callback(&r, s, entry);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(r.resume, 1);
    *phase = 0;
  }
  // A failure ends the entry without an error for the table: it stays latched.
  s->music.player = nullptr;
  const AnnouncePayload p7 = {7, 0, {0, 0}};
  // The payload is raw bytes inside the timer entry, hence the memcpy. Kind 7 needs the player's
  // track, so with the player gone it is sure to fail.
  memcpy(entry->payload, &p7, sizeof p7);
  r = {};
  announce_callback(&r, s, entry);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  // The table is told nothing of the error; this latch is where the failure can still be found
  // afterwards.
  EXPECT_EQ(s->speech.announce_error, ZARN_ENODATA);
}

TEST_F(AnnounceRunTest, TheOpeningSchedulesKindTwoForKinds17To21AndTheTrackOtherwise) {
  int32_t done = 0;
  AnnouncePayload p = {};
  // Both ends of the range. Their outer neighbours, 16 and 22, are in the next loop.
  for (uint32_t course : {17u, 21u}) {
    // Reset in every pass, so the 13 checked below was set by this call and not by the one before.
    game_music_state(s)->cues.special_cue = -1;
    event->course_index = course;
    ASSERT_EQ(announce_opening(s, &done), 0);
    EXPECT_EQ(done, 1);
    ASSERT_EQ(timers(announce_callback, &p), 1);
    EXPECT_EQ(p.kind, 2) << course;
    EXPECT_EQ(game_music_state(s)->cues.special_cue, 13);
    // Cancelled so that the next pass again finds exactly one timer.
    ASSERT_EQ(announce_timers_cancel(s, &done), 0);
  }
  for (uint32_t course : {4u, 16u, 22u}) {
    game_music_state(s)->cues.special_cue = -1;
    event->course_index = course;
    ASSERT_EQ(announce_opening(s, &done), 0);
    ASSERT_EQ(timers(announce_callback, &p), 1);
    EXPECT_EQ(p.kind, 4) << course;
    // The opening stores the current track in the payload when it schedules, here the 2 from
    // SetUp.
    EXPECT_EQ(p.value, 2);
    EXPECT_EQ(game_music_state(s)->cues.special_cue, -1);
    ASSERT_EQ(announce_timers_cancel(s, &done), 0);
  }
  // A first-time event and a two-player game schedule nothing; neither does a latched error.
  s->announce.first_time_event = 1;
  ASSERT_EQ(announce_opening(s, &done), 0);
  EXPECT_EQ(timers(announce_callback), 0);
  s->announce.first_time_event = 0;
  event->player_mode = 2;
  ASSERT_EQ(announce_opening(s, &done), 0);
  EXPECT_EQ(timers(announce_callback), 0);
  event->player_mode = 0;
  event->course_index = 23;
  // Course 23 is the first value refused: it is reported as an error, unlike the cases above,
  // which schedule nothing and return 0.
  EXPECT_EQ(announce_opening(s, &done), ZARN_ERANGE);
  event->course_index = 4;
  s->event_end.end_error = ZARN_EIO;
  // A latched event-end error is returned as it stands, before anything is scheduled.
  EXPECT_EQ(announce_opening(s, &done), ZARN_EIO);
  EXPECT_EQ(timers(announce_callback), 0);
  s->event_end.end_error = 0;
}

TEST_F(AnnounceRunTest, ChoosingTheCurrentKindRestartsTheMusicAndAnotherOnlyTakesTheBorrow) {
  // The baseline for every borrow check below. Comparing with it, not with zero, allows for
  // borrows already out.
  const uint32_t borrows = rig.audio->request_borrows;
  event->course_index = 5;
  s->speech.triggers[ANNOUNCE_TRIGGER_CLASS_A_END] = 1;
  int32_t done = 0;
  // The event runs course 5 and 9 is chosen: the choice is noted and finishes in one call, with
  // the raised trigger, the timers and the borrow count as they were.
  ASSERT_EQ(event_choice_music(s, 9, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->event_end.chosen_kind, 9);
  EXPECT_EQ(timers(level_music_timer), 0);
  EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_CLASS_A_END], 1);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  // The same kind: the triggers and marks go, a random track, the level music after 10 ms.
  s->announce.first_time_event = 1;
  s->event_end.event_end_spoken = 1;
  game_music_state(s)->cues.special_cue = 13;
  music_song_stats_update(s, 0xF);
  done = 0;
  int rc = 0;
  // The restart goes in steps: status 0 or ZARN_EBUSY without done means call again. The limit of
  // 100 keeps a step that never finishes from hanging the test.
  for (int i = 0; i < 100 && !done; ++i) {
    rc = event_choice_music(s, 5, &done);
    if (rc != ZARN_EBUSY) {
      ASSERT_EQ(rc, 0);
    }
    if (!done) {
      // As long as the choice is unfinished it holds exactly one request borrow; the check after
      // the loop sees it returned.
      EXPECT_EQ(rig.audio->request_borrows, borrows + 1);
    }
  }
  ASSERT_EQ(done, 1);
  EXPECT_EQ(timers(level_music_timer), 1);
  EXPECT_EQ(s->speech.triggers[ANNOUNCE_TRIGGER_CLASS_A_END], 0);
  EXPECT_EQ(game_music_state(s)->cues.special_cue, -1);
  EXPECT_EQ(s->announce.first_time_event, 0);
  EXPECT_EQ(s->event_end.event_end_spoken, 0);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  // Refusals: a kind above 23, an event end or a callback under way.
  EXPECT_EQ(event_choice_music(s, 24, &done), ZARN_ERANGE);
  s->event_end.phase = 3;
  EXPECT_EQ(event_choice_music(s, 5, &done), ZARN_EBUSY);
  s->event_end.phase = 0;
  s->announce.running = 1;
  EXPECT_EQ(event_choice_music(s, 5, &done), ZARN_EBUSY);
  s->announce.running = 0;
  s->drain.stop_phase = 2;
  EXPECT_EQ(event_choice_music(s, 5, &done), ZARN_EBUSY);
  s->drain.stop_phase = 0;
  s->drain.drain_phase = 3;
  EXPECT_EQ(event_choice_music(s, 5, &done), ZARN_EBUSY);
  s->drain.drain_phase = 0;
  // None of the refused calls may keep a borrow, since no later step would return it.
  EXPECT_EQ(rig.audio->request_borrows, borrows);
}

TEST_F(AnnounceRunTest, TheChoiceEndGivesTheBorrowBackWithTheLatchedError) {
  const uint32_t borrows = rig.audio->request_borrows;
  s->event_choice.phase = 0;
  rig.data->sections[0] = nullptr;  // without section 0 the choice goes straight to its end
  int32_t done = 0;
  // Builds by hand a choice that failed half-way. The borrow is really taken, because the end is
  // going to return it and the count must come out even.
  ASSERT_EQ(sound_system_borrow_requests(s), 0);
  s->event_choice.borrowed = 1;
  s->event_choice.phase = 4;
  s->event_choice.requested_kind = 3;
  s->event_choice.choice_error = ZARN_ELOOP;
  // With an error latched the choice does not advance; it reports the error and leaves the borrow
  // for the end function.
  EXPECT_EQ(event_choice_music(s, 3, &done), ZARN_ELOOP);
  StepResult r = {};
  ASSERT_EQ(event_choice_music_end(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The end call itself succeeded, so its status is 0; the choice's own failure travels in the
  // result.
  EXPECT_EQ(r.error, ZARN_ELOOP);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  EXPECT_EQ(s->event_choice.phase, 0u);
  EXPECT_EQ(s->event_choice.choice_error, 0);
  // Nothing held: done at once, nothing returned.
  ASSERT_EQ(event_choice_music_end(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
}

// ---- the drain, the stop and the greeting ----------------------------------------------------

namespace {

// The drain and stop functions do a little on each call and report through StepResult, so these
// tests drive them through until_done on top of the announcement fixture.
struct SoundDrainTest : AnnounceRunTest {
  // Runs a step function until done; its last status.
  template <typename Fn>
  int until_done(Fn fn, StepResult* out) {
    // Both 0 and ZARN_EBUSY mean try again; any other status ends the loop. After 100 tries it
    // returns the last status with done still 0, so callers have to check done as well.
    int rc = 0;
    for (int i = 0; i < 100; ++i) {
      *out = StepResult{};
      rc = fn(out);
      if (out->done || (rc != 0 && rc != ZARN_EBUSY)) break;
    }
    return rc;
  }
  // An announcement left waiting at its held play (something else holds speech).
  void announcement_waiting() {
    // Leaves a kind 4 announcement parked at phase 7 with the plan free again, so the next step
    // could play it. A failed assertion returns only from this helper, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    s->mix.bus[2].requested = 0.0f;
    event->event_number = 7;
    speech->plan.voice = 1;
    int32_t again = 0;
    ASSERT_EQ(run(4, 3, &again), 0);
    ASSERT_EQ(again, 1);
    ASSERT_EQ(s->speech.announce_phase, 7u);
    speech_play_plan_clear(&speech->plan);
  }
};

}  // namespace

TEST_F(SoundDrainTest, ADrainPlaysTheWaitingAnnouncementFirstOrRecordsItsFailure) {
  ASSERT_NO_FATAL_FAILURE(announcement_waiting());
  StepResult r = {};
  // The drain's status and the announcement's outcome are separate: the step returns 0 in both
  // halves of this test, and r.error tells them apart.
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_quiesce_step(s, o); }, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  // The waiting run never reached the play function, so this single call is the drain's own.
  EXPECT_EQ(g_plays, 1);
  EXPECT_EQ(s->speech.announce_phase, 0u);
  EXPECT_EQ(s->speech.announce_hold, 0u);
  // Again, but the held play fails: the failure is reported once and then cleared.
  ASSERT_NO_FATAL_FAILURE(announcement_waiting());
  g_play_status = ZARN_ENOSPC;
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_quiesce_step(s, o); }, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENOSPC);
  // The music director's latch is its own: it stays for the stop's report.
  int32_t error = -1;
  ASSERT_EQ(game_sound_error_get(s, &error), 0);
  // The drain has already reported this code, yet it can still be read here because the music
  // sequence keeps its latch. The speech-side latches checked below are gone.
  EXPECT_EQ(error, ZARN_ENOSPC);
  EXPECT_EQ(game_music_state(s)->seq.music_error, ZARN_ENOSPC);
  EXPECT_EQ(s->speech.announce_error, 0);
  EXPECT_EQ(s->announce.speech_failed, 0);
  EXPECT_EQ(s->drain.shutdown_started, 0u);
}

TEST_F(SoundDrainTest, TheDrainAndTheStopWaitForACallbackAndGiveEveryBorrowBack) {
  const uint32_t borrows = rig.audio->request_borrows;
  // The event end holds the race session and a request borrow, the choice another.
  ASSERT_EQ(sound_system_borrow_requests(s), 0);
  // Set directly, to match the race_session pointer below: the event end now looks as if it held
  // one session borrow, which the stop has to give back.
  gameplay->session.borrows = 1;
  s->event_end.race_session = &gameplay->session;
  ASSERT_EQ(sound_system_borrow_requests(s), 0);
  s->event_choice.borrowed = 1;
  s->event_end.end_error = ZARN_EIO;
  // Together with the error latched above this is an event end stopped half-way, which the stop
  // has to unwind and report.
  s->event_end.phase = 4;
  int32_t scheduled = 0;
  ASSERT_EQ(announce_schedule_finish(s, 1, &scheduled), 0);
  StepResult r = {};
  // While a callback runs, neither step may go on; the borrows and timers stay until the flag
  // drops.
  s->announce.running = 1;
  EXPECT_EQ(game_sound_stop_step(s, &r), ZARN_EBUSY);
  EXPECT_EQ(game_sound_quiesce_step(s, &r), ZARN_EBUSY);
  s->announce.running = 0;
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_stop_step(s, o); }, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  // Two request borrows were taken above, one for the event end and one for the choice, and both
  // are back.
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(s->event_end.race_session, nullptr);
  EXPECT_EQ(s->event_choice.borrowed, 0u);
  EXPECT_EQ(s->event_end.phase, 0u);
  EXPECT_EQ(timers(announce_callback), 0);
  int32_t error = -1;
  ASSERT_EQ(game_sound_error_get(s, &error), 0);
  // Unlike the drain, the stop takes the latched error with it: after the report a reader finds 0.
  EXPECT_EQ(error, 0);
  // Done once: a new stop starts again and finds nothing.
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_stop_step(s, o); }, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
}

TEST_F(SoundDrainTest, OnlyAStopAfterALaunchFailureSwitchesSpeechOffForGood) {
  StepResult r = {};
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_stop_step(s, o); }, &r), 0);
  // A stop without a launch failure leaves speech usable, so no part of the shutdown may have
  // begun.
  EXPECT_EQ(s->drain.shutdown_started, 0u);
  EXPECT_EQ(g_shutdown_calls, 0);
  voice->launch.error = ZARN_ENAMETOOLONG;
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_stop_step(s, o); }, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENAMETOOLONG);
  EXPECT_EQ(s->drain.shutdown_started, 1u);
  // Phase 7 is the finished shutdown. The count of one release below shows that the steps ran
  // through once.
  EXPECT_EQ(s->drain.shutdown_phase, 7u);
  EXPECT_EQ(g_shutdown_calls, 1);
  voice->launch.error = 0;
  // Later announcements find speech off: the waiting play is not attempted by the drain.
  ASSERT_NO_FATAL_FAILURE(announcement_waiting());
  // The earlier tests show a drain playing a waiting line, so an unchanged count here is due to
  // the shutdown.
  const int plays = g_plays;
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_quiesce_step(s, o); }, &r), 0);
  EXPECT_EQ(g_plays, plays);
  EXPECT_EQ(g_shutdown_calls, 1);  // once per sound system
}

TEST_F(SoundDrainTest, TheQuiesceOfAnotherRequesterIsDoneWithoutDraining) {
  // Only the addresses matter: a requester is identified by its pointer.
  int owner = 0, other = 0;
  s->event_end.requester = &owner;
  s->event_end.end_error = ZARN_EIO;
  StepResult r = {};
  ASSERT_EQ(game_sound_quiesce(s, &other, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  // The other requester gets done with no error, and the pending one stays latched for the
  // requester it belongs to.
  EXPECT_EQ(s->event_end.end_error, (uint32_t)ZARN_EIO);
  EXPECT_EQ(s->event_end.requester, &owner);
  // The real requester gets the drain, the latched error and, at the end, an empty requester
  // field.
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_quiesce(s, &owner, o); }, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(s->event_end.requester, nullptr);
}

TEST_F(SoundDrainTest, TheGreetingSpeaksOnlyForOneRiderWithThePublicAddressOn) {
  rig.options.words[0] = 3u << 22;  // language 3: mask 8
  gameplay->session.rider_count = 1;
  int32_t done = 0;
  // The conditions are broken one at a time, first the level, then the rider count, then the
  // player mode, with the others in order, so each must silence the greeting by itself.
  s->mix.bus[3].requested = 0.0f;
  ASSERT_EQ(game_sound_announce(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gate_slots(), 0);
  s->mix.bus[3].requested = 1.0f;
  gameplay->session.rider_count = 2;
  ASSERT_EQ(game_sound_announce(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gate_slots(), 0);
  gameplay->session.rider_count = 1;
  event->player_mode = 2;
  ASSERT_EQ(game_sound_announce(s, &done), 0);
  EXPECT_EQ(gate_slots(), 0);
  event->player_mode = 0;
  // Reset because the silent cases also report done; without it the next check could pass on the
  // old value.
  done = 0;
  ASSERT_EQ(game_sound_announce(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gate_slots(), 1);
  ASSERT_EQ(requests(), 1);
  EXPECT_EQ(request()->code, (uint32_t)GREETING_EVENT);
  // Language 3 gives 1 << 3 = 8, the same mask rule as for the DJ line.
  EXPECT_EQ(request()->words[0], 8);
  EXPECT_EQ(request()->words[1], 1);
  EXPECT_EQ(request()->words[2], 2);
  rig.data->sections[0] = nullptr;
  // Missing section data is an error, while the silent cases above return 0 and count as done.
  EXPECT_EQ(game_sound_announce(s, &done), ZARN_ENODATA);
}

TEST_F(SoundDrainTest, TheSpeechWindowClosesByItsTimerOrTheStop) {
  // speaking starts at 1 so that the 0 below has to come from the call.
  int32_t opened = 0, speaking = 1;
  ASSERT_EQ(script_speech_window_speaking(s, &speaking), 0);
  EXPECT_EQ(speaking, 0);
  ASSERT_EQ(script_speech_window_open(s, &opened), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(s->event_end.speech_window, 1);
  SoundTimerEntry* entry = nullptr;
  for (SoundTimerEntry& e : s->host.timers.entries)
    if (e.period != SOUND_TIMER_FREE && e.callback == speech_window_timer) entry = &e;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->period, SPEECH_WINDOW_MS);
  SoundTimerResult r = {};
  // Called directly, so the test need not wait for SPEECH_WINDOW_MS to pass.
  speech_window_timer(&r, s, entry);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(s->event_end.speech_window, 0);
  // The stop cancels an open window's timer.
  ASSERT_EQ(script_speech_window_open(s, &opened), 0);
  StepResult out = {};
  ASSERT_EQ(until_done([&](StepResult* o) { return game_sound_stop_step(s, o); }, &out), 0);
  EXPECT_EQ(timers(speech_window_timer), 0);
  // Once the record is retired no window may open, as nothing would be left to close it.
  s->retired = 1;
  EXPECT_EQ(script_speech_window_open(s, &opened), ZARN_EBUSY);
  s->retired = 0;
}

TEST_F(AnnounceRunTest, TheTimerTableKeepsAWaitingAnnouncementAndServesItOnALaterTick) {
  // The test ticks the table itself: the mix thread, which ticks it under the engine lock,
  // waits meanwhile.
  SoundEngine* engine = s->host_owner.engine;
  ASSERT_EQ(sound_engine_lock(engine), 0);
  // Gives the lock back on every way out, before TearDown cancels timers; the mix thread would
  // otherwise stay blocked.
  struct Unlock {
    SoundEngine* e;
    ~Unlock() { sound_engine_unlock(e); }
  } unlock{engine};
  s->mix.bus[2].requested = 0.0f;
  event->event_number = 7;
  int32_t scheduled = 0;
  ASSERT_EQ(announce_schedule_track(s, 6, &scheduled), 0);
  ASSERT_EQ(scheduled, 1);
  // Due after 1500 ms of 10 ms ticks, while the gameplay sound stop runs: it stays.
  s->stop_all.phase = 1;
  // 1500 / 10 + 2 = 152 ticks, two more than the delay needs, so the entry has come due and been
  // put off at least once.
  for (int i = 0; i < (int)ANNOUNCE_DELAY_MS / (int)SOUND_TIMER_TICK_MS + 2; ++i) sound_timer_tick(&s->host.timers);
  EXPECT_EQ(timers(announce_callback), 1);
  EXPECT_EQ(s->track_announced, 0);
  // The next tick after the stop serves it at once and frees the entry.
  s->stop_all.phase = 0;
  // A single tick is enough: the postponed entry stays due and does not wait another 1500 ms.
  sound_timer_tick(&s->host.timers);
  EXPECT_EQ(timers(announce_callback), 0);
  EXPECT_EQ(s->track_announced, 1);
  EXPECT_EQ(game_music_state(s)->announced_value, 6);
  // With the entry served, nothing may still be marked as waiting to resume.
  EXPECT_EQ(s->host.timers.resume_pending, 0);
}
