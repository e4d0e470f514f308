/*
 * Checks the airborne stages of a rider's step: the choice of landing or crash clip, the turn
 * toward a predicted landing in the first stage, and the ground and wall contact in the second.
 * Most tests use a rig whose scripted double answers the stage's calls from preset values and
 * records them, so a case sets a hit, a surface row or an answer, runs one stage and reads back
 * mode, velocity and log. The later tests call the entries of the air's own table on a ground
 * rider. Installed tables and the air tuning are shared, so a test that changes them has to put
 * them back.
 */
#include "game/rider/physics/air_physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "game/loop/game_random.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "tests/game/rider/physics/air_rig.h"
#include "tests/support/ground_rig.h"

namespace {

// Up axis against the normal decides most outcomes: the rider's axes are the world's.
AirOutcomeInput upright(float nx, float ny, float nz) {
  // With the world's axes as the rider's, each component of the normal is also its dot product
  // with one rider axis. A case can thus pick the axis that faces the ground by making that
  // component the largest.
  AirOutcomeInput in = {};
  in.axis_x[0] = 1.0f;
  in.axis_y[1] = 1.0f;
  in.axis_z[2] = 1.0f;
  in.normal[0] = nx;
  in.normal[1] = ny;
  in.normal[2] = nz;
  in.tolerance = 0.69996232f;
  return in;
}

}  // namespace

TEST(AirLandingOutcome, KindsFlagsAndAxes) {
  struct Case {
    const char* name;
    int32_t kind;
    uint32_t flags;
    float n[3];
    int32_t grab;
    float forward_z;  // the ground forward's share along the rider's up axis
    // -1 stands for a fall picked at random, where 351, 352 and 353 are all accepted.
    int32_t want;
  };
  // Kind 20 needs bit 2 and kind 21 bit 3; the wrong bit gives 361 even for an upright rider. In
  // the falls, the largest component of the normal picks the axis and its sign picks the clip:
  // -0.9 along y gives 354, 0.9 along y gives 355. The nose and tail cases use 0.75 in either
  // direction, just over the tolerance of about 0.7.
  const Case cases[] = {
      {"kind 20 with bit 2 lands", 20, 4, {0, 0, 1}, 0, 0, 0},
      {"kind 20 with bit 3 only crashes", 20, 8, {0, 0, 1}, 0, 0, 361},
      {"kind 21 with bit 3 lands", 21, 8, {0, 0, 1}, 0, 0, 0},
      {"kind 21 without its bit crashes", 21, 4, {0, 0, 1}, 0, 0, 361},
      {"upright lands", 0, 0, {0, 0, 1}, 0, 0, 0},
      {"nose past the tolerance", 0, 0, {0, 0, 1}, 0, 0.75f, 348},
      {"tail past the tolerance", 0, 0, {0, 0, 1}, 0, -0.75f, 349},
      {"a grab forgives the nose", 0, 0, {0, 0, 1}, 2, 0.75f, 0},
      {"kind 19 without bit 2 falls by its axes", 19, 0, {0, 0.2f, 0.9f}, 0, 0, -1},
      {"kind 18 with bit 0 and no bit 2 is not allowed", 18, 1, {0.9f, 0, 0.2f}, 0, 0, 356},
      {"kind 18 without bit 0 lands", 18, 0, {0, 0, 1}, 0, 0, 0},
      {"forward axis into the ground", 0, 0, {0, -0.9f, -0.1f}, 0, 0, 354},
      {"forward axis away", 0, 0, {0.1f, 0.9f, -0.2f}, 0, 0, 355},
      {"on the back", 0, 0, {0.1f, 0.2f, -0.9f}, 0, 0, 350},
      {"side axis negative", 0, 0, {-0.9f, 0.1f, -0.2f}, 0, 0, 357},
      {"side axis positive", 0, 0, {0.9f, 0.1f, -0.2f}, 0, 0, 356},
  };
  for (const Case& c : cases) {
    AirOutcomeInput in = upright(c.n[0], c.n[1], c.n[2]);
    in.kind = c.kind;
    in.flags = c.flags;
    in.grab_kind = c.grab;
    in.ground_forward[2] = c.forward_z;
    GameRandom random = {};
    random_seed(&random, 7);
    // No case expects -5, so an outcome that was never written cannot pass.
    int32_t out = -5;
    ASSERT_EQ(air_landing_outcome(&in, &random, &out), ZARN_OK) << c.name;
    if (c.want >= 0) {
      EXPECT_EQ(out, c.want) << c.name;
    } else {
      // Upright but not allowed: a random fall on the up axis.
      EXPECT_TRUE(out == 351 || out == 352 || out == 353) << c.name << " " << out;
    }
  }
}

