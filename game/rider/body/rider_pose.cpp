/*
 * Builds the rider's final model pose from the animated bones and the body's motion state, and
 * places or restarts the rider. rider_pose_apply starts from the body's position and orientation,
 * adds jump and lean rotations, composes the bones, then corrects root, link and limbs in world
 * space. rider_pose_step wraps it with state checks, animation evaluation before it and publishing
 * after it. rider_model_pose_update instead uses the bones as they stand and goes on to bounds,
 * nearby cache and lighting. Later corrections read bones written by earlier ones, so their order
 * matters.
 */
#include "game/rider/body/rider_pose.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_probes.h"
#include "files/gamedata/profile_state.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/world_records.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87_expr.h"

using namespace body_math;

namespace {

const float kSideShift = 45.0f;
const float kPitchScale = 0.52359879f;  // 30 degrees
const float kTurnScale = 0.785398185f;  // 45 degrees
const float kMixRate = 0.0333333351f;

// Negative bones are rejected before the cast, which would otherwise turn them into large unsigned
// numbers.
int bone_ok(const ModelInstance* m, int32_t bone) { return bone >= 0 && (uint32_t)bone < m->node_count; }

int model_ok(const ModelInstance* m) { return m && m->local_position && m->local_rotation && m->world; }

// out = parent o (local about origin), through the shared rider helper.
void compose(ModelPose* out, const ModelPose* parent, const ModelPose* local, const float origin[4]) {
  // Working on copies lets out be the same pose as parent or local. The byte copies rely on
  // ModelPose and Transform sharing one layout.
  Transform o, p, l;
  memcpy(&p, parent, sizeof p);
  memcpy(&l, local, sizeof l);
  rider_bone_relative(&o, &p, &l, origin);
  memcpy(out, &o, sizeof o);
}

// scale x pivot of a bone, lane by lane.
void scaled_pivot(const ModelInstance* m, int32_t bone, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = mul(m->scale[i], m->local_position[bone][i]);
}

// pose.position += rotate(pose.rotation, v).
void shift(ModelPose* pose, const float v[4]) {
  float r[4];
  quat_rotate_vector(pose->rotation, v, r);
  add4(pose->position, pose->position, r);
}

float length3(const float v[4]) { return x87_sqrt_f32(dot3(v, v)); }

// Rounding can push the cross product of two unit vectors slightly above length 1, outside the
// range of the arc functions.
float min1(float s) { return gt(s, 1.0f) ? 1.0f : s; }

}  // namespace

float signed_excess(float x, float d) {
  const float e = sub(absf(x), mul(2.0f, absf(d)));
  if (!gt(e, 0.0f)) return 0.0f;
  return (x87_bits32(x) & 0x80000000u) ? neg(e) : e;
}

// The x axis turned by a unit q, the first column of its rotation matrix. The identity gives {1,
// 0, 0, 0}; a quarter turn about z gives {0, 1, 0, 0}.
void quat_axis_x(float out[4], const float q[4]) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double yy_zz = x87_add(x87_mul(y, y), x87_mul(z, z));
  const double zw_xy = x87_add(x87_mul(z, w), x87_mul(x, y));
  const double xz_yw = x87_sub(x87_mul(x, z), x87_mul(y, w));
  float r[4] = {x87_store_f32(x87_sub(1.0, x87_mul(2.0, yy_zz))), x87_store_f32(x87_mul(2.0, zw_xy)),
                x87_store_f32(x87_mul(2.0, xz_yw)), 0.0f};
  copy4(out, r);
}

int pose_quat_from_axis_angle(float out[4], const float axis[4], float angle) {
  return rider_quat_from_axis_angle(out, axis, angle);
}

int pose_rotate_about(ModelPose* pose, const float axis[4], float angle) {
  if (!pose || !axis) return ZARN_EINVAL;
  float r[4];
  int rc = rider_quat_from_axis_angle(r, axis, angle);
  if (rc != 0) return rc;
  // The new rotation is the right factor, so the axis is read in the pose's own frame, unlike
  // rider_turn_about. The position does not move; callers that turn about another point shift the
  // pose before and after.
  quat_multiply(pose->rotation, r, pose->rotation);
  return ZARN_OK;
}

