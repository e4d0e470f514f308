/*
 * Runs the chase camera that follows a borrowed rider. Each update turns the rider's bone
 * position, velocity and controls into one ChaseInput, which chase_camera_step passes through a
 * fixed chain: target and direction first, then distance, height, zoom, recovery and lift, then
 * the jump, launch and end stages, as the profile kind allows. The steps share CameraCore: they
 * move its eye and target in place, so their order matters. The distance, height, zoom, recovery
 * and lift steps end in a check that rebuilds a collapsed view and requests a restart for the next
 * update. Functions here return 0 on success, 22 for bad arguments or state, 120 when the rider
 * lacks a needed control, body or bone, and 132 when the borrow count is full.
 */
#include "scene/camera/camera_core.h"

#include <string.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/model/key_light.h"
#include "gfx/model/model_pose.h"
#include "game/rider/record/rider_record.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

// Speeds at or below this count as standing still: the gather then reuses the stored velocity and
// the direction filter does not run.
constexpr float kSlowSpeed = 27.777779f;
// One sixtieth, added per call, so the recovery timer counts steps and not measured time: 60 calls
// add about 1.0.
constexpr float kTick = 0.016666668f;
constexpr float kQuarterPi = 0.7853982f;

enum : int32_t { MODE_IDLE = 0, MODE_AIR = 1, MODE_BOARD = 2, MODE_FOUR = 4, MODE_FIVE = 5 };

const float k_zero[4] = {0, 0, 0, 0};

// Does not look at the rider. A missing one shows up later as 120 from the subject helpers, or as
// player -1.
int ready(const CameraCore* core) { return core && core->initialised && core->tuning && core->profile && core->frame; }

int32_t player_of(const CameraCore* core) { return core->rider ? core->rider->select.player_index : -1; }

}  // namespace

namespace chase {

RiderControl* subject_control(const Rider* rider) {
  return rider ? static_cast<RiderControl*>(rider->attached.control) : nullptr;
}

RiderBody* subject_body(const Rider* rider) {
  RiderControl* c = subject_control(rider);
  return c ? c->body : nullptr;
}

// Writes out only on success, so a caller's vector stays untouched when the rider has no usable
// bone.
int subject_bone(const Rider* rider, float out[4]) {
  const RiderControl* c = subject_control(rider);
  if (!c) return 120;
  // The model of the rider's handle once it has one, else its own instance.
  const ModelInstance* m =
      rider->visuals.model ? model_handle_instance(static_cast<const ModelHandle*>(rider->visuals.model)) : c->model;
  if (!m || !m->world) return 120;
  // camera_bone is signed and may be negative. The sign is tested first, because the cast would
  // turn -1 into a huge index.
  if (c->camera_bone < 0 || (uint32_t)c->camera_bone >= m->node_count) return 120;
  vcopy(out, m->world[c->camera_bone].position);
  return 0;
}

}  // namespace chase

// ---- the rider borrow -------------------------------------------------------------------------------

int camera_core_bind_rider(Rider** slot, Rider* rider) {
  // The slot must be empty: overwriting a held rider would leave that rider's camera_refs one too
  // high for good.
  if (!slot || !rider || *slot) return 22;
  if (rider->attach.camera_refs == UINT32_MAX) return 132;
  rider->attach.camera_refs++;
  *slot = rider;
  return 0;
}

int camera_core_unbind_rider(Rider** slot) {
  if (!slot) return 22;
  if (!*slot) return 0;
  // A held slot with a zero count is refused and kept, since the decrement would wrap to
  // UINT32_MAX.
  if ((*slot)->attach.camera_refs == 0) return 22;
  (*slot)->attach.camera_refs--;
  *slot = nullptr;
  return 0;
}

// Moves a borrow from one rider to another. Passing the rider already held changes no count, and
// passing null just drops the borrow.
int camera_rider_ref_set(Rider** slot, Rider* rider) {
  if (!slot) return 22;
  if (*slot == rider) return 0;
  // The new borrow is checked first so a refusal keeps the old one.
  if (rider && rider->attach.camera_refs == UINT32_MAX) return 132;
  int rc = camera_core_unbind_rider(slot);
  if (rc) return rc;
  return rider ? camera_core_bind_rider(slot, rider) : 0;
}

// ---- the core -----------------------------------------------------------------------------------------

