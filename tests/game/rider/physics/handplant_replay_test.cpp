// Six riders, each through a handplant or a crash tumble, at 60 and at 90 Hz: the same
// run twice gives the same digest, and the two rates differ.
#include <gtest/gtest.h>
#include <string.h>

#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/world/types/surface_row.h"
#include "tests/game/rider/physics/handplant_rig.h"

namespace {

// Running hash over the raw bits of floats. Each step XORs in one value and then multiplies, so
// the result depends on the order of the folds as well as on the values.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void fold(const float* v, int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t bits;
      // The bit pattern is hashed, not the number, so there is no tolerance: a difference in the
      // last bit, or 0.0 against -0.0, changes the digest.
      memcpy(&bits, &v[i], sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
  }
};

// A handplant along an edge: the plant clip ends after 20 steps, the hold lasts `hold`
// steps with the stick at `lean`, then the exit flies until its clip ends.
void handplant_run(uint32_t rate, int variant, Digest* d) {
  HandplantRig rig;
  PhysicsStepRate step_rate;
  // Physics takes its rate from step_rate and control takes it from the context, so both have to
  // be given the same value.
  physics_rate_init(&step_rate, rate);
  rig.cctx.step_rate = rate;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  rig.move(0, 600.0f + 400.0f * (float)variant, 0);
  // The edges rise 0, 20 and 40 units, and their tangents lean further in y with each variant.
  // Variant 2 alone sets the object flag.
  rig.edge(0, 300, 20.0f * (float)variant, 1, 0.1f * (float)variant, 0, (uint8_t)(variant == 2));
  rig.hp.flight.land_after = 30 + 10 * variant;
  int started = 0;
  // A failed ASSERT returns from this helper only; six_riders still goes on to the next rider.
  ASSERT_EQ(handplant_try_start(&rig.c, &rig.cctx, &started), ZARN_OK);
  ASSERT_EQ(started, 1);
  const int hold = 40 + 25 * variant;
  const float lean = variant == 1 ? -0.7f : 0.4f;
  // The cap of 240 steps turns a handplant that never ends into a failed expectation below instead
  // of an endless loop.
  for (int i = 0; i < 240 && rig.rider->mode.submode == RIDER_SUB_HANDPLANT; ++i) {
    // The clip is counted in steps, not seconds: it wraps at i = 19, 39 and so on at either rate,
    // with the time reaching 0.627 of 0.66 just before.
    rig.layer.wrapped = (i % 20) == 19;
    rig.layer.duration = 0.66f;
    rig.layer.time = 0.033f * (float)(i % 20);
    uint64_t w = 0;
    // Bit 13 is the held button and bits 14 to 19 carry the lean as a six-bit two's complement
    // number. A lean of 0.4 gives 12; -0.7 gives -21, stored as 43. After the hold the whole word
    // is zero, so the stick centres as the button is released.
    if (i < hold) w |= 1u << 13 | (((uint32_t)(int32_t)(lean * 31.0f) & 63u) << 14);
    ASSERT_EQ(handplant_control(&rig.c, &rig.cctx, &w), ZARN_OK) << rig.d.log;
    // The animation stage moves the approach channels once per step.
    float_approach_all(rig.body->control_block);
    // The control step above may have just ended the handplant, so the mode is read again before
    // its physics runs.
    if (rig.rider->mode.mode == RIDER_MODE_HANDPLANT) {
      ASSERT_EQ(handplant_physics_first_at(rig.rider.get(), &rig.pctx, &step_rate), ZARN_OK);
    }
    d->fold(rig.body->position, 4);
    d->fold(rig.body->orientation, 4);
    d->fold(&rig.body->control_block[8].value, 1);
  }
  EXPECT_NE(rig.rider->mode.mode, RIDER_MODE_HANDPLANT) << "the handplant ended";
}

