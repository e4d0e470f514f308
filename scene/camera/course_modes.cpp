/*
 * Implements the course camera modes behind one ops table: chase variants, standing cameras, a
 * pad-driven manual camera and orbits. An update restarts the mode if asked, runs the step that
 * variant and profile select to set eye and target, then derives the angles from them. Steps take
 * the subject's position and motion from the chase input and their constants from the shared
 * tuning. The manual camera also borrows an input port, which is taken and returned on the
 * renderer's owner thread and must go back before the core is released.
 */
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "host/float/float_math.h"
#include "scene/camera/camera_kinds.h"
#include "scene/camera/chase_internal.h"
#include "scene/effects/scene_neighbours.h"

using namespace chase;

namespace {

constexpr float kQuarterPi = 0.7853982f;
constexpr float kTwoPi = 6.2831855f;
// A little less than a quarter turn (1.5707963), so the manual camera never looks straight along
// the up axis.
constexpr float kPitchTop = 1.5079645f;
constexpr uint32_t kActionYaw = 190, kActionPitch = 191, kActionZoom = 192;

// Places in the tuning's mode3 values where the manual camera keeps its state. As it lives in the
// tuning and not in the mode, a new manual camera on the same tuning carries on from the last one.
enum : int32_t { MANUAL_YAW = 8, MANUAL_PITCH = 9, MANUAL_DISTANCE = 10, MANUAL_STARTED = 11 };

// Valid only while head is the first member of CameraCourseMode, since the table's callers hold a
// pointer to head.
CameraCourseMode* as_course(CameraMode* m) { return reinterpret_cast<CameraCourseMode*>(m); }
// A camera without a rider answers -1, so its own restart still matches in
// camera_mode_course_restart.
int32_t own_index(const CameraCore* core) { return core->rider ? core->rider->select.player_index : -1; }

// Compares addresses, not contents: a copy of a profile would not count as that block.
int is_block(const CameraCore* core, uint32_t block) { return core->profile == &core->tuning->profiles[block]; }
int pitch_limited(const CameraCore* core) { return is_block(core, CAMERA_PROFILE_ORBIT) || core->profile->kind == 1; }

int orient(CameraCore* core) {
  const CameraTuning* t = core->tuning;
  const CameraProfile* p = core->profile;
  if (pitch_limited(core))
    return chase_camera_limit_pitch(&core->angles, &core->chase, &core->lens, core->frame, t->chase_lag_limit_a,
                                    t->chase_lag_limit_b, p->pitch_rate_a, p->pitch_rate_b);
  return chase_camera_orient(&core->angles, &core->chase, &core->lens, core->frame);
}

// A unit vector by one Newton step on the reciprocal root; a zero vector stays zero.
void unit(float out[4], const float v[4], const CameraCore* core) {
  // Written as a negation so that a vector with a NaN takes the zero path as well.
  if (!(dot3(v, v) > 0.0f)) {
    memset(out, 0, 4 * sizeof(float));
    return;
  }
  vnormalise(out, v, core->vec_three, core->vec_half);
  out[3] = 0.0f;
}

// ---- owner-thread calls ---------------------------------------------------------------------------

DrawContext* owner_context(const CameraCore* core) {
  GameRenderer* r = core->frame ? static_cast<GameRenderer*>(core->frame->renderer) : nullptr;
  return r ? &r->draw : nullptr;
}

// Runs fn on the renderer's owner thread; the callee's own status is in *status.
int run_on_owner(const CameraCore* core, DrawOwnerFn fn, void* data) {
  DrawContext* d = owner_context(core);
  if (!d) return 120;
  int32_t status = 0;
  // A refused call may leave the status at 0; 5 stands in for it so the failure is not read as
  // success.
  if (!draw_context_run_on_owner(d, fn, data, &status)) return status ? status : 5;
  return 0;
}

// Lives on the caller's stack and is read as soon as run_on_owner returns. The callee's result
// travels in status, apart from the result of the call itself.
struct ManualRead {
  CameraCourseMode* mode;
  float values[3];
  int status;
};
void read_on_owner(void* data) {
  ManualRead* r = static_cast<ManualRead*>(data);
  r->status = camera_manual_input_read(r->mode, r->values);
}

struct PortReturn {
  InputMapSet* set;
  int status;
};
void return_on_owner(void* data) {
  PortReturn* r = static_cast<PortReturn*>(data);
  r->status = input_map_set_release_port(r->set);
}

// The gameplay the manual camera belongs to: its view set open, its module holding this
// tuning, its replay manager present and active, its input set linked.
int manual_gameplay(const Rider* subject, const CameraTuning* tuning, InputMapSet** set, int32_t* pad) {
  const RaceSession* race = subject ? subject->links.race_session : nullptr;
  const GameplayContext* g = race ? race->context : nullptr;
  // The tuning's address must be the module's own camera record, which ties the camera to this
  // gameplay.
  if (!g || !g->view_set || !g->module || (const void*)g->module->camera_record != (const void*)tuning) return 120;
  const SceneReplayOps* replay = scene_neighbours()->replay;
  uint32_t active = 0;
  if (!replay || replay->manager_active(replay->context, g, &active) || !active) return 120;
  *set = static_cast<InputMapSet*>(g->module->input_maps);
  if (!*set) return 120;
  if (replay->manager_pad(replay->context, g, pad)) return 120;
  if (*pad < 0 || *pad > 3) return 34;
  return 0;
}

void wrap_yaw(float yaw, float step, float* out) {
  float y = add(yaw, step);
  // A sum that is not finite (a huge input squared overflows) keeps the yaw it had.
  if (!finite(y)) {
    *out = yaw;
    return;
  }
  // One turn up or down is enough for ordinary steps: 6.0 plus 0.5 gives 6.5, which becomes about
  // 0.217.
  if (y >= kTwoPi) y = sub(y, kTwoPi);
  else if (y < 0.0f) y = add(y, kTwoPi);
  // Inputs far outside the pad's range turn by more than a turn; bring those back too.
  if (y >= kTwoPi || y < 0.0f) {
    // Takes off all whole turns at once: 20 holds three of them, which leaves about 1.15. Rounding
    // can still land just outside the range, and the next line then settles on 0.
    y = sub(y, mul(float_floor(dvd(y, kTwoPi)), kTwoPi));
    if (y >= kTwoPi || y < 0.0f) y = 0.0f;
  }
  *out = y;
}

// ---- the variants' steps --------------------------------------------------------------------------

int step_chase(CameraCourseMode* mode, uint32_t tick) {
  CameraCore* core = &mode->core;
  const CameraProfile* p = core->profile;
  const float* up = core->frame->axis_up;
  int rc = chase_camera_step(core, tick);
  if (rc) return rc;
  float d[4];
  vsub(d, core->target, core->eye);
  if (p->kind == 1) {
    float flat[4];
    // Removes the part of d along the up axis, leaving the horizontal line from eye to target.
    vblend(flat, d, 1.0f, up, -dot3(d, up));
    const float h = len3(flat);
    // Looking straight up or down leaves no horizontal distance to keep, so the chase step's eye
    // stands.
    if (!(h > 0.0f)) return 0;
    float v[4], q[4], turned[4];
    // Keeps the chase camera's horizontal distance and height difference but replaces its
    // direction with the world x axis turned by the mode's angle, so the view does not turn with
    // the rider.
    vscale(v, core->frame->axis_x, h);
    v[2] = sub(core->target[2], core->eye[2]);
    v[3] = 0.0f;
    if (quat_from_axis_angle(up, mode->angle, q)) return 33;
    quat_rotate_vector(q, v, turned);
    vsub(core->eye, core->target, turned);
    return chase_camera_check_distance(&core->chase, up);
  }
  float s[4];
  cross3(s, up, d);
  const float sl = len3(s);
  if (sl > 0.0f) {
    const float w = mode->variant == 9 ? -p->mode_param_a : p->mode_param_a;
    // Dividing by the length of s makes the shift as long as the viewing distance times w: at a
    // distance of 400 and a parameter of 0.5 the eye moves 200 sideways. Variant 9 goes to the
    // other side, and the target follows by the share mode_param_b.
    const float k = dvd(mul(len3(d), w), sl);
    float shift[4], target_shift[4];
    vscale(shift, s, k);
    vscale(target_shift, s, mul(k, p->mode_param_b));
    vadd(core->eye, core->eye, shift);
    vadd(core->target, core->target, target_shift);
    if ((rc = chase_camera_check_distance(&core->chase, up))) return rc;
  }
  if (mode->variant == 32) return camera_mode_look_ahead(core, core->tuning->mode_values[14]);
  return 0;
}

// Variant 7 leaves the eye where the restart put it and only aims and zooms; variant 13 lets the
// eye drift after the subject.
int step_standing(CameraCourseMode* mode) {
  CameraCore* core = &mode->core;
  const CameraTuning* t = core->tuning;
  const CameraWorldFrame* fr = core->frame;
  ChaseInput in;
  int rc = chase_input_gather(core, &t->chase_slopes, fr->rest_direction, core->vec_three, core->vec_half, &in);
  if (rc) return rc;
  const float* mv = t->mode_values;
  float lift[4], d[4];
  vscale(lift, fr->axis_up, mode->variant == 7 ? mv[0] : mv[4]);
  vadd(core->target, in.bone_position, lift);
  vsub(d, core->target, core->eye);
  const float dist = len3(d);
  if (!(dist > 0.0f)) return 0;
  if (mode->variant == 7) {
    // Narrows the view with distance so the subject keeps roughly its size. If the two values
    // multiply to 1000, the angle is an eighth of a turn up to 1000 away and half that at 2000.
    core->lens.fov = mul(kQuarterPi, minf(1.0f, dvd(mul(mv[3], mv[2]), dist)));
    return 0;
  }
  float back[4], p[4];
  // The point p lies on the line from target to eye, at the wanted distance mv[5] from the target.
  vscale(back, d, dvd(mv[5], dist));
  vsub(p, core->target, back);
  float s;
  if (dist < mv[6]) s = 0.0f;
  else if (dist > mv[7]) s = 1.0f;
  else s = dvd(sub(dist, mv[6]), sub(mv[7], mv[6]));
  // k is the share of the old eye position that is kept. It runs from mv[9] at distance mv[6] to
  // mv[8] at mv[7]; with limits 100 and 300, a distance of 200 gives s = 0.5 and the mean of the
  // two.
  const float k = add(mul(sub(1.0f, s), mv[9]), mul(mv[8], s));
  vblend(core->eye, core->eye, k, p, sub(1.0f, k));
  return 0;
}

int step_manual(CameraCourseMode* mode) {
  CameraCore* core = &mode->core;
  CameraTuning* t = core->tuning;
  const CameraWorldFrame* fr = core->frame;
  float* m3 = t->mode3.values;
  ChaseInput in;
  int rc = chase_input_gather(core, &t->mode3.slopes, fr->rest_direction, core->vec_three, core->vec_half, &in);
  if (rc) return rc;
  // Only the first manual camera on this tuning takes the starting distance; later ones find the
  // flag set and keep the player's zoom.
  if (m3[MANUAL_STARTED] == 0.0f) {
    m3[MANUAL_DISTANCE] = m3[2];
    m3[MANUAL_STARTED] = 1.0f;
  }
  ManualRead read = {mode, {0, 0, 0}, 0};
  if ((rc = run_on_owner(core, read_on_owner, &read))) return rc;
  if (read.status) return read.status;
  const float x = read.values[0], y = read.values[1], z = -read.values[2];
  // Squares the input but keeps its sign, so small deflections steer finely: -0.5 becomes -0.25.
  const float xs = mul(x < 0.0f ? -x : x, x);
  const float ys = mul(y < 0.0f ? -y : y, y);
  const float zs = mul(z < 0.0f ? -z : z, z);
  const float turn = m3[3], zoom = m3[4];
  wrap_yaw(m3[MANUAL_YAW], mul(turn, xs), &m3[MANUAL_YAW]);
  // A step that is not a number keeps the pitch it had; infinite ones clamp.
  const float pitch = add(m3[MANUAL_PITCH], mul(turn, ys));
  m3[MANUAL_PITCH] = clampf(pitch == pitch ? pitch : m3[MANUAL_PITCH], 0.0f, kPitchTop);
  core->angles.yaw = m3[MANUAL_YAW];
  core->angles.pitch = m3[MANUAL_PITCH];
  float m[16];
  // Turns the base orientation by pitch and then by yaw; its first row is the viewing direction,
  // along which the eye is set back from the target.
  memcpy(m, fr->orientation_base, sizeof m);
  if (!mat4_rotate_axis(m, fr->axis_y, -m3[MANUAL_PITCH], fr->rest_point)) return 33;
  if (!mat4_rotate_axis(m, fr->axis_up, -m3[MANUAL_YAW], fr->rest_point)) return 33;
  float row[4] = {m[0], m[1], m[2], 0.0f}, dir[4];
  unit(dir, row, core);
  // The limits come from the tuning: values of 100 and 2000 allow distances from 150 to 1500.
  const float lo = add(m3[0], 50.0f), hi = mul(add(m3[1], 1000.0f), 0.5f);
  // The zoom multiplies the distance, so one input moves the eye further when it is far away. The
  // next line keeps the old distance if the product is not a number.
  float dist = mul(add(1.0f, mul(zoom, zs)), m3[MANUAL_DISTANCE]);
  if (dist != dist) dist = m3[MANUAL_DISTANCE];
  m3[MANUAL_DISTANCE] = clampf(dist, lo, hi);
  float back[4];
  vcopy(core->target, in.bone_position);
  vscale(back, dir, m3[MANUAL_DISTANCE]);
  vsub(core->eye, core->target, back);
  return 0;
}

int step_orbit(CameraCourseMode* mode) {
  CameraCore* core = &mode->core;
  const CameraTuning* t = core->tuning;
  const CameraWorldFrame* fr = core->frame;
  const float* up = fr->axis_up;
  ChaseInput in;
  int rc = chase_input_gather(core, &t->mode3.slopes, fr->rest_direction, core->vec_three, core->vec_half, &in);
  if (rc) return rc;
  auto moves = [](const float v[4]) { return (v[0] < 0 ? -v[0] : v[0]) > 0.001f || (v[1] < 0 ? -v[1] : v[1]) > 0.001f; };
  float c[4];
  vcopy(c, in.velocity);
  // The orbit needs a heading. A subject that barely moves in x and y gives its facing instead,
  // and if that has no horizontal part either, the world x axis is used.
  if (!moves(c)) {
    if ((rc = camera_core_rider_forward(core, c))) return rc;
    if (!moves(c)) vcopy(c, fr->axis_x);
  }
  c[3] = 0.0f;
  float flat[4], side[4], E[4], F[4];
  vblend(flat, c, 1.0f, up, -dot3(c, up));
  // E points horizontally along the heading and F sideways to it; the eye's circle is laid out in
  // these two.
  unit(E, flat, core);
  cross3(side, up, c);
  unit(F, side, core);
  float G, R, u;
  if (mode->variant == 41) {
    // Turns a little with each step, whatever the tick: a value of 2 adds 0.02 radians, so a full
    // turn takes about 314 steps. The other variants keep the angle they were made with.
    mode->angle = float_wrap_angle(add(mode->angle, mul(t->mode_values[12], 0.01f)));
    G = t->mode_values[10];
    R = t->mode_values[11];
    u = t->mode_values[13];
  } else {
    G = t->mode3.values[5];
    R = mul(t->mode3.values[6], 1.8f);
    u = t->mode3.values[7];
  }
  float v[4], lift[4];
  vscale(lift, up, u);
  vadd(v, in.bone_position, lift);
  // Takes 64 percent of the new target and 36 percent of the last: after a jump of 100 the target
  // has moved 64 in the first step and 87.04 in the second.
  if (mode->smoothing) vblend(v, v, 0.64f, mode->smoothed_target, 0.36f);
  vcopy(mode->smoothed_target, v);
  vcopy(core->target, v);
  // Angle 0 puts the eye ahead of the subject along E, and a quarter turn puts it along F; G is
  // the height above the target.
  const float e = mul(float_sin(mode->angle), R), d = mul(float_cos(mode->angle), R);
  float a[4], b[4], cand[4];
  vscale(a, up, G);
  vscale(b, F, e);
  vadd(cand, a, b);
  vscale(b, E, d);
  vadd(cand, cand, b);
  vadd(cand, cand, v);
  if (mode->smoothing) {
    float off[4], mix[4];
    vsub(off, v, cand);
    // The offset from eye to target follows much more slowly than the target, with 3 percent new
    // and 97 percent old, so the camera swings round gently when the heading changes.
    vblend(mix, off, 0.029999971f, mode->eye_offset, 0.97f);
    vsub(core->eye, v, mix);
  } else {
    vcopy(core->eye, cand);
  }
  vsub(mode->eye_offset, v, core->eye);
  // From the second step on there are old values to blend with. Variant 41 does without, as its
  // angle already moves evenly.
  mode->smoothing = mode->variant != 41;
  return 0;
}

// ---- the ops table --------------------------------------------------------------------------------

int course_start(CameraMode* m, uint32_t tick) {
  return camera_mode_course_restart(as_course(m), own_index(&as_course(m)->core), tick);
}
int course_reset(CameraMode* m, uint32_t rider, uint32_t tick) {
  return camera_mode_course_restart(as_course(m), (int32_t)rider, tick);
}
int course_release(CameraMode* m) { return camera_mode_course_release(as_course(m)); }
int course_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  return camera_core_evaluate(&as_course(m)->core, out);
}
int course_update(CameraMode* m, uint32_t tick, uint32_t) { return camera_mode_course_update(as_course(m), tick); }
float* course_lens(CameraMode* m) { return &as_course(m)->core.lens.fov; }
float* course_target(CameraMode* m) { return as_course(m)->core.target; }
int course_retarget(CameraMode* m, Rider* a, Rider* b) {
  CameraCore* core = &as_course(m)->core;
  // A camera that follows some other rider is left alone and reports success.
  return core->rider == a ? camera_rider_ref_set(&core->rider, b) : 0;
}

