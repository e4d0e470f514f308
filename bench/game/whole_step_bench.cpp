// One 90 Hz step of a race of six riders as far as the pieces can be driven together
// outside the product: the simulation step's own work (staging, leases, packets, claim,
// prepare, commit, finish) for six riders, with
// - riders: six real riders stepped through the player frame's split entries (a
//   step-owned frame begun under the module's lock, the riders captured in frame order,
//   the physics stage, the frame ended and the staged step handed over): the rider stage
//   chain's preframe, input, control dispatch and settle, animation rate and look, both
//   ground physics stages over a slope of 512 triangles with the ground rig's queries, pose
//   publication into the riders' timelines, contacts and the air blend;
// and inside its world step:
// - actors: the actor world step over 2,000 registered actors (200 following others;
//   their kinds' own steps are empty);
// - world: the octree moves of the six riders and of the 200 moving actors in a tree that
//   holds all 2,006 boxes over a 200 km square;
// - contacts: each rider's impact gather and pick over 64 touching wall objects with real
//   collision tests;
// - scripts: a dispatch round of 32 events over 20 tasks with 50-instruction handlers.
// Its split is printed as counters, in seconds of the thread's processor time per step
// (the Time column beside them is wall time). The whole is judged against 10%
// of the 11.1 ms step (1.11 ms).
//
// What this does not drive: computer decisions, the air, board and handplant bodies (built
// in the product's assembly, above this folder), actor kinds with their own physics, and
// sound; each has its own benchmark beside its folder. The stand-ins are listed below.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

#include "game/actors/physics_rate.h"
#include "game/actors/world_step.h"
#include "game/loop/sim_step.h"
#include "game/rider/contact/world_impacts.h"
#include "game/loop/game_module.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/physics_phases.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/player_frame.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/record/rider_record.h"
#include "game/tuning/rider_tuning.h"
#include "gfx/model/model_pose.h"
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
// The split is timed in the calling thread's processor time where the system gives it: on
// the shared build machine a loaded core stretches wall time two to three times, and the
// figures would then say more about the neighbours than about the step.
#if !defined(_WIN32)
struct Clock {
  using time_point = double;
  static time_point now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
  }
};
double seconds(double a, double b) { return b - a; }
#else
using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
#endif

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
    for (auto& t : actors) {
      actor_unlink(&t->actor);
      actor_unbind(&t->actor);  // ends its lifetime token
    }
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

// Six real riders on a slope of 512 triangles, stepped by the player frame's split
// entries. Placed again every 300 steps, outside the timed span, before they run off the
// slope.
//
// Stand-ins for neighbours that are not built here (each answers at once):
// - the controllers' samples: a human packs its staged input through the rig's channels,
//   a computer gives a fixed word (no computer decisions);
// - the cruise handler of the control dispatch: the landed one's recovery check leaves the
//   submode through the animation player these riders lack;
// - the animation advance and pose apply (no animation bank), the world frame, replay
//   tick, reference bone, attribute update, controller slot, wait and fade, layer kind and
//   look channels of the stage steps, and the nearby cache's lighting;
// - the frame's render settings (the world frame), its watchers taken as present (the
//   course tracker and contact watch hub are the tick's post stages) and its stage words.
struct RealRider {
  std::unique_ptr<GroundRider> g;
  ModelInstance* model = nullptr;  // the model its timeline publishes into
  PoseTimeline timeline = {};
  SimTestRider* sim = nullptr;
  ~RealRider() {
    for (PoseTimelineEntry& e : timeline.entries) pose_timeline_entry_release(&e);
    pose_timeline_entry_release(&timeline.next);
    model_instance_free(model);
  }
};

struct Riders;
Riders* g_riders = nullptr;

