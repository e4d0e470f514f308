/*
 * Runs one step of airborne trick control. rider_air_trick_control unpacks a packed input word
 * into an Air record, then runs the grab, spin phase, rate, integration and animation steps in
 * that order, sharing the record and the rider's jump block. spin_done chases spin_target and
 * flip_done chases flip_target; phases 0 to 3 decide when the targets move, while grabs follow
 * their own states 0 to 5. Clip and feedback calls go through a replaceable operation table. Once
 * a step has begun, its first failure is latched in control_error, and later calls return it at
 * once.
 */
#include <string.h>

#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/input/packed_input.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kNinetieth = 0.011111111f;
// Marks a centred stick. It lies far outside the -pi to pi that atan2 returns, so it can't be
// mistaken for a heading.
constexpr float kNoHeading = 1e30f;
// Clip id for no clip: hold_play skips it, and a pick that yields it falls back or gives up.
constexpr int32_t kNone = 438;
constexpr int32_t kTurnClip = 288;
constexpr int32_t kSettleClip = 287;
constexpr int32_t kDropClip = 305;
constexpr uint64_t kResetPath = 1ull << 12;
constexpr uint64_t kHandplant = 1ull << 13;
constexpr uint64_t kTweak = 1ull << 14;
constexpr uint64_t kLateSpin = 1ull << 15;
// Clip flags that gate the grab machine: kFlagGrab lets state 0 move to 1, kFlagHold lets 1 move
// to 2 and 3 to 4, and kFlagChain ends state 5.
constexpr uint32_t kFlagGrab = 1u << 0, kFlagHold = 1u << 1, kFlagChain = 1u << 3;
constexpr uint32_t kSpinBlend = 14, kFlipBlend = 13;

RiderAirTuning g_tuning;
bool g_tuning_set = false;

