// The submode handlers' building blocks of the rider's control and physics.
#include "game/rider/physics/submode_blocks.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/physics/submode_utils.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_events.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;

namespace {

// Stands for no clip. rider_press_stage_commit starts its query with it and refuses to stage it.
constexpr int32_t kAnimNone = 438;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr uint32_t kBodyLayer = 2;

// The blocks' common start: the rider, its body and an active record, then the sticky
// placement and input errors.
int guard(const RiderControl* c, const RiderControlContext* ctx) {
  // The pointers are tested first, as the state check and the sticky errors read through c->rider.
  if (c == nullptr || ctx == nullptr || c->rider == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE) return ZARN_EINVAL;
  return rider_sticky_error(c->rider);
}

TrickFeedback* feedback_of(const RiderControl* c) {
  return static_cast<TrickFeedback*>(c->rider->attached.trick_feedback);
}

// Straight distance over x, y and z; the fourth lane is ignored. An offset of 3, 4, 0 gives 5.
float dist3(const float a[4], const float b[4]) {
  const float x = sub(a[0], b[0]), y = sub(a[1], b[1]), z = sub(a[2], b[2]);
  return float_sqrt(add(add(mul(x, x), mul(y, y)), mul(z, z)));
}

// Speed along the rider's own up row, not the world's vertical: a tilted rider counts as rising
// when it moves away from its board side.
float up_speed(const RiderBody* b) {
  return control_math::dot4(b->velocity, &b->world_matrix[8]);
}

// The pose angle of a grind style, as the rail spin turns the scope pose.
float style_angle(int32_t style) {
  switch (style) {
    case 2: return kPi;
    case 3: return -kHalfPi;
    case 4: return kHalfPi;
    // Styles 0 and 1 need no turn, which rider_landing_settle detects by comparing the angle with
    // 0.
    default: return 0.0f;
  }
}

}  // namespace