// Two-bone solver for a limb whose bones extend along their local x. It moves the end bone toward
// the target by weight w, finds the joint bend that fits the distance, aims the first bone and
// rebuilds the middle one. It works on world poses, so the model must be composed first.
int rider_limb_solve(ModelInstance* model, const int32_t bones[3], const ModelPose* target, float w,
                     const RiderBodyConstants* k) {
  if (!model_ok(model) || !bones || !target || !k) return ZARN_EINVAL;
  for (int i = 0; i < 3; ++i)
    if (!bone_ok(model, bones[i])) return ZARN_ENODATA;
  ModelPose& A = model->world[bones[0]];
  ModelPose& C = model->world[bones[2]];
  // Full weight copies the target exactly, without the rounding of the blend.
  if (x87_bits32(w) == 0x3F800000u) {
    C = *target;
  } else {
    float dp[4];
    sub4(dp, target->position, C.position);
    for (int i = 0; i < 4; ++i) C.position[i] = add(C.position[i], mul(w, dp[i]));
    float t[4], c[4];
    copy4(t, target->rotation);
    copy4(c, C.rotation);
    double dd = x87_add(x87_add(x87_mul_f32_f32(t[2], c[2]), x87_mul_f32_f32(t[1], c[1])), x87_mul_f32_f32(t[0], c[0]));
    float d = x87_store_f32(x87_add(dd, x87_mul_f32_f32(c[3], t[3])));
    // q and -q are the same rotation; flipping the target's sign makes the blend take the shorter
    // arc.
    if (lt(d, 0.0f)) {
      for (float& v : t) v = neg(v);
      d = neg(d);
    }
    float k0, k1;
    // Nearly equal rotations have a sine close to 0, which the spherical weights divide by, so
    // plain linear weights take over: w = 0.25 gives 0.75 and 0.25.
    if (gt(sub(1.0f, d), 0.001f)) {
      const float theta = float_acos_asin(d, 1);
      const float s = x87_sin_f32(theta);
      k0 = dvd(x87_sin_f32(mul(sub(1.0f, w), theta)), s);
      k1 = dvd(x87_sin_f32(mul(w, theta)), s);
    } else {
      k0 = sub(1.0f, w);
      k1 = w;
    }
    for (int i = 0; i < 4; ++i) C.rotation[i] = x87_store_f32(x87_add(x87_mul_f32_f32(k0, c[i]), x87_mul_f32_f32(k1, t[i])));
  }
  const float L1 = mul(model->scale[0], model->local_position[bones[1]][0]);
  const float L2 = mul(model->scale[0], model->local_position[bones[2]][0]);
  float D[4];
  sub4(D, C.position, A.position);
  const float L21 = mul(L2, L1);
  // A zero-length pivot has no bend to solve: the limb stays straight.
  float kk = 1.0f;
  if (!is_zero(L21)) {
    // Law of cosines for the bend: (D² - L1² - L2²) / (2 L1 L2). Lengths 3 and 4 at distance 5
    // give 0, a right-angle bend; at distance 7 they give 1, a straight limb.
    const double num = x87_mul(x87_sub_f32(x87_sub_f32(x87_load_f32(dot3(D, D)), mul(L1, L1)), mul(L2, L2)), 0.5);
    kk = x87_store_f32(x87_div_f32(num, L21));
    // A target out of reach or too close leaves the cosine range; clamping gives a fully straight
    // or fully folded limb instead of an invalid angle.
    if (gt(kk, 1.0f)) kk = 1.0f;
    if (lt(kk, -1.0f)) kk = -1.0f;
  }
  // The negative sign makes the joint bend in one direction only about its local up axis.
  const float phi = neg(float_acos_asin(kk, 1));
  float r[4];
  int rc = rider_quat_from_axis_angle(r, k->up_axis, phi);
  if (rc != 0) return rc;
  ModelPose bend;
  const float upper[4] = {L1, 0.0f, 0.0f, 1.0f};
  copy4(bend.position, upper);
  copy4(bend.rotation, r);
  ModelPose M;
  compose(&M, &A, &bend, k->origin_point);
  float lower[4] = {L2, 0.0f, 0.0f, 0.0f}, E[4], tmp[4];
  // E becomes the point where the bent chain would end with the first bone's present rotation;
  // comparing it with D shows how far that bone must turn.
  sub4(lower, lower, k->origin_point);
  quat_rotate_vector(M.rotation, lower, tmp);
  add4(E, M.position, tmp);
  float u[4], v[4], ea[4];
  sub4(ea, E, A.position);
  unit3(ea, u, k->rsqrt_three[0], k->rsqrt_half[0]);
  unit3(D, v, k->rsqrt_three[0], k->rsqrt_half[0]);
  float a[4];
  cross3(u, v, a);
  const float s = length3(a);
  // Parallel directions give no usable axis and would divide by almost zero, so the first bone
  // keeps its rotation.
  if (gt(s, 1.0e-5f)) {
    scale4(a, a, rcp_step(s));
    const float psi = float_acos_asin(min1(s), 0);
    float q[4];
    rc = rider_quat_from_axis_angle(q, a, psi);
    if (rc != 0) return rc;
    // Here the axis is in world space, so the turn is the left factor.
    quat_multiply(q, A.rotation, A.rotation);
  }
  // Composed again because the first bone has turned since M was built. The end bone is not
  // recomputed and keeps its blended pose.
  compose(&model->world[bones[1]], &A, &bend, k->origin_point);
  return ZARN_OK;
}

