/*
 * Advances one rider's tricks by a step and redraws the HUD meters from the result.
 * trick_feedback_step runs the combo window, then the running timers with their points and
 * milestones, then the speed statistics, so the meters drawn afterwards show this step's values;
 * message ageing and the report to the sound system come last. The meters keep no animation state
 * of their own: a slot's fill is both what is shown and where the next step continues from.
 * Arithmetic goes through the x87 helpers, which round to float on each store, so regrouping an
 * expression can change its result.
 */
#include "game/rider/tricks/trick_step.h"

#include <initializer_list>

#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

#define M(t, p) {t, p}
// The closing -1.0 entry is a stop that trick_milestone_check neither awards nor steps past, so an
// index that starts in range stays in range. Thresholds must rise, because only the entry at the
// index is looked at.
const TrickMilestone kTrickMilestonesAir[TRICK_MILESTONES_AIR] = {
    M(6.0f, 5000.0f), M(8.0f, 5000.0f), M(10.0f, 10000.0f), M(-1.0f, 0.0f)};
const TrickMilestone kTrickMilestonesHold[TRICK_MILESTONES_HOLD] = {
    M(3.0f, 4000.0f), M(6.0f, 2000.0f), M(9.0f, 1000.0f), M(-1.0f, 0.0f)};
const TrickMilestone kTrickMilestonesRail[TRICK_MILESTONES_RAIL] = {
    M(10000.0f, 1000.0f),  M(12000.0f, 3000.0f),  M(14000.0f, 5000.0f),  M(16000.0f, 7000.0f),
    M(18000.0f, 9000.0f),  M(20000.0f, 12000.0f), M(22000.0f, 16000.0f), M(24000.0f, 20000.0f),
    M(26000.0f, 30000.0f), M(28000.0f, 40000.0f), M(30000.0f, 50000.0f), M(-1.0f, 0.0f)};
const TrickMilestone kTrickMilestonesPress[TRICK_MILESTONES_PRESS] = {
    M(5.0f, 1000.0f),   M(10.0f, 2000.0f),  M(15.0f, 4000.0f),  M(20.0f, 4000.0f),  M(25.0f, 4000.0f),
    M(30.0f, 4000.0f),  M(35.0f, 4000.0f),  M(40.0f, 4000.0f),  M(45.0f, 4000.0f),  M(50.0f, 4000.0f),
    M(55.0f, 4000.0f),  M(60.0f, 4000.0f),  M(65.0f, 4000.0f),  M(70.0f, 4000.0f),  M(75.0f, 4000.0f),
    M(80.0f, 4000.0f),  M(85.0f, 4000.0f),  M(90.0f, 4000.0f),  M(95.0f, 4000.0f),  M(100.0f, 4000.0f),
    M(105.0f, 4000.0f), M(110.0f, 4000.0f), M(115.0f, 4000.0f), M(120.0f, 4000.0f), M(-1.0f, 0.0f)};
const TrickMilestone kTrickMilestonesHandplant[TRICK_MILESTONES_HANDPLANT] = {
    M(2.0f, 2000.0f), M(3.0f, 2000.0f),  M(4.0f, 2000.0f),  M(5.0f, 2000.0f), M(6.0f, 2000.0f), M(7.0f, 2000.0f),
    M(8.0f, 2000.0f), M(9.0f, 2000.0f), M(10.0f, 2000.0f), M(11.0f, 2000.0f), M(12.0f, 2000.0f), M(-1.0f, 0.0f)};
#undef M