int camera_core_init(CameraCore* core, Rider* rider, CameraTuning* tuning, const CameraWorldFrame* frame,
                     const float* vec_three, const float* vec_half) {
  // initialised is read before the memset, so a new core has to arrive with that field already
  // zero. An initialised core is refused, which keeps its rider borrow from being lost.
  if (!core || !rider || !tuning || !frame || !vec_three || !vec_half || core->initialised) return 22;
  memset(core, 0, sizeof *core);
  // The tuning, frame and two constant vectors are kept as pointers, not copied, so they must
  // outlive the core.
  core->tuning = tuning;
  core->profile = &tuning->profiles[CAMERA_PROFILE_MIDDLE];
  core->frame = frame;
  core->vec_three = vec_three;
  core->vec_half = vec_half;
  // If the borrow fails, initialised is still 0 and no rider is held, so init can be called again.
  const int rc = camera_core_bind_rider(&core->rider, rider);
  if (rc) return rc;
  // These pointers lead back into the core itself. A core that is copied or moved after this would
  // have stages working on the old one.
  core->chase.core = core;
  core->jump.chase = &core->chase;
  core->launch.chase = &core->chase;
  core->end_stages.chase = &core->chase;
  core->end_stages.still_ramp = 0.5f;
  core->end_stages.still_state = 1;
  core->lens.fov = kQuarterPi;
  core->lens.near_distance = 10.0f;
  core->lens.far_distance = 30000.0f;
  vcopy(core->lens.forward, frame->axis_x);
  vcopy(core->eye, frame->rest_point);
  vcopy(core->direction, frame->rest_direction);
  core->chase.distance = 200.0f;
  core->chase.zoom = 1.0f;
  // Anything from 5 up means no recovery is running. A zero here would start a blend from a saved
  // offset that was never taken.
  core->chase.recovery_timer = 10.0f;
  core->gain_p = tuning->direction_gain_p;
  core->gain_i = tuning->direction_gain_i;
  core->gain_d = tuning->direction_gain_d;
  core->initialised = 1;
  return 0;
}

// Releasing a null or uninitialised core succeeds and does nothing, so a second release is
// harmless.
int camera_core_release(CameraCore* core) {
  if (!core || !core->initialised) return 0;
  CameraTuning* t = core->tuning;
  // The tuning outlives the core, so pointers into this core's curves are withdrawn before the
  // curves are freed. The comparison leaves curves published by another core in place. One match
  // is enough to withdraw both jump curves, because they share one flag.
  if (t->published_jump_a == &core->jump.curve_a || t->published_jump_b == &core->jump.curve_b) {
    t->published_jump_a = nullptr;
    t->published_jump_b = nullptr;
    t->jump_published = 0;
  }
  if (t->published_launch == &core->launch.curve) {
    t->published_launch = nullptr;
    t->launch_published = 0;
  }
  const ChasePublishedJump pj = {&t->published_jump_a, &t->published_jump_b, &t->jump_published};
  const ChasePublishedLaunch pl = {&t->published_launch, &t->launch_published};
  int rc = chase_jump_free(&core->jump, &pj);
  if (!rc) rc = chase_launch_free(&core->launch, &pl);
  // On a failed free the core stays initialised and keeps its rider, so release can be called
  // again.
  if (rc) return rc;
  rc = camera_core_unbind_rider(&core->rider);
  core->initialised = 0;
  return rc;
}

int camera_core_rider_velocity(const CameraCore* core, float out[4]) {
  if (!core || !out || !core->rider) return 22;
  const RiderBody* b = subject_body(core->rider);
  if (!b) return 120;
  vcopy(out, b->velocity);
  return 0;
}

int camera_core_rider_forward(const CameraCore* core, float out[4]) {
  if (!core || !out || !core->rider) return 22;
  const RiderBody* b = subject_body(core->rider);
  if (!b) return 120;
  vcopy(out, b->forward_axis);
  return 0;
}

int camera_core_player_index(const CameraCore* core, int32_t* out) {
  if (!core || !out || !core->rider) return 22;
  *out = core->rider->select.player_index;
  return 0;
}

// Points the camera along the rider's forward axis, tilted against the up axis. With unit axes at
// right angles, amounts of 1 and 1 look 45 degrees below forward. The result is where the
// direction filter carries on from in the next step.
int camera_core_set_direction(CameraCore* core, float forward_amount, float down_amount) {
  if (!ready(core)) return 22;
  float f[4];
  int rc = camera_core_rider_forward(core, f);
  if (rc) return rc;
  float a[4], b[4], v[4];
  vscale(a, f, forward_amount);
  vscale(b, core->frame->axis_up, down_amount);
  vsub(v, a, b);
  const float q = dot3(v, v);
  // A rider without a forward axis gives no direction; keep the one there is.
  if (!(q > 0.0f) || !finite(q)) return 0;
  vnormalise(core->direction, v, core->vec_three, core->vec_half);
  return 0;
}

// ---- the distance check and the pitch limit ------------------------------------------------------

