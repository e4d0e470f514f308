/*
 * Simulates a world object struck loose as a rigid body. Creation borrows the object, retains its
 * shape block and turns the hit into starting momenta; steps then apply gravity and contact drag,
 * push the body out of the ground, and let a timer carry it from motion to rest, sinking and
 * finished. Centre, quaternion and momenta are the state; derive and transform_update rebuild
 * velocities, world inverse inertia and placement from them, so they must follow changes to that
 * state. A step at 60 is one call, while at 90 it is a free stage and then a contact stage, kept
 * in order by stage and in_step. A replay record holds the state, and restoring builds a fresh
 * body and overwrites it.
 */
#include "game/actors/rigid_body.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller_internal.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87_estimate.h"

using namespace ctl;

namespace {

const float kGravity = 980.0f;
// These marks are read against rest_timer, which grows by dt each step. From 11 to 16 the body
// lies still, from 16 it sinks, and at 17 it counts as finished; reaching 10 while still moving
// forces it to rest.
const float kRestAt = 11.0f;
const float kSinkFrom = 16.0f;
const float kFinishedAt = 17.0f;
const float kCalmAt = 10.0f;
// The measure is twice the kinetic energy over the mass, so for a body that does not spin it is
// the speed squared: 10000 corresponds to a speed of 100.
const float kCalmMeasure = 10000.0f;
const float kThreshold = 277.77777f;

// The figures beside the factors are the bases that rates_of converts for the step rate.
struct Rates {
  float dt;
  float smooth;   // 0.95
  float blend;    // 0.05
  float decay;    // 0.8333333
  float damping;  // 0.975
  float sink;     // cm per step
};

int rates_of(const PhysicsStepRate* rate, Rates* r) {
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  r->dt = rate->step_seconds;
  if ((rc = physics_rate_pow(rate, 0.95f, &r->smooth)) != ZARN_OK) return rc;
  if ((rc = physics_rate_pow(rate, 0.05f, &r->blend)) != ZARN_OK) return rc;
  if ((rc = physics_rate_pow(rate, 0.8333333f, &r->decay)) != ZARN_OK) return rc;
  if ((rc = physics_rate_pow(rate, 0.975f, &r->damping)) != ZARN_OK) return rc;
  // Both rates sink equally fast: 10 x 60 and 6.667 x 90 are each 600 cm a second.
  r->sink = rate->code == PHYSICS_RATE_90 ? mul(10.0f, div(2.0f, 3.0f)) : 10.0f;
  return ZARN_OK;
}

// An exponent field of all ones means infinity or NaN, so one mask rejects both.
bool finite(float v) { return (x87_bits32(v) & 0x7F800000u) != 0x7F800000u; }

// Scales x, y and z only; the fourth element keeps its value.
void scale4(float* v, float k) {
  for (int i = 0; i < 3; ++i) v[i] = mul(v[i], k);
}

// The column-form rotation of the quaternion (the transpose of the row matrix).
void rotation_columns(const float q[4], float m[9]) {
  float r[16];
  mat4_from_quat(q, r);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[3 * i + j] = r[4 * j + i];
}

void mat3_mul(const float a[9], const float b[9], float out[9]) {
  // The product is built in a temporary, so out may be the same array as a or b.
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = add(add(mul(a[3 * i], b[j]), mul(a[3 * i + 1], b[3 + j])), mul(a[3 * i + 2], b[6 + j]));
  memcpy(out, r, sizeof r);
}

// World inverse inertia, then the velocities from the momenta.
void derive(RigidBody* b) {
  float m[9], mt[9], t[9];
  rotation_columns(b->quat, m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) mt[3 * i + j] = m[3 * j + i];
  // With R the rotation, this is R x body inverse x R transposed, which turns the inverse inertia
  // into world axes. It depends on the quaternion, so it has to be rebuilt before the angular
  // velocity is taken from the angular momentum.
  mat3_mul(m, b->body_inverse_inertia, t);
  mat3_mul(t, mt, b->world_inverse_inertia);
  for (int i = 0; i < 3; ++i) b->velocity[i] = mul(b->inverse_mass, b->momentum[i]);
  b->velocity[3] = 0.0f;
  mat3_mul_vec(b->world_inverse_inertia, b->angular_momentum, b->angular_velocity);
}

// The inverse of a 3 x 3 by cofactors over the determinant; a singular one gives zero.
void invert3(const float a[9], float out[9]) {
  float c[9];
  // The cofactors are stored already transposed: c[1] belongs to a[3], and c[3] to a[1]. That is
  // why the determinant below uses c[0], c[3] and c[6], and why the result needs only a division.
  // For a diagonal of 2, 4, 5, c[0] is 20 and the determinant 40, giving 0.5.
  c[0] = sub(mul(a[4], a[8]), mul(a[5], a[7]));
  c[1] = sub(mul(a[2], a[7]), mul(a[1], a[8]));
  c[2] = sub(mul(a[1], a[5]), mul(a[2], a[4]));
  c[3] = sub(mul(a[5], a[6]), mul(a[3], a[8]));
  c[4] = sub(mul(a[0], a[8]), mul(a[2], a[6]));
  c[5] = sub(mul(a[2], a[3]), mul(a[0], a[5]));
  c[6] = sub(mul(a[3], a[7]), mul(a[4], a[6]));
  c[7] = sub(mul(a[1], a[6]), mul(a[0], a[7]));
  c[8] = sub(mul(a[0], a[4]), mul(a[1], a[3]));
  float det = add(add(mul(a[0], c[0]), mul(a[1], c[3])), mul(a[2], c[6]));
  // A determinant that is infinite or NaN also gives the zero matrix, so no such values spread
  // into the momenta.
  if (x87_equal_f32(det, 0.0f) || !finite(det)) {
    memset(out, 0, 36);
    return;
  }
  for (int i = 0; i < 9; ++i) out[i] = div(c[i], det);
}

// Twice the kinetic energy, turning plus moving: mass 2 at speed 3 without spin gives 3 x 6 = 18.
float motion_sum(const RigidBody* b) {
  return add(vec3_dot(b->angular_velocity, b->angular_momentum), vec3_dot(b->velocity, b->momentum));
}

// Rotation from the quaternion, translation = centre - Q(Q(offset)); the shape follows.
void transform_update(ActorController* c) {
  RigidBody* b = c->body;
  float m[16], q1[4], q2[4];
  mat4_from_quat(b->quat, m);
  // body_build adds this same twice-turned offset to the object's translation to find the centre.
  // The two must stay matched, or the object would jump when its body is created.
  quat_rotate_vector(b->quat, b->offset, q1);
  quat_rotate_vector(b->quat, q1, q2);
  for (int k = 0; k < 3; ++k) m[12 + k] = sub(b->centre[k], q2[k]);
  memcpy(c->transform, m, 64);
  memcpy(c->position, m + 12, 12);
  c->position[3] = 1.0f;
  memcpy(b->shape.placement, m, 64);
  memcpy(b->shape.centre, b->centre, 12);
  b->shape.scale = 1.0f;
  b->shape.placed = 1;
  c->dirty = 0;
}

// Moves the centre and the shape's copy together but leaves the transform behind, so
// transform_update has to follow.
void shift(RigidBody* b, const float v[4]) {
  for (int k = 0; k < 3; ++k) {
    b->centre[k] = add(b->centre[k], v[k]);
    b->shape.centre[k] = add(b->shape.centre[k], v[k]);
  }
}

// The impulse response at point p with normal n.
void impulse(RigidBody* b, const float p[4], const float n[4], float e, float mu) {
  // The lever arm from the centre to the contact stays fixed for the whole response; only the
  // momenta and what derive takes from them change.
  float r[4], vp[4];
  for (int k = 0; k < 3; ++k) r[k] = sub(p[k], b->centre[k]);
  r[3] = 0.0f;
  // Besides returning the speed along the normal, this refreshes vp, which the friction part reads
  // afterwards.
  auto point_velocity = [&]() {
    float w[4];
    vec3_cross(b->angular_velocity, r, w);
    for (int k = 0; k < 3; ++k) vp[k] = add(w[k], b->velocity[k]);
    vp[3] = 0.0f;
    return vec3_dot(vp, n);
  };
  auto apply = [&](const float dir[4], float j) {
    float jd[4] = {mul(j, dir[0]), mul(j, dir[1]), mul(j, dir[2]), 0.0f}, torque[4];
    for (int k = 0; k < 3; ++k) b->momentum[k] = add(b->momentum[k], jd[k]);
    vec3_cross(r, jd, torque);
    for (int k = 0; k < 3; ++k) b->angular_momentum[k] = add(b->angular_momentum[k], torque[k]);
    // The velocities must be current here, because the normal impulse is computed from the point
    // velocity that friction leaves.
    derive(b);
  };
  // The change of point velocity along dir for a unit impulse along dir, counting both the push
  // and the spin it causes. Dividing a wanted change of speed by it gives the impulse.
  auto effective = [&](const float dir[4]) {
    float rd[4], i_rd[4], x[4];
    vec3_cross(r, dir, rd);
    mat3_mul_vec(b->world_inverse_inertia, rd, i_rd);
    vec3_cross(i_rd, r, x);
    return add(b->inverse_mass, vec3_dot(x, dir));
  };
  float vn = point_velocity();
  // Friction comes first and removes the share mu of the sliding speed, whatever the normal
  // impulse will be: sliding at 100 with mu 0.4 leaves 60.
  if (!x87_equal_f32(mu, 0.0f)) {
    float vt[4];
    for (int k = 0; k < 3; ++k) vt[k] = sub(vp[k], mul(vn, n[k]));
    vt[3] = 0.0f;
    float len = x87_sqrt_f32(vec3_dot(vt, vt));
    // Below this sliding speed there is no usable direction, and the division by len would blow
    // up.
    if (greater(len, 0.001f)) {
      float t[4] = {div(vt[0], len), div(vt[1], len), div(vt[2], len), 0.0f};
      float jt = div(neg(mul(len, mu)), effective(t));
      apply(t, jt);
      // The friction impulse can also change the normal speed through the spin. If the point is
      // now leaving the surface, a normal impulse would pull it back, so none is applied.
      vn = point_velocity();
      if (greater(vn, 0.0f)) return;
    }
  }
  // Turns the normal speed vn into -e x vn: with e 0.1, an approach at -300 becomes a departure at
  // 30.
  float jn = div(mul(neg(add(1.0f, e)), vn), effective(n));
  apply(n, jn);
}

int ground_contact(ActorController* c, const Rates& r) {
  RigidBody* b = c->body;
  const ControllerNeighbourOps* n = controller_neighbours();
  GroundHit hit = {};
  int found = 0;
  int rc = n->ground_query(n->context, b->collision_world, &b->shape, &hit, &found);
  if (rc != ZARN_OK) return rc;
  if (!found) return ZARN_OK;
  // Contact begins where the hit distance exceeds half the scaled radius. With radius 40, scale 1
  // and distance 25, the excess is 5 and the body is moved 7 along the normal, 2 more than the
  // excess.
  float s = mul(mul(b->shape.radius, b->shape.scale), 0.5f);
  float pen = sub(hit.distance, s);
  if (!greater(pen, 0.0f)) return ZARN_OK;
  float move = add(pen, 2.0f);
  float v[4] = {mul(move, hit.normal[0]), mul(move, hit.normal[1]), mul(move, hit.normal[2]), 0.0f};
  shift(b, v);
  scale4(b->angular_momentum, r.damping);
  scale4(b->momentum, r.damping);
  // The momenta have just been damped, so the velocities are rebuilt before the contact point's
  // speed is measured.
  derive(b);
  float rr[4], w[4], u[4];
  for (int k = 0; k < 3; ++k) rr[k] = sub(hit.point[k], b->centre[k]);
  rr[3] = 0.0f;
  vec3_cross(b->angular_velocity, rr, w);
  for (int k = 0; k < 3; ++k) u[k] = add(w[k], b->velocity[k]);
  u[3] = 0.0f;
  // Only a point moving into the surface gets an impulse; one already leaving is just shifted and
  // damped.
  if (less(vec3_dot(u, hit.normal), 0.0f)) {
    float speed = x87_sqrt_f32(vec3_dot(b->velocity, b->velocity));
    // Restitution counts only from the threshold speed up; slower landings do not bounce.
    float e = at_least(speed, b->threshold) ? b->restitution : 0.0f;
    impulse(b, hit.point, hit.normal, e, b->friction);
  }
  b->contact_time = add(b->contact_time, r.dt);
  // A body that touches ground after more than 5 on the timer is set to 10, so its next step puts
  // it to rest even if it still rolls or slides.
  if (greater(b->rest_timer, 5.0f)) b->rest_timer = kCalmAt;
  return ZARN_OK;
}

// One step; with contact false the ground contact is left to the second stage. *moved
// when the body moved freely.
int body_step(ActorController* c, const Rates& r, bool contact, int* moved) {
  RigidBody* b = c->body;
  *moved = 0;
  b->rest_timer = add(b->rest_timer, r.dt);
  if (at_least(b->rest_timer, kRestAt)) {
    // Between 11 and 16 nothing changes but the timer. Afterwards the body goes straight down
    // without any ground query, so it passes through the floor.
    if (less(b->rest_timer, kSinkFrom)) return ZARN_OK;
    float down[4] = {0.0f, 0.0f, neg(r.sink), 0.0f};
    shift(b, down);
    transform_update(c);
    return ZARN_OK;
  }
  // A zero inverse mass stands for an immovable body; dividing by -1 makes its motion lower the
  // measure, which leads to rest.
  float big = x87_equal_f32(b->inverse_mass, 0.0f) ? -1.0f : b->mass;
  // A running average, so a brief pause such as the top of a bounce does not stop the body. At 60,
  // a measure of 40000 with no further motion takes 28 steps to fall below 10000.
  b->measure = add(mul(b->measure, r.smooth), div(mul(motion_sum(b), r.blend), big));
  if (less(b->measure, kCalmMeasure) || at_least(b->rest_timer, kCalmAt)) {
    // The timer jumps to 11 however early calm is reached, so the wait before sinking has the same
    // length for every body. With moved left at 0, no contact stage follows at 90.
    b->rest_timer = kRestAt;
    memset(b->momentum, 0, 16);
    memset(b->angular_momentum, 0, 16);
    memset(b->velocity, 0, 16);
    memset(b->angular_velocity, 0, 16);
    return ZARN_OK;
  }
  // Contact time fades each step and ground_contact adds dt back, so drag acts near the ground and
  // dies away in the air. With contact on every step at dt 1/60 it settles at 0.1, or 0.0833 after
  // the decay; g is then 0.833, and at timer 3 the drag is 7 x 0.833 = 5.83.
  b->contact_time = mul(b->contact_time, r.decay);
  float g = mul(10.0f, b->contact_time);
  if (less(g, 0.0f)) g = 0.0f;
  if (greater(g, 2.0f)) g = 2.0f;
  float drag = mul(add(mul(2.0f, b->rest_timer), 1.0f), g);
  float force[4], torque[4];
  for (int k = 0; k < 3; ++k) {
    force[k] = neg(mul(drag, b->momentum[k]));
    torque[k] = neg(mul(drag, b->angular_momentum[k]));
  }
  // Replaces the z force from the loop with the same drag plus gravity, which acts along negative
  // z.
  force[2] = sub(neg(mul(kGravity, b->mass)), mul(drag, b->momentum[2]));
  // Position and rotation advance with the velocities from the start of the step; the new forces
  // reach the momenta only afterwards.
  for (int k = 0; k < 3; ++k) b->centre[k] = add(b->centre[k], mul(b->velocity[k], r.dt));
  float w[4] = {b->angular_velocity[0], b->angular_velocity[1], b->angular_velocity[2], 0.0f}, dq[4];
  quat_multiply(w, b->quat, dq);
  for (int k = 0; k < 4; ++k) b->quat[k] = add(b->quat[k], mul(mul(0.5f, dq[k]), r.dt));
  // Adding the derivative changes the quaternion's length, so it is brought back to unit length
  // each step. A zero quaternion has no direction and becomes the identity.
  float qn = add(vec3_dot(b->quat, b->quat), mul(b->quat[3], b->quat[3]));
  if (x87_equal_f32(qn, 0.0f)) {
    b->quat[0] = b->quat[1] = b->quat[2] = 0.0f;
    b->quat[3] = 1.0f;
  } else {
    float k = x87_rsqrt_refined_f32(qn);
    for (int i = 0; i < 4; ++i) b->quat[i] = mul(b->quat[i], k);
  }
  for (int k = 0; k < 3; ++k) {
    b->momentum[k] = add(b->momentum[k], mul(force[k], r.dt));
    b->angular_momentum[k] = add(b->angular_momentum[k], mul(torque[k], r.dt));
  }
  derive(b);
  // The ground query reads the shape, so it must be placed at the new pose first. The second
  // update below takes in the shift made by the contact, and runs even when the query fails.
  transform_update(c);
  *moved = 1;
  if (!contact) return ZARN_OK;
  int rc = ground_contact(c, r);
  transform_update(c);
  return rc;
}

// True only inside a running world step at 90, the one setting in which the two stages are
// allowed.
bool owner_active(const ActorController* c) {
  const ControllerOwner* o = controller_owner(c);
  return o && o->step.rate == 90 && o->step.active;
}

// Entry check of the public calls: the controller must be a rigid body with its body attached.
int body_links(const ActorController* c) {
  if (!c || c->type != CONTROLLER_RIGID_BODY || !c->body) return ZARN_EINVAL;
  return ZARN_OK;
}

// Creation after the controller exists: shape, borrow and retained block, then the start.
int body_build(ActorController* c, ActorSpawnContext* ctx, WorldObject* o, void* block, uint32_t index,
               float mass, float value) {
  const ControllerNeighbourOps* n = controller_neighbours();
  const RigidShapeEntry* entry = nullptr;
  int rc = n->shape_entry(n->context, block, index, &entry);
  if (rc != ZARN_OK) return rc;
  if (!entry || !entry->loaded) return ZARN_ENODATA;
  RigidBody* b = (RigidBody*)calloc(1, sizeof *b);
  if (!b) return ZARN_ENOMEM;
  // Failures up to the retain undo by hand what was taken. Once c->body is set nothing below can
  // fail, and the borrow and the retained block belong to the body until rigid_body_release.
  if (!world_object_borrow(o)) {
    free(b);
    return ZARN_EBUSY;
  }
  rc = n->block_retain(n->context, block);
  if (rc != ZARN_OK) {
    world_object_return(o);
    free(b);
    return rc;
  }
  c->body = b;
  b->object = o;
  b->block = block;
  b->entry = index;
  b->collision_world = ctx->collision_world;
  for (int i = 0; i < 9; ++i) b->body_inverse_inertia[i] = mul(entry->inertia[i], 0.5f);
  memcpy(b->offset, entry->offset, 12);
  b->offset[3] = 0.0f;
  b->shape.radius = entry->radius;
  b->shape.scale = 1.0f;
  b->shape.identity = entry->identity;
  // Start.
  b->mass = mass;
  b->value = value;
  b->inverse_mass = div(1.0f, mass);
  quat_from_mat4(o->lit.transform, b->quat);
  float q1[4], q2[4];
  quat_rotate_vector(b->quat, b->offset, q1);
  quat_rotate_vector(b->quat, q1, q2);
  for (int k = 0; k < 3; ++k) b->centre[k] = add(o->lit.transform[12 + k], q2[k]);
  memcpy(b->shape.centre, b->centre, 16);
  transform_update(c);
  // The momenta are still zero, so this yields zero velocities; its purpose is the world inverse
  // inertia, which kick inverts.
  derive(b);
  b->restitution = 0.1f;
  b->friction = 0.4f;
  b->threshold = kThreshold;
  b->reserved = 0.0f;
  // Bits 0, 2 and 6 end up set, bits 1 and 5 cleared, and the rest keep their values: 0x2A becomes
  // 0x4D.
  world_object_state_set(o, (o->lit.state & ~0x67u) | 0x45u);
  return ZARN_OK;
}

void kick(RigidBody* b, const RigidHitRecord* hit) {
  b->contact_time = 0.0f;
  // Lighter bodies are thrown up harder, to a limit: mass 50 gives 200, while mass 5 would give
  // 1100 and is held to 600.
  float k = add(div(5000.0f, b->mass), 100.0f);
  if (greater(k, 600.0f)) k = 600.0f;
  for (int i = 0; i < 3; ++i) b->velocity[i] = mul(mul(hit->scale, hit->velocity[i]), 0.5f);
  b->velocity[2] = add(k, b->velocity[2]);
  b->velocity[3] = 0.0f;
  // Here the momenta come from the velocities, the reverse of derive. They must be set, since the
  // next derive overwrites the velocities from them.
  for (int i = 0; i < 3; ++i) b->momentum[i] = mul(b->velocity[i], b->mass);
  for (int i = 0; i < 3; ++i) b->angular_velocity[i] = mul(10.0f, hit->spin[i]);
  float inertia[9];
  invert3(b->world_inverse_inertia, inertia);
  mat3_mul_vec(inertia, b->angular_velocity, b->angular_momentum);
  // Starting the average at zero could end the motion on the first step: at 60, a speed of 200
  // would give only 0.05 x 40000 = 2000, below the calm limit.
  b->measure = motion_sum(b);
}

}  // namespace

