// Six riders down a walled slope in both ground stages: the same bits on every run and
// every machine at 60 and at 90 steps a second, and the 90 Hz ride close to the 60 Hz one.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/ground_stage.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/ground_rig.h"

namespace {

// Also the number of selection slots used, 0 to 5. The starting places run from -500 to 500 in
// steps of 200, inside the walls at 540 on either side.
constexpr int kRiders = 6;
// One entry lasts 20 frames, so the pattern repeats after 160. Each rider starts one entry further
// on, which sends them along different lines.
constexpr float kSteer[8] = {0.0f, 0.4f, 0.8f, 0.3f, 0.0f, -0.5f, -0.9f, -0.2f};

// One complete ride: the world, its riders and the rate. The rig is installed for as long as the
// object lives, so the riders are stepped while it exists.
struct Ride {
  GroundRig rig;
  std::unique_ptr<GroundRider> riders[kRiders];
  PhysicsStepRate rate = {};

  explicit Ride(uint32_t code) {
    ground_rig_install(&rig);
    physics_rate_init(&rate, code);
    ground_slope_grade(&rig.world, 0.25, 0);
    ground_wall(&rig.world, 540.0f, 0, 4);
    ground_wall(&rig.world, -540.0f, 1, 4);
    for (int i = 0; i < kRiders; ++i) {
      riders[i] = ground_rider_build(i);
      GroundRider* r = riders[i].get();
      // The ASSERT macros cannot be used in a constructor, so a failed placement ends the program.
      if (ground_rider_place(r, -500.0f + 200.0f * (float)i, 0.0f, 0.0f, 300.0f + 100.0f * (float)i) != 0) abort();
      r->rider->ground.free_flight = 0;
      r->rider->path.path_heading = 1.5707964f;
      r->rider->ground.wall_sound = 1;
    }
  }
  ~Ride() { ground_rig_uninstall(&rig); }

  // Steps both stages of every rider; the steering changes every 20 frames of 60 Hz.
  int run(uint32_t steps) {
    for (uint32_t s = 0; s < steps; ++s) {
      // 90 Hz steps are numbered from 1, while 60 Hz takes 0 every time.
      const uint64_t number = rate.code == PHYSICS_RATE_90 ? s + 1 : 0;
      // Multiplied before dividing, so step 30 at 90 is frame 20 and the steering changes at the
      // same moment at both rates.
      const uint32_t frame = rate.code == PHYSICS_RATE_90 ? s * 2 / 3 : s;
      for (int i = 0; i < kRiders; ++i) {
        GroundRider* r = riders[i].get();
        // For example, rider 3 in frame 45 uses entry 2 + 3 = 5, a steer of -0.5.
        r->body->control_block[0].value = kSteer[(frame / 20 + (uint32_t)i) % 8];
        int rc = ground_physics_first_at(r->rider.get(), &r->pctx, &rate, number);
        if (rc != 0) return rc;
      }
      // The second stage starts after all riders have finished the first, so it sees everyone's
      // new position.
      for (int i = 0; i < kRiders; ++i) {
        GroundRider* r = riders[i].get();
        int rc = ground_physics_second_at(r->rider.get(), &r->pctx, &rate, number);
        if (rc != 0) return rc;
        // A rider that takes off would leave the stages under test, so the run fails instead of
        // going on.
        if (r->rider->mode.mode != RIDER_MODE_GROUND) return ZARN_ERANGE;
      }
      // Whole milliseconds nearest to 16.67 and 11.11.
      rig.record.clock += rate.code == PHYSICS_RATE_90 ? 11 : 17;  // milliseconds
    }
    return ZARN_OK;
  }