float rider_rotation_mix(const RiderBody* b, const RiderBodyConstants* k) {
  const float spin = b->spin_rate, flip = b->flip_rate;
  const float m = dvd(x87_sqrt_f32(add(mul(spin, spin), mul(flip, flip))), k->jump_rate);
  float t = sub(m, 0.3f);
  if (lt(t, 0.0f)) t = 0.0f;
  if (gt(t, 0.7f)) t = 0.7f;
  t = mul(t, 1.42857146f);
  const float a = float_atan2(absf(flip), absf(spin));
  return mul(sub(1.0f, dvd(absf(sub(a, kTurnScale)), kTurnScale)), t);
}

// Turns the pose about the pivot bone by the jump's spin and flip. Each call also advances
// jump.rotation_mix, so calling it again within one step changes the result.
int rider_pose_jump(RiderBody* b, ModelInstance* model, const RiderBodyConstants* k, ModelPose* pose) {
  if (!b || !model_ok(model) || !k || !pose) return ZARN_EINVAL;
  if (!bone_ok(model, b->pivot_bone)) return ZARN_ENODATA;
  const float a = add(b->jump.spin_step, b->jump.spin_total);
  const float f = add(b->jump.flip_step, b->jump.flip_total);
  float v[4];
  scaled_pivot(model, b->pivot_bone, v);
  sub4(v, v, k->origin_point);
  // Moves the position to the pivot. The matching shift at the end uses the new rotation, which
  // keeps the pivot point in place while the body turns round it.
  shift(pose, v);
  int rc = pose_rotate_about(pose, k->up_axis, neg(a));
  if (rc != 0) return rc;
  const float c = rider_rotation_mix(b, k);
  // The step is a thirtieth of the remaining gap, so the mix eases in and cannot overshoot: from 0
  // toward 0.6 the first call gives 0.02.
  const float mix = float_approach(b->jump.rotation_mix, c, mul(absf(sub(b->jump.rotation_mix, c)), kMixRate));
  b->jump.rotation_mix = mix;
  float ax[4], bx[4], axis[4];
  scale4(bx, k->turn_axis_b, mix);
  scale4(ax, k->turn_axis_a, sub(1.0f, mix));
  // Blends the flip axis from {-1, 0, 0} at mix 0 to {0, 1, 0} at mix 1; halfway it is the
  // diagonal, which is why it needs normalising.
  sub4(axis, bx, ax);
  unit3(axis, axis, k->rsqrt_three[0], k->rsqrt_half[0]);
  rc = pose_rotate_about(pose, axis, f);
  if (rc != 0) return rc;
  float back[4];
  sub4(back, k->zero_vector, v);
  shift(pose, back);
  return ZARN_OK;
}

