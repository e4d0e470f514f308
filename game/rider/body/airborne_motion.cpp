/*
 * Moves an airborne body along a ballistic path in fixed steps and works out ahead of time where
 * it lands. A predicted state runs ahead until a probe finds a surface, and the actual state
 * follows by elapsed time, both through the same step function. An update predicts if needed,
 * restarting from the caller's position when the landing is near or the prediction has run too
 * long, and then advances. Start must come first, since it sets the valid mark that the others
 * test.
 */
#include <stdlib.h>
#include <string.h>

#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/body/body_math.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

using namespace body_math;

namespace {

const float kStep = 0.016666668f;  // 1/60 s
const float kGravityUp = 850.0f;
const float kGravityDown = 1900.0f;
const float kDrag = 0.2f;
const float kStepBudget = 270000.0f;  // steps per prediction run: this over the speed limit
const float kDirectionTolerance = 0.99f;
const float kExtension = 0.02f;
const float kHorizon = 60.0f;
const float kRepredict = 0.2f;
const float kInterpolation = 59.999996f;  // the float just below 60
const float kRemainder60 = 0.01f;

const float kForcedPoint[4] = {0.0f, 0.0f, 0.0f, 1.0f};
const float kForcedVelocity[4] = {1.0f, 0.0f, 0.0f, 0.0f};
const float kForcedNormal[4] = {0.0f, 0.0f, 1.0f, 0.0f};

int rate_ok(uint32_t rate) { return rate == AIRBORNE_RATE_60 || rate == AIRBORNE_RATE_90; }

// At rate 90 the given position already belongs to m->time, so stepped_time must catch up;
// otherwise the next advance would count the leftover part step twice.
void restart_at(AirborneMotion* m, const float position[4], const float velocity[4], uint32_t rate) {
  airborne_motion_restart(m, position, velocity);
  if (rate == AIRBORNE_RATE_90) m->stepped_time = m->time;
}

}  // namespace

