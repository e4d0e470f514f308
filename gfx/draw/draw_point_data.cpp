/*
 * Checks the context, its table and the count cap, then leaves stride and fit to
 * effect_random_window; the indices that call also yields are dropped.
 */
#include "gfx/draw/draw_point_data.h"

#include "gfx/draw/draw_context.h"
#include "gfx/draw/effect_random.h"

const float* draw_point_data_get(const DrawContext* context, uint32_t first, uint32_t count, uint32_t stride) {
  if (!context || !context->effect_random || count > DRAW_POINT_DATA_MAX) return nullptr;
  const float* values = nullptr;
  const uint16_t* indices = nullptr;
  if (!effect_random_window(static_cast<const EffectRandomTable*>(context->effect_random), first, count, stride,
                            &values, &indices))
    return nullptr;
  return values;
}