int rider_pose_pivot(RiderBody* b, ModelInstance* model, const RiderBodyConstants* k, ModelPose* pose) {
  if (!b || !model_ok(model) || !k || !pose) return ZARN_EINVAL;
  if (!bone_ok(model, b->root_bone)) return ZARN_ENODATA;
  const float brake = rider_body_brake_value(b);
  const float turn = rider_body_turn_value(b);
  // The brake reduces both leans, but the sideways offset further down uses the unreduced turn
  // value.
  const float p = signed_excess(b->control_block[2].value, brake);
  const float y = signed_excess(turn, brake);
  int rc;
  if (!is_zero(p) || !is_zero(y)) {
    float v[4];
    scaled_pivot(model, b->root_bone, v);
    sub4(v, v, k->origin_point);
    shift(pose, v);
    if ((rc = pose_rotate_about(pose, k->turn_axis_a, mul(p, kPitchScale))) != 0) return rc;
    if ((rc = pose_rotate_about(pose, k->turn_axis_b, mul(y, kTurnScale))) != 0) return rc;
    float back[4];
    sub4(back, k->zero_vector, v);
    shift(pose, back);
  }
  const float c8 = b->control_block[8].value;
  // This rotation has no shifts around it, so it turns about the pose's own position and not the
  // root bone.
  if (!is_zero(c8) && (rc = pose_rotate_about(pose, k->turn_axis_a, mul(c8, kTurnScale))) != 0) return rc;
  // Added along the world side axis after the rotations, so they do not bend it. A turn of 0.5 at
  // scale 1 moves the pose 22.5 units.
  const float side = mul(mul(model->scale[0], turn), kSideShift);
  for (int i = 0; i < 4; ++i) pose->position[i] = add(pose->position[i], mul(side, b->side_axis[i]));
  return ZARN_OK;
}

// Gives the leaned pose without changing body or model. Jump rotation is not included.
int rider_pose_pivot_get(RiderBody* b, ModelInstance* model, const RiderBodyConstants* k, ModelPose* out) {
  if (!b || !model || !k || !out || !model->local_position) return ZARN_EINVAL;
  if (!bone_ok(model, b->root_bone)) return ZARN_ENODATA;
  copy4(out->position, b->position);
  copy4(out->rotation, b->orientation);
  return rider_pose_pivot(b, model, k, out);
}

// Writes the jump rotation into the body itself. The spin and flip totals are not cleared here, so
// a later jump pose adds them again unless the caller resets them.
int rider_pose_snap(RiderBody* b, ModelInstance* model, const RiderBodyConstants* k) {
  if (!b || !model || !k || !model->local_position) return ZARN_EINVAL;
  ModelPose pose;
  copy4(pose.position, b->position);
  copy4(pose.rotation, b->orientation);
  int rc = rider_pose_jump(b, model, k, &pose);
  if (rc != 0) return rc;
  copy4(b->position, pose.position);
  copy4(b->orientation, pose.rotation);
  return rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);
}

