// The riding submodes' control handlers and their cruise staging, rail spin and respawn.
#include "game/rider/physics/submode_control.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/physics_rate.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/rider/body/body_math.h"
#include "game/rider/control/control_math.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/physics/submode_utils.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;
using control_math::dot4;

namespace {

// Stands in for an op of any signature: the arguments are ignored and the call reports
// ZARN_ENOTSUP, which the handlers pass up like any other op failure.
template <typename... A>
int un(void*, A...) {
  return ZARN_ENOTSUP;
}

// The initialiser is positional: first the context, then one entry for each op in the order the
// struct declares them. An op added to the struct needs one more entry here, or the last member
// would be a null pointer that OPS calls.
const SubmodeBlockOps kUnbuilt = {
    nullptr, un, un, un, un, un, un, un, un, un, un, un, un, un, un, un, un,
    un,      un, un, un, un, un, un, un, un, un, un, un, un, un, un, un,
    un,      un, un, un, un, un,
};
// Never null, because submode_block_ops_install swaps a null table for kUnbuilt. OPS relies on
// this and calls without a check.
const SubmodeBlockOps* g_ops = &kUnbuilt;
// Passes the table's own context as the first argument of the op. The op's result is an ordinary
// status that the caller must test.
#define OPS(name, ...) g_ops->name(g_ops->context, __VA_ARGS__)

constexpr SubmodeTuning kTuningDefault = {1.0f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f, 5.0f, 0.0f,
                                          1.0f, 1.0f, 1.0f, 4.0f, 2.0f};
// One copy shared by all riders. The handlers read it at each use, so a change made through
// submode_tuning() shows up at the next read.
SubmodeTuning g_tuning = kTuningDefault;

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
// Converts km/h to the units of the velocity vectors: 100000 / 3600, so 100 units to the metre.
// The bare speed limits in cruise_anim_choose fit the same scale, for example 833.3334 is 30 km/h.
constexpr float kKmh = 27.777779f;
// The id state_of puts in before asking for the state. cruise_anim_take_current reads it as no
// animation at all.
constexpr int32_t kAnimNone = 438;

// The packed word's bits and fields.
int bit(const uint64_t* w, uint32_t n) { return (int)((*w >> n) & 1u); }
// Each handler reads the packed word with a layout of its own, so a bit number means nothing
// without its submode. Bit 13 tries a handplant in cruise, but is a boost flag in submode 3. Bit
// 12, the reset press, sits in the same place in all the handlers that take a word.
uint32_t lo(const uint64_t* w) { return (uint32_t)*w; }
uint32_t hi(const uint64_t* w) { return (uint32_t)(*w >> 32); }
// The byte is sign extended, so 0xFF reads as -1, which the callers take as no trick button. A
// shift above 24 would lose the top bits of the byte.
int32_t byte_at(const uint64_t* w, uint32_t shift) { return (int32_t)(int8_t)((lo(w) >> shift) & 0xFFu); }

// Checks what the bodies dereference without further tests. A handler called for a rider in
// another submode, or one that is not active, gets ZARN_EINVAL before anything is changed.
int prologue(RiderControl* c, const RiderControlContext* ctx, int32_t submode, bool anim) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (ctx->gameplay == nullptr || ctx->tuning == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  if (r->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE || r->mode.submode != submode) return ZARN_EINVAL;
  if (anim && (ctx->anim_bank == nullptr || ctx->settings == nullptr)) return ZARN_EINVAL;
  // An error kept from an earlier step comes back here, so the body does not run again after a
  // failure that stuck.
  return rider_sticky_error(r);
}

int pair(RiderControl* c, uint32_t n, float weight, float value) {
  return OPS(target_pair_set, c, n, weight, value);
}

int anim_play(RiderControl* c, const RiderControlContext* ctx, int32_t id) {
  const RiderControlOps* o = rider_control_ops();
  return o->anim_play(o->context, c, ctx, id);
}

// The state is seeded first, so fields the op leaves alone read as no animation, not ended and not
// listed, instead of stack garbage.
int state_of(RiderControl* c, const RiderControlContext* ctx, SubmodeAnimState* s) {
  *s = SubmodeAnimState{kAnimNone, 0, 0, 0, 0};
  return OPS(anim_state, c, ctx, s);
}

// Asking for the animation that is already current would start it again on each step, so that case
// is left out.
int play_unless_current(RiderControl* c, const RiderControlContext* ctx, const SubmodeAnimState& s, int32_t id) {
  return s.current == id ? ZARN_OK : anim_play(c, ctx, id);
}

// A rider standing still has a dot product of 0 and counts as moving forward.
int moving_forward(const RiderControl* c) {
  return !lt(dot4(c->body->velocity, c->rider->ground.ground_forward.v), 0.0f);
}

// The shared start of the cruise-like handlers: the recovery check and the reset.
int recovery_and_reset(RiderControl* c, const RiderControlContext* ctx, int reset_pressed, bool recovery,
                       int* taken) {
  *taken = 0;
  int rc = ZARN_OK;
  // If the recovery check takes the step, the reset press is not looked at. For all handlers, a
  // set taken flag with a zero status means the step is finished successfully and the caller must
  // return at once.
  if (recovery && ((rc = rider_recovery_check(c, ctx, taken)) != 0 || *taken)) return rc;
  return rider_reset_begin(c, ctx, reset_pressed, 0, taken);
}

// ---- cruise -------------------------------------------------------------------------------

int cruise_body(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  Rider* r = c->rider;
  int taken = 0;
  int rc = recovery_and_reset(c, ctx, bit(w, 12), true, &taken);
  if (rc != 0 || taken) return rc;
  // Tested before any steering or jump input is read, so a rider who has left the ground does none
  // of the cruise work in this step.
  if (r->mode.mode == RIDER_MODE_AIR) return rider_set_submode(c, ctx, RIDER_SUB_AIRBORNE);
  float turn = input_unpack6(lo(w), 20);
  if (bit(w, 13)) {
    int started = 0;
    if ((rc = handplant_try_start(c, ctx, &started)) != 0 || started) return rc;
    // A held handplant button that did not start a handplant still limits steering to half. A turn
    // of 0.8 becomes 0.5.
    turn = float_clamp(turn, -0.5f, 0.5f);
  }
  if ((rc = OPS(rail_grab, c, ctx, &taken)) != 0 || taken) return rc;
  if ((rc = OPS(jump, c, ctx, bit(w, 15), bit(w, 14), &taken)) != 0 || taken) return rc;
  // Bit 15, the same bit passed to the jump op, forces a full crouch. Without it the crouch comes
  // from the analogue field.
  const float crouch = bit(w, 15) ? 1.0f : input_unpack6(lo(w), 26);
  if ((rc = OPS(cruise_press, c, ctx, input_unpack6(hi(w), 6), &taken)) != 0 || taken) return rc;
  int active = 0, commit = 0;
  if ((rc = OPS(press_layer, c, ctx, bit(w, 18), bit(w, 19), &active, &commit)) != 0) return rc;
  if (commit && (rc = OPS(press_stage_commit, c, ctx)) != 0) return rc;
  // A press layer limits steering in the same way as the handplant button. Clamping twice changes
  // nothing when both are held.
  if (active) turn = float_clamp(turn, -0.5f, 0.5f);
  if ((rc = rider_boost_update(c, ctx, bit(w, 17), bit(w, 16))) != 0) return rc;
  rider_steer_set(c, ctx->control, turn);
  // The brake field counts only while the rider moves forward and bit 15 is clear. Rolling
  // backwards, it is dropped, so it cannot push against the motion.
  const float brake = moving_forward(c) && !bit(w, 15) ? input_unpack6(hi(w), 0) : 0.0f;
  rider_crouch_brake_set(c, ctx->control, crouch, brake);
  if ((rc = OPS(anim_upkeep, c, ctx)) != 0 || (rc = OPS(motion_upkeep, c, ctx)) != 0) return rc;
  // Comes last because it takes the final crouch and the turn after both clamps, and reads the
  // speed as the steps above left it.
  return cruise_anim_stage(c, ctx, crouch, turn);
}

// ---- submode 3 ----------------------------------------------------------------------------

int submode3_body(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  Rider* r = c->rider;
  int taken = 0;
  int rc = recovery_and_reset(c, ctx, bit(w, 12), true, &taken);
  if (rc != 0 || taken) return rc;
  if ((rc = OPS(rail_grab, c, ctx, &taken)) != 0 || taken) return rc;
  // Read after the rail grab has declined the step. The same value picks the controls here and the
  // exit at the end, so the two agree even if an op changes the mode in between.
  const int32_t mode = r->mode.mode;
  if (mode == RIDER_MODE_AIR) {
    if ((rc = rider_boost_update(c, ctx, 0, 0)) != 0) return rc;
    rider_steer_set(c, ctx->control, 0.0f);
  } else {
    if ((rc = rider_boost_update(c, ctx, bit(w, 14), bit(w, 13))) != 0) return rc;
    if (mode == RIDER_MODE_MODE4) {
      // In this mode the stick field works the rail balance and the steering is left alone. This
      // is also the mode that leads to the grind submode below.
      if ((rc = OPS(balance_apply, c, ctx, input_unpack6(lo(w), 21))) != 0) return rc;
    } else {
      const float turn = input_unpack6(lo(w), 15);
      // The turn changes sign when the rider rolls backwards, so 0.5 is set as -0.5.
      rider_steer_set(c, ctx->control, moving_forward(c) ? turn : neg(turn));
    }
  }
  rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
  if ((rc = pair(c, 0, g_tuning.submode3_weight, 0.0f)) != 0) return rc;
  SubmodeAnimState s;
  if ((rc = state_of(c, ctx, &s)) != 0) return rc;
  // The submode lasts as long as its animation. Until that has ended the step stops here, with the
  // controls already set.
  if (!s.ended) return ZARN_OK;
  if (mode == RIDER_MODE_MODE4) {
    if ((rc = OPS(grind_anim_play, c, ctx, 0)) != 0) return rc;
    return rider_set_submode(c, ctx, RIDER_SUB_GRIND);
  }
  // Leaving for the air or the ground settles the landing before the submode changes. The rail
  // exit above skips this and plays the grind animation instead.
  if ((rc = OPS(landing_settle, c, ctx)) != 0) return rc;
  return rider_set_submode(c, ctx, mode == RIDER_MODE_AIR ? RIDER_SUB_AIRBORNE : RIDER_SUB_CRUISE);
}

// ---- grind --------------------------------------------------------------------------------

int grind_body(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  Rider* r = c->rider;
  int taken = 0;
  // Goes straight to the reset press. Unlike cruise, a grind makes no recovery check, and the uber
  // grind and trick set-up handlers start the same way.
  int rc = rider_reset_begin(c, ctx, bit(w, 12), 0, &taken);
  if (rc != 0 || taken) return rc;
  const float spin = input_unpack6(hi(w), 0);
  const float press = input_unpack6(hi(w), 6);
  SubmodeAnimState s;
  if (r->mode.mode == RIDER_MODE_AIR) {
    if ((rc = state_of(c, ctx, &s)) != 0) return rc;
    // In the air the grind is held on only for an animation of kind 14 whose first flag bit is
    // clear. Any other state ends it, and a spin input that is not exactly zero chooses jump over
    // airborne.
    if (!(s.kind == 14 && (s.flags & 1u) == 0)) {
      if ((rc = OPS(landing_settle, c, ctx)) != 0) return rc;
      return rider_set_submode(c, ctx, is_zero(spin) ? RIDER_SUB_AIRBORNE : RIDER_SUB_JUMP);
    }
  }
  if ((rc = OPS(jump, c, ctx, bit(w, 14), bit(w, 13), &taken)) != 0 || taken) return rc;
  const int32_t d = byte_at(w, 17);
  if (d != -1) {
    int ready = 0;
    if ((rc = OPS(uber_grind_ready, c, ctx, &ready)) != 0) return rc;
    if (ready) {
      // Must be stored before the submode changes, as uber_body takes its animation row from it.
      // That handler accepts rows 0 to 3.
      c->uber_grind_index = (uint32_t)d;
      if ((rc = rider_set_submode(c, ctx, RIDER_SUB_UBER_GRIND)) != 0) return rc;
      // Marks the step as used, but the return waits until the button has been recorded below.
      taken = 1;
    }
    // Compared with the button of the last step, so a held button asks for the sound once and not
    // on each step.
    if (d != r->mode.uber_grind_button_previous && (rc = OPS(uber_grind_sound, c, ctx, d)) != 0) return rc;
  }
  // Written on the step that enters the uber grind too, and also when no button is down, so that
  // pressing the same one again after a release counts as new.
  r->mode.uber_grind_button_previous = d;
  if (taken) return ZARN_OK;
  if ((rc = rider_boost_update(c, ctx, bit(w, 16), bit(w, 15))) != 0) return rc;
  if ((rc = OPS(balance_apply, c, ctx, input_unpack6(lo(w), 25))) != 0) return rc;
  rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
  if ((rc = OPS(anim_upkeep, c, ctx)) != 0 || (rc = OPS(motion_upkeep, c, ctx)) != 0) return rc;
  if ((rc = state_of(c, ctx, &s)) != 0) return rc;
  const float weight = g_tuning.grind_weight;
  if (s.kind == 14) {
    // A kind 14 animation with the flag clear cannot be interrupted. Once the flag is set, a board
    // press is tried first and then a further spin, so spins can be chained before the animation
    // is over.
    if ((s.flags & 1u) == 0) return ZARN_OK;
    if ((rc = OPS(board_press, c, ctx, press, &taken)) != 0 || taken) return rc;
    if (is_zero(spin)) return ZARN_OK;
    return rail_spin_step(c, ctx, lt(spin, 0.0f));
  }
  if ((rc = OPS(board_press, c, ctx, press, &taken)) != 0 || taken) return rc;
  // A press value that board_press did not take is used as the spin direction when the spin field
  // itself is zero.
  const float v = is_zero(spin) ? press : spin;
  if (!is_zero(v)) {
    if ((rc = pair(c, 0, weight, 0.0f)) != 0) return rc;
    return rail_spin_step(c, ctx, lt(v, 0.0f));
  }
  if (s.kind == 10) return pair(c, 0, weight, 0.0f);
  // Scaled so that the pose reaches its full lean before the balance does: 0.9 * 1.2 is 1.08,
  // clamped to 1.
  if ((rc = pair(c, 0, weight, float_clamp(mul(r->ground.rail_balance, 1.2f), -1.0f, 1.0f))) != 0) return rc;
  const int32_t style = r->motion.grind_style;
  // Styles 3 and 4 have animations of their own. All others, including 0, share 18.
  return play_unless_current(c, ctx, s, style == 4 ? 20 : style == 3 ? 19 : 18);
}

// ---- respawn ------------------------------------------------------------------------------

int respawn_body(RiderControl* c, const RiderControlContext* ctx) {
  Rider* r = c->rider;
  PhysicsStepRate rate;
  // Only a step rate of 90 selects the 90 rate. Every other value, 0 among them, is treated as 60.
  physics_rate_init(&rate, ctx->step_rate == 90 ? PHYSICS_RATE_90 : PHYSICS_RATE_60);
  float step = 0.0f;
  int rc = physics_rate_pow(&rate, mul(r->motion.time_scale, 0.025000002f), &step);
  if (rc != 0) return rc;
  const float old = r->mode.reset_fade;
  r->mode.reset_fade = float_approach(old, 1.0f, step);
  // True on the one step where the fade passes the middle, so the rider is moved once per fade.
  // Going from 0.49 to 0.515 triggers it, and the next step starts above 0.5 and does not. A fade
  // of exactly 0.5 has not passed yet.
  if (!gt(old, 0.5f) && gt(r->mode.reset_fade, 0.5f)) {
    // Runs before the placement because it picks the path and renews the distance along it.
    if ((rc = rider_respawn_point_find(c, ctx)) != 0) return rc;
    if ((rc = OPS(place_on_path, c, ctx, g_tuning.respawn_value, 287)) != 0) return rc;
    if ((rc = OPS(reset_state, c, ctx, 1)) != 0) return rc;
    float value = 0.0f;
    // Commits with 1 when the reset cause is zero and with 0 for every other cause. The value it
    // gives back is what the award below uses.
    if ((rc = OPS(trick_commit, c, ctx, r->mode.reset_cause == 0 ? 1 : 0, &value)) != 0) return rc;
    if ((rc = OPS(trick_award, c, ctx, value, 1)) != 0) return rc;
  }
  // An exact comparison: the submode holds until the fade is precisely 1, and only then is control
  // given back in the air.
  if (x87_compare_f32(r->mode.reset_fade, 1.0f) != X87_EQUAL) return ZARN_OK;
  if (c->fade_on_stop != 0 && r->select.player_index >= 0 && (rc = OPS(screen_fade_update, c, ctx)) != 0) {
    return rc;
  }
  float takeoff = 0.0f;
  if ((rc = OPS(trick_takeoff, c, ctx, 0.0f, 0.0f, &takeoff)) != 0) return rc;
  if ((rc = OPS(anim_blend_set, c, 1.0f)) != 0) return rc;
  if ((rc = rider_set_submode(c, ctx, RIDER_SUB_AIRBORNE)) != 0) return rc;
  return rider_set_mode(c, ctx, RIDER_MODE_AIR);
}

// The squared distance over components 0 and 1, with height left out. It is only compared with
// other squares, so no root is needed: (0,0) to (3,4) gives 25.
float hdist2(const float a[4], const float b[4]) {
  const float x = sub(a[0], b[0]), y = sub(a[1], b[1]);
  return add(mul(x, x), mul(y, y));
}

// ---- recovery -----------------------------------------------------------------------------

void recovery_trace(const Rider* r) {
  // A tester's trace: any value switches it on, read at every use, never capped.
  if (getenv("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE") == nullptr) return;
  fprintf(stderr, "HUD47_FINISH_REASON reason=recovery player=%d contact=%g submode=%d phase=%d position=%g/%g/%g\n",
          r->select.selection, (double)r->ground.contact_timer, r->mode.submode, (int)r->mode.recovery_phase,
          (double)r->position.bounds.position.v[0], (double)r->position.bounds.position.v[1],
          (double)r->position.bounds.position.v[2]);
}

// Runs in phases kept in recovery_phase: 0 slows the rider, 1 waits for the lean to settle, 2
// waits for an animation layer to clear, 3 stands still. Nothing here leaves phase 3 or changes
// the submode, so that has to come from elsewhere.
int recovery_body(RiderControl* c, const RiderControlContext* ctx) {
  Rider* r = c->rider;
  RiderBody* b = c->body;
  SubmodeAnimState s;
  int rc = state_of(c, ctx, &s);
  if (rc != 0) return rc;
  const int32_t a = s.current;
  float lean[6] = {};
  int32_t surface_class = 0;
  if ((rc = OPS(lean_values, c, lean, &surface_class)) != 0) return rc;
  if ((rc = pair(c, 0, g_tuning.recovery_weight, lean[0])) != 0) return rc;
  // Starts as the current animation, so a case that leaves it alone plays nothing at the end.
  int32_t want = a;
  switch (r->mode.recovery_phase) {
    case 0: {
      // While animation 21 plays, the rest of phase 0 waits, with crouch and brake released.
      if (a == 21) {
        rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
        want = 21;
        break;
      }
      int turned = 0;
      // The pose check is asked for only while the flip timer is exactly zero. Otherwise turned
      // stays 0 and the slowing below goes on.
      if (is_zero(c->flip_timer) && (rc = OPS(pose_ground_check, c, ctx, &turned)) != 0) return rc;
      if (turned) {
        rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
        want = 21;
        break;
      }
      if (r->mode.mode != RIDER_MODE_GROUND) return ZARN_OK;
      // A small fixed steer that follows the side of the lean. A lean of exactly 0 takes the
      // negative side.
      rider_steer_set(c, ctx->control, gt(lean[0], 0.0f) ? 0.1f : -0.1f);
      if ((rc = rider_boost_update(c, ctx, 0, 0)) != 0) return rc;
      c->flip_timer = 0.0f;
      // A normal with an upward part of 0.8 or more means a slope of up to about 37 degrees. On
      // steeper ground the rider is neither slowed nor braked and stays in phase 0.
      if (!lt(r->ground.ground_normal.v[2], 0.8f)) {
        scale4(b->velocity, b->velocity, 0.97f);
        const float speed = float_sqrt(dot4(b->velocity, b->velocity));
        // The phase ends at a second lean value of exactly 1 or -1, whatever the speed, or below
        // the stop speed. A setting of 5 km/h gives a limit of about 138.9 units. The 3 percent
        // taken off above is already in this speed.
        if (x87_compare_f32(absf(lean[1]), 1.0f) == X87_EQUAL || lt(speed, mul(g_tuning.recovery_stop_kmh, kKmh))) {
          r->mode.recovery_phase = 1;
        } else {
          rider_crouch_brake_set(c, ctx->control, 0.0f, 1.0f);
        }
      } else {
        rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
      }
      want = 11;
      break;
    }
    case 1:
      rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
      rider_steer_set(c, ctx->control, 0.0f);
      scale4(b->velocity, b->velocity, 0.93f);
      // Both conditions must hold: the second lean value below 0.2 in size and the first exactly
      // zero. Until then the speed drops by 7 percent a step.
      if (!lt(absf(lean[1]), 0.2f) || !is_zero(lean[0])) return ZARN_OK;
      // Changing the phase here means the event is marked and animation 4 requested once, on the
      // way out of phase 1.
      r->mode.recovery_phase = 2;
      if ((rc = OPS(event_mark, c, ctx, r->ground.stance == 1 ? 1 : 4)) != 0) return rc;
      want = 4;
      break;
    case 2: {
      copy4(b->velocity, ctx->settings->zero_vector);
      const RiderControlOps* o = rider_control_ops();
      // The head speed is lowered for this one upkeep call and put back straight after it, before
      // the upkeep's status is tested. A failed upkeep therefore does not leave the animation
      // running slow, and its error wins over one from the restore.
      if ((rc = o->anim_head_speed_set(o->context, c->anim_player, 0, 0.75f)) != 0) return rc;
      rc = OPS(anim_upkeep, c, ctx);
      const int back = o->anim_head_speed_set(o->context, c->anim_player, 0, 1.0f);
      if (rc != 0 || (rc = back) != 0) return rc;
      int32_t kind = 0;
      if ((rc = o->anim_layer_kind(o->context, c->anim_player, 1, &kind)) != 0) return rc;
      // Phase 2 lasts until layer 1 reports kind 0.
      if (kind != 0) return ZARN_OK;
      // Raises the contact timer to 10 but does not lower a larger one.
      if (!gt(r->ground.contact_timer, 10.0f)) {
        recovery_trace(r);
        r->ground.contact_timer = 10.0f;
      }
      r->mode.recovery_phase = 3;
      return ZARN_OK;
    }
    case 3:
      copy4(b->velocity, ctx->settings->zero_vector);
      return ZARN_OK;
    default:
      return ZARN_OK;
  }
  return want != a ? anim_play(c, ctx, want) : ZARN_OK;
}

// ---- uber grind ---------------------------------------------------------------------------

int uber_body(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  Rider* r = c->rider;
  const uint32_t row = c->uber_grind_index;
  // The row picks the animations, so a value outside the four rows is refused before any id is
  // worked out from it.
  if (row > 3) return ZARN_ENOTSUP;
  // Each row owns eight animations in a line from 213. Row 2 starts at 229, holds with 233 and
  // 234, and releases with 236.
  const int32_t base = 213 + 8 * (int32_t)row;
  int taken = 0;
  int rc = rider_reset_begin(c, ctx, bit(w, 12), 0, &taken);
  if (rc != 0 || taken) return rc;
  if ((rc = OPS(rail_grab, c, ctx, &taken)) != 0) return rc;
  if (taken) return r->mode.uber_grind_phase == 1 ? anim_play(c, ctx, base + 4) : ZARN_OK;
  if ((rc = rider_boost_update(c, ctx, bit(w, 14), bit(w, 13))) != 0) return rc;
  const float balance = input_unpack6(lo(w), 23);
  if ((rc = OPS(balance_apply, c, ctx, balance)) != 0) return rc;
  rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
  const float weight = g_tuning.uber_weight;
  SubmodeAnimState s;
  // Phase 0 waits for the entry animation, phase 1 holds the trick while its button is down, and
  // phase 2 plays the release. Only phase 2 goes on past the switch to the landing and the award.
  switch (r->mode.uber_grind_phase) {
    case 0:
      if ((rc = pair(c, 0, weight, 0.0f)) != 0 || (rc = state_of(c, ctx, &s)) != 0) return rc;
      if (!s.ended) return ZARN_OK;
      if ((rc = anim_play(c, ctx, base + 4)) != 0 || (rc = OPS(anim_blend_set, c, 1.0f)) != 0) return rc;
      r->mode.uber_grind_phase = 1;
      return ZARN_OK;
    case 1:
      if ((rc = state_of(c, ctx, &s)) != 0) return rc;
      // The hold needs the same button that started it and a rider who is not on the ground.
      // Letting go, changing buttons or landing all lead to the release below.
      if (byte_at(w, 15) == (int32_t)row && r->mode.mode != RIDER_MODE_GROUND) {
        // This animation is left to finish before the balance can choose between the two hold
        // poses.
        if (s.current == base + 6 && !s.ended) return ZARN_OK;
        const float v = r->mode.mode == RIDER_MODE_MODE4 ? r->ground.rail_balance : 0.0f;
        if ((rc = pair(c, 0, weight, v)) != 0) return rc;
        // A balance input of 0.1 or more in size, to either side, uses the second hold pose.
        return play_unless_current(c, ctx, s, !lt(absf(balance), 0.1f) ? base + 5 : base + 4);
      }
      if ((rc = anim_play(c, ctx, base + 7)) != 0 || (rc = OPS(anim_blend_set, c, 1.0f)) != 0) return rc;
      r->mode.uber_grind_phase = 2;
      return ZARN_OK;
    case 2:
      break;
    default:
      return ZARN_OK;
  }
  if ((rc = pair(c, 0, weight, 0.0f)) != 0 || (rc = state_of(c, ctx, &s)) != 0) return rc;
  // Waits for the release animation, unless it has ended, has set its first flag bit or has given
  // way to another kind.
  if (s.kind == 21 && !s.ended && (s.flags & 1u) == 0) return ZARN_OK;
  // The trick lands with the style of the grind that ended; the settle below clears it.
  const int32_t style = r->motion.grind_style;
  if (r->mode.mode == RIDER_MODE_MODE4) {
    if ((rc = OPS(grind_anim_play, c, ctx, 0)) != 0 || (rc = rider_set_submode(c, ctx, RIDER_SUB_GRIND)) != 0) {
      return rc;
    }
  } else {
    if ((rc = OPS(landing_settle, c, ctx)) != 0) return rc;
    // In the air this goes on to the jump submode, where submode 3 would go to airborne.
    rc = rider_set_submode(c, ctx, r->mode.mode == RIDER_MODE_AIR ? RIDER_SUB_JUMP : RIDER_SUB_CRUISE);
    if (rc != 0) return rc;
  }
  float value = 0.0f;
  if ((rc = OPS(rail_trick_land, c, ctx, style, &value)) != 0) return rc;
  if ((rc = OPS(trick_award, c, ctx, value, 1)) != 0) return rc;
  // The count stops at 10. The timer is started by the award that brings it from 9 to 10, and
  // later awards do not start it again here.
  if (c->boost_full_count < 10) {
    c->boost_full_count += 1;
    if (c->boost_full_count == 10) c->boost_full_timer = 60.0f;
  }
  return ZARN_OK;
}


// ---- submode 1 ----------------------------------------------------------------------------

int submode1_body(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  Rider* r = c->rider;
  int taken = 0;
  int rc = recovery_and_reset(c, ctx, bit(w, 12), true, &taken);
  if (rc != 0 || taken) return rc;
  if ((rc = OPS(rail_grab, c, ctx, &taken)) != 0 || taken) return rc;
  if (r->mode.mode == RIDER_MODE_AIR && ((rc = OPS(air_control, c, ctx, &taken)) != 0 || taken)) return rc;
  if ((rc = OPS(jump, c, ctx, bit(w, 15), bit(w, 16), &taken)) != 0 || taken) return rc;
  if ((rc = rider_boost_update(c, ctx, bit(w, 14), bit(w, 13))) != 0) return rc;
  rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
  // Any grind style replaces steering with balance, read from a different field and limited to
  // half.
  if (r->motion.grind_style != 0) {
    if ((rc = OPS(balance_apply, c, ctx, float_clamp(input_unpack6(lo(w), 24), -0.5f, 0.5f))) != 0) return rc;
  } else {
    float carve = 0.0f;
    if ((rc = OPS(carve_value, c, &carve)) != 0) return rc;
    // The steering limit shrinks to nothing as the carve nears 0.5 and opens again beyond it: a
    // carve of 0.2 allows 0.3, 0.5 allows 0 and 1 allows 0.5.
    const float limit = absf(sub(absf(carve), 0.5f));
    rider_steer_set(c, ctx->control, float_clamp(input_unpack6(lo(w), 18), neg(limit), limit));
  }
  if ((rc = OPS(anim_upkeep, c, ctx)) != 0 || (rc = OPS(motion_upkeep, c, ctx)) != 0) return rc;
  switch (r->mode.submode1_phase) {
    case 0:
    case 1:
    case 3:
      return OPS(submode1_phase, c, ctx, r->mode.submode1_phase, w);
    case 2:
      // Phase 2 uses up one step without calling the phase op, and phase 1 then carries on from
      // the next step.
      r->mode.submode1_phase = 1;
      return ZARN_OK;
    default:
      return ZARN_OK;
  }
}

// ---- prewind ------------------------------------------------------------------------------

int prewind_steer(RiderControl* c, const RiderControlContext* ctx, float turn, float balance) {
  // On a rail the turn is ignored and the balance used in its place. The caller passes both and
  // need not know which applies.
  if (c->rider->motion.grind_style != 0) return OPS(balance_apply, c, ctx, balance);
  rider_steer_set(c, ctx->control, turn);
  return ZARN_OK;
}

// The prewind's spin and flip axes {value, rate, input} are the control record's air
// values 1..3 and 4..6, which the jump entry reads.
float* spin_axis(RiderControl* c) { return &c->air_control[1]; }
// Starts at 4 because the spin axis takes slots 1 to 3. Slot 0 belongs to neither axis.
float* flip_axis(RiderControl* c) { return &c->air_control[4]; }

void prewind_axes_clear(RiderControl* c, float rate) {
  // Both axes lose their value and input, but keep a rate of one sixtieth of the setting, so a
  // rate of 1 leaves about 0.0167.
  const float step = mul(rate, 0.016666668f);
  for (float* axis : {spin_axis(c), flip_axis(c)}) {
    axis[0] = axis[2] = 0.0f;
    axis[1] = step;
  }
}

int prewind_body(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  Rider* r = c->rider;
  int taken = 0;
  int rc = recovery_and_reset(c, ctx, bit(w, 12), true, &taken);
  if (rc != 0 || taken) return rc;
  if ((rc = OPS(rail_grab, c, ctx, &taken)) != 0 || taken) return rc;
  // While bit 13 is held the wind-up goes on and each path in this block returns. The step in
  // which it is found clear falls through to the launch.
  if (bit(w, 13)) {
    if ((rc = rider_boost_update(c, ctx, bit(w, 14), 0)) != 0) return rc;
    rider_crouch_brake_set(c, ctx->control, 1.0f, 0.0f);
    const float turn = float_clamp(input_unpack6(hi(w), 0), -0.5f, 0.5f);
    const float balance = float_clamp(input_unpack6(hi(w), 6), -0.5f, 0.5f);
    float e = g_tuning.prewind_rate;
    SubmodeAnimState s;
    if ((rc = state_of(c, ctx, &s)) != 0) return rc;
    // In these states nothing is wound up and both axes are cleared. Steering still works for kind
    // 10, while animation 21 gets a turn of 0.
    if (s.kind == 10 || s.current == 21) {
      if ((rc = prewind_steer(c, ctx, s.kind == 10 ? turn : 0.0f, balance)) != 0) return rc;
      prewind_axes_clear(c, e);
      return ZARN_OK;
    }
    // Placed after the clearing above, which uses the ordinary rate even on a rail.
    if (r->motion.grind_style != 0) e = g_tuning.grind_prewind_rate;
    if (is_zero(c->flip_timer)) {
      int turned = 0;
      if ((rc = OPS(pose_ground_check, c, ctx, &turned)) != 0) return rc;
      // Returns with the axes as they were. On the next step animation 21 is found to be current
      // and the branch above clears them.
      if (turned) return anim_play(c, ctx, 21);
    }
    prewind_axis_set(spin_axis(c), stick_sign3(input_unpack6(lo(w), 15)), e);
    prewind_axis_set(flip_axis(c), stick_sign3(input_unpack6(lo(w), 21)), e);
    if ((rc = prewind_steer(c, ctx, turn, balance)) != 0) return rc;
    return OPS(prewind_pose, c, ctx, 1);
  }
  // Released: the stick's last direction snapped to its sectors decides the trick.
  if ((rc = stick_snap_sectors(&spin_axis(c)[0], &flip_axis(c)[0], 0.7853982f, 0.2f)) != 0) {
    return rc;
  }
  // rail_spin_step gives these two styles a pose a quarter turn off, so the angle is set back to
  // 0. This has to come before the style is cleared below.
  if (r->motion.grind_style == 3 || r->motion.grind_style == 4) {
    const RiderControlOps* o = rider_control_ops();
    if ((rc = o->scope_set_pose(o->context, c, ctx, 0.0f)) != 0) return rc;
  }
  if ((rc = OPS(prewind_pose, c, ctx, 0)) != 0) return rc;
  r->motion.grind_style = 0;
  // A rider already in the air gets no launch and no board sound, but still enters the jump
  // submode with the wound-up axes.
  if (r->mode.mode != RIDER_MODE_AIR) {
    if ((rc = rider_jump_launch(c, ctx, c->charge_level)) != 0) return rc;
    if ((rc = rider_set_mode(c, ctx, RIDER_MODE_AIR)) != 0) return rc;
    if ((rc = OPS(board_sound, c, ctx)) != 0) return rc;
  }
  rider_steer_set(c, ctx->control, 0.0f);
  rider_crouch_brake_set(c, ctx->control, 0.0f, 0.0f);
  return rider_set_submode(c, ctx, RIDER_SUB_JUMP);
}

// ---- trick set-up -------------------------------------------------------------------------

int trick_setup_body(RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  Rider* r = c->rider;
  int taken = 0, started = 0;
  int rc = rider_reset_begin(c, ctx, bit(w, 12), 0, &taken);
  if (rc != 0 || taken) return rc;
  const int handplant = bit(w, 13), left = bit(w, 14), right = bit(w, 15);
  // Remembers an attempt made here, so that the later call for a plain handplant press does not
  // try a second time in the same step.
  bool tried = false;
  if (r->select.player_index >= 0 && r->mode.press_enabled && handplant && (left || right)) {
    tried = true;
    if ((rc = handplant_try_start(c, ctx, &started)) != 0 || started) return rc;
  }
  if (r->mode.press_enabled) {
    // The permission lasts only while left or right stays down. Once both are released it is 0,
    // and later presses are passed on as 0 because nothing in this handler sets it again.
    r->mode.press_enabled = (left || right) ? 1 : 0;
    rc = OPS(press_simple, c, ctx, left, right);
  } else {
    rc = OPS(press_simple, c, ctx, 0, 0);
  }
  if (rc != 0) return rc;
  float turn = input_unpack6(lo(w), 24);
  float y = handplant ? 1.0f : input_unpack6(hi(w), 0);
  if (handplant && !tried && ((rc = handplant_try_start(c, ctx, &started)) != 0 || started)) return rc;
  if ((rc = OPS(rail_grab, c, ctx, &taken)) != 0 || taken) return rc;
  if ((rc = rider_boost_update(c, ctx, 0, 0)) != 0) return rc;

  const int32_t d = byte_at(w, 16);
  RiderModeState& m = r->mode;
  if (m.trick_hold) {
    // The first button seen during the hold is latched. With 2 latched, a step with 5 or with none
    // ends the hold and switches the aim guard off. If nothing was latched the hold ends too, but
    // the aim timer is kept.
    if (m.held_trick < 0) m.held_trick = d;
    if (d == -1 || d != m.held_trick) {
      m.trick_hold = 0;
      if (m.held_trick >= 0) m.trick_aim_timer = -1.0f;
    }
  } else if (m.held_trick >= 0) {
    m.trick_aim_timer = -1.0f;
  }
  // A negative timer means the aim guard is off. While it is on, the stick must stay pushed out
  // and within a quarter turn of the stored angle.
  if (!lt(m.trick_aim_timer, 0.0f)) {
    // The reach demanded falls with the timer: 0.8 asks for more than 0.3, and 0.5 or less asks
    // for more than 0. A centred stick therefore fails at any timer value.
    float floor = sub(m.trick_aim_timer, 0.5f);
    if (lt(floor, 0.0f)) floor = 0.0f;
    const float reach = gt(absf(turn), y) ? absf(turn) : y;
    const float off = absf(float_wrap_angle(sub(float_atan2(y, turn), m.trick_aim_angle)));
    if (!(gt(reach, floor) && !gt(off, kHalfPi))) {
      // Turns the guard off for good and drops this step's stick, so the input that broke the aim
      // does not reach the pose. The next step uses the stick as usual.
      m.trick_aim_timer = -1.0f;
      turn = y = 0.0f;
    }
  }
  float v[6] = {};
  int32_t surface_class = 0;
  if ((rc = OPS(lean_values, c, v, &surface_class)) != 0) return rc;
  if ((rc = pair(c, 0, g_tuning.trick_a, turn)) != 0 || (rc = pair(c, 1, g_tuning.trick_a, v[0])) != 0 ||
      (rc = pair(c, 2, g_tuning.trick_b, y)) != 0 || (rc = pair(c, 3, g_tuning.trick_c, 0.0f)) != 0) {
    return rc;
  }
  SubmodeAnimState s;
  if ((rc = state_of(c, ctx, &s)) != 0) return rc;
  // The values are compared with exactly zero, and a trick hold keeps the rider here even when all
  // three are.
  if (is_zero(v[5]) && is_zero(v[1]) && is_zero(v[0]) && !m.trick_hold) {
    // Animation 287 is not restarted if current, and kind 9 is not cut short, but the submode
    // changes in either case.
    if (s.current != 287 && s.kind != 9 && (rc = anim_play(c, ctx, 287)) != 0) return rc;
    return rider_set_submode(c, ctx, RIDER_SUB_JUMP);
  }
  if (s.kind == 9) return ZARN_OK;
  // The more the rider leans, the less v[5] has to be: a lean of 0.4 sets the limit at 0.3, so
  // 0.35 picks animation 10 and 0.25 picks 9.
  return play_unless_current(c, ctx, s, lt(mul(sub(1.0f, absf(v[0])), 0.5f), v[5]) ? 10 : 9);
}

// The frame around every handler. The body runs only once the prologue has passed, which is why
// the bodies use their pointers unchecked. Its status goes through rider_error_keep, while a
// prologue failure is returned directly.
template <typename F>
int run(RiderControl* c, const RiderControlContext* ctx, int32_t submode, bool anim, F body) {
  const int rc = prologue(c, ctx, submode, anim);
  if (rc != 0) return rc;
  return rider_error_keep(c->rider, body());
}

}  // namespace

