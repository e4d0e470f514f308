#include <gtest/gtest.h>

#include "tests/game/rider/control/crash_rig.h"

namespace {

RiderImpact hit(float nx, float ny, float nz, float strength) {
  RiderImpact i = {};
  i.point[3] = 1.0f;
  i.normal[0] = nx;
  i.normal[1] = ny;
  i.normal[2] = nz;
  i.strength = strength;
  return i;
}

TEST(RiderCrash, AirFrontLimitSeparatesStumbleFromWipeout) {
  CrashRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  r.body->velocity[1] = 1000.0f;
  r.d.random = {1};
  // 14 km/h stays under the 14.9952 km/h limit: a stumble, which does nothing in the air.
  RiderImpact slow = hit(0.0f, -1.0f, 0.0f, 388.9f);
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &slow, -1), 0);
  EXPECT_EQ(r.submode(), RIDER_SUB_AIRBORNE);
  EXPECT_EQ(r.d.played, -1);
  EXPECT_EQ(r.strength(), 388.9f);  // the hit still pulses the pad
  EXPECT_EQ(r.flight.speed_limit, 3000.0f);  // and restarts the flight at the top speed
  // 16 km/h from behind at a slow speed and low: one of the first three back clips.
  RiderImpact fast = hit(0.0f, -1.0f, 0.0f, 444.4f);
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &fast, -1), 0);
  EXPECT_EQ(r.d.played, 343);
  EXPECT_EQ(r.submode(), RIDER_SUB_WIPEOUT);
  EXPECT_EQ(r.mode(), RIDER_MODE_BOARD);
  EXPECT_TRUE(crash_logged(r.cr.log, "grunt"));
  EXPECT_TRUE(crash_logged(r.cr.log, "board hit 0 0"));
}

struct ClipCase {
  int32_t mode;
  float n[3];
  float strength;
  float speed;
  int32_t kind;  // layer-2 kind
  uint32_t random;
  int32_t clip;  // -1 a stumble (nothing played in the air)
};

TEST(RiderCrash, ImpactClipsByDirection) {
  const ClipCase cases[] = {
      {RIDER_MODE_AIR, {0, 1, 0}, 500, 1000, 0, 3, 341},      // front, random bit
      {RIDER_MODE_AIR, {0, -1, 0}, 500, 3000, 0, 4, 342},     // from behind, fast and low
      {RIDER_MODE_AIR, {-1, 0, 0}, 900, 1000, 0, 0, 339},     // side, right component negative
      {RIDER_MODE_AIR, {1, 0, 0}, 800, 1000, 0, 0, -1},       // side under 30.0002 km/h
      {RIDER_MODE_AIR, {0, 0.1f, -1}, 100, 1000, 0, 0, 350},  // from below, any strength
      {RIDER_MODE_AIR, {0, 0.1f, 0.5f}, 100, 1000, 0, 0, -1}, // from above outside a trick pose
      {RIDER_MODE_AIR, {0, 0.1f, 0.5f}, 100, 1000, 19, 0, 351},
      {RIDER_MODE_AIR, {0.1f, 0, 0.9f}, 100, 1000, 18, 0, 351},  // head first from above, kind 18
      {RIDER_MODE_AIR, {0, 0.6f, 0.81f}, 100, 1000, 20, 0, 361}, // head first in a kind 20 pose
      {RIDER_MODE_AIR, {-1, 0, 0}, 900, 1000, 21, 0, 361},       // every air wipeout of kind 21
      {RIDER_MODE_GROUND, {-1, 0, 0}, 2917, 1000, 0, 0, 329},    // side over 74.9962 x 1.4 km/h
      {RIDER_MODE_GROUND, {-1, 0, 0}, 2916, 1000, 0, 0, 57},     // under it: a slow side stumble
      {RIDER_MODE_GROUND, {0, 1, 0}, 1950, 1000, 0, 2, 330},
      {RIDER_MODE_GROUND, {0, -1, 0}, 1950, 3000, 0, 5, 332},
      {RIDER_MODE_GROUND, {0, 0, 1}, 9000, 1000, 0, 0, 59},      // vertical on the ground: a stumble
  };
  for (const ClipCase& k : cases) {
    CrashRig r;
    r.state(k.mode, k.mode == RIDER_MODE_AIR ? RIDER_SUB_AIRBORNE : RIDER_SUB_CRUISE);
    r.body->velocity[1] = k.speed;
    r.d.layer_kind = k.kind;
    r.d.random = {k.random};
    RiderImpact i = hit(k.n[0], k.n[1], k.n[2], k.strength);
    EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &i, -1), 0) << k.clip;
    EXPECT_EQ(r.d.played, k.clip) << k.n[0] << " " << k.n[1] << " " << k.n[2] << " " << k.strength;
  }
}

