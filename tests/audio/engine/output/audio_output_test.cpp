// The audio output over the scripted render device, a pool double and a DSP double: the
// output's life, its voices and level entries, and render, commit and abort called as the
// stream's thread would (the scripted stream sleeps, no buffer event granted, while a test
// calls them).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "audio/engine/output/audio_output.h"
#include "audio/engine/output/wasapi_stream.h"
#include "host/float/x87.h"
#include "tests/support/output_doubles.h"
#include "tests/support/render_port_doubles.h"

namespace {

// The fields run format kind, channels, bits, bytes per frame or block, rate, and a last count
// that PCM takes as 0 or 1 and ADPCM as 64. Six 16-bit channels make the 12 bytes per frame used
// for all byte positions below.
const VoiceFormat kSix = {OUTPUT_FORMAT_PCM, 6, 16, 12, 48000, 1};
const VoiceFormat kMono = {OUTPUT_FORMAT_PCM, 1, 16, 2, 48000, 1};
// A 36-byte block advances the voice by 64 frames, so one output block of 256 frames moves its
// byte cursor by 4 x 36 = 144.
const VoiceFormat kAdpcm = {OUTPUT_FORMAT_ADPCM, 1, 4, 36, 48000, 64};

// Owns the doubles, the output and its voices, so that each test starts with a fresh set. The
// destructor tears down in the order the output demands and then checks that no pool view was left
// open.
struct Rig {
  ScriptedPort port;
  RenderDevicePort table{};
  PoolDouble pool;
  DspDouble dsp;
  AudioOutput* out = nullptr;
  std::vector<OutputVoice*> voices;
  int16_t device[OUTPUT_BLOCK_FRAMES * 2 + 8] = {};

  // Returns the first failing code of create or attach. The 99 stands for a stream that did not
  // come to rest, and stays apart from the negative codes of the output itself.
  int start(bool attach = true) {
    table = port.port();
    OutputPoolLink link = pool.link();
    int r = audio_output_create_on(&out, &link, &table);
    if (r != 0) return r;
    // The output's lock exists only after the create, so the pool double gets it here; the
    // destructor then expects the double to have counted no breaks of the order.
    pool.outer = &out->lock;
    // The stream must be at rest before a test calls render or commit itself, or its thread could
    // be inside the output at the same time.
    if (!port.settle()) return 99;
    if (attach) {
      OutputDspLink d = dsp.link();
      r = audio_output_attach_dsp(out, &d);
    }
    return r;
  }
  // Keeps the pointer in voices even when the create failed and left it null; the destructor skips
  // such entries.
  OutputVoice* voice(const VoiceFormat& format) {
    OutputVoice* v = nullptr;
    EXPECT_EQ(output_voice_create(out, &format, &v), 0);
    voices.push_back(v);
    return v;
  }
  // A voice over a fresh buffer of bytes, with sends and volume 0.
  OutputVoice* voice_over(const VoiceFormat& format, std::vector<uint8_t>* buffer, uint32_t first_mixbin = 0) {
    OutputVoice* v = voice(format);
    OutputRegion region{buffer, 0, buffer->size()};
    EXPECT_EQ(output_voice_set_buffer(v, &region), 0);
    // A fresh voice starts at -600 millibels, so the volume is set to 0 to let samples through
    // unscaled.
    EXPECT_EQ(output_voice_set_volume(v, 0, 0), 0);
    // A 6-channel voice sends to six mixbins in a row from first_mixbin, a mono voice to that one
    // alone. A second voice given 6 therefore shares no mixbin with one given 0.
    uint32_t n = format.channels == 6 ? 6 : 1;
    MixbinSend sends[6];
    for (uint32_t i = 0; i < n; ++i) sends[i] = {first_mixbin + i, 0};
    EXPECT_EQ(output_voice_set_mixbins(v, sends, n), 0);
    return v;
  }
  int render(uint32_t* written = nullptr, uint32_t frames = OUTPUT_BLOCK_FRAMES) {
    // Starts at a value no block would write, so that a render that leaves the count alone shows
    // up when a test expects 0 or 256.
    uint32_t w = 77;
    int r = audio_output_render(out, device, frames, &w);
    if (written) *written = w;
    return r;
  }
  // One block handed to the device and committed.
  int block() {
    int r = render();
    // The offset keeps a failed render apart from a failed commit: a render code of -2 comes back
    // as 998, and the 1 of an idle render as 1001.
    if (r != 0) return 1000 + r;
    return audio_output_commit(out, OUTPUT_BLOCK_FRAMES);
  }
  bool output_lock_free() {
    // A lock that was just taken is given back at once, so the check leaves no trace. It says
    // something about render, commit or abort only while the stream's thread sleeps.
    if (platform_mutex_trylock(&out->lock) != 0) return false;
    (void)platform_mutex_unlock(&out->lock);
    return true;
  }
  ~Rig() {
    // A start that failed and freed its output leaves nothing to take down.
    if (!out) return;
    // Voices go before the output, which refuses its own destroy with -3 while one is left. Each
    // is stopped first because a playing voice refuses to be destroyed too.
    for (OutputVoice*& v : voices) {
      if (!v) continue;
      (void)output_voice_stop(v);
      EXPECT_EQ(output_voice_destroy(&v), 0);
    }
    EXPECT_EQ(audio_output_destroy(&out), 0);
    EXPECT_EQ(pool.open_views(), 0u);
    EXPECT_EQ(pool.order_breaks, 0u);
  }
};

// Sample (frame, channel) of the 6-channel test pattern: never 0, distinct per channel.
int16_t ring_sample(uint64_t frame, uint32_t channel) { return (int16_t)(1 + frame * 6 + channel); }

// The default 28800 bytes are 2400 frames of 12 bytes. The pattern's largest sample is then 1 +
// 2399 x 6 + 5 = 14400, which fits 16 bits without wrapping.
std::vector<uint8_t>* ring_buffer(Rig& rig, uint64_t bytes = 28800) {
  auto* b = rig.pool.buffer(bytes);
  pool_fill16(b, 6, ring_sample);
  return b;
}

}  // namespace