int rigid_body_create(ActorController** slot, ActorSpawnContext* ctx, Actor* actor, const RigidBodySpec* spec,
                      const RigidContactRecord* contact, const RigidHitRecord* hit) {
  if (!slot || *slot || !ctx || !actor || !ctx->constants || !spec || !contact || !hit) return ZARN_EINVAL;
  if (!contact->object || !contact->block) return ZARN_EINVAL;
  // 1 / mass must stay finite and positive.
  if (!finite(spec->mass) || !greater(spec->mass, 0.0f)) return ZARN_EINVAL;
  WorldObject* o = actor_object(actor);
  ActorController* c;
  int rc = controller_new_linked(ctx, actor, o, CONTROLLER_RIGID_BODY, 1, &c);
  if (rc != ZARN_OK) return rc;
  rc = body_build(c, ctx, o, contact->block, contact->entry, spec->mass, spec->value);
  if (rc != ZARN_OK) {
    // The body is not attached yet when body_build fails, so only the controller is left to free.
    // The slot is written on success alone.
    controller_free(c);
    return rc;
  }
  kick(c->body, hit);
  *slot = c;
  return ZARN_OK;
}

int rigid_body_step_60(ActorController* c, const PhysicsStepRate* rate) {
  int rc = body_links(c);
  if (rc != ZARN_OK) return rc;
  Rates r;
  if ((rc = rates_of(rate, &r)) != ZARN_OK) return rc;
  if (rate->code != PHYSICS_RATE_60) return ZARN_ENOTSUP;
  const ControllerOwner* owner = controller_owner(c);
  // Refused while the owner is busy or the body is between its two stages, as a whole step would
  // then mix with a half-finished one.
  if ((owner && owner->step.busy) || c->body->stage != RIGID_STAGE_IDLE) return ZARN_EBUSY;
  int moved;
  return body_step(c, r, true, &moved);
}

