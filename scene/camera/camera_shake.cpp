/*
 * Shakes a view's look-at target and keeps its eye clear of terrain. Shake offers collect during a
 * tick, the strongest wins, and camera_view_shake_update turns it into an offset on the target and
 * then empties the offer, so offers must come before that call. The sight check lifts the eye by a
 * pull carried from tick to tick and, for held shots, replaces an eye that the target cannot see.
 * Functions with an int result return 0 for success and a code otherwise.
 */
#include <string.h>

#include "game/rider/body/rider_probes.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/chase_internal.h"
#include "scene/camera/cubic_spline.h"

using namespace chase;

static_assert(sizeof(PatchCellLink) <= CAMERA_PROBE_STATE_BYTES, "the view keeps the probe's terrain cell");

namespace {

constexpr float k_tick = 0.016666668f;

// Puts 23 random bits into the mantissa of a float from 1 up to 2, then subtracts 1, so the result
// is at least 0 and below 1. Bits 0x400000 make 1.5 and return 0.5.
float unit(GameRandom* random) {
  const uint32_t bits = (random_next(random) & 0x7FFFFFu) | 0x3F800000u;
  float f;
  memcpy(&f, &bits, sizeof f);
  return sub(f, 1.0f);
}

// r * (a - (-a)) + (-a)
float spread(float r, float a) { return add(mul(r, sub(a, -a)), -a); }

int phase_quiet(const uint32_t* race_flow) { return race_flow[0] != 0 && race_flow[0] < 10; }

PatchCellLink* kept_link(CameraView* view) { return reinterpret_cast<PatchCellLink*>(view->probe_state); }

}  // namespace

int camera_view_add_shake(CameraView* view, int32_t kind, float strength, float distance) {
  if (!view || !view->initialised || !view->world.race_flow || !view->core.tuning || kind < 0 || kind > 4) return 22;
  if (kind >= 1 && phase_quiet(view->world.race_flow)) return 0;
  const CameraShakeKind& k = view->core.tuning->shakes[kind];
  float f = 1.0f;
  // Full strength holds to half the range, then falls in a straight line to zero. With a range of
  // 1000, distance 500 gives 1 and 750 gives 0.5. A distance of zero skips the falloff.
  if (distance > 0.0f && k.range > 0.0f) f = clampf(sub(2.0f, dvd(add(distance, distance), k.range)), 0.0f, 1.0f);
  const float v = mul(mul(f, k.strength_scale), strength);
  if (v > view->shake_strength) {  // an equal later offer leaves the first
    view->shake_kind = kind;
    view->shake_strength = v;
  }
  // Set even when the offer lost or had no strength, because this flag alone decides whether the
  // update runs or fades the shake.
  view->shake_offered = 1;
  return 0;
}

int camera_view_shake_clear(CameraView* view) {
  if (!view) return 22;
  view->shake_kind = 0;
  view->shake_strength = 0.0f;
  view->shake_offered = 0;
  return 0;
}

// Seeds two groups of three channels, the second with half the period, spread and amplitude.
// Periods land between p and p + d, targets between -a and a, the third of each group 1.6 times
// wider. Reordering the draws would change the shake that a given random state produces.
int camera_shake_start(CameraShakeState* state, GameRandom* random, float p, float d, float a) {
  if (!state || !random) return 22;
  for (int half = 0; half < 2; half++) {
    const int o = 3 * half;
    for (int i = 0; i < 3; i++) state->period[o + i] = add(mul(unit(random), d), p);
    for (int i = 0; i < 3; i++) state->target[o + i] = spread(unit(random), i == 2 ? mul(a, 1.6f) : a);
    for (int i = 0; i < 3; i++) state->previous[o + i] = state->timer[o + i] = 0.0f;
    p = mul(p, 0.5f);
    d = mul(d, 0.5f);
    a = mul(a, 0.5f);
  }
  state->fade = 0.0f;
  return 0;
}

