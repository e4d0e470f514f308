// One 90 Hz step of a race of six riders as far as the pieces can be driven together
// outside the product: the simulation step's own work (staging, leases, packets, claim,
// prepare, commit, finish) for six riders, and inside its world step:
// - riders: both ground physics stages of six real riders (bodies, controls, tuning,
//   spheres and ground contacts over a slope of 512 triangles with the test world's
//   queries), as the ground stage benchmark builds them;
// - actors: the actor world step over 2,000 registered actors (200 following others;
//   their kinds' own steps are empty);
// - world: the octree moves of the six riders and of the 200 moving actors in a tree that
//   holds all 2,006 boxes over a 200 km square;
// - contacts: each rider's impact gather and pick over 64 touching wall objects with real
//   collision tests;
// - scripts: a dispatch round of 32 events over 20 tasks with 50-instruction handlers.
// Its split is printed as counters, in seconds per step. The whole is judged against 10%
// of the 11.1 ms step (1.11 ms).
//
// What this does not drive: the step's own riders are still the simulation doubles'
// scripted riders (the real riders above run beside them inside the world step, not
// through the player frame), the riders' air, grind and crash stages and computer
// decisions, actor kinds with their own physics, and sound; each has its own benchmark
// beside its folder.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <chrono>
#include <memory>
#include <vector>

#include "game/actors/physics_rate.h"
#include "game/actors/world_step.h"
#include "game/loop/sim_step.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/physics/ground_stage.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"
#include "tests/support/actor_doubles.h"
#include "tests/support/collision_builders.h"
#include "tests/support/ground_rig.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_contact_rig.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/sim_doubles.h"
#include "tests/support/split_mix.h"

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

// Six real riders on a slope, both ground stages a step (placed again every 300 steps,
// outside the timed span, before they run off the slope).
struct Riders {
  GroundRig rig;
  std::unique_ptr<GroundRider> riders[6];
  PhysicsStepRate rate = {};
  uint32_t steps = 0;
  uint64_t grounded = 0;  // riders still in the ground mode after a step, summed
  uint64_t number = 0;  // the 90 Hz stages tell the steps of a 60 Hz frame by it (from 1)
  Riders() {
    ground_rig_install(&rig);
    ground_slope_field(&rig.world, 12.0f, 16, 2000.0f);
    physics_rate_init(&rate, PHYSICS_RATE_90);
    for (int i = 0; i < 6; ++i) riders[i] = ground_rider_build(i);
    place();
  }
  ~Riders() { ground_rig_uninstall(&rig); }
  void place() {
    for (int i = 0; i < 6; ++i) {
      ground_rider_place(riders[i].get(), -1000.0f + 400.0f * (float)i, -12000.0f, 12000.0f * 0.21255656f,
                         800.0f + 100.0f * (float)i);
      riders[i]->rider->ground.free_flight = 0;
      riders[i]->rider->path.path_heading = 1.5707964f;
      riders[i]->body->control_block[0].value = i % 2 ? 0.3f : -0.3f;
    }
    steps = 0;
  }
  int step() {
    int rc = 0;
    ++number;
    for (int i = 0; i < 6 && rc == 0; ++i)
      rc = ground_physics_first_at(riders[i]->rider.get(), &riders[i]->pctx, &rate, number);
    for (int i = 0; i < 6 && rc == 0; ++i)
      rc = ground_physics_second_at(riders[i]->rider.get(), &riders[i]->pctx, &rate, number);
    ++steps;
    for (int i = 0; i < 6; ++i) grounded += riders[i]->rider->mode.mode == 0;
    return rc;
  }
  const float* position(int i) const { return riders[i]->body->position; }
};