struct Riders {
  SimRig* rig = nullptr;
  GroundRig ground;
  std::unique_ptr<GameModule> module{new GameModule()};
  NearbyWorld nearby = {};
  std::vector<std::unique_ptr<RealRider>> riders;
  uint8_t bone = 0;
  RiderWorldFrame world_frame = {{0, 0, 0, 0}, {0, 0, 1, 0}, {3, 3, 3, 3}, {0.5f, 0.5f, 0.5f, 0.5f}};
  RiderStageSteps steps = {};
  PhysicsStageOps stage = {};
  RiderStepOps step_ops = {};
  RiderWorldOps world_ops = {};
  RiderModeBodies bodies = {};
  RiderControlHandlers handlers = {};
  HostContext host;
  NativeActor* actor = nullptr;
  PlayerFrameStageOps frame_ops = {};
  const PlayerFrameStageOps* frame_before = nullptr;
  SimRiderOps landed = {};  // the player frame's own simulation entries
  const RiderControlHandlers* handlers_before = nullptr;
  const RiderModeBodies* bodies_before = nullptr;
  const RiderStageSteps* steps_before = nullptr;
  const PhysicsStageOps* stage_before = nullptr;
  const RiderStepOps* step_ops_before = nullptr;
  const RiderWorldOps* world_ops_before = nullptr;
  uint32_t steps_run = 0;
  uint64_t grounded = 0;  // riders in the ground mode after a step, summed
  uint64_t airborne = 0;  // riders in the air mode after a step, summed
  double physics_s = 0;   // the physics entry's time
  bool ok = true;

  explicit Riders(SimRig* r) : rig(r) {
    g_riders = this;
    nearby.revision = 1;  // every cache is refreshed on its first step
    ground_rig_install(&ground);
    ground_slope_field(&ground.world, 12.0f, 16, 2000.0f);
    ok = rider_tuning_sine_fill(module->sine, GAME_MODULE_SINE_ENTRIES) == 0;
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    module->host = &host;
    rig->ctx->module = module.get();
    add(sim_rig_add_human(rig, nullptr, 0, 0));
    add(sim_rig_add_human(rig, nullptr, 1, 1));
    for (int32_t sel = 2; sel < 6; ++sel) add(sim_rig_add_computer(rig, sel));
    tables_install();
    ok = ok && player_frame_timeline_reset(rig->session) == 0;
    place();
  }
  ~Riders() {
    rider_stage_steps_install(steps_before);
    physics_stage_ops_install(stage_before);
    rider_step_ops_install(step_ops_before);
    rider_world_ops_install(world_ops_before);
    rider_mode_bodies_install(bodies_before);
    rider_control_handlers_install(handlers_before);
    player_frame_stage_ops_install(frame_before);
    RaceSession* s = rig->session;
    StepResult out = {};
    for (int i = 0; i < 8 && !out.done; ++i) player_frame_physics_stop(s, &out);
    for (auto& r : riders) {
      nearby_cache_release(rider_nearby_cache(r->g->rider.get()));
      rider_contact_clear(rider_contact_list(r->g->rider.get()));
      s->riders[r->sim->info.selection] = nullptr;
    }
    memset(s->humans, 0, sizeof s->humans);
    memset(s->opponents, 0, sizeof s->opponents);
    s->human_count = s->opponent_count = 0;
    s->opponents_placed = 0;
    ground_rig_uninstall(&ground);
    int error = 0;
    native_actor_destroy(&actor, &error);
    g_riders = nullptr;
  }

