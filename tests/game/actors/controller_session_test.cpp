/*
 * Runs a crowded course through the world step and checks that the simulation is repeatable to the
 * bit. One function builds the whole world, steps it, hashes the state after each step and tears
 * everything down; the test calls it twice and compares the two lists. Since nothing built in one
 * run is handed to the next, a difference points at state that leaks between runs or at a result
 * that depends on addresses or order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/controller.h"
#include "game/actors/rigid_body.h"
#include "game/actors/world_step.h"
#include "host/runtime/native_actor.h"
#include "tests/support/controller_doubles.h"
#include "tests/support/step_digest.h"

namespace {

const float kOrigin[3] = {0, 0, 0};

// A course of a 64-car train, 50 movers and 20 rigid bodies on flat ground, stepped at
// 90 per second through the world step; one digest of every transform per step.
std::vector<uint64_t> run_session(uint32_t steps) {
  ControllerRig rig;
  ControllerKinds kinds;
  controller_kinds_install(&kinds);
  NativeActor* engine = nullptr;
  // The last three serve only as addresses, and the registry and world_step must be given the same
  // ones.
  int error = 0, step_context = 0, module_step = 0, owner = 0;
  EXPECT_TRUE(native_actor_create(&engine, &error));
  ActorRegistryContext context = {engine, &step_context, &module_step, nullptr};
  ActorRegistry registry = {};
  EXPECT_EQ(actor_registry_open(&registry, &context), 0);
  const float step[3] = {100, 25, 0};
  uint32_t loop = rig.add_spline(40, kOrigin, step);

  OwnerActor* train = rig.add(6);
  // 64 cars use up the pool, so no second train would fit.
  SplineTrainSpec spec = {WORLD_HANDLE_SELF, loop, 3, 54.0f, 5.0f, 0.0f, {0, 0, 0, 0}, 1, 64};
  EXPECT_EQ(controller_attach_spline_train(&rig.context, actor_object(&train->actor), &spec), 0);
  std::vector<OwnerActor*> all = {train};
  for (uint32_t i = 0; i < 50; ++i) {
    OwnerActor* m = rig.add(6);
    // i % 5 runs through the end modes 0 to 4 and i % 4 through four orientations, while the
    // speeds go from 20 to 69.
    SplineMoverSpec ms = {WORLD_HANDLE_SELF, loop, i % 5, i % 4, 20.0f + i, 1.0f * i, 30.0f * i, 15.0f, 1, 0.5f, 1.0f};
    EXPECT_EQ(controller_attach_spline(&rig.context, actor_object(&m->actor), &ms), 0);
    all.push_back(m);
  }
  for (uint32_t i = 0; i < 20; ++i) {
    OwnerActor* b = rig.add(6);
    WorldObject* o = actor_object(&b->actor);
    // Heights from 30 to 163, so the bodies do not all reach the ground at the same step.
    o->lit.transform[14] = 30.0f + 7.0f * i;
    RigidBodySpec bs = {WORLD_HANDLE_SELF, 1.0f + 9.0f * i, 0.0f};
    RigidContactRecord contact = {o, &rig.doubles.block, 0};
    RigidHitRecord hit = {{150.0f - 10.0f * i, 20.0f * i, 0, 0}, {0.1f * i, -0.05f * i, 0.2f, 0}, 1.0f};
    EXPECT_EQ(controller_attach_rigid_body(&rig.context, o, &bs, &contact, &hit), 0);
    all.push_back(b);
  }
  for (OwnerActor* a : all) EXPECT_EQ(actor_register(&registry, &a->actor, 0, 0), 0);
  // The rate must agree with rate90, which is passed to world_step below.
  EXPECT_EQ(actor_registry_stepping_begin(&registry, &owner, 90), 0);

  std::vector<uint64_t> digests;
  for (uint32_t s = 0; s < steps; ++s) {
    int done = 0;
    int rc = world_step(&registry, &owner, &step_context, &rig.world, &module_step, &rig.course, &rig.rate90, &done);
    EXPECT_EQ(rc, 0) << "step " << s;
    // A failed step ends the run early, which shows as a list shorter than asked for.
    if (rc != 0) break;
    // The 64-bit FNV starting value. It is set anew for each step, so the first differing digest
    // names the step where two runs part.
    uint64_t h = 0xCBF29CE484222325ull;
    for (OwnerActor* a : all) {
      ActorController* c = rig.controller(a);
      h = fnv(h, actor_object(&a->actor)->lit.transform, 64);
      if (c->type == CONTROLLER_SPLINE_TRAIN)
        for (uint64_t i = 0; i < c->sample_count; ++i) h = fnv(h, c->objects[i]->lit.transform, 64);
      // Only the bytes of the body before body_inverse_inertia are hashed; a field placed after it
      // does not count towards the digest.
      if (c->body) h = fnv(h, c->body, offsetof(RigidBody, body_inverse_inertia));
    }
    digests.push_back(h);
  }
  // The actors leave the registry before the rig releases them, so it is never left linking to
  // freed ones.
  for (OwnerActor* a : all) actor_unlink(&a->actor);
  registry.stepping_rate = 0;
  for (ActorBucket& b : registry.buckets) b = ActorBucket{};
  rig.release_all();
  controller_kinds_uninstall(&kinds);
  native_actor_destroy(&engine, &error);
  return digests;
}

TEST(ControllerSession, TwoRunsGiveTheSameDigestAtEveryStep) {
  std::vector<uint64_t> first = run_session(90);
  std::vector<uint64_t> second = run_session(90);
  // Two runs that broke off at the same step would compare equal, so the length is checked first;
  // it also guards the indexing below.
  ASSERT_EQ(first.size(), 90u);
  EXPECT_EQ(first, second);
  // Something moves from step to step.
  EXPECT_NE(first[0], first[1]);
  // Still moving at the end, so the equality is not that of a world at rest.
  EXPECT_NE(first[88], first[89]);
}

}  // namespace
