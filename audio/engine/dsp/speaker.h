// The last stage before the device: the 32 float mixbins of each 32-frame chunk become
// 24-bit words, the reverb runs from its send into four speaker mixbins, and every 256
// frames the five speaker channels are rendered to 16-bit stereo as a plain downmix, mono
// or a two-channel matrix surround (rears band-limited and a quarter period behind).
#pragma once

#include <stdint.h>

#include "audio/engine/dsp/reverb.h"

enum : uint32_t {
  DSP_MIXBINS = 32,
  DSP_CHUNK_FRAMES = 32,
  DSP_CHUNK_VALUES = DSP_MIXBINS * DSP_CHUNK_FRAMES,  // mixbin-major: mixbin * 32 + frame
  SPEAKER_CHANNELS = 5,
  SPEAKER_BLOCK_FRAMES = 256,
  SPEAKER_BIQUADS = 13,
  SPEAKER_BIQUAD_ROWS = 9,
  SPEAKER_SURROUND_LEVELS = 31,
};

enum : uint32_t { SPEAKER_STEREO = 0, SPEAKER_MONO = 1, SPEAKER_SURROUND = 2 };

// The reverb's send mixbin, then the mixbins that take its outputs 0..3 (front left, front
// right, back left, back right). Each below 32, all five different.
struct MixbinSelection {
  uint32_t reverb_input;
  uint32_t reverb_outputs[4];
};

struct SpeakerParams {
  uint32_t mode;            // SPEAKER_STEREO, SPEAKER_MONO or SPEAKER_SURROUND
  uint32_t gain_enable;     // 0 or 1; stereo and mono only
  int32_t gain;             // Q23, -0x800000..0x7FFFFF
  uint32_t surround_level;  // any value; surround only
};

// Zeroed by its owner. Channels: front left, centre, front right, back left, back right
// (mixbins 0, 2, 1, 4, 5), stored masked to 24 bits.
struct SpeakerOutBuffer {
  uint32_t channels[SPEAKER_CHANNELS][SPEAKER_BLOCK_FRAMES];
  // Per biquad section: previous output, output before that, previous input, input
  // before that (24-bit, masked).
  uint32_t biquads[SPEAKER_BIQUADS][4];
  // Per section the carried 48-bit remainder: high and low 24 bits.
  uint32_t residues[SPEAKER_BIQUADS][2];
  uint32_t fill;  // 0, 32, ..., 224
};

// Rows (h1, a2, b0, h3, b2) as 24-bit words: y = b0·x + 2·h3·x1 + b2·x2 - 2·h1·y1 - a2·y2.
// Rows 0..3 are the front chain, rows 4..8 the rear chain.
extern const uint32_t kSpeakerBiquads[SPEAKER_BIQUAD_ROWS][5];
// Q23 levels of the surround encoder: -29..-1 dB, 0 dB, then about -2.46 dB.
extern const int32_t kSpeakerSurroundLevels[SPEAKER_SURROUND_LEVELS];

// Writes {11, 0, 1, 4, 5}; an empty pointer is ignored.
void mixbin_selection_default(MixbinSelection* selection);

// 1 when the selection (params) is in range.
int mixbin_selection_valid(const MixbinSelection* selection);
int speaker_params_valid(const SpeakerParams* params);

// One chunk: `values` are 1024 floats, full scale ±1.0. 0 (with 32 consumed, and 256
// produced when the chunk completes a block written into `device`, 256 interleaved
// left/right frames), 1 when the block is due and `device` is missing or holds fewer than
// 256 frames (nothing changed: offer the chunk again), -1 for a bad argument, a value
// that is not finite, or a reverb refusal (nothing stored).
int dsp_frame_process(ReverbState* reverb, SpeakerOutBuffer* out, const float* values, uint32_t count,
                      const MixbinSelection* selection, const SpeakerParams* params, int16_t* device,
                      uint32_t device_frames, uint32_t* consumed, uint32_t* produced);

// 1 when the block is due and the device buffer is missing or too short, -1 without a
// buffer, else 0.
int speaker_out_check_room(const SpeakerOutBuffer* out, const int16_t* device, uint32_t device_frames);

// Stores 32 samples of each channel (channel order as above); renders on the eighth.
// Results as dsp_frame_process; a sample that is not a valid 24-bit word gives -1.
int speaker_out_push(SpeakerOutBuffer* out, const int32_t* const channels[SPEAKER_CHANNELS],
                     const SpeakerParams* params, int16_t* device, uint32_t device_frames, uint32_t* consumed,
                     uint32_t* produced);

// The 256 stored frames to 1024 bytes of stereo 16-bit in the params' mode.
void speaker_out_render(SpeakerOutBuffer* out, const SpeakerParams* params, int16_t* device);

// 256 samples through `sections` consecutive biquads: section j uses state (and residue)
// first_state + j and row first_row + j. Samples are sign-extended 24-bit words.
void speaker_biquads(SpeakerOutBuffer* out, int32_t* samples, uint32_t first_state, uint32_t sections,
                     uint32_t first_row);
