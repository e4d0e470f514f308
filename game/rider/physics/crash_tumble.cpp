// The crash tumble's two stages: the thrown board's flight and bounces, the body's flight
// and slide, and their collisions.
#include "game/rider/physics/crash_tumble.h"

#include "game/actors/actor_math.h"
#include "game/actors/controller.h"
#include "game/actors/world_object.h"
#include "game/actors/world_step.h"
#include "game/actors/physics_rate.h"
#include "game/loop/game_random.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/physics/submode_utils.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "game/world/types/surface_row.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

using namespace body_math;

namespace {

// Converts km/h to the units per second used for velocity here: 1 km/h is 27.78. The slide and
// rest thresholds below are already converted, while 0.036 in the ground step goes the other way,
// so 1000 becomes 36 km/h.
constexpr float kKmh = 27.777779f;
constexpr float kGravity = -1800.0f;
constexpr float kFrame = 0.016666668f;
constexpr float kTurnRate = 6.6322513f;
constexpr float kSlowSlide = 1111.1111f;  // 40 km/h
constexpr float kRestSpeed = 555.55554f;  // 20 km/h
constexpr float kSpinFloor = 12.566371f;  // 4 pi rad/s
constexpr float kDegree = 0.017453292f;
constexpr float kPi = 3.1415927f;
constexpr float kProbeReach = 200.0f;
constexpr float kProbeRadius = 0.575f;

int un_kind(void*, Rider*, const RiderPhysicsContext*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int un_orient(void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, float, float) {
  return ZARN_ENOTSUP;
}
int un_probe(void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, AirGroundHit*) {
  return ZARN_ENOTSUP;
}
int un_note(void*, Rider*, const RiderPhysicsContext*, const float*) { return ZARN_ENOTSUP; }
int un_step(void*, Rider*, const RiderPhysicsContext*) { return ZARN_ENOTSUP; }
int un_board(void*, Rider*, const RiderPhysicsContext*, uint32_t, float (*)[4], TumbleHit*) { return ZARN_ENOTSUP; }
int un_move(void*, Rider*, const float*) { return ZARN_ENOTSUP; }
int un_hit(void*, Rider*, const RiderPhysicsContext*, const float*, int, TumbleHit*) { return ZARN_ENOTSUP; }

// The initializers are positional, so a change to the field order of TumbleOps must be repeated
// here. Stubs such as un_step and un_move fill several slots of the same signature, where the
// compiler would not notice two entries swapped.
const TumbleOps kUnbuilt = {nullptr, un_kind, un_orient, un_probe, un_note, un_step,
                            un_board, un_move,   un_hit,  un_move,   un_step,  un_step,    un_step};
const TumbleOps* g_ops = &kUnbuilt;

// Passes the installed table's own context as the first argument, so a call follows whichever
// table tumble_ops_install set last.
#define TOPS(name, ...) g_ops->name(g_ops->context, __VA_ARGS__)

RiderControl* control_of(const Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

float len3(const float v[4]) { return float_sqrt(dot3(v, v)); }
// Adds to x, y and z and leaves out[3] as it was. Callers that hand a vector on to an op therefore
// set its fourth component themselves.
void axpy(float out[4], const float v[4], float s) {
  for (int i = 0; i < 3; ++i) out[i] = add(out[i], mul(s, v[i]));
}
void cap_speed(float v[4], float top) {
  const float m = len3(v);
  if (gt(m, top)) scale4(v, v, dvd(top, m));
}
// The part of v into the plane of unit n removed when it points into it.
void remove_into(float v[4], const float n[4]) {
  // n has to be unit length for this to remove exactly the inward part. With v (300, 0, -500) and
  // n (0, 0, 1), d is -500 and v becomes (300, 0, 0); a velocity leaving the surface is untouched.
  const float d = dot3(v, n);
  if (lt(d, 0.0f)) axpy(v, n, neg(d));
}

float top_speed(const RiderPhysicsContext* ctx) { return mul(ctx->control->tuning->board_speed_kmh, kKmh); }

// Both stage entries pass through here first. The steps behind them dereference the control
// record, and several the body as well, relying on these checks. The rider must also be usable, in
// board mode and active. The last return lets an error already held on the rider stop the stage
// before anything moves.
int guards(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (r->open.usable == 0 || r->mode.mode != RIDER_MODE_BOARD ||
      r->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE) {
    return ZARN_EINVAL;
  }
  return rider_sticky_error(r);
}

int transform(RiderBody* b, const RiderPhysicsContext* ctx) {
  return rider_update_transform(b, ctx->control->settings->rsqrt_three, ctx->control->settings->rsqrt_half);
}

// Stores one probe result as the ground that the next step's friction, turning and sphere test
// read. The normal goes to both the rider and the body so they agree. The height is measured along
// the normal from the contact to the body, so it is negative when the body is below the surface.
void ground_values_set(Rider* r, RiderBody* b, const AirGroundHit* g) {
  copy4(r->motion.ground_velocity.v, g->velocity);
  copy4(r->ground.ground_normal.v, g->normal);
  copy4(b->ground_normal, g->normal);
  r->ground.surface_index = g->surface_index;
  copy4(r->ground.contact_point.v, g->point);
  float d[4];
  sub4(d, b->position, g->point);
  r->ground.ground_height = dot3(g->normal, d);
}

}  // namespace

int tumble_surface(const RiderPhysicsContext* ctx, int32_t row, float speed_kmh, TumbleSurface* out) {
  // Cleared before the argument checks, so a failed lookup leaves zeros and not values from an
  // earlier row.
  if (out != nullptr) *out = TumbleSurface{};
  if (ctx == nullptr || ctx->control == nullptr || out == nullptr) return ZARN_EINVAL;
  if (ctx->control->surface_table == nullptr || row < 0 || row >= (int32_t)SURFACE_ROWS) return ZARN_ENODATA;
  const SurfaceRow* r = reinterpret_cast<const SurfaceRow*>(ctx->control->surface_table) + row;
  out->grip = x87_store_f32(curve4_eval(r->grip_curve, speed_kmh));
  out->support_hard_depth = r->support_hard_depth;
  out->crash_surface = r->crash_surface;
  return ZARN_OK;
}

const TumbleOps* tumble_ops_unbuilt(void) { return &kUnbuilt; }
const TumbleOps* tumble_ops_install(const TumbleOps* ops) {
  const TumbleOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}
const TumbleOps* tumble_ops(void) { return g_ops; }

// Returns a damping rate per second: the caller multiplies it by the slide velocity to get the
// deceleration. grip 0.5 gives a base of 3 before the low-speed blend and the slope factor.
float tumble_friction(float grip, float s, int blend, float normal_z, float dt) {
  float k = add(mul(grip, 3.0f), 1.5f);
  if (blend && lt(s, kSlowSlide)) {
    // u falls from 1 at rest to about 0 at 1111 units per second, so the blend meets the plain
    // value at the threshold without a jump. At s = 555.6, u is 0.5 and t is 0.0625, which turns a
    // base of 3 into 0.9375 * 3 + 0.0625 * 40 = 5.31; at rest the result is 40.
    const float u = sub(1.0f, mul(0.00090000004f, s));
    const float t = mul(mul(u, u), mul(u, u));
    k = add(mul(sub(1.0f, t), k), mul(t, 40.0f));
  }
  // Full friction holds while normal_z is at least 0.7. At 0.5 the factor is 0.8, and at -0.3 or
  // below there is no friction.
  k = mul(k, float_clamp(add(normal_z, 0.3f), 0.0f, 1.0f));
  // With k at 1/dt, one step removes the whole slide velocity; a larger k would reverse it. At dt
  // = 1/60 the limit is 60.
  const float most = dvd(1.0f, dt);
  return gt(k, most) ? most : k;
}

// A hit on something without an actor is a success with no effect, so callers pass the object of
// any hit directly. The impulse is per step and is multiplied by the step rate before it reaches
// the actor: at a rate of 60, a component of 2 arrives as 120. The fourth component is scaled too
// and must hold a defined value.
int moving_contact_apply(Rider* r, const RiderPhysicsContext* ctx, WorldObject* object, const float point[4],
                         const float normal[4], const float impulse[4]) {
  if (r == nullptr || ctx == nullptr || point == nullptr || normal == nullptr || impulse == nullptr) {
    return ZARN_EINVAL;
  }
  if (object == nullptr || object->actor == nullptr) return ZARN_OK;
  PhysicsStepRate rate;
  int rc = physics_rate_get(ctx->step, &rate);
  if (rc != ZARN_OK) return rc;
  const float steps = (float)physics_rate_value(&rate);
  float scaled[4];
  for (int i = 0; i < 4; ++i) scaled[i] = mul(impulse[i], steps);
  ControllerContact m = {};
  copy4(m.point, point);
  copy4(m.axis, normal);
  m.object = object;
  return actor_contact_apply(object->actor, &m, scaled, 1, &rate);
}

// Replaces the hit's velocity with the one the object's actor reports at the contact point.
// Without an actor, or when the query fails, the velocity already in the hit stays.
int moving_hit_refresh(TumbleHit* hit) {
  if (hit == nullptr) return ZARN_EINVAL;
  if (hit->object == nullptr || hit->object->actor == nullptr) return ZARN_OK;
  ControllerContact m = {};
  copy4(m.point, hit->point);
  copy4(m.axis, hit->normal);
  m.object = hit->object;
  const int rc = actor_motion_get(hit->object->actor, &m);
  if (rc == ZARN_OK) copy4(hit->velocity, m.velocity);
  return rc;
}

// Seeds the airborne motion from the body's present position and velocity, then raises
// tumble_launch. It does not set board_airborne: tumble_ground_collide does that at the end of
// stage 2, so the step that loses the ground still finishes with the ground collision and the
// flight begins with the next stage 1.
int tumble_launch_start(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr || c->model == nullptr || ctx->control->gameplay == nullptr ||
      ctx->control->tuning == nullptr || ctx->control->settings == nullptr || c->airborne_motion == nullptr) {
    return ZARN_ENODATA;
  }
  const HandplantOps* h = handplant_ops();
  const int rc = h->body_start(h->context, c->airborne_motion, c->body->position, c->body->velocity,
                               top_speed(ctx), ctx->control->settings);
  if (rc == ZARN_OK) r->mode.tumble_launch = 1;
  return rc;
}

namespace {

int fly_step(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  if (!r->ground.board_detached) return ZARN_OK;
  if (ctx->control->settings == nullptr || ctx->control->gameplay == nullptr || ctx->control->tuning == nullptr) {
    return ZARN_EINVAL;
  }
  const float dt = mul(r->motion.time_scale, rate->step_seconds);
  float* p = r->frame.board_position.v;
  float* v = r->mode.board_velocity.v;
  float* w = r->mode.board_spin.v;
  float* q = r->frame.board_orientation.v;
  // Position moves with the velocity from before this step's gravity and drag; swapping the two
  // lines would change the trajectory. Drag acts on x and y alone, and the speed cap then covers
  // the fall as well. At dt = 1/60, gravity adds 30 units per second downward.
  axpy(p, v, dt);
  const float a[4] = {mul(-0.2f, v[0]), mul(-0.2f, v[1]), kGravity, 0.0f};
  axpy(v, a, dt);
  cap_speed(v, top_speed(ctx));
  scale4(w, w, sub(1.0f, mul(0.5f, dt)));
  // The spin as a quaternion with zero scalar part: its product with q, halved and multiplied by
  // dt, is the orientation change for this step. Adding it lengthens q, so q is normalised
  // afterwards or the error would build up from step to step.
  const float omega[4] = {w[0], w[1], w[2], 0.0f};
  float dq[4];
  quat_multiply(omega, q, dq);
  for (int i = 0; i < 4; ++i) q[i] = add(q[i], mul(mul(0.5f, dq[i]), dt));
  const RiderBodyConstants* k = ctx->control->settings;
  const float s = add(add(mul(q[0], q[0]), mul(q[1], q[1])), add(mul(q[2], q[2]), mul(q[3], q[3])));
  scale4(q, q, rsqrt_step(s, k->rsqrt_three[0], k->rsqrt_half[0]));
  return ZARN_OK;
}

int air_step(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* step_rate) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (ctx->control->world == nullptr || ctx->control->settings == nullptr || c == nullptr ||
      c->airborne_motion == nullptr) {
    return ZARN_EINVAL;
  }
  const PhysicsStepRate rate = *step_rate;
  const float dt = mul(r->motion.time_scale, rate.step_seconds);
  int rc = ZARN_OK;
  RiderBody* b = c->body;
  AirborneMotion* m = c->airborne_motion;
  const HandplantOps* h = handplant_ops();
  rc = h->body_step(h->context, m, ctx->control->world, ctx->control->settings, physics_rate_value(&rate), dt,
                    b->position, b->velocity);
  if (rc != ZARN_OK) return rc;
  if (m->state == AIRBORNE_LANDING_PREDICTED || m->state == AIRBORNE_FORCED) {
    // The turn rate is the inverse of the time left until the predicted landing, so it rises as
    // the ground nears: 0.5 s left gives 2 per second. The floor of one 60 Hz frame keeps a
    // landing that is due or overdue from dividing by zero or turning backwards. time_scale is
    // already in both rates, which is why the unscaled step time is passed.
    float t = sub(m->predicted_time, m->time);
    if (!gt(t, kFrame)) t = kFrame;
    const float scale = r->motion.time_scale;
    rc = TOPS(orient_toward, r, ctx, m->landing_normal, m->landing_velocity, dvd(scale, t), mul(scale, kTurnRate),
              rate.step_seconds);
    if (rc != ZARN_OK) return rc;
  }
  scale4(r->mode.tumble_spin.v, r->mode.tumble_spin.v, sub(1.0f, mul(1.5f, dt)));
  return transform(b, ctx);
}

}  // namespace