int camera_view_shake_update(CameraView* view) {
  if (!view || !view->initialised || !view->core.initialised || !view->world.race_flow || !view->core.tuning)
    return 22;
  CameraCore* core = &view->core;
  const CameraTuning* tuning = core->tuning;
  if (!(tuning->tuning_flags & CAMERA_TUNING_QUIET)) {
    const RiderControl* control = core->rider ? subject_control(core->rider) : nullptr;
    if (control && control->charge_level > 0.1f) {
      float velocity[4];
      if (int rc = camera_core_rider_velocity(core, velocity)) return rc;
      const float v = mul(len3(velocity), 0.036f);
      // Maps scaled speed 60 to 0 and 120 to 1: a speed of 90 gives 0.5 and kind 2, 105 gives 0.75
      // and kind 3. Below 60 the strength is 0, but outside the quiet phases the offer still
      // counts as made.
      const float s = v < 60.0f ? 0.0f : v > 120.0f ? 1.0f : dvd(sub(v, 60.0f), sub(120.0f, 60.0f));
      const int32_t kind = s > 0.7f ? 3 : s > 0.4f ? 2 : 1;
      if (int rc = camera_view_add_shake(view, kind, s, 0.0f)) return rc;
    }
  }
  const CameraShakeKind& k = tuning->shakes[view->shake_kind];
  CameraShakeState* st = &core->shake;
  GameRandom* random = view->world.random;
  if (view->shake_offered) {
    // Seeds the channels only on the first tick of a run of offers; reseeding on later ticks would
    // throw the motion back to its start.
    if (!view->shake_offered_last) {
      if (!random) return 120;
      camera_shake_start(st, random, k.base_period, k.period_spread, view->shake_strength);
    }
    st->fade = 0.0f;
  } else if (core->shake_active) {
    // The first tick without an offer starts a fade of 2 seconds, about 120 updates, during which
    // g falls from 1 to 0.
    st->fade = 2.0f;
  }
  core->shake_active = view->shake_offered;
  if (st->fade > 0.0f) st->fade = maxf(0.0f, sub(st->fade, k_tick));
  const float g = st->fade > 0.0f ? dvd(st->fade, 2.0f) : 1.0f;
  if (view->shake_offered || st->fade != 0.0f) {
    if (!random) return 120;
    for (int i = 0; i < 3; i++) st->timer[i] = add(st->timer[i], k_tick);
    for (int i = 0; i < 6; i++) {
      // The strength was zeroed at the end of the previous update, so during a fade a is 0 and a
      // channel that runs out gets 0 as its new target.
      float p = k.base_period, d = k.period_spread, a = view->shake_strength;
      if (i == 2 || i == 5) a = mul(a, 1.6f);
      if (i >= 3) {
        p = mul(p, 0.5f);
        d = mul(d, 0.5f);
        a = mul(a, 0.5f);
      }
      if (st->timer[i] > st->period[i]) {
        st->previous[i] = st->target[i];
        const float r1 = unit(random);
        const float r2 = unit(random);
        st->period[i] = add(mul(r1, d), p);
        st->target[i] = spread(r2, a);
        st->timer[i] = sub(st->timer[i], st->period[i]);
      }
    }
    float value[6];
    for (int i = 0; i < 6; i++) {
      const float w = smooth_step(0.0f, st->period[i], st->timer[i]);
      value[i] = add(mul(sub(1.0f, w), st->previous[i]), mul(w, st->target[i]));
    }
    const float offset[4] = {add(value[3], value[0]), add(value[4], value[1]), add(value[5], value[2]), 0.0f};
    float dt[4];
    vsub(dt, core->target, core->eye);
    // Kinds with the flag shake less when the eye is close: distance 50 multiplies the offset by
    // 5, 150 or more by 15. Other kinds use 15 throughout.
    const float dist = k.distance_flag ? minf(len3(dt), 150.0f) : 150.0f;
    float moved[4];
    vscale(moved, offset, mul(mul(dist, 0.1f), g));
    vadd(core->target, core->target, moved);
  }
  // An offer lasts one tick, but shake_kind stays, since the fade still reads that kind's periods
  // and distance flag.
  view->shake_offered_last = view->shake_offered;
  view->shake_offered = 0;
  view->shake_strength = 0.0f;
  return 0;
}

