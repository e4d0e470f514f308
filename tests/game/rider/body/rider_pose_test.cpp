#include "game/rider/body/rider_pose.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/actor_math.h"
#include "gfx/model/model_data.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "tests/game/rider/body/body_rig.h"

namespace {

// Ten bones: 0 body root, 1 the link the limbs hang from, 2..4 and 5..7 the limbs, 8 the
// jump pivot under the root, 9 the board root (the second attachment).
const int16_t kParents[10] = {-1, 0, 1, 2, 3, 1, 5, 6, 0, -1};

struct SphereCalls {
  int calls = 0;
  int answer = ZARN_OK;
};
int spheres_pose(void* context, RiderBody*, ModelInstance*) {
  SphereCalls* c = (SphereCalls*)context;
  ++c->calls;
  return c->answer;
}

struct PoseRig {
  ModelInstance* model = nullptr;
  ModelNode nodes[10] = {};
  ModelNodeTable table = {};
  ModelPart part = {};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderBodyConstants k;
  SphereCalls spheres;
  RiderBodyOps ops = {nullptr, nullptr, spheres_pose, nullptr, nullptr, nullptr, nullptr};
  const RiderBodyOps* before;
  int binding = 0;
  explicit PoseRig(float limb = 100.0f) {
    rider_body_constants_default(&k);
    ops.context = &spheres;
    before = rider_body_ops_install(&ops);
    EXPECT_TRUE(model_instance_create(&model));
    EXPECT_TRUE(model_instance_nodes_create(model, 10, 0));
    for (int i = 0; i < 10; ++i) nodes[i].parent = kParents[i];
    table.nodes = nodes;
    table.count = 10;
    part.nodes = &table;
    model->parts = &part;
    model->part_count = 1;
    for (int i = 0; i < 4; ++i) model->scale[i] = 1.0f;
    const float pivots[10][3] = {{0, 0, 0},     {0, 0, 60},    {0, 20, 0}, {limb, 0, 0}, {limb, 0, 0},
                                 {0, -20, 0},   {limb, 0, 0},  {limb, 0, 0}, {0, 0, 30}, {0, 0, 0}};
    for (int i = 0; i < 10; ++i) {
      for (int j = 0; j < 3; ++j) model->local_position[i][j] = pivots[i][j];
      model->local_position[i][3] = 1.0f;
    }
    RiderBody* b = body.get();
    b->orientation[3] = 1.0f;
    b->position[3] = 1.0f;
    b->root_bone = 0;
    b->link_bone = 1;
    for (int i = 0; i < 6; ++i) b->limb_bones[i] = 2 + i;
    b->pivot_bone = 8;
    b->sphere_binding = &binding;
    b->landing_normal[2] = 1.0f;
    b->ground_normal[2] = 1.0f;
    b->side_axis[0] = 1.0f;
    b->forward_axis[1] = 1.0f;
    for (int limb = 0; limb < 2; ++limb) {
      b->limb_targets[limb].orientation[3] = 1.0f;
      b->limb_targets[limb].position[0] = 120.0f;
      b->limb_targets[limb].position[1] = limb ? -20.0f : 20.0f;
      b->limb_targets[limb].position[2] = -40.0f;
      b->limb_targets[limb].position[3] = 1.0f;
    }
  }
  ~PoseRig() {
    rider_body_ops_install(before);
    model->parts = nullptr;
    model->part_count = 0;
    model_instance_free(model);
  }
  ModelPose& bone(int i) { return model->world[i]; }
};

float dist(const float a[4], const float b[4]) {
  float d[4] = {a[0] - b[0], a[1] - b[1], a[2] - b[2], 0};
  return x87_sqrt_f32(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Where the end of the chain lands: the middle bone plus its rotation of (L2, 0, 0).
void chain_end(PoseRig& r, int middle, float L2, float out[4]) {
  const float v[4] = {L2, 0, 0, 0};
  float t[4];
  quat_rotate_vector(r.bone(middle).rotation, v, t);
  for (int i = 0; i < 3; ++i) out[i] = r.bone(middle).position[i] + t[i];
  out[3] = 1;
}

TEST(PoseHelpers, SignedExcessAxisXAndPostMultipliedTurns) {
  const struct {
    float x, d, out;
  } cases[] = {{0.5f, 0.2f, 0.1f}, {-0.5f, 0.2f, -0.1f}, {0.3f, 0.2f, 0.0f}, {0.4f, -0.2f, 0.0f}, {1.0f, 0.0f, 1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(signed_excess(c.x, c.d), c.out) << c.x << " " << c.d;

  const float z[4] = {0, 0, 1, 0}, x[4] = {1, 0, 0, 0};
  float qz[4], qx[4];
  ASSERT_EQ(quat_from_axis_angle(z, 1.5707964f, qz), ZARN_OK);
  ASSERT_EQ(quat_from_axis_angle(x, 1.5707964f, qx), ZARN_OK);
  float col[4], m[16];
  quat_axis_x(col, qz);
  mat4_from_quat(qz, m);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(col[i], m[i], 1e-6f) << i;
  EXPECT_NEAR(col[1], 1.0f, 1e-6f);
  EXPECT_EQ(col[3], 0.0f);

  ModelPose pose = {{0, 0, 0, 1}, {qz[0], qz[1], qz[2], qz[3]}};
  ASSERT_EQ(pose_rotate_about(&pose, x, 1.5707964f), ZARN_OK);
  float expect[4];
  quat_multiply(qz, qx, expect);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pose.rotation[i], expect[i]) << i;
  EXPECT_EQ(pose_rotate_about(&pose, x, 3.0e19f), ZARN_EDOM);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pose.rotation[i], expect[i]) << "kept";
}

TEST(LimbSolve, WeightOneCopiesTheTargetAndBelowOneSlerps) {
  const float z[4] = {0, 0, 1, 0};
  ModelPose target = {{150, 0, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(quat_from_axis_angle(z, 1.0f, target.rotation), ZARN_OK);
  const int32_t chain[3] = {2, 3, 4};
  {
    PoseRig r;
    for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
    ASSERT_EQ(rider_limb_solve(r.model, chain, &target, 1.0f, &r.k), ZARN_OK);
    EXPECT_EQ(memcmp(&r.bone(4), &target, sizeof target), 0) << "an exact copy";
  }
  {
    // Where a full-weight blend would round (1e8 + (3 - 1e8) is 0) and flip the sign of a
    // rotation whose dot with the bone's is negative, the copy does neither.
    PoseRig r;
    for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
    r.bone(4).position[0] = 1.0e8f;
    ModelPose far = {{3, 0, 0, 1}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) far.rotation[i] = -target.rotation[i];
    ASSERT_EQ(rider_limb_solve(r.model, chain, &far, 1.0f, &r.k), ZARN_OK);
    EXPECT_EQ(memcmp(&r.bone(4), &far, sizeof far), 0) << "an exact copy";
  }
  {
    PoseRig r;
    for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
    ASSERT_EQ(rider_limb_solve(r.model, chain, &target, 0.999f, &r.k), ZARN_OK);
    EXPECT_NE(memcmp(r.bone(4).rotation, target.rotation, sizeof target.rotation), 0);
    // A slerp by 0.999 of a 1 radian turn: 0.999 radians, still unit length.
    float angle = 2.0f * x87_atan2_f32(r.bone(4).rotation[2], r.bone(4).rotation[3]);
    EXPECT_NEAR(angle, 0.999f, 1e-5f);
    EXPECT_NEAR(r.bone(4).position[0], 0.999f * 150.0f, 1e-3f);
  }
  {
    // Nearly equal rotations blend linearly: (1 - w) c + w t exactly.
    PoseRig r;
    for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
    ModelPose near = target;
    ASSERT_EQ(quat_from_axis_angle(z, 0.05f, near.rotation), ZARN_OK);
    ASSERT_EQ(rider_limb_solve(r.model, chain, &near, 0.25f, &r.k), ZARN_OK);
    EXPECT_EQ(r.bone(4).rotation[2], x87_store_f32(0.25 * (double)near.rotation[2]));
    EXPECT_EQ(r.bone(4).rotation[3], x87_store_f32(0.75 + 0.25 * (double)near.rotation[3]));
  }
}

TEST(LimbSolve, TheChainReachesATargetInRangeAndStraightensBeyondIt) {
  const int32_t chain[3] = {2, 3, 4};
  const struct {
    float x, y, reach;
  } cases[] = {{120, 60, 0}, {150, 0, 0}, {130, 40, 0}, {400, 100, 200}};
  for (const auto& c : cases) {
    PoseRig r;
    for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
    const ModelPose target = {{c.x, c.y, 0, 1}, {0, 0, 0, 1}};
    ASSERT_EQ(rider_limb_solve(r.model, chain, &target, 1.0f, &r.k), ZARN_OK);
    float end[4];
    chain_end(r, 3, 100.0f, end);
    const float want = c.reach > 0 ? c.reach : dist(target.position, r.bone(2).position);
    EXPECT_NEAR(dist(end, r.bone(2).position), want, 0.05f) << c.x << " " << c.y;
    // The end lies along the direction to the target.
    const float d = dist(target.position, r.bone(2).position);
    const float e = dist(end, r.bone(2).position);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(end[i] / e, target.position[i] / d, 1e-3f) << c.x << " axis " << i;
    EXPECT_NEAR(dist(r.bone(3).position, r.bone(2).position), 100.0f, 0.01f) << "the upper bone keeps its length";
  }
}

TEST(LimbSolve, AZeroLengthPivotGivesAStraightLimbNotNaN) {
  PoseRig r(0.0f);
  const int32_t chain[3] = {2, 3, 4};
  for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
  const ModelPose target = {{50, 20, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(rider_limb_solve(r.model, chain, &target, 0.5f, &r.k), ZARN_OK);
  for (int b : {2, 3}) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(r.bone(b).rotation[i] != r.bone(b).rotation[i]) << "bone " << b;
      EXPECT_FALSE(r.bone(b).position[i] != r.bone(b).position[i]) << "bone " << b;
    }
  }
  // One zero pivot and a target exactly L2 away: 0 / 0 in the bend.
  PoseRig one;
  one.model->local_position[3][0] = 0.0f;
  for (int i : {2, 3, 4}) one.bone(i).rotation[3] = 1.0f;
  const ModelPose at_l2 = {{60, 80, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(rider_limb_solve(one.model, chain, &at_l2, 1.0f, &one.k), ZARN_OK);
  for (int b : {2, 3})
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(one.bone(b).rotation[i] != one.bone(b).rotation[i]) << "bone " << b;
  const int32_t outside[3] = {2, 3, 10};
  EXPECT_EQ(rider_limb_solve(r.model, outside, &target, 0.5f, &r.k), ZARN_ENODATA);
}

TEST(PoseApply, BoneChecksBySubmodeAndWeight) {
  const struct {
    int32_t submode;
    float limb_weight;
    int rc;
    int limbs_moved;
  } cases[] = {
      {RIDER_SUBMODE_START, 1.0f, ZARN_OK, 0},  // two bones checked, no limb solved
      {0, 0.0f, ZARN_OK, 0},                    // a zero weight checks two as well
      {0, -0.0f, ZARN_OK, 0},
      {0, 1.0f, ZARN_ENODATA, 0},               // all eight checked
  };
  for (const auto& c : cases) {
    PoseRig r;
    r.body->submode = c.submode;
    r.body->limb_weight = c.limb_weight;
    r.body->limb_bones[2] = 12;  // outside the model
    EXPECT_EQ(rider_pose_apply(r.body.get(), r.model, &r.k), c.rc) << c.submode << " " << c.limb_weight;
    EXPECT_EQ(r.spheres.calls, c.rc == ZARN_OK ? 1 : 0);
  }
  PoseRig r;
  r.body->limb_weight = 1.0f;
  ASSERT_EQ(rider_pose_apply(r.body.get(), r.model, &r.k), ZARN_OK);
  float end[4];
  chain_end(r, 3, 100.0f, end);
  // The limb end reaches its target under the link bone: (120, 20, -40) from (0, 0, 60).
  EXPECT_NEAR(end[0], 120.0f, 0.05f);
  EXPECT_NEAR(end[1], 20.0f, 0.05f);
  EXPECT_NEAR(end[2], 20.0f, 0.05f);
  r.body->sphere_binding = nullptr;
  EXPECT_EQ(rider_pose_apply(r.body.get(), r.model, &r.k), ZARN_EINVAL);
  r.body->sphere_binding = &r.binding;
  rider_body_ops_install(nullptr);
  EXPECT_EQ(rider_pose_apply(r.body.get(), r.model, &r.k), ZARN_ENOTSUP) << "the sphere pose is unbuilt";
}

TEST(PoseApply, TheBodyTiltsItsSideAxisIntoTheLandingPlaneAndLifts) {
  const float n[4] = {-0.6f, 0.0f, 0.8f, 0.0f};
  const struct {
    float weight, lift, dot, z;
  } cases[] = {{1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 3.0f, 0.0f, 3.0f}, {0.5f, 2.0f, -0.31623f, 1.0f}};
  for (const auto& c : cases) {
    PoseRig r;
    r.body->limb_weight = 0.0f;
    r.body->lean_weight = c.weight;
    r.body->lean_lift = c.lift;
    memcpy(r.body->landing_normal, n, sizeof n);
    ASSERT_EQ(rider_pose_apply(r.body.get(), r.model, &r.k), ZARN_OK);
    float x[4];
    quat_axis_x(x, r.bone(0).rotation);
    EXPECT_NEAR(x[0] * n[0] + x[1] * n[1] + x[2] * n[2], c.dot, 1e-3f) << c.weight;
    EXPECT_GT(x[2], 0.0f) << "tilted toward the normal's side, not away";
    EXPECT_NEAR(r.bone(0).position[2], c.z, 1e-5f);
    // The link bone follows the tilted root: 60 along the root's up.
    float up[4], t[4];
    const float pivot[4] = {0, 0, 60, 0};
    quat_rotate_vector(r.bone(0).rotation, pivot, t);
    for (int i = 0; i < 3; ++i) up[i] = r.bone(0).position[i] + t[i];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.bone(1).position[i], up[i], 1e-4f) << i;
  }
}

TEST(PoseApply, TurnValuesOutsideTheBrakeDeadZoneTurnAndShiftTheBody) {
  PoseRig r;
  r.body->control_block[0].value = 0.5f;   // turn
  r.body->control_block[3].value = 0.1f;   // brake: dead zone 0.2
  ModelPose out;
  ASSERT_EQ(rider_pose_pivot_get(r.body.get(), r.model, &r.k, &out), ZARN_OK);
  EXPECT_NEAR(out.position[0], 0.5f * 45.0f, 1e-4f) << "shifted along the side axis";
  // 0.3 of the turn value left: 0.3 x 45 degrees about turn axis b.
  const float angle = 2.0f * x87_atan2_f32(out.rotation[1], out.rotation[3]);
  EXPECT_NEAR(angle, 0.3f * 0.785398185f, 1e-5f);
  r.body->control_block[3].value = 0.3f;
  ASSERT_EQ(rider_pose_pivot_get(r.body.get(), r.model, &r.k, &out), ZARN_OK);
  EXPECT_EQ(out.rotation[3], 1.0f) << "inside the dead zone";
  r.body->root_bone = 10;
  EXPECT_EQ(rider_pose_pivot_get(r.body.get(), r.model, &r.k, &out), ZARN_ENODATA);
}

TEST(PoseJump, RotationMixAndTheJumpTurnAboutThePivot) {
  PoseRig r;
  const struct {
    float spin, flip, mix;
  } mixes[] = {{7.00038481f, 7.00038481f, 1.0f}, {0.0f, 9.0f, 0.0f}, {9.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};
  for (const auto& c : mixes) {
    r.body->spin_rate = c.spin;
    r.body->flip_rate = c.flip;
    EXPECT_NEAR(rider_rotation_mix(r.body.get(), &r.k), c.mix, 1e-5f) << c.spin << " " << c.flip;
  }
  r.body->spin_rate = r.body->flip_rate = 0.0f;
  r.body->jump.spin_total = 3.14159265f;
  ModelPose pose = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(rider_pose_jump(r.body.get(), r.model, &r.k, &pose), ZARN_OK);
  // Half a turn about the pivot 30 above the root: the root stays in place.
  EXPECT_NEAR(pose.position[0], 0.0f, 1e-4f);
  EXPECT_NEAR(pose.position[2], 0.0f, 1e-4f);
  EXPECT_NEAR(pose.rotation[2] < 0 ? -pose.rotation[2] : pose.rotation[2], 1.0f, 1e-6f);
  r.body->pivot_bone = -1;
  EXPECT_EQ(rider_pose_jump(r.body.get(), r.model, &r.k, &pose), ZARN_ENODATA);
}

TEST(Placement, OrientationFromHeadingAndNormalAndTheGroundProbe) {
  BodyWorld w;
  TerrainPatch ground;
  w.patch(&ground, 70, 1000, 1000, 0.0f, 0.0f);
  ground.coefficients[3][3][2] = 250.0f;  // the ground at z = 250
  ground.box_min[2] = ground.box_max[2] = 250.0f;
  PoseRig r;
  const float up[4] = {0, 0, 1, 0}, zero[4] = {0, 0, 0, 0}, dir[4] = {0, 1, 0, 0};
  const float p[4] = {1500, 1500, 900, 1};
  r.body->limb_weight = 0.0f;
  r.body->control_block[0].value = 4.0f;
  r.body->velocity[0] = 30.0f;
  ASSERT_EQ(rider_set_placement(r.body.get(), &w.world, p, dir, -1.0f, 20.0f, up, zero, r.k.rsqrt_three,
                                r.k.rsqrt_half),
            ZARN_OK);
  EXPECT_EQ(r.body->position[2], 900.0f) << "height -1 does not probe";
  EXPECT_EQ(r.body->limb_weight, 1.0f);
  EXPECT_EQ(r.body->control_block[0].value, 0.0f);
  EXPECT_EQ(r.body->control_block[9].value, 1.0f);
  EXPECT_EQ(r.body->velocity[0], 0.0f);
  EXPECT_EQ(r.body->placement_word, -1);
  // Heading along +y: no turn, the forward row is +y.
  EXPECT_NEAR(r.body->forward_axis[1], 1.0f, 1e-6f);
  EXPECT_NEAR(r.body->side_axis[0], -1.0f, 1e-6f);
  ASSERT_EQ(rider_set_placement(r.body.get(), &w.world, p, dir, 10.0f, 20.0f, up, zero, r.k.rsqrt_three,
                                r.k.rsqrt_half),
            ZARN_OK);
  EXPECT_NEAR(r.body->position[2], 260.0f, 1e-3f) << "10 above the ground";
  ASSERT_EQ(rider_set_placement(r.body.get(), &w.world, p, dir, 0.0f, 20.0f, up, zero, r.k.rsqrt_three,
                                r.k.rsqrt_half),
            ZARN_OK);
  EXPECT_NEAR(r.body->position[2], 250.0f, 1e-3f) << "height 0 probes too";
  EXPECT_EQ(r.body->previous_position[2], r.body->position[2]);

  // A tilted normal: the forward axis lies in its plane.
  const float n[4] = {0.0f, -0.6f, 0.8f, 0.0f};
  ASSERT_EQ(rider_orientation_set(r.body.get(), p, 1.5707964f, n, up, r.k.rsqrt_three, r.k.rsqrt_half), ZARN_OK);
  const float* f = r.body->forward_axis;
  EXPECT_NEAR(f[0] * n[0] + f[1] * n[1] + f[2] * n[2], 0.0f, 1e-5f);
  EXPECT_NEAR(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 1.0f, 1e-5f);
  EXPECT_NEAR(r.body->world_matrix[10], 0.8f, 1e-5f) << "the up row follows the normal";
  EXPECT_EQ(r.body->ground_normal[1], -0.6f);
}

uint64_t pose_digest() {
  std::vector<std::unique_ptr<PoseRig>> riders;
  for (int i = 0; i < 6; ++i) riders.emplace_back(new PoseRig(90.0f + 5.0f * (float)i));
  uint64_t h = 0xCBF29CE484222325ull;
  for (int step = 0; step < 600; ++step) {
    for (int i = 0; i < 6; ++i) {
      PoseRig& r = *riders[i];
      RiderBody* b = r.body.get();
      b->limb_weight = 0.75f;
      b->lean_weight = 0.5f;
      b->lean_lift = 3.0f;
      b->body_offset = 2.0f;
      b->submode = (step / 50) % 2 ? RIDER_SUBMODE_JUMP : 0;
      b->control_block[0].value = 0.001f * (float)((step * 7 + i * 13) % 900) - 0.45f;
      b->control_block[2].value = 0.002f * (float)((step * 3 + i) % 500) - 0.5f;
      b->control_block[8].value = 0.1f;
      b->jump.spin_step = 0.05f;
      b->jump.spin_total = 0.05f * (float)step;
      b->jump.flip_step = 0.02f;
      b->spin_rate = 3.0f;
      b->flip_rate = 2.0f + 0.01f * (float)i;
      b->landing_normal[0] = 0.1f;
      b->landing_normal[2] = 0.99f;
      for (int k = 0; k < 10; ++k) r.model->local_rotation[k][3] = 1.0f;
      EXPECT_EQ(rider_turn_about(b, &r.k, r.k.up_axis, 0.01f), ZARN_OK);
      EXPECT_EQ(rider_pose_apply(b, r.model, &r.k), ZARN_OK);
      for (int k = 0; k < 10; ++k) {
        for (int j = 0; j < 4; ++j) h = (h ^ x87_bits32(r.model->world[k].position[j])) * 0x100000001B3ull;
        for (int j = 0; j < 4; ++j) h = (h ^ x87_bits32(r.model->world[k].rotation[j])) * 0x100000001B3ull;
      }
      for (float v : b->model_matrix) h = (h ^ x87_bits32(v)) * 0x100000001B3ull;
    }
  }
  return h;
}

TEST(PoseApply, SixHundredStepsOfSixRidersRepeatBitForBit) { EXPECT_EQ(pose_digest(), pose_digest()); }

}  // namespace
