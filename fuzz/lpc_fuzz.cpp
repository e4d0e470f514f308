// The linear-prediction decoder over outside bytes. The first byte chooses the start form
// (bit 0: stream channel or bank sample), the revision (bit 1: 3 or 0) and seeds the read
// sizes; the next two the sample count of each segment. The rest is split into up to four
// segments by a 16-bit length before each; segments after the first continue the stream.
// Every segment lives in an exact-size copy; no read may produce more than asked or than
// the segment holds, and an error once latched must stay.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/float/x87_env.h"

#include "audio/engine/stream/lpc_codec.h"

static uint32_t next_size(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return (*state >> 16) % 700 + 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoders run under the game's float environment, as on every thread of game arithmetic.
  static const int environment = x87_environment_init();
  if (!environment) abort();
  if (size < 3) return 0;
  const uint32_t sample_form = data[0] & 1;
  const uint32_t revision = data[0] & 2 ? 3 : 0;
  uint32_t state = data[0] >> 2;
  const uint32_t count = (uint32_t)data[1] | (uint32_t)data[2] << 8;
  size_t at = 3;
  static LpcDecoder d;
  memset(&d, 0, sizeof d);
  static float out[700];
  for (int segment = 0; segment < 4 && at < size; ++segment) {
    size_t length = size - at;
    if (length >= 2) {
      size_t stated = (size_t)data[at] | (size_t)data[at + 1] << 8;
      at += 2;
      length = size - at;
      if (stated < length) length = stated;
    } else {
      at = size;
      length = 0;
    }
    uint8_t* bytes = (uint8_t*)malloc(length ? length : 1);
    if (!bytes) return 0;
    if (length) memcpy(bytes, data + at, length);
    at += length;
    int status = segment == 0 && sample_form ? lpc_decoder_start_sample(&d, bytes, length, count, revision)
                                             : lpc_decoder_start(&d, bytes, length, count, segment > 0, revision);
    if (status == 0) {
      while (d.remaining > 0) {
        uint64_t want = next_size(&state), produced = 0, left = d.remaining;
        status = lpc_decoder_read(&d, out, want, &produced);
        if (produced > want || produced > left || d.remaining != left - produced) abort();
        if (status != 0) break;
        if (produced == 0) abort();
      }
    }
    if (d.error) {
      uint32_t latched = d.error;
      uint64_t produced = 1;
      if (lpc_decoder_read(&d, out, 1, &produced) != (int)latched || produced != 0) abort();
      free(bytes);
      break;
    }
    free(bytes);
  }
  return 0;
}
