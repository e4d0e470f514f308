/*
 * Drives the chase camera at three levels: whole updates on a ChaseRig, single stages called
 * directly, and the small maths helpers beneath them. A typical test initialises the rig, places
 * the rider with move, runs some updates and reads the fields of the core. Stage tests write eye,
 * target and stage state by hand first, so the expected distance can be worked out on paper. The
 * rider's borrow count and the curve pointers published in the tuning are shared state outside the
 * core, and several tests check that each is taken and given back in step. Status codes are
 * compared as plain numbers, with 0 for success.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "game/rider/model/key_light.h"
#include "tests/support/chase_rig.h"

namespace {

// Looks at x, y and z only; the fourth component is not tested.
int finite4(const float* v) {
  for (int i = 0; i < 3; i++)
    if (!isfinite(v[i])) return 0;
  return 1;
}

// A slot holds one borrowed rider, and the rider counts its borrowers. bind fills an empty slot,
// ref_set moves a filled one to another rider, and unbind empties it; each has to keep the slot
// and the counts in agreement, also when it refuses.
TEST(CameraCore, RiderBorrowCounts) {
  ChaseRig a, b;
  Rider* slot = nullptr;
  EXPECT_EQ(22, camera_core_bind_rider(nullptr, a.rider.get()));
  EXPECT_EQ(22, camera_core_bind_rider(&slot, nullptr));
  ASSERT_EQ(0, camera_core_bind_rider(&slot, a.rider.get()));
  EXPECT_EQ(1u, a.rider->attach.camera_refs);
  EXPECT_EQ(22, camera_core_bind_rider(&slot, b.rider.get())) << "a filled slot";
  // A count at its maximum would wrap to 0 with one more borrow, so the move is refused before the
  // old rider is let go.
  b.rider->attach.camera_refs = UINT32_MAX;
  EXPECT_EQ(132, camera_rider_ref_set(&slot, b.rider.get()));
  EXPECT_EQ(a.rider.get(), slot) << "a refused move keeps the old borrow";
  EXPECT_EQ(1u, a.rider->attach.camera_refs);
  b.rider->attach.camera_refs = 0;
  EXPECT_EQ(0, camera_rider_ref_set(&slot, a.rider.get()));
  EXPECT_EQ(1u, a.rider->attach.camera_refs) << "the same rider is no change";
  ASSERT_EQ(0, camera_rider_ref_set(&slot, b.rider.get()));
  EXPECT_EQ(0u, a.rider->attach.camera_refs);
  EXPECT_EQ(1u, b.rider->attach.camera_refs);
  // The count is forced out of step with the slot. Unbinding would take it below 0 and wrap it, so
  // the call refuses; with the count back at 1 it goes through.
  b.rider->attach.camera_refs = 0;
  EXPECT_EQ(22, camera_core_unbind_rider(&slot)) << "the count is already 0";
  b.rider->attach.camera_refs = 1;
  EXPECT_EQ(0, camera_core_unbind_rider(&slot));
  EXPECT_EQ(nullptr, slot);
  // Unbinding an empty slot succeeds and does nothing.
  EXPECT_EQ(0, camera_core_unbind_rider(&slot));
  Rider* full = nullptr;
  a.rider->attach.camera_refs = UINT32_MAX;
  EXPECT_EQ(132, camera_core_bind_rider(&full, a.rider.get()));
  EXPECT_EQ(nullptr, full);
  // The forced count is taken back, since no slot holds this rider any more.
  a.rider->attach.camera_refs = 0;
}

TEST(CameraCore, InitReleaseAndArguments) {
  ChaseRig r;
  CameraCore* c = &r.core;
  // Before init the update, step, reset, restart and direction calls all refuse with 22, while
  // release accepts a core that holds nothing.
  EXPECT_EQ(22, chase_camera_update(c, 0)) << "not initialised";
  EXPECT_EQ(22, chase_camera_step(c, 0));
  EXPECT_EQ(22, chase_camera_reset(c, 0, 0));
  EXPECT_EQ(22, chase_camera_restart(c, 0, 0));
  EXPECT_EQ(22, camera_core_set_direction(c, 1, 0));
  EXPECT_EQ(0, camera_core_release(c));
  EXPECT_EQ(22, camera_core_init(c, nullptr, &r.tuning, &r.frame, r.frame.constant_three, r.frame.constant_half));
  EXPECT_EQ(22, camera_core_init(c, r.rider.get(), &r.tuning, &r.frame, nullptr, r.frame.constant_half));
  ASSERT_EQ(0, camera_core_init(c, r.rider.get(), &r.tuning, &r.frame, r.frame.constant_three, r.frame.constant_half));
  // A second init on a live core is refused and must not borrow the rider again; the count below
  // stays at 1.
  EXPECT_EQ(22, camera_core_init(c, r.rider.get(), &r.tuning, &r.frame, r.frame.constant_three, r.frame.constant_half));
  EXPECT_EQ(1u, r.rider->attach.camera_refs);
  EXPECT_EQ(&r.tuning.profiles[CAMERA_PROFILE_MIDDLE], c->profile);
  EXPECT_EQ(200.0f, c->chase.distance);
  EXPECT_EQ(1.0f, c->chase.zoom);
  EXPECT_EQ(10.0f, c->chase.recovery_timer);
  EXPECT_EQ(0.7853982f, c->lens.fov);
  EXPECT_EQ(10.0f, c->lens.near_distance);
  EXPECT_EQ(30000.0f, c->lens.far_distance);
  EXPECT_EQ(0, memcmp(c->eye, r.frame.rest_point, sizeof c->eye));
  EXPECT_EQ(0, memcmp(c->direction, r.frame.rest_direction, sizeof c->direction));
  EXPECT_EQ(r.tuning.direction_gain_p, c->gain_p);
  EXPECT_EQ(r.tuning.direction_gain_d, c->gain_d);
  // The jump and end stages keep a pointer to the chase state inside this same core, so a core
  // copied byte for byte would still point into the old one.
  EXPECT_EQ(&c->chase, c->jump.chase);
  EXPECT_EQ(&c->chase, c->end_stages.chase);

  // The core belongs to player 0. A restart for index 1 succeeds without touching it, so a caller
  // may offer the same event to each camera.
  EXPECT_EQ(0, chase_camera_restart(c, 1, 0)) << "another player's index";
  EXPECT_EQ(0, c->chase.needs_restart);
  EXPECT_EQ(200.0f, c->chase.distance) << "left alone";

  r.model.node_count = 2;  // the camera bone (2) is outside the table
  EXPECT_EQ(120, chase_camera_update(c, 0));
  // With four nodes, bone 2 is inside the table again. The next cases break the lookup by a null
  // world table and by a negative bone index, and both give the same 120.
  r.model.node_count = 4;
  r.model.world = nullptr;
  EXPECT_EQ(120, chase_camera_step(c, 0));
  r.model.world = r.bones;
  r.control->camera_bone = -1;
  EXPECT_EQ(120, chase_camera_step(c, 0));
  r.control->camera_bone = 2;
  ASSERT_EQ(0, chase_camera_reset(c, 0, 10));

  // A rider with a model handle is read through the handle's instance.
  ModelHandle handle{};
  ModelInstance handled{};
  ModelPose poses[3]{};
  // Entry 2 is the camera bone set above, and a node count of 3 is the smallest that still
  // contains it. The value 777 shows which table was read.
  poses[2].position[0] = 777.0f;
  handled.world = poses;
  handled.node_count = 3;
  r.rider->visuals.model = &handle;
  EXPECT_EQ(120, chase_camera_step(c, 0)) << "a handle without its instance";
  handle.instance = &handled;
  ASSERT_EQ(0, chase_camera_step(c, 0));
  EXPECT_EQ(777.0f, c->chase.last_bone_position[0]);
  // Without a handle the rider's bones come from the rig's own model again.
  r.rider->visuals.model = nullptr;

  // A publication of another core's curves survives this core's release.
  CubicSpline other{};
  // The launch publication points at a curve this core does not own, while the jump publication
  // points at its own two curves. Release has to tell them apart by address: it clears its own and
  // leaves the foreign one with its flag.
  r.tuning.published_launch = &other;
  r.tuning.launch_published = 1;
  r.tuning.published_jump_a = &c->jump.curve_a;
  r.tuning.published_jump_b = &c->jump.curve_b;
  r.tuning.jump_published = 1;
  const ChasePublishedJump pj = {&r.tuning.published_jump_a, &r.tuning.published_jump_b, &r.tuning.jump_published};
  // The jump curves cannot be freed on their own while the tuning still points at them, as readers
  // would be left with dangling pointers. The core's release withdraws the publication as well,
  // which is why it succeeds next.
  EXPECT_EQ(16, chase_jump_free(&c->jump, &pj));
  ASSERT_EQ(0, camera_core_release(c));
  EXPECT_EQ(nullptr, r.tuning.published_jump_a);
  EXPECT_EQ(0u, r.tuning.jump_published);
  EXPECT_EQ(&other, r.tuning.published_launch);
  EXPECT_EQ(1u, r.tuning.launch_published);
  EXPECT_EQ(0u, r.rider->attach.camera_refs);
  EXPECT_EQ(0u, c->initialised);
}

TEST(CameraCore, ResetValues) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  r.move(700, 0.5f, 40);
  // Fifty updates at speed fill the filters, the ring and the timers first, so the values below
  // come from the reset and not from init.
  ASSERT_EQ(0, r.run(50));
  ASSERT_EQ(0, chase_camera_reset(&r.core, 0, 33.0f));
  CameraCore& c = r.core;
  EXPECT_EQ(33.0f, c.chase.height_offset);
  EXPECT_EQ(-1, c.launch_countdown);
  EXPECT_EQ(0, c.ring_index);
  EXPECT_EQ(0.0f, c.error_filtered[3]);
  EXPECT_EQ(r.body->forward_axis[1], c.direction[1]);
  EXPECT_EQ(2.0f * r.body->forward_axis[0], c.fallback_velocity[0]);
  // The rider climbs at 40, yet the smoothed velocity is horizontal: x is taken from the body and
  // z is 0.
  EXPECT_EQ(0.0f, c.smoothed_horizontal_velocity[2]);
  EXPECT_EQ(r.body->velocity[0], c.smoothed_horizontal_velocity[0]);
  EXPECT_EQ(250.0f * r.body->forward_axis[0], c.end_stages.still_offset[0]);
  EXPECT_EQ(0.5f, c.end_stages.still_ramp);
  EXPECT_EQ(1, c.end_stages.still_state);
  EXPECT_EQ(0.92f, c.jump.damping);
  EXPECT_EQ(1.0f, c.jump.ramp);
  EXPECT_EQ(1, c.jump.settled);
}

// Two rates with the same meaning exist, and only the tuning's is read. A rate of 1 keeps the
// whole old height, so rig a stays at its reset height; the same 1 in rig b's profile copy has no
// effect and the height moves.
TEST(CameraCore, HeightFollowsTheTuningRateNotTheProfileCopy) {
  ChaseRig a, b;
  a.tuning.height_rate = 1.0f;  // the height never moves
  b.tuning.profiles[CAMERA_PROFILE_MIDDLE].height_rate_copy = 1.0f;
  ASSERT_EQ(0, a.init());
  ASSERT_EQ(0, b.init());
  for (ChaseRig* r : {&a, &b}) {
    r->move(900, 0);
    ASSERT_EQ(0, r->run(20));
  }
  EXPECT_EQ(a.core.profile->reset_height, a.core.chase.height_offset);
  EXPECT_NE(b.core.profile->reset_height, b.core.chase.height_offset);
}

// Both riders settle at heading 0 and then turn to heading 1 for ten updates; the submode is the
// only difference. The fourth root brings a keep factor closer to 1: 0.5 becomes about 0.84, so
// less of the new heading gets in per update.
TEST(CameraCore, SlowStateValuesSlowTheDirectionFilter) {
  float turned[2];
  for (int slow = 0; slow < 2; slow++) {
    ChaseRig r;
    ASSERT_EQ(0, r.init());
    r.rider->mode.submode = slow ? 12 : 0;
    r.move(900, 0);
    ASSERT_EQ(0, r.run(30));
    r.move(900, 1.0f);
    ASSERT_EQ(0, r.run(10));
    turned[slow] = atan2f(r.core.direction[1], r.core.direction[0]);
  }
  EXPECT_GT(turned[0], turned[1] * 1.5f) << "k := sqrt(sqrt(k)) keeps more of the old direction";
  EXPECT_GT(turned[1], 0.0f);
}

TEST(CameraCore, NonFiniteRiderVelocityDoesNotCount) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  r.move(900, 0);
  ASSERT_EQ(0, r.run(30));
  // A NaN or infinite velocity would stay in a recursive filter for good. The update succeeds but
  // leaves the last finite velocity, 900, in place.
  r.body->velocity[0] = NAN;
  ASSERT_EQ(0, chase_camera_update(&r.core, r.tick++));
  r.body->velocity[0] = INFINITY;
  ASSERT_EQ(0, chase_camera_update(&r.core, r.tick++));
  EXPECT_EQ(900.0f, r.core.stored_velocity[0]);
  // Back to a finite velocity: thirty updates must then pass without a restart request, which
  // shows that nothing bad was stored.
  r.move(900, 0);
  for (int i = 0; i < 30; i++) {
    ASSERT_EQ(0, r.update());
    EXPECT_EQ(0, r.core.chase.needs_restart) << i;
    EXPECT_TRUE(finite4(r.core.smoothed_horizontal_velocity)) << i;
  }
}

TEST(CameraCore, SetDirectionKeepsTheDirectionWithoutAForwardAxis) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  r.move(900, 0.3f);
  // The pair (3, 4) is scaled to length 1: 0.6 along the rider's forward axis and 0.8 downwards.
  // With heading 0.3, x becomes 0.6 * cos(0.3).
  ASSERT_EQ(0, camera_core_set_direction(&r.core, 3, 4));
  EXPECT_NEAR(-0.8f, r.core.direction[2], 1e-5f);
  EXPECT_NEAR(0.6f * cosf(0.3f), r.core.direction[0], 1e-5f);
  const float before[4] = {r.core.direction[0], r.core.direction[1], r.core.direction[2], r.core.direction[3]};
  // A zero forward axis gives no direction to build on, so the call succeeds and the old one
  // stays, byte for byte.
  memset(r.body->forward_axis, 0, sizeof r.body->forward_axis);
  ASSERT_EQ(0, camera_core_set_direction(&r.core, 1, 0));
  EXPECT_EQ(0, memcmp(before, r.core.direction, sizeof before));
}

// ---- the orientation builder ------------------------------------------------------------------

TEST(CameraOrientation, MatrixToQuaternionBranches) {
  // The diagonal of a rotation matrix and the quaternion expected from it, as x, y, z, w.
  struct Row {
    float diag[3];
    float q[4];
  };
  const Row rows[] = {
      {{1, 1, 1}, {0, 0, 0, 1}},
      {{1, -1, -1}, {1, 0, 0, 0}},  // half turns: the trace is not positive
      {{-1, 1, -1}, {0, 1, 0, 0}},
      {{-1, -1, 1}, {0, 0, 1, 0}},
  };
  for (const Row& row : rows) {
    float m[16] = {};
    // Elements 0, 5 and 10 are the diagonal of a 4 by 4 matrix.
    for (int i = 0; i < 3; i++) m[5 * i] = row.diag[i];
    m[15] = 1;
    float q[4];
    mat4_to_quat(q, m);
    for (int i = 0; i < 4; i++) EXPECT_EQ(row.q[i], q[i]) << i;
  }
  // A quarter turn about z (row vectors: x goes to y).
  const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float q[4];
  mat4_to_quat(q, m);
  // Half of a quarter turn is 45 degrees, so w and the size of z are both 0.7071. The sign of z is
  // left open.
  EXPECT_NEAR(0.70710677f, q[3], 1e-6f);
  EXPECT_NEAR(0.70710677f, fabsf(q[2]), 1e-6f);
  EXPECT_EQ(0.0f, q[0]);
}

TEST(CameraOrientation, AnglesFromTheLineOfSight) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  CameraCore& c = r.core;
  CameraViewParams out{};
  // The line of sight from eye to target, with the angles it should give.
  struct Row {
    float d[3];
    float yaw, pitch;
  };
  // Yaw runs from above 0 up to a whole turn. A small positive y gives atan(1 / 100) = 0.01, while
  // y = 0 along +x gives 6.2832 and not 0; -y gives three quarters of a turn, 4.712.
  const Row rows[] = {
      {{100, 0, 0}, 6.2831855f, 0.0f},  // not on the Y side: a whole turn
      {{100, 1, 0}, 0.01f, 0.0f},
      {{0, 100, 0}, 1.5707964f, 0.0f},
      {{0, -100, 0}, 6.2831855f - 1.5707964f, 0.0f},
      {{100, 0, -100}, 6.2831855f, 0.7853982f},  // looking down is positive
      {{0, 0, -100}, 0.0f, 1.5707964f},    // straight down keeps yaw 0
  };
  for (const Row& row : rows) {
    const float eye[4] = {10, 20, 30, 1};
    memcpy(c.eye, eye, sizeof eye);
    for (int i = 0; i < 3; i++) c.target[i] = eye[i] + row.d[i];
    // A yaw none of the rows expects, so a call that leaves the angle alone is noticed, above all
    // for the straight-down row, which must write 0.
    c.angles.yaw = 3.0f;
    ASSERT_EQ(0, camera_view_orient(&c.angles, &c, &out, &r.frame));
    EXPECT_NEAR(row.yaw, c.angles.yaw, 1e-4f) << row.d[0] << " " << row.d[1] << " " << row.d[2];
    EXPECT_NEAR(row.pitch, c.angles.pitch, 1e-5f);
    EXPECT_EQ(10.0f, out.eye[0]);
    EXPECT_EQ(1.0f, out.eye[3]);
    float los[4] = {row.d[0], row.d[1], row.d[2], 0};
    EXPECT_LT(vec_angle_between(los, out.view_matrix), 0.001f) << "the first row is the view axis";
    const float n = out.orientation[0] * out.orientation[0] + out.orientation[1] * out.orientation[1] +
                    out.orientation[2] * out.orientation[2] + out.orientation[3] * out.orientation[3];
    EXPECT_NEAR(1.0f, n, 1e-5f);
  }
  // The quaternion is the conjugate of the matrix's.
  float q[4];
  // out still holds the last row, the view straight down.
  mat4_to_quat(q, out.view_matrix);
  EXPECT_EQ(-q[0], out.orientation[0]);
  EXPECT_EQ(-q[2], out.orientation[2]);
  EXPECT_EQ(q[3], out.orientation[3]);
}

TEST(CameraOrientation, NoLineOfSightKeepsTheAngles) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  CameraCore& c = r.core;
  CameraViewParams out{};
  // Eye and target are the same point below, so there is no line to take angles from and these
  // must survive.
  c.angles = {1.25f, 0.3f, 0.3f};
  const float eye[4] = {5, 6, 7, 1};
  memcpy(c.eye, eye, sizeof eye);
  memcpy(c.target, eye, sizeof eye);
  ASSERT_EQ(0, camera_view_orient(&c.angles, &c, &out, &r.frame));
  EXPECT_EQ(1.25f, c.angles.yaw);
  EXPECT_EQ(0.3f, c.angles.pitch);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(isfinite(out.orientation[i]));
  CameraViewParams same{};
  // Building directly from the kept angles gives the same matrix, so the first call did build its
  // view from them.
  ASSERT_EQ(0, camera_orientation_build(&c.angles, &c, &same, &r.frame));
  EXPECT_EQ(0, memcmp(same.view_matrix, out.view_matrix, sizeof same.view_matrix));
  // A target that is not finite counts as no line of sight too.
  c.target[0] = NAN;
  ASSERT_EQ(0, camera_view_orient(&c.angles, &c, &out, &r.frame));
  EXPECT_EQ(0.3f, c.angles.pitch);
  c.angles.pitch = 1e30f;  // beyond the sine's range
  EXPECT_EQ(33, camera_orientation_build(&c.angles, &c, &out, &r.frame));
}

// ---- mended stages -------------------------------------------------------------------------------

TEST(ChaseEndStages, StillBlendWithCancellingOffsetsHoldsTheCamera) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  r.move(50, 0);
  ASSERT_EQ(0, r.run(5));
  CameraCore& c = r.core;
  ChaseInput in{};
  memcpy(in.bone_position, r.bone(), sizeof in.bone_position);
  in.speed = 50;
  const float eye[4] = {0, 0, 0, 1}, target[4] = {300, 0, 0, 1};
  memcpy(c.eye, eye, sizeof eye);
  memcpy(c.target, target, sizeof target);
  // Ramp 0.5 eases to 0.5: the kept offset -D cancels the present one.
  c.end_stages.still_state = 0;
  // One tick adds 0.016666668 / 1.5, about 0.0111, so starting at about 0.4889 the ramp lands on
  // 0.5 after a single call; the assertion below requires it exactly.
  c.end_stages.still_ramp = 0.5f - 0.016666668f / 1.5f;
  const float kept[4] = {-300, 0, 0, 0};
  memcpy(c.end_stages.still_offset, kept, sizeof kept);
  // Half of the kept (-300, 0, 0) and half of the present (300, 0, 0) add up to no offset at all.
  // Without a length there is no direction to place the eye in, so the stage must leave eye and
  // target as they are and ask for no restart.
  ASSERT_EQ(0, chase_end_still_blend(&c.end_stages, &in, 15, 1.5f, 1.5f, r.frame.axis_up));
  ASSERT_EQ(0.5f, c.end_stages.still_ramp);
  EXPECT_EQ(0, memcmp(eye, c.eye, sizeof eye));
  EXPECT_EQ(0, memcmp(target, c.target, sizeof target));
  EXPECT_EQ(0, c.chase.needs_restart);
}

TEST(ChaseMoves, VerticalReferenceAxisStartsNoSwing) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  r.move(300, 0);
  // The rider first settles on the ground, so the take-off below starts from a running camera.
  ASSERT_EQ(0, r.run(60));
  r.mode(1);
  r.move(100, 0, 2000);  // straight up off flat ground: the reference axis is the up axis
  r.flight.state = AIRBORNE_LANDING_PREDICTED;
  r.flight.predicted_time = 3.0f;
  for (int i = 0; i < 60; i++) {
    ASSERT_EQ(0, r.update());
    // The launch is recognised as straight up, but with the reference parallel to the up axis no
    // swing axis can be found. The swing must therefore stay unstarted for the whole flight and
    // publish no curve.
    ASSERT_EQ(1, r.core.launch_straight_up);
    EXPECT_EQ(0, r.core.launch_started) << i;
    EXPECT_EQ(0, r.core.chase.needs_restart) << i;
    EXPECT_TRUE(finite4(r.core.eye));
  }
  EXPECT_EQ(nullptr, r.tuning.published_launch);
}

TEST(ChaseMoves, CurvesAndHelpers) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  ChaseLaunchState& l = r.core.launch;
  ASSERT_EQ(0, chase_launch_curve_build(&l, r.tuning.launch_curve));
  EXPECT_EQ(9u, l.curve.count);
  float v;
  ASSERT_EQ(0, cubic_spline_eval(&l.curve, 1.0f, &v));
  EXPECT_FLOAT_EQ(1.0f, v);
  ASSERT_EQ(0, cubic_spline_eval(&l.curve, 0.25f, &v));
  // The knots lie on the table's values: x = 0.25 gives entry 1, and x = 1 ends at 1.
  EXPECT_FLOAT_EQ(r.tuning.launch_curve[1], v);
  EXPECT_EQ(129, cubic_spline_eval(&l.curve, NAN, &v));
  // A slot that points at the curve stands for a publication, and free refuses while it does.
  // Clearing the pointer is enough, even though the flag stays at 1.
  CubicSpline* slot = &l.curve;
  uint32_t flag = 1;
  const ChasePublishedLaunch pl = {&slot, &flag};
  EXPECT_EQ(16, chase_launch_free(&l, &pl));
  slot = nullptr;
  EXPECT_EQ(0, chase_launch_free(&l, &pl));

  CubicSpline curve{};
  ASSERT_EQ(0, chase_jump_curve_build(&curve, r.tuning.jump_b, 0.5f, 2.0f, 1));
  // A knot at x = 0 comes first, so the table's last row, 11, ends up in knot 12.
  EXPECT_EQ(13u, curve.count);
  EXPECT_EQ(0.0f, curve.knots[0].x);
  EXPECT_EQ(2.0f, curve.knots[12].x);
  EXPECT_EQ(r.tuning.jump_b[11][1] * 2.0f, curve.knots[12].y);
  float out[2];
  // The curve ends at 2.0, and 2.5 is refused instead of extrapolated.
  EXPECT_EQ(34, chase_jump_curves_eval(&curve, &curve, 2.5f, 1.0f, out)) << "past the end";
  cubic_spline_free(&curve);

  const float a[4] = {3, 4, 5, 0}, b[4] = {0, 2, 0, 0};
  float p[4];
  // The part of a along b: a.b = 8 and b.b = 4, so the result is 2 * b = (0, 4, 0).
  vec_project(a, b, p);
  EXPECT_EQ(0.0f, p[0]);
  EXPECT_EQ(4.0f, p[1]);
  float q[4];
  const float axis[4] = {0, 0, 1, 0};
  // A turn by pi has a half angle of pi / 2, whose sine 1 goes to z and cosine 0 to w.
  ASSERT_EQ(0, chase_quat_from_axis_angle(q, axis, 3.1415927f));
  EXPECT_NEAR(1.0f, q[2], 1e-6f);
  EXPECT_NEAR(0.0f, q[3], 1e-6f);
  EXPECT_EQ(33, chase_quat_from_axis_angle(q, axis, 1e30f));

  // Neither 0 nor 1, so the checks below can tell that the call wrote a result.
  int active = 5;
  r.control->airborne_motion = nullptr;
  EXPECT_EQ(22, chase_jump_state_active(&r.core, &active));
  r.control->airborne_motion = &r.flight;
  r.flight.state = AIRBORNE_RESTARTED;
  ASSERT_EQ(0, chase_jump_state_active(&r.core, &active));
  EXPECT_EQ(0, active);
  r.flight.state = AIRBORNE_FORCED;
  ASSERT_EQ(0, chase_jump_state_active(&r.core, &active));
  EXPECT_EQ(1, active);
}

// ---- random riders ------------------------------------------------------------------------------

TEST(ChaseCamera, RandomRiderStatesKeepTheCameraFiniteAndApart) {
  // The fixed seed makes every run use the same sequence, so a failing run and tick can be
  // repeated. Adding or reordering a draw changes all the states after it.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // modulo picks below.
    return seed >> 8;
  };
  auto pick = [&](float lo, float hi) { return lo + (hi - lo) * (float)(next() % 10000) / 10000.0f; };
  // Three draws in ten give NaN or an infinity and one gives 0; the others keep the value.
  auto odd = [&](float v) {
    switch (next() % 10) {
      case 0: return NAN;
      case 1: return INFINITY;
      case 2: return -INFINITY;
      case 3: return 0.0f;
      default: return v;
    }
  };
  for (int run = 0; run < 6; run++) {
    ChaseRig r;
    // Set before init; the six runs take each of the kinds 0, 1 and 2 twice.
    r.tuning.profiles[CAMERA_PROFILE_MIDDLE].kind = run % 3;
    ASSERT_EQ(0, r.init());
    for (int t = 0; t < 400; t++) {
      // About one tick in eight has neither speed nor a forward axis, which leaves the camera
      // without a direction from the rider.
      const int zero = next() % 8 == 0;
      for (int i = 0; i < 3; i++) {
        r.body->velocity[i] = zero ? 0.0f : odd(pick(-2500, 2500));
        // The bone wanders on its own, independent of the velocity, so position and speed may
        // contradict each other.
        r.bone()[i] += pick(-30, 30);
      }
      const float fy = pick(0, 6.283f);
      r.body->forward_axis[0] = zero ? 0.0f : cosf(fy);
      r.body->forward_axis[1] = zero ? 0.0f : sinf(fy);
      const int vertical = next() % 2;
      // Half of the normals are exactly vertical, the degenerate case for swing axes. The others
      // are random and not scaled to unit length.
      r.body->ground_normal[0] = vertical ? 0.0f : pick(-1, 1);
      r.body->ground_normal[1] = vertical ? 0.0f : pick(-1, 1);
      r.body->ground_normal[2] = vertical ? 1.0f : pick(-1, 1);
      r.rider->mode.mode = (int32_t)(next() % 7);
      r.rider->mode.submode = (int32_t)(next() % 15);
      r.body->surface_index = (int32_t)(next() % 15);
      r.control->charge_level = pick(0, 1);
      r.control->launch_measure = pick(0, 800);
      r.control->push_flag = next() % 2;
      r.flight.state = next() % 4;
      r.flight.predicted_time = pick(0, 5);
      r.flight.landing_point[0] = pick(-100, 100);
      r.flight.landing_velocity[0] = pick(-100, 100);
      const int rc = chase_camera_update(&r.core, r.tick++);
      ASSERT_EQ(0, rc) << "run " << run << " tick " << t;
      ASSERT_TRUE(finite4(r.core.eye)) << "run " << run << " tick " << t;
      ASSERT_TRUE(finite4(r.core.target)) << "run " << run << " tick " << t;
      // Finite values are not enough: an eye sitting on the target would give no line of sight, so
      // at least 20 must remain between them.
      ASSERT_GE(r.distance(), 20.0f) << "run " << run << " tick " << t;
    }
  }
}

}  // namespace

namespace {

// The stages are called directly with hand-made positions that would end too close, so the
// distance afterwards shows the floor at work.
TEST(ChaseMoves, StepsKeepTheirMinimumDistances) {
  ChaseRig r;
  ASSERT_EQ(0, r.init());
  r.move(600, 0);
  ASSERT_EQ(0, r.run(30));
  CameraCore& c = r.core;
  CameraTuning& t = r.tuning;
  const float* up = r.frame.axis_up;
  ChaseInput in{};
  memcpy(in.bone_position, r.bone(), sizeof in.bone_position);
  in.speed = 600;
  in.rider_mode = 2;
  const float eye[4] = {0, 0, 0, 1};
  // The jump step never leaves the eye closer than 50.
  memcpy(c.eye, eye, sizeof eye);
  memcpy(c.target, eye, sizeof eye);
  // Eye and target are 30 apart, below the jump step's floor, so the result must be pushed out to
  // 50.
  c.target[0] = 30;
  const CameraProfile* p = c.profile;
  const ChaseJumpGroup jg = {p->jump_amp_takeoff, p->jump_amp_scale, p->jump_damping};
  const ChasePublishedJump pj = {&t.published_jump_a, &t.published_jump_b, &t.jump_published};
  ASSERT_EQ(0, chase_jump_step(&c.jump, &in, &t, &jg, &pj, up, r.frame.rest_direction));
  EXPECT_NEAR(50.0f, r.distance(), 1e-3f);

  // A swing that would bring the eye in is held at 60% of the distance it started from.
  memcpy(c.eye, eye, sizeof eye);
  memcpy(c.target, eye, sizeof eye);
  c.target[0] = 400;
  // The bone sits on the target, 400 from the eye.
  memcpy(in.bone_position, c.target, sizeof in.bone_position);
  c.launch_straight_up = 1;
  c.launch_started = 1;
  ChaseLaunchState& l = c.launch;
  ASSERT_EQ(0, chase_launch_curve_build(&l, t.launch_curve));
  // The swing is halfway through, 5 of 10, with no angle and no lift, so only its start offset, 50
  // long, pulls the eye in. The floor is 0.6 * 400 = 240.
  l.duration = 10;
  l.timer = 5;
  l.angle = 0;
  const float near_offset[4] = {50, 0, 0, 0}, axis[4] = {0, 0, 1, 0};
  memcpy(l.start_offset, near_offset, sizeof near_offset);
  memcpy(l.axis, axis, sizeof axis);
  memset(l.lift, 0, sizeof l.lift);
  const ChasePublishedLaunch pl = {&t.published_launch, &t.launch_published};
  ASSERT_EQ(0, chase_launch_step(&l, &in, p->launch_return_time, t.launch_curve, &pl, up));
  EXPECT_NEAR(240.0f, r.distance(), 1e-3f);
  // The running swing publishes its own curve in the tuning.
  EXPECT_EQ(&l.curve, t.published_launch);
  // The hand-set flag and the publication are undone so that neither outlives this test's use of
  // the curve.
  c.launch_straight_up = 0;
  t.published_launch = nullptr;
}

TEST(ChaseCamera, SurfaceKinds2_3And13UseTheSecondSlopeRow) {
  float smoothed[5];
  // Results 1 to 3 belong to the three special kinds; 0 and 5 are ordinary ones that must agree
  // with each other.
  const int32_t kinds[5] = {0, 2, 3, 13, 5};
  for (int i = 0; i < 5; i++) {
    ChaseRig r;
    ASSERT_EQ(0, r.init());
    r.body->surface_index = kinds[i];
    r.move(600, 0);
    ASSERT_EQ(0, r.run(5));
    r.move(1200, 0);
    // A single update after the jump from 600 to 1200. The smoothed speed is still on its way then
    // and shows the filter's strength; after many updates the rows would be hard to tell apart.
    ASSERT_EQ(0, r.run(1));
    smoothed[i] = r.core.smoothed_horizontal_velocity[0];
  }
  EXPECT_EQ(smoothed[1], smoothed[2]);
  EXPECT_EQ(smoothed[1], smoothed[3]);
  EXPECT_NE(smoothed[0], smoothed[1]);
  EXPECT_EQ(smoothed[0], smoothed[4]);
}

}  // namespace

namespace {

TEST(ChaseEndStages, PushFlagWidensTheShot) {
  float reach[2], weight[2];
  for (int flag = 0; flag < 2; flag++) {
    ChaseRig r;
    ASSERT_EQ(0, r.init());
    r.control->push_flag = (uint8_t)flag;
    r.move(900, 0);
    // The push weight rises gradually, and 200 updates bring it above 0.95.
    ASSERT_EQ(0, r.run(200));
    // Measured from the bone to the eye, not from the target, which the end stages may move too.
    const float d[3] = {r.bone()[0] - r.core.eye[0], r.bone()[1] - r.core.eye[1], r.bone()[2] - r.core.eye[2]};
    reach[flag] = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    weight[flag] = r.core.end_stages.push_weight;
  }
  EXPECT_EQ(0.0f, weight[0]);
  EXPECT_GT(weight[1], 0.95f);
  // At full weight a plain reach of 400 would become sqrt(700 * 700 + 600 * 600), about 922, well
  // past the 700 asked for.
  EXPECT_GT(reach[1], reach[0] + 300.0f) << "back 300 and 600 to the side at full weight";
}

}  // namespace
