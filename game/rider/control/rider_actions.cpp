// The targets the physics stages follow: steering, crouch and brake, the top speed, the
// boost meter and its cues, the rider event slot, the ground support spring, and the two
// halves of a jump launch with the trick landing commit.
#include <string.h>

#include "game/rider/control/control_math.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

// Slots of the body's control_block. The functions here read value and write target and step; they
// do not move value themselves.
enum : uint32_t { TURN = 0, BRAKE = 3, CROUCH = 4, SECOND = 5 };

RiderApproach* triple(RiderControl* c, uint32_t i) { return &c->body->control_block[i]; }

int inactive(const RiderControl* c) {
  return !c || !c->rider || !c->body || rider_check_active(c->rider, ZARN_EINVAL) != 0 || !c->physics_ready;
}

const float* up_row(const RiderControl* c) { return &c->body->world_matrix[8]; }

// The table weight of one speed table: crouch c and upper-row weight g over class k.
float table_speed(const float table[RIDER_TUNING_SPEED_ROWS][RIDER_TUNING_SPEED_COLUMNS], uint32_t lower,
                  uint32_t upper, uint32_t k, float cr, float g) {
  // Each class has two columns, the even one weighted by 1 - cr and the odd one by cr. The four
  // weights sum to 1: with cr 0.5 and g 1 the result is half us plus half uc, and the lower row
  // drops out.
  const float us = table[upper][k * 2], uc = table[upper][k * 2 + 1];
  const float ls = table[lower][k * 2], lc = table[lower][k * 2 + 1];
  const float nc = sub(1.0f, cr), ng = sub(1.0f, g);
  float s = mul(mul(cr, g), uc);
  s = add(s, mul(mul(nc, g), us));
  s = add(s, mul(mul(ng, cr), lc));
  return add(s, mul(mul(ng, nc), ls));
}

void horizontal(const float v[4], float out[4]) {
  out[0] = v[0];
  out[1] = v[1];
  out[2] = 0.0f;
  out[3] = 0.0f;
}

// v - (v . h) h, four lanes.
void reject(const float v[4], const float h[4], float out[4]) {
  // h must have unit length, or part of v along h remains. For example (3, 4) against (1, 0)
  // leaves (0, 4).
  float p[4];
  scale4(p, h, dot4(v, h));
  sub4(out, v, p);
}

}  // namespace

void rider_steer_set(RiderControl* c, const RiderControlTuning* t, float turn) {
  if (!c || !c->body || !t) return;
  RiderApproach* a = triple(c, TURN);
  const float speed = length4(c->body->velocity);
  // Below the full steering speed the turn shrinks in proportion: at half that speed a turn of 0.8
  // becomes 0.4.
  const float ratio = dvd(speed, mul(t->full_steer_kmh, kKmh));
  if (lt(ratio, 1.0f)) turn = mul(ratio, turn);
  // The rate grows with the distance still to go, and the 0.1 floor keeps the last stretch from
  // crawling. The surface factor comes after the clamp, so its result isn't held to these limits.
  float rate = clamp_lo_hi(mul(t->steer_gain, absf(sub(turn, a->value))), 0.1f, t->steer_rate_limit);
  const int32_t s = c->body->surface_index;
  if (s == 2 || s == 3 || s == 13) rate = mul(t->surface_steer_factor, rate);
  a->target = turn;
  a->step = mul(rate, kSixtieth);
}

void rider_steer_second_set(RiderControl* c, const RiderControlTuning* t, float turn) {
  if (!c || !c->body || !t) return;
  RiderApproach* a = triple(c, SECOND);
  const float rate =
      clamp_lo_hi(mul(t->second_steer_gain, absf(sub(turn, a->value))), 0.1f, t->second_steer_rate_limit);
  a->target = turn;
  a->step = mul(rate, kSixtieth);
}