TEST(AirLandingOutcome, RandomFallMasksBySpeedAndDrawsOncePerLanding) {
  struct Case {
    float speed;
    uint32_t mask;
  };
  // The first two speeds are neighbouring floats at 80 km/h. They pin the limit as strictly
  // greater: the lower one still uses mask 1, the next one up uses mask 3.
  const Case cases[] = {{2222.2222f, 1u}, {2222.2224f, 3u}, {500.0f, 1u}};
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed < 40; ++seed) {
      AirOutcomeInput in = upright(0, 0, 1);
      in.kind = 19;  // not allowed without bit 2: the fall on the up axis
      in.speed = c.speed;
      GameRandom random = {}, copy = {};
      random_seed(&random, seed);
      // Copied before the call and then advanced once by the test. If the landing drew twice, or
      // not at all, the two states would differ.
      copy = random;
      int32_t out = 0;
      ASSERT_EQ(air_landing_outcome(&in, &random, &out), ZARN_OK);
      // Mask 1 leaves 0 or 1, so a slow fall is 352 or 353. Mask 3 also lets 2 and 3 through, and
      // both of those give 351, which therefore needs the higher speed.
      const uint32_t r = random_next(&copy) & c.mask;
      EXPECT_EQ(out, r == 0 ? 352 : r == 1 ? 353 : 351) << c.speed << " seed " << seed;
      EXPECT_EQ(memcmp(&random, &copy, sizeof random), 0) << "one draw";
    }
  }
  // Without a random source only an outcome that needs a draw fails.
  AirOutcomeInput in = upright(0, 0, 1);
  in.kind = 19;
  int32_t out = 0;
  EXPECT_EQ(air_landing_outcome(&in, nullptr, &out), ZARN_ENODATA);
  in.kind = 0;
  EXPECT_EQ(air_landing_outcome(&in, nullptr, &out), ZARN_OK) << "a clean landing draws nothing";
}

TEST(AirHardLanding, EntryBySpeedFlagAndSkid) {
  AirTuning t;
  air_tuning_default(&t);
  // Speeds into the ground are negative, so "fast" is the lowest number.
  const float fast = -2222.3f, medium = -1300.0f, slow = -1200.0f;  // 80 and 45 km/h are 2222.2 and 1250
  struct Case {
    float vn;
    int flag;
    float skid;
    int32_t want;
  };
  // Without the flag the skid plays no part: 5.0 at fast speed still gives 65. With it, a skid of
  // 3.2 in either direction replaces the entry chosen by a medium or slow speed, while 3.1 does
  // not. Exactly -1250 still counts as slow and gives 61.
  const Case cases[] = {
      {fast, 1, 0, 63},    {fast, 0, 5.0f, 65}, {medium, 0, 0, 64},  {slow, 0, 0, 64},
      {medium, 1, -3.2f, 66}, {slow, 1, 3.2f, 67}, {medium, 1, 0, 62}, {slow, 1, 3.1f, 61},
      {-1250.0f, 1, 0, 61},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(air_hard_landing_entry(c.vn, c.flag, c.skid, &t), c.want) << c.vn << " " << c.flag << " " << c.skid;
  }
  AirRig rig;
  rig.rider->ground.skid_angle = 2.0f;
  ASSERT_EQ(air_hard_landing(rig.rider.get(), &rig.pctx, fast, 0), ZARN_OK);
  EXPECT_EQ(rig.d.played.back(), 65);
  EXPECT_EQ(rig.rider->ground.skid_angle, 0.0f) << "a fast landing ends the skid";
  rig.rider->ground.skid_angle = 2.0f;
  ASSERT_EQ(air_hard_landing(rig.rider.get(), &rig.pctx, medium, 1), ZARN_OK);
  EXPECT_EQ(rig.d.played.back(), 62);
  EXPECT_EQ(rig.rider->ground.skid_angle, 2.0f);
  // The skid is still 2.0 here. A fast landing clears it only after the play succeeded, so a
  // failed play leaves the rider's state as it was.
  rig.d.answer["play"] = ZARN_ENODATA;
  EXPECT_EQ(air_hard_landing(rig.rider.get(), &rig.pctx, fast, 1), ZARN_ENODATA);
  EXPECT_EQ(rig.rider->ground.skid_angle, 2.0f) << "kept when the play failed";
}

