/*
 * Builds a render-state record and draws a list of world objects under it, borrowing the draw
 * context's state stack so that the caller's state returns afterwards.
 */
#include "gfx/world/fog_draw.h"

#include "game/actors/world_object.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/render_state.h"
#include "gfx/world/lit_model.h"
#include "host/common/status.h"

void renderer_fog_record(uint64_t state, uint32_t companion, uint16_t texture, RenderStateRecord* out) {
  if (out == nullptr) return;
  *out = render_state_default_record();
  // The low half is the state and the high half the blend: 0x0000000500000003 gives state 3 and
  // blend 5.
  out->state = (uint32_t)state;
  out->blend = (uint32_t)(state >> 32);
  out->control = companion;
  out->textures[0] = (int16_t)texture;
}

int renderer_fog_draw(DrawContext* draw, const RenderStateRecord* record, WorldObject* const* objects,
                      uint32_t count) {
  if (draw == nullptr || record == nullptr || draw->state == nullptr || (objects == nullptr && count != 0))
    return ZARN_EINVAL;
  if (count == 0) return ZARN_OK;
  // The push must come before the record is written, because the write replaces the current state.
  // A failed push returns without a pop.
  int rc = draw_context_state_push(draw);
  if (rc != ZARN_OK) return rc;
  *draw->state = *record;
  for (uint32_t i = 0; i < count; ++i) {
    if (objects[i] == nullptr) {
      rc = ZARN_EINVAL;
      break;
    }
    WorldLitRecord copy;
    LitDrawRequest request;
    world_object_lit_request(objects[i], &copy, &request);
    if (!lit_model_draw_entry(nullptr, draw, &request)) {
      rc = draw->sticky_error != 0 ? draw->sticky_error : ZARN_EIO;
      break;
    }
  }
  draw_context_state_pop(draw);
  return rc;
}
