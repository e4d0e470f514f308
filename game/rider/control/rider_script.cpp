// What the scripts ask of a rider (its events 1..6), the career awards, the trick
// feedback's commit and flush and the result record. Script floats become integers by
// the strict conversion, so a NaN or an out-of-range value gives the integer indefinite
// instead of undefined behaviour.
#include "game/rider/control/control_math.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

// The table is looked up at each use and not stored here, so a call goes to the one that is
// current.
const RiderControlOps* ops() { return rider_control_ops(); }
void* ops_context() { return rider_control_ops()->context; }

// Records only the first failure but returns the present one, so the caller sees its own result
// while the record keeps the earliest cause.
int latch(RiderControl* c, int rc) {
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

// Reads through c->rider without a test, so the rider must be checked beforehand, by a guard or by
// an explicit null test.
void* feedback_of(const RiderControl* c) { return c->rider->attached.trick_feedback; }

// A script float as a 32-bit integer: truncated, the 32-bit integer indefinite for a NaN,
// an infinity or a value outside the range.
int32_t script_int(float f) {
  const int64_t v = x87_f32_to_int(f);
  // The conversion is done in 64 bits so that the range can be tested before narrowing:
  // 3,000,000,000 fits in v but not in 32 bits, and gives INT32_MIN.
  if (v < (int64_t)INT32_MIN || v > (int64_t)INT32_MAX) return INT32_MIN;
  return (int32_t)v;
}

// The trick counted by the script: a new best fills the best-trick HUD slot.
int event_trick(RiderControl* c, const RiderControlContext* ctx, float value) {
  const int32_t mode = c->rider->mode.mode;
  // In any other mode the event is accepted and counts nothing; it is not an error.
  if (mode != RIDER_MODE_AIR && mode != RIDER_MODE_MODE4) return ZARN_OK;
  void* feedback = feedback_of(c);
  if (!feedback) return ZARN_ENODATA;
  int best = 0;
  uint32_t slots = 0;
  int rc = ops()->trick_script_count(ops_context(), feedback, value, &best, &slots);
  if (rc != 0) return rc;
  if (best) {
    // The best trick goes to slot index 4, so at least five slots must exist.
    if (slots <= 4) return ZARN_ENODATA;
    if ((rc = ops()->hud_best_set(ops_context(), feedback, 4, script_int(value))) != 0) return rc;
  }
  // Reached for each counted trick, whether or not it was a new best.
  if ((rc = rider_boost_add(c, ctx, 0.0f, 4)) != 0) return rc;
  return ops()->sound_rider_event(ops_context(), c, 2, value);
}

int event_points(RiderControl* c, const RiderControlContext* ctx, float value) {
  void* feedback = feedback_of(c);
  if (!feedback) return ZARN_ENODATA;
  float factor = 0.0f;
  int rc = ops()->trick_points_factor(ops_context(), feedback, &factor);
  if (rc != 0) return rc;
  // The value is truncated first, then scaled and rounded by adding a half before the second
  // truncation. For 251.9 and a factor of 1.5: 251 * 1.5 = 376.5, plus 0.5 is 377, so p is 377.
  const int32_t p = script_int(add(mul((float)script_int(value), factor), 0.5f));
  int32_t loaded = 0;
  if ((rc = ops()->game_data_has_section(ops_context(), c->game_data, 0, &loaded)) != 0) return rc;
  int32_t mode = 0;
  int second = 0;
  if ((rc = ops()->game_mode_get(ops_context(), c->game_data, &mode)) != 0) return rc;
  if ((rc = ops()->game_mode_second_flag(ops_context(), c->game_data, &second)) != 0) return rc;
  // Mode 4 without the second flag turns points into an award; otherwise two HUD messages show
  // them.
  if (mode != 4 || second) {
    if ((rc = ops()->hud_message_show(ops_context(), c, 35, 2.5f, p)) != 0) return rc;
    if ((rc = ops()->hud_message_show(ops_context(), c, 24, 0.7f, p)) != 0) return rc;
  } else {
    // One unit per full 500 points, capped at 20: 3,700 points give 7, and 10,000 or more give 20.
    // Below 500 the result is 0, which rider_award_apply accepts without calling the career award.
    const int32_t award = p / 500 < 20 ? p / 500 : 20;
    if ((rc = rider_award(c, ctx, 1, award)) != 0) return rc;
  }
  // Done after the messages or the award, so a failure there, such as a busy gameplay, leaves the
  // trick total unchanged.
  if ((rc = ops()->trick_total_add(ops_context(), feedback, p)) != 0) return rc;
  if ((rc = rider_boost_add(c, ctx, 0.0f, 16)) != 0) return rc;
  return ops()->sound_rider_event(ops_context(), c, 3, 1.0f);
}

int event_attack(RiderControl* c, int32_t kind, float value) {
  // Only kinds 1 and 2 arrive here, so the index is 0 or 1. Kind 2 adds to counter 1, then raises
  // rider event 1 and sound event 2.
  c->event_counters[kind - 1] = add(c->event_counters[kind - 1], value);
  int rc = ops()->sound_rider_event(ops_context(), c, kind - 1, 1.0f);
  if (rc != 0) return rc;
  return ops()->sound_event(ops_context(), c, kind);
}

// The scoring links: gameplay, game module and session.
bool scoring_links(const RiderControlContext* ctx) { return ctx && ctx->gameplay && ctx->tuning && ctx->session; }

int feedback_guard(const RiderControl* c, const RiderControlContext* ctx) {
  // The guard runs before feedback_of, which needs a valid rider.
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  if (!feedback_of(c) || !scoring_links(ctx)) return ZARN_ENODATA;
  return ZARN_OK;
}

bool career_links(const RiderControl* c, const RiderControlContext* ctx) {
  return ctx && ctx->gameplay && ctx->tuning && ctx->replay_manager && c->game_data && c->sound_system;
}

// Goal sections 13 and 10 must be loaded.
int goal_sections(RiderControl* c) {
  for (uint32_t section : {13u, 10u}) {
    int32_t loaded = 0;
    int rc = ops()->game_data_has_section(ops_context(), c->game_data, section, &loaded);
    if (rc != 0) return rc;
    if (!loaded) return ZARN_ENODATA;
  }
  return ZARN_OK;
}

// Moves the threshold once the count reached it, unlocks the rank award when the count
// lands on the fourth rank value, and the position once the event goals are met.
int goal_count(RiderControl* c, const RiderControlContext* ctx, uint32_t kind, uint32_t index) {
  RiderGoalData g = {};
  int rc = ops()->goal_data(ops_context(), c, ctx, kind, index, &g);
  if (rc != 0) return rc;
  if (!g.threshold) return ZARN_ENODATA;
  // A threshold of zero or less means that no rank is left to reach, which is what
  // rider_goal_threshold returns once the first rank value is met. A finished goal therefore stops
  // here on later calls.
  if (*g.threshold <= 0 || g.sum < *g.threshold) return ZARN_OK;
  *g.threshold = rider_goal_threshold(kind == 0 ? g.total : g.sum, g.ranks);
  // The test is for equality, so passing a higher rank later does not unlock this award again.
  if (g.unlock_held && g.sum == g.ranks[3] &&
      (rc = ops()->career_unlock_award(ops_context(), c, ctx, index, 2)) != 0)
    return rc;
  if (g.event_goals_met && !g.position_flag) return ops()->career_unlock_position(ops_context(), c, ctx, 0);
  return ZARN_OK;
}

}  // namespace

