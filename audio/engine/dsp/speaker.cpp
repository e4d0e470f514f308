/*
 * Turns chunks of 32 mixbins by 32 frames into 16-bit stereo. dsp_frame_process converts floats to
 * 24-bit words, runs the reverb from one mixbin and hands five mixbins to speaker_out_push, which
 * gathers eight chunks before speaker_out_render writes 256 frames. The fill position, filter
 * history and residues in SpeakerOutBuffer carry over between calls, so each stream needs its own
 * buffer and its chunks in order. Device room is tested before the reverb runs or a sample is
 * stored, so a chunk answered with 1 can be offered again.
 */
#include "audio/engine/dsp/speaker.h"

#include <stddef.h>
#include <string.h>

#include "audio/engine/dsp/dsp_fixed.h"
#include "host/float/x87.h"

// h1 and h3 are stored at half their value, which lets factors beyond ±1 fit a 24-bit word:
// 0xC00000 is -0.5 and acts as -1.0 on the previous input.
const uint32_t kSpeakerBiquads[SPEAKER_BIQUAD_ROWS][5] = {
    {0xC08974, 0x000000, 0x7EED19, 0xC00000, 0x000000},  // first-order all-pass
    {0x462AF8, 0x378620, 0x378620, 0x462AF8, 0x7FFFFF},  // all-pass
    {0x84EF9E, 0x763A35, 0x763A35, 0x84EF9E, 0x7FFFFF},  // all-pass
    {0xE648FE, 0xE4B78A, 0xE4B78A, 0xE648FE, 0x7FFFFF},  // all-pass
    {0x8112E7, 0x7DDC7F, 0x7EEDAC, 0x811254, 0x7EEDAC},  // high-pass near 100 Hz
    {0x462AF8, 0x378620, 0x511DF3, 0x4EF590, 0x511DF3},  // low-pass
    {0x462AF8, 0x378620, 0x511DF3, 0x4EF590, 0x511DF3},  // low-pass
    {0x82101A, 0x7BE2ED, 0x7BE2ED, 0x82101A, 0x7FFFFF},  // all-pass
    {0xAF2EFC, 0x2C7800, 0x2C7800, 0xAF2EFC, 0x7FFFFF},  // all-pass
};

const int32_t kSpeakerSurroundLevels[SPEAKER_SURROUND_LEVELS] = {
    297639,  333956,  374705,  420426,  471726,  529285,  593868,  666331,  747635,  838861,  941217,
    1056063, 1184922, 1329505, 1491729, 1673747, 1877975, 2107123, 2364231, 2652711, 2976390, 3339565,
    3747054, 4204263, 4717261, 5292854, 5938680, 6663308, 7476355, 0x7FFFFF, 6320128,
};

