// Mode and submode: every change runs the exit step of the state left and the entry step
// of the state entered; entries of the physics-owning modes and of most submodes latch
// their failures in the control error.
#include <string.h>

#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/control/control_math.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

using namespace control_math;

// Moves a rider between modes and submodes and holds the exit and entry steps each change runs. A
// setter checks the target, runs the exit of the current state, stores the new value and runs its
// entry, so a failed exit keeps the old state while a failed entry leaves the new one stored. Mode
// and submode change in separate calls, and because leave_riding reads the mode during a submode
// change, their order matters. Entry steps work from shared state: stick values in air_control,
// the flight in airborne_motion and the animation player's layers. Latched failures stay in
// control_error, which also blocks leaving a jump.
const int32_t RIDER_UBER_GRIND_ANIMS[RIDER_UBER_GRINDS][RIDER_UBER_COLUMNS] = {
    {213, 214, 215, 216, 217, 218, 219, 220, 1},
    {221, 222, 223, 224, 225, 226, 227, 228, 2},
    {229, 230, 231, 232, 233, 234, 235, 236, 3},
    {237, 238, 239, 240, 241, 242, 243, 244, 4},
};

namespace {

const RiderControlOps* ops() { return rider_control_ops(); }
void* ops_context() { return rider_control_ops()->context; }

// Only the first failure is stored, but the code passed in is returned, so the caller sees the
// present failure even when an older one is latched.
int latch(RiderControl* c, int rc) {
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

bool has_module(const RiderControlContext* ctx) { return ctx->gameplay && ctx->tuning && ctx->control; }

// Starts the flight anew from the body's present position and velocity, which must be set before
// the call. Callers have to check settings and airborne_motion, as both are used here without a
// test.
void start_flight(RiderControl* c, const RiderControlContext* ctx, float limit) {
  const RiderBodyConstants* k = ctx->settings;
  airborne_motion_start(c->airborne_motion, c->body->position, c->body->velocity, limit, k->zero_vector,
                        k->up_axis, k->zero_vector);
}

// v - (v . n) n with the four-lane dot product.
void remove_normal(float v[4], const float n[4]) {
  float p[4];
  // The normal must have unit length for the whole component to go: v = (3, 0, -4, 0) with n = (0,
  // 0, 1, 0) gives p = (0, 0, -4, 0) and leaves (3, 0, 0, 0).
  scale4(p, n, dot4(v, n));
  sub4(v, v, p);
}

// Sets a start value and clears the float after it, so the pointer needs room for two.
void pair(float out[2], float a) {
  out[0] = a;
  out[1] = 0.0f;
}

int ground_exit(RiderControl* c, const RiderControlContext* ctx) {
  pair(&c->ground_exit_timers[0], 0.0500000045f);
  pair(&c->ground_exit_timers[2], 0.0500000045f);
  pair(&c->ground_exit_timers[4], 1.66666675f);
  if (!ctx->session) return ZARN_ENODATA;
  // Setting the mark 500 ticks back makes the flight count as at least 500 ticks, well past the 70
  // at which the factor in ground_enter reaches 1.
  const int32_t tick = session_tick(ctx->session);
  // A launch without a jump marks the take-off -1: the landing then keeps all its speed.
  c->takeoff_tick = c->takeoff_tick == -1 ? tick - 500 : tick;
  return ZARN_OK;
}

int ground_enter(RiderControl* c, const RiderControlContext* ctx) {
  c->ground_timer = 0.0f;
  if (!c->model || !ctx->surface_table) return ZARN_ENODATA;
  // The cast turns a negative index into a large one, so one test rejects both ends before the row
  // is addressed.
  const uint32_t surface = (uint32_t)c->body->surface_index;
  if (surface >= RIDER_SURFACE_ROWS) return ZARN_ERANGE;
  const uint8_t* row = ctx->surface_table + surface * RIDER_SURFACE_ROW_BYTES;
  // The table is plain bytes, so the floats are copied out instead of being read through a cast
  // pointer.
  float a, b;
  memcpy(&a, row + 20, 4);
  memcpy(&b, row + 24, 4);
  c->ground_coef_a = mul(c->model->scale[0], a);
  c->ground_coef_b = mul(c->model->scale[0], b);
  copy4(c->body->landing_normal, c->body->ground_normal);
  c->landed_flag = 0;
  if (!ctx->session || !ctx->landing_keep) return ZARN_ENODATA;
  c->landing_tick = session_tick(ctx->session);
  const int32_t d = c->landing_tick - c->takeoff_tick;
  float k = *ctx->landing_keep;
  // Up to 40 ticks in the air the landing keeps landing_keep of the speed; from there the factor
  // climbs to 1 over 30 ticks. With 0.7, a flight of 55 ticks gives 0.3 * 15 / 30 + 0.7 = 0.85,
  // and 70 ticks give 1. Longer flights would go above 1 and speed the rider up, hence the cap
  // below.
  if (d >= 41) k = add(dvd(mul(sub(1.0f, k), (float)(d - 40)), 30.0f), k);
  const float f = lt(1.0f, k) ? 1.0f : k;
  scale4(c->body->velocity, c->body->velocity, f);
  return ZARN_OK;
}

int board_enter(RiderControl* c, const RiderControlContext* ctx, int32_t previous) {
  if (!has_module(ctx) || !ctx->settings || !c->airborne_motion) return ZARN_ENODATA;
  // The sphere list is made when there is none and reused by later entries until
  // rider_physics_close frees it.
  if (!c->collision_spheres) {
    int rc = ops()->spheres_list_create(ops_context(), c);
    if (rc != 0) return rc;
  }
  copy4(c->board_entry_positions[0], c->body->position);
  copy4(c->board_entry_positions[1], c->body->position);
  // Coming from the ground, the velocity only loses its part along the ground normal and no flight
  // starts. From any other mode a flight begins with the board speed limit.
  if (previous != RIDER_MODE_GROUND) {
    c->board_airborne = 1;
    start_flight(c, ctx, mul(ctx->tuning->board_speed_kmh, kKmhMode));
  } else {
    remove_normal(c->body->velocity, c->body->ground_normal);
    c->board_airborne = 0;
  }
  c->board_contact = 0;
  c->body->spin_rate = 0.0f;
  c->body->flip_rate = 0.0f;
  return ZARN_OK;
}

int mode_exit(RiderControl* c, const RiderControlContext* ctx, int32_t mode) {
  switch (mode) {
    case RIDER_MODE_GROUND:
      return ground_exit(c, ctx);
    case RIDER_MODE_MODE4:
      return ops()->mode4_body_exit(ops_context(), c, 0.0f);
    case RIDER_MODE_HANDPLANT:
      if (!has_module(ctx) || !ctx->settings) return ZARN_ENODATA;
      return ops()->handplant_body_exit(ops_context(), c, ctx);
    default:
      return ZARN_OK;
  }
}

int mode_enter(RiderControl* c, const RiderControlContext* ctx, int32_t previous) {
  // The new mode is already stored when this runs, and previous is the mode left. The ground and
  // air entries return their failures without latching them.
  switch (c->rider->mode.mode) {
    case RIDER_MODE_GROUND:
      return ground_enter(c, ctx);
    case RIDER_MODE_AIR:
      if (!ctx->settings || !ctx->air_speed_kmh || !c->airborne_motion) return ZARN_ENODATA;
      c->from_handplant = previous == RIDER_MODE_HANDPLANT ? 1 : 0;
      start_flight(c, ctx, mul(*ctx->air_speed_kmh, kKmhMode));
      return ZARN_OK;
    case RIDER_MODE_BOARD:
      return latch(c, board_enter(c, ctx, previous));
    case RIDER_MODE_MODE4:
      if (!ctx->settings || !c->model) return latch(c, ZARN_ENODATA);
      return latch(c, ops()->mode4_body_enter(ops_context(), c, ctx));
    case RIDER_MODE_HANDPLANT:
      return latch(c, ops()->handplant_body_enter(ops_context(), c, ctx));
    default:
      return ZARN_OK;
  }
}

// physics_ready is part of the test, so after rider_physics_close every mode and submode change is
// refused.
bool ready(const RiderControl* c, const RiderControlContext* ctx) {
  return c && ctx && c->rider && c->body && c->physics_ready;
}

// The submode is held twice: the leave step reads the rider's copy and the model pose update in
// rider_place is given the body's, so both are written together.
void store_submode(RiderControl* c, int32_t submode) {
  c->rider->mode.submode = submode;
  c->body->submode = submode;
}

int airborne_enter(RiderControl* c) {
  const float turn = c->body->control_block[0].value, crouch = c->body->control_block[4].value;
  const float t = absf(turn);
  // The reach is the larger of the crouch and the absolute turn: turn -0.8 with crouch 0.5 gives
  // 0.8. The crouch keeps its sign, so a negative one never sets the reach.
  c->air_reach = gt(crouch, t) ? crouch : t;
  c->air_heading = float_atan2(crouch, turn);
  c->air_flags[0] = c->air_flags[1] = 1;
  c->air_trick = -1;
  pair(&c->air_control[2], kThirtieth);
  pair(&c->air_control[5], kThirtieth);
  return ZARN_OK;
}

// Runs after store_submode, so a failure leaves the new submode in place. Submodes without a case
// have no entry work.
int submode_enter(RiderControl* c, const RiderControlContext* ctx, int32_t submode) {
  switch (submode) {
    case RIDER_SUB_CRUISE:
      rider_cruise_timers_clear(c);
      return ZARN_OK;
    case RIDER_SUB_PRESS:
      c->prewind_block = 0.0f;
      c->press_state = 0;
      c->press_timer = c->press_hold = c->press_charge = 0.0f;
      c->ollie_held = 0;
      return ZARN_OK;
    case RIDER_SUB_PREWIND:
      pair(c->prewind_timers, kThirtieth);
      if (!has_module(ctx)) return latch(c, ZARN_ENODATA);
      return latch(c, rider_prewind_anim(c, ctx, ctx->tuning->prewind_anims));
    case RIDER_SUB_AIRBORNE:
      return airborne_enter(c);
    case RIDER_SUB_JUMP:
      return latch(c, rider_jump_begin(c, ctx));
    case RIDER_SUB_GRIND:
      if (!has_module(ctx)) return latch(c, ZARN_ENODATA);
      return latch(c, ops()->grind_enter(ops_context(), c, ctx));
    case RIDER_SUB_WIPEOUT:
      return latch(c, rider_wipeout_begin(c, ctx));
    case RIDER_SUB_STOPPED:
      return latch(c, rider_stop_begin(c, ctx));
    case RIDER_SUB_RECOVERY:
      return latch(c, rider_recovery_begin(c, ctx));
    case RIDER_SUB_HANDPLANT:
      return latch(c, ops()->handplant_control_enter(ops_context(), c, ctx));
    case RIDER_SUB_UBER_GRIND:
      return latch(c, rider_uber_grind_begin(c, ctx));
    default:
      return ZARN_OK;
  }
}

// Leaving cruise or the airborne submode ends a layer-1 clip of kind 3 or 13 by clearing
// layer 0, except a kind-13 clip of a local rider that carries on across the take-off or
// the landing.
int leave_riding(RiderControl* c, const RiderControlContext* ctx, int32_t next) {
  if (!c->anim_player || !ctx->anim_bank) return ZARN_ENODATA;
  int32_t clip = (int32_t)RIDER_ANIM_NONE;
  int rc = ops()->anim_layer_clip(ops_context(), c->anim_player, 1, &clip);
  if (rc != 0) return rc;
  if (clip == (int32_t)RIDER_ANIM_NONE) return ZARN_OK;
  // An empty layer has already returned as a success; any other number outside the clip range is
  // rejected before it is used for the kind lookup.
  if (clip < 0 || clip > (int32_t)RIDER_ANIM_LAST) return ZARN_EINVAL;
  int32_t kind = 0;
  if ((rc = ops()->anim_clip_kind(ops_context(), ctx->anim_bank, clip, &kind)) != 0) return rc;
  if (kind != 13 && kind != 3) return ZARN_OK;
  int queued = 0;
  if ((rc = ops()->anim_layer_queued(ops_context(), c->anim_player, 1, &queued)) != 0) return rc;
  if (!queued) return ZARN_ENODATA;
  const int32_t from = c->rider->mode.submode, mode = c->rider->mode.mode;
  if (kind == 13 && c->rider->select.player_index >= 0 && c->rider->life.resetting == 0) {
    // These tests read the mode as it stands now, so a clip carries on only if rider_set_mode ran
    // before rider_set_submode.
    if (from == RIDER_SUB_CRUISE && next == RIDER_SUB_AIRBORNE && mode == RIDER_MODE_AIR) return ZARN_OK;
    if (from == RIDER_SUB_AIRBORNE && next == RIDER_SUB_CRUISE && mode == RIDER_MODE_GROUND) return ZARN_OK;
  }
  if ((rc = ops()->anim_layer_clear(ops_context(), c->anim_player, 0, 0.1f)) != 0) return rc;
  return ops()->anim_head_weight_set(ops_context(), c->anim_player, 1, 1.0f);
}

float snap_spin(float s) {
  if (gt(s, 4.712389f)) return 7.8539815f;
  if (gt(s, 3.1415927f)) return 4.712389f;
  if (gt(s, 0.0f)) return 1.5707964f;
  return 0.0f;
}

int leave_jump(RiderControl* c, const RiderControlContext* ctx) {
  // A latched failure blocks the way out of a jump: rider_set_submode returns this code and the
  // submode stays as it is.
  if (c->control_error != 0) return c->control_error;
  if (!has_module(ctx) || !ctx->settings || !c->anim_player || !c->model) return latch(c, ZARN_ENODATA);
  int rc = ops()->anim_layer_clear(ops_context(), c->anim_player, 1, 0.33f);
  if (rc != 0) return latch(c, rc);
  // This also drops the stick values in air_control[1] and [4], so a following jump or prewind
  // does not start from this jump's input.
  memset(c->air_control, 0, sizeof c->air_control);
  pair(c->jump_blend, 0.0166666675f);
  c->jump_blend_rate = 0.0166666675f;
  if ((rc = rider_pose_snap(c->body, c->model, ctx->settings)) != 0) return latch(c, rc);
  RiderBody* b = c->body;
  b->spin_rate = snap_spin(mul(ctx->control->jump_spin_snap, b->spin_rate));
  b->flip_rate = 0.0f;
  // The snapped rate is never negative, so its sign is set here to point from the spin done to the
  // target: 3.5 done against 3.1415927 gives a negative rate, and so does -3.0 done against
  // -3.1415927.
  if (gt(c->jump.spin_done, c->jump.spin_target)) b->spin_rate = neg(b->spin_rate);
  return ZARN_OK;
}

int leave_wipeout(RiderControl* c, const RiderControlContext* ctx) {
  if (!ctx->session) return ZARN_ENODATA;
  // Only an even tick ends the wipeout's sound and event.
  if ((session_tick(ctx->session) & 1u) != 0) return ZARN_OK;
  int rc;
  // Only a human rider's wipeout posts the event; the sound is ended for the others too.
  if (c->body->human && (rc = rider_event_post(c, ctx->session, 4, 0.0f)) != 0) return rc;
  void* sound = nullptr;
  if ((rc = rider_sound_system(c, &sound)) != 0) return rc;
  return ops()->sound_wipeout_end(ops_context(), c, sound);
}

}  // namespace

void rider_cruise_timers_clear(RiderControl* c) {
  if (!c) return;
  c->glance_timer = 0.0f;
  c->prewind_block = 0.0f;
}

int rider_set_mode(RiderControl* c, const RiderControlContext* ctx, int32_t mode) {
  if (!ready(c, ctx)) return ZARN_EINVAL;
  const int32_t current = c->rider->mode.mode;
  // The unsigned comparison rejects negative values as well. The current mode is tested too,
  // because mode_exit would treat an unknown one as a mode without exit work.
  if ((uint32_t)mode > RIDER_MODE_INACTIVE || (uint32_t)current > RIDER_MODE_INACTIVE) return ZARN_ENOTSUP;
  int rc = mode_exit(c, ctx, current);
  if (rc != 0) return rc;
  c->rider->mode.mode = mode;
  return mode_enter(c, ctx, current);
}

int rider_set_submode(RiderControl* c, const RiderControlContext* ctx, int32_t submode) {
  if (!ready(c, ctx)) return ZARN_EINVAL;
  if ((uint32_t)submode > RIDER_SUB_IDLE) return ZARN_ENOTSUP;
  // Tested before the leave step, so that a refused uber grind leaves the current submode
  // untouched.
  if (submode == RIDER_SUB_UBER_GRIND && c->uber_grind_index >= RIDER_UBER_GRINDS) return ZARN_ENOTSUP;
  int rc = rider_submode_leave(c, ctx, submode);
  if (rc != 0) return rc;
  if (submode == RIDER_SUB_START_GATE) {
    // The gate pose stores the submode itself.
    if (!ctx->settings) return ZARN_ENODATA;
    return ops()->pose_start_gate(ops_context(), c, ctx);
  }
  store_submode(c, submode);
  return submode_enter(c, ctx, submode);
}

// Does the exit work of the current submode without changing it; next matters only to
// leave_riding. A current submode that is not listed is an error, which also blocks every change
// out of it.
int rider_submode_leave(RiderControl* c, const RiderControlContext* ctx, int32_t next) {
  if (!ready(c, ctx)) return ZARN_EINVAL;
  switch (c->rider->mode.submode) {
    case RIDER_SUB_CRUISE:
    case RIDER_SUB_AIRBORNE:
      return leave_riding(c, ctx, next);
    case RIDER_SUB_PRESS:
      if (!has_module(ctx)) return ZARN_ENODATA;
      c->body->press_side = 0.0f;
      c->press_rate = mul(ctx->control->press_rate, 0.0166666675f);
      c->press_blend = 0.0f;
      pair(c->press_timers, kThirtieth);
      return ZARN_OK;
    case RIDER_SUB_JUMP:
      return leave_jump(c, ctx);
    case RIDER_SUB_GRIND:
      if (!has_module(ctx)) return ZARN_ENODATA;
      return ops()->grind_exit(ops_context(), c, ctx);
    case RIDER_SUB_WIPEOUT:
      return leave_wipeout(c, ctx);
    case RIDER_SUB_HANDPLANT:
      if (!has_module(ctx)) return ZARN_ENODATA;
      c->handplant_hold = 0;
      c->handplant_timer = 0.0f;
      c->handplant_rate = ctx->control->handplant_exit_rate;
      return ZARN_OK;
    case RIDER_SUB_PREWIND:
    case RIDER_SUB_STUMBLE:
    case RIDER_SUB_START_GATE:
    case RIDER_SUB_STOPPED:
    case RIDER_SUB_RECOVERY:
    case RIDER_SUB_UBER_GRIND:
    case RIDER_SUB_POSED:
    case RIDER_SUB_IDLE:
      return ZARN_OK;
    default:
      return ZARN_ENOTSUP;
  }
}

// Numbers eight sectors of 45 degrees, centred on the multiples of 45 degrees, from 1 to 8, and
// gives 0 for a centred stick. An angle of 1.5707964 fails the 1.9634954 test and passes the
// 1.1780972 one, so it gives 3. The absolute value in the first angle test joins the two ends at
// plus and minus 180 degrees into one sector.
int32_t rider_prewind_sector(float a, float m) {
  if (is_zero(m)) return 0;
  if (gt(absf(a), 2.7488935f)) return 1;
  if (gt(a, 1.9634954f)) return 2;
  if (gt(a, 1.1780972f)) return 3;
  if (gt(a, 0.3926991f)) return 4;
  if (lt(a, -1.9634954f)) return 5;
  if (lt(a, -1.1780972f)) return 6;
  if (lt(a, -0.3926991f)) return 7;
  return 8;
}

int rider_prewind_anim(RiderControl* c, const RiderControlContext* ctx, const int32_t table[9][5]) {
  if (!c || !c->body || !ctx || !table) return ZARN_EINVAL;
  if (!c->anim_player) return ZARN_ENODATA;
  float x = c->air_control[1];
  const float y = c->air_control[4];
  const float m = gt(absf(x), absf(y)) ? absf(x) : absf(y);
  // Mirrors the stick for a flipped stance, so the table needs one set of clips: x = 1 with y = 0
  // gives sector 8 normally and sector 1 when flipped.
  if (c->body->stance_flipped) x = neg(x);
  const int32_t s = rider_prewind_sector(float_atan2(neg(y), x), m);
  const int32_t kind = c->body->object_contact_kind;
  // A negative kind would index before the table.
  if (kind < 0 || kind > 4) return ZARN_ERANGE;
  const int32_t id = table[s][kind];
  int32_t current = (int32_t)RIDER_ANIM_NONE;
  int rc = ops()->anim_layer_clip(ops_context(), c->anim_player, 2, &current);
  if (rc != 0) return rc;
  // A clip that is already on layer 2 is left running, so a stick held still does not restart it.
  if (id == current) return ZARN_OK;
  return latch(c, ops()->anim_play(ops_context(), c, ctx, id));
}

int rider_jump_begin(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->body || !ctx) return ZARN_EINVAL;
  if (!has_module(ctx) || !ctx->settings) return ZARN_ENODATA;
  const RiderControlTuning* t = ctx->control;
  RiderBody* b = c->body;
  RiderJumpBlock* j = &c->jump;
  memset(j, 0, sizeof *j);
  j->trick = -1;
  j->best = x87_from_bits32(0x7149F2CAu);  // 1e30
  // The block's rates start at the tuned minimum and the body's at 0, so an axis the stick does
  // not use stays still on the body.
  j->spin_rate = j->flip_rate = t->jump_spin_min;
  b->spin_rate = b->flip_rate = 0.0f;
  const float x = c->air_control[1], y = c->air_control[4];
  if (is_zero(x) && is_zero(y)) {
    // A centred stick gives a jump of kind 3 without rotation: active stays 0 and the stat and
    // animation calls below are not made.
    j->kind = 3;
    return ZARN_OK;
  }
  const float m = gt(absf(x), absf(y)) ? absf(x) : absf(y);
  // The rate follows the stick axis pushed further but never drops below the minimum: a jump_rate
  // of 6 and a stick of 0.5 give 3, which a minimum of 4 raises to 4. The flip gets two thirds of
  // it.
  float r = mul(ctx->settings->jump_rate, m);
  if (gt(t->jump_spin_min, r)) r = t->jump_spin_min;
  if (!is_zero(x)) j->spin_rate = b->spin_rate = r;
  if (!is_zero(y)) j->flip_rate = b->flip_rate = mul(r, 0.666666687f);
  j->rotation_mix = b->jump.rotation_mix = rider_rotation_mix(b, ctx->settings);
  // A flip aims at one full turn and a spin at half a turn, each signed by its stick axis.
  j->flip_target = gt(y, 0.0f) ? 6.2831855f : lt(y, 0.0f) ? -6.2831855f : 0.0f;
  j->spin_target = gt(x, 0.0f) ? 3.1415927f : lt(x, 0.0f) ? -3.1415927f : 0.0f;
  float a = 0.0f;
  int rc = ops()->stat1_value(ops_context(), c, ctx, &a);
  if (rc != 0) return rc;
  // Blends from 1 at a stat of 0 to jump_rate_gain at a stat of 1: a gain of 1.4 and a stat of 0.5
  // give 1.2.
  const float g = add(mul(sub(t->jump_rate_gain, 1.0f), a), 1.0f);
  if (!c->anim_player) return ZARN_ENODATA;
  // The clip speed follows the faster of the two body rates relative to jump_rate, so half that
  // rate with a factor of 1 plays at 0.5.
  const float fastest = gt(b->spin_rate, b->flip_rate) ? b->spin_rate : b->flip_rate;
  rc = ops()->anim_head_speed_set(ops_context(), c->anim_player, 2, dvd(mul(fastest, g), ctx->settings->jump_rate));
  if (rc != 0) return rc;
  // Set last, so a failure above leaves the jump block inactive.
  j->active = 1;
  return ZARN_OK;
}