const CameraModeOps kCourseOps = {course_start,  course_reset, course_release, course_evaluate,
                                  course_update, course_lens,  course_target};

}  // namespace

int camera_make_course(const CameraModeMakeArgs* args, CameraMode** out) {
  if (!args || !out || !args->request || !args->tuning) return 22;
  CameraCourseMode* m = static_cast<CameraCourseMode*>(calloc(1, sizeof(CameraCourseMode)));
  if (!m) return 12;
  int rc = camera_core_init(&m->core, args->subject, args->tuning, args->frame, args->constant_a, args->constant_b);
  if (rc) {
    free(m);
    return rc;
  }
  const CameraModeRequest* r = args->request;
  // A negative number keeps the profile the core already has.
  if (r->profile >= 0) m->core.profile = &args->tuning->profiles[r->profile];
  m->head.ops = &kCourseOps;
  m->head.code = r->code;
  m->variant = r->variant;
  m->angle = r->angle;
  // No port is taken here; the first manual read does that.
  m->port_pad = -1;
  camera_mode_retarget_register(&kCourseOps, course_retarget);
  *out = &m->head;
  return 0;
}

int camera_mode_look_ahead(CameraCore* core, float distance) {
  if (!core || !core->initialised) return 22;
  float c[4], l[4], a[4], bone[4], rel[4], along[4];
  vsub(c, core->target, core->eye);
  const float d = len3(c);
  if (!(d > 0.0f)) return 0;
  // Stretches the line of sight to its own length plus distance, so the eye lands that far beyond
  // the old target. With 300 between them and a distance of 100, l is 400 long.
  vscale(l, c, dvd(add(distance, d), d));
  l[3] = 0.0f;
  vadd(a, core->eye, l);
  // Read before eye or target change, so an error leaves the core as it was.
  int rc = subject_bone(core->rider, bone);
  if (rc) return rc;
  vsub(rel, bone, a);
  // The new target is the point on the line nearest the bone. If the bone was at the old target, r
  // is -100/400 = -0.25 in that example, so the camera now looks back at the subject.
  const float r = dvd(dot3(rel, l), dot3(l, l));
  vcopy(core->eye, a);
  vscale(along, l, r);
  vadd(core->target, a, along);
  return 0;
}