void submode_tuning_default(SubmodeTuning* out) {
  if (out != nullptr) *out = kTuningDefault;
}
// Gives the live values and not a copy, so writing through the pointer changes all riders at once.
SubmodeTuning* submode_tuning(void) { return &g_tuning; }

const SubmodeBlockOps* submode_block_ops_unbuilt(void) { return &kUnbuilt; }
// Returns the table that was in use, so a caller can put it back later. Only the pointer is kept,
// so the table must live for as long as it is installed. Null brings back the unbuilt ops.
const SubmodeBlockOps* submode_block_ops_install(const SubmodeBlockOps* ops) {
  const SubmodeBlockOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}

const SubmodeBlockOps* submode_block_ops(void) { return g_ops; }

float input_unpack6(uint32_t word, uint32_t shift) {
  // Moves the field's top bit to bit 31 and shifts it back, which spreads the sign. 0x1F gives 31
  // and so 1.0, and 0x20 gives -32 and so about -1.03, slightly past -1. The shift may be at most
  // 26 for a whole field.
  const int32_t v = (int32_t)((word >> shift) << 26) >> 26;
  return dvd((float)v, 31.0f);
}

int rider_cruise_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  // Tested here because run and its prologue are not given the word.
  if (word == nullptr) return ZARN_EINVAL;
  return run(c, ctx, RIDER_SUB_CRUISE, false, [&] { return cruise_body(c, ctx, word); });
}
int rider_submode1_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  return run(c, ctx, RIDER_SUB_PRESS, false, [&] { return submode1_body(c, ctx, word); });
}
int rider_prewind_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  return run(c, ctx, RIDER_SUB_PREWIND, false, [&] { return prewind_body(c, ctx, word); });
}
int rider_trick_setup_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  return run(c, ctx, RIDER_SUB_AIRBORNE, true, [&] { return trick_setup_body(c, ctx, word); });
}
int rider_submode3_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  return run(c, ctx, RIDER_SUB_STUMBLE, false, [&] { return submode3_body(c, ctx, word); });
}
int rider_grind_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  return run(c, ctx, RIDER_SUB_GRIND, true, [&] { return grind_body(c, ctx, word); });
}
// Takes no input word: the fade runs to its end whatever the player does.
int rider_respawn_control(RiderControl* c, const RiderControlContext* ctx) {
  return run(c, ctx, RIDER_SUB_STOPPED, false, [&] { return respawn_body(c, ctx); });
}
int rider_recovery_control(RiderControl* c, const RiderControlContext* ctx) {
  return run(c, ctx, RIDER_SUB_RECOVERY, true, [&] { return recovery_body(c, ctx); });
}
int rider_uber_grind_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  return run(c, ctx, RIDER_SUB_UBER_GRIND, true, [&] { return uber_body(c, ctx, word); });
}