int rigid_body_step(ActorController* c) {
  PhysicsStepRate rate;
  physics_rate_init(&rate, PHYSICS_RATE_60);
  return rigid_body_step_60(c, &rate);
}

int rigid_body_stage_free(ActorController* c, const PhysicsStepRate* rate, int* moved) {
  if (moved) *moved = 0;
  int rc = body_links(c);
  if (rc != ZARN_OK || !moved) return rc != ZARN_OK ? rc : ZARN_EINVAL;
  Rates r;
  if ((rc = rates_of(rate, &r)) != ZARN_OK) return rc;
  if (rate->code != PHYSICS_RATE_90 || !owner_active(c) || c->body->stage != RIGID_STAGE_IDLE || c->body->in_step)
    return ZARN_EBUSY;
  // Set before the step, so resting bodies and failed steps are marked too. It stays set through
  // both stages, and a second free stage is refused until it is cleared.
  c->body->in_step = 1;
  int free_moved = 0;
  rc = body_step(c, r, false, &free_moved);
  if (rc == ZARN_OK && free_moved) {
    // Only a body that moved waits for contact; a resting or sinking one stays idle.
    c->body->stage = RIGID_STAGE_FREE;
    *moved = 1;
  }
  return rc;
}

int rigid_body_stage_contact(ActorController* c, const PhysicsStepRate* rate) {
  int rc = body_links(c);
  if (rc != ZARN_OK) return rc;
  Rates r;
  if ((rc = rates_of(rate, &r)) != ZARN_OK) return rc;
  RigidBody* b = c->body;
  if (rate->code != PHYSICS_RATE_90 || !owner_active(c) || !b->in_step || b->stage != RIGID_STAGE_FREE)
    return ZARN_EBUSY;
  // While the ground query runs, this value makes stepping, checking and saving answer ZARN_EBUSY.
  // The stage returns to idle even after an error, so one failed query does not block the body.
  b->stage = RIGID_STAGE_CONTACT;
  rc = ground_contact(c, r);
  transform_update(c);
  b->stage = RIGID_STAGE_IDLE;
  return rc;
}