// Sweeps 400 units along direction, centred on the body, so ground slightly above the body is
// found as well as ground below it. A hit at the body's own position has a parameter of 0.5.
// direction should be unit length, or the reach changes with it.
int tumble_ground_probe(Rider* r, const RiderPhysicsContext* ctx, const float direction[4], AirGroundHit* out) {
  if (r == nullptr || ctx == nullptr || direction == nullptr || out == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  *out = AirGroundHit{};
  out->surface_word = -1;
  float from[4], to[4];
  copy4(from, c->body->position);
  copy4(to, c->body->position);
  axpy(from, direction, kProbeReach);
  axpy(to, direction, -kProbeReach);
  return TOPS(ground_probe, r, ctx, from, to, kProbeRadius, out);
}

namespace {

int ground_step(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* step_rate) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr || ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  RiderControl* c = control_of(r);
  RiderBody* b = c->body;
  const PhysicsStepRate rate = *step_rate;
  const float dt = mul(r->motion.time_scale, rate.step_seconds);
  int rc = ZARN_OK;
  const RiderBodyConstants* kc = ctx->control->settings;
  float* V = b->velocity;
  const float* n = r->ground.ground_normal.v;
  // Spin follows speed.
  float* spin = r->mode.tumble_spin.v;
  // Moves the spin's length toward speed / 80 and keeps its axis. With speed 800, m = 4 and dt =
  // 1/60, the target is 10 and the next length 4 + 6 * 0.083 = 4.5. A spin of 0.001 or less has no
  // usable axis and is left alone.
  const float m = len3(spin);
  const float target = dvd(len3(V), 80.0f);
  const float next = add(m, mul(sub(target, m), mul(5.0f, dt)));
  if (gt(m, 0.001f)) scale4(spin, spin, dvd(next, m));
  // Friction in the ground plane.
  float rel[4];
  // Friction works on the velocity relative to the ground and within its plane, so on a moving
  // object it drags the rider toward the object's velocity, not toward rest. Clearing the fourth
  // component matters because this vector becomes the acceleration and later the contact impulse.
  sub4(rel, V, r->motion.ground_velocity.v);
  axpy(rel, n, neg(dot3(rel, n)));
  rel[3] = 0.0f;
  const float s = len3(rel);
  TumbleSurface row{};
  if ((rc = tumble_surface(ctx, r->ground.surface_index, mul(s, 0.036f), &row)) != ZARN_OK) return rc;
  int blend = r->ground.board_detached != 0;
  // The animation is asked for only when it can matter: tumble_friction ignores blend at 40 km/h
  // and above, and a detached board has already switched it on.
  if (!blend && lt(s, kSlowSlide)) {
    int32_t kind = 0;
    if ((rc = TOPS(layer_kind, r, ctx, 2, &kind)) != ZARN_OK) return rc;
    blend = kind == 25 || kind == 29;
  }
  const float k = tumble_friction(row.grip, s, blend, n[2], dt);
  float a[4];
  scale4(a, rel, neg(k));
  a[2] = add(a[2], kGravity);
  // Position uses the velocity from before friction and gravity. Gravity is applied whole here;
  // the part of it pointing into the ground is taken out again once the probe has found the
  // surface.
  axpy(b->position, V, dt);
  axpy(V, a, dt);
  cap_speed(V, top_speed(ctx));
  float fwd[4];
  // Blends the travel direction into the present heading. At 1000 units per second the velocity
  // weighs 3.6 against the heading's 1, so the body swings into its motion, while near rest it
  // keeps its facing.
  for (int i = 0; i < 3; ++i) fwd[i] = add(mul(V[i], 0.0036000002f), b->world_matrix[4 + i]);
  fwd[3] = 0.0f;
  unit3(fwd, fwd, kc->rsqrt_three[0], kc->rsqrt_half[0]);
  const float scale = r->motion.time_scale;
  float up[4];
  // The same copy of the normal serves the turn and the probe, independent of the rider's ground
  // record.
  copy4(up, n);
  if ((rc = TOPS(orient_toward, r, ctx, up, fwd, add(scale, scale), mul(scale, kTurnRate), rate.step_seconds)) != 0) {
    return rc;
  }
  AirGroundHit g;
  if ((rc = tumble_ground_probe(r, ctx, up, &g)) != ZARN_OK) return rc;
  // Without ground the step ends here: the stored ground values stay as they were, and there is no
  // impact note or object contact.
  if (!g.found) {
    if ((rc = tumble_launch_start(r, ctx)) != ZARN_OK) return rc;
    return transform(b, ctx);
  }
  ground_values_set(r, b, &g);
  const float h = r->ground.ground_height;
  TumbleSurface under{};
  if ((rc = tumble_surface(ctx, g.surface_index, mul(s, 0.036f), &under)) != ZARN_OK) return rc;
  // The depth the body may sink grows with the slide speed. At s = 500 and a support_hard_depth of
  // 0.01 it is 5: a body at h = -8 is lifted 3 units to -5, one between -5 and 10 keeps its
  // position and loses only its velocity into the ground, and one above 10 starts a flight. The
  // row is that of the ground just found, whereas friction used the row from the previous step.
  const float depth = mul(s, under.support_hard_depth);
  if (lt(h, neg(depth))) {
    remove_into(V, g.normal);
    axpy(b->position, g.normal, sub(neg(depth), h));
  } else if (gt(h, 10.0f)) {
    if ((rc = tumble_launch_start(r, ctx)) != ZARN_OK) return rc;
  } else {
    remove_into(V, g.normal);
  }
  if ((rc = TOPS(impact_note, r, ctx, V)) != ZARN_OK) return rc;
  // The object under the rider receives the acceleration computed above, friction and gravity
  // together; moving_contact_apply does nothing for fixed ground.
  if ((rc = moving_contact_apply(r, ctx, static_cast<WorldObject*>(g.object), g.point, g.normal, a)) != ZARN_OK) return rc;
  if (under.crash_surface || (g.surface_flags & 2u) != 0) {
    if ((rc = TOPS(fall_entry, r, ctx)) != ZARN_OK) return rc;
  }
  return transform(b, ctx);
}

// The step's rate; 22 for a rider or context missing.
int step_rate(Rider* r, const RiderPhysicsContext* ctx, PhysicsStepRate* rate) {
  if (r == nullptr || ctx == nullptr) return ZARN_EINVAL;
  return physics_rate_get(ctx->step, rate);
}

}  // namespace