TEST(AirPhysicsFirst, RefusesMissingLinksAndBadLandingSurfaces) {
  AirRig rig;
  rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  EXPECT_EQ(air_physics_first(nullptr, &rig.pctx), ZARN_EINVAL);
  EXPECT_EQ(air_physics_first(rig.rider.get(), nullptr), ZARN_EINVAL);
  // Each link is put back before the next is taken away, so each refusal has one cause. A missing
  // world or motion gives ZARN_EINVAL, a missing surface table ZARN_ENODATA.
  rig.cctx.world = nullptr;
  EXPECT_EQ(air_physics_first(rig.rider.get(), &rig.pctx), ZARN_EINVAL);
  rig.cctx.world = reinterpret_cast<PlayerWorld*>(&rig.world);
  rig.c.airborne_motion = nullptr;
  EXPECT_EQ(air_physics_first(rig.rider.get(), &rig.pctx), ZARN_EINVAL);
  rig.c.airborne_motion = rig.motion;
  rig.cctx.surface_table = nullptr;
  EXPECT_EQ(air_physics_first(rig.rider.get(), &rig.pctx), ZARN_ENODATA);
  rig.cctx.surface_table = rig.surfaces;
  // The two values next to the valid range 0 to 18. Surface 18 itself is accepted by the first
  // stage in the next test.
  for (int32_t surface : {-1, 19}) {
    const float p[4] = {0, 0, 100, 1}, v[4] = {100, 0, 0, 0}, up[4] = {0, 0, 1, 0};
    float cell[2] = {0, 0};
    airborne_motion_start(rig.motion, p, v, 3333.0f, v, up, cell);
    // State and surface are written after the start call, so that it cannot overwrite them.
    rig.motion->state = AIRBORNE_FORCED;
    rig.motion->landing_surface = surface;
    EXPECT_EQ(air_physics_first(rig.rider.get(), &rig.pctx), ZARN_ENODATA) << surface;
  }
}

TEST(AirPhysicsFirst, TurnsTowardThePredictedLanding) {
  struct Case {
    const char* name;
    int32_t submode;
    float spin;
    float landing_up_z;
    uint8_t hold;
    uint16_t bits;
    uint8_t crash;
    int32_t surface;
    float predicted_after;  // seconds between the flight time and the landing time
    int turns;
    bool forward;
    float rate;
  };
  // The rate is one over the time left, and that time is never taken as less than a frame. With
  // 0.001 s left the frame's 0.016666668 s counts, giving 60; with 0.5 s left the rate is 2. A
  // turn without the heading still levels the rider to the landing's up axis. 0xFFFF means no
  // flags at all, so it must not pass as having bit 3 set.
  const Case cases[] = {
      {"a landing within a frame turns at the frame's rate", RIDER_SUB_AIRBORNE, 0, 1, 0, 8, 0, 3, 0.001f, 1, true,
       60.000f},
      {"a far landing turns slowly", RIDER_SUB_AIRBORNE, 0, 1, 0, 8, 0, 3, 0.5f, 1, true, 2.0f},
      {"spinning in submode 5 keeps the heading", RIDER_SUB_JUMP, 0.1f, 1, 0, 8, 0, 3, 0.001f, 1, false, 60.0f},
      {"a small spin turns the heading too", RIDER_SUB_JUMP, 0.08f, 1, 0, 8, 0, 3, 0.001f, 1, true, 60.0f},
      {"a steep landing keeps the heading", RIDER_SUB_AIRBORNE, 0, 0.2f, 0, 8, 0, 3, 0.001f, 1, false, 60.0f},
      {"a held landing turns it", RIDER_SUB_AIRBORNE, 0, 0.2f, 1, 8, 0, 3, 0.001f, 1, true, 60.0f},
      {"without bit 3 no turn", RIDER_SUB_AIRBORNE, 0, 1, 0, 7, 0, 3, 0.001f, 0, false, 0},
      {"no flags no turn", RIDER_SUB_AIRBORNE, 0, 1, 0, 0xFFFF, 0, 3, 0.001f, 0, false, 0},
      {"a crash surface no turn", RIDER_SUB_AIRBORNE, 0, 1, 0, 8, 1, 3, 0.001f, 0, false, 0},
      {"surface 18 no turn", RIDER_SUB_AIRBORNE, 0, 1, 0, 8, 0, 18, 0.001f, 0, false, 0},
  };
  for (const Case& c : cases) {
    AirRig rig;
    rig.set_mode(RIDER_MODE_AIR, c.submode);
    // Stored negative, so the case with 0.1 shows that a spin in the negative direction holds the
    // heading too.
    rig.rider->mode.air_spin_offsets[0] = -c.spin;
    rig.rider->mode.landing_hold = c.hold;
    rig.d.surface.crash_surface = c.crash;
    const float p[4] = {0, 0, 100, 1}, v[4] = {100, 0, 0, 0}, up[4] = {0, 0, 1, 0};
    float cell[2] = {0, 0};
    airborne_motion_start(rig.motion, p, v, 3333.0f, v, up, cell);
    AirborneMotion* m = rig.motion;
    m->state = AIRBORNE_FORCED;
    m->landing_surface = c.surface;
    m->landing_patch_bits = c.bits;
    const float lup[4] = {0, 0, c.landing_up_z, 0}, lfwd[4] = {0, -1, 0, 0};  // against the rider's forward
    memcpy(m->landing_normal, lup, sizeof lup);
    memcpy(m->landing_velocity, lfwd, sizeof lfwd);
    m->predicted_time = 0.016666668f + c.predicted_after;
    ASSERT_EQ(air_physics_first(rig.rider.get(), &rig.pctx), ZARN_OK) << c.name;
    ASSERT_EQ(rig.d.orient_calls, c.turns) << c.name;
    EXPECT_EQ(rig.rider->ground.ground_normal.v[2], 1.0f) << "the air's up";
    // Without a turn the double was never called and holds no values to compare.
    if (!c.turns) continue;
    EXPECT_NEAR(rig.d.orient_rate, c.rate, 1e-3f) << c.name;
    EXPECT_EQ(rig.d.orient_max, 1.3962634f) << c.name;
    EXPECT_EQ(rig.d.orient_dt, 0.016666668f) << c.name;
    EXPECT_EQ(rig.d.orient_forward, c.forward) << c.name;
    // The landing runs along -y but the turn is asked for along +y: a direction that points
    // against the rider is flipped, so he is not swung half round in the air.
    if (c.forward) {
      EXPECT_EQ(rig.d.orient_forward_v[1], 1.0f) << "turned toward the rider's forward";
    }
  }
}

