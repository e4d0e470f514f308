/*
 * Builds three kinds of camera mode around a shared CameraCore and connects each to the generic
 * CameraMode interface through a table of operations. A maker allocates the mode, binds its core
 * to the subject and registers a retarget handler for its table. From then on start, reset and
 * update change the core, and evaluate copies the finished view out of it. The follow and chase
 * modes forward to their own restart and update functions, while the direction mode computes its
 * placement here from a heading fixed at creation.
 */
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/float/float_math.h"
#include "scene/camera/camera_kinds.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kInverseTwoPi = 0.15915494f;
// Period of the direction camera's swing in updates. The phase calculation divides by 1100.0f, so
// the two numbers must change together.
constexpr int32_t kWobbleTicks = 1100;

// A core without a rider yields -1, which can match only a restart request for index -1.
int32_t own_index(const CameraCore* core) { return core->rider ? core->rider->select.player_index : -1; }

// x - floor(x / 2pi + 0.5) * 2pi, into [-pi, pi).
float wrap(float x) { return sub(x, mul(float_floor(add(mul(x, kInverseTwoPi), 0.5f)), kTwoPi)); }

// A core that watches some other rider is left alone and reports success, so a retarget can be
// offered to a camera without first checking whom it follows.
int retarget_core(CameraCore* core, Rider* old_subject, Rider* new_subject) {
  if (core->rider != old_subject) return 0;
  return camera_rider_ref_set(&core->rider, new_subject);
}

// Every kind here is made the same way: a zeroed mode, its core bound to the subject with
// the request's profile block.
template <class M>
int make_core_mode(const CameraModeMakeArgs* args, const CameraModeOps* ops, M** out, CameraCore* (*core_of)(M*)) {
  if (!args || !out || !args->request) return 22;
  if (!args->tuning) return 22;
  M* m = static_cast<M*>(calloc(1, sizeof(M)));
  if (!m) return 12;
  // The core sits at a different place in each mode type, so the caller supplies the accessor.
  CameraCore* core = core_of(m);
  int rc = camera_core_init(core, args->subject, args->tuning, args->frame, args->constant_a, args->constant_b);
  if (rc) {
    free(m);
    return rc;
  }
  // A negative profile keeps whatever camera_core_init set up; the direction mode passes -1 for
  // this.
  if (args->request->profile >= 0) core->profile = &args->tuning->profiles[args->request->profile];
  m->head.ops = ops;
  m->head.code = args->request->code;
  *out = m;
  return 0;
}

}  // namespace

// Only reads the core, so the sample shows the state left by the last update or restart. The
// blended flag is cleared because this view comes from a single camera.
int camera_core_evaluate(const CameraCore* core, CameraSample* out) {
  if (!core || !out) return 22;
  memcpy(out->eye, core->lens.eye, sizeof out->eye);
  memcpy(out->orientation, core->lens.orientation, sizeof out->orientation);
  out->fov = core->lens.fov;
  out->near_distance = core->lens.near_distance;
  out->far_distance = core->lens.far_distance;
  memcpy(out->target, core->target, sizeof out->target);
  out->blended = 0;
  return 0;
}

// ---- 'B': the follow camera -----------------------------------------------------------------------

namespace {

CameraCore* follow_core(CameraFollowMode* m) { return &m->follow.core; }
// The cast relies on head being the first member of the mode, since the makers hand out the
// address of head as the CameraMode pointer. The same holds for the other two modes.
CameraFollowMode* as_follow(CameraMode* m) { return reinterpret_cast<CameraFollowMode*>(m); }

int follow_start(CameraMode* m, uint32_t) {
  return follow_camera_restart(&as_follow(m)->follow, own_index(&as_follow(m)->follow.core));
}
// Reset passes on the index it was given, while start passes the camera's own index.
int follow_reset(CameraMode* m, uint32_t rider, uint32_t) {
  return follow_camera_restart(&as_follow(m)->follow, (int32_t)rider);
}
// Releases what the core holds but does not free the mode's memory; the failure path in
// camera_mode_direction_create shows the two as separate steps.
int follow_release(CameraMode* m) { return camera_core_release(&as_follow(m)->follow.core); }
int follow_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  return camera_core_evaluate(&as_follow(m)->follow.core, out);
}
int follow_update(CameraMode* m, uint32_t, uint32_t) { return follow_camera_update(&as_follow(m)->follow); }
// This and the target accessor return pointers into the live core, so a write through them appears
// in the next evaluate, and they become invalid once the mode is freed.
float* follow_lens(CameraMode* m) { return &as_follow(m)->follow.core.lens.fov; }
float* follow_target(CameraMode* m) { return as_follow(m)->follow.core.target; }
int follow_retarget(CameraMode* m, Rider* a, Rider* b) { return retarget_core(&as_follow(m)->follow.core, a, b); }