TEST(AudioOutputLife, CreateRefusalsAndFailedStarts) {
  {
    Rig rig;
    rig.table = rig.port.port();
    OutputPoolLink link = rig.pool.link();
    // The slot is filled with a non-null address just to be refused: a create hands its result
    // only into an empty slot.
    AudioOutput* filled = (AudioOutput*)&rig;
    EXPECT_EQ(audio_output_create_on(&filled, &link, &rig.table), -1);
    EXPECT_EQ(audio_output_create_on(nullptr, &link, &rig.table), -1);
    OutputPoolLink missing = link;
    missing.read = nullptr;
    AudioOutput* none = nullptr;
    EXPECT_EQ(audio_output_create_on(&none, &missing, &rig.table), -1);
    EXPECT_EQ(none, nullptr);
  }
  // The run fails: a refused format is -2, another failure -5, and the output is freed.
  struct Case {
    int32_t code;
    int expected;
  } cases[] = {{RENDER_E_UNSUPPORTED_FORMAT, -2}, {RENDER_E_FAIL, -5}};
  for (const Case& c : cases) {
    Rig rig;
    int32_t code = c.code;
    // A hook that returns true has answered the call with the code in out; false leaves the call
    // to the scripted device. The failure thus hits the initialize call and nothing before it.
    rig.port.hook = [code](ScriptCall call, uint64_t, int32_t* out, uint64_t*) {
      if (call != SCRIPT_INITIALIZE) return false;
      *out = code;
      return true;
    };
    EXPECT_EQ(rig.start(), c.expected);
    EXPECT_EQ(rig.out, nullptr);
  }
}

TEST(AudioOutputLife, StreamThatCannotStopIsHandedOutClosing) {
  Rig rig;
  // The run fails, and so does the signal of the exit command that should follow it.
  std::atomic<int> refuse_exit{1};
  rig.port.hook = [&refuse_exit](ScriptCall call, uint64_t nth, int32_t* out, uint64_t*) {
    if (call == SCRIPT_START) {
      *out = RENDER_E_FAIL;
      return true;
    }
    // The signal numbered 0 goes through; those from 1 on fail for as long as refuse_exit is set.
    if (call == SCRIPT_SIGNAL && nth >= 1 && refuse_exit.load()) {
      *out = RENDER_E_FAIL;
      return true;
    }
    return false;
  };
  rig.table = rig.port.port();
  OutputPoolLink link = rig.pool.link();
  ASSERT_EQ(audio_output_create_on(&rig.out, &link, &rig.table), -5);
  // Unlike the failed starts above, the output is not freed: its stream could not be told to
  // leave, so the caller gets it back with -5 and has to retry the destroy.
  ASSERT_NE(rig.out, nullptr);
  EXPECT_EQ(rig.out->closing, 1);
  OutputVoice* v = nullptr;
  // A closing output takes no new voice, and a render on it answers -7 with a count of 0.
  EXPECT_EQ(output_voice_create(rig.out, &kSix, &v), -3);
  uint32_t written = 5;
  EXPECT_EQ(audio_output_render(rig.out, rig.device, 256, &written), -7);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(audio_output_destroy(&rig.out), -5);  // the exit is still refused
  EXPECT_NE(rig.out, nullptr);
  refuse_exit.store(0);
  // The pause is refused after the exit request; the exit goes through and the device
  // counts as stopped, so the next call sends nothing.
  EXPECT_EQ(audio_output_destroy(&rig.out), -5);
  uint64_t signals = rig.port.count(SCRIPT_SIGNAL);
  EXPECT_EQ(audio_output_destroy(&rig.out), 0);
  EXPECT_EQ(rig.port.count(SCRIPT_SIGNAL), signals);
  EXPECT_EQ(rig.out, nullptr);
}

TEST(AudioOutputLife, DestroyWithAVoiceLeftChangesNothing) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  OutputVoice* v = rig.voice(kMono);
  // The refusal comes before anything is shut down: closing stays 0, the voice still takes a
  // volume, and an idle call still runs and hands back its function's own 42.
  EXPECT_EQ(audio_output_destroy(&rig.out), -3);
  ASSERT_NE(rig.out, nullptr);
  EXPECT_EQ(rig.out->closing, 0);
  EXPECT_EQ(output_voice_set_volume(v, -100, 0), 0);
  EXPECT_EQ(audio_output_call_idle(rig.out, [](void*) { return 42; }, nullptr), 42);
}

