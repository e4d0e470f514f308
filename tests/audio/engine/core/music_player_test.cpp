// The music player over a scripted sequence and a music library read from a synthetic
// package: the open phases and their paths, early and muted cues, the volume it keeps,
// the resumable pause and retirement, the refusals off the engine thread, the loop bank,
// and the beat timing of the active song.
#include "audio/engine/core/music_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/core/music_ops.h"
#include "files/file_service.h"
#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/channel_core_rig.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/sound_output_doubles.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_teardown.h"
#include "tests/support/synthetic_volume.h"

namespace {

// Two songs in two archives, an open library and a bare engine, with the scripted sequence
// installed as the music operations. What the player asks of the sequence is recorded in seq, and
// a test steers the answers by setting seq's fields before the call.
class MusicPlayerTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<XisoInputFile> files = {inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("/m/", 2))),
                                        synthetic_generated_file("data/audio/music.big/m/song00.seq", 700, 3),
                                        synthetic_generated_file("data/audio/music2.big/m/song01.seq", 900, 4)};
    // Called from SetUp and not from a constructor, so a derived fixture's override takes part.
    for (XisoInputFile& f : more_files()) files.push_back(f);
    ASSERT_TRUE(rig.start(files));
    ASSERT_EQ(music_library_open(&library, &owner, rig.service, &priority), 1) << library.error;
    ASSERT_EQ(sound_engine_create(&engine), 0);
    sound_play_params_init(&frame);
    seq.top_frame = &frame;
    seq.mix_level = &mix;
    // The previous operations are kept, because the installation outlives the fixture unless
    // TearDown puts them back.
    before = sound_music_ops_install(&seq.ops);
    random_seed(&random, 11);
  }
  void TearDown() override {
    if (player) {
      // Either flag would make the retirement answer ZARN_EBUSY, so a test may end with them set
      // and the player is still released here, while the scripted operations are installed.
      seq.uses_player = 0;
      seq.main_bound = 0;
      MusicRetireResult r = {};
      EXPECT_EQ(music_player_retire(&player, &r), 0);
    }
    sound_music_ops_install(before);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Cancelling can take several rounds, with the file service pumped between them. The error is
    // cleared before each pump, so an earlier round's error is not left to fail the library's
    // release; the deadline stops an endless wait.
    while (!music_library_cancel_sequence(&library) && std::chrono::steady_clock::now() < deadline) {
      library.error = 0;
      int32_t pump_error = 0;
      file_service_pump(rig.service, &pump_error);
    }
    EXPECT_EQ(music_library_free(&library), 1) << library.error;
    EXPECT_EQ(sound_engine_destroy(&engine), 0);
    EXPECT_TRUE(rig.stop());
  }
  virtual std::vector<XisoInputFile> more_files() { return {}; }
  MusicSongDetail* song(uint32_t i) { return library.songs[i].detail; }
  // Writes to the fixture's own player and error, so a second call while a player exists tests the
  // refusal of a taken slot. The defaults are no flags and volume byte 100.
  int create(uint32_t song_index, uint32_t flags = 0, int32_t volume = 100) {
    return music_player_create(&player, &library, song(song_index), &sequence, engine, &rig.context, system(),
                               &frame, 4, volume, flags, &error);
  }
  // The address of a plain int stands for the system, so nothing reached from these tests may read
  // a SoundSystem through it.
  SoundSystem* system() { return (SoundSystem*)&system_word; }
  // Runs the open step once per frame, pumping the file service, until done or an error.
  bool open_until_done() {
    // A stalled open ends as false after two minutes. On false, error holds what the last step
    // reported, which is why callers print it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      int32_t done = 0;
      if (!music_player_open_step(player, &done, &error)) return false;
      if (done) return true;
      int32_t pump_error = 0;
      file_service_pump(rig.service, &pump_error);
    }
    return false;
  }

  InfFileRig rig;
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
  SoundEngine* engine = nullptr;
  SoundSequenceDouble seq;
  const SoundMusicOps* before = nullptr;
  SoundPlayParams frame = {};
  float mix = 0.5f;
  int sequence = 0;
  int system_word = 0;
  GameRandom random = {};
  MusicPlayer* player = nullptr;
  int32_t error = 0;
};

