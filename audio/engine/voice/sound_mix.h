// The last steps of a mixed block: the 16-sample gain ramp a channel plays when its gains
// changed, and the conversion of the engine's float buffers (16-bit units) to interleaved
// signed 16-bit samples in the output's speaker order.
#pragma once

#include <stdint.h>

struct HighPassState;
struct LowPassState;
struct SoundEngine;
struct SoundInstance;
struct SoundInstanceTable;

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

// ---- the render -----------------------------------------------------------------------------

// One block of every playing channel into buffers[0..count) (count 2, 4 or 6, the instance
// table's output count), converted into out (capacity samples). Takes the engine lock.
// Resumable: a call that failed between steps continues only with identical arguments
// (16 otherwise) and does not clear the buffers again. 22 bad sizes or pointers, 129 an
// output not started while records are used or an instance neither ready nor finished.
int sound_engine_render(SoundEngine* engine, float* const* buffers, uint32_t count, uint32_t frames, int16_t* out,
                        uint64_t capacity);
// The resumable walk over the records (the lock held).
int sound_engine_mix_voices(SoundEngine* engine, float* const* buffers, uint32_t count, uint32_t frames);
// One channel of an instance, through its resampler, filters and gains; the instance is
// locked meanwhile. A channel whose source has run out is ended; one whose source, decoder
// or filter fails is ended too, its error kept in the instance and reported on one line,
// and the block goes on.
int sound_engine_mix_instance_channel(SoundInstanceTable* table, SoundInstance* instance, uint32_t channel,
                                      float* const* buffers, uint32_t count, uint32_t frames);
// Raises the fill marks of the engine scratch the samples lie in, then runs the high-pass
// (with the first scratch buffer as its work space) and the low-pass in place.
void sound_mix_post_channel(SoundEngine* engine, float* samples, uint64_t count, HighPassState* high_pass,
                            LowPassState* low_pass);
// Lines about failed channels that were dropped past the cap.
uint64_t sound_mix_failures_suppressed(void);
