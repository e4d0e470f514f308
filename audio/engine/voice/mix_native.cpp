/*
 * Runs the mixer's filters and scaled add in plain float where the native block allows it. Each
 * mix_native function checks the count and values, computes into a stack buffer, closes the block,
 * and only then copies out the samples and any filter state. A return of 0 therefore leaves the
 * caller's data unchanged, so a strict version can start from the same point, as mix_add_scaled
 * does.
 */
#include "audio/engine/voice/mix_native.h"

#include <string.h>

#include "host/float/native_block.h"
#include "host/float/x87_expr.h"

namespace {

enum : uint32_t {
  BAND_DAMP_BITS = 0x3A83126F,    // 0.001, as the strict filter has it
  INPUT_SCALE_BITS = 0x3F36D211,  // 0.71414286
};

// Copying the bits gives the exact constant, with no decimal conversion to round it.
float bits_f32(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

// The kernels are kept out of line: a call is a fence the compiler cannot move the block's
// arithmetic across, so every operation lies inside the flag window. Each repeats the
// strict loop's operations in its order, one rounding per operation (no contraction: the
// build compiles with -ffp-contract=off).

struct FilterCarry {
  float low, band;
};

__attribute__((noinline)) void voice_filter_kernel(const float* in, float* out, uint64_t n, float c,
                                                   FilterCarry* carry) {
  const float damp = bits_f32(BAND_DAMP_BITS), scale = bits_f32(INPUT_SCALE_BITS);
  float low = carry->low, band = carry->band;
  for (uint64_t i = 0; i < n; ++i) {
    // The order matters: band is damped by its own cube first, high uses the damped band, and low
    // uses the new band. From rest with c = 0.5 and a scaled input of 0.4, high is 0.4, band 0.2,
    // low 0.1 and the output about 3276.8.
    float cube = (band * band) * band;
    band = band - cube * damp;
    float input = (in[i] * 0x1p-15f) * scale;
    float high = (input - low) - band;
    band = c * high + band;
    low = c * band + low;
    // Only the output is limited to -1..1; low itself carries on unclamped into the next sample.
    float clamped = low < -1.0f ? -1.0f : low;
    clamped = clamped > 1.0f ? 1.0f : clamped;
    out[i] = clamped * 32768.0f;
  }
  carry->low = low;
  carry->band = band;
}

__attribute__((noinline)) void low_pass_kernel(const float* in, float* out, uint64_t n, float a, float b,
                                               float* carry) {
  float y = *carry;
  for (uint64_t i = 0; i < n; ++i) {
    // Each output feeds the next, so with a and b both 0.5, a previous 100 and an input of 200
    // give 150.
    y = y * b + in[i] * a;
    out[i] = y;
  }
  *carry = y;
}

// The nine taps over the history and the block laid end to end (oldest first), so each
// output reads its window without a shift.
__attribute__((noinline)) void high_pass_kernel(const float* line, float* out, uint64_t n, const float* t) {
  // line must hold n + 8 values, as the last window ends at line[n + 7]. The taps are symmetric,
  // so five coefficients serve nine samples.
  for (uint64_t i = 0; i < n; ++i) {
    const float* w = line + i;  // w[8] is the new input, w[0] the oldest
    float y = (w[0] + w[8]) * t[0];
    y = y + (w[7] + w[1]) * t[1];
    y = y + (w[6] + w[2]) * t[2];
    y = y + (w[5] + w[3]) * t[3];
    y = y + w[4] * t[4];
    out[i] = y;
  }
}

__attribute__((noinline)) void add_scaled_kernel(const float* buffer, const float* samples, float* out, uint64_t n,
                                                 float gain) {
  for (uint64_t k = 0; k < n; ++k) out[k] = samples[k] * gain + buffer[k];
}

}  // namespace

int mix_native_voice_filter(VoiceFilterState* state, float* samples, uint64_t count) {
  // The limit also bounds the stack array below, so it must be tested before any work.
  if (count > MIX_NATIVE_MAX || !native_blocks_enabled()) return 0;
  const float c = state->coefficient;
  FilterCarry carry = {state->low, state->band};
  if (!native_finite1(c) || !native_finite1(carry.low) || !native_finite1(carry.band)) return 0;
  // The block can still be rejected after the arithmetic, so results wait here and samples stays
  // intact for a strict rerun.
  float out[MIX_NATIVE_MAX];
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  voice_filter_kernel(samples, out, count, c, &carry);
  if (!native_block_end(&block)) return 0;
  memcpy(samples, out, count * sizeof(float));
  state->low = carry.low;
  state->band = carry.band;
  return 1;
}

int mix_native_low_pass(LowPassState* state, float* samples, uint64_t count) {
  if (count > MIX_NATIVE_MAX || !native_blocks_enabled()) return 0;
  float y = state->output;
  if (!native_finite1(y) || !native_finite1(state->a) || !native_finite1(state->b) || !native_finite(samples, count)) {
    return 0;
  }
  float out[MIX_NATIVE_MAX];
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  low_pass_kernel(samples, out, count, state->a, state->b, &y);
  if (!native_block_end(&block)) return 0;
  memcpy(samples, out, count * sizeof(float));
  state->output = y;
  return 1;
}

int mix_native_high_pass(HighPassState* state, const float* input, float* output, uint64_t count) {
  if (count > MIX_NATIVE_MAX || !native_blocks_enabled()) return 0;
  if (!native_finite(state->history, 8) || !native_finite(state->taps, 5) || !native_finite(input, count)) return 0;
  float line[MIX_NATIVE_MAX + 8];
  // history[0] is the newest past sample, so it is reversed to put the oldest first.
  for (int j = 0; j < 8; ++j) line[j] = state->history[7 - j];
  memcpy(line + 8, input, count * sizeof(float));
  float out[MIX_NATIVE_MAX];
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  high_pass_kernel(line, out, count, state->taps);
  if (!native_block_end(&block)) return 0;
  // The input was already copied into line, so output may be the same array as input.
  memcpy(output, out, count * sizeof(float));
  // Also right for blocks shorter than 8: with count 3, history[0] takes line[10], the newest
  // input, and history[3] takes line[7], the former history[0].
  for (int j = 0; j < 8; ++j) state->history[j] = line[count + 7 - j];
  return 1;
}

int mix_native_add_scaled(float* buffer, const float* samples, uint64_t count, float gain) {
  if (count > MIX_NATIVE_MAX || !native_blocks_enabled()) return 0;
  if (!native_finite1(gain) || !native_finite(samples, count) || !native_finite(buffer, count)) return 0;
  float out[MIX_NATIVE_MAX];
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  add_scaled_kernel(buffer, samples, out, count, gain);
  if (!native_block_end(&block)) return 0;
  memcpy(buffer, out, count * sizeof(float));
  return 1;
}

void mix_strict_add_scaled(float* buffer, const float* samples, uint64_t count, float gain) {
  // Works in place, which is fine since each element depends on its own index alone.
  for (uint64_t k = 0; k < count; ++k) buffer[k] = x87_expr_mul_add(samples[k], gain, buffer[k]);
}

void mix_add_scaled(float* buffer, const float* samples, uint64_t count, float gain) {
  // A refused native run has written nothing to buffer, so the gain is never applied twice.
  if (!mix_native_add_scaled(buffer, samples, count, gain)) mix_strict_add_scaled(buffer, samples, count, gain);
}
