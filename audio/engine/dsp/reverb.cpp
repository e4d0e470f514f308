#include "audio/engine/dsp/reverb.h"

#include <stdlib.h>
#include <string.h>

const uint8_t kReverbTapLine[REVERB_TAPS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // input line: reflections, short and long inputs
    1, 1, 2, 2, 3, 3,                             // chained input lines
    4, 5, 6, 7,                                   // comb loops of the reflections
    8, 9, 10, 11,                                 // short-reverb loops
    12, 13,                                       // long-reverb loops
};

namespace {

// Each ramp step keeps 16290676 / 2^24 (about 0.971) of the gap to the target.
constexpr int64_t kRampKeep = 16290676;
constexpr int64_t kUnit = (int64_t)1 << 24;
// The shortest delay a crossfaded tap moves to, in bytes (16 samples: one frame).
constexpr int32_t kMinPendingDelay = 64;

using Block = int32_t[REVERB_FRAME];

void* libc_zeroed(void*, size_t count, size_t size) { return calloc(count, size); }
void libc_release(void*, void* block) { free(block); }
const ReverbAllocator kLibcAllocator = {libc_zeroed, libc_release, nullptr};

// A non-negative remainder: C's % keeps the sign of a negative dividend.
int64_t remainder_of(int64_t value, int64_t modulus) {
  int64_t r = value % modulus;
  return r < 0 ? r + modulus : r;
}

// Rounded down to a multiple of 16, toward minus infinity for negatives too.
int64_t floor16(int64_t value) { return value & ~(int64_t)15; }

void release_all(ReverbState* s) {
  ReverbAllocator a = s->allocator;
  for (uint32_t i = 0; i < REVERB_LINES; ++i) {
    if (s->lines[i].samples) a.release(a.context, s->lines[i].samples);
  }
  a.release(a.context, s);
}

// The tap a crossfade index moves: taps 0..12, the comb loops 21..24, the long loops 29, 30.
uint32_t fade_tap(uint32_t index) {
  if (index <= 12) return index;
  if (index <= 16) return 21 + (index - 13);
  return 29 + (index - 17);
}

void read_tap(ReverbState* s, uint32_t tap, int32_t* out) {
  ReverbTap* t = &s->taps[tap];
  const ReverbLine* line = &s->lines[t->line];
  uint32_t pos = t->read;
  if (line->length - pos > REVERB_FRAME) {  // the common case: no wrap inside the frame
    for (uint32_t n = 0; n < REVERB_FRAME; ++n) out[n] = dsp_sext24(line->samples[pos + n]);
    t->read = pos + REVERB_FRAME;
    return;
  }
  for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
    out[n] = dsp_sext24(line->samples[pos]);
    if (++pos == line->length) pos = 0;
  }
  t->read = pos;
}

void write_line(ReverbLine* line, const int32_t* in) {
  uint32_t pos = line->write;
  if (line->length - pos > REVERB_FRAME) {
    for (uint32_t n = 0; n < REVERB_FRAME; ++n) line->samples[pos + n] = dsp_mask24(in[n]);
    line->write = pos + REVERB_FRAME;
    return;
  }
  for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
    line->samples[pos] = dsp_mask24(in[n]);
    if (++pos == line->length) pos = 0;
  }
  line->write = pos;
}

void lowpass16(DspFilter* f, const int32_t* in, int32_t* out) {
  for (uint32_t n = 0; n < REVERB_FRAME; ++n) out[n] = dsp_filter_step(f, in[n]);
}

// Moves the output gains 2.9% of the way to their targets.
void ramp_gains(ReverbState* s) {
  if (s->ramp < 0) return;
  s->ramp += 1;
  for (uint32_t i = 0; i < REVERB_OUTPUT_GAINS; ++i) {
    int64_t target = s->targets[i];
    int64_t d = (int64_t)s->gains[i] - target;
    if (d > DSP_Q23_MAX) d = DSP_Q23_MAX;
    if (d < DSP_Q23_MIN) d = DSP_Q23_MIN;
    s->gains[i] = dsp_saturate(dsp_floor24(target * kUnit + d * kRampKeep));
  }
}