TEST(AudioOutputLife, AttachAndIdleRefusals) {
  Rig rig;
  // Started without a DSP, so that the refused links are tried on an output that has none; they
  // must not spoil the good attach that follows.
  ASSERT_EQ(rig.start(false), 0);
  OutputDspLink d = rig.dsp.link();
  OutputDspLink no_process = d;
  no_process.process = nullptr;
  EXPECT_EQ(audio_output_attach_dsp(rig.out, &no_process), -1);
  EXPECT_EQ(audio_output_attach_dsp(rig.out, nullptr), -1);
  EXPECT_EQ(audio_output_call_idle(rig.out, nullptr, nullptr), -1);
  ASSERT_EQ(audio_output_attach_dsp(rig.out, &d), 0);
  OutputVoice* v = rig.voice_over(kSix, ring_buffer(rig));
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  ASSERT_EQ(rig.block(), 0);
  // Even the same link is refused once a block has been rendered, so a DSP has to be attached
  // before the first one.
  EXPECT_EQ(audio_output_attach_dsp(rig.out, &d), -3);  // started
  int ran = 0;
  // The idle call passes its argument through and returns what the function returns, here the
  // counter raised from 0 to 1.
  EXPECT_EQ(audio_output_call_idle(rig.out, [](void* a) { return ++*(int*)a; }, &ran), 1);
}

TEST(AudioOutputVoices, FormatTable) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  struct Case {
    VoiceFormat format;
    int expected;
  } cases[] = {
      {kSix, 0},
      {kMono, 0},
      {kAdpcm, 0},
      {{OUTPUT_FORMAT_PCM, 1, 16, 2, 48000, 0}, 0},
      {{OUTPUT_FORMAT_PCM, 6, 16, 12, 48000, 0}, 0},
      {{OUTPUT_FORMAT_PCM, 1, 16, 2, 44100, 1}, -2},
      {{OUTPUT_FORMAT_PCM, 2, 16, 4, 48000, 1}, -2},
      {{OUTPUT_FORMAT_PCM, 1, 16, 2, 48000, 2}, -2},
      {{OUTPUT_FORMAT_PCM, 6, 16, 2, 48000, 1}, -2},
      {{OUTPUT_FORMAT_ADPCM, 1, 4, 36, 48000, 0}, -2},
      {{OUTPUT_FORMAT_ADPCM, 1, 4, 36, 48001, 64}, -2},
      {{2, 1, 16, 2, 48000, 1}, -2},
  };
  // Each refused row breaks one rule of an accepted row. The 2-channel row has its 4 bytes per
  // frame right, so it is the channel count that refuses it.
  for (const Case& c : cases) {
    OutputVoice* v = nullptr;
    EXPECT_EQ(output_voice_create(rig.out, &c.format, &v), c.expected) << c.format.channels << " " << c.format.rate;
    if (v) {
      EXPECT_EQ(v->levels.volume, -600);
      // Created voices are handed to the rig, since a voice left behind would make the output's
      // destroy fail.
      rig.voices.push_back(v);
    }
  }
  OutputVoice* v = nullptr;
  EXPECT_EQ(output_voice_create(rig.out, nullptr, &v), -1);
}

TEST(AudioOutputLevels, EntriesTable) {
  MixbinLevels ring{};
  ring.sets = 3;
  ring.count = 6;
  for (uint8_t i = 0; i < 6; ++i) ring.list[i] = i;
  MixbinEntry e[6][8];
  ASSERT_EQ(voice_mixbin_levels(&ring, e), 0);
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t k = 0; k < 8; ++k) {
      EXPECT_EQ(e[s][k].mixbin, ring.list[k]);
      // Each set carries one pair of the list: set 1 carries entries 2 and 3 and is silent, at
      // 4095, in the other six. The mixbin numbers are filled in for all eight entries regardless.
      bool carried = k / 2 == s && k < 6;
      EXPECT_EQ(e[s][k].attenuation, carried ? 0 : 4095) << s << " " << k;
    }
  // Entry 0 carries the volume and its send, entry 1 the volume alone (its send is 0).
  struct Case {
    int32_t volume;
    int32_t send;
    // The expected values are the negated sum of volume and send times 64, divided by 100 and
    // truncated, all unsigned, then capped at 4095. So -600 gives 384, -600 with -100 gives 448,
    // and -2 gives 1. A sum above 0 wraps to a huge number and ends at the cap: it silences the
    // entry instead of amplifying it.
    uint16_t with_send, without;
  } cases[] = {
      {-600, 0, 384, 384}, {0, 0, 0, 0}, {100, 0, 4095, 4095}, {0, 1, 4095, 0}, {-600, -100, 448, 384},
      {-1, 0, 0, 0}, {-2, 0, 1, 1}, {-6398, 0, 4094, 4094}, {-6400, 0, 4095, 4095}, {-100000, 0, 4095, 4095},
      {-600, 700, 4095, 384},
      // The shift is unsigned 32-bit too: 2^31 millibels wrap to 0.
      {INT32_MIN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MixbinLevels l{};
    l.sets = 1;
    l.count = 2;
    l.volume = c.volume;
    l.list[0] = 7;
    l.list[1] = 9;
    // The send volumes are indexed by mixbin number, not by place in the list, so this one belongs
    // to entry 0 and leaves mixbin 9 at 0.
    l.mixbin_volume[7] = c.send;
    ASSERT_EQ(voice_mixbin_levels(&l, e), 0);
    EXPECT_EQ(e[0][0].attenuation, c.with_send) << c.volume << " " << c.send;
    EXPECT_EQ(e[0][1].attenuation, c.without) << c.volume << " " << c.send;
    // Entry 2 lies past the count of 2 and must be silent whatever the volume is.
    EXPECT_EQ(e[0][2].attenuation, 4095);
  }
  // Refusals: sets outside 1..6, a count above 8, a used mixbin above 31; an unused one is
  // not looked at.
  MixbinLevels bad = ring;
  // Each refusal starts from a new copy of the good levels, so that one wrong field alone causes
  // it.
  bad.sets = 0;
  EXPECT_EQ(voice_mixbin_levels(&bad, e), -1);
  bad.sets = 7;
  EXPECT_EQ(voice_mixbin_levels(&bad, e), -1);
  bad = ring;
  bad.count = 9;
  EXPECT_EQ(voice_mixbin_levels(&bad, e), -1);
  bad = ring;
  bad.list[5] = 32;
  EXPECT_EQ(voice_mixbin_levels(&bad, e), -1);
  bad = ring;
  bad.count = 7;
  // Entry 6 is inside the count of 7 but would belong to a fourth set. Three sets carry entries 0
  // to 5, so the bad mixbin number is not checked.
  bad.list[6] = 40;
  EXPECT_EQ(voice_mixbin_levels(&bad, e), 0);
}

