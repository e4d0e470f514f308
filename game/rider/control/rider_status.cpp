// The record's creation values and the status and scoring operations: the module guard
// (the rider and its module usable), the active guard (also physics ready, the rider in
// its active state and no failed reset), and one sticky error per family.
#include <string.h>

#include "game/rider/control/control_math.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

const RiderControlOps* ops() { return rider_control_ops(); }
void* ops_context() { return rider_control_ops()->context; }

// Keeps the first error: a later failure never replaces it. The return value is this call's own
// result, not the stored one.
int latch_in(int32_t* field, int rc) {
  if (rc != 0 && *field == 0) *field = rc;
  return rc;
}

void* feedback_of(const RiderControl* c) { return c->rider->attached.trick_feedback; }

// The active guard, then the trick feedback, then the control error.
int scoring_guard(const RiderControl* c) {
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  if (!feedback_of(c)) return ZARN_ENODATA;
  // A stored control error blocks scoring even when the rider is otherwise fine.
  return c->control_error;
}

// Scoring calls reach through all of these links, so one missing link fails the call before
// anything has been changed.
bool scoring_links(const RiderControlContext* ctx) {
  return ctx && ctx->gameplay && ctx->tuning && ctx->control && ctx->session && ctx->script_instance;
}

}  // namespace

void rider_control_tuning_default(RiderControlTuning* t) {
  if (!t) return;
  // Fields not listed below stay zero.
  memset(t, 0, sizeof *t);
  t->steer_gain = 12.0024f;
  t->steer_rate_limit = 14.0012f;
  t->full_steer_kmh = 25.0034f;
  t->surface_steer_factor = 0.756134f;
  t->second_steer_gain = 7.0f;
  t->second_steer_rate_limit = 8.0f;
  t->crouch_rate = 6.0001f;
  t->brake_rate = 2.49974f;
  t->boost_drain = 0.090408f;
  t->boost_earn_bonus = 1.0f;
  t->jump_low_kmh = 13.0033f;
  t->jump_high_kmh = 25.5029f;
  t->jump_limit_kmh = 34.9985f;
  t->jump_min_impulse_kmh = 0.00588234f;
  t->jump_brake_factor = 0.799976f;
  t->jump_chain_first = 0.538887f;
  t->jump_chain_second = 1.35013f;
  t->jump_chain_factor = 0.693988f;
  t->air_speed_kmh = 120.0f;
  // Bit patterns fix these values to the last bit, where a decimal literal would depend on
  // rounding.
  t->landing_keep = x87_from_bits32(0x3F333333u);
  t->press_rate = 1.0f;
  t->jump_spin_min = x87_from_bits32(0x408FFD3Au);
  t->jump_rate_gain = x87_from_bits32(0x3FC0087Eu);
  t->jump_spin_snap = x87_from_bits32(0x3F40027Eu);
  t->handplant_exit_rate = x87_from_bits32(0x3D4CCCCEu);
  t->recovery_speed = x87_from_bits32(0x438AE38Eu);
  t->stop_limit = 200.0f;
  t->stop_limit_event = 1000.0f;
}

// Links the record, the rider and the body to each other and puts the rider in the inactive, idle
// state. The modes are written directly, so no leave or enter action runs. Clearing the record
// also clears its sticky errors and physics_ready, so rider_active_guard refuses the rider until
// physics_ready is set.
int rider_control_init(RiderControl* c, Rider* rider, RiderBody* body) {
  if (!c || !rider || !body) return ZARN_EINVAL;
  memset(c, 0, sizeof *c);
  c->rider = rider;
  c->body = body;
  rider->attached.control = c;
  body->rider = rider;
  rider->mode.mode = RIDER_MODE_INACTIVE;
  rider->mode.submode = RIDER_SUB_IDLE;
  body->submode = RIDER_SUB_IDLE;
  c->boost_enable = 1;
  c->boost_speed_floor = 4000.0f;
  c->earn_mask = 1;
  // Together with the cleared event_kind this means that no event is waiting; rider_event_step
  // restores the same pair.
  c->event_tick = -1;
  // rider_recovery_check fires at zero or above, so a negative value keeps recovery off.
  c->recovery_trigger = -1.0f;
  c->recovery_class = 1;
  c->air_trick_current = -1;
  c->spin_phase = 3;
  // A computer rider's request: the start behaviour, no target, no trick.
  c->ai.behaviour_id = 1;
  c->ai.target = -1;
  c->ai.trick = -1;
  // Copied once: later changes to the rider's params do not reach this record. sound_bound is
  // still zero, so rider_sound_system does not hand the pointer out yet.
  c->sound_system = rider->embedded.params.sound_system;
  c->game_data = rider->embedded.params.game_data;
  return ZARN_OK;
}

int rider_module_guard(const RiderControl* c) {
  if (!c || !c->rider || !c->body) return ZARN_EINVAL;
  int rc = rider_check_active(c->rider, ZARN_ECANCELED);
  if (rc != 0) return rc;
  return c->module_retired ? ZARN_ECANCELED : ZARN_OK;
}