// The entries are positional and must keep the member order of CameraModeOps. Retarget has no slot
// here and is registered separately, with the address of this table as its key.
const CameraModeOps kFollowOps = {follow_start,  follow_reset, follow_release, follow_evaluate,
                                  follow_update, follow_lens,  follow_target};

}  // namespace

int camera_make_follow(const CameraModeMakeArgs* args, CameraMode** out) {
  CameraFollowMode* m = nullptr;
  int rc = make_core_mode(args, &kFollowOps, &m, follow_core);
  if (rc) return rc;
  // Registered only after the mode exists; each further camera of this kind repeats the call with
  // the same pair.
  camera_mode_retarget_register(&kFollowOps, follow_retarget);
  *out = &m->head;
  return 0;
}

// ---- 'D': along a fixed direction -------------------------------------------------------------------

namespace {

CameraCore* direction_core(CameraDirectionMode* m) { return &m->core; }
CameraDirectionMode* as_direction(CameraMode* m) { return reinterpret_cast<CameraDirectionMode*>(m); }

int direction_start(CameraMode* m, uint32_t) {
  return camera_mode_direction_restart(as_direction(m), own_index(&as_direction(m)->core));
}
int direction_reset(CameraMode* m, uint32_t rider, uint32_t) {
  return camera_mode_direction_restart(as_direction(m), (int32_t)rider);
}
int direction_release(CameraMode* m) { return camera_core_release(&as_direction(m)->core); }
int direction_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  return camera_core_evaluate(&as_direction(m)->core, out);
}
int direction_update(CameraMode* m, uint32_t, uint32_t) { return camera_mode_direction_update(as_direction(m)); }
float* direction_lens(CameraMode* m) { return &as_direction(m)->core.lens.fov; }
float* direction_target(CameraMode* m) { return as_direction(m)->core.target; }
int direction_retarget(CameraMode* m, Rider* a, Rider* b) { return retarget_core(&as_direction(m)->core, a, b); }

const CameraModeOps kDirectionOps = {direction_start,  direction_reset, direction_release, direction_evaluate,
                                     direction_update, direction_lens,  direction_target};

}  // namespace

// The heading is chosen once, here: the rider's velocity when its length exceeds 1, otherwise the
// rider's forward vector, flattened and normalised. Later updates swing around it without changing
// it, and a retarget to another rider keeps it. The slot must hold null on entry and is written
// only on success.
int camera_mode_direction_create(Rider* subject, CameraTuning* tuning, CameraWorldFrame* frame,
                                 const float* constant_a, const float* constant_b, CameraMode** slot) {
  if (!slot || !tuning || *slot) return 22;
  if (!frame || !constant_a || !constant_b) return 22;
  // The request can live on the stack because make_core_mode reads only its code and profile and
  // keeps no pointer to it.
  const CameraModeRequest request = {CAMERA_FAMILY_CORE_DIRECTION, 'D', 'D', -1, 0.0f};
  const CameraModeMakeArgs args = {subject, tuning, frame, constant_a, constant_b, &request};
  CameraDirectionMode* m = nullptr;
  int rc = make_core_mode(&args, &kDirectionOps, &m, direction_core);
  if (rc) return rc;
  CameraCore* core = &m->core;
  float v[4], d[4];
  if ((rc = camera_core_rider_velocity(core, v)) || (rc = camera_core_rider_forward(core, d))) {
    camera_core_release(core);
    free(m);
    return rc;
  }
  // The length over all four lanes.
  const float q = add(dot3(v, v), mul(v[3], v[3]));
  // The threshold also keeps a rider at rest, with q at 0, away from the reciprocal square root.
  if (root(q) > 1.0f) {
    // One Newton-Raphson step sharpens the estimate of 1/sqrt(q), which requires 3 in the lanes of
    // constant_a and 0.5 in those of constant_b. For q = 4 and r0 = 0.5 the factor is 0.5 * (3 - 4
    // * 0.25) * 0.5 = 0.5, which brings a velocity of length 2 to length 1.
    const float r0 = x87_rsqrt_estimate_f32(q);
    for (int i = 0; i < 4; i++) d[i] = mul(v[i], mul(mul(constant_b[i], sub(constant_a[i], mul(mul(q, r0), r0))), r0));
  }
  // Dropping the third lane can shorten the vector, so it has to be normalised again below.
  d[2] = 0.0f;
  const float l = len3(d);
  if (l > 0.01f) {
    // One Newton-Raphson step for 1/l: with l = 0.5 and an estimate of 1.9, 3.8 - 0.5 * 3.61 gives
    // 1.995, close to the exact 2.
    const float r0 = x87_rcp_estimate_f32(l);
    const float r = sub(mul(2.0f, r0), mul(l, mul(r0, r0)));
    vscale(m->direction, d, r);
  } else {
    // A nearly vertical heading has almost no length left after flattening, so the frame's x axis
    // stands in for it.
    vcopy(m->direction, frame->axis_x);
  }
  m->direction[3] = 0.0f;
  m->counter = 0;
  camera_mode_retarget_register(&kDirectionOps, direction_retarget);
  *slot = &m->head;
  return 0;
}

