/*
 * Turns contacts into reactions: a stumble, a wipeout, a rebound, or a catch that puts the rider
 * in RIDER_MODE_MODE4. rider_object_impact corrects the velocity and hands over to
 * rider_impact_react, which picks a clip id and starts a wipeout, or tries a stumble when no clip
 * fits. Stumble, wipeout and catch store their first failure in control_error and refuse to start
 * while it is set; changes made before the failure stay. Sound, animation and collision work is
 * reached through two separately installed tables, and the limits come from one shared tuning
 * record filled on first use.
 */
#include "game/rider/control/rider_crash.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_controller.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

constexpr float kPi = 3.14159274f;
constexpr float kHalfPi = 1.57079637f;
constexpr float kTwoPi = 6.28318548f;
// The cosine of 45 degrees. A stumble counts as lengthwise when the normal lies within 45 degrees
// of the rider's long axis.
constexpr float kDiagonal = 0.70710677f;

// There is one function per signature, shared by the entries that take the same parameters.
// Answering ZARN_ENOTSUP makes an absent step look like a failure and not like work done.
int surface_unbuilt(void*, const RiderControlContext*, int32_t, int*) { return ZARN_ENOTSUP; }
int rider_flag_unbuilt(void*, RiderControl*, int) { return ZARN_ENOTSUP; }
int rider_unbuilt(void*, RiderControl*) { return ZARN_ENOTSUP; }
int two_unbuilt(void*, RiderControl*, int, int) { return ZARN_ENOTSUP; }
int float_unbuilt(void*, RiderControl*, float) { return ZARN_ENOTSUP; }
int cue_unbuilt(void*, RiderControl*, int, float) { return ZARN_ENOTSUP; }
int slot_unbuilt(void*, RiderControl*, uint32_t) { return ZARN_ENOTSUP; }
int surface_record_unbuilt(void*, RiderControl*, int32_t) { return ZARN_ENOTSUP; }
int pick_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int root_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, Transform*) { return ZARN_ENOTSUP; }
int rest_unbuilt(void*, RiderControl*, Transform*) { return ZARN_ENOTSUP; }
int rebase_unbuilt(void*, RiderControl*, const Transform*) { return ZARN_ENOTSUP; }
int clip_unbuilt(void*, RiderControl*, RiderClipState*) { return ZARN_ENOTSUP; }
int speed_unbuilt(void*, RiderControl*, float*) { return ZARN_ENOTSUP; }
int play_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t) { return ZARN_ENOTSUP; }
int step_unbuilt(void*, RiderControl*, const RiderControlContext*) { return ZARN_ENOTSUP; }
int shake_unbuilt(void*, const RiderControlContext*, int32_t, uint32_t, float) { return ZARN_ENOTSUP; }
int movable_unbuilt(void*, void*, int*) { return ZARN_ENOTSUP; }
int translate_unbuilt(void*, RiderControl*, const float*) { return ZARN_ENOTSUP; }
int query_unbuilt(void*, RiderControl*, const RiderControlContext*, const float*, RiderCatchObject*, int*) {
  return ZARN_ENOTSUP;
}
int test_unbuilt(void*, RiderControl*, const RiderControlContext*, const RiderCatchObject*, const float*, int*) {
  return ZARN_ENOTSUP;
}
int push_unbuilt(void*, void*, const float*, uint32_t) { return ZARN_ENOTSUP; }
int stop_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, int32_t, int*) { return ZARN_ENOTSUP; }

const RiderCrashOps kUnbuilt = {
    .context = nullptr,
    .surface_resets = surface_unbuilt,
    .sound_stumble = rider_flag_unbuilt,
    .sound_grunt = rider_unbuilt,
    .sound_board_hit = two_unbuilt,
    .sound_impact_voice = float_unbuilt,
    .sound_wipeout_land = rider_flag_unbuilt,
    .sound_recover_cue = cue_unbuilt,
    .sound_loop_stop = slot_unbuilt,
    .sound_surface_record = surface_record_unbuilt,
    .anim_pick = pick_unbuilt,
    .anim_root_pose = root_unbuilt,
    .anim_pivot_rest = rest_unbuilt,
    .anim_rebase = rebase_unbuilt,
    .anim_clip = clip_unbuilt,
    .anim_clip_rate_set = float_unbuilt,
    .anim_clip_position_set = float_unbuilt,
    .anim_next_speed = speed_unbuilt,
    .anim_play_at = play_unbuilt,
    .scope_target_reset = step_unbuilt,
    .race_stop = stop_unbuilt,
    .view_shake = shake_unbuilt,
    .object_movable = movable_unbuilt,
    .spheres_translate = translate_unbuilt,
    .surface_hint_update = rider_unbuilt,
    .stuck_add = float_unbuilt,
    .catch_query = query_unbuilt,
    .catch_test = test_unbuilt,
    .actor_push = push_unbuilt,
    .mode4_setup = step_unbuilt,
    .mode4_state_start = step_unbuilt,
};
const RiderCrashOps* g_ops = &kUnbuilt;
const RiderCrashOps* cops() { return g_ops; }
void* cctx() { return g_ops->context; }
// The crash table and the control table each have their own context. Calls through cops() take
// cctx() and calls through ops() take octx(); mixing them hands a function the wrong context.
const RiderControlOps* ops() { return rider_control_ops(); }
void* octx() { return rider_control_ops()->context; }

// All zero until rider_crash_tuning fills it, so read it through that function and not directly.
RiderCrashTuning g_tuning = {};
bool g_tuning_set = false;

