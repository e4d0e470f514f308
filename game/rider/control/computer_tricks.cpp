/*
 * Plans a computer rider's air time and turns the plan into packed input. ai_jump_prepare or
 * ai_airborne_control first sets up the request in c->ai, then the jump control updates it and
 * writes it to the word. The full controls draw, count and choose, while the sub-step forms make
 * no draws of their own and reuse the stored request or the session block. Decisions hang on the
 * flight time left, t, which counts down, so limits are crossed from above. Choosing a trick also
 * stores the trick_window, trick_start and trick_end that later steps compare with t.
 */
#include "game/rider/control/computer_tricks.h"

#include "game/rider/control/computer_behaviours.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/input/packed_input.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

// Indices into the tuning's engine_first array. kPlanMax and kNaturalMax are upper chances whose
// lower ends are named tuning fields, the tweak and random pairs hold both ends, and kHoldMax is a
// time.
enum : uint32_t {
  kPlanMax = 7,
  kNaturalMax = 8,
  kTweakMin = 9,
  kTweakMax = 10,
  kRandomMin = 11,
  kRandomMax = 12,
  kHoldMax = 13,
};
// Rows of trick_uses; the order must match that array's first dimension.
enum : uint32_t { kPoolRandom = 0, kPoolNatural = 1, kPoolTweak = 2 };
// Flight time used when nothing is predicted. It lies far above the 15 second limits, so the time
// tests act as if landing were remote, and ai_trick_choose recognises it by equality.
constexpr float kNoPrediction = 100.0f;
// Seconds per clip frame at 30 frames per second: 45 frames give 1.5 s.
constexpr float kFrame = 0.033333335f;
constexpr int32_t kNoClip = 438;

float first(const RiderControlContext* ctx, uint32_t i) { return ctx->tuning->engine_first[i]; }

// A rotation the flight has time for: wanted, its direction 1 or -1 by a drawn bit; else 0.
int rotation_draw(const RiderControlContext* ctx, bool time_for, AiRequest* q, float* out) {
  // Too short a flight consumes no random number and leaves rotation_wanted as it was, so a flip
  // that does not fit cannot cancel the spin drawn before it.
  if (!time_for) {
    *out = 0.0f;
    return ZARN_OK;
  }
  q->rotation_wanted = 1;
  uint32_t r = 0;
  const int rc = random_draw(ctx, &r);
  if (rc != 0) return rc;
  *out = r & 1u ? -1.0f : 1.0f;
  return ZARN_OK;
}

// Turns a slot that is not ready into ZARN_ENODATA, so callers handle it like any other failure.
int slot_ready(RiderControl* c, uint32_t slot) {
  int32_t ready = 0;
  int rc = rider_data_slot_ready(c, slot, &ready);
  if (rc != 0) return rc;
  return ready ? ZARN_OK : ZARN_ENODATA;
}

// Covers only what every caller needs; missing motion, random or path data is tested separately
// because it returns ZARN_ENODATA instead of ZARN_EINVAL.
int args_ok(const RiderControl* c, const RiderControlContext* ctx) {
  return c && c->rider && c->body && ctx && ctx->tuning && ctx->settings;
}

const ComputerControllerOps* co() { return computer_controller_ops(); }

// The shared output of the jump control and its sub-step.
void jump_output(RiderControl* c, uint64_t* word) {
  const int32_t sm = RIDER_SUB_JUMP;
  ai_word_axis(word, sm, ACTION_SPIN, c->ai.spin);
  ai_word_axis(word, sm, ACTION_FLIP, c->ai.flip);
  // The mask turns trick -1 into 255, so no negative value reaches the word.
  ai_word_index(word, sm, (uint32_t)c->ai.trick & 0xFFu);
  // Natural tricks and tweaks share one input flag; the trick index alone does not tell them from
  // a plain trick.
  ai_word_flag(word, sm, ACTION_TWEAK, c->ai.natural_trick || c->ai.tweak);
  if (c->ai.lean == 1) ai_word_axis(word, sm, ACTION_AIR_ADJ_ROT_LR, -1.0f);
}