TEST(AudioOutputLevels, GainTable) {
  struct Case {
    // Attenuation counts 1/64 dB, which makes 1280 steps a factor of ten, and each unit of
    // headroom halves the gain: 2560 with headroom 3 is 0.01 / 8. The top value 4095 is not on
    // that curve but means exact silence, while 4094 still gives 0.000633.
    uint32_t attenuation, headroom;
    double expected;
  } cases[] = {
      {4095, 0, 0.0}, {4095, 1, 0.0}, {0, 0, 1.0}, {0, 1, 0.5}, {0, 31, 1.0 / 2147483648.0},
      {4094, 0, 0.000633}, {384, 0, 0.501}, {1280, 0, 0.1}, {2560, 3, 0.01 / 8},
  };
  for (const Case& c : cases) {
    float g = -1.0f;
    ASSERT_EQ(output_mixbin_gain(c.attenuation, c.headroom, &g), 0);
    if (c.expected == 0.0) {
      // The bits are compared because -0 would pass as equal to 0 in a float comparison.
      EXPECT_EQ(x87_bits32(g), 0u);  // +0 exactly
    } else {
      // The model in double, stored in single: within one unit of the last place.
      float model = (float)(pow(10.0, -(double)c.attenuation / 1280.0) / ldexp(1.0, (int)c.headroom));
      EXPECT_NEAR(g, model, fabsf(model) * 1.2e-7f) << c.attenuation;
      // The table's values are rounded to about three digits, hence the much wider tolerance than
      // for the model.
      EXPECT_NEAR(g, c.expected, c.expected * 1e-3) << c.attenuation;
    }
  }
}

TEST(AudioOutputRender, NothingPlayingBeforeAndAfterTheFirstBlock) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  dsp_double_device_headroom(&rig.dsp);
  // The fill pattern shows whether a render that reports nothing to play has written to the device
  // buffer.
  for (auto& s : rig.device) s = 0x5A5A;
  uint32_t written = 9;
  // Before the first block an idle render answers 1 and keeps no lock, so no commit is due after
  // it.
  EXPECT_EQ(rig.render(&written), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(rig.device[0], 0x5A5A);
  EXPECT_EQ(rig.dsp.process_calls, 0u);
  EXPECT_EQ(rig.dsp.headroom_calls, 0u);
  EXPECT_TRUE(rig.output_lock_free());
  // One block of a voice, then it stops: the DSP still runs, on zeros, without a query or
  // a lease.
  OutputVoice* v = rig.voice_over(kSix, ring_buffer(rig));
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  ASSERT_EQ(rig.block(), 0);
  ASSERT_EQ(output_voice_stop(v), 0);
  // Counts taken after the stop: the next render must raise neither, as headroom and lease are
  // needed just for playing voices.
  uint64_t queries = rig.dsp.headroom_calls, locks = rig.pool.locks;
  EXPECT_EQ(rig.render(&written), 0);
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(rig.dsp.process_calls, 2u);
  EXPECT_EQ(rig.dsp.headroom_calls, queries);
  EXPECT_EQ(rig.pool.locks, locks);
  for (float m : rig.dsp.last_mix) ASSERT_EQ(m, 0.0f);
  // A block of zeros is still a block in flight, holding the lock until it is committed.
  EXPECT_EQ(audio_output_commit(rig.out, 256), 0);
  EXPECT_TRUE(rig.output_lock_free());
}

