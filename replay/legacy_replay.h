// Legacy replay files: the older 512 KiB layout under the magic 0xABCD0001, whose payloads
// are stored in an entropy-coded format (canonical prefix codes over a per-payload symbol
// list, an escape symbol for repeats and literals, and an optional running-sum transform).
//
// Nothing in the game writes this layout any more, so every file read here comes from
// outside: every read is bounds-checked against the file or the blob, every count against
// the bytes left, and no decoder output ever passes the length it was asked for.
//
// Reading gives a LegacyReplaySet: up to 10 streams in the older record format (format 1),
// the human riders' input lists and the header values. Engine thread only; nothing is
// logged, every failure is a status code.
#pragma once

#include <stdint.h>

#include "replay/snapshot_stream.h"

struct ReplayFileInfo;

enum {
  LEGACY_FILE_SIZE = 0x80000,
  LEGACY_MAGIC = 0xABCD0001u,
  LEGACY_MAGIC_OFFSET = 48016,
  LEGACY_RECORDS_OFFSET = 48056,
  LEGACY_TAIL_OFFSET = 524280,  // u32 476264, then the checksum
  LEGACY_TAIL_VALUE = 476264,
  LEGACY_STREAM_MAX = 10,
  LEGACY_STREAM_SIZE = 81920,
  LEGACY_STREAM_TAG = 0x11111113u,
  LEGACY_STREAM_END_TAG = 0x11111111u,
  LEGACY_INPUT_TAG = 0x11111112u,
  LEGACY_INPUT_MAX = 4096,
  LEGACY_INPUT_BLOB = 32768,  // what an input list's blob decodes to
  LEGACY_DECODE_MAX = 0xFFFFFF,
};

struct LegacyReplaySet {
  uint32_t human_count;
  uint32_t characters[2];
  uint32_t stream_count;
  SnapshotStream streams[LEGACY_STREAM_MAX];
  uint8_t* inputs[2];  // 8-byte input entries
  uint32_t input_counts[2];
  uint32_t keyframe_interval;
  uint32_t recording_full;
  uint32_t frames;
  uint32_t recorded_frames;
};

// Reads the payload bit stream from the most significant bit of each byte down.
struct LegacyBitReader {
  const uint8_t* bytes;
  uint64_t size;  // bytes
  uint64_t bit;   // the next bit's position from the start of bytes
};

// One number of the bit stream. 22 null; 42 past the end or more than 28 leading zeros.
int legacy_read_number(LegacyBitReader* reader, uint32_t* out);
// Decodes a blob to exactly expected bytes. 22 null blob, expected above 0xFFFFFF, a blob
// under 6 bytes or a null destination with a length; 129 another header; 42 any other
// fault of the blob.
int legacy_decode(const uint8_t* blob, uint64_t length, uint8_t* out, uint32_t expected);
// Reads the u32 blob length at *position of a 512 KiB file and decodes the blob behind it;
// *position moves past both on success. 22; 42 a length field beyond 524276, a length of 0
// or a blob passing 524280; the decoder's codes.
int legacy_blob_read(const uint8_t* file, uint64_t* position, uint8_t* out, uint32_t expected);

// The header's facts. 22 null or a size other than 0x80000; 129 not a legacy file; 104 a
// damaged header, tail value or checksum; 42 counts out of range.
int legacy_replay_info(const uint8_t* file, uint64_t size, ReplayFileInfo* info);
// A new set in the empty holder, attached before the records are read: a failed read
// leaves it there for legacy_replay_free. 22 a null or full holder; the info checks; 12;
// 42 any fault of the records; the decoder's codes.
int legacy_replay_read(LegacyReplaySet** holder, const uint8_t* file, uint64_t size);
// 22 without a holder; 0 for an empty one; 16 while a stream is borrowed; otherwise frees
// the streams, the lists and the set and clears the holder.
int legacy_replay_free(LegacyReplaySet** holder);
