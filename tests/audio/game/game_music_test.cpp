// Track selection over a created sound system: the filtered walk and its empty-category
// rule, the catalogue bounds, the random change with chosen draws (the saved track, a start
// at the ADDTOFE count), the course category table, and the idle lock.
#include "audio/game/game_music.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_timers.h"
#include "audio/game/ui_audio.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/scripted_random.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The catalogue size behind the worked numbers below: a mask of 0xFF enables every track, and a
// start draw is scaled by 8.
constexpr uint32_t kTracks = 8;

// Base fixture: a created sound system on the rig, with an event mode and a one-byte section 0
// hung into the current module and the game data. Both are lent as raw pointers to members of this
// fixture, so TearDown has to unhook them before the members are destroyed.
struct GameMusicTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  GameMusicState* m = nullptr;
  CurrentModule module;
  std::unique_ptr<EventMode> event{new EventMode()};
  GameModule* current = nullptr;
  // Only its address matters to the tests here: a null section 0 makes the course category lookup
  // fail with ZARN_ENODATA.
  uint8_t section0 = 1;
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(sound_system_files(kTracks)));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->music.library.song_count, kTracks);
    m = game_music_state(s);
    ASSERT_NE(m, nullptr);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    current->event_mode = event.get();
    rig.data->sections[0] = &section0;
    // Every track ADDTOFE, no categories.
    s->music.library.frontend_song_count = kTracks;
    // With no category flag set, a filtered walk finds no match and falls back to the next enabled
    // track, so a test that sets no flags behaves as if it were unfiltered.
    for (uint32_t i = 0; i < kTracks; ++i)
      for (uint8_t& c : s->music.library.songs[i].category) c = 0;
  }
  // The section pointer and the module go back before the rig is torn down, because the rig's data
  // would otherwise still point at section0 in this fixture.
  void TearDown() override {
    rig.data->sections[0] = nullptr;
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  // The mask goes through the statistics update, which cuts it to the front-end count and counts
  // the categories at that moment. Tests therefore set category flags, and any smaller front-end
  // count that should trim the mask, before calling this.
  void enable(uint64_t mask) { music_song_stats_update(s, mask); }
};

// Track and cue 0 are valid values, so "none" has to be -1 and cannot be left to zeroed memory. A
// null sound system gives a null state rather than an error.
TEST_F(GameMusicTest, NoneWordsAreSetOnFirstUse) {
  EXPECT_EQ(m->current_track, -1);
  EXPECT_EQ(m->last_track, -1);
  EXPECT_EQ(m->music_last_cue, -1);
  EXPECT_EQ(m->music_byte_override, MUSIC_BYTE_NONE);
  EXPECT_EQ(game_music_state(nullptr), nullptr);
}

// The front end's audio init makes the none words on a fresh record without going through
// the state; a later init keeps what the music has set since.
TEST(GameMusicWords, TheUiAudioInitMakesTheNoneWordsOnce) {
  // The record starts as all zero bytes, so each -1 checked below must have been written by the
  // init.
  SoundSystem* s = static_cast<SoundSystem*>(calloc(1, sizeof(SoundSystem)));
  ASSERT_NE(s, nullptr);
  UiSoundEvents u = {};
  ui_audio_init(&u, s);
  const GameMusicState& m = s->music_state;
  EXPECT_EQ(m.ready, 1u);
  EXPECT_EQ(m.current_track, -1);
  EXPECT_EQ(m.last_track, -1);
  EXPECT_EQ(m.music_last_cue, -1);
  EXPECT_EQ(m.music_byte_override, MUSIC_BYTE_NONE);
  EXPECT_EQ(m.theme_id, -1);
  EXPECT_EQ(m.cues.special_cue, -1);
  EXPECT_EQ(m.cues.toggle_owner, -1);
  // Cue 4 stands for something the music set after the first init. With ready already 1, a second
  // init must not put -1 back over it.
  s->music_state.music_last_cue = 4;
  game_music_words_init(s);
  EXPECT_EQ(m.music_last_cue, 4);
  game_music_words_init(nullptr);
  free(s);
}

// The mask 0xFF is cut to the first four tracks, giving 0xF. Tracks 1 and 3 then make two for
// category 2, track 3 alone makes one for category 4, and track 5 lies past the count, so its flag
// adds nothing.
TEST_F(GameMusicTest, SongStatisticsCountOnlyTheFrontEndTracksOfTheMask) {
  s->music.library.frontend_song_count = 4;
  s->music.library.songs[1].category[2] = 1;
  s->music.library.songs[3].category[2] = 1;
  s->music.library.songs[3].category[4] = 1;
  s->music.library.songs[5].category[2] = 1;  // beyond the ADDTOFE range
  enable(0xFF);
  EXPECT_EQ(s->config.song_mask, 0xFull);
  EXPECT_EQ(s->config.playlist_song_count, 4u);
  EXPECT_EQ(s->config.category_counts[2], 2u);
  EXPECT_EQ(s->config.category_counts[4], 1u);
  EXPECT_EQ(s->config.category_counts[0], 0u);
}

// The third argument is the category, and the second turns its filter on. From track 2 the walk
// passes 3 and 4, which are disabled, and stops on 5. From 5 it passes 7, which is enabled but not
// in category 1, wraps round, and comes back to 5.
TEST_F(GameMusicTest, FilteredWalkTakesTheCategorysTracksOrAnyWhenItHasNone) {
  s->music.library.songs[5].category[1] = 1;
  enable(0b10100110);  // 1, 2, 5, 7
  m->current_track = 2;
  ASSERT_EQ(music_track_next(s, 1, 1), 0);
  EXPECT_EQ(m->current_track, 5);
  ASSERT_EQ(music_track_next(s, 1, 1), 0);  // past the end and round again
  EXPECT_EQ(m->current_track, 5);
  // Category 3 has no enabled track: the next enabled one passes.
  ASSERT_EQ(music_track_next(s, 1, 3), 0);
  EXPECT_EQ(m->current_track, 7);
  // With the filter off the category is ignored: from 7 the walk wraps to 0, which is disabled,
  // and stops on 1.
  ASSERT_EQ(music_track_next(s, 0, 0), 0);
  EXPECT_EQ(m->current_track, 1);
  // A failed lookup's -1 starts at 0; a track beyond the catalogue starts at 0 as well.
  m->current_track = -1;
  ASSERT_EQ(music_track_next(s, 0, 0), 0);
  EXPECT_EQ(m->current_track, 1);
  m->current_track = 40;
  ASSERT_EQ(music_track_next(s, 0, 0), 0);
  EXPECT_EQ(m->current_track, 1);
  // Categories run from 0 to 4, as the course table below also shows, so 5 with the filter on is
  // an argument error and not an empty category.
  EXPECT_EQ(music_track_next(s, 1, 5), ZARN_EINVAL);
}

TEST_F(GameMusicTest, WalkFailsWith114WithoutAQualifyingTrackOrCatalogue) {
  enable(0);
  m->current_track = 3;
  EXPECT_EQ(music_track_next(s, 0, 0), ZARN_ELOOP);
  EXPECT_EQ(m->current_track, 3);  // a full lap moved it round to where it began
  const uint64_t kept = s->music.library.song_count;
  // Both counts are out of range: with 0 there is nothing to walk, and with 65 the last track
  // would have no bit in the 64-bit song mask. The walk gives the same result as for a lap without
  // a match.
  for (uint64_t count : {uint64_t{0}, uint64_t{65}}) {
    s->music.library.song_count = count;
    EXPECT_EQ(music_track_next(s, 0, 0), ZARN_ELOOP) << count;
  }
  s->music.library.song_count = kept;
}

// One row of the course table: the event number and course that go in, and the category that must
// come out.
struct CategoryCase {
  int8_t event_number;
  uint32_t course;
  int32_t category;
};

// For event 0 the rows test the edges of the course ranges: 0 to 4 give 0, 5 to 7 give 1, 8 to 10
// give 2, 11 to 13 give 3, and 14 to 22 give 4. Events 6 and 8 give 0 even on courses 20 and 12.
// Events 9 and 11 give 1 on the late courses, yet event 9 on course 2 gives 0. Events -1 and 12
// follow the course again.
TEST_F(GameMusicTest, CourseCategoryFollowsTheEventNumberAndCourse) {
  const CategoryCase cases[] = {{0, 0, 0},  {0, 4, 0},  {0, 5, 1},  {0, 7, 1},  {0, 8, 2},  {0, 10, 2},
                                {0, 11, 3}, {0, 13, 3}, {0, 14, 4}, {0, 22, 4}, {6, 20, 0}, {8, 12, 0},
                                {9, 20, 1}, {11, 14, 1}, {9, 2, 0}, {-1, 9, 2}, {12, 11, 3}};
  for (const CategoryCase& c : cases) {
    event->event_number = c.event_number;
    event->course_index = c.course;
    // Reset for each row, so a lookup that returned 0 without writing its output would show up as
    // -1.
    int32_t out = -1;
    ASSERT_EQ(course_music_category(s, &out), 0);
    EXPECT_EQ(out, c.category) << int(c.event_number) << " " << c.course;
  }
  int32_t out = -1;
  rig.data->sections[0] = nullptr;
  EXPECT_EQ(course_music_category(s, &out), ZARN_ENODATA);
  // Section 0 is put back first, so that the second ZARN_ENODATA can come only from the missing
  // event mode.
  rig.data->sections[0] = &section0;
  current->event_mode = nullptr;
  EXPECT_EQ(course_music_category(s, &out), ZARN_ENODATA);
}

