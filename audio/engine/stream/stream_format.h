// The streamed audio format: blocks of a 4-character tag and a little-endian size (these 8
// bytes included), one item running from its header block "SCHl" through its end block
// "SCEl", with data blocks "SCDl" between. Music, speech, movie sound and streamed sequence
// sounds are stored this way; the bytes come from outside, so every field is checked
// against the sizes given and a record is written only on success.
//
// Results are this file's small codes: 1 a bad argument or identity, 2 truncated, 3
// unsupported or empty. The audio stream maps them to status codes.
//
// Decided here where the format leaves it open: a value longer than 4 bytes for an
// accepted tag keeps its low-order 32 bits (the value is read as a big-endian number by
// shifting, so the last 4 bytes remain).
#pragma once

#include <stdint.h>

enum : int {
  STREAM_PARSE_OK = 0,
  STREAM_PARSE_BAD = 1,
  STREAM_PARSE_SHORT = 2,
  STREAM_PARSE_UNSUPPORTED = 3,
};

enum : uint32_t {
  STREAM_BLOCK_HEADER_BYTES = 8,
  STREAM_AUDIO_CHANNELS = 6,
  STREAM_HEADER_WORDS = 6,
  STREAM_CODEC_LPC = 4,
  STREAM_CODEC_BLOCK_ADPCM = 10,
};

struct StreamHeaderInfo {
  uint32_t total_samples;                      // tag 0x85
  int32_t header_words[STREAM_HEADER_WORDS];   // tags 0x9C..0x9F, 0xA6, 0xA7 ("PT" only)
  uint16_t sample_rate;                        // tag 0x84
  uint16_t tag_8c;                             // "PT" only
  uint8_t channel_count;                       // tag 0x82, 1..6
  uint8_t codec;                               // tag 0xA0
  uint8_t codec_revision;                      // tag 0x80 ("PT" only)
  uint8_t tag_06;                              // "PT" only
  uint8_t tag_0a;                              // "PT" only
  uint8_t tag_13;                              // "PT" only
  uint8_t big_endian;                          // 1 for the "GSTR" form, 0 for "PT"
};

struct StreamDataBlock {
  const uint8_t* channel_data[STREAM_AUDIO_CHANNELS];  // unused channels null
  uint32_t channel_length[STREAM_AUDIO_CHANNELS];
  uint32_t sample_count;                             // per channel, top bit cleared
  uint32_t channel_count;
  uint32_t continuation;                             // 0 for the first data block after a header
};

// Parses a header block of available bytes. 1 for null arguments, fewer than 12 bytes, a
// tag other than "SCHl", a channel count of 0 or a sample rate of 0; 2 for a block
// size below 12 (16 for "GSTR") or above the available bytes, an item or its length past
// the block, or no end byte in the block; 3 for an unknown form, an unsupported tag or more than 6 channels.
int stream_header_parse(StreamHeaderInfo* out, const uint8_t* block, uint64_t available);

// 1 when two headers describe the same format (the total sample count and the byte order
// of the data are not compared), else 0 (also for a null header).
int stream_header_equal(const StreamHeaderInfo* a, const StreamHeaderInfo* b);

// Parses a data block of available bytes for channel_count channels. 1 for null arguments,
// a channel count outside 1..6, fewer bytes than the offset list or a tag other than
// "SCDl"; 2 for a block size below the offset list or above the available bytes, or a
// channel offset past the data area; 3 for a sample count of 0. A channel runs from its
// offset to the nearest higher offset of another channel, or to the block end.
int stream_data_block_parse(StreamDataBlock* out, const uint8_t* block, uint64_t available, uint32_t continuation,
                            uint32_t channel_count, uint32_t big_endian);