// These three entries read the step rate themselves, so one step can be run on its own. The stage
// entry instead reads the rate once and hands it to both the board and the body.
int board_fly_step(Rider* r, const RiderPhysicsContext* ctx) {
  PhysicsStepRate rate;
  const int rc = step_rate(r, ctx, &rate);
  return rc != ZARN_OK ? rc : fly_step(r, ctx, &rate);
}
int tumble_air_step(Rider* r, const RiderPhysicsContext* ctx) {
  PhysicsStepRate rate;
  const int rc = step_rate(r, ctx, &rate);
  return rc != ZARN_OK ? rc : air_step(r, ctx, &rate);
}
int tumble_ground_step(Rider* r, const RiderPhysicsContext* ctx) {
  PhysicsStepRate rate;
  const int rc = step_rate(r, ctx, &rate);
  return rc != ZARN_OK ? rc : ground_step(r, ctx, &rate);
}

int board_collide(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  if (!r->ground.board_detached) return ZARN_OK;
  if (ctx->control->world == nullptr || ctx->control->settings == nullptr || ctx->control->gameplay == nullptr ||
      ctx->control->tuning == nullptr) {
    return ZARN_EINVAL;
  }
  float points[2][4];
  TumbleHit hit{};
  int rc = TOPS(board_hit, r, ctx, TUMBLE_BOARD_NODE, points, &hit);
  if (rc != ZARN_OK) return rc;
  // The two board points are stored even when nothing was hit, so they follow the board on every
  // successful query.
  copy4(r->mode.board_points[0].v, points[0]);
  copy4(r->mode.board_points[1].v, points[1]);
  if (!hit.found || !gt(hit.depth, 0.0f)) return ZARN_OK;
  const float* nrm = hit.normal;
  float out[4];
  // Pushes out by a tenth more than the depth, 5.5 for a depth of 5, so the board ends clear of
  // the surface. Position, spheres and both points must all take the same offset, or they would
  // disagree about where the board is.
  scale4(out, nrm, mul(hit.depth, 1.1f));
  out[3] = 0.0f;
  axpy(r->frame.board_position.v, out, 1.0f);
  if ((rc = TOPS(board_spheres_move, r, out)) != ZARN_OK) return rc;
  axpy(r->mode.board_points[0].v, out, 1.0f);
  axpy(r->mode.board_points[1].v, out, 1.0f);
  float* v = r->mode.board_velocity.v;
  float* w = r->mode.board_spin.v;
  // The closing speed along the normal, positive when the board moves into the surface.
  const float k = neg(dot3(nrm, v));
  float impulse[4];
  // A slow touch on ground tilted less than about 37 degrees puts the board to rest. The impulse
  // has to be taken from v before v is cleared.
  if (lt(k, kRestSpeed) && gt(nrm[2], 0.8f)) {
    scale4(impulse, v, 0.05f);
    if ((rc = moving_contact_apply(r, ctx, hit.object, points[0], nrm, impulse)) != ZARN_OK) return rc;
    copy4(v, ctx->control->settings->zero_vector);
    copy4(w, ctx->control->settings->zero_vector);
    return ZARN_OK;
  }
  // Cancels the closing speed and sends the board back at half of it, at most 1 km/h. A wall hit
  // at k = 40 leaves at 20, and a hit at k = 600 leaves at 27.8.
  const float half = mul(0.5f, k);
  axpy(v, nrm, add(k, lt(half, kKmh) ? half : kKmh));
  scale4(impulse, v, -0.05f);
  if ((rc = moving_contact_apply(r, ctx, hit.object, points[0], nrm, impulse)) != ZARN_OK) return rc;
  scale4(w, w, 0.85f);
  // A bounce that leaves less than two turns per second adds a random kick. The two angles form a
  // unit axis and rate is in degrees per second, so the kick is 0.79 to 3.14 rad/s. The three
  // draws share the game's generator, so changing their number or order changes every later draw.
  if (lt(len3(w), kSpinFloor)) {
    GameRandom* random = static_cast<GameRandom*>(ctx->control->random);
    if (random == nullptr) return ZARN_EINVAL;
    const float ea = random_float(random, neg(mul(kPi, 0.5f)), mul(kPi, 0.5f));
    const float eb = random_float(random, neg(kPi), kPi);
    const float rate = random_float(random, 45.0f, 180.0f);
    float ca = 0.0f, sa = 0.0f, cb = 0.0f, sb = 0.0f;
    if (x87_sincos_f32(ea, &ca, &sa) == 0 || x87_sincos_f32(eb, &cb, &sb) == 0) return ZARN_EDOM;
    const float f = mul(rate, kDegree);
    const float add_spin[4] = {mul(sb, ca), mul(cb, ca), sa, 0.0f};
    axpy(w, add_spin, f);
  }
  return ZARN_OK;
}

