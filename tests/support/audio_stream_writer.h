// Builds streamed audio items for tests: header blocks "SCHl" of both forms with any item
// list (long lengths, filler and end bytes as given), data blocks "SCDl" with chosen
// offsets and byte order, the end block "SCEl", block ADPCM frames from chosen codes and
// shifts, and linear-prediction segments written bit by bit from chosen field values.
#pragma once

#include <stdint.h>

#include <vector>

// ---- blocks --------------------------------------------------------------------------------

// One item: tag, length byte (0xFF and a 4-byte big-endian length when long_length), value.
std::vector<uint8_t> stream_item(uint8_t tag, const std::vector<uint8_t>& value, bool long_length = false);
// An item whose value is the low `bytes` bytes of v, big-endian.
std::vector<uint8_t> stream_item_int(uint8_t tag, uint32_t v, uint32_t bytes);

struct StreamTestHeader {
  bool gstr = true;               // "GSTR" (items from 16) or "PT" (items from 12)
  std::vector<uint8_t> items;     // item bytes as built, fillers included
  bool end = true;                // append the end byte 0xFF
  uint32_t pad = 0;               // bytes after the items
  int64_t size = -1;              // the block size written (default: the bytes built)
};
std::vector<uint8_t> stream_header_block(const StreamTestHeader& h);

struct StreamTestData {
  uint32_t sample_count = 28;     // written as is (top bit included)
  bool big_endian = true;
  std::vector<uint32_t> offsets;  // one per channel
  std::vector<uint8_t> data;      // the data area
  int64_t size = -1;
};
std::vector<uint8_t> stream_data_block(const StreamTestData& d);
// Channels laid out one after another, offsets to match.
StreamTestData stream_data_channels(uint32_t sample_count, const std::vector<std::vector<uint8_t>>& channels,
                                    bool big_endian);
std::vector<uint8_t> stream_end_block();

// ---- block ADPCM -----------------------------------------------------------------------------

// A coded frame: pair in the high nibble, shift in the low one, then 28 signed codes -8..7.
std::vector<uint8_t> adpcm_coded_frame(uint32_t pair, uint32_t shift, const int8_t codes[28]);
// A raw frame: the two history words (most recent first) and 28 samples.
std::vector<uint8_t> adpcm_raw_frame(int16_t h1, int16_t h2, const int16_t samples[28]);
// The history prefix below revision 3: two little-endian words, most recent first.
std::vector<uint8_t> adpcm_history_prefix(int16_t h1, int16_t h2);

// ---- linear prediction ----------------------------------------------------------------------

// Bits least significant first, into bytes filled from their lowest bit.
struct LpcBitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  void put(uint32_t value, uint32_t n);   // the n low bits of value, lowest first
  void put_string(const char* ones_and_zeros);  // in reading order, e.g. "1100"
  void align();                           // zero bits up to the next byte
  void byte(uint8_t b);                   // aligns first
};

struct LpcTestCode {
  enum Kind { VALUE, ESCAPE, ZERO_RUN } kind = VALUE;
  int32_t value = 0;   // VALUE: -6..6 in multipulse mode, -2, 0 or 2 in pulse mode; ESCAPE: +-count, count >= 7
  uint32_t run = 0;    // ZERO_RUN: the 6-bit field (run + 7 zeros)
};
struct LpcTestSubframe {
  uint32_t lag = 0, pitch = 0, gain_index = 0;  // 8, 4 and 6 bits
  uint32_t offset = 0, zero = 0;                // reduced band only, 1 bit each
  std::vector<LpcTestCode> codes;               // written in order, the code set tracked
};
struct LpcTestFrame {
  uint32_t indices[12] = {};                    // 0..63 for 0..3, 16..47 for the rest
  LpcTestSubframe sub[4];
  bool patch = false;                           // revision 3: the frame's marker is 0xEE
  uint16_t patch_offset = 0;
  int16_t patch_count = 0;                      // written as is
  std::vector<int16_t> patch_samples;
};
struct LpcTestHeader {
  uint32_t reduced = 0, threshold = 0, gain = 0, step = 0;  // 1, 4, 4 and 6 bits
};
struct LpcTestSegment {
  bool revision3 = false;
  bool skip_byte = true;     // the stream form's first byte (bank samples have none)
  bool header = true;        // false for a continued block
  LpcTestHeader h;           // also decides the frames' modes when not written
  std::vector<LpcTestFrame> frames;
  uint8_t trailing_marker = 0;  // revision 3: the marker after the last frame
  uint32_t pad = 2;          // bytes after everything
};
// Writes one excitation code in the given mode; *set is the multipulse code set.
void lpc_write_code(LpcBitWriter* w, bool multipulse, uint32_t* set, const LpcTestCode& c);
void lpc_write_header(LpcBitWriter* w, const LpcTestHeader& h);
// The frame's bits (no byte-aligned tail).
void lpc_write_frame_bits(LpcBitWriter* w, const LpcTestFrame& f, bool reduced, bool multipulse);
std::vector<uint8_t> lpc_test_segment(const LpcTestSegment& s);
