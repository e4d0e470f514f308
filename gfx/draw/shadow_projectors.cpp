// The shadow projector list's clear and release, below the scene so the renderer's own
// release can drop the texture references before the slots go.
#include "gfx/draw/shadow_projectors.h"

#include <stdlib.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"

void draw_context_projectors_clear(DrawContext* context) {
  if (!context) return;
  // A list the context does not own holds no references of ours.
  if (!context->projectors || context->projectors == context->projector_storage)
    for (uint32_t i = 0; i < context->projector_count; ++i)
      texture_slot_unref(&context->projector_storage[i].reference);
  context->projector_count = 0;
}

void draw_context_projectors_free(DrawContext* context) {
  if (!context) return;
  draw_context_projectors_clear(context);
  free(context->projector_storage);
  context->projector_storage = nullptr;
  context->projectors = nullptr;
  context->projector_capacity = 0;
}