TEST(AudioOutputRender, RingVoiceReachesMixbinsAtHalfAndWraps) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  // This headroom halves mixbins 0 to 5, so a sample s arrives as s / 65536 here and as s / 32768
  // in the tests that leave it out.
  dsp_double_device_headroom(&rig.dsp);
  auto* buffer = ring_buffer(rig);
  // Frame 1 holds full scale on every channel.
  for (uint32_t c = 0; c < 6; ++c) {
    int16_t full = -32768;
    memcpy(buffer->data() + 12 + c * 2, &full, 2);
  }
  OutputVoice* v = rig.voice_over(kSix, buffer);
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  uint32_t pos = 1;
  ASSERT_EQ(output_voice_position(v, &pos), 0);
  EXPECT_EQ(pos, 0u);
  // Twelve blocks are 3072 frames, more than one turn of the 2400. Block 9 covers frames 2304 to
  // 2559 and so wraps after its first 96 frames.
  for (uint64_t b = 0; b < 12; ++b) {
    ASSERT_EQ(rig.render(), 0) << b;
    for (uint32_t f = 0; f < 256; f += 15) {
      uint64_t frame = (b * 256 + f) % 2400;
      for (uint32_t c = 0; c < 6; ++c) {
        float expected = frame == 1 ? -0.5f : (float)ring_sample(frame, c) / 65536.0f;
        ASSERT_EQ(rig.dsp.mix_at(c, f), expected) << b << " " << f << " " << c;
      }
      for (uint32_t m = 6; m < 32; ++m) ASSERT_EQ(rig.dsp.mix_at(m, f), 0.0f);
    }
    ASSERT_EQ(audio_output_commit(rig.out, 256), 0);
    ASSERT_EQ(output_voice_position(v, &pos), 0);
    // The position is in bytes and moves at the commit: 256 x 12 = 3072 after the first block, and
    // 160 x 12 = 1920 after the one that wraps.
    EXPECT_EQ(pos, (uint32_t)(((b + 1) * 256) % 2400) * 12);
  }
  // One lease per block is enough, even for the block that reads both the end and the start of the
  // ring.
  EXPECT_EQ(rig.pool.locks, 12u);
  EXPECT_EQ(rig.pool.unlocks, 12u);
}

TEST(AudioOutputRender, VolumeAboveZeroSilencesEveryEntry) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  OutputVoice* v = rig.voice_over(kSix, ring_buffer(rig));
  ASSERT_EQ(output_voice_set_volume(v, 100, 0), 0);
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  ASSERT_EQ(rig.render(), 0);
  for (float m : rig.dsp.last_mix) ASSERT_EQ(x87_bits32(m), 0u);
  ASSERT_EQ(audio_output_commit(rig.out, 256), 0);
  // a - b: -700 - (-100) is -600, 384 in 1/64 dB.
  ASSERT_EQ(output_voice_set_volume(v, -700, -100), 0);
  ASSERT_EQ(rig.render(), 0);
  // The new volume applies to the next block without a new play. That block starts at frame 256,
  // since the silent one before it was committed and moved the cursor all the same.
  EXPECT_NEAR(rig.dsp.mix_at(0, 0), ring_sample(256, 0) / 32768.0 * 0.501, 1e-4);
  ASSERT_EQ(audio_output_commit(rig.out, 256), 0);
}

TEST(AudioOutputRender, VoiceEndingInsideABlockStopsAtTheCommit) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  // 300 mono frames fill one block and leave 44 for the second, so its last sample, number 299,
  // lands at index 43 and zeros follow.
  auto* buffer = rig.pool.buffer(300 * 2);
  pool_fill16(buffer, 1, [](uint64_t f, uint32_t) { return (int16_t)(1000 + f); });
  OutputVoice* v = rig.voice_over(kMono, buffer, 3);
  ASSERT_EQ(output_voice_play(v, 0), 0);
  ASSERT_EQ(rig.block(), 0);
  EXPECT_EQ(v->playing, 1);
  ASSERT_EQ(rig.render(), 0);
  EXPECT_EQ(rig.dsp.mix_at(3, 43), (float)(1000 + 299) / 32768.0f);
  for (uint32_t f = 44; f < 256; ++f) ASSERT_EQ(rig.dsp.mix_at(3, f), 0.0f) << f;
  // The render alone must not stop the voice, because an abort would have to be able to render the
  // same frames again.
  EXPECT_EQ(v->playing, 1);
  ASSERT_EQ(audio_output_commit(rig.out, 256), 0);
  EXPECT_EQ(v->playing, 0);
  uint32_t pos = 0;
  ASSERT_EQ(output_voice_position(v, &pos), 0);
  // An ended voice stands on its last sample, byte 598, and not past the end at 600.
  EXPECT_EQ(pos, 299u * 2);
}

