/*
 * Checks how a rider's bones are posed, from the quaternion helpers and the limb solver up to the
 * guarded pose step, the start gate, the animation restart and the full model pose update. PoseRig
 * builds a ten-bone model, binds a body to it and installs a RiderBodyOps table of doubles that
 * write their names to a log. The solver tests measure where the bones land, and the step tests
 * compare the log to prove which calls ran, in which order, and where a failure stopped them.
 * Placement also needs a small terrain world and the body's surface hints. One longer run hashes
 * the poses twice to show that they repeat exactly.
 */
#include "game/rider/body/rider_pose.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/actors/actor_math.h"
#include "gfx/model/model_data.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "game/world/world_records.h"
#include "tests/support/body_rig.h"
#include "tests/support/rider_builder.h"

namespace {

// Ten bones: 0 body root, 1 the link the limbs hang from, 2..4 and 5..7 the limbs, 8 the
// jump pivot under the root, 9 the board root (the second attachment).
const int16_t kParents[10] = {-1, 0, 1, 2, 3, 1, 5, 6, 0, -1};

// The body's neighbours as scripted doubles: each entry logs its name and answers what
// the test set for it (0 by default).
struct Script {
  int calls = 0;  // spheres_pose
  // Names are joined with a space after each, so an expected log ends in a space too.
  std::string log;
  // Looking up a name that was not set inserts a 0, so a double succeeds unless the test gave it
  // an error.
  std::map<std::string, int> answers;
  int32_t clip = -1;
  // Starts at a value that the tests do not expect, as do clip and check, so a double that was not
  // called cannot pass for one called with 0.
  int32_t flag = -2;
  int code = 0, code_for_2 = 0;
  int check = -1;
  const ModelPose* lit = nullptr;
  int note(const char* name) {
    log += name;
    log += ' ';
    return answers[name];
  }
};
Script& script(void* c) { return *(Script*)c; }
int spheres_pose(void* c, RiderBody*, ModelInstance*) {
  // Counted apart from the log for tests that just need to know whether the spheres were placed.
  ++script(c).calls;
  return script(c).note("spheres");
}
int anim_reset(void* c, RiderBody*, const void*) { return script(c).note("reset"); }
int anim_play_clip(void* c, RiderBody*, void*, const void*, void*, int32_t clip, const void*) {
  script(c).clip = clip;
  return script(c).note("clip");
}
int anim_evaluate(void* c, RiderBody*, int32_t flag, int code, int code_for_2) {
  script(c).flag = flag;
  script(c).code = code;
  script(c).code_for_2 = code_for_2;
  return script(c).note("evaluate");
}
int anim_play(void* c, RiderBody*, int32_t flag, float speed, const void*) {
  // An unexpected flag or speed is logged as "play?", so comparing the log checks these arguments
  // as well.
  return script(c).note(flag == 1 && speed == 1.0f ? "play" : "play?");
}
int model_pose_reset(void* c, RiderBody*, ModelInstance*) { return script(c).note("snapshots"); }
int bounds_update(void* c, RiderBody*) { return script(c).note("bounds"); }
int nearby_refresh(void* c, RiderBody*) { return script(c).note("nearby"); }
int nearby_light(void* c, RiderBody*, const ModelPose* bone) {
  script(c).lit = bone;
  return script(c).note("light");
}
int controller_reset(void* c, RiderBody*, int check) {
  script(c).check = check;
  // The two uses get different names: with check set it is a probe, without it the real reset. A
  // test can therefore fail the probe alone through answers.
  return script(c).note(check ? "controller?" : "controller");
}

// A model, a body and the scripted neighbours wired together. Model, parts, node table and ops
// table point into the rig, so it must stay at one address while it is in use.
struct PoseRig {
  ModelInstance* model = nullptr;
  ModelNode nodes[10] = {};
  ModelNodeTable table = {};
  ModelPart part = {};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderBodyConstants k;
  Script spheres;
  RiderBodyOps ops = *rider_body_ops_unbuilt();
  const RiderBodyOps* before;
  int binding = 0;
  SurfaceHint* hints[2] = {};
  // The argument is the length of both limb bones. With the default of 100 a limb reaches 200;
  // with 0 the solver has nothing to bend.
  explicit PoseRig(float limb = 100.0f) {
    rider_body_constants_default(&k);
    ops.context = &spheres;
    ops.spheres_pose = spheres_pose;
    ops.anim_reset = anim_reset;
    ops.anim_play_clip = anim_play_clip;
    ops.anim_evaluate = anim_evaluate;
    ops.anim_play = anim_play;
    ops.model_pose_reset = model_pose_reset;
    ops.bounds_update = bounds_update;
    ops.nearby_refresh = nearby_refresh;
    ops.nearby_light = nearby_light;
    ops.controller_reset = controller_reset;
    EXPECT_EQ(surface_hints_create(hints), ZARN_OK);
    before = rider_body_ops_install(&ops);
    EXPECT_TRUE(model_instance_create(&model));
    EXPECT_TRUE(model_instance_nodes_create(model, 10, 0));
    for (int i = 0; i < 10; ++i) nodes[i].parent = kParents[i];
    table.nodes = nodes;
    table.count = 10;
    // The model borrows the rig's own part and node table; the destructor takes them away again
    // before the model is freed.
    part.nodes = &table;
    model->parts = &part;
    model->part_count = 1;
    for (int i = 0; i < 4; ++i) model->scale[i] = 1.0f;
    // Pivots relative to the parent: the link sits 60 above the root, the limbs start 20 to either
    // side of it and run along x, and the jump pivot is 30 above the root.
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
    b->surface_hints = hints;
    b->anim.present = 1;
    b->anim.model = model;
    model->loaded = 1;
    // Flat ground, with both normals straight up, so a test that leaves them alone gets no tilt
    // from the landing plane.
    b->landing_normal[2] = 1.0f;
    b->ground_normal[2] = 1.0f;
    b->side_axis[0] = 1.0f;
    b->forward_axis[1] = 1.0f;
    // The targets are relative to the link bone: z = -40 under a link at height 60 is a world
    // height of 20.
    for (int limb = 0; limb < 2; ++limb) {
      b->limb_targets[limb].orientation[3] = 1.0f;
      b->limb_targets[limb].position[0] = 120.0f;
      b->limb_targets[limb].position[1] = limb ? -20.0f : 20.0f;
      b->limb_targets[limb].position[2] = -40.0f;
      b->limb_targets[limb].position[3] = 1.0f;
    }
  }
  ~PoseRig() {
    // Hints and ops go first. The parts are then unhooked, because they belong to the rig and not
    // to the model that is freed.
    surface_hints_free(hints);
    rider_body_ops_install(before);
    model->parts = nullptr;
    model->part_count = 0;
    model_instance_free(model);
  }
  ModelPose& bone(int i) { return model->world[i]; }
};

float dist(const float a[4], const float b[4]) {
  // The fourth component is left out: it is 1 for a position and adds nothing to a distance.
  float d[4] = {a[0] - b[0], a[1] - b[1], a[2] - b[2], 0};
  return x87_sqrt_f32(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Where the end of the chain lands: the middle bone plus its rotation of (L2, 0, 0).
void chain_end(PoseRig& r, int middle, float L2, float out[4]) {
  // At full weight the last bone is overwritten with the target, so its own position proves
  // nothing about the chain. The end is therefore worked out from the middle bone.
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
  // The helper must agree with the first three entries of the full matrix. A quarter turn about z
  // carries the x axis onto +y.
  quat_axis_x(col, qz);
  mat4_from_quat(qz, m);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(col[i], m[i], 1e-6f) << i;
  EXPECT_NEAR(col[1], 1.0f, 1e-6f);
  EXPECT_EQ(col[3], 0.0f);

  ModelPose pose = {{0, 0, 0, 1}, {qz[0], qz[1], qz[2], qz[3]}};
  // The turn is multiplied on the right, so the axis is taken in the bone's own frame;
  // rider_turn_about multiplies on the left.
  ASSERT_EQ(pose_rotate_about(&pose, x, 1.5707964f), ZARN_OK);
  float expect[4];
  quat_multiply(qz, qx, expect);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pose.rotation[i], expect[i]) << i;
  // The angle is too large for the sine and cosine, and the pose must keep the rotation from the
  // turn before.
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
    // The three chain bones start unrotated at the origin; the solver blends from these poses
    // toward the target.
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
    // The negated quaternion stands for the same turn, but its dot with the bone's identity is
    // negative, where a blend would flip it to take the short way.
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
    // The bone started at x = 0, so the blended position is 0.999 x 150 = 149.85.
    EXPECT_NEAR(r.bone(4).position[0], 0.999f * 150.0f, 1e-3f);
  }
  {
    // Nearly equal rotations blend linearly: (1 - w) c + w t exactly.
    PoseRig r;
    for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
    ModelPose near = target;
    // At 0.05 radians the dot is cos(0.025), about 0.9997, close enough to 1 for the linear
    // branch.
    ASSERT_EQ(quat_from_axis_angle(z, 0.05f, near.rotation), ZARN_OK);
    ASSERT_EQ(rider_limb_solve(r.model, chain, &near, 0.25f, &r.k), ZARN_OK);
    // The bone's z is 0 and its w is 1, so the blend comes down to 0.25 z and 0.75 + 0.25 w. Both
    // are worked out in double and rounded once, as the exact compare demands.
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
    // Dividing by the lengths compares unit directions, which works without a subtraction because
    // the limb starts at the origin.
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(end[i] / e, target.position[i] / d, 1e-3f) << c.x << " axis " << i;
    EXPECT_NEAR(dist(r.bone(3).position, r.bone(2).position), 100.0f, 0.01f) << "the upper bone keeps its length";
  }
}

TEST(LimbSolve, AZeroLengthPivotGivesAStraightLimbNotNaN) {
  // Both limb bones have length zero, so a bend angle found by dividing by a bone length has no
  // value.
  PoseRig r(0.0f);
  const int32_t chain[3] = {2, 3, 4};
  for (int i : {2, 3, 4}) r.bone(i).rotation[3] = 1.0f;
  const ModelPose target = {{50, 20, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(rider_limb_solve(r.model, chain, &target, 0.5f, &r.k), ZARN_OK);
  for (int b : {2, 3}) {
    for (int i = 0; i < 4; ++i) {
      // A value that differs from itself is a NaN.
      EXPECT_FALSE(r.bone(b).rotation[i] != r.bone(b).rotation[i]) << "bone " << b;
      EXPECT_FALSE(r.bone(b).position[i] != r.bone(b).position[i]) << "bone " << b;
    }
  }
  // One zero pivot and a target exactly L2 away: 0 / 0 in the bend.
  PoseRig one;
  one.model->local_position[3][0] = 0.0f;
  for (int i : {2, 3, 4}) one.bone(i).rotation[3] = 1.0f;
  // The distance is the root of 60² + 80² = 100, equal to L2. With L1 = 0 a cosine-rule quotient
  // is (0 + 10000 - 10000) / (2 x 0 x 100), which is 0 / 0.
  const ModelPose at_l2 = {{60, 80, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(rider_limb_solve(one.model, chain, &at_l2, 1.0f, &one.k), ZARN_OK);
  for (int b : {2, 3})
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(one.bone(b).rotation[i] != one.bone(b).rotation[i]) << "bone " << b;
  // Index 10 is one past the last of the ten bones.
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
    // One limb bone is bad. The pose still succeeds where the limbs are skipped and is refused
    // where they are needed.
    r.body->limb_bones[2] = 12;  // outside the model
    EXPECT_EQ(rider_pose_apply(r.body.get(), r.model, &r.k), c.rc) << c.submode << " " << c.limb_weight;
    // The spheres are placed after the bones, so a refused pose must not reach them.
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
  // A body without a sphere binding is refused as a bad argument.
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
    // Turns the limbs off, so just the tilt and the lift move the bones.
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
  // The shift uses the whole turn value, 0.5 x 45 = 22.5, while the rotation uses what is left
  // outside the dead zone, 0.5 - 2 x 0.1 = 0.3.
  r.body->control_block[0].value = 0.5f;   // turn
  r.body->control_block[3].value = 0.1f;   // brake: dead zone 0.2
  ModelPose out;
  ASSERT_EQ(rider_pose_pivot_get(r.body.get(), r.model, &r.k, &out), ZARN_OK);
  EXPECT_NEAR(out.position[0], 0.5f * 45.0f, 1e-4f) << "shifted along the side axis";
  // 0.3 of the turn value left: 0.3 x 45 degrees about turn axis b.
  const float angle = 2.0f * x87_atan2_f32(out.rotation[1], out.rotation[3]);
  EXPECT_NEAR(angle, 0.3f * 0.785398185f, 1e-5f);
  // The dead zone is now 2 x 0.3 = 0.6, wider than the turn value of 0.5, so no rotation is made
  // and w stays exactly 1.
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
  // With the rates at zero no mix is left, so the turn comes from the spin total alone.
  r.body->spin_rate = r.body->flip_rate = 0.0f;
  r.body->jump.spin_total = 3.14159265f;
  ModelPose pose = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(rider_pose_jump(r.body.get(), r.model, &r.k, &pose), ZARN_OK);
  // Half a turn about the pivot 30 above the root: the root stays in place.
  EXPECT_NEAR(pose.position[0], 0.0f, 1e-4f);
  EXPECT_NEAR(pose.position[2], 0.0f, 1e-4f);
  // The size is compared, because z = 1 and z = -1 describe the same half turn.
  EXPECT_NEAR(pose.rotation[2] < 0 ? -pose.rotation[2] : pose.rotation[2], 1.0f, 1e-6f);
  r.body->pivot_bone = -1;
  // The pivot bone is checked too, so a body without one cannot be given a jump pose.
  EXPECT_EQ(rider_pose_jump(r.body.get(), r.model, &r.k, &pose), ZARN_ENODATA);
}

TEST(Placement, OrientationFromHeadingAndNormalAndTheGroundProbe) {
  BodyWorld w;
  TerrainPatch ground;
  w.patch(&ground, 70, 1000, 1000, 0.0f, 0.0f);
  ground.coefficients[3][3][2] = 250.0f;  // the ground at z = 250
  // The box is raised with the surface, so that patch and bounds agree when the probe looks for
  // ground.
  ground.box_min[2] = ground.box_max[2] = 250.0f;
  PoseRig r;
  const float up[4] = {0, 0, 1, 0}, zero[4] = {0, 0, 0, 0}, dir[4] = {0, 1, 0, 0};
  const float p[4] = {1500, 1500, 900, 1};
  // Limb weight, control value and velocity are set to odd values first, so the checks below show
  // that placement resets them.
  r.body->limb_weight = 0.0f;
  r.body->control_block[0].value = 4.0f;
  r.body->velocity[0] = 30.0f;
  ASSERT_EQ(rider_set_placement(r.body.get(), &w.world, p, dir, -1.0f, 20.0f, up, zero, r.k.rsqrt_three,
                                r.k.rsqrt_half),
            ZARN_OK);
  // -1 switches the ground probe off, so the z that was passed in is kept although there is ground
  // at 250.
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
  // 250 + 10 = 260: the height counts from the ground found, not from the 900 passed in.
  EXPECT_NEAR(r.body->position[2], 260.0f, 1e-3f) << "10 above the ground";
  ASSERT_EQ(rider_set_placement(r.body.get(), &w.world, p, dir, 0.0f, 20.0f, up, zero, r.k.rsqrt_three,
                                r.k.rsqrt_half),
            ZARN_OK);
  EXPECT_NEAR(r.body->position[2], 250.0f, 1e-3f) << "height 0 probes too";
  // Previous and current position agree, so the jump to the new place does not look like movement.
  EXPECT_EQ(r.body->previous_position[2], r.body->position[2]);

  // A tilted normal: the forward axis lies in its plane.
  const float n[4] = {0.0f, -0.6f, 0.8f, 0.0f};
  ASSERT_EQ(rider_orientation_set(r.body.get(), p, 1.5707964f, n, up, r.k.rsqrt_three, r.k.rsqrt_half), ZARN_OK);
  const float* f = r.body->forward_axis;
  // A dot of zero with the normal puts the axis in the ground plane, and the next check shows that
  // it is still of unit length after being laid there.
  EXPECT_NEAR(f[0] * n[0] + f[1] * n[1] + f[2] * n[2], 0.0f, 1e-5f);
  EXPECT_NEAR(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 1.0f, 1e-5f);
  EXPECT_NEAR(r.body->world_matrix[10], 0.8f, 1e-5f) << "the up row follows the normal";
  EXPECT_EQ(r.body->ground_normal[1], -0.6f);
}

uint64_t pose_digest() {
  std::vector<std::unique_ptr<PoseRig>> riders;
  // Limb lengths run from 90 to 115, so the six riders solve different bends.
  for (int i = 0; i < 6; ++i) riders.emplace_back(new PoseRig(90.0f + 5.0f * (float)i));
  // Bit patterns are xored in and multiplied one after the other, so a change of order, a single
  // bit or the sign of a zero changes the result.
  uint64_t h = 0xCBF29CE484222325ull;
  for (int step = 0; step < 600; ++step) {
    for (int i = 0; i < 6; ++i) {
      PoseRig& r = *riders[i];
      RiderBody* b = r.body.get();
      b->limb_weight = 0.75f;
      b->lean_weight = 0.5f;
      b->lean_lift = 3.0f;
      b->body_offset = 2.0f;
      // The submode changes after each block of 50 steps, so both branches run while orientation
      // and jump totals carry on.
      b->submode = (step / 50) % 2 ? RIDER_SUBMODE_JUMP : 0;
      // The remainders move the turn value between -0.45 and 0.449 and differ from rider to rider,
      // so the poses do not settle into one case.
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
      // Adds 0.01 radians to the orientation in each step, so a rounding difference early on would
      // carry through to the steps after it.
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

// Two runs in one process are compared, not a stored number. The check finds state left over from
// the first run or values read before they are set, but it does not notice a change that affects
// both runs alike.
TEST(PoseApply, SixHundredStepsOfSixRidersRepeatBitForBit) { EXPECT_EQ(pose_digest(), pose_digest()); }

}  // namespace

// ---- the pose step, start gate, animation restart, model pose update and stance ----

RiderPoseGuard racing() {
  // The plainest guard that lets a step through: ready and racing, with the errors and the
  // resetting and quiescing marks at zero.
  RiderPoseGuard g = {};
  g.physics_ready = 1;
  g.rider_state = RIDER_STATE_RACING;
  return g;
}

TEST(PoseStep, GuardsAnswerInOrderAndTouchNothing) {
  struct Case {
    const char* name;
    void (*set)(PoseRig&, RiderPoseGuard&);
    int rc;
  };
  static const Case kCases[] = {
      {"model not loaded", [](PoseRig& r, RiderPoseGuard&) { r.model->loaded = 0; }, ZARN_EINVAL},
      {"not physics ready", [](PoseRig&, RiderPoseGuard& g) { g.physics_ready = 0; }, ZARN_EINVAL},
      {"not racing", [](PoseRig&, RiderPoseGuard& g) { g.rider_state = 6; }, ZARN_EINVAL},
      {"pose error first",
       [](PoseRig& r, RiderPoseGuard& g) {
         // Several refusals are set at once, and the one that is answered shows which check comes
         // first. Latched errors are returned as their own number.
         r.body->pose_error = 33;
         g.reset_error = 5;
         g.control_error = 12;
         g.resetting = 1;
       },
       33},
      {"reset error before control error",
       [](PoseRig&, RiderPoseGuard& g) {
         g.reset_error = 5;
         g.control_error = 12;
       },
       5},
      {"control error before busy",
       [](PoseRig& r, RiderPoseGuard& g) {
         g.control_error = 12;
         r.body->pose_busy = 1;
       },
       12},
      {"pose busy", [](PoseRig& r, RiderPoseGuard&) { r.body->pose_busy = 1; }, ZARN_EBUSY},
      {"resetting", [](PoseRig&, RiderPoseGuard& g) { g.resetting = 1; }, ZARN_EBUSY},
      {"quiescing", [](PoseRig&, RiderPoseGuard& g) { g.quiescing = 1; }, ZARN_EBUSY},
      {"no animation player", [](PoseRig& r, RiderPoseGuard&) { r.body->anim.present = 0; }, ZARN_ENODATA},
      {"another model's player",
       [](PoseRig& r, RiderPoseGuard&) { r.body->anim.model = (const ModelInstance*)&r.binding; }, ZARN_ENODATA},
      {"no sphere binding", [](PoseRig& r, RiderPoseGuard&) { r.body->sphere_binding = nullptr; }, ZARN_ENODATA},
      {"model busy",
       [](PoseRig& r, RiderPoseGuard&) {
         // The body holds a pointer to the busy flag and not a copy, so the flag is static to
         // outlive the lambda.
         static const uint8_t busy = 1;
         r.body->anim.model_busy = &busy;
       },
       ZARN_EBUSY},
  };
  for (const Case& c : kCases) {
    PoseRig r;
    RiderPoseGuard g = racing();
    c.set(r, g);
    const float before = r.bone(3).position[0];
    EXPECT_EQ(rider_pose_step(r.body.get(), r.model, &r.k, &g), c.rc) << c.name;
    // An empty log proves that no double ran, and the bone below that the pose was not touched
    // either.
    EXPECT_EQ(r.spheres.log, "") << c.name;
    EXPECT_EQ(r.bone(3).position[0], before) << c.name;
  }
  PoseRig r;
  EXPECT_EQ(rider_pose_step(r.body.get(), r.model, &r.k, nullptr), ZARN_EINVAL);
}

TEST(PoseStep, EvaluatesAppliesAndPublishesUnlessFrozen) {
  PoseRig r;
  RiderPoseGuard g = racing();
  r.body->anim_eval_flag = 1;
  r.body->limb_weight = 1.0f;
  ASSERT_EQ(rider_pose_step(r.body.get(), r.model, &r.k, &g), ZARN_OK) << r.model->last_pose_error;
  // The apply places the spheres, and so does the step after its publish.
  EXPECT_EQ(r.spheres.log, "snapshots evaluate spheres spheres ");
  EXPECT_EQ(r.spheres.flag, 1);
  // The step passes ZARN_EIO as the general code and ZARN_ENOTSUP as the second one; the restart
  // further down passes ZARN_EIO for both.
  EXPECT_EQ(r.spheres.code, ZARN_EIO);
  EXPECT_EQ(r.spheres.code_for_2, ZARN_ENOTSUP);
  EXPECT_NE(r.model->current, nullptr) << "published";
  const float reached = r.bone(4).position[0];
  EXPECT_NE(reached, 0.0f) << "the limb solved";

  // Frozen: published as it is, even while the model is busy, and nothing is evaluated.
  static const uint8_t busy = 1;
  r.body->anim.model_busy = &busy;
  r.body->pose_frozen = 1;
  r.spheres.log.clear();
  // Moves the body away. If the frozen step applied the pose again, the limb would follow and the
  // compare below would fail.
  r.body->position[0] = 500.0f;
  ASSERT_EQ(rider_pose_step(r.body.get(), r.model, &r.k, &g), ZARN_OK);
  EXPECT_EQ(r.spheres.log, "snapshots spheres ");
  EXPECT_EQ(r.bone(4).position[0], reached) << "not applied again";

  // Failures are returned as they come: the snapshot reset, the evaluation, the spheres.
  r.body->pose_frozen = 0;
  r.body->anim.model_busy = nullptr;
  for (const char* name : {"snapshots", "evaluate", "spheres"}) {
    // Clears the answer of the round before, which would otherwise stop the step earlier than the
    // call under test.
    r.spheres.answers.clear();
    r.spheres.answers[name] = 132;
    r.spheres.log.clear();
    EXPECT_EQ(rider_pose_step(r.body.get(), r.model, &r.k, &g), 132) << name;
  }
  // A latched error would also come back as 132 in the next round and look the same, so the latch
  // is checked directly. Because it stays 0, a step can be tried again after a failure.
  EXPECT_EQ(r.body->pose_error, 0) << "the step latches nothing";
}

TEST(PoseStep, AFailedPublishAnswersTheModelsLatchedErrorElseFive) {
  PoseRig r;
  RiderPoseGuard g = racing();
  r.model->pose_counter = -1;  // exhausted: the publish fails with 132 latched
  EXPECT_EQ(rider_pose_step(r.body.get(), r.model, &r.k, &g), 132);
  // The one entry comes from the apply; a step that publishes logs a second one.
  EXPECT_EQ(r.spheres.log, "snapshots evaluate spheres ") << "no spheres after a failed publish";
}

TEST(StartGate, StanceRootAndClipByGateState) {
  struct Case {
    uint8_t stance;
    int32_t gate;
    int32_t clip;
    int32_t gate_after;
  };
  // Stance, gate state, expected clip, gate state afterwards. State 2 is the one that starts clip
  // 1 and is kept; 0, 1 and 3 start clip 0 and end as 0.
  static const Case kCases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {0, 2, 1, 2}, {1, 3, 0, 0}};
  // The doubles ignore these arguments, so the integers merely serve as valid addresses.
  int bank = 0, sets = 0, random = 0, root = 0;
  const float at[4] = {10, 20, 30, 1};
  for (const Case& c : kCases) {
    PoseRig r;
    RiderBody* b = r.body.get();
    b->stance_default = c.stance;
    // Starts from the opposite stance, so the check shows that the default was loaded and not
    // found there by chance.
    b->stance_flipped = (uint8_t)!c.stance;
    b->gate_state = c.gate;
    b->submode = 2;
    for (int32_t& w : b->gate_words) w = 9;
    ASSERT_EQ(rider_pose_start_gate(b, &bank, &sets, &random, &root, at, r.k.up_axis), ZARN_OK);
    EXPECT_EQ(r.spheres.log, "reset clip ");
    EXPECT_EQ(r.spheres.clip, c.clip);
    EXPECT_EQ(b->gate_state, c.gate_after);
    EXPECT_EQ(b->submode, RIDER_SUBMODE_GATE);
    EXPECT_EQ(b->stance_flipped, c.stance);
    EXPECT_EQ(b->anim.mirrored, c.stance);
    EXPECT_EQ(b->anim.root_position[2], 30.0f);
    // -pi about z when flipped: (0, 0, -1, ~0); else -0 gives the identity.
    EXPECT_NEAR(b->anim.root_rotation[2], c.stance ? -1.0f : 0.0f, 1e-6f);
    EXPECT_NEAR(b->anim.root_rotation[3], c.stance ? 0.0f : 1.0f, 1e-6f);
    for (int32_t w : b->gate_words) EXPECT_EQ(w, 0);
  }
  // A failed clip keeps the gate state and words.
  PoseRig r;
  RiderBody* b = r.body.get();
  // State 1 would turn into 0 on success, so finding it unchanged shows that the gate is written
  // after the clip has started.
  b->gate_state = 1;
  b->gate_words[3] = 9;
  r.spheres.answers["clip"] = 33;
  EXPECT_EQ(rider_pose_start_gate(b, &bank, &sets, &random, &root, at, r.k.up_axis), 33);
  EXPECT_EQ(b->gate_state, 1);
  EXPECT_EQ(b->gate_words[3], 9);
  // The reset's failure comes before the root moves.
  r.spheres.answers["reset"] = 129;
  // The value 7 differs from the 30 in the argument. The reset answers first, so the root must
  // still be where it was.
  b->anim.root_position[2] = 7.0f;
  EXPECT_EQ(rider_pose_start_gate(b, &bank, &sets, &random, &root, at, r.k.up_axis), 129);
  EXPECT_EQ(b->anim.root_position[2], 7.0f);
  b->anim.present = 0;
  EXPECT_EQ(rider_pose_start_gate(b, &bank, &sets, &random, &root, at, r.k.up_axis), ZARN_EINVAL);
  EXPECT_EQ(rider_pose_start_gate(b, &bank, nullptr, &random, &root, at, r.k.up_axis), ZARN_EINVAL);
}

TEST(StartGate, ThePosedFormOnlyFromModeThreeSubmodeThirteen) {
  int bank = 0, sets = 0, random = 0, root = 0;
  const float at[4] = {0, 0, 0, 1};
  const struct {
    // Mode and submode both have to match; getting one of them right is refused like getting
    // neither.
    int32_t mode, submode, rc;
  } kCases[] = {{3, 13, ZARN_OK}, {3, 12, ZARN_EINVAL}, {2, 13, ZARN_EINVAL}, {0, 0, ZARN_EINVAL}};
  for (const auto& c : kCases) {
    PoseRig r;
    r.body->mode = c.mode;
    r.body->submode = c.submode;
    EXPECT_EQ(rider_pose_start_gate_posed(r.body.get(), &bank, &sets, &random, &root, at, r.k.up_axis), c.rc)
        << c.mode << " " << c.submode;
    // An empty log shows that the refusal comes before the animation is reset.
    EXPECT_EQ(r.spheres.log, c.rc == ZARN_OK ? "reset clip " : "");
  }
}

TEST(AnimRestart, ResetsStartsEvaluatesAndPlaysOn) {
  int bank = 0, sets = 0, random = 0, root = 0;
  const float at[4] = {0, 0, 0, 1};
  PoseRig r;
  RiderBody* b = r.body.get();
  b->stance_default = 1;
  // The restart must evaluate with its default flag and not with this stored one, which the pose
  // step uses.
  b->anim_eval_flag = 1;
  b->submode = 4;
  b->gate_state = 2;
  ASSERT_EQ(rider_anim_restart(b, &bank, &sets, &random, 77, &root, at, r.k.up_axis), ZARN_OK);
  EXPECT_EQ(r.spheres.log, "reset clip evaluate play ");
  EXPECT_EQ(r.spheres.clip, 77);
  EXPECT_EQ(r.spheres.flag, RIDER_ANIM_EVAL_DEFAULT);
  EXPECT_EQ(r.spheres.code, ZARN_EIO);
  EXPECT_EQ(r.spheres.code_for_2, ZARN_EIO);
  EXPECT_EQ(b->stance_flipped, 1);
  EXPECT_EQ(b->anim.mirrored, 1);
  EXPECT_EQ(b->submode, 4) << "only the start gate sets the submode";
  EXPECT_EQ(b->gate_state, 2);
  // A failed evaluation is returned as it is, and the log shows that playing on is then left out.
  r.spheres.answers["evaluate"] = 5;
  r.spheres.log.clear();
  EXPECT_EQ(rider_anim_restart(b, &bank, &sets, &random, 77, &root, at, r.k.up_axis), 5);
  EXPECT_EQ(r.spheres.log, "reset clip evaluate ");
}

TEST(ModelPoseUpdate, AppliesPublishesLightsMarksAndResetsTheController) {
  PoseRig r;
  RiderBody* b = r.body.get();
  // The submode matches the 2 passed in, which the update demands before it goes on.
  b->submode = 2;
  b->selection = 4;
  b->limb_weight = 0.0f;
  WorldParameterRecord record = {};
  ASSERT_EQ(rider_model_pose_update(b, r.model, &r.k, 2, &record), ZARN_OK);
  // The controller is probed before anything is changed and reset for real as the last step, once
  // the pose, the bounds and the light are done.
  EXPECT_EQ(r.spheres.log, "controller? spheres bounds nearby light controller ");
  EXPECT_EQ(r.spheres.lit, &r.model->world[b->pivot_bone]);
  // The script holds the last value, so 0 shows that the real reset came after the probe.
  EXPECT_EQ(r.spheres.check, 0);
  EXPECT_NE(r.model->current, nullptr);
  // Just the slot of the rider's selection is marked changed, so readers of the other slots are
  // not disturbed.
  for (uint32_t i = 0; i < WORLD_PARAMETER_SLOTS; ++i) EXPECT_EQ(record.slots[i].changed, i == 4 ? 1 : 0) << i;

  // The log of a case tells how far the update got, since steps finished before a failure have
  // already run and are not undone.
  struct Case {
    const char* name;
    void (*set)(PoseRig&, int32_t&);
    int rc;
    const char* log;
  };
  static const Case kCases[] = {
      {"another submode", [](PoseRig&, int32_t& s) { s = 3; }, ZARN_EINVAL, "controller? "},
      {"no controller reset", [](PoseRig& r, int32_t&) { r.spheres.answers["controller?"] = 22; }, ZARN_EINVAL,
       "controller? "},
      {"pivot outside the model", [](PoseRig& r, int32_t&) { r.body->pivot_bone = 10; }, ZARN_ENODATA,
       "controller? spheres bounds nearby "},
      {"refresh refused", [](PoseRig& r, int32_t&) { r.spheres.answers["nearby"] = 132; }, 132,
       "controller? spheres bounds nearby "},
      {"light refused", [](PoseRig& r, int32_t&) { r.spheres.answers["light"] = 16385; }, 16385,
       "controller? spheres bounds nearby light "},
      {"selection outside the record", [](PoseRig& r, int32_t&) { r.body->selection = 99; }, ZARN_EINVAL,
       "controller? spheres bounds nearby light "},
  };
  for (const Case& c : kCases) {
    PoseRig q;
    q.body->submode = 2;
    q.body->selection = 1;
    q.body->limb_weight = 0.0f;
    // Kept as a variable of its own, so that a case can make it differ from the body's submode.
    int32_t submode = 2;
    c.set(q, submode);
    WorldParameterRecord rec = {};
    EXPECT_EQ(rider_model_pose_update(q.body.get(), q.model, &q.k, submode, &rec), c.rc) << c.name;
    EXPECT_EQ(q.spheres.log, c.log) << c.name;
  }
}

TEST(StanceDefault, FromTheCharacterOfTheSelectionSlot) {
  RiderProfileFixture f = rider_profile_build();
  f.profile->riders[3].f = 1;
  f.map(2, 3);  // slot 2 plays record 3, character 3
  struct Case {
    int32_t selection;
    int8_t character;  // of record 3
    int rc;
    uint8_t stance;
  };
  // Slot 1 is not mapped to record 3 here and loads 0. Selections -1 and 19 and characters -1 and
  // 10 are out of range, and 9 stands for a stance left unwritten.
  static const Case kCases[] = {{2, 3, ZARN_OK, 1}, {1, 3, ZARN_OK, 0},    {19, 3, ZARN_EINVAL, 9},
                                {-1, 3, ZARN_EINVAL, 9}, {2, 10, ZARN_EINVAL, 9}, {2, -1, ZARN_EINVAL, 9}};
  for (const Case& c : kCases) {
    // Set again for each case, because the profile is shared by the whole loop.
    f.profile->players[3].character = c.character;
    RiderBody b = {};
    b.stance_default = 9;
    b.selection = c.selection;
    EXPECT_EQ(rider_stance_default_load(&b, f.profile.get()), c.rc) << c.selection << " " << (int)c.character;
    EXPECT_EQ(b.stance_default, c.stance) << c.selection;
  }
  f.map(2, 6);  // a player record above 5
  RiderBody b = {};
  b.selection = 2;
  EXPECT_EQ(rider_stance_default_load(&b, f.profile.get()), ZARN_EINVAL);
  EXPECT_EQ(rider_stance_default_load(&b, nullptr), ZARN_EINVAL);
}

TEST(Placement, ClearsTheSurfaceHintsAndNeedsThem) {
  BodyWorld w;
  PoseRig r;
  const float up[4] = {0, 0, 1, 0}, zero[4] = {0, 0, 0, 0}, dir[4] = {0, 1, 0, 0}, p[4] = {5, 5, 5, 1};
  SurfaceHint* head = nullptr;
  int patch = 0;
  // Links the first hint into a patch's list, so placement has something to unlink; the assert
  // makes sure that the link was made.
  surface_hint_set(r.hints[0], &patch, &head, 3, 4, 5, 6);
  ASSERT_EQ(head, r.hints[0]);
  ASSERT_EQ(rider_set_placement(r.body.get(), &w.world, p, dir, -1.0f, 20.0f, up, zero, r.k.rsqrt_three,
                                r.k.rsqrt_half),
            ZARN_OK);
  // Both ends have to be cleared. A head that still pointed at the hint, or a hint that still
  // named the old patch, would carry the old surface over to the new place.
  EXPECT_EQ(head, nullptr) << "unlinked from its patch";
  EXPECT_EQ(r.hints[0]->patch, nullptr);
  r.body->surface_hints = nullptr;
  // 77 is not the x of 5 that is passed in, so finding it again shows that the refusal came before
  // the body was moved.
  r.body->position[0] = 77.0f;
  EXPECT_EQ(rider_set_placement(r.body.get(), &w.world, p, dir, -1.0f, 20.0f, up, zero, r.k.rsqrt_three,
                                r.k.rsqrt_half),
            ZARN_EINVAL);
  EXPECT_EQ(r.body->position[0], 77.0f);
}
