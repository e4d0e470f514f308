/*
 * Runs the four script-driven cameras and finds the rider or course anchor a script selector
 * names. Start, reset and update all go through read: read_call refreshes and checks the script's
 * call, then the kind's reader turns its arguments into the mode's eye, target, angles, roll and
 * lens and steps the shake. Evaluation works from that stored state without reading the arguments
 * again, so a mode has to be read before its sample follows the script. A busy call stops both
 * with 16. The rider selection serves the watching and following cameras and scope_anchor_resolve
 * alike.
 */
#include "scene/camera/camera_script_mode.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/float/float_math.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float kDegree = 0.017453292f;
// One sixtieth of a second. The following camera's speed limit is per second only while update
// runs sixty times a second.
constexpr float kTick = 0.016666668f;

// Ties a mode code to the kind byte its parameter header must carry and to the least input its
// reader needs.
struct KindInfo {
  int32_t code;
  uint8_t kind;
  uint32_t args;
  uint32_t min_block;
};
// The sizes cover the furthest byte and argument each reader touches: watching reads its selector
// at byte 34 and so needs 35, following reads byte 30 and needs 31, the others only the two lens
// floats. A reader that looks further needs its row raised first.
const KindInfo kKinds[4] = {
    {CAMERA_SCRIPT_PLACED, 0, 10, 8},
    {CAMERA_SCRIPT_AIMED, 1, 10, 8},
    {CAMERA_SCRIPT_WATCHING, 2, 9, 35},
    {CAMERA_SCRIPT_FOLLOWING, 3, 9, 31},
};

const KindInfo* kind_of(int32_t code) {
  for (const KindInfo& k : kKinds)
    if (k.code == code) return &k;
  return nullptr;
}

// The ops table's address serves as the type tag. The cast relies on head being the first member
// of CameraScriptMode.
CameraScriptMode* as_script(CameraMode* m) {
  return m && m->ops == &camera_script_mode_ops ? reinterpret_cast<CameraScriptMode*>(m) : nullptr;
}