namespace {

// Channel order: front left, centre, front right, back left, back right.
const int32_t kStereoWeights[SPEAKER_CHANNELS][2] = {
    {0x7FFFFF, 0}, {5931641, 5931641}, {0, 0x7FFFFF}, {5931641, 0}, {0, 5931641}};
// Each weight is the mean of the channel's stereo pair: the centre keeps 5931641, and a back
// channel gets 5931641 / 2, or 2965820.
const int32_t kMonoWeights[SPEAKER_CHANNELS] = {4194304, 5931641, 4194304, 2965820, 2965820};

// 0.7071 as a Q24 factor of a plain product (no doubling).
constexpr int64_t kMatrixHalfPower = 11863284;
// The five speaker channels come from these mixbins whatever the reverb selection.
const uint32_t kSpeakerMixbins[SPEAKER_CHANNELS] = {0, 2, 1, 4, 5};

// An exponent field of all ones marks infinities and NaNs, so one bit test rejects both.
int finite32(float f) { return ((x87_bits32(f) >> 23) & 0xFF) != 0xFF; }

// A sign-extended 48-bit value.
int64_t sext48(uint64_t v) { return (int64_t)(v << 16) >> 16; }

void render_surround(SpeakerOutBuffer* out, uint32_t level, int16_t* device) {
  // Out-of-range levels are clamped, since speaker_params_valid does not check them: 0 reads the
  // first entry, 40 the last.
  uint32_t entry = level < 1 ? 1 : (level > SPEAKER_SURROUND_LEVELS ? SPEAKER_SURROUND_LEVELS : level);
  const int32_t k = kSpeakerSurroundLevels[entry - 1];
  int32_t left[SPEAKER_BLOCK_FRAMES], right[SPEAKER_BLOCK_FRAMES], rear[SPEAKER_BLOCK_FRAMES];
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    int32_t ch[SPEAKER_CHANNELS];
    for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) ch[c] = dsp_round(dsp_product(dsp_sext24(out->channels[c][f]), k));
    // The rear sum is the plain integer sum, not saturated.
    rear[f] = dsp_round(((int64_t)ch[3] + ch[4]) * kMatrixHalfPower);
    const int64_t centre = (int64_t)ch[1] * kMatrixHalfPower;
    // The shift by 24 puts the front sample on the scale of the Q24 products. A centre of 4194304
    // alone gives 4194304 * 11863284 / 2^24 = 2965821 on each side.
    left[f] = dsp_round(((int64_t)ch[0] << 24) + centre);
    right[f] = dsp_round(((int64_t)ch[2] << 24) + centre);
  }
  // Left and right share rows 0..3 but need separate history, so they own states 0..3 and 4..7;
  // the rear takes 8..12, which uses up all 13.
  speaker_biquads(out, left, 0, 4, 0);
  speaker_biquads(out, right, 4, 4, 0);
  speaker_biquads(out, rear, 8, 5, 4);
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    const int64_t m = (int64_t)rear[f] * kMatrixHalfPower;
    // The rear enters the two sides with opposite signs, which is how a matrix decoder tells it
    // from the centre, added equally to both.
    const int32_t l = dsp_round(((int64_t)left[f] << 24) + m);
    const int32_t r = dsp_round(((int64_t)right[f] << 24) - m);
    device[2 * f] = (int16_t)(l >> 8);
    device[2 * f + 1] = (int16_t)(r >> 8);
  }
}

void render_downmix(SpeakerOutBuffer* out, const SpeakerParams* params, int16_t* device) {
  int32_t w[SPEAKER_CHANNELS][2];
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) {
    w[c][0] = params->mode == SPEAKER_MONO ? kMonoWeights[c] : kStereoWeights[c][0];
    w[c][1] = params->mode == SPEAKER_MONO ? kMonoWeights[c] : kStereoWeights[c][1];
    // The gain is folded into the weights once per block, so it costs nothing per frame; the
    // surround path does not use it.
    if (params->gain_enable) {
      w[c][0] = dsp_round(dsp_product(w[c][0], params->gain));
      w[c][1] = dsp_round(dsp_product(w[c][1], params->gain));
    }
  }
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    int64_t acc_l = 0, acc_r = 0;
    for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) {
      const int32_t x = dsp_sext24(out->channels[c][f]);
      acc_l = dsp_acc_add(acc_l, dsp_product(w[c][0], x));
      acc_r = dsp_acc_add(acc_r, dsp_product(w[c][1], x));
    }
    // Dropping the low 8 bits keeps the top 16 of the 24-bit word: 0x7FFFFF becomes 32767.
    device[2 * f] = (int16_t)(dsp_round(acc_l) >> 8);
    device[2 * f + 1] = (int16_t)(dsp_round(acc_r) >> 8);
  }
}

// The two counters must be distinct because both are written: shared, a finished block's 256 would
// overwrite the 32 consumed.
int counts_valid(const uint32_t* consumed, const uint32_t* produced) {
  return consumed && produced && consumed != produced;
}

}  // namespace

void mixbin_selection_default(MixbinSelection* selection) {
  if (!selection) return;
  *selection = MixbinSelection{11, {0, 1, 4, 5}};
}