// The pending delays are faded in one tap at a time: 128 samples out, the move, 128 in,
// and one frame at full gain before the next tap.
void crossfade_step(ReverbState* s, Block* taps) {
  uint32_t i = s->fade_index;
  if (i == REVERB_PENDING) {
    s->ramp = -1;
    s->fade_index = REVERB_FADE_IDLE;
    return;
  }
  if (i > REVERB_PENDING) return;
  uint32_t t = s->fade_pos;
  if (t == REVERB_FADE_LENGTH) {
    s->fade_index = i + 1;
    s->fade_pos = 0;
    return;
  }
  uint32_t tap = fade_tap(i);
  if (t == REVERB_FADE_LENGTH / 2) {
    int64_t d = dsp_sext24(s->pending[i]);
    if (d < kMinPendingDelay) d = kMinPendingDelay;
    const ReverbLine* line = &s->lines[s->taps[tap].line];
    int64_t bytes = floor16(4 * (int64_t)line->write - d) + kMinPendingDelay;
    s->taps[tap].read = (uint32_t)(remainder_of(bytes, 4 * (int64_t)line->length) / 4);
  }
  for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
    int32_t step = (int32_t)(t + n);
    int32_t r = step <= 127 ? 0x7F0000 - step * 0x10000 : (step - 129) * 0x10000;
    taps[tap][n] = dsp_gain(taps[tap][n], r);
  }
  s->fade_pos = t + REVERB_FRAME;
}

// The rounded output sum times 128, as the processor's shifter forms it: bits 24..40 of
// the accumulator moved up 7 places, bit 48 standing for the sign.
int32_t scale128(int64_t acc) {
  int64_t v = ((acc >> 24) & 0x1FFFF) * 128;
  if ((acc >> 48) & 1) v -= kUnit;
  return dsp_saturate(v);
}

int64_t pair_step(int64_t acc, int32_t g0, int32_t x0, int32_t g1, int32_t x1) {
  return dsp_round_acc(dsp_acc_add(dsp_acc_add(acc, dsp_product(g0, x0)), dsp_product(g1, x1)));
}

// Each reverb sample lands on two output samples.
void mix_into(int32_t* out, const int32_t* o) {
  for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
    out[2 * n] = dsp_sat_add((uint32_t)out[2 * n], (uint32_t)o[n]);
    out[2 * n + 1] = dsp_sat_add((uint32_t)out[2 * n + 1], (uint32_t)o[n]);
  }
}

// The output mix of one frame: four blocks, or the folded two.
void mix_outputs(const ReverbState* s, const Block* R, const Block* S, const int32_t* A, const int32_t* B,
                 int32_t* const* outs) {
  const int32_t* G = s->gains;
  const int32_t GS = G[4];
  const int32_t GL = G[5];
  Block O[4];
  if (s->four_channel) {
    const int32_t H = GL >> 1;
    for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
      for (uint32_t c = 0; c < 4; ++c) {
        int64_t acc = pair_step(0, G[c], R[c][n], GS, S[c][n]);
        acc = dsp_chain_step(acc, dsp_product(H, c < 2 ? A[n] : B[n]));
        O[c][n] = scale128(acc);
      }
    }
    for (uint32_t c = 0; c < 4; ++c) mix_into(outs[c], O[c]);
    return;
  }
  for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
    int64_t acc = pair_step(0, G[0], R[0][n], G[1], R[1][n]);
    acc = dsp_chain_step(acc, dsp_product(GS, S[1][n]));
    acc = dsp_chain_step(acc, dsp_product(GS, S[0][n]));
    acc = dsp_chain_step(acc, dsp_product(GL, A[n]));
    O[0][n] = scale128(acc);
    acc = pair_step(0, G[2], R[2][n], G[3], R[3][n]);
    acc = dsp_chain_step(acc, dsp_product(GS, S[3][n]));
    acc = dsp_chain_step(acc, dsp_product(GS, S[2][n]));
    acc = dsp_chain_step(acc, dsp_product(GL, B[n]));
    O[1][n] = scale128(acc);
  }
  mix_into(outs[0], O[0]);
  mix_into(outs[1], O[1]);
}

