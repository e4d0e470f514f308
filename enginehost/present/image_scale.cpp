/*
 * Scales a pixel image into one rectangle of a black destination with integer arithmetic alone.
 * Both entry points pass their scaler to run_scale, which turns checked arguments into a ScaleJob,
 * paints the whole destination and then calls the scaler. The scalers write three channels and
 * leave alpha alone, so the fill has to come first. They do no bounds or overflow tests of their
 * own and rely on the limits check_scale enforces.
 */
#include "enginehost/present/image_scale.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// Filled by check_scale after its last test, so holding a job means the sizes, buffers and
// rectangle fit together. Row strides use the physical src_width, sampling the logical width and
// height.
struct ScaleJob {
  const uint8_t* src;
  uint32_t src_width;   // physical
  uint32_t scale;
  uint32_t width;       // logical
  uint32_t height;
  uint8_t* dst;
  uint32_t dst_width;
  uint32_t dst_height;
  ImageRect rect;
};

// Unsigned addition wraps, so a sum below the start shows the overflow. A buffer ending exactly at
// the top of the address space gives 0 and counts as wrapping too.
bool ends_wrap(const void* p, size_t bytes) {
  uintptr_t a = (uintptr_t)p;
  return a + bytes < a;
}

int check_scale(const void* src, size_t src_bytes, uint32_t src_width, uint32_t src_height,
                uint32_t src_scale, void* dst, size_t dst_bytes, uint32_t dst_width,
                uint32_t dst_height, ImageRect rect, ScaleJob* job) {
  if (src == nullptr || dst == nullptr || src_width == 0 || src_height == 0 || dst_width == 0 ||
      dst_height == 0 || rect.width == 0 || rect.height == 0 ||
      (src_scale != 1 && src_scale != 2) || src_width % src_scale != 0 ||
      src_height % src_scale != 0) {
    return ZARN_EINVAL;
  }
  if (src_width > IMAGE_SCALE_MAX_SIDE || src_height > IMAGE_SCALE_MAX_SIDE ||
      dst_width > IMAGE_SCALE_MAX_SIDE || dst_height > IMAGE_SCALE_MAX_SIDE) {
    return ZARN_ERANGE;
  }
  // The pixel limits are tighter than the side limit: 8192 x 4096 is exactly 0x2000000 and passes
  // as a source, 8192 x 8192 does not.
  uint64_t src_pixels = (uint64_t)src_width * src_height;
  uint64_t dst_pixels = (uint64_t)dst_width * dst_height;
  if (src_pixels > IMAGE_SCALE_MAX_SOURCE_PIXELS || dst_pixels > IMAGE_SCALE_MAX_DEST_PIXELS) {
    return ZARN_ERANGE;
  }
  // Added in 64 bits, so a huge x or y cannot wrap round and appear to fit.
  if ((uint64_t)rect.x + rect.width > dst_width || (uint64_t)rect.y + rect.height > dst_height) {
    return ZARN_ERANGE;
  }
  if (ends_wrap(src, src_bytes) || ends_wrap(dst, dst_bytes)) return ZARN_EOVERFLOW;
  if (src_bytes < src_pixels * 4 || dst_bytes < dst_pixels * 4) return ZARN_EINVAL;
  uintptr_t s = (uintptr_t)src, d = (uintptr_t)dst;
  uint64_t sb = src_pixels * 4, db = dst_pixels * 4;
  // Half-open ranges: buffers that merely touch are accepted. The bytes actually used are
  // compared, not the byte counts passed in, so shared unused tails do not matter.
  if (s < d + db && d < s + sb) return ZARN_EINVAL;
  job->src = (const uint8_t*)src;
  job->src_width = src_width;
  job->scale = src_scale;
  job->width = src_width / src_scale;
  job->height = src_height / src_scale;
  job->dst = (uint8_t*)dst;
  job->dst_width = dst_width;
  job->dst_height = dst_height;
  job->rect = rect;
  return ZARN_OK;
}

// Covers the scaled rectangle as well, which gets its opaque alpha from here.
void fill_black(const ScaleJob& job) {
  uint8_t black[4] = {0, 0, 0, 0xFF};
  size_t count = (size_t)job.dst_width * job.dst_height;
  for (size_t i = 0; i < count; ++i) memcpy(job.dst + i * 4, black, 4);
}

