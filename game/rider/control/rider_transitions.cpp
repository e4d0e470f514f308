// The transition actions the submode handlers call: the nose and tail press with its
// pivot, switch and ollie, the prewind start, the recovery check, the object contact end,
// the rider events and glances, the forward launch, jump targets and the posed state.
// Clip, scoring, sound and mode errors latch in the control error, which every guarded
// action returns until a reset clears it.
#include <string.h>

#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/input/packed_input.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

const RiderControlOps* ops() { return rider_control_ops(); }
void* ops_context() { return rider_control_ops()->context; }

// The first failure wins and the call's own result is returned. Many callers ignore that result
// and end with c->control_error, so a failed clip still surfaces after the remaining state changes
// are done.
int latch(RiderControl* c, int rc) {
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kInvPi = 0.318309873f;
constexpr float kPivotSnap = 0.471238941f;  // 3 pi / 20
constexpr float kAngleRate = 0.0250000022f;
constexpr float kLaunchForward = 833.333374f;  // 30 km/h
// An event aged 0 to 179 ticks is still played; at 180 it is dropped.
constexpr int32_t kEventLife = 179;
// Ticks that must pass before the first pass of rider_glance_step picks the same rival again.
constexpr int32_t kGlanceRepeat = 600;
constexpr uint32_t kPressLayer = 2;

// The press curves over the weight 0..1.
const float kCurveSlow[8] = {0.0f, 0.2f, 0.4f, 0.4f, 0.6f, 0.4f, 1.0f, 0.2f};
const float kCurveFast[8] = {0.0f, 0.3f, 0.4f, 0.6f, 0.6f, 0.6f, 1.0f, 0.3f};

// The press tuning values not laid out in the tuning blocks.
constexpr float kPressBuildTime = 1.0f;
const float kPressFullTime = x87_from_bits32(0x409FFE2Au);
constexpr float kPressHoldLimit = 1.0f;
constexpr float kGlanceNear = 1000.0f;
constexpr float kGlanceFar = 1000.0f;
constexpr float kOllieLaunch = 1.0f;

uint32_t word0(const uint64_t* in) { return (uint32_t)*in; }
uint32_t word1(const uint64_t* in) { return (uint32_t)(*in >> 32); }
// The press layout's axes and flags.
float press_axis(const uint64_t* in) { return packed_input_axis(word1(in), 0); }
// The same bits are the press axis in the cruise layout, so the submode decides which reader is
// right.
float pivot_axis(const uint64_t* in) { return packed_input_axis(word1(in), 6); }
bool ollie_held(const uint64_t* in) { return (word0(in) >> 17) & 1u; }
// The cruise layout's press axis.
float cruise_press_axis(const uint64_t* in) { return packed_input_axis(word1(in), 6); }

float time_scale(const RiderControl* c) { return c->rider->motion.time_scale; }
// A rate other than 90 counts as 60; no rate is refused here.
float step_seconds(const RiderControlContext* ctx) { return ctx->step_rate == 90 ? 0.011111111f : kSixtieth; }
// 1 is the nose and 2 the tail. The body stores the side as a float, hence the conversions.
int32_t side(const RiderControl* c) { return to_int(c->body->press_side); }
void side_set(RiderControl* c, int32_t s) { c->body->press_side = (float)s; }
// The pivot angle is kept in units of pi: 0 is the nose end and 1 or -1 the tail end, reached from
// either side.
RiderApproach* angle(RiderControl* c) { return &c->body->control_block[RIDER_PRESS_ANGLE]; }
// Clips 29 and 30 pivot away from the nose, 37 and 38 away from the tail.
bool pivot_clip(int32_t t) { return t == 29 || t == 30 || t == 37 || t == 38; }
// Signed: negative means the rider is moving backwards.
float forward_speed(const RiderControl* c) { return dot4(c->body->velocity, c->body->forward_axis); }

bool ready(const RiderControl* c, const RiderControlContext* ctx) {
  return c && c->rider && c->body && ctx && c->physics_ready &&
         c->rider->lifecycle.load_state == (int32_t)RIDER_ACTIVE_STATE;
}

// The common guard: out (when asked for), rider, context, input, physics ready and the
// active state; then the sticky reset and control errors.
int guard(const RiderControl* c, const RiderControlContext* ctx, const void* input, bool need_input,
          const int* out, bool need_out) {
  if (need_out && !out) return ZARN_EINVAL;
  // A rider that is not ready gives ZARN_EINVAL here, where rider_active_guard gives ZARN_ENODATA.
  // Neither case is latched.
  if (!ready(c, ctx) || (need_input && !input)) return ZARN_EINVAL;
  if (c->reset_error != 0) return c->reset_error;
  return c->control_error;
}

void clear(int* out) {
  if (out) *out = 0;
}

int layer_clip(const RiderControl* c, uint32_t layer, int32_t* clip) {
  *clip = (int32_t)RIDER_ANIM_NONE;
  return ops()->anim_layer_clip(ops_context(), c->anim_player, layer, clip);
}

// A clip started with the player's layer word set, then reset to none.
int play_with_word(RiderControl* c, const RiderControlContext* ctx, int32_t clip, uint64_t word) {
  int rc = ops()->anim_layer_word_set(ops_context(), c->anim_player, word);
  if (rc == 0) rc = rider_anim_play_latched(c, ctx, clip);
  // The reset runs even when the clip failed, so the word cannot leak into the next clip. The
  // earlier error is the one reported.
  const int reset = ops()->anim_layer_word_set(ops_context(), c->anim_player, ~(uint64_t)0);
  return latch(c, rc != 0 ? rc : reset);
}

bool has_module(const RiderControlContext* ctx) { return ctx->gameplay && ctx->tuning && ctx->control; }

// Differs from mix_in only in the end value, 0 against 1; both use a thirtieth scaled by the
// rider's time scale.
void mix_out(RiderControl* c) {
  c->press_timers[1] = 0.0f;
  c->press_timers[0] = mul(time_scale(c), kThirtieth);
}

void mix_in(RiderControl* c) {
  c->press_timers[1] = 1.0f;
  c->press_timers[0] = mul(time_scale(c), kThirtieth);
}

// Asks for half weight, the level used while a press starts and while the board pivots.
void weight_half(RiderControl* c, const RiderControlContext* ctx) {
  c->press_blend = 0.5f;
  c->press_rate = mul(mul(ctx->control->press_rate, time_scale(c)), 0.0166666675f);
}

// Points of a trick feedback record go to the boost as kind 1.
int feedback_points(RiderControl* c, const RiderControlContext* ctx, bool pivot) {
  // The side is read at the time of the call, so a caller that changes sides must collect the
  // points first.
  void* feedback = c->rider->attached.trick_feedback;
  if (!feedback) return ZARN_ENODATA;
  float points = 0.0f;
  int rc = pivot ? ops()->trick_pivot(ops_context(), feedback, side(c), &points)
                 : ops()->trick_press_begin(ops_context(), feedback, side(c), &points);
  if (rc != 0) return rc;
  return rider_boost_add(c, ctx, points, 1);
}

// The finished press scored as a trick value and added to the boost.
int score_press(RiderControl* c, const RiderControlContext* ctx) {
  // With no side set there is nothing to score, and that is not an error.
  if (side(c) != 1 && side(c) != 2) return ZARN_OK;
  float value = 0.0f;
  int rc = rider_trick_value_end(c, ctx, &value);
  if (rc != 0) return rc;
  return rider_boost_add(c, ctx, value, 1);
}

// The pivot angle's resting target: the nearest end or straight.
void angle_rest(RiderControl* c) {
  RiderApproach* a = angle(c);
  // 0.7 goes on to 1, -0.7 to -1, and 0.3 falls back to 0.
  a->target = lt(a->value, -0.5f) ? -1.0f : gt(a->value, 0.5f) ? 1.0f : 0.0f;
  a->step = mul(time_scale(c), kAngleRate);
}

// Each step function accepts one press state only. A call in the wrong state is refused without
// latching, so it does not disturb later steps.
int press_submode(const RiderControl* c, uint32_t state) {
  if (c->rider->mode.submode != RIDER_SUB_PRESS || c->press_state != state) return ZARN_EINVAL;
  return ZARN_OK;
}

}  // namespace

