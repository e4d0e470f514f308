/*
 * Steps a rider held in the start gate: stick pushes pump the rider, the gate opens at the start
 * second, and the rider is launched and handed to cruise or airborne control.
 * rider_start_gate_control picks the work by body->gate_state. State 0 runs hold_step until the
 * gate opens, then state 1 runs released_step. State 2 waits for a push that starts the pump clip,
 * and state 3 runs release_wait on that clip. Between steps the progress, the steady time and the
 * high and low marks stay in the body's gate words.
 */
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/input/packed_input.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

constexpr float kNinetieth = 0.011111111f;
constexpr uint32_t kRacePhase = 5;
constexpr int32_t kPumpClip = 2;
constexpr int32_t kLaunchClip = 6;

RiderGateTuning g_tuning = {0.62f, 4.5f, 0.2f, 73.0f, 20.0f};

const RiderControlOps* ops() { return rider_control_ops(); }
void* octx() { return rider_control_ops()->context; }

// Only rates 60 and 90 are accepted; another rate leaves *dt unwritten.
int step_dt(const RiderControlContext* ctx, float* dt) {
  if (ctx->step_rate == 60) *dt = kSixtieth;
  else if (ctx->step_rate == 90) *dt = kNinetieth;
  else return ZARN_EINVAL;
  return 0;
}

float gate_axis(const uint64_t* word) { return packed_input_axis((uint32_t)*word, 12); }

// The submode after the gate: airborne when the launch left the rider in the air.
int32_t exit_submode(const RiderControl* c) {
  return c->rider->mode.mode == RIDER_MODE_AIR ? RIDER_SUB_AIRBORNE : RIDER_SUB_CRUISE;
}

void launch_velocity(RiderControl* c, float speed) {
  for (int i = 0; i < 4; ++i) c->body->velocity[i] = mul(c->body->forward_axis[i], speed);
}

int hold_step(RiderControl* c, const RiderControlContext* ctx, const RiderGateTuning* t, const uint64_t* word,
              float dt) {
  RiderBody* b = c->body;
  const float s = gate_axis(word);
  const float p = rider_gate_word(b, RIDER_GATE_PROGRESS);
  // A centred stick aims at half the tuned target, a push at all of it, a pull at zero: a target
  // of 0.6 gives 0.3, 0.6 and 0.
  float target = mul(t->target, 0.5f);
  if (gt(s, 0.0f)) target = t->target;
  else if (lt(s, 0.0f)) target = 0.0f;
  // The rate shrinks with the distance left; minimum_rate keeps it from fading out close to the
  // target.
  float r = absf(sub(target, p));
  if (gt(t->minimum_rate, r)) r = t->minimum_rate;
  const float q = float_approach(p, target, mul(mul(r, t->rate), dt));
  rider_gate_word_set(b, RIDER_GATE_PROGRESS, q);
  rider_gate_word_set(b, RIDER_GATE_STEADY, add(rider_gate_word(b, RIDER_GATE_STEADY), dt));
  // Movement restarts the steady time. HIGH and LOW hold the last point reached going up and going
  // down, so their difference measures the latest pump.
  if (!eq(q, p)) {
    rider_gate_word_set(b, RIDER_GATE_STEADY, 0.0f);
    rider_gate_word_set(b, lt(p, q) ? RIDER_GATE_HIGH : RIDER_GATE_LOW, q);
  }
  const RaceSession* session = ctx->session;
  if (session->phase != kRacePhase) return 0;
  // The clock counts sixtieths: 200 is second 3, which opens the gate for a start_second of 3 or
  // less.
  if (to_int(mul((float)session->race_clock, kSixtieth)) < c->start_second) return 0;
  const float steady = rider_gate_word(b, RIDER_GATE_STEADY);
  float boost = 0.0f;
  // Boost needs a pushed stick and movement within the last 0.4 seconds. HIGH 0.6, LOW 0.2 and q
  // 0.5 give a pump of 0.2 before the gain.
  if (gt(target, 0.5f) && lt(steady, 0.4f)) {
    const float pump = mul(sub(rider_gate_word(b, RIDER_GATE_HIGH), rider_gate_word(b, RIDER_GATE_LOW)), sub(1.0f, q));
    boost = dvd(mul(mul(pump, t->boost_gain), kKmh), add(steady, 1.0f));
  }
  const float base = mul(t->launch_kmh, kKmh);
  // HIGH changes meaning here: from now on it carries the launch speed, never below base, for
  // released_step.
  rider_gate_word_set(b, RIDER_GATE_HIGH, !lt(boost, base) ? boost : base);
  b->gate_state = 1;
  return 0;
}

