// The music player's per-frame work and the refresh of a sequence's stream tracks.
//
// MusicFrameStep: the open step of an opened song (low-pass and volume into the sequence),
// over the scripted sequence. Budget: under 0.05% of a 16.7 ms frame (8 us).
// StreamRefresh24: sound_stream_set_refresh of 24 channel tracks on a real channel group.
// Budget: under 0.2% of a frame (33 us).
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_stream.h"
#include "files/file_service.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sound_output_doubles.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/synthetic_volume.h"

namespace {

void MusicFrameStep(benchmark::State& state) {
  x87_environment_init();
  InfFileRig rig;
  if (!rig.start({inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("/m/", 1))),
                  synthetic_generated_file("data/audio/music.big/m/song00.seq", 700, 3)})) {
    state.SkipWithError("no file service");
    return;
  }
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
  SoundEngine* engine = nullptr;
  if (!music_library_open(&library, &owner, rig.service, &priority) || sound_engine_create(&engine) != 0) {
    state.SkipWithError("no library");
    return;
  }
  SoundSequenceDouble seq;
  SoundPlayParams frame;
  sound_play_params_init(&frame);
  float mix = 0.5f;
  seq.top_frame = &frame;
  seq.mix_level = &mix;
  const SoundMusicOps* before = sound_music_ops_install(&seq.ops);
  int sequence = 0, system = 0;
  MusicPlayer* player = nullptr;
  int32_t error = 0, done = 0;
  if (!music_player_create(&player, &library, library.songs[0].detail, &sequence, engine, &rig.context,
                           (SoundSystem*)&system, &frame, 4, 100, 1, &error)) {
    state.SkipWithError("no player");
  } else {
    for (auto _ : state) {
      music_player_open_step(player, &done, &error);
      if (seq.volumes.size() > 4096) seq.volumes.clear();
      if (seq.lowpasses.size() > 4096) seq.lowpasses.clear();
    }
    MusicRetireResult r = {};
    music_player_retire(&player, &r);
  }
  sound_music_ops_install(before);
  music_library_free(&library);
  sound_engine_destroy(&engine);
}
BENCHMARK(MusicFrameStep);

void StreamRefresh24(benchmark::State& state) {
  x87_environment_init();
  StreamServiceRig rig;
  SharedBlockProvider* provider = nullptr;
  SoundCore* core = nullptr;
  SoundDevice device = {};
  AdpcmTestItem item;
  item.blocks = {4};
  if (!rig.open({bytes_file_of("t.str", adpcm_test_item(item))}) || shared_block_provider_create(&provider) != 0) {
    state.SkipWithError("no rig");
    return;
  }
  SoundOutputDouble* output = new SoundOutputDouble(provider);
  if (sound_core_create(&core, &device.shared) != 0 || sound_core_start_mix_ring(core, provider) != 0 ||
      sound_engine_start_output(core->engine) != 0) {
    state.SkipWithError("no core");
    return;
  }
  device.attached = 1;
  channel_group_init(&device.channels, &device, core->engine, rig.service, &core->feed, SOUND_STREAM_SLOTS);
  SoundStreamSet set = {};
  std::vector<SoundStreamTrack> tracks(SOUND_STREAM_SLOTS);
  std::vector<std::vector<uint8_t>> buffers(SOUND_STREAM_SLOTS, std::vector<uint8_t>(1 << 16));
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS; ++i) {
    int32_t slot = -1;
    sound_stream_track_open_channel(&set, &tracks[i], &device.channels, "t", nullptr, 2, 16, buffers[i].data(),
                                    buffers[i].size(), &slot);
    if (slot < 0) state.SkipWithError("open failed");
  }
  for (auto _ : state) benchmark::DoNotOptimize(sound_stream_set_refresh(&set, core->engine));
  ChannelReleaseResult record = {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS; ++i) {
    int32_t done = 0;
    while (set.slots[i] && !done && std::chrono::steady_clock::now() < deadline)
      sound_stream_track_release(&set, (int32_t)i, &record, &done);
  }
  channel_group_destroy(&device.channels);
  sound_core_destroy(&core);
  delete output;
  shared_block_provider_destroy(&provider);
}
BENCHMARK(StreamRefresh24)->Unit(benchmark::kMicrosecond);

}  // namespace
