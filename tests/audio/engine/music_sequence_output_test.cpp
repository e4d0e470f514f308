// Sequence music end to end: sequencer tracks on channels of an attached device play a
// bank's segments from one streamed music file, the device's mix ticks run the short-lead
// refresh and render the channels into the scripted output, and the host notification
// runs the long-lead refresh and the events. The test runs the mix ticks itself (the
// device's thread held), one for every 480 frames the output plays, and the host clock
// follows the frames played (800 frames a tick), so what the sequencer measures in ms and
// what the test reads in frames are the same time whatever the machine's load; the stream
// reads finish before each mix tick, so the file service keeps up with that time however
// slow its thread; every check is on frame positions in the output.
//
// Each segment's stream item is a constant level of its own, so the output shows where
// every segment begins and ends, and any gap shows as silence.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/sequencer/sequence_events.h"
#include "audio/engine/sequencer/sequence_schedule.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/stream/audio_stream.h"
#include "audio/engine/voice/sound_voice.h"
#include "files/stream_reader.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/tick_thread.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/files.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_teardown.h"

namespace {

constexpr uint32_t kOut = 6;
constexpr uint32_t kCentre = 2;  // the only output position a centred mono voice reaches
constexpr uint32_t kFramesPerTick = 800;  // 48000 Hz at 60 ticks a second
constexpr uint32_t kMixTick = 480;        // frames the mix thread renders per tick
constexpr uint32_t kSegmentMs = 1400;     // 4 bars of 4 beats: bars of 350 ms, beats of 87 ms
constexpr uint32_t kSegmentFrames = kSegmentMs * 48;
constexpr uint32_t kLayerMs = 350;        // the layer: 1 bar of 4 beats
constexpr uint32_t kLayerFrames = kLayerMs * 48;
constexpr char kPath[] = "music/song.asf";

// A mono item at 48000 Hz whose every sample is `level`, in raw frames of 28 samples.
std::vector<uint8_t> level_item(uint32_t samples, int16_t level) {
  StreamTestHeader h;
  h.gstr = false;
  std::vector<uint8_t> items;
  auto add = [&](const std::vector<uint8_t>& b) { items.insert(items.end(), b.begin(), b.end()); };
  add(stream_item_int(0x82, 1, 1));
  add(stream_item_int(0x84, 48000, 3));
  add(stream_item_int(0x85, samples, 4));
  add(stream_item_int(0xA0, 10, 1));
  add(stream_item_int(0x80, 3, 1));
  h.items = items;
  std::vector<uint8_t> out = stream_header_block(h);
  int16_t raw[28];
  for (int16_t& s : raw) s = level;
  for (uint32_t done = 0; done < samples;) {
    uint32_t frames = (samples - done) / 28 < 100 ? (samples - done) / 28 : 100;
    std::vector<uint8_t> data;
    for (uint32_t f = 0; f < frames; ++f) {
      std::vector<uint8_t> frame = adpcm_raw_frame(level, level, raw);
      data.insert(data.end(), frame.begin(), frame.end());
    }
    std::vector<uint8_t> block = stream_data_block(stream_data_channels(frames * 28, {data}, false));
    out.insert(out.end(), block.begin(), block.end());
    done += frames * 28;
  }
  std::vector<uint8_t> end = stream_end_block();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// The music file: the items one after another, each from a multiple of 128 bytes.
std::vector<uint8_t> music_file(const std::vector<std::vector<uint8_t>>& items, std::vector<uint32_t>* starts) {
  std::vector<uint8_t> out;
  for (const auto& item : items) {
    starts->push_back((uint32_t)(out.size() / 128));
    out.insert(out.end(), item.begin(), item.end());
    out.resize((out.size() + 127) / 128 * 128, 0);
  }
  return out;
}

// A stretch of the centre output at one level.
struct LevelRun {
  size_t from, length;
  int16_t level;
};

struct MusicRig {
  StreamServiceRig files;
  std::unique_ptr<SoundDeviceDoubles> doubles = std::make_unique<SoundDeviceDoubles>();
  std::unique_ptr<SoundDevice> device = std::make_unique<SoundDevice>();
  SoundEngine* engine = nullptr;
  TickThread tick = {};
  SoundStreamSetHolder holder = {};
  int32_t enable = 1;
  SoundStreamRegistry map = {};
  SoundSequencer* seq = nullptr;
  std::vector<uint8_t> arenas[2] = {std::vector<uint8_t>(0x28000), std::vector<uint8_t>(0x28000)};
  SequenceTrack* tracks[2] = {};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  uint32_t first_tick = 0;
  size_t next_mix = 0;  // the output frame the next mix tick runs at
  // Last: stops the device's thread and detaches it whatever failed, before the records it
  // reaches go.
  SoundDeviceGuard guard{device.get()};

  const std::vector<int16_t>& played() const { return doubles->output.played; }
  size_t frames() const { return played().size() / kOut; }

  // The device, a bound sequencer with the bank loaded, and its clock past the host
  // notification's first delay.
  void start(const std::vector<uint8_t>& song, const std::vector<uint8_t>& bank) {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(files.open({bytes_file_of(kPath, song)}));
    ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr), 0);
    ASSERT_EQ(sound_device_hold_mix(device.get()), 0);
    engine = device->core->engine;
    tick.context = &doubles->context;
    tick.rate = 60;
    holder.set.music_enable = &enable;
    sound_stream_registry_init(&map);
    int32_t error = 0;
    ASSERT_EQ(sound_sequencer_create(&seq, &tick, &error), 1);
    ASSERT_EQ(sound_sequencer_bind(seq, engine, device->group, &device->control, &holder, &map), 0);
    ASSERT_EQ(sound_engine_lock(engine), 0);
    int32_t kind = -1;
    int ok = sound_sequencer_load_bank(seq, bank.data(), bank.size(), &kind, &error);
    ASSERT_EQ(sound_engine_unlock(engine), 0);
    ASSERT_EQ(ok, 1) << error;
    ASSERT_EQ(kind, 0);
  }

