/*
 * Tests sample sources, which decode one layer of a sound bank, and the resamplers that read from
 * them. Small banks are built in memory, opened through a BankRig, and read in pieces of several
 * sizes. The results are compared bit for bit with a direct decode or with the two resampler
 * models in the middle of the file. An open source counts as a play on its bank, and a resampler
 * occupies a channel of its source, so the order is always release the resampler, close the
 * source, then let the rig go; the rig checks that no play is left.
 */
#include "audio/engine/voice/voice_source.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "audio/engine/voice/sound_engine.h"
#include "files/shared_buffer.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/sound_bank_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A small generator written out here, so the sequences depend only on the seed and not on the
// standard library in use.
struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
};

// One bank over a shared buffer, held by a table of its own.
struct BankRig {
  SoundEngine* engine = nullptr;
  BankBlobTable table = {};
  BankBlob* blob = nullptr;
  // The engine comes first because the table is initialised with it. The constructor gives up its
  // own hold on the buffer once the bank is added, and from then on works only through the blob in
  // entry 0.
  explicit BankRig(const Bytes& bank) {
    x87_environment_init();
    EXPECT_EQ(sound_engine_create(&engine), 0);
    int error = 0;
    EXPECT_EQ(bank_blob_table_init(&table, engine, 1, &error), 1);
    SharedBuffer* b = shared_buffer_create(bank.size());
    memcpy(shared_buffer_data(b), bank.data(), bank.size());
    uint32_t index = 0;
    EXPECT_EQ(bank_blob_table_add_shared(&table, b, bank.size(), &index, &error), 1);
    shared_buffer_release(&b);
    blob = table.entries[0].blob;
  }
  ~BankRig() {
    // The entry is emptied first, so that destroying the table doesn't meet the blob again after
    // it is detached here. The play count is read while the rig still holds the blob, and the
    // engine goes last because the table was set up with it.
    table.entries[0].blob = nullptr;
    EXPECT_EQ(blob->plays.load(), 0u);  // every source gave its play back
    bank_blob_detach(blob);
    int error = 0;
    bank_blob_table_destroy(&table, &error);
    sound_engine_destroy(&engine);
  }
};