namespace {

// One sixtieth serves twice: as the step's length before time_scale, and as the fill most meters
// gain per step, so an empty meter takes about 60 steps to fill whatever the time scale.
const float kStep = 0.016666668f;
// Odd eighths of pi: the borders of eight 45 degree sectors centred on the multiples of pi/4.
const float kPi8 = 0.3926991f, kPi38 = 1.1780972f, kPi58 = 1.9634954f, kPi78 = 2.7488935f;

float f_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float f_sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
float f_mul(float a, float b) { return x87_store_f32(x87_mul_f32(x87_load_f32(a), b)); }
float f_div(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
float f_abs(float a) { return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu); }
float f_min(float a, float b) { return b < a ? b : a; }

// Toward the target by at most step; the target once within it.
float approach(float value, float target, float step) {
  // A NaN difference fails both tests below, so the target is returned at once.
  float diff = f_sub(target, value);
  if (diff > step) return f_add(value, step);
  if (diff < -step) return f_sub(value, step);
  return target;
}

bool empty(const HudMessageSlot* s) { return s->id == HUD_EMPTY; }
float fill_of(const HudMessageSlot* s) { return f_div(s->elapsed, s->time); }

// Indexes slots unchecked: callers must already know that slots is set and long enough for id.
int meter(TrickFeedback* tf, int32_t id, int32_t number, float fill, int32_t value) {
  return hud_message_set_meter(&tf->slots[id], id, number, fill, value);
}

int remove_ids(TrickFeedback* tf, std::initializer_list<int32_t> ids) {
  for (int32_t id : ids) {
    int rc = hud_message_remove(tf, id);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

// -1, 0 or +1; 0 for zero or a NaN.
float sign_of(float a) { return a > 0.0f ? 1.0f : a < 0.0f ? -1.0f : 0.0f; }

// Units of points per timer step, as the rates are written: (dt x per_second) / 10000.
float timer_points(float dt, float per_second) { return f_div(f_mul(dt, per_second), 10000.0f); }

// Works in turns: 0.15915494 is 1/(2 pi), so the angle maps to 0..1 with negative angles moved up
// by one. The phase factor is 2 pi/60, giving a wobble of 0.03 turns either way that repeats every
// 60 ticks.
int dial_update(TrickFeedback* tf, const RaceSession* session, bool has_input, float angle) {
  if (!has_input) return hud_message_remove(tf, 13);
  float phase = x87_store_f32(x87_mul_f32((double)race_session_tick_get(session), 0.104719765f));
  double wobble = x87_mul_f32(x87_load_f32(x87_cos_f32(phase)), 0.03f);
  float target = x87_store_f32(x87_add(wobble, x87_mul_f32(x87_load_f32(angle), 0.15915494f)));
  if (target < 0.0f) target = f_add(target, 1.0f);
  HudMessageSlot* s = &tf->slots[13];
  float fill = target;
  if (!empty(s)) {
    float current = fill_of(s), diff = f_sub(current, target);
    const float rate = 0.033333335f;
    // Takes the short way round the circle. From 0.95 to 0.05 the difference is 0.9, so the fill
    // restarts at -0.05, moves by 1/30 to about -0.017 and wraps to 0.983, instead of running back
    // through 0.5.
    if (diff > 0.5f) {
      fill = approach(f_sub(current, 1.0f), target, rate);
      if (fill < 0.0f) fill = f_add(fill, 1.0f);
    } else if (diff < -0.5f) {
      fill = approach(f_add(current, 1.0f), target, rate);
      if (fill > 1.0f) fill = f_sub(fill, 1.0f);
    } else {
      fill = approach(current, target, rate);
    }
  }
  return meter(tf, 13, 0, fill, 0);
}

// Submode 2 has only the dial, driven by two approach values with a dead zone of 0.1 on each axis.
// Submode 5 takes the dial from the rotation command and adds arrows and a grade from the actual
// spin and flip. Any other submode clears all four messages.
int rotation_meters(TrickFeedback* tf, const RaceSession* session) {
  const Rider* r = tf->rider;
  const RiderModeState& m = r->mode;
  if (m.submode != 2 && m.submode != 5) return remove_ids(tf, {12, 13, 15, 14});
  bool has_input = false;
  float angle = 0.0f;
  bool unset = false;
  if (m.submode == 2) {
    float x = r->ground.approach[15].value, y = r->ground.approach[16].value;
    if (f_abs(x) < 0.1f) x = 0.0f;
    if (f_abs(y) < 0.1f) y = 0.0f;
    has_input = !(x == 0.0f && y == 0.0f);
    if (has_input) angle = float_atan2(y, x);
  } else {
    // Compared by bits, since the marker is an exact pattern and not a number to be measured
    // against.
    unset = x87_bits32(m.rotation_command) == TRICK_COMMAND_UNSET_BITS;
    has_input = !unset;
    angle = m.rotation_command;
  }
  int rc = dial_update(tf, session, has_input, angle);
  if (rc != 0) return rc;
  if (m.submode == 2) return has_input ? meter(tf, 12, 0, 0.0f, 0) : hud_message_remove(tf, 12);

  float c = sign_of(m.air_spin_angle), d = sign_of(m.air_flip_angle);
  if (c == 0.0f && d == 0.0f) return remove_ids(tf, {12, 13, 15, 14});
  // Only the signs go in, so the direction is a multiple of 45 degrees: positive flip alone gives
  // 0, positive spin alone pi/2, both pi/4, and negative flip alone pi.
  float direction = float_atan2(c, d);
  rc = meter(tf, 12, 0, 0.0f, 0);
  if (rc != 0) return rc;
  // Spin counts only past a quarter turn and is full at a half turn: 135 degrees gives 0.75 - 0.5
  // = 0.25, doubled to 0.5.
  float spin = f_sub(f_mul(f_abs(float_wrap_angle(m.air_spin_angle)), 0.31830987f), 0.5f);
  float spin_part = f_mul(spin > 0.0f ? spin : 0.0f, 2.0f);
  // Flip peaks at a quarter turn and falls back to nothing towards a half turn. 135 degrees gives
  // 1.5, folded to 0.5, less 0.25, times 4/3: about 0.33. Anything within 22.5 degrees of level or
  // of a half turn counts as 0.
  float a = f_mul(f_abs(float_wrap_angle(m.air_flip_angle)), 0.63661975f);
  if (a > 1.0f) a = x87_store_f32(x87_subr_f32(x87_load_f32(a), 2.0f));
  float flip = f_sub(a, 0.25f);
  float flip_part = f_mul(flip > 0.0f ? flip : 0.0f, 1.3333334f);
  rc = trick_hud_arrows_set(tf, direction, spin_part, flip_part);
  if (rc != 0 || unset) return rc;
  return landing_grade(tf, direction, m.rotation_command, 0, spin_part, flip_part);
}

int cue(int (*op)(void*, void*, Rider*), void* sound, Rider* rider) {
  return op(trick_neighbours()->context, sound, rider);
}

}  // namespace

// Awards at most one entry per call. With a rail distance of 12500 and the index at 0, this call
// gives the 10000 entry and the next call the 12000 one.
int trick_milestone_check(TrickFeedback* tf, int32_t* next, const TrickMilestone* table, uint32_t count, float value,
                          int32_t id, int32_t* out) {
  if (!tf || !next || !table || !out) return ZARN_EINVAL;
  if (*next < 0 || (uint32_t)*next >= count) return ZARN_ERANGE;
  *out = 0;
  const TrickMilestone& e = table[*next];
  // The negated comparison also turns away a NaN value.
  if (e.threshold < 0.0f || !(value >= e.threshold)) return ZARN_OK;
  int32_t p = x87_low32(x87_to_int(x87_add_f32(x87_mul_f32(x87_load_f32(e.points), tf->score_scale), 0.5f)));
  // The index moves before the HUD calls, so a message that fails cannot make the same milestone
  // pay again; *out then stays 0.
  ++*next;
  // Clears the other kinds' messages too, so one milestone shows at a time; when two fall in the
  // same step, the later check wins.
  int rc = remove_ids(tf, {28, 29, 30, 31, 32});
  if (rc != 0) return rc;
  int32_t slot = -1;
  rc = hud_message_show(tf, id, p, 1.5f, x87_low32(x87_f32_to_int(value)), &slot);
  if (rc != 0) return rc;
  *out = p;
  return ZARN_OK;
}

// Slots 16 to 23 go round the circle in 45 degree steps, with 20 at 0, 22 at pi/2, 16 at pi and 18
// at -pi/2. At pi/4 the main arrow is 21, the spin part fills 22 and 23, and the flip part fills
// 20 and 19.
int trick_hud_arrows_set(TrickFeedback* tf, float direction, float spin_part, float flip_part) {
  if (!tf) return ZARN_EINVAL;
  if (!tf->slots) return ZARN_OK;
  if (tf->slot_count < 24) return ZARN_EINVAL;
  float a = direction;
  int32_t main = -1, spin[2] = {-1, -1}, flip[2] = {-1, -1};
  if (f_abs(a) > kPi78) {
    main = 16;
  } else if (a > kPi58 && a <= kPi78) {
    main = 23, spin[0] = 21, spin[1] = 22, flip[0] = 17, flip[1] = 16;
  } else if (a > kPi38 && a <= kPi58) {
    main = 22;
  } else if (a > kPi8 && a <= kPi38) {
    main = 21, spin[0] = 23, spin[1] = 22, flip[0] = 19, flip[1] = 20;
  } else if (a >= -kPi8 && a <= kPi8) {
    main = 20;
  } else if (a >= -kPi38 && a < -kPi8) {
    main = 19, spin[0] = 17, spin[1] = 18, flip[0] = 21, flip[1] = 20;
  } else if (a >= -kPi58 && a < -kPi38) {
    main = 18;
  } else if (a >= -kPi78 && a < -kPi58) {
    main = 17, spin[0] = 19, spin[1] = 18, flip[0] = 23, flip[1] = 16;
  }
  // The sectors cover every angle, so only a NaN direction gets here without an arrow.
  if (main < 0) return ZARN_OK;
  int rc = meter(tf, main, 0, 1.0f, 0);
  for (int k = 0; k < 2 && rc == 0; ++k) {
    if (spin[k] >= 0) rc = meter(tf, spin[k], 0, spin_part, 1);
    if (rc == 0 && flip[k] >= 0) rc = meter(tf, flip[k], 0, flip_part, 2);
  }
  return rc;
}

int landing_grade(TrickFeedback* tf, float direction, float command, int32_t skip, float spin_part, float flip_part) {
  if (!tf) return ZARN_EINVAL;
  // Must be read before message 14 is rewritten below, as it decides whether the grade has
  // changed.
  int32_t previous = tf->slots && tf->slot_count > 14 && !empty(&tf->slots[14]) ? tf->slots[14].value : 0;
  if (skip) return ZARN_OK;
  // The wrapped gap between actual and commanded direction picks the grade: up to 22.5 degrees is
  // a match and clears the messages, beyond 157.5 is a stall, and the bands between are split at
  // 67.5.
  float g = float_wrap_angle(f_sub(direction, command));
  float h = f_abs(g), m = f_abs(direction);
  const char* word = nullptr;
  int32_t code = 0;
  float factor = 1.0f;
  if (h > kPi78) {
    word = "STALLED!", code = 1;
    // A stall pays 1 when the actual direction is pure flip, 5 when it is pure spin and 2 on a
    // diagonal.
    factor = m > kPi78 || m < kPi8 ? 1.0f : (m > kPi38 && m < kPi58 ? 5.0f : 2.0f);
  } else if (h > kPi38) {
    float gd = f_mul(g, direction);
    const float kHalfPi = 1.5707964f;
    bool shown;
    // On a diagonal this separates which half of the command is opposed. Direction 3pi/4 against
    // command pi/4 agrees in spin but not in flip, so it is OFF-AXIS; against -3pi/4 the spin
    // disagrees, so it is INVERTED. Each shows only once the opposed part has passed 0.1.
    if ((gd > 0.0f && m > kHalfPi) || (gd < 0.0f && m < kHalfPi)) {
      word = "OFF-AXIS!", code = 2, factor = 3.0f;
      shown = flip_part > 0.1f;
    } else {
      word = "INVERTED!", code = 3, factor = 2.0f;
      shown = spin_part > 0.1f;
    }
    if (!shown) return remove_ids(tf, {15, 14});
  } else if (h > kPi8) {
    float c = f_abs(command);
    if (c >= 0.7853982f && c <= 2.3561945f) {
      word = "LATE FLIP!", code = 5, factor = 2.0f;
    } else {
      word = "LATE SPIN!", code = 4, factor = 1.0f;
    }
  } else {
    return remove_ids(tf, {15, 14});
  }
  int32_t slot = -1;
  int rc = hud_message_show_text(tf, 14, word, -1.0f, code, &slot);
  if (rc == 0) rc = hud_message_show(tf, 15, x87_low32(x87_f32_to_int(factor)), -1.0f, 0, &slot);
  if (rc != 0) return rc;
  // Added on each call and not scaled by time_scale: a factor of 5 held for 60 steps adds 0.25.
  tf->bonus = x87_store_f32(x87_add_f32(x87_mul_f32(x87_load_f32(factor), 0.0008333334f), tf->bonus));
  // Redraws the bonus meter from an empty fill only when the grade changes; doing it every step
  // would keep the meter from ever filling.
  if (code != previous && tf->slots && tf->slot_count > 2) {
    int32_t b = trick_bonus_value(tf);
    return meter(tf, 2, tf->milestone_bonus + b, 0.0f, b);
  }
  return ZARN_OK;
}

int trick_hud_totals_update(TrickFeedback* tf, GameDataService* game_data) {
  if (!tf) return ZARN_EINVAL;
  if (!tf->slots) return ZARN_OK;
  if (!tf->rider) return ZARN_ENODATA;
  if (tf->slot_count < HUD_FIXED_SLOTS) return ZARN_EINVAL;
  int rc = 0;
  HudMessageSlot* combo = &tf->slots[3];
  if (!empty(combo)) {
    int32_t shown = combo->number, total = tf->combo_total;
    // The shown total chases the real one by 70 a step and lands on it exactly: from 0 to 1000 it
    // reaches 980 after 14 steps and 1000 on the 15th.
    shown = shown - total > 70 ? shown - 70 : total - shown > 70 ? shown + 70 : total;
    rc = meter(tf, 3, shown, approach(fill_of(combo), 1.0f, kStep), tf->combo_count);
    if (rc != 0) return rc;
    combo->aux = tf->combo_timer >= 0.0f ? x87_low32(x87_to_int(x87_mul_f32(x87_load_f32(tf->combo_timer), 3.2666667f)))
                                         : 4;
  }
  HudMessageSlot* bonus = &tf->slots[2];
  int32_t b = trick_bonus_value(tf), c = tf->milestone_bonus + b;
  if (!empty(bonus) || c > 0) {
    float fill = 0.0f;
    // number less value is the milestone bonus at the last draw. If that has changed, the fill
    // restarts at 0; growth of the running bonus alone lets it go on filling.
    if (!empty(bonus) && bonus->number - bonus->value == tf->milestone_bonus) fill = approach(fill_of(bonus), 1.0f, kStep);
    rc = meter(tf, 2, c, fill, b);
    if (rc != 0) return rc;
  }
  const TrickNeighbourOps* ops = trick_neighbours();
  int32_t best = 0;
  rc = ops->rider_best(ops->context, game_data, tf->rider, &best);
  if (rc == 0) rc = meter(tf, 25, best, 0.0f, 0);
  if (rc != 0) return rc;
  HudMessageSlot* multiplier = &tf->slots[4];
  if (!empty(multiplier)) rc = meter(tf, 4, multiplier->number, approach(fill_of(multiplier), 1.0f, kStep), multiplier->value);
  return rc;
}

int trick_hud_meters_update(TrickFeedback* tf, void* sound, const RaceSession* session, GameDataService* game_data) {
  if (!tf) return ZARN_EINVAL;
  if (!tf->slots) return ZARN_OK;
  if (!tf->rider) return ZARN_ENODATA;
  if (tf->slot_count < HUD_FIXED_SLOTS) return ZARN_EINVAL;
  Rider* r = tf->rider;
  const TrickNeighbourOps* ops = trick_neighbours();
  int rc = 0;

  int32_t p = trick_points_value(tf);
  if (p > 0) {
    rc = meter(tf, 1, p, 0.0f, trick_level(p));
    if (rc == 0) rc = ops->points_tick(ops->context, sound, r, p);
    if (rc != 0) return rc;
  }

  if (r->mode.submode == 8 && r->mode.crash_phase != 3) {
    float progress = r->mode.crash_recovery;
    rc = meter(tf, 11, 0, progress >= 1.0f ? 1.0f : progress, 0);
  } else {
    rc = hud_message_remove(tf, 11);
  }
  // Arrows are cleared each step and redrawn from the current direction, so none is left over from
  // an earlier one.
  if (rc == 0) rc = remove_ids(tf, {16, 17, 18, 19, 20, 21, 22, 23});
  if (rc == 0) rc = rotation_meters(tf, session);
  if (rc != 0) return rc;

  const RiderGroundValues& gv = r->ground;
  float gauge = gv.boost_gauge;
  HudMessageSlot* s = &tf->slots[5];
  // Message 5 previews the gauge with the pending points added, except in boost mode 3, while
  // message 6 shows the gauge alone. A gauge of 0.4 with 0.3 points aims for 0.7.
  float with_trick = f_min(f_add(gauge, gv.boost_mode == 3 ? 0.0f : tf->points), 1.0f);
  rc = meter(tf, 5, 0, empty(s) ? gauge : approach(fill_of(s), with_trick, kStep), 0);
  if (rc != 0) return rc;
  s = &tf->slots[6];
  rc = meter(tf, 6, 0, empty(s) ? gauge : approach(fill_of(s), gauge, kStep), 0);
  if (rc != 0) return rc;

  int32_t level = gv.trick_meter_level, shown_level = 0;
  s = &tf->slots[8];
  if (level == 0) {
    rc = hud_message_remove(tf, 8);
  } else {
    if (empty(s)) rc = meter(tf, 8, 0, 0.0f, 0);
    shown_level = level < 10 ? level : 10;
    // Level 1 is an empty meter and level 10 a full one, so level 4 aims for 3/9. At this slower
    // rate one level takes about 17 steps.
    float target = f_min(f_div(x87_i32_to_f32(shown_level - 1), 9.0f), 1.0f);
    if (rc == 0) rc = meter(tf, 8, 0, approach(fill_of(s), target, 0.0066666673f), shown_level - 1);
  }
  if (rc != 0) return rc;

  // Pending special tricks show only as far as the meter has room: at level 8 with 3 pending, 2
  // are shown, and from level 10 on none.
  int32_t room = 10 - shown_level, pending = tf->uber_tricks + (tf->hold_active ? 1 : 0);
  s = &tf->slots[10];
  if (room > 0 && pending > 0) {
    pending = pending < room ? pending : room;
    if (empty(s)) {
      rc = meter(tf, 10, 0, 0.0f, 0);
      if (rc == 0) rc = cue(ops->loop_start, sound, r);
      if (rc != 0) return rc;
    }
    float target = f_min(f_div(x87_i32_to_f32(pending), 9.0f), 1.0f);
    rc = meter(tf, 10, 0, approach(fill_of(s), target, kStep), pending);
  } else {
    // Message 10's presence stands for the playing loop: the start cue goes out when it is created
    // and the stop cue when it is removed. Removing it elsewhere would skip the stop cue.
    if (!empty(s)) rc = cue(ops->loop_stop, sound, r);
    if (rc == 0) rc = hud_message_remove(tf, 10);
  }
  if (rc != 0) return rc;

  float left = gv.boost_time_left;
  s = &tf->slots[9];
  if (empty(s)) {
    if (left > 0.0f) {
      rc = meter(tf, 9, 0, 0.0f, 0);
      if (rc == 0) rc = cue(ops->boost_start, sound, r);
    }
  } else if (x87_equal_f32(fill_of(s), 1.0f) && x87_equal_f32(left, 0.0f)) {
    rc = hud_message_remove(tf, 9);
    if (rc == 0) rc = cue(ops->boost_end, sound, r);
  } else {
    // The fill is the part of 20 already used: 5 left gives 0.75.
    float target = x87_store_f32(x87_subr_f32(x87_div_f32(x87_load_f32(left), 20.0f), 1.0f));
    rc = meter(tf, 9, 0, approach(fill_of(s), target, kStep), level < 11 ? level : 11);
  }
  if (rc == 0) rc = meter(tf, 7, tf->stats.score, 0.0f, 0);
  if (rc != 0) return rc;
  return trick_hud_totals_update(tf, game_data);
}

// A rider that is not in focus is no error and leaves both levels untouched. The second focus is
// asked for only when the first call reported two riders shown.
int trick_points_report(Rider* rider, const RiderStepContext* step, float points) {
  if (!rider || !step) return ZARN_EINVAL;
  const TrickNeighbourOps* ops = trick_neighbours();
  void* sound = nullptr;
  int rc = ops->sound_system(ops->context, rider, &sound);
  if (rc != 0) return rc;
  if (!sound) return ZARN_ENODATA;
  Rider* focused = nullptr;
  uint32_t shown = 0;
  rc = ops->focus_rider(ops->context, step, 0, &focused, &shown);
  if (rc != 0) return rc;
  if (focused == rider) return ops->trick_level_set(ops->context, sound, 0, points);
  if (shown != 2) return ZARN_OK;
  rc = ops->focus_rider(ops->context, step, 1, &focused, &shown);
  if (rc != 0) return rc;
  return focused == rider ? ops->trick_level_set(ops->context, sound, 1, points) : ZARN_OK;
}

// The HUD check comes before any timer moves, so a step refused there changes nothing. Without
// slots the timers, statistics and sound report still run.
int trick_feedback_step(TrickFeedback* tf, const TrickContext* ctx, const RiderStepContext* step,
                        GameDataService* game_data) {
  if (!tf || !ctx || !step || !game_data || !tf->rider) return ZARN_EINVAL;
  const TrickNeighbourOps* ops = trick_neighbours();
  int rc = 0;
  if (tf->slots) {
    GameplayContext* gameplay = step->context;
    if (!gameplay || !gameplay->overlay_layer) return ZARN_ENODATA;
    int32_t up = 0;
    rc = ops->hud_up(ops->context, gameplay, &up);
    if (rc != 0) return rc;
    if (!up) return ZARN_ENODATA;
  }
  Rider* r = tf->rider;
  float dt = f_mul(r->motion.time_scale, kStep);
  float speed = x87_vec4_length_packed(r->ground.velocity.v);

  // The window stands still outside mode 0 and in submode 1. Running down to zero or below
  // finishes the combo.
  if (tf->combo_timer >= 0.0f && r->mode.mode == 0 && r->mode.submode != 1) {
    tf->combo_timer = f_sub(tf->combo_timer, dt);
    if (tf->combo_timer <= 0.0f) {
      rc = trick_combo_finish(tf, ctx);
      if (rc != 0) return rc;
    }
  }
  int32_t won = 0;
  if (tf->air_time >= 0.0f) {
    tf->air_time = f_add(tf->air_time, dt);
    rc = trick_milestone_check(tf, &tf->milestone_next[0], kTrickMilestonesAir, TRICK_MILESTONES_AIR, tf->air_time,
                               28, &won);
    if (rc != 0) return rc;
    tf->milestone_bonus += won;
  }
  if (tf->hold_time >= 0.0f) {
    tf->hold_time = f_add(tf->hold_time, dt);
    // hold_rate is a per-step amount, unlike the timed rates below, which scale with dt.
    tf->points = f_add(tf->points, tf->hold_rate);
    rc = trick_milestone_check(tf, &tf->milestone_next[1], kTrickMilestonesHold, TRICK_MILESTONES_HOLD, tf->hold_time,
                               32, &won);
    if (rc != 0) return rc;
    tf->milestone_bonus += won;
  }
  // milestone_next does not follow the order of these blocks: 0 air, 1 hold, 2 press, 3 handplant,
  // 4 rail.
  if (tf->rail_distance >= 0.0f) {
    float d = f_mul(speed, dt);
    tf->rail_distance = f_add(tf->rail_distance, d);
    tf->points = f_add(tf->points, f_mul(d, 0.00005f));
    // A negative third component of collision_reference also earns bonus, at four times the rate
    // of the points.
    if (r->position.bounds.collision_reference.v[2] < 0.0f) tf->bonus = f_add(tf->bonus, f_mul(d, 0.0002f));
    rc = trick_milestone_check(tf, &tf->milestone_next[4], kTrickMilestonesRail, TRICK_MILESTONES_RAIL,
                               tf->rail_distance, 29, &won);
    if (rc != 0) return rc;
    tf->milestone_bonus += won;
  }
  if (tf->press_time >= 0.0f) {
    tf->press_time = f_add(tf->press_time, dt);
    // 100 per second is stored as 0.01, because points are kept in units of 10000; stall and
    // handplant earn five times that.
    tf->points = f_add(tf->points, timer_points(dt, 100.0f));
    rc = trick_milestone_check(tf, &tf->milestone_next[2], kTrickMilestonesPress, TRICK_MILESTONES_PRESS,
                               tf->press_time, 30, &won);
    if (rc != 0) return rc;
    tf->milestone_bonus += won;
  }
  if (tf->stall_time >= 0.0f) {
    tf->stall_time = f_add(tf->stall_time, dt);
    tf->points = f_add(tf->points, timer_points(dt, 500.0f));
  }
  if (tf->handplant_time >= 0.0f) {
    tf->handplant_time = f_add(tf->handplant_time, dt);
    tf->points = f_add(tf->points, timer_points(dt, 500.0f));
    rc = trick_milestone_check(tf, &tf->milestone_next[3], kTrickMilestonesHandplant, TRICK_MILESTONES_HANDPLANT,
                               tf->handplant_time, 31, &won);
    if (rc != 0) return rc;
    tf->milestone_bonus += won;
  }

  RunStats& s = tf->stats;
  // Sum and sample count are kept apart so that a mean can be taken later. The smoothed speed
  // takes a tenth of each new sample: a steady 10 from rest gives 1, 1.9, 2.71.
  s.speed_sum = f_add(s.speed_sum, speed);
  s.speed_samples = f_add(s.speed_samples, 1.0f);
  tf->speed_smoothed =
      x87_store_f32(x87_add(x87_mul_f32(x87_load_f32(speed), 0.1f), x87_mul_f32(x87_load_f32(tf->speed_smoothed), 0.9f)));
  if (tf->speed_smoothed > s.best_smoothed_speed) s.best_smoothed_speed = tf->speed_smoothed;
  if (speed > s.top_speed) s.top_speed = speed;

  rc = trick_hud_meters_update(tf, ctx->sound, step->session, game_data);
  if (rc != 0) return rc;
  // Ageing follows the meter updates, since those read each slot's elapsed and time as the present
  // fill.
  for (uint64_t i = 0; tf->slots && i < tf->slot_count; ++i) hud_message_tick(&tf->slots[i]);
  tf->active_ids = 0;
  tf->active_ids_dirty = 1;
  return trick_points_report(r, step, tf->points);
}
