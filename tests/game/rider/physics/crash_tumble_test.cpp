/*
 * Tests the physics of a crashed rider: the body that slides or falls, the thrown board that flies
 * and bounces on its own, and the friction and contact helpers. The rig installs a table of tumble
 * ops with itself as context, so a test steers a step through rig fields such as the floor's
 * amplitude, the sphere hit or the board status. One frame is first() followed by second(), while
 * some tests call the board's fly step and collision directly. A failing stage leaves its status
 * in input_error, and later stages return that status without moving anything.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "game/rider/physics/crash_tumble.h"
#include "game/world/types/surface_row.h"
#include "tests/support/actor_doubles.h"
#include "tests/game/rider/physics/handplant_rig.h"

namespace {

// A crashed rider over a floor; the board, when thrown, bounces on the bumpy floor and the
// body's spheres meet it as a plane at z 0.
struct TumbleRig : HandplantRig {
  TumbleOps ops = {};
  BumpyFloor floor;
  int32_t kind = 0;
  // Given to each sphere_hit call until the test changes it. All zero means no hit.
  TumbleHit sphere = {};
  int ground = 1;  // the probe finds the plane z = 0
  // A non-zero value makes board_hit fail with it before any output is written.
  int board_status = 0;
  int spheres = 0;
  int sphere_moves = 0;
  // The board counts as touching when it is less than this far above the floor. A large negative
  // value keeps it from ever touching.
  float board_radius = 10.0f;
  const TumbleOps* before;
  int spheres_record = 0;

  TumbleRig() {
    // The stages accept the rider in board mode. In air mode they return ZARN_EINVAL.
    set_mode(RIDER_MODE_BOARD, RIDER_SUB_WIPEOUT);
    c.collision_spheres = &spheres_record;
    ops = *tumble_ops_unbuilt();
    ops.context = this;
    ops.layer_kind = [](void* x, Rider*, const RiderPhysicsContext*, uint32_t, int32_t* kind) {
      *kind = t(x)->kind;
      return 0;
    };
    ops.orient_toward = [](void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, float,
                           float) { return 0; };
    ops.ground_probe = [](void* x, Rider*, const RiderPhysicsContext*, const float* from, const float* to, float,
                          AirGroundHit* out) {
      *out = AirGroundHit{};
      out->surface_word = -1;
      // No hit when the ground is switched off or when both ends lie on or below the plane.
      if (!t(x)->ground || (from[2] <= 0.0f && to[2] <= 0.0f)) return 0;
      out->found = 1;
      // The share of the segment above the plane. From z 30 to z -10 it is 30 / 40 = 0.75. The
      // point keeps the start's x and y, which is exact for a vertical probe.
      out->param = from[2] / (from[2] - to[2]);
      out->point[0] = from[0];
      out->point[1] = from[1];
      out->point[3] = 1.0f;
      out->normal[2] = 1.0f;
      return 0;
    };
    ops.impact_note = [](void*, Rider*, const RiderPhysicsContext*, const float*) { return 0; };
    ops.fall_entry = [](void* x, Rider*, const RiderPhysicsContext*) { return t(x)->d.take("fall"); };
    ops.board_hit = [](void* x, Rider* r, const RiderPhysicsContext*, uint32_t, float points[2][4], TumbleHit* out) {
      TumbleRig* g = t(x);
      if (g->board_status != 0) return g->board_status;
      const float* p = r->frame.board_position.v;
      memcpy(points[0], p, 4 * sizeof(float));
      memcpy(points[1], p, 4 * sizeof(float));
      *out = TumbleHit{};
      // How far the board has sunk in, measured straight down. With the floor at 0, radius 10 and
      // the board at z 5 it is 5. Multiplying by the normal's z below turns it into the distance
      // along the normal, which is shorter on a slope.
      const float depth = g->floor.height(p[0]) + g->board_radius - p[2];
      if (depth > 0.0f) {
        out->found = 1;
        out->depth = depth * g->floor.normal_z(p[0]);
        g->floor.normal(p[0], out->normal);
      }
      return 0;
    };
    ops.board_spheres_move = [](void*, Rider*, const float*) { return 0; };
    ops.sphere_hit = [](void* x, Rider*, const RiderPhysicsContext*, const float*, int, TumbleHit* out) {
      *out = t(x)->sphere;
      return 0;
    };
    ops.spheres_move = [](void* x, Rider*, const float*) {
      t(x)->sphere_moves++;
      return 0;
    };
    ops.bounds_refresh = [](void*, Rider*, const RiderPhysicsContext*) { return 0; };
    ops.world_impacts = [](void*, Rider*, const RiderPhysicsContext*) { return 0; };
    ops.pair_contacts = [](void*, Rider*, const RiderPhysicsContext*) { return 0; };
    before = tumble_ops_install(&ops);
    tuning->board_speed_kmh = 120.0f;
    // Every row grips 0.5 at every speed with 10 of hard snow.
    for (uint32_t i = 0; i < SURFACE_ROWS; ++i) {
      // The base rig holds the table as raw bytes, so the rows are reached through a cast.
      SurfaceRow* row = reinterpret_cast<SurfaceRow*>(surfaces) + i;
      row->support_hard_depth = 10.0f;
      for (int p = 0; p < 4; ++p) {
        // Even entries are speeds and odd ones are grips, giving points at 0, 100, 200 and 300.
        // All grips are equal, so reading between two points also gives 0.5.
        row->grip_curve[2 * p] = 100.0f * (float)p;
        row->grip_curve[2 * p + 1] = 0.5f;
      }
    }
    body->position[2] = 0.0f;
    rider->ground.ground_normal.v[2] = 1.0f;
    rider->ground.surface_index = 0;
    rider->frame.board_orientation.v[3] = 1.0f;
  }
  // Runs before the base destructors, so this table comes off first, while the rig it points to is
  // still whole.
  ~TumbleRig() { tumble_ops_install(before); }
  static TumbleRig* t(void* x) { return static_cast<TumbleRig*>(x); }
  int first() { return board_physics_first(rider.get(), &pctx); }
  int second() { return board_physics_second(rider.get(), &pctx); }
  // Marks the board as detached, which lets the stages move it apart from the body. y is left as
  // it is, so the flight stays in the x-z plane until a bounce turns it.
  void throw_board(float x, float z, float vx, float vz) {
    rider->ground.board_detached = 1;
    rider->frame.board_position.v[0] = x;
    rider->frame.board_position.v[2] = z;
    rider->frame.board_position.v[3] = 1.0f;
    rider->mode.board_velocity.v[0] = vx;
    rider->mode.board_velocity.v[2] = vz;
  }
};

float len(const float* v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The kept board's values are compared exactly, because any step applied to them would change
// them. The body just has to have moved forward.
TEST(CrashTumble, WithTheBoardKeptOnlyTheBodyMoves) {
  TumbleRig rig;
  rig.move(500, 0, 0);
  rig.rider->mode.board_velocity.v[0] = 300.0f;  // stale values a kept board ignores
  rig.rider->mode.board_spin.v[2] = 1.0f;
  ASSERT_EQ(rig.first(), ZARN_OK) << rig.rider->open.input_error;
  ASSERT_EQ(rig.second(), ZARN_OK) << rig.rider->open.input_error;
  EXPECT_GT(rig.body->position[0], 0.0f);
  EXPECT_EQ(rig.rider->frame.board_position.v[0], 0.0f);
  EXPECT_EQ(rig.rider->mode.board_velocity.v[0], 300.0f);
  EXPECT_EQ(rig.rider->mode.board_spin.v[2], 1.0f);
}

TEST(CrashTumble, FrictionFactor) {
  struct Case {
    float grip, s;
    int blend;
    float nz, dt, k;
  };
  // The plain slide factor: for grip 0.5 it is 3.
  const float base = 0.5f * 3 + 1.5f;
  // The weight of the blend toward 40. At 500 cm/s it is 0.55 to the fourth, about 0.0915, so k is
  // 0.9085 * 3 + 0.0915 * 40, about 6.39. It reaches 0 at 1111.11 cm/s and has to stay there: at
  // 1200 the even power would give a small positive weight again and add about 0.0015, more than
  // the tolerance allows.
  const float t500 = powf(1.0f - 0.00090000004f * 500.0f, 4.0f);
  // Columns are grip, speed, blend flag, ground normal z, step time and expected k. At a normal z
  // of 0.2 the 40 is halved to 20, and a ground facing down gives 0. The cap of 1/dt means a step
  // can take away at most the whole speed: at 1/30 s a factor of 40 would remove 1.33 times the
  // speed and turn the slide around.
  const Case cases[] = {
      {0.5f, 1200.0f, 1, 1.0f, 1.0f / 60, base},                          // 40 km/h and above
      {0.5f, 1111.1111f, 1, 1.0f, 1.0f / 60, base},
      {0.5f, 500.0f, 0, 1.0f, 1.0f / 60, base},                           // board kept
      {0.5f, 500.0f, 1, 1.0f, 1.0f / 60, (1 - t500) * base + t500 * 40},  // rises toward 40
      {0.5f, 0.0f, 1, 1.0f, 1.0f / 60, 40.0f},
      {0.5f, 0.0f, 1, 0.2f, 1.0f / 60, 20.0f},                            // a steep ground grips less
      {0.5f, 0.0f, 1, -0.5f, 1.0f / 60, 0.0f},
      {0.5f, 0.0f, 1, 1.0f, 1.0f / 30, 30.0f},                            // at most 1/dt
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(tumble_friction(k.grip, k.s, k.blend, k.nz, k.dt), k.k, 1e-4f) << k.s << " " << k.blend;
  }
}

TEST(CrashTumble, TheSlideBlendsTowardFortyOnAThrownBoardOrAFallClip) {
  struct Case {
    uint8_t detached;
    int32_t kind;
    bool blended;
  };
  // Either cause is enough alone: a detached board with kind 0, or a kept board with kind 25 or
  // 29.
  for (const Case& k : {Case{0, 0, false}, Case{1, 0, true}, Case{0, 25, true}, Case{0, 29, true}}) {
    TumbleRig rig;
    rig.rider->ground.board_detached = k.detached;
    rig.kind = k.kind;
    rig.floor.amplitude = 0.0f;
    rig.board_radius = -1000.0f;  // the thrown board stays clear of the floor
    rig.move(300, 0, 0);
    ASSERT_EQ(rig.first(), ZARN_OK);
    // Without the blend k = 3, with it about 13.5 at 300 cm/s: the slide loses more speed.
    const float kept = rig.body->velocity[0] / 300.0f;
    // Over a step of 1/60 s, k = 3 keeps about 0.95 of the speed and 13.5 about 0.78, so 0.9
    // separates the two cases.
    EXPECT_EQ(kept < 0.9f, k.blended) << (int)k.detached << " " << k.kind << " " << kept;
  }
}

TEST(CrashTumble, ABoardHittingSlowOnFlatSnowComesToRest) {
  struct Case {
    float vz;
    float slope;  // floor amplitude: steep normals bounce
    bool rests;
  };
  // The limit for resting lies between 555 and 556 cm/s; 20 km/h is 555.56. The last case is slow
  // enough, but its sloped floor makes it bounce.
  for (const Case& k : {Case{-500.0f, 0.0f, true}, Case{-555.0f, 0.0f, true}, Case{-556.0f, 0.0f, false},
                        Case{-200.0f, 300.0f, false}}) {
    TumbleRig rig;
    rig.floor.amplitude = k.slope;
    // Five above the floor with a radius of 10, so the first collision call already finds a hit.
    rig.throw_board(50.0f, rig.floor.height(50.0f) + 5.0f, 0.0f, k.vz);
    // A spin to start with, so the rest case proves that the spin is cleared and was not just zero
    // all along.
    rig.rider->mode.board_spin.v[0] = 20.0f;
    ASSERT_EQ(board_collide(rig.rider.get(), &rig.pctx), ZARN_OK);
    const float* v = rig.rider->mode.board_velocity.v;
    EXPECT_EQ(len(v) == 0.0f && len(rig.rider->mode.board_spin.v) == 0.0f, k.rests) << k.vz << " " << k.slope;
    if (!k.rests) {
      float n[4];
      rig.floor.normal(50.0f, n);
      // A positive product with the normal means the board is moving away from the floor. y can be
      // left out because the floor's shape depends on x alone.
      EXPECT_GT(v[0] * n[0] + v[2] * n[2], 0.0f) << "bounced off";
    }
  }
}

TEST(CrashTumble, BounceSpinKeepsEightyFivePercentOrGetsARandomOne) {
  struct Case {
    float spin;
    bool random;
  };
  // The limit lies between the middle two: 14.8 leaves 12.58 after the 0.85 factor, 14.7 leaves
  // 12.495.
  for (const Case& k : {Case{20.0f, false}, Case{14.8f, false}, Case{14.7f, true}, Case{0.0f, true}}) {
    TumbleRig rig;
    // Fast enough to bounce. A slow hit on this flat floor would come to rest and clear the spin.
    rig.throw_board(10.0f, 5.0f, 0.0f, -2000.0f);
    rig.floor.amplitude = 0.0f;
    rig.rider->mode.board_spin.v[1] = k.spin;
    // Taken before the call. If its bytes still match afterwards, nothing was drawn; otherwise the
    // test repeats the draws on the copy and both must end in the same state.
    GameRandom copy = rig.random;
    ASSERT_EQ(board_collide(rig.rider.get(), &rig.pctx), ZARN_OK);
    const float* w = rig.rider->mode.board_spin.v;
    if (!k.random) {
      EXPECT_FLOAT_EQ(w[1], k.spin * 0.85f);
      EXPECT_EQ(memcmp(&copy, &rig.random, sizeof copy), 0) << "no draw";
      continue;
    }
    // Three draws in order: the two angles and the rate.
    const float a = random_float(&copy, -3.1415927f / 2, 3.1415927f / 2);
    const float b = random_float(&copy, -3.1415927f, 3.1415927f);
    const float m = random_float(&copy, 45.0f, 180.0f);
    EXPECT_EQ(memcmp(&copy, &rig.random, sizeof copy), 0) << "exactly three draws";
    // The rate is drawn in degrees and used in radians: 90 becomes about 1.571. The angles a and b
    // give a unit direction, scaled by f and added to what is left of the old spin, which here
    // lies along y.
    const float f = m * 0.017453292f;
    EXPECT_NEAR(w[0], f * sinf(b) * cosf(a), 1e-4f);
    EXPECT_NEAR(w[1], k.spin * 0.85f + f * cosf(b) * cosf(a), 1e-4f);
    EXPECT_NEAR(w[2], f * sinf(a), 1e-4f);
    EXPECT_GE(m, 45.0f);
    EXPECT_LE(m, 180.0f);
  }
}

TEST(CrashTumble, AThrownBoardOverABumpyFloorComesToRestAndReplays) {
  auto run = [](uint32_t seed, float* digest) {
    TumbleRig rig;
    random_seed(&rig.random, seed);
    rig.throw_board(0.0f, 200.0f, 900.0f, 300.0f);
    rig.rider->mode.board_spin.v[2] = 3.0f;
    int steps = 0;
    for (; steps < 60 * 60; ++steps) {
      // EXPECT is needed because the lambda returns a value, which ASSERT does not allow. The
      // board flies first and is then tested against the floor at its new place.
      EXPECT_EQ(board_fly_step(rig.rider.get(), &rig.pctx), ZARN_OK);
      EXPECT_EQ(board_collide(rig.rider.get(), &rig.pctx), ZARN_OK);
      // An exact zero is a sound test here, since coming to rest sets the velocity to zero instead
      // of letting it fade.
      if (len(rig.rider->mode.board_velocity.v) == 0.0f) break;
    }
    const float* p = rig.rider->frame.board_position.v;
    // The digest gives each component its own weight, so swapped or shifted values change the sum.
    const float* q = rig.rider->frame.board_orientation.v;
    *digest = p[0] * 3 + p[2] * 7 + q[0] * 11 + q[1] * 13 + q[2] * 17 + q[3] * 19;
    // Turning the board many times must not let the quaternion drift away from unit length.
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-4f);
    return steps;
  };
  float d1 = 0, d2 = 0, d3 = 0;
  const int n1 = run(7, &d1), n2 = run(7, &d2);
  // Another seed sends the bounces another way; the status and unit length checks inside the run
  // apply to it as well.
  run(8, &d3);
  EXPECT_LT(n1, 60 * 60) << "rests within a minute";
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(d1, d2) << "the same run replays exactly";
}

TEST(CrashTumble, TheBodyLandsFromItsFlightAndLeavesTheGround) {
  TumbleRig rig;
  rig.c.board_airborne = 1;
  rig.hp.flight.land_after = -1;
  rig.move(200, 0, -100);
  rig.body->position[2] = 0.2f;
  // A hit 0.3 deep with the normal straight up and no object, so the body lands on static ground.
  rig.sphere = TumbleHit{1, 0.3f, {0, 0, 0, 1}, {0, 0, 1, 0}, {}, nullptr};
  ASSERT_EQ(rig.second(), ZARN_OK) << rig.rider->open.input_error;
  EXPECT_EQ(rig.c.board_airborne, 0u) << "landed";
  EXPECT_EQ(rig.body->velocity[2], 0.0f) << "the velocity into the ground is gone";
  EXPECT_EQ(rig.hp.flight.starts, 1) << "the body restarts after a hit";
  // Sliding with no ground under it: a new flight, taken up by stage 2.
  rig.sphere = TumbleHit{};
  rig.ground = 0;
  ASSERT_EQ(rig.first(), ZARN_OK);
  // Stage 1 raises this flag and stage 2 clears it when the flight begins, so one loss of ground
  // starts one flight.
  EXPECT_EQ(rig.rider->mode.tumble_launch, 1);
  ASSERT_EQ(rig.second(), ZARN_OK);
  EXPECT_EQ(rig.c.board_airborne, 1u);
  EXPECT_EQ(rig.rider->mode.tumble_launch, 0);
}

// A slide slower than 50 cm/s stops in stage 2; a faster one keeps its speed.
TEST(CrashTumble, ASlowSlideComesToRestAfterTheCollisions) {
  // One speed on each side of the limit. Stage 2 runs alone, without the slide's friction from
  // stage 1, so 55 can be compared exactly.
  for (const float speed : {45.0f, 55.0f}) {
    TumbleRig rig;
    rig.move(speed, 0, 0);
    ASSERT_EQ(rig.second(), ZARN_OK) << rig.rider->open.input_error;
    EXPECT_EQ(rig.body->velocity[0], speed < 50.0f ? 0.0f : speed) << speed;
  }
}

TEST(CrashTumble, ASlideOnACrashSurfaceFalls) {
  // The flag doubles as the expected number of falls.
  for (uint8_t crash : {0, 1}) {
    TumbleRig rig;
    reinterpret_cast<SurfaceRow*>(rig.surfaces)[0].crash_surface = crash;
    rig.move(100, 0, 0);
    ASSERT_EQ(rig.first(), ZARN_OK);
    EXPECT_EQ(rig.d.count("fall"), crash);
  }
  TumbleRig rig;
  // An index the surface table refuses. The failure is returned and also kept in input_error.
  rig.rider->ground.surface_index = 19;
  EXPECT_EQ(rig.first(), ZARN_ENODATA);
  EXPECT_EQ(rig.rider->open.input_error, ZARN_ENODATA);
}

// A moving object under the tumble gets the contact scaled to a second's worth; static
// ground gets nothing.
TEST(CrashTumble, MovingObjectsTakeTheContact) {
  // Installed outside the inner block, so the rig and the world objects are gone before these
  // doubles are removed.
  ActorWorldDouble neighbours;
  actor_world_double_install(&neighbours);
  ActorKindDouble kinds;
  actor_kind_double_install(&kinds);
  {
    WorldFixture fixture;
    TestActor actor;
    test_actor_init(&actor, 5, fixture.add());
    TumbleRig rig;
    const float p[4] = {0, 0, 0, 1}, n[4] = {0, 0, 1, 0}, impulse[4] = {1, 2, 3, 0};
    EXPECT_EQ(moving_contact_apply(rig.rider.get(), &rig.pctx, fixture.objects[0], p, n, impulse), ZARN_OK);
    EXPECT_EQ(actor.contacts, 1u);
    // A null object stands for static ground: the call succeeds and the contact count stays at 1.
    EXPECT_EQ(moving_contact_apply(rig.rider.get(), &rig.pctx, nullptr, p, n, impulse), ZARN_OK);
    EXPECT_EQ(actor.contacts, 1u);
    TumbleHit hit{};
    hit.object = fixture.objects[0];
    EXPECT_EQ(moving_hit_refresh(&hit), ZARN_OK);
    EXPECT_EQ(moving_hit_refresh(nullptr), ZARN_EINVAL);
    // The actor is unlinked and its token ended while it still exists, since it lives on the stack
    // of this block.
    actor_unlink(&actor.actor);
    lifetime_token_end(&actor.actor.token);
  }
  actor_kind_double_uninstall(&kinds);
  actor_world_double_uninstall(&neighbours);
}

TEST(CrashTumble, AFailureIsKeptAndNothingMovesAfterIt) {
  TumbleRig rig;
  rig.throw_board(0.0f, 50.0f, 100.0f, 0.0f);
  rig.board_status = ZARN_ENODATA;  // the board node out of range
  // The first stage still succeeds because the board's collision is tested in the second.
  ASSERT_EQ(rig.first(), ZARN_OK);
  EXPECT_EQ(rig.second(), ZARN_ENODATA);
  EXPECT_EQ(rig.rider->open.input_error, ZARN_ENODATA);
  // The cause is removed, yet both stages below keep failing: the status held in input_error
  // decides, not a new attempt.
  rig.board_status = 0;
  rig.move(500, 0, 0);
  const float board_x = rig.rider->frame.board_position.v[0], body_x = rig.body->position[0];
  EXPECT_EQ(rig.first(), ZARN_ENODATA);
  EXPECT_EQ(rig.second(), ZARN_ENODATA);
  EXPECT_EQ(rig.rider->frame.board_position.v[0], board_x);
  EXPECT_EQ(rig.body->position[0], body_x);
  // Guards.
  TumbleRig other;
  other.rider->mode.mode = RIDER_MODE_AIR;
  EXPECT_EQ(other.first(), ZARN_EINVAL);
  // Setting the mode right again leaves usable as the one reason for the second refusal.
  other.rider->mode.mode = RIDER_MODE_BOARD;
  other.rider->open.usable = 0;
  EXPECT_EQ(other.second(), ZARN_EINVAL);
  EXPECT_EQ(other.rider->open.input_error, 0) << "guards latch nothing";
}

}  // namespace