TEST(AirPhysicsSecond, TouchDownNeedsTheGroundAtTheBoardAndMotionIntoIt) {
  struct Case {
    const char* name;
    int found;
    float param;
    float vz;
    bool lands;
  };
  // Two conditions have to hold together. The hit parameter must reach 0.5, where 0.5 itself
  // counts and 0.49 does not, and the speed along the normal must point into the ground, where 0
  // is not enough.
  const Case cases[] = {
      {"no hit", 0, 0.7f, -100, false},
      {"ground below the board", 1, 0.49f, -100, false},
      {"moving away", 1, 0.7f, 10, false},
      {"sliding along", 1, 0.7f, 0, false},
      {"at the board", 1, 0.5f, -100, true},
  };
  for (const Case& c : cases) {
    AirRig rig;
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    // Speed along the ground stays at 500 in each case, so "sliding along" shows that only the
    // part along the normal decides.
    rig.body->velocity[1] = 500.0f;
    rig.body->velocity[2] = c.vz;
    rig.d.hit.found = c.found;
    rig.d.hit.param = c.param;
    rig.d.hit.normal[2] = 1.0f;
    rig.d.hit.surface_index = 3;
    ASSERT_EQ(air_physics_second(rig.rider.get(), &rig.pctx), ZARN_OK) << c.name << " " << rig.d.log;
    EXPECT_EQ(rig.d.events, c.lands ? 1 : 0) << c.name;
    EXPECT_EQ(rig.rider->mode.mode, c.lands ? RIDER_MODE_GROUND : RIDER_MODE_AIR) << c.name;
    EXPECT_EQ(rig.d.count("wall"), 1) << c.name << ": the walls every step";
    EXPECT_EQ(rig.d.wall_mask, 3) << c.name << ": the air's spheres";
    // Reads -1 after the stage whether the rider landed or stayed in the air, while the wall call
    // itself still saw 3.
    EXPECT_EQ(rig.rider->ground.air_sphere_mask, -1) << c.name;
  }
}