int rider_pose_apply(RiderBody* b, ModelInstance* model, const RiderBodyConstants* k) {
  if (!b || !model || !k || !b->sphere_binding || !model_ok(model)) return ZARN_EINVAL;
  const int start = b->submode == RIDER_SUBMODE_START;
  const int limbs = !start && !is_zero(b->limb_weight);
  const int32_t bones[8] = {b->root_bone,     b->link_bone,     b->limb_bones[0], b->limb_bones[1],
                            b->limb_bones[2], b->limb_bones[3], b->limb_bones[4], b->limb_bones[5]};
  // Bones are checked before the model is modified, and limb bones only when the limbs will be
  // solved.
  for (int i = 0; i < (limbs ? 8 : 2); ++i)
    if (!bone_ok(model, bones[i])) return ZARN_ENODATA;
  ModelPose pose;
  copy4(pose.position, b->position);
  copy4(pose.rotation, b->orientation);
  int rc;
  if (b->submode == RIDER_SUBMODE_JUMP && (rc = rider_pose_jump(b, model, k, &pose)) != 0) return rc;
  if ((rc = rider_pose_pivot(b, model, k, &pose)) != 0) return rc;
  // Both root poses start equal: the body offset moves only the first, and the board anchor
  // replaces only the second.
  ModelPose roots[2] = {pose, pose};
  if (!start && !is_zero(b->body_offset)) {
    float v[4];
    scale4(v, k->up_axis, b->body_offset);
    shift(&roots[0], v);
  }
  if (b->board_anchor_set) {
    for (int32_t bone : {b->root_bone, b->link_bone}) {
      // Overwrites the animated local transforms with the identity, so the clip adds no offset or
      // rotation of its own to these two bones.
      copy4(model->local_position[bone], k->origin_point);
      copy4(model->local_rotation[bone], k->origin_point);
    }
    memcpy(&roots[1], &b->board_anchor, sizeof roots[1]);
  }
  if (!model_instance_compose_pose(model, roots, k->origin_point)) return ZARN_EIO;
  // Leaning edits world poses directly, so it has to follow the compose call, which would
  // overwrite it.
  if (!is_zero(b->lean_weight)) {
    ModelPose& root = model->world[b->root_bone];
    float x[4], c[4];
    quat_axis_x(x, root.rotation);
    cross3(b->landing_normal, x, c);
    const float s = length3(c);
    if (gt(s, 1.0e-8f)) {
      scale4(c, c, rcp_step(s));
      // s is the sine of the angle between normal and x axis, so its arc cosine is how far that
      // axis is from lying in the landing plane. At 70 degrees from the normal it is 20 off, and a
      // weight of 0.5 turns it by 10.
      float t = mul(float_acos_asin(min1(s), 1), b->lean_weight);
      // An axis pointing below the plane has to turn the other way.
      if (lt(dot3(b->landing_normal, x), 0.0f)) t = neg(t);
      float q[4];
      if ((rc = pose_quat_from_axis_angle(q, c, t)) != 0) return rc;
      quat_multiply(q, root.rotation, root.rotation);
    }
    if (gt(b->lean_lift, 0.0f)) {
      float lift[4];
      scale4(lift, b->ground_normal, b->lean_lift);
      // The lift is scaled by the lean weight too: lean_lift 10 at weight 0.5 raises the root by 5
      // units.
      for (int i = 0; i < 4; ++i) root.position[i] = add(root.position[i], mul(b->lean_weight, lift[i]));
    }
    ModelPose local;
    scaled_pivot(model, b->link_bone, local.position);
    copy4(local.rotation, model->local_rotation[b->link_bone]);
    // The link bone was composed from the root before it leaned, so it is rebuilt to follow.
    compose(&model->world[b->link_bone], &root, &local, k->origin_point);
  }
  if (limbs) {
    for (int limb = 0; limb < 2; ++limb) {
      // Limb targets are stored relative to the link bone, so they are resolved only after its
      // final world pose is known.
      ModelPose target, local;
      memcpy(&local, &b->limb_targets[limb], sizeof local);
      compose(&target, &model->world[b->link_bone], &local, k->origin_point);
      if ((rc = rider_limb_solve(model, &b->limb_bones[3 * limb], &target, b->limb_weight, k)) != 0) return rc;
    }
  }
  // Takes the pose with jump and pivot, but without body offset, board anchor or lean.
  quat_pos_to_matrix(b->model_matrix, pose.position, pose.rotation);
  const RiderBodyOps* ops = rider_body_ops();
  return ops->spheres_pose(ops->context, b, model);
}

