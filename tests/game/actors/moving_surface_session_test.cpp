/*
 * Runs a fixed session of conveyors, ribbons and rider contacts twice and requires the same digest
 * at each step. All inputs are derived from loop counters, so a difference between the runs must
 * come from state that leaks from one into the other or from a result that isn't reproducible. A
 * digest covers the moved state as well as the answers to the contacts.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/actors/conveyor.h"
#include "game/actors/world_step.h"
#include "host/float/x87.h"
#include "tests/support/ribbon_rig.h"
#include "tests/support/step_digest.h"

namespace {

// Goes through the x87 helpers and stores the product as a 32-bit float, so the inputs are formed
// by the same arithmetic in each run.
float f(uint32_t n, float scale) { return x87_store_f32(x87_mul_f32(x87_u32_to_f32(n), scale)); }

// 16 ribbons of 16 segments and 20 conveyors of different speeds, rates and turning parts,
// all updated once per step, and six riders each standing on three conveyors and pushing
// two ribbons per step at points, parts, triangles and axes that move. One digest per step
// of every offset and segment and of every contact's answer and velocities.
std::vector<uint64_t> run_session(bool* ok) {
  RibbonRig r;
  *ok = r.rig.ok;
  // The former ops are kept and put back at the end, so the second run starts from the same table
  // as the first.
  const ActorKindOps* before = actor_kind_ops_install(CONVEYOR_KIND, conveyor_kind_ops());
  // The conveyors' objects: eight parts at the origin.
  std::array<std::array<float, 16>, 8> matrices;
  std::array<const float*, 8> parts;
  std::array<int32_t, 8> parents;
  for (int i = 0; i < 8; ++i) {
    matrices[i] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Part i is shifted 7 * i along x, up to 49 for part 7, so contacts on different parts meet
    // different transforms.
    matrices[i][12] = f(i, 7.0f);
    parts[i] = matrices[i].data();
    parents[i] = -1;
  }
  // The model points into the local arrays above, which therefore have to stay alive through all
  // the steps.
  r.rig.world.fixture.model = {0, 8, 8, parts.data(), parents.data(), {0, 0}, 0, nullptr, nullptr};
  std::vector<Actor*> conveyors, ribbons;
  for (uint32_t i = 0; i < 20; ++i) {
    ConveyorParams p;
    conveyor_params_default(&p);
    p.speed = f(20 + 13 * i, 1.5f);
    // The remainders give a mix of signs and zeros: conveyor 3 gets 3 * -0.173 and 3 * -0.59,
    // while conveyor 0 gets zero for both rates.
    p.rate_u = f(i % 7, i % 2 ? -0.173f : 0.061f);
    p.rate_v = f(i % 5, i % 3 ? 0.37f : -0.59f);
    for (uint32_t k = 0; k < CONVEYOR_FLAG_PARTS; ++k) p.flags[k] = (int32_t)((i + k) % 3 == 0);
    Actor* a = nullptr;
    *ok = *ok && conveyor_create(&a, &r.rig.context, r.rig.object(), &p) == 0;
    conveyors.push_back(a);
  }
  for (uint32_t i = 0; i < 16; ++i) {
    Actor* a = r.make(16, i % 4 == 3 ? 0.5f : 0.0f);
    *ok = *ok && a;
    ribbons.push_back(a);
  }
  std::vector<uint64_t> digests;
  // A failure clears ok and ends the loop after the current step, which leaves fewer than 60
  // digests.
  for (uint32_t step = 0; step < 60 && *ok; ++step) {
    *ok = r.rig.update_bucket(1) == 0;
    uint64_t h = 0xCBF29CE484222325ull;
    for (Actor* a : conveyors) {
      const ConveyorActor* k = conveyor_of(a);
      h = fnv(h, &k->offset_u, 4);
      h = fnv(h, &k->offset_v, 4);
    }
    for (Actor* a : ribbons) {
      const RibbonSim& s = ribbon_of(a)->sim;
      h = fnv(h, s.segments, sizeof(RibbonSegment) * (size_t)s.count);
    }
    for (uint32_t rider = 0; rider < 6; ++rider) {
      for (uint32_t t = 0; t < 5; ++t) {
        // For step 2, rider 1 and t = 3, n is 14 + 31 + 33 = 78: ribbon 14, part 5 and segment 15.
        uint32_t n = step * 7 + rider * 31 + t * 11;
        bool ribbon = t >= 3;
        Actor* a = ribbon ? ribbons[n % 16] : conveyors[n % 20];
        const WorldObject* o = actor_object(a);
        ControllerContact contact = {};
        contact.part = (int32_t)(n % 9) - 1;
        // Runs from -1 to 29 although a ribbon has 16 segments, and the session still demands an
        // answer of 0 for each contact.
        contact.segment = (int32_t)(n % 31) - 1;
        float impulse[4] = {f(n % 17, 30.0f), f(n % 5, -20.0f), f(n % 23, -90.0f), 0.0f};
        for (int i = 0; i < 3; ++i) {
          contact.point[i] = x87_store_f32(x87_add_f32(x87_load_f32(o->lit.transform[12 + i]),
                                                       f((n * (i + 3)) % 97, 7.25f)));
          contact.axis[i] = f((n + 5 * i) % 4, 0.5f);
          contact.velocity[i] = f(rider, 10.0f);
        }
        int rc = actor_motion_get(a, &contact);
        // The push needs the contact as actor_motion_get filled it in, so it is skipped when that
        // call fails.
        if (rc == 0 && ribbon) rc = ribbon_contact_apply(a, &contact, impulse);
        *ok = *ok && rc == 0;
        h = fnv(h, &rc, sizeof rc);
        h = fnv(h, contact.velocity, 12);
        h = fnv(h, contact.angular, 12);
      }
    }
    digests.push_back(h);
  }
  // The actors are retired while the conveyor ops are still installed and the model's arrays still
  // exist.
  r.rig.retire_everything();
  actor_kind_ops_install(CONVEYOR_KIND, before);
  return digests;
}

TEST(MovingSurfaceSession, TwoRunsGiveTheSameDigestsEveryStep) {
  bool ok1 = false, ok2 = false;
  std::vector<uint64_t> a = run_session(&ok1);
  std::vector<uint64_t> b = run_session(&ok2);
  ASSERT_TRUE(ok1);
  ASSERT_TRUE(ok2);
  ASSERT_EQ(a.size(), 60u);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "step " << i;
  // Equal digests would prove little if nothing moved, so the first and last steps must differ.
  EXPECT_NE(a.front(), a.back());
}

}  // namespace
