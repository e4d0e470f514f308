// Feeds arbitrary bytes to the back-reference decoder, into buffers of exactly the declared
// size and of a size taken from the input, in both modes, so that any write outside the
// caller's buffer is caught.
#include <stdint.h>
#include <stdlib.h>

#include "files/lz.h"

static void decode_into(const uint8_t* data, size_t size, uint64_t capacity) {
  uint8_t* out = (uint8_t*)malloc(capacity ? capacity : 1);
  if (!out) return;
  uint64_t produced = 0;
  if (lz_decode(data, size, out, capacity, &produced) == 0 && produced > capacity) abort();
  if (lz_decode_exact(data, size, out, capacity, &produced) == 0 && produced > capacity) abort();
  volatile uint8_t sink = 0;
  for (uint64_t i = 0; i < produced; ++i) sink = sink ^ out[i];
  free(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
  if (!copy) return 0;
  for (size_t i = 0; i < size; ++i) copy[i] = data[i];
  uint64_t declared = 0;
  if (lz_get_decoded_size(copy, size, &declared) == 0 && declared <= ((uint64_t)16 << 20)) {
    decode_into(copy, size, declared);
    if (declared > 1) decode_into(copy, size, declared - 1);
  }
  decode_into(copy, size, size > 0 ? copy[size - 1] * 37u : 0);
  free(copy);
  return 0;
}
