/*
 * Turns, mirrors and resets a rider's body, and links it to the tracker, trick feedback, course
 * path and particle services. A turn multiplies the orientation quaternion and ends in
 * renormalise, which also rebuilds the world matrix, so the two stay in step. rider_turn_around
 * goes on to rider_rig_mirror, which reverses the body axes, the animation root and the control
 * signs together. Animation and particle work goes through g_ops, one table shared by all riders,
 * so a real table has to be installed before those calls can succeed.
 */
#include "game/rider/body/rider_body.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/body/body_math.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/course_paths.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

using namespace body_math;

namespace {

const float kPi = 3.14159265f;
// 4 km/h backwards, in world units per second.
const float kBackwardsSpeed = -111.111115f;

int unbuilt_compose(void*, RiderBody*, const float*, const float*) { return ZARN_ENOTSUP; }
int unbuilt_spheres(void*, RiderBody*, ModelInstance*) { return ZARN_ENOTSUP; }

int unbuilt_set_create(void*, const void*, void**) { return ZARN_ENOTSUP; }
int unbuilt_set_free(void*, void*) { return ZARN_ENOTSUP; }
int unbuilt_slot_release(void*, void*, int32_t) { return ZARN_ENOTSUP; }
int unbuilt_spawn(void*, void*, int32_t, const float*, int32_t*) { return ZARN_ENOTSUP; }

int unbuilt_anim_reset(void*, RiderBody*, const void*) { return ZARN_ENOTSUP; }
int unbuilt_anim_play_clip(void*, RiderBody*, void*, const void*, void*, int32_t, const void*) {
  return ZARN_ENOTSUP;
}
int unbuilt_anim_evaluate(void*, RiderBody*, int32_t, int, int) { return ZARN_ENOTSUP; }
int unbuilt_anim_play(void*, RiderBody*, int32_t, float, const void*) { return ZARN_ENOTSUP; }
int unbuilt_model_pose_reset(void*, RiderBody*, ModelInstance*) { return ZARN_ENOTSUP; }
int unbuilt_body(void*, RiderBody*) { return ZARN_ENOTSUP; }
int unbuilt_light(void*, RiderBody*, const ModelPose*) { return ZARN_ENOTSUP; }
int unbuilt_controller_reset(void*, RiderBody*, int) { return ZARN_ENOTSUP; }

// The initialiser is positional and must follow the field order of RiderBodyOps. unbuilt_body
// appears twice because bounds_update and nearby_refresh share one signature.
const RiderBodyOps kUnbuilt = {nullptr,
                               unbuilt_compose,
                               unbuilt_spheres,
                               unbuilt_set_create,
                               unbuilt_set_free,
                               unbuilt_slot_release,
                               unbuilt_spawn,
                               unbuilt_anim_reset,
                               unbuilt_anim_play_clip,
                               unbuilt_anim_evaluate,
                               unbuilt_anim_play,
                               unbuilt_model_pose_reset,
                               unbuilt_body,
                               unbuilt_body,
                               unbuilt_light,
                               unbuilt_controller_reset};
// Never null: rider_body_ops_install puts kUnbuilt back when given null, so callers use the
// entries without testing the table.
const RiderBodyOps* g_ops = &kUnbuilt;

// One Newton step on the estimate r of 1 / sqrt(s): r (3 - s r r) / 2. With s = 1.21 and an
// estimate of 0.9 it gives 0.90896, against the exact 0.90909. The arguments are not checked here,
// so callers do that first.
void renormalise(RiderBody* b, const float three[4], const float half[4]) {
  const float* q = b->orientation;
  float s = add(add(mul(q[0], q[0]), mul(q[1], q[1])), add(mul(q[2], q[2]), mul(q[3], q[3])));
  float r = x87_rsqrt_estimate_f32(s);
  float n[4];
  // The grouping of the products decides how each lane rounds; regrouping them can change the low
  // bits of the result.
  for (int i = 0; i < 4; ++i) n[i] = mul(mul(mul(sub(three[i], mul(mul(s, r), r)), r), half[i]), q[i]);
  copy4(b->orientation, n);
  quat_pos_to_matrix(b->world_matrix, b->position, b->orientation);
}

}  // namespace

