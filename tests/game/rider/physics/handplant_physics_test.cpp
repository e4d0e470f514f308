/*
 * Follows a handplant through its physics: finding an edge, swinging the rider to it, computing
 * the launch and predicting the flight after it. handplant_try_start fills the HandplantState and
 * switches the mode, and later calls to handplant_physics_first advance the swing from that state,
 * so the swing tests must start successfully before they step. The launch is computed once from
 * the phase, the edge and the head direction, then kept and handed to the body when the rider
 * leaves for the air. Velocities are in cm/s and positions in cm.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "game/actors/actor_math.h"
#include "game/rider/physics/handplant_physics.h"
#include "tests/game/rider/physics/handplant_rig.h"

namespace {

// One km/h in cm/s: 100000 cm / 3600 s.
constexpr float kKmh = 27.777779f;

// A rider riding along +y at 1000 cm/s toward an edge 300 ahead running along x.
struct StartRig : HandplantRig {
  StartRig() {
    set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    move(0, 1000, 0);
    edge(0, 300, 0, 1, 0, 0);
  }
  int start(int* started) { return handplant_try_start(&c, &cctx, started); }
};

// A rejection is a normal result: the call returns ZARN_OK with started = 0 and leaves the mode as
// it was. The fall limit of 555.55554 cm/s is 20 km/h, still accepted at exactly that value and
// tested just in the air. Rows that expect a start sit beside rows that differ in one condition,
// so a shifted limit shows up.
TEST(HandplantStart, RejectionsLeaveTheRiderAlone) {
  struct Case {
    const char* name;
    void (*set)(StartRig*);
    int started;
  };
  const Case cases[] = {
      {"a plain approach starts", [](StartRig*) {}, 1},
      {"falling fast in the air", [](StartRig* x) { x->set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE); x->move(0, 1000, -556); }, 0},
      {"falling at the limit in the air", [](StartRig* x) { x->set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE); x->move(0, 1000, -555.55554f); }, 1},
      {"falling fast on the ground is no air test", [](StartRig* x) { x->move(0, 1000, -600); }, 1},
      {"upside down in the air", [](StartRig* x) {
         x->set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
         x->body->orientation[0] = 1.0f;  // half a turn about x
         x->body->orientation[3] = 0.0f;
         // Writing the quaternion does not touch the world matrix, so the transform is rebuilt for
         // the start test to see the rider upside down.
         rider_update_transform(x->body.get(), x->k.rsqrt_three, x->k.rsqrt_half);
       }, 0},
      {"layer 2 kind 18", [](StartRig* x) { x->set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE); x->hp.kind = 18; }, 0},
      {"layer 2 kind 20", [](StartRig* x) { x->set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE); x->hp.kind = 20; }, 0},
      {"layer 2 kind 21", [](StartRig* x) { x->set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE); x->hp.kind = 21; }, 1},
      {"no edge", [](StartRig* x) { x->hp.edges.edges.clear(); }, 0},
      {"an edge steeper than 0.9", [](StartRig* x) {
         x->hp.edges.edges[0].tangent[0] = 0.4f;
         // Keeps the tangent at unit length, since 0.4² + 0.9165² = 1, so the row fails on
         // steepness alone.
         x->hp.edges.edges[0].tangent[2] = 0.91651514f;
       }, 0},
      {"beyond the reach", [](StartRig* x) { x->hp.edges.edges[0].point[0] = 290.0f; x->hp.edges.edges[0].point[1] = 600.0f; }, 0},
      {"behind the rider", [](StartRig* x) {
         x->hp.edges.edges[0].point[1] = -10.0f;
         x->move(0, 20, 0);  // slow: the probe looks along the forward axis
       }, 0},
  };
  for (const Case& k : cases) {
    StartRig rig;
    k.set(&rig);
    int started = -1;
    ASSERT_EQ(rig.start(&started), ZARN_OK) << k.name;
    EXPECT_EQ(started, k.started) << k.name;
    // Compared as two booleans, so the row fails both when a rejected start changes the mode and
    // when an accepted one does not.
    EXPECT_EQ(rig.rider->mode.mode == RIDER_MODE_HANDPLANT, k.started == 1) << k.name;
    EXPECT_EQ(rig.rider->mode.submode == RIDER_SUB_HANDPLANT, k.started == 1) << k.name;
  }
}

TEST(HandplantStart, SearchesForEdgesAndSetsTheSwingUp) {
  StartRig rig;
  int started = 0;
  ASSERT_EQ(rig.start(&started), ZARN_OK) << rig.d.log;
  ASSERT_EQ(started, 1);
  EXPECT_EQ(rig.hp.sequence_events, std::vector<uint32_t>{2u}) << "the try posts event 2";
  EXPECT_EQ(rig.hp.edges.last_mask, 2u);
  EXPECT_EQ(rig.hp.edges.last_half, 300.0f);
  const HandplantState* s = handplant_state(rig.rider.get());
  EXPECT_EQ(s->hp_edge[1], 300.0f);
  EXPECT_EQ(s->hp_start[1], 0.0f);
  // The swing time is 694.44 / speed, so 1000 cm/s gives 0.6944 s. The same value goes into
  // hp_hold, where the submode entry reads it to fit the plant clip.
  EXPECT_FLOAT_EQ(s->hp_duration, 0.5f * 1388.8889f / 1000.0f);
  EXPECT_EQ(handplant_trick(rig.rider.get())->hp_hold, s->hp_duration);
  EXPECT_EQ(rig.rider->motion.handplant_phase, 1) << "the submode's entry step ran";
  // The mode-5 entry aims the velocity at the edge point over the swing.
  EXPECT_NEAR(rig.body->velocity[1] * s->hp_duration, 300.0f, 0.05f);
  // The head faces the edge: the direction from the head bone is unit and points ahead.
  EXPECT_NEAR(s->hp_head_dir[0] * s->hp_head_dir[0] + s->hp_head_dir[1] * s->hp_head_dir[1] +
                  s->hp_head_dir[2] * s->hp_head_dir[2], 1.0f, 1e-4f);
  EXPECT_GT(s->hp_head_dir[1], 0.0f);
}

// The time is 694.44 / speed, held within 0.25 to 0.75 s. At 925.9259 the formula itself reaches
// 0.75, so slower riders share that value; 5555.5556 would give 0.125 and is raised to 0.25.
TEST(HandplantStart, SwingLengthFollowsSpeed) {
  struct Case {
    float speed, duration;
  };
  for (const Case& k : {Case{100.0f, 0.75f}, Case{277.77777f, 0.75f}, Case{925.9259f, 0.75f},
                        Case{1388.8889f, 0.5f}, Case{5555.5556f, 0.25f}, Case{9000.0f, 0.25f}}) {
    EXPECT_NEAR(handplant_duration(k.speed), k.duration, 1e-6f) << k.speed;
  }
}

// The velocity (0, 1000) against a tangent with y = -0.8 gives -800, so the whole tangent is
// negated and the edge speed becomes +800. The sign of x plays no part in the choice: both rows
// are flipped. Negation is exact in floats, so the components can be compared for equality.
TEST(HandplantStart, AnEdgeMetAgainstItsDirectionIsReversed) {
  for (float tx : {1.0f, -1.0f}) {
    StartRig rig;
    rig.hp.edges.edges[0].tangent[0] = tx * 0.6f;
    rig.hp.edges.edges[0].tangent[1] = -0.8f;  // against the motion along +y
    int started = 0;
    ASSERT_EQ(rig.start(&started), ZARN_OK);
    ASSERT_EQ(started, 1);
    const HandplantState* s = handplant_state(rig.rider.get());
    EXPECT_EQ(s->hp_tangent[1], 0.8f) << tx;
    EXPECT_EQ(s->hp_tangent[0], -tx * 0.6f) << tx;
    EXPECT_NEAR(s->hp_edge_speed, 800.0f, 0.01f) << tx;
  }
}

// hp_fast needs more than 80 km/h: exactly 80 * kKmh is not fast, one cm/s more is. The object
// flag of the edge is copied both to the trick and to the state.
TEST(HandplantStart, SideAndSpeedFlagsOfTheTrick) {
  struct Case {
    float vy;
    uint8_t stance, object, side, fast;
  };
  // Along +x the rider's x axis matches the edge; turned by the stance flag the side flips.
  for (const Case& k : {Case{1000, 0, 0, 0, 0}, Case{1000, 1, 1, 1, 0}, Case{80 * kKmh + 1.0f, 0, 0, 0, 1},
                        Case{80 * kKmh, 0, 0, 0, 0}}) {
    StartRig rig;
    rig.move(0, k.vy, 0);
    rig.body->stance_flipped = k.stance;
    rig.hp.edges.edges[0].has_object = k.object;
    rig.hp.edges.edges[0].object_flags = k.object ? 1 : 0;
    int started = 0;
    ASSERT_EQ(rig.start(&started), ZARN_OK);
    ASSERT_EQ(started, 1);
    const HandplantTrick* t = handplant_trick(rig.rider.get());
    EXPECT_EQ(t->hp_side, k.side) << k.vy;
    EXPECT_EQ(t->hp_fast, k.fast) << k.vy;
    EXPECT_EQ(t->hp_object, k.object) << k.vy;
    EXPECT_EQ(handplant_state(rig.rider.get())->hp_edge_object, k.object);
  }
}

// An error raised after the search starts is stored in input_error and blocks later starts.
TEST(HandplantStart, FailuresAfterTheSearchAreLatched) {
  StartRig rig;
  rig.hp.head_status = ZARN_ENODATA;  // "head" out of range
  int started = 0;
  EXPECT_EQ(rig.start(&started), ZARN_ENODATA);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(rig.rider->open.input_error, ZARN_ENODATA);
  rig.hp.head_status = 0;
  // The head lookup would now succeed, yet the stored error comes back first and no new search
  // runs, so the call count stays at 1.
  EXPECT_EQ(rig.start(&started), ZARN_ENODATA) << "kept until the reset";
  EXPECT_EQ(rig.hp.edges.calls, 1);
  // A failing search is kept the same way.
  StartRig search;
  // Uses a second rig because the first one already holds an error and would not reach the search.
  search.hp.ops.curve_find = [](void*, RiderControl*, const RiderControlContext*, const float*, float, uint32_t,
                                HandplantContact*) -> int { return ZARN_EIO; };
  EXPECT_EQ(search.start(&started), ZARN_EIO);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(search.rider->open.input_error, ZARN_EIO);
}

// The launch table: T along +x, the rider upright, the head direction toward +y.
TEST(HandplantLaunch, OneTableByPhaseAndObjectFlag) {
  struct Case {
    int32_t phase;
    uint8_t object;
    float head_y;
    float x, y, z;
    int launched;
  };
  const float along = 500.0f;  // hp_edge_speed
  const Case cases[] = {
      // Phase 3: n = up x T = +y; away from the edge the head looks at.
      {3, 0, 1, 0.7f * kKmh * along, -2 * kKmh, 0, 1},
      {3, 0, -1, 0.7f * kKmh * along, 2 * kKmh, 0, 1},
      {3, 1, 1, 0.7f * kKmh * along, -15 * kKmh, 10 * kKmh, 1},
      // Phases 4 and 5: n = T x up = -y, sideways by the head direction.
      {4, 0, 1, 0, 5 * kKmh, 0, 1},
      {5, 0, 1, 0, -5 * kKmh, 0, 1},
      {4, 1, -1, 0, -15 * kKmh, 5 * kKmh, 1},
      {5, 1, -1, 0, 15 * kKmh, 5 * kKmh, 1},
      {6, 0, 1, 30 * kKmh, 0, 15 * kKmh, 1},
      {6, 1, -1, 30 * kKmh, 0, 15 * kKmh, 1},
      {2, 0, 1, 0, 0, 0, 0},
      {0, 1, 1, 0, 0, 0, 0},
  };
  // Phase 3 keeps speed along the edge: 0.7 * 27.78 * 500 is about 9722 along x, with a sideways
  // push away from the side the head faces. Phase 4 pushes toward the head's side and phase 5 away
  // from it, so with head_y = 1 and no object they give +138.9 and -138.9 along y. Phase 6 ignores
  // both the object and the head, and phases 0 and 2 give no launch.
  for (const Case& k : cases) {
    HandplantRig rig;
    HandplantState* s = handplant_state(rig.rider.get());
    *s = HandplantState{};
    s->hp_tangent[0] = 1.0f;
    s->hp_head_dir[1] = k.head_y;
    s->hp_edge_speed = along;
    s->hp_edge_object = k.object;
    rig.rider->motion.handplant_phase = k.phase;
    int launched = -1;
    ASSERT_EQ(handplant_launch_compute(s, &rig.c, &rig.k, handplant_tuning(), &launched), ZARN_OK);
    EXPECT_EQ(launched, k.launched) << k.phase << "/" << (int)k.object;
    EXPECT_NEAR(s->hp_launch[0], k.x, 0.05f) << k.phase << "/" << (int)k.object;
    EXPECT_NEAR(s->hp_launch[1], k.y, 0.01f) << k.phase << "/" << (int)k.object;
    EXPECT_NEAR(s->hp_launch[2], k.z, 0.01f) << k.phase << "/" << (int)k.object;
    // Once set it stays: a later phase changes nothing.
    rig.rider->motion.handplant_phase = 6;
    const float before = s->hp_launch[1];
    ASSERT_EQ(handplant_launch_compute(s, &rig.c, &rig.k, handplant_tuning(), &launched), ZARN_OK);
    if (k.launched) {
      EXPECT_EQ(s->hp_launch[1], before);
    }
  }
}

// A rider half way through a handplant along +y to an edge 300 ahead.
struct SwingRig : HandplantRig {
  SwingRig() {
    set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    move(0, 1000, 0);
    edge(0, 300, 0, 1, 0, 0);
    int started = 0;
    EXPECT_EQ(handplant_try_start(&c, &cctx, &started), ZARN_OK);
    EXPECT_EQ(started, 1);
  }
  int step() { return handplant_physics_first(rider.get(), &pctx); }
};

TEST(HandplantPhysics, TheSwingEasesToTheEdgeAndWaitsThere) {
  SwingRig rig;
  const HandplantState* s = handplant_state(rig.rider.get());
  // 0.6944 s * 60 = 41.67, rounded up to 42 steps. The loop runs 41 of them, up to 0.6833 s, so
  // the rider is still moving at its end.
  const int swing = (int)ceilf(s->hp_duration * 60.0f);
  float last = 0.0f;
  for (int i = 0; i < swing - 1; ++i) {
    ASSERT_EQ(rig.step(), ZARN_OK) << rig.rider->open.input_error;
    EXPECT_GT(rig.body->position[1], last) << i;
    last = rig.body->position[1];
  }
  EXPECT_LT(last, 300.0f);
  EXPECT_GT(last, 290.0f) << "eased: the last steps move little";
  // The first of these two steps passes the end of the swing, since 42 / 60 = 0.7 s, and the
  // second must hold the rider at the edge with no velocity.
  ASSERT_EQ(rig.step(), ZARN_OK);
  ASSERT_EQ(rig.step(), ZARN_OK);
  EXPECT_EQ(rig.body->position[1], 300.0f);
  EXPECT_EQ(rig.body->velocity[1], 0.0f);
  EXPECT_EQ(rig.hp.flight.starts, 0) << "phase 1 launches nothing";
}

TEST(HandplantPhysics, TheSwingTurnsATiltedRiderUprightAndAlongTheEdge) {
  HandplantRig rig;
  rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  // Pitched 40 degrees about its side axis and yawed 20 degrees off the edge's normal.
  const float pitch[4] = {0.34202015f, 0, 0, 0.9396926f}, yaw[4] = {0, 0, 0.17364818f, 0.9848077f};
  quat_multiply(yaw, pitch, rig.body->orientation);
  rider_update_transform(rig.body.get(), rig.k.rsqrt_three, rig.k.rsqrt_half);
  rig.move(0, 1000, 0);
  rig.edge(0, 300, 0, 1, 0, 0);
  int started = 0;
  ASSERT_EQ(handplant_try_start(&rig.c, &rig.cctx, &started), ZARN_OK);
  ASSERT_EQ(started, 1);
  const HandplantState* s = handplant_state(rig.rider.get());
  // Stops before the step that would pass the end, so the check sees the turn itself and not what
  // follows the swing. A swing lasts at most 0.75 s, or 45 steps, so the bound of 60 just guards
  // against a timer that does not advance.
  for (int i = 0; i < 60 && s->hp_timer + 1.0f / 60.0f <= s->hp_duration; ++i) {
    ASSERT_EQ(handplant_physics_first(rig.rider.get(), &rig.pctx), ZARN_OK);
  }
  // The turn is spread over the swing: the steps so far leave under one step's share.
  const float left = s->hp_duration - s->hp_timer;
  EXPECT_NEAR(rig.body->world_matrix[10], 1.0f, 0.02f + left * 2.0f) << "upright";
  // The side axis may point either way along the edge, hence the absolute value.
  EXPECT_NEAR(fabsf(rig.body->world_matrix[0]), 1.0f, 0.02f + left * 2.0f) << "side axis along the edge";
}

// The whole flight is predicted inside one physics step. Landing after 1 sub-step still runs 8,
// and landing after 20 runs 20. A body that never lands stops after 60 s * 60 = 3600 sub-steps
// with the state AIRBORNE_FORCED, so the loop has an end.
TEST(HandplantPhysics, TheLaunchPredictionEndsWithinTheStep) {
  struct Case {
    int land_after;
    int steps;
    uint32_t state;
  };
  // At least 8 sub-steps; a body that never lands stops at its own 60 s.
  for (const Case& k : {Case{1, 8, AIRBORNE_LANDING_PREDICTED}, Case{20, 20, AIRBORNE_LANDING_PREDICTED},
                        Case{-1, 3600, AIRBORNE_FORCED}}) {
    SwingRig rig;
    HandplantState* s = handplant_state(rig.rider.get());
    // Skips the swing, so the next step goes straight to the launch of phase 6.
    s->hp_timer = s->hp_duration;  // the swing is over
    rig.rider->motion.handplant_phase = 6;
    rig.hp.flight.land_after = k.land_after;
    ASSERT_EQ(rig.step(), ZARN_OK);
    EXPECT_EQ(rig.hp.flight.starts, 1);
    EXPECT_EQ(rig.hp.flight.steps, k.steps) << k.land_after;
    EXPECT_EQ(rig.motion->state, k.state) << k.land_after;
    EXPECT_EQ(rig.hp.flight.start_position[2], 5.0f) << "5 above the edge";
    EXPECT_NEAR(rig.hp.flight.start_velocity[0], 30 * kKmh, 0.01f);
    EXPECT_FLOAT_EQ(rig.hp.flight.start_speed, 120 * kKmh);
    // The next step turns toward the landing and predicts nothing more.
    ASSERT_EQ(rig.step(), ZARN_OK);
    EXPECT_EQ(rig.hp.flight.steps, k.steps);
    EXPECT_EQ(rig.hp.orient_calls, 1) << k.land_after;
  }
}

// The rows break a rig whose swing is already running, so a step that got past the checks would
// move the rider. When both errors are present, placement_error is returned ahead of input_error.
TEST(HandplantPhysics, BadInputAndStickyErrors) {
  struct Case {
    const char* name;
    void (*set)(SwingRig*);
    int rc;
  };
  const Case cases[] = {
      {"no airborne body", [](SwingRig* x) { x->c.airborne_motion = nullptr; }, ZARN_ENODATA},
      {"another mode", [](SwingRig* x) { x->rider->mode.mode = RIDER_MODE_AIR; }, ZARN_EINVAL},
      {"not active", [](SwingRig* x) { x->rider->lifecycle.load_state = 6; }, ZARN_EINVAL},
      {"no gameplay", [](SwingRig* x) { x->cctx.gameplay = nullptr; }, ZARN_EINVAL},
      {"latched input error", [](SwingRig* x) { x->rider->open.input_error = 33; }, 33},
      {"placement error first", [](SwingRig* x) {
         x->rider->open.input_error = 33;
         x->rider->operation.placement_error = 5;
       }, 5},
  };
  for (const Case& k : cases) {
    SwingRig rig;
    k.set(&rig);
    const float y = rig.body->position[1];
    EXPECT_EQ(rig.step(), k.rc) << k.name;
    EXPECT_EQ(rig.body->position[1], y) << k.name << ": nothing moved";
  }
  AirborneMotion* m = nullptr;
  EXPECT_EQ(quat_turn_axis_angle(nullptr, nullptr, 0.0f), ZARN_EINVAL);
  float q[4] = {0, 0, 0, 1};
  const float z[4] = {0, 0, 1, 0};
  // An angle this large is refused with a domain error instead of being turned into a quaternion.
  EXPECT_EQ(quat_turn_axis_angle(q, z, 1e30f), ZARN_EDOM);
  (void)m;
}

// Leaving for the air computes the launch for the current phase and writes it to the body.
TEST(HandplantPhysics, TheExitHandsTheLaunchOver) {
  SwingRig rig;
  HandplantState* s = handplant_state(rig.rider.get());
  rig.rider->motion.handplant_phase = 3;
  ASSERT_EQ(rider_set_mode(&rig.c, &rig.cctx, RIDER_MODE_AIR), ZARN_OK) << rig.d.log;
  // Rules out an all-zero launch, for which the comparisons below could pass without anything
  // having been handed over.
  EXPECT_FALSE(s->hp_launch[0] == 0 && s->hp_launch[1] == 0 && s->hp_launch[2] == 0);
  EXPECT_EQ(rig.body->velocity[0], s->hp_launch[0]);
  EXPECT_EQ(rig.body->velocity[1], s->hp_launch[1]);
}

}  // namespace
