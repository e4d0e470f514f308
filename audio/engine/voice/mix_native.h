// The mix's inner loops in plain single precision, for blocks where that gives the strict
// loops' bits (see host/float/native_block.h). Each returns 1 when it ran and stored its
// results, 0 when it changed nothing and the caller runs the strict loop on the same inputs.
#pragma once

#include <stdint.h>

#include "audio/engine/voice/voice_filters.h"

enum : uint32_t { MIX_NATIVE_MAX = 2048 };  // longer blocks take the strict loops

// The voice filter over finite samples (the caller has tested them).
int mix_native_voice_filter(VoiceFilterState* state, float* samples, uint64_t count);
int mix_native_low_pass(LowPassState* state, float* samples, uint64_t count);
int mix_native_high_pass(HighPassState* state, const float* input, float* output, uint64_t count);
// buffer[k] = samples[k] x gain + buffer[k].
int mix_native_add_scaled(float* buffer, const float* samples, uint64_t count, float gain);
// out[i] = (b[i] - a[i]) x frac[i] + a[i]: the linear interpolation of the resamplers.
int mix_native_lerp(float* out, const float* a, const float* b, const float* frac, uint64_t count);
// out[i] = phase[i] / rate: the first-range resampler's fractions.
int mix_native_fractions(float* out, const uint32_t* phase, uint64_t count, uint32_t rate);

// Adds up the x87 form of the same loops, for the strict path and the tests.
void mix_strict_add_scaled(float* buffer, const float* samples, uint64_t count, float gain);
// Either path: the native one when it holds, else the strict one.
void mix_add_scaled(float* buffer, const float* samples, uint64_t count, float gain);
