// The gameplay music request over a created sound system, a real sequencer and the music
// catalogue of chosen titles: the track the scripted draws pick, the player it builds,
// starts and cues, the themes by kind and music mode, the replay playback rules, polls and
// refusals, the latched failure with its finish, and the callers that go through it (the
// level music start, the region cues, the mode change, the start gate).
#include "audio/game/music_request.h"
#include "audio/game/sound_retire.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_stream.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/sound_engine_wiring.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/music_catalogue.h"
#include "tests/support/music_sequencer_rig.h"
#include "tests/support/race_doubles.h"
#include "tests/support/rider_builder.h"
#include "tests/support/scripted_random.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Track n has the title song0n, so an expected track number can be read straight off the title.
constexpr uint32_t kSongs = 8;  // song00..song07, then the theme titles

// The HUD as the music notice finds it: none, one without a command handler, or one whose
// handler answers `answer`.
struct HudDouble {
  int present = 0;
  int handler = 1;
  int answer = 0;
  std::vector<uint32_t> commands;
};
// Points at the running fixture's HudDouble between SetUp and TearDown. The UI callbacks below
// ignore their context argument and read the test's settings here.
HudDouble* g_hud = nullptr;
// Only its address matters: hud_find hands it out as the screen, and hud_command never looks at
// it.
int g_hud_screen = 0;

// Returns 0 in every case and tells the cases apart through the outputs: a null screen for no HUD,
// a screen with slot -1 for a HUD without a command handler, and a screen with slot 22 for one
// that takes commands.
int hud_find(void*, const char* name, UiScreen** screen, int32_t* slot) {
  *screen = nullptr;
  *slot = -1;
  if (!g_hud || !g_hud->present || strcmp(name, "hud") != 0) return 0;
  *screen = reinterpret_cast<UiScreen*>(&g_hud_screen);
  *slot = g_hud->handler ? 22 : -1;
  return 0;
}
// Records the command before it answers, so a test sees what was sent even when the handler is set
// to fail.
int hud_command(void*, UiScreen*, uint32_t command, uint32_t) {
  g_hud->commands.push_back(command);
  return g_hud->answer;
}

// The rider the step context is read from.
const RiderCreationParams* g_params = nullptr;
int creation_params(void*, Rider*, const RiderCreationParams** out) {
  *out = g_params;
  return 0;
}