// Missing animation links latch as well. The function does not look at an error already stored, so
// it can still start a clip after an earlier failure.
int rider_anim_play_latched(RiderControl* c, const RiderControlContext* ctx, int32_t clip) {
  if (!c || !ctx) return ZARN_EINVAL;
  if (!ctx->settings || !ctx->anim_bank || !ctx->anim_sets || !ctx->random) return latch(c, ZARN_ENODATA);
  return latch(c, ops()->anim_play(ops_context(), c, ctx, clip));
}

int rider_press_try(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  if (!c || !c->rider || !input) return ZARN_EINVAL;
  if (c->rider->mode.submode != RIDER_SUB_CRUISE) return ZARN_EINVAL;
  return rider_press_start(c, ctx, cruise_press_axis(input), out);
}

int rider_press_start(RiderControl* c, const RiderControlContext* ctx, float press, int* out) {
  clear(out);
  // The address of press only fills the input argument, which is not tested in this call.
  int rc = guard(c, ctx, &press, false, out, true);
  if (rc != 0) return rc;
  if (eq(press, 0.0f)) return ZARN_OK;
  if (c->body->object_contact_kind == 3 || c->body->object_contact_kind == 4) return ZARN_OK;
  // Riding backwards starts no press.
  if (c->rider->mode.mode == RIDER_MODE_GROUND && lt(forward_speed(c), 0.0f)) return ZARN_OK;
  const bool nose = gt(press, 0.0f);
  // The clip's result is ignored on purpose of order: side and submode are still set, and the
  // final return reports a latched clip error while *out is 1.
  rider_anim_play_latched(c, ctx, nose ? 24 : 32);
  side_set(c, nose ? 1 : 2);
  if ((rc = rider_submode_leave(c, ctx, RIDER_SUB_PRESS)) != 0) return latch(c, rc);
  c->rider->mode.submode = RIDER_SUB_PRESS;
  c->body->submode = RIDER_SUB_PRESS;
  // Clearing the block lets a jump button that is still held start a prewind out of the press.
  c->prewind_block = 0.0f;
  c->press_state = RIDER_PRESS_STARTING;
  // Timers left from an earlier press would shorten the build-up or trigger an early wipeout or
  // release.
  c->press_timer = c->press_hold = c->press_charge = 0.0f;
  c->ollie_held = 0;
  *out = 1;
  return c->control_error;
}

int rider_press_begin_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  int rc = guard(c, ctx, input, true, out, false);
  if (rc != 0) return rc;
  if ((rc = press_submode(c, RIDER_PRESS_STARTING)) != 0) return rc;
  const float a = press_axis(input);
  const float p = absf(pivot_axis(input));
  // Letting go before the press is complete goes straight to releasing, with no points. A pivot
  // deflection of up to 0.5 counts as letting go.
  if (eq(a, 0.0f) && !gt(p, 0.5f)) {
    mix_out(c);
    c->press_state = RIDER_PRESS_RELEASING;
    return rider_anim_play_latched(c, ctx, side(c) == 1 ? 25 : 33);
  }
  if (!has_module(ctx)) return latch(c, ZARN_ENODATA);
  weight_half(c, ctx);
  mix_in(c);
  // The step repeats with the same requests until the mix is exactly 1; only then are the starting
  // points given and the hold begins.
  if (!eq(c->press_mix, 1.0f)) return ZARN_OK;
  if ((rc = feedback_points(c, ctx, false)) != 0) return latch(c, rc);
  c->press_state = RIDER_PRESS_HOLDING;
  const bool tail = side(c) == 2;
  rider_anim_play_latched(c, ctx, tail ? 36 : 28);
  // The angle starts at the end being pressed, and a zero step keeps it there until the pivot step
  // moves it.
  angle(c)->value = angle(c)->target = tail ? 1.0f : 0.0f;
  angle(c)->step = 0.0f;
  return c->control_error;
}