namespace {

// The bounds come first because the collision steps have just moved the spheres and the impact
// tests follow. The first failure ends the chain. The ground passes pairs as 1 and the air as 0,
// so rider pair contacts run only while sliding.
int after_collide(Rider* r, const RiderPhysicsContext* ctx, int pairs) {
  int rc = TOPS(bounds_refresh, r, ctx);
  if (rc == ZARN_OK) rc = TOPS(world_impacts, r, ctx);
  if (rc == ZARN_OK && pairs) rc = TOPS(pair_contacts, r, ctx);
  return rc;
}

}  // namespace

int tumble_air_collide(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c->collision_spheres == nullptr || c->airborne_motion == nullptr || ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  if (c->model == nullptr) return ZARN_ENODATA;
  RiderBody* b = c->body;
  float* V = b->velocity;
  TumbleHit hit{};
  int rc = TOPS(sphere_hit, r, ctx, nullptr, b->human ? 0 : 1, &hit);
  if (rc != ZARN_OK) return rc;
  if (hit.found && gt(hit.depth, 0.0f)) {
    const float* hn = hit.normal;
    AirGroundHit g;
    if ((rc = tumble_ground_probe(r, ctx, hn, &g)) != ZARN_OK) return rc;
    if (g.found) {
      float d[4];
      sub4(d, b->position, g.point);
      const float height = dot3(d, g.normal);
      // A touch counts as a landing when the ground lies near the body's position, the velocity is
      // not leaving it, and the body is at most 10 units above it. Any other touch is treated as
      // an obstacle hit and the flight goes on.
      if (!lt(g.param, 0.4f) && !gt(dot3(V, g.normal), 0.0f) && !gt(height, 10.0f)) {
        c->airborne_motion->predicted_time = 0.0f;
        // The note gets the velocity before it is flattened, so it still carries the speed into
        // the ground. The contact below gets the flattened one.
        if ((rc = TOPS(impact_note, r, ctx, V)) != ZARN_OK) return rc;
        ground_values_set(r, b, &g);
        axpy(V, g.normal, neg(dot3(V, g.normal)));
        if ((rc = moving_contact_apply(r, ctx, static_cast<WorldObject*>(g.object), g.point, g.normal, V)) != ZARN_OK) return rc;
        if (lt(height, 0.0f)) {
          float lift[4];
          scale4(lift, g.normal, neg(height));
          lift[3] = 0.0f;
          if ((rc = TOPS(spheres_move, r, lift)) != ZARN_OK) return rc;
        }
        // The next stage 1 takes the ground step from here on, reading the ground values stored
        // above.
        c->board_airborne = 0;
      }
    }
    float out[4];
    scale4(out, hn, mul(hit.depth, 1.1f));
    out[3] = 0.0f;
    if ((rc = TOPS(spheres_move, r, out)) != ZARN_OK) return rc;
    // When the touched surface is tilted more than about 26 degrees from the ground found, as with
    // a wall beside it, the velocity into that surface is removed too. A smaller difference is
    // taken as the ground itself.
    if (g.found && lt(dot3(g.normal, hn), 0.9f) && lt(dot3(hn, V), 0.0f)) axpy(V, hn, neg(dot3(hn, V)));
    const RiderBodyConstants* k = ctx->control->settings;
    const HandplantOps* h = handplant_ops();
    // The flight is restarted from the current position and the corrected velocity, since the
    // motion would otherwise continue along its path from before the hit. This happens after a
    // landing as well.
    if ((rc = h->body_start(h->context, c->airborne_motion, b->position, V, top_speed(ctx), k)) != ZARN_OK) {
      return rc;
    }
  }
  return after_collide(r, ctx, 0);
}