// Every actor's and rider's box in one octree; a step moves the 206 that move.
struct Octree {
  struct Thing {
    OctreeLink link{};
    float box[8];
  };
  WorldOctree tree;
  std::vector<Thing> things = std::vector<Thing>(2006);
  float drift = 3.0f;
  bool ok = true;
  static void box_at(float b[8], float x, float y, float z, float r) {
    const float v[8] = {x - r, y - r, z - r, 1, x + r, y + r, z + r, 1};
    for (int i = 0; i < 8; ++i) b[i] = v[i];
  }
  Octree() {
    world_octree_init(&tree);
    SplitMix64 rng{7};
    for (Thing& th : things) {
      box_at(th.box, (float)rng.below(200000) - 100000.0f, (float)rng.below(200000) - 100000.0f,
             (float)rng.below(4000), 50.0f + (float)rng.below(200));
      ok = ok && world_octree_insert(&tree, &th.link, 0, th.box);
    }
  }
  ~Octree() { world_octree_destroy(&tree); }
  int move(Thing& th, const float next[8]) {
    int detached = 0;
    if (!world_octree_move(&tree, &th.link, 0, th.box, next, &detached)) return 22;
    for (int i = 0; i < 8; ++i) th.box[i] = next[i];
    return 0;
  }
  // The 200 moving actors drift a few units; the riders' boxes follow their bodies.
  int step(const Riders& riders) {
    int rc = 0;
    for (uint32_t i = 0; i < 200 && rc == 0; ++i) {
      Thing& th = things[i * 10];
      float next[8];
      for (int k = 0; k < 8; ++k) next[k] = th.box[k];
      next[0] += drift, next[4] += drift, next[1] -= drift, next[5] -= drift;
      rc = move(th, next);
    }
    drift = -drift;
    for (int r = 0; r < 6 && rc == 0; ++r) {
      const float* p = riders.position(r);
      float next[8];
      box_at(next, p[0], p[1], p[2], 120.0f);
      rc = move(things[2000 + (size_t)r], next);
    }
    return rc;
  }
};

struct World {
  Riders riders;
  Actors actors{2000};
  Octree octree;
  Impacts impacts;
  Scripts scripts;
  double rider_s = 0, actor_s = 0, octree_s = 0, impact_s = 0, script_s = 0;
  int error = 0;
};

void world_step_hook(SimRig* rig) {
  World* w = static_cast<World*>(rig->world_data);
  const Clock::time_point t0 = Clock::now();
  int rc = w->riders.step();
  const Clock::time_point t1 = Clock::now();
  if (rc == 0) rc = w->actors.step();
  const Clock::time_point t2 = Clock::now();
  if (rc == 0) rc = w->octree.step(w->riders);
  const Clock::time_point t3 = Clock::now();
  if (rc == 0) rc = w->impacts.six_riders();
  const Clock::time_point t4 = Clock::now();
  if (rc == 0) rc = w->scripts.round();
  const Clock::time_point t5 = Clock::now();
  w->rider_s += seconds(t0, t1);
  w->actor_s += seconds(t1, t2);
  w->octree_s += seconds(t2, t3);
  w->impact_s += seconds(t3, t4);
  w->script_s += seconds(t4, t5);
  if (rc != 0 && w->error == 0) w->error = rc;
}

void whole_step_six_riders(benchmark::State& state) {
  std::unique_ptr<World> world(new World());
  if (!world->actors.ok || !world->scripts.ok || !world->octree.ok) {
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
    if (world->riders.steps == 300) {
      state.PauseTiming();
      world->riders.place();
      state.ResumeTiming();
    }
    ++step;
    r->now = r->base + kPeriod * step + 1;
    sim_rig_feed(r, r->now);
    int32_t stepped = 0;
    const Clock::time_point t0 = Clock::now();
    const int rc = sim_step_run(r->ctx, &stepped);
    total_s += seconds(t0, Clock::now());
    if (rc != 0 || stepped == 0 || world->error != 0) {
      fprintf(stderr, "whole step: step %llu failed: run=%d stepped=%d world=%d\n", (unsigned long long)step, rc,
              (int)stepped, world->error);
      state.SkipWithError("step failed");
      return;
    }
  }
  const double n = (double)state.iterations();
  state.counters["budget_s"] = 0.00111;
  state.counters["riders_s"] = world->rider_s / n;
  state.counters["actors_s"] = world->actor_s / n;
  state.counters["octree_s"] = world->octree_s / n;
  state.counters["impacts_s"] = world->impact_s / n;
  state.counters["scripts_s"] = world->script_s / n;
  const double parts = world->rider_s + world->actor_s + world->octree_s + world->impact_s + world->script_s;
  state.counters["sim_own_s"] = (total_s - parts) / n;
  state.counters["step_s"] = total_s / n;
  state.counters["riders_grounded"] = (double)world->riders.grounded / n;
}
BENCHMARK(whole_step_six_riders)->Unit(benchmark::kMicrosecond);

}  // namespace