int camera_mode_course_step(CameraCourseMode* mode, uint32_t tick) {
  if (!mode || !mode->core.initialised) return 22;
  const int32_t v = mode->variant;
  // A profile of kind 1 goes to the chase step whatever the variant, so this test must stay ahead
  // of the others.
  if (v == 9 || v == 10 || v == 32 || mode->core.profile->kind == 1) return step_chase(mode, tick);
  if (v == 7 || v == 13) return step_standing(mode);
  if (v == 11) return step_manual(mode);
  return step_orbit(mode);
}

int camera_mode_course_restart(CameraCourseMode* mode, int32_t player_index, uint32_t tick) {
  if (!mode || !mode->core.initialised) return 22;
  CameraCore* core = &mode->core;
  // A reset for another player is not an error; this camera just ignores it.
  if (player_index != own_index(core)) return 0;
  const CameraWorldFrame* fr = core->frame;
  const CameraProfile* p = core->profile;
  int rc = 0;
  // The standing steps work from the eye they find, so it needs a starting place: variant 7 gets
  // one above the subject and one x axis length aside, variant 13 one 100 above and 200 behind.
  if (mode->variant == 7 || mode->variant == 13) {
    float bone[4], a[4], b[4];
    if ((rc = subject_bone(core->rider, bone))) return rc;
    if (mode->variant == 7) {
      vscale(a, fr->axis_up, core->tuning->mode_values[1]);
      vadd(b, bone, a);
      vadd(core->eye, b, fr->axis_x);
    } else {
      float forward[4];
      if ((rc = camera_core_rider_forward(core, forward))) return rc;
      vscale(a, fr->axis_up, 100.0f);
      vadd(b, bone, a);
      vscale(a, forward, 200.0f);
      vsub(core->eye, b, a);
    }
    core->eye[3] = 1.0f;
  }
  if ((rc = chase_camera_reset(core, player_index, is_block(core, CAMERA_PROFILE_ORBIT) ? p->reset_height : 0.0f)))
    return rc;
  if ((rc = camera_mode_course_step(mode, tick))) return rc;
  if ((rc = orient(core))) return rc;
  if (mode->variant == 7 || !is_block(core, CAMERA_PROFILE_MIDDLE))
    rc = camera_core_set_direction(core, p->reset_forward, p->reset_down);
  else
    rc = camera_core_set_direction(core, 100.0f, 100.0f);
  if (rc) return rc;
  // The first step may have turned smoothing on. Clearing it makes the second step put the camera
  // straight at its place instead of blending from values before the restart.
  mode->smoothing = 0;
  return camera_mode_course_step(mode, tick);
}

