// The legacy payload decoder over arbitrary blobs: the first three bytes give the length
// the caller expects, the rest is the blob. The output buffer is exactly that long, so a
// write past it is caught, and a success must be repeatable.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "replay/legacy_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Up to 1 MiB: larger lengths take no other path.
  const uint32_t expected = (uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2]) & 0xFFFFF;
  uint8_t* out = static_cast<uint8_t*>(malloc(expected ? expected : 1));
  uint8_t* again = static_cast<uint8_t*>(malloc(expected ? expected : 1));
  if (out == nullptr || again == nullptr) abort();
  const int rc = legacy_decode(data + 3, size - 3, out, expected);
  if (rc != 0 && rc != 22 && rc != 42 && rc != 129) abort();
  if (rc == 0 && (legacy_decode(data + 3, size - 3, again, expected) != 0 || memcmp(out, again, expected) != 0)) {
    abort();
  }
  free(out);
  free(again);
  return 0;
}
