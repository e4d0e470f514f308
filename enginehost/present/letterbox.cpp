/*
 * Compares the two aspects by cross-multiplying in 64 bits, so nothing is rounded before the
 * choice, then centres the result.
 */
#include "enginehost/present/letterbox.h"

#include "host/common/status.h"

int present_aspect_fit(uint32_t output_width, uint32_t output_height, uint32_t frame_width,
                       uint32_t frame_height, ImageRect* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = ImageRect{};
  if (output_width == 0 || output_height == 0 || frame_width == 0 || frame_height == 0) {
    return ZARN_EINVAL;
  }
  uint64_t w = output_width, h = output_height;
  uint64_t across = (uint64_t)frame_width * output_height;
  uint64_t down = (uint64_t)frame_height * output_width;
  // A 640 x 480 frame in 1920 x 1080: 691200 is below 921600, so the height stays and the width
  // becomes 691200 / 480 = 1440, at x 240.
  if (across < down) {
    w = across / frame_height;
  } else {
    h = down / frame_width;
  }
  if (w == 0 || h == 0) return ZARN_EINVAL;
  out->width = (uint32_t)w;
  out->height = (uint32_t)h;
  out->x = (uint32_t)((output_width - w) / 2);
  out->y = (uint32_t)((output_height - h) / 2);
  return ZARN_OK;
}