// out_hit receives the surface normal, not the hit point. The fraction starts at -1, and the
// callers below take only values above 0 as a hit. Both outputs stay unwritten when the probe
// fails.
int camera_view_probe_segment(CameraView* view, const float start[4], const float end[4], float out_hit[4],
                              float* out_fraction, int keep_state) {
  if (!view || !start || !end || !out_hit || !out_fraction || !view->world.collision) return 22;
  MotionSegment segment;
  if (int rc = motion_segment_init(&segment, start, end, 0.5f, 2)) return rc;
  CollisionHit hit;
  memset(&hit, 0, sizeof hit);
  float t = -1.0f;
  int rc;
  if (view->world.segment_probe)
    rc = view->world.segment_probe(view->world.collision, &segment, &hit, &t, keep_state ? view->probe_state : nullptr);
  else
    rc = player_world_segment_probe_linked(view->world.collision, &segment, &hit, &t,
                                           keep_state ? kept_link(view) : nullptr);
  if (rc) return rc;
  vcopy(out_hit, hit.normal);
  *out_fraction = t;
  return 0;
}

// The link lives inside the view, so it must leave its list before the view's memory goes. A
// replaced segment_probe may store other data in those bytes, so they are not read as a link then.
void camera_view_probe_release(CameraView* view) {
  if (view && !view->world.segment_probe && kept_link(view)->back) link_node_detach(kept_link(view));
}

