/*
 * Runs the same scripted session of takeovers, push zones and break-aparts twice and requires
 * equal digests at each step. The session derives its inputs from loop counters alone, so a
 * difference between the runs must come from the simulation or from memory it did not set. The
 * actors are created first; after that each step sets the rider inputs, updates two buckets and
 * hashes the resulting world. A failed call clears the ok flag, which is checked before the
 * digests are compared.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/float/x87.h"
#include "tests/support/script_actor_rig.h"
#include "tests/support/step_digest.h"

namespace {

// 500 objects taken over from movers (each adopting a fixed controller, with lifetimes and
// end modes that vary), 200 push zones of every mode touched by six riders, and 50 objects
// broken apart; every actor updated once per step for 150 steps. One digest per step of
// every object's transform, state and actor, every part, and every push handed out.
std::vector<uint64_t> run_session(bool* ok) {
  ScriptActorRig rig(false);
  *ok = rig.ok;
  std::vector<WorldObject*> objects;
  for (uint32_t i = 0; i < 500; ++i) {
    WorldObject* o = rig.object();
    objects.push_back(o);
    TestActor* t = rig.source(o, 4, 3);
    if (!t) {
      *ok = false;
      break;
    }
    t->has_controller = true;
    t->controller.type = CONTROLLER_FOLLOW;
    memcpy(t->controller.transform, o->lit.transform, 64);
    // Heights and parameters cycle with different periods to mix the cases. Object 10, for
    // example, gets 10 here, then a lifetime of 1 * 0.25 and the modes 2 and 1.
    t->controller.transform[13] = x87_u32_to_f32(i % 13);
    Actor* a = nullptr;
    BasicTakeoverParams p = {WORLD_HANDLE_SELF, x87_store_f32(x87_mul_f32(x87_u32_to_f32(i % 9), 0.25f)),
                             (int32_t)(i % 4), (int32_t)(i % 3)};
    *ok = *ok && basic_actor_take_over(&a, &rig.context, o, &p) == 0;
  }
  std::vector<WorldObject*> zones;
  for (uint32_t i = 0; i < 200; ++i) {
    WorldObject* o = rig.object();
    objects.push_back(o);
    zones.push_back(o);
    Actor* a = nullptr;
    // Every seventh zone takes -0.5 in place of 1, and zones whose index is a multiple of 6 get an
    // all-zero vector.
    PushZoneParams p = {i % 3, x87_u32_to_f32(i % 5), i % 7 == 0 ? -0.5f : 1.0f, x87_u32_to_f32(20 + i % 30),
                        {x87_u32_to_f32(i % 2), x87_u32_to_f32(i % 3), 0.0f}};
    *ok = *ok && push_zone_create(&a, &rig.context, o, &p) == 0;
  }
  std::vector<Actor*> breaks;
  for (uint32_t i = 0; i < 50; ++i) {
    WorldObject* o = rig.object();
    objects.push_back(o);
    BreakApartParams p = {};
    p.end_mode = (int32_t)(i % 3);
    p.gravity = 1.0f;
    // Lives run from 0.5 to 2.0 in steps of 0.5.
    p.life = x87_store_f32(x87_mul_f32(x87_u32_to_f32(1 + i % 4), 0.5f));
    p.ranges[0] = p.ranges[1] = p.ranges[2] = 300.0f;
    p.spin = 45.0f;
    p.source = WORLD_HANDLE_SELF;
    p.source_part = -1;
    Actor* a = nullptr;
    *ok = *ok && break_apart_create(&a, &rig.context, o, &p, nullptr) == 0;
    breaks.push_back(a);
  }
  rig.world.doubles.rider_count = 6;
  std::vector<uint64_t> digests;
  for (uint32_t step = 0; step < 150; ++step) {
    for (uint32_t r = 0; r < 6; ++r) {
      rig.world.doubles.velocities[r][0] = x87_u32_to_f32((step * 7 + r * 31) % 400);
      rig.world.doubles.velocities[r][1] = x87_u32_to_f32((step * 3 + r * 17) % 300);
      std::vector<uint32_t>& list = rig.world.doubles.touched[r];
      list.clear();
      // Each rider touches eight different zones, written as pairs of a handle and 0. At step 0
      // rider 1 has zones 29, 40 and so on up to 106, and the set moves on by one zone per step.
      for (uint32_t k = 0; k < 8; ++k) list.insert(list.end(), {rig.handle_of(zones[(step + r * 29 + k * 11) % 200]), 0});
    }
    // Cleared before the update, so the digest holds only the pushes of this step.
    rig.world.doubles.pushes.clear();
    int rc1 = rig.update_bucket(1);
    int rc8 = rig.update_bucket(8);
    *ok = *ok && rc1 == 0 && rc8 == 0;
    // The hash starts from the same value at each step, so the first unequal digest marks the step
    // where the worlds parted.
    uint64_t h = 0xCBF29CE484222325ull;
    for (WorldObject* o : objects) {
      h = fnv(h, o->lit.transform, 64);
      h = fnv(h, &o->lit.state, 4);
      // An object without an actor hashes as 99, 99, 0, so the step at which an actor leaves shows
      // in the digest. The actor's address is left out because it may differ between runs.
      uint32_t who[3] = {o->actor ? o->actor->kind : 99u, o->actor ? o->actor->klass : 99u,
                         o->actor ? o->actor->id : 0u};
      h = fnv(h, who, sizeof who);
      // The cast is valid only for this kind, so it must be checked before the fields below are
      // read.
      if (o->actor && o->actor->kind == GENERIC_ACTOR_KIND) {
        GenericActor* g = reinterpret_cast<GenericActor*>(o->actor);
        if (g->parts) {
          h = fnv(h, g->parts, g->part_count * sizeof(BreakPart));
        }
        h = fnv(h, &g->life, 4);
        h = fnv(h, &g->countdown, 4);
      }
    }
    for (auto& p : rig.world.doubles.pushes) {
      h = fnv(h, &p.first, 4);
      h = fnv(h, p.second.data(), 16);
    }
    digests.push_back(h);
  }
  return digests;
}

TEST(ScriptActorSession, TwoRunsGiveTheSameDigestsEveryStep) {
  bool ok1 = false, ok2 = false;
  std::vector<uint64_t> a = run_session(&ok1);
  std::vector<uint64_t> b = run_session(&ok2);
  // Two runs that failed in the same way would also agree, so success is required first.
  ASSERT_TRUE(ok1);
  ASSERT_TRUE(ok2);
  ASSERT_EQ(a.size(), 150u);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "step " << i;
  // The world changes as lifetimes run out, zones push and parts fly.
  EXPECT_NE(a.front(), a.back());
}

}  // namespace