int rider_respawn_point_find(RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (ctx->path_set == nullptr || ctx->gameplay == nullptr || ctx->tuning == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  const void* paths[6] = {};
  uint32_t count = 0;
  int rc = OPS(paths_near, c, ctx, paths, &count);
  if (rc != 0) return rc;
  // The array holds six paths, so a larger reported count is cut back before the loop.
  if (count > 6) count = 6;
  const float* position = c->body->position;
  const float ahead = ctx->tuning->ai_look_ahead;
  const void* best = nullptr;
  float best_score = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    float d = 0.0f, length = 0.0f, projected[4] = {};
    int has_points = 0;
    if ((rc = OPS(path_project, paths[i], position, &d, &length, &has_points, projected)) != 0) return rc;
    // For a rider that is not human, a path is passed over when the projection lies in its last
    // 200 units: on a length of 5000, anything beyond 4800. This comes before the points test, so
    // such a path cannot fail the search.
    if (!c->body->human && gt(d, sub(length, 200.0f))) continue;
    if (!has_points) return ZARN_ENOTSUP;
    float point[4] = {};
    if ((rc = OPS(path_respawn_point, paths[i], add(d, ahead), point)) != 0) return rc;
    // Adds the squared distance to the respawn point ahead and to the nearest spot on the path, so
    // a path must be close in both. The lowest sum wins, and on a tie the earlier path stays.
    const float score = add(hdist2(position, point), hdist2(position, projected));
    if (best == nullptr || lt(score, best_score)) {
      best = paths[i];
      best_score = score;
    }
  }
  // A rider without a path is not given one, even if a good candidate was found.
  if (r->path.path == nullptr) return ZARN_OK;
  if (best != nullptr && best != r->path.path) r->path.path = best;
  // The old segment may belong to another path or place, so the hint is dropped before the nearest
  // point is searched for again.
  r->path.path_hint.segment = -1;
  if ((rc = OPS(path_nearest_find, c, ctx)) != 0) return rc;
  // Makes both distances equal, so the move to a new place does not show up as distance covered.
  r->path.path_distance_previous = r->path.path_distance;
  return ZARN_OK;
}