int controller_world_step(ActorController* c, const PhysicsStepRate* rate, int* moved) {
  if (moved) *moved = 0;
  if (!c || !rate || !moved) return ZARN_EINVAL;
  if (c->type == CONTROLLER_RIGID_BODY && rate->code == PHYSICS_RATE_90) {
    int rc = rigid_body_stage_free(c, rate, moved);
    // Records whether a contact stage is due; on failure moved is 0, so none is.
    c->contact = (uint32_t)*moved;
    return rc;
  }
  return controller_step_at_rate(c, rate, moved);
}

// Call only after a free stage that reported movement: a body that did not move answers
// ZARN_EBUSY, and other controller types ZARN_EINVAL.
int controller_contact_stage(ActorController* c, const PhysicsStepRate* rate) {
  return rigid_body_stage_contact(c, rate);
}

int rigid_body_check(ActorController* c) {
  int rc = body_links(c);
  if (rc != ZARN_OK) return rc;
  RigidBody* b = c->body;
  if (!b->object || !b->block) return ZARN_EINVAL;
  if (b->stage != RIGID_STAGE_IDLE) return ZARN_EBUSY;
  if (b->object->retired) return ZARN_ENODATA;
  const ControllerNeighbourOps* n = controller_neighbours();
  const RigidShapeEntry* entry = nullptr;
  rc = n->shape_entry(n->context, b->block, b->entry, &entry);
  // The entry is looked up again rather than kept, and a different identity means the block no
  // longer holds the shape this body was built from.
  if (rc != ZARN_OK || !entry || entry->identity != b->shape.identity) return ZARN_ENODATA;
  return n->collision_ready(n->context, b->collision_world);
}