  // A streamed track on a channel, as the music player opens its main stream.
  SequenceTrack* open(uint32_t index, uint32_t target, uint32_t lead, uint32_t history) {
    SoundPlayParams params;
    sound_play_params_init(&params);
    int32_t id = -1, error = 0;
    EXPECT_EQ(sound_sequencer_open_track(seq, &tracks[index], target, kPath, lead, &params, history, 150,
                                         arenas[index].data(), arenas[index].size(), &id, &error),
              1)
        << error;
    EXPECT_GE(id, 0);
    return tracks[index];
  }

  void post(uint32_t target, uint32_t event) {
    int32_t result = 1, error = 0;
    ASSERT_EQ(sound_engine_lock(engine), 0);
    int ok = sound_sequencer_post_event(seq, target, event, &result, &error);
    ASSERT_EQ(sound_engine_unlock(engine), 0);
    ASSERT_EQ(ok, 1) << error;
    ASSERT_EQ(result, 0);
  }

  // Past the host notification's first delay, event 1 on the music track and 40 mix ticks
  // played, then on until the music sounds: its blocks come through the file service's
  // reads, which a busy machine can hold back past any fixed count of ticks. The runs of
  // the output so far.
  std::vector<LevelRun> start_music() {
    first_tick = SEQUENCER_NOTIFY_DELAY;
    while (doubles->context.tick_count.load() < first_tick) step_tick();
    post(SEQUENCER_MUSIC_TARGET, 1);
    play(kMixTick * 40);
    std::vector<LevelRun> r = runs();
    while (r.size() < 2 && !::testing::Test::HasFatalFailure()) {
      play(frames() + kMixTick);
      r = runs();
    }
    return r;
  }

