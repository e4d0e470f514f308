// The sound device attached over the real output, DSP, stream and block provider, its
// stream on SDL's disk driver: a bank instrument started with sound_instrument_play reaches
// the file as the engine's own render of the ring taken through an independent model of
// the output's mix (ring voice at full level, the device's headroom) and the mode-0 speaker
// stage (24-bit conversion, weights, convergent rounding, saturation, 16-bit words).
// The disk device is slowed below real time so that the mix thread, which only fills
// ahead of the device's cursor, is never the one that lags.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/dsp/speaker.h"
#include "audio/engine/sound_engine_wiring.h"
#include "audio/engine/voice/sound_mix.h"
#include "audio/engine/voice/sound_play.h"
#include "files/shared_buffer.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/files.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/test_env.h"

namespace {

// ---- the ring as the engine rendered it --------------------------------------------------

// Written by the mix thread under the engine lock; read by the test under the same lock.
std::vector<int16_t> g_ring_frames;

int capturing_render(SoundEngine* e, float* const* buffers, uint32_t count, uint32_t frames, int16_t* out,
                     uint64_t capacity) {
  int rc = sound_engine_render(e, buffers, count, frames, out, capacity);
  if (rc == 0) g_ring_frames.insert(g_ring_frames.end(), out, out + (size_t)frames * MIX_RING_CHANNELS);
  return rc;
}

// ---- the model ------------------------------------------------------------------------------

struct ModelSpeaker {
  uint32_t mode, gain_enable;
  int32_t gain;
};

int64_t saturate24(int64_t v) { return v < -0x800000 ? -0x800000 : (v > 0x7FFFFF ? 0x7FFFFF : v); }

// Convergent rounding of an accumulator with 24 fraction bits, then saturation.
int64_t round24(int64_t acc) {
  int64_t sum = acc + 0x800000;
  int64_t q = sum >> 24;  // floor
  if ((sum & 0xFFFFFF) == 0) q &= ~(int64_t)1;
  return saturate24(q);
}

// One ring frame (channels front left, front right, centre, low frequency, rear left, rear
// right) to the device's left and right words.
void model_frame(const int16_t* ring, const ModelSpeaker& sp, int16_t out[2]) {
  // The ring voice sends channel m to mixbin m at level 0: 10^0 / 2^1 with the headroom
  // of one step on mixbins 0..30. Nothing reaches the reverb's input mixbin, whose
  // output into the speaker mixbins is silence.
  const float gain = 0.5f;
  int64_t mixbin[6];
  for (int m = 0; m < 6; ++m) {
    float v = (float)ring[m] * (1.0f / 32768.0f);
    v = v * gain + 0.0f;
    double w = (double)v * 8388608.0;
    mixbin[m] = w >= 8388607.0 ? 0x7FFFFF : (w <= -8388608.0 ? -0x800000 : (int64_t)w);
  }
  // Front left, centre, front right, back left, back right.
  const int64_t ch[5] = {mixbin[0], mixbin[2], mixbin[1], mixbin[4], mixbin[5]};
  int64_t weights[5][2] = {{0x7FFFFF, 0}, {5931641, 5931641}, {0, 0x7FFFFF}, {5931641, 0}, {0, 5931641}};
  if (sp.gain_enable) {
    for (auto& w : weights) {
      for (int64_t& x : w) x = round24(2 * x * sp.gain);
    }
  }
  for (int side = 0; side < 2; ++side) {
    int64_t acc = 0;
    for (int c = 0; c < 5; ++c) acc += 2 * weights[c][side] * ch[c];
    out[side] = (int16_t)(round24(acc) >> 8);
  }
}

size_t first_sound(const std::vector<int16_t>& s, size_t width) {
  size_t i = 0;
  while (i < s.size() && s[i] == 0) ++i;
  return i / width;
}
size_t last_sound(const std::vector<int16_t>& s, size_t width) {
  size_t i = s.size();
  while (i > 0 && s[i - 1] == 0) --i;
  return i == 0 ? 0 : (i - 1) / width;
}

std::vector<int16_t> read_words(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> words(bytes.size() / 2);
  memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

// ---- the run --------------------------------------------------------------------------------

struct DiskCase {
  const char* name;
  bool settings;  // the caller's speaker parameters, else the defaults (mode 0, no gain)
  ModelSpeaker speaker;
  int32_t pans[2];  // the pan indices of the instrument's two layers
};

// SDL's disk driver for the scope, then the dummy driver the other tests expect.
struct DiskDriver {
  explicit DiskDriver(const std::string& path) {
    test_env_set("SDL_AUDIODRIVER", "disk");
    test_env_set("SDL_DISKAUDIOFILE", path.c_str());
    test_env_set("SDL_DISKAUDIODELAY", "40");  // 512 frames every 40 ms: a quarter of real time
  }
  ~DiskDriver() {
    test_env_set("SDL_AUDIODRIVER", "dummy");
    test_env_unset("SDL_DISKAUDIOFILE");
    test_env_unset("SDL_DISKAUDIODELAY");
  }
};

class SoundEngineDiskTest : public ::testing::TestWithParam<DiskCase> {};

TEST_P(SoundEngineDiskTest, AnInstrumentReachesTheDiskFileThroughTheMixAndTheSpeakerStage) {
#ifdef _WIN32
  GTEST_SKIP() << "the output runs on the system's own endpoint there";
#endif
  const DiskCase& c = GetParam();
  ASSERT_EQ(x87_environment_init(), 1);
  TempDir dir("sound_disk");
  std::string path = dir.path + "/device.raw";
  DiskDriver driver(path);
  g_ring_frames.clear();

  StreamServiceRig files;
  ASSERT_TRUE(files.open({bytes_file_of("music/none.str", {0})}));
  auto doubles = std::make_unique<SoundDeviceDoubles>();
  SoundEngineWiring wiring = {};
  SoundOutputOps ops = {};
  sound_engine_output_ops_fill(&ops, &wiring);
  SoundNeighbours neighbours = {&ops, &doubles->module_ops, nullptr};
  const SoundNeighbours* before = sound_neighbours_install(&neighbours);
  struct NeighboursRestore {
    const SoundNeighbours* before;
    ~NeighboursRestore() { sound_neighbours_install(before); }
  } restore{before};
  auto device = std::make_unique<SoundDevice>();
  SoundInstanceList list = {};  // the engine's instances link it
  SpeakerParams settings = {c.speaker.mode, c.speaker.gain_enable, c.speaker.gain, 0};
  ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service,
                                c.settings ? &settings : nullptr),
            0);
  // Declared after everything the device reaches: stops its thread and detaches it
  // whatever failed.
  SoundDeviceGuard guard(device.get());
  SoundEngine* engine = device->core->engine;
  ASSERT_EQ(sound_engine_lock(engine), 0);
  device->core->ring->render = capturing_render;
  ASSERT_EQ(sound_engine_unlock(engine), 0);

