// The two RGBA frame buffers of a movie, used in turn, and the YUV to RGBA conversion of a
// decoded picture into the one not shown last. Pixels are R, G, B, A bytes; each row starts
// at a multiple of 64 bytes and each buffer at a multiple of 128.
//
// Engine thread only.
#pragma once

#include <stdint.h>

#include "ui/movie/movie_decoder.h"

enum : uint32_t {
  MOVIE_BUFFER_ALIGN = 128,
  MOVIE_ROW_ALIGN = 64,
};

struct MovieFrameBuffer {
  uint8_t* pixels;
  uint64_t stride;
  uint64_t size;
  uint32_t width;
  uint32_t height;
};

struct MovieFrameStore {
  MovieFrameBuffer buffers[2];
  uint32_t current;  // the buffer converted last
};

// A block of size bytes on a 128-byte boundary into *slot, given back with
// platform_aligned_free: 0; 22 for a null or filled slot or size 0; 12 no memory.
int aligned_buffer_alloc(void** slot, uint64_t size);

// Both buffers for pictures of width x height: 0; 1 bad arguments or a store in use; 2 a
// size that overflows, or no memory.
int movie_frames_init(MovieFrameStore* store, uint32_t width, uint32_t height);
// Frees both buffers and zeroes the store.
void movie_frames_free(MovieFrameStore* store);
// The buffer's rows packed tightly (width x 4 bytes each) into out, as a texture takes them:
// 0, or 1 without pixels or with less room than width x 4 x height.
int movie_frames_pack(const MovieFrameBuffer* buffer, uint8_t* out, uint64_t capacity);
// Converts the picture into the other buffer, which becomes the current one (*out): 0, or 1
// when the picture is not of the buffers' size, a side is odd, a plane is missing or short
// (nothing changes then).
int movie_frames_convert(MovieFrameStore* store, const MoviePlanes* planes, MovieFrameBuffer** out);