// The request in args is not consulted: the direction mode builds its own, with code 'D' and no
// profile. As with the function it calls, *out must be null on entry.
int camera_make_direction(const CameraModeMakeArgs* args, CameraMode** out) {
  if (!args || !out) return 22;
  return camera_mode_direction_create(args->subject, args->tuning, args->frame, args->constant_a, args->constant_b,
                                      out);
}

// Puts the target above the anchor bone and the eye behind and above the target, along the swung
// heading. Returns 120 when the rider, its race session or a usable anchor bone is absent. A call
// that gets as far as the counter moves the swing on by one step, even if the bone lookup then
// fails.
int camera_mode_direction_place(CameraDirectionMode* mode) {
  if (!mode || !mode->core.initialised) return 22;
  CameraCore* core = &mode->core;
  const CameraTuning* t = core->tuning;
  const CameraWorldFrame* fr = core->frame;
  const RaceSession* race = core->rider ? core->rider->links.race_session : nullptr;
  if (!race) return 120;
  ChaseInput in;
  int rc = chase_input_gather(core, &t->mode4.slopes, fr->rest_direction, core->vec_three, core->vec_half, &in);
  if (rc) return rc;
  // Stays within 0 to 1099, so the swing repeats without a jump.
  mode->counter = (mode->counter + 1) % kWobbleTicks;
  const float phase = wrap(mul(dvd(x87_i32_to_f32(mode->counter), 1100.0f), kTwoPi));
  // The angle follows a cosine with an amplitude of 0.75 * values[3] radians. It is at its
  // positive peak for counter 0, near zero at 275 and at its negative peak at 550.
  const float angle = wrap(mul(float_cos(phase), mul(t->mode4.values[3], 0.75f)));
  float q[4], turned[4];
  if (quat_from_axis_angle(fr->axis_up, angle, q)) return 33;
  // The rotated copy goes to turned and mode->direction stays as it was, so the swing does not
  // build up from one call to the next.
  quat_rotate_vector(q, mode->direction, turned);
  float h = t->mode4.values[1], d = t->mode4.values[2];
  // With exactly two human players the eye moves 150 further up and 200 further back.
  if (race->human_count == 2) {
    h = add(h, 150.0f);
    d = add(d, 200.0f);
  }
  const RiderControl* c = subject_control(core->rider);
  float anchor[4];
  // The anchor bone: the camera bone's lookup by the anchor's index.
  {
    // The rider's visual model takes precedence over the control's model, but the control is
    // needed in either case because it holds the anchor index.
    const ModelInstance* m = core->rider->visuals.model
                                 ? model_handle_instance(static_cast<const ModelHandle*>(core->rider->visuals.model))
                                 : (c ? c->model : nullptr);
    // The negative test must come before the unsigned comparison, and both before the index into
    // world.
    if (!c || !m || !m->world || c->anchor_bone < 0 || (uint32_t)c->anchor_bone >= m->node_count) return 120;
    vcopy(anchor, m->world[c->anchor_bone].position);
  }
  float lift[4], back[4], rise[4], at[4];
  // For an anchor at the origin, up along z, turned = (1, 0, 0), values[0] = 50, d = 400 and h =
  // 100, the target is (0, 0, 50) and the eye (-400, 0, 150).
  vscale(lift, fr->axis_up, t->mode4.values[0]);
  vadd(core->target, anchor, lift);
  vscale(back, turned, d);
  vscale(rise, fr->axis_up, h);
  vsub(at, core->target, back);
  vadd(core->eye, at, rise);
  core->eye[3] = 1.0f;
  return 0;
}