  // Hashes the bits of position, velocity and orientation, so a change in the last place of any of
  // them changes the result. Bytes are taken by shifting, lowest first, which makes the digest
  // independent of the machine's byte order.
  uint64_t digest(int i) const {
    const RiderBody* b = riders[i]->body.get();
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](float f) {
      const uint32_t bits = x87_bits32(f);
      for (int k = 0; k < 4; ++k) {
        h ^= (bits >> (8 * k)) & 0xFFu;
        h *= 1099511628211ull;
      }
    };
    for (int k = 0; k < 3; ++k) mix(b->position[k]);
    for (int k = 0; k < 3; ++k) mix(b->velocity[k]);
    for (int k = 0; k < 4; ++k) mix(b->orientation[k]);
    return h;
  }
};

// The digests of the six riders after 900 steps at 60, then at 90.
constexpr uint64_t kDigest60[kRiders] = {0xa3f332805b008a9full, 0x699a5c5cb488625bull, 0xbd8b6453eefeead3ull,
                                         0xa9c5e9746214f370ull, 0x6f0c1f9fcff9756dull, 0x23bee2458e9d44f2ull};
constexpr uint64_t kDigest90[kRiders] = {0xdab6eba5d3103e11ull, 0xc68111782b9500a0ull, 0x60e5a4cf31b22cd8ull,
                                         0x153e97a252bcb992ull, 0xfc6ab61218f3f102ull, 0x809a815a555c8f8dull};

// The first run stores its digests and a second, newly built ride has to repeat them; only then
// are they held against the constants. 900 steps are 15 seconds at 60 but 10 at 90, so each rate
// needs its own set.
TEST(GroundRide, SixRidersGiveTheCheckedInDigestsAtBothRates) {
  for (uint32_t code : {PHYSICS_RATE_60, PHYSICS_RATE_90}) {
    uint64_t first[kRiders];
    for (int run = 0; run < 2; ++run) {
      Ride ride(code);
      ASSERT_EQ(ride.run(900), ZARN_OK) << code;
      EXPECT_GT(ride.rig.record.impacts, 0) << code;  // the walls are part of the ride
      // Every rider is still on the slope between the walls, moving down it.
      for (int i = 0; i < kRiders; ++i) {
        const RiderBody* b = ride.riders[i]->body.get();
        EXPECT_GT(b->position[1], 1000.0f) << i;
        EXPECT_LT(fabsf(b->position[0]), 540.0f) << i;
        if (run == 0) first[i] = ride.digest(i);
        else EXPECT_EQ(ride.digest(i), first[i]) << code << " rider " << i;
      }
      if (run == 1) {
        const uint64_t* want = code == PHYSICS_RATE_60 ? kDigest60 : kDigest90;
        for (int i = 0; i < kRiders; ++i) {
          // The message prints the digest in the form of the constants above.
          EXPECT_EQ(first[i], want[i]) << (code == PHYSICS_RATE_60 ? "60" : "90") << " rider " << i << ": 0x"
                                       << std::hex << first[i] << "ull";
        }
      }
    }
  }
}

// 120 steps at 60 and 180 at 90 both make two seconds. Speed and distance may differ by 3 percent,
// but the sideways place gets a fixed 40 cm because x can be near zero, where a percentage would
// allow nothing.
TEST(GroundRide, NinetyRidesLikeSixty) {
  Ride a(PHYSICS_RATE_60), b(PHYSICS_RATE_90);
  // Two seconds of riding.
  ASSERT_EQ(a.run(120), ZARN_OK);
  ASSERT_EQ(b.run(180), ZARN_OK);
  for (int i = 0; i < kRiders; ++i) {
    const RiderBody* x = a.riders[i]->body.get();
    const RiderBody* y = b.riders[i]->body.get();
    const float sx = sqrtf(x->velocity[0] * x->velocity[0] + x->velocity[1] * x->velocity[1]);
    const float sy = sqrtf(y->velocity[0] * y->velocity[0] + y->velocity[1] * y->velocity[1]);
    EXPECT_NEAR(sy, sx, 0.03f * sx) << i;
    EXPECT_NEAR(y->position[1], x->position[1], 0.03f * x->position[1]) << i;
    EXPECT_NEAR(y->position[0], x->position[0], 40.0f) << i;
  }
}

}  // namespace