int camera_mode_course_update(CameraCourseMode* mode, uint32_t tick) {
  if (!mode || !mode->core.initialised) return 22;
  CameraCore* core = &mode->core;
  int rc = 0;
  // The restart has already stepped the camera, and the normal step still follows in the same
  // update.
  if (core->chase.needs_restart && (rc = camera_mode_course_restart(mode, own_index(core), tick))) return rc;
  if ((rc = camera_mode_course_step(mode, tick))) return rc;
  return orient(core);
}

// Has to run on the owner thread, which step_manual sees to. The port is taken on the first read
// and kept until camera_mode_course_release.
int camera_manual_input_read(CameraCourseMode* mode, float out[3]) {
  if (!mode || !out || !mode->core.initialised) return 22;
  InputMapSet* set = nullptr;
  int32_t pad = -1;
  int rc = manual_gameplay(mode->core.rider, mode->core.tuning, &set, &pad);
  if (rc) return rc;
  if (!mode->port) {
    if ((rc = input_map_set_acquire_port(set, (uint32_t)pad, &mode->port))) {
      // Makes sure the release does not try to return a port that was never obtained.
      mode->port = nullptr;
      return rc;
    }
    mode->port_set = set;
    mode->port_pad = pad;
  } else if (mode->port_set != set) {
    // The held port belongs to the set it came from, so a different set is refused instead of
    // being read through the old port.
    return 16;
  }
  const InputPortBinding* b = mode->port;
  if (!b->map) return 120;
  const uint32_t actions[3] = {kActionYaw, kActionPitch, kActionZoom};
  for (int i = 0; i < 3; i++) {
    // A failure can leave out partly filled, so callers must check the result before using the
    // values.
    if (!input_action_eval(&b->map->program, b->frame, actions[i], &out[i])) return 5;
  }
  return 0;
}

// Makes the same gameplay checks as the read but takes no port, so it can be asked before a manual
// camera exists.
int camera_manual_conditions(Rider* subject, CameraTuning* tuning) {
  InputMapSet* set = nullptr;
  int32_t pad = -1;
  int rc = manual_gameplay(subject, tuning, &set, &pad);
  if (rc) return rc;
  if (!set->bound || !set->maps[0].program.instructions) return 120;
  return 0;
}

int camera_mode_course_release(CameraCourseMode* mode) {
  if (!mode) return 22;
  // The port goes back first, because run_on_owner finds the renderer through the core. If that
  // fails, port and core are both kept and the release can be called again.
  if (mode->port) {
    PortReturn back = {mode->port_set, 0};
    int rc = run_on_owner(&mode->core, return_on_owner, &back);
    if (!rc) rc = back.status;
    if (rc) return rc;
    mode->port = nullptr;
    mode->port_set = nullptr;
    mode->port_pad = -1;
  }
  return camera_core_release(&mode->core);
}