void airborne_vectors_default(AirborneVectors* out) {
  if (!out) return;
  for (int i = 0; i < 4; ++i) {
    out->three[i] = 3.0f;
    out->half[i] = 0.5f;
  }
  const float up[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  copy4(out->up, up);
}

int airborne_motion_create(AirborneMotion** slot, const float landing_velocity[4], const float landing_normal[4],
                           const float landing_cell[2]) {
  if (!slot || *slot || !landing_velocity || !landing_normal || !landing_cell) return ZARN_EINVAL;
  AirborneMotion* m = (AirborneMotion*)calloc(1, sizeof *m);
  if (!m) return ZARN_ENOMEM;
  copy4(m->landing_velocity, landing_velocity);
  copy4(m->landing_normal, landing_normal);
  m->landing_cell[0] = landing_cell[0];
  m->landing_cell[1] = landing_cell[1];
  m->landing_patch_id = -1;
  m->landing_surface = -1;
  *slot = m;
  return ZARN_OK;
}

void airborne_motion_start(AirborneMotion* m, const float position[4], const float velocity[4], float speed_limit,
                           const float landing_velocity[4], const float landing_normal[4],
                           const float landing_cell[2]) {
  if (!m || !position || !velocity || !landing_velocity || !landing_normal || !landing_cell) return;
  m->state = AIRBORNE_PREDICTING;
  m->predicted_time = m->time = m->apex_time = m->stepped_time = 0.0f;
  copy4(m->landing_velocity, landing_velocity);
  copy4(m->landing_normal, landing_normal);
  m->landing_cell[0] = landing_cell[0];
  m->landing_cell[1] = landing_cell[1];
  m->landing_patch_id = -1;
  m->landing_surface = -1;
  m->speed_limit = speed_limit;
  copy4(m->position, position);
  copy4(m->predicted_position, position);
  copy4(m->velocity, velocity);
  copy4(m->predicted_velocity, velocity);
  m->valid = 1;
}

// Both states jump to the given position while the clock runs on: time, stepped_time, the speed
// limit and the recorded landing stay as they were.
void airborne_motion_restart(AirborneMotion* m, const float position[4], const float velocity[4]) {
  if (!m || !position || !velocity) return;
  m->state = AIRBORNE_PREDICTING;
  copy4(m->predicted_position, position);
  copy4(m->position, position);
  copy4(m->predicted_velocity, velocity);
  copy4(m->velocity, velocity);
  m->predicted_time = m->time;
}

void airborne_motion_free(AirborneMotion** slot) {
  if (!slot || !*slot) return;
  free(*slot);
  *slot = nullptr;
}

float airborne_step_to(const AirborneMotion* m, const float position[4], const float velocity[4],
                       float out_position[4], float out_velocity[4]) {
  float v[4], p[4];
  copy4(v, velocity);
  for (int i = 0; i < 4; ++i) p[i] = add(position[i], mul(v[i], kStep));
  // Component 2 is height. A falling or level body loses 1900/60, about 31.7, of vertical speed
  // per step, a rising one about 14.2.
  const float g = gt(v[2], 0.0f) ? kGravityUp : kGravityDown;
  const float dvz = mul(g, -kStep);
  const float c = mul(kDrag, -kStep);
  const float dv[4] = {mul(c, v[0]), mul(c, v[1]), dvz, 0.0f};
  add4(v, v, dv);
  float s = x87_vec4_length_packed(v);
  if (gt(s, m->speed_limit)) {
    scale4(v, v, dvd(m->speed_limit, s));
    s = m->speed_limit;
  }
  copy4(out_position, p);
  copy4(out_velocity, v);
  return s;
}

float airborne_step(AirborneMotion* m) {
  return airborne_step_to(m, m->predicted_position, m->predicted_velocity, m->predicted_position,
                          m->predicted_velocity);
}

int airborne_motion_predict(AirborneMotion* m, PlayerWorld* world, const float three[4], const float half[4],
                            const float forced_normal[4]) {
  if (!m || !world || !three || !half || !forced_normal || !m->valid) return ZARN_EINVAL;
  // Without a positive speed limit the step budget is infinite and a flight brought to rest
  // by the limit never turns: the run would not end.
  if (!gt(m->speed_limit, 0.0f)) return ZARN_EINVAL;
  float ps[4], vs[4], dir[4];
  copy4(ps, m->predicted_position);
  copy4(vs, m->predicted_velocity);
  const float vv = dot3(vs, vs);
  // A flight from rest has no start direction; it runs to the step budget.
  const int directed = !is_zero(vv);
  if (directed) {
    const float y = x87_rsqrt_estimate_f32(vv);
    float k[4];
    // One Newton step refines the estimate of 1 over the square root. It needs 3 and 0.5 in the
    // lanes, and dir becomes the unit start direction.
    for (int i = 0; i < 4; ++i) k[i] = mul(mul(sub(three[i], mul(mul(vv, y), y)), y), half[i]);
    for (int i = 0; i < 4; ++i) dir[i] = mul(vs[i], k[i]);
    dir[3] = 0.0f;
  }
  // A speed limit of 1000 allows 270 steps, or 4.5 seconds; the run stops on the first step beyond
  // that.
  const float limit = dvd(kStepBudget, m->speed_limit);
  int32_t n = 0;
  for (;;) {
    const float z = m->predicted_position[2];
    m->predicted_time = add(m->predicted_time, kStep);
    ++n;
    const float speed = airborne_step(m);
    // Overwritten on each step that does not lose height, so the last such step remains as the
    // apex.
    if (!lt(m->predicted_position[2], z)) {
      m->apex_time = m->predicted_time;
      copy4(m->apex_point, m->predicted_position);
      m->flags |= AIRBORNE_FLAG_APEX;
    }
    if (gt(x87_i32_to_f32(n), limit)) break;
    // Ends the run once the velocity has turned about 8 degrees from its start, which keeps the
    // straight segment probed below close to the curved path.
    if (directed && gt(mul(speed, kDirectionTolerance), dot3(m->predicted_velocity, dir))) break;
  }
  float d[4], a[4], b[4];
  // The chord is stretched by 2 percent at both ends, so the segments of successive runs overlap
  // around their joint.
  sub4(d, m->predicted_position, ps);
  scale4(d, d, kExtension);
  add4(a, m->predicted_position, d);
  sub4(b, ps, d);
  MotionSegment segment;
  motion_segment_init(&segment, a, b, 1.0f, 1);
  CollisionHit hit;
  float t = -1.0f;
  int rc = m->state == AIRBORNE_PREDICTING ? player_world_segment_probe(world, &segment, &hit, &t)
                                           : player_world_segment_probe_plain(world, &segment, &hit, &t);
  if (rc != 0) return rc;
  // A miss leaves the predicted state at the run's end, and the next call continues from there.
  if (lt(t, 0.0f)) return ZARN_OK;
  // A surface facing along the flight is not landed on.
  if (!lt(dot3(hit.normal, d), 0.0f)) return ZARN_OK;
  copy4(m->landing_point, hit.point);
  m->flags |= AIRBORNE_FLAG_LANDING_POINT;
  // Here t counts back from the run's end: with 30 steps and t at 0.25 the landing is 0.125 s
  // before the end, and its velocity is a quarter the start's and three quarters the end's.
  m->predicted_time = sub(m->predicted_time, mul(dvd(x87_i32_to_f32(n), 60.0f), t));
  const float u = sub(1.0f, t);
  for (int i = 0; i < 4; ++i) m->landing_velocity[i] = add(mul(vs[i], t), mul(m->predicted_velocity[i], u));
  // A restarted flight takes the caller's normal and no patch, though its landing point and
  // velocity still come from the hit.
  if (m->state == AIRBORNE_RESTARTED) {
    m->state = AIRBORNE_FORCED;
    copy4(m->landing_normal, forced_normal);
    m->landing_surface = AIRBORNE_SURFACE_FORCED;
    m->landing_patch_id = -1;
    m->landing_patch_bits = 0xFFFF;
  } else {
    m->state = AIRBORNE_LANDING_PREDICTED;
    copy4(m->landing_normal, hit.normal);
    m->landing_surface = hit.surface;
    const TerrainPatch* patch = hit.object ? nullptr : (const TerrainPatch*)hit.patch;
    if (patch) {
      m->landing_patch_bits = (uint16_t)(patch->type_word >> 16);
      m->landing_patch_id = (int32_t)patch->key;
      m->landing_cell[0] = hit.cell[0];
      m->landing_cell[1] = hit.cell[1];
    } else {
      m->landing_patch_bits = 0xFFFF;
      m->landing_patch_id = -1;
    }
  }
  m->flags |= AIRBORNE_FLAG_LANDING_SURFACE;
  return ZARN_OK;
}

int airborne_motion_update(AirborneMotion* m, PlayerWorld* world, const AirborneVectors* vectors, uint32_t rate,
                           float duration, float out_position[4], float out_velocity[4]) {
  if (!m || !world || !vectors || !out_position || !out_velocity || !m->valid || !rate_ok(rate))
    return ZARN_EINVAL;
  // The predicted time counts from the flight's start, not from now. Past 60 s a flight is
  // restarted from the caller's position, and one already restarted gets the fixed landing
  // instead.
  if (gt(m->predicted_time, kHorizon)) {
    if (m->state == AIRBORNE_RESTARTED) {
      m->state = AIRBORNE_FORCED;
      copy4(m->landing_point, kForcedPoint);
      copy4(m->landing_velocity, kForcedVelocity);
      copy4(m->landing_normal, kForcedNormal);
      m->flags |= AIRBORNE_FLAG_LANDING_POINT;
      m->landing_surface = AIRBORNE_SURFACE_FORCED;
    } else {
      restart_at(m, out_position, out_velocity, rate);
      // Must follow the restart, which sets the state to predicting.
      m->state = AIRBORNE_RESTARTED;
    }
  } else {
    // With the landing at 2.0 s and the clock at 1.85 s, the remaining 0.15 s is under 0.2, so the
    // landing is predicted afresh in this same call.
    if (m->state == AIRBORNE_LANDING_PREDICTED && lt(sub(m->predicted_time, m->time), kRepredict))
      restart_at(m, out_position, out_velocity, rate);
    if (m->state == AIRBORNE_PREDICTING || m->state == AIRBORNE_RESTARTED) {
      const uint32_t state = m->state;
      // Runs until the prediction passes the end of this update or a landing changes the state. An
      // error returns before the advance, leaving the outputs and the clock as they were.
      while (m->state == state && gt(add(m->time, duration), m->predicted_time)) {
        int rc = airborne_motion_predict(m, world, vectors->three, vectors->half, vectors->up);
        if (rc != 0) return rc;
      }
    }
  }
  return airborne_motion_advance(m, rate, duration, out_position, out_velocity);
}

int airborne_motion_advance(AirborneMotion* m, uint32_t rate, float duration, float out_position[4],
                            float out_velocity[4]) {
  if (!m || !out_position || !out_velocity || !m->valid || !rate_ok(rate)) return ZARN_EINVAL;
  // Time on the clock not yet covered by whole steps carries over. With 1/90 s per call, the first
  // call takes no step and blends at 2/3; the second steps once and blends at 1/3.
  float b = add(sub(m->time, m->stepped_time), duration);
  while (!lt(b, kStep)) {
    airborne_step_to(m, m->position, m->velocity, m->position, m->velocity);
    m->stepped_time = add(m->stepped_time, kStep);
    b = sub(b, kStep);
  }
  // At rate 60 a remainder of up to 0.01 s is left out of the output, but time minus stepped_time
  // still holds it.
  const int interpolate = rate == AIRBORNE_RATE_60 ? gt(b, kRemainder60) : gt(b, 0.0f);
  if (interpolate) {
    float pn[4], vn[4];
    // This extra step feeds the outputs alone; storing it would move the actual state off its
    // fixed steps.
    airborne_step_to(m, m->position, m->velocity, pn, vn);
    const float f = mul(b, kInterpolation);
    const float g = sub(1.0f, f);
    for (int i = 0; i < 4; ++i) {
      // The two forms of the same blend can round differently, so they are not interchangeable.
      if (rate == AIRBORNE_RATE_90) {
        out_position[i] = add(mul(sub(pn[i], m->position[i]), f), m->position[i]);
        out_velocity[i] = add(mul(sub(vn[i], m->velocity[i]), f), m->velocity[i]);
      } else {
        out_position[i] = add(mul(m->position[i], g), mul(pn[i], f));
        out_velocity[i] = add(mul(m->velocity[i], g), mul(vn[i], f));
      }
    }
    out_position[3] = 1.0f;
  } else {
    copy4(out_position, m->position);
    copy4(out_velocity, m->velocity);
  }
  m->time = add(duration, m->time);
  return ZARN_OK;
}