// Runs the parts of a held press in order and stops at the first that fails or claims the step
// through *out. The order matters: while a pivot claims the step, the hold step does not run, so
// the press timer and the wipeout limit stand still and the half weight set by the pivot is not
// overwritten.
int rider_press_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  int rc = guard(c, ctx, input, true, out, true);
  if (rc != 0) return rc;
  if ((rc = press_submode(c, RIDER_PRESS_HOLDING)) != 0) return rc;
  if ((rc = rider_press_switch_step(c, ctx, out)) != 0 || *out) return rc;
  if ((rc = rider_press_ollie_step(c, ctx, input, out)) != 0 || *out) return rc;
  if ((rc = rider_press_pivot_step(c, ctx, input, out)) != 0 || *out) return rc;
  if ((rc = rider_press_hold_step(c, ctx, input, out)) != 0 || *out) return rc;
  return rider_press_end_step(c, ctx, input, out);
}

int rider_press_switch_step(RiderControl* c, const RiderControlContext* ctx, int* out) {
  clear(out);
  int rc = guard(c, ctx, nullptr, false, out, true);
  if (rc != 0) return rc;
  if (c->rider->mode.submode != RIDER_SUB_PRESS) return ZARN_EINVAL;
  if (!c->anim_player) return ZARN_ENODATA;
  int32_t t;
  if ((rc = layer_clip(c, kPressLayer, &t)) != 0) return rc;
  // The switch clip is still playing, so the step is claimed and the other press parts wait.
  if (t == 23 || t == 31) {
    *out = 1;
    return ZARN_OK;
  }
  // No turn is tried during a pivot, off the ground or while the body spins.
  if (pivot_clip(t) || c->rider->mode.mode != RIDER_MODE_GROUND || !eq(c->body->spin_rate, 0.0f)) return ZARN_OK;
  int turned = 0;
  if ((rc = rider_turn_around(c->body, ctx->settings, &turned)) != 0) return latch(c, rc);
  if (!turned) return ZARN_OK;
  // The clip belongs to the side being left, so the old side is read before it is swapped.
  const int32_t s = side(c);
  rider_anim_play_latched(c, ctx, s == 1 ? 23 : 31);
  side_set(c, s == 1 ? 2 : 1);
  *out = 1;
  return c->control_error;
}

int rider_press_ollie_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  int rc = guard(c, ctx, input, true, out, true);
  if (rc != 0) return rc;
  if (c->rider->mode.submode != RIDER_SUB_PRESS) return ZARN_EINVAL;
  // Holding only arms the ollie; the jump comes on the first later step without the button.
  if (ollie_held(input)) {
    c->ollie_held = 1;
    return ZARN_OK;
  }
  if (!c->ollie_held) return ZARN_OK;
  // Read before the press is settled: above 0.5 the board is nearer the tail end and clip 35 is
  // used, otherwise 27.
  const float before = absf(angle(c)->value);
  // Settling comes first so that an unfinished pivot is resolved before the launch is scored. The
  // launch must succeed before air mode and the jump submode are set; a failure skips the
  // remaining actions.
  do {
    if ((rc = rider_press_settle(c, ctx)) != 0) break;
    if ((rc = rider_anim_play_latched(c, ctx, gt(before, 0.5f) ? 35 : 27)) != 0) break;
    c->body->object_contact_kind = 0;
    if ((rc = rider_jump_launch(c, ctx, kOllieLaunch)) != 0) break;
    if ((rc = rider_set_mode(c, ctx, RIDER_MODE_AIR)) != 0) break;
    if ((rc = rider_set_submode(c, ctx, RIDER_SUB_JUMP)) != 0) break;
    void* sound = nullptr;
    if ((rc = rider_sound_system(c, &sound)) != 0) break;
    rc = ops()->sound_board_update(ops_context(), c, sound);
  } while (false);
  latch(c, rc);
  *out = 1;
  // The step is claimed even on failure, so no other press part runs after a half-done launch.
  return c->control_error;
}