// Step 5: the release rules.
void release(RiderControl* c, const RiderControlContext* ctx, float t) {
  AiRequest& q = c->ai;
  // A leaning rider lets go in the last second, whatever the trick's own times say.
  if (q.lean && lt(t, 1.0f)) {
    q.trick = -1;
    q.tweak = 0;
  } else if (!lt(add(q.trick_end, 0.3f), t) ||
             (gt(sub(q.trick_start, t), first(ctx, kHoldMax)) && !q.natural_trick)) {
    q.trick = -1;
    q.natural_trick = 0;
    q.tweak = 0;
  }
}

// Steps 1 to 4 of the jump control; full: the 60 Hz decision (counts, new tricks, random mode).
int jump_run(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, int full) {
  // Both forms share this path so that a sub-step outputs the same request; full guards each
  // count, draw and new choice, which must happen once per decision.
  if (!args_ok(c, ctx) || !word) return ZARN_EINVAL;
  if (!c->airborne_motion || !ctx->random) return ZARN_ENODATA;
  int predicted = 0;
  const float t = ai_flight_left(c, kNoPrediction, &predicted);
  AiRequest& q = c->ai;
  // A predicted flight above 15 s is taken as a rider that will not land. The 31st such full
  // decision in a row asks for a path reset and returns without writing the jump output; one
  // shorter or unpredicted flight restarts the count.
  if (predicted && gt(t, 15.0f)) {
    if (full) q.air_count++;
    if (q.air_count > 30) {
      q.air_count = 0;
      *word |= AI_RESET_PATH;
      return ZARN_OK;
    }
  } else {
    q.air_count = 0;
  }
  AiRiderState* ai = ai_state(c->rider);
  int rc = 0;
  if (!q.random_tricks) {
    // Runs before the trick logic and the output, so a rotation that no longer fits is already
    // stopped in this step's word.
    if ((rc = ai_spin_flip_update(c, ctx, t)) != 0) return rc;
    // An unset window of 0 would block every trick, so it opens at 15 s.
    if (!gt(ai->trick_window, 0.0f)) ai->trick_window = 15.0f;
    // The first run after an airborne phase only records the flight time. Tricks need t below the
    // window, so the earliest choice falls on a later run, when t has dropped.
    if (q.fresh_jump) {
      q.fresh_jump = 0;
      ai->trick_window = t;
    } else if (q.trick == -1 && gt(t, 0.5f) && lt(t, ai->trick_window)) {
      // In a sub-step the open window does nothing: the choice waits for the next full decision.
      if (full) {
        int32_t kind = 0;
        if (!ctx->anim_bank || !c->anim_player ||
            rider_control_ops()->anim_layer_kind(rider_control_ops()->context, c->anim_player, 2, &kind) != 0) {
          return ZARN_ENODATA;
        }
        if (kind != 20) {
          int32_t i = -1;
          if ((rc = ai_trick_choose(c, ctx, t, &i)) != 0) return rc;
          q.trick = i;
        } else {
          release(c, ctx, t);
        }
      }
    } else {
      // Reached while a trick is held, or when t is outside the window.
      release(c, ctx, t);
    }
  } else if (full && is_zero(q.flip) && q.trick == -1) {
    uint32_t a = 0, b = 0;
    if ((rc = random_draw(ctx, &a)) != 0) return rc;
    q.trick = (int32_t)(a % 15u);
    if ((rc = random_draw(ctx, &b)) != 0) return rc;
    if (b & 1u) q.tweak = 1;
  }
  jump_output(c, word);
  return ZARN_OK;
}

}  // namespace

// Only motion states 1 and 3 carry a prediction; otherwise none_value comes back, and callers pick
// it to suit: 0 forbids rotations, 100 keeps them going. The result can be negative once the
// predicted time has passed.
float ai_flight_left(const RiderControl* c, float none_value, int* predicted) {
  const AirborneMotion* m = c->airborne_motion;
  const int p = m && (m->state == 1 || m->state == 3);
  if (predicted) *predicted = p;
  return p ? sub(m->predicted_time, m->time) : none_value;
}

// Draws a percentage between a and b, placed by the rider's aggression. With a 20, b 60 and
// aggression 0.5 the chance is 40, so draws 0 to 39 succeed. An empty window, a above b, fails
// without consuming a random number and still returns ZARN_OK.
int ai_chance_roll(RiderControl* c, const RiderControlContext* ctx, float a, float b, int* success) {
  if (!c || !c->rider || !ctx || !success) return ZARN_EINVAL;
  if (!ctx->random) return ZARN_ENODATA;
  *success = 0;
  if (gt(a, b)) return ZARN_OK;
  const float chance = add(mul(sub(b, a), ai_state(c->rider)->aggression), a);
  uint32_t r = 0;
  int rc = random_draw(ctx, &r);
  if (rc != 0) return rc;
  *success = gt(chance, (float)(r % 100u));
  return ZARN_OK;
}