// Two draws decide the track: the first picks the start, the second the number of steps, from 1 to
// 11. In figures, 16384 * 8 / 32767 rounds down to 4. The low 15 bits of 0x10000 are clear, so the
// step draw counts as 0 and gives a single step.
TEST_F(GameMusicTest, RandomChangeStartsWhereTheDrawSaysAndWalksItsSteps) {
  enable(0xFF);
  // Start (0x4000 * 8) / 0x7FFF = 4; steps 0 * 10 / 0x7FFF + 1 = 1: track 5.
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  MusicRandomChange r = {};
  int32_t done = 0;
  ASSERT_EQ(music_random_change(s, &r, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->current_track, 5);
  // A finished change returns its phase to 0, which is why the same record can be used again for
  // the next change without being cleared.
  EXPECT_EQ(r.phase, 0u);
  // All 15 low bits: eleven steps from 4 over the eight tracks end on 7.
  scripted_random_set(&rig.random, 0x4000, 0x7FFF);
  ASSERT_EQ(music_random_change(s, &r, &done), 0);
  EXPECT_EQ(m->current_track, 7);
}

// The largest draw gives 0x7FFF * 6 / 0x7FFF = 6, one past the last front-end track 5. The start
// must be accepted there and the walk carried on from 0, where it meets track 3. The count is
// lowered after enable, and the mask keeps bit 3 either way.
TEST_F(GameMusicTest, RandomChangeFromTheFrontEndCountWalksOnFromZero) {
  enable(0b1000);  // track 3 only
  s->music.library.frontend_song_count = 6;
  scripted_random_set(&rig.random, 0x7FFF, 0);
  MusicRandomChange r = {};
  int32_t done = 0;
  ASSERT_EQ(music_random_change(s, &r, &done), 0);
  EXPECT_EQ(m->current_track, 3);
}

// The change normally moves off the saved track, but here the extra step goes a full lap and lands
// on 2 again. That has to end as a success, or a playlist of one song could never change.
TEST_F(GameMusicTest, RandomChangeEndsOnTheSavedTrackWhenItIsTheOnlyOne) {
  enable(0b100);
  m->last_track = 2;
  scripted_random_set(&rig.random, 0x1234, 0x2000);
  MusicRandomChange r = {};
  int32_t done = 0;
  ASSERT_EQ(music_random_change(s, &r, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->current_track, 2);
}

// Covers the two outcomes of comparing the result with the saved track, and then how a failed walk
// stays in the record until it is cleared.
TEST_F(GameMusicTest, RandomChangeMovesOffTheSavedTrackAndLatchesAFailure) {
  enable(0b10100);  // 2 and 4
  m->last_track = 4;
  // Start 0, one step: 2. Not the saved one, so it stays.
  scripted_random_set(&rig.random, 0, 1);
  MusicRandomChange r = {};
  int32_t done = 0;
  ASSERT_EQ(music_random_change(s, &r, &done), 0);
  EXPECT_EQ(m->current_track, 2);
  // Start 3, one step: 4, the saved one; the extra step goes on to 2.
  scripted_random_set(&rig.random, 0x7FFF * 3 / 8 + 1, 0x10000);
  ASSERT_EQ(music_random_change(s, &r, &done), 0);
  EXPECT_EQ(m->current_track, 2);
  // Nothing enabled: 114 is latched and returned again without drawing.
  enable(0);
  ASSERT_EQ(music_random_change(s, &r, &done), ZARN_ELOOP);
  EXPECT_EQ(done, 0);
  // The generator's state is copied and compared byte by byte, since a draw that had no other
  // effect would still move it on and shift every later scripted result.
  const GameRandom before = rig.random;
  EXPECT_EQ(music_random_change(s, &r, &done), ZARN_ELOOP);
  EXPECT_EQ(memcmp(&before, &rig.random, sizeof before), 0);
  // With the latch cleared, the ZARN_EINVAL that follows comes from the null done pointer and not
  // from the earlier failure.
  music_random_change_clear(&r);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(music_random_change(s, &r, nullptr), ZARN_EINVAL);
}

// On success the call returns with the engine lock held, and the caller must release it. On a
// refusal the lock is not held, so a caller that gets an error must not release it.
TEST_F(GameMusicTest, IdleLockIsKeptOnlyWhileNoLoopingSoundIsHeld) {
  SoundEngine* e = s->host_owner.engine;
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(game_sound_lock_idle(s), 0);
  EXPECT_EQ(sound_engine_lock_held(e), 1);
  EXPECT_EQ(game_sound_lock_release(s), 0);
  EXPECT_EQ(sound_engine_lock_held(e), 0);
  // Each row switches one kind of held sound on and off through a captureless lambda, which
  // converts to the plain function pointer. The menu music handle uses -1 for none, so its off
  // value is not 0.
  struct Hold {
    const char* what;
    void (*set)(SoundSystem*, int on);
  } holds[] = {
      {"main cue", [](SoundSystem* x, int on) { x->main_cue.hold_count = on; }},
      {"timed cue", [](SoundSystem* x, int on) { x->timed_cue.stop_pending = (uint32_t)on; }},
      {"loop cue", [](SoundSystem* x, int on) { x->cues.loop_held = (uint32_t)on; }},
      {"menu music", [](SoundSystem* x, int on) { x->menu_music_handle = on ? 3 : -1; }},
      {"speed loop", [](SoundSystem* x, int on) { x->gameplay.speed_loop_active = (uint32_t)on; }},
  };
  for (const Hold& h : holds) {
    h.set(s, 1);
    EXPECT_EQ(game_sound_lock_idle(s), ZARN_ENOTSUP) << h.what;
    EXPECT_EQ(sound_engine_lock_held(e), 0) << h.what;
    // Switched off before the next row, so each refusal is caused by its own row alone.
    h.set(s, 0);
  }
  // A retired system gives ZARN_EBUSY, a different code from the ZARN_ENOTSUP of a held sound, so
  // callers can tell the two apart.
  s->retired = 1;
  EXPECT_EQ(game_sound_lock_idle(s), ZARN_EBUSY);
  s->retired = 0;
  EXPECT_EQ(game_sound_lock_idle(nullptr), ZARN_EINVAL);
}

}  // namespace

// ---- level music and music cues ----------------------------------------------------------------

namespace {

// Adds a bare music player and helpers that look into the timer table. The player is not attached
// in SetUp: the tests that need one set s->music.player themselves, since several paths behave
// differently without it.
struct LevelMusicTest : GameMusicTest {
  // A player whose cues are kept until its streams open: the first is taken, later ones wait.
  MusicPlayer player = {};
  void SetUp() override {
    GameMusicTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // lines below would go on with null pointers.
    if (HasFatalFailure()) return;
    player.service = &rig.device.context;
    // The player holds a single waiting cue, and -1 means the slot is empty. Zero would not do,
    // because cue 0 is a real cue.
    player.pending_cue = -1;
    enable(0xFF);
    level_music_timer_failures_reset();
  }
  // The timers carry s as their argument and the player is a member of this fixture, so both are
  // detached while the sound system still exists.
  void TearDown() override {
    int32_t done = 0;
    EXPECT_EQ(level_music_timer_cancel(s, &done), 0);
    s->music.player = nullptr;
    GameMusicTest::TearDown();
  }
  // The first live level music timer of this system, or null. A slot whose period is
  // SOUND_TIMER_FREE is unused, and its other fields are not to be read as a timer.
  SoundTimerEntry* entry() {
    for (SoundTimerEntry& e : s->host.timers.entries)
      if (e.period != SOUND_TIMER_FREE && e.callback == level_music_timer && e.argument == s) return &e;
    return nullptr;
  }
  // Unlike entry(), this counts the timers whatever their argument is, so a result of 0 means that
  // no level music timer is left at all.
  int entries() {
    int n = 0;
    for (SoundTimerEntry& e : s->host.timers.entries)
      n += e.period != SOUND_TIMER_FREE && e.callback == level_music_timer ? 1 : 0;
    return n;
  }
};

}  // namespace

// Cue 22 is one of the song change cues. In these modes it still returns 0, so the proof that
// nothing happened is the untouched track and the empty timer table.
TEST_F(LevelMusicTest, SongChangeDoesNothingInTheAmbientModeOrAboveThree) {
  for (uint32_t mode : {2u, 4u, 7u}) {
    s->mix.game_sound_mode = mode;
    m->current_track = 6;
    EXPECT_EQ(game_music_cue(s, 22), 0) << mode;
    EXPECT_EQ(entries(), 0) << mode;
    EXPECT_EQ(m->current_track, 6) << mode;
  }
}

// The cue does not restart the music itself. It picks the track, returns its phase to 0 and leaves
// the restart to a timer, whose payload carries the start kind 3 and the force flag.
TEST_F(LevelMusicTest, SongChangePicksATrackAndSchedulesTheForcedRestart) {
  s->mix.game_sound_mode = 0;
  scripted_random_set(&rig.random, 0x4000, 0x10000);  // start 4, one step: 5
  ASSERT_EQ(game_music_cue(s, 24), 0);
  EXPECT_EQ(m->current_track, 5);
  EXPECT_EQ(m->level.change_phase, 0u);
  SoundTimerEntry* e = entry();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->period, MUSIC_SONG_RESTART_MS);
  LevelMusicPayload payload;
  memcpy(&payload, e->payload, sizeof payload);
  EXPECT_EQ(payload.kind, 3);
  EXPECT_EQ(payload.force, 1);
  // The callback without a player asks for the level music at once.
  SoundTimerResult r = {};
  // The callback is called directly instead of waiting for the period to pass. It copies the
  // payload's kind into start_kind, so the later level music start knows what was asked for.
  level_music_timer(&r, s, e);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(m->level_music_wanted, 1);
  EXPECT_EQ(m->level.start_kind, 3);
}

