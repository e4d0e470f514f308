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

// The strict form.
void mix_strict_add_scaled(float* buffer, const float* samples, uint64_t count, float gain);
// Either path: the native one when it holds, else the strict one.
void mix_add_scaled(float* buffer, const float* samples, uint64_t count, float gain);