// Places the body with a heading, tilts it onto the surface and derives forward and side axes from
// the result.
int rider_orientation_set(RiderBody* b, const float position[4], float heading, const float normal[4],
                          const float up[4], const float three[4], const float half[4]) {
  if (!b || !position || !normal || !up || !three || !half) return ZARN_EINVAL;
  copy4(b->position, position);
  float q[4];
  // Heading 0 points along x while an unturned body faces y, hence the quarter turn taken off.
  int rc = rider_quat_from_axis_angle(q, up, sub(heading, 1.5707964f));
  if (rc != 0) return rc;
  copy4(b->orientation, q);
  b->board_anchor_set = 0;
  float c[4];
  cross3(up, normal, c);
  const float s = length3(c);
  // When up and normal nearly coincide the tilt has no reliable axis, so the heading alone stands.
  if (gt(s, 0.001f)) {
    scale4(c, c, rcp_step(s));
    float t[4];
    if ((rc = rider_quat_from_axis_angle(t, c, float_acos_asin(min1(s), 0))) != 0) return rc;
    quat_multiply(t, b->orientation, b->orientation);
  }
  // The matrix must be rebuilt before its forward row is read below.
  rider_update_transform(b, three, half);
  copy4(b->ground_normal, normal);
  float f[4], n[4];
  copy4(f, &b->world_matrix[4]);
  scale4(n, normal, dot3(f, normal));
  // Removing the part along the normal lays the forward axis in the surface plane; it is then
  // brought back to unit length.
  sub4(f, f, n);
  unit3(f, f, three[0], half[0]);
  copy4(b->forward_axis, f);
  cross3(normal, f, b->side_axis);
  return ZARN_OK;
}

// Puts the rider at rest at a start position. A negative height uses the position as given; zero
// or more looks for ground along up and stands the rider that far above it.
int rider_set_placement(RiderBody* b, PlayerWorld* world, const float position[4], const float direction[4],
                        float height, float radius, const float up[4], const float zero[4], const float three[4],
                        const float half[4]) {
  if (!b || !world || !position || !direction || !up || !zero || !three || !half || !b->surface_hints)
    return ZARN_EINVAL;
  surface_hints_clear(b->surface_hints);
  float p[4], normal[4];
  copy4(p, position);
  const float heading = float_atan2(direction[1], direction[0]);
  b->placement_word = -1;
  copy4(normal, up);
  if (!lt(height, 0.0f)) {
    float below[4], above[4], d[4];
    scale4(d, up, 7000.0f);
    // The probe runs from 7000 units below to 200 above, so ground slightly over the given
    // position is found too: with up along z, a z of 100 searches from -6900 to 300.
    sub4(below, p, d);
    scale4(d, up, 200.0f);
    add4(above, p, d);
    MotionSegment segment;
    motion_segment_init(&segment, below, above, radius, 2);
    CollisionHit hit;
    float t = -1.0f;
    int rc = player_world_segment_probe(world, &segment, &hit, &t);
    if (rc != 0) return rc;
    // A negative t means no hit; position and up normal then stay, and the height is still added.
    if (!lt(t, 0.0f)) {
      copy4(p, hit.point);
      copy4(normal, hit.normal);
    }
    scale4(d, up, height);
    add4(p, p, d);
  }
  int rc = rider_orientation_set(b, p, heading, normal, up, three, half);
  if (rc != 0) return rc;
  copy4(b->velocity, zero);
  b->surface_index = 0;
  b->speed_words[0] = b->speed_words[1] = 0.0f;
  // With both positions equal, the jump to the new place does not show up as movement.
  copy4(b->previous_position, b->position);
  rider_control_block_reset(b->control_block);
  b->limb_weight = 1.0f;
  b->lean_lift = 0.0f;
  b->spin_rate = 0.0f;
  b->flip_rate = 0.0f;
  b->control_word = 0.0f;
  b->press_side = 0.0f;
  return ZARN_OK;
}