int rider_wipeout_begin(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->body || !ctx) return ZARN_EINVAL;
  c->event_counters[0] = c->event_counters[1] = 0.0f;
  c->impact_pending = 0;
  c->recover_meter = 0.0f;
  void* sound = nullptr;
  int rc = rider_sound_system(c, &sound);
  if (rc != 0) return rc;
  if ((rc = ops()->sound_wipeout_start(ops_context(), c, sound)) != 0) return rc;
  ModelInstance* m = c->model;
  if (!c->anim_player || !m || !m->world || !ctx->settings || !ctx->script_instance) return ZARN_ENODATA;
  RiderBody* b = c->body;
  const int32_t bones[2] = {b->pivot_bone, b->link_bone};
  // Both bones are checked before either anchor is written, which keeps the copies below inside
  // the model's node array.
  for (int i = 0; i < 2; ++i)
    if (bones[i] < 0 || (uint32_t)bones[i] >= m->node_count) return ZARN_ENODATA;
  for (int i = 0; i < 2; ++i) {
    memcpy(&c->wipeout_anchors[i], &m->world[bones[i]], sizeof(Transform));
    // The origin is added to the position only; the rest of the bone's transform stays as copied.
    add4(c->wipeout_anchors[i].position, c->wipeout_anchors[i].position, c->body_origin);
  }
  c->wipeout_stage = 0;
  int32_t kind = 0;
  if (ops()->anim_layer_kind(ops_context(), c->anim_player, 2, &kind) != 0) return ZARN_ENODATA;
  if (kind == 22) {
    // Takes the link bone's anchor, so the anchors have to be built before this point.
    rider_board_contact_set(c, b->velocity, ctx->settings->zero_vector, &c->wipeout_anchors[1]);
    b->limb_weight = 0.0f;
  }
  if ((rc = rider_score_event(c, ctx, 0)) != 0) return rc;
  return ops()->script_post_wipeout(ops_context(), ctx->script_instance);
}

