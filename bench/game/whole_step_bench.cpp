// One 90 Hz step of a race of six riders as far as the pieces can be driven together
// outside the product: the simulation step's own work (staging, leases, packets, claim,
// prepare, commit, finish) for six riders, and inside its world step the actor world step
// over 2,000 registered actors (200 following others; their kinds' own steps are empty),
// each rider's impact gather and pick over 64 touching wall objects with real collision
// tests, and a script dispatch round of 32 events over 20 tasks with 50-instruction
// handlers. Its split is printed as counters, in seconds per step. The whole is judged
// against 10% of the 11.1 ms step (1.11 ms).
//
// What this does not drive: rider bodies, controls and physics stepped through the rider
// modules (the step's riders are the simulation doubles' scripted riders), actor kinds with
// their own physics, and terrain contacts; each has its own benchmark beside its folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "game/actors/world_step.h"
#include "game/loop/sim_step.h"
#include "game/rider/contact/world_impacts.h"
#include "host/common/status.h"
#include "tests/support/actor_doubles.h"
#include "tests/support/collision_builders.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_contact_rig.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/sim_doubles.h"

namespace {

const uint64_t kPeriod = 11111112ull;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Actor kinds whose own steps are empty: the registry's and world step's work only.
int noop_retire(Actor*, int* done) { return *done = 1, 0; }
int noop(Actor*) { return 0; }
int noop_update(Actor*, const EffectUpdateRecord*, int, float) { return 0; }
int noop_draw(Actor*, void*, void*, void*) { return 0; }
int noop_pre_step(Actor*, const PhysicsStepRate*) { return 0; }
int no_motion(Actor*, float** v, uint32_t* n) { return *v = nullptr, *n = 0, 0; }
int noop_contact(Actor*, void*, float*, float) { return 0; }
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
const ActorKindOps kNoop = {noop_retire,  noop,          noop_update,   noop_draw,
                            noop_pre_step, no_motion,    noop_contact,  controller_of,
                            noop_controller_step, noop_stage, noop_references, noop_part, noop_motion_get, no_swing};

struct Actors {
  ActorWorldDouble neighbours;
  WorldFixture fixture;
  NativeActor* engine = nullptr;
  ActorRegistryContext context = {};
  ActorRegistry registry = {};
  int step_context = 0, module_step = 0, world = 0, course = 0, owner = 0;
  PhysicsStepRate rate = {};
  std::vector<std::unique_ptr<TestActor>> actors;
  const ActorKindOps* before = nullptr;
  bool ok = false;
  explicit Actors(uint32_t n) {
    actor_world_double_install(&neighbours);
    before = actor_kind_ops_install(2, &kNoop);
    int error = 0;
    native_actor_create(&engine, &error);
    context = {engine, &step_context, &module_step, nullptr};
    actor_registry_open(&registry, &context);
    physics_rate_init(&rate, PHYSICS_RATE_90);
    for (uint32_t i = 0; i < n; ++i) {
      actors.push_back(std::make_unique<TestActor>());
      test_actor_init(actors.back().get(), 2, fixture.add());
      actor_register(&registry, &actors.back()->actor, 0, 4);
    }
    for (uint32_t i = 0; i < 200; ++i)
      test_actor_follow(at(i * 10), actor_object(&at(i * 10 + 5)->actor), &world, &course);
    ok = actor_registry_stepping_begin(&registry, &owner, 90) == 0;
  }
  TestActor* at(uint32_t i) { return actors[actors.size() - 1 - i].get(); }
  int step() {
    int done = 0;
    return world_step(&registry, &owner, &step_context, &world, &module_step, &course, &rate, &done);
  }
  ~Actors() {
    for (auto& t : actors) actor_unlink(&t->actor);
    registry.stepping_rate = 0;
    actor_kind_ops_install(2, before);
    actor_world_double_uninstall(&neighbours);
    int error = 0;
    native_actor_destroy(&engine, &error);
  }
};

// 64 wall objects about the origin, all touching each rider's spheres.
struct Impacts {
  ContactCacheRig rig;
  ContactNeighboursDouble n;
  std::vector<std::unique_ptr<CollisionObjectRig>> walls;
  int base = 0;
  RiderCollisionWorld world = {nullptr, &base};
  CollisionSpheres spheres;
  float reference[4] = {0, 0, 0, 0};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<CollisionQuery> q{new CollisionQuery()};
  Impacts() {
    for (int i = 0; i < 64; ++i) {
      walls.emplace_back(new CollisionObjectRig());
      CollisionObjectRig* w = walls.back().get();
      collision_object_rig(w, COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
      const float t[3] = {(float)(i % 8) * 10.0f, (float)(i / 8) * 10.0f, 0}, lo[3] = {-50, -50, -1},
                  hi[3] = {50, 50, 1};
      collision_object_part(w, -1, t, lo, hi, SURFACE_ID_NONE);
      w->object.draw_key = (uint32_t)i;
      n.materials[{&w->object, -1}] = {1.0f, 0, SURFACE_PUSHES};
      rig.object(&w->object);
    }
    collision_spheres_root(&spheres, 30, 30, 5, 10);
    collision_spheres_add(&spheres, 30, 30, 5, 10);
  }
  int six_riders() {
    int rc = 0;
    for (int r = 0; r < 6 && rc == 0; ++r) {
      rc = rider_impact_gather(rig.cache, &spheres, &world, reference, q.get());
      CollisionHit hit;
      float distance = 0.0f;
      int32_t found = 0;
      if (rc == 0) rc = rider_impact_pick(rider.get(), q.get(), &hit, &distance, &found);
    }
    return rc;
  }
};

// A running count: the sum starts at 0, so each add is of two integers as a handler's
// arithmetic is (an unset register would make every add one of nil, the rare path).
std::vector<uint8_t> handler_50() {
  LunAsm as;
  as.function().load_int(2, 1).load_int(3, 0);
  for (int i = 0; i < 47; ++i) as.op("add", 3, 3, 2);
  as.op("retnil");
  return as.bytes();
}

struct Scripts {
  ScriptCourse c;
  bool ok = false;
  Scripts() {
    c.chunk_override[0] = handler_50();
    std::vector<ScriptTaskLayout> layouts(20);
    for (uint32_t i = 0; i < 20; ++i) {
      layouts[i].id = i + 1;
      layouts[i].items.resize(1);
      layouts[i].handlers[1] = script_fh(1, 0);
      layouts[i].handlers[3 + 1] = script_fh(1, 0);
      layouts[i].items[0].handlers[3 + 1] = script_fh(1, 0);
    }
    c.d.natives.hook = [](RecordingNatives*, ScriptInstance*, uint32_t, ScriptNativeArg*, uint32_t, ScriptValue*) {
      return 0;
    };
    ok = c.build(1, 1, layouts) == 0;
    for (uint32_t i = 0; ok && i < 20; ++i) ok = script_task_start(&c.in, c.task((int32_t)i + 1)) == 0;
    ok = ok && c.dispatch() == 0;
  }
  int round() {
    for (int i = 0; i < 32; ++i) script_event1_post(&c.in);
    return c.dispatch();
  }
};

struct World {
  Actors actors{2000};
  Impacts impacts;
  Scripts scripts;
  double actor_s = 0, impact_s = 0, script_s = 0;
  int error = 0;
};

void world_step_hook(SimRig* rig) {
  World* w = static_cast<World*>(rig->world_data);
  const Clock::time_point t0 = Clock::now();
  int rc = w->actors.step();
  const Clock::time_point t1 = Clock::now();
  if (rc == 0) rc = w->impacts.six_riders();
  const Clock::time_point t2 = Clock::now();
  if (rc == 0) rc = w->scripts.round();
  const Clock::time_point t3 = Clock::now();
  w->actor_s += seconds(t0, t1);
  w->impact_s += seconds(t1, t2);
  w->script_s += seconds(t2, t3);
  if (rc != 0 && w->error == 0) w->error = rc;
}

void whole_step_six_riders(benchmark::State& state) {
  std::unique_ptr<World> world(new World());
  if (!world->actors.ok || !world->scripts.ok) {
    state.SkipWithError("world refused");
    return;
  }
  std::unique_ptr<SimRig, void (*)(SimRig*)> rig = sim_rig_make();
  SimRig* r = rig.get();
  r->feed_period = kPeriod;
  r->world_data = world.get();
  r->on_world_step = world_step_hook;
  sim_rig_add_human(r, nullptr, 0, 0);
  sim_rig_add_human(r, nullptr, 1, 1);
  for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(r, sel);
  r->session->phase = r->session->phase_check = RACE_PHASE_PRERACE;
  r->now = r->base + 1;
  sim_rig_feed(r, r->now);
  int32_t started = 0;
  if (sim_step_request_start(r->ctx, r->base, r->token) != 0 || sim_step_start(r->ctx, &started) != 0 || !started) {
    state.SkipWithError("start failed");
    return;
  }
  uint64_t step = 0;
  double total_s = 0;
  for (auto _ : state) {
    ++step;
    r->now = r->base + kPeriod * step + 1;
    sim_rig_feed(r, r->now);
    int32_t stepped = 0;
    const Clock::time_point t0 = Clock::now();
    const int rc = sim_step_run(r->ctx, &stepped);
    total_s += seconds(t0, Clock::now());
    if (rc != 0 || stepped == 0 || world->error != 0) {
      state.SkipWithError("step failed");
      return;
    }
  }
  const double n = (double)state.iterations();
  state.counters["budget_s"] = 0.00111;
  state.counters["actors_s"] = world->actor_s / n;
  state.counters["impacts_s"] = world->impact_s / n;
  state.counters["scripts_s"] = world->script_s / n;
  state.counters["sim_own_s"] = (total_s - world->actor_s - world->impact_s - world->script_s) / n;
}
BENCHMARK(whole_step_six_riders)->Unit(benchmark::kMicrosecond);

}  // namespace
