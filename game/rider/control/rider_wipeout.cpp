/*
 * Steps a crashed rider through a wipeout as a state machine held in wipeout_stage.
 * rider_wipeout_control checks its inputs, updates boost, lets the race-stop hook end the step,
 * feeds the recover meter and then runs one stage handler. Stage 0 turns the end of the crash clip
 * into spin and hands over to 1 (airborne) or 2 (sliding). Those two can swap until they lead to
 * 4, a get-up clip, or to 3, which returns the rider to ground or air riding. The first error is
 * kept in control_error and blocks later calls.
 */
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_crash.h"
#include "host/common/status.h"

using namespace control_math;

// Indexed by crash clip id minus 328, so it covers ids 328 to 361. The values are grounded slide
// clips; adding 11 gives the airborne counterpart, for example 362 becomes 373 and 372 becomes
// 383.
const int16_t RIDER_SLIDE_TABLE[34] = {362, 363, 364, 368, 366, 367, 370, 371, 365, 369, 362, 363,
                                       364, 368, 366, 371, 369, 365, 367, 370, 368, 369, 364, 366,
                                       371, 368, 368, 370, 363, 362, 368, 370, 372, 372};

namespace {

constexpr float kTurn = 6.2831855f;
constexpr uint64_t kResetPath = 1ull << 12;
constexpr uint64_t kRecover = 1ull << 13;

const RiderCrashOps* cops() { return rider_crash_ops(); }
void* cctx() { return rider_crash_ops()->context; }
const RiderControlOps* ops() { return rider_control_ops(); }
void* octx() { return rider_control_ops()->context; }

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
// These kinds play at rate 1, pass 0 to the landing sound, and let the slide and air stages make
// their decisions without waiting for the clip to finish.
bool soft_kind(int32_t kind) { return kind == 25 || kind == 29; }

struct Step {
  RiderControl* c;
  const RiderControlContext* ctx;
  float dt;
};

// Either condition is enough: a full meter, or a trigger that is not below 0. A negative trigger
// leaves the decision to the meter.
bool recover_now(const RiderControl* c) { return !lt(c->recover_meter, 1.0f) || !lt(c->recovery_trigger, 0.0f); }

int layer_kind(RiderControl* c, int32_t* kind) {
  *kind = 0;
  return ops()->anim_layer_kind(octx(), c->anim_player, 2, kind) != 0 ? ZARN_ENODATA : 0;
}

// A failed lookup becomes RIDER_ANIM_NONE instead of an error, so callers cannot tell it from a
// layer with no clip.
int32_t current_id(RiderControl* c) {
  int32_t id = RIDER_ANIM_NONE;
  if (ops()->anim_layer_clip(octx(), c->anim_player, 2, &id) != 0) return RIDER_ANIM_NONE;
  return id;
}

int clip_of(RiderControl* c, RiderClipState* out) {
  memset(out, 0, sizeof *out);
  return cops()->anim_clip(cctx(), c, out) != 0 ? ZARN_ENODATA : 0;
}

int pulse(RiderControl* c, float strength) {
  const RiderController* ctl = rider_controller_of(c);
  // A missing rumble hook is an error, not a silent skip, and through latch it halts the wipeout.
  if (ctl == nullptr || ctl->rumble_pulse == nullptr) return ZARN_ENODATA;
  ctl->rumble_pulse(c, strength);
  return 0;
}

int sustain(RiderControl* c, float level) {
  const RiderController* ctl = rider_controller_of(c);
  if (ctl == nullptr || ctl->rumble_decay == nullptr) return ZARN_ENODATA;
  ctl->rumble_decay(c, level);
  return 0;
}

int impact_pulse(RiderControl* c) {
  // Cleared before the pulse so that one impact is felt once, even if the pulse fails.
  c->impact_pending = 0;
  return pulse(c, length4(c->impact_vector));
}

int play(const Step& s, int32_t id) { return ops()->anim_play(octx(), s.c, s.ctx, id); }

int clip_rate_step(const Step& s, float* out) { return rider_wipeout_clip_rate(s.c, s.ctx, out); }

// Swaps between grounded (variant 0) and airborne (variant 1) versions of the current clip.
// Grounded 365 goes to airborne 376 and back; 384 goes to 379 in the air or 368 on the ground. An
// anchored board uses the fixed pair 372 and 383.
int slide_clip(const Step& s, int variant) {
  RiderControl* c = s.c;
  const int32_t a = current_id(c);
  int32_t target = a;
  if (c->body->board_anchor_set != 0) {
    target = variant == 1 ? 383 : 372;
  } else if (variant == 1) {
    if (in_range(a, 362, 371)) target = a + 11;
    else if (in_range(a, 384, 387)) target = a - 5;
  } else {
    if (in_range(a, 373, 382)) target = a - 11;
    else if (in_range(a, 384, 387)) target = a - 16;
  }
  // An unchanged id returns early so that a running clip is not restarted.
  if (target == a) return 0;
  int rc = play(s, target);
  float f = 0.0f;
  if (rc == 0) rc = clip_rate_step(s, &f);
  return rc;
}

int tumble_clip(const Step& s) {
  RiderControl* c = s.c;
  const int32_t a = current_id(c);
  if (!in_range(a, 328, 361)) return 0;
  int rc = play(s, RIDER_SLIDE_TABLE[a - 328] + (c->wipeout_stage == 1 ? 11 : 0));
  float f = 0.0f;
  if (rc == 0) rc = clip_rate_step(s, &f);
  return rc;
}

int recover_boost(const Step& s, bool flag) {
  int rc = 0;
  if (flag) {
    rc = ops()->hud_message_show(octx(), s.c, 33, 1.5f, 0);
    if (rc == 0) rc = rider_boost_add(s.c, s.ctx, 0.1f, 1);
    return rc;
  }
  return rider_boost_add(s.c, s.ctx, 0.0f, 1);
}

int race_stop(const Step& s, int32_t a, int32_t b) {
  int done = 0;
  // done matters just to the call in rider_wipeout_control, so the stage handlers drop it.
  return cops()->race_stop(cctx(), s.c, s.ctx, a, b, &done);
}

int get_up(const Step& s) {
  const int32_t id = s.c->body->board_anchor_set != 0 ? 409 : 410;
  int rc = rider_anim_play_aligned(s.c, s.ctx, id, rider_crash_tuning()->getup_clip_pick);
  // The stage moves on only after the clip has started; a failed play leaves it as it was.
  if (rc == 0) s.c->wipeout_stage = 4;
  return rc;
}

int loops_stop(const Step& s) {
  int rc = cops()->sound_loop_stop(cctx(), s.c, 0);
  if (rc == 0) rc = cops()->sound_loop_stop(cctx(), s.c, 1);
  return rc;
}

// w = 2k ((q - q0) x q*), its fourth lane 0.
void spin_of(const float q[4], const float q0[4], float k, float out[4]) {
  // qc is the conjugate, which is the inverse for a unit quaternion. Turning 0.1 rad about z in
  // 0.1 s (k = 10) gives a z lane of about 2 * 10 * 0.05 = 1 rad/s.
  float dq[4], qc[4] = {neg(q[0]), neg(q[1]), neg(q[2]), q[3]};
  sub4(dq, q, q0);
  float w[4];
  quat_multiply(dq, qc, w);
  scale4(out, w, mul(2.0f, k));
  out[3] = 0.0f;
}

int stage_tumble(const Step& s) {
  RiderControl* c = s.c;
  RiderBody* b = c->body;
  const ModelInstance* m = c->model;
  if (m == nullptr || m->world == nullptr || b->pivot_bone < 0 || (uint32_t)b->pivot_bone >= m->node_count ||
      b->link_bone < 0 || (uint32_t)b->link_bone >= m->node_count) {
    return ZARN_ENODATA;
  }
  RiderClipState clip;
  int rc = clip_of(c, &clip);
  if (rc != 0) return rc;
  const float p = dvd(clip.position, clip.length);
  const ModelPose& pivot = m->world[b->pivot_bone];
  const ModelPose& link = m->world[b->link_bone];
  // While the clip runs, both bone poses are recaptured until 95% of its length. The last capture
  // then stays fixed as the baseline for measuring motion at the clip's end.
  if (clip.motion == 0) {
    if (lt(p, 0.95f)) {
      c->tumble_progress = p;
      memcpy(&c->wipeout_anchors[0], &pivot, sizeof(Transform));
      memcpy(&c->wipeout_anchors[1], &link, sizeof(Transform));
    }
    return 0;
  }
  // The inverse of the real time since the capture; a clip that has not moved since (or
  // has no length) gives no spin rather than an infinite one.
  const float span = mul(sub(p, c->tumble_progress), clip.length);
  float k = 0.0f;
  if (gt(span, 0.0f)) {
    k = dvd(clip.rate, span);
    if ((x87_bits32(k) & 0x7F800000u) == 0x7F800000u) k = 0.0f;  // infinite or NaN
  }
  float w[4];
  spin_of(pivot.rotation, c->wipeout_anchors[0].orientation, k, w);
  if ((rc = rider_board_velocity_set(c, s.ctx, b->velocity, w)) != 0) return rc;
  int32_t kind = 0;
  if ((rc = layer_kind(c, &kind)) != 0) return rc;
  // For this kind the link bone's own motion since the capture is also passed on, as linear
  // velocity, spin and starting transform of the board contact.
  if (kind == 23) {
    float speed = 1.0f;
    if ((rc = cops()->anim_next_speed(cctx(), c, &speed)) != 0) return rc;
    float v[4], w2[4];
    sub4(v, link.position, c->wipeout_anchors[1].position);
    scale4(v, v, mul(speed, k));
    spin_of(link.rotation, c->wipeout_anchors[1].orientation, k, w2);
    Transform anchor;
    memcpy(&anchor, &link, sizeof anchor);
    rider_board_contact_set(c, v, w2, &anchor);
  }
  // Must be set before tumble_clip, which reads the stage to choose the table offset: clip 330
  // gives 364 in stage 2 and 375 in stage 1.
  c->wipeout_stage = c->board_airborne == 1 ? 1 : 2;
  if ((rc = tumble_clip(s)) != 0) return rc;
  if (c->wipeout_stage == 2) {
    if ((rc = layer_kind(c, &kind)) != 0) return rc;
    rc = cops()->sound_wipeout_land(cctx(), c, soft_kind(kind) ? 0 : 1);
  }
  return rc;
}

int stage_slide(const Step& s) {
  RiderControl* c = s.c;
  RiderBody* b = c->body;
  const float speed = length4(b->velocity);
  const int32_t local = c->rider->select.player_index;
  int rc = 0;
  if (local >= 0 && c->shake_enabled != 0) {
    if (local > 1) return ZARN_ENODATA;
    // A speed of 1388.9 gives 50 / 100, a strength of 0.5; the clamp tops out near 2777.8.
    const float strength = clamp_lo_hi(dvd(mul(speed, 0.036f), 100.0f), 0.0f, 1.0f);
    if ((rc = cops()->view_shake(cctx(), s.ctx, local, 4, strength)) != 0) return rc;
  }
  float f = 0.0f;
  if ((rc = clip_rate_step(s, &f)) != 0) return rc;
  // f is the clamped rate from 0.5 to 2, so the sustained rumble lies between 0.25 and 1.
  if ((rc = sustain(c, mul(f, 0.5f))) != 0) return rc;
  // A pending impact uses up this step; the decisions below wait for the next one.
  if (c->impact_pending != 0) return impact_pulse(c);
  const bool anchored = b->board_anchor_set != 0;
  if (anchored && lt(speed, 27.777779f)) {
    if ((rc = get_up(s)) != 0) return rc;
    return loops_stop(s);
  }
  int32_t kind = 0;
  if ((rc = layer_kind(c, &kind)) != 0) return rc;
  RiderClipState clip;
  if ((rc = clip_of(c, &clip)) != 0) return rc;
  if (clip.motion == 0 && !soft_kind(kind)) return 0;
  const bool recover = recover_now(c);
  // Kind 28 may leave the slide at a higher speed: at 1000 it stops being kept, while other kinds
  // keep sliding until below 694.44446.
  const float limit = kind == 28 ? 1666.6667f : 694.44446f;
  const bool keep = anchored ? !recover : (!lt(speed, limit) && !recover);
  if (keep) {
    if (c->board_airborne == 1) {
      if ((rc = slide_clip(s, 1)) != 0) return rc;
      c->wipeout_stage = 1;
      return loops_stop(s);
    }
    return clip.motion != 0 ? slide_clip(s, 0) : 0;
  }
  // An anchored rider gets here only when recovering, so the slow get-up below serves surface 18.
  // At 277.77777 or faster without recovery, the stage stays 2 and just the loops stop.
  if (b->surface_index == 18 || anchored) {
    if (recover) {
      if ((rc = race_stop(s, 0, 3)) != 0) return rc;
      if ((rc = recover_boost(s, true)) != 0) return rc;
    } else if (lt(speed, 277.77777f)) {
      if ((rc = get_up(s)) != 0) return rc;
    }
    return loops_stop(s);
  }
  if ((rc = recover_boost(s, recover)) != 0) return rc;
  if ((rc = layer_kind(c, &kind)) != 0) return rc;
  if (kind == 28 && (rc = cops()->sound_board_hit(cctx(), c, 1, 0)) != 0) return rc;
  const int32_t id = current_id(c);
  // Both ranges end in the same exit clips: 362 to 371 become 389 to 398, and 384 to 387 become
  // 395 to 398.
  if (in_range(id, 362, 371)) rc = play(s, id + 27);
  else if (in_range(id, 384, 387)) rc = play(s, id + 11);
  if (rc != 0) return rc;
  c->wipeout_stage = 3;
  return loops_stop(s);
}

int stage_air_tumble(const Step& s) {
  RiderControl* c = s.c;
  RiderBody* b = c->body;
  float f = 0.0f;
  int rc = clip_rate_step(s, &f);
  if (rc != 0) return rc;
  if (c->impact_pending != 0 && c->board_airborne == 0) {
    const float* n = b->ground_normal;
    const float iv = length4(c->impact_vector);
    int32_t kind = 0;
    // Picks a near-level surface hit almost straight on. With n = (0,0,1,0) and an impact of
    // (10,0,-100,0), the dot is -100 against a limit of about -90.4, so the rider gets up at once.
    if (gt(n[2], 0.9f) && lt(dot4(c->impact_vector, n), mul(-0.9f, iv))) {
      if ((rc = get_up(s)) != 0) return rc;
      // Keeps just the velocity along the unit normal: (300,0,-50,0) on level ground becomes
      // (0,0,-50,0), which removes the sideways slide.
      float along[4];
      scale4(along, n, dot4(b->velocity, n));
      copy4(b->velocity, along);
      rc = cops()->sound_grunt(cctx(), c);
    } else if ((rc = layer_kind(c, &kind)) != 0) {
      return rc;
    } else if (soft_kind(kind)) {
      const int32_t id = current_id(c);
      if (in_range(id, 379, 383) && (rc = play(s, id + 5)) != 0) return rc;
      if ((rc = cops()->sound_wipeout_land(cctx(), c, 0)) != 0) return rc;
      c->wipeout_stage = 2;
      rc = cops()->sound_grunt(cctx(), c);
    } else {
      RiderClipState clip;
      if ((rc = clip_of(c, &clip)) != 0) return rc;
      // The position is saved as a fraction because the new clip may have another length. At 0.4
      // of the old clip, a new length of 2.0 resumes at 0.8, hence the second clip_of after the
      // swap.
      const float p = dvd(clip.position, clip.length);
      if ((rc = slide_clip(s, 0)) != 0) return rc;
      if ((rc = clip_of(c, &clip)) != 0) return rc;
      if ((rc = cops()->anim_clip_position_set(cctx(), c, mul(p, clip.length))) != 0) return rc;
      if ((rc = cops()->sound_wipeout_land(cctx(), c, 1)) != 0) return rc;
      c->wipeout_stage = 2;
      rc = cops()->sound_grunt(cctx(), c);
    }
    if (rc != 0) return rc;
    return impact_pulse(c);
  }
  if (c->impact_pending != 0) return impact_pulse(c);
  int32_t kind = 0;
  if ((rc = layer_kind(c, &kind)) != 0) return rc;
  RiderClipState clip;
  if ((rc = clip_of(c, &clip)) != 0) return rc;
  if (clip.motion == 0 && !soft_kind(kind)) return 0;
  if (!recover_now(c)) {
    // Touching down without a pending impact moves to the slide stage with no landing sound.
    if (c->board_airborne == 0) {
      if ((rc = slide_clip(s, 0)) != 0) return rc;
      c->wipeout_stage = 2;
    } else if (clip.motion != 0) {
      rc = slide_clip(s, 1);
    }
    return rc;
  }
  if (b->board_anchor_set != 0) {
    if ((rc = race_stop(s, 0, 3)) != 0) return rc;
    return recover_boost(s, true);
  }
  if ((rc = recover_boost(s, true)) != 0) return rc;
  const int32_t id = current_id(c);
  // Airborne clips 373 to 382 map to their recovery clips 399 to 408; other ids keep playing while
  // stage 3 takes over.
  if (in_range(id, 373, 382) && (rc = play(s, id + 26)) != 0) return rc;
  c->wipeout_stage = 3;
  return 0;
}

int stage_settle(const Step& s) {
  RiderControl* c = s.c;
  RiderBody* b = c->body;
  int rc = 0;
  if (c->impact_pending != 0) {
    if ((rc = impact_pulse(c)) != 0) return rc;
    if ((rc = ops()->sound_land(octx(), c, 0.0f)) != 0) return rc;
  }
  RiderClipState clip;
  if ((rc = clip_of(c, &clip)) != 0) return rc;
  if (c->board_airborne == 0) {
    // The rumble fades as the clip plays, from 2 at the start through 0.5 at three quarters to 0
    // at the end.
    if ((rc = sustain(c, mul(2.0f, sub(1.0f, dvd(clip.position, clip.length))))) != 0) return rc;
    if (clip.motion == 0) return 0;
    if ((rc = play(s, 5)) != 0) return rc;
    if ((rc = rider_set_submode(c, s.ctx, RIDER_SUB_CRUISE)) != 0) return rc;
    return rider_set_mode(c, s.ctx, RIDER_MODE_GROUND);
  }
  if (clip.motion == 0) return 0;
  float value = 0.0f;
  // Passes 1 when the rider's stance differs from the default, 0 otherwise.
  const float stance = b->stance_flipped != b->stance_default ? 1.0f : 0.0f;
  if ((rc = rider_trick_value_begin(c, s.ctx, stance, 0.0f, &value)) != 0) return rc;
  if ((rc = play(s, 287)) != 0) return rc;
  if ((rc = rider_set_submode(c, s.ctx, RIDER_SUB_JUMP)) != 0) return rc;
  return rider_set_mode(c, s.ctx, RIDER_MODE_AIR);
}

// Waits for the get-up clip to end unless recovery cuts it short; recovery also earns the message
// and the 0.1 boost.
int stage_get_up(const Step& s) {
  RiderClipState clip;
  int rc = clip_of(s.c, &clip);
  if (rc != 0) return rc;
  const bool recover = recover_now(s.c);
  if (clip.motion == 0 && !recover) return 0;
  if ((rc = recover_boost(s, recover)) != 0) return rc;
  return race_stop(s, 0, 2);
}

int latch(RiderControl* c, int rc) {
  // Keeps the first error; a later one is returned but does not replace it.
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

}  // namespace

int rider_wipeout_clip_rate(RiderControl* c, const RiderControlContext* ctx, float* out) {
  if (out != nullptr) *out = 0.0f;
  if (c == nullptr || ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  RiderClipState clip;
  int rc = clip_of(c, &clip);
  if (rc != 0) return rc;
  // A contact length of 6.2831855 with a clip length of 1 gives rate 1; the clamp holds slow and
  // fast spins within 0.5 to 2.
  const float cr = clamp_lo_hi(dvd(mul(length4(c->board_contact_point), clip.length), kTurn), 0.5f, 2.0f);
  int32_t kind = 0;
  if ((rc = layer_kind(c, &kind)) != 0) return rc;
  float rate = cr;
  if (soft_kind(kind)) rate = 1.0f;
  else if (recover_now(c) && lt(cr, 2.0f)) rate = 2.0f;
  if ((rc = cops()->anim_clip_rate_set(cctx(), c, rate)) != 0) return rc;
  *out = cr;
  return 0;
}

int rider_wipeout_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || word == nullptr ||
      ctx->gameplay == nullptr || ctx->tuning == nullptr || ctx->settings == nullptr) {
    return ZARN_EINVAL;
  }
  if (rider_active_guard(c) != 0 || c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE ||
      c->rider->mode.submode != RIDER_SUB_WIPEOUT) {
    return ZARN_EBUSY;
  }
  if (c->control_error != 0) return c->control_error;
  const Step s = {c, ctx, ctx->step_rate == 90 ? 0.011111111f : kSixtieth};
  int rc = rider_boost_update(c, ctx, 0, 0);
  if (rc != 0) return latch(c, rc);
  int done = 0;
  rc = cops()->race_stop(cctx(), c, ctx, (*word & kResetPath) != 0 ? 1 : 0, 0, &done);
  // A race stop that reports done ends the step before any stage runs, with a result of 0.
  if (rc != 0 || done != 0) return latch(c, rc);
  // Stage 3 is already committed to leaving the wipeout, so it skips the meter and the recover
  // input.
  if (c->wipeout_stage == 3) return latch(c, stage_settle(s));
  const RiderCrashTuning* t = rider_crash_tuning();
  // Decay comes before the gain, so the fullness test below sees the net value for this step.
  c->recover_meter = float_approach(c->recover_meter, 0.0f, mul(t->meter_decay, s.dt));
  if ((*word & kRecover) != 0) {
    // Classes other than 0 and 2 share the middle gain. The gain is per second: 6 at 60 steps adds
    // 0.1 each step the bit is set.
    const int index = c->recovery_class == 0 ? 0 : (c->recovery_class == 2 ? 2 : 1);
    c->recover_meter = add(mul(t->mash_gain[index], s.dt), c->recover_meter);
    // The explicit NaN test keeps a broken meter from sounding the full cue.
    const bool full = !lt(c->recover_meter, 1.0f) && !x87_is_nan32(c->recover_meter);
    rc = cops()->sound_recover_cue(cctx(), c, full ? 1 : 0, c->recover_meter);
    if (rc != 0) return latch(c, rc);
  }
  switch (c->wipeout_stage) {
    case 0:
      rc = stage_tumble(s);
      break;
    case 1:
      rc = stage_air_tumble(s);
      break;
    case 2:
      rc = stage_slide(s);
      break;
    case 4:
      rc = stage_get_up(s);
      break;
    default:
      rc = 0;
      break;
  }
  return latch(c, rc);
}