TEST(AudioOutputRender, WrongFrameCountsAndAbort) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  OutputVoice* v = rig.voice_over(kSix, ring_buffer(rig));
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  ASSERT_EQ(rig.block(), 0);
  // A whole copy of the voice is compared, so a wrong frame count has to be refused before any
  // field is touched.
  OutputVoice before = *v;
  uint64_t locks = rig.pool.locks, processed = rig.dsp.process_calls;
  uint32_t written = 3;
  EXPECT_EQ(rig.render(&written, 255), -7);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(memcmp(&before, v, sizeof before), 0);
  EXPECT_EQ(rig.pool.locks, locks);
  EXPECT_EQ(rig.dsp.process_calls, processed);
  EXPECT_EQ(rig.out->block_in_flight, 0);
  EXPECT_TRUE(rig.output_lock_free());
  // A commit of 255 frames: -7, nothing advances, the lease and the lock are released.
  ASSERT_EQ(rig.render(), 0);
  EXPECT_EQ(audio_output_commit(rig.out, 255), -7);
  // The 256 comes from the first block; the block refused at its commit added nothing.
  EXPECT_EQ(v->cursor6.position, 256u);
  EXPECT_EQ(rig.pool.unlocks, rig.pool.locks);
  EXPECT_EQ(rig.out->lease, nullptr);
  EXPECT_EQ(v->block_mixed, 0);
  EXPECT_TRUE(rig.output_lock_free());
  EXPECT_EQ(audio_output_commit(rig.out, 256), -7);  // no block in flight
  // An abort renders the same frames again.
  ASSERT_EQ(rig.render(), 0);
  std::vector<float> first = rig.dsp.last_mix;
  audio_output_abort(rig.out);
  EXPECT_TRUE(rig.output_lock_free());
  EXPECT_EQ(rig.pool.unlocks, rig.pool.locks);
  ASSERT_EQ(rig.render(), 0);
  EXPECT_EQ(rig.dsp.last_mix, first);
  // The first frame mixed is still 256, after one refused commit and one abort.
  EXPECT_EQ(rig.dsp.mix_at(0, 0), (float)ring_sample(256, 0) / 32768.0f);
  ASSERT_EQ(audio_output_commit(rig.out, 256), 0);
  EXPECT_EQ(v->cursor6.position, 512u);
}

TEST(AudioOutputRender, FailedBlocksReleaseEverything) {
  struct Case {
    // The name selects the step that fails below. Negative headroom and process codes come through
    // unchanged, positive ones become -7, and a refused lease turns into -4 whatever the pool's
    // own code was.
    const char* name;
    int expected;
  } cases[] = {{"headroom", -3}, {"headroom positive", -7}, {"headroom 32", -2}, {"lease", -4},
               {"process", -6}, {"process positive", -7}, {"read", -4}, {"latched", -2}};
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.start(), 0);
    OutputVoice* v = rig.voice_over(kSix, ring_buffer(rig));
    ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
    std::string name = c.name;
    if (name == "headroom") rig.dsp.headroom_code = -3;
    if (name == "headroom positive") rig.dsp.headroom_code = 5;
    if (name == "headroom 32") rig.dsp.headroom[4] = 32;
    if (name == "lease") rig.pool.lock_code = -5;
    if (name == "process") rig.dsp.process_code = -6;
    if (name == "process positive") rig.dsp.process_code = 3;
    if (name == "read") rig.pool.read_code = -4;
    if (name == "latched") {
      // A refused play of a playing voice latches -2: every render fails with it.
      v->loop_start = 24;
      // The loop would end at byte 24 + 28800 = 28824, two frames past the region, which is why
      // the play is refused.
      v->loop_length = 28800;
      EXPECT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), -2);
    }
    uint32_t written = 8;
    EXPECT_EQ(rig.render(&written), c.expected) << c.name;
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(rig.out->lease, nullptr);
    EXPECT_EQ(rig.out->block_in_flight, 0);
    // Equal counts hold both for failures before the lease was taken and for those after it, where
    // it must be given back.
    EXPECT_EQ(rig.pool.unlocks, rig.pool.locks);
    EXPECT_EQ(v->block_mixed, 0);
    EXPECT_EQ(v->frames_read, 0u);
    EXPECT_TRUE(rig.output_lock_free());
    EXPECT_EQ(v->cursor6.position, 0u);
    // The failure is cleared by hand before the rig's destructor stops and destroys the voice.
    v->failed = 0;
    v->error = 0;
  }
}

TEST(AudioOutputRender, CommitFailureKeepsLaterVoices) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  OutputVoice* a = rig.voice_over(kSix, ring_buffer(rig));
  OutputVoice* b = rig.voice_over(kSix, ring_buffer(rig), 6);
  ASSERT_EQ(output_voice_play(a, OUTPUT_PLAY_LOOP), 0);
  ASSERT_EQ(output_voice_play(b, OUTPUT_PLAY_LOOP), 0);
  // The order matters here: the commit reaches b first, so its refusal comes before a has
  // advanced.
  ASSERT_EQ(rig.out->voices, b);  // newly started at the front
  ASSERT_EQ(rig.block(), 0);
  ASSERT_EQ(rig.render(), 0);
  b->cursor6.generation += 5;  // the read no longer matches: the commit refuses it
  EXPECT_LT(audio_output_commit(rig.out, 256), 0);
  EXPECT_EQ(b->cursor6.position, 256u);
  // A failed commit leaves the voices after the refused one where they were, though the lease and
  // the lock are still released.
  EXPECT_EQ(a->cursor6.position, 256u);
  EXPECT_EQ(rig.pool.unlocks, rig.pool.locks);
  EXPECT_TRUE(rig.output_lock_free());
}