// The bins must differ because reverb_process refuses overlapping blocks.
int mixbin_selection_valid(const MixbinSelection* s) {
  if (!s) return 0;
  const uint32_t m[5] = {s->reverb_input, s->reverb_outputs[0], s->reverb_outputs[1], s->reverb_outputs[2],
                         s->reverb_outputs[3]};
  for (uint32_t i = 0; i < 5; ++i) {
    if (m[i] >= DSP_MIXBINS) return 0;
    for (uint32_t j = 0; j < i; ++j) {
      if (m[i] == m[j]) return 0;
    }
  }
  return 1;
}

// The gain must be a valid word even when gain_enable is 0.
int speaker_params_valid(const SpeakerParams* p) {
  return p && p->mode <= SPEAKER_SURROUND && p->gain_enable <= 1 && dsp_word_valid((uint32_t)p->gain);
}

// The block is due when fill is 224, as the next 32 frames complete it. At any lower fill the
// device may be null.
int speaker_out_check_room(const SpeakerOutBuffer* out, const int16_t* device, uint32_t device_frames) {
  if (!out) return -1;
  if (out->fill == SPEAKER_BLOCK_FRAMES - DSP_CHUNK_FRAMES && (!device || device_frames < SPEAKER_BLOCK_FRAMES))
    return 1;
  return 0;
}

void speaker_biquads(SpeakerOutBuffer* out, int32_t* samples, uint32_t first_state, uint32_t sections,
                     uint32_t first_row) {
  // Sections run one after another over the whole block in place, so each filters the output of
  // the one before.
  for (uint32_t j = 0; j < sections; ++j) {
    uint32_t* st = out->biquads[first_state + j];
    uint32_t* res = out->residues[first_state + j];
    const uint32_t* row = kSpeakerBiquads[first_row + j];
    const int64_t h1 = dsp_sext24(row[0]), a2 = dsp_sext24(row[1]), b0 = dsp_sext24(row[2]);
    const int64_t h3 = dsp_sext24(row[3]), b2 = dsp_sext24(row[4]);
    int64_t y1 = dsp_sext24(st[0]), y2 = dsp_sext24(st[1]), x1 = dsp_sext24(st[2]), x2 = dsp_sext24(st[3]);
    // The remainder of each output's truncation feeds the next (first-order error feedback).
    int64_t acc = sext48(((uint64_t)(res[0] & 0xFFFFFFu) << 24) | (res[1] & 0xFFFFFFu));
    for (uint32_t n = 0; n < SPEAKER_BLOCK_FRAMES; ++n) {
      const int64_t x = samples[n];
      // The outer doubling leaves 24 fraction bits under the output word, matching the shift in
      // the subtraction below. What remains after it is the residue: an accumulator of 5 * 2^24 +
      // 3 outputs 5 and carries 3.
      acc = dsp_acc_add(acc, 2 * (b0 * x + 2 * h3 * x1 + b2 * x2 - 2 * h1 * y1 - a2 * y2));
      const int32_t y = dsp_trunc24(acc);
      samples[n] = y;
      acc = dsp_acc_add(acc, -((int64_t)y << 24));
      y2 = y1;
      y1 = y;
      x2 = x1;
      x1 = x;
    }
    st[0] = dsp_mask24((int32_t)y1);
    st[1] = dsp_mask24((int32_t)y2);
    st[2] = dsp_mask24((int32_t)x1);
    st[3] = dsp_mask24((int32_t)x2);
    // The residue is split into two 24-bit halves here and rejoined with its sign by sext48 on the
    // next block.
    res[0] = (uint32_t)((uint64_t)acc >> 24) & 0xFFFFFFu;
    res[1] = (uint32_t)acc & 0xFFFFFFu;
  }
}

// Checks nothing itself: the caller guarantees valid params and room for 512 samples. The params
// of the call that completes a block apply to all its 256 frames, and filter history advances only
// in surround mode.
void speaker_out_render(SpeakerOutBuffer* out, const SpeakerParams* params, int16_t* device) {
  if (params->mode == SPEAKER_SURROUND) {
    render_surround(out, params->surround_level, device);
  } else {
    render_downmix(out, params, device);
  }
}

