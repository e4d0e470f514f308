// The handplant's control handler, the balance hold, the phase animations and the
// submode's entry step.
#include "game/rider/physics/handplant_control.h"

#include "game/actors/actor_math.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/physics/submode_utils.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;

// Carries a handplant from its entry to the landing as a small state machine over
// motion.handplant_phase. handplant_submode_enter starts phase 1, and handplant_control then
// advances it per call: phase 1 leads to a balance hold (2) or straight to an exit (3), the hold
// ends in exit 4, 5 or 6, and an exit hands the rider to the air, a grind or the ground. The trick
// record carries the side, the hold time and the smoothed lean between calls, while the body's
// control block carries the balance itself. Animation, pose and scoring calls go through g_ops and
// the rider control table.
const HandplantPhaseEntry HANDPLANT_PHASE_TABLE[HANDPLANT_PHASES] = {
    {{438, 438}, 0}, {{44, 39}, 0}, {{45, 40}, 0}, {{46, 41}, 1}, {{47, 42}, 0}, {{48, 43}, 1}, {{47, 42}, 0},
};

namespace {

constexpr float kFrame = 0.016666668f;
constexpr float kPi = 3.1415927f;

int un_state(void*, RiderControl*, const RiderControlContext*, HandplantLayerState*) { return ZARN_ENOTSUP; }
int un_speed(void*, RiderControl*, const RiderControlContext*, float) { return ZARN_ENOTSUP; }
int un_begin(void*, RiderControl*, const RiderControlContext*, int32_t, float*) { return ZARN_ENOTSUP; }
int un_value(void*, RiderControl*, const RiderControlContext*, float*) { return ZARN_ENOTSUP; }
int un_place(void*, RiderControl*, const RiderControlContext*, float*, float*) { return ZARN_ENOTSUP; }
int un_grind(void*, RiderControl*, const RiderControlContext*, int*) { return ZARN_ENOTSUP; }
int un_duration(void*, RiderControl*, const RiderControlContext*, int32_t, float*) { return ZARN_ENOTSUP; }
int un_cue(void*, RiderControl*, const RiderControlContext*) { return ZARN_ENOTSUP; }

// Positional, in the member order of HandplantControlOps; un_speed serves both the layer speed and
// the player speed. These entries leave their outputs unwritten, which is why callers zero their
// local results first.
const HandplantControlOps kUnbuilt = {nullptr, un_state, un_speed, un_begin, un_value,
                                      un_place, un_grind, un_duration, un_speed, un_cue};
const HandplantControlOps* g_ops = &kUnbuilt;

// Passes the table's own context as the first argument. g_ops needs no null test, because the
// install call replaces null with kUnbuilt.
#define HOPS(name, ...) g_ops->name(g_ops->context, __VA_ARGS__)

bool context_ok(const RiderControlContext* ctx) {
  return ctx != nullptr && ctx->gameplay != nullptr && ctx->tuning != nullptr && ctx->settings != nullptr;
}

// Sets the goal and the step but leaves the value, so the channel moves on from where it stands
// without a jump.
void channel(RiderApproach* a, float step, float target) {
  a->step = step;
  a->target = target;
}

// Zero counts as positive, which the balance step relies on to tip a perfectly centred rider.
float sign_of(float v) { return lt(v, 0.0f) ? -1.0f : 1.0f; }

int award(RiderControl* c, const RiderControlContext* ctx, float value) {
  return rider_boost_add(c, ctx, value, 1);
}

// Waits for the animation to wrap, then picks the branch. Input bit 13 held with hp_fast at 0
// gives phase 2 and trick 1; anything else gives phase 3 and trick 2. The new phase is stored
// before the calls that can fail, so it stays advanced after an error.
int phase_one(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w, const HandplantLayerState* l) {
  if (!l->wrapped) return ZARN_OK;
  Rider* r = c->rider;
  HandplantTrick* t = handplant_trick(r);
  const int balance = ((*w >> 13) & 1u) != 0 && t->hp_fast == 0;
  const int32_t next = balance ? 2 : 3;
  r->motion.handplant_phase = next;
  float value = 0.0f;
  int rc = HOPS(trick_begin, c, ctx, balance ? 1 : 2, &value);
  if (rc == ZARN_OK) rc = award(c, ctx, value);
  if (rc == ZARN_OK) rc = handplant_anim_phase_play(c, ctx, next, t->hp_side);
  // Up to here hp_hold held the time planned for phase 1; from now on it counts the seconds of
  // balance.
  t->hp_hold = 0.0f;
  return rc;
}

int phase_two(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  PhysicsStepRate rate;
  // Any step rate other than 90 is treated as 60.
  physics_rate_init(&rate, ctx->step_rate == 90 ? PHYSICS_RATE_90 : PHYSICS_RATE_60);
  int done = 0;
  int rc = handplant_balance_step(c, handplant_tuning(), (uint32_t)*w, &done, &rate);
  if (rc != ZARN_OK || !done) return rc;
  RiderBody* b = c->body;
  // The entry receives the body's own position and orientation arrays, so the world matrix has to
  // be rebuilt right after it.
  if ((rc = HOPS(pose_place, c, ctx, b->position, b->orientation)) != ZARN_OK) return rc;
  if ((rc = rider_update_transform(b, ctx->settings->rsqrt_three, ctx->settings->rsqrt_half)) != ZARN_OK) return rc;
  // Clears value, step and target together. Channel 8 holds the balance, and it can go now because
  // the balance step has already chosen the exit phase from it.
  for (uint32_t i : {0u, 2u, 8u}) b->control_block[i] = RiderApproach{};
  return handplant_anim_phase_play(c, ctx, c->rider->motion.handplant_phase, handplant_trick(c->rider)->hp_side);
}

// Runs on each call of an exit phase until the submode changes. The mode is read afresh at each
// stage, since the calls in between can change it.
int phase_exit(RiderControl* c, const RiderControlContext* ctx, const HandplantLayerState* l) {
  Rider* r = c->rider;
  int rc = ZARN_OK;
  // The mode works as a latch: once the rider is in the air mode this block is skipped, so the
  // exit value is awarded a single time.
  if (r->mode.mode == RIDER_MODE_HANDPLANT) {
    float value = 0.0f;
    if ((rc = HOPS(exit_trick_value, c, ctx, &value)) != ZARN_OK || (rc = award(c, ctx, value)) != ZARN_OK ||
        (rc = rider_set_mode(c, ctx, RIDER_MODE_AIR)) != ZARN_OK) {
      return rc;
    }
  }
  if ((l->fired & 2u) != 0) {
    int started = 0;
    // A grind that starts takes the rider over, and nothing further may be played or set for the
    // handplant.
    if ((rc = HOPS(grind_try, c, ctx, &started)) != ZARN_OK || started) return rc;
    if (r->mode.mode == RIDER_MODE_GROUND) {
      if ((rc = rider_anim_play_id(c, ctx, HANDPLANT_EXIT_GROUND)) != ZARN_OK) return rc;
      return rider_set_submode(c, ctx, RIDER_SUB_CRUISE);
    }
  }
  const AirborneMotion* m = c->airborne_motion;
  if (r->mode.mode == RIDER_MODE_AIR && m != nullptr &&
      (m->state == AIRBORNE_LANDING_PREDICTED || m->state == AIRBORNE_FORCED)) {
    const float h = sub(m->predicted_time, m->time);
    if (gt(h, 0.0f)) {
      // Fits the rest of the animation to the time left before the landing: 0.6 s of animation
      // with 0.4 s to go plays at 1.5. With 0.1 s to go the result of 6 is held to 2. An h of zero
      // or less is skipped, which also avoids the division.
      const float speed = float_clamp(dvd(sub(l->duration, l->time), h), 0.5f, 2.0f);
      if ((rc = HOPS(layer_speed_set, c, ctx, speed)) != ZARN_OK) return rc;
    }
  }
  if (l->wrapped) {
    // The animation has run out, so the submode ends whatever the mode is; any mode but air takes
    // the ground exit.
    const int air = r->mode.mode == RIDER_MODE_AIR;
    if ((rc = rider_anim_play_id(c, ctx, air ? HANDPLANT_EXIT_AIR : HANDPLANT_EXIT_GROUND)) != ZARN_OK) return rc;
    return rider_set_submode(c, ctx, air ? RIDER_SUB_AIRBORNE : RIDER_SUB_CRUISE);
  }
  return ZARN_OK;
}

}  // namespace