int chase_camera_check_distance(ChaseState* chase, const float up[4]) {
  // Replaces a view whose eye and target are too close, too far apart or not a number. It still
  // returns 0, so the running step finishes with the rebuilt view, and needs_restart makes the
  // next chase_camera_update start over.
  if (!chase || !chase->core || !up) return 22;
  CameraCore* core = chase->core;
  float d[4];
  vsub(d, core->target, core->eye);
  const float l = len3(d);
  if (l >= 20.0f && l <= 1e20f) return 0;  // a NaN fails both
  float bone[4];
  int rc = subject_bone(core->rider, bone);
  if (rc) return rc;
  const RiderBody* b = subject_body(core->rider);
  if (!b) return 120;
  vcopy(core->target, bone);
  // The rebuilt eye sits 200 behind and 50 above the bone. With perpendicular unit axes that is
  // about 206 away, well inside the accepted range, so a repeated check passes.
  float back[4], lift[4], at[4];
  vscale(back, b->forward_axis, 200.0f);
  vscale(lift, up, 50.0f);
  vsub(at, core->target, back);
  vadd(core->eye, lift, at);
  chase->needs_restart = 1;
  return 0;
}

int chase_camera_orient(CameraAngles* angles, ChaseState* chase, CameraViewParams* lens, const CameraWorldFrame* frame) {
  if (!angles || !chase || !chase->core || !lens || !frame) return 22;
  // The check comes first because the orientation is taken from eye and target, which give no
  // usable direction when they coincide.
  int rc = chase_camera_check_distance(chase, frame->axis_up);
  if (rc) return rc;
  return camera_view_orient(angles, chase->core, lens, frame);
}

// Smooths the pitch but limits how far the view may lag behind the target. It builds the
// orientation with the smoothed pitch, measures the angle left between the view axis and the
// target, and lowers the smoothing when that exceeds the limit. Finally it moves the target onto
// the view axis.
int chase_camera_limit_pitch(CameraAngles* angles, ChaseState* chase, CameraViewParams* lens,
                             const CameraWorldFrame* frame, float limit_a, float limit_b, float rate_a, float rate_b) {
  if (!angles || !chase || !chase->core || !lens || !frame) return 22;
  CameraCore* core = chase->core;
  // Read before camera_view_orient, which works on the same angles object. The direction of change
  // picks the a or b pair of limit and rate.
  const float p_prev = angles->previous_pitch;
  int rc = camera_view_orient(angles, core, lens, frame);
  if (rc) return rc;
  const float p_new = angles->pitch;
  const int falling = p_prev >= p_new;
  float rate = falling ? rate_a : rate_b;
  // The limits are given in degrees, while the measured angle is in radians.
  const float limit = mul(falling ? limit_a : limit_b, 0.017453292f);
  // rate is the share of the old pitch that stays: 0.8 takes 80% of the previous pitch and 20% of
  // the new one.
  float p = add(mul(rate, p_prev), mul(sub(1.0f, rate), p_new));
  angles->pitch = p;
  if ((rc = camera_orientation_build(angles, core, lens, frame))) return rc;
  float d[4];
  vsub(d, core->target, core->eye);
  d[3] = 0.0f;
  const float k = vec_angle_between(d, lens->view_matrix);
  if (k > limit) {
    // Scales the rate by limit / k, so a larger lag keeps less of the old pitch. With rate 0.8,
    // limit 0.1 and k 0.2 the rate becomes 0.4, and 60% of the new pitch is taken at once.
    rate = dvd(rate, dvd(k, limit));
    p = add(mul(rate, p_prev), mul(sub(1.0f, rate), p_new));
  }
  angles->pitch = p;
  angles->previous_pitch = p;
  // The first build was only for measuring with the trial pitch. This one leaves the view matrix
  // in line with the pitch finally stored.
  if ((rc = camera_orientation_build(angles, core, lens, frame))) return rc;
  float bone[4];
  if ((rc = subject_bone(core->rider, bone))) return rc;
  const float* axis = lens->view_matrix;  // the view axis, the first row
  float rel[4], along[4];
  vsub(rel, bone, core->eye);
  // Projects the bone onto the view axis. Dividing by the axis's own squared length keeps the
  // result right even if the row is not exactly unit length.
  vscale(along, axis, dvd(dot3(rel, axis), dot3(axis, axis)));
  along[3] = 0.0f;
  vadd(core->target, core->eye, along);
  // The projected point can land close to the eye, so it is checked before the eye is copied to
  // the lens.
  if ((rc = chase_camera_check_distance(chase, frame->axis_up))) return rc;
  if ((rc = chase_camera_check_distance(chase, frame->axis_up))) return rc;
  vcopy(lens->eye, core->eye);
  lens->eye[3] = 1.0f;
  return 0;
}