  void add(SimTestRider* sim) {
    riders.push_back(std::make_unique<RealRider>());
    RealRider& r = *riders.back();
    r.sim = sim;
    r.g = ground_rider_build(sim->info.selection);
    GroundRider* g = r.g.get();
    Rider* x = g->rider.get();
    x->links.race_session = rig->session;
    x->lifecycle.load_state = 7;
    g->control->physics_ready = 1;
    g->control->own_context = &g->cctx;
    g->controller.sample_input = sample;
    g->controller.is_computer = is_computer;
    ok = ok && model_instance_create(&r.model) && model_instance_nodes_create(r.model, 4, 0);
    if (!ok) return;
    for (int i = 0; i < 4; ++i) r.model->scale[i] = 1.0f;
    for (uint32_t i = 0; i < 4; ++i) {
      memset(&r.model->world[i], 0, sizeof r.model->world[i]);
      r.model->world[i].rotation[3] = 1.0f;
      r.model->world[i].position[3] = 1.0f;
    }
    r.timeline.instance = r.model;
    r.timeline.ready = 1;
    x->visuals.pose_timeline = &r.timeline;
    sim->info.model = &r.timeline;
    ok = ok && nearby_cache_attach(rider_nearby_cache(x), &nearby) == 0;
    // In the session's frame order: the humans, then computer group A.
    RaceSession* s = rig->session;
    s->riders[sim->info.selection] = x;
    if (!sim->info.computer) {
      s->humans[s->human_count++] = x;
    } else {
      s->opponents[s->opponent_count++] = x;
      s->opponents_placed = 1;
    }
  }

  RealRider* of(const Rider* rider) {
    for (auto& r : riders)
      if (r->g->rider.get() == rider) return r.get();
    return nullptr;
  }

  void place() {
    for (size_t i = 0; i < riders.size(); ++i) {
      GroundRider* g = riders[i]->g.get();
      const float f = (float)i;
      if (ground_rider_place(g, -1000.0f + 400.0f * f, -12000.0f, 12000.0f * 0.21255656f, 800.0f + 100.0f * f) != 0)
        ok = false;
      g->rider->mode.mode = RIDER_MODE_GROUND;
      g->rider->mode.submode = RIDER_SUB_CRUISE;
      g->rider->ground.free_flight = 0;
      g->rider->path.path_heading = 1.5707964f;
      g->body->control_block[0].value = i % 2 ? 0.3f : -0.3f;
    }
    steps_run = 0;
  }
  const float* position(int i) const { return riders[(size_t)i]->g->body->position; }

  // The step context of the session's step, with the riders' shared profile and world.
  static RiderStepContext context_of(RaceSession* s) {
    const GroundRider* g = g_riders->riders[0]->g.get();
    RiderStepContext c = g->step;
    c.session = s;
    c.context = s->context;
    c.staging = nullptr;
    c.staging_word = 0;
    c.session_serial = 0;
    if (s->physics.record) {
      c.staging = s->physics.record;
      c.staging_word = (uintptr_t)s->physics.serial;
      c.session_serial = (uintptr_t)s->physics.step_token;
    }
    return c;
  }

  static int sample(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
    Riders* rs = g_riders;
    RaceSession* s = ctx->session;
    Rider* rider = c->rider;
    RealRider* r = rs->of(rider);
    if (!r) return ZARN_ENODATA;
    if (r->sim->info.computer) {
      *word = 0;
      return ZARN_OK;
    }
    PhysicsStagedStep staged = {};
    int rc = physics_input_source_get(s, rider, &staged);
    if (rc != ZARN_OK) return rc;
    InputPortBinding b = {};
    rc = sim_step_rider_input_get(s, rider, staged.deadline, &b);
    const SimRiderOps& ops = rs->rig->rider_ops;
    if (rc == ZARN_OK) rc = ops.input_actions_pack(ops.context, &b, r->sim->info.submode, word);
    if (rc == ZARN_OK) rc = sim_step_rider_input_consume(s, rider);
    if (rc == ZARN_OK) rc = sim_step_rider_input_record(s, rider, *word);
    return rc;
  }
  static uint8_t is_computer(const RiderControl* c) {
    RealRider* r = g_riders->of(c->rider);
    return r && r->sim->info.computer ? 1 : 0;
  }

  // The player frame's split physics entry, timed.
  static int physics(void*, RaceSession* s, void* block, uint32_t tick_half, int32_t* ready) {
    const Clock::time_point t0 = Clock::now();
    const SimRiderOps& l = g_riders->landed;
    const int rc = l.physics(l.context, s, block, tick_half, ready);
    g_riders->physics_s += seconds(t0, Clock::now());
    return rc;
  }