TEST(RiderCrash, ImpactInAWipeoutOnlyMarksItAndResetSurfacesStop) {
  CrashRig r;
  r.state(RIDER_MODE_BOARD, RIDER_SUB_WIPEOUT);
  r.body->velocity[0] = 5.0f;
  RiderImpact i = hit(1, 0, 0, 700.0f);
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &i, -1), 0);
  EXPECT_EQ(r.c.impact_pending, 1);
  EXPECT_EQ(r.c.impact_vector[0], 5.0f);
  EXPECT_EQ(r.strength(), 700.0f);
  EXPECT_EQ(r.c.impact_hardness, 1.0f);  // from no normal to (1, 0, 0)
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &i, -1), 0);
  EXPECT_EQ(r.c.impact_hardness, 1.0f);  // the same direction adds nothing
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &i, 19), ZARN_ENODATA);
  r.cr.reset_surface = 1;
  r.c.impact_pending = 0;
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &i, 4), 0);
  EXPECT_TRUE(crash_logged(r.cr.log, "race stop 0 1"));
  EXPECT_EQ(r.c.impact_pending, 0);
  r.state(RIDER_MODE_GROUND, RIDER_SUB_STOPPED);
  r.strength() = 0.0f;
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &i, -1), 0);
  EXPECT_EQ(r.strength(), 0.0f);  // stopped: nothing at all
  r.rider->links.controller = nullptr;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.cr.reset_surface = 0;
  EXPECT_EQ(rider_impact_react(&r.c, &r.ctx, &i, -1), ZARN_ENODATA);
}

TEST(RiderCrash, StumbleClipsAndWhereTheyApply) {
  struct Case {
    float n[3];
    float strength, speed, spin;
    int32_t clip;
    const char* sound;
  } cases[] = {
      {{0, 1, 0}, 100, 2000, 0, 55, "stumble sound 0"},
      {{0, -1, 0}, 100, 2000, 0, 56, "stumble sound 0"},
      {{1, 0, 0}, 1111.1111f, 2000, 0, 59, "stumble sound 0"},
      {{-1, 0, 0}, 100, 1000, 0, 57, "stumble sound 0"},
      {{1, 0, 0}, 100, 2000, 0, 60, "stumble sound 1"},
      {{-1, 0, 0}, 100, 2000, 0, 58, "stumble sound 1"},
  };
  for (const Case& k : cases) {
    CrashRig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    r.body->velocity[1] = k.speed;
    r.d.random = {7};  // 7 mod 5 - 2 = 0: no spin added at rest
    RiderImpact i = hit(k.n[0], k.n[1], k.n[2], k.strength);
    EXPECT_EQ(rider_stumble_start(&r.c, &r.ctx, &i, 1), 0);
    EXPECT_EQ(r.d.played, k.clip);
    EXPECT_EQ(r.submode(), RIDER_SUB_STUMBLE);
    EXPECT_TRUE(crash_logged(r.cr.log, k.sound)) << k.clip;
  }
  // A spinning rider gains whole turns of pi in the spin's own direction.
  CrashRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_GRIND);
  r.body->velocity[1] = 2000.0f;
  r.body->spin_rate = -1.0f;
  r.d.random = {5};  // 5 mod 3 = 2
  RiderImpact i = hit(1, 0, 0, 100);
  EXPECT_EQ(rider_stumble_start(&r.c, &r.ctx, &i, 0), 0);
  EXPECT_FLOAT_EQ(r.body->spin_rate, -1.0f - 2.0f * 3.14159274f);
  EXPECT_TRUE(r.cr.log.empty());  // no sound asked for
  // Other submodes and modes do not stumble.
  for (int32_t sub : {RIDER_SUB_JUMP, RIDER_SUB_AIRBORNE, RIDER_SUB_WIPEOUT}) {
    CrashRig q;
    q.state(RIDER_MODE_GROUND, sub);
    EXPECT_EQ(rider_stumble_start(&q.c, &q.ctx, &i, 1), 0);
    EXPECT_EQ(q.d.played, -1);
    EXPECT_EQ(q.submode(), sub);
  }
  CrashRig q;
  q.rider->lifecycle.load_state = 6;
  EXPECT_EQ(rider_stumble_start(&q.c, &q.ctx, &i, 1), ZARN_EINVAL);
}