// ---- the gather and the per-tick steps -------------------------------------------------------------

int chase_input_gather(CameraCore* core, const CameraSlopeRows* rows, const float rest_direction[4],
                       const float vec_three[4], const float vec_half[4], ChaseInput* out) {
  if (!core || !rows || !rest_direction || !vec_three || !vec_half || !out) return 22;
  float bone[4];
  int rc = subject_bone(core->rider, bone);
  if (rc) return rc;
  const RiderControl* c = subject_control(core->rider);
  const RiderBody* b = subject_body(core->rider);
  if (!b) return 120;
  const int32_t mode = rider_gfx_mode_get(c);
  float g[4];
  vcopy(g, b->velocity);
  const float gl = len3(g);
  // A slow rider keeps the last velocity that counted, so the camera does not swing round
  // as it stops; a velocity that is not a number never counts.
  if (!(gl > kSlowSpeed) || !finite(gl)) vcopy(g, core->stored_velocity);
  vcopy(core->stored_velocity, g);
  // Only the horizontal part is smoothed below. The vertical part is added back unchanged, so
  // climbs and drops reach the camera without delay.
  float horizontal[4] = {g[0], g[1], 0.0f, g[3]};
  float vertical[4];
  vsub(vertical, g, horizontal);
  const float q = dot3(g, g);
  float s;
  // A stored velocity of zero, as right after init, has no slope to compute, so the rest direction
  // supplies it.
  if (q > 0.0f) {
    const float r0 = x87_rsqrt_estimate_f32(q);
    // One Newton step, 0.5 * (3 - q * r0 * r0) * r0, sharpens the estimated inverse square root.
    // Multiplied by the vertical speed it gives the slope: 0 is level and 1 straight up or down
    // once the sign is dropped.
    const float r = mul(mul(vec_half[2], sub(vec_three[2], mul(mul(q, r0), r0))), r0);
    s = mul(g[2], r);
  } else {
    s = rest_direction[2];
  }
  s = s < 0.0f ? -s : s;
  const int32_t kind = b->surface_index;
  const int soft = kind == 2 || kind == 3 || kind == 13;
  const float low = soft ? rows->soft_low_rate : rows->low_rate;
  const float high = soft ? rows->soft_high_rate : rows->high_rate;
  const float start = soft ? rows->soft_slope_start : rows->slope_start;
  const float full = soft ? rows->soft_slope_full : rows->slope_full;
  float cw;
  // Ramps from 0 at start to 1 at full. With start 0.2, full 0.6 and slope 0.4, cw is 0.5, and
  // rates of 0.90 and 0.98 then give a weight of 0.94 for the old velocity.
  if (s < start) cw = 0.0f;
  else if (s > full) cw = 1.0f;
  else cw = dvd(sub(s, start), sub(full, start));
  const float w = add(mul(sub(high, low), cw), low);
  // In the air with little horizontal speed the smoothed value is blended with itself, so it holds
  // instead of shrinking towards zero at the top of a jump.
  if (mode == MODE_AIR && !(len3(horizontal) > kSlowSpeed)) vcopy(horizontal, core->smoothed_horizontal_velocity);
  vblend(core->smoothed_horizontal_velocity, horizontal, sub(1.0f, w), core->smoothed_horizontal_velocity, w);
  // No exit fails past this point, so out is either filled completely or left as it was.
  memset(out, 0, sizeof *out);
  vadd(out->velocity, core->smoothed_horizontal_velocity, vertical);
  out->speed = len3(out->velocity);
  vcopy(out->eye, core->eye);
  vcopy(out->bone_position, bone);
  out->rider_mode = mode;
  out->on_board = mode == MODE_BOARD;
  out->in_mode5 = mode == MODE_FIVE;
  out->airborne = mode == MODE_AIR;
  out->in_mode4 = mode == MODE_FOUR;
  out->charge = c->charge_level;
  out->steer = b->control_block[5].value;
  // Jumps from 0 to just above 0.5 as soon as there is charge, then rises at half its pace: a
  // charge of 0.5 gives 0.75.
  out->charge_ramp = out->charge > 0.0f ? mul(add(out->charge, 1.0f), 0.5f) : 0.0f;
  core->charge_copy = out->charge;
  core->charge_ramp = out->charge_ramp;
  core->mode5_flag = out->in_mode5;
  return 0;
}