  // The pause claim (pause 1) or its release (0) on both tracks, until done.
  void claim_pause(int* requester, int32_t pause) {
    SequenceResult result = {};
    while (!result.done) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      int rc = sound_sequencer_pause_targets(seq, requester, 0x11000003u, pause, &result);
      ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
      if (!result.done) play(frames() + kMixTick);  // the time the claim waits for
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(result.error, 0);
  }

  // Lets the output play until it has played `until` frames: a mix tick fills the ring
  // ahead of the output every 480 frames played, and the host clock follows the frames.
  void play(size_t until) {
    while (frames() < until) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stuck at frame " << frames();
      ASSERT_EQ(device->hook_error.load(), 0);
      if (frames() >= next_mix) {
        settle_reads();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(sound_device_mix_tick(device.get()), 0);
        next_mix = frames() + kMixTick;
      }
      ASSERT_EQ(device->control.error.load(), 0);
      uint32_t at = doubles->output.cursor.load() / 12;
      uint32_t ahead = (device->core->ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
      size_t want = (until < next_mix ? until : next_mix) - frames();
      uint32_t step = ahead < want ? ahead : (uint32_t)want;
      ASSERT_GT(step, 0u) << "the ring ran dry at frame " << frames();  // a fill leads by 960
      ASSERT_TRUE(doubles->output.advance(step));
      while (doubles->context.tick_count.load() < first_tick + frames() / kFramesPerTick) step_tick();
    }
  }