int rider_goal_check(RiderControl* c, const RiderControlContext* ctx, uint32_t event) {
  int rc = rider_module_guard(c);
  if (rc != 0) return rc;
  if (event > 2) return ZARN_EINVAL;
  if (!career_links(c, ctx)) return ZARN_ENODATA;
  if ((rc = goal_sections(c)) != 0) return rc;
  return goal_count(c, ctx, 0, event);
}

int rider_goal_check_b(RiderControl* c, const RiderControlContext* ctx, uint32_t index, int32_t value) {
  // The order of the tests matters: feedback_of may run only after c and its rider are known to be
  // non-null.
  if (!c || !c->rider || index > 2 || !feedback_of(c)) return ZARN_EINVAL;
  int rc = rider_module_guard(c);
  if (rc != 0) return rc;
  if (!career_links(c, ctx)) return ZARN_ENODATA;
  // The message and the award come before the goal sections are tested, so they take effect even
  // when those sections are not loaded. A refused award, on the other hand, ends the call before
  // the goal is counted.
  if ((rc = ops()->hud_message_show(ops_context(), c, 27, 1.5f, value)) != 0) return rc;
  if ((rc = rider_award(c, ctx, 4, value)) != 0) return rc;
  if ((rc = goal_sections(c)) != 0) return rc;
  return goal_count(c, ctx, 1, index);
}

