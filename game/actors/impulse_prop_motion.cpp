/*
 * Moves a prop on three damped springs, one for its height and two for its swing angles.
 * impulse_prop_motion_get adds the prop's own motion at a contact point to the contact, and
 * impulse_prop_contact_apply adds the contact's push to three inputs. impulse_state_step then uses
 * up those inputs and advances the state, and impulse_prop_part_transforms turns the resulting
 * height and angles into one matrix per model part.
 */
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller_internal.h"
#include "game/actors/impulse_prop.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

float limit_angle(float a) {
  const float top = x87_from_bits32(IMPULSE_SWING_LIMIT_BITS);
  if (greater(a, top)) return top;
  if (less(a, neg(top))) return neg(top);
  return a;
}

// One damped spring channel from its values before the step: the position moves by the
// old rate, the rate by the acceleration.
void channel_step(float h, float stiffness, float damping, float gain, float input, float offset, float* position,
                  float* rate) {
  float a = sub(sub(mul(gain, input), mul(stiffness, offset)), mul(damping, *rate));
  *position = add(*position, mul(h, *rate));
  *rate = add(*rate, mul(h, a));
}

float dot4(const float a[4], const float b[4]) {
  float d = mul(a[0], b[0]);
  for (int i = 1; i < 4; ++i) d = add(d, mul(a[i], b[i]));
  return d;
}

void row_of(const float m[16], int row, float out[4]) {
  memcpy(out, m + 4 * row, 12);
  out[3] = 0.0f;
}

}  // namespace

// The contacts of a step must be applied before this call, which clears the inputs so that none
// acts twice. The first spring works on the distance from rest1, the other two on the angles
// themselves.
int impulse_state_step(ImpulseState* s, uint32_t rate) {
  if (!s || (rate != 60 && rate != 90)) return ZARN_EINVAL;
  float h = S(x87_div_f32(1.0, x87_u32_to_f32(rate)));
  channel_step(h, s->k1, s->c1, s->g1, s->input1, sub(s->height1, s->rest1), &s->height1, &s->rate1);
  channel_step(h, s->k2, s->c2, s->g2, s->input2, s->angle2, &s->angle2, &s->rate2);
  channel_step(h, s->k2, s->c2, s->g2, s->input3, s->angle3, &s->angle3, &s->rate3);
  // Only the angles are held to the limit; rate2 and rate3 carry over unchanged.
  s->angle2 = limit_angle(s->angle2);
  s->angle3 = limit_angle(s->angle3);
  s->input1 = s->input2 = s->input3 = 0.0f;
  return ZARN_OK;
}

int impulse_state_step_rated(ImpulseState* s, const PhysicsStepRate* rate) {
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  if (!s) return ZARN_EINVAL;
  return impulse_state_step(s, physics_rate_value(rate));
}

int impulse_prop_part_transforms(const WorldObject* o, const ImpulseState* s, const float t[16], float* out,
                                 uint32_t count) {
  if (!o || !s || !t || (count && !out)) return ZARN_EINVAL;
  const WorldModel* m = o->model_link;
  if (!m) return count ? ZARN_EINVAL : ZARN_OK;
  if (count != m->node_count || count > m->matrix_count || (count && !m->parts)) return ZARN_EINVAL;
  float e[16], base[16];
  // The lift is relative to t: with t[14] at 2 and height1 at 2.5 it is 0.5, so under an upright t
  // the base ends at height 2.5.
  const float lift[3] = {0.0f, 0.0f, sub(s->height1, t[14])};
  int rc = euler_matrix(lift, s->angle2, s->angle3, 0.0f, e);
  if (rc != ZARN_OK) return rc;
  mat4_mul(base, e, t);
  for (uint32_t i = 0; i < count; ++i) {
    const float* src = m->parts[i];
    if (!src) return ZARN_ENODATA;
    float local[16];
    memcpy(local, src, 64);
    for (int k = 0; k < 3; ++k) local[12 + k] = mul(local[12 + k], o->lit.part_scale);
    int32_t parent = m->parents ? m->parents[i] : -1;
    // A parent must come before its child, because its finished matrix is read back from out.
    if (parent >= 0 && (uint32_t)parent >= i) return ZARN_ERANGE;
    mat4_mul(out + 16 * i, local, parent < 0 ? base : out + 16 * parent);
  }
  return ZARN_OK;
}

int impulse_prop_motion_get(Actor* a, const float t[16], ControllerContact* k) {
  ImpulseProp* p = impulse_prop_of(a);
  // A retiring prop answers busy before the other arguments are looked at.
  if (p && p->owner.retiring) return ZARN_EBUSY;
  if (!p || !p->object || !t || !k) return ZARN_EINVAL;
  const ImpulseState& s = p->state;
  float zw[4], yw[4], w[4], lever[4], spin[4];
  row_of(t, 2, zw);
  row_of(t, 1, yw);
  for (int i = 0; i < 3; ++i) {
    // The two swing rates turn about rows 2 and 1 of t, the same rows impulse_prop_contact_apply
    // projects its torque on.
    w[i] = add(mul(s.rate2, zw[i]), mul(s.rate3, yw[i]));
    lever[i] = sub(k->point[i], t[12 + i]);
  }
  w[3] = lever[3] = 0.0f;
  vec3_cross(lever, w, spin);
  for (int i = 0; i < 3; ++i) {
    k->velocity[i] = add(k->velocity[i], spin[i]);
    k->angular[i] = add(k->angular[i], w[i]);
  }
  k->velocity[2] = add(k->velocity[2], s.rate1);
  return ZARN_OK;
}

int impulse_prop_contact_apply(Actor* a, const float t[16], const ControllerContact* k, const float j[4]) {
  ImpulseProp* p = impulse_prop_of(a);
  if (p && p->owner.retiring) return ZARN_EBUSY;
  if (!p || !p->object || !t || !k || !j) return ZARN_EINVAL;
  ImpulseState& s = p->state;
  float zw[4], yw[4], g[4], jv[4], torque[4];
  row_of(t, 2, zw);
  row_of(t, 1, yw);
  for (int i = 0; i < 3; ++i) g[i] = sub(k->point[i], t[12 + i]);
  g[3] = 0.0f;
  memcpy(jv, j, 12);
  jv[3] = 0.0f;
  // The operand order pairs with lever and w in impulse_prop_motion_get: both lead to the same
  // triple product, so swapping the operands in one of them alone would reverse the sign of the
  // response.
  vec3_cross(jv, g, torque);
  s.input1 = add(s.input1, dot4(k->axis, j));
  s.input2 = add(s.input2, vec3_dot(zw, torque));
  s.input3 = add(s.input3, vec3_dot(yw, torque));
  return ZARN_OK;
}