// Copied byte by byte because the block is a plain byte pointer with no promised float alignment.
float rd_float(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

int busy(const CameraScriptMode* m) {
  const CameraScriptCall* c = m->algorithm ? m->algorithm->call : nullptr;
  return c && c->busy && *c->busy;
}

// What one read works with: the call, its arguments as floats.
struct Read {
  const CameraScriptCall* call;
  // Ten is the largest args value in kKinds; read_call fills up to that count, so a longer kind
  // needs this array grown too.
  float a[10];
};

// The chain from the view script to the parameter block, and the arguments.
int read_call(CameraScriptMode* m, const KindInfo* k, Read* r) {
  if (busy(m)) return 16;
  CameraViewScript* s = m->owner;
  if (!s) return 22;
  CameraScriptAlgorithm* alg = s->algorithm;
  if (!alg) return 22;
  if (alg->refresh)
    if (int rc = alg->refresh(alg)) return rc;
  // Loaded only after refresh, which may have changed the algorithm's call; the busy flag is
  // tested again below for the same reason.
  const CameraScriptCall* c = alg->call;
  if (!c) return 120;
  if (c->busy && *c->busy) return 16;
  if (!c->header || c->header[0] != k->kind) return 129;
  if (!c->block || c->block_size < k->min_block) return 129;
  if (!c->args || c->arg_count < k->args) return 129;
  for (uint32_t i = 0; i < k->args; i++) {
    // A value that is not finite would reach the frame's view matrix; it is refused as an
    // unknown type is, and the mode keeps what it had.
    if (c->args[i].type >= CAMERA_SCRIPT_ARG_TYPES || !finite(c->args[i].value)) return 129;
    r->a[i] = c->args[i].value;
  }
  const float near_d = rd_float(c->block), far_d = rd_float(c->block + 4);
  if (!finite(near_d) || !finite(far_d)) return 129;
  r->call = c;
  return 0;
}

// A point of the script: a X + b Y + c Z + w origin.
void script_point(const CameraViewScript* s, float a, float b, float c, float w, float out[4]) {
  // The basis holds one axis per row with the origin in the last, so a = b = c = 0 with w = 1
  // gives the script's origin.
  const float* B = s->basis;
  for (int i = 0; i < 4; i++) out[i] = add(add(add(mul(B[i], a), mul(B[4 + i], b)), mul(B[8 + i], c)), mul(B[12 + i], w));
}

void aim_angles(const float eye[4], const float target[4], float* heading, float* pitch) {
  float d[4];
  // Pitch is positive for a target above the eye: a difference of (0, 1, 1) gives heading 1.57 and
  // pitch 0.785.
  vsub(d, target, eye);
  *heading = float_atan2(d[1], d[0]);
  *pitch = float_atan2(d[2], root(add(mul(d[0], d[0]), mul(d[1], d[1]))));
}

void set_lens(CameraScriptMode* m, const Read& r, float fov) {
  m->lens[0] = fov;
  m->lens[1] = rd_float(r.call->block);
  m->lens[2] = rd_float(r.call->block + 4);
}

// The rider's position, forward and up axes.
int rider_frame(const Rider* rider, float pos[4], float fwd[4], float up[4]) {
  const RiderBody* b = subject_body(rider);
  if (!b) return 120;
  vcopy(pos, b->position);
  vcopy(fwd, b->forward_axis);
  vcopy(up, b->world_matrix + 8);
  return 0;
}

// The rider the block's selector names (else list slot 6), held by the mode; its scale pair.
int choose_rider(CameraScriptMode* m, const Read& r, uint32_t selector_at, float scale[2]) {
  const CameraView* v = m->owner->view;
  const RaceSession* session = v ? v->world.session : nullptr;
  if (!session) return 120;
  Rider* rider = nullptr;
  if (int rc = race_session_rider_select(session, r.call->selectors, r.call->selector_count,
                                         r.call->block[selector_at], &rider))
    return rc;
  if (!rider) rider = race_session_rider_slot6(session);
  if (!rider) return 120;
  // The new rider is bound before the old one is let go, so a failed bind leaves the mode with the
  // rider it had. If letting go fails, the fresh hold is given back and m->rider is not replaced.
  if (rider != m->rider) {
    Rider* fresh = nullptr;
    if (int rc = camera_core_bind_rider(&fresh, rider)) return rc;
    if (int rc = camera_core_unbind_rider(&m->rider)) {
      camera_core_unbind_rider(&fresh);
      return rc;
    }
    m->rider = fresh;
  }
  ModelHandle* h = static_cast<ModelHandle*>(rider->visuals.model);
  if (!h) {
    // Before the rider's model has its handle the camera reads the control's own instance,
    // as the camera bone does.
    const RiderControl* c = subject_control(rider);
    if (!c || !c->model) return 120;
    scale[0] = c->model->scale[0];
    scale[1] = c->model->scale[1];
    return 0;
  }
  // The handle is held while its instance is read, and the scales are copied out before the
  // release; afterwards inst is only tested for null.
  if (!model_handle_retain_live(h)) return 120;
  const ModelInstance* inst = model_handle_instance(h);
  if (inst) {
    scale[0] = inst->scale[0];
    scale[1] = inst->scale[1];
  }
  model_handle_release(&h);
  return inst ? 0 : 120;
}

// Arguments: 0 to 2 eye and 3 to 5 target in the script's basis, 6 roll and 7 field of view in
// degrees, 8 and 9 the shake amplitudes. The script's own offsets are added unconverted, so they
// are in radians.
int read_placed(CameraScriptMode* m, const KindInfo* k) {
  Read r;
  if (int rc = read_call(m, k, &r)) return rc;
  const CameraViewScript* s = m->owner;
  float eye[4], target[4];
  script_point(s, r.a[0], r.a[1], r.a[2], 1.0f, eye);
  script_point(s, r.a[3], r.a[4], r.a[5], 1.0f, target);
  vcopy(m->eye, eye);
  vcopy(m->target, target);
  m->roll = add(mul(r.a[6], kDegree), s->roll_offset);
  set_lens(m, r, mul(r.a[7], kDegree));
  aim_angles(m->eye, m->target, &m->heading, &m->pitch);
  return camera_script_shake_set(&m->head, r.a[8], r.a[9]);
}

// The script gives the target, two angles and a distance, and the eye is set back from the target
// along the view direction. With both angles 0 and a distance of 10 the eye lies 10 units below
// the target in x.
int read_aimed(CameraScriptMode* m, const KindInfo* k) {
  Read r;
  if (int rc = read_call(m, k, &r)) return rc;
  const CameraViewScript* s = m->owner;
  const float h = add(mul(r.a[5], kDegree), s->heading_offset);
  const float p = add(mul(r.a[4], kDegree), s->pitch_offset);
  float ch = 0, sh = 0, cp = 0, sp = 0;
  if (!x87_sincos_f32(h, &ch, &sh) || !x87_sincos_f32(p, &cp, &sp)) return 33;
  float target[4];
  script_point(s, r.a[0], r.a[1], r.a[2], 1.0f, target);
  const float dir[4] = {mul(cp, ch), mul(cp, sh), sp, 0.0f};
  float back[4];
  vscale(back, dir, r.a[3]);
  set_lens(m, r, mul(r.a[7], kDegree));
  m->heading = h;
  m->pitch = p;
  m->roll = add(mul(r.a[6], kDegree), s->roll_offset);
  vcopy(m->target, target);
  vsub(m->eye, target, back);
  return camera_script_shake_set(&m->head, r.a[8], r.a[9]);
}

int read_watching(CameraScriptMode* m, const KindInfo* k) {
  Read r;
  if (int rc = read_call(m, k, &r)) return rc;
  float scale[2] = {1.0f, 1.0f};
  if (int rc = choose_rider(m, r, 34, scale)) return rc;
  float pos[4], fwd[4], up[4];
  if (int rc = rider_frame(m->rider, pos, fwd, up)) return rc;
  const CameraViewScript* s = m->owner;
  set_lens(m, r, mul(r.a[6], kDegree));
  m->roll = add(mul(r.a[5], kDegree), s->roll_offset);
  float eye[4];
  script_point(s, r.a[0], r.a[1], r.a[2], m->eye[3], eye);
  vcopy(m->eye, eye);
  float t[4];
  // Scale 1 stretches the forward offset and scale 0 the upward one: with scale[1] = 2 and an
  // argument of 1.5 the target lies 3 units ahead of the rider's position.
  vblend(t, fwd, mul(scale[1], r.a[3]), up, mul(scale[0], r.a[4]));
  vadd(m->target, pos, t);
  aim_angles(m->eye, m->target, &m->heading, &m->pitch);
  return camera_script_shake_set(&m->head, r.a[7], r.a[8]);
}

int read_following(CameraScriptMode* m, const KindInfo* k, int easing) {
  Read r;
  if (int rc = read_call(m, k, &r)) return rc;
  float scale[2] = {1.0f, 1.0f};
  if (int rc = choose_rider(m, r, 29, scale)) return rc;
  float pos[4], fwd[4], up[4];
  if (int rc = rider_frame(m->rider, pos, fwd, up)) return rc;
  const CameraViewScript* s = m->owner;
  const uint8_t* block = r.call->block;
  float p, h;
  // A nonzero byte 30 takes the two angles as given; zero measures them from the rider's forward
  // axis, so the camera swings round as the rider turns.
  if (block[30]) {
    p = mul(r.a[3], kDegree);
    h = mul(r.a[4], kDegree);
  } else {
    p = sub(float_atan2(fwd[2], root(add(mul(fwd[0], fwd[0]), mul(fwd[1], fwd[1])))), mul(r.a[3], kDegree));
    h = add(float_atan2(fwd[1], fwd[0]), mul(r.a[4], kDegree));
  }
  p = add(p, s->pitch_offset);
  h = add(h, s->heading_offset);
  float target[4], t[4];
  vblend(t, fwd, mul(scale[1], r.a[0]), up, mul(scale[0], r.a[1]));
  vadd(target, pos, t);
  float ch = 0, sh = 0, cp = 0, sp = 0;
  if (!x87_sincos_f32(h, &ch, &sh) || !x87_sincos_f32(p, &cp, &sp)) return 33;
  const float dir[4] = {mul(cp, ch), mul(cp, sh), -sp, 0.0f};
  float back[4], wanted[4];
  vscale(back, dir, r.a[2]);
  vsub(wanted, target, back);
  wanted[3] = 1.0f;
  float eye[4];
  // Start and reset place the eye at once; only update eases it from its last position.
  if (!easing) {
    vcopy(eye, wanted);
  } else {
    const float rate = rd_float(block + 20), limit = rd_float(block + 24);
    if (!finite(rate) || !finite(limit)) return 129;
    float n[4], j[4];
    // The new eye moves the fraction rate of the way: from 0 towards 10 with rate 0.1 it reaches
    // 1.
    vblend(n, wanted, rate, m->eye, sub(1.0f, rate));
    n[3] = 1.0f;
    vsub(j, n, m->eye);
    j[3] = 0.0f;
    // The step's length over one tick is its speed. A step of 1 unit is about 60 units per second,
    // so a limit of 30 cuts it to 0.5 along the same direction.
    const float d = len3(j);
    // A zero step is never cut: it has no direction to cut along.
    if (d > 0.0f && dvd(d, kTick) > limit) {
      if (!m->frame) return 120;
      float u[4];
      vnormalise(u, j, m->frame->constant_three, m->frame->constant_half);
      u[3] = 0.0f;
      float step[4];
      vscale(step, u, mul(limit, kTick));
      vadd(n, m->eye, step);
      n[3] = 1.0f;
    }
    vcopy(eye, n);
  }
  // A finite but huge rate or limit overflows the step; its result is refused as the
  // values that are not finite are, so the view keeps the last eye.
  for (int i = 0; i < 3; i++)
    if (!finite(eye[i]) || !finite(target[i])) return 129;
  // The view is stored only after the checks above, so a refused read leaves the last eye, target,
  // roll and lens whole.
  set_lens(m, r, mul(r.a[6], kDegree));
  m->roll = add(mul(r.a[5], kDegree), s->roll_offset);
  vcopy(m->target, target);
  vcopy(m->eye, eye);
  // Taken from the eased eye rather than from h and p, since an eye that lags behind would
  // otherwise look past the target.
  aim_angles(m->eye, m->target, &m->heading, &m->pitch);
  return camera_script_shake_set(&m->head, r.a[7], r.a[8]);
}

int read(CameraMode* mode, int easing) {
  CameraScriptMode* m = as_script(mode);
  if (!m) return 22;
  const KindInfo* k = kind_of(mode->code);
  if (!k) return 16;
  switch (mode->code) {
    case CAMERA_SCRIPT_PLACED: return read_placed(m, k);
    case CAMERA_SCRIPT_AIMED: return read_aimed(m, k);
    case CAMERA_SCRIPT_WATCHING: return read_watching(m, k);
    default: return read_following(m, k, easing);
  }
}

int script_start(CameraMode* mode, uint32_t) { return read(mode, 0); }
int script_reset(CameraMode* mode, uint32_t, uint32_t) { return read(mode, 0); }
int script_update(CameraMode* mode, uint32_t, uint32_t) { return read(mode, 1); }
// Gives back the rider alone; the owner, algorithm and frame are left untouched.
int script_release(CameraMode* mode) {
  CameraScriptMode* m = as_script(mode);
  if (!m) return 22;
  return camera_core_unbind_rider(&m->rider);
}
float* script_lens(CameraMode* mode) { return as_script(mode) ? as_script(mode)->lens : nullptr; }
float* script_target(CameraMode* mode) { return as_script(mode) ? as_script(mode)->target : nullptr; }

}  // namespace