// Gives back the block and the borrowed object, then clears the link, so a second call does
// nothing.
void rigid_body_release(ActorController* c) {
  if (!c || !c->body) return;
  RigidBody* b = c->body;
  const ControllerNeighbourOps* n = controller_neighbours();
  b->contact_link = nullptr;
  if (b->block) n->block_release(n->context, b->block);
  world_object_return(b->object);
  free(b);
  c->body = nullptr;
}

int rigid_body_finished(const ActorController* c) {
  return c && c->body && at_least(c->body->rest_timer, kFinishedAt);
}

// ---- replay record ---------------------------------------------------------------------------------

namespace {
// Floats travel as their bit patterns in little-endian order, so saving and restoring rounds
// nothing.
void put_f(uint8_t* p, float v) { store_le32(p, x87_bits32(v)); }
float get_f(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }
}  // namespace

int rigid_body_save(const ActorController* c, const ActorSpawnContext* ctx, void* stream) {
  int rc = body_links(c);
  if (rc != ZARN_OK || !stream) return rc != ZARN_OK ? rc : ZARN_EINVAL;
  const RigidBody* b = c->body;
  const ControllerNeighbourOps* n = controller_neighbours();
  if (b->stage != RIGID_STAGE_IDLE || !n->stream_accepted(n->context, stream)) return ZARN_EBUSY;
  const RigidShapeEntry* entry = nullptr;
  rc = n->shape_entry(n->context, b->block, b->entry, &entry);
  if (rc != ZARN_OK || !entry || entry->identity != b->shape.identity) return ZARN_ENODATA;
  uint32_t id = 0;
  if (!world_object_identity(ctx, b->object, &id)) return ZARN_ENODATA;
  // Layout: four vectors from 0, inverse mass at 64, block flag at 68, zeros at 72, ten floats
  // from 80, object handle at 120, entry index at 124. Velocities and world inertia are left out
  // because derive rebuilds them.
  uint8_t r[RIGID_RECORD_SIZE] = {};
  const float* vecs[4] = {b->centre, b->quat, b->momentum, b->angular_momentum};
  for (int v = 0; v < 4; ++v)
    for (int k = 0; k < 4; ++k) put_f(r + 16 * v + 4 * k, vecs[v][k]);
  put_f(r + 64, b->inverse_mass);
  // 0 names the object's own block.
  store_le32(r + 68, n->object_block(n->context, b->object) == b->block ? 0 : 1);
  // The order must match the list in rigid_body_restore, which also reads mass at 84 and value at
  // 88 directly.
  const float tail[10] = {b->measure,  b->mass,      b->value,     b->reserved, b->restitution,
                          b->friction, b->threshold, b->rest_timer, c->radius, b->contact_time};
  for (int k = 0; k < 10; ++k) put_f(r + 80 + 4 * k, tail[k]);
  store_le32(r + 120, id);
  store_le32(r + 124, b->entry);
  if (load_le32(r + 68) != 0) return ZARN_ENODATA;  // no stream resources for other blocks yet
  return controller_record_write(stream, r, sizeof r);
}

