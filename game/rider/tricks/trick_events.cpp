/*
 * Turns a rider's spins, grabs, presses, stalls, handplants and rails into points, names, popups
 * and run statistics. The begin, set and end calls build up the current trick in TrickFeedback,
 * and trick_land scores it. trick_land does not call trick_state_clear itself, so its callers save
 * what must outlive the trick, land, clear, and then restore or seed the next trick. The combo is
 * a second pot: trick_combo_add grows it at each scored landing, trick_combo_finish pays it into
 * the score, and a bail or commit discards it. A nonzero status stops a call where it stands, and
 * changes made before that remain.
 */
#include "game/rider/tricks/trick_events.h"

#include <string.h>

#include <initializer_list>

#include "files/gamedata/character_tricks.h"
#include "game/loop/gameplay_state.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_names.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Clears the sign bit of the stored float rather than comparing, so negative zero also becomes
// positive zero.
float f_abs(float a) { return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu); }
float f_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
// The larger, the first on a tie or an unordered pair: "v unless best is greater".
float f_raise(float best, float v) { return best > v ? best : v; }

// Cuts toward zero to a multiple of ten. Callers add 5 first, which makes it round to the nearest
// ten: 1237 becomes 1242 and then 1240, while 1234 becomes 1239 and then 1230.
int32_t tens(double reg) {
  int32_t t = x87_low32(x87_to_int(reg));
  return t / 10 * 10;
}

// Points are held as fractions of 10000, so 0.05 at a scale of 1 is 500. The result already
// includes the 5 for rounding but is not yet cut to a multiple of ten.
int32_t raw_points(const TrickFeedback* tf) {
  double p = x87_mul_f32(x87_load_f32(tf->score_scale), tf->points);
  return x87_low32(x87_to_int(x87_add_f32(x87_mul_f32(p, 10000.0f), 5.0f)));
}

int show(TrickFeedback* tf, int32_t id, int32_t number, float time, int32_t value = 0) {
  int32_t slot = -1;
  return hud_message_show(tf, id, number, time, value, &slot);
}