void rider_crouch_brake_set(RiderControl* c, const RiderControlTuning* t, float cr, float br) {
  if (!c || !c->body || !t) return;
  RiderApproach* crouch = triple(c, CROUCH);
  RiderApproach* brake = triple(c, BRAKE);
  // The brake has to go before a crouch, and the crouch before a brake.
  if (gt(cr, 0.0f) && !is_zero(brake->value)) {
    // The requested crouch isn't stored here. The caller has to ask again on later steps until
    // is_zero accepts the brake value.
    brake->target = 0.0f;
    brake->step = mul(mul(1.0f, t->brake_rate), kSixtieth);
    return;
  }
  if (gt(br, 0.0f) && !is_zero(crouch->value)) {
    crouch->target = 0.0f;
    crouch->step = mul(mul(1.0f, t->crouch_rate), kSixtieth);
    return;
  }
  crouch->target = cr;
  float d = absf(sub(cr, crouch->value));
  if (lt(d, 0.1f)) d = 0.1f;
  crouch->step = mul(mul(d, t->crouch_rate), kSixtieth);
  float target = br;
  if (gt(br, 0.0f) && (gt(crouch->value, 0.0f) || lt(dot4(c->body->forward_axis, c->body->velocity), 0.0f))) {
    target = 0.0f;
  }
  // The side has hysteresis. Within 0.1 of zero the sign of turn picks it. Past -0.1 the brake
  // stays negative until turn reaches 0.1, so -0.5 with a turn of 0.05 stays negative, and past
  // 0.1 it stays positive whatever the turn.
  const float turn = triple(c, TURN)->value;
  // The brake leans to the side of the turn.
  if ((!gt(absf(brake->value), 0.1f) && lt(turn, 0.0f)) || (lt(brake->value, -0.1f) && lt(turn, 0.1f))) {
    target = neg(target);
  }
  brake->target = target;
  brake->step = mul(mul(clamp_lo_hi(absf(sub(target, brake->value)), 0.1f, 1.0f), t->brake_rate), kSixtieth);
}

// Blends a target from the slow and fast speed tables and eases top_speed toward it; air mode
// stores a fixed speed instead.
int rider_top_speed_update(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->body || !c->rider || !ctx || !ctx->tuning || !ctx->surface_table) return ZARN_EINVAL;
  const int32_t mode = c->rider->mode.mode;
  const uint32_t surface = (uint32_t)c->body->surface_index;
  if (mode == RIDER_MODE_GROUND && surface >= RIDER_SURFACE_ROWS) return ZARN_ERANGE;
  float w = 0.0f;
  int rc = rider_control_ops()->speed_attribute(rider_control_ops()->context, c, ctx, &w);
  if (rc != 0) return rc;
  // Not a no-op in float arithmetic: the round trip through 1.0 drops low bits of a small w, so
  // removing it can change the result.
  w = sub(add(w, 1.0f), 1.0f);
  float g = 1.0f;
  if (mode == RIDER_MODE_GROUND) memcpy(&g, ctx->surface_table + surface * RIDER_SURFACE_ROW_BYTES + 4, 4);
  uint32_t lower = 1, upper = 2;
  // A positive g weighs row 2 against row 1. Otherwise g is shifted up by one for rows 1 and 0:
  // -0.25 becomes 0.75, three quarters row 1 and one quarter row 0.
  if (!gt(g, 0.0f)) {
    g = add(g, 1.0f);
    lower = 0;
    upper = 1;
  }
  const float level = c->charge_level;
  // The levels 0.25, 0.625 and 1.0 set by rider_boost_step fall into classes 1, 2 and 3, and no
  // charge gives class 0.
  const uint32_t k = lt(level, 0.1f) ? 0 : lt(level, 0.4f) ? 1 : lt(level, 0.8f) ? 2 : 3;
  const float cr = mode == RIDER_MODE_GROUND ? triple(c, CROUCH)->value : 1.0f;
  const float slow = table_speed(ctx->tuning->speed_table_slow, lower, upper, k, cr, g);
  const float fast = table_speed(ctx->tuning->speed_table_fast, lower, upper, k, cr, g);
  if (mode == RIDER_MODE_AIR) {
    c->top_speed = 3333.3335f;  // 120 km/h
    return ZARN_OK;
  }
  c->ground_support_ratio = 0.0f;
  float target = mul(add(mul(sub(1.0f, w), slow), mul(fast, w)), kKmh);
  if (c->body->stance_flipped != c->body->stance_default && !gt(level, 0.0f)) target = mul(target, 0.98f);
  // Rising speed closes a tenth of the gap per call and falling speed three hundredths: from 1000
  // toward 2000 gives 1100, from 2000 toward 1000 gives 1970. The step isn't scaled by elapsed
  // time.
  const float k2 = lt(target, c->top_speed) ? 0.97f : 0.9f;
  c->top_speed = add(mul(sub(1.0f, k2), target), mul(k2, c->top_speed));
  if (c->boost_full_count >= 11 && gt(level, 0.0f) && !gt(c->top_speed, c->boost_speed_floor)) {
    c->top_speed = c->boost_speed_floor;
  }
  return ZARN_OK;
}

