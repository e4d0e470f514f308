/*
 * Builds and tears down the registry the actor tests share, and makes the scripted actors that
 * they register in it.
 */
#include "tests/game/actors/actor_rig.h"

#include <gtest/gtest.h>

ActorRig::ActorRig() {
  actor_world_double_install(&neighbours);
  actor_kind_double_install(&kinds);
  int error = 0;
  EXPECT_TRUE(native_actor_create(&engine, &error));
  context = {engine, &step_context, &module_step, nullptr};
  EXPECT_EQ(actor_registry_open(&registry, &context), 0);
  physics_rate_init(&rate90, PHYSICS_RATE_90);
  physics_rate_init(&rate60, PHYSICS_RATE_60);
}

ActorRig::~ActorRig() {
  // Must come before the doubles are uninstalled, since unlinking an actor can still reach the
  // neighbours' effect lists.
  retire_everything();
  actor_kind_double_uninstall(&kinds);
  actor_world_double_uninstall(&neighbours);
  int error = 0;
  native_actor_destroy(&engine, &error);
}

TestActor* ActorRig::make(uint32_t kind, uint32_t group) {
  // Each actor has its own allocation, so pointers handed to tests stay valid when the vector
  // grows.
  actors.push_back(std::make_unique<TestActor>());
  TestActor* t = actors.back().get();
  test_actor_init(t, kind, fixture.add(group));
  return t;
}

TestActor* ActorRig::add(uint32_t bucket, uint32_t klass, uint32_t kind) {
  TestActor* t = make(kind);
  return actor_register(&registry, &t->actor, bucket, klass) == 0 ? t : nullptr;
}

void ActorRig::retire_everything() {
  for (auto& t : actors) {
    t->retire_pending = 0;
    // Runs for unregistered actors too, as tests may leave some unlinked.
    actor_unlink(&t->actor);
    lifetime_token_end(&t->actor.token);  // as the kind's destroy would
  }
  registry.quiescing = 0;
  registry.stepping_rate = 0;
  for (ActorBucket& b : registry.buckets) b = ActorBucket{};
}