// Acts on the change between ground and air. airborne_latch makes the takeoff tests run once per
// flight, and landing clears it together with the launch flags.
int chase_air_track(CameraCore* core, const ChaseInput* input, uint32_t tick) {
  if (!core || !input) return 22;
  if (!input->airborne) {
    if (core->airborne_latch) {
      core->airborne_latch = 0;
      core->launch_straight_up = 0;
      core->launch_started = 0;
    }
    return 0;
  }
  if (!core->airborne_latch) {
    const RiderControl* c = subject_control(core->rider);
    if (!c) return 120;
    // The speed test guards the division. A ratio above 0.85 means a velocity within about 32
    // degrees of vertical.
    if (input->speed > 0.0f && dvd(input->velocity[2], input->speed) > 0.85f && c->ground_support_ratio < 0.1f) {
      core->launch_straight_up = 1;
      core->launch_timer = 0.0f;
    }
    core->airborne_latch = 1;
    // last_air_tick is renewed on each airborne tick, so this measures the time since the last
    // flight. After tick 100, a takeoff at 130 is too soon and one at 131 starts the countdown.
    // Widening to 64 bits keeps the unsigned tick from wrapping the difference.
    if (!core->jump_active && (int64_t)tick - core->last_air_tick >= 31) core->launch_countdown = 15;
  }
  core->last_air_tick = (int32_t)tick;
  return 0;
}

// Turns the camera direction towards the velocity, faster the larger the filtered angle error is.
// Gates hold the dead zone, the error for full speed, the fast rate and the slow rate, in that
// order. travel_direction is filled even for a slow rider, because the distance step divides by
// its length.
int chase_direction_update(CameraCore* core, ChaseInput* input, const float gates[4]) {
  if (!core || !input || !gates) return 22;
  if (input->speed > kSlowSpeed) {
    // The index addresses three arrays of five, so a value outside 0 to 4 is refused before any
    // access.
    if (core->ring_index < 0 || core->ring_index > 4) return 22;
    const RiderBody* b = subject_body(core->rider);
    if (!b) return 120;
    float v[4];
    vcopy(v, b->velocity);
    // A raw velocity shorter than 1 gives no dependable angle, so the last good one stands in. The
    // input speed can still be high here, since it comes from the smoothed velocity.
    if (!(dot3(v, v) >= 1.0f)) vcopy(v, core->fallback_velocity);
    vcopy(core->fallback_velocity, v);
    const float e = maxf(0.0f, sub(vec_angle_between(core->direction, v), gates[0]));
    // p is the slot written last time: ring 0 reads slot 4, ring 3 reads slot 2.
    const int ring = core->ring_index, p = (ring + 4) % 5;
    float sum = core->error_delta[0];
    for (int i = 1; i < 5; i++) sum = add(sum, core->error_delta[i]);
    // The correction has three parts: the change of the raw error, the sum of the last five
    // differences, and the gap to the last filtered error. It is added to that filtered error to
    // give the new one.
    const float a_sum = add(add(mul(sub(core->error_raw[p], e), core->gain_d), mul(sum, core->gain_i)),
                            mul(sub(e, core->error_filtered[p]), core->gain_p));
    const float A = add(a_sum, core->error_filtered[p]);
    core->error_raw[ring] = e;
    core->error_filtered[ring] = A;
    core->error_delta[ring] = sub(e, A);
    core->ring_index = (ring + 1) % 5;
    const float a = clampf(dvd(A, gates[1]), 0.0f, 1.0f);
    // k is the share of the old direction that stays. A filtered error of zero gives the slow rate
    // gates[3], and one at or beyond gates[1] gives the fast rate gates[2].
    float k = add(mul(sub(gates[3], gates[2]), sub(1.0f, a)), gates[2]);
    const int32_t state = core->rider->mode.submode;
    // In these submodes the fourth root moves a k between 0 and 1 closer to 1, so the camera turns
    // more slowly: 0.0625 becomes 0.5.
    if (state >= 11 && state <= 13) k = root(root(k));
    float unit[4];
    for (int i = 0; i < 4; i++) unit[i] = dvd(input->velocity[i], input->speed);
    vblend(core->direction, unit, sub(1.0f, k), core->direction, k);
  }
  const float l = len3(core->direction);
  const float r0 = x87_rcp_estimate_f32(l);
  // One Newton step on the estimated reciprocal of the length, which brings travel_direction close
  // to unit length.
  const float r = sub(mul(2.0f, r0), mul(l, mul(r0, r0)));
  vscale(input->travel_direction, core->direction, r);
  return 0;
}