void rider_body_constants_default(RiderBodyConstants* out) {
  if (!out) return;
  // Clearing first supplies zero_vector and every lane that is not set below.
  memset(out, 0, sizeof *out);
  out->origin_point[3] = 1.0f;
  out->turn_axis_a[0] = 1.0f;
  out->turn_axis_b[1] = 1.0f;
  out->up_axis[2] = 1.0f;
  for (int i = 0; i < 4; ++i) {
    out->rsqrt_three[i] = 3.0f;
    out->rsqrt_half[i] = 0.5f;
  }
  out->jump_rate = 7.00038481f;
}

const RiderBodyOps* rider_body_ops_unbuilt(void) { return &kUnbuilt; }
// Only the pointer is kept, so the table must live as long as it is installed. The returned table
// can be passed back later to restore it.
const RiderBodyOps* rider_body_ops_install(const RiderBodyOps* ops) {
  const RiderBodyOps* old = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}
const RiderBodyOps* rider_body_ops(void) { return g_ops; }

int rider_update_transform(RiderBody* body, const float three[4], const float half[4]) {
  if (!body || !three || !half) return ZARN_EINVAL;
  renormalise(body, three, half);
  return ZARN_OK;
}

int rider_quat_from_axis_angle(float out[4], const float axis[4], float angle) {
  return quat_from_axis_angle(axis, angle, out);
}

// The new rotation is the left factor, so the axis is read in world space and the turn comes after
// the existing orientation. A failed sine or cosine returns before the body is touched.
int rider_turn_about(RiderBody* body, const RiderBodyConstants* k, const float axis[4], float angle) {
  if (!body || !k || !axis) return ZARN_EINVAL;
  float r[4];
  int rc = rider_quat_from_axis_angle(r, axis, angle);
  if (rc != 0) return rc;
  // The output is also an input, so quat_multiply has to read both operands before it writes.
  quat_multiply(r, body->orientation, body->orientation);
  renormalise(body, k->rsqrt_three, k->rsqrt_half);
  return ZARN_OK;
}

int rider_turn_around(RiderBody* body, const RiderBodyConstants* k, int* turned) {
  if (!turned) return ZARN_EINVAL;
  *turned = 0;
  if (!body || !k) return ZARN_EINVAL;
  // Any brake value other than zero, of either sign, prevents the turn.
  if (!is_zero(rider_body_brake_value(body))) return ZARN_OK;
  // Signed speed along the forward axis. At -120 the rider is turned, at -100 it is left alone;
  // the limit itself counts as fast enough.
  float along = dot3(body->velocity, body->forward_axis);
  if (gt(along, kBackwardsSpeed)) return ZARN_OK;
  // Tested here because rider_rig_mirror refuses for the same reason, and by then the orientation
  // would already be turned.
  if (!body->anim.present) return ZARN_ENODATA;
  // The up row of the world matrix as the quaternion's vector part: a half turn about it.
  float r[4] = {body->world_matrix[8], body->world_matrix[9], body->world_matrix[10], 0.0f};
  quat_multiply(r, body->orientation, body->orientation);
  // The up row survives a turn about itself while the side and forward rows reverse;
  // rider_rig_mirror then reverses forward_axis and side_axis to match.
  renormalise(body, k->rsqrt_three, k->rsqrt_half);
  int rc = rider_rig_mirror(body, k);
  if (rc != 0) return rc;
  *turned = 1;
  return ZARN_OK;
}