// Sets up the request before take-off; s and f ask for a spin and a flip. fresh_jump is cleared,
// so the jump control keeps the current trick_window instead of replacing it with the flight time.
int ai_jump_prepare(RiderControl* c, const RiderControlContext* ctx, int s, int f, int lean, int hold) {
  if (!args_ok(c, ctx)) return ZARN_EINVAL;
  if (!ctx->random) return ZARN_ENODATA;
  AiRequest& q = c->ai;
  const float lo = ctx->tuning->ai_plan_chance_min, hi = first(ctx, kPlanMax);
  // A failed plan roll leaves the air to random tricks; a window with nothing to roll plans.
  int rc = 0, planned = 1;
  if (!gt(lo, hi) && (rc = ai_chance_roll(c, ctx, lo, hi, &planned)) != 0) return rc;
  q.random_tricks = !planned;
  q.trick = -1;
  q.rotation_wanted = s || f;
  q.lean = lean ? 1 : 0;
  q.fresh_jump = 0;
  ai_state(c->rider)->jump_hold = hold ? 1 : 0;
  if (s || f) {
    q.spin = s ? 1.0f : 0.0f;
    q.flip = f ? 1.0f : 0.0f;
    // Both signs are drawn even if only one rotation is wanted, so the number of draws here does
    // not depend on which one it is.
    uint32_t r = 0;
    if ((rc = random_draw(ctx, &r)) != 0) return rc;
    if (r & 1u) q.spin = neg(q.spin);
    if ((rc = random_draw(ctx, &r)) != 0) return rc;
    if (r & 1u) q.flip = neg(q.flip);
  }
  return ZARN_OK;
}

int ai_airborne_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (!args_ok(c, ctx) || !word) return ZARN_EINVAL;
  if (!c->airborne_motion || !ctx->random || !ctx->path_set) return ZARN_ENODATA;
  const float t = ai_flight_left(c, 0.0f, nullptr);
  AiRequest& q = c->ai;
  // Cleared first because rotation_draw only ever sets it.
  q.rotation_wanted = 0;
  q.fresh_jump = 1;
  q.lean = 0;
  q.trick = -1;
  int rc = 0;
  // The spin is drawn before the flip: at t 2.0 only a spin is drawn, at 3.5 both, and at 1.0 or
  // less neither. Without a prediction t is 0, which also gives neither.
  if ((rc = rotation_draw(ctx, gt(t, 1.0f), &q, &q.spin)) != 0) return rc;
  if ((rc = rotation_draw(ctx, gt(t, 3.0f), &q, &q.flip)) != 0) return rc;
  // Close to landing with no rotation the rider steers back towards its line.
  if (lt(t, 0.5f) && is_zero(q.spin) && is_zero(q.flip)) {
    ai_word_axis(word, RIDER_SUB_AIRBORNE, ACTION_CRUISE_TURN, neg(ai_steer_to_line(c, ctx)));
  }
  ai_word_index(word, RIDER_SUB_AIRBORNE, PACKED_INPUT_NONE);
  return ZARN_OK;
}

