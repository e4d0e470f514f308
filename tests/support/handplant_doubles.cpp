/*
 * Fills a handplant table whose callbacks cast their context back to HandplantDoubles, then record
 * the call there or answer from its fields. Edge searches go to edge_set_find; the airborne body
 * goes through flight_double_start and then flight_double_step, which share the step count.
 * BumpyFloor stands apart and derives height and normal from the same folded position.
 */
#include "tests/support/handplant_doubles.h"

#include <math.h>
#include <string.h>

#include "game/rider/control/rider_control.h"
#include "host/common/status.h"

// The mask is recorded but filters nothing. An empty box still returns ZARN_OK, with found left 0.
int edge_set_find(EdgeSet* set, const float probe[4], float half, uint32_t mask, HandplantContact* out) {
  set->calls++;
  set->last_mask = mask;
  set->last_half = half;
  *out = HandplantContact{};
  float best = 0.0f;
  for (const EdgeRecord& e : set->edges) {
    bool inside = true;
    float d2 = 0.0f;
    for (int i = 0; i < 3; ++i) {
      const float d = e.point[i] - probe[i];
      if (fabsf(d) > half) inside = false;
      d2 += d * d;
    }
    // The box is tested per axis: with half 10, an offset of (9, 9, 9) counts though it is about
    // 15.6 away. On equal distances the earlier edge stays.
    if (!inside || (out->found && d2 >= best)) continue;
    best = d2;
    out->found = 1;
    memcpy(out->point, e.point, sizeof out->point);
    memcpy(out->tangent, e.tangent, sizeof out->tangent);
    out->has_object = e.has_object;
    out->object_flags = e.object_flags;
  }
  return ZARN_OK;
}

int flight_double_start(FlightDouble* f, AirborneMotion* m, const float p[4], const float v[4], float speed) {
  f->starts++;
  // The step count restarts so that land_after applies to each flight, while starts keeps
  // accumulating.
  f->steps = 0;
  memcpy(f->start_position, p, sizeof f->start_position);
  memcpy(f->start_velocity, v, sizeof f->start_velocity);
  f->start_speed = speed;
  memcpy(m->position, p, sizeof m->position);
  memcpy(m->velocity, v, sizeof m->velocity);
  m->state = AIRBORNE_PREDICTING;
  m->time = 0.0f;
  m->predicted_time = 0.0f;
  return ZARN_OK;
}

int flight_double_step(FlightDouble* f, AirborneMotion* m, float dt, float p[4], float v[4]) {
  f->steps++;
  for (int i = 0; i < 3; ++i) p[i] += v[i] * dt;
  m->time += dt;
  // The current step is already counted, so land_after 8 lands in the eighth call, and 0 lands in
  // the first like 1. The state test keeps later steps from overwriting the landing.
  if (f->land_after >= 0 && f->steps >= f->land_after && m->state == AIRBORNE_PREDICTING) {
    m->state = AIRBORNE_LANDING_PREDICTED;
    m->predicted_time = f->total_time;
    memcpy(m->landing_normal, f->landing_up, sizeof m->landing_normal);
    memcpy(m->landing_velocity, v, sizeof m->landing_velocity);
  }
  return ZARN_OK;
}

void handplant_doubles_fill(HandplantDoubles* d) {
  // The whole default table is copied first; entries not replaced below keep their default
  // functions.
  d->ops = *handplant_ops_default();
  // The table points back at d, so d must stay at its address while the table is in use.
  d->ops.context = d;
  d->ops.curve_find = [](void* x, RiderControl*, const RiderControlContext*, const float probe[4], float half,
                         uint32_t mask, HandplantContact* out) {
    return edge_set_find(&static_cast<HandplantDoubles*>(x)->edges, probe, half, mask, out);
  };
  d->ops.bone_position = [](void* x, RiderControl* c, const RiderControlContext*, uint32_t, float out[4]) {
    HandplantDoubles* h = static_cast<HandplantDoubles*>(x);
    // A nonzero status is returned before out is written.
    if (h->head_status != 0) return h->head_status;
    for (int i = 0; i < 4; ++i) out[i] = c->body->position[i] + h->head_offset[i];
    out[2] += h->head_height;
    return (int)ZARN_OK;
  };
  d->ops.layer_kind = [](void* x, RiderControl*, const RiderControlContext*, uint32_t, int32_t* kind) {
    *kind = static_cast<HandplantDoubles*>(x)->kind;
    return (int)ZARN_OK;
  };
  d->ops.orient_toward = [](void* x, Rider*, const RiderPhysicsContext*, const float*, const float*, float, float,
                            float) {
    static_cast<HandplantDoubles*>(x)->orient_calls++;
    return (int)ZARN_OK;
  };
  d->ops.sequence_event = [](void* x, RiderControl*, uint32_t kind) {
    static_cast<HandplantDoubles*>(x)->sequence_events.push_back(kind);
    return (int)ZARN_OK;
  };
  d->ops.body_start = [](void* x, AirborneMotion* m, const float p[4], const float v[4], float speed,
                         const RiderBodyConstants*) {
    return flight_double_start(&static_cast<HandplantDoubles*>(x)->flight, m, p, v, speed);
  };
  d->ops.body_step = [](void* x, AirborneMotion* m, PlayerWorld*, const RiderBodyConstants*, uint32_t, float dt,
                        float p[4], float v[4]) {
    return flight_double_step(&static_cast<HandplantDoubles*>(x)->flight, m, dt, p, v);
  };
}

float BumpyFloor::height(float x) const {
  float u = x / wavelength;
  // Subtracting the floor folds negative x too: with the defaults, x = -100 gives u = 0.75 and
  // height 10.
  u -= floorf(u);
  return amplitude * (u < 0.5f ? 2.0f * u : 2.0f - 2.0f * u);
}

void BumpyFloor::normal(float x, float out[4]) const {
  float u = x / wavelength;
  u -= floorf(u);
  // With the defaults the slope is 0.1 rising and -0.1 falling; the crest at u = 0.5 counts as
  // falling.
  const float slope = (u < 0.5f ? 2.0f : -2.0f) * amplitude / wavelength;
  const float k = 1.0f / sqrtf(1.0f + slope * slope);
  out[0] = -slope * k;
  out[1] = 0.0f;
  out[2] = k;
  out[3] = 0.0f;
}

float BumpyFloor::normal_z(float x) const {
  float n[4];
  normal(x, n);
  return n[2];
}