TEST_F(MusicPlayerTest, OpensMainThenLoopStreamAndPlaysTheFirstEarlyCueOnce) {
  seq.depth = 2;
  ASSERT_EQ(create(0), 1) << error;
  EXPECT_EQ(seq.mix_depth, 2);  // the level of the frame's own depth
  EXPECT_STREQ(player->path_prefix, "data/audio/music.big/m/");
  ASSERT_EQ(seq.scaled.size(), 1u);
  EXPECT_EQ(seq.scaled[0], 0.5f);  // Pathlevel 50
  int32_t value = 0, started = 0;
  // Nothing is open yet, so the cue is held and answered as started; cue 7 reaches the sequence
  // only once the open has finished.
  ASSERT_EQ(music_player_cue(player, 7, 0, &value, &started, &error), 1);
  EXPECT_EQ(started, 1);
  ASSERT_EQ(music_player_cue(player, 8, 0, &value, &started, &error), 1);
  EXPECT_EQ(started, 0);  // a second early cue is dropped
  EXPECT_TRUE(seq.cues.empty());
  ASSERT_TRUE(open_until_done()) << error;
  EXPECT_EQ(seq.loads, 1);
  // The size of the song00.seq made in SetUp, so the whole sequence file was loaded.
  EXPECT_EQ(seq.loaded_bytes, 700u);
  ASSERT_EQ(seq.opened_ids, (std::vector<uint32_t>{MUSIC_MAIN_ID, MUSIC_LOOP_ID}));
  EXPECT_EQ(seq.opened_paths[0], "data/audio/music.big/m/song00.asf");
  EXPECT_EQ(seq.opened_paths[1], "data/audio/music.big/m/song00_loop.asf");
  EXPECT_EQ(seq.opened_values, (std::vector<int32_t>{500, 10}));
  EXPECT_EQ(seq.cues, (std::vector<int32_t>{7}));
  int32_t done = 0;
  ASSERT_EQ(music_player_open_step(player, &done, &error), 1);
  EXPECT_EQ(seq.cues.size(), 1u);  // not again
  ASSERT_EQ(seq.volumes.size(), 1u);
  EXPECT_EQ(seq.volumes[0], 25.0f);  // 50 / 100 x 100 x 0.5
  EXPECT_EQ(seq.lowpasses, (std::vector<int32_t>{0}));
  // From here the open step must stop pushing volumes, or it would undo the fade.
  ASSERT_EQ(music_player_fade_out(player, 300, &error), 1);
  ASSERT_EQ(music_player_open_step(player, &done, &error), 1);
  EXPECT_EQ(seq.volumes.size(), 1u);  // fading: the volume no longer follows
}

TEST_F(MusicPlayerTest, SecondArchiveForSongBigOtherThanOneAndASynchronousOpen) {
  // With flag 1 the sequence file is already loaded when creation returns: the test pumps nothing,
  // yet the phase is 3 and all 900 bytes of song01.seq are in.
  ASSERT_EQ(create(1, 1), 1) << error;
  EXPECT_STREQ(player->path_prefix, "data/audio/music2.big/m/");
  EXPECT_EQ(player->open_phase, 3);
  EXPECT_EQ(seq.loaded_bytes, 900u);
}

TEST_F(MusicPlayerTest, MutedPlayerAnswersStartedWithoutSendingUnlessForced) {
  ASSERT_EQ(create(0), 1);
  ASSERT_TRUE(open_until_done());
  // Set after the open, so cue 3 is withheld for the muting and not for being early. The caller
  // still sees it as started; the forced cue 4 goes through.
  player->muted = 1;
  int32_t value = 0, started = 0;
  ASSERT_EQ(music_player_cue(player, 3, 0, &value, &started, &error), 1);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(seq.cues.empty());
  ASSERT_EQ(music_player_cue(player, 4, 1, &value, &started, &error), 1);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(seq.cues, (std::vector<int32_t>{4}));
}