// The two busy answers are not latched: once the flags are cleared the next call goes on. A failed
// track change is latched, so enabling all tracks again does not help cue 23. Cue 20 does not look
// at the latch and still returns 0.
TEST_F(LevelMusicTest, SongChangeWaitsForAStartOrRequestAndKeepsItsLatchedError) {
  s->mix.game_sound_mode = 1;
  m->level.active = 1;
  EXPECT_EQ(game_music_cue(s, 21), ZARN_EBUSY);
  m->level.active = 0;
  s->current_request_active = 1;
  EXPECT_EQ(game_music_cue(s, 21), ZARN_EBUSY);
  s->current_request_active = 0;
  EXPECT_EQ(entries(), 0);
  enable(0);  // nothing to walk to
  scripted_random_set(&rig.random, 1, 2);
  EXPECT_EQ(game_music_cue(s, 23), ZARN_ELOOP);
  enable(0xFF);
  EXPECT_EQ(game_music_cue(s, 23), ZARN_ELOOP) << "latched";
  EXPECT_EQ(entries(), 0);
  EXPECT_EQ(game_music_cue(s, 20), 0) << "cue 20 does nothing";
}

// music_last_cue records what was delivered, or would have been if there were a player. Cue 9
// returns 0 although the slot still holds cue 7, so callers must look at music_last_cue, not at
// the return value, to learn whether it was taken.
TEST_F(LevelMusicTest, OtherCuesGoToThePlayerOnlyWhileMusicPlays) {
  EXPECT_EQ(game_music_cue(s, 5), 0);
  EXPECT_EQ(m->music_last_cue, -1) << "no music";
  m->music_plays = 1;
  ASSERT_EQ(game_music_cue(s, 5), 0);
  EXPECT_EQ(m->music_last_cue, 5) << "recorded without a player";
  s->music.player = &player;
  ASSERT_EQ(game_music_cue(s, 7), 0);
  EXPECT_EQ(player.pending_cue, 7);
  EXPECT_EQ(m->music_last_cue, 7);
  ASSERT_EQ(game_music_cue(s, 9), 0);
  EXPECT_EQ(m->music_last_cue, 7) << "not taken: the next call sends it again";
  player.retiring = 1;
  EXPECT_EQ(game_music_cue(s, 9), ZARN_EBUSY);
  // Put back before TearDown, so the player is no longer marked as retiring when the fixture
  // detaches it.
  player.retiring = 0;
}