int chase_distance_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* g, const float up[4]) {
  if (!chase || !chase->core || !input || !g || !up) return 22;
  CameraCore* core = chase->core;
  // The goal grows with the excess speed to the power 1.5 and stays between one and five times the
  // base, so a base of 200 allows 200 to 1000 before the charge boost.
  const float e = maxf(0.0f, sub(input->speed, g->distance_speed_floor));
  float h = add(g->distance_base, mul(mul(mul(e, root(e)), g->distance_speed_gain), 0.0001f));
  h = clampf(h, g->distance_base, mul(5.0f, g->distance_base));
  // Only a rising charge sets the boost. A held or falling charge leaves it to the fixed decay
  // below, which stops at zero.
  if (input->charge > chase->last_charge) chase->charge_boost = mul(root(input->charge), g->charge_distance_gain);
  chase->last_charge = input->charge;
  chase->charge_boost = maxf(0.0f, sub(chase->charge_boost, g->charge_distance_decay));
  const float u = add(chase->charge_boost, h);
  const float rate = u < chase->distance ? g->distance_rate_shrink : g->distance_rate_grow;
  // A rate of 0.9 with distance 200 and goal 300 gives 210. Pulling in and backing off have
  // separate rates.
  chase->distance = add(mul(sub(1.0f, rate), u), mul(rate, chase->distance));
  float back[4];
  vscale(back, input->travel_direction, dvd(chase->distance, len3(input->travel_direction)));
  // Places the eye afresh from the target, discarding the previous eye. The height, recovery and
  // later steps build on this position, so it has to come before them.
  vsub(core->eye, core->target, back);
  return chase_camera_check_distance(chase, up);
}

int chase_height_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* g, float height_rate,
                      const float up[4]) {
  if (!chase || !chase->core || !input || !g || !up) return 22;
  CameraCore* core = chase->core;
  const float speed = input->speed;
  const float c = maxf(0.0f, sub(speed, 1388.8889f));
  float b;
  if (speed < 833.3334f) b = 0.0f;
  else if (speed > 1666.6667f) b = 1.0f;
  else b = dvd(sub(speed, 833.3334f), sub(1666.6667f, 833.3334f));
  // Squaring makes steering fade in gently with speed: 1250 lies halfway along the ramp, giving b
  // 0.5 and a weight of 0.25.
  const float h = mul(b, b);
  // Steer is centred on 0.5. In the air the last ground value is held, so steering there does not
  // move the eye's height.
  const float a = input->airborne ? chase->held_height_steer : mul(mul(sub(input->steer, 0.5f), h), g->height_steer_gain);
  chase->held_height_steer = a;
  const float m = mul(root(input->charge), g->height_charge_gain);
  // Steering and charge do not add up; the larger one counts. At rest the goal is minus
  // height_base, and since the offset is subtracted from the eye, a negative value raises it.
  const float goal = add(sub(mul(mul(mul(c, root(c)), g->height_speed_gain), 0.0001f), g->height_base), a >= m ? a : m);
  chase->height_offset = add(mul(sub(1.0f, height_rate), goal), mul(height_rate, chase->height_offset));
  float drop[4];
  vscale(drop, up, chase->height_offset);
  vsub(core->eye, core->eye, drop);
  return chase_camera_check_distance(chase, up);
}

int chase_zoom_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* g, const float up[4]) {
  if (!chase || !chase->core || !input || !g || !up) return 22;
  const float f = add(mul(mul(mul(input->speed, input->speed), g->zoom_speed_gain), 1e-7f), 1.0f);
  const float h = add(mul(sub(g->zoom_charge_gain, 1.0f), input->charge), f);
  float rate;
  // A rate of 1 freezes the zoom in the air. At 0.999 only a thousandth of the gap closes per
  // step, while the idle mode uses the profile's rate. The goal is 1 without speed or charge.
  if (input->airborne) rate = 1.0f;
  else if (input->rider_mode == MODE_IDLE) rate = g->zoom_rate;
  else rate = 0.999f;
  chase->zoom = add(mul(sub(1.0f, rate), h), mul(rate, chase->zoom));
  chase->fov = mul(mul(chase->zoom, g->zoom_scale), kQuarterPi);
  return chase_camera_check_distance(chase, up);
}