// A crash with the board thrown over rolling snow.
void tumble_run(uint32_t rate, int variant, Digest* d) {
  HandplantRig rig;
  PhysicsStepRate step_rate;
  physics_rate_init(&step_rate, rate);
  // The seed depends on the variant alone (99, 100, 101), so a repeated run draws the same random
  // numbers.
  random_seed(&rig.random, 99u + (uint32_t)variant);
  for (uint32_t i = 0; i < SURFACE_ROWS; ++i) {
    SurfaceRow* row = reinterpret_cast<SurfaceRow*>(rig.surfaces) + i;
    row->support_hard_depth = 10.0f;
    // Four pairs per curve: (0, 0.2), (30, 0.3), (60, 0.4), (90, 0.5). All rows are alike, so the
    // surface picked does not change the run.
    for (int p = 0; p < 4; ++p) {
      row->grip_curve[2 * p] = 30.0f * (float)p;
      row->grip_curve[2 * p + 1] = 0.2f + 0.1f * (float)p;
    }
  }
  // Static, because the lambdas below must capture nothing to convert to plain function pointers.
  static BumpyFloor floor;
  static int spheres = 0;
  // Starting from a copy of the unbuilt table leaves every entry not replaced below with its
  // unbuilt answer.
  TumbleOps ops = *tumble_ops_unbuilt();
  ops.layer_kind = [](void*, Rider*, const RiderPhysicsContext*, uint32_t, int32_t* kind) {
    *kind = 0;
    return 0;
  };
  ops.orient_toward = [](void*, Rider*, const RiderPhysicsContext*, const float*, const float*, float, float,
                         float) { return 0; };
  ops.ground_probe = [](void*, Rider*, const RiderPhysicsContext*, const float* from, const float* to, float,
                        AirGroundHit* out) {
    const float z = floor.height(from[0]);
    if (from[2] < z || to[2] > z) return 0;
    out->found = 1;
    // Fraction of the way down the probe: from 50 to -30 with the floor at 10 gives 40 / 80 = 0.5.
    out->param = (from[2] - z) / (from[2] - to[2]);
    out->point[0] = from[0];
    out->point[2] = z;
    out->point[3] = 1;
    floor.normal(from[0], out->normal);
    return 0;
  };
  ops.impact_note = [](void*, Rider*, const RiderPhysicsContext*, const float*) { return 0; };
  ops.board_hit = [](void*, Rider* r, const RiderPhysicsContext*, uint32_t, float points[2][4], TumbleHit* out) {
    const float* p = r->frame.board_position.v;
    memcpy(points[0], p, 16);
    memcpy(points[1], p, 16);
    *out = TumbleHit{};
    // The board touches once its centre is less than 10 above the floor. The vertical overlap
    // times the normal's z gives the depth along the normal: a centre 4 above flat ground is 6
    // deep.
    const float depth = floor.height(p[0]) + 10.0f - p[2];
    if (depth > 0) {
      out->found = 1;
      out->depth = depth * floor.normal_z(p[0]);
      floor.normal(p[0], out->normal);
    }
    return 0;
  };
  ops.board_spheres_move = [](void*, Rider*, const float*) { return 0; };
  ops.sphere_hit = [](void*, Rider*, const RiderPhysicsContext*, const float*, int, TumbleHit* out) {
    *out = TumbleHit{};
    return 0;
  };
  ops.spheres_move = [](void*, Rider*, const float*) { return 0; };
  ops.bounds_refresh = [](void*, Rider*, const RiderPhysicsContext*) { return 0; };
  ops.world_impacts = ops.bounds_refresh;
  ops.pair_contacts = ops.bounds_refresh;
  const TumbleOps* before = tumble_ops_install(&ops);
  rig.set_mode(RIDER_MODE_BOARD, RIDER_SUB_WIPEOUT);
  rig.c.collision_spheres = &spheres;
  rig.tuning->board_speed_kmh = 120.0f;
  rig.rider->ground.surface_index = 0;
  rig.rider->ground.ground_normal.v[2] = 1.0f;
  rig.body->position[2] = floor.height(0.0f);
  rig.move(900.0f + 100.0f * (float)variant, 0, 0);
  rig.rider->ground.board_detached = 1;
  rig.rider->frame.board_position.v[2] = 150.0f;
  rig.rider->frame.board_position.v[3] = 1.0f;
  rig.rider->frame.board_orientation.v[3] = 1.0f;
  rig.rider->mode.board_velocity.v[0] = 1200.0f;
  rig.rider->mode.board_spin.v[2] = 2.0f * (float)variant;
  // Four seconds of play: 240 steps at 60 Hz, 360 at 90 Hz.
  const int steps = (int)rate * 4;
  for (int i = 0; i < steps; ++i) {
    ASSERT_EQ(board_physics_first_at(rig.rider.get(), &rig.pctx, &step_rate), ZARN_OK) << rig.rider->open.input_error;
    ASSERT_EQ(board_physics_second(rig.rider.get(), &rig.pctx), ZARN_OK) << rig.rider->open.input_error;
    d->fold(rig.body->position, 4);
    d->fold(rig.rider->frame.board_position.v, 4);
    d->fold(rig.rider->frame.board_orientation.v, 4);
  }
  tumble_ops_install(before);
}

// One digest runs through all six riders, so a change in any of them changes the result, though it
// does not tell which one.
uint64_t six_riders(uint32_t rate) {
  Digest d;
  for (int v = 0; v < 3; ++v) handplant_run(rate, v, &d);
  for (int v = 0; v < 3; ++v) tumble_run(rate, v, &d);
  return d.h;
}

TEST(HandplantReplay, SixRidersReplayAtBothRates) {
  // The second run follows the first in the same process, so state left over from one run that
  // affects the next shows up as a mismatch.
  const uint64_t a60 = six_riders(60), b60 = six_riders(60);
  const uint64_t a90 = six_riders(90), b90 = six_riders(90);
  EXPECT_EQ(a60, b60);
  EXPECT_EQ(a90, b90);
  EXPECT_NE(a60, a90);
}

}  // namespace