int rigid_body_restore(ActorController** slot, ActorSpawnContext* ctx, Actor* actor, void* stream) {
  if (!slot || *slot || !ctx || !actor || !stream) return ZARN_EINVAL;
  uint8_t r[RIGID_RECORD_SIZE];
  int rc = controller_record_read(stream, r, sizeof r);
  if (rc != ZARN_OK) return rc;
  WorldObject* o = world_handle_object(ctx, load_le32(r + 120), nullptr);
  // The record must name the very object this actor holds; another one is refused before anything
  // is created.
  if (!o || o != actor_object(actor)) return ZARN_ENODATA;
  const ControllerNeighbourOps* n = controller_neighbours();
  void* block = load_le32(r + 68) == 0 ? n->object_block(n->context, o) : nullptr;
  if (!block) return ZARN_ENODATA;
  const RigidShapeEntry* entry = nullptr;
  rc = n->shape_entry(n->context, block, load_le32(r + 124), &entry);
  // The entry index came from the stream, so the lookup's invalid argument is reported as a value
  // out of range.
  if (rc == ZARN_EINVAL) return ZARN_ERANGE;
  if (rc != ZARN_OK) return rc;
  ActorController* c;
  rc = controller_new_linked(ctx, actor, o, CONTROLLER_RIGID_BODY, 1, &c);
  if (rc != ZARN_OK) return rc;
  // Builds from the object's present pose with default restitution and friction; the recorded
  // values then replace them. There is no kick, since the momenta and the measure come from the
  // record.
  rc = body_build(c, ctx, o, block, load_le32(r + 124), get_f(r + 84), get_f(r + 88));
  if (rc != ZARN_OK) {
    controller_free(c);
    return rc;
  }
  RigidBody* b = c->body;
  float* vecs[4] = {b->centre, b->quat, b->momentum, b->angular_momentum};
  for (int v = 0; v < 4; ++v)
    for (int k = 0; k < 4; ++k) vecs[v][k] = get_f(r + 16 * v + 4 * k);
  b->inverse_mass = get_f(r + 64);
  float* tail[10] = {&b->measure,  &b->mass,      &b->value,      &b->reserved, &b->restitution,
                     &b->friction, &b->threshold, &b->rest_timer, &c->radius,   &b->contact_time};
  for (int k = 0; k < 10; ++k) *tail[k] = get_f(r + 80 + 4 * k);
  memcpy(b->shape.centre, b->centre, 16);
  // Both must come after all the loads, or the placement and velocities would still belong to the
  // freshly built body.
  transform_update(c);
  derive(b);
  *slot = c;
  return ZARN_OK;
}
