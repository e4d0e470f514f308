// Console texture layouts to upload-ready texels. Pure functions: they allocate nothing,
// touch nothing but the destination, run on any thread, and check every argument and
// size before the first write, so a refused call leaves the destination as it was.
// Codes are this file's own small numbers (0 success), given per function.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
  TEXTURE_LAYOUT_SWIZZLED = 1,  // Morton order: index bits x0 y0 z0 x1 y1 z1 ...
  TEXTURE_LAYOUT_LINEAR = 2,    // rows and slices at the given pitches
};

struct TextureLayout {
  uint32_t kind;
  uint32_t width, height, depth;  // powers of two, 1 allowed
  uint32_t texel_bytes;           // 1..4
  uint64_t row_pitch, slice_pitch;  // source distances; both 0 when swizzled
  // Filled by the check.
  uint32_t width_log2, height_log2, depth_log2;
  uint64_t source_bytes;  // what the source must hold
  uint64_t packed_bytes;  // texel_bytes * width * height * depth
};

// 1 null layout; 2 bad kind or texel size, log2 sum above 30, or a pitch above 32 bits;
// 3 a dimension that is not a power of two; 4 a pitch that does not fit the layout;
// 5 a size that overflows.
int texture_layout_check(const TextureLayout *layout, TextureLayout *checked);

// Packs the texels in linear z, y, x order. 1 null pointer; the check's codes; 6 a short
// source or destination; 5 a range that wraps; 7 overlapping ranges.
int texture_layout_copy(const TextureLayout *layout, const void *source, uint64_t source_bytes,
                        void *destination, uint64_t destination_bytes);

// Packed 4:2:2 (Y0 U Y1 V per pixel pair) to RGBA with the video-range integer formula.
// 1 odd or zero width, zero height or null pointer; 4 a pitch below 2 x width or odd;
// 5 size overflow or a wrapping range; 6 short source or destination; 7 overlap.
int texture_yuy2_to_rgba(uint64_t width, uint64_t height, uint64_t source_pitch, const void *source,
                         uint64_t source_bytes, void *destination, uint64_t destination_bytes);

enum : uint32_t {
  DXT_KIND_1 = 1,
  DXT_KIND_3 = 3,
  DXT_KIND_5 = 5,
};

// Four RGBA entries (16 bytes) of a 5:6:5 colour pair.
void dxt_colour_palette(uint16_t colour0, uint16_t colour1, bool three_colour, uint8_t palette[16]);

// One 4 x 4 block to RGBA rows at destination_pitch. 1 null pointer; 2 bad kind; 3 pitch
// below 16 or not a multiple of 4; 4 pitch too large or a wrapping range; 5 short block
// or destination; 6 overlap.
int dxt_block_decode(uint32_t kind, const void *block, uint64_t block_bytes, void *destination,
                     uint64_t destination_bytes, uint64_t destination_pitch);

// A whole image, clipped at the right and bottom edges. 1 zero size or null pointer; 2 bad
// kind; 3 destination pitch other than 4 x width; 4 overflowing sizes or a wrapping range;
// 5 short source or destination; 6 overlap.
int dxt_image_decode(uint32_t kind, uint64_t width, uint64_t height, const void *source,
                     uint64_t source_bytes, void *destination, uint64_t destination_bytes,
                     uint64_t destination_pitch);

// The two YUY2 row converters, exposed so tests can hold them to the same results and the
// benchmark can time each: pixel pairs one at a time, and four pixels per step with 16-bit
// multiply-adds (falling back to pairs for the rest of the row). width_pairs counts pixel
// pairs.
void texture_yuy2_row_pairs(const uint8_t *source, uint8_t *destination, uint64_t width_pairs);
void texture_yuy2_row_quads(const uint8_t *source, uint8_t *destination, uint64_t width_pairs);
