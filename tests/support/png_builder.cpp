/*
 * Fills an RGBA buffer and encodes it through libpng's simplified write API, giving back an empty
 * string if either encoding call fails.
 */
#include "tests/support/png_builder.h"

#include <png.h>
#include <string.h>

#include <vector>

std::string png_build(uint32_t width, uint32_t height, uint8_t fill) {
  std::vector<uint8_t> rgba((size_t)width * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[((size_t)y * width + x) * 4];
      p[0] = (uint8_t)x;
      p[1] = (uint8_t)y;
      p[2] = fill;
      p[3] = 255;
    }
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only stores the byte count in size, so the string below is large
  // enough.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return std::string();
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, &out[0], &size, 0, rgba.data(), 0, nullptr)) return std::string();
  out.resize(size);
  return out;
}