// Each data block is placed under its name, by which the tags refer to it. The blocks go in the
// order given, and the loop data test relies on that: it gives the loop's offset as the size of
// the block before it.
Bytes one_layer_bank(const SoundSampleTags& tags, const std::vector<std::pair<std::string, Bytes>>& data) {
  SoundPatchWriter p;
  sound_sample_tags(p, tags).end();
  for (const auto& d : data) p.place(d.first, d.second);
  return sound_bank_build({sound_bank_patch(p)});
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The values are random rather than rising, from -10000 to 9999, and repeat for the same seed. The
// subtraction wraps in unsigned arithmetic, and the cast to 16 bits brings back the negative
// number.
std::vector<int16_t> ramp(uint32_t n, int32_t seed) {
  std::vector<int16_t> v(n);
  SplitMix rng{(uint64_t)seed};
  for (uint32_t i = 0; i < n; ++i) v[i] = (int16_t)(rng.below(20000) - 10000);
  return v;
}

// Asks for pieces of the given size until total is reached. A short read means the source has
// ended, so the loop stops and the result is cut to what arrived; callers check its size to notice
// an early end.
std::vector<float> read_all(VoiceSource* s, uint32_t channel, uint64_t total, uint64_t piece) {
  std::vector<float> out(total);
  uint64_t done = 0;
  while (done < total) {
    uint64_t n = total - done < piece ? total - done : piece;
    uint64_t got = 0;
    EXPECT_EQ(voice_source_read(s, channel, out.data() + done, n, n, &got), 1);
    done += got;
    if (got < n) break;
  }
  out.resize(done);
  return out;
}

// The step is the source rate over the output rate in 16.16 fixed point, times the pitch, where
// 4096 is 1.0. For 24000 to 48000 the rates give 0x8000, and a pitch of 16384 makes it 0x8000 * 4
// = 0x20000. The result is capped at 0x40000, four source samples per output sample.
TEST(VoiceResamplerSteps, StepAndPitchedRate) {
  EXPECT_EQ(voice_resampler_step(24000, 48000, 4096), 0x8000u);
  EXPECT_EQ(voice_resampler_step(48000, 48000, 0xFFFF), 0x40000u);
  EXPECT_EQ(voice_resampler_step(48000, 48000, 4096), 0x10000u);
  EXPECT_EQ(voice_resampler_step(44100, 48000, 4096), (uint32_t)(((44100u * 65536u / 48000u) * 4096u) >> 12));
  EXPECT_EQ(voice_resampler_step(24000, 48000, 16384), 0x20000u);  // product 2^29, still below the cap
  EXPECT_EQ(voice_resampler_step(24000, 48000, 32768), 0x40000u);  // 2^30: capped
  EXPECT_EQ(voice_resampler_pitched_rate(24000, 4096), 24000u);
  EXPECT_EQ(voice_resampler_pitched_rate(48000, 0xFFFF), 191983u);
  // Pitches 0 and 32 give the same rate, while 33 already gives a higher one, so the rate has a
  // floor and doesn't reach 0 at pitch 0.
  EXPECT_EQ(voice_resampler_pitched_rate(24000, 0), 188u);
  EXPECT_EQ(voice_resampler_pitched_rate(24000, 32), 188u);   // 187.5
  EXPECT_EQ(voice_resampler_pitched_rate(24000, 33), 193u);   // 193.36 truncated
}

struct OpenCase {
  const char* name;
  SoundSampleTags tags;
  Bytes data;
  int error;
};

// Covers which tags and data a source accepts and which status each refusal gives. Loop ends are
// inclusive: with 112 samples, 111 is the last valid one and 112 is refused.
TEST(VoiceSourceOpen, RefusalsAndLoopBounds) {
  // A frame holds 28 samples, so 112 fill exactly four. The case that claims 200 samples has too
  // few frames for them.
  std::vector<int16_t> s = ramp(112, 1);
  Bytes raw = sound_adpcm_raw(s);
  Bytes prefixed = cat(adpcm_history_prefix(100, -100), raw);
  auto tags = [](uint32_t type, uint32_t codec, int32_t count, int32_t ls, int32_t le) {
    SoundSampleTags t;
    t.type = type, t.codec = codec, t.sample_count = count, t.loop_start = ls, t.loop_end = le;
    t.data = {"d"};
    return t;
  };
  std::vector<OpenCase> cases = {
      {"type 3 codec 10", tags(3, 10, 112, 0, 0), raw, 0},
      {"type 3 codec 10 looping", tags(3, 10, 112, 5, 111), raw, 0},
      {"type 2 codec 10", tags(2, 10, 112, 0, 0), prefixed, 0},
      {"type 2 codec 10 with a loop", tags(2, 10, 112, 0, 50), raw, ZARN_ENOTSUP},
      {"type 2 codec 4", tags(2, 4, 112, 0, 0), raw, ZARN_ENOTSUP},
      {"codec 8", tags(3, 8, 112, 0, 0), raw, ZARN_ENOTSUP},
      {"loop end at the sample count", tags(3, 10, 112, 0, 112), raw, ZARN_EINVAL},
      {"loop end below loop start", tags(3, 10, 112, 60, 50), raw, ZARN_EINVAL},
      {"no samples", tags(3, 10, 0, 0, 0), raw, ZARN_ENOTSUP},
      {"frames short of the count", tags(3, 10, 200, 0, 0), raw, ZARN_ENOTSUP},
      {"framed without a raw first frame", tags(3, 10, 28, 0, 0), sound_adpcm_coded(2, 3, false), ZARN_ENOTSUP},
      {"plain coded frames", tags(2, 10, 56, 0, 0), cat(adpcm_history_prefix(5, -5), sound_adpcm_coded(2, 3, false)), 0},
  };
  SoundSampleTags rate0 = tags(3, 10, 112, 0, 0);
  rate0.rate = 0;
  cases.push_back({"rate 0", rate0, raw, ZARN_ENOTSUP});
  SoundSampleTags three = tags(3, 10, 112, 0, 0);
  three.channels = 3;
  three.data = {"d", "d", "d"};
  cases.push_back({"3 channels", three, raw, ZARN_ENOTSUP});
  // Two channels are declared, but the tags name data for only one.
  SoundSampleTags missing = tags(3, 10, 112, 0, 0);
  missing.channels = 2;
  cases.push_back({"second channel without data", missing, raw, ZARN_EINVAL});
  for (const OpenCase& c : cases) {
    // Each case has a bank of its own, so the check in the rig's destructor also covers the
    // refusals: a failed open that kept its play would be noticed there.
    BankRig rig(one_layer_bank(c.tags, {{"d", c.data}}));
    VoiceSource src = {};
    int error = -1;
    EXPECT_EQ(voice_source_open(&src, rig.blob, 0, 0, &error), c.error == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(rig.blob->plays.load(), 1u) << c.name;
      // A source must be empty when it is opened. The refused second open leaves the first one
      // intact, as the close that follows still succeeds.
      EXPECT_EQ(voice_source_open(&src, rig.blob, 0, 0, &error), 0);  // not empty
      EXPECT_EQ(error, ZARN_EINVAL);
      EXPECT_EQ(voice_source_close(&src), 1);
    }
  }
  BankRig rig(one_layer_bank(tags(3, 10, 112, 0, 0), {{"d", raw}}));
  VoiceSource src = {};
  int error = 0;
  EXPECT_EQ(voice_source_open(&src, rig.blob, 0, 1, &error), 0);  // no second layer
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(voice_source_open(&src, rig.blob, 1, 0, &error), 0);  // no second entry
  EXPECT_EQ(error, ZARN_EINVAL);
  // At the highest count one more play would wrap to 0, so the open is refused. The count is set
  // back afterwards because the rig expects 0 when it ends.
  rig.blob->plays.store(UINT64_MAX);
  EXPECT_EQ(voice_source_open(&src, rig.blob, 0, 0, &error), 0);
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  rig.blob->plays.store(0);
}

TEST(VoiceSourceRead, AdpcmLoopRepeatsTheUnloopedSamplesExactly) {
  Bytes coded = sound_adpcm_coded(8, 77, true);  // a raw frame, then 7 coded frames
  // Both loop points lie inside a frame: 45 in the second, which covers 28 to 55, and 190 in the
  // seventh, which covers 168 to 195. A loop that could only jump to frame starts would fail.
  const int32_t count = 224, ls = 45, le = 190;
  SoundSampleTags plain;
  plain.sample_count = count;
  plain.data = {"d"};
  BankRig ref_rig(one_layer_bank(plain, {{"d", coded}}));
  VoiceSource ref = {};
  int error = 0;
  ASSERT_EQ(voice_source_open(&ref, ref_rig.blob, 0, 0, &error), 1);
  std::vector<float> unlooped = read_all(&ref, 0, count, 1000);
  ASSERT_EQ(unlooped.size(), (size_t)count);
  // Without a place for the count the read is refused.
  EXPECT_EQ(voice_source_read(&ref, 0, unlooped.data(), 1, 1, nullptr), 0);
  uint64_t got = 9;
  ASSERT_EQ(voice_source_read(&ref, 0, unlooped.data(), 5, 5, &got), 1);
  EXPECT_EQ(got, 0u);  // the end of an unlooped source
  EXPECT_EQ(voice_source_close(&ref), 1);

  SoundSampleTags looped = plain;
  looped.loop_start = ls;
  looped.loop_end = le;
  BankRig rig(one_layer_bank(looped, {{"d", coded}}));
  VoiceSource src = {};
  ASSERT_EQ(voice_source_open(&src, rig.blob, 0, 0, &error), 1);
  // The loop is 190 + 1 - 45 = 146 samples long, so three passes after the 45 lead-in samples make
  // 483.
  uint64_t total = (uint64_t)ls + 3 * (le + 1 - ls);
  // Pieces of 7 split frames and loop passes at uneven places, while 1000 is more than the total,
  // so one read has to cross the loop end by itself.
  for (uint64_t piece : {(uint64_t)7, (uint64_t)1000}) {
    std::vector<float> out = read_all(&src, 0, total, piece);
    ASSERT_EQ(out.size(), total);
    // The first pass runs from sample 0 through 190, and the two that follow start at 45. ADPCM
    // builds each sample on earlier output, so an exact match needs the decoder state to be right
    // at the jump as well.
    std::vector<float> want(unlooped.begin(), unlooped.begin() + le + 1);
    for (int k = 0; k < 2; ++k) want.insert(want.end(), unlooped.begin() + ls, unlooped.begin() + le + 1);
    EXPECT_EQ(memcmp(out.data(), want.data(), total * sizeof(float)), 0) << piece;
    // Start over for the second piece size.
    ASSERT_EQ(voice_source_close(&src), 1);
    ASSERT_EQ(voice_source_open(&src, rig.blob, 0, 0, &error), 1);
  }
  EXPECT_EQ(voice_source_close(&src), 1);
}

TEST(VoiceSourceRead, PlainAdpcmStartsFromItsHistoryWords) {
  Bytes data = cat(adpcm_history_prefix(1200, -900), sound_adpcm_coded(3, 21, false));
  SoundSampleTags t;
  t.type = 2;
  t.sample_count = 84;
  t.data = {"d"};
  BankRig rig(one_layer_bank(t, {{"d", data}}));
  VoiceSource src = {};
  int error = 0;
  ASSERT_EQ(voice_source_open(&src, rig.blob, 0, 0, &error), 1) << error;
  // The first read of 50 ends inside the second frame, so the next must carry on from the middle
  // of it.
  std::vector<float> out = read_all(&src, 0, 84, 50);
  BlockAdpcmDecoder d = {};
  // The expected samples come from the block decoder started on the same bytes, with the history
  // words still in front.
  ASSERT_EQ(block_adpcm_start(&d, data.data(), data.size(), 84, 1), 0);
  std::vector<float> want(84);
  uint64_t got = 0;
  ASSERT_EQ(block_adpcm_read(&d, want.data(), 84, 84, &got), 0);
  ASSERT_EQ(out.size(), 84u);
  EXPECT_EQ(memcmp(out.data(), want.data(), sizeof(float) * 84), 0);
  EXPECT_EQ(voice_source_close(&src), 1);
}

TEST(VoiceSourceRead, LpcLoopRestartsOnItsLoopData) {
  // The two blocks use different seeds, so a source that replayed the main data instead of the
  // loop data would give other samples.
  Bytes main = sound_lpc_sample(1, 5);
  Bytes loop = sound_lpc_sample(1, 9);
  const int32_t ls = 100, le = 399;
  SoundSampleTags t;
  t.codec = 4;
  t.sample_count = 432;
  t.loop_start = ls;
  t.loop_end = le;
  t.data = {"main"};
  t.loop_offsets = {(int32_t)main.size()};  // the loop data follows channel 0's data
  BankRig rig(one_layer_bank(t, {{"main", main}, {"loop", loop}}));
  VoiceSource src = {};
  int error = 0;
  ASSERT_EQ(voice_source_open(&src, rig.blob, 0, 0, &error), 1) << error;
  uint64_t span = le + 1 - ls;
  // Reads of 64 don't line up with the switch at sample 100, so the second one takes 36 samples
  // from the main data and the rest from the loop data.
  std::vector<float> out = read_all(&src, 0, ls + 2 * span, 64);
  ASSERT_EQ(out.size(), ls + 2 * span);
  // The independent decodes: the first pass of the main data, and the loop data from its start.
  LpcDecoder a = {}, b = {};
  std::vector<float> first(ls), again(span);
  uint64_t got = 0;
  // The main data is decoded only up to the loop start, as the passes after that come from the
  // other block.
  ASSERT_EQ(lpc_decoder_start_sample(&a, main.data(), main.size(), ls, 3), 0);
  ASSERT_EQ(lpc_decoder_read(&a, first.data(), ls, &got), 0);
  ASSERT_EQ(lpc_decoder_start_sample(&b, loop.data(), loop.size(), span, 3), 0);
  ASSERT_EQ(lpc_decoder_read(&b, again.data(), span, &got), 0);
  EXPECT_EQ(memcmp(out.data(), first.data(), ls * sizeof(float)), 0);
  EXPECT_EQ(memcmp(out.data() + ls, again.data(), span * sizeof(float)), 0);
  // The third stretch equals the second, so each return begins with a fresh decoder at the start
  // of the loop data rather than with state left from the pass before.
  EXPECT_EQ(memcmp(out.data() + ls + span, again.data(), span * sizeof(float)), 0);
  EXPECT_EQ(src.second_pass[0], 1);
  EXPECT_EQ(voice_source_close(&src), 1);

  // Data cut inside the first frame: the source opens, and the read that meets the end fails.
  SoundSampleTags once = t;
  once.loop_start = once.loop_end = 0;
  once.loop_offsets.clear();
  Bytes cut_bank = one_layer_bank(once, {{"main", main}});
  // The main data is the last thing placed in this bank, so taking half its size off the end cuts
  // into it and leaves the headers whole.
  cut_bank.resize(cut_bank.size() - main.size() / 2);
  BankRig cut(cut_bank);
  ASSERT_EQ(voice_source_open(&src, cut.blob, 0, 0, &error), 1) << error;
  float sink[432];
  uint64_t produced = 0;
  // Running into the end of the data is a failure, unlike the normal end of a sample, which
  // succeeds with a short count. The source can still be closed afterwards.
  EXPECT_EQ(voice_source_read(&src, 0, sink, 432, 432, &produced), 0);
  EXPECT_EQ(voice_source_close(&src), 1);

  // Loop data outside the bank.
  t.loop_offsets = {1 << 20};
  BankRig far(one_layer_bank(t, {{"main", main}, {"loop", loop}}));
  EXPECT_EQ(voice_source_open(&src, far.blob, 0, 0, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST(VoiceSourceDirect, ChecksAndPlainSamples) {
  std::vector<int16_t> pcm = {0, 16384, -32768, 32767, 100, -100, 7, 8, 9, 10};
  SoundSampleTags t;
  t.codec = 4;
  t.sample_count = 10;
  t.loop_start = 4;
  t.loop_end = 7;
  t.data = {"d"};
  BankRig rig(one_layer_bank(t, {{"d", sound_pcm16(pcm)}}));
  int error = 0;
  BankEntry* e = bank_blob_entry(rig.blob, 0, &error);
  ASSERT_NE(e, nullptr);
  // The cases edit copies of this header, so the one inside the bank stays as it was and each case
  // starts from a valid one.
  SampleHeader h = e->header;
  EXPECT_EQ(voice_source_check_direct(rig.blob, &h), 0);
  // Each edit changes one thing in a header that passes. The two that alter the sample count also
  // clear the loop end, because a loop outside the new count would otherwise be open to refusal on
  // its own. A count of 11 is one more than the data holds.
  struct Bad {
    void (*edit)(SampleHeader*);
    int rc;
  } bad[] = {
      {[](SampleHeader* x) { x->codec = 10; }, ZARN_ENOTSUP},
      {[](SampleHeader* x) { x->type = 2; }, ZARN_ENOTSUP},
      {[](SampleHeader* x) { x->rate = 0; }, ZARN_ENOTSUP},
      {[](SampleHeader* x) { x->sample_count = 0; }, ZARN_ENOTSUP},
      {[](SampleHeader* x) { x->channels = 3; }, ZARN_ENOTSUP},
      {[](SampleHeader* x) { x->loop_end = 10; }, ZARN_EINVAL},
      {[](SampleHeader* x) { x->loop_end = 3; }, ZARN_EINVAL},
      {[](SampleHeader* x) { x->sample_count = -5, x->loop_end = 0; }, ZARN_EOVERFLOW},
      {[](SampleHeader* x) { x->sample_count = 11, x->loop_end = 0; }, ZARN_ENODATA},
      {[](SampleHeader* x) { x->channel_data[0] -= 1000; }, ZARN_ENODATA},
  };
  for (const Bad& b : bad) {
    SampleHeader x = h;
    b.edit(&x);
    EXPECT_EQ(voice_source_check_direct(rig.blob, &x), b.rc);
    VoiceSource src = {};
    // The open must give the same status as the check alone.
    EXPECT_EQ(voice_source_open_direct(&src, rig.blob, &x, &error), 0);
    EXPECT_EQ(error, b.rc);
  }
  VoiceSource src = {};
  ASSERT_EQ(voice_source_open_direct(&src, rig.blob, &h, &error), 1);
  // The sample plays 0 to 7 and then repeats 4 to 7. Reads of 3 make the jump fall inside a piece:
  // the third asks for positions 6 to 8, which are samples 6, 7 and 4.
  std::vector<float> out = read_all(&src, 0, 16, 3);
  ASSERT_EQ(out.size(), 16u);
  const int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], (float)pcm[order[i]] / 32768.0f) << i;

  // The engine's scratch fill mark follows a read into it.
  src.engine = rig.engine;
  rig.engine->scratch_fill[1] = 2;
  uint64_t got = 0;
  ASSERT_EQ(voice_source_read(&src, 0, rig.engine->scratch[1] + 10, 5, 5, &got), 1);
  // Five samples written from offset 10 end at 15. The mark is the end of the written stretch, not
  // the count of samples read.
  EXPECT_EQ(rig.engine->scratch_fill[1], 15u);
  EXPECT_EQ(voice_source_close(&src), 1);
}

// ---- resamplers against an independent model -------------------------------------------------

// The fixed-point kind over a plain sample array; past the end reads give zeros, and a run
// that reads nothing without a history produces nothing.
struct FixedModel {
  const std::vector<float>* src;
  size_t pos = 0;
  uint32_t step, phase = 0;
  float hist[4] = {};
  bool valid = false;
  uint64_t run(uint32_t count, float* out) {
    // This is how many input samples one run touches: the whole steps it advances plus four, which
    // become the next run's history. A step of exactly 1.0 ignores the phase.
    uint64_t need = step == 0x10000 ? count + 4ull : (((uint64_t)phase + (uint64_t)step * count) >> 16) + 4;
    std::vector<float> w(need, 0.0f);
    size_t at = 0;
    if (valid) {
      for (int i = 0; i < 4; ++i) w[i] = hist[i];
      at = 4;
    }
    size_t got = 0;
    // Input begins behind the history. Places the source can't fill stay 0, so this kind fades
    // into silence and still reports the full count.
    for (size_t i = at; i < need && pos < src->size(); ++i, ++got) w[i] = (*src)[pos++];
    if (got == 0 && !valid) return 0;
    size_t idx = 0;
    if (step != 0x10000) {
      uint32_t v = phase << 16;
      for (uint32_t i = 0; i < count; ++i) {
        float x = w[idx];
        float frac = (float)(v >> 1) * (1.0f / 2147483648.0f);
        float d = w[idx + 1] - x;
        float m = d * frac;
        out[i] = m + x;
        // The upper 32 bits are whole samples and the lower 32 the fraction. With a step of
        // 0x18000 and phase 0, the first output moves on by 1 and leaves a half, and the second
        // moves on by 2 and leaves nothing.
        uint64_t s16 = (uint64_t)step << 16;
        idx += (size_t)((s16 + v) >> 32);
        v = (uint32_t)(v + s16);
      }
      phase = v >> 16;
    } else {
      for (uint32_t i = 0; i < count; ++i) out[i] = w[i];
      idx = count;
    }
    // At most idx is need - 4, so the four entries read here always exist.
    for (int i = 0; i < 4; ++i) hist[i] = w[idx + i];
    valid = true;
    return count;
  }
};

struct FirstModel {
  const std::vector<float>* src;
  size_t pos = 0;
  uint32_t pitched, out_rate, phase = 0;
  float hist[4] = {};
  uint32_t hc = 0;
  uint64_t run(uint32_t count, float* out) {
    uint64_t need = ((uint64_t)count * pitched + phase) / out_rate + 4;
    std::vector<float> w(need, 0.0f);
    for (uint32_t i = 0; i < hc; ++i) w[i] = hist[i];
    size_t got = 0;
    for (size_t i = hc; i < need && pos < src->size(); ++i, ++got) w[i] = (*src)[pos++];
    // Fewer than four samples are kept only when the source ran out in an earlier run. From then
    // on just the kept ones count, so this kind ends with a short run instead of zeros.
    size_t usable = (hc == 4 || hc == 0) ? hc + got : hc;
    size_t idx = 0;
    uint64_t made = 0;
    while (made < count && idx < usable) {
      float x = w[idx];
      float next = idx + 1 < usable ? w[idx + 1] : 0.0f;
      float frac = (float)phase / (float)out_rate;
      float d = next - x;
      float m = d * frac;
      out[made++] = m + x;
      // The phase counts in parts of the output rate, with no fixed-point rounding. At 24000 into
      // 48000 it goes 0, 24000, then back to 0 with one sample of advance.
      uint64_t p = (uint64_t)phase + pitched;
      idx += p / out_rate;
      phase = (uint32_t)(p % out_rate);
    }
    size_t keep = idx < usable ? usable - idx : 0;
    if (keep > 4) keep = 4;
    for (size_t i = 0; i < keep; ++i) hist[i] = w[idx + i];
    hc = (uint32_t)keep;
    return made;
  }
};

TEST(VoiceResamplerModel, BothKindsMatchTheModelBitForBit) {
  std::vector<int16_t> pcm = ramp(3000, 42);
  SoundSampleTags t;
  t.codec = 4;
  t.sample_count = (int32_t)pcm.size();
  t.rate = 22050;
  t.data = {"d"};
  BankRig rig(one_layer_bank(t, {{"d", sound_pcm16(pcm)}}));
  int error = 0;
  BankEntry* e = bank_blob_entry(rig.blob, 0, &error);
  ASSERT_NE(e, nullptr);
  std::vector<float> decoded(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) decoded[i] = (float)pcm[i] * (1.0f / 32768.0f);
  SplitMix rng{7};
  for (int trial = 0; trial < 40; ++trial) {
    // Even trials test the fixed-point kind and odd ones the first-range kind. The first four give
    // both of them a plain and a doubled pitch before the random pitches begin.
    bool first = trial % 2 == 1;
    uint32_t pitch = trial < 4 ? (trial < 2 ? 4096u : 8192u) : 1 + rng.below(0xFFFF);
    uint32_t out_rate = trial % 3 == 0 ? 48000u : 32000u + rng.below(20000);
    VoiceSource src = {};
    ASSERT_EQ(voice_source_open_direct(&src, rig.blob, &e->header, &error), 1);
    VoiceResampler r = {};
    FixedModel fm{&decoded, 0, voice_resampler_step(t.rate, out_rate, pitch)};
    FirstModel qm{&decoded, 0, voice_resampler_pitched_rate(t.rate, pitch), out_rate};
    if (first) ASSERT_EQ(voice_resampler_setup_first_range(&r, &src, 0, out_rate, pitch), 1);
    else ASSERT_EQ(voice_resampler_setup(&r, &src, 0, out_rate, pitch), 1);
    std::vector<float> work(8192);
    for (int block = 0; block < 30; ++block) {
      // Uneven run lengths make the phase and the history carry over at arbitrary places, which is
      // where the kinds could drift from their models.
      uint32_t count = 1 + rng.below(300);
      std::vector<float> got(count, -1.0f), want(count, -1.0f);
      uint64_t produced = 0;
      ASSERT_EQ(voice_resampler_run(&r, count, got.data(), work.data(), work.size(), &produced), 1);
      uint64_t model = first ? qm.run(count, want.data()) : fm.run(count, want.data());
      // The counts are compared first, because only that many samples in each buffer were written.
      ASSERT_EQ(produced, model) << trial << " " << block;
      ASSERT_EQ(memcmp(got.data(), want.data(), produced * sizeof(float)), 0) << trial << " " << block;
    }
    voice_resampler_release(&r);
    EXPECT_EQ(voice_source_close(&src), 1);
  }
}

TEST(VoiceResamplerRun, BlocksOfSixteenEqualOneRunAndSmallWorkBuffersRunInPieces) {
  std::vector<int16_t> pcm = ramp(4000, 3);
  SoundSampleTags t;
  t.codec = 4;
  t.sample_count = (int32_t)pcm.size();
  t.data = {"d"};
  BankRig rig(one_layer_bank(t, {{"d", sound_pcm16(pcm)}}));
  int error = 0;
  SampleHeader h = bank_blob_entry(rig.blob, 0, &error)->header;
  for (int first = 0; first < 2; ++first) {
    // One pitch below 4096, one equal to it and one above.
    for (uint32_t pitch : {3000u, 4096u, 9000u}) {
      std::vector<float> whole(1024), split(1024);
      for (int pass = 0; pass < 2; ++pass) {
        VoiceSource src = {};
        ASSERT_EQ(voice_source_open_direct(&src, rig.blob, &h, &error), 1);
        VoiceResampler r = {};
        if (first) ASSERT_EQ(voice_resampler_setup_first_range(&r, &src, 0, 48000, pitch), 1);
        else ASSERT_EQ(voice_resampler_setup(&r, &src, 0, 48000, pitch), 1);
        // The first-range kind also gets a work buffer too small for one block.
        std::vector<float> work(pass == 0 ? 4096 : (first ? 40 : 4096));
        float* out = pass == 0 ? whole.data() : split.data();
        // The first pass makes 1024 samples in one run, the second in 64 runs of 16. They can only
        // match if phase and history survive from run to run.
        uint32_t block = pass == 0 ? 1024 : 16;
        for (uint32_t at = 0; at < 1024; at += block) {
          uint64_t produced = 0;
          ASSERT_EQ(voice_resampler_run(&r, block, out + at, work.data(), work.size(), &produced), 1);
          ASSERT_EQ(produced, block);
        }
        voice_resampler_release(&r);
        EXPECT_EQ(voice_source_close(&src), 1);
      }
      EXPECT_EQ(memcmp(whole.data(), split.data(), sizeof(float) * 1024), 0) << first << " " << pitch;
    }
  }
}

TEST(VoiceResamplerRun, PauseRefusalsAndRelease) {
  std::vector<int16_t> pcm = ramp(500, 4);
  SoundSampleTags t;
  t.codec = 4;
  t.sample_count = 500;
  t.data = {"d"};
  BankRig rig(one_layer_bank(t, {{"d", sound_pcm16(pcm)}}));
  int error = 0;
  SampleHeader h = bank_blob_entry(rig.blob, 0, &error)->header;
  VoiceSource src = {};
  ASSERT_EQ(voice_source_open_direct(&src, rig.blob, &h, &error), 1);
  VoiceResampler r = {}, other = {};
  // These two refusals must leave both the resampler and the channel free, since the setup right
  // after them uses the same pair.
  EXPECT_EQ(voice_resampler_setup_first_range(&r, &src, 0, 0, 4096), 0);  // output rate 0
  EXPECT_EQ(voice_resampler_setup_first_range(&r, &src, 1, 48000, 4096), 0);  // no channel 1
  // Pitch 0 is a pause: the run below succeeds with no output and takes nothing from the source,
  // so playing starts at the first sample once a real pitch is set.
  ASSERT_EQ(voice_resampler_setup_first_range(&r, &src, 0, 48000, 0), 1);
  EXPECT_EQ(voice_resampler_setup(&other, &src, 0, 48000, 4096), 0);  // channel taken
  EXPECT_EQ(voice_resampler_setup(&r, &src, 0, 48000, 4096), 0);      // resampler in use
  EXPECT_EQ(voice_source_close(&src), 0);                              // a channel in use
  float out[64], work[256];
  uint64_t produced = 9;
  ASSERT_EQ(voice_resampler_run(&r, 64, out, work, 256, &produced), 1);
  EXPECT_EQ(produced, 0u);  // silence, and the place is kept
  EXPECT_EQ(src.position[0], 0u);
  ASSERT_EQ(voice_resampler_set_pitch_first_range(&r, 48000, 4096), 1);
  ASSERT_EQ(voice_resampler_run(&r, 64, out, work, 256, &produced), 1);
  EXPECT_EQ(produced, 64u);
  EXPECT_EQ(out[0], (float)pcm[0] / 32768.0f);
  // A new output rate rescales the phase.
  ASSERT_EQ(voice_resampler_set_pitch_first_range(&r, 48000, 5000), 1);
  ASSERT_EQ(voice_resampler_run(&r, 3, out, work, 256, &produced), 1);
  uint32_t phase = r.phase;
  ASSERT_EQ(voice_resampler_set_pitch_first_range(&r, 24000, 5000), 1);
  // The phase is measured in parts of the output rate, so halving the rate halves the phase and
  // the place between two samples stays the same.
  EXPECT_EQ(r.phase, (uint32_t)((uint64_t)phase * 24000 / 48000));
  EXPECT_EQ(voice_resampler_run(&r, 64, out, work, 4, &produced), 0);  // no room at all
  voice_resampler_release(&r);
  EXPECT_EQ(r.source, nullptr);

  ASSERT_EQ(voice_resampler_setup(&r, &src, 0, 48000, 0xFFFF), 1);
  EXPECT_EQ(r.step, 0x40000u);
  // At a step of 4.0, 64 outputs need 64 * 4 + 4 = 260 samples of room, and 259 are refused. This
  // kind doesn't split a run to fit a small buffer.
  EXPECT_EQ(voice_resampler_run(&r, 64, out, work, 64 * 4 + 3, &produced), 0);  // need 260
  EXPECT_EQ(voice_resampler_run(&r, 16384, out, work, 0, &produced), 0);         // step x count reaches 2^32
  src.engine = rig.engine;
  rig.engine->scratch_fill[0] = 0;
  // One output at a step of 4.0 reads 4 + 4 = 8 samples, just what the buffer holds. The refused
  // runs before it left no history that would make the read shorter.
  ASSERT_EQ(voice_resampler_run(&r, 1, out, rig.engine->scratch[0], 8, &produced), 1);
  EXPECT_EQ(rig.engine->scratch_fill[0], 8u);  // the read went into it
  voice_resampler_release(&r);
  // A released resampler has no source, so a new pitch is refused. The source, with its channel
  // free again, can now be closed.
  EXPECT_EQ(voice_resampler_set_pitch(&r, 48000, 4096), 0);
  EXPECT_EQ(voice_source_close(&src), 1);
  EXPECT_EQ(src.blob, nullptr);
}

}  // namespace
