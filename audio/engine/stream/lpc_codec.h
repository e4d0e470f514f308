// The linear-prediction codec of the stream format (codec 4) and of bank samples in the
// same coding: mono frames of 432 samples from a least-significant-first bit stream, a
// 12th-order lattice filter, a pitch predictor over the last 324 excitation samples and a
// sparse excitation (multipulse codes, or a pulse train of +-2).
//
// Every product and sum goes through the strict float helpers in the order written, so the
// output is the same everywhere. Samples are floats in 16-bit sample units, not clamped.
//
// Errors latch in the decoder and every later call returns them until it is zeroed: 120
// the data ended, 34 a bad raw patch or escape value.
//
// Decided here where the format leaves it open:
//   - a pitch lag that points before the excitation history reads 0.0 samples;
//   - revision 3 and later: the byte-aligned tail of a frame (raw patch, next marker) starts
//     at the first byte of which the frame's bits used nothing: the bit reader steps back
//     over the whole bytes it holds, and the unused bits of the frame's last byte are
//     padding;
//   - revision 3 and later: after the final frame of a segment (the one that covers its
//     last samples) the data may end right after the trailing marker byte; the bit reader
//     is then left empty with no error, and nothing past the data is ever read.
#pragma once

#include <stdint.h>

enum : uint32_t {
  LPC_FRAME_SAMPLES = 432,
  LPC_SUBFRAME_SAMPLES = 108,
  LPC_ORDER = 12,
  LPC_EXCITATION_HISTORY = 324,
  LPC_FIXED_GAINS = 64,
  LPC_REFLECTION_ENTRIES = 64,
  LPC_RAW_PATCH_MARK = 0xEE,
};

// Per channel, owned by the caller, zeroed before first use.
struct LpcDecoder {
  float fixed_gain[LPC_FIXED_GAINS];
  float coefficients[LPC_ORDER];               // reflection coefficients of the current filter
  float synthesis_history[LPC_ORDER];
  float excitation_history[LPC_EXCITATION_HISTORY];
  float frame[LPC_FRAME_SAMPLES];              // excitation, then output, of the current frame
  const uint8_t* next;                         // bit reader: next byte to load
  const uint8_t* end;
  uint32_t bit_buffer;
  uint32_t bit_count;
  uint32_t multipulse_threshold;
  uint32_t reduced_band;
  uint32_t frame_position;
  uint32_t frame_length;                       // 432 once a frame is decoded
  uint64_t remaining;                          // samples left in the current segment
  uint8_t revision3;
  uint8_t raw_patch;                           // the current frame ends with a raw patch
  uint32_t error;                              // latched
};

// The reflection coefficient table (0 and 32 are 0, 32 + i is the negation of 32 - i).
extern const float LPC_REFLECTION_TABLE[LPC_REFLECTION_ENTRIES];

// Starts a segment of a stream channel: the first byte is skipped, then (revision 3 on) the
// first frame's marker byte, then the bit reader loads one byte; the header follows unless
// this block continues the previous one. 22 for null pointers, a size below 2 or a count
// above 2^31 - 1; the latched error; 16 while the previous segment has samples left.
int lpc_decoder_start(LpcDecoder* d, const uint8_t* data, uint64_t size, uint64_t sample_count,
                      uint32_t continuation, uint32_t revision);

// The same for a bank sample: no byte skipped (size at least 1) and the header always read.
int lpc_decoder_start_sample(LpcDecoder* d, const uint8_t* data, uint64_t size, uint64_t sample_count,
                             uint32_t revision);

// Produces min(count, remaining) samples into out, decoding frames as needed. 22 for a
// null decoder or produced, or a null out with a count above 0; the latched error. An
// error met on the way is latched and returned with what was produced before it, and the
// remaining count is lowered by that too.
int lpc_decoder_read(LpcDecoder* d, float* out, uint64_t count, uint64_t* produced);

// ---- pieces, for the tests ----------------------------------------------------------------

// Reads n (at most 8) bits, least significant first; 0 with nothing consumed once an error
// is latched, and 120 latched when a refill finds no byte.
uint32_t lpc_bits_read(LpcDecoder* d, uint32_t n);

// Reads the header from the bit reader: the reduced-band flag, the threshold and the fixed
// gains; clears the filter and both histories. Returns the latched error, if any.
int lpc_header_read(LpcDecoder* d);

// Decodes excitation values into out at positions 0, step, ... up to 107 (out holds 108).
void lpc_excitation_decode(LpcDecoder* d, int multipulse, float* out, uint32_t first, uint32_t step);

// Converts 12 reflection coefficients into 12 filter coefficients.
void lpc_filter_coefficients(const float reflection[LPC_ORDER], float out[LPC_ORDER]);
