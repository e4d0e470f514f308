/*
 * Measures what world_step costs by itself, and what a pose history lookup costs beside plain
 * matrix products. A StepBench fills a registry with actors of kind 2 whose per-kind operations
 * are stubs, follow links pairs of them, and run_steps opens a stepping period and times one
 * world_step per iteration. The links have to be made before run_steps, so that building them
 * stays outside the timing. The last two benchmarks use no registry and are meant to be compared
 * with each other.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/world_object.h"
#include "game/actors/world_step.h"
#include "tests/support/actor_doubles.h"

namespace {

// Per-kind steps that do nothing, so only the step's own work is measured.
int noop_retire(Actor*, int* done) { return *done = 1, 0; }
int noop(Actor*) { return 0; }
int noop_update(Actor*, const EffectUpdateRecord*, int, float) { return 0; }
int noop_draw(Actor*, void*, void*, void*) { return 0; }
int noop_pre_step(Actor*, const PhysicsStepRate*) { return 0; }
// The comma expression stores a null vector and a count of zero, then returns 0 for success.
int no_motion(Actor*, float** v, uint32_t* n) { return *v = nullptr, *n = 0, 0; }
int noop_contact(Actor*, void*, float*, float) { return 0; }
// The cast holds only because every actor registered here is the actor member of a TestActor; kind
// 2 must not be given to another type while kNoop is installed.
ActorController* controller_of(Actor* a) {
  TestActor* t = reinterpret_cast<TestActor*>(a);
  return t->has_controller ? &t->controller : nullptr;
}
int noop_controller_step(Actor*, const PhysicsStepRate*, int* moved) { return *moved = 0, 0; }
int noop_stage(Actor*, const PhysicsStepRate*) { return 0; }
int noop_references(Actor*, void*, void*) { return 0; }
int noop_part(const Actor*, const WorldObject*, int32_t, float*) { return 0; }
int noop_motion_get(Actor*, void*) { return 0; }
float no_swing(Actor*) { return 0.0f; }
// The initialiser is positional, so the entries must keep the order of the fields in ActorKindOps.
const ActorKindOps kNoop = {noop_retire,  noop,          noop_update,   noop_draw,
                            noop_pre_step, no_motion,    noop_contact,  controller_of,
                            noop_controller_step, noop_stage, noop_references, noop_part, noop_motion_get, no_swing};

struct StepBench {
  ActorWorldDouble neighbours;
  WorldFixture fixture;
  NativeActor* engine = nullptr;
  ActorRegistryContext context = {};
  ActorRegistry registry = {};
  // These serve through their addresses: run_steps must hand world_step the same step_context and
  // module_step that the registry's context was built with.
  int step_context = 0, module_step = 0, world = 0, course = 0, owner = 0;
  PhysicsStepRate rate = {};
  std::vector<std::unique_ptr<TestActor>> actors;
  const ActorKindOps* before = nullptr;

  explicit StepBench(uint32_t n) {
    actor_world_double_install(&neighbours);
    before = actor_kind_ops_install(2, &kNoop);
    int error = 0;
    native_actor_create(&engine, &error);
    context = {engine, &step_context, &module_step, nullptr};
    actor_registry_open(&registry, &context);
    physics_rate_init(&rate, PHYSICS_RATE_90);
    for (uint32_t i = 0; i < n; ++i) {
      // Each actor has its own allocation, so the pointer given to actor_register stays valid when
      // the vector grows.
      actors.push_back(std::make_unique<TestActor>());
      test_actor_init(actors.back().get(), 2, fixture.add());
      actor_register(&registry, &actors.back()->actor, 0, 4);
    }
  }
  // The actor at gather position i (the list runs from the highest id).
  TestActor* at(uint32_t i) { return actors[actors.size() - 1 - i].get(); }
  void follow(uint32_t follower, uint32_t parent) {
    test_actor_follow(at(follower), actor_object(&at(parent)->actor), &world, &course);
  }
  ~StepBench() {
    // The destructor body runs before the members are destroyed, so the actors leave the registry
    // while their memory still exists.
    for (auto& t : actors) actor_unlink(&t->actor);
    // run_steps begins a stepping period and does not end it; the rate is cleared by hand here.
    registry.stepping_rate = 0;
    actor_kind_ops_install(2, before);
    actor_world_double_uninstall(&neighbours);
    int error = 0;
    native_actor_destroy(&engine, &error);
  }
};

void run_steps(benchmark::State& state, StepBench* b) {
  // If this is refused, SkipWithError keeps the loop below from running any iteration, so no
  // return is needed.
  if (actor_registry_stepping_begin(&b->registry, &b->owner, 90) != 0) state.SkipWithError("begin refused");
  for (auto _ : state) {
    int done = 0;
    int rc = world_step(&b->registry, &b->owner, &b->step_context, &b->world, &b->module_step, &b->course, &b->rate,
                        &done);
    if (rc != 0) state.SkipWithError("world step failed");
    benchmark::DoNotOptimize(done);
  }
}

// The time per step against the 11.1 ms step budget: the step's own work must stay under
// 5% (555 us), and under 10% (1110 us) for the long chain.

// 2,000 actors, 200 of them following one of the others.
void BM_WorldStepTwoThousand(benchmark::State& state) {
  StepBench b(2000);
  // Follower 0 takes 5 as parent, 10 takes 15, up to 1990 and 1995. No parent is itself a
  // follower, so every chain is one link deep.
  for (uint32_t i = 0; i < 200; ++i) b.follow(i * 10, i * 10 + 5);
  run_steps(state, &b);
}
BENCHMARK(BM_WorldStepTwoThousand)->Unit(benchmark::kMicrosecond);

// One chain of 2,000 in reverse gather order: each actor follows the next one.
void BM_WorldStepReverseChain(benchmark::State& state) {
  StepBench b(2000);
  // The last link is 1998 to 1999; actor 1999 follows nothing and ends the chain.
  for (uint32_t i = 0; i + 1 < 2000; ++i) b.follow(i, i + 1);
  run_steps(state, &b);
}
BENCHMARK(BM_WorldStepReverseChain)->Unit(benchmark::kMicrosecond);

// Pose history over 64 parts against 64 plain 4x4 products: within 3x.
void BM_PoseHistorySelect(benchmark::State& state) {
  std::vector<float> parts(64 * 16, 0.0f);
  // Elements 0, 5, 10 and 15 of each matrix are its diagonal, so every part starts as the
  // identity.
  for (uint32_t p = 0; p < 64; ++p)
    for (int d = 0; d < 4; ++d) parts[16 * p + 5 * d] = 1.0f;
  PoseHistory* h = nullptr;
  PoseRequest req = {{1, 1}, 2, 90, 2, 0.5f};
  for (auto _ : state) {
    const float* out = nullptr;
    // A new step number and a changed first part on each pass keep the request from repeating the
    // previous one.
    ++req.step_counter;
    parts[12] = (float)(req.step_counter & 7);
    pose_history_select(&h, &req, parts.data(), 64, &out);
    benchmark::DoNotOptimize(out);
  }
  pose_history_free(&h);
}
BENCHMARK(BM_PoseHistorySelect);

void BM_SixtyFourProducts(benchmark::State& state) {
  // The products go to a separate array, so the inputs stay at 0.5 and the values don't grow from
  // one iteration to the next.
  std::vector<float> parts(64 * 16, 0.5f), out(64 * 16);
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  for (auto _ : state) {
    for (uint32_t p = 0; p < 64; ++p) mat4_mul(out.data() + 16 * p, parts.data() + 16 * p, m);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SixtyFourProducts);

}  // namespace