// A view into the session's own memory, not a copy to be freed. The caller must keep the index
// below CRUISE_STAGE_RECORDS.
CruiseStageRecord* cruise_stage_records(RaceSession* session) {
  return session != nullptr ? reinterpret_cast<CruiseStageRecord*>(session->control_block) : nullptr;
}

// Clears the taken mark in the records with everything else, so they can be claimed again. A
// record still holding an old key would answer ZARN_EBUSY in cruise_anim_stage.
void control_session_reset(RaceSession* session) {
  if (session != nullptr) memset(session->control_block, 0, sizeof(session->control_block));
}

// At 60 steps the animation is chosen afresh on each call. At 90 a record tied to the step lets
// one call choose, and further calls with the same key repeat the pose targets without choosing or
// playing anything.
int cruise_anim_stage(RiderControl* c, const RiderControlContext* ctx, float crouch, float turn) {
  if (c == nullptr || ctx == nullptr) return ZARN_EINVAL;
  if (ctx->step_rate == 60 || ctx->step_rate == 0) return cruise_anim_choose(c, ctx, crouch, turn, nullptr, 0);
  if (ctx->step_rate != 90) return ZARN_ENOTSUP;
  CruiseStageKey key = {};
  int rc = OPS(cruise_stage_key, c, ctx, &key);
  if (rc != 0) return rc;
  CruiseStageRecord* records = cruise_stage_records(ctx->session);
  if (records == nullptr || key.position < 0 || key.position >= (int32_t)CRUISE_STAGE_RECORDS) return ZARN_ENODATA;
  CruiseStageRecord* rec = &records[key.position];
  // The first call claims the record and stores the key that later calls are checked against. With
  // a split counter of 0 it chooses and may play. Otherwise it adopts the current animation and
  // runs as a replay.
  if (!rec->taken) {
    rec->taken = 1;
    rec->rider = c->rider;
    rec->owner = key.owner;
    rec->step_token = key.step_token;
    rec->step_count = key.step_count;
    rec->tick = key.tick;
    rc = key.split_counter != 0 ? cruise_anim_take_current(c, ctx, rec) : 0;
    if (rc == 0) rc = cruise_anim_choose(c, ctx, crouch, turn, rec, key.split_counter != 0);
    // Kept even on failure, so a repeated call with the same key gets the same error instead of a
    // second try.
    rec->error = rc;
    rec->done = 1;
    return rc;
  }
  // Any difference in the key means the record belongs to other work, and it is left untouched.
  if (rec->rider != c->rider || rec->owner != key.owner || rec->step_token != key.step_token ||
      rec->step_count != key.step_count || rec->tick != key.tick || !rec->done) {
    return ZARN_EBUSY;
  }
  if (rec->error != 0) return rec->error;
  rc = cruise_anim_take_current(c, ctx, rec);
  if (rc == 0) rc = cruise_anim_choose(c, ctx, crouch, turn, rec, 1);
  if (rc != 0) rec->error = rc;
  return rc;
}

