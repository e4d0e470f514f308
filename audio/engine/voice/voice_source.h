// Where a playing bank sound gets its samples: a source over one layer's sample data in
// its bank (block ADPCM, linear prediction, or plain 16-bit read directly), looping where
// the layer loops, and a resampler per channel that brings it to the output rate.
//
// Two resampler kinds:
//   - fixed point (second voice range): a 16.16 step, linear interpolation, at most 4 source
//     samples per output sample;
//   - first range: an integer phase counted in output-rate units, the pitched source rate
//     held within 188..191983 Hz, paused at pitch 0.
// Both keep the last 4 source samples they have not passed as history, so a run split into
// blocks gives the same samples as one run.
//
// A source borrows its bank's play count while it is set, so the bank outlives the sound.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/block_adpcm.h"
#include "audio/engine/stream/lpc_codec.h"
#include "audio/engine/voice/bank_blob.h"

struct SoundEngine;

enum : uint32_t {
  VOICE_SOURCE_CHANNELS = 2,
  VOICE_LOOP_PIECE = 256,
  VOICE_STEP_UNITY = 0x10000,
  VOICE_STEP_MAX = 0x40000,
  VOICE_HISTORY = 4,
  VOICE_PITCHED_RATE_MIN = 188,
  VOICE_PITCHED_RATE_MAX = 191983,
};

enum : uint8_t {
  VOICE_CODEC_LPC = 4,
  VOICE_CODEC_ADPCM = 10,
  VOICE_TYPE_PLAIN = 2,
  VOICE_TYPE_FRAMED = 3,
};

struct VoiceSource {
  BankBlob* blob;
  LpcDecoder* lpc[VOICE_SOURCE_CHANNELS];   // owned
  BankSpan lpc_loop[VOICE_SOURCE_CHANNELS]; // where a channel restarts after its loop end
  SoundEngine* engine;                      // second-range sources: scratch fill marks
  BlockAdpcmDecoder adpcm[VOICE_SOURCE_CHANNELS];
  BlockAdpcmDecoder loop_snapshot[VOICE_SOURCE_CHANNELS];
  const uint8_t* direct_data[VOICE_SOURCE_CHANNELS];
  uint32_t position[VOICE_SOURCE_CHANNELS];
  uint32_t loop_start;
  uint32_t loop_end;  // the last looped sample + 1
  uint8_t looping;
  uint32_t sample_count;
  uint16_t rate;
  uint8_t channels;
  uint8_t codec;
  uint8_t type;
  uint8_t second_pass[VOICE_SOURCE_CHANNELS];
  uint8_t in_use;  // one bit per channel with a resampler
  uint8_t direct;
};

struct VoiceResampler {
  VoiceSource* source;  // null while free
  uint32_t channel;
  uint32_t step;
  uint32_t phase;
  uint32_t played;
  uint32_t pitched_rate;
  uint32_t output_rate;
  float history[VOICE_HISTORY];
  int32_t history_valid;
  int32_t first_range;
  uint32_t history_count;
  uint8_t paused;
};

// A decoded source over layer `layer` of entry `instrument`. 1, or 0 with *out_error: 22 bad
// arguments, loop or data outside the bank, 129 an unsupported codec or layout, 12 memory,
// 132 when the bank refuses another play; the entry lookup's error.
int voice_source_open(VoiceSource* source, BankBlob* blob, uint32_t instrument, uint32_t layer, int* out_error);
// 0 when the sample can be read directly (codec 4 framed data as plain 16-bit); 129
// unsupported, 22 bad loop, 132 too long, 120 data outside the bank.
int voice_source_check_direct(const BankBlob* blob, const SampleHeader* header);
int voice_source_open_direct(VoiceSource* source, BankBlob* blob, const SampleHeader* header, int* out_error);
// Up to count samples of a channel into out (capacity floats). 1 with *produced, 0 for bad
// arguments or a decoder failure.
int voice_source_read(VoiceSource* source, uint32_t channel, float* out, uint64_t count, uint64_t capacity,
                      uint64_t* produced);
// 1 when the source was released and emptied; 0 while a channel has a resampler or the
// bank will not take its play back (the source then stays as it was).
int voice_source_close(VoiceSource* source);

// The fixed-point step for a rate, output rate and pitch (1/4096).
uint32_t voice_resampler_step(uint32_t rate, uint32_t output_rate, uint32_t pitch);
// The first-range pitched rate.
uint32_t voice_resampler_pitched_rate(uint32_t rate, uint32_t pitch);

// 1, or 0 when the resampler is in use, the channel is out of range or taken, or the
// output rate is 0.
int voice_resampler_setup(VoiceResampler* r, VoiceSource* source, uint32_t channel, uint32_t output_rate,
                          uint32_t pitch);
int voice_resampler_setup_first_range(VoiceResampler* r, VoiceSource* source, uint32_t channel,
                                      uint32_t output_rate, uint32_t pitch);
// New step or pitched rate; 0 without a source or with output rate 0.
int voice_resampler_set_pitch(VoiceResampler* r, uint32_t output_rate, uint32_t pitch);
int voice_resampler_set_pitch_first_range(VoiceResampler* r, uint32_t output_rate, uint32_t pitch);
// Up to count output samples through a work buffer of work_capacity floats. 1 with
// *produced, or 0 on failure (a work buffer too small, a step that would overflow, a read
// failure).
int voice_resampler_run(VoiceResampler* r, uint32_t count, float* out, float* work, uint64_t work_capacity,
                        uint64_t* produced);
// Frees the channel in the source and clears the resampler.
void voice_resampler_release(VoiceResampler* r);