int chase_recovery_step(ChaseState* chase, const ChaseInput* input, const CameraTuning* t, const float up[4]) {
  if (!chase || !chase->core || !input || !t || !up) return 22;
  CameraCore* core = chase->core;
  // In mode 5 the eye's offset from the target is saved on each step. Once the mode ends, the eye
  // is blended from that offset to its normal place over recovery_time, so it does not jump.
  if (input->in_mode5) {
    vsub(chase->saved_offset, core->target, core->eye);
    chase->recovery_timer = 0.0f;
  } else if (chase->recovery_timer < 5.0f) {
    chase->recovery_timer = add(chase->recovery_timer, kTick);
    if (chase->recovery_timer < t->recovery_time) {
      const float s = smooth(dvd(chase->recovery_timer, t->recovery_time));
      float kept[4];
      vsub(kept, core->target, chase->saved_offset);
      vblend(core->eye, kept, sub(1.0f, s), core->eye, s);
    }
  }
  vcopy(chase->last_bone_position, input->bone_position);
  // The drift closes in on drift5_goal during mode 5 and is scaled by drift_rate on each step
  // afterwards.
  if (input->in_mode5)
    chase->vertical_drift = add(mul(sub(1.0f, t->drift5_rate), t->drift5_goal), mul(t->drift5_rate, chase->vertical_drift));
  else
    chase->vertical_drift = mul(t->drift_rate, chase->vertical_drift);
  core->eye[2] = add(core->eye[2], chase->vertical_drift);
  return chase_camera_check_distance(chase, up);
}

int chase_target_lift_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* g, const float up[4]) {
  if (!chase || !chase->core || !input || !g || !up) return 22;
  CameraCore* core = chase->core;
  // Zero up to 1388.89, 0.5 at about 2361 and 1 from about 3333 on.
  const float d = minf(1.0f, mul(maxf(0.0f, sub(input->speed, 1388.8889f)), 0.00051428570f));
  const float s = input->airborne ? chase->held_lift_steer : input->steer;
  chase->held_lift_steer = s;
  const float goal =
      add(add(add(mul(g->lift_charge_gain, input->charge), mul(d, g->lift_speed_gain)), mul(s, g->lift_steer_gain)),
          g->lift_base);
  chase->target_lift = add(mul(sub(1.0f, g->lift_rate), goal), mul(g->lift_rate, chase->target_lift));
  float lift[4];
  vscale(lift, up, chase->target_lift);
  // The height step has already used the bare bone position, so raising the target here tilts the
  // view without moving the eye.
  vadd(core->target, core->target, lift);
  return chase_camera_check_distance(chase, up);
}

// ---- the chase ------------------------------------------------------------------------------------------

int chase_camera_step(CameraCore* core, uint32_t tick) {
  if (!ready(core)) return 22;
  CameraTuning* t = core->tuning;
  const CameraProfile* p = core->profile;
  const CameraWorldFrame* fr = core->frame;
  const float* up = fr->axis_up;
  ChaseState* ch = &core->chase;
  ChaseInput in;
  // Must come first: the later steps read this input, and it records the eye as the previous step
  // left it.
  int rc = chase_input_gather(core, &t->chase_slopes, fr->rest_direction, core->vec_three, core->vec_half, &in);
  if (rc) return rc;
  if ((rc = chase_air_track(core, &in, tick))) return rc;
  // Drops last tick's lift and projection, so the lift does not add up from tick to tick.
  vcopy(core->target, in.bone_position);
  const float gates[4] = {t->angle_dead_zone, t->angle_full, t->fast_rate, t->slow_rate};
  if ((rc = chase_direction_update(core, &in, gates))) return rc;
  if ((rc = chase_distance_step(ch, &in, p, up))) return rc;
  if ((rc = chase_height_step(ch, &in, p, t->height_rate, up))) return rc;
  if ((rc = chase_zoom_step(ch, &in, p, up))) return rc;
  core->lens.fov = ch->fov;
  // Kind 0 alone gets the recovery step. Kind 2 skips the jump, launch and push stages and goes
  // straight to the still blend, and kind 1 stops after the motion push.
  if (p->kind == 0 && (rc = chase_recovery_step(ch, &in, t, up))) return rc;
  if ((rc = chase_target_lift_step(ch, &in, p, up))) return rc;
  if (p->kind == 2) return chase_end_still_blend(&core->end_stages, &in, t->end3_a, t->end3_b, t->end3_c, up);
  const ChaseJumpGroup jg = {p->jump_amp_takeoff, p->jump_amp_scale, p->jump_damping};
  const ChasePublishedJump pj = {&t->published_jump_a, &t->published_jump_b, &t->jump_published};
  const ChasePublishedLaunch pl = {&t->published_launch, &t->launch_published};
  if ((rc = chase_jump_step(&core->jump, &in, t, &jg, &pj, up, fr->rest_direction))) return rc;
  if ((rc = chase_launch_step(&core->launch, &in, p->launch_return_time, t->launch_curve, &pl, up))) return rc;
  if ((rc = chase_end_motion_push(&core->end_stages, &in, p->end_a, t->end_rate_1, up, k_zero))) return rc;
  if (p->kind == 1) return 0;
  if ((rc = chase_end_flag_push(&core->end_stages, p->end_b, p->end_c, p->end_d, t->end_rate_2, up, core->vec_three,
                                core->vec_half)))
    return rc;
  return chase_end_still_blend(&core->end_stages, &in, t->end3_a, t->end3_b, t->end3_c, up);
}

