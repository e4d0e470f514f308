// The 4-bit block ADPCM of the stream format (codec 10) and of bank samples in the same
// coding. A channel's data is a run of 28-sample frames:
//   - coded, 15 bytes: a header byte (prediction pair in the high nibble, shift in the low
//     one), then 14 bytes of two signed 4-bit codes each, high nibble first;
//   - raw, 61 bytes: 0xEE, two big-endian words that become the history (most recent
//     first), then 28 big-endian samples.
// Below codec revision 3 each channel's data in a block starts with the history as two
// little-endian words; from revision 3 on the history carries over between blocks.
//
// All arithmetic is strict single precision in the order written; the samples are floats
// in 16-bit sample units, not clamped. The frames a segment needs are counted against its
// data before any is decoded, so decoding never reads past the data given to the start.
//
// Decided here where the format leaves it open: prediction pairs 4..15, which coded data
// does not use, decode as pair 0 (no prediction).
//
// Results are the stream format's small codes (stream_format.h), and 4 for a segment
// started while the previous one still has samples to deliver.
#pragma once

#include <stdint.h>

enum : uint32_t {
  BLOCK_ADPCM_FRAME_SAMPLES = 28,
  BLOCK_ADPCM_CODED_BYTES = 15,
  BLOCK_ADPCM_RAW_BYTES = 61,
  BLOCK_ADPCM_RAW_MARK = 0xEE,
  BLOCK_ADPCM_PREFIX_BYTES = 4,
};

enum : int {
  BLOCK_ADPCM_BUSY = 4,
};

// Per channel, owned by the caller, zeroed before first use.
struct BlockAdpcmDecoder {
  const uint8_t* data;                        // the next frame
  uint64_t remaining;                         // samples left in the current segment
  float history[2];                           // most recent sample, the one before
  float frame[BLOCK_ADPCM_FRAME_SAMPLES];     // the decoded frame
  uint32_t position;                          // next sample of the frame to deliver
  uint32_t length;                            // 0 before the first frame, then 28
};

// Decodes the frame at frame into out and updates history; returns the next frame.
// The caller guarantees the frame's bytes (61 when the first is 0xEE, else 15).
const uint8_t* block_adpcm_decode_frame(float history[2], const uint8_t* frame, float out[BLOCK_ADPCM_FRAME_SAMPLES]);

// Starts a segment of sample_count samples over size bytes of data. 1 for a null decoder
// or data or a count above 2^64 - 29; 4 while the previous segment has samples left; 2
// when the data is shorter than the prefix or than the frames needed. Samples left in the
// last decoded frame are delivered first, so only the rest needs frames.
int block_adpcm_start(BlockAdpcmDecoder* d, const uint8_t* data, uint64_t size, uint64_t sample_count,
                      uint32_t history_prefix);

// Writes min(count, remaining) samples into out. 1 for a null decoder or produced, a
// capacity below that count, or a null out with a count above 0.
int block_adpcm_read(BlockAdpcmDecoder* d, float* out, uint64_t count, uint64_t capacity, uint64_t* produced);