int ai_airborne_substep(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, AiSessionBlock* b) {
  if (!args_ok(c, ctx) || !word) return ZARN_EINVAL;
  if (!c->airborne_motion || !ctx->random || !ctx->path_set) return ZARN_ENODATA;
  const float t = ai_flight_left(c, 0.0f, nullptr);
  AiRequest& q = c->ai;
  // Mirrors the full decision's limits without drawing: a flight of 1 s or less ends the
  // rotations.
  if (!gt(t, 1.0f)) {
    q.rotation_wanted = 0;
    q.fresh_jump = 1;
    q.lean = 0;
    q.trick = -1;
    q.spin = 0.0f;
    q.flip = 0.0f;
  } else if (b) {
    // Bit 0 marks a stored spin and bit 1 a stored flip. Up to 3 s only the spin is replayed;
    // above that both bits are needed, and if they are not set the request stays untouched.
    const uint32_t m = b->airborne_marks;
    if ((m & 1u) && !gt(t, 3.0f)) {
      q.rotation_wanted = 1;
      q.fresh_jump = 1;
      q.lean = 0;
      q.trick = -1;
      q.spin = b->spin;
      q.flip = 0.0f;
    } else if ((m & 3u) == 3u && gt(t, 3.0f)) {
      q.rotation_wanted = 1;
      q.fresh_jump = 1;
      q.lean = 0;
      q.trick = -1;
      q.random_tricks = 0;
      q.spin = b->spin;
      q.flip = b->flip;
    }
  }
  if (lt(t, 0.5f)) ai_word_axis(word, RIDER_SUB_AIRBORNE, ACTION_CRUISE_TURN, neg(ai_steer_to_line(c, ctx)));
  ai_word_index(word, RIDER_SUB_AIRBORNE, PACKED_INPUT_NONE);
  return ZARN_OK;
}

int ai_jump_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  return jump_run(c, ctx, word, 1);
}

int ai_jump_substep(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  return jump_run(c, ctx, word, 0);
}

// Clip times are divided by this factor, so a larger one makes tricks shorter. With gain 1.5, stat
// 0.5 and base 1 it is (0.5 x 0.5 + 1) x 1 = 1.25, and a 1 s clip counts as 0.8 s.
int ai_trick_speed_factor(RiderControl* c, const RiderControlContext* ctx, float* out) {
  if (!args_ok(c, ctx) || !out) return ZARN_EINVAL;
  int rc = slot_ready(c, 3);
  if (rc != 0) return rc;
  float l = 0.0f;
  if ((rc = rider_air_ops()->stat2_value(rider_air_ops()->context, c, ctx, &l)) != 0) return rc;
  const AiTuning* a = ai_tuning();
  *out = mul(add(mul(sub(a->trick_speed_gain, 1.0f), l), 1.0f), a->trick_speed_base);
  return ZARN_OK;
}

int ai_clip_time(RiderControl* c, const RiderControlContext* ctx, int32_t clip, uint32_t index, float* out) {
  if (!c || !ctx || !out) return ZARN_EINVAL;
  if (!ctx->anim_bank || !ctx->anim_sets || !ctx->random) return ZARN_ENODATA;
  uint32_t variant = 0;
  int rc = co()->clip_variant(co()->context, c, ctx, clip, &variant);
  if (rc != 0) return rc;
  // Variant 519 counts as a clip of no length and must be tested before the range check, which
  // would reject it.
  if (variant == 519) {
    *out = 0.0f;
    return ZARN_OK;
  }
  if (variant > 517) return ZARN_ENODATA;
  int32_t frames = 0;
  if ((rc = co()->clip_frames(co()->context, ctx, variant, index, &frames)) != 0) return rc;
  *out = frames < 0 ? -1.0f : mul((float)frames, kFrame);
  return ZARN_OK;
}

// needed is the time to finish the current turn, full the time for a whole one; the unit is half a
// turn for spin (axis 0) and a full turn for flip (axis 1).
int ai_rotation_window(RiderControl* c, const RiderControlContext* ctx, uint32_t axis, float* needed, float* full) {
  if (!args_ok(c, ctx) || !needed || !full || axis > 1) return ZARN_EINVAL;
  const RiderJumpBlock& j = c->jump;
  const float unit = axis == 0 ? 3.1415927f : 6.2831855f;
  float r = axis == 0 ? absf(sub(j.spin_done, j.spin_target)) : absf(sub(j.flip_done, j.flip_target));
  // One unit is taken off at most: a spin with 4.0 rad left counts as about 0.86.
  if (gt(r, unit)) r = sub(r, unit);
  const float rate = axis == 0 ? j.spin_rate : j.flip_rate;
  float n = dvd(r, rate), f = dvd(unit, rate);
  // A running spin boost divides both times, and the stat below divides them again: at rate 3.14 a
  // half turn takes 1 s, and with a boost of 2 it takes 0.5 s.
  if (gt(c->spin_boost_timer, 0.0f)) {
    const float g = dvd(1.0f, ai_tuning()->spin_rate_boost);
    f = mul(g, f);
    n = mul(g, n);
  }
  int rc = slot_ready(c, 3);
  if (rc != 0) return rc;
  float l = 0.0f;
  if ((rc = rider_control_ops()->stat1_value(rider_control_ops()->context, c, ctx, &l)) != 0) return rc;
  const float g = dvd(1.0f, add(mul(sub(ai_tuning()->spin_time_scale, 1.0f), l), 1.0f));
  *full = mul(g, f);
  *needed = mul(g, n);
  return ZARN_OK;
}