// Keeps the first failure and hands the code back unchanged, so it can wrap a return. A zero never
// clears a stored error.
int latch(RiderControl* c, int rc) {
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

// Rows 0 to 2 are the axes and row 3 is the position.
const float* row(const float m[16], int i) { return m + 4 * i; }

int pulse(RiderControl* c, float strength) {
  const RiderController* ctl = rider_controller_of(c);
  if (ctl == nullptr || ctl->rumble_pulse == nullptr) return ZARN_ENODATA;
  ctl->rumble_pulse(c, strength);
  return 0;
}

// Call it after the velocity has been changed, since the flight starts from the current position
// and velocity. The speed comes from the control's top_speed.
int restart_flight(RiderControl* c, const RiderControlContext* ctx) {
  if (c->airborne_motion == nullptr || ctx->settings == nullptr) return ZARN_ENODATA;
  const RiderBodyConstants* k = ctx->settings;
  airborne_motion_start(c->airborne_motion, c->body->position, c->body->velocity, c->top_speed, k->zero_vector,
                        k->up_axis, k->zero_vector);
  return 0;
}

// Reads layer 2. The kind is set to 0 first and any failure becomes ZARN_ENODATA.
int layer_kind(RiderControl* c, int32_t* kind) {
  *kind = 0;
  if (c->anim_player == nullptr) return ZARN_ENODATA;
  return ops()->anim_layer_kind(octx(), c->anim_player, 2, kind) != 0 ? ZARN_ENODATA : 0;
}

// The backward pick of a front hit: a high or slow hit draws one of the six (fast and high)
// or the first three; a fast low one takes the fixed clip.
int back_pick(const RiderControlContext* ctx, float a, float speed, const int32_t six[6], int32_t fixed,
              int32_t* id) {
  // With the threshold at 2222.2, a height of 70 at speed 2500 draws from all six, any height at
  // speed 1000 draws from the first three, and a height of 40 at speed 2500 takes the fixed clip.
  // That last case returns before the draw, so it uses up no random number.
  const float fast = rider_crash_tuning()->wipeout_fast_speed;
  const bool high = !lt(a, 60.0f);
  const bool slow = !gt(speed, fast);
  if (!high && !slow) {
    *id = fixed;
    return 0;
  }
  uint32_t t = 0;
  int rc = random_draw(ctx, &t);
  if (rc != 0) return rc;
  *id = six[(gt(speed, fast) && high) ? t % 6u : t % 3u];
  return 0;
}

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Inverse and composition of rigid transforms: (p, q)^-1 = (-(q* p q), q*), and
// A o B = (A.p + A.q B.p A.q*, A.q B.q).
void transform_invert(const Transform* t, Transform* out) {
  // The conjugate is the inverse only for a unit quaternion. The result is built in a local and
  // copied last, so the output may be the input itself.
  float qc[4] = {neg(t->orientation[0]), neg(t->orientation[1]), neg(t->orientation[2]), t->orientation[3]};
  float p[4];
  quat_rotate_vector(qc, t->position, p);
  Transform r;
  r.position[0] = neg(p[0]);
  r.position[1] = neg(p[1]);
  r.position[2] = neg(p[2]);
  // The fourth component is carried over, not negated.
  r.position[3] = t->position[3];
  copy4(r.orientation, qc);
  *out = r;
}

// Applies b first and then a, so the order of the arguments matters. The fourth position component
// comes from a.
void transform_compose(const Transform* a, const Transform* b, Transform* out) {
  float p[4];
  quat_rotate_vector(a->orientation, b->position, p);
  Transform r;
  r.position[0] = add(a->position[0], p[0]);
  r.position[1] = add(a->position[1], p[1]);
  r.position[2] = add(a->position[2], p[2]);
  r.position[3] = a->position[3];
  quat_multiply(a->orientation, b->orientation, r.orientation);
  *out = r;
}

}  // namespace

void rider_crash_tuning_default(RiderCrashTuning* out) {
  if (out == nullptr) return;
  // Fields not listed below stay zero, the reaction vector used for pushed actors among them.
  memset(out, 0, sizeof *out);
  // The four limits in km/h are scaled by kKmh where they are compared. wipeout_fast_speed is
  // compared with the body's speed directly, so it is already in velocity units.
  out->air_front_kmh = 14.9952f;
  out->air_side_kmh = 30.0002f;
  out->ground_front_kmh = 49.9997f;
  out->ground_side_kmh = 74.9962f;
  out->wipeout_fast_speed = 2222.2222f;
  // The value 255 makes rider_anim_play_aligned ask anim_pick for a clip; another value is taken
  // as the clip index itself.
  out->wipeout_clip_pick = 255;
  out->meter_decay = 0.250192f;
  out->mash_gain[0] = 8.0015f;
  out->mash_gain[1] = 17.0026f;
  out->mash_gain[2] = 34.0028f;
  out->getup_clip_pick = 255;
}

// The pointer is writable and shared, so a change made through it affects each later reaction.
RiderCrashTuning* rider_crash_tuning(void) {
  if (!g_tuning_set) {
    rider_crash_tuning_default(&g_tuning);
    g_tuning_set = true;
  }
  return &g_tuning;
}

const RiderCrashOps* rider_crash_ops_unbuilt(void) { return &kUnbuilt; }
const RiderCrashOps* rider_crash_ops_install(const RiderCrashOps* table) {
  const RiderCrashOps* before = g_ops;
  g_ops = table != nullptr ? table : &kUnbuilt;
  return before;
}
const RiderCrashOps* rider_crash_ops(void) { return g_ops; }