int rider_press_pivot_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  int rc = guard(c, ctx, input, true, out, true);
  if (rc != 0) return rc;
  if (!c->anim_player || !ctx->settings || !has_module(ctx)) return latch(c, ZARN_ENODATA);
  const float a = press_axis(input);
  float p = pivot_axis(input);
  const float g = gt(absf(p), absf(a)) ? absf(p) : absf(a);
  const float l = forward_speed(c);
  RiderApproach* ang = angle(c);
  // The board follows the stick only with a deflection of at least 0.1, no backward motion and no
  // armed ollie. Otherwise the angle returns to rest.
  if (!lt(g, 0.1f) && !lt(l, 0.0f) && !c->ollie_held) {
    // A flipped stance mirrors the pivot direction.
    if (c->body->stance_flipped) p = neg(p);
    // Full press with no pivot gives 0, a pure pivot gives a quarter turn, and a full opposite
    // press gives pi, matching the units of the stored angle.
    const float m = float_atan2(p, a);
    const float d = float_wrap_angle(sub(m, mul(ang->value, kPi)));
    int32_t t;
    if ((rc = layer_clip(c, kPressLayer, &t)) != 0) return latch(c, rc);
    // A running pivot follows the stick at any distance. Otherwise only a gap under 27 degrees is
    // followed; a larger one starts a pivot in the branches below.
    if (pivot_clip(t) || lt(absf(d), kPivotSnap)) {
      // Follow the stick continuously.
      const float s = ctx->step_rate == 60 ? kThirtieth : mul(2.0f, step_seconds(ctx));
      // Each step closes a fraction of the gap: at rate 60 and time scale 1, a gap of 0.3 moves by
      // 0.01. At rate 90 the factor is 2/90, which keeps the same pace per second.
      const float w = mul(mul(time_scale(c), s), d);
      float v = add(w, mul(ang->value, kPi));
      if (lt(ang->value, 0.0f) && gt(w, 0.0f)) v = sub(v, kTwoPi);
      if (gt(ang->value, 0.0f) && lt(w, 0.0f)) v = add(v, kTwoPi);
      ang->value = ang->target = mul(float_wrap_angle(v), kInvPi);
    } else if (gt(absf(ang->value), 0.5f)) {
      // Jumps just inside the pivot range from the tail end. From 1, a positive gap crosses over
      // to the negative side, hence -0.85.
      ang->value = ang->target = gt(d, 0.0f) ? -0.85f : 0.85f;
    } else {
      // The same from the nose end: with the stick fully sideways d is about 1.57, so the angle
      // becomes 0.15 and clip 29 starts below.
      ang->value = ang->target = lt(d, 0.0f) ? -0.15f : 0.15f;
    }
    // The value was placed directly; a leftover step would move it a second time.
    ang->step = 0.0f;
    const float mag = absf(ang->value);
    // Both limits belong to the range, so the entry values 0.15 and 0.85 count as pivoting at
    // once.
    if (!lt(mag, 0.15f) && !gt(mag, 0.85f)) {
      weight_half(c, ctx);
      const int32_t up = gt(ang->value, 0.0f) ? 1 : 0;
      // Nose pivots use 30, or 29 for a positive angle; tail pivots use 38 or 37.
      const int32_t want = (side(c) == 1 ? 30 : 38) - up;
      if (t != want) {
        // The stance flips once on entering a pivot. Changing between pivot clips does not flip
        // again, and a failed flip keeps the pivot clip from starting.
        if (!pivot_clip(t) && (rc = rider_stance_flip(c->body, ctx->settings)) != 0) {
          latch(c, rc);
        } else {
          rider_anim_play_latched(c, ctx, want);
        }
      }
      *out = 1;
      return c->control_error;
    }
  } else {
    angle_rest(c);
    const float mag = absf(ang->value);
    // Between the ends the step stays claimed while the angle returns to rest. Within 0.2 of
    // either end the press is settled below.
    if (gt(mag, 0.2f) && lt(mag, 0.8f)) {
      *out = 1;
      return ZARN_OK;
    }
    // 1 is already past the 0.5 limit of rider_press_end_step, so a stick fully at rest begins the
    // release without the half-second wait.
    if (lt(g, 0.1f)) c->press_charge = 1.0f;
  }
  return latch(c, rider_press_settle(c, ctx));
}

// Resolves a pivot clip into a hold clip, and does nothing when no pivot clip is playing. Past the
// halfway angle the pivot counts as done and the rider changes ends; short of it the stance is
// flipped once more and the rider stays on the starting end.
int rider_press_settle(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !ctx || !c->body) return ZARN_EINVAL;
  int32_t t;
  int rc = layer_clip(c, kPressLayer, &t);
  if (rc != 0) return rc;
  if (!pivot_clip(t)) return ZARN_OK;
  const int32_t f = t == 29 || t == 30 ? 1 : 0;
  const float mag = absf(angle(c)->value);
  // A nose pivot is done at 0.5 or more, a tail pivot at 0.5 or less. Clip 29 at 0.6 therefore
  // ends on the tail with clip 36.
  if ((f == 1 && !lt(mag, 0.5f)) || (f == 0 && !gt(mag, 0.5f))) {
    // The pivot came round: a finished pivot trick onto the other side.
    if ((rc = feedback_points(c, ctx, true)) != 0) return rc;
    if ((rc = rider_anim_play_latched(c, ctx, f == 1 ? 36 : 28)) != 0) return rc;
    // Set after the points, which must be counted for the side the pivot started from. f is 1 for
    // a nose pivot, giving side 2, and 0 for a tail pivot, giving side 1.
    side_set(c, f + 1);
    return ZARN_OK;
  }
  if ((rc = rider_stance_flip(c->body, ctx->settings)) != 0) return rc;
  return rider_anim_play_latched(c, ctx, f == 1 ? 28 : 36);
}