// Returns the running state to a start behind the rider. A player index that is not this camera's
// is ignored with 0, so a call for one player leaves other cameras alone.
int chase_camera_reset(CameraCore* core, int32_t player_index, float height) {
  if (!ready(core)) return 22;
  if (player_index != player_of(core)) return 0;
  const RiderBody* b = subject_body(core->rider);
  if (!b) return 120;
  ChaseState* ch = &core->chase;
  ch->needs_restart = 0;
  core->shake_active = 0;
  core->shake.fade = 0.0f;
  ch->zoom = 1.0f;
  // Past the 5 second limit, so no recovery blend runs after a reset.
  ch->recovery_timer = 10.0f;
  ch->height_offset = height;
  ch->target_lift = 0.0f;
  core->launch_straight_up = 0;
  core->launch_started = 0;
  core->jump_active = 0;
  core->last_air_tick = 0;
  core->launch_countdown = -1;
  vcopy(core->direction, b->forward_axis);
  // A slow rider's gather falls back on this value. The forward axis gives it a direction to take
  // the slope from, where zero would have none.
  vcopy(core->stored_velocity, b->forward_axis);
  vscale(core->fallback_velocity, b->forward_axis, 2.0f);
  vcopy(core->smoothed_horizontal_velocity, b->velocity);
  core->smoothed_horizontal_velocity[2] = 0.0f;
  // Old errors would keep steering the new direction through the five-entry sum, so the whole
  // filter history goes.
  memset(core->error_raw, 0, sizeof core->error_raw);
  memset(core->error_filtered, 0, sizeof core->error_filtered);
  memset(core->error_delta, 0, sizeof core->error_delta);
  core->ring_index = 0;
  ChaseEndState* e = &core->end_stages;
  vscale(e->still_offset, b->forward_axis, 250.0f);
  e->push_weight = 0.0f;
  e->still_ramp = 0.5f;
  e->still_state = 1;
  ch->held_height_steer = 0.0f;
  ch->held_lift_steer = 0.0f;
  ch->vertical_drift = 0.0f;
  ch->charge_boost = 0.0f;
  ChaseJumpState* j = &core->jump;
  j->elapsed = 0.0f;
  j->duration = 0.0f;
  j->out_a = j->out_b = j->out_c = j->out_d = 0.0f;
  j->timer_cd = 0.0f;
  j->cd_playing = 0;
  j->damping = 0.92f;
  j->ramp = 1.0f;
  j->settled = 1;
  ChaseLaunchState* l = &core->launch;
  vcopy(l->axis, core->frame->rest_direction);
  l->timer = l->duration = l->return_timer = l->blend_timer = l->blend_length = 0.0f;
  core->launch_timer = 0.0f;
  return 0;
}

// The first step and pitch pass settle eye, target and lens after the reset. The profile's reset
// direction is set only then, because the first step would have turned it, and the second step
// places the eye along it.
int chase_camera_restart(CameraCore* core, int32_t player_index, uint32_t tick) {
  if (!ready(core)) return 22;
  if (player_index != player_of(core)) return 0;
  const CameraProfile* p = core->profile;
  const CameraTuning* t = core->tuning;
  int rc = chase_camera_reset(core, player_index, p->reset_height);
  if (!rc) rc = chase_camera_step(core, tick);
  if (!rc)
    rc = chase_camera_limit_pitch(&core->angles, &core->chase, &core->lens, core->frame, t->chase_lag_limit_a,
                                  t->chase_lag_limit_b, p->pitch_rate_a, p->pitch_rate_b);
  if (!rc) rc = camera_core_set_direction(core, p->reset_forward, p->reset_down);
  if (!rc) rc = chase_camera_step(core, tick);
  return rc;
}

int chase_camera_update(CameraCore* core, uint32_t tick) {
  if (!ready(core)) return 22;
  int rc = 0;
  // The reset inside the restart clears needs_restart. If a check fails again during the restart,
  // the flag is set anew and the next update repeats it.
  if (core->chase.needs_restart) rc = chase_camera_restart(core, player_of(core), tick);
  if (!rc) rc = chase_camera_step(core, tick);
  if (!rc) {
    const CameraProfile* p = core->profile;
    const CameraTuning* t = core->tuning;
    // Runs after the step because it needs the final eye and target, and it is what hands the eye
    // to the lens.
    rc = chase_camera_limit_pitch(&core->angles, &core->chase, &core->lens, core->frame, t->chase_lag_limit_a,
                                  t->chase_lag_limit_b, p->pitch_rate_a, p->pitch_rate_b);
  }
  return rc;
}
