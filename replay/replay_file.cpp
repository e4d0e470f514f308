/*
 * Builds, checks and takes apart replay files in memory, and packs the chunks in their record
 * area. Chunks are appended to the area first; the finish then sets version, padding and checksum
 * over what is there. On the way in, the whole file is validated before its lengths and counts are
 * used. Wrapping validates the plain file before embedding it with a track, and unwrapping
 * validates the wrapper and then the rebuilt plain file. Failures come back as error numbers.
 */
#include "replay/replay_file.h"

#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "files/saves/save_record.h"
#include "replay/replay_compress.h"
#include "replay/track_block.h"

namespace {

const char RP_MAGIC[8] = {'Z', 'A', 'R', 'N', 'R', 'P', '0', '1'};
const char RT_MAGIC[8] = {'Z', 'A', 'R', 'N', 'R', 'T', '0', '1'};

// The H_ offsets count from the replay header, not from the start of the file. The 64-bit type
// keeps sums with file sizes out of 32-bit arithmetic.
enum : uint64_t {
  MIB = 0x100000,
  H_VERSION = 8,
  H_STREAMS = 12,
  H_AREA = 48,
  H_WORLD = 60,
  // R + P at or above this cannot be wrapped into an 8 MiB file.
  WRAP_LIMIT = 8388533,
  // L = R + P - 47948: the wrapper's own header and R word around the embedded bytes.
  WRAP_AREA_LESS = 47948,
  // The track block starts at header offset R - 47952 (file offset R + 64).
  WRAP_TRACK_LESS = 47952,
};

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

uint32_t replay_file_checksum(const uint8_t* bytes, uint64_t length) {
  uint32_t sum = REPLAY_FILE_CHECKSUM_BASE;
  // Sign extension makes bytes from 0x80 up subtract: a single 0xFF turns 0xDEADBEEF into
  // 0xDEADBEEE.
  for (uint64_t i = 0; i < length; ++i) sum += uint32_t(int32_t(int8_t(bytes[i])));
  return sum;
}

void replay_file_header_get(const uint8_t* file, ReplayFileHeader* out) {
  const uint8_t* h = file + REPLAY_FILE_HEADER_OFFSET;
  memcpy(out->magic, h, 8);
  // Walks the fourteen 32-bit fields from version to world_count as one array, so their order in
  // the struct has to be the file's order.
  uint32_t* words = &out->version;
  for (uint32_t i = 0; i < 14; ++i) words[i] = get32(h + 8 + 4 * i);
}

int replay_file_finish(uint8_t* buffer, uint64_t buffer_size, uint64_t area_length, uint64_t* out_size, int rt) {
  if (buffer == nullptr || out_size == nullptr || area_length < REPLAY_FILE_HEADER_SIZE) return 22;
  *out_size = 0;
  if (area_length > REPLAY_FILE_MAX_AREA) return 28;
  // An area of 1000 bytes is padded to 476264 and gets version 3 and a 524288-byte file; one of
  // 500000 keeps its length and gets version 4 and 548024 bytes.
  uint64_t e = area_length <= REPLAY_FILE_SHORT_AREA ? uint64_t(REPLAY_FILE_SHORT_AREA) : area_length;
  if (buffer_size < e + REPLAY_FILE_TAIL) return 28;
  uint8_t* h = buffer + REPLAY_FILE_HEADER_OFFSET;
  if (memcmp(h, rt ? RT_MAGIC : RP_MAGIC, 8) != 0) return 42;
  put32(h + H_VERSION, area_length <= REPLAY_FILE_SHORT_AREA ? 3 : 4);
  put32(h + H_AREA, uint32_t(area_length));
  memset(h + area_length, 0, size_t(e - area_length));
  put32(h + e, uint32_t(e));
  // Comes last because it covers the header words and the padding written above, but not the E
  // word.
  put32(h + e + 4, replay_file_checksum(h, e));
  *out_size = e + REPLAY_FILE_TAIL;
  return 0;
}

int replay_file_validate(const uint8_t* file, uint64_t size, const uint8_t** out_header, int rt) {
  if (file == nullptr || out_header == nullptr || size < REPLAY_FILE_MIN_SIZE || size > REPLAY_FILE_MAX_SIZE) {
    return 22;
  }
  if (get32(file + REPLAY_FILE_CRC_OFFSET) != save_crc16(file, REPLAY_FILE_CRC_OFFSET)) return 104;
  ReplayFileHeader hd;
  replay_file_header_get(file, &hd);
  if (memcmp(hd.magic, rt ? RT_MAGIC : RP_MAGIC, 8) != 0) {
    // A 512 KiB file under another magic may be a legacy replay: its reader decides.
    return rt || size != REPLAY_FILE_MIN_SIZE ? 42 : 129;
  }
  if (size == REPLAY_FILE_MIN_SIZE ? hd.version == 4 : hd.version != 4) return 42;
  const uint64_t room = size - REPLAY_FILE_TAIL;
  if (hd.version == 4) {
    uint64_t l = hd.area_length;
    if (l > room || l <= REPLAY_FILE_SHORT_AREA) return 42;
    if (l < room) {
      if (size % MIB != 0 || size < 2 * MIB || size > 6 * MIB) return 42;
      // Padding must stop at the smallest fitting size: an area of 2000000 plus the 48024 tail
      // fits in 2 MiB (2097152), so the same area in a 3 MiB file is refused.
      if (size > 2 * MIB && l + REPLAY_FILE_TAIL <= size - MIB) return 42;
      for (uint64_t i = REPLAY_FILE_HEADER_OFFSET + l; i < size - 8; ++i) {
        if (file[i] != 0) return 42;
      }
    }
  }
  if (hd.version < 1 || hd.version > 4) return 129;
  uint32_t layout_b = hd.version >= 3 ? 2 : 1;
  if (hd.layout_a != 1 || hd.layout_b != layout_b || (hd.version < 3 && hd.world_count != 0)) return 129;
  if (get32(file + size - 8) != room) return 104;
  if (get32(file + size - 4) != replay_file_checksum(file + REPLAY_FILE_HEADER_OFFSET, room)) return 104;
  // The limits divide the room instead of multiplying the count, so a huge count cannot wrap
  // around and slip through.
  if (hd.version >= 3 && hd.world_count > room / 20) return 42;
  if (hd.stream_count < 1 || hd.stream_count > REPLAY_FILE_MAX_STREAMS || hd.human_count > 2 ||
      hd.script_count > (room / 4) / 7) {
    return 42;
  }
  if (hd.area_length < REPLAY_FILE_HEADER_SIZE || hd.area_length > room) return 42;
  *out_header = file + REPLAY_FILE_HEADER_OFFSET;
  return 0;
}

int replay_file_wrap_track(const uint8_t* file, uint64_t size, const TrackBlock* track, uint8_t** out,
                           uint64_t* out_size) {
  if (out == nullptr || out_size == nullptr || *out != nullptr || track == nullptr) return 22;
  const uint8_t* header = nullptr;
  int rc = replay_file_validate(file, size, &header, 0);
  if (rc != 0) return rc;
  if (get32(header + H_VERSION) < 3) return 129;
  uint8_t* block = nullptr;
  size_t p = 0;
  rc = track_block_write(track, &block, &p);
  if (rc != 0) return rc;
  const uint64_t r = size;
  // The 76 bytes added next are the outer header (64), the R word (4), and E and checksum (8). The
  // largest sum let through, 8388532, gives exactly 8388608 bytes.
  if (r + p >= WRAP_LIMIT) {
    free(block);
    return 28;
  }
  uint64_t wrapped = r + p + 76 > REPLAY_FILE_MIN_SIZE ? r + p + 76 : uint64_t(REPLAY_FILE_MIN_SIZE);
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size_t(wrapped)));
  if (buffer == nullptr) {
    free(block);
    return 12;
  }
  memcpy(buffer, file, REPLAY_FILE_HEADER_OFFSET + REPLAY_FILE_HEADER_SIZE);
  memcpy(buffer + REPLAY_FILE_HEADER_OFFSET, RT_MAGIC, 8);
  // The first 48016 bytes serve both files and are stored once. The rest of the plain file follows
  // the outer header, from 48080 to R + 64, where the track block begins.
  memcpy(buffer + REPLAY_FILE_HEADER_OFFSET + REPLAY_FILE_HEADER_SIZE, file + REPLAY_FILE_HEADER_OFFSET,
         size_t(r - REPLAY_FILE_HEADER_OFFSET));
  memcpy(buffer + r + 64, block, p);
  put32(buffer + r + 64 + p, uint32_t(r));
  free(block);
  uint64_t finished = 0;
  // R is at least 524288, so the area is above 476264 and the finish writes version 4, which is
  // what the unwrapping asks for.
  rc = replay_file_finish(buffer, wrapped, r + p - WRAP_AREA_LESS, &finished, 1);
  if (rc != 0) {
    free(buffer);
    return rc;
  }
  *out = buffer;
  *out_size = finished;
  return 0;
}

