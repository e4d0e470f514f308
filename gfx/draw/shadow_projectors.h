// The view's shadow projectors: what the rider shadows leave for the ground draw. The
// list lives in the DrawContext (current entries, owned storage, capacity, count); each
// entry holds a reference on its shadow texture until the list is cleared. Engine thread
// only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct TextureSlot;

struct ShadowProjector {
  float clip[16];
  float texture[16];
  uint16_t slot16;
  int32_t slot;
  float centre[3];
  float one;
  TextureSlot* reference;  // keeps the texture alive until the list is cleared
};
static_assert(sizeof(ShadowProjector) == 160, "the projector's layout");

// Drops the references of an owned list and always empties it.
void draw_context_projectors_clear(DrawContext* context);
// Clears, then releases the storage: the list is back to none.
void draw_context_projectors_free(DrawContext* context);