int rider_stop_begin(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx) return ZARN_EINVAL;
  c->stop_timer = 0.0f;
  if (!c->anim_player) return ZARN_ENODATA;
  int rc = ops()->anim_head_weight_set(ops_context(), c->anim_player, 2, 0.0f);
  if (rc != 0) return rc;
  // Only a rider with fade_on_stop set and a player index of 0 or more goes on to the fade; for
  // others the stop begins without it.
  if (!c->fade_on_stop || c->rider->select.player_index < 0) return ZARN_OK;
  return ops()->stop_fade(ops_context(), c, ctx);
}

int rider_recovery_begin(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !c->body || !ctx) return ZARN_EINVAL;
  void* feedback = c->rider->attached.trick_feedback;
  if (!feedback || !has_module(ctx)) return ZARN_ENODATA;
  int rc = ops()->trick_commit(ops_context(), feedback, 1);
  if (rc != 0) return rc;
  const RiderBody* b = c->body;
  // Standing needs all three: a speed not above recovery_speed, no spin, and a third normal
  // component of at least 0.8, which for a unit normal is a tilt of up to about 37 degrees from
  // that axis. A rider at rest on a steeper slope gets 0.
  c->recovery_standing = !gt(length4(b->velocity), ctx->control->recovery_speed) && is_zero(b->spin_rate) &&
                                 !lt(b->ground_normal[2], 0.8f)
                             ? 1
                             : 0;
  return ZARN_OK;
}