// Each test drives game_music_request step by step through ask or until_done, then reads the
// player, the music state and the borrow counts. The sequencer double decides when a pause, a bank
// load or a retirement is allowed to finish, which is how tests stop a request half-way.
struct MusicRequestTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  GameMusicState* m = nullptr;
  std::unique_ptr<EventMode> event{new EventMode()};
  RaceRig race;  // the gameplay context with its race session over scripted race operations
  GameplayContext* gameplay = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  uint8_t section0 = 1;
  // The gameplay's replay manager points here, so writing this word switches replay playback on (1
  // to 9) or off.
  uint32_t replay_word = 0;
  int ui_word = 0;  // the gameplay's UI manager, reached only through the UI table
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  // The front-end suspend retires the current player in place, so no player counts as
  // used unless a test holds them (the double's uses_player).
  MusicSequencerRig music;
  // Short names for members of music. They bind while the fixture is constructed and so must stay
  // declared after it.
  SoundSequenceDouble& dbl = music.dbl;
  SoundSequencer*& seq = music.seq;
  AudioUiOps ui = *audio_ui_ops_unbuilt();
  // The table that was installed before this fixture's own. It stays null if SetUp stops early,
  // which tells TearDown that there is nothing to put back.
  const AudioUiOps* kept_ui = nullptr;
  HudDouble hud;
  // Two identities for asking: requests compare the requester's address, and the values are never
  // used.
  int requester = 0, other = 0;
  // Starting the rig may leave request borrows of its own, so borrows_back compares with this
  // figure and not with 0.
  uint32_t borrows_before = 0;

  // What MusicRequestSequencerTest changes: the bytes of the music bank and whether the sequencer
  // is wired. SetUp calls both, not the constructor, so the overrides take effect.
  virtual std::vector<uint8_t> sequence_bytes() { return {}; }
  virtual bool wired() { return false; }

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<XisoInputFile> files = sound_system_files(4);
    // The loading bank with an instrument for every cue id up to the start cue's.
    std::vector<std::vector<SoundLayerSpec>> instruments(CUE_START + 1, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
    // Instruments are looked up by cue id, so CUE_START + 1 of them are needed for the start cue
    // itself to have one.
    for (XisoInputFile& f : files)
      if (f.path == "data/audio/audio.big")
        f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
    music_catalogue_serve(&files, music_catalogue_files(music_catalogue_gameplay(kSongs), sequence_bytes()));
    ASSERT_TRUE(rig.start(files));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // 8 numbered songs and 8 theme titles make 16. Only the first 8 count as front-end songs, and
    // the random walk over tracks stays within those, so a theme title is never drawn as a level
    // track.
    ASSERT_EQ(s->music.library.song_count, kSongs + 8);
    ASSERT_EQ(s->music.library.frontend_song_count, kSongs);
    m = game_music_state(s);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    current->event_mode = event.get();
    ASSERT_EQ(race.init(), 0);
    gameplay = race.context.get();
    current->gameplay_context = gameplay;
    // A request is refused with ZARN_ENOTSUP without a replay manager, so even tests that have
    // nothing to do with replays need this pointer.
    gameplay->replay_manager = &replay_word;
    gameplay->ui_manager = &ui_word;
    RaceSession& session = gameplay->session;
    session.rider_count = 1;
    session.riders[0] = rider.get();
    g_params = &race.doubles.human_params;
    race.doubles.ops.rider_creation_params = creation_params;
    rig.data->sections[0] = &section0;
    rig.data->sections[3] = &section0;
    event->course_index = 2;
    event->event_number = 1;
    music_song_stats_update(s, 0xFF);

    // An ASSERT inside a called function only leaves that function; this wrapper makes a failure
    // in the sequencer's start end SetUp as well.
    ASSERT_NO_FATAL_FAILURE(music.start(rig, wired()));
    g_hud = &hud;
    ui.ui_screen_find = hud_find;
    ui.ui_screen_command = hud_command;
    kept_ui = audio_ui_ops_install(&ui);
    // Taken last, when everything the rig starts for itself has made its borrows.
    borrows_before = rig.audio->request_borrows;
  }
  // Ends what a test may have left running before anything under it goes: first the request, then
  // the player, then the UI table and the sequencer, and the sound system last. The borrows of an
  // open request would otherwise still be out at the rig's teardown.
  void TearDown() override {
    // A test that failed half-way may still hold the player, and a held player cannot retire.
    dbl.uses_player = 0;
    if (s) {
      StepResult r = {};
      // A finish does nothing for anyone but the request's own requester, so the owner is read
      // from the request. The loop is bounded, so a request that never ends shows up as a failed
      // teardown and not as a hang.
      const void* owner = s->music_request.requester;
      for (int i = 0; i < 1000 && owner && s->music_request.phase != 0; ++i) game_sound_request_finish(s, owner, &r);
      music.retire_player(rig, s);
    }
    if (kept_ui) audio_ui_ops_install(kept_ui);
    g_hud = nullptr;
    music.stop(rig);
    rig.data->sections[0] = nullptr;
    rig.data->sections[3] = nullptr;
    module.restore();
    // The rider handle is destroyed before the race rig that owns this session, so the slot must
    // not keep its address.
    if (gameplay) gameplay->session.riders[0] = nullptr;
    EXPECT_TRUE(rig.teardown());
  }

  // Makes exactly one call. Tests that care whether the request belongs to the asker pass
  // is_current; the others get a local that is thrown away.
  int ask(int32_t kind, int32_t cue, uint32_t variant, const void* who, StepResult* st, int32_t* is_current = nullptr) {
    int32_t mine = -1;
    return game_music_request(s, kind, cue, variant, who, is_current ? is_current : &mine, st);
  }
  // Polls until done (or a failure), at most n calls.
  int until_done(int32_t kind, int32_t cue, uint32_t variant, StepResult* st, const void* who = nullptr) {
    // ZARN_EBUSY means ask again with the same arguments; any other error ends the loop at once.
    // After 50 calls without an end the last code, ZARN_EBUSY, goes back, so a stuck request fails
    // the caller's check for 0.
    int rc = 0;
    for (int i = 0; i < 50; ++i) {
      rc = ask(kind, cue, variant, who ? who : &requester, st);
      if (st->done || (rc != 0 && rc != ZARN_EBUSY)) return rc;
    }
    return rc;
  }
  // Names the current player's song by finding which library entry shares its detail pointer. An
  // empty string means no player or no song, and "?" a song that is not in the library.
  const char* playing() const {
    if (!s->music.player || !s->music.player->song) return "";
    for (uint64_t i = 0; i < s->music.library.song_count; ++i)
      if (s->music.library.songs[i].detail == s->music.player->song) return s->music.library.songs[i].name;
    return "?";
  }
  // True when nothing of a request is left over: the audio's request borrows are at their starting
  // figure, the race session has none and no request is marked active.
  bool borrows_back() const {
    return rig.audio->request_borrows == borrows_before && gameplay->session.borrows == 0 && !s->current_request_active;
  }
  void serve_title_index(const char* name, uint32_t* index) {
    ASSERT_EQ(music_library_find_song(&s->music.library, name, index), 0) << name;
  }
};

}  // namespace