int camera_view_line_of_sight(CameraView* view) {
  if (!view || !view->initialised || !view->world.collision || !view->shot_controller || !view->core.initialised ||
      !view->core.frame)
    return 22;
  CameraCore* core = &view->core;
  const CameraWorldFrame* frame = core->frame;
  const float* up = frame->axis_up;
  float saved_eye[4];
  vcopy(saved_eye, core->eye);
  float lift[4], e[4], u[4], dv[4];
  vscale(lift, up, view->los_pull);
  vadd(e, core->eye, lift);
  vsub(u, core->target, e);
  const float uh[4] = {u[0], u[1], 0.0f, 0.0f};
  vsub(dv, core->target, core->eye);
  const float distance = len3(dv);
  const float i_ratio = dvd(len3(uh), root(add(dot3(u, u), dot3(uh, uh))));
  // A level view has a ratio of about 0.707, which gives a reach of 424 and a clearance of 70.7.
  // Steeper views lengthen both, and the floor of 0.05 limits them to 6000 and 1000.
  const float m = maxf(i_ratio, 0.05f);
  const float reach = mul(dvd(1.0f, m), 300.0f);
  const float clearance = mul(dvd(1.0f, m), 50.0f);
  float c[4];
  cross3(c, u, up);
  const float s = dot3(view->last_hit_normal, c) > 0.0f ? -1.0f : 1.0f;
  const float c_len = len3(c);
  float side[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Eye straight above or below the target: no side to step to, the probe passes through E.
  if (c_len > 0.0f) vscale(side, c, dvd(mul(s, 50.0f), c_len));
  float top[4], bottom[4], a[4], b[4];
  vscale(top, up, reach);
  vadd(a, e, top);
  vadd(a, a, side);
  vsub(bottom, e, top);
  vadd(b, side, bottom);
  a[3] = b[3] = 1.0f;
  float normal[4];
  float f = -1.0f;
  if (int rc = camera_view_probe_segment(view, a, b, normal, &f, 1)) return rc;
  if (f > 0.0f) {
    vcopy(view->last_hit_normal, normal);
    const float nz = normal[2];
    // The probe runs from reach above the lifted eye to reach below it, so 0.5 is the eye's own
    // height and h the gap to the surface. In a level view f = 0.55 gives h = 42.4; over an
    // upward-facing surface that is 28.3 short of the clearance, and the pull grows by that much.
    if (f > 0.5f) {
      const float h = mul(sub(mul(2.0f, f), 1.0f), reach);
      if (nz > 0.0f) {
        if (h < clearance) view->los_pull = add(view->los_pull, sub(clearance, h));
      } else if (add(h, clearance) <= 150.0f) {
        // The eye is on the wrong side of a downward-facing surface and has to pass through it.
        // Moves above 150 are skipped so that a distant surface does not drag the eye.
        view->los_pull = sub(view->los_pull, add(h, clearance));
      }
    } else {
      const float h = mul(sub(1.0f, mul(2.0f, f)), reach);
      if (nz > 0.0f) {
        if (add(h, clearance) <= 150.0f) view->los_pull = add(view->los_pull, add(h, clearance));
      } else if (h < clearance) {
        view->los_pull = sub(view->los_pull, sub(clearance, h));
      }
    }
  }
  vscale(lift, up, view->los_pull);
  vadd(e, core->eye, lift);
  float w[4];
  vsub(w, core->target, e);
  const float w_len = len3(w);
  // A lifted eye on the target has no direction to keep the distance along: it stays.
  if (w_len > 0.0f && finite(w_len)) {
    float back[4];
    vscale(back, w, dvd(distance, w_len));
    const float w3 = core->eye[3];
    vsub(core->eye, core->target, back);
    core->eye[3] = w3;
  }
  // Lets the lift die away when nothing renews it; about half is left after 23 updates.
  view->los_pull = mul(view->los_pull, 0.97f);
  const CameraShotController* ctl = view->shot_controller;
  if ((ctl->flags & CAMERA_SHOT_HOLD) && ctl->current_code != SHOT_AUTOMATIC && ctl->current_code != SHOT_NEAR) {
    float from[4], hundred[4];
    vscale(hundred, up, 100.0f);
    vadd(from, core->target, hundred);
    from[3] = 1.0f;
    float to[4];
    vcopy(to, core->eye);
    to[3] = 1.0f;
    float hit_normal[4];
    float g = -1.0f;
    if (int rc = camera_view_probe_segment(view, from, to, hit_normal, &g, 0)) {
      vcopy(core->eye, saved_eye);
      return rc;
    }
    float safe[4];
    if (g > 0.0f) {
      // With no stored eye to trust yet, start from a default place beside and above the target;
      // otherwise stay at the stored eye.
      if (view->los_first) {
        float x180[4], up180[4];
        vscale(x180, frame->axis_x, 180.0f);
        vscale(up180, up, 180.0f);
        vadd(up180, up180, core->target);
        vadd(safe, x180, up180);
      } else {
        vcopy(safe, view->last_lifted_eye);
      }
      // The push off the surface is added once per blockage, because the stored eye already
      // contains it on the following ticks.
      if (!view->los_lifted) {
        float push[4];
        vscale(push, hit_normal, 50.0f);
        vadd(safe, safe, push);
      }
      view->los_lifted = 1;
      float d[4];
      vsub(d, core->target, safe);
      const float dx = d[0] < 0.0f ? -d[0] : d[0], dy = d[1] < 0.0f ? -d[1] : d[1];
      if (len3(d) < 2.0f || (dx < 1.0f && dy < 1.0f)) {
        float x100[4], up150[4];
        vscale(x100, frame->axis_x, 100.0f);
        vscale(up150, up, 150.0f);
        vadd(up150, core->target, up150);
        vadd(safe, x100, up150);
      }
    } else {
      view->los_lifted = 0;
      vcopy(safe, core->eye);
    }
    vcopy(core->eye, safe);
    vcopy(view->last_lifted_eye, safe);
    view->los_first = 0;
  } else {
    view->los_lifted = 0;
    view->los_first = 0;
  }
  return 0;
}