// Turns the stick into a requested weight and a rate for reaching it, and ends in a wipeout when
// full weight is held too long. The timers run in the rider's scaled time.
int rider_press_hold_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  int rc = guard(c, ctx, input, true, out, true);
  if (rc != 0) return rc;
  if (!has_module(ctx) || !ctx->settings) return latch(c, ZARN_ENODATA);
  const float dt = mul(time_scale(c), step_seconds(ctx));
  c->press_timer = add(c->press_timer, dt);
  // Only an exact full weight counts; a moment below it starts the hold time again.
  c->press_hold = eq(c->press_weight, 1.0f) ? add(c->press_hold, dt) : 0.0f;
  float a = press_axis(input);
  // Makes a positive value mean more weight on the pressed side; a push towards the other side
  // counts as none.
  if (side(c) == 2) a = neg(a);
  if (lt(a, 0.0f)) a = 0.0f;
  float b;
  if (!gt(c->press_timer, kPressBuildTime)) {
    // In the first second the request is capped, rising from 0.5 to 1: after half a second the cap
    // is 0.75. The stick can still ask for less.
    b = mul(add(mul(dvd(1.0f, kPressBuildTime), c->press_timer), 1.0f), 0.5f);
    if (!lt(b, a)) b = a;
  } else {
    const float p = absf(pivot_axis(input));
    // After the build-up the request is all or nothing, and a strong pivot deflection holds the
    // weight as well as a press does.
    b = gt(gt(a, p) ? a : p, 0.5f) ? 1.0f : 0.0f;
  }
  const float w = c->press_weight;
  float r;
  // When the request and the current weight lie on opposite sides of one half, the plain tuned
  // rate is used; the curves apply to holding a weight or deepening it.
  if ((!gt(b, 0.5f) && gt(w, 0.5f)) || (!lt(b, 0.5f) && lt(w, 0.5f))) {
    r = ctx->control->press_rate;
  } else {
    const float c1 = (float)curve4_eval(kCurveSlow, w);
    const float c2 = (float)curve4_eval(kCurveFast, w);
    // The rate drifts from the slow to the fast curve as the press lasts, reaching the fast one at
    // kPressFullTime; the clamp keeps it from going beyond.
    float h = mul(dvd(1.0f, kPressFullTime), c->press_timer);
    if (gt(h, 1.0f)) h = 1.0f;
    r = add(mul(sub(1.0f, h), c1), mul(h, c2));
    if (gt(w, 0.8f)) {
      void* sound = nullptr;
      rc = rider_sound_system(c, &sound);
      if (rc == 0) rc = ops()->sound_press_creak(ops_context(), c, sound);
      // A sound failure is latched but does not stop this step's weight and wipeout work.
      latch(c, rc);
    }
  }
  c->press_blend = b;
  c->press_rate = mul(r, dt);
  if (gt(c->press_hold, kPressHoldLimit)) {
    // Full weight held too long: the rider goes over the board.
    const RiderBodyConstants* k = ctx->settings;
    RiderImpact impact = {};
    copy4(impact.point, c->body->position);
    sub4(impact.normal, k->zero_vector, k->origin_point);
    impact.strength = length4(c->body->velocity);
    latch(c, rider_wipeout_start(c, ctx, side(c) == 2 ? 359 : 358, 0, c->body->surface_index, &impact));
    *out = 1;
  }
  return c->control_error;
}

int rider_press_end_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  int rc = guard(c, ctx, input, true, out, true);
  if (rc != 0) return rc;
  const float a = press_axis(input);
  // The charge counts rest time, and a single step with the stick deflected starts it again.
  if (eq(a, 0.0f) && !gt(absf(pivot_axis(input)), 0.5f)) {
    c->press_charge = add(c->press_charge, mul(time_scale(c), step_seconds(ctx)));
  } else {
    c->press_charge = 0.0f;
  }
  const int32_t s = side(c);
  // A push past 0.8 towards the other end releases at once, without the rest time.
  const bool release = gt(c->press_charge, 0.5f) || (s == 2 && gt(a, 0.8f)) || (s == 1 && lt(a, -0.8f));
  if (release) {
    c->press_blend = 0.0f;
    c->press_rate = mul(time_scale(c), kThirtieth);
    // The weight is first drawn below one half, so the release clip does not start from a deep
    // press. Until then *out stays 0 and the later steps come back here.
    if (!lt(c->press_weight, 0.5f)) return ZARN_OK;
  } else if (!eq(c->press_weight, 0.0f)) {
    return ZARN_OK;
  }
  mix_out(c);
  rider_anim_play_latched(c, ctx, s == 2 ? 33 : 25);
  c->press_state = RIDER_PRESS_RELEASING;
  *out = 1;
  return c->control_error;
}

int rider_press_rearm_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out,
                           int* rearmed) {
  clear(out);
  clear(rearmed);
  int rc = guard(c, ctx, input, true, out, true);
  if (rc != 0) return rc;
  if ((rc = press_submode(c, RIDER_PRESS_RELEASING)) != 0) return rc;
  int32_t t;
  if ((rc = layer_clip(c, kPressLayer, &t)) != 0) return latch(c, rc);
  // Once the release clip or the mix is gone, *out stays 0, which tells rider_press_release_step
  // to finish the press.
  if ((t != 25 && t != 33) || !gt(c->press_mix, 0.0f)) return ZARN_OK;
  *out = 1;
  const float a = press_axis(input);
  // Only the side being released can be pressed again: clip 33 needs a tail push and clip 25 a
  // nose push, each beyond 0.5.
  const bool tail = lt(a, -0.5f) && t == 33;
  const bool nose = gt(a, 0.5f) && t == 25;
  if (!tail && !nose) return ZARN_OK;
  rider_anim_play_latched(c, ctx, tail ? 32 : 24);
  side_set(c, tail ? 2 : 1);
  mix_in(c);
  // Back to the starting state, so the mix must reach 1 again before the hold and its points
  // return.
  c->press_state = RIDER_PRESS_STARTING;
  if (rearmed) *rearmed = 1;
  return c->control_error;
}