TEST_F(MusicRequestTest, AKind1RequestPlaysTheDrawnTrackWithItsCueAndGivesBackBothBorrows) {
  // Start (0x4000 * 8) / 0x7FFF = 4, one step: track 5.
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  StepResult st = {};
  int32_t is_current = 0;
  // With no pause, bank load or retirement to wait for, one call takes the request from its start
  // to its end.
  ASSERT_EQ(ask(1, 0, 0, &requester, &st, &is_current), 0) << st.error << " phase " << s->music_request.phase;
  EXPECT_EQ(st.done, 1u);
  EXPECT_EQ(is_current, 1);
  EXPECT_STREQ(playing(), "song05");
  EXPECT_EQ(m->current_track, 5);
  EXPECT_EQ(m->last_track, 5);
  EXPECT_EQ(m->announced_value, 5);
  EXPECT_EQ(m->music_plays, 1);
  EXPECT_EQ(m->music_last_cue, 0);
  EXPECT_EQ(m->theme_id, -1);
  ASSERT_EQ(dbl.cues.size(), 1u);
  EXPECT_EQ(dbl.cues[0], 0);
  EXPECT_EQ(dbl.bank_paths.size(), 1u) << "the player was started";
  // Level music follows the volume and is mixed on bus 1; an ambient theme differs in both, as the
  // theme table further down checks.
  EXPECT_EQ(s->music.player->bank_slot, MUSIC_REQUEST_BANK_SLOT);
  EXPECT_EQ(s->music.player->volume_follows, 1);
  EXPECT_EQ(s->music.player->mix_level, &s->mix.bus[1].final_gain);
  EXPECT_EQ(s->host.params.depth, -1) << "the frame was popped";
  EXPECT_TRUE(borrows_back());
  EXPECT_EQ(s->music_request.phase, 0);
  EXPECT_EQ(hud.commands.size(), 0u) << "no HUD screen: done at once";
  // A kind-2 request plays the track chosen before it and replaces the player: the old
  // one is retired first.
  dbl.cues.clear();
  // Kind 2 makes no draw but takes current_track as it stands, so 1 here must give song01.
  m->current_track = 1;
  ASSERT_EQ(until_done(2, 0, 0, &st, &other), 0) << st.error;
  EXPECT_EQ(st.done, 1u);
  // (The new player may take the freed one's address: its start is what tells them apart.)
  EXPECT_EQ(dbl.bank_paths.size(), 2u) << "a second player was started";
  EXPECT_STREQ(playing(), "song01");
  EXPECT_TRUE(borrows_back());
}