TEST(AirPhysicsSecond, CleanLandingKeepsTheForwardShareOfTheSpeed) {
  struct Case {
    float vy, vz;
    float loss;
    float want_scale;
  };
  // After the landing the speed into the ground is 0 (absorb 1): what is left runs along y
  // and x; the share is |forward . unit(V)|.
  const Case cases[] = {{500, -300, 0.0f, 1.0f}, {0, -300, 0.25f, 0.75f}, {0, -300, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    AirRig rig;
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    rig.body->velocity[0] = 400.0f;
    rig.body->velocity[1] = c.vy;
    rig.body->velocity[2] = c.vz;
    // This changes the shared tuning, not a copy. The default is restored before the first ASSERT,
    // because a failed ASSERT returns at once and would leave the changed loss to later tests.
    air_tuning()->landing_speed_loss = c.loss;
    rig.d.surface.landing_absorb = 1.0f;
    rig.d.hit = AirGroundHit{1, 0.75f, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 0}, 0, 5, 3, nullptr};
    const int rc = air_physics_second(rig.rider.get(), &rig.pctx);
    air_tuning_default(air_tuning());
    ASSERT_EQ(rc, ZARN_OK) << rig.d.log;
    EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_GROUND);
    EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_CRUISE);
    EXPECT_EQ(rig.d.events, 1);
    EXPECT_EQ(rig.rider->ground.impact_speed, -c.vz);
    EXPECT_NEAR(rig.body->velocity[2], 0.0f, 1e-3f);
    const float s = std::sqrt(400.0f * 400.0f + c.vy * c.vy);
    // The speed kept is the larger of the forward share and one minus the loss. With vy 0 the
    // forward share is 0, so a loss of 0.25 keeps 0.75 and 400 becomes 300, and a loss of 1 stops
    // the rider. With vy 500 and no loss the full 400 stays, although the forward share is only
    // about 0.78.
    const float share = std::max(std::fabs(c.vy) / s, c.want_scale);
    EXPECT_NEAR(rig.body->velocity[0], 400.0f * share, 0.05f) << c.vy << " " << c.loss;
  }
}

TEST(AirPhysicsSecond, AJumpTouchingDownBecomesSubmode13First) {
  AirRig rig;
  rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_JUMP);
  rig.body->velocity[1] = 600.0f;
  rig.body->velocity[2] = -300.0f;
  // Non-zero, so that the clearing on touch down can be seen.
  rig.motion->predicted_time = 1.5f;
  rig.d.hit = AirGroundHit{1, 0.75f, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 0}, 0, 5, 3, nullptr};
  rig.rider->select.grab_kind = 1;  // a grab lands through submode 1 with entry 26
  ASSERT_EQ(air_physics_second(rig.rider.get(), &rig.pctx), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.d.count("layerclear"), 1) << "the jump was left";
  // The scoring saw submode 13 although the rider ends in RIDER_SUB_PRESS. The jump therefore has
  // to be left before the scoring, and the landing entry has to follow it.
  EXPECT_EQ(rig.d.score_submode, RIDER_SUB_POSED) << "scored in submode 13";
  EXPECT_EQ(rig.motion->predicted_time, 0.0f) << "the landing time is cleared";
  ASSERT_EQ(rig.d.played.size(), 1u);
  EXPECT_EQ(rig.d.played[0], 26);
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_PRESS);
  EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_GROUND);
}

