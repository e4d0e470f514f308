// What the start-up images need of the game graphics, as one table: the directory of a
// shape container's images, texture slots made from a container image or from 32-bit
// pixels, and the marks around one module's texture set. The graphics lie above this
// folder; the product installs their entries. Until then the stand-ins answer 129
// (unsupported): a parse fails, a slot is refused with {1, 129}, the marks give 129.
#pragma once

#include <stdint.h>

struct RendererContext;

struct StartupShpxImage {
  char name[5];           // four characters and a NUL
  const uint8_t* block;   // inside the container
  uint64_t size;          // container bytes from the block on
};

struct StartupShpxDirectory {
  StartupShpxImage* images;
  uint32_t count;
};

// The renderer's answer for a texture slot it did not make: the result and second code of
// its create report.
struct TextureStatus {
  int32_t kind;
  int32_t code;
};

// One RGBA8 level.
struct TexturePixels {
  const uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint64_t byte_size;
  uint32_t row_bytes;
};

struct StartupGraphicsOps {
  // 0, 2 when memory runs out, other values for a malformed container. The directory
  // refers to the container's bytes.
  int (*shpx_parse)(StartupShpxDirectory* directory, const uint8_t* container, uint64_t size);
  void (*shpx_free)(StartupShpxDirectory* directory);
  // 0 or the failure's code.
  int (*texture_marks_begin)(RendererContext* context);
  int (*texture_marks_commit)(RendererContext* context);
  // A slot at `slot` (-1: any) from an image block in `mode` 1; *selector the slot or -1.
  bool (*texture_slot_create)(RendererContext* context, int32_t slot, int32_t mode, const uint8_t* block,
                              uint64_t block_size, int32_t* selector, TextureStatus* status);
  // A slot from `levels` RGBA8 levels of format code `format` with the usage bits.
  bool (*texture_slot_create_raw)(RendererContext* context, int32_t slot, uint32_t width, uint32_t height,
                                  int32_t levels, int32_t format, int32_t usage, const TexturePixels* pixels,
                                  int32_t* selector, TextureStatus* status);
};

// The table in force; never null.
const StartupGraphicsOps* startup_graphics(void);
// Installs a table (null: the stand-ins) and returns the one it replaces. Every entry of
// an installed table must be set.
const StartupGraphicsOps* startup_graphics_install(const StartupGraphicsOps* ops);
const StartupGraphicsOps* startup_graphics_unbuilt(void);