constexpr uintptr_t kBlockBytes = REVERB_BLOCK * sizeof(int32_t);

int blocks_valid(int32_t* const* blocks, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!blocks[i]) return 0;
    uintptr_t a = (uintptr_t)blocks[i];
    if (a > UINTPTR_MAX - (kBlockBytes - 1)) return 0;  // would wrap past the end
  }
  for (uint32_t i = 0; i < count; ++i) {
    uintptr_t a = (uintptr_t)blocks[i];
    for (uint32_t j = i + 1; j < count; ++j) {
      uintptr_t b = (uintptr_t)blocks[j];
      if (a <= b + (kBlockBytes - 1) && b <= a + (kBlockBytes - 1)) return 0;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t n = 0; n < REVERB_BLOCK; ++n) {
      if (!dsp_word_valid((uint32_t)blocks[i][n])) return 0;
    }
  }
  return 1;
}

}  // namespace

ReverbState* reverb_create(const ReverbParams* params) { return reverb_create_with(params, &kLibcAllocator); }

ReverbState* reverb_create_with(const ReverbParams* params, const ReverbAllocator* allocator) {
  if (!params || !allocator || !allocator->zeroed || !allocator->release) return nullptr;
  if (reverb_params_check(params) != 0) return nullptr;
  ReverbState* s = (ReverbState*)allocator->zeroed(allocator->context, 1, sizeof *s);
  if (!s) return nullptr;
  s->allocator = *allocator;
  s->params = *params;
  for (uint32_t i = 0; i < REVERB_LINES; ++i) {
    uint32_t length = params->words[RP_LINE_LENGTHS + i];
    s->lines[i].samples = (uint32_t*)allocator->zeroed(allocator->context, length, sizeof(uint32_t));
    if (!s->lines[i].samples) {
      release_all(s);
      return nullptr;
    }
    s->lines[i].length = length;
  }
  reverb_reset(s);
  return s;
}

void reverb_destroy(ReverbState* state) {
  if (state) release_all(state);
}

void reverb_reset(ReverbState* s) {
  if (!s) return;
  const uint32_t* w = s->params.words;
  for (uint32_t i = 0; i < REVERB_LINES; ++i) {
    memset(s->lines[i].samples, 0, (size_t)s->lines[i].length * sizeof(uint32_t));
    s->lines[i].write = 0;
  }
  for (uint32_t i = 0; i < REVERB_TAPS; ++i) {
    uint32_t length = s->lines[kReverbTapLine[i]].length;
    s->taps[i].line = kReverbTapLine[i];
    s->taps[i].read = (length - w[RP_TAP_DELAYS + i] % length) % length;
  }
  for (uint32_t i = 0; i < REVERB_FILTERS; ++i) {
    s->filters[i].state = 0;
    s->filters[i].coefficient = dsp_sext24(w[RP_FILTER_PAIRS + 2 * i]);
    s->filters[i].gain = dsp_sext24(w[RP_FILTER_PAIRS + 2 * i + 1]);
  }
  for (uint32_t i = 0; i < 7; ++i) s->matrix[i] = (int32_t)w[RP_MATRIX + i];
  for (uint32_t i = 0; i < 8; ++i) s->input_gains[i] = (int32_t)w[RP_INPUT_GAINS + i];
  for (uint32_t i = 0; i < 4; ++i) s->feedback[i] = (int32_t)w[RP_FEEDBACK + i];
  s->long_gain = (int32_t)w[RP_LONG_GAIN];
  s->crossfeed = (int32_t)w[RP_CROSSFEED];
  for (uint32_t i = 0; i < REVERB_OUTPUT_GAINS; ++i) {
    s->gains[i] = (int32_t)w[RP_OUTPUT_GAINS + i];
    s->targets[i] = s->gains[i];
  }
  s->ramp = -1;
  for (uint32_t i = 0; i < REVERB_PENDING; ++i) s->pending[i] = 0;
  s->fade_index = REVERB_FADE_IDLE;
  s->fade_pos = 0;
  s->four_channel = w[RP_FOUR_CHANNEL];
}