namespace {

// A failed publish answers the model's latched error, else 5.
int publish(ModelInstance* model) {
  if (model_instance_publish_pose(model)) return ZARN_OK;
  return model->last_pose_error != 0 ? (int)model->last_pose_error : ZARN_EIO;
}

// The start gate's player reset: the profile's stance, the root at the position turned half
// a turn about the axis when flipped.
int anim_root_reset(RiderBody* b, const RiderBodyOps* ops, const void* root_record, const float root_position[4],
                    const float axis[4]) {
  b->stance_flipped = b->stance_default;
  int rc = ops->anim_reset(ops->context, b, root_record);
  if (rc != 0) return rc;
  // Mirror flag and root are written after the player's reset, so the reset cannot overwrite them.
  b->anim.mirrored = b->stance_flipped;
  copy4(b->anim.root_position, root_position);
  float q[4];
  rc = rider_quat_from_axis_angle(q, axis, b->stance_flipped ? -3.14159265f : -0.0f);
  if (rc != 0) return rc;
  copy4(b->anim.root_rotation, q);
  return ZARN_OK;
}

}  // namespace

// Advances and publishes one pose. Errors already latched are returned before the busy tests, so a
// lasting failure is not reported as something to retry.
int rider_pose_step(RiderBody* b, ModelInstance* model, const RiderBodyConstants* k, const RiderPoseGuard* g) {
  if (!b || !model || !k || !g || !model->loaded || !g->physics_ready || g->rider_state != RIDER_STATE_RACING)
    return ZARN_EINVAL;
  if (b->pose_error != 0) return b->pose_error;
  if (g->reset_error != 0) return g->reset_error;
  if (g->control_error != 0) return g->control_error;
  if (b->pose_busy || g->resetting || g->quiescing) return ZARN_EBUSY;
  if (!b->anim.present || b->anim.model != model || !model->world || !b->sphere_binding) return ZARN_ENODATA;
  const int busy = b->anim.model_busy && *b->anim.model_busy;
  // A frozen pose is only published again, so a busy model does not stop it.
  if (!b->pose_frozen && busy) return ZARN_EBUSY;
  const RiderBodyOps* ops = rider_body_ops();
  int rc = ops->model_pose_reset(ops->context, b, model);
  if (rc != 0) return rc;
  if (!b->pose_frozen) {
    if ((rc = ops->anim_evaluate(ops->context, b, b->anim_eval_flag, ZARN_EIO, ZARN_ENOTSUP)) != 0) return rc;
    if ((rc = rider_pose_apply(b, model, k)) != 0) return rc;
  }
  if ((rc = publish(model)) != 0) return rc;
  // rider_pose_apply places the spheres as well, but it is skipped for a frozen pose, which gets
  // its spheres only here.
  return ops->spheres_pose(ops->context, b, model);
}

int rider_pose_start_gate(RiderBody* b, void* bank, const void* sets, void* random, const void* root_record,
                          const float root_position[4], const float axis[4]) {
  if (!b || !bank || !sets || !random || !root_record || !root_position || !axis || !b->anim.present)
    return ZARN_EINVAL;
  const RiderBodyOps* ops = rider_body_ops();
  b->submode = RIDER_SUBMODE_GATE;
  int rc = anim_root_reset(b, ops, root_record, root_position, axis);
  if (rc != 0) return rc;
  const int second = b->gate_state == 2;
  if ((rc = ops->anim_play_clip(ops->context, b, bank, sets, random, second ? 1 : 0, root_record)) != 0) return rc;
  // State 2 plays clip 1 and is kept; any other state plays clip 0 and becomes 0. This happens
  // only after the clip has started.
  if (!second) b->gate_state = 0;
  memset(b->gate_words, 0, sizeof b->gate_words);
  return ZARN_OK;
}