int remove_all(TrickFeedback* tf, std::initializer_list<int32_t> ids) {
  for (int32_t id : ids) {
    int rc = hud_message_remove(tf, id);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

bool reward_event(const TrickContext* ctx) { return ctx->rules[0] == TRICK_REWARD_RULE_KIND && ctx->rules[1] == 0; }

// One unit for each full 500 points, up to the cap: 1700 points give 3 units before the cap is
// applied.
int32_t reward_units(int32_t points) {
  int32_t units = points / 500;
  return units < TRICK_REWARD_UNITS_MAX ? units : TRICK_REWARD_UNITS_MAX;
}

bool context_whole(const TrickContext* ctx) {
  return ctx && ctx->names && ctx->script && ctx->gameplay && ctx->data_ready && ctx->reward && ctx->rules;
}

// points - |old| * rate + |angle| * rate, each step rounded; never below 0.
float rotation_points(float points, float old_angle, float angle, float rate) {
  // The old angle's share comes off before the new one goes on, so calling again with a growing
  // angle pays only for the difference. Turning back takes points away.
  float less = x87_store_f32(x87_sub(x87_load_f32(points), x87_mul_f32(x87_load_f32(f_abs(old_angle)), rate)));
  float more = x87_store_f32(x87_add(x87_load_f32(less), x87_mul_f32(x87_load_f32(f_abs(angle)), rate)));
  return more < 0.0f ? 0.0f : more;
}

}  // namespace

int32_t trick_points_value(const TrickFeedback* tf) { return tf ? raw_points(tf) / 10 * 10 : 0; }

// Unlike trick_points_value, this includes the multiplier. Landings add this value to the score
// but use the plain one for the level, the best trick and the combo.
int32_t trick_score_value(const TrickFeedback* tf) {
  if (!tf) return 0;
  double p = x87_mul_f32(x87_mul_f32(x87_load_f32(tf->score_scale), tf->multiplier), tf->points);
  return tens(x87_add_f32(x87_mul_f32(p, 10000.0f), 5.0f));
}

int32_t trick_bonus_value(const TrickFeedback* tf) {
  if (!tf) return 0;
  return tens(x87_add_f32(x87_mul_f32(x87_load_f32(tf->bonus), 10000.0f), 5.0f));
}

// Returns 0 to 5: 999 gives 0, 1000 gives 1, and 11500 or more gives 5. trick_land uses the result
// as an index into level_counts, so that array needs six entries.
int32_t trick_level(int32_t points) {
  static const int32_t kBounds[5] = {1000, 2500, 4000, 7500, 11500};
  int32_t level = 0;
  while (level < 5 && points >= kBounds[level]) ++level;
  return level;
}

// ---- take-off and air ---------------------------------------------------------------------

int trick_takeoff(TrickFeedback* tf, const TrickContext* ctx, int32_t switch_stance, int32_t alt, float* out) {
  if (!tf || !out) return ZARN_EINVAL;
  // Read before the landing, because the state clear below would lose what the rider took off
  // from.
  int32_t rail = tf->rail_kind, press = tf->press_kind;
  float landed = 0.0f;
  // Leaving a stall does not score. The trick stays open, and its points carry into the air with
  // only the spin and the rail reset.
  if (tf->stall_kind != 0) {
    tf->spin = 0.0f;
    tf->rail_kind = 0;
    tf->rail_distance = -1.0f;
  } else {
    int rc = trick_land(tf, ctx, 0, 0, 0, 0, 1, &landed);
    if (rc != 0) return rc;
    trick_state_clear(tf);
  }
  tf->from_rail = rail;
  tf->from_press = press;
  tf->air_time = 0.0f;
  tf->switch_stance = (uint8_t)(switch_stance != 0);
  tf->alt_names = (uint8_t)(alt != 0);
  *out = landed;
  return ZARN_OK;
}

// The rate is 0.1 per full turn, so going from 0 to 2 pi adds 0.1, or 1000 points at a scale of 1.
// The points must be worked out before the stored spin is overwritten, since the old angle is
// needed.
int trick_spin_set(TrickFeedback* tf, float angle) {
  if (!tf) return ZARN_EINVAL;
  tf->points = rotation_points(tf->points, tf->spin, angle, 0.015915494f);
  tf->spin = angle;
  return ZARN_OK;
}

// Works as for spin but at 0.18 per full turn, so one full flip adds 1800 points at a scale of 1.
int trick_flip_set(TrickFeedback* tf, float angle) {
  if (!tf) return ZARN_EINVAL;
  tf->points = rotation_points(tf->points, tf->flip, angle, 0.02864789f);
  tf->flip = angle;
  return ZARN_OK;
}

int trick_spin_add_half(TrickFeedback* tf, int32_t press_kind) {
  if (!tf) return ZARN_EINVAL;
  tf->press_kind = press_kind;
  // Goes through trick_spin_set so that the points follow the angle: from 0 to pi adds 0.05, or
  // 500 points at a scale of 1.
  return trick_spin_set(tf, f_add(tf->spin, 3.1415927f));
}

int trick_grab_begin(TrickFeedback* tf, GameDataService* game_data, const CharacterTrickValues* character,
                     int32_t index, float* out) {
  if (!tf || !out) return ZARN_EINVAL;
  const TrickNeighbourOps* n = trick_neighbours();
  int32_t present = 0;
  int rc = n->has_section(n->context, game_data, 6, &present);
  if (rc != 0) return rc;
  if (index < 0 || index >= (int32_t)CHARACTER_TRICK_VALUES) return ZARN_ERANGE;
  const CharacterTrickValue* entry = character_trick_value_get(character, (uint32_t)index);
  if (!entry) return ZARN_ENODATA;
  // The entry's points are paid at once and its rate is only stored. Points of 500 add 0.05, and a
  // rate of 600 becomes 600 / 60 / 10000 = 0.001.
  tf->points = x87_store_f32(x87_add_f32(x87_div_f32((double)entry->points, 10000.0f), tf->points));
  tf->hold_rate = x87_store_f32(x87_div_f32(x87_mul_f32((double)entry->rate, 0.016666668f), 10000.0f));
  // A negative hold time means no hold is running. One that is already running keeps its time.
  if (tf->hold_time < 0.0f) tf->hold_time = 0.0f;
  if (index >= 35) tf->hold_active = 1;
  tf->combo_timer = -1.0f;
  *out = 0.0f;
  return ZARN_OK;
}

int trick_grab_end(TrickFeedback* tf, int32_t index, float* out) {
  if (!tf || !out) return ZARN_EINVAL;
  // Only indices from 35 up read the rider, so it is checked for those alone, before any counter
  // changes.
  if (index >= 35 && !tf->rider) return ZARN_ENODATA;
  int32_t* g = tf->grabs;
  // Keeps the first three grabs, with 0 marking a free place, and skips one equal to the grab
  // stored just before it. Grabs 5, 5, 7 are stored as 5, 7, while 5, 7, 5 fills all three. The
  // counters below still count every call.
  if (g[0] == 0) {
    g[0] = index;
  } else if (g[1] == 0) {
    if (index != g[0]) g[1] = index;
  } else if (g[2] == 0) {
    if (index != g[1]) g[2] = index;
  }
  // The index range decides the kind: 35 and up is uber, 19 to 34 tweaked, and anything lower
  // basic.
  if (index >= 35) {
    ++tf->uber_tricks;
    if (tf->rider->ground.trick_meter_level >= 6) ++tf->boosted_uber_tricks;
  } else if (index >= 19) {
    ++tf->tweaked_grabs;
  } else {
    ++tf->basic_grabs;
  }
  tf->hold_total = f_add(tf->hold_total, tf->hold_time);
  tf->hold_best = f_raise(tf->hold_best, tf->hold_time);
  // Back to the no-hold mark, so the next trick_grab_begin starts from 0 instead of continuing
  // this hold.
  tf->hold_time = -1.0f;
  tf->hold_active = 0;
  *out = 0.0f;
  return ZARN_OK;
}

int trick_name_air(TrickFeedback* tf, const TrickContext* ctx, int32_t switch_stance, float* out) {
  if (!tf || !tf->rider || !ctx || !ctx->names || !out) return ZARN_EINVAL;
  TrickId id{0, 0};
  int32_t has = 0;
  int rc = trick_id_build(tf, ctx->names, &id, 0, 0, 0, 0, &has);
  if (rc != 0) return rc;
  if (has) {
    int32_t combo = 0, repeats = 0;
    // The combo match comes first because it receives the id by pointer; the repeat count and the
    // published name then use the id as it stands afterwards.
    rc = trick_combo_apply(tf, ctx->names, ctx->sound, &id, &combo);
    if (rc == 0) rc = trick_repeat_count(tf, id, &repeats);
    if (rc == 0) rc = trick_name_publish(tf, ctx->names, ctx->script, id, repeats > 0);
    if (rc != 0) return rc;
  }
  if (tf->points > 0.0f) {
    // A late trick: the points and counters so far carry on.
    tf->spin = tf->flip = 0.0f;
    tf->hold_time = -1.0f;
    tf->switch_stance = (uint8_t)(switch_stance != 0);
    tf->alt_names = 0;
    // While this is set, trick_repeat_count reports 0 and records nothing, so the landing that
    // follows is not divided as a repeat.
    tf->late = 1;
    tf->from_rail = tf->from_press = 0;
    memset(tf->grabs, 0, sizeof tf->grabs);
  }
  tf->combo_timer = -1.0f;
  *out = 0.0f;
  return ZARN_OK;
}

// ---- presses, stalls, handplants, rails ----------------------------------------------------

int trick_press_begin(TrickFeedback* tf, int32_t kind) {
  if (!tf) return ZARN_EINVAL;
  tf->press_kind = tf->from_press = kind;
  // A press that has already run for some time keeps its time; a negative or zero one starts at 0.
  if (!(tf->press_time > 0.0f)) tf->press_time = 0.0f;
  tf->combo_timer = -1.0f;
  return ZARN_OK;
}

// Does not land the trick, so points earned on the way in stay open and score later.
int trick_stall_begin(TrickFeedback* tf, int32_t stall_kind, int32_t rail_kind) {
  if (!tf) return ZARN_EINVAL;
  tf->rail_kind = tf->from_rail = rail_kind;
  tf->stall_time = 0.0f;
  tf->stall_kind = stall_kind;
  tf->hold_active = 1;
  return ZARN_OK;
}

int trick_handplant_begin(TrickFeedback* tf, int32_t kind) {
  if (!tf) return ZARN_EINVAL;
  // A flat 0.05 for starting, or 500 points at a scale of 1.
  tf->points = f_add(tf->points, 0.05f);
  tf->handplant_time = 0.0f;
  tf->handplant_kind = kind;
  // Negative means not in the air; trick_handplant_end sets the time back to 0 as the rider leaves
  // the plant.
  tf->air_time = -1.0f;
  tf->combo_timer = -1.0f;
  return ZARN_OK;
}

int trick_handplant_end(TrickFeedback* tf, const TrickContext* ctx, float* out) {
  if (!tf || !out) return ZARN_EINVAL;
  // Raised before the landing, because trick_land copies the counter into the run statistics and
  // the clear then follows.
  ++tf->handplants;
  int rc = trick_land(tf, ctx, 0, 0, 0, 0, 1, out);
  if (rc != 0) return rc;
  trick_state_clear(tf);
  tf->air_time = 0.0f;
  return ZARN_OK;
}

int trick_rail_trick(TrickFeedback* tf, const TrickContext* ctx, int32_t rail_kind, float* out) {
  if (!tf || !out) return ZARN_EINVAL;
  // Distance and air time belong to the whole rail, not to this one trick, so they are carried
  // over the clear. The two counters go up before trick_land so that they are part of this
  // landing.
  float distance = tf->rail_distance, air = tf->air_time;
  ++tf->uber_tricks;
  ++tf->rail_tricks;
  int rc = trick_land(tf, ctx, 0, 0, 0, 0, 0, out);
  if (rc != 0) return rc;
  trick_state_clear(tf);
  tf->rail_distance = distance;
  tf->air_time = air;
  tf->rail_kind = tf->from_rail = rail_kind;
  return ZARN_OK;
}

// ---- landings and interruptions ------------------------------------------------------------

int trick_land(TrickFeedback* tf, const TrickContext* ctx, int32_t to_fakie, int32_t alt, int32_t to_rail,
               int32_t to_press, int32_t ending, float* out) {
  if (!tf || !tf->rider || !context_whole(ctx) || !out) return ZARN_EINVAL;
  // Messages come down before the gate is asked, so they disappear even when the landing is
  // ignored.
  int rc = remove_all(tf, {1, 2, 4, 28, 29, 30, 31, 32});
  if (rc != 0) return rc;
  int32_t ignore = 0;
  rc = gameplay_trick_gate(ctx->gameplay, tf->rider, tf->rider->select.selection, &ignore);
  if (rc != 0) return rc;
  // An ignored landing succeeds with 0 and touches no statistics. Callers still go on to clear the
  // trick.
  if (ignore) {
    *out = 0.0f;
    return ZARN_OK;
  }
  TrickId id{0, 0};
  int32_t has = 0;
  rc = trick_id_build(tf, ctx->names, &id, to_fakie, alt, to_rail, to_press, &has);
  if (rc != 0) return rc;
  float result = 0.0f;
  // A trick worth less than ten points after rounding gets no name, popup, combo entry or
  // statistics.
  if (trick_points_value(tf) > 0) {
    int32_t repeats = 0;
    if (has) {
      int32_t combo = 0;
      rc = trick_combo_apply(tf, ctx->names, ctx->sound, &id, &combo);
      if (rc == 0) rc = trick_repeat_count(tf, id, &repeats);
      if (rc == 0) rc = trick_name_publish(tf, ctx->names, ctx->script, id, repeats > 0);
      if (rc != 0) return rc;
    }
    // Read only after trick_combo_apply, which may have added points to the trick.
    int32_t g = trick_points_value(tf), v = trick_score_value(tf), h = trick_bonus_value(tf);
    // The level comes from the undivided points. The divisor is the number of earlier matches plus
    // one, so a trick seen twice before is worth a third.
    int32_t level = trick_level(g), n = repeats + 1;
    rc = trick_combo_add(tf, g / n);
    if (rc != 0) return rc;
    result = x87_store_f32(x87_div_f32(x87_load_f32(tf->points), x87_i32_to_f32(n)));

    RunStats& s = tf->stats;
    s.bonus_total += h;
    // Only the multiplied value is divided for repeats, then cut to a ten; the bonus is added
    // whole. With v = 1000, n = 3 and h = 200, that is 333, then 330, then 530.
    int32_t landed = h + v / n / 10 * 10;
    s.score += landed;
    ++s.tricks_landed;
    ++s.level_counts[level];
    // Strictly greater, so on a tie the earlier trick keeps its id as the best.
    if (g > s.best_trick_points) {
      s.best_trick_points = g;
      s.best_trick_id = id;
    }
    s.hold_time_total = f_add(s.hold_time_total, tf->hold_total);
    s.spin_degrees += angle_half_turn_degrees(tf->spin);
    s.flip_degrees += angle_half_turn_degrees(tf->flip);
    s.basic_grabs += tf->basic_grabs;
    s.handplants += tf->handplants;
    // The cue receives the run's uber count from before this landing, so the statistics are raised
    // only after it.
    if (tf->uber_tricks > 0) {
      const TrickNeighbourOps* ops = trick_neighbours();
      rc = ops->uber_cue(ops->context, ctx->sound, tf->rider, tf->uber_tricks, s.uber_tricks);
      if (rc != 0) return rc;
    }
    s.uber_tricks += tf->uber_tricks;
    s.boosted_uber_tricks += tf->boosted_uber_tricks;
    s.rail_tricks += tf->rail_tricks;
    s.best_air_time = f_raise(s.best_air_time, tf->air_time);
    s.best_hold = f_raise(s.best_hold, tf->hold_best);
    s.best_rail_distance = f_raise(s.best_rail_distance, tf->rail_distance);
    s.best_handplant_time = f_raise(s.best_handplant_time, tf->handplant_time);

    s.score += tf->milestone_bonus;
    // Adds up to exactly what this landing put into the score, so the popup and the score agree.
    int32_t shown = tf->milestone_bonus + landed;
    rc = ctx->data_ready(ctx->user);
    if (rc != 0) return rc;
    // Under the reward rule the points go out as reward units in place of the popups.
    if (reward_event(ctx)) {
      rc = ctx->reward(ctx->user, tf, TRICK_REWARD_LANDING, reward_units(shown));
    } else {
      rc = show(tf, repeats > 0 ? 36 : 35, shown, 2.5f, level);
      if (rc == 0) rc = show(tf, 24, shown, 0.7f);
    }
    if (rc != 0) return rc;
  }
  // For an ending landing the trick's own rail and press decide; otherwise the destination does.
  // Going onto a rail or press therefore does not start the combo timer.
  bool opens = ending ? !tf->rail_kind && !tf->press_kind : !to_rail && !to_press;
  // Raises the timer to at least 1.5 and never shortens it. After trick_combo_add has set it to -1
  // it becomes 1.5, but a timer at 0.4 with no points is left to run.
  if (opens && (tf->points > 0.0f || tf->combo_timer < 0.0f)) tf->combo_timer = f_raise(tf->combo_timer, 1.5f);
  *out = result;
  return ZARN_OK;
}

int trick_land_onto(TrickFeedback* tf, const TrickContext* ctx, int32_t to_fakie, int32_t alt, int32_t to_rail,
                    int32_t to_press, float* out) {
  if (!tf || !out) return ZARN_EINVAL;
  // Reaching a rail with an open trick adds 0.13, or 1300 points at a scale of 1. It must come
  // before the landing to be scored with that trick.
  if (to_rail && tf->points > 0.0f) tf->points = f_add(tf->points, 0.13f);
  int32_t stall = tf->stall_kind;
  int rc = trick_land(tf, ctx, to_fakie, alt, to_rail, to_press, 0, out);
  if (rc != 0) return rc;
  trick_state_clear(tf);
  tf->switch_stance = (uint8_t)(to_fakie != 0);
  tf->alt_names = (uint8_t)(alt != 0);
  // What was landed on becomes the start of the next trick, so its name can refer to it.
  tf->from_rail = to_rail;
  tf->from_press = to_press;
  if (to_rail) {
    tf->rail_kind = to_rail;
    tf->rail_distance = 0.0f;
  }
  if (to_press) {
    tf->press_kind = to_press;
    tf->press_time = 0.0f;
  }
  // A stall in progress outlives the landing but restarts its time from 0, since its earlier part
  // belonged to the trick just landed.
  if (stall) {
    tf->stall_kind = stall;
    tf->stall_time = 0.0f;
    tf->hold_active = 1;
  }
  return ZARN_OK;
}

int trick_land_keep_rail(TrickFeedback* tf, const TrickContext* ctx, float* out) {
  if (!tf || !out) return ZARN_EINVAL;
  int32_t rail = tf->rail_kind;
  float distance = tf->rail_distance, air = tf->air_time;
  // The same rail is passed as the destination, and an air time of 0 or more makes this an ending
  // landing. In both cases a nonzero rail keeps the combo timer from being started.
  int rc = trick_land(tf, ctx, 0, 0, rail, 0, air >= 0.0f, out);
  if (rc != 0) return rc;
  trick_state_clear(tf);
  tf->rail_kind = tf->from_rail = rail;
  tf->rail_distance = distance;
  tf->air_time = air;
  return ZARN_OK;
}

int trick_feedback_bail(TrickFeedback* tf, int32_t flagged, float* out) {
  if (!tf || !out || !tf->rider) return ZARN_EINVAL;
  if (flagged) {
    ++tf->stats.bails;
    int rc = show(tf, 45, 0, 1.5f);
    if (rc != 0) return rc;
  } else {
    ++tf->stats.wipeouts;
  }
  // Taken before the clear below wipes the points. Testing for 10 or more is the same as asking
  // whether trick_points_value is above 0.
  int32_t raw = raw_points(tf), p = 0;
  int rc = trick_score_popups(tf, &p);
  if (rc != 0) return rc;
  // Lost points are tallied here and not added to the score; the open combo is dropped unpaid as
  // well.
  tf->stats.bail_points += p;
  *out = raw >= 10 ? -0.25f : 0.0f;
  trick_state_clear(tf);
  trick_combo_clear(tf);
  return ZARN_OK;
}

// Gives up the open trick and combo like a bail, but the result is a share of the boost gauge: at
// a gauge of 0.5 it is -0.35 when strong and -0.05 otherwise.
int trick_feedback_commit(TrickFeedback* tf, int32_t strong, float* out) {
  if (!tf || !out || !tf->rider) return ZARN_EINVAL;
  int32_t p = 0;
  int rc = trick_score_popups(tf, &p);
  if (rc != 0) return rc;
  tf->stats.commit_points += p;
  trick_state_clear(tf);
  trick_combo_clear(tf);
  ++tf->stats.commits;
  *out = x87_store_f32(x87_mul_f32(x87_load_f32(strong ? -0.7f : -0.1f), tf->rider->ground.boost_gauge));
  return ZARN_OK;
}

int trick_combo_finish(TrickFeedback* tf, const TrickContext* ctx) {
  if (!tf || !ctx || !ctx->data_ready || !ctx->reward || !ctx->rules) return ZARN_EINVAL;
  int32_t count = tf->combo_count, total = tf->combo_total;
  // A single trick is no combo and pays nothing extra. The total comes on top of the scores the
  // tricks earned when they landed.
  if (count >= 2 && total > 0) {
    RunStats& s = tf->stats;
    s.score += total;
    s.combo_tricks += count;
    if (total > s.best_combo_total) s.best_combo_total = total;
    if (count > s.best_combo_count) s.best_combo_count = count;
    int rc = ctx->data_ready(ctx->user);
    if (rc != 0) return rc;
    if (reward_event(ctx)) {
      rc = ctx->reward(ctx->user, tf, TRICK_REWARD_COMBO, reward_units(total));
    } else {
      rc = show(tf, 38, total, 1.5f, count);
      if (rc == 0) rc = show(tf, 24, total, 0.7f);
    }
    if (rc != 0) return rc;
  }
  // Reached with or without a payout, so a finished combo cannot be paid a second time.
  return trick_combo_clear(tf);
}

// ---- combos, repeats and popups ------------------------------------------------------------

int trick_combo_apply(TrickFeedback* tf, const TrickNameTable* names, void* sound, TrickId* id, int32_t* out) {
  if (!tf || !names || !id || !out) return ZARN_EINVAL;
  int32_t points = trick_combo_match(names, id);
  *out = points;
  if (points <= 0) return ZARN_OK;
  // Matched points are whole numbers and are scaled to the trick's fractions: 500 adds 0.05.
  tf->points = x87_store_f32(x87_add_f32(x87_mul_f32((double)points, 0.0001f), tf->points));
  int rc = show(tf, 50, points, 1.5f);
  if (rc != 0) return rc;
  const TrickNeighbourOps* ops = trick_neighbours();
  return ops->combo_cue(ops->context, sound, tf->rider);
}

int trick_repeat_count(TrickFeedback* tf, TrickId id, int32_t* out) {
  if (!tf || !out) return ZARN_EINVAL;
  *out = 0;
  // Tricks involving a rail, stall, handplant or press are neither compared nor remembered, so
  // they score in full however often they are done.
  if (tf->late || tf->rail_kind || tf->stall_kind || tf->handplant_kind || tf->press_kind) return ZARN_OK;
  // An id with either field equal to 1 reports no repeats, yet it is still stored below and takes
  // up a place in the history.
  if (trick_id_field(&id, 11) != 1 && trick_id_field(&id, 7) != 1) {
    int32_t count = 0;
    // Counted before this id is stored, so the first time gives 0. Both words must match.
    for (const TrickId& r : tf->recent_ids) count += r.w0 == id.w0 && r.w1 == id.w1;
    *out = count;
  }
  tf->recent_ids[tf->recent_next] = id;
  // The history is a ring of ten: after place 9 it returns to 0 and overwrites the oldest id, so a
  // trick stops counting as a repeat once ten newer ones are stored.
  tf->recent_next = (tf->recent_next + 1) % 10;
  return ZARN_OK;
}

int trick_combo_add(TrickFeedback* tf, int32_t points) {
  if (!tf) return ZARN_EINVAL;
  if (points <= 0) return ZARN_OK;
  ++tf->combo_count;
  // The count has already been raised, so the first trick gets 11 / 20 = 0.55, the tenth 1.0, and
  // the thirtieth and later 2.0. A third trick worth 1000 adds about 650.
  float factor = x87_div_f32_store(x87_load_f32(x87_i32_to_f32(tf->combo_count + 10)), 20.0f);
  factor = factor < 0.5f ? 0.5f : factor > 2.0f ? 2.0f : factor;
  tf->combo_total += x87_low32(x87_to_int(x87_mul_f32((double)points, factor)));
  // Holds the timer at the stopped mark; trick_land starts it again afterwards if the landing
  // leaves the rider free.
  tf->combo_timer = -1.0f;
  if (tf->slots && tf->slot_count > 3) {
    HudMessageSlot* s = &tf->slots[3];
    // Keeps the number the meter already shows and changes only the count; an empty slot starts
    // from 0.
    int32_t number = s->id == HUD_EMPTY ? 0 : s->number;
    return hud_message_set_meter(s, 3, number, 0.0f, tf->combo_count);
  }
  return ZARN_OK;
}

// Swaps the running messages for final ones without changing points or combo, so callers must
// clear those afterwards. Only the trick's own points are returned; the combo and bonus are just
// shown.
int trick_score_popups(TrickFeedback* tf, int32_t* out_points) {
  if (!tf || !out_points) return ZARN_EINVAL;
  int32_t p = trick_points_value(tf), c = tf->combo_total, b = trick_bonus_value(tf) + tf->milestone_bonus;
  int rc = 0;
  if (p > 0) {
    rc = hud_message_remove(tf, 1);
    if (rc == 0) rc = show(tf, 37, p, 1.5f);
    if (rc != 0) return rc;
  }
  if (c > 0) {
    rc = hud_message_remove(tf, 3);
    if (rc == 0) rc = show(tf, 39, c, 1.5f);
    if (rc != 0) return rc;
  }
  if (b > 0) {
    rc = remove_all(tf, {2, 29, 28, 30, 31, 32});
    if (rc == 0) rc = show(tf, 40, b, 1.5f);
    if (rc != 0) return rc;
  }
  rc = hud_message_remove(tf, 4);
  if (rc != 0) return rc;
  *out_points = p;
  return ZARN_OK;
}

// Expects thresholds from largest to smallest and returns the smallest one still above the value,
// or 0 when none is left. For 4000, 3000, 2000, 1000 and a value of 1500 the walk stops at 1000
// and gives 2000. A value of 4000 gives 0, as equal counts as reached.
int32_t score_target_next(const int32_t row[4], int32_t value) {
  if (!row || !(row[0] > value)) return 0;
  int32_t result = row[0];
  for (int k = 1; k < 4 && row[k] > value; ++k) {
    if (result == 0 || row[k] < result) result = row[k];
  }
  return result;
}
