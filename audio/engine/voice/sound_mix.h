// The last steps of a mixed block: the 16-sample gain ramp a channel plays when its gains
// changed, and the conversion of the engine's float buffers (16-bit units) to interleaved
// signed 16-bit samples in the output's speaker order.
#pragma once

#include <stdint.h>

enum : uint32_t {
  SOUND_MIX_RAMP_SAMPLES = 16,
  SOUND_MIX_MAX_FRAMES = 512,
};

// Output position -> engine buffer, for 2, 4 and 6 output channels.
extern const uint8_t SOUND_MIX_ORDER_2[2];
extern const uint8_t SOUND_MIX_ORDER_4[4];
extern const uint8_t SOUND_MIX_ORDER_6[6];

// buffer[k] += samples[k] x (old + (k + 1) x step) for k = 0..15, step = (new - old) / 17:
// the ramp ends one step short of new, which the following frames use.
void sound_mix_ramp16(float* buffer, const float* samples, float old_gain, float new_gain);

// Converts buffers[0..count) of frames samples each (rounded to the nearest integer, ties
// to even, within -32768..32767; NaN gives 0) and interleaves them into out. The float
// buffers are scratch afterwards. 22 for missing arguments, frames above 512, a count other
// than 2, 4 or 6 or a capacity below frames x count.
int sound_mix_to_pcm16(float* const* buffers, uint32_t count, uint32_t frames, int16_t* out, uint64_t capacity);