// There is one event slot, so a new post replaces a pending one. Kind 0 empties the slot and needs
// no session.
int rider_event_post(RiderControl* c, RaceSession* session, int32_t kind, float delay) {
  if (!c) return ZARN_EINVAL;
  if (kind == 0) {
    c->event_tick = -1;
    c->event_kind = 0;
    return ZARN_OK;
  }
  if (!session) return ZARN_ENODATA;
  // The factor is negative and the product is subtracted, so a delay of 0.5 s gives -30 and a tick
  // 30 later.
  c->event_tick = session_tick(session) - to_int(mul(delay, -60.0f));
  c->event_kind = kind;
  return ZARN_OK;
}

int rider_boost_step(RiderControl* c, const RiderControlTuning* t, int held, int pressed, uint32_t rate) {
  if (!t || inactive(c)) return ZARN_EINVAL;
  if (rate != 60 && rate != 90) return ZARN_EINVAL;
  const RiderControlOps* ops = rider_control_ops();
  if (pressed) c->effect_flags |= 1u << 28;
  if (held && gt(c->boost, 0.0f)) {
    if (is_zero(c->charge_level)) {
      // Chosen once, when a hold starts from zero charge, and kept while the meter drains. A boost
      // of 0.5 gives 0.625.
      c->charge_level = gt(c->boost, 0.6666667f) ? 1.0f : gt(c->boost, 0.33333334f) ? 0.625f : 0.25f;
      int rc = ops->charge_cue_start(ops->context, c, pressed);
      if (rc != 0) return rc;
    }
    if (is_zero(c->boost_lock) && c->boost_enable != 0 && c->boost_full_count <= 9) {
      const float step = rate == 60 ? kSixtieth : 0.011111111f;
      c->boost = sub(c->boost, mul(t->boost_drain, step));
    }
    return ZARN_OK;
  }
  if (held && pressed) {
    int rc = ops->empty_boost_cue(ops->context, c);
    if (rc != 0) return rc;
  }
  if (gt(c->charge_level, 0.0f)) {
    int rc = ops->charge_cue_end(ops->context, c);
    if (rc != 0) return rc;
  }
  c->charge_level = 0.0f;
  return ZARN_OK;
}

int rider_boost_update(RiderControl* c, const RiderControlContext* ctx, int held, int pressed) {
  if (!ctx) return ZARN_EINVAL;
  return rider_boost_step(c, ctx->control, held, pressed, ctx->step_rate);
}

int rider_boost_earn(RiderControl* c, const RiderControlContext* ctx, float amount, uint32_t mask) {
  if (!c || !ctx || !ctx->control) return ZARN_EINVAL;
  if (c->boost_enable == 3 || is_zero(amount)) return ZARN_OK;
  const RiderControlOps* ops = rider_control_ops();
  if (gt(amount, 0.0f)) {
    float v = 0.0f;
    int rc = ops->boost_attribute(ops->context, c, ctx, &v);
    if (rc != 0) return rc;
    // Interpolates a factor between 1 and boost_earn_bonus: with a bonus of 1.5, v 0.5 gives 1.25.
    // Losses skip it.
    amount = mul(add(mul(v, sub(ctx->control->boost_earn_bonus, 1.0f)), 1.0f), amount);
  }
  if ((mask & c->earn_mask) == 0) return ZARN_OK;
  int rc = ops->boost_gain_accent(ops->context, c, c->sound_system);
  if (rc != 0) return rc;
  c->boost = clamp_lo_hi(add(amount, c->boost), 0.0f, 1.0f);
  if (eq(c->boost, 1.0f) && gt(amount, 0.0f) && c->full_event_enable) {
    if (is_zero(c->boost_full_timer)) {
      rc = rider_event_post(c, ctx->session, 5, 0.0f);
      if (rc != 0) return rc;
    }
    // The first fill raises the count from 0 to 1. Counts 1 to 9 then get at least 20 on the
    // timer, and a count of 10 or more leaves it alone.
    if (c->boost_full_count <= 0) c->boost_full_count += 1;
    if (c->boost_full_count >= 1 && c->boost_full_count <= 9 && lt(c->boost_full_timer, 20.0f)) {
      c->boost_full_timer = 20.0f;
    }
  } else if (lt(amount, 0.0f) && c->boost_full_count <= 9) {
    c->boost_full_timer = 0.0f;
  }
  return ZARN_OK;
}

