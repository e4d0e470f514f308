#include "gfx/world/fog_draw.h"

#include "game/actors/world_object.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/world/lit_model.h"
#include "host/common/status.h"

int renderer_fog_draw(DrawContext* draw, const RenderStateRecord* record, WorldObject* const* objects,
                      uint32_t count) {
  if (draw == nullptr || record == nullptr || draw->state == nullptr || (objects == nullptr && count != 0))
    return ZARN_EINVAL;
  if (count == 0) return ZARN_OK;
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