// The rumble and any flight restart come before the choice of clip, so they happen even when the
// hit ends in no visible reaction.
int rider_impact_react(RiderControl* c, const RiderControlContext* ctx, const RiderImpact* impact, int32_t surface) {
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || impact == nullptr) {
    return ZARN_EINVAL;
  }
  Rider* r = c->rider;
  RiderBody* b = c->body;
  if (r->mode.submode == RIDER_SUB_STOPPED) return 0;
  // Hardness grows by one minus the cosine between this normal and the previous one. Repeated hits
  // from the same direction add almost nothing, 60 degrees adds 0.5, and the floor at 0 caps a
  // single hit at 1.
  float d = dot4(c->impact_normal, impact->normal);
  if (lt(d, 0.0f)) d = 0.0f;
  c->impact_hardness = add(c->impact_hardness, sub(1.0f, d));
  copy4(c->impact_normal, impact->normal);
  int rc = 0;
  if (surface != -1) {
    if (surface < 0 || surface >= (int32_t)RIDER_SURFACE_ROWS) return ZARN_ENODATA;
    int reset = 0;
    if ((rc = cops()->surface_resets(cctx(), ctx, surface, &reset)) != 0) return rc;
    // A resetting surface goes straight to race_stop, so neither rumble nor clip follows.
    if (reset != 0) {
      int done = 0;
      return cops()->race_stop(cctx(), c, ctx, 0, 1, &done);
    }
  }
  if ((rc = pulse(c, impact->strength)) != 0) return rc;
  const int32_t mode = r->mode.mode;
  if (mode == RIDER_MODE_AIR) {
    if ((rc = restart_flight(c, ctx)) != 0) return rc;
  } else if (mode == RIDER_MODE_BOARD) {
    // In RIDER_MODE_BOARD the hit is only noted for later, with the velocity at this moment. No
    // second clip is chosen over the wipeout, and the flight restarts only if the board is in the
    // air.
    if (c->board_airborne != 0 && (rc = restart_flight(c, ctx)) != 0) return rc;
    c->impact_pending = 1;
    copy4(c->impact_vector, b->velocity);
    return 0;
  }
  // A handplant leaves before any clip is chosen, so a hit cannot start a wipeout from it here.
  if (r->mode.submode == RIDER_SUB_HANDPLANT) return rider_stumble_start(c, ctx, impact, 1);
  if (mode > RIDER_MODE_HANDPLANT) return ZARN_ENOTSUP;

  const float* m = b->model_matrix;
  // The normal is measured along the model's three axes and the largest part decides the side that
  // was hit. A normal of 0.3, -0.9, 0.3 is a front hit with f below 0. The comparisons are strict,
  // so a tie for the largest part counts as a side hit.
  const float rr = dot4(row(m, 0), impact->normal);
  const float f = dot4(row(m, 1), impact->normal);
  const float u = dot4(row(m, 2), impact->normal);
  float rel[4];
  sub4(rel, impact->point, row(m, 3));
  // How far up the model's own axis the point of contact lies; back_pick splits low from high at
  // 60.
  const float a = dot4(rel, row(m, 2));
  const bool front = gt(absf(f), absf(rr)) && gt(absf(f), absf(u));
  const bool vertical = !front && gt(absf(u), absf(rr)) && gt(absf(u), absf(f));
  const float speed = length4(b->velocity);
  const RiderCrashTuning* t = rider_crash_tuning();
  int32_t id = -1;
  uint32_t bit = 0;
  if (mode == RIDER_MODE_AIR) {
    int32_t kind = 0;
    if ((rc = layer_kind(c, &kind)) != 0) return rc;
    // Layer kinds 20 and 21 replace whatever clip was chosen with 361.
    const bool upside = in_range(kind, 20, 21);
    // A normal within about 37 degrees of the z axis is treated as ground. There is no strength
    // limit in this branch: front and side hits pick a clip however weak they are, and so does an
    // upside-down rider.
    if (gt(impact->normal[2], 0.8f)) {
      if (front) {
        id = lt(f, 0.0f) ? 354 : 355;
      } else if (vertical) {
        if (lt(u, 0.0f)) id = 350;
        else if (in_range(kind, 18, 19)) id = 351;
      } else {
        id = lt(rr, 0.0f) ? 357 : 356;
      }
      if (upside) id = 361;
    } else if (front) {
      if (gt(impact->strength, mul(t->air_front_kmh, kKmh))) {
        if (!lt(f, 0.0f)) {
          // The lowest bit of the draw chooses between 340 and 341.
          if ((rc = random_draw(ctx, &bit)) != 0) return rc;
          id = 340 + (int32_t)(bit & 1u);
        } else {
          // 345 is listed twice, so it takes two of the six remainders.
          static const int32_t kSix[6] = {347, 343, 344, 346, 345, 345};
          if ((rc = back_pick(ctx, a, speed, kSix, 342, &id)) != 0) return rc;
        }
      }
    } else if (vertical) {
      // Vertical hits have no strength limit either. A normal pointing down the model's axis gives
      // 350; the other direction needs one of the layer kinds 18 to 21.
      if (lt(u, 0.0f)) id = 350;
      else if (in_range(kind, 18, 21)) id = 351;
    } else if (gt(impact->strength, mul(t->air_side_kmh, kKmh))) {
      id = lt(rr, 0.0f) ? 339 : 338;
    }
    // Unlike the ground case above, 361 only replaces a clip that was already chosen, so a weak
    // hit does not wipe out an upside-down rider.
    if (id >= 0 && upside) id = 361;
  } else {
    // Scales the ground limits by posture and slope. An upright rider against a wall gets 2,
    // clamped to 1.4, which lifts the front limit from 50 to 70 km/h. A rider lying flat on level
    // ground gets 0, clamped to 0.2, and the limit falls to 10.
    const float j = clamp_lo_hi(sub(add(row(m, 2)[2], 1.0f), absf(impact->normal[2])), 0.2f, 1.4f);
    if (front) {
      if (gt(impact->strength, mul(mul(t->ground_front_kmh, j), kKmh))) {
        if (!lt(f, 0.0f)) {
          if ((rc = random_draw(ctx, &bit)) != 0) return rc;
          id = 330 + (int32_t)(bit & 1u);
        } else {
          static const int32_t kSix[6] = {334, 335, 337, 333, 336, 336};
          if ((rc = back_pick(ctx, a, speed, kSix, 332, &id)) != 0) return rc;
        }
      }
    } else if (!vertical && gt(impact->strength, mul(mul(t->ground_side_kmh, j), kKmh))) {
      id = lt(rr, 0.0f) ? 329 : 328;
    }
  }
  // The hit was too weak or had no matching clip. In the air rider_stumble_start returns 0 without
  // doing anything, so such a hit leaves only the rumble and the restarted flight.
  if (id < 0) return rider_stumble_start(c, ctx, impact, 1);
  return rider_wipeout_start(c, ctx, id, 0, surface, impact);
}

