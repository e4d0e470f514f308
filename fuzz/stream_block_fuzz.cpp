// Streamed audio items: the first byte seeds the read sizes, the rest is an item of
// blocks. The header block is parsed, then every data block after it, and each channel
// segment a data block yields goes through the block ADPCM decoder in random read sizes.
// Failed parses must leave their records untouched, and no read may produce more than
// it was asked for or than the segment holds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/float/x87_env.h"

#include "audio/engine/stream/block_adpcm.h"
#include "audio/engine/stream/stream_format.h"

static uint32_t next_size(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return (*state >> 16) % 97 + 1;
}

static uint32_t block_size(const uint8_t* p, uint64_t left) {
  if (left < 8) return 0;
  uint32_t size = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
  return size >= 8 && size <= left ? size : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoders run under the game's float environment, as on every thread of game arithmetic.
  static const int environment = x87_environment_init();
  if (!environment) abort();
  if (size < 1) return 0;
  uint32_t state = data[0];
  // An exact-size copy, so a read past the end is caught.
  uint64_t n = size - 1;
  uint8_t* item = (uint8_t*)malloc(n ? n : 1);
  if (!item) return 0;
  if (n) memcpy(item, data + 1, n);

  StreamHeaderInfo header;
  memset(&header, 0xA5, sizeof header);
  StreamHeaderInfo poisoned = header;
  int status = stream_header_parse(&header, item, n);
  if (status != STREAM_PARSE_OK) {
    if (memcmp(&header, &poisoned, sizeof header) != 0) abort();
    // The data block parser over the same bytes, as if a header had been read.
    StreamDataBlock block;
    memset(&block, 0xA5, sizeof block);
    StreamDataBlock before = block;
    if (stream_data_block_parse(&block, item, n, 0, state % 6 + 1, state & 1) != STREAM_PARSE_OK &&
        memcmp(&block, &before, sizeof block) != 0) {
      abort();
    }
    free(item);
    return 0;
  }
  if (header.channel_count < 1 || header.channel_count > STREAM_AUDIO_CHANNELS || header.sample_rate == 0) abort();

  BlockAdpcmDecoder decoders[STREAM_AUDIO_CHANNELS];
  memset(decoders, 0, sizeof decoders);
  uint64_t at = block_size(item, n);
  uint32_t continuation = 0;
  float out[128];
  for (uint32_t blocks = 0; at < n && blocks < 64; ++blocks) {
    uint32_t size_here = block_size(item + at, n - at);
    StreamDataBlock block;
    memset(&block, 0xA5, sizeof block);
    StreamDataBlock before = block;
    status = stream_data_block_parse(&block, item + at, n - at, continuation, header.channel_count, header.big_endian);
    if (status != STREAM_PARSE_OK) {
      if (memcmp(&block, &before, sizeof block) != 0) abort();
    } else {
      continuation = 1;
      for (uint32_t c = 0; c < block.channel_count; ++c) {
        const uint8_t* p = block.channel_data[c];
        if (p < item + at || p + block.channel_length[c] > item + at + size_here) abort();
        BlockAdpcmDecoder* d = &decoders[c];
        if (block_adpcm_start(d, p, block.channel_length[c], block.sample_count, header.codec_revision < 3) !=
            STREAM_PARSE_OK) {
          continue;
        }
        uint64_t total = 0;
        while (d->remaining > 0) {
          uint64_t want = next_size(&state), produced = 0, before_left = d->remaining;
          if (block_adpcm_read(d, out, want, sizeof out / sizeof out[0], &produced) != STREAM_PARSE_OK) abort();
          if (produced > want || produced == 0 || d->remaining != before_left - produced) abort();
          total += produced;
        }
        if (total != block.sample_count) abort();
      }
    }
    if (size_here == 0) break;
    at += size_here;
  }
  free(item);
  return 0;
}