int rider_press_release_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out) {
  clear(out);
  int rc = rider_press_rearm_step(c, ctx, input, out, nullptr);
  // *out set means the release is still running or the press was started again, so nothing is
  // scored yet.
  if (rc != 0 || (out && *out)) return rc;
  do {
    // Scored before the submode is left. If this or a later step fails, the rider stays in the
    // press with the error latched.
    if ((rc = score_press(c, ctx)) != 0) break;
    if (c->rider->mode.mode == RIDER_MODE_MODE4) {
      if ((rc = ops()->object_grind_start(ops_context(), c, 0)) != 0) break;
      // The leave action runs while the old submode is still in place; the rider and body copies
      // are then changed together so that they agree.
      if ((rc = rider_submode_leave(c, ctx, RIDER_SUB_GRIND)) != 0) break;
      c->rider->mode.submode = RIDER_SUB_GRIND;
      c->body->submode = RIDER_SUB_GRIND;
      rc = ops()->grind_enter(ops_context(), c, ctx);
    } else {
      if ((rc = rider_object_contact_clear(c, ctx)) != 0) break;
      if ((rc = rider_submode_leave(c, ctx, RIDER_SUB_CRUISE)) != 0) break;
      c->rider->mode.submode = RIDER_SUB_CRUISE;
      c->body->submode = RIDER_SUB_CRUISE;
      // Stale cruise timers would otherwise carry over from before the press.
      rider_cruise_timers_clear(c);
    }
  } while (false);
  return latch(c, rc);
}

int rider_press_air_step(RiderControl* c, const RiderControlContext* ctx, int* out) {
  clear(out);
  int rc = guard(c, ctx, nullptr, false, out, true);
  if (rc != 0) return rc;
  if (c->rider->mode.mode != RIDER_MODE_AIR) return ZARN_OK;
  // In the air there is no object to touch, so the contact is dropped without the clip
  // rider_object_contact_clear would play.
  c->body->object_contact_kind = 0;
  if (!c->anim_player || !c->rider->attached.trick_feedback) return latch(c, ZARN_ENODATA);
  int32_t t;
  if ((rc = layer_clip(c, kPressLayer, &t)) != 0) return latch(c, rc);
  *out = 1;
  if (c->press_state != RIDER_PRESS_AIR) {
    // A pivot in progress is carried on in the air; a plain press ends at once with its clip and
    // the jump submode.
    if (pivot_clip(t)) {
      c->press_state = RIDER_PRESS_AIR;
      return ZARN_OK;
    }
    rider_anim_play_latched(c, ctx, side(c) == 1 ? 27 : 35);
    latch(c, rider_set_submode(c, ctx, RIDER_SUB_JUMP));
    return c->control_error;
  }
  if (!pivot_clip(t)) return ZARN_OK;
  RiderApproach* ang = angle(c);
  ang->step = mul(time_scale(c), kAngleRate);
  const float mag = absf(ang->value);
  bool finished;
  if (t == 29 || t == 30) {
    // A nose pivot runs on to the tail end on the side it is already on, and a tail pivot runs
    // back to 0. Each is done within 0.15 of its end.
    ang->target = lt(ang->value, 0.0f) ? -1.0f : 1.0f;
    finished = !lt(mag, 0.85f);
  } else {
    ang->target = 0.0f;
    finished = !gt(mag, 0.15f);
  }
  if (!finished) return ZARN_OK;
  // The pivot points and the finished press are both scored before clip 287 and the jump submode
  // take over.
  do {
    if ((rc = feedback_points(c, ctx, true)) != 0) break;
    if ((rc = score_press(c, ctx)) != 0) break;
    if ((rc = rider_anim_play_latched(c, ctx, 287)) != 0) break;
    rc = rider_set_submode(c, ctx, RIDER_SUB_JUMP);
  } while (false);
  latch(c, rc);
  return c->control_error;
}

// Settles and scores a press that a prewind interrupts. The submode is left alone, because
// rider_prewind_start changes it afterwards.
int rider_press_to_prewind(RiderControl* c, const RiderControlContext* ctx) {
  int rc = guard(c, ctx, nullptr, false, nullptr, false);
  if (rc != 0) return rc;
  if (!c->anim_player) return latch(c, ZARN_ENODATA);
  angle_rest(c);
  if ((rc = rider_press_settle(c, ctx)) == 0) rc = score_press(c, ctx);
  return latch(c, rc);
}

int rider_prewind_start(RiderControl* c, const RiderControlContext* ctx, int held, int pressed, int* out) {
  clear(out);
  int rc = guard(c, ctx, nullptr, false, out, true);
  if (rc != 0) return rc;
  // Kept before the submode changes, since the later tests need to know where the prewind began.
  const int32_t from = c->rider->mode.submode;
  if (pressed) {
    latch(c, ops()->effect_request(ops_context(), c, 1));
    if (from == RIDER_SUB_CRUISE) latch(c, ops()->ai_jump_taken(ops_context(), c));
  }
  // A held jump starts a prewind only until a step without it has set the block.
  if (!pressed && !(held && eq(c->prewind_block, 0.0f))) {
    // A step without a fresh press or a permitted hold sets the block. From then on holding alone
    // is not enough; a new press is needed.
    c->prewind_block = 1.0f;
    return ZARN_OK;
  }
  // The press has to be settled and scored before the submode changes, or its points would be
  // lost. A failure is latched and the prewind still goes ahead.
  if (from == RIDER_SUB_PRESS) rider_press_to_prewind(c, ctx);
  latch(c, rider_set_submode(c, ctx, RIDER_SUB_PREWIND));
  if ((held || pressed) && from == RIDER_SUB_CRUISE) latch(c, ops()->ai_jump_taken(ops_context(), c));
  *out = 1;
  return c->control_error;
}

int rider_recovery_check(RiderControl* c, const RiderControlContext* ctx, int* out) {
  clear(out);
  int rc = guard(c, ctx, nullptr, false, out, true);
  if (rc != 0) return rc;
  const int order = x87_compare_f32(c->recovery_trigger, 0.0f);
  // Zero or above starts the recovery. A negative value does not, and neither does a NaN, which
  // compares as unordered.
  if (order != X87_GREATER && order != X87_EQUAL) return ZARN_OK;
  latch(c, rider_set_submode(c, ctx, RIDER_SUB_RECOVERY));
  *out = 1;
  return c->control_error;
}