int rider_stumble_start(RiderControl* c, const RiderControlContext* ctx, const RiderImpact* impact, int sound) {
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || impact == nullptr) {
    return ZARN_EINVAL;
  }
  Rider* r = c->rider;
  RiderBody* b = c->body;
  if (r->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE) return ZARN_EINVAL;
  if (c->control_error != 0) return c->control_error;
  const int32_t mode = r->mode.mode, sub_ = r->mode.submode;
  // Being in the wrong mode or submode is no error: the stumble is skipped and the caller gets 0.
  if (mode != RIDER_MODE_GROUND && mode != RIDER_MODE_MODE4) return 0;
  if (sub_ != RIDER_SUB_CRUISE && sub_ != RIDER_SUB_PRESS && sub_ != RIDER_SUB_PREWIND && sub_ != RIDER_SUB_GRIND) {
    return 0;
  }
  int rc = 0;
  if (sub_ == RIDER_SUB_PRESS && (rc = rider_press_to_prewind(c, ctx)) != 0) return latch(c, rc);
  // The sign along the long axis picks 55 or 56 whatever the speed; only side hits go on to look
  // at strength and speed.
  const float d = dot4(impact->normal, row(b->world_matrix, 1));
  int32_t id;
  int hard = 0;
  if (gt(d, kDiagonal)) {
    id = 55;
  } else if (lt(d, neg(kDiagonal))) {
    id = 56;
  } else {
    float g = dot4(impact->normal, row(b->world_matrix, 0));
    // A flipped stance mirrors the rider, so the side is mirrored too and the clip falls the right
    // way.
    if (b->stance_flipped != 0) g = neg(g);
    const float speed = length4(b->velocity);
    // The other branch, with the added spin, needs a light hit below 1111.1 on a rider faster than
    // 1388.9, and never applies in RIDER_MODE_MODE4.
    if (!lt(impact->strength, 1111.1111f) || !gt(speed, 1388.8889f) || mode == RIDER_MODE_MODE4) {
      id = lt(g, 0.0f) ? 57 : 59;
    } else {
      // Adds up to twice pi to the spin in the direction it already has; a rate of 0 draws from -2
      // to 2 times pi. A rate of 1.0 with a draw of 5 gives 5 % 3 = 2 and ends at about 7.28.
      // Rates of two pi or more are left alone, so repeated stumbles cannot build the spin up
      // endlessly.
      if (lt(absf(b->spin_rate), kTwoPi)) {
        uint32_t v = 0;
        if ((rc = random_draw(ctx, &v)) != 0) return latch(c, rc);
        int32_t t;
        if (gt(b->spin_rate, 0.0f)) t = (int32_t)(v % 3u);
        else if (lt(b->spin_rate, 0.0f)) t = -(int32_t)(v % 3u);
        else t = (int32_t)(v % 5u) - 2;
        b->spin_rate = add(b->spin_rate, mul((float)t, kPi));
      }
      id = lt(g, 0.0f) ? 58 : 60;
      hard = 1;
    }
  }
  if ((rc = rider_anim_play_latched(c, ctx, id)) != 0) return rc;
  if (sound != 0 && (rc = cops()->sound_stumble(cctx(), c, hard)) != 0) return latch(c, rc);
  return latch(c, rider_set_submode(c, ctx, RIDER_SUB_STUMBLE));
}

