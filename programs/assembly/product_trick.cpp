// The rider's trick feedback as the rider code reaches it: its opening with the rider, its
// per-step update, a grab's begin by the profile's trick values, the five trick evaluations
// (a take-off, a landing onto the snow, a rail or a press, a handplant's end and a rail
// trick), the naming of an air trick, the close of a running combo, a handplant's exit and
// an air trick's grab release and rotation. Each call builds the trick context from the
// rider's links.
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_names.h"
#include "game/rider/tricks/trick_records.h"
#include "game/rider/tricks/trick_step.h"
#include "files/gamedata/character_tricks.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// No event rules object is kept in the product yet: every event scores as an ordinary one,
// with popups rather than race rewards.
const uint8_t kOrdinaryRules[2] = {0, 0};

// What the two hooks get back: the rider's control record and the context of the call.
struct TrickCall {
  RiderControl* control;
  const RiderControlContext* ctx;
  TrickContext trick;
};

TrickFeedback* feedback_of(const RiderControl* c) {
  return c && c->rider ? static_cast<TrickFeedback*>(c->rider->attached.trick_feedback) : nullptr;
}

// 0 once the readiness query ran, else its error (5 when it gave none).
int data_ready(void* user) {
  const TrickCall* call = static_cast<const TrickCall*>(user);
  GameDataService* data = static_cast<GameDataService*>(call->control->game_data);
  int32_t ready = 0;
  int error = 0;
  if (game_data_is_ready(data, &ready, &error)) return ZARN_OK;
  return error ? error : ZARN_EIO;
}

// A landing's (kind 0) or a combo's (kind 2) units go to the career award of the rider.
int reward(void* user, TrickFeedback* tf, int32_t kind, int32_t units) {
  const TrickCall* call = static_cast<const TrickCall*>(user);
  return rider_award_apply(call->control, call->ctx, tf, kind, units);
}

// A rider without a sound system scores silently: its cues have no system to go to.
void trick_call_make(TrickCall* call, RiderControl* c, const RiderControlContext* ctx) {
  void* sound = nullptr;
  if (rider_sound_system(c, &sound) != ZARN_OK) sound = nullptr;
  call->control = c;
  call->ctx = ctx;
  call->trick = TrickContext{trick_name_table(), sound, static_cast<ScriptInstance*>(ctx->script_instance),
                             ctx->gameplay, call, data_ready, reward, kOrdinaryRules};
}

// A trick word carried as a float; one outside the integers is refused.
int word_of(float word, int32_t* out) {
  if (!(word > -2147483648.0f && word < 2147483648.0f)) return ZARN_ERANGE;
  *out = static_cast<int32_t>(word);
  return ZARN_OK;
}

// 0 ends the trick keeping its rail; 1 takes off (the stance and alternate names); 3 ends a
// handplant; 4 ends a rail trick of a rail kind; 2 and any other land onto the snow, a rail
// or a press (the stance, alternate names, rail and press).
int trick_value(void*, RiderControl* c, const RiderControlContext* ctx, int32_t type, const float words[4],
                float* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0.0f;
  TrickFeedback* tf = feedback_of(c);
  if (!tf || !ctx || !words) return ZARN_EINVAL;
  int32_t w[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const int rc = word_of(words[i], &w[i]);
    if (rc != ZARN_OK) return rc;
  }
  TrickCall call;
  trick_call_make(&call, c, ctx);
  switch (type) {
    case 0: return trick_land_keep_rail(tf, &call.trick, out);
    case 1: return trick_takeoff(tf, &call.trick, w[0], w[1], out);
    case 3: return trick_handplant_end(tf, &call.trick, out);
    case 4: return trick_rail_trick(tf, &call.trick, w[0], out);
    default: return trick_land_onto(tf, &call.trick, w[0], w[1], w[2], w[3], out);
  }
}

// The air trick so far is named; a is the stance the late trick starts in. The rider's own
// context carries the script instance and gameplay links.
int trick_land(void*, RiderControl* c, float a, float* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0.0f;
  TrickFeedback* tf = feedback_of(c);
  if (!tf) return ZARN_EINVAL;
  int32_t stance = 0;
  int rc = word_of(a, &stance);
  if (rc != ZARN_OK) return rc;
  RiderControlContext ctx;
  if ((rc = rider_control_context_from_step(c, &c->rider->load.step_context, &ctx)) != ZARN_OK) return rc;
  TrickCall call;
  trick_call_make(&call, c, &ctx);
  return trick_name_air(tf, &call.trick, stance, out);
}