int rider_uber_grind_begin(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !c->body || !ctx) return ZARN_EINVAL;
  if (c->uber_grind_index >= RIDER_UBER_GRINDS) return ZARN_ENOTSUP;
  void* feedback = c->rider->attached.trick_feedback;
  if (!feedback || !ctx->settings || !ctx->anim_bank || !ctx->anim_sets || !ctx->random || !c->anim_player)
    return ZARN_ENODATA;
  const int32_t* r = RIDER_UBER_GRIND_ANIMS[c->uber_grind_index];
  // Read before the field is overwritten with 3 further down, because the clip choice and the
  // trick feedback both need the kind the rider came in with.
  const int32_t kind = c->body->object_contact_kind;
  // For index 0, kind 4 plays 213, kind 3 plays 214, kind 2 plays 215 and any other kind 216. Kind
  // 3 alone skips the pose step, and the row's last column goes to the trick feedback.
  int32_t clip = r[3];
  bool pose = true;
  if (kind == 2) {
    c->body->stance_flipped = 0;
    c->body->anim.mirrored = 0;
    clip = r[2];
  } else if (kind == 3) {
    clip = r[1];
    pose = false;
  } else if (kind == 4) {
    clip = r[0];
  }
  int rc;
  if (pose && (rc = ops()->scope_set_pose(ops_context(), c, ctx, -1.5707964f)) != 0) return rc;
  if ((rc = ops()->anim_play(ops_context(), c, ctx, clip)) != 0) return rc;
  float points = 0.0f;
  if ((rc = ops()->trick_uber_grind_begin(ops_context(), feedback, r[8], kind, &points)) != 0) return rc;
  if ((rc = rider_boost_add(c, ctx, points, 1)) != 0) return rc;
  c->body->object_contact_kind = 3;
  c->uber_grind_timer = 0;
  (void)ops()->anim_layer_clear(ops_context(), c->anim_player, 1, 0.33f);
  // Only the result for layer 0 reaches the caller; the one for layer 1 is discarded.
  return ops()->anim_layer_clear(ops_context(), c->anim_player, 0, 0.33f);
}

