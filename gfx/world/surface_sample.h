// The colour of the surface under a rider, read from the staging data texture slots keep
// of their image blocks (no GPU work): a bilinear sample of one texture, and the texture
// stages of a model surface combined into a surface colour. Colours are (valid 1.0, red,
// green, blue) in 0..1. Strict single precision; engine thread only.
//
// The block formats are read as the console's lighting code reads them, so that rider
// lighting matches it: the 2-bit codes come from the word at 8k + 4 ((y / 2) & 1) with
// the codes of two rows each, for all three block formats, and a BC3 image gives every
// corner the integer row y0 as its colour word. Every read is checked against the data.
#pragma once

#include <stdint.h>

struct TextureSlotTable;

enum : uint32_t {
  SLOT_IMAGE_XRGB8888 = 0,
  SLOT_IMAGE_RGB565 = 1,
  SLOT_IMAGE_ARGB1555 = 2,
  SLOT_IMAGE_ARGB4444 = 3,
  SLOT_IMAGE_BC1 = 4,
  SLOT_IMAGE_BC2 = 5,
  SLOT_IMAGE_BC3 = 6,
  SURFACE_MODE_MAPPED = 1,   // the stage's texture through the surface's eight m values
  SURFACE_MODE_SPANNED = 5,  // the stage's texture over the surface's base and span
  SURFACE_MATERIAL_KIND = 6,
  SURFACE_TEXTURE_KIND = 3,
};

struct SlotImage {
  const uint8_t* data;
  uint64_t size;
  int32_t width;
  int32_t height;
  uint32_t format;
};

// The model tables a surface names: kinds of its materials and textures.
struct SurfaceModel {
  const uint32_t* material_kinds;
  uint32_t material_count;
  const uint32_t* texture_kinds;
  uint32_t texture_count;
};

struct ModelSurface {
  uint32_t stage_modes;  // three 3-bit fields, stage 0 in bits 0..2
  uint8_t material;
  uint16_t texture;  // top bit set: none
  int16_t slots[3];  // texture slot of each stage
  float base_u, base_v, span_u, span_v;
  float m[8];
};

// 0; 22 without out, for an image without data or with a side of 0 or less; 34 for a texel
// or block beyond the data; 129 for a format above 6. Without an image out is (1, 0, 0, 0).
int texture_image_sample(const SlotImage* image, float u, float v, float out[4]);
// 22 for a slot above 2047; an empty slot gives (1, 0, 0, 0) and 0; 129 for a slot
// without staging data.
int texture_slot_sample(const TextureSlotTable* slots, uint32_t slot, float u, float v, float out[4]);
// tint is a colour like the results. 22 for missing arguments; a missing surface gives 0
// with the outputs untouched; 129 when its material or texture is not a surface's.
int surface_colour_sample(const TextureSlotTable* slots, const SurfaceModel* model, const ModelSurface* surface,
                          float u, float v, const float tint[4], float out_colour[4], float out_base[4]);