// Placement runs before the orientation and again as the last step, so eye and target end up as
// the placement computes them. A complete restart therefore advances the swing by two steps;
// neither the counter nor the heading is set back here.
int camera_mode_direction_restart(CameraDirectionMode* mode, int32_t player_index) {
  if (!mode || !mode->core.initialised) return 22;
  CameraCore* core = &mode->core;
  // A restart meant for another player is ignored and counts as success.
  if (player_index != own_index(core)) return 0;
  int rc = chase_camera_reset(core, player_index, 0.0f);
  if (!rc) rc = camera_mode_direction_place(mode);
  if (!rc) rc = chase_camera_orient(&core->angles, &core->chase, &core->lens, core->frame);
  if (!rc) rc = camera_core_set_direction(core, 100.0f, 100.0f);
  if (!rc) rc = camera_mode_direction_place(mode);
  return rc;
}

int camera_mode_direction_update(CameraDirectionMode* mode) {
  if (!mode || !mode->core.initialised) return 22;
  CameraCore* core = &mode->core;
  int rc = 0;
  // A pending restart comes first, and its failure skips the rest. After a successful one the
  // normal placement still follows, so such an update moves the swing by three steps in total.
  if (core->chase.needs_restart) rc = camera_mode_direction_restart(mode, own_index(core));
  if (!rc) rc = camera_mode_direction_place(mode);
  if (!rc) rc = chase_camera_orient(&core->angles, &core->chase, &core->lens, core->frame);
  return rc;
}

// ---- '<', '=', '>': the chase camera -------------------------------------------------------------------

namespace {

CameraCore* chase_core(CameraCoreMode* m) { return &m->core; }
CameraCoreMode* as_chase(CameraMode* m) { return reinterpret_cast<CameraCoreMode*>(m); }

// The chase camera passes the tick on to its restart and update, which the other two modes ignore.
int chase_start(CameraMode* m, uint32_t tick) {
  return chase_camera_restart(&as_chase(m)->core, own_index(&as_chase(m)->core), tick);
}
int chase_reset(CameraMode* m, uint32_t rider, uint32_t tick) {
  return chase_camera_restart(&as_chase(m)->core, (int32_t)rider, tick);
}
int chase_release(CameraMode* m) { return camera_core_release(&as_chase(m)->core); }
int chase_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  return camera_core_evaluate(&as_chase(m)->core, out);
}
int chase_update(CameraMode* m, uint32_t tick, uint32_t) { return chase_camera_update(&as_chase(m)->core, tick); }
float* chase_lens(CameraMode* m) { return &as_chase(m)->core.lens.fov; }
float* chase_target(CameraMode* m) { return as_chase(m)->core.target; }
int chase_retarget(CameraMode* m, Rider* a, Rider* b) { return retarget_core(&as_chase(m)->core, a, b); }

const CameraModeOps kChaseOps = {chase_start, chase_reset, chase_release, chase_evaluate,
                                 chase_update, chase_lens,  chase_target};

}  // namespace

// The chase kinds share this maker and table; what tells them apart is the code and profile that
// make_core_mode takes from the request.
int camera_make_chase(const CameraModeMakeArgs* args, CameraMode** out) {
  CameraCoreMode* m = nullptr;
  int rc = make_core_mode(args, &kChaseOps, &m, chase_core);
  if (rc) return rc;
  camera_mode_retarget_register(&kChaseOps, chase_retarget);
  *out = &m->head;
  return 0;
}
