// The filters of a mixed channel: a one-pole low-pass and a 9-tap high-pass for sound
// instances outside the first range and for stream voices, and a resonant filter for
// first-range instances. Each state is owned through a pointer that is null while the
// filter is off; set-ups that switch a filter off free its state.
#pragma once

#include <stdint.h>

struct LowPassState {
  float output;
  float b;  // feedback weight
  float a;  // input weight
};

struct HighPassState {
  float history[8];  // past inputs, newest first
  float taps[5];     // outermost first, the centre last
};

struct VoiceFilterState {
  float low;
  float band;
  float coefficient;  // 1/256..1
};

// Cutoffs in Hz. A cutoff of half the rate or more switches the low-pass off; a high-pass
// cutoff of 0 switches it off. 22 for a null slot or rate 0, 12 without memory. An existing
// low-pass keeps its output.
int low_pass_setup(LowPassState** slot, uint32_t rate, uint32_t cutoff);
// In place; nothing for a null state.
void low_pass_run(LowPassState* state, float* samples, uint64_t count);
void low_pass_free(LowPassState** slot);

int high_pass_setup(HighPassState** slot, uint32_t rate, uint32_t cutoff);
// output may be input; nothing for a null state.
void high_pass_run(HighPassState* state, const float* input, float* output, uint64_t count);
void high_pass_free(HighPassState** slot);

// The value is a cutoff in Hz in steps of 32; 8000 or more opens the filter fully. 22 for a
// negative value or a null slot, 12 without memory, 5 when the exponential fails. An
// existing state keeps its low and band outputs.
int voice_filter_setup(VoiceFilterState** slot, int32_t value);
// In place, samples in the 16-bit range. Every sample is tested first: 33 when one is not
// finite, and nothing changes; 22 for a null state.
int voice_filter_run(VoiceFilterState* state, float* samples, uint64_t count);
void voice_filter_free(VoiceFilterState** slot);

// The coefficient of a voice filter value, as set-up stores it; 0 or the exponential's error.
int voice_filter_coefficient(int32_t value, float* out);
