// The sounds at the two ends of a run over a created sound system, a real sequencer and the
// music catalogue: the character tune, the race music hand-over, the race intro, the start
// gate's countdown over the gameplay context, and the results screen's music, with the
// ends that give back every borrow whatever phase they stop in.
#include "audio/game/race_sounds.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_stream.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_timers.h"
#include "audio/game/speech/race_intro.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/music_catalogue.h"
#include "tests/support/music_sequencer_rig.h"
#include "tests/support/race_doubles.h"
#include "tests/support/rider_builder.h"
#include "tests/support/scripted_random.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Tracks up to 6 are set by hand below, so the catalogue must hold more than six gameplay songs.
constexpr uint32_t kSongs = 8;

// The callback's context argument goes unused, so the parameters come through this pointer, set by
// SetUp before a step can ask for them.
const RiderCreationParams* g_params = nullptr;
int creation_params(void*, Rider*, const RiderCreationParams** out) {
  *out = g_params;
  return 0;
}

// The gameplay's world events and screen messages as the start gate sends them.
struct GateWorld {
  std::vector<uint32_t> events;
  std::vector<uint32_t> messages;
};
// Valid only between SetUp and TearDown: the callbacks below write through it without a check.
GateWorld* g_world = nullptr;
// Every object answers with slot 0, so the event call that follows always happens and its hash is
// recorded.
int event_slot(void*, GameplayContext*, int32_t, int32_t* slot) {
  *slot = 0;
  return 0;
}
int event_call(void*, GameplayContext*, int32_t, uint32_t hash) {
  g_world->events.push_back(hash);
  return 0;
}
int screen_message(void*, GameplayContext*, uint32_t, uint32_t message) {
  g_world->messages.push_back(message);
  return 0;
}

// The entries of the timer table in use.
uint32_t sound_timer_pending(const SoundTimerTable* t) {
  uint32_t n = 0;
  for (const SoundTimerEntry& e : t->entries)
    if (e.period != SOUND_TIMER_FREE && e.callback) ++n;
  return n;
}

// The gameplay states' entries with the start gate's branch, as the program installs them.
int gate_run(void*, GameplayContext* g, GameplayEntryOp op, uint32_t arg) {
  if (op == GAMEPLAY_OP_START_GATE) return start_gate_step(g);
  const GameplayEntryOps* base = gameplay_neighbours_unbuilt()->entries;
  return base->run(base->context, g, op, arg);
}
int gate_in_progress(void*, GameplayContext* g, GameplayEntryOp op) {
  // A phase other than 0 means that a gate step stopped part-way and must be called again.
  if (op == GAMEPLAY_OP_START_GATE) return g->start_gate.phase != 0;
  const GameplayEntryOps* base = gameplay_neighbours_unbuilt()->entries;
  return base->in_progress(base->context, g, op);
}
const GameplayEntryOps kGateEntries = {nullptr, gate_run, gate_in_progress};

// The music request's HUD notice finds no HUD screen.
int no_hud(void*, const char*, UiScreen** screen, int32_t* slot) {
  *screen = nullptr;
  *slot = -1;
  return 0;
}

// The event mode's current record, with the kind-3 event's word and a featured rider.
EventRecord g_record = {};