int rider_ground_support(RiderControl* c, float a, float b, float k, float d, float e, float f, float* out) {
  if (!c || !out) return ZARN_EINVAL;
  float r;
  if (gt(e, 0.0f)) {
    r = mul(mul(k, -0.033333f), e);
    if (gt(f, 0.0f)) r = sub(r, mul(f, d));
  } else if (lt(neg(a), e)) {
    r = sub(neg(dvd(mul(e, k), a)), mul(f, d));
  } else {
    // Past -a the force climbs from k to 3k at -b, leaving out the f * d term: at e = -a, ea is 0
    // and the factor 1, at -b it is 1 + 2. The middle branch also ends at k, so the two meet.
    // Needs b greater than a.
    if (lt(e, neg(b))) e = neg(b);
    const float ea = add(e, a);
    r = sub(mul(sub(1.0f, dvd(add(ea, ea), sub(b, a))), k), mul(f, d));
  }
  *out = r;
  const float ratio = neg(dvd(e, b));
  c->ground_support_ratio = gt(ratio, 0.0f) ? ratio : 0.0f;
  return ZARN_OK;
}

// First half of a launch: records the velocity before the impulse in rec, which
// rider_launch_finish reads, then writes the new velocity to the body.
int rider_launch_velocity(RiderControl* c, const RiderControlContext* ctx, float x, RiderLaunchRecord* rec) {
  if (!ctx || !ctx->control || !ctx->settings || !rec || inactive(c)) return ZARN_EINVAL;
  const RiderControlTuning* t = ctx->control;
  const RiderBodyConstants* k = ctx->settings;
  RiderBody* b = c->body;
  float v[4];
  copy4(v, b->velocity);
  copy4(rec->velocity, v);
  const float s = length4(v);
  rec->speed = s;
  rec->charge = x;
  rec->bent = 0;
  const float low = mul(t->jump_low_kmh, kKmh), high = mul(t->jump_high_kmh, kKmh);
  float J;
  if (lt(x, 0.0f)) {
    J = mul(t->jump_min_impulse_kmh, kKmh);
    c->takeoff_tick = -1;
  } else {
    // Squaring makes a half charge give a quarter of the ceiling. Below the limit speed that
    // ceiling runs linearly from low at rest to high at the limit; the clamp then keeps J between
    // the two.
    const float q = mul(x, x);
    if (gt(mul(t->jump_limit_kmh, kKmh), s)) {
      J = mul(add(mul(dvd(sub(t->jump_high_kmh, t->jump_low_kmh), t->jump_limit_kmh), s), low), q);
    } else {
      J = mul(mul(t->jump_high_kmh, q), kKmh);
    }
    J = clamp_lo_hi(J, low, high);
  }
  rec->cos50 = float_cos(0.87266463f);
  rec->cos70 = float_cos(1.2217305f);
  float p[4];
  if (c->rider->mode.mode == RIDER_MODE_MODE4) {
    scale4(p, up_row(c), J);
    add4(b->velocity, v, p);
    return ZARN_OK;
  }
  const float* n = b->ground_normal;
  const float* axis = b->forward_axis;
  float u[4];
  scale4(p, axis, 0.2f);
  add4(u, n, p);
  unit4(u, u, k);
  // n[2] is the cosine of the slope angle for a unit normal. kk is 0 at 50 degrees, 1 at 70 and
  // negative on gentler ground, which takes the plain push.
  const float kk = mul(sub(n[2], rec->cos50), dvd(1.0f, sub(rec->cos70, rec->cos50)));
  if (lt(axis[2], 0.0f) || lt(kk, 0.0f) || lt(v[2], 0.0f)) {
    scale4(p, u, J);
    add4(v, v, p);
  } else {
    // Riding up a slope steeper than 50 degrees: the launch bends toward the board.
    float h[4], ah[4], vh[4];
    horizontal(n, h);
    unit4(h, h, k);
    reject(axis, h, ah);
    unit4(ah, ah, k);
    reject(v, h, vh);
    unit4(vh, vh, k);
    const float sin0 = float_sin(0.0f), sin20 = float_sin(0.34906584f);
    float w = mul(mul(sub(ah[2], sin0), dvd(1.0f, sub(sin20, sin0))), kk);
    // w blends from the unbent velocity at 0 toward motion up the slope. The 0.95 cap keeps some
    // of the original velocity even past 70 degrees, where kk exceeds 1.
    if (!gt(w, 0.0f)) w = 0.0f;
    if (gt(w, 0.95f)) w = 0.95f;
    float d[4], q[4];
    scale4(d, u, sub(1.0f, w));
    scale4(q, ah, w);
    add4(d, d, q);
    unit4(d, d, k);
    scale4(v, v, sub(1.0f, w));
    scale4(q, vh, mul(s, w));
    add4(v, v, q);
    scale4(q, d, mul(J, 0.5f));
    add4(v, v, q);
    rec->bent = 1;
  }
  copy4(b->velocity, v);
  return ZARN_OK;
}

