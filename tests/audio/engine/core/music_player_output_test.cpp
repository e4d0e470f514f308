// A song played end to end: the music player opens its main stream on a channel of an
// attached device over the scripted sequence, and the real channel group, mix ticks and
// engine render carry the song's stream file into the scripted output, whose frames are
// written to a WAV file. Every frame played is held to the stream decoded directly and
// taken through the stream voice's gains at Pathlevel / 100 x volume byte x mix level,
// including after the mix level changes mid-song.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/stream/block_adpcm.h"
#include "files/file_service.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/files.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_teardown.h"

namespace {

constexpr uint32_t kOut = 6;
constexpr uint32_t kRing = 2400;  // frames of the mix ring
// The output position of the engine's centre buffer, the only one a centred mono voice
// reaches besides none.
constexpr uint32_t kCentre = 2;

std::vector<float> decode_mono(const AdpcmTestItem& item) {
  std::vector<float> out;
  BlockAdpcmDecoder d = {};
  for (uint32_t b = 0; b < item.blocks.size(); ++b) {
    std::vector<uint8_t> data = adpcm_test_channel(item, b, 0);
    uint64_t n = (uint64_t)item.blocks[b] * 28, got = 0;
    EXPECT_EQ(block_adpcm_start(&d, data.data(), data.size(), n, 0), 0);
    std::vector<float> s(n);
    EXPECT_EQ(block_adpcm_read(&d, s.data(), n, n, &got), 0);
    out.insert(out.end(), s.begin(), s.begin() + (long)got);
  }
  return out;
}

// A centred mono stream voice's gain toward the centre: the volume curve of the fade
// volume, scaled by the gain byte, times the pan table's centre entry for angle 0.
float centre_gain(const uint8_t* pan_table, int32_t fade, int32_t level, int32_t master) {
  const float k = (float)(1.0L / (127.0L * 127.0L * 127.0L));
  float curve = (float)(fade * 127 * 127) * k;
  curve = ((float)master * curve) * (1.0f / 127.0f);
  float g = (float)((double)level * (double)curve / 127.0);
  return g * (float)((double)pan_table[0] / 255.0);
}

int16_t model_pcm16(float v) {
  float r = nearbyintf(v);  // ties to even
  if (r > 32767.0f) return 32767;
  if (r < -32768.0f) return -32768;
  return (int16_t)r;
}

struct SongCase {
  const char* name;
  int32_t path_level, volume;
  float mix;
  int32_t channel_volume;  // what the channel must be given
  float later_mix;         // set once the song is heard (0: unchanged)
  int32_t later_volume;
};

void PrintTo(const SongCase& c, std::ostream* os) { *os << c.name; }

class MusicPlayerOutputTest : public ::testing::TestWithParam<SongCase> {};

TEST_P(MusicPlayerOutputTest, TheSongsMainStreamReachesTheFileSinkAtTheSongsLevel) {
  const SongCase& c = GetParam();
  ASSERT_EQ(x87_environment_init(), 1);
  AdpcmTestItem item;
  item.blocks = {60, 60, 60, 60, 60};  // 8400 frames at 48000 Hz
  item.seed = 9;
  InfFileRig rig;
  ASSERT_TRUE(rig.start({inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("/m/", 1))),
                         synthetic_generated_file("data/audio/music.big/m/song00.seq", 300, 3),
                         bytes_file_of("data/audio/music.big/m/song00.asf", adpcm_test_item(item))}));
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
  ASSERT_EQ(music_library_open(&library, &owner, rig.service, &priority), 1) << library.error;
  MusicSongDetail* song = library.songs[0].detail;
  song->path_level = c.path_level;

  auto doubles = std::make_unique<SoundDeviceDoubles>();
  auto device = std::make_unique<SoundDevice>();
  SoundSequenceDouble seq;
  SoundPlayParams frame;
  sound_play_params_init(&frame);
  float mix = c.mix;
  SoundStreamSet set = {};
  int32_t enable = 1;
  ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, rig.service, nullptr), 0);
  // Declared after everything the device reaches: stops its thread and detaches it
  // whatever failed.
  SoundDeviceGuard guard(device.get());
  ASSERT_EQ(sound_device_hold_mix(device.get()), 0);
  SoundEngine* engine = device->core->engine;

  seq.top_frame = &frame;
  seq.mix_level = &mix;
  set.music_enable = &enable;
  seq.set = &set;
  seq.group = device->group;
  seq.engine = engine;
  const SoundMusicOps* before = sound_music_ops_install(&seq.ops);
  struct OpsRestore {
    const SoundMusicOps* ops;
    ~OpsRestore() { sound_music_ops_install(ops); }
  } restore{before};

  int sequence = 0, system = 0;
  MusicPlayer* player = nullptr;
  int32_t error = 0;
  ASSERT_EQ(music_player_create(&player, &library, song, &sequence, engine, &rig.context, (SoundSystem*)&system,
                                &frame, 4, c.volume, 0, &error),
            1)
      << error;

  // The song's frames as the output must play them at a channel volume.
  std::vector<float> samples = decode_mono(item);
  const std::vector<int16_t>& played = doubles->output.played;
  auto expected = [&](size_t k, uint32_t p, int32_t volume) -> int16_t {
    if (p != kCentre) return 0;
    float g = centre_gain(engine->pan_table, volume, frame.gain, engine->master_volume);
    return model_pcm16(samples[k] * g);
  };
  size_t e0 = 0;
  while (e0 < samples.size() && expected(e0, kCentre, c.channel_volume) == 0) ++e0;
  ASSERT_LT(e0, samples.size());
  auto first_sound = [&](size_t from) {
    size_t i = from * kOut;
    while (i < played.size() && played[i] == 0) ++i;
    return i / kOut;
  };

  // Engine frames: the file service, the player's open step, the device's hooks and one
  // mix tick run by the test (the device's thread held); the output then plays what the
  // tick's fill wrote, so what is compared never depends on how the machine schedules a
  // thread.
  bool opened = false;
  size_t start = SIZE_MAX;  // the output frame of the song's first frame
  size_t split = SIZE_MAX;  // frames written before the later mix level was taken
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    int32_t pump_error = 0;
    file_service_pump(rig.service, &pump_error);
    int32_t done = 0;
    ASSERT_EQ(music_player_open_step(player, &done, &error), 1) << error;
    if (done && !opened) {
      // The first volume goes in before the channel pump can bind the voice.
      opened = true;
      ASSERT_EQ(music_player_open_step(player, &done, &error), 1) << error;
    }
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
    ASSERT_EQ(device->hook_error.load(), 0);
    ASSERT_EQ(sound_device_mix_tick(device.get()), 0);
    uint32_t cursor = doubles->output.cursor.load() / 12;
    uint32_t ahead = (device->core->ring->write_position + kRing - cursor) % kRing;
    ASSERT_TRUE(ahead == 0 || doubles->output.advance(ahead));
    size_t frames = played.size() / kOut;
    if (start == SIZE_MAX) {
      size_t p0 = first_sound(0);
      if (p0 < frames) {
        ASSERT_GE(p0, e0);
        start = p0 - e0;
      }
    }
    if (c.later_mix > 0.0f && split == SIZE_MAX && start != SIZE_MAX && frames >= start + 960) {
      mix = c.later_mix;
      ASSERT_EQ(music_player_open_step(player, &done, &error), 1) << error;
      ASSERT_EQ(sound_engine_lock(engine), 0);
      cursor = doubles->output.cursor.load() / 12;
      split = frames + (device->core->ring->write_position + kRing - cursor) % kRing;
      ASSERT_EQ(sound_engine_unlock(engine), 0);
    }
    if (start != SIZE_MAX && frames >= start + samples.size() + kRing) break;
  }
  ASSERT_TRUE(opened);
  ASSERT_NE(start, SIZE_MAX) << "the song was never heard";
  ASSERT_GE(played.size() / kOut, start + samples.size() + kRing);
  ASSERT_GE(seq.volumes.size(), 1u);

  // Before the later level is taken every frame is at the first level; a ring's worth
  // after it (room for any gain ramp), every frame is at the later one.
  size_t first_end = c.later_mix > 0.0f ? split - start : samples.size();
  size_t later_from = c.later_mix > 0.0f ? split - start + kRing : samples.size();
  if (c.later_mix > 0.0f) {
    ASSERT_LT(later_from + 1000, samples.size());
  }
  size_t mismatches = 0, compared = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    int32_t volume = 0;
    if (k < first_end) {
      volume = c.channel_volume;
    } else if (k >= later_from) {
      volume = c.later_volume;
    } else {
      continue;
    }
    for (uint32_t p = 0; p < kOut; ++p) {
      int16_t want = expected(k, p, volume), got = played[(start + k) * kOut + p];
      ++compared;
      if (want != got && ++mismatches <= 8) {
        ADD_FAILURE() << "frame " << k << " position " << p << ": " << got << " for " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << compared << " samples";
  EXPECT_EQ(first_sound(start + samples.size()), played.size() / kOut);  // silence after the song

  // The file sink holds exactly what was played.
  std::string dir = temp_dir_make("music_output");
  std::string path = dir + "/song.wav";
  ASSERT_TRUE(doubles->output.write_wav(path));
  std::vector<uint8_t> wav = file_bytes(path);
  temp_dir_remove(dir);
  ASSERT_EQ(wav.size(), 44 + played.size() * 2);
  EXPECT_EQ(memcmp(wav.data() + 44, played.data(), played.size() * 2), 0);

  MusicRetireResult r = {};
  ASSERT_EQ(music_player_retire(&player, &r), 0);
  sound_stream_track_release_by(&set, 0, deadline);
  EXPECT_EQ(set.slots[0], nullptr);
  EXPECT_EQ(sound_device_detach_by(device.get(), deadline), 1);
  music_library_cancel_by(&library, rig.service, deadline);
  EXPECT_EQ(music_library_free(&library), 1) << library.error;
  EXPECT_TRUE(rig.stop());
}

const SongCase kCases[] = {
    {"HalfPathThreeQuarterMix", 50, 80, 0.75f, 30, 0.0f, 0},
    {"FullLevel", 100, 127, 1.0f, 127, 0.0f, 0},
    {"RoundedDown", 73, 100, 0.5f, 36, 0.0f, 0},
    {"MixLevelDropsMidSong", 100, 120, 1.0f, 120, 0.25f, 30},
};

INSTANTIATE_TEST_SUITE_P(Songs, MusicPlayerOutputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SongCase>& i) { return std::string(i.param.name); });

}  // namespace