int rider_wipeout_start(RiderControl* c, const RiderControlContext* ctx, int32_t clip, int32_t sound_kind,
                        int32_t surface, const RiderImpact* impact) {
  (void)surface;
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || impact == nullptr) {
    return ZARN_EINVAL;
  }
  // Everything needed is checked before the first change. A stored control_error also answers
  // ZARN_EINVAL here, where a stumble would return the stored code.
  if (rider_active_guard(c) != 0 || c->rider->lifecycle.load_state != (int32_t)RIDER_ACTIVE_STATE ||
      c->control_error != 0 || c->anim_player == nullptr || c->model == nullptr || ctx->gameplay == nullptr ||
      ctx->tuning == nullptr || ctx->settings == nullptr || ctx->anim_bank == nullptr || ctx->anim_sets == nullptr ||
      ctx->random == nullptr) {
    return ZARN_EINVAL;
  }
  RiderBody* b = c->body;
  const RiderBodyConstants* k = ctx->settings;
  float value = 0.0f;
  // Each step runs only if those before it succeeded, so the code latched below is that of the
  // first failure.
  int rc = rider_impact_feedback(c, ctx, impact->strength, sound_kind, &value);
  if (rc == 0) rc = cops()->sound_grunt(cctx(), c);
  if (rc == 0) rc = cops()->sound_board_hit(cctx(), c, 0, 0);
  if (rc == 0) rc = cops()->sound_impact_voice(cctx(), c, value);
  if (rc == 0) rc = ops()->effect_impact_note(octx(), c, impact);
  if (rc == 0) rc = rider_set_submode(c, ctx, RIDER_SUB_POSED);
  if (rc != 0) return latch(c, rc);
  // Kinds 3 and 4 are the crosswise contacts. The body is turned a quarter about its up axis,
  // positive for 3 and negative for 4, and the scope is given the same angle.
  const int32_t kind = b->object_contact_kind;
  if (kind == 3 || kind == 4) {
    const float angle = kind == 3 ? kHalfPi : neg(kHalfPi);
    // Copied out because the turn is applied to the body that owns this matrix.
    float up[4];
    copy4(up, row(b->world_matrix, 2));
    if ((rc = rider_turn_about(b, k, up, angle)) == 0) rc = ops()->scope_apply_pose(octx(), c, ctx, angle);
    if (rc == 0) {
      rc = kind == 3 ? cops()->scope_target_reset(cctx(), c, ctx) : ops()->scope_set_pose(octx(), c, ctx, 0.0f);
    }
    if (rc != 0) return latch(c, rc);
    // Cleared once the turn is done, so that it is not applied again.
    b->object_contact_kind = 0;
  }
  ModelPose pivot;
  // The body takes over the pivot's pose before the clip starts, because rider_anim_play_aligned
  // composes its offset onto the body's position and orientation.
  if ((rc = rider_pose_pivot_get(b, c->model, k, &pivot)) != 0) return latch(c, rc);
  copy4(b->position, pivot.position);
  copy4(b->orientation, pivot.rotation);
  if ((rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half)) != 0) return latch(c, rc);
  // These channels are zeroed whole, so nothing they were approaching carries on into the wipeout.
  for (int i : {0, 2, 8}) b->control_block[i] = RiderApproach{0.0f, 0.0f, 0.0f};
  b->press_side = 0.0f;
  if ((rc = rider_anim_play_aligned(c, ctx, clip, rider_crash_tuning()->wipeout_clip_pick)) != 0) return latch(c, rc);
  if ((rc = rider_set_submode(c, ctx, RIDER_SUB_WIPEOUT)) != 0) return latch(c, rc);
  // The mode changes last. If the clip or the submode fails, the rider has not entered
  // RIDER_MODE_BOARD and the error is latched.
  return latch(c, rider_set_mode(c, ctx, RIDER_MODE_BOARD));
}

// Starts a clip without a visible jump: the body is moved so that the clip's root pose falls where
// the pivot's rest pose was.
int rider_anim_play_aligned(RiderControl* c, const RiderControlContext* ctx, int32_t id, int32_t pick) {
  if (c == nullptr || c->body == nullptr || ctx == nullptr) return ZARN_EINVAL;
  if (ctx->gameplay == nullptr || ctx->tuning == nullptr || ctx->anim_bank == nullptr || ctx->anim_sets == nullptr ||
      ctx->random == nullptr || ctx->settings == nullptr) {
    return ZARN_EINVAL;
  }
  RiderBody* b = c->body;
  const ModelInstance* m = c->model;
  if (c->anim_player == nullptr || m == nullptr || m->world == nullptr || b->pivot_bone < 0 ||
      (uint32_t)b->pivot_bone >= m->node_count) {
    return ZARN_ENODATA;
  }
  int32_t clip = pick;
  int rc = 0;
  if (pick == 255) {
    int32_t index = -1;
    if ((rc = cops()->anim_pick(cctx(), c, ctx, id, &index)) != 0) return rc;
    // A picked index is accepted from 0 to 517.
    if (index >= 518 || index < 0) return ZARN_ERANGE;
    clip = index;
  }
  Transform s, p, x, si;
  if ((rc = cops()->anim_root_pose(cctx(), c, ctx, clip, &s)) != 0) return rc;
  if ((rc = cops()->anim_pivot_rest(cctx(), c, &p)) != 0) return rc;
  // The offset x is the rest pose times the inverse of the clip's root pose. With plain heights, a
  // rest of 10 and a root of 4 give 6, so a body at 100 moves to 106, and 106 + 4 lands on the
  // same 110 as 100 + 10.
  transform_invert(&s, &si);
  transform_compose(&p, &si, &x);
  Transform here;
  copy4(here.position, b->position);
  copy4(here.orientation, b->orientation);
  Transform moved;
  transform_compose(&here, &x, &moved);
  copy4(b->position, moved.position);
  copy4(b->orientation, moved.orientation);
  const RiderBodyConstants* k = ctx->settings;
  if ((rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half)) != 0) return rc;
  // The inverse offset takes the moved body back to its old placement, which lets the animation
  // side cancel the shift.
  Transform xi;
  transform_invert(&x, &xi);
  if ((rc = cops()->anim_rebase(cctx(), c, &xi)) != 0) return rc;
  return ops()->anim_play(octx(), c, ctx, id);
}