TEST(AudioOutputVoices, PlayRefusalsTable) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {{"no dsp", -3},        {"no mixbins", -3},        {"no buffer", -3},
               {"not aligned", -2},   {"too many samples", -2},  {"loop beyond", -2},
               {"loop start beyond", -2}, {"empty loop", -2},    {"closing", -3}};
  for (const Case& c : cases) {
    Rig rig;
    std::string name = c.name;
    ASSERT_EQ(rig.start(name != "no dsp"), 0);
    const VoiceFormat& format = name == "too many samples" ? kAdpcm : kSix;
    // 28806 bytes end half a frame after frame 2400. 262145 ADPCM blocks of 64 make 16777280
    // samples, 64 more than the limit of 2^24.
    uint64_t bytes = name == "not aligned" ? 28806 : name == "too many samples" ? 36ull * 262145 : 28800;
    auto* buffer = rig.pool.buffer(bytes);
    OutputVoice* v = rig.voice(format);
    OutputRegion region{buffer, 0, bytes};
    if (name != "no buffer") {
      ASSERT_EQ(output_voice_set_buffer(v, &region), 0);
    }
    MixbinSend send{0, 0};
    if (name != "no mixbins") {
      ASSERT_EQ(output_voice_set_mixbins(v, &send, 1), 0);
    }
    // 28812 is one 12-byte frame beyond the region. The loop fields are changed after the buffer
    // is attached, since a plain attach gives a valid loop.
    if (name == "loop beyond") v->loop_length = 28812;
    if (name == "loop start beyond") {
      v->loop_start = 28812;
      v->loop_length = 0;
    }
    if (name == "empty loop") v->loop_length = 0;
    if (name == "closing") rig.out->closing = 1;
    // Names that begin with loop, and the empty loop, are played looping; the other cases have to
    // fail without the loop flag.
    uint32_t flags = name.rfind("loop", 0) == 0 || name == "empty loop" ? (uint32_t)OUTPUT_PLAY_LOOP : 0u;
    OutputVoice before = *v;
    EXPECT_EQ(output_voice_play(v, flags), c.expected) << c.name;
    // A refused play of a stopped voice must leave every byte of it as it was, with no failure
    // latched.
    EXPECT_EQ(memcmp(&before, v, sizeof before), 0) << c.name;
    // Stop and destroy answer -3 on a closing output, so the flag goes back before the rig's
    // destructor runs.
    rig.out->closing = 0;
  }
  // 2^24 samples exactly are taken.
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  OutputVoice* v = rig.voice_over(kAdpcm, rig.pool.buffer(36ull * 262144));
  EXPECT_EQ(output_voice_play(v, 0), 0);
}

TEST(AudioOutputVoices, StopKeepsTheCursorRoundedToABlock) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  auto* buffer = rig.pool.buffer(36 * 40);
  OutputVoice* v = rig.voice_over(kAdpcm, buffer);
  ASSERT_EQ(output_voice_play(v, 0), 0);
  ASSERT_EQ(rig.block(), 0);
  EXPECT_EQ(v->byte_cursor, 4u * 36);
  ASSERT_EQ(output_voice_stop(v), 0);
  uint32_t pos = 0;
  EXPECT_EQ(output_voice_position(v, &pos), 1);
  // The cursor becomes 164, and 164 / 36 truncates to block 4: play goes back to byte 144, which
  // is frame 4 x 64 = 256.
  v->byte_cursor += 20;  // inside a block: play resumes at its start
  ASSERT_EQ(output_voice_play(v, 0), 0);
  EXPECT_EQ(v->cursor_mono.position, 256u);
  EXPECT_EQ(v->byte_cursor, 4u * 36);
  ASSERT_EQ(output_voice_position(v, &pos), 0);
  EXPECT_EQ(pos, 144u);
  ASSERT_EQ(output_voice_stop(v), 0);
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_RESTART), 0);
  EXPECT_EQ(v->cursor_mono.position, 0u);
  // A voice that ends stands on its last sample: the byte cursor is that sample's block.
  OutputVoice* end = rig.voice_over(kAdpcm, rig.pool.buffer(36 * 2), 5);
  ASSERT_EQ(output_voice_play(end, 0), 0);
  ASSERT_EQ(rig.block(), 0);
  EXPECT_EQ(end->playing, 0);
  // Two blocks hold 128 frames, so the voice ends inside this output block on sample 127, and 127
  // / 64 = 1 puts the byte cursor at 36.
  EXPECT_EQ(end->cursor_mono.position, 127u);
  EXPECT_EQ(end->byte_cursor, 36u);
  // A playing voice: destroy refused until it stops.
  EXPECT_EQ(output_voice_destroy(&rig.voices[0]), -3);
  EXPECT_NE(rig.voices[0], nullptr);
}