TEST(RiderCrash, StumbleOnlySurfaceNeverWipesOut) {
  CrashRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  RiderSurfaceEntry entries[2] = {{0.0f, 1.0f, 0.0f}, {50.0f, 0.5f, 0.0f}};
  RiderObjectContact contact = {};
  contact.entries = entries;
  contact.entry_count = 2;
  contact.surface = -1;
  RiderImpact i = hit(0, -1, 0, 99999.0f);
  EXPECT_EQ(rider_object_impact(&r.c, &r.ctx, &contact, &i, 1.0f), 0);
  EXPECT_EQ(r.d.played, 56);
  EXPECT_EQ(r.submode(), RIDER_SUB_STUMBLE);
  contact.entry_index = 2;
  EXPECT_EQ(rider_object_impact(&r.c, &r.ctx, &contact, &i, 1.0f), ZARN_ENODATA);
  // A fixed object pushes the rider out by the clamped rebound before it reacts.
  CrashRig q;
  q.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  q.body->velocity[1] = 100.0f;
  contact.entry_index = 1;
  RiderImpact soft = hit(0, -1, 0, 10.0f);
  EXPECT_EQ(rider_object_impact(&q.c, &q.ctx, &contact, &soft, 1.0f), 0);
  // s = 100, m = clamp(50, 55.56, 1388.9) + 100: the velocity along -y loses it.
  EXPECT_FLOAT_EQ(q.body->velocity[1], 100.0f - 155.555557f);
  EXPECT_TRUE(crash_logged(q.cr.log, "spheres"));
}

TEST(RiderCrash, CatchVelocityIsRaisedCappedAndFlattened) {
  struct Case {
    float v[4], dir[4];
    float speed;
    float out[3];
  } cases[] = {
      {{1000, 0, 0, 0}, {0.8f, 0, 0.6f, 0}, 800, {640, 0, 48}},
      {{1000, 0, 0, 0}, {-1, 0, 0, 0}, 1000, {1000, 0, 0}},   // reversed along the object
      {{0, 300, 0, 0}, {0, 1, 0, 0}, 300, {0, 300, 0}},       // raised to 20 km/h, capped at 300
      {{0, 700, 0, 0}, {0.6f, 0.8f, 0, 0}, 560, {336, 448, 0}},
      {{0, 100, 0, 0}, {1, 0, 0, 0}, 100, {100, 0, 0}},       // across: raised, then capped
  };
  for (const Case& k : cases) {
    float v[4], d[4], change[4];
    memcpy(v, k.v, sizeof v);
    memcpy(d, k.dir, sizeof d);
    EXPECT_FLOAT_EQ(rider_catch_velocity(v, d, change), k.speed);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(v[i], k.out[i], 1e-3f) << i;
      EXPECT_NEAR(change[i], k.out[i] - k.v[i], 1e-3f) << i;
    }
  }
}

