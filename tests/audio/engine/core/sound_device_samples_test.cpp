// Memory or file items played one after another on a channel of an attached device,
// through the mix ticks, engine render and stream reader into the scripted output:
// every frame the output played is held to the items decoded directly and taken through
// an independent model of the channel reader's resampling, the stream voice's gains
// (volume curve, pan table, level) and the 16-bit conversion in the engine's speaker order.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/stream/block_adpcm.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_teardown.h"

namespace {

constexpr uint32_t kOut = 6;
// Output position -> engine buffer (centre, front right, rear right, rear left, front left,
// low frequency): front left, front right, centre, low frequency, rear left, rear right.
constexpr uint32_t kOrder[kOut] = {4, 1, 0, 5, 3, 2};

std::vector<float> decode_mono(const AdpcmTestItem& item) {
  std::vector<float> out;
  BlockAdpcmDecoder d = {};
  for (uint32_t b = 0; b < item.blocks.size(); ++b) {
    std::vector<uint8_t> data = adpcm_test_channel(item, b, 0);
    uint64_t n = (uint64_t)item.blocks[b] * 28, got = 0;
    EXPECT_EQ(block_adpcm_start(&d, data.data(), data.size(), n, item.revision < 3 ? 1 : 0), 0);
    std::vector<float> s(n);
    EXPECT_EQ(block_adpcm_read(&d, s.data(), n, n, &got), 0);
    out.insert(out.end(), s.begin(), s.begin() + (long)got);
  }
  return out;
}

// The gain of a mono stream voice toward each engine buffer (the low-frequency one gets
// none): the volume curve of the fade volume, scaled by the gain byte, times the pan
// table's entry for the angle.
void model_gains(const uint8_t* pan_table, int8_t fade, int8_t level, int8_t master, uint16_t angle,
                 float gains[kOut]) {
  const float k = (float)(1.0L / (127.0L * 127.0L * 127.0L));
  float curve = (float)(fade * 127 * 127) * k;
  curve = ((float)master * curve) * (1.0f / 127.0f);
  float g = (float)((double)level * (double)curve / 127.0);
  for (uint32_t j = 0; j < kOut; ++j) {
    gains[j] = 0.0f;
    if (j < 5) gains[j] = g * (float)((double)pan_table[j * 256u + (angle >> 8)] / 255.0);
  }
}

int16_t model_pcm16(float v) {
  float r = nearbyintf(v);  // ties to even
  if (r > 32767.0f) return 32767;
  if (r < -32768.0f) return -32768;
  return (int16_t)r;
}

// The channel reader's resampling at the stream rate's 16.16 step: linear interpolation
// between neighbours, the samples past the end taken as 0.
std::vector<float> model_resample(const std::vector<float>& in, uint32_t rate, uint32_t pitch) {
  uint32_t step = (rate * 65536u / 48000u) * pitch / 4096u;
  if (step > 0x40000) step = 0x40000;
  if (step == 0x10000) return in;
  std::vector<float> out;
  auto at = [&](uint64_t i) { return i < in.size() ? in[i] : 0.0f; };
  for (uint64_t pos = 0; (pos >> 16) < in.size(); pos += step) {
    uint64_t i = pos >> 16;
    uint32_t f = (uint32_t)(pos & 0xFFFF) << 16;
    float w = (float)(f >> 1) * (1.0f / 2147483648.0f);
    out.push_back((at(i + 1) - at(i)) * w + at(i));
  }
  return out;
}

struct SampleCase {
  const char* name;
  int8_t volume, gain;
  int16_t pan;
  int speakers;         // output positions the voice reaches
  bool file;            // queued as file items of the file service, else from memory
  uint32_t second_rate; // a second item at this rate after the first (0: none)
};

class SoundDeviceSamplesTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SoundDeviceSamplesTest, ItemsPlaySampleExactThroughTheChannelVoiceAndTheRing) {
  const SampleCase& c = GetParam();
  ASSERT_EQ(x87_environment_init(), 1);
  std::vector<AdpcmTestItem> items(c.second_rate ? 2 : 1);
  items[0].blocks = {30, 30, 30};  // 2520 samples at 48000 Hz
  items[0].seed = 7;
  if (c.second_rate) {
    items[1].rate = c.second_rate;
    items[1].blocks = {20, 20};
    items[1].seed = 5;
  }
  const char* paths[2] = {"music/first.str", "music/second.str"};
  std::vector<XisoInputFile> list;
  for (size_t i = 0; i < items.size(); ++i) list.push_back(bytes_file_of(paths[i], adpcm_test_item(items[i])));
  StreamServiceRig files;
  ASSERT_TRUE(files.open(list));
  auto doubles = std::make_unique<SoundDeviceDoubles>();
  auto device = std::make_unique<SoundDevice>();
  std::vector<uint8_t> memory(1 << 16);
  ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr), 0);
  // Declared after everything the device reaches: stops its thread and detaches it
  // whatever failed.
  SoundDeviceGuard guard(device.get());
  ASSERT_EQ(sound_device_hold_mix(device.get()), 0);

  SoundPlayParams params;
  sound_play_params_init(&params);
  params.volume = c.volume;
  params.gain = c.gain;
  params.pan = c.pan;
  ChannelOpenResult open = channel_group_open_memory(device->group, &params, 4, 16, memory.data(), memory.size());
  ASSERT_EQ(open.error, 0);
  uint32_t ch = (uint32_t)open.channel;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < items.size(); ++i) {
    ChannelItemResult q = {};
    if (c.file) {
      q = sound_channel_queue_file(device->group, ch, paths[i], 0, 0);
    } else {
      SharedBuffer* buffer = stream_shared_buffer(adpcm_test_item(items[i]));
      q = sound_channel_queue_memory(device->group, ch, buffer, 0, 0);
      shared_buffer_release(&buffer);
    }
    ASSERT_EQ(q.error, 0);
    ids.push_back(q.id);
  }

  // Play until the last item is gone, then a ring's worth more so its last frames are out.
  bool seen = false;
  uint64_t after = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (after < 2400 && std::chrono::steady_clock::now() < deadline) {
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
    ASSERT_EQ(device->hook_error.load(), 0);
    ASSERT_EQ(device->group->channels[ch].stream_error, 0);
    // One mix tick run by the test (the device's thread held), then the output plays what
    // its fill wrote, so the frames compared never depend on how the machine schedules a
    // thread.
    ASSERT_EQ(sound_device_mix_tick(device.get()), 0);
    uint32_t cursor = doubles->output.cursor.load() / 12;
    uint32_t step = (device->core->ring->write_position + 2400 - cursor) % 2400;
    if (step) {
      ASSERT_TRUE(doubles->output.advance(step));
    }
    ChannelPositionResult p = sound_channel_query_position(device->group, ids.back());
    ASSERT_EQ(p.error, 0);
    if (p.item.state == 2) seen = true;
    if (seen && p.item.state == 3) after += step;
  }
  ASSERT_TRUE(seen);
  ASSERT_GE(after, 2400u);

  float gains[kOut];
  model_gains(device->core->engine->pan_table, c.volume, c.gain, device->core->engine->master_volume,
              (uint16_t)c.pan, gains);
  int reached = 0;
  for (uint32_t p = 0; p < kOut; ++p) reached += gains[kOrder[p]] != 0.0f;
  EXPECT_EQ(reached, c.speakers);

  // Each item starts at its first frame that is not silent, after the one before it: what
  // comes between them in the output is silence.
  auto first_sound = [](const std::vector<int16_t>& s, size_t from) {
    size_t i = from * kOut;
    while (i < s.size() && s[i] == 0) ++i;
    return i / kOut;
  };
  const std::vector<int16_t>& played = doubles->output.played;
  const size_t played_frames = played.size() / kOut;
  size_t from = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<float> samples = model_resample(decode_mono(items[i]), items[i].rate, params.pitch);
    std::vector<int16_t> expected(samples.size() * kOut);
    for (size_t k = 0; k < samples.size(); ++k) {
      for (uint32_t p = 0; p < kOut; ++p) {
        float g = gains[kOrder[p]];
        expected[k * kOut + p] = g == 0.0f ? 0 : model_pcm16(samples[k] * g);
      }
    }
    size_t e0 = first_sound(expected, 0), p0 = first_sound(played, from);
    ASSERT_LT(e0, samples.size());
    ASSERT_LT(p0, played_frames);
    ASSERT_GE(p0, from + e0);
    size_t start = p0 - e0;
    ASSERT_GE(played_frames, start + samples.size());
    size_t mismatches = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
      for (uint32_t p = 0; p < kOut; ++p) {
        int16_t want = expected[k * kOut + p], got = played[(start + k) * kOut + p];
        if (want != got && ++mismatches <= 8) {
          ADD_FAILURE() << "frame " << k << " position " << p << ": " << got << " for " << want;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << samples.size() << " frames";
    from = start + samples.size();
  }
  EXPECT_EQ(first_sound(played, from), played_frames);  // nothing after the last item

  ChannelReleaseResult r = {};
  deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!r.released && std::chrono::steady_clock::now() < deadline) {
    sound_channel_release(device->group, ch, &r, 0);
    if (!r.released) {
      ASSERT_EQ(sound_device_mix_tick(device.get()), 0);  // what the release waits for
    }
  }
  EXPECT_TRUE(r.released);
  EXPECT_EQ(device->core->feed.queues, 0u);  // every packet queue handed back
  EXPECT_EQ(sound_device_detach_by(device.get(), deadline), 1);
  EXPECT_EQ(doubles->outputs, 0);
}

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

const SampleCase kCases[] = {
    {"FullVolumeCentre", 127, 127, 0, 1, false, 0},
    {"QuieterPannedRight", 100, 90, 0x3000, 2, false, 0},
    {"LowGainPannedBehind", 64, 40, -0x5400, 2, false, 0},
    {"ThenAnItemAt24000", 100, 90, 0x3000, 2, false, 24000},
    {"FileItemsThenAt32000", 110, 127, 0x1400, 2, true, 32000},
};

INSTANTIATE_TEST_SUITE_P(Voices, SoundDeviceSamplesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SampleCase>& i) { return std::string(i.param.name); });

}  // namespace