// Toggles the stance and applies it to the animation and the controls. Both rotations are computed
// before anything is written. m1 is a relative half turn for clips already queued, m2 the absolute
// root rotation: about {0, 0, -1, 0} when the stance becomes 1, the identity when it returns to 0.
int rider_rig_mirror(RiderBody* body, const RiderBodyConstants* k) {
  if (!body || !k) return ZARN_EINVAL;
  if (!body->anim.present) return ZARN_ENODATA;
  float m1[4], m2[4];
  int rc = rider_quat_from_axis_angle(m1, k->up_axis, -kPi);
  if (rc != 0) return rc;
  uint8_t stance = body->stance_flipped ? 0 : 1;
  rc = rider_quat_from_axis_angle(m2, k->up_axis, stance ? -kPi : 0.0f);
  if (rc != 0) return rc;
  body->stance_flipped = stance;
  // Queued clips carry their own root transforms, so each needs the half turn composed in;
  // replacing the player's root below would not reach them.
  rc = g_ops->anim_queue_compose(g_ops->context, body, k->origin_point, m1);
  if (rc != 0) return rc;
  copy4(body->anim.root_position, k->origin_point);
  copy4(body->anim.root_rotation, m2);
  body->anim.mirrored = stance;
  // Subtracting from the zero vector negates the axis, so forward speed measured along it changes
  // sign with the turn.
  sub4(body->forward_axis, k->zero_vector, body->forward_axis);
  sub4(body->side_axis, k->zero_vector, body->side_axis);
  rider_control_block_mirror(body->control_block);
  return ZARN_OK;
}

// The lighter mirror: it toggles the stance and replaces the animation root like rider_rig_mirror,
// but leaves the orientation, the body axes and the queued clips alone, and of the control block
// it changes only the press angle.
int rider_stance_flip(RiderBody* body, const RiderBodyConstants* k) {
  if (!body || !k) return ZARN_EINVAL;
  if (!body->anim.present) return ZARN_ENODATA;
  uint8_t stance = body->stance_flipped ? 0 : 1;
  float q[4];
  int rc = rider_quat_from_axis_angle(q, k->up_axis, stance ? -kPi : -0.0f);
  if (rc != 0) return rc;
  body->stance_flipped = stance;
  copy4(body->anim.root_position, k->origin_point);
  copy4(body->anim.root_rotation, q);
  body->anim.mirrored = stance;
  // Kinds 1 and 2 trade places and other kinds stay. The else matters: two separate tests would
  // turn 1 into 2 and straight back into 1.
  if (body->object_contact_kind == 1)
    body->object_contact_kind = 2;
  else if (body->object_contact_kind == 2)
    body->object_contact_kind = 1;
  RiderApproach& press = body->control_block[12];
  // Value and target change sign together, otherwise the value would drift back to the old side.
  // The step stays, since float_approach takes it as a magnitude.
  press.value = x87_expr_neg(press.value);
  press.target = x87_expr_neg(press.target);
  return ZARN_OK;
}

void rider_control_block_mirror(RiderApproach block[RIDER_CONTROL_TRIPLES]) {
  // Word 3n is the value of triple n and 3n + 2 its target, so these pairs are triples 0, 3, 2, 1
  // and 12. The step words 3n + 1 are left out on purpose: a negative step would drive
  // float_approach away from its target. Mirroring twice restores the block.
  static const uint32_t kWords[] = {0, 2, 9, 11, 6, 8, 3, 5, 36, 38};
  float* w = &block[0].value;
  for (uint32_t i : kWords) w[i] = x87_expr_neg(w[i]);
}

void rider_control_block_reset(RiderApproach block[RIDER_CONTROL_TRIPLES]) {
  memset(block, 0, sizeof(RiderApproach) * RIDER_CONTROL_TRIPLES);
  float* w = &block[0].value;
  // Words 27 and 29 are the value and target of triple 9, which rests at 1 instead of 0. Setting
  // only the value would let it fall to 0 once a step is given.
  w[27] = 1.0f;
  w[29] = 1.0f;
}

void rider_control_head_clear(RiderApproach block[RIDER_CONTROL_TRIPLES]) {
  // Clears triples 0 to 6 with their steps and targets; triples 7 to 18, including the 1 in triple
  // 9 and the press angle, keep their state.
  memset(block, 0, sizeof(RiderApproach) * RIDER_HEAD_TRIPLES);
}

int rider_position_tracker_attach(RiderBody* body, TrackerBlock* tracker) {
  if (!body) return ZARN_EINVAL;
  // The tracker frees its new record again when it refuses.
  return tracker_position_create(tracker, &body->tracker_entry);
}

// Does nothing for a body without an entry, so it can be called whether or not the rider is
// tracked.
void rider_position_publish(RiderBody* body) {
  if (!body || !body->tracker_entry) return;
  copy4(body->tracker_entry->position, body->position);
  // Raised after the copy, so the mark goes with the new position.
  body->tracker_entry->fresh = 1;
}

