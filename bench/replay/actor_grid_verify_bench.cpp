// The actor grid against a live registry: actor_grid_build (census, rows and the bucket
// block with both inventories) and actor_grid_verify_apply over 10,000 real actors (a busy
// course: sequence counters in bucket 1, markers in bucket 8) and at the 149,796-actor
// limit. A driven replay step verifies the grid, so the 10,000-actor verify is meant to
// stay under a tenth of the 11.1 ms step; the build runs at step captures.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <memory>

#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/generic_actor.h"
#include "host/float/x87.h"
#include "replay/actor_grid.h"
#include "replay/replay_streams.h"
#include "tests/support/script_actor_rig.h"

namespace {

const CaptureIdentity kId = {3, 400, 77, 1000, 12, 9};

struct Course {
  ScriptActorRig rig{false};
  ActorRecordStreamOps records;
  const ActorRecordStreamOps* before = nullptr;
  ControllerNeighbourOps controller;
  const ControllerNeighbourOps* controller_before = nullptr;
  int world = 0;
  bool ok = true;
  explicit Course(uint32_t count) {
    records = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&records);
    before = actor_record_stream_ops_install(&records);
    controller = *controller_neighbours();
    replay_streams_fill_controller(&controller);
    controller_before = controller_neighbours_install(&controller);
    const uint32_t markers = count / 20;
    for (uint32_t i = 0; i < count && ok; ++i) {
      Actor* a = nullptr;
      ok = (i < count - markers ? sequence_counter_create(&a, &rig.context, rig.object(), 3)
                                : actor_generic_spawn(&a, &rig.context, rig.object(), GENERIC_CLASS_MARKER)) == 0;
    }
    for (uint32_t b = 0; b < ACTOR_BUCKET_COUNT && ok; ++b) ok = actor_registry_bucket_settle_self(&rig.registry, b) == 0;
    rig.registry.step_world = &world;
    rig.registry.stepping_rate = 90;
    rig.registry.step_counter = kId.step;
  }
  ~Course() {
    rig.registry.step_world = nullptr;
    rig.registry.stepping_rate = 0;
    rig.registry.step_counter = 0;
    actor_record_stream_ops_install(before);
    controller_neighbours_install(controller_before);
  }
};

void BM_GridBuild(benchmark::State& state) {
  x87_environment_init();
  Course c((uint32_t)state.range(0));
  if (!c.ok) {
    state.SkipWithError("course");
    return;
  }
  // The first build finds each object in the tables; later ones start from the slot it
  // found, as the step captures of a running replay do.
  ActorGrid warm = {};
  if (actor_grid_build(&c.rig.registry, &c.world, &kId, &warm) != 0) state.SkipWithError("build");
  actor_grid_free(&warm);
  for (auto _ : state) {
    ActorGrid g = {};
    if (actor_grid_build(&c.rig.registry, &c.world, &kId, &g) != 0) state.SkipWithError("build");
    actor_grid_free(&g);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_GridBuild)->Arg(10000)->Arg(ACTOR_GRID_ROWS_MAX)->Unit(benchmark::kMicrosecond);

void BM_GridVerifyApply(benchmark::State& state) {
  x87_environment_init();
  Course c((uint32_t)state.range(0));
  ActorGrid g = {};
  if (!c.ok || actor_grid_build(&c.rig.registry, &c.world, &kId, &g) != 0) {
    state.SkipWithError("build");
    return;
  }
  for (auto _ : state)
    if (actor_grid_verify_apply(&c.rig.registry, &c.world, &kId, &g, 1) != 0) state.SkipWithError("verify");
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
  actor_grid_free(&g);
}
BENCHMARK(BM_GridVerifyApply)->Arg(10000)->Arg(ACTOR_GRID_ROWS_MAX)->Unit(benchmark::kMicrosecond);

}  // namespace
