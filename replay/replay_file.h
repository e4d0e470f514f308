// Replay files. A ZARNRP01 file is the save system's 48016-byte replay header record (its
// CRC-16 in the last four bytes), a 64-byte replay header and a record area of chunks,
// padded with zeros to 476264 area bytes (a 512 KiB file) or exactly as long as the area,
// then the padded length E and a checksum. A ZARNRT01 file carries a whole ZARNRP01 file
// and a track block in its area. These files come from memory cards and folders anyone can
// fill, so validation checks every length and word before a reader trusts one, and never
// writes. Operations log nothing; buffers they allocate are freed when they fail.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct TrackBlock;

enum : uint32_t {
  REPLAY_FILE_HEADER_OFFSET = 48016,  // the replay header, after the save system's record
  REPLAY_FILE_CRC_OFFSET = 48012,
  REPLAY_FILE_HEADER_SIZE = 64,
  REPLAY_FILE_MIN_SIZE = 0x80000,
  REPLAY_FILE_MAX_SIZE = 0x800000,
  REPLAY_FILE_SHORT_AREA = 476264,    // the area of a 512 KiB file
  REPLAY_FILE_MAX_AREA = 8340584,     // the area of an 8 MiB file
  REPLAY_FILE_TAIL = 48024,           // header record + E word + checksum
  REPLAY_FILE_PLAIN_BUDGET = 0x2000000,
  REPLAY_FILE_CHECKSUM_BASE = 0xDEADBEEF,
  REPLAY_CHUNK_HEAD = 12,
  REPLAY_CHUNK_STORED = 0,
  REPLAY_CHUNK_COMPRESSED = 1,
  REPLAY_FILE_MAX_STREAMS = 10,
  REPLAY_TAG_CAPTURE = 0x11111113,
  REPLAY_TAG_STATE = 0x11111114,
  REPLAY_TAG_CAPTURE_LEGACY = 0x11111115,
};

// The 64-byte replay header at file offset 48016, as it lies in the file (little-endian).
struct ReplayFileHeader {
  char magic[8];  // "ZARNRP01" or "ZARNRT01"
  uint32_t version;
  uint32_t stream_count;
  uint32_t keyframe_interval;
  uint32_t recording_full;
  uint32_t frames;
  uint32_t recorded_frames;
  uint32_t human_count;
  uint32_t characters[2];
  uint32_t script_count;
  uint32_t area_length;  // from offset 48016, the header included
  uint32_t layout_a;     // always 1
  uint32_t layout_b;     // 2 for versions 3 and 4, 1 for 1 and 2
  uint32_t world_count;
};
static_assert(sizeof(ReplayFileHeader) == REPLAY_FILE_HEADER_SIZE, "the replay header is 64 bytes");

// The writer's limit is REPLAY_FILE_MAX_AREA and its position starts after the header; the
// reader's limit is the header's area length. Positions count from the header.
struct ReplayAreaWriter {
  uint8_t* area;  // file + 48016
  uint64_t limit;
  uint64_t pos;
  uint64_t plain_total;
};
struct ReplayAreaReader {
  const uint8_t* area;
  uint64_t limit;
  uint64_t pos;
  uint64_t plain_total;
};

// 0xDEADBEEF plus every byte taken as a signed 8-bit value, modulo 2^32.
uint32_t replay_file_checksum(const uint8_t* bytes, uint64_t length);
// The header as a struct (copied: the header of a file needs no alignment).
void replay_file_header_get(const uint8_t* file, ReplayFileHeader* out);

// Writes version and area length into the header, the zero padding, E and the checksum.
// 22 bad arguments or an area below 64, 28 too large or a buffer too small, 42 wrong magic.
int replay_file_finish(uint8_t* buffer, uint64_t buffer_size, uint64_t area_length, uint64_t* out_size,
                       int rt);
// 0 and *out_header = file + 48016 for a sound file; 22, 104, 129 (unknown version or a
// 512 KiB file that may be a legacy replay) or 42. Accepts version-4 files padded with
// zeros to a whole number of MiB from 2 to 6.
int replay_file_validate(const uint8_t* file, uint64_t size, const uint8_t** out_header, int rt);
// A new ZARNRT01 file in *out (freed by the caller with free()) carrying the ZARNRP01 file and
// the track. 22, the validation's errors, 129 for versions below 3, the track codec's
// errors, 28 too large, 12 without memory.
int replay_file_wrap_track(const uint8_t* file, uint64_t size, const TrackBlock* track, uint8_t** out,
                           uint64_t* out_size);
// The embedded ZARNRP01 file as a new buffer in *out (freed by the caller) and the decoded
// track in the caller's empty track. 22, 42 for an inconsistent wrapper, the validation's
// errors, 12 without memory, the track codec's errors.
int replay_file_unwrap_track(const uint8_t* file, uint64_t size, TrackBlock* track, uint8_t** out,
                             uint64_t* out_size);

// Appends one chunk, compressed when that makes it shorter. 28 past the plain budget (which
// is raised first) or the area limit, 22 bad arguments, the compressor's errors.
int replay_chunk_write(ReplayAreaWriter* writer, const void* source, uint64_t length);
// Consumes one chunk of exactly `expected` plain bytes into `destination`; 42 for any damage.
int replay_chunk_read(ReplayAreaReader* reader, void* destination, uint64_t expected);
// 42 unless the bytes decode to exactly `expected` bytes using exactly `length` bytes.
int replay_chunk_decode(const uint8_t* bytes, uint64_t length, void* destination, uint64_t expected);
// 129 for a track without segments or a header without human riders; 42 when the counts
// disagree; otherwise the track's own check against the recorded frames.
int replay_header_check_track(const ReplayFileHeader* header, const TrackBlock* track);