int tumble_ground_collide(Rider* r, const RiderPhysicsContext* ctx) {
  if (r == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (ctx->control->world == nullptr || ctx->control->settings == nullptr || ctx->control->gameplay == nullptr ||
      ctx->control->tuning == nullptr || c->collision_spheres == nullptr || c->model == nullptr) {
    return ZARN_EINVAL;
  }
  RiderBody* b = c->body;
  float* V = b->velocity;
  const float* n = r->ground.ground_normal.v;
  TumbleHit hit{};
  int rc = TOPS(sphere_hit, r, ctx, n, 1, &hit);
  if (rc != ZARN_OK) return rc;
  if (hit.found && gt(hit.depth, 0.0f)) {
    float h[4];
    copy4(h, hit.normal);
    const float d = dot3(n, h);
    // A hit facing straight against the ground normal is skipped, because flattening it would
    // leave almost no direction to normalise. Others that point into the ground are flattened into
    // its plane, so the push does not drive the body downward: with n (0, 0, 1), h (0.8, 0, -0.6)
    // becomes (1, 0, 0).
    if (gt(d, -0.9999f)) {
      if (lt(d, 0.0f)) {
        axpy(h, n, neg(d));
        unit3(h, h, ctx->control->settings->rsqrt_three[0], ctx->control->settings->rsqrt_half[0]);
      }
      if ((rc = moving_hit_refresh(&hit)) != ZARN_OK) return rc;
      float out[4];
      scale4(out, h, mul(hit.depth, 1.1f));
      out[3] = 0.0f;
      if ((rc = TOPS(spheres_move, r, out)) != ZARN_OK) return rc;
      float rel[4];
      sub4(rel, V, hit.velocity);
      // The bounce is measured against the object's velocity, so a moving object can shove a rider
      // at rest. The rider leaves at half the closing speed, held between 1 and 20 km/h: 400 gives
      // 200, 20 gives 27.8 and 2000 gives 555.6.
      const float k = neg(dot3(h, rel));
      if (gt(k, 0.0f)) axpy(V, h, add(k, float_clamp(mul(0.5f, k), kKmh, kRestSpeed)));
    }
  }
  if ((rc = after_collide(r, ctx, 1)) != ZARN_OK) return rc;
  // Takes up a launch requested by the ground step. Clearing the request here keeps it from
  // lifting the rider again after a later landing.
  if (r->mode.tumble_launch) {
    c->board_airborne = 1;
    r->mode.tumble_launch = 0;
  }
  // Below 1.8 km/h the body stops completely, so friction does not leave it creeping.
  if (lt(len3(V), 50.0f)) copy4(V, ctx->control->settings->zero_vector);
  return ZARN_OK;
}

int board_physics_first(Rider* r, const RiderPhysicsContext* ctx) {
  int rc = guards(r, ctx);
  if (rc != ZARN_OK) return rc;
  PhysicsStepRate rate;
  if ((rc = physics_rate_get(ctx->step, &rate)) != ZARN_OK) return rider_error_keep(r, rc);
  return board_physics_first_at(r, ctx, &rate);
}

// Runs stage 1 with a rate the caller supplies. The board flies first, then the body takes the air
// or ground step. Failures of the rate check and of the steps are recorded on the rider through
// rider_error_keep, while a guard failure or a null rate is just returned.
int board_physics_first_at(Rider* r, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate) {
  int rc = guards(r, ctx);
  if (rc != ZARN_OK) return rc;
  if (rate == nullptr) return ZARN_EINVAL;
  if ((rc = physics_rate_check(rate)) != ZARN_OK) return rider_error_keep(r, rc);
  rc = fly_step(r, ctx, rate);
  if (rc == ZARN_OK) rc = control_of(r)->board_airborne ? air_step(r, ctx, rate) : ground_step(r, ctx, rate);
  return rider_error_keep(r, rc);
}

int board_physics_second(Rider* r, const RiderPhysicsContext* ctx) {
  int rc = guards(r, ctx);
  if (rc != ZARN_OK) return rc;
  rc = board_collide(r, ctx);
  if (rc == ZARN_OK) {
    // board_airborne is read after stage 1, and a launch started there has raised only
    // tumble_launch, so both stages of one step use the same branch.
    rc = control_of(r)->board_airborne ? tumble_air_collide(r, ctx) : tumble_ground_collide(r, ctx);
  }
  return rider_error_keep(r, rc);
}

int board_first_body(void*, Rider* r, const RiderPhysicsContext* ctx) { return board_physics_first(r, ctx); }
int board_second_body(void*, Rider* r, const RiderPhysicsContext* ctx) { return board_physics_second(r, ctx); }