int rider_impact_record_fill(RiderControl* c, const RiderBodyConstants* k, const float point[4],
                             const float normal[4], RiderImpact* out) {
  // Cleared before the arguments are checked, so a refused call does not leave an old record in
  // the output.
  if (out != nullptr) memset(out, 0, sizeof *out);
  if (c == nullptr || c->body == nullptr || k == nullptr || point == nullptr || normal == nullptr || out == nullptr) {
    return ZARN_EINVAL;
  }
  copy4(out->point, point);
  copy4(out->normal, normal);
  // The closing speed along the normal.
  const float speed2 = dot4(c->body->velocity, c->body->velocity);
  // A body at rest has no direction, so the zero vector is left in place and no division by a zero
  // length takes place.
  if (gt(speed2, 0.0f)) unit4(c->body->velocity, out->direction, k);
  // Moving against the normal counts as closing: a velocity of -500 along z on a normal of +1
  // gives 500. A body moving away gives 0.
  float s = neg(dot4(c->body->velocity, normal));
  out->strength = lt(s, 0.0f) ? 0.0f : s;
  return 0;
}

float rider_catch_velocity(float velocity[4], float direction[4], float change[4]) {
  // The direction is turned to run with the velocity, and the caller's array is changed too.
  // rider_object_catch relies on that when it works out the contact kind afterwards.
  float d = dot4(velocity, direction);
  if (lt(d, 0.0f)) {
    for (int i = 0; i < 4; ++i) direction[i] = neg(direction[i]);
    d = neg(d);
  }
  const float speed = length4(velocity);
  // The minimum comes before the cap, so a slow rider keeps its own speed and is never sped up to
  // the minimum. At speed 300 with 200 along the direction, 200 is raised to 555.6 and then cut
  // back to 300.
  if (lt(d, 555.55554f)) d = 555.55554f;
  if (gt(d, speed)) d = speed;
  float before[4];
  copy4(before, velocity);
  scale4(velocity, direction, d);
  // Most of the vertical motion is taken out after scaling, so the final speed can be lower than
  // the value returned.
  velocity[2] = mul(velocity[2], 0.1f);
  sub4(change, velocity, before);
  return d;
}

int32_t object_contact_kind_compute(const float q[4], const float d[4], int32_t submode, uint32_t press_side,
                                    uint8_t mirrored) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float two = 2.0f;
  // ax and az are the x and z axes turned by the quaternion q, and v below is the z part of the
  // turned y axis. The formulas assume a unit quaternion.
  const float ax[4] = {sub(1.0f, mul(two, add(mul(y, y), mul(z, z)))), mul(two, add(mul(x, y), mul(w, z))),
                       mul(two, sub(mul(x, z), mul(w, y))), 0.0f};
  const float az[4] = {mul(two, add(mul(x, z), mul(w, y))), mul(two, sub(mul(y, z), mul(w, x))),
                       sub(1.0f, mul(two, add(mul(x, x), mul(y, y)))), 0.0f};
  const float v = mul(two, add(mul(y, z), mul(w, x)));
  const float zd = dot3(az, d);
  const float angle = float_atan2(zd, dot3(ax, d));
  // These cases are ordered by priority: a press looks only at the mirrored flag, then a press
  // side splits at 90 degrees, then RIDER_SUB_UBER_GRIND is always 3.
  if (submode == RIDER_SUB_PRESS) return mirrored != 0 ? 2 : 1;
  if (press_side != 0) return gt(absf(angle), kHalfPi) ? 2 : 1;
  if (submode == RIDER_SUB_UBER_GRIND) return 3;
  if (!lt(v, 0.0f)) {
    // The limits are 150 and 30 degrees. Within 30 degrees of ax the kind is 1, beyond 150 it is
    // 2, and in between the sign decides: 45 degrees gives 3 and -100 gives 4.
    if (gt(absf(angle), 2.6179938f)) return 2;
    if (lt(absf(angle), 0.5235988f)) return 1;
    return lt(angle, -0.5235988f) ? 4 : 3;
  }
  // With v below 0 only the side matters, so the lengthwise kinds 1 and 2 do not occur.
  return lt(zd, 0.0f) ? 4 : 3;
}