// Ends the contact with an object, with a clip that depends on mode and kind. Kinds 3 and 4 are
// the sideways contacts: on the ground the body is turned a quarter turn, plus for 3 and minus for
// 4, and in the air only the scope pose is reset.
int rider_object_contact_clear(RiderControl* c, const RiderControlContext* ctx) {
  int rc = guard(c, ctx, nullptr, false, nullptr, false);
  if (rc != 0) return rc;
  const int32_t k = c->body->object_contact_kind;
  if (k == 0) return ZARN_OK;
  if (!c->anim_player || !ctx->settings) return latch(c, ZARN_ENODATA);
  const bool turn = k == 3 || k == 4;
  do {
    if (c->rider->mode.mode == RIDER_MODE_GROUND) {
      if (turn) {
        const float a = k == 3 ? 1.5707964f : -1.5707964f;
        // The scope pose gets the same angle as the body and is then returned to 0; both calls are
        // needed and in this order.
        if ((rc = rider_turn_about(c->body, ctx->settings, &c->body->world_matrix[8], a)) != 0) break;
        if ((rc = ops()->scope_apply_pose(ops_context(), c, ctx, a)) != 0) break;
        if ((rc = ops()->scope_set_pose(ops_context(), c, ctx, 0.0f)) != 0) break;
      }
      rc = rider_anim_play_latched(c, ctx, 5);
    } else if (c->rider->mode.mode == RIDER_MODE_AIR) {
      if (turn && (rc = ops()->scope_set_pose(ops_context(), c, ctx, 0.0f)) != 0) break;
      rc = rider_anim_play_latched(c, ctx, k == 3 ? 282 : k == 4 ? 277 : 268);
    }
  } while (false);
  latch(c, rc);
  // Cleared even after a failure, so the quarter turn cannot be applied twice for one contact.
  c->body->object_contact_kind = 0;
  return c->control_error;
}

int rider_event_step(RiderControl* c, const RiderControlContext* ctx) {
  int rc = guard(c, ctx, nullptr, false, nullptr, false);
  if (rc != 0) return rc;
  const int32_t kind = c->event_kind;
  if (kind == 0) return ZARN_OK;
  if (!c->anim_player || !ctx->session || !ctx->anim_bank) return latch(c, ZARN_ENODATA);
  int32_t k1 = 0, k2 = 0;
  if (ops()->anim_layer_kind(ops_context(), c->anim_player, 1, &k1) != 0 ||
      ops()->anim_layer_kind(ops_context(), c->anim_player, 2, &k2) != 0)
    return ZARN_EINVAL;
  // The event waits while the board layer or the upper body is busy.
  if (k2 == 5 || k1 != 0 || k2 == 10) return ZARN_OK;
  const int32_t e = session_tick(ctx->session) - c->event_tick;
  // A tick still in the future keeps the event waiting.
  if (e < 0) return ZARN_OK;
  if (e <= kEventLife) {
    if (kind >= 1 && kind <= 4) {
      rc = play_with_word(c, ctx, kind == 4 ? 314 : 315, c->glance_words[1]);
      if (rc == 0 && (kind == 1 || kind == 2)) rc = latch(c, ops()->sound_attack(ops_context(), c, kind == 2));
    } else if ((kind == 5 || kind == 6) && lt(absf(c->body->control_block[1].value), 0.75f) &&
               c->rider->mode.submode == RIDER_SUB_CRUISE) {
      rc = rider_anim_play_latched(c, ctx, 318);
    }
  }
  // Played, unsuitable, failed or expired, the event is used up here, so it is tried at most once.
  c->event_kind = 0;
  c->event_tick = -1;
  latch(c, rc);
  return c->control_error;
}

int rider_glance_step(RiderControl* c, const RiderControlContext* ctx) {
  int rc = guard(c, ctx, nullptr, false, nullptr, false);
  if (rc != 0) return rc;
  if (!c->anim_player || !ctx->anim_bank || !has_module(ctx) || !ctx->session) return latch(c, ZARN_ENODATA);
  int32_t k1 = 0;
  if (ops()->anim_layer_kind(ops_context(), c->anim_player, 1, &k1) != 0) return ZARN_EINVAL;
  int replayed = 0;
  // This check runs at rate 90 only, and when it reports a replay the glance is skipped. Its error
  // is returned without latching.
  if (ctx->step_rate == 90 && (rc = ops()->rider_pass_check(ops_context(), c, ctx, &replayed)) != 0) return rc;
  if (k1 != 0) {
    // A busy layer 1 restarts the wait, so a glance comes at least one second after that layer is
    // free.
    c->glance_timer = 0.0f;
    return ZARN_OK;
  }
  c->glance_timer = add(c->glance_timer, step_seconds(ctx));
  if (replayed || lt(c->glance_timer, 1.0f)) return ZARN_OK;
  c->glance_timer = 0.0f;
  const float h = float_atan2(c->body->forward_axis[1], c->body->forward_axis[0]);
  const int32_t tick = session_tick(ctx->session);
  const bool flipped = c->body->stance_flipped != 0;
  uint32_t draw = 0;
  if ((rc = ops()->random_value(ops_context(), ctx->random, &draw)) != 0) return latch(c, rc);
  int32_t clip = -1;
  uint64_t word = 0;
  // 90 of 100 remainders, 0 to 89, allow the first pass; the others go straight to the second.
  if (draw % 100u <= 89u) {
    for (uint32_t i = 0; i < RIDER_RIVALS && clip < 0; ++i) {
      RiderRival* r = &c->rivals[i];
      // The first pass needs both valid flags and 600 ticks since the last glance at this rival.
      // The loop stops at the first match, so a lower index wins over a closer rival.
      if (!r->valid[0] || !r->valid[1] || tick - r->last_glance_tick < kGlanceRepeat) continue;
      if (!lt(r->distance, kGlanceNear)) continue;
      const float b = float_wrap_angle(sub(r->bearing, h));
      const float m = absf(b);
      // Only rivals more than 60 degrees off the heading are worth a glance.
      if (!gt(m, 1.0471976f)) continue;
      r->last_glance_tick = tick;
      // Beyond 135 degrees the clip for behind is used. Otherwise the side is read against the
      // stance: a bearing of 1.5 gives 321 when not flipped and 320 when flipped.
      clip = gt(m, 2.3561945f) ? 319 : (lt(b, 0.0f) == flipped ? 321 : 320);
      word = c->glance_words[0];
    }
  }
  if (clip < 0) {
    // The value is not used below, but the call still takes one from ctx->random.
    if ((rc = ops()->random_value(ops_context(), ctx->random, &draw)) != 0) return latch(c, rc);
    for (uint32_t i = 0; i < RIDER_RIVALS && clip < 0; ++i) {
      const RiderRival* r = &c->rivals[i];
      // The second pass is looser: one valid flag is enough and no repeat limit applies or is
      // recorded. The angle must be wider, over 120 degrees.
      if (!r->valid[0] || !lt(r->distance, kGlanceFar)) continue;
      const float b = float_wrap_angle(sub(r->bearing, h));
      if (!gt(absf(b), 2.0943952f)) continue;
      clip = lt(b, 0.0f) == flipped ? 317 : 316;
      word = c->glance_words[2];
    }
  }
  if (clip < 0) return ZARN_OK;
  play_with_word(c, ctx, clip, word);
  return c->control_error;
}