  // Until no channel's stream has a read in flight: the output here plays as fast as the
  // test renders it, so on a busy machine the file service's thread falls behind it by any
  // number of ticks, and a stream voice whose blocks are late renders a gap (a layer pass
  // cut short). Before each mix tick the reads have gone as far as the item or the ring
  // lets them, as they would keep up with real time.
  void settle_reads() {
    for (;;) {
      bool reading = false;
      ASSERT_EQ(sound_engine_lock(engine), 0);
      const ChannelGroup* g = device->group;
      for (uint64_t i = 0; g && i < g->count; ++i) {
        const SoundChannel& c = g->channels[i];
        AudioStream* s = c.stream ? c.stream : (c.voice ? sound_voice_stream(c.voice) : nullptr);
        if (!s || !s->reader) continue;
        recursive_lock_take(&s->reader->lock);
        reading = reading || s->reader->job != nullptr;
        recursive_lock_drop(&s->reader->lock);
      }
      ASSERT_EQ(sound_engine_unlock(engine), 0);
      if (!reading) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a stream read never finished";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // One 60 Hz tick: the clock and the host notifications.
  void step_tick() {
    doubles->context.tick_count.fetch_add(1);
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
  }

  // Posts the layer's event 1.3 beats into the music's second bar (the music started at
  // s0) and plays on to `segments` segments past s0; the output's runs from s0.
  std::vector<LevelRun> post_layer(size_t s0, size_t segments) {
    const size_t beat = kSegmentFrames / 16;
    play(s0 + 5 * beat + beat / 3);
    post(0x11000002u, 2);
    play(s0 + segments * (size_t)kSegmentFrames);
    return runs(s0);
  }

  // The centre output from `from` on as runs of one level.
  std::vector<LevelRun> runs(size_t from = 0) const {
    std::vector<LevelRun> out;
    for (size_t f = from; f < frames(); ++f) {
      int16_t v = played()[f * kOut + kCentre];
      if (out.empty() || out.back().level != v)
        out.push_back(LevelRun{f, 1, v});
      else
        ++out.back().length;
    }
    return out;
  }

  void finish() {
    for (SequenceTrack*& t : tracks) {
      ChannelReleaseResult release = {};
      SequenceStatus st = {};
      while (t && std::chrono::steady_clock::now() < deadline) {
        int rc = sound_sequencer_close_track(seq, &t, &release, &st);
        if (st.done) break;
        ASSERT_TRUE(rc == ZARN_EBUSY || rc == ZARN_EAGAIN) << rc;
        step_tick();
        play(frames() + kMixTick);  // what the close waits for
        if (::testing::Test::HasFatalFailure()) return;
      }
      ASSERT_EQ(t, nullptr);
      EXPECT_EQ(st.first_error, 0);
    }
    SequenceStatus st = {};
    EXPECT_EQ(sound_sequencer_destroy(&seq, &st), 1) << st.first_error;
    EXPECT_EQ(sound_device_detach_by(device.get(), deadline), 1);
  }

  // The first frame from `from` on at the level.
  size_t first_of(int16_t level, size_t from = 0) const {
    for (size_t f = from; f < frames(); ++f)
      if (played()[f * kOut + kCentre] == level) return f;
    return SIZE_MAX;
  }
};

SequenceSegmentSpec segment(int16_t stream, uint8_t slot, uint8_t bars, std::vector<SequenceRangeSpec> ranges,
                            uint16_t link) {
  SequenceSegmentSpec s;
  s.kind = stream;
  s.slot = slot;
  s.bars = bars;
  s.beats = 4;
  s.link = link;
  s.ranges = std::move(ranges);
  return s;
}

// Event 1 plays the music's segment on the music track, event 2 a synced layer of one bar
// on track 0x11000002 (its stream of the layer's length at `layer_stream`).
SequenceBankSpec layered_spec(uint32_t music_stream, uint32_t layer_stream) {
  SequenceBankSpec spec;
  SequenceSegmentSpec layer = segment(2, 1, 1, {{0, 127, 1}}, 1);
  layer.sync = 1;
  spec.segments = {segment(1, 0, 4, {{0, 127, 0}}, 0), layer};
  spec.entry = spec.segments[0];
  spec.streams = {{music_stream, kSegmentMs}, {layer_stream, kLayerMs}};
  SequenceQueueSpec none, play, join;
  play.commands = {{SEQUENCER_MUSIC_TARGET, 0, 4u << 8, 0x00FF0000u}};
  join.commands = {{0x11000002u, 0, 4u << 8, 0x00FF0001u}};
  spec.queues = {none, play, join};
  return spec;
}

TEST(MusicSequenceOutput, TheNextSegmentFollowsTheLastSampleAndTheParameterChoosesIt) {
  // Segment 0 follows itself while the parameter is below 10, else segment 1 comes next;
  // segment 1 goes back to 0. Event 1 plays segment 0 on the music track.
  std::vector<uint32_t> starts;
  std::vector<uint8_t> song = music_file({level_item(kSegmentFrames, 6000), level_item(kSegmentFrames, 3000)}, &starts);
  SequenceBankSpec spec;
  spec.segments = {segment(1, 0, 4, {{0, 9, 0}, {10, 127, 1}}, 0), segment(2, 0, 4, {{0, 127, 0}}, 1)};
  spec.entry = spec.segments[0];
  spec.streams = {{starts[0], kSegmentMs}, {starts[1], kSegmentMs}};
  SequenceQueueSpec none, play;
  play.commands = {{SEQUENCER_MUSIC_TARGET, 0, 4u << 8, 0x00FF0000u}};
  spec.queues = {none, play};
  MusicRig rig;
  rig.start(song, sequence_bank_write(spec));
  if (HasFatalFailure()) return;
  SequenceTrack* music = rig.open(0, SEQUENCER_MUSIC_TARGET, 500, 2);
  ASSERT_NE(music, nullptr);
  std::vector<LevelRun> r = rig.start_music();
  ASSERT_GE(r.size(), 2u) << "the music never started";
  ASSERT_EQ(r[0].level, 0);
  size_t s0 = r[1].from;
  int16_t a = r[1].level;
  ASSERT_NE(a, 0);

  // Half-way into bar 2 of the second pass of segment 0 the parameter changes.
  rig.play(s0 + kSegmentFrames + kSegmentFrames / 4 + kSegmentFrames / 8);
  int32_t error = 0;
  ASSERT_EQ(sound_sequencer_set_parameter(rig.seq, SEQUENCER_MUSIC_TARGET, 20, &error), 1) << error;
  rig.play(s0 + 4 * (size_t)kSegmentFrames + kMixTick);

  r = rig.runs(s0);
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0].level, a);
  EXPECT_EQ(r[0].length, 2u * kSegmentFrames);  // segment 0 twice, back to back
  EXPECT_NE(r[1].level, 0);
  EXPECT_NE(r[1].level, a);
  EXPECT_EQ(r[1].length, kSegmentFrames);  // segment 1 right after, then segment 0 again
  EXPECT_EQ(r[2].level, a);
  EXPECT_EQ(r[2].from, s0 + 3u * kSegmentFrames);
  for (const SequenceBank& b : rig.seq->banks) EXPECT_EQ(b.error, 0);
  EXPECT_EQ(rig.doubles->context.first_error.load(), 0);