int rider_object_impact(RiderControl* c, const RiderControlContext* ctx, const RiderObjectContact* contact,
                        const RiderImpact* impact, float depth) {
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || contact == nullptr ||
      impact == nullptr) {
    return ZARN_EINVAL;
  }
  Rider* r = c->rider;
  RiderBody* b = c->body;
  if (r->mode.submode == RIDER_SUB_STOPPED) return 0;
  if (contact->entries == nullptr || contact->entry_index >= contact->entry_count) return ZARN_ENODATA;
  const RiderSurfaceEntry& e = contact->entries[contact->entry_index];
  // An entry without bounce gives no push, only a stumble. This also keeps a zero out of the
  // division by bounce further down.
  if (is_zero(e.bounce)) return rider_stumble_start(c, ctx, impact, 1);
  const float g = clamp_lo_hi(e.grip, 0.0f, 1.0f);
  float rel[4];
  sub4(rel, contact->object_velocity, b->velocity);
  // The closing speed along the normal, relative to the object. It is 0 when the two are
  // separating.
  float s = dot4(rel, impact->normal);
  if (lt(s, 0.0f)) s = 0.0f;
  int movable = 0;
  int rc = 0;
  if (contact->object != nullptr && (rc = cops()->object_movable(cctx(), contact->object, &movable)) != 0) return rc;
  float m;
  if (movable != 0) {
    const float k = dvd(1.0f, add(1.0f, dvd(100.0f, e.bounce)));
    const float ks = mul(k, s);
    float q = sub(mul(ks, ks), mul(sub(1.0f, g), k));
    if (lt(q, 0.0f)) q = 0.0f;
    m = sub(float_sqrt(q), ks);
  } else {
    // An object that does not move has to be left by the rider, so the spheres are shifted out by
    // the depth plus a tenth.
    float by[4];
    scale4(by, impact->normal, mul(depth, 1.1f));
    if ((rc = cops()->spheres_translate(cctx(), c, by)) != 0) return rc;
    // The s term cancels the closing speed and the clamped term is the rebound. A closing speed of
    // 1000 with grip 0.3 gives 300 + 1000, so the rider leaves at 300 along the normal. Even a
    // contact at rest gets 55.6.
    m = add(clamp_lo_hi(mul(s, g), 55.555557f, 1388.8889f), s);
    if (r->mode.mode == RIDER_MODE_GROUND && (rc = cops()->surface_hint_update(cctx(), c)) != 0) return rc;
    if (ctx->settings == nullptr) return ZARN_ENODATA;
    if ((rc = rider_update_transform(b, ctx->settings->rsqrt_three, ctx->settings->rsqrt_half)) != 0) return rc;
  }
  const int32_t mode = r->mode.mode;
  const float u = dot4(row(b->model_matrix, 2), impact->normal);
  // Slow contacts off the ground add to a stuck measure. Upright on level ground adds 1.5, upside
  // down on it 3.5, and upright against a wall 0.3, because z is never taken below 0.2.
  if ((mode == RIDER_MODE_AIR || (mode == RIDER_MODE_BOARD && c->board_airborne == 1)) &&
      lt(length4(b->velocity), 833.33337f)) {
    float z = impact->normal[2];
    if (lt(z, 0.2f)) z = 0.2f;
    if ((rc = cops()->stuck_add(cctx(), c, mul(sub(2.5f, u), z))) != 0) return rc;
  }
  if (mode > RIDER_MODE_HANDPLANT) return ZARN_ENOTSUP;
  int32_t kind = 0;
  if ((rc = layer_kind(c, &kind)) != 0) return rc;
  if (mode == RIDER_MODE_AIR && (kind == 1 || kind == 2 || kind == 9 || kind == 11) && gt(u, 0.3f)) {
    float t[4], n[4];
    // Taking the closing part out of the relative velocity leaves the motion along the surface.
    sub4(t, b->velocity, contact->object_velocity);
    scale4(n, impact->normal, s);
    add4(t, n, t);
    const float tl = length4(t);
    // Only the rebound is kept, without the part that cancels the approach, because the velocity
    // is rebuilt below and not added to.
    float mp = sub(m, s);
    if (!gt(mp, 277.77777f)) mp = 277.77777f;
    // Pulls the speed along the surface halfway towards 555.6: 1000 becomes 777.8 and 200 becomes
    // 377.8. The floor on the divisor covers a rider with almost no motion along the surface.
    const float f = dvd(mul(add(tl, 555.55554f), 0.5f), gt(tl, 27.777779f) ? tl : 27.777779f);
    float a[4], bb[4];
    scale4(a, impact->normal, mp);
    scale4(bb, t, f);
    add4(b->velocity, a, bb);
    if ((rc = pulse(c, s)) != 0) return rc;
    int32_t clip = RIDER_ANIM_NONE;
    RiderClipState st = {};
    // Clip 268 counts as fresh during its first fifth. Contacts in that time still bounce the
    // rider but do not commit another landing or restart the clip. If the clip cannot be read, it
    // counts as not fresh.
    bool fresh_268 = false;
    if (ops()->anim_layer_clip(octx(), c->anim_player, 2, &clip) == 0 && clip == 268 &&
        cops()->anim_clip(cctx(), c, &st) == 0 && gt(st.length, 0.0f)) {
      fresh_268 = !gt(dvd(st.position, st.length), 0.2f);
    }
    if (!fresh_268) {
      b->surface_index = 0;
      RiderImpact landing = *impact;
      float value = 0.0f;
      const float stance = b->stance_flipped != b->stance_default ? 1.0f : 0.0f;
      if ((rc = rider_landing_commit(c, ctx, 0.0f, 0.0f, 0.0f, &landing, tl)) != 0) return rc;
      if ((rc = rider_trick_value_begin(c, ctx, stance, 0.0f, &value)) != 0) return rc;
      if ((rc = rider_set_submode(c, ctx, RIDER_SUB_POSED)) != 0) return rc;
      if ((rc = rider_set_submode(c, ctx, RIDER_SUB_JUMP)) != 0) return rc;
      if ((rc = cops()->anim_play_at(cctx(), c, ctx, 268)) != 0) return rc;
    }
    if (c->airborne_motion == nullptr || ctx->settings == nullptr) return ZARN_ENODATA;
    // The result needs no check, since both pointers that restart_flight tests were tested just
    // above.
    restart_flight(c, ctx);
    return 0;
  }
  float push[4];
  scale4(push, impact->normal, m);
  // The push goes in before the reaction, so a flight restarted there starts from the corrected
  // velocity.
  add4(b->velocity, b->velocity, push);
  return rider_impact_react(c, ctx, impact, contact->surface);
}

