/*
 * Sets a rider up for a rail ride: one function stills the body and rebuilds its matrix, another
 * starts the rail state from the velocity, and the contact test passes straight to rail_hold_test.
 */
#include "game/rider/physics/rider_mode4_start.h"

#include <string.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/control_math.h"
#include "game/rider/physics/grind_physics.h"
#include "host/common/status.h"

using namespace control_math;

int rider_mode4_setup(RiderControl* c, const RiderBodyConstants* settings) {
  if (!c || !c->body || !settings) return ZARN_EINVAL;
  RiderBody* b = c->body;
  b->spin_rate = 0.0f;
  b->flip_rate = 0.0f;
  c->board_airborne = 0;
  return rider_update_transform(b, settings->rsqrt_three, settings->rsqrt_half);
}

int rider_mode4_state_start(RiderControl* c, const RiderBodyConstants* settings) {
  if (!c || !c->rider || !c->body || !settings) return ZARN_EINVAL;
  RailState* s = rail_state_of(c->rider);
  const float* v = c->body->velocity;
  // Tested before anything is written: a rider at rest has no direction to normalise, and its rail
  // state stays as it was.
  if (!gt(dot4(v, v), 0.0f)) return ZARN_ENODATA;
  float t[4];
  unit4(v, t, settings);
  memset(s, 0, sizeof *s);
  memcpy(s->rail_tangent, t, sizeof t);
  // The memset left 0 here, so the id needs its own write after it.
  s->rail_id = -1;
  return ZARN_OK;
}

int nearby_catch_test(const RailHoldSearch* search, const RiderBodyConstants* settings, const float bone_position[4],
                      const float bone_rotation[4], const float body_origin[4], float catch_value, int32_t press_side,
                      const GrindContact* object, int* caught) {
  return rail_hold_test(search, settings, bone_position, bone_rotation, body_origin, catch_value, press_side, object,
                        caught);
}