int rider_pose_start_gate_posed(RiderBody* b, void* bank, const void* sets, void* random,
                                const void* root_record, const float root_position[4], const float axis[4]) {
  // Allows the move to the gate only from the start mode and start submode; rider_pose_start_gate
  // checks the remaining arguments.
  if (!b || b->mode != RIDER_MODE_START || b->submode != RIDER_SUBMODE_START) return ZARN_EINVAL;
  return rider_pose_start_gate(b, bank, sets, random, root_record, root_position, axis);
}

// The clip starts on a freshly reset player and is evaluated into the model once before playback
// goes on at speed 1. The first failure ends the sequence.
int rider_anim_restart(RiderBody* b, void* bank, const void* sets, void* random, int32_t clip,
                       const void* root_record, const float root_position[4], const float axis[4]) {
  if (!b || !bank || !sets || !random || !root_record || !root_position || !axis || !b->anim.present)
    return ZARN_EINVAL;
  const RiderBodyOps* ops = rider_body_ops();
  int rc = anim_root_reset(b, ops, root_record, root_position, axis);
  if (rc != 0) return rc;
  if ((rc = ops->anim_play_clip(ops->context, b, bank, sets, random, clip, root_record)) != 0) return rc;
  if ((rc = ops->anim_evaluate(ops->context, b, RIDER_ANIM_EVAL_DEFAULT, ZARN_EIO, ZARN_EIO)) != 0) return rc;
  return ops->anim_play(ops->context, b, b->anim_eval_flag, 1.0f, root_record);
}

int rider_model_pose_update(RiderBody* b, ModelInstance* model, const RiderBodyConstants* k, int32_t submode,
                            WorldParameterRecord* pose_record) {
  if (!b || !model || !k || !pose_record) return ZARN_EINVAL;
  const RiderBodyOps* ops = rider_body_ops();
  // Only asks whether the controller can be reset, so a rider without one is refused before its
  // model changes. The real reset comes last, once everything else has succeeded.
  int rc = ops->controller_reset(ops->context, b, 1);
  if (rc != 0) return rc;
  // The caller names the submode it expects; if the rider has since moved to another, nothing is
  // posed.
  if (submode != b->submode) return ZARN_EINVAL;
  if ((rc = rider_pose_apply(b, model, k)) != 0) return rc;
  if ((rc = publish(model)) != 0) return rc;
  if ((rc = ops->bounds_update(ops->context, b)) != 0) return rc;
  // The cache has to be refreshed before the lighting call, which reads it.
  if ((rc = ops->nearby_refresh(ops->context, b)) != 0) return rc;
  if (!bone_ok(model, b->pivot_bone)) return ZARN_ENODATA;
  if ((rc = ops->nearby_light(ops->context, b, &model->world[b->pivot_bone])) != 0) return rc;
  if ((rc = world_parameter_record_mark(pose_record, (uint32_t)b->selection)) != 0) return rc;
  return ops->controller_reset(ops->context, b, 0);
}

// The character database record keeps the character's stance in its value F.
int rider_stance_default_load(RiderBody* b, const ProfileState* profile) {
  // The cast makes a negative selection a large number, so one comparison rejects both ends of the
  // range.
  if (!b || !profile || (uint32_t)b->selection >= RIDER_SLOTS) return ZARN_EINVAL;
  uint32_t record = 0;
  if (rider_slot_record(profile, (uint32_t)b->selection, &record, nullptr) != 0) return ZARN_EINVAL;
  const int32_t character = profile->players[record].character;
  // The index comes from profile data and is checked before it selects a record.
  if (character < 0 || character >= (int32_t)RIDER_CHARACTERS) return ZARN_EINVAL;
  // Any value other than zero becomes 1. anim_root_reset later copies this default into
  // stance_flipped.
  b->stance_default = profile->riders[character].f != 0;
  return ZARN_OK;
}