// Stricter than the module guard: a rider that is not ready gives ZARN_ENODATA, and a failed reset
// keeps returning its own error.
int rider_active_guard(const RiderControl* c) {
  int rc = rider_module_guard(c);
  if (rc != 0) return rc;
  if (!c->physics_ready || c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE) return ZARN_ENODATA;
  return c->reset_error;
}

void* rider_sound_request(RiderControl* c) { return c && c->rider ? c->rider->links.sound_request : nullptr; }

int rider_sound_system(RiderControl* c, void** out) {
  if (!c || !out) return ZARN_EINVAL;
  *out = nullptr;
  // Both the pointer and the bound flag are needed. The module guard below, not the active one,
  // decides the rest, so sound can be reached before physics is ready.
  if (!c->rider || rider_check_self(c->rider) != 0 || !c->sound_bound || !c->sound_system) return ZARN_ENODATA;
  int rc = rider_module_guard(c);
  if (rc != 0) return rc;
  *out = c->sound_system;
  return ZARN_OK;
}

int rider_data_slot_ready(RiderControl* c, uint32_t slot, int32_t* out) {
  if (out) *out = 0;
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  if (c->control_error != 0) return c->control_error;
  if (!out) return ZARN_EINVAL;
  // Slots run from 0 to 13. A bad slot or a null out is the caller's error and is not latched.
  if (slot > 13) return ZARN_ERANGE;
  return ops()->game_data_has_section(ops_context(), c->game_data, slot, out);
}

// The first failure stops effects for good as far as this function goes: later calls return the
// stored error without running a step. A null context counts as such a failure too.
int rider_effects_update(RiderControl* c, const RiderControlContext* ctx) {
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  if (c->effects_error != 0) return c->effects_error;
  if (!ctx) return latch_in(&c->effects_error, ZARN_EINVAL);
  return latch_in(&c->effects_error, ops()->effects_step(ops_context(), c, ctx));
}

int rider_stop_limit_get(RiderControl* c, const RiderControlContext* ctx, float* out) {
  int rc = rider_module_guard(c);
  if (rc != 0) return rc;
  if (!ctx || !ctx->control || !out) return ZARN_EINVAL;
  *out = ctx->control->stop_limit;
  int32_t loaded = 0, mode = 0;
  // The game mode is asked for only when section 0 is loaded. The normal limit is already in *out,
  // so a failed query leaves that value behind with its error.
  if ((rc = ops()->game_data_has_section(ops_context(), c->game_data, 0, &loaded)) != 0) return rc;
  if (!loaded) return ZARN_OK;
  if ((rc = ops()->game_mode_get(ops_context(), c->game_data, &mode)) != 0) return rc;
  // Only the event game mode stops later.
  if (mode == 2) *out = ctx->control->stop_limit_event;
  return ZARN_OK;
}

int rider_attributes_step(RiderControl* c, const RiderControlContext* ctx) {
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  return rider_top_speed_update(c, ctx);
}

int rider_boost_add(RiderControl* c, const RiderControlContext* ctx, float points, uint32_t kind) {
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  // Boost has its own sticky error, so a boost failure met here does not by itself block trick
  // scoring.
  if (c->boost_error != 0) return c->boost_error;
  return latch_in(&c->boost_error, rider_boost_earn(c, ctx, points, kind));
}

int rider_impact_feedback(RiderControl* c, const RiderControlContext* ctx, float strength, int32_t kind,
                          float* out) {
  if (out) *out = 0.0f;
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  if (!feedback_of(c)) return ZARN_ENODATA;
  if (c->impact_error != 0) return c->impact_error;
  if (c->boost_error != 0) return c->boost_error;
  float v = 0.0f;
  // Rumble, trick points and boost run in this order and stop at the first failure. *out is
  // written only after all three succeed, so the caller never sees points that were not added.
  do {
    if ((rc = ops()->rumble_pulse(ops_context(), c, mul(strength, 5.0f))) != 0) break;
    if ((rc = ops()->trick_impact(ops_context(), feedback_of(c), kind, &v)) != 0) break;
    if ((rc = rider_boost_add(c, ctx, v, 1)) != 0) break;
    if (out) *out = v;
  } while (false);
  // A boost failure is stored twice: in boost_error by rider_boost_add and in impact_error here.
  return latch_in(&c->impact_error, rc);
}

// Common path of the trick value calls below, which differ in the type number and in which of the
// four values they fill. *out stays zero on failure. Missing links latch as a control error, so
// one call with an incomplete context blocks later scoring as well.
int rider_trick_value(RiderControl* c, const RiderControlContext* ctx, int32_t type, float a, float b, float tc,
                      float d, float* out) {
  if (out) *out = 0.0f;
  int rc = scoring_guard(c);
  if (rc != 0) return rc;
  if (!scoring_links(ctx)) return latch_in(&c->control_error, ZARN_ENODATA);
  const float words[4] = {a, b, tc, d};
  float v = 0.0f;
  rc = ops()->trick_value(ops_context(), c, ctx, type, words, &v);
  if (rc == 0 && out) *out = v;
  return latch_in(&c->control_error, rc);
}

