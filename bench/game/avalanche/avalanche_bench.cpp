// The avalanche's per-frame work: one advance of 16 runs over all 64 chunks (target: under
// 2% of the 16.7 ms frame) and the proximity query for six riders (under 0.2%); and a
// replay seek: the restore of 16 runs of 4 chunks with trails at 30 s, made in steps of
// one frame each; the longest step (the stall a player would see) stays a few milliseconds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench/support/bench_util.h"
#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "host/float/x87_env.h"
#include "tests/support/avalanche_data_builder.h"

namespace {

// Times three jobs on a real AvalancheSystem: advancing its runs, querying proximity, and
// restoring a replay in steps. The calls that the system makes outwards land on small stubs that
// answer at once, so their cost hardly counts. Scene installs those stubs, adds 64 members in 16
// groups, builds the matching path data and starts the runs; its destructor undoes this in
// reverse. The stubs reach their state through the globals here, not through a scene pointer, so
// two Scenes must not be alive together.
uintptr_t g_emitter = 0x1000;
AvalancheRaceCounters g_counters;
AvalancheRenderView g_view;
// Hands out consecutive integers as handles, so each trail gets a distinct, non-null value. They
// point at nothing and must not be dereferenced; the emitter stubs ignore them.
int trail(void*, void** out) {
  *out = (void*)g_emitter++;
  return 0;
}
int ok2(void*, void*) { return 0; }
int reset(void*, void*, const float*) { return 0; }
int emit(void*, void*, float, const float*, const float*, const float*, float) { return 0; }
AvalancheRaceCounters* counters(void*, void*) { return &g_counters; }
int links(void*, void*, void*, void*, AvalancheRumble*, const AvalancheRenderView** view) {
  *view = &g_view;
  return 0;
}
// Puts every rider index at the origin. Both buffers must hold four floats, since 16 bytes are
// cleared in each.
int rider(void*, AvalancheRumble*, int, float* position, float* origin) {
  memset(position, 0, 16);
  memset(origin, 0, 16);
  return 0;
}
int play(void*, AvalancheRumble*, int32_t, int32_t* id) {
  *id = 1;
  return 0;
}
int sound_check(void*, void*, int) { return 0; }
int setup(void*, void*, const AvalancheMember*, const AvalancheRenderView*) { return 0; }
AvalancheRumble* g_rumble = nullptr;
AvalancheRumble* rumble_of(void*, void*) { return g_rumble; }
int g_zone[16];
int g_base_state;
// Reports completion on the first call, so stopping a rumble does not need a second attempt.
int stop(void*, AvalancheRumble*, int32_t, int* done) {
  *done = 1;
  return 0;
}

// 16 groups of 4 members with 3000-frame paths, all started.
struct Scene {
  AvalancheNeighbourOps ops;
  // The table that was installed earlier, put back by the destructor.
  const AvalancheNeighbourOps* before;
  std::unique_ptr<AvalancheSystem> s{new AvalancheSystem()};
  // Sized once, because members are added with pointers to these elements; growing the vector
  // would leave them dangling.
  std::vector<WorldObject> objects = std::vector<WorldObject>(64);
  std::vector<uint8_t> data;
  AvalancheRumble rumble = {};
  int context = 0, settings = 0, sound = 0;

