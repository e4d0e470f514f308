// Writes the console's 4-bit ADPCM sample blocks for tests, fuzz seeds and the output's
// end-to-end tests: 36 bytes per channel, a 4-byte header per channel (initial sample, step
// index, reserved 0), then 8 groups of 4 bytes per channel, two codes a byte, low nibble
// first; a block decodes to 65 frames. It carries its own step and index tables (a second
// copy, so a wrong entry in the decoder's shows as a difference) and decodes what it writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct AdpcmHeader {
  int16_t sample;
  uint8_t index;         // 0..88 is valid; more is written as given, for damaged blocks
  uint8_t reserved = 0;  // must be 0; other values for damaged blocks
};

// One block from its headers and the 64 codes of each channel (codes[ch * 64 + n] is frame
// n + 1 of channel ch; only the low 4 bits are used).
std::vector<uint8_t> adpcm_pack_block(uint32_t channels, const AdpcmHeader* headers, const uint8_t* codes);

// Decodes a block the plain way (code by code, in frame order), frame-major: 65 x channels
// values. False for a block that is not 36 x channels bytes or whose header is damaged.
bool adpcm_reference_decode(uint32_t channels, const uint8_t* block, size_t length, int16_t* frames);

// Encodes 65 frames of each channel (frame-major, 65 x channels values) into one block: the
// header takes frame 0 and the given start index of each channel; each code is the one whose
// decoded value comes nearest the signal. decoded (65 x channels) gets what the block decodes to.
std::vector<uint8_t> adpcm_encode_block(uint32_t channels, const int16_t* frames, const uint8_t* start_index,
                                        int16_t* decoded = nullptr);

// A mono signal as a voice plays it: block b holds samples 64b .. 64b + 63 (its 65th value
// encodes the next sample, or repeats the last). The signal is padded with its last sample
// to whole blocks; decoded, when given, receives the 64 played values of every block.
std::vector<uint8_t> adpcm_encode_mono(const std::vector<int16_t>& signal, uint8_t start_index,
                                       std::vector<int16_t>* decoded = nullptr);