int rider_trick_value_end(RiderControl* c, const RiderControlContext* ctx, float* out) {
  return rider_trick_value(c, ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f, out);
}
int rider_trick_value_begin(RiderControl* c, const RiderControlContext* ctx, float a, float b, float* out) {
  return rider_trick_value(c, ctx, 1, a, b, 0.0f, 0.0f, out);
}
int rider_trick_value_reset(RiderControl* c, const RiderControlContext* ctx, float* out) {
  return rider_trick_value(c, ctx, 3, 0.0f, 0.0f, 0.0f, 0.0f, out);
}
int rider_trick_value_count(RiderControl* c, const RiderControlContext* ctx, float a, float* out) {
  return rider_trick_value(c, ctx, 4, a, 0.0f, 0.0f, 0.0f, out);
}
int rider_trick_value_set(RiderControl* c, const RiderControlContext* ctx, float a, float b, float tc, float d,
                          float* out) {
  return rider_trick_value(c, ctx, 2, a, b, tc, d, out);
}

int rider_trick_goal_set(RiderControl* c, float a, float* out) {
  int rc = scoring_guard(c);
  if (rc != 0) return rc;
  // The result is passed on without being latched, so a failure here leaves later scoring calls
  // open.
  return ops()->trick_goal_value(ops_context(), c, a, out);
}

int rider_trick_land(RiderControl* c, float a, float* out) {
  int rc = scoring_guard(c);
  if (rc != 0) return rc;
  return ops()->trick_land(ops_context(), c, a, out);
}

int rider_level_check(RiderControl* c, const RiderControlContext* ctx, float value, int32_t* out) {
  if (out) *out = 0;
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  if (c->control_error != 0) return c->control_error;
  // A null argument is reported but not latched, unlike the failures of the two queries that
  // follow.
  if (!ctx || !out) return ZARN_EINVAL;
  int32_t loaded = 0;  // asked for its side effects; the answer is not used
  if ((rc = ops()->game_data_has_section(ops_context(), c->game_data, 3, &loaded)) != 0)
    return latch_in(&c->control_error, rc);
  return latch_in(&c->control_error, ops()->level_reached(ops_context(), c, ctx, value, out));
}

int rider_score_event(RiderControl* c, const RiderControlContext* ctx, int32_t kind) {
  int rc = scoring_guard(c);
  if (rc != 0) return rc;
  if (!ctx || !ctx->gameplay || !ctx->tuning || !ctx->session || !ctx->replay_manager)
    return latch_in(&c->control_error, ZARN_ENODATA);
  return latch_in(&c->control_error, ops()->replay_score_event(ops_context(), ctx->replay_manager,
                                                               c->rider->select.selection, kind));
}

// Scores and finishes a jump in a fixed order: rider_launch_velocity fills the launch record,
// whose charge the trick value needs, and that value then feeds the boost. A failure stops the
// rest but undoes nothing already done, and it latches as a control error even when it came from
// the boost.
int rider_jump_launch(RiderControl* c, const RiderControlContext* ctx, float charge) {
  int rc = scoring_guard(c);
  if (rc != 0) return rc;
  if (!scoring_links(ctx) || !ctx->replay_manager || !ctx->settings) return latch_in(&c->control_error, ZARN_ENODATA);
  RiderLaunchRecord launch;
  memset(&launch, 0, sizeof launch);
  float value = 0.0f;
  do {
    if ((rc = rider_launch_velocity(c, ctx, charge, &launch)) != 0) break;
    if ((rc = ops()->replay_hold_set(ops_context(), c, ctx)) != 0) break;
    if ((rc = ops()->script_post_launch(ops_context(), ctx->script_instance)) != 0) break;
    // The rider counts as flipped when the stance differs from the default one, so a rider whose
    // default is the flipped stance scores 0 while in it.
    const float flipped = c->body->stance_flipped != c->body->stance_default ? 1.0f : 0.0f;
    if ((rc = rider_trick_value_begin(c, ctx, flipped, launch.charge, &value)) != 0) break;
    if ((rc = rider_boost_add(c, ctx, value, 1)) != 0) break;
    rc = rider_launch_finish(c, ctx, c->flag_word, &launch);
  } while (false);
  return latch_in(&c->control_error, rc);
}

// Reports 1 only when shutdown has begun, at least four scope links are held and the scope state
// has reached 2; a null record gives 0.
int rider_shutdown_pending(const RiderControl* c) {
  return c && c->shutdown_begun && c->scope_links_held >= 4 && c->scope_state >= 2 ? 1 : 0;
}

int rider_holds_player_borrow(const RiderControl* c) { return c && c->player_borrowed ? 1 : 0; }