const HandplantControlOps* handplant_control_ops_unbuilt(void) { return &kUnbuilt; }
// Stores the pointer itself, so the table must outlive its use; null brings back the unbuilt
// entries.
const HandplantControlOps* handplant_control_ops_install(const HandplantControlOps* ops) {
  const HandplantControlOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}
const HandplantControlOps* handplant_control_ops(void) { return g_ops; }

int handplant_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  if (c == nullptr || ctx == nullptr || w == nullptr || c->rider == nullptr || c->body == nullptr ||
      !context_ok(ctx)) {
    return ZARN_EINVAL;
  }
  Rider* r = c->rider;
  if (r->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE || r->mode.submode != RIDER_SUB_HANDPLANT) {
    return ZARN_EINVAL;
  }
  // An error kept earlier is returned again before any phase work, so a failed handplant does not
  // go on from a half-changed state.
  if (const int sticky = rider_sticky_error(r); sticky != 0) return sticky;
  if (c->anim_player == nullptr || r->attached.trick_feedback == nullptr) return ZARN_ENODATA;
  int taken = 0;
  // Input bit 12 asks for a reset. Once the reset is taken the rider is no longer this handler's,
  // so the phase is not run.
  int rc = rider_reset_begin(c, ctx, (int)((*w >> 12) & 1u), 0, &taken);
  if (rc != ZARN_OK || taken) return rc;
  HandplantLayerState l{};
  if ((rc = HOPS(layer_state, c, ctx, &l)) != ZARN_OK) return rider_error_keep(c->rider, rc);
  switch (r->motion.handplant_phase) {
    case 1: return rider_error_keep(c->rider, phase_one(c, ctx, w, &l));
    case 2: return rider_error_keep(c->rider, phase_two(c, ctx, w));
    // Takes phases 3 to 6, and also any value outside 1 and 2.
    default: return rider_error_keep(c->rider, phase_exit(c, ctx, &l));
  }
}