int rider_launch_finish(RiderControl* c, const RiderControlContext* ctx, uint32_t flags,
                        const RiderLaunchRecord* rec) {
  if (!ctx || !ctx->control || !ctx->settings || !ctx->session || !rec || inactive(c)) return ZARN_EINVAL;
  const RiderControlTuning* t = ctx->control;
  const RiderBodyConstants* k = ctx->settings;
  RiderBody* b = c->body;
  float l[4], gain[4], hg[4], hs[4];
  copy4(l, b->velocity);
  // On ground gentler than about 69 degrees, horizontal impulse that opposes the earlier travel is
  // taken back: nothing below half of top_speed, the whole above 70 percent. With top_speed 1000,
  // a speed of 600 removes half.
  if (lt(add(rec->cos70, 0.02f), b->ground_normal[2])) {
    sub4(gain, l, rec->velocity);
    horizontal(gain, hg);
    horizontal(rec->velocity, hs);
    if (lt(dot4(hs, hg), 0.0f)) {
      const float C = mul(c->top_speed, 0.5f), B = mul(c->top_speed, 0.7f);
      const float s = rec->speed;
      const float a = lt(s, C) ? 0.0f : gt(s, B) ? 1.0f : dvd(sub(s, C), sub(B, C));
      scale4(hg, hg, a);
      sub4(l, l, hg);
    }
  }
  float dir[4];
  const float* cn = c->contact_normal;
  if (!is_zero(cn[0]) || !is_zero(cn[1])) {
    horizontal(cn, dir);
    unit4(dir, dir, k);
  } else {
    copy4(dir, k->turn_axis_b);
  }
  copy4(c->slope_direction, dir);
  // A nearly horizontal contact normal, as from a wall: the body is moved 4 units along dir and
  // loses its speed along dir before the length is capped.
  if (lt(absf(cn[2]), 0.05f)) {
    float p[4];
    scale4(p, dir, 4.0f);
    add4(b->position, b->position, p);
    reject(l, dir, l);
    if ((flags & 0x20u) == 0) scale4(l, l, t->jump_brake_factor);
  }
  const float len = length4(l);
  if (gt(len, c->top_speed)) scale4(l, l, dvd(c->top_speed, len));
  const int32_t m = c->ground_material;
  if (!lt(rec->charge, 0.0f) && m != 11 && m != 12 && m != 13) {
    // Jumping soon after landing costs speed when the factor is below 1: it applies in full up to
    // jump_chain_first, then rises to 1 at jump_chain_second. Halfway, 0.8 becomes 0.9.
    const float secs = mul((float)(session_tick(ctx->session) - c->landing_tick), kSixtieth);
    float f = t->jump_chain_factor;
    if (gt(secs, t->jump_chain_first)) {
      float p = dvd(sub(secs, t->jump_chain_first), sub(t->jump_chain_second, t->jump_chain_first));
      if (gt(p, 1.0f)) p = 1.0f;
      f = add(mul(sub(1.0f, p), t->jump_chain_factor), p);
    }
    scale4(l, l, f);
  }
  copy4(b->velocity, l);
  float w[4];
  cross3(k->up_axis, l, w);
  const float wl = length4(w);
  c->launch_spin = 0.0f;
  if (gt(wl, 0.0f)) {
    float wn[4], x[4];
    scale4(wn, w, dvd(1.0f, wl));
    cross3(wn, b->ground_normal, x);
    c->launch_spin = mul(dot4(l, b->ground_normal), length4(x));
  }
  c->launched = gt(rec->charge, 0.0f) ? 1 : 0;
  return ZARN_OK;
}