int replay_file_unwrap_track(const uint8_t* file, uint64_t size, TrackBlock* track, uint8_t** out,
                             uint64_t* out_size) {
  if (out == nullptr || out_size == nullptr || track == nullptr || *out != nullptr) return 22;
  const uint8_t* header = nullptr;
  int rc = replay_file_validate(file, size, &header, 1);
  if (rc != 0) return rc;
  ReplayFileHeader hd;
  replay_file_header_get(file, &hd);
  if (hd.version != 4) return 42;
  const uint64_t l = hd.area_length;
  const uint64_t r = get32(header + l - 4);
  // The order matters: R must be in range before 47952 is taken from it, or the unsigned
  // difference could wrap. The size has to match the area exactly, so a padded wrapper is refused.
  if (r < REPLAY_FILE_MIN_SIZE || r > REPLAY_FILE_MAX_SIZE || size != l + REPLAY_FILE_TAIL ||
      r - WRAP_TRACK_LESS > l - 4) {
    return 42;
  }
  const uint8_t* inner = header + REPLAY_FILE_HEADER_SIZE;
  // The outer header must repeat the inner one except for magic, version and area length, the
  // three fields that wrapping may change.
  if (memcmp(header + 12, inner + 12, 36) != 0 || memcmp(header + 52, inner + 52, 8) != 0 ||
      get32(header + H_WORLD) != get32(inner + H_WORLD)) {
    return 42;
  }
  uint8_t* rebuilt = static_cast<uint8_t*>(malloc(size_t(r)));
  if (rebuilt == nullptr) return 12;
  memcpy(rebuilt, file, REPLAY_FILE_HEADER_OFFSET);
  memcpy(rebuilt + REPLAY_FILE_HEADER_OFFSET, inner, size_t(r - REPLAY_FILE_HEADER_OFFSET));
  const uint8_t* inner_header = nullptr;
  // The wrapper's checks do not judge the plain file's own tail and layout, so the rebuilt file is
  // validated in full before the track is decoded.
  rc = replay_file_validate(rebuilt, r, &inner_header, 0);
  if (rc == 0 && get32(inner_header + H_VERSION) < 3) rc = 129;
  if (rc == 0) {
    uint64_t start = r - WRAP_TRACK_LESS;
    rc = track_block_read(header + start, size_t(l - 4 - start), track);
  }
  if (rc != 0) {
    free(rebuilt);
    return rc;
  }
  *out = rebuilt;
  *out_size = r;
  return 0;
}