  void tables_install() {
    SimRiderOps& ro = rig->rider_ops;
    ro.collect_riders = [](void*, RaceSession*, Rider** out, uint32_t* count) {
      *count = 0;
      for (auto& r : g_riders->riders) out[(*count)++] = r->g->rider.get();
      return 0;
    };
    ro.rider_info = [](void*, Rider* rider, SimRiderInfo* out) {
      RealRider* r = g_riders->of(rider);
      if (!r) return (int)ZARN_ENODATA;
      *out = r->sim->info;
      return 0;
    };
    // The step-owned split frame: begin (the riders captured), the staged step's claim and
    // admission, the physics stage, end, and the hand-over of the staged step.
    player_frame_sim_fill(&landed);
    ro.split_open = landed.split_open;
    ro.split_claim = landed.split_claim;
    ro.split_admit = landed.split_admit;
    ro.split_close = landed.split_close;
    ro.step_ready = landed.step_ready;
    ro.schedule_release = landed.schedule_release;
    ro.physics = physics;
    physics_frame_sim_fill(&ro);
    pose_timeline_sim_fill(&ro);

    steps = *rider_stage_steps();
    steps.step_context = [](void*, RaceSession* s, RiderStepContext* out) {
      *out = context_of(s);
      return 0;
    };
    steps_before = rider_stage_steps_install(&steps);

    stage = *physics_stage_ops();
    stage.step_context = steps.step_context;
    stage.animation_advance = [](void*, Rider*, const RiderStepContext*) { return 0; };
    stage.pose_apply = [](void*, Rider*, const RiderStepContext*, PoseSample* sample) {
      sample->animation = 438;
      sample->reference_bone = 1;
      return 0;
    };
    stage_before = physics_stage_ops_install(&stage);

    // The frame's own table with the step context of the session's step and its render
    // settings (the world frame above); the course tracker and contact watch hub are the
    // tick's post stages (taken as present), and the stage words and shared reset a failure
    // line and the quiesce read are not built.
    frame_ops = *player_frame_stage_ops();
    frame_ops.step_context = steps.step_context;
    frame_ops.render_settings = [](void*, const RiderStepContext*) -> const void* { return &g_riders->world_frame; };
    frame_ops.watchers_present = [](void*, RaceSession*) { return 1; };
    frame_ops.stage_words = [](void*, RaceSession*, PlayerFrameStageWords* out) { *out = {}; };
    frame_ops.shared_reset = [](void*, RaceSession*) {};
    frame_before = player_frame_stage_ops_install(&frame_ops);

    step_ops = *rider_step_ops();
    step_ops.world_frame = [](void*, RaceSession*, RiderWorldFrame* out) {
      *out = g_riders->world_frame;
      return 0;
    };
    step_ops.replay_tick = [](void*, RaceSession*, int32_t* v) {
      *v = 0;
      return 0;
    };
    step_ops.reference_bone = [](void*, Rider*, const void** b) {
      *b = &g_riders->bone;
      return 0;
    };
    step_ops.attributes_update = [](void*, Rider*) { return 0; };
    step_ops.controller_step = [](void*, Rider*) { return 0; };
    step_ops.wait_fade = [](void*, Rider*, const RiderStepContext*, float) { return 0; };
    step_ops.layer_kind = [](void*, Rider*, const RiderStepContext*, int32_t* k) {
      *k = 0;
      return 0;
    };
    step_ops.look_rate = [](void*, Rider*, float) { return 0; };
    step_ops.look_channel = [](void*, Rider*, uint32_t, RiderLookChannel* out) {
      *out = {};
      return 0;
    };
    step_ops_before = rider_step_ops_install(&step_ops);

    world_ops = *rider_world_ops();
    world_ops.light_from_parts = [](void*, void* const*, uint32_t, const void*, void*) { return 0; };
    world_ops_before = rider_world_ops_install(&world_ops);

    // The mode bodies this folder has: the ground's and the grind's.
    bodies = *rider_mode_bodies_unbuilt();
    ground_mode_bodies_fill(&bodies);
    grind_mode_bodies_fill(&bodies);
    bodies_before = rider_mode_bodies_install(&bodies);
    // The cruise handler stands in (above).
    handlers = *rider_control_handlers();
    handlers.cruise = [](void*, RiderControl*, const RiderControlContext*, const uint64_t*) { return 0; };
    handlers_before = rider_control_handlers_install(&handlers);
  }
  void count() {
    ++steps_run;
    for (auto& r : riders) {
      grounded += r->g->rider->mode.mode == RIDER_MODE_GROUND;
      airborne += r->g->rider->mode.mode == RIDER_MODE_AIR;
    }
  }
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
  std::unique_ptr<SimRig, void (*)(SimRig*)> rig = sim_rig_make();
  Actors actors{2000};
  Octree octree;
  Impacts impacts;
  Scripts scripts;
  // Last: its tables go over the ones the contact doubles above install.
  Riders riders{rig.get()};
  double actor_s = 0, octree_s = 0, impact_s = 0, script_s = 0;
  int error = 0;
};