// Advances the hold by one step, or ends it by setting the exit phase and *done. The balance is
// unstable by design of the targets: channel 8 is sent toward -1 or 1, and the player has to steer
// against it.
int handplant_balance_step(RiderControl* c, const HandplantTuning* t, uint32_t input, int* done,
                           const PhysicsStepRate* rate) {
  if (done != nullptr) *done = 0;
  if (c == nullptr || t == nullptr || done == nullptr || rate == nullptr || c->rider == nullptr ||
      c->body == nullptr) {
    return ZARN_EINVAL;
  }
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  Rider* r = c->rider;
  HandplantTrick* h = handplant_trick(r);
  RiderApproach* block = c->body->control_block;
  const float scale = r->motion.time_scale;
  const float d60 = mul(scale, kFrame);
  // Two step lengths are kept: d60 sizes the steps of the control channels at either rate, while d
  // is the real step that adds up the hold time and moves the lean.
  const float d = physics_rate_value(rate) == 60 ? d60 : mul(scale, rate->step_seconds);
  h->hp_hold = add(h->hp_hold, d);
  const float b = block[8].value;
  const float mag = absf(b);
  // The hold ends when bit 13 is released or the balance reaches 1 on either side.
  if (((input >> 13) & 1u) == 0 || !lt(mag, 1.0f)) {
    // With hp_object set, a release at a balance of 0.2 gives phase 6, while 0.3 falls through to
    // the side test.
    if (h->hp_object != 0 && lt(mag, 0.25f)) {
      r->motion.handplant_phase = 6;
    } else {
      // The sides are not split at zero: -0.3 gives phase 4, but -0.03 gives phase 5 like a
      // positive balance.
      r->motion.handplant_phase = lt(b, -0.05f) ? 4 : 5;
    }
    *done = 1;
    return ZARN_OK;
  }
  float stick = input_unpack6(input, 14);
  // The two reversals cancel out, so a flipped stance on side 1 reads the stick as it came.
  if (c->body->stance_flipped) stick = neg(stick);
  if (h->hp_side == 1) stick = neg(stick);
  // At a time scale of 1 this is about 0.083 per frame, or 5 units a second.
  channel(&block[7], mul(d60, 5.0f), stick);
  // The lean follows the stick at a limited rate, so a quick flick does not reverse the balance at
  // once.
  h->hp_lean_input = float_approach(h->hp_lean_input, stick, mul(t->hp_lean_rate, d));
  float direction;
  if (lt(h->hp_lean_input, 0.0f)) {
    direction = -1.0f;
  } else if (gt(h->hp_lean_input, 0.0f)) {
    direction = 1.0f;
  } else if (!gt(h->hp_hold, t->hp_hold_min) && is_zero(b)) {
    // The lean is zero in this branch, so the target is 0 and the rider stays centred until
    // hp_hold_min has passed. After that sign_of tips the rider further to the side already taken.
    direction = h->hp_lean_input;
  } else {
    direction = sign_of(b);
  }
  // Runs from 0 to 1 over hp_ramp_time, which must not be zero. With a ramp of 4 s and a hold of 1
  // s, k is 0.25 and a is 0.75 of hp_gain_a0 plus 0.25 of hp_gain_a1.
  float k = mul(dvd(1.0f, t->hp_ramp_time), h->hp_hold);
  if (gt(k, 1.0f)) k = 1.0f;
  const float a = add(mul(sub(1.0f, k), t->hp_gain_a0), mul(t->hp_gain_a1, k));
  const float cg = add(mul(sub(1.0f, k), t->hp_gain_b0), mul(t->hp_gain_b1, k));
  // Mixes the two gains by the balance: at 0.2 the speed is 0.8 a + 0.2 cg, so cg matters more the
  // further the rider has tipped.
  const float speed = add(mul(sub(1.0f, mag), a), mul(cg, mag));
  channel(&block[8], mul(speed, d60), direction);
  return ZARN_OK;
}

