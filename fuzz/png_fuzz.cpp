// The PNG override decoder: the first five bytes choose the size rule and the expected
// size (square, scale or exact mode), the rest is the picture file.
#include <stdint.h>
#include <stdlib.h>

#include "host/assets/asset_override.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint32_t width = (uint32_t)data[1] | (uint32_t)data[2] << 8;
  const uint32_t height = (uint32_t)data[3] | (uint32_t)data[4] << 8;
  uint32_t side = 0;
  uint32_t scale = 0;
  uint8_t* pixels = nullptr;
  switch (data[0] % 3) {
    case 0: png_decode_exact(data + 5, size - 5, width, width, &pixels, &side, nullptr); break;
    case 1: png_decode_exact(data + 5, size - 5, width, height, &pixels, nullptr, &scale); break;
    default: png_decode_exact(data + 5, size - 5, width, height, &pixels, nullptr, nullptr); break;
  }
  free(pixels);
  return 0;
}
