/*
 * Keeps one shared pointer to the operations table in force, which the texture tables fetch before
 * they create, update or fail. It starts at the real table and a null install puts that back, so
 * callers use the result without a null check.
 */
#include "gfx/texture/texture_slot_ops.h"

#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"

namespace {

bool unbuilt_create(DrawContext*, int32_t, int32_t, const uint8_t*, uint64_t, int32_t* out, TextureCreateReport*) {
  if (out) *out = -1;
  return false;
}

bool unbuilt_update(DrawContext*, int32_t, const uint8_t*, uint64_t, TextureCreateReport*) { return false; }

// Without a draw context there is no sticky error to latch.
void unbuilt_fail(DrawContext*) {}

const TextureSlotOps kUnbuilt = {unbuilt_create, unbuilt_update, unbuilt_fail};
const TextureSlotOps kReal = {texture_slot_create, texture_slot_update_image, draw_context_fail};
const TextureSlotOps* g_ops = &kReal;

}  // namespace

const TextureSlotOps* texture_slot_ops_unbuilt(void) { return &kUnbuilt; }

const TextureSlotOps* texture_slot_ops_real(void) { return &kReal; }

// The table is kept by address, so it must outlive its use; passing the returned one back later
// undoes the install.
const TextureSlotOps* texture_slot_ops_install(const TextureSlotOps* ops) {
  const TextureSlotOps* before = g_ops;
  g_ops = ops ? ops : &kReal;
  return before;
}

const TextureSlotOps* texture_slot_ops(void) { return g_ops; }