  // The device plays: the ring's committed position is valid.
  void* ring = sound_core_mix_ring_voice(device->core);
  ASSERT_NE(ring, nullptr);
  uint32_t position = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (ops.output_voice_position(ops.context, ring, &position) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(ops.output_voice_position(ops.context, ring, &position), 0);

  std::vector<SoundLayerSpec> layers(2);
  for (int i = 0; i < 2; ++i) {
    layers[i].sample_count = 2400;
    layers[i].pan = c.pans[i];
  }
  std::vector<uint8_t> bank = sound_instrument_bank({layers});
  SharedBuffer* shared = shared_buffer_create(bank.size());
  memcpy(shared_buffer_data(shared), bank.data(), bank.size());
  uint32_t index = 0;
  int error = 0;
  ASSERT_EQ(bank_blob_table_add_shared(&device->blobs, shared, bank.size(), &index, &error), 1);
  shared_buffer_release(&shared);
  SoundPlayParams params;
  sound_play_params_init(&params);
  params.velocity = 127;
  SoundResult r = {};
  sound_instrument_play(&r, &device->blobs, &device->core->table, &device->voice_setup, &device->random,
                        (int32_t)index, 0, &params, &list);
  ASSERT_EQ(r.error, 0);
  ASSERT_GE(r.code, 0);

  // The engine has rendered the whole instance once two rings' worth of silence follow it.
  std::vector<int16_t> frames;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(sound_engine_lock(engine), 0);
    frames = g_ring_frames;
    ASSERT_EQ(sound_engine_unlock(engine), 0);
    size_t n = frames.size() / MIX_RING_CHANNELS;
    size_t first = first_sound(frames, MIX_RING_CHANNELS), last = last_sound(frames, MIX_RING_CHANNELS);
    if (first < n && n > last + 2 * MIX_RING_FRAMES) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  SoundListStop stop = {};
  while (!stop.done && std::chrono::steady_clock::now() < deadline) {
    sound_instance_list_stop(&device->core->table, &list, &stop);
    if (!stop.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(stop.done, 1);

  const size_t ring_frames = frames.size() / MIX_RING_CHANNELS;
  std::vector<int16_t> expected(ring_frames * 2);
  for (size_t k = 0; k < ring_frames; ++k) model_frame(&frames[k * MIX_RING_CHANNELS], c.speaker, &expected[k * 2]);
  size_t e0 = first_sound(expected, 2), e1 = last_sound(expected, 2);
  ASSERT_LT(e0, ring_frames) << "the instrument was silent";
  // More than one ring channel sounds, so the speaker weights are not all the same.
  int channels = 0;
  for (uint32_t m = 0; m < MIX_RING_CHANNELS; ++m) {
    bool any = false;
    for (size_t k = 0; k < ring_frames && !any; ++k) any = frames[k * MIX_RING_CHANNELS + m] != 0;
    channels += any;
  }
  EXPECT_GE(channels, 2);

  // The file holds, after the device's lead of silence, the model's frames.
  std::vector<int16_t> disk;
  while (std::chrono::steady_clock::now() < deadline) {
    disk = read_words(path);
    size_t d0 = first_sound(disk, 2);
    if (d0 < disk.size() / 2 && disk.size() / 2 >= d0 + (e1 - e0) + 1 + 256) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SoundDetachResult d = {};
  int rc = -1;
  while (!d.done && std::chrono::steady_clock::now() < deadline) {
    rc = sound_device_detach(device.get(), &d);
    if (!d.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(d.done, 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(device->output, nullptr);
  EXPECT_EQ(wiring.output, nullptr);  // destroyed, so no voice or view was left on it
  EXPECT_EQ(device->thread, nullptr);
  EXPECT_EQ(device->provider, nullptr);
  EXPECT_EQ(device->dsp.dsp, nullptr);
  EXPECT_EQ(device->core, nullptr);
  EXPECT_EQ(sound_device_retire_callback(device.get()), 0);
  EXPECT_EQ(sound_device_unregister(device.get()), 0);

  size_t d0 = first_sound(disk, 2);
  ASSERT_LT(d0, disk.size() / 2) << "nothing but silence reached the file";
  ASSERT_GE(disk.size() / 2, d0 + (e1 - e0) + 1);
  size_t mismatches = 0;
  for (size_t k = 0; k <= e1 - e0; ++k) {
    for (int side = 0; side < 2; ++side) {
      int16_t want = expected[(e0 + k) * 2 + side], got = disk[(d0 + k) * 2 + side];
      if (want != got && ++mismatches <= 8) {
        ADD_FAILURE() << "frame " << k << " side " << side << ": " << got << " for " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << (e1 - e0 + 1) << " frames";
}

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

const DiskCase kCases[] = {
    {"DefaultStereo", false, {0, 0, 0}, {30, 64}},
    {"StereoWithGain", true, {0, 1, 0x600000}, {10, 64}},
    {"StereoWithNegativeGain", true, {0, 1, -0x500000}, {100, 120}},
};

INSTANTIATE_TEST_SUITE_P(Speaker, SoundEngineDiskTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase>& i) { return std::string(i.param.name); });

// The model's own corner: a front-left ring sample s becomes floor(s / 2) on the left.
TEST(SoundEngineDiskModel, FrontLeftAloneBecomesHalfOnTheLeft) {
  const int16_t samples[] = {1, -1, 2, 3, -3, 32767, -32768, 12345, -12345};
  for (int16_t s : samples) {
    int16_t ring[6] = {s, 0, 0, 0, 0, 0};
    int16_t out[2];
    model_frame(ring, ModelSpeaker{0, 0, 0}, out);
    int32_t half = s >= 0 ? s / 2 : -((-s + 1) / 2);
    EXPECT_EQ(out[0], half) << s;
    EXPECT_EQ(out[1], 0) << s;
  }
}

}  // namespace