// Restarts the rider at a fixed forward speed. Only the pointers are checked, not the sticky
// errors, and failures are returned without latching. The velocity is already set when a later
// call fails.
int rider_launch_forward(RiderControl* c, const RiderControlContext* ctx, int camera) {
  if (!c || !c->body || !ctx || !ctx->gameplay) return ZARN_EINVAL;
  if (!c->anim_player) return ZARN_ENODATA;
  int rc = ops()->anim_head_weight_set(ops_context(), c->anim_player, kPressLayer, 0.0f);
  if (rc != 0) return rc;
  scale4(c->body->velocity, &c->body->world_matrix[4], kLaunchForward);
  // Dropping the third component keeps the launch level, so on a pitched body the real speed is
  // below the constant.
  c->body->velocity[2] = 0.0f;
  if ((rc = ops()->visual_parts_reset(ops_context(), c, ctx)) != 0) return rc;
  if (camera) {
    if (!ctx->session) return ZARN_ENODATA;
    if ((rc = ops()->camera_restart(ops_context(), c, ctx)) != 0) return rc;
  }
  return ops()->script_post_restart(ops_context(), ctx->script_instance);
}

void rider_jump_targets_set(RiderJumpBlock* j, float flip, float spin) {
  if (!j) return;
  // Only the signs of the inputs count: a flip is always a full turn and a spin a half turn, so
  // 0.1 and 5 give the same target.
  j->flip_target = gt(flip, 0.0f) ? 6.2831855f : lt(flip, 0.0f) ? -6.2831855f : 0.0f;
  j->spin_target = gt(spin, 0.0f) ? kPi : lt(spin, 0.0f) ? neg(kPi) : 0.0f;
  // Turning already stepped is booked into the counters and the steps are then cleared, so it is
  // not counted twice.
  j->spin_done = add(j->spin_done, j->spin_step);
  j->spin_total = add(j->spin_total, j->spin_step);
  j->flip_done = add(j->flip_done, j->flip_step);
  j->flip_total = add(j->flip_total, j->flip_step);
  j->spin_step = 0.0f;
  j->flip_step = 0.0f;
}

// Leaves the old submode first and changes the mode last. If the mode change fails, the posed
// submode is already in place and is not rolled back.
int rider_enter_posed(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !c->body || !ctx || !c->physics_ready) return ZARN_EINVAL;
  int rc = rider_submode_leave(c, ctx, RIDER_SUB_POSED);
  if (rc != 0) return rc;
  c->rider->mode.submode = RIDER_SUB_POSED;
  c->body->submode = RIDER_SUB_POSED;
  return rider_set_mode(c, ctx, RIDER_MODE_POSED);
}

int rider_posed_to_ground(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !c->body || !ctx || !c->physics_ready) return ZARN_EINVAL;
  if (c->rider->mode.mode != RIDER_MODE_POSED || c->rider->mode.submode != RIDER_SUB_POSED) return ZARN_EINVAL;
  int rc = rider_submode_leave(c, ctx, RIDER_SUB_CRUISE);
  if (rc != 0) return rc;
  c->rider->mode.submode = RIDER_SUB_CRUISE;
  c->body->submode = RIDER_SUB_CRUISE;
  // Cleared before the mode change, so ground mode begins with fresh cruise timers.
  rider_cruise_timers_clear(c);
  return rider_set_mode(c, ctx, RIDER_MODE_GROUND);
}

int rider_posed_to_air(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx || !ctx->settings || !ctx->air_speed_kmh || !c->airborne_motion) return ZARN_EINVAL;
  if (c->rider->mode.mode != RIDER_MODE_POSED || c->rider->mode.submode != RIDER_SUB_POSED) return ZARN_EINVAL;
  // Here the mode changes before the submode, the reverse of rider_posed_to_ground. A failed
  // submode change leaves the rider in air mode with its error returned.
  int rc = rider_set_mode(c, ctx, RIDER_MODE_AIR);
  if (rc != 0) return rc;
  return rider_set_submode(c, ctx, RIDER_SUB_AIRBORNE);
}