TEST(AudioOutputVoices, BufferAttachFailuresAndRetries) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  auto* buffer = rig.pool.buffer(1200);
  OutputVoice* v = rig.voice(kSix);
  OutputRegion region{buffer, 0, 1200};
  // A length of 2^32 does not fit the 32-bit byte positions and is refused as a bad argument,
  // before the pool is asked.
  OutputRegion huge{buffer, 0, 1ull << 32};
  OutputRegion no_buffer{nullptr, 0, 12};
  EXPECT_EQ(output_voice_set_buffer(v, &huge), -1);
  EXPECT_EQ(output_voice_set_buffer(v, &no_buffer), -2);
  rig.pool.open_code = -6;
  // The call answers -4 for any refusal by the pool, while the voice keeps the pool's own code in
  // error.
  EXPECT_EQ(output_voice_set_buffer(v, &region), -4);
  EXPECT_EQ(v->failed, 1);
  EXPECT_EQ(v->error, -6);
  rig.pool.open_code = 0;
  EXPECT_EQ(output_voice_set_buffer(v, &region), -4);  // the same region keeps failing
  MixbinSend send{0, 0};
  ASSERT_EQ(output_voice_set_mixbins(v, &send, 1), 0);
  // The sends are in place, so the -3 comes from the failed attach: the voice has no buffer to
  // play.
  EXPECT_EQ(output_voice_play(v, 0), -3);
  // Same buffer but another length, which counts as a new region and so clears the failure.
  OutputRegion other{buffer, 0, 600};
  EXPECT_EQ(output_voice_set_buffer(v, &other), 0);
  EXPECT_EQ(v->failed, 0);
  EXPECT_EQ(output_voice_set_buffer(v, &other), 0);
  // Setting the same region twice opened a single view, so a repeated call costs nothing.
  EXPECT_EQ(rig.pool.opens, 1u);
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  // Another region stops the voice; an empty one clears everything.
  ASSERT_EQ(output_voice_set_buffer(v, &region), 0);
  EXPECT_EQ(v->playing, 0);
  // The view of the old region was closed when the new one was opened.
  EXPECT_EQ(rig.pool.open_views(), 1u);
  rig.pool.close_code = -3;
  OutputRegion empty{nullptr, 0, 0};
  EXPECT_EQ(output_voice_set_buffer(v, &empty), -4);
  EXPECT_EQ(v->error, -3);
  rig.pool.close_code = 0;
  // Unlike a failed open, a failed close is tried again when the same empty region is set once
  // more.
  EXPECT_EQ(output_voice_set_buffer(v, &empty), 0);
  EXPECT_EQ(v->failed, 0);
  EXPECT_EQ(rig.pool.open_views(), 0u);
  // A view refused without a code fails with -4.
  rig.pool.open_empty = 1;
  EXPECT_EQ(output_voice_set_buffer(v, &region), -4);
  EXPECT_EQ(v->error, -4);
  rig.pool.open_empty = 0;
}

TEST(AudioOutputVoices, MixbinAndVolumeRefusals) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  OutputVoice* v = rig.voice(kMono);
  // Nine sends, one more than a voice can take, so that the count of 9 is backed by real entries.
  MixbinSend sends[9] = {};
  EXPECT_EQ(output_voice_set_mixbins(v, sends, 0), -1);
  EXPECT_EQ(output_voice_set_mixbins(v, sends, 9), -1);
  sends[1].mixbin = 32;
  EXPECT_EQ(output_voice_set_mixbins(v, sends, 2), -2);
  // The first send was good, yet nothing was stored: the whole list is checked before any of it is
  // taken.
  EXPECT_EQ(v->mixbins_set, 0);
  sends[1] = {31, -250};
  ASSERT_EQ(output_voice_set_mixbins(v, sends, 2), 0);
  EXPECT_EQ(v->levels.mixbin_volume[31], -250);
  // The flag is set by hand to see each call refused, even stop and destroy. It must be cleared
  // again or the rig could not take the voice down.
  rig.out->closing = 1;
  EXPECT_EQ(output_voice_set_mixbins(v, sends, 2), -3);
  EXPECT_EQ(output_voice_set_volume(v, 0, 0), -3);
  EXPECT_EQ(output_voice_stop(v), -3);
  EXPECT_EQ(output_voice_destroy(&rig.voices[0]), -3);
  rig.out->closing = 0;
}

TEST(AudioOutputStream, PositionFailsOnceTheStreamFailed) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  OutputVoice* v = rig.voice_over(kSix, ring_buffer(rig));
  uint32_t pos = 0;
  EXPECT_EQ(output_voice_position(v, &pos), 1);
  EXPECT_EQ(output_voice_position(v, nullptr), -1);
  ASSERT_EQ(output_voice_play(v, OUTPUT_PLAY_LOOP), 0);
  // The stream renders two blocks itself, then a failing DSP fails it.
  rig.port.grant(1);
  // Waits for a played block first and then for rest, so that the position is read after the
  // stream's thread has committed.
  ASSERT_TRUE(rig.port.wait_until([&] { return rig.port.blocks.size() >= 1; }));
  ASSERT_TRUE(rig.port.settle());
  ASSERT_EQ(output_voice_position(v, &pos), 0);
  EXPECT_GT(pos, 0u);
  {
    // The stream's thread uses the DSP double too, so the code is changed under the double's lock.
    std::lock_guard<std::mutex> g(rig.dsp.lock);
    rig.dsp.process_code = -7;
  }
  rig.port.grant(1);
  ASSERT_TRUE(rig.port.settle());
  // The voice was never stopped, but a failed stream moves it no further, so the call answers -4
  // and not an old position.
  EXPECT_EQ(output_voice_position(v, &pos), -4);
  // The failure happened on the stream's own thread, which must have let go of the lock and the
  // lease as well.
  EXPECT_TRUE(rig.output_lock_free());
  EXPECT_EQ(rig.pool.unlocks, rig.pool.locks);
}
