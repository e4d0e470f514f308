// CPU image scaling for frames the game hands over as pixels: the destination is filled
// with opaque black and the source, reduced to its logical pixels, is scaled into one
// rectangle of it. Pixels are 4 bytes, red, green, blue, alpha; only red, green and blue
// of the source reach the destination.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ImageRect {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};

enum : uint32_t {
  IMAGE_SCALE_MAX_SIDE = 8192,
  IMAGE_SCALE_MAX_SOURCE_PIXELS = 0x2000000,
  IMAGE_SCALE_MAX_DEST_PIXELS = 0x1000000,
  IMAGE_SCALE_BLACK = 0xFF000000u,
};

// Source scale 1 or 2: at 2 each logical pixel is the average of a 2 x 2 block, to the
// nearest with ties to even, and both source sides must be even. Byte counts must cover
// width x height x 4. Results: 22 bad arguments or overlapping buffers; 34 a side above
// 8192, a source above 0x2000000 or a destination above 0x1000000 pixels, or a rectangle
// outside the destination; 132 a buffer whose end wraps the address space. On any error
// nothing is written.
int image_scale_point(const void* src, size_t src_bytes, uint32_t src_width, uint32_t src_height,
                      uint32_t src_scale, void* dst, size_t dst_bytes, uint32_t dst_width,
                      uint32_t dst_height, ImageRect rect);

// As image_scale_point, bilinearly filtered with 8-bit weights; edges clamp.
int image_scale_filtered(const void* src, size_t src_bytes, uint32_t src_width,
                         uint32_t src_height, uint32_t src_scale, void* dst, size_t dst_bytes,
                         uint32_t dst_width, uint32_t dst_height, ImageRect rect);
