/*
 * Turns a contact into a signed kick that raises an amplitude capped at 1.0 and rebuilds the
 * velocity from it.
 */
#include "game/actors/controller_internal.h"
#include "game/actors/sway_strip.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

const float kVelocityScale = 0.1f;
const float kContactScale = 0.001f;

}  // namespace

void sway_spring_kick(SwaySpring* s, float x) {
  if (!s) return;
  float a = add(s->amplitude, x87_from_bits32(x87_bits32(x) & 0x7FFFFFFFu));
  if (greater(a, 1.0f)) a = 1.0f;
  s->amplitude = a;
  // A moving spring keeps its direction even when it is hit from the other side. At amplitude 0.5
  // and velocity 0, a kick of -0.2 gives 0.7 and -0.07.
  bool negative = x87_equal_f32(s->velocity, 0.0f) ? less(x, 0.0f) : less(s->velocity, 0.0f);
  s->velocity = mul(a, negative ? neg(kVelocityScale) : kVelocityScale);
}

void sway_spring_contact(SwaySpring* s, const ControllerContact* k) {
  if (!s || !k) return;
  int c = x87_compare_f32(s->amplitude, 1.0f);
  if (c != X87_LESS && c != X87_UNORDERED) return;
  float d = mul(k->axis[0], k->velocity[0]);
  for (int i = 1; i < 4; ++i) d = add(d, mul(k->axis[i], k->velocity[i]));
  sway_spring_kick(s, mul(mul(d, k->scalar), kContactScale));
  if (s->left == 0) s->left = SWAY_PASS_COUNTDOWN;
  if (s->right == 0) s->right = SWAY_PASS_COUNTDOWN;
}