int ai_spin_flip_update(RiderControl* c, const RiderControlContext* ctx, float t) {
  float n0 = 0, f0 = 0, n1 = 0, f1 = 0;
  int rc = ai_rotation_window(c, ctx, 0, &n0, &f0);
  if (rc == 0) rc = ai_rotation_window(c, ctx, 1, &n1, &f1);
  if (rc != 0) return rc;
  AiRequest& q = c->ai;
  if (q.lean && lt(t, 1.0f)) {
    q.spin = 0.0f;
    q.flip = 0.0f;
    return ZARN_OK;
  }
  if (!q.rotation_wanted) return ZARN_OK;
  // Allows a turn to end up to 0.1 s after the predicted landing.
  const float d = add(t, 0.1f);
  // A spin stops when the current turn cannot finish, or when it has under 0.4 s to go and another
  // whole turn would not fit. With t 0.5, needed 0.3 and full 1.0 it stops; with needed 0.5 it
  // goes on.
  if (!is_zero(q.spin) && (lt(d, n0) || (!lt(d, n0) && lt(d, f0) && lt(n0, 0.4f)))) q.spin = 0.0f;
  // The same rule for the flip, but stopping it also stops the spin.
  if (!is_zero(q.flip) && (lt(d, n1) || (!lt(d, n1) && lt(d, f1) && lt(n1, 0.4f)))) {
    q.spin = 0.0f;
    q.flip = 0.0f;
  }
  return ZARN_OK;
}

// Picks the least used trick whose clips fit in t, from natural variants or from tweaks. *out
// stays -1 with ZARN_OK if none fits.
int ai_trick_pick_best(RiderControl* c, const RiderControlContext* ctx, float t, int natural, int32_t* out) {
  if (!args_ok(c, ctx) || !out) return ZARN_EINVAL;
  *out = -1;
  AiRequest& q = c->ai;
  AiRiderState* ai = ai_state(c->rider);
  if (natural) {
    q.tweak = 0;
    if (!gt(c->boost_full_timer, 0.0f)) return ZARN_OK;
  } else {
    q.natural_trick = 0;
  }
  q.trick_start = t;
  int rc = slot_ready(c, 6);
  if (rc != 0) return rc;
  float sf = 0.0f;
  if ((rc = ai_trick_speed_factor(c, ctx, &sf)) != 0) return rc;
  int32_t* uses = q.trick_uses[natural ? kPoolNatural : kPoolTweak];
  // Also a ceiling: a trick used 10000 times is no longer picked.
  int32_t best = 10000;
  const RiderAirOps* a = rider_air_ops();
  for (uint32_t k = natural ? 0 : 1; k < AI_TRICKS; ++k) {
    const AirTrickRow* row = &AIR_TRICK_TABLE[k];
    int32_t v = kNoClip;
    if (natural) {
      if ((rc = a->trick_clip_get(a->context, c, c->rider->select.selection, (int32_t)k, c->boost_full_count > 4, 0,
                                  &v)) != 0) {
        return rc;
      }
      if (v == kNoClip) continue;
    } else {
      v = row->tweak;
      if (v == kNoClip) continue;
      if (q.trick_flags & 1u) {
        int32_t own = kNoClip;
        if ((rc = a->trick_clip_get(a->context, c, c->rider->select.selection, (int32_t)k, c->boost_full_count > 4,
                                    0, &own)) != 0) {
          return rc;
        }
        // While the full boost lasts, a trick with its own variant is left to the natural pick.
        if (gt(c->boost_full_timer, 0.0f) && own != kNoClip) continue;
      }
    }
    float e = 0, f = 0, g = 0;
    if ((rc = ai_clip_time(c, ctx, row->grab, 1, &e)) != 0) return rc;
    if ((rc = ai_clip_time(c, ctx, v, 1, &f)) != 0) return rc;
    if ((rc = ai_clip_time(c, ctx, v, 2, &g)) != 0) return rc;
    e = dvd(e, sf);
    f = dvd(f, sf);
    g = dvd(g, sf);
    const float h = add(g, e);
    // The strict comparison lets the lowest index win a tie: uses of 2, 1, 1 pick the second.
    if (!lt(h, t) || uses[k] >= best) continue;
    if (natural) q.natural_trick = 1;
    else q.tweak = 1;
    // Each better candidate overwrites these times, so they end up matching the trick returned.
    // With t 2.0, e 0.3, f 0.5 and g 0.9, h is 1.2, the window 0.8 and trick_end 0.4, and release
    // lets go at t 0.7.
    ai->trick_window = sub(t, h);
    q.trick_end = sub(g, f);
    *out = (int32_t)k;
    best = uses[k];
  }
  // Counted once after the search, since counting inside the loop would charge candidates that
  // were later beaten.
  if (*out >= 0) uses[*out]++;
  return ZARN_OK;
}