int speaker_out_push(SpeakerOutBuffer* out, const int32_t* const channels[SPEAKER_CHANNELS],
                     const SpeakerParams* params, int16_t* device, uint32_t device_frames, uint32_t* consumed,
                     uint32_t* produced) {
  if (!out || !channels || !counts_valid(consumed, produced) || !speaker_params_valid(params)) return -1;
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) {
    if (!channels[c]) return -1;
  }
  // The fill position is ours; one that is off the chunk grid would write past the block.
  if (out->fill > SPEAKER_BLOCK_FRAMES - DSP_CHUNK_FRAMES || out->fill % DSP_CHUNK_FRAMES) return -1;
  *consumed = 0;
  *produced = 0;
  if (speaker_out_check_room(out, device, device_frames)) return 1;
  // Every sample is checked before the first is stored, so a bad word in the last channel cannot
  // leave a half-written chunk.
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) {
    for (uint32_t n = 0; n < DSP_CHUNK_FRAMES; ++n) {
      if (!dsp_word_valid((uint32_t)channels[c][n])) return -1;
    }
  }
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) {
    for (uint32_t n = 0; n < DSP_CHUNK_FRAMES; ++n) out->channels[c][out->fill + n] = dsp_mask24(channels[c][n]);
  }
  out->fill += DSP_CHUNK_FRAMES;
  *consumed = DSP_CHUNK_FRAMES;
  if (out->fill == SPEAKER_BLOCK_FRAMES) {
    speaker_out_render(out, params, device);
    out->fill = 0;
    *produced = SPEAKER_BLOCK_FRAMES;
  }
  return 0;
}

int dsp_frame_process(ReverbState* reverb, SpeakerOutBuffer* out, const float* values, uint32_t count,
                      const MixbinSelection* selection, const SpeakerParams* params, int16_t* device,
                      uint32_t device_frames, uint32_t* consumed, uint32_t* produced) {
  if (!reverb || !out || !values || !counts_valid(consumed, produced) || count != DSP_CHUNK_VALUES ||
      !mixbin_selection_valid(selection) || !speaker_params_valid(params))
    return -1;
  *consumed = 0;
  *produced = 0;
  for (uint32_t i = 0; i < DSP_CHUNK_VALUES; ++i) {
    if (!finite32(values[i])) return -1;
  }
  // Must precede the reverb, which advances its delay lines: if the shortage surfaced only in
  // speaker_out_push, the repeated chunk would pass through the reverb twice.
  int room = speaker_out_check_room(out, device, device_frames);
  if (room) return room;

  int32_t bins[DSP_MIXBINS][DSP_CHUNK_FRAMES];
  for (uint32_t i = 0; i < DSP_CHUNK_VALUES; ++i) {
    // In double, so that every float keeps its full value before the thresholds.
    const double v = (double)values[i] * 8388608.0;
    int32_t w;
    // Full scale is 2^23, so 0.5 becomes 4194304, while 1.0 would be 8388608, one past the largest
    // word, and is clamped.
    if (v >= 8388607.0) {
      w = DSP_Q23_MAX;
    } else if (v <= -8388608.0) {
      w = DSP_Q23_MIN;
    } else {
      w = (int32_t)x87_trunc64(v);
    }
    bins[i / DSP_CHUNK_FRAMES][i % DSP_CHUNK_FRAMES] = w;
  }

  int32_t send[DSP_CHUNK_FRAMES];
  // reverb_process overwrites its input block, so it works on a copy that goes back into the
  // mixbin only after success.
  memcpy(send, bins[selection->reverb_input], sizeof send);
  const uint32_t* o = selection->reverb_outputs;
  if (reverb_process(reverb, send, bins[o[0]], bins[o[1]], bins[o[2]], bins[o[3]]) != 0) return -1;
  memcpy(bins[selection->reverb_input], send, sizeof send);

  const int32_t* channels[SPEAKER_CHANNELS];
  // Only these five mixbins are heard; reverb output routed to another, such as 7, is not
  // rendered. With the default selection the centre, mixbin 2, gets no reverb.
  for (uint32_t c = 0; c < SPEAKER_CHANNELS; ++c) channels[c] = bins[kSpeakerMixbins[c]];
  return speaker_out_push(out, channels, params, device, device_frames, consumed, produced);
}
