// Speech lines end to end: launched on voice 0's speech channel of an attached device, they
// are carried by the real channel group, the mix ticks with the sound timer table they tick
// and the engine render into the scripted output, whose frames go to a WAV file. The test
// runs the device's ticks itself (its thread held), so the clock is the count of ticks and
// what plays never depends on how the machine schedules a thread. Every frame of a line is
// held to the stream decoded directly at the channel's volume.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/stream/block_adpcm.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_select.h"
#include "audio/game/speech/speech_update.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/files.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_teardown.h"
#include "tests/support/speech_channel_close.h"
#include "tests/support/speech_select_rig.h"

namespace {

constexpr uint32_t kOut = 6;
constexpr uint32_t kCentre = 2;  // the output position a centred mono voice reaches
constexpr uint32_t kPeriodFrames = 480;  // 10 ms at 48 kHz
constexpr size_t kDeclickFrames = 32;
constexpr const char* kBankName = "CHR_line";
constexpr const char* kBankFile = "data/audio/speech.bigCHR_line.dat";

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

// A centred mono stream voice's gain toward the centre at a channel volume.
float centre_gain(const uint8_t* pan_table, int32_t volume, int32_t level, int32_t master) {
  const float k = (float)(1.0L / (127.0L * 127.0L * 127.0L));
  float curve = (float)(volume * 127 * 127) * k;
  curve = ((float)master * curve) * (1.0f / 127.0f);
  float g = (float)((double)level * (double)curve / 127.0);
  return g * (float)((double)pan_table[0] / 255.0);
}

int16_t model_pcm16(float v) {
  float r = nearbyintf(v);
  if (r > 32767.0f) return 32767;
  if (r < -32768.0f) return -32768;
  return (int16_t)r;
}

// A line of the bank file: its item, where it lies and what it decodes to.
struct Line {
  AdpcmTestItem item;
  uint32_t offset = 0;
  std::vector<float> samples;
};

Line line_at(uint32_t offset, uint32_t frames, uint32_t seed) {
  Line l;
  l.item.blocks.assign(frames / 60, 60);
  l.item.seed = seed;
  l.offset = offset;
  l.samples = decode_mono(l.item);
  return l;
}

int bank_name(void*, SpeechVoice*, int32_t bank, const char** out) {
  *out = bank >= 0 ? kBankName : nullptr;
  return bank >= 0 ? 0 : ZARN_ERANGE;
}
int acquire(void*, SpeechChannelTable* t, int32_t index, SpeechChannel** out) {
  return speech_channel_retain(t, (uint64_t)index, out);
}
int release(void*, SpeechChannel* c) { return speech_channel_release_ref(c); }
int query(void*, SpeechChannel* c, int32_t item, SpeechVoiceStatus* out) { return speech_channel_item_query(c, item, out); }

class SpeechOutputTest : public ::testing::Test {
 public:
  // The lines this test's bank file holds, set before SetUp runs.
  std::vector<Line> lines;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    uint32_t size = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const uint32_t end = lines[i].offset + (uint32_t)adpcm_test_item(lines[i].item).size();
      if (i + 1 < lines.size()) {
        ASSERT_LE(end, lines[i + 1].offset) << "lines overlap";
      }
      size = std::max(size, end);
    }
    std::vector<uint8_t> dat(size + 64, 0);
    for (const Line& l : lines) {
      std::vector<uint8_t> b = adpcm_test_item(l.item);
      memcpy(dat.data() + l.offset, b.data(), b.size());
    }
    ASSERT_TRUE(files.open({bytes_file_of(kBankFile, dat)}));
    doubles = std::make_unique<SoundDeviceDoubles>();
    device = std::make_unique<SoundDevice>();
    ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr), 0);
    guard = std::make_unique<SoundDeviceGuard>(device.get());
    ASSERT_EQ(sound_device_hold_mix(device.get()), 0);
    engine = device->core->engine;
    ring = device->core->ring;

    timer_owner.engine = engine;
    ASSERT_EQ(sound_timer_table_init(&timers, &timer_owner), 0);
    ASSERT_EQ(sound_timer_attach(&timers, &device->control), 0);
    ASSERT_EQ(sound_params_init(&host.params), 0);
    slots.resize(SOUND_SLOTS);
    for (SoundSlot& s : slots) sound_slot_init(&s);
    host.slots = slots.data();
    // As the voice's creation opens it: the frame's volume scaled by the level (clamped).
    sound_play_params_init(&play);
    play.volume = 127;
    ASSERT_EQ(speech_channels_init(&table, SPEECH_CHANNELS), 0);
    // Base volume 100 at a character level of 1.5: the refresh clamps the stream's to 127.
    mix.character[0] = 1.5f;
    unit_level = 1.5f;
    ASSERT_EQ(speech_channel_open(&table, 0, device->group, &play, 100, &unit_level, SPEECH_CHANNEL_BUFFER), 0);

    runtime.timers = &timers;
    runtime.mix = &mix;
    runtime.host = &host;
    runtime.game_data = reinterpret_cast<GameDataService*>(&game_data_word);
    ASSERT_EQ(speech_runtime_init(&runtime, &holder), 0);
    voice = static_cast<SpeechVoice*>(calloc(1, sizeof(SpeechVoice)));
    ASSERT_NE(voice, nullptr);
    voice->channels = &table;
    voice->channel = 0;
    voice->refs = 1;
    voice->speaker_index = -1;
    runtime.voices[0] = voice;

    ops = *audio_data_ops_unbuilt();
    ops.speech_bank_name = bank_name;
    before_ops = audio_data_ops_install(&ops);
    host_ops = *sound_neighbours_host();
    host_ops.speech_voice_acquire = acquire;
    host_ops.speech_voice_release = release;
    host_ops.speech_voice_query = query;
    neighbours = *sound_neighbours();
    neighbours.host = &host_ops;
    before_neighbours = sound_neighbours_install(&neighbours);
    installed = true;
    ASSERT_TRUE(play_ring());
    // The output's first frames after it starts are held at silence: lines begin after them.
    for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(first_sound(0), frames()) << "silence before any line";
    played_from = frames();
  }

  // Whatever failed: the callbacks, slots and voices go, then the channels, the timer
  // table's registration and the device.
  void TearDown() override {
    if (device && device->core) {
      int32_t n = 0;
      sound_timer_cancel(&timers, speech_start_callback, &runtime, &n);
      sound_timer_cancel(&timers, speech_poll_callback, &runtime, &n);
    }
    for (SoundSlot& s : slots) {
      if (s.kind == SOUND_SLOT_SPEECH && s.speech) speech_channel_release_ref(s.speech);
      s.kind = SOUND_SLOT_FREE;
    }
    if (runtime.voices) {
      while (host.params.depth >= 0) sound_params_pop(&host.params);
      if (voice) voice->params_pushed = 0;
      SpeechStepResult out = {};
      int32_t busy = 0;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (runtime.voices[0] && std::chrono::steady_clock::now() < deadline) {
        if (speech_voices_stop(&runtime, &busy, &out) == 0) speech_voices_release(&runtime, &out);
      }
      SpeechStepResult retired = {};
      EXPECT_EQ(speech_runtime_retire(&runtime, &retired), 0);
      EXPECT_EQ(retired.done, 1);
    }
    for (uint64_t i = 0; table.channels && i < table.count; ++i) {
      if (!table.channels[i]) continue;
      table.channels[i]->borrows = 0;
      EXPECT_TRUE(speech_channel_close_waiting(&table, i));
    }
    free(table.channels);
    table.channels = nullptr;
    if (installed) {
      sound_neighbours_install(before_neighbours);
      audio_data_ops_install(before_ops);
    }
    if (device && device->core) sound_timer_detach(&timers);
    sound_params_free(&host.params);
    guard.reset();
  }

  // The output plays what the ring holds past its play cursor, at most `limit` frames.
  bool play_ring(uint32_t limit = MIX_RING_FRAMES) {
    const uint32_t at = doubles->output.cursor.load() / MIX_RING_FRAME_BYTES;
    const uint32_t frames = std::min((ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES, limit);
    return frames == 0 || doubles->output.advance(frames);
  }
  void hooks() {
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
  }
  // A disc that keeps up: before a period is mixed, the playing item of voice 0's channel
  // holds 100 ms (or the rest of itself) read ahead. The file service reads on its own
  // thread, so this waits on its reads, never on the mixing.
  void feed() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      SpeechChannel* c = table.channels ? table.channels[0] : nullptr;
      if (!c || c->channel_index < 0) return;
      ChannelStreamResult q = sound_channel_query_stream(device->group, (uint32_t)c->channel_index);
      if (q.error != 0 || q.stream.active == 0 || q.stream.first_id < 0) return;
      ChannelPositionResult p = sound_channel_query_position(device->group, q.stream.first_id);
      if (p.error != 0 || p.item.state != 2) return;
      if (p.item.buffered_ms >= std::min<uint32_t>(p.item.remaining_ms, 100)) return;
      hooks();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // One 10 ms period: the device's hooks, the speech level refresh, the mix tick (with the
  // timer table's tick) and the output playing what it wrote.
  void tick() {
    hooks();
    feed();
    ASSERT_EQ(device->hook_error.load(), 0);
    SpeechChannelStep step = {};
    int rc = speech_channels_refresh(&table, &step);
    ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
    rc = sound_device_mix_tick(device.get());
    ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
    ASSERT_EQ(device->control.error.load(), 0);
    // A period of the output's clock: the 10 ms the timer table counted.
    ASSERT_TRUE(play_ring(kPeriodFrames));
    ++ticks;
  }
  // Ticks until done() holds, at most `limit` ticks; true when it held.
  bool tick_until(const std::function<bool()>& done, uint32_t limit) {
    for (uint32_t i = 0; i < limit; ++i) {
      if (done()) return true;
      tick();
      if (HasFatalFailure()) return false;
    }
    return done();
  }
  void admit(uint32_t cue) {
    int32_t admitted = 0;
    ASSERT_EQ(speech_cue_admit(&runtime, 0, (int32_t)cue, nullptr, 0, 127.0f, 0, 0, &admitted), 0);
    ASSERT_EQ(admitted, 1);
  }
  int launch(uint32_t event, uint32_t offset, int32_t* item) {
    SpeechLine line = {0, offset, event};
    return speech_play_line(&runtime, &line, item);
  }
  SpeechItemState current() {
    SpeechItemState is{};
    EXPECT_EQ(speech_channel_item_state(&table, 0, &is), 0);
    return is;
  }
  size_t frames() const { return doubles->output.played.size() / kOut; }
  bool loud(size_t frame) const {
    for (uint32_t p = 0; p < kOut; ++p)
      if (doubles->output.played[frame * kOut + p] != 0) return true;
    return false;
  }
  // The first sounding frame at or after `from` (frames() when none).
  size_t first_sound(size_t from) const {
    while (from < frames() && !loud(from)) ++from;
    return from;
  }
  // Where line l begins in the output, searching from `from`, when every one of its frames
  // is there at `volume` (a failure otherwise); SIZE_MAX when it is not found whole. A line
  // that follows another without a gap carries the engine's declick of the line before over
  // its first frames: `declick` of them are not compared.
  size_t held_to_model(const Line& l, size_t from, int32_t volume, size_t declick = 0) {
    const float g = centre_gain(engine->pan_table, volume, play.gain, engine->master_volume);
    size_t e0 = 0;
    while (e0 < l.samples.size() && model_pcm16(l.samples[e0] * g) == 0) ++e0;
    if (e0 == l.samples.size()) return SIZE_MAX;
    size_t p0 = first_sound(from);
    if (p0 >= frames() || p0 < e0) return SIZE_MAX;
    const size_t start = p0 - e0;
    if (start + l.samples.size() > frames()) return SIZE_MAX;
    size_t mismatches = 0;
    for (size_t k = declick; k < l.samples.size(); ++k) {
      for (uint32_t p = 0; p < kOut; ++p) {
        int16_t want = p == kCentre ? model_pcm16(l.samples[k] * g) : 0;
        int16_t got = doubles->output.played[(start + k) * kOut + p];
        if (want != got && ++mismatches <= 8) ADD_FAILURE() << "frame " << k << " position " << p << ": " << got << " for " << want;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    return start;
  }
  // The output's frames as a WAV file hold exactly what was played.
  void check_wav(const char* name) {
    std::string dir = temp_dir_make("speech_output");
    std::string path = dir + "/" + name;
    ASSERT_TRUE(doubles->output.write_wav(path));
    std::vector<uint8_t> wav = file_bytes(path);
    temp_dir_remove(dir);
    const std::vector<int16_t>& played = doubles->output.played;
    ASSERT_EQ(wav.size(), 44 + played.size() * 2);
    EXPECT_EQ(memcmp(wav.data() + 44, played.data(), played.size() * 2), 0);
  }

  StreamServiceRig files;
  std::unique_ptr<SoundDeviceDoubles> doubles;
  std::unique_ptr<SoundDevice> device;
  std::unique_ptr<SoundDeviceGuard> guard;
  SoundEngine* engine = nullptr;
  MixRing* ring = nullptr;
  SoundTimerOwner timer_owner = {};
  SoundTimerTable timers = {};
  SoundHost host = {};
  std::vector<SoundSlot> slots;
  SoundPlayParams play = {};
  SpeechChannelTable table = {};
  MixBuses mix = {};
  float unit_level = 1.0f;
  uint64_t game_data_word = 0;
  SpeechRuntime runtime = {};
  SpeechRuntime* holder = nullptr;
  SpeechVoice* voice = nullptr;
  AudioDataOps ops = {};
  const AudioDataOps* before_ops = nullptr;
  SoundNeighbourOps host_ops = {};
  SoundNeighbours neighbours = {};
  const SoundNeighbours* before_neighbours = nullptr;
  bool installed = false;
  size_t played_from = 0;
  uint32_t ticks = 0;
};

// Two lines on an empty channel: the first plays at once, the second, queued behind it with
// 1,200 ms left, waits on its hold until the start callback lets it go as the first ends.
class SpeechLinesTest : public SpeechOutputTest {
 public:
  SpeechLinesTest() {
    lines = {line_at(0, 1800 * 48 / 28 / 60 * 60, 11), line_at(0x10000, 360, 12)};
  }
};

TEST_F(SpeechLinesTest, ALineQueuedBehindAnotherStartsFromTheStartCallbackAndBothAreHeardWhole) {
  admit(0x10);
  admit(0x11);
  int32_t first = -1, second = -1;
  ASSERT_EQ(launch(0x01000010, lines[0].offset, &first), 0);
  ASSERT_GE(first, 0);
  EXPECT_EQ(table.channels[0]->level, &mix.character[0]) << "the speaker's character level";
  ASSERT_TRUE(tick_until([&] { return first_sound(played_from) < frames(); }, 100)) << "the first line plays at once";
  EXPECT_EQ(table.channels[0]->volume, 127) << "100 x 1.5, clamped";

  // With 1,200 ms left of the first, the second is queued on its hold.
  ASSERT_TRUE(tick_until([&] { return current().state == 2 && current().remaining_ms <= 1200; }, 1000));
  const uint32_t left = current().remaining_ms;
  ASSERT_GT(left, 1000u);
  ASSERT_EQ(launch(0x01000011, lines[1].offset, &second), 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(voice->refs, 2u) << "the start callback's entry holds the voice";
  const uint32_t queued_at = ticks;
  ASSERT_TRUE(tick_until([&] { return voice->refs == 1; }, 1000)) << "the start callback ran";
  const uint32_t waited_ms = (ticks - queued_at) * 10;
  EXPECT_GE(waited_ms + 10, left);
  EXPECT_LE(waited_ms, left + 30) << "the line before is retired within a period of its end";
  EXPECT_EQ(table.channels[0]->borrows, 0u);
  ASSERT_TRUE(tick_until([&] { return current().state == 0 || current().state == 3; }, 1000)) << "both played";
  for (int i = 0; i < 2 * (int)(MIX_RING_FRAMES / kPeriodFrames) + 4; ++i) ASSERT_NO_FATAL_FAILURE(tick());

  size_t a = held_to_model(lines[0], played_from, 127);
  ASSERT_NE(a, SIZE_MAX) << "the first line is heard whole";
  const size_t a_end = a + lines[0].samples.size();
  size_t b = held_to_model(lines[1], a_end, 127);
  ASSERT_NE(b, SIZE_MAX) << "the second line is heard whole after the first";
  EXPECT_LT(b - a_end, 48u * 40) << "it follows the first within the callback's tick";
  EXPECT_EQ(first_sound(b + lines[1].samples.size()), frames()) << "silence after the second";
  check_wav("lines.wav");
}

TEST_F(SpeechLinesTest, AStopMidLineSilencesTheChannelAndTheVoicesStopWaitsForTheHeldCallback) {
  admit(0x10);
  admit(0x11);
  int32_t first = -1, second = -1;
  ASSERT_EQ(launch(0x01000010, lines[0].offset, &first), 0);
  ASSERT_TRUE(tick_until([&] { return current().state == 2 && current().remaining_ms <= 1200; }, 1000));
  ASSERT_EQ(launch(0x01000011, lines[1].offset, &second), 0);
  ASSERT_EQ(voice->refs, 2u);

  // The stop of every voice waits while the start callback holds voice 0's channel.
  SpeechStepResult out = {};
  int32_t busy = 0;
  EXPECT_EQ(speech_voices_stop(&runtime, &busy, &out), ZARN_EBUSY);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(out.done, 0);
  const size_t stop_frame = frames();
  ASSERT_TRUE(tick_until([&] { return voice->refs == 1; }, 1000)) << "the callback ran and let go";
  int rc = ZARN_EBUSY;
  ASSERT_TRUE(tick_until([&] {
    rc = speech_voices_stop(&runtime, &busy, &out);
    return rc != ZARN_EBUSY;
  }, 1000));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(table.channels[0], nullptr) << "the stop closed the voice's channel";
  const size_t quiet_from = frames() + 2 * MIX_RING_FRAMES;
  for (int i = 0; i < 2 * (int)(MIX_RING_FRAMES / kPeriodFrames) + 40; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  ASSERT_LT(quiet_from, frames());
  EXPECT_LT(quiet_from, stop_frame + lines[0].samples.size()) << "the stop came before the first line's end";
  EXPECT_EQ(first_sound(quiet_from), frames()) << "nothing plays after the stop";
  EXPECT_LT(first_sound(played_from), stop_frame) << "the first line was heard before";

  // The release frees the voice now that no callback holds it.
  ASSERT_EQ(speech_voices_release(&runtime, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(runtime.voices[0], nullptr);
  voice = nullptr;
  EXPECT_EQ(speech_runtime_idle(&runtime), 0);
  check_wav("stopped.wav");
}

TEST_F(SpeechLinesTest, TheHandleStopEndsALineMidWayAndReleasesTheChannelsStream) {
  admit(0x10);
  admit(0x11);
  int32_t first = -1;
  ASSERT_EQ(launch(0x01000010, lines[0].offset, &first), 0);
  ASSERT_TRUE(tick_until([&] { return current().state == 2 && current().position_ms >= 300; }, 1000));
  SpeechStepResult out = {};
  int rc = ZARN_EBUSY;
  ASSERT_TRUE(tick_until([&] {
    rc = speech_stop(&runtime, &out);
    return rc != ZARN_EBUSY;
  }, 1000));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1);
  for (int i = 0; i < 2 * (int)(MIX_RING_FRAMES / kPeriodFrames) + 4; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  const size_t after_stop = frames();
  for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  EXPECT_EQ(first_sound(after_stop), frames()) << "the line ended before its end";
  EXPECT_LT(after_stop - played_from, lines[0].samples.size() + 2 * MIX_RING_FRAMES);

  // The stream was released with the line: the channel takes no more until it is opened
  // again.
  int32_t second = -1;
  EXPECT_EQ(launch(0x01000011, lines[1].offset, &second), ZARN_EINVAL);
  EXPECT_EQ(second, -1);
  for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  EXPECT_EQ(first_sound(after_stop), frames());
}

// A request of three parts, selected by the speech system from its event table and banks,
// played through the runtime's launch: each part's record is a byte range of one bank file.
class SpeechRequestOutputTest : public SpeechOutputTest {
 public:
  SpeechRequestOutputTest() {
    lines = {line_at(0, 240, 21), line_at(32 * 256, 360, 22), line_at(64 * 256, 180, 23)};
  }
};

SpeechBankSpec one_record_bank(uint16_t id, uint16_t start, uint16_t length) {
  SpeechBankSpec b;
  b.bank_id = id;
  b.layer_count = 1;
  b.layer_masks = {0xFFFFFFFFu};
  SpeechBankRecordSpec r;
  r.start = start;
  r.layers = {1};
  b.records = {r};
  b.bank_length = length;
  return b;
}

int submit_line(void* context, const SpeechPlayRecord* record, int32_t* out) {
  const SpeechLine line = {record->bank_slot, (uint32_t)record->offset, record->code};
  return speech_play_line(static_cast<SpeechRuntime*>(context), &line, out);
}

// One event of one choice whose three parts each have a bank of one record: line i's range.
void three_part_event(SpeechSelectRig& rig, const std::vector<Line>& lines) {
  ASSERT_TRUE(rig.ready);
  SpeechChoiceSpec c;
  for (uint16_t i = 0; i < 3; ++i) {
    SpeechPartSpec p;
    p.bank_id = (uint16_t)(10 + i);
    p.condition_count = 1;
    p.masks[0] = 0xFFFFFFFFu;
    c.parts.push_back(p);
    ASSERT_GE(rig.add_bank(one_record_bank((uint16_t)(10 + i), (uint16_t)(lines[i].offset / 256),
                                           (uint16_t)(lines[i].offset / 256 + 32))),
              0);
  }
  SpeechEventSpec e;
  e.id = 1;
  e.priority = 5;
  e.choices = {c};
  SpeechEventFileSpec f;
  f.id8 = 1;
  f.events = {e};
  ASSERT_EQ(rig.load_events(f), 1);
}

TEST_F(SpeechRequestOutputTest, AThreePartRequestPlaysItsThreeByteRangesInOrder) {
  SpeechSelectRig rig;
  ASSERT_NO_FATAL_FAILURE(three_part_event(rig, lines));
  admit(1);  // the cue number of event 0x01000001
  ASSERT_GE(rig.request(0x01000001u), 0);

  const SpeechVoicePlayer player = {&runtime, submit_line};
  int32_t count = 0;
  ASSERT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 3) << "three records, each a launched line";
  EXPECT_EQ(rig.system.plan.bank, nullptr) << "no bank left borrowed";
  SpeechStreamState st{};
  ASSERT_EQ(speech_channel_stream_state(&table, 0, &st), 0);
  EXPECT_EQ(st.queued, 3u);

  ASSERT_TRUE(tick_until([&] {
    SpeechStreamState s{};
    speech_channel_stream_state(&table, 0, &s);
    return s.queued == 0 && voice->refs == 1;
  }, 3000)) << "all three played and every callback ended";
  for (int i = 0; i < 2 * (int)(MIX_RING_FRAMES / kPeriodFrames) + 4; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  size_t at = played_from;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    size_t start = held_to_model(lines[i], at, 127, i == 0 ? 0 : kDeclickFrames);
    ASSERT_NE(start, SIZE_MAX) << "part " << i << " is heard whole, after the one before";
    at = start + lines[i].samples.size();
  }
  EXPECT_EQ(first_sound(at), frames()) << "nothing else was heard";
  check_wav("request.wav");
}

// The parts behind the first wait on their polls; a stop of every voice then ends those
// callbacks without a failure of the mix thread's tick and silences the channel.
TEST_F(SpeechRequestOutputTest, AStopWhileThePartsWaitOnTheirPollsEndsThemQuietly) {
  SpeechSelectRig rig;
  ASSERT_NO_FATAL_FAILURE(three_part_event(rig, lines));
  admit(1);
  ASSERT_GE(rig.request(0x01000001u), 0);
  const SpeechVoicePlayer player = {&runtime, submit_line};
  int32_t count = 0;
  ASSERT_EQ(speech_voice_play(&rig.system, &rig.banks, &player, 0, nullptr, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(voice->refs, 3u) << "two poll entries hold the voice";
  SpeechStepResult out = {};
  int32_t busy = 0;
  EXPECT_EQ(speech_voices_stop(&runtime, &busy, &out), ZARN_EBUSY);
  EXPECT_EQ(busy, 1);
  int rc = ZARN_EBUSY;
  ASSERT_TRUE(tick_until([&] {
    rc = speech_voices_stop(&runtime, &busy, &out);
    return rc != ZARN_EBUSY;
  }, 1000));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(voice->refs, 1u) << "every callback ended";
  const size_t quiet_from = frames() + 2 * MIX_RING_FRAMES;
  for (int i = 0; i < 2 * (int)(MIX_RING_FRAMES / kPeriodFrames) + 20; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  EXPECT_EQ(first_sound(quiet_from), frames());
}

}  // namespace