TEST(AirPhysicsSecond, CrashesAndFallsTakeTheirEntries) {
  {
    AirRig rig;  // on the back: crash clip 350
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    rig.body->velocity[2] = -100.0f;
    rig.d.hit = AirGroundHit{1, 0.75f, {0, 0, 0, 1}, {0, 0, -1, 0}, {0, 0, -200, 0}, 0, 5, 3, nullptr};
    ASSERT_EQ(air_physics_second(rig.rider.get(), &rig.pctx), ZARN_OK) << rig.d.log;
    EXPECT_EQ(rig.d.crash_clip, 350);
    EXPECT_EQ(rig.d.events, 0);
  }
  // The two passes keep the causes apart. Pass 0 has an ordinary row and surface flags of 2, which
  // is bit 1; pass 1 has the crash row and flags of 0.
  for (int crash_row = 0; crash_row < 2; ++crash_row) {
    AirRig rig;  // a crash row, or bit 1 of the hit's surface flags: the reset with cause 1
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    rig.body->velocity[2] = -100.0f;
    rig.d.surface.crash_surface = (uint8_t)crash_row;
    const uint32_t flags = crash_row ? 0u : 2u;
    rig.d.hit = AirGroundHit{1, 0.75f, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 0}, flags, 5, 3, nullptr};
    // Starts from the unbuilt table and fills in the sound and replay entries with stubs that
    // succeed. The table is a local, so the previous one has to be installed again before this
    // pass ends.
    RiderResetOps reset = *rider_reset_ops_unbuilt();
    reset.sound_on_reset = [](void*, void*, RiderControl*, const RiderControlContext*) { return 0; };
    reset.replay_hold_clear = [](void*, void*, void*, int32_t) { return 0; };
    const RiderResetOps* before = rider_reset_ops_install(&reset);
    HudMessageSlot slots[HUD_SLOTS] = {};
    for (HudMessageSlot& s : slots) s.id = HUD_EMPTY;
    TrickFeedback* tf = nullptr;
    ASSERT_EQ(trick_feedback_create(&tf), 0);
    tf->slots = slots;
    tf->slot_count = HUD_SLOTS;
    rig.rider->attached.trick_feedback = tf;
    rig.c.sound_bound = 1;
    rig.c.sound_system = &rig.d;
    rig.cctx.replay_manager = &rig.d;
    const int rc = air_physics_second(rig.rider.get(), &rig.pctx);
    rider_reset_ops_install(before);
    // The slots live on this test's stack and are only lent to the feedback record. They are taken
    // away before the destroy so that it cannot reach them.
    tf->slots = nullptr;
    trick_feedback_destroy(&tf);
    // Checked only after the clean-up, since a failed ASSERT would otherwise leave the local reset
    // table installed.
    ASSERT_EQ(rc, ZARN_OK) << rig.d.log;
    EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_STOPPED);
    EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_POSED);
    EXPECT_EQ(rig.rider->mode.reset_cause, 1u);
    EXPECT_EQ(rig.d.count("wall"), 0) << "the fall ends the stage";
    EXPECT_EQ(rig.d.events, 0);
  }
  {
    AirRig rig;  // a hit surface out of the table
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    rig.body->velocity[2] = -100.0f;
    // 19 is the first row past the table. The second stage reports it as ZARN_ERANGE, where the
    // first stage answers ZARN_ENODATA for the same number.
    rig.d.hit = AirGroundHit{1, 0.75f, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 0}, 0, 5, 19, nullptr};
    EXPECT_EQ(air_physics_second(rig.rider.get(), &rig.pctx), ZARN_ERANGE);
  }
  {
    AirRig rig;  // a board bone outside the model
    rig.rider->skeleton.bones[0] = 4;
    EXPECT_EQ(air_physics_second(rig.rider.get(), &rig.pctx), ZARN_ENODATA);
  }
  {
    AirRig rig;  // a full event queue
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    rig.body->velocity[2] = -100.0f;
    rig.d.hit = AirGroundHit{1, 0.75f, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 0}, 0, 5, 3, nullptr};
    // The error from the full queue is kept and returned at the end of the stage, after the wall
    // step has run.
    rig.d.answer["event"] = ZARN_EOVERFLOW;
    EXPECT_EQ(air_physics_second(rig.rider.get(), &rig.pctx), ZARN_EOVERFLOW);
    EXPECT_EQ(rig.d.count("wall"), 1) << "the walls still run";
  }
}

TEST(AirModeBodies, TheModeTableRunsTheAirStages) {
  AirRig rig;
  rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  // Only the two air bodies are filled in. The one probe logged below shows that the mode table
  // sent the rider's second stage to the air's body.
  RiderModeBodies bodies = *rider_mode_bodies_unbuilt();
  bodies.air_first = air_first_body;
  bodies.air_second = air_second_body;
  const RiderModeBodies* before = rider_mode_bodies_install(&bodies);
  EXPECT_EQ(rider_physics_second(rig.rider.get(), &rig.pctx), ZARN_OK);
  EXPECT_EQ(rig.d.count("probe"), 1);
  rider_mode_bodies_install(before);
}

