#include "scene/camera/camera_view_script.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float kTick = 0.016666668f;

// 23 bits of the generator as [1, 2), moved to [-1, 1).
float draw_unit(GameRandom* random) {
  const float u = x87_from_bits32((random_next(random) & 0x7FFFFFu) | 0x3F800000u);
  return mul(sub(sub(u, 1.0f), 0.5f), 2.0f);
}

float dist(float a, float b) {
  const float d = sub(a, b);
  return d < 0.0f ? -d : d;
}

}  // namespace

int camera_basis_rotate(float basis[16], const CameraWorldFrame* frame, float heading, float pitch, float roll) {
  if (!basis || !frame) return 22;
  float m[16];
  memcpy(m, basis, sizeof m);
  float r[16];
  const float* up = frame->axis_up;
  const float* side = frame->axis_y;
  const float* fwd = frame->axis_x;
  if (!mat4_from_axis_angle(r, up[0], up[1], up[2], -heading)) return 33;
  mat4_premul(m, r);
  if (!mat4_from_axis_angle(r, side[0], side[1], side[2], pitch)) return 33;
  mat4_premul(m, r);
  if (!mat4_from_axis_angle(r, fwd[0], fwd[1], fwd[2], roll)) return 33;
  mat4_premul(m, r);
  memcpy(basis, m, sizeof m);
  return 0;
}

void camera_script_shake_init(CameraScriptShake* s) {
  memset(s, 0, sizeof *s);
  s->offset_timer = s->roll_timer = 1.05f;
  s->offset_period = s->roll_period = 0.05f;
}

int camera_script_shake_step(CameraScriptShake* s, GameRandom* random, float a, float b) {
  if (!s || !random) return 22;
  s->offset_amplitude = a;
  s->roll_amplitude = b;
  if (a == 0.0f) {
    s->offset_timer = 0.0f;
    s->offset_start[0] = s->offset_start[1] = s->offset_end[0] = s->offset_end[1] = 0.0f;
  } else if (s->offset_timer > s->offset_period) {
    s->offset_start[0] = s->offset_end[0];
    s->offset_start[1] = s->offset_end[1];
    s->offset_end[0] = draw_unit(random);
    s->offset_end[1] = draw_unit(random);
    s->offset_timer = 0.0f;
  } else {
    s->offset_timer = add(s->offset_timer, kTick);
  }
  if (b == 0.0f) {
    s->roll_timer = 0.0f;
    s->roll_start = s->roll_end = 0.0f;
  } else if (s->roll_timer > s->roll_period) {
    s->roll_start = s->roll_end;
    float e = draw_unit(random);
    // A start that is not a number would never be left by 0.5; draw once then.
    if (s->roll_start == s->roll_start)
      while (dist(e, s->roll_start) < 0.5f) e = draw_unit(random);
    s->roll_end = e;
    s->roll_timer = 0.0f;
  } else {
    s->roll_timer = add(s->roll_timer, kTick);
  }
  return 0;
}

int camera_script_shake_offset(const CameraScriptShake* s, float heading, float pitch, float out[4], float* roll) {
  if (!s || !out || !roll) return 22;
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  *roll = 0.0f;
  if (s->offset_amplitude != 0.0f) {
    float sh = 0.0f, ch = 0.0f, sp = 0.0f, cp = 0.0f;
    if (!x87_sincos_f32(heading, &ch, &sh) || !x87_sincos_f32(pitch, &cp, &sp)) return 33;
    const float t = dvd(s->offset_timer, s->offset_period);
    const float side[4] = {sh, -ch, 0.0f, 0.0f};
    const float dir[4] = {mul(ch, cp), mul(sh, cp), -sp, 0.0f};
    // u = dir x side
    const float u[4] = {sub(mul(dir[1], side[2]), mul(dir[2], side[1])),
                        sub(mul(dir[2], side[0]), mul(dir[0], side[2])),
                        sub(mul(dir[0], side[1]), mul(dir[1], side[0])), 0.0f};
    const float k = mul(s->offset_amplitude, 10.0f);
    const float fs = mul(sub(s->offset_end[0], s->offset_start[0]), t);
    const float fu = mul(sub(s->offset_end[1], s->offset_start[1]), t);
    for (int i = 0; i < 3; i++) out[i] = mul(k, add(mul(side[i], fs), mul(u[i], fu)));
  }
  if (s->roll_amplitude != 0.0f) {
    const float t = dvd(s->roll_timer, s->roll_period);
    *roll = mul(mul(t, sub(s->roll_end, s->roll_start)), mul(s->roll_amplitude, 0.007853982f));
  }
  return 0;
}