// Stores the animation now playing as the record's choice, which is what lets a replay succeed. A
// failed state query is reported as ZARN_ENODATA, not with its own code.
int cruise_anim_take_current(RiderControl* c, const RiderControlContext* ctx, CruiseStageRecord* record) {
  if (c == nullptr || ctx == nullptr || record == nullptr) return ZARN_EINVAL;
  if (ctx->anim_bank == nullptr) return ZARN_EINVAL;
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  SubmodeAnimState s;
  const int rc = state_of(c, ctx, &s);
  if (rc != 0) return ZARN_ENODATA;
  if (s.current == kAnimNone || !s.listed) return ZARN_ENODATA;
  record->choice = s.current;
  record->choice_valid = 1;
  return ZARN_OK;
}

// Here a is the crouch and b the turn. A replay goes through the same tests to set the same pose
// targets, but makes no pose check, draws no random number and plays nothing.
int cruise_anim_choose(RiderControl* c, const RiderControlContext* ctx, float a, float b, CruiseStageRecord* record,
                       int replay) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (ctx->gameplay == nullptr || ctx->tuning == nullptr || ctx->anim_bank == nullptr || ctx->settings == nullptr) {
    return ZARN_EINVAL;
  }
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  const Rider* r = c->rider;
  const float D = g_tuning.cruise_weight;
  SubmodeAnimState st;
  int rc = state_of(c, ctx, &st);
  if (rc != 0) return rc;
  const int32_t e = st.current;
  const float s = float_sqrt(dot4(c->body->velocity, c->body->velocity));
  int32_t choice = e;
  bool decided = false;
  if (e == 21 || e == 22) {
    // These two animations run on by themselves, so only their targets are set to zero: three for
    // 22 and two for 21. The choice stays the current one and nothing is played.
    for (uint32_t n = 0; n < (e == 22 ? 3u : 2u); ++n) {
      if ((rc = pair(c, n, D, 0.0f)) != 0) return rc;
    }
    decided = true;
  } else if (!replay && is_zero(c->flip_timer)) {
    int turned = 0;
    if ((rc = OPS(pose_ground_check, c, ctx, &turned)) != 0) return rc;
    if (turned) {
      if ((rc = pair(c, 0, D, 0.0f)) != 0 || (rc = pair(c, 1, D, 0.0f)) != 0) return rc;
      choice = 21;
      decided = true;
    }
  }
  if (!decided) {
    float v[6] = {};
    int32_t surface_class = 0;
    if ((rc = OPS(lean_values, c, v, &surface_class)) != 0) return rc;
    const float lean = v[0], second = v[1], side = v[2], balance = v[3], board = v[4];
    if (st.kind == 10) return pair(c, 0, D, 0.0f);
    if (st.kind == 5) {
      if ((rc = pair(c, 0, D, lean)) != 0) return rc;
      return pair(c, 1, D, 0.0f);
    }
    if (!is_zero(second)) {
      if ((rc = pair(c, 0, D, 0.0f)) != 0) return rc;
      choice = 11;
      // The limit is 35 km/h if 12 or 13 is already playing and 25 km/h otherwise. At 800 units an
      // animation 13 carries on but would not start, which stops flicker around a single limit.
      const float t = e == 12 || e == 13 ? 972.2222f : 694.44446f;
      if (!gt(s, t) && !lt(absf(second), 0.8f)) {
        const int travel = r->ground.travel_stance != 0;
        // The travel stance swaps the pair: a positive value gives 13 without it and 12 with it.
        choice = (gt(second, 0.0f) && !travel) || (!gt(second, 0.0f) && travel) ? 13 : 12;
      }
    } else {
      if ((rc = pair(c, 0, D, lean)) != 0) return rc;
      // Below 30 km/h, any crouch or a turn above 0.2 in size is enough for animation 22.
      if (lt(s, 833.3334f) && (gt(a, 0.0f) || gt(absf(b), 0.2f))) {
        choice = 22;
      } else {
        // Equality counts as reaching the threshold. With a lean of 0.4 the left side is 0.3.
        const int k = x87_compare_f32(mul(sub(1.0f, absf(lean)), 0.5f), g_tuning.lean_threshold);
        const int at_least = k == X87_EQUAL || k == X87_GREATER;
        bool picked = false;
        if (surface_class == 4) {
          choice = at_least ? 14 : gt(board, 0.0f) && lt(absf(lean), 0.3f) ? 8 : 15;
          picked = true;
        } else if (gt(absf(balance), 0.6f) && gt(absf(side), 0.7f)) {
          // Returns before the draw below, so a replay does not use up a random number and shift
          // the sequence for everything after it.
          if (replay) {
            return record != nullptr && record->choice_valid ? ZARN_OK : ZARN_ENOTSUP;
          }
          if (ctx->random == nullptr) return ZARN_ENODATA;
          // An even draw picks 16 or 17. An odd one leaves picked false, and the ordinary choice
          // below applies.
          if ((random_next(static_cast<GameRandom*>(ctx->random)) & 1u) == 0) {
            const float signed_balance = r->ground.travel_stance ? neg(balance) : balance;
            choice = lt(signed_balance, 0.0f) ? 16 : 17;
            picked = true;
          }
        }
        if (!picked) {
          // Tested in order: upright enough gives 5, then the board value gives 8, then anything
          // under 60 km/h gives 7. Above that, surfaces 2 and 3 stay at 7 and the others get 6.
          if (at_least) choice = 5;
          else if (gt(board, 0.0f)) choice = 8;
          else if (lt(s, 1666.6667f)) choice = 7;
          else choice = surface_class == 2 || surface_class == 3 ? 7 : 6;
        }
      }
    }
  }
  // The choice worked out above is thrown away in a replay. All that matters is that the record
  // already has a valid one.
  if (replay) return record != nullptr && record->choice_valid ? ZARN_OK : ZARN_ENOTSUP;
  if (record != nullptr) {
    record->choice_valid = 1;
    record->choice = choice;
  }
  return choice != e ? anim_play(c, ctx, choice) : ZARN_OK;
}