// The air's own entries: the surface row read from the same record the ground reads, and
// the sphere set moved together with the body and the bounds.
TEST(AirPhysicsOwnEntries, SurfaceRowsAndTheSphereMove) {
  const AirPhysicsOps* ops = air_physics_ops_unbuilt();
  std::unique_ptr<GroundRider> g = ground_rider_build(0);
  for (int32_t row : {0, 7, (int32_t)AIR_SURFACE_LAST}) {
    SCOPED_TRACE(row);
    SurfaceRow& s = g->surfaces[row];
    // The values depend on the row, so reading a wrong row would show. Row 7 gets 8.5, 1.75 and
    // 107, for example.
    s.support_hard_depth = 1.5f + (float)row;
    s.landing_absorb = 0.25f * (float)row;
    s.landing_max_normal_speed = 100.0f + (float)row;
    AirSurfaceValues v = {};
    ASSERT_EQ(ops->surface_values(ops->context, &g->pctx, row, &v), ZARN_OK);
    EXPECT_EQ(v.crash_surface, s.crash_surface);
    EXPECT_EQ(v.support_hard_depth, s.support_hard_depth);
    EXPECT_EQ(v.landing_absorb, s.landing_absorb);
    EXPECT_EQ(v.landing_max_normal_speed, s.landing_max_normal_speed);
  }
  AirSurfaceValues v = {};
  EXPECT_NE(g->surfaces[SURFACE_CRASH].crash_surface, 0);
  // The numbers on both sides of the table are refused, as is a missing table in the next check.
  for (int32_t row : {-1, (int32_t)SURFACE_ROWS}) EXPECT_EQ(ops->surface_values(ops->context, &g->pctx, row, &v), ZARN_ENODATA);
  g->cctx.surface_table = nullptr;
  EXPECT_EQ(ops->surface_values(ops->context, &g->pctx, 0, &v), ZARN_ENODATA);

  Rider* r = g->rider.get();
  CollisionSpheres* sp = g->spheres.get();
  // The w lanes start at 1 so that the fourth component of the move, 4, would turn them into 5 if
  // it were added.
  for (int i = 0; i < 2; ++i) sp->spheres[i].centre[3] = 1.0f;
  sp->spheres[1].centre[0] = 10.0f;
  sp->spheres[2].centre[0] = 7.0f;  // past the count: stays
  g->body->position[3] = 1.0f;
  const float d[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  ASSERT_EQ(ops->spheres_move(ops->context, r, d), ZARN_OK);
  // These start at the origin, so after the move each has to equal the move itself. Body, bounds
  // and spheres must shift together, or the next collision test would run against places the rider
  // has left.
  const float* moved[] = {g->body->position, r->position.bounds.position.v, r->position.bounds.collision_reference.v,
                          sp->root_centre, sp->spheres[0].centre};
  for (const float* p : moved) {
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 2.0f);
    EXPECT_EQ(p[2], 3.0f);
  }
  EXPECT_EQ(sp->spheres[1].centre[0], 11.0f);
  EXPECT_EQ(sp->spheres[2].centre[0], 7.0f);
  EXPECT_EQ(g->body->position[3], 1.0f) << "the w lane stays";
  r->position.collision_spheres = nullptr;
  EXPECT_EQ(ops->spheres_move(ops->context, r, d), ZARN_EINVAL);
}

// The air's rating is the ground's: the rider's profile and session records.
TEST(AirPhysicsOwnEntries, TheRatingComesFromTheProfile) {
  const AirPhysicsOps* ops = air_physics_ops_unbuilt();
  std::unique_ptr<GroundRider> g = ground_rider_build(0);
  // Starts at a value the check does not accept, so the 1.0 has to come from the call.
  float rating = -1.0f;
  ASSERT_EQ(ops->rating(ops->context, g->rider.get(), &g->pctx, 6, &rating), ZARN_OK);
  EXPECT_EQ(rating, 1.0f);
  EXPECT_EQ(ops->rating(ops->context, g->rider.get(), &g->pctx, 6, nullptr), ZARN_EINVAL);
}

namespace {

// The ground's wall query, refresh and wall impact scripted for the air's wall step.
struct WallScript {
  int found = 0;
  int rc = 0;
  GroundProbeHit hit = {};
  uint32_t mask_seen = 0;
  float direction_seen[4] = {};
  int non_human_seen = -1;
  int impacts = 0;
  GroundImpact impact = {};
  int32_t word = 0;
};
// The replacement entries are lambdas without captures, so they reach the running rig's script
// through this pointer. Only one rig may be alive at a time: a second would redirect the first
// one's calls.
WallScript* g_wall = nullptr;

struct WallRig {
  WallScript script;
  // A copy of the default table in which three entries are replaced. It is a member because the
  // installed pointer has to stay valid for as long as the rig lives.
  GroundOps ops = *ground_ops_default();
  const GroundOps* before = nullptr;
  std::unique_ptr<GroundRider> g = ground_rider_build(0);
  WallRig() {
    g_wall = &script;
    ops.wall_nearest = [](void*, Rider* r, const RiderPhysicsContext*, const float n[4], int non_human,
                          GroundProbeHit* out, int* found) {
      g_wall->mask_seen = static_cast<CollisionSpheres*>(r->position.collision_spheres)->mask;
      memcpy(g_wall->direction_seen, n, sizeof g_wall->direction_seen);
      g_wall->non_human_seen = non_human;
      *out = g_wall->hit;
      *found = g_wall->found;
      return g_wall->rc;
    };
    ops.hit_refresh = [](void*, GroundProbeHit*) { return 0; };
    ops.wall_impact = [](void*, Rider*, const RiderPhysicsContext*, const GroundImpact* impact, int32_t word) {
      ++g_wall->impacts;
      g_wall->impact = *impact;
      g_wall->word = word;
      return 0;
    };
    before = ground_ops_install(&ops);
    Rider* r = g->rider.get();
    r->frame.air_up.v[2] = 1.0f;
    // The rider's air mask differs from the mask of the sphere set, so a test can see the switch
    // to 3 for the query and the return to the full mask afterwards.
    r->ground.air_sphere_mask = 3;
    g->spheres->mask = 0xFFFFFFFFu;
    g->body->orientation[3] = 1.0f;
    g->body->human = 1;
  }
  // Puts the previous table back before the script pointer is cleared, so no installed entry is
  // left to read a null script.
  ~WallRig() {
    ground_ops_install(before);
    g_wall = nullptr;
  }
};

}  // namespace