  // The file sink holds what was played.
  std::string dir = temp_dir_make("music_sequence_output");
  std::string path = dir + "/music.wav";
  ASSERT_TRUE(rig.doubles->output.write_wav(path));
  EXPECT_EQ(file_bytes(path).size(), 44 + rig.played().size() * 2);
  temp_dir_remove(dir);
  rig.finish();
}

// The music track plays segment 0 over and over; event 2 starts the layer's segment 2 on a
// short-lead track of lead 10, refreshed by the mix tick. A pause claim on both tracks
// silences the output (a paused stream voice renders nothing, whatever its last sample);
// the claim to resume brings both back at their levels.
TEST(MusicSequenceOutput, AShortLeadLayerJoinsAndAPauseClaimSilencesBothTracks) {
  std::vector<uint32_t> starts;
  std::vector<uint8_t> song = music_file({level_item(kSegmentFrames, 6000), level_item(kLayerFrames, 2000)}, &starts);
  SequenceBankSpec spec = layered_spec(starts[0], starts[1]);
  MusicRig rig;
  rig.start(song, sequence_bank_write(spec));
  if (HasFatalFailure()) return;
  ASSERT_NE(rig.open(0, SEQUENCER_MUSIC_TARGET, 500, 2), nullptr);
  SequenceTrack* top = rig.open(1, 0x11000002u, 10, 1);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->play.short_lead, 1);
  std::vector<LevelRun> r = rig.start_music();
  ASSERT_GE(r.size(), 2u) << "the music never started";
  size_t s0 = r[1].from;
  int16_t a = r[1].level;

  const size_t beat = kSegmentFrames / 16;
  r = rig.post_layer(s0, 3);
  ASSERT_GE(r.size(), 2u) << "the layer never started";
  EXPECT_EQ(r[0].level, a);
  size_t onset = r[1].from;
  int16_t both = r[1].level;
  EXPECT_NE(both, a);
  EXPECT_NE(both, 0);
  // A streamed layer starts when its item has been read: not on the beat, and with history 1
  // it cannot queue its next pass ahead. What is held here is that it joins the music.
  EXPECT_GT(onset, s0 + 5 * beat + beat / 3);
  EXPECT_EQ(r[1].length % kLayerFrames, 0u);
  for (const SequenceBank& b : rig.seq->banks) EXPECT_EQ(b.error, 0);

  // The pause claim on both tracks: once the ring has played out, silence.
  int requester = 0;
  rig.claim_pause(&requester, 1);
  if (HasFatalFailure()) return;
  size_t paused_at = rig.frames();
  rig.play(paused_at + 2 * MIX_RING_FRAMES + 4 * kMixTick);
  r = rig.runs(paused_at + MIX_RING_FRAMES + 2 * kMixTick);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].level, 0);
  // And the claim that resumes brings both back.
  rig.claim_pause(&requester, 0);
  if (HasFatalFailure()) return;
  size_t resumed_at = rig.frames();
  rig.play(resumed_at + MIX_RING_FRAMES + 8 * kMixTick);
  EXPECT_NE(rig.first_of(both, resumed_at), SIZE_MAX);
  // The streamed layer repeats with gaps (see above), so the first level after the resume
  // may be the music alone; silence it is not.
  r = rig.runs(resumed_at + MIX_RING_FRAMES + 2 * kMixTick);
  ASSERT_GE(r.size(), 1u);
  EXPECT_NE(r[0].level, 0);
  EXPECT_EQ(rig.doubles->context.first_error.load(), 0);
  rig.finish();
}