int rider_rail_grab_start(RiderControl* c, const RiderControlContext* ctx, int* taken) {
  if (taken != nullptr) *taken = 0;
  if (taken == nullptr) return ZARN_EINVAL;
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  if (ctx->settings == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  const int32_t mode = r->mode.mode;
  if (mode != RIDER_MODE_GROUND && mode != RIDER_MODE_AIR) return ZARN_OK;
  // Leaving a rail upward must not catch the same rail again.
  if (mode == RIDER_MODE_AIR && x87_compare_f32(up_speed(c->body), 0.0f) == X87_GREATER) return ZARN_OK;
  const GrindOps* g = grind_ops();
  // The control stage has no step record to hand over, so the step is null and a curve_find entry
  // must not read through it.
  const RiderPhysicsContext pctx = {nullptr, ctx};
  GrindContact contact = {};
  int32_t found = 0;
  const float reach = (float)RIDER_RAIL_GRAB_REACH;
  rc = g->curve_find(g->context, r, &pctx, c->body->position, reach, GRIND_CURVE_MASK_RAIL, &contact, &found);
  if (rc != 0) return rc;
  // The distance is measured again to the returned contact point. Only a greater distance is
  // refused, so a rail exactly 50 away is still taken.
  if (!found || x87_compare_f32(dist3(contact.point, c->body->position), reach) == X87_GREATER) return ZARN_OK;
  // Each failure breaks out to the one place that keeps the error. Steps already done are not
  // undone: if the yaw fails, the rider is in mode 4 but has not entered the grind submode, and
  // the kept error stops later guarded calls.
  do {
    if ((rc = rider_set_mode(c, ctx, RIDER_MODE_MODE4)) != 0) break;
    if ((rc = rail_grind_start_yaw(rail_state_of(r), r, ctx->settings, contact.tangent)) != 0) break;
    rc = rider_set_submode(c, ctx, RIDER_SUB_GRIND);
  } while (false);
  // Only failures of the three steps above are kept; those of the guard and the curve query are
  // returned without being stored.
  if (rc != 0) return rider_error_keep(r, rc);
  *taken = 1;
  return ZARN_OK;
}

int rider_board_press(RiderControl* c, const RiderControlContext* ctx, float press, int* taken) {
  if (taken != nullptr) *taken = 0;
  if (taken == nullptr) return ZARN_EINVAL;
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  const int32_t style = c->rider->motion.grind_style;
  // Only an exact zero counts as no press, so -0.2 goes on to the press start just as 0.2 does.
  // Styles 3 and 4 are the two quarter-turn poses.
  if (x87_compare_f32(press, 0.0f) == X87_EQUAL || style == 3 || style == 4) return ZARN_OK;
  return rider_press_start(c, ctx, press, taken);
}

int rider_balance_apply(RiderControl* c, const RiderControlContext* ctx, float balance) {
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  if (ctx->control == nullptr) return ZARN_EINVAL;
  rider_steer_second_set(c, ctx->control, balance);
  return ZARN_OK;
}

int rider_press_stage_commit(RiderControl* c, const RiderControlContext* ctx) {
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  // A rate of 0 is treated like 60, where nothing is staged. Any rate other than 0, 60 or 90, such
  // as 120, is refused on the next line.
  if (ctx->step_rate == 60 || ctx->step_rate == 0) return ZARN_OK;
  if (ctx->step_rate != 90) return ZARN_ENOTSUP;
  const SubmodeBlockOps* ops = submode_block_ops();
  CruiseStageKey key = {};
  // The key names the record's slot by position and carries the owner, token, count and tick that
  // tell whose step the record belongs to.
  if ((rc = ops->cruise_stage_key(ops->context, c, ctx, &key)) != 0) return rc;
  CruiseStageRecord* records = cruise_stage_records(ctx->session);
  // The position is a signed index, so both ends are checked before it is used.
  if (records == nullptr || key.position < 0 || key.position >= (int32_t)CRUISE_STAGE_RECORDS) return ZARN_ENODATA;
  CruiseStageRecord* rec = &records[key.position];
  // A free record passes without a comparison. A taken one must match in rider, owner, token,
  // count and tick; the same rider with tick 101 against a stored 100 is answered busy, so a
  // choice never overwrites another step's record.
  if (rec->taken && (rec->rider != c->rider || rec->owner != key.owner || rec->step_token != key.step_token ||
                     rec->step_count != key.step_count || rec->tick != key.tick)) {
    return ZARN_EBUSY;
  }
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  const RiderControlOps* o = rider_control_ops();
  // Starting from kAnimNone means a query that succeeds without writing a clip is still seen as
  // having none.
  int32_t current = kAnimNone;
  if ((rc = o->anim_layer_clip(o->context, c->anim_player, kBodyLayer, &current)) != 0) return rc;
  if (current == kAnimNone) return ZARN_ENODATA;
  // Only the choice and its valid flag are written; the taken flag and the identity fields stay as
  // found.
  rec->choice = current;
  rec->choice_valid = 1;
  return ZARN_OK;
}

int rider_control_anim_upkeep(RiderControl* c, const RiderControlContext* ctx) {
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  if (ctx->anim_bank == nullptr || ctx->anim_sets == nullptr || c->anim_player == nullptr) return ZARN_ENODATA;
  return ZARN_OK;
}

int rider_control_motion_upkeep(RiderControl* c, const RiderControlContext* ctx) {
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  if (ctx->control == nullptr) return ZARN_EINVAL;
  // The guards run a second time inside this call, which does no harm since they only read.
  return rider_control_anim_upkeep(c, ctx);
}

int rider_landing_settle(RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr || c->body == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  // The checks are spelled out here instead of using guard, because the rider must also be usable.
  if (r->open.usable == 0 || r->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE) return ZARN_EINVAL;
  int rc = rider_sticky_error(r);
  if (rc != 0) return rc;
  const int32_t style = r->motion.grind_style;
  // Comes before the settings check, so a rider with no style to settle succeeds even without
  // settings.
  if (style == 0) return ZARN_OK;
  if (ctx->settings == nullptr) return rider_error_keep(r, ZARN_EINVAL);
  RiderBody* b = c->body;
  const float angle = style_angle(style);
  // The style is cleared last, so a failed step leaves it set. The kept error then stops the next
  // call at the sticky check, so a turn already made is not made twice.
  do {
    // Style 1 has angle 0 and skips the turn, but its pose and style are still reset below.
    if (x87_compare_f32(angle, 0.0f) != X87_EQUAL) {
      // The axis is a separate copy with the fourth lane at 0, so it does not point into the body
      // that the turn changes.
      const float up[4] = {b->world_matrix[8], b->world_matrix[9], b->world_matrix[10], 0.0f};
      if ((rc = rider_turn_about(b, ctx->settings, up, angle)) != 0) break;
      // The turn needs this rebuild so that the world matrix agrees with the new orientation.
      if ((rc = rider_update_transform(b, ctx->settings->rsqrt_three, ctx->settings->rsqrt_half)) != 0) break;
    }
    // A rider without a player has no pose to reset, but its style is still cleared.
    if (c->anim_player != nullptr) {
      const RiderControlOps* o = rider_control_ops();
      if ((rc = o->scope_set_pose(o->context, c, ctx, 0.0f)) != 0) break;
    }
    r->motion.grind_style = 0;
  } while (false);
  // Also reached on success; an rc of 0 is passed through and stores nothing.
  return rider_error_keep(r, rc);
}

int rider_landing_settle_physics(Rider* rider, const RiderPhysicsContext* ctx) {
  if (rider == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  // The attached control may be null: rider_landing_settle tests it before use.
  return rider_landing_settle(static_cast<RiderControl*>(rider->attached.control), ctx->control);
}

// The phase argument is unnamed because it is ignored; the record's own press state picks the
// step.
int rider_submode1_phase(RiderControl* c, const RiderControlContext* ctx, uint32_t, const uint64_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  // Needed by the press steps but not passed on, so callers learn only the status and the phase.
  int taken = 0;
  switch (c->press_state) {
    case RIDER_PRESS_STARTING: rc = rider_press_begin_step(c, ctx, word, &taken); break;
    case RIDER_PRESS_HOLDING: rc = rider_press_step(c, ctx, word, &taken); break;
    case RIDER_PRESS_RELEASING: rc = rider_press_release_step(c, ctx, word, &taken); break;
    default: break;
  }
  // Copied after the step, because the step may move the press state: if the begin step moves it
  // to holding, the rider's phase already reads 1. The copy is made even when the step failed.
  c->rider->mode.submode1_phase = c->press_state;
  return rc;
}

int rider_prewind_pose_apply(RiderControl* c, const RiderControlContext* ctx, int hold) {
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  // Each axis is three floats: value, rate and raw input. Spin takes air_control[1] to [3] and
  // flip [4] to [6], the layout rider_spin_input_setup writes.
  const float* spin = &c->air_control[1];
  const float* flip = &c->air_control[4];
  RiderApproach& side = c->body->control_block[2];
  RiderApproach& front = c->body->control_block[8];
  // Sets only the target and rate, not the channel's current value. Releasing sends the target to
  // 0 but keeps the rate, so the pose returns as fast as it came.
  side.target = hold ? spin[0] : 0.0f;
  side.step = spin[1];
  front.target = hold ? flip[0] : 0.0f;
  front.step = flip[1];
  return ZARN_OK;
}

int rider_lean_values(RiderControl* c, float out[6], int32_t* surface_class) {
  if (c == nullptr || c->body == nullptr || out == nullptr || surface_class == nullptr) return ZARN_EINVAL;
  // The output order is not the channel order: slots 0 to 5 come from channels 0, 3, 2, 8, 4 and
  // 1. Callers read by slot, so reordering these lines would silently swap their values.
  const RiderApproach* k = c->body->control_block;
  out[0] = k[0].value;
  out[1] = k[3].value;
  out[2] = k[2].value;
  out[3] = k[8].value;
  out[4] = k[4].value;
  out[5] = k[1].value;
  *surface_class = c->body->surface_index;
  return ZARN_OK;
}

int rider_carve_value(RiderControl* c, float* out) {
  if (c == nullptr || c->body == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = c->body->control_block[12].value;
  return ZARN_OK;
}

int rider_uber_grind_ready(RiderControl* c, const RiderControlContext* ctx, int* ready) {
  // Cleared first, so a caller that ignores the status still reads not ready.
  if (ready != nullptr) *ready = 0;
  if (ready == nullptr) return ZARN_EINVAL;
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  *ready = x87_compare_f32(c->body->control_block[1].value, 0.0f) == X87_GREATER && c->rider->motion.grind_flag != 0;
  return ZARN_OK;
}

int rider_target_pair_set(RiderControl* c, uint32_t n, float weight, float value) {
  if (c == nullptr) return ZARN_EINVAL;
  // One test covers both ends, as n is unsigned: a -1 passed in becomes a huge value and is
  // refused.
  if (n > 3) return ZARN_ERANGE;
  c->anim_targets[n][0] = weight;
  c->anim_targets[n][1] = value;
  return ZARN_OK;
}

int rider_spin_input_setup(RiderControl* c, float flip, const float input[4], float sector, float dead_zone) {
  if (c == nullptr || input == nullptr) return ZARN_EINVAL;
  // The horizontal part comes from the record and the vertical part from the flip argument; the
  // other lanes of input are not read. The snap works on these copies, so a failure leaves both
  // axes untouched.
  float x = input[0], y = flip;
  const int rc = stick_snap_sectors(&x, &y, sector, dead_zone);
  if (rc != 0) return rc;
  float* spin_axis = &c->air_control[1];
  float* flip_axis = &c->air_control[4];
  spin_axis[0] = x;
  // Slot 2 keeps the stick before snapping, slot 0 the snapped value. Slot 1, the rate, is not set
  // here and keeps what it held.
  spin_axis[2] = input[0];
  flip_axis[0] = y;
  flip_axis[2] = flip;
  return ZARN_OK;
}

int rider_trick_commit(RiderControl* c, const RiderControlContext* ctx, int strong, float* value) {
  if (value != nullptr) *value = 0.0f;
  if (value == nullptr) return ZARN_EINVAL;
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  TrickFeedback* tf = feedback_of(c);
  if (tf == nullptr) return ZARN_ENODATA;
  // The flag is reduced to 0 or 1, so any nonzero strong value means the same.
  return trick_feedback_commit(tf, strong ? 1 : 0, value);
}

int rider_trick_award(RiderControl* c, const RiderControlContext* ctx, float value, int flag) {
  if (c == nullptr || ctx == nullptr) return ZARN_EINVAL;
  const int rc = rider_boost_add(c, ctx, value, (uint32_t)flag);
  // The first failure is latched in control_error, apart from the input error that
  // rider_sticky_error reads, so it does not by itself stop the guarded blocks.
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

int rider_trick_takeoff(RiderControl* c, const RiderControlContext* ctx, float a, float b, float* value) {
  if (value != nullptr) *value = 0.0f;
  if (value == nullptr) return ZARN_EINVAL;
  // No guard here: the checks on the rider are left to the called function, and only the output
  // pointer is handled first.
  return rider_trick_value_begin(c, ctx, a, b, value);
}

int rider_rail_spin_score(RiderControl* c, const RiderControlContext* ctx, int32_t style, float spin, float* value) {
  if (value != nullptr) *value = 0.0f;
  if (value == nullptr) return ZARN_EINVAL;
  int rc = guard(c, ctx);
  if (rc != 0) return rc;
  // The style is only checked for range, 0 to 4; the score call receives the spin alone.
  if (style < 0 || style > 4) return ZARN_EINVAL;
  TrickFeedback* tf = feedback_of(c);
  if (tf == nullptr) return ZARN_ENODATA;
  // The value stays at the 0 written above, also on success.
  return trick_spin_set(tf, spin);
}

int rider_trick_rail_trick(RiderControl* c, const RiderControlContext* ctx, int32_t style, float* value) {
  if (value != nullptr) *value = 0.0f;
  if (value == nullptr) return ZARN_EINVAL;
  // The style travels as a float in the first word of the value, so style 3 is passed as 3.0, and
  // the other three words are 0.
  return rider_trick_value(c, ctx, 4, (float)style, 0.0f, 0.0f, 0.0f, value);
}

namespace {

// The adapters from here on give the blocks the signatures of the ops table. They ignore the
// context pointer, as the blocks find their state through the control record and its context.
int b_rail_grab(void*, RiderControl* c, const RiderControlContext* ctx, int* taken) {
  return rider_rail_grab_start(c, ctx, taken);
}
int b_board_press(void*, RiderControl* c, const RiderControlContext* ctx, float press, int* taken) {
  return rider_board_press(c, ctx, press, taken);
}
int b_balance(void*, RiderControl* c, const RiderControlContext* ctx, float balance) {
  return rider_balance_apply(c, ctx, balance);
}
int b_stage_commit(void*, RiderControl* c, const RiderControlContext* ctx) { return rider_press_stage_commit(c, ctx); }
int b_anim_upkeep(void*, RiderControl* c, const RiderControlContext* ctx) { return rider_control_anim_upkeep(c, ctx); }
int b_motion_upkeep(void*, RiderControl* c, const RiderControlContext* ctx) {
  return rider_control_motion_upkeep(c, ctx);
}
int b_settle(void*, RiderControl* c, const RiderControlContext* ctx) { return rider_landing_settle(c, ctx); }
int b_pair(void*, RiderControl* c, uint32_t n, float weight, float value) {
  return rider_target_pair_set(c, n, weight, value);
}
int b_lean(void*, RiderControl* c, float out[6], int32_t* surface_class) {
  return rider_lean_values(c, out, surface_class);
}
int b_commit(void*, RiderControl* c, const RiderControlContext* ctx, int flag, float* value) {
  return rider_trick_commit(c, ctx, flag, value);
}
int b_award(void*, RiderControl* c, const RiderControlContext* ctx, float value, int flag) {
  return rider_trick_award(c, ctx, value, flag);
}
int b_takeoff(void*, RiderControl* c, const RiderControlContext* ctx, float a, float b, float* value) {
  return rider_trick_takeoff(c, ctx, a, b, value);
}
int b_spin_score(void*, RiderControl* c, const RiderControlContext* ctx, int32_t style, float spin, float* value) {
  return rider_rail_spin_score(c, ctx, style, spin, value);
}
int b_rail_trick(void*, RiderControl* c, const RiderControlContext* ctx, int32_t style, float* value) {
  return rider_trick_rail_trick(c, ctx, style, value);
}
int b_uber_ready(void*, RiderControl* c, const RiderControlContext* ctx, int* ready) {
  return rider_uber_grind_ready(c, ctx, ready);
}
int b_air_control(void*, RiderControl* c, const RiderControlContext* ctx, int* taken) {
  // Goes straight to the control record's air step; this entry has no block of its own above.
  return rider_press_air_step(c, ctx, taken);
}
int b_phase(void*, RiderControl* c, const RiderControlContext* ctx, uint32_t phase, const uint64_t* word) {
  return rider_submode1_phase(c, ctx, phase, word);
}
int b_carve(void*, RiderControl* c, float* out) { return rider_carve_value(c, out); }
int b_prewind_pose(void*, RiderControl* c, const RiderControlContext* ctx, int hold) {
  return rider_prewind_pose_apply(c, ctx, hold);
}

}  // namespace

// Writes only the entries listed and leaves the table's context alone. The cruise_stage_key entry,
// which rider_press_stage_commit calls at 90 Hz, is not among them and has to be set by whoever
// builds the table.
void submode_blocks_fill(SubmodeBlockOps* ops) {
  if (ops == nullptr) return;
  ops->rail_grab = b_rail_grab;
  ops->press_stage_commit = b_stage_commit;
  ops->board_press = b_board_press;
  ops->balance_apply = b_balance;
  ops->anim_upkeep = b_anim_upkeep;
  ops->motion_upkeep = b_motion_upkeep;
  ops->landing_settle = b_settle;
  ops->target_pair_set = b_pair;
  ops->lean_values = b_lean;
  ops->trick_commit = b_commit;
  ops->trick_award = b_award;
  ops->trick_takeoff = b_takeoff;
  ops->rail_spin_score = b_spin_score;
  ops->rail_trick_land = b_rail_trick;
  ops->uber_grind_ready = b_uber_ready;
  ops->air_control = b_air_control;
  ops->submode1_phase = b_phase;
  ops->carve_value = b_carve;
  ops->prewind_pose = b_prewind_pose;
}
