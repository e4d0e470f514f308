// A registry on this thread over scripted neighbours and scripted actors.
#pragma once

#include <memory>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/physics_rate.h"
#include "game/actors/world_step.h"
#include "tests/support/actor_doubles.h"

struct ActorRig {
  ActorWorldDouble neighbours;
  ActorKindDouble kinds;
  WorldFixture fixture;
  NativeActor* engine = nullptr;
  ActorRegistryContext context = {};
  ActorRegistry registry = {};
  int step_context = 0, module_step = 0, world = 0, course = 0, effects = 0, owner = 0;
  PhysicsStepRate rate90 = {}, rate60 = {};
  std::vector<std::unique_ptr<TestActor>> actors;

  ActorRig();
  ~ActorRig();
  // A bound actor of the kind with an object of its own (group as given).
  TestActor* make(uint32_t kind = 6, uint32_t group = 0);
  // Made and registered; null when the registration failed.
  TestActor* add(uint32_t bucket, uint32_t klass = 0, uint32_t kind = 6);
  int begin() { return actor_registry_stepping_begin(&registry, &owner, 90); }
  int step(int* done) {
    return world_step(&registry, &owner, &step_context, &world, &module_step, &course, &rate90, done);
  }
  // Retires everything left so the registry can close.
  void retire_everything();
};