// One channel of the logical pixel (x, y): a 2 x 2 block is averaged to the nearest,
// a remainder of exactly one half going to the even neighbour.
inline uint32_t logical_channel(const ScaleJob& job, uint32_t x, uint32_t y, uint32_t c) {
  size_t stride = (size_t)job.src_width * 4;
  if (job.scale == 1) return job.src[(size_t)y * stride + (size_t)x * 4 + c];
  const uint8_t* p = job.src + (size_t)(y * 2) * stride + (size_t)(x * 2) * 4 + c;
  uint32_t sum = (uint32_t)p[0] + p[4] + p[stride] + p[stride + 4];
  uint32_t q = sum >> 2, r = sum & 3;
  // A sum of 10 is 2.5 and stays at the even 2; 14 is 3.5 and goes up to 4; 11 is 2.75 and becomes
  // 3. The largest sum, 1020, gives 255 with no remainder, so the result fits a byte.
  if (r > 2 || (r == 2 && (q & 1) != 0)) ++q;
  return q;
}

// dx and dy count from the rectangle's corner; multiplying in size_t keeps the pixel offset from
// being cut to 32 bits.
inline uint8_t* dest_pixel(const ScaleJob& job, uint32_t dx, uint32_t dy) {
  return job.dst + ((size_t)(job.rect.y + dy) * job.dst_width + job.rect.x + dx) * 4;
}

// The source position of a destination pixel's centre, in 1/256 logical pixels, shifted
// by half a pixel so that 0 is the centre of the first source pixel.
inline int64_t sample_position(uint32_t d, uint32_t dst_size, uint32_t src_size) {
  return (((int64_t)2 * d + 1) * src_size * 256) / ((int64_t)2 * dst_size) - 128;
}

// Takes the logical pixel under each destination centre. Going from 4 pixels to 2 reads pixels 1
// and 3. As 2 * d + 1 stays below twice the destination size, the index never reaches the source
// size.
void scale_point(const ScaleJob& job) {
  for (uint32_t dy = 0; dy < job.rect.height; ++dy) {
    uint32_t sy = (uint32_t)(((uint64_t)2 * dy + 1) * job.height / ((uint64_t)2 * job.rect.height));
    for (uint32_t dx = 0; dx < job.rect.width; ++dx) {
      uint32_t sx =
          (uint32_t)(((uint64_t)2 * dx + 1) * job.width / ((uint64_t)2 * job.rect.width));
      uint8_t* out = dest_pixel(job, dx, dy);
      for (uint32_t c = 0; c < 3; ++c) out[c] = (uint8_t)logical_channel(job, sx, sy, c);
    }
  }
}

// The weight of i0 is 256 - w, so the two weights add up to 256.
struct Tap {
  uint32_t i0;
  uint32_t i1;
  uint32_t w;  // weight of i1, 0..255
};

// Enlarging 2 pixels to 4 gives positions -64, 64, 192 and 320, clamped to 0, 64, 192 and 256. The
// outer pixels thus repeat the edge colours, and the inner two blend with weights 64 and 192.
Tap filter_tap(uint32_t d, uint32_t dst_size, uint32_t src_size) {
  int64_t pos = sample_position(d, dst_size, src_size);
  int64_t last = ((int64_t)src_size - 1) * 256;
  // Clamped before the shift and the casts, which expect a position inside the source.
  if (pos < 0) pos = 0;
  if (pos > last) pos = last;
  Tap t;
  t.i0 = (uint32_t)(pos >> 8);
  t.w = (uint32_t)(pos & 255);
  t.i1 = t.i0 + 1 < src_size ? t.i0 + 1 : t.i0;
  return t;
}