TEST_F(MusicPlayerTest, APauseInProgressContinuesForTheSameValueAndRefusesTheOpposite) {
  ASSERT_EQ(create(0), 1);
  ASSERT_TRUE(open_until_done());
  // Two delays in a row: the first call finds the pause not taken, the third gets it taken but its
  // event still pending, and the fourth finishes the event. That makes two pause requests, from
  // calls one and three, and two event requests, from calls three and four.
  seq.paused_not_taken = 1;
  seq.pause_event_pending = 1;
  EXPECT_EQ(music_player_set_paused(player, 1, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(music_player_set_paused(player, 0, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(seq.paused_calls.size(), 1u);  // the opposite asked nothing
  EXPECT_EQ(music_player_set_paused(player, 1, &error), 0);  // taken, the event not done yet
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(music_player_set_paused(player, 1, &error), 1) << error;
  EXPECT_EQ(seq.paused_calls, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(seq.pause_events, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(player->pause_phase, 0);
  // A failed event sets the sequence back and reports the error.
  seq.pause_event_error = ZARN_EIO;
  // Unpausing is taken but its event fails, so the player cancels and asks for 1 again, the value
  // held before. Phase 0 lets a new request in either direction begin.
  EXPECT_EQ(music_player_set_paused(player, 0, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(seq.cancels, 1);
  EXPECT_EQ(seq.paused_calls.back(), 1);
  EXPECT_EQ(player->pause_phase, 0);
}

TEST_F(MusicPlayerTest, RetirementWaitsForTheSystemAndTheBoundMainStream) {
  ASSERT_EQ(create(0), 1);
  ASSERT_TRUE(open_until_done());
  MusicRetireResult r = {};
  // A system still using the player refuses retirement before it begins, so retiring stays 0 and
  // the player remains usable.
  seq.uses_player = 1;
  EXPECT_EQ(music_player_retire(&player, &r), ZARN_EBUSY);
  EXPECT_EQ(player->retiring, 0);
  seq.uses_player = 0;
  // A bound main stream holds retirement up after it has begun. The streams are stopped once, and
  // repeated calls only wait for the binding to end, as stop_ids shows below.
  seq.main_bound = 1;
  EXPECT_EQ(music_player_retire(&player, &r), ZARN_EBUSY);
  EXPECT_EQ(music_player_retire(&player, &r), ZARN_EBUSY);
  ASSERT_NE(player, nullptr);
  int32_t value = 0, started = 0;
  EXPECT_EQ(music_player_cue(player, 1, 1, &value, &started, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);  // retirement began
  seq.main_bound = 0;
  // Success clears the caller's pointer as well as the library's active player, so neither is left
  // pointing at a released player.
  EXPECT_EQ(music_player_retire(&player, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(seq.stop_ids, (std::vector<uint32_t>{MUSIC_MAIN_ID, MUSIC_LOOP_ID}));  // each once
  EXPECT_EQ(library.active_player, nullptr);
}

TEST_F(MusicPlayerTest, EveryEntryAnswersOneOffTheEngineThread) {
  ASSERT_EQ(create(0), 1);
  std::vector<int32_t> errors;
  // The player was created on the test's thread, so this one is refused. The vector needs no lock
  // because it is read only after the join.
  std::thread other([&] {
    int32_t e = 0, done = 0, value = 0, started = 0;
    music_player_open_step(player, &done, &e);
    errors.push_back(e);
    music_player_cue(player, 1, 1, &value, &started, &e);
    errors.push_back(e);
    music_player_set_paused(player, 1, &e);
    errors.push_back(e);
    music_player_load_bank(player, &random, &e);
    errors.push_back(e);
    music_player_fade_out(player, 10, &e);
    errors.push_back(e);
    MusicRetireResult r = {};
    // Retirement gives its status as the return value, where the other five entries write it
    // through the error pointer.
    errors.push_back(music_player_retire(&player, &r));
  });
  other.join();
  EXPECT_EQ(errors, std::vector<int32_t>(6, ZARN_EPERM));
  EXPECT_NE(player, nullptr);
}

TEST_F(MusicPlayerTest, AnOpenNotTakenWithoutErrorLatchesFive) {
  ASSERT_EQ(create(0), 1);
  // The sequence declines without naming an error, so the player supplies ZARN_EIO. Clearing the
  // flag does not help afterwards: the latched error ends each later step before another open is
  // asked for.
  seq.open_not_taken = 1;
  EXPECT_FALSE(open_until_done());
  EXPECT_EQ(error, ZARN_EIO);
  seq.open_not_taken = 0;
  int32_t done = 0;
  EXPECT_EQ(music_player_open_step(player, &done, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_TRUE(seq.opened_ids.empty());
  MusicRetireResult r = {};
  // Retirement itself succeeds, and the latched error comes back in first_error, so it is not lost
  // with the player.
  EXPECT_EQ(music_player_retire(&player, &r), 0);
  EXPECT_EQ(r.first_error, ZARN_EIO);
}

TEST_F(MusicPlayerTest, CreationRefusals) {
  // An equal copy at another address: the frame must be the top one itself, not merely hold the
  // same values.
  SoundPlayParams other = frame;
  EXPECT_EQ(music_player_create(&player, &library, song(0), &sequence, engine, &rig.context, system(), &other, 4, 100,
                                0, &error),
            0);
  EXPECT_EQ(error, ZARN_EINVAL);  // not the top frame
  seq.depth = 4;
  EXPECT_EQ(create(0), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(player, nullptr);
  // Depth 3 is accepted where 4 was refused, which puts the limit between them.
  seq.depth = 3;
  ASSERT_EQ(create(0), 1);
  EXPECT_EQ(create(0), 0);  // the slot is taken
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST_F(MusicPlayerTest, LoopBankStepsTheRandomOnceAndLoadsIntoTheBankSlot) {
  ASSERT_EQ(create(0), 1);
  ASSERT_TRUE(open_until_done());
  // The copy is stepped once as the model. If the busy first call and the retry each stepped the
  // generator, the next values drawn from the two would differ.
  GameRandom expect = random;
  random_next(&expect);
  seq.bank_loads_pending = 1;
  EXPECT_EQ(music_player_load_bank(player, &random, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  ASSERT_EQ(music_player_load_bank(player, &random, &error), 1) << error;
  EXPECT_EQ(random_next(&random), random_next(&expect));  // stepped exactly once
  // The retry asks for the same file as the busy call, so the random choice is kept between calls.
  EXPECT_EQ(seq.bank_paths, (std::vector<std::string>(2, "data/audio/music.big/m/song00_loop.asf")));
  EXPECT_EQ(player->bank_state, 1);
  ASSERT_EQ(music_player_sequence_command(player, &error), 1);
  EXPECT_EQ(player->bank_state, 2);
  // Once the command has moved the bank from state 1 to 2, loading again succeeds without asking
  // for a file; the count stays at 2.
  EXPECT_EQ(music_player_load_bank(player, &random, &error), 1);
  EXPECT_EQ(seq.bank_paths.size(), 2u);
  MusicRetireResult r = {};
  EXPECT_EQ(music_player_retire(&player, &r), 0);
  EXPECT_EQ(seq.bank_retires, 1);
}

TEST_F(MusicPlayerTest, LoopBankRefusals) {
  ASSERT_EQ(create(0), 1);
  EXPECT_EQ(music_player_load_bank(player, nullptr, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // The first index past the end; valid slots run from 0 to MUSIC_BANK_SLOTS - 1. Both the load
  // and the sequence command check it.
  player->bank_slot = MUSIC_BANK_SLOTS;
  EXPECT_EQ(music_player_load_bank(player, &random, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(music_player_sequence_command(player, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // A valid slot again, so the loop count of 2 is the only reason left for the refusal.
  player->bank_slot = 4;
  song(0)->loop_count = 2;
  EXPECT_EQ(music_player_load_bank(player, &random, &error), 0);
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_TRUE(seq.bank_paths.empty());
  song(0)->loop_count = 1;
}

TEST_F(MusicPlayerTest, BeatRemainingOfTheActiveSong) {
  // Starts at 1 so that the 0 below proves the call wrote it when no song is active.
  int32_t active = 1;
  float ms = 0;
  ASSERT_EQ(music_library_beat_remaining(&library, engine, &active, &ms), 0);
  EXPECT_EQ(active, 0);
  ASSERT_EQ(create(0), 1);
  song(0)->bpm = 120.0f;
  // At 120 beats a minute a beat lasts 60000 / 120 = 500 ms, and the answer is 500 less the
  // position within the beat. 1250 is 250 into its beat and leaves 250; exactly on a beat, as at
  // 500, a whole beat remains and not 0.
  const float cases[][2] = {{0, 500}, {250, 250}, {499, 1}, {500, 500}, {1250, 250}};
  for (const auto& c : cases) {
    seq.position_ms = c[0];
    ASSERT_EQ(music_library_beat_remaining(&library, engine, &active, &ms), 0);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(ms, c[1]) << c[0];
  }
  EXPECT_EQ(music_library_beat_remaining(&library, nullptr, &active, &ms), ZARN_EINVAL);
  SoundEngine* other = nullptr;
  ASSERT_EQ(sound_engine_create(&other), 0);
  // The engine exists but is not the one the active player was created with, so there is no
  // position to answer from.
  EXPECT_EQ(music_library_beat_remaining(&library, other, &active, &ms), ZARN_ENODATA);
  EXPECT_EQ(sound_engine_destroy(&other), 0);
}

// The main stream through the real channel group: the song's stream file reaches a bound
// voice, and the channel's volume is Pathlevel / 100 x volume byte x mix level.
class MusicPlayerChannelTest : public MusicPlayerTest, public ChannelCoreRig {
 public:
  // Adds the main stream's file, which the scripted sequence alone does not need. Four blocks of 4
  // units at 28 samples each give 448 samples.
  std::vector<XisoInputFile> more_files() override {
    AdpcmTestItem item;
    item.blocks = {4, 4, 4, 4};
    item.seed = 5;
    return {bytes_file_of("data/audio/music.big/m/song00.asf", adpcm_test_item(item))};
  }
  void SetUp() override {
    MusicPlayerTest::SetUp();
    start_channels(rig.service, 4);
    // A fatal assertion returns only from the function it is in, so without this check the lines
    // below would go on and use a core that was never started.
    if (HasFatalFailure()) return;
    set.music_enable = &enable;
    seq.set = &set;
    seq.group = &device.channels;
    seq.engine = core->engine;
  }
  void TearDown() override {
    // Goes from the user down to what it uses: the track lets go of its channel, then the channel
    // group, the core and finally the base fixture's file service end.
    sound_stream_track_release_by(&set, 0, std::chrono::steady_clock::now() + std::chrono::minutes(2));
    EXPECT_EQ(set.slots[0], nullptr);
    EXPECT_EQ(channel_group_destroy(&device.channels), 0);
    stop_core();
    MusicPlayerTest::TearDown();
  }
  SoundStreamSet set = {};
  int32_t enable = 1;
};

TEST_F(MusicPlayerChannelTest, TheMainStreamPlaysOnAChannelAtTheSongsLevel) {
  mix = 0.75f;
  ASSERT_EQ(create(0, 0, 80), 1) << error;
  ASSERT_TRUE(open_until_done()) << error;
  ASSERT_EQ(set.slots[0], &seq.tracks[0]);
  int32_t channel = seq.tracks[0].low;
  // Checked before the index below, since a track without a channel would have a negative number
  // here.
  ASSERT_GE(channel, 0);
  SoundChannel& ch = device.channels.channels[channel];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Both calls are needed each round: the pump delivers the stream's data, and the device's hooks
  // carry it on until the channel has a playing voice.
  while (!(ch.voice && ch.voice->playing) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(sound_device_hooks_run(&device), 0);
    int32_t pump_error = 0;
    file_service_pump(rig.service, &pump_error);
  }
  ASSERT_TRUE(ch.voice && ch.voice->playing);
  int32_t done = 0;
  // One more step after the voice plays, so the level is checked on a channel that is really
  // sounding.
  ASSERT_EQ(music_player_open_step(player, &done, &error), 1) << error;
  EXPECT_EQ(seq.volumes.back(), 30.0f);  // 50 / 100 x 80 x 0.75
  // The casts keep the low 32 bits of the answer and read them as a signed volume.
  EXPECT_EQ((int32_t)(uint32_t)sound_channel_get_volume(&device.channels, (uint32_t)channel), 30);
  EXPECT_EQ(seq.tracks[0].volume, 30);
  MusicRetireResult r = {};
  // Retired here, so the player is gone before TearDown releases the stream set and the channels.
  ASSERT_EQ(music_player_retire(&player, &r), 0);
}

}  // namespace