  explicit Scene(bool trails = false) {
    x87_environment_init();  // as every game thread does: flags raised once
    // Starts from the unbuilt table, so an entry not replaced below keeps that table's answer.
    ops = *avalanche_neighbours_unbuilt();
    ops.trail_create = trail;
    ops.emitter_release = ok2;
    ops.emitter_reset = reset;
    ops.trail_emit = emit;
    ops.race_counters = counters;
    ops.run_links = links;
    ops.world_borrow = ops.world_return = ops.sound_borrow = ops.sound_return = ok2;
    ops.rumble_rider = rider;
    ops.rumble_play = play;
    ops.rumble_stop = stop;
    ops.rumble_sound_check = sound_check;
    ops.emitter_setup = setup;
    ops.sound_rumble = rumble_of;
    g_rumble = &rumble;
    g_view.base_state = &g_base_state;
    g_view.zone12 = (const float*)g_zone;
    before = avalanche_neighbours_install(&ops);
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this makes the base an
    // identity.
    for (int k = 0; k < 16; k += 5) g_view.base[k] = 1.0f;
    g_view.reference[3] = 1.0f;
    avalanche_system_init(s.get());
    // k / 4 is the group: members 0 to 3 go to group 0, members 60 to 63 to group 15.
    for (int k = 0; k < 64; ++k) avalanche_member_add(s.get(), k / 4, &objects[k], 100.0f, 0.5f, 0.5f, 1.0f, 0);
    for (uint64_t k = 0; trails && k < s->member_count; ++k) {
      AvalancheMember* m = s->members[k];
      m->has_particles = 1;
      m->particle_params[0] = 2;
      const float rate = 3.0f, life = 1.5f, spread = 0.5f;
      // Copies the bit pattern, so 1.5 is stored as a float whatever the slot's element type, with
      // no numeric conversion.
      memcpy(&m->particle_params[2], &rate, 4);
      memcpy(&m->particle_params[5], &life, 4);
      memcpy(&m->particle_params[7], &spread, 4);
    }
    AvalancheDataBuilder b;
    const AvalanchePoint p = {{1, 0, -1}, {128, 100, 90}, {30, 90, 12}, 40};
    // Walks the system's own lists rather than repeating the order of the adds, so the records
    // follow the lists: one per member, then a trailer per group.
    for (const AvalancheGroup* g = s->groups; g; g = g->next) {
      for (const AvalancheMember* m = g->members; m; m = m->next) b.member(0, 0, 0, 3000, p);
      b.trailer();
    }
    data = b.finish();
    // The system points into the vector, so data must not be resized or replaced while runs read
    // it.
    s->data = data.data();
    s->data_size = data.size();
    uint32_t slot = 0;
    for (int g = 0; g < 16; ++g) {
      if (avalanche_run_start(s.get(), g, &context, &settings, &sound, &rumble, &slot) == 0) ++started;
    }
  }
  int started = 0;
  // The order matters: runs retire while the stubs and path data are still in place, then the
  // pointer to the vector's bytes is dropped, and the old table returns after shutdown.
  ~Scene() {
    int done = 0;
    avalanche_retire_self(s.get(), &done);
    s->data = nullptr;
    avalanche_system_shutdown(s.get());
    avalanche_neighbours_install(before);
  }
};

void BM_AdvanceSixteenRuns(benchmark::State& state) {
  Scene scene;
  if (scene.started != 16) state.SkipWithError("the runs did not start");
  int updates = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < AVALANCHE_RUNS; ++k) avalanche_run_advance(scene.s.get(), k);
    // Stay well inside the paths: go back to the start now and then.
    if (++updates == 5000) {
      updates = 0;
      for (AvalancheRun* r : scene.s->runs)
        if (r) r->time = 0.0f;
    }
  }
}
BENCHMARK(BM_AdvanceSixteenRuns);

void BM_ProximitySixRiders(benchmark::State& state) {
  Scene scene;
  if (scene.started != 16) state.SkipWithError("the runs did not start");
  // Advances each run once outside the timed loop, so the queries work on runs that have already
  // moved from their start state.
  for (uint32_t k = 0; k < AVALANCHE_RUNS; ++k) avalanche_run_advance(scene.s.get(), k);
  const float base[4] = {0, 0, 0, 0};
  AvalancheProximity p;
  for (auto _ : state) {
    for (int r = 0; r < 6; ++r) {
      // Spreads the riders along x from 0 to 500, so the six queries do not repeat one position.
      const float at[3] = {100.0f * (float)r, 0.0f, -50.0f};
      avalanche_proximity_query(scene.s.get(), at, base, &p);
      benchmark::DoNotOptimize(p);
    }
  }
}
BENCHMARK(BM_ProximitySixRiders);

void BM_RestoreSixteenRunsAtThirtySeconds(benchmark::State& state) {
  Scene scene(true);
  if (scene.started != 16) state.SkipWithError("the runs did not start");
  // Holds 16 group ids followed by 16 times, four bytes each. Run 3 has its id at byte 12 and its
  // time at byte 76; an empty run slot is written as -1.
  uint8_t section[AVALANCHE_REPLAY_BYTES];
  for (uint32_t i = 0; i < AVALANCHE_RUNS; ++i) {
    const int32_t id = scene.s->runs[i] ? scene.s->runs[i]->group->id : -1;
    const float t = 30.0f;
    memcpy(section + 4 * i, &id, 4);
    memcpy(section + 64 + 4 * i, &t, 4);
  }
  double longest_s = 0.0;
  uint64_t steps = 0;
  for (auto _ : state) {
    AvalancheRestore restore = {};
    uint32_t done = 0;
    int rc = avalanche_replay_restore_begin(&restore, scene.s.get(), &scene.context, &scene.settings, &scene.sound,
                                            section);
    // If begin fails, rc skips this loop and reaches the error branch below.
    while (rc == 0 && !done) {
      // The clock brackets a single step, so begin is left out of the longest step.
      const double t0 = bench_now_s();
      rc = avalanche_replay_restore_step(&restore, &done);
      const double spent = bench_now_s() - t0;
      if (spent > longest_s) longest_s = spent;
      ++steps;
    }
    if (rc != 0) {
      state.SkipWithError("the restore failed");
      // An abort also proceeds in steps, so it is repeated until it reports done or restore.system
      // is null.
      StepResult out = {};
      while (!out.done && restore.system) avalanche_replay_restore_abort(&restore, &out);
      break;
    }
  }
  // One step is what one frame waits for; the whole seek spreads over steps_per_seek frames.
  state.counters["longest_step_ms"] = longest_s * 1e3;
  // kAvgIterations divides the total by the iterations: 120 steps over 10 seeks show as 12.
  state.counters["steps_per_seek"] = benchmark::Counter((double)steps, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RestoreSixteenRunsAtThirtySeconds)->Unit(benchmark::kMillisecond);

}  // namespace
