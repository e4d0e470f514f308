/*
 * Flies a simulated body through the air and checks both its motion and the landing predicted for
 * it. A flight moves in whole steps of 1/60 s with the leftover time interpolated, while the
 * prediction runs further ahead over the same kind of step and probes the collision world. An
 * update goes through states: predicting, then landing predicted when a surface is hit, or one
 * restart followed by a forced landing when none is found. Flight wraps creation, start and update
 * for the tests, and BodyWorld supplies the patches and objects to hit. Some tests write the
 * motion's time and state directly to reach a rare case without flying there.
 */
#include "game/rider/body/airborne_motion_ops.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/world/collision/collision_query.h"
#include "host/float/x87.h"
#include "tests/support/body_rig.h"

namespace {

const float kZero[4] = {0, 0, 0, 0};
const float kUp[4] = {0, 0, 1, 0};
const float kCell[2] = {0, 0};
// The speed limit given to most flights. It also sets how many steps one prediction run may take.
const float kLimit = 3333.3335f;

// Owns one started motion and frees it at the end of the test. The position and velocity here are
// the results of the last update, separate from the whole-step state inside m.
struct Flight {
  AirborneMotion* m = nullptr;
  AirborneVectors v;
  float position[4];
  float velocity[4];
  Flight(const float p[4], const float vel[4], float limit = kLimit) {
    airborne_vectors_default(&v);
    EXPECT_EQ(airborne_motion_create(&m, kZero, kUp, kCell), ZARN_OK);
    airborne_motion_start(m, p, vel, limit, kZero, kUp, kCell);
    memcpy(position, p, sizeof position);
    memcpy(velocity, vel, sizeof velocity);
  }
  ~Flight() { airborne_motion_free(&m); }
  int update(BodyWorld* w, uint32_t rate) {
    // Any rate other than 60 gets a time of 1/90 s, so pass 60 or 90 here; refused rates are
    // tested on the advance call directly.
    const float a = rate == 60 ? 0.016666668f : 0.011111111f;
    return airborne_motion_update(m, &w->world, &v, rate, a, position, velocity);
  }
};

TEST(AirborneStep, GravityDragAndTheSpeedLimit) {
  const float p[4] = {0, 0, 1000, 1}, v[4] = {600, 0, 300, 0};
  Flight f(p, v);
  const float speed = airborne_step(f.m);
  // The position moves with the old velocity: 600 / 60 = 10 along x and 1000 + 300 / 60 = 1005 in
  // height.
  EXPECT_EQ(f.m->predicted_position[0], 10.000001f);
  EXPECT_EQ(f.m->predicted_position[2], 1005.0f);
  EXPECT_EQ(f.m->predicted_position[3], 1.0f);
  // 600 - 600 * 0.2 / 60 = 598. The vertical speed gets gravity but no drag: 300 - 850 / 60 =
  // 285.83.
  EXPECT_EQ(f.m->predicted_velocity[0], 598.0f) << "drag 0.2 per second";
  EXPECT_EQ(f.m->predicted_velocity[2], 285.83334f) << "850 while rising";
  EXPECT_NEAR(speed, 662.8f, 0.1f);
  EXPECT_EQ(f.m->position[0], 0.0f) << "the flight itself does not move";
  // Falling: 1900; faster than the limit: scaled back onto it.
  const float fast[4] = {0, 0, -5000, 0};
  float op[4], ov[4];
  EXPECT_EQ(airborne_step_to(f.m, p, fast, op, ov), kLimit);
  EXPECT_EQ(ov[2], -kLimit);
  const float fall[4] = {0, 0, -100, 0};
  airborne_step_to(f.m, p, fall, op, ov);
  // Falling uses the stronger pull: -100 - 1900 / 60 = -131.67. Its choice depends on the sign of
  // the vertical speed.
  EXPECT_EQ(ov[2], -131.66667f);
}

TEST(AirborneMotion, CreateStartAndRefusals) {
  AirborneMotion* m = nullptr;
  ASSERT_EQ(airborne_motion_create(&m, kZero, kUp, kCell), ZARN_OK);
  EXPECT_EQ(m->landing_patch_id, -1);
  EXPECT_EQ(m->landing_surface, -1);
  EXPECT_EQ(m->landing_normal[2], 1.0f);
  // Created but not valid: start has to run before an advance is accepted.
  EXPECT_EQ(m->valid, 0u);
  AirborneMotion* keep = m;
  EXPECT_EQ(airborne_motion_create(&m, kZero, kUp, kCell), ZARN_EINVAL) << "a taken slot";
  // The refused create must leave the existing motion in its slot, or it could no longer be freed.
  EXPECT_EQ(m, keep);
  float out[4], outv[4];
  EXPECT_EQ(airborne_motion_advance(m, 60, 0.01f, out, outv), ZARN_EINVAL) << "not started";
  const float p[4] = {1, 2, 3, 1}, v[4] = {4, 5, 6, 0};
  airborne_motion_start(m, p, v, kLimit, kZero, kUp, kCell);
  // Neighbours and common multiples of the two accepted rates, to show that the rate must match
  // exactly.
  for (uint32_t rate : {0u, 30u, 59u, 61u, 75u, 120u})
    EXPECT_EQ(airborne_motion_advance(m, rate, 0.01f, out, outv), ZARN_EINVAL) << rate;
  EXPECT_EQ(m->time, 0.0f) << "a refused advance keeps the time";
  airborne_motion_free(&m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(airborne_motion_create(nullptr, kZero, kUp, kCell), ZARN_EINVAL);
}

TEST(AirborneAdvance, RemaindersInterpolateAtNinetyButNotBelowAHundredthAtSixty) {
  const float p[4] = {0, 0, 1000, 1}, v[4] = {600, 0, 0, 0};
  const struct {
    uint32_t rate;
    float duration;
    int interpolated;
  } cases[] = {{60, 0.005f, 0}, {60, 0.01f, 0}, {60, 0.0125f, 1}, {90, 0.005f, 1}, {90, 0.0001f, 1}};
  // All durations are shorter than a 1/60 s step, so the stored position stays at the start and
  // any movement in out is interpolation. At 60 a remainder of exactly 0.01 is still dropped;
  // 0.0125 is not.
  for (const auto& c : cases) {
    Flight f(p, v);
    float out[4], outv[4];
    ASSERT_EQ(airborne_motion_advance(f.m, c.rate, c.duration, out, outv), ZARN_OK);
    EXPECT_EQ(f.m->time, c.duration);
    EXPECT_EQ(f.m->stepped_time, 0.0f);
    EXPECT_EQ(f.m->position[0], 0.0f) << "no whole step yet";
    EXPECT_EQ(out[0] != 0.0f, c.interpolated != 0) << c.rate << " " << c.duration;
    if (c.interpolated) {
      EXPECT_NEAR(out[0], 600.0f * c.duration, 0.01f);
      EXPECT_EQ(out[3], 1.0f);
    }
  }
  // Whole steps at 90 Hz: two calls of 1/90 make one 1/60 step and a remainder.
  Flight f(p, v);
  float out[4], outv[4];
  ASSERT_EQ(airborne_motion_advance(f.m, 90, 0.011111111f, out, outv), ZARN_OK);
  ASSERT_EQ(airborne_motion_advance(f.m, 90, 0.011111111f, out, outv), ZARN_OK);
  // 2/90 = 0.0222 s holds one step of 0.0167 and leaves 0.0056. The stored position is at 10,
  // while the returned one is near 13.3.
  EXPECT_EQ(f.m->stepped_time, 0.016666668f);
  EXPECT_EQ(f.m->position[0], 10.000001f);
  EXPECT_NEAR(out[0], 600.0f * 0.022222222f, 0.05f);
}

TEST(AirbornePrediction, AFlightOverARampPredictsItsLanding) {
  BodyWorld w;
  TerrainPatch ramp;
  w.patch(&ramp, 50, 1000, 1000, -300.0f, 0.0f, 9);  // falls 300 over 1000 along x
  const float p[4] = {1100, 1500, 400, 1}, v[4] = {600, 0, 200, 0};
  Flight f(p, v);
  ASSERT_EQ(f.update(&w, 60), ZARN_OK);
  int updates = 1;
  // The cap of 200 updates ends the loop if no landing is ever found, and the state check below
  // then reports it.
  while (f.m->state == AIRBORNE_PREDICTING && updates < 200) {
    ASSERT_EQ(f.update(&w, 60), ZARN_OK);
    ++updates;
  }
  ASSERT_EQ(f.m->state, (uint32_t)AIRBORNE_LANDING_PREDICTED);
  EXPECT_EQ(f.m->landing_surface, 9);
  EXPECT_EQ(f.m->landing_patch_id, 50);
  // The motion keeps the upper 16 bits of the patch flags.
  EXPECT_EQ(f.m->landing_patch_bits, (uint16_t)(COLLISION_PATCH_FLAGS >> 16));
  EXPECT_EQ(f.m->flags & 7u, 7u);
  // A slope of 0.3 has a normal of about (0.29, 0, 0.96), so 0.2 leaves room but excludes a flat
  // surface.
  EXPECT_GT(f.m->landing_normal[0], 0.2f) << "the ramp's normal leans down the slope";
  const float landing_x = f.m->landing_point[0];
  const float surface_z = -300.0f * (landing_x - 1000.0f) / 1000.0f;
  // The landing point must lie on the ramp's own plane, computed here apart from the collision
  // code.
  EXPECT_NEAR(f.m->landing_point[2], surface_z, 0.5f);
  const float predicted = f.m->predicted_time;
  // Fly it out: the rider meets the ramp where and when predicted.
  while (f.m->time < 10.0f) {
    ASSERT_EQ(airborne_motion_advance(f.m, 60, 0.016666668f, f.position, f.velocity), ZARN_OK);
    if (f.position[2] <= -300.0f * (f.position[0] - 1000.0f) / 1000.0f) break;
  }
  // The flight is checked once per step, so it can notice the ramp up to a step late: 1/60 s and
  // about 10 units along x. Both tolerances allow for that.
  EXPECT_NEAR(f.m->time, predicted, 0.02f);
  EXPECT_NEAR(f.position[0], landing_x, 15.0f);
  EXPECT_GT(f.m->apex_time, 0.0f);
  EXPECT_GT(f.m->apex_point[2], 400.0f);
}

TEST(AirbornePrediction, ASurfaceFacingAlongTheFlightIsIgnored) {
  BodyWorld w;
  TerrainPatch down;
  collision_patch_plane(&down, 60, 1000, 1000, 0, 0);  // its triangles face -z
  w.link(&down.link, 1);
  CollisionHit hit;
  float t = -1;
  MotionSegment s;
  const float a[4] = {1500, 1500, 100, 1}, b[4] = {1500, 1500, -100, 1};
  // Probes straight down through the patch first. Without this the test would also pass if the
  // patch were never found.
  ASSERT_EQ(motion_segment_init(&s, a, b, 1.0f, 1), ZARN_OK);
  ASSERT_EQ(player_world_segment_probe(&w.world, &s, &hit, &t), ZARN_OK);
  ASSERT_GE(t, 0.0f) << "the probe itself does hit it";
  ASSERT_LT(hit.normal[2], 0.0f);
  // Falls the same way the surface faces, so a landing on it would be from behind.
  const float p[4] = {1500, 1500, 300, 1}, v[4] = {0, 0, -600, 0};
  Flight f(p, v);
  // One second of flight, enough to fall from 300 to well below the patch at 0.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(f.update(&w, 60), ZARN_OK);
  EXPECT_EQ(f.m->state, (uint32_t)AIRBORNE_PREDICTING);
  EXPECT_EQ(f.m->flags & AIRBORNE_FLAG_LANDING_POINT, 0u);
  EXPECT_LT(f.position[2], 0.0f) << "the flight goes through it";
}

TEST(AirbornePrediction, SixtySecondsWithoutAHitRestartsOnceThenForcesALanding) {
  BodyWorld w;
  const float p[4] = {2000, 2000, 1000, 1}, v[4] = {300, 0, 400, 0};
  Flight f(p, v);
  // The world is empty, so no probe can end the prediction. The cap of 8000 updates is about 133
  // s.
  int restarts = 0, updates = 0;
  uint32_t previous = f.m->state;
  while (f.m->state != AIRBORNE_FORCED && updates < 8000) {
    ASSERT_EQ(f.update(&w, 60), ZARN_OK);
    // Counts entries into the state, not the updates spent in it.
    if (f.m->state == AIRBORNE_RESTARTED && previous != AIRBORNE_RESTARTED) ++restarts;
    previous = f.m->state;
    ++updates;
  }
  ASSERT_EQ(f.m->state, (uint32_t)AIRBORNE_FORCED);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(f.m->landing_surface, (int32_t)AIRBORNE_SURFACE_FORCED);
  EXPECT_EQ(f.m->landing_point[3], 1.0f);
  // A forced landing has no real hit, so its height, velocity and normal are fixed stand-alone
  // values.
  EXPECT_EQ(f.m->landing_point[2], 0.0f);
  EXPECT_EQ(f.m->landing_velocity[0], 1.0f);
  EXPECT_EQ(f.m->landing_normal[2], 1.0f);
  // The prediction runs ahead of the flight: the second overrun comes a prediction run
  // after the restart, before the flight itself reaches 60 s.
  EXPECT_GT(f.m->predicted_time, 60.0f);
  EXPECT_GT(f.m->time, 58.0f);
}

TEST(AirbornePrediction, AFlightFromRestRunsToTheStepBudget) {
  BodyWorld w;
  const float p[4] = {2000, 2000, 3000, 1};
  Flight f(p, kZero);
  // Starting at rest gives no direction to compare with, so the run has to end by its step count.
  ASSERT_EQ(airborne_motion_predict(f.m, &w.world, f.v.three, f.v.half, kUp), ZARN_OK);
  // 270000 / 3333.3335 is just below 81: the 81st step ends the run.
  EXPECT_NEAR(f.m->predicted_time, 81.0f / 60.0f, 1e-4f);
  // A NaN differs from itself, so this is true just when the height is not a number, as dividing
  // by a zero speed could make it.
  EXPECT_FALSE(f.m->predicted_position[2] != f.m->predicted_position[2]) << "no NaN";
  const float up[4] = {0, 0, 800, 0};
  Flight g(p, up);
  ASSERT_EQ(airborne_motion_predict(g.m, &w.world, g.v.three, g.v.half, kUp), ZARN_OK);
  // Straight up: the direction test ends the run only when the vertical velocity turns.
  EXPECT_LT(g.m->predicted_velocity[2], 0.0f);
  // The run stops on the first step that turns downward, so the speed is less than one falling
  // step below zero.
  EXPECT_GT(g.m->predicted_velocity[2], -1900.0f / 60.0f);
  // 800 / 850 = 0.94 s, about 56 steps, which is well inside the budget of 81.
  EXPECT_NEAR(g.m->predicted_time, 800.0f / 850.0f, 0.02f);
  EXPECT_EQ(airborne_motion_predict(g.m, nullptr, g.v.three, g.v.half, kUp), ZARN_EINVAL);
  // A speed limit of 0 would predict forever.
  Flight none(p, up, 0.0f);
  EXPECT_EQ(airborne_motion_predict(none.m, &w.world, none.v.three, none.v.half, kUp), ZARN_EINVAL);
  // Refused before any step was taken.
  EXPECT_EQ(none.m->predicted_time, 0.0f);
}

// An object under the flight whose test appends one hit facing up at the segment's middle.
int object_below(void*, CollisionQuery* q, OctreeLink*) {
  // Appends at the current count and raises it, as a query gathers hits from several objects.
  CollisionHit& h = q->hits[q->count++];
  memset(&h, 0, sizeof h);
  h.depth = 0.5f;
  h.source_kind = COLLISION_SOURCE_OBJECT;
  h.surface = 4;
  h.normal[2] = 1.0f;
  // A fixed point, not computed from the segment, so a test can recognise this hit by x = 2100.
  h.point[0] = 2100.0f;
  h.point[2] = 1990.0f;
  h.point[3] = 1.0f;
  return ZARN_OK;
}

TEST(AirbornePrediction, AHitAfterTheRestartIsAForcedLandingAndAnObjectHasNoPatch) {
  BodyWorld w;
  OctreeLink object = {};
  w.link(&object, 0);
  const CollisionObjectOps ops = {nullptr, object_below};
  // The ops are shared by the whole process; the previous table is kept and put back at the end so
  // later tests do not meet this object.
  const CollisionObjectOps* before = collision_object_ops_install(&ops);
  // The forced normal points along y and the hit's along z, so the result shows which of the two
  // was used.
  const float p[4] = {2000, 2000, 2000, 1}, v[4] = {600, 0, -100, 0}, forced[4] = {0, 1, 0, 0};
  // The same hit is met in both states, and the state alone decides whether it is a normal landing
  // or a forced one.
  for (uint32_t state : {(uint32_t)AIRBORNE_PREDICTING, (uint32_t)AIRBORNE_RESTARTED}) {
    Flight f(p, v);
    f.m->state = state;
    // Leftovers of an earlier patch. An object hit has to overwrite them with -1 and 0xFFFF, or
    // the landing would name a patch it is not on.
    f.m->landing_patch_id = 5;
    f.m->landing_patch_bits = 0x1234;
    ASSERT_EQ(airborne_motion_predict(f.m, &w.world, f.v.three, f.v.half, forced), ZARN_OK);
    EXPECT_EQ(f.m->landing_point[0], 2100.0f);
    EXPECT_EQ(f.m->landing_patch_id, -1);
    EXPECT_EQ(f.m->landing_patch_bits, 0xFFFF);
    EXPECT_EQ(f.m->flags & 6u, 6u);
    if (state == AIRBORNE_RESTARTED) {
      EXPECT_EQ(f.m->state, (uint32_t)AIRBORNE_FORCED);
      EXPECT_EQ(f.m->landing_surface, (int32_t)AIRBORNE_SURFACE_FORCED);
      EXPECT_EQ(f.m->landing_normal[1], 1.0f) << "the forced normal argument";
    } else {
      EXPECT_EQ(f.m->state, (uint32_t)AIRBORNE_LANDING_PREDICTED);
      EXPECT_EQ(f.m->landing_surface, 4);
      EXPECT_EQ(f.m->landing_normal[2], 1.0f);
    }
    // Half way back along the swept segment: the time comes back by half the run.
    EXPECT_GT(f.m->predicted_time, 0.0f);
  }
  collision_object_ops_install(before);
}

TEST(AirborneUpdate, ARestartAtNinetyRestartsTheWholeStepsFromTheTime) {
  BodyWorld w;
  const float p[4] = {2000, 2000, 2000, 1}, v[4] = {600, 0, 0, 0};
  const struct {
    uint32_t rate;
    uint32_t state;
    float predicted;
    int restarted;
  } cases[] = {
      {90, AIRBORNE_PREDICTING, 61.0f, 1}, {60, AIRBORNE_PREDICTING, 61.0f, 0},
      {90, AIRBORNE_LANDING_PREDICTED, 0.6f, 1}, {60, AIRBORNE_LANDING_PREDICTED, 0.6f, 0},
      {90, AIRBORNE_LANDING_PREDICTED, 0.8f, 0},  // outside the 0.2 s window: no restart
  };
  for (const auto& c : cases) {
    Flight f(p, v);
    // The step time lags by 0.01 s, so a reset to the current time can be told from no reset.
    f.m->time = 0.5f;
    f.m->stepped_time = 0.49f;
    f.m->state = c.state;
    f.m->predicted_time = c.predicted;
    ASSERT_EQ(f.update(&w, c.rate), ZARN_OK);
    // Restarted at 0.5 the 1/90 s step makes no whole step; from 0.49 the remainder does.
    const float step = 0.016666668f;
    // With a reset, 0.0111 s is less than a step and the value stays 0.5. Without one, 0.0211 s at
    // 90 or 0.0267 s at 60 is owed, which is one step but not two.
    EXPECT_EQ(f.m->stepped_time, c.restarted ? 0.5f : 0.49f + step) << c.rate << " " << c.predicted;
    if (c.predicted > 60.0f) {
      EXPECT_EQ(f.m->state, (uint32_t)AIRBORNE_RESTARTED);
    }
  }
}

// Folds the exact bits of each float into a running value, so order counts and even a last-bit
// change shows.
uint64_t digest(uint64_t h, const float* v, int n) {
  for (int i = 0; i < n; ++i) h = (h ^ x87_bits32(v[i])) * 0x100000001B3ull;
  return h;
}

uint64_t flight_digest(uint32_t rate) {
  BodyWorld w;
  TerrainPatch ramp;
  // A steep ramp under the path, so the run also covers landing prediction.
  w.patch(&ramp, 50, 0, 0, -2000.0f, 0.0f);
  const float p[4] = {100, 500, 800, 1}, v[4] = {1500, 50, 900, 0};
  Flight f(p, v);
  uint64_t h = 0xCBF29CE484222325ull;
  // 600 steps of 1/60 s or 900 of 1/90 s, both 10 s.
  const int steps = rate == 60 ? 600 : 900;
  for (int i = 0; i < steps; ++i) {
    EXPECT_EQ(f.update(&w, rate), ZARN_OK);
    h = digest(h, f.position, 4);
    h = digest(h, f.velocity, 4);
    // Includes the prediction results, so a difference there is caught even if the path itself
    // agrees.
    h = digest(h, f.m->landing_point, 4);
    h = digest(h, &f.m->predicted_time, 1);
  }
  return h;
}

TEST(AirborneMotion, TenSecondFlightsRepeatBitForBit) {
  // Each call builds its own world and motion, so a value left unset or carried over between runs
  // would make the two digests differ. The rates are not compared with each other.
  for (uint32_t rate : {60u, 90u}) EXPECT_EQ(flight_digest(rate), flight_digest(rate)) << rate;
}

}  // namespace
