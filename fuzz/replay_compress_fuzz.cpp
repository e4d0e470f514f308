// The replay chunk compressor over arbitrary sources: every output must decode with the
// back-reference decoder to exactly its source, and stay within the worst-case 2N + 16 bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "replay/replay_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t* packed = nullptr;
  uint64_t length = 0;
  if (replay_compress(data, size, &packed, &length) != 0) abort();
  if (length > 2 * (uint64_t)size + 16) abort();
  uint8_t* back = (uint8_t*)malloc(size);
  if (!back) abort();
  uint64_t produced = 0;
  if (lz_decode_exact(packed, length, back, size, &produced) != 0) abort();
  if (produced != size || memcmp(back, data, size) != 0) abort();
  free(back);
  free(packed);
  return 0;
}