int rider_anim_play_id(RiderControl* c, const RiderControlContext* ctx, int32_t anim) {
  if (c == nullptr || ctx == nullptr) return ZARN_EINVAL;
  const RiderControlOps* ops = rider_control_ops();
  return ops->anim_play(ops->context, c, ctx, anim);
}

// Plays the table's animation for a phase and side, turning the body first where the table asks
// for it. Phase 5 on side 1 turns and plays 43; phase 4 on side 1 plays 42 with no turn.
int handplant_anim_phase_play(RiderControl* c, const RiderControlContext* ctx, int32_t phase, int32_t side) {
  if (c == nullptr || ctx == nullptr || c->body == nullptr || ctx->settings == nullptr) return ZARN_EINVAL;
  if (phase < 0 || phase >= HANDPLANT_PHASES || side < 0 || side > 1) return ZARN_EINVAL;
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  const HandplantPhaseEntry& e = HANDPLANT_PHASE_TABLE[phase];
  int rc = ZARN_OK;
  if (e.half_turn) {
    RiderBody* b = c->body;
    // A quaternion with w = 0 and z = 1 is a rotation of 180 degrees about the z axis. The product
    // goes to q first, so the orientation is not overwritten while it is still being read.
    const float half_turn[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    float q[4];
    quat_multiply(half_turn, b->orientation, q);
    copy4(b->orientation, q);
    if ((rc = rider_update_transform(b, ctx->settings->rsqrt_three, ctx->settings->rsqrt_half)) != ZARN_OK) return rc;
    const RiderControlOps* ops = rider_control_ops();
    // The same half turn again, given as an angle in radians.
    if ((rc = ops->scope_apply_pose(ops->context, c, ctx, kPi)) != ZARN_OK) return rc;
  }
  return rider_anim_play_id(c, ctx, e.anim[side]);
}

// Expects hp_side and hp_hold to be filled in already; hp_hold is the time phase 1 has to last.
int handplant_submode_enter(RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr || c->body == nullptr || !context_ok(ctx)) {
    return ZARN_EINVAL;
  }
  Rider* r = c->rider;
  HandplantTrick* h = handplant_trick(r);
  if (h->hp_side < 0 || h->hp_side > 1) return ZARN_EINVAL;
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  const HandplantTuning* t = handplant_tuning();
  channel(&c->body->control_block[0], t->hp_meter_rate, 0.0f);
  channel(&c->body->control_block[1], t->hp_meter_rate, 0.0f);
  r->motion.handplant_phase = 1;
  int rc = HOPS(start_cue, c, ctx);
  if (rc != ZARN_OK) return rc;
  const int32_t anim = HANDPLANT_PHASE_TABLE[1].anim[h->hp_side];
  float duration = 0.0f;
  if ((rc = HOPS(anim_duration, c, ctx, anim, &duration)) != ZARN_OK) return rc;
  // An animation of 0.5 s with an hp_hold of 0.25 s plays at speed 2, so it ends when the hold
  // time does.
  if ((rc = HOPS(player_speed_set, c, ctx, dvd(duration, h->hp_hold))) != ZARN_OK) return rc;
  rc = rider_anim_play_id(c, ctx, anim);
  // The speed goes back to 1 even when the play call failed, so later animations do not inherit
  // it. The play error is reported ahead of this one.
  const int rc2 = HOPS(player_speed_set, c, ctx, 1.0f);
  if (rc != ZARN_OK) return rc;
  if (rc2 != ZARN_OK) return rc2;
  // Starts the balance hold without a lean left over from an earlier handplant.
  h->hp_lean_input = 0.0f;
  const RiderControlOps* ops = rider_control_ops();
  if ((rc = ops->anim_layer_clear(ops->context, c->anim_player, 1, 0.33f)) != ZARN_OK) return rc;
  return ops->anim_layer_clear(ops->context, c->anim_player, 0, 0.33f);
}

// This and the entry step below fit the handlers to a table signature with a leading context,
// which neither uses.
int handplant_control_handler(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  return handplant_control(c, ctx, word);
}
int handplant_submode_enter_step(void*, RiderControl* c, const RiderControlContext* ctx) {
  return handplant_submode_enter(c, ctx);
}
