/*
 * Runs the special camera shots that a record describes: a rail camera that slides along a line
 * beside the rider, a fly-through along a prepared path, and a tracking shot whose eye is placed
 * behind the rider and then turns to follow. Creation copies the record and picks the kind, and
 * the function table sends start, reset and update to that kind's own restart and step. Each step
 * writes eye and target into the embedded camera core, and evaluation turns them into a sample. A
 * restart has to come before the first tracking step, because only the restart places the eye from
 * the rider.
 */
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/float/float_math.h"
#include "host/float/x87_expr.h"
#include "scene/camera/camera_feature_shot.h"
#include "scene/camera/camera_kinds.h"
#include "scene/camera/camera_tuning.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/chase_internal.h"
#include "scene/effects/scene_neighbours.h"

using namespace chase;

namespace {

constexpr float kDegree = 0.017453292f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kInverseTwoPi = 0.15915494f;

// Words of the record ('[' and '\' share the slots with their own meanings).
enum : uint32_t {
  W_DISTANCE = 4,  // '[' ; '\' field of view
  W_FOV = 5,       // '[' ; '\' forward offset of the aim point
  W_HEIGHT = 6,    // '[' ; '\' duration
  W_TILT = 7,      // '[' ; '\' aim height
  W_FORWARD = 8,   // '['
  W_AIM = 10,      // '[': the absolute aim point
};

// Modes are recognised by their ops pointer, and others give null. The cast needs head to stay the
// first member, since the slot holds the address of head.
CameraFeatureMode* as_feature(CameraMode* m) {
  return m && m->ops == &camera_feature_mode_ops ? reinterpret_cast<CameraFeatureMode*>(m) : nullptr;
}

// The record is raw bytes; memcpy reads a word at any alignment without breaking aliasing rules.
float word(const CameraFeatureMode* m, uint32_t i) {
  float v;
  memcpy(&v, m->record + 4 * i, 4);
  return v;
}
uint32_t word_bits(const CameraFeatureMode* m, uint32_t i) {
  uint32_t v;
  memcpy(&v, m->record + 4 * i, 4);
  return v;
}

// x - floor(x / 2pi + 0.5) * 2pi, into [-pi, pi).
float wrap(float x) { return sub(x, mul(float_floor(add(mul(x, kInverseTwoPi), 0.5f)), kTwoPi)); }

// The shots place themselves in course space; the views turn them into the renderer's axes.
const float* base_of(const CameraWorldFrame* f) { return f->orientation_base; }
void axes_of(const CameraWorldFrame* f, float axes[3][4]) {
  vcopy(axes[0], f->axis_x);
  vcopy(axes[1], f->axis_y);
  vcopy(axes[2], f->axis_up);
}

// Gives -1 without a rider.
int32_t own_index(const CameraCore* core) { return core->rider ? core->rider->select.player_index : -1; }

// Pitch is positive when the target lies above the eye, the opposite of CameraAngles. Eye (0, 0,
// 100) and target (100, 0, 0) give heading 0 and pitch -pi/4.
void aim_angles(const float eye[4], const float target[4], float* heading, float* pitch) {
  float d[4];
  vsub(d, target, eye);
  *heading = float_atan2(d[1], d[0]);
  *pitch = float_atan2(d[2], root(add(mul(d[0], d[0]), mul(d[1], d[1]))));
}

// bone + up * height + forward * ahead.
int rider_point(const CameraCore* core, float height, float ahead, float out[4]) {
  float bone[4], f[4];
  if (int rc = subject_bone(core->rider, bone)) return rc;
  if (int rc = camera_core_rider_forward(core, f)) return rc;
  float a[4];
  vblend(a, core->frame->axis_up, height, f, ahead);
  vadd(out, bone, a);
  out[3] = 1.0f;
  return 0;
}

// ---- 'C': the rail camera ----------------------------------------------------------------------

const float* rail_values(const CameraCore* core) { return core->tuning->mode2.values; }

// Drops the rider's bone onto the rail line and shifts the result by v[7] towards rail[1]. With
// rail[0] at x 0, rail[1] at x 100, the bone at x 30 and v[7] = 10, e is (-1, 0, 0), k is -30 - 10
// = -40 and the eye lands at x 40. k is not clamped, so the eye can run past either end of the
// rail.
int rail_place(CameraFeatureMode* m) {
  CameraCore* core = &m->core;
  const float* v = rail_values(core);
  float bone[4];
  if (int rc = subject_bone(core->rider, bone)) return rc;
  float e[4], ab[4];
  vsub(ab, m->rail[0], m->rail[1]);
  ab[3] = 0.0f;
  vnormalise(e, ab, core->vec_three, core->vec_half);
  e[3] = 0.0f;
  float ba[4];
  vsub(ba, bone, m->rail[0]);
  ba[3] = 0.0f;
  const float k = sub(dvd(dot3(ba, e), dot3(e, e)), v[7]);
  float step[4];
  vscale(step, e, k);
  vadd(core->eye, m->rail[0], step);
  core->eye[3] = 1.0f;
  float lift[4];
  // The target is the bone raised by v[8]; only the eye is bound to the rail.
  vscale(lift, core->frame->axis_up, v[8]);
  vadd(core->target, bone, lift);
  core->target[3] = 1.0f;
  return 0;
}

int rail_step(CameraFeatureMode* m) {
  CameraCore* core = &m->core;
  const float* v = rail_values(core);
  ChaseInput in;
  if (int rc = chase_input_gather(core, &core->tuning->mode2.slopes, core->frame->rest_direction, core->vec_three,
                                  core->vec_half, &in))
    return rc;
  // The tuning value counts in units of pi/4, so 1.0 gives a field of view of about 0.785 radians.
  core->lens.fov = mul(v[10], kQuarterPi);
  if (int rc = rail_place(m)) return rc;
  float d[4];
  vsub(d, core->target, core->eye);
  d[3] = 0.0f;
  const float dist = len3(d);
  // Beyond v[9] the eye is drawn in along the line of sight and so leaves the rail. At a distance
  // of 800 with v[9] = 500, d is scaled by 0.625 and the eye ends 500 from the target. The next
  // step starts from the rail again, so the pull does not add up.
  if (dist >= 1.0f && dist > v[9]) {
    float back[4];
    vscale(back, d, dvd(v[9], dist));
    vsub(core->eye, core->target, back);
    core->eye[3] = 1.0f;
  }
  return 0;
}

int rail_limit_pitch(CameraFeatureMode* m) {
  CameraCore* core = &m->core;
  const float* v = rail_values(core);
  return chase_camera_limit_pitch(&core->angles, &core->chase, &core->lens, core->frame, v[0], v[1], v[5], v[6]);
}

// Eye and target are placed before the core is reset, so the reset does not meet those of an
// earlier shot. The last step places them once more after the direction has been set.
int rail_restart(CameraFeatureMode* m, int32_t rider) {
  CameraCore* core = &m->core;
  const float* v = rail_values(core);
  if (int rc = rail_place(m)) return rc;
  if (int rc = chase_camera_reset(core, rider, v[4])) return rc;
  if (int rc = rail_step(m)) return rc;
  if (int rc = rail_limit_pitch(m)) return rc;
  if (int rc = camera_core_set_direction(core, v[2], v[3])) return rc;
  return rail_step(m);
}

// ---- 'K': the fly-through -----------------------------------------------------------------------

int fly_step(CameraFeatureMode* m) {
  // The path supplies only the eye. The target is worked out from the rider on each step, so the
  // view keeps turning towards the rider as the eye moves.
  CameraCore* core = &m->core;
  if (int rc = camera_flythrough_step(&m->fly)) return rc;
  vcopy(core->eye, m->fly.eye);
  core->eye[3] = 1.0f;
  return rider_point(core, m->aim_height, m->aim_forward, core->target);
}

// Takes a step on both sides of the orientation, so one restart calls camera_flythrough_step
// twice.
int fly_restart(CameraFeatureMode* m, int32_t rider) {
  CameraCore* core = &m->core;
  if (int rc = chase_camera_reset(core, rider, 0.0f)) return rc;
  if (int rc = fly_step(m)) return rc;
  if (int rc = chase_camera_orient(&core->angles, &core->chase, &core->lens, core->frame)) return rc;
  return fly_step(m);
}

// ---- '[': the tracking shot ------------------------------------------------------------------------

void refresh(CameraFeatureMode* m, int with_tilt) {
  // Distance and tilt matter only when the eye is placed, in tracking_restart; height, forward and
  // field of view take effect on each step. That is why a plain step can leave the tilt out.
  m->distance = word(m, W_DISTANCE);
  m->core.lens.fov = word(m, W_FOV);
  m->height = word(m, W_HEIGHT);
  if (with_tilt) m->tilt = word(m, W_TILT);
  m->forward = word(m, W_FORWARD);
}

int aim_point(CameraFeatureMode* m, float out[4]) {
  // Tested as bits, not as a float, so any nonzero pattern selects the record's fixed point.
  if (word_bits(m, CAMERA_SPECIAL_ABSOLUTE) != 0) {
    for (uint32_t k = 0; k < 3; k++) out[k] = word(m, W_AIM + k);
    out[3] = 1.0f;
    return 0;
  }
  return rider_point(&m->core, m->height, m->forward, out);
}

int constrain(CameraFeatureMode* m) {
  float axes[3][4];
  axes_of(m->core.frame, axes);
  return camera_special_constrain_eye(base_of(m->core.frame), axes, m->record, m->core.eye);
}

// Nothing here moves the eye along with the rider: it stays where the restart put it unless the
// constraint shifts it. The angles come last because they must be measured from the constrained
// eye.
int tracking_step(CameraFeatureMode* m) {
  refresh(m, 0);
  CameraCore* core = &m->core;
  if (int rc = aim_point(m, core->target)) return rc;
  if (int rc = constrain(m)) return rc;
  aim_angles(core->eye, core->target, &m->view_heading, &m->view_pitch);
  return 0;
}

// Places the eye behind the rider on a line set by the rider's heading, the tilt and a share of
// the rider's slope. On level ground with tilt 20 and distance 400, p is about -0.349, so the eye
// sits about 376 behind the rider's point and 137 above it. Returns 33 when a sine or cosine
// cannot be formed.
int tracking_restart(CameraFeatureMode* m) {
  refresh(m, 1);
  CameraCore* core = &m->core;
  float q[4], f[4], from[4];
  if (int rc = aim_point(m, q)) return rc;
  if (int rc = camera_core_rider_forward(core, f)) return rc;
  const float h = wrap(float_atan2(f[1], f[0]));
  const float slope = float_atan2(f[2], root(add(mul(f[0], f[0]), mul(f[1], f[1]))));
  const float p = wrap(sub(-mul(m->tilt, kDegree), mul(slope, m->tilt_share)));
  float ch = 0, sh = 0, cp = 0, sp = 0;
  if (!x87_sincos_f32(h, &ch, &sh) || !x87_sincos_f32(-p, &cp, &sp)) return 33;
  // The eye trails the rider's point even when the shot aims at a fixed point.
  if (int rc = rider_point(core, m->height, m->forward, from)) return rc;
  const float dir[4] = {mul(cp, ch), mul(cp, sh), -sp, 0.0f};
  float back[4];
  vscale(back, dir, m->distance);
  vsub(core->eye, from, back);
  core->eye[3] = 1.0f;
  if (int rc = tracking_step(m)) return rc;
  // Constrained a second time after the step, so the eye may have moved again; the angles are
  // therefore measured afresh from it to q.
  if (int rc = constrain(m)) return rc;
  vcopy(core->target, q);
  aim_angles(core->eye, q, &m->view_heading, &m->view_pitch);
  return 0;
}

// ---- the table ------------------------------------------------------------------------------------

int restart(CameraFeatureMode* m, int32_t rider) {
  if (!m->core.rider) return 120;
  // A restart meant for another player is a success that changes nothing, so a reset can be
  // offered to modes of either rider.
  if (rider != own_index(&m->core)) return 0;
  switch (m->head.code) {
    case CAMERA_FEATURE_RAIL: return rail_restart(m, rider);
    case CAMERA_FEATURE_FLYBY: return fly_restart(m, rider);
    default: return tracking_restart(m);
  }
}

int feature_start(CameraMode* mode, uint32_t) {
  CameraFeatureMode* m = as_feature(mode);
  if (!m) return 22;
  return restart(m, own_index(&m->core));
}

int feature_reset(CameraMode* mode, uint32_t rider, uint32_t) {
  CameraFeatureMode* m = as_feature(mode);
  if (!m) return 22;
  return restart(m, (int32_t)rider);
}

// Frees what the mode holds but not the mode's own memory, which stays with the caller.
int feature_release(CameraMode* mode) {
  CameraFeatureMode* m = as_feature(mode);
  if (!m) return 22;
  camera_flythrough_free(&m->fly);
  return camera_core_release(&m->core);
}

int feature_update(CameraMode* mode, uint32_t, uint32_t) {
  CameraFeatureMode* m = as_feature(mode);
  if (!m) return 22;
  CameraCore* core = &m->core;
  // The tracking shot returns before the restart flag is looked at; only the rail and the
  // fly-through restart from here.
  if (m->head.code == CAMERA_FEATURE_TRACKING) return tracking_step(m);
  if (core->chase.needs_restart)
    if (int rc = restart(m, own_index(core))) return rc;
  if (m->head.code == CAMERA_FEATURE_RAIL) {
    if (int rc = rail_step(m)) return rc;
    return rail_limit_pitch(m);
  }
  // The fly-through takes its angles straight from eye and target, whereas the rail goes through
  // the pitch limiter.
  if (int rc = fly_step(m)) return rc;
  return camera_view_orient(&core->angles, core, &core->lens, core->frame);
}

int feature_evaluate(CameraMode* mode, const CameraWorldFrame* frame, CameraSample* out) {
  CameraFeatureMode* m = as_feature(mode);
  if (!m || !frame || !out) return 22;
  const CameraCore* core = &m->core;
  // The rail and the fly-through keep their orientation in the core. The tracking shot keeps only
  // a heading and a pitch, so its matrix is built here.
  if (m->head.code != CAMERA_FEATURE_TRACKING) return camera_core_evaluate(core, out);
  float M[16];
  memcpy(M, base_of(frame), sizeof M);
  mat4_translate(M, core->eye);
  float r[16];
  const float* side = frame->axis_y;
  const float* up = frame->axis_up;
  // The pitch is negated for the turn about the side axis, and is multiplied in before the
  // heading. Swapping the two would tilt the view about the wrong axis.
  if (!mat4_from_axis_angle(r, side[0], side[1], side[2], -m->view_pitch)) return 33;
  mat4_premul(M, r);
  if (!mat4_from_axis_angle(r, up[0], up[1], up[2], m->view_heading)) return 33;
  mat4_premul(M, r);
  // The eye is read back from the matrix and so is in the base's axes, while the target below is
  // copied as the core holds it.
  memcpy(out->eye, M + 12, sizeof out->eye);
  mat4_to_quat(out->orientation, M);
  out->fov = core->lens.fov;
  out->near_distance = core->lens.near_distance;
  out->far_distance = core->lens.far_distance;
  vcopy(out->target, core->target);
  out->blended = 0;
  return 0;
}

// Points into the mode's own core. The rail and tracking steps write the field of view again, so a
// value stored through this pointer lasts there only until the next step.
float* feature_lens(CameraMode* mode) {
  CameraFeatureMode* m = as_feature(mode);
  return m ? &m->core.lens.fov : nullptr;
}
float* feature_target(CameraMode* mode) {
  CameraFeatureMode* m = as_feature(mode);
  return m ? m->core.target : nullptr;
}

// A mode that follows someone else, or is of another kind, returns 0 untouched. The reference goes
// through camera_rider_ref_set because the core holds a counted borrow of its rider.
int feature_retarget(CameraMode* mode, Rider* old_subject, Rider* new_subject) {
  CameraFeatureMode* m = as_feature(mode);
  if (!m || m->core.rider != old_subject) return 0;
  return camera_rider_ref_set(&m->core.rider, new_subject);
}

// The subject's gameplay as the shots need it; the replay manager's state word.
int shot_gameplay(const Rider* subject, const CameraTuning* tuning, uint32_t* state) {
  const RaceSession* race = subject ? subject->links.race_session : nullptr;
  const GameplayContext* g = race ? race->context : nullptr;
  if (!g || !g->view_set || !g->module || (const void*)g->module->camera_record != (const void*)tuning) return 120;
  const SceneReplayOps* replay = scene_neighbours()->replay;
  uint32_t active = 0;
  if (!replay || replay->manager_active(replay->context, g, &active) || !active) return 120;
  if (replay->manager_state(replay->context, g, state)) return 120;
  return 0;
}

}  // namespace

