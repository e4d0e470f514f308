// The compressor of replay chunks: it writes the back-reference format that the file
// service's LZ decoder reads (files/lz.h), and it is the only writer of that format. Matches
// are found through hash chains over three-byte prefixes, at most 128 candidates deep and
// 131072 bytes back, so the work per position stays bounded. Engine thread, once per chunk.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
  REPLAY_COMPRESS_MAX_SOURCE = 0x7FFFFFFF,
  REPLAY_COMPRESS_CHAIN_DEPTH = 128,
  REPLAY_COMPRESS_WINDOW = 131072,
  REPLAY_COMPRESS_MAX_MATCH = 1028,
};

// 0 and a new buffer of *out_length bytes (freed by the caller with free()); 22 when length
// is 0 or above REPLAY_COMPRESS_MAX_SOURCE or a pointer is null; 12 without memory. The
// outputs are cleared once the arguments pass. The result can be longer than the source:
// the caller keeps it only when it is shorter.
int replay_compress(const void* source, uint64_t length, uint8_t** out, uint64_t* out_length);
