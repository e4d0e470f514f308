// What the texture tables reach of the texture slots of the draw context: creating a slot
// from an image block, replacing a slot's pixels from an image block, and latching the
// draw context's sticky error. The table in force is the draw context's own functions
// (texture_slot_ops_real()) unless another is installed: the tests install doubles, and
// texture_slot_ops_unbuilt() gives entries that refuse (false, selector -1, the report
// untouched) and latch nothing. Engine thread only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct TextureCreateReport;

struct TextureSlotOps {
  // A slot from an image block (mode 1 decodes it) at `selector`, or at any special
  // selector for -1. Writes the selector or -1 to *out; fills the report when given.
  bool (*create)(DrawContext* context, int32_t selector, int32_t mode, const uint8_t* block, uint64_t size,
                 int32_t* out, TextureCreateReport* report);
  // New pixels for an existing slot from an image block, decoded with the slot's format.
  bool (*update_image)(DrawContext* context, int32_t selector, const uint8_t* block, uint64_t size,
                       TextureCreateReport* report);
  // Latches the draw context's sticky error.
  void (*fail)(DrawContext* context);
};

const TextureSlotOps* texture_slot_ops_unbuilt(void);
const TextureSlotOps* texture_slot_ops_real(void);
// Installs a table (null restores the real one); returns the one before.
const TextureSlotOps* texture_slot_ops_install(const TextureSlotOps* ops);
const TextureSlotOps* texture_slot_ops(void);