// Filled by position, so the order has to match the members of CameraModeOps.
const CameraModeOps camera_script_mode_ops = {script_start,  script_reset, script_release, camera_script_mode_evaluate,
                                              script_update, script_lens,  script_target};

int camera_script_mode_create(CameraViewScript* script, CameraWorldFrame* frame, int32_t code, CameraMode** slot) {
  if (!script || !frame || !slot || *slot) return 22;
  const KindInfo* k = kind_of(code);
  if (!k) return 22;
  CameraScriptAlgorithm* alg = script->algorithm;
  if (!alg || !alg->call) return 22;
  if (!alg->call->header || alg->call->header[0] != k->kind) return 129;
  // Zeroed memory leaves rider null, which makes the first choose_rider bind whichever rider it
  // finds.
  CameraScriptMode* m = static_cast<CameraScriptMode*>(calloc(1, sizeof(CameraScriptMode)));
  if (!m) return 12;
  m->head.ops = &camera_script_mode_ops;
  m->head.code = code;
  m->owner = script;
  m->algorithm = alg;
  m->frame = frame;
  // Stands until the first read that succeeds; 0.7853982 radians is 45 degrees.
  m->lens[0] = 0.7853982f;
  m->lens[1] = 10.0f;
  m->lens[2] = 30000.0f;
  vcopy(m->eye, frame->rest_point);
  vcopy(m->target, frame->rest_point);
  camera_script_shake_init(&m->shake);
  *slot = &m->head;
  return 0;
}