struct RaceSoundsTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  GameMusicState* m = nullptr;
  std::unique_ptr<EventMode> event{new EventMode()};
  RaceRig race;
  GameplayContext* gameplay = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  ModuleLinks links = {};
  uint8_t section0 = 1;
  uint32_t replay_word = 0;
  int ui_word = 0;
  uint8_t world_word = 0, course_word = 0;
  // The handle owns the rider, while the session gets only a raw pointer to it.
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  MusicSequencerRig music;  // no player counts as used
  // A reference into music, so it has to be declared after that member.
  SoundSequenceDouble& dbl = music.dbl;
  AudioUiOps ui = *audio_ui_ops_unbuilt();
  const AudioUiOps* kept_ui = nullptr;
  GameplayNeighbourOps gops = {};
  GameplayNeighbours neighbours = {};
  GateWorld world;
  BankSlot saved_slot = {};
  uint32_t borrows_before = 0;
  int requester = 0;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<XisoInputFile> files = sound_system_files(4);
    // A cue number is used as the instrument index, so a bank that is to play CUE_INTRO needs
    // CUE_INTRO + 1 instruments.
    std::vector<std::vector<SoundLayerSpec>> instruments(CUE_INTRO + 1, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
    for (XisoInputFile& f : files)
      if (f.path == "data/audio/audio.big")
        f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
    // The catalogue has to be among the files before the rig starts, because the rig is given the
    // list only once.
    music_catalogue_serve(&files, music_catalogue_files(music_catalogue_gameplay(kSongs), {}));
    ASSERT_TRUE(rig.start(files));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    m = game_music_state(s);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    current->event_mode = event.get();
    links.sound_system = rig.audio.get();
    current->links = &links;
    ASSERT_EQ(race.init(), 0);
    gameplay = race.context.get();
    current->gameplay_context = gameplay;
    gameplay->module = current;
    gameplay->replay_manager = &replay_word;
    gameplay->ui_manager = &ui_word;
    gameplay->course_slots.open = 1;
    gameplay->initialised = 1;
    gameplay->ready = 1;
    gameplay->state_valid = 1;
    // The start gate steps only in state 3; with 2 it answers busy, as the refusals below check.
    gameplay->current = 3;
    gameplay->world_holder_link = &world_word;
    gameplay->course = &course_word;
    // A full copy of the base operations with three entries replaced, so that a call these tests
    // don't expect still gets the base answer.
    gops = *gameplay_neighbours_unbuilt()->ops;
    gops.world_event_slot = event_slot;
    gops.world_event_call = event_call;
    gops.ui_screen_message = screen_message;
    neighbours = *gameplay_neighbours_unbuilt();
    neighbours.ops = &gops;
    gameplay->neighbours = &neighbours;
    g_world = &world;
    RaceSession& session = gameplay->session;
    session.rider_count = 1;
    session.riders[0] = rider.get();
    g_params = &race.doubles.human_params;
    race.doubles.ops.rider_creation_params = creation_params;
    rig.data->sections[0] = &section0;
    rig.data->sections[3] = &section0;
    event->course_index = 2;
    event->event_number = 1;
    event->current = &g_record;
    g_record = EventRecord{};
    music_song_stats_update(s, 0xFF);
    // With a requested gain of 0 on bus 3 the intro skips its opening line, so both gains start at
    // full.
    s->mix.bus[2].requested = 1.0f;
    s->mix.bus[3].requested = 1.0f;

    // The helper's own ASSERTs would only leave the helper; this wrapper makes them end SetUp as
    // well.
    ASSERT_NO_FATAL_FAILURE(music.start(rig, false));
    ui.ui_screen_find = no_hud;
    // The install gives back the table that was active. TearDown puts it back, and a null here
    // tells it that nothing was installed.
    kept_ui = audio_ui_ops_install(&ui);
    // The cues' bank slot plays the loading bank.
    saved_slot = s->host.banks.slots[CUE_BANK_SLOT];
    s->host.banks.slots[CUE_BANK_SLOT].state = 1;
    s->host.banks.slots[CUE_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    // Read last, so that borrows taken during the set-up belong to the baseline and not to the
    // test.
    borrows_before = rig.audio->request_borrows;
  }
  void TearDown() override {
    if (s) {
      StepResult r = {};
      // The main cue is ended through its own record first, then the loop below frees whatever the
      // host still plays. The bank slot changes back only after both.
      for (int i = 0; i < 1000 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      s->host.banks.slots[CUE_BANK_SLOT] = saved_slot;
      // Read once, so that each round ends the request for the same requester, whatever the block
      // holds after a step. Without a requester there is nothing to finish.
      const void* owner = s->music_request.requester;
      r = {};
      for (int i = 0; i < 1000 && owner && s->music_request.phase != 0; ++i) game_sound_request_finish(s, owner, &r);
      int32_t done = 0;
      // A scheduled level music start would otherwise outlive the test that asked for it.
      level_music_timer_cancel(s, &done);
      music.retire_player(rig, s);
    }
    if (kept_ui) audio_ui_ops_install(kept_ui);
    g_world = nullptr;
    music.stop(rig);
    rig.data->sections[0] = nullptr;
    rig.data->sections[3] = nullptr;
    module.restore();
    // The rider is declared after the race rig and so is destroyed first. The session must not
    // keep its address.
    if (gameplay) gameplay->session.riders[0] = nullptr;
    EXPECT_TRUE(rig.teardown());
  }

  // Three things have to agree: the audio object's request borrows are at the baseline, the
  // session has none, and no request is active.
  bool borrows_back() const {
    return rig.audio->request_borrows == borrows_before && gameplay->session.borrows == 0 && !s->current_request_active;
  }
  // Finds a voice by its instrument, which equals the cue number. Old voices match too, so tests
  // stop all slots before they look for a cue again.
  SoundSlot* slot_of(int32_t cue) const {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == cue) return &s->host.slots[i];
    return nullptr;
  }
  void slots_stop() {
    main_slot_free();
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // Counts only timers with the announcement callback, so a pending level music timer does not
  // disturb the result.
  uint32_t announcements() const {
    uint32_t n = 0;
    for (const SoundTimerEntry& e : s->host.timers.entries)
      if (e.period != SOUND_TIMER_FREE && e.callback == announce_callback) ++n;
    return n;
  }
  // Steps the main cue's finish until it is done. Gate cues share this one slot, and a later cue
  // waits while an earlier one holds it.
  void main_slot_free() {
    StepResult r = {};
    for (int i = 0; i < 1000 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
  }
  // A level music player of song 5 in place, as the countdown leaves it.
  void level_music_playing() {
    // Fixed random values make the choice of track the same in every run.
    scripted_random_set(&rig.random, 0x4000, 0x10000);
    StepResult st = {};
    int32_t cur = 0;
    int rc = 0;
    for (int i = 0; i < 50 && !st.done; ++i) rc = game_music_request(s, 1, 0, 0, &requester, &cur, &st);
    // A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(st.done, 1u);
    ASSERT_NE(s->music.player, nullptr);
  }
};

}  // namespace

// ---- the character tune ------------------------------------------------------------------

TEST_F(RaceSoundsTest, TheTuneCueFollowsTheFinishingPositionAndAPositionOf10OrMorePlaysNone) {
  // Indexed by the zero-based finishing position: position 0 gives cue 10 and position 3 gives cue
  // 1. Every cue from 1 to 10 appears once, which leaves 0 free to mean no tune.
  const uint32_t expected[10] = {10, 2, 8, 1, 5, 9, 3, 7, 4, 6};
  for (int32_t p = 0; p < 10; ++p) EXPECT_EQ(chartune_cue_of(p), expected[p]) << p;
  EXPECT_EQ(chartune_cue_of(10), 0u);
  EXPECT_EQ(chartune_cue_of(-1), 0u);
  // In a kind-3 event the tune's position is option[featured_rider], so with rider 1 the test
  // writes option[1].
  g_record.kind = 3;
  event->featured_rider = 1;
  int32_t done = 0;
  for (int32_t position : {10, 11, -1}) {
    g_record.option[1] = position;
    ASSERT_EQ(chartune_start(s, &done), 0) << position;
    EXPECT_EQ(done, 1);
    EXPECT_EQ(s->char_tune.phase, 0);
    EXPECT_EQ(s->music_request.phase, 0) << "no tune requested";
  }
  // A featured rider outside 0..9 is refused; another event kind, a replay or a late stage
  // plays nothing.
  event->featured_rider = 10;
  EXPECT_EQ(chartune_start(s, &done), ZARN_ERANGE);
  event->featured_rider = 1;
  // From here the position is a valid 3, so that each case below is silent only through the one
  // condition it changes. Each condition is put back before the next.
  g_record.option[1] = 3;
  g_record.kind = 2;
  ASSERT_EQ(chartune_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  g_record.kind = 3;
  event->stage_value = 3;
  ASSERT_EQ(chartune_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  event->stage_value = 0;
  replay_word = 4;
  ASSERT_EQ(chartune_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->music_request.phase, 0);
  replay_word = 0;
  // Position 3 asks for the tune with cue 1 and plays it.
  level_music_playing();
  const int32_t saved = m->current_track;
  int rc = 0;
  done = 0;
  // The start answers busy while its music request is on the way, so it is called again until
  // done.
  for (int i = 0; i < 50 && !done; ++i) rc = chartune_start(s, &done);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->char_tune.saved_track, saved);
  EXPECT_EQ(s->char_tune.cue, 1u);
  EXPECT_EQ(m->theme_id, MUSIC_THEME_CHARACTER);
  EXPECT_EQ(m->music_last_cue, 1) << "the tune's cue";
  EXPECT_TRUE(borrows_back());
}

TEST_F(RaceSoundsTest, ATuneCutShortRestoresNoTrackAndTheResumeSendsCue36) {
  level_music_playing();
  m->theme_id = 3;  // something else plays: the tune never did
  m->current_track = 2;
  s->char_tune.has_saved_track = 1;
  // The saved track 6 differs from the current 2, so a wrong restore would show.
  s->char_tune.saved_track = 6;
  int32_t done = 0;
  ASSERT_EQ(chartune_wait(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->current_track, 2) << "no track restored";
  EXPECT_EQ(s->char_tune.cue36_wanted, 1);
  EXPECT_EQ(m->char_tune_done, 0);
  EXPECT_EQ(sound_timer_pending(&s->host.timers), 0u) << "nothing scheduled";
  // Noted before the resume, as the resume could clear the suspension that this is meant to rule
  // out.
  const size_t suspends = s->menu_music.suspend_requester == nullptr ? 0 : 1;
  StepResult r = {};
  int rc = 0;
  for (int i = 0; i < 20 && !r.done; ++i) rc = chartune_resume(s, &r);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(dbl.cues.back(), CHAR_TUNE_FOLLOW_CUE);
  EXPECT_EQ(m->music_last_cue, CHAR_TUNE_FOLLOW_CUE);
  EXPECT_EQ(s->char_tune.ui_suspended, 0u);
  EXPECT_EQ(suspends, 0u) << "front-end audio was not suspended";
  EXPECT_EQ(s->char_tune.cue36_wanted, 0);
}

TEST_F(RaceSoundsTest, AfterThePlayedTuneTheWaitSchedulesTheLevelMusicAndInMode2Nothing) {
  level_music_playing();
  // The wait takes the theme id as proof that the tune played. With the character theme it
  // restores the track, with another theme it does not.
  m->theme_id = MUSIC_THEME_CHARACTER;
  s->char_tune.has_saved_track = 1;
  s->char_tune.saved_track = 6;
  int32_t done = 0;
  ASSERT_EQ(chartune_wait(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->current_track, 6) << "the saved track comes back";
  EXPECT_EQ(m->char_tune_done, 1);
  EXPECT_EQ(sound_timer_pending(&s->host.timers), 1u) << "the level music after 10 ms";
  // Cancelled so that the count of 0 expected after mode 2 can only come from mode 2 itself.
  int32_t cancelled = 0;
  ASSERT_EQ(level_music_timer_cancel(s, &cancelled), 0);
  // Music mode 2: done without a schedule.
  s->char_tune = CharTuneBlock{};
  s->char_tune.has_saved_track = 1;
  // Saved 1 and current 4 differ on purpose: in mode 2 the current track stays and the saved one
  // is not restored.
  s->char_tune.saved_track = 1;
  m->current_track = 4;
  s->mix.game_sound_mode = 2;
  ASSERT_EQ(chartune_wait(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->current_track, 4);
  EXPECT_EQ(m->char_tune_done, 1);
  EXPECT_EQ(sound_timer_pending(&s->host.timers), 0u);
  // Without a saved track while music plays: 120.
  s->mix.game_sound_mode = 0;
  s->char_tune = CharTuneBlock{};
  EXPECT_EQ(chartune_wait(s, &done), ZARN_ENODATA);
  StepResult r = {};
  // The failed wait leaves its block to this end, which is done in one call and does not mark the
  // tune as played.
  ASSERT_EQ(chartune_finish(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(m->char_tune_done, 0);
}

// ---- the race music hand-over ------------------------------------------------------------

TEST_F(RaceSoundsTest, TheHandOverLeavesOtherMusicAloneAndIsDoneAtOnceInMode2) {
  level_music_playing();
  // The hand-over acts only when a theme is playing. Theme id -1 marks level music, so it ends in
  // one call and holds no speech.
  m->theme_id = -1;  // level music, not a theme
  int32_t done = 0;
  ASSERT_EQ(race_music_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->race_music.phase, 0u);
  EXPECT_EQ(s->pause.speech_held, 0) << "nothing to hand over";
  EXPECT_EQ(s->menu_music.suspend_requester, nullptr);
  // Mode 2: done at once even with busy blocks.
  s->mix.game_sound_mode = 2;
  // A request in progress makes the hand-over busy, but mode 2 is looked at first. The same phase
  // is used on both sides of the mode change to show that order.
  s->music_request.phase = 5;
  done = 0;
  ASSERT_EQ(race_music_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  s->mix.game_sound_mode = 0;
  EXPECT_EQ(race_music_start(s, &done), ZARN_EBUSY) << "busy blocks refuse outside mode 2";
  s->music_request.phase = 0;
}

TEST_F(RaceSoundsTest, TheHandOverFromAThemePlaysRaceMusicAnnouncesItAndItsEndGivesAllBack) {
  level_music_playing();
  m->theme_id = 2;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  int32_t done = 0;
  int rc = 0;
  // Each call moves the hand-over on by as much as it can; 60 rounds bound the wait for the new
  // player.
  for (int i = 0; i < 60 && !done; ++i) rc = race_music_start(s, &done);
  ASSERT_EQ(rc, 0) << s->race_music.error;
  ASSERT_EQ(done, 1);
  EXPECT_EQ(m->cues.special_cue, RACE_RESULTS_CUE);
  EXPECT_EQ(s->pause.speech_held, 1);
  EXPECT_EQ(m->theme_id, -1) << "race music replaced the theme";
  EXPECT_EQ(announcements(), 1u) << "the announcement";
  EXPECT_TRUE(borrows_back());
  EXPECT_EQ(s->menu_music.suspend_requester, nullptr);
  StepResult r = {};
  ASSERT_EQ(race_music_finish(s, &r), 0);
  EXPECT_EQ(r.done, 1u) << "an idle block's end is done at once";
  int32_t cancelled = 0;
  // The announcement from the first half is removed, so that the loop below counts only its own.
  announce_timers_cancel(s, &cancelled);
  // Held in its music request (the new player's loop bank does not load): the end cancels
  // the announcements, finishes the request and leaves no front-end suspension.
  for (int32_t theme : {1, 401}) {
    m->theme_id = theme;
    s->pause.speech_held = 0;
    // The load stays pending for longer than the ten calls below, which parks the hand-over in
    // phase 7 with its music request started.
    dbl.bank_loads_pending = 1000;
    done = 0;
    for (int i = 0; i < 10; ++i) rc = race_music_start(s, &done);
    EXPECT_EQ(rc, ZARN_EBUSY) << theme;
    EXPECT_EQ(done, 0);
    EXPECT_EQ(s->race_music.phase, 7u);
    EXPECT_EQ(s->race_music.request_started, 1u);
    EXPECT_EQ(s->pause.speech_held, 1);
    int32_t scheduled = 0;
    // Scheduled by hand, because the parked hand-over has not reached its own announcement and the
    // end needs one to cancel.
    ASSERT_EQ(announce_schedule_track(s, 3, &scheduled), 0);
    ASSERT_EQ(announcements(), 1u);
    r = {};
    for (int i = 0; i < 100 && !r.done; ++i) {
      race_music_finish(s, &r);
      // The host is ticked between the steps, so that parts of the end that wait for its callbacks
      // can move on.
      host_context_tick(&rig.device.context);
      host_context_notify_run(&rig.device.context, 0);
    }
    EXPECT_EQ(r.done, 1u);
    EXPECT_TRUE(borrows_back());
    EXPECT_EQ(s->menu_music.suspend_requester, nullptr);
    EXPECT_EQ(s->race_music.phase, 0u);
    EXPECT_EQ(announcements(), 0u);
    // The load is let through before the next round asks for a fresh player.
    dbl.bank_loads_pending = 0;
    level_music_playing();
  }
}

// ---- the race intro ----------------------------------------------------------------------

TEST_F(RaceSoundsTest, TheLanguageBitAndTheCourseMaskTables) {
  EXPECT_EQ(intro_language_bit(0), 1u);
  EXPECT_EQ(intro_language_bit(1u << 22), 2u);
  EXPECT_EQ(intro_language_bit(2u << 22), 4u);
  EXPECT_EQ(intro_language_bit(3u << 22), 8u);
  EXPECT_EQ(intro_language_bit((1u << 24) | (3u << 22)), 1u);
  const struct {
    // Bit 5 is skipped: up to 4 the mask is 1 << v, so 4 gives 16, and from 5 on it is 1 << (v +
    // 1), so 5 gives 64 and 16 gives 131072. Values outside 0 to 16 give an empty mask.
    int32_t v;
    uint32_t mask;
  } cases[] = {{0, 1}, {4, 16}, {5, 64}, {6, 128}, {16, 131072}, {17, 0}, {-1, 0}, {INT32_MIN, 0}};
  for (auto c : cases) EXPECT_EQ(intro_course_mask(c.v), c.mask) << c.v;
}

struct IntroRun {
  int rc = 0;
  StepResult st = {};
};

// Drives the intro to its end, freeing the main slot between the gate cues.
IntroRun intro_run(RaceSoundsTest* t, const void* who) {
  IntroRun run;
  int32_t current = 0;
  for (int i = 0; i < 60; ++i) {
    run.rc = race_intro_play(t->s, who, &current, &run.st);
    if (run.st.done || (run.rc != 0 && run.rc != ZARN_EBUSY)) break;
    // Both gate cues use the main slot, so the second one can start only after the first is
    // cleared.
    t->main_slot_free();
  }
  return run;
}

TEST_F(RaceSoundsTest, InReplayPlaybackTheShortGateCueIsSkippedAndCue37OnlyFollowsTheTunesAsk) {
  level_music_playing();
  current->session_stage = 0;
  g_record.round = 0;  // no announcement
  // Outside replay playback with the world not ready: both gate cues, the world becomes
  // ready and the music gets cue 37.
  s->world_ready = 0;
  IntroRun run = intro_run(this, &requester);
  ASSERT_EQ(run.rc, 0) << s->race_intro.error;
  ASSERT_EQ(run.st.done, 1u);
  EXPECT_NE(slot_of(CUE_INTRO), nullptr);
  EXPECT_NE(slot_of(CUE_INTRO_SHORT), nullptr);
  EXPECT_EQ(s->world_ready, 1);
  EXPECT_EQ(dbl.cues.back(), INTRO_RACE_CUE);
  EXPECT_EQ(s->race_intro.requester, nullptr);
  EXPECT_EQ(s->music.player->borrows, 0) << "the borrowed player was given back";
  // Checked first because back() on an empty vector is undefined.
  ASSERT_FALSE(dbl.paused_calls.empty());
  EXPECT_EQ(dbl.paused_calls.back(), 0) << "the level music resumed";
  // In replay playback: only cue 98; world_ready stays clear and no cue 37 unless the
  // character tune asked for cue 36.
  slots_stop();
  for (uint8_t wanted : {0, 1}) {
    replay_word = 2;
    s->world_ready = 0;
    s->char_tune.cue36_wanted = wanted;
    m->music_last_cue = 5;
    // That no cue was sent can be seen only from the count: the last entry may be the same cue
    // from the earlier run.
    const size_t cues = dbl.cues.size();
    run = intro_run(this, &requester);
    ASSERT_EQ(run.rc, 0) << s->race_intro.error;
    ASSERT_EQ(run.st.done, 1u);
    EXPECT_NE(slot_of(CUE_INTRO), nullptr);
    EXPECT_EQ(slot_of(CUE_INTRO_SHORT), nullptr) << "cue 94 is skipped";
    EXPECT_EQ(s->world_ready, 0);
    if (wanted) {
      ASSERT_EQ(dbl.cues.size(), cues + 1);
      EXPECT_EQ(dbl.cues.back(), INTRO_RACE_CUE);
    } else {
      EXPECT_EQ(dbl.cues.size(), cues) << "no cue 37";
    }
    slots_stop();
  }
  s->char_tune.cue36_wanted = 0;
}

TEST_F(RaceSoundsTest, AZeroSpeechGainRequestsNoOpeningLineAndSucceeds) {
  level_music_playing();
  // With gain 0 the line returns before it looks for the speech system, which is why this succeeds
  // although the last lines expect ZARN_ENODATA.
  s->mix.bus[3].requested = 0.0f;
  EXPECT_EQ(intro_opening_line(s, current), 0);
  // The intro with the opening line's flag set runs to its end without a speech system.
  g_record.display_flags[4] = 1;
  current->session_stage = 0;
  IntroRun run = intro_run(this, &requester);
  EXPECT_EQ(run.rc, 0) << s->race_intro.error;
  EXPECT_EQ(run.st.done, 1u);
  // With a gain the line wants the speech system (none here: 120).
  s->mix.bus[3].requested = 1.0f;
  rig.audio->speech_system = nullptr;
  EXPECT_EQ(intro_opening_line(s, current), ZARN_ENODATA);
}

TEST_F(RaceSoundsTest, TheIntroRefusesAnotherRequesterAndALateSessionAndItsEndGivesThePlayerBack) {
  level_music_playing();
  // A late session stage is refused outright, before the intro takes the player.
  current->session_stage = 3;
  int32_t cur = 0;
  StepResult st = {};
  EXPECT_EQ(race_intro_play(s, &requester, &cur, &st), ZARN_ENOTSUP);
  current->session_stage = 0;
  // The sequencer does not accept the resume, so the intro stays part-way with the player
  // borrowed. That is the state the rest of this test needs.
  dbl.paused_not_taken = 1000;  // the resume waits
  EXPECT_EQ(race_intro_play(s, &requester, &cur, &st), ZARN_EBUSY);
  EXPECT_EQ(cur, 1);
  EXPECT_EQ(s->music.player->borrows, 1);
  // Only its address matters: requesters are told apart by pointer.
  int other = 0;
  EXPECT_EQ(race_intro_play(s, &other, &cur, &st), ZARN_EBUSY);
  EXPECT_EQ(cur, 0);
  StepResult r = {};
  ASSERT_EQ(race_intro_finish(s, &other, &r), 0);
  EXPECT_EQ(r.done, 1u) << "another requester's end is done at once";
  // The wrong requester's end reports done but must not give back a borrow that belongs to the
  // first.
  EXPECT_EQ(s->music.player->borrows, 1);
  // The resume is accepted again before the real end, so that nothing holds it up.
  dbl.paused_not_taken = 0;
  r = {};
  int rc = 0;
  for (int i = 0; i < 100 && !r.done; ++i) {
    rc = race_intro_finish(s, &requester, &r);
    host_context_tick(&rig.device.context);
    host_context_notify_run(&rig.device.context, 0);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->music.player->borrows, 0);
  EXPECT_EQ(s->race_intro.phase, 0);
  EXPECT_EQ(s->race_intro.borrowed_player, nullptr);
}

// ---- the start gate ----------------------------------------------------------------------

TEST_F(RaceSoundsTest, CountdownTicksOf59EndWithoutACue60PlaysNumber1And0OpensTheGate) {
  s->world_ready = 0;  // number 1 asks no level music
  // A number is called only on exact multiples of 60: 59 gives nothing, 60 gives number 1 and 120
  // number 2, while 0 is the opening of the gate.
  gameplay->session.countdown_ticks = 59;
  const uint32_t borrows = rig.audio->request_borrows;
  ASSERT_EQ(start_gate_step(gameplay), 0);
  EXPECT_EQ(gameplay->start_gate.phase, 0u);
  EXPECT_EQ(slot_of(CUE_START), nullptr) << "no cue";
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  EXPECT_TRUE(world.events.empty());
  gameplay->session.countdown_ticks = 60;
  ASSERT_EQ(start_gate_step(gameplay), 0);
  EXPECT_NE(slot_of(CUE_START), nullptr) << "number 1's cue";
  EXPECT_EQ(gameplay->start_gate.running, 0u);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  EXPECT_TRUE(world.events.empty());
  // The cue of number 1 is cleared, so that the gate's own cues find the main slot free.
  slots_stop();
  // 0: the gate opens once, the HUD hears of it, the intro runs and the level music starts.
  gameplay->session.countdown_ticks = 0;
  current->session_stage = 0;
  int rc = ZARN_EBUSY;
  // The step answers busy while the intro waits, and freeing the main slot after each call lets
  // its next cue start. One event at the end shows that repeated calls did not open the gate
  // again.
  for (int i = 0; i < 60 && rc == ZARN_EBUSY; ++i) {
    rc = start_gate_step(gameplay);
    main_slot_free();
  }
  ASSERT_EQ(rc, 0) << gameplay->start_gate.error;
  EXPECT_EQ(gameplay->start_gate.phase, 0u);
  EXPECT_EQ(gameplay->start_gate.running, 0u);
  ASSERT_EQ(world.events.size(), 1u);
  EXPECT_EQ(world.events[0], name_hash("StartgateOpen"));
  ASSERT_EQ(world.messages.size(), 1u);
  EXPECT_EQ(world.messages[0], 6u);
  EXPECT_EQ(s->world_ready, 1);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
}

TEST_F(RaceSoundsTest, PlayKind4AndTheReplaySkipsNeverOpenTheGate) {
  // At 0 ticks the gate would open, so the empty event list below is due to play kind 4 alone.
  gameplay->session.countdown_ticks = 0;
  current->play_kind = 4;
  ASSERT_EQ(start_gate_step(gameplay), 0);
  EXPECT_TRUE(world.events.empty());
  EXPECT_EQ(gameplay->start_gate.phase, 0u);
  current->play_kind = 0;
  const struct {
    uint32_t word;
    uint32_t position, end;
    uint8_t live;
    bool skipped;
  } cases[] = {{3, 0, 9, 1, true},  {5, 0, 9, 1, true},  {9, 0, 9, 1, true},  {4, 9, 9, 1, true},
               {4, 2, 9, 0, false}, {1, 2, 9, 0, true},  {7, 2, 9, 1, false}, {2, 9, 9, 0, false}};
  for (auto c : cases) {
    replay_word = c.word;
    gameplay->replay_play_position = c.position;
    gameplay->replay_play_end = c.end;
    gameplay->replay_live = c.live;
    // With 59 ticks the step also ends at once on its own, so phase 0 and unchanged borrows hold
    // in every row.
    gameplay->session.countdown_ticks = 59;  // a phase that ends at once when not skipped
    const uint32_t borrows = rig.audio->request_borrows;
    ASSERT_EQ(start_gate_step(gameplay), 0) << c.word;
    EXPECT_EQ(gameplay->start_gate.phase, 0u);
    EXPECT_EQ(rig.audio->request_borrows, borrows);
  }
  replay_word = 0;
  // Refusals: not in state 3, a hold, a late session stage.
  gameplay->current = 2;
  // Each refusal is undone before the next, so that every code has a single cause.
  EXPECT_EQ(start_gate_step(gameplay), ZARN_EBUSY);
  gameplay->current = 3;
  gameplay->replay_hold[1] = 1;
  EXPECT_EQ(start_gate_step(gameplay), ZARN_EBUSY);
  gameplay->replay_hold[1] = 0;
  current->session_stage = 3;
  EXPECT_EQ(start_gate_step(gameplay), ZARN_ENOTSUP);
  current->session_stage = 0;
  EXPECT_EQ(start_gate_step(nullptr), ZARN_EINVAL);
}

TEST_F(RaceSoundsTest, TheGatesEndAtEachPhaseReturnsTheSoundSystemBorrowOnce) {
  const uint32_t borrows = rig.audio->request_borrows;
  current->session_stage = 0;
  // A phase that the step passes within one call is never seen between calls. For such a value the
  // loop runs on to the phase where the gate waits, and the end is tried from there.
  for (uint32_t stop_at = 1; stop_at <= 8; ++stop_at) {
    gameplay->session.countdown_ticks = 0;
    dbl.paused_not_taken = 1000;  // the intro's resume waits, so phase 4 holds
    level_music_playing();
    int rc = 0;
    for (int i = 0; i < 40 && gameplay->start_gate.phase != stop_at; ++i) {
      rc = start_gate_step(gameplay);
      if (rc != 0 && rc != ZARN_EBUSY) break;
      // Phase 0 means that the gate has already run to its end; the finish below must then give
      // nothing back a second time.
      if (gameplay->start_gate.phase == 0) break;
    }
    // The resume is let through before the end, which has to finish the intro within its 100
    // rounds.
    dbl.paused_not_taken = 0;
    if (gameplay->start_gate.phase != 0) {
      EXPECT_EQ(gameplay->start_gate.running, 1u) << stop_at;
    }
    StepResult r = {};
    for (int i = 0; i < 100 && !r.done; ++i) {
      start_gate_finish(gameplay, &r);
      host_context_tick(&rig.device.context);
      host_context_notify_run(&rig.device.context, 0);
    }
    EXPECT_EQ(r.done, 1u) << stop_at;
    EXPECT_EQ(rig.audio->request_borrows, borrows) << stop_at;
    EXPECT_EQ(gameplay->start_gate.phase, 0u);
    EXPECT_EQ(gameplay->start_gate.running, 0u);
    EXPECT_EQ(gameplay->start_gate.sound_system, nullptr);
    EXPECT_EQ(s->race_intro.phase, 0);
    main_slot_free();
    // An opening in one round must not be counted in the next.
    world.events.clear();
  }
  // An end with nothing borrowed returns nothing.
  StepResult r = {};
  ASSERT_EQ(start_gate_finish(gameplay, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
}

// ---- the results screen's music ----------------------------------------------------------

TEST_F(RaceSoundsTest, AResultsRecordOnOtherPlayKindsRecordsTheStartTickAndReturnsItsBorrows) {
  gameplay->session.tick = 1234;
  for (uint8_t kind : {0, 1, 2, 3, 4}) {
    current->play_kind = kind;
    // Cleared for each kind, so that 1234 can only have been written by this call.
    s->race_start_tick = 0;
    ResultsSoundRecord rec = {};
    ResultsSoundCall call = {s, &rec, 0, 0, 0, {}};
    // Runs the start through its call record: the arguments go in with the record, and status and
    // done are read back from it.
    results_sound_marshalled(&call);
    ASSERT_EQ(call.status, 0) << (int)kind;
    EXPECT_EQ(call.done, 1);
    EXPECT_EQ(s->race_start_tick, 1234u);
    EXPECT_TRUE(borrows_back());
    EXPECT_EQ(s->music.player, nullptr) << "no music asked for";
    EXPECT_EQ(s->track_announced, 0);
    EXPECT_EQ(rec.phase, 0u);
  }
  // Play kind 5 without music asks for the level music and announces the track.
  current->play_kind = 5;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  ResultsSoundRecord rec = {};
  int32_t done = 0;
  int rc = 0;
  for (int i = 0; i < 50 && !done; ++i) rc = results_sound_start(s, &rec, &done);
  ASSERT_EQ(rc, 0) << rec.error;
  EXPECT_EQ(done, 1);
  EXPECT_NE(s->music.player, nullptr);
  EXPECT_EQ(s->track_announced, 1);
  EXPECT_TRUE(borrows_back());
  // An end part-way returns the borrows once.
  dbl.paused_not_taken = 1000;
  rec = {};
  // Clears what the finished start left behind, so that the next start has the music and the
  // announcement to do again.
  m->music_plays = 0;
  s->track_announced = 0;
  // A single step only, so that the end is called on whatever this step left open.
  rc = results_sound_start(s, &rec, &done);
  StepResult r = {};
  for (int i = 0; i < 100 && !r.done; ++i) results_sound_finish(s, &rec, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_TRUE(borrows_back());
  dbl.paused_not_taken = 0;
}

TEST_F(RaceSoundsTest, TheStateMachineInState3RunsTheCountdownAndOpensTheGateOnce) {
  // SetUp already linked this struct to the gameplay context, so the state machine takes the new
  // entries from its next step on.
  neighbours.entries = &kGateEntries;
  links.services.game_data = rig.data.get();
  int streaming = 0;
  gameplay->streaming = &streaming;
  level_music_playing();
  const uint32_t borrows = rig.audio->request_borrows;
  // 120 ticks: number 2, then 60: number 1, then 0: the gate.
  for (int32_t n : {120, 61, 60}) {
    gameplay->session.countdown_ticks = n;
    ASSERT_EQ(gameplay_state_step(gameplay), 0) << n;
    EXPECT_EQ(gameplay->start_gate.running, 0u);
    EXPECT_EQ(slot_of(CUE_START) != nullptr, n != 61) << n;
    slots_stop();
  }
  gameplay->session.countdown_ticks = 0;
  current->session_stage = 0;
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 60; ++i) {
    rc = gameplay_state_step(gameplay);
    main_slot_free();
    if (rc != 0 && rc != ZARN_EBUSY) break;
    // A zero code alone is not the end, as the state machine can return 0 while the gate still
    // runs. Both must hold.
    if (rc == 0 && gameplay->start_gate.running == 0) break;
  }
  ASSERT_EQ(rc, 0) << gameplay->start_gate.error;
  ASSERT_EQ(world.events.size(), 1u) << "StartgateOpen ran once";
  EXPECT_EQ(world.events[0], name_hash("StartgateOpen"));
  EXPECT_NE(slot_of(CUE_INTRO), nullptr);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  EXPECT_NE(s->music.player, nullptr);
  EXPECT_EQ(gameplay->start_gate.phase, 0u);
}