int rail_spin_step(RiderControl* c, const RiderControlContext* ctx, int negative) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  if (c->anim_player == nullptr || r->attached.trick_feedback == nullptr || ctx->settings == nullptr) {
    return ZARN_ENODATA;
  }
  // Adds up quarter turns with their sign, so two spins the same way give a half turn and opposite
  // spins cancel. The sum is what the score op receives.
  r->mode.rail_spin = negative ? sub(r->mode.rail_spin, kHalfPi) : add(r->mode.rail_spin, kHalfPi);
  // Four spins the same way come back to the start. With negative set, style 1 goes to 3, 2, 4 and
  // back to 1, with pose angles of minus a quarter turn, a half turn, a quarter turn and 0.
  struct Turn {
    int32_t style, anim;
    float angle;
  };
  // By style: the turn with negative set, then without.
  static const Turn kTurns[4][2] = {
      {{3, 49, -kHalfPi}, {4, 50, kHalfPi}},
      {{4, 53, kHalfPi}, {3, 52, -kHalfPi}},
      {{2, 51, kPi}, {1, 51, 0.0f}},
      {{1, 54, 0.0f}, {2, 54, kPi}},
  };
  const int32_t style = r->motion.grind_style;
  int rc = ZARN_OK;
  // A style outside the table has no turn to play, but its spin is still scored below.
  if (style >= 1 && style <= 4) {
    const Turn& t = kTurns[style - 1][negative ? 0 : 1];
    // The travel stance follows style 2: leaving it either way clears the flag, and the two turns
    // that lead into it, from 3 and from 4, set it.
    if (style == 2) r->ground.travel_stance = 0;
    if ((style == 3 && negative) || (style == 4 && !negative)) r->ground.travel_stance = 1;
    const RiderControlOps* o = rider_control_ops();
    if ((rc = o->scope_set_pose(o->context, c, ctx, t.angle)) != 0) return rc;
    if ((rc = anim_play(c, ctx, t.anim)) != 0) return rc;
    // Written only after the pose and the animation have succeeded. The score below is then asked
    // for with the new style.
    r->motion.grind_style = t.style;
  }
  float value = 0.0f;
  if ((rc = OPS(rail_spin_score, c, ctx, r->motion.grind_style, r->mode.rail_spin, &value)) != 0) return rc;
  return OPS(trick_award, c, ctx, value, 1);
}