// With a player attached the callback does not set level_music_wanted but goes to the sequencer.
// Taking the sequencer away makes that request fail, which must still end the timer as done and
// without an error.
TEST_F(LevelMusicTest, TheTimerWithAPlayerAsksTheSequencerAndEndsOnAFailure) {
  int32_t scheduled = 0;
  ASSERT_EQ(level_music_schedule(s, 2000, 4, 0, &scheduled), 0);
  EXPECT_EQ(scheduled, 1);
  s->music.player = &player;
  void* kept = rig.audio->frontend.sequencer;
  rig.audio->frontend.sequencer = nullptr;
  SoundTimerResult r = {};
  level_music_timer(&r, s, entry());
  // Put back right after the call and before any check, so that the rig has its sequencer again
  // for teardown.
  rig.audio->frontend.sequencer = kept;
  EXPECT_EQ(r.done, 1) << "an error would stop the mix thread's ticks";
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(m->level_music_wanted, 0);
  int32_t done = 0;
  ASSERT_EQ(level_music_timer_cancel(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(entries(), 0);
  EXPECT_EQ(level_music_schedule(s, 10, 1, 1, nullptr), ZARN_EINVAL);
}

// Cues 11 and 18 close the music when no theme is set. The last argument of music_cue_send makes
// it skip a cue equal to music_last_cue, but the closing effect still takes place: the second cue
// 11 leaves the slot empty and yet sets music_plays to 0.
TEST_F(LevelMusicTest, AClosingCueWithoutAThemeEndsTheMusicAfterCutTheSpeedLoop) {
  s->music.player = &player;
  m->music_plays = 1;
  m->theme_id = 2;
  ASSERT_EQ(music_cue_send(s, 11, 1), 0);
  EXPECT_EQ(m->music_plays, 1) << "a theme keeps playing";
  EXPECT_EQ(m->music_last_cue, 11);
  m->theme_id = -1;
  player.pending_cue = -1;
  EXPECT_EQ(music_cue_send(s, 11, 1), 0) << "the remembered cue is not sent again";
  EXPECT_EQ(player.pending_cue, -1);
  EXPECT_EQ(m->music_plays, 0);
  // With the speed loop of the last frame, cue 8 must be taken first.
  m->music_plays = 1;
  m->speed_loop_previous = 1;
  // With the slot full, cue 8 is refused, the call gives ZARN_EBUSY and the music stays on, so the
  // caller can repeat the whole step later.
  player.pending_cue = 3;  // takes nothing more
  EXPECT_EQ(music_cue_send(s, 18, 0), ZARN_EBUSY);
  EXPECT_EQ(m->music_plays, 1);
  player.pending_cue = -1;
  // Marking 18 as already sent leaves the one slot to cue 8, so the check can see that the speed
  // loop's cue was sent.
  m->music_last_cue = 18;
  EXPECT_EQ(music_cue_send(s, 18, 1), 0);
  EXPECT_EQ(player.pending_cue, 8);
  EXPECT_EQ(m->music_plays, 0);
  // Another cue leaves the music on.
  m->music_plays = 1;
  player.pending_cue = -1;
  EXPECT_EQ(music_cue_send(s, 12, 0), 0);
  EXPECT_EQ(m->music_plays, 1);
}

// ---- mix groups --------------------------------------------------------------------------------

TEST_F(GameMusicTest, MixGroupAtOnceSetsTheGivenLevelsAndKeepsTheOthers) {
  SoundMixGroup& g = s->config.mix_groups[3];
  // Levels are percentages, and -1 leaves a bus as it is. The nine entries do not map straight to
  // bus numbers: entries 0 to 3 set buses 1 to 4, and entries 4 to 8 set buses 6 to 10, so bus 5
  // is skipped. Entry 6, for example, puts 75 on bus 8 as 0.75.
  const int32_t levels[SOUND_MIX_LEVELS] = {50, -1, 25, 100, 0, -1, 75, 10, 20};
  for (uint32_t k = 0; k < SOUND_MIX_LEVELS; ++k) g.level[k] = levels[k];
  // A time of 0 sets the levels inside the call, with no ramp step needed.
  g.time = 0.0f;
  const float kept2 = s->mix.bus[2].requested;
  const float kept7 = s->mix.bus[7].requested;
  ASSERT_EQ(sound_mix_group_apply(s, 3), 0);
  EXPECT_EQ(s->mix_group_current, 3);
  EXPECT_FLOAT_EQ(s->mix.bus[1].requested, 0.5f);
  EXPECT_FLOAT_EQ(s->mix.bus[2].requested, kept2);
  EXPECT_FLOAT_EQ(s->mix.bus[3].requested, 0.25f);
  EXPECT_FLOAT_EQ(s->mix.bus[4].requested, 1.0f);
  EXPECT_FLOAT_EQ(s->mix.bus[6].requested, 0.0f);
  EXPECT_FLOAT_EQ(s->mix.bus[7].requested, kept7);
  EXPECT_FLOAT_EQ(s->mix.bus[8].requested, 0.75f);
  EXPECT_FLOAT_EQ(s->mix.bus[9].requested, 0.1f);
  EXPECT_FLOAT_EQ(s->mix.bus[10].requested, 0.2f);
  // The group in force again changes nothing.
  s->mix.bus[1].requested = 0.9f;
  ASSERT_EQ(sound_mix_group_apply(s, 3), 0);
  EXPECT_FLOAT_EQ(s->mix.bus[1].requested, 0.9f);
}

// The index is stored before it is checked. The first call with 25 therefore fails, while the
// second finds 25 already in force and returns 0 without looking at a group.
TEST_F(GameMusicTest, MixGroupPast24IsStoredAndFailsOnce) {
  EXPECT_EQ(s->mix_group_current, -1);
  EXPECT_EQ(sound_mix_group_apply(s, 25), ZARN_ERANGE);
  EXPECT_EQ(s->mix_group_current, 25);
  EXPECT_EQ(sound_mix_group_apply(s, 25), 0);
  // Every group is emptied first, so that the 0.3 on bus 1 can come only from group 0. The stored
  // index is then the 0 that was used and not the -4 that was passed.
  for (SoundMixGroup& g : s->config.mix_groups) g = {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, 0.0f};
  s->config.mix_groups[0].level[0] = 30;
  ASSERT_EQ(sound_mix_group_apply(s, -4), 0) << "a negative index is group 0";
  EXPECT_EQ(s->mix_group_current, 0);
  EXPECT_FLOAT_EQ(s->mix.bus[1].requested, 0.3f);
}

TEST_F(GameMusicTest, MixGroupRampsOverItsTimeAndStopsOnTheTarget) {
  // Known start gains make the halfway values exact: over 30 frames bus 1 goes from 1 to 0 and bus
  // 8 from 0 to 0.5, so after 15 frames they stand at 0.5 and 0.25.
  ASSERT_EQ(sound_mix_set_bus_gain(&s->mix, 1, 1.0f), 0);
  ASSERT_EQ(sound_mix_set_bus_gain(&s->mix, 8, 0.0f), 0);
  SoundMixGroup& g = s->config.mix_groups[5];
  g = {{0, -1, -1, -1, -1, -1, 50, -1, -1}, 0.5f};  // 30 frames
  ASSERT_EQ(sound_mix_group_apply(s, 5), 0);
  EXPECT_FLOAT_EQ(s->mix.bus[1].requested, 1.0f) << "nothing moves before the first frame";
  for (int i = 0; i < 15; ++i) ASSERT_EQ(sound_mix_group_ramp_step(s), 0);
  EXPECT_NEAR(s->mix.bus[1].requested, 0.5f, 1e-4);
  EXPECT_NEAR(s->mix.bus[8].requested, 0.25f, 1e-4);
  // Twenty more steps make 35, five past the end. The ramp must stop on its targets and not
  // overshoot, and the surplus steps must still return 0.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sound_mix_group_ramp_step(s), 0);
  EXPECT_FLOAT_EQ(s->mix.bus[1].requested, 0.0f);
  EXPECT_FLOAT_EQ(s->mix.bus[8].requested, 0.5f);
  EXPECT_EQ(game_music_state(s)->ramp.active, 0);
  // A later group without a level for bus 8 during a ramp takes the ramp's target.
  ASSERT_EQ(sound_mix_set_bus_gain(&s->mix, 8, 0.0f), 0);
  // One step of this one-second ramp moves bus 8 only about 1/60 of the way. The next group names
  // no level for that bus, so it must finish on the 1.0 the ramp was heading for, or the bus would
  // stay stuck near 0.
  s->config.mix_groups[6] = {{-1, -1, -1, -1, -1, -1, 100, -1, -1}, 1.0f};
  ASSERT_EQ(sound_mix_group_apply(s, 6), 0);
  ASSERT_EQ(sound_mix_group_ramp_step(s), 0);
  s->config.mix_groups[7] = {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, -1.0f};
  ASSERT_EQ(sound_mix_group_apply(s, 7), 0) << "a negative TIME applies at once";
  EXPECT_FLOAT_EQ(s->mix.bus[8].requested, 1.0f);
  EXPECT_EQ(game_music_state(s)->ramp.active, 0);
}

// ---- the music cue director --------------------------------------------------------------------

namespace {

// Two computer riders in a race session of the current module: rider 0 is the focus.
struct MusicCueTest : LevelMusicTest {
  // Swapped into the current module for the length of a test. The module and the session only
  // borrow these objects: the context is owned here, the riders by the two handles.
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  GameplayContext* kept_gameplay = nullptr;
  RiderHandle a = rider_build(RIDER_KIND_COMPUTER);
  RiderHandle b = rider_build(RIDER_KIND_COMPUTER);
  int requester = 0;
  void SetUp() override {
    LevelMusicTest::SetUp();
    if (HasFatalFailure()) return;
    kept_gameplay = current->gameplay_context;
    current->gameplay_context = gameplay.get();
    RaceSession& session = gameplay->session;
    session.initialised = 1;
    session.rider_count = 2;
    session.riders[0] = a.get();
    session.riders[1] = b.get();
    s->music.player = &player;
    // The director's cues reach the player only while music plays, so the tests start with the
    // music on and the player's slot empty.
    m->music_plays = 1;
  }
  // The module gets its own gameplay context back while it is still current, before the base
  // TearDown restores the module. current is null when SetUp failed early.
  void TearDown() override {
    if (current) current->gameplay_context = kept_gameplay;
    LevelMusicTest::TearDown();
  }
  // Sends one region pair for a rider and returns the director's code. done comes back separately,
  // because a call may return 0 and still not be finished.
  int region(Rider* r, int32_t kind, int32_t cue, int32_t* done) {
    MusicCuePair pair = {kind, cue};
    int32_t is_current = -1;
    StepResult result = {};
    return music_region_cue(s, r, &pair, &requester, &is_current, &result, done);
  }
  // The player takes the next cue again.
  void take() { player.pending_cue = -1; }
};

}  // namespace

// Rider 0 of the session has the focus. Without a gameplay context there is no session to ask,
// which is reported as an error and not as a null rider.
TEST_F(MusicCueTest, TheFocusRiderIsTheSessionsFirstWithoutAReplay) {
  Rider* out = nullptr;
  ASSERT_EQ(sound_focus_rider_get(s, &out), 0);
  EXPECT_EQ(out, a.get());
  current->gameplay_context = nullptr;
  EXPECT_EQ(sound_focus_rider_get(s, &out), ZARN_ENODATA);
}

// The first number of a pair is its kind: 0 is a plain cue, 1 starts a toggle, 2 keeps it and -1
// leaves the region. The owner is stored as the rider's index in the session, so 0 here means
// rider a, and -1 means nobody.
TEST_F(MusicCueTest, OnlyTheFocusRiderTakesAnUnownedToggleAndItsExitStopsIt) {
  int32_t done = 0;
  ASSERT_EQ(region(b.get(), 1, 30, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->cues.toggle_owner, -1) << "not the focus rider";
  EXPECT_EQ(player.pending_cue, -1);
  ASSERT_EQ(region(a.get(), 1, 30, &done), 0);
  EXPECT_EQ(m->cues.toggle_owner, 0);
  EXPECT_EQ(m->cues.toggle_cue, 30);
  EXPECT_EQ(player.pending_cue, 30);
  take();
  // The other rider cannot release it; the owner's keep region confirms it.
  ASSERT_EQ(region(b.get(), 2, 31, &done), 0);
  EXPECT_EQ(m->cues.toggle_owner, 0);
  ASSERT_EQ(region(a.get(), 2, 30, &done), 0);
  EXPECT_EQ(m->cues.toggle_confirmed, 30);
  // The owner leaves: cue + 1 stops it.
  ASSERT_EQ(region(a.get(), -1, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(player.pending_cue, 31);
  EXPECT_EQ(m->cues.toggle_owner, -1);
  EXPECT_EQ(m->cues.toggle_cue, 0);
  // Leaving and releasing the toggle also arms the finish. The finish and results cues further
  // down do nothing until this flag is set.
  EXPECT_EQ(m->cues.finish_armed, 1);
  EXPECT_EQ(m->cues.region_kind, -1);
}

// Only one toggle runs at a time, and the player takes one cue at a time. Changing from 40 to 50
// therefore needs two calls: the first sends the stop 41 and gives ZARN_EBUSY, the second sends
// 50.
TEST_F(MusicCueTest, ANewToggleStopsTheRunningOneAndBlockingBytesHoldIt) {
  ASSERT_EQ(music_toggle_cue(s, a.get(), 1, 40), 0);
  take();
  m->cues.toggle_block[1] = 1;
  // A blocked toggle returns 0 like an accepted one, so only the unchanged toggle_cue shows that
  // it was held back.
  ASSERT_EQ(music_toggle_cue(s, a.get(), 1, 50), 0);
  EXPECT_EQ(m->cues.toggle_cue, 40) << "blocked";
  m->cues.toggle_block[1] = 0;
  ASSERT_EQ(music_toggle_cue(s, a.get(), 1, 50), ZARN_EBUSY) << "the player took only the stop";
  EXPECT_EQ(player.pending_cue, 41) << "the running toggle's stop goes first";
  take();
  ASSERT_EQ(music_toggle_cue(s, a.get(), 1, 50), 0);
  EXPECT_EQ(player.pending_cue, 50) << "sent again, without a second stop";
  EXPECT_EQ(m->cues.toggle_cue, 50);
  // A keep region with another cue ends the toggle.
  take();
  // Keep cue 60 does not match the running 50, so it counts as an end: 50 + 1 = 51 is sent and the
  // owner is cleared.
  ASSERT_EQ(music_toggle_cue(s, a.get(), 2, 60), 0);
  EXPECT_EQ(player.pending_cue, 51);
  EXPECT_EQ(m->cues.toggle_owner, -1);
  // A leave from a toggle region that released nothing records nothing.
  m->cues.region_kind = 1;
  m->cues.region_cue = 50;
  int32_t done = 0;
  // There is no owner at this point, so the leave has nothing to stop. It reports done but leaves
  // the region kind at 1.
  ASSERT_EQ(region(a.get(), -1, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->cues.region_kind, 1);
}

// Two records guard against repeats. music_last_cue holds the cue last sent and skips 42; the
// region pair holds the last region and does include 42. That is why a second (0, 42) sends
// nothing although the cue was not remembered.
TEST_F(MusicCueTest, PlainCuesFollowTheFocusRiderAndCue42IsNotRemembered) {
  int32_t done = 0;
  ASSERT_EQ(region(b.get(), 0, 5, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(player.pending_cue, -1) << "not the focus rider";
  ASSERT_EQ(region(a.get(), 0, 42, &done), 0);
  EXPECT_EQ(player.pending_cue, 42);
  EXPECT_EQ(m->music_last_cue, -1);
  EXPECT_EQ(m->cues.region_cue, 42);
  take();
  ASSERT_EQ(region(a.get(), 0, 42, &done), 0);
  EXPECT_EQ(player.pending_cue, -1) << "the pair (0, 42) in force";
  ASSERT_EQ(region(a.get(), 0, 6, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->music_last_cue, 6);
  // Not taken: not done, and the pair stays.
  ASSERT_EQ(region(a.get(), 0, 7, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(m->cues.region_cue, 6);
  // With music playing, cue 0 is a plain cue (the race music request is for silence).
  take();
  ASSERT_EQ(region(a.get(), 0, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(player.pending_cue, 0);
  EXPECT_EQ(m->music_last_cue, 0);
}

TEST_F(MusicCueTest, RegionMixGroupsFollowTheFocusRiderOnly) {
  s->config.mix_groups[4] = {{20, -1, -1, -1, -1, -1, -1, -1, -1}, 0.0f};
  ASSERT_EQ(music_region_mix_apply(s, b.get(), 4), 0);
  EXPECT_EQ(s->mix_group_current, -1);
  // Here a negative group means that the region has none, and nothing changes.
  // sound_mix_group_apply itself would take it as group 0, so the check has to come before that
  // call.
  ASSERT_EQ(music_region_mix_apply(s, a.get(), -1), 0);
  EXPECT_EQ(s->mix_group_current, -1);
  ASSERT_EQ(music_region_mix_apply(s, a.get(), 4), 0);
  EXPECT_EQ(s->mix_group_current, 4);
  EXPECT_FLOAT_EQ(s->mix.bus[1].requested, 0.2f);
}

TEST_F(LevelMusicTest, AnnouncementsAreScheduledWithTheirKindAndEndAsDone) {
  int32_t scheduled = 0;
  ASSERT_EQ(announce_schedule_finish(s, 7, &scheduled), 0);
  EXPECT_EQ(scheduled, 1);
  ASSERT_EQ(announce_schedule_track(s, -1, &scheduled), 0);
  // Indexed by the payload's kind, which the ASSERT below limits to 3 or 4 before it is used as an
  // index.
  int kinds[5] = {};
  for (SoundTimerEntry& e : s->host.timers.entries) {
    if (e.period == SOUND_TIMER_FREE || e.callback != announce_callback) continue;
    EXPECT_EQ(e.period, ANNOUNCE_DELAY_MS);
    EXPECT_EQ(e.argument, s);
    AnnouncePayload p;
    memcpy(&p, e.payload, sizeof p);
    ASSERT_TRUE(p.kind == 3 || p.kind == 4);
    ++kinds[p.kind];
    EXPECT_EQ(p.value, p.kind == 4 ? 7 : -1);
    SoundTimerResult r = {};
    // Both callbacks must end as done without an error, including the track announcement whose
    // value is -1.
    announce_callback(&r, s, &e);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.error, 0);
  }
  EXPECT_EQ(kinds[3], 1);
  EXPECT_EQ(kinds[4], 1);
  int32_t done = 0;
  ASSERT_EQ(announce_timers_cancel(s, &done), 0);
  EXPECT_EQ(done, 1);
  // A retired system takes no new timers. The flag is cleared again so that the fixture's teardown
  // meets a normal system.
  s->retired = 1;
  EXPECT_EQ(announce_schedule_track(s, 1, &scheduled), ZARN_EBUSY);
  s->retired = 0;
}

// ---- mode and playlist changes -------------------------------------------------------------

TEST_F(GameMusicTest, ModeChangeToTheModeInForceIsDoneAtOnce) {
  // The song mask 0x5 is set on purpose to differ from the radio mask 0xF0, so a recount would be
  // visible.
  s->mix.game_sound_mode = 1;
  s->config.song_mask = 0x5;
  s->menu_music.radio_mask = 0xF0;
  MusicModeChange c = {};
  int32_t done = 0;
  ASSERT_EQ(music_mode_change(s, &c, 1, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->config.song_mask, 0x5ull) << "no recount";
  EXPECT_EQ(c.phase, 0u);
}

// Each mode has its own source for the song mask: mode 0 counts enabled_songs, modes 1 and 3 count
// radio_mask, and mode 2 leaves the last mask in place. Bus 2 is linked in mode 1 only if bit 17
// of the first option word is set, and in modes 2 and 3 it is not linked even with that bit set.
TEST_F(GameMusicTest, ModeChangeRecountsItsPlaylistAndLinksBus2FromTheOptions) {
  s->config.enabled_songs = 0x3;
  s->menu_music.radio_mask = 0x30;
  rig.options.words[0] = 1u << 17;
  MusicModeChange c = {};
  int32_t done = 0;
  ASSERT_EQ(music_mode_change(s, &c, 3, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s->mix.game_sound_mode, 3u);
  EXPECT_EQ(s->config.song_mask, 0x30ull);
  EXPECT_EQ(s->mix.bus2_link, 0) << "the mix buses link nothing in mode 3";
  ASSERT_EQ(music_mode_change(s, &c, 1, &done), 0);
  EXPECT_EQ(s->mix.bus2_link, 1);
  ASSERT_EQ(music_mode_change(s, &c, 0, &done), 0);
  EXPECT_EQ(s->config.song_mask, 0x3ull);
  ASSERT_EQ(music_mode_change(s, &c, 2, &done), 0);
  EXPECT_EQ(s->config.song_mask, 0x3ull) << "the ambient mode counts nothing";
  EXPECT_EQ(s->mix.bus2_link, 0);
  rig.options.words[0] = 0;
  ASSERT_EQ(music_mode_change(s, &c, 1, &done), 0);
  EXPECT_EQ(s->mix.bus2_link, 0);
  EXPECT_EQ(s->config.song_mask, 0x30ull);
}

// Nine front-end songs in a catalogue of eight cannot be counted, so the change fails and the
// record keeps the error. Assigning an empty record clears it.
TEST_F(GameMusicTest, ModeChangeRefusesAFrontEndCountBeyondTheCatalogue) {
  s->music.library.frontend_song_count = kTracks + 1;
  MusicModeChange c = {};
  int32_t done = 0;
  EXPECT_EQ(music_mode_change(s, &c, 1, &done), ZARN_ENODATA);
  EXPECT_EQ(music_mode_change(s, &c, 1, &done), ZARN_ENODATA) << "latched";
  EXPECT_EQ(done, 0);
  c = {};
  s->music.library.frontend_song_count = kTracks;
  // A change to mode 0 that is already running, built by hand. A call must continue the mode it
  // began with, so asking for mode 3 is refused.
  c.phase = 2;
  c.kind = 1;
  c.mode = 0;
  EXPECT_EQ(music_mode_change(s, &c, 3, &done), ZARN_EBUSY) << "another mode while one runs";
}

// The restart itself is the music request's (its own tests); here the gameplay has no replay
// manager, so the request refuses with 129 and the change latches it.
TEST_F(GameMusicTest, ChangesThatMustRestartTheMusicAskForTheRequest) {
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  GameplayContext* kept = current->gameplay_context;
  current->gameplay_context = gameplay.get();
  m->music_plays = 1;
  m->theme_id = 102;
  MusicModeChange c = {};
  int32_t done = 0;
  s->mix.game_sound_mode = 2;
  // Leaving the ambient mode while theme 102 plays needs a restart, and the refused request shows
  // that one was asked for.
  EXPECT_EQ(music_mode_change(s, &c, 0, &done), ZARN_ENOTSUP) << "ambient music in mode 0";
  c = {};
  m->theme_id = 2;
  ASSERT_EQ(music_mode_change(s, &c, 1, &done), 0) << "a peak theme stays";
  // The playlist loses the playing track.
  m->theme_id = -1;
  m->current_track = 2;
  // The mask 0x1 holds only track 0 while track 2 plays, so a restart is needed. Both masks are
  // already the new ones when the request fails, and the failure does not take them back.
  EXPECT_EQ(music_playlist_set(s, &c, 0x1, &done), ZARN_ENOTSUP);
  EXPECT_EQ(s->menu_music.radio_mask, 0x1ull);
  EXPECT_EQ(s->config.song_mask, 0x1ull);
  c = {};
  // 0x5 is tracks 0 and 2, so the playing track stays valid and no request is made.
  ASSERT_EQ(music_playlist_set(s, &c, 0x5, &done), 0) << "the track is in the new list";
  EXPECT_EQ(done, 1);
  // The gameplay context is local to this test and is freed when it returns, before TearDown runs,
  // so the module must let go of it here.
  current->gameplay_context = kept;
}

// ---- the level music start and end -------------------------------------------------------------

TEST(MusicTheme, TheCourseByteOfTheLevelMusicPicksItsTheme) {
  // The bytes do not form plain ranges: 4 gives theme 3 but 5 gives theme 1. Values outside the
  // two lists, negative or large, give theme 3, so the function has an answer for each byte
  // tested, from -40 to 1000.
  const struct {
    int32_t byte;
    uint32_t theme;
  } cases[] = {{0, 1}, {1, 1}, {5, 1}, {17, 1}, {18, 1}, {2, 2}, {3, 2}, {19, 2}, {20, 2},
               {4, 3}, {21, 3}, {22, 3}, {23, 3}, {-1, 3}, {-40, 3}, {1000, 3}};
  for (const auto& c : cases) EXPECT_EQ(music_theme_of_byte(c.byte), c.theme) << c.byte;
}

// In all three cases the start ends as done without becoming active, and a wish that cannot be met
// is cleared, so the next call does not try it again.
TEST_F(LevelMusicTest, AStartWithoutTheCallbacksWishOrOfKind2WithoutOverrideEndsAtOnce) {
  int32_t done = 0;
  ASSERT_EQ(level_music_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  m->level_music_wanted = 1;
  m->level.start_kind = 2;
  ASSERT_EQ(level_music_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->level_music_wanted, 0);
  EXPECT_EQ(m->level.active, 0u);
  // In the ambient mode only kind 4 starts.
  s->mix.game_sound_mode = 2;
  m->level_music_wanted = 1;
  m->level.start_kind = 1;
  ASSERT_EQ(level_music_start(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->level_music_wanted, 0);
}

// A held cue and a running track change refuse the start before it becomes active, so neither is
// latched and the call can be repeated. Once active is 1, an error from the music request stays
// until the finish.
TEST_F(LevelMusicTest, AStartWaitsForHeldCuesAndRunningChanges) {
  m->level_music_wanted = 1;
  m->level.start_kind = 1;
  int32_t done = 0;
  s->cues.loop_held = 1;
  EXPECT_EQ(level_music_start(s, &done), ZARN_ENOTSUP);
  s->cues.loop_held = 0;
  m->level.change_phase = 2;
  EXPECT_EQ(level_music_start(s, &done), ZARN_EBUSY);
  m->level.change_phase = 0;
  EXPECT_EQ(m->level.active, 0u);
  // Kind 1 goes straight to the music request, which is not built yet.
  EXPECT_EQ(level_music_start(s, &done), ZARN_ENOTSUP);
  EXPECT_EQ(m->level.active, 1u);
  EXPECT_EQ(level_music_start(s, &done), ZARN_ENOTSUP) << "latched";
  EXPECT_EQ(done, 0);
  // The end clears the block and reports the latched error.
  int32_t scheduled = 0;
  // A timer is scheduled so that the end has something to cancel; entries() has to be 0
  // afterwards.
  ASSERT_EQ(level_music_schedule(s, 500, 1, 0, &scheduled), 0);
  StepResult r = {};
  // The finish itself succeeds with 0. The start's latched error comes back in the result, so a
  // caller must read both.
  ASSERT_EQ(level_music_finish(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENOTSUP);
  EXPECT_EQ(m->level.active, 0u);
  EXPECT_EQ(m->level_music_wanted, 0);
  EXPECT_EQ(entries(), 0);
}

// The theme is chosen before the music request, so it can be checked even though each start here
// ends in ZARN_ENOTSUP. Byte 2 gives theme 2, and a finish between the starts clears the latched
// error.
TEST_F(LevelMusicTest, AKind2StartPicksTheThemeOfTheOverrideAndClearsIt) {
  m->level_music_wanted = 1;
  m->level.start_kind = 2;
  m->music_byte_override = 2;
  int32_t done = 0;
  EXPECT_EQ(level_music_start(s, &done), ZARN_ENOTSUP);
  EXPECT_EQ(m->level.theme, 2u);
  EXPECT_EQ(m->level.clear_override, 1u);
  StepResult r = {};
  ASSERT_EQ(level_music_finish(s, &r), 0);
  EXPECT_EQ(m->music_byte_override, 2) << "the end leaves the override to the next start";
  // The override has to be removed by hand, because the finish leaves it in place and the next
  // part must read the course's byte instead.
  m->music_byte_override = MUSIC_BYTE_NONE;
  // Kind 0 reads the course's byte, 34 past course 22.
  m->level_music_wanted = 1;
  m->level.start_kind = 0;
  event->course_index = 23;
  EXPECT_EQ(level_music_start(s, &done), ZARN_ERANGE);
  ASSERT_EQ(level_music_finish(s, &r), 0);
  m->level_music_wanted = 1;
  event->course_index = 4;
  // Course 4 lies within the table, and its byte 19 gives theme 2, as in the theme table above.
  current->course_music[4] = 19;
  EXPECT_EQ(level_music_start(s, &done), ZARN_ENOTSUP);
  EXPECT_EQ(m->level.theme, 2u);
  ASSERT_EQ(level_music_finish(s, &r), 0);
}

TEST_F(GameMusicTest, MixGroup24IsTheLastThatApplies) {
  // The last valid index: 24 applies and turns 40 into 0.4, while the test above shows 25 failing.
  s->config.mix_groups[24] = {{40, -1, -1, -1, -1, -1, -1, -1, -1}, 0.0f};
  ASSERT_EQ(sound_mix_group_apply(s, 24), 0);
  EXPECT_FLOAT_EQ(s->mix.bus[1].requested, 0.4f);
}

// Event 0 on course 9 asks for category 2, which only track 2 has. The draws lead to 2, which is
// also the saved track. A filtered extra step would go round to 2 again, so that step drops the
// filter and reaches 4.
TEST_F(GameMusicTest, RandomChangeLeavesTheSavedTrackUnfilteredWhenTheCategoryHoldsOnlyIt) {
  event->course_index = 9;  // category 2
  s->music.library.songs[2].category[2] = 1;
  enable(0b10100);  // 2 (category 2) and 4
  m->last_track = 2;
  scripted_random_set(&rig.random, 0, 1);  // start 0, one step: 2
  MusicRandomChange r = {};
  int32_t done = 0;
  ASSERT_EQ(music_random_change(s, &r, &done), 0);
  EXPECT_EQ(m->current_track, 4);
}

// Mode 2 ends a start of kind 1 at once, as tested above, while kind 4 becomes active and stores
// its kind in mode_value.
TEST_F(LevelMusicTest, AKind4StartRunsEvenInTheAmbientMode) {
  s->mix.game_sound_mode = 2;
  m->level_music_wanted = 1;
  m->level.start_kind = 4;
  int32_t done = 0;
  EXPECT_EQ(level_music_start(s, &done), ZARN_ENOTSUP) << "on to the music request";
  EXPECT_EQ(m->level.active, 1u);
  EXPECT_EQ(m->level.mode_value, 4);
  StepResult r = {};
  ASSERT_EQ(level_music_finish(s, &r), 0);
}

// A release by another rider is not an error: it returns 0 with released at 0 and sends nothing.
// Only the owner's release sends the stop, 30 + 1 = 31.
TEST_F(MusicCueTest, OnlyTheOwnerReleasesTheToggle) {
  ASSERT_EQ(music_toggle_cue(s, a.get(), 1, 30), 0);
  take();
  int32_t released = -1;
  ASSERT_EQ(music_toggle_release(s, b.get(), &released), 0);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(m->cues.toggle_owner, 0);
  EXPECT_EQ(player.pending_cue, -1);
  ASSERT_EQ(music_toggle_release(s, a.get(), &released), 0);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(player.pending_cue, 31);
}

// ---- the director's sequences ----------------------------------------------------------------

namespace {

// For the sequences that run over several calls and timers. The event number is set to 1, outside
// the short events, and the game mode word is saved so that tests can overwrite it.
struct CueSequenceTest : MusicCueTest {
  uint32_t kept_depth = 0;
  uint32_t kept_mode = 0;
  void SetUp() override {
    MusicCueTest::SetUp();
    if (HasFatalFailure()) return;
    kept_depth = current->mode_depth;
    kept_mode = current->modes[kept_depth];
    event->event_number = 1;
  }
  // Whatever a test leaves running is cancelled first, while the rider session, the player and the
  // engine are still in place.
  void TearDown() override {
    int32_t first = 0, done = 0;
    EXPECT_EQ(music_cue_cancel(s, &first, &done), 0);
    EXPECT_EQ(announce_timers_cancel(s, &done), 0);
    if (current) {
      current->modes[current->mode_depth] = kept_mode;
      current->mode_depth = kept_depth;
    }
    MusicCueTest::TearDown();
  }
  // Overwrites the mode at the current depth without pushing a new one, so restoring that one word
  // is enough.
  void game_mode(uint32_t mode) { current->modes[current->mode_depth] = mode; }
  // The payload of the only entry of a callback, kind -1 when there is none or several.
  AnnouncePayload only(SoundTimerFn fn) {
    AnnouncePayload p = {-1, 0, {}};
    int n = 0;
    for (SoundTimerEntry& e : s->host.timers.entries)
      if (e.period != SOUND_TIMER_FREE && e.callback == fn && e.argument == s) {
        memcpy(&p, e.payload, sizeof p);
        ++n;
      }
    // More than one match also gives -1, so a test that checks the kind proves at the same time
    // that exactly one timer was scheduled.
    if (n != 1) p.kind = -1;
    return p;
  }
  int count(SoundTimerFn fn) {
    int n = 0;
    for (SoundTimerEntry& e : s->host.timers.entries)
      n += e.period != SOUND_TIMER_FREE && e.callback == fn && e.argument == s ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST_F(CueSequenceTest, TheFinishCueSendsCue11AndSchedulesTheMusicAndTheAnnouncementOnce) {
  int32_t done = 0;
  // Not armed: nothing but the pair.
  ASSERT_EQ(region(a.get(), 0, 11, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(player.pending_cue, -1);
  EXPECT_EQ(count(level_music_timer), 0);
  // Clears the pair (0, 11) that the first call recorded, so the next call is a fresh entry into
  // the region and may announce.
  m->cues.region_kind = -1;
  m->cues.finish_armed = 1;
  // This value must come back as the value of the finish announcement's payload.
  s->results_announce = 6;
  s->mix.bus2_link = 1;
  ASSERT_EQ(region(a.get(), 0, 11, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(player.pending_cue, 11);
  EXPECT_EQ(m->music_last_cue, 11);
  EXPECT_EQ(m->cues.special_cue, 11);
  EXPECT_EQ(m->cues.finish_armed, 0);
  EXPECT_EQ(m->seq.finish_phase, 0u);
  EXPECT_EQ(m->cues.region_cue, 11);
  LevelMusicPayload lp = {};
  ASSERT_NE(entry(), nullptr);
  memcpy(&lp, entry()->payload, sizeof lp);
  EXPECT_EQ(entry()->period, 2000);
  EXPECT_EQ(lp.kind, 4);
  EXPECT_EQ(lp.force, 1) << "the bus-2 link forces it";
  AnnouncePayload ap = only(announce_callback);
  EXPECT_EQ(ap.kind, ANNOUNCE_KIND_FINISH);
  EXPECT_EQ(ap.value, 6);
  // Again: the finish is in force already.
  take();
  m->cues.finish_armed = 1;
  ASSERT_EQ(region(a.get(), 0, 11, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(player.pending_cue, -1);
  EXPECT_EQ(count(level_music_timer), 1);
  // A finish entered again from the finish region itself announces nothing more.
  m->cues.special_cue = -1;
  m->cues.finish_armed = 1;
  m->music_last_cue = -1;
  ASSERT_EQ(region(a.get(), 0, 11, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(count(level_music_timer), 2);
  EXPECT_EQ(count(announce_callback), 1);
}

TEST_F(CueSequenceTest, AFinishCueWaitsForThePlayerAndTakesOnlyItsRidersContinuation) {
  // Fills the player's slot so that cue 11 has to wait in phase 1. From then on only the same
  // rider with the same cue may continue; rider b, or rider a with cue 42, gets ZARN_EBUSY.
  ASSERT_EQ(music_cue_send(s, 30, 1), 0);  // the player holds a cue: the next waits
  m->cues.finish_armed = 1;
  int32_t done = 0;
  EXPECT_EQ(region(a.get(), 0, 11, &done), ZARN_EBUSY);
  EXPECT_EQ(m->seq.finish_phase, 1u);
  EXPECT_EQ(region(b.get(), 0, 11, &done), ZARN_EBUSY);
  EXPECT_EQ(region(a.get(), 0, 42, &done), ZARN_EBUSY);
  take();
  ASSERT_EQ(region(a.get(), 0, 11, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->music_last_cue, 11);
  // One timer only: the refused calls before it must not have scheduled any of their own.
  EXPECT_EQ(count(level_music_timer), 1);
}

// In event 7 the finish hands over to the results cue. That sends 18 instead of 11, moves from
// track 2 to track 5, announces the new track, and schedules a level music start of kind 1 instead
// of 4.
TEST_F(CueSequenceTest, AShortEventsFinishRunsTheResultsCueInstead) {
  event->event_number = 7;
  m->cues.finish_armed = 1;
  m->cues.region_kind = -1;
  s->mix.bus2_link = 1;
  m->current_track = 2;
  scripted_random_set(&rig.random, 0x4000, 0x10000);  // start 4, one step: 5
  int32_t done = 0;
  ASSERT_EQ(region(a.get(), 0, 11, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(player.pending_cue, 18) << "no cue 11 in a short event";
  EXPECT_EQ(m->current_track, 5);
  AnnouncePayload ap = only(announce_callback);
  EXPECT_EQ(ap.kind, ANNOUNCE_KIND_TRACK);
  EXPECT_EQ(ap.value, 5);
  LevelMusicPayload lp = {};
  ASSERT_NE(entry(), nullptr);
  memcpy(&lp, entry()->payload, sizeof lp);
  EXPECT_EQ(lp.kind, 1);
  EXPECT_EQ(lp.force, 1);
}

TEST_F(CueSequenceTest, TheResultsCuePlaysOnlyInARaceOutsideShortEventsAfterAFinish) {
  s->mix.bus2_link = 1;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  int32_t done = 0;
  // Each row breaks one condition: the wrong game mode, a short event, or no armed finish. The
  // pair is still recorded and done is still 1, so only the missing cue shows the difference.
  struct Case {
    uint32_t game_mode;
    int32_t event;
    uint8_t armed;
  } cases[] = {{3, 1, 1}, {4, 8, 1}, {4, 1, 0}};
  for (const Case& c : cases) {
    game_mode(c.game_mode);
    event->event_number = c.event;
    m->cues.finish_armed = c.armed;
    // The row before recorded (0, 18). Without this reset the pair would already be in force, and
    // the row would prove nothing.
    m->cues.region_cue = 0;
    ASSERT_EQ(region(a.get(), 0, 18, &done), 0) << c.game_mode << " " << c.event;
    EXPECT_EQ(done, 1);
    EXPECT_EQ(m->cues.region_cue, 18) << "recorded in every case";
    EXPECT_EQ(player.pending_cue, -1);
    EXPECT_EQ(m->cues.special_cue, -1);
  }
  game_mode(4);
  event->event_number = 1;
  m->cues.finish_armed = 1;
  m->current_track = 0;
  ASSERT_EQ(region(a.get(), 0, 18, &done), 0);
  EXPECT_EQ(player.pending_cue, 18);
  EXPECT_EQ(m->cues.special_cue, 18);
  EXPECT_EQ(m->cues.finish_armed, 0);
  EXPECT_EQ(only(announce_callback).kind, ANNOUNCE_KIND_TRACK);
  // Without game data section 0 it fails and the failure is latched.
  m->cues.finish_armed = 1;
  // Choosing the next track needs the course's category, and that lookup fails without section 0.
  rig.data->sections[0] = nullptr;
  EXPECT_EQ(region(a.get(), 0, 18, &done), ZARN_ENODATA);
  rig.data->sections[0] = &section0;
}

TEST_F(CueSequenceTest, TheResultsCueFailsWithoutACurrentTrackAndLatchesIt) {
  s->mix.bus2_link = 1;
  m->current_track = -1;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  int32_t done = 0, finished = 0;
  // A walk that finds no track leaves current_track -1 only when the catalogue is empty:
  // the failure is forced on the last phase instead.
  m->seq.results_phase = 6;
  EXPECT_EQ(music_results_cue(s, 0, &done, &finished), ZARN_ENODATA);
  EXPECT_EQ(m->seq.music_error, ZARN_ENODATA);
  EXPECT_EQ(music_results_cue(s, 0, &done, &finished), ZARN_ENODATA);
  int32_t idle = 1;
  // The idle query returns the latched error as well, so a caller that waits for idle cannot miss
  // it.
  EXPECT_EQ(music_cues_idle(s, &idle), ZARN_ENODATA);
  // Both error words are cleared by hand, so that no latched failure is left for teardown.
  m->seq.music_error = 0;
  m->seq.results_error = 0;
}

TEST_F(CueSequenceTest, ThePollFinishesTheResultsCueAndCountsItsTimerDown) {
  s->mix.bus2_link = 1;
  m->current_track = 3;
  scripted_random_set(&rig.random, 0x4000, 0x10000);
  // The first call found the speaker speaking and handed the sequence to its poll.
  m->seq.results_phase = 1;
  m->seq.results_from_timer = 1;
  m->seq.results_timers = 1;
  int32_t done = 0, finished = 0;
  // results_from_timer marks the sequence as belonging to its poll, so a direct call is turned
  // away and the two cannot both advance it.
  EXPECT_EQ(music_results_cue(s, 0, &done, &finished), ZARN_EBUSY) << "not the poll's call";
  SoundTimerEntry e = {};
  SoundTimerResult r = {};
  // The poll is called with the engine lock held, and the lock is released before the checks.
  ASSERT_EQ(sound_engine_lock(s->host_owner.engine), 0);
  music_results_poll_callback(&r, s, &e);
  ASSERT_EQ(sound_engine_unlock(s->host_owner.engine), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  // The finished poll takes itself off the count, from 1 to 0. The second part below starts at 0,
  // so there is nothing to take off, and the poll ends with ZARN_EINVAL.
  EXPECT_EQ(m->seq.results_timers, 0);
  EXPECT_EQ(m->seq.results_phase, 0u);
  EXPECT_EQ(player.pending_cue, 18);
  EXPECT_EQ(only(announce_callback).value, 5);
  // A finished poll with no timer counted is an error of the count.
  m->seq.results_phase = 6;
  m->seq.results_from_timer = 1;
  r = {};
  ASSERT_EQ(sound_engine_lock(s->host_owner.engine), 0);
  music_results_poll_callback(&r, s, &e);
  ASSERT_EQ(sound_engine_unlock(s->host_owner.engine), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, ZARN_EINVAL);
}

// The switch is marked pending, and 13 recorded as the special cue, before the player takes
// anything. The repeat must therefore be recognised as a continuation and not as a cue already
// done.
TEST_F(CueSequenceTest, TheSwitchCue13WaitsForThePlayerAndOnlyItsRiderContinues) {
  ASSERT_EQ(music_cue_send(s, 30, 1), 0);
  int32_t done = 0;
  EXPECT_EQ(region(a.get(), 0, 13, &done), ZARN_EBUSY);
  EXPECT_EQ(m->seq.switch_pending, 1u);
  EXPECT_EQ(m->cues.special_cue, 13);
  EXPECT_EQ(region(b.get(), 0, 13, &done), ZARN_EBUSY);
  take();
  // The slot is free by now, so this refusal is due to the rider alone.
  EXPECT_EQ(music_special_cue(s, b.get(), 13, &done), ZARN_EBUSY) << "the switch belongs to its rider";
  EXPECT_EQ(player.pending_cue, -1);
  EXPECT_EQ(region(a.get(), 0, 14, &done), ZARN_EBUSY);
  ASSERT_EQ(region(a.get(), 0, 13, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m->music_last_cue, 13);
  EXPECT_EQ(m->seq.switch_pending, 0u);
  EXPECT_EQ(m->cues.region_cue, 13);
  // Another special cue records only; the same one again is done at once.
  take();
  ASSERT_EQ(region(a.get(), 0, 15, &done), 0);
  EXPECT_EQ(m->cues.special_cue, 15);
  EXPECT_EQ(m->cues.cue_speech_value, 15);
  EXPECT_EQ(player.pending_cue, -1);
}

TEST_F(CueSequenceTest, CancelEndsThePollTimersAndClearsTheBlocksWithTheFirstError) {
  uint8_t payload[SOUND_TIMER_PAYLOAD] = {};
  int32_t index = -1;
  ASSERT_EQ(sound_timer_schedule(&s->host.timers, 100, music_results_poll_callback, s, nullptr, payload, &index), 0);
  // The count must match the one poll timer scheduled above, as the cancel brings both to zero.
  m->seq.results_timers = 1;
  m->seq.results_phase = 3;
  m->seq.finish_phase = 2;
  m->seq.finish_error = 7;
  m->seq.switch_pending = 1;
  int32_t first = 0, done = 0;
  ASSERT_EQ(music_cue_cancel(s, &first, &done), 0);
  EXPECT_EQ(done, 1);
  // The old error 7 is handed out through first while the call itself returns 0, so a failed
  // sequence does not keep the cancel from finishing.
  EXPECT_EQ(first, 7);
  EXPECT_EQ(count(music_results_poll_callback), 0);
  EXPECT_EQ(m->seq.results_timers, 0);
  EXPECT_EQ(m->seq.results_phase, 0u);
  EXPECT_EQ(m->seq.finish_phase, 0u);
  EXPECT_EQ(m->seq.finish_error, 0);
  EXPECT_EQ(m->seq.switch_pending, 0u);
  EXPECT_EQ(m->seq.cancel_running, 0u);
  // Without an engine only a quiet director cancels.
  SoundEngine* kept = s->host_owner.engine;
  s->host_owner.engine = nullptr;
  EXPECT_EQ(music_cue_cancel(s, &first, &done), 0);
  EXPECT_EQ(done, 1);
  m->seq.finish_phase = 1;
  EXPECT_EQ(music_cue_cancel(s, &first, &done), ZARN_EINVAL);
  // finish_phase is still 1, and the cancel in TearDown can clear it only with an engine.
  s->host_owner.engine = kept;
}

// Stopping does not cut off a running sequence: while a finish or a switch is pending it returns
// ZARN_EBUSY, and the caller has to try again. Only then are the level music and announcement
// timers cancelled.
TEST_F(CueSequenceTest, StopWaitsForIdleThenCancelsTheLevelAndAnnouncementTimers) {
  int32_t idle = 0, done = 0, scheduled = 0;
  ASSERT_EQ(music_cues_idle(s, &idle), 0);
  EXPECT_EQ(idle, 1);
  m->seq.finish_phase = 1;
  ASSERT_EQ(music_cues_idle(s, &idle), 0);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(music_cues_stop(s, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  m->seq.finish_phase = 0;
  m->seq.switch_pending = 1;
  EXPECT_EQ(music_cues_stop(s, &done), ZARN_EBUSY);
  m->seq.switch_pending = 0;
  ASSERT_EQ(level_music_schedule(s, 2000, 1, 1, &scheduled), 0);
  ASSERT_EQ(announce_schedule_finish(s, 1, &scheduled), 0);
  ASSERT_EQ(music_cues_stop(s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(count(level_music_timer), 0);
  EXPECT_EQ(count(announce_callback), 0);
  EXPECT_EQ(m->seq.stop_phase, 0u);
  // A latched error is returned by both the stop and the idle query, so it has to be cleared
  // before either can report success again.
  m->seq.finish_error = 9;
  EXPECT_EQ(music_cues_stop(s, &done), 9);
  EXPECT_EQ(music_cues_idle(s, &idle), 9);
  m->seq.finish_error = 0;
}