int camera_script_shake_set(CameraMode* mode, float offset_amplitude, float roll_amplitude) {
  CameraScriptMode* m = as_script(mode);
  if (!m || !kind_of(mode->code)) return 16;
  const CameraView* v = m->owner ? m->owner->view : nullptr;
  if (!v || !v->owner || !m->frame) return 120;
  if (busy(m)) return 16;
  // The generator belongs to the frame, so modes on one frame share its state. Each reader ends
  // here, which means start and reset step the shake as update does.
  return camera_script_shake_step(&m->shake, &m->frame->random, offset_amplitude, roll_amplitude);
}

// A missing mode or owner also yields weight 0, so only status tells it from a script that asks
// for 0.
float camera_script_mode_weight(CameraMode* mode, int* status) {
  CameraScriptMode* m = as_script(mode);
  if (!m || !m->owner) {
    if (status) *status = 120;
    return 0.0f;
  }
  if (status) *status = 0;
  return m->owner->script.weight;
}

int camera_script_mode_evaluate(CameraMode* mode, const CameraWorldFrame* frame, CameraSample* out) {
  if (!mode || !frame || !out) return 22;
  CameraScriptMode* m = as_script(mode);
  if (!m || !kind_of(mode->code) || busy(m)) return 16;
  float offset[4], roll = 0.0f;
  if (int rc = camera_script_shake_offset(&m->shake, m->heading, m->pitch, offset, &roll)) return rc;
  float at[4];
  // The shake goes into a local copy; added to m->eye it would pile up and disturb the following
  // camera's easing.
  vadd(at, m->eye, offset);
  // The orientation base, as the chase's orientation: the views turn the sample into the
  // renderer's axes with the base view matrix themselves.
  float M[16];
  memcpy(M, frame->orientation_base, sizeof M);
  mat4_translate(M, at);
  float r[16];
  const float* f = frame->axis_x;
  const float* sd = frame->axis_y;
  const float* up = frame->axis_up;
  // Roll, pitch and heading go in by this order; matrix products do not commute, so swapping them
  // gives another view.
  if (!mat4_from_axis_angle(r, f[0], f[1], f[2], add(m->roll, roll))) return 33;
  mat4_premul(M, r);
  if (!mat4_from_axis_angle(r, sd[0], sd[1], sd[2], -m->pitch)) return 33;
  mat4_premul(M, r);
  if (!mat4_from_axis_angle(r, up[0], up[1], up[2], m->heading)) return 33;
  mat4_premul(M, r);
  memcpy(out->eye, M + 12, sizeof out->eye);
  mat4_to_quat(out->orientation, M);
  out->fov = m->lens[0];
  out->near_distance = m->lens[1];
  out->far_distance = m->lens[2];
  vcopy(out->target, m->target);
  out->blended = 0;
  return 0;
}

