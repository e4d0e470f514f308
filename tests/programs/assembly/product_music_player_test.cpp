// The music player over the product's whole music table and a live sound system: its
// creation reads the live record's parameter stack, its open loads the song's sequence
// bank into a sequencer bound to the live system's device and opens the music track on a
// channel of it, and its retirement asks the live record whether the player is still its
// music before it closes the track.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/tick_thread.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_system_rig.h"

TEST(ProductMusicPlayer, ThePlayerOpensAndRetiresOverTheLiveSoundSystem) {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(product_assembly_install(), 0);
  const SoundMusicOps* ops = sound_music_ops();
  ASSERT_NE(ops, sound_music_ops_unbuilt());
  SequenceBankSpec spec = sequence_bank_sample(0);
  std::vector<uint8_t> bank = sequence_bank_write(spec);
  AdpcmTestItem item;
  item.blocks = {8, 8};
  std::vector<XisoInputFile> files = sound_system_files();
  for (XisoInputFile& f : files)
    if (f.path == MUSIC_LIBRARY_PATH) f = inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("/m/", 1)));
  files.push_back(bytes_file_of("data/audio/music.big/m/song00.seq", bank));
  files.push_back(bytes_file_of("data/audio/music.big/m/song00.asf", adpcm_test_item(item)));
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start(files));
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  ASSERT_NE(s, nullptr);
  ASSERT_GE(s->music.library.song_count, 1u);
  MusicSongDetail* song = s->music.library.songs[0].detail;
  ASSERT_NE(song, nullptr);
  SoundDevice* device = &rig.audio->device;
  ASSERT_NE(device->core, nullptr);
  SoundEngine* engine = device->core->engine;

  TickThread tick = {};
  tick.context = &rig.device.context;
  tick.rate = 60;
  int32_t enable = 1;
  SoundStreamSetHolder holder = {};
  holder.set.music_enable = &enable;
  SoundStreamRegistry map = {};
  sound_stream_registry_init(&map);
  SoundSequencer* seq = nullptr;
  int32_t error = 0;
  ASSERT_EQ(sound_sequencer_create(&seq, &tick, &error), 1);
  ASSERT_EQ(sound_sequencer_bind(seq, engine, device->group, &device->control, &holder, &map), 0);

  // The player's frame is the top of the live record's stack.
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  const int32_t depth = s->host.params.depth;
  SoundPlayParams* frame = &s->host.params.frames[depth];
  MusicPlayer* player = nullptr;
  EXPECT_EQ(music_player_create(&player, &s->music.library, song, seq, engine, &rig.device.context, s,
                                &s->host.params.frames[(depth + 1) % SOUND_PARAMS_FRAMES], 4, 100, 0, &error),
            0)
      << "a frame that is not the live record's top";
  EXPECT_EQ(player, nullptr);
  ASSERT_EQ(music_player_create(&player, &s->music.library, song, seq, engine, &rig.device.context, s, frame, 4, 100,
                                0, &error),
            1)
      << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int32_t done = 0;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    int32_t pump_error = 0;
    file_service_pump(rig.files.service, &pump_error);
    ASSERT_EQ(music_player_open_step(player, &done, &error), 1) << error;
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(done, 1);
  EXPECT_EQ(seq->banks[0].size, bank.size());
  SequenceTrack* music = sound_sequencer_find_track(seq, SEQUENCER_MUSIC_TARGET);
  ASSERT_NE(music, nullptr);
  EXPECT_EQ((void*)music, player->main_stream);
  EXPECT_GE(music->stream.low, 0);

  // While the live record names it as its music, the player is not retired.
  MusicRetireResult r = {};
  s->music.player = player;
  EXPECT_EQ(music_player_retire(&player, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0);
  EXPECT_NE(player, nullptr);
  s->music.player = nullptr;
  while (std::chrono::steady_clock::now() < deadline) {
    int rc = music_player_retire(&player, &r);
    if (r.done) break;
    ASSERT_EQ(rc, ZARN_EBUSY);
    host_context_tick(&rig.device.context);
    host_context_notify_run(&rig.device.context, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(r.done, 1);
  EXPECT_EQ(r.first_error, 0);
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(seq->banks[0].data, nullptr);
  SequenceStatus st = {};
  EXPECT_EQ(sound_sequencer_destroy(&seq, &st), 1) << st.first_error;
  ASSERT_EQ(sound_params_pop(&s->host.params), 0);
  EXPECT_TRUE(rig.teardown());
}