namespace {

// The functions from here on fit the handlers to the table's signature. The table's context is
// ignored, since all state comes from the rider and the control context.
int h_cruise(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  return rider_cruise_control(c, ctx, w);
}
int h_press(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  return rider_submode1_control(c, ctx, w);
}
int h_prewind(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  return rider_prewind_control(c, ctx, w);
}
int h_airborne(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  return rider_trick_setup_control(c, ctx, w);
}
int h_stumble(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  return rider_submode3_control(c, ctx, w);
}
int h_grind(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  return rider_grind_control(c, ctx, w);
}
int h_stopped(void*, RiderControl* c, const RiderControlContext* ctx) { return rider_respawn_control(c, ctx); }
int h_recovery(void*, RiderControl* c, const RiderControlContext* ctx) { return rider_recovery_control(c, ctx); }
int h_uber(void*, RiderControl* c, const RiderControlContext* ctx, const uint64_t* w) {
  return rider_uber_grind_control(c, ctx, w);
}

}  // namespace

// Sets these nine entries and leaves the rest of the table, such as its context, as the caller had
// it. The slot names follow the submodes: press runs submode 1, airborne the trick set-up, stumble
// submode 3 and stopped the respawn.
void submode_handlers_fill(RiderControlHandlers* table) {
  if (table == nullptr) return;
  table->cruise = h_cruise;
  table->press = h_press;
  table->prewind = h_prewind;
  table->airborne = h_airborne;
  table->stumble = h_stumble;
  table->grind = h_grind;
  table->stopped = h_stopped;
  table->recovery = h_recovery;
  table->uber_grind = h_uber;
}