void world_step_hook(SimRig* rig) {
  World* w = static_cast<World*>(rig->world_data);
  const Clock::time_point t1 = Clock::now();
  int rc = w->actors.step();
  const Clock::time_point t2 = Clock::now();
  if (rc == 0) rc = w->octree.step(w->riders);
  const Clock::time_point t3 = Clock::now();
  if (rc == 0) rc = w->impacts.six_riders();
  const Clock::time_point t4 = Clock::now();
  if (rc == 0) rc = w->scripts.round();
  const Clock::time_point t5 = Clock::now();
  w->actor_s += seconds(t1, t2);
  w->octree_s += seconds(t2, t3);
  w->impact_s += seconds(t3, t4);
  w->script_s += seconds(t4, t5);
  if (rc != 0 && w->error == 0) w->error = rc;
}

void whole_step_six_riders(benchmark::State& state) {
  std::unique_ptr<World> world(new World());
  if (!world->riders.ok || !world->actors.ok || !world->scripts.ok || !world->octree.ok) {
    state.SkipWithError("world refused");
    return;
  }
  SimRig* r = world->rig.get();
  r->feed_period = kPeriod;
  r->world_data = world.get();
  r->on_world_step = world_step_hook;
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
    if (world->riders.steps_run == 300) {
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
    world->riders.count();
    if (rc != 0 || stepped == 0 || world->error != 0 || !world->riders.ok) {
      fprintf(stderr, "whole step: step %llu failed: run=%d stepped=%d world=%d physics=%d\n",
              (unsigned long long)step, rc, (int)stepped, world->error, (int)physics_step_record(r->session)->error);
      state.SkipWithError("step failed");
      return;
    }
  }
  const double n = (double)state.iterations();
  state.counters["budget_s"] = 0.00111;
  state.counters["riders_s"] = world->riders.physics_s / n;
  state.counters["actors_s"] = world->actor_s / n;
  state.counters["octree_s"] = world->octree_s / n;
  state.counters["impacts_s"] = world->impact_s / n;
  state.counters["scripts_s"] = world->script_s / n;
  const double parts = world->riders.physics_s + world->actor_s + world->octree_s + world->impact_s + world->script_s;
  state.counters["sim_own_s"] = (total_s - parts) / n;
  state.counters["step_s"] = total_s / n;
  state.counters["riders_grounded"] = (double)world->riders.grounded / n;
  state.counters["riders_airborne"] = (double)world->riders.airborne / n;
}
BENCHMARK(whole_step_six_riders)->Unit(benchmark::kMicrosecond);

}  // namespace