int rider_script_event(RiderControl* c, const RiderControlContext* ctx, void* script_instance, int32_t kind,
                       float value) {
  if (!c || !c->rider || !script_instance) return ZARN_EINVAL;
  // Kinds outside 1 to 6 are ignored with success, before the context is looked at.
  if (kind < 1 || kind > 6) return ZARN_OK;
  // The event must come from the script instance this context was made for.
  if (!ctx || ctx->script_instance != script_instance) return ZARN_ENODATA;
  int rc = rider_module_guard(c);
  if (rc != 0) return rc;
  // The rider must be active, and the context must name the same gameplay and session as the
  // rider, so an event cannot score against another race.
  if (!c->physics_ready || c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE ||
      ctx->gameplay != c->rider->embedded.params.gameplay || ctx->session != c->rider->links.race_session)
    return ZARN_ENODATA;
  if (c->reset_error != 0) return c->reset_error;
  if (c->control_error != 0) return c->control_error;
  // Kinds 4 and 5 return their callee's code without latching it here; the others latch a failure,
  // which blocks later events through the control error test above.
  switch (kind) {
    case 3:
      return latch(c, event_trick(c, ctx, value));
    case 4:
      return rider_boost_add(c, ctx, value, 8);
    case 5:
      return ops()->race_stop(ops_context(), c, ctx, 0, 4);
    case 6:
      return latch(c, event_points(c, ctx, value));
    default:
      return latch(c, event_attack(c, kind, value));
  }
}

int rider_award(RiderControl* c, const RiderControlContext* ctx, int32_t a, int32_t b) {
  int rc = rider_active_guard(c);
  if (rc != 0) return rc;
  // Supplies the rider's own trick feedback. A caller of rider_award_apply chooses the feedback
  // itself and does not pass the active guard.
  return rider_award_apply(c, ctx, feedback_of(c), a, b);
}

int rider_award_apply(RiderControl* c, const RiderControlContext* ctx, void* feedback, int32_t a, int32_t b) {
  if (!c || !ctx) return ZARN_EINVAL;
  if (!ctx->gameplay || !ctx->tuning || !ctx->replay_manager || !c->sound_system) return ZARN_ENODATA;
  int busy = 0;
  int rc = ops()->gameplay_busy(ops_context(), ctx->gameplay, &busy);
  if (rc != 0) return rc;
  // Tested before the zero amount, so even an empty award is refused while the gameplay is busy.
  if (busy) return ZARN_EBUSY;
  // Nothing to award: the career records stay untouched.
  if (b == 0) return ZARN_OK;
  return ops()->career_award(ops_context(), c, ctx, feedback, a, b);
}

int rider_feedback_commit_all(RiderControl* c, const RiderControlContext* ctx) {
  int rc = feedback_guard(c, ctx);
  if (rc != 0) return rc;
  return ops()->feedback_commit_all(ops_context(), c, ctx);
}

int rider_feedback_flush(RiderControl* c, const RiderControlContext* ctx) {
  int rc = feedback_guard(c, ctx);
  if (rc != 0) return rc;
  return ops()->feedback_flush(ops_context(), c, ctx);
}

int rider_result_record(RiderControl* c) {
  int rc = rider_module_guard(c);
  if (rc != 0) return rc;
  return ops()->result_record(ops_context(), c);
}

// Finds the next rank value to reach, with r running from the highest rank down to the lowest. For
// r = {100, 60, 30, 10}, a total of 5 gives 10, 15 gives 30, 45 gives 60, 70 gives 100, and 100 or
// more gives 0. The tests are nested, so a lower rank is looked at only while the total is below
// the ones before it.
int32_t rider_goal_threshold(int32_t total, const int32_t r[4]) {
  if (total >= r[0]) return 0;
  int32_t u = r[0];
  if (total < r[1]) {
    // A candidate of zero or less counts as unset and is replaced; a smaller positive one is kept.
    if (!(u > 0 && u < r[1])) u = r[1];
    if (total < r[2]) {
      if (u == 0 || r[2] < u) u = r[2];
      if (total < r[3] && !(u > 0 && u < r[3])) u = r[3];
    }
  }
  return u;
}