int released_step(RiderControl* c, const RiderControlContext* ctx, const RiderGateTuning* t, float dt) {
  RiderBody* b = c->body;
  const float p = float_approach(rider_gate_word(b, RIDER_GATE_PROGRESS), 1.0f,
                                 start_gate_rate(t->minimum_rate, t->rate, dt));
  rider_gate_word_set(b, RIDER_GATE_PROGRESS, p);
  rider_crouch_brake_set(c, ctx->control, 1.0f, 0.0f);
  int rc = 0;
  // Testing for the posed mode keeps the launch from repeating once the rider is in ground mode.
  if (c->rider->mode.mode == RIDER_MODE_POSED && !lt(p, t->target)) {
    launch_velocity(c, rider_gate_word(b, RIDER_GATE_HIGH));
    if ((rc = rider_set_mode(c, ctx, RIDER_MODE_GROUND)) != 0) return rc;
  }
  if (eq(p, 1.0f)) {
    if ((rc = start_gate_anim_play(c, ctx, kLaunchClip)) != 0) return rc;
    return rider_set_submode(c, ctx, exit_submode(c));
  }
  return 0;
}

int release_wait(RiderControl* c, const RiderControlContext* ctx, const RiderGateTuning* t) {
  rider_crouch_brake_set(c, ctx->control, 1.0f, 0.0f);
  int32_t clip = RIDER_ANIM_NONE;
  int rc = ops()->anim_layer_clip(octx(), c->anim_player, 2, &clip);
  if (rc != 0) return rc;
  // The pump clip is over. If the submode change fails, state 3 stays and the next step tries
  // again.
  if (clip != kPumpClip) {
    rc = rider_set_submode(c, ctx, exit_submode(c));
    if (rc == 0) c->body->gate_state = 0;
    return rc;
  }
  if (c->rider->mode.mode != RIDER_MODE_POSED) return 0;
  RiderClipState clip_state = {};
  if (rider_crash_ops()->anim_clip(rider_crash_ops()->context, c, &clip_state) != 0) return ZARN_ENODATA;
  // The launch comes after the clip's midpoint, at base speed without boost.
  if (!gt(dvd(clip_state.position, clip_state.length), 0.5f)) return 0;
  launch_velocity(c, mul(t->launch_kmh, kKmh));
  return rider_set_mode(c, ctx, RIDER_MODE_GROUND);
}

}  // namespace

// These values repeat those of g_tuning, so change both together.
void rider_gate_tuning_default(RiderGateTuning* out) {
  if (out != nullptr) *out = {0.62f, 4.5f, 0.2f, 73.0f, 20.0f};
}
RiderGateTuning* rider_gate_tuning(void) { return &g_tuning; }

// The words are raw storage; memcpy moves the float's bits without breaking aliasing rules. The
// index is not checked.
float rider_gate_word(const RiderBody* b, uint32_t i) {
  float v;
  memcpy(&v, &b->gate_words[i], sizeof v);
  return v;
}
void rider_gate_word_set(RiderBody* b, uint32_t i, float v) { memcpy(&b->gate_words[i], &v, sizeof v); }

float start_gate_rate(float a, float b, float c) { return mul(mul(a, b), c); }

int start_gate_anim_play(RiderControl* c, const RiderControlContext* ctx, int32_t id) {
  if (c == nullptr || ctx == nullptr) return ZARN_EINVAL;
  return ops()->anim_play(octx(), c, ctx, id);
}

int rider_pose_height_set(RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || ctx == nullptr) return ZARN_EINVAL;
  float scale = 0.0f;
  int rc = ops()->size_scale_get(octx(), c, ctx, &scale);
  if (rc != 0) return rc;
  // A scale of 0.5 gives a height of 30.
  const float h = sub(75.0f, mul(scale, 90.0f));
  c->pose_height[0] = h;
  c->pose_height[1] = h;
  c->pose_height[2] = 0.0f;
  return 0;
}

int rider_start_gate_control(RiderControl* c, const uint64_t* word, const RiderControlContext* ctx,
                             const RiderTuning* tuning) {
  if (c == nullptr || word == nullptr || ctx == nullptr || tuning == nullptr || ctx->session == nullptr ||
      ctx->settings == nullptr || c->rider == nullptr || c->body == nullptr || rider_active_guard(c) != 0 ||
      c->rider->mode.submode != RIDER_SUB_START_GATE) {
    return ZARN_EINVAL;
  }
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  const RiderGateTuning* t = rider_gate_tuning();
  float dt = 0.0f;
  int rc = step_dt(ctx, &dt);
  if (rc != 0) return rc;
  if ((rc = rider_boost_update(c, ctx, 0, 0)) != 0) return rc;
  switch (c->body->gate_state) {
    case 3: return release_wait(c, ctx, t);
    case 2:
      if (gt(gate_axis(word), 0.0f)) {
        if ((rc = start_gate_anim_play(c, ctx, kPumpClip)) != 0) return rc;
        c->body->gate_state = 3;
      }
      return 0;
    case 0:
    case 1:
      if ((rc = rider_pose_height_set(c, ctx)) != 0) return rc;
      return c->body->gate_state == 0 ? hold_step(c, ctx, t, word, dt) : released_step(c, ctx, t, dt);
    default: return 0;
  }
}