void rider_board_contact_set(RiderControl* c, const float velocity[4], const float contact[4],
                             const Transform* anchor) {
  if (!c || !c->body || !velocity || !contact || !anchor) return;
  c->body->board_anchor = *anchor;
  c->body->board_anchor_set = 1;
  copy4(c->board_contact_vector, contact);
  copy4(c->board_velocity, velocity);
  // On the ground the stored board velocity is kept within the surface. Only this copy changes,
  // not the body's own velocity.
  if (c->board_airborne == 0) remove_normal(c->board_velocity, c->body->ground_normal);
}

int rider_board_velocity_set(RiderControl* c, const RiderControlContext* ctx, const float velocity[4],
                             const float contact[4]) {
  if (!c || !c->body || !velocity || !contact) return ZARN_EINVAL;
  copy4(c->board_contact_point, contact);
  float v[4];
  // Working from a copy lets a caller pass the body's own velocity array.
  copy4(v, velocity);
  if (c->board_airborne) {
    // Must come before start_flight, which reads the velocity from the body.
    copy4(c->body->velocity, v);
    if (!ctx || !has_module(ctx) || !ctx->settings || !c->airborne_motion) return ZARN_ENODATA;
    start_flight(c, ctx, mul(ctx->tuning->board_speed_kmh, kKmhMode));
  } else {
    float p[4];
    scale4(p, c->body->ground_normal, dot4(v, c->body->ground_normal));
    sub4(c->body->velocity, v, p);
  }
  c->board_contact = 0;
  return ZARN_OK;
}

int rider_physics_close(RiderControl* c) {
  if (!c) return ZARN_EINVAL;
  if (!c->physics_open) return ZARN_OK;
  // When the parts cannot be closed, the list and the flags stay as they are, so the close can be
  // called again.
  int rc = ops()->parts_close(ops_context(), c);
  if (rc != 0) return rc;
  ops()->spheres_list_free(ops_context(), c);
  // The null pointer makes the next board_enter create a new list instead of using the freed one.
  c->collision_spheres = nullptr;
  c->physics_open = 0;
  c->physics_ready = 0;
  return ZARN_OK;
}

// A missing rider reads as inactive, so callers need no test of their own.
int32_t rider_gfx_mode_get(const RiderControl* c) {
  return c && c->rider ? c->rider->mode.mode : (int32_t)RIDER_MODE_INACTIVE;
}