TEST_F(MusicRequestTest, TheSameArgumentsPollAndAnythingElseIsRefusedUntilTheFirstEnds) {
  // The double turns down this many pause calls, far more than the test makes, so the request
  // cannot slip past its pause until the count is set to 0.
  dbl.paused_not_taken = 1000;  // a kind-0 request waits on its pause
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  StepResult st = {};
  int32_t is_current = 0;
  ASSERT_EQ(ask(0, 0, 0, &requester, &st, &is_current), ZARN_EBUSY);
  EXPECT_EQ(st.done, 0u);
  EXPECT_EQ(is_current, 1);
  EXPECT_EQ(s->music_request.phase, 16);
  const size_t asked = dbl.paused_calls.size();
  // Each triple differs from the running (0, 0, 0) in one argument: the cue, the variant, then the
  // kind. Any one of them is enough to make the call a different request and not a poll.
  for (auto [kind, cue, variant] : {std::tuple{0, 1, 0u}, std::tuple{0, 0, 1u}, std::tuple{1, 0, 0u}}) {
    EXPECT_EQ(ask(kind, cue, variant, &requester, &st, &is_current), ZARN_EBUSY) << kind << cue << variant;
    EXPECT_EQ(s->music_request.kind, 0);
  }
  EXPECT_EQ(dbl.paused_calls.size(), asked) << "refused calls do not advance the request";
  EXPECT_EQ(ask(0, 0, 0, &other, &st, &is_current), ZARN_EBUSY);
  // Both a poll and a stranger's call return ZARN_EBUSY; is_current is what tells the asker
  // whether the running request is its own.
  EXPECT_EQ(is_current, 0);
  EXPECT_EQ(ask(0, 0, 0, &requester, &st), ZARN_EBUSY) << "a poll";
  EXPECT_EQ(st.error, 0);
  dbl.paused_not_taken = 0;
  ASSERT_EQ(until_done(0, 0, 0, &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_FALSE(dbl.paused_calls.empty());
  EXPECT_EQ(dbl.paused_calls.back(), 1) << "the level music is paused";
  EXPECT_TRUE(borrows_back());
  // The other requester may begin now.
  ASSERT_EQ(until_done(2, 0, 0, &st, &other), 0);
  EXPECT_EQ(st.done, 1u);
}

// With the replay word at 3, kinds 0, 1, 2 and 6 report done without building a player. The test
// then tries the edges of the range, a player already in place, and the exception made just after
// the character tune.
TEST_F(MusicRequestTest, DuringReplayPlaybackOnlyAKind0PausesAndKinds126EndAtOnce) {
  replay_word = 3;
  struct Case {
    int32_t kind;
    uint32_t variant;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {6, 1}};
  for (const Case& c : cases) {
    StepResult st = {};
    ASSERT_EQ(ask(c.kind, 0, c.variant, &requester, &st), 0) << c.kind;
    EXPECT_EQ(st.done, 1u) << c.kind;
    EXPECT_EQ(s->music.player, nullptr) << c.kind;
    EXPECT_TRUE(borrows_back()) << c.kind;
  }
  // The replay word counts from 1 to 9 as a signed value.
  for (uint32_t word : {1u, 9u}) {
    replay_word = word;
    StepResult st = {};
    ASSERT_EQ(ask(1, 0, 0, &requester, &st), 0) << word;
    EXPECT_EQ(st.done, 1u) << word;
    EXPECT_EQ(s->music.player, nullptr) << word;
  }
  // The values just outside the range: 10 is above it, and 0xFFFFFFFF reads as -1 when signed. In
  // both cases the request runs as usual and plays track 3.
  for (uint32_t word : {10u, 0xFFFFFFFFu}) {
    replay_word = word;
    m->current_track = 3;
    StepResult st = {};
    ASSERT_EQ(until_done(2, 0, 0, &st), 0) << word;
    EXPECT_STREQ(playing(), "song03") << word;
  }
  replay_word = 3;
  {
    // The last request left a real player behind. It is taken out of the music state first and
    // then retired, so the kind-0 check below starts without one.
    MusicPlayer* p = s->music.player;
    s->music.player = nullptr;
    MusicRetireResult rr = {};
    for (int i = 0; i < 100 && p; ++i) music_player_retire(&p, &rr);
    ASSERT_EQ(p, nullptr);
  }
  // The kind-0 rule pauses the player in place.
  MusicPlayer kept = {};
  kept.service = &rig.device.context;
  kept.pending_cue = -1;
  s->music.player = &kept;
  StepResult st = {};
  ASSERT_EQ(ask(0, 0, 0, &requester, &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_EQ(dbl.paused_calls.size(), 1u);
  EXPECT_EQ(s->music.player, &kept);
  music_player_set_paused(&kept, 0, &st.error);
  // kept lives on this stack frame, so it must be out of the music state before the next request
  // or TearDown tries to retire it.
  s->music.player = nullptr;
  // Just after the character tune the music starts as usual.
  m->char_tune_done = 1;
  m->current_track = 5;
  ASSERT_EQ(until_done(2, 0, 0, &st), 0);
  EXPECT_EQ(st.done, 1u);
  EXPECT_STREQ(playing(), "song05");
}

// A failed request does not clean up after itself: it holds its error and its borrows until its
// requester calls the finish. A caller that skips the finish therefore blocks the music for
// everyone else.
TEST_F(MusicRequestTest, AFailedRequestKeepsItsErrorAndItsFinishGivesBackBothBorrows) {
  s->mix.game_sound_mode = 2;
  const uint32_t session_before = gameplay->session.borrows;
  StepResult st = {};
  EXPECT_EQ(ask(7, 3, 0, &requester, &st), ZARN_ENOTSUP) << "no character tune in the ambient mode";
  EXPECT_EQ(s->music_request.error, ZARN_ENOTSUP);
  EXPECT_EQ(rig.audio->request_borrows, borrows_before + 1);
  EXPECT_EQ(gameplay->session.borrows, session_before + 1);
  // Asking again returns the stored error and does not retry, so the reason for the failure is not
  // lost between polls.
  EXPECT_EQ(ask(7, 3, 0, &requester, &st), ZARN_ENOTSUP);
  EXPECT_EQ(st.error, ZARN_ENOTSUP);
  StepResult out = {};
  // Done in this answer only means that this requester has nothing running; the phase below shows
  // the failed request is still there.
  ASSERT_EQ(game_sound_request_finish(s, &other, &out), 0);
  EXPECT_EQ(out.done, 1u) << "another requester's finish does nothing";
  EXPECT_EQ(s->music_request.phase, 6);
  ASSERT_EQ(game_sound_request_finish(s, &requester, &out), 0);
  EXPECT_EQ(out.done, 1u);
  // The finish returns 0 because it succeeded itself; the error of the request it ended comes back
  // in the result.
  EXPECT_EQ(out.error, ZARN_ENOTSUP);
  EXPECT_TRUE(borrows_back());
  EXPECT_EQ(s->music_request.phase, 0);
  // The sound system's own finish is done at once without a request.
  ASSERT_EQ(game_music_request_finish_own(s, &out), 0);
  EXPECT_EQ(out.done, 1u);
}

// Each check breaks one condition, expects its refusal and puts the condition back, so that the
// next refusal can only come from its own cause. The final borrow check shows that none of them
// took a count.
TEST_F(MusicRequestTest, EntryChecksRefuseInTheirOrderWithoutTakingAnything) {
  StepResult st = {};
  int32_t is_current = 0;
  EXPECT_EQ(game_music_request(s, 2, 0, 0, nullptr, &is_current, &st), ZARN_EINVAL);
  EXPECT_EQ(game_music_request(s, 2, 0, 0, &requester, nullptr, &st), ZARN_EINVAL);
  EXPECT_EQ(ask(2, 0, 5, &requester, &st), ZARN_ENOTSUP) << "variant above 4";
  gameplay->replay_manager = nullptr;
  EXPECT_EQ(ask(2, 0, 0, &requester, &st), ZARN_ENOTSUP) << "no replay manager";
  gameplay->replay_manager = &replay_word;
  gameplay->session.operations.ops[0].active = 1;
  EXPECT_EQ(ask(2, 0, 0, &requester, &st), ZARN_EBUSY) << "busy race session";
  gameplay->session.operations.ops[0].active = 0;
  m->level.active = 1;
  EXPECT_EQ(ask(1, 0, 0, &requester, &st), ZARN_EBUSY) << "the level block is busy";
  m->level.active = 0;
  gameplay->session.borrows = AUDIO_BORROWS_FULL;
  EXPECT_EQ(ask(2, 0, 0, &requester, &st), ZARN_EOVERFLOW);
  gameplay->session.borrows = 0;
  // A missing random source is refused with the same code as a full borrow count, so
  // ZARN_EOVERFLOW alone does not tell a caller which of the two it was.
  GameRandom* random = rig.audio->random;
  rig.audio->random = nullptr;
  EXPECT_EQ(ask(2, 0, 0, &requester, &st), ZARN_EOVERFLOW);
  rig.audio->random = random;
  s->retired = 1;
  EXPECT_EQ(ask(2, 0, 0, &requester, &st), ZARN_EBUSY);
  s->retired = 0;
  EXPECT_TRUE(borrows_back());
  EXPECT_EQ(game_music_request_theme(s, 4, &requester, &is_current, &st), ZARN_EINVAL);
  EXPECT_EQ(game_music_request_themed(s, 5, 0, &requester, &is_current, &st), ZARN_EINVAL);
  EXPECT_EQ(game_music_request_themed(s, 0, 0, &requester, &is_current, &st), ZARN_EINVAL);
}

// One row of the theme table: the music mode, course and course byte in force, the arguments of
// the request, and what must be left afterwards. last_cue can differ from cue: the kind-5 row asks
// with cue 41 and ends with 12, while the kind-3 row keeps its 40.
struct ThemeCase {
  const char* what;
  uint32_t mode;
  int32_t kind;
  int32_t cue;
  uint32_t variant;
  uint32_t course;
  int32_t music_byte;
  const char* title;
  int32_t theme_id;
  int32_t last_cue;
  bool paused;
};

TEST_F(MusicRequestTest, TheKindAndMusicModeChooseTheThemeItsTitleAndWhatFollows) {
  const ThemeCase cases[] = {
      {"ambient level music by the course byte", 2, 2, 0, 0, 3, 0, "Peak1Amb", 101, -1, false},
      {"ambient byte of theme 2", 2, 2, 0, 0, 3, 2, "Peak2Amb", 102, -1, false},
      {"ambient region music", 2, 6, 31, 3, 3, 0, "Peak3Amb", 103, -1, false},
      {"a theme with cue 12", 0, 4, 12, 2, 2, 0, "Peak2", 2, 12, false},
      {"themed pktrans", 0, 3, 40, 4, 2, 0, "pktrans", 401, 40, true},
      {"themed with a cue", 0, 5, 41, 3, 2, 0, "Peak3", 3, 12, false},
      {"the character tune", 0, 7, 44, 0, 2, 0, "chartune", 201, 44, false},
      {"a late course's theme", 0, 1, 7, 0, 19, 0, "Peak2", 2, 12, false},
      {"the last courses' theme", 0, 1, 7, 0, 21, 0, "Peak3", 3, 12, false},
      {"course 18 takes theme 1", 0, 1, 7, 0, 18, 0, "Peak1", 1, 12, false},
      {"the countdown's level music on a late course", 0, 0, 0, 0, 17, 0, "Peak1", 1, 12, true},
  };
  // The rows share one fixture and each request replaces the player of the row before, so the
  // table also covers changes between ambient, themed and tune players.
  for (const ThemeCase& c : cases) {
    s->mix.game_sound_mode = c.mode;
    event->course_index = c.course;
    current->course_music[c.course] = c.music_byte;
    StepResult st = {};
    ASSERT_EQ(until_done(c.kind, c.cue, c.variant, &st), 0) << c.what << " " << st.error;
    ASSERT_EQ(st.done, 1u) << c.what;
    EXPECT_STREQ(playing(), c.title) << c.what;
    EXPECT_EQ(m->theme_id, c.theme_id) << c.what;
    EXPECT_EQ(m->music_last_cue, c.last_cue) << c.what;
    // Theme ids 101 to 103 are the ambient ones. The tune's 201 and the 401 of pktrans fall
    // outside the range and are expected on bus 1 with the volume followed, like the plain themes
    // 1 to 3.
    const bool ambient = c.theme_id > 100 && c.theme_id < 200;
    EXPECT_EQ(m->ambient_playing, ambient ? 1 : 0) << c.what;
    EXPECT_EQ(m->ambient_marker, ambient ? 1 : 0) << c.what;
    EXPECT_EQ(s->music.player->volume_follows, ambient ? 0 : 1) << c.what;
    EXPECT_EQ(s->music.player->mix_level, &s->mix.bus[ambient ? 8 : 1].final_gain) << c.what;
    EXPECT_EQ(s->music.player->muted, c.kind == 7 ? 1 : 0) << c.what << ": the cue lock";
    // Looks at the last pause call only: a row counts as paused when its player was left paused,
    // whatever was sent before that.
    EXPECT_EQ(!dbl.paused_calls.empty() && dbl.paused_calls.back() == 1, c.paused) << c.what;
    EXPECT_EQ(m->last_track, -1) << c.what << ": a theme is no level track";
    EXPECT_TRUE(borrows_back()) << c.what;
    // Without this a pause from one row would still be the last call seen by the next.
    dbl.paused_calls.clear();
    current->course_music[c.course] = 0;
  }
}

TEST_F(MusicRequestTest, ATitleMissingFromItsSetFailsWith2AndForgetsTheTrack) {
  s->mix.game_sound_mode = 2;
  StepResult st = {};
  // The same variant 4 plays pktrans in mode 0; in mode 2 the title is looked up in the ambient
  // set, which has none for it.
  EXPECT_EQ(ask(6, 31, 4, &requester, &st), ZARN_ENOENT) << "pktrans has no ambient title";
  EXPECT_EQ(m->current_track, -1);
  StepResult out = {};
  ASSERT_EQ(game_sound_request_finish(s, &requester, &out), 0);
  EXPECT_EQ(out.error, ZARN_ENOENT);
  EXPECT_TRUE(borrows_back());
  EXPECT_EQ(s->host.params.depth, -1) << "the finish popped the frame";
  // Without game data section 0 the ambient theme cannot be chosen.
  rig.data->sections[0] = nullptr;
  EXPECT_EQ(ask(2, 0, 0, &requester, &st), ZARN_ENODATA);
  // A failure stays latched, so each one has to be finished before the next request can start and
  // report its own error.
  ASSERT_EQ(game_sound_request_finish(s, &requester, &out), 0);
  rig.data->sections[0] = &section0;
  // Past the range of courses; the theme table above uses indices up to 21 without an error.
  event->course_index = 23;
  EXPECT_EQ(ask(2, 0, 0, &requester, &st), ZARN_ERANGE);
  ASSERT_EQ(game_sound_request_finish(s, &requester, &out), 0);
  EXPECT_TRUE(borrows_back());
}

TEST_F(MusicRequestTest, AFinishWhileThePauseWaitsKeepsThePlayerAndFreesTheBorrows) {
  dbl.paused_not_taken = 1000;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  StepResult st = {};
  ASSERT_EQ(ask(0, 0, 0, &requester, &st), ZARN_EBUSY);
  // The new player is already the current one while its pause is still waiting, so ending the
  // request here must not take it away.
  MusicPlayer* p = s->music.player;
  ASSERT_NE(p, nullptr);
  StepResult out = {};
  ASSERT_EQ(game_sound_request_finish(s, &requester, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(s->music.player, p) << "the finish never stops the current player";
  EXPECT_TRUE(borrows_back());
  // Lets the double take pauses again before TearDown retires the player.
  dbl.paused_not_taken = 0;
}

// A request first suspends the front-end audio and then owes it a stop. If the request is ended in
// between, its finish has to pay that debt, or the suspend would stay registered to a request that
// no longer exists.
TEST_F(MusicRequestTest, AFinishWhileTheFrontEndSuspendWaitsStopsItToo) {
  m->current_track = 2;
  StepResult st = {};
  ASSERT_EQ(until_done(2, 0, 0, &st), 0);
  ASSERT_NE(s->music.player, nullptr);
  dbl.uses_player = 1;  // the player in place cannot retire yet: the suspend stays part-way
  m->current_track = 4;
  EXPECT_EQ(ask(2, 0, 0, &other, &st), ZARN_EBUSY);
  EXPECT_EQ(s->music_request.phase, 7);
  EXPECT_EQ(s->music_request.ui_stop_owed, 1);
  EXPECT_EQ(s->menu_music.suspend_requester, &s->music_request);
  StepResult out = {};
  // A finish can itself have to wait. It returns ZARN_EBUSY with done at 0 and must be called
  // again, as the loop below does once the player may retire.
  EXPECT_EQ(game_sound_request_finish(s, &other, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  dbl.uses_player = 0;
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 20 && !out.done; ++i) rc = game_sound_request_finish(s, &other, &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(s->menu_music.suspend_requester, nullptr) << "the front-end audio was stopped";
  EXPECT_TRUE(borrows_back());
}

TEST_F(MusicRequestTest, TheHudNoticeSendsCommand5WhenTheMusicBusIsOpen) {
  // The notice depends on the gain of bus 1, so it is opened here; with the HUD present the
  // finished request then sends one command.
  s->mix.bus[1].final_gain = 1.0f;
  hud.present = 1;
  m->current_track = 5;
  StepResult st = {};
  ASSERT_EQ(until_done(2, 0, 0, &st), 0);
  ASSERT_EQ(hud.commands.size(), 1u);
  EXPECT_EQ(hud.commands[0], 5u);
  // The notice on its own: no handler 129, a handler's error passed back, no UI 120.
  int32_t done = 0;
  // hud_find now answers with slot -1, a HUD that is there but takes no commands. That is an
  // error, unlike a missing HUD, which ends the notice normally with done at 1 further down.
  hud.handler = 0;
  EXPECT_EQ(hud_music_notice(gameplay, &done), ZARN_ENOTSUP);
  hud.handler = 1;
  hud.answer = ZARN_EIO;
  EXPECT_EQ(hud_music_notice(gameplay, &done), ZARN_EIO);
  // None of the failed notices may set done, or a caller that watches only done would take the
  // error for a delivered notice.
  EXPECT_EQ(done, 0);
  void* kept = gameplay->ui_manager;
  gameplay->ui_manager = nullptr;
  EXPECT_EQ(hud_music_notice(gameplay, &done), ZARN_ENODATA);
  EXPECT_EQ(hud_music_notice(nullptr, &done), ZARN_ENODATA);
  gameplay->ui_manager = kept;
  hud.present = 0;
  EXPECT_EQ(hud_music_notice(gameplay, &done), 0);
  EXPECT_EQ(done, 1);
}

TEST_F(MusicRequestTest, TheCallersGoThroughTheRequest) {
  // The region cue 0 without music: the race music on the track chosen before.
  m->current_track = 5;
  MusicCuePair pair = {0, 0};
  int32_t is_current = 0, done = 0;
  StepResult result = {};
  // This caller reports waiting as ZARN_EBUSY, so the loop runs on the return code. The ambient
  // variant below returns 0 while it waits and has to be polled on done.
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 20 && rc == ZARN_EBUSY; ++i)
    rc = music_region_cue(s, rider.get(), &pair, &requester, &is_current, &result, &done);
  ASSERT_EQ(rc, 0) << result.error;
  EXPECT_EQ(done, 1);
  EXPECT_STREQ(playing(), "song05");
  EXPECT_TRUE(borrows_back());
  // The ambient region cue 31 in mode 2 plays theme 101 once.
  s->mix.game_sound_mode = 2;
  pair = {0, 31};
  done = 0;
  for (int i = 0; i < 20 && !done; ++i)
    ASSERT_EQ(music_region_cue_ambient(s, rider.get(), &pair, &requester, &is_current, &result, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->theme_id, 101);
  // Kept to compare: a second request for the same ambient cue must find theme 101 playing and
  // leave this player alone, or the music would restart on repeated calls.
  MusicPlayer* ambient = s->music.player;
  ASSERT_EQ(music_region_cue_ambient(s, rider.get(), &pair, &requester, &is_current, &result, &done), 0);
  EXPECT_EQ(s->music.player, ambient) << "already playing";
  // Back to mode 0: the ambient music is restarted as level music through the change record.
  MusicModeChange change = {};
  // The first draw gives (0 * 8) / 0x7FFF = 0 and the second one step, so the restarted level
  // music is track 1, song01.
  scripted_random_set(&rig.random, 0, 0x10000);
  rc = ZARN_EBUSY;
  for (int i = 0; i < 20 && rc == ZARN_EBUSY; ++i) rc = music_mode_change(s, &change, 0, &done);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->theme_id, -1);
  EXPECT_STREQ(playing(), "song01");
  EXPECT_EQ(change.phase, 0u);
  EXPECT_TRUE(borrows_back());
  // The level music start of kind 0 plays the course byte's theme (kind 5, cue 12).
  current->course_music[2] = 1;  // bit 1 of 0x64923: theme 1
  // The wish for level music, normally set ahead of the delayed start. level_music_start clears it
  // once the music plays, which is checked below, so the same wish is not served twice.
  m->level_music_wanted = 1;
  m->level.start_kind = 0;
  rc = ZARN_EBUSY;
  for (int i = 0; i < 20 && rc == ZARN_EBUSY; ++i) rc = level_music_start(s, &done);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(done, 1);
  EXPECT_STREQ(playing(), "Peak1");
  EXPECT_EQ(m->theme_id, 1);
  EXPECT_EQ(m->music_last_cue, 12);
  EXPECT_EQ(m->level_music_wanted, 0);
  EXPECT_TRUE(borrows_back());
}

TEST_F(MusicRequestTest, TheStartGatesKind1AsksForTheLevelMusicWhenMusicIsOff) {
  // The cues' bank slot plays the loading bank; put back before the teardown.
  const BankSlot saved = s->host.banks.slots[CUE_BANK_SLOT];
  s->host.banks.slots[CUE_BANK_SLOT].state = 1;
  s->host.banks.slots[CUE_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
  // Works backwards: the cue slot is finished, then every sound still playing is stopped, and only
  // then is the bank slot put back, since those sounds were started from the bank it holds now.
  struct Restore {
    SoundSystem* s;
    BankSlot saved;
    ~Restore() {
      StepResult r = {};
      for (int i = 0; i < 1000 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      s->host.banks.slots[CUE_BANK_SLOT] = saved;
    }
  } restore{s, saved};
  s->world_ready = 1;
  game_music_state(s)->music_plays = 1;
  int32_t done = 0, started = 0;
  StepResult st = {};
  // Music on without a player: only the cue.
  ASSERT_EQ(game_cue_start_gate(s, 1, &requester, &done, &started, &st), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(s->music_request.phase, 0);
  StepResult r = {};
  for (int i = 0; i < 1000 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
  // Music off: the level music follows the cue, polled on later calls without a second cue.
  game_music_state(s)->music_plays = 0;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  // Two refused pauses keep the level music from finishing in the first call, so the gate has to
  // be polled and the single start of the cue can be told from the later calls.
  dbl.paused_not_taken = 2;
  EXPECT_EQ(game_cue_start_gate(s, 1, &requester, &done, &started, &st), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(started, 1);
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 20 && rc == ZARN_EBUSY; ++i) rc = game_cue_start_gate(s, 1, &requester, &done, &started, &st);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(done, 1);
  EXPECT_STREQ(playing(), "song05");
  EXPECT_EQ(dbl.paused_calls.back(), 1) << "the countdown's level music waits paused";
  EXPECT_TRUE(borrows_back());
  // Music on while the character tune plays: the level music follows the cue as well.
  for (int i = 0; i < 1000 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
  // The earlier drain left done set, and a set done would end the next loop before its first call.
  r = {};
  for (int i = 0; i < 1000 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
  game_music_state(s)->music_plays = 1;
  // The id of the character tune. With it the gate asks for the level music even though
  // music_plays is 1.
  m->theme_id = 201;
  rc = ZARN_EBUSY;
  for (int i = 0; i < 20 && rc == ZARN_EBUSY; ++i) rc = game_cue_start_gate(s, 1, &requester, &done, &started, &st);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(m->theme_id, -1) << "the level music replaced the tune";
}

// The level music's start may stop half-way with a request still open in its name. Its own finish
// must then end that request too, giving back the borrows and the frame, and not only clear the
// level block.
TEST_F(MusicRequestTest, TheLevelMusicsEndFinishesTheRequestItsStartLeftRunning) {
  m->level_music_wanted = 1;
  m->level.start_kind = 2;
  m->music_byte_override = 15;
  dbl.bank_loads_pending = 1000;  // the player's start waits on its loop bank
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  int32_t done = 0;
  int rc = 0;
  // Five calls are enough to get as far as the bank load and wait there; the double keeps the load
  // pending for longer than the test polls.
  for (int i = 0; i < 5; ++i) rc = level_music_start(s, &done);
  ASSERT_EQ(rc, ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(m->level.request_started, 1u);
  EXPECT_EQ(s->music_request.phase, 10);
  // The request was made in the name of a member of the level block, not of a test object. A
  // finish has to present this same address, which is how level_music_finish gets at it.
  EXPECT_EQ(s->music_request.requester, &m->level.random_change);
  StepResult out = {};
  ASSERT_EQ(level_music_finish(s, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(s->music_request.phase, 0);
  EXPECT_EQ(m->level.active, 0u);
  EXPECT_TRUE(borrows_back());
  EXPECT_EQ(s->host.params.depth, -1) << "the request's frame was popped";
  // Lets loads complete again, so that the player left behind can be retired in TearDown.
  dbl.bank_loads_pending = 0;
}

// ---- end to end over the wired sequencer ------------------------------------------------------

namespace {

// The same fixture with a real sample bank and a wired sequencer, so a request has to load, start
// and cue a bank for real and not only be recorded by the double.
struct MusicRequestSequencerTest : MusicRequestTest {
  std::vector<uint8_t> sequence_bytes() override {
    SequenceBankSpec spec = sequence_bank_sample(0);
    return sequence_bank_write(spec);
  }
  bool wired() override { return true; }
};

}  // namespace

TEST_F(MusicRequestSequencerTest, ALevelStartsKind2RequestBuildsStartsAndCuesItsPlayerOnTheSequencer) {
  // The delayed start's wish of kind 2 with a course byte that asks for a random track:
  // from the front-end count the walk goes on from 0, two steps give song01.
  m->level_music_wanted = 1;
  m->level.start_kind = 2;
  m->music_byte_override = 15;
  // The start is (0x7FFF * 8) / 0x7FFF = 8, one past song07. The first step goes from there to 0
  // and the second to 1. The second draw, 0x7FFF / 10 + 1 = 3277, is what makes it two steps where
  // 0x10000 in the other tests makes one.
  scripted_random_set(&rig.random, 0x7FFF, 0x7FFF / 10 + 1);
  int32_t done = 0;
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 50 && rc == ZARN_EBUSY; ++i) rc = level_music_start(s, &done);
  ASSERT_EQ(rc, 0) << m->level.error;
  EXPECT_EQ(done, 1);
  EXPECT_STREQ(playing(), "song01");
  MusicPlayer* p = s->music.player;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->loaded, 1) << "the bank is in the sequencer";
  // The player must hold the very track the sequencer finds for the music target; a stream of its
  // own would never hear the cues sent there.
  EXPECT_EQ(p->main_stream, (void*)sound_sequencer_find_track(seq, SEQUENCER_MUSIC_TARGET));
  EXPECT_EQ(seq->banks[0].targets, 0x11000000u);
  EXPECT_EQ(m->music_last_cue, 36);
  EXPECT_EQ(m->music_plays, 1);
  EXPECT_EQ(m->last_track, 1);
  // The override counts for one start only; left in place it would also decide the track of the
  // next level.
  EXPECT_EQ(m->music_byte_override, MUSIC_BYTE_NONE);
  EXPECT_TRUE(borrows_back());
  StepResult out = {};
  // After a start that ran to its end there is no request left, so the finish is done in one call
  // without an error.
  ASSERT_EQ(level_music_finish(s, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
}

// The retirement's drain ends the block whose request is under way, with its borrows, before
// it waits on anybody's; a request of another object is waited for until that one ends it.
TEST_F(MusicRequestTest, TheQuiesceEndsTheBlockHoldingTheRequestAndWaitsForAnyOther) {
  dbl.paused_not_taken = 1000;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  StepResult st = {};
  ASSERT_EQ(ask(0, 0, 0, &requester, &st), ZARN_EBUSY);
  ASSERT_TRUE(s->current_request_active);
  // Quiescing does not take over a stranger's request. It keeps answering ZARN_EBUSY and leaves
  // retired at 0, so the owner can still end its request in the normal way.
  EXPECT_EQ(sound_system_quiesce(s), ZARN_EBUSY);
  EXPECT_EQ(sound_system_quiesce(s), ZARN_EBUSY);
  EXPECT_EQ(s->retired, 0u);
  EXPECT_EQ(s->music_request.requester, &requester) << "another's request is left to it";
  StepResult out = {};
  ASSERT_EQ(game_sound_request_finish(s, &requester, &out), 0);
  ASSERT_TRUE(borrows_back());

  // The character tune's request: its own end runs and gives back what it took.
  ASSERT_EQ(ask(7, 1, 0, &s->char_tune, &st), ZARN_EBUSY);
  ASSERT_TRUE(s->current_request_active);
  // The request was made directly, not through the tune's own start, so the block's fields are set
  // by hand to show that it has one under way. That is how the drain knows whose end to run.
  s->char_tune.phase = 1;
  s->char_tune.request_started = 1;
  dbl.paused_not_taken = 0;
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = sound_system_quiesce(s);
  ASSERT_EQ(rc, 0);
  // Set only when the drain has come through, after which new requests are refused with
  // ZARN_EBUSY.
  EXPECT_EQ(s->retired, 1u);
  EXPECT_EQ(s->music_request.phase, 0);
  EXPECT_EQ(s->char_tune.phase, 0);
  EXPECT_TRUE(borrows_back());
}
