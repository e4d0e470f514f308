// The listener reverb: early reflections, a short dense reverb and a long reverb over 14
// delay lines, at 24000 Hz on frames of 32 output samples, in 24-bit fixed point.
// No lock of its own: every call on one state is serialised by its owner.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audio/engine/dsp/dsp_fixed.h"
#include "audio/engine/dsp/reverb_params.h"

enum : uint32_t {
  REVERB_LINES = 14,
  REVERB_TAPS = 31,
  REVERB_FILTERS = 10,
  REVERB_OUTPUT_GAINS = 6,
  REVERB_PENDING = 19,  // crossfaded tap delays
  REVERB_BLOCK = 32,    // output-rate samples of one frame
  REVERB_FRAME = 16,    // reverb-rate samples of one frame
  REVERB_FADE_IDLE = 20,
  REVERB_FADE_LENGTH = 256,  // reverb samples of one tap's fade out and in
};

struct ReverbLine {
  uint32_t* samples;  // stored masked to 24 bits
  uint32_t length;    // samples
  uint32_t write;     // next sample written
};

struct ReverbTap {
  uint8_t line;
  uint32_t read;  // next sample read
};

// Where the state and its lines come from; the reverb frees them the same way.
struct ReverbAllocator {
  void* (*zeroed)(void* context, size_t count, size_t size);
  void (*release)(void* context, void* block);
  void* context;
};

struct ReverbState {
  ReverbParams params;  // the creation block
  ReverbLine lines[REVERB_LINES];
  ReverbTap taps[REVERB_TAPS];
  DspFilter filters[REVERB_FILTERS];
  // Mix coefficients, sign-extended.
  int32_t matrix[7];
  int32_t input_gains[8];
  int32_t feedback[4];
  int32_t long_gain;
  int32_t crossfeed;
  int32_t gains[REVERB_OUTPUT_GAINS];  // current G0..G3, GS, GL
  int32_t targets[REVERB_OUTPUT_GAINS];
  int32_t ramp;                      // -1 when idle
  uint32_t pending[REVERB_PENDING];  // 24-bit delays in bytes
  uint32_t fade_index;               // REVERB_FADE_IDLE when idle
  uint32_t fade_pos;                 // reverb samples into the current tap's fade
  uint32_t four_channel;
  ReverbAllocator allocator;
};

// The line each tap reads.
extern const uint8_t kReverbTapLine[REVERB_TAPS];

// The state, or empty for an empty or refused block or a failed allocation (then nothing
// stays allocated). The first form allocates from the C library.
ReverbState* reverb_create(const ReverbParams* params);
ReverbState* reverb_create_with(const ReverbParams* params, const ReverbAllocator* allocator);

// Frees the lines and the state; an empty pointer is ignored.
void reverb_destroy(ReverbState* state);

// Back to the creation block: silent lines, write positions 0, taps at their creation
// delays, gains and filters from the block, no ramp and no crossfade.
void reverb_reset(ReverbState* state);

// 0, or -1 for an empty argument or a refused update; a refused update changes nothing.
int reverb_apply_update(ReverbState* state, const ReverbUpdate* update);

// One frame: the 32 input samples (48000 Hz) through the reverb, added into output blocks
// 0..3 (two-channel mode: 0 and 1 only). The input block is left holding the 16 reverb-
// rate input samples and then the filtered input samples 16..31, sign-extended. -1 with
// nothing changed for a missing, wrapping or overlapping block or a word outside 24 bits.
int reverb_process(ReverbState* state, int32_t* input, int32_t* out0, int32_t* out1, int32_t* out2,
                   int32_t* out3);