// ---- the rider choice and the anchors -------------------------------------------------------------

int race_session_rider_select(const RaceSession* s, const int32_t* table, uint32_t table_count, uint32_t selector,
                              Rider** out) {
  // A result of 0 with *out null means the selector names nobody, so callers have to test both.
  if (!out) return 22;
  *out = nullptr;
  if (!s) return 22;
  if (selector <= 2) {
    // With the table {4, -1, 2}, selector 0 gives rider 4, or 34 in a race of four, and selector 1
    // gives nobody.
    if (!table || selector >= table_count) return 0;
    const int32_t i = table[selector];
    if (i < 0) return 0;
    if (i > 5 || i >= s->rider_count) return 34;
    *out = s->riders[i];
  } else if (selector <= 4) {
    *out = s->humans[selector - 3];
  } else if (selector <= 14) {
    // The two lists are read as one run: the first RACE_MAX_GROUP places are opponents and the
    // rest continue from event rider 0.
    const uint32_t t = selector - 5;
    *out = t < RACE_MAX_GROUP ? s->opponents[t] : s->event_riders[t - RACE_MAX_GROUP];
  } else if (selector <= 20) {
    *out = s->riders[selector - 15];
  }
  return 0;
}

Rider* race_session_rider_slot6(const RaceSession* session) { return session ? session->replay_rider : nullptr; }

ScopeAnchorSource scope_anchor_course_source = nullptr;

int scope_anchor_resolve(uint32_t selector, uint32_t flags, int32_t course_value, const RaceSession* session,
                         const int32_t* table, uint32_t table_count, float position[4], float angles[3]) {
  if (!position || !angles) return 22;
  // Cleared before the selector is looked at, so an unknown selector, which answers 0, gives the
  // zero transform.
  position[0] = position[1] = position[2] = 0.0f;
  position[3] = 1.0f;
  angles[0] = angles[1] = angles[2] = 0.0f;
  if (selector < 1 || selector > 59) return 0;
  if (selector > 21) {
    if (!scope_anchor_course_source) return 120;
    return scope_anchor_course_source(selector, flags, course_value, position, angles);
  }
  Rider* rider = nullptr;
  // Anchor 16 becomes rider selector 15, which is rider 0. Unlike the cameras, a selector naming
  // nobody has no fallback rider here and answers 120.
  if (int rc = race_session_rider_select(session, table, table_count, selector - 1, &rider)) return rc;
  if (!rider) return 120;
  float pos[4], fwd[4], up[4];
  if (int rc = rider_frame(rider, pos, fwd, up)) return rc;
  vcopy(position, pos);
  position[3] = 1.0f;
  angles[1] = float_atan2(fwd[2], root(add(mul(fwd[0], fwd[0]), mul(fwd[1], fwd[1]))));
  angles[2] = float_atan2(fwd[1], fwd[0]);
  return 0;
}
