// The 24-bit fixed-point arithmetic of the DSP stage: Q23 words, the 56-bit accumulator
// and its truncating and convergent moves back to 24 bits, bit for bit as a 24-bit audio
// signal processor computes them. Shared by the reverb and the speaker stage.
#pragma once

#include <stdint.h>

// A Q23 value v stands for v / 2^23; 0x800000 is -1.0 and there is no +1.0.
enum : int32_t { DSP_Q23_MAX = 0x7FFFFF, DSP_Q23_MIN = -0x800000 };

// The bit the rounding move adds: one half of the result's last bit.
enum : int64_t { DSP_ROUND_HALF = 0x800000 };

// Sign-extends the low 24 bits of a word.
static inline int32_t dsp_sext24(uint32_t word) { return (int32_t)(word << 8) >> 8; }

// The form a value is stored in inside lines and blocks: its low 24 bits.
static inline uint32_t dsp_mask24(int32_t value) { return (uint32_t)value & 0xFFFFFFu; }

// 1 when the word's signed value lies in -0x800000..0x7FFFFF (a sign-extended Q23 word).
static inline int dsp_word_valid(uint32_t word) {
  int32_t v = (int32_t)word;
  return v >= DSP_Q23_MIN && v <= DSP_Q23_MAX;
}

// The 24-bit field test of update words: below 0x1000000, or at least 0xFF000000 with
// bit 23 set (a sign-extended negative). 1 with the field's low 24 bits, else 0.
static inline int dsp_field24(uint32_t word, uint32_t* low) {
  if (word < 0x1000000u || (word >= 0xFF000000u && (word & 0x800000u))) {
    *low = word & 0xFFFFFFu;
    return 1;
  }
  return 0;
}

// The accumulator is 56 bits wide: bit 55 is the sign and everything above copies it.
// The shifts go through unsigned words so the wrap is defined.
static inline int64_t dsp_wrap56(int64_t acc) { return (int64_t)((uint64_t)acc << 8) >> 8; }

// One addition into the accumulator, wrapped.
static inline int64_t dsp_acc_add(int64_t acc, int64_t value) {
  return dsp_wrap56((int64_t)((uint64_t)acc + (uint64_t)value));
}

// Fractional product 2·a·b: 24 fraction bits below bit 24.
static inline int64_t dsp_product(int32_t a, int32_t b) { return 2 * (int64_t)a * (int64_t)b; }

static inline int32_t dsp_saturate(int64_t v) {
  if (v > DSP_Q23_MAX) return DSP_Q23_MAX;
  if (v < DSP_Q23_MIN) return DSP_Q23_MIN;
  return (int32_t)v;
}

// floor(acc / 2^24): an arithmetic shift, which rounds toward minus infinity.
static inline int64_t dsp_floor24(int64_t acc) { return acc >> 24; }

// Truncating move [trunc24].
static inline int32_t dsp_trunc24(int64_t acc) { return dsp_saturate(dsp_floor24(acc)); }

// The rounded accumulator: half a unit added (wrapped), the low 24 bits dropped, and on an
// exact half bit 24 cleared so that halves go to the even neighbour. Not saturated: the
// rounding chain keeps adding to it.
static inline int64_t dsp_round_acc(int64_t acc) {
  int64_t sum = dsp_acc_add(acc, DSP_ROUND_HALF);
  int exact_half = (sum & 0xFFFFFF) == 0;
  sum &= ~(int64_t)0xFFFFFF;
  if (exact_half) sum &= ~((int64_t)1 << 24);
  return sum;
}

// Convergent rounding move [round].
static inline int32_t dsp_round(int64_t acc) { return dsp_saturate(dsp_floor24(dsp_round_acc(acc))); }

// One step of the rounding multiply-accumulate chain: the product added to the previous,
// already rounded accumulator, rounded again. dsp_chain_end saturates the last value.
static inline int64_t dsp_chain_step(int64_t acc, int64_t product) {
  return dsp_round_acc(dsp_acc_add(acc, product));
}
static inline int32_t dsp_chain_end(int64_t acc) { return dsp_saturate(dsp_floor24(acc)); }

// Saturating add of two Q23 values [sat_add], either stored or sign-extended.
static inline int32_t dsp_sat_add(uint32_t a, uint32_t b) {
  return dsp_saturate((int64_t)dsp_sext24(a) + (int64_t)dsp_sext24(b));
}

// Truncating gain [gain]: saturate(floor(2·x·g / 2^24)).
static inline int32_t dsp_gain(int32_t x, int32_t g) { return dsp_trunc24(dsp_product(x, g)); }

// One-pole filter record; the state carries from call to call.
struct DspFilter {
  int32_t state;
  int32_t coefficient;
  int32_t gain;
};

// y = saturate(floor(2·(coefficient·state + gain·x) / 2^24)); the state becomes y.
static inline int32_t dsp_filter_step(DspFilter* f, int32_t x) {
  int64_t acc = dsp_acc_add(dsp_product(f->coefficient, f->state), dsp_product(f->gain, x));
  f->state = dsp_trunc24(acc);
  return f->state;
}