// A grab or special trick of index a begins: its points and hold rate are the profile's
// pair of that index (a missing profile leaves no entry: 120).
int trick_goal_value(void*, RiderControl* c, float a, float* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0.0f;
  TrickFeedback* tf = feedback_of(c);
  if (!tf) return ZARN_EINVAL;
  int32_t index = 0;
  int rc = word_of(a, &index);
  if (rc != ZARN_OK) return rc;
  RiderControlContext ctx;
  if ((rc = rider_control_context_from_step(c, &c->rider->load.step_context, &ctx)) != ZARN_OK) return rc;
  const ProfileState* profile = product_rider_profile(c, &ctx);
  CharacterTrickValues values;
  static_assert((uint32_t)CHARACTER_TRICK_VALUES == (uint32_t)PROFILE_EVENT_PARAMS, "one pair per trick index");
  if (profile) {
    for (uint32_t i = 0; i < CHARACTER_TRICK_VALUES; ++i) {
      values.entries[i].points = static_cast<int32_t>(profile->event_params[i].first);
      values.entries[i].rate = static_cast<int32_t>(profile->event_params[i].second);
    }
  }
  return trick_grab_begin(tf, static_cast<GameDataService*>(c->game_data), profile ? &values : nullptr, index, out);
}

int feedback_flush(void*, RiderControl* c, const RiderControlContext* ctx) {
  TrickFeedback* tf = feedback_of(c);
  if (!tf || !ctx) return ZARN_EINVAL;
  TrickCall call;
  trick_call_make(&call, c, ctx);
  return trick_combo_finish(tf, &call.trick);
}

// Everything pending when a run stops lands in the totals.
int feedback_commit_all(void*, RiderControl* c, const RiderControlContext* ctx) {
  TrickFeedback* tf = feedback_of(c);
  if (!tf || !ctx) return ZARN_EINVAL;
  TrickCall call;
  trick_call_make(&call, c, ctx);
  return trick_commit_all(tf, &call.trick);
}

int trick_feedback_open(void*, Rider* rider) { return rider_trick_feedback_open(rider); }

// The step of an active rider with its control record, over the rider's copy of the step
// context and its game data.
int feedback_step(void*, Rider* r) {
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  int rc = rider_active_guard(c);
  if (rc != ZARN_OK) return rc;
  TrickFeedback* tf = feedback_of(c);
  if (!tf) return ZARN_ENODATA;
  RiderControlContext ctx;
  if ((rc = rider_control_context_from_step(c, &r->load.step_context, &ctx)) != ZARN_OK) return rc;
  TrickCall call;
  trick_call_make(&call, c, &ctx);
  return trick_feedback_step(tf, &call.trick, &r->load.step_context, static_cast<GameDataService*>(c->game_data));
}

// A handplant's exit is the trick value of its end (type 3), through the rider's guards.
int exit_trick_value(void*, RiderControl* c, const RiderControlContext* ctx, float* value) {
  return rider_trick_value_reset(c, ctx, value);
}

// A released grab's trick index; it gives no boost of its own.
int feedback_record(void*, RiderControl* c, int32_t code, float* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0.0f;
  TrickFeedback* tf = feedback_of(c);
  if (!tf) return ZARN_EINVAL;
  return trick_grab_end(tf, code, out);
}

// The air rotation so far scores as points of the trick; it gives no boost of its own.
int feedback_spin(void*, RiderControl* c, float spin, float flip, float* spin_out, float* flip_out) {
  if (!spin_out || !flip_out) return ZARN_EINVAL;
  *spin_out = 0.0f;
  *flip_out = 0.0f;
  TrickFeedback* tf = feedback_of(c);
  if (!tf) return ZARN_EINVAL;
  int rc = trick_spin_set(tf, spin);
  return rc != ZARN_OK ? rc : trick_flip_set(tf, flip);
}

CourseTrackingOps g_tracking;
RiderAirOps g_air;

}  // namespace

void product_trick_install(ProductState* p) {
  p->rider_control.trick_value = trick_value;
  p->rider_control.trick_land = trick_land;
  p->rider_control.trick_goal_value = trick_goal_value;
  p->rider_control.feedback_flush = feedback_flush;
  p->rider_control.feedback_commit_all = feedback_commit_all;
  p->race_ops.trick_feedback_open = trick_feedback_open;
  g_tracking = *course_tracking_ops();
  g_tracking.feedback_step = feedback_step;
  course_tracking_ops_install(&g_tracking);
  p->handplant_control.exit_trick_value = exit_trick_value;
  handplant_control_ops_install(&p->handplant_control);
  // The air's table may hold other entries already: they are kept.
  g_air = *rider_air_ops();
  g_air.feedback_record = feedback_record;
  g_air.feedback_spin = feedback_spin;
  rider_air_ops_install(&g_air);
}