// Pushed out by 1.1 times the depth; the speed into the wall goes and 5 % of it (at most
// 1 km/h) comes back; a rider moving away keeps its velocity and no impact runs.
TEST(AirPhysicsOwnEntries, TheWallStepPushesOutBouncesAndReportsTheImpact) {
  // The normal is -x, so a depth of 10 pushes the body to -11. At 1000 into the wall, 5 % would be
  // 50, and the cap of 1 km/h limits the bounce to 27.78; at 100 it is 5. A rider moving away is
  // still pushed out but keeps his speed. A negative depth is treated like no wall.
  struct Case {
    const char* name;
    int found;
    float depth;
    float vx;
    float pushed;  // x of the body after
    float vx_after;
    int impacts;
  } cases[] = {
      {"no wall", 0, 10.0f, 1000.0f, 0.0f, 1000.0f, 0},
      {"a wall behind the spheres", 1, -1.0f, 1000.0f, 0.0f, 1000.0f, 0},
      {"fast into the wall: the bounce is capped", 1, 10.0f, 1000.0f, -11.0f, -27.777779f, 1},
      {"slow into the wall: 5 % comes back", 1, 10.0f, 100.0f, -11.0f, -5.0f, 1},
      {"moving away", 1, 10.0f, -500.0f, -11.0f, -500.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WallRig w;
    w.script.found = c.found;
    w.script.hit.hit.depth = c.depth;
    w.script.hit.hit.normal[0] = -1.0f;
    w.script.hit.hit.point[0] = 5.0f;
    w.script.hit.surface_word = 12;
    w.g->body->velocity[0] = c.vx;
    const AirPhysicsOps* ops = air_physics_ops_unbuilt();
    ASSERT_EQ(ops->wall_step(ops->context, w.g->rider.get(), &w.g->pctx), ZARN_OK);
    EXPECT_EQ(w.script.mask_seen, 3u) << "the air's spheres";
    EXPECT_EQ(w.script.direction_seen[2], 1.0f) << "along air_up";
    EXPECT_EQ(w.script.non_human_seen, 0);
    EXPECT_EQ(w.g->spheres->mask, 0xFFFFFFFFu) << "the mask comes back";
    EXPECT_NEAR(w.g->body->position[0], c.pushed, 1e-4f);
    // The bounds have to follow the push, as the body is not the only record of the position.
    EXPECT_EQ(w.g->rider->position.bounds.position.v[0], w.g->body->position[0]);
    EXPECT_NEAR(w.g->body->velocity[0], c.vx_after, 1e-3f);
    ASSERT_EQ(w.script.impacts, c.impacts);
    if (c.impacts == 0) continue;
    // The impact gets the speed from before the bounce, and its direction is that incoming
    // velocity made a unit vector.
    EXPECT_EQ(w.script.impact.speed, c.vx);
    EXPECT_EQ(w.script.impact.normal[0], -1.0f);
    EXPECT_NEAR(w.script.impact.direction[0], 1.0f, 1e-5f);
    EXPECT_EQ(w.script.impact.point[0], 5.0f);
    EXPECT_EQ(w.script.word, 12);
    EXPECT_EQ(w.g->rider->ground.velocity.v[0], w.g->body->velocity[0]) << "the record follows the body";
  }
  // A failing query still has to give the sphere mask back. If the early return skipped that, the
  // spheres would stay limited to the air's two.
  WallRig w;
  w.script.rc = ZARN_ENOTSUP;
  const AirPhysicsOps* ops = air_physics_ops_unbuilt();
  EXPECT_EQ(ops->wall_step(ops->context, w.g->rider.get(), &w.g->pctx), ZARN_ENOTSUP);
  EXPECT_EQ(w.g->spheres->mask, 0xFFFFFFFFu);
  w.g->rider->position.collision_spheres = nullptr;
  EXPECT_EQ(ops->wall_step(ops->context, w.g->rider.get(), &w.g->pctx), ZARN_EINVAL);
}
