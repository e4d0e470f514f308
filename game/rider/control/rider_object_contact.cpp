#include "game/rider/control/rider_object_contact.h"

#include "game/rider/body/rider_body.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"
#include "host/float/x87.h"

int rider_surface_hint_update(RiderControl* c) {
  if (!c || !c->body) return ZARN_EINVAL;
  SurfaceHint** hints = c->body->surface_hints;
  if (!hints) return ZARN_OK;
  surface_hint_clear(hints[0]);
  return ZARN_OK;
}

int rider_stuck_add(RiderControl* c, float amount) {
  if (!c) return ZARN_EINVAL;
  // x - x is 0 for every finite x, NaN for NaN and the infinities.
  if (x87_compare_f32(amount - amount, 0.0f) != X87_EQUAL) return ZARN_EINVAL;
  c->stuck = x87_add_f32_store(c->stuck, amount);
  return ZARN_OK;
}