const CameraModeOps camera_feature_mode_ops = {feature_start,  feature_reset, feature_release, feature_evaluate,
                                               feature_update, feature_lens,  feature_target};

int camera_feature_mode_create(Rider* subject, CameraTuning* tuning, CameraWorldFrame* frame,
                               const float* constant_a, const float* constant_b, const void* record, int32_t code,
                               CameraMode** slot) {
  // The slot must be empty, so a mode already in it is never overwritten and lost. It is filled
  // only at the very end, once nothing can fail any more.
  if (!subject || !tuning || !frame || !constant_a || !constant_b || !record || !slot || *slot) return 22;
  if (camera_special_check_record(record, code)) return 22;
  uint32_t state = 0;
  if (int rc = shot_gameplay(subject, tuning, &state)) return rc;
  CameraFeatureMode* m = static_cast<CameraFeatureMode*>(calloc(1, sizeof(CameraFeatureMode)));
  if (!m) return 12;
  if (int rc = camera_core_init(&m->core, subject, tuning, frame, constant_a, constant_b)) {
    free(m);
    return rc;
  }
  memcpy(m->record, record, sizeof m->record);
  m->head.ops = &camera_feature_mode_ops;
  const uint32_t selector = word_bits(m, CAMERA_SPECIAL_SELECTOR);
  if (code == '\\')
    m->head.code = CAMERA_FEATURE_FLYBY;
  else
    m->head.code = selector == 2 && (state == 0 || state >= 10) ? CAMERA_FEATURE_RAIL : CAMERA_FEATURE_TRACKING;
  float axes[3][4];
  axes_of(frame, axes);
  int rc = 0;
  if (m->head.code == CAMERA_FEATURE_FLYBY) {
    rc = camera_flythrough_build(&m->fly, base_of(frame), axes, record);
    // This record kind uses the same words differently: the word read as distance in the tracking
    // shot is the field of view here.
    m->core.lens.fov = word(m, W_DISTANCE);
    m->aim_forward = word(m, W_FOV);
    m->aim_height = word(m, W_TILT);
  } else if (m->head.code == CAMERA_FEATURE_RAIL) {
    float place[16];
    rc = camera_special_placement(base_of(frame), axes, record, 0, 1, place);
    // The two rail ends lie in the record as three words each, one after the other. They are
    // transformed once here, so the rail stays fixed for the life of the mode.
    for (uint32_t i = 0; i < 2 && !rc; i++) {
      float p[4] = {word(m, CAMERA_SPECIAL_POINTS + 3 * i), word(m, CAMERA_SPECIAL_POINTS + 3 * i + 1),
                    word(m, CAMERA_SPECIAL_POINTS + 3 * i + 2), 1.0f};
      x87_vec4_mul_mat4(m->rail[i], p, place);
      m->rail[i][3] = 1.0f;
    }
  } else {
    // Starting values: the first restart replaces distance, height, tilt and forward from the
    // record. tilt_share is not in that refresh and keeps 0.8.
    m->distance = 400.0f;
    m->height = 70.0f;
    m->tilt = 20.0f;
    m->tilt_share = 0.8f;
    m->forward = 0.0f;
  }
  // Reached with the core already initialised, so its borrow of the rider must be given back
  // before the memory is freed.
  if (rc) {
    camera_flythrough_free(&m->fly);
    camera_core_release(&m->core);
    free(m);
    return rc;
  }
  camera_mode_retarget_register(&camera_feature_mode_ops, feature_retarget);
  *slot = &m->head;
  return 0;
}

// Builds the mode on the controller's own rider, tuning and frame, using the record the controller
// holds. A core without a rider gets 22 from the create call.
int camera_feature_mode_for_shot(CameraShotController* c, int32_t code, CameraMode** slot) {
  const CameraCore* core = c ? c->core : nullptr;
  if (!core || !core->frame) return 22;
  return camera_feature_mode_create(core->rider, core->tuning, const_cast<CameraWorldFrame*>(core->frame),
                                    core->vec_three, core->vec_half, c->special_record, code, slot);
}