// Unbuilt air neighbours.
int clip_unbuilt(void*, RiderControl*, RiderAirClip*) { return ZARN_ENOTSUP; }
int rate_unbuilt(void*, RiderControl*, uint32_t, float) { return ZARN_ENOTSUP; }
int play_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, int) { return ZARN_ENOTSUP; }
int speed_unbuilt(void*, RiderControl*, float) { return ZARN_ENOTSUP; }
int length_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, float*) { return ZARN_ENOTSUP; }
int pick_unbuilt(void*, RiderControl*, int32_t, int32_t, int, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int stat_unbuilt(void*, RiderControl*, const RiderControlContext*, float*) { return ZARN_ENOTSUP; }
int plant_unbuilt(void*, RiderControl*, const RiderControlContext*, int*) { return ZARN_ENOTSUP; }
int setup_unbuilt(void*, RiderControl*, float, const float*, float, float) { return ZARN_ENOTSUP; }
int record_unbuilt(void*, RiderControl*, int32_t, float*) { return ZARN_ENOTSUP; }
int spin_unbuilt(void*, RiderControl*, float, float, float*, float*) { return ZARN_ENOTSUP; }
int cue_unbuilt(void*, RiderControl*) { return ZARN_ENOTSUP; }

// Until rider_air_ops_install supplies a table, calls return ZARN_ENOTSUP instead of going through
// a null pointer.
const RiderAirOps kUnbuilt = {
    .context = nullptr,
    .clip_get = clip_unbuilt,
    .clip_rate_set = rate_unbuilt,
    .play_at = play_unbuilt,
    .next_speed_set = speed_unbuilt,
    .clip_length = length_unbuilt,
    .trick_clip_get = pick_unbuilt,
    .stat2_value = stat_unbuilt,
    .handplant_try = plant_unbuilt,
    .spin_input_setup = setup_unbuilt,
    .feedback_record = record_unbuilt,
    .feedback_spin = spin_unbuilt,
    .trick_cue = cue_unbuilt,
};
const RiderAirOps* g_ops = &kUnbuilt;

const RiderAirOps* aops() { return g_ops; }
void* actx() { return g_ops->context; }
const RiderControlOps* ops() { return rider_control_ops(); }
void* octx() { return rider_control_ops()->context; }

// Returns from the enclosing function on a non-zero code, so it fits only functions returning int.
// The do-while makes it one statement, valid after an unbraced if.
#define TRY(expr)                 \
  do {                            \
    const int rc_ = (expr);       \
    if (rc_ != 0) return rc_;     \
  } while (0)

// The variant lists: (id, id, code, threshold).
constexpr AirTrickVariant kV1[] = {{{119, 169}, 47, 0},     {{122, 172}, 48, 0},     {{120, 170}, 49, 10000},
                                   {{123, 173}, 50, 10000}, {{121, 171}, 51, 15000}, {{124, 174}, 52, 15000}};
constexpr AirTrickVariant kV2[] = {{{125, 175}, 53, 0},     {{128, 178}, 54, 0},     {{126, 176}, 55, 10000},
                                   {{129, 179}, 56, 10000}, {{127, 177}, 57, 15000}, {{130, 180}, 58, 15000}};
constexpr AirTrickVariant kV3[] = {{{131, 181}, 35, 0},     {{134, 184}, 36, 0},     {{132, 182}, 37, 10000},
                                   {{135, 185}, 38, 10000}, {{133, 183}, 39, 15000}, {{136, 186}, 40, 15000}};
constexpr AirTrickVariant kV4[] = {{{113, 163}, 41, 0},     {{116, 166}, 42, 0},     {{114, 164}, 43, 10000},
                                   {{117, 167}, 44, 10000}, {{115, 165}, 45, 15000}, {{118, 168}, 46, 15000}};
constexpr AirTrickVariant kV5[] = {{{137, 187}, 65, 0},     {{140, 190}, 66, 0},     {{138, 188}, 67, 10000},
                                   {{141, 191}, 68, 10000}, {{139, 189}, 69, 15000}, {{142, 192}, 70, 15000},
                                   {{154, 204}, 71, 30000}, {{155, 205}, 72, 30000}, {{156, 206}, 73, 30000},
                                   {{157, 207}, 74, 30000}, {{158, 208}, 75, 30000}};
constexpr AirTrickVariant kV10[] = {{{143, 193}, 59, 0},     {{146, 196}, 60, 0},     {{144, 194}, 61, 10000},
                                    {{147, 197}, 62, 10000}, {{145, 195}, 63, 15000}, {{148, 198}, 64, 15000},
                                    {{149, 199}, 76, 30000}, {{150, 200}, 77, 30000}, {{151, 201}, 78, 30000},
                                    {{152, 202}, 79, 30000}, {{153, 203}, 80, 30000}};

// The air input record of one step.
struct AirInput {
  float spin, flip, adjust_fb, adjust_lr, press_speed;
  int32_t press;
  // spin_phase before this step can start a new spin. body_anim_step compares it with the current
  // phase to notice a change made in this step.
  int32_t phase_copy;
  int32_t trick_active;
};

struct Air {
  RiderControl* c;
  const RiderControlContext* ctx;
  const RiderAirTuning* t;
  const uint64_t* word;
  float dt;
  AirInput in;
  // Filled by rates_step and read by body_anim_step, so the rates have to run first.
  float stat1;
};

float sign_step(float v, float by) { return gt(v, 0.0f) ? by : neg(by); }

int layer_kind(RiderControl* c, int32_t* kind) {
  *kind = 0;
  return ops()->anim_layer_kind(octx(), c->anim_player, 2, kind) != 0 ? ZARN_ENODATA : 0;
}
int current_clip(RiderControl* c, int32_t* clip) {
  *clip = kNone;
  return ops()->anim_layer_clip(octx(), c->anim_player, 2, clip) != 0 ? ZARN_ENODATA : 0;
}
int clip_flags(RiderControl* c, uint32_t* flags) {
  RiderAirClip clip = {};
  *flags = 0;
  if (aops()->clip_get(actx(), c, &clip) != 0) return ZARN_ENODATA;
  *flags = clip.flags;
  return 0;
}

int air_trick_play(RiderControl* c, const RiderControlContext* ctx, int32_t id, int start) {
  return aops()->play_at(actx(), c, ctx, id, start);
}

int boost_kind1(Air& a, float v) { return rider_boost_add(a.c, a.ctx, v, 1); }

// ---- the input step ---------------------------------------------------------------------------------

int pick(Air& a, int32_t trick, int32_t mode, int32_t* out) {
  const int32_t selection = a.c->rider->select.selection;
  if (selection < 0) return ZARN_ERANGE;
  const int boosted = a.c->boost_full_count >= 5 ? 1 : 0;
  return aops()->trick_clip_get(actx(), a.c, selection, trick, boosted, mode, out);
}

// The code and hold clip of a tweak: the row's with a tweak pose on layer 2, else the
// rider's variant picks.
int tweak_code(Air& a, const AirTrickRow& row, int32_t trick, int32_t* code, int32_t* hold) {
  int32_t kind = 0;
  TRY(layer_kind(a.c, &kind));
  if (kind == 19) {
    *code = row.tweak_code;
    *hold = row.tweak_hold;
    return 0;
  }
  TRY(pick(a, trick, 2, code));
  return pick(a, trick, 1, hold);
}

int release(Air& a, int32_t code, float n) {
  TRY(air_trick_feedback(a.c, a.ctx, code));
  // The hold on layer 1 fades out and layer 2, stopped at rate 0 during the hold, runs on at n.
  // State 5 then waits in grab_step for the clip to end.
  TRY(ops()->anim_layer_clear(octx(), a.c->anim_player, 1, 0.33f));
  TRY(aops()->clip_rate_set(actx(), a.c, 2, n));
  a.c->air_trick_state = 5;
  return 0;
}

int hold_play(Air& a, int32_t hold, float n) {
  if (hold == kNone) return 0;
  TRY(air_trick_play(a.c, a.ctx, hold, 0));
  return aops()->clip_rate_set(actx(), a.c, 1, n);
}

// The grab machine; *chained set after a chain into the next grab.
int grab_step(Air& a, int32_t t, float n, int* chained) {
  RiderControl* c = a.c;
  const bool tweak = (*a.word & kTweak) != 0;
  *chained = 0;
  if (t > (int32_t)AIR_TRICK_ROWS - 1) return ZARN_ERANGE;
  // States: 0 no hold yet, 1 waiting for the hold point, 2 holding, 3 moving into the tweak, 4
  // holding the tweak, 5 releasing. A continue re-evaluates at once, so one call can pass through
  // several states; t is -1 when no trick is asked for.
  for (;;) {
    const int32_t cur = c->air_trick_current;
    if (cur > (int32_t)AIR_TRICK_ROWS - 1) return ZARN_ERANGE;
    uint32_t flags = 0;
    int32_t kind = 0;
    if (c->air_trick_state != 0 || (t != -1 && t == cur)) TRY(clip_flags(c, &flags));
    if (c->air_trick_state == 0) {
      if (t != -1 && t == cur) {
        if ((flags & kFlagGrab) == 0) break;
        c->air_trick_state = 1;
        continue;
      }
      if (t != cur && t != -1) {
        TRY(layer_kind(c, &kind));
        c->air_trick_current = t;
        TRY(air_trick_play(c, a.ctx, AIR_TRICK_TABLE[t].grab, kind == 18 ? 1 : 0));
        TRY(aops()->clip_rate_set(actx(), c, 2, n));
      } else if (t == -1 && cur != -1) {
        // The trick was dropped before its grab point: layer 2 gets a rate of -1, nothing is
        // scored, and the settle clip is played.
        TRY(aops()->clip_rate_set(actx(), c, 2, -1.0f));
        TRY(air_trick_play(c, a.ctx, kSettleClip, 0));
        c->air_trick_current = -1;
      }
      break;
    }
    if (cur < 0) return ZARN_ERANGE;
    const AirTrickRow& row = AIR_TRICK_TABLE[cur];
    if (c->air_trick_state == 1) {
      if ((flags & kFlagHold) == 0) break;
      // Paid on the transition to state 2, so a long hold doesn't pay twice.
      TRY(air_trick_points(c, a.ctx, row.code));
      TRY(aops()->clip_rate_set(actx(), c, 2, 0.0f));
      TRY(hold_play(a, row.hold, n));
      c->air_trick_state = 2;
      continue;
    }
    if (c->air_trick_state == 2) {
      // Switching to another trick also releases the current one first. The new one can start once
      // state 5 has ended.
      if (t != cur) {
        TRY(release(a, row.code, n));
        break;
      }
      if (!tweak) break;
      TRY(ops()->anim_layer_clear(octx(), c->anim_player, 1, 0.1f));
      TRY(ops()->anim_layer_clear(octx(), c->anim_player, 2, 0.1f));
      int32_t id = kNone;
      // The special pick needs a running full-boost timer and bit 0 of full_event_enable. Without
      // them, or when it yields kNone, the row's own tweak clip is used.
      if (!is_zero(c->boost_full_timer) && (c->full_event_enable & 1u) != 0) TRY(pick(a, cur, 0, &id));
      if (id == kNone) id = row.tweak;
      TRY(air_trick_play(c, a.ctx, id, 0));
      TRY(aops()->trick_cue(actx(), c));
      TRY(aops()->clip_rate_set(actx(), c, 2, n));
      c->air_trick_state = 3;
      continue;
    }
    if (c->air_trick_state == 3) {
      int32_t code = 0, hold = kNone;
      if (tweak && t == cur && (flags & kFlagHold) != 0) {
        TRY(aops()->clip_rate_set(actx(), c, 2, 0.0f));
        TRY(tweak_code(a, row, cur, &code, &hold));
        TRY(air_trick_points(c, a.ctx, code));
        TRY(hold_play(a, hold, n));
        c->air_trick_state = 4;
        continue;
      }
      // The clip reached bit 1 without the tweak still held, or moved on to bits 2 or 3. State 4
      // is skipped, so points and feedback are paid together here.
      if ((flags & 0xEu) != 0) {
        TRY(tweak_code(a, row, cur, &code, &hold));
        TRY(air_trick_points(c, a.ctx, code));
        TRY(air_trick_feedback(c, a.ctx, code));
        c->air_trick_state = 5;
      }
      break;
    }
    if (c->air_trick_state == 4) {
      if (tweak && t == cur) break;
      int32_t code = 0, hold = kNone;
      TRY(tweak_code(a, row, cur, &code, &hold));
      TRY(release(a, code, n));
    }
    break;
  }
  // Runs in the same call in which the state became 5, so a release can finish without waiting a
  // step.
  if (c->air_trick_state != 5) return 0;
  int32_t kind = 0;
  TRY(layer_kind(c, &kind));
  if (kind == 2) {
    c->air_trick_current = -1;
    c->air_trick_state = 0;
    return 0;
  }
  uint32_t flags = 0;
  TRY(clip_flags(c, &flags));
  if ((flags & kFlagChain) == 0) return 0;
  // A chain needs the tweak still held and layer kind 20. It goes straight to state 3 with the
  // picked clip and skips grab and hold; without a pick the machine goes idle.
  if (t != -1 && tweak && kind == 20) {
    int32_t id = kNone;
    TRY(pick(a, t, 0, &id));
    if (id != kNone) {
      c->air_trick_current = t;
      TRY(ops()->anim_layer_clear(octx(), c->anim_player, 1, 0.33f));
      TRY(air_trick_play(c, a.ctx, id, 1));
      TRY(aops()->clip_rate_set(actx(), c, 2, n));
      c->air_trick_state = 3;
      *chained = 1;
      return 0;
    }
  }
  c->air_trick_current = -1;
  c->air_trick_state = 0;
  return 0;
}

int turn_around(Air& a, int* turned) {
  RiderJumpBlock& j = a.c->jump;
  TRY(rider_turn_around(a.c->body, a.ctx->settings, turned));
  if (!*turned) return 0;
  // The body now faces the other way: half a turn goes into the wrapped total, and the flip values
  // change sign to match the new facing.
  j.spin_total = float_wrap_angle(add(j.spin_total, kPi));
  j.flip_total = neg(j.flip_total);
  j.flip_step = neg(j.flip_step);
  j.flip_done = neg(j.flip_done);
  j.flip_target = neg(j.flip_target);
  return ops()->anim_play(octx(), a.c, a.ctx, kTurnClip);
}

int input_step(Air& a, int* handled) {
  RiderControl* c = a.c;
  const uint64_t w = *a.word;
  const uint32_t w0 = (uint32_t)w, w1 = (uint32_t)(w >> 32);
  int done = 0;
  *handled = 1;
  // handled stays 1 until the race stop, handplant and catch have each declined. If one takes over
  // with code 0, the caller ends the step without running the spin.
  int rc = rider_crash_ops()->race_stop(rider_crash_ops()->context, c, a.ctx, (w & kResetPath) != 0 ? 1 : 0, 0, &done);
  if (rc != 0 || done) return rc;
  if ((w & kHandplant) != 0 && c->spin_phase == 3) {
    rc = aops()->handplant_try(actx(), c, a.ctx, &done);
    if (rc != 0 || done) return rc;
  }
  rc = rider_object_catch(c, a.ctx, &done);
  if (rc != 0 || done) return rc;
  *handled = 0;

  AirInput& in = a.in;
  in.spin = packed_input_axis(w0, 24);
  in.flip = packed_input_axis(w1, 0);
  in.adjust_fb = packed_input_axis(w1, 6);
  in.adjust_lr = packed_input_axis(w1, 12);
  // Sign-extends two bits: 1 gives 1, 3 gives -1 and 2 gives -2, which matches neither press test
  // below.
  in.press = (int32_t)((int8_t)(((w1 >> 18) & 3u) << 6) >> 6);
  int32_t t = (int32_t)(int8_t)((w0 >> 16) & 0xFFu);
  const bool late = (w & kLateSpin) != 0;
  const bool adjusting = !is_zero(in.adjust_fb) || !is_zero(in.adjust_lr);

  // Late spin: the air-adjust stick takes over the spin while the modifier was used.
  if (c->spin_lock == 0) {
    // spin_lock is 2 while the modifier is held during a takeover, 1 after it is let go, and 3
    // while a trick plays. Input on the main spin or flip axis puts it back to 0.
    if (late && adjusting) {
      c->spin_lock = 2;
      t = -1;
    }
  } else if (is_zero(in.spin) && is_zero(in.flip)) {
    if (c->spin_lock == 2 && late) t = -1;
    else if (c->spin_lock == 2) c->spin_lock = 1;
  } else {
    c->spin_lock = 0;
  }
  if (c->spin_lock == 1 || c->spin_lock == 2) {
    if (!adjusting && gt(c->late_spin_timer, 0.3f)) {
      c->spin_lock = 0;
    } else {
      // The adjust stick fills an axis the main stick leaves at zero. It is then cleared so that
      // it doesn't also nudge the body through adjust_fb and adjust_lr.
      if (is_zero(in.spin)) in.spin = in.adjust_lr;
      if (is_zero(in.flip)) in.flip = in.adjust_fb;
      in.adjust_fb = in.adjust_lr = 0.0f;
    }
  }

  int32_t ready = 0;
  TRY(rider_data_slot_ready(c, 3, &ready));
  if (!ready) return ZARN_EBUSY;
  TRY(rider_data_slot_ready(c, 6, &ready));
  if (!ready) return ZARN_EBUSY;
  float stat2 = 0.0f;
  TRY(aops()->stat2_value(actx(), c, a.ctx, &stat2));
  const float n = mul(add(mul(sub(a.t->trick_speed_gain, 1.0f), stat2), 1.0f), a.t->trick_speed_base);

  int chained = 0;
  TRY(grab_step(a, t, n, &chained));
  if (chained) {
    in.trick_active = 1;
  } else {
    int32_t kind = 0;
    TRY(layer_kind(c, &kind));
    in.trick_active = kind >= 18 && kind <= 20 ? 1 : 0;
    if (!in.trick_active && c->spin_lock == 3) c->spin_lock = 0;
  }

  // The board press turns the rider and slows the flip.
  RiderBody* b = c->body;
  b->press_side = 0.0f;
  in.press_speed = a.t->press_speed_normal;
  if (in.press == 1 || in.press == -1) {
    in.spin = (float)in.press;
    in.press_speed = a.t->press_speed_pressing;
    const bool second = lt(c->jump.flip_step, 0.0f) || (is_zero(c->jump.flip_step) && in.press == -1);
    b->press_side = second ? 2.0f : 1.0f;
  }
  // With held and pressed at 0 this ends a charge that is still running.
  TRY(rider_boost_update(c, a.ctx, 0, 0));

  in.phase_copy = c->spin_phase;
  if (in.trick_active) {
    in.adjust_fb = in.adjust_lr = 0.0f;
    // Returning here keeps a spin from starting during a trick, and lock 3 keeps the adjust stick
    // from taking over the spin.
    if (c->spin_lock == 0) c->spin_lock = 3;
    return 0;
  }
  int32_t clip = kNone;
  TRY(current_clip(c, &clip));
  if (c->spin_phase != 3 || clip == kTurnClip) return 0;
  int turned = 0;
  TRY(turn_around(a, &turned));
  // A turn uses up this step; the spin can start on a later one.
  if (turned || (is_zero(in.spin) && is_zero(in.flip))) return 0;
  const float record[4] = {in.spin, in.flip, in.adjust_fb, in.adjust_lr};
  TRY(aops()->spin_input_setup(actx(), c, in.flip, record, 0.7853982f, 0.0f));
  rider_jump_targets_set(&c->jump, in.flip, in.spin);
  // Fresh sums, because integrate_step passes them to feedback_spin as the running amount of this
  // spin.
  c->spin_sum = c->flip_sum = 0.0f;
  const float spin_min = a.ctx->control->jump_spin_min;
  b->spin_rate = c->jump.spin_rate = spin_min;
  b->flip_rate = c->jump.flip_rate = mul(spin_min, 0.6666667f);
  c->spin_phase = 0;
  float land = 0.0f;
  TRY(rider_trick_land(c, b->stance_flipped != b->stance_default ? 1.0f : 0.0f, &land));
  return boost_kind1(a, land);
}

// ---- spin phase, rates and integration ----------------------------------------------------------

int spin_phase_step(Air& a) {
  RiderControl* c = a.c;
  RiderJumpBlock& j = c->jump;
  AirInput& in = a.in;
  const RiderAirTuning* t = a.t;
  switch (c->spin_phase) {
    // The stick can still take the spin back. A lone spin becomes final once spin_done has moved
    // spin_tolerance from 0: with a target of pi, the remaining distance is then under pi -
    // spin_tolerance. Let go earlier, and both targets return to 0 and the turn is undone.
    case 0: {
      if (is_zero(j.spin_target) && is_zero(j.flip_target)) {
        in.spin = in.flip = 0.0f;
        if (is_zero(j.spin_done) && is_zero(j.flip_done)) c->spin_phase = 3;
      } else if (lt(absf(sub(j.spin_done, j.spin_target)), sub(kPi, t->spin_tolerance)) &&
                 lt(absf(sub(j.flip_done, j.flip_target)), sub(kTwoPi, t->spin_tolerance))) {
        c->spin_phase = 1;
      } else if (is_zero(in.spin) && is_zero(in.flip)) {
        j.spin_target = j.flip_target = 0.0f;
      }
      return 0;
    }
    case 1: {
      if (is_zero(in.spin) && is_zero(in.flip)) {
        c->late_spin_timer = add(c->late_spin_timer, a.dt);
        float ms = j.spin_target, mf = j.flip_target;
        // Trims a released spin by half a turn when more than that remains: with target 3 pi and
        // 1.5 pi done, ms is 2 pi. Flips go by whole turns. The trimmed target is stored after 0.3
        // s; until then phase 2 needs an exact match.
        if (gt(absf(sub(ms, j.spin_done)), kPi)) ms = gt(ms, 0.0f) ? sub(ms, kPi) : add(ms, kPi);
        if (gt(absf(sub(mf, j.flip_done)), kTwoPi)) mf = gt(mf, 0.0f) ? sub(mf, kTwoPi) : add(mf, kTwoPi);
        float tolerance = 0.0f;
        if (gt(c->late_spin_timer, 0.3f)) {
          j.spin_target = ms;
          j.flip_target = mf;
          tolerance = t->spin_near_window;
        }
        if (!gt(absf(sub(ms, j.spin_done)), tolerance) && !gt(absf(sub(mf, j.flip_done)), tolerance)) {
          c->spin_phase = 2;
        }
        return 0;
      }
      c->late_spin_timer = 0.0f;
      c->spin_timer = is_zero(in.spin) ? 0.0f : add(c->spin_timer, a.dt);
      c->flip_timer = is_zero(in.flip) ? 0.0f : add(c->flip_timer, a.dt);
      // An axis without a target needs 0.2 s of steady input, so a brief slip doesn't add a second
      // rotation. An axis already turning extends at once.
      const float spin_wait = is_zero(j.spin_target) ? 0.2f : 0.0f;
      // Extends the target when spin_done comes within the window, so a held stick keeps the goal
      // ahead: near pi it becomes 2 pi. The direction follows the target's sign, not the stick's.
      if (!gt(absf(sub(j.spin_target, j.spin_done)), t->spin_near_window) && gt(c->spin_timer, spin_wait)) {
        if (is_zero(j.spin_target)) {
          j.spin_target = lt(in.spin, 0.0f) ? neg(kPi) : kPi;
          c->spin_started = 1;
        } else {
          j.spin_target = add(j.spin_target, sign_step(j.spin_target, kPi));
        }
        // Past the limit the rate is multiplied by spin_widen at each extension and held to a
        // floor. The flip below applies the factor squared.
        if (gt(absf(j.spin_target), t->spin_target_limit)) {
          const float r = mul(j.spin_rate, t->spin_widen);
          j.spin_rate = gt(r, t->spin_rate_floor) ? r : t->spin_rate_floor;
        }
      }
      const float flip_wait = is_zero(j.flip_target) ? 0.2f : 0.0f;
      if (!gt(absf(sub(j.flip_target, j.flip_done)), t->spin_near_window) && gt(c->flip_timer, flip_wait)) {
        if (is_zero(j.flip_target)) {
          j.flip_target = lt(in.flip, 0.0f) ? neg(kTwoPi) : kTwoPi;
          c->spin_started = 1;
        } else {
          j.flip_target = add(j.flip_target, sign_step(j.flip_target, kTwoPi));
        }
        if (gt(absf(j.flip_target), t->flip_target_limit)) {
          const float r = mul(j.flip_rate, mul(t->spin_widen, t->spin_widen));
          j.flip_rate = gt(r, t->spin_rate_floor) ? r : t->spin_rate_floor;
        }
      }
      if (in.trick_active) c->spin_started = 1;
      return 0;
    }
    case 2: {
      c->spin_lock = 0;
      in.spin = in.flip = 0.0f;
      // Exact equality can hold because air_axis_step sets done to the target instead of passing
      // it.
      if (eq(j.spin_done, j.spin_target) && eq(j.flip_done, j.flip_target)) {
        c->spin_phase = 3;
        c->spin_started = 0;
        j.spin_target = j.flip_target = j.spin_done = j.flip_done = 0.0f;
        return 0;
      }
      int32_t clip = kNone;
      TRY(current_clip(c, &clip));
      if (!in.trick_active && clip != kTurnClip) {
        int turned = 0;
        return turn_around(a, &turned);
      }
      if (!eq(j.flip_done, j.flip_target) &&
          ((gt(in.adjust_fb, 0.0f) && lt(j.flip_done, 0.0f)) || (lt(in.adjust_fb, 0.0f) && gt(j.flip_done, 0.0f)))) {
        // Turns the stick input to the sign of flip_done, so it can't push the finishing flip
        // backward.
        in.adjust_fb = neg(in.adjust_fb);
      }
      return 0;
    }
    default: return 0;
  }
}

int stat1(Air& a) {
  int32_t ready = 0;
  TRY(rider_data_slot_ready(a.c, 3, &ready));
  if (!ready) return ZARN_EBUSY;
  return ops()->stat1_value(octx(), a.c, a.ctx, &a.stat1);
}

int rates_step(Air& a) {
  RiderControl* c = a.c;
  const RiderJumpBlock& j = c->jump;
  TRY(stat1(a));
  const float v = a.stat1;
  // With v at 0 both factors are 1. At 1, A is 1 / air_attribute_factor, for input against the
  // target, and B is jump_rate_gain, for the other cases.
  const float A = dvd(1.0f, add(mul(sub(a.t->air_attribute_factor, 1.0f), v), 1.0f));
  const float B = add(mul(sub(a.ctx->control->jump_rate_gain, 1.0f), v), 1.0f);
  c->stick_heading = is_zero(a.in.spin) && is_zero(a.in.flip) ? kNoHeading : float_atan2(a.in.flip, a.in.spin);
  c->body->spin_rate =
      air_rate(a.t, a.in.spin, a.in.flip, j.spin_target, j.spin_done, j.spin_rate, A, B, c->spin_boost_timer);
  c->body->flip_rate =
      air_rate(a.t, a.in.flip, a.in.spin, j.flip_target, j.flip_done, j.flip_rate, A, B, c->spin_boost_timer);
  return 0;
}

int integrate_step(Air& a) {
  RiderControl* c = a.c;
  RiderJumpBlock& j = c->jump;
  RiderBody* b = c->body;
  const RiderAirTuning* t = a.t;
  if (lt(absf(a.in.adjust_lr), 0.2f)) a.in.adjust_lr = 0.0f;
  if (lt(absf(a.in.adjust_fb), 0.2f)) a.in.adjust_fb = 0.0f;
  // Kept so the sums below can add this step's movement, adjust and rotation together.
  const float spin0 = j.spin_done, flip0 = j.flip_done;
  air_axis_step(a.in.adjust_lr, t->spin_step_speed, t->spin_step_speed, t->spin_step_gain, b->spin_rate, 0.0f,
                &j.spin_step, &j.spin_done, j.spin_target, &j.spin_total, a.dt);
  air_axis_step(a.in.adjust_fb, a.in.press_speed, t->press_speed_normal, t->flip_step_gain, b->flip_rate,
                t->flip_step_cap, &j.flip_step, &j.flip_done, j.flip_target, &j.flip_total, a.dt);
  c->spin_sum = add(c->spin_sum, sub(j.spin_done, spin0));
  c->flip_sum = add(c->flip_sum, sub(j.flip_done, flip0));
  if (c->rider->attached.trick_feedback == nullptr) return ZARN_ENODATA;
  float spin_points = 0.0f, flip_points = 0.0f;
  TRY(aops()->feedback_spin(actx(), c, b->stance_default ? neg(c->spin_sum) : c->spin_sum, c->flip_sum,
                            &spin_points, &flip_points));
  TRY(boost_kind1(a, spin_points));
  TRY(boost_kind1(a, flip_points));
  b->control_block[kSpinBlend].step = 0.16666667f;
  b->control_block[kSpinBlend].target = dvd(j.spin_step, t->spin_step_speed);
  b->control_block[kFlipBlend].step = 0.16666667f;
  b->control_block[kFlipBlend].target = dvd(j.flip_step, t->press_speed_normal);
  return 0;
}

// ---- body animation -----------------------------------------------------------------------------

constexpr int32_t kSpinClips[8] = {270, 274, 272, 273, 276, 271, 275, 269};
// Indexed by air_sector, so the order has to match its numbering: entry 7 is angle 0, entry 0 is
// plus or minus pi.
constexpr int32_t kSpinningClips[8] = {294, 294, 293, 293, 296, 296, 295, 295};
constexpr int32_t kStepClips[8] = {297, 298, 299, 300, 304, 303, 302, 301};

float settle_rate(const RiderAirTuning* t, float rest, float rate) {
  // 0.159 is 1 / (2 pi), so u is the rest in full turns. The floor runs from spin_rate_far at rest
  // 0 to spin_rate_near at one turn, and a higher rate wins.
  const float u = mul(rest, 0.15915494f);
  const float blend = add(mul(sub(1.0f, u), t->spin_rate_far), mul(t->spin_rate_near, u));
  return gt(rate, blend) ? rate : blend;
}

int body_anim_step(Air& a) {
  RiderControl* c = a.c;
  const RiderJumpBlock& j = c->jump;
  RiderBody* b = c->body;
  const RiderAirTuning* t = a.t;
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  int32_t cur = kNone;
  TRY(current_clip(c, &cur));
  if (a.in.trick_active || cur == kTurnClip) return 0;
  const float gain = add(mul(sub(a.ctx->control->jump_rate_gain, 1.0f), a.stat1), 1.0f);
  int32_t next = -1;
  bool speed_set = false;
  float speed = 1.0f;
  const bool still = is_zero(j.spin_step) && is_zero(j.flip_step);
  if (!still) {
    int32_t kind = 0;
    TRY(layer_kind(c, &kind));
    if (kind == 9) return 0;
    // A flipped stance mirrors left and right, so the spin sign is swapped before the sector is
    // chosen.
    const float sv = b->stance_flipped ? neg(b->control_block[kSpinBlend].value) : b->control_block[kSpinBlend].value;
    next = kStepClips[air_sector(float_atan2(b->control_block[kFlipBlend].value, sv))];
  } else if (a.in.phase_copy == 3 && (c->spin_phase == 0 || c->spin_phase == 1)) {
    const float spin = b->stance_flipped ? neg(a.in.spin) : a.in.spin;
    next = kSpinClips[air_sector(float_atan2(a.in.flip, spin))];
    // The spin started in this step. The faster axis sets the playback speed relative to
    // jump_rate.
    const float fastest = gt(b->spin_rate, b->flip_rate) ? b->spin_rate : b->flip_rate;
    speed = dvd(mul(gain, fastest), a.ctx->settings->jump_rate);
    speed_set = true;
  } else if (c->spin_phase == 0 && is_zero(j.spin_target) && is_zero(j.flip_target)) {
    next = kSettleClip;
  } else if (c->spin_phase == 1) {
    if (!c->spin_started) return 0;
    int32_t kind = 0;
    TRY(layer_kind(c, &kind));
    if (kind != 2 || (eq(j.spin_done, j.spin_target) && eq(j.flip_done, j.flip_target))) return 0;
    RiderAirClip clip = {};
    if (aops()->clip_get(actx(), c, &clip) != 0) return ZARN_ENODATA;
    if (!clip.motion && cur != kSettleClip) return 0;
    float f = lt(j.spin_target, j.spin_done) ? -1.0f : (gt(j.spin_target, j.spin_done) ? 1.0f : 0.0f);
    if (b->stance_flipped) f = neg(f);
    float e = lt(j.flip_target, j.flip_done) ? -1.0f : (gt(j.flip_target, j.flip_done) ? 1.0f : 0.0f);
    if (b->stance_flipped) e = neg(e);
    next = kSpinningClips[air_sector(float_atan2(e, f))];
  } else if (c->spin_phase == 2 && a.in.phase_copy != 2) {
    next = air_landing_anim(cur);
    if (next == cur) return 0;
    // Time each axis needs to reach its target; the longer one decides the playback speed, so that
    // the landing clip ends with the rotation.
    const float ts = dvd(absf(sub(j.spin_done, j.spin_target)),
                         settle_rate(t, absf(sub(j.spin_done, j.spin_target)), j.spin_rate));
    const float tf = dvd(absf(sub(j.flip_done, j.flip_target)),
                         settle_rate(t, absf(sub(j.flip_done, j.flip_target)), j.flip_rate));
    float T = gt(ts, tf) ? ts : tf;
    if (gt(c->spin_boost_timer, 0.0f)) T = dvd(T, t->spin_rate_boost);
    T = dvd(T, gain);
    float length = 0.0f;
    TRY(aops()->clip_length(actx(), c, a.ctx, next, &length));
    speed = 2.0f;
    // With a clip of 1 s and 0.8 s left the speed is 1.25; with 0.25 s left, 4 is cut to 2. A T
    // near zero keeps 2 and avoids the division.
    if (gt(T, 0.001f)) {
      const float s = dvd(length, T);
      speed = lt(s, 2.0f) ? s : 2.0f;
    }
    speed_set = true;
  } else {
    const AirborneMotion* m = c->airborne_motion;
    if (m == nullptr) return ZARN_ENODATA;
    if (m->state != AIRBORNE_LANDING_PREDICTED && m->state != AIRBORNE_FORCED) return 0;
    float L = 0.0f;
    TRY(aops()->clip_length(actx(), c, a.ctx, kDropClip, &L));
    const float e = sub(m->predicted_time, m->time);
    // The predicted landing moved further off than the drop clip lasts, so the drop is taken back;
    // it starts again when e is at most L.
    if (cur == kDropClip && gt(e, L)) {
      next = kSettleClip;
    } else if (cur == kSettleClip && !gt(e, L)) {
      speed = 1.0f;
      if (gt(e, 0.001f)) {
        const float s = dvd(L, e);
        speed = lt(s, 2.0f) ? s : 2.0f;
      }
      speed_set = true;
      next = kDropClip;
    } else {
      return 0;
    }
  }
  // The speed is meant for the clip started next. It goes back to 1 after the play call, so a
  // later play doesn't inherit it.
  if (speed_set) TRY(aops()->next_speed_set(actx(), c, speed));
  if (next == cur) return 0;
  TRY(air_trick_play(c, a.ctx, next, 0));
  return aops()->next_speed_set(actx(), c, 1.0f);
}

int latch(RiderControl* c, int rc) {
  // Keeps the first error; later ones are returned but don't replace it.
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

}  // namespace

// Indexed by the trick number from the input word. A row holding 438, kNone, as its hold clip
// plays nothing on layer 1.
const AirTrickRow AIR_TRICK_TABLE[AIR_TRICK_ROWS] = {
    {75, 87, 4, 96, 108, 20, 6, kV1},     {76, 88, 5, 97, 109, 21, 6, kV2},
    {81, 89, 6, 102, 110, 22, 6, kV3},    {72, 86, 3, 93, 107, 19, 6, kV4},
    {77, 90, 7, 98, 111, 23, 11, kV5},    {74, 438, 12, 95, 438, 28, 0, nullptr},
    {83, 438, 9, 104, 438, 25, 0, nullptr}, {73, 438, 11, 94, 438, 27, 0, nullptr},
    {84, 438, 17, 105, 438, 33, 0, nullptr}, {85, 91, 8, 106, 112, 24, 11, kV10},
    {82, 438, 16, 103, 438, 32, 0, nullptr}, {78, 438, 13, 99, 438, 29, 0, nullptr},
    {71, 438, 10, 92, 438, 26, 0, nullptr}, {80, 438, 15, 101, 438, 31, 0, nullptr},
    {79, 438, 14, 100, 438, 30, 0, nullptr},
};

void rider_air_tuning_default(RiderAirTuning* out) {
  if (out == nullptr) return;
  *out = {1.0f,       1.29988f,   0.7999517f, 1.99975f,   2.9995594f, 2.00013f,  4.99999f,
          7.50027f,   2.9998269f, 3.0003655f, 1.3494955f, 0.7853982f, 0.0872665f, 1.7453293f,
          1.7453293f, 0.349066f,  6.2831855f, 6.2831855f, 0.7853982f};
}
RiderAirTuning* rider_air_tuning(void) {
  // Filled on first use. The pointer is to the one shared record, so a change by a caller affects
  // later steps.
  if (!g_tuning_set) {
    rider_air_tuning_default(&g_tuning);
    g_tuning_set = true;
  }
  return &g_tuning;
}

const RiderAirOps* rider_air_ops_unbuilt(void) { return &kUnbuilt; }
// The table is held by address and must outlive its use. Null brings back the default, and the
// returned table lets a caller restore the earlier one.
const RiderAirOps* rider_air_ops_install(const RiderAirOps* o) {
  const RiderAirOps* before = g_ops;
  g_ops = o != nullptr ? o : &kUnbuilt;
  return before;
}
const RiderAirOps* rider_air_ops(void) { return g_ops; }

int32_t air_sector(float a) {
  // Eight sectors of 45 degrees with borders at odd multiples of 22.5: 0 lies around plus or minus
  // pi, 7 around 0, 1 to 3 run down the positive angles and 4 to 6 up the negative. So pi / 2
  // gives 2 and -pi / 2 gives 5.
  if (gt(absf(a), 2.7488935f)) return 0;
  if (gt(a, 1.9634954f)) return 1;
  if (gt(a, 1.1780972f)) return 2;
  if (gt(a, 0.3926991f)) return 3;
  if (lt(a, -1.9634954f)) return 4;
  if (lt(a, -1.1780972f)) return 5;
  if (lt(a, -0.3926991f)) return 6;
  return 7;
}

int32_t air_landing_anim(int32_t id) {
  static const int16_t kLandings[28] = {306, 307, 308, 309, 310, 311, 312, 313, 287, 306, 307, 309, 309, 287,
                                        306, 307, 308, 309, 287, 287, 306, 307, 308, 309, 310, 311, 312, 313};
  // The table covers ids 269 to 296, so 270 gives 307; the other ids get the settle clip.
  if (id < 269 || id > 296) return kSettleClip;
  return kLandings[id - 269];
}

float air_rate(const RiderAirTuning* t, float input, float other, float target, float done, float rate, float a,
               float b, float spin_boost_timer) {
  if (eq(target, done)) return 0.0f;
  // Stick held against the target: the axis slows to against_stick_rate times a, unless its own
  // rate is lower.
  if (lt(mul(input, target), 0.0f)) {
    const float r = mul(t->against_stick_rate, a);
    return lt(r, rate) ? r : rate;
  }
  float r = rate;
  if (is_zero(input)) {
    const float rest = absf(sub(done, target));
    if (is_zero(other)) r = settle_rate(t, rest, r);
    float s = dvd(rest, t->spin_near_window);
    if (gt(s, 1.0f)) s = 1.0f;
    // Eases in over the last spin_near_window: half the window away gives 0.6 of the rate, and at
    // least 0.2 remains so the axis still arrives.
    r = mul(add(mul(s, 0.8f), 0.19999999f), r);
  }
  r = mul(b, r);
  if (gt(spin_boost_timer, 0.0f)) r = mul(r, t->spin_rate_boost);
  return r;
}

void air_axis_step(float input, float speed, float limit, float gain, float rate, float cap, float* step, float* done,
                   float target, float* total, float dt) {
  // A centred stick leaves g at the current step, so the step holds.
  float g = *step;
  if (gt(input, 0.0f)) g = speed;
  else if (lt(input, 0.0f)) g = neg(speed);
  if (gt(cap, 0.0f) && gt(g, 0.0f) && !lt(g, cap)) g = cap;
  // Full acceleration until the gap to g is a tenth of limit, then it tapers, down to 0.1.
  const float k = clamp_lo_hi(dvd(mul(absf(sub(g, *step)), 10.0f), limit), 0.1f, 1.0f);
  const float before = *step;
  const float after = float_approach(before, g, mul(mul(mul(mul(add(absf(input), 1.0f), 0.5f), k), gain), dt));
  *step = after;
  float d = *done;
  if (!eq(d, target)) {
    // The step's change also moves done, stopping at the target. total below gets only the
    // movement made by rate.
    const float moved = sub(add(after, d), before);
    // Never past the target.
    if ((lt(d, target) && gt(moved, target)) || (gt(d, target) && lt(moved, target))) d = target;
    else d = moved;
  }
  const float d2 = float_approach(d, target, mul(rate, dt));
  *total = add(*total, sub(d2, d));
  *done = d2;
}

int air_trick_points(RiderControl* c, const RiderControlContext* ctx, int32_t code) {
  float v = 0.0f;
  TRY(rider_trick_goal_set(c, (float)code, &v));
  return rider_boost_add(c, ctx, v, 1);
}

int air_trick_feedback(RiderControl* c, const RiderControlContext* ctx, int32_t code) {
  float v = 0.0f;
  TRY(aops()->feedback_record(actx(), c, code, &v));
  return rider_boost_add(c, ctx, v, 1);
}

int rider_air_trick_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word) {
  // Null arguments and an inactive rider return without latching, so the next call can succeed.
  // Errors from the step rate check onward stick in control_error.
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || word == nullptr ||
      ctx->gameplay == nullptr || ctx->control == nullptr || ctx->settings == nullptr) {
    return ZARN_EINVAL;
  }
  if (rider_active_guard(c) != 0 || c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE ||
      c->rider->mode.submode != RIDER_SUB_JUMP) {
    return ZARN_EBUSY;
  }
  if (c->control_error != 0) return c->control_error;
  if (ctx->step_rate != 60 && ctx->step_rate != 90) return latch(c, ZARN_EINVAL);
  Air a = {c, ctx, rider_air_tuning(), word, ctx->step_rate == 90 ? kNinetieth : kSixtieth, {}, 0.0f};
  int handled = 0;
  int rc = input_step(a, &handled);
  if (rc != 0) return latch(c, rc);
  if (handled) return 0;
  // The order is fixed: the phase sets the targets, the rates read them, integration moves done by
  // the rates, and the animation looks at the result.
  if ((rc = spin_phase_step(a)) != 0) return latch(c, rc);
  if ((rc = rates_step(a)) != 0) return latch(c, rc);
  if ((rc = integrate_step(a)) != 0) return latch(c, rc);
  if ((rc = body_anim_step(a)) != 0) return latch(c, rc);
  return 0;
}