TEST(RiderCrash, ContactKinds) {
  const float id[4] = {0, 0, 0, 1};
  const float tilted[4] = {-0.70710677f, 0, 0, 0.70710677f};  // the second axis points down
  struct Case {
    const float* q;
    float d[4];
    int32_t submode;
    uint32_t side;
    uint8_t mirrored;
    int32_t kind;
  } cases[] = {
      {id, {1, 0, 0, 0}, 0, 0, 0, 1},  {id, {-1, 0, 0, 0}, 0, 0, 0, 2}, {id, {0, 0, 1, 0}, 0, 0, 0, 3},
      {id, {0, 0, -1, 0}, 0, 0, 0, 4}, {id, {1, 0, 0, 0}, 1, 0, 1, 2},  {id, {1, 0, 0, 0}, 1, 0, 0, 1},
      {id, {-1, 0, 0, 0}, 0, 1, 0, 2}, {id, {1, 0, 0.1f, 0}, 0, 2, 0, 1}, {id, {1, 0, 0, 0}, 12, 0, 0, 3},
      {tilted, {0, -1, 0, 0}, 0, 0, 0, 4}, {tilted, {0, 1, 0, 0}, 0, 0, 0, 3},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(object_contact_kind_compute(k.q, k.d, k.submode, k.side, k.mirrored), k.kind)
        << k.d[0] << " " << k.d[1] << " " << k.d[2] << " submode " << k.submode;
  }
}

TEST(RiderCrash, ObjectCatch) {
  // From behind: an object 10 units back at speed 100 is not caught.
  CrashRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.body->velocity[0] = 100.0f;
  r.cr.found = 1;
  r.cr.object.position[0] = -10.0f;
  r.cr.object.direction[0] = 1.0f;
  int handled = -1;
  EXPECT_EQ(rider_object_catch(&r.c, &r.ctx, &handled), 0);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND);
  // Ahead it is caught: mode 4, a grind from cruise, the actor pushed back.
  r.cr.object.position[0] = 10.0f;
  r.cr.object.is_actor = 1;
  EXPECT_EQ(rider_object_catch(&r.c, &r.ctx, &handled), 0);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(r.mode(), RIDER_MODE_MODE4);
  EXPECT_EQ(r.submode(), RIDER_SUB_GRIND);
  EXPECT_EQ(r.body->object_contact_kind, 1);
  EXPECT_EQ(r.body->velocity[0], 100.0f);  // slower than 20 km/h: keeps its own speed
  EXPECT_TRUE(crash_logged(r.cr.log, "push"));
  EXPECT_TRUE(crash_logged(r.cr.log, "mode4 state"));
  // A trick pose whose clip does not allow it catches nothing; other modes never probe.
  CrashRig q;
  q.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  q.cr.found = 1;
  q.d.layer_kind = 19;
  EXPECT_EQ(rider_object_catch(&q.c, &q.ctx, &handled), 0);
  EXPECT_EQ(handled, 0);
  q.d.layer_kind = 18;  // kind 18 also while the grab is not reached
  EXPECT_EQ(rider_object_catch(&q.c, &q.ctx, &handled), 0);
  EXPECT_EQ(handled, 1);
  CrashRig w;
  w.state(RIDER_MODE_BOARD, RIDER_SUB_WIPEOUT);
  w.cr.found = 1;
  EXPECT_EQ(rider_object_catch(&w.c, &w.ctx, &handled), 0);
  EXPECT_EQ(handled, 0);
  w.ctx.tuning = nullptr;
  EXPECT_EQ(rider_object_catch(&w.c, &w.ctx, &handled), ZARN_EINVAL);
}

TEST(RiderCrash, ImpactRecordFill) {
  CrashRig r;
  r.body->velocity[1] = -200.0f;
  const float point[4] = {1, 2, 3, 1};
  const float normal[4] = {0, 1, 0, 0};
  RiderImpact out;
  EXPECT_EQ(rider_impact_record_fill(&r.c, &r.k, point, normal, &out), 0);
  EXPECT_EQ(out.point[2], 3.0f);
  EXPECT_EQ(out.strength, 200.0f);
  EXPECT_NEAR(out.direction[1], -1.0f, 1e-5f);
  r.body->velocity[1] = 200.0f;  // moving away: no closing speed
  EXPECT_EQ(rider_impact_record_fill(&r.c, &r.k, point, normal, &out), 0);
  EXPECT_EQ(out.strength, 0.0f);
  EXPECT_EQ(rider_impact_record_fill(&r.c, &r.k, nullptr, normal, &out), ZARN_EINVAL);
}

}  // namespace