void scale_filtered(const ScaleJob& job) {
  // Column taps packed as index << 8 | weight, worked out once per call.
  static thread_local uint32_t columns[IMAGE_SCALE_MAX_SIDE];
  // An index below 8192 needs 13 bits, so index and weight fit one word. The table has room for
  // every column because the rectangle lies inside a destination of at most 8192. i1 is not stored
  // but worked out again from i0.
  for (uint32_t dx = 0; dx < job.rect.width; ++dx) {
    Tap t = filter_tap(dx, job.rect.width, job.width);
    columns[dx] = t.i0 << 8 | t.w;
  }
  size_t stride = (size_t)job.src_width * 4;
  for (uint32_t dy = 0; dy < job.rect.height; ++dy) {
    Tap ty = filter_tap(dy, job.rect.height, job.height);
    uint8_t* out = dest_pixel(job, 0, dy);
    if (job.scale == 1) {
      // Direct rows: no block averaging to do.
      const uint8_t* row0 = job.src + (size_t)ty.i0 * stride;
      const uint8_t* row1 = job.src + (size_t)ty.i1 * stride;
      uint32_t wy = ty.w;
      for (uint32_t dx = 0; dx < job.rect.width; ++dx, out += 4) {
        uint32_t x0 = columns[dx] >> 8, wx = columns[dx] & 0xFF;
        uint32_t x1 = x0 + 1 < job.width ? x0 + 1 : x0;
        const uint8_t* a = row0 + (size_t)x0 * 4;
        const uint8_t* b = row0 + (size_t)x1 * 4;
        const uint8_t* c = row1 + (size_t)x0 * 4;
        const uint8_t* d = row1 + (size_t)x1 * 4;
        for (uint32_t k = 0; k < 3; ++k) {
          uint32_t top = a[k] * (256 - wx) + b[k] * wx;
          uint32_t bottom = c[k] * (256 - wx) + d[k] * wx;
          // The weights of both directions multiply to 65536, so the shift by 16 divides them out
          // and 32768 rounds to nearest. For 0 and 100 with wx 64 and wy 0: 6400 * 256 + 32768,
          // shifted, gives 25. The largest sum stays far below 32 bits.
          out[k] = (uint8_t)((top * (256 - wy) + bottom * wy + 32768) >> 16);
        }
      }
      continue;
    }
    // At source scale 2 each of the four taps is a block average already rounded to 8 bits, and
    // the blend works on those.
    for (uint32_t dx = 0; dx < job.rect.width; ++dx, out += 4) {
      Tap tx;
      tx.i0 = columns[dx] >> 8;
      tx.w = columns[dx] & 0xFF;
      tx.i1 = tx.i0 + 1 < job.width ? tx.i0 + 1 : tx.i0;
      for (uint32_t c = 0; c < 3; ++c) {
        uint32_t top = logical_channel(job, tx.i0, ty.i0, c) * (256 - tx.w) +
                       logical_channel(job, tx.i1, ty.i0, c) * tx.w;
        uint32_t bottom = logical_channel(job, tx.i0, ty.i1, c) * (256 - tx.w) +
                          logical_channel(job, tx.i1, ty.i1, c) * tx.w;
        out[c] = (uint8_t)((top * (256 - ty.w) + bottom * ty.w + 32768) >> 16);
      }
    }
  }
}

// Checks everything before the first write, then fills and scales.
int run_scale(const void* src, size_t src_bytes, uint32_t src_width, uint32_t src_height,
              uint32_t src_scale, void* dst, size_t dst_bytes, uint32_t dst_width,
              uint32_t dst_height, ImageRect rect, void (*scale)(const ScaleJob&)) {
  ScaleJob job;
  int rc = check_scale(src, src_bytes, src_width, src_height, src_scale, dst, dst_bytes,
                       dst_width, dst_height, rect, &job);
  if (rc != ZARN_OK) return rc;
  fill_black(job);
  scale(job);
  return ZARN_OK;
}

}  // namespace

// Each output colour is that of one logical pixel, with no blending between neighbours.
int image_scale_point(const void* src, size_t src_bytes, uint32_t src_width, uint32_t src_height,
                      uint32_t src_scale, void* dst, size_t dst_bytes, uint32_t dst_width,
                      uint32_t dst_height, ImageRect rect) {
  return run_scale(src, src_bytes, src_width, src_height, src_scale, dst, dst_bytes, dst_width,
                   dst_height, rect, scale_point);
}

int image_scale_filtered(const void* src, size_t src_bytes, uint32_t src_width,
                         uint32_t src_height, uint32_t src_scale, void* dst, size_t dst_bytes,
                         uint32_t dst_width, uint32_t dst_height, ImageRect rect) {
  return run_scale(src, src_bytes, src_width, src_height, src_scale, dst, dst_bytes, dst_width,
                   dst_height, rect, scale_filtered);
}