int rider_object_catch(RiderControl* c, const RiderControlContext* ctx, int* handled) {
  if (handled != nullptr) *handled = 0;
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || handled == nullptr ||
      ctx->tuning == nullptr || c->model == nullptr) {
    return ZARN_EINVAL;
  }
  if (c->control_error != 0) return c->control_error;
  Rider* r = c->rider;
  RiderBody* b = c->body;
  const ModelInstance* model = c->model;
  const int32_t mode = r->mode.mode, submode = r->mode.submode;
  if (mode != RIDER_MODE_GROUND && mode != RIDER_MODE_AIR) return 0;
  if (model->world == nullptr || b->root_bone < 0 || (uint32_t)b->root_bone >= model->node_count) {
    return latch(c, ZARN_ENODATA);
  }
  const ModelPose& root = model->world[b->root_bone];
  // The root bone's position is relative to body_origin, so the two are added to get the point
  // used for the search.
  float probe[4];
  add4(probe, c->body_origin, root.position);
  RiderCatchObject obj;
  memset(&obj, 0, sizeof obj);
  int found = 0;
  int rc = cops()->catch_query(cctx(), c, ctx, probe, &obj, &found);
  if (rc != 0) return latch(c, rc);
  if (found == 0) return 0;
  const float speed = length4(b->velocity);
  // An object more than 0.2 units behind along the direction of travel is ignored. A rider almost
  // at rest has no such direction and skips the test.
  if (gt(speed, 0.001f)) {
    float to[4];
    sub4(to, obj.position, probe);
    if (lt(dot4(to, b->velocity), mul(-0.2f, speed))) return 0;  // behind the rider
  }
  int32_t kind = 0;
  if ((rc = layer_kind(c, &kind)) != 0) return latch(c, rc);
  if (in_range(kind, 18, 20)) {
    // Kinds 19 and 20 need the bit of value 4 in the object's flags; kind 18 is also let through
    // when the bit of value 1 is clear.
    const bool allowed = (obj.clip_flags & 4u) != 0 || (kind == 18 && (obj.clip_flags & 1u) == 0);
    if (!allowed) return 0;
  }
  int caught = 0;
  if ((rc = cops()->catch_test(cctx(), c, ctx, &obj, probe, &caught)) != 0) return latch(c, rc);
  // The function writes the velocity, contact kind and mode only after this test, so a refused
  // catch does not alter them here.
  if (caught == 0) return 0;
  float change[4];
  const float catch_speed = rider_catch_velocity(b->velocity, obj.direction, change);
  if (obj.is_actor != 0) {
    float impulse[4];
    // The actor gets the opposite of the rider's change in velocity, offset by the tuned reaction.
    sub4(impulse, rider_crash_tuning()->reaction, change);
    if ((rc = cops()->actor_push(cctx(), obj.object, impulse, ctx->step_rate)) != 0) return latch(c, rc);
  }
  const uint32_t side = (uint32_t)to_int(b->press_side);
  // Saved before the field is overwritten, because the turn further down has to undo the old kind.
  const int32_t old_kind = b->object_contact_kind;
  const int32_t new_kind = object_contact_kind_compute(root.rotation, obj.direction, submode, side, b->stance_flipped);
  b->object_contact_kind = new_kind;
  b->surface_index = obj.surface;
  const float stance = b->stance_flipped != b->stance_default ? 1.0f : 0.0f;
  // A catch from the air is scored as a landing, with the object's direction standing in the
  // normal's place. On the ground there is no landing to commit, so the trick value is set and
  // added to the boost directly.
  if (mode == RIDER_MODE_AIR) {
    RiderImpact record = {};
    copy4(record.point, obj.position);
    copy4(record.normal, obj.direction);
    record.strength = catch_speed;
    rc = rider_landing_commit(c, ctx, 0.0f, (float)new_kind, b->press_side, &record, catch_speed);
  } else {
    float value = 0.0f;
    rc = rider_trick_value_set(c, ctx, stance, 0.0f, (float)new_kind, b->press_side, &value);
    if (rc == 0) rc = rider_boost_add(c, ctx, value, 1);
  }
  if (rc == 0) rc = cops()->sound_surface_record(cctx(), c, obj.surface);
  if (rc == 0) rc = rider_set_mode(c, ctx, RIDER_MODE_MODE4);
  if (rc != 0) return latch(c, rc);
  if (submode == RIDER_SUB_CRUISE || submode == RIDER_SUB_AIRBORNE || submode == RIDER_SUB_JUMP ||
      submode == RIDER_SUB_HANDPLANT) {
    rc = rider_set_submode(c, ctx, RIDER_SUB_POSED);
    if (rc == 0) rc = cops()->mode4_setup(cctx(), c, ctx);
    if (rc == 0 && side != 0) {
      // A side of 1 plays clip 26 and any other value that is not zero plays 34.
      rc = rider_anim_play_latched(c, ctx, side == 1 ? 26 : 34);
      if (rc == 0) rc = rider_set_submode(c, ctx, RIDER_SUB_PRESS);
    } else if (rc == 0) {
      // The flag tells the grind whether the rider came from the air.
      rc = ops()->object_grind_start(octx(), c, submode == RIDER_SUB_AIRBORNE || submode == RIDER_SUB_JUMP ? 1 : 0);
      if (rc == 0) rc = rider_set_submode(c, ctx, RIDER_SUB_GRIND);
    }
  } else if (new_kind != old_kind) {
    // A rider held crosswise is turned back by the quarter that belongs to the old kind before the
    // new kind is set up. Other old kinds need no turn.
    if (old_kind == 3 || old_kind == 4) {
      const float angle = old_kind == 3 ? kHalfPi : neg(kHalfPi);
      float up[4];
      copy4(up, row(b->world_matrix, 2));
      if (ctx->settings == nullptr) return latch(c, ZARN_ENODATA);
      rc = rider_turn_about(b, ctx->settings, up, angle);
      if (rc == 0) rc = ops()->scope_apply_pose(octx(), c, ctx, angle);
      if (rc == 0) rc = ops()->scope_set_pose(octx(), c, ctx, 0.0f);
    }
    if (rc == 0) rc = cops()->mode4_setup(cctx(), c, ctx);
  }
  // Both routes, and an unchanged kind, end here. The handled flag is set only once this has
  // succeeded, so after a failure it stays 0 although the velocity has already changed.
  if (rc == 0) rc = cops()->mode4_state_start(cctx(), c, ctx);
  if (rc != 0) return latch(c, rc);
  *handled = 1;
  return 0;
}
