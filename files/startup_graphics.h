// What the start-up images need of the game graphics: the directory of a shape container's
// images, texture slots made from a container image or from 32-bit pixels, and the marks
// around one module's texture set. The game graphics provide these; until they do, the
// program links stand-ins that answer 129 (unsupported).
#pragma once

#include <stdint.h>

struct RendererContext;

struct ShpxImage {
  char name[5];           // four characters and a NUL
  const uint8_t* block;   // inside the container
  uint64_t size;
};

struct ShpxDirectory {
  ShpxImage* images;
  uint32_t count;
};

// The renderer's answer for a texture slot it did not make.
struct TextureStatus {
  int32_t kind;
  int32_t code;
};

struct TexturePixels {
  const uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint64_t byte_size;
  uint32_t row_bytes;
};

// 0, 2 when memory runs out, other values for a malformed container.
int shpx_parse(ShpxDirectory* directory, const uint8_t* container, uint64_t size);
void shpx_free(ShpxDirectory* directory);
int texture_marks_begin(RendererContext* context);
int texture_marks_commit(RendererContext* context);
bool texture_slot_create(RendererContext* context, int32_t slot, int32_t count, const uint8_t* block,
                         uint64_t block_size, int32_t* selector, TextureStatus* status);
bool texture_slot_create_raw(RendererContext* context, int32_t slot, uint32_t width, uint32_t height, int32_t levels,
                             int32_t flags, int32_t bytes_per_pixel, const TexturePixels* pixels, int32_t* selector,
                             TextureStatus* status);
