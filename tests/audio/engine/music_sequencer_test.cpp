// The music player over the real sequencer through the wired sequence entries: the player
// loads the song's sequence bank from a test music archive into the sequencer, opens the
// music track on a channel of an attached device, and the music volume, filter and pause
// reach that channel as the channel group reports them; a cue's event queues the music's
// segments on the channel through the host refresh; the player's retirement closes the
// track (waiting while the channel's release asks to be called again), which unloads the
// bank and removes the sequencer's hooks.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/sound_engine_wiring.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/tick_thread.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_teardown.h"

namespace {

TEST(MusicSequencer, ThePlayersMusicTrackTakesVolumeFilterAndPauseOnItsChannel) {
  ASSERT_EQ(x87_environment_init(), 1);
  SequenceBankSpec spec = sequence_bank_sample(0);
  spec.queues[1].commands = {{0x11000001u, 0, 4u << 8, 0x00FF0000u}};  // event 1: the music plays segment 0
  std::vector<uint8_t> bank = sequence_bank_write(spec);
  AdpcmTestItem item;
  item.blocks = {8, 8};
  InfFileRig rig;
  ASSERT_TRUE(rig.start({inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("/m/", 1))),
                         bytes_file_of("data/audio/music.big/m/song00.seq", bank),
                         bytes_file_of("data/audio/music.big/m/song00.asf", adpcm_test_item(item))}));
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
  ASSERT_EQ(music_library_open(&library, &owner, rig.service, &priority), 1) << library.error;
  MusicSongDetail* song = library.songs[0].detail;

  auto doubles = std::make_unique<SoundDeviceDoubles>();
  auto device = std::make_unique<SoundDevice>();
  TickThread tick = {};
  SoundStreamSetHolder holder = {};
  int32_t enable = 1;
  SoundStreamRegistry map = {};
  SoundSequenceDouble system;
  SoundPlayParams frame;
  float mix = 1.0f;
  SoundMusicOps ops = {};
  struct OpsRestore {
    const SoundMusicOps* before = nullptr;
    bool installed = false;
    ~OpsRestore() {
      if (installed) sound_music_ops_install(before);
    }
  } restore;
  ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, rig.service, nullptr), 0);
  // Declared after everything the device reaches: stops its thread and detaches it
  // whatever failed.
  SoundDeviceGuard guard(device.get());
  SoundEngine* engine = device->core->engine;

  tick.context = &doubles->context;
  tick.rate = 60;
  holder.set.music_enable = &enable;
  sound_stream_registry_init(&map);
  SoundSequencer* seq = nullptr;
  int32_t error = 0;
  ASSERT_EQ(sound_sequencer_create(&seq, &tick, &error), 1);
  ASSERT_EQ(sound_sequencer_bind(seq, engine, device->group, &device->control, &holder, &map), 0);

  // The sound system's side stays scripted; the sequence entries are the wired ones.
  sound_play_params_init(&frame);
  system.top_frame = &frame;
  system.mix_level = &mix;
  ops = system.ops;
  sound_engine_music_sequence_fill(&ops);
  EXPECT_NE(ops.sequence_cue, system.ops.sequence_cue);  // a cue posts the music bank's event
  EXPECT_NE(ops.sequence_load, system.ops.sequence_load);
  restore.before = sound_music_ops_install(&ops);
  restore.installed = true;

  int sys = 0;
  MusicPlayer* player = nullptr;
  ASSERT_EQ(music_player_create(&player, &library, song, seq, engine, &rig.context, (SoundSystem*)&sys, &frame, 4,
                                100, 0, &error),
            1)
      << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int32_t done = 0;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    int32_t pump_error = 0;
    file_service_pump(rig.service, &pump_error);
    ASSERT_EQ(music_player_open_step(player, &done, &error), 1) << error;
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(done, 1);
  EXPECT_EQ(seq->banks[0].targets, 0x11000000u);
  EXPECT_EQ(seq->banks[0].size, bank.size());
  SequenceTrack* music = sound_sequencer_find_track(seq, SEQUENCER_MUSIC_TARGET);
  ASSERT_NE(music, nullptr);
  EXPECT_EQ((void*)music, player->main_stream);
  EXPECT_EQ(music->play.lead, 500);
  EXPECT_EQ((music->play.flags >> 14) & 0x1F, 2u);
  ASSERT_FALSE(music->stream.manual);
  ASSERT_GE(music->stream.low, 0);
  uint32_t channel = (uint32_t)music->stream.low;
  SoundChannel& ch = device->group->channels[channel];
  EXPECT_EQ(device->control.tick_callback_count, 1u);

  // The player's every-frame step: the song's low-pass and volume.
  ASSERT_EQ(music_player_open_step(player, &done, &error), 1) << error;
  EXPECT_EQ(ch.params.cutoff, (uint16_t)song->lowpass);
  EXPECT_EQ((int32_t)(uint32_t)sound_channel_get_volume(device->group, channel), song->path_level);  // x 100 / 100

  ASSERT_EQ(sound_sequencer_set_music_volume(seq, 77.9f, &error), 1) << error;
  uint64_t volume = sound_channel_get_volume(device->group, channel);
  EXPECT_EQ(volume >> 32, 0u);
  EXPECT_EQ((int32_t)(uint32_t)volume, 77);
  int32_t current = -1;
  ASSERT_EQ(sound_sequencer_set_music_filter(seq, 2500, &current, &error), 1) << error;
  EXPECT_EQ(ch.params.cutoff, 2500);
  EXPECT_EQ(current, 2500);
  ASSERT_EQ(sound_sequencer_pause_music(seq, 1, &done, &error), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ch.params.pitch, 0);
  ASSERT_EQ(sound_sequencer_pause_music(seq, 0, &done, &error), 1);
  EXPECT_EQ(ch.params.pitch, 4096);
  // The player's pause goes the same way, with its pause claim on the loop slot.
  ASSERT_EQ(music_player_set_paused(player, 1, &error), 1) << error;
  EXPECT_EQ(ch.params.pitch, 0);
  ASSERT_EQ(music_player_set_paused(player, 0, &error), 1) << error;
  EXPECT_EQ(ch.params.pitch, 4096);
  // While another requester's pause claim runs, the pause entry is not done yet, which is no
  // failure: the player calls it again.
  seq->claim_active = 1;
  seq->claim_owner = &sys;
  int32_t taken = -1;
  EXPECT_EQ(ops.sequence_pause_event(ops.context, seq, SEQUENCER_MUSIC_TARGET, 1, &taken), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(ch.params.pitch, 4096);
  seq->claim_active = 0;
  seq->claim_owner = nullptr;

  // A cue posts its event; the host refresh runs it, the music track queues its segment's
  // stream on the channel held, and the same refresh lets the held item play.
  int32_t cue_value = 0;
  ASSERT_EQ(sound_engine_lock(engine), 0);
  EXPECT_EQ(ops.sequence_cue(ops.context, seq, 1, &cue_value), 0);
  ASSERT_EQ(sound_engine_unlock(engine), 0);
  EXPECT_EQ(cue_value, 0);
  EXPECT_EQ(seq->banks[0].active_count, 1u);
  doubles->context.tick_count.store(600);
  EXPECT_EQ(sound_sequencer_host_tick(seq, 0, 0), 0u);
  EXPECT_EQ(seq->banks[0].error, 0);
  EXPECT_EQ(seq->banks[0].active_count, 0u);
  EXPECT_EQ(music->play.segment, 0);
  EXPECT_GE(music->play.started_id, 0);
  EXPECT_EQ(music->play.pending_start, 0u);  // released in the same refresh, after the events
  ChannelStreamResult queued = sound_channel_query_stream(device->group, channel);
  EXPECT_EQ(queued.error, 0);
  EXPECT_EQ(queued.stream.first_id, music->play.started_id);
  // The test's item is far shorter than the bank says: the next refreshes queue what follows.
  int32_t first = music->play.started_id;
  for (uint32_t ticks = 605; ticks <= 615; ticks += 5) {
    doubles->context.tick_count.store(ticks);
    EXPECT_EQ(sound_sequencer_host_tick(seq, 0, 0), 0u);
  }
  EXPECT_EQ(seq->banks[0].error, 0);
  EXPECT_NE(music->play.started_id, first);
  EXPECT_EQ(doubles->context.first_error.load(), 0);

  // Retirement: the stop, then the close until the channel is released.
  MusicRetireResult r = {};
  while (std::chrono::steady_clock::now() < deadline) {
    int rc = music_player_retire(&player, &r);
    if (r.done) break;
    ASSERT_EQ(rc, ZARN_EBUSY);
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(r.done, 1);
  EXPECT_EQ(r.first_error, 0);
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(seq->banks[0].data, nullptr);
  EXPECT_EQ(holder.set.slots[0], nullptr);
  EXPECT_EQ(device->control.tick_callback_count, 0u);
  SequenceStatus st = {};
  EXPECT_EQ(sound_sequencer_destroy(&seq, &st), 1) << st.first_error;

  EXPECT_EQ(sound_device_detach_by(device.get(), deadline), 1);
  music_library_cancel_by(&library, rig.service, deadline);
  EXPECT_EQ(music_library_free(&library), 1) << library.error;
  EXPECT_TRUE(rig.stop());
}

}  // namespace
