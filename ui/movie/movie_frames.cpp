/*
 * Converts decoded I420 pictures to 32-bit pixels in a pair of aligned buffers used in turn. Each
 * conversion writes the buffer that is not current and makes it current only after its last pixel,
 * so the previous picture stays intact until the conversion after that. The store must be zeroed
 * before init and initialised before converting.
 */
#include "ui/movie/movie_frames.h"

#include <string.h>

#include "host/common/status.h"
#include "host/platform/aligned.h"

namespace {

// The limited-range BT.601 equations in integers: a sum below 0 gives 0, one of 65280 or
// more 255.
inline uint8_t clamp_shift(int32_t sum) {
  if (sum < 0) return 0;
  // 65280 is 255 x 256, the first sum whose shifted value is 255; larger ones would overflow the
  // byte.
  if (sum >= 65280) return 255;
  return (uint8_t)(sum >> 8);
}

// Bytes go out as red, green, blue and an opaque alpha; c is the luma term the three sums share.
inline void pixel(uint8_t* out, int32_t c, int32_t red, int32_t green, int32_t blue) {
  out[0] = clamp_shift(c + red);
  out[1] = clamp_shift(c + green);
  out[2] = clamp_shift(c + blue);
  out[3] = 255;
}

bool planes_usable(const MovieFrameBuffer* b, const MoviePlanes* p) {
  if (p->width != b->width || p->height != b->height) return false;
  // The conversion writes two pixels at a time and shares chroma between row pairs, so an odd side
  // would not fit.
  if ((p->width & 1u) || (p->height & 1u)) return false;
  if (!p->y || !p->u || !p->v) return false;
  const uint64_t luma = (uint64_t)p->width * p->height;
  return p->y_size >= luma && p->u_size >= luma / 4 && p->v_size >= luma / 4;
}

}  // namespace

int aligned_buffer_alloc(void** slot, uint64_t size) {
  if (!slot || *slot || size == 0) return ZARN_EINVAL;
  // Matters where size_t is narrower than 64 bits and the cast below would cut the size.
  if (size > SIZE_MAX) return ZARN_ENOMEM;
  void* block = platform_aligned_alloc(MOVIE_BUFFER_ALIGN, (size_t)size);
  if (!block) return ZARN_ENOMEM;
  *slot = block;
  return ZARN_OK;
}

int movie_frames_init(MovieFrameStore* s, uint32_t width, uint32_t height) {
  if (!s || width == 0 || height == 0 || s->buffers[0].pixels || s->buffers[1].pixels) return 1;
  // Rows on 64-byte boundaries: (4w + 63) rounded down to a multiple of 64.
  const uint64_t stride = ((uint64_t)width * 4 + (MOVIE_ROW_ALIGN - 1)) & ~(uint64_t)(MOVIE_ROW_ALIGN - 1);
  // Dividing first finds a product that would wrap and yield too small a buffer.
  if (stride > UINT64_MAX / height) return 2;
  const uint64_t size = stride * height;
  for (MovieFrameBuffer& b : s->buffers) {
    void* block = nullptr;
    if (aligned_buffer_alloc(&block, size) != ZARN_OK) {
      // Also gives back the first buffer when the second cannot be had, leaving the store zeroed.
      movie_frames_free(s);
      return 2;
    }
    b = MovieFrameBuffer{(uint8_t*)block, stride, size, width, height};
  }
  s->current = 0;
  return 0;
}

void movie_frames_free(MovieFrameStore* s) {
  if (!s) return;
  for (MovieFrameBuffer& b : s->buffers) platform_aligned_free(b.pixels);
  memset(s, 0, sizeof *s);
}

// Removes the row padding: at width 100, rows 448 bytes apart are written 400 apart.
int movie_frames_pack(const MovieFrameBuffer* b, uint8_t* out, uint64_t capacity) {
  if (!b || !b->pixels || !out) return 1;
  const uint64_t row = (uint64_t)b->width * 4;
  if (capacity < row * b->height) return 1;
  for (uint32_t y = 0; y < b->height; ++y) memcpy(out + row * y, b->pixels + b->stride * y, (size_t)row);
  return 0;
}

int movie_frames_convert(MovieFrameStore* s, const MoviePlanes* p, MovieFrameBuffer** out) {
  if (out) *out = nullptr;
  if (!s || !p || !out) return 1;
  const uint32_t next = s->current ^ 1u;
  MovieFrameBuffer* b = &s->buffers[next];
  // Checked before the buffers turn, so that a refused picture leaves the one in use alone.
  if (!b->pixels || !planes_usable(b, p)) return 1;
  const uint32_t w = p->width, h = p->height, half = w / 2;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* luma = p->y + (uint64_t)y * w;
    const uint8_t* us = p->u + (uint64_t)(y / 2) * half;
    const uint8_t* vs = p->v + (uint64_t)(y / 2) * half;
    uint8_t* row = b->pixels + (uint64_t)y * b->stride;
    for (uint32_t x = 0; x < w; x += 2) {
      // One U and one V sample serve a 2 x 2 block, hence x / 2 here and y / 2 above.
      const int32_t d = (int32_t)us[x / 2] - 128, e = (int32_t)vs[x / 2] - 128;
      // The 128 rounds the later shift by 8 to nearest. Y 81, U 90, V 240 give d -38 and e 112;
      // with the luma term 19370 the sums are 65306, 2 and -110, so the pixel is 255, 0, 0.
      const int32_t red = 409 * e + 128, green = -100 * d - 208 * e + 128, blue = 516 * d + 128;
      pixel(row + 4 * (uint64_t)x, 298 * ((int32_t)luma[x] - 16), red, green, blue);
      pixel(row + 4 * (uint64_t)x + 4, 298 * ((int32_t)luma[x + 1] - 16), red, green, blue);
    }
  }
  s->current = next;
  *out = b;
  return 0;
}