int replay_chunk_write(ReplayAreaWriter* writer, const void* source, uint64_t length) {
  if (writer == nullptr || writer->area == nullptr || (source == nullptr && length != 0)) return 22;
  writer->plain_total += length;
  if (writer->plain_total > REPLAY_FILE_PLAIN_BUDGET) return 28;
  uint8_t* packed = nullptr;
  uint64_t packed_length = 0;
  if (length != 0) {
    int rc = replay_compress(source, length, &packed, &packed_length);
    if (rc != 0) return rc;
  }
  // 1000 bytes that pack to 400 are stored behind the words 400, 1000, 1 and move the position by
  // 412; a result that is not shorter is dropped and the plain bytes are stored.
  const bool compressed = packed != nullptr && packed_length < length;
  const uint64_t stored = compressed ? packed_length : length;
  if (writer->pos > writer->limit || writer->limit - writer->pos < REPLAY_CHUNK_HEAD + stored) {
    free(packed);
    return 28;
  }
  uint8_t* o = writer->area + writer->pos;
  put32(o, uint32_t(stored));
  put32(o + 4, uint32_t(length));
  put32(o + 8, compressed ? REPLAY_CHUNK_COMPRESSED : REPLAY_CHUNK_STORED);
  if (stored != 0) memcpy(o + REPLAY_CHUNK_HEAD, compressed ? packed : source, size_t(stored));
  free(packed);
  writer->pos += REPLAY_CHUNK_HEAD + stored;
  return 0;
}