int rider_position_tracker_detach(RiderBody* body, TrackerBlock* tracker) {
  if (!body) return ZARN_EINVAL;
  // Having no entry counts as success, which lets cleanup code call this without knowing whether
  // attach succeeded.
  if (!body->tracker_entry) return ZARN_OK;
  return tracker_position_destroy(tracker, &body->tracker_entry);
}

// Refuses a rider that already has a feedback object. The new one stays in a local until it is
// bound and is destroyed if binding fails, so the rider never holds an unbound one.
int rider_trick_feedback_open(Rider* rider) {
  if (!rider || rider->attached.trick_feedback) return ZARN_EINVAL;
  TrickFeedback* tf = nullptr;
  int rc = trick_feedback_create(&tf);
  if (rc != 0) return rc;
  rc = trick_feedback_bind(tf, rider, rider->select.player_index);
  if (rc != 0) {
    trick_feedback_destroy(&tf);
    return rc;
  }
  rider->attached.trick_feedback = tf;
  return ZARN_OK;
}

int rider_trick_feedback_reset(Rider* rider) {
  if (!rider || !rider->attached.trick_feedback) return ZARN_EINVAL;
  return trick_feedback_reset((TrickFeedback*)rider->attached.trick_feedback);
}

void rider_trick_feedback_close(Rider* rider) {
  if (!rider || !rider->attached.trick_feedback) return;
  TrickFeedback* tf = (TrickFeedback*)rider->attached.trick_feedback;
  // The destroy call takes the address of a typed pointer and so works on the local copy; the
  // rider's own field has to be cleared separately.
  trick_feedback_destroy(&tf);
  rider->attached.trick_feedback = nullptr;
}

namespace {
void hint_from_cursor(RiderPathHint* hint, const CoursePathCursor& c) {
  memcpy(hint->point, c.start, sizeof hint->point);
  hint->distance = c.distance;
  hint->segment = c.segment;
}
}  // namespace

// Starts the tracker in a local and copies its results to the rider only on success. The start
// position comes from the bounds in the rider record, not from RiderBody.
int rider_path_tracker_start(Rider* rider, const CoursePathSet* paths, const RiderTuning* tuning, uint8_t flag) {
  if (rider_check_self(rider) != 0 || !paths || !tuning) return ZARN_EINVAL;
  if (flag) return ZARN_ENOTSUP;
  // Worked on the side: a start that finds no record leaves the rider's paths alone.
  CoursePathTracker t;
  memset(&t, 0, sizeof t);
  int rc = course_path_tracker_start(&t, &paths->data, rider->select.selection, rider->position.bounds.position.v,
                                     tuning->ai_look_ahead);
  if (rc != 0) return rc;
  RiderPathState* p = &rider->path;
  p->course_path = t.route;
  p->path = t.line;
  // Cursor 0 belongs to the route and cursor 1 to the line; each hint must go with its own path.
  hint_from_cursor(&p->course_hint, t.cursors[0]);
  hint_from_cursor(&p->path_hint, t.cursors[1]);
  p->remaining = t.remaining;
  p->remaining_previous = t.remaining_previous;
  p->path_distance = t.along;
  p->path_distance_previous = t.along_previous;
  p->path_offset = t.lateral;
  memcpy(p->path_point.v, t.nearest, sizeof p->path_point.v);
  memcpy(p->path_ahead.v, t.ahead, sizeof p->path_ahead.v);
  return ZARN_OK;
}

// Does not prepare the slots array; rider_particle_slots_init is what marks the slots free.
int rider_particle_slots_open(RiderParticleSlots* slots, void* owner, const void* definitions) {
  if (!slots || !owner || !definitions) return ZARN_EINVAL;
  if (slots->owner || slots->set) return ZARN_EBUSY;
  // The owner is recorded before the set is created and stays if creation fails, so
  // rider_particle_slots_close has to run before another open is accepted.
  slots->owner = owner;
  return g_ops->particle_set_create(g_ops->context, definitions, &slots->set);
}

int rider_particle_slots_close(RiderParticleSlots* slots) {
  if (!slots) return ZARN_EINVAL;
  if (slots->set) {
    // On failure both set and owner are kept, so the close can be tried again.
    if (g_ops->particle_set_free(g_ops->context, slots->set) != 0) return ZARN_EIO;
    slots->set = nullptr;
  }
  slots->owner = nullptr;
  return ZARN_OK;
}

