/*
 * Checks the output stage that turns chunks of mixed sound into 16-bit stereo for a device.
 * dsp_frame_process() takes 1024 floats, runs the reverb and fills the speaker buffer, while
 * render_block() pushes ready-made channels straight into that buffer. Device samples appear with
 * the eighth chunk of 32 frames, when 256 are complete. Later tests take the surround filters by
 * themselves and compare them with sine fits and a separate model. Filter states live in
 * SpeakerOutBuffer, so tests use a fresh one unless they mean to carry sound over.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "audio/engine/dsp/speaker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Channels = std::vector<std::vector<int32_t>>;  // 5 x 256

Channels silent_channels() { return Channels(SPEAKER_CHANNELS, std::vector<int32_t>(SPEAKER_BLOCK_FRAMES, 0)); }

std::unique_ptr<SpeakerOutBuffer> zeroed_buffer() {
  auto b = std::make_unique<SpeakerOutBuffer>();
  // Some tests compare or copy buffers byte by byte, so the bytes start from a known value.
  memset(b.get(), 0, sizeof *b);
  return b;
}

SpeakerParams params_of(uint32_t mode, uint32_t level = 29, uint32_t gain_enable = 0, int32_t gain = 0) {
  // The struct wants its fields in another order than the arguments come: the level is the second
  // argument but the last field. The default level 29 picks the full-scale row of the surround
  // table.
  return SpeakerParams{mode, gain_enable, gain, level};
}

// One device block through eight pushes; the 512 interleaved samples.
std::vector<int16_t> render_block(SpeakerOutBuffer* out, const SpeakerParams& p, const Channels& ch) {
  // The fill value makes device samples that the library failed to write stand out.
  std::vector<int16_t> device(2 * SPEAKER_BLOCK_FRAMES, 0x5555);
  for (uint32_t k = 0; k < SPEAKER_BLOCK_FRAMES / DSP_CHUNK_FRAMES; ++k) {
    const int32_t* blocks[SPEAKER_CHANNELS];
    for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) blocks[c] = ch[c].data() + k * DSP_CHUNK_FRAMES;
    // Starting the counters at 99 shows that the push writes both of them, including the 0 it
    // reports for the first seven chunks.
    uint32_t consumed = 99, produced = 99;
    EXPECT_EQ(speaker_out_push(out, blocks, &p, device.data(), SPEAKER_BLOCK_FRAMES, &consumed, &produced), 0);
    EXPECT_EQ(consumed, 32u);
    // 7 * 32 = 224 frames are only stored; the eighth push completes 256, renders them and empties
    // the buffer. The same buffer can then take the next block, with its filters carried on.
    EXPECT_EQ(produced, k == 7 ? 256u : 0u);
  }
  return device;
}

// Holds all that one dsp_frame_process() call needs, with a silent default reverb, so a test sets
// up only the values it cares about. The device is filled with a marker to show whether it was
// written.
struct FrameRig {
  std::unique_ptr<SpeakerOutBuffer> out = zeroed_buffer();
  ReverbState* reverb = nullptr;
  MixbinSelection selection;
  SpeakerParams params = params_of(SPEAKER_STEREO);
  std::vector<int16_t> device = std::vector<int16_t>(2 * SPEAKER_BLOCK_FRAMES, 0x5555);
  FrameRig() {
    ReverbParams p;
    reverb_params_default(&p);
    reverb = reverb_create(&p);
    mixbin_selection_default(&selection);
  }
  ~FrameRig() { reverb_destroy(reverb); }
  int process(const std::vector<float>& values, uint32_t frames = SPEAKER_BLOCK_FRAMES, uint32_t* produced = nullptr) {
    // made starts at 0, so a call that returns without setting its counters is reported as having
    // produced nothing.
    uint32_t consumed = 0, made = 0;
    int rc = dsp_frame_process(reverb, out.get(), values.data(), (uint32_t)values.size(), &selection, &params,
                               device.data(), frames, &consumed, &made);
    if (produced) *produced = made;
    return rc;
  }
};

TEST(SpeakerStage, DefaultSelection) {
  MixbinSelection s;
  mixbin_selection_default(&s);
  EXPECT_EQ(s.reverb_input, 11u);
  EXPECT_EQ(s.reverb_outputs[0], 0u);
  EXPECT_EQ(s.reverb_outputs[1], 1u);
  EXPECT_EQ(s.reverb_outputs[2], 4u);
  EXPECT_EQ(s.reverb_outputs[3], 5u);
  EXPECT_TRUE(mixbin_selection_valid(&s));
  // Passing null must simply return; there is no result to check.
  mixbin_selection_default(nullptr);
}

// Floats reach the buffer as Q23 words (front left is mixbin 0; the silent reverb adds 0).
TEST(SpeakerStage, FloatsBecomeSaturatedTruncatedWords) {
  // A value is scaled by 2^23, cut towards 0 and held to 24 bits. -3e-8 is -0.25 of a unit and
  // becomes 0, where rounding down would give -1; -1.5e-7 is -1.26 units and becomes -1. 1.0 would
  // be 0x800000 and is held one below.
  const struct {
    float value;
    int32_t word;
  } cases[] = {{1.0f, 0x7FFFFF},           {-1.0f, -0x800000},     {0.5f, 0x400000},      {1.5f, 0x7FFFFF},
               {-1.5f, -0x800000},         {-0.5f, -0x400000},     {0.99999994f, 0x7FFFFF}, {-3e-8f, 0},
               {-1.5e-7f, -1},             {1e30f, 0x7FFFFF},      {-1e30f, -0x800000},   {0.25f + 1e-7f, 0x200000}};
  FrameRig rig;
  std::vector<float> values(DSP_CHUNK_VALUES, 0.0f);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) values[i] = cases[i].value;
  ASSERT_EQ(rig.process(values), 0);
  EXPECT_EQ(rig.out->fill, 32u);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The buffer stores words masked to 24 bits, so they are sign-extended before the comparison.
    EXPECT_EQ(dsp_sext24(rig.out->channels[0][i]), cases[i].word) << cases[i].value;
  }
}

TEST(SpeakerStage, ChannelsComeFromMixbinsZeroTwoOneFourFive) {
  FrameRig rig;
  std::vector<float> values(DSP_CHUNK_VALUES, 0.0f);
  const uint32_t mixbins[SPEAKER_CHANNELS] = {0, 2, 1, 4, 5};
  // Each mixbin takes 32 values in a row, so this sets sample 3 of each one. Channel c gets (c +
  // 1) / 8, which is 0x100000 * (c + 1) as a word, so two swapped channels would show.
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) values[mixbins[c] * 32 + 3] = 0.125f * (float)(c + 1);
  values[3 * 32 + 3] = 0.9f;  // mixbin 3 reaches no speaker
  ASSERT_EQ(rig.process(values), 0);
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) EXPECT_EQ(dsp_sext24(rig.out->channels[c][3]), 0x100000 * (int32_t)(c + 1));
}

TEST(SpeakerStage, NonFiniteValueRefusesTheChunk) {
  const float bad[] = {__builtin_nanf(""), __builtin_inff(), -__builtin_inff()};
  for (float b : bad) {
    // The last value belongs to mixbin 31, which feeds neither a speaker nor the default reverb
    // input. It still refuses the chunk, so the check covers all the values and not just those in
    // use.
    for (uint32_t at : {0u, 1023u}) {
      FrameRig rig;
      std::vector<float> values(DSP_CHUNK_VALUES, 0.25f);
      ASSERT_EQ(rig.process(values), 0);
      values[at] = b;
      SpeakerOutBuffer before = *rig.out;
      EXPECT_EQ(rig.process(values), -1);
      EXPECT_EQ(rig.out->fill, 32u);
      EXPECT_EQ(memcmp(&before, rig.out.get(), sizeof before), 0);
    }
  }
}

TEST(SpeakerStage, ArgumentChecks) {
  FrameRig rig;
  std::vector<float> values(DSP_CHUNK_VALUES, 0.0f);
  uint32_t a = 0, b = 0;
  auto call = [&](const MixbinSelection* s, const SpeakerParams* p, uint32_t count, uint32_t* c1, uint32_t* c2) {
    return dsp_frame_process(rig.reverb, rig.out.get(), values.data(), count, s, p, rig.device.data(), 256, c1, c2);
  };
  // The two counters must be separate variables; one address for both is refused.
  EXPECT_EQ(call(&rig.selection, &rig.params, 1024, &a, &a), -1);
  EXPECT_EQ(call(&rig.selection, &rig.params, 1023, &a, &b), -1);
  EXPECT_EQ(call(&rig.selection, &rig.params, 1024, nullptr, &b), -1);
  MixbinSelection same = rig.selection;
  same.reverb_outputs[3] = same.reverb_outputs[0];
  EXPECT_EQ(call(&same, &rig.params, 1024, &a, &b), -1);
  MixbinSelection wide = rig.selection;
  wide.reverb_input = 32;
  EXPECT_EQ(call(&wide, &rig.params, 1024, &a, &b), -1);
  // An unknown mode, a gain switch other than 0 or 1, and a gain one step beyond either end of the
  // 24-bit range.
  const SpeakerParams bad[] = {params_of(3), params_of(0, 0, 2), params_of(0, 0, 1, 0x800000), params_of(0, 0, 1, -0x800001)};
  for (const SpeakerParams& p : bad) EXPECT_EQ(call(&rig.selection, &p, 1024, &a, &b), -1);
  EXPECT_EQ(rig.out->fill, 0u);
  // Out-of-range samples are refused by the push.
  Channels ch = silent_channels();
  ch[2][5] = 0x800000;
  const int32_t* blocks[SPEAKER_CHANNELS];
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) blocks[c] = ch[c].data();
  EXPECT_EQ(speaker_out_push(rig.out.get(), blocks, &rig.params, rig.device.data(), 256, &a, &b), -1);
  EXPECT_EQ(rig.out->fill, 0u);
  EXPECT_EQ(speaker_out_check_room(nullptr, rig.device.data(), 256), -1);
}

TEST(SpeakerStage, ShortDeviceBufferHoldsTheEighthChunk) {
  FrameRig rig;
  std::vector<float> values(DSP_CHUNK_VALUES, 0.0f);
  for (uint32_t f = 0; f < 32; ++f) values[f] = 0.5f;
  uint32_t produced = 0;
  for (int k = 0; k < 7; ++k) ASSERT_EQ(rig.process(values), 0);
  // After seven chunks the next one will produce 256 frames, so 255 frames of room or no device at
  // all answer 1, which means wait and not refused.
  EXPECT_EQ(speaker_out_check_room(rig.out.get(), rig.device.data(), 255), 1);
  EXPECT_EQ(speaker_out_check_room(rig.out.get(), nullptr, 256), 1);
  EXPECT_EQ(speaker_out_check_room(rig.out.get(), rig.device.data(), 256), 0);
  const ReverbState reverb_before = *rig.reverb;
  EXPECT_EQ(rig.process(values, 255, &produced), 1);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(rig.out->fill, 224u);
  // The room is checked before the reverb runs. Otherwise sending the held chunk again, as happens
  // below, would put its sound through the reverb twice.
  EXPECT_EQ(memcmp(&reverb_before, rig.reverb, sizeof reverb_before), 0);
  for (int16_t s : rig.device) ASSERT_EQ(s, 0x5555);
  EXPECT_EQ(rig.process(values, 256, &produced), 0);
  EXPECT_EQ(produced, 256u);
  EXPECT_EQ(rig.out->fill, 0u);
  EXPECT_EQ(rig.device[0], 0x4000);  // front left 0.5 on the left
  EXPECT_EQ(rig.device[1], 0);
}

TEST(SpeakerStage, DownmixWeights) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t channel;
    int32_t value;
    int16_t left, right;
  };
  // Stereo passes the fronts in full and takes centre and rears at 0.707; mono takes the centre at
  // 0.707, fronts at 0.5 and rears at 0.354. The last cut to 16 bits rounds down, so -0x800000 *
  // 0.707 is -23170.5 and gives -0x5A83, while the positive side gives 0x5A82.
  const Case cases[] = {
      {"stereo front left", SPEAKER_STEREO, 0, 0x400000, 0x4000, 0},
      {"stereo front right", SPEAKER_STEREO, 2, 0x400000, 0, 0x4000},
      {"stereo centre", SPEAKER_STEREO, 1, 0x7FFFFF, 0x5A82, 0x5A82},
      {"stereo back left", SPEAKER_STEREO, 3, -0x800000, -0x5A83, 0},
      {"stereo back right", SPEAKER_STEREO, 4, 0x7FFFFF, 0, 0x5A82},
      {"mono centre", SPEAKER_MONO, 1, 0x7FFFFF, 0x5A82, 0x5A82},
      {"mono front left", SPEAKER_MONO, 0, 0x7FFFFF, 0x4000, 0x4000},
      {"mono back right", SPEAKER_MONO, 4, 0x7FFFFF, 0x2D41, 0x2D41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = zeroed_buffer();
    Channels ch = silent_channels();
    for (int32_t& v : ch[c.channel]) v = c.value;
    std::vector<int16_t> d = render_block(out.get(), params_of(c.mode), ch);
    for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
      ASSERT_EQ(d[2 * f], c.left) << f;
      ASSERT_EQ(d[2 * f + 1], c.right) << f;
    }
  }
  // All five channels at full scale sum past full scale and saturate.
  auto out = zeroed_buffer();
  Channels full = silent_channels();
  for (auto& c : full) for (int32_t& v : c) v = 0x7FFFFF;
  std::vector<int16_t> d = render_block(out.get(), params_of(SPEAKER_STEREO), full);
  // Each side adds 1 + 0.707 + 0.707, about 2.4 times full scale, so a sum that wrapped would not
  // come out as 0x7FFF.
  EXPECT_EQ(d[0], 0x7FFF);
  EXPECT_EQ(d[1], 0x7FFF);
}

TEST(SpeakerStage, GainScalesDownmixOnly) {
  Channels ch = silent_channels();
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    // The ramp covers both signs, and with the centre added the sum stays below full scale.
    // Clipping would spoil the comparison of half gain with half of the plain output.
    ch[0][f] = (int32_t)(f * 20000) - 0x280000;
    ch[1][f] = 0x300000;
    ch[4][f] = -0x123456;
  }
  for (uint32_t mode : {SPEAKER_STEREO, SPEAKER_MONO}) {
    auto out = zeroed_buffer();
    std::vector<int16_t> d = render_block(out.get(), params_of(mode, 29, 1, 0), ch);
    for (int16_t s : d) ASSERT_EQ(s, 0) << mode;
    auto half = zeroed_buffer();
    auto plain = zeroed_buffer();
    std::vector<int16_t> h = render_block(half.get(), params_of(mode, 29, 1, 0x400000), ch);
    std::vector<int16_t> p = render_block(plain.get(), params_of(mode, 29, 0, 0), ch);
    // Halving before or after the cut to 16 bits can differ by one step, hence the tolerance.
    for (size_t i = 0; i < h.size(); ++i) ASSERT_NEAR(h[i], p[i] / 2, 1) << mode << " " << i;
  }
  auto a = zeroed_buffer();
  auto b = zeroed_buffer();
  // Surround ignores the gain: switched on with gain 0, it still renders the same sound as with
  // the gain off.
  EXPECT_EQ(render_block(a.get(), params_of(SPEAKER_SURROUND, 29, 1, 0), ch),
            render_block(b.get(), params_of(SPEAKER_SURROUND, 29, 0, 0x123), ch));
}

TEST(SpeakerStage, SurroundLevelTable) {
  for (int k = 0; k < 29; ++k) {
    // The rows go up by 1 dB, from -29 dB in row 0 to -1 dB in row 28. Row 29 would come out at
    // 8388608, one too many for 24 bits, so it is checked on its own below as 0x7FFFFF. Row 30
    // does not follow the rule.
    EXPECT_EQ(kSpeakerSurroundLevels[k], (int32_t)llround(8388608.0 * pow(10.0, (k - 29) / 20.0))) << k;
  }
  EXPECT_EQ(kSpeakerSurroundLevels[0], 297639);
  EXPECT_EQ(kSpeakerSurroundLevels[28], 7476355);
  EXPECT_EQ(kSpeakerSurroundLevels[29], 0x7FFFFF);
  EXPECT_EQ(kSpeakerSurroundLevels[30], 6320128);
}

std::vector<int16_t> surround_of(uint32_t level, const Channels& ch) {
  // A fresh buffer for each level keeps filter states out of the comparison, so any difference
  // comes from the level.
  auto out = zeroed_buffer();
  return render_block(out.get(), params_of(SPEAKER_SURROUND, level), ch);
}

TEST(SpeakerStage, SurroundLevelSelection) {
  Channels ch = silent_channels();
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    ch[1][f] = (int32_t)(f % 64) * 0x10000 - 0x200000;
    ch[3][f] = 0x300000;
  }
  EXPECT_EQ(surround_of(0, ch), surround_of(1, ch));
  EXPECT_NE(surround_of(1, ch), surround_of(2, ch));
  EXPECT_NE(surround_of(30, ch), surround_of(31, ch));
  EXPECT_EQ(surround_of(31, ch), surround_of(32, ch));
  // The level is unsigned, so the largest value counts as very high and ends up with 31, not as -1
  // at the low end.
  EXPECT_EQ(surround_of(31, ch), surround_of(0xFFFFFFFFu, ch));
}

TEST(SpeakerStage, SurroundCentreIsEqualOnBothSides) {
  Channels ch = silent_channels();
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) ch[1][f] = (int32_t)(3000000.0 * sin(f * 0.05));
  auto out = zeroed_buffer();
  std::vector<int16_t> d = render_block(out.get(), params_of(SPEAKER_SURROUND, 30), ch);
  // The first block only fills the filter states and its samples are replaced, so the checks look
  // at sound already under way.
  d = render_block(out.get(), params_of(SPEAKER_SURROUND, 30), ch);
  int64_t energy = 0;
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    ASSERT_EQ(d[2 * f], d[2 * f + 1]) << f;
    energy += (int64_t)d[2 * f] * d[2 * f];
  }
  // Two silent sides would be equal as well, so there has to be some sound.
  EXPECT_GT(energy, 0);
  // The rears go in opposite senses to the two sides.
  Channels rear = silent_channels();
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) rear[3][f] = (int32_t)(3000000.0 * sin(f * 0.05));
  auto out2 = zeroed_buffer();
  render_block(out2.get(), params_of(SPEAKER_SURROUND, 30), rear);
  d = render_block(out2.get(), params_of(SPEAKER_SURROUND, 30), rear);
  // A step of 1 is allowed because rounding down is not symmetrical: 2.5 gives 2, but -2.5 gives
  // -3.
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) ASSERT_NEAR(d[2 * f], -d[2 * f + 1], 1) << f;
}

// Amplitude and phase of a steady sine by least squares against sin and cos.
struct Tone {
  double amplitude, phase;  // phase in degrees
};
Tone fit(const std::vector<int32_t>& y, size_t from, double w) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  // Skipping the first samples leaves out the filters settling, but n still counts from the start
  // of the signal. Two fits at the same w therefore share one time base, and their phases can be
  // subtracted.
  for (size_t n = from; n < y.size(); ++n) {
    double s = sin(w * n), c = cos(w * n);
    ss += s * s, cc += c * c, sc += s * c, ys += y[n] * s, yc += y[n] * c;
  }
  double det = ss * cc - sc * sc;
  // Solves the two normal equations for the sine and cosine parts. With a = b = 1 the tone has
  // amplitude 1.414 and phase 45 degrees.
  double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;  // y = a sin + b cos
  return Tone{sqrt(a * a + b * b), atan2(b, a) * 180.0 / kPi};
}

std::vector<int32_t> through_chain(double hz, uint32_t first_state, uint32_t sections, uint32_t first_row, uint32_t blocks) {
  auto out = zeroed_buffer();
  std::vector<int32_t> y;
  const double w = 2 * kPi * hz / 48000.0;
  for (uint32_t b = 0; b < blocks; ++b) {
    int32_t block[SPEAKER_BLOCK_FRAMES];
    // The sine runs on across blocks because its phase counts from the first one. A quarter of
    // full scale leaves room for overshoot in the sections.
    for (uint32_t n = 0; n < SPEAKER_BLOCK_FRAMES; ++n) block[n] = (int32_t)(0x200000 * sin(w * (b * 256.0 + n)));
    speaker_biquads(out.get(), block, first_state, sections, first_row);
    y.insert(y.end(), block, block + SPEAKER_BLOCK_FRAMES);
  }
  return y;
}

TEST(SpeakerStage, SurroundMatrixPhaseAndBand) {
  const double settle = 40 * 256;
  for (double hz : {100.0, 1000.0, 12000.0}) {
    SCOPED_TRACE(hz);
    const double w = 2 * kPi * hz / 48000.0;
    Tone front = fit(through_chain(hz, 0, 4, 0, 80), (size_t)settle, w);
    // The front path uses states 0 to 3 with table rows 0 to 3, and the rear path states 8 to 12
    // with rows 4 to 8. Half of the 80 blocks are left for settling.
    Tone rear = fit(through_chain(hz, 8, 5, 4, 80), (size_t)settle, w);
    EXPECT_NEAR(front.amplitude, 0x200000, 0x200000 * 0.02);  // an all-pass chain
    // Each phase lies between -180 and 180, so the difference may need a full turn added: -170 -
    // 100 = -270 becomes a lag of 90.
    double lag = front.phase - rear.phase;
    while (lag < 0) lag += 360;
    while (lag >= 360) lag -= 360;
    EXPECT_GE(lag, 84.0);
    EXPECT_LE(lag, 96.0);
  }
  for (double hz : {100.0, 18000.0}) {
    SCOPED_TRACE(hz);
    const double w = 2 * kPi * hz / 48000.0;
    Tone rear = fit(through_chain(hz, 8, 5, 4, 80), (size_t)settle, w);
    EXPECT_NEAR(20 * log10(rear.amplitude / 0x200000), -3.0, 1.0);
  }
}

// An independent run of one section over a whole signal: the carried states and residues
// must make two 256-sample blocks the same as one run.
std::vector<int32_t> model_section(const std::vector<int32_t>& x, uint32_t row) {
  // Sign-extends a 24-bit table word: 0xC00000 is shifted up to 0xC0000000 and comes back as
  // -0x400000.
  auto s = [](uint32_t w) { return (int64_t)(int32_t)(w << 8) >> 8; };
  const uint32_t* r = kSpeakerBiquads[row];
  int64_t h1 = s(r[0]), a2 = s(r[1]), b0 = s(r[2]), h3 = s(r[3]), b2 = s(r[4]);
  int64_t acc = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  std::vector<int32_t> y;
  for (int32_t v : x) {
    // Words 0 and 3 of a row are stored at half their value, hence the extra factor of 2 on h1 and
    // h3.
    acc += 2 * (b0 * v + 2 * h3 * x1 + b2 * x2 - 2 * h1 * y1 - a2 * y2);
    int64_t o = acc >> 24;
    o = o > 0x7FFFFF ? 0x7FFFFF : (o < -0x800000 ? -0x800000 : o);
    // What the output could not express stays in acc for the next sample. With b0 = 0x400000, the
    // other words 0 and an input of 3, the outputs run 1, 2, 1, 2 and so average the exact 1.5.
    acc -= o << 24;
    // The older values have to be moved on before the newer ones are replaced.
    y2 = y1, y1 = o, x2 = x1, x1 = v;
    y.push_back((int32_t)o);
  }
  return y;
}

TEST(SpeakerStage, BiquadStatesCarryAcrossBlocks) {
  std::vector<int32_t> x(2 * SPEAKER_BLOCK_FRAMES);
  for (size_t n = 0; n < x.size(); ++n) x[n] = (int32_t)(3000000.0 * sin(n * 0.031) + 1234.5 * sin(n * 0.77));
  for (uint32_t row = 0; row < SPEAKER_BIQUAD_ROWS; ++row) {
    SCOPED_TRACE(row);
    std::vector<int32_t> expected = model_section(x, row);
    auto out = zeroed_buffer();
    std::vector<int32_t> got(x);
    // State slot 3 is used with all the rows, which shows that the slot and the table row are
    // chosen independently.
    speaker_biquads(out.get(), got.data(), 3, 1, row);
    speaker_biquads(out.get(), got.data() + SPEAKER_BLOCK_FRAMES, 3, 1, row);
    EXPECT_EQ(got, expected);
    // Carried by hand into a fresh buffer: the states and residues are all there is.
    auto first = zeroed_buffer();
    std::vector<int32_t> a(x.begin(), x.begin() + SPEAKER_BLOCK_FRAMES);
    speaker_biquads(first.get(), a.data(), 3, 1, row);
    auto second = zeroed_buffer();
    memcpy(second->biquads[3], first->biquads[3], sizeof first->biquads[3]);
    memcpy(second->residues[3], first->residues[3], sizeof first->residues[3]);
    std::vector<int32_t> b(x.begin() + SPEAKER_BLOCK_FRAMES, x.end());
    speaker_biquads(second.get(), b.data(), 3, 1, row);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), expected.begin() + SPEAKER_BLOCK_FRAMES));
  }
}

// Surround renders run on from block to block: two blocks of a sine equal one rendered
// after the other with the states carried by hand.
TEST(SpeakerStage, SurroundRendersCarryTheirFilters) {
  Channels first = silent_channels(), second = silent_channels();
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    first[0][f] = (int32_t)(2000000.0 * sin(f * 0.02));
    // The second block starts at the phase where the first ended, so both form one unbroken sine.
    second[0][f] = (int32_t)(2000000.0 * sin((f + 256) * 0.02));
    first[3][f] = -first[0][f] / 2;
    second[3][f] = -second[0][f] / 2;
  }
  auto run = zeroed_buffer();
  render_block(run.get(), params_of(SPEAKER_SURROUND, 20), first);
  std::vector<int16_t> continued = render_block(run.get(), params_of(SPEAKER_SURROUND, 20), second);
  auto a = zeroed_buffer();
  render_block(a.get(), params_of(SPEAKER_SURROUND, 20), first);
  auto b = zeroed_buffer();
  // Nothing but filter states and residues is copied. The chunk store needs no copy, because it is
  // empty after a full block.
  memcpy(b->biquads, a->biquads, sizeof a->biquads);
  memcpy(b->residues, a->residues, sizeof a->residues);
  EXPECT_EQ(render_block(b.get(), params_of(SPEAKER_SURROUND, 20), second), continued);
  auto fresh = zeroed_buffer();
  // A start from zeroed filters has to sound different, or the equality above would hold without
  // anything being carried.
  EXPECT_NE(render_block(fresh.get(), params_of(SPEAKER_SURROUND, 20), second), continued);
}

}  // namespace