int rider_landing_commit(RiderControl* c, const RiderControlContext* ctx, float a, float bb, float tc,
                         const void* impact, float strength) {
  if (!ctx || inactive(c) || c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE) return ZARN_EINVAL;
  if (c->control_error != 0) return c->control_error;
  const RiderControlOps* ops = rider_control_ops();
  void* feedback = c->rider->attached.trick_feedback;
  int rc = ZARN_OK;
  float points = 0.0f;
  uint32_t count0 = 0, count1 = 0;
  float totals0[2] = {0, 0}, totals1[2] = {0, 0};
  // The one-pass loop lets a failing step break to the shared exit, where the error is latched and
  // blocks later landings.
  do {
    if (!feedback) {
      rc = ZARN_ENODATA;
      break;
    }
    if ((rc = ops->trick_counts(ops->context, feedback, &count0, totals0)) != 0) break;
    const float flipped = c->body->stance_flipped != c->body->stance_default ? 1.0f : 0.0f;
    if ((rc = rider_trick_value_set(c, ctx, flipped, a, bb, tc, &points)) != 0) break;
    if ((rc = rider_score_event(c, ctx, 1)) != 0) break;
    if ((rc = ops->trick_counts(ops->context, feedback, &count1, totals1)) != 0) break;
    const uint32_t n = count1 > count0 ? count1 - count0 : 0;
    if (n > 0 && c->boost_full_count <= 9) {
      // Caps the count at 10: at 8 with five new tricks, room is 2. Reaching 10 starts the timer
      // at 60.
      const uint32_t room = (uint32_t)(10 - c->boost_full_count);
      c->boost_full_count += (int32_t)(n < room ? n : room);
      if (c->boost_full_count == 10) c->boost_full_timer = 60.0f;
    }
    if ((rc = ops->effect_impact_note(ops->context, c, impact)) != 0) break;
    if (c->body->human) {
      int32_t kind = 0;
      if (gt(totals1[0], totals0[0])) {
        kind = 3;
      } else if (n > 0) {
        kind = 2;
      } else {
        int32_t reached = 0;
        if ((rc = rider_level_check(c, ctx, sub(totals1[1], totals0[1]), &reached)) != 0) break;
        if (reached) kind = 1;
      }
      if (kind != 0 && (rc = rider_event_post(c, ctx->session, kind, 0.0f)) != 0) break;
    }
    // Runs after the count update, so a timer of 60 set above keeps a full meter from posting
    // event 5 over the landing event in the single slot.
    if ((rc = rider_boost_earn(c, ctx, points, 1)) != 0) break;
    if (gt(points, 0.0f)) c->spin_boost_timer = 0.0f;
    if ((rc = ops->rumble_pulse(ops->context, c, mul(strength, 0.5f))) != 0) break;
    rc = ops->sound_land(ops->context, c, points);
  } while (false);
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}