int reverb_apply_update(ReverbState* s, const ReverbUpdate* update) {
  if (!s || !update) return -1;
  uint32_t u[REVERB_UPDATE_WORDS];
  if (reverb_update_check(update, u) != 0) return -1;
  // Taps 13..20 move at once, each relative to its own line.
  uint32_t long_read[8];
  for (uint32_t j = 0; j < 8; ++j) {
    const ReverbLine* line = &s->lines[kReverbTapLine[13 + j]];
    int64_t bytes = 4 * (int64_t)line->length;
    int64_t pos = floor16(4 * (int64_t)line->write - dsp_sext24(u[RU_LONG_DELAYS + j]));
    if (pos >= bytes) return -1;
    if (pos < 0) pos = remainder_of(pos, bytes);
    long_read[j] = (uint32_t)(pos / 4);
  }
  // The short-reverb loops read their whole line, at the creation delays.
  uint32_t loop_read[4];
  for (uint32_t j = 0; j < 4; ++j) {
    const ReverbLine* line = &s->lines[kReverbTapLine[25 + j]];
    uint32_t delay = s->params.words[RP_TAP_DELAYS + 25 + j] % line->length;
    loop_read[j] = (line->write + line->length - delay) % line->length;
  }

  for (uint32_t j = 0; j < 8; ++j) s->taps[13 + j].read = long_read[j];
  for (uint32_t j = 0; j < 4; ++j) s->taps[25 + j].read = loop_read[j];
  for (uint32_t j = 0; j < 5; ++j) s->pending[j] = u[RU_REFLECTION_DELAYS + j];
  // The four short-reverb input delays spread from the base one, kept within 24 bits.
  uint32_t base = u[RU_SHORT_DELAY];
  const uint32_t spread[4] = {
      base,
      (base < 0x7FFF17u ? base : 0x7FFF17u) + 232,
      (base < 0x7FFDE7u ? base : 0x7FFDE7u) + 536,
      (base < 0x7FFC5Fu ? base : 0x7FFC5Fu) + 928,
  };
  for (uint32_t j = 0; j < 4; ++j) {
    s->pending[5 + j] = spread[j];
    s->pending[9 + j] = spread[j];
  }
  for (uint32_t j = 0; j < 4; ++j) s->pending[13 + j] = u[RU_COMB_DELAYS + j];
  s->pending[17] = u[RU_LOOP_DELAY];
  s->pending[18] = u[RU_LOOP_DELAY];
  for (uint32_t j = 0; j < 8; ++j) s->input_gains[j] = dsp_sext24(u[RU_INPUT_GAINS + j]);
  s->long_gain = dsp_sext24(u[RU_LONG_GAIN]);
  s->crossfeed = dsp_sext24(u[RU_CROSSFEED]);
  for (uint32_t j = 0; j < REVERB_OUTPUT_GAINS; ++j) s->targets[j] = dsp_sext24(u[RU_OUTPUT_GAINS + j]);
  s->ramp = 0;
  s->fade_index = 0;
  s->fade_pos = 0;
  s->four_channel = u[RU_CHANNELS] == 4;
  for (uint32_t j = 0; j < REVERB_FILTERS; ++j) {
    s->filters[j].state = dsp_sext24(u[RU_FILTERS + 3 * j]);
    s->filters[j].coefficient = dsp_sext24(u[RU_FILTERS + 3 * j + 1]);
    s->filters[j].gain = dsp_sext24(u[RU_FILTERS + 3 * j + 2]);
  }
  return 0;
}

