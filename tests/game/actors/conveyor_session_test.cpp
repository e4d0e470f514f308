/*
 * Plays one scripted conveyor session twice and requires equal digests at each of 150 steps.
 * Inputs come from integer formulas, so a difference can only come from the code being run. A
 * failed call clears the ok flag and ends the loop early, which the test sees before it compares
 * digests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/actors/world_step.h"
#include "host/float/x87.h"
#include "tests/game/actors/conveyor_rig.h"

namespace {

// FNV-1a over raw bytes. The running hash goes in and comes back, so calls chain and their order
// counts; floats are compared by bits, not by value.
uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

float f(uint32_t n, float scale) { return x87_store_f32(x87_mul_f32(x87_u32_to_f32(n), scale)); }

// 20 conveyors of different speeds, rates and turning parts, scrolled once per step, and
// six riders each standing on three of them per step at points, parts and axes that move.
// One digest per step of every offset and of every contact's answer and velocities.
std::vector<uint64_t> run_session(bool* ok) {
  ConveyorRig c;
  *ok = c.rig.ok;
  std::vector<Actor*> conveyors;
  for (uint32_t i = 0; i < 20; ++i) {
    ConveyorParams p;
    conveyor_params_default(&p);
    p.speed = f(20 + 13 * i, 1.5f);
    p.rate_u = f(i % 7, i % 2 ? -0.173f : 0.061f);
    p.rate_v = f(i % 5, i % 3 ? 0.37f : -0.59f);
    for (uint32_t k = 0; k < CONVEYOR_FLAG_PARTS; ++k) p.flags[k] = (int32_t)((i + k) % 3 == 0);
    Actor* a = nullptr;
    *ok = *ok && conveyor_create(&a, &c.rig.context, c.object(), &p) == 0;
    conveyors.push_back(a);
  }
  const int32_t parts[] = {-1, 0, 1, 2, 3, 4, 7, 24, 27, 29, 31, 33, 35, 38, 39};
  std::vector<uint64_t> digests;
  for (uint32_t step = 0; step < 150 && *ok; ++step) {
    *ok = c.rig.update_bucket(1) == 0;
    uint64_t h = 0xCBF29CE484222325ull;
    for (Actor* a : conveyors) {
      const ConveyorActor* k = conveyor_of(a);
      h = fnv(h, &k->offset_u, 4);
      h = fnv(h, &k->offset_v, 4);
    }
    for (uint32_t r = 0; r < 6; ++r)
      for (uint32_t t = 0; t < 3; ++t) {
        // Step 1, rider 2, t 1 gives 7 + 62 + 11 = 80: conveyor 0 and parts[5], which is 4. The t
        // offsets 0, 11 and 22 pick three different conveyors.
        uint32_t n = step * 7 + r * 31 + t * 11;
        Actor* a = conveyors[n % 20];
        const WorldObject* o = actor_object(a);
        ControllerContact contact = {};
        contact.part = parts[n % 15];
        for (int i = 0; i < 3; ++i) {
          contact.point[i] = x87_store_f32(x87_add_f32(x87_load_f32(o->lit.transform[12 + i]),
                                                       f((n * (i + 3)) % 97, 0.25f)));
          // The three components take consecutive remainders modulo 4, so at most one is zero and
          // the axis never vanishes.
          contact.axis[i] = f((n + 5 * i) % 4, 0.5f);
          contact.velocity[i] = f(r, 10.0f);
        }
        int rc = actor_motion_get(a, &contact);
        *ok = *ok && rc == 0;
        h = fnv(h, &rc, sizeof rc);
        h = fnv(h, contact.velocity, 12);
        h = fnv(h, contact.angular, 12);
      }
    digests.push_back(h);
  }
  return digests;
}

TEST(ConveyorSession, TwoRunsGiveTheSameDigestsEveryStep) {
  bool ok1 = false, ok2 = false;
  std::vector<uint64_t> a = run_session(&ok1);
  std::vector<uint64_t> b = run_session(&ok2);
  ASSERT_TRUE(ok1);
  ASSERT_TRUE(ok2);
  ASSERT_EQ(a.size(), 150u);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "step " << i;
  // Equal runs would also pass if nothing moved; this requires the state to change.
  EXPECT_NE(a.front(), a.back());
}

}  // namespace
