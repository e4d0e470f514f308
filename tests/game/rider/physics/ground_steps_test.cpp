/*
 * Checks the ground physics functions one at a time: how a probe hit is chosen, how a rider is
 * placed on moving ground, and how finishing, turning and skidding change a step. Most tests lay
 * ground in the world, place the rider with ground_rider_place and pass a hand-filled GroundStep
 * straight to the function under test, so the results depend on that record and on the rider's
 * ground state. That state lives in the fixture and carries over from one table row to the next,
 * so the loops set again the fields their checks rely on.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/ground_stage.h"
#include "host/common/status.h"
#include "tests/game/rider/physics/ground_fixture.h"
#include "tests/support/ground_rig.h"

namespace {

// Builds a probe hit whose normal has unit length and whose dot product with +z is exactly dot_up.
// dot_up must lie in -1..1, otherwise the square root gives NaN.
GroundProbeHit hit(float dot_up, float param, WorldObject* object, int32_t id, int32_t word) {
  GroundProbeHit h = {};
  h.hit.normal[1] = sqrtf(1.0f - dot_up * dot_up);
  h.hit.normal[2] = dot_up;
  h.hit.depth = param;
  h.hit.object = object;
  h.object_id = id;
  h.surface_word = word;
  return h;
}

TEST(GroundProbePick, FacingThenNearestTheMiddleThenHitOrder) {
  int tag = 0;
  WorldObject* obj = reinterpret_cast<WorldObject*>(&tag);
  const float up[4] = {0, 0, 1, 0};
  struct Case {
    const char* what;
    GroundProbeHit hits[3];
    uint32_t count;
    int32_t want;
  } cases[] = {
      {"none", {}, 0, -1},
      {"facing beats nearer", {hit(0.2f, 0.5f, nullptr, -1, 0), hit(0.9f, 0.95f, nullptr, -1, 0)}, 2, 1},
      {"only steep hits still pick one", {hit(0.1f, 0.9f, nullptr, -1, 0), hit(0.2f, 0.45f, nullptr, -1, 0)}, 2, 1},
      {"nearer the middle", {hit(1.0f, 0.2f, nullptr, -1, 0), hit(1.0f, 0.6f, nullptr, -1, 0)}, 2, 1},
      {"dot 0.3 counts as facing", {hit(0.29f, 0.5f, nullptr, -1, 0), hit(0.3f, 0.9f, nullptr, -1, 0)}, 2, 1},
      {"equal: object first", {hit(1.0f, 0.25f, nullptr, -1, 0), hit(1.0f, 0.75f, obj, 9, 5)}, 2, 1},
      {"equal: lower id", {hit(1.0f, 0.25f, obj, 5, 0), hit(1.0f, 0.75f, obj, 2, 0), hit(1.0f, 0.75f, obj, 3, 0)}, 3, 1},
      {"equal: lower word", {hit(1.0f, 0.75f, nullptr, -1, 7), hit(1.0f, 0.25f, nullptr, -1, 3)}, 2, 1},
      {"equal: first kept", {hit(1.0f, 0.75f, nullptr, -1, 3), hit(1.0f, 0.25f, nullptr, -1, 3)}, 2, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(ground_probe_pick(k.hits, k.count, up), k.want) << k.what;
}

struct GroundSteps : GroundFixture<2> {
  // Fills a 60 Hz record for a rider moving along y on surface row 0, with found set as if ground
  // had been hit. speed is the length of the relative velocity, so a test that changes relative[0]
  // must also rewrite speed; a negative speed_y still gives a positive speed.
  GroundStep record(float speed_y) {
    GroundStep st = {};
    st.rate = r60;
    st.sixty = 1;
    st.dt = 1.0f / 60.0f;
    st.surface = &r->surfaces[0];
    st.relative[1] = speed_y;
    st.speed = fabsf(speed_y);
    st.found = 1;
    return st;
  }
};

TEST_F(GroundSteps, ProbeTakesTheMovingGroundAndItsSurface) {
  const float vel[4] = {0, 120, 0, 0};
  // The rig's address serves as the object handle, which lets the test recognise it later in
  // surface_object.
  const uint32_t first = ground_platform(&rig.world, 0.0f, vel, reinterpret_cast<WorldObject*>(&rig), 4);
  // Both triangles get the same word, so the result does not depend on which one the probe hits.
  // The word -1 is kept as it is in surface_word, while surface_index falls back to row 0.
  rig.world.tris[first].surface = -1;
  rig.world.tris[first + 1].surface = -1;
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 5.0f, 0), ZARN_OK);
  EXPECT_EQ(g().surface_index, 0);
  EXPECT_EQ(g().surface_word, -1);
  EXPECT_EQ(g().surface_object, reinterpret_cast<WorldObject*>(&rig));
  EXPECT_EQ(r->rider->motion.ground_velocity.v[1], 120.0f);
  EXPECT_FLOAT_EQ(g().ground_height, 5.0f);
  EXPECT_EQ(rig.record.refreshes, 1);
  // The moving ground takes the step's applied acceleration.
  g().free_flight = 0;
  ASSERT_EQ(step60(), ZARN_OK);
  EXPECT_EQ(rig.record.contacts, 1);
  // A hit surface beyond the table is refused.
  rig.world.tris[first].surface = 19;
  rig.world.tris[first + 1].surface = 19;
  EXPECT_EQ(step60(), ZARN_ENODATA);
}

// Take-off needs both free_flight and enough height: 20 with the flag set leaves the ground, 20
// without it does not, and 10 with it does not. At 20 the step ends before the chatter is written
// in both cases, even when no take-off is pending.
TEST_F(GroundSteps, FinishTakesOffAboveTheRestHeightOnlyWhenFree) {
  ground_plane(&rig.world, 0.0f, 0);
  struct Case {
    uint8_t free_flight;
    float height;
    uint8_t pending;
    bool finished;  // chatter written
  } cases[] = {{1, 20.0f, 1, false}, {0, 20.0f, 0, false}, {1, 10.0f, 0, true}};
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, k.height, 300), ZARN_OK);
    r->rider->mode.takeoff_pending = 0;
    // Cleared so that a nonzero value afterwards shows that this call reached the chatter part.
    g().chatter_step = 0.0f;
    g().free_flight = k.free_flight;
    GroundStep st = record(300.0f);
    ASSERT_EQ(ground_finish(rider(), &r->pctx, &st), ZARN_OK);
    EXPECT_EQ(r->rider->mode.takeoff_pending, k.pending) << k.height << " " << int(k.free_flight);
    EXPECT_EQ(g().chatter_step != 0.0f, k.finished) << k.height << " " << int(k.free_flight);
  }
}

// Damping removes part of the velocity along z, then rescales the whole vector to its former
// length. For vz = 50 the z part drops to 30, and the scale is 304.14 / 301.50 = 1.00876, so the
// result is about 30.26 along z and 302.63 along y. Deep snow or a record with sixty = 0 leaves
// the vector as it was.
TEST_F(GroundSteps, LandingDampingOncePerFrameOutsideDeepSnow) {
  ground_plane(&rig.world, 0.0f, 0);
  struct Case {
    float vz;
    int32_t surface;
    int sixty;
    float want_z;  // before the rescale to |R|
  } cases[] = {
      {50.0f, 0, 1, 30.0f},
      {200.0f, 0, 1, 160.0f},  // the change is held at 40
      {50.0f, GROUND_DEEP_ROW, 1, 50.0f},
      {50.0f, 0, 0, 50.0f},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
    g().surface_index = k.surface;
    GroundStep st = record(300.0f);
    st.relative[2] = k.vz;
    st.sixty = k.sixty;
    // The row is given twice, as an index in the ground state and as a pointer in the record, and
    // the two must agree.
    st.surface = &r->surfaces[k.surface];
    ASSERT_EQ(ground_finish(rider(), &r->pctx, &st), ZARN_OK);
    const float len = sqrtf(300.0f * 300.0f + k.vz * k.vz);
    const float scale = len / sqrtf(300.0f * 300.0f + k.want_z * k.want_z);
    EXPECT_NEAR(st.relative[2], k.want_z * scale, 0.01f) << k.vz << " " << k.surface << " " << k.sixty;
    EXPECT_NEAR(st.relative[1], 300.0f * scale, 0.01f) << k.vz << " " << k.surface << " " << k.sixty;
    if (k.want_z != k.vz) {
      // The velocity is the ground's plus the damped relative velocity.
      EXPECT_EQ(body()->velocity[2], st.relative[2]);
    }
  }
}

// Deep snow with submode 0 gives a chatter target; another row or submode gives 0. The animation
// kind 5 and state 22 mute the gain but leave the target alone.
TEST_F(GroundSteps, ChatterFollowsDeepSnowAndTheAnimation) {
  ground_plane(&rig.world, 0.0f, GROUND_DEEP_ROW);
  struct Case {
    int32_t surface, submode, kind, state;
    bool target;
    float gain;
  } cases[] = {
      {GROUND_DEEP_ROW, 0, 0, 0, true, 1.0f},
      {0, 0, 0, 0, false, 1.0f},
      {GROUND_DEEP_ROW, 1, 0, 0, false, 1.0f},
      {GROUND_DEEP_ROW, 0, 5, 0, true, 0.0f},
      {GROUND_DEEP_ROW, 0, 0, 22, true, 0.0f},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 1125.0f), ZARN_OK);  // 40.5 km/h
    g().surface_index = k.surface;
    r->rider->mode.submode = k.submode;
    rig.record.anim_kind = k.kind;
    rig.record.anim_state = k.state;
    g().chatter_blend = 0.5f;
    GroundStep st = record(1125.0f);
    st.surface = &r->surfaces[k.surface];
    ASSERT_EQ(ground_finish(rider(), &r->pctx, &st), ZARN_OK);
    // Three a second, so 0.05 for a 60 Hz step. With a target the rate is scaled by the distance
    // to it, |0.5 - 0.8056| * 0.05 = 0.0153; with target 0 it is the full 0.05, whatever the
    // blend.
    const float v = (1.0f / 60.0f) * 3.0f;
    EXPECT_FLOAT_EQ(g().chatter_step, v);
    EXPECT_EQ(g().chatter_gain, k.gain);
    if (k.target) {
      EXPECT_NEAR(g().chatter_target, 0.805553f, 1e-3f) << k.surface;
      EXPECT_NEAR(g().chatter_rate, fabsf(0.5f - g().chatter_target) * v, 1e-6f);
    } else {
      EXPECT_EQ(g().chatter_target, 0.0f) << k.surface << " " << k.submode;
      EXPECT_FLOAT_EQ(g().chatter_rate, v);
    }
  }
}

TEST_F(GroundSteps, WobblePhaseWrapsAndScalesAtNinety) {
  ground_plane(&rig.world, 0.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 3000.0f), ZARN_OK);
  // w = min(3000 0.00036, 1) (0 + 0 + 0.1) = 0.1; the phase moves 0.265 a 60 Hz step.
  r->rider->mode.spin_phase = 6.2f;
  GroundStep st = record(3000.0f);
  ASSERT_EQ(ground_finish(rider(), &r->pctx, &st), ZARN_OK);
  // 6.2 + 0.265 = 6.465 passes a full turn and wraps to about 0.1818. The chatter uses the phase
  // after the wrap: 0.1 * cos(0.1818) * 7.5 = 0.738.
  EXPECT_NEAR(r->rider->mode.spin_phase, 6.2f + 0.265f - 6.2831855f, 1e-5f);
  EXPECT_NEAR(g().chatter, 0.1f * cosf(r->rider->mode.spin_phase) * 7.5f, 1e-5f);
  r->rider->mode.spin_phase = 0.0f;
  st = record(3000.0f);
  st.rate = r90;
  st.dt = 1.0f / 90.0f;
  ASSERT_EQ(ground_finish(rider(), &r->pctx, &st), ZARN_OK);
  // The advance is scaled by the step length, so a 90 Hz step moves two thirds as far, about
  // 0.1767.
  EXPECT_NEAR(r->rider->mode.spin_phase, 0.265f * 2.0f / 3.0f, 1e-5f);
}

TEST_F(GroundSteps, UpAxisTurnsTowardTheSlope) {
  ground_slope(&rig.world, 30.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 300.0f), ZARN_OK);
  // Points into the live matrix, so the second dot product reads the axis after ground_finish has
  // turned it, while before keeps the earlier value.
  const float* up = &body()->world_matrix[8];
  const float* n = g().ground_normal.v;
  const float before = up[0] * n[0] + up[1] * n[1] + up[2] * n[2];
  GroundStep st = record(300.0f);
  ASSERT_EQ(ground_finish(rider(), &r->pctx, &st), ZARN_OK);
  const float after = up[0] * n[0] + up[1] * n[1] + up[2] * n[2];
  EXPECT_GT(after, before + 0.01f);
}

TEST_F(GroundSteps, TurnRateFollowsTheSteerAndStopsForASkid) {
  ground_plane(&rig.world, 0.0f, 0);
  ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 800.0f), ZARN_OK);
  struct Case {
    float e, skid, speed;
    int sign;  // of the yaw
  } cases[] = {
      {0.8f, 0.0f, 800.0f, 1}, {-0.8f, 0.0f, 800.0f, -1}, {0.0f, 0.0f, 800.0f, 0},
      {0.8f, 0.5f, 800.0f, 0},  // skidding: no turn
      {0.8f, 0.0f, 0.000001f, 0},  // standing still
  };
  for (const Case& k : cases) {
    g().skid_angle = k.skid;
    GroundStep st = record(k.speed);
    st.e = k.e;
    // A value no turn can give, so the zero cases pass only if the function writes the yaw itself.
    st.yaw = 99.0f;
    ASSERT_EQ(ground_turn_rate(rider(), &r->pctx, &st), ZARN_OK);
    if (k.sign == 0) {
      EXPECT_EQ(st.yaw, 0.0f) << k.e << " " << k.skid;
    } else {
      EXPECT_EQ(st.yaw > 0.0f, k.sign > 0) << k.e;
      // A full turn a second is 6.2831855 / 60 = 0.1047 radians for this step.
      EXPECT_LE(fabsf(st.yaw), 6.2831855f / 60.0f + 1e-6f);
    }
  }
  // Steering hard on ice at full speed hits the limit of a full turn a second.
  r->surfaces[0].turn_limit = 1e9f;
  r->surfaces[0].turn_base = 1.0f;
  GroundStep st = record(3000.0f);
  st.e = 1.0f;
  ASSERT_EQ(ground_turn_rate(rider(), &r->pctx, &st), ZARN_OK);
  EXPECT_FLOAT_EQ(fabsf(st.yaw), 6.2831855f / 60.0f);
}

TEST_F(GroundSteps, SkidSettlesAndTurnsTheRider) {
  ground_plane(&rig.world, 0.0f, 0);
  struct Case {
    float skid;
    float vx, vy;   // the path against the board along +y
    bool cleared;
    float skid_after;  // when not cleared
  } cases[] = {
      {0.3f, 0.0f, 500.0f, true, 0},  // running along the board: the skid is over
      {0.3f, 300.0f, 400.0f, false, 0.3f},
      {3.5f, 300.0f, 400.0f, false, 3.5f - 8.2030478f / 60.0f},
  };
  // The paths in the table all have speed 500. The path (300, 400) lies about 0.64 radians off the
  // board, so the skid goes on: an angle of 0.3 stays, while 3.5 shrinks by 8.2030478 / 60 =
  // 0.1367 to about 3.3633.
  for (const Case& k : cases) {
    ASSERT_EQ(ground_rider_place(r.get(), 0, 0, 0, 0), ZARN_OK);
    g().skid_angle = k.skid;
    GroundStep st = record(0);
    st.relative[0] = k.vx;
    st.relative[1] = k.vy;
    st.speed = sqrtf(k.vx * k.vx + k.vy * k.vy);
    // Copied by value because ground_skid_yaw turns the orientation in place.
    const float q[4] = {body()->orientation[0], body()->orientation[1], body()->orientation[2],
                        body()->orientation[3]};
    ASSERT_EQ(ground_skid_yaw(rider(), &r->pctx, &st), ZARN_OK);
    if (k.cleared) {
      EXPECT_EQ(g().skid_angle, 0.0f);
    } else {
      EXPECT_NEAR(g().skid_angle, k.skid_after, 1e-5f) << k.skid;
      EXPECT_NE(st.yaw, 0.0f);
      EXPECT_NE(body()->orientation[2], q[2]) << k.skid;  // turned about the normal
    }
  }
}

}  // namespace
