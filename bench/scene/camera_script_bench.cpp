// Two camera views of a two-player gameplay on script cameras with both shake channels on: an
// aimed camera on view 0, a rider-following one on view 1. Each step reads every script
// mode's call, eases and shakes it, evaluates the script stack and builds the view matrix.
// "step_fraction" is the part of an 11.1 ms step it takes; "allocs" the allocations per step.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "bench/scene/camera_bench_rig.h"
#include "bench/support/alloc_count.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_script_mode.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_tuning.h"
#include "scene/effects/scene_state.h"
#include "tests/support/chase_rig.h"
#include "tests/support/scene_lens.h"

namespace {

// Copies the float's bytes, so the offset needs no alignment; at + 4 must not pass the end of the
// block.
void put(uint8_t* block, uint32_t at, float v) { memcpy(block + at, &v, 4); }

// One script call with everything it refers to. The call points at this object's header, block,
// args and busy word, the record at the call, and the host at the table, so a Script must not be
// copied or moved once built.
struct Script {
  uint8_t header[4] = {};
  uint8_t block[40] = {};
  CameraScriptArg args[10] = {};
  int32_t busy = 0;
  CameraScriptCall call{};
  CameraScriptAlgorithm record{};
  CameraScriptHostEntry table[CAMERA_SCRIPT_TABLE] = {};
  CameraScriptHost host{table};

  explicit Script(uint8_t kind) {
    header[0] = kind;
    put(block, 0, 10.0f);
    put(block, 4, 20000.0f);
    put(block, 20, 0.2f);   // eye rate of the following camera
    put(block, 24, 900.0f);  // its speed limit
    block[29] = 15;          // rider 0
    // Gives each argument a distinct value before four are replaced. The result is 1, 2, 150, 200,
    // 5, 6, 7, 8, 1.5, 2.
    for (uint32_t i = 0; i < 10; i++) args[i] = {0, 1.0f + (float)i};
    args[2].value = 150.0f;
    args[3].value = 200.0f;
    args[8].value = 1.5f;  // both shake channels
    args[9].value = 2.0f;
    call = {header, block, sizeof block, args, 10, &busy, nullptr, 0};
    record.call = &call;
    table[0] = {&record, 1, 1};
  }
};

void BM_TwoScriptViewsStep(benchmark::State& state) {
  SceneLensGuard front_end_lens;  // the views build their matrices with the front end's camera
  ChaseRig riders[2];
  // Both views share one calloc block. The deleter frees it through the first view's pointer, so
  // the single-object form of unique_ptr is enough.
  std::unique_ptr<CameraView, Freed> views{static_cast<CameraView*>(calloc(2, sizeof(CameraView)))};
  CameraGameplay play;
  for (uint32_t i = 0; i < 2; i++) {
    riders[i].model.scale[0] = riders[i].model.scale[1] = 1.0f;
    riders[i].body->position[3] = 1.0f;
    riders[i].body->world_matrix[10] = 1.0f;
    riders[i].rider->select.player_index = (int32_t)i;
    riders[i].rider->links.race_session = play.race.get();
    play.race->humans[i] = riders[i].rider.get();
    play.race->riders[i] = riders[i].rider.get();
  }
  play.race->human_count = play.race->rider_count = 2;
  if (scene_state_make(play.g.get())) {
    state.SkipWithError("scene record");
    return;
  }
  GameRandom random{};
  random_seed(&random, 3);
  const float lens[3] = {0.9f, 12.0f, 25000.0f};
  CameraWorldFrame* frame = camera_world_frame_of(play.g.get());
  camera_world_frame_init(frame, play.renderer.get(), lens, &random);
  // Kind 1 goes to view 0 and kind 3 to view 1. Each element is constructed in place, as C++17
  // guarantees, which keeps its inner pointers right.
  Script scripts[2] = {Script(1), Script(3)};
  int failed = 0;
  CameraView* v = views.get();
  for (uint32_t i = 0; i < 2; i++) {
    failed |= camera_view_open(&v[i], play.g.get(), &play.registry, (InputMapSet*)&play.input_set, i, 30000.0f);
    // A view not reached stays zeroed, and its null script pointer is what the clean-up tests.
    if (failed) break;
    CameraViewScript* s = static_cast<CameraViewScript*>(static_cast<CameraScriptSource*>(v[i].script)->scripts[0]);
    // Each view gets a host of its own with one filled entry, so the two views share no call or
    // busy word.
    s->host = &scripts[i].host;
    failed |= camera_view_script_bind(s, &scripts[i].record);
  }
  uint32_t tick = 0;
  // Taken after the views are opened and bound, so the set-up's allocations stay out of the
  // per-step count.
  const double a0 = bench_allocations();
  for (auto _ : state) {
    if (failed) break;
    tick++;
    for (uint32_t i = 0; i < 2; i++) {
      // Moves the rider before the update, so the script modes see this tick's position: x is 1.5
      // at tick 3.
      riders[i].body->position[0] = (float)tick * 0.5f;
      CameraScriptSource* src = static_cast<CameraScriptSource*>(v[i].script);
      failed |= camera_mode_stack_update_scripted(&src->stack, tick);
      CameraSample sample{};
      failed |= camera_mode_stack_evaluate(&src->stack, frame, &sample);
      // The transform is built from params, so the new eye and orientation must be copied in
      // first; otherwise the view matrix would lag one step behind the cameras.
      memcpy(v[i].params.eye, sample.eye, sizeof sample.eye);
      memcpy(v[i].params.orientation, sample.orientation, sizeof sample.orientation);
      failed |= camera_lens_set_transform(&v[i].params, frame->view_base);
    }
    benchmark::DoNotOptimize(v[0].params.view_matrix[0]);
  }
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  // Rate and invert together give elapsed seconds / (iterations * 0.0111): a step of 111 us shows
  // as 0.01.
  state.counters["step_fraction"] =
      benchmark::Counter((double)state.iterations() * 11.1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (uint32_t i = 0; i < 2; i++) {
    CameraScriptSource* src = static_cast<CameraScriptSource*>(v[i].script);
    // The bound record lives in the local scripts array, so it is unbound before the view closes.
    // This also runs after a failure, which is reported only at the end.
    if (src) camera_view_script_bind(static_cast<CameraViewScript*>(src->scripts[0]), nullptr);
    camera_view_close(&v[i]);
  }
  // Put back after both closes, so they still run with the bench's operations.
  camera_view_open_ops = play.saved;
  scene_state_free(play.g.get());
  if (failed) state.SkipWithError("a script view step failed");
}
BENCHMARK(BM_TwoScriptViewsStep)->Unit(benchmark::kMicrosecond);

}  // namespace