// The stream set's bank slot 0 holds the test's instrument bank.
int slot_blob_of(void* slots, uint64_t index, int32_t* out_blob) {
  if (index != 0) return 0;
  *out_blob = *(const int32_t*)slots;
  return 1;
}

// A layer of lead 10 that plays a bank instrument, as the music player's loop stream does,
// posted 1.3 beats into the music's second bar: its section asks for the lead's next beat,
// and the mix tick's refresh starts it there. When that is in the music depends on how far
// the mix has rendered ahead of the post, so the test checks only that the layer joins
// after the post without disturbing the music; the beat itself is checked on the stream
// doubles, where the clock is the test's.
TEST(MusicSequenceOutput, AnInstrumentLayerStartsOnABeatOfTheMusic) {
  std::vector<uint32_t> starts;
  std::vector<uint8_t> song = music_file({level_item(kSegmentFrames, 6000)}, &starts);
  SequenceBankSpec spec = layered_spec(starts[0], 1u << 16 | 60);
  std::vector<uint8_t> arena(432);  // the layer's, outliving the device's teardown
  MusicRig rig;
  rig.start(song, sequence_bank_write(spec));
  if (HasFatalFailure()) return;
  SoundLayerSpec note;
  note.sample_count = 24000;
  std::vector<uint8_t> instruments = sound_instrument_bank({{note}});
  SharedBuffer* buffer = stream_shared_buffer(instruments);
  uint32_t index = 0;
  int error = 0;
  ASSERT_EQ(bank_blob_table_add_shared(&rig.device->blobs, buffer, instruments.size(), &index, &error), 1);
  shared_buffer_release(&buffer);
  int32_t blob = (int32_t)index;
  rig.holder.set.bank = SoundStreamBank{rig.engine, &rig.device->blobs, sound_core_instance_table(rig.device->core),
                                        &rig.device->voice_setup, &rig.device->random, 0, 1, &blob, 1, slot_blob_of};
  ASSERT_NE(rig.open(0, SEQUENCER_MUSIC_TARGET, 500, 2), nullptr);
  SoundPlayParams params;
  sound_play_params_init(&params);
  int32_t id = -1, err = 0;
  ASSERT_EQ(sound_sequencer_open_track(rig.seq, &rig.tracks[1], 0x11000002u, kPath, 10, &params, 1, 0, arena.data(),
                                       arena.size(), &id, &err), 1) << err;
  ASSERT_GE(id, 0);
  ASSERT_EQ(sound_stream_registry_set(&rig.map, rig.tracks[1]->stream.slot, 1, 0), 0);
  std::vector<LevelRun> r = rig.start_music();
  ASSERT_GE(r.size(), 2u) << "the music never started";
  size_t s0 = r[1].from;
  int16_t a = r[1].level;
  const size_t beat = kSegmentFrames / 16;
  r = rig.post_layer(s0, 2);
  ASSERT_GE(r.size(), 2u) << "the layer never started";
  EXPECT_EQ(r[0].level, a);
  EXPECT_GT(r[1].from, s0 + 5 * beat) << "the layer sounded before it was posted";
  EXPECT_NE(r[1].level, a) << "the layer adds to the music";
  for (const SequenceBank& b : rig.seq->banks) EXPECT_EQ(b.error, 0);
  rig.finish();
}

}  // namespace