// Tries a natural trick, then a tweak, then a random one, each behind its own chance roll. A won
// roll that finds no fitting trick falls through to the next kind, and *out -1 with ZARN_OK means
// no trick this time.
int ai_trick_choose(RiderControl* c, const RiderControlContext* ctx, float t, int32_t* out) {
  if (!args_ok(c, ctx) || !out) return ZARN_EINVAL;
  *out = -1;
  AiRequest& q = c->ai;
  // Stricter than the jump control's 0.5 s limit, so between 0.5 and 0.75 s nothing is chosen.
  if ((q.lean && lt(t, 1.0f)) || !gt(t, 0.75f)) return ZARN_OK;
  int rc = 0, ok = 0;
  // Without a predicted landing there is no time to fit clips into, so only the random pick
  // remains.
  if (!eq(t, kNoPrediction)) {
    if ((q.trick_flags & 1u) && !gt(ctx->tuning->ai_natural_chance_min, first(ctx, kNaturalMax))) {
      if ((rc = slot_ready(c, 0)) != 0) return rc;
      if (!ctx->gameplay) return ZARN_ENODATA;
      int32_t row = 0;
      if ((rc = co()->course_row(co()->context, ctx, &row)) != 0) return rc;
      if (row != 14) {
        if ((rc = ai_chance_roll(c, ctx, ctx->tuning->ai_natural_chance_min, first(ctx, kNaturalMax), &ok)) != 0) {
          return rc;
        }
        if (ok) {
          // Leaves on a failure or a found trick; in the second case rc is 0.
          if ((rc = ai_trick_pick_best(c, ctx, t, 1, out)) != 0 || *out >= 0) return rc;
        }
      }
    }
    if ((rc = ai_chance_roll(c, ctx, first(ctx, kTweakMin), first(ctx, kTweakMax), &ok)) != 0) return rc;
    if (ok) {
      if ((rc = ai_trick_pick_best(c, ctx, t, 0, out)) != 0 || *out >= 0) return rc;
    }
  }
  if ((rc = ai_chance_roll(c, ctx, first(ctx, kRandomMin), first(ctx, kRandomMax), &ok)) != 0 || !ok) return rc;
  if (!ctx->random || !ctx->profile || !ctx->options) return ZARN_ENODATA;
  q.natural_trick = 0;
  q.tweak = 0;
  q.trick_start = t;
  uint32_t r = 0;
  if ((rc = random_draw(ctx, &r)) != 0) return rc;
  const uint32_t b = r % 15u;
  if ((rc = slot_ready(c, 6)) != 0) return rc;
  float sf = 0.0f;
  if ((rc = ai_trick_speed_factor(c, ctx, &sf)) != 0) return rc;
  float d = 0, e = 0;
  if ((rc = ai_clip_time(c, ctx, AIR_TRICK_TABLE[b].grab, 2, &d)) != 0) return rc;
  if ((rc = ai_clip_time(c, ctx, AIR_TRICK_TABLE[b].grab, 1, &e)) != 0) return rc;
  d = dvd(d, sf);
  e = dvd(e, sf);
  if (gt(t, d)) return ZARN_OK;
  ai_state(c->rider)->trick_window = sub(d, t);
  q.trick_end = sub(t, e);
  // The use is counted only here, after the last step that can fail or turn the trick down.
  q.trick_uses[kPoolRandom][b]++;
  *out = (int32_t)b;
  return ZARN_OK;
}