int replay_chunk_decode(const uint8_t* bytes, uint64_t length, void* destination, uint64_t expected) {
  if (bytes == nullptr || destination == nullptr || expected == 0) return 42;
  uint64_t declared = 0;
  // The size the data declares is compared before decoding, so a mismatch is refused before the
  // destination is written.
  if (lz_get_decoded_size(bytes, length, &declared) != LZ_OK || declared != expected) return 42;
  uint64_t produced = 0;
  if (lz_decode_exact(bytes, length, destination, expected, &produced) != LZ_OK || produced != expected) return 42;
  return 0;
}

int replay_chunk_read(ReplayAreaReader* reader, void* destination, uint64_t expected) {
  if (reader == nullptr || reader->area == nullptr || reader->pos > reader->limit) return 42;
  const uint64_t left = reader->limit - reader->pos;
  if (left < REPLAY_CHUNK_HEAD) return 42;
  const uint8_t* c = reader->area + reader->pos;
  const uint64_t s = get32(c);
  const uint64_t n = get32(c + 4);
  const uint32_t method = get32(c + 8);
  if (reader->plain_total + n > REPLAY_FILE_PLAIN_BUDGET || n != expected) return 42;
  if (s > left - REPLAY_CHUNK_HEAD || method > REPLAY_CHUNK_COMPRESSED) return 42;
  if (method == REPLAY_CHUNK_COMPRESSED) {
    if (n == 0 || replay_chunk_decode(c + REPLAY_CHUNK_HEAD, s, destination, n) != 0) return 42;
  } else {
    // A stored chunk of length 0 is a bare head and may have a null destination.
    if (s != n) return 42;
    if (n != 0) {
      if (destination == nullptr) return 42;
      memcpy(destination, c + REPLAY_CHUNK_HEAD, size_t(n));
    }
  }
  // Total and position move after success, so a failed read leaves the reader at the same chunk.
  reader->plain_total += n;
  reader->pos += REPLAY_CHUNK_HEAD + s;
  return 0;
}

int replay_header_check_track(const ReplayFileHeader* header, const TrackBlock* track) {
  if (header == nullptr || track == nullptr) return 22;
  if (track->segment_count == 0 || header->human_count == 0) return 129;
  if (header->stream_count != track->segment_count || header->recording_full > 1 ||
      header->recorded_frames > header->frames ||
      (header->recording_full == 0 && header->recorded_frames != header->frames)) {
    return 42;
  }
  // Keeps the cast to int32_t below from turning negative.
  if (header->recorded_frames > 0x7FFFFFFF) return 42;
  return track_validate(track, int32_t(header->recorded_frames));
}