int reverb_process(ReverbState* s, int32_t* input, int32_t* out0, int32_t* out1, int32_t* out2, int32_t* out3) {
  int32_t* blocks[5] = {input, out0, out1, out2, out3};
  if (!s || !blocks_valid(blocks, 5)) return -1;

  ramp_gains(s);

  // Halved, low-passed at 48000 Hz, then every other sample.
  int32_t filtered[REVERB_BLOCK];
  for (uint32_t n = 0; n < REVERB_BLOCK; ++n) {
    filtered[n] = dsp_filter_step(&s->filters[0], dsp_sext24((uint32_t)input[n]) >> 1);
  }
  Block X;
  for (uint32_t k = 0; k < REVERB_FRAME; ++k) X[k] = filtered[2 * k];

  Block T[REVERB_TAPS];
  for (uint32_t j = 0; j < REVERB_TAPS; ++j) read_tap(s, j, T[j]);

  crossfade_step(s, T);

  // Reflections: the common tap plus each reflection's own, through its comb loop.
  Block R[4];
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
      int32_t r = dsp_sat_add((uint32_t)T[1 + k][n], (uint32_t)T[0][n]);
      R[k][n] = dsp_round((int64_t)r * kUnit + dsp_product(s->feedback[k], T[21 + k][n]));
    }
  }

  // Short-reverb inputs: each loop's return plus its two input taps.
  Block S[4];
  for (uint32_t c = 0; c < 4; ++c) {
    for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
      int32_t v = dsp_round((int64_t)T[25 + c][n] * kUnit + dsp_product(s->input_gains[2 * c], T[5 + 2 * c][n]));
      S[c][n] = dsp_round((int64_t)v * kUnit + dsp_product(s->input_gains[2 * c + 1], T[6 + 2 * c][n]));
    }
  }

  // Long reverb: two sums of the input taps, crossfed into the short reverb.
  Block A, B, C, A2, B2;
  for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
    int32_t a0 = dsp_sat_add((uint32_t)dsp_sat_add((uint32_t)dsp_sat_add((uint32_t)T[14][n], (uint32_t)T[15][n]),
                                                   (uint32_t)T[17][n]),
                             (uint32_t)T[20][n]);
    int32_t b0 = dsp_sat_add((uint32_t)dsp_sat_add((uint32_t)dsp_sat_add((uint32_t)T[13][n], (uint32_t)T[16][n]),
                                                   (uint32_t)T[18][n]),
                             (uint32_t)T[19][n]);
    C[n] = dsp_gain(dsp_sat_add((uint32_t)a0, (uint32_t)b0), s->crossfeed);
    A[n] = dsp_sat_add((uint32_t)dsp_gain(a0, s->long_gain), (uint32_t)T[29][n]);
    B[n] = dsp_sat_add((uint32_t)dsp_gain(b0, s->long_gain), (uint32_t)T[30][n]);
  }
  lowpass16(&s->filters[8], A, A2);
  lowpass16(&s->filters[9], B, B2);

  // The chained input lines, filtered after their raw use above.
  Block F[3];
  lowpass16(&s->filters[1], T[14], F[0]);
  lowpass16(&s->filters[2], T[16], F[1]);
  lowpass16(&s->filters[3], T[18], F[2]);

  // Short-reverb loop: the feedback matrix, the crossfeed and each loop's damping.
  Block Q[4];
  for (uint32_t c = 0; c < 4; ++c) {
    for (uint32_t n = 0; n < REVERB_FRAME; ++n) {
      int64_t acc = 0;
      for (uint32_t m = 0; m < 4; ++m) acc = dsp_chain_step(acc, dsp_product(s->matrix[3 - c + m], S[m][n]));
      int32_t q = dsp_chain_end(acc);
      Q[c][n] = dsp_sat_add((uint32_t)q, (uint32_t)C[n]);
    }
    lowpass16(&s->filters[4 + c], Q[c], Q[c]);
  }

  int32_t* outs[4] = {out0, out1, out2, out3};
  mix_outputs(s, R, S, A, B, outs);

  // Every tap has been read: now the lines take this frame.
  write_line(&s->lines[0], X);
  for (uint32_t j = 0; j < 3; ++j) write_line(&s->lines[1 + j], F[j]);
  for (uint32_t k = 0; k < 4; ++k) write_line(&s->lines[4 + k], R[k]);
  for (uint32_t c = 0; c < 4; ++c) write_line(&s->lines[8 + c], Q[c]);
  write_line(&s->lines[12], A2);
  write_line(&s->lines[13], B2);

  for (uint32_t k = 0; k < REVERB_FRAME; ++k) input[k] = X[k];
  for (uint32_t n = REVERB_FRAME; n < REVERB_BLOCK; ++n) input[n] = filtered[n];
  return 0;
}
