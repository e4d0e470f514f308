/*
 * Turns the body's object contact kind and a flag into a clip number and hands it to the latched
 * play, once the gameplay and both animation tables are present.
 */
#include "game/rider/control/rider_object_grind.h"

#include "host/common/status.h"

int32_t rider_object_grind_clip(int32_t contact_kind, int32_t flag) {
  switch (contact_kind) {
    case 3: return flag ? 70 : 19;
    case 4: return flag ? 69 : 20;
    default: return flag ? 68 : 18;
  }
}

int rider_object_grind_start(RiderControl* c, const RiderControlContext* ctx, int32_t flag) {
  if (!c || !c->rider || !c->body || !ctx) return ZARN_EINVAL;
  if (!ctx->gameplay || !ctx->anim_bank || !ctx->anim_sets) {
    // An error already latched is kept, so the first cause stays readable.
    if (c->control_error == 0) c->control_error = ZARN_ENODATA;
    return ZARN_ENODATA;
  }
  return rider_anim_play_latched(c, ctx, rider_object_grind_clip(c->body->object_contact_kind, flag));
}