int rider_particle_slots_init(RiderParticleSlots* slots, void* owner, void* set) {
  if (!slots) return ZARN_EINVAL;
  slots->ready = 1;
  slots->owner = owner;
  slots->set = set;
  // Zero is a valid emitter number, so a slot that was merely zeroed would look occupied to
  // rider_particle_spawn.
  for (RiderParticleSlot& e : slots->slots) e.emitter = -1;
  return ZARN_OK;
}

int rider_particle_slots_release(RiderParticleSlots* slots) {
  if (!slots || !slots->set) return ZARN_EINVAL;
  for (RiderParticleSlot& e : slots->slots) {
    if (e.emitter == -1) continue;
    // An id below -1 is refused without calling the table. A slot is marked free only after its
    // release succeeded, so a repeated call resumes at the one that failed.
    if (e.emitter < 0 || g_ops->particle_slot_release(g_ops->context, slots->set, e.emitter) != 0) return ZARN_EIO;
    e.emitter = -1;
  }
  return ZARN_OK;
}

int rider_particle_spawn(RiderParticleSlots* slots, int32_t definition, int32_t tag, const float arguments[4],
                         int32_t* out) {
  if (!slots || !slots->set || !out || definition < 0) return ZARN_EINVAL;
  for (int32_t i = 0; i < (int32_t)RIDER_PARTICLE_SLOTS; ++i) {
    RiderParticleSlot& e = slots->slots[i];
    if (e.emitter != -1) continue;
    int32_t emitter = -1;
    // The slot is written only after the spawn succeeds, so a failure leaves it free and *out
    // unchanged.
    if (g_ops->particle_spawn(g_ops->context, slots->set, definition, arguments, &emitter) != 0) return ZARN_EIO;
    e = {emitter, tag, definition};
    *out = i;
    return ZARN_OK;
  }
  *out = 0;
  return ZARN_OK;
}

uint8_t rider_is_human(const RiderBody* body) { return body ? body->human : 0; }
void rider_set_human(RiderBody* body) {
  if (body) body->human = 1;
}

// The limits are compared at register precision and only the returned value is rounded. From 0
// toward 1 by 0.3 the results are 0.3, 0.6, 0.9 and then exactly 1, with no overshoot. A step of 0
// holds the value, and the step must not be negative.
float float_approach(float value, float target, float step) {
  double v = x87_load_f32(value);
  if (x87_compare(v, x87_add_f32(x87_load_f32(target), step)) == X87_GREATER) return sub(value, step);
  if (x87_compare(v, x87_sub_f32(x87_load_f32(target), step)) == X87_LESS) return add(value, step);
  return target;
}

// Triples move independently; after rider_control_block_reset every step is 0, so nothing moves
// until steps are set.
void float_approach_all(RiderApproach triples[RIDER_CONTROL_TRIPLES]) {
  for (uint32_t i = 0; i < RIDER_CONTROL_TRIPLES; ++i)
    triples[i].value = float_approach(triples[i].value, triples[i].target, triples[i].step);
}

// For points (0, 0), (1, 10), (3, 20), (4, 20) and x = 2 the middle segment is used: 10 * 1 / 2 +
// 10 = 15.
double curve4_eval(const float p[8], float x) {
  if (gt(x, p[6])) return p[7];
  if (!gt(x, p[2]) && lt(x, p[0])) return p[1];
  // The tests are strict, so an x equal to an inner point takes the segment that ends there. The
  // first two x values must differ, because an x equal to both would divide by a zero width.
  int i = gt(x, p[4]) ? 2 : gt(x, p[2]) ? 1 : 0;
  float x0 = p[2 * i], y0 = p[2 * i + 1], x1 = p[2 * i + 2], y1 = p[2 * i + 3];
  double dy = x87_sub_f32(x87_load_f32(y1), y0);
  double dx = x87_sub_f32(x87_load_f32(x), x0);
  double w = x87_sub_f32(x87_load_f32(x1), x0);
  return x87_add_f32(x87_div(x87_mul(dy, dx), w), y0);
}
